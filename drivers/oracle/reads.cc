// Reading: the current sequence and how NEXT and PREVIOUS move through it,
// exact reads, positions, counts and the duplicate tests.
//
// A SET records where a sequence starts and starts its forward statement at
// once (the first fetch overlapping with the program's work); the first NEXT
// reads from it, the first PREVIOUS runs the backward statement instead.
// After the first row the statement in use is read on in its own order; a
// change of direction first serves the rows already fetched, then binds the
// current record's key value into the statement of the other direction and
// steps over the rows up to and including the current record (matched on
// the primary key), so that the current record never comes back.
#include <cstring>

#include "convert.h"
#include "table.h"

namespace kor::oracle {

namespace {

bool PollsOnly(int32_t op) {
  return op == KOR_OP_NEXT || op == KOR_OP_PREVIOUS || op == KOR_OP_POSITION_FILE ||
         op == KOR_OP_POSITION_KEY;
}

}  // namespace

int32_t OraTable::UsableKey(const OraKey& key) const {
  return key.usable ? 0 : KOR_ERR_INVALID_KEY_FILE;
}

int32_t OraTable::CompleteOutstanding(int32_t op) {
  if (started_ == nullptr || !started_->pending) return 0;
  const int status = Complete(*started_, PollsOnly(op));
  if (status == 0) return 0;
  started_ = nullptr;
  return Report(status);
}

void OraTable::AbandonStarted() {
  if (started_ != nullptr) Cancel(*started_);
  started_ = nullptr;
}

void OraTable::ClearSequence() {
  AbandonStarted();
  running_ = nullptr;
  sequence_ = Sequence::kNone;
  sequence_key_ = nullptr;
  sequence_value_.clear();
  reset_primary_.reset();
  forward_ = true;
  edge_ = 0;
  skip_ = 0;
}

void OraTable::StartAhead(OraCursor& c, const KeyValue* value) {
  // A failure here is the first read's to report: it runs the statement again.
  // The one-shot hint is spent by the first read, which may have to run the
  // statement again.
  const std::string one_shot = one_shot_hint_;
  const int status = Start(c, value);
  one_shot_hint_ = one_shot;
  if (status == 0)
    started_ = &c;
  else
    c.executed = false;
}

int32_t OraTable::SetFile() {
  ClearSequence();
  TakeFilter();
  sequence_ = Sequence::kFile;
  StartAhead(Slot(kKindFileAll, nullptr), nullptr);
  return 0;
}

int32_t OraTable::SetKey(OraKey& key) {
  if (int32_t r = UsableKey(key)) return r;
  ClearSequence();
  TakeFilter();
  sequence_ = Sequence::kKeyStart;
  sequence_key_ = &key;
  StartAhead(Slot(kKindKeyAll, &key), nullptr);
  return 0;
}

int32_t OraTable::SetKeyKey(OraKey& key) {
  if (int32_t r = UsableKey(key)) return r;
  ClearSequence();
  TakeFilter();
  TrackNulls();
  sequence_ = Sequence::kKeyValue;
  sequence_key_ = &key;
  sequence_value_ = KeyValueOf(key, state_->record, current_.data());
  StartAhead(Slot(kKindKeyFrom, &key), &sequence_value_);
  return 0;
}

int32_t OraTable::ResetKey(OraKey& key, std::string_view position) {
  if (int32_t r = UsableKey(key)) return r;
  const OraKey* pk = primary();
  const bool with_primary = pk != nullptr && pk != &key;
  auto decoded =
      DecodePosition(position, with_primary ? std::optional<int>(pk->number) : std::nullopt,
                     with_primary ? pk->value_size : 0, key.number, key.value_size);
  if (!decoded) return KOR_ERR_BAD_POSITION;
  ClearSequence();
  if (decoded->primary) WriteKeyValue(*pk, *decoded->primary, state_->record, current_.data());
  WriteKeyValue(key, decoded->key, state_->record, current_.data());
  nulls_current_ = true;  // looked at again by the next read
  sequence_ = Sequence::kReset;
  sequence_key_ = &key;
  sequence_value_ = decoded->key;
  if (decoded->primary)
    reset_primary_ = decoded->primary;
  else if (pk == &key)
    reset_primary_ = decoded->key;
  return 0;
}

int32_t OraTable::Skip(int32_t count) {
  skip_ = count;
  return 0;
}

int32_t OraTable::Read(bool forward) {
  TrackNulls();
  int32_t r = 0;
  if (skip_ != 0) {
    const int32_t n = skip_;
    skip_ = 0;
    // A HOLD is for the record the program reads, not the ones skipped.
    hold_suspended_ = true;
    for (int32_t i = 0; i < (n < 0 ? -n : n) && r == 0; ++i) r = Step(n > 0);
    hold_suspended_ = false;
  }
  if (r == 0) r = Step(forward);
  hold_.reset();
  return r;
}

int32_t OraTable::StartSequence(OraCursor& c, const KeyValue* value) {
  if (started_ == &c && c.executed) {
    // The statement started at the SET serves when nothing that shapes its
    // text changed since (a HOLD, a hint, a filter, national sorting).
    const std::string hint =
        ComposeHint(one_shot_hint_, c.key != nullptr ? c.key->hint : "", file_hint_);
    const bool hold = HoldNow(c.kind);
    if (PreparedText(StatementText(c.kind, c.key, value), hint, hold) == c.text) {
      started_ = nullptr;
      one_shot_hint_.clear();  // spent by the statement it shaped
      return 0;
    }
  }
  AbandonStarted();
  const int status = Start(c, value);
  return status == 0 ? 0 : Report(status);
}

int32_t OraTable::FirstRow(OraCursor& c, bool forward) {
  const int32_t r = Advance(c);
  if (r == KOR_ERR_NO_RECORD) edge_ = forward ? 1 : -1;
  if (r != 0) return r;
  sequence_ = Sequence::kRunning;
  running_ = &c;
  forward_ = forward;
  edge_ = 0;
  Deliver(c);
  return 0;
}

int32_t OraTable::Step(bool forward) {
  const bool record_order =
      sequence_ == Sequence::kFile ||
      (sequence_ == Sequence::kRunning && running_ != nullptr && running_->kind == kKindFileAll);
  if (record_order && !forward) return KOR_ERR_NOT_SERVED;
  switch (sequence_) {
    case Sequence::kNone: return KOR_ERR_NO_RECORD;
    case Sequence::kFile: {
      OraCursor& c = Slot(kKindFileAll, nullptr);
      if (int32_t r = StartSequence(c, nullptr)) return r;
      return FirstRow(c, true);
    }
    case Sequence::kKeyStart: {
      OraCursor& c = Slot(forward ? kKindKeyAll : kKindKeyAllBack, sequence_key_);
      if (int32_t r = StartSequence(c, nullptr)) return r;
      return FirstRow(c, forward);
    }
    case Sequence::kKeyValue: {
      OraCursor& c = Slot(forward ? kKindKeyFrom : kKindKeyFromBack, sequence_key_);
      if (int32_t r = StartSequence(c, &sequence_value_)) return r;
      return FirstRow(c, forward);
    }
    case Sequence::kReset: return ReadReset(forward);
    case Sequence::kFromCurrent: return FromCurrent(forward, false);
    case Sequence::kRunning: break;
  }
  OraCursor& c = *running_;
  const bool hold_missing = HoldNow(c.kind) && !c.for_update;
  if (edge_ != 0 && (edge_ > 0) != forward) {
    // Back from an end: the record at that end comes first.
    edge_ = 0;
    if (!hold_missing && c.index >= 0 && c.index < c.rows) {
      Deliver(c);
      forward_ = forward;
      return 0;
    }
    return FromCurrent(forward, true);
  }
  if (hold_missing) return Reposition(c, forward);
  if (KindReadsForward(c.kind) == forward) {
    const int32_t r = Advance(c);
    if (r == KOR_ERR_NO_RECORD) edge_ = forward ? 1 : -1;
    if (r != 0) return r;
    Deliver(c);
    forward_ = forward;
    return 0;
  }
  // Against the statement's order: the rows it already gave first.
  if (c.index > 0 && c.index <= c.rows) {
    --c.index;
    Deliver(c);
    forward_ = forward;
    return 0;
  }
  if (c.before == 0 && (c.kind == kKindKeyAll || c.kind == kKindKeyAllBack)) {
    // The statement began at the end of the key: nothing lies beyond it.
    edge_ = forward ? 1 : -1;
    return KOR_ERR_NO_RECORD;
  }
  return FromCurrent(forward, false);
}

int32_t OraTable::FromCurrent(bool forward, bool include_current) {
  OraKey* key = sequence_key_;
  if (key == nullptr) return forward ? KOR_ERR_NO_RECORD : KOR_ERR_NOT_SERVED;
  if (!have_saved_) return KOR_ERR_NO_RECORD;
  const KeyValue value = KeyValueOf(*key, saved_.data(), last_read_.data());
  OraCursor& c = Slot(forward ? kKindKeyFrom : kKindKeyFromBack, key);
  if (started_ != &c) AbandonStarted();
  started_ = nullptr;
  const int status = Start(c, &value);
  if (status != 0) return Report(status);
  sequence_ = Sequence::kRunning;
  running_ = &c;
  for (;;) {
    int32_t r = Advance(c);
    if (r == KOR_ERR_NO_RECORD) edge_ = forward ? 1 : -1;
    if (r != 0) return r;
    ConvertRow(c, c.index, scratch_.data(), scratch_indicators_.data());
    if (!SameKeyValue(*key, KeyValueOf(*key, scratch_.data(), scratch_indicators_.data()), value))
      break;  // beyond the current value
    if (IsCurrentRow(scratch_.data(), scratch_indicators_.data())) {
      if (include_current) break;
      r = Advance(c);
      if (r == KOR_ERR_NO_RECORD) edge_ = forward ? 1 : -1;
      if (r != 0) return r;
      break;
    }
    // An equal value that comes before the current record in this order:
    // the other direction gave it already.
  }
  Deliver(c);
  forward_ = forward;
  edge_ = 0;
  return 0;
}

int32_t OraTable::Reposition(OraCursor& c, bool forward) {
  if (c.kind != kKindFileAll) return FromCurrent(forward, false);
  // Record order has no key to start from: run the statement again, now
  // locking, and pass the rows already read.
  const uint32_t passed = c.before + static_cast<uint32_t>(c.index + 1);
  const int status = Start(c, nullptr);
  if (status != 0) return Report(status);
  for (uint32_t i = 0; i < passed; ++i)
    if (int32_t r = Advance(c)) return r;
  const int32_t r = Advance(c);
  if (r == KOR_ERR_NO_RECORD) edge_ = 1;
  if (r != 0) return r;
  Deliver(c);
  return 0;
}

int32_t OraTable::ReadReset(bool forward) {
  OraKey& key = *sequence_key_;
  const OraKey* pk = primary();
  const bool current =
      have_saved_ && (state_->state & KOR_SF_CURRENT) &&
      SameKeyValue(key, KeyValueOf(key, saved_.data(), last_read_.data()), sequence_value_) &&
      (!reset_primary_ || pk == nullptr ||
       SameKeyValue(*pk, KeyValueOf(*pk, saved_.data(), last_read_.data()), *reset_primary_));
  if (current && !HoldNow(kKindKeyFrom)) {
    // The positioned record is the one in hand: no query.
    DeliverSaved();
    sequence_ = Sequence::kFromCurrent;
    forward_ = forward;
    return 0;
  }
  OraCursor& c = Slot(forward ? kKindKeyFrom : kKindKeyFromBack, &key);
  if (int32_t r = StartSequence(c, &sequence_value_)) return r;
  const bool find_primary = key.dup && pk != nullptr && reset_primary_.has_value();
  for (;;) {
    const int32_t r = Advance(c);
    if (r != 0) return r;
    if (!find_primary) break;
    ConvertRow(c, c.index, scratch_.data(), scratch_indicators_.data());
    if (!SameKeyValue(key, KeyValueOf(key, scratch_.data(), scratch_indicators_.data()),
                      sequence_value_))
      return KOR_ERR_NO_RECORD;
    if (SameKeyValue(*pk, KeyValueOf(*pk, scratch_.data(), scratch_indicators_.data()),
                     *reset_primary_))
      break;
  }
  sequence_ = Sequence::kRunning;
  running_ = &c;
  forward_ = forward;
  edge_ = 0;
  Deliver(c);
  return 0;
}

int32_t OraTable::ReadSingle(OraCursor& c, const KeyValue& value) {
  const int status = Start(c, &value);
  if (status != 0) return Report(status);
  const int32_t r = Advance(c);
  if (r == 0) Deliver(c);
  // The server may let go of the rest of the result.
  Cancel(c);
  return r;
}

int32_t OraTable::GetKey(OraKey& key) {
  if (int32_t r = UsableKey(key)) return r;
  TrackNulls();
  const int32_t r =
      ReadSingle(Slot(kKindKeyExact, &key), KeyValueOf(key, state_->record, current_.data()));
  hold_.reset();
  return r == KOR_ERR_NO_RECORD ? KOR_ERR_RECORD_NOT_FOUND : r;
}

int32_t OraTable::GetPointer(int32_t pointer) {
  if (pointer != 0) return KOR_ERR_NOT_SERVED;
  if (const OraKey* pk = primary()) {
    for (const KeyPart& p : pk->parts) {
      const OraColumn& c = columns_[static_cast<size_t>(p.column)];
      ClearField(c.host_type, state_->record + c.offset, c.size);
    }
  }
  return KOR_ERR_RECORD_NOT_FOUND;
}

int32_t OraTable::Reget(OraKey* key, std::string_view position) {
  TrackNulls();
  const OraKey* pk = primary();
  if (key == nullptr && pk == nullptr) return KOR_ERR_NOT_SERVED;
  if (key != nullptr) {
    if (int32_t r = UsableKey(*key)) return r;
  }
  const OraKey& block_key = key != nullptr ? *key : *pk;
  const bool with_primary = key != nullptr && pk != nullptr && pk != key;
  auto decoded =
      DecodePosition(position, with_primary ? std::optional<int>(pk->number) : std::nullopt,
                     with_primary ? pk->value_size : 0, block_key.number, block_key.value_size);
  if (!decoded) return KOR_ERR_BAD_POSITION;
  if (decoded->primary) WriteKeyValue(*pk, *decoded->primary, state_->record, current_.data());
  WriteKeyValue(block_key, decoded->key, state_->record, current_.data());
  int32_t r;
  if (pk != nullptr) {
    const KeyValue value = decoded->primary ? *decoded->primary : decoded->key;
    r = ReadSingle(Slot(kKindFileExact, nullptr), value);
  } else {
    r = ReadSingle(Slot(kKindKeyExact, key), decoded->key);
  }
  hold_.reset();
  return r == KOR_ERR_NO_RECORD ? KOR_ERR_RECORD_NOT_FOUND : r;
}

int32_t OraTable::PositionFile(std::string* out) {
  const OraKey* pk = primary();
  if (pk == nullptr) return KOR_ERR_NOT_SERVED;
  *out =
      EncodePosition(std::nullopt, {pk->number, KeyValueOf(*pk, saved_.data(), last_read_.data())});
  return 0;
}

int32_t OraTable::PositionKey(OraKey& key, std::string* out) {
  if (int32_t r = UsableKey(key)) return r;
  const OraKey* pk = primary();
  std::optional<PositionBlock> primary_block;
  if (pk != nullptr && pk != &key)
    primary_block = PositionBlock{pk->number, KeyValueOf(*pk, saved_.data(), last_read_.data())};
  *out = EncodePosition(primary_block,
                        {key.number, KeyValueOf(key, saved_.data(), last_read_.data())});
  return 0;
}

int32_t OraTable::Count(const std::string& text, int64_t* count) {
  *count = 0;
  OraCursor& c = Slot(kKindGeneral, nullptr);
  const std::string hint = ComposeHint(one_shot_hint_, "", file_hint_);
  one_shot_hint_.clear();
  int status = Prepare(c, PreparedText(text, hint, false));
  if (status == 0) status = Execute(c);
  if (status != 0) return Report(status);
  const int32_t r = Advance(c);
  if (r == 0 && !c.outputs.empty() && c.outputs.front().indicators[0] != -1)
    std::memcpy(count, c.outputs.front().data.data(), sizeof *count);
  Cancel(c);
  return r == KOR_ERR_NO_RECORD ? 0 : r;
}

int32_t OraTable::RecordsFile(intptr_t* value) {
  int64_t n = 0;
  const int32_t r = Count(CountFileStatement(Shape(kKindGeneral)), &n);
  *value = static_cast<intptr_t>(n);
  return r;
}

int32_t OraTable::RecordsKey(OraKey& key, intptr_t* value) {
  int64_t n = 0;
  const int32_t r = Count(CountKeyStatement(Shape(kKindGeneral)), &n);
  *value = static_cast<intptr_t>(n);
  return r;
}

int32_t OraTable::RecordsAbove(int64_t n, intptr_t* value) {
  int64_t count = 0;
  const int32_t r = Count(CountAboveStatement(Shape(kKindGeneral), n), &count);
  *value = r == 0 && count > n ? 1 : 0;
  return 0;  // errors are no answer of their own here
}

int32_t OraTable::DuplicateKey(OraKey& key, bool* duplicate) {
  *duplicate = false;
  if (key.dup) return 0;
  if (int32_t r = UsableKey(key)) return r;
  TrackNulls();
  const KeyValue value = KeyValueOf(key, state_->record, current_.data());
  const bool current = have_saved_ && (state_->state & KOR_SF_CURRENT);
  if (current && SameKeyValue(key, value, KeyValueOf(key, saved_.data(), last_read_.data())))
    return 0;  // the current record's own value
  OraCursor& c = Slot(kKindKeyDuplicate, &key);
  const int status = Start(c, &value);
  if (status != 0) return Report(status);
  const int32_t r = Advance(c);
  if (r == 0) {
    const OraKey* pk = primary();
    if (pk == nullptr || pk == &key || !current) {
      *duplicate = true;
    } else {
      // Another key's value found: a duplicate unless the row found is the
      // current record itself.
      ConvertRow(c, c.index, scratch_.data(), scratch_indicators_.data());
      *duplicate = !SameKeyValue(*pk, KeyValueOf(*pk, scratch_.data(), scratch_indicators_.data()),
                                 KeyValueOf(*pk, saved_.data(), last_read_.data()));
    }
  }
  Cancel(c);
  return r == KOR_ERR_NO_RECORD ? 0 : r;
}

int32_t OraTable::DuplicateFile(bool* duplicate) {
  *duplicate = false;
  for (OraKey& key : keys_) {
    if (key.dup || !key.usable) continue;
    if (int32_t r = DuplicateKey(key, duplicate)) return r;
    if (*duplicate) return 0;
  }
  return 0;
}

int32_t OraTable::Hold(int32_t seconds) {
  hold_ = seconds < 0 ? -1 : seconds;
  return 0;
}

int32_t CappedFetchSize(int64_t page, size_t row_bytes) {
  int64_t size = page <= 0 ? 1 : page;
  const int64_t cap =
      static_cast<int64_t>(INT32_MAX) / static_cast<int64_t>(row_bytes > 0 ? row_bytes : 1);
  if (size > cap) size = cap < 1 ? 1 : cap;
  return static_cast<int32_t>(size);
}

int32_t OraTable::Buffer(int32_t page, int32_t behind, int32_t ahead, int32_t timeout) {
  fetch_size_ = CappedFetchSize(page, row_bytes_);
  buffer_behind_ = behind;
  buffer_ahead_ = ahead;
  buffer_timeout_ = timeout;
  return 0;
}

int32_t OraTable::Bytes(intptr_t* value) {
  if (state_->state & KOR_SF_CURRENT) {
    *value = static_cast<intptr_t>(state_->reclen);
    return 0;
  }
  *value = 0;
  if (!is_open()) return 0;
  intptr_t n = 0;
  const int32_t r = RecordsFile(&n);
  *value = n * static_cast<intptr_t>(state_->reclen);
  return r;
}

OraKey* OraTable::KeyOf(const KorDrvKcbHead* head) {
  if (head == nullptr) return nullptr;
  for (OraKey& k : keys_)
    if (k.head == head) return &k;
  return nullptr;
}

}  // namespace kor::oracle
