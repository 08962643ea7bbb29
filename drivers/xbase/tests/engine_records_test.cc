// Records through the engine: append, read, update, delete, recall, the
// record cache, field texts, and two stations (two engines) on one shared
// table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf_format.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "engine_test_util.h"

namespace kor::xbase {
namespace {

using testing::FixedDate;
using testing::ReadAll;
using testing::TwoFields;

// Shared open with auto-lock: writes take their own locks, so they need no explicit LockRecord.
constexpr int kShared = kDialectFoxPro | kOpenShared | kOpenAutoLock;

// SetUp creates an empty R.XDB with NAME C(10) and AMOUNT N(8,2). Every test in the fixture uses
// the one engine_.
class XbaseRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine_.Create("R.XDB", TwoFields(), kDialectFoxPro), 0); }
  // Uses EXPECT rather than ASSERT because ASSERT cannot return a value. A failed open returns
  // handle 0.
  int OpenWith(int flags) {
    int h = 0;
    EXPECT_EQ(engine_.Open(&h, "R.XDB", flags), 0);
    return h;
  }
  void Add(int h, const std::string& name, double amount) {
    // The buffer is blanked first so no field of the previous record leaks into the new one.
    ASSERT_EQ(engine_.BlankBuffer(h), 0);
    ASSERT_EQ(engine_.PutText(h, 0, name), 0);
    ASSERT_EQ(engine_.PutDouble(h, 1, amount), 0);
    ASSERT_EQ(engine_.Append(h), 0);
  }
  std::string Name(int h) {
    std::string s;
    EXPECT_EQ(engine_.GetText(h, 0, &s), 0);
    return s;
  }
  Engine engine_{FixedDate};
};

TEST_F(XbaseRecords, ReadUpdateDeleteRecallInEveryBufferingMode) {
  // Create on the existing R.XDB replaces it, so each mode starts empty.
  for (const int flags : {kDialectFoxPro, kDialectFoxPro | kOpenUnbuffered, kShared}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(engine_.Create("R.XDB", TwoFields(), kDialectFoxPro), 0);
    const int h = OpenWith(flags);
    for (int i = 1; i <= 30; ++i) Add(h, "N" + std::to_string(i), i);
    uint32_t count = 0;
    ASSERT_EQ(engine_.RecordCount(h, &count), 0);
    EXPECT_EQ(count, 30u);
    ASSERT_EQ(engine_.Read(h, 17), 0);
    // GetText returns the field at its full width of 10, padded with spaces.
    EXPECT_EQ(Name(h), "N17       ");
    ASSERT_EQ(engine_.PutText(h, 0, "changed"), 0);
    // Write puts the changed buffer back into record 17, the record last read.
    ASSERT_EQ(engine_.Write(h), 0);
    ASSERT_EQ(engine_.Delete(h, 3), 0);
    ASSERT_EQ(engine_.Delete(h, 4), 0);
    ASSERT_EQ(engine_.Recall(h, 4), 0);
    // Reading a deleted record still succeeds, but it returns the positive status kStatusDeleted,
    // and IsDeleted reports the same.
    EXPECT_EQ(engine_.Read(h, 3), kStatusDeleted);
    EXPECT_EQ(engine_.IsDeleted(h), kStatusDeleted);
    EXPECT_EQ(engine_.Read(h, 4), 0);
    // Record numbers run from 1 to the count, so 0 and 31 are both out of range.
    EXPECT_EQ(engine_.Read(h, 0), kErrReposition);
    EXPECT_EQ(engine_.Read(h, 31), kErrReposition);
    EXPECT_EQ(engine_.Delete(h, 31), kErrReposition);
    ASSERT_EQ(engine_.Close(h), 0);

    const auto bytes = ReadAll("R.XDB");
    ASSERT_EQ(bytes.size(), 97u + 30u * 19u + 1u);
    EXPECT_EQ(Get32(&bytes[4]), 30u);
    // Record 3 starts at 97 + 2 × 19, and its first byte is '*' for deleted. Record 4 was
    // recalled, so its byte is a space again.
    EXPECT_EQ(bytes[97 + 2 * 19], '*');
    EXPECT_EQ(bytes[97 + 3 * 19], ' ');
    EXPECT_EQ(std::string(bytes.begin() + 97 + 16 * 19, bytes.begin() + 97 + 17 * 19),
              " changed      17.00");
    EXPECT_EQ(bytes.back(), 0x1A);
  }
}

