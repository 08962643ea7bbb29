// The journal's and the logs' bytes, and the names of both.
#include <gtest/gtest.h>

#include "platform/profile.h"
#include "txn/txn.h"
#include "txn_test_util.h"

namespace kor::dat::txn {
namespace {

using test::Bytes;
using test::Pattern;
using test::ReadAll;
using test::ScratchDir;
using test::WriteAll;

// Builds the log's or record's path field: the path's bytes, then zeros up to layout::kPathSize.
// JournalRecordBytes shows the field is 83 - 4 = 79 bytes.
Bytes PathField(const std::string& path) {
  Bytes b(path.begin(), path.end());
  b.resize(layout::kPathSize, 0);
  return b;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Turns an encoded trailer into Bytes so it can be appended to an expected log. The fields go in
// the order offset, count, file.
Bytes TrailerBytes(uint32_t offset, uint16_t count, uint16_t file) {
  auto t = EncodeTrailer(Trailer{offset, count, file});
  return Bytes(t.begin(), t.end());
}

// Turns an encoded journal record into Bytes, in the order file number, owner, path.
Bytes RecordBytes(uint16_t file, uint16_t owner, const std::string& path) {
  auto r = EncodeRecord(JournalRecord{file, owner, path});
  return Bytes(r.begin(), r.end());
}

// Each field is written least significant byte first, so offset 0x01020304 becomes 04 03 02 01;
// the 8 bytes decode back to the same trailer.
TEST(TxnLayout, TrailerIsOffsetCountFileLittleEndian) {
  auto b = EncodeTrailer(Trailer{0x01020304, 0x0506, 0x0708});
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07}));
  EXPECT_EQ(DecodeTrailer(b), (Trailer{0x01020304, 0x0506, 0x0708}));
}

// Two 16-bit numbers, little-endian, then the 79-byte path field, padded with zeros.
TEST(TxnLayout, JournalRecordBytes) {
  auto b = EncodeRecord(JournalRecord{0x0102, 0x0304, "/t/A.DAT"});
  Bytes expected{0x02, 0x01, 0x04, 0x03};
  Append(expected, PathField("/t/A.DAT"));
  ASSERT_EQ(expected.size(), 83u);
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);
  EXPECT_EQ(DecodeRecord(b), (JournalRecord{0x0102, 0x0304, "/t/A.DAT"}));
}

TEST(TxnLayout, RecordsThisModuleCannotHaveWrittenAreRefused) {
  auto good = EncodeRecord(JournalRecord{1, 1, "/t/A.DAT"});
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"file number 0", 0, 0},
      {"owner 0", 2, 0},
      {"empty path", 4, 0},
      {"bytes after the path", 4 + 20, 'x'},
  };
  // Each case changes one byte of a valid record. Offset 0 zeroes the file number, 2 zeroes the
  // owner, and 4 empties the path. Offset 24 puts a non-zero byte in the padding after "/t/A.DAT",
  // which ends at offset 12.
  for (const Case& c : cases) {
    auto b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(DecodeRecord(b).has_value()) << c.what;
  }
  // Non-zero numbers, but the path field is all 'a' with no terminating zero, so the record must
  // be refused.
  std::array<uint8_t, layout::kRecordSize> unterminated{};
  unterminated[0] = unterminated[2] = 1;
  std::fill(unterminated.begin() + 4, unterminated.end(), 'a');
  EXPECT_FALSE(DecodeRecord(unterminated).has_value());
}

// A 79-byte field takes at most 78 path bytes, so at least one zero always follows the path.
TEST(TxnLayout, PathFieldHoldsAtMost78Bytes) {
  EXPECT_TRUE(EncodePath(std::string(78, 'a')).has_value());
  EXPECT_FALSE(EncodePath(std::string(79, 'a')).has_value());
  auto b = *EncodePath("ab");
  EXPECT_EQ(DecodePath(b), "ab");
}

TEST(TxnLayout, LogNameReplacesTheExtension) {
  struct Case {
    const char* data;
    const char* log;
  } cases[] = {
      {"A.DAT", "A.LOG"},
      {"/x/y/T1.DAT", "/x/y/T1.LOG"},
      {"/x.d/NOEXT", "/x.d/NOEXT.LOG"},
      {"C:\\D.X\\A.QZT", "C:\\D.X\\A.LOG"},
      {"/x/a.b.c", "/x/a.b.LOG"},
  };
  // Only the last dot of the final name counts. "/x.d/NOEXT" has its dot in a folder, so ".LOG" is
  // appended. A backslash also separates folders, and "a.b.c" loses only ".c".
  for (const Case& c : cases) EXPECT_EQ(LogPath(c.data), c.log) << c.data;
}

