// TO_CHAR(number, model). The value is rounded to the model's fraction
// digits as a decimal, then laid out position by position from the right.
#include "number_format.h"

#include <string>

#include "ascii.h"
#include "decimal.h"
#include "errors.h"

namespace kor::ora {

std::string FormatNumber(const Number& n, std::string_view fmt_in) {
  std::string fmt = AsciiUpper(fmt_in);
  bool fm = false, lead_s = false, trail_s = false, trail_mi = false, dollar = false,
       blank_zero = false;
  size_t k = 0;
  // FM is recognised only as the first two characters of the model; anywhere else the F falls to
  // the unknown-character branch and throws.
  if (fmt.compare(0, 2, "FM") == 0) {
    fm = true;
    k = 2;
  }
  // Elements of the digit part, in order: '9', '0', ',' (group), '.' (point)
  std::string body;
  // S counts as leading only before any digit element and only once, and as trailing only when it
  // is the last character. MI counts only as the last two characters. Any character outside the
  // listed elements throws ORA-01481.
  for (; k < fmt.size(); ++k) {
    char c = fmt[k];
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
      // A second point element (. or D) makes the model invalid.
      if (body.find('.') != std::string::npos) Throw(kInvalidNumberFormat);
      body.push_back('.');
    } else {
      Throw(kInvalidNumberFormat);
    }
  }
  // With no point, substr(0, npos) takes the whole body as the integer model and the fraction
  // model stays empty.
  size_t dot = body.find('.');
  std::string ipart_fmt = body.substr(0, dot);
  std::string fpart_fmt = dot == std::string::npos ? "" : body.substr(dot + 1);
  // Group separators take no digit, so only 9 and 0 elements limit how many integer digits fit.
  int int_positions = 0;
  for (char c : ipart_fmt)
    if (c != ',') ++int_positions;
  int places = static_cast<int>(fpart_fmt.size());
  // Rounding comes before the overflow check, so a carry is seen. Example: 9.996 under "9.99"
  // rounds to 10.00, ip becomes "10", two digits exceed the one integer position, and the result
  // is "#####".
  Decimal dec = RoundDecimal(ToDecimal(n), places, false);
  std::string ip, fp;
  SplitDecimal(dec, places, ip, fp);
  // Leading zeros are dropped, so a value below one has an empty integer string and only 0
  // elements or the lone-zero rule below put a digit there.
  size_t lead = ip.find_first_not_of('0');
  ip = lead == std::string::npos ? "" : ip.substr(lead);
  bool negative = dec.negative;
  int width =
      static_cast<int>(body.size()) + (dollar ? 1 : 0) + ((lead_s || trail_s || trail_mi) ? 1 : 1);
  // Too many integer digits yields '#' over the whole computed width, even under FM.
  if (static_cast<int>(ip.size()) > int_positions) return std::string(width, '#');
  // With B, a value whose rounded decimal has no digits prints as blanks, or as an empty string
  // under FM.
  if (blank_zero && dec.digits.empty()) return std::string(fm ? 0 : width, ' ');
  // Integer part, right to left.
  size_t first_zero = ipart_fmt.find('0');
  std::string out_int;
  int digit_from_right = 0;
  bool zero_shown = false;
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
  if (dot != std::string::npos) {
    std::string f = fp;
    // Zeros under 0 elements stay. Example: 1.5 under "FM9.99" yields fraction "50", the trailing
    // zero stands under a 9 and is dropped, giving "1.5".
    if (fm) {
      // FM drops trailing zeros that stand under 9s
      int last = static_cast<int>(f.size()) - 1;
      while (last >= 0 && f[last] == '0' && fpart_fmt[last] == '9') --last;
      f.resize(last + 1);
    }
    digits += "." + f;
  }
  // The $ goes right before the first non-blank so it abuts the digits rather than the left edge.
  if (dollar) {
    size_t first = digits.find_first_not_of(' ');
    if (first == std::string::npos) first = digits.size();
    digits.insert(first, "$");
  }
  std::string out;
  // A leading S and the default case place the sign just before the first non-blank; a trailing S
  // appends + or -, MI appends - or a blank. Without S or MI a positive value gets a blank where
  // the minus would go.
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
  // FM strips blanks at both ends; a result of only blanks becomes empty.
  if (fm) {
    size_t a = out.find_first_not_of(' ');
    size_t b = out.find_last_not_of(' ');
    out = a == std::string::npos ? "" : out.substr(a, b - a + 1);
  }
  return out;
}

}  // namespace kor::ora
