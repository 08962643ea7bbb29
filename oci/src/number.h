// Oracle NUMBER, independent of any storage engine: held as a 64-bit integer
// when integral, else a double, and rounded the decimal way. Conversions to
// and from text without a format model, rounding, and fitting a value to a
// declared NUMBER(p,s).
#ifndef KOR_OCI_SRC_NUMBER_H
#define KOR_OCI_SRC_NUMBER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kor::ora {

struct Number {
  bool integral = true;
  int64_t i = 0;
  double d = 0;
  static Number Int(int64_t v) { return Number{true, v, 0}; }
  static Number Real(double v);  // integral when it is a whole number in range
  double AsDouble() const { return integral ? static_cast<double>(i) : d; }
  bool negative() const { return integral ? i < 0 : d < 0; }
};

// TO_NUMBER without a format: blanks around, sign, digits, point, exponent.
std::optional<Number> ParseNumber(std::string_view text);
// Throws ORA-01722 when text is not a number.
Number ToNumber(std::string_view text);
// TO_CHAR(n) without a format (Oracle's "TM": .5, -1.25, 100).
std::string NumberText(const Number& n);
// Decimal rounding / truncation to `places` after the point (negative: before).
Number RoundNumber(const Number& n, int places);
Number TruncNumber(const Number& n, int places);
// NUMBER(p,s) on store: rounds to s, ORA-01438 when it needs more than p-s
// integer digits. precision 0 means unconstrained.
Number FitNumber(const Number& n, int precision, int scale);

}  // namespace kor::ora

#endif
