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

// Deleted rows stay as nullopt holes, so the numbers of later records never shift.
struct Table {
  std::vector<Row> rows;  // record n is rows[n - 1]
  // Counts BUILD_FILE, BUILD_KEY, PACK and BUILD_INDEX calls on this table.
  int builds = 0;
  std::string last_index;
};

// A function-local static map keyed by the driver's file name (the declared name plus ".TDB"). It
// is shared by every file and thread in the process. Note that operator[] on a name that is not
// present inserts an empty table.
std::map<std::string, Table>& tables() {
  static std::map<std::string, Table> t;
  return t;
}

struct FileImpl {
  std::string table;
  int32_t current = 0;   // record read last, 0 none
  int32_t cursor = 0;    // sequence position: last record stepped on
  int32_t reset_to = 0;  // RESET: the next step reads this record
  bool at_start = true;  // after SET: NEXT from the first, PREVIOUS from the last
  // Present from LOGOUT until COMMIT or ROLLBACK. While present, another LOGOUT on this file is
  // refused.
  std::optional<std::vector<Row>> journal;  // rows as they were at LOGOUT
  // One-shot codes set through SEND and cleared when used.
  int32_t fail_next = 0;
  int32_t iofail_next = 0;
  // Incremented by EndOfOperation; a new state starts at 0.
  int end_calls = 0;
  // The option entries gathered by Option before OnCreate, joined with '|'.
  std::string options;
};

#pragma pack(push, 1)
// The blocks are packed so the driver's extra data sits right after the frame's headers. Their
// sizes go into the registration record.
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

// Valid only between OnCreate and OnDestroy, which own the FileImpl.
FileImpl& Impl(FcbHead* s) { return *reinterpret_cast<TestFcb*>(s)->impl; }

// Encodes the record number little-endian whatever the host order; Pos(258) gives the bytes 02 01
// 00 00.
std::string Pos(int32_t n) {
  std::string p(4, '\0');
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return p;
}
// Text shorter than 4 bytes reads as 0, which Read refuses as KOR_ERR_RECORD_NOT_FOUND.
int32_t FromPos(std::string_view p) {
  if (p.size() < 4) return 0;
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<int32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return n;
}

class TestDriver : public kor::drv::Driver {
 public:
  using Driver::Driver;

  // Armed failures are checked before anything else. fail_next returns its code in place of the
  // work, and iofail_next leaves through kor::drv::Fail.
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
    // t is null while no table is attached. Of the cases below, only BYTES tests t before using
    // it.
    Table* t = f.table.empty() ? nullptr : &tables()[f.table];
    switch (c.op) {
      case KOR_OP_CREATE:
        if (!(s->attributes & KOR_DA_CREATE)) return KOR_ERR_NO_CREATE;
        // CREATE replaces any table of the same name with an empty one.
        tables()[s->file_name] = Table{};
        return 0;
      case KOR_OP_OPEN:
      case KOR_OP_SHARE:
        // OPEN and SHARE attach the table and reset every position field, so the first NEXT starts
        // at record 1.
        if (!tables().count(s->file_name)) return KOR_ERR_NOT_FOUND;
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
      case KOR_OP_REMOVE: return tables().erase(s->file_name) ? KOR_OK : KOR_ERR_NOT_FOUND;
      case KOR_OP_ADD:
      case KOR_OP_APPEND:
        // The new record's number is the new row count; the third ADD makes record 3 current.
        t->rows.emplace_back(std::vector<char>(s->record, s->record + s->reclen));
        f.current = static_cast<int32_t>(t->rows.size());
        return 0;
      case KOR_OP_PUT:
        t->rows[f.current - 1] = std::vector<char>(s->record, s->record + s->reclen);
        return 0;
      case KOR_OP_DELETE:
        // A delete leaves a hole and clears the current record.
        t->rows[f.current - 1].reset();
        f.current = 0;
        return 0;
      case KOR_OP_GET_POINTER: return Read(s, f, *t, static_cast<int32_t>(c.Arg(0)));
      case KOR_OP_REGET_FILE: return Read(s, f, *t, FromPos(c.Str1()));
      case KOR_OP_SET_FILE:
      case KOR_OP_SET_KEY:
        f.cursor = f.reset_to = 0;
        f.at_start = true;
        return 0;
      case KOR_OP_SET_FILE_POINTER:
        // The next step reads exactly this record, instead of moving on from the cursor.
        f.reset_to = static_cast<int32_t>(c.Arg(0));
        f.at_start = false;
        return 0;
      case KOR_OP_RESET_FILE:
      case KOR_OP_RESET_KEY:
        f.reset_to = FromPos(c.Str1());
        f.at_start = false;
        return 0;
      case KOR_OP_NEXT: return Step(s, f, *t, +1);
      case KOR_OP_PREVIOUS: return Step(s, f, *t, -1);
      case KOR_OP_SKIP: {
        const int32_t n = static_cast<int32_t>(c.Arg(0));
        // Steps |n| times in the sign's direction and stops at the first failure. For example, n =
        // -2 means two PREVIOUS steps.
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
      case KOR_OP_POSITION_KEY: c.reply = f.current != 0 ? Pos(f.current) : std::string(); return 0;
      case KOR_OP_POINTER_FILE: c.value = f.current; return 0;
      case KOR_OP_RECORDS_FILE: {
        int32_t n = 0;
        for (const Row& r : t->rows) n += r ? 1 : 0;
        c.value = n;
        return 0;
      }
      case KOR_OP_BYTES:
        // With a current record the answer is one record length; otherwise it is all rows,
        // including holes, times the length.
        c.value =
            f.current != 0 ? s->reclen : (t ? static_cast<int32_t>(t->rows.size()) * s->reclen : 0);
        return 0;
      case KOR_OP_BUILD_FILE:
      case KOR_OP_BUILD_KEY:
      case KOR_OP_PACK:
        // Builds are counted on the table by file name, so they work without an attached table.
        if (!tables().count(s->file_name)) return KOR_ERR_NOT_FOUND;
        ++tables()[s->file_name].builds;
        return 0;
      case KOR_OP_BUILD_INDEX:
        ++t->builds;
        t->last_index = std::string(c.Str1());
        return 0;
      case KOR_OP_EMPTY:
        if (!tables().count(s->file_name)) return KOR_ERR_NOT_FOUND;
        tables()[s->file_name].rows.clear();
        f.current = 0;
        return 0;
      case KOR_OP_LOGOUT:
        if (f.journal) return KOR_ERR_TXN_ACTIVE;
        // Snapshots every row, including holes, for ROLLBACK to copy back.
        f.journal = t->rows;
        return 0;
      case KOR_OP_COMMIT: f.journal.reset(); return 0;
      case KOR_OP_ROLLBACK:
        if (f.journal) t->rows = *f.journal;
        f.journal.reset();
        return 0;
      case KOR_OP_HOLD:
      case KOR_OP_HOLD_SECONDS:
      case KOR_OP_RELEASE:
      case KOR_OP_WATCH:
      case KOR_OP_LOCK:
      case KOR_OP_LOCK_SECONDS:
      case KOR_OP_UNLOCK:
      case KOR_OP_STREAM:
      case KOR_OP_FLUSH:
      case KOR_OP_NOMEMO:
      case KOR_OP_COPY:
      // These operations are accepted and do nothing.
      case KOR_OP_RENAME: return 0;
      default: return kNotServed;
    }
  }

