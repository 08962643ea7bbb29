// File-name completion, option strings and control-block texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kor/services.h"

namespace {

// Blanks are trimmed, the default extension added only when the last path part has none, a
// trailing dot means no extension, flag 1 upper-cases by Turkish rules, and empty, blank, null,
// folder-only or "." names give KOR_ERR_BAD_NAME.
TEST(ChkNameTest, CompletesNames) {
  struct Case {
    const char* name;
    const char* ext;
    int32_t flag;
    int32_t result;
    const char* expect;
  };
  const Case cases[] = {
      {"KIMLIK", ".DAT", 0, 0, "KIMLIK.DAT"},
      {"kimlik", "DBF", 0, 0, "kimlik.DBF"},       // a dot is added before a bare extension
      {"  ders.zqx  ", ".DAT", 0, 0, "ders.zqx"},  // own extension kept, blanks gone
      {"C:\\DATA.D\\ogr", ".DAT", 0, 0, "C:\\DATA.D\\ogr.DAT"},  // dot in a folder is no extension
      {"data.d/ogr", ".DBF", 0, 0, "data.d/ogr.DBF"},
      {"NOEXT.", ".DAT", 0, 0, "NOEXT"},                  // explicit "no extension"
      {"ogrenci", ".dat", 1, 0, "OGRENC\xDD.DAT"},        // Turkish: i -> İ
      {"\xFD\x73\x69k", ".dat", 1, 0, "I\x53\xDDK.DAT"},  // ısik -> ISİK in 1254
      {"ogr", nullptr, 0, 0, "ogr"},
      {"", ".DAT", 0, KOR_ERR_BAD_NAME, ""},
      {"   ", ".DAT", 0, KOR_ERR_BAD_NAME, ""},
      {nullptr, ".DAT", 0, KOR_ERR_BAD_NAME, ""},
      {"C:\\DATA\\", ".DAT", 0, KOR_ERR_BAD_NAME, ""},
      {".", ".DAT", 0, KOR_ERR_BAD_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // Starting with "junk" shows the buffer is overwritten even on failure, since failing cases
    // expect an empty string.
    char buffer[64] = "junk";
    EXPECT_EQ(_drv_ChkName(c.name, buffer, sizeof buffer, c.ext, c.flag), c.result);
    EXPECT_STREQ(buffer, c.expect);
  }
}

// "ABCD.DAT" is 8 characters plus its terminator, one byte more than the buffer; "ABC.DAT" fits
// with its terminator.
TEST(ChkNameTest, RefusesANameThatDoesNotFit) {
  char buffer[8];
  EXPECT_EQ(_drv_ChkName("ABCD", buffer, 8, ".DAT", 0), KOR_ERR_BAD_NAME);  // needs 9 bytes
  EXPECT_EQ(_drv_ChkName("ABC", buffer, 8, ".DAT", 0), 0);
  EXPECT_STREQ(buffer, "ABC.DAT");
}

// Calls _drv_NextDrvStr until it returns a negative value, collecting each entry; each returned
// count must equal the copied text's length, and size is the buffer handed over, so entries are
// cut to size-1 characters.
std::vector<std::string> walk(const char* options, int32_t size = 64) {
  std::vector<std::string> out;
  const char* cursor = options;
  std::string buffer(static_cast<size_t>(size), '\0');
  int32_t n;
  while ((n = _drv_NextDrvStr(&cursor, buffer.data(), size)) >= 0) {
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer.c_str()));
    out.emplace_back(buffer.c_str());
  }
  return out;
}

