// Connections: sharing by owner text, logons (password part, the logon
// screen, the thread that runs them), transactions, HOLD inside LOGOUT,
// error texts, logging off, and two stations in two processes.
#include <atomic>
#include <thread>

#include "kor/window.h"
#include "logon_screen.h"
#include "oracle_harness.h"
#include "platform/thread_call.h"

namespace ora_test {
namespace {

// Read-write access that denies nothing, so several files in this process and sessions elsewhere
// can have STUDENTS open at once.
constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;
using kor::oracle::kLogonCancel;
using kor::oracle::kLogonHost;
using kor::oracle::kLogonOk;
using kor::oracle::kLogonPassword;
using kor::oracle::kLogonUser;

// Each test gets a fresh database from NewDatabase with STUDENTS created and rows 1 and 2
// inserted; admin_ stays open so tests can run their own SQL on it later.
class OracleConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>("ogr/ogr@" + alias_);
    ASSERT_EQ(admin_->status(), 0);
    CreateStudents(*admin_);
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (1, 'Kaya', 'Ali', NULL, 1, 'a')");
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (2, 'Demir', 'Can', NULL, 2, 'b')");
  }
  // Builds a STUDENTS file with the given owner text but does not open it, so a test that expects
  // the open to fail, or to show the logon screen, checks Err itself.
  std::unique_ptr<OraFile> File(const std::string& owner) {
    auto f = std::make_unique<OraFile>(StudentsDeclaration(alias_), "STUDENTS");
    f->SetOwner(owner);
    return f;
  }
  // Opens with kShared and records a non-fatal failure that names the owner and the driver's code
  // and message; the file is returned even when the open failed.
  std::unique_ptr<OraFile> Opened(const std::string& owner) {
    auto f = File(owner);
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), 0) << owner << ": " << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
    return f;
  }
  // Whether another session can lock the first row right now.
  int LockFromElsewhere() {
    // A separate app session with auto-commit off; NOWAIT makes a held row answer -54 at once
    // instead of waiting, and 0 means the lock was taken. The rollback releases that lock, so the
    // check leaves nothing held.
    Session other("app/app@" + alias_);
    other.AutoCommit(false);
    const int status = other.Run("SELECT ID FROM ogr.STUDENTS WHERE ID = 1 FOR UPDATE NOWAIT");
    other.Rollback();
    return status;
  }

  std::string alias_;
  std::unique_ptr<Session> admin_;
};

// The driver's logon screen, answered by the scripted backend.
kor::ui::ScriptedBackend& LogonScreen() { return kor::ui::UseScriptedBackend(); }

