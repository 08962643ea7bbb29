// The next station's recovery of a transaction a dead station left: what it
// restores, what it leaves alone, torn log tails, and logs it must not trust.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <random>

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

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes TrailerBytes(uint32_t offset, uint16_t count, uint16_t file) {
  auto t = EncodeTrailer(Trailer{offset, count, file});
  return Bytes(t.begin(), t.end());
}

// Where the images of DieInsideATransaction lie in A.LOG.
constexpr size_t kImage1 = layout::kLogHeadSize;  // A.DAT's 45 bytes at 130
constexpr size_t kImage1Size = 45, kImage1At = 85 + 45;
constexpr size_t kTrailer1 = kImage1 + kImage1Size;
constexpr size_t kImage2 = kTrailer1 + layout::kTrailerSize;  // A.K01's 100 bytes at 512
constexpr size_t kImage2Size = 100, kImage2At = 512;
constexpr size_t kTrailer2 = kImage2 + kImage2Size;
constexpr size_t kTrailer3 = kTrailer2 + layout::kTrailerSize;  // the ADD: A.DAT cut back
constexpr size_t kLogSize = kTrailer3 + layout::kTrailerSize;

class TxnRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeScenarioTables(dir_);
    before_ = TakeSnapshot(dir_.path());
  }

  // A station that dies inside its transaction: LOGOUT of A (with A.K01) and
  // B, then
  //   A.DAT record 2 (45 bytes)  image 1, file 1   A.LOG [87, 132) + [132, 140)
  //   A.K01 node 2 (100 bytes)   image 2, file 2   A.LOG [140, 240) + [240, 248)
  //   A.DAT ADD at the end       image 3, file 1   A.LOG [248, 256)
  //   B.DAT record 1             file 3            B.LOG
  // and the process ends (its handles closed, nothing deleted).
  void DieInsideATransaction() {
    platform::File a = OpenFile(dir_ / "A.DAT"), ak = OpenFile(dir_ / "A.K01");
    platform::File b = OpenFile(dir_ / "B.DAT");
    Transaction t({}, dir_ / "KOLVARI");
    platform::File* members[] = {&ak};
    test::Require(t.Logout(a, members) == 0, "LOGOUT of A");
    test::Require(t.Logout(b) == 0, "LOGOUT of B");
    test::Require(t.Write(a, 85 + 45, Pattern(45, 1)).ok(), "A.DAT record 2");
    test::Require(t.Write(ak, 512, Pattern(100, 2)).ok(), "A.K01 node 2");
    test::Require(t.Write(a, 985, Pattern(45, 3)).ok(), "A.DAT ADD");
    test::Require(t.Write(b, 85, Pattern(45, 4)).ok(), "B.DAT record 1");
    test::Require(ReadAll(dir_ / "A.LOG").size() == kLogSize, "A.LOG of its four appends");
  }

  int Recover(const char* table, std::span<platform::File* const> own = {}, bool* found = nullptr) {
    Transaction station;
    bool log_found = false;
    int rc = station.Recover(dir_ / table, own, &log_found);
    if (found) *found = log_found;
    return rc;
  }

  ScratchDir dir_;
  Snapshot before_;
};

TEST_F(TxnRecovery, NoLogMeansNothingToRecover) {
  bool found = true;
  EXPECT_EQ(Recover("A.DAT", {}, &found), 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "");
}

TEST_F(TxnRecovery, ADeadStationsTransactionIsRolledBackOverEveryTable) {
  DieInsideATransaction();
  bool found = false;
  EXPECT_EQ(Recover("B.DAT", {}, &found), 0);
  EXPECT_TRUE(found);
  // Table A too; the journal and both logs are gone.
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "");
  EXPECT_EQ(Recover("A.DAT", {}, &found), 0);
  EXPECT_FALSE(found);
}

TEST_F(TxnRecovery, ALiveStationsTransactionAnswers56) {
  test::Child station({"hold", dir_.path()});
  ASSERT_EQ(station.ReadLine(), "ready");
  const Snapshot during = TakeSnapshot(dir_.path());
  bool found = false;
  EXPECT_EQ(Recover("A.DAT", {}, &found), KOR_ERR_TXN_ACTIVE);
  EXPECT_TRUE(found);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), during), "");
  EXPECT_EQ(station.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(Recover("A.DAT", {}, &found), 0);
  EXPECT_FALSE(found);
}

