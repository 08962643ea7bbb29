// Key value encoding: for every component type, values listed in ascending
// order must encode to byte strings in ascending memcmp order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dat/keyfile.h"
#include "platform/codepage.h"

namespace kor::dat {
namespace {

// Fails the test without stopping it when EncodeKey returns nonzero, and still returns whatever
// was written into v.
std::vector<uint8_t> Encode(const KeyDecl& d, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> v;
  EXPECT_EQ(EncodeKey(d, record, &v), 0);
  return v;
}

// One component at record offset 0 with the given type and size; the last field is the descending
// flag, left off.
KeyDecl OneComponent(uint8_t type, uint8_t size) {
  KeyDecl d;
  d.components.push_back({type, 0, size, false});
  return d;
}

template <typename T>
std::vector<uint8_t> Bytes(T v) {
  // Copies the value's bytes as they sit in memory, which is the form the record buffer holds.
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);  // the record buffer is in machine (little-endian) order
  return b;
}

// Each record must encode strictly above the one before it.
void ExpectAscending(const KeyDecl& d, const std::vector<std::vector<uint8_t>>& records,
                     const char* what) {
  // Compares each neighbour pair over the first key's length, so it fits only fixed-width keys
  // where both encodings have the same size.
  for (size_t i = 1; i < records.size(); ++i) {
    std::vector<uint8_t> a = Encode(d, records[i - 1]), b = Encode(d, records[i]);
    EXPECT_LT(std::memcmp(a.data(), b.data(), a.size()), 0)
        << what << ": item " << i - 1 << " vs " << i;
  }
}

TEST(KeyEncode, IntegersAndBytes) {
  // Every pair of neighbours, including the sign change between -1 and 0, must rise in memcmp
  // order.
  ExpectAscending(OneComponent(kDatLong, 4),
                  {Bytes<int32_t>(INT32_MIN), Bytes<int32_t>(-100000), Bytes<int32_t>(-256),
                   Bytes<int32_t>(-1), Bytes<int32_t>(0), Bytes<int32_t>(1), Bytes<int32_t>(255),
                   Bytes<int32_t>(256), Bytes<int32_t>(70000), Bytes<int32_t>(INT32_MAX)},
                  "long");
  ExpectAscending(
      OneComponent(kDatShort, 2),
      {Bytes<int16_t>(INT16_MIN), Bytes<int16_t>(-300), Bytes<int16_t>(-1), Bytes<int16_t>(0),
       Bytes<int16_t>(1), Bytes<int16_t>(255), Bytes<int16_t>(256), Bytes<int16_t>(INT16_MAX)},
      "short");
  // Unsigned bytes already sort by their value, so they pass through in order.
  ExpectAscending(OneComponent(kDatByte, 1), {{0}, {1}, {127}, {128}, {255}}, "byte");
  // Big-endian with the sign bit inverted.
  EXPECT_EQ(Encode(OneComponent(kDatLong, 4), Bytes<int32_t>(0x01020304)),
            (std::vector<uint8_t>{0x81, 0x02, 0x03, 0x04}));
  // -2 as a 16-bit value is 0xFFFE; big-endian gives FF FE, and inverting the sign bit gives 7F
  // FE, which sorts below any non-negative value.
  EXPECT_EQ(Encode(OneComponent(kDatShort, 2), Bytes<int16_t>(-2)),
            (std::vector<uint8_t>{0x7F, 0xFE}));
}

TEST(KeyEncode, Reals) {
  const double inf = std::numeric_limits<double>::infinity();
  // The scan needs strict order, so -0.0 and 0.0 must encode to different bytes, with -0.0 below.
  ExpectAscending(
      OneComponent(kDatReal, 8),
      {Bytes(-inf), Bytes(-1e300), Bytes(-2.5), Bytes(-1.0), Bytes(-1e-300), Bytes(-0.0),
       Bytes(0.0), Bytes(1e-300), Bytes(1.0), Bytes(2.5), Bytes(1e300), Bytes(inf)},
      "real");
  // 1.0 is 0x3FF0000000000000; a positive value gets its sign bit set, which gives BF F0 followed
  // by zeros.
  EXPECT_EQ(Encode(OneComponent(kDatReal, 8), Bytes(1.0)),
            (std::vector<uint8_t>{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // -1.0 is 0xBFF0000000000000; a negative value has all its bits inverted, which gives 40 0F
  // followed by FF bytes, so a larger magnitude sorts lower.
  EXPECT_EQ(Encode(OneComponent(kDatReal, 8), Bytes(-1.0)),
            (std::vector<uint8_t>{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Packed decimal of 5 digits in 3 bytes: sign nibble (0xF negative), digits
// most significant first.
std::vector<uint8_t> Packed(int v) {
  // Magnitude only; the sign goes into the top nibble of the first byte.
  unsigned m = static_cast<unsigned>(v < 0 ? -v : v);
  int d[5];
  // Fills the digits from least significant up, so d[0] is the ten-thousands digit and any digits
  // above five are dropped.
  for (int i = 4; i >= 0; --i, m /= 10) d[i] = static_cast<int>(m % 10);
  // For example, Packed(123) is {0x00, 0x01, 0x23} and Packed(-1) is {0xF0, 0x00, 0x01}.
  return {static_cast<uint8_t>((v < 0 ? 0xF0 : 0x00) | d[0]),
          static_cast<uint8_t>(d[1] << 4 | d[2]), static_cast<uint8_t>(d[3] << 4 | d[4])};
}

TEST(KeyEncode, PackedDecimals) {
  KeyDecl d = OneComponent(kDatDecimal, 3);
  ExpectAscending(d,
                  {Packed(-99999), Packed(-10000), Packed(-100), Packed(-99), Packed(-1), Packed(0),
                   Packed(1), Packed(99), Packed(100), Packed(10000), Packed(99999)},
                  "decimal");
  // A non-negative value keeps its digits and gets the top bit set: {00 01 23} becomes 80 01 23.
  EXPECT_EQ(Encode(d, Packed(123)), (std::vector<uint8_t>{0x80, 0x01, 0x23}));
  // A negative value has every bit inverted: {F0 00 01} becomes 0F FF FE.
  EXPECT_EQ(Encode(d, Packed(-1)), (std::vector<uint8_t>{0x0F, 0xFF, 0xFE}));
}

std::vector<uint8_t> Text(const char* utf8, size_t width) {
  // Converts to the Windows-1254 byte form the record holds.
  std::string s = platform::FromUtf8(platform::CodePage::kAnsi1254, utf8);
  // Pads with spaces to the field width, and cuts a longer word short.
  s.resize(width, ' ');
  return {s.begin(), s.end()};
}

TEST(KeyEncode, TurkishStringsCaseInsensitive) {
  KeyDecl d = OneComponent(kDatString, 8);
  d.nocase = true;
  // String components are ordered through the platform's key text rules, not by raw code page
  // bytes.
  d.text = &PlatformKeyText();
  // Turkish alphabet order, with the dotless and dotted i apart.
  const char* order[] = {"cam",  "çay",   "dere",  "ırmak", "ilaç", "ocak",
                         "öykü", "sabun", "şeker", "uçak",  "üzüm", "zil"};
  std::vector<std::vector<uint8_t>> records;
  // Every word is padded to the 8-byte component width.
  for (const char* w : order) records.push_back(Text(w, 8));
  ExpectAscending(d, records, "nocase");
  // Each pair is one value under NOCASE: the upper-casing follows Turkish rules.
  const char* same[][2] = {
      {"çay", "ÇAY"}, {"ırmak", "IRMAK"}, {"ilaç", "İLAÇ"}, {"şeker", "Şeker"}};
  for (auto& p : same) EXPECT_EQ(Encode(d, Text(p[0], 8)), Encode(d, Text(p[1], 8))) << p[0];
  // Under Turkish rules these are two letters, so the keys stay apart even without case.
  EXPECT_NE(Encode(d, Text("ırmak", 8)), Encode(d, Text("irmak", 8)));

  // With case, the two spellings differ but keep the alphabet's order.
  d.nocase = false;
  EXPECT_NE(Encode(d, Text("çay", 8)), Encode(d, Text("ÇAY", 8)));
  // The same twelve words, now with case kept, must still rise in order.
  ExpectAscending(d, records, "with case");
}

TEST(KeyEncode, OemTablesUseOemCollation) {
  KeyDecl d = OneComponent(kDatString, 6);
  d.text = &PlatformKeyText();
  d.oem = true;
  // Two high bytes followed by ASCII and space padding, with no conversion to UTF-8 first.
  std::vector<uint8_t> rec = {0x80, 0x87, 'a', 'b', ' ', ' '};  // bytes as the buffer holds them
  std::vector<char> want(rec.begin(), rec.end());
  // The expected key is the code page 857 collation of the raw bytes, compared over all 6 bytes.
  platform::CollationTransform(platform::CodePage::kOem857, want);
  std::vector<uint8_t> got = Encode(d, rec);
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size()));
}

TEST(KeyEncode, ComponentsConcatenateAndDescendingKeepsAscendingBytes) {
  KeyDecl d;
  // A short at bytes 0–1 followed by a 3-byte string at bytes 2–4.
  d.components = {{kDatShort, 0, 2, false}, {kDatString, 2, 3, false}};
  auto rec = [](int16_t n, const char* s) {
    std::vector<uint8_t> r = Bytes(n);
    r.insert(r.end(), s, s + 3);
    return r;
  };
  // The first component decides before the second does, so (-1, "zzz") sorts below (0, "aaa").
  ExpectAscending(d, {rec(-1, "zzz"), rec(0, "aaa"), rec(0, "aab"), rec(1, "aaa")},
                  "two components");
  KeyDecl desc = d;
  desc.components[0].descending = true;
  // Setting the descending flag leaves the encoded bytes as they were for ascending.
  EXPECT_EQ(Encode(desc, rec(-5, "abc")), Encode(d, rec(-5, "abc")));
}

TEST(KeyEncode, ComponentOutsideRecordIs76) {
  KeyDecl d;
  // A 4-byte component at offset 6 needs a record of at least 10 bytes.
  d.components = {{kDatLong, 6, 4, false}};
  std::vector<uint8_t> v;
  std::vector<uint8_t> rec(9);
  // With 9 bytes the component ends one byte past the record.
  EXPECT_EQ(EncodeKey(d, rec, &v), KOR_ERR_BAD_COMPONENT);
  // At exactly 10 bytes the component fits, so the encode succeeds.
  rec.resize(10);
  EXPECT_EQ(EncodeKey(d, rec, &v), 0);
}

TEST(KeyEncode, BlankValues) {
  struct Case {
    uint8_t type;
    std::vector<uint8_t> bytes;
    bool blank;
  } cases[] = {
      {kDatString, {' ', ' ', ' '}, true},
      {kDatString, {' ', 'a', ' '}, false},
      {kDatString, {0, 0, 0}, false},
      {kDatPicture, {' ', ' '}, true},
      {kDatGroup, {' ', 0, ' '}, true},
      {kDatGroup, {' ', 1, ' '}, false},
      {kDatLong, {0, 0, 0, 0}, true},
      {kDatLong, {0, 0, 0, 0x80}, false},
      {kDatShort, {1, 0}, false},
      {kDatByte, {0}, true},
      {kDatReal, Bytes(0.0), true},
      {kDatReal, Bytes(-0.0), true},
      {kDatReal, Bytes(1e-300), false},
      {kDatDecimal, Packed(0), true},
      {kDatDecimal, {0xF0, 0x00, 0x00}, true},  // minus zero
      {kDatDecimal, Packed(-1), false},
  };
  for (const Case& c : cases) {
    // Each case is a single component as wide as its bytes.
    KeyDecl d = OneComponent(c.type, static_cast<uint8_t>(c.bytes.size()));
    EXPECT_EQ(IsBlankKey(d, c.bytes), c.blank)
        << "type " << int(c.type) << " size " << c.bytes.size();
  }
  // Every component must be blank.
  KeyDecl two;
  // A 2-byte string followed by a long at offset 2, 6 bytes in all.
  two.components = {{kDatString, 0, 2, false}, {kDatLong, 2, 4, false}};
  EXPECT_TRUE(IsBlankKey(two, std::vector<uint8_t>{' ', ' ', 0, 0, 0, 0}));
  // A nonzero byte in the long makes the whole key non-blank, even though the string part is
  // spaces.
  EXPECT_FALSE(IsBlankKey(two, std::vector<uint8_t>{' ', ' ', 0, 0, 1, 0}));
}

}  // namespace
}  // namespace kor::dat
