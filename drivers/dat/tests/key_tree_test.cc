// The B+-tree operations: search results, filling, rotation before split,
// duplicates, deletion and the free list, cursors, n-th entry and rank, bulk
// load, and corrupt nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "dat/keyfile.h"
#include "key_test_util.h"

namespace kor::dat {
namespace {

using test::CreateMem;
using test::Recnos;
using test::Value;

// Decodes node `no` of a raw file image, the kKeyBlockSize-byte block at offset no *
// kKeyBlockSize, so that block 0 is the header and node numbers index blocks directly. size_t{no}
// widens before the multiply. The span is built without a bounds check, so callers keep `no`
// within the blocks the image holds.
KeyNode NodeOf(const std::vector<uint8_t>& bytes, uint32_t no) {
  return KeyNode::Decode(std::span<const uint8_t, kKeyBlockSize>(
      bytes.data() + size_t{no} * kKeyBlockSize, kKeyBlockSize));
}

// The record numbers of a leaf, read from the raw bytes.
std::vector<uint32_t> LeafRecnos(const test::MemKey& k, uint32_t no) {
  // Reads the store's bytes rather than going through the file, so the result shows what was
  // actually written to the node. number(i, EntryLength()) gives entry i's number, which in a leaf
  // is its record number.
  KeyNode n = NodeOf(k.store->bytes(), no);
  std::vector<uint32_t> r;
  for (size_t i = 0; i < n.count; ++i) r.push_back(n.number(i, k.file.EntryLength()));
  return r;
}

TEST(KeySearch, Results) {
  KeyDecl d = test::StringKey(4);
  auto k = CreateMem(d);
  SearchHit hit;
  // On an empty tree the result is kSearchPastEnd rather than kSearchBefore, because there is no
  // entry to stand before.
  ASSERT_EQ(k.file.Search(Value(d, 5), 0, false, &hit), 0);
  EXPECT_EQ(hit.result, kSearchPastEnd);  // empty tree
  for (uint32_t v : {10, 20, 30}) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);
  // Equal values are ordered by record number, so 20/7 sorts ahead of 20/20 and the leaf holds
  // 10/10 20/7 20/20 30/30 at indexes 0 to 3.
  ASSERT_EQ(k.file.Insert(Value(d, 20), 7), 0);  // 10/10 20/7 20/20 30/30

  // A case gives the value and record number sought, whether any record number should match, and
  // the expected result and index. Record 0 hits the first entry of the value ({20,0} gives hit at
  // 1). A record number between two equal entries gives the gap ({20,8} gives before at 2). With
  // any set, the record number is ignored ({20,99} gives hit at 1).
  struct Case {
    uint32_t value, recno;
    bool any;
    int result;
    uint16_t index;
  } cases[] = {
      {5, 0, false, kSearchBefore, 0},  {10, 0, false, kSearchHit, 0},
      {10, 10, false, kSearchHit, 0},   {10, 11, false, kSearchBefore, 1},
      {20, 0, false, kSearchHit, 1},    {20, 7, false, kSearchHit, 1},
      {20, 8, false, kSearchBefore, 2}, {20, 20, false, kSearchHit, 2},
      {20, 99, true, kSearchHit, 1},    {25, 0, false, kSearchBefore, 3},
      {30, 0, false, kSearchHit, 3},    {31, 0, false, kSearchPastEnd, 4},
  };
  // A 4-byte key fits far more than four entries in a node, so all four sit in the root leaf and
  // the index is a position in that leaf. A value above every entry gives kSearchPastEnd with
  // index equal to the count, 4.
  for (const Case& c : cases) {
    ASSERT_EQ(k.file.Search(Value(d, c.value), c.recno, c.any, &hit), 0);
    EXPECT_EQ(hit.result, c.result) << c.value << "/" << c.recno;
    EXPECT_EQ(hit.index, c.index) << c.value << "/" << c.recno;
  }
  bool found = false;
  ASSERT_EQ(k.file.Contains(Value(d, 20), &found), 0);
  EXPECT_TRUE(found);
  ASSERT_EQ(k.file.Contains(Value(d, 21), &found), 0);
  EXPECT_FALSE(found);
  // A 3-byte value against a 4-byte declaration is refused with KOR_ERR_BAD_COMPONENT.
  EXPECT_EQ(k.file.Search(std::vector<uint8_t>(3), 0, false, &hit), KOR_ERR_BAD_COMPONENT);
}

// With n = 10 * per + per - 1 ascending values, ten leaves must be full and the eleventh one short
// of full. For length 120 that is n = 43 in leaves of 4 x 10 + 3. Ascending inserts must therefore
// leave full leaves behind them, not half-full ones after each split.
TEST(KeyInsert, AscendingInsertsFillEveryLeaf) {
  for (uint8_t length : {uint8_t{17}, uint8_t{120}, uint8_t{245}}) {
    KeyDecl d = test::StringKey(length);
    auto k = CreateMem(d);
    // Entries per node follow from the entry length: 23 for 17 bytes, 4 for 120 and 2 for 245.
    const unsigned per = k.file.PerNode();
    const uint32_t n = 10 * per + (per - 1);
    for (uint32_t i = 1; i <= n; ++i) ASSERT_EQ(k.file.Insert(Value(d, i), i), 0);
    std::vector<int> counts = test::LeafCounts(k.store->bytes());
    ASSERT_EQ(counts.size(), 11u) << "length " << int(length);
    for (size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], int(per)) << "leaf " << i;
    EXPECT_EQ(counts.back(), int(per) - 1);
    EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
    // Append takes the same shape without searching.
    auto a = CreateMem(d);
    for (uint32_t i = 1; i <= n; ++i) ASSERT_EQ(a.file.Append(Value(d, i), i), 0);
    EXPECT_EQ(test::LeafCounts(a.store->bytes()), counts);
    // Append must produce a byte-identical image, with the same node numbering and contents as
    // Insert.
    EXPECT_EQ(a.store->bytes(), k.store->bytes());
    // An entry below the last one still lands in its place.
    ASSERT_EQ(a.file.Append(Value(d, 0), n + 1), 0);
    EXPECT_EQ(test::ScanForward(a.file).front().recno, n + 1);
    EXPECT_TRUE(a.file.Check().empty()) << test::Join(a.file.Check());
  }
}

