// Date and time counts (see kor/values.h).
//
// The calendar is the proleptic Gregorian one throughout, so a count converts
// to a day and back by arithmetic alone (days-from-civil on 400-year eras).
#include "kor/values.h"
#include "platform/clock.h"
#include "values_internal.h"

namespace kor {
namespace {

int64_t DaysFromCivil(int64_t y, int m, int d) { return platform::DaysFromCivil(y, m, d); }

CivilDate CivilFromDays(int64_t z) {
  const platform::Date d = platform::CivilFromDays(z);
  return CivilDate{d.day, d.month, d.year};
}

// Day 0 of the count is 28 December 1800.
const int64_t kEpoch = DaysFromCivil(1800, 12, 28);

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12; DateCount checks it before calling.
int DaysInMonth(int m, int y) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

int32_t CountInRange(int64_t days) {
  const int64_t count = days - kEpoch;
  return count >= kFirstDate && count <= kLastDate ? static_cast<int32_t>(count) : 0;
}

}  // namespace

int CurrentYear() { return platform::Today().year; }

std::optional<CivilDate> DateFromCount(int32_t count) {
  if (count < kFirstDate || count > kLastDate) return std::nullopt;
  return CivilFromDays(kEpoch + count);
}

// Only years 1801..9999 and real days of the month pass, so day 29, month 2, year 1900 gives 0.
int32_t DateCount(int day, int month, int year) {
  if (month < 1 || month > 12 || year < 1801 || year > 9999) return 0;
  if (day < 1 || day > DaysInMonth(month, year)) return 0;
  return CountInRange(DaysFromCivil(year, month, day));
}

// With current 2050 the window is 1970..2069: yy 75 first gives 2075, which is past 2069, so it
// becomes 1975, while yy 69 stays 2069.
int ExpandTwoDigitYear(int yy, int current) {
  // The hundred years [current - 80, current + 19].
  int y = current - current % 100 + yy;
  if (y > current + 19) y -= 100;
  if (y < current - 80) y += 100;
  return y;
}

int32_t TimeCount(int hour, int minute, int second, int hundredths) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      hundredths < 0 || hundredths > 99)
    return 0;
  // The count is one more than hundredths since midnight, so 0 stays free for no time: 00:00:00.00
  // gives 1 and 23:59:59.99 gives 8640000.
  return ((hour * 60 + minute) * 60 + second) * 100 + hundredths + 1;
}

// Undoes TimeCount: 360001 splits into hour 1, minute 0, second 0, hundredths 0.
std::optional<TimeParts> SplitTimeCount(int32_t count) {
  if (count < 1 || count > kLastTime) return std::nullopt;
  int32_t h = count - 1;
  TimeParts t;
  t.hundredths = h % 100;
  h /= 100;
  t.second = h % 60;
  h /= 60;
  t.minute = h % 60;
  t.hour = h / 60;
  return t;
}

// Four bytes: day, month, year low byte, year high byte; a count outside the range writes four
// zero bytes.
void DateToField(int32_t count, uint8_t* field) {
  auto c = DateFromCount(count);
  if (!c) {
    field[0] = field[1] = field[2] = field[3] = 0;
    return;
  }
  field[0] = static_cast<uint8_t>(c->day);
  field[1] = static_cast<uint8_t>(c->month);
  field[2] = static_cast<uint8_t>(c->year & 0xFF);
  field[3] = static_cast<uint8_t>(c->year >> 8);
}

// An all-zero field has month 0 and so reads back as 0.
int32_t FieldToDate(const uint8_t* field) {
  const int year = field[2] | field[3] << 8;
  return DateCount(field[0], field[1], year);
}

}  // namespace kor

extern "C" {

// Arguments come month first. Month 14 of 2001 becomes month 2 of 2002 and month 0 becomes month
// 12 of the year before; the floor division for negative m0 keeps m in 1..12. Years outside
// 1700..10100 give 0 before any day arithmetic.
int32_t Kor$DATE(int32_t month, int32_t day, int32_t year) {
  if (year >= 0 && year < 100) year = kor::ExpandTwoDigitYear(year, kor::CurrentYear());
  // Months beyond 1..12 carry into the year; the day counts from the first
  // of the month, so day 0 is the last day of the month before.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  int64_t y = year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int m = static_cast<int>(m0 - (y - year) * 12) + 1;
  if (y < 1700 || y > 10100) return 0;
  return kor::CountInRange(kor::DaysFromCivil(y, m, 1) + static_cast<int64_t>(day) - 1);
}

int32_t Kor$DAY(int32_t date) {
  auto c = kor::DateFromCount(date);
  return c ? c->day : 0;
}

int32_t Kor$MONTH(int32_t date) {
  auto c = kor::DateFromCount(date);
  return c ? c->month : 0;
}

int32_t Kor$YEAR(int32_t date) {
  auto c = kor::DateFromCount(date);
  return c ? c->year : 0;
}

// -1 flags a count outside the range; otherwise counts a multiple of 7 apart fall on the same
// weekday.
int32_t Kor$WEEKDAY(int32_t date) {
  if (!kor::DateFromCount(date)) return -1;
  // Day 0, 28 December 1800, was a Sunday.
  return date % 7;
}

// Goes through DateCount, so a platform date outside the range gives 0.
int32_t Kor$TODAY(void) {
  const kor::platform::Date d = kor::platform::Today();
  return kor::DateCount(d.day, d.month, d.year);
}

int32_t Kor$CLOCK(void) { return kor::platform::TimeOfDay(); }

int32_t Kor$TIME(int32_t hour, int32_t minute, int32_t second, int32_t hundredths) {
  return kor::TimeCount(hour, minute, second, hundredths);
}

void Kor$DateToField(int32_t date, void* field) {
  if (field) kor::DateToField(date, static_cast<uint8_t*>(field));
}

int32_t Kor$FieldToDate(const void* field) {
  return field ? kor::FieldToDate(static_cast<const uint8_t*>(field)) : 0;
}

}  // extern "C"
