// The runtime's side of the driver boundary without a driver library: the
// registration checks, the state rules of _drv_check_state/_drv_update_state,
// the trace line, and statements on files no driver serves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kor/statements.h"

namespace {

// Entry point every record built below hands the runtime; it returns 0 whatever it is given and
// ignores its arguments.
intptr_t NullEntry(int32_t, KorFileBlock*, intptr_t*) { return 0; }

// Two operations, then one field type.
const uint8_t kOps[] = {2, KOR_OP_NEXT, KOR_OP_OPEN, 1, KOR_T_STRING};

// Builds a record that passes every registration check, so each case in the first test can spoil
// one field and see that field alone rejected. The file state size follows the build flag: with
// KOR_CAP_BUILD55 it is the size of KorDrvFcbHead55, otherwise of KorDrvFcbHead50, matching the
// head that Bound later installs.
KorDrvReg Record(uint32_t caps) {
  KorDrvReg r{};
  // "Inproc" needs 7 bytes and "INPROC.DLL" 11, terminators included, which the name and library
  // arrays must hold.
  std::strcpy(r.name, "Inproc");
  std::strcpy(r.library, "INPROC.DLL");
  r.entry = &NullEntry;
  r.capabilities = caps;
  r.field_desc_size = 64;
  // Key and memo state sizes are exactly their head sizes, which the checks accept; the "key state
  // too small" case drops key_state_size to 4 to fall below the key head.
  r.key_state_size = sizeof(KorDrvKcbHead);
  r.memo_state_size = sizeof(KorDrvMemoHead);
  r.file_state_size = (caps & KOR_CAP_BUILD55) ? sizeof(KorDrvFcbHead55) : sizeof(KorDrvFcbHead50);
  r.ops = kOps;
  return r;
}

// Each case spoils one field of a valid record. Registration still returns 0, and the fault only
// shows when Kor$BindFile uses the record: the bind must fail with KOR_ERR_DRIVER, leave that as
// the current error code, and name the driver in the file error message.
TEST(Binding, RegistrationRecordsAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    void (*spoil)(KorDrvReg&);
  };
  const Case cases[] = {
      {"no entry", [](KorDrvReg& r) { r.entry = nullptr; }},
      {"no list", [](KorDrvReg& r) { r.ops = nullptr; }},
      {"state smaller than its head", [](KorDrvReg& r) { r.file_state_size = 16; }},
      {"5.5 head in a 5.0 size",
       [](KorDrvReg& r) {
         // Claiming the larger head while keeping the smaller head's size must be refused, unlike
         // Record, which sizes the state by the flag.
         r.capabilities |= KOR_CAP_BUILD55;
         r.file_state_size = sizeof(KorDrvFcbHead50);
       }},
      {"key state too small", [](KorDrvReg& r) { r.key_state_size = 4; }},
      {"name not terminated", [](KorDrvReg& r) { std::memset(r.name, 'x', sizeof r.name); }},
      {"no name", [](KorDrvReg& r) { r.name[0] = '\0'; }},
  };
  for (const Case& c : cases) {
    // One storage is reused for every case and registered again under the same name, so each bind
    // sees the fields just spoiled.
    static KorDrvReg r;  // a record outlives its registration
    r = Record(0);
    c.spoil(r);
    ASSERT_EQ(Kor$RegisterDriverRecord("SPOILT", &r), 0);
    KorFileBlock f{};
    // Clearing first makes the error-code check below reflect this bind alone.
    Kor$clearerror();
    EXPECT_EQ(Kor$BindFile(&f, "spoilt"), KOR_ERR_DRIVER) << c.what;
    EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_DRIVER);
    EXPECT_NE(std::string(Kor$FILEERRORMSG()).find("SPOILT"), std::string::npos)
        << Kor$FILEERRORMSG();
  }
  // An unregistered name fails at bind with KOR_ERR_DRIVER and a message containing "not known".
  KorFileBlock f{};
  EXPECT_EQ(Kor$BindFile(&f, "NOSUCHDRIVER"), KOR_ERR_DRIVER);
  EXPECT_NE(std::string(Kor$FILEERRORMSG()).find("not known"), std::string::npos);
  // Registration accepts a library that does not exist; the failure surfaces only at bind, with
  // the library's name in the message.
  ASSERT_EQ(Kor$RegisterDriver("MISSINGLIB", "NOTTHERE.DLL", "X$DrvReg"), 0);
  EXPECT_EQ(Kor$BindFile(&f, "MISSINGLIB"), KOR_ERR_DRIVER);
  EXPECT_NE(std::string(Kor$FILEERRORMSG()).find("NOTTHERE.DLL"), std::string::npos);
  // An empty driver name is refused at registration itself, with KOR_ERR_BAD_NAME rather than
  // KOR_ERR_DRIVER.
  EXPECT_EQ(Kor$RegisterDriver("", "A.DLL", "B"), KOR_ERR_BAD_NAME);
}

