#include "description.h"

#include <cstddef>
#include <cstring>

namespace kor::dat {

namespace {

// NUL-terminated and length-prefixed texts are taken whole. A positive fixed length is cut at the
// first NUL and trimmed of trailing spaces ("AB  " gives "AB"). Any other non-positive length, or
// a null text, gives an empty string.
std::string TextOf(const char* text, int32_t len) {
  if (text == nullptr) return {};
  if (len == KOR_LEN_CSTRING) return std::string(text);
  if (len == KOR_LEN_PSTRING) return std::string(text + 1, static_cast<uint8_t>(text[0]));
  if (len <= 0) return {};
  std::string s(text, static_cast<size_t>(len));
  size_t end = s.find('\0');
  if (end != std::string::npos) s.resize(end);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The description is packed: its dimensions are read byte-wise, never
// through a reference to an unaligned member.
uint16_t Dim(const KorField& f, int i) {
  uint16_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&f) + offsetof(KorField, dims) + 2 * i, 2);
  return v;
}

// Product of the non-zero dimensions, 1 when there are none: dimensions 3, 0, 4, 0 give 12.
uint32_t DimProduct(const KorField& f) {
  uint32_t n = 1;
  for (int i = 0; i < 4; ++i)
    if (Dim(f, i) > 0) n *= Dim(f, i);
  return n;
}

int DimCount(const KorField& f) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (Dim(f, i) > 0) ++n;
  return n;
}

// Size of one element: a STRING(10) DIM(3) field of size 30 gives 10.
uint32_t ElementSize(const KorField& f) {
  uint32_t n = DimProduct(f);
  return n == 0 ? f.size : f.size / n;
}

// Appends a field's own dimensions (outer first) with their strides.
void AppendDims(const KorField& f, std::vector<ArrayDimension>* dims) {
  // Strides grow from the innermost dimension outward. Element size 4 with dimensions 3 then 5
  // gives {5, stride 4}, then {3, stride 20}; own holds them outer first.
  uint32_t stride = ElementSize(f);
  std::vector<ArrayDimension> own;
  for (int i = 3; i >= 0; --i) {
    const uint16_t d = Dim(f, i);
    if (d == 0) continue;
    own.insert(own.begin(), ArrayDimension{d, static_cast<uint16_t>(stride)});
    stride *= d;
  }
  dims->insert(dims->end(), own.begin(), own.end());
}

}  // namespace

// A key's external name wins over its label. A null key entry still adds an empty declaration, so
// later keys keep their positions. Only the first memo is read.
TableDeclaration DeclFromBlock(const KorFileBlock& block, std::string owner) {
  TableDeclaration d;
  d.desc = block.desc;
  d.reclen = block.reclen;
  d.attributes = block.attributes;
  d.owner = std::move(owner);
  if (block.keys != nullptr) {
    for (int i = 0; i < block.nkeys; ++i) {
      const KorKeyBlock* k = block.keys[i];
      KeyDeclaration kd;
      if (k != nullptr) {
        kd.name = TextOf(k->ext_name, k->ext_name_len);
        if (kd.name.empty()) kd.name = TextOf(k->name, k->name_len);
        kd.attributes = k->attributes;
        // Components are copied only while the component array is present.
        for (int c = 0; c < k->ncomponents && k->components != nullptr; ++c)
          kd.components.push_back(k->components[c]);
      }
      d.keys.push_back(std::move(kd));
    }
  }
  if (block.memos != nullptr && block.nmemos > 0 && block.memos[0] != nullptr) {
    const KorMemoBlock* m = block.memos[0];
    d.memo = MemoDeclaration{TextOf(m->name, m->name_len), m->attributes, m->size};
  }
  return d;
}

uint8_t DatTypeOf(const KorField& f) {
  switch (f.type) {
    case KOR_T_LONG: return kDatLong;
    case KOR_T_REAL: return kDatReal;
    case KOR_T_STRING:
      // A STRING with a non-empty picture is stored as a picture field.
      return (f.picture != nullptr && f.picture[0] != '\0') ? kDatPicture : kDatString;
    case KOR_T_BYTE: return kDatByte;
    case KOR_T_SHORT: return kDatShort;
    case KOR_T_GROUP: return kDatGroup;
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL: return kDatDecimal;
    default: return kDatUnmapped;
  }
}

// Only non-dynamic keys have descriptors, so this count must equal the header's key count.
int Description::StoredKeys() const {
  int n = 0;
  for (const auto& k : keys)
    if (!k.dynamic) ++n;
  return n;
}

