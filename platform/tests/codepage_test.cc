// Code pages 1254 and 857: characters, conversions, Turkish case and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace kor::platform {
namespace {

constexpr CodePage kAnsi = CodePage::kAnsi1254;
constexpr CodePage kOem = CodePage::kOem857;

// Each entry is checked in both directions, so the page must map these bytes and characters one to
// one. 0x41 and 0x7F show that ASCII passes through OEM 857 unchanged.
TEST(PlatformCodePage, TurkishLetters) {
  struct Case {
    CodePage page;
    uint8_t byte;
    char32_t ch;
  };
  const Case cases[] = {
      {kAnsi, 0xDD, U'İ'}, {kAnsi, 0xFD, U'ı'}, {kAnsi, 0xDE, U'Ş'}, {kAnsi, 0xFE, U'ş'},
      {kAnsi, 0xF0, U'ğ'}, {kAnsi, 0xD0, U'Ğ'}, {kAnsi, 0xC7, U'Ç'}, {kAnsi, 0xE7, U'ç'},
      {kAnsi, 0xD6, U'Ö'}, {kAnsi, 0xFC, U'ü'}, {kAnsi, 0x80, U'€'}, {kOem, 0x98, U'İ'},
      {kOem, 0x8D, U'ı'},  {kOem, 0x9E, U'Ş'},  {kOem, 0x9F, U'ş'},  {kOem, 0xA6, U'Ğ'},
      {kOem, 0xA7, U'ğ'},  {kOem, 0x80, U'Ç'},  {kOem, 0x87, U'ç'},  {kOem, 0x99, U'Ö'},
      {kOem, 0x81, U'ü'},  {kOem, 0xC4, U'─'},  {kOem, 0x41, U'A'},  {kOem, 0x7F, U'\x7F'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUnicode(c.page, c.byte), c.ch) << std::hex << int(c.byte);
    EXPECT_EQ(FromUnicode(c.page, c.ch), c.byte) << std::hex << int(c.byte);
  }
  // A character with no byte in the page answers '?'. Here the box-drawing line exists in OEM 857
  // (0xC4 in the table above) but not in 1254.
  EXPECT_EQ(FromUnicode(kAnsi, U'─'), '?');
}

TEST(PlatformCodePage, EveryAnsiByteSurvivesUtf8) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  // All 256 byte values in order, NUL included, must survive the trip to UTF-8 and back. This
  // requires every 1254 byte to map to its own distinct character.
  EXPECT_EQ(FromUtf8(kAnsi, ToUtf8(kAnsi, all)), all);
  EXPECT_EQ(ToUtf8(kAnsi, "\xD6\xF0renci"), "Öğrenci");
  // The same word in OEM 857 uses the bytes the letter table gives there for Ö and ğ.
  EXPECT_EQ(FromUtf8(kOem, "Öğrenci"), "\x99\xA7renci");
}

// Each unmappable character or malformed byte yields exactly one '?'. A three-byte character gives
// one, two stray bytes give two, and a four-byte character gives one.
TEST(PlatformCodePage, Utf8WithoutAPlaceBecomesQuestionMarks) {
  EXPECT_EQ(FromUtf8(kAnsi, "a\xE2\x94\x80z"), "a?z");  // box drawing: not in 1254
  EXPECT_EQ(FromUtf8(kAnsi, "a\xFF\xC3z"), "a??z");     // malformed bytes
  EXPECT_EQ(FromUtf8(kAnsi, "\xF0\x9F\x98\x80"), "?");  // one character beyond the BMP
}

