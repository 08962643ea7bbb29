// Key rebuilding, dynamic indexes and PACK through the runtime, in both
// builds: the shape of a bulk-built tree, the duplicate report, BUILD_INDEX
// component texts, PACK with and without deleted records (records, memos
// and keys intact), deferred operations with their progress events,
// cancelling, a file closed from a progress event, and kortool's build and
// pack commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>

#include "dat/keyfile.h"
#include "dat_harness.h"
#include "format.h"
#include "kor/window.h"
#include "kortool_run.h"

namespace {

namespace fs = std::filesystem;
namespace hdr = kor::dat::hdr;
namespace key_header = kor::dat::key_header;
namespace key_node = kor::dat::key_node;
using dat_test::BoundTable;
using dat_test::Err;
using dat_test::ErrText;
using dat_test::ReadBytes;
using dat_test::Require;
using dat_test::WriteBytes;
using kor::test::ProcessEnd;
using kor::test::RunKortool;
using kor::test::ToolRun;

constexpr int kReadWrite = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE;
constexpr int kReadOnly = KOR_ACCESS_READ | KOR_SHARE_DENY_NONE;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Fields: 2 ID, 3 GRP, 4 CODE, 5 NAME, 6 BIG. Keys: 0 BYID and 1 BYCODE
// unique, 2 BYGRP, 3 BYNAME optional, 4 BYDYN the dynamic index.
constexpr const char* kStaff = R"(
STAFF     FILE,DRIVER('KORVANE'),PRE(STA),CREATE
BYID        KEY(STA:ID)
BYCODE      KEY(STA:CODE)
BYGRP       KEY(STA:GRP,STA:NAME),DUP
BYNAME      KEY(STA:NAME),NOCASE,DUP,OPT
BYDYN       INDEX()
NOTES       MEMO(600)
RECORD      RECORD
ID            LONG
GRP           SHORT
CODE          STRING(6)
NAME          STRING(12)
BIG           STRING(240)
            END
          END
)";
enum StaffKey { kById = 0, kByCode = 1, kByGrp = 2, kByName = 3, kByDyn = 4 };

// A key of 17 bytes: 21-byte entries, 23 to a node.
constexpr const char* kShape = R"(
SHAPE     FILE,DRIVER('KORVANE'),PRE(SHP),CREATE
BYCODE      KEY(SHP:CODE)
RECORD      RECORD
CODE          STRING(17)
NUM           LONG
            END
          END
)";

struct Build {
  const char* entry;
};

// The memo a test record carries: its length cycles through empty, one full
// block, one byte more, and several blocks.
std::string MemoFor(int id) {
  static const size_t lengths[] = {0, 252, 253, 600};
  const size_t n = lengths[static_cast<size_t>(id) % 4];
  std::string m;
  for (size_t i = 0; i < n; ++i) m += static_cast<char>('a' + (id + i) % 26);
  return m;
}

class DatRebuild : public ::testing::TestWithParam<Build> {
 protected:
  static void SetUpTestSuite() { Kor$RegisterDriver("KORVANE50", "K5DATX.DLL", "K21$DrvReg"); }

  void SetUp() override { script_ = &kor::ui::UseScriptedBackend(); }

