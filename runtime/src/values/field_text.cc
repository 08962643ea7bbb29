// Field values as text, and CLEAR, by record description.
//
// Every multi-byte number in a record is little-endian; the helpers below
// read and write it byte by byte so that no field is ever accessed through a
// cast pointer (record fields are unaligned).
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kor/values.h"
#include "values_internal.h"

namespace kor {
namespace {

// Assembles n bytes, the low byte first: bytes 34 12 with n 2 give 0x1234.
uint64_t LoadLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Keeps the low n bytes, so a negative value lands in two's complement: -1 in 2 bytes is FF FF.
void StoreLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The field's bytes are split evenly over its elements, so each element is size divided by the
// product of the dims.
uint32_t ElementSize(const KorField& f) { return f.size / ElementCount(f); }

std::string TrimRight(std::string_view s, char pad) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == pad) --n;
  return std::string(s.substr(0, n));
}

// Shortest text that reads back to the same value, in the field's own width.
template <class T>
std::string RealText(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// p points at one element and size is that element's size, not the whole field's.
std::string ElementText(const KorField& f, const uint8_t* p, uint32_t size) {
  switch (f.type) {
    case KOR_T_BYTE: return std::to_string(p[0]);
    case KOR_T_SHORT: return std::to_string(static_cast<int16_t>(LoadLe(p, 2)));
    case KOR_T_USHORT: return std::to_string(static_cast<uint16_t>(LoadLe(p, 2)));
    case KOR_T_LONG: return std::to_string(static_cast<int32_t>(LoadLe(p, 4)));
    case KOR_T_ULONG: return std::to_string(static_cast<uint32_t>(LoadLe(p, 4)));
    case KOR_T_SREAL: return RealText(std::bit_cast<float>(static_cast<uint32_t>(LoadLe(p, 4))));
    case KOR_T_REAL: return RealText(std::bit_cast<double>(LoadLe(p, 8)));
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL: {
      auto d = UnpackDecimal(p, size, f.places);
      if (d) return d->to_string();
      // Not a packed number: show the bytes so that the fault is visible.
      std::string hex = "#";
      // Bytes AB 01, for instance, appear as "#AB01".
      char b[3];
      for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        hex += b;
      }
      return hex;
    }
    case KOR_T_DATE: {
      // An all-zero field shows as empty; other bytes print in DateToField's order without
      // checking that they form a valid date.
      if (LoadLe(p, 4) == 0) return {};
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(LoadLe(p + 2, 2)),
                    p[1], p[0]);
      return buf;
    }
    case KOR_T_TIME: {
      const auto count = static_cast<int32_t>(LoadLe(p, 4));
      if (count == 0) return {};
      auto t = SplitTimeCount(count);
      // A count past kLastTime prints as the bare number.
      if (!t) return std::to_string(count);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", t->hour, t->minute, t->second,
                    t->hundredths);
      return buf;
    }
    case KOR_T_CSTRING: {
      const void* nul = std::memchr(p, 0, size);
      // Text stops at the first zero byte, or fills the whole element when there is none.
      size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : size;
      return std::string(reinterpret_cast<const char*>(p), n);
    }
    case KOR_T_PSTRING: {
      if (size == 0) return {};
      // The length byte is clamped to the bytes that follow it.
      size_t n = std::min<size_t>(p[0], size - 1);
      return std::string(reinterpret_cast<const char*>(p + 1), n);
    }
    case KOR_T_STRING:
    case KOR_T_GROUP:
    // Fixed text, groups and unknown types lose trailing spaces.
    default: return TrimRight(std::string_view(reinterpret_cast<const char*>(p), size), ' ');
  }
}

// error may be null when the caller wants no message.
bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// Goes through Decimal::parse, so surrounding spaces and a sign are accepted and empty text is
// "not a number"; a value that truncation to a whole number changes is rejected, then the range
// lo..hi applies.
bool ParseWhole(std::string_view text, int64_t lo, int64_t hi, int64_t& out, std::string* error,
                const char* type) {
  auto d = Decimal::parse(text);
  if (!d) return fail(error, "'" + std::string(text) + "' is not a number");
  if (d->truncate(0) != *d) return fail(error, "'" + std::string(text) + "' is not a whole number");
  auto v = d->ToInt();
  if (!v || *v < lo || *v > hi)
    return fail(error, "'" + std::string(text) + "' is out of range for " + type);
  out = *v;
  return true;
}