TEST(PlatformCodePage, OemAnsiConversion) {
  // Turkish letters keep their identity both ways.
  const std::string oem = "\x98\x8D\x9E\x9F\xA6\xA7\x80\x87\x99\x94\x9A\x81";
  const std::string ansi = "\xDD\xFD\xDE\xFE\xD0\xF0\xC7\xE7\xD6\xF6\xDC\xFC";
  std::string text = oem;
  // The span forms convert in place, byte for byte, so the length never changes and a round trip
  // gives back the OEM text.
  OemToAnsi(std::span<char>(text));
  EXPECT_EQ(text, ansi);
  AnsiToOem(std::span<char>(text));
  EXPECT_EQ(text, oem);
  // Best fits: box drawing to plain lines, typographic quotes to ASCII,
  // nothing suitable to '?', and never a control code.
  EXPECT_EQ(OemToAnsi(0xC4), '-');
  EXPECT_EQ(OemToAnsi(0xB3), '|');
  EXPECT_EQ(OemToAnsi(0xC5), '+');
  EXPECT_EQ(OemToAnsi(0xB0), '?');  // shade
  EXPECT_EQ(AnsiToOem(0x93), '"');
  EXPECT_EQ(AnsiToOem(0x8A), 'S');  // Š
  EXPECT_EQ(AnsiToOem(0x80), '?');  // €
  // Every high byte must map to a byte of at least 0x20 in both directions, so no control code is
  // ever produced.
  for (int b = 0x80; b < 0x100; ++b) {
    EXPECT_GE(AnsiToOem(static_cast<uint8_t>(b)), 0x20) << std::hex << b;
    EXPECT_GE(OemToAnsi(static_cast<uint8_t>(b)), 0x20) << std::hex << b;
  }
  // The low half is identical in both pages and passes unchanged.
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(OemToAnsi(static_cast<uint8_t>(b)), b);
}

TEST(PlatformCodePage, TurkishCase) {
  struct Case {
    CodePage page;
    uint8_t lower, upper;
  };
  const Case pairs[] = {
      {kAnsi, 'i', 0xDD},  {kAnsi, 0xFD, 'I'},  {kAnsi, 0xFE, 0xDE}, {kAnsi, 0xF0, 0xD0},
      {kAnsi, 0xFC, 0xDC}, {kAnsi, 0xF6, 0xD6}, {kAnsi, 0xE7, 0xC7}, {kAnsi, 'a', 'A'},
      {kAnsi, 0xFF, 0x9F},  // ÿ Ÿ
      {kOem, 'i', 0x98},   {kOem, 0x8D, 'I'},   {kOem, 0x9F, 0x9E},  {kOem, 0xA7, 0xA6},
      {kOem, 0x81, 0x9A},  {kOem, 0x94, 0x99},  {kOem, 0x87, 0x80},
  };
  for (const Case& c : pairs) {
    EXPECT_EQ(ToUpper(c.page, c.lower), c.upper) << std::hex << int(c.lower);
    EXPECT_EQ(ToLower(c.page, c.upper), c.lower) << std::hex << int(c.upper);
  }
  // No single-character partner in the page: unchanged.
  EXPECT_EQ(ToUpper(kAnsi, 0xDF), 0xDF);  // ß
  EXPECT_EQ(ToUpper(kAnsi, 0xB5), 0xB5);  // µ
  EXPECT_EQ(ToUpper(kAnsi, '1'), '1');
  std::string text = "istanbul \xE7\xFDnar";  // "istanbul çınar"
  ToUpper(kAnsi, std::span<char>(text));
  // The whole-buffer form follows the same pairs: 'i' becomes 0xDD, 0xFD becomes 'I', and the
  // space is left unchanged.
  EXPECT_EQ(text, "\xDDSTANBUL \xC7INAR");
  ToLower(kAnsi, std::span<char>(text));
  EXPECT_EQ(text, "istanbul \xE7\xFDnar");
}

// Each list is in ascending Turkish order, one byte per entry.
void ExpectAscending(CodePage page, const std::vector<uint8_t>& bytes) {
  // Only neighbours are compared. Strict less-than along the list is enough to show that the whole
  // list is ordered.
  for (size_t i = 1; i < bytes.size(); ++i) {
    EXPECT_LT(CollationWeight(page, bytes[i - 1]), CollationWeight(page, bytes[i]))
        << std::hex << int(bytes[i - 1]) << " before " << int(bytes[i]);
  }
}

