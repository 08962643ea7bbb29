// Statement slots: a cursor each, opened on first use; a statement is parsed
// again only when the text to run differs from the one parsed (the text
// carries the hint, the filter, the NULL pattern and FOR UPDATE, so a HOLD
// armed after parsing, or a statement another path left in the slot, is
// never run in place of the one asked for). Outputs are defined into the
// slot's row cache after every parse; binds point into the slot's own bind
// buffer, refilled before every execution.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "convert.h"
#include "table.h"

namespace kor::oracle {

namespace {

// The kinds that read rows in sequence; Capacity gives them fetch_size_ rows per fetch and every
// other kind one.
bool IsSequenceKind(int kind) {
  return kind == kKindKeyAll || kind == kKindKeyAllBack || kind == kKindKeyFrom ||
         kind == kKindKeyFromBack || kind == kKindFileAll;
}

// Whether a placeholder occurs in a text (not as the head of a longer name).
bool HasPlaceholder(const std::string& text, const std::string& name) {
  // Scans every occurrence, so for the name ":A" in the text ":AB = :A" the first hit is passed
  // over (followed by 'B') and the second is accepted.
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    // A name that ends the text has nothing after it and counts as a whole placeholder.
    if (end >= text.size()) return true;
    const char c = text[end];
    const bool ident = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '$' || c == '#';
    if (!ident) return true;
  }
  return false;
}

}  // namespace

namespace {

// Shared by all tables; atomic, so cursors created on different threads get distinct ids. The
// first id is 1.
unsigned long NextCursorNumber() {
  static std::atomic<unsigned long> next{0};
  return ++next;
}

}  // namespace

OraCursor::OraCursor(int kind, OraKey* key) : kind(kind), id(NextCursorNumber()), key(key) {}

// Returns the cursor of a kind, creating it on first use; the cursor then stays in its slot until
// the table goes away. File, general and DML kinds use table-wide slots, and key kinds use
// key->slots[kind - 1].
OraCursor& OraTable::Slot(int kind, OraKey* key) {
  std::unique_ptr<OraCursor>* place = nullptr;
  switch (kind) {
    case kKindFileAll:
      place = &file_all_;
      key = nullptr;
      break;
    case kKindFileExact:
      place = &file_exact_;
      // An exact read of the file always goes by the primary key, whatever key was passed.
      key = const_cast<OraKey*>(primary());
      break;
    case kKindGeneral:
      place = &general_;
      key = nullptr;
      break;
    case kKindInsert:
      place = &insert_cursor_;
      key = nullptr;
      break;
    case kKindUpdate:
      place = &update_cursor_;
      key = nullptr;
      break;
    case kKindDelete:
      place = &delete_cursor_;
      key = nullptr;
      break;
    default: place = &key->slots[static_cast<size_t>(kind - 1)]; break;
  }
  // An existing cursor comes back as it is; its binds were laid out when it was created.
  if (*place) return **place;
  auto c = std::make_unique<OraCursor>(kind, key);
  // Key values are bound for the range and exact kinds.
  if (key != nullptr && kind != kKindKeyAll && kind != kKindKeyAllBack) {
    // The bind values sit back to back in bind_data at their external lengths. For example, a
    // 7-byte date part followed by a 4-byte integer part gets offsets 0 and 7 and an 11-byte
    // buffer.
    size_t at = 0;
    for (size_t i = 0; i < key->parts.size(); ++i) {
      const OraColumn& col = columns_[static_cast<size_t>(key->parts[i].column)];
      OraCursor::Bind b;
      b.name = key->binds[i];
      b.column = &col;
      b.ext_type = col.ext_type;
      b.length = col.length;
      b.scale = col.scale;
      b.offset = at;
      at += static_cast<size_t>(col.length);
      c->binds.push_back(std::move(b));
    }
    c->bind_data.assign(at, '\0');
  }
  *place = std::move(c);
  return **place;
}

bool OraTable::HoldNow(int kind) const {
  // General statements and the duplicate check never take row locks, and neither does any kind
  // while the hold is suspended.
  return hold_.has_value() && !hold_suspended_ && kind != kKindGeneral && kind != kKindKeyDuplicate;
}

