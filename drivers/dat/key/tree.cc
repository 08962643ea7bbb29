// The B+-tree of a key file: node I/O, search, insertion with rotation and
// split, deletion with the free-list rule.
#include <algorithm>

#include "key/tree_internal.h"

namespace kor::dat {

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
int KeyFile::Tree::ReadBlock(uint32_t no, Block* block) {
  // Node no lives at byte no times kKeyBlockSize; block 0 is the header.
  size_t got = 0;
  platform::Status st = kf_.store_->ReadAt(uint64_t{no} * kKeyBlockSize, *block, &got);
  if (!st.ok()) return IoErrorCode(st);
  // A short read means the file ends inside the block, which counts as a damaged file, not as an
  // I/O error.
  return got == kKeyBlockSize ? KOR_OK : KOR_ERR_INVALID_KEY_FILE;
}

// The root comes from root_image_, other nodes from the node cache, and otherwise from storage,
// after which the image is cached. The count and link checks run whichever source served the
// image.
int KeyFile::Tree::ReadNode(uint32_t no, KeyNode* node) {
  const KeyHeader& h = kf_.header_;
  if (no == 0 || no > h.nodes) return KOR_ERR_INVALID_KEY_FILE;
  if (no == h.root && kf_.root_cached_) {
    *node = KeyNode::Decode(kf_.root_image_);
  } else if (const Block* cached = kf_.CachedNodeImage(no)) {
    *node = KeyNode::Decode(*cached);
  } else {
    Block b;
    if (int rc = ReadBlock(no, &b)) return rc;
    *node = KeyNode::Decode(b);
    if (no == h.root) {
      kf_.root_image_ = b;
      kf_.root_cached_ = true;
    } else {
      kf_.KeepNode(no, b);
    }
  }
  if (node->count > per_ || node->next > h.nodes || node->prev > h.nodes || node->parent > h.nodes)
    return KOR_ERR_INVALID_KEY_FILE;
  return KOR_OK;
}

// The stamp rises even when the write fails, so every cursor resyncs. After a failure the cached
// images of this block are dropped because the file's contents there are unknown.
int KeyFile::Tree::WriteBlock(uint32_t no, const Block& block) {
  platform::Status st = kf_.store_->WriteAt(uint64_t{no} * kKeyBlockSize, block);
  ++kf_.stamp_;
  if (!st.ok()) {
    // What the file now holds there is unknown.
    kf_.root_cached_ = false;
    kf_.DropNode(no);
    return IoErrorCode(st);
  }
  if (no == kf_.header_.root) {
    kf_.root_image_ = block;
    kf_.root_cached_ = true;
  }
  kf_.KeepNode(no, block);
  return KOR_OK;
}

// For a leaf at either end of the chain, the header's first_record, last_leaf and last_record
// follow the node before it is written. The header reaches storage only when a caller runs
// WriteHeader.
int KeyFile::Tree::WriteNode(uint32_t no, const KeyNode& node, bool leaf) {
  if (leaf) {
    KeyHeader& h = kf_.header_;
    if (node.prev == 0) h.first_record = node.count ? Num(node, 0) : 0;
    if (node.next == 0) {
      h.last_leaf = no;
      h.last_record = node.count ? Num(node, node.count - 1) : 0;
    }
  }
  Block b{};
  node.Encode(b);
  return WriteBlock(no, b);
}

int KeyFile::Tree::WriteHeader() {
  kf_.header_.Encode(kf_.header_image_);
  platform::Status st = kf_.store_->WriteAt(0, kf_.header_image_);
  return st.ok() ? KOR_OK : IoErrorCode(st);
}

// check_decl is true when attaching, where components, entry length and checked flags must match
// the declaration. A refresh only compares the entry length. The root must have no parent.
int KeyFile::Tree::LoadHeaderAndRoot(bool check_decl) {
  std::array<uint8_t, kKeyHeaderSize> image;
  size_t got = 0;
  platform::Status st = kf_.store_->ReadAt(0, image, &got);
  if (!st.ok()) return OpenErrorCode(st);
  if (got != kKeyHeaderSize) return KOR_ERR_INVALID_KEY_FILE;
  KeyHeader h = KeyHeader::Decode(image);
  if (h.Validate() != KOR_OK) return KOR_ERR_INVALID_KEY_FILE;
  if (check_decl) {
    const KeyDecl& d = kf_.decl_;
    if (h.components != d.components.size() || h.EntryLength != d.EntryLength() ||
        (h.flags & kKeyFlagsChecked) != (d.flags() & kKeyFlagsChecked))
      return KOR_ERR_INVALID_KEY_FILE;
  } else if (h.EntryLength != el_) {
    return KOR_ERR_INVALID_KEY_FILE;
  }
  Block root;
  size_t root_got = 0;
  st = kf_.store_->ReadAt(uint64_t{h.root} * kKeyBlockSize, root, &root_got);
  if (!st.ok()) return OpenErrorCode(st);
  if (root_got != kKeyBlockSize) return KOR_ERR_INVALID_KEY_FILE;
  KeyNode r = KeyNode::Decode(root);
  if (r.count > per_ || r.parent != 0 || r.next > h.nodes || r.prev > h.nodes)
    return KOR_ERR_INVALID_KEY_FILE;
  // Cursors resync and the search hint is dropped only when header or root bytes differ from the
  // cached ones. Other nodes are always dropped from the cache, since they may change without
  // either showing it.
  if (image != kf_.header_image_ || root != kf_.root_image_ || !kf_.root_cached_) {
    ++kf_.stamp_;
    kf_.search_leaf_ = 0;
  }
  // A node may have changed without the header or root showing it.
  kf_.node_cache_.clear();
  kf_.header_ = h;
  kf_.header_image_ = image;
  kf_.root_image_ = root;
  kf_.root_cached_ = true;
  return KOR_OK;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
void KeyFile::Tree::InsertEntry(KeyNode& n, size_t i, const uint8_t* entry) const {
  // Shifts entries i..count-1 up one slot. The caller must leave room: count below per_, or an
  // entry erased first.
  uint8_t* at = n.entry(i, el_);
  std::memmove(at + el_, at, (n.count - i) * el_);
  std::memcpy(at, entry, el_);
  ++n.count;
}

// Zeroing the vacated last slot keeps unused slots zero, which the free-node test in Allocate
// relies on for emptied nodes.
void KeyFile::Tree::EraseEntry(KeyNode& n, size_t i) const {
  uint8_t* at = n.entry(i, el_);
  std::memmove(at, at + el_, (n.count - i - 1) * el_);
  --n.count;
  std::memset(n.entry(n.count, el_), 0, el_);
}

// Entry layout: the record number (or child node number) as little-endian 32-bit, then kl_ value
// bytes.
std::vector<uint8_t> KeyFile::Tree::MakeEntry(uint32_t number, const uint8_t* value) const {
  std::vector<uint8_t> e(el_);
  PutLe32(e.data(), number);
  if (kl_ != 0) std::memcpy(e.data() + kRecnoSize, value, kl_);
  return e;
}

// ---------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------
// Whether leaf entry i is not smaller than the sought (value, recno): a larger
// value, or an equal one whose record number is not below the sought one
// (any record number matches when recno is 0 or any is asked).
bool KeyFile::Tree::NotSmaller(const KeyNode& n, size_t i, const uint8_t* value, uint32_t recno,
                               bool any) const {
  // Example, seeking ("B",5): entry ("B",3) is smaller; ("B",5) and ("C",1) are not.
  int c = CompareValue(Val(n, i), value);
  if (c != 0) return c > 0;
  return any || recno == 0 || Num(n, i) >= recno;
}

// Descends depth-1 interior levels through each node's first entry, whose number field names a
// child node.
int KeyFile::Tree::LeftmostLeaf(uint32_t* leaf) {
  uint32_t no = kf_.header_.root;
  for (unsigned level = 1; level < kf_.header_.depth; ++level) {
    if (int rc = Visit()) return rc;
    KeyNode n;
    if (int rc = ReadNode(no, &n)) return rc;
    if (n.count == 0) return KOR_ERR_INVALID_KEY_FILE;
    no = Num(n, 0);
  }
  if (no == 0 || no > kf_.header_.nodes) return KOR_ERR_INVALID_KEY_FILE;
  *leaf = no;
  return KOR_OK;
}

// Returns the first entry not smaller than the sought key as kSearchHit when value and record
// number match, or as kSearchBefore. kSearchPastEnd means no such entry exists. The last leaf used
// is kept as a hint for the next search.
int KeyFile::Tree::Search(const uint8_t* value, uint32_t recno, bool any, SearchHit* hit) {
  StartWalk();
  const KeyHeader& h = kf_.header_;
  KeyNode leaf;
  uint32_t leaf_no = 0;
  // The leaf of the previous search serves when the sought entry falls inside it.
  if (kf_.search_leaf_ != 0 && kf_.search_leaf_ <= h.nodes &&
      ReadNode(kf_.search_leaf_, &leaf) == KOR_OK && leaf.count > 0 &&
      !NotSmaller(leaf, 0, value, recno, any) &&
      NotSmaller(leaf, leaf.count - 1, value, recno, any)) {
    leaf_no = kf_.search_leaf_;
    if (int rc = Visit()) return rc;
  }
  if (leaf_no == 0) {
    uint32_t no = h.root;
    for (unsigned level = 1; level < h.depth; ++level) {
      if (int rc = Visit()) return rc;
      KeyNode n;
      if (int rc = ReadNode(no, &n)) return rc;
      if (n.count == 0) return KOR_ERR_INVALID_KEY_FILE;
      size_t j = 0;
      while (j + 1 < n.count && CompareValue(Val(n, j), value) < 0) ++j;
      no = Num(n, j);
      if (no == 0 || no > h.nodes) return KOR_ERR_INVALID_KEY_FILE;
    }
    if (int rc = Visit()) return rc;
    if (int rc = ReadNode(no, &leaf)) return rc;
    leaf_no = no;
  }
  // Equal values may continue into the following leaves.
  for (;;) {
    for (size_t i = 0; i < leaf.count; ++i) {
      if (!NotSmaller(leaf, i, value, recno, any)) continue;
      bool equal =
          CompareValue(Val(leaf, i), value) == 0 && (any || recno == 0 || Num(leaf, i) == recno);
      hit->result = equal ? kSearchHit : kSearchBefore;
      hit->leaf = leaf_no;
      hit->index = static_cast<uint16_t>(i);
      kf_.search_leaf_ = leaf_no;
      return KOR_OK;
    }
    if (leaf.next == 0) break;
    if (int rc = Visit()) return rc;
    leaf_no = leaf.next;
    if (int rc = ReadNode(leaf_no, &leaf)) return rc;
  }
  // Past the end: the last leaf visited, with index equal to its count.
  hit->result = kSearchPastEnd;
  hit->leaf = leaf_no;
  hit->index = leaf.count;
  kf_.search_leaf_ = leaf_no;
  return KOR_OK;
}

// ---------------------------------------------------------------------------
// Insertion
// ---------------------------------------------------------------------------
int KeyFile::Tree::IndexInParent(const KeyNode& parent, uint32_t child_no, size_t* index) const {
  // A linear scan over child numbers; a child missing from its parent means the parent links are
  // damaged.
  for (size_t j = 0; j < parent.count; ++j) {
    if (Num(parent, j) == child_no) {
      *index = j;
      return KOR_OK;
    }
  }
  return KOR_ERR_INVALID_KEY_FILE;
}

// A child's highest entry changed: its separator in the parent follows, and
// so on upwards while the child is its parent's last entry.
int KeyFile::Tree::FixSeparator(uint32_t child_no, const KeyNode& child) {
  // Copies the child's new highest value into its entry in the parent. It stops when the value is
  // already there or the child is not the parent's last entry. The step limit of depth stops a
  // looping parent chain.
  KeyNode c = child;
  for (unsigned steps = 0; c.parent != 0 && c.count > 0; ++steps) {
    if (steps > kf_.header_.depth) return KOR_ERR_INVALID_KEY_FILE;
    uint32_t parent_no = c.parent;
    KeyNode p;
    if (int rc = ReadNode(parent_no, &p)) return rc;
    size_t j;
    if (int rc = IndexInParent(p, child_no, &j)) return rc;
    const uint8_t* highest = Val(c, c.count - 1);
    if (CompareValue(Val(p, j), highest) == 0) return KOR_OK;
    if (kl_ != 0) std::memcpy(p.entry(j, el_) + kRecnoSize, highest, kl_);
    if (int rc = WriteNode(parent_no, p, false)) return rc;
    if (j + 1 != p.count) return KOR_OK;
    child_no = parent_no;
    c = p;
  }
  return KOR_OK;
}

// Writes only when the link changes. It goes through WriteBlock, since WriteNode's leaf
// bookkeeping does not apply.
int KeyFile::Tree::SetParent(uint32_t child_no, uint32_t parent_no) {
  KeyNode c;
  if (int rc = ReadNode(child_no, &c)) return rc;
  if (c.parent == parent_no) return KOR_OK;
  c.parent = parent_no;
  Block b{};
  c.Encode(b);
  return WriteBlock(child_no, b);
}

// Reuses the head of the free list after checking it looks free. Otherwise it extends the node
// count; the block past the file end is written by the caller.
int KeyFile::Tree::Allocate(uint32_t* no) {
  KeyHeader& h = kf_.header_;
  if (h.free_head != 0) {
    uint32_t n = h.free_head;
    KeyNode f;
    if (int rc = ReadNode(n, &f)) return rc;
    // A free node is zero but for its link; anything else means the list is damaged.
    if (f.count != 0 || f.parent != 0 || f.prev != 0 || f.next == n)
      return KOR_ERR_INVALID_KEY_FILE;
    h.free_head = f.next;
    *no = n;
    return KOR_OK;
  }
  if (h.nodes == UINT32_MAX) return KOR_ERR_INVALID_KEY_FILE;
  *no = ++h.nodes;
  return KOR_OK;
}

// An emptied node is zeroed. It joins the free list only when the list
// already holds a node; otherwise it stays unused until the key is rebuilt.
int KeyFile::Tree::Free(uint32_t no) {
  KeyHeader& h = kf_.header_;
  KeyNode z;
  if (h.free_head != 0) {
    z.next = h.nodes > 1 ? h.free_head : 0;
    h.free_head = no;
  }
  // The freed node may be the search hint.
  kf_.search_leaf_ = 0;
  Block b{};
  z.Encode(b);
  return WriteBlock(no, b);
}

// insert_levels_ counts calls across one insertion, including the recursive separator inserts from
// Split.
int KeyFile::Tree::InsertAt(uint32_t no, size_t i, const uint8_t* entry, bool leaf) {
  // Each call climbs one level; more calls than levels means the parent links loop.
  if (++insert_levels_ > kf_.header_.depth + 1u) return KOR_ERR_INVALID_KEY_FILE;
  KeyNode x;
  if (int rc = ReadNode(no, &x)) return rc;
  // i may equal count (append at the end) but not exceed it.
  if (i > x.count) return KOR_ERR_INVALID_KEY_FILE;
  if (x.count < per_) {
    InsertEntry(x, i, entry);
    if (int rc = WriteNode(no, x, leaf)) return rc;
    // An entry placed last changes the node's highest value and so its separator.
    return i + 1 == x.count ? FixSeparator(no, x) : KOR_OK;
  }
  kf_.search_leaf_ = 0;
  // A full node first passes one entry to a neighbour with room.
  if (i > 0 && x.prev != 0) {
    KeyNode p;
    if (int rc = ReadNode(x.prev, &p)) return rc;
    if (p.count < per_) {
      uint32_t moved = Num(x, 0);
      InsertEntry(p, p.count, x.entry(0, el_));
      EraseEntry(x, 0);
      InsertEntry(x, i - 1, entry);
      if (int rc = WriteNode(x.prev, p, leaf)) return rc;
      if (int rc = WriteNode(no, x, leaf)) return rc;
      if (!leaf)
        if (int rc = SetParent(moved, x.prev)) return rc;
      if (int rc = FixSeparator(x.prev, p)) return rc;
      // At i == per_ the new entry became x's last, so x's separator changes too.
      return i == per_ ? FixSeparator(no, x) : KOR_OK;
    }
  }
  if (x.next != 0) {
    KeyNode n;
    if (int rc = ReadNode(x.next, &n)) return rc;
    if (n.count < per_) {
      // The node's entries with the new one in place; the last of them moves on.
      std::vector<uint8_t> all((per_ + 1) * el_);
      std::memcpy(all.data(), x.data.data(), i * el_);
      std::memcpy(all.data() + i * el_, entry, el_);
      std::memcpy(all.data() + (i + 1) * el_, x.entry(i, el_), (per_ - i) * el_);
      const uint8_t* last = all.data() + per_ * el_;
      uint32_t moved = GetLe32(last);
      bool next_was_empty = n.count == 0;
      InsertEntry(n, 0, last);
      std::memcpy(x.data.data(), all.data(), per_ * el_);
      if (int rc = WriteNode(no, x, leaf)) return rc;
      if (int rc = WriteNode(x.next, n, leaf)) return rc;
      if (!leaf)
        if (int rc = SetParent(moved, x.next)) return rc;
      if (int rc = FixSeparator(no, x)) return rc;
      // An empty right neighbour had no highest value, so its separator must be set from the moved
      // entry.
      return next_was_empty ? FixSeparator(x.next, n) : KOR_OK;
    }
  }
  return Split(no, x, i, entry, leaf);
}

// Splits a full node x. If x is the root, a new root is made first. The separator for the new node
// is then inserted into the parent, which may split in turn.
int KeyFile::Tree::Split(uint32_t no, KeyNode& x, size_t i, const uint8_t* entry, bool leaf) {
  KeyHeader& h = kf_.header_;
  if (x.parent == 0) {
    // The root grows a new root above it holding one entry for the old root.
    uint32_t r_no;
    if (int rc = Allocate(&r_no)) return rc;
    KeyNode r;
    std::vector<uint8_t> e = MakeEntry(no, Val(x, x.count - 1));
    InsertEntry(r, 0, e.data());
    if (int rc = WriteNode(r_no, r, false)) return rc;
    x.parent = r_no;
    h.root = r_no;
    ++h.depth;
    // The new root was written while header_.root still named the old one, so WriteBlock did not
    // refresh root_image_; it is set here.
    kf_.root_image_.fill(0);
    r.Encode(kf_.root_image_);
    kf_.root_cached_ = true;
  }
  uint32_t n_no;
  if (int rc = Allocate(&n_no)) return rc;
  KeyNode n;
  n.parent = x.parent;
  // Appending past the last leaf moves only the new entry into a new right leaf, so ascending
  // loads leave full leaves. Its separator goes after x's entry in the parent.
  if (leaf && x.next == 0 && i == x.count) {
    // Past the end of the last leaf: a new empty right neighbour, so an
    // ascending load leaves every leaf full.
    InsertEntry(n, 0, entry);
    n.prev = no;
    x.next = n_no;
    if (int rc = WriteNode(no, x, leaf)) return rc;
    if (int rc = WriteNode(n_no, n, leaf)) return rc;
    KeyNode p;
    if (int rc = ReadNode(x.parent, &p)) return rc;
    size_t j;
    if (int rc = IndexInParent(p, no, &j)) return rc;
    std::vector<uint8_t> sep = MakeEntry(n_no, Val(n, 0));
    return InsertAt(x.parent, j + 1, sep.data(), false);
  }
  // The new node takes the lower half and becomes the left neighbour.
  size_t half = x.count / 2;
  std::memcpy(n.data.data(), x.data.data(), half * el_);
  n.count = static_cast<uint8_t>(half);
  for (size_t k = 0; k < half; ++k) EraseEntry(x, 0);
  bool x_last_changed = false;
  if (i < half) {
    InsertEntry(n, i, entry);
  } else {
    InsertEntry(x, i - half, entry);
    x_last_changed = i - half + 1 == x.count;
  }
  n.prev = x.prev;
  n.next = no;
  // The old left neighbour must now link to n, which sits between it and x.
  if (x.prev != 0) {
    KeyNode p0;
    if (int rc = ReadNode(x.prev, &p0)) return rc;
    p0.next = n_no;
    if (int rc = WriteNode(x.prev, p0, leaf)) return rc;
  }
  x.prev = n_no;
  if (int rc = WriteNode(n_no, n, leaf)) return rc;
  if (int rc = WriteNode(no, x, leaf)) return rc;
  if (!leaf) {
    // Children moved into n must name n as their parent.
    for (size_t k = 0; k < n.count; ++k)
      if (int rc = SetParent(Num(n, k), n_no)) return rc;
  }
  if (x_last_changed)
    if (int rc = FixSeparator(no, x)) return rc;
  KeyNode p;
  if (int rc = ReadNode(x.parent, &p)) return rc;
  size_t j;
  if (int rc = IndexInParent(p, no, &j)) return rc;
  std::vector<uint8_t> sep = MakeEntry(n_no, Val(n, n.count - 1));
  // n holds the lower half, so its separator goes just before x's entry, at index j.
  return InsertAt(x.parent, j, sep.data(), false);
}

// ---------------------------------------------------------------------------
// Deletion
// ---------------------------------------------------------------------------
int KeyFile::Tree::RemoveAt(uint32_t no, size_t i, bool leaf) {
  // Each pass removes one entry. A node left empty is unlinked from its siblings and freed, and
  // then its entry in the parent is removed on the next pass. The step limit of depth guards
  // against looping parent links.
  KeyHeader& h = kf_.header_;
  for (unsigned steps = 0;; ++steps) {
    if (steps > h.depth) return KOR_ERR_INVALID_KEY_FILE;
    KeyNode x;
    if (int rc = ReadNode(no, &x)) return rc;
    if (i >= x.count) return KOR_ERR_INVALID_KEY_FILE;
    EraseEntry(x, i);
    if (x.count > 0) {
      if (int rc = WriteNode(no, x, leaf)) return rc;
      // Removing the last entry lowers the node's highest value, so the separator follows.
      return i == x.count ? FixSeparator(no, x) : KOR_OK;
    }
    kf_.search_leaf_ = 0;
    // An emptied root becomes an empty leaf at depth 1; the node count is left as it is.
    if (x.parent == 0) {
      // The tree is empty: its root is an empty leaf again.
      x.next = x.prev = 0;
      h.depth = 1;
      return WriteNode(no, x, true);
    }
    if (x.prev != 0) {
      KeyNode p;
      if (int rc = ReadNode(x.prev, &p)) return rc;
      p.next = x.next;
      if (int rc = WriteNode(x.prev, p, leaf)) return rc;
    }
    if (x.next != 0) {
      KeyNode n;
      if (int rc = ReadNode(x.next, &n)) return rc;
      n.prev = x.prev;
      if (int rc = WriteNode(x.next, n, leaf)) return rc;
    }
    uint32_t parent_no = x.parent;
    if (int rc = Free(no)) return rc;
    KeyNode p;
    if (int rc = ReadNode(parent_no, &p)) return rc;
    if (int rc = IndexInParent(p, no, &i)) return rc;
    no = parent_no;
    leaf = false;
  }
}

// ---------------------------------------------------------------------------
// KeyFile
// ---------------------------------------------------------------------------
KeyFile::KeyFile() = default;
KeyFile::~KeyFile() = default;
KeyFile::KeyFile(KeyFile&&) noexcept = default;
KeyFile& KeyFile::operator=(KeyFile&&) noexcept = default;

// Resets every cached image, the hint and trust, and bumps the stamp. When creating, it truncates
// the store and writes the header into block 0 and a zeroed block 1. Either way the header and
// root are loaded with the declaration check. On any failure the store is released.
int KeyFile::Attach(std::unique_ptr<KeyStore> store, const KeyDecl& decl, bool create) {
  if (int rc = decl.Validate()) return rc;
  store_ = std::move(store);
  decl_ = decl;
  key_length_ = decl.KeyLength();
  entry_length_ = key_length_ + kRecnoSize;
  per_node_ = EntriesPerNode(entry_length_);
  header_ = KeyHeader{};
  header_image_.fill(0);
  root_image_.fill(0);
  root_cached_ = false;
  node_cache_.clear();
  trusted_ = false;
  search_leaf_ = 0;
  ++stamp_;
  Tree t(*this);
  if (create) {
    header_.flags = decl.flags();
    header_.PerNode = static_cast<uint8_t>(per_node_);
    header_.components = static_cast<uint8_t>(decl.components.size());
    header_.EntryLength = static_cast<uint16_t>(entry_length_);
    Block head{}, root{};
    header_.Encode(std::span<uint8_t, kKeyHeaderSize>(head.data(), kKeyHeaderSize));
    platform::Status st = store_->Truncate(0);
    if (st.ok()) st = store_->WriteAt(0, head);
    if (st.ok()) st = store_->WriteAt(kKeyBlockSize, root);
    if (!st.ok()) {
      store_.reset();
      return IoErrorCode(st);
    }
  }
  if (int rc = t.LoadHeaderAndRoot(true)) {
    store_.reset();
    return rc;
  }
  trusted_ = true;
  return KOR_OK;
}

int KeyFile::Create(std::unique_ptr<KeyStore> store, const KeyDecl& decl, KeyFile* out) {
  KeyFile kf;
  if (int rc = kf.Attach(std::move(store), decl, true)) return rc;
  *out = std::move(kf);
  return KOR_OK;
}

int KeyFile::Open(std::unique_ptr<KeyStore> store, const KeyDecl& decl, KeyFile* out) {
  KeyFile kf;
  if (int rc = kf.Attach(std::move(store), decl, false)) return rc;
  *out = std::move(kf);
  return KOR_OK;
}

// Always creates a fresh file and forces write access, since creating writes blocks 0 and 1.
int KeyFile::Create(std::string_view path, const KeyDecl& decl,
                    const platform::OpenOptions& options, KeyFile* out) {
  if (int rc = decl.Validate()) return rc;
  platform::OpenOptions o = options;
  o.disposition = platform::Disposition::kCreateAlways;
  if (o.access == platform::Access::kRead) o.access = platform::Access::kReadWrite;
  platform::File f;
  platform::Status st = platform::File::Open(path, o, &f);
  if (!st.ok()) return IoErrorCode(st);
  return Create(std::make_unique<FileKeyStore>(std::move(f)), decl, out);
}

// OpenErrorCode makes a missing key file report KOR_ERR_INVALID_KEY_FILE.
int KeyFile::Open(std::string_view path, const KeyDecl& decl, const platform::OpenOptions& options,
                  KeyFile* out) {
  if (int rc = decl.Validate()) return rc;
  platform::File f;
  platform::Status st = platform::File::Open(path, options, &f);
  if (!st.ok()) return OpenErrorCode(st);
  return Open(std::make_unique<FileKeyStore>(std::move(f)), decl, out);
}

// Only keys carrying kKeyFlagBlanks are required to hold one entry per live record; other keys
// always pass.
int KeyFile::VerifyEntryCount(uint32_t live_records) {
  if (int rc = Refresh()) return rc;
  if ((header_.flags & kKeyFlagBlanks) == 0) return KOR_OK;
  return header_.entries == live_records ? KOR_OK : KOR_ERR_INVALID_KEY_FILE;
}

// Only a file-backed store has a file to close. The store is released either way, and a close
// error is returned.
int KeyFile::Close() {
  if (!store_) return KOR_OK;
  platform::Status st;
  if (platform::File* f = store_->file()) st = f->Close();
  store_.reset();
  return st.ok() ? KOR_OK : IoErrorCode(st);
}

int KeyFile::Flush() {
  if (!store_) return KOR_OK;
  platform::Status st = store_->Flush();
  return st.ok() ? KOR_OK : IoErrorCode(st);
}

// Stores other than FileKeyStore ignore the hook.
void KeyFile::SetWriteHook(KeyWriteHook hook) {
  if (auto* fs = dynamic_cast<FileKeyStore*>(store_.get())) fs->SetWriteHook(std::move(hook));
}

// Shared mode stops KeepNode from caching and forces the next operation to reload the header and
// root.
void KeyFile::SetShared(bool shared) {
  shared_ = shared;
  if (shared_) {
    trusted_ = false;
    node_cache_.clear();
  }
}

// In shared mode, each operation's end makes the next one re-read the header and root, since
// another station may write meanwhile.
void KeyFile::EndOperation() {
  search_leaf_ = 0;
  if (shared_) trusted_ = false;
}

void KeyFile::Invalidate() {
  trusted_ = false;
  root_cached_ = false;
  search_leaf_ = 0;
  node_cache_.clear();
  ++stamp_;
}

// A direct-mapped cache: node no lives in slot no % kNodeCacheSlots, so two nodes that share a
// slot evict each other. A slot number of 0 means empty.
const Block* KeyFile::CachedNodeImage(uint32_t no) const {
  if (node_cache_.empty() || no == 0) return nullptr;
  const CachedNode& slot = node_cache_[no % kNodeCacheSlots];
  return slot.no == no ? &slot.image : nullptr;
}

void KeyFile::KeepNode(uint32_t no, const Block& image) {
  if (shared_ || no == 0) return;
  if (node_cache_.empty()) node_cache_.resize(kNodeCacheSlots);
  CachedNode& slot = node_cache_[no % kNodeCacheSlots];
  slot.no = no;
  slot.image = image;
}

void KeyFile::DropNode(uint32_t no) {
  if (node_cache_.empty()) return;
  CachedNode& slot = node_cache_[no % kNodeCacheSlots];
  if (slot.no == no) slot.no = 0;
}

// Fails when no store is attached. Otherwise it reloads the header and root only when they are not
// trusted.
int KeyFile::Refresh() {
  if (!store_) return KOR_ERR_INVALID_KEY_FILE;
  if (trusted_) return KOR_OK;
  Tree t(*this);
  if (int rc = t.LoadHeaderAndRoot(false)) return rc;
  trusted_ = true;
  return KOR_OK;
}

int KeyFile::Encode(std::span<const uint8_t> record, std::vector<uint8_t>* value) const {
  return EncodeKey(decl_, record, value);
}

int KeyFile::Count(uint32_t* entries) {
  if (int rc = Refresh()) return rc;
  *entries = header_.entries;
  return KOR_OK;
}

namespace {
// A value of the wrong length can never be compared safely.
bool WrongLength(std::span<const uint8_t> value, unsigned KeyLength) {
  return value.size() != KeyLength;
}
}  // namespace

int KeyFile::Search(std::span<const uint8_t> value, uint32_t recno, bool any_record,
                    SearchHit* hit) {
  if (WrongLength(value, key_length_)) return KOR_ERR_BAD_COMPONENT;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  return t.Search(value.data(), recno, any_record, hit);
}

// recno 0 with any set finds whether any record has this value.
int KeyFile::Contains(std::span<const uint8_t> value, bool* found) {
  SearchHit hit;
  if (int rc = Search(value, 0, true, &hit)) return rc;
  *found = hit.result == kSearchHit;
  return KOR_OK;
}

// A failed change leaves the caches unknown: the next operation re-reads them.
#define KOR_KEY_CHANGE(expr) \
  do {                       \
    if (int rc_ = (expr)) {  \
      trusted_ = false;      \
      search_leaf_ = 0;      \
      ++stamp_;              \
      return rc_;            \
    }                        \
  } while (0)

// Searching with recno places equal values in record-number order. entries rises only after the
// tree change succeeds, and the header is written last. A failure in either step clears trust and
// the hint through KOR_KEY_CHANGE.
int KeyFile::Insert(std::span<const uint8_t> value, uint32_t recno) {
  if (WrongLength(value, key_length_)) return KOR_ERR_BAD_COMPONENT;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  SearchHit hit;
  if (int rc = t.Search(value.data(), recno, false, &hit)) return rc;
  std::vector<uint8_t> e = t.MakeEntry(recno, value.data());
  KOR_KEY_CHANGE(t.InsertAt(hit.leaf, hit.index, e.data(), true));
  ++header_.entries;
  ++stamp_;
  KOR_KEY_CHANGE(t.WriteHeader());
  return KOR_OK;
}

// Adds directly to the last leaf when the new entry sorts at or after its last entry, and
// otherwise falls back to Insert. Example: with last entry ("M",9), ("M",4) goes through Insert,
// while ("M",12) is appended.
int KeyFile::Append(std::span<const uint8_t> value, uint32_t recno) {
  if (WrongLength(value, key_length_)) return KOR_ERR_BAD_COMPONENT;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  KeyNode last;
  uint32_t last_no = header_.last_leaf;
  if (int rc = t.ReadNode(last_no, &last)) return rc;
  if (last.next != 0) return KOR_ERR_INVALID_KEY_FILE;
  if (last.count > 0) {
    int c = t.CompareValue(value.data(), t.Val(last, last.count - 1));
    if (c < 0 || (c == 0 && recno < t.Num(last, last.count - 1))) return Insert(value, recno);
  }
  std::vector<uint8_t> e = t.MakeEntry(recno, value.data());
  KOR_KEY_CHANGE(t.InsertAt(last_no, last.count, e.data(), true));
  ++header_.entries;
  ++stamp_;
  KOR_KEY_CHANGE(t.WriteHeader());
  return KOR_OK;
}

int KeyFile::Remove(std::span<const uint8_t> value, uint32_t recno) {
  if (WrongLength(value, key_length_)) return KOR_ERR_BAD_COMPONENT;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  SearchHit hit;
  // recno 0 removes the first entry carrying the value, whatever its record number.
  if (int rc = t.Search(value.data(), recno, recno == 0, &hit)) return rc;
  if (hit.result != kSearchHit) return KOR_ERR_RECORD_NOT_FOUND;
  KOR_KEY_CHANGE(t.RemoveAt(hit.leaf, hit.index, true));
  // The guard keeps a count that is already zero from wrapping around.
  if (header_.entries > 0) --header_.entries;
  ++stamp_;
  KOR_KEY_CHANGE(t.WriteHeader());
  return KOR_OK;
}

#undef KOR_KEY_CHANGE

}  // namespace kor::dat
