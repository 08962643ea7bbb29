// LOGOUT, the journalling writer, COMMIT and ROLLBACK within one station.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kor/errors.h"
#include "platform/fault.h"
#include "txn/txn.h"
#include "txn_child_process.h"
#include "txn_test_util.h"

namespace kor::dat::txn {
namespace {

using test::Bytes;
using test::OpenFile;
using test::Pattern;
using test::ProcessEnd;
using test::ReadAll;
using test::ScratchDir;
using test::Snapshot;
using test::TakeSnapshot;
using test::WriteAll;

// The head of a log naming journal, with `extra` more bytes of value fill.
Bytes LogHead(const std::string& journal, size_t extra = 0, uint8_t fill = 0) {
  auto path = *EncodePath(journal);
  Bytes b(path.begin(), path.end());
  b.resize(layout::kLogHeadSize, 0);
  b.resize(layout::kLogHeadSize + extra, fill);
  return b;
}

struct FatalCall {
  int code;
  std::string text;
};

class TxnOps : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeScenarioTables(dir_);
    before_ = TakeSnapshot(dir_.path());
  }
  FatalStop Recorder() {
    return [this](int code, std::string_view text) { fatal_.push_back({code, std::string(text)}); };
  }
  std::string Journal() const { return dir_ / "KOLVARI.TR$"; }

  ScratchDir dir_;
  Snapshot before_;
  std::vector<FatalCall> fatal_;
};

TEST_F(TxnOps, CommitDeletesJournalAndLogsAndKeepsTheChanges) {
  platform::File a = OpenFile(dir_ / "A.DAT"), ak = OpenFile(dir_ / "A.K01");
  platform::File b = OpenFile(dir_ / "B.DAT");
  Transaction t(Recorder(), dir_ / "KOLVARI");
  platform::File* members[] = {&ak};
  ASSERT_EQ(t.Logout(a, members), 0);
  ASSERT_EQ(t.Logout(b), 0);
  ASSERT_TRUE(t.Write(a, 85, Pattern(45, 1)).ok());
  ASSERT_TRUE(t.Write(ak, 512, Pattern(512, 2)).ok());
  ASSERT_TRUE(t.Write(b, 535, Pattern(45, 3)).ok());
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "A.LOG"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "B.LOG"));
  Snapshot changed = TakeSnapshot(dir_.path());

  EXPECT_EQ(t.Commit(), 0);
  EXPECT_FALSE(t.active());
  EXPECT_FALSE(t.TakesPart(a));
  changed.erase("KOLVARI.TR$");
  changed.erase("A.LOG");
  changed.erase("B.LOG");
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), changed), "");
  // Afterwards writes go straight to the file.
  ASSERT_TRUE(t.Write(a, 85, Pattern(45, 4)).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "A.LOG"));
  EXPECT_EQ(t.Commit(), 0);
  EXPECT_EQ(t.Rollback(), 0);
}

