/*
 * Moves values between OCI external types, named by numeric type codes, and the library's internal
 * values. ReadBind turns a client bind buffer into a Value: text becomes UTF-8, integers, floats
 * and packed decimals become numbers, 7-byte dates become the date storage text, and raw bytes
 * become a blob. WriteDefine does the reverse for one fetched cell into one row of a define array,
 * converting across kinds where needed and filling that row's indicator, returned length and
 * return code.
 */
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "codepage.h"
#include "date.h"
#include "date_format.h"
#include "errors.h"

namespace kor::ora {
namespace {

// Reads 1, 2, 4 or 8 bytes in host byte order; memcpy avoids unaligned reads from the client's
// buffer, and any other width raises kUnreasonableConversion.
int64_t ReadSigned(const unsigned char* p, int len) {
  switch (len) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default: Throw(kUnreasonableConversion);
  }
}

uint64_t ReadUnsigned(const unsigned char* p, int len) {
  switch (len) {
    case 1: return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default: Throw(kUnreasonableConversion);
  }
}

// The 2-byte length prefix of codes 9 and 15 is read and written low byte first, whatever the host
// order.
uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void WriteU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Every text read from a bind passes through here, so a zero-length string bind arrives as NULL.
Value Text(std::string s) {
  Value v;
  if (s.empty()) return v;  // '' is NULL
  v.kind = Value::kText;
  v.s = std::move(s);
  return v;
}

Value FromNumber(const Number& n) {
  Value v;
  if (n.integral) {
    v.kind = Value::kInt;
    v.i = n.i;
  } else {
    v.kind = Value::kReal;
    v.d = n.d;
  }
  return v;
}

// The Oracle 7-byte date.
Date DecodeDate(const unsigned char* p) {
  // Bytes are century+100, year+100, month, day, hour+1, minute+1 and second+1, so 120,124 give
  // (120-100)*100 + (124-100) = 2024. A first or second byte under 100 is refused before
  // subtracting.
  if (p[0] < 100 || p[1] < 100) Throw(kYearRange);
  Date d;
  d.year = (p[0] - 100) * 100 + (p[1] - 100);
  d.month = p[2];
  d.day = p[3];
  d.hour = p[4] - 1;
  d.minute = p[5] - 1;
  d.second = p[6] - 1;
  if (d.year < 1 || d.year > 9999) Throw(kYearRange);
  if (d.month < 1 || d.month > 12) Throw(kNotValidMonth);
  if (d.day < 1 || d.day > DaysInMonth(d.year, d.month)) Throw(kDayOfMonth);
  if (d.hour < 0 || d.hour > 23) Throw(kHourRange24);
  if (d.minute < 0 || d.minute > 59) Throw(kMinuteRange);
  if (d.second < 0 || d.second > 59) Throw(kSecondRange);
  return d;
}

void EncodeDate(const Date& d, unsigned char* p) {
  p[0] = static_cast<unsigned char>(d.year / 100 + 100);
  p[1] = static_cast<unsigned char>(d.year % 100 + 100);
  p[2] = static_cast<unsigned char>(d.month);
  p[3] = static_cast<unsigned char>(d.day);
  p[4] = static_cast<unsigned char>(d.hour + 1);
  p[5] = static_cast<unsigned char>(d.minute + 1);
  p[6] = static_cast<unsigned char>(d.second + 1);
}

// Two upper-case hex digits per byte, high nibble first: 0x3A gives "3A". This is how RAW data
// appears when fetched as text.
std::string Hex(const char* p, int n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(p[k]);
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// The cell as a number (for numeric external types).
Number CellNumber(const Cell& c, const SqlType& col) {
  // A text cell of a DATE column is refused rather than parsed as a number; other text goes
  // through ToNumber, and any other kind raises kInconsistentTypes.
  switch (c.kind) {
    case Value::kInt: return Number::Int(c.i);
    case Value::kReal: return Number::Real(c.d);
    case Value::kText:
      if (col.kind == TypeKind::kDate) Throw(kInconsistentTypes);
      return ToNumber(std::string_view(c.p, c.n));
    default: Throw(kInconsistentTypes);
  }
}

// The cell as UTF-8 text (for text external types).
std::string CellText(const Cell& c, const SqlType& col, const NlsSettings& nls) {
  switch (c.kind) {
    case Value::kInt: return NumberText(Number::Int(c.i));
    case Value::kReal: return NumberText(Number::Real(c.d));
    case Value::kText:
      // A DATE column's text that parses as storage form is shown in the session's NLS date format
      // and language; otherwise the stored text is returned unchanged.
      if (col.kind == TypeKind::kDate) {
        if (auto d = ParseDateStorage(std::string_view(c.p, c.n)))
          return FormatDate(*d, nls.date_format, nls.language);
      }
      return std::string(c.p, c.n);
    case Value::kBlob: return Hex(c.p, c.n);
    default: return "";
  }
}

}  // namespace

// The high bit of the first byte is the sign, its low nibble the first digit, and each later byte
// holds two digits, so len bytes give 2*len-1 digits. Bytes 0x01 0x25 with scale 1 give "125",
// then 12.5; 0x81 0x25 gives -12.5.
Number UnpackDecimal(const unsigned char* p, int len, int scale) {
  if (len < 1) Throw(kUnreasonableConversion);
  bool negative = (p[0] & 0x80) != 0;
  std::string digits;
  for (int k = 0; k < len; ++k) {
    int hi = p[k] >> 4, lo = p[k] & 15;
    if (k > 0) {
      if (hi > 9) Throw(kInvalidNumber);
      digits.push_back(static_cast<char>('0' + hi));
    }
    if (lo > 9) Throw(kInvalidNumber);
    digits.push_back(static_cast<char>('0' + lo));
  }
  if (scale > 0 && scale <= static_cast<int>(digits.size()))
    digits.insert(digits.size() - scale, ".");
  if (negative) digits.insert(digits.begin(), '-');
  return ToNumber(digits);
}

// Rounds to scale, then lays the digits right-aligned after the sign nibble, answering false when
// they need more than 2*len-1 digits. For -12.5, scale 1 and len 2: digits "125", sign nibble F,
// bytes F1 25, which UnpackDecimal reads back as -12.5.
bool PackDecimal(const Number& n, int scale, unsigned char* p, int len) {
  const int total = 2 * len - 1;
  Number r = RoundNumber(n, scale);
  std::string text = NumberText(r);  // e.g. -12.5, .25
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  std::string ip = text, fp;
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    ip = text.substr(0, dot);
    fp = text.substr(dot + 1);
  }
  if (static_cast<int>(fp.size()) > scale) fp.resize(scale);
  // Pads the fraction to exactly scale digits so the integer part keeps its place: .25 with scale
  // 3 gives "250".
  fp.append(scale - fp.size(), '0');
  std::string digits = ip + fp;
  size_t first = digits.find_first_not_of('0');
  // Leading zeros do not count toward capacity; zero leaves no digits and is written as all zeros
  // with a positive sign.
  digits = first == std::string::npos ? "" : digits.substr(first);
  if (static_cast<int>(digits.size()) > total) return false;
  digits.insert(0, total - digits.size(), '0');
  std::memset(p, 0, len);
  p[0] = static_cast<unsigned char>(
      (negative && digits.find_first_not_of('0') != std::string::npos) ? 0xF0 : 0x00);
  for (int k = 0; k < total; ++k) {
    int nibble_index = k + 1;  // nibble 0 is the sign
    int byte = nibble_index / 2;
    int d = digits[k] - '0';
    // Odd nibble indexes fill a byte's low half, even ones its high half.
    if (nibble_index % 2)
      p[byte] = static_cast<unsigned char>(p[byte] | d);
    else
      p[byte] = static_cast<unsigned char>(p[byte] | (d << 4));
  }
  return true;
}

