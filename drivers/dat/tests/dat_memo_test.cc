// The memo file of a DAT table: which blocks a memo takes (its old chain,
// then the free chain, then the end of the file), what is trimmed, what
// DELETE and a shorter memo give back, EMPTY, and that a memo read and
// written back unchanged costs no write at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dat_harness.h"
#include "format.h"
#include "kor/services.h"
#include "platform/fault.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
namespace hdr = kor::dat::hdr;
namespace memo_file = kor::dat::memo;

std::string Decl(const std::string& file_attrs, const std::string& memo_attrs) {
  return "\nNOTED     FILE,DRIVER('KORVANE'),PRE(NOT),CREATE" + file_attrs +
         "\nBYID        KEY(NOT:ID)"
         "\nNOTES       MEMO(600)" +
         memo_attrs +
         "\nRECORD      RECORD"
         "\nID            LONG"
         "\nNAME          STRING(8)"
         "\n            END"
         "\n          END\n";
}

constexpr size_t kBlock = memo_file::kBlockSize;
constexpr size_t kMemoHeader = memo_file::kHeaderSize;
constexpr size_t kPiece = memo_file::kPiece;
size_t BlockAt(uint32_t n) { return memo_file::BlockOffset(n); }

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

class DatMemo : public ::testing::Test {
 protected:
  void Make(const std::string& file_attrs = "", const std::string& memo_attrs = "") {
    dir_ = dat_test::FreshDir("memo");
    t_ = std::make_unique<BoundTable>(Decl(file_attrs, memo_attrs), "NOTED", dir_, "NOTED.DAT");
    dat_test::Require(t_->ok(), "the declaration binds");
    Kor$FILE_CREATE(b());
    dat_test::Require(Err() == 0, "CREATE: " + dat_test::ErrText());
    Kor$FILE_OPEN(b(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL);
    dat_test::Require(Err() == 0, "OPEN: " + dat_test::ErrText());
  }
  KorFileBlock* b() { return t_->block(); }
  char* memo() { return t_->table().instance().memo(0)->buffer; }
  void SetMemo(const std::string& text, char fill = ' ') {
    std::memset(memo(), fill, 600);
    std::memcpy(memo(), text.data(), std::min<size_t>(text.size(), 600));
  }
  void Add(int32_t id, const std::string& text) {
    t_->SetLong(2, id);
    t_->SetString(3, "n");
    SetMemo(text);
    Kor$FILE_ADDf(b());
    dat_test::Require(Err() == 0, "ADD " + std::to_string(id) + ": " + dat_test::ErrText());
  }
  std::vector<uint8_t> MemoFile() { return dat_test::ReadBytes(dir_ + "/NOTED.MEM"); }
  uint32_t FreeHead() { return Get32(MemoFile(), memo_file::kFreeHead); }
  size_t Blocks() { return (MemoFile().size() - kMemoHeader) / kBlock; }
  uint32_t Next(uint32_t block) { return Get32(MemoFile(), BlockAt(block) + memo_file::kNext); }
  // The memo pointer in record n's prefix.
  uint32_t First(uint32_t n) {
    auto d = dat_test::ReadBytes(dir_ + "/NOTED.DAT");
    const uint32_t reclen = d[hdr::kRecLen] | (d[hdr::kRecLen + 1] << 8);
    return Get32(d, Get32(d, hdr::kOffset) + (n - 1) * reclen + kor::dat::rec::kPointer);
  }

  std::string dir_;
  std::unique_ptr<BoundTable> t_;
};

// What is stored of a memo: a text memo loses its trailing white space (but
// not NUL bytes), a binary memo its trailing NULs (but not blanks or other
// bytes); nothing left means no block and a zero pointer.
TEST_F(DatMemo, TrimmingRules) {
  struct Case {
    bool binary;
    std::string text;
    char fill;
    std::string stored;  // "" = no block
  };
  const Case cases[] = {
      {false, "abc \t\r\n\v\f", ' ', "abc"},
      {false, std::string("abc\0\0", 5), ' ', std::string("abc\0\0", 5)},
      {false, "", ' ', ""},
      {false, std::string(252, 'x') + " \t", ' ', std::string(252, 'x')},
      {true, std::string("ab\0c", 4), '\0', std::string("ab\0c", 4)},
      {true, "ab \t", '\0', "ab \t"},
      {true, "", '\0', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + (c.binary ? " binary" : " text"));
    Make("", c.binary ? ",BINARY" : "");
    t_->SetLong(2, 1);
    SetMemo(c.text, c.fill);
    Kor$FILE_ADDf(b());
    ASSERT_EQ(Err(), 0);
    if (c.stored.empty()) {
      EXPECT_EQ(First(1), 0u);
      EXPECT_EQ(MemoFile().size(), kMemoHeader);
      continue;
    }
    ASSERT_EQ(First(1), 1u);
    const size_t blocks = (c.stored.size() + kPiece - 1) / kPiece;
    EXPECT_EQ(Blocks(), blocks);
    auto m = MemoFile();
    std::string last(
        m.begin() + static_cast<long>(BlockAt(static_cast<uint32_t>(blocks)) + memo_file::kData),
        m.begin() + static_cast<long>(BlockAt(static_cast<uint32_t>(blocks)) + kBlock));
    std::string tail = c.stored.substr((blocks - 1) * kPiece);
    tail.resize(kPiece, ' ');  // the last block is padded with blanks
    EXPECT_EQ(last, tail);
    // And it reads back as the program wrote it (a text memo blank padded,
    // a binary one as stored and blank padded).
    Kor$FILE_GET(b(), 1);
    ASSERT_EQ(Err(), 0);
    std::string back(memo(), 600);
    std::string expect = c.stored;
    expect.resize(600, ' ');
    EXPECT_EQ(back, expect);
  }
}

// A memo read and written back unchanged is not written again: one write for
// the record, none for the memo. On an OEM table too, where the memo is
// converted on its way in and out.
TEST_F(DatMemo, UnchangedMemoIsNotRewritten) {
  for (const char* attrs : {"", ",OEM"}) {
    SCOPED_TRACE(attrs);
    Make(attrs);
    Add(1, "Kay\xFDt \xFE\xF0\xFC\xE7 notu");  // Turkish letters: OEM differs from ANSI
    Kor$FILE_GET(b(), 1);
    ASSERT_EQ(Err(), 0);
    const auto before = MemoFile();
    uint64_t writes = kor::platform::FaultWriteCount();
    t_->SetString(3, "other");
    Kor$FILE_PUTf(b());
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(kor::platform::FaultWriteCount() - writes, 1u);
    EXPECT_EQ(MemoFile(), before);
    // A changed memo is written.
    memo()[30] = 'z';
    writes = kor::platform::FaultWriteCount();
    Kor$FILE_PUTf(b());
    ASSERT_EQ(Err(), 0);
    EXPECT_GT(kor::platform::FaultWriteCount() - writes, 1u);
    Kor$FILE_GET(b(), 1);
    EXPECT_EQ(std::string(memo(), 12), "Kay\xFDt \xFE\xF0\xFC\xE7 n");
    EXPECT_EQ(memo()[30], 'z');
  }
}

// DELETE puts a memo's blocks at the head of the free chain; the next memo
// takes them before it grows the file.
TEST_F(DatMemo, DeletedBlocksAreReusedFirst) {
  Make();
  Add(1, std::string(600, 'a'));  // blocks 1, 2, 3
  Add(2, std::string(10, 'b'));   // block 4
  ASSERT_EQ(Blocks(), 4u);
  Kor$FILE_GET(b(), 1);
  Kor$FILE_DELETE(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(FreeHead(), 1u);
  EXPECT_EQ(Next(1), 2u);
  EXPECT_EQ(Next(3), 0u);         // the chain's end now points to the old (empty) free chain
  Add(3, std::string(300, 'c'));  // two blocks, from the free chain
  EXPECT_EQ(First(3), 1u);
  EXPECT_EQ(Blocks(), 4u);
  EXPECT_EQ(FreeHead(), 3u);
  Add(4, std::string(600, 'd'));  // block 3 from the free chain, then two new ones
  EXPECT_EQ(First(4), 3u);
  EXPECT_EQ(Next(3), 5u);
  EXPECT_EQ(Next(5), 6u);
  EXPECT_EQ(Blocks(), 6u);
  EXPECT_EQ(FreeHead(), 0u);
  for (auto [n, letter, len] : {std::tuple{2, 'b', 10}, {3, 'c', 300}, {4, 'd', 600}}) {
    Kor$FILE_GET(b(), n);
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(std::string(memo(), 600), std::string(len, letter) + std::string(600 - len, ' '));
  }
}

// A shorter memo keeps the start of its chain and gives the rest back; a
// longer one takes its old chain, then free blocks, then the end.
TEST_F(DatMemo, ShorterMemoGivesBlocksBack) {
  Make();
  Add(1, std::string(600, 'a'));
  Kor$FILE_GET(b(), 1);
  SetMemo(std::string(100, 'b'));
  Kor$FILE_PUTf(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(First(1), 1u);
  EXPECT_EQ(Next(1), 0u);
  EXPECT_EQ(FreeHead(), 2u);
  EXPECT_EQ(Next(2), 3u);
  SetMemo(std::string(600, 'c'));
  Kor$FILE_PUTf(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Blocks(), 3u);
  EXPECT_EQ(FreeHead(), 0u);
  // Blanking the memo frees the whole chain.
  SetMemo("");
  Kor$FILE_PUTf(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(First(1), 0u);
  EXPECT_EQ(FreeHead(), 1u);
  // EMPTY cuts the memo file back to its header with no free blocks.
  Kor$FILE_EMPTY(b());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(MemoFile(), (std::vector<uint8_t>{0x4D, 0x33, 0, 0, 0, 0}));
}

}  // namespace
