// Fetched rows into the record buffer, key values out of records, and the
// null indicators the program reads and sets.
#include <algorithm>
#include <cstring>

#include "convert.h"
#include "platform/endian.h"
#include "table.h"

namespace kor::oracle {

// Converts row `row` of every output into the record at each column's offset and sets that
// column's indicator. Outputs with no column are skipped. The result is true when any column of
// the row was NULL.
bool OraTable::ConvertRow(const OraCursor& c, int row, char* record, int16_t* indicators) const {
  bool nulls = false;
  for (const OraCursor::Output& o : c.outputs) {
    const OraColumn* col = o.column;
    if (col == nullptr) continue;
    char* dst = record + col->offset;
    const auto r = static_cast<size_t>(row);
    // A NULL column gets a cleared field and indicator -1, so the record never keeps the previous
    // row's bytes there.
    if (o.indicators[r] == -1) {
      ClearField(col->host_type, dst, col->size);
      indicators[col->field] = -1;
      nulls = true;
      continue;
    }
    indicators[col->field] = 0;
    const char* src = o.data.data() + r * static_cast<size_t>(o.length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(src);
    switch (o.ext_type) {
      case ORA_EXT_DATE:
        if (col->datetime_pair)
          OracleToDateTimePair(bytes, dst);
        else
          OracleToHostDate(bytes, dst);
        break;
      case ORA_EXT_CHAR: {
        // A fetched length of 3 into an 8-byte field copies 3 bytes and pads 5 spaces; a longer
        // value is cut at the field size.
        const size_t n = std::min<size_t>(o.lengths[r], col->size);
        std::memcpy(dst, src, n);
        std::memset(dst + n, ' ', col->size - n);
        break;
      }
      case ORA_EXT_LONG_VARCHAR:
      case ORA_EXT_LONG_VARRAW: {
        // The length prefix stays in the field: an empty value leaves its
        // first two bytes zero.
        const size_t n = std::min<size_t>(2 + platform::GetLe16(bytes), col->size);
        std::memcpy(dst, src, n);
        std::memset(dst + n, ' ', col->size - n);
        break;
      }
      case ORA_EXT_CHARZ: {
        // The copy stops at the first zero byte or at the field size, whichever comes first, and
        // the rest of the field is zero-filled.
        const size_t n = strnlen(src, col->size);
        std::memcpy(dst, src, n);
        std::memset(dst + n, '\0', col->size - n);
        break;
      }
      default:
        // Copies no more than the smaller of the field and one row's share of the output buffer.
        std::memcpy(dst, src, std::min<size_t>(col->size, static_cast<size_t>(o.length)));
        break;
    }
  }
  return nulls;
}

// Makes row c.index the program's record, then keeps a copy in saved_ and its indicators in
// last_read_. FromCurrent, IsCurrentRow and the position strings compare against these copies. A
// pending watch request now applies to this read.
void OraTable::Deliver(const OraCursor& c) {
  // Only the columns' indicators change; NULLs set by the program on other
  // columns stay in force until a read or the value says otherwise.
  nulls_current_ = ConvertRow(c, c.index, state_->record, current_.data()) ||
                   std::find(current_.begin(), current_.end(), -1) != current_.end();
  std::copy(current_.begin(), current_.end(), last_read_.begin());
  std::memcpy(saved_.data(), state_->record, saved_.size());
  have_saved_ = true;
  watched_read_ = watch_request_;
  watch_request_ = false;
}

// Hands back the last delivered record and its indicators without fetching. ReadReset uses this
// when the positioned record is the one in hand.
void OraTable::DeliverSaved() {
  std::memcpy(state_->record, saved_.data(), saved_.size());
  current_ = last_read_;
  nulls_current_ = std::find(current_.begin(), current_.end(), -1) != current_.end();
  watched_read_ = watch_request_;
  watch_request_ = false;
}

// Builds the layout of a key block's component run. Two parts of sizes 4 and 2 give 4+1+2+1 = 8
// bytes. A NULL field's bytes are still copied as they stand in the record.
KeyValue OraTable::KeyValueOf(const OraKey& key, const char* record,
                              const int16_t* indicators) const {
  KeyValue v;
  v.reserve(key.value_size);
  for (const KeyPart& p : key.parts) {
    const OraColumn& c = columns_[static_cast<size_t>(p.column)];
    v.append(record + c.offset, c.size);
    v += static_cast<char>(indicators[c.field] == -1 ? kComponentNull : kComponentNotNull);
  }
  return v;
}

// Reverses KeyValueOf. No length is checked here, so the value must hold size + 1 bytes per part.
void OraTable::WriteKeyValue(const OraKey& key, const KeyValue& value, char* record,
                             int16_t* indicators) {
  size_t at = 0;
  for (const KeyPart& p : key.parts) {
    const OraColumn& c = columns_[static_cast<size_t>(p.column)];
    std::memcpy(record + c.offset, value.data() + at, c.size);
    indicators[c.field] =
        static_cast<uint8_t>(value[at + c.size]) == kComponentNull ? int16_t{-1} : int16_t{0};
    at += c.size + 1;
  }
}

// Values of the wrong length never match. Two NULL components match whatever their bytes. For
// example, cstrings "AB\0x" and "AB\0y" are equal.
bool OraTable::SameKeyValue(const OraKey& key, const KeyValue& a, const KeyValue& b) const {
  if (a.size() != key.value_size || b.size() != key.value_size) return false;
  size_t at = 0;
  for (const KeyPart& p : key.parts) {
    const OraColumn& c = columns_[static_cast<size_t>(p.column)];
    const bool null_a = static_cast<uint8_t>(a[at + c.size]) == kComponentNull;
    const bool null_b = static_cast<uint8_t>(b[at + c.size]) == kComponentNull;
    if (null_a != null_b) return false;
    if (!null_a) {
      const char* x = a.data() + at;
      const char* y = b.data() + at;
      if (c.host_type == KOR_T_CSTRING) {
        // Bytes after the terminator are no part of the value.
        const size_t nx = strnlen(x, c.size), ny = strnlen(y, c.size);
        if (nx != ny || std::memcmp(x, y, nx) != 0) return false;
      } else if (std::memcmp(x, y, c.size) != 0) {
        return false;
      }
    }
    at += c.size + 1;
  }
  return true;
}

// With a primary key, only its value decides. Without one, every column's null state and bytes
// must match the saved record, so a row with identical content counts as current.
bool OraTable::IsCurrentRow(const char* record, const int16_t* indicators) const {
  if (const OraKey* pk = primary())
    return SameKeyValue(*pk, KeyValueOf(*pk, record, indicators),
                        KeyValueOf(*pk, saved_.data(), last_read_.data()));
  for (const OraColumn& c : columns_) {
    if ((indicators[c.field] == -1) != (last_read_[static_cast<size_t>(c.field)] == -1))
      return false;
    if (std::memcmp(record + c.offset, saved_.data() + c.offset, c.size) != 0) return false;
  }
  return true;
}

// A NULL indicator is dropped once the program has put a non-empty value in the field. When no
// NULL is left, later calls skip the scan.
void OraTable::TrackNulls() {
  if (!nulls_current_) return;
  bool any = false;
  for (const OraColumn& c : columns_) {
    int16_t& ind = current_[static_cast<size_t>(c.field)];
    if (ind == -1 && !FieldIsEmpty(c.host_type, c.datetime_pair, state_->record + c.offset, c.size))
      ind = 0;
    any = any || ind == -1;
  }
  nulls_current_ = any;
}

// Maps an address inside the record to a column index; an address outside the record gives -1.
// Among columns at the same offset, the one with the given length wins, else the first one. A
// length of zero or less takes the first.
int OraTable::FieldAt(intptr_t address, int32_t length) const {
  const intptr_t base = reinterpret_cast<intptr_t>(state_->record);
  if (address < base || address >= base + static_cast<intptr_t>(state_->reclen)) return -1;
  const auto offset = static_cast<uint32_t>(address - base);
  int found = -1;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].offset != offset) continue;
    if (length <= 0 || columns_[i].size == static_cast<uint32_t>(length))
      return static_cast<int>(i);
    if (found < 0) found = static_cast<int>(i);
  }
  return found;
}

int32_t OraTable::NullOf(intptr_t address, int32_t length, intptr_t* value) {
  const int i = FieldAt(address, length);
  if (i < 0) return KOR_ERR_NOT_SERVED;
  *value = current_[static_cast<size_t>(columns_[static_cast<size_t>(i)].field)] == -1 ? 1 : 0;
  return 0;
}

int32_t OraTable::SetNull(intptr_t address, int32_t length, bool null) {
  const int i = FieldAt(address, length);
  if (i < 0) return KOR_ERR_NOT_SERVED;
  current_[static_cast<size_t>(columns_[static_cast<size_t>(i)].field)] = null ? -1 : 0;
  if (null) nulls_current_ = true;
  return 0;
}

// Reads one character per column in declaration order: '1' or byte 1 means NULL, anything else
// means not NULL. Extra characters are ignored, and columns past the end of the text keep their
// indicators.
int32_t OraTable::SetNulls(std::string_view text) {
  for (size_t i = 0; i < columns_.size() && i < text.size(); ++i) {
    const bool null = text[i] == '1' || text[i] == '\1';
    current_[static_cast<size_t>(columns_[i].field)] = null ? -1 : 0;
    if (null) nulls_current_ = true;
  }
  return 0;
}

}  // namespace kor::oracle
