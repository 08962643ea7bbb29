// Key file names, the on-disk layout byte for byte, and the checks made when
// a key file is opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "child_process.h"
#include "dat/keyfile.h"
#include "key_test_util.h"
#include "kor/errors.h"
#include "platform/file.h"

namespace kor::dat {
namespace {

using test::CreateMem;
using test::OpenCopy;

// Replaces the extension of the last path part, or adds one, with K or, for an index, I, followed
// by the key number as two base-36 digits: 10 gives 0A, 36 gives 10, and 255 = 7*36+3 gives 73; 0
// and 1296 (which needs three digits) give an empty name.
TEST(KeyFileName, BaseThirtySixExtension) {
  struct Case {
    const char* data;
    int key;
    bool index;
    const char* want;
  } cases[] = {
      {"PEOPLE.DAT", 1, false, "PEOPLE.K01"},
      {"PEOPLE.DAT", 10, false, "PEOPLE.K0A"},
      {"PEOPLE.DAT", 10, true, "PEOPLE.I0A"},
      {"PEOPLE.DAT", 35, false, "PEOPLE.K0Z"},
      {"PEOPLE.DAT", 36, false, "PEOPLE.K10"},
      {"PEOPLE.DAT", 255, false, "PEOPLE.K73"},
      {"PEOPLE", 2, false, "PEOPLE.K02"},
      {"dir.v2/people.dat", 3, false, "dir.v2/people.K03"},
      {"C:\\DATA.OLD\\PEOPLE", 4, true, "C:\\DATA.OLD\\PEOPLE.I04"},
      {"PEOPLE.DAT", 0, false, ""},
      {"PEOPLE.DAT", 1296, false, ""},
  };
  // Dots in directory names such as dir.v2 or DATA.OLD are kept, and both slash kinds end a
  // directory part.
  for (const Case& c : cases)
    EXPECT_EQ(KeyFileName(c.data, c.key, c.index), c.want) << c.data << " " << c.key;
}

// The capacities fit (512 - 13) / entry length rounded down, the 13 being the node's count, next,
// previous and parent fields shown in the leaf below: 499/21 = 23, 499/8 = 62, 499/249 = 2.
TEST(KeyLayout, EntriesPerNode) {
  EXPECT_EQ(EntriesPerNode(21), 23u);
  EXPECT_EQ(EntriesPerNode(8), 62u);
  EXPECT_EQ(EntriesPerNode(249), 2u);
  KeyDecl d = test::StringKey(17);
  // The 17 string bytes plus the 4-byte record number give 21.
  EXPECT_EQ(d.EntryLength(), 21u);
  auto k = CreateMem(d);
  EXPECT_EQ(k.file.PerNode(), 23u);
  // The new file writes the same capacity into its header.
  EXPECT_EQ(k.file.header().PerNode, 23);
}

// One 32-bit integer component, unique, not optional; values 5 (record 1)
// and -1 (record 2). The layout written out by hand.
TEST(KeyLayout, HeaderAndFirstLeafByteExact) {
  KeyDecl d;
  // A 4-byte value plus the record number makes 8-byte entries.
  d.components.push_back({kDatLong, 0, 4, false});
  auto k = CreateMem(d);
  std::vector<uint8_t> v;
  const uint8_t rec5[4] = {5, 0, 0, 0}, recm1[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(EncodeKey(d, rec5, &v), 0);
  ASSERT_EQ(k.file.Insert(v, 1), 0);
  ASSERT_EQ(EncodeKey(d, recm1, &v), 0);
  ASSERT_EQ(k.file.Insert(v, 2), 0);

  const std::vector<uint8_t>& bytes = k.store->bytes();
  // Block 0 holds the header and block 1 the root leaf, 512 bytes each.
  ASSERT_EQ(bytes.size(), 1024u);
  const uint8_t header[35] = {
      0x01, 0x00, 0x00, 0x00,  // root node 1
      0x02, 0x00, 0x00, 0x00,  // 2 entries
      0x01, 0x00, 0x00, 0x00,  // 1 node
      0x01, 0x00, 0x00, 0x00,  // last leaf 1
      0x01, 0x00, 0x00, 0x00,  // last entry: record 1 (value 5)
      0x02, 0x00, 0x00, 0x00,  // first entry: record 2 (value -1)
      0x00, 0x00, 0x00, 0x00,  // no free node
      0x40,                    // blanks included
      0x3E,                    // 62 entries per node
      0x01,                    // 1 component
      0x08, 0x00,              // entry length 8
      0x01, 0x00,              // depth 1
  };
  EXPECT_EQ(0, std::memcmp(bytes.data(), header, sizeof header));
  // The rest of the header block stays zero.
  for (size_t i = 35; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Each entry is its record number, little-endian, followed by the encoded value; -1 encodes to
  // 7F FF FF FF and 5 to 80 00 00 05, so record 2 comes first.
  const uint8_t leaf[29] = {
      0x02,                                            // 2 entries
      0x00, 0x00, 0x00, 0x00,                          // no next
      0x00, 0x00, 0x00, 0x00,                          // no previous
      0x00, 0x00, 0x00, 0x00,                          // no parent
      0x02, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF,  // record 2, -1
      0x01, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x05,  // record 1, 5
  };
  EXPECT_EQ(0, std::memcmp(bytes.data() + 512, leaf, sizeof leaf));
  for (size_t i = 512 + sizeof leaf; i < 1024; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(KeyLayout, NewFileIsEmptyLeafRoot) {
  KeyDecl d = test::StringKey(10);
  // An optional key turns on the duplicates flag, as the flags check below shows.
  d.optional = true;
  d.nocase = true;
  auto k = CreateMem(d);
  const KeyHeader& h = k.file.header();
  EXPECT_EQ(h.root, 1u);
  EXPECT_EQ(h.nodes, 1u);
  EXPECT_EQ(h.depth, 1);
  EXPECT_EQ(h.last_leaf, 1u);
  EXPECT_EQ(h.flags, kKeyFlagDuplicates | kKeyFlagNoCase);
  // 10 value bytes plus 4 for the record number.
  EXPECT_EQ(h.EntryLength, 14);
  uint32_t n = 99;
  // Count overwrites the starting 99 even on an empty key.
  EXPECT_EQ(k.file.Count(&n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(k.file.Check().empty());
  // The index flag carries the duplicates bit too.
  d.index = true;
  d.duplicates = false;
  // Asking for an index sets the duplicates bit even though duplicates is off.
  EXPECT_EQ(d.flags(), kKeyFlagIndex | kKeyFlagDuplicates | kKeyFlagNoCase);
}

TEST(KeyLayout, HeaderRoundTrip) {
  KeyHeader h;
  h.root = 0x01020304;
  h.entries = 7;
  h.nodes = 0x01020304;
  h.last_leaf = 9;
  h.last_record = 0xA0B0C0D0;
  h.first_record = 11;
  h.free_head = 12;
  h.flags = 0x71;
  h.PerNode = 23;
  h.components = 3;
  h.EntryLength = 21;
  h.depth = 0x0102;
  std::array<uint8_t, kKeyHeaderSize> b{};
  // Fields are little-endian: kRoot holds the low byte of root, kLastRecord+3 the high byte of
  // last_record, and kDepth the low byte of depth.
  h.Encode(b);
  EXPECT_EQ(b[key_header::kRoot], 0x04);
  EXPECT_EQ(b[key_header::kLastRecord + 3], 0xA0);
  EXPECT_EQ(b[key_header::kDepth], 0x02);
  KeyHeader back = KeyHeader::Decode(b);
  EXPECT_EQ(back.root, h.root);
  EXPECT_EQ(back.last_record, h.last_record);
  EXPECT_EQ(back.depth, h.depth);
  EXPECT_EQ(back.flags, h.flags);
  // A decoded header with these values passes Validate.
  EXPECT_EQ(back.Validate(), 0);
}

// A declaration that differs from the file in component count, entry length
// or the duplicate, optional or case flags does not open.
TEST(KeyOpen, DeclarationMismatchIs46) {
  KeyDecl base;
  // A long followed by a 6-byte string gives 14-byte entries.
  base.components = {{kDatLong, 0, 4, false}, {kDatString, 4, 6, false}};
  base.duplicates = true;
  auto k = CreateMem(base);
  // Copied once so that every case opens the same untouched bytes.
  const std::vector<uint8_t> bytes = k.store->bytes();

  struct Case {
    const char* what;
    void (*change)(KeyDecl&);
    int want;
  } cases[] = {
      {"same", [](KeyDecl&) {}, 0},
      {"component count",
       [](KeyDecl& d) {
         // One 10-byte string keeps the total value length at 10, so only the component count
         // differs.
         d.components = {{kDatString, 0, 10, false}};
       },
       KOR_ERR_INVALID_KEY_FILE},
      {"entry length", [](KeyDecl& d) { d.components[1].size = 7; }, KOR_ERR_INVALID_KEY_FILE},
      {"duplicates", [](KeyDecl& d) { d.duplicates = false; }, KOR_ERR_INVALID_KEY_FILE},
      {"optional", [](KeyDecl& d) { d.optional = true; }, KOR_ERR_INVALID_KEY_FILE},
      {"case", [](KeyDecl& d) { d.nocase = true; }, KOR_ERR_INVALID_KEY_FILE},
      {"index bit alone", [](KeyDecl& d) { d.index = true; }, 0},
      {"component types", [](KeyDecl& d) { d.components[0].type = kDatReal; }, 0},
  };
  for (const Case& c : cases) {
    KeyDecl d = base;
    c.change(d);
    test::MemKey again;
    // Each case opens a fresh store holding the same bytes.
    EXPECT_EQ(OpenCopy(bytes, d, &again), c.want) << c.what;
  }
}

TEST(KeyOpen, BrokenHeaderIs46) {
  // 23 entries per node, in a new file of one header block and one root block.
  KeyDecl d = test::StringKey(17);
  auto k = CreateMem(d);
  const std::vector<uint8_t> good = k.store->bytes();
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"root beyond node count", key_header::kRoot, 2},
      {"root zero", key_header::kRoot, 0},
      {"node count zero", key_header::kNodes, 0},
      {"per node", key_header::kPerNode, 22},
      {"depth zero", key_header::kDepth, 0},
      {"depth above node count", key_header::kDepth, 5},
      {"last leaf beyond", key_header::kLastLeaf, 3},
      {"free head beyond", key_header::kFreeHead, 9},
      {"root count above per node", kKeyBlockSize + key_node::kCount, 24},
      {"root with a parent", kKeyBlockSize + key_node::kParent, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // Each case writes one byte; for a multi-byte field that is its low byte.
    bad[c.offset] = c.value;
    test::MemKey again;
    EXPECT_EQ(OpenCopy(bad, d, &again), KOR_ERR_INVALID_KEY_FILE) << c.what;
  }
  // Every size is shorter than the two blocks a new file holds.
  for (size_t size : {size_t{0}, size_t{20}, size_t{512}, size_t{700}}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    test::MemKey again;
    EXPECT_EQ(OpenCopy(cut, d, &again), KOR_ERR_INVALID_KEY_FILE) << "cut to " << size;
  }
}

TEST(KeyOpen, EntryCountCheckOnlyForKeysWithBlanks) {
  KeyDecl d = test::StringKey(8);
  auto k = CreateMem(d);
  ASSERT_EQ(k.file.Insert(test::Value(d, 1), 1), 0);
  // VerifyEntryCount compares the header's entry count with the count it is given.
  EXPECT_EQ(k.file.VerifyEntryCount(1), 0);
  EXPECT_EQ(k.file.VerifyEntryCount(2), KOR_ERR_INVALID_KEY_FILE);
  d.optional = true;
  auto opt = CreateMem(d);
  // For an optional key the check is skipped, so a wrong count still passes.
  EXPECT_EQ(opt.file.VerifyEntryCount(5), 0);
}

TEST(KeyOpen, TooLongKeyIs88) {
  KeyDecl d;
  d.components = {{kDatString, 0, 200, false}, {kDatString, 200, 46, false}};
  // 200 + 46 = 246 bytes is over the limit; the key stays invalid however it is created.
  EXPECT_EQ(d.KeyLength(), 246u);
  EXPECT_EQ(d.Validate(), KOR_ERR_KEY_TOO_LONG);
  KeyFile kf;
  EXPECT_EQ(KeyFile::Create(std::make_unique<MemoryKeyStore>(), d, &kf), KOR_ERR_KEY_TOO_LONG);
  d.components[1].size = 45;
  EXPECT_EQ(KeyFile::Create(std::make_unique<MemoryKeyStore>(), d, &kf), 0);
  // 245 bytes is accepted; with the record number that makes 249-byte entries, which gives 2 per
  // node.
  EXPECT_EQ(kf.PerNode(), 2u);
}

TEST(KeyErrors, SystemErrorsMapped) {
  EXPECT_EQ(IoErrorCode(platform::Status()), 0);
  EXPECT_EQ(IoErrorCode(platform::Status(EACCES)), KOR_ERR_ACCESS_DENIED);
  // Errors other than the mapped ones fold into access denied.
  EXPECT_EQ(IoErrorCode(platform::Status(EIO)),
            KOR_ERR_ACCESS_DENIED);  // a read/write fault is above 18
  EXPECT_EQ(IoErrorCode(platform::Status(EMFILE)), KOR_ERR_NO_HANDLES);
  // OpenErrorCode reports a missing or share-locked file as an invalid key file, but keeps the
  // handle shortage.
  EXPECT_EQ(OpenErrorCode(platform::Status(ENOENT)), KOR_ERR_INVALID_KEY_FILE);
  EXPECT_EQ(OpenErrorCode(platform::Status(EMFILE)), KOR_ERR_NO_HANDLES);
  EXPECT_EQ(OpenErrorCode(platform::Status(platform::kSharingViolation)), KOR_ERR_INVALID_KEY_FILE);
}

TEST(KeyErrors, FailedWriteReportedAndRecovered) {
  // 124-byte entries fit 4 per node, so the fifth insert must split the full root and write more
  // than one block.
  KeyDecl d = test::StringKey(120);  // 4 per node
  auto k = CreateMem(d);
  for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(k.file.Insert(test::Value(d, i), i), 0);
  k.store->FailWriteAt(1);
  // The failed write's I/O error reaches the caller as access denied.
  EXPECT_EQ(k.file.Insert(test::Value(d, 9), 9), KOR_ERR_ACCESS_DENIED);
  // The next operation re-reads what the file holds.
  uint32_t n = 0;
  EXPECT_EQ(k.file.Count(&n), 0);
  // The count still shows the four entries stored before the failure.
  EXPECT_EQ(n, 4u);
}

class KeyOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory under the working directory, named after the test.
    dir_ =
        std::filesystem::current_path() /
        ("keyfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything left by an earlier run; TearDown removes the directory again.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(KeyOnDisk, CreateWriteReopen) {
  KeyDecl d = test::StringKey(17);
  platform::OpenOptions rw{platform::Access::kReadWrite, platform::Share::kDenyAll};
  std::string path = Path("PEOPLE.K01");
  {
    KeyFile kf;
    ASSERT_EQ(KeyFile::Create(path, d, rw, &kf), 0);
    // Inserting from 100 down makes each entry go to the front of the key, across many splits.
    for (uint32_t i = 100; i > 0; --i) ASSERT_EQ(kf.Insert(test::Value(d, i), i), 0);
    // Flush and Close are checked so that the reopen reads what reached the disk.
    ASSERT_EQ(kf.Flush(), 0);
    ASSERT_EQ(kf.Close(), 0);
  }
  KeyFile kf;
  ASSERT_EQ(KeyFile::Open(path, d, rw, &kf), 0);
  EXPECT_EQ(kf.VerifyEntryCount(100), 0);
  std::vector<KeyEntry> all = test::ScanForward(kf);
  ASSERT_EQ(all.size(), 100u);
  // The scan returns record i+1 at position i, so the values came back in ascending order.
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(all[i].recno, i + 1);
  EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
}

TEST_F(KeyOnDisk, MissingFileIs46) {
  KeyFile kf;
  // Default open options; the missing file is reported as an invalid key file.
  EXPECT_EQ(KeyFile::Open(Path("NONE.K01"), test::StringKey(4), {}, &kf), KOR_ERR_INVALID_KEY_FILE);
  // A failed open leaves the KeyFile closed.
  EXPECT_FALSE(kf.is_open());
}

TEST_F(KeyOnDisk, WritesGoThroughTheHook) {
  KeyDecl d = test::StringKey(8);
  platform::OpenOptions rw{platform::Access::kReadWrite, platform::Share::kDenyNone};
  KeyFile kf;
  ASSERT_EQ(KeyFile::Create(Path("T.K01"), d, rw, &kf), 0);
  std::vector<std::pair<uint64_t, size_t>> writes;
  // The hook takes over every write: it must call WriteAt itself and return its result.
  kf.SetWriteHook([&](platform::File& f, uint64_t offset, std::span<const uint8_t> data) {
    writes.emplace_back(offset, data.size());
    return f.WriteAt(offset, data.data(), data.size());
  });
  ASSERT_EQ(kf.Insert(test::Value(d, 1), 1), 0);
  // The leaf, then the 35-byte header.
  ASSERT_EQ(writes.size(), 2u);
  // The whole 512-byte root leaf at block 1.
  EXPECT_EQ(writes[0], (std::pair<uint64_t, size_t>{512, 512}));
  // Only the 35 header bytes, not the whole header block.
  EXPECT_EQ(writes[1], (std::pair<uint64_t, size_t>{0, 35}));
}

// Two handles on one deny-none file: the reader sees the writer's changes at
// its next operation, and its sequence finds its place again by value.
TEST_F(KeyOnDisk, SharedFileRefreshesBeforeEachOperation) {
  // 124-byte entries give 4 per node.
  KeyDecl d = test::StringKey(120);  // 4 per node: splits come quickly
  platform::OpenOptions rw{platform::Access::kReadWrite, platform::Share::kDenyNone};
  std::string path = Path("S.K01");
  KeyFile writer, reader;
  ASSERT_EQ(KeyFile::Create(path, d, rw, &writer), 0);
  // Values 10, 20, …, 100 with record numbers 1 to 10.
  for (uint32_t i = 1; i <= 10; ++i) ASSERT_EQ(writer.Insert(test::Value(d, i * 10), i), 0);
  ASSERT_EQ(KeyFile::Open(path, d, rw, &reader), 0);
  // In shared mode each handle re-reads the file before its next operation.
  writer.SetShared(true);
  reader.SetShared(true);

  KeyCursor c;
  reader.SetBeforeFirst(&c);
  KeyEntry e;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reader.Next(&c, &e), 0);
  // The third entry is value 30, record 3.
  EXPECT_EQ(e.recno, 3u);  // value 30
  // Ends the reader's operation so that its next call refreshes.
  reader.EndOperation();

  // Another station removes 40 and adds 35 and many more after it.
  writer.EndOperation();
  ASSERT_EQ(writer.Remove(test::Value(d, 40), 4), 0);
  ASSERT_EQ(writer.Insert(test::Value(d, 35), 11), 0);
  for (uint32_t i = 12; i <= 30; ++i) ASSERT_EQ(writer.Insert(test::Value(d, 200 + i), i), 0);
  // 10 - 1 + 1 + 19 = 29 entries.
  writer.EndOperation();

  uint32_t n = 0;
  ASSERT_EQ(reader.Count(&n), 0);
  EXPECT_EQ(n, 29u);
  // The cursor finds its place again by value 30: 40 is gone and 35 is new, so record 11 comes
  // next.
  ASSERT_EQ(reader.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 11u);  // 35
  ASSERT_EQ(reader.Next(&c, &e), 0);
  // Record 5 holds value 50.
  EXPECT_EQ(e.recno, 5u);  // 50
  reader.EndOperation();
  EXPECT_TRUE(reader.Check().empty()) << test::Join(reader.Check());
}

// The same with another process as the other station.
TEST_F(KeyOnDisk, AnotherProcessChangesTheKey) {
  KeyDecl d = test::StringKey(30);
  platform::OpenOptions rw{platform::Access::kReadWrite, platform::Share::kDenyNone};
  std::string path = Path("P.K01");
  KeyFile kf;
  ASSERT_EQ(KeyFile::Create(path, d, rw, &kf), 0);
  // Values 10 to 500 with record numbers 1 to 50.
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_EQ(kf.Insert(test::Value(d, i * 10), i), 0);
  kf.SetShared(true);
  KeyCursor c;
  KeyEntry e;
  // Places the cursor on value 200, record 20.
  ASSERT_EQ(kf.SeekExact(test::Value(d, 200), 20, &c), 0);
  kf.EndOperation();

  // The other station: removes the entry after 200, adds 205 and 1000 entries above.
  ASSERT_EQ(kor::test::RunToEnd({DAT_KEY_CHILD_PATH, path, "30", "remove", "210", "21", "insert",
                                 "205", "99", "insert-run", "600", "1000", "100"}),
            kor::test::ProcessEnd::Exit(0));

  // After the child's changes the next entry is the new 205, record 99.
  ASSERT_EQ(kf.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 99u);  // 205
  ASSERT_EQ(kf.Next(&c, &e), 0);
  // 210 was removed, so 220, record 22, comes next.
  EXPECT_EQ(e.recno, 22u);  // 220
  kf.EndOperation();
  uint32_t n = 0;
  ASSERT_EQ(kf.Count(&n), 0);
  // 50 - 1 + 1 + 1000 = 1050 entries.
  EXPECT_EQ(n, 1050u);
  EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
}

}  // namespace
}  // namespace kor::dat
