// The DBF bytes the engine writes and the files it accepts or refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf_format.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "engine_test_util.h"
#include "kor/errors.h"

namespace kor::xbase {
namespace {

using testing::FixedDate;
using testing::ReadAll;
using testing::TwoFields;
using testing::WriteAll;

// Builds one 32-byte field descriptor in the layout the engine writes. The name is copied from
// offset 0 without a terminator, the type goes at 11, the width at 16 and the decimals at 17, and
// every other byte stays zero.
std::vector<uint8_t> Descriptor(const char* name, char type, uint8_t width, uint8_t decimals) {
  std::vector<uint8_t> d(32, 0);
  std::memcpy(d.data(), name, std::strlen(name));
  d[11] = static_cast<uint8_t>(type);
  d[16] = width;
  d[17] = decimals;
  return d;
}

// An empty table is the 32-byte header, one descriptor per field, 0x0D to end the descriptors,
// then 0x1A as the end-of-file marker, with no record bytes between them.
TEST(XbaseFormat, CreateWritesHeaderDescriptorsAndBothMarkers) {
  Engine engine(FixedDate);
  ASSERT_EQ(engine.Create("T.XDB", TwoFields(), kDialectFoxPro), 0);
  // Bytes 8-9 hold the header length, little-endian: 32 for the header, plus 2 × 32 for the
  // descriptors, plus 1 for the 0x0D, which gives 97. Bytes 10-11 hold the record length: 1
  // deletion byte + 10 + 8 = 19. The record count at bytes 4-7 is zero.
  std::vector<uint8_t> want = {0x03, 124, 3, 9, 0, 0, 0, 0, 97, 0, 19, 0};
  // Pads the header to its full 32 bytes with zeros, so byte 28 is zero when the table is created
  // without kCreateCompound.
  want.resize(32, 0);
  for (const auto& d : {Descriptor("NAME", 'C', 10, 0), Descriptor("AMOUNT", 'N', 8, 2)})
    want.insert(want.end(), d.begin(), d.end());
  want.push_back(0x0D);
  want.push_back(0x1A);
  EXPECT_EQ(ReadAll("T.XDB"), want);
}

TEST(XbaseFormat, AppendLeavesRecordThenEndMarkerAndCountsIt) {
  // The same bytes must come out whether the table is opened buffered, unbuffered or shared.
  for (const int flags :
       {kDialectFoxPro, kDialectFoxPro | kOpenUnbuffered, kDialectFoxPro | kOpenShared}) {
    SCOPED_TRACE(flags);
    Engine engine(FixedDate);
    // Create runs again on every pass, so no record from an earlier pass stays in the file.
    ASSERT_EQ(engine.Create("T.XDB", TwoFields(), kDialectFoxPro), 0);
    int h = 0;
    ASSERT_EQ(engine.Open(&h, "T.XDB", flags), 0);
    ASSERT_EQ(engine.PutText(h, 0, "Ayse"), 0);
    ASSERT_EQ(engine.PutDouble(h, 1, -12.5), 0);
    ASSERT_EQ(engine.Append(h), 0);
    ASSERT_EQ(engine.Close(h), 0);
    const std::vector<uint8_t> bytes = ReadAll("T.XDB");
    // The record takes the place of the old 0x1A and a new 0x1A follows it: 97 + 19 + 1 = 117
    // bytes.
    ASSERT_EQ(bytes.size(), 97u + 19u + 1u);
    EXPECT_EQ(bytes[4], 1);
    // The record is a space for "not deleted", then NAME left-justified and padded to 10, then
    // AMOUNT right-justified in 8 with two decimals.
    EXPECT_EQ(std::string(bytes.begin() + 97, bytes.begin() + 116), " Ayse        -12.50");
    EXPECT_EQ(bytes.back(), 0x1A);
  }
}

// One table layout, the dialect it is created in, and the byte 0 it must get.
struct VersionCase {
  const char* what;
  std::vector<FieldSpec> fields;
  int dialect;
  uint8_t version;
};

TEST(XbaseFormat, VersionByteFollowsMemoFieldsAndDialect) {
  // Without memo fields both dialects write the same byte 0. A memo field gives a different byte 0
  // in each dialect.
  const std::vector<VersionCase> cases = {
      {"plain fields",
       {{"A", 'C', 3}, {"B", 'D', 0}, {"C", 'L', 0}, {"D", 'N', 5, 2}},
       kDialectFoxPro,
       0x03},
      {"plain fields, FoxBase", {{"A", 'C', 3}}, kDialectFoxBase, 0x03},
      {"memo field", {{"A", 'C', 3}, {"M", 'M', 0}}, kDialectFoxPro, 0xF5},
      {"memo field, FoxBase", {{"A", 'C', 3}, {"M", 'M', 0}}, kDialectFoxBase, 0x83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine(FixedDate);
    ASSERT_EQ(engine.Create("V.XDB", c.fields, c.dialect), 0);
    EXPECT_EQ(ReadAll("V.XDB")[0], c.version);
  }
}

// Any width given for D, L or M is overridden: D becomes 8, L becomes 1 and M becomes 10. The
// record length is then 1 + 8 + 1 + 10 = 20.
TEST(XbaseFormat, FixedWidthsAndCompoundFlag) {
  Engine engine(FixedDate);
  ASSERT_EQ(
      engine.Create("W.XDB", std::vector<FieldSpec>{{"D", 'D', 3}, {"L", 'L', 7}, {"M", 'M', 1}},
                    kDialectFoxPro | kCreateCompound),
      0);
  const auto bytes = ReadAll("W.XDB");
  // Descriptor i (from 0) starts at 32 × (i + 1), and +16 is its width byte.
  EXPECT_EQ(bytes[32 + 16], 8);
  EXPECT_EQ(bytes[64 + 16], 1);
  EXPECT_EQ(bytes[96 + 16], 10);
  EXPECT_EQ(bytes[10], 1 + 8 + 1 + 10);
  // kCreateCompound is what sets header byte 28 to 1.
  EXPECT_EQ(bytes[28], 1);
}

struct LimitCase {
  const char* what;
  std::vector<FieldSpec> fields;
  int dialect;
  int result;
};

// Makes n character fields of the given width, named F0, F1 and so on, so that only the count or
// the width is being tested.
std::vector<FieldSpec> Many(int n, int width) {
  std::vector<FieldSpec> v;
  for (int i = 0; i < n; ++i) v.push_back({"F" + std::to_string(i), 'C', width});
  return v;
}

TEST(XbaseFormat, CreateEnforcesTheDialectLimits) {
  // The cases come in pairs, one on each side of a limit: the field count, the name length, the
  // width for each type, the decimals, the types each dialect allows, and the total record length.
  const std::vector<LimitCase> cases = {
      {"no fields", {}, kDialectFoxPro, kErrFieldCount},
      {"255 fields", Many(255, 1), kDialectFoxPro, 0},
      {"256 fields", Many(256, 1), kDialectFoxPro, kErrFieldCount},
      {"128 fields, FoxBase", Many(128, 1), kDialectFoxBase, 0},
      {"129 fields, FoxBase", Many(129, 1), kDialectFoxBase, kErrFieldCount},
      {"empty name", {{"", 'C', 1}}, kDialectFoxPro, kErrFieldName},
      {"12-character name", {{"ABCDEFGHIJKL", 'C', 1}}, kDialectFoxPro, kErrFieldName},
      {"11-character name", {{"ABCDEFGHIJK", 'C', 1}}, kDialectFoxPro, 0},
      {"C 0", {{"A", 'C', 0}}, kDialectFoxPro, kErrFieldLength},
      {"C 254", {{"A", 'C', 254}}, kDialectFoxPro, 0},
      {"C 300", {{"A", 'C', 300}}, kDialectFoxPro, kErrFieldLength},
      {"N 20", {{"A", 'N', 20}}, kDialectFoxPro, 0},
      {"N 21", {{"A", 'N', 21}}, kDialectFoxPro, kErrFieldLength},
      {"N 20, FoxBase", {{"A", 'N', 20}}, kDialectFoxBase, kErrFieldLength},
      {"N 19, FoxBase", {{"A", 'N', 19}}, kDialectFoxBase, 0},
      {"N 5,2", {{"A", 'N', 5, 2}}, kDialectFoxPro, 0},
      {"N 5,4", {{"A", 'N', 5, 4}}, kDialectFoxPro, kErrDecimals},
      {"N 19,16 FoxBase", {{"A", 'N', 19, 16}}, kDialectFoxBase, kErrDecimals},
      {"N 19,15 FoxBase", {{"A", 'N', 19, 15}}, kDialectFoxBase, 0},
      {"F", {{"A", 'F', 10, 2}}, kDialectFoxPro, 0},
      {"F, FoxBase", {{"A", 'F', 10, 2}}, kDialectFoxBase, kErrFieldType},
      {"type X", {{"A", 'X', 10}}, kDialectFoxPro, kErrFieldType},
      {"record 4000",
       [] {
         // 15 × 254 = 3810 bytes, plus 189, plus the deletion byte, gives a record length of
         // exactly 4000.
         auto v = Many(15, 254);
         v.push_back({"Z", 'C', 189});
         return v;
       }(),
       kDialectFoxPro, 0},
      {"record 4001",
       [] {
         auto v = Many(15, 254);
         // One more byte in the last field makes 4001, one past the accepted length.
         v.push_back({"Z", 'C', 190});
         return v;
       }(),
       kDialectFoxPro, kErrRecordLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine(FixedDate);
    // Every case reuses L.XDB, and a fresh engine is used for each case.
    EXPECT_EQ(engine.Create("L.XDB", c.fields, c.dialect), c.result);
  }
}

// Builds a table file by hand: one header, the given descriptors, 0x0D, 0x1A.
std::vector<uint8_t> Handmade(uint8_t version, const std::vector<std::vector<uint8_t>>& descriptors,
                              uint16_t record_length) {
  // The header length stored is 32 × descriptors + 33, which counts the header, the descriptors
  // and the 0x0D. The record count stays zero. The record length is written as given and is not
  // checked here, so tests can build files whose header disagrees with their descriptors.
  std::vector<uint8_t> b(32, 0);
  b[0] = version;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  // With one descriptor this gives 65, and with 70 descriptors it gives 2273.
  Put16(&b[8], static_cast<uint16_t>(32 * descriptors.size() + 33));
  Put16(&b[10], record_length);
  for (const auto& d : descriptors) b.insert(b.end(), d.begin(), d.end());
  b.push_back(0x0D);
  b.push_back(0x1A);
  return b;
}

TEST(XbaseFormat, WideCharacterFieldTakesTheHighWidthByte) {
  // On a C field the decimals byte is read as the high byte of the width: 1 × 256 + 44 = 300, and
  // the decimals then read as 0. The record length 301 = 1 + 300 matches, so Open accepts the
  // file.
  WriteAll("WIDE.XDB", Handmade(0x03, {Descriptor("TEXT", 'C', 44, 1)}, 301));
  Engine engine(FixedDate);
  int h = 0;
  ASSERT_EQ(engine.Open(&h, "WIDE.XDB", kDialectFoxPro), 0);
  EXPECT_EQ(engine.FieldAt(h, 0)->width, 300u);
  EXPECT_EQ(engine.FieldAt(h, 0)->decimals, 0u);
}

TEST(XbaseFormat, RecordAboveTheCacheSizeStillCachesOne) {
  // The number of records cached goes down as records grow, and it never drops below one, even
  // when a record is larger than 16384 bytes.
  EXPECT_EQ(CacheCapacity(19), 2048u / 19u);
  EXPECT_EQ(CacheCapacity(128), 8u);
  EXPECT_EQ(CacheCapacity(4000), 4u);
  EXPECT_EQ(CacheCapacity(16385), 1u);
  EXPECT_EQ(CacheCapacity(40000), 1u);
  // 70 character fields of 254: a record of 17781 bytes.
  std::vector<std::vector<uint8_t>> d;
  for (int i = 0; i < 70; ++i)
    d.push_back(Descriptor(("F" + std::to_string(i)).c_str(), 'C', 254, 0));
  // The record length is 1 + 70 × 254 = 17781. The header is 70 × 32 + 33 = 2273.
  WriteAll("BIG.XDB", Handmade(0x03, d, 1 + 70 * 254));
  Engine engine(FixedDate);
  int h = 0;
  ASSERT_EQ(engine.Open(&h, "BIG.XDB", kDialectFoxPro), 0);
  // Field 69 lies at the very end of the record, so the record buffer must span all 17781 bytes.
  ASSERT_EQ(engine.PutText(h, 69, "last"), 0);
  ASSERT_EQ(engine.Append(h), 0);
  ASSERT_EQ(engine.PutText(h, 0, "first"), 0);
  ASSERT_EQ(engine.Append(h), 0);
  // Reading record 1 back after the second append shows the single-record cache giving up record 2
  // without losing record 1.
  ASSERT_EQ(engine.Read(h, 1), 0);
  std::string text;
  ASSERT_EQ(engine.GetText(h, 69, &text), 0);
  EXPECT_EQ(text.substr(0, 4), "last");
  ASSERT_EQ(engine.Close(h), 0);
  // Header, two full records and the closing 0x1A.
  EXPECT_EQ(ReadAll("BIG.XDB").size(), 70u * 32 + 33 + 2u * 17781 + 1);
}

// damage changes a copy of an engine-made file in place. result is what Open must return for that
// copy.
struct CorruptCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  int dialect;
  int result;
};

// Each case opens with a fresh engine. A refused open must not leave a handle behind.
TEST(XbaseFormat, DamagedFilesAnswerTheirErrorAndNeverCrash) {
  // The offsets in these cases are: 8-9 header length, 10-11 record length, 28 table flag, 32 the
  // first descriptor (NAME), 64 the second (AMOUNT), and 96 the 0x0D. A header length of 65 ends
  // after NAME and cuts AMOUNT off. A size of 20 is shorter than the 32-byte header.
  const std::vector<CorruptCase> cases = {
      {"intact", [](auto&) {}, kDialectFoxPro, 0},
      {"intact, FoxBase", [](auto&) {}, kDialectFoxBase, 0},
      {"FoxBase memo version in the default dialect", [](auto& b) { b[0] = 0x83; }, kDialectFoxPro,
       kErrVersion},
      {"default memo version in FoxBase", [](auto& b) { b[0] = 0xF5; }, kDialectFoxBase,
       kErrVersion},
      {"unknown version", [](auto& b) { b[0] = 0x30; }, kDialectFoxPro, kErrVersion},
      {"table flag 2", [](auto& b) { b[28] = 2; }, kDialectFoxPro, kErrCompoundFlag},
      {"header length 10", [](auto& b) { Put16(&b[8], 10); }, kDialectFoxPro, kErrHeaderLength},
      {"header length beyond the file", [](auto& b) { Put16(&b[8], 60000); }, kDialectFoxPro,
       kErrHeaderLength},
      {"no end of descriptors", [](auto& b) { b[96] = 'X'; }, kDialectFoxPro, kErrHeaderLength},
      {"header length cuts the descriptors", [](auto& b) { Put16(&b[8], 65); }, kDialectFoxPro,
       kErrHeaderLength},
      {"record length disagrees", [](auto& b) { Put16(&b[10], 20); }, kDialectFoxPro,
       kErrRecordLength},
      {"zero width",
       [](auto& b) {
         // Both bytes are cleared because a C width is read as 16 bits across the width and
         // decimals bytes.
         b[32 + 16] = 0;
         b[32 + 17] = 0;
       },
       kDialectFoxPro, kErrFieldLength},
      {"unknown type", [](auto& b) { b[64 + 11] = 'Q'; }, kDialectFoxPro, kErrFieldType},
      {"decimals as wide as the field", [](auto& b) { b[64 + 17] = 8; }, kDialectFoxPro,
       kErrDecimals},
      {"memo field in a plain table", [](auto& b) { b[32 + 11] = 'M'; }, kDialectFoxPro,
       kErrVersion},
      {"no descriptors", [](auto& b) { b[32] = 0x0D; }, kDialectFoxPro, kErrFieldCount},
      {"cut in the header", [](auto& b) { b.resize(20); }, kDialectFoxPro, kErrHeaderLength},
      {"empty file", [](auto& b) { b.clear(); }, kDialectFoxPro, kErrHeaderLength},
  };
  Engine maker(FixedDate);
  // The good file is made once by the engine, so each case changes only what its damage touches.
  ASSERT_EQ(maker.Create("GOOD.XDB", TwoFields(), kDialectFoxPro), 0);
  const std::vector<uint8_t> good = ReadAll("GOOD.XDB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteAll("BAD.XDB", bytes);
    Engine engine(FixedDate);
    int h = 0;
    EXPECT_EQ(engine.Open(&h, "BAD.XDB", c.dialect), c.result);
    // OpenHandles counts one handle after a successful open and none after any refusal.
    EXPECT_EQ(engine.OpenHandles(), c.result == 0 ? 1 : 0);
  }
}

TEST(XbaseFormat, OpenFailuresOfTheFileItself) {
  Engine engine(FixedDate);
  int h = 0;
  // A missing file and a missing directory give different codes.
  EXPECT_EQ(engine.Open(&h, "MISSING.XDB", kDialectFoxPro), kErrFileNotFound);
  EXPECT_EQ(engine.Open(&h, "NO_DIR/MISSING.XDB", kDialectFoxPro), kErrPathNotFound);
  ASSERT_EQ(engine.Create("X.XDB", TwoFields(), kDialectFoxPro), 0);
  ASSERT_EQ(engine.Open(&h, "X.XDB", kDialectFoxPro), 0);
  int other = 0;
  // X.XDB is still open exclusively through h, so a second open, even a shared one, is refused.
  EXPECT_EQ(engine.Open(&other, "X.XDB", kDialectFoxPro | kOpenShared), kErrAccessDenied);
}

TEST(XbaseFormat, HandleTableHoldsAtMostTwoHundredFifty) {
  Engine engine(FixedDate);
  ASSERT_EQ(engine.Create("H.XDB", TwoFields(), kDialectFoxPro), 0);
  std::vector<int> handles;
  // All kMaxHandles opens of the same file succeed because each one is shared and read-only. The
  // next open fails for want of a handle, not for sharing.
  for (int i = 0; i < kMaxHandles; ++i) {
    int h = 0;
    ASSERT_EQ(engine.Open(&h, "H.XDB", kDialectFoxPro | kOpenShared | kOpenReadOnly), 0) << i;
    handles.push_back(h);
  }
  int h = 0;
  EXPECT_EQ(engine.Open(&h, "H.XDB", kDialectFoxPro | kOpenShared | kOpenReadOnly), kErrNoHandles);
  ASSERT_EQ(engine.Close(handles[7]), 0);
  EXPECT_EQ(engine.Open(&h, "H.XDB", kDialectFoxPro | kOpenShared | kOpenReadOnly), 0);
  // The slot freed by Close is the one handed out again, so the reopened handle has the same
  // number as handles[7].
  EXPECT_EQ(h, handles[7]);
}

struct LockCase {
  const char* what;
  LockRange got;
  LockRange want;
};

// A first argument of 1 selects scheme A and 0 selects scheme B. In A, the header byte is
// 0x7FFFFFFE and record n is at 0x7FFFFFFE − n. In B, record n is at 0x40000000 + header length +
// (n − 1) × record length. For record 3 that is 97 + 2 × 20 = 137 = 0x89.
TEST(XbaseFormat, LockOffsetsOfBothSchemes) {
  const std::vector<LockCase> cases = {
      {"A record 1", RecordLock(1, 97, 20, 1), {0x7FFFFFFD, 1}},
      {"A header", HeaderLock(1), {0x7FFFFFFE, 1}},
      {"A whole file of 10", WholeFileLock(1, 10), {0x7F29D48D, 14035826}},
      {"B record 3", RecordLock(0, 97, 20, 3), {0x40000089, 1}},
      {"B header", HeaderLock(0), {0x40000000, 1}},
      {"B whole file", WholeFileLock(0, 10), {0x40000000, 0x40000000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  // Scheme A's whole-file range ends at the header byte; scheme B's covers
  // the header byte and the last record byte of a table at its largest.
  const LockRange a = WholeFileLock(1, 10);
  // 0x7F29D48D + 14035826 − 1 = 0x7FFFFFFE, so the range ends exactly at scheme A's header byte.
  EXPECT_EQ(a.offset + a.length - 1, 0x7FFFFFFEu);
  const LockRange b = WholeFileLock(0, 10);
  // Record one million of 20-byte records must still lie inside B's whole-file range.
  const LockRange last = RecordLock(0, 97, 20, 1000000);
  EXPECT_LE(b.offset, HeaderLock(0).offset);
  EXPECT_GT(b.offset + b.length, last.offset);
}

// The engine's code, what HostCode makes of it, and what SequenceHostCode makes of it.
struct MapCase {
  int engine;
  int host;
  int in_sequence;
};

TEST(XbaseFormat, EngineResultsAsTheRuntimeSeesThem) {
  // Positive statuses become 0 for HostCode. Within a sequence, the empty-date status and 204
  // become KOR_ERR_NO_RECORD. Negative engine errors map to runtime codes. A code already in the
  // runtime's range, such as KOR_ERR_LOCKED, passes through unchanged.
  const std::vector<MapCase> cases = {
      {0, 0, 0},
      {kStatusDeleted, 0, 0},
      {kStatusEmptyDate, 0, KOR_ERR_NO_RECORD},
      {204, 0, KOR_ERR_NO_RECORD},
      {kStatusTextCut, 0, 0},
      {214, 0, 0},
      {kErrReposition, KOR_ERR_RECORD_NOT_FOUND, KOR_ERR_NO_RECORD},
      {kErrFileNotFound, KOR_ERR_NOT_FOUND, KOR_ERR_NOT_FOUND},
      {kErrVersion, KOR_ERR_INVALID_DATA, KOR_ERR_INVALID_DATA},
      {kErrMustLock, KOR_ERR_NEEDS_LOCK, KOR_ERR_NEEDS_LOCK},
      {kErrLockNotGranted, KOR_ERR_LOCKED, KOR_ERR_LOCKED},
      {kErrBadData, KOR_ERR_DRIVER, KOR_ERR_DRIVER},
      {-238, KOR_ERR_SHARING_OVERFLOW, KOR_ERR_SHARING_OVERFLOW},
      // A failed seek has no row: the runtime has no negative codes.
      {kErrSeek, KOR_ERR_ACCESS_DENIED, KOR_ERR_ACCESS_DENIED},
      {KOR_ERR_LOCKED, KOR_ERR_LOCKED, KOR_ERR_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    EXPECT_EQ(HostCode(c.engine), c.host);
    EXPECT_EQ(SequenceHostCode(c.engine), c.in_sequence);
  }
  EXPECT_EQ(EngineErrorRowIndex(-201), 0);
  // The row index is −code − 201: −201 gives 0, and −249 gives 249 − 201 = 48.
  EXPECT_EQ(EngineErrorRowIndex(-249), 48);
  EXPECT_EQ(FindEngineError(-249)->message, "invalid page size in blocks");
  // Every message in the table must be shorter than 38 characters.
  for (const auto& row : EngineErrorTable()) EXPECT_LT(row.message.size(), 38u) << row.engine;
}

}  // namespace
}  // namespace kor::xbase
