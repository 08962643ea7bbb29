// Turkish case and collation over 1254/857 bytes, and OEM<->ANSI conversion
// of a record by its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kor/services.h"

namespace {

TEST(TextCaseTest, UpperCasesTurkishLettersOnly) {
  std::string s = "i\xFD\xFE\xF0\xFC\xF6\xE7 abc 12 \xDD";
  Kor$isftoupper(s.data(), static_cast<int32_t>(s.size()));
  EXPECT_EQ(s, "\xDDI\xDE\xD0\xDC\xD6\xC7 ABC 12 \xDD");
  std::string t = "xi";
  Kor$isfupper(t.data(), 1);  // only len bytes
  EXPECT_EQ(t, "Xi");
  Kor$isftoupper(nullptr, 3);
}

TEST(TextCollationTest, TurkishOrderOverAnsiBytes) {
  // c < ç < d, g < ğ < h, ı < i, o < ö < p, s < ş < t, u < ü < v
  const std::vector<std::pair<std::string, std::string>> ordered = {
      {"c", "\xE7"}, {"\xE7", "d"}, {"g", "\xF0"}, {"\xF0", "h"}, {"\xFD", "i"}, {"o", "\xF6"},
      {"\xF6", "p"}, {"s", "\xFE"}, {"\xFE", "t"}, {"u", "\xFC"}, {"\xFC", "v"},
  };
  for (const auto& [a, b] : ordered) {
    EXPECT_LT(Kor$isfcompare(a.data(), b.data(), 1), 0) << a << " < " << b;
    EXPECT_GT(Kor$isfcompare(b.data(), a.data(), 1), 0) << a << " < " << b;
  }
  // ÇAĞLA sorts before ZEYNEP (Ç comes right after C), not after it as bytes would.
  const std::string z = "ZEYNEP", c = "\xC7"
                                      "A\xD0"
                                      "LA ";
  EXPECT_GT(Kor$isfcompare(z.data(), c.data(), 6), 0);
  EXPECT_EQ(Kor$isfcompare("ABC", "ABD", 2), 0);  // only len bytes count
}

TEST(TextCollationTest, TransformMakesMemcmpAgreeWithCompare) {
  std::vector<std::string> words = {
      "\xE7"
      "am",
      "cam",
      "dal",
      "\xFD"
      "s\xFD",
      "isim",
      "\xDD"
      "SIM",
      "Isi",
      "\xF6"
      "rnek",
      "ordu",
      "\xFE"
      "ekil",
      "sabah"};
  for (auto& w : words) w.resize(6, ' ');
  for (const auto& a : words) {
    for (const auto& b : words) {
      std::string ka = a, kb = b;
      Kor$isfconvert(ka.data(), 6);
      Kor$isfconvert(kb.data(), 6);
      const int by_key = std::memcmp(ka.data(), kb.data(), 6);
      const int by_compare = Kor$isfcompare(a.data(), b.data(), 6);
      EXPECT_EQ(by_key < 0, by_compare < 0) << a << " / " << b;
      EXPECT_EQ(by_key == 0, by_compare == 0) << a << " / " << b;
    }
  }
}

TEST(TextCollationTest, OemPageOrdersItsOwnBytes) {
  // In CP857: ç = 0x87, d = 'd'; ş = 0x9F, t = 't'
  EXPECT_LT(Kor$isfoemcompare("\x87", "d", 1), 0);
  EXPECT_GT(Kor$isfoemcompare("\x87", "c", 1), 0);
  EXPECT_LT(Kor$isfoemcompare("\x9F", "t", 1), 0);
  std::string k1 = "\x87", k2 = "d";
  Kor$isfoemconvert(k1.data(), 1);
  Kor$isfoemconvert(k2.data(), 1);
  EXPECT_LT(static_cast<uint8_t>(k1[0]), static_cast<uint8_t>(k2[0]));
}

// A record: whole-record group; STRING(6); LONG with a STRING(4) over it;
// CSTRING(6); PSTRING(5); a group lying over the STRING(6) with a STRING(6)
// inside; STRING(2) array of 2.
struct Layout {
  std::vector<KorField> fields;
  KorClassDesc desc{};
  Layout() {
    auto f = [](uint8_t type, uint32_t offset, uint32_t size, int32_t over = 0,
                int32_t group_count = 0) {
      KorField x{};
      x.type = type;
      x.offset = offset;
      x.size = size;
      x.over = over;
      x.group_count = group_count;
      x.label = x.name = x.picture = x.options = x.comment = "";
      return x;
    };
    fields = {
        f(KOR_T_GROUP, 0, 29, 0, 8), f(KOR_T_STRING, 0, 6),  // 2: 0..5
        f(KOR_T_LONG, 6, 4),                                 // 3: 6..9
        f(KOR_T_STRING, 6, 4, 3),                            // 4: over the LONG
        f(KOR_T_CSTRING, 10, 6),                             // 5: 10..15
        f(KOR_T_PSTRING, 16, 5),                             // 6: 16..20
        f(KOR_T_GROUP, 0, 6, 2, 1),                          // 7: over field 2
        f(KOR_T_STRING, 0, 6),                               // 8: inside the overlaying group
        f(KOR_T_STRING, 21, 4),                              // 9: STRING(2) DIM(2): 21..24
    };
    fields[8].dims[0] = 2;
    desc.prefix = "T";
    desc.nfields = static_cast<int32_t>(fields.size());
    desc.fields = fields.data();
  }
};

TEST(RecordConversionTest, ConvertsEachTextFieldOnce) {
  Layout l;
  // OEM 857 bytes: ş = 0x9F, ç = 0x87, ı = 0x8D, Ğ = 0xA6, ö = 0x94
  char rec[29];
  std::memset(rec, 0, sizeof rec);
  std::memcpy(rec,
              "\x9F"
              "A\x87"
              "   ",
              6);
  const uint32_t number = 0x9F9F8787u;  // bytes that look like OEM letters
  std::memcpy(rec + 6, &number, 4);
  std::memcpy(rec + 10,
              "\x8D"
              "\0\x94\x94\x94",
              6);                                    // CSTRING: only before the NUL
  std::memcpy(rec + 16, "\x02\xA6\x87\x94\x94", 5);  // PSTRING of 2
  std::memcpy(rec + 21, "\x87 \x9F ", 4);
  Kor$OEMTOANSIdesc(&l.desc, rec);
  EXPECT_EQ(std::string(rec, 6),
            "\xFE"
            "A\xE7"
            "   ");  // converted once
  uint32_t after = 0;
  std::memcpy(&after, rec + 6, 4);
  EXPECT_EQ(after, number);  // the number under a text lying over it is untouched
  EXPECT_EQ(std::string(rec + 10, 6), std::string("\xFD\0\x94\x94\x94\0", 6));
  EXPECT_EQ(std::string(rec + 16, 5), "\x02\xD0\xE7\x94\x94");
  EXPECT_EQ(std::string(rec + 21, 4), "\xE7 \xFE ");

  Kor$ANSITOOEMdesc(&l.desc, rec);
  EXPECT_EQ(std::string(rec, 6),
            "\x9F"
            "A\x87"
            "   ");
  EXPECT_EQ(std::string(rec + 16, 5), "\x02\xA6\x87\x94\x94");
  EXPECT_EQ(std::string(rec + 21, 4), "\x87 \x9F ");
}

TEST(RecordConversionTest, NullArgumentsDoNothing) {
  Layout l;
  Kor$OEMTOANSIdesc(&l.desc, nullptr);
  char rec[4] = {'\x87', 0, 0, 0};
  Kor$OEMTOANSIdesc(nullptr, rec);
  EXPECT_EQ(rec[0], '\x87');
}

}  // namespace
