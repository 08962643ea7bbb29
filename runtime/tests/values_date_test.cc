// Date and time counts and the DATE field layout.
#include <gtest/gtest.h>

#include <cstring>

#include "kor/values.h"
#include "platform/clock.h"

namespace {

struct KnownDate {
  int day, month, year;
  int32_t count;
};

TEST(DateCount, KnownDays) {
  const KnownDate rows[] = {
      {1, 1, 1801, 4},      {2, 1, 1801, 5},     {31, 12, 1801, 368}, {1, 3, 1900, 36222},
      {29, 2, 2000, 72746}, {1, 3, 2000, 72747}, {5, 3, 2024, 81517}, {31, 12, 9999, 2994626},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    EXPECT_EQ(kor::DateCount(r.day, r.month, r.year), r.count);
    EXPECT_EQ(Kor$DATE(r.month, r.day, r.year), r.count);
    EXPECT_EQ(Kor$DAY(r.count), r.day);
    EXPECT_EQ(Kor$MONTH(r.count), r.month);
    EXPECT_EQ(Kor$YEAR(r.count), r.year);
  }
}

TEST(DateCount, OutsideTheCalendarIsNoDate) {
  EXPECT_EQ(kor::DateCount(29, 2, 1900), 0);  // 1900 is not a leap year
  EXPECT_EQ(kor::DateCount(29, 2, 2023), 0);
  EXPECT_NE(kor::DateCount(29, 2, 2024), 0);
  EXPECT_EQ(kor::DateCount(31, 4, 2024), 0);
  EXPECT_EQ(kor::DateCount(0, 1, 2024), 0);
  EXPECT_EQ(kor::DateCount(1, 13, 2024), 0);
  EXPECT_EQ(kor::DateCount(31, 12, 1800), 0);
  EXPECT_EQ(kor::DateCount(1, 1, 10000), 0);
  // Counts 1 to 3 fall before the first row's count of 4, and 2994627 is one past the last row's
  // count, so every reader rejects each of them: no date, month 0 and weekday -1.
  for (int32_t bad : {0, 3, -1, 2994627}) {
    EXPECT_FALSE(kor::DateFromCount(bad)) << bad;
    EXPECT_EQ(Kor$MONTH(bad), 0) << bad;
    EXPECT_EQ(Kor$WEEKDAY(bad), -1) << bad;
  }
}

TEST(DateCount, RoundTripsEveryDayOfSomeYearsAndSampledDaysOfAll) {
  // The loop steps by 997 across the whole range but by 1 between counts 36000 and 37500. That
  // span holds count 36222, which is 1 March of the non-leap century year 1900, so every day
  // around that February is round-tripped.
  for (int32_t c = 4; c <= 2994626; c += (c > 36000 && c < 37500) ? 1 : 997) {
    auto d = kor::DateFromCount(c);
    ASSERT_TRUE(d) << c;
    ASSERT_EQ(kor::DateCount(d->day, d->month, d->year), c);
  }
}

TEST(DateCount, DateNormalisesMonthsAndDays) {
  // Out-of-range parts roll over. Month 13 is January of the next year, month 0 is December of the
  // previous year, and month -11 is January of the previous year. Day 0 is the last day of the
  // previous month, and 30 February 2023 is two days past 28 February. Results past either end of
  // the calendar give 0.
  EXPECT_EQ(Kor$DATE(13, 1, 2023), kor::DateCount(1, 1, 2024));
  EXPECT_EQ(Kor$DATE(0, 15, 2024), kor::DateCount(15, 12, 2023));
  EXPECT_EQ(Kor$DATE(-11, 1, 2024), kor::DateCount(1, 1, 2023));
  EXPECT_EQ(Kor$DATE(3, 0, 2024), kor::DateCount(29, 2, 2024));
  EXPECT_EQ(Kor$DATE(2, 30, 2023), kor::DateCount(2, 3, 2023));
  EXPECT_EQ(Kor$DATE(12, 32, 9999), 0);
  EXPECT_EQ(Kor$DATE(1, 1, 1800), 0);
}

TEST(DateCount, WeekdayStartsOnSunday) {
  // Weekday 0 is Sunday: count 81517 is Tuesday 2, and 81515, two days earlier, is Sunday 0.
  EXPECT_EQ(Kor$WEEKDAY(kor::DateCount(1, 1, 1801)), 4);  // a Thursday
  EXPECT_EQ(Kor$WEEKDAY(kor::DateCount(5, 3, 2024)), 2);  // a Tuesday
  EXPECT_EQ(Kor$WEEKDAY(kor::DateCount(3, 3, 2024)), 0);
}

TEST(DateCount, TwoDigitYearsFallInTheWindow) {
  struct Row {
    int yy, current, year;
  } rows[] = {{24, 2024, 2024}, {43, 2024, 2043}, {44, 2024, 1944}, {0, 2024, 2000},
              {99, 2024, 1999}, {19, 2000, 2019}, {20, 2000, 1920}, {81, 2080, 2081}};
  // The window runs from 80 years before the current year to 19 after it. With 2024, 43 gives 2043
  // and 44 gives 1944; with 2000, 19 gives 2019 and 20 gives 1920.
  for (const auto& r : rows) EXPECT_EQ(kor::ExpandTwoDigitYear(r.yy, r.current), r.year);
}

// The known-days table puts count 81517 on day 5 of month 3 of 2024, so the field holds the day,
// the month, then the year with its low byte first. Count 0 writes all zeros and reads back as 0,
// and an impossible day also reads back as 0.
TEST(DateField, LayoutIsDayMonthAndLittleEndianYear) {
  uint8_t f[4];
  Kor$DateToField(81517, f);
  const uint8_t expected[] = {5, 3, 0xE8, 0x07};
  EXPECT_EQ(std::memcmp(f, expected, 4), 0);
  EXPECT_EQ(Kor$FieldToDate(f), 81517);

  Kor$DateToField(0, f);
  const uint8_t zero[4] = {};
  EXPECT_EQ(std::memcmp(f, zero, 4), 0);
  EXPECT_EQ(Kor$FieldToDate(zero), 0);

  const uint8_t bad[] = {30, 2, 0xE8, 0x07};  // 30 February
  EXPECT_EQ(Kor$FieldToDate(bad), 0);
}

TEST(TimeCount, HundredthsSinceMidnightPlusOne) {
  // A time count is hundredths of a second since midnight plus one, so midnight is 1, 0 is left
  // for no time, and 23:59:59.99 is 8639999 + 1. Any part out of range gives 0.
  EXPECT_EQ(Kor$TIME(0, 0, 0, 0), 1);
  EXPECT_EQ(Kor$TIME(23, 59, 59, 99), 8640000);
  EXPECT_EQ(Kor$TIME(9, 5, 30, 25), ((9 * 60 + 5) * 60 + 30) * 100 + 25 + 1);
  EXPECT_EQ(Kor$TIME(24, 0, 0, 0), 0);
  EXPECT_EQ(Kor$TIME(0, 60, 0, 0), 0);
  EXPECT_EQ(Kor$TIME(0, 0, 0, 100), 0);
}

// Kor$CLOCK returns a time count, so it lies between 1 and 8640000.
TEST(Clock, TodayAndClockComeFromThePlatformClock) {
  const kor::platform::Date d = kor::platform::Today();
  int32_t today = Kor$TODAY();
  // Around midnight the two reads may straddle a day.
  EXPECT_LE(std::abs(today - kor::DateCount(d.day, d.month, d.year)), 1);
  // This check relies on the host clock being set no earlier than that year.
  EXPECT_GE(Kor$YEAR(today), 2024);
  int32_t now = Kor$CLOCK();
  EXPECT_GE(now, 1);
  EXPECT_LE(now, 8640000);
}

}  // namespace
