// The file's description as the statements need it: columns with their
// external types, keys with their placeholders and texts, the primary key,
// and the check of the columns against the table at OPEN.
#include <cstring>

#include "convert.h"
#include "process.h"
#include "table.h"

namespace kor::oracle {

namespace {

// The client's form of a host type; false for a type no column can have.
bool ExternalForm(OraColumn& c) {
  // Gives each host type its client type and byte length; a 2-byte SHORT travels as a 2-byte
  // integer, for example. PSTRING, GROUP and any other type not listed return false, and Describe
  // rejects the file.
  switch (c.host_type) {
    case KOR_T_BYTE:
      c.ext_type = ORA_EXT_UNSIGNED;
      c.length = 1;
      return true;
    case KOR_T_SHORT:
      c.ext_type = ORA_EXT_INT;
      c.length = 2;
      return true;
    case KOR_T_USHORT:
      c.ext_type = ORA_EXT_UNSIGNED;
      c.length = 2;
      return true;
    case KOR_T_DATE:
      c.ext_type = ORA_EXT_DATE;
      c.length = kOracleDateSize;
      return true;
    // A time's four bytes travel as one integer.
    case KOR_T_TIME:
      c.ext_type = ORA_EXT_INT;
      c.length = 4;
      return true;
    case KOR_T_LONG:
      c.ext_type = ORA_EXT_INT;
      c.length = 4;
      return true;
    case KOR_T_ULONG:
      c.ext_type = ORA_EXT_UNSIGNED;
      c.length = 4;
      return true;
    case KOR_T_SREAL:
      c.ext_type = ORA_EXT_FLOAT;
      c.length = 4;
      return true;
    case KOR_T_REAL:
      c.ext_type = ORA_EXT_FLOAT;
      c.length = 8;
      return true;
    // DECIMAL and PDECIMAL share the host's packed layout.
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL:
      c.ext_type = ORA_EXT_DECIMAL;
      // Packed decimals keep their host size, and the field's places become the scale.
      c.length = static_cast<int>(c.size);
      c.scale = c.places;
      return true;
    case KOR_T_STRING:
      c.ext_type = ORA_EXT_CHAR;
      c.length = static_cast<int>(c.size);
      return true;
    case KOR_T_CSTRING:
      c.ext_type = ORA_EXT_CHARZ;
      c.length = static_cast<int>(c.size);
      return true;
    default: return false;
  }
}

// The form that depends on what the column check found.
void RefineForm(OraColumn& c) {
  // Only fixed strings change once the server's column type is known. LONG and LONG RAW columns
  // take the long variable forms, and an 8-byte string over a DATE column becomes a date-and-time
  // pair read as a 7-byte Oracle date.
  if (c.host_type != KOR_T_STRING) return;
  if (c.oracle_type == ORA_TYPE_LONG) {
    c.ext_type = ORA_EXT_LONG_VARCHAR;
  } else if (c.oracle_type == ORA_TYPE_LONG_RAW) {
    c.ext_type = ORA_EXT_LONG_VARRAW;
  } else if (c.oracle_type == ORA_TYPE_DATE && c.size == kDateTimePairSize) {
    c.datetime_pair = true;
    c.ext_type = ORA_EXT_DATE;
    c.length = kOracleDateSize;
  }
}

// Text columns, excluding date-and-time pairs, which are stored as strings.
bool IsText(const OraColumn& c) {
  return (c.host_type == KOR_T_STRING || c.host_type == KOR_T_CSTRING ||
          c.host_type == KOR_T_PSTRING) &&
         !c.datetime_pair;
}

}  // namespace

// Builds the columns from the record's fields and the keys from the key blocks, picks the primary
// key and sizes the per-field buffers. The columns get their Oracle types later, in CheckColumns.
int32_t OraTable::Describe() {
  columns_.clear();
  keys_.clear();
  primary_ = -1;
  // Maps each field index to its column, or -1 for groups, overlaid fields and the whole-record
  // field.
  std::vector<int> ColumnOfField(static_cast<size_t>(state_->nfields), -1);
  // Field 1 is the whole record.
  for (int i = 1; i < state_->nfields; ++i) {
    const drv::FieldDesc* f = driver_.Field(state_, i);
    // Groups and fields laid over other fields get no column of their own.
    if (f->type == KOR_T_GROUP || f->over != 0) continue;
    OraColumn c;
    c.field = i;
    c.name = f->name != nullptr ? f->name : "";
    c.host_type = f->type;
    c.offset = f->offset;
    c.size = f->size;
    c.places = f->field != nullptr ? f->field->places : 0;
    if (c.name.empty()) return KOR_ERR_NO_EXTERNAL_NAME;
    // Arrays (dimension 2 or more) and unsupported types make the description unusable.
    if (f->dimension >= 2 || !ExternalForm(c)) return KOR_ERR_BAD_DESCRIPTION;
    ColumnOfField[static_cast<size_t>(i)] = static_cast<int>(columns_.size());
    columns_.push_back(std::move(c));
  }
  select_list_.clear();
  for (const OraColumn& c : columns_) {
    // Columns are selected in field order, the same order that Prepare uses to define the outputs.
    if (!select_list_.empty()) select_list_ += ',';
    select_list_ += c.name;
  }
  table_ = TableName(state_->file_name != nullptr ? state_->file_name : "");

  keys_.resize(static_cast<size_t>(state_->nkeys));
  for (int k = 0; k < state_->nkeys; ++k) {
    KorDrvKcbHead* head = driver_.Key(state_, k);
    OraKey& key = keys_[static_cast<size_t>(k)];
    key.head = head;
    key.number = k + 1;
    const std::string ext = head->ext_name != nullptr ? head->ext_name : "";
    const size_t slash = ext.find('/');
    // The SQL name is the external name up to its first '/', so "NAME/rest" gives "NAME"; an empty
    // external name falls back to the key's own name.
    key.sql_name = !ext.empty() ? ext.substr(0, slash) : (head->name != nullptr ? head->name : "");
    key.dup = (head->attributes & (KOR_DK_DUP | KOR_DK_INDEX)) != 0;
    key.usable = head->ncomponents > 0;
    for (int p = 0; p < head->ncomponents; ++p) {
      const auto* f = static_cast<const drv::FieldDesc*>(head->components[p].field);
      // The component's index is taken as one above the field's position and checked against
      // nfields before the lookup.
      const int field = f->index - 1;
      const int column =
          field >= 0 && field < state_->nfields ? ColumnOfField[static_cast<size_t>(field)] : -1;
      // A group (or a field over another) is no column: the key has no SQL.
      if (column < 0) return KOR_ERR_BAD_POSITION;
      key.parts.push_back({column, head->components[p].descending != 0});
      key.binds.push_back(KeyBindName(columns_[static_cast<size_t>(column)].name, key.number));
      // Each part adds its host size plus one flag byte, which is the layout that SetBinds and
      // ExactParts read.
      key.value_size += columns_[static_cast<size_t>(column)].size + 1;
    }
    ApplyKeySwitches(key);
  }
  // A key marked primary wins; otherwise the first key that allows no duplicates and has
  // components. primary_ stays -1 when neither exists.
  for (size_t k = 0; k < keys_.size() && primary_ < 0; ++k)
    if (keys_[k].head->attributes & KOR_DK_PRIMARY) primary_ = static_cast<int>(k);
  for (size_t k = 0; k < keys_.size() && primary_ < 0; ++k)
    if (!keys_[k].dup && keys_[k].usable) primary_ = static_cast<int>(k);

  const size_t fields = static_cast<size_t>(state_->nfields);
  current_.assign(fields, 0);
  last_read_.assign(fields, 0);
  insert_.assign(fields, 0);
  scratch_indicators_.assign(fields, 0);
  // The saved and scratch buffers hold one whole record each.
  saved_.assign(state_->reclen, '\0');
  scratch_.assign(state_->reclen, '\0');
  have_saved_ = false;
  nulls_current_ = false;
  return 0;
}

// Learns each column's server type, first from the process-wide cache and otherwise by describing
// a query that returns no rows. It then refines the external forms, caps the fetch size and builds
// the key texts.
int32_t OraTable::CheckColumns() {
  OracleProcess& process = OracleProcess::Get();
  const KorClassDesc* desc = fcb_->desc;
  const CheckedDeclaration* known = process.FindChecked(desc, table_);
  std::vector<int16_t> types;
  // A cached entry is used only when it has as many types as this description has columns.
  if (known != nullptr && known->column_types.size() == columns_.size()) {
    types = known->column_types;
  } else {
    OraCursor& c = Slot(kKindGeneral, nullptr);
    int status = Prepare(c, "SELECT * FROM " + table_ + " WHERE 0 = 1");
    // A status of -942 is reported as KOR_ERR_NOT_FOUND.
    if (status == -942) return KOR_ERR_NOT_FOUND;
    if (status != 0) return Report(status);
    struct Described {
      std::string name;
      int16_t type;
    };
    std::vector<Described> described;
    for (int pos = 1;; ++pos) {
      int32_t size = 0, display = 0;
      int16_t type = 0, precision = 0, scale = 0, nullable = 0;
      signed char name[256];
      int32_t name_length = sizeof name;
      OraCda* cda = &c.cda;
      status = Logged("Getting information for field " + std::to_string(pos) + " ", [&] {
        return oci_->odescr(cda, pos, &size, &type, name, &name_length, &display, &precision,
                            &scale, &nullable);
      });
      // The end of the columns is read from rc before status is looked at, so the final describe
      // call does not count as a failure.
      if (c.cda.rc == ORA_RC_NO_MORE_COLUMNS) break;
      if (status != 0) return status == -942 ? KOR_ERR_NOT_FOUND : Report(status);
      described.push_back(
          {std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(name_length)),
           type});
    }
    for (const OraColumn& col : columns_) {
      const std::string bare = BareColumnName(col.name);
      const Described* found = nullptr;
      // When several described names match, the last one is used.
      for (const Described& d : described)
        if (d.name == bare) found = &d;
      if (found == nullptr) {
        log_.Line("|" + bare + "|" + " not found");
        log_.Line("Valid Values are:");
        for (const Described& d : described) log_.Line("|" + d.name + "|");
        // Before failing, the log shows the missing name and every name the server gave.
        return KOR_ERR_MISMATCH;
      }
      types.push_back(found->type);
    }
    process.AddChecked({desc, table_, types});
  }
  // types follows the order of columns_, whether it came from the cache or from the describe.
  for (size_t i = 0; i < columns_.size(); ++i) {
    columns_[i].oracle_type = types[i];
    RefineForm(columns_[i]);
  }
  row_bytes_ = 0;
  for (const OraColumn& c : columns_)
    row_bytes_ += static_cast<size_t>(c.length) + sizeof(int16_t) + 2 * sizeof(uint16_t);
  // A BUFFER given before the columns were known is held to the same cap.
  fetch_size_ = CappedFetchSize(fetch_size_, row_bytes_);
  for (OraKey& key : keys_) PrepareKeyTexts(key);
  return 0;
}

