// Oracle's number and date conversions, case by case.
#include <gtest/gtest.h>

#include "convert.h"
#include "date.h"
#include "date_format.h"
#include "errors.h"
#include "number.h"
#include "number_format.h"

using namespace kor::ora;

namespace {

// Runs f and answers the code of the OraError it throws, or 0 when it returns normally; other
// exceptions pass through to the test.
int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OraError& e) {
    return e.code();
  }
  return 0;
}

// Each case compares the whole text, including the blank kept for the sign: 5 with "99" gives two
// blanks then 5, while 123 needs three digits in a two-digit model and gives one # per position.
TEST(Numbers, ToCharWithModels) {
  struct Case {
    double value;
    const char* fmt;
    const char* want;
  } cases[] = {
      {5, "00", " 05"},         {-5, "00", "-05"},
      {5, "99", "  5"},         {0, "99", "  0"},
      {123, "99", "###"},       {1234.5, "9,999.99", " 1,234.50"},
      {0.5, "9.99", "  .50"},   {0.5, "0.99", " 0.50"},
      {2.675, "9.99", " 2.68"}, {-1.5, "FM990.00", "-1.50"},
      {1.5, "FM999.99", "1.5"}, {7, "S00", "+07"},
      {7, "00MI", "07 "},       {-7, "00MI", "07-"},
      {12, "FM00", "12"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatNumber(Number::Real(c.value), c.fmt), c.want) << c.value << " " << c.fmt;
  // A model holding a character the formats do not know throws instead of answering text.
  EXPECT_EQ(ErrorOf([] { FormatNumber(Number::Int(1), "9X9"); }), 1481);
}

TEST(Numbers, TextRoundingAndFitting) {
  // The text drops the zero before the decimal point, so 0.5 reads ".5".
  EXPECT_EQ(NumberText(Number::Real(0.5)), ".5");
  EXPECT_EQ(NumberText(Number::Real(-0.25)), "-.25");
  EXPECT_EQ(NumberText(Number::Real(1e20)), "100000000000000000000");
  // 0.1 + 0.2 is not exactly 0.3 as a double, yet reads ".3"; 2.0 / 3.0 below is cut to fifteen
  // significant digits, the last rounded up.
  EXPECT_EQ(NumberText(Number::Real(0.1 + 0.2)), ".3");
  // Rounding to two places answers 2.68 for 2.675, and -2.5 to no places answers -3.
  EXPECT_EQ(NumberText(RoundNumber(Number::Real(2.675), 2)), "2.68");
  EXPECT_EQ(NumberText(RoundNumber(Number::Real(-2.5), 0)), "-3");
  EXPECT_EQ(NumberText(TruncNumber(Number::Real(-2.59), 1)), "-2.5");
  // A negative place count rounds left of the point: 1250 to the hundreds is 1300.
  EXPECT_EQ(NumberText(RoundNumber(Number::Int(1250), -2)), "1300");
  // FitNumber(value, 5, 2) rounds to two places and allows five digits in all; 1234.5 would need
  // six (1234.50), so it throws 1438.
  EXPECT_EQ(NumberText(FitNumber(Number::Real(12.345), 5, 2)), "12.35");
  // A value rounded to its scale reads back as written, never cut short.
  EXPECT_EQ(NumberText(FitNumber(Number::Real(85.456), 5, 2)), "85.46");
  EXPECT_EQ(NumberText(Number::Real(85.46)), "85.46");
  EXPECT_EQ(NumberText(Number::Real(2.0 / 3.0)), ".666666666666667");
  EXPECT_EQ(ErrorOf([] { FitNumber(Number::Real(1234.5), 5, 2); }), 1438);
  // Blanks around the text, leading zeros and an exponent are accepted: -01.50e1 is -15.
  // ParseNumber answers an empty result for malformed or empty text, where ToNumber throws.
  EXPECT_EQ(NumberText(*ParseNumber("  -01.50e1 ")), "-15");
  EXPECT_FALSE(ParseNumber("1.2.3"));
  EXPECT_FALSE(ParseNumber(""));
  EXPECT_EQ(ErrorOf([] { ToNumber("12a"); }), 1722);
}

// DateStorage shows the parsed date as YYYY-MM-DD HH24:MI:SS, whatever the model it was read with.
TEST(Dates, ParseAndFormat) {
  Date d = ParseDate("15/06/2015 10:30:45", "DD/MM/YYYY HH24:MI:SS", DateLanguage::kTurkish);
  EXPECT_EQ(DateStorage(d), "2015-06-15 10:30:45");
  EXPECT_EQ(FormatDate(d, "DD Month YYYY, Day", DateLanguage::kTurkish),
            "15 Haziran 2015, Pazartesi");
  EXPECT_EQ(FormatDate(d, "DD-MON-YY", DateLanguage::kAmerican), "15-JUN-15");
  // fm drops leading zeros from the fields that follow it, so month 06 prints as 6.
  EXPECT_EQ(FormatDate(d, "fmDD.MM.YYYY HH:MI PM", DateLanguage::kAmerican), "15.6.2015 10:30 AM");
  // separators match any punctuation, leading zeros are optional
  EXPECT_EQ(DateStorage(ParseDate("1-1-2015", "DD/MM/YYYY", DateLanguage::kTurkish)),
            "2015-01-01 00:00:00");
  EXPECT_EQ(DateStorage(ParseDate("03 ŞUBAT 2016", "DD MONTH YYYY", DateLanguage::kTurkish)),
            "2016-02-03 00:00:00");
  // A day past the end of its month (31 April, 29 February of 2015) gives 1839, while a day
  // outside 1 to 31 gives 1847.
  struct Bad {
    const char* text;
    const char* fmt;
    int code;
  } bad[] = {{"31/02/2015", "DD/MM/YYYY", 1839},
             {"29/02/2015", "DD/MM/YYYY", 1839},
             {"31/04/2016", "DD/MM/YYYY", 1839},
             {"32/01/2015", "DD/MM/YYYY", 1847},
             {"00/01/2015", "DD/MM/YYYY", 1847},
             {"01/13/2015", "DD/MM/YYYY", 1843},
             {"01/01/2015 13:00:00", "DD-MM-YYYY HH:MI:SS", 1849},
             {"01/01/2015x", "DD/MM/YYYY", 1830},
             {"ab/01/2015", "DD/MM/YYYY", 1858},
             {"01/01/2015", "DD/MM/QQ", 1821}};
  for (const Bad& b : bad)
    EXPECT_EQ(ErrorOf([&] { ParseDate(b.text, b.fmt, DateLanguage::kTurkish); }), b.code) << b.text;
}

// 19 August 2015 is a Wednesday, so DAY goes back to Monday the 17th; an empty model truncates to
// midnight, Q to the first day of the quarter.
TEST(Dates, TruncArithmeticAndStorage) {
  Date d{2015, 8, 19, 14, 5, 6};
  EXPECT_EQ(DateStorage(TruncDate(d, "YYYY")), "2015-01-01 00:00:00");
  EXPECT_EQ(DateStorage(TruncDate(d, "MM")), "2015-08-01 00:00:00");
  EXPECT_EQ(DateStorage(TruncDate(d, "Q")), "2015-07-01 00:00:00");
  EXPECT_EQ(DateStorage(TruncDate(d, "")), "2015-08-19 00:00:00");
  EXPECT_EQ(DateStorage(TruncDate(d, "DAY")), "2015-08-17 00:00:00");  // Monday
  // 13.5 days adds 13 days and 12 hours, carrying 14:05:06 past midnight and the month's end.
  EXPECT_EQ(DateStorage(AddDays(d, 13.5)), "2015-09-02 02:05:06");
  EXPECT_DOUBLE_EQ(DaysBetween(Date{2016, 3, 1}, Date{2016, 2, 1}), 29);
  // A month after 31 January is clamped to the last day of February.
  EXPECT_EQ(DateStorage(AddMonths(Date{2015, 1, 31}, 1)), "2015-02-28 00:00:00");
  EXPECT_FALSE(ParseDateStorage("2015-02-30 00:00:00"));
  EXPECT_TRUE(ParseDateStorage("2015-02-28 23:59:59"));
}

// 1900 is no leap year though divisible by 4, while 2000 is.
TEST(Dates, CalendarDaysAndWeekdays) {
  struct Month {
    int year, month, days;
  } months[] = {{2000, 2, 29},  {1900, 2, 28}, {2024, 2, 29}, {2023, 2, 28},
                {2024, 12, 31}, {2024, 4, 30}, {1, 1, 31},    {9999, 12, 31}};
  for (const Month& m : months)
    EXPECT_EQ(DaysInMonth(m.year, m.month), m.days) << m.year << "-" << m.month;
  // Day 0 is 1970-01-01; 11017 days on is 2000-03-01, so day 11016 is the leap day before it.
  EXPECT_EQ(DayNumber(Date{1970, 1, 1}), 0);
  EXPECT_EQ(DayNumber(Date{2000, 3, 1}), 11017);
  EXPECT_EQ(DateStorage(DateOfDay(-1)), "1969-12-31 00:00:00");
  EXPECT_EQ(DateStorage(DateOfDay(11016)), "2000-02-29 00:00:00");
  // Monday is 1 and Sunday 7, before the epoch as well.
  EXPECT_EQ(WeekDay(Date{2024, 1, 1}), 1);    // a Monday
  EXPECT_EQ(WeekDay(Date{1970, 1, 4}), 7);    // a Sunday
  EXPECT_EQ(WeekDay(Date{1969, 12, 31}), 3);  // a Wednesday, before day 0
  // the Julian day and the day of the year go through the same count
  EXPECT_EQ(FormatDate(Date{2000, 1, 1}, "J", DateLanguage::kTurkish), "2451545");
  EXPECT_EQ(DateStorage(ParseDate("2451545", "J", DateLanguage::kTurkish)), "2000-01-01 00:00:00");
  EXPECT_EQ(DateStorage(ParseDate("2016 366", "YYYY DDD", DateLanguage::kTurkish)),
            "2016-12-31 00:00:00");
  // Sunday 3 January 2021 falls in the last ISO week of 2020.
  EXPECT_EQ(FormatDate(Date{2021, 1, 3}, "IW", DateLanguage::kTurkish), "53");
}

// The number is scaled by 10 to the given scale before packing; false means its digits do not fit
// the bytes, and 0.004 at scale 2 packs as zero.
TEST(ExternalTypes, PackedDecimalBothWays) {
  unsigned char p[3];
  ASSERT_TRUE(PackDecimal(Number::Real(-123.45), 2, p, 3));
  EXPECT_EQ(p[0], 0xF1);
  EXPECT_EQ(p[1], 0x23);
  EXPECT_EQ(p[2], 0x45);
  EXPECT_EQ(NumberText(UnpackDecimal(p, 3, 2)), "-123.45");
  EXPECT_FALSE(PackDecimal(Number::Int(123456), 0, p, 3));  // five digits fit, six do not
  ASSERT_TRUE(PackDecimal(Number::Real(0.004), 2, p, 3));
  EXPECT_EQ(NumberText(UnpackDecimal(p, 3, 2)), "0");
  const unsigned char bad[2] = {0x0A, 0x00};
  EXPECT_EQ(ErrorOf([&] { UnpackDecimal(bad, 2, 0); }), 1722);
}

}  // namespace
