// Time: tick counts, the runtime's hundredths clock and time count, today's
// date and the runtime's date count, and waiting.
#ifndef KOR_PLATFORM_CLOCK_H
#define KOR_PLATFORM_CLOCK_H

#include <cstdint>

namespace kor::platform {

// Milliseconds of a monotonic clock (GetTickCount; take the low 32 bits for
// its wrapping DWORD).
uint64_t TickCount();
// Hundredths of a second of the same monotonic clock: the runtime's "clock
// ticks", used for time limits (100 ticks = one second).
uint64_t ClockHundredths();

// Local time of day as the runtime's time count: hundredths of a second
// since midnight plus 1 (1 .. 8640000; 0 means "no time").
int32_t TimeOfDay();

struct Date {
  int day = 0;    // 1..31
  int month = 0;  // 1..12
  int year = 0;   // e.g. 2024
};
// Today's local date.
Date Today();

// The runtime's date count: days since 28 December 1800 (1 January 1801 is
// day 4). DateCount gives 0 for a date before 1 January 1801 or not in the
// calendar; DateFromCount gives {0,0,0} for a count below 4.
int32_t DateCount(const Date& date);
Date DateFromCount(int32_t count);

// The proleptic Gregorian calendar by arithmetic alone: days since 1 January
// 1970 of a date (month 1..12, any day in range), and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
Date CivilFromDays(int64_t days);

// Sleeps (a negative or zero argument returns at once).
void SleepMilliseconds(int64_t milliseconds);
void SleepHundredths(int64_t hundredths);

}  // namespace kor::platform

#endif