// The probe log counts calls: each "olog " line is one logon and each "ologof" line one log-off,
// so sharing shows up as fewer logons than opened files.
TEST_F(OracleConnections, SharedByOwnerTextCaseAsideAndTheMostRecentWithoutOwner) {
  ProbeLog probe;
  auto a = Opened("ogr/ogr@" + alias_);
  auto b = Opened("OGR/OGR@" + alias_);
  auto c = Opened("");
  // a and b differ only in case and c has no owner, so all three use a single logon.
  EXPECT_EQ(probe.Count("olog "), 1u);
  auto d = Opened("app/app@" + alias_);
  EXPECT_EQ(probe.Count("olog "), 2u);
  // Without owner a file takes the most recent logon: APP's, where an
  // unqualified STUDENTS does not exist.
  OraFile e("E FILE,DRIVER('ORACLE'),NAME('students'),PRE(E)\nRECORD RECORD\nID LONG\n END\n END\n",
            "E");
  // e has no owner and an unqualified NAME, so it runs under app's logon; the open fails with
  // KOR_ERR_NOT_FOUND and makes no new logon.
  Kor$FILE_OPEN(e.block(), kShared);
  EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(probe.Count("olog "), 2u);

  // The logon stays while one file uses it.
  Kor$FILE_CLOSE(a->block());
  Kor$FILE_CLOSE(b->block());
  // a and b are closed, but c still uses the ogr logon, so nothing is logged off yet.
  EXPECT_EQ(probe.Count("ologof"), 0u);
  Kor$FILE_SETk(c->block(), c->key("IDKEY"));
  Kor$FILE_NEXT(c->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_CLOSE(c->block());
  // c was the last file on the ogr logon, so closing it logs off once; closing d then ends app's
  // logon.
  EXPECT_EQ(probe.Count("ologof"), 1u);
  Kor$FILE_CLOSE(d->block());
  EXPECT_EQ(probe.Count("ologof"), 2u);
}

// The owner is cut at its first single comma: the part before it is the logon text and the rest is
// the password. For example, "o,,gr@X,pw,x" gives uid "o,gr@X" and password "pw,x"; the third case
// expects the logon to be refused with KOR_ERR_DRIVER.
TEST_F(OracleConnections, OwnerTextAndPasswordPart) {
  ProbeLog probe;
  struct Case {
    std::string owner;
    std::string uid;
    std::string pswd;
    int error;
  };
  const Case cases[] = {
      {"ogr@" + alias_ + ",ogr", "ogr@" + alias_, "ogr", 0},
      // The password in the logon text: the password part is not passed.
      {"app/app@" + alias_ + ",wrong", "app/app@" + alias_, "(null)", 0},
      // A doubled comma is one comma of the logon text.
      {"o,,gr@" + alias_ + ",pw,x", "o,gr@" + alias_, "pw,x", KOR_ERR_DRIVER},
  };
  for (const Case& c : cases) {
    // The log is cleared for each case so that exactly one logon line belongs to this owner.
    probe.Clear();
    auto f = File(c.owner);
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), c.error) << c.owner;
    const auto logons = probe.With("olog ");
    ASSERT_EQ(logons.size(), 1u) << c.owner;
    // The tid suffix is cut off before comparing; the probe writes "(null)" when no password
    // pointer was passed.
    EXPECT_EQ(logons[0].substr(0, logons[0].find(" tid=")), "olog uid=" + c.uid + " pswd=" + c.pswd)
        << c.owner;
  }
}

// An empty owner with no scripted answers on the logon screen fails with KOR_ERR_LOGON_CANCELLED
// before any logon is attempted.
TEST_F(OracleConnections, NoLogonTextIs386WithoutAskingOracle) {
  ProbeLog probe;
  auto f = File("");
  Kor$FILE_OPEN(f->block(), kShared);
  EXPECT_EQ(Err(), KOR_ERR_LOGON_CANCELLED);
  EXPECT_EQ(probe.Count("olog "), 0u);
}

// The user is given as "ogr  "; the logged uid "ogr@alias" shows that the trailing blanks are
// trimmed, the host is joined after "@", and the password is passed separately.
TEST_F(OracleConnections, TheLogonScreenSuppliesALogon) {
  ProbeLog probe;
  auto& ui = LogonScreen();
  ui.accept(kLogonUser, "ogr  ");
  ui.accept(kLogonPassword, "ogr");
  ui.accept(kLogonHost, alias_);
  ui.accept(kLogonOk);
  auto f = File("");
  Kor$FILE_OPEN(f->block(), kShared);
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  ASSERT_EQ(probe.Count("olog "), 1u);
  EXPECT_EQ(probe.With("olog ")[0].substr(0, probe.With("olog ")[0].find(" tid=")),
            "olog uid=ogr@" + alias_ + " pswd=ogr");
  EXPECT_EQ(ui.OpenedWindows().size(), 1u);
  // The program's window is its target again.
  EXPECT_EQ(Wsl$GetTargetWindow(), nullptr);
}