// Four entries per node. A full leaf whose neighbour has room passes one
// entry over instead of splitting.
TEST(KeyInsert, FullNodeRotatesIntoNeighbourBeforeSplitting) {
  // With 120-byte values a node holds four entries, so five inserts split the first leaf. Node 1
  // stays the left leaf, node 2 becomes the root and node 3 the right leaf.
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  ASSERT_EQ(k.file.PerNode(), 4u);
  auto ins = [&](uint32_t v) { ASSERT_EQ(k.file.Insert(Value(d, v), v), 0); };
  for (uint32_t v : {10, 20, 30, 40, 50}) ins(v);
  // Root 2 over leaves 1 [10 20 30 40] and 3 [50].
  ASSERT_EQ(k.file.header().nodes, 3u);
  ASSERT_EQ(k.file.header().root, 2u);
  EXPECT_EQ(LeafRecnos(k, 1), (std::vector<uint32_t>{10, 20, 30, 40}));

  ins(15);  // into the middle of full leaf 1: its last entry moves to leaf 3
  // The rotation allocates no node. The node count stays 3, and Check confirms the root's
  // separator agrees with the moved entry.
  EXPECT_EQ(k.file.header().nodes, 3u);
  EXPECT_EQ(LeafRecnos(k, 1), (std::vector<uint32_t>{10, 15, 20, 30}));
  EXPECT_EQ(LeafRecnos(k, 3), (std::vector<uint32_t>{40, 50}));
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());

  // Removing 10 opens a slot in leaf 1, so a later overflow of leaf 3 can rotate left.
  ASSERT_EQ(k.file.Remove(Value(d, 10), 10), 0);
  for (uint32_t v : {60, 70}) ins(v);  // leaf 3 full: [40 50 60 70]
  ins(55);  // leaf 1 has room and the insertion point is not first: leaf 3's first moves back
  EXPECT_EQ(k.file.header().nodes, 3u);
  EXPECT_EQ(LeafRecnos(k, 1), (std::vector<uint32_t>{15, 20, 30, 40}));
  EXPECT_EQ(LeafRecnos(k, 3), (std::vector<uint32_t>{50, 55, 60, 70}));
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());

  ins(25);  // leaf 1 has no left neighbour and its right one is full: split
  // Only now is a fourth node allocated.
  EXPECT_EQ(k.file.header().nodes, 4u);
  EXPECT_EQ(Recnos(test::ScanForward(k.file)),
            (std::vector<uint32_t>{15, 20, 25, 30, 40, 50, 55, 60, 70}));
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
}