// The journal goes first when a transaction ends: a log without its journal
// is what a crash in the middle of COMMIT leaves. It is removed and nothing
// is applied.
TEST_F(TxnRecovery, ALogWhoseJournalIsGoneIsALeftoverOfAFinishedTransaction) {
  DieInsideATransaction();
  std::filesystem::remove(dir_ / "KOLVARI.TR$");
  Snapshot committed = TakeSnapshot(dir_.path());
  committed.erase("A.LOG");
  committed.erase("B.LOG");
  bool found = false;
  EXPECT_EQ(Recover("A.DAT", {}, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(Recover("B.DAT"), 0);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), committed), "");
}

TEST_F(TxnRecovery, ALogCutWhileBeingCreatedIsRemoved) {
  for (size_t size : {size_t{0}, size_t{43}, layout::kLogHeadSize - 1}) {
    WriteAll(dir_ / "A.LOG", Pattern(size, 1));
    bool found = false;
    EXPECT_EQ(Recover("A.DAT", {}, &found), 0) << size;
    EXPECT_TRUE(found);
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "") << size;
  }
}

// A station that has the table open exclusively recovers through its own
// handles (passed, or noted as open); without them the files cannot be
// reopened and the rollback is impossible.
TEST_F(TxnRecovery, OwnHandlesServeFilesOpenExclusively) {
  for (bool noted : {false, true}) {
    test::RestoreSnapshot(dir_.path(), before_);
    DieInsideATransaction();
    const Snapshot crashed = TakeSnapshot(dir_.path());
    platform::File a = OpenFile(dir_ / "A.DAT", platform::Share::kDenyAll);
    EXPECT_EQ(Recover("A.DAT"), KOR_ERR_ROLLBACK);
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), crashed), "");
    Transaction station;
    bool found = false;
    platform::File* own[] = {&a};
    if (noted) station.Opened(a);
    EXPECT_EQ(
        station.Recover(dir_ / "A.DAT", noted ? std::span<platform::File* const>() : own, &found),
        0);
    station.Closing(a);
    (void)a.Close();
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "") << noted;
  }
}

TEST_F(TxnRecovery, ThisStationsOwnTransactionIsLeftAlone) {
  platform::File a = OpenFile(dir_ / "A.DAT");
  Transaction t({}, dir_ / "KOLVARI");
  ASSERT_EQ(t.Logout(a), 0);
  ASSERT_TRUE(t.Write(a, 85, Pattern(45, 1)).ok());
  const Snapshot during = TakeSnapshot(dir_.path());
  bool found = false;
  EXPECT_EQ(t.Recover(dir_ / "A.DAT", {}, &found), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), during), "");
  EXPECT_EQ(t.Rollback(), 0);
}

// The last append of a log cut short by the crash, in every shape it can
// take. Its "image" is garbage aimed at bytes 500..540 of A.DAT, which the
// transaction never wrote: were it applied, those bytes would change.
TEST_F(TxnRecovery, ATornLogTailIsIgnored) {
  const Bytes garbage = Pattern(40, 99);
  Bytes half = Bytes(garbage.begin(), garbage.begin() + 20);
  half.resize(40, 0);
  struct Case {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"log grown, nothing written", Bytes(48, 0)},
      {"provisional trailer torn",
       [] {
         Bytes b(40, 0);
         Append(b, Le32(500));
         Append(b, Bytes(4, 0));
         return b;
       }()},
      {"provisional trailer written",
       [] {
         Bytes b(40, 0);
         Append(b, TrailerBytes(500, 40, 0));
         return b;
       }()},
      {"half the image copied",
       [&] {
         Bytes b = half;
         Append(b, TrailerBytes(500, 40, 0));
         return b;
       }()},
      {"image copied, number not written",
       [&] {
         Bytes b = garbage;
         Append(b, TrailerBytes(500, 40, 0));
         return b;
       }()},
      {"end cut back: log grown", Bytes(8, 0)},
      {"end cut back: trailer torn",
       [] {
         Bytes b = Le32(500);
         Append(b, Bytes(4, 0));
         return b;
       }()},
  };
  for (const Case& c : cases) {
    test::RestoreSnapshot(dir_.path(), before_);
    DieInsideATransaction();
    Bytes log = ReadAll(dir_ / "A.LOG");
    Append(log, c.tail);
    WriteAll(dir_ / "A.LOG", log);
    EXPECT_EQ(Recover("A.DAT"), 0) << c.what;
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "") << c.what;
  }
}