// Each field descriptor is scrambled on its own, and each picture as one run including its length
// word. Key and array descriptors are written unscrambled. ParseDescription undoes exactly these
// runs.
std::vector<uint8_t> Description::Bytes(bool has_key, uint16_t key) const {
  std::vector<uint8_t> out;
  for (const auto& f : fields) {
    size_t base = out.size();
    out.resize(base + fd::kSize);
    EncodeField(f, out.data() + base);
    if (has_key) Scramble(std::span<uint8_t>(out.data() + base, fd::kSize), key);
  }
  for (const auto& k : keys)
    if (!k.dynamic) AppendKey(k.descriptor, &out);
  for (const auto& p : pictures) {
    size_t base = out.size();
    AppendPicture(p, &out);
    if (has_key) Scramble(std::span<uint8_t>(out.data() + base, out.size() - base), key);
  }
  for (const auto& a : arrays) AppendArray(a, &out);
  return out;
}

int Describe(const TableDeclaration& decl, const KeyText* text, Description* out) {
  *out = Description{};
  const KorClassDesc* desc = decl.desc;
  // Field 0 must be a group, the whole record, or the declaration is rejected.
  if (desc == nullptr || desc->nfields < 1 || desc->fields == nullptr ||
      desc->fields[0].type != KOR_T_GROUP)
    return KOR_ERR_BAD_DESCRIPTION;
  const int n = desc->nfields;
  out->stored_number.assign(static_cast<size_t>(n), 0);
  std::string prefix = desc->prefix != nullptr ? desc->prefix : "";
  // Only 3 characters are stored, but field names below use the full prefix.
  out->prefix = prefix.substr(0, 3);

  // Enclosing groups of each field (field 0, the record, encloses all and is
  // not a stored field).
  std::vector<std::vector<int>> enclosing(static_cast<size_t>(n));
  {
    // A group at index g with group_count c covers fields g+1..g+c. Example: a group at 2 with
    // count 3 covers 3..5 and is popped before field 6.
    std::vector<std::pair<int, int>> open;  // (group index, last field index it covers)
    for (int i = 1; i < n; ++i) {
      while (!open.empty() && open.back().second < i) open.pop_back();
      for (auto& g : open) enclosing[static_cast<size_t>(i)].push_back(g.first);
      const KorField& f = desc->fields[i];
      if (f.type == KOR_T_GROUP && f.group_count > 0) open.emplace_back(i, i + f.group_count);
    }
  }

  for (int i = 1; i < n; ++i) {
    const KorField& f = desc->fields[i];
    // Fields with a non-zero over get no descriptor, and their stored_number stays 0.
    if (f.over != 0) continue;
    FieldDescriptor d;
    d.type = DatTypeOf(f);
    std::string label = f.label != nullptr ? f.label : "";
    auto name = DescriptorName(prefix.empty() ? label : prefix + ":" + label);
    d.name = Trimmed(name.data(), name.size());
    d.offset = static_cast<uint16_t>(f.offset);
    uint32_t elem = ElementSize(f);
    d.elem_size = static_cast<uint16_t>(elem);
    if (d.type == kDatDecimal) {
      // A decimal of elem bytes holds 2 * elem - 1 digits. Example: elem 4 and places 2 give 7 - 2
      // = 5 integer digits; a negative result is stored as 0.
      int digits = 2 * static_cast<int>(elem) - 1 - f.places;
      d.digits = static_cast<uint8_t>(digits < 0 ? 0 : digits);
      d.places = static_cast<uint8_t>(f.places);
    }
    if (d.type == kDatPicture) {
      std::string pic = f.picture;
      // A leading '@' is dropped. Equal pictures share one entry, and d.picture is its 1-based
      // index.
      if (!pic.empty() && pic[0] == '@') pic.erase(0, 1);
      size_t k = 0;
      while (k < out->pictures.size() && out->pictures[k] != pic) ++k;
      if (k == out->pictures.size()) out->pictures.push_back(pic);
      d.picture = static_cast<uint16_t>(k + 1);
    }
    // A field gets an array descriptor when it or any enclosing group has dimensions. The group
    // dimensions come first, then its own, and own_dims counts its own.
    bool dimensioned = DimCount(f) > 0;
    for (int g : enclosing[static_cast<size_t>(i)])
      if (DimCount(desc->fields[g]) > 0) dimensioned = true;
    if (dimensioned) {
      ArrayDescriptor a;
      a.own_dims = static_cast<uint16_t>(DimCount(f));
      a.elem_size = static_cast<uint16_t>(elem);
      for (int g : enclosing[static_cast<size_t>(i)]) AppendDims(desc->fields[g], &a.dims);
      AppendDims(f, &a.dims);
      if (a.dims.size() > static_cast<size_t>(ad::kMaxDims)) return KOR_ERR_BAD_DESCRIPTION;
      out->arrays.push_back(std::move(a));
      d.array = static_cast<uint16_t>(out->arrays.size());
    }
    out->fields.push_back(std::move(d));
    out->stored_number[static_cast<size_t>(i)] = static_cast<int>(out->fields.size());
  }

  const bool oem = (decl.attributes & KOR_FA_OEM) != 0;
  for (const auto& kdecl : decl.keys) {
    KeyLayout k;
    k.index = (kdecl.attributes & KOR_KEY_INDEX) != 0;
    k.dynamic = kdecl.dynamic();
    k.decl.duplicates = (kdecl.attributes & KOR_KEY_DUP) != 0;
    k.decl.optional = (kdecl.attributes & KOR_KEY_OPT) != 0;
    k.decl.nocase = (kdecl.attributes & KOR_KEY_NOCASE) != 0;
    k.decl.index = k.index;
    k.decl.oem = oem;
    k.decl.text = text;
    uint32_t length = 0;
    for (int32_t c : kdecl.components) {
      // A negative component ~n means descending: -3 is ~2, so field number 2. The number is
      // 1-based into desc->fields.
      int number = c >= 0 ? c : ~c;
      if (number < 1 || number > n) return KOR_ERR_BAD_DESCRIPTION;
      const KorField& f = desc->fields[number - 1];
      // A field with two or more elements cannot be a key component.
      if (DimProduct(f) >= 2) return KOR_ERR_BAD_DESCRIPTION;
      KeyComponent comp;
      comp.type = DatTypeOf(f);
      comp.offset = f.offset;
      uint32_t elem = ElementSize(f);
      if (elem > kMaxKeyLength) return KOR_ERR_KEY_TOO_LONG;
      comp.size = static_cast<uint8_t>(elem);
      comp.descending = c < 0;
      length += elem;
      k.decl.components.push_back(comp);
      k.fields.push_back(number - 1);
      KeyComponentDescriptor cd;
      cd.type = comp.type;
      // The stored number of the field, which is 0 for a field without a descriptor.
      cd.field = static_cast<uint16_t>(out->stored_number[static_cast<size_t>(number - 1)]);
      cd.offset = static_cast<uint16_t>(f.offset);
      cd.size = comp.size;
      k.descriptor.components.push_back(cd);
    }
    if (length > kMaxKeyLength) return KOR_ERR_KEY_TOO_LONG;
    k.descriptor.name = kdecl.name.substr(0, 16);
    k.descriptor.flags = k.decl.flags();
    k.descriptor.length = static_cast<uint8_t>(length);
    size_t colon = kdecl.name.find(':');
    // The first stored key whose name has a colon at position 1 to 3 supplies key_prefix: "AB:KEY"
    // gives "AB".
    if (!k.dynamic && out->key_prefix.empty() && colon != std::string::npos && colon > 0 &&
        colon < 4)
      out->key_prefix = kdecl.name.substr(0, colon);
    out->keys.push_back(std::move(k));
  }
  return 0;
}