TEST(KeyInsert, DuplicatesInRecordNumberOrder) {
  // Forty equal values at four per node span at least ten leaves, so ordering by record number
  // must hold across leaf boundaries. The fixed seed keeps the insert order repeatable.
  KeyDecl d = test::StringKey(120);  // 4 per node: the duplicates span several leaves
  auto k = CreateMem(d);
  std::vector<uint32_t> recs(40);
  std::iota(recs.begin(), recs.end(), 1);
  std::shuffle(recs.begin(), recs.end(), std::mt19937(7));
  for (uint32_t r : recs) ASSERT_EQ(k.file.Insert(Value(d, 5), r), 0);
  ASSERT_EQ(k.file.Insert(Value(d, 4), 100), 0);
  ASSERT_EQ(k.file.Insert(Value(d, 6), 101), 0);

  // Expected order: 100 (value 4), records 1 to 40 (value 5) in record order, then 101 (value 6).
  std::vector<uint32_t> want{100};
  for (uint32_t r = 1; r <= 40; ++r) want.push_back(r);
  want.push_back(101);
  EXPECT_EQ(Recnos(test::ScanForward(k.file)), want);
  // The backward scan, reversed, must match the forward scan entry for entry.
  std::vector<uint32_t> back = Recnos(test::ScanBackward(k.file));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, want);

  // Forward start on a value: its first record. Backward start with the
  // largest record number: the last of the equal values.
  KeyCursor c;
  KeyEntry e;
  // Record 0 places the cursor in the gap before every record of value 5, so Next yields record 1.
  ASSERT_EQ(k.file.SeekGap(Value(d, 5), 0, &c), 0);
  ASSERT_EQ(k.file.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 1u);
  // 0xFFFFFFFF sorts above every record number, so the gap falls after the last value 5 and Prev
  // yields 40.
  ASSERT_EQ(k.file.SeekGap(Value(d, 5), 0xFFFFFFFF, &c), 0);
  ASSERT_EQ(k.file.Prev(&c, &e), 0);
  EXPECT_EQ(e.recno, 40u);
  // Exact positioning on one of them, then onwards.
  ASSERT_EQ(k.file.SeekExact(Value(d, 5), 17, &c), 0);
  ASSERT_EQ(k.file.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 18u);
  // Value 5 exists but not with record 41, so the exact seek fails.
  EXPECT_EQ(k.file.SeekExact(Value(d, 5), 41, &c), KOR_ERR_RECORD_NOT_FOUND);
  // Every one of them is removable by its record number.
  for (uint32_t r : recs) ASSERT_EQ(k.file.Remove(Value(d, 5), r), 0) << r;
  EXPECT_EQ(Recnos(test::ScanForward(k.file)), (std::vector<uint32_t>{100, 101}));
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
}

TEST(KeyRemove, EmptiedNodeIsZeroedAndLeftUnusedWhileTheFreeListIsEmpty) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  // Twelve ascending inserts give leaves 1, 3 and 4 of four entries each, with node 2 as the root.
  for (uint32_t v = 1; v <= 12; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);  // leaves 1, 3, 4
  EXPECT_EQ(test::LeafCounts(k.store->bytes()), (std::vector<int>{4, 4, 4}));
  const uint32_t nodes = k.file.header().nodes;
  // Removing 5 to 8 empties leaf 3. With the free list empty, it is zeroed in place rather than
  // chained, so free_head stays 0 and the node count does not shrink.
  for (uint32_t v = 5; v <= 8; ++v) ASSERT_EQ(k.file.Remove(Value(d, v), v), 0);
  EXPECT_EQ(test::LeafCounts(k.store->bytes()), (std::vector<int>{4, 4}));
  EXPECT_EQ(k.file.header().free_head, 0u);
  EXPECT_EQ(k.file.header().nodes, nodes);
  KeyNode gone = NodeOf(k.store->bytes(), 3);
  EXPECT_EQ(gone.count, 0);
  EXPECT_EQ(gone.next, 0u);
  // Check accepts a zeroed node that is neither in the tree nor on the free list.
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
  EXPECT_EQ(k.file.Remove(Value(d, 5), 5), KOR_ERR_RECORD_NOT_FOUND);

  // New entries take new nodes: node 3 is not reused.
  for (uint32_t v = 20; v <= 24; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);
  // Five new values need two new leaves; both are appended as new nodes.
  EXPECT_EQ(k.file.header().nodes, nodes + 2);
  EXPECT_EQ(NodeOf(k.store->bytes(), 3).count, 0);

  // First and last record follow the ends.
  EXPECT_EQ(k.file.header().first_record, 1u);
  EXPECT_EQ(k.file.header().last_record, 24u);
  ASSERT_EQ(k.file.Remove(Value(d, 1), 1), 0);
  ASSERT_EQ(k.file.Remove(Value(d, 24), 24), 0);  // empties the last leaf
  EXPECT_EQ(k.file.header().first_record, 2u);
  EXPECT_EQ(k.file.header().last_record, 23u);
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
}

