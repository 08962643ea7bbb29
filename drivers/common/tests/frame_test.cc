// The entry frame, driven the way a program drives it: a test driver loaded
// by its library name through the runtime, reached only through the
// runtime's file statements (and, for codes no statement makes, its entry).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/test/deadline.h"
#include "kor/window.h"

namespace {

namespace fs = std::filesystem;

// TestDrv declares one file per test, all alike but for name and driver.
std::string Declaration(const std::string& name, const std::string& driver,
                        const std::string& attrs = "CREATE", const std::string& options = "A=1") {
  // The declared record is a LONG ID followed by a STRING(10) NAME, so its length is 4 + 10 = 14
  // bytes. NAMEKEY orders by NAME descending (the leading minus), then by ID. For example,
  // Declaration("T", "TESTDRV") starts with "F
  // FILE,DRIVER('TESTDRV'),NAME('T'),PRE(F),CREATE,OPTIONS('A=1')". The driver extends the name to
  // "T.TDB".
  return "F         FILE,DRIVER('" + driver + "'),NAME('" + name + "'),PRE(F)," + attrs +
         ",OPTIONS('" + options +
         "')\n"
         "IDKEY       KEY(F:ID),NAME('IDK')\n"
         "NAMEKEY     KEY(-F:NAME,F:ID),DUP,NOCASE\n"
         "NOTES       MEMO(20)\n"
         "RECORD      RECORD\n"
         "ID            LONG\n"
         "NAME          STRING(10),NAME('ADI')\n"
         "            END\n"
         "          END\n";
}

// Statements report failure only through the runtime's error state, so each statement below is
// followed by a read of it.
int32_t Err() { return Kor$ErrCodeVal(); }

// Fills the 14-byte record: bytes 0..3 hold the ID in host byte order and bytes 4..13 hold NAME
// padded with blanks. Callers here pass names of at most ten characters. On a little-endian host,
// Put(f, 1, "AB") leaves 01 00 00 00 41 42 20 ..., which is the dump the details trace test looks
// for.
void Put(KorFileBlock* f, int32_t id, const char* name) {
  std::memcpy(f->record, &id, 4);
  std::memset(f->record + 4, ' ', 10);
  std::memcpy(f->record + 4, name, std::strlen(name));
}
// Copies the ID out with memcpy, so the record buffer needs no particular alignment.
int32_t IdOf(const KorFileBlock* f) {
  int32_t id;
  std::memcpy(&id, f->record, 4);
  return id;
}

// The reply is left on the runtime's value stack and is popped here. This keeps the stack depth at
// zero, which TearDown checks after every test.
std::string Send(KorFileBlock* f, const std::string& text) {
  Kor$FILE_SEND(f, text.c_str(), -1);
  return kor::PopResult();
}
// The test driver's next operation answers `code` instead of its work.
void FailNext(KorFileBlock* f, KorError code) { Send(f, "FAILNEXT=" + std::to_string(code)); }
// Property reads push their answer as a string; popping it here keeps the stack balanced, as in
// Send.
std::string Get(KorFileBlock* f, int32_t number, int32_t index = 0) {
  Kor$FILE_GET_PROPERTY(f, number, index);
  return kor::PopResult();
}
// Same as Get, but for a property of one key, with a component index.
std::string GetKey(KorFileBlock* f, KorKeyBlock* k, int32_t number, int32_t component = 0) {
  Kor$FILE_GET_KEY_PROPERTY(f, k, number, component);
  return kor::PopResult();
}
// NAME also answers through the value stack, so its result is popped here.
std::string NameOf(KorFileBlock* f) {
  Kor$FILE_NAME(f);
  return kor::PopResult();
}

// Views the driver's per-file state through the 5.5 or 5.0 header. The right view depends on the
// driver the file was bound to: TESTDRV for Head55 and TESTDRV5 for Head50.
KorDrvFcbHead55* Head55(KorFileBlock* f) { return static_cast<KorDrvFcbHead55*>(f->drv); }
KorDrvFcbHead50* Head50(KorFileBlock* f) { return static_cast<KorDrvFcbHead50*>(f->drv); }

// A file that cannot be opened reads as an empty string, so the line counts made over it come out
// as zero.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts lines that contain the needle, not the number of times it occurs. For "a x\nx x\n" and
// the needle "x", the result is 2.
int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// Answers an empty path when KOR_HOME is unset. SetUpTestSuite sets it before any test runs, so
// Profile always has a folder to write to.
fs::path KorHome() {
  const char* home = std::getenv("KOR_HOME");
  return home ? fs::path(home) : fs::path();
}

// The workstation profile for one test: written on construction, removed on
// destruction so no other test traces.
struct Profile {
  // The folder may be a freshly chosen temporary one, so it is created before win.ini is written.
  // The driver reads its section, [ZXTestDrv], from this file.
  explicit Profile(const std::string& text) {
    fs::create_directories(KorHome());
    std::ofstream(KorHome() / "win.ini") << text;
  }
  // Removing the profile turns tracing back off for any file opened by a later test.
  ~Profile() { fs::remove(KorHome() / "win.ini"); }
};

// Each file made through Declare is closed, destroyed and unbound in TearDown. TearDown also
// checks that the state was freed and that the value stack is balanced.
class Frame : public ::testing::Test {
 protected:
  // KOR_HOME is set to a folder unique to this process only when the environment does not already
  // give one. Both builds of the test driver are registered under two runtime names, and the two
  // share the registration symbol Test$DrvReg.
  static void SetUpTestSuite() {
    if (std::getenv("KOR_HOME") == nullptr) {
      static std::string home =
          (fs::temp_directory_path() / ("korhome-" + std::to_string(getpid()))).string();
      setenv("KOR_HOME", home.c_str(), 1);
    }
    ASSERT_EQ(Kor$RegisterDriver("TESTDRV", "TESTDRV.DLL", "Test$DrvReg"), 0);
    ASSERT_EQ(Kor$RegisterDriver("TESTDRV5", "TESTDRV5.DLL", "Test$DrvReg"), 0);
  }