// A zero-initialised block has no driver, so each statement fails with KOR_ERR_DRIVER, yet a
// statement that returns a string still pushes one empty string, keeping the caller's pops
// balanced.
TEST(Binding, StatementsOnAnUnboundFileFailAndKeepTheStackShape) {
  KorFileBlock f{};
  Kor$FILE_NEXT(&f);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_DRIVER);
  Kor$FILE_NAME(&f);
  EXPECT_EQ(Kor$StackDepth(), 1) << "a string statement always leaves its one string";
  EXPECT_EQ(kor::PopResult(), "");
  Kor$FILE_SEND(&f, "x", -1);
  EXPECT_EQ(kor::PopResult(), "");
  // Kor$FILE_SEND also pushes exactly one string, as the depth of zero after its single pop shows.
  EXPECT_EQ(Kor$StackDepth(), 0);
}

// A hand-made state of an in-process driver, activated as the frame would.
template <class Head>
struct Bound {
  KorDrvReg reg;
  Head head{};
  KorFileBlock fcb{};
  // Order matters: the record is registered, the block bound to it, and only then is the test's
  // own head installed as the block's driver state before activation, so the state checks below
  // read and write this head. The destructor reverses it: deactivate first, then unbind.
  explicit Bound(uint32_t caps, const char* name) : reg(Record(caps)) {
    EXPECT_EQ(Kor$RegisterDriverRecord(name, &reg), 0);
    EXPECT_EQ(Kor$BindFile(&fcb, name), 0);
    fcb.drv = &head;
    Kor$activate_drv(&fcb, 0, 1, 1, 1, 1, 1);
  }
  ~Bound() {
    Kor$deactivate_drv(&fcb);
    Kor$UnbindFile(&fcb);
  }
};

