// Every host type through the client's forms both ways (reads into the
// record buffer, key values bound), NULLs, and Turkish key order.
#include <cmath>

#include "oracle_harness.h"

namespace ora_test {
namespace {

// Read-write access that denies nothing.
constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

// Uppercase hex pairs separated by spaces; for example, the bytes 0x2E and 0xFB give "2E FB".
std::string Hex(const char* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += digits[static_cast<uint8_t>(p[i]) >> 4];
    out += digits[static_cast<uint8_t>(p[i]) & 15];
  }
  return out;
}

// Each test gets a fresh database and an ogr session, and creates the tables it needs.
class OracleConversions : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>("ogr/ogr@" + alias_);
    ASSERT_EQ(admin_->status(), 0);
  }
  std::string alias_;
  std::unique_ptr<Session> admin_;
};

TEST_F(OracleConversions, EveryHostTypeReadAndBound) {
  admin_->Ok(
      "CREATE TABLE ogr.TYPES (B NUMBER(3,0), S NUMBER(5,0), US NUMBER(5,0), D DATE, "
      "T NUMBER(10,0), L NUMBER(10,0) PRIMARY KEY, SR NUMBER, R NUMBER, P NUMBER(5,2), C CHAR(10), "
      "Z VARCHAR2(10), DT DATE, LG LONG)");
  // Row 1 fills every column; row 2 sets only L, so each of its other columns is NULL.
  admin_->Ok(
      "INSERT INTO ogr.TYPES VALUES (200, -1234, 60000, TO_DATE('15/03/2024','DD/MM/YYYY'), "
      "360001, 1, 1.5, 2.25, -12.34, 'abc', 'xyz', "
      "TO_DATE('15/03/2024 10:30:45','DD/MM/YYYY HH24:MI:SS'), 'uzun metin')");
  admin_->Ok("INSERT INTO ogr.TYPES (L) VALUES (2)");
  // DT is overlaid by the group GDT, a DATE followed by a TIME, so DTKEY compares the
  // date-and-time pair stored in DT's 8 bytes.
  const std::string decl = "TYPES FILE,DRIVER('ORACLE'),NAME('ogr.TYPES'),OWNER('ogr/ogr@" +
                           alias_ +
                           "'),PRE(TY)\n"
                           "LKEY KEY(TY:L),PRIMARY\n"
                           "DKEY KEY(TY:D,TY:L)\n"
                           "PKEY KEY(TY:P,TY:L)\n"
                           "ZKEY KEY(TY:Z,TY:L)\n"
                           "DTKEY KEY(TY:DT,TY:L)\n"
                           "RECORD RECORD\n"
                           "B BYTE\nS SHORT\nUS USHORT\nD DATE\nT TIME\nL LONG\nSR SREAL\nR REAL\n"
                           "P PDECIMAL(5,2)\nC STRING(10)\nZ CSTRING(11)\nDT STRING(8)\n"
                           "GDT GROUP,OVER(DT)\nDTD DATE\nDTT TIME\n END\n"
                           "LG STRING(40)\n"
                           " END\n"
                           " END\n";
  OraFile f(decl, "TYPES");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  // bytes shows a field's raw bytes in hex. null_of asks the driver through KOR_OP_NULL, with the
  // field's address and size, whether the field's column was NULL.
  auto bytes = [&](const char* label) { return Hex(f.At(label), f.Field(label).size); };
  auto null_of = [&](const char* label) {
    return f.Entry(KOR_OP_NULL, {reinterpret_cast<intptr_t>(f.At(label)),
                                 static_cast<intptr_t>(f.Field(label).size)});
  };

  f.SetLong("L", 1);
  Kor$FILE_GETfk(f.block(), f.key("LKEY"));
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  // Values are stored little-endian: 200 is C8, -1234 is 0xFB2E and is stored "2E FB", 60000 is
  // 0xEA60, and the date is day 15, month 3, then 2024 as 0x07E8.
  EXPECT_EQ(bytes("B"), "C8");
  EXPECT_EQ(bytes("S"), "2E FB");
  EXPECT_EQ(bytes("US"), "60 EA");
  EXPECT_EQ(bytes("D"), "0F 03 E8 07");
  EXPECT_EQ(f.Long("T"), 360001);
  float sr = 0;
  double r = 0;
  std::memcpy(&sr, f.At("SR"), 4);
  std::memcpy(&r, f.At("R"), 8);
  EXPECT_EQ(sr, 1.5f);
  EXPECT_EQ(r, 2.25);
  EXPECT_EQ(bytes("P"), "F0 12 34");
  // STRING pads with blanks to its size, while CSTRING fills the rest with zero bytes.
  EXPECT_EQ(std::string(f.At("C"), 10), "abc       ");
  EXPECT_EQ(std::string(f.At("Z"), 11), std::string("xyz\0\0\0\0\0\0\0\0", 11));
  // The date-and-time pair: the date, then hundredths, second, minute, hour.
  EXPECT_EQ(bytes("DT"), "0F 03 E8 07 00 2D 1E 0A");
  // LONG: its 2-byte length stays in the field, blanks after the text.
  EXPECT_EQ(std::string(f.At("LG"), 40),
            std::string("\x0A\x00", 2) + "uzun metin" + std::string(28, ' '));
  for (const char* label : {"B", "S", "D", "T", "P", "C", "Z", "DT", "LG"})
    EXPECT_EQ(null_of(label), 0) << label;

  // Key values of every kind go through their forms and find the row.
  for (const char* key : {"DKEY", "PKEY", "ZKEY", "DTKEY"}) {
    // Each key also includes L, so the values now in the buffer, taken from row 1, find row 1
    // again.
    Kor$FILE_GETfk(f.block(), f.key(key));
    EXPECT_EQ(Err(), 0) << key << " " << Kor$FILEERRORMSG();
    EXPECT_EQ(f.Long("L"), 1) << key;
  }
  // A second less in the pair is another value.
  f.At("DT")[5] = 44;
  // Byte 5 is the seconds of the time half; 45 (0x2D) becomes 44, so no row matches.
  Kor$FILE_GETfk(f.block(), f.key("DTKEY"));
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);

  // NULL columns: empty fields and NULL indicators.
  f.SetLong("L", 2);
  // For a NULL column, numbers and dates read as zero bytes, CSTRING as zeros, and STRING and LONG
  // as blanks.
  Kor$FILE_GETfk(f.block(), f.key("LKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(bytes("B"), "00");
  EXPECT_EQ(bytes("D"), "00 00 00 00");
  EXPECT_EQ(bytes("P"), "00 00 00");
  EXPECT_EQ(std::string(f.At("C"), 10), std::string(10, ' '));
  EXPECT_EQ(std::string(f.At("Z"), 11), std::string(11, '\0'));
  EXPECT_EQ(std::string(f.At("DT"), 8), std::string(8, ' '));
  EXPECT_EQ(std::string(f.At("LG"), 40), std::string(40, ' '));
  for (const char* label : {"B", "S", "US", "D", "T", "SR", "R", "P", "C", "Z", "DT", "LG"})
    EXPECT_EQ(null_of(label), 1) << label;
  EXPECT_EQ(null_of("L"), 0);
  // Empty NULL components are matched with IS NULL.
  for (const char* key : {"DKEY", "PKEY", "ZKEY", "DTKEY"}) {
    // The zero and blank components of row 2's keys match its NULL columns, so each key finds row
    // 2.
    Kor$FILE_GETfk(f.block(), f.key(key));
    EXPECT_EQ(Err(), 0) << key << " " << Kor$FILEERRORMSG();
    EXPECT_EQ(f.Long("L"), 2) << key;
  }
}

TEST_F(OracleConversions, NationalSortingGivesTurkishKeyOrder) {
  ASSERT_TRUE(
      kor::platform::WritePrivateProfileString("oracle.ini", "Options", "NlsSort", "TURKISH").ok());
  CreateStudents(*admin_);
  // In Turkish order; their bytes in code page 1254 sort otherwise
  // (Ç 0xC7, İ 0xDD, Ö 0xD6, Ş 0xDE, Ü 0xDC all after Z).
  const std::vector<std::string> turkish = {"Ahmet", "Çelik", "Demir", "Ilgaz", "İnce",
                                            "Özkan", "Şahin", "Uçar",  "Ümit",  "Zeki"};
  // The ids are out of order, so the order that is seen can come only from NAMEKEY.
  const int ids[] = {7, 3, 10, 1, 5, 9, 2, 8, 4, 6};
  for (size_t i = 0; i < turkish.size(); ++i)
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (" + std::to_string(ids[i]) + ", '" + turkish[i] +
               "', 'Ali', NULL, 1, 'x')");
  OraFile f(StudentsDeclaration(alias_), "STUDENTS");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_SET_PROPERTY(f.block(), 29464, 0, "1", -1);
  ASSERT_EQ(Err(), 0);
  // Buffer sizes 1 and 4 are tried; the order must be the same whichever size KOR_OP_BUFFER sets.
  for (const int buffer : {1, 4}) {
    f.Entry(KOR_OP_BUFFER, {buffer, 0, 0, 0});
    Kor$FILE_SETk(f.block(), f.key("NAMEKEY"));
    std::vector<std::string> seen;
    // Reads until an error ends the walk; PREV then walks back from the end in reverse order.
    for (Kor$FILE_NEXT(f.block()); Err() == 0; Kor$FILE_NEXT(f.block()))
      seen.push_back(f.String("SURNAME"));
    EXPECT_EQ(seen, turkish) << "buffer " << buffer;
    seen.clear();
    for (Kor$FILE_PREV(f.block()); Err() == 0; Kor$FILE_PREV(f.block()))
      seen.push_back(f.String("SURNAME"));
    EXPECT_EQ(seen, std::vector<std::string>(turkish.rbegin(), turkish.rend()))
        << "buffer " << buffer;

    // From a value: the range compares in the same order.
    f.SetString("SURNAME", "Ilgaz");
    f.SetString("NAME", "");
    Kor$FILE_SETkk(f.block(), f.key("NAMEKEY"));
    seen.clear();
    for (int i = 0; i < 3; ++i) {
      Kor$FILE_NEXT(f.block());
      ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
      seen.push_back(f.String("SURNAME"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Ilgaz", "İnce", "Özkan"})) << "buffer " << buffer;
    f.SetString("SURNAME", "Ilgaz");
    // "Zzz" sorts after "Ali", so the start lies past the Ilgaz row and PREV returns Ilgaz, Demir
    // and Çelik.
    f.SetString("NAME", "Zzz");
    Kor$FILE_SETkk(f.block(), f.key("NAMEKEY"));
    seen.clear();
    for (int i = 0; i < 3; ++i) {
      Kor$FILE_PREV(f.block());
      ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
      seen.push_back(f.String("SURNAME"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Ilgaz", "Demir", "Çelik"})) << "buffer " << buffer;
    // A change of direction in the middle of Turkish letters.
    Kor$FILE_NEXT(f.block());
    EXPECT_EQ(f.String("SURNAME"), "Demir");
    Kor$FILE_NEXT(f.block());
    EXPECT_EQ(f.String("SURNAME"), "Ilgaz");
    Kor$FILE_NEXT(f.block());
    EXPECT_EQ(f.String("SURNAME"), "İnce");
  }
}

}  // namespace
}  // namespace ora_test