// With no KORTMP entry in section ZXK21, the journal sits beside the program and takes its name
// with ".TR$". With an entry, it goes in that folder, joined by a backslash unless the folder
// already ends in '/'. Writing std::nullopt removes the entry again.
TEST(TxnLayout, JournalNameFromTheProfileOrTheProgramsFolder) {
  EXPECT_EQ(JournalPath("/opt/app/KOLVARI.EXE"), "/opt/app/KOLVARI.TR$");
  EXPECT_EQ(JournalPath("/opt/app/kolvari"), "/opt/app/kolvari.TR$");
  ASSERT_TRUE(platform::WriteProfileString("ZXK21", "KORTMP", "/var/tmp/j").ok());
  EXPECT_EQ(JournalPath("/opt/app/KOLVARI.EXE"), "/var/tmp/j\\KOLVARI.TR$");
  ASSERT_TRUE(platform::WriteProfileString("ZXK21", "KORTMP", "/var/tmp/j/").ok());
  EXPECT_EQ(JournalPath("/opt/app/KOLVARI.EXE"), "/var/tmp/j/KOLVARI.TR$");
  ASSERT_TRUE(platform::WriteProfileString("ZXK21", "KORTMP", std::nullopt).ok());
  EXPECT_EQ(JournalPath("/opt/app/KOLVARI.EXE"), "/opt/app/KOLVARI.TR$");
}

TEST(TxnLayout, JournalInTheProfilesFolderIsUsedByLogout) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "tmp");
  ASSERT_TRUE(platform::WriteProfileString("ZXK21", "KORTMP", dir / "tmp").ok());
  WriteAll(dir / "T.DAT", Pattern(100, 1));
  platform::File data = test::OpenFile(dir / "T.DAT");
  Transaction t({}, "/nowhere/PROG.EXE");
  ASSERT_EQ(t.Logout(data), 0);
  // The recorded path keeps the backslash join, yet the file is found inside tmp, and COMMIT
  // deletes it.
  EXPECT_EQ(t.journal_path(), dir.path() + "/tmp\\PROG.TR$");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/tmp/PROG.TR$"));
  EXPECT_EQ(t.Commit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/tmp/PROG.TR$"));
  ASSERT_TRUE(platform::WriteProfileString("ZXK21", "KORTMP", std::nullopt).ok());
}

// The exact files after LOGOUT and three writes: a PUT that overwrites one
// record saves exactly the record's old bytes, a key node write saves the
// node's, and an ADD at the end saves none -- its trailer alone says "cut
// back to here".
TEST(TxnLayout, JournalAndLogBytesAfterPutKeyWriteAndAdd) {
  ScratchDir dir;
  // 85 head bytes plus three 10-byte records. Offset 95 is record 2, and 115 is the file's end.
  const Bytes data0 = Pattern(85 + 3 * 10, 1), key0 = Pattern(512, 2);
  WriteAll(dir / "T.DAT", data0);
  WriteAll(dir / "T.K01", key0);
  platform::File data = test::OpenFile(dir / "T.DAT");
  platform::File key = test::OpenFile(dir / "T.K01");
  Transaction t({}, dir / "PROG");
  platform::File* members[] = {&key};
  ASSERT_EQ(t.Logout(data, members), 0);
  const std::string journal = dir / "PROG.TR$";
  EXPECT_EQ(t.journal_path(), journal);
  // LOGOUT alone writes nothing, and no log exists yet.
  EXPECT_EQ(ReadAll(journal).size(), 0u);  // registration waits for the first write
  EXPECT_FALSE(std::filesystem::exists(dir / "T.LOG"));

  ASSERT_TRUE(t.Write(data, 95, Pattern(10, 3)).ok());   // PUT of record 2
  ASSERT_TRUE(t.Write(key, 0, Pattern(20, 4)).ok());     // key header
  ASSERT_TRUE(t.Write(data, 115, Pattern(10, 5)).ok());  // ADD of record 4

  // The key file's owner is 1, the data file's number.
  Bytes j = RecordBytes(1, 1, dir / "T.DAT");
  Append(j, RecordBytes(2, 1, dir / "T.K01"));
  EXPECT_EQ(ReadAll(journal), j);

  // Log layout: the journal's path field, 8 zero bytes, then for each write its old bytes followed
  // by their trailer. The ADD at 115 saves nothing; its count-0 trailer records the old end.
  Bytes log = PathField(journal);
  Append(log, Bytes(8, 0));
  Append(log, Bytes(data0.begin() + 95, data0.begin() + 105));
  Append(log, TrailerBytes(95, 10, 1));
  Append(log, Bytes(key0.begin(), key0.begin() + 20));
  Append(log, TrailerBytes(0, 20, 2));
  Append(log, TrailerBytes(115, 0, 1));
  EXPECT_EQ(ReadAll(dir / "T.LOG"), log);
  // Member files share their table's log, named after the data file.
  EXPECT_FALSE(std::filesystem::exists(dir / "T.K01.LOG"));
  EXPECT_FALSE(std::filesystem::exists(dir / "T.LOG.LOG"));
  EXPECT_EQ(t.Rollback(), 0);
}

