// Crashes at every write: the scenario station (dat_txn_child) runs a
// transaction over two tables (a data file, two key files and a memo file;
// a data file and a key file) and is ended by the platform's fault switch at
// its 1st, 2nd, ... last write -- with nothing of that write done, or with
// only its first half done -- or killed from outside. The next station's
// recovery must bring every file back to its exact bytes: the state before
// the transaction, or the committed state once COMMIT deleted the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "platform/fault.h"
#include "txn/txn.h"
#include "txn_child_process.h"
#include "txn_test_util.h"

namespace kor::dat::txn {
namespace {

using test::ProcessEnd;
using test::RunChild;
using test::ScratchDir;
using test::Snapshot;
using test::TakeSnapshot;

const ProcessEnd kCrashed = ProcessEnd::Exit(platform::kFaultExitStatus);

bool IsTransactionFile(const std::string& name) {
  return name.ends_with(".LOG") || name.ends_with(".TR$");
}

// The table files alone (journal and logs left out).
Snapshot Tables(const std::string& dir) {
  Snapshot s = TakeSnapshot(dir);
  std::erase_if(s, [](const auto& e) { return IsTransactionFile(e.first); });
  return s;
}

// The count a child printed as "writes N" (0 when it printed none).
uint64_t WritesOf(const std::string& output) {
  size_t at = output.find("writes ");
  return at == std::string::npos ? 0 : std::stoull(output.substr(at + 7));
}

// The seed of a randomized test: KOR_TEST_SEED when set (to repeat a run),
// else a fresh one. Printed either way, so a failing run can be repeated.
uint32_t TestSeed() {
  uint32_t seed = 0;
  if (const char* given = std::getenv("KOR_TEST_SEED"); given != nullptr && *given != '\0')
    seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  else
    seed = std::random_device()();
  std::cout << "[ seed ] KOR_TEST_SEED=" << seed << std::endl;
  return seed;
}

class TxnCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeScenarioTables(dir_);
    before_ = TakeSnapshot(dir_.path());
  }

  // The whole scenario without a fault: its write count, and the tables after it.
  void Clean(const std::string& ending, uint64_t* writes, Snapshot* after) {
    std::string out;
    ASSERT_EQ(RunChild({"scenario", dir_.path(), ending}, {}, &out), ProcessEnd::Exit(0)) << out;
    *writes = WritesOf(out);
    ASSERT_GT(*writes, 0u) << out;
    *after = Tables(dir_.path());
    ASSERT_EQ(test::Differences(TakeSnapshot(dir_.path()), *after), "")
        << "the transaction's files outlived it";
    test::RestoreSnapshot(dir_.path(), before_);
  }

  // The next station: recovers both tables; afterwards no log is left, and a
  // journal only when no log was ever made (LOGOUT of the same program then
  // takes it over with 56).
  void Recover(const std::string& context) {
    Transaction station;
    for (const char* table : {"A.DAT", "B.DAT"}) {
      bool found = false;
      ASSERT_EQ(station.Recover(dir_ / table, {}, &found), 0) << context << " " << table;
    }
    for (const auto& [name, bytes] : TakeSnapshot(dir_.path()))
      ASSERT_FALSE(name.ends_with(".LOG")) << context << ": " << name << " left";
    if (std::filesystem::exists(dir_ / "KOLVARI.TR$")) {
      Transaction SameProgram({}, dir_ / "KOLVARI");
      platform::File a = test::OpenFile(dir_ / "A.DAT");
      ASSERT_EQ(SameProgram.Logout(a), KOR_ERR_TXN_ACTIVE) << context;
      ASSERT_EQ(SameProgram.Commit(), 0);
      ASSERT_FALSE(std::filesystem::exists(dir_ / "KOLVARI.TR$")) << context;
    }
  }

  // Crashes the scenario at every write n = 1..writes in the given fault
  // mode; commit_point: the first write whose crash leaves the committed
  // state (writes + 1 when the scenario rolls back).
  void EveryWrite(const std::string& ending, const std::string& mode) {
    Snapshot after;
    uint64_t writes = 0;
    ASSERT_NO_FATAL_FAILURE(Clean(ending, &writes, &after));
    // COMMIT removes the journal, then the two logs: a crash at the
    // journal's removal still rolls back, any later one finds it committed.
    const uint64_t commit_point = ending == "commit" ? writes - 1 : writes + 1;
    const Snapshot& committed = ending == "commit" ? after : before_;
    if (ending == "rollback") {
      EXPECT_EQ(test::Differences(after, before_), "");
    }
    for (uint64_t n = 1; n <= writes; ++n) {
      const std::string context = ending + "/" + mode + " crash at write " + std::to_string(n);
      test::RestoreSnapshot(dir_.path(), before_);
      ASSERT_EQ(RunChild({"scenario", dir_.path(), ending},
                         {"KOR_FAULT_WRITE=" + std::to_string(n), "KOR_FAULT_MODE=" + mode}),
                kCrashed)
          << context;
      Recover(context);
      if (HasFatalFailure()) return;
      const Snapshot& expected = n < commit_point ? before_ : committed;
      ASSERT_EQ(test::Differences(Tables(dir_.path()), expected), "") << context;
    }
    std::cout << "[ crash points ] " << ending << "/" << mode << ": " << writes << " writes\n";
  }