  // Records the fault count before the test, so TearDown checks only the faults this test added.
  void SetUp() override { faults_ = Kor$BindingStackFaults(); }

  // CLOSE comes before DESTROY, and the driver pointer is checked before unbinding. Tests that
  // already closed or destroyed a file rely on these statements succeeding a second time.
  void TearDown() override {
    for (KorFileBlock* f : files_) {
      Kor$FILE_CLOSE(f);
      Kor$FILE_DESTROY(f);
      EXPECT_EQ(+f->drv, nullptr) << "state left behind";
      Kor$UnbindFile(f);
    }
    EXPECT_EQ(Kor$BindingStackFaults(), faults_) << "a statement left the value stack unbalanced";
    EXPECT_EQ(Kor$StackDepth(), 0);
  }

  // A declared, bound file named after the running test (plus a suffix).
  KorFileBlock* Declare(const std::string& suffix = "", const std::string& driver = "TESTDRV",
                        const std::string& attrs = "CREATE", const std::string& options = "A=1") {
    // The table name is the test's own name plus a suffix. The driver's tables are shared across
    // the whole process by name, so distinct names keep one test's records out of another's.
    const std::string name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
    std::string error;
    // The parsed schema owns the file block, so it is kept in schemas_ for the rest of the test to
    // keep f valid.
    auto schema = kor::Schema::parse(Declaration(name, driver, attrs, options), error);
    EXPECT_TRUE(schema) << error;
    if (!schema) return nullptr;
    KorFileBlock* f = schema->tables()[0]->block();
    tables_.push_back(schema->tables()[0].get());
    schemas_.push_back(std::move(schema));
    // Binds the block to the driver by its registered runtime name, not by the name the driver
    // gives itself.
    EXPECT_EQ(Kor$BindFile(f, driver.c_str()), 0) << Kor$FILEERRORMSG();
    files_.push_back(f);
    return f;
  }

  // Created, opened and filled with `n` records (ids 1..n).
  KorFileBlock* Filled(int n, const std::string& suffix = "",
                       const std::string& driver = "TESTDRV") {
    // Creates the table, then opens it with DENY_NONE sharing. Because the driver numbers records
    // in the order they are added, ID i ends up as record i. With n = 0 the result is an open,
    // empty table.
    KorFileBlock* f = Declare(suffix, driver);
    Kor$FILE_CREATE(f);
    EXPECT_EQ(Err(), 0);
    Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
    EXPECT_EQ(Err(), 0);
    for (int i = 1; i <= n; ++i) {
      Put(f, i, "rec");
      Kor$FILE_ADDf(f);
      EXPECT_EQ(Err(), 0);
    }
    return f;
  }

  // Owns the parsed declarations, so their file blocks stay alive until the fixture is destroyed.
  std::vector<std::unique_ptr<kor::Schema>> schemas_;
  // Kept alongside schemas_ so tests can compare against a table's declared file name.
  std::vector<kor::Table*> tables_;
  // Every file TearDown must close, destroy and unbind.
  std::vector<KorFileBlock*> files_;
  // The binding-stack fault count taken in SetUp.
  int32_t faults_ = 0;
};

// ---- control blocks and the life of the per-file state ---------------------------

TEST_F(Frame, StateIsMadeOnFirstCallKeptOverCloseAndFreedByDestroy) {
  // A file that is only declared has no driver state; the first statement creates it.
  KorFileBlock* f = Declare();
  EXPECT_EQ(+f->drv, nullptr);
  Kor$FILE_CREATE(f);
  ASSERT_EQ(Err(), 0);
  KorDrvFcbHead55* s = Head55(f);
  ASSERT_NE(s, nullptr);
  // The driver extends the declared name with its ".TDB" extension.
  EXPECT_STREQ(
      s->file_name,
      (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".TDB")
          .c_str());
  EXPECT_STREQ(s->options, "A=1");
  // The driver name is the first entry of the driver's registration record, not the runtime name
  // "TESTDRV" it was bound under.
  EXPECT_STREQ(s->driver_name, "TestDrv");
  EXPECT_EQ(+s->fcb, f);
  EXPECT_EQ(+s->attributes, KOR_DA_CREATE);
  EXPECT_EQ(+s->record, +f->record);
  // 14 is 4 bytes for the LONG plus 10 for the STRING(10).
  EXPECT_EQ(+s->reclen, 14u);
  // Three fields: the record group, then ID and NAME (FileFieldAndKeyProperties reads field 1 as a
  // group of two).
  EXPECT_EQ(+s->nfields, 3);
  ASSERT_EQ(+s->nkeys, 2);
  // Every key block points to its Drv_KCB, which points back.
  for (int i = 0; i < 2; ++i) {
    auto* k = static_cast<KorDrvKcbHead*>(f->keys[i]->drv);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(+k->file, s);
    EXPECT_EQ(+k->block, f->keys[i]);
    EXPECT_EQ(+k->number, i);
  }
  auto* k2 = static_cast<KorDrvKcbHead*>(f->keys[1]->drv);
  EXPECT_STREQ(k2->name, "NAMEKEY");
  EXPECT_EQ(+k2->attributes, KOR_DK_DUP | KOR_DK_NOCASE);
  ASSERT_EQ(+k2->ncomponents, 2);
  // The minus sign before F:NAME makes the first component descending; F:ID stays ascending.
  EXPECT_EQ(+k2->components[0].descending, 1);
  EXPECT_EQ(+k2->components[1].descending, 0);
  // The memo buffer belongs to the driver and starts blank.
  ASSERT_NE(+f->memos[0]->buffer, nullptr);
  EXPECT_EQ(std::string(f->memos[0]->buffer, 20), std::string(20, ' '));

  // OPEN reuses the state made by CREATE, so the pointer stays the same.
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Head55(f), s);
  EXPECT_TRUE(s->state & KOR_SF_OPEN);
  EXPECT_EQ(+s->access_mode, KOR_ACCESS_READWRITE);
  Kor$FILE_CLOSE(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Head55(f), s) << "CLOSE keeps the state";
  EXPECT_FALSE(s->state & KOR_SF_OPEN);