// Writes that run past the end save the part inside the file and the old
// end; writes that start past it only the old end; a cut saves what it cuts
// off, a change longer than one image is saved in several, highest first.
TEST(TxnLayout, ImagesOfChangesAroundTheEnd) {
  ScratchDir dir;
  const Bytes f0 = Pattern(1000, 1);
  WriteAll(dir / "F.DAT", f0);
  platform::File f = test::OpenFile(dir / "F.DAT");
  Transaction t({}, dir / "PROG");
  ASSERT_EQ(t.Logout(f), 0);
  const size_t kMax = layout::kMaxImage;

  Bytes expected = PathField(dir / "PROG.TR$");
  Append(expected, Bytes(8, 0));
  // The write runs across the end. The old end (1000) is recorded first, then the 100 old bytes
  // inside the file.
  ASSERT_TRUE(t.Write(f, 900, Pattern(300, 2)).ok());  // across the end: 1000 -> 1200
  Append(expected, TrailerBytes(1000, 0, 1));
  Append(expected, Bytes(f0.begin() + 900, f0.end()));
  Append(expected, TrailerBytes(900, 100, 1));
  ASSERT_TRUE(t.Write(f, 5000, Pattern(10, 3)).ok());  // past the end: 1200 -> 5010
  Append(expected, TrailerBytes(1200, 0, 1));
  Bytes now = ReadAll(dir / "F.DAT");
  // The cut saves 5010 - 700 = 4310 bytes, which still fits the 16-bit count.
  ASSERT_TRUE(t.SetSize(f, 700).ok());  // cut: saves [700, 5010)
  Append(expected, Bytes(now.begin() + 700, now.end()));
  Append(expected, TrailerBytes(700, 5010 - 700, 1));
  ASSERT_TRUE(t.SetSize(f, 800).ok());  // grow: cut back to 700
  Append(expected, TrailerBytes(700, 0, 1));
  ASSERT_TRUE(t.Write(f, kMax + 900, Pattern(1, 4)).ok());  // grow far
  Append(expected, TrailerBytes(800, 0, 1));
  now = ReadAll(dir / "F.DAT");
  // The file is then kMax + 901 bytes, so this write stays inside it and needs no end trailer. Its
  // kMax + 500 old bytes go as two images: [kMax, kMax + 500) first, then [0, kMax).
  ASSERT_TRUE(t.Write(f, 0, Pattern(kMax + 500, 5)).ok());  // longer than one image
  Append(expected, Bytes(now.begin() + kMax, now.begin() + kMax + 500));
  Append(expected, TrailerBytes(kMax, 500, 1));
  Append(expected, Bytes(now.begin(), now.begin() + kMax));
  Append(expected, TrailerBytes(0, static_cast<uint16_t>(kMax), 1));
  EXPECT_EQ(ReadAll(dir / "F.LOG"), expected);

  // ROLLBACK undoes every cut and growth, bringing back the 1000 original bytes.
  EXPECT_EQ(t.Rollback(), 0);
  (void)f.Close();
  EXPECT_EQ(ReadAll(dir / "F.DAT"), f0);
}

}  // namespace
}  // namespace kor::dat::txn
