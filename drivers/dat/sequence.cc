// DatTable: sequences in record order and in key order, and the key-order
// reads (GET_KEY, GET_KEY_POINTER, POINTER_KEY, POSITION_KEY, RECORDS_KEY).
#include <cstring>

#include "table.h"

namespace kor::dat {

namespace {
// Largest 32-bit record number. It is paired with 0 as the SeekGap bound: 0 for forward steps,
// this value for backward steps.
constexpr uint32_t kAnyLast = 0xFFFFFFFFu;

// Four-byte record number in Put32 order; Reget, ResetFile and ResetKey read this form back.
std::string RecnoText(uint32_t n) {
  std::string s(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}
}  // namespace

// ---- record order -----------------------------------------------------------

int DatTable::SetFile() {
  // The next step starts at the first live record going forward or the last live record going
  // backward.
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  seq_ = Sequence{};
  seq_.pending = Pending::kSetFile;
  return 0;
}

int DatTable::SetFilePointer(int32_t pointer) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  seq_ = Sequence{};
  seq_.pending = Pending::kFilePointer;
  // A negative pointer becomes 0.
  seq_.recno = pointer < 0 ? 0 : static_cast<uint32_t>(pointer);
  return 0;
}

int DatTable::ResetFile(std::string_view position) {
  // Position text shorter than four bytes acts like pointer 0.
  if (position.size() < 4) return SetFilePointer(0);
  return SetFilePointer(
      static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(position.data()))));
}

// One step in record order. With probe nothing is read into the buffer and
// the position stays.
int DatTable::StepFile(bool forward, bool probe, uint32_t* found) {
  int rc = RefreshIfShared();
  if (rc != 0) return rc;
  const bool ignore = (flags_ & kPrivIgnoreStatus) != 0;
  // With status ignored the bounds are the whole file 1..records. Otherwise they are the live
  // range, which is 0..0 when no record is live.
  const int64_t lo = ignore ? 1 : header_.first_live;
  const int64_t hi = ignore ? header_.records : header_.last_live;
  int64_t n = 0;
  bool start = true;
  switch (seq_.pending) {
    case Pending::kSetFile: n = forward ? lo : hi; break;
    case Pending::kFilePointer: n = seq_.recno; break;

    case Pending::kRunning:
      // A running sequence moves one record from where it last stopped.
      n = forward ? int64_t{seq_.recno} + 1 : int64_t{seq_.recno} - 1;
      start = false;
      break;
    default: return KOR_ERR_NO_RECORD;
  }
  if (probe && !forward && start) {
    // BOF right after a SET looks before the place the SET chose.
    n = (seq_.pending == Pending::kSetFile ? lo : n) - 1;
    start = false;
  }
  for (;;) {
    // The first record of a sequence is read wherever it is (record 0 or one
    // past the file answers KOR_ERR_RECORD_NOT_FOUND); later steps stop at
    // the live range.
    if (!start && (forward ? n > hi : (n < lo || n < 1))) return KOR_ERR_NO_RECORD;
    rc = LoadRaw(static_cast<uint32_t>(n < 0 ? 0 : n));
    if (rc != 0) return rc;
    // Deleted records are skipped in the direction of travel; after a skip, the live-range stop
    // applies.
    if ((io_[rec::kStatus] & kStatusDeleted) && !ignore) {
      n += forward ? 1 : -1;
      start = false;
      continue;
    }
    break;
  }
  *found = static_cast<uint32_t>(n);
  if (probe) return 0;
  rc = HoldRules(*found);
  if (rc == 0) rc = Accept(*found);
  if (rc != 0) return rc;
  // The position moves only once Accept has succeeded.
  seq_.recno = *found;
  seq_.pending = Pending::kRunning;
  return 0;
}

// ---- key order ----------------------------------------------------------------

int DatTable::StartKeySequence(int key, Pending pending, bool value_from_buffer, int32_t arg) {
  if (key_file(key) == nullptr)
    return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  std::vector<uint8_t> value;
  if (value_from_buffer) {
    if (int rc = KeyValueFromBuffer(key, &value); rc != 0) return rc;
  }
  seq_ = Sequence{};
  seq_.key = key;
  seq_.pending = pending;
  seq_.value = std::move(value);
  seq_.arg = arg < 0 ? 0 : static_cast<uint32_t>(arg);
  return 0;
}

// SetKey starts at either end of the key; the SETs below start at the buffer's value, the n-th
// entry, an exact value and record, or a value then record order.
int DatTable::SetKey(int key) { return StartKeySequence(key, Pending::kKeyFirst, false, 0); }

int DatTable::SetKeyKey(int key) { return StartKeySequence(key, Pending::kKeyValue, true, 0); }

int DatTable::SetKeyPointer(int key, int32_t n) {
  return StartKeySequence(key, Pending::kKeyNth, false, n);
}

int DatTable::SetKeyKeyPointer(int key, int32_t pointer) {
  return StartKeySequence(key, Pending::kKeyExact, true, pointer);
}

int DatTable::SetFileKey(int key) { return StartKeySequence(key, Pending::kFileKey, true, 0); }

