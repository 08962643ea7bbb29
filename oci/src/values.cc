// Oracle NUMBER and DATE semantics. NUMBER is decimal in Oracle; doubles
// here are first turned into their shortest decimal text (15 significant
// digits) so that rounding 2.675 to two places gives 2.68, as Oracle does.
#include "values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "errors.h"

namespace kor::ora {

// Folds only the ASCII letters a–z. Bytes of multi-byte UTF-8 letters pass through unchanged, so
// Turkish names keep the case of their non-ASCII letters and have to be matched through separate
// upper, capital and lower tables.
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ---------------------------------------------------------------------------
// Numbers.
// ---------------------------------------------------------------------------

Number Number::Real(double v) {
  // A whole double whose magnitude is below 9.0e18 becomes an integral Number, so 3.0 prints as
  // "3" and later arithmetic stays exact. The bound keeps the cast inside int64_t. Fractions, NaN,
  // infinities and larger values stay doubles.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18)
    return Number::Int(static_cast<int64_t>(v));
  Number n;
  n.integral = false;
  n.d = v;
  return n;
}

namespace {

// A decimal number as digits: sign, digit string without leading zeros
// (may be empty for zero) and the position of the point counted from the
// left of the digits (exp10: value = 0.digits * 10^point).
struct Decimal {
  bool negative = false;
  std::string digits;  // most significant first, no leading zeros
  int point = 0;       // number of digits before the decimal point
};

// Both representations end in the same canonical form, with no leading or trailing zero digits. So
// equal values give equal Decimals: 120 and 120.0 both become digits "12" with point 3, that is
// 0.12 × 10^3.
Decimal ToDecimal(const Number& n) {
  Decimal dec;
  if (n.integral) {
    // The magnitude is negated in unsigned arithmetic, so the most negative int64_t does not
    // overflow.
    uint64_t u = n.i < 0 ? 0 - static_cast<uint64_t>(n.i) : static_cast<uint64_t>(n.i);
    dec.negative = n.i < 0;
    // Zero gets empty digits, and with them point 0.
    dec.digits = u ? std::to_string(u) : "";
    dec.point = static_cast<int>(dec.digits.size());
  } else {
    char buf[64];
    // 15 significant digits, rounded (not cut) like Oracle's conversion of
    // binary floats: 85.46 stored as 85.4599999999999937 reads back 85.46.
    // to_chars writes what "%.14e" would, without printf's cost on every
    // fetched number.
    const auto written = std::to_chars(buf, buf + sizeof buf - 1, n.d, std::chars_format::scientific, 14);
    *written.ptr = '\0';  // d.dddddddddddddde±XX
    // Tracing 85.46 gives "8.54600000000000e+01". The mantissa digits become "854600000000000"
    // with exponent 1. Because a leading digit comes before the point, point = exp + 1 - first =
    // 2, and the trailing zeros are trimmed at the end to "8546".
    const char* p = buf;
    if (*p == '-') {
      dec.negative = true;
      ++p;
    }
    std::string mant;
    for (; *p && *p != 'e'; ++p)
      if (*p != '.') mant.push_back(*p);
    // The exponent follows the 'e' that scientific output writes; 0 is used if no 'e' is found.
    int exp = *p == 'e' ? std::atoi(p + 1) : 0;
    size_t first = mant.find_first_not_of('0');
    if (first == std::string::npos) {
      dec.digits.clear();
      dec.point = 0;
    } else {
      dec.digits = mant.substr(first);
      // Each leading zero skipped moves the point one place left.
      dec.point = exp + 1 - static_cast<int>(first);
    }
  }
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  // An all-zero result is never negative, so -0.0 prints and compares as 0.
  if (dec.digits.empty()) dec.negative = false;
  return dec;
}

// This is the inverse of ToDecimal. Values without fraction digits that fit int64_t come back
// integral; everything else is rebuilt as a double by parsing decimal text.
Number FromDecimal(const Decimal& dec) {
  if (dec.digits.empty()) return Number::Int(0);
  int frac = static_cast<int>(dec.digits.size()) - dec.point;
  // frac counts the digits after the point, and a negative frac means zeros to append. For digits
  // "12" with point 3, frac is -1, v becomes 12 and then 120. At most 18 integer digits always fit
  // int64_t.
  if (frac <= 0 && dec.point <= 18) {
    int64_t v = 0;
    for (char c : dec.digits) v = v * 10 + (c - '0');
    for (int k = 0; k < -frac; ++k) v *= 10;
    return Number::Int(dec.negative ? -v : v);
  }
  // The text "0.digits" followed by "e" and the point reproduces the value. For example, digits
  // "268" with point 1 give "0.268e1", which is 2.68.
  std::string text = dec.negative ? "-0." : "0.";
  text += dec.digits;
  text += "e" + std::to_string(dec.point);
  double v = 0;
  // from_chars starts after the '-' and the sign is applied to the result afterwards. from_chars
  // ignores the locale, so a decimal comma setting cannot break the parse.
  std::from_chars(text.data() + (dec.negative ? 1 : 0), text.data() + text.size(), v);
  return Number::Real(dec.negative ? -v : v);
}

// Rounds (half away from zero) or truncates to `places` digits after the point.
Decimal RoundDecimal(Decimal dec, int places, bool truncate) {
  // keep counts the digits that survive rounding. For 2.675 at two places, digits "2675" with
  // point 1 give keep 3. digits[3] is '5', so the value rounds up: "267" becomes "268", which is
  // 2.68.
  int keep = dec.point + places;  // digits kept
  if (keep >= static_cast<int>(dec.digits.size())) return dec;
  // A negative keep means even the first digit lies two or more places right of the rounding
  // position, so the result is 0. For example, 0.004 at 0 places has point -2 and keep -2. With
  // keep 0, only the first digit is tested, and the carry path can still produce 1: 0.6 rounds to
  // 1.
  if (keep < 0) return Decimal{};
  // Rounding is half away from zero. Only the first dropped digit decides, and the sign does not
  // take part.
  bool up = !truncate && dec.digits[keep] >= '5';
  dec.digits.resize(keep);
  // The carry runs leftwards through 9s. For 9.96 at one place, "99" becomes "00", and the carry
  // past the first digit inserts '1' and moves the point: digits "100" with point 2 give 10.
  if (up) {
    int k = keep - 1;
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
  // ip gets exactly point characters, padded with '0' when the digits run out: digits "12" with
  // point 3 give "120". A point of zero or less gives an empty ip.
  ip.clear();
  fp.clear();
  for (int k = 0; k < dec.point; ++k)
    ip.push_back(k < static_cast<int>(dec.digits.size()) ? dec.digits[k] : '0');
  // Fraction positions left of the first significant digit read as '0'. For 0.05 (digits "5",
  // point -1) at two places, fp becomes "05".
  for (int k = 0; k < places; ++k) {
    int idx = dec.point + k;
    fp.push_back(idx >= 0 && idx < static_cast<int>(dec.digits.size()) ? dec.digits[idx] : '0');
  }
}

}  // namespace

// Accepts optional surrounding ASCII blanks, an optional sign, digits with at most one '.', and an
// optional exponent. Anything else gives nullopt, so "1,5", "e5", "1e" and "1.2.3" are all
// rejected. ".5" and "5." are accepted, because only the digit count is checked.
std::optional<Number> ParseNumber(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\n' || text[a] == '\r')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n' ||
                   text[b - 1] == '\r'))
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
      // A second '.' falls into the else branch and ends the mantissa; the trailing-text check
      // then rejects the number.
      dot = k + 1;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  std::string_view mant = s.substr(mant_start, k - mant_start);
  int exp = 0;
  // The exponent needs at least one digit after the 'e' and its optional sign.
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    bool eneg = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) eneg = s[k++] == '-';
    size_t es = k;
    long e = 0;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      // Once the exponent exceeds five digits it stops growing, but its digits are still consumed.
      // It stays below a million, which cannot overflow, and the range check below rejects or
      // zeroes it anyway.
      if (e < 100000) e = e * 10 + (s[k] - '0');
      ++k;
    }
    if (k == es) return std::nullopt;
    exp = static_cast<int>(eneg ? -e : e);
  }
  // Any text left after the number, such as "12abc", makes it invalid.
  if (k != s.size()) return std::nullopt;
  (void)any_frac;
  // Build a Decimal from the mantissa.
  Decimal dec;
  dec.negative = neg;
  // before counts the mantissa digits ahead of the '.', leading zeros included. Those zeros are
  // subtracted again once they are stripped.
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
  // An all-zero mantissa is zero whatever its sign or exponent, for example "-0.000e99".
  size_t first = dec.digits.find_first_not_of('0');
  if (first == std::string::npos) return Number::Int(0);
  dec.digits.erase(0, first);
  // For "0012.50e1", digits "001250" have before 4 and first 2. That gives "1250" with point 4 - 2
  // + 1 = 3, which trims to "125", that is 125.
  dec.point = before - static_cast<int>(first) + exp;
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  // A point above 126 is too large and makes the text invalid. A point below -130 underflows
  // silently to 0.
  if (dec.point > 126 || dec.point < -130) {
    if (dec.point < -130) return Number::Int(0);
    return std::nullopt;
  }
  return FromDecimal(dec);
}