// Each case sets state and access mode on the head and expects _drv_check_state's verdict for one
// operation. In these cases a closed file allows open, name, create and property queries, answers
// KOR_DONE to CLOSE and KOR_ERR_NOT_OPEN to reads; ADD and DELETE need read-write access; PUT and
// DELETE also need KOR_SF_CURRENT.
TEST(Binding, CheckStateAnswersTheRuntimesRules) {
  Bound<KorDrvFcbHead55> b(KOR_CAP_BUILD55, "CHECK55");
  KorDrvFcbHead55& h = b.head;
  struct Case {
    uint32_t state;
    int32_t access;
    int32_t op;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, KOR_OP_CLOSE, KOR_DONE},  // closing a closed file: nothing to do
      {0, 0, KOR_OP_NEXT, KOR_ERR_NOT_OPEN},
      {0, 0, KOR_OP_BOF, KOR_ERR_NOT_OPEN},
      {0, 0, KOR_OP_OPEN, 0},
      {0, 0, KOR_OP_NAME, 0},
      {0, 0, KOR_OP_CREATE, 0},
      {0, 0, KOR_OP_GET_PROPERTY, 0},
      {KOR_SF_OPEN, KOR_ACCESS_READ, KOR_OP_ADD, KOR_ERR_ACCESS_DENIED},
      {KOR_SF_OPEN, KOR_ACCESS_READ | KOR_SHARE_DENY_NONE, KOR_OP_DELETE, KOR_ERR_ACCESS_DENIED},
      {KOR_SF_OPEN, KOR_ACCESS_READWRITE, KOR_OP_ADD, 0},
      {KOR_SF_OPEN, KOR_ACCESS_READWRITE, KOR_OP_PUT, KOR_ERR_NO_RECORD},
      {KOR_SF_OPEN, KOR_ACCESS_READWRITE, KOR_OP_DELETE, KOR_ERR_NO_RECORD},
      {KOR_SF_OPEN | KOR_SF_CURRENT, KOR_ACCESS_READWRITE, KOR_OP_PUT, 0},
      {KOR_SF_OPEN, KOR_ACCESS_READ, KOR_OP_NEXT, 0},
      {KOR_SF_OPEN, KOR_ACCESS_READ, KOR_OP_CLOSE, 0},
  };
  for (const Case& c : cases) {
    h.state = c.state;
    h.access_mode = c.access;
    EXPECT_EQ(_drv_check_state(&h, nullptr, c.op, nullptr), c.expected)
        << "op " << c.op << " state " << c.state;
  }
  // With no head at all, CLOSE and DESTROY answer KOR_DONE, so tearing down a file that was never
  // activated is not an error.
  EXPECT_EQ(_drv_check_state(nullptr, nullptr, KOR_OP_CLOSE, nullptr), KOR_DONE);
  EXPECT_EQ(_drv_check_state(nullptr, nullptr, KOR_OP_DESTROY, nullptr), KOR_DONE);

  // Control flags a 5.5 driver acts on in its bookkeeping.
  h.state = KOR_SF_OPEN;
  // The return value is ignored; only the control bits left behind are compared. SET_KEY sets
  // three bits and the following NEXT leaves only KOR_CF_RECORD_LAST, so each check rewrites
  // control rather than adding to it.
  _drv_check_state(&h, nullptr, KOR_OP_SET_KEY, nullptr);
  // Unary plus yields a plain value, which EXPECT_EQ needs if control is a bit-field, since it
  // takes its arguments by reference.
  EXPECT_EQ(+h.control, uint32_t{KOR_CF_RECORD_LAST | KOR_CF_RECORD_SEQ | KOR_CF_DROP_RESTORE});
  _drv_check_state(&h, nullptr, KOR_OP_NEXT, nullptr);
  EXPECT_EQ(+h.control, uint32_t{KOR_CF_RECORD_LAST});
}

// The smaller KorDrvFcbHead50 with no build flag: state, access_mode and control must be found at
// that head's own layout. PUT without a current record gives KOR_ERR_NO_RECORD as on the larger
// head.
TEST(Binding, FiveNilHeadsAreReadAtTheirOwnOffsets) {
  Bound<KorDrvFcbHead50> b(0, "CHECK50");
  KorDrvFcbHead50& h = b.head;
  h.state = KOR_SF_OPEN;
  h.access_mode = KOR_ACCESS_READWRITE;
  EXPECT_EQ(_drv_check_state(&h, nullptr, KOR_OP_PUT, nullptr), KOR_ERR_NO_RECORD);
  EXPECT_EQ(_drv_check_state(&h, nullptr, KOR_OP_SET_FILE, nullptr), 0);
  EXPECT_EQ(+h.control, uint32_t{KOR_CF_RECORD_LAST})
      << "5.0: bit 2 records the sequence operation";
  // A successful GET_POINTER adds KOR_SF_CURRENT to the open state.
  _drv_update_state(&h, nullptr, KOR_OP_GET_POINTER, 0, 0);
  EXPECT_EQ(+h.state, uint32_t{KOR_SF_OPEN | KOR_SF_CURRENT});
}

