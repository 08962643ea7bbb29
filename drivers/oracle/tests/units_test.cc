// Position strings byte for byte, the date forms, empty values, owner texts
// and the logon text of the logon screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection.h"
#include "convert.h"
#include "kor/abi.h"
#include "logon_screen.h"
#include "positions.h"
#include "table.h"

namespace kor::oracle {
namespace {

// Builds a byte string from integers so the tests can spell out binary layouts, zeros and flag
// bytes included.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// The expected text is a 4-byte little-endian total length followed by blocks. Each block is a
// 4-byte little-endian block length, one key-number byte and the key value. The primary block is 4
// + 1 + 5 = 10 bytes and the other is 4 + 1 + 7 = 12, so the total is 26. Where the component
// flags stood, the expected bytes carry 0 for not-null and 1 for null.
TEST(OraclePositions, LayoutByteForByte) {
  // Primary key: LONG 7; key 2: STRING(3) "AB " not null, SHORT NULL.
  const KeyValue pk = Bytes({7, 0, 0, 0, kComponentNotNull});
  const KeyValue key = Bytes({'A', 'B', ' ', kComponentNotNull, 0, 0, kComponentNull});
  const std::string text = EncodePosition(PositionBlock{1, pk}, PositionBlock{2, key});
  const std::string expected = Bytes({26, 0, 0, 0,                          // total: 4 + 10 + 12
                                      10, 0, 0, 0, 1, 7,   0,   0,   0, 0,  // primary key block
                                      12, 0, 0, 0, 2, 'A', 'B', ' ', 0, 0, 0, 1});  // key block
  EXPECT_EQ(text, expected);

  auto d = DecodePosition(text, 1, pk.size(), 2, key.size());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->primary, pk);
  EXPECT_EQ(d->key, key);

