// Stations sharing one DAT table: the header byte lock, LOCK/UNLOCK,
// record holds, RECOVER breaking what a dead station left behind, the SEND
// options, and the fatal stops of the record writer. Every claim about two
// stations is tested with two processes: the other station is a program of
// its own (dat_station.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "dat_harness.h"
#include "dat_station.h"
#include "dat_station_records.h"
#include "format.h"
#include "kor/services.h"
#include "kortool_run.h"
#include "platform/file.h"
#include "table.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
using dat_test::Mode;
using dat_test::Station;
using kor::test::ProcessEnd;
namespace p = kor::platform;
namespace hdr = kor::dat::hdr;
using kor::dat::kFlagLocked;
using kor::dat::kStatusHeld;

// Fields: 2 ID, 3 GRP, 4 NAME. Two keys and a memo.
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
)";

constexpr int kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;
constexpr int kExclusive = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL;
constexpr int kSharedRead = KOR_ACCESS_READ | KOR_SHARE_DENY_NONE;

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Seconds a piece of work took: only ever used as a lower bound, to show
// that a station waited before it gave up or broke a lock.
template <class F>
double Seconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A mode that lets other stations write is taken by SHARE, any other by OPEN.
bool SharedMode(int mode) { return (mode & 0xF0) == KOR_SHARE_DENY_NONE; }

// Opens this station's handle on the table in dir.
std::unique_ptr<BoundTable> Open(const std::string& dir, int mode,
                                 const std::string& decl = kDecl) {
  auto t = std::make_unique<BoundTable>(decl, "STAFF", dir, "STAFF.DAT");
  if (!t->ok()) return t;
  if (SharedMode(mode))
    Kor$FILE_SHARE(t->block(), mode);
  else
    Kor$FILE_OPEN(t->block(), mode);
  return t;
}

int AddRecord(BoundTable& t, int32_t id, const std::string& memo = "") {
  t.SetLong(2, id);
  t.SetShort(3, static_cast<int16_t>(id % 7));
  t.SetString(4, "n" + std::to_string(id));
  char* m = t.table().instance().memo(0)->buffer;
  std::memset(m, ' ', 600);
  std::memcpy(m, memo.data(), std::min<size_t>(memo.size(), 600));
  Kor$FILE_ADDf(t.block());
  return Err();
}

std::string Send(BoundTable& t, const std::string& text) {
  Kor$FILE_SEND(t.block(), text.c_str(), static_cast<int32_t>(text.size()));
  return kor::PopResult();
}

class DatLock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dat_test::FreshDir("lock");
    BoundTable t(kDecl, "STAFF", dir_, "STAFF.DAT");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    dat_test::WriteDeclaration(dir_, kDecl);
  }
  // Records 1..n, added by a station that then closes the table.
  void Fill(int n) {
    auto t = Open(dir_, kExclusive);
    dat_test::Require(Err() == 0, "OPEN: " + dat_test::ErrText());
    for (int i = 1; i <= n; ++i)
      dat_test::Require(AddRecord(*t, i) == 0, "ADD: " + dat_test::ErrText());
  }
  // Another station (its own process) with the table open in a mode.
  void OpenStation(Station& s, int mode) {
    ASSERT_TRUE(s.started());
    const dat_test::Answer bound = s.Do("bind STAFF " + data());
    ASSERT_EQ(bound.error, 0) << bound.value;
    const dat_test::Answer opened =
        s.Do((SharedMode(mode) ? "share STAFF " : "open STAFF ") + Mode(mode));
    ASSERT_EQ(opened.error, 0) << opened.value;
  }
  std::string data() const { return dir_ + "/STAFF.DAT"; }
  std::string decl() const { return dir_ + "/station.decl"; }
  std::vector<uint8_t> Bytes() const { return dat_test::ReadBytes(data()); }
  uint16_t Flags() const { return Get16(Bytes(), hdr::kFlags); }
  // Status byte of record n on disk.
  uint8_t Status(uint32_t n) const {
    auto b = Bytes();
    return b[Get32(b, hdr::kOffset) + (n - 1) * Get16(b, hdr::kRecLen) + kor::dat::rec::kStatus];
  }
  // kortool's verdict on the closed table: "" when the check passed.
  std::string Check() const {
    std::string decl = kDecl;
    decl.replace(decl.find("CREATE"), 6, "CREATE,NAME('" + data() + "')");
    const std::string decl_path = dir_ + "/staff.decl";
    dat_test::WriteBytes(decl_path, std::vector<uint8_t>(decl.begin(), decl.end()));
    const kor::test::ToolRun run = kor::test::RunKortool({"check", decl_path, "STAFF"});
    return run.end == ProcessEnd::Exit(0) ? "" : run.end.Text() + "\n" + run.output;
  }

  std::string dir_;
};

