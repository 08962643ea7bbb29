// Writes: ADD/APPEND (INSERT), PUT (UPDATE of the changed columns), DELETE,
// EMPTY. Every value travels as a bind variable; the WHERE of an UPDATE or
// DELETE is bound from the saved copy (the row as the table held it when it
// was read or written last), never from the record buffer the program has
// been changing since.
#include <algorithm>
#include <cstring>

#include "convert.h"
#include "table.h"

namespace kor::oracle {

namespace {

bool IsLongColumn(const OraColumn& c) {
  return c.ext_type == ORA_EXT_LONG_VARCHAR || c.ext_type == ORA_EXT_LONG_VARRAW;
}

// Bind names of the pseudo-key "All" (every column) that the WHERE of an
// UPDATE after WATCH compares: key number 0, which no declared key has.
constexpr int kAllKeyNumber = 0;

}  // namespace

void OraTable::FillBind(OraCursor::Bind& b, const char* src, bool null) {
  const OraColumn& col = *b.column;
  char* dst = b.owned.empty() ? nullptr : b.owned.data();
  b.indicator = null ? -1 : 0;
  if (null || dst == nullptr) return;
  auto* date = reinterpret_cast<uint8_t*>(dst);
  if (col.host_type == KOR_T_DATE) {
    // A date without day or month has no Oracle form: it goes as NULL.
    if (!HostDateToOracle(src, date)) b.indicator = -1;
  } else if (col.datetime_pair) {
    if (!DateTimePairToOracle(src, date)) b.indicator = -1;
  } else {
    std::memcpy(dst, src, std::min<size_t>(col.size, static_cast<size_t>(b.length)));
  }
}

OraCursor::Bind OraTable::ValueBind(const OraColumn& col, std::string name) const {
  OraCursor::Bind b;
  b.name = std::move(name);
  b.column = &col;
  b.ext_type = col.ext_type;
  b.length = col.length;
  b.scale = col.scale;
  b.owned.assign(static_cast<size_t>(col.length), '\0');
  return b;
}

void OraTable::NullsBeforeWrite() {
  for (const OraColumn& c : columns_) {
    int16_t& ind = current_[static_cast<size_t>(c.field)];
    const char* p = state_->record + c.offset;
    if (c.host_type == KOR_T_CSTRING && p[0] == '\0') ind = -1;
    if (ind == -1 && !FieldIsEmpty(c.host_type, c.datetime_pair, p, c.size)) ind = 0;
  }
  insert_ = current_;
  nulls_current_ = std::find(current_.begin(), current_.end(), -1) != current_.end();
}

int OraTable::ExecuteDml(OraCursor& c, bool* processed) {
  OraCda* cda = &c.cda;
  c.executed = false;
  const std::string action = "Executing " + CursorTag(c);
  int status = Logged(
      action, [&] { return oci_->oexec(cda); }, &c);
  if (status == 0 && c.cda.rpc == 0 && personal_) {
    // PERSONAL: a statement that touched nothing is tried once more.
    status = Logged(
        action, [&] { return oci_->oexec(cda); }, &c);
  }
  *processed = status == 0 && c.cda.rpc > 0;
  return status;
}

void OraTable::LogModified(const OraCursor& c) {
  const uint32_t n = c.cda.rpc;
  log_.Line("Modified " + std::to_string(n) + (n == 1 ? " row" : " rows"));
}

void OraTable::AfterWrite() {
  std::memcpy(saved_.data(), state_->record, saved_.size());
  last_read_ = current_;
  have_saved_ = true;
  // The sequence reads on from this record, not from the row a statement
  // delivered last.
  edge_ = 0;
}

int32_t OraTable::Add() {
  TrackNulls();
  NullsBeforeWrite();
  OraCursor& c = Slot(kKindInsert, nullptr);
  if (c.binds.empty()) {
    for (const OraColumn& col : columns_)
      c.binds.push_back(ValueBind(col, ValueBindName(col.name)));
  }
  std::string text = "INSERT INTO " + table_ + " (" + select_list_ + ") VALUES (";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) text += ',';
    text += ValueBindName(columns_[i].name);
  }
  text += ')';
  int status = Prepare(c, text);
  if (status != 0) return Report(status);
  for (OraCursor::Bind& b : c.binds)
    FillBind(b, state_->record + b.column->offset,
             insert_[static_cast<size_t>(b.column->field)] == -1);
  bool processed = false;
  status = ExecuteDml(c, &processed);
  if (status != 0) return Report(status);
  AfterWrite();
  return 0;
}

// The re-read of a watched record by its primary key: whether the row is
// still as it was read (LONG columns compared here, as the WHERE leaves them
// out). The record buffer is left alone.
int32_t OraTable::StillAsRead() {
  const OraKey& pk = *primary();
  OraCursor& c = Slot(kKindKeyExact, const_cast<OraKey*>(&pk));
  const KeyValue value = KeyValueOf(pk, saved_.data(), last_read_.data());
  const int status = Start(c, &value);
  if (status != 0) return Report(status);
  int32_t r = Advance(c);
  if (r == 0) {
    std::memcpy(scratch_.data(), saved_.data(), scratch_.size());
    std::copy(last_read_.begin(), last_read_.end(), scratch_indicators_.begin());
    ConvertRow(c, c.index, scratch_.data(), scratch_indicators_.data());
    for (const OraColumn& col : columns_) {
      const auto f = static_cast<size_t>(col.field);
      if ((scratch_indicators_[f] == -1) != (last_read_[f] == -1) ||
          std::memcmp(scratch_.data() + col.offset, saved_.data() + col.offset, col.size) != 0) {
        r = KOR_ERR_CHANGED;
        break;
      }
    }
  }
  Cancel(c);
  return r == 0 ? 0 : KOR_ERR_CHANGED;
}

