// Transactions through the record-file driver: LOGOUT, COMMIT, ROLLBACK with
// the journal and the per-table logs, and recovery of a transaction a dead
// station left behind. The crash cases end a real station (dat_station, a
// program of its own) at its 1st, 2nd, ... last write, and once with SIGKILL
// from outside; the next station's recovery must bring the data, key and
// memo files back to their exact bytes -- the state before the transaction
// up to the moment COMMIT deletes the journal, the committed state after it
// -- and delete the .LOG and .TR$ files.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dat_harness.h"
#include "dat_station.h"
#include "format.h"
#include "kor/services.h"
#include "kortool_run.h"
#include "platform/fault.h"
#include "platform/profile.h"
// The module tests' scratch folders and snapshots.
#include "txn_test_util.h"

namespace {

using dat_test::Answer;
using dat_test::BoundTable;
using dat_test::Err;
using dat_test::Mode;
using dat_test::ProcessEnd;
using dat_test::Station;
using kor::dat::txn::test::Differences;
using kor::dat::txn::test::RestoreSnapshot;
using kor::dat::txn::test::ScratchDir;
using kor::dat::txn::test::Snapshot;
using kor::dat::txn::test::TakeSnapshot;
namespace p = kor::platform;

// STAFF: fields 2 ID, 3 GRP, 4 NAME; two keys and a memo. DEPT: fields 2
// CODE, 3 TITLE; one key.
constexpr const char* kDecl = R"(
STAFF     FILE,DRIVER('KORVANE'),PRE(STA),CREATE
BYID        KEY(STA:ID)
BYGRP       KEY(STA:GRP,-STA:ID),DUP
NOTES       MEMO(600)
RECORD      RECORD
ID            LONG
GRP           SHORT
NAME          STRING(8)
            END
          END
DEPT      FILE,DRIVER('KORVANE'),PRE(DEP),CREATE
BYCODE      KEY(DEP:CODE)
RECORD      RECORD
CODE          LONG
TITLE         STRING(20)
            END
          END
)";

constexpr int kExclusive = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL;

struct Tables {
  std::unique_ptr<BoundTable> staff, dept;
};

Tables Bind(const std::string& dir) {
  return {std::make_unique<BoundTable>(kDecl, "STAFF", dir, "STAFF.DAT"),
          std::make_unique<BoundTable>(kDecl, "DEPT", dir, "DEPT.DAT")};
}

std::string Send(BoundTable& t, const std::string& text) {
  Kor$FILE_SEND(t.block(), text.c_str(), static_cast<int32_t>(text.size()));
  return kor::PopResult();
}

void SetStaff(BoundTable& t, int32_t id, int16_t grp, const std::string& memo) {
  t.SetLong(2, id);
  t.SetShort(3, grp);
  t.SetString(4, "n" + std::to_string(id));
  char* m = t.table().instance().memo(0)->buffer;
  std::memset(m, ' ', 600);
  std::memcpy(m, memo.data(), std::min<size_t>(memo.size(), 600));
}

std::string Letters(size_t n, char first) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

// Reads the record with this ID through the first key of STAFF.
int GetStaff(BoundTable& t, int32_t id) {
  t.SetLong(2, id);
  Kor$FILE_GETfk(t.block(), t.key(0));
  return Err();
}

int GetDept(BoundTable& t, int32_t code) {
  t.SetLong(2, code);
  Kor$FILE_GETfk(t.block(), t.key(0));
  return Err();
}

int Logout(Tables& t) {
  KorFileBlock* both[] = {t.staff->block(), t.dept->block()};
  Kor$LOGOUT(0, both, 2);
  return Err();
}

// A snapshot with the time and date of every data file's header blanked.
Snapshot WithoutHeaderTimes(Snapshot s) {
  namespace hdr = kor::dat::hdr;
  for (auto& [name, bytes] : s)
    if (name.ends_with(".DAT") && bytes.size() >= hdr::kChecksum)
      std::fill(bytes.begin() + hdr::kTime, bytes.begin() + hdr::kChecksum, 0);
  return s;
}

