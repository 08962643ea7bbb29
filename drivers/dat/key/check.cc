// Full consistency check of a key file, for the table checker (dat/check.h).
// Reads every block straight from the file (never the caches) and reports in
// words.
#include <algorithm>
#include <unordered_map>

#include "key/tree_internal.h"

namespace kor::dat {
namespace {

// Problems beyond this many are summarised: a badly broken file would
// otherwise produce one line per entry.
constexpr size_t kMaxProblems = 200;

class Report {
 public:
  explicit Report(std::vector<std::string>* out) : out_(out) {}
  // The first 200 texts are kept. The 201st call appends the summary line, which makes the size
  // 201, so later texts are dropped silently.
  void Add(std::string text) {
    if (out_->size() < kMaxProblems) {
      out_->push_back(std::move(text));
    } else if (out_->size() == kMaxProblems) {
      out_->push_back("more problems not listed");
    }
  }
  void Node(uint32_t no, const std::string& text) {
    Add("node " + std::to_string(no) + ": " + text);
  }

 private:
  std::vector<std::string>* out_;
};

}  // namespace

// Answers an empty list when the file is consistent. The walk goes level by level from the root,
// checking each node's count, links, parent, separator and entry order. It then checks the
// header's totals against the leaves, follows the free list, and sweeps every node that neither
// part reached. It returns early only when the header is unreadable or out of range, or a tree
// node cannot be read.
std::vector<std::string> KeyFile::Check() {
  std::vector<std::string> problems;
  Report report(&problems);
  if (!store_) {
    report.Add("key file is not open");
    return problems;
  }
  Tree t(*this);

  std::array<uint8_t, kKeyHeaderSize> image;
  size_t got = 0;
  if (platform::Status st = store_->ReadAt(0, image, &got); !st.ok() || got != kKeyHeaderSize) {
    report.Add("header cannot be read");
    return problems;
  }
  // The entry length, component count and per-node mismatches are each reported before the range
  // check below, so one call can list several header problems.
  const KeyHeader h = KeyHeader::Decode(image);
  if (h.EntryLength != entry_length_)
    report.Add("header: entry length " + std::to_string(h.EntryLength) + ", declared " +
               std::to_string(entry_length_));
  if (h.components != decl_.components.size())
    report.Add("header: " + std::to_string(h.components) + " components, declared " +
               std::to_string(decl_.components.size()));
  if (h.PerNode != EntriesPerNode(h.EntryLength))
    report.Add("header: " + std::to_string(h.PerNode) + " entries per node, expected " +
               std::to_string(EntriesPerNode(h.EntryLength)));
  // A wrong entry length ends the check, because every node below is decoded with the declared
  // entry_length_ and each of its entries would be misread.
  if (h.Validate() != KOR_OK || h.EntryLength != entry_length_) {
    report.Add("header: root, node count, last leaf, free list head or depth out of range");
    return problems;
  }
  {
    // The file must hold every allocated node.
    Block probe;
    // Reading the highest numbered node proves the file holds them all. For example, a header
    // counting 7 nodes over a file with 5 node blocks fails here, before the walk.
    if (t.ReadBlock(h.nodes, &probe) != KOR_OK) {
      report.Add("file is shorter than its " + std::to_string(h.nodes) + " nodes");
      return problems;
    }
  }

  const size_t el = entry_length_;
  const size_t kl = key_length_;
  const size_t per = per_node_;
  enum : uint8_t { kUnseen, kInTree, kFree };
  // Indexed by node number 1..h.nodes (slot 0 unused). kInTree marks nodes the walk reached, kFree
  // those on the free list, and kUnseen the rest, which the final sweep checks.
  std::vector<uint8_t> state(size_t{h.nodes} + 1, kUnseen);
  // Filled from each parent's entry and compared with the child's highest value when the child's
  // level is walked.
  std::unordered_map<uint32_t, std::vector<uint8_t>> separator;  // child -> value in its parent
  std::unordered_map<uint32_t, uint32_t> ParentOf;

  // Node numbers of the current depth in the order their parents list them; the prev and next
  // links must match this order.
  std::vector<uint32_t> level{h.root};
  state[h.root] = kInTree;
  ParentOf[h.root] = 0;
  std::vector<uint8_t> prev_entry;
  uint64_t entries = 0;
  uint32_t first_record = 0, last_record = 0;
  bool any_entry = false;

  for (unsigned depth = 1; depth <= h.depth && !level.empty(); ++depth) {
    const bool leaf = depth == h.depth;
    std::vector<uint32_t> below;
    for (size_t k = 0; k < level.size(); ++k) {
      const uint32_t no = level[k];
      Block b;
      if (t.ReadBlock(no, &b) != KOR_OK) {
        report.Node(no, "cannot be read");
        return problems;
      }
      KeyNode n = KeyNode::Decode(b);
      size_t count = n.count;
      // Clamped so that the entry loop and the zero-tail check stay inside the node's data.
      if (count > per) {
        report.Node(no, "holds " + std::to_string(count) + " entries, at most " +
                            std::to_string(per) + " fit");
        count = per;
      }
      // Only a root that is also a leaf may be empty, as in a key with no entries.
      if (count == 0 && !(leaf && depth == 1)) report.Node(no, "is empty but still in the tree");
      if (n.parent != ParentOf[no])
        report.Node(no, "parent is " + std::to_string(n.parent) + ", expected " +
                            std::to_string(ParentOf[no]));
      uint32_t want_prev = k > 0 ? level[k - 1] : 0;
      uint32_t want_next = k + 1 < level.size() ? level[k + 1] : 0;
      if (n.prev != want_prev)
        report.Node(no, "previous is " + std::to_string(n.prev) + ", expected " +
                            std::to_string(want_prev));
      if (n.next != want_next)
        report.Node(
            no, "next is " + std::to_string(n.next) + ", expected " + std::to_string(want_next));
      // Everything after count * el bytes must be zero.
      if (!std::all_of(n.data.begin() + static_cast<std::ptrdiff_t>(count * el), n.data.end(),
                       [](uint8_t c) { return c == 0; }))
        report.Node(no, "bytes beyond the last entry are not zero");
      // Checked only for nodes below the root, which have a separator recorded, and only when the
      // node has an entry.
      if (auto it = separator.find(no);
          it != separator.end() && count > 0 &&
          !std::equal(it->second.begin(), it->second.end(), t.Val(n, count - 1)))
        report.Node(no, "separator in its parent differs from its highest entry");

      for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = n.entry(i, el);
        if (leaf) {
          // prev_entry carries across leaves, so order is also checked across node boundaries:
          // ascending values, and equal values by ascending record number in the entry's first
          // four bytes.
          if (!prev_entry.empty()) {
            int c = t.CompareValue(e + kRecnoSize, prev_entry.data() + kRecnoSize);
            if (c < 0 || (c == 0 && GetLe32(e) < GetLe32(prev_entry.data())))
              report.Node(no, "entry " + std::to_string(i + 1) + " is out of order");
          }
          prev_entry.assign(e, e + el);
          if (!any_entry) first_record = GetLe32(e);
          last_record = GetLe32(e);
          any_entry = true;
          ++entries;
          continue;
        }
        uint32_t child = GetLe32(e);
        // A child number outside 1..h.nodes would index state out of range, so it is reported and
        // skipped.
        if (child == 0 || child > h.nodes) {
          report.Node(no, "entry " + std::to_string(i + 1) + " points to node " +
                              std::to_string(child) + " outside the file");
          continue;
        }
        // Catches a node listed by two parents, or a link back to an ancestor, since every node
        // already reached is kInTree.
        if (state[child] != kUnseen) {
          report.Node(no, "entry " + std::to_string(i + 1) + " points to node " +
                              std::to_string(child) + ", which is reached twice");
          continue;
        }
        state[child] = kInTree;
        ParentOf[child] = no;
        separator[child].assign(e + kRecnoSize, e + kRecnoSize + kl);
        below.push_back(child);
      }
      // The last node of the leaf level must be the header's last leaf.
      if (leaf && !level.empty() && k + 1 == level.size() && h.last_leaf != no)
        report.Add("header: last leaf is " + std::to_string(h.last_leaf) + ", the tree's is " +
                   std::to_string(no));
    }
    // No children at a branch level means the header's depth claims more levels than the tree has.
    if (!leaf && below.empty()) {
      report.Add("level " + std::to_string(depth + 1) + " has no nodes, the header's depth is " +
                 std::to_string(h.depth));
      break;
    }
    level = std::move(below);
  }