// The exact-value WHERE of an UPDATE or DELETE from the saved copy: on the
// primary key, or on every column but the LONG ones (all_columns).
std::string OraTable::SavedCondition(OraCursor& c, bool all_columns) {
  std::string text = " WHERE";
  bool first = true;
  auto add = [&](const OraColumn& col, std::string bind) {
    const auto f = static_cast<size_t>(col.field);
    const char* src = saved_.data() + col.offset;
    const bool null =
        last_read_[f] == -1 && FieldIsEmpty(col.host_type, col.datetime_pair, src, col.size);
    if (!first) text += "AND";
    first = false;
    text += " " + col.name;
    if (null) {
      text += " IS NULL ";
      return;
    }
    text += " = " + bind + " ";
    OraCursor::Bind b = ValueBind(col, std::move(bind));
    FillBind(b, src, false);
    c.binds.push_back(std::move(b));
  };
  if (all_columns) {
    for (const OraColumn& col : columns_)
      if (!IsLongColumn(col)) add(col, KeyBindName(col.name, kAllKeyNumber));
  } else {
    const OraKey& pk = *primary();
    for (size_t i = 0; i < pk.parts.size(); ++i)
      add(columns_[static_cast<size_t>(pk.parts[i].column)], pk.binds[i]);
  }
  return text;
}

int32_t OraTable::Put() {
  if (primary() == nullptr) return KOR_ERR_NOT_SERVED;
  TrackNulls();
  if (have_saved_ && std::memcmp(state_->record, saved_.data(), saved_.size()) == 0 &&
      current_ == last_read_)
    return 0;  // nothing changed: no statement
  NullsBeforeWrite();
  const bool has_long = std::any_of(columns_.begin(), columns_.end(), IsLongColumn);
  if ((watched_read_ && has_long) || personal_) {
    if (int32_t r = StillAsRead()) return r;
  }
  OraCursor& c = Slot(kKindUpdate, nullptr);
  c.binds.clear();
  std::string text = "UPDATE " + table_ + " SET";
  bool first = true;
  for (const OraColumn& col : columns_) {
    const auto f = static_cast<size_t>(col.field);
    const char* now = state_->record + col.offset;
    if (std::memcmp(now, saved_.data() + col.offset, col.size) == 0 && current_[f] == last_read_[f])
      continue;
    text += first ? " " : ", ";
    first = false;
    if (current_[f] == -1 && FieldIsEmpty(col.host_type, col.datetime_pair, now, col.size)) {
      text += col.name + " = NULL";
      continue;
    }
    const std::string bind = ValueBindName(col.name);
    text += col.name + " = " + bind;
    OraCursor::Bind b = ValueBind(col, bind);
    FillBind(b, now, false);
    // A date the client cannot take is written as NULL through the bind.
    c.binds.push_back(std::move(b));
  }
  if (first) {
    // Only indicators of non-columns changed: nothing for the table.
    AfterWrite();
    return 0;
  }
  text += SavedCondition(c, watched_read_);
  // Parsed anew every time: the columns and the NULL forms change.
  c.parsed = false;
  int status = Prepare(c, text);
  if (status != 0) return Report(status);
  bool processed = false;
  status = ExecuteDml(c, &processed);
  if (status != 0) return Report(status);
  if (!processed && !personal_) return KOR_ERR_CHANGED;
  AfterWrite();
  return 0;
}

int32_t OraTable::Delete() {
  const OraKey* pk = primary();
  if (pk == nullptr) return KOR_ERR_NOT_SERVED;
  OraCursor& c = Slot(kKindDelete, nullptr);
  c.binds.clear();
  const std::string text = "DELETE FROM " + table_ + SavedCondition(c, false);
  c.parsed = false;
  int status = Prepare(c, text);
  if (status != 0) return Report(status);
  bool processed = false;
  status = ExecuteDml(c, &processed);
  if (status != 0) return Report(status);
  // A row already gone is no error: either way there is no current record.
  for (const KeyPart& p : pk->parts) {
    const OraColumn& col = columns_[static_cast<size_t>(p.column)];
    std::memset(state_->record + col.offset, ' ', col.size);
  }
  have_saved_ = false;
  edge_ = 0;
  return 0;
}

int32_t OraTable::Empty() {
  OraCursor& c = Slot(kKindGeneral, nullptr);
  int status = Prepare(c, "DELETE FROM " + table_);
  if (status != 0) return Report(status);
  bool processed = false;
  status = ExecuteDml(c, &processed);
  if (status != 0) return Report(status);
  have_saved_ = false;
  ClearSequence();
  return 0;
}

}  // namespace kor::oracle