  void Make(const std::string& decl = kStaff, const std::string& label = "STAFF",
            const std::string& file = "STAFF.DAT") {
    dir_ = dat_test::FreshDir("rebuild");
    decl_ = decl;
    label_ = label;
    t_ = std::make_unique<BoundTable>(decl, label, dir_, file, GetParam().entry);
    Require(t_->ok(), "the declaration binds");
    Kor$FILE_CREATE(b());
    Require(Err() == 0, "CREATE: " + ErrText());
    Kor$FILE_OPEN(b(), kReadWrite);
    Require(Err() == 0, "OPEN: " + ErrText());
  }
  KorFileBlock* b() { return t_->block(); }
  KorKeyBlock* k(int i) { return t_->key(i); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void SetMemo(const std::string& text) {
    KorMemoBlock* m = b()->memos[0];
    std::memset(m->buffer, ' ', m->size);
    std::memcpy(m->buffer, text.data(), std::min<size_t>(text.size(), m->size));
  }
  std::string Memo() {
    KorMemoBlock* m = b()->memos[0];
    std::string s(m->buffer, m->size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  void Fill(int32_t id, int16_t grp, const std::string& code, const std::string& name) {
    t_->SetLong(2, id);
    t_->SetShort(3, grp);
    t_->SetString(4, code);
    t_->SetString(5, name);
    t_->SetString(6, "");
    SetMemo(MemoFor(id));
  }
  // ADD maintains the keys; APPEND leaves them as they are (and checks no
  // uniqueness), which is how a test gets keys that need rebuilding.
  void Add(int32_t id, int16_t grp, const std::string& code, const std::string& name) {
    Fill(id, grp, code, name);
    Kor$FILE_ADDf(b());
    Require(Err() == 0, "ADD " + std::to_string(id) + ": " + ErrText());
  }
  void Append(int32_t id, int16_t grp, const std::string& code, const std::string& name) {
    Fill(id, grp, code, name);
    Kor$FILE_APPEND(b());
    Require(Err() == 0, "APPEND " + std::to_string(id) + ": " + ErrText());
  }
  static std::string Code(int id) { return "C" + std::to_string(100000 + id).substr(1); }
  static std::string Name(int id) { return "n" + std::to_string((id * 37) % 101); }
  void AppendStaff(int n) {
    Kor$FILE_STREAM(b());
    for (int id = 1; id <= n; ++id) Append(id, static_cast<int16_t>(id % 7), Code(id), Name(id));
    Kor$FILE_FLUSH(b());
  }
  void Delete(int recno) {
    Kor$FILE_GET(b(), recno);
    Require(Err() == 0, "GET " + std::to_string(recno) + ": " + ErrText());
    Kor$FILE_DELETE(b());
    Require(Err() == 0, "DELETE " + std::to_string(recno) + ": " + ErrText());
  }

  // Values of field 2 (ID) in the order a sequence gives them.
  std::vector<int32_t> Scan(KorKeyBlock* key) {
    std::vector<int32_t> ids;
    key != nullptr ? Kor$FILE_SETk(b(), key) : Kor$FILE_SETf(b());
    for (int guard = 0; guard < 100000; ++guard) {
      Kor$FILE_NEXT(b());
      if (Err() != 0) break;
      ids.push_back(t_->Long(2));
    }
    return ids;
  }

  // kortool check on the table; "" when it passes.
  std::string Check() {
    std::string decl = decl_;
    decl.replace(decl.find("CREATE"), 6, "CREATE,NAME('" + t_->path() + "')");
    const std::string decl_path = dir_ + "/check.decl";
    WriteBytes(decl_path, std::vector<uint8_t>(decl.begin(), decl.end()));
    const ToolRun run = RunKortool({"check", decl_path, label_});
    return run.end == ProcessEnd::Exit(0) ? "" : run.end.Text() + "\n" + run.output;
  }

  size_t Count(const std::vector<kor::ui::ScriptedBackend::Progress>& events, int32_t event) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const auto& e) { return e.event == event; }));
  }

  kor::ui::ScriptedBackend* script_ = nullptr;
  std::string dir_, decl_, label_;
  std::unique_ptr<BoundTable> t_;
};

// ---- the tree a bulk build writes ---------------------------------------------