// A station's commands that put a staff record's values into STAFF's buffer
// (as SetStaff does here).
std::vector<std::string> StaffValues(int32_t id, int16_t grp, const std::string& memo) {
  return {"long STAFF 2 " + std::to_string(id), "short STAFF 3 " + std::to_string(grp),
          "string STAFF 4 n" + std::to_string(id), "memo STAFF " + memo};
}

// The transaction a station runs: LOGOUT, then ADD, PUT (changing both keys
// and the memo) and DELETE in STAFF, the same in DEPT. COMMIT follows.
std::vector<std::string> TransactionSteps() {
  std::vector<std::string> steps{"logout STAFF DEPT"};
  auto add = [&](std::vector<std::string> more) {
    steps.insert(steps.end(), more.begin(), more.end());
  };
  add(StaffValues(41, 2, Letters(555, 'k')));
  add({"add STAFF", "long STAFF 2 7", "getkey STAFF 0"});
  add(StaffValues(107, 4, Letters(300, 'q')));
  add({"put STAFF", "long STAFF 2 12", "getkey STAFF 0", "delete STAFF"});
  add({"long DEPT 2 11", "string DEPT 3 new", "add DEPT"});
  add({"long DEPT 2 3", "getkey DEPT 0", "long DEPT 2 33", "put DEPT"});
  add({"long DEPT 2 5", "getkey DEPT 0", "delete DEPT"});
  return steps;
}

class DatTxn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal goes beside the tables, so that a snapshot of the folder
    // shows every file a transaction leaves behind.
    ASSERT_TRUE(p::WriteProfileString("ZXK21", "KORTMP", dir_.path()).ok());
    Tables t = Bind(dir_.path());
    ASSERT_TRUE(t.staff->ok() && t.dept->ok());
    Kor$FILE_CREATE(t.staff->block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_CREATE(t.dept->block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_OPEN(t.staff->block(), kExclusive);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_OPEN(t.dept->block(), kExclusive);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    for (int32_t id = 1; id <= 40; ++id) {
      SetStaff(*t.staff, id, static_cast<int16_t>(id % 5),
               Letters(static_cast<size_t>(id * 13 % 500), 'a'));
      Kor$FILE_ADDf(t.staff->block());
      ASSERT_EQ(Err(), 0);
    }
    for (int32_t code = 1; code <= 10; ++code) {
      t.dept->SetLong(2, code);
      t.dept->SetString(3, "dept " + std::to_string(code));
      Kor$FILE_ADDf(t.dept->block());
      ASSERT_EQ(Err(), 0);
    }
    before_ = TakeSnapshot(dir_.path());
    // The stations' declaration lives outside the folder the snapshots take.
    decl_ = dat_test::WriteDeclaration(decl_dir_.path(), kDecl);
  }

  // A station with both tables open exclusively.
  void OpenBoth(Station& s) {
    ASSERT_TRUE(s.started());
    for (const char* label : {"STAFF", "DEPT"}) {
      const Answer bound = s.Do(std::string("bind ") + label + " " + (dir_ / label) + ".DAT");
      ASSERT_EQ(bound.error, 0) << label << ": " << bound.value;
      const Answer opened = s.Do(std::string("open ") + label + " " + Mode(kExclusive));
      ASSERT_EQ(opened.error, 0) << label << ": " << opened.value;
    }
  }
  // Commands that must each answer 0.
  static void Run(Station& s, const std::vector<std::string>& commands) {
    for (const std::string& c : commands) {
      const Answer a = s.Do(c);
      ASSERT_EQ(a.error, 0) << c << ": " << a.value;
    }
  }
  static uint64_t Writes(Station& s) {
    const Answer a = s.Do("writes");
    EXPECT_EQ(a.error, 0);
    return std::stoull("0" + a.value);
  }

  // A station runs the transaction with the fault switch armed for the
  // n-th write from LOGOUT on, through COMMIT and the tables' CLOSE; the
  // switch must end it.
  void CrashAt(uint64_t n) {
    Station s(decl_);
    ASSERT_NO_FATAL_FAILURE(OpenBoth(s));
    ASSERT_EQ(s.Err("arm " + std::to_string(n)), 0);
    std::vector<std::string> commands = TransactionSteps();
    commands.insert(commands.end(), {"commit", "close STAFF", "close DEPT"});
    for (const std::string& c : commands) {
      const Answer a = s.Do(c);
      if (a.error == -1) break;  // the switch ended it during this command
      ASSERT_EQ(a.error, 0) << c << ": " << a.value;
    }
    ASSERT_EQ(s.Wait(), ProcessEnd::Exit(p::kFaultExitStatus)) << "the armed write " << n;
  }

  // The next station: OPEN with RECOVER set rolls back what a dead
  // station's log holds; LOGOUT takes over a journal of this program (the
  // station program) that has no log left; the ROLLBACK that follows writes
  // nothing.
  void Recover() {
    Station s(decl_);
    ASSERT_TRUE(s.started());
    for (const char* label : {"STAFF", "DEPT"}) {
      ASSERT_EQ(s.Err(std::string("bind ") + label + " " + (dir_ / label) + ".DAT"), 0);
      const Answer recover = s.Do(std::string("send ") + label + " RECOVER=1");
      ASSERT_EQ(recover.error, 0);
      ASSERT_EQ(recover.value, "1");
    }
    for (const char* label : {"STAFF", "DEPT"}) {
      const Answer opened = s.Do(std::string("open ") + label + " " + Mode(kExclusive));
      ASSERT_EQ(opened.error, 0) << label << " with RECOVER: " << opened.value;
    }
    // 56: a journal of this program was left; it is rolled back and taken
    // over, and the next LOGOUT joins the transaction that now runs.
    int logout = s.Err("logout STAFF DEPT");
    if (logout == KOR_ERR_TXN_ACTIVE) logout = s.Err("logout STAFF DEPT");
    ASSERT_EQ(logout, 0);
    ASSERT_EQ(s.Err("rollback"), 0);
    ASSERT_EQ(s.Finish(), ProcessEnd::Exit(0));
  }

  ScratchDir dir_;
  Snapshot before_;
  ScratchDir decl_dir_;
  std::string decl_;
};