  int32_t EndOfOperation(Call& c) override {
    // Runs after each operation; the mismatch test reads this count to tell a new state from the
    // old one.
    ++Impl(c.state).end_calls;
    return 0;
  }

  int32_t OnCreate(FcbHead* s, KorFileBlock*) override {
    // The FileImpl is held by the control block as a raw pointer until OnDestroy takes it back.
    // Options given through Option are handed to the next state made; the driver then clears its
    // pending list.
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
    // Entries "A=1" then "B" give "A=1|B".
    if (!pending_options_.empty()) pending_options_ += '|';
    pending_options_ += entry;
  }

  int32_t Send(Call& c, std::string_view text, std::string& reply) override {
    FileImpl& f = Impl(c.state);
    auto starts = [&](std::string_view p) { return text.substr(0, p.size()) == p; };
    auto number = [&](std::string_view p) {
      // atoi reads text that is not a number as 0, and a 0 code arms nothing.
      return std::atoi(std::string(text.substr(p.size())).c_str());
    };
    Table* t = tables().count(c.state->file_name) ? &tables()[c.state->file_name] : nullptr;
    if (starts("FAILNEXT="))
      f.fail_next = number("FAILNEXT=");
    else if (starts("IOFAIL="))
      f.iofail_next = number("IOFAIL=");
    else if (text == "BUILDS")
      reply = std::to_string(t ? t->builds : -1);
    else if (text == "LASTINDEX")
      reply = t ? t->last_index : "";
    else if (text == "OPTIONS")
      reply = f.options;
    else if (text == "ENDCALLS")
      reply = std::to_string(f.end_calls);
    else
      reply = "?";
    // Every text, known or not, answers 0; "?" in the reply marks text that is not known.
    return 0;
  }

  int64_t DataFileSize(Call& c) override {
    auto it = tables().find(c.state->file_name);
    // Counts holes as well, because they still occupy row slots.
    return it == tables().end() ? 0
                                : static_cast<int64_t>(it->second.rows.size()) * c.state->reclen;
  }

 private:
  int32_t Read(FcbHead* s, FileImpl& f, Table& t, int32_t n) {
    // Refuses numbers out of range and deleted rows.
    if (n < 1 || n > static_cast<int32_t>(t.rows.size()) || !t.rows[n - 1])
      return KOR_ERR_RECORD_NOT_FOUND;
    std::memcpy(s->record, t.rows[n - 1]->data(), s->reclen);
    // The record read becomes both current and the cursor, and RESET and start mode are cleared,
    // so the next NEXT goes to n + 1.
    f.current = f.cursor = n;
    f.reset_to = 0;
    f.at_start = false;
    return 0;
  }
  int32_t Step(FcbHead* s, FileImpl& f, Table& t, int dir) {
    const auto count = static_cast<int32_t>(t.rows.size());
    int32_t n;
    // A RESET target comes first, then start mode (first or last record), and otherwise the
    // neighbour of the cursor. With rows {1, hole, 3} and the cursor on 1, NEXT skips the hole and
    // reads 3.
    if (f.reset_to != 0)
      n = f.reset_to;
    else if (f.at_start)
      n = dir > 0 ? 1 : count;
    else
      n = f.cursor + dir;
    while (n >= 1 && n <= count && !t.rows[n - 1]) n += dir;
    // Running off either end clears the current record but leaves the cursor where it was.
    if (n < 1 || n > count) {
      f.current = 0;
      return KOR_ERR_NO_RECORD;
    }
    return Read(s, f, t, n);
  }

