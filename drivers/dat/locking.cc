// DatTable: coordination between stations that share a table (opened
// deny-none). Three marks, from the shortest to the longest lived:
//  - byte 0 of the data file, locked by the operating system for the length
//    of one update (the header lock); the header is re-read under it;
//  - the LOCK flag (0x0001) in the header, set by one station for as long as
//    it keeps the whole file to itself;
//  - the held bit (0x40) in a record's status, set by a station that read
//    the record with a hold armed.
// The byte lock dies with its process; the two on-disk marks do not. A
// station that sent RECOVER=n takes a mark that nobody touched for n seconds
// as left behind by a dead station and clears it.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "key/write_behind.h"
#include "kor/services.h"
#include "platform/clock.h"
#include "scan.h"
#include "table.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

// One attempt at byte 0 keeps trying for this many runtime clock ticks
// (hundredths of a second).
constexpr uint64_t kByteLockTicks = 100;
// Attempts at byte 0 before the caller hears KOR_ERR_ACCESS_DENIED,
// with a pause between them.
constexpr int kByteLockRounds = 2;
constexpr int32_t kRoundPauseMs = 1000;
// Pause between two looks at a record that another station holds.
constexpr int32_t kHoldPollMs = 50;
// The farthest a record can start: the format's offsets are signed 32-bit.
constexpr uint64_t kMaxSeek = 0x7FFFFFFF;

// The operating system's answers to a byte lock that matter here (its own
// numbers, not the runtime's codes, though some share their values): the
// range is locked by another handle; the handle is unknown; the system's
// table of locks is full. A seek before or past where the format can reach
// stops the program with the system's negative-seek error.
constexpr int kSysLockViolation = 33;
constexpr int kSysInvalidHandle = 6;
constexpr int kSysSharingBufferExceeded = 36;
constexpr int kSysNegativeSeek = 131;

uint64_t Ticks() { return p::ClockHundredths(); }

}  // namespace

// RecoverDeadTransaction, which BreakStaleLock calls, lives with the
// transaction operations (transaction_ops.cc).

// ---- the header lock ----------------------------------------------------------

