// The generic view driver over three tables of the record-file driver: the
// rows a view reads forwards, backwards and from a position equal the rows a
// plain loop over the same records computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dat_harness.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/view.h"

namespace {

using dat_test::Err;

constexpr const char* kText = R"(
STUDENT   FILE,DRIVER('KORVANE'),PRE(STU),CREATE
RECORD      RECORD
ID            LONG
NAME          STRING(20)
CITY          STRING(12)
            END
          END
ENROL     FILE,DRIVER('KORVANE'),PRE(ENR),CREATE
RECORD      RECORD
STUID         LONG
CRSID         LONG
TERM          SHORT
            END
          END
COURSE    FILE,DRIVER('KORVANE'),PRE(CRS),CREATE
RECORD      RECORD
ID            LONG
TITLE         STRING(20)
            END
          END
CLASSES   VIEW(STUDENT),FILTER('STU:CITY <> ''Van'''),ORDER('UPPER(STU:NAME),-CRS:TITLE,ENR:TERM')
            JOIN(ENROL,ENR:STUID,STU:ID),OUTER
              JOIN(COURSE,CRS:ID,ENR:CRSID),OUTER
              END
            END
          END
PLAIN     VIEW(STUDENT)
            JOIN(ENROL,ENR:STUID,STU:ID)
            END
          END
)";

struct Student {
  int32_t id;
  std::string name, city;
};
struct Enrol {
  int32_t stu, crs;
  int16_t term;
};
struct Course {
  int32_t id;
  std::string title;
};

const std::vector<Student> kStudents = {
    {1, "ayla", "Ankara"}, {2, "Berk", "Van"},    {3, "Cem", "Izmir"},  {4, "Deniz", "Bursa"},
    {5, "Ayla", "Mersin"}, {6, "O'Neil", "Kars"}, {7, "cem", "Ankara"},
};
// Student 4 has no enrolment (kept by the outer join); student 3's course 99
// does not exist (the outer join under the outer one leaves COURSE empty).
const std::vector<Enrol> kEnrols = {
    {1, 10, 1}, {1, 20, 2}, {2, 10, 1}, {3, 99, 1}, {5, 30, 2},
    {5, 10, 1}, {6, 20, 1}, {7, 30, 1}, {7, 30, 2},
};
const std::vector<Course> kCourses = {{10, "Algebra"}, {20, "Physics"}, {30, "Chemistry"}};

// One joined row as the test sees it: student id, term (0 when none), course title.
using Seen = std::tuple<int32_t, int16_t, std::string>;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The view's rows computed by a plain loop.
std::vector<Seen> Expected() {
  struct R {
    Student s;
    int16_t term;
    std::string title;
  };
  std::vector<R> rows;
  for (const Student& s : kStudents) {
    if (s.city == "Van") continue;
    bool any = false;
    for (const Enrol& e : kEnrols) {
      if (e.stu != s.id) continue;
      any = true;
      std::string title;
      for (const Course& c : kCourses)
        if (c.id == e.crs) title = c.title;
      rows.push_back({s, e.term, title});
    }
    if (!any) rows.push_back({s, 0, ""});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const R& a, const R& b) {
    if (Upper(a.s.name) != Upper(b.s.name)) return Upper(a.s.name) < Upper(b.s.name);
    if (a.title != b.title) return a.title > b.title;  // descending; the empty title is the least
    return a.term < b.term;
  });
  std::vector<Seen> out;
  for (const R& r : rows) out.emplace_back(r.s.id, r.term, r.title);
  return out;
}

class ViewDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dat_test::FreshDir("view");
    std::string error;
    schema_ = kor::Schema::parse(kText, error);
    dat_test::Require(schema_ != nullptr, error);
    for (const char* label : {"STUDENT", "ENROL", "COURSE"}) {
      kor::Table* t = schema_->find(label);
      t->instance().SetName(dir_ + "/" + label + ".TBL");
      dat_test::Require(Kor$BindFile(t->block(), "KORVANE") == 0, Kor$FILEERRORMSG());
      Kor$FILE_CREATE(t->block());
      dat_test::Require(Err() == 0, std::string("CREATE ") + label + ": " + dat_test::ErrText());
      Kor$FILE_OPEN(t->block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
      dat_test::Require(Err() == 0, std::string("OPEN ") + label + ": " + dat_test::ErrText());
    }
    for (const Student& s : kStudents) {
      Set(stu(), 2, s.id);
      SetText(stu(), 3, s.name);
      SetText(stu(), 4, s.city);
      Add(stu());
    }
    for (const Enrol& e : kEnrols) {
      Set(enr(), 2, e.stu);
      Set(enr(), 3, e.crs);
      std::memcpy(enr()->instance().record() + Field(enr(), 4).offset, &e.term, 2);
      Add(enr());
    }
    for (const Course& c : kCourses) {
      Set(crs(), 2, c.id);
      SetText(crs(), 3, c.title);
      Add(crs());
    }
  }
  void TearDown() override {
    for (auto* v : {view_, plain_})
      if (v) Kor$ViewCall(KOR_OP_CLOSE, v, nullptr);
    for (const char* label : {"STUDENT", "ENROL", "COURSE"}) {
      kor::Table* t = schema_->find(label);
      Kor$FILE_CLOSE(t->block());
      Kor$FILE_DESTROY(t->block());
      Kor$FILE_CLOSE(t->block());
      Kor$UnbindFile(t->block());
    }
  }

  kor::Table* stu() { return schema_->find("STUDENT"); }
  kor::Table* enr() { return schema_->find("ENROL"); }
  kor::Table* crs() { return schema_->find("COURSE"); }
  static const KorField& Field(kor::Table* t, int n) { return t->desc().fields[n - 1]; }
  static void Set(kor::Table* t, int n, int32_t v) {
    std::memcpy(t->instance().record() + Field(t, n).offset, &v, 4);
  }
  static int32_t Long(kor::Table* t, int n) {
    int32_t v;
    std::memcpy(&v, t->instance().record() + Field(t, n).offset, 4);
    return v;
  }
  static void SetText(kor::Table* t, int n, const std::string& s) {
    char* p = t->instance().record() + Field(t, n).offset;
    std::memset(p, ' ', Field(t, n).size);
    std::memcpy(p, s.data(), std::min<size_t>(s.size(), Field(t, n).size));
  }
  static std::string Text(kor::Table* t, int n) {
    std::string s(t->instance().record() + Field(t, n).offset, Field(t, n).size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  static void Add(kor::Table* t) {
    Kor$FILE_ADDf(t->block());
    dat_test::Require(Err() == 0, "ADD: " + dat_test::ErrText());
  }

  KorViewDesc* View() {
    view_ = schema_->FindView("CLASSES")->desc();
    return view_;
  }
  int32_t Call(int32_t op, KorViewDesc* v = nullptr) {
    Kor$ViewCall(op, v ? v : view_, nullptr);
    return Err();
  }
  Seen Current() {
    int16_t term;
    std::memcpy(&term, enr()->instance().record() + Field(enr(), 4).offset, 2);
    return {Long(stu(), 2), term, Text(crs(), 3)};
  }
  // Reads on with NEXT or PREVIOUS to the end; a view that does not end within
  // far more reads than it has rows fails instead of hanging.
  std::vector<Seen> ReadOn(bool forward) {
    std::vector<Seen> out;
    for (int n = 0; n < 1000; ++n) {
      if (Call(forward ? KOR_OP_NEXT : KOR_OP_PREVIOUS) != 0) {
        EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
        return out;
      }
      out.push_back(Current());
    }
    ADD_FAILURE() << "the view did not end";
    return out;
  }
  std::string Position() {
    Kor$ViewCall(KOR_OP_POSITION_FILE, view_, nullptr);
    std::string pos = kor::PopResult();
    EXPECT_EQ(Err(), 0);
    return pos;
  }
  int32_t Reset(const std::string& pos) {
    Kor$PushString(pos.data(), static_cast<int32_t>(pos.size()));
    return Call(KOR_OP_RESET_FILE);
  }

  std::string dir_;
  std::unique_ptr<kor::Schema> schema_;
  KorViewDesc* view_ = nullptr;
  KorViewDesc* plain_ = nullptr;
};

TEST_F(ViewDriver, ReadsTheJoinedFilteredOrderedRowsBothWays) {
  View();
  ASSERT_EQ(Call(KOR_OP_OPEN), 0) << Kor$FILEERRORMSG();
  // The record-file driver serves no views of its own: the generic driver takes it.
  EXPECT_EQ(+view_->entry, &VIEWDRIVER2);
  const std::vector<Seen> want = Expected();
  ASSERT_EQ(want.size(), 9u);
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  EXPECT_EQ(ReadOn(true), want);
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  std::vector<Seen> back(want.rbegin(), want.rend());
  EXPECT_EQ(ReadOn(false), back);
  // Past the end, the records of a joined file without a row are cleared.
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  for (const Seen& s : want) {
    ASSERT_EQ(Call(KOR_OP_NEXT), 0);
    if (std::get<0>(s) == 4) {
      EXPECT_EQ(Long(enr(), 2), 0);
      EXPECT_EQ(Text(crs(), 3), "");
    }
  }
}

TEST_F(ViewDriver, ReadsOnFromAPositionInBothDirections) {
  View();
  ASSERT_EQ(Call(KOR_OP_OPEN), 0);
  const std::vector<Seen> want = Expected();
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
    for (size_t i = 0; i <= k; ++i) ASSERT_EQ(Call(KOR_OP_NEXT), 0);
    const std::string pos = Position();
    // Somewhere else first, then back to the position.
    ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
    ASSERT_EQ(Call(KOR_OP_PREVIOUS), 0);
    ASSERT_EQ(Reset(pos), 0);
    EXPECT_EQ(ReadOn(true), std::vector<Seen>(want.begin() + static_cast<long>(k), want.end()))
        << k;
    ASSERT_EQ(Reset(pos), 0);
    std::vector<Seen> back(want.begin(), want.begin() + static_cast<long>(k) + 1);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(ReadOn(false), back) << k;
  }
  // REGET reads the row at a position again, and the sequence goes on from it.
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  const std::string fourth = Position();
  ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  Kor$PushString(fourth.data(), static_cast<int32_t>(fourth.size()));
  ASSERT_EQ(Call(KOR_OP_REGET_FILE), 0);
  EXPECT_EQ(Current(), want[3]);
  ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  EXPECT_EQ(Current(), want[4]);
  // A position that does not fit the view.
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  std::string pos = Position();
  EXPECT_EQ(Reset(pos.substr(0, pos.size() - 1)), KOR_ERR_BAD_POSITION);
  EXPECT_EQ(Reset("xx"), KOR_ERR_BAD_POSITION);
}

