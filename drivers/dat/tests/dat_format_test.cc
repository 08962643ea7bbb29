// The DAT layout byte for byte: header, descriptors, a record, and a key
// file's header and first leaf, written out by hand from the layouts; plus
// the codecs that the fixtures do not reach (names, scrambling, pictures,
// arrays).
#include <gtest/gtest.h>

#include "dat_harness.h"
#include "format.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
using dat_test::Hex;
using dat_test::ReadBytes;

constexpr const char* kPeople = R"(
PEOPLE    FILE,DRIVER('KORVANE'),PRE(PEO),CREATE
BYID        KEY(PEO:ID)
RECORD      RECORD
ID            LONG
NAME          STRING(6)
            END
          END
)";

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t n) {
  if (from + n > b.size()) return {};
  return std::vector<uint8_t>(b.begin() + static_cast<long>(from),
                              b.begin() + static_cast<long>(from + n));
}

TEST(DatFixture, SmallTableByteForByte) {
  std::string dir = dat_test::FreshDir("fixture");
  BoundTable t(kPeople, "PEOPLE", dir, "PEOPLE.DAT");
  ASSERT_TRUE(t.ok());
  Kor$FILE_CREATE(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
  ASSERT_EQ(Err(), 0);
  t.SetLong(2, 7);
  t.SetString(3, "ALI");
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0);
  Kor$FILE_CLOSE(t.block());

  std::vector<uint8_t> dat = ReadBytes(t.path());
  // Header: signature, flags 0x80, 1 key, 1 record, 0 deleted, 2 fields,
  // no pictures or arrays, record length 10 + 5, record 1 at 85 + 2*27 + 19 + 6.
  const auto header = Hex(
      "43 33 80 00 01 01 00 00 00 00 00 00 00 02 00 00 00 00 00 0F 00 A4 00 00 00"
      "01 00 00 00 01 00 00 00 00 00 00 00"
      "20 20 20 20 20 20 20 20 20 20 20 20"          // reserved
      "20 20 20 20 20 20 20 20 20 20 20 20"          // no memo file
      "50 45 4F 00 00 00 00 00 00 00 00 00 00 00");  // prefix PEO, no work copy, memo length, zero
  ASSERT_EQ(dat.size(), 0xA4u + 15u);
  EXPECT_EQ(Slice(dat, 0, 75), header);
  EXPECT_EQ(Slice(dat, 83, 2), Hex("00 00"));  // no checksum without an owner
  const auto fields =
      Hex("01 50 45 4F 3A 49 44 20 20 20 20 20 20 20 20 20 20 00 00 04 00 00 00 00 00 00 00"
          "03 50 45 4F 3A 4E 41 4D 45 20 20 20 20 20 20 20 20 04 00 06 00 00 00 00 00 00 00");
  EXPECT_EQ(Slice(dat, 85, 54), fields);
  const auto key =
      Hex("01 42 59 49 44 20 20 20 20 20 20 20 20 20 20 20 20 40 04"
          "01 01 00 00 00 04");
  EXPECT_EQ(Slice(dat, 139, 25), key);
  EXPECT_EQ(Slice(dat, 0xA4, 15), Hex("01 00 00 00 00 07 00 00 00 41 4C 49 20 20 20"));

  std::vector<uint8_t> k01 = ReadBytes(dir + "/PEOPLE.K01");
  ASSERT_EQ(k01.size(), 1024u);
  // root 1, 1 entry, 1 node, last leaf 1, last/first record 1, no free node,
  // flags 0x40, 499 / 8 = 62 per node, 1 component, entry length 8, depth 1.
  EXPECT_EQ(Slice(k01, 0, 35),
            Hex("01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00"
                "00 00 00 00 40 3E 01 08 00 01 00"));
  // Leaf: one entry, no neighbours, no parent; record 1, value 7 big-endian
  // with the sign bit inverted.
  EXPECT_EQ(Slice(k01, 512, 21), Hex("01 00 00 00 00 00 00 00 00 00 00 00 00"
                                     "01 00 00 00 80 00 00 07"));
  EXPECT_EQ(Slice(k01, 533, 8), Hex("00 00 00 00 00 00 00 00"));
}