TEST(KeyRemove, EmptiedNodeJoinsANonEmptyFreeListAndIsReused) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  for (uint32_t v = 1; v <= 16; ++v)
    ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);  // leaves 1, 3, 4, 5
  for (uint32_t v = 5; v <= 8; ++v) ASSERT_EQ(k.file.Remove(Value(d, v), v), 0);  // node 3 zeroed
  // A file whose free list already holds node 3 (as a rebuilt or older file may).
  std::vector<uint8_t> bytes = k.store->bytes();
  // Writes free_head little-endian straight into the header bytes. Node 3 is already zeroed, so
  // its next of 0 ends a one-node list.
  PutLe32(&bytes[key_header::kFreeHead], 3);
  test::MemKey f;
  // The patched image opens as a separate file, and Check accepts it.
  ASSERT_EQ(test::OpenCopy(bytes, d, &f), 0);
  ASSERT_TRUE(f.file.Check().empty()) << test::Join(f.file.Check());

  // Emptying node 4 while the list is non-empty pushes it on the front: free_head becomes 4 and
  // node 4's next points to 3.
  for (uint32_t v = 9; v <= 12; ++v) ASSERT_EQ(f.file.Remove(Value(d, v), v), 0);  // node 4 emptied
  EXPECT_EQ(f.file.header().free_head, 4u);
  EXPECT_EQ(NodeOf(f.store->bytes(), 4).next, 3u);
  EXPECT_TRUE(f.file.Check().empty()) << test::Join(f.file.Check());

  const uint32_t nodes = f.file.header().nodes;
  // The eight values need two new leaves, and both come from the free list. The node count is
  // unchanged and free_head returns to 0.
  for (uint32_t v = 30; v <= 37; ++v)
    ASSERT_EQ(f.file.Insert(Value(d, v), v), 0);  // two new leaves
  EXPECT_EQ(f.file.header().nodes, nodes);
  EXPECT_EQ(f.file.header().free_head, 0u);
  EXPECT_TRUE(f.file.Check().empty()) << test::Join(f.file.Check());
}

TEST(KeyRemove, RemovingEverythingLeavesAnEmptyRootLeaf) {
  // At two entries per node, 30 inserts reach depth 4 or more.
  KeyDecl d = test::StringKey(245);  // 2 per node: a deep tree
  auto k = CreateMem(d);
  for (uint32_t v = 1; v <= 30; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);
  EXPECT_GE(k.file.header().depth, 4);
  for (uint32_t v = 1; v <= 30; ++v) ASSERT_EQ(k.file.Remove(Value(d, v), v), 0);
  // Removing every entry collapses the tree to a single root leaf, which is also last_leaf, with
  // depth 1 and no entries.
  EXPECT_EQ(k.file.header().depth, 1);
  EXPECT_EQ(k.file.header().entries, 0u);
  EXPECT_EQ(k.file.header().last_leaf, k.file.header().root);
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
  KeyCursor c;
  KeyEntry e;
  k.file.SetBeforeFirst(&c);
  // Stepping forward from before-first on the empty tree answers KOR_ERR_NO_RECORD.
  EXPECT_EQ(k.file.Next(&c, &e), KOR_ERR_NO_RECORD);
  ASSERT_EQ(k.file.Insert(Value(d, 3), 3), 0);
  EXPECT_EQ(Recnos(test::ScanForward(k.file)), std::vector<uint32_t>{3});
}