// ---- options ----------------------------------------------------------------------

TEST_F(DatLock, SendOptionsReplyAndSwitch) {
  auto t = Open(dir_, kExclusive);
  ASSERT_EQ(Err(), 0);
  struct Case {
    const char* text;
    const char* reply;
    int error;
  };
  const Case cases[] = {
      {"RECOVER", "0", 0},
      {"RECOVER=3", "3", 0},
      {"recover", "3", 0},  // option names in any case
      {"RECOVER=-4", "0", 0},
      {"IGNORESTATUS", "OFF", 0},
      {"ignorestatus=on", "ON", 0},
      {"IGNORESTATUS = OFF", "OFF", 0},
      {"IGNORESTATUS=YES", "ON", 0},       // anything but OFF sets it
      {"DELETED", "", KOR_ERR_NO_RECORD},  // ... and without a current record there is no status
      {"IGNORESTATUS=OFF", "OFF", 0},
      {"DELETED", "OFF", 0},  // without IGNORESTATUS the answer is always OFF
      {"HELD", "OFF", 0},
      {"IGNORECORRUPTIONS=ON", "ON", 0},
      {"IGNORECORRUPTIONS", "ON", 0},
      {"IGNORECORRUPTIONS=OFF", "OFF", 0},
      {"MAINTAINHEADERTIME=1", "ON", 0},
      {"MAINTAINHEADERTIME=OFF", "OFF", 0},
      {"NOSUCHOPTION", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(*t, c.text), c.reply) << c.text;
    EXPECT_EQ(Err(), c.error) << c.text;
  }
  // DELETED and HELD read the current record's status.
  ASSERT_EQ(AddRecord(*t, 1), 0);
  ASSERT_EQ(AddRecord(*t, 2), 0);
  Kor$FILE_GET(t->block(), 2);
  Kor$FILE_DELETE(t->block());
  ASSERT_EQ(Err(), 0);
  Send(*t, "IGNORESTATUS=ON");
  Kor$FILE_GET(t->block(), 2);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Send(*t, "DELETED"), "ON");
  EXPECT_EQ(Send(*t, "HELD"), "OFF");
  Kor$FILE_HOLDf(t->block());
  Kor$FILE_GET(t->block(), 1);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Send(*t, "DELETED"), "OFF");
  EXPECT_EQ(Send(*t, "HELD"), "ON");
}

TEST_F(DatLock, IgnoreStatusIsRefusedOnASharedFile) {
  auto t = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  for (const char* text : {"IGNORESTATUS", "IGNORESTATUS=ON", "IGNORESTATUS=OFF"}) {
    Send(*t, text);
    EXPECT_EQ(Err(), KOR_ERR_NEEDS_LOCK) << text;
  }
  // Other options stay available.
  EXPECT_EQ(Send(*t, "RECOVER=2"), "2");
  EXPECT_EQ(Err(), 0);
}

TEST_F(DatLock, OptionStringSetsSwitchesButNotRecover) {
  std::string decl = kDecl;
  decl.replace(decl.find("CREATE"), 6, "CREATE,OPTIONS('RECOVER=5,MAINTAINHEADERTIME=ON')");
  auto t = Open(dir_, kExclusive, decl);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Send(*t, "RECOVER"), "0");
  EXPECT_EQ(Send(*t, "MAINTAINHEADERTIME"), "ON");
}

