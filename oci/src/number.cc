// Oracle NUMBER semantics. NUMBER is decimal in Oracle; doubles here are
// first turned into their shortest decimal text (15 significant digits) so
// that rounding 2.675 to two places gives 2.68, as Oracle does.
#include "number.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "decimal.h"
#include "errors.h"

namespace kor::ora {

// A finite whole value below 9e18 in magnitude is stored as an integer, so 3.0 becomes Int(3).
// Fractions, NaN, infinities and larger values stay as doubles.
Number Number::Real(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18)
    return Number::Int(static_cast<int64_t>(v));
  Number n;
  n.integral = false;
  n.d = v;
  return n;
}
// Produces a digit string with no leading or trailing zeros, plus point, the number of digits
// before the decimal point. For example, 1200 gives "12" with point 4, and 0.05 gives "5" with
// point -1. Zero gives empty digits and is never negative.
Decimal ToDecimal(const Number& n) {
  Decimal dec;
  if (n.integral) {
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
    uint64_t u = n.i < 0 ? 0 - static_cast<uint64_t>(n.i) : static_cast<uint64_t>(n.i);
    dec.negative = n.i < 0;
    dec.digits = u ? std::to_string(u) : "";
    dec.point = static_cast<int>(dec.digits.size());
  } else {
    char buf[64];
    // 15 significant digits, rounded (not cut) like Oracle's conversion of
    // binary floats: 85.46 stored as 85.4599999999999937 reads back 85.46.
    // to_chars writes what "%.14e" would, without printf's cost on every
    // fetched number.
    const auto written =
        std::to_chars(buf, buf + sizeof buf - 1, n.d, std::chars_format::scientific, 14);
    *written.ptr = '\0';  // d.dddddddddddddde±XX
    const char* p = buf;
    if (*p == '-') {
      dec.negative = true;
      ++p;
    }
    std::string mant;
    for (; *p && *p != 'e'; ++p)
      if (*p != '.') mant.push_back(*p);
    // Example: 85.46 prints as "8.54600000000000e+01". That gives mant "854600000000000" and exp
    // 1, so point = 1 + 1 - 0 = 2 and the trailing zeros are stripped to "8546".
    int exp = *p == 'e' ? std::atoi(p + 1) : 0;
    size_t first = mant.find_first_not_of('0');
    // Only a zero value (0.0 or -0.0) has a mantissa of all zeros.
    if (first == std::string::npos) {
      dec.digits.clear();
      dec.point = 0;
    } else {
      dec.digits = mant.substr(first);
      dec.point = exp + 1 - static_cast<int>(first);
    }
  }
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  if (dec.digits.empty()) dec.negative = false;
  return dec;
}

// Returns an integer when there are no fraction digits and at most 18 integer digits, which always
// fits int64. Otherwise it parses "0.<digits>e<point>" as a double. For example, digits "8546"
// with point 2 gives "0.8546e2", which is 85.46.
Number FromDecimal(const Decimal& dec) {
  if (dec.digits.empty()) return Number::Int(0);
  int frac = static_cast<int>(dec.digits.size()) - dec.point;
  if (frac <= 0 && dec.point <= 18) {
    int64_t v = 0;
    for (char c : dec.digits) v = v * 10 + (c - '0');
    for (int k = 0; k < -frac; ++k) v *= 10;
    return Number::Int(dec.negative ? -v : v);
  }
  std::string text = dec.negative ? "-0." : "0.";
  text += dec.digits;
  text += "e" + std::to_string(dec.point);
  double v = 0;
  // The leading '-' is skipped and the sign is applied after parsing.
  std::from_chars(text.data() + (dec.negative ? 1 : 0), text.data() + text.size(), v);
  return Number::Real(dec.negative ? -v : v);
}

// Rounds (half away from zero) or truncates to `places` digits after the point.
Decimal RoundDecimal(Decimal dec, int places, bool truncate) {
  // Example: 2.675 is digits "2675" with point 1. At 2 places, keep is 3 and digits[3] is '5', so
  // "267" rounds up to "268", which is 2.68.
  int keep = dec.point + places;  // digits kept
  if (keep >= static_cast<int>(dec.digits.size())) return dec;
  // If even the first digit falls outside the kept places, the result is zero: 0.004 (point -2) at
  // 0 places gives keep -2. When keep is 0, 0.6 rounds up to 1 through the carry below.
  if (keep < 0) return Decimal{};
  bool up = !truncate && dec.digits[keep] >= '5';
  dec.digits.resize(keep);
  if (up) {
    int k = keep - 1;
    // A carry through 9s can add a digit: 9.96 at 1 place gives "99", which becomes "00", then
    // "100" with point 2, which is 10.
    while (k >= 0 && dec.digits[k] == '9') {
      dec.digits[k] = '0';
      --k;
    }
    if (k < 0) {
      dec.digits.insert(dec.digits.begin(), '1');
      ++dec.point;
    } else {
      ++dec.digits[k];
    }
  }
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  if (dec.digits.empty()) dec.negative = false;
  return dec;
}

