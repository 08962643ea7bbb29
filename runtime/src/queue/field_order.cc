/*
 * Orders records of one class by a key made of its fields. ResolveKey (field numbers) or
 * ResolveKeyText (field labels) turns a key spec into KeyParts that point into desc->fields, after
 * checking that each field lies inside a record of reclen bytes. CompareRecords then compares two
 * records part by part. CompareField walks the elements of an array field, and CompareScalar
 * compares one element by its type. The KeyParts borrow the descriptor's field array, so the
 * descriptor must outlive them; every comparison returns -1, 0 or 1.
 */
#include "field_order.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "kor/services.h"
#include "kor/values.h"

namespace kor::queue {
namespace {

template <typename T>
T load(const char* p) {
  // Record fields are little-endian in memory like the host; memcpy keeps
  // unaligned fields safe.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
int ThreeWay(T a, T b) {
  // Only operator< is used, so a NaN float compares equal to any value.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Packed decimal: the sign is the high nibble of the first byte (nonzero =
// negative), the digits follow nibble by nibble. Equal sizes within one
// field, so digit nibbles compare as unsigned bytes once the sign nibble is
// masked off. Negative zero equals zero.
int ComparePacked(const uint8_t* a, const uint8_t* b, uint32_t size) {
  // The magnitude is zero when the low nibble of byte 0 and every later byte are zero; the sign
  // nibble is ignored here.
  auto magnitude_zero = [size](const uint8_t* p) {
    if ((p[0] & 0x0F) != 0) return false;
    for (uint32_t i = 1; i < size; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  const bool za = magnitude_zero(a), zb = magnitude_zero(b);
  // A zero value counts as non-negative whatever its sign nibble holds, so negative zero and zero
  // fall through to an equal magnitude.
  const bool na = !za && (a[0] & 0xF0) != 0, nb = !zb && (b[0] & 0xF0) != 0;
  if (na != nb) return na ? -1 : 1;
  int mag = ThreeWay(a[0] & 0x0F, b[0] & 0x0F);
  for (uint32_t i = 1; mag == 0 && i < size; ++i) mag = ThreeWay(a[i], b[i]);
  // For two negatives the larger magnitude is the smaller value: -5 against -3 gives mag 1, which
  // is returned as -1.
  return na ? -mag : mag;
}

std::string_view TextOf(const KorField& f, const char* p, uint32_t size) {
  switch (f.type) {
    case KOR_T_CSTRING: {
      // The text ends at the first NUL, or fills the whole field when there is none.
      const void* nul = std::memchr(p, '\0', size);
      return {p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size};
    }
    case KOR_T_PSTRING: {
      if (size == 0) return {};
      // The length byte is clamped to the bytes after it: with size 6 and a length byte of 9, only
      // 5 bytes are taken.
      const uint32_t n = std::min<uint32_t>(static_cast<uint8_t>(p[0]), size - 1);
      return {p + 1, n};
    }
    default: return {p, size};
  }
}

// Strings compare as if blank padded to the longer one, so "ALİ" and "ALİ  "
// are equal and CSTRING/PSTRING order like STRING.
int CompareText(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    const int c = Kor$isfcompare(a.data(), b.data(), static_cast<int32_t>(a.size()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // The shorter side is copied and padded with spaces so that both sides go to Kor$isfcompare with
  // one length.
  const size_t n = std::max(a.size(), b.size());
  std::string pa(a), pb(b);
  pa.resize(n, ' ');
  pb.resize(n, ' ');
  const int c = Kor$isfcompare(pa.data(), pb.data(), static_cast<int32_t>(n));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareScalar(const KorField& f, const char* a, const char* b, uint32_t size) {
  switch (f.type) {
    case KOR_T_BYTE: return ThreeWay(load<uint8_t>(a), load<uint8_t>(b));
    case KOR_T_SHORT: return ThreeWay(load<int16_t>(a), load<int16_t>(b));
    case KOR_T_USHORT: return ThreeWay(load<uint16_t>(a), load<uint16_t>(b));
    case KOR_T_LONG: return ThreeWay(load<int32_t>(a), load<int32_t>(b));
    case KOR_T_ULONG:
    case KOR_T_TIME: return ThreeWay(load<uint32_t>(a), load<uint32_t>(b));
    case KOR_T_SREAL: return ThreeWay(load<float>(a), load<float>(b));
    case KOR_T_REAL: return ThreeWay(load<double>(a), load<double>(b));
    // The parts are compared most significant first: the year at offset 2, then the month byte,
    // then the day byte.
    case KOR_T_DATE: {
      // day, month, 16-bit year
      int c = ThreeWay(load<uint16_t>(a + 2), load<uint16_t>(b + 2));
      if (c == 0) c = ThreeWay(static_cast<uint8_t>(a[1]), static_cast<uint8_t>(b[1]));
      if (c == 0) c = ThreeWay(static_cast<uint8_t>(a[0]), static_cast<uint8_t>(b[0]));
      return c;
    }
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL:
      return ComparePacked(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                           size);
    case KOR_T_STRING:
    case KOR_T_CSTRING:
    case KOR_T_PSTRING: return CompareText(TextOf(f, a, size), TextOf(f, b, size));
    default: {
      // Any other type is compared as raw unsigned bytes.
      const int c = std::memcmp(a, b, size);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

// The smallest element size each type needs; strings, decimals and unknown types need only 1 byte.
uint32_t ScalarSize(const KorField& f) {
  switch (f.type) {
    case KOR_T_BYTE: return 1;
    case KOR_T_SHORT:
    case KOR_T_USHORT: return 2;
    case KOR_T_LONG:
    case KOR_T_ULONG:
    case KOR_T_TIME:
    case KOR_T_DATE:
    case KOR_T_SREAL: return 4;
    case KOR_T_REAL: return 8;
    default: return 1;
  }
}

// The bounds test never adds offset and size, so large values cannot wrap. The field must also
// split into ElementCount(f) equal elements, each at least ScalarSize: a LONG of size 12 with 3
// elements passes, size 10 with 3 fails.
bool usable(const KorField& f, int32_t reclen) {
  if (reclen < 0 || f.offset > static_cast<uint32_t>(reclen) ||
      f.size > static_cast<uint32_t>(reclen) - f.offset)
    return false;
  const uint32_t n = kor::ElementCount(f);
  const uint32_t each = f.size / n;
  return each >= ScalarSize(f) && f.size % n == 0;
}

// The match ignores case, and a null label or prefix counts as empty. A wanted name "P:NAME" also
// matches when P equals the class prefix and NAME equals the field label.
bool LabelMatches(const KorClassDesc* desc, const KorField& f, std::string_view want) {
  const std::string_view label = f.label ? f.label : "";
  auto UpperEqual = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  if (UpperEqual(label, want)) return true;
  const size_t colon = want.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view prefix = desc->prefix ? desc->prefix : "";
  return UpperEqual(prefix, want.substr(0, colon)) && UpperEqual(label, want.substr(colon + 1));
}

}  // namespace

// a and b are record starts; the field offset is added here. Array elements are compared in order,
// and the first one that differs decides.
int CompareField(const KorField& f, const char* a, const char* b) {
  const uint32_t n = kor::ElementCount(f);
  const uint32_t each = f.size / n;
  for (uint32_t i = 0; i < n; ++i) {
    const int c = CompareScalar(f, a + f.offset + i * each, b + f.offset + i * each, each);
    if (c != 0) return c;
  }
  return 0;
}

int CompareRecords(const std::vector<KeyPart>& key, const char* a, const char* b) {
  for (const KeyPart& k : key) {
    const int c = CompareField(*k.field, a, b);
    // A descending part negates its result, so the order of only that part is reversed.
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

std::optional<std::vector<KeyPart>> ResolveKey(const KorClassDesc* desc, int32_t reclen,
                                               const int32_t* key, int32_t nkey) {
  if (desc == nullptr || key == nullptr || nkey <= 0) return std::nullopt;
  std::vector<KeyPart> parts;
  for (int32_t i = 0; i < nkey; ++i) {
    const int32_t n = key[i];
    // Field numbers are 1-based and the sign gives the direction: {2,-1} sorts by fields[1]
    // ascending, then by fields[0] descending. Negating in 64 bits keeps INT32_MIN from
    // overflowing.
    const int64_t index = (n < 0 ? -int64_t{n} : int64_t{n}) - 1;
    if (n == 0 || index >= desc->nfields) return std::nullopt;
    const KorField& f = desc->fields[index];
    // One unusable field rejects the whole key.
    if (!usable(f, reclen)) return std::nullopt;
    parts.push_back({&f, n < 0});
  }
  return parts;
}

std::optional<std::vector<KeyPart>> ResolveKeyText(const KorClassDesc* desc, int32_t reclen,
                                                   std::string_view text) {
  if (desc == nullptr) return std::nullopt;
  std::vector<KeyPart> parts;
  // Items are split on commas and trimmed of spaces. A leading '-' makes an item descending and
  // '+' is accepted. An empty item such as in "A,,B" fails, while a trailing comma adds nothing.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    bool descending = false;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
      descending = item.front() == '-';
      item.remove_prefix(1);
    }
    if (item.empty()) return std::nullopt;
    const KorField* found = nullptr;
    // When labels repeat, the first field that matches is used.
    for (int32_t i = 0; i < desc->nfields && found == nullptr; ++i)
      if (LabelMatches(desc, desc->fields[i], item)) found = &desc->fields[i];
    if (found == nullptr || !usable(*found, reclen)) return std::nullopt;
    parts.push_back({found, descending});
  }
  // An empty or all-blank text resolves to no key and is rejected.
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace kor::queue