// The owner has no password, so the first logon is refused with -1017, the screen is shown, and
// its answers make the second logon succeed.
TEST_F(OracleConnections, ARefusedOwnerWithoutPasswordAsksTheScreenOnce) {
  ProbeLog probe;
  auto& ui = LogonScreen();
  ui.accept(kLogonUser, "ogr");
  ui.accept(kLogonPassword, "ogr");
  ui.accept(kLogonHost, alias_);
  ui.key(KOR_KEY_ENTER);  // Enter acts as OK
  auto f = File("ogr@" + alias_);
  Kor$FILE_OPEN(f->block(), kShared);
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  const auto logons = probe.With("olog ");
  ASSERT_EQ(logons.size(), 2u);
  EXPECT_NE(logons[0].find(" -> -1017"), std::string::npos);
  EXPECT_EQ(logons[1].substr(0, logons[1].find(" tid=")), "olog uid=ogr@" + alias_ + " pswd=ogr");
  // Once only: a refused retry is the answer.
  probe.Clear();
  auto& again = LogonScreen();
  again.accept(kLogonUser, "ogr");
  again.accept(kLogonPassword, "wrong");
  again.accept(kLogonHost, alias_);
  again.accept(kLogonOk);
  auto g = File("app@" + alias_);
  Kor$FILE_OPEN(g->block(), kShared);
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-1017");
  EXPECT_EQ(probe.Count("olog "), 2u);
}

// Both the Cancel control and the Escape key end the open with KOR_ERR_LOGON_CANCELLED, and
// neither attempt makes a logon.
TEST_F(OracleConnections, TheLogonScreenCancelled) {
  ProbeLog probe;
  for (const bool escape : {false, true}) {
    auto& ui = LogonScreen();
    ui.accept(kLogonUser, "ogr");
    if (escape)
      ui.key(KOR_KEY_ESCAPE);
    else
      ui.accept(kLogonCancel);
    auto f = File("");
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_LOGON_CANCELLED);
  }
  EXPECT_EQ(probe.Count("olog "), 0u);
}

// The logged uid is 30 + 1 + 255 = 286 characters and is compared whole, so neither the user nor
// the host is truncated on the way to olog.
TEST_F(OracleConnections, ALongHostIsNeverCutIntoAnotherLogon) {
  ProbeLog probe;
  // A remembered host can be 255 characters: the logon text carries it all.
  const std::string host(255, 'h');
  const std::string user(30, 'u');
  auto& ui = LogonScreen();
  ui.accept(kLogonUser, user);
  ui.accept(kLogonPassword, "pw");
  ui.accept(kLogonHost, host);
  ui.accept(kLogonOk);
  auto f = File("");
  Kor$FILE_OPEN(f->block(), kShared);
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);  // no such alias
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-12154");
  const auto logons = probe.With("olog ");
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_EQ(logons[0].substr(0, logons[0].find(" tid=")),
            "olog uid=" + user + "@" + host + " pswd=pw");
}

