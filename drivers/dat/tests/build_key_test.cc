// Bulk key builds: tree shape and links, the duplicate report, sort block
// sizes that must not change the file, progress and cancellation, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "dat/rebuild.h"
#include "key_test_util.h"
#include "kor/errors.h"
#include "platform/fault.h"

namespace kor::dat {
namespace {

namespace fs = std::filesystem;
using test::StringKey;
using test::Value;

// A table as the reader sees it: one optional value per record number;
// nullopt stands for a deleted record or one excluded from the key.
using Table = std::vector<std::optional<std::vector<uint8_t>>>;

// Record numbers are 1-based, so record r reads table[r - 1]. The lambda holds the table by
// reference, so the table must outlive the reader. `value` must be at least as long as the stored
// bytes.
RecordReader ReaderOf(const Table& table) {
  return [&table](uint32_t recno, std::span<uint8_t> value, bool* take) {
    const auto& v = table.at(recno - 1);
    *take = v.has_value();
    // Nothing is written to `value` for a skipped record; only `take` tells the build to leave it
    // out.
    if (*take) std::copy(v->begin(), v->end(), value.begin());
    return 0;
  };
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::string s = ReadAll(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Each test creates its key file in the current directory and sends sort work files to "work".
// Several tests require that directory to be empty once a build returns.
class BuildKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    // The same options object is reused by every Build call in a test, so a test's settings carry
    // over between its builds.
    options_.work_dir = work_;
  }

  // Creates the key file at path and builds it from table.
  int Build(const KeyDecl& decl, const Table& table, const std::string& path, KeyFile* kf,
            BuildStats* stats = nullptr) {
    platform::OpenOptions o;
    o.access = platform::Access::kReadWrite;
    o.disposition = platform::Disposition::kCreateAlways;
    // kCreateAlways replaces any earlier file at `path`, so a test can build the same name again
    // with a fresh KeyFile.
    int rc = KeyFile::Create(path, decl, o, kf);
    if (rc != 0) return rc;
    return BuildKey(kf, static_cast<uint32_t>(table.size()), ReaderOf(table), options_, stats);
  }

  const std::string work_ = "work";
  BuildOptions options_;
};

KeyNode NodeAt(const std::vector<uint8_t>& bytes, uint32_t no) {
  return KeyNode::Decode(std::span<const uint8_t, kKeyBlockSize>(
      bytes.data() + size_t{no} * kKeyBlockSize, kKeyBlockSize));
}

// With 23 entries per node, 1000 entries fill 43 leaves and leave 11 in a 44th. Those 44 leaves
// need two branches holding 23 and 21 children, and the two branches need a root: 47 nodes in all,
// giving a depth of 3.
TEST_F(BuildKeyTest, ThousandRecordsMakeFortyFourLeavesTwoBranchesAndARoot) {
  const KeyDecl decl = StringKey(17);  // 21-byte entries: 23 per node
  Table table;
  // Values run from 4999 down to 4000, so record 1000 holds the smallest value and record 1 the
  // largest.
  for (uint32_t i = 1; i <= 1000; ++i) table.push_back(Value(decl, 5000 - i));  // descending input
  KeyFile kf;
  ASSERT_EQ(Build(decl, table, "SHAPE.K01", &kf), 0);
  EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
  const KeyHeader& h = kf.header();
  EXPECT_EQ(h.root, 1u);
  EXPECT_EQ(h.depth, 3u);
  EXPECT_EQ(h.entries, 1000u);
  EXPECT_EQ(h.nodes, 47u);
  EXPECT_EQ(h.last_leaf, 47u);
  EXPECT_EQ(h.first_record, 1000u);  // smallest value: the last record read
  EXPECT_EQ(h.last_record, 1u);
  ASSERT_EQ(kf.Close(), 0);

  const std::vector<uint8_t> bytes = Bytes("SHAPE.K01");
  // The file holds one block ahead of node 1, then nodes 1..47 numbered from the root down: root
  // 1, branches 2..3, leaves 4..47.
  ASSERT_EQ(bytes.size(), 48 * kKeyBlockSize);
  const unsigned el = decl.EntryLength();
  const KeyNode root = NodeAt(bytes, 1);
  EXPECT_EQ(root.count, 2);
  EXPECT_EQ(root.parent, 0u);
  EXPECT_EQ(root.next, 0u);
  EXPECT_EQ(root.prev, 0u);
  EXPECT_EQ(root.number(0, el), 2u);
  EXPECT_EQ(root.number(1, el), 3u);

  // Branches 2 and 3: 23 and 21 children; leaves 4..47: 23 entries but the last.
  struct Level {
    uint32_t first, last, parent_base;
    unsigned full;
  };
  // Every node is full except the last one on its level. Leaf 4 + j hangs under branch 2 + j / 23,
  // so leaves 4..26 go to branch 2 and leaves 27..47 to branch 3. Both branches hang under the
  // root.
  for (const Level& level : {Level{2, 3, 0, 23}, Level{4, 47, 2, 23}}) {
    for (uint32_t no = level.first; no <= level.last; ++no) {
      SCOPED_TRACE(no);
      const KeyNode n = NodeAt(bytes, no);
      const uint32_t j = no - level.first;
      EXPECT_EQ(n.prev, no == level.first ? 0u : no - 1);
      EXPECT_EQ(n.next, no == level.last ? 0u : no + 1);
      EXPECT_EQ(n.parent, level.parent_base == 0 ? 1u : level.parent_base + j / 23);
      const uint32_t below = level.parent_base == 0 ? 44 : 1000;
      // The last node on a level takes what is left. For the branches that is 44 - 1 * 23 = 21
      // children, and for the leaves it is 1000 - 43 * 23 = 11 entries.
      const unsigned expect =
          no < level.last ? level.full : below - (level.last - level.first) * level.full;
      EXPECT_EQ(n.count, expect);
    }
  }
  // A separator holds the last entry of its child.
  for (uint32_t branch = 1; branch <= 3; ++branch) {
    const KeyNode b = NodeAt(bytes, branch);
    for (unsigned i = 0; i < b.count; ++i) {
      const KeyNode child = NodeAt(bytes, b.number(i, el));
      // The first 4 bytes differ by level: a child number in a branch and a record number in a
      // leaf. Only the value bytes from offset 4 to the entry length are compared.
      EXPECT_TRUE(
          std::equal(b.entry(i, el) + 4, b.entry(i, el) + el, child.entry(child.count - 1, el) + 4))
          << "branch " << branch << " entry " << i;
    }
  }
}

TEST_F(BuildKeyTest, EmptyTableGivesOneEmptyLeaf) {
  const KeyDecl decl = StringKey(10);
  // Five absent values: the reader is called for every record, but no entry is made.
  Table table(5);  // every record deleted
  KeyFile kf;
  BuildStats stats;
  ASSERT_EQ(Build(decl, table, "EMPTY.K01", &kf, &stats), 0);
  EXPECT_EQ(stats.records_read, 5u);
  EXPECT_EQ(stats.entries, 0u);
  EXPECT_EQ(kf.header().entries, 0u);
  EXPECT_EQ(kf.header().depth, 1u);
  EXPECT_EQ(kf.header().nodes, 1u);
  EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
  EXPECT_TRUE(test::ScanForward(kf).empty());
}

// --- duplicate report ------------------------------------------------------

TEST_F(BuildKeyTest, TwoEqualValuesInAUniqueKeyAreReportedAndKept) {
  const KeyDecl decl = StringKey(8, /*duplicates=*/false);
  // Records 2 and 4 share the value 30. Both are kept in value order and then record order, giving
  // 1, 3, 2, 4, 5, and the build still ends with KOR_ERR_DUPLICATE_KEY.
  Table table = {Value(decl, 10), Value(decl, 30), Value(decl, 20), Value(decl, 30),
                 Value(decl, 40)};
  DuplicateReport report(ReportFileName("PEOPLE.DAT"));
  options_.report = &report;
  options_.key_name = "PEO:BYNAME";
  KeyFile kf;
  EXPECT_EQ(Build(decl, table, "PEOPLE.K01", &kf), KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(report.Close(), 0);
  EXPECT_EQ(ReadAll("PEOPLE.BLD"),
            "Duplicate record numbers for:\n"
            "PEO:BYNAME\n"
            "Record number: 2\n"
            "Record number: 4\n\n");
  EXPECT_EQ(test::Recnos(test::ScanForward(kf)), (std::vector<uint32_t>{1, 3, 2, 4, 5}));
  EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
}

// The sorted entries are 1(r3), 3(r5), 3(r6), 7(r1), 7(r2) and 7(r4), and the report lists groups
// in that key order. Within the run of 7, the pair (1, 2) prints both records. The next pair, (2,
// 4), prints only 4 because 2 is already listed.
TEST_F(BuildKeyTest, ReportListsEveryRecordOfARunOnceAndEachKeyUnderItsName) {
  const KeyDecl decl = StringKey(8, false);
  Table table = {Value(decl, 7), Value(decl, 7), Value(decl, 1),
                 Value(decl, 7), Value(decl, 3), Value(decl, 3)};
  // One report is shared by both builds. Each key adds its own header under its own name, appended
  // in build order.
  DuplicateReport report("TWO.BLD");
  options_.report = &report;
  KeyFile first, second;
  options_.key_name = "FIRST";
  EXPECT_EQ(Build(decl, table, "TWO.K01", &first), KOR_ERR_DUPLICATE_KEY);
  options_.key_name = "SECOND";
  Table other = {Value(decl, 2), Value(decl, 9), Value(decl, 2)};
  EXPECT_EQ(Build(decl, other, "TWO.K02", &second), KOR_ERR_DUPLICATE_KEY);
  ASSERT_EQ(report.Close(), 0);
  EXPECT_EQ(ReadAll("TWO.BLD"),
            "Duplicate record numbers for:\nFIRST\n"
            "Record number: 5\nRecord number: 6\n\n"
            "Record number: 1\nRecord number: 2\n\n"
            "Record number: 4\n\n"
            "Duplicate record numbers for:\nSECOND\n"
            "Record number: 1\nRecord number: 3\n\n");
}

TEST_F(BuildKeyTest, KeysThatAllowEqualValuesMakeNoReport) {
  struct Case {
    const char* name;
    bool duplicates, index;
  };
  // Equal values are allowed by the duplicates flag or by the index flag alone, and either one
  // leaves both the count and the report file untouched.
  for (const Case& c : {Case{"duplicates", true, false}, Case{"index", false, true}}) {
    SCOPED_TRACE(c.name);
    KeyDecl decl = StringKey(6, c.duplicates);
    decl.index = c.index;
    Table table = {Value(decl, 4), Value(decl, 4), Value(decl, 4)};
    DuplicateReport report("NONE.BLD");
    options_.report = &report;
    KeyFile kf;
    BuildStats stats;
    EXPECT_EQ(Build(decl, table, "NONE.I01", &kf, &stats), 0);
    EXPECT_EQ(stats.duplicate_pairs, 0u);
    EXPECT_FALSE(report.created());
    EXPECT_FALSE(fs::exists("NONE.BLD"));
  }
}

// The status comes from the key having equal values, not from the report, and both entries are
// still stored.
TEST_F(BuildKeyTest, UniqueKeyWithoutReportStillAnswers40) {
  const KeyDecl decl = StringKey(6, false);
  Table table = {Value(decl, 4), Value(decl, 4)};
  KeyFile kf;
  EXPECT_EQ(Build(decl, table, "NOREP.K01", &kf), KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(kf.header().entries, 2u);
}

// --- sort block sizes ---------------------------------------------------------

TEST_F(BuildKeyTest, ManySortBlocksWriteTheSameFileAsOne) {
  const KeyDecl decl = StringKey(9);
  std::mt19937 rng(4711);
  Table table;
  for (int i = 0; i < 3000; ++i) {
    if (rng() % 7 == 0) {
      table.emplace_back();  // deleted
    } else {
      table.push_back(Value(decl, rng() % 500));  // many equal values
    }
  }
  // At 4000 entries the block is larger than the roughly 2570 live records, so no run is written.
  // That file is the reference for every smaller block.
  options_.sort_entries = 4000;  // everything in memory
  KeyFile whole;
  BuildStats one;
  ASSERT_EQ(Build(decl, table, "ONE.K01", &whole, &one), 0);
  EXPECT_EQ(one.runs, 0u);
  ASSERT_EQ(whole.Close(), 0);
  const std::vector<uint8_t> expected = Bytes("ONE.K01");

  // Tiny blocks, odd and even sizes, and 0 must all spill to several runs and merge. Each must
  // still write the reference file byte for byte and leave no work file.
  for (size_t block : {size_t{3}, size_t{4}, size_t{5}, size_t{64}, size_t{1277}, size_t{0}}) {
    SCOPED_TRACE(block);
    options_.sort_entries = block;
    KeyFile kf;
    BuildStats stats;
    ASSERT_EQ(Build(decl, table, "MANY.K01", &kf, &stats), 0);
    EXPECT_GT(stats.runs, 1u);
    EXPECT_GE(stats.merge_passes, 1u);
    EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
    ASSERT_EQ(kf.Close(), 0);
    EXPECT_EQ(Bytes("MANY.K01"), expected);
    EXPECT_EQ(FilesIn(work_), 0u);
  }
}

TEST_F(BuildKeyTest, RandomTablesMatchASortedModel) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Short values collide often; long ones make few entries per node.
    const uint8_t length = static_cast<uint8_t>(round % 2 == 0 ? 3 : 120);
    // Length 3 collides often; length 120 fits few entries per node and so deepens the tree.
    const KeyDecl decl = StringKey(length);
    const uint32_t records = 1 + rng() % 2500;
    Table table;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> model;
    for (uint32_t r = 1; r <= records; ++r) {
      if (rng() % 5 == 0) {
        table.emplace_back();
        continue;
      }
      std::vector<uint8_t> v(length);
      for (auto& b : v) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFF : rng() % 4);
      table.push_back(v);
      model.emplace_back(v, r);
    }
    // Sorting pairs orders by value and then by ascending record number, which is how equal values
    // must come out of the key.
    std::sort(model.begin(), model.end());
    options_.sort_entries = 1 + rng() % 200;
    KeyFile kf;
    ASSERT_EQ(Build(decl, table, "RAND.K01", &kf), 0);
    EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
    const std::vector<KeyEntry> got = test::ScanForward(kf);
    ASSERT_EQ(got.size(), model.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].recno, model[i].second) << i;
      ASSERT_EQ(got[i].value, model[i].first) << i;
    }
    // The built file is a working key: further inserts keep it sound.
    ASSERT_EQ(kf.Insert(Value(decl, 1), records + 1), 0);
    EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
  }
}

