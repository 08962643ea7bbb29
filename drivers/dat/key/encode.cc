// Order-preserving key values built from a record buffer. Every component
// is turned into bytes whose unsigned comparison orders the field's values,
// so the whole key compares with one memcmp.
#include <algorithm>
#include <cstring>

#include "dat/keyfile.h"

namespace kor::dat {

unsigned KeyDecl::KeyLength() const {
  unsigned n = 0;
  for (const KeyComponent& c : components) n += c.size;
  return n;
}

uint8_t KeyDecl::flags() const {
  uint8_t f = 0;
  if (index) f |= kKeyFlagIndex | kKeyFlagDuplicates;
  if (duplicates) f |= kKeyFlagDuplicates;
  if (nocase) f |= kKeyFlagNoCase;
  if (!optional) f |= kKeyFlagBlanks;
  return f;
}

int KeyDecl::Validate() const {
  return KeyLength() > kMaxKeyLength ? KOR_ERR_KEY_TOO_LONG : KOR_OK;
}

namespace {

// Integers of the record (little-endian, two's complement): most significant
// byte first with the sign bit inverted, so negatives sort below positives.
void EncodeInteger(const uint8_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
  if (n > 0) out[0] ^= 0x80;
}

// IEEE reals (little-endian): a negative value has every bit inverted, so a
// larger magnitude sorts lower; a positive one only gains the top bit, so it
// sorts above every negative one.
void EncodeReal(const uint8_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
  if (n == 0) return;
  if (out[0] & 0x80) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  } else {
    out[0] |= 0x80;
  }
}

// Packed decimals are stored most significant digit first, sign in the top
// bit of the first byte: the same rule as for reals, in stored byte order.
void EncodeDecimal(const uint8_t* in, size_t n, uint8_t* out) {
  if (n == 0) return;
  if (in[0] & 0x80) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~in[i]);
  } else {
    std::memcpy(out, in, n);
    out[0] |= 0x80;
  }
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t a, uint8_t b) {
  return std::all_of(p, p + n, [&](uint8_t c) { return c == a || c == b; });
}

}  // namespace

int EncodeKey(const KeyDecl& decl, std::span<const uint8_t> record, std::span<uint8_t> out) {
  if (int rc = decl.Validate()) return rc;
  if (out.size() < decl.KeyLength()) return KOR_ERR_BAD_COMPONENT;
  size_t at = 0;
  for (const KeyComponent& c : decl.components) {
    if (static_cast<uint64_t>(c.offset) + c.size > record.size()) return KOR_ERR_BAD_COMPONENT;
    const uint8_t* in = record.data() + c.offset;
    uint8_t* o = out.data() + at;
    switch (c.type) {
      case kDatLong:
      case kDatShort: EncodeInteger(in, c.size, o); break;
      case kDatReal: EncodeReal(in, c.size, o); break;
      case kDatDecimal: EncodeDecimal(in, c.size, o); break;
      case kDatString:
      case kDatPicture:
      case kDatGroup: {
        std::memcpy(o, in, c.size);
        char* text = reinterpret_cast<char*>(o);
        if (decl.text != nullptr) {
          if (decl.nocase && decl.text->upper != nullptr) decl.text->upper(text, c.size);
          auto collate = decl.oem ? decl.text->oem_collate : decl.text->collate;
          if (collate != nullptr) collate(text, c.size);
        }
        break;
      }
      default:  // byte, and types without a DAT code: their bytes as they are
        std::memcpy(o, in, c.size);
        break;
    }
    at += c.size;
  }
  return KOR_OK;
}

int EncodeKey(const KeyDecl& decl, std::span<const uint8_t> record, std::vector<uint8_t>* out) {
  out->assign(decl.KeyLength(), 0);
  return EncodeKey(decl, record, std::span<uint8_t>(*out));
}

bool IsBlankKey(const KeyDecl& decl, std::span<const uint8_t> record) {
  for (const KeyComponent& c : decl.components) {
    if (static_cast<uint64_t>(c.offset) + c.size > record.size()) continue;
    const uint8_t* p = record.data() + c.offset;
    size_t n = c.size;
    bool blank = true;
    switch (c.type) {
      case kDatString:
      case kDatPicture: blank = AllBytes(p, n, ' ', ' '); break;
      case kDatGroup: blank = AllBytes(p, n, ' ', 0); break;
      case kDatReal:  // +0 and -0: every bit but the sign is clear
        blank = n == 0 || ((p[n - 1] & 0x7F) == 0 && AllBytes(p, n - 1, 0, 0));
        break;
      case kDatDecimal:  // the sign nibble does not count
        blank = n == 0 || ((p[0] & 0x0F) == 0 && AllBytes(p + 1, n - 1, 0, 0));
        break;
      default: blank = AllBytes(p, n, 0, 0); break;
    }
    if (!blank) return false;
  }
  return true;
}

}  // namespace kor::dat