TEST_P(DatRebuild, ThousandRecordsMakeFortyFourLeavesTwoBranchesAndARoot) {
  Make(kShape, "SHAPE", "SHAPE.DAT");
  Kor$FILE_STREAM(b());
  std::vector<int> order(1000);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  char code[32];
  for (int v : order) {
    std::snprintf(code, sizeof code, "K%05d", v);
    t_->SetString(2, code);
    t_->SetLong(3, v);
    Kor$FILE_APPEND(b());
    ASSERT_EQ(Err(), 0);
  }
  Kor$FILE_FLUSH(b());
  Kor$FILE_BUILDk(b(), k(0));
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();

  const auto kf = ReadBytes(Path("SHAPE.K01"));
  ASSERT_EQ(kf.size(), 48u * kor::dat::kKeyBlockSize);
  EXPECT_EQ(Le32(kf, key_header::kRoot), 1u);
  EXPECT_EQ(Le32(kf, key_header::kEntries), 1000u);
  EXPECT_EQ(Le32(kf, key_header::kNodes), 47u);
  EXPECT_EQ(Le32(kf, key_header::kLastLeaf), 47u);
  EXPECT_EQ(kf[key_header::kPerNode], 23);
  EXPECT_EQ(Le16(kf, key_header::kEntryLength), 21u);
  EXPECT_EQ(Le16(kf, key_header::kDepth), 3u);
  auto node = [&](uint32_t n) { return size_t{n} * kor::dat::kKeyBlockSize; };
  // Root: one entry per branch (its first 4 bytes the child's number).
  EXPECT_EQ(kf[node(1) + key_node::kCount], 2);
  EXPECT_EQ(Le32(kf, node(1) + key_node::kParent), 0u);
  EXPECT_EQ(Le32(kf, node(1) + key_node::kEntries), 2u);
  EXPECT_EQ(Le32(kf, node(1) + key_node::kEntries + 21), 3u);
  // Branches 2 and 3: 23 and 21 leaves, linked to each other.
  EXPECT_EQ(kf[node(2) + key_node::kCount], 23);
  EXPECT_EQ(kf[node(3) + key_node::kCount], 21);
  EXPECT_EQ(Le32(kf, node(2) + key_node::kNext), 3u);
  EXPECT_EQ(Le32(kf, node(3) + key_node::kPrev), 2u);
  // Leaves 4..47: full but the last, chained, under their branch.
  for (uint32_t leaf = 4; leaf <= 47; ++leaf) {
    SCOPED_TRACE(leaf);
    EXPECT_EQ(kf[node(leaf) + key_node::kCount], leaf == 47 ? 11 : 23);
    EXPECT_EQ(Le32(kf, node(leaf) + key_node::kNext), leaf == 47 ? 0u : leaf + 1);
    EXPECT_EQ(Le32(kf, node(leaf) + key_node::kPrev), leaf == 4 ? 0u : leaf - 1);
    EXPECT_EQ(Le32(kf, node(leaf) + key_node::kParent), leaf < 27 ? 2u : 3u);
  }
  // Key order through the driver.
  std::vector<int32_t> nums;
  Kor$FILE_SETk(b(), k(0));
  dat_test::ReadSequence(b(), [&] { nums.push_back(t_->Long(3)); });
  std::vector<int32_t> expect(1000);
  std::iota(expect.begin(), expect.end(), 0);
  EXPECT_EQ(nums, expect);
  EXPECT_EQ(Check(), "");
}

// ---- duplicates ------------------------------------------------------------------

TEST_P(DatRebuild, DuplicatesInAUniqueKeyAreListedAndStillIndexed) {
  Make();
  const char* codes[] = {"A", "B", "A", "C", "A", "C"};
  for (int i = 0; i < 6; ++i) Append(10 + i, 1, codes[i], "x");
  Kor$FILE_BUILDk(b(), k(kByCode));
  EXPECT_EQ(Err(), KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(Text(ReadBytes(Path("STAFF.BLD"))),
            "Duplicate record numbers for:\nBYCODE\n"
            "Record number: 1\nRecord number: 3\n\n"
            "Record number: 5\n\n"
            "Record number: 4\nRecord number: 6\n\n");
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByCode)), 6);
  EXPECT_EQ(Scan(k(kByCode)), (std::vector<int32_t>{10, 12, 14, 11, 13, 15}));
}

// BUILD_FILE lists every unique key's duplicates in one report, still builds
// the other keys, and answers 40.
TEST_P(DatRebuild, BuildFileReportsEveryKeyAndBuildsTheRest) {
  Make();
  Append(1, 1, "A", "x");
  Append(2, 1, "B", "y");
  Append(1, 2, "A", "z");
  WriteBytes(Path("STAFF.BLD"), {'o', 'l', 'd'});  // a report of an earlier build is replaced
  Kor$FILE_BUILD(b());
  EXPECT_EQ(Err(), KOR_ERR_DUPLICATE_KEY);
  EXPECT_EQ(Text(ReadBytes(Path("STAFF.BLD"))),
            "Duplicate record numbers for:\nBYID\nRecord number: 1\nRecord number: 3\n\n"
            "Duplicate record numbers for:\nBYCODE\nRecord number: 1\nRecord number: 3\n\n");
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByGrp)), 3);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByName)), 3);
  EXPECT_EQ(Scan(k(kByGrp)), (std::vector<int32_t>{1, 2, 1}));
}

