// Key order both ways from any position, checked against a model of the
// table: every key (ascending, descending, with and without duplicates),
// several BUFFER sizes, from either end, from a key value and from a
// position, with changes of direction at every step and at both ends.
#include <algorithm>
#include <functional>
#include <random>

#include "oracle_harness.h"

namespace ora_test {
namespace {

constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

struct Row {
  int id;
  std::string surname;  // ASCII: binary order is the same in every code page
  std::string name;
  int born;   // yyyymmdd
  int score;  // hundredths
};

std::string Padded(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// One declared key: how it orders rows (its components, then the primary
// key for the keys that allow duplicates, as the driver's ORDER BY does).
struct KeyModel {
  const char* label;
  std::function<int(const Row&, const Row&)> compare;  // components only
};

int Cmp(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }
int Cmp(const std::string& a, const std::string& b) {
  const int c = Padded(a, 20).compare(Padded(b, 20));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

const KeyModel kKeys[] = {
    {"IDKEY", [](const Row& a, const Row& b) { return Cmp(a.id, b.id); }},
    {"NAMEKEY",
     [](const Row& a, const Row& b) {
       if (int c = Cmp(a.surname, b.surname)) return c;
       return Cmp(a.name, b.name);
     }},
    {"BORNKEY",
     [](const Row& a, const Row& b) {
       if (int c = -Cmp(a.born, b.born)) return c;
       return Cmp(a.id, b.id);
     }},
    {"SURKEY", [](const Row& a, const Row& b) { return -Cmp(a.surname, b.surname); }},
    {"SCOREKEY",
     [](const Row& a, const Row& b) {
       if (int c = Cmp(a.score, b.score)) return c;
       return -Cmp(a.name, b.name);
     }},
};

std::string Declaration(const std::string& alias) {
  return "STUDENTS  FILE,DRIVER('ORACLE'),NAME('ogr.STUDENTS'),OWNER('ogr/ogr@" + alias +
         "'),PRE(STU)\n"
         "IDKEY       KEY(STU:ID),PRIMARY\n"
         "NAMEKEY     KEY(STU:SURNAME,STU:NAME),DUP\n"
         "BORNKEY     KEY(-STU:BORN,STU:ID)\n"
         "SURKEY      KEY(-STU:SURNAME),DUP\n"
         "SCOREKEY    KEY(STU:SCORE,-STU:NAME),DUP\n"
         "RECORD      RECORD\n"
         "ID            LONG\n"
         "SURNAME       STRING(20)\n"
         "NAME          STRING(15)\n"
         "BORN          DATE\n"
         "SCORE         PDECIMAL(5,2)\n"
         "NOTE          CSTRING(21)\n"
         "            END\n"
         "          END\n";
}

class OracleKeyOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = NewDatabase();
    Session admin("ogr/ogr@" + alias_);
    ASSERT_EQ(admin.status(), 0);
    CreateStudents(admin);
    // Few distinct values, so that every key has runs of equal values; rows
    // inserted out of ID order, so that record order is no key order.
    std::mt19937 random(7);
    const char* surnames[] = {"Aksoy", "Demir", "Kaya", "Kaya", "Zengin"};
    const char* names[] = {"Ali", "Can", "Ece"};
    const int borns[] = {19990101, 20000229, 20011231};
    const int scores[] = {-150, 0, 725, 725};
    std::vector<int> ids;
    for (int id = 1; id <= 24; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), random);
    for (int id : ids) {
      Row r{id, surnames[random() % 5], names[random() % 3], borns[random() % 3],
            scores[random() % 4]};
      rows_.push_back(r);
      char born[16];
      std::snprintf(born, sizeof born, "%02d/%02d/%04d", r.born % 100, r.born / 100 % 100,
                    r.born / 10000);
      char score[16];
      std::snprintf(score, sizeof score, "%d.%02d", std::abs(r.score) / 100,
                    std::abs(r.score) % 100);
      admin.Ok("INSERT INTO ogr.STUDENTS VALUES (" + std::to_string(id) + ", '" + r.surname +
               "', '" + r.name + "', TO_DATE('" + born + "','DD/MM/YYYY'), " +
               (r.score < 0 ? "-" : "") + score + ", 'n')");
    }
    file_ = std::make_unique<OraFile>(Declaration(alias_), "STUDENTS");
    Kor$FILE_OPEN(file_->block(), kShared);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  }

  // The IDs in a key's order.
  std::vector<int> Order(const KeyModel& k) const {
    std::vector<Row> sorted = rows_;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
      const int c = k.compare(a, b);
      return c != 0 ? c < 0 : a.id < b.id;
    });
    std::vector<int> ids;
    for (const Row& r : sorted) ids.push_back(r.id);
    return ids;
  }
  const Row& ById(int id) const {
    return *std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
  }

  // One read: the ID read, or -33 for the end (other errors fail the test).
  int Read(bool forward) {
    if (forward)
      Kor$FILE_NEXT(file_->block());
    else
      Kor$FILE_PREV(file_->block());
    if (Err() == KOR_ERR_NO_RECORD) return -33;
    EXPECT_EQ(Err(), 0) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
    return file_->Long("ID");
  }

  void Buffer(int rows) { file_->Entry(KOR_OP_BUFFER, {rows, 0, 0, 0}); }

  std::string alias_;
  std::vector<Row> rows_;
  std::unique_ptr<OraFile> file_;
};