// The year byte at offset 1 tells the writes apart: 124 from FixedDate, 130 from the later
// engine's 2030. A second Delete of an already-deleted record must leave 124. Recall does write,
// and that moves it to 130.
TEST_F(XbaseRecords, DeletingADeletedRecordWritesNothing) {
  const int h = OpenWith(kDialectFoxPro | kOpenUnbuffered);
  Add(h, "A", 1);
  ASSERT_EQ(engine_.Delete(h, 1), 0);
  ASSERT_EQ(engine_.Close(h), 0);
  // Tell the writes apart by the stamp date they leave in the header.
  Engine later([] { return StampDate{2030, 12, 31}; });
  int h2 = 0;
  ASSERT_EQ(later.Open(&h2, "R.XDB", kDialectFoxPro | kOpenUnbuffered), 0);
  ASSERT_EQ(later.Delete(h2, 1), 0);
  ASSERT_EQ(later.Close(h2), 0);
  EXPECT_EQ(ReadAll("R.XDB")[1], 124);
  ASSERT_EQ(later.Open(&h2, "R.XDB", kDialectFoxPro | kOpenUnbuffered), 0);
  ASSERT_EQ(later.Recall(h2, 1), 0);
  ASSERT_EQ(later.Close(h2), 0);
  EXPECT_EQ(ReadAll("R.XDB")[1], 130);
}

// One PutText case. stored is compared only when result is not negative.
struct PutCase {
  const char* what;
  int field;  // 0 NAME C10, 1 AMOUNT N8.2, 2 DAY D, 3 OK L, 4 NOTE M
  std::string text;
  int result;
  std::string stored;  // when result >= 0
};

