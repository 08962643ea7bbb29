// A small driver for the frame's tests: an in-memory record store keyed by
// record number, shared by every file of the same name in the process, with
// a few switches (through SEND) to make the next operation fail on purpose.
// Built twice, like the real drivers: TESTDRV.DLL (5.5) and TESTDRV5.DLL (5.0).
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kor/drv/frame.h"

namespace {

using kor::drv::Call;
using kor::drv::FcbHead;
using kor::drv::kNotServed;

using Row = std::optional<std::vector<char>>;  // nullopt: deleted

struct Table {
  std::vector<Row> rows;  // record n is rows[n - 1]
  int builds = 0;
  std::string last_index;
};

std::map<std::string, Table>& tables() {
  static std::map<std::string, Table> t;
  return t;
}

struct FileImpl {
  std::string table;
  int32_t current = 0;       // record read last, 0 none
  int32_t cursor = 0;        // sequence position: last record stepped on
  int32_t reset_to = 0;      // RESET: the next step reads this record
  bool at_start = true;      // after SET: NEXT from the first, PREVIOUS from the last
  std::optional<std::vector<Row>> journal;  // rows as they were at LOGOUT
  int32_t fail_next = 0;
  int32_t iofail_next = 0;
  int end_calls = 0;
  std::string options;
};

#pragma pack(push, 1)
struct TestFcb {
  FcbHead head;
  FileImpl* impl;
};
struct TestKcb {
  KorDrvKcbHead head;
  int32_t spare;
};
struct TestMemo {
  KorDrvMemoHead head;
  int32_t spare;
};
struct TestField {
  kor::drv::FieldDesc head;
};
#pragma pack(pop)

FileImpl& Impl(FcbHead* s) { return *reinterpret_cast<TestFcb*>(s)->impl; }

std::string Pos(int32_t n) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return p;
}
int32_t FromPos(std::string_view p) {
  if (p.size() < 4) return 0;
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<int32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return n;
}

class TestDriver : public kor::drv::Driver {
 public:
  using Driver::Driver;

