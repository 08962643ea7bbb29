// Locks between processes: a fresh station process holds a lock and this
// process probes the documented byte offsets directly, in both schemes; two
// station processes append to one table side by side.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/dbf_format.h"
#include "engine/engine.h"
#include "engine_test_util.h"
#include "platform/file.h"
#include "station.h"

namespace kor::xbase {
namespace {

using testing::FixedDate;
using testing::ReadAll;
using testing::Station;

// True when another process holds a lock on the byte.
bool Held(platform::File& f, uint64_t offset) {
  // Tries to lock the byte itself. If that succeeds, nobody else held it, so the lock is released
  // at once and the byte is reported free. A failure counts as held only when it is a lock
  // violation, and any other error reports false.
  const platform::Status s = f.Lock(offset, 1);
  if (s.ok()) {
    f.Unlock(offset, 1);
    return false;
  }
  return s.IsLockViolation();
}

// NAME C(10), AMOUNT N(8,2): header length 97, record length 19; 10 records.
void MakeTable(bool scheme_a) {
  // Scheme A is chosen at Create by kCreateCompound. Ten blank records are appended unbuffered, so
  // the record and whole-file offsets have real records behind them.
  Engine e(FixedDate);
  ASSERT_EQ(
      e.Create("S.XDB", testing::TwoFields(), kDialectFoxPro | (scheme_a ? kCreateCompound : 0)),
      0);
  int h = 0;
  ASSERT_EQ(e.Open(&h, "S.XDB", kDialectFoxPro | kOpenUnbuffered), 0);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(e.BlankBuffer(h), 0);
    ASSERT_EQ(e.Append(h), 0);
  }
  ASSERT_EQ(e.Close(h), 0);
}

struct LockCase {
  const char* what;
  bool scheme_a;
  std::vector<std::string> hold;
  std::vector<uint64_t> held;
  std::vector<uint64_t> free;
};

TEST(XbaseLocks, AnotherProcessesLocksSitAtTheirOffsets) {
  // Scheme B's byte for record 3 is the 0x40000000 base plus the header and two earlier records:
  // 97 + 2 × 19 = 135. The OR equals addition here because 135 stays below bit 30.
  const uint64_t b3 = (97 + 2 * 19) | 0x40000000;
  const std::vector<LockCase> cases = {
      {"A record 3",
       true,
       {"hold-record", "3"},
       {0x7FFFFFFB},
       {0x7FFFFFFA, 0x7FFFFFFC, 0x7FFFFFFE}},
      {"A header", true, {"hold-header"}, {0x7FFFFFFE}, {0x7FFFFFFD}},
      {"A whole file of 10",
       true,
       {"hold-file"},
       {0x7F29D48D, 0x7FFFFFF4, 0x7FFFFFFE},
       {0x7F29D48C, 0x7FFFFFFF}},
      {"B record 3", false, {"hold-record", "3"}, {b3}, {b3 - 1, b3 + 1, 0x40000000}},
      {"B header", false, {"hold-header"}, {0x40000000}, {0x40000000 + 97}},
      // The whole-file range covers the header byte and every record byte.
      {"B whole file",
       false,
       {"hold-file"},
       {0x40000000, 0x40000000 + 97, b3, 0x40000000 + 97 + 10 * 19},
       {0x3FFFFFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is rebuilt for each case, so no case inherits the one before it.
    MakeTable(c.scheme_a);
    std::vector<std::string> args = {"S.XDB"};
    args.insert(args.end(), c.hold.begin(), c.hold.end());
    // The station process gets the file name and a hold command, and it prints "ready" once its
    // lock is in place.
    Station station(args);
    ASSERT_EQ(station.Line(), "ready");
    platform::File probe;
    platform::OpenOptions o;
    o.access = platform::Access::kReadWrite;
    // The probe has a separate handle of this process, opened read-write so it can take byte
    // locks.
    ASSERT_TRUE(platform::File::Open("S.XDB", o, &probe).ok());
    for (uint64_t at : c.held) EXPECT_TRUE(Held(probe, at)) << std::hex << at;
    for (uint64_t at : c.free) EXPECT_FALSE(Held(probe, at)) << std::hex << at;
    // Finish waits for the station and returns its exit status. After that, no byte it held may
    // still be locked.
    EXPECT_EQ(station.Finish(), 0);
    // A station that ended holds nothing.
    for (uint64_t at : c.held) EXPECT_FALSE(Held(probe, at)) << std::hex << at;
  }
}

TEST(XbaseLocks, AWholeFileLockStopsOtherStationsRecordWritesInBothSchemes) {
  for (const bool scheme_a : {true, false}) {
    SCOPED_TRACE(scheme_a);
    MakeTable(scheme_a);
    Station station({"S.XDB", "hold-file"});
    ASSERT_EQ(station.Line(), "ready");
    Engine e(FixedDate);
    int h = 0;
    // This engine auto-locks, so each delete takes its own record lock. That lock is refused while
    // the station holds the whole file, for both the first and the last record.
    ASSERT_EQ(e.Open(&h, "S.XDB", kDialectFoxPro | kOpenShared | kOpenAutoLock), 0);
    EXPECT_EQ(e.Delete(h, 1), kErrLockNotGranted);
    EXPECT_EQ(e.Delete(h, 10), kErrLockNotGranted);
    EXPECT_EQ(e.LockRecord(h, 5), kErrLockNotGranted);
    EXPECT_EQ(station.Finish(), 0);
    // Once the station has exited, the same delete succeeds.
    EXPECT_EQ(e.Delete(h, 1), 0);
  }
}

TEST(XbaseLocks, TwoStationProcessesAppendingSideBySideLoseNothing) {
  Engine e(FixedDate);
  ASSERT_EQ(e.Create("S.XDB", testing::TwoFields(), kDialectFoxPro), 0);
  constexpr int kEach = 300;
  // The two stations run at the same time, each appending kEach records named with its letter and
  // a running number, and each reports "done" with its result.
  Station a({"S.XDB", "append", std::to_string(kEach), "A"});
  Station b({"S.XDB", "append", std::to_string(kEach), "B"});
  EXPECT_EQ(a.Line(), "done 0");
  EXPECT_EQ(b.Line(), "done 0");
  ASSERT_EQ(a.Finish(), 0);
  ASSERT_EQ(b.Finish(), 0);
  const auto bytes = ReadAll("S.XDB");
  // The record count at bytes 4-7 must hold every append from both stations.
  ASSERT_EQ(Get32(&bytes[4]), 2u * kEach);
  ASSERT_EQ(bytes.size(), 97u + 2u * kEach * 19u + 1u);
  EXPECT_EQ(bytes.back(), 0x1A);
  std::set<std::string> names;
  for (int r = 0; r < 2 * kEach; ++r) {
    // NAME is bytes 1-10 of each 19-byte record, after the deletion byte. Trailing pad spaces are
    // cut off before collecting the name.
    std::string name(bytes.begin() + 97 + r * 19 + 1, bytes.begin() + 97 + r * 19 + 11);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.insert(name);
  }
  // 600 distinct names means no append overwrote another.
  EXPECT_EQ(names.size(), 2u * kEach);
  EXPECT_TRUE(names.count("A0") && names.count("B" + std::to_string(kEach - 1)));
}

}  // namespace
}  // namespace kor::xbase