// MAINTAINHEADERTIME: every PUT stamps the header's time; otherwise a PUT
// leaves the header alone.
TEST_F(DatLock, MaintainHeaderTimeMakesPutStampTheHeader) {
  Fill(1);
  for (bool on : {false, true}) {
    auto b = Bytes();
    Put32(b, hdr::kTime, 0);
    dat_test::WriteBytes(data(), b);
    {
      auto t = Open(dir_, kExclusive);
      ASSERT_EQ(Err(), 0);
      if (on) Send(*t, "MAINTAINHEADERTIME=ON");
      Kor$FILE_GET(t->block(), 1);
      t->SetString(4, on ? "on" : "off");
      Kor$FILE_PUTf(t->block());
      ASSERT_EQ(Err(), 0);
    }
    EXPECT_EQ(Get32(Bytes(), hdr::kTime) != 0, on) << "MAINTAINHEADERTIME " << on;
  }
}

// IGNORECORRUPTIONS: a key file whose entry count disagrees with the data
// file is refused at OPEN, unless the switch is on.
TEST_F(DatLock, IgnoreCorruptionsSkipsTheKeyCountCheck) {
  const auto empty_key = dat_test::ReadBytes(dir_ + "/STAFF.K01");
  Fill(3);
  dat_test::WriteBytes(dir_ + "/STAFF.K01", empty_key);
  {
    auto t = Open(dir_, kExclusive);
    EXPECT_EQ(Err(), KOR_ERR_INVALID_KEY_FILE);
  }
  auto t = std::make_unique<BoundTable>(kDecl, "STAFF", dir_, "STAFF.DAT");
  EXPECT_EQ(Send(*t, "IGNORECORRUPTIONS=ON"), "ON");
  Kor$FILE_OPEN(t->block(), kExclusive);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t->block()), 3);
}

// ---- LOCK ---------------------------------------------------------------------------

TEST_F(DatLock, LockOnlyMarksASharedFile) {
  {
    // Nobody else can write an exclusive file: LOCK has nothing to do.
    auto t = Open(dir_, kExclusive);
    const auto before = Bytes();
    Kor$FILE_LOCKf(t->block());
    EXPECT_EQ(Err(), 0);
    EXPECT_EQ(Bytes(), before);
    Kor$FILE_UNLOCK(t->block());
    EXPECT_EQ(Err(), 0);
  }
  auto t = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  const auto before = Bytes();
  Kor$FILE_LOCKf(t->block());
  ASSERT_EQ(Err(), 0);
  auto locked = Bytes();
  EXPECT_EQ(Get16(locked, hdr::kFlags), Get16(before, hdr::kFlags) | kFlagLocked);
  // The flag alone changes: a LOCK is no update, the header keeps its time.
  locked[hdr::kFlags] = before[hdr::kFlags];
  EXPECT_EQ(locked, before);
  // The locking station itself goes on writing.
  EXPECT_EQ(AddRecord(*t, 1), 0);
  Kor$FILE_UNLOCK(t->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Flags() & kFlagLocked, 0);
  // A read-only station cannot mark the file.
  auto r = Open(dir_, kSharedRead);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_LOCKf(r->block());
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
}

