// Transactions through the record-file driver: LOGOUT, COMMIT, ROLLBACK with
// the journal and the per-table logs, and recovery of a transaction a dead
// station left behind. The crash cases end a real station (a forked child)
// at its 1st, 2nd, ... last write, and once with SIGKILL from outside; the
// next station's recovery must bring the data, key and memo files back to
// their exact bytes and delete the .LOG and .TR$ files.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "dat_harness.h"
#include "dat_station.h"
#include "kor/services.h"
#include "platform/fault.h"
#include "platform/profile.h"
// The module tests' scratch folders and snapshots; their scenario station
// is not used here (the stations are forked children driving the runtime).
#define TXN_CHILD_PATH ""
#include "txn_test_util.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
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

constexpr int kExclusive = 0x12;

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
  constexpr size_t kHdrTime = 75, kHdrTimeEnd = 83;
  for (auto& [name, bytes] : s)
    if (name.ends_with(".DAT") && bytes.size() >= kHdrTimeEnd)
      std::fill(bytes.begin() + kHdrTime, bytes.begin() + kHdrTimeEnd, 0);
  return s;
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
    Kor$FILE_OPEN(t.dept->block(), kExclusive);
    ASSERT_EQ(Err(), 0);
    for (int32_t id = 1; id <= 40; ++id) {
      SetStaff(*t.staff, id, static_cast<int16_t>(id % 5), Letters(static_cast<size_t>(id * 13 % 500), 'a'));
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
  }

  // The transaction: ADD, PUT (changing both keys and the memo) and DELETE
  // in STAFF, the same in DEPT, then COMMIT. 0 when every step succeeded,
  // else a number saying which step failed. arm: writes from the LOGOUT on
  // after which the process ends (0: none). ready: told before the first
  // write, for a killer waiting outside.
  static int Transaction(const std::string& dir, uint64_t arm, Station* ready = nullptr) {
    Tables t = Bind(dir);
    Kor$FILE_OPEN(t.staff->block(), kExclusive);
    Kor$FILE_OPEN(t.dept->block(), kExclusive);
    if (Err() != 0) return 20;
    if (arm != 0) p::FaultArm(arm, p::FaultMode::kExit);
    if (ready != nullptr) {
      ready->Tell('r');
      if (ready->Hear() != 'g') return 21;
    }
    if (Logout(t) != 0) return 22;
    SetStaff(*t.staff, 41, 2, Letters(555, 'k'));
    Kor$FILE_ADDf(t.staff->block());
    if (Err() != 0) return 23;
    if (GetStaff(*t.staff, 7) != 0) return 24;
    SetStaff(*t.staff, 107, 4, Letters(300, 'q'));
    Kor$FILE_PUTf(t.staff->block());
    if (Err() != 0) return 25;
    if (GetStaff(*t.staff, 12) != 0) return 26;
    Kor$FILE_DELETE(t.staff->block());
    if (Err() != 0) return 27;
    t.dept->SetLong(2, 11);
    t.dept->SetString(3, "new");
    Kor$FILE_ADDf(t.dept->block());
    if (Err() != 0) return 28;
    if (GetDept(*t.dept, 3) != 0) return 29;
    t.dept->SetLong(2, 33);
    Kor$FILE_PUTf(t.dept->block());
    if (Err() != 0) return 30;
    if (GetDept(*t.dept, 5) != 0) return 31;
    Kor$FILE_DELETE(t.dept->block());
    if (Err() != 0) return 32;
    if (ready != nullptr) {
      ready->Tell('w');
      (void)ready->Hear();  // killed while waiting here
    }
    Kor$COMMIT();
    if (Err() != 0) return 33;
    return 0;
  }

  // The next station: OPEN with RECOVER set rolls back what a dead
  // station's log holds; LOGOUT takes over a journal of this program that
  // has no log left; the ROLLBACK that follows writes nothing.
  static int Recover(const std::string& dir) {
    Tables t = Bind(dir);
    Send(*t.staff, "RECOVER=1");
    Send(*t.dept, "RECOVER=1");
    Kor$FILE_OPEN(t.staff->block(), kExclusive);
    if (Err() != 0) return 40 + Err() % 50;
    Kor$FILE_OPEN(t.dept->block(), kExclusive);
    if (Err() != 0) return 40 + Err() % 50;
    // 56: a journal of this program was left; it is rolled back and taken
    // over, and the next LOGOUT joins the transaction that now runs.
    int logout = Logout(t);
    if (logout == 56) logout = Logout(t);
    if (logout != 0) return 100;
    Kor$ROLLBACK();
    return Err() == 0 ? 0 : 101;
  }

  static int RunStation(const std::function<int(Station&)>& work) {
    Station s(work);
    return s.Wait();
  }

  ScratchDir dir_;
  Snapshot before_;
};

TEST_F(DatTxn, CommitKeepsTheChangesAndRollbackPutsBackEveryByte) {
  ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), 0); }), 0);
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
  EXPECT_EQ(GetStaff(*t.staff, 50), 35);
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