// ---- BUILD_FILE repairs -------------------------------------------------------------

// On a closed file BUILD_FILE opens the table for the duration, creates a key
// file that went missing, and corrects a wrong deleted count in the header.
TEST_P(DatRebuild, BuildFileOnAClosedTableRepairsKeysAndTheDeletedCount) {
  Make();
  for (int id = 1; id <= 30; ++id) Add(id, static_cast<int16_t>(id % 3), Code(id), Name(id));
  Delete(4);
  Delete(9);
  Kor$FILE_CLOSE(b());
  auto dat = ReadBytes(t_->path());
  ASSERT_EQ(Le32(dat, hdr::kDeleted), 2u);
  dat[hdr::kDeleted] = 7;
  WriteBytes(t_->path(), dat);
  fs::remove(Path("STAFF.K02"));
  WriteBytes(Path("STAFF.K03"), std::vector<uint8_t>(100, 0xEE));

  Kor$FILE_BUILD(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Le32(ReadBytes(t_->path()), hdr::kDeleted), 2u);
  EXPECT_EQ(Check(), "");
  // Still closed.
  Kor$FILE_NEXT(b());
  EXPECT_NE(Err(), 0);
  Kor$FILE_OPEN(b(), kReadWrite);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByCode)), 28);
}

TEST_P(DatRebuild, BuildKeyOnAReadOnlyTableIsRefused) {
  Make();
  Add(1, 1, "A", "x");
  Kor$FILE_CLOSE(b());
  Kor$FILE_OPEN(b(), kReadOnly);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_BUILDk(b(), k(kById));
  EXPECT_EQ(Err(), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kById)), 1);
}

// ---- dynamic indexes --------------------------------------------------------------

TEST_P(DatRebuild, BuildIndexTakesComponentsWithSignsAndRefusesBadOnes) {
  Make();
  const std::string tmp = Path("tmp");
  fs::create_directories(tmp);
  ASSERT_EQ(setenv("TMP", tmp.c_str(), 1), 0);
  auto temp_files = [&] {
    return std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
  };
  Add(1, 3, "A", "delta");
  Add(2, 1, "B", "Alpha");
  Add(3, 3, "C", "beta");
  Add(4, 1, "D", "alpha");

  struct Case {
    const char* text;
    int error;
  };
  const Case cases[] = {
      {"GRP,NOPE", KOR_ERR_BAD_COMPONENT},  // a name that matches no field
      {"GRP,", KOR_ERR_BAD_COMPONENT},      // an empty component
      {"+", KOR_ERR_BAD_COMPONENT},
      {"BIG,ID,GRP", KOR_ERR_KEY_TOO_LONG},  // 246 bytes
      {"big, -id", 0},                       // 244 bytes: the longest a dynamic index may be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Kor$FILE_BUILDINDEX(b(), k(kByDyn), c.text, -1);
    EXPECT_EQ(Err(), c.error);
    EXPECT_EQ(temp_files(), c.error == 0 ? 1 : 0);
  }

  // Signs and the prefix are accepted; a descending sign still orders
  // ascending (the format keeps every key ascending).
  Kor$FILE_BUILDINDEX(b(), k(kByDyn), " -grp, + STA:Name", -1);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(temp_files(), 1);  // the earlier index's file is gone
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByDyn)), 4);
  EXPECT_EQ(Scan(k(kByDyn)), (std::vector<int32_t>{4, 2, 3, 1}));  // a < A < b

  // Not a key of the data file: BUILD_FILE, EMPTY and the description leave it out.
  Kor$FILE_BUILD(b());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByDyn)), 4);
  EXPECT_EQ(Check(), "");
  // CLOSE removes the index's file.
  Kor$FILE_CLOSE(b());
  EXPECT_EQ(temp_files(), 0);
  Kor$FILE_OPEN(b(), kReadWrite);
  Kor$FILE_SETk(b(), k(kByDyn));
  Kor$FILE_NEXT(b());
  EXPECT_NE(Err(), 0);  // no index until it is built again
  unsetenv("TMP");
}