TEST(DatFixture, OwnerScramblesHeaderAndDescriptors) {
  std::string dir = dat_test::FreshDir("owner");
  std::string text = kPeople;
  text.replace(text.find("CREATE"), 6, "CREATE,OWNER('AB')");
  BoundTable t(text, "PEOPLE", dir, "PEOPLE.DAT");
  ASSERT_TRUE(t.ok());
  Kor$FILE_CREATE(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  std::vector<uint8_t> dat = ReadBytes(t.path());
  ASSERT_GE(dat.size(), 0xA4u);
  // key = 0x7F7F + 'A' + 'B' * 256 = 0xC1C0: signature 43 33 -> 83 F2,
  // flags 82 00 -> 42 C1.
  EXPECT_EQ(Slice(dat, 0, 4), Hex("83 F2 42 C1"));
  // Byte 80 lies past the 40 scrambled words; the checksum stays clear.
  std::vector<uint8_t> plain(dat.begin(), dat.begin() + 85);
  for (size_t i = 0; i + 1 < 81; i += 2) {
    plain[i] ^= 0xC0;
    plain[i + 1] ^= 0xC1;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < 83; ++i) sum += plain[i];
  EXPECT_EQ(dat[83] | (dat[84] << 8), sum & 0xFFFF);
  // The first field descriptor is scrambled word by word (13 words + 1 byte).
  EXPECT_EQ(dat[85], 0x01 ^ 0xC0);
  EXPECT_EQ(dat[85 + 26], 0x00);  // offset 26 of the descriptor: its odd last byte
}

TEST(DatFormat, DescriptorNameRule) {
  struct Case {
    const char* full;
    const char* stored;
  } cases[] = {
      {"PEO:IDENTIFIERNAMEXX", "PEO:IDENTIFIERNA"},     // 3-character prefix: 16 characters
      {"PE:IDENTIFIERNAMEXX", "PE:IDENTIFIERNA "},      // shorter: prefix + 12
      {"PEOPLE:IDENTIFIERNAMEXX", "PEO:IDENTIFIERNA"},  // longer: 3 + colon + 12
      {"PLAINNAMETHATISLONG", "PLAINNAMETHATISL"},     {"ID", "ID              "},
  };
  for (const auto& c : cases) {
    auto name = kor::dat::DescriptorName(c.full);
    EXPECT_EQ(std::string(name.data(), 16), c.stored) << c.full;
  }
}

TEST(DatFormat, ScrambleKeyAndChecksum) {
  EXPECT_EQ(kor::dat::ScrambleKey(""), 0x7F7F);
  EXPECT_EQ(kor::dat::ScrambleKey("ABC"), 0xC1C0);  // the odd 'C' does not count
  EXPECT_EQ(kor::dat::ScrambleKey(std::string(4, '\xFF')), (0x7F7F + 0xFFFF * 2) & 0xFFFF);

  kor::dat::Header h;
  h.flags = kor::dat::kFlagCreated | kor::dat::kFlagOwner;
  h.records = 3;
  h.reclen = 15;
  auto sealed = kor::dat::SealHeader(h, true, 0x1234);
  kor::dat::Header back;
  EXPECT_EQ(kor::dat::OpenHeader(sealed, true, 0x1234, &back), 0);
  EXPECT_EQ(back.records, 3u);
  EXPECT_EQ(kor::dat::OpenHeader(sealed, true, 0x1235, &back),
            KOR_ERR_INVALID_DATA);                                                 // wrong owner
  EXPECT_EQ(kor::dat::OpenHeader(sealed, false, 0, &back), KOR_ERR_INVALID_DATA);  // no owner given
  sealed[40] ^= 1;
  EXPECT_EQ(kor::dat::OpenHeader(sealed, true, 0x1234, &back), KOR_ERR_INVALID_DATA);  // checksum
}

TEST(DatFormat, PicturesArraysAndKeysRoundTrip) {
  std::vector<uint8_t> b;
  kor::dat::AppendPicture("n02", &b);
  EXPECT_EQ(b, Hex("04 00 6E 30 32 00"));
  kor::dat::ArrayDescriptor a;
  a.own_dims = 1;
  a.elem_size = 2;
  a.dims = {{3, 8}, {4, 2}};
  kor::dat::AppendArray(a, &b);
  EXPECT_EQ(Slice(b, 6, 14), Hex("01 00 02 00 02 00 03 00 08 00 04 00 02 00"));
  size_t pos = 0;
  std::string pic;
  ASSERT_TRUE(kor::dat::DecodePicture(b, &pos, &pic));
  EXPECT_EQ(pic, "n02");
  kor::dat::ArrayDescriptor back;
  ASSERT_TRUE(kor::dat::DecodeArray(b, &pos, &back));
  EXPECT_EQ(back.dims.size(), 2u);
  EXPECT_EQ(back.dims[0].stride, 8);
  EXPECT_EQ(pos, b.size());
  // Truncated input is refused, never read past.
  std::vector<uint8_t> cut(b.begin(), b.end() - 1);
  pos = 6;
  EXPECT_FALSE(kor::dat::DecodeArray(cut, &pos, &back));
  kor::dat::KeyDescriptor kd;
  pos = 0;
  EXPECT_FALSE(kor::dat::DecodeKey(Hex("05 41 42"), &pos, &kd));
}

}  // namespace