// Every table LOGOUT names joins the one journal; files of other tables are
// written directly, and nothing is registered before its first write.
TEST_F(TxnOps, OnlyFilesOfLoggedOutTablesAreJournalled) {
  platform::File a = OpenFile(dir_ / "A.DAT"), ak = OpenFile(dir_ / "A.K01");
  platform::File b = OpenFile(dir_ / "B.DAT"), bk = OpenFile(dir_ / "B.K01");
  Transaction t(Recorder(), dir_ / "KOLVARI");
  platform::File* members[] = {&ak};
  ASSERT_EQ(t.Logout(a, members), 0);
  ASSERT_EQ(t.Logout(a, members), 0);  // again: nothing changes
  EXPECT_TRUE(t.TakesPart(a));
  EXPECT_TRUE(t.TakesPart(ak));
  EXPECT_FALSE(t.TakesPart(b));
  ASSERT_TRUE(t.Write(b, 85, Pattern(45, 1)).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "B.LOG"));
  EXPECT_EQ(ReadAll(Journal()).size(), 0u);
  // A member's first write registers its table's data file first.
  ASSERT_TRUE(t.Write(ak, 0, Pattern(10, 2)).ok());
  ASSERT_EQ(t.Logout(b), 0);
  t.Join(bk, b);
  ASSERT_TRUE(t.Write(bk, 0, Pattern(10, 3)).ok());
  Bytes j = ReadAll(Journal());
  ASSERT_EQ(j.size(), 4 * layout::kRecordSize);
  std::vector<JournalRecord> records;
  for (size_t i = 0; i < 4; ++i)
    records.push_back(*DecodeRecord(std::span<const uint8_t, layout::kRecordSize>(
        j.data() + i * layout::kRecordSize, layout::kRecordSize)));
  EXPECT_EQ(records[0], (JournalRecord{1, 1, dir_ / "A.DAT"}));
  EXPECT_EQ(records[1], (JournalRecord{2, 1, dir_ / "A.K01"}));
  EXPECT_EQ(records[2], (JournalRecord{3, 3, dir_ / "B.DAT"}));
  EXPECT_EQ(records[3], (JournalRecord{4, 3, dir_ / "B.K01"}));
  EXPECT_EQ(t.Rollback(), 0);
  Snapshot expected = before_;
  Bytes b_changed = before_["B.DAT"];
  std::copy_n(Pattern(45, 1).begin(), 45, b_changed.begin() + 85);  // not taking part then
  expected["B.DAT"] = b_changed;
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), expected), "");
  EXPECT_TRUE(fatal_.empty());
}

// Random changes of every shape over two tables, a member closed and opened
// again on the way, then ROLLBACK: every file has its exact old bytes.
TEST_F(TxnOps, RollbackRestoresEveryFileOfBothTables) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    test::RestoreSnapshot(dir_.path(), before_);
    std::mt19937 random(seed);
    std::vector<platform::File> files;
    for (const test::TableFile& f : test::kScenarioFiles) files.push_back(OpenFile(dir_ / f.name));
    Transaction t(Recorder(), dir_ / "KOLVARI");
    platform::File* a_members[] = {&files[1], &files[2], &files[3]};
    platform::File* b_members[] = {&files[5]};
    ASSERT_EQ(t.Logout(files[0], a_members), 0);
    ASSERT_EQ(t.Logout(files[4], b_members), 0);
    for (int op = 0; op < 150; ++op) {
      size_t which = random() % files.size();
      platform::File& f = files[which];
      uint64_t size = 0;
      ASSERT_TRUE(f.Size(&size).ok());
      uint32_t r = random();
      if (r % 10 == 0) {
        ASSERT_TRUE(t.SetSize(f, random() % (size + 2000)).ok());
      } else if (r % 10 == 1 && which != 0 && which != 4) {
        // A member closed and opened again.
        t.Closing(f);
        ASSERT_TRUE(f.Close().ok());
        f = OpenFile(dir_ / test::kScenarioFiles[which].name);
        t.Join(f, which < 4 ? files[0] : files[4]);
      } else {
        size_t length = r % 50 == 2 ? layout::kMaxImage + random() % 3000 : 1 + random() % 1500;
        ASSERT_TRUE(t.Write(f, random() % (size + 600), Pattern(length, r)).ok());
      }
    }
    ASSERT_EQ(t.Rollback(), 0) << "seed " << seed;
    EXPECT_FALSE(t.active());
    files.clear();
    ASSERT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "") << "seed " << seed;
  }
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(TxnOps, LogoutAnswers48WhenNoJournalCanBeMade) {
  platform::File a = OpenFile(dir_ / "A.DAT");
  struct Case {
    const char* what;
    std::string program;
  } cases[] = {
      {"folder missing", dir_ / "missing/KOLVARI"},
      {"path longer than its field", dir_ / (std::string(80, 'P'))},
  };
  for (const Case& c : cases) {
    Transaction t(Recorder(), c.program);
    EXPECT_EQ(t.Logout(a), KOR_ERR_JOURNAL) << c.what;
    EXPECT_FALSE(t.active()) << c.what;
    EXPECT_FALSE(t.TakesPart(a)) << c.what;
  }
}