// --- progress and cancellation ------------------------------------------------

TEST_F(BuildKeyTest, ProgressComesEveryIntervalWithItsPercentage) {
  const KeyDecl decl = StringKey(5);
  Table table;
  for (uint32_t i = 0; i < 1000; ++i) table.push_back(Value(decl, i));
  std::vector<unsigned> seen;
  // Progress is reported when records_read reaches each multiple of the interval. That gives 10
  // calls with percentages 10..100.
  options_.progress_setting = 10;  // 1000 / 10 = 100 records
  options_.progress = [&](const BuildProgress& p) {
    EXPECT_EQ(p.records, 1000u);
    EXPECT_EQ(p.records_read % 100, 0u);
    seen.push_back(p.percent);
    return 0;
  };
  KeyFile kf;
  ASSERT_EQ(Build(decl, table, "PROG.K01", &kf), 0);
  EXPECT_EQ(seen, (std::vector<unsigned>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  seen.clear();
  options_.progress_setting = 0;  // the program never asked for progress
  // The second build reuses `kf`; Build recreates the file, so this is a fresh build without
  // progress.
  ASSERT_EQ(Build(decl, table, "PROG.K01", &kf), 0);
  EXPECT_TRUE(seen.empty());
}

TEST_F(BuildKeyTest, CancelAnswers93AndRemovesTheWorkFiles) {
  const KeyDecl decl = StringKey(5);
  Table table;
  for (uint32_t i = 0; i < 5000; ++i) table.push_back(Value(decl, 5000 - i));
  // An interval of 5000 / 100 = 50 is raised to 100, so the third call comes at record 300. With
  // blocks of 16 entries, several runs are already written by then.
  options_.sort_entries = 16;  // runs are on disk by the time of the answer
  options_.progress_setting = 100;
  struct Case {
    int answer;
    int expect;
  };
  // A negative answer (the file closed under the build) comes back unchanged.
  for (const Case& c : {Case{1, KOR_ERR_CANCELLED}, Case{7, KOR_ERR_CANCELLED}, Case{-1, -1}}) {
    SCOPED_TRACE(c.answer);
    size_t files_during = 0;
    int calls = 0;
    options_.progress = [&](const BuildProgress&) {
      files_during = FilesIn(work_);
      // Only the third answer is nonzero. Both 1 and 7 become KOR_ERR_CANCELLED, and -1 is passed
      // back unchanged.
      return ++calls == 3 ? c.answer : 0;
    };
    KeyFile kf;
    EXPECT_EQ(Build(decl, table, "CANCEL.K01", &kf), c.expect);
    EXPECT_EQ(calls, 3);
    // Exactly two files exist in the work directory while the sort is open. Cancelling must remove
    // both.
    EXPECT_EQ(files_during, 2u);
    EXPECT_EQ(FilesIn(work_), 0u);
    // The key is left as created: empty and sound.
    EXPECT_EQ(kf.header().entries, 0u);
    EXPECT_TRUE(kf.Check().empty()) << test::Join(kf.Check());
  }
}

// --- failures -----------------------------------------------------------------

TEST_F(BuildKeyTest, ReaderErrorStopsTheBuild) {
  const KeyDecl decl = StringKey(5);
  Table table(100, Value(decl, 1));
  KeyFile kf;
  platform::OpenOptions o;
  o.access = platform::Access::kReadWrite;
  o.disposition = platform::Disposition::kCreateAlways;
  ASSERT_EQ(KeyFile::Create("ERR.K01", decl, o, &kf), 0);
  auto reader = [&](uint32_t recno, std::span<uint8_t> value, bool* take) {
    // The reader fails at record 60; with 8-entry blocks, runs already exist by then. The reader's
    // code is returned as is.
    if (recno == 60) return static_cast<int>(KOR_ERR_INVALID_DATA);
    return ReaderOf(table)(recno, value, take);
  };
  options_.sort_entries = 8;
  EXPECT_EQ(BuildKey(&kf, 100, reader, options_), KOR_ERR_INVALID_DATA);
  EXPECT_EQ(FilesIn(work_), 0u);
}

TEST_F(BuildKeyTest, FailedWritesAnswerAnErrorAndLeaveNoWorkFile) {
  const KeyDecl decl = StringKey(5);
  Table table;
  // Since 37 shares no factor with 400, the values are a permutation of 0..399 with no duplicates,
  // so only injected faults can fail the build.
  for (uint32_t i = 0; i < 400; ++i) table.push_back(Value(decl, (i * 37) % 400));
  options_.sort_entries = 12;
  // Count the writes of a whole build, then fail each in turn: run writes,
  // merge writes, node writes, the header.
  KeyFile probe;
  uint64_t before = 0;
  platform::OpenOptions o;
  o.access = platform::Access::kReadWrite;
  o.disposition = platform::Disposition::kCreateAlways;
  ASSERT_EQ(KeyFile::Create("FAULT.K01", decl, o, &probe), 0);
  before = platform::FaultWriteCount();
  ASSERT_EQ(BuildKey(&probe, 400, ReaderOf(table), options_), 0);
  const uint64_t writes = platform::FaultWriteCount() - before;
  ASSERT_GT(writes, 20u);
  // Every third write from the first onward is failed, covering each phase without running a build
  // for every write.
  for (uint64_t n = 1; n <= writes; n += 3) {
    SCOPED_TRACE(n);
    KeyFile kf;
    ASSERT_EQ(KeyFile::Create("FAULT.K01", decl, o, &kf), 0);
    platform::FaultArm(n, platform::FaultMode::kFail);
    const int rc = BuildKey(&kf, 400, ReaderOf(table), options_);
    platform::FaultDisarm();
    // The last writes are the work files' removal: the build itself succeeded.
    if (rc == 0) {
      // Only a failure in the last two writes may still report success.
      EXPECT_GT(n, writes - 2);
    } else {
      EXPECT_EQ(rc, KOR_ERR_ACCESS_DENIED);
    }
    // A failed removal leaves at most that one file behind; clean it for the next round.
    for (const auto& e : fs::directory_iterator(work_)) fs::remove(e.path());
  }
}

}  // namespace
}  // namespace kor::dat