// For each case the buffer is blanked and a copy taken, then PutText runs and GetText reads the
// field back.
TEST(XbaseFields, TextsAreStoredByTypeOrRefused) {
  // A text cut short is a positive status and keeps the first 10 characters. In N(8,2),
  // "-99999.99" and "100000" (which becomes "100000.00") need 9 characters, one too many. Dates
  // must be real days: 2024 is a leap year and 2023 is not. L maps y to T, n to F and ? to a
  // space. A memo block number is right-justified in 10, so 11 digits are refused.
  const std::vector<PutCase> cases = {
      {"text", 0, "abc", 0, "abc       "},
      {"text cut", 0, "abcdefghijklm", kStatusTextCut, "abcdefghij"},
      {"number", 1, "12.5", 0, "   12.50"},
      {"negative number", 1, "-9999.99", 0, "-9999.99"},
      {"negative number one place too wide", 1, "-99999.99", kErrBadData, ""},
      {"largest number", 1, "99999.99", 0, "99999.99"},
      {"above the largest", 1, "100000", kErrBadData, ""},
      {"not a number", 1, "12x", kErrBadData, ""},
      {"empty number", 1, "   ", 0, "        "},
      {"date", 2, "20240229", 0, "20240229"},
      {"empty date", 2, "", 0, "        "},
      {"no such day", 2, "20230229", kErrInvalidDate, ""},
      {"month 13", 2, "20231301", kErrInvalidDate, ""},
      {"date too wide", 2, "120240101", kErrInvalidDate, ""},
      {"true", 3, "y", 0, "T"},
      {"false", 3, "n", 0, "F"},
      {"unknown", 3, "?", 0, " "},
      {"not logical", 3, "x", kErrBadData, ""},
      {"memo block", 4, "42", 0, "        42"},
      {"memo block too big", 4, "99999999999", kErrBadData, ""},
  };
  Engine engine(FixedDate);
  // DAY, OK and NOTE are given no width and get their fixed ones.
  ASSERT_EQ(
      engine.Create(
          "F.XDB",
          std::vector<FieldSpec>{
              {"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D'}, {"OK", 'L'}, {"NOTE", 'M'}},
          kDialectFoxPro),
      0);
  int h = 0;
  ASSERT_EQ(engine.Open(&h, "F.XDB", kDialectFoxPro), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(engine.BlankBuffer(h), 0);
    // The copy is needed because the bytes behind Buffer change with the next PutText.
    const std::vector<uint8_t> before(engine.Buffer(h).begin(), engine.Buffer(h).end());
    EXPECT_EQ(engine.PutText(h, c.field, c.text), c.result);
    std::string got;
    ASSERT_EQ(engine.GetText(h, c.field, &got), 0);
    if (c.result >= 0) {
      EXPECT_EQ(got, c.stored);
    } else {
      // A refused value leaves the whole record as it was.
      EXPECT_EQ(std::vector<uint8_t>(engine.Buffer(h).begin(), engine.Buffer(h).end()), before);
    }
  }
}

TEST(XbaseFields, DatesNumbersAndBlocksRoundTrip) {
  Engine engine(FixedDate);
  ASSERT_EQ(engine.Create(
                "G.XDB", std::vector<FieldSpec>{{"AMOUNT", 'N', 5, 2}, {"DAY", 'D'}, {"NOTE", 'M'}},
                kDialectFoxPro),
            0);
  int h = 0;
  ASSERT_EQ(engine.Open(&h, "G.XDB", kDialectFoxPro), 0);
  EXPECT_EQ(engine.PutDouble(h, 0, 99.99), 0);
  // N(5,2) holds at most 99.99, and 100 would need the 6 characters "100.00".
  EXPECT_EQ(engine.PutDouble(h, 0, 100), kErrBadData);
  double v = 0;
  ASSERT_EQ(engine.GetDouble(h, 0, &v), 0);
  EXPECT_DOUBLE_EQ(v, 99.99);
  EXPECT_EQ(engine.PutDate(h, 1, 10000, 1, 1), kErrInvalidDate);
  EXPECT_EQ(engine.PutDate(h, 1, 1999, 12, 31), 0);
  int y, m, d;
  EXPECT_EQ(engine.GetDate(h, 1, &y, &m, &d), 0);
  // Folds year, month and day into one number so a single comparison checks all three.
  EXPECT_EQ(y * 10000 + m * 100 + d, 19991231);
  // Zeros write an empty date, and GetDate then reports it with the positive status
  // kStatusEmptyDate.
  EXPECT_EQ(engine.PutDate(h, 1, 0, 0, 0), 0);
  EXPECT_EQ(engine.GetDate(h, 1, &y, &m, &d), kStatusEmptyDate);
  // The largest uint32_t block number must fit the 10-wide memo field and read back unchanged.
  EXPECT_EQ(engine.PutMemoBlock(h, 2, 4294967295u), 0);
  uint32_t block = 0;
  EXPECT_EQ(engine.GetMemoBlock(h, 2, &block), 0);
  EXPECT_EQ(block, 4294967295u);
}

TEST_F(XbaseRecords, ReadOnlyTablesRefuseEveryWrite) {
  const int w = OpenWith(kDialectFoxPro);
  Add(w, "A", 1);
  ASSERT_EQ(engine_.Close(w), 0);
  const int h = OpenWith(kDialectFoxPro | kOpenReadOnly);
  EXPECT_EQ(engine_.Append(h), kErrReadOnly);
  // Reading is still allowed on a read-only handle. Only Append, Write and Delete are refused.
  ASSERT_EQ(engine_.Read(h, 1), 0);
  EXPECT_EQ(engine_.Write(h), kErrReadOnly);
  EXPECT_EQ(engine_.Delete(h, 1), kErrReadOnly);
}

TEST_F(XbaseRecords, SharedWriteWithoutAutoLockNeedsALock) {
  const int h = OpenWith(kDialectFoxPro | kOpenShared);
  // Append succeeds here without any explicit lock, yet Delete and Write need one.
  Add(h, "A", 1);
  EXPECT_EQ(engine_.Delete(h, 1), kErrMustLock);
  ASSERT_EQ(engine_.Read(h, 1), 0);
  EXPECT_EQ(engine_.Write(h), kErrMustLock);
  ASSERT_EQ(engine_.LockRecord(h, 1), 0);
  EXPECT_EQ(engine_.Delete(h, 1), 0);
  ASSERT_EQ(engine_.UnlockRecord(h, 1), 0);
  ASSERT_EQ(engine_.LockFile(h), 0);
  // A file lock also counts as the lock Recall needs.
  EXPECT_EQ(engine_.Recall(h, 1), 0);
  EXPECT_EQ(engine_.UnlockAll(h), 0);
  // UnlockAll leaves no entry in this engine's lock table.
  EXPECT_EQ(engine_.LockTableEntries(), 0);
}

// Two engines stand for two stations: each has its own lock table and its
// own file handles, so their byte-range locks meet as other processes' do.
TEST_F(XbaseRecords, AnotherStationsAppendsSurviveAnUpdate) {
  Engine other(FixedDate);
  const int a = OpenWith(kShared);
  int b = 0;
  ASSERT_EQ(other.Open(&b, "R.XDB", kShared), 0);
  Add(a, "A1", 1);
  Add(a, "A2", 2);
  // Station A's view still holds two records when B appends the third.
  ASSERT_EQ(engine_.Read(a, 1), 0);  // station A last saw two records
  ASSERT_EQ(other.BlankBuffer(b), 0);
  ASSERT_EQ(other.PutText(b, 0, "B3"), 0);
  ASSERT_EQ(other.Append(b), 0);
  ASSERT_EQ(engine_.PutText(a, 0, "A1x"), 0);
  // A's Write must not put its stale count of 2 back into the header. B's record 3 and the count
  // of 3 must survive it.
  ASSERT_EQ(engine_.Write(a), 0);  // rewrites the header
  ASSERT_EQ(engine_.Close(a), 0);
  ASSERT_EQ(other.Close(b), 0);
  const auto bytes = ReadAll("R.XDB");
  EXPECT_EQ(Get32(&bytes[4]), 3u);
  ASSERT_GE(bytes.size(), 97u + 3 * 19);
  // Bytes 1-2 of record 3, just after its deletion byte.
  EXPECT_EQ(std::string(bytes.begin() + 97 + 2 * 19 + 1, bytes.begin() + 97 + 2 * 19 + 3), "B3");
}

TEST_F(XbaseRecords, TwoStationsAppendingInTurnLoseNothing) {
  Engine other(FixedDate);
  const int a = OpenWith(kShared);
  int b = 0;
  ASSERT_EQ(other.Open(&b, "R.XDB", kShared), 0);
  // The appends alternate, A first, so odd records belong to A and even ones to B.
  for (int i = 0; i < 20; ++i) {
    Add(a, "A" + std::to_string(i), i);
    ASSERT_EQ(other.BlankBuffer(b), 0);
    ASSERT_EQ(other.PutText(b, 0, "B" + std::to_string(i)), 0);
    ASSERT_EQ(other.Append(b), 0);
  }
  uint32_t count = 0;
  ASSERT_EQ(engine_.RecordCount(a, &count), 0);
  EXPECT_EQ(count, 40u);
  for (uint32_t r = 1; r <= 40; ++r) {
    ASSERT_EQ(engine_.Read(a, r), 0);
    // Record r is A or B by parity, numbered (r − 1) / 2. For example, r = 4 gives "B1".
    const std::string want = std::string(r % 2 ? "A" : "B") + std::to_string((r - 1) / 2);
    EXPECT_EQ(Name(a).substr(0, want.size()), want) << r;
  }
}

TEST_F(XbaseRecords, LocksOfOneStationStopTheOther) {
  Engine other(FixedDate);
  const int a = OpenWith(kShared);
  int b = 0;
  ASSERT_EQ(other.Open(&b, "R.XDB", kShared), 0);
  Add(a, "A1", 1);
  Add(a, "A2", 2);
  ASSERT_EQ(engine_.LockRecord(a, 2), 0);
  ASSERT_EQ(engine_.LockRecord(a, 2), 0);
  // Locking the same record twice adds no second entry.
  EXPECT_EQ(engine_.LockTableEntries(), 1);  // one entry for a lock taken twice
  EXPECT_EQ(other.LockRecord(b, 2), kErrLockNotGranted);
  EXPECT_EQ(other.Delete(b, 2), kErrLockNotGranted);
  // Only record 2 is locked, so B may still delete record 1.
  EXPECT_EQ(other.Delete(b, 1), 0);
  ASSERT_EQ(engine_.LockFile(a), 0);
  EXPECT_TRUE(engine_.FileLocked(a));
  // Under A's file lock, B's record lock for Recall and its header lock are both refused.
  EXPECT_EQ(other.Recall(b, 1), kErrLockNotGranted);
  EXPECT_EQ(other.LockHeader(b), kErrLockNotGranted);
  ASSERT_EQ(engine_.UnlockAll(a), 0);
  EXPECT_EQ(other.Recall(b, 1), 0);
  // Closing releases every lock a station holds.
  ASSERT_EQ(engine_.LockFile(a), 0);
  ASSERT_EQ(engine_.Close(a), 0);
  EXPECT_EQ(engine_.LockTableEntries(), 0);
  EXPECT_EQ(other.LockFile(b), 0);
}

// Runs one step while the file may grow no further than it is now.
int WithFileSizeCap(uint64_t cap, const std::function<int()>& step) {
  // SIGXFSZ is ignored so that going past the limit makes the write fail instead of killing the
  // process. The soft limit is set to cap and restored after the step. -1 means the limit could
  // not be read or set.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) return -1;
  rlimit tight = old;
  tight.rlim_cur = cap;
  if (setrlimit(RLIMIT_FSIZE, &tight) != 0) return -1;
  const int rc = step();
  setrlimit(RLIMIT_FSIZE, &old);
  return rc;
}

TEST_F(XbaseRecords, AFailedAppendLeavesTheCountAsItWas) {
  // Unbuffered: the append's own write fails. Buffered: the appended record
  // sits in the cache and the flush that would carry it fails.
  for (const int flags : {kDialectFoxPro | kOpenUnbuffered, int{kDialectFoxPro}}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(engine_.Create("R.XDB", TwoFields(), kDialectFoxPro), 0);
    const int h = OpenWith(flags);
    Add(h, "A", 1);
    // The flush puts record 1 on disk before the cap takes effect.
    ASSERT_EQ(engine_.Flush(h) < 0, false);
    const int failed = WithFileSizeCap(97 + 19 + 1, [&] {
      engine_.BlankBuffer(h);
      const int rc = engine_.Append(h);
      // A buffered Append can succeed with the record only in the cache. The failure then comes
      // from the Flush.
      return rc != 0 ? rc : engine_.Flush(h);
    });
    EXPECT_EQ(failed, kErrWrite);
    uint32_t count = 0;
    ASSERT_EQ(engine_.RecordCount(h, &count), 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(engine_.Read(h, 1), 0);
    // A header write after the failure must still record a count of 1, not 2.
    ASSERT_EQ(engine_.Write(h), 0);  // a header write after the failure
    ASSERT_EQ(engine_.Close(h), 0);
    const auto bytes = ReadAll("R.XDB");
    EXPECT_EQ(Get32(&bytes[4]), 1u);
    EXPECT_EQ(bytes.size(), 97u + 19u + 1u);
  }
}

// Pack removes deleted records 2 and 4 and keeps the others in order. R.BAK must hold the table's
// bytes from just before Pack.
TEST_F(XbaseRecords, PackKeepsTheActiveRecordsInOrderAndTheOldFileAsBak) {
  for (const int flags : {int{kDialectFoxPro}, kShared}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(engine_.Create("R.XDB", TwoFields(), kDialectFoxPro), 0);
    std::filesystem::remove("R.BAK");
    // A name another station already took is passed over, and left alone.
    testing::WriteAll("0.DBF", {'x'});
    const int h = OpenWith(flags);
    for (int i = 1; i <= 5; ++i) Add(h, "N" + std::to_string(i), i);
    ASSERT_EQ(engine_.Delete(h, 2), 0);
    ASSERT_EQ(engine_.Delete(h, 4), 0);
    const std::vector<uint8_t> before = [&] {
      // Flushes so that before also holds the records still in the cache, which are what R.BAK
      // gets.
      engine_.Flush(h);
      return ReadAll("R.XDB");
    }();
    ASSERT_EQ(engine_.Pack(h), 0);
    uint32_t count = 0;
    ASSERT_EQ(engine_.RecordCount(h, &count), 0);
    EXPECT_EQ(count, 3u);
    std::vector<std::string> names;
    for (uint32_t r = 1; r <= count; ++r) {
      ASSERT_EQ(engine_.Read(h, r), 0);
      names.push_back(Name(h));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"N1        ", "N3        ", "N5        "}));
    ASSERT_EQ(engine_.Close(h), 0);
    EXPECT_EQ(ReadAll("R.BAK"), before);
    EXPECT_EQ(ReadAll("0.DBF"), std::vector<uint8_t>{'x'});
    EXPECT_FALSE(std::filesystem::exists("1.DBF"));
    const auto bytes = ReadAll("R.XDB");
    EXPECT_EQ(bytes.size(), 97u + 3 * 19u + 1u);
    EXPECT_EQ(Get32(&bytes[4]), 3u);
  }
}

TEST_F(XbaseRecords, BufferedAppendsReachTheFileAtFlush) {
  const int h = OpenWith(kDialectFoxPro);
  Add(h, "A", 1);
  Add(h, "B", 2);
  // Both appends are still only in the cache, so the count on disk is zero.
  EXPECT_EQ(Get32(&ReadAll("R.XDB")[4]), 0u);  // still in the cache
  ASSERT_EQ(engine_.Flush(h), 0);
  const auto bytes = ReadAll("R.XDB");
  EXPECT_EQ(Get32(&bytes[4]), 2u);
  EXPECT_EQ(bytes.size(), 97u + 2 * 19u + 1u);
  EXPECT_EQ(bytes.back(), 0x1A);
  int other = 0;
  // R.XDB is still open non-shared through h, so even a shared read-only open is refused.
  EXPECT_EQ(engine_.Open(&other, "R.XDB", kDialectFoxPro | kOpenShared | kOpenReadOnly),
            kErrAccessDenied);
}

}  // namespace
}  // namespace kor::xbase