int OraTable::Capacity(int kind) const { return IsSequenceKind(kind) ? fetch_size_ : 1; }

// Opens the cursor once, parses again only when the text changes, and defines the outputs again
// whenever the parse or the row capacity changed.
int OraTable::Prepare(OraCursor& c, const std::string& text) {
  if (!c.open) {
    OraCda* cda = &c.cda;
    OraLda* lda = &connection_->lda;
    const int status = Logged("Attaching " + CursorTag(c),
                              [&] { return oci_->oopen(cda, lda, nullptr, -1, -1, nullptr, -1); });
    if (status != 0) return status;
    c.open = true;
  }
  const int capacity = Capacity(c.kind);
  // Same text and same capacity: the parsed statement and its defines are still valid.
  if (c.parsed && c.text == text && c.capacity == capacity) return 0;
  OraCda* cda = &c.cda;
  // A change of capacity alone skips the parse but still falls through to define new output
  // buffers.
  if (!c.parsed || c.text != text) {
    // A new parse ends any earlier result set, so the execute and fetch flags must not survive it.
    c.parsed = false;
    c.executed = false;
    c.pending = false;
    const int status = Logged("Parsing " + CursorTag(c) + ": " + text + " ", [&] {
      // The length passed counts the terminating null byte.
      return oci_->oparse(cda, text.c_str(), static_cast<int32_t>(text.size()) + 1, 1, 2);
    });
    if (status != 0) return status;
    c.parsed = true;
    c.text = text;
    // Kept at 0 until every output is defined, so a failure part way forces the defines again on
    // the next call.
    c.capacity = 0;
    for (OraCursor::Bind& b : c.binds) {
      // A part whose placeholder was left out of this text (for example one tested for NULL) is
      // not bound.
      b.in_text = HasPlaceholder(text, b.name);
      if (!b.in_text) continue;
      const int s = Logged(
          BindEntry(c, b, b.owned.empty() ? c.bind_data.data() + b.offset : b.owned.data()), [&] {
            char* value = b.owned.empty() ? c.bind_data.data() + b.offset : b.owned.data();
            return oci_->obndrv(cda, b.name.c_str(), -1, value, b.length, b.ext_type, b.scale,
                                &b.indicator, nullptr, -1, -1);
          });
      if (s != 0) return s;
    }
  }
  // The outputs: every column, the primary key's (kind 6), or a count.
  c.outputs.clear();
  // Relies on the DML kinds being numbered at or above kKindInsert.
  if (c.kind >= kKindInsert) {
    // INSERT, UPDATE and DELETE return no rows.
  } else if (c.kind == kKindGeneral) {
    // A general statement gets one 8-byte integer output only when its text counts rows; otherwise
    // it returns nothing here.
    if (text.find("COUNT(*)") != std::string::npos) {
      OraCursor::Output o;
      o.ext_type = ORA_EXT_INT;
      o.length = sizeof(int64_t);
      c.outputs.push_back(std::move(o));
    }
  } else if (c.kind == kKindKeyDuplicate && primary() != nullptr) {
    for (const KeyPart& p : primary()->parts) {
      OraCursor::Output o;
      o.column = &columns_[static_cast<size_t>(p.column)];
      c.outputs.push_back(std::move(o));
    }
  } else if (c.kind == kKindKeyDuplicate) {
    if (!columns_.empty()) {
      OraCursor::Output o;
      o.column = &columns_.front();
      c.outputs.push_back(std::move(o));
    }
  } else {
    for (const OraColumn& col : columns_) {
      OraCursor::Output o;
      o.column = &col;
      c.outputs.push_back(std::move(o));
    }
  }
  for (size_t i = 0; i < c.outputs.size(); ++i) {
    OraCursor::Output& o = c.outputs[i];
    if (o.column != nullptr) {
      o.ext_type = o.column->ext_type;
      o.length = o.column->length;
      o.scale = o.column->scale;
    }
    const auto rows = static_cast<size_t>(capacity);
    // One slot per row of the batch: a 4-byte column with a capacity of 50 gets 200 data bytes and
    // 50 indicators, lengths and codes.
    o.data.assign(static_cast<size_t>(o.length) * rows, '\0');
    o.indicators.assign(rows, 0);
    o.lengths.assign(rows, 0);
    o.codes.assign(rows, 0);
    const int status =
        Logged("Binding field " + std::to_string(i + 1) + " " + CursorTag(c) + "with type " +
                   std::string(TypeName(o.ext_type)) + " ",
               [&] {
                 return oci_->odefin(cda, static_cast<int>(i + 1), o.data.data(), o.length,
                                     o.ext_type, o.scale, o.indicators.data(), nullptr, -1, -1,
                                     o.lengths.data(), o.codes.data());
               });
    if (status != 0) return status;
  }
  c.capacity = capacity;
  return 0;
}