TEST_F(DatTxn, CommitKeepsTheChangesAndRollbackPutsBackEveryByte) {
  {
    Station s(decl_);
    ASSERT_NO_FATAL_FAILURE(OpenBoth(s));
    ASSERT_NO_FATAL_FAILURE(Run(s, TransactionSteps()));
    ASSERT_EQ(s.Err("commit"), 0);
    ASSERT_EQ(s.Finish(), ProcessEnd::Exit(0));
  }
  const Snapshot after = TakeSnapshot(dir_.path());
  EXPECT_NE(Differences(after, before_), "");
  for (const auto& [name, bytes] : after)
    EXPECT_FALSE(name.ends_with(".LOG") || name.ends_with(".TR$")) << name << " outlived COMMIT";

  RestoreSnapshot(dir_.path(), before_);
  Tables t = Bind(dir_.path());
  Kor$FILE_OPEN(t.staff->block(), kExclusive);
  Kor$FILE_OPEN(t.dept->block(), kExclusive);
  ASSERT_EQ(Logout(t), 0);
  SetStaff(*t.staff, 50, 1, Letters(400, 'x'));
  Kor$FILE_ADDf(t.staff->block());
  ASSERT_EQ(Err(), 0);
  ASSERT_EQ(GetStaff(*t.staff, 3), 0);
  SetStaff(*t.staff, 3, 2, "short now");
  Kor$FILE_PUTf(t.staff->block());
  ASSERT_EQ(Err(), 0);
  ASSERT_EQ(GetDept(*t.dept, 4), 0);
  Kor$FILE_DELETE(t.dept->block());
  ASSERT_EQ(Err(), 0);
  Kor$ROLLBACK();
  ASSERT_EQ(Err(), 0);
  // The open tables see the old state again at once.
  EXPECT_EQ(GetStaff(*t.staff, 50), KOR_ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(GetDept(*t.dept, 4), 0);
  ASSERT_EQ(GetStaff(*t.staff, 3), 0);
  EXPECT_EQ(std::string(t.staff->table().instance().memo(0)->buffer, 3), Letters(3, 'a'));
  EXPECT_EQ(Kor$FILE_RECORDSf(t.staff->block()), 40);
  Kor$FILE_CLOSE(t.staff->block());
  Kor$FILE_CLOSE(t.dept->block());
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

TEST_F(DatTxn, EmptyInsideATransactionIsRolledBack) {
  Tables t = Bind(dir_.path());
  Kor$FILE_OPEN(t.staff->block(), kExclusive);
  Kor$FILE_OPEN(t.dept->block(), kExclusive);
  ASSERT_EQ(Logout(t), 0);
  Kor$FILE_EMPTY(t.staff->block());
  ASSERT_EQ(Err(), 0);
  SetStaff(*t.staff, 9, 1, "after empty");
  Kor$FILE_ADDf(t.staff->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t.staff->block()), 1);
  Kor$ROLLBACK();
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t.staff->block()), 40);
  EXPECT_EQ(GetStaff(*t.staff, 40), 0);
  Kor$FILE_CLOSE(t.staff->block());
  Kor$FILE_CLOSE(t.dept->block());
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