  // DESTROY frees the state of the file, its keys and its memo, including the memo buffer.
  Kor$FILE_DESTROY(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(+f->drv, nullptr);
  EXPECT_EQ(+f->keys[0]->drv, nullptr);
  EXPECT_EQ(+f->memos[0]->buffer, nullptr);
  EXPECT_EQ(+f->memos[0]->drv, nullptr);
}

TEST_F(Frame, CloseOfANeverOpenedFileMakesNoStateAndSucceeds) {
  KorFileBlock* f = Declare();
  Kor$FILE_CLOSE(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(+f->drv, nullptr);
}

TEST_F(Frame, RuntimeChecksAndDriverErrorsReachTheErrorState) {
  KorFileBlock* f = Declare();
  // The table has not been created yet, so the driver's OPEN finds no entry under this name.
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND) << "no such table yet";
  EXPECT_STREQ(Kor$ERRORFILE(), tables_[0]->file_name().c_str());
  Kor$FILE_NEXT(f);
  EXPECT_EQ(Err(), KOR_ERR_NOT_OPEN) << "NEXT needs an open file";
  // On a closed file, EOF and BOF answer 1 and still set KOR_ERR_NOT_OPEN.
  EXPECT_EQ(Kor$FILE_EOF(f), 1) << "EOF on a closed file answers 1";
  EXPECT_EQ(Err(), KOR_ERR_NOT_OPEN);
  EXPECT_EQ(Kor$FILE_BOF(f), 1);

  // The attribute list is "OEM", with no CREATE, so the driver's create check refuses.
  KorFileBlock* g = Declare("_nocreate", "TESTDRV", "OEM");
  Kor$FILE_CREATE(g);
  EXPECT_EQ(Err(), KOR_ERR_NO_CREATE) << "CREATE without the create attribute";

  KorFileBlock* h = Filled(1, "_ro");
  Kor$FILE_CLOSE(h);
  Kor$FILE_OPEN(h, KOR_ACCESS_READ | KOR_SHARE_DENY_NONE);
  ASSERT_EQ(Err(), 0);
  // TestDriver::Handle checks no access mode, so the refusals of ADD and PUT on a read-only open
  // come from outside it.
  Kor$FILE_ADDf(h);
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED) << "write on a read-only file";
  Kor$FILE_PUTf(h);
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
  Kor$FILE_CLOSE(h);
  // After the reopen there is no current record, so PUT is refused. GET 1 then makes record 1
  // current, and PUT succeeds.
  Kor$FILE_OPEN(h, KOR_ACCESS_READWRITE);
  Kor$FILE_PUTf(h);
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD) << "PUT without a current record";
  Kor$FILE_GET(h, 1);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_PUTf(h);
  EXPECT_EQ(Err(), 0);
}

TEST_F(Frame, ValueStackStaysBalancedOverEveryKindOfStatement) {
  KorFileBlock* f = Filled(3);
  KorKeyBlock* k = f->keys[0];
  // Statements with string arguments, string results, key slots and failures.
  Kor$FILE_SETf(f);
  Kor$FILE_NEXT(f);
  Kor$FILE_POSITIONf(f);
  // The position is the driver's 4-byte record number; after SET and NEXT it names record 1.
  const std::string pos = kor::PopResult();
  EXPECT_EQ(pos.size(), 4u);
  Kor$FILE_RESETf(f, pos.data(), static_cast<int32_t>(pos.size()));
  Kor$FILE_REGETf(f, pos.data(), static_cast<int32_t>(pos.size()));
  // The driver reads these four bytes as record 9, beyond the three records, so REGET answers
  // KOR_ERR_RECORD_NOT_FOUND.
  Kor$FILE_REGETf(f, "\x09\0\0\0", 4);
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  Kor$FILE_SETk(f, k);
  Kor$FILE_RESETk(f, k, pos.data(), static_cast<int32_t>(pos.size()));
  Kor$FILE_POSITIONk(f, k);
  EXPECT_EQ(kor::PopResult(), pos);
  // This free text goes nowhere because tracing is off; setting 29462 on a key still leaves its
  // label reading "IDKEY".
  Kor$FILE_SET_PROPERTY(f, 29442, 0, "line", -1);
  Kor$FILE_SET_KEY_PROPERTY(f, k, 29462, 0, "x", -1);
  EXPECT_EQ(GetKey(f, k, 29462), "IDKEY");
  Kor$FILE_BUILDINDEX(f, k, "+F:ID", -1);
  Kor$FILE_COPY(f, "elsewhere", -1);
  Kor$FILE_RENAME(f, "elsewhere", -1);
  EXPECT_EQ(NameOf(f).empty(), false);
  // The test driver's Send answers "?" to any text it does not know.
  EXPECT_EQ(Send(f, "nonsense"), "?");
  Kor$FILE_GETSTATE(f);
  // GETSTATE returns a handle, not a string, so nothing it does is left on the stack.
  EXPECT_EQ(Kor$StackDepth(), 0);
}

// ---- NAME, unknown operations, failures ---------------------------------------------

TEST_F(Frame, NameOfANeverOpenedFileIsTheDeclaredTextByItsLengthConvention) {
  KorFileBlock* f = Declare();
  // The name pointer and its length are replaced below, so they are saved to give later statements
  // the declared name back.
  const char* saved = f->name;
  const int32_t saved_len = f->name_len;
  struct Case {
    const char* text;
    int32_t len;
    std::string expected;
  };
  // A counted string: its first byte gives the length (5), so only "HELLO" is read and "rest" is
  // ignored.
  const char counted[] = "\x05HELLOrest";
  const char fixed[] = "FIXED NAME  ";
  // A fixed length either cuts the text (8 gives "FIXED NA") or keeps its trailing blanks (12).
  const Case cases[] = {
      {"plain.dat", KOR_LEN_CSTRING, "plain.dat"},
      {counted, KOR_LEN_PSTRING, "HELLO"},
      {fixed, 8, "FIXED NA"},
      {fixed, 12, "FIXED NAME  "},
  };
  for (const Case& c : cases) {
    f->name = c.text;
    f->name_len = c.len;
    EXPECT_EQ(NameOf(f), c.expected) << c.len;
    EXPECT_EQ(Err(), 0);
  }
  f->name = saved;
  f->name_len = saved_len;
  // Once open, NAME is the driver's completed name.
  Kor$FILE_CREATE(f);
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  // Once open, NAME answers the driver's name, which is the declared name plus ".TDB".
  EXPECT_EQ(NameOf(f), std::string(saved) + ".TDB");
}