  // On the primary key itself there is one block.
  const std::string file = EncodePosition(std::nullopt, PositionBlock{1, pk});
  EXPECT_EQ(file, Bytes({14, 0, 0, 0, 10, 0, 0, 0, 1, 7, 0, 0, 0, 0}));
  auto f = DecodePosition(file, std::nullopt, 0, 1, pk.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->primary.has_value());
  EXPECT_EQ(f->key, pk);
}

// Every case differs from what the caller expects in one thing: key number, value length, presence
// of a primary block, total or block length, size, or emptiness. Each is refused outright rather
// than read partly.
TEST(OraclePositions, StringsThatDoNotFitAreRefused) {
  const KeyValue pk = Bytes({7, 0, 0, 0, 0});
  const KeyValue key = Bytes({'A', 'B', ' ', 0});
  const std::string text = EncodePosition(PositionBlock{1, pk}, PositionBlock{2, key});
  struct Case {
    const char* what;
    std::string text;
    std::optional<int> primary;
    size_t primary_size;
    int key;
    size_t key_size;
  };
  std::string wrong_total = text;
  wrong_total[0] = static_cast<char>(wrong_total[0] + 1);
  std::string wrong_block = text;
  // Lowers the primary block's length from 10 to 9 while the total stays 26.
  wrong_block[4] = 9;
  const Case cases[] = {
      {"another key's string", text, 1, pk.size(), 3, key.size()},
      {"a shorter key", text, 1, pk.size(), 2, key.size() - 1},
      {"no primary block expected", text, std::nullopt, 0, 2, key.size()},
      {"total length wrong", wrong_total, 1, pk.size(), 2, key.size()},
      {"block length wrong", wrong_block, 1, pk.size(), 2, key.size()},
      {"cut short", text.substr(0, text.size() - 1), 1, pk.size(), 2, key.size()},
      {"empty", "", 1, pk.size(), 2, key.size()},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(DecodePosition(c.text, c.primary, c.primary_size, c.key, c.key_size).has_value())
        << c.what;
}

TEST(OracleConvert, Dates) {
  const uint8_t oracle[7] = {120, 124, 3, 15, 11, 31, 46};  // 15.03.2024 10:30:45
  char host[4];
  OracleToHostDate(oracle, host);
  EXPECT_EQ(host[0], 15);
  EXPECT_EQ(host[1], 3);
  // The host date is day, month, then the year as two little-endian bytes.
  EXPECT_EQ(static_cast<uint8_t>(host[2]) | static_cast<uint8_t>(host[3]) << 8, 2024);
  // The eight-byte pair repeats the four date bytes, then holds a zero byte followed by seconds,
  // minutes and hours.
  char pair[8];
  OracleToDateTimePair(oracle, pair);
  EXPECT_EQ(std::string(pair, 4), std::string(host, 4));
  EXPECT_EQ(pair[4], 0);
  EXPECT_EQ(pair[5], 45);
  EXPECT_EQ(pair[6], 30);
  EXPECT_EQ(pair[7], 10);

  uint8_t back[7] = {};
  ASSERT_TRUE(HostDateToOracle(host, back));
  // Only the date goes back, so the last three bytes come back as 1, 1, 1 instead of 11, 31, 46.
  // The pair, in contrast, restores all seven bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 7),
            std::string("\x78\x7C\x03\x0F\x01\x01\x01", 7));
  ASSERT_TRUE(DateTimePairToOracle(pair, back));
  EXPECT_EQ(std::memcmp(back, oracle, 7), 0);

  // 1899 gives 118 and 199 by the same scheme that gives 120 and 124 for 2024: a hundred is added
  // to the century and to the year within it.
  const char year_1899[4] = {31, 12, static_cast<char>(1899 & 0xFF), static_cast<char>(1899 >> 8)};
  ASSERT_TRUE(HostDateToOracle(year_1899, back));
  EXPECT_EQ(back[0], 118);
  EXPECT_EQ(back[1], 199);

  // No day or month: no Oracle form, so NULL.
  const char zero[4] = {0, 0, 0, 0};
  EXPECT_FALSE(HostDateToOracle(zero, back));
  const char no_month[4] = {5, 0, static_cast<char>(2024 & 0xFF), static_cast<char>(2024 >> 8)};
  EXPECT_FALSE(HostDateToOracle(no_month, back));
  // A pair of blanks and a pair of zeros both count as no date.
  EXPECT_FALSE(DateTimePairToOracle("        ", back));
  const char zero_pair[8] = {};
  EXPECT_FALSE(DateTimePairToOracle(zero_pair, back));
}

TEST(OracleConvert, EmptyValues) {
  // A STRING is empty when all blanks. Zeros count as empty only for a date-time pair. CSTRING and
  // PSTRING are empty when the first byte is zero, and a LONG only when every byte is zero.
  // ClearField writes the matching empty form: blanks for STRING, zeros for LONG.
  EXPECT_TRUE(FieldIsEmpty(KOR_T_STRING, false, "    ", 4));
  EXPECT_FALSE(FieldIsEmpty(KOR_T_STRING, false, "  x ", 4));
  EXPECT_FALSE(FieldIsEmpty(KOR_T_STRING, false, "\0\0\0\0", 4));
  EXPECT_TRUE(FieldIsEmpty(KOR_T_STRING, true, "\0\0\0\0\0\0\0\0", 8));
  EXPECT_TRUE(FieldIsEmpty(KOR_T_CSTRING, false, "\0abc", 4));
  EXPECT_FALSE(FieldIsEmpty(KOR_T_CSTRING, false, "a\0\0\0", 4));
  EXPECT_TRUE(FieldIsEmpty(KOR_T_PSTRING, false, "\0xyz", 4));
  EXPECT_TRUE(FieldIsEmpty(KOR_T_LONG, false, "\0\0\0\0", 4));
  EXPECT_FALSE(FieldIsEmpty(KOR_T_LONG, false, "\0\0\1\0", 4));
  char f[4] = {'x', 'x', 'x', 'x'};
  ClearField(KOR_T_STRING, f, 4);
  EXPECT_EQ(std::string(f, 4), "    ");
  ClearField(KOR_T_LONG, f, 4);
  EXPECT_EQ(std::string(f, 4), std::string(4, '\0'));
}

// A doubled comma stands for one comma in the logon. The first single comma ends the logon, and
// everything after it, commas included, is the password. With no single comma there is no password
// at all, which differs from the empty one that "user," gives. In "a,,,b" the first two commas
// pair up and the third splits.
TEST(OracleOwnerText, SplitAtTheFirstSingleComma) {
  struct Case {
    const char* owner;
    const char* logon;
    const char* password;  // nullptr: none
  };
  const Case cases[] = {
      {"ogr/ogr@KOLVARI", "ogr/ogr@KOLVARI", nullptr},
      {"ogr@KOLVARI,secret", "ogr@KOLVARI", "secret"},
      {"a,,b,secret", "a,b", "secret"},
      {"a,,b,,c", "a,b,c", nullptr},
      {"a,,,b", "a,", "b"},
      {"user,", "user", ""},
      {",pw", "", "pw"},
      {"a,b,c", "a", "b,c"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    const OwnerText t = SplitOwner(c.owner);
    EXPECT_EQ(t.logon, c.logon) << c.owner;
    EXPECT_EQ(t.password.has_value(), c.password != nullptr) << c.owner;
    if (c.password != nullptr && t.password) {
      EXPECT_EQ(*t.password, c.password) << c.owner;
    }
  }
}

TEST(OracleOwnerText, CaseIsNoDifference) {
  EXPECT_TRUE(EqualsIgnoringCase("OGR/ogr@Db", "ogr/OGR@DB"));
  EXPECT_FALSE(EqualsIgnoringCase("ogr/ogr@db1", "ogr/ogr@db2"));
}

// Trailing blanks are trimmed from the user. A blank or empty host drops the "@" part. A
// 30-character user with a 255-character host comes back whole.
TEST(OracleLogonScreen, LogonTextIsNeverCut) {
  EXPECT_EQ(LogonText("ogr   ", "KOLVARI"), "ogr@KOLVARI");
  EXPECT_EQ(LogonText("ogr", "   "), "ogr");
  EXPECT_EQ(LogonText("ogr", ""), "ogr");
  const std::string user(30, 'u');
  const std::string host(255, 'h');
  EXPECT_EQ(LogonText(user, host), user + "@" + host);
}

// The expectations fit a count equal to the first argument, limited to INT32_MAX divided by the
// second and never below 1. For example, 10 with 2^40 gives INT32_MAX / 2^40 = 0, which is raised
// to 1.
TEST(OracleBuffer, PageSizeToFetchSize) {
  EXPECT_EQ(CappedFetchSize(0, 100), 1);
  EXPECT_EQ(CappedFetchSize(-5, 100), 1);
  EXPECT_EQ(CappedFetchSize(100, 100), 100);
  EXPECT_EQ(CappedFetchSize(INT32_MAX, 100), INT32_MAX / 100);
  EXPECT_EQ(CappedFetchSize(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(CappedFetchSize(10, size_t{1} << 40), 1);
}

}  // namespace
}  // namespace kor::oracle