int DatTable::TryHeaderByte() {
  const uint64_t start = Ticks();
  for (;;) {
    p::Status st = data_.Lock(0, 1);
    if (st.ok()) return 0;
    const int w = st.WindowsError();
    // A handle the system no longer knows, or a lock table that is full:
    // nothing this station can wait out.
    if (w == kSysInvalidHandle || w == kSysSharingBufferExceeded)
      Kor$rterr(w, "DOS FILE LOCKING ERROR");
    if (w != kSysLockViolation) return OsError(st);
    if (Ticks() - start >= kByteLockTicks) return KOR_ERR_ACCESS_DENIED;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int DatTable::TakeHeaderByte() {
  if (flags_ & kPrivHeaderLock) return 0;
  for (int round = 1;; ++round) {
    const int rc = TryHeaderByte();
    if (rc == 0) {
      flags_ |= kPrivHeaderLock;
      return 0;
    }
    if (round >= kByteLockRounds) return rc;
    Kor$DELAY(kRoundPauseMs);
  }
}

bool DatTable::LockedElsewhere() const {
  return (header_.flags & kFlagLocked) != 0 && !(flags_ & kPrivLockedHere);
}

// With deny-none sharing, byte 0 of the data file guards every header update
// and the header is re-read under it. Exclusive access has nothing to
// coordinate and trusts its image.
int DatTable::LockHeader() {
  if (!(flags_ & kPrivDenyNone)) return 0;
  int rc = TakeHeaderByte();
  if (rc == 0) rc = ReadHeader();
  if (rc == 0 && LockedElsewhere()) rc = recover_seconds_ > 0 ? WaitForStaleLock() : KOR_ERR_LOCKED;
  if (rc != 0) UnlockHeader();
  return rc;
}

void DatTable::UnlockHeader() {
  if (flags_ & kPrivHeaderLock) {
    (void)data_.Unlock(0, 1);
    flags_ &= ~kPrivHeaderLock;
  }
}

// Another station's LOCK is in the header and RECOVER is set: every station
// that updates the file stamps the header's time and date, so a lock whose
// header stayed unchanged for the RECOVER seconds belongs to a dead station.
// Byte 0 is given up while waiting, so that a live owner can go on working.
int DatTable::WaitForStaleLock() {
  uint32_t time = header_.time;
  uint32_t date = header_.date;
  uint64_t since = Ticks();
  const uint64_t quiet = static_cast<uint64_t>(recover_seconds_) * 100;
  for (;;) {
    UnlockHeader();
    Kor$DELAY(kRoundPauseMs);
    int rc = TakeHeaderByte();
    if (rc == 0) rc = ReadHeader();
    if (rc != 0) return rc;
    if (!LockedElsewhere()) return 0;
    if (header_.time != time || header_.date != date) {
      time = header_.time;
      date = header_.date;
      since = Ticks();
      continue;
    }
    if (Ticks() - since >= quiet) {
      rc = BreakStaleLock();
      if (rc != 0) return rc;
      if (!LockedElsewhere()) return 0;
      since = Ticks();
    }
  }
}

// Clears a dead station's LOCK (byte 0 held, header fresh). A transaction it
// left half done is rolled back first, which puts the header back as it was.
int DatTable::BreakStaleLock() {
  if (!(flags_ & kPrivInTransaction)) {
    int rc = RecoverDeadTransaction(name_);
    // Another station is still inside its transaction: a deny-none station
    // waits on.
    if (rc == KOR_ERR_TXN_ACTIVE) return (flags_ & kPrivDenyNone) ? 0 : KOR_ERR_TXN_ACTIVE;
    if (rc > 0) return rc;
    if (rc == 0) {
      rc = ReadHeader();
      if (rc != 0) return rc;
    }
  }
  if (!(header_.flags & kFlagLocked)) return 0;
  header_.flags &= ~kFlagLocked;
  if (flags_ & kPrivReadOnly) return 0;  // cannot write: go on as if cleared
  int rc = HeaderPlausible() ? 0 : Recount();
  if (rc == 0) rc = WriteHeader(true);
  if (rc == 0) rc = OsError(data_.Flush());
  return rc;
}

// Whether the header's counts can describe the file as it is on disk. A
// station that died in the middle of an update may leave them behind the
// records it wrote (harmless: the slack is written over by the next ADD) or,
// after a truncation, ahead of them (not harmless: recounted).
bool DatTable::HeaderPlausible() const {
  uint64_t size = 0;
  if (!data_.Size(&size).ok() || header_.reclen == 0) return true;
  const uint64_t whole = RecordsRoom(header_, size);
  return header_.records <= whole && header_.deleted <= header_.records &&
         header_.last_live <= header_.records && header_.first_live <= header_.last_live &&
         (header_.first_live == 0) == (header_.last_live == 0) &&
         header_.deleted_head <= header_.records;
}

// Rebuilds the record count, deleted count and live range from the record
// prefixes, and the deleted chain when it no longer links exactly the deleted
// records.
int DatTable::Recount() {
  uint64_t size = 0;
  p::Status st = data_.Size(&size);
  if (!st.ok()) return OsError(st);
  if (header_.reclen < rec::kPrefixSize) return KOR_ERR_INVALID_DATA;
  const auto records =
      static_cast<uint32_t>(std::min<uint64_t>(RecordsRoom(header_, size), header_.records));
  std::vector<uint8_t> status(size_t{records} + 1, 0);
  std::vector<uint32_t> next(size_t{records} + 1, 0);
  RecordScanner scan(data_, header_, records);
  for (uint32_t n = 1; n <= records; ++n) {
    const uint8_t* prefix = nullptr;
    if (int rc = scan.Get(n, &prefix)) return rc;
    status[n] = prefix[rec::kStatus];
    next[n] = Get32(prefix + rec::kPointer);
  }
  uint32_t deleted = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  for (uint32_t n = 1; n <= records; ++n) {
    if (status[n] & kStatusDeleted) {
      ++deleted;
    } else {
      if (first == 0) first = n;
      last = n;
    }
  }
  // Does the chain link every deleted record once, and nothing else?
  uint32_t linked = 0;
  bool sound = true;
  for (uint32_t cur = header_.deleted_head; cur != 0; cur = next[cur]) {
    if (cur > records || !(status[cur] & kStatusDeleted) || linked >= deleted) {
      sound = false;
      break;
    }
    ++linked;
  }
  if (!sound || linked != deleted) {
    uint32_t head = 0;
    for (uint32_t n = records; n >= 1; --n) {
      if (!(status[n] & kStatusDeleted)) continue;
      if (next[n] != head) {
        uint8_t b[rec::kPrefixSize];
        b[rec::kStatus] = status[n];
        Put32(b + rec::kPointer, head);
        CheckSeek(RecordOffset(n));
        int rc = Journal(data_, RecordOffset(n), b);
        if (rc != 0) return rc;
      }
      head = n;
    }
    header_.deleted_head = head;
  }
  header_.records = records;
  header_.deleted = deleted;
  header_.first_live = first;
  header_.last_live = last;
  return 0;
}

// ---- LOCK / UNLOCK ------------------------------------------------------------------

// The flag is written without a new time: the header's time tells waiting
// stations that the file is being updated, and a LOCK is no update.
int DatTable::WriteLockFlag(bool set) {
  if (set)
    header_.flags |= kFlagLocked;
  else
    header_.flags &= ~kFlagLocked;
  int rc = WriteHeader(false);
  if (rc == 0) rc = OsError(data_.Flush());
  return rc;
}

int DatTable::Lock() {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  if (!(flags_ & kPrivDenyNone) || (flags_ & kPrivLockedHere)) return 0;
  if (flags_ & kPrivReadOnly) return KOR_ERR_ACCESS_DENIED;
  int rc = LockHeader();
  if (rc != 0) return rc;
  rc = WriteLockFlag(true);
  if (rc != 0) {
    header_.flags &= ~kFlagLocked;
    return rc;
  }
  flags_ |= kPrivLockedHere;
  return 0;
}

int DatTable::LockSeconds(int32_t seconds) {
  const uint64_t start = Ticks();
  const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds) * 100 : 0;
  for (;;) {
    const int rc = Lock();
    if (rc != KOR_ERR_LOCKED || Ticks() - start >= limit) return rc;
    Kor$DELAY(kRoundPauseMs);
  }
}

int DatTable::Unlock() {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  if (!(flags_ & kPrivLockedHere)) return 0;
  int rc = LockHeader();
  if (rc == 0) rc = WriteLockFlag(false);
  if (rc == 0) flags_ &= ~kPrivLockedHere;
  return rc;
}

// ---- holds ------------------------------------------------------------------------

int DatTable::Hold(int32_t seconds) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  flags_ |= kPrivHoldArmed;
  hold_seconds_ = seconds < 0 ? -1 : seconds;
  return 0;
}

