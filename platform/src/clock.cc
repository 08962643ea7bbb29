/*
 * Reads the monotonic and wall clocks with clock_gettime and converts them to the runtime's units:
 * milliseconds and hundredths for ticks, a 1-based hundredth-of-day count, and a day count
 * anchored at kEpochDays, which DaysFromCivil computes during static initialization. DateCount
 * checks the date against DaysInMonth before converting, and DateFromCount reverses it with
 * CivilFromDays.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace kor::platform {

namespace {

timespec Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts;
}

// month must be 1..12 because it indexes kDays; Gregorian leap rule, so 1900 has 28 February days
// and 2000 has 29.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Day 0 of the date count.
const int64_t kEpochDays = DaysFromCivil(1800, 12, 28);

}  // namespace

// H. Hinnant's days-from-civil on 400-year eras.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Jan and Feb count as months 11 and 12 of the year before, so a leap day falls at the end of
  // the shifted year; e.g. 1970-01-01: y=1969, yoe=369, doy=306, doe=135080,
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return Date{static_cast<int>(d), static_cast<int>(m), static_cast<int>(y)};
}

uint64_t TickCount() {
  timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t ClockHundredths() {
  timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(ts.tv_sec) * 100 + static_cast<uint64_t>(ts.tv_nsec) / 10000000;
}

int32_t TimeOfDay() {
  timespec ts = Now(CLOCK_REALTIME);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // A leap second (tm_sec 60) is folded into the last hundredth of the day.
  int32_t seconds =
      local.tm_hour * 3600 + local.tm_min * 60 + (local.tm_sec > 59 ? 59 : local.tm_sec);
  // Midnight exactly gives 1; 23:59:59.99 gives 86399*100+99+1 = 8640000.
  int32_t count = seconds * 100 + static_cast<int32_t>(ts.tv_nsec / 10000000) + 1;
  return count > 8640000 ? 8640000 : count;
}

Date Today() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

int32_t DateCount(const Date& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.year < 1801 || date.year > 999999 ||
      date.day > DaysInMonth(date.year, date.month))
    return 0;
  int64_t count = DaysFromCivil(date.year, date.month, date.day) - kEpochDays;
  return count > INT32_MAX ? 0 : static_cast<int32_t>(count);
}

// Counts 0..3 are days of December 1800, before the first valid date, so they give the empty Date
// as negatives do.
Date DateFromCount(int32_t count) {
  if (count < 4) return Date{};
  return CivilFromDays(kEpochDays + count);
}

void SleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  // nanosleep needs tv_nsec below one second, so 2500 ms becomes {2, 500000000}.
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000};
  // After a signal (EINTR) the sleep resumes with what remains; any other error ends it.
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// One hundredth is 10 ms.
void SleepHundredths(int64_t hundredths) {
  if (hundredths > 0) SleepMilliseconds(hundredths * 10);
}

}  // namespace kor::platform
