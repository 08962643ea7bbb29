// Oracle DATE, independent of any storage engine: a calendar day and a time
// to the second. Its stored form, the calendar arithmetic of date
// expressions (+ days, - dates, ADD_MONTHS, LAST_DAY, MONTHS_BETWEEN), and
// TRUNC / ROUND to a unit. Day counting is the platform's civil calendar.
#ifndef KOR_OCI_SRC_DATE_H
#define KOR_OCI_SRC_DATE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kor::ora {

struct Date {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const Date&) const = default;
};

// Stored form "YYYY-MM-DD HH:MM:SS": sorts as text in date order.
std::string DateStorage(const Date& d);
std::optional<Date> ParseDateStorage(std::string_view text);

// Days since 1 January 1970 of d's calendar day (may be negative).
int64_t DayNumber(const Date& d);
// The calendar day `days` after 1 January 1970, at midnight.
Date DateOfDay(int64_t days);
int DaysInMonth(int year, int month);
// Day of week, Monday = 1 .. Sunday = 7 (the Turkish territory's week).
int WeekDay(const Date& d);
// Throws ORA-01841 for a year outside 1..9999.
void CheckYear(int year);

// Date arithmetic: + days (fractions are hours, minutes, seconds), - dates.
Date AddDays(const Date& d, double days);
double DaysBetween(const Date& a, const Date& b);  // a - b
Date AddMonths(const Date& d, int months);
Date LastDay(const Date& d);
double MonthsBetween(const Date& a, const Date& b);
// TRUNC(date, unit) / ROUND(date, unit); an empty unit means 'DD'.
Date TruncDate(const Date& d, std::string_view unit);
Date RoundDate(const Date& d, std::string_view unit);
// Now, local time.
Date CurrentDate();

}  // namespace kor::ora

#endif