// Station A LOCKs; station B's ADD answers 32, LOCK_SECONDS gives up with
// 32, LOCK waits until A lets go; then the roles turn.
TEST_F(DatLock, LockKeepsOtherStationsOutUntilUnlock) {
  auto b = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Station a(decl());
  ASSERT_NO_FATAL_FAILURE(OpenStation(a, kShared));
  ASSERT_EQ(a.Err("lock STAFF"), 0);
  EXPECT_EQ(Flags() & kFlagLocked, kFlagLocked);
  {
    auto late = Open(dir_, kShared);  // a locked file is not opened at all
    EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
  }
  EXPECT_EQ(AddRecord(*b, 1), KOR_ERR_LOCKED);
  // Reading is not refused.
  EXPECT_EQ(Kor$FILE_RECORDSf(b->block()), 0);
  EXPECT_EQ(Err(), 0);
  const double waited = Seconds([&] { Kor$FILE_LOCKfi(b->block(), 1); });
  EXPECT_EQ(Err(), KOR_ERR_LOCKED);
  EXPECT_GE(waited, 0.9);

  // A lets go a little later, while this station waits in LOCK.
  a.Tell("delay 300");
  a.Tell("unlock STAFF");
  {
    kor::test::Watchdog watchdog("LOCK once the other station unlocked");
    Kor$FILE_LOCKf(b->block());  // repeated by the entry until A has let go
  }
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(a.Hear("delay 300").error, 0);
  EXPECT_EQ(a.Hear("unlock STAFF").error, 0);
  EXPECT_EQ(AddRecord(*b, 1), 0);
  EXPECT_EQ(a.Err("addmany STAFF 1000 1"), KOR_ERR_LOCKED);
  Kor$FILE_UNLOCK(b->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(a.Err("addmany STAFF 1000 1"), 0);
  EXPECT_EQ(a.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(Kor$FILE_RECORDSf(b->block()), 2);
}

// A station killed while it held LOCK: without RECOVER the file stays
// locked; with RECOVER=1 the next update waits until the header has been
// quiet for a second, clears the flag and goes through.
TEST_F(DatLock, RecoverBreaksTheLockOfAKilledStation) {
  auto b = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  Station a(decl());
  ASSERT_NO_FATAL_FAILURE(OpenStation(a, kShared));
  ASSERT_EQ(a.Err("addmany STAFF 7 1"), 0);
  ASSERT_EQ(a.Err("lock STAFF"), 0);
  EXPECT_EQ(a.Kill(), ProcessEnd::Signal(SIGKILL));
  EXPECT_EQ(Flags() & kFlagLocked, kFlagLocked);

  EXPECT_EQ(AddRecord(*b, 1), KOR_ERR_LOCKED);
  EXPECT_EQ(Send(*b, "RECOVER=1"), "1");
  const double waited = Seconds([&] { EXPECT_EQ(AddRecord(*b, 1), 0); });
  EXPECT_GE(waited, 0.9);
  EXPECT_EQ(Flags() & kFlagLocked, 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(b->block()), 2);
  b.reset();
  EXPECT_EQ(Check(), "");
}

// At OPEN a stale lock is broken too; a header whose counts cannot be right
// is recounted from the record prefixes, the deleted chain relinked.
TEST_F(DatLock, StaleLockAtOpenRecountsTheHeader) {
  Fill(5);
  {
    auto t = Open(dir_, kExclusive);
    for (uint32_t n : {2u, 4u}) {
      Kor$FILE_GET(t->block(), static_cast<int32_t>(n));
      Kor$FILE_DELETE(t->block());
      ASSERT_EQ(Err(), 0);
    }
  }
  auto b = Bytes();
  b[hdr::kFlags] |= kFlagLocked;
  Put32(b, hdr::kRecords, 9);  // more than the file holds
  Put32(b, hdr::kDeleted, 0);
  Put32(b, hdr::kDeletedHead, 0);
  dat_test::WriteBytes(data(), b);

  {
    auto t = Open(dir_, kShared);
    EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);  // locked, and nobody said when a lock is stale
  }
  auto t = std::make_unique<BoundTable>(kDecl, "STAFF", dir_, "STAFF.DAT");
  EXPECT_EQ(Send(*t, "RECOVER=1"), "1");
  Kor$FILE_SHARE(t->block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSf(t->block()), 3);
  t.reset();
  b = Bytes();
  EXPECT_EQ(Get16(b, hdr::kFlags) & kFlagLocked, 0);
  EXPECT_EQ(Get32(b, hdr::kRecords), 5u);
  EXPECT_EQ(Get32(b, hdr::kDeleted), 2u);
  EXPECT_EQ(Check(), "");
}

// Byte 0 held by another handle for longer than the retries last: 5, and
// nothing is written.
TEST_F(DatLock, HeaderByteHeldTooLongAnswers5) {
  auto t = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  p::File other;
  ASSERT_TRUE(
      p::File::Open(data(), p::OptionsFromSopen(p::kO_RDWR | p::kO_BINARY, p::kSH_DENYNO), &other)
          .ok());
  ASSERT_TRUE(other.Lock(0, 1).ok());
  const auto before = Bytes();
  EXPECT_EQ(AddRecord(*t, 1), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(Bytes(), before);
  ASSERT_TRUE(other.Unlock(0, 1).ok());
  EXPECT_EQ(AddRecord(*t, 1), 0);
}

// ---- holds ----------------------------------------------------------------------------

// Station A holds record 1. B reads it plainly, cannot PUT it, and with
// HOLD_SECONDS 1 gives up with 43; once A releases, B holds it, and every
// read moves B's hold along.
TEST_F(DatLock, HoldsBetweenStations) {
  Fill(3);
  Station a(decl());
  ASSERT_NO_FATAL_FAILURE(OpenStation(a, kShared));
  ASSERT_EQ(a.Err("hold STAFF"), 0);
  ASSERT_EQ(a.Err("get STAFF 1"), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, kStatusHeld);

  auto b = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GET(b->block(), 1);  // no hold armed, no RECOVER: read as it is
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(b->Long(2), 1);
  b->SetString(4, "changed");
  Kor$FILE_PUTf(b->block());
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
  Kor$FILE_DELETE(b->block());
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
  Kor$FILE_HOLDfi(b->block(), 1);
  const double waited = Seconds([&] { Kor$FILE_GET(b->block(), 1); });
  EXPECT_EQ(Err(), KOR_ERR_HELD);
  EXPECT_GE(waited, 0.9);

  ASSERT_EQ(a.Err("release STAFF"), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, 0);
  Kor$FILE_GET(b->block(), 1);  // the hold is still armed
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, kStatusHeld);
  Kor$FILE_GET(b->block(), 2);  // reading another record moves the hold
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, 0);
  EXPECT_EQ(Status(2) & kStatusHeld, kStatusHeld);
  b->SetString(4, "mine");
  Kor$FILE_PUTf(b->block());  // a station's own hold does not stand in its way
  EXPECT_EQ(Err(), 0);
  Kor$FILE_SETf(b->block());
  Kor$FILE_NEXT(b->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, kStatusHeld);
  Kor$FILE_RELEASE(b->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Status(1) & kStatusHeld, 0);
  Kor$FILE_NEXT(b->block());  // released: reading holds nothing any more
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Status(2) & kStatusHeld, 0);
  EXPECT_EQ(a.Finish(), ProcessEnd::Exit(0));
}