TEST_F(ViewDriver, FilterAndOrderPropertiesReplaceTheDeclaredOnes) {
  View();
  ASSERT_EQ(Call(KOR_OP_OPEN), 0);
  Kor$PushCString("ENR:TERM = 2 AND CRS:TITLE ~= 'physics'");
  Kor$PushCString("31928");
  ASSERT_EQ(Call(KOR_OP_SET_PROPERTY), 0);
  Kor$PushCString("-STU:ID");
  Kor$PushCString("31974");
  ASSERT_EQ(Call(KOR_OP_SET_PROPERTY), 0);
  Kor$PushCString("31928");
  Call(KOR_OP_GET_PROPERTY);
  EXPECT_EQ(kor::PopResult(), "ENR:TERM = 2 AND CRS:TITLE ~= 'physics'");
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  EXPECT_EQ(ReadOn(true), (std::vector<Seen>{{1, 2, "Physics"}}));
  // A filter that does not parse is refused with the parser's text.
  Kor$PushCString("STU:NOPE = 1");
  Kor$PushCString("31928");
  EXPECT_EQ(Call(KOR_OP_SET_PROPERTY), KOR_ERR_BAD_COMPONENT);
  EXPECT_EQ(std::string(Kor$ExprErrorText()), "no field STU:NOPE in the view at column 1");
}

