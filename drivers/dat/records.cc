// DatTable: reading records by number, and ADD/APPEND/PUT/DELETE with the
// deleted chain, the live range and key maintenance.
#include <cstring>

#include "key/write_behind.h"
#include "table.h"

namespace kor::dat {

namespace p = kor::platform;

// Reads the whole slot of record n (prefix and data) into io_ through the write-behind layer.
// Numbers outside 1..header_.records answer KOR_ERR_RECORD_NOT_FOUND. A short read answers
// KOR_ERR_INVALID_DATA, so io_ holds a complete slot only when this returns 0.
int DatTable::LoadRaw(uint32_t n) {
  if (n == 0 || n > header_.records) return KOR_ERR_RECORD_NOT_FOUND;
  size_t got = 0;
  p::Status st = behind::ReadAt(data_, RecordOffset(n), io_.data(), io_.size(), &got);
  if (!st.ok()) return OsError(st);
  if (got < io_.size()) return KOR_ERR_INVALID_DATA;
  return 0;
}

// Recomputes each open key's image of the record buffer, which is the value that key file holds
// for the current record. excluded marks keys with no entry: every key of a deleted record, an
// optional key whose fields are blank, and a key whose Encode fails. DuplicateOf and MaintainKeys
// compare against these images, so they must follow each new current record.
void DatTable::RefreshKeyImages(bool deleted) {
  std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(block_->record), decl_.reclen);
  for (size_t i = 0; i < keys_.size(); ++i) {
    KeyState& ks = keys_[i];
    if (!ks.file.is_open()) continue;
    if (deleted) {
      ks.excluded = true;
      continue;
    }
    if (ks.file.decl().optional && ks.file.IsBlank(record)) {
      ks.excluded = true;
      continue;
    }
    ks.excluded = ks.file.Encode(record, &ks.image) != 0;
  }
}

// Turns the slot in io_ into the current record. The data is descrambled, copied into the caller's
// buffer up to decl_.reclen and converted for OEM, and the prefix is kept in current_prefix_.
int DatTable::Accept(uint32_t n) {
  const uint32_t len = DataLength();
  uint8_t* data = io_.data() + rec::kPrefixSize;
  // The watch copy is taken before descrambling, so it matches the raw bytes that Write later
  // rereads from disk.
  if (flags_ & kPrivWatchArmed) {
    watch_.assign(data, data + len);
    watched_ = n;
  }
  if (header_.flags & kFlagEncrypt) Scramble(std::span<uint8_t>(data, len), key_);
  std::memcpy(block_->record, data, std::min<uint32_t>(len, decl_.reclen));
  if (block_->attributes & KOR_FA_OEM) ConvertText(block_->record, true);
  std::memcpy(current_prefix_, io_.data(), rec::kPrefixSize);
  const bool deleted = (io_[rec::kStatus] & kStatusDeleted) != 0;
  int rc = 0;
  // kPrivNoMemo skips the memo, and kPrivMemoNotLoaded records that it was skipped, so a later PUT
  // keeps the stored memo. A deleted record reads memo 0 because its pointer field holds the
  // deleted-chain link, not a memo pointer.
  if (decl_.memo) {
    if (flags_ & kPrivNoMemo) {
      flags_ |= kPrivMemoNotLoaded;
      memo_read_ = false;
    } else {
      flags_ &= ~kPrivMemoNotLoaded;
      rc = ReadMemo(deleted ? 0 : Get32(io_.data() + rec::kPointer));
    }
  }
  // The one-shot flags are cleared whether or not the memo read succeeded.
  flags_ &= ~(kPrivNoMemo | kPrivWatchArmed);
  // On a failed memo read the buffer has already been overwritten, yet no record is current.
  if (rc != 0) {
    flags_ &= ~kPrivCurrent;
    return rc;
  }
  current_ = n;
  flags_ |= kPrivCurrent;
  RefreshKeyImages(deleted);
  return 0;
}

// Reads by number: ends any hold, refreshes shared state, loads the slot, refuses a deleted record
// unless status is ignored, applies hold rules and accepts. Any failure clears current and the
// one-shot flags, so they cannot carry over into the next read.
int DatTable::ReadDirect(uint32_t n) {
  int rc = ReleaseHold();
  if (rc == 0) rc = RefreshIfShared();
  if (rc == 0) rc = LoadRaw(n);
  if (rc == 0 && (io_[rec::kStatus] & kStatusDeleted) && !(flags_ & kPrivIgnoreStatus))
    rc = KOR_ERR_RECORD_NOT_FOUND;
  if (rc == 0) rc = HoldRules(n);
  if (rc == 0) rc = Accept(n);
  if (rc != 0) {
    flags_ &= ~(kPrivCurrent | kPrivNoMemo | kPrivWatchArmed);
  }
  return rc;
}