// The position must be exactly a four-byte record number followed by a full key image, as
// PositionKey writes it. Any other length is not found.
int DatTable::ResetKey(int key, std::string_view position) {
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  if (position.size() != 4 + kf->KeyLength()) return KOR_ERR_RECORD_NOT_FOUND;
  seq_ = Sequence{};
  seq_.key = key;
  seq_.pending = Pending::kKeyExact;
  const auto* b = reinterpret_cast<const uint8_t*>(position.data());
  seq_.arg = Get32(b);
  seq_.value.assign(b + 4, b + position.size());
  return 0;
}

// Places a cursor for the first step of a pending key sequence.
int DatTable::StartKeyCursor(bool forward, KeyCursor* c) {
  KeyFile& kf = keys_[static_cast<size_t>(seq_.key)].file;
  switch (seq_.pending) {
    case Pending::kKeyFirst:
      if (forward)
        kf.SetBeforeFirst(c);
      else
        kf.SetAfterLast(c);
      return 0;
    case Pending::kKeyValue:
    // Bound 0 forward or kAnyLast backward places the cursor so the first step lands on an entry
    // with the value.
    case Pending::kFileKey: return kf.SeekGap(seq_.value, forward ? 0 : kAnyLast, c);
    case Pending::kKeyExact:
      // Forward uses bound arg and backward uses arg+1, so a step in either direction reaches the
      // (value, arg) entry. kAnyLast gets no +1, which would wrap to 0.
      return kf.SeekGap(seq_.value,
                        forward ? seq_.arg : (seq_.arg == kAnyLast ? kAnyLast : seq_.arg + 1), c);
    case Pending::kKeyNth: {
      uint32_t count = 0;
      int rc = kf.Count(&count);
      if (rc != 0) return rc;
      // The rank is clamped to the count. Example: arg 50 with 20 entries steps from the 20th
      // entry; 0 answers no record.
      uint32_t n = seq_.arg > count ? count : seq_.arg;
      if (n == 0) return KOR_ERR_NO_RECORD;
      KeyEntry e;
      rc = kf.SeekNth(n, c, &e);
      if (rc != 0) return rc == KOR_ERR_RECORD_NOT_FOUND ? KOR_ERR_NO_RECORD : rc;
      // The n-th entry is turned into a gap around it, the same way as kKeyExact.
      return kf.SeekGap(e.value, forward ? e.recno : (e.recno == kAnyLast ? kAnyLast : e.recno + 1),
                        c);
    }
    default: return KOR_ERR_NO_RECORD;
  }
}

int DatTable::StepKey(bool forward, bool probe) {
  KeyState& ks = keys_[static_cast<size_t>(seq_.key)];
  KeyFile& kf = ks.file;
  // Works on a copy; seq_.cursor changes only when a step finishes.
  KeyCursor cursor = seq_.cursor;
  if (seq_.pending != Pending::kRunning) {
    // A probe looks from the place the SET chose (before its first record);
    // a real step backward starts from the far end.
    int rc = StartKeyCursor(forward || probe, &cursor);
    if (rc == KOR_ERR_NO_RECORD && probe) return KOR_ERR_NO_RECORD;
    if (rc != 0) return rc;
  }
  for (int attempt = 0;; ++attempt) {
    KeyEntry e;
    int rc = forward ? kf.Next(&cursor, &e) : kf.Prev(&cursor, &e);
    if (rc == KOR_ERR_RECORD_NOT_FOUND) rc = KOR_ERR_NO_RECORD;
    if (rc != 0) return rc;
    if (seq_.pending == Pending::kFileKey) {
      // SET_FILE_KEY: the key only finds the start; record order goes on.
      if (probe) return 0;
      const int key = seq_.key;
      // The sequence becomes record order from the found record number, which StepFile reads as
      // the first record of that sequence.
      seq_ = Sequence{};
      seq_.pending = Pending::kFilePointer;
      seq_.recno = e.recno;
      uint32_t found = 0;
      rc = StepFile(forward, false, &found);
      (void)key;
      return rc;
    }
    if (probe) return 0;
    rc = RefreshIfShared();
    if (rc == 0) rc = LoadRaw(e.recno);
    if (rc == 0 && (io_[rec::kStatus] & kStatusDeleted) && !(flags_ & kPrivIgnoreStatus))
      rc = KOR_ERR_RECORD_NOT_FOUND;
    if (rc == 0) rc = HoldRules(e.recno);
    if (rc == 0) rc = Accept(e.recno);
    bool stale = false;
    // Under deny-none, a record that no longer carries the entry's key value is stale.
    if (rc == 0 && (flags_ & kPrivDenyNone) && (ks.excluded || ks.image != e.value)) stale = true;
    // Up to eight re-searches; after that, a stale record is accepted as read.
    if ((rc == KOR_ERR_RECORD_NOT_FOUND || stale) && attempt < 8) {
      // The record is gone or moved on another station: find the place again
      // (and do not keep a hold on a record that was not asked for).
      if (stale) (void)ReleaseHold();
      cursor.MarkForResearch();
      flags_ &= ~kPrivCurrent;
      continue;
    }
    if (rc == KOR_ERR_RECORD_NOT_FOUND) rc = KOR_ERR_NO_RECORD;
    if (rc != 0) {
      flags_ &= ~kPrivCurrent;
      seq_.cursor = cursor;
      // The cursor is kept but marked, so the next step searches for its place again.
      seq_.cursor.MarkForResearch();
      return rc;
    }
    seq_.cursor = cursor;
    seq_.pending = Pending::kRunning;
    return 0;
  }
}