// Where a walk stands in the model: on a row, fresh from a SET or RESET, or
// having run off an end.
struct Walker {
  const std::vector<int>& order;
  int at;        // index of the current row (-1: before the first, size: after the last)
  bool fresh;    // the next read gives `at` itself (after a RESET)
  int edge = 0;  // +1/-1: the last read ran off that end

  int Step(bool forward) {
    const int n = static_cast<int>(order.size());
    if (fresh) {
      fresh = false;
      return order[static_cast<size_t>(at)];
    }
    if (edge != 0) {
      if ((edge > 0) == forward) return -33;
      edge = 0;
      return order[static_cast<size_t>(at)];
    }
    const int next = at + (forward ? 1 : -1);
    if (next < 0 || next >= n) {
      edge = forward ? 1 : -1;
      return -33;
    }
    at = next;
    return order[static_cast<size_t>(at)];
  }
};

TEST_F(OracleKeyOrder, FromEitherEndAndBack) {
  for (const int buffer : {1, 3, 50}) {
    Buffer(buffer);
    for (const KeyModel& k : kKeys) {
      const std::vector<int> order = Order(k);
      KorKeyBlock* key = file_->key(k.label);
      // Forward to the end, then back to the start.
      Kor$FILE_SETk(file_->block(), key);
      std::vector<int> seen;
      for (size_t i = 0; i < order.size(); ++i) seen.push_back(Read(true));
      EXPECT_EQ(seen, order) << k.label << " buffer " << buffer;
      EXPECT_EQ(Read(true), -33) << k.label;
      EXPECT_EQ(Read(true), -33) << k.label;
      seen.clear();
      for (size_t i = 0; i < order.size(); ++i) seen.push_back(Read(false));
      std::vector<int> back(order.rbegin(), order.rend());
      EXPECT_EQ(seen, back) << k.label << " buffer " << buffer << " backwards after the end";
      EXPECT_EQ(Read(false), -33) << k.label;
      EXPECT_EQ(Read(true), order.front()) << k.label << " forward again from the start";
      // From the end backwards.
      Kor$FILE_SETk(file_->block(), key);
      seen.clear();
      for (size_t i = 0; i < order.size(); ++i) seen.push_back(Read(false));
      EXPECT_EQ(seen, back) << k.label << " buffer " << buffer << " from the end";
      EXPECT_EQ(Read(false), -33) << k.label;
    }
  }
}

TEST_F(OracleKeyOrder, FromAnyPositionBothWays) {
  std::mt19937 random(11);
  for (const int buffer : {1, 4}) {
    Buffer(buffer);
    for (const KeyModel& k : kKeys) {
      const std::vector<int> order = Order(k);
      KorKeyBlock* key = file_->key(k.label);
      for (size_t start = 0; start < order.size(); ++start) {
        // The position of a row, taken with the row current.
        file_->SetLong("ID", order[start]);
        Kor$FILE_GETfk(file_->block(), file_->key("IDKEY"));
        ASSERT_EQ(Err(), 0);
        Kor$FILE_POSITIONk(file_->block(), key);
        const std::string pos = kor::PopResult();
        // Another record current, so that the RESET reads.
        if (start % 2 == 1) {
          file_->SetLong("ID", order[(start + 7) % order.size()]);
          Kor$FILE_GETfk(file_->block(), file_->key("IDKEY"));
        }
        Kor$FILE_RESETk(file_->block(), key, pos.data(), static_cast<int32_t>(pos.size()));
        ASSERT_EQ(Err(), 0);
        Walker model{order, static_cast<int>(start), true};
        std::string steps;
        for (int step = 0; step < 14; ++step) {
          const bool forward = random() % 2 == 0;
          steps += forward ? 'N' : 'P';
          const int expected = model.Step(forward);
          const int got = Read(forward);
          ASSERT_EQ(got, expected) << k.label << " buffer " << buffer << " from " << start
                                   << " (ID " << order[start] << ") after " << steps;
        }
      }
    }
  }
}

TEST_F(OracleKeyOrder, FromAKeyValue) {
  for (const int buffer : {1, 5}) {
    Buffer(buffer);
    for (const KeyModel& k : kKeys) {
      const std::vector<int> order = Order(k);
      KorKeyBlock* key = file_->key(k.label);
      for (size_t i = 0; i < order.size(); ++i) {
        const Row& r = ById(order[i]);
        // The first and the last row with this key value.
        size_t first = i, last = i;
        while (first > 0 && k.compare(ById(order[first - 1]), r) == 0) --first;
        while (last + 1 < order.size() && k.compare(ById(order[last + 1]), r) == 0) ++last;
        for (const bool forward : {true, false}) {
          file_->SetLong("ID", order[i]);
          Kor$FILE_GETfk(file_->block(), file_->key("IDKEY"));
          // The key value alone decides: the ID only where the key holds it.
          if (std::string(k.label) != "IDKEY" && std::string(k.label) != "BORNKEY")
            file_->SetLong("ID", 0);
          Kor$FILE_SETkk(file_->block(), key);
          ASSERT_EQ(Err(), 0);
          Walker model{order, static_cast<int>(forward ? first : last), true};
          for (int step = 0; step < 4; ++step) {
            const bool dir = step < 2 ? forward : !forward;
            ASSERT_EQ(Read(dir), model.Step(dir))
                << k.label << " buffer " << buffer << " value of ID " << order[i] << " step "
                << step << (forward ? " forward" : " backward");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ora_test
