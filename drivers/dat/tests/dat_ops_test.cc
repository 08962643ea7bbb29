// The record-file driver's operations through the runtime, in both builds:
// record order, the deleted chain and reclaim, IGNORESTATUS, STREAM, the
// key-order operations, memo blocks, file maintenance, and the documented
// answers to corrupt or mismatched files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dat/keyfile.h"
#include "dat_harness.h"
#include "format.h"

namespace {

namespace hdr = kor::dat::hdr;
using dat_test::BoundTable;
using dat_test::Err;
using dat_test::Hex;
using dat_test::ReadBytes;
using dat_test::WriteBytes;

// Fields: 2 ID, 3 GRP, 4 NAME; keys: 0 BYID unique, 1 BYGRP dup with a
// descending ID, 2 BYNAME nocase dup optional.
constexpr const char* kStaff = R"(
STAFF     FILE,DRIVER('KORVANE'),PRE(STA),CREATE
BYID        KEY(STA:ID)
BYGRP       KEY(STA:GRP,-STA:ID),DUP
BYNAME      KEY(STA:NAME),NOCASE,DUP,OPT
NOTES       MEMO(600)
RECORD      RECORD
ID            LONG
GRP           SHORT
NAME          STRING(8)
            END
          END
)";

// Names the driver entry that a test instance binds the STAFF declaration to; each test runs once
// for every value in the instantiation at the end of the file.
struct Build {
  const char* entry;
};

// Read-write access with writers denied, the mode Open and the reopenings in these tests use
// unless a test passes another.
constexpr int kReadWrite = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE;

class DatOps : public ::testing::TestWithParam<Build> {
 protected:
  // Registers the KORVANE50 entry once for the whole suite, before any test binds a table to it.
  static void SetUpTestSuite() { Kor$RegisterDriver("KORVANE50", "K5DATX.DLL", "K21$DrvReg"); }

  // Every call starts from a new directory, so files that an earlier test or an earlier Open left
  // behind never meet this table. CREATE must come before OPEN, and each step stops the test on
  // failure before any operation under test runs.
  void Open(const std::string& decl = kStaff, int mode = kReadWrite) {
    dir_ = dat_test::FreshDir("ops");
    t_ = std::make_unique<BoundTable>(decl, "STAFF", dir_, "STAFF.DAT", GetParam().entry);
    dat_test::Require(t_->ok(), "the declaration binds");
    Kor$FILE_CREATE(b());
    dat_test::Require(Err() == 0, "CREATE: " + dat_test::ErrText());
    Kor$FILE_OPEN(b(), mode);
    dat_test::Require(Err() == 0, "OPEN: " + dat_test::ErrText());
  }
  KorFileBlock* b() { return t_->block(); }
  // Fills ID, GRP and NAME in the record buffer, then ADD. With expect left at 0 the ADD must
  // succeed; a nonzero expect is the error code the test claims.
  void Add(int32_t id, int16_t grp, const std::string& name, int expect = 0) {
    t_->SetLong(2, id);
    t_->SetShort(3, grp);
    t_->SetString(4, name);
    Kor$FILE_ADDf(b());
    // A refusal the test asks for is its claim; any other answer leaves the
    // table other than the test means it to be.
    if (expect != 0)
      EXPECT_EQ(Err(), expect) << "ADD " << id;
    else
      dat_test::Require(Err() == 0, "ADD " + std::to_string(id) + ": " + dat_test::ErrText());
  }
  // IDs in the order a sequence gives them.
  std::vector<int32_t> Scan(KorKeyBlock* key, bool forward) {
    // With a null key the sequence runs in record order, otherwise in that key's order.
    std::vector<int32_t> ids;
    if (key != nullptr)
      Kor$FILE_SETk(b(), key);
    else
      Kor$FILE_SETf(b());
    // The guard bounds the loop at 10000 steps, so a sequence that never reports its end still
    // finishes. Any nonzero error ends the scan, not only the end of the file.
    for (int guard = 0; guard < 10000; ++guard) {
      if (forward)
        Kor$FILE_NEXT(b());
      else
        Kor$FILE_PREV(b());
      if (Err() != 0) break;
      ids.push_back(t_->Long(2));
    }
    return ids;
  }

  std::string dir_;
  std::unique_ptr<BoundTable> t_;
};