TEST(KeyCursor, StepsAcrossLeavesAndEnds) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  // The stored values are 2, 4 ... 40 with record v for value 2v, leaving odd values as gaps
  // between entries.
  for (uint32_t v = 1; v <= 20; ++v) ASSERT_EQ(k.file.Insert(Value(d, v * 2), v), 0);
  KeyCursor c;
  KeyEntry e;
  k.file.SetBeforeFirst(&c);
  // Prev from before-first and Next from after-last both answer KOR_ERR_NO_RECORD rather than
  // wrapping round.
  EXPECT_EQ(k.file.Prev(&c, &e), KOR_ERR_NO_RECORD);
  k.file.SetAfterLast(&c);
  EXPECT_EQ(k.file.Next(&c, &e), KOR_ERR_NO_RECORD);
  ASSERT_EQ(k.file.Prev(&c, &e), 0);
  EXPECT_EQ(e.recno, 20u);
  // Running off the end, then turning round, gives the last entry again.
  ASSERT_EQ(k.file.Next(&c, &e), KOR_ERR_NO_RECORD);
  ASSERT_EQ(k.file.Prev(&c, &e), 0);
  EXPECT_EQ(e.recno, 20u);
  // A gap between values: Next gives the one above, Prev the one below.
  ASSERT_EQ(k.file.SeekGap(Value(d, 9), 0, &c), 0);
  KeyCursor probe = c;  // a probe steps a copy and leaves the position alone
  ASSERT_EQ(k.file.Prev(&probe, &e), 0);
  EXPECT_EQ(e.recno, 4u);
  ASSERT_EQ(k.file.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 5u);
  // Current repeats the entry last stepped onto without moving the cursor.
  ASSERT_EQ(k.file.Current(&c, &e), 0);
  EXPECT_EQ(e.recno, 5u);
  ASSERT_EQ(k.file.Prev(&c, &e), 0);
  EXPECT_EQ(e.recno, 4u);
  KeyCursor none;
  // A default-constructed cursor has no position, and Next on it answers KOR_ERR_NO_RECORD.
  EXPECT_EQ(k.file.Next(&none, &e), KOR_ERR_NO_RECORD);
}

// Changes under a running sequence: it re-finds its place by value.
TEST(KeyCursor, ResearchesAfterChanges) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  // Values are 10, 20 ... 200 with record v for value 10v.
  for (uint32_t v = 1; v <= 20; ++v) ASSERT_EQ(k.file.Insert(Value(d, v * 10), v), 0);
  KeyCursor c;
  KeyEntry e;
  ASSERT_EQ(k.file.SeekExact(Value(d, 70), 7, &c), 0);
  // The current entry is removed and many entries arrive before it.
  ASSERT_EQ(k.file.Remove(Value(d, 70), 7), 0);
  // Thirty smaller values (records 101 to 130) arrive ahead of the cursor. Leaves split and
  // entries shift, so a stored node and index no longer point at the old place.
  for (uint32_t v = 1; v <= 30; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), 100 + v), 0);
  // The cursor re-finds its place by value: 70/7 is gone, so Next gives 80/8 and then Prev gives
  // 60/6.
  ASSERT_EQ(k.file.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 8u);
  ASSERT_EQ(k.file.Prev(&c, &e), 0);
  EXPECT_EQ(e.recno, 6u);
  // Marked by the caller: the same position is found again.
  c.MarkForResearch();
  ASSERT_EQ(k.file.Next(&c, &e), 0);
  EXPECT_EQ(e.recno, 8u);
  EXPECT_EQ(k.file.Current(&c, &e), 0);
  // Once 80/8 is removed, Current reports KOR_ERR_RECORD_NOT_FOUND rather than a stale entry.
  ASSERT_EQ(k.file.Remove(Value(d, 80), 8), 0);
  EXPECT_EQ(k.file.Current(&c, &e), KOR_ERR_RECORD_NOT_FOUND);
}

TEST(KeyCursor, NthEntryAndRank) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  std::vector<uint32_t> vals(37);
  std::iota(vals.begin(), vals.end(), 1);
  std::shuffle(vals.begin(), vals.end(), std::mt19937(3));
  // Record numbers run 1000 - v, the reverse of value order, so rank follows key order and not
  // record order. For example value 1 has record 999 and rank 1.
  for (uint32_t v : vals) ASSERT_EQ(k.file.Insert(Value(d, v), 1000 - v), 0);
  std::vector<KeyEntry> all = test::ScanForward(k.file);
  ASSERT_EQ(all.size(), 37u);
  for (uint32_t n = 1; n <= 37; ++n) {
    KeyCursor c;
    KeyEntry e;
    // SeekNth is 1-based in key order, positions the cursor on that entry, and returns it.
    ASSERT_EQ(k.file.SeekNth(n, &c, &e), 0) << n;
    EXPECT_EQ(e.recno, all[n - 1].recno) << n;
    uint32_t rank = 0;
    ASSERT_EQ(k.file.Rank(all[n - 1].recno, &rank), 0);
    EXPECT_EQ(rank, n);
    // The cursor continues from the n-th entry.
    if (n < 37) {
      ASSERT_EQ(k.file.Next(&c, &e), 0);
      EXPECT_EQ(e.recno, all[n].recno);
    }
  }
  KeyCursor c;
  KeyEntry e;
  // Positions 0 and count + 1 are both out of range.
  EXPECT_EQ(k.file.SeekNth(0, &c, &e), KOR_ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(k.file.SeekNth(38, &c, &e), KOR_ERR_RECORD_NOT_FOUND);
  uint32_t rank = 9;
  // A record number not in the tree still returns 0, and sets rank to 0 over the previous 9.
  ASSERT_EQ(k.file.Rank(5000, &rank), 0);
  EXPECT_EQ(rank, 0u);
}