// Entries are split by commas or blanks, with empty entries and surrounding blanks skipped; double
// quotes group text including blanks and are removed, a doubled quote inside standing for one
// quote.
TEST(NextDrvStrTest, WalksEntries) {
  using V = std::vector<std::string>;
  struct Case {
    const char* options;
    V expect;
  };
  const Case cases[] = {
      {"RECOVER=10,IGNORESTATUS", {"RECOVER=10", "IGNORESTATUS"}},
      {"/TRACE=1 /X", {"/TRACE=1", "/X"}},
      {"  , BUFFERS=8 ,, EXTERRORS=ON  ", {"BUFFERS=8", "EXTERRORS=ON"}},
      {"LOGFILE=\"my log.txt\",X", {"LOGFILE=my log.txt", "X"}},
      {"A=\"say \"\"hi\"\"\"", {"A=say \"hi\""}},
      {"", {}},
      {" ,, ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(walk(c.options), c.expect);
  }
}

// With size 5 the first entry keeps four characters and a terminator, yet the walk resumes at "K",
// not at the cut remainder. A null cursor, or a null pointer to it, returns -1.
TEST(NextDrvStrTest, LongEntryIsCutButFullySkipped) {
  EXPECT_EQ(walk("ABCDEFGHIJ,K", 5), (std::vector<std::string>{"ABCD", "K"}));
  const char* null_cursor = nullptr;
  char b[4];
  EXPECT_EQ(_drv_NextDrvStr(&null_cursor, b, 4), -1);
  EXPECT_EQ(_drv_NextDrvStr(nullptr, b, 4), -1);
}

// _drv_MakeCSTRING returns a new string freed with std::free, following each length convention: C
// string, length prefix, or fixed width with trailing blanks dropped and inner ones kept. A NUL
// ends it early; a zero or unknown negative length, or null text, gives a non-null empty string.
TEST(MakeCStringTest, FollowsTheLengthConventions) {
  struct Case {
    const char* text;
    int32_t len;
    std::string expect;
  };
  const Case cases[] = {
      {"owner/pw@db", KOR_LEN_CSTRING, "owner/pw@db"},
      {"\x03"
       "ABCDEF",
       KOR_LEN_PSTRING, "ABC"},
      {"KIMLIK1     ", 12, "KIMLIK1"},
      {"KIMLIK1 X   ", 12, "KIMLIK1 X"},
      {"ABCDEFGH", 4, "ABCD"},
      {"AB\0CD", 5, "AB"},
      {"    ", 4, ""},
      {"xyz", 0, ""},
      {nullptr, KOR_LEN_CSTRING, ""},
      {"abc", -9, ""},
  };
  for (const Case& c : cases) {
    char* s = _drv_MakeCSTRING(c.text, c.len);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.expect);
    std::free(s);
  }
}

// Upper-cases in place and returns its argument; digits and punctuation stay as they are, and null
// gives null.
TEST(StrupTest, UpperCasesTurkishIn1254) {
  // i ı ş ğ ü ö ç a z in Windows-1254
  char text[] =
      "i\xFD\xFE\xF0\xFC\xF6\xE7"
      "az1-";
  EXPECT_EQ(_drv_Strup(text), text);
  EXPECT_STREQ(text,
               "\xDDI\xDE\xD0\xDC\xD6\xC7"
               "AZ1-");
  EXPECT_EQ(_drv_Strup(nullptr), nullptr);
}

// 0 and 23 lie outside the listed types and give "UNKNOWN".
TEST(TypeNameTest, NamesEveryType) {
  const std::pair<int, const char*> names[] = {
      {KOR_T_BYTE, "BYTE"},
      {KOR_T_SHORT, "SHORT"},
      {KOR_T_USHORT, "USHORT"},
      {KOR_T_DATE, "DATE"},
      {KOR_T_TIME, "TIME"},
      {KOR_T_LONG, "LONG"},
      {KOR_T_ULONG, "ULONG"},
      {KOR_T_SREAL, "SREAL"},
      {KOR_T_REAL, "REAL"},
      {KOR_T_DECIMAL, "DECIMAL"},
      {KOR_T_PDECIMAL, "PDECIMAL"},
      {KOR_T_STRING, "STRING"},
      {KOR_T_CSTRING, "CSTRING"},
      {KOR_T_PSTRING, "PSTRING"},
      {KOR_T_MEMO, "MEMO"},
      {KOR_T_GROUP, "GROUP"},
      {KOR_T_BLOB, "BLOB"},
      {0, "UNKNOWN"},
      {23, "UNKNOWN"},
  };
  for (const auto& [type, name] : names) EXPECT_STREQ(_drv_GetTypeName(type), name) << type;
}

}  // namespace