// IDs 1 to 5 are added in order, so each record number equals its ID.
TEST_P(DatOps, RecordOrderDeletedChainAndReclaim) {
  Open();
  for (int i = 1; i <= 5; ++i) Add(i, 1, "N" + std::to_string(i));
  EXPECT_EQ(Scan(nullptr, true), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Scan(nullptr, false), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  // Delete 2 then 4: the chain is 4 -> 2.
  for (int n : {2, 4}) {
    // Deleting 2 and then 4 puts record 4 at the head of the chain, linked to 2.
    Kor$FILE_GET(b(), n);
    Kor$FILE_DELETE(b());
    ASSERT_EQ(Err(), 0);
  }
  // Only live records count: 5 minus 2 deleted gives 3.
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 3);
  EXPECT_EQ(Scan(nullptr, true), (std::vector<int32_t>{1, 3, 5}));
  // A deleted record cannot be read by number.
  Kor$FILE_GET(b(), 2);
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  auto dat = ReadBytes(t_->path());
  EXPECT_EQ(dat[hdr::kDeletedHead], 4);  // chain head
  // Without RECLAIM the file grows.
  Add(6, 1, "N6");
  // Record 6 goes to the end of the file instead of reusing 4.
  EXPECT_EQ(Kor$FILE_POINTERf(b()), 6);
}

TEST_P(DatOps, ReclaimReusesTheMostRecentlyDeleted) {
  std::string decl = kStaff;
  // Only the first "CREATE" in the declaration is replaced, the one on the FILE line.
  decl.replace(decl.find("CREATE"), 6, "CREATE,RECLAIM");
  Open(decl);
  for (int i = 1; i <= 4; ++i) Add(i, 1, "X");
  for (int n : {1, 3}) {
    Kor$FILE_GET(b(), n);
    Kor$FILE_DELETE(b());
  }
  // After deleting 1 and then 3 the chain is 3 -> 1, so the adds take 3, then 1, and then record 5
  // at the end once the chain is empty. The final count is 4 - 2 + 3 = 5.
  Add(10, 1, "R");
  EXPECT_EQ(Kor$FILE_POINTERf(b()), 3);
  Add(11, 1, "R");
  EXPECT_EQ(Kor$FILE_POINTERf(b()), 1);
  Add(12, 1, "R");
  EXPECT_EQ(Kor$FILE_POINTERf(b()), 5);
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 5);
}

TEST_P(DatOps, AllDeletedAndIgnoreStatus) {
  Open();
  Add(1, 1, "A");
  Add(2, 1, "B");
  for (int n : {1, 2}) {
    Kor$FILE_GET(b(), n);
    Kor$FILE_DELETE(b());
  }
  // With both records deleted the count is 0 and a record-order NEXT finds nothing.
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 0);
  Kor$FILE_SETf(b());
  Kor$FILE_NEXT(b());
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);

  // The SEND answer is popped with PopResult and holds the property's value as it now stands.
  Kor$FILE_SEND(b(), "IGNORESTATUS=ON", -1);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(kor::PopResult(), "ON");
  // With IGNORESTATUS on, a scan returns deleted records too.
  EXPECT_EQ(Scan(nullptr, true), (std::vector<int32_t>{1, 2}));
  Kor$FILE_SEND(b(), "DELETED", -1);  // the scan ran off the end: nothing is current
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  kor::PopResult();
  // PUT on a deleted record undeletes it and gives it its key entries back.
  Kor$FILE_GET(b(), 1);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SEND(b(), "DELETED", -1);
  EXPECT_EQ(kor::PopResult(), "ON");
  // PUT must come while IGNORESTATUS is still on, because GET reaches the deleted record only
  // then.
  Kor$FILE_PUTf(b());
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SEND(b(), "IGNORESTATUS=OFF", -1);
  EXPECT_EQ(kor::PopResult(), "OFF");
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 1);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), t_->key(0)), 1);
  EXPECT_EQ(Scan(t_->key(0), true), (std::vector<int32_t>{1}));
}

TEST_P(DatOps, AppendInStreamModeLeavesTheStoredCountStale) {
  Open();
  // In STREAM mode the stored record count is not rewritten on each write.
  Kor$FILE_STREAM(b());
  Add(1, 1, "A");
  t_->SetLong(2, 2);
  Kor$FILE_APPEND(b());
  ASSERT_EQ(Err(), 0);
  // The header still reads 1 after the APPEND, and FLUSH brings it up to 2.
  EXPECT_EQ(ReadBytes(t_->path())[hdr::kRecords], 1);
  Kor$FILE_FLUSH(b());
  EXPECT_EQ(ReadBytes(t_->path())[hdr::kRecords], 2);
  // APPEND keeps no keys.
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), t_->key(0)), 1);
}

