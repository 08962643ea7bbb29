// Randomized model test: thousands of random inserts and removals against a
// std::multiset, for several node capacities; the key must always scan
// equal to the model both ways and pass the checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "dat/keyfile.h"
#include "key_test_util.h"

namespace kor::dat {
namespace {

struct ModelEntry {
  uint32_t value;
  uint32_t recno;
  bool operator<(const ModelEntry& o) const {
    return value != o.value ? value < o.value : recno < o.recno;
  }
};

// A key file whose free list holds two zero nodes (2 -> 3), as a rebuilt
// file may: emptied nodes then join the list and splits take nodes from it.
test::MemKey WithFreeList(const KeyDecl& d) {
  auto k = test::CreateMem(d);
  std::vector<uint8_t> bytes = k.store->bytes();
  bytes.resize(4 * kKeyBlockSize, 0);
  PutLe32(&bytes[key_header::kNodes], 3);
  PutLe32(&bytes[key_header::kFreeHead], 2);
  PutLe32(&bytes[2 * kKeyBlockSize + key_node::kNext], 3);
  test::MemKey f;
  if (int rc = test::OpenCopy(bytes, d, &f); rc != 0)
    throw std::runtime_error("setup failed: the key with a free list does not open (" +
                             std::to_string(rc) + ")");
  return f;
}

void RunModel(uint8_t KeyLength, bool free_list) {
  const KeyDecl d = test::StringKey(KeyLength);
  auto k = free_list ? WithFreeList(d) : test::CreateMem(d);
  ASSERT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
  k.file.SetShared(free_list);
  std::mt19937 rng(1234 + KeyLength + free_list);
  std::multiset<ModelEntry> model;
  std::vector<ModelEntry> live;  // for picking a random entry to remove
  uint32_t next_recno = 1;
  int reused = 0, joined = 0;  // free-list traffic
  // Few distinct values, so duplicates run across leaves; phases that grow
  // and shrink the tree so nodes are emptied and the root falls back.
  const int kOps = 4000;
  for (int op = 0; op < kOps; ++op) {
    int phase = (op / 800) % 2;  // grow, then shrink
    bool insert = live.empty() || static_cast<int>(rng() % 100) < (phase == 0 ? 70 : 35);
    if (insert) {
      ModelEntry e{static_cast<uint32_t>(rng() % 300), next_recno++};
      if (rng() % 8 == 0 && !live.empty())
        e.value = live[rng() % live.size()].value;  // a duplicate
      ASSERT_EQ(k.file.Refresh(), 0);
      uint32_t free_before = k.file.header().free_head;
      ASSERT_EQ(k.file.Insert(test::Value(d, e.value), e.recno), 0) << "op " << op;
      if (k.file.header().free_head != free_before) ++reused;
      model.insert(e);
      live.push_back(e);
    } else {
      size_t at = rng() % live.size();
      ModelEntry e = live[at];
      live[at] = live.back();
      live.pop_back();
      ASSERT_EQ(k.file.Refresh(), 0);
      uint32_t free_before = k.file.header().free_head;
      ASSERT_EQ(k.file.Remove(test::Value(d, e.value), e.recno), 0) << "op " << op;
      if (k.file.header().free_head != free_before) ++joined;
      model.erase(model.find(e));
    }
    if (free_list && op % 100 == 50) {
      // Keep the free list stocked: a spare zero node joins it whenever it
      // ran dry, written into the file behind the key's back; the shared
      // mode makes the key re-read its header at the next operation.
      std::vector<uint8_t>& bytes = k.store->bytes();
      if (GetLe32(&bytes[key_header::kFreeHead]) == 0) {
        uint32_t n = GetLe32(&bytes[key_header::kNodes]) + 1;
        bytes.resize(std::max<size_t>(bytes.size(), (size_t{n} + 1) * kKeyBlockSize), 0);
        PutLe32(&bytes[key_header::kNodes], n);
        PutLe32(&bytes[key_header::kFreeHead], n);
      }
      k.file.EndOperation();
    }
    if (op % 500 == 499) {
      std::vector<std::string> problems = k.file.Check();
      ASSERT_TRUE(problems.empty()) << "op " << op << "\n" << test::Join(problems);
    }
  }

  if (free_list) {
    EXPECT_GT(reused, 0);
    EXPECT_GT(joined, 0);
  } else {
    EXPECT_EQ(reused + joined, 0);
  }
  std::vector<KeyEntry> fwd = test::ScanForward(k.file), back = test::ScanBackward(k.file);
  ASSERT_EQ(fwd.size(), model.size());
  ASSERT_EQ(back.size(), model.size());
  size_t i = 0;
  for (const ModelEntry& m : model) {
    EXPECT_EQ(fwd[i].recno, m.recno) << i;
    EXPECT_EQ(fwd[i].value, test::Value(d, m.value)) << i;
    EXPECT_EQ(back[model.size() - 1 - i].recno, m.recno) << i;
    ++i;
  }
  uint32_t count = 0;
  ASSERT_EQ(k.file.Count(&count), 0);
  EXPECT_EQ(count, model.size());
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());