int DatTable::GetPointer(int32_t pointer) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  if (pointer <= 0) {
    flags_ &= ~kPrivCurrent;
    return KOR_ERR_RECORD_NOT_FOUND;
  }
  return ReadDirect(static_cast<uint32_t>(pointer));
}

// The first four bytes are the record number as RecnoText writes it. Extra bytes are ignored, so a
// key position, which also begins with the record number, works here too.
int DatTable::Reget(std::string_view position) {
  if (position.size() < 4) return KOR_ERR_RECORD_NOT_FOUND;
  return GetPointer(static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t*>(position.data()))));
}

// Rewrites only the status byte and 32-bit pointer of record n, leaving its data untouched; the
// deleted chain is linked this way.
int DatTable::WritePrefix(uint32_t n, uint8_t status, uint32_t pointer) {
  uint8_t b[rec::kPrefixSize];
  b[rec::kStatus] = status;
  Put32(b + rec::kPointer, pointer);
  CheckSeek(RecordOffset(n));
  return Journal(data_, RecordOffset(n), b);
}

// Builds the full slot in io_ from the buffer: the data is zero-padded to DataLength, then
// OEM-converted, then scrambled, which is the reverse of Accept's order. io_ afterwards holds the
// written disk image, and Write takes its watch copy from there.
int DatTable::WriteRecord(uint32_t n, uint8_t status, uint32_t pointer) {
  const uint32_t len = DataLength();
  std::vector<uint8_t>& b = io_;
  b[rec::kStatus] = status;
  Put32(b.data() + rec::kPointer, pointer);
  uint8_t* data = b.data() + rec::kPrefixSize;
  std::memset(data, 0, len);
  std::memcpy(data, block_->record, std::min<uint32_t>(len, decl_.reclen));
  if (block_->attributes & KOR_FA_OEM) ConvertText(reinterpret_cast<char*>(data), false);
  if (header_.flags & kFlagEncrypt) Scramble(std::span<uint8_t>(data, len), key_);
  CheckSeek(RecordOffset(n));
  int rc = Journal(data_, RecordOffset(n), b);
  if (rc == 0) std::memcpy(current_prefix_, b.data(), rec::kPrefixSize);
  return rc;
}

// Takes record n out of the deleted chain (it is being undeleted).
int DatTable::UnlinkDeleted(uint32_t n) {
  uint32_t prev = 0;
  uint32_t cur = header_.deleted_head;
  uint8_t status = 0;
  uint32_t next = 0;
  // Walks the chain from deleted_head, following each prefix's pointer. More than header_.records
  // steps means a cycle. Example: chain 7→3→0, unlinking 3 gives prev=7 and next=0, and record 7's
  // prefix is rewritten to point to 0.
  for (uint32_t steps = 0; cur != 0; ++steps) {
    if (steps > header_.records) return KOR_ERR_INVALID_DATA;  // the chain loops
    int rc = ReadPrefix(cur, &status, &next);
    if (rc != 0) return rc;
    if (cur == n) break;
    prev = cur;
    cur = next;
  }
  if (cur == n) {
    if (prev == 0) {
      header_.deleted_head = next;
    } else {
      uint8_t pstatus = 0;
      uint32_t pnext = 0;
      int rc = ReadPrefix(prev, &pstatus, &pnext);
      if (rc == 0) rc = WritePrefix(prev, pstatus, next);
      if (rc != 0) return rc;
    }
  }
  // The count falls by one but never below zero.
  if (header_.deleted > 0) --header_.deleted;
  return 0;
}

// Called after n is deleted. If n bounded the live range, the bound moves inward to the nearest
// record not marked deleted. Example: range 2..5 with record 3 deleted; deleting 2 makes
// first_live 4.
int DatTable::NarrowLiveRange(uint32_t n) {
  uint8_t status = 0;
  uint32_t pointer = 0;
  if (n == header_.first_live) {
    uint32_t m = n + 1;
    for (; m <= header_.last_live; ++m) {
      int rc = ReadPrefix(m, &status, &pointer);
      if (rc != 0) return rc;
      if (!(status & kStatusDeleted)) break;
    }
    // No live record is left, so both bounds become 0.
    if (m > header_.last_live) {
      header_.first_live = 0;
      header_.last_live = 0;
      return 0;
    }
    header_.first_live = m;
  }
  if (n == header_.last_live) {
    uint32_t m = n - 1;
    // m > 0 stops the unsigned count from wrapping below record 1.
    for (; m >= header_.first_live && m > 0; --m) {
      int rc = ReadPrefix(m, &status, &pointer);
      if (rc != 0) return rc;
      if (!(status & kStatusDeleted)) break;
    }
    header_.last_live = m;
  }
  return 0;
}