// 1000 entries, 23 per node: 44 leaves, 2 branches and a root, depth 3,
// numbered root first.
TEST(KeyBulkLoad, WritesFullNodesBottomUp) {
  // 17-byte values give 23 per node. 1000 / 23 rounds up to 44 leaves (43 full, the last holding
  // 11), those need two branches of 23 and 21, and a root sits over them. That makes 47 nodes: the
  // root 1, branches 2 and 3, leaves 4 to 47.
  KeyDecl d = test::StringKey(17);
  auto k = CreateMem(d);
  uint32_t i = 0;
  std::vector<std::pair<uint32_t, uint32_t>> equal;
  // Fills each entry as kRecnoSize bytes of little-endian record number followed by the key value.
  // Entry i gets record i and value i, except entry 501, which repeats value 500.
  auto next = [&](std::span<uint8_t> entry) {
    ++i;
    uint32_t v = i == 501 ? 500 : i;  // one duplicate pair: records 500 and 501
    PutLe32(entry.data(), i);
    std::vector<uint8_t> val = Value(d, v);
    std::copy(val.begin(), val.end(), entry.begin() + kRecnoSize);
    return 0;
  };
  // The third argument is called with each pair of adjacent records whose values are equal; here
  // that is only (500, 501).
  ASSERT_EQ(k.file.BulkLoad(1000, next, [&](uint32_t a, uint32_t b) { equal.emplace_back(a, b); }),
            0);
  const KeyHeader& h = k.file.header();
  EXPECT_EQ(h.depth, 3);
  EXPECT_EQ(h.nodes, 47u);
  EXPECT_EQ(h.root, 1u);
  EXPECT_EQ(h.last_leaf, 47u);
  EXPECT_EQ(h.entries, 1000u);
  EXPECT_EQ(h.first_record, 1u);
  EXPECT_EQ(h.last_record, 1000u);
  std::vector<int> counts = test::LeafCounts(k.store->bytes());
  ASSERT_EQ(counts.size(), 44u);
  EXPECT_EQ(counts.front(), 23);
  EXPECT_EQ(counts.back(), 1000 - 43 * 23);
  EXPECT_EQ(NodeOf(k.store->bytes(), 1).count, 2);   // root over the two branches
  EXPECT_EQ(NodeOf(k.store->bytes(), 2).count, 23);  // first branch full
  EXPECT_EQ(equal, (std::vector<std::pair<uint32_t, uint32_t>>{{500, 501}}));
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());
  std::vector<KeyEntry> all = test::ScanForward(k.file);
  ASSERT_EQ(all.size(), 1000u);
  // The loaded tree takes ordinary changes.
  ASSERT_EQ(k.file.Insert(Value(d, 250), 2000), 0);
  ASSERT_EQ(k.file.Remove(Value(d, 1), 1), 0);
  EXPECT_TRUE(k.file.Check().empty()) << test::Join(k.file.Check());

  // An empty load is an empty root leaf; entries out of order are refused.
  ASSERT_EQ(k.file.BulkLoad(0, next), 0);
  EXPECT_EQ(k.file.header().nodes, 1u);
  EXPECT_TRUE(k.file.Check().empty());
  i = 10;
  auto backwards = [&](std::span<uint8_t> entry) {
    PutLe32(entry.data(), i);
    // Record number and value both fall from 10, so the second entry sorts below the first and the
    // load is refused with KOR_ERR_INVALID_KEY_FILE.
    std::vector<uint8_t> val = Value(d, i--);
    std::copy(val.begin(), val.end(), entry.begin() + kRecnoSize);
    return 0;
  };
  EXPECT_EQ(k.file.BulkLoad(5, backwards), KOR_ERR_INVALID_KEY_FILE);
}

