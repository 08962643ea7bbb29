// Oracle's scalar values and their conversions, independent of any storage
// engine: NUMBER (held as a 64-bit integer when integral, else a double,
// rounded the decimal way), DATE (to the second), number and date format
// models of TO_CHAR / TO_DATE, TRUNC and ROUND. Text here is UTF-8.
#pragma once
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
  double as_double() const { return integral ? static_cast<double>(i) : d; }
  bool negative() const { return integral ? i < 0 : d < 0; }
};

// TO_NUMBER without a format: blanks around, sign, digits, point, exponent.
std::optional<Number> ParseNumber(std::string_view text);
// Throws ORA-01722 when text is not a number.
Number ToNumber(std::string_view text);
// TO_CHAR(n) without a format (Oracle's "TM": .5, -1.25, 100).
std::string NumberText(const Number& n);
// TO_CHAR(n, fmt): 9 0 . D , G FM S MI $ B; ORA-01481 on a bad model.
std::string FormatNumber(const Number& n, std::string_view fmt);
// Decimal rounding / truncation to `places` after the point (negative: before).
Number RoundNumber(const Number& n, int places);
Number TruncNumber(const Number& n, int places);
// NUMBER(p,s) on store: rounds to s, ORA-01438 when it needs more than p-s
// integer digits. precision 0 means unconstrained.
Number FitNumber(const Number& n, int precision, int scale);

enum class DateLanguage { kTurkish, kAmerican };

struct Date {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const Date&) const = default;
};

// Stored form "YYYY-MM-DD HH:MM:SS": sorts as text in date order.
std::string DateStorage(const Date& d);
std::optional<Date> ParseDateStorage(std::string_view text);
// TO_DATE(text, fmt); missing parts: current year and month, day 1, 00:00:00.
Date ParseDate(std::string_view text, std::string_view fmt, DateLanguage lang);
// TO_CHAR(date, fmt).
std::string FormatDate(const Date& d, std::string_view fmt, DateLanguage lang);
// TRUNC(date, fmt) / ROUND(date, fmt); fmt empty means 'DD'.
Date TruncDate(const Date& d, std::string_view fmt);
Date RoundDate(const Date& d, std::string_view fmt);

// Days since 1970-01-01 (may be negative) and back.
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t z, int& y, int& m, int& d);
int DaysInMonth(int y, int m);
// Date arithmetic: + days (fractions are hours, minutes, seconds), - dates.
Date AddDays(const Date& d, double days);
double DaysBetween(const Date& a, const Date& b);  // a - b
Date AddMonths(const Date& d, int months);
Date LastDay(const Date& d);
double MonthsBetween(const Date& a, const Date& b);
// Now, local time.
Date CurrentDate();

// Oracle identifier/keyword upper-casing: ASCII letters only.
std::string AsciiUpper(std::string_view s);

}  // namespace kor::ora
