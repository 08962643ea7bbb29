// Exact decimal numbers and the packed-decimal field layout (see kor/values.h).
//
// A Decimal keeps its magnitude as a string of decimal digits and a scale, so
// that sums of money and grade averages come out exactly as a person would
// compute them; the numbers the application handles are short (31 digits at
// most in a field), so schoolbook arithmetic on digit strings is plenty.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kor/values.h"

namespace kor {
namespace {

// Magnitudes as digit strings with the same scale, most significant first.
int CompareMagnitude(const std::string& a, const std::string& b) {
  // Relies on no leading zeros: a longer digit string is the larger magnitude, and strings of
  // equal length compare numerically as text; zero is the empty string.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string StripLeadingZeros(std::string s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Adds from the right with carry: "95" + "7" gives 2 carry 1, then 0 carry 1, then the final
// carry, read back as "102".
std::string AddMagnitude(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(r.begin(), r.end());
  return StripLeadingZeros(r);
}

// a - b with a >= b.
std::string SubMagnitude(const std::string& a, const std::string& b) {
  // b may be shorter; callers compare first so that a is never smaller.
  std::string r;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    if (d < 0) d += 10;
    r.push_back(static_cast<char>('0' + d));
  }
  std::reverse(r.begin(), r.end());
  return StripLeadingZeros(r);
}

// Digit i times digit j lands in acc[i+j+1], then carries move leftward: "12" times "34"
// accumulates [0,3,10,8], carries to [0,4,0,8] and strips to "408".
std::string MulMagnitude(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string r;
  for (int d : acc) r.push_back(static_cast<char>('0' + d));
  return StripLeadingZeros(r);
}

// Both operands brought to the larger scale.
std::pair<std::string, std::string> aligned(const std::string& a, int as, const std::string& b,
                                            int bs) {
  // Appends zeros to the operand with fewer places: 1.5 as "15" scale 1 and 2.25 as "225" scale 2
  // become "150" and "225"; zero stays empty.
  std::string x = a, y = b;
  if (as < bs && !x.empty()) x.append(static_cast<size_t>(bs - as), '0');
  if (bs < as && !y.empty()) y.append(static_cast<size_t>(as - bs), '0');
  return {x, y};
}

}  // namespace

// Zero is never negative, so -0 compares equal to 0 and prints as "0".
void Decimal::normalize() {
  digits_ = StripLeadingZeros(digits_);
  if (digits_.empty()) negative_ = false;
}

Decimal Decimal::FromInt(int64_t value) {
  Decimal d;
  // Through the unsigned magnitude so that INT64_MIN works.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  d.digits_ = mag == 0 ? std::string() : std::to_string(mag);
  d.negative_ = value < 0;
  return d;
}

// Accepts surrounding spaces, one sign and one point with at least one digit: "12.50" gives digits
// "1250" scale 2, ".5" gives "5" scale 1, and "-" or "." alone fails. Trailing zeros stay, so the
// scale records the places written.
std::optional<Decimal> Decimal::parse(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  Decimal d;
  if (i < n && (text[i] == '-' || text[i] == '+')) d.negative_ = text[i++] == '-';
  bool any = false, point = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      d.digits_.push_back(c);
      if (point) ++d.scale_;
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  d.normalize();
  return d;
}

// The double nearest 2.675 lies just below it, prints as 2.6750 at four places, and rounds to
// 2.68. A printout longer than the buffer, as for 1e200, gives nullopt.
std::optional<Decimal> Decimal::FromDouble(long double value, int places) {
  if (!std::isfinite(value)) return std::nullopt;
  places = std::clamp(places, 0, 30);
  // %.*Lf rounds the binary value correctly to the requested places; the
  // final round gives half-away-from-zero on the exact printed digits.
  char buf[128];
  int len = std::snprintf(buf, sizeof buf, "%.*Lf", places + 2, value);
  if (len <= 0 || len >= static_cast<int>(sizeof buf)) return std::nullopt;
  auto d = parse(std::string_view(buf, static_cast<size_t>(len)));
  if (!d) return std::nullopt;
  return d->round(places);
}

int Decimal::IntegerDigits() const {
  int n = static_cast<int>(digits_.size()) - scale_;
  return n > 0 ? n : 0;
}

// Pads with zeros so a digit precedes the point: digits "5" scale 2 becomes "005" and prints
// "0.05"; zero with scale 2 prints "0.00".
std::string Decimal::to_string() const {
  std::string mag = digits_;
  if (static_cast<int>(mag.size()) <= scale_)
    mag.insert(0, static_cast<size_t>(scale_ - static_cast<int>(mag.size()) + 1), '0');
  if (scale_ > 0) mag.insert(mag.size() - static_cast<size_t>(scale_), 1, '.');
  if (mag.empty()) mag = "0";
  return (negative_ ? "-" : "") + mag;
}

// Truncates toward zero, so -12.9 gives -12; more than 19 digits, or a value beyond int64 as
// checked in 128 bits, gives nullopt, while -9223372036854775808 still fits.
std::optional<int64_t> Decimal::ToInt() const {
  Decimal t = truncate(0);
  if (t.digits_.size() > 19) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : t.digits_) v = v * 10 + static_cast<unsigned>(c - '0');
  if (t.negative_) {
    if (v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1)
      return std::nullopt;
    return static_cast<int64_t>(0 - static_cast<uint64_t>(v));
  }
  if (v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

long double Decimal::ToLongDouble() const {
  // strtold rounds the exact decimal text correctly.
  return std::strtold(to_string().c_str(), nullptr);
}

// Negative places count as 0. At or above the scale it only pads zeros; below it drops digits
// toward zero, so 1.999 to 2 places is 1.99 and -0.004 to 2 places becomes plain 0.
Decimal Decimal::truncate(int places) const {
  places = std::max(places, 0);
  Decimal r = *this;
  if (places >= scale_) {
    if (!r.digits_.empty()) r.digits_.append(static_cast<size_t>(places - scale_), '0');
    r.scale_ = places;
    return r;
  }
  size_t drop = static_cast<size_t>(scale_ - places);
  r.digits_ =
      drop >= r.digits_.size() ? std::string() : r.digits_.substr(0, r.digits_.size() - drop);
  r.scale_ = places;
  r.normalize();
  return r;
}

// Half away from zero on the magnitude: 2.345 to 2 places truncates to 2.34 and the dropped 5
// lifts it to 2.35. For 0.05 to 0 places fewer digits exist than are dropped, so the deciding
// digit is an implied 0.
Decimal Decimal::round(int places) const {
  places = std::max(places, 0);
  if (places >= scale_) return truncate(places);
  Decimal t = truncate(places);
  // The first dropped digit decides: 5 and above rounds the magnitude up.
  size_t drop = static_cast<size_t>(scale_ - places);
  char first = '0';
  if (drop <= digits_.size()) first = digits_[digits_.size() - drop];
  if (first >= '5') {
    t.digits_ = AddMagnitude(t.digits_, "1");
    // Truncating -0.5 to 0 places gave unsigned zero, so the sign is restored after adding 1,
    // giving -1.
    t.negative_ = negative_;
  }
  t.normalize();
  return t;
}

Decimal Decimal::negated() const {
  Decimal r = *this;
  if (!r.digits_.empty()) r.negative_ = !r.negative_;
  return r;
}

Decimal Decimal::abs() const {
  Decimal r = *this;
  r.negative_ = false;
  return r;
}

// Differing signs decide alone, which holds because zero is never negative; otherwise magnitudes
// compare at a common scale, reversed for negatives, so -1.5 orders before -1.25.
int Decimal::compare(const Decimal& other) const {
  if (negative_ != other.negative_) return negative_ ? -1 : 1;
  auto [a, b] = aligned(digits_, scale_, other.digits_, other.scale_);
  int c = CompareMagnitude(a, b);
  return negative_ ? -c : c;
}

// The result keeps the larger scale. With opposite signs the smaller magnitude is subtracted from
// the larger and that operand's sign wins: 1.5 + -2.25 gives "225" - "150" = "75" at scale 2, that
// is -0.75.
Decimal operator+(const Decimal& a, const Decimal& b) {
  Decimal r;
  r.scale_ = std::max(a.scale_, b.scale_);
  auto [x, y] = aligned(a.digits_, a.scale_, b.digits_, b.scale_);
  if (a.negative_ == b.negative_) {
    r.digits_ = AddMagnitude(x, y);
    r.negative_ = a.negative_;
  } else if (CompareMagnitude(x, y) >= 0) {
    r.digits_ = SubMagnitude(x, y);
    r.negative_ = a.negative_;
  } else {
    r.digits_ = SubMagnitude(y, x);
    r.negative_ = b.negative_;
  }
  r.normalize();
  return r;
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + b.negated(); }

// Scales add: 1.5 times 0.25 gives "375" at scale 3, that is 0.375.
Decimal operator*(const Decimal& a, const Decimal& b) {
  Decimal r;
  r.digits_ = MulMagnitude(a.digits_, b.digits_);
  r.scale_ = a.scale_ + b.scale_;
  r.negative_ = a.negative_ != b.negative_;
  r.normalize();
  return r;
}

// Long division on digit strings, one quotient digit per dividend digit by repeated subtraction: 1
// / 3 at 2 places shifts to "1000", yields "0333", that is 0.333, and rounds to 0.33. A negative
// shift scales the divisor up instead.
std::optional<Decimal> Decimal::divide(const Decimal& divisor, int places) const {
  if (divisor.IsZero()) return std::nullopt;
  places = std::max(places, 0);
  // q = (a / 10^sa) / (b / 10^sb); compute the integer
  // floor(a * 10^(places + 1 + sb - sa) / b) and round its last digit away.
  int shift = places + 1 + divisor.scale_ - scale_;
  std::string num = digits_, den = divisor.digits_;
  if (shift >= 0) {
    if (!num.empty()) num.append(static_cast<size_t>(shift), '0');
  } else {
    den.append(static_cast<size_t>(-shift), '0');
  }
  std::string quotient, rest;
  for (char c : num) {
    rest.push_back(c);
    rest = StripLeadingZeros(rest);
    int q = 0;
    while (CompareMagnitude(rest, den) >= 0) {
      rest = SubMagnitude(rest, den);
      ++q;
    }
    quotient.push_back(static_cast<char>('0' + q));
  }
  Decimal r;
  r.digits_ = StripLeadingZeros(quotient);
  r.scale_ = places + 1;
  r.negative_ = negative_ != divisor.negative_;
  r.normalize();
  return r.round(places);
}

bool PackDecimal(const Decimal& value, void* field, uint32_t size, int places) {
  if (size == 0) return false;
  const int digits = static_cast<int>(2 * size - 1);
  Decimal v = value.round(places);
  if (v.IntegerDigits() > digits - places) return false;
  std::string mag = v.abs().to_string();
  mag.erase(std::remove(mag.begin(), mag.end(), '.'), mag.end());
  // Right-align the digits in the nibbles after the sign nibble.
  std::string nibbles(static_cast<size_t>(digits), '0');
  std::string core = StripLeadingZeros(mag);
  if (static_cast<int>(core.size()) > digits) return false;
  std::copy(core.begin(), core.end(), nibbles.end() - static_cast<std::ptrdiff_t>(core.size()));
  auto* out = static_cast<uint8_t*>(field);
  const uint8_t sign = (v.IsNegative() && !v.IsZero()) ? 0xF : 0x0;
  out[0] = static_cast<uint8_t>(sign << 4 | (nibbles[0] - '0'));
  for (uint32_t i = 1; i < size; ++i)
    out[i] = static_cast<uint8_t>((nibbles[2 * i - 1] - '0') << 4 | (nibbles[2 * i] - '0'));
  return true;
}

// Any nonzero high nibble in the first byte reads as negative; a digit nibble above 9, or more
// places than digits, gives nullopt. F0 12 35 with 2 places reads back as -12.35.
std::optional<Decimal> UnpackDecimal(const void* field, uint32_t size, int places) {
  if (size == 0) return std::nullopt;
  const auto* in = static_cast<const uint8_t*>(field);
  std::string text;
  text.reserve(2 * size + 2);
  if (in[0] >> 4) text.push_back('-');
  std::string digits;
  for (uint32_t i = 0; i < size; ++i) {
    if (i > 0) digits.push_back(static_cast<char>('0' + (in[i] >> 4)));
    digits.push_back(static_cast<char>('0' + (in[i] & 0x0F)));
  }
  for (char c : digits)
    if (c > '9') return std::nullopt;
  if (places > static_cast<int>(digits.size())) return std::nullopt;
  text += digits.substr(0, digits.size() - static_cast<size_t>(places));
  if (places > 0) text += "." + digits.substr(digits.size() - static_cast<size_t>(places));
  return Decimal::parse(text);
}

}  // namespace kor

// ---- C services --------------------------------------------------------------

namespace {

// Copies at most size-1 bytes plus a terminator and returns the full length, so a result of size
// or more means the text was cut; a null out only measures.
int32_t CopyOut(const std::string& s, char* out, int32_t size) {
  if (out && size > 0) {
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
  }
  return static_cast<int32_t>(s.size());
}

// An absent or unreadable field counts as zero in comparisons.
kor::Decimal UnpackOrZero(const void* field, int32_t size, int32_t places) {
  if (!field || size <= 0) return {};
  auto d = kor::UnpackDecimal(field, static_cast<uint32_t>(size), places);
  return d ? *d : kor::Decimal{};
}

}  // namespace

extern "C" {

// Digits plus one sign nibble, rounded up to whole bytes: 5 digits need 3 bytes, and 4 digits also
// take 3.
int32_t Kor$DecimalBytes(int32_t digits) { return digits < 1 ? 0 : digits / 2 + 1; }

// 0 on success, 1 for bad arguments or text that is not a number, 2 when the value does not fit;
// the field is unchanged on failure.
int32_t Kor$PackDecimal(const char* text, void* field, int32_t size, int32_t places) {
  if (!text || !field || size <= 0) return 1;
  auto d = kor::Decimal::parse(text);
  if (!d) return 1;
  return kor::PackDecimal(*d, field, static_cast<uint32_t>(size), places) ? 0 : 2;
}

int32_t Kor$UnpackDecimal(const void* field, int32_t size, int32_t places, char* out,
                          int32_t outsize) {
  if (!field || size <= 0) return -1;
  auto d = kor::UnpackDecimal(field, static_cast<uint32_t>(size), places);
  if (!d) return -1;
  return CopyOut(d->to_string(), out, outsize);
}

int32_t Kor$CompareDecimal(const void* a, int32_t asize, int32_t aplaces, const void* b,
                           int32_t bsize, int32_t bplaces) {
  return UnpackOrZero(a, asize, aplaces).compare(UnpackOrZero(b, bsize, bplaces));
}

}  // extern "C"