// A station killed while holding a record: with RECOVER=1 a reader waits a
// second, then clears the mark and goes on (here holding it itself).
TEST_F(DatLock, RecoverClearsTheHoldOfAKilledStation) {
  Fill(2);
  Station a(decl());
  ASSERT_NO_FATAL_FAILURE(OpenStation(a, kShared));
  ASSERT_EQ(a.Err("hold STAFF"), 0);
  ASSERT_EQ(a.Err("get STAFF 2"), 0);
  EXPECT_EQ(a.Kill(), ProcessEnd::Signal(SIGKILL));
  ASSERT_EQ(Status(2) & kStatusHeld, kStatusHeld);

  auto b = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  Send(*b, "RECOVER=1");
  Kor$FILE_HOLDf(b->block());
  const double waited = Seconds([&] { Kor$FILE_GET(b->block(), 2); });
  ASSERT_EQ(Err(), 0);
  EXPECT_GE(waited, 0.9);
  b->SetString(4, "taken");
  Kor$FILE_PUTf(b->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RELEASE(b->block());
  EXPECT_EQ(Status(2) & kStatusHeld, 0);
}

// ---- many stations at once ------------------------------------------------------------

// Stations ADD records at the same time to one shared table with two keys
// and a memo. Afterwards every record is there once, with its memo, in both
// keys, and the files pass kortool's check.
class DatConcurrent : public DatLock {
 protected:
  void Run(int kStations, int kEach, bool stream);
};

// In STREAM mode (no flush after every record) many records keep the test
// short; write-through, the mode a table opens in, with fewer.
TEST_F(DatConcurrent, ThreeStreamingStationsAddTwoThousandEach) { Run(3, 2000, true); }
TEST_F(DatConcurrent, FourWriteThroughStationsAddTwoHundredEach) { Run(4, 200, false); }

void DatConcurrent::Run(int kStations, int kEach, bool stream) {
  std::vector<std::unique_ptr<Station>> stations;
  for (int k = 0; k < kStations; ++k) {
    stations.push_back(std::make_unique<Station>(decl()));
    ASSERT_NO_FATAL_FAILURE(OpenStation(*stations.back(), kShared));
    if (stream) {
      ASSERT_EQ(stations.back()->Err("stream STAFF"), 0);
    }
  }
  // All start at once; each adds its own IDs (the records of
  // dat_station_records.h).
  auto command = [&](int k) {
    return "addmany STAFF " + std::to_string((k + 1) * 100000) + " " + std::to_string(kEach);
  };
  for (int k = 0; k < kStations; ++k) stations[static_cast<size_t>(k)]->Tell(command(k));
  for (int k = 0; k < kStations; ++k) {
    Station& s = *stations[static_cast<size_t>(k)];
    EXPECT_EQ(s.Hear(command(k)).error, 0) << "station " << k;
    EXPECT_EQ(s.Finish(), ProcessEnd::Exit(0)) << "station " << k;
  }

  auto t = Open(dir_, kShared);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t->block()), kStations * kEach);
  EXPECT_EQ(Kor$FILE_RECORDSk(t->block(), t->key(0)), kStations * kEach);
  EXPECT_EQ(Kor$FILE_RECORDSk(t->block(), t->key(1)), kStations * kEach);
  std::vector<int32_t> ids;
  int bad_memos = 0;
  Kor$FILE_SETk(t->block(), t->key(0));
  dat_test::ReadSequence(t->block(), [&] {
    const int32_t id = t->Long(2);
    ids.push_back(id);
    std::string memo = dat_station::MemoFor(id);
    memo.resize(600, ' ');
    if (std::string(t->table().instance().memo(0)->buffer, 600) != memo) ++bad_memos;
  });
  std::vector<int32_t> expect;
  for (int k = 0; k < kStations; ++k)
    for (int i = 0; i < kEach; ++i) expect.push_back((k + 1) * 100000 + i);
  EXPECT_EQ(ids, expect);
  EXPECT_EQ(bad_memos, 0);
  // The stations really took turns: in record order their records mix.
  int turns = 0;
  int32_t last_station = -1;
  Kor$FILE_SETf(t->block());
  dat_test::ReadSequence(t->block(), [&] {
    const int32_t station = t->Long(2) / 100000;
    if (station != last_station) ++turns;
    last_station = station;
  });
  EXPECT_GT(turns, kStations);
  t.reset();
  EXPECT_EQ(Check(), "");
}