// The same code set serves binds and defines, and ReadBind, BindSqlType and WriteDefine switch
// over these codes.
bool SupportedBindType(int t) {
  return t == 1 || t == 3 || t == 4 || t == 5 || t == 7 || t == 9 || t == 12 || t == 15 ||
         t == 23 || t == 24 || t == 68 || t == 96;
}

bool SupportedDefineType(int t) { return SupportedBindType(t); }

// Code 96 is marked fixed so it compares blank-padded like CHAR; a code outside the list stays
// kUnknown.
SqlType BindSqlType(const BindSpec& bind) {
  SqlType t;
  switch (bind.ftype) {
    case 96:
      t.kind = TypeKind::kChar;
      t.fixed = true;
      break;
    case 1:
    case 5:
    case 9: t.kind = TypeKind::kVarchar2; break;
    case 3:
    case 4:
    case 7:
    case 68: t.kind = TypeKind::kNumber; break;
    case 12: t.kind = TypeKind::kDate; break;
    case 23: t.kind = TypeKind::kRaw; break;
    case 15:
    case 24: t.kind = TypeKind::kLongRaw; break;
    default: break;
  }
  return t;
}

Value ReadBind(const BindSpec& bind) {
  Value v;
  // A negative indicator, like a null buffer below, reads as NULL without touching the data.
  if (bind.ind && *bind.ind < 0) return v;
  const auto* p = static_cast<const unsigned char*>(bind.buf);
  int len = bind.len;
  if (!p) return v;
  switch (bind.ftype) {
    case 1:
    case 96:
      if (len <= 0) return v;
      return Text(ClientToUtf8(std::string_view(reinterpret_cast<const char*>(p), len)));
    case 5: {
      // Code 5 is zero-terminated: a negative length scans to the terminator, otherwise the scan
      // stops at len bytes.
      size_t n = len < 0 ? std::strlen(reinterpret_cast<const char*>(p))
                         : strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      return Text(ClientToUtf8(std::string_view(reinterpret_cast<const char*>(p), n)));
    }
    case 9: {
      if (len < 2) return v;
      // The prefix is capped by the bytes after it: a prefix of 10 with len 6 reads 4 bytes.
      int n = std::min<int>(ReadU16(p), len - 2);
      return Text(ClientToUtf8(std::string_view(reinterpret_cast<const char*>(p + 2), n)));
    }
    case 3: return FromNumber(Number::Int(ReadSigned(p, len)));
    case 68: {
      uint64_t u = ReadUnsigned(p, len);
      // Unsigned values above INT64_MAX become a double, as the integer form is signed.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return FromNumber(Number::Real(static_cast<double>(u)));
      return FromNumber(Number::Int(static_cast<int64_t>(u)));
    }
    case 4: {
      double d;
      if (len == 4) {
        float f;
        std::memcpy(&f, p, 4);
        d = f;
      } else if (len == 8) {
        std::memcpy(&d, p, 8);
      } else {
        Throw(kUnreasonableConversion);
      }
      if (!std::isfinite(d)) Throw(kInvalidNumber);
      if (len == 4) {
        // a float carries about 7 decimal digits: take those, not its binary tail
        char text[32];
        // The float 0.1f, held as 0.100000001490116..., prints as "0.1".
        std::snprintf(text, sizeof text, "%.7g", d);
        return FromNumber(ToNumber(text));
      }
      return FromNumber(Number::Real(d));
    }
    case 7: return FromNumber(UnpackDecimal(p, len, bind.scale));
    case 12: {
      if (len < 7) Throw(kUnreasonableConversion);
      v.kind = Value::kText;
      v.s = DateStorage(DecodeDate(p));
      return v;
    }
    case 15:
    case 23:
    case 24: {
      const unsigned char* data = p;
      int n = len;
      // Code 15 has a 2-byte length prefix like code 9; codes 23 and 24 take the whole bind
      // length.
      if (bind.ftype == 15) {
        if (len < 2) return v;
        n = std::min<int>(ReadU16(p), len - 2);
        data = p + 2;
      }
      if (n <= 0) return v;
      v.kind = Value::kBlob;
      v.s.assign(reinterpret_cast<const char*>(data), n);
      return v;
    }
    default: Throw(kInconsistentTypes);
  }
}