TEST_P(DatOps, KeyOrderOperations) {
  Open();
  // Record numbers follow this order of adds: ID 5 is record 1, 3 is 2, 9 is 3, 1 is 4 and 7 is 5.
  Add(5, 2, "\xFDt\xFDr");  // ıtır (Windows-1254)
  Add(3, 1, "\xDDNC\xDD");  // İNCİ
  Add(9, 2, "Irmak");
  Add(1, 2, "");  // blank name: no entry in the optional key
  Add(7, 1, "inci");
  // ID 3 is already in the unique key, so this ADD is refused and the count stays at 5.
  Add(3, 9, "dup", KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 5);

  EXPECT_EQ(Scan(t_->key(0), true), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(Scan(t_->key(0), false), (std::vector<int32_t>{9, 7, 5, 3, 1}));
  // A descending component is still stored ascending.
  EXPECT_EQ(Scan(t_->key(1), true), (std::vector<int32_t>{3, 7, 1, 5, 9}));
  // NOCASE with Turkish letters: ı and I sort before i and İ; "inci" equals
  // "İNCİ", and equal values come in record order.
  EXPECT_EQ(Scan(t_->key(2), true), (std::vector<int32_t>{9, 5, 3, 7}));
  // 4 rather than 5, because ID 1 has a blank name and is left out of the optional key.
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), t_->key(2)), 4);

  // SET_KEY_KEY backward on duplicates starts at the last of them.
  t_->SetString(4, "inci");
  // The sequence starts from the NAME value in the buffer; with PREV it starts at the last of the
  // equal entries, ID 7 (record 5), and then gives ID 3 (record 2).
  Kor$FILE_SETkk(b(), t_->key(2));
  Kor$FILE_PREV(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t_->Long(2), 7);
  Kor$FILE_PREV(b());
  EXPECT_EQ(t_->Long(2), 3);
  // ... and forward at the first.
  t_->SetString(4, "\xDDnc\xDD");
  // The same name in another case compares equal under NOCASE, and NEXT starts at the first equal
  // entry, ID 3.
  Kor$FILE_SETkk(b(), t_->key(2));
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 3);

  // GET_KEY, GET_KEY_POINTER, POINTER_KEY, POSITION_KEY / RESET_KEY.
  t_->SetLong(2, 7);
  Kor$FILE_GETfk(b(), t_->key(0));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t_->String(4), "inci");
  // POINTERk gives the entry's place in the key: in 1, 3, 5, 7, 9 the ID 7 is 4th. POINTERf gives
  // its record number, 5.
  EXPECT_EQ(Kor$FILE_POINTERk(b(), t_->key(0)), 4);
  EXPECT_EQ(Kor$FILE_POINTERf(b()), 5);
  Kor$FILE_POSITIONk(b(), t_->key(0));
  std::string pos = kor::PopResult();
  EXPECT_EQ(pos, std::string("\x05\0\0\0\x80\0\0\x07", 8));
  t_->SetLong(2, 8);
  Kor$FILE_GETfk(b(), t_->key(0));
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  // GETkp reads the n-th entry of the key: entry 2 is ID 3, and entry 6 is past the 5 entries.
  Kor$FILE_GETkp(b(), t_->key(0), 2);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t_->Long(2), 3);
  Kor$FILE_GETkp(b(), t_->key(0), 6);
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  // The position saved at ID 7 puts the sequence back there, so NEXT gives 7, then 9, then the
  // end.
  Kor$FILE_RESETk(b(), t_->key(0), pos.data(), static_cast<int32_t>(pos.size()));
  ASSERT_EQ(Err(), 0);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 7);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 9);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  // The n-th entry starts a sequence.
  Kor$FILE_SETkl(b(), t_->key(0), 3);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 5);
  // A record excluded from an optional key has no position in it.
  t_->SetLong(2, 1);
  // ID 1 (record 4) becomes current; its blank name means key 2 has no position for it, and the
  // answer is an empty string.
  Kor$FILE_GETfk(b(), t_->key(0));
  Kor$FILE_POSITIONk(b(), t_->key(2));
  EXPECT_EQ(kor::PopResult(), "");

  // DUPLICATE_KEY / DUPLICATE_FILE against the buffer.
  EXPECT_EQ(Kor$FILE_DUPLICATEk(b(), t_->key(0)), 0);  // the current record's own value
  // The buffer now holds ID 9 while the current record is still record 4. Key 0 holds 9 in record
  // 3, so it counts as a duplicate; key 1 allows duplicates and answers 0. DUPLICATEf answers 1
  // because at least one unique key would clash.
  t_->SetLong(2, 9);
  EXPECT_EQ(Kor$FILE_DUPLICATEk(b(), t_->key(0)), 1);
  EXPECT_EQ(Kor$FILE_DUPLICATEk(b(), t_->key(1)), 0);  // DUP key
  EXPECT_EQ(Kor$FILE_DUPLICATEf(b()), 1);
  // PUT that would duplicate writes nothing.
  Kor$FILE_PUTf(b());
  EXPECT_EQ(Err(), KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(Scan(t_->key(0), true), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  // SET_FILE_KEY goes on in record order from the record found.
  t_->SetLong(2, 9);
  // SETfk finds ID 9 at record 3 by key, then goes on in record order to record 4, ID 1.
  Kor$FILE_SETfk(b(), t_->key(0));
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 9);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(t_->Long(2), 1);
  // CURRENTKEY answers 0 in record order; after SETk on key 0 it answers 1.
  EXPECT_EQ(Kor$FILE_CURRENTKEY(b()), 0);
  // BOF/EOF probe without moving.
  Kor$FILE_SETk(b(), t_->key(0));
  // BOF answers 1 before the first NEXT and also while the first entry is current.
  EXPECT_EQ(Kor$FILE_BOF(b()), 1);
  Kor$FILE_NEXT(b());
  EXPECT_EQ(Kor$FILE_BOF(b()), 1);
  EXPECT_EQ(Kor$FILE_EOF(b()), 0);
  EXPECT_EQ(Kor$FILE_CURRENTKEY(b()), 1);
  // SKIP 3 moves from ID 1 past 3 and 5 to 7.
  Kor$FILE_SKIP(b(), 3);
  EXPECT_EQ(t_->Long(2), 7);
  EXPECT_EQ(Kor$FILE_BOF(b()), 0);
  Kor$FILE_NEXT(b());
  // EOF answers 1 once the last entry, ID 9, is current.
  EXPECT_EQ(Kor$FILE_EOF(b()), 1);
  EXPECT_EQ(t_->Long(2), 9);
}