// Copies a key value into the bind buffer. Each part of the value holds the column's host bytes
// followed by one flag byte, so for parts of 4 and 10 bytes the flags are at 4 and 15.
void OraTable::SetBinds(OraCursor& c, const KeyValue& value) {
  size_t at = 0;
  for (OraCursor::Bind& b : c.binds) {
    const OraColumn& col = *b.column;
    const char* src = value.data() + at;
    const bool null = static_cast<uint8_t>(value[at + col.size]) == kComponentNull;
    char* dst = c.bind_data.data() + b.offset;
    at += col.size + 1;
    // A flagged part goes as NULL and leaves its bind bytes untouched.
    b.indicator = null ? -1 : 0;
    if (null) continue;
    auto* date = reinterpret_cast<uint8_t*>(dst);
    if (col.host_type == KOR_T_DATE) {
      // A date without day or month has no Oracle form: it goes as NULL.
      if (!HostDateToOracle(src, date)) b.indicator = -1;
    } else if (col.datetime_pair) {
      if (!DateTimePairToOracle(src, date)) b.indicator = -1;
    } else {
      // Copies no more than the smaller of the host size and the bind length.
      std::memcpy(dst, src, std::min<size_t>(col.size, static_cast<size_t>(b.length)));
    }
  }
}

// Clears the cursor's position state, executes, and starts the first fetch. Callers must have
// prepared the cursor before calling it.
int OraTable::Execute(OraCursor& c) {
  OraCda* cda = &c.cda;
  c.executed = false;
  c.pending = false;
  c.end = false;
  c.fetched = c.before = 0;
  c.rows = 0;
  c.index = -1;
  int status = Logged(
      "Executing " + CursorTag(c), [&] { return oci_->oexec(cda); }, &c);
  if (status != 0) return status;
  c.executed = true;
  // The first fetch is only started: when the rows are not there yet the
  // program goes on, and the next operation finishes it.
  // Only started: a fetch that would block is finished later.
  status = LoggedOnce(FetchAction(c), [&] { return oci_->ofen(cda, c.capacity); });
  // The fetch is left pending and reported as success; Complete or Advance collects it later.
  if (status == ORA_STATUS_WOULD_BLOCK) {
    log_.Text(".");
    c.pending = true;
    return 0;
  }
  Absorb(c, status);
  // Running out of rows on the first batch is no error; rows still holds whatever came.
  return status == ORA_STATUS_NO_MORE_ROWS ? 0 : status;
}

// rpc counts every row fetched since the execute, so the new rows are the difference from fetched.
// For example, with capacity 50, fetched 50 and rpc 73, the batch holds rows 50 to 72 and fetched
// becomes 73.
void OraTable::Absorb(OraCursor& c, int status) {
  // Any other status drops the result set, so Advance reports no record afterwards.
  if (status != 0 && status != ORA_STATUS_NO_MORE_ROWS) {
    c.executed = false;
    c.rows = 0;
    c.index = -1;
    return;
  }
  const uint32_t total = c.cda.rpc;
  const uint32_t got = total > c.fetched ? total - c.fetched : 0;
  c.before = c.fetched;
  c.rows = static_cast<int>(std::min<uint32_t>(got, static_cast<uint32_t>(c.capacity)));
  c.fetched = c.before + static_cast<uint32_t>(c.rows);
  c.index = -1;
  c.end = status == ORA_STATUS_NO_MORE_ROWS;
}