// Needs exactly three numbers and two separators; a sixth conversion means trailing text and
// fails. "-" means YYYY-MM-DD, "/" or "." used twice means DD/MM/YYYY, and DateCount does the
// checking, so a two-digit year is rejected rather than expanded.
bool ParseDateText(std::string_view text, int32_t& count) {
  int a = 0, b = 0, c = 0;
  char s1 = 0, s2 = 0;
  std::string t(text);
  char extra = 0;
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%c", &a, &s1, &b, &s2, &c, &extra) != 5) return false;
  if (s1 == '-' && s2 == '-') {
    count = DateCount(c, b, a);  // YYYY-MM-DD
  } else if ((s1 == '/' || s1 == '.') && s2 == s1) {
    count = DateCount(a, b, c);  // DD/MM/YYYY
  } else {
    return false;
  }
  return count != 0;
}

// Needs at least HH:MM, and n of 5 means text after the hundredths: "7:05:09.50" gives 50
// hundredths, while "7:05:09.5" fails the two-digit check.
bool ParseTimeText(std::string_view text, int32_t& count) {
  int h = 0, m = 0, s = 0, cc = 0;
  std::string t(text);
  char extra = 0;
  int n = std::sscanf(t.c_str(), "%d:%d:%d.%d%c", &h, &m, &s, &cc, &extra);
  if (n == 5 || n < 2) return false;
  // Hundredths are written with two digits ("05" is five hundredths).
  if (n == 4) {
    auto dot = t.find('.');
    if (t.size() - dot - 1 != 2) return false;
  }
  count = TimeCount(h, m, s, cc);
  return count != 0;
}

// Converts text into the element bytes at p; both callers pass a scratch buffer, so a failure
// leaves the record as it was.
bool WriteElement(const KorField& f, uint8_t* p, uint32_t size, std::string_view text,
                  std::string* error) {
  int64_t v = 0;
  switch (f.type) {
    case KOR_T_BYTE:
      if (!ParseWhole(text, 0, 255, v, error, "BYTE")) return false;
      p[0] = static_cast<uint8_t>(v);
      return true;
    case KOR_T_SHORT:
      if (!ParseWhole(text, INT16_MIN, INT16_MAX, v, error, "SHORT")) return false;
      StoreLe(p, static_cast<uint64_t>(v), 2);
      return true;
    case KOR_T_USHORT:
      if (!ParseWhole(text, 0, UINT16_MAX, v, error, "USHORT")) return false;
      StoreLe(p, static_cast<uint64_t>(v), 2);
      return true;
    case KOR_T_LONG:
      if (!ParseWhole(text, INT32_MIN, INT32_MAX, v, error, "LONG")) return false;
      StoreLe(p, static_cast<uint64_t>(v), 4);
      return true;
    case KOR_T_ULONG:
      if (!ParseWhole(text, 0, UINT32_MAX, v, error, "ULONG")) return false;
      StoreLe(p, static_cast<uint64_t>(v), 4);
      return true;
    case KOR_T_SREAL:
    case KOR_T_REAL: {
      std::string t(text);
      char* end = nullptr;
      // Empty text stores 0; otherwise strtod must consume every character and yield a finite
      // value.
      double d = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
      if (!t.empty() && (end != t.c_str() + t.size() || !std::isfinite(d)))
        return fail(error, "'" + t + "' is not a number");
      if (f.type == KOR_T_SREAL) {
        // The range is checked before the narrowing to float.
        if (std::fabs(d) > FLT_MAX) return fail(error, "'" + t + "' is out of range for SREAL");
        StoreLe(p, std::bit_cast<uint32_t>(static_cast<float>(d)), 4);
      } else {
        StoreLe(p, std::bit_cast<uint64_t>(d), 8);
      }
      return true;
    }
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL: {
      // Empty text packs as 0.
      auto d = Decimal::parse(text.empty() ? std::string_view("0") : text);
      if (!d) return fail(error, "'" + std::string(text) + "' is not a number");
      if (!PackDecimal(*d, p, size, f.places))
        return fail(error, "'" + std::string(text) + "' does not fit in " +
                               std::to_string(2 * size - 1) + " digits with " +
                               std::to_string(f.places) + " places");
      return true;
    }
    case KOR_T_DATE: {
      int32_t count = 0;
      // Empty text stores count 0.
      if (!text.empty() && !ParseDateText(text, count))
        return fail(error, "'" + std::string(text) + "' is not a date (YYYY-MM-DD or DD/MM/YYYY)");
      DateToField(count, p);
      return true;
    }
    case KOR_T_TIME: {
      int32_t count = 0;
      if (!text.empty() && !ParseTimeText(text, count))
        return fail(error, "'" + std::string(text) + "' is not a time (HH:MM[:SS[.cc]])");
      StoreLe(p, static_cast<uint32_t>(count), 4);
      return true;
    }
    case KOR_T_CSTRING:
    case KOR_T_PSTRING: {
      // One byte is reserved for the terminator or the length, so a 10-byte element takes at most
      // 9 characters; the rest is zero-filled.
      if (size == 0 || text.size() > size - 1)
        return fail(error, "text of " + std::to_string(text.size()) + " bytes is longer than " +
                               std::to_string(size == 0 ? 0 : size - 1));
      std::memset(p, 0, size);
      if (f.type == KOR_T_CSTRING) {
        if (text.find('\0') != std::string_view::npos) return fail(error, "text holds a zero byte");
        std::memcpy(p, text.data(), text.size());
      } else {
        p[0] = static_cast<uint8_t>(text.size());
        std::memcpy(p + 1, text.data(), text.size());
      }
      return true;
    }
    case KOR_T_STRING:
    case KOR_T_GROUP:
      if (text.size() > size)
        return fail(error, "text of " + std::to_string(text.size()) + " bytes is longer than " +
                               std::to_string(size));
      // Shorter text is padded with spaces.
      std::memset(p, ' ', size);
      std::memcpy(p, text.data(), text.size());
      return true;
    default: return fail(error, "fields of type " + std::to_string(f.type) + " have no text form");
  }
}