TEST_F(ViewDriver, PutAndDeleteActOnThePrimaryFile) {
  View();
  ASSERT_EQ(Call(KOR_OP_OPEN), 0);
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  // The first row is student 1 ("ayla"): rename her through the view.
  ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  ASSERT_EQ(Long(stu(), 2), 1);
  SetText(stu(), 3, "Zeynep");
  ASSERT_EQ(Call(KOR_OP_PUT), 0) << Kor$FILEERRORMSG();
  // Delete student 3 through the view.
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  for (;;) {
    ASSERT_EQ(Call(KOR_OP_NEXT), 0);
    if (Long(stu(), 2) == 3) break;
  }
  ASSERT_EQ(Call(KOR_OP_DELETE), 0) << Kor$FILEERRORMSG();
  // The table itself holds the change and lost the record.
  std::vector<std::pair<int32_t, std::string>> table;
  Kor$FILE_SETf(stu()->block());
  dat_test::ReadSequence(stu()->block(),
                         [&] { table.emplace_back(Long(stu(), 2), Text(stu(), 3)); });
  EXPECT_EQ(table,
            (std::vector<std::pair<int32_t, std::string>>{
                {1, "Zeynep"}, {2, "Berk"}, {4, "Deniz"}, {5, "Ayla"}, {6, "O'Neil"}, {7, "cem"}}));
  // A new SET sees it: Zeynep's two rows come last.
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  auto rows = ReadOn(true);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(std::get<0>(rows[6]), 1);
  EXPECT_EQ(std::get<0>(rows[7]), 1);
  for (const Seen& s : rows) EXPECT_NE(std::get<0>(s), 3);
  // A position whose row is gone: RESET goes on from the next row in the
  // view's order (student 6, O'Neil, sits between the Denizes and Zeynep).
  ASSERT_EQ(Call(KOR_OP_SET_FILE), 0);
  for (;;) {
    ASSERT_EQ(Call(KOR_OP_NEXT), 0);
    if (Long(stu(), 2) == 6) break;
  }
  const std::string pos = Position();
  ASSERT_EQ(Call(KOR_OP_DELETE), 0);
  ASSERT_EQ(Reset(pos), 0);
  ASSERT_EQ(Call(KOR_OP_NEXT), 0);
  EXPECT_EQ(Long(stu(), 2), 1);
  EXPECT_EQ(Text(crs(), 3), "Physics");  // the descending title: Physics before Algebra
}

TEST_F(ViewDriver, InnerJoinBufferCloseAndTheFilesBeingOpen) {
  plain_ = schema_->FindView("PLAIN")->desc();
  ASSERT_EQ(Call(KOR_OP_OPEN, plain_), 0);
  intptr_t buffer[4] = {10, 0, 0, 0};
  Kor$ViewCall(KOR_OP_BUFFER, plain_, buffer);
  EXPECT_EQ(Err(), 0);
  ASSERT_EQ(Call(KOR_OP_SET_FILE, plain_), 0);
  // Without an order: the primary's record order, each student's enrolments
  // in theirs; student 4 has none and is left out by the inner join.
  std::vector<std::pair<int32_t, int32_t>> got, want;
  for (const Student& s : kStudents)
    for (const Enrol& e : kEnrols)
      if (e.stu == s.id) want.emplace_back(s.id, e.crs);
  while (Call(KOR_OP_NEXT, plain_) == 0) got.emplace_back(Long(stu(), 2), Long(enr(), 3));
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  EXPECT_EQ(got, want);
  intptr_t skip[4] = {1, 0, 0, 0};
  Kor$ViewCall(KOR_OP_SKIP, plain_, skip);
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  // SKIP moves over rows in either direction: two back from the end is the
  // last row but one.
  skip[0] = -2;
  Kor$ViewCall(KOR_OP_SKIP, plain_, skip);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(std::make_pair(Long(stu(), 2), Long(enr(), 3)), want[want.size() - 2]);
  EXPECT_EQ(Call(KOR_OP_BUILD_FILE, plain_), KOR_ERR_NOT_SERVED);
  ASSERT_EQ(Call(KOR_OP_CLOSE, plain_), 0);
  EXPECT_EQ(Call(KOR_OP_NEXT, plain_), KOR_ERR_NOT_OPEN);
  // A file of the view that is not open.
  Kor$FILE_CLOSE(enr()->block());
  EXPECT_EQ(Call(KOR_OP_OPEN, plain_), KOR_ERR_NOT_OPEN);
}

}  // namespace

