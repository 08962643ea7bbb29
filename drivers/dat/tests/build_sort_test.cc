// The external sort under the bulk build: order at every run boundary, the
// sort block size and how it shrinks when memory is short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "build/sort.h"
#include "kor/errors.h"

namespace kor::dat {
namespace {

namespace fs = std::filesystem;

TEST(SortBlock, HoldsTheBudgetInWholeFoursButAtLeastOneNode) {
  struct Case {
    unsigned KeyLength;
    size_t entries;
  };
  // The entry count is 16128 bytes divided by (key length + 4), rounded down to a multiple of 4.
  // For example, 16128 / 34 = 474.35 gives 474 and then 472, and 16128 / 249 = 64.77 gives 64.
  for (const Case& c : {Case{1, 3224},     // 16128 / 5 = 3225
                        Case{4, 2016},     // 16128 / 8, already a multiple of 4
                        Case{17, 768},     // 16128 / 21
                        Case{30, 472},     // 16128 / 34 = 474
                        Case{245, 64}}) {  // 16128 / 249 = 64.7
    EXPECT_EQ(SortBlockEntries(c.KeyLength), c.entries) << c.KeyLength;
  }
}

class ExternalSortTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  const std::string dir_ = "sortwork";
};

TEST_F(ExternalSortTest, DeliversEntriesInOrderAcrossRunBoundaries) {
  constexpr unsigned kLength = 6;
  constexpr size_t kBlock = 8;
  std::mt19937 rng(99);
  // Counts around one block, a power-of-two number of runs and an odd one.
  for (uint64_t count : {0, 1, 7, 8, 9, 16, 17, 24, 31, 32, 33, 63, 64, 65, 200, 1001}) {
    SCOPED_TRACE(count);
    ExternalSort sort;
    ASSERT_EQ(sort.Open(kLength, kBlock, dir_), 0);
    std::vector<std::vector<uint8_t>> model;
    for (uint64_t i = 0; i < count; ++i) {
      std::vector<uint8_t> e(4 + kLength);
      const auto recno = static_cast<uint32_t>(rng());  // unordered record numbers
      // Each entry is a 4-byte little-endian record number followed by the value. Add takes only
      // the value part, and Next returns the whole entry.
      PutLe32(e.data(), recno);
      for (unsigned k = 0; k < kLength; ++k) e[4 + k] = static_cast<uint8_t>(rng() % 3);
      ASSERT_EQ(sort.Add(recno, std::span<const uint8_t>(e).subspan(4)), 0);
      model.push_back(e);
    }
    ASSERT_EQ(sort.Finish(), 0);
    EXPECT_EQ(sort.runs(), count <= kBlock ? 0 : (count + kBlock - 1) / kBlock);
    // Values compare bytewise, and equal values order by record number as a number, not by its
    // little-endian bytes.
    std::sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
      if (int c = std::memcmp(a.data() + 4, b.data() + 4, kLength)) return c < 0;
      return GetLe32(a.data()) < GetLe32(b.data());
    });
    std::vector<uint8_t> got(4 + kLength);
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(sort.Next(got), 0) << i;
      ASSERT_EQ(got, model[i]) << i;
    }
    // After the last entry, Next answers KOR_ERR_NO_RECORD.
    EXPECT_EQ(sort.Next(got), KOR_ERR_NO_RECORD);
  }
}

TEST_F(ExternalSortTest, WorkFilesAreDenyAllWhileOpenAndRemovedAfter) {
  std::array<std::string, 2> paths;
  {
    ExternalSort sort;
    ASSERT_EQ(sort.Open(4, 0, dir_), 0);
    paths = sort.WorkPaths();
    for (const std::string& p : paths) {
      ASSERT_TRUE(fs::exists(p)) << p;
      platform::File other;
      // While the sort is open, a second open of either work file with default options fails with
      // a sharing violation.
      EXPECT_TRUE(platform::File::Open(p, {}, &other).IsSharingViolation()) << p;
    }
    EXPECT_NE(paths[0], paths[1]);
  }
  // Both work files go away when the sort object leaves scope.
  for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(ExternalSortTest, BlockShrinksByFourEntriesWhileAllocationFails) {
  constexpr unsigned kLength = 17;  // 21-byte entries: 768 in the block, 23 per node
  std::vector<size_t> asked;
  struct Case {
    size_t limit;  // largest allocation that succeeds, in bytes
    int result;
    size_t entries;
  };
  // Requests start at 768 entries and drop by 4 on each failure, so a limit of 759 entries
  // succeeds at 756. The last step never goes below 23, one node's worth: from 24 the next request
  // is 23. If 23 also fails, Open answers 8.
  for (const Case& c : {Case{1 << 20, 0, 768}, Case{760 * 21, 0, 760}, Case{759 * 21, 0, 756},
                        Case{24 * 21, 0, 24}, Case{23 * 21, 0, 23},  // one node's worth
                        Case{22 * 21, 8, 0}}) {
    SCOPED_TRACE(c.limit);
    asked.clear();
    ExternalSort sort;
    auto alloc = [&](size_t bytes, std::vector<uint8_t>* block) {
      asked.push_back(bytes / 21);
      if (bytes > c.limit) return false;
      block->assign(bytes, 0);
      return true;
    };
    ASSERT_EQ(sort.Open(kLength, 0, dir_, alloc), c.result);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), 768u);
    for (size_t i = 1; i < asked.size(); ++i)
      EXPECT_EQ(asked[i - 1] - asked[i], std::min<size_t>(4, asked[i - 1] - 23));
    if (c.result == 0) {
      EXPECT_EQ(sort.BlockEntries(), c.entries);
      EXPECT_EQ(sort.BlockBytes(), c.entries * 21);
    } else {
      EXPECT_EQ(asked.back(), 23u);
    }
  }
  // No work file survives Open, whether it succeeds or fails.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace kor::dat