TEST_P(DatOps, MemoBlocksAreChainedAndReused) {
  Open();
  // Memo 0 is the 600-byte NOTES buffer; the tests fill it before each ADD.
  char* memo = t_->table().instance().memo(0)->buffer;
  ASSERT_NE(memo, nullptr);
  std::memset(memo, ' ', 600);
  // 253 non-blank bytes need two blocks, while 252 fit in one. The file size works out as a 6-byte
  // header plus 256 bytes per block: 6 + 2 * 256 here.
  std::memset(memo, 'a', 253);  // two blocks
  Add(1, 1, "A");
  std::string memo_path = dir_ + "/STAFF.MEM";
  EXPECT_EQ(std::filesystem::file_size(memo_path), 6u + 2 * 256);
  std::memset(memo, ' ', 600);
  std::memset(memo, 'b', 252);  // one block
  Add(2, 1, "B");
  EXPECT_EQ(std::filesystem::file_size(memo_path), 6u + 3 * 256);
  std::memset(memo, ' ', 600);
  // An all-blank memo allocates no block, so the size stays at 6 + 3 * 256.
  Add(3, 1, "C");  // blanks store nothing
  EXPECT_EQ(std::filesystem::file_size(memo_path), 6u + 3 * 256);
  Kor$FILE_GET(b(), 1);
  EXPECT_EQ(std::string(memo, 253), std::string(253, 'a'));
  EXPECT_EQ(memo[253], ' ');
  Kor$FILE_DELETE(b());
  auto m = ReadBytes(memo_path);
  EXPECT_EQ(m[kor::dat::memo::kFreeHead], 1);  // the deleted record's chain heads the free list
  std::memset(memo, 'c', 600);
  // 600 bytes need 3 blocks: the two freed by deleting record 1, then one new block at the end,
  // for 4 blocks in all.
  Add(4, 1, "D");  // 3 blocks: the two freed ones, then one more
  EXPECT_EQ(std::filesystem::file_size(memo_path), 6u + 4 * 256);
  Kor$FILE_GET(b(), 2);
  EXPECT_EQ(std::string(memo, 252), std::string(252, 'b'));
  Kor$FILE_GET(b(), 4);
  EXPECT_EQ(std::string(memo, 600), std::string(600, 'c'));
}