TEST_F(TxnOps, LogoutAnswers48WhileAnotherCopyOfTheProgramHoldsTheJournal) {
  test::Child other({"hold", dir_.path()});
  ASSERT_EQ(other.ReadLine(), "ready");
  platform::File b = OpenFile(dir_ / "B.DAT");
  Transaction t(Recorder(), dir_ / "KOLVARI");
  EXPECT_EQ(t.Logout(b), KOR_ERR_JOURNAL);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(other.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(t.Logout(b), 0);
  EXPECT_EQ(t.Commit(), 0);
}

// A copy of the program died inside its transaction: the next LOGOUT of the
// program rolls that transaction back, takes the journal over and answers 56.
TEST_F(TxnOps, LogoutTakesOverAJournalADeadCopyLeftAnswering56) {
  {
    test::Child other({"hold", dir_.path()});
    ASSERT_EQ(other.ReadLine(), "ready");
    EXPECT_EQ(other.Kill(), ProcessEnd::Signal(SIGKILL));
  }
  ASSERT_NE(ReadAll(dir_ / "A.DAT"), before_["A.DAT"]);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "A.LOG"));
  platform::File b = OpenFile(dir_ / "B.DAT");
  Transaction t(Recorder(), dir_ / "KOLVARI");
  EXPECT_EQ(t.Logout(b), KOR_ERR_TXN_ACTIVE);
  EXPECT_TRUE(t.TakesPart(b));
  EXPECT_EQ(ReadAll(dir_ / "A.DAT"), before_["A.DAT"]);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "A.LOG"));
  EXPECT_EQ(ReadAll(Journal()).size(), 0u);
  ASSERT_TRUE(t.Write(b, 85, Pattern(45, 1)).ok());
  EXPECT_EQ(t.Rollback(), 0);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "");
}

// When a file cannot be registered the program is stopped (48); should the
// stop return, the write is refused and the file keeps its bytes.
TEST_F(TxnOps, AFileThatCannotBeRegisteredStopsTheProgram) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* data;
    std::string text;
  } cases[] = {
      {"a dead station's log in the way",
       [&] {
         WriteAll(dir_ / "OTHER.TR$", {});
         WriteAll(dir_ / "A.LOG", LogHead(dir_ / "OTHER.TR$"));
       },
       "A.DAT", dir_ / "A.DAT"},
      {"the log cannot be created", [&] { std::filesystem::create_directory(dir_ / "A.LOG"); },
       "A.DAT", dir_ / "A.DAT"},
      {"path longer than its field",
       [&] {
         std::filesystem::create_directory(dir_ / std::string(70, 'd'));
         WriteAll(dir_ / (std::string(70, 'd') + "/A.DAT"), Pattern(100, 1));
       },
       "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/A.DAT",
       "UNABLE TO START LOG"},
  };
  for (const Case& c : cases) {
    test::RestoreSnapshot(dir_.path(), before_);
    std::filesystem::remove_all(dir_ / "A.LOG");
    c.prepare();
    const Bytes old = ReadAll(dir_ / c.data);
    platform::File a = OpenFile(dir_ / c.data);
    fatal_.clear();
    Transaction t(Recorder(), dir_ / "KOLVARI");
    ASSERT_EQ(t.Logout(a), 0) << c.what;
    platform::Status st = t.Write(a, 0, Pattern(10, 2));
    EXPECT_EQ(ErrorCode(st), KOR_ERR_JOURNAL) << c.what;
    ASSERT_EQ(fatal_.size(), 1u) << c.what;
    EXPECT_EQ(fatal_[0].code, KOR_ERR_JOURNAL) << c.what;
    EXPECT_EQ(fatal_[0].text, c.text) << c.what;
    EXPECT_EQ(ReadAll(dir_ / c.data), old) << c.what;
    EXPECT_EQ(t.Commit(), 0);
  }
}