int DatTable::KeyValueFromBuffer(int key, std::vector<uint8_t>* value) {
  std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(block_->record), decl_.reclen);
  return keys_[static_cast<size_t>(key)].file.Encode(record, value);
}

// Reports whether the buffer's value for a unique key is already in the key file. Keys that allow
// duplicates, index keys, closed keys and blank optional keys never clash.
int DatTable::DuplicateOf(int key, bool exempt_current, bool* duplicate) {
  *duplicate = false;
  KeyState& ks = keys_[static_cast<size_t>(key)];
  if (!ks.file.is_open()) return 0;
  const KeyDecl& kd = ks.file.decl();
  if (kd.duplicates || kd.index) return 0;
  std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(block_->record), decl_.reclen);
  if (kd.optional && ks.file.IsBlank(record)) return 0;
  std::vector<uint8_t> value;
  int rc = ks.file.Encode(record, &value);
  if (rc != 0) return rc;
  // With exempt_current, a PUT that keeps the current record's value is not counted as its own
  // duplicate.
  if (exempt_current && (flags_ & kPrivCurrent) && !ks.excluded && value == ks.image) return 0;
  return ks.file.Contains(value, duplicate);
}

int DatTable::DuplicateKey(int key, bool* duplicate) {
  *duplicate = false;
  if (!data_.is_open() || key < 0 || key >= static_cast<int>(keys_.size()))
    return KOR_ERR_NO_RECORD;
  return DuplicateOf(key, true, duplicate);
}

// Stops at the first clashing key. It returns 0 with *duplicate false when no key clashes.
int DatTable::DuplicateFile(bool* duplicate) {
  *duplicate = false;
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  for (int i = 0; i < static_cast<int>(keys_.size()); ++i) {
    int rc = DuplicateOf(i, true, duplicate);
    if (rc != 0 || *duplicate) return rc;
  }
  return 0;
}

// Key maintenance after a record write; *done counts the keys changed.
int DatTable::MaintainKeys(WriteMode mode, uint32_t n, int* done) {
  // DELETE removes each entry by its saved image. PUT skips unchanged values and otherwise removes
  // the old entry before inserting the new one. ADD only inserts. Index keys are left out.
  std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(block_->record), decl_.reclen);
  for (size_t i = 0; i < keys_.size(); ++i) {
    KeyState& ks = keys_[i];
    if (!ks.file.is_open() || ks.file.decl().index) continue;
    int rc = 0;
    if (mode == WriteMode::kDelete) {
      if (!ks.excluded) rc = ks.file.Remove(ks.image, n);
      ks.excluded = true;
    } else {
      const bool blank = ks.file.decl().optional && ks.file.IsBlank(record);
      std::vector<uint8_t> value;
      if (!blank) rc = ks.file.Encode(record, &value);
      // An unchanged value under PUT is skipped and is not counted in *done.
      if (rc == 0 && mode == WriteMode::kPut && !ks.excluded && !blank && value == ks.image)
        continue;
      // excluded is set as soon as the old entry is gone, so a failed Insert leaves the state
      // showing no entry.
      if (rc == 0 && mode == WriteMode::kPut && !ks.excluded) {
        rc = ks.file.Remove(ks.image, n);
        ks.excluded = true;
      }
      if (rc == 0 && !blank) {
        rc = ks.file.Insert(value, n);
        if (rc == 0) {
          ks.image = std::move(value);
          ks.excluded = false;
        }
      }
    }
    // Stops at the first failure; keys already changed stay changed.
    if (rc != 0) return rc;
    ++*done;
  }
  return 0;
}