void OraTable::PrepareKeyTexts(OraKey& key) {
  // The key texts depend on this attribute; texts_national records it so that StatementText can
  // rebuild them when it changes.
  const bool national = (state_->attributes & KOR_DA_OEM) != 0;
  std::vector<SqlKeyPart> parts;
  for (size_t i = 0; i < key.parts.size(); ++i) {
    const OraColumn& c = columns_[static_cast<size_t>(key.parts[i].column)];
    parts.push_back({c.name, key.binds[i], key.parts[i].descending, IsText(c)});
  }
  // Rows with equal values of a key that allows duplicates come in primary
  // key order, so both directions see them in one order and a change of
  // direction can step over the current record by its primary key.
  std::vector<SqlKeyPart> ties;
  const OraKey* pk = primary();
  // Only primary key columns that are not already part of this key are added, and they get no bind
  // name.
  if (key.dup && pk != nullptr && pk != &key) {
    for (const KeyPart& p : pk->parts) {
      bool in_key = false;
      for (const KeyPart& q : key.parts) in_key = in_key || q.column == p.column;
      if (!in_key)
        ties.push_back({columns_[static_cast<size_t>(p.column)].name, "", p.descending, false});
    }
  }
  key.texts = BuildKeyTexts(parts, national, ties);
  key.texts_national = national;
}