// ---- PACK ---------------------------------------------------------------------------

// Which of the records 1..n a PACK test deletes.
bool Doomed(int id) { return id % 3 == 0 || id == 1; }

TEST_P(DatRebuild, PackDropsDeletedRecordsAndKeepsMemosAndKeys) {
  Make();
  const int n = 200;
  for (int id = 1; id <= n; ++id) Add(id, static_cast<int16_t>(id % 5), Code(id), Name(id));
  for (int id = 1; id <= n; ++id)
    if (Doomed(id)) Delete(id);
  // Record 2 carries the mark of a station's hold, which PACK drops.
  Kor$FILE_CLOSE(b());
  auto held = ReadBytes(t_->path());
  held[Le32(held, hdr::kOffset) + Le16(held, hdr::kRecLen) + kor::dat::rec::kStatus] |=
      kor::dat::kStatusHeld;
  WriteBytes(t_->path(), held);
  Kor$FILE_OPEN(b(), kReadWrite);
  ASSERT_EQ(Err(), 0);
  std::vector<int32_t> live;
  size_t blocks = 0;
  for (int id = 1; id <= n; ++id) {
    if (Doomed(id)) continue;
    live.push_back(id);
    blocks += (MemoFor(id).size() + kor::dat::memo::kPiece - 1) / kor::dat::memo::kPiece;
  }

  Kor$FILE_PACK(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), static_cast<intptr_t>(live.size()));
  const auto dat = ReadBytes(t_->path());
  EXPECT_EQ(Le32(dat, hdr::kRecords), live.size());
  EXPECT_EQ(Le32(dat, hdr::kDeleted), 0u);
  EXPECT_EQ(Le32(dat, hdr::kLastLive), live.size());
  EXPECT_EQ(Le32(dat, hdr::kFirstLive), 1u);
  EXPECT_EQ(Le32(dat, hdr::kDeletedHead), 0u);
  const uint32_t offset = Le32(dat, hdr::kOffset), reclen = Le16(dat, hdr::kRecLen);
  for (size_t r = 0; r < live.size(); ++r)
    EXPECT_EQ(dat[offset + r * reclen + kor::dat::rec::kStatus] &
                  (kor::dat::kStatusDeleted | kor::dat::kStatusHeld),
              0)
        << r;
  EXPECT_EQ(ReadBytes(Path("STAFF.MEM")).size(),
            kor::dat::memo::kHeaderSize + kor::dat::memo::kBlockSize * blocks);
  EXPECT_FALSE(fs::exists(Path("STAFF.T00")));
  EXPECT_FALSE(fs::exists(Path("STAFF.M00")));

  // Records in their old order, each with its own memo.
  EXPECT_EQ(Scan(nullptr), live);
  for (size_t r = 0; r < live.size(); ++r) {
    Kor$FILE_GET(b(), static_cast<int32_t>(r + 1));
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(t_->Long(2), live[r]);
    EXPECT_EQ(Memo(), MemoFor(live[r])) << live[r];
    EXPECT_EQ(t_->String(4), Code(live[r]));
  }
  // Keys point at the new record numbers.
  EXPECT_EQ(Scan(k(kById)), live);
  Kor$FILE_CLOSE(b());
  EXPECT_EQ(Check(), "");
  // And the table keeps working: the memo file grows from its new end.
  Kor$FILE_OPEN(b(), kReadWrite);
  Add(1000, 1, "Z", "z");
  Kor$FILE_GET(b(), static_cast<int32_t>(live.size() + 1));
  EXPECT_EQ(Memo(), MemoFor(1000));
}

TEST_P(DatRebuild, PackWithoutDeletedRecordsOnlyRebuildsTheKeys) {
  Make();
  AppendStaff(50);  // the keys are empty until rebuilt
  Kor$FILE_FLUSH(b());
  const auto dat = ReadBytes(t_->path());
  const auto mem = ReadBytes(Path("STAFF.MEM"));
  Kor$FILE_PACK(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(ReadBytes(t_->path()), dat);
  EXPECT_EQ(ReadBytes(Path("STAFF.MEM")), mem);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByCode)), 50);
  Kor$FILE_CLOSE(b());
  EXPECT_EQ(Check(), "");
}