// The largest magnitude the field holds: all nines in its declared digits.
Decimal nines(const KorField& f, uint32_t size) {
  const int room = static_cast<int>(2 * size - 1);
  const int digits = f.digits > 0 && f.digits <= room ? f.digits : room;
  const int places = std::min<int>(f.places, digits);
  std::string t(static_cast<size_t>(digits - places), '9');
  if (t.empty()) t = "0";
  if (places > 0) t += "." + std::string(static_cast<size_t>(places), '9');
  return *Decimal::parse(t);
}

// fill above 0 writes the highest value a field holds, below 0 the lowest and 0 the blank or zero
// value: text gets 0xFF, 0x00 or spaces, SHORT gets 0x7FFF or 0x8000, decimals all nines or their
// negation.
void ClearElement(const KorField& f, uint8_t* p, uint32_t size, int fill) {
  const bool high = fill > 0, low = fill < 0;
  switch (f.type) {
    case KOR_T_STRING:
    case KOR_T_GROUP: std::memset(p, high ? 0xFF : low ? 0x00 : ' ', size); return;
    case KOR_T_CSTRING:
      std::memset(p, 0, size);
      // A high CSTRING keeps its last byte as the terminator.
      if (high && size > 0) std::memset(p, 0xFF, size - 1);
      return;
    case KOR_T_PSTRING:
      std::memset(p, 0, size);
      if (high && size > 0) {
        // The length byte cannot exceed 255, so a longer element is only partly filled with 0xFF.
        p[0] = static_cast<uint8_t>(std::min<uint32_t>(size - 1, 255));
        std::memset(p + 1, 0xFF, p[0]);
      }
      return;
    case KOR_T_BYTE: p[0] = high ? 0xFF : 0; return;
    case KOR_T_SHORT: StoreLe(p, high ? 0x7FFF : low ? 0x8000 : 0, 2); return;
    case KOR_T_USHORT: StoreLe(p, high ? 0xFFFF : 0, 2); return;
    case KOR_T_LONG: StoreLe(p, high ? 0x7FFFFFFFu : low ? 0x80000000u : 0, 4); return;
    case KOR_T_ULONG: StoreLe(p, high ? 0xFFFFFFFFu : 0, 4); return;
    case KOR_T_SREAL:
      StoreLe(p, std::bit_cast<uint32_t>(high ? FLT_MAX : low ? -FLT_MAX : 0.0f), 4);
      return;
    case KOR_T_REAL:
      StoreLe(p, std::bit_cast<uint64_t>(high ? DBL_MAX : low ? -DBL_MAX : 0.0), 8);
      return;
    case KOR_T_DECIMAL:
    case KOR_T_PDECIMAL:
      std::memset(p, 0, size);
      if (fill != 0 && size > 0) {
        Decimal n = nines(f, size);
        PackDecimal(low ? n.negated() : n, p, size, f.places);
      }
      return;
    case KOR_T_DATE:
      std::memset(p, 0, 4);
      // A low date is the same as a cleared one.
      if (high) DateToField(kLastDate, p);
      return;
    // A high time is the last count SplitTimeCount accepts.
    case KOR_T_TIME: StoreLe(p, high ? static_cast<uint32_t>(kLastTime) : 0, 4); return;
    default: std::memset(p, 0, size); return;
  }
}