  // Option entries waiting for the next OnCreate.
  std::string pending_options_;
};

// The operations both builds list, then the field types they take.
#define TEST_OPS                                                                                  \
  KOR_OP_ADD, KOR_OP_BOF, KOR_OP_BUILD_FILE, KOR_OP_APPEND, KOR_OP_BUILD_INDEX, KOR_OP_BUILD_KEY, \
      KOR_OP_CLOSE, KOR_OP_COMMIT, KOR_OP_COPY, KOR_OP_CREATE, KOR_OP_DELETE, KOR_OP_EMPTY,       \
      KOR_OP_EOF, KOR_OP_GET_POINTER, KOR_OP_HOLD, KOR_OP_HOLD_SECONDS, KOR_OP_LOCK,              \
      KOR_OP_LOCK_SECONDS, KOR_OP_LOGOUT, KOR_OP_NAME, KOR_OP_NEXT, KOR_OP_OPEN, KOR_OP_PACK,     \
      KOR_OP_POINTER_FILE, KOR_OP_FLUSH, KOR_OP_PUT, KOR_OP_PREVIOUS, KOR_OP_RECORDS_FILE,        \
      KOR_OP_RELEASE, KOR_OP_REMOVE, KOR_OP_RENAME, KOR_OP_ROLLBACK, KOR_OP_SET_FILE,             \
      KOR_OP_SET_FILE_POINTER, KOR_OP_SET_KEY, KOR_OP_SHARE, KOR_OP_SKIP, KOR_OP_UNLOCK,          \
      KOR_OP_BYTES, KOR_OP_STREAM, KOR_OP_WATCH, KOR_OP_SEND, KOR_OP_POSITION_FILE,               \
      KOR_OP_POSITION_KEY, KOR_OP_RESET_FILE, KOR_OP_RESET_KEY, KOR_OP_NOMEMO, KOR_OP_REGET_FILE, \
      KOR_OP_SET_PROPERTY, KOR_OP_GET_PROPERTY, KOR_OP_SET_KEY_PROPERTY, KOR_OP_GET_KEY_PROPERTY
// The leading 9 counts the nine types that follow.
#define TEST_TYPES                                                                             \
  9, KOR_T_BYTE, KOR_T_SHORT, KOR_T_LONG, KOR_T_REAL, KOR_T_DECIMAL, KOR_T_STRING, KOR_T_MEMO, \
      KOR_T_GROUP, KOR_T_BLOB
// Capabilities besides the build bit.
constexpr uint32_t kCaps = 0x00BCE79Fu;
#ifdef KOR_DRV_BUILD50
// The leading byte counts the operations: 52 here, and 55 in the 5.5 build, which adds the three
// saved-state operations. The type count and the types come after them.
constexpr uint8_t kOps[] = {52, TEST_OPS, TEST_TYPES};
#define TEST_LIBRARY "TESTDRV5.DLL"
#define TEST_CAPS kCaps
#else
constexpr uint8_t kOps[] = {
    55, TEST_OPS, KOR_OP_GETSTATE, KOR_OP_RESTORESTATE, KOR_OP_FREESTATE, TEST_TYPES};
#define TEST_LIBRARY "TESTDRV.DLL"
#define TEST_CAPS (kCaps | KOR_CAP_BUILD55)
#endif
// The list must be the operation count, the operations, the type count and the types; for 5.5 that
// is 55 + 2 + 9 = 66 bytes.
static_assert(kOps[0] + 2 + kOps[kOps[0] + 1] == sizeof kOps, "operation/type list counts");

}  // namespace

// Declared first so the registration record can take its address.
KOR_DRV_EXPORT intptr_t TESTDRV(int32_t op, KorFileBlock* fcb, intptr_t* args);

// The first entry is the driver name that appears in the state as driver_name. The four block
// sizes let the frame allocate room for the packed extras.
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
  // Built on the first entry call. The extension ".TDB", the profile section "ZXTestDrv" and the
  // default trace file "TestDrv.LOG" are the values the tests see.
  static TestDriver d({&Test$DrvReg, ".TDB", "ZXTestDrv", "TestDrv.LOG", 1});
  return d;
}
}  // namespace

KOR_DRV_EXPORT intptr_t TESTDRV(int32_t op, KorFileBlock* fcb, intptr_t* args) {
  // Every operation, on every file, goes through the one driver instance.
  return kor::drv::RunEntry(TheDriver(), op, fcb, args);
}
