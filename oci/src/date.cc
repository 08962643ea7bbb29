// Oracle DATE semantics: the stored form, calendar arithmetic to the second,
// and TRUNC / ROUND to a unit. Calendar days are counted by the platform's
// civil-date functions (the same count the runtime's dates use).
#include "date.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ascii.h"
#include "errors.h"
#include "platform/clock.h"

namespace kor::ora {
namespace {

// Seconds since 1970-01-01 00:00:00, negative for earlier times.
int64_t SecondsOf(const Date& d) {
  return DayNumber(d) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

Date FromSeconds(int64_t s) {
  // Floor division, so the time of day stays in 0..86399: s = -1 gives days -1 and rest 86399,
  // i.e. 23:59:59 on 1969-12-31.
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rest = s - days * 86400;
  Date d = DateOfDay(days);
  d.hour = static_cast<int>(rest / 3600);
  d.minute = static_cast<int>(rest / 60 % 60);
  d.second = static_cast<int>(rest % 60);
  return d;
}

}  // namespace

int64_t DayNumber(const Date& d) { return kor::platform::DaysFromCivil(d.year, d.month, d.day); }

Date DateOfDay(int64_t days) {
  const kor::platform::Date civil = kor::platform::CivilFromDays(days);
  Date d;
  d.year = civil.year;
  d.month = civil.month;
  d.day = civil.day;
  return d;
}

int DaysInMonth(int year, int month) {
  // the distance to the first of the next month, so that the leap-year rule
  // lives in one place, the platform's calendar
  const int64_t first = kor::platform::DaysFromCivil(year, month, 1);
  const int64_t next = month == 12 ? kor::platform::DaysFromCivil(int64_t{year} + 1, 1, 1)
                                   : kor::platform::DaysFromCivil(year, month + 1, 1);
  return static_cast<int>(next - first);
}

int WeekDay(const Date& d) {
  int64_t days = DayNumber(d);  // 1970-01-01 was a Thursday
  // Day 0 (a Thursday) gives 3, hence 4; a Monday gives 0, hence 1. C++ % keeps the sign of
  // negative days, so 7 is added back.
  int64_t w = (days + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

void CheckYear(int year) {
  if (year < 1 || year > 9999) Throw(kYearRange);
}

std::string DateStorage(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

std::optional<Date> ParseDateStorage(std::string_view t) {
  // Exactly 19 characters with separators in place; num answers -1 for a non-digit field, which
  // the range checks then reject.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t k = at; k < at + len; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(t[k]))) return -1;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  Date d{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  // The day is checked against its own month, so "2023-02-29 00:00:00" is rejected.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month) || d.hour < 0 || d.hour > 23 || d.minute < 0 ||
      d.minute > 59 || d.second < 0 || d.second > 59)
    return std::nullopt;
  return d;
}

Date CurrentDate() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Date TruncDate(const Date& d, std::string_view unit) {
  std::string f = AsciiUpper(unit);
  Date r = d;
  // Time is cleared first, so every unit from the day up starts at midnight; HH and MI put back
  // what they keep.
  r.hour = r.minute = r.second = 0;
  if (f.empty() || f == "DD" || f == "DDD" || f == "J") return r;
  if (f == "YYYY" || f == "SYYYY" || f == "YYY" || f == "YY" || f == "Y" || f == "YEAR" ||
      f == "SYEAR" || f == "RRRR" || f == "RR") {
    r.month = r.day = 1;
    return r;
  }
  if (f == "Q") {
    r.month = (d.month - 1) / 3 * 3 + 1;
    r.day = 1;
    return r;
  }
  if (f == "MONTH" || f == "MON" || f == "MM" || f == "RM") {
    r.day = 1;
    return r;
  }
  if (f == "DAY" || f == "DY" || f == "D" || f == "IW") {
    // Weeks start on Monday: a Wednesday moves back two days.
    return AddDays(r, -(WeekDay(d) - 1));
  }
  if (f == "WW") {
    int64_t days = DayNumber(d), first = DayNumber(Date{d.year, 1, 1, 0, 0, 0});
    // Weeks counted from 1 January's weekday: 10 January goes back 2 days to 8 January.
    return AddDays(r, -static_cast<double>((days - first) % 7));
  }
  if (f == "W") {
    // Weeks counted from the 1st of the month: day 10 goes back to day 8.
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
  if (f == "CC" || f == "SCC") {
    // Centuries start at year ...01: 1987 gives 1901, 2000 gives 1901.
    r.year = (d.year - 1) / 100 * 100 + 1;
    r.month = r.day = 1;
    return r;
  }
  Throw(kDateFormatNotRecognized);
}

Date RoundDate(const Date& d, std::string_view unit) {
  std::string f = AsciiUpper(unit);
  // Adding half a day then truncating rounds at noon: 12:00:00 goes to the next day.
  if (f.empty() || f == "DD" || f == "DDD" || f == "J") return TruncDate(AddDays(d, 0.5), "DD");
  if (f == "YYYY" || f == "SYYYY" || f == "YYY" || f == "YY" || f == "Y" || f == "YEAR")
    return d.month >= 7 ? Date{d.year + 1, 1, 1, 0, 0, 0} : Date{d.year, 1, 1, 0, 0, 0};
  if (f == "MONTH" || f == "MON" || f == "MM" || f == "RM")
    return d.day >= 16 ? AddMonths(Date{d.year, d.month, 1, 0, 0, 0}, 1)
                       : Date{d.year, d.month, 1, 0, 0, 0};
  if (f == "HH" || f == "HH12" || f == "HH24")
    return TruncDate(FromSeconds(SecondsOf(d) + 1800), "HH");
  if (f == "MI") return TruncDate(FromSeconds(SecondsOf(d) + 30), "MI");
  // Units without a rounding rule here (Q, weeks, CC) are truncated.
  return TruncDate(d, f);
}

Date AddDays(const Date& d, double days) {
  // Fractions are rounded to the nearest second: 1/24 day gives 3600 seconds.
  int64_t secs = static_cast<int64_t>(std::llround(days * 86400.0));
  Date r = FromSeconds(SecondsOf(d) + secs);
  CheckYear(r.year);
  return r;
}

double DaysBetween(const Date& a, const Date& b) {
  return static_cast<double>(SecondsOf(a) - SecondsOf(b)) / 86400.0;
}

Date AddMonths(const Date& d, int months) {
  // Month index year*12 + (month-1): 2023-11 plus 3 gives total 24296, i.e. 2024-02.
  int total = d.year * 12 + (d.month - 1) + months;
  Date r = d;
  r.year = total / 12;
  r.month = total % 12 + 1;
  CheckYear(r.year);
  // the last day of a month stays the last day
  if (d.day == DaysInMonth(d.year, d.month) || d.day > DaysInMonth(r.year, r.month))
    r.day = DaysInMonth(r.year, r.month);
  return r;
}

Date LastDay(const Date& d) {
  Date r = d;
  r.day = DaysInMonth(d.year, d.month);
  return r;
}

double MonthsBetween(const Date& a, const Date& b) {
  double months = (a.year - b.year) * 12.0 + (a.month - b.month);
  bool both_last = a.day == DaysInMonth(a.year, a.month) && b.day == DaysInMonth(b.year, b.month);
  if (a.day == b.day || both_last) return months;
  // Uneven days add a fraction of a 31-day month, time of day included: Mar 15 against Feb 1, both
  // at midnight, gives 1 + 14/31.
  double secs_a = a.day * 86400.0 + a.hour * 3600 + a.minute * 60 + a.second;
  double secs_b = b.day * 86400.0 + b.hour * 3600 + b.minute * 60 + b.second;
  return months + (secs_a - secs_b) / (31.0 * 86400.0);
}

}  // namespace kor::ora