// The checker names each kind of damage, including those a plain scan
// would not notice.
TEST(KeyCheck, FindsEachKindOfDamage) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  for (uint32_t v = 1; v <= 41; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);
  ASSERT_TRUE(k.file.Check().empty());
  // Forty-one entries at four per node give depth 3, so there is a root, branches and leaves to
  // damage.
  ASSERT_EQ(k.file.header().depth, 3);
  const std::vector<uint8_t> good = k.store->bytes();
  const KeyHeader h = k.file.header();
  const size_t el = k.file.EntryLength();
  // Byte offset in the image of field `off` of node `node`.
  auto at = [](uint32_t node, size_t off) { return size_t{node} * kKeyBlockSize + off; };
  // branch is the root's first child, leaf is the leftmost leaf, and leaf2 is the leaf after it in
  // the chain.
  const uint32_t branch = NodeOf(good, h.root).number(0, el);
  const uint32_t leaf = NodeOf(good, branch).number(0, el);
  const uint32_t leaf2 = NodeOf(good, leaf).next;

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expect;
  } cases[] = {
      {"separator", [&](auto& b) { b[at(h.root, key_node::kEntries + kRecnoSize + 5)] ^= 1; },
       "separator"},
      {"parent", [&](auto& b) { PutLe32(&b[at(leaf, key_node::kParent)], h.root); }, "parent is"},
      {"order",
       [&](auto& b) {
         // Swaps the first two entries of the leftmost leaf, el bytes each, so the leaf is out of
         // order but every entry is still intact.
         std::swap_ranges(b.begin() + at(leaf, key_node::kEntries),
                          b.begin() + at(leaf, key_node::kEntries + el),
                          b.begin() + at(leaf, key_node::kEntries + el));
       },
       "out of order"},
      {"sibling", [&](auto& b) { PutLe32(&b[at(leaf2, key_node::kPrev)], 0); }, "previous is"},
      {"entry count", [&](auto& b) { PutLe32(&b[key_header::kEntries], h.entries + 1); },
       "the leaves hold"},
      {"first record", [&](auto& b) { PutLe32(&b[key_header::kFirstRecord], 77); }, "first record"},
      {"last leaf", [&](auto& b) { PutLe32(&b[key_header::kLastLeaf], leaf); }, "last leaf"},
      {"bytes beyond",
       [&](auto& b) {
         // Sets the first byte after the last entry of the last leaf. Check requires the unused
         // part of a node to stay zero.
         b[at(h.last_leaf, key_node::kEntries + el * NodeOf(good, h.last_leaf).count)] = 1;
       },
       "beyond the last entry"},
      {"free node in tree", [&](auto& b) { PutLe32(&b[key_header::kFreeHead], leaf); },
       "also in the tree"},
      {"free list loop",
       [&](auto& b) {
         // Appends two zeroed nodes, n + 1 and n + 2, counts them in the header, and chains them n
         // + 1 to n + 2 to n + 1 from free_head.
         uint32_t n = h.nodes;
         b.resize(b.size() + 2 * kKeyBlockSize, 0);
         PutLe32(&b[key_header::kNodes], n + 2);
         PutLe32(&b[key_header::kFreeHead], n + 1);
         PutLe32(&b[at(n + 1, key_node::kNext)], n + 2);
         PutLe32(&b[at(n + 2, key_node::kNext)], n + 1);
       },
       "loops back"},
      {"free node not empty",
       [&](auto& b) {
         uint32_t n = h.nodes;
         b.resize(b.size() + kKeyBlockSize, 0);
         PutLe32(&b[key_header::kNodes], n + 1);
         PutLe32(&b[key_header::kFreeHead], n + 1);
         b[at(n + 1, key_node::kCount)] = 1;
       },
       "on the free list but not empty"},
      {"stray node",
       [&](auto& b) {
         // An appended node that is not zeroed and is on no list. This differs from the zeroed
         // unused node that Check accepts.
         uint32_t n = h.nodes;
         b.resize(b.size() + kKeyBlockSize, 0);
         PutLe32(&b[key_header::kNodes], n + 1);
         b[at(n + 1, key_node::kCount)] = 1;
       },
       "neither in the tree nor free"},
      {"file too short", [&](auto& b) { PutLe32(&b[key_header::kNodes], h.nodes + 1); },
       "shorter than"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    test::MemKey m;
    // Every image must still open; the damage is left for Check to name, and the message must
    // contain the expected phrase.
    ASSERT_EQ(test::OpenCopy(bad, d, &m), 0) << c.what;
    std::string all = test::Join(m.file.Check());
    EXPECT_NE(all.find(c.expect), std::string::npos) << c.what << ":\n" << all;
  }
}