// Steps run in order on one head, each expecting the whole state after _drv_update_state with that
// outcome. A failed OPEN leaves 0; WATCH and HOLD only mark pending until a successful read makes
// them KOR_SF_WATCH and KOR_SF_HOLD along with KOR_SF_CURRENT; RELEASE drops the hold and PUT the
// watch; a failed NEXT drops the current record; FLUSH ends streaming but keeps the lock; CLOSE
// clears everything.
TEST(Binding, UpdateStateFollowsOutcomes) {
  Bound<KorDrvFcbHead55> b(KOR_CAP_BUILD55, "UPDATE55");
  KorDrvFcbHead55& h = b.head;
  struct Step {
    int32_t op, result;
    uint32_t expected;
  };
  const Step steps[] = {
      {KOR_OP_OPEN, KOR_ERR_NOT_FOUND, 0},
      {KOR_OP_OPEN, 0, KOR_SF_OPEN},
      {KOR_OP_WATCH, 0, KOR_SF_OPEN | KOR_SF_WATCH_PENDING},
      {KOR_OP_HOLD, 0, KOR_SF_OPEN | KOR_SF_WATCH_PENDING | KOR_SF_HOLD_PENDING},
      {KOR_OP_NEXT, 0, KOR_SF_OPEN | KOR_SF_CURRENT | KOR_SF_WATCH | KOR_SF_HOLD},
      {KOR_OP_RELEASE, 0, KOR_SF_OPEN | KOR_SF_CURRENT | KOR_SF_WATCH},
      {KOR_OP_PUT, 0, KOR_SF_OPEN | KOR_SF_CURRENT},
      {KOR_OP_NEXT, KOR_ERR_NO_RECORD, KOR_SF_OPEN},
      {KOR_OP_STREAM, 0, KOR_SF_OPEN | KOR_SF_STREAM},
      {KOR_OP_LOCK, 0, KOR_SF_OPEN | KOR_SF_STREAM | KOR_SF_LOCKED},
      {KOR_OP_FLUSH, 0, KOR_SF_OPEN | KOR_SF_LOCKED},
      {KOR_OP_ADD, 0, KOR_SF_OPEN | KOR_SF_LOCKED | KOR_SF_CURRENT},
      {KOR_OP_DELETE, 0, KOR_SF_OPEN | KOR_SF_LOCKED},
      {KOR_OP_CLOSE, 0, 0},
  };
  // Each step starts from the state the previous one left, so inserting a step changes every later
  // expectation.
  for (const Step& s : steps) {
    _drv_update_state(&h, nullptr, s.op, s.result, 0);
    EXPECT_EQ(+h.state, s.expected) << "after op " << s.op << " result " << s.result;
  }
}

// Two trace lines go to the file the head names, each ending in CR LF. The first has no details;
// the second, with trace_details set, is followed by the record bytes in hex and as text, the
// unprintable byte shown as a dot.
TEST(Binding, TraceLinesNameOperationKeyResultAndDetails) {
  namespace fs = std::filesystem;
  Bound<KorDrvFcbHead55> b(KOR_CAP_BUILD55, "TRACE55");
  KorDrvFcbHead55& h = b.head;
  char file_name[] = "T.DAT";
  char trace_name[] = "binding_trace.log";
  char record[] = {'A', 'b', '\x01', ' '};
  char key_name[] = "MYKEY";
  KorDrvKcbHead key{};
  key.name = key_name;
  h.file_name = file_name;
  h.trace_file = trace_name;
  h.record = record;
  // The record has no terminator, so reclen alone bounds the bytes dumped.
  h.reclen = 4;
  // Removing any old log first makes sure the lines found come from this run.
  fs::remove(trace_name);
  // The key's name appears as key=MYKEY, and the last argument is written as ticks.
  _drv_TraceOp(&h, &key, "Inproc", KOR_OP_GET_KEY, KOR_ERR_RECORD_NOT_FOUND, 7);
  h.trace_details = 1;
  // An operation without a name is written as OP and its number, here OP250; with no key the key=
  // part is left out.
  _drv_TraceOp(&h, nullptr, "Inproc", 250, 0, 0);  // a number no operation has
  std::ifstream in(trace_name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  // The expected text begins with a space, so the search ignores whatever precedes the driver name
  // on the line.
  const std::string get_key_line =
      " Inproc GET_KEY file=T.DAT key=MYKEY result=" + std::to_string(KOR_ERR_RECORD_NOT_FOUND) +
      " ticks=7\r\n";
  EXPECT_NE(log.find(get_key_line), std::string::npos) << log;
  EXPECT_NE(
      log.find(" Inproc OP250 file=T.DAT result=0 ticks=0\r\n    record 41 62 01 20 |Ab. |\r\n"),
      std::string::npos)
      << log;
  fs::remove(trace_name);
}

// With no remote driver the lookup returns null, yet still pops both strings pushed as its
// arguments.
TEST(Binding, NoRemoteDriverAnswersButTheQuestionLeavesTheStackClean) {
  Kor$PushString("REMOTE", 6);
  Kor$PushString("Korvane", 7);
  EXPECT_EQ(_FindRemoteDriver(), nullptr);
  EXPECT_EQ(Kor$StackDepth(), 0);
  // The file lookup with null arguments also returns null.
  EXPECT_EQ(_FindRemoteFile(nullptr, nullptr, 0), nullptr);
}

}  // namespace