// The proof: the station ends at each of its writes in turn.
TEST_F(DatTxn, CrashAtEveryWriteIsRecoveredToTheExactBytes) {
  // A clean run gives the number of writes and the committed state.
  uint64_t total = 0;
  {
    ScratchDir probe;
    RestoreSnapshot(probe.path(), before_);
    const int rc = RunStation([&](Station&) {
      const uint64_t start = p::FaultWriteCount();
      const int r = Transaction(probe.path(), 0);
      std::cout << "writes " << (p::FaultWriteCount() - start) << std::endl;
      return r == 0 ? static_cast<int>(std::min<uint64_t>(p::FaultWriteCount() - start, 250)) : 255;
    });
    ASSERT_NE(rc, 255);
    ASSERT_LT(rc, 250) << "more writes than the exit status can count";
    total = static_cast<uint64_t>(rc);
  }
  ASSERT_GT(total, 10u);
  ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), 0); }), 0);
  const Snapshot committed = TakeSnapshot(dir_.path());

  int rolled_back = 0, kept = 0;
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("crash at write " + std::to_string(n) + " of " + std::to_string(total));
    RestoreSnapshot(dir_.path(), before_);
    ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), n); }),
              p::kFaultExitStatus);
    ASSERT_EQ(RunStation([&](Station&) { return Recover(dir_.path()); }), 0);
    const Snapshot now = TakeSnapshot(dir_.path());
    if (Differences(now, before_).empty()) {
      ++rolled_back;
    } else {
      // Only once COMMIT has deleted the journal is the transaction over.
      // (The headers carry the time of their last write: not compared.)
      EXPECT_EQ(Differences(WithoutHeaderTimes(now), WithoutHeaderTimes(committed)), "");
      ++kept;
    }
  }
  std::cout << "crash points: " << total << " (" << rolled_back << " rolled back, " << kept
            << " committed)" << std::endl;
  EXPECT_GT(rolled_back, kept);
}

TEST_F(DatTxn, KilledFromOutsideIsRecovered) {
  Station s([&](Station& self) { return Transaction(dir_.path(), 0, &self); });
  ASSERT_EQ(s.Hear(), 'r');
  s.Tell('g');
  ASSERT_EQ(s.Hear(), 'w');
  EXPECT_EQ(s.Kill(), 128 + SIGKILL);
  const Snapshot left = TakeSnapshot(dir_.path());
  EXPECT_TRUE(left.contains("STAFF.LOG") && left.contains("DEPT.LOG"));
  ASSERT_EQ(RunStation([&](Station&) { return Recover(dir_.path()); }), 0);
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

#ifdef KORTOOL_PATH
TEST_F(DatTxn, KortoolRecoverRollsBackADeadStationsTransaction) {
  ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), 60); }),
            p::kFaultExitStatus);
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
    const std::string cmd = std::string(KORTOOL_PATH) + " recover " + (decl_dir / "t.decl") + " " + label;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  Snapshot now = TakeSnapshot(dir_.path());
  // The journal of the dead program is the next LOGOUT's to clear; the
  // tables and their logs are the tool's.
  std::erase_if(now, [](const auto& e) { return e.first.ends_with(".TR$"); });
  EXPECT_EQ(Differences(now, before_), "");
}
#endif

TEST_F(DatTxn, LogoutAnswers48WhenTheJournalCannotBeMade) {
  ASSERT_TRUE(p::WriteProfileString("ZXK21", "KORTMP", dir_ / "no-such-folder").ok());
  Tables t = Bind(dir_.path());
  Kor$FILE_OPEN(t.staff->block(), kExclusive);
  Kor$FILE_OPEN(t.dept->block(), kExclusive);
  EXPECT_EQ(Logout(t), 48);
  EXPECT_EQ(Kor$LogoutFileCount(), 0);
}

TEST_F(DatTxn, LogoutAnswers56AfterRollingBackAnUnfinishedTransactionOfThisProgram) {
  // Ended after its first record write: the log and the journal stay.
  ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), 12); }),
            p::kFaultExitStatus);
  Tables t = Bind(dir_.path());
  Kor$FILE_OPEN(t.staff->block(), kExclusive);
  Kor$FILE_OPEN(t.dept->block(), kExclusive);
  ASSERT_EQ(Err(), 0);
  KorFileBlock* one[] = {t.staff->block()};
  Kor$LOGOUT(0, one, 1);
  EXPECT_EQ(Err(), 56);
  // The table still takes part: LOGOUT again joins the transaction now
  // running, and its ROLLBACK (nothing written) ends it.
  Kor$LOGOUT(0, one, 1);
  EXPECT_EQ(Err(), 0);
  Kor$ROLLBACK();
  EXPECT_EQ(Err(), 0);
  Kor$FILE_CLOSE(t.staff->block());
  Kor$FILE_CLOSE(t.dept->block());
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), before_), "");
}

TEST_F(DatTxn, RecoveryAnswers65AndAppliesNothingWhenAFileOfTheTransactionIsGone) {
  ASSERT_EQ(RunStation([&](Station&) { return Transaction(dir_.path(), 30); }),
            p::kFaultExitStatus);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "STAFF.LOG"));
  ASSERT_TRUE(std::filesystem::remove(dir_ / "STAFF.MEM"));
  const Snapshot left = TakeSnapshot(dir_.path());
  BoundTable staff(kDecl, "STAFF", dir_.path(), "STAFF.DAT");
  Send(staff, "RECOVER=1");
  Kor$FILE_OPEN(staff.block(), kExclusive);
  EXPECT_EQ(Err(), 65);
  EXPECT_EQ(Differences(TakeSnapshot(dir_.path()), left), "") << "half applied";
}

}  // namespace