// A journal record cut short was being appended when the station died: the
// file it names had not been written yet.
TEST_F(TxnRecovery, AJournalRecordCutShortWasNeverRegistered) {
  DieInsideATransaction();
  Bytes journal = ReadAll(dir_ / "KOLVARI.TR$");
  auto record = EncodeRecord(JournalRecord{4, 1, dir_ / "A.MEM"});
  journal.insert(journal.end(), record.begin(), record.begin() + 41);
  WriteAll(dir_ / "KOLVARI.TR$", journal);
  EXPECT_EQ(Recover("A.DAT"), 0);
  EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), before_), "");
}

// A log or journal that cannot be what this module wrote: 65, and not one
// byte of any file changes -- logs and journal stay for a closer look.
TEST_F(TxnRecovery, ALogThatCannotBeTrustedIs65AndNothingIsApplied) {
  auto poke = [this](const char* file, size_t at, const Bytes& bytes) {
    Bytes b = ReadAll(dir_ / file);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    WriteAll(dir_ / file, b);
  };
  constexpr size_t kRec = layout::kRecordSize;
  struct Case {
    const char* what;
    std::function<void()> corrupt;
  } cases[] = {
      {"a zero trailer inside the log",
       [&] {
         poke("A.LOG", kTrailer1 + layout::kTrFile, {0, 0});
       }},
      {"a file number the journal does not name",
       [&] {
         poke("A.LOG", kTrailer2 + layout::kTrFile, {77, 0});
       }},
      {"a file of another table",
       [&] {
         poke("A.LOG", kTrailer2 + layout::kTrFile, {3, 0});
       }},
      {"an image reaching into the head",
       [&] {
         poke("A.LOG", kTrailer1 + layout::kTrCount, {60, 0});
       }},
      {"an image starting past the file's end",
       [&] { poke("A.LOG", kTrailer1 + layout::kTrOffset, Le32(100000)); }},
      {"a sentinel that is not zero", [&] { poke("A.LOG", layout::kLogSentinel + 1, {1}); }},
      {"a journal path not NUL padded", [&] { poke("A.LOG", layout::kLogPath + 70, {'x'}); }},
      {"a cut tail longer than one image",
       [&] {
         Bytes b = ReadAll(dir_ / "A.LOG");
         b.resize(b.size() + layout::kMaxImage + 100, 0);
         WriteAll(dir_ / "A.LOG", b);
       }},
      {"a cut tail whose count reaches into the head",
       [&] {
         Bytes b = ReadAll(dir_ / "A.LOG");
         Append(b, TrailerBytes(0, 60000, 0));
         WriteAll(dir_ / "A.LOG", b);
       }},
      {"another table's log naming another journal",
       [&] {
         auto path = *EncodePath(dir_ / "OTHER.TR$");
         poke("B.LOG", 0, Bytes(path.begin(), path.end()));
       }},
      {"another table's log missing", [&] { std::filesystem::remove(dir_ / "B.LOG"); }},
      {"a file of the transaction missing", [&] { std::filesystem::remove(dir_ / "A.K01"); }},
      {"a member whose owner is no data file",
       [&] {
         poke("KOLVARI.TR$", kRec + layout::kRecOwner, {9, 0});
       }},
      {"two records with one number",
       [&] {
         poke("KOLVARI.TR$", kRec + layout::kRecFile, {1, 0});
       }},
      {"a record with bytes after its path",
       [&] { poke("KOLVARI.TR$", kRec + layout::kRecPath + 76, {'x'}); }},
  };
  for (const Case& c : cases) {
    test::RestoreSnapshot(dir_.path(), before_);
    DieInsideATransaction();
    c.corrupt();
    const Snapshot corrupted = TakeSnapshot(dir_.path());
    EXPECT_EQ(Recover("A.DAT"), KOR_ERR_ROLLBACK) << c.what;
    EXPECT_EQ(test::Differences(TakeSnapshot(dir_.path()), corrupted), "") << c.what;
  }
}

