// Field values as text, and CLEAR, by record description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/decl.h"
#include "kor/values.h"

namespace {

// Fields of the packed runtime structs are read by value: a test macro would
// otherwise bind a reference to a possibly misaligned member.
template <class T>
T val(T x) {
  return x;
}

// The record holds one field of each type tested below. It also has a GROUP laid OVER the
// STRING(8) OT, and a GROUP with DIM(2), so REP is two copies of a BYTE and a STRING(2), 6 bytes
// in all.
const char* kAll = R"(
T      FILE,DRIVER('X'),PRE(T)
R      RECORD
B        BYTE
S        SHORT
US       USHORT
L        LONG
UL       ULONG
SR       SREAL
RL       REAL
DC       DECIMAL(5,2)
PD       PDECIMAL(4,1)
DT       DATE
TM       TIME
ST       STRING(6)
CS       CSTRING(6)
PS       PSTRING(6)
AR       SHORT,DIM(3)
OT       STRING(8)
GT       GROUP,OVER(OT)
TR         DATE
SA         TIME
         END
REP      GROUP,DIM(2)
RA         BYTE
RB         STRING(2)
         END
       END
     END
)";

class FieldText : public ::testing::Test {
 protected:
  // Each test gets a fresh parse of kAll and works in the record buffer of the first table. A
  // failed parse stops the test before rec_ is used.
  void SetUp() override {
    std::string error;
    schema_ = kor::Schema::parse(kAll, error);
    ASSERT_TRUE(schema_) << error;
    table_ = schema_->tables()[0].get();
    rec_ = table_->block()->record;
  }
  const KorField& f(const char* label) { return *table_->field(label); }
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
  char* rec_ = nullptr;
};

// Each row stores text and reads it back. DECIMAL(5,2) prints two places and rounds 1.005 to 1.01.
// Dates accept YYYY-MM-DD or DD/MM/YYYY and print the first form, and empty text gives an empty
// date or time. A short time gains its seconds and hundredths, CSTRING holds 5 characters, and
// bytes outside ASCII pass through unchanged.
TEST_F(FieldText, RoundTripsEveryType) {
  struct Row {
    const char *label, *in, *out;
  } rows[] = {
      {"B", "255", "255"},
      {"S", "-32768", "-32768"},
      {"US", "65535", "65535"},
      {"L", "-2147483648", "-2147483648"},
      {"UL", "4294967295", "4294967295"},
      {"SR", "0.1", "0.1"},
      {"RL", "-1234.5678", "-1234.5678"},
      {"DC", "-12.3", "-12.30"},
      {"DC", "1.005", "1.01"},
      {"PD", "999.9", "999.9"},
      {"DT", "2024-03-05", "2024-03-05"},
      {"DT", "05/03/2024", "2024-03-05"},
      {"DT", "", ""},
      {"TM", "09:05:30.25", "09:05:30.25"},
      {"TM", "23:59", "23:59:00.00"},
      {"TM", "", ""},
      {"ST", "ab", "ab"},
      {"ST", "abcdef", "abcdef"},
      {"CS", "abcde", "abcde"},
      {"PS", "xyz", "xyz"},
      {"AR", "1;-2;3", "1;-2;3"},
      {"ST", "\xDE\xFD", "\xDE\xFD"},
  };
  for (const auto& r : rows) {
    std::string error;
    ASSERT_TRUE(kor::FieldFromText(f(r.label), rec_, r.in, &error)) << r.label << ": " << error;
    EXPECT_EQ(kor::FieldToText(f(r.label), rec_), r.out) << r.label << " " << r.in;
  }
}