// The file is built on the test thread, which loads the driver, and opened on another thread. The
// probe's tid must match the test thread's and differ from the opener's, so the logon is handed
// back to the loading thread.
TEST_F(OracleConnections, LogonsRunOnTheThreadThatLoadedTheDriver) {
  ProbeLog probe;
  auto f = File("ogr/ogr@" + alias_);  // binding loads the driver on this thread
  std::atomic<bool> done{false};
  std::atomic<int> error{-1};
  std::atomic<long> opener{0};
  std::thread t([&] {
    opener = static_cast<long>(::syscall(SYS_gettid));
    Kor$FILE_OPEN(f->block(), kShared);
    error = Err();
    Kor$FILE_CLOSE(f->block());
    Kor$FILE_DESTROY(f->block());
    done = true;
  });
  // This thread waits in its message loop, as a window's thread would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline)
    kor::platform::PumpThreadCalls(std::chrono::milliseconds(20));
  // std::_Exit ends the process without joining t, because a join would hang and destroying a
  // joinable std::thread would call terminate.
  if (!done) {
    // The other thread still waits for a logon nobody runs: end here.
    ADD_FAILURE() << "the logon was not handed to this thread in time";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  t.join();
  EXPECT_EQ(error.load(), 0);
  const auto logons = probe.With("olog ");
  ASSERT_EQ(logons.size(), 1u);
  // The spaces around the tid keep a shorter id from matching as part of a longer one.
  EXPECT_NE(logons[0].find(" tid=" + ProbeLog::Tid() + " "), std::string::npos) << logons[0];
  EXPECT_EQ(logons[0].find(" tid=" + std::to_string(opener.load()) + " "), std::string::npos);
}

// Before LOGOUT the row is free. A HOLD followed by a read inside the transaction makes another
// session's NOWAIT lock answer -54 until COMMIT.
TEST_F(OracleConnections, HoldInsideLogoutLocksUntilCommitOrRollback) {
  auto f = Opened("ogr/ogr@" + alias_);
  KorFileBlock* files[] = {f->block()};
  EXPECT_EQ(LockFromElsewhere(), 0);
  Kor$LOGOUT(0, files, 1);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  Kor$FILE_HOLDf(f->block());
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(LockFromElsewhere(), -54);
  Kor$COMMIT();
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(LockFromElsewhere(), 0);

  // The second transaction uses HOLDfi and a keyed GET, and it ends with ROLLBACK, which frees the
  // row as COMMIT did.
  Kor$LOGOUT(0, files, 1);
  f->SetLong("ID", 2);
  Kor$FILE_HOLDfi(f->block(), 5);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(LockFromElsewhere(), -54);
  Kor$ROLLBACK();
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(LockFromElsewhere(), 0);
  // Auto-commit again: a HOLD outside a transaction keeps no lock.
  Kor$FILE_HOLDf(f->block());
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(LockFromElsewhere(), 0);
}

// Another session already holds row 1, so the HOLD read fails with KOR_ERR_DRIVER and carries the
// server's status and text as the error code and message.
TEST_F(OracleConnections, AHeldRecordElsewhereAnswersTheServersError) {
  Session other("app/app@" + alias_);
  other.AutoCommit(false);
  ASSERT_EQ(other.Run("SELECT ID FROM ogr.STUDENTS WHERE ID = 1 FOR UPDATE NOWAIT"), 0);
  auto f = Opened("ogr/ogr@" + alias_);
  f->SetLong("ID", 1);
  Kor$FILE_HOLDf(f->block());
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-54");
  EXPECT_STREQ(Kor$FILEERRORMSG(), "ORA-00054: resource busy and acquire with NOWAIT specified");
  other.Rollback();
  // The HOLD ended with the read: the next read asks for no lock.
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), 0);
}

// Tracing is turned on through the ZXORACLE profile section. The probe then answers oerhms for -54
// with 201 characters: 190 of text plus "<end-of-it>".
TEST_F(OracleConnections, ALongErrorTextIsCutAndLoggedWhole) {
  ProbeLog probe;
  const std::string log = Home() + "/ora.log";
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "1").ok());
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "TraceFile", log).ok());
  setenv("KOR_ORAPROBE_LONG_ERROR", "-54", 1);
  Session other("app/app@" + alias_);
  other.AutoCommit(false);
  ASSERT_EQ(other.Run("SELECT ID FROM ogr.STUDENTS WHERE ID = 1 FOR UPDATE NOWAIT"), 0);
  auto f = Opened("ogr/ogr@" + alias_);
  f->SetLong("ID", 1);
  Kor$FILE_HOLDf(f->block());
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  // The variable is removed right after the failing read so that later error texts come from the
  // client itself.
  unsetenv("KOR_ORAPROBE_LONG_ERROR");
  const std::string message = Kor$FILEERRORMSG();
  // The runtime's message is cut to 81 characters, while the trace line keeps all 201 characters
  // after its 18-character label.
  EXPECT_EQ(message.size(), 81u);
  EXPECT_EQ(message.rfind("ORA-00054: resource busy", 0), 0u);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  const size_t at = whole.find("Full Error Text : ");
  ASSERT_NE(at, std::string::npos) << whole;
  // Trace lines end in "\r\n", so the line is taken up to that pair.
  const std::string line = whole.substr(at, whole.find("\r\n", at) - at);
  EXPECT_EQ(line.size(), std::string("Full Error Text : ").size() + 201);
  EXPECT_EQ(line.substr(line.size() - 11), "<end-of-it>");
  // Offset 18 is the label's length, so the start of the full text must equal the cut message.
  EXPECT_EQ(line.substr(18, 81), message);
  other.Rollback();
}