// Shared path of ADD, APPEND, PUT and DELETE. The order is status and watch checks, then duplicate
// checks, then unlinking on undelete, then choosing the slot, writing data, maintaining keys and
// writing the header. Nothing is written until every check has passed.
int DatTable::Write(WriteMode mode) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  if (flags_ & kPrivReadOnly) return KOR_ERR_ACCESS_DENIED;
  const bool put = mode == WriteMode::kPut;
  const bool del = mode == WriteMode::kDelete;
  const bool adding = mode == WriteMode::kAdd || mode == WriteMode::kAppend;
  if ((put || del) && !(flags_ & kPrivCurrent)) return KOR_ERR_NO_RECORD;
  int rc = LockHeader();
  if (rc != 0) return rc;

  bool undelete = false;
  uint32_t n = current_;
  if (put || del) {
    // Another station may have changed the status, so the prefix is reread from disk before the
    // checks below.
    if (flags_ & kPrivDenyNone) {
      uint32_t pointer = 0;
      rc = ReadPrefix(n, &current_prefix_[rec::kStatus], &pointer);
      if (rc != 0) return rc;
      Put32(current_prefix_ + rec::kPointer, pointer);
    }
    const uint8_t status = current_prefix_[rec::kStatus];
    if (status & kStatusDeleted) {
      if (!(flags_ & kPrivIgnoreStatus)) return KOR_ERR_RECORD_NOT_FOUND;
      undelete = true;
      // A record deleted meanwhile by another station has no key entries.
      for (auto& k : keys_) k.excluded = true;
    }
    // A record held by another station is refused. When status is ignored, the held bit is instead
    // dropped from the status that gets written.
    if ((status & kStatusHeld) && held_ != n) {
      if (!(flags_ & kPrivIgnoreStatus)) return KOR_ERR_ACCESS_DENIED;
      current_prefix_[rec::kStatus] &= static_cast<uint8_t>(~kStatusHeld);
    }
  }
  // The data on disk is compared with the copy taken when the record was read. Any difference
  // refuses the PUT with KOR_ERR_CHANGED.
  if (put && watched_ == n && watched_ != 0) {
    std::vector<uint8_t> disk(io_.size());
    size_t got = 0;
    p::Status st = behind::ReadAt(data_, RecordOffset(n), disk.data(), disk.size(), &got);
    if (!st.ok()) return OsError(st);
    if (got < disk.size()) return KOR_ERR_INVALID_DATA;
    if (watch_.size() != DataLength() ||
        std::memcmp(disk.data() + rec::kPrefixSize, watch_.data(), watch_.size()) != 0)
      return KOR_ERR_CHANGED;
  }
  if (mode == WriteMode::kAdd || put) {
    for (int i = 0; i < static_cast<int>(keys_.size()); ++i) {
      bool dup = false;
      // An undeleted record has no key entries, so it gets no exemption for its own value.
      rc = DuplicateOf(i, put && !undelete, &dup);
      if (rc != 0) return rc;
      if (dup) return KOR_ERR_DUPLICATE_KEY;
    }
  }
  if (undelete) {
    rc = UnlinkDeleted(n);
    if (rc != 0) return rc;
  }

  // The record number an ADD/APPEND writes.
  bool reuse = false;
  uint32_t next_head = 0;
  // Example: records=10 and deleted_head=4 whose prefix points to 9. With reclaim, n=4 and
  // next_head=9; without reclaim, n=11.
  if (adding) {
    n = header_.records + 1;
    if ((header_.flags & kFlagReclaim) && header_.deleted_head != 0) {
      uint8_t status = 0;
      rc = ReadPrefix(header_.deleted_head, &status, &next_head);
      if (rc != 0) return rc;
      // The head is reused only if its prefix still shows deleted.
      if (status & kStatusDeleted) {
        reuse = true;
        n = header_.deleted_head;
      }
    }
  }

  // Snapshot for restoring the header counts when a later step fails.
  const Header before = header_;
  // PUT and DELETE keep the current memo pointer. Adds start from 0.
  uint32_t memo_pointer = adding ? 0 : Get32(current_prefix_ + rec::kPointer);
  // Frees the memo, sets the deleted bit, clears the held bit and links n in front of the old
  // chain head.
  if (del) {
    if (decl_.memo && memo_pointer != 0) {
      rc = FreeMemoChain(memo_pointer);
      if (rc != 0) return rc;
    }
    const uint8_t status =
        static_cast<uint8_t>((current_prefix_[rec::kStatus] | kStatusDeleted) & ~kStatusHeld);
    rc = WritePrefix(n, status, header_.deleted_head);
    if (rc != 0) return rc;
    current_prefix_[rec::kStatus] = status;
    Put32(current_prefix_ + rec::kPointer, header_.deleted_head);
    header_.deleted_head = n;
    ++header_.deleted;
    rc = NarrowLiveRange(n);
  } else {
    // A PUT whose memo was never loaded keeps the stored pointer and does not rewrite the memo.
    if (decl_.memo && !(put && (flags_ & kPrivMemoNotLoaded))) {
      if (adding) memo_read_ = false;
      rc = WriteMemo(&memo_pointer);
      if (rc != 0) return rc;
    }
    const uint8_t status = put ? kStatusPut : kStatusAdded;
    if (adding) {
      if (!reuse) header_.records = n;
      // Make room on disk before the header can count the record.
    }
    rc = WriteRecord(n, status, memo_pointer);
    if (rc != 0) {
      header_ = before;
      return rc;
    }
    // The chain head advances only after the slot was written successfully.
    if (reuse) {
      header_.deleted_head = next_head;
      if (header_.deleted > 0) --header_.deleted;
    }
    // The live range widens to take in n.
    if (header_.last_live < n) header_.last_live = n;
    if (header_.first_live == 0 || header_.first_live > n) header_.first_live = n;
  }

  if (rc == 0 && mode != WriteMode::kAppend) {
    int done = 0;
    // All images are marked excluded first, so ADD only inserts and never removes the previous
    // current record's entries.
    if (mode == WriteMode::kAdd) RefreshKeyImages(true);
    rc = MaintainKeys(mode, n, &done);
    // The counts are restored, no record is left current, and the header is still written. The
    // data slot already written stays on disk.
    if (rc != 0) {
      if (adding && !reuse) header_.records = before.records;
      if (del && header_.deleted > 0) --header_.deleted;
      flags_ &= ~kPrivCurrent;
      (void)WriteHeader(true);
      return rc;
    }
  }
  if (rc != 0) return rc;

  // ADD, DELETE, an undeleting PUT, or a PUT that maintains header time writes the header at once.
  // APPEND defers it with kPrivHeaderPending unless write-through is set.
  if (mode == WriteMode::kAdd || del || (put && (undelete || (flags_ & kPrivMaintainHeaderTime)))) {
    rc = WriteHeader(true);
  } else if (mode == WriteMode::kAppend) {
    if (flags_ & kPrivWriteThrough)
      rc = WriteHeader(true);
    else
      flags_ |= kPrivHeaderPending;
  }
  if (rc == 0 && (flags_ & kPrivWriteThrough)) rc = OsError(data_.Flush());
  if (rc != 0) return rc;

  // PUT and DELETE write the status without the held bit: this station's
  // hold on the record ends with them.
  if ((put || del) && held_ == n) held_ = 0;
  if (del) {
    flags_ &= ~kPrivCurrent;
  } else {
    current_ = n;
    flags_ |= kPrivCurrent;
    flags_ &= ~kPrivMemoNotLoaded;
    // APPEND skipped key maintenance, so the images are brought up to date here.
    if (mode == WriteMode::kAppend) RefreshKeyImages(false);
    // For adds, the watch copy comes from io_, which WriteRecord left holding the written data.
    if (adding && (flags_ & kPrivWatchArmed)) {
      watch_.assign(io_.begin() + rec::kPrefixSize, io_.end());
      watched_ = n;
      flags_ &= ~kPrivWatchArmed;
    }
  }
  return 0;
}

