// Display pictures: formatting and reading back.
#include <gtest/gtest.h>

#include <string>

#include "kor/values.h"

namespace {

struct FormatCase {
  const char* picture;
  const char* value;
  const char* shown;
};

// Day count for 5 March 2024, as the date rows bear out: picture d06 shows it as 05/03/2024, and
// reading that text back gives 81517 again.
const int32_t k5Mar2024 = 81517;
// Times count hundredths of a second since midnight plus one, so 0 means no time (shown blank) and
// 1 is midnight (12:00AM); here 3273025 + 1 = 3273026.
const int32_t k0905 = ((9 * 60 + 5) * 60 + 30) * 100 + 25 + 1;  // 09:05:30.25
const int32_t k1305 = ((13 * 60 + 5) * 60 + 0) * 100 + 1;       // 13:05:00

// Digits after the letter set the width and a leading 0 pads with zeros. The part after the dot
// sets decimals, with halves rounded away from zero: 2.25 and -2.25 become 2.3 and -2.3. A value
// too wide fills the width with #, and B or b blanks a zero result, even 0.4 once it is rounded to
// no decimals.
TEST(Picture, Formats) {
  const std::string d = std::to_string(k5Mar2024);
  const std::string t = std::to_string(k0905);
  const std::string pm = std::to_string(k1305);
  const FormatCase rows[] = {
      {"n02", "7", "07"},
      {"N02", "12", "12"},
      {"@n03", "5", "005"},
      {"n04", "2024", "2024"},
      {"n04", "-5", "-005"},
      {"n02", "123", "##"},
      {"n17.2", "1234567.5", "     1,234,567.50"},
      {"n17.2", "-0.5", "            -0.50"},
      {"n5.1", "2.25", "  2.3"},
      {"n5.1", "-2.25", " -2.3"},
      {"n_6", "1234", "  1234"},
      {"n*8", "1234", "***1,234"},
      {"n6B", "0", "      "},
      {"n6b", "0.4", "      "},
      {"n9", "", "        0"},
      {"N011", "20240102001", "20240102001"},
      {"d6", d.c_str(), " 5/03/2024"},
      {"d06", d.c_str(), "05/03/2024"},
      {"d1", d.c_str(), " 3/05/24"},
      {"d2", d.c_str(), " 3/05/2024"},
      {"d5", d.c_str(), " 5/03/24"},
      {"d10", d.c_str(), "2024/03/05"},
      {"d12", d.c_str(), "20240305"},
      {"d14", d.c_str(), " 3/2024"},
      {"d06.", d.c_str(), "05.03.2024"},
      {"d06-", d.c_str(), "05-03-2024"},
      {"d6", "0", ""},
      {"t1", t.c_str(), " 9:05"},
      {"t01", t.c_str(), "09:05"},
      {"t2", t.c_str(), "0905"},
      {"t4", t.c_str(), " 9:05:30"},
      {"t04", t.c_str(), "09:05:30"},
      {"t5", t.c_str(), "090530"},
      {"t3", pm.c_str(), " 1:05PM"},
      {"t6", pm.c_str(), " 1:05:00PM"},
      {"t3", "1", "12:00AM"},
      {"t4", "0", ""},
      {"s5", "abc", "abc  "},
      {"s5", "abcdefg", "abcde"},
  };
  for (const auto& r : rows) {
    auto shown = kor::FormatPicture(r.value, r.picture);
    ASSERT_TRUE(shown) << r.picture << " " << r.value;
    EXPECT_EQ(*shown, r.shown) << r.picture << " " << r.value;
  }
}

// Each picture here is refused whatever the value: an empty one, one with no width, an unknown
// letter or code (x5, d7, t9), trailing junk, or n5.5. Values that do not read as numbers are
// refused too.
TEST(Picture, UnknownPicturesAndValuesAreRefused) {
  for (const char* p : {"", "@", "x5", "n", "n.2", "n5.5", "d7", "d", "t9", "n5z", "s"})
    EXPECT_FALSE(kor::FormatPicture("1", p)) << p;
  EXPECT_FALSE(kor::FormatPicture("abc", "n5"));
  EXPECT_FALSE(kor::FormatPicture("1.5x", "d6"));
  char out[16] = "untouched";
  // The C entry answers -1 for a refused picture and still leaves an empty string in the caller's
  // buffer.
  EXPECT_EQ(Kor$FORMAT("1", "q9", out, sizeof out), -1);
  EXPECT_STREQ(out, "");
}

struct ReadCase {
  const char* picture;
  const char* text;
  const char* value;  // nullptr: refused
};

// Reading accepts more than formatting writes: a trailing minus or parentheses mean negative,
// blanks read as 0, and grouping commas and fill stars are dropped. Dates take / . or - as
// separator, and t1 takes 13:05 as a 24-hour time. Impossible dates and times, and texts missing a
// part, are refused.
TEST(Picture, ReadsDisplayedTextBack) {
  const std::string d = std::to_string(k5Mar2024);
  // Reading " 9:05:30" back gives 3273001, the value without its 25 hundredths.
  const std::string t = std::to_string(k0905 - 25);  // no hundredths on screen
  const std::string pm = std::to_string(k1305);
  const ReadCase rows[] = {
      {"n17.2", "     1,234,567.50", "1234567.50"},
      {"n5", "-12", "-12"},
      {"n5", "12-", "-12"},
      {"n5", "(12)", "-12"},
      {"n5", "   ", "0"},
      {"n*8", "***1,234", "1234"},
      {"n5", "12a", nullptr},
      {"d6", "05/03/2024", d.c_str()},
      {"d6", " 5/03/2024", d.c_str()},
      {"d6", "5.3.2024", d.c_str()},
      {"d12", "20240305", d.c_str()},
      {"d10", "2024-03-05", d.c_str()},
      {"d6", "", "0"},
      {"d6", "31/02/2024", nullptr},
      {"d6", "05/03", nullptr},
      {"d12", "2024035", nullptr},
      {"t4", " 9:05:30", t.c_str()},
      {"t1", "13:05", pm.c_str()},
      {"t3", "1:05PM", pm.c_str()},
      {"t3", "12:00am", "1"},
      {"t2", "1305", pm.c_str()},
      {"t4", "25:00", nullptr},
      {"t3", "13:00PM", nullptr},
      {"s4", "ab  ", "ab  "},
  };
  for (const auto& r : rows) {
    auto v = kor::DeformatPicture(r.text, r.picture);
    if (!r.value) {
      EXPECT_FALSE(v) << r.picture << " '" << r.text << "'";
      continue;
    }
    ASSERT_TRUE(v) << r.picture << " '" << r.text << "'";
    EXPECT_EQ(*v, r.value) << r.picture << " '" << r.text << "'";
  }
}

TEST(Picture, TwoDigitYearsReadIntoTheWindow) {
  const int year = Kor$YEAR(Kor$TODAY());
  // year % 100 + 100 keeps a leading zero once the first digit is cut: for 2007 it gives 107, so
  // the text ends in 07.
  auto v = kor::DeformatPicture("05/03/" + std::to_string(year % 100 + 100).substr(1), "d5");
  ASSERT_TRUE(v);
  EXPECT_EQ(Kor$YEAR(std::stoi(*v)), year);
}

TEST(Picture, DatesSurviveFormatAndReadBack) {
  // Each date picture must read its own output back to the same day count, across a leap day and
  // years on both sides of 2000.
  for (const char* p : {"d1", "d2", "d5", "d6", "d06", "d9", "d10", "d11", "d12", "d6.", "d06_"}) {
    for (int32_t c :
         {kor::DateCount(1, 1, 1999), kor::DateCount(29, 2, 2024), kor::DateCount(31, 12, 2030)}) {
      auto shown = kor::FormatDate(c, p);
      ASSERT_TRUE(shown) << p;
      auto back = kor::DeformatPicture(*shown, p);
      ASSERT_TRUE(back) << p << " '" << *shown << "'";
      EXPECT_EQ(std::stoi(*back), c) << p << " '" << *shown << "'";
    }
  }
}

TEST(Picture, CServicesCutAndAnswerTheFullLength) {
  char out[8];
  // The answer is the full length of the text, 17, while only its first 7 characters fit before
  // the terminator.
  EXPECT_EQ(Kor$FORMAT("1234567.5", "n17.2", out, sizeof out), 17);
  EXPECT_STREQ(out, "     1,");
  char v[16];
  // Reading back answers the length of the value text, 5 for 81517, and -1 when the text is
  // refused.
  EXPECT_EQ(Kor$DEFORMAT("05/03/2024", "d06", v, sizeof v), 5);
  EXPECT_STREQ(v, "81517");
  EXPECT_EQ(Kor$DEFORMAT("x", "d06", v, sizeof v), -1);
}

}  // namespace
