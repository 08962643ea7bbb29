// Node-level machinery shared by the key file's operations, its bulk loader
// and its checker. Not part of the module's interface.
#ifndef KOR_DRIVERS_DAT_KEY_TREE_INTERNAL_H
#define KOR_DRIVERS_DAT_KEY_TREE_INTERNAL_H

#include <cstring>
#include <vector>

#include "dat/keyfile.h"

namespace kor::dat {

using Block = std::array<uint8_t, kKeyBlockSize>;

// One operation on a key file. Reads validate every node; every walk counts
// the nodes it visits and gives up with KOR_ERR_INVALID_KEY_FILE once it has seen more nodes than
// the header says exist, so a corrupt link can never loop.
class KeyFile::Tree {
 public:
  explicit Tree(KeyFile& kf)
      : kf_(kf), el_(kf.entry_length_), kl_(kf.key_length_), per_(kf.per_node_) {}

  // ---- blocks -------------------------------------------------------------
  // Raw block: an I/O error maps through IoErrorCode, a short read is
  // KOR_ERR_INVALID_KEY_FILE.
  int ReadBlock(uint32_t no, Block* block);
  // A validated node: number within 1..nodes, count within per node, links
  // within the node count. Served from the root cache when possible.
  int ReadNode(uint32_t no, KeyNode* node);
  // Writes a node. For a leaf, the header's summary fields (first and last
  // record, last leaf) follow the leaf's ends.
  int WriteNode(uint32_t no, const KeyNode& node, bool leaf);
  int WriteBlock(uint32_t no, const Block& block);
  int WriteHeader();
  // Reads header and root from the file into the key file's caches.
  int LoadHeaderAndRoot(bool check_decl);

  // ---- entries ------------------------------------------------------------
  const uint8_t* Val(const KeyNode& n, size_t i) const { return n.entry(i, el_) + kRecnoSize; }
  uint32_t Num(const KeyNode& n, size_t i) const { return n.number(i, el_); }
  void InsertEntry(KeyNode& n, size_t i, const uint8_t* entry) const;
  void EraseEntry(KeyNode& n, size_t i) const;
  std::vector<uint8_t> MakeEntry(uint32_t number, const uint8_t* value) const;
  int CompareValue(const uint8_t* a, const uint8_t* b) const {
    return kl_ == 0 ? 0 : std::memcmp(a, b, kl_);
  }

  // ---- walks --------------------------------------------------------------
  void StartWalk() { visits_ = 0; }
  int Visit() { return ++visits_ > kf_.header_.nodes ? KOR_ERR_INVALID_KEY_FILE : KOR_OK; }
  // Search from the remembered leaf or the root (see KeyFile::Search).
  int Search(const uint8_t* value, uint32_t recno, bool any, SearchHit* hit);
  int LeftmostLeaf(uint32_t* leaf);

  // ---- cursors ------------------------------------------------------------
  // Re-finds a cursor's leaf and index from its remembered key.
  int Resync(KeyCursor* cursor);
  // One step of a sequence; KOR_ERR_NO_RECORD when it runs off the end.
  int Step(KeyCursor* cursor, KeyEntry* out, bool forward);
  void Fill(const KeyNode& n, size_t i, KeyEntry* out) const;
  int CheckCrossing(const KeyCursor& c, uint32_t from, const KeyNode& to, bool forward) const;

  // ---- changes ------------------------------------------------------------
  int InsertAt(uint32_t no, size_t i, const uint8_t* entry, bool leaf);
  int RemoveAt(uint32_t no, size_t i, bool leaf);

 private:
  bool NotSmaller(const KeyNode& n, size_t i, const uint8_t* value, uint32_t recno, bool any) const;
  int Split(uint32_t no, KeyNode& x, size_t i, const uint8_t* entry, bool leaf);
  int FixSeparator(uint32_t child_no, const KeyNode& child);
  int SetParent(uint32_t child_no, uint32_t parent_no);
  int IndexInParent(const KeyNode& parent, uint32_t child_no, size_t* index) const;
  int Allocate(uint32_t* no);
  int Free(uint32_t no);

  KeyFile& kf_;
  const size_t el_;
  const size_t kl_;
  const size_t per_;
  uint32_t visits_ = 0;
  unsigned insert_levels_ = 0;  // InsertAt calls of this operation, bounded by the depth
};

}  // namespace kor::dat

#endif