int DatTable::Add() { return Write(WriteMode::kAdd); }
int DatTable::Append() { return Write(WriteMode::kAppend); }
int DatTable::Put() { return Write(WriteMode::kPut); }
int DatTable::Delete() { return Write(WriteMode::kDelete); }

// Writes the caller's buffer and memo into record `pointer`. The target is read first so that it
// becomes current and passes the status and hold checks; then the saved buffer is restored and Put
// runs.
int DatTable::PutPointer(int32_t pointer) {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  std::vector<char> record(block_->record, block_->record + decl_.reclen);
  std::vector<char> memo;
  if (char* m = MemoBuffer()) memo.assign(m, m + memo_size_);
  const uint32_t previous = (flags_ & kPrivCurrent) ? current_ : 0;
  auto restore = [&] {
    std::memcpy(block_->record, record.data(), record.size());
    if (char* m = MemoBuffer()) std::memcpy(m, memo.data(), memo.size());
  };
  int rc = pointer <= 0 ? KOR_ERR_RECORD_NOT_FOUND : ReadDirect(static_cast<uint32_t>(pointer));
  // On failure the previous record is reread and the caller's buffer restored, so the caller's
  // data survives.
  if (rc != 0) {
    if (previous != 0) (void)ReadDirect(previous);
    restore();
    return rc;
  }
  restore();
  // Put must write the memo even though ReadDirect may have skipped it.
  flags_ &= ~kPrivMemoNotLoaded;
  memo_read_ = false;  // the memo buffer is the caller's: always write it
  return Put();
}

}  // namespace kor::dat