// Corrupt nodes answer 46 and never crash or loop.
TEST(KeyCorrupt, DamagedNodesAre46) {
  KeyDecl d = test::StringKey(120);
  auto k = CreateMem(d);
  for (uint32_t v = 1; v <= 40; ++v) ASSERT_EQ(k.file.Insert(Value(d, v), v), 0);
  const std::vector<uint8_t> good = k.store->bytes();
  const uint32_t root = k.file.header().root;
  const uint32_t last = k.file.header().last_leaf;
  auto at = [](uint32_t node, size_t off) { return size_t{node} * kKeyBlockSize + off; };

  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    // word selects a little-endian 32-bit write over a single byte.
    bool word;
  } cases[] = {
      {"leaf count above per node", at(1, key_node::kCount), 5, false},
      {"leaf next beyond the node count", at(1, key_node::kNext), 999, true},
      {"branch child beyond the node count", at(root, key_node::kEntries), 999, true},
      {"branch child zero", at(root, key_node::kEntries), 0, true},
      {"leaf chain loops", at(last, key_node::kNext), 1, true},
      {"root count zero", at(root, key_node::kCount), 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.word)
      PutLe32(&bad[c.offset], c.value);
    else
      bad[c.offset] = static_cast<uint8_t>(c.value);
    test::MemKey m;
    int rc = test::OpenCopy(bad, d, &m);
    // Opening may refuse the image itself, but only with KOR_ERR_INVALID_KEY_FILE.
    if (rc != 0) {
      EXPECT_EQ(rc, KOR_ERR_INVALID_KEY_FILE) << c.what;
      continue;
    }
    int scan_rc = 0, back_rc = 0;
    test::ScanForward(m.file, &scan_rc);
    test::ScanBackward(m.file, &back_rc);
    uint32_t rank = 0;
    // Record 99999 is in no entry.
    int rank_rc = m.file.Rank(99999, &rank);
    EXPECT_TRUE(scan_rc == KOR_ERR_INVALID_KEY_FILE || back_rc == KOR_ERR_INVALID_KEY_FILE ||
                rank_rc == KOR_ERR_INVALID_KEY_FILE)
        << c.what;
    EXPECT_FALSE(m.file.Check().empty()) << c.what;
    // Changes on the damaged file answer codes, not crashes.
    for (uint32_t v = 1; v <= 40; v += 3) {
      int r1 = m.file.Insert(Value(d, v), 500 + v);
      int r2 = m.file.Remove(Value(d, v), v);
      EXPECT_TRUE(r1 == 0 || r1 == KOR_ERR_INVALID_KEY_FILE) << c.what << " " << r1;
      EXPECT_TRUE(r2 == 0 || r2 == KOR_ERR_INVALID_KEY_FILE || r2 == KOR_ERR_RECORD_NOT_FOUND)
          << c.what << " " << r2;
    }
  }
}

// Random damage anywhere in the file: every call answers, none crashes.
TEST(KeyCorrupt, RandomDamageNeverCrashes) {
  // 30-byte values give 14 per node. Values are taken modulo 1000, so duplicates are expected
  // among the 300 entries.
  KeyDecl d = test::StringKey(30);
  auto k = CreateMem(d);
  std::mt19937 rng(11);
  for (uint32_t v = 1; v <= 300; ++v) ASSERT_EQ(k.file.Insert(Value(d, rng() % 1000), v), 0);
  const std::vector<uint8_t> good = k.store->bytes();
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = good;
    // Each round overwrites one to four random bytes with random values. Return codes are ignored:
    // the only requirement is that every call returns.
    for (int flips = 1 + round % 4; flips > 0; --flips)
      bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    test::MemKey m;
    // Images that open refuses are skipped.
    if (test::OpenCopy(bad, d, &m) != 0) continue;
    test::ScanForward(m.file);
    test::ScanBackward(m.file);
    KeyCursor c;
    KeyEntry e;
    m.file.SeekNth(1 + rng() % 300, &c, &e);
    m.file.Insert(Value(d, rng() % 1000), 999);
    m.file.Remove(Value(d, rng() % 1000), 1 + rng() % 300);
    m.file.Check();
  }
}

}  // namespace
}  // namespace kor::dat