// Integer and fraction digit strings of a decimal with exactly `places`
// fraction digits (after rounding).
void SplitDecimal(const Decimal& dec, int places, std::string& ip, std::string& fp) {
  // Example: 0.05 (digits "5", point -1) with 3 places gives ip "" and fp "050". 1200 (digits
  // "12", point 4) with 1 place gives ip "1200" and fp "0".
  ip.clear();
  fp.clear();
  for (int k = 0; k < dec.point; ++k)
    ip.push_back(k < static_cast<int>(dec.digits.size()) ? dec.digits[k] : '0');
  for (int k = 0; k < places; ++k) {
    int idx = dec.point + k;
    fp.push_back(idx >= 0 && idx < static_cast<int>(dec.digits.size()) ? dec.digits[idx] : '0');
  }
}

// Accepts optional ASCII white space, an optional sign, digits with at most one '.', and an
// optional exponent that must have digits. Anything else gives nullopt. ".5" and "5." are
// accepted; "." and "e5" are not.
std::optional<Number> ParseNumber(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\n' || text[a] == '\r')) ++a;
  while (b > a &&
         (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' || text[b - 1] == '\r'))
    --b;
  std::string_view s = text.substr(a, b - a);
  if (s.empty()) return std::nullopt;
  size_t k = 0;
  bool neg = false;
  if (s[k] == '+' || s[k] == '-') {
    neg = s[k] == '-';
    ++k;
  }
  size_t digits = 0, dot = 0;
  bool any_frac = false;
  size_t mant_start = k;
  for (; k < s.size(); ++k) {
    if (std::isdigit(static_cast<unsigned char>(s[k]))) {
      ++digits;
      if (dot) any_frac = true;
    } else if (s[k] == '.' && !dot) {
      dot = k + 1;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  std::string_view mant = s.substr(mant_start, k - mant_start);
  int exp = 0;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    bool eneg = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) eneg = s[k++] == '-';
    size_t es = k;
    long e = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      // Stops growing the exponent once it passes 100000, so a very long exponent cannot overflow.
      // The range check below still refuses it or turns it into zero.
      if (e < 100000) e = e * 10 + (s[k] - '0');
      ++k;
    }
    if (k == es) return std::nullopt;
    exp = static_cast<int>(eneg ? -e : e);
  }
  if (k != s.size()) return std::nullopt;
  (void)any_frac;
  // Build a Decimal from the mantissa.
  Decimal dec;
  dec.negative = neg;
  int before = 0;
  bool seen_dot = false;
  for (char c : mant) {
    if (c == '.') {
      seen_dot = true;
      continue;
    }
    dec.digits.push_back(c);
    if (!seen_dot) ++before;
  }
  size_t first = dec.digits.find_first_not_of('0');
  // A mantissa of all zeros is 0, whatever its sign or exponent.
  if (first == std::string::npos) return Number::Int(0);
  dec.digits.erase(0, first);
  // Example: "012.50e1" gives digits "01250" with before 3 and first 1. So point = 3 - 1 + 1 = 3,
  // and the trailing zero is stripped to "125", which is 125.
  dec.point = before - static_cast<int>(first) + exp;
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  // A value too large (point above 126) is refused, so ToNumber answers ORA-01722. A value too
  // small (point below -130) becomes 0.
  if (dec.point > 126 || dec.point < -130) {
    if (dec.point < -130) return Number::Int(0);
    return std::nullopt;
  }
  return FromDecimal(dec);
}

Number ToNumber(std::string_view text) {
  auto n = ParseNumber(text);
  if (!n) Throw(kInvalidNumber);
  return *n;
}

// Fractions are written without a leading zero, as Oracle does: 0.05 gives ".05" and -0.5 gives
// "-.5".
std::string NumberText(const Number& n) {
  if (n.integral) return std::to_string(n.i);
  Decimal dec = ToDecimal(n);
  if (dec.digits.empty()) return "0";
  std::string out = dec.negative ? "-" : "";
  if (dec.point <= 0) {
    out += ".";
    out.append(static_cast<size_t>(-dec.point), '0');
    out += dec.digits;
  } else if (dec.point >= static_cast<int>(dec.digits.size())) {
    out += dec.digits;
    out.append(dec.point - dec.digits.size(), '0');
  } else {
    out += dec.digits.substr(0, dec.point);
    out += ".";
    out += dec.digits.substr(dec.point);
  }
  return out;
}

// An integer rounded to zero or more places is returned unchanged. Negative places go through the
// decimal form: 1234 at -2 keeps "12" with point 4, which is 1200.
Number RoundNumber(const Number& n, int places) {
  if (n.integral && places >= 0) return n;
  return FromDecimal(RoundDecimal(ToDecimal(n), places, false));
}

Number TruncNumber(const Number& n, int places) {
  if (n.integral && places >= 0) return n;
  return FromDecimal(RoundDecimal(ToDecimal(n), places, true));
}

// A plain NUMBER with no precision and scale 0 leaves a double as it is; an integer still goes
// through rounding at 127 places. Otherwise the value is rounded to scale places. ORA-01438 is
// raised when more than precision - scale integer digits remain. Example: NUMBER(5,2) turns
// 123.456 into 123.46 but refuses 1234.5.
Number FitNumber(const Number& n, int precision, int scale) {
  if (precision <= 0 && scale == 0 && !n.integral) return n;  // plain NUMBER
  Decimal dec = RoundDecimal(ToDecimal(n), precision > 0 || scale != 0 ? scale : 127, false);
  if (precision > 0) {
    // A fraction below 0.1 has a negative point, so it always passes this check.
    int int_digits = dec.digits.empty() ? 0 : dec.point;
    if (int_digits > precision - scale) Throw(kPrecisionExceeded);
  }
  return FromDecimal(dec);
}
}  // namespace kor::ora