TEST_F(Frame, UnknownOperationsAreNotServedAndStringOnesAnswerAnEmptyString) {
  KorFileBlock* f = Declare();
  // The driver's entry point is called directly here, to send operation codes that no statement
  // produces.
  KorDriverEntry entry = Kor$FileDriverEntry(f);
  ASSERT_NE(entry, nullptr);
  intptr_t args[4] = {};
  constexpr int32_t kNoOperation = 150;  // a number no operation has
  const int32_t unknown[] = {KOR_OP_UNNAMED_34, KOR_OP_NULL,       KOR_OP_UNNAMED_78,
                             KOR_OP_UNNAMED_79, KOR_OP_UNNAMED_88, KOR_OP_UNNAMED_96,
                             KOR_OP_UNNAMED_97, kNoOperation};
  for (int32_t op : unknown) {
    Kor$clearerror();
    const int32_t before = Kor$StackDepth();
    // Strings the operation pops are there, as the runtime would push them.
    Kor$PushString("a", 1);
    Kor$PushString("b", 1);
    entry(op, f, args);
    EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED) << op;
    const bool pushes = op == KOR_OP_UNNAMED_79 || op == KOR_OP_UNNAMED_96;
    const int pops =
        (op == KOR_OP_UNNAMED_34 || op == KOR_OP_UNNAMED_78)                              ? 2
        : (op == KOR_OP_UNNAMED_79 || op == KOR_OP_UNNAMED_88 || op == KOR_OP_UNNAMED_97) ? 1
                                                                                          : 0;
    ASSERT_EQ(Kor$StackDepth(), before + 2 - pops + (pushes ? 1 : 0)) << op;
    if (pushes) {
      EXPECT_EQ(kor::PopResult(), "") << op;
    }
    while (Kor$StackDepth() > before) Kor$freestr(Kor$PopTemp());
  }
  // The internal codes are answered without being listed.
  Kor$clearerror();
  // KOR_OP_DRIVER_ENTRY answers the entry's own address, and KOR_OP_NOOP_92 answers 0; neither
  // sets an error.
  EXPECT_EQ(entry(KOR_OP_DRIVER_ENTRY, f, args), reinterpret_cast<intptr_t>(entry));
  EXPECT_EQ(entry(KOR_OP_NOOP_92, f, args), 0);
  EXPECT_EQ(Err(), 0);
}

TEST_F(Frame, AMismatchMarksTheStateWhichTheNextCallMakesAfresh) {
  KorFileBlock* f = Filled(2);
  // FailNext makes the driver's next Handle call return the code before doing any work.
  FailNext(f, KOR_ERR_MISMATCH);
  Kor$FILE_NEXT(f);
  EXPECT_EQ(Err(), KOR_ERR_MISMATCH);
  ASSERT_NE(+f->drv, nullptr);
  EXPECT_EQ(+Head55(f)->destroy_pending, 1);
  EXPECT_EQ(+Head55(f)->last_error, KOR_ERR_MISMATCH);
  // EndOfOperation increments end_calls on every call. Reading "0" therefore shows the SEND ran on
  // a new FileImpl, and that new state is not open.
  EXPECT_EQ(Send(f, "ENDCALLS"), "0") << "the SEND ran on a new state";
  EXPECT_EQ(+Head55(f)->destroy_pending, 0);
  EXPECT_FALSE(Head55(f)->state & KOR_SF_OPEN);
}

TEST_F(Frame, AFailureDeepInsideEndsTheCallWithItsCode) {
  KorFileBlock* f = Filled(2);
  // IOFAIL arms a code that Handle raises through kor::drv::Fail from inside the operation,
  // instead of returning it. The switch is cleared first, so only one call fails.
  Send(f, "IOFAIL=" + std::to_string(KOR_ERR_INVALID_DATA));
  Kor$FILE_GET(f, 1);
  EXPECT_EQ(Err(), KOR_ERR_INVALID_DATA);
  Kor$FILE_GET(f, 1);
  EXPECT_EQ(Err(), 0) << "the failure was one call's only";
  EXPECT_EQ(IdOf(f), 1);
}

// ---- deferred rebuilds, SEND "REGISTER" -----------------------------------------------

TEST_F(Frame, DeferredBuildSucceedsAtOnceAndWorksAtResume) {
  // The scripted backend records posted messages instead of delivering them, so the deferral can
  // be inspected.
  kor::ui::ScriptedBackend& ui = kor::ui::UseScriptedBackend();
  KorFileBlock* f = Filled(1);
  // Property 29446 defers the next rebuild. The value 150 is clipped to 100, and 101 - 100 gives
  // the progress setting of 1.
  Kor$FILE_SET_PROPERTY(f, 29446, 0, "150", -1);
  EXPECT_TRUE(Head55(f)->state & KOR_SF_DEFER_NEXT);
  EXPECT_EQ(+Head55(f)->progress_setting, 1) << "101 - the value clipped to 100";
  // The deferred BUILD answers 0 at once, and the table's build count stays 0 until RESUME.
  Kor$FILE_BUILD(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Send(f, "BUILDS"), "0") << "nothing built yet";
  EXPECT_FALSE(Head55(f)->state & KOR_SF_DEFER_NEXT) << "one rebuild only";
  EXPECT_EQ(+Head55(f)->deferred_op, KOR_OP_BUILD_FILE);
  // The rebuild is handed to the message loop: KOR_EVENT_DEFERRED carrying
  // the control block.
  ASSERT_EQ(ui.PostedMessages().size(), 1u);
  EXPECT_EQ(ui.PostedMessages()[0].message, uint32_t{KOR_EVENT_DEFERRED});
  EXPECT_EQ(ui.PostedMessages()[0].lparam, reinterpret_cast<intptr_t>(f));
  // RESUME runs the deferred build once, and clears the running flag afterwards.
  Kor$FILE_RESUME(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Send(f, "BUILDS"), "1");
  EXPECT_FALSE(Head55(f)->state & KOR_SF_DEFERRED_RUNNING);
  Kor$FILE_RESUME(f);
  EXPECT_EQ(Send(f, "BUILDS"), "1") << "nothing left to resume";

  // BUILD_INDEX keeps its component string until the work runs; the work's
  // error appears only at RESUME.
  Kor$FILE_SET_PROPERTY(f, 29446, 0, "1", -1);
  Kor$FILE_BUILDINDEX(f, f->keys[1], "+F:NAME", -1);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RESUME(f);
  EXPECT_EQ(Send(f, "LASTINDEX"), "+F:NAME");
  Kor$FILE_SET_PROPERTY(f, 29446, 0, "1", -1);
  Kor$FILE_BUILD(f);
  EXPECT_EQ(Err(), 0);
  // The next Handle call is the deferred build that RESUME runs, so the armed code comes back from
  // RESUME and not from BUILD.
  FailNext(f, KOR_ERR_CANCELLED);
  Kor$FILE_RESUME(f);
  EXPECT_EQ(Err(), KOR_ERR_CANCELLED);
}

