// Bottom-up load of a whole key from entries in key order: every node full
// but the last of its level, the root numbered 1 and each level following the
// one above it.
#include "key/tree_internal.h"

namespace kor::dat {

int KeyFile::BulkLoad(uint32_t count,
                      const std::function<int(std::span<uint8_t> entry)>& next_entry,
                      const std::function<void(uint32_t earlier, uint32_t later)>& on_equal) {
  if (!store_) return KOR_ERR_INVALID_KEY_FILE;
  Tree t(*this);
  const size_t per = per_node_;
  const size_t kl = key_length_;
  const size_t el = entry_length_;

  // Shape, leaves first: each level holds ceil(nodes below / per) nodes.
  std::vector<uint32_t> sizes;
  uint64_t s = count == 0 ? 1 : (uint64_t{count} + per - 1) / per;
  sizes.push_back(static_cast<uint32_t>(s));
  while (s > 1) {
    s = (s + per - 1) / per;
    sizes.push_back(static_cast<uint32_t>(s));
  }
  const size_t depth = sizes.size();
  std::vector<uint32_t> base(depth);  // first node number of each level, leaves at 0
  uint32_t next_no = 1;
  for (size_t b = depth; b-- > 0;) {
    base[b] = next_no;
    next_no += sizes[b];
  }

  KeyHeader h;
  h.root = 1;
  h.entries = count;
  h.nodes = next_no - 1;
  h.last_leaf = base[0] + sizes[0] - 1;
  h.flags = decl_.flags();
  h.PerNode = static_cast<uint8_t>(per);
  h.components = static_cast<uint8_t>(decl_.components.size());
  h.EntryLength = static_cast<uint16_t>(el);
  h.depth = static_cast<uint16_t>(depth);
  header_ = h;
  root_cached_ = false;
  node_cache_.clear();
  search_leaf_ = 0;
  trusted_ = false;
  ++stamp_;
  if (platform::Status st = store_->Truncate(0); !st.ok()) return IoErrorCode(st);

  auto ParentOf = [&](size_t level, uint32_t j) -> uint32_t {
    return level + 1 < depth ? base[level + 1] + static_cast<uint32_t>(j / per) : 0;
  };
  auto link = [&](KeyNode& n, size_t level, uint32_t j) {
    n.prev = j > 0 ? base[level] + j - 1 : 0;
    n.next = j + 1 < sizes[level] ? base[level] + j + 1 : 0;
    n.parent = ParentOf(level, j);
  };

  // Leaves. `highs` collects each node's highest value for the level above.
  std::vector<uint8_t> highs;
  highs.reserve(size_t{sizes[0]} * kl);
  std::vector<uint8_t> entry(el), previous(el);
  uint32_t delivered = 0;
  for (uint32_t j = 0; j < sizes[0]; ++j) {
    KeyNode n;
    link(n, 0, j);
    size_t take = std::min<uint64_t>(per, count - uint64_t{j} * per);
    if (count == 0) take = 0;
    for (size_t k = 0; k < take; ++k) {
      if (int rc = next_entry(entry)) return rc;
      if (delivered > 0) {
        int c = t.CompareValue(entry.data() + kRecnoSize, previous.data() + kRecnoSize);
        if (c < 0 || (c == 0 && GetLe32(entry.data()) < GetLe32(previous.data())))
          return KOR_ERR_INVALID_KEY_FILE;
        if (c == 0 && on_equal) on_equal(GetLe32(previous.data()), GetLe32(entry.data()));
      }
      if (delivered == 0) h.first_record = GetLe32(entry.data());
      h.last_record = GetLe32(entry.data());
      t.InsertEntry(n, n.count, entry.data());
      previous = entry;
      ++delivered;
    }
    highs.insert(highs.end(), previous.begin() + kRecnoSize, previous.end());
    Block b{};
    n.Encode(b);
    if (int rc = t.WriteBlock(base[0] + j, b)) return rc;
  }

  // Branch levels: one entry per child, holding the child's highest value.
  for (size_t level = 1; level < depth; ++level) {
    std::vector<uint8_t> up;
    up.reserve(size_t{sizes[level]} * kl);
    for (uint32_t j = 0; j < sizes[level]; ++j) {
      KeyNode n;
      link(n, level, j);
      uint32_t first = static_cast<uint32_t>(j * per);
      uint32_t last = std::min<uint32_t>(static_cast<uint32_t>(first + per), sizes[level - 1]);
      for (uint32_t c = first; c < last; ++c) {
        std::vector<uint8_t> e = t.MakeEntry(base[level - 1] + c, highs.data() + size_t{c} * kl);
        t.InsertEntry(n, n.count, e.data());
      }
      up.insert(up.end(), highs.begin() + static_cast<std::ptrdiff_t>(size_t{last - 1} * kl),
                highs.begin() + static_cast<std::ptrdiff_t>(size_t{last} * kl));
      Block b{};
      n.Encode(b);
      if (int rc = t.WriteBlock(base[level] + j, b)) return rc;
    }
    highs = std::move(up);
  }

  header_ = h;
  Block head{};
  h.Encode(std::span<uint8_t, kKeyHeaderSize>(head.data(), kKeyHeaderSize));
  if (platform::Status st = store_->WriteAt(0, head); !st.ok()) return IoErrorCode(st);
  header_image_.fill(0);  // forces the reload to count as a change
  if (int rc = t.LoadHeaderAndRoot(true)) return rc;
  trusted_ = true;
  return KOR_OK;
}

}  // namespace kor::dat