// Clears fields [begin, end) of the description; returns nothing. A GROUP
// with dimensions clears its members (which describe the first element) and
// copies that element over the others.
void ClearRange(const KorClassDesc& desc, char* record, int begin, int end, int fill) {
  for (int i = begin; i < end && i < desc.nfields; ++i) {
    const KorField& f = desc.fields[i];
    const int members = f.group_count > 0 ? f.group_count : 0;  // packed: read by value
    // A field with over set is skipped, and for a group so are its members.
    if (f.over != 0) {
      if (f.type == KOR_T_GROUP) i += members;
      continue;
    }
    if (f.type != KOR_T_GROUP) {
      ClearField(f, record, fill);
      continue;
    }
    const int members_end = i + 1 + members;
    if (members == 0) {
      ClearField(f, record, fill);
    } else {
      // Members carry offsets for the first element only, so they are cleared once and that
      // element is then copied: a group at index 2 with group_count 3 and dims 4 clears members
      // 3..5, copies element 0 over elements 1..3, and continues at index 6.
      ClearRange(desc, record, i + 1, members_end, fill);
      const uint32_t n = ElementCount(f);
      const uint32_t es = ElementSize(f);
      for (uint32_t e = 1; e < n; ++e)
        std::memcpy(record + f.offset + e * es, record + f.offset, es);
    }
    // The loop's ++i then steps past the members.
    i = members_end - 1;
  }
}

}  // namespace

// Zero dims are unused, so a field without dims has one element and dims 3 and 4 give 12.
uint32_t ElementCount(const KorField& field) {
  uint32_t n = 1;
  // Element by element: the description is packed, so no reference into it.
  for (size_t i = 0; i < sizeof field.dims / sizeof field.dims[0]; ++i)
    if (const uint16_t d = field.dims[i]) n *= d;
  return n;
}

std::string ElementToText(const KorField& field, const char* record, uint32_t element) {
  const uint32_t es = ElementSize(field);
  // An element past the end gives empty text, the same as an empty value.
  if (element >= ElementCount(field)) return {};
  return ElementText(field, reinterpret_cast<const uint8_t*>(record) + field.offset + element * es,
                     es);
}

// Elements are joined with ';', the separator FieldFromText splits on.
std::string FieldToText(const KorField& field, const char* record) {
  const uint32_t n = ElementCount(field);
  std::string out;
  for (uint32_t e = 0; e < n; ++e) {
    if (e > 0) out.push_back(';');
    out += ElementToText(field, record, e);
  }
  return out;
}

bool ElementFromText(const KorField& field, char* record, uint32_t element, std::string_view text,
                     std::string* error) {
  // Converts into scratch first, so the record is unchanged on failure.
  if (element >= ElementCount(field)) return fail(error, "element out of range");
  const uint32_t es = ElementSize(field);
  std::vector<uint8_t> tmp(es);
  if (!WriteElement(field, tmp.data(), es, text, error)) return false;
  std::memcpy(record + field.offset + element * es, tmp.data(), es);
  return true;
}

bool FieldFromText(const KorField& field, char* record, std::string_view text, std::string* error) {
  const uint32_t n = ElementCount(field);
  // A single element takes the text whole, semicolons included.
  if (n == 1) return ElementFromText(field, record, 0, text, error);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    // Every ';' splits, so "1;2;" gives three parts, the last one empty.
    size_t semi = text.find(';', start);
    parts.push_back(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (parts.size() != n)
    return fail(error, "expected " + std::to_string(n) + " elements separated by ';', got " +
                           std::to_string(parts.size()));
  const uint32_t es = ElementSize(field);
  // All elements are converted before any byte of the record is written, so one bad element leaves
  // the whole field unchanged; its error names the element counting from 1.
  std::vector<uint8_t> tmp(static_cast<size_t>(es) * n);
  for (uint32_t e = 0; e < n; ++e) {
    std::string why;
    if (!WriteElement(field, tmp.data() + e * es, es, parts[e], &why))
      return fail(error, "element " + std::to_string(e + 1) + ": " + why);
  }
  std::memcpy(record + field.offset, tmp.data(), tmp.size());
  return true;
}

// Each element is cleared separately at its own offset.
void ClearField(const KorField& field, char* record, int fill) {
  const uint32_t n = ElementCount(field);
  const uint32_t es = ElementSize(field);
  for (uint32_t e = 0; e < n; ++e)
    ClearElement(field, reinterpret_cast<uint8_t*>(record) + field.offset + e * es, es, fill);
}

}  // namespace kor

extern "C" void Kor$CLEAR(const KorClassDesc* desc, char* record, int32_t fill) {
  // A null record or a null or empty description does nothing.
  if (!desc || !record || desc->nfields <= 0 || !desc->fields) return;
  // Field 1 is normally the group that covers the whole record, and clearing
  // it clears its members one by one.
  kor::ClearRange(*desc, record, 0, desc->nfields, fill);
}