  int32_t Handle(Call& c) override {
    FcbHead* s = c.state;
    FileImpl& f = Impl(s);
    if (f.fail_next != 0) {
      const int32_t r = f.fail_next;
      f.fail_next = 0;
      return r;
    }
    if (f.iofail_next != 0) {
      const int32_t r = f.iofail_next;
      f.iofail_next = 0;
      kor::drv::Fail(r);  // as a failed read deep inside would
    }
    Table* t = f.table.empty() ? nullptr : &tables()[f.table];
    switch (c.op) {
      case KOR_OP_CREATE:
        if (!(s->attributes & KOR_DA_CREATE)) return 54;
        tables()[s->file_name] = Table{};
        return 0;
      case KOR_OP_OPEN:
      case KOR_OP_SHARE:
        if (!tables().count(s->file_name)) return 2;
        f.table = s->file_name;
        f.current = f.cursor = f.reset_to = 0;
        f.at_start = true;
        s->state |= KOR_SF_OPEN;
        return 0;
      case KOR_OP_CLOSE:
        f.table.clear();
        f.current = 0;
        s->state &= ~static_cast<uint32_t>(KOR_SF_OPEN);
        return 0;
      case KOR_OP_REMOVE:
        return tables().erase(s->file_name) ? 0 : 2;
      case KOR_OP_ADD:
      case KOR_OP_APPEND:
        t->rows.emplace_back(std::vector<char>(s->record, s->record + s->reclen));
        f.current = static_cast<int32_t>(t->rows.size());
        return 0;
      case KOR_OP_PUT:
        t->rows[f.current - 1] = std::vector<char>(s->record, s->record + s->reclen);
        return 0;
      case KOR_OP_DELETE:
        t->rows[f.current - 1].reset();
        f.current = 0;
        return 0;
      case KOR_OP_GET_POINTER:
        return Read(s, f, *t, static_cast<int32_t>(c.Arg(0)));
      case KOR_OP_REGET_FILE:
        return Read(s, f, *t, FromPos(c.Str1()));
      case KOR_OP_SET_FILE:
      case KOR_OP_SET_KEY:
        f.cursor = f.reset_to = 0;
        f.at_start = true;
        return 0;
      case KOR_OP_SET_FILE_POINTER:
        f.reset_to = static_cast<int32_t>(c.Arg(0));
        f.at_start = false;
        return 0;
      case KOR_OP_RESET_FILE:
      case KOR_OP_RESET_KEY:
        f.reset_to = FromPos(c.Str1());
        f.at_start = false;
        return 0;
      case KOR_OP_NEXT:
        return Step(s, f, *t, +1);
      case KOR_OP_PREVIOUS:
        return Step(s, f, *t, -1);
      case KOR_OP_SKIP: {
        const int32_t n = static_cast<int32_t>(c.Arg(0));
        for (int32_t i = 0; i < (n < 0 ? -n : n); ++i)
          if (int32_t r = Step(s, f, *t, n < 0 ? -1 : +1)) return r;
        return 0;
      }
      case KOR_OP_BOF:
      case KOR_OP_EOF: {
        const int dir = c.op == KOR_OP_EOF ? +1 : -1;
        int32_t n = f.cursor + dir;
        while (n >= 1 && n <= static_cast<int32_t>(t->rows.size()) && !t->rows[n - 1]) n += dir;
        c.value = (n < 1 || n > static_cast<int32_t>(t->rows.size())) ? 1 : 0;
        return 0;
      }
      case KOR_OP_POSITION_FILE:
      case KOR_OP_POSITION_KEY:
        c.reply = f.current != 0 ? Pos(f.current) : std::string();
        return 0;
      case KOR_OP_POINTER_FILE:
        c.value = f.current;
        return 0;
      case KOR_OP_RECORDS_FILE: {
        int32_t n = 0;
        for (const Row& r : t->rows) n += r ? 1 : 0;
        c.value = n;
        return 0;
      }
      case KOR_OP_BYTES:
        c.value = f.current != 0 ? s->reclen : (t ? static_cast<int32_t>(t->rows.size()) * s->reclen : 0);
        return 0;
      case KOR_OP_BUILD_FILE:
      case KOR_OP_BUILD_KEY:
      case KOR_OP_PACK:
        if (!tables().count(s->file_name)) return 2;
        ++tables()[s->file_name].builds;
        return 0;
      case KOR_OP_BUILD_INDEX:
        ++t->builds;
        t->last_index = std::string(c.Str1());
        return 0;
      case KOR_OP_EMPTY:
        if (!tables().count(s->file_name)) return 2;
        tables()[s->file_name].rows.clear();
        f.current = 0;
        return 0;
      case KOR_OP_LOGOUT:
        if (f.journal) return 56;
        f.journal = t->rows;
        return 0;
      case KOR_OP_COMMIT:
        f.journal.reset();
        return 0;
      case KOR_OP_ROLLBACK:
        if (f.journal) t->rows = *f.journal;
        f.journal.reset();
        return 0;
      case KOR_OP_HOLD: case KOR_OP_HOLD_SECONDS: case KOR_OP_RELEASE: case KOR_OP_WATCH:
      case KOR_OP_LOCK: case KOR_OP_LOCK_SECONDS: case KOR_OP_UNLOCK: case KOR_OP_STREAM:
      case KOR_OP_FLUSH: case KOR_OP_NOMEMO: case KOR_OP_COPY: case KOR_OP_RENAME:
        return 0;
      default:
        return kNotServed;
    }
  }

  int32_t EndOfOperation(Call& c) override {
    ++Impl(c.state).end_calls;
    return 0;
  }

  int32_t OnCreate(FcbHead* s, KorFileBlock*) override {
    reinterpret_cast<TestFcb*>(s)->impl = std::make_unique<FileImpl>().release();
    Impl(s).options = pending_options_;
    pending_options_.clear();
    return 0;
  }
  void OnDestroy(FcbHead* s) override {
    std::unique_ptr<FileImpl> owned(reinterpret_cast<TestFcb*>(s)->impl);
    reinterpret_cast<TestFcb*>(s)->impl = nullptr;
  }
  void Option(FcbHead*, std::string_view entry) override {
    if (!pending_options_.empty()) pending_options_ += '|';
    pending_options_ += entry;
  }