// A log a finished transaction left behind (its journal is gone) is simply
// made anew.
TEST_F(TxnOps, ALeftoverLogOfAFinishedTransactionIsReplaced) {
  WriteAll(dir_ / "A.LOG", LogHead(dir_ / "GONE.TR$", 20, 7));
  platform::File a = OpenFile(dir_ / "A.DAT");
  Transaction t(Recorder(), dir_ / "KOLVARI");
  ASSERT_EQ(t.Logout(a), 0);
  ASSERT_TRUE(t.Write(a, 0, Pattern(10, 2)).ok());
  EXPECT_EQ(ReadAll(dir_ / "A.LOG").size(), layout::kLogHeadSize + 10 + layout::kTrailerSize);
  EXPECT_EQ(t.Rollback(), 0);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "");
  EXPECT_TRUE(fatal_.empty());
}

// Every write a guarded write makes can fail (disk full, I/O error): the
// guarded write is then refused (48) or fails itself, the file keeps its
// bytes, the transaction goes on, and ROLLBACK still restores everything.
TEST_F(TxnOps, AFailedSaveRefusesTheWriteAndTheTransactionGoesOn) {
  // Counted writes of one guarded overwrite of 700 bytes: SetSize of the
  // log, its provisional trailer, two chunks, the number, the write itself.
  constexpr uint64_t kWrites = 6;
  for (uint64_t k = 1; k <= kWrites; ++k) {
    test::RestoreSnapshot(dir_.path(), before_);
    {
      platform::File a = OpenFile(dir_ / "A.DAT");
      Transaction t(Recorder(), dir_ / "KOLVARI");
      ASSERT_EQ(t.Logout(a), 0);
      ASSERT_TRUE(t.Write(a, 0, Pattern(85, 1)).ok());
      const Bytes old = ReadAll(dir_ / "A.DAT");
      platform::FaultArm(k, platform::FaultMode::kFail);
      platform::Status st = t.Write(a, 100, Pattern(700, 2));
      platform::FaultDisarm();
      EXPECT_FALSE(st.ok()) << "failing write " << k;
      EXPECT_EQ(ErrorCode(st), k < kWrites ? KOR_ERR_JOURNAL : KOR_ERR_ACCESS_DENIED)
          << "failing write " << k;
      EXPECT_EQ(ReadAll(dir_ / "A.DAT"), old) << "failing write " << k;
      ASSERT_TRUE(t.Write(a, 300, Pattern(2000, 3)).ok()) << "failing write " << k;
      ASSERT_EQ(t.Rollback(), 0) << "failing write " << k;
    }
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "") << "failing write " << k;
  }
  // Registration: the log's head and the journal record.
  for (uint64_t k = 1; k <= 2; ++k) {
    test::RestoreSnapshot(dir_.path(), before_);
    platform::File a = OpenFile(dir_ / "A.DAT");
    Transaction t(Recorder(), dir_ / "KOLVARI");
    ASSERT_EQ(t.Logout(a), 0);
    fatal_.clear();
    platform::FaultArm(k, platform::FaultMode::kFail);
    platform::Status st = t.Write(a, 0, Pattern(85, 1));
    platform::FaultDisarm();
    EXPECT_EQ(ErrorCode(st), KOR_ERR_JOURNAL);
    EXPECT_EQ(fatal_.size(), 1u);
    EXPECT_EQ(ReadAll(dir_ / "A.DAT"), before_["A.DAT"]);
    EXPECT_EQ(t.Rollback(), 0);
  }
}

TEST(TxnErrors, ErrorCodeOfAWrite) {
  EXPECT_EQ(ErrorCode(platform::Status()), 0);
  EXPECT_EQ(ErrorCode(platform::Status(kJournalStatus)), KOR_ERR_JOURNAL);
  EXPECT_EQ(ErrorCode(platform::Status(ENOENT)), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(ErrorCode(platform::Status(ENOSPC)), KOR_ERR_ACCESS_DENIED);
}

}  // namespace
}  // namespace kor::dat::txn