int DatTable::Release() {
  const int rc = ReleaseHold();
  flags_ &= ~kPrivHoldArmed;
  hold_seconds_ = -1;
  return rc;
}

void DatTable::CheckSeek(uint64_t offset) const {
  if (offset > kMaxSeek) {
    const std::string text = "ERROR - SEEKING " + name_ + " AT " + std::to_string(offset);
    Kor$rterr(kSysNegativeSeek, text.c_str());
  }
}

int DatTable::WriteStatus(uint32_t n, uint8_t status) {
  CheckSeek(RecordOffset(n));
  const uint8_t b[1] = {status};
  return Journal(data_, RecordOffset(n) + rec::kStatus, b);
}

// Takes this station's mark off the record it holds. The header image is
// left as it is (it may carry counts not yet written, in STREAM mode).
int DatTable::ReleaseHold() {
  if (held_ == 0) return 0;
  const uint32_t n = held_;
  held_ = 0;
  if (n == current_) current_prefix_[rec::kStatus] &= static_cast<uint8_t>(~kStatusHeld);
  if (!data_.is_open() || (flags_ & kPrivReadOnly)) return 0;
  // Byte 0 is taken for this write alone (the header is not re-read under
  // it), so it is given up again unless the caller held it already.
  const bool had_byte = (flags_ & kPrivHeaderLock) != 0;
  int rc = TakeHeaderByte();
  if (rc != 0) return rc;
  uint8_t status = 0;
  size_t got = 0;
  p::Status st = behind::ReadAt(data_, RecordOffset(n) + rec::kStatus, &status, 1, &got);
  if (!st.ok())
    rc = OsError(st);
  else if (got == 1 && (status & kStatusHeld))  // else the file was emptied meanwhile
    rc = WriteStatus(n, static_cast<uint8_t>(status & ~kStatusHeld));
  if (!had_byte) UnlockHeader();
  return rc;
}