// Scrambled records and memo pieces go over as they are.
TEST_P(DatRebuild, PackKeepsAnOwnerProtectedEncryptedTableReadable) {
  std::string decl = kStaff;
  decl.replace(decl.find("CREATE"), 6, "CREATE,ENCRYPT,OWNER('gizli')");
  Make(decl);
  for (int id = 1; id <= 40; ++id) Add(id, 1, Code(id), Name(id));
  for (int id = 1; id <= 40; ++id)
    if (Doomed(id)) Delete(id);
  Kor$FILE_PACK(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  std::vector<int32_t> live;
  for (int id = 1; id <= 40; ++id)
    if (!Doomed(id)) live.push_back(id);
  EXPECT_EQ(Scan(k(kByCode)), live);
  for (size_t r = 0; r < live.size(); ++r) {
    Kor$FILE_GET(b(), static_cast<int32_t>(r + 1));
    EXPECT_EQ(Memo(), MemoFor(live[r]));
  }
  Kor$FILE_CLOSE(b());
  Kor$FILE_OPEN(b(), kReadWrite);
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
}

// ---- deferred operations, progress and cancelling ------------------------------------

TEST_P(DatRebuild, DeferredBuildReturnsAtOnceAndWorksWhenResumed) {
  Make();
  AppendStaff(1000);
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "50", -1);  // every max(100, 1000 / 51) records
  ASSERT_EQ(Err(), 0);
  Kor$FILE_BUILD(b());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kById)), 0);  // nothing done yet
  ASSERT_EQ(script_->PostedMessages().size(), 1u);
  EXPECT_EQ(script_->PostedMessages()[0].message, 0x2420u);
  EXPECT_EQ(script_->PostedMessages()[0].lparam, reinterpret_cast<intptr_t>(b()));
  EXPECT_TRUE(script_->ProgressEvents().empty());

  Kor$FILE_RESUME(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kById)), 1000);
  EXPECT_EQ(Kor$FILE_RECORDSk(b(), k(kByName)), 1000);
  const auto& events = script_->ProgressEvents();
  ASSERT_FALSE(events.empty());
  // Four keys, ten events each, then the end with the control block.
  EXPECT_EQ(Count(events, KOR_EVENT_PROGRESS), 40u);
  EXPECT_EQ(events[0].param, 10);
  EXPECT_EQ(events[9].param, 100);
  EXPECT_EQ(events.back().event, KOR_EVENT_PROGRESS_END);
  EXPECT_EQ(events.back().param, reinterpret_cast<intptr_t>(b()));
  // The next build is not deferred again.
  Kor$FILE_BUILDk(b(), k(kById));
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(script_->PostedMessages().size(), 1u);
}

// The component text waits with the deferred operation.
TEST_P(DatRebuild, DeferredBuildIndexKeepsItsComponentText) {
  Make();
  AppendStaff(150);
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "10", -1);
  Kor$FILE_BUILDINDEX(b(), k(kByDyn), "GRP,-ID", -1);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RESUME(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  const std::vector<int32_t> order = Scan(k(kByDyn));
  ASSERT_EQ(order.size(), 150u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [](int32_t a, int32_t b) {
    return std::make_pair(a % 7, a) < std::make_pair(b % 7, b);
  }));
  ASSERT_FALSE(script_->ProgressEvents().empty());
  EXPECT_EQ(script_->ProgressEvents().back().event, KOR_EVENT_PROGRESS_END);
}

TEST_P(DatRebuild, DeferredBuildOfAClosedFile) {
  Make();
  AppendStaff(120);
  Kor$FILE_CLOSE(b());
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "1", -1);
  Kor$FILE_BUILD(b());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RESUME(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  // The 5.0 build starts a closed file's state afresh before BUILD_FILE: the
  // request to defer is gone and the build ran at once.
  if (std::string(GetParam().entry) == "KORVANE") {
    ASSERT_FALSE(script_->ProgressEvents().empty());
    EXPECT_EQ(script_->ProgressEvents().back().event, KOR_EVENT_PROGRESS_END);
  }
  EXPECT_EQ(Check(), "");
}