// Whatever a damaged log holds, recovery answers 0 or 65 and never crashes;
// with 65 no file changes. With 0 the log of A is gone, the files the
// transaction never wrote are as they were, table B is all or nothing (rolled
// back with the journal and its log gone, or untouched with both still
// there), and table A holds what the damage allows:
//   bytes changed inside the saved images only: the log's structure is
//     intact, so it is applied -- A is the state before the transaction but
//     for the changed bytes, which land where their image goes back;
//   the log cut short: it holds whole images up to the cut, and only whole
//     images are applied -- A is the crashed state with its first k writes
//     undone, for some k;
//   bytes appended: a tail that is no whole image is dropped -- A is the
//     state before the transaction;
//   bytes changed in the head or a trailer: no more can be said.
TEST_F(TxnRecovery, DamagedLogsNeverCrashTheRecovery) {
  auto in_image = [&](size_t at) {
    return (at >= kImage1 && at < kImage1 + kImage1Size) ||
           (at >= kImage2 && at < kImage2 + kImage2Size);
  };
  const Snapshot crashed = [&] {
    DieInsideATransaction();
    Snapshot s = TakeSnapshot(dir_.path());
    test::RestoreSnapshot(dir_.path(), before_);
    return s;
  }();
  // Table A with the transaction's first k writes undone.
  auto a_undone = [&](int k) {
    Bytes dat = crashed.at("A.DAT"), key = crashed.at("A.K01");
    if (k >= 1)
      std::copy_n(before_.at("A.DAT").begin() + kImage1At, kImage1Size, dat.begin() + kImage1At);
    if (k >= 2) key = before_.at("A.K01");
    if (k >= 3) dat = before_.at("A.DAT");
    return std::pair(dat, key);
  };
  auto a_now = [&](const Snapshot& s) {
    return std::pair(s.count("A.DAT") ? s.at("A.DAT") : Bytes(),
                     s.count("A.K01") ? s.at("A.K01") : Bytes());
  };

  std::mt19937 random(7);
  int refused = 0, applied = 0, applied_by_kind[3] = {0, 0, 0};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::RestoreSnapshot(dir_.path(), before_);
    DieInsideATransaction();
    Bytes log = ReadAll(dir_ / "A.LOG");
    const size_t good_size = log.size();
    const int kind = static_cast<int>(random() % 3);
    bool images_only = true;
    switch (kind) {
      case 0:  // bytes changed
        for (int i = 0, n = 1 + random() % 4; i < n; ++i) {
          const size_t at = random() % log.size();
          log[at] = uint8_t(random());
          if (!in_image(at)) images_only = false;
        }
        break;
      case 1:  // cut anywhere
        log.resize(random() % log.size());
        break;
      default:  // random bytes appended
        Append(log, Pattern(1 + random() % 100, random()));
        break;
    }
    WriteAll(dir_ / "A.LOG", log);
    const Snapshot damaged = TakeSnapshot(dir_.path());
    const int rc = Recover("A.DAT");
    const Snapshot now = TakeSnapshot(dir_.path());
    ASSERT_TRUE(rc == 0 || rc == KOR_ERR_ROLLBACK) << rc;
    if (kind == 0 && images_only) {
      EXPECT_EQ(rc, 0) << "a log whose structure is whole is trusted";
    }
    if (rc == KOR_ERR_ROLLBACK) {
      ++refused;
      EXPECT_EQ(test::Differences(now, damaged), "");
      continue;
    }
    ++applied;
    ++applied_by_kind[kind];
    EXPECT_FALSE(now.contains("A.LOG"));
    for (const char* untouched : {"A.K02", "A.MEM", "B.K01"})
      EXPECT_EQ(now.at(untouched), before_.at(untouched)) << untouched;
    const bool b_rolled_back = !now.contains("KOLVARI.TR$");
    if (b_rolled_back) {
      EXPECT_FALSE(now.contains("B.LOG"));
      EXPECT_EQ(now.at("B.DAT"), before_.at("B.DAT"));
    } else {
      EXPECT_TRUE(now.contains("B.LOG"));
      EXPECT_EQ(now.at("B.DAT"), crashed.at("B.DAT"));
    }
    switch (kind) {
      case 0:
        if (images_only) {
          Bytes dat = before_.at("A.DAT"), key = before_.at("A.K01");
          std::copy_n(log.begin() + kImage1, kImage1Size, dat.begin() + kImage1At);
          std::copy_n(log.begin() + kImage2, kImage2Size, key.begin() + kImage2At);
          EXPECT_TRUE(a_now(now) == std::pair(dat, key))
              << "the damaged images were not applied as they are";
        }
        break;
      case 1: {
        bool some_k = false;
        for (int k = 0; k <= 3; ++k) some_k = some_k || a_now(now) == a_undone(k);
        EXPECT_TRUE(some_k) << "a log cut at " << log.size() << " of " << good_size
                            << " left table A in none of the states its whole images give";
        break;
      }
      default:
        EXPECT_TRUE(a_now(now) == a_undone(3)) << "an appended tail changed what was applied";
        break;
    }
  }
  std::cout << "[ damaged logs ] " << applied << " recovered (" << applied_by_kind[0]
            << " with changed bytes, " << applied_by_kind[1] << " cut, " << applied_by_kind[2]
            << " appended), " << refused << " refused\n";
  EXPECT_GT(refused, 0);
  EXPECT_GT(applied, 0);
}

}  // namespace
}  // namespace kor::dat::txn