// Reads fields, keys, pictures and arrays in the order Bytes writes them, and records each key
// descriptor's file offset as base_offset plus its position.
bool ParseDescription(std::span<const uint8_t> bytes, const Header& h, bool has_key, uint16_t key,
                      size_t base_offset, StoredDescription* out) {
  *out = StoredDescription{};
  size_t pos = 0;
  std::vector<uint8_t> work;
  for (unsigned i = 0; i < h.nfields; ++i) {
    if (pos + fd::kSize > bytes.size()) return false;
    uint8_t buf[fd::kSize];
    std::memcpy(buf, bytes.data() + pos, fd::kSize);
    if (has_key) Scramble(std::span<uint8_t>(buf, fd::kSize), key);
    out->fields.push_back(DecodeField(buf));
    pos += fd::kSize;
  }
  for (unsigned i = 0; i < h.nkeys; ++i) {
    KeyDescriptor k;
    size_t at = pos;
    if (!DecodeKey(bytes, &pos, &k)) return false;
    out->key_offsets.push_back(base_offset + at);
    out->keys.push_back(std::move(k));
  }
  for (unsigned i = 0; i < h.npictures; ++i) {
    if (pos + 2 > bytes.size()) return false;
    // The length is scrambled with the text: descramble a copy of the rest.
    uint8_t lenbuf[2] = {bytes[pos], bytes[pos + 1]};
    size_t len;
    if (has_key) {
      // The length word is the first word of the scrambled run.
      Scramble(std::span<uint8_t>(lenbuf, 2), key);
    }
    len = Get16(lenbuf);
    // A zero-length picture, or one running past the area, fails the parse.
    if (len == 0 || pos + 2 + len > bytes.size()) return false;
    work.assign(bytes.begin() + static_cast<long>(pos),
                bytes.begin() + static_cast<long>(pos + 2 + len));
    if (has_key) Scramble(std::span<uint8_t>(work.data(), work.size()), key);
    size_t p = 0;
    std::string pic;
    if (!DecodePicture(work, &p, &pic)) return false;
    out->pictures.push_back(std::move(pic));
    pos += 2 + len;
  }
  for (unsigned i = 0; i < h.narrays; ++i) {
    ArrayDescriptor a;
    if (!DecodeArray(bytes, &pos, &a)) return false;
    out->arrays.push_back(std::move(a));
  }
  // Accepted when the whole area was consumed, or when the parsed end lies at or before the first
  // record's offset.
  return pos == bytes.size() || base_offset + pos <= h.offset;
}

}  // namespace kor::dat