Number ToNumber(std::string_view text) {
  auto n = ParseNumber(text);
  // ToNumber is the throwing form of ParseNumber, for conversions where bad text must raise
  // kInvalidNumber.
  if (!n) Throw(kInvalidNumber);
  return *n;
}

// Integral values print through to_string. Doubles print through ToDecimal's 15 significant
// digits, so binary noise does not show: 85.46 prints "85.46".
std::string NumberText(const Number& n) {
  if (n.integral) return std::to_string(n.i);
  Decimal dec = ToDecimal(n);
  if (dec.digits.empty()) return "0";
  std::string out = dec.negative ? "-" : "";
  // A magnitude below 1 prints without a leading zero. 0.05 (point -1) becomes ".05".
  if (dec.point <= 0) {
    out += ".";
    out.append(static_cast<size_t>(-dec.point), '0');
    out += dec.digits;
  } else if (dec.point >= static_cast<int>(dec.digits.size())) {
    // When the point lies at or past the last digit, zeros are appended: digits "12" with point 5
    // give "12000".
    out += dec.digits;
    out.append(dec.point - dec.digits.size(), '0');
  } else {
    out += dec.digits.substr(0, dec.point);
    out += ".";
    out += dec.digits.substr(dec.point);
  }
  return out;
}

Number RoundNumber(const Number& n, int places) {
  // Integers are already exact at any place count of zero or more. Negative places still round
  // them: for 1234 at -2, keep is 2 and the digit '3' rounds down, giving "12" with point 4, that
  // is 1200.
  if (n.integral && places >= 0) return n;
  return FromDecimal(RoundDecimal(ToDecimal(n), places, false));
}

Number TruncNumber(const Number& n, int places) {
  // This is the same as RoundNumber, but the dropped digits are cut instead of rounded: 2.679 at
  // two places gives 2.67.
  if (n.integral && places >= 0) return n;
  return FromDecimal(RoundDecimal(ToDecimal(n), places, true));
}

Number FitNumber(const Number& n, int precision, int scale) {
  // For a plain NUMBER column a double is stored as is. Integral values still take the path below
  // with 127 places, which leaves them unchanged.
  if (precision <= 0 && scale == 0 && !n.integral) return n;  // plain NUMBER
  // The value is rounded to the scale, then its integer digits are checked against precision -
  // scale. For NUMBER(5,2), 123.456 becomes 123.46 and fits, while 1234.567 becomes 1234.57 with 4
  // integer digits > 3 and fails. For NUMBER(3,-2), 12345 rounds to 12300, and its 5 digits do not
  // exceed 3 - (-2).
  Decimal dec = RoundDecimal(ToDecimal(n), precision > 0 || scale != 0 ? scale : 127, false);
  if (precision > 0) {
    // Zero has no integer digits, so it fits any precision.
    int int_digits = dec.digits.empty() ? 0 : dec.point;
    if (int_digits > precision - scale) Throw(kPrecisionExceeded);
  }
  return FromDecimal(dec);
}