// FailNext makes the probe answer -3114 for the next orol without calling the client.
TEST_F(OracleConnections, RollbackLeavesAutoCommitOnEvenWhenItFails) {
  ProbeLog probe;
  auto f = Opened("ogr/ogr@" + alias_);
  KorFileBlock* files[] = {f->block()};
  Kor$LOGOUT(0, files, 1);
  ASSERT_EQ(Err(), 0);
  probe.Clear();
  probe.FailNext("orol", -3114);
  Kor$ROLLBACK();
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-3114");
  // The order of the probe lines shows that ocon still follows the failed orol.
  EXPECT_EQ(probe.Lines(), (std::vector<std::string>{"orol -> -3114", "ocon -> 0"}));
  // COMMIT turns auto-commit on only when it succeeded.
  Kor$LOGOUT(0, files, 1);
  probe.Clear();
  probe.FailNext("ocom", -3114);
  Kor$COMMIT();
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  // After a failed ocom no ocon follows.
  EXPECT_EQ(probe.Lines(), (std::vector<std::string>{"ocom -> -3114"}));
}

// Each status is injected as ocom's answer inside a fresh LOGOUT. Only KOR_ERR_DRIVER keeps the
// status as its code text, and a positive value passes through as it is.
TEST_F(OracleConnections, StatusesBecomeRuntimeErrors) {
  ProbeLog probe;
  auto f = Opened("ogr/ogr@" + alias_);
  KorFileBlock* files[] = {f->block()};
  struct Case {
    int status;
    int error;
    const char* code;
  };
  const Case cases[] = {
      {-9, KOR_ERR_DUPLICATE_KEY, ""},      {-4, KOR_ERR_NO_RECORD, ""},
      {-40, KOR_ERR_NOT_FOUND, ""},         {-942, KOR_ERR_NOT_FOUND, ""},
      {-1, KOR_ERR_DRIVER, "-1"},           {-3113, KOR_ERR_DRIVER, "-3113"},
      {KOR_ERR_LOCKED, KOR_ERR_LOCKED, ""},  // positive: already a runtime error
  };
  for (const Case& c : cases) {
    Kor$LOGOUT(0, files, 1);
    ASSERT_EQ(Err(), 0);
    probe.FailNext("ocom", c.status);
    Kor$COMMIT();
    EXPECT_EQ(Err(), c.error) << c.status;
    EXPECT_STREQ(Kor$FILEERRORCODE(), c.code) << c.status;
    // Ends each case's transaction so that the next LOGOUT starts a new one.
    Kor$ROLLBACK();
  }
}

// Closing the last file while a transaction is open rolls back before logging off, which frees the
// held row for another session.
TEST_F(OracleConnections, ClosingTheLastFileInsideLogoutRollsBackBeforeLoggingOff) {
  ProbeLog probe;
  auto f = Opened("ogr/ogr@" + alias_);
  KorFileBlock* files[] = {f->block()};
  Kor$LOGOUT(0, files, 1);
  Kor$FILE_HOLDf(f->block());
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  probe.Clear();
  Kor$FILE_CLOSE(f->block());
  auto lines = probe.Lines();
  // oclose lines are removed so that only the order of orol and ologof is compared.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("oclose", 0) == 0; }),
              lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"orol -> 0", "ologof -> 0"}));
  EXPECT_EQ(LockFromElsewhere(), 0);
  Kor$ROLLBACK();
}