TEST_P(DatOps, FileMaintenance) {
  Open();
  Add(1, 1, "A");
  Add(2, 1, "B");
  // EMPTY clears both the records and the key entries.
  Kor$FILE_EMPTY(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 0);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), t_->key(0)), 0);
  Add(3, 1, "C");
  Kor$FILE_CLOSE(b());
  // COPY runs on the closed file and copies every companion file: .DAT, .MEM and one key file per
  // key (K01 to K03).
  Kor$FILE_COPY(b(), (dir_ + "/COPY").c_str(), -1);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  for (const char* f : {"COPY.DAT", "COPY.MEM", "COPY.K01", "COPY.K02", "COPY.K03"})
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + f)) << f;
  std::filesystem::create_directories(dir_ + "/sub");
  // RENAME moves the table's files into sub, so STAFF.DAT no longer exists in dir_.
  Kor$FILE_RENAME(b(), (dir_ + "/sub").c_str(), -1);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/sub/STAFF.K03"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/STAFF.DAT"));
  // The copy was taken after EMPTY and the add of ID 3, so it holds 1 record.
  t_->table().instance().SetName(dir_ + "/COPY.DAT");
  Kor$FILE_OPEN(b(), kReadWrite);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 1);
  Kor$FILE_CLOSE(b());
  // REMOVE deletes the copy's data file and its key files.
  Kor$FILE_REMOVE(b());
  EXPECT_EQ(Err(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/COPY.K02"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/COPY.DAT"));
}

// Bad files: each damage answers its documented code and leaves the files
// as they were.
TEST_P(DatOps, DamagedOrMismatchedFilesAreRefused) {
  Open();
  Add(1, 1, "A");
  Add(2, 1, "B");
  Kor$FILE_CLOSE(b());
  const std::string dat = t_->path();
  const std::string k01 = dir_ + "/STAFF.K01";
  const auto good_dat = ReadBytes(dat);
  const auto good_k01 = ReadBytes(k01);
  // Each case names the file to damage, its complete damaged contents and the code OPEN must
  // answer.
  struct Damage {
    const char* what;
    std::string file;
    std::vector<uint8_t> bytes;
    int expect;
  };
  // Takes the bytes by value, so each case changes its own copy of the good file.
  auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  std::vector<Damage> cases = {
      {"truncated header", dat, std::vector<uint8_t>(good_dat.begin(), good_dat.begin() + 40),
       KOR_ERR_INVALID_DATA},
      {"bad signature", dat, with(good_dat, hdr::kSignature, 0x44), KOR_ERR_INVALID_DATA},
      {"record length", dat, with(good_dat, hdr::kRecLen, 99), KOR_ERR_MISMATCH},
      {"key count", dat, with(good_dat, hdr::kKeys, 2), KOR_ERR_MISMATCH},
      {"description cut", dat, std::vector<uint8_t>(good_dat.begin(), good_dat.begin() + 120),
       KOR_ERR_INVALID_DATA},
      {"key file garbage", k01, std::vector<uint8_t>(1024, 0xEE), KOR_ERR_INVALID_KEY_FILE},
      {"key file empty", k01, {}, KOR_ERR_INVALID_KEY_FILE},
      {"key entry count", k01, with(good_k01, kor::dat::key_header::kEntries, 7),
       KOR_ERR_INVALID_KEY_FILE},
  };
  // Both files are restored before each case, so exactly one damage is present at a time.
  for (const auto& c : cases) {
    WriteBytes(dat, good_dat);
    WriteBytes(k01, good_k01);
    WriteBytes(c.file, c.bytes);
    Kor$FILE_OPEN(b(), kReadWrite);
    EXPECT_EQ(Err(), c.expect) << c.what;
    Kor$FILE_CLOSE(b());
    // A refused OPEN must leave the damaged file byte for byte as it was written.
    EXPECT_EQ(ReadBytes(c.file), c.bytes) << c.what << ": the file was written";
  }
  WriteBytes(dat, good_dat);
  WriteBytes(k01, good_k01);
  // A missing K01 is refused like a damaged one; once it is restored, OPEN succeeds and both
  // records are there.
  std::filesystem::remove(k01);
  Kor$FILE_OPEN(b(), kReadWrite);
  EXPECT_EQ(Err(), KOR_ERR_INVALID_KEY_FILE);
  WriteBytes(k01, good_k01);
  Kor$FILE_OPEN(b(), kReadWrite);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 2);
}