// Records the error the program would see in its handler of the end event.
class ErrorAtEndBackend final : public kor::ui::ScriptedBackend {
 public:
  int32_t error_at_end = -1;
  int32_t progress(kor::ui::Window* w, int32_t event, intptr_t param) override {
    if (event == KOR_EVENT_PROGRESS_END) error_at_end = Kor$ErrCodeVal();
    return ScriptedBackend::progress(w, event, param);
  }
};

TEST_P(DatRebuild, CancelledBuildAnswers93) {
  Make();
  AppendStaff(1000);
  auto owned = std::make_unique<ErrorAtEndBackend>();
  ErrorAtEndBackend* recorder = owned.get();
  kor::ui::SetBackend(std::move(owned));
  script_ = recorder;
  script_->CancelProgressFrom(3);
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "50", -1);
  Kor$FILE_BUILDk(b(), k(kByCode));
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RESUME(b());
  EXPECT_EQ(Err(), KOR_ERR_CANCELLED);
  const auto& events = script_->ProgressEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(Count(events, KOR_EVENT_PROGRESS), 3u);
  EXPECT_EQ(events.back().event, KOR_EVENT_PROGRESS_END);
  EXPECT_EQ(recorder->error_at_end, KOR_ERR_CANCELLED);  // set before the end event
}

TEST_P(DatRebuild, CancelledPackLeavesTheTableAsItWas) {
  Make();
  for (int id = 1; id <= 300; ++id) Add(id, 1, Code(id), Name(id));
  for (int id = 1; id <= 300; ++id)
    if (Doomed(id)) Delete(id);
  const auto dat = ReadBytes(t_->path());
  const auto mem = ReadBytes(Path("STAFF.MEM"));
  script_->CancelProgressFrom(2);
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "50", -1);  // every max(100, 300 / 51) records
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "0", -1);   // progress, but not deferred
  Kor$FILE_PACK(b());
  EXPECT_EQ(Err(), KOR_ERR_CANCELLED);
  const auto& events = script_->ProgressEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, KOR_EVENT_PROGRESS_START);
  EXPECT_EQ(events[0].param, 33);
  EXPECT_EQ(ReadBytes(t_->path()), dat);
  EXPECT_EQ(ReadBytes(Path("STAFF.MEM")), mem);
  EXPECT_FALSE(fs::exists(Path("STAFF.T00")));
  EXPECT_FALSE(fs::exists(Path("STAFF.M00")));
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 199);
}

// A program that closes the file from its progress handler abandons the
// operation: no error, nothing replaced.
class ClosingBackend final : public kor::ui::ScriptedBackend {
 public:
  KorFileBlock* file = nullptr;
  int32_t progress(kor::ui::Window* w, int32_t event, intptr_t param) override {
    if (file != nullptr && event != KOR_EVENT_PROGRESS_END) Kor$FILE_CLOSE(file);
    return ScriptedBackend::progress(w, event, param);
  }
};

TEST_P(DatRebuild, FileClosedDuringAProgressEventAbandonsTheOperation) {
  Make();
  for (int id = 1; id <= 250; ++id) Add(id, 1, Code(id), Name(id));
  for (int id = 1; id <= 250; ++id)
    if (Doomed(id)) Delete(id);
  const auto dat = ReadBytes(t_->path());
  auto owned = std::make_unique<ClosingBackend>();
  ClosingBackend* closing = owned.get();
  kor::ui::SetBackend(std::move(owned));
  closing->file = b();
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "100", -1);
  Kor$FILE_SET_PROPERTY(b(), 29446, 0, "0", -1);
  Kor$FILE_PACK(b());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(closing->ProgressEvents().size(), 1u);
  EXPECT_EQ(ReadBytes(t_->path()), dat);
  EXPECT_FALSE(fs::exists(Path("STAFF.T00")));
  closing->file = nullptr;
  Kor$FILE_OPEN(b(), kReadWrite);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 166);

  // The same during a key build.
  closing->file = b();
  Kor$FILE_BUILDk(b(), k(kById));
  EXPECT_EQ(Err(), 0);
  closing->file = nullptr;
  kor::ui::UseScriptedBackend();
}

INSTANTIATE_TEST_SUITE_P(Builds, DatRebuild,
                         ::testing::Values(Build{"KORVANE"}, Build{"KORVANE50"}),
                         [](const auto& info) {
                           return std::string(info.param.entry) == "KORVANE" ? "k55datx" : "k5datx";
                         });