std::string FormatNumber(const Number& n, std::string_view fmt_in) {
  // The model is upper-cased first, so "fm9g999d99" and "FM9G999D99" behave the same.
  std::string fmt = AsciiUpper(fmt_in);
  bool fm = false, lead_s = false, trail_s = false, trail_mi = false, dollar = false,
       blank_zero = false;
  size_t k = 0;
  // FM is recognized only as a prefix of the model.
  if (fmt.compare(0, 2, "FM") == 0) {
    fm = true;
    k = 2;
  }
  // Elements of the digit part, in order: '9', '0', ',' (group), '.' (point)
  std::string body;
  for (; k < fmt.size(); ++k) {
    char c = fmt[k];
    // S counts as the leading sign only before any digit element, and as the trailing sign only in
    // the last position. MI is recognized only as the last two characters.
    if (c == 'S' && body.empty() && !lead_s) {
      lead_s = true;
    } else if (c == 'S' && k + 1 == fmt.size()) {
      trail_s = true;
    } else if (c == 'M' && k + 2 == fmt.size() && fmt[k + 1] == 'I') {
      trail_mi = true;
      ++k;
    } else if (c == '$') {
      dollar = true;
    } else if (c == 'B') {
      blank_zero = true;
    } else if (c == '9' || c == '0' || c == ',' || c == 'G') {
      body.push_back(c == 'G' ? ',' : c);
    } else if (c == '.' || c == 'D') {
      // A model with two decimal points, such as "9.9.9", is rejected with 1481.
      if (body.find('.') != std::string::npos) Throw(1481);
      body.push_back('.');
    } else {
      throw OraError(1481, "ORA-01481: invalid number format model");
    }
  }
  // The body splits at the point. Integer positions exclude group separators, and every fraction
  // position counts as one place.
  size_t dot = body.find('.');
  std::string ipart_fmt = body.substr(0, dot);
  std::string fpart_fmt = dot == std::string::npos ? "" : body.substr(dot + 1);
  int int_positions = 0;
  for (char c : ipart_fmt)
    if (c != ',') ++int_positions;
  int places = static_cast<int>(fpart_fmt.size());
  // Rounding happens before digits are placed, so 1234.567 under "9,999.99" gives ip "1234" and fp
  // "57".
  Decimal dec = RoundDecimal(ToDecimal(n), places, false);
  std::string ip, fp;
  SplitDecimal(dec, places, ip, fp);
  size_t lead = ip.find_first_not_of('0');
  // Leading zeros are stripped, so a zero integer part becomes empty and only '0' positions or the
  // all-9 rule below print a zero.
  ip = lead == std::string::npos ? "" : ip.substr(lead);
  bool negative = dec.negative;
  int width = static_cast<int>(body.size()) + (dollar ? 1 : 0) +
              ((lead_s || trail_s || trail_mi) ? 1 : 1);
  // When the integer part has more digits than the model's positions, the whole field turns into
  // '#'. 12345 under "999" is an example.
  if (static_cast<int>(ip.size()) > int_positions) return std::string(width, '#');
  // With B, a zero value prints as blanks, or as nothing under FM.
  if (blank_zero && dec.digits.empty()) return std::string(fm ? 0 : width, ' ');
  // Integer part, right to left.
  size_t first_zero = ipart_fmt.find('0');
  std::string out_int;
  int digit_from_right = 0;
  bool zero_shown = false;
  // The integer part is filled from the right. For 1234.57 under "9,999", the positions get 4, 3,
  // 2, then ',' because digit 1 still stands to its left, then 1, which gives "1,234". For 34, the
  // comma and the positions left of it become blanks: "   34".
  for (int pos = static_cast<int>(ipart_fmt.size()) - 1; pos >= 0; --pos) {
    char c = ipart_fmt[pos];
    if (c == ',') {
      // a group separator shows only when a digit stands on its left
      bool digit_left = digit_from_right < static_cast<int>(ip.size()) ||
                        (first_zero != std::string::npos && static_cast<size_t>(pos) > first_zero);
      out_int.insert(out_int.begin(), digit_left ? ',' : ' ');
      continue;
    }
    char ch;
    // A real digit fills the position while any remain. Otherwise a position at or right of the
    // model's first '0' prints '0': "0999" with 5 gives "0005".
    if (digit_from_right < static_cast<int>(ip.size())) {
      ch = ip[ip.size() - 1 - digit_from_right];
    } else if (first_zero != std::string::npos && static_cast<size_t>(pos) >= first_zero) {
      ch = '0';
    } else if (ip.empty() && digit_from_right == 0 && places == 0 && !zero_shown) {
      ch = '0';  // zero under an all-9 model still shows one digit
      zero_shown = true;
    } else {
      ch = ' ';
    }
    out_int.insert(out_int.begin(), ch);
    ++digit_from_right;
  }
  std::string digits = out_int;
  // Fraction digits follow the point exactly as rounded, and unused fraction positions carry
  // zeros.
  if (dot != std::string::npos) {
    std::string f = fp;
    // Only zeros under '9' are dropped. Under "FM9.99", 1.5 gives "1.5", and under "FM9.990" the
    // trailing '0' position keeps "1.500".
    if (fm) {
      // FM drops trailing zeros that stand under 9s
      int last = static_cast<int>(f.size()) - 1;
      while (last >= 0 && f[last] == '0' && fpart_fmt[last] == '9') --last;
      f.resize(last + 1);
    }
    digits += "." + f;
  }
  // The '$' goes directly before the first non-blank character, which keeps it next to the digits
  // rather than at the left edge.
  if (dollar) {
    size_t first = digits.find_first_not_of(' ');
    if (first == std::string::npos) first = digits.size();
    digits.insert(first, "$");
  }
  std::string out;
  // Only the leading S writes '+' for positive values. The plain form puts '-', or a blank for
  // positive values, before the first digit, so -1234.57 under "9,999.99" prints "-1,234.57" and
  // positive values keep one sign position.
  if (lead_s) {
    size_t first = digits.find_first_not_of(' ');
    if (first == std::string::npos) first = digits.size();
    digits.insert(first, negative ? "-" : "+");
    out = digits;
  } else if (trail_s) {
    out = digits + (negative ? "-" : "+");
  } else if (trail_mi) {
    out = digits + (negative ? "-" : " ");
  } else {
    size_t first = digits.find_first_not_of(' ');
    if (first == std::string::npos) first = digits.size();
    digits.insert(first, negative ? "-" : " ");
    out = digits;
  }
  // FM removes the padding blanks left by unused positions and the blank sign position.
  if (fm) {
    size_t a = out.find_first_not_of(' ');
    size_t b = out.find_last_not_of(' ');
    out = a == std::string::npos ? "" : out.substr(a, b - a + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dates.
// ---------------------------------------------------------------------------

int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of the counted year: January
  // and February belong to the year before.
  y -= m <= 2;
  // The year is divided into 400-year eras of 146097 days. Its floor division keeps negative years
  // in the right era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // doy is the day counted from March 1. (153 × m' + 2) / 5 sums the month lengths from March
  // onwards.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01 gives y 1969, era 4, yoe 369 and doy 306. Then doe is 135080, and the era's
  // days plus doe minus the offset give 0, so the result counts days from 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // This is the inverse of DaysFromCivil: it turns the day count back into an era, a year of the
  // era and a March-based day of the year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the following civil year, because the count starts its years in
  // March.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This is the Gregorian leap rule: 2024 and 2000 have a 29-day February, while 1900 does not.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[(m - 1) % 12];
}

namespace {

int64_t SecondsOf(const Date& d) {
  // The result is seconds from 1970-01-01 00:00:00, so dates before that are negative.
  return DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

Date FromSeconds(int64_t s) {
  // Days are rounded down for negative seconds. For s = -1, days is -1 and rest is 86399, which
  // gives 23:59:59 on 1969-12-31.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rest = s - days * 86400;
  Date d;
  CivilFromDays(days, d.year, d.month, d.day);
  d.hour = static_cast<int>(rest / 3600);
  d.minute = static_cast<int>(rest / 60 % 60);
  d.second = static_cast<int>(rest % 60);
  return d;
}

void CheckYear(int y) {
  // Dates are kept to years 1 through 9999. Arithmetic that leaves this range throws kYearRange.
  if (y < 1 || y > 9999) Throw(kYearRange);
}

// Day of week, Monday = 1 .. Sunday = 7 (the Turkish territory's week).
int WeekDay(const Date& d) {
  int64_t days = DaysFromCivil(d.year, d.month, d.day);  // 1970-01-01 was a Thursday
  // Day 0 is a Thursday. (0 + 3) % 7 + 1 gives 4, and the Monday = 1 numbering follows. C++'s
  // remainder of a negative number is negative, so it is shifted into 0–6.
  int64_t w = (days + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

struct Names {
  const char* upper[12];
  const char* capital[12];
  const char* lower[12];
};

// The month tables are indexed by month - 1 and the day tables by WeekDay() - 1, Monday first. The
// U, C and L variants are chosen by CaseOf from how the element was written.
const char* const kTrMonthsU[12] = {"OCAK",   "ŞUBAT",   "MART", "NİSAN", "MAYIS", "HAZİRAN",
                                    "TEMMUZ", "AĞUSTOS", "EYLÜL", "EKİM", "KASIM", "ARALIK"};
const char* const kTrMonthsC[12] = {"Ocak",   "Şubat",   "Mart", "Nisan", "Mayıs", "Haziran",
                                    "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"};
const char* const kTrMonthsL[12] = {"ocak",   "şubat",   "mart", "nisan", "mayıs", "haziran",
                                    "temmuz", "ağustos", "eylül", "ekim", "kasım", "aralık"};
const char* const kTrMonAbU[12] = {"OCA", "ŞUB", "MAR", "NİS", "MAY", "HAZ",
                                   "TEM", "AĞU", "EYL", "EKİ", "KAS", "ARA"};
const char* const kTrMonAbC[12] = {"Oca", "Şub", "Mar", "Nis", "May", "Haz",
                                   "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"};
const char* const kTrMonAbL[12] = {"oca", "şub", "mar", "nis", "may", "haz",
                                   "tem", "ağu", "eyl", "eki", "kas", "ara"};
const char* const kEnMonthsU[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                    "MAY",     "JUNE",     "JULY",      "AUGUST",
                                    "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kEnMonthsC[12] = {"January", "February", "March",     "April",
                                    "May",     "June",     "July",      "August",
                                    "September", "October", "November", "December"};
const char* const kEnMonthsL[12] = {"january", "february", "march",     "april",
                                    "may",     "june",     "july",      "august",
                                    "september", "october", "november", "december"};
const char* const kTrDaysU[7] = {"PAZARTESİ", "SALI", "ÇARŞAMBA", "PERŞEMBE",
                                 "CUMA",      "CUMARTESİ", "PAZAR"};
const char* const kTrDaysC[7] = {"Pazartesi", "Salı", "Çarşamba", "Perşembe",
                                 "Cuma",      "Cumartesi", "Pazar"};
const char* const kTrDaysL[7] = {"pazartesi", "salı", "çarşamba", "perşembe",
                                 "cuma",      "cumartesi", "pazar"};
const char* const kTrDyU[7] = {"PZT", "SAL", "ÇRŞ", "PRŞ", "CUM", "CMT", "PAZ"};
const char* const kTrDyC[7] = {"Pzt", "Sal", "Çrş", "Prş", "Cum", "Cmt", "Paz"};
const char* const kTrDyL[7] = {"pzt", "sal", "çrş", "prş", "cum", "cmt", "paz"};
const char* const kEnDaysU[7] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY",
                                 "FRIDAY", "SATURDAY", "SUNDAY"};
const char* const kEnDaysC[7] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};
const char* const kEnDaysL[7] = {"monday", "tuesday", "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

// Length in characters of UTF-8 text.
size_t Utf8Length(std::string_view s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a character of any
  // length counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Case style of a name element as written in the model: "MON", "Mon", "mon".
enum class Case { kUpper, kCapital, kLower };
// Only the first two letters decide the case style: "mon" is lower, "Mon" capital, and "MON" or a
// one-letter element upper. "mON" counts as lower.
Case CaseOf(std::string_view elem) {
  if (elem.size() >= 2 && std::islower(static_cast<unsigned char>(elem[0]))) return Case::kLower;
  if (elem.size() >= 2 && std::islower(static_cast<unsigned char>(elem[1]))) return Case::kCapital;
  return Case::kUpper;
}

const char* Pick(Case c, const char* const* u, const char* const* cap, const char* const* l,
                 int idx) {
  // The index must be in range for the tables passed in: 0–11 for months and 0–6 for days.
  return c == Case::kUpper ? u[idx] : c == Case::kCapital ? cap[idx] : l[idx];
}

// Used for the English abbreviations: "January" gives "Jan" and "MAY" gives "MAY".
std::string Abbrev3(const char* full) {  // first three characters of an English name
  std::string s;
  int chars = 0;
  // Bytes are copied until three characters are complete. A character is complete when the byte
  // after it is not a continuation byte, so a multi-byte letter is never split.
  for (const char* p = full; *p && chars < 3; ++p) {
    s.push_back(*p);
    if ((static_cast<unsigned char>(p[1]) & 0xC0) != 0x80) ++chars;
  }
  return s;
}

// Format model elements, longest first so that "HH24" wins over "HH".
const char* const kElements[] = {"SYYYY", "YYYY", "RRRR", "SSSSS", "MONTH", "HH24", "HH12", "YEAR",
                                 "A.M.",  "P.M.", "YYY",  "DDD",   "MON",   "DAY",  "YY",   "RR",
                                 "MM",    "DD",   "DY",   "HH",    "MI",    "SS",   "AM",   "PM",
                                 "CC",    "WW",   "IW",   "Y",     "D",     "Q",    "W",    "J",
                                 "FM",    "FX",   "RM"};

// Splits a model into elements, literal runs ("text" or punctuation).
struct Elem {
  // name is empty for a literal, so FormatDate and ParseDate test it to tell literals from
  // elements.
  std::string name;     // upper-case element, or empty for a literal
  std::string literal;  // literal text
  // as_written keeps the model's own spelling so that CaseOf can read "Mon" and "MON" differently.
  std::string as_written;
};

// "DD-Mon-YYYY" splits into DD, "-", MON (written "Mon"), "-" and YYYY.
std::vector<Elem> SplitModel(std::string_view fmt) {
  std::vector<Elem> out;
  size_t k = 0;
  while (k < fmt.size()) {
    char c = fmt[k];
    // Text inside double quotes becomes one literal without its quotes. A missing closing quote
    // throws kDateFormatNotRecognized.
    if (c == '"') {
      size_t end = fmt.find('"', k + 1);
      if (end == std::string_view::npos) Throw(kDateFormatNotRecognized);
      out.push_back({"", std::string(fmt.substr(k + 1, end - k - 1)), ""});
      k = end + 1;
      continue;
    }
    // Each of these separator characters becomes a literal of its own.
    if (std::strchr(" -/,.;:", c)) {
        out.push_back({"", std::string(1, c), ""});
      ++k;
      continue;
    }
    bool matched = false;
    // The element list is searched in order, case-insensitively, and the first match wins. That
    // order makes "MONTH" beat "MON", "DDD" beat "DD", and "HH24" beat "HH".
    for (const char* e : kElements) {
      size_t len = std::strlen(e);
      if (k + len <= fmt.size() && AsciiUpper(fmt.substr(k, len)) == e) {
        out.push_back({e, "", std::string(fmt.substr(k, len))});
        k += len;
        matched = true;
        break;
      }
    }
    if (!matched) Throw(kDateFormatNotRecognized);
  }
  return out;
}

std::string Pad(int v, int width, bool fm) {
  std::string s = std::to_string(v < 0 ? -v : v);
  // Without FM the magnitude is zero-padded to width. It is never cut, so 12345 at width 4 stays
  // "12345". The sign goes in front after padding, as in "-0005".
  if (!fm)
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return v < 0 ? "-" + s : s;
}

// Names pad to a width in characters, not bytes, so Turkish names with multi-byte letters fill the
// same columns as ASCII ones.
std::string PadName(const std::string& name, size_t width, bool fm) {
  if (fm) return name;
  std::string s = name;
  // Names already at or past width are returned unchanged.
  for (size_t n = Utf8Length(name); n < width; ++n) s.push_back(' ');
  return s;
}

const char* const kRoman[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                "VII", "VIII", "IX",  "X",  "XI", "XII"};

}  // namespace

// The storage form is the fixed 19-character "YYYY-MM-DD HH:MM:SS" that ParseDateStorage reads
// back. The range checks keep years to four digits.
std::string DateStorage(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

std::optional<Date> ParseDateStorage(std::string_view t) {
  // Only that exact layout is accepted: the length and all five separator positions are checked
  // before any digit is read.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':')
    return std::nullopt;
  // A non-digit makes the field -1, which the range test below always rejects.
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t k = at; k < at + len; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(t[k]))) return -1;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  Date d{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  // The day is checked against the real month length, so "2023-02-29 00:00:00" is rejected and
  // "2024-02-29 00:00:00" is accepted.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month) || d.hour < 0 || d.hour > 23 || d.minute < 0 ||
      d.minute > 59 || d.second < 0 || d.second > 59)
    return std::nullopt;
  return d;
}

Date CurrentDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r is the POSIX re-entrant form, so concurrent sessions do not share its result
  // buffer.
  localtime_r(&t, &tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string FormatDate(const Date& d, std::string_view fmt, DateLanguage lang) {
  // FM is a toggle: each FM element flips padding off or back on for the elements that follow it.
  bool fm = false;
  std::string out;
  bool tr = lang == DateLanguage::kTurkish;
  // Literals are copied as written, while elements render from the date. Any element unknown to
  // this switch throws.
  for (const Elem& e : SplitModel(fmt)) {
    if (e.name.empty()) {
      out += e.literal;
      continue;
    }
    const std::string& n = e.name;
    Case cs = CaseOf(e.as_written);
    // FX has no effect when formatting.
    if (n == "FM") {
      fm = !fm;
    } else if (n == "FX") {
    } else if (n == "YYYY" || n == "RRRR" || n == "SYYYY") {
      out += Pad(d.year, 4, fm);
    } else if (n == "YYY") {
      out += Pad(d.year % 1000, 3, fm);
    } else if (n == "YY" || n == "RR") {
      out += Pad(d.year % 100, 2, fm);
    } else if (n == "Y") {
      out += Pad(d.year % 10, 1, fm);
    } else if (n == "YEAR") {
      out += std::to_string(d.year);
    } else if (n == "CC") {
      // The century counts from year 1: 2000 gives 20 and 2001 gives 21.
      out += Pad((d.year + 99) / 100, 2, fm);
    } else if (n == "Q") {
      // Months 1–3 are quarter 1, 4–6 quarter 2, and so on.
      out += std::to_string((d.month + 2) / 3);
    } else if (n == "MM") {
      out += Pad(d.month, 2, fm);
    } else if (n == "RM") {
      out += PadName(cs == Case::kLower ? AsciiUpper(kRoman[d.month - 1]) : kRoman[d.month - 1],
                     4, fm);
    } else if (n == "MONTH") {
      std::string name = tr ? Pick(cs, kTrMonthsU, kTrMonthsC, kTrMonthsL, d.month - 1)
                            : Pick(cs, kEnMonthsU, kEnMonthsC, kEnMonthsL, d.month - 1);
      // Without FM, month names pad to 7 characters in Turkish and 9 in English.
      out += PadName(name, tr ? 7 : 9, fm);
    } else if (n == "MON") {
      out += tr ? Pick(cs, kTrMonAbU, kTrMonAbC, kTrMonAbL, d.month - 1)
                : Abbrev3(Pick(cs, kEnMonthsU, kEnMonthsC, kEnMonthsL, d.month - 1));
    } else if (n == "DD") {
      out += Pad(d.day, 2, fm);
    } else if (n == "DDD") {
      // DDD counts from 1 on January 1, so March 1 of a leap year is 061.
      int doy = static_cast<int>(DaysFromCivil(d.year, d.month, d.day) -
                                 DaysFromCivil(d.year, 1, 1)) + 1;
      out += Pad(doy, 3, fm);
    } else if (n == "D") {
      out += std::to_string(WeekDay(d));
    } else if (n == "DAY") {
      std::string name = tr ? Pick(cs, kTrDaysU, kTrDaysC, kTrDaysL, WeekDay(d) - 1)
                            : Pick(cs, kEnDaysU, kEnDaysC, kEnDaysL, WeekDay(d) - 1);
      out += PadName(name, 9, fm);
    } else if (n == "DY") {
      out += tr ? Pick(cs, kTrDyU, kTrDyC, kTrDyL, WeekDay(d) - 1)
                : Abbrev3(Pick(cs, kEnDaysU, kEnDaysC, kEnDaysL, WeekDay(d) - 1));
    } else if (n == "HH" || n == "HH12") {
      // Midnight and noon both show 12, and 13:00 shows 01.
      int h = d.hour % 12;
      out += Pad(h == 0 ? 12 : h, 2, fm);
    } else if (n == "HH24") {
      out += Pad(d.hour, 2, fm);
    } else if (n == "MI") {
      out += Pad(d.minute, 2, fm);
    } else if (n == "SS") {
      out += Pad(d.second, 2, fm);
    } else if (n == "SSSSS") {
      out += Pad(d.hour * 3600 + d.minute * 60 + d.second, 5, fm);
    } else if (n == "AM" || n == "PM") {
      // The element writes the date's actual meridian, not the one spelled in the model: "PM" at
      // 09:00 prints "AM".
      if (cs == Case::kLower) out += d.hour < 12 ? "am" : "pm";
      else out += d.hour < 12 ? "AM" : "PM";
    } else if (n == "A.M." || n == "P.M.") {
      out += d.hour < 12 ? "A.M." : "P.M.";
    } else if (n == "J") {
      // J adds a fixed offset to the day count. ParseDate removes the same offset, so the two
      // round-trip.
      out += std::to_string(DaysFromCivil(d.year, d.month, d.day) + 2440588);
    } else if (n == "WW") {
      // WW weeks start on January 1 whatever its weekday: days 1–7 are week 1 and day 8 starts
      // week 2.
      int doy = static_cast<int>(DaysFromCivil(d.year, d.month, d.day) -
                                 DaysFromCivil(d.year, 1, 1));
      out += Pad(doy / 7 + 1, 2, fm);
    } else if (n == "W") {
      // W weeks start on the 1st of the month: days 1–7 are week 1 and 8–14 week 2.
      out += std::to_string((d.day - 1) / 7 + 1);
    } else if (n == "IW") {
      // ISO week: the week with the year's first Thursday is week 1
      int64_t days = DaysFromCivil(d.year, d.month, d.day);
      int wd = WeekDay(d);
      // The date moves to the Thursday of its Monday-based week, and that Thursday's year owns the
      // week. 2021-01-01 is a Friday, so its Thursday is 2020-12-31, the 366th day of that year:
      // 365 / 7 + 1 gives week 53.
      int64_t thursday = days - wd + 4;
      int ty, tm, td;
      CivilFromDays(thursday, ty, tm, td);
      out += Pad(static_cast<int>((thursday - DaysFromCivil(ty, 1, 1)) / 7 + 1), 2, fm);
    } else {
      Throw(kDateFormatNotRecognized);
    }
  }
  return out;
}

Date ParseDate(std::string_view text, std::string_view fmt, DateLanguage lang) {
  // Fields the model leaves out default to the current year and month, day 1, and 00:00:00.
  Date now = CurrentDate();
  // -1 marks a field that was not read, so defaults apply only to missing fields. minute and
  // second simply default to 0.
  int year = -1, month = -1, day = -1, hour = -1, minute = 0, second = 0, doy = -1;
  int pm = -1;  // -1 none, 0 am, 1 pm
  bool hour12 = false;
  int64_t julian = -1;
  size_t k = 0;
  auto skip_blanks = [&] {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  };
  // Reads up to max_digits digits after blanks. A sign is accepted only when allowed. With no
  // digits it throws kDateNotLongEnough at the end of the text and kNonNumeric elsewhere.
  auto read_int = [&](int max_digits, bool allow_sign = false) {
    skip_blanks();
    bool neg = false;
    if (allow_sign && k < text.size() && (text[k] == '-' || text[k] == '+')) neg = text[k++] == '-';
    size_t start = k;
    long v = 0;
    while (k < text.size() && static_cast<int>(k - start) < max_digits &&
           std::isdigit(static_cast<unsigned char>(text[k])))
      v = v * 10 + (text[k++] - '0');
    if (k == start) {
      if (k >= text.size()) Throw(kDateNotLongEnough);
      Throw(kNonNumeric);
    }
    return static_cast<int>(neg ? -v : v);
  };
  // Compares after ASCII upper-casing, so English names match in any case. Turkish letters outside
  // ASCII must match byte for byte, which is why callers try the U, C and L tables. The longest
  // candidate wins.
  auto read_name = [&](const char* const* names, int count, bool prefix3) -> int {
    skip_blanks();
    // longest match first (full names before abbreviations)
    std::string rest(text.substr(k));
    std::string rest_upper = AsciiUpper(rest);
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < count; ++i) {
      std::string name = names[i];
      std::string cand = prefix3 ? Abbrev3(names[i]) : name;
      // With prefix3 the full name and its three-letter abbreviation both compete, so "SEPTEMBER"
      // takes the whole word and "SEP" takes three characters.
      for (const std::string& c : {name, cand}) {
        if (c.size() > best_len && rest_upper.compare(0, c.size(), AsciiUpper(c)) == 0) {
          best = i;
          best_len = c.size();
        }
      }
    }
    if (best < 0) return -1;
    k += best_len;
    return best;
  };
  // Returns a month from 1 to 12. The Turkish tables are tried in order and the first that matches
  // returns; English full names or three-letter abbreviations come last. If nothing matches,
  // kNotValidMonth is thrown.
  auto month_name = [&](bool abbrev) {
    int m = -1;
    if (lang == DateLanguage::kTurkish || true) {
      // Turkish first (upper, capital and lower spellings), then English
      for (auto table : {kTrMonthsU, kTrMonthsC, kTrMonthsL, kTrMonAbU, kTrMonAbC, kTrMonAbL}) {
        // Within one table the longest name wins; across tables the first match wins.
        m = read_name(table, 12, false);
        if (m >= 0) return m + 1;
      }
      m = read_name(kEnMonthsU, 12, true);
      if (m >= 0) return m + 1;
    }
    (void)abbrev;
    Throw(kNotValidMonth);
  };
  for (const Elem& e : SplitModel(fmt)) {
    // When the text runs out, the remaining elements are skipped and their fields keep their
    // defaults. So "15-03" under "DD-MM-YYYY" takes the current year.
    if (k >= text.size()) break;  // the rest of the model has nothing to read
    if (e.name.empty()) {
      // punctuation matches any punctuation (or none); quoted text must match
      if (e.literal.size() == 1 && std::strchr(" -/,.;:", e.literal[0])) {
        if (e.literal[0] == ' ') {
          skip_blanks();
        } else if (k < text.size() && !std::isalnum(static_cast<unsigned char>(text[k])) &&
                   !(static_cast<unsigned char>(text[k]) & 0x80)) {
          // Letters, digits and UTF-8 bytes are left for the next element.
          ++k;
        }
        continue;
      }
      // Quoted literals must appear in the text, compared after ASCII upper-casing and after any
      // blanks.
      skip_blanks();
      if (AsciiUpper(text.substr(k, e.literal.size())) != AsciiUpper(e.literal))
        Throw(kLiteralMismatch);
      k += e.literal.size();
      continue;
    }
    const std::string& n = e.name;
    if (n == "FM" || n == "FX") continue;
    if (n == "YYYY" || n == "SYYYY" || n == "YEAR") {
      year = read_int(4, n == "SYYYY");
    } else if (n == "RRRR") {
      // before is taken ahead of read_int's blank skipping, so the consumed length includes
      // leading blanks.
      size_t before = k;
      year = read_int(4);
      // A short RRRR year is windowed around 50: "49" gives 2049 and "50" gives 1950. Four digits
      // are taken as they are.
      if (k - before <= 2) year = year < 50 ? 2000 + year : 1900 + year;
    } else if (n == "YYY") {
      // YYY, YY and Y keep the current year's leading digits. In 2024, YY "99" gives 2099 and Y
      // "7" gives 2027.
      year = now.year / 1000 * 1000 + read_int(3);
    } else if (n == "YY") {
      year = now.year / 100 * 100 + read_int(2);
    } else if (n == "RR") {
      size_t before = k;
      int v = read_int(4);
      if (k - before <= 2) {
        // Short RR years are windowed by the current year. In 2024, 10 gives 2010 and 75 gives
        // 1975. In 2060, 10 gives 2110 and 75 gives 2075.
        int cur = now.year % 100, century = now.year / 100 * 100;
        if (v < 50) year = cur < 50 ? century + v : century + 100 + v;
        else year = cur < 50 ? century - 100 + v : century + v;
      } else {
        year = v;
      }
    } else if (n == "Y") {
      year = now.year / 10 * 10 + read_int(1);
    } else if (n == "MM") {
      // Only the 1–12 range is checked here. The day is checked against the month once both are
      // known.
      month = read_int(2);
      if (month < 1 || month > 12) Throw(kNotValidMonth);
    } else if (n == "RM") {
      skip_blanks();
      int found = -1;
      size_t best = 0;
      // The longest Roman numeral wins, so "VIII" is not read as "V" followed by text.
      for (int i = 0; i < 12; ++i) {
        size_t len = std::strlen(kRoman[i]);
        if (len > best && AsciiUpper(text.substr(k, len)) == kRoman[i]) {
          found = i;
          best = len;
        }
      }
      if (found < 0) Throw(kNotValidMonth);
      k += best;
      month = found + 1;
    } else if (n == "MONTH" || n == "MON") {
      month = month_name(n == "MON");
    } else if (n == "DD") {
      day = read_int(2);
      if (day < 1 || day > 31) Throw(kDayOfMonth);
    } else if (n == "DDD") {
      doy = read_int(3);
    } else if (n == "D") {
      int wd = read_int(1);
      if (wd < 1 || wd > 7) Throw(1839);
    } else if (n == "DAY" || n == "DY") {
      int found = -1;
      for (auto table : {kTrDaysU, kTrDaysC, kTrDaysL, kTrDyU, kTrDyC, kTrDyL}) {
        found = read_name(table, 7, false);
        if (found >= 0) break;
      }
      if (found < 0) found = read_name(kEnDaysU, 7, true);
      if (found < 0) Throw(1846);
    } else if (n == "HH" || n == "HH12") {
      // HH accepts 1–12 and marks the hour as 12-hour, so a meridian element can shift it
      // afterwards.
      hour = read_int(2);
      hour12 = true;
      if (hour < 1 || hour > 12) Throw(kHourRange12);
    } else if (n == "HH24") {
      hour = read_int(2);
      if (hour < 0 || hour > 23) Throw(kHourRange24);
    } else if (n == "MI") {
      minute = read_int(2);
      if (minute < 0 || minute > 59) Throw(kMinuteRange);
    } else if (n == "SS") {
      second = read_int(2);
      if (second < 0 || second > 59) Throw(kSecondRange);
    } else if (n == "SSSSS") {
      // The seconds since midnight are split into hour, minute and second: 45296 gives 12:34:56.
      int s = read_int(5);
      if (s < 0 || s > 86399) Throw(1853);
      hour = s / 3600;
      minute = s / 60 % 60;
      second = s % 60;
    } else if (n == "AM" || n == "PM" || n == "A.M." || n == "P.M.") {
      skip_blanks();
      // The text is read for the length of the model's element: two characters for "AM" and "PM",
      // four for "A.M." and "P.M.". Either meridian is accepted whichever one the model names.
      std::string up = AsciiUpper(text.substr(k, n.size()));
      if (up == "AM" || up == "A.M.") pm = 0;
      else if (up == "PM" || up == "P.M.") pm = 1;
      else Throw(1855);
      // The cursor advances by the element's length, so "A.M." in the model consumes four
      // characters.
      k += n.size();
    } else if (n == "J") {
      // Up to seven digits are read. The day is rebuilt by removing the offset that FormatDate's J
      // adds.
      julian = read_int(7);
    } else {
      Throw(kDateFormatNotRecognized);
    }
  }
  // Only blanks may follow the last element; anything else throws kDateFormatEnds.
  skip_blanks();
  if (k < text.size()) Throw(kDateFormatEnds);
  Date d;
  // A J value decides year, month and day, and any year, month or day elements are ignored.
  if (julian >= 0) {
    CivilFromDays(julian - 2440588, d.year, d.month, d.day);
  } else {
    d.year = year >= 0 ? year : now.year;
    // A year read as 0 throws here. A missing year takes the current one.
    if (year == 0) Throw(kYearRange);
    CheckYear(d.year);
    // DDD overrides month and day. The range depends on the year: in 2024, day 60 is February 29
    // and day 366 is valid.
    if (doy >= 0) {
      if (doy < 1 || doy > (DaysInMonth(d.year, 2) == 29 ? 366 : 365)) Throw(1848);
      CivilFromDays(DaysFromCivil(d.year, 1, 1) + doy - 1, d.year, d.month, d.day);
    } else {
      // The day is checked against the real month length, so "31-04-2024" throws kDayOfMonth.
      d.month = month >= 0 ? month : now.month;
      d.day = day >= 0 ? day : 1;
      if (d.day > DaysInMonth(d.year, d.month)) Throw(kDayOfMonth);
    }
  }
  // Under 12-hour input, 12 AM becomes 0 and 1 PM becomes 13, while 12 PM stays 12. An HH without
  // a meridian keeps its 1–12 value as it was read.
  int h = hour >= 0 ? hour : 0;
  if (hour12 || pm >= 0) {
    if (pm == 1 && h < 12) h += 12;
    if (pm == 0 && h == 12) h = 0;
    if (pm < 0 && hour12 && h == 12) h = 12;
  }
  d.hour = h;
  d.minute = minute;
  d.second = second;
  return d;
}

// The model is upper-cased, and the time is cleared before any unit is chosen. An empty model, DD,
// DDD or J therefore give midnight of the same day.
Date TruncDate(const Date& d, std::string_view fmt_in) {
  std::string f = AsciiUpper(fmt_in);
  Date r = d;
  r.hour = r.minute = r.second = 0;
  if (f.empty() || f == "DD" || f == "DDD" || f == "J") return r;
  if (f == "YYYY" || f == "SYYYY" || f == "YYY" || f == "YY" || f == "Y" || f == "YEAR" ||
      f == "SYEAR" || f == "RRRR" || f == "RR") {
    r.month = r.day = 1;
    return r;
  }
  // A date is moved back to the first month of its quarter: month 8 gives (7 / 3) × 3 + 1 = 7.
  if (f == "Q") {
    r.month = (d.month - 1) / 3 * 3 + 1;
    r.day = 1;
    return r;
  }
  if (f == "MONTH" || f == "MON" || f == "MM" || f == "RM") {
    r.day = 1;
    return r;
  }
  // These move back to the Monday of the week, using WeekDay's Monday = 1 numbering.
  if (f == "DAY" || f == "DY" || f == "D" || f == "IW") {
    return AddDays(r, -(WeekDay(d) - 1));
  }
  if (f == "WW") {
    // WW weeks start on the weekday of January 1: January 10 moves back 9 % 7 = 2 days, to January
    // 8.
    int64_t days = DaysFromCivil(d.year, d.month, d.day), first = DaysFromCivil(d.year, 1, 1);
    return AddDays(r, -static_cast<double>((days - first) % 7));
  }
  if (f == "W") {
    // W weeks start on the 1st, 8th, 15th, 22nd and 29th of the month.
    return AddDays(r, -static_cast<double>((d.day - 1) % 7));
  }
  if (f == "HH" || f == "HH12" || f == "HH24") {
    r.hour = d.hour;
    return r;
  }
  if (f == "MI") {
    r.hour = d.hour;
    r.minute = d.minute;
    return r;
  }
  // Centuries start in year 1: 2024 gives 2001-01-01 and 2000 gives 1901-01-01.
  if (f == "CC" || f == "SCC") {
    r.year = (d.year - 1) / 100 * 100 + 1;
    r.month = r.day = 1;
    return r;
  }
  // An unknown unit throws kDateFormatNotRecognized.
  Throw(kDateFormatNotRecognized);
}

Date RoundDate(const Date& d, std::string_view fmt_in) {
  std::string f = AsciiUpper(fmt_in);
  // Adding half a day and then truncating rounds to the nearest day. 12:00:00 rounds up.
  if (f.empty() || f == "DD" || f == "DDD" || f == "J")
    return TruncDate(AddDays(d, 0.5), "DD");
  // From July onwards, a date rounds to January 1 of the next year.
  if (f == "YYYY" || f == "SYYYY" || f == "YYY" || f == "YY" || f == "Y" || f == "YEAR")
    return d.month >= 7 ? Date{d.year + 1, 1, 1, 0, 0, 0} : Date{d.year, 1, 1, 0, 0, 0};
  // From the 16th onwards, a date rounds to the 1st of the next month. AddMonths also checks the
  // year range.
  if (f == "MONTH" || f == "MON" || f == "MM" || f == "RM")
    return d.day >= 16 ? AddMonths(Date{d.year, d.month, 1, 0, 0, 0}, 1)
                       : Date{d.year, d.month, 1, 0, 0, 0};
  // Adding 30 minutes, or 30 seconds for MI, before truncating rounds halves upwards: 10:30 rounds
  // to 11:00.
  if (f == "HH" || f == "HH12" || f == "HH24")
    return TruncDate(FromSeconds(SecondsOf(d) + 1800), "HH");
  if (f == "MI") return TruncDate(FromSeconds(SecondsOf(d) + 30), "MI");
  // Units without a rounding rule of their own, such as Q, DAY, WW and CC, are truncated instead.
  return TruncDate(d, f);
}

Date AddDays(const Date& d, double days) {
  // Fractional days are converted to whole seconds, rounded to the nearest second: 1/24 is 3600
  // seconds, and 0.5 is 43200.
  int64_t secs = static_cast<int64_t>(std::llround(days * 86400.0));
  Date r = FromSeconds(SecondsOf(d) + secs);
  CheckYear(r.year);
  return r;
}

double DaysBetween(const Date& a, const Date& b) {
  // The result is signed and fractional: 36 hours after b gives 1.5, and the reverse order gives
  // -1.5.
  return static_cast<double>(SecondsOf(a) - SecondsOf(b)) / 86400.0;
}

Date AddMonths(const Date& d, int months) {
  int total = d.year * 12 + (d.month - 1) + months;
  Date r = d;
  // The arithmetic works on a single count of months, so 2024-11 plus 3 gives total 24290, which
  // is year 2025, month 2.
  r.year = total / 12;
  r.month = total % 12 + 1;
  CheckYear(r.year);
  // the last day of a month stays the last day
  if (d.day == DaysInMonth(d.year, d.month) || d.day > DaysInMonth(r.year, r.month))
    r.day = DaysInMonth(r.year, r.month);
  return r;
}

Date LastDay(const Date& d) {
  // Only the day changes; the time of day is kept.
  Date r = d;
  r.day = DaysInMonth(d.year, d.month);
  return r;
}

double MonthsBetween(const Date& a, const Date& b) {
  double months = (a.year - b.year) * 12.0 + (a.month - b.month);
  bool both_last = a.day == DaysInMonth(a.year, a.month) && b.day == DaysInMonth(b.year, b.month);
  // Equal days, or two month-end days, give whole months. 2024-02-29 against 2024-01-31 gives
  // exactly 1.
  if (a.day == b.day || both_last) return months;
  double secs_a = a.day * 86400.0 + a.hour * 3600 + a.minute * 60 + a.second;
  double secs_b = b.day * 86400.0 + b.hour * 3600 + b.minute * 60 + b.second;
  // Otherwise the day and time difference is divided by a 31-day month. For 2024-03-15 against
  // 2024-01-31, that is 2 - 16 / 31, about 1.4839.
  return months + (secs_a - secs_b) / (31.0 * 86400.0);
}

}  // namespace kor::ora