// The proof: the station ends at each of its writes in turn. Up to and
// including the write that deletes the journal (COMMIT's first) the next
// station finds the state before the transaction; from the next write on,
// the committed state.
TEST_F(DatTxn, CrashAtEveryWriteIsRecoveredToTheExactBytes) {
  // A clean run: the writes from LOGOUT on -- where COMMIT starts, where it
  // ends, and after the tables' CLOSE -- and the committed state.
  uint64_t at_commit = 0, after_commit = 0, total = 0;
  {
    Station s(decl_);
    ASSERT_NO_FATAL_FAILURE(OpenBoth(s));
    ASSERT_EQ(s.Err("count"), 0);
    ASSERT_NO_FATAL_FAILURE(Run(s, TransactionSteps()));
    at_commit = Writes(s);
    ASSERT_EQ(s.Err("commit"), 0);
    after_commit = Writes(s);
    ASSERT_NO_FATAL_FAILURE(Run(s, {"close STAFF", "close DEPT"}));
    total = Writes(s);
    ASSERT_EQ(s.Finish(), ProcessEnd::Exit(0));
  }
  ASSERT_GT(at_commit, 10u);
  // COMMIT deletes the journal -- the moment the transaction is over --
  // then the logs of the two tables.
  ASSERT_EQ(after_commit - at_commit, 3u);
  const uint64_t first_committed = at_commit + 2;
  const Snapshot committed = TakeSnapshot(dir_.path());
  ASSERT_NE(Differences(committed, before_), "");

  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("crash at write " + std::to_string(n) + " of " + std::to_string(total) +
                 " (COMMIT's writes: " + std::to_string(at_commit + 1) + ".." +
                 std::to_string(after_commit) + ")");
    RestoreSnapshot(dir_.path(), before_);
    ASSERT_NO_FATAL_FAILURE(CrashAt(n));
    ASSERT_NO_FATAL_FAILURE(Recover());
    const Snapshot now = TakeSnapshot(dir_.path());
    if (n < first_committed) {
      ASSERT_EQ(Differences(now, before_), "") << "not rolled back";
    } else {
      // The headers carry the time of their last write: not compared.
      ASSERT_EQ(Differences(WithoutHeaderTimes(now), WithoutHeaderTimes(committed)), "")
          << "not committed";
    }
  }
  std::cout << "crash points: " << total << " (" << first_committed - 1 << " rolled back, "
            << total - first_committed + 1 << " committed)" << std::endl;
}