// ---- kortool build and pack -------------------------------------------------------

TEST(KortoolRebuild, BuildAndPackPrintProgressAndLeaveAConsistentTable) {
  const std::string dir = dat_test::FreshDir("tool");
  std::string decl = kStaff;
  decl.replace(decl.find("CREATE"), 6, "CREATE,NAME('" + dir + "/STAFF.DAT')");
  const std::string decl_path = dir + "/staff.decl";
  WriteBytes(decl_path, std::vector<uint8_t>(decl.begin(), decl.end()));
  {
    BoundTable t(kStaff, "STAFF", dir, "STAFF.DAT");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_OPEN(t.block(), kReadWrite);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    for (int id = 1; id <= 510; ++id) {
      t.SetLong(2, id);
      t.SetString(4, "C" + std::to_string(id));
      t.SetString(5, "N" + std::to_string(id % 10));
      id <= 500 ? Kor$FILE_ADDf(t.block()) : Kor$FILE_APPEND(t.block());
      ASSERT_EQ(Err(), 0);
    }
    for (int id = 1; id <= 500; id += 2) {
      Kor$FILE_GET(t.block(), id);
      Kor$FILE_DELETE(t.block());
      ASSERT_EQ(Err(), 0);
    }
    Kor$FILE_CLOSE(t.block());
  }
  // APPEND maintains no keys: check finds the last ten records missing.
  EXPECT_EQ(RunKortool({"check", decl_path, "STAFF"}).end, ProcessEnd::Exit(1));

  ToolRun r = RunKortool({"build", decl_path, "STAFF", "BYNAME"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(0)) << r.output;
  EXPECT_NE(r.output.find("building keys: 100%"), std::string::npos) << r.output;
  r = RunKortool({"build", decl_path, "STAFF"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(0)) << r.output;
  EXPECT_NE(r.output.find("260 records"), std::string::npos) << r.output;
  r = RunKortool({"check", decl_path, "STAFF"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(0)) << r.output;

  r = RunKortool({"pack", decl_path, "STAFF"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(0)) << r.output;
  EXPECT_NE(r.output.find("copying records: 100%"), std::string::npos) << r.output;
  const auto dat = ReadBytes(dir + "/STAFF.DAT");
  EXPECT_EQ(Le32(dat, hdr::kRecords), 260u);
  r = RunKortool({"check", decl_path, "STAFF"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(0)) << r.output;

  EXPECT_EQ(RunKortool({"build", decl_path, "STAFF", "NOKEY"}).end, ProcessEnd::Exit(2));
  EXPECT_EQ(RunKortool({"pack", decl_path}).end, ProcessEnd::Exit(2));
}

TEST(KortoolRebuild, BuildReportsDuplicates) {
  const std::string dir = dat_test::FreshDir("tooldup");
  std::string decl = kStaff;
  decl.replace(decl.find("CREATE"), 6, "CREATE,NAME('" + dir + "/STAFF.DAT')");
  const std::string decl_path = dir + "/staff.decl";
  WriteBytes(decl_path, std::vector<uint8_t>(decl.begin(), decl.end()));
  {
    BoundTable t(kStaff, "STAFF", dir, "STAFF.DAT");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_OPEN(t.block(), kReadWrite);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    for (int id : {5, 6, 5}) {
      t.SetLong(2, id);
      t.SetString(4, "C" + std::to_string(id));
      Kor$FILE_APPEND(t.block());
      ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    }
    Kor$FILE_CLOSE(t.block());
  }
  ToolRun r = RunKortool({"build", decl_path, "STAFF"});
  EXPECT_EQ(r.end, ProcessEnd::Exit(1)) << r.output;
  EXPECT_NE(r.output.find(".BLD"), std::string::npos) << r.output;
  EXPECT_EQ(Text(ReadBytes(dir + "/STAFF.BLD")),
            "Duplicate record numbers for:\nBYID\nRecord number: 1\nRecord number: 3\n\n"
            "Duplicate record numbers for:\nBYCODE\nRecord number: 1\nRecord number: 3\n\n");
}

}  // namespace