// ---- fatal stops ----------------------------------------------------------------------

// A fatal stop exits through the C library with the driver's state alive;
// under the leak checker that state would be reported at exit.
void IgnoreLeaksFromHereOn() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
#endif
}

using DatFatalStops = DatLock;

TEST_F(DatFatalStops, ZeroLengthWriteStopsTheProgram) {
  p::File f;
  ASSERT_TRUE(
      p::File::Open(data(), p::OptionsFromSopen(p::kO_RDWR | p::kO_BINARY, p::kSH_DENYNO), &f)
          .ok());
  EXPECT_EXIT((void)kor::dat::JournalWrite(f, 1234, {}),
              ::testing::ExitedWithCode(KOR_ERR_ACCESS_DENIED), "ERROR - TRUNCATING FILE AT 1234");
}

TEST_F(DatFatalStops, RecordBeyondTheReachOfASeekStopsTheProgram) {
  Fill(1);
  auto b = Bytes();
  Put32(b, hdr::kRecords, 0x07000000);  // record 0x07000001 starts past 2 GiB
  dat_test::WriteBytes(data(), b);
  auto opened = [&] {
    auto t = std::make_unique<BoundTable>(kDecl, "STAFF", dir_, "STAFF.DAT");
    Send(*t, "IGNORECORRUPTIONS=ON");
    Kor$FILE_OPEN(t->block(), kExclusive);
    return t;
  };
  {
    auto t = opened();
    ASSERT_EQ(Err(), 0);
  }
  EXPECT_EXIT(
      {
        // The stop ends the process with the table open.
        IgnoreLeaksFromHereOn();
        auto t = opened();
        (void)AddRecord(*t, 2);
      },
      // The operating system's negative-seek error, which the stop passes on.
      ::testing::ExitedWithCode(131), "ERROR - SEEKING");
}

}  // namespace