// Leak detection is turned off because the station exits with its table still open. The "registry"
// command points the station at the probe library so that its calls are logged.
TEST_F(OracleConnections, ConnectionsAreLoggedOffWhenTheProcessEnds) {
  const std::string log = Home() + "/station-probe.log";
  // The station ends without closing its table: what the table held is
  // not given back, as the process ends.
  Station s(StationPath(), Home(), {"KOR_ORAPROBE_LOG=" + log, "ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(s.Ask("registry ORAPROBE.DLL"), "ok");
  EXPECT_EQ(s.Ask("open " + alias_), "ok 0");
  EXPECT_EQ(s.Ask("setkey 1"), "ok 0");
  EXPECT_EQ(s.Ask("next"), "ok 0 1 Kaya");
  // A zero timeout sends "exit" without waiting for an answer; the process's exit code is checked
  // through Wait.
  s.Ask("exit", std::chrono::milliseconds(0));
  EXPECT_EQ(s.Wait(), 0);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty());
  // The last logged call is ologof, so the connection is logged off as the process ends.
  EXPECT_EQ(lines.back(), "ologof -> 0");
}

TEST_F(OracleConnections, TwoProcessesSeeEachOthersCommits) {
  auto f = Opened("ogr/ogr@" + alias_);
  Station s(StationPath(), Home());
  ASSERT_EQ(s.Ask("open " + alias_), "ok 0");
  ASSERT_EQ(s.Ask("session ogr/ogr@" + alias_), "ok 0");

  // The station changes a row in a transaction: seen here only once committed.
  ASSERT_EQ(s.Ask("sqlauto 0"), "ok 0");
  ASSERT_EQ(s.Ask("sql UPDATE ogr.STUDENTS SET SURNAME = 'Yeni' WHERE ID = 1"), "ok 0");
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(f->String("SURNAME"), "Kaya");
  ASSERT_EQ(s.Ask("sqlcommit"), "ok 0");
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(f->String("SURNAME"), "Yeni");

  // And the other way round, read through the station's driver.
  admin_->AutoCommit(false);
  admin_->Ok("UPDATE ogr.STUDENTS SET SURNAME = 'Eski' WHERE ID = 2");
  EXPECT_EQ(s.Ask("get 2"), "ok 0 2 Demir");
  ASSERT_EQ(admin_->Commit(), 0);
  admin_->AutoCommit(true);
  EXPECT_EQ(s.Ask("get 2"), "ok 0 2 Eski");

  // A HOLD inside the station's LOGOUT keeps this process out until COMMIT.
  EXPECT_EQ(s.Ask("logout"), "ok 0");
  EXPECT_EQ(s.Ask("setkey 1"), "ok 0");
  EXPECT_EQ(s.Ask("hold"), "ok 0");
  EXPECT_EQ(s.Ask("next"), "ok 0 1 Yeni");
  KorFileBlock* files[] = {f->block()};
  Kor$LOGOUT(0, files, 1);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_HOLDf(f->block());
  f->SetLong("ID", 2);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  // This process's HOLD read gets -54 while the station's transaction is open, and succeeds after
  // the station commits.
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-54");
  EXPECT_EQ(s.Ask("commit"), "ok 0");
  Kor$FILE_HOLDf(f->block());
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), 0);
  // Now this process holds: the station's HOLD read is refused.
  EXPECT_EQ(s.Ask("logout"), "ok 0");
  EXPECT_EQ(s.Ask("hold"), "ok 0");
  EXPECT_EQ(s.Ask("get 1"), "ok 90 1 Yeni");
  // The station's "error" answer joins the status and the message with "|".
  EXPECT_EQ(s.Ask("error"), "ok 90 -54|ORA-00054: resource busy and acquire with NOWAIT specified");
  EXPECT_EQ(s.Ask("rollback"), "ok 0");
  // COMMIT ends this process's transaction; Wait then expects the station to exit with 0.
  Kor$COMMIT();
  EXPECT_EQ(s.Wait(), 0);
}

}  // namespace
}  // namespace ora_test