TEST_F(Frame, SendRegisterAnswersTheRecordAndForgetsAClosedFilesState) {
  KorFileBlock* f = Declare();
  // SEND "register" answers the address of the driver's registration record, both as the return
  // value and as a decimal string on the stack.
  const intptr_t v = Kor$FILE_SEND(f, "register", -1);
  EXPECT_EQ(kor::PopResult(), std::to_string(v));
  EXPECT_EQ(v, reinterpret_cast<intptr_t>(Kor$FileDriverRecord(f)));
  EXPECT_EQ(+f->drv, nullptr) << "asked without opening: no state left";

  KorFileBlock* g = Filled(0, "_open");
  // Both files use the same driver, so they get the same record; the open file's state survives
  // the SEND.
  EXPECT_EQ(Kor$FILE_SEND(g, "REGISTER", -1), v);
  kor::PopResult();
  EXPECT_NE(+g->drv, nullptr) << "an open file keeps its state";
}

// ---- saved states ---------------------------------------------------------------------

TEST_F(Frame, SavedStateRoundTripsThroughTheRuntimesStatements) {
  KorFileBlock* f = Filled(4);
  // Saved after NEXT: the program's next NEXT continues after the saved record.
  Kor$FILE_SETf(f);
  // After two NEXT statements the current record is 2. The saved state later makes NEXT continue
  // at record 3.
  Kor$FILE_NEXT(f);
  Kor$FILE_NEXT(f);
  ASSERT_EQ(IdOf(f), 2);
  const intptr_t h = Kor$FILE_GETSTATE(f);
  ASSERT_NE(h, 0);
  Kor$FILE_NEXT(f);
  Kor$FILE_NEXT(f);
  ASSERT_EQ(IdOf(f), 4);
  Kor$FILE_RESTORESTATE(f, h, 0);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_NEXT(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(IdOf(f), 3);

  // Saved after GET: the record is read again and the sequence re-set.
  Kor$FILE_SETfl(f, 2);
  Kor$FILE_GET(f, 1);
  const intptr_t h2 = Kor$FILE_GETSTATE(f);
  Kor$FILE_GET(f, 4);
  Kor$FILE_RESTORESTATE(f, h2, 0);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(IdOf(f), 1);
  EXPECT_EQ(Kor$FILE_POINTERf(f), 1);

  // A closed file is reopened in the saved mode; the buffer can come back.
  Put(f, 99, "changed");
  Kor$FILE_CLOSE(f);
  Kor$FILE_RESTORESTATE(f, h2, 1);
  EXPECT_EQ(Err(), 0);
  EXPECT_TRUE(Head55(f)->state & KOR_SF_OPEN);
  EXPECT_EQ(+Head55(f)->access_mode, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  EXPECT_EQ(IdOf(f), 1);

  // Handles are checked.
  KorFileBlock* g = Filled(1, "_other");
  // A handle saved on f is refused for g. A zero handle is refused, and so is a freed one.
  Kor$FILE_RESTORESTATE(g, h, 0);
  EXPECT_EQ(Err(), KOR_ERR_MISMATCH) << "a state of another file";
  Kor$FILE_RESTORESTATE(f, 0, 0);
  EXPECT_EQ(Err(), KOR_ERR_NO_SAVED_STATE);
  Kor$FILE_FREESTATE(f, h);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_FREESTATE(f, h2);
  Kor$FILE_RESTORESTATE(f, h, 0);
  EXPECT_EQ(Err(), KOR_ERR_NO_SAVED_STATE) << "freed";
}

// ---- transactions ---------------------------------------------------------------------

TEST_F(Frame, LogoutCommitAndRollbackActOnEveryFileOfTheTransaction) {
  KorFileBlock* a = Filled(1, "_a");
  KorFileBlock* b = Filled(2, "_b");
  KorFileBlock* both[] = {a, b};
  EXPECT_EQ(Kor$getLogoutNumber(), 0);
  // LOGOUT snapshots each file's rows in the driver. ROLLBACK copies them back, so both ADD
  // statements disappear.
  Kor$LOGOUT(0, both, 2);
  ASSERT_EQ(Err(), 0);
  const int32_t first = Kor$getLogoutNumber();
  EXPECT_GT(first, 0);
  // Property 29441 reads the number of the transaction the file belongs to.
  EXPECT_EQ(Get(a, 29441), std::to_string(first));
  EXPECT_EQ(Kor$LogoutFileCount(), 2);
  Put(a, 10, "x");
  Kor$FILE_ADDf(a);
  Put(b, 20, "y");
  Kor$FILE_ADDf(b);
  Kor$ROLLBACK();
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$getLogoutNumber(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(a), 1);
  EXPECT_EQ(Kor$FILE_RECORDSf(b), 2);

  // The buffers still hold IDs 10 and 20, so after COMMIT each table has one record more.
  Kor$LOGOUT(0, both, 2);
  EXPECT_GT(Kor$getLogoutNumber(), first) << "each transaction has its own number";
  Kor$FILE_ADDf(a);
  Kor$FILE_ADDf(b);
  Kor$COMMIT();
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(a), 2);
  EXPECT_EQ(Kor$FILE_RECORDSf(b), 3);

  // A file that cannot join: the transaction does not start with the others.
  Kor$FILE_CLOSE(b);
  // b is closed, so the whole LOGOUT is refused. a's snapshot is dropped, which lets a later
  // LOGOUT of a alone pass the driver's active-transaction check.
  Kor$LOGOUT(0, both, 2);
  EXPECT_EQ(Err(), KOR_ERR_NOT_OPEN);
  EXPECT_EQ(Kor$getLogoutNumber(), 0);
  EXPECT_EQ(Kor$LogoutFileCount(), 0);
  Kor$LOGOUT(0, both, 1);
  EXPECT_EQ(Err(), 0) << "a's journal was rolled back, so it can join again";
  Kor$ROLLBACK();

  // A file whose driver still holds a transaction the runtime no longer lists
  // answers KOR_ERR_TXN_ACTIVE and is rolled back with the rest, so the next
  // LOGOUT works.
  Kor$LOGOUT(0, both, 1);
  ASSERT_EQ(Err(), 0);
  // Setting 29441 to "-1" takes a out of the runtime's list, while the driver keeps its snapshot.
  // The next LOGOUT therefore meets the driver's KOR_ERR_TXN_ACTIVE.
  Kor$FILE_SET_PROPERTY(a, 29441, 0, "-1", -1);
  Kor$LOGOUT(0, both, 1);
  EXPECT_EQ(Err(), KOR_ERR_TXN_ACTIVE);
  Kor$LOGOUT(0, both, 1);
  EXPECT_EQ(Err(), 0) << "the refused LOGOUT left no journal behind";
  Kor$ROLLBACK();

  // Property 29441 adds and removes files; only open ones.
  Kor$FILE_SET_PROPERTY(b, 29441, 0, "1", -1);
  EXPECT_EQ(Err(), KOR_ERR_NOT_OPEN);
  Kor$FILE_SET_PROPERTY(a, 29441, 0, "1", -1);
  EXPECT_EQ(Kor$LogoutFileCount(), 1);
  Kor$FILE_SET_PROPERTY(a, 29441, 0, "-1", -1);
  EXPECT_EQ(Kor$LogoutFileCount(), 0);
  Kor$ROLLBACK();
}

// ---- threads --------------------------------------------------------------------------

TEST_F(Frame, ThreadedFileHasOneControlBlockPerThread) {
  // The THREAD attribute gives each thread its own copy of the block. Statements on f act on the
  // calling thread's copy, and the declared block never gets driver state.
  KorFileBlock* f = Declare("", "TESTDRV", "CREATE,THREAD");
  KorFileBlock* mine = Kor$ThreadFileBlock(f);
  ASSERT_NE(mine, f);
  EXPECT_EQ(Kor$ThreadFileBlock(f), mine) << "the same copy on the same thread";
  Kor$FILE_CREATE(f);
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(+f->drv, nullptr) << "the declared block is only the program's handle";
  ASSERT_NE(+mine->drv, nullptr);
  Put(mine, 7, "main");
  // The ADD goes through f but takes the record from mine, which is this thread's copy.
  Kor$FILE_ADDf(f);

  KorFileBlock* theirs = nullptr;
  void* their_state = nullptr;
  int32_t their_error = -1, their_id = 0, their_open_err = -1;
  kor::test::RunThread("the second thread", [&] {
    // The second thread gets a different copy, with its own driver state. Both copies reach the
    // same table because the driver keeps tables per process, keyed by file name.
    theirs = Kor$ThreadFileBlock(f);
    Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
    their_open_err = Err();
    their_state = theirs->drv;
    Kor$FILE_SETf(f);
    Kor$FILE_NEXT(f);
    their_error = Err();
    std::memcpy(&their_id, theirs->record, 4);
    // Left open: the thread's end frees its copy's state.
  });
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(their_open_err, 0);
  EXPECT_NE(their_state, nullptr);
  EXPECT_NE(their_state, +mine->drv);
  EXPECT_EQ(their_error, 0);
  EXPECT_EQ(their_id, 7) << "both threads see the same table";
  EXPECT_EQ(IdOf(mine), 7);
  // CLOSE and DESTROY through f act on this thread's copy and free its state.
  Kor$FILE_CLOSE(f);
  Kor$FILE_DESTROY(f);
  EXPECT_EQ(+mine->drv, nullptr);
}

// ---- trace log --------------------------------------------------------------------------

TEST_F(Frame, ProfileSwitchesTracingOnWithTheDefaultFileInTheCurrentFolder) {
  // A log left over from an earlier run would add lines to the counts below.
  fs::remove("TestDrv.LOG");
  {
    // "Profile=1" in the driver's section turns tracing on. The default trace file, "TestDrv.LOG"
    // in the current folder, is the one the driver is constructed with.
    Profile p("[ZXTestDrv]\nProfile=1\n");
    KorFileBlock* f = Declare();
    Kor$FILE_CREATE(f);
    Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
    // NEXT on the empty table fails with KOR_ERR_NO_RECORD, and the trace line records that
    // result.
    Kor$FILE_NEXT(f);
    EXPECT_STREQ(Head55(f)->trace_file, "TestDrv.LOG");
    EXPECT_EQ(Get(f, 29443), "TestDrv.LOG");
    // Operation 74 answers before anything: no line.
    EXPECT_EQ(Kor$FileDriverEntry(f)(KOR_OP_PROBE, f, nullptr), 0);
    // A control block that suppresses tracing: no line.
    f->flags |= KOR_FF_NOTRACE;
    Kor$FILE_RECORDSf(f);
    // The flag is cleared again so that TearDown's CLOSE and DESTROY behave normally.
    f->flags &= static_cast<uint8_t>(~KOR_FF_NOTRACE);
  }
  const std::string log = ReadFile("TestDrv.LOG");
  EXPECT_EQ(CountLines(log, " TestDrv CREATE file="), 1) << log;
  EXPECT_EQ(CountLines(log, " TestDrv OPEN file="), 1) << log;
  EXPECT_EQ(CountLines(log, " NEXT "), 1) << log;
  EXPECT_NE(log.find("result=" + std::to_string(KOR_ERR_NO_RECORD)), std::string::npos) << log;
  EXPECT_EQ(CountLines(log, "OP74"), 0) << log;
  EXPECT_EQ(CountLines(log, "RECORDS_FILE"), 0) << log;
  EXPECT_EQ(CountLines(log, "record "), 0) << "details are off" << log;
  fs::remove("TestDrv.LOG");
}

TEST_F(Frame, DetailsOfEncryptedFilesNeedAllowDetails) {
  struct Case {
    const char* attrs;
    const char* options;
    bool details;
  };
  const Case cases[] = {
      {"CREATE", "A=1", true},
      {"CREATE,ENCRYPT", "A=1", false},
      {"CREATE,ENCRYPT", "A=1,allowdetails", true},
  };
  // "Details=1" asks for record dumps, but for an ENCRYPT file they appear only when the options
  // include "allowdetails".
  Profile p("[ZXTestDrv]\nProfile=1\nTraceFile=details.log\nDetails=1\n");
  int i = 0;
  for (const Case& c : cases) {
    // Each case starts from an empty log and ends with CLOSE and DESTROY, so each finds exactly
    // one ADD line of its own.
    fs::remove("details.log");
    KorFileBlock* f = Declare("_" + std::to_string(i++), "TESTDRV", c.attrs, c.options);
    Kor$FILE_CREATE(f);
    Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
    Put(f, 1, "AB");
    Kor$FILE_ADDf(f);
    EXPECT_EQ(+Head55(f)->trace_details, c.details ? 1 : 0) << c.attrs << " " << c.options;
    const std::string log = ReadFile("details.log");
    EXPECT_EQ(CountLines(log, "ADD file="), 1) << log;
    // The dump is the record Put wrote: ID 1 as four bytes, then "AB" and the padding blank.
    EXPECT_EQ(log.find("    record 01 00 00 00 41 42 20") != std::string::npos, c.details) << log;
    Kor$FILE_CLOSE(f);
    Kor$FILE_DESTROY(f);
  }
  fs::remove("details.log");
}

TEST_F(Frame, TracePropertiesNameTheFileAddLinesAndSwitchDetails) {
  fs::remove("prop.log");
  KorFileBlock* f = Filled(1);
  EXPECT_EQ(+Head55(f)->trace_on, 0);
  // No trace file has been named yet, so this text is never written.
  Kor$FILE_SET_PROPERTY(f, 29442, 0, "not written", -1);
  Kor$FILE_SET_PROPERTY(f, 29443, 0, "prop.log", -1);
  EXPECT_EQ(+Head55(f)->trace_on, 1);
  Kor$FILE_SET_PROPERTY(f, 29442, 0, "free text", -1);
  Kor$FILE_SET_PROPERTY(f, 29481, 0, "1", -1);
  EXPECT_EQ(Get(f, 29481), "1");
  Kor$FILE_GET(f, 1);
  // An empty name turns tracing off, so the second GET adds no line; only one GET_POINTER line is
  // expected.
  Kor$FILE_SET_PROPERTY(f, 29443, 0, "", -1);
  EXPECT_EQ(+Head55(f)->trace_on, 0);
  EXPECT_EQ(Get(f, 29443), "");
  Kor$FILE_GET(f, 1);
  const std::string log = ReadFile("prop.log");
  EXPECT_EQ(CountLines(log, "not written"), 0);
  EXPECT_NE(log.find("free text\r\n"), std::string::npos) << log;
  EXPECT_EQ(CountLines(log, "GET_POINTER"), 1) << log;
  // Details start with the 29481 call itself, after the free text.
  EXPECT_GT(log.find("    record 01 00 00 00"), log.find("free text")) << log;
  EXPECT_EQ(CountLines(log, "    record "), 3) << log;
  fs::remove("prop.log");
}

// ---- properties -------------------------------------------------------------------------

TEST_F(Frame, FileFieldAndKeyProperties) {
  KorFileBlock* f = Declare();
  // Joining a transaction through 29441 needs an open file, so this attempt before CREATE and OPEN
  // is refused.
  Kor$FILE_SET_PROPERTY(f, 29441, 0, "1", -1);
  EXPECT_EQ(Err(), KOR_ERR_NOT_OPEN) << "joining a transaction needs an open file";
  Kor$FILE_CREATE(f);
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  struct Case {
    int32_t number, index;
    std::string expected;
  };
  const Case cases[] = {
      {29455, 0, "2"},                // keys
      {29457, 0, "1"},                // text memos
      {29456, 0, "0"},                // blobs
      {29458, 0, "3"},                // fields
      {29460, 0, "A=1"},              // option string
      {29513, KOR_OP_GETSTATE, "1"},  // served by the 5.5 build
      {29513, KOR_OP_PROBE, "0"},     // internal codes are not listed
      {29512, KOR_T_STRING, "1"},
      {29512, KOR_T_USHORT, "0"},
      {31942, 0, "1"},    // create attribute
      {29459, 0, "0"},    // not encrypted
      {29458, 1, "2"},    // the record group holds two fields
      {29462, 2, ""},     // ID: name equals label
      {29462, 3, "ADI"},  // NAME has its own external name
      {29463, 3, "NAME"},
      {31745, 2, "LONG"},
      {31929, 3, "10"},
      {29475, 2, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Get(f, c.number, c.index), c.expected) << c.number << "/" << c.index;
  // Index 2 of 31851 answers the address of the second key's block, in decimal.
  EXPECT_EQ(Get(f, 31851, 2), std::to_string(reinterpret_cast<intptr_t>(f->keys[1])));
  // 29515 answers the record address, its length 14 and the descriptor address, joined by colons.
  EXPECT_EQ(Get(f, 29515), std::to_string(reinterpret_cast<intptr_t>(f->record)) +
                               ":14:" + std::to_string(reinterpret_cast<intptr_t>(f->desc)));

  KorKeyBlock* k = f->keys[1];
  const Case keys[] = {
      {29462, 0, "NAMEKEY"}, {29466, 0, "2"}, {29467, 0, "1"}, {29468, 0, "0"},   {29469, 0, "1"},
      {29471, 1, "3"},       {29472, 1, "0"}, {29472, 2, "1"}, {31745, 0, "KEY"},
  };
  for (const Case& c : keys) EXPECT_EQ(GetKey(f, k, c.number, c.index), c.expected) << c.number;
  EXPECT_EQ(GetKey(f, f->keys[0], 29463), "IDK");

  // Sets: renaming a field, fixing the file name, a memo's text.
  Kor$FILE_SET_PROPERTY(f, 29462, 2, "KIMLIK", -1);
  EXPECT_EQ(Get(f, 29462, 2), "KIMLIK");
  // The memo's text is blank-padded to the memo's 20 characters.
  Kor$FILE_SET_PROPERTY(f, 31935, -1, "memo text", -1);
  EXPECT_EQ(std::string(f->memos[0]->buffer, 20), "memo text           ");
  Kor$FILE_CLOSE(f);
  // On a closed file, 29462 with index 0 sets the driver's file name, extended with ".TDB". NAME
  // keeps answering the declared text.
  Kor$FILE_SET_PROPERTY(f, 29462, 0, "renamed", -1);
  EXPECT_EQ(Get(f, 29462), "renamed.TDB");
  EXPECT_EQ(NameOf(f), tables_[0]->file_name())
      << "NAME of a closed file is still the declared text";
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  // No table exists under renamed.TDB, so the reopen finds nothing.
  EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND) << "the fixed name is not refreshed from the control block";

  // A number nobody serves: KOR_ERR_NOT_SERVED from the driver, the runtime's
  // empty default.
  intptr_t args[2] = {0, 0};
  // The pushed number "12345" is popped by the GET_PROPERTY call to the driver's entry.
  Kor$PushString("12345", 5);
  Kor$clearerror();
  Kor$FileDriverEntry(f)(KOR_OP_GET_PROPERTY, f, args);
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  EXPECT_EQ(kor::PopResult(), "");
  // Through the statement, the same unserved number answers the runtime's empty default and leaves
  // no error.
  EXPECT_EQ(Get(f, 12345), "");
  EXPECT_EQ(Err(), 0);
}

TEST_F(Frame, KeyFormsSetTheCurrentKeyAndFileFormsClearIt) {
  KorFileBlock* f = Filled(2);
  // A current key of 0 means sequence by file. SETk on keys[1] gives 2, a count that starts at 1.
  EXPECT_EQ(Kor$FILE_CURRENTKEY(f), 0);
  Kor$FILE_SETk(f, f->keys[1]);
  EXPECT_EQ(Kor$FILE_CURRENTKEY(f), 2);
  // 29440 answers the current key's block address.
  EXPECT_EQ(Get(f, 29440), std::to_string(reinterpret_cast<intptr_t>(f->keys[1])));
  EXPECT_EQ(+Head55(f)->seq_op, KOR_OP_SET_KEY);
  Kor$FILE_SETf(f);
  EXPECT_EQ(Kor$FILE_CURRENTKEY(f), 0);
  Kor$FILE_NEXT(f);
  EXPECT_EQ(+Head55(f)->last_op, KOR_OP_NEXT);
  // 4 is the length of the driver's position string.
  EXPECT_EQ(+Head55(f)->seq_pos_len, 4) << "the position after NEXT is kept";
}

// ---- the 5.0 build ------------------------------------------------------------------------

TEST_F(Frame, TheFiveNilBuildDiffersWhereItShould) {
  KorFileBlock* f = Declare("", "TESTDRV5");
  // The 5.0 library registers without the build-55 bit, and its state is smaller than the 5.5
  // header.
  const KorDrvReg* reg = Kor$FileDriverRecord(f);
  ASSERT_NE(reg, nullptr);
  EXPECT_STREQ(reg->library, "TESTDRV5.DLL");
  EXPECT_EQ(+reg->capabilities & KOR_CAP_BUILD55, 0u);
  EXPECT_LT(+reg->file_state_size, sizeof(KorDrvFcbHead55) + 8);

  // The 5.0 operation list has no GETSTATE, RESTORESTATE or FREESTATE.
  EXPECT_EQ(Get(f, 29513, KOR_OP_GETSTATE), "0") << "no GETSTATE in 5.0";
  Kor$FILE_GETSTATE(f);
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);

  // A closed file's state is made afresh before NAME instead of refreshed.
  FailNext(f, KOR_ERR_ACCESS_DENIED);
  // The FailNext SEND made the state, so it exists before NAME. NAME then replaces it, and the
  // armed code goes with the old FileImpl.
  void* before = f->drv;
  ASSERT_NE(before, nullptr);
  NameOf(f);
  EXPECT_EQ(Err(), 0) << "the armed failure went with the old state";

  Kor$FILE_CREATE(f);
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE);
  ASSERT_EQ(Err(), 0);
  Put(f, 1, "x");
  Kor$FILE_ADDf(f);
  Kor$FILE_SETf(f);
  EXPECT_EQ(+Head50(f)->seq_op, KOR_OP_SET_FILE);
  FailNext(f, KOR_ERR_MISMATCH);
  Kor$FILE_NEXT(f);
  EXPECT_EQ(Err(), KOR_ERR_MISMATCH);
  // In 5.0 the mismatch is reported, but the state is not marked for destruction.
  EXPECT_EQ(+Head50(f)->destroy_pending, 0) << "no destroy-pending mark in 5.0";
  Kor$FILE_CLOSE(f);
  ASSERT_NE(+f->drv, nullptr);
  // The runtime's DESTROY for a 5.0 driver is a CLOSE that discards the state.
  Kor$FILE_DESTROY(f);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(+f->drv, nullptr);
}

}  // namespace
