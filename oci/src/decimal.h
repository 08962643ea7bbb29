// A NUMBER as decimal digits, the form in which it is rounded and formatted:
// Oracle's NUMBER is decimal, so a double is first turned into its shortest
// decimal text (15 significant digits) and rounding 2.675 to two places
// gives 2.68, as Oracle does. Shared by number.cc and number_format.cc.
#ifndef KOR_OCI_SRC_DECIMAL_H
#define KOR_OCI_SRC_DECIMAL_H

#include <string>

#include "number.h"

namespace kor::ora {

// Sign, digit string without leading or trailing zeros (empty for zero) and
// the position of the point counted from the left of the digits
// (value = 0.digits * 10^point).
struct Decimal {
  bool negative = false;
  std::string digits;  // most significant first, no leading zeros
  int point = 0;       // number of digits before the decimal point
};

Decimal ToDecimal(const Number& n);
Number FromDecimal(const Decimal& dec);
// Rounds (half away from zero) or truncates to `places` digits after the point.
Decimal RoundDecimal(Decimal dec, int places, bool truncate);
// Integer and fraction digit strings of a decimal with exactly `places`
// fraction digits (after rounding).
void SplitDecimal(const Decimal& dec, int places, std::string& ip, std::string& fp);

}  // namespace kor::ora

#endif