TEST(PlatformCodePage, TurkishOrder) {
  // c < ç < d, g < ğ < h, ı < i, o < ö < p, s < ş < t, u < ü < v, lower before its capital.
  ExpectAscending(kAnsi, {'a',  'A',  'b', 'c', 'C',  0xE7, 0xC7, 'd',  'g',  0xF0, 0xD0,
                          'h',  0xFD, 'I', 'i', 0xDD, 'j',  'o',  0xF6, 0xD6, 'p',  's',
                          0xFE, 0xDE, 't', 'u', 0xFC, 0xDC, 'v',  'z',  'Z'});
  ExpectAscending(kOem, {'c', 0x87, 0x80, 'd', 'g', 0xA7, 0xA6, 'h', 0x8D, 'I',  'i',  0x98, 'j',
                         'o', 0x94, 0x99, 'p', 's', 0x9F, 0x9E, 't', 'u',  0x81, 0x9A, 'v'});
  // Blanks before digits before letters; nul first.
  ExpectAscending(kAnsi, {0x00, ' ', '0', '9', 'a'});
  // Weights are a permutation: distinct bytes never compare equal.
  for (CodePage page : {kAnsi, kOem}) {
    std::set<int> weights;
    for (int b = 0; b < 256; ++b) weights.insert(CollationWeight(page, static_cast<uint8_t>(b)));
    // Since a set keeps distinct values, 256 entries means no two bytes share a weight.
    EXPECT_EQ(weights.size(), 256u);
  }
}

TEST(PlatformCodePage, CompareAndTransformAgree) {
  const std::vector<std::string> words = {
      "\xE7"
      "ay",
      "cz",
      "\xFD"
      "s\xFD",
      "ilk",
      "Ilgaz",
      "\xDDzmir",
      "ol",
      "\xF6"
      "l",
      "pazar",
      "\xFE"
      "ey",
      "sz",
      "\xFC"
      "z",
      "uz",
      "Ab",
      "aa"};
  for (const std::string& a : words) {
    for (const std::string& b : words) {
      // Only equal-length pairs are used, since Compare takes one length for both strings. The
      // comparison through transformed keys must give the same sign.
      if (a.size() != b.size()) continue;
      std::string ka = a, kb = b;
      CollationTransform(kAnsi, std::span<char>(ka));
      CollationTransform(kAnsi, std::span<char>(kb));
      // (x > y) - (x < y) reduces the ordering to -1, 0 or 1, so only signs are matched against
      // Compare.
      const int by_keys = (ka > kb) - (ka < kb);
      const int c = Compare(kAnsi, a.data(), b.data(), a.size());
      EXPECT_EQ((c > 0) - (c < 0), by_keys) << a << " vs " << b;
    }
  }
  // "cz" sorts before "ça" because the first letter's rank decides before any later character.
  EXPECT_LT(Compare(kAnsi, std::string_view("cz"),
                    std::string_view("\xE7"
                                     "a")),
            0);
  // Dotless ı sorts before i whatever follows it.
  EXPECT_LT(Compare(kAnsi,
                    std::string_view("\xFD"
                                     "z"),
                    std::string_view("ia")),
            0);
  // A proper prefix sorts first, and equal strings compare as 0.
  EXPECT_LT(Compare(kAnsi, std::string_view("ab"), std::string_view("abc")), 0);
  EXPECT_EQ(Compare(kAnsi, std::string_view("abc"), std::string_view("abc")), 0);
  // Per-character rank: case decides at the first differing character.
  EXPECT_LT(Compare(kAnsi, std::string_view("aa"), std::string_view("Ab")), 0);
  // 'A' against 'a' already differs at the first character and the lower letter ranks first. So
  // "Aa" is greater even though its second letter is smaller.
  EXPECT_GT(Compare(kAnsi, std::string_view("Aa"), std::string_view("ab")), 0);
  // The pointer-and-length form in OEM 857 puts lower ç (0x87) before capital Ç (0x80).
  EXPECT_LT(Compare(kOem,
                    "\x87"
                    "a",
                    "\x80"
                    "a",
                    2),
            0);
}

}  // namespace
}  // namespace kor::platform