SelectShape OraTable::Shape(int kind, const OraKey* key) const {
  SelectShape s;
  s.SelectList = select_list_;
  s.table = table_;
  if (kind == kKindKeyAll || kind == kKindKeyAllBack || kind == kKindKeyFrom ||
      kind == kKindKeyFromBack || kind == kKindFileAll) {
    // A filter applies only to sequence reads; the file-wide read ignores the key's filter.
    const std::string key_filter = key != nullptr && kind != kKindFileAll ? key->filter : "";
    if (key_filter.empty() || filter_.empty())
      s.filter = key_filter.empty() ? filter_ : key_filter;
    else
      s.filter = "(" + key_filter + ") AND (" + filter_ + ")";
  }
  s.file_where = file_where_;
  return s;
}

std::vector<ExactPart> OraTable::ExactParts(const OraKey& key, const KeyValue& value) const {
  std::vector<ExactPart> parts;
  size_t at = 0;
  for (size_t i = 0; i < key.parts.size(); ++i) {
    const OraColumn& c = columns_[static_cast<size_t>(key.parts[i].column)];
    // A part counts as null only when its flag byte says so and its bytes hold the type's empty
    // value. A value too short to reach the flag byte gives not null.
    const bool null = value.size() >= at + c.size + 1 &&
                      static_cast<uint8_t>(value[at + c.size]) == kComponentNull &&
                      FieldIsEmpty(c.host_type, c.datetime_pair, value.data() + at, c.size);
    parts.push_back({c.name, key.binds[i], null});
    at += c.size + 1;
  }
  return parts;
}