  // With no entries, first_record and last_record stay 0, so the header must hold 0 for both.
  if (entries != h.entries)
    report.Add("header counts " + std::to_string(h.entries) + " entries, the leaves hold " +
               std::to_string(entries));
  if (h.first_record != first_record)
    report.Add("header: first record " + std::to_string(h.first_record) +
               ", the first entry's is " + std::to_string(first_record));
  if (h.last_record != last_record)
    report.Add("header: last record " + std::to_string(h.last_record) + ", the last entry's is " +
               std::to_string(last_record));

  // Free list: inside the file, no cycles, no node of the tree, zero but for the link.
  uint32_t steps = 0;
  for (uint32_t no = h.free_head; no != 0;) {
    if (no > h.nodes) {
      report.Add("free list: node " + std::to_string(no) + " lies outside the file");
      break;
    }
    if (state[no] == kInTree) {
      report.Add("free list: node " + std::to_string(no) + " is also in the tree");
      break;
    }
    // A node already marked kFree means the list revisits it; the step count also stops any walk
    // longer than the file's node count.
    if (state[no] == kFree || ++steps > h.nodes) {
      report.Add("free list: loops back to node " + std::to_string(no));
      break;
    }
    state[no] = kFree;
    Block b;
    if (t.ReadBlock(no, &b) != KOR_OK) {
      report.Node(no, "on the free list cannot be read");
      break;
    }
    KeyNode n = KeyNode::Decode(b);
    // A copy with the next link zeroed: a free node may hold nothing but its link.
    Block rest = b;
    PutLe32(&rest[key_node::kNext], 0);
    if (!std::all_of(rest.begin(), rest.end(), [](uint8_t c) { return c == 0; }))
      report.Node(no, "is on the free list but not empty");
    no = n.next;
  }

  // Nodes neither in the tree nor on the free list were emptied and left
  // unused: they must be zero.
  for (uint32_t no = 1; no <= h.nodes; ++no) {
    // Nodes in the tree or on the free list were checked above.
    if (state[no] != kUnseen) continue;
    Block b;
    if (t.ReadBlock(no, &b) != KOR_OK) {
      report.Node(no, "cannot be read");
      continue;
    }
    if (!std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; }))
      report.Node(no, "is neither in the tree nor free, and not empty");
  }
  return problems;
}

}  // namespace kor::dat