int DatTable::Step(bool forward, bool probe) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  // A probe keeps the hold and the current record. A real step ends the hold first.
  int rc = probe ? 0 : ReleaseHold();
  if (rc != 0) return rc;
  if (seq_.key >= 0) {
    if (key_file(seq_.key) == nullptr) return KOR_ERR_NO_RECORD;
    rc = StepKey(forward, probe);
  } else {
    uint32_t found = 0;
    rc = StepFile(forward, probe, &found);
  }
  if (rc != 0 && !probe) flags_ &= ~kPrivCurrent;
  return rc;
}

int DatTable::Next() { return Step(true, false); }
int DatTable::Previous() { return Step(false, false); }

int DatTable::Skip(int32_t count) {
  // Takes |count| steps and stops at the first failure; count 0 does nothing. int64 keeps the
  // negation of INT32_MIN from overflowing.
  for (int64_t i = 0; i < (count < 0 ? -int64_t{count} : count); ++i) {
    int rc = Step(count > 0, false);
    if (rc != 0) return rc;
  }
  return 0;
}

int DatTable::Bof(bool* at) {
  // No record before the position means BOF with result 0. Any other error also sets *at and is
  // returned.
  int rc = Step(false, true);
  *at = rc != 0;
  return rc == KOR_ERR_NO_RECORD ? 0 : rc;
}

int DatTable::Eof(bool* at) {
  int rc = Step(true, true);
  *at = rc != 0;
  return rc == KOR_ERR_NO_RECORD ? 0 : rc;
}

uint32_t DatTable::PointerFile() const { return (flags_ & kPrivCurrent) ? current_ : 0; }

std::string DatTable::PositionFile() const {
  return (flags_ & kPrivCurrent) ? RecnoText(current_) : std::string();
}

// ---- key-order reads ----------------------------------------------------------

int DatTable::GetKey(int key) {
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  std::vector<uint8_t> value;
  int rc = KeyValueFromBuffer(key, &value);
  if (rc != 0) return rc;
  for (int attempt = 0;; ++attempt) {
    KeyCursor c;
    KeyEntry e;
    rc = kf->SeekGap(value, 0, &c);
    if (rc == 0) rc = kf->Next(&c, &e);
    if (rc == KOR_ERR_NO_RECORD || (rc == 0 && e.value != value)) rc = KOR_ERR_RECORD_NOT_FOUND;
    if (rc == 0) rc = ReadDirect(e.recno);
    if (rc == 0 && (flags_ & kPrivDenyNone)) {
      const KeyState& ks = keys_[static_cast<size_t>(key)];
      if ((ks.excluded || ks.image != value) && attempt < 8) continue;
    }
    if (rc == KOR_ERR_RECORD_NOT_FOUND && (flags_ & kPrivDenyNone) && attempt < 1) continue;
    if (rc != 0) flags_ &= ~kPrivCurrent;
    return rc;
  }
}

int DatTable::GetKeyPointer(int key, int32_t n) {
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  // Ranks start at 1; zero or negative is not found and leaves no current record.
  if (n <= 0) {
    flags_ &= ~kPrivCurrent;
    return KOR_ERR_RECORD_NOT_FOUND;
  }
  KeyCursor c;
  KeyEntry e;
  int rc = kf->SeekNth(static_cast<uint32_t>(n), &c, &e);
  if (rc == 0) rc = ReadDirect(e.recno);
  if (rc != 0) flags_ &= ~kPrivCurrent;
  return rc;
}

int DatTable::PointerKey(int key, uint32_t* rank) {
  *rank = 0;
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  // With no current record the rank is 0 and the result 0.
  if (!(flags_ & kPrivCurrent)) return 0;
  return kf->Rank(current_, rank);
}

int DatTable::PositionKey(int key, std::string* position) {
  position->clear();
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  const KeyState& ks = keys_[static_cast<size_t>(key)];
  // No current record or no entry in this key gives an empty position.
  if (!(flags_ & kPrivCurrent) || ks.excluded) return 0;
  *position = RecnoText(current_);
  position->append(reinterpret_cast<const char*>(ks.image.data()), ks.image.size());
  return 0;
}

int DatTable::RecordsKey(int key, uint32_t* count) {
  *count = 0;
  KeyFile* kf = key_file(key);
  if (kf == nullptr) return data_.is_open() ? KOR_ERR_INVALID_KEY_FILE : KOR_ERR_NO_RECORD;
  // Counts the entries in the key file, which can differ from the number of records because
  // excluded records have no entry.
  return kf->Count(count);
}

}  // namespace kor::dat