  ScratchDir dir_;
  Snapshot before_;
};

TEST_F(TxnCrash, EveryWriteOfARolledBackTransactionEndingTheProcess) {
  ASSERT_NO_FATAL_FAILURE(EveryWrite("rollback", "exit"));
}
TEST_F(TxnCrash, EveryWriteOfARolledBackTransactionTornInHalf) {
  ASSERT_NO_FATAL_FAILURE(EveryWrite("rollback", "torn"));
}
TEST_F(TxnCrash, EveryWriteOfACommittedTransactionEndingTheProcess) {
  ASSERT_NO_FATAL_FAILURE(EveryWrite("commit", "exit"));
}
TEST_F(TxnCrash, EveryWriteOfACommittedTransactionTornInHalf) {
  ASSERT_NO_FATAL_FAILURE(EveryWrite("commit", "torn"));
}

// A recovery that crashes in its turn leaves a state the next recovery
// finishes: the scenario is stopped at a few points, then the recovering
// station is stopped at every one of its own writes.
TEST_F(TxnCrash, EveryWriteOfTheRecoveryItself) {
  Snapshot after;
  uint64_t writes = 0;
  ASSERT_NO_FATAL_FAILURE(Clean("commit", &writes, &after));
  uint64_t covered = 0;
  for (uint64_t n : {writes / 4, writes / 2, writes - 2}) {
    test::RestoreSnapshot(dir_.path(), before_);
    ASSERT_EQ(
        RunChild({"scenario", dir_.path(), "commit"}, {"KOR_FAULT_WRITE=" + std::to_string(n)}),
        kCrashed);
    const Snapshot crashed = TakeSnapshot(dir_.path());
    // The recovery's own writes, counted by running it once from the
    // crashed state without a fault.
    std::string out;
    ASSERT_EQ(RunChild({"recover", dir_.path()}, {}, &out), ProcessEnd::Exit(0)) << out;
    ASSERT_EQ(test::Differences(Tables(dir_.path()), before_), "");
    const uint64_t recovery_writes = WritesOf(out);
    ASSERT_GT(recovery_writes, 0u) << out;
    // Stopped at each of them (m = recovery_writes + 1 never comes: the
    // recovery runs to its end).
    for (uint64_t m = 1; m <= recovery_writes + 1; ++m) {
      for (const char* mode : {"exit", "torn"}) {
        const std::string context = "scenario crash at " + std::to_string(n) + ", recovery " +
                                    mode + " crash at write " + std::to_string(m) + " of " +
                                    std::to_string(recovery_writes);
        test::RestoreSnapshot(dir_.path(), crashed);
        const ProcessEnd end = RunChild(
            {"recover", dir_.path()},
            {"KOR_FAULT_WRITE=" + std::to_string(m), std::string("KOR_FAULT_MODE=") + mode});
        ASSERT_EQ(end, m <= recovery_writes ? kCrashed : ProcessEnd::Exit(0)) << context;
        Recover(context);
        if (HasFatalFailure()) return;
        ASSERT_EQ(test::Differences(Tables(dir_.path()), before_), "") << context;
      }
    }
    covered += recovery_writes;
  }
  std::cout << "[ crash points ] recovery: " << covered << " writes\n";
}

// Killed from outside at a moment nobody chose, while it keeps changing all
// five open files inside one transaction.
TEST_F(TxnCrash, KilledFromOutsideAtARandomMoment) {
  const uint32_t seed = TestSeed();
  SCOPED_TRACE("KOR_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 3; ++round) {
    test::RestoreSnapshot(dir_.path(), before_);
    test::Child child({"forever", dir_.path()});
    ASSERT_EQ(child.ReadLine(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
    EXPECT_EQ(child.Kill(), ProcessEnd::Signal(SIGKILL));
    Recover("killed, round " + std::to_string(round));
    if (HasFatalFailure()) return;
    ASSERT_EQ(test::Differences(Tables(dir_.path()), before_), "") << "round " << round;
  }
}

}  // namespace
}  // namespace kor::dat::txn