TEST_P(DatOps, OwnerAndEncryption) {
  std::string decl = kStaff;
  // The record is written scrambled under the owner name.
  decl.replace(decl.find("CREATE"), 6, "CREATE,ENCRYPT,OWNER('sır')");
  Open(decl);
  Add(4242, 1, "GIZLI");
  Kor$FILE_CLOSE(b());
  auto bytes = ReadBytes(t_->path());
  // The name must not appear in the file; the -1 leaves out the literal's terminating NUL.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("GIZLI"), std::end("GIZLI") - 1),
            bytes.end());
  Kor$FILE_OPEN(b(), kReadWrite);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GET(b(), 1);
  EXPECT_EQ(t_->String(4), "GIZLI");
  Kor$FILE_CLOSE(b());
  // A wrong owner answers INVALID_DATA. With an empty owner OPEN must fail, but the code is not
  // fixed.
  t_->table().instance().SetOwner("wrong");
  Kor$FILE_OPEN(b(), kReadWrite);
  EXPECT_EQ(Err(), KOR_ERR_INVALID_DATA);
  t_->table().instance().SetOwner("");
  Kor$FILE_OPEN(b(), kReadWrite);
  EXPECT_NE(Err(), 0);
}

TEST_P(DatOps, RegistrationRecord) {
  Open();
  const KorDrvReg* r = Kor$FileDriverRecord(b());
  ASSERT_NE(r, nullptr);
  // The KORVANE entry is the build named k55datx, whose record names the K55 libraries.
  const bool b55 = std::string(GetParam().entry) == "KORVANE";
  EXPECT_STREQ(r->name, "Korvane");
  EXPECT_STREQ(r->library, b55 ? "K55DATX.DLL" : "K5DAT.DLL");
  EXPECT_STREQ(r->setup_library, b55 ? "K55DATSX.DLL" : "K5DATS.DLL");
  EXPECT_STREQ(r->format, "Korvane 2.1");
  const uint32_t caps = r->capabilities;
  EXPECT_EQ(caps, b55 ? 0x02BCE79Fu : 0x00BCE79Fu);
  EXPECT_EQ(
      std::vector<uint8_t>(r->limits, r->limits + 28),
      Hex("00 FF 00 FE 00 FF FF FF 00 00 00 FE 00 00 00 FF FF 00 00 04 FF 01 FF FF FF FF FF 7F"));
  const uint8_t* ops = r->ops;
  // ops[0] holds the number of operation codes that follow. The list of types starts right after
  // them with its own count byte. The k55datx build adds three codes at the end.
  std::vector<uint8_t> list(ops + 1, ops + 1 + ops[0]);
  std::vector<uint8_t> expect = {1,  4,  2,  5,  3,  6,  52, 14, 7,  8,  9,  10, 11, 12, 57, 13,
                                 29, 15, 16, 17, 72, 86, 18, 19, 20, 21, 22, 23, 24, 65, 25, 26,
                                 27, 28, 61, 62, 31, 30, 54, 32, 33, 66, 67, 36, 37, 38, 63, 64,
                                 40, 60, 41, 42, 43, 44, 47, 45, 46, 71, 85, 48, 49, 56, 50, 58};
  if (b55) expect.insert(expect.end(), {98, 99, 102});
  EXPECT_EQ(list, expect);
  const uint8_t* types = ops + 1 + ops[0];
  EXPECT_EQ(std::vector<uint8_t>(types + 1, types + 1 + types[0]),
            (std::vector<uint8_t>{1, 2, 6, 9, 10, 18, 21, 22, 24}));
}

// Test names carry k55datx or k5datx, so a failure shows which build produced it.
INSTANTIATE_TEST_SUITE_P(Builds, DatOps, ::testing::Values(Build{"KORVANE"}, Build{"KORVANE50"}),
                         [](const auto& info) {
                           return std::string(info.param.entry) == "KORVANE" ? "k55datx" : "k5datx";
                         });

}  // namespace