TEST_F(DatTxn, KilledFromOutsideIsRecovered) {
  {
    Station s(decl_);
    ASSERT_NO_FATAL_FAILURE(OpenBoth(s));
    ASSERT_NO_FATAL_FAILURE(Run(s, TransactionSteps()));
    // Killed while it waits before COMMIT.
    EXPECT_EQ(s.Kill(), ProcessEnd::Signal(SIGKILL));
  }
  const Snapshot left = TakeSnapshot(dir_.path());
  EXPECT_TRUE(left.contains("STAFF.LOG") && left.contains("DEPT.LOG"));
  ASSERT_NO_FATAL_FAILURE(Recover());
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

TEST_F(DatTxn, KortoolRecoverRollsBackADeadStationsTransaction) {
  ASSERT_NO_FATAL_FAILURE(CrashAt(60));
  // The tool's declaration names the files; it lives outside the folder.
  ScratchDir decl_dir;
  std::string decl = kDecl;
  for (const char* label : {"STAFF", "DEPT"}) {
    const std::string head = std::string(label) + (label[0] == 'S' ? "     " : "      ") + "FILE,";
    const size_t at = decl.find(head);
    ASSERT_NE(at, std::string::npos);
    decl.insert(at + head.size(), "NAME('" + dir_.path() + "/" + label + ".DAT'),");
  }
  kor::dat::txn::test::WriteAll(decl_dir / "t.decl", {decl.begin(), decl.end()});
  for (const char* label : {"STAFF", "DEPT"}) {
    const kor::test::ToolRun run = kor::test::RunKortool({"recover", decl_dir / "t.decl", label});
    EXPECT_EQ(run.end, ProcessEnd::Exit(0)) << label << "\n" << run.output;
  }
  Snapshot now = TakeSnapshot(dir_.path());
  // The journal of the dead program is the next LOGOUT's to clear; the
  // tables and their logs are the tool's.
  std::erase_if(now, [](const auto& e) { return e.first.ends_with(".TR$"); });
  EXPECT_EQ(Differences(now, before_), "");
}

TEST_F(DatTxn, LogoutAnswers48WhenTheJournalCannotBeMade) {
  ASSERT_TRUE(p::WriteProfileString("ZXK21", "KORTMP", dir_ / "no-such-folder").ok());
  Tables t = Bind(dir_.path());
  Kor$FILE_OPEN(t.staff->block(), kExclusive);
  Kor$FILE_OPEN(t.dept->block(), kExclusive);
  EXPECT_EQ(Logout(t), KOR_ERR_JOURNAL);
  EXPECT_EQ(Kor$LogoutFileCount(), 0);
}

// The journal is named after the program: the station program that died
// finds its own unfinished transaction at its next LOGOUT.
TEST_F(DatTxn, LogoutAnswers56AfterRollingBackAnUnfinishedTransactionOfThisProgram) {
  // Ended after its first record write: the log and the journal stay.
  ASSERT_NO_FATAL_FAILURE(CrashAt(12));
  Station s(decl_);
  ASSERT_NO_FATAL_FAILURE(OpenBoth(s));
  EXPECT_EQ(s.Err("logout STAFF"), KOR_ERR_TXN_ACTIVE);
  // The table still takes part: LOGOUT again joins the transaction now
  // running, and its ROLLBACK (nothing written) ends it.
  EXPECT_EQ(s.Err("logout STAFF"), 0);
  EXPECT_EQ(s.Err("rollback"), 0);
  EXPECT_EQ(s.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

TEST_F(DatTxn, RecoveryAnswers65AndAppliesNothingWhenAFileOfTheTransactionIsGone) {
  ASSERT_NO_FATAL_FAILURE(CrashAt(30));
  ASSERT_TRUE(std::filesystem::exists(dir_ / "STAFF.LOG"));
  ASSERT_TRUE(std::filesystem::remove(dir_ / "STAFF.MEM"));
  const Snapshot left = TakeSnapshot(dir_.path());
  BoundTable staff(kDecl, "STAFF", dir_.path(), "STAFF.DAT");
  Send(staff, "RECOVER=1");
  Kor$FILE_OPEN(staff.block(), kExclusive);
  EXPECT_EQ(Err(), KOR_ERR_ROLLBACK);
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), left), "") << "half applied";
}

}  // namespace