uint16_t WriteDefine(const Cell& cell, const SqlType& col, const DefineSpec& def, int row,
                     const NlsSettings& nls) {
  // The define is an array of def.len-byte elements; row picks one, and the indicator, length and
  // return-code arrays are indexed by the same row.
  auto* p = static_cast<unsigned char*>(def.buf) + static_cast<ptrdiff_t>(row) * def.len;
  int16_t* ind = def.ind ? def.ind + row : nullptr;
  uint16_t* rlen = def.rlen ? def.rlen + row : nullptr;
  // Fills whichever per-row outputs the define supplied, clamping the length to 0..65535, and
  // answers the code as WriteDefine's result.
  auto set = [&](int16_t indicator, int length, uint16_t code) {
    if (ind) *ind = indicator;
    if (rlen) *rlen = static_cast<uint16_t>(std::clamp(length, 0, 65535));
    if (def.rcode) def.rcode[row] = code;
    return code;
  };
  // NULL leaves the buffer untouched.
  if (cell.kind == Value::kNull) return set(-1, 0, kNullFetched);
  const int len = def.len;
  switch (def.ftype) {
    case 1:
    case 96:
    case 5:
    case 9: {
      int prefix = def.ftype == 9 ? 2 : 0;
      // Code 9 keeps two bytes for its length prefix and code 5 one for the terminating zero;
      // codes 1 and 96 use all len bytes.
      int cap = def.ftype == 5 ? len - 1 : len - prefix;
      if (cap < 0) cap = 0;
      size_t full;
      char* out = reinterpret_cast<char*>(p + prefix);
      // Non-date text converts straight from the cell; RAW is shown as hex, and numbers and dates
      // go through CellText.
      if (cell.kind == Value::kText && col.kind != TypeKind::kDate) {
        full = Utf8ToClientInto(std::string_view(cell.p, cell.n), out, cap);
      } else if (cell.kind == Value::kBlob) {
        std::string hex = Hex(cell.p, cell.n);
        full = hex.size();
        std::memcpy(out, hex.data(), std::min<size_t>(full, cap));
      } else {
        std::string text = CellText(cell, col, nls);
        full = Utf8ToClientInto(text, out, cap);
      }
      int stored = static_cast<int>(std::min<size_t>(full, cap));
      // Code 96 pads with blanks to the full capacity and reports that capacity as its length.
      if (def.ftype == 96 && stored < cap) std::memset(out + stored, ' ', cap - stored);
      if (def.ftype == 5) out[stored] = '\0';
      if (def.ftype == 9) WriteU16(p, static_cast<uint16_t>(stored));
      bool truncated = full > static_cast<size_t>(cap);
      // On truncation the indicator holds the full length, or -2 above 32767: VARCHAR2 'ABCDEF'
      // into code 1 with len 4 stores ABCD, indicator 6, length 4 and kTruncated.
      int16_t indicator = truncated ? (full > 32767 ? -2 : static_cast<int16_t>(full)) : 0;
      int returned = def.ftype == 96 ? cap : stored + prefix;
      return set(indicator, returned, truncated ? kTruncated : 0);
    }
    case 3:
    case 68: {
      Number n = CellNumber(cell, col);
      double dv = n.AsDouble();
      // Non-integral values are cut toward zero; magnitudes of 9.2e18 or more are refused first,
      // since int64_t cannot hold them.
      int64_t v = n.integral ? n.i : static_cast<int64_t>(std::trunc(dv));
      if (!n.integral && (dv >= 9.2e18 || dv <= -9.2e18)) Throw(kIntegerOverflow);
      bool ok = true;
      // Code 3 is signed and code 68 unsigned; each width has its own range, and nothing is
      // written outside it, so 300 into a 1-byte code 3 raises kIntegerOverflow.
      if (def.ftype == 3) {
        switch (len) {
          case 1:
            ok = v >= INT8_MIN && v <= INT8_MAX;
            if (ok) {
              int8_t x = static_cast<int8_t>(v);
              std::memcpy(p, &x, 1);
            }
            break;
          case 2:
            ok = v >= INT16_MIN && v <= INT16_MAX;
            if (ok) {
              int16_t x = static_cast<int16_t>(v);
              std::memcpy(p, &x, 2);
            }
            break;
          case 4:
            ok = v >= INT32_MIN && v <= INT32_MAX;
            if (ok) {
              int32_t x = static_cast<int32_t>(v);
              std::memcpy(p, &x, 4);
            }
            break;
          case 8: std::memcpy(p, &v, 8); break;
          default: Throw(kUnreasonableConversion);
        }
      } else {
        ok = v >= 0;
        switch (len) {
          case 1:
            ok = ok && v <= UINT8_MAX;
            if (ok) {
              uint8_t x = static_cast<uint8_t>(v);
              std::memcpy(p, &x, 1);
            }
            break;
          case 2:
            ok = ok && v <= UINT16_MAX;
            if (ok) {
              uint16_t x = static_cast<uint16_t>(v);
              std::memcpy(p, &x, 2);
            }
            break;
          case 4:
            ok = ok && v <= UINT32_MAX;
            if (ok) {
              uint32_t x = static_cast<uint32_t>(v);
              std::memcpy(p, &x, 4);
            }
            break;
          case 8:
            if (ok) {
              uint64_t x = static_cast<uint64_t>(v);
              std::memcpy(p, &x, 8);
            }
            break;
          default: Throw(kUnreasonableConversion);
        }
      }
      if (!ok) Throw(kIntegerOverflow);
      return set(0, len, 0);
    }
    case 4: {
      double d = CellNumber(cell, col).AsDouble();
      if (len == 4) {
        // A 4-byte define narrows to float, keeping about seven significant digits.
        float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
      } else if (len == 8) {
        std::memcpy(p, &d, 8);
      } else {
        Throw(kUnreasonableConversion);
      }
      return set(0, len, 0);
    }
    case 7: {
      // A value needing more digits than the packed length holds raises kIntegerOverflow.
      if (!PackDecimal(CellNumber(cell, col), def.scale, p, len)) Throw(kIntegerOverflow);
      return set(0, len, 0);
    }
    case 12: {
      if (len < 7) Throw(kUnreasonableConversion);
      Date d;
      if (cell.kind != Value::kText) Throw(kInconsistentTypes);
      std::string_view text(cell.p, cell.n);
      // Storage form is tried first; other text, such as a VARCHAR2 value, is parsed with the NLS
      // date format and language.
      if (auto s = ParseDateStorage(text))
        d = *s;
      else
        d = ParseDate(text, nls.date_format, nls.language);
      EncodeDate(d, p);
      // Exactly 7 bytes are written and reported, whatever len is.
      return set(0, 7, 0);
    }
    case 15:
    case 23:
    case 24: {
      int prefix = def.ftype == 15 ? 2 : 0;
      int cap = std::max(0, len - prefix);
      std::string bytes;
      // Blobs copy their bytes; other cells become client text copied as bytes.
      if (cell.kind == Value::kBlob)
        bytes.assign(cell.p, cell.n);
      else
        bytes = Utf8ToClient(CellText(cell, col, nls));
      int stored = std::min<int>(static_cast<int>(bytes.size()), cap);
      std::memcpy(p + prefix, bytes.data(), stored);
      if (prefix) WriteU16(p, static_cast<uint16_t>(stored));
      bool truncated = static_cast<int>(bytes.size()) > cap;
      // Truncation is reported as for text: full length in the indicator, -2 above 32767.
      int16_t indicator =
          truncated ? (bytes.size() > 32767 ? -2 : static_cast<int16_t>(bytes.size())) : 0;
      return set(indicator, stored + prefix, truncated ? kTruncated : 0);
    }
    default: Throw(kInconsistentTypes);
  }
}

}  // namespace kor::ora