  // Spot checks of the n-th entry, rank and the duplicate test against the model.
  std::vector<ModelEntry> ordered(model.begin(), model.end());
  for (int probe = 0; probe < 50 && !ordered.empty(); ++probe) {
    uint32_t n = 1 + rng() % ordered.size();
    KeyCursor c;
    KeyEntry e;
    ASSERT_EQ(k.file.SeekNth(n, &c, &e), 0);
    EXPECT_EQ(e.recno, ordered[n - 1].recno);
    uint32_t rank = 0;
    ASSERT_EQ(k.file.Rank(ordered[n - 1].recno, &rank), 0);
    EXPECT_EQ(rank, n);
    uint32_t v = rng() % 320;
    bool found = false;
    ASSERT_EQ(k.file.Contains(test::Value(d, v), &found), 0);
    bool want = model.lower_bound({v, 0}) != model.end() && model.lower_bound({v, 0})->value == v;
    EXPECT_EQ(found, want) << v;
  }

  // The file reopened from its bytes is the same key.
  test::MemKey again;
  ASSERT_EQ(test::OpenCopy(k.store->bytes(), d, &again), 0);
  EXPECT_EQ(test::Recnos(test::ScanForward(again.file)), test::Recnos(fwd));
}

class KeyModel : public ::testing::TestWithParam<uint8_t> {};

TEST_P(KeyModel, RandomInsertsAndRemovesMatchTheModel) { RunModel(GetParam(), false); }
TEST_P(KeyModel, WithAFreeList) { RunModel(GetParam(), true); }

// 2, 4, 14 and 23 entries per node.
INSTANTIATE_TEST_SUITE_P(NodeSizes, KeyModel, ::testing::Values(245, 120, 30, 17),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return "KeyLength" + std::to_string(info.param);
                         });

// A sequence running while its key changes underneath, as a table scan that
// updates records does: every entry that stays is met once, in order.
TEST(KeyModelCursor, ScanWhileChanging) {
  const KeyDecl d = test::StringKey(30);
  auto k = test::CreateMem(d);
  std::mt19937 rng(99);
  std::multiset<ModelEntry> model;
  uint32_t recno = 1;
  for (; recno <= 600; ++recno) {
    ModelEntry e{static_cast<uint32_t>(rng() % 400), recno};
    ASSERT_EQ(k.file.Insert(test::Value(d, e.value), e.recno), 0);
    model.insert(e);
  }
  KeyCursor c;
  KeyEntry e;
  k.file.SetBeforeFirst(&c);
  ModelEntry last{0, 0};
  size_t seen = 0;
  // Every step adds one entry: a scan that meets each of them could run long,
  // but never as long as this unless it goes round in a circle.
  constexpr size_t kMaxSteps = 1'000'000;
  while (k.file.Next(&c, &e) == 0) {
    ASSERT_LT(seen, kMaxSteps) << "the scan does not end";
    ModelEntry cur{static_cast<uint32_t>(std::stoul(std::string(e.value.begin(), e.value.end()))),
                   e.recno};
    ASSERT_TRUE(last < cur) << seen;
    ASSERT_EQ(model.count(cur), 1u);
    last = cur;
    ++seen;
    // Remove a random entry and add one somewhere: the cursor re-finds its place.
    if (rng() % 2 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ModelEntry gone = *it;
      if (!(gone.value == cur.value && gone.recno == cur.recno)) {
        ASSERT_EQ(k.file.Remove(test::Value(d, gone.value), gone.recno), 0);
        model.erase(it);
      }
    }
    ModelEntry add{static_cast<uint32_t>(rng() % 400), recno++};
    ASSERT_EQ(k.file.Insert(test::Value(d, add.value), add.recno), 0);
    model.insert(add);
  }
  EXPECT_GT(seen, 100u);
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
}

}  // namespace
}  // namespace kor::dat