// Integers are stored low byte first, so -2 is FE FF and 258 is 02 01 00 00. STRING pads with
// spaces, and PSTRING starts with a length byte and pads with zeros. DATE uses the same day, month
// and little-endian year layout as Kor$DateToField.
TEST_F(FieldText, StoredBytesAreLittleEndianAndPadded) {
  ASSERT_TRUE(kor::FieldFromText(f("S"), rec_, "-2"));
  EXPECT_EQ(static_cast<uint8_t>(rec_[f("S").offset]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(rec_[f("S").offset + 1]), 0xFF);
  ASSERT_TRUE(kor::FieldFromText(f("L"), rec_, "258"));
  EXPECT_EQ(std::memcmp(rec_ + f("L").offset, "\x02\x01\x00\x00", 4), 0);
  ASSERT_TRUE(kor::FieldFromText(f("ST"), rec_, "ab"));
  EXPECT_EQ(std::memcmp(rec_ + f("ST").offset, "ab    ", 6), 0);
  ASSERT_TRUE(kor::FieldFromText(f("PS"), rec_, "ab"));
  EXPECT_EQ(std::memcmp(rec_ + f("PS").offset,
                        "\x02"
                        "ab\0\0\0",
                        6),
            0);
  ASSERT_TRUE(kor::FieldFromText(f("DT"), rec_, "2024-03-05"));
  EXPECT_EQ(std::memcmp(rec_ + f("DT").offset, "\x05\x03\xE8\x07", 4), 0);
  ASSERT_TRUE(kor::FieldFromText(f("AR"), rec_, "1;2;-1"));
  EXPECT_EQ(std::memcmp(rec_ + f("AR").offset, "\x01\x00\x02\x00\xFF\xFF", 6), 0);
  // Element indexes start at 0: index 2 is the third short, -1, and index 1 replaces the 2.
  EXPECT_EQ(kor::ElementToText(f("AR"), rec_, 2), "-1");
  ASSERT_TRUE(kor::ElementFromText(f("AR"), rec_, 1, "7"));
  EXPECT_EQ(kor::FieldToText(f("AR"), rec_), "1;7;-1");
}

// Each refusal returns false and sets the message shown. Every byte of the record stays as it was,
// checked against a copy taken before the loop. CSTRING keeps one of its 6 bytes for the
// terminator, so 6 characters are too many, and element messages count from 1.
TEST_F(FieldText, RefusesWhatDoesNotFitAndLeavesTheRecord) {
  struct Row {
    const char *label, *in, *why;
  } rows[] = {
      {"B", "256", "'256' is out of range for BYTE"},
      {"S", "40000", "'40000' is out of range for SHORT"},
      {"US", "-1", "'-1' is out of range for USHORT"},
      {"L", "1.5", "'1.5' is not a whole number"},
      {"L", "x", "'x' is not a number"},
      {"RL", "1e999", "'1e999' is not a number"},
      {"DC", "1000", "'1000' does not fit in 5 digits with 2 places"},
      {"DT", "2024-02-30", "'2024-02-30' is not a date (YYYY-MM-DD or DD/MM/YYYY)"},
      {"DT", "tomorrow", "'tomorrow' is not a date (YYYY-MM-DD or DD/MM/YYYY)"},
      {"TM", "24:00", "'24:00' is not a time (HH:MM[:SS[.cc]])"},
      {"ST", "abcdefg", "text of 7 bytes is longer than 6"},
      {"CS", "abcdef", "text of 6 bytes is longer than 5"},
      {"AR", "1;2", "expected 3 elements separated by ';', got 2"},
      {"AR", "1;x;3", "element 2: 'x' is not a number"},
  };
  std::vector<char> before(rec_, rec_ + table_->RecordSize());
  for (const auto& r : rows) {
    std::string error;
    EXPECT_FALSE(kor::FieldFromText(f(r.label), rec_, r.in, &error)) << r.label << " " << r.in;
    EXPECT_EQ(error, r.why);
    EXPECT_EQ(std::memcmp(before.data(), rec_, before.size()), 0) << r.label << " " << r.in;
  }
}

// A packed field whose nibble is not a digit prints as # followed by its bytes in hex, rather than
// failing.
TEST_F(FieldText, UnreadablePackedBytesShowAsHex) {
  std::memcpy(rec_ + f("DC").offset, "\x00\xAB\x00", 3);
  EXPECT_EQ(kor::FieldToText(f("DC"), rec_), "#00AB00");
}

// Mode 0 clears to blanks: strings become spaces, while CSTRING, integers and packed fields become
// zeros. A date becomes 0, which prints as empty, and each REP element gets a zero BYTE and a
// blank STRING(2).
TEST_F(FieldText, ClearByType) {
  const KorClassDesc& d = table_->desc();
  auto bytes = [&](const char* label) {
    const KorField& x = f(label);
    return std::string(rec_ + x.offset, x.size);
  };
  std::memset(rec_, 0x5A, table_->RecordSize());
  Kor$CLEAR(&d, rec_, 0);
  EXPECT_EQ(bytes("ST"), "      ");
  EXPECT_EQ(bytes("CS"), std::string(6, '\0'));
  EXPECT_EQ(bytes("S"), std::string(2, '\0'));
  EXPECT_EQ(bytes("DC"), std::string(3, '\0'));
  EXPECT_EQ(bytes("OT"), "        ");  // GTARIH lies over it and is left alone
  EXPECT_EQ(bytes("REP"), std::string("\0  \0  ", 6));
  EXPECT_EQ(kor::FieldToText(f("DT"), rec_), "");

  // Mode 1 fills each field with its largest value. Strings get 0xFF, with CSTRING keeping its
  // terminator and PSTRING a length of 5, and a signed SHORT gets 7FFF low byte first.
  // DECIMAL(5,2) gets 999.99, dates and times their last day and last hundredth, and REAL the
  // largest double.
  Kor$CLEAR(&d, rec_, 1);
  EXPECT_EQ(bytes("ST"), std::string(6, '\xFF'));
  EXPECT_EQ(bytes("CS"), std::string(5, '\xFF') + '\0');
  EXPECT_EQ(bytes("PS"), "\x05" + std::string(5, '\xFF'));
  EXPECT_EQ(bytes("S"), "\xFF\x7F");
  EXPECT_EQ(bytes("US"), "\xFF\xFF");
  EXPECT_EQ(bytes("DC"), "\x09\x99\x99");
  EXPECT_EQ(bytes("PD"), std::string("\x00\x99\x99", 3));  // 4 digits: the pad nibble stays zero
  EXPECT_EQ(kor::FieldToText(f("DT"), rec_), "9999-12-31");
  EXPECT_EQ(kor::FieldToText(f("TM"), rec_), "23:59:59.99");
  EXPECT_EQ(kor::FieldToText(f("RL"), rec_), "1.7976931348623157e+308");
  EXPECT_EQ(kor::FieldToText(f("AR"), rec_), "32767;32767;32767");
  EXPECT_EQ(bytes("REP"), std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6));

  // Mode -1 fills each field with its smallest value. Strings become zeros, and signed integers
  // take their minimum low byte first. DECIMAL gets -999.99 with sign nibble F, SREAL the lowest
  // float, and a date all zeros.
  Kor$CLEAR(&d, rec_, -1);
  EXPECT_EQ(bytes("ST"), std::string(6, '\0'));
  EXPECT_EQ(bytes("S"), std::string("\x00\x80", 2));
  EXPECT_EQ(bytes("L"), std::string("\x00\x00\x00\x80", 4));
  EXPECT_EQ(bytes("DC"), "\xF9\x99\x99");
  EXPECT_EQ(kor::FieldToText(f("DC"), rec_), "-999.99");
  EXPECT_EQ(kor::FieldToText(f("SR"), rec_), "-3.4028235e+38");
  EXPECT_EQ(bytes("DT"), std::string(4, '\0'));
}

}  // namespace