namespace {

// Views in a threaded program: files declared THREAD give every thread its
// own copies; each thread reads the view over its own copies with its own
// position, at the same time as the others.
TEST(ViewDriverThreads, EveryThreadReadsTheWholeViewOverItsOwnCopies) {
  std::string text = kText;
  for (size_t at = 0; (at = text.find(",CREATE", at)) != std::string::npos; at += 14)
    text.replace(at, 7, ",CREATE,THREAD");
  std::string error;
  auto schema = kor::Schema::parse(text, error);
  ASSERT_NE(schema, nullptr) << error;
  const std::string dir = dat_test::FreshDir("viewthreads");
  const char* labels[] = {"STUDENT", "ENROL", "COURSE"};
  std::vector<KorFileBlock*> files;
  for (const char* label : labels) {
    kor::Table* t = schema->find(label);
    t->instance().SetName(dir + "/" + label + ".TBL");
    ASSERT_EQ(Kor$BindFile(t->block(), "KORVANE"), 0) << Kor$FILEERRORMSG();
    files.push_back(t->block());
  }
  auto field = [&](int file, int n) { return schema->find(labels[file])->desc().fields[n - 1]; };
  // This thread's copy of file i: its record is where the statements read and write.
  auto rec = [&](int file) {
    return Kor$ThreadFileBlock(files[static_cast<size_t>(file)])->record;
  };
  auto put = [&](int file, int n, const void* v, size_t size) {
    const KorField f = field(file, n);
    char* p = rec(file) + f.offset;
    if (size == 0) {  // a text
      std::memset(p, ' ', f.size);
      const std::string& s = *static_cast<const std::string*>(v);
      std::memcpy(p, s.data(), std::min<size_t>(s.size(), f.size));
    } else {
      std::memcpy(p, v, size);
    }
  };
  auto open_all = [&] {
    for (KorFileBlock* f : files) {
      Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
      if (Err() != 0) return false;
    }
    return true;
  };
  auto CloseAll = [&] {
    for (KorFileBlock* f : files) {
      Kor$FILE_CLOSE(f);
      Kor$FILE_DESTROY(f);
      Kor$FILE_CLOSE(f);
    }
  };
  for (KorFileBlock* f : files) {
    Kor$FILE_CREATE(f);
    ASSERT_EQ(Err(), 0) << dat_test::ErrText();
  }
  ASSERT_TRUE(open_all()) << dat_test::ErrText();
  for (const Student& s : kStudents) {
    put(0, 2, &s.id, 4);
    put(0, 3, &s.name, 0);
    put(0, 4, &s.city, 0);
    Kor$FILE_ADDf(files[0]);
    ASSERT_EQ(Err(), 0);
  }
  for (const Enrol& e : kEnrols) {
    put(1, 2, &e.stu, 4);
    put(1, 3, &e.crs, 4);
    put(1, 4, &e.term, 2);
    Kor$FILE_ADDf(files[1]);
    ASSERT_EQ(Err(), 0);
  }
  for (const Course& c : kCourses) {
    put(2, 2, &c.id, 4);
    put(2, 3, &c.title, 0);
    Kor$FILE_ADDf(files[2]);
    ASSERT_EQ(Err(), 0);
  }
  KorViewDesc* view = schema->FindView("CLASSES")->desc();
  const std::vector<Seen> want = Expected();
  constexpr int kThreads = 4;
  std::vector<std::vector<Seen>> got(kThreads);
  std::vector<std::string> failures(kThreads);
  auto reader = [&](int me) {
    if (!open_all()) {
      failures[static_cast<size_t>(me)] = "OPEN: " + dat_test::ErrText();
      CloseAll();
      return;
    }
    Kor$ViewCall(KOR_OP_OPEN, view, nullptr);
    Kor$ViewCall(KOR_OP_SET_FILE, view, nullptr);
    // Each thread goes both ways a few times; a view that does not end fails.
    for (int round = 0; round < 3 && failures[static_cast<size_t>(me)].empty(); ++round) {
      got[static_cast<size_t>(me)].clear();
      Kor$ViewCall(KOR_OP_SET_FILE, view, nullptr);
      for (int n = 0; n < 100; ++n) {
        Kor$ViewCall(KOR_OP_NEXT, view, nullptr);
        if (Err() != 0) break;
        int32_t id;
        int16_t term;
        std::memcpy(&id, rec(0) + field(0, 2).offset, 4);
        std::memcpy(&term, rec(1) + field(1, 4).offset, 2);
        std::string title(rec(2) + field(2, 3).offset, field(2, 3).size);
        while (!title.empty() && title.back() == ' ') title.pop_back();
        got[static_cast<size_t>(me)].emplace_back(id, term, title);
      }
      if (Err() != KOR_ERR_NO_RECORD)
        failures[static_cast<size_t>(me)] = "NEXT: " + dat_test::ErrText();
    }
    Kor$ViewCall(KOR_OP_CLOSE, view, nullptr);
    CloseAll();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(reader, i);
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[static_cast<size_t>(i)], "") << i;
    EXPECT_EQ(got[static_cast<size_t>(i)], want) << i;
  }
  CloseAll();
  for (KorFileBlock* f : files) Kor$UnbindFile(f);
}

}  // namespace