  int32_t Send(Call& c, std::string_view text, std::string& reply) override {
    FileImpl& f = Impl(c.state);
    auto starts = [&](std::string_view p) { return text.substr(0, p.size()) == p; };
    auto number = [&](std::string_view p) { return std::atoi(std::string(text.substr(p.size())).c_str()); };
    Table* t = tables().count(c.state->file_name) ? &tables()[c.state->file_name] : nullptr;
    if (starts("FAILNEXT=")) f.fail_next = number("FAILNEXT=");
    else if (starts("IOFAIL=")) f.iofail_next = number("IOFAIL=");
    else if (text == "BUILDS") reply = std::to_string(t ? t->builds : -1);
    else if (text == "LASTINDEX") reply = t ? t->last_index : "";
    else if (text == "OPTIONS") reply = f.options;
    else if (text == "ENDCALLS") reply = std::to_string(f.end_calls);
    else reply = "?";
    return 0;
  }

  int64_t DataFileSize(Call& c) override {
    auto it = tables().find(c.state->file_name);
    return it == tables().end() ? 0 : static_cast<int64_t>(it->second.rows.size()) * c.state->reclen;
  }

 private:
  int32_t Read(FcbHead* s, FileImpl& f, Table& t, int32_t n) {
    if (n < 1 || n > static_cast<int32_t>(t.rows.size()) || !t.rows[n - 1]) return 35;
    std::memcpy(s->record, t.rows[n - 1]->data(), s->reclen);
    f.current = f.cursor = n;
    f.reset_to = 0;
    f.at_start = false;
    return 0;
  }
  int32_t Step(FcbHead* s, FileImpl& f, Table& t, int dir) {
    const auto count = static_cast<int32_t>(t.rows.size());
    int32_t n;
    if (f.reset_to != 0)
      n = f.reset_to;
    else if (f.at_start)
      n = dir > 0 ? 1 : count;
    else
      n = f.cursor + dir;
    while (n >= 1 && n <= count && !t.rows[n - 1]) n += dir;
    if (n < 1 || n > count) {
      f.current = 0;
      return 33;
    }
    return Read(s, f, t, n);
  }

  std::string pending_options_;
};

#ifdef KOR_DRV_BUILD50
constexpr uint8_t kOps[] = {52, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 19, 20, 21, 22,
                            23, 24, 25, 26, 27, 29, 30, 31, 32, 36, 37, 38, 40, 41, 43, 44, 48,
                            49, 50, 52, 56, 58, 60, 61, 62, 63, 64, 65, 66, 71, 72, 85, 86,
                            9, 1, 2, 6, 9, 10, 18, 21, 22, 24};
#define TEST_LIBRARY "TESTDRV5.DLL"
#define TEST_CAPS 0x00BCE79Fu
#else
constexpr uint8_t kOps[] = {55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 19, 20, 21, 22,
                            23, 24, 25, 26, 27, 29, 30, 31, 32, 36, 37, 38, 40, 41, 43, 44, 48,
                            49, 50, 52, 56, 58, 60, 61, 62, 63, 64, 65, 66, 71, 72, 85, 86, 98,
                            99, 102,
                            9, 1, 2, 6, 9, 10, 18, 21, 22, 24};
#define TEST_LIBRARY "TESTDRV.DLL"
#define TEST_CAPS 0x02BCE79Fu
#endif
static_assert(kOps[0] + 2 + kOps[kOps[0] + 1] == sizeof kOps, "operation/type list counts");

}  // namespace

KOR_DRV_EXPORT intptr_t TESTDRV(int32_t op, KorFileBlock* fcb, intptr_t* args);

KOR_DRV_EXPORT const KorDrvReg Test$DrvReg = {
    "TestDrv",
    TEST_LIBRARY,
    "frame test driver",
    "TestDrv 1.0",
    &TESTDRV,
    TEST_CAPS,
    {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00,
     0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
    sizeof(TestField),
    sizeof(TestKcb),
    sizeof(TestMemo),
    sizeof(TestFcb),
    {},
    kOps,
    "TESTDRVS.DLL"};

namespace {
TestDriver& TheDriver() {
  static TestDriver d({&Test$DrvReg, ".TDB", "ZXTestDrv", "TestDrv.LOG", 1});
  return d;
}
}  // namespace

KOR_DRV_EXPORT intptr_t TESTDRV(int32_t op, KorFileBlock* fcb, intptr_t* args) {
  return kor::drv::RunEntry(TheDriver(), op, fcb, args);
}
