// Exact decimals and the packed-decimal field layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kor/values.h"

namespace {

using kor::Decimal;

// Parses s and records a test failure when it does not parse. It then falls back to a default
// Decimal so the calling test carries on.
Decimal D(const char* s) {
  auto d = Decimal::parse(s);
  EXPECT_TRUE(d) << s;
  return d ? *d : Decimal{};
}

// The printed scale is the number of digits written after the point. Leading zeros and surrounding
// spaces are dropped, a bare trailing point gives scale 0, and negative zero prints without a
// sign.
TEST(Decimal, ParsesAndPrintsWithItsScale) {
  struct Row {
    const char *in, *out;
  } rows[] = {{"0", "0"},        {"-0", "0"},         {"12.50", "12.50"}, {"+3", "3"},
              {".5", "0.5"},     {"7.", "7"},         {"-0.05", "-0.05"}, {" 42 ", "42"},
              {"000123", "123"}, {"-000.10", "-0.10"}};
  for (const auto& r : rows) EXPECT_EQ(D(r.in).to_string(), r.out) << r.in;
  // Empty input, a lone sign or point, exponents, inner spaces, doubled signs and stray letters
  // are all refused.
  for (const char* bad : {"", "-", ".", "1.2.3", "1e5", "12a", "--1", "1 2"})
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

// Sums and differences keep the larger scale, so -2.5 - -2.5 prints 0.0. Products add the scales,
// so 1.25 * -0.2 prints -0.250.
TEST(Decimal, ArithmeticIsExact) {
  struct Row {
    const char *a, *op, *b, *result;
  } rows[] = {
      {"0.1", "+", "0.2", "0.3"},
      {"1.005", "+", "-1", "0.005"},
      {"-5", "+", "3.25", "-1.75"},
      {"10", "-", "10.01", "-0.01"},
      {"-2.5", "-", "-2.5", "0.0"},
      {"1.25", "*", "-0.2", "-0.250"},
      {"99999999999999999", "*", "99999999999999999", "9999999999999999800000000000000001"},
      {"123456789.123456789", "+", "876543210.876543211", "1000000000.000000000"},
  };
  // The square of the 17-digit number runs to 34 digits, far past int64_t, so that row only passes
  // if the product is carried exactly.
  for (const auto& r : rows) {
    Decimal a = D(r.a), b = D(r.b);
    Decimal got = r.op[0] == '+' ? a + b : r.op[0] == '-' ? a - b : a * b;
    EXPECT_EQ(got.to_string(), r.result) << r.a << r.op << r.b;
  }
}

// The quotient is rounded to the requested places, with halves going away from zero. So 1/8 =
// 0.125 gives 0.13, -1/8 gives -0.13, and 1 / -0.003 = -333.33... gives -333.3.
TEST(Decimal, DivisionRoundsHalfAwayFromZero) {
  struct Row {
    const char *a, *b;
    int places;
    const char* q;
  } rows[] = {{"1", "3", 2, "0.33"},      {"2", "3", 2, "0.67"},   {"-2", "3", 2, "-0.67"},
              {"1", "8", 2, "0.13"},      {"-1", "8", 2, "-0.13"}, {"10", "4", 0, "3"},
              {"7.5", "0.25", 1, "30.0"}, {"0", "7", 3, "0.000"},  {"1", "-0.003", 1, "-333.3"}};
  for (const auto& r : rows) {
    auto q = D(r.a).divide(D(r.b), r.places);
    ASSERT_TRUE(q) << r.a << "/" << r.b;
    EXPECT_EQ(q->to_string(), r.q) << r.a << "/" << r.b;
  }
  // A zero divisor fails whatever its scale.
  EXPECT_FALSE(D("1").divide(D("0.00"), 2));
}

// round(2) on 9.995 carries into the integer part and gives 10.00. -0.004 rounds to a zero printed
// without a sign, and rounding to more places than the value holds pads with zeros. truncate drops
// digits toward zero, so -2.99 becomes -2.
TEST(Decimal, RoundingAndTruncation) {
  EXPECT_EQ(D("2.345").round(2).to_string(), "2.35");
  EXPECT_EQ(D("-2.345").round(2).to_string(), "-2.35");
  EXPECT_EQ(D("2.344").round(2).to_string(), "2.34");
  EXPECT_EQ(D("9.995").round(2).to_string(), "10.00");
  EXPECT_EQ(D("-0.004").round(2).to_string(), "0.00");
  EXPECT_EQ(D("0.005").round(2).to_string(), "0.01");
  EXPECT_EQ(D("0.0004").round(2).to_string(), "0.00");
  EXPECT_EQ(D("2.5").round(0).to_string(), "3");
  EXPECT_EQ(D("-2.99").truncate(0).to_string(), "-2");
  EXPECT_EQ(D("3").round(2).to_string(), "3.00");
}

TEST(Decimal, ComparesByValueNotScale) {
  EXPECT_EQ(D("1.50").compare(D("1.5")), 0);
  EXPECT_LT(D("-2").compare(D("-1.99")), 0);
  EXPECT_GT(D("0.01").compare(D("-0.01")), 0);
  EXPECT_EQ(D("-0.00").compare(D("0")), 0);
  EXPECT_LT(D("99").compare(D("100")), 0);
}

// INT64_MIN round-trips through text, 2^63 does not fit, and ToInt drops the fraction toward zero.
// FromDouble rounds a long double to the given places and refuses infinity.
TEST(Decimal, IntegerAndFloatingConversions) {
  EXPECT_EQ(Decimal::FromInt(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(*D("-9223372036854775808").ToInt(), INT64_MIN);
  EXPECT_FALSE(D("9223372036854775808").ToInt());
  EXPECT_EQ(*D("-12.99").ToInt(), -12);
  EXPECT_EQ(Decimal::FromDouble(2.675L, 2)->to_string(), "2.68");
  EXPECT_EQ(Decimal::FromDouble(-0.1L, 3)->to_string(), "-0.100");
  EXPECT_FALSE(Decimal::FromDouble(1.0L / 0.0L));
  EXPECT_DOUBLE_EQ(static_cast<double>(D("-12.5").ToLongDouble()), -12.5);
}

// Fills the field with 0xAA first, so any byte PackDecimal does not write shows up in the
// comparison.
std::vector<uint8_t> pack(const char* value, uint32_t size, int places) {
  std::vector<uint8_t> f(size, 0xAA);
  EXPECT_TRUE(kor::PackDecimal(D(value), f.data(), size, places)) << value;
  return f;
}

TEST(PackedDecimal, ByteLayout) {
  // DECIMAL(5,2): sign nibble, then 5 digits with 2 places: 012.34.
  EXPECT_EQ(pack("-12.34", 3, 2), (std::vector<uint8_t>{0xF0, 0x12, 0x34}));
  // The first nibble is the sign: 0 here for a positive value, F on the line above for a negative
  // one. The digits follow it. 12345 with 0 places fills all five digit nibbles, one byte holds a
  // sign and a single digit, and nine bytes hold 17 digits.
  EXPECT_EQ(pack("12.34", 3, 2), (std::vector<uint8_t>{0x00, 0x12, 0x34}));
  EXPECT_EQ(pack("12345", 3, 0), (std::vector<uint8_t>{0x01, 0x23, 0x45}));
  EXPECT_EQ(pack("7", 1, 0), (std::vector<uint8_t>{0x07}));
  EXPECT_EQ(pack("-0", 2, 1), (std::vector<uint8_t>{0x00, 0x00}));           // zero is positive
  // 1.005 to two places is 1.01, so the five digit nibbles read 00101.
  EXPECT_EQ(pack("1.005", 3, 2), (std::vector<uint8_t>{0x00, 0x01, 0x01}));  // rounds
  EXPECT_EQ(pack("123456789012345.67", 9, 2),
            (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x67}));
}

TEST(PackedDecimal, OverflowLeavesTheFieldAlone) {
  std::vector<uint8_t> f(3, 0xAA);
  EXPECT_FALSE(kor::PackDecimal(D("1000"), f.data(), 3, 2));     // 3 integer digits at most
  EXPECT_FALSE(kor::PackDecimal(D("999.995"), f.data(), 3, 2));  // rounds up to 1000.00
  EXPECT_EQ(f, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA}));
  EXPECT_TRUE(kor::PackDecimal(D("-999.994"), f.data(), 3, 2));
  EXPECT_EQ(f, (std::vector<uint8_t>{0xF9, 0x99, 0x99}));
}

// Any nonzero sign nibble, here 8, reads as negative. A digit nibble above 9, like the A in bad,
// makes the unpack fail.
TEST(PackedDecimal, UnpackReadsAnyNonzeroSignAsNegative) {
  const uint8_t a[] = {0x80, 0x12, 0x34};
  EXPECT_EQ(kor::UnpackDecimal(a, 3, 2)->to_string(), "-12.34");
  const uint8_t b[] = {0x00, 0x00, 0x05};
  EXPECT_EQ(kor::UnpackDecimal(b, 3, 3)->to_string(), "0.005");
  const uint8_t bad[] = {0x00, 0x1A, 0x00};
  EXPECT_FALSE(kor::UnpackDecimal(bad, 3, 0));
}

TEST(PackedDecimal, KeyEncodingOrdersBytesAsNumbers) {
  // The byte transform the record-file keys use: invert a negative value,
  // set the top bit of a positive one; then plain byte order is numeric order.
  const char* values[] = {"-999.99", "-12.5", "-12.34", "-0.01", "0",     "0.01",
                          "1",       "12.34", "99.99",  "100",   "999.99"};
  std::vector<std::vector<uint8_t>> keys;
  for (const char* v : values) {
    auto f = pack(v, 3, 2);
    // A negative value has sign nibble F, so its top bit is set. Inverting every byte then
    // reverses the order of magnitudes and leaves a first byte starting with 0, so -999.99 sorts
    // first. A positive value gets its top bit set, so it sorts above every inverted negative.
    if (f[0] & 0x80)
      for (auto& b : f) b = static_cast<uint8_t>(~b);
    else
      f[0] |= 0x80;
    keys.push_back(f);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Equal neighbours would mean two distinct values shared one key.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

// Kor$DecimalBytes counts one sign nibble plus the digits, rounded up to whole bytes: 7 digits
// take 8 nibbles, or 4 bytes, and 4 digits take 5 nibbles, or 3 bytes. Pack returns 0 on success,
// 1 for unparsable text and 2 for a value too wide for the field.
TEST(PackedDecimal, CServices) {
  uint8_t f[4] = {};
  EXPECT_EQ(Kor$DecimalBytes(7), 4);
  EXPECT_EQ(Kor$DecimalBytes(4), 3);
  EXPECT_EQ(Kor$PackDecimal("-123.456", f, 4, 3), 0);
  char out[32];
  // The answer is the length of the full text, 8 for -123.456.
  EXPECT_EQ(Kor$UnpackDecimal(f, 4, 3, out, sizeof out), 8);
  EXPECT_STREQ(out, "-123.456");
  EXPECT_EQ(Kor$PackDecimal("abc", f, 4, 3), 1);
  EXPECT_EQ(Kor$PackDecimal("12345", f, 4, 3), 2);
  EXPECT_STREQ(out, "-123.456");
  // Unpacking f again still gives -123.456, so the two refused packs left it alone. With a 5-byte
  // buffer, Unpack writes the first 4 characters and a terminator.
  EXPECT_EQ(Kor$UnpackDecimal(f, 4, 3, out, 5), 8);  // cut, full length answered
  EXPECT_STREQ(out, "-123");

  uint8_t a[3], b[4];
  Kor$PackDecimal("1.5", a, 3, 1);
  Kor$PackDecimal("1.50", b, 4, 2);
  // Fields of different sizes and scales compare by value, so 1.5 in three bytes equals 1.50 in
  // four.
  EXPECT_EQ(Kor$CompareDecimal(a, 3, 1, b, 4, 2), 0);
  Kor$PackDecimal("-1.51", b, 4, 2);
  EXPECT_GT(Kor$CompareDecimal(a, 3, 1, b, 4, 2), 0);
}

}  // namespace