int OraTable::Complete(OraCursor& c, bool poll_once) {
  if (!c.pending) return 0;
  OraCda* cda = &c.cda;
  // poll_once makes a single attempt through LoggedOnce; the other path goes through Logged. A
  // fetch that would still block stays pending.
  const int status = poll_once
                         ? LoggedOnce(FetchAction(c), [&] { return oci_->ofen(cda, c.capacity); })
                         : Logged(FetchAction(c), [&] { return oci_->ofen(cda, c.capacity); });
  if (status == ORA_STATUS_WOULD_BLOCK) {
    log_.Text(".");
    return 0;
  }
  c.pending = false;
  Absorb(c, status);
  return status == ORA_STATUS_NO_MORE_ROWS ? 0 : status;
}

int OraTable::FetchBatch(OraCursor& c) {
  OraCda* cda = &c.cda;
  const int status = Logged(FetchAction(c), [&] { return oci_->ofen(cda, c.capacity); });
  Absorb(c, status);
  return status == ORA_STATUS_NO_MORE_ROWS ? 0 : status;
}

// Delivers the next cached row, fetching another batch when the cache is used up. index is -1
// after each batch, so the first call lands on row 0.
int32_t OraTable::Advance(OraCursor& c) {
  if (c.pending) {
    const int status = Complete(c, false);
    if (status != 0) return Report(status);
  }
  if (c.index + 1 < c.rows) {
    ++c.index;
    return 0;
  }
  // No fetch is tried after the last batch or without a live execute.
  if (c.end || !c.executed) return KOR_ERR_NO_RECORD;
  const int status = FetchBatch(c);
  if (status != 0) return Report(status);
  // A last batch without rows leaves nothing to deliver, not the old row.
  if (c.rows == 0) return KOR_ERR_NO_RECORD;
  c.index = 0;
  return 0;
}

// Builds the statement for the current hint, filter and hold, prepares it, binds the key value and
// executes.
int OraTable::Start(OraCursor& c, const KeyValue* value) {
  const std::string hint =
      ComposeHint(one_shot_hint_, c.key != nullptr ? c.key->hint : "", file_hint_);
  // The one-shot hint is used by one statement only, even when that statement then fails.
  one_shot_hint_.clear();
  const bool hold = HoldNow(c.kind);
  const std::string text = PreparedText(StatementText(c.kind, c.key, value), hint, hold);
  int status = Prepare(c, text);
  if (status != 0) return status;
  // Records whether this run locks rows, since hold_ may change after the text was built.
  c.for_update = hold;
  if (value != nullptr) SetBinds(c, *value);
  return Execute(c);
}

void OraTable::Cancel(OraCursor& c) {
  if (!c.open || !c.executed) return;
  OraCda* cda = &c.cda;
  // A pending fetch is finished first, so that the cancel does not meet a fetch still in progress.
  if (c.pending) (void)Complete(c, false);
  (void)Logged("Cancelling SELECT on " + CursorTag(c), [&] { return oci_->ocan(cda); });
  c.executed = false;
  c.pending = false;
  // end is set, so Advance returns no record until the next Execute.
  c.end = true;
  c.rows = 0;
  c.index = -1;
}

void OraTable::CloseCursor(OraCursor& c) {
  if (!c.open) return;
  OraCda* cda = &c.cda;
  if (c.pending) (void)Complete(c, false);
  (void)Logged("Closing " + CursorTag(c), [&] { return oci_->oclose(cda); });
  // parsed is cleared along with open, so the next Prepare reopens the cursor and parses again.
  c.open = c.parsed = c.executed = c.pending = false;
  c.text.clear();
  c.capacity = 0;
  c.rows = 0;
  c.index = -1;
}

void OraTable::CloseAllCursors() {
  // Without a client interface no cursor was ever opened.
  if (oci_ == nullptr) return;
  for (OraKey& key : keys_)
    for (auto& slot : key.slots)
      if (slot) CloseCursor(*slot);
  for (auto* slot :
       {&file_all_, &file_exact_, &general_, &insert_cursor_, &update_cursor_, &delete_cursor_})
    if (*slot) CloseCursor(**slot);
  running_ = started_ = nullptr;
}

}  // namespace kor::oracle