// The hold rules for a record just read into io_ (any previous hold of this
// station is already given back):
//  - a station with a hold armed waits while another station holds the
//    record (KOR_ERR_HELD once its hold seconds have passed), then marks it its own;
//  - with RECOVER=n any reader waits, and after n seconds clears a mark
//    nobody gave back;
//  - any other reader reads a held record as it is.
// The waiting is done under byte 0, given up between two looks.
int DatTable::HoldRules(uint32_t n) {
  const bool holding = (flags_ & kPrivHoldArmed) && !(flags_ & kPrivReadOnly);
  const bool marked = (io_[rec::kStatus] & kStatusHeld) != 0;
  if (!holding && (!marked || recover_seconds_ <= 0)) return 0;
  const bool had_byte = (flags_ & kPrivHeaderLock) != 0;
  const int rc = HoldRulesUnderByte(n, holding);
  if (!had_byte) UnlockHeader();
  return rc;
}

int DatTable::HoldRulesUnderByte(uint32_t n, bool holding) {
  int rc = 0;
  if (holding) {
    // Look again under byte 0, where no station can take the record between
    // this look and the mark.
    rc = TakeHeaderByte();
    if (rc == 0) rc = LoadRaw(n);
    if (rc != 0) return rc;
  }
  if (io_[rec::kStatus] & kStatusHeld) {
    const uint64_t start = Ticks();
    for (;;) {
      const uint64_t waited = Ticks() - start;
      if (recover_seconds_ > 0 && waited >= static_cast<uint64_t>(recover_seconds_) * 100) {
        io_[rec::kStatus] &= static_cast<uint8_t>(~kStatusHeld);
        if (!(flags_ & kPrivReadOnly)) {
          rc = TakeHeaderByte();
          if (rc == 0) rc = WriteStatus(n, io_[rec::kStatus]);
          if (rc != 0) return rc;
        }
        break;
      }
      if (holding && hold_seconds_ >= 0 && waited >= static_cast<uint64_t>(hold_seconds_) * 100)
        return KOR_ERR_HELD;
      UnlockHeader();
      Kor$DELAY(kHoldPollMs);
      rc = TakeHeaderByte();
      if (rc == 0) rc = LoadRaw(n);
      if (rc != 0) return rc;
      if (!(io_[rec::kStatus] & kStatusHeld)) break;
    }
    // The holder may have deleted it before letting go.
    if ((io_[rec::kStatus] & kStatusDeleted) && !(flags_ & kPrivIgnoreStatus))
      return KOR_ERR_RECORD_NOT_FOUND;
  }
  if (holding) {
    io_[rec::kStatus] |= kStatusHeld;
    rc = WriteStatus(n, io_[rec::kStatus]);
    if (rc != 0) return rc;
    held_ = n;
  }
  return 0;
}

}  // namespace kor::dat