std::string OraTable::PrimarySelectList() const {
  const OraKey* pk = primary();
  // Without a primary key, the duplicate check selects the first column, or nothing when there are
  // no columns.
  if (pk == nullptr) return columns_.empty() ? std::string() : columns_.front().name;
  std::string list;
  for (const KeyPart& p : pk->parts) {
    if (!list.empty()) list += ',';
    list += columns_[static_cast<size_t>(p.column)].name;
  }
  return list;
}

std::string OraTable::StatementText(int kind, OraKey* key, const KeyValue* value) {
  // Rebuilds the key texts when the OEM attribute has changed since they were built.
  if (key != nullptr && key->texts_national != ((state_->attributes & KOR_DA_OEM) != 0))
    PrepareKeyTexts(*key);
  const SelectShape shape = Shape(kind, key);
  switch (kind) {
    case kKindFileAll: return SequenceStatement(shape, "", "");
    case kKindKeyAll: return SequenceStatement(shape, "", key->texts.ascending);
    case kKindKeyAllBack: return SequenceStatement(shape, "", key->texts.descending);
    case kKindKeyFrom:
      return SequenceStatement(shape, FillRange(key->texts.range, key->texts.forward_ops),
                               key->texts.ascending);
    case kKindKeyFromBack:
      return SequenceStatement(shape, FillRange(key->texts.range, key->texts.backward_ops),
                               key->texts.descending);
    case kKindKeyExact:
    case kKindKeyDuplicate:
    case kKindFileExact: {
      // FileExact takes its parts from primary(), so that kind needs a primary key.
      const OraKey& k = kind == kKindFileExact ? *primary() : *key;
      // Without a value, a zero-filled value of the key's size stands in, so no part is flagged
      // null.
      const KeyValue v = value != nullptr ? *value : KeyValue(k.value_size, '\0');
      return ExactStatement(shape, kind == kKindKeyDuplicate ? PrimarySelectList() : select_list_,
                            ExactParts(k, v));
    }
    default: return {};
  }
}

}  // namespace kor::oracle
