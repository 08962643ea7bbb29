// Key-order sequences: cursors over the leaf chain, n-th entry and rank.
#include <algorithm>

#include "key/tree_internal.h"

namespace kor::dat {

// Copies entry i's record number and exactly kl_ value bytes into out, so a saved cursor key
// always has the length that Resync and CheckCrossing test before using it.
void KeyFile::Tree::Fill(const KeyNode& n, size_t i, KeyEntry* out) const {
  out->recno = Num(n, i);
  out->value.assign(Val(n, i), Val(n, i) + kl_);
}

// Rebuilds leaf and index from the cursor's logical position after the tree may have changed.
// kBeforeFirst goes to the leftmost leaf at index 0. kAfterLast goes to the header's last leaf
// with index equal to its count. kGap and kOnEntry search again for the saved (value, recno).
// Clears resync and takes the current stamp only on success.
int KeyFile::Tree::Resync(KeyCursor* c) {
  using W = KeyCursor::Where;
  StartWalk();
  switch (c->where) {
    case W::kNone: return KOR_OK;
    case W::kBeforeFirst:
      if (int rc = LeftmostLeaf(&c->leaf)) return rc;
      c->index = 0;
      break;
    case W::kAfterLast: {
      KeyNode n;
      if (int rc = ReadNode(kf_.header_.last_leaf, &n)) return rc;
      c->leaf = kf_.header_.last_leaf;
      c->index = n.count;
      break;
    }
    case W::kGap:
    case W::kOnEntry: {
      // A saved key of the wrong length cannot be searched for, so the cursor is treated as
      // damaged rather than guessed at.
      if (c->key.value.size() != kl_) return KOR_ERR_INVALID_KEY_FILE;
      SearchHit hit;
      if (int rc = Search(c->key.value.data(), c->key.recno, false, &hit)) return rc;
      c->leaf = hit.leaf;
      c->index = hit.index;
      // Search lands on the first entry not smaller than the saved key. If that is not the same
      // entry, the cursor now sits in the gap before it, so a following Next returns that entry
      // instead of skipping it.
      if (c->where == W::kOnEntry && hit.result != kSearchHit) c->where = W::kGap;
      break;
    }
  }
  c->resync = false;
  c->stamp = kf_.stamp_;
  return KOR_OK;
}

// Moving to a neighbour leaf: its link must point back, and its entries must
// continue the order from the entry the cursor leaves. A sequence is many
// separate calls, so this is what keeps a damaged leaf chain from turning a
// scan into an endless loop.
int KeyFile::Tree::CheckCrossing(const KeyCursor& c, uint32_t from, const KeyNode& to,
                                 bool forward) const {
  // Going forward, the neighbour's prev must name the leaf being left; going backward, its next
  // must.
  if ((forward ? to.prev : to.next) != from) return KOR_ERR_INVALID_KEY_FILE;
  if (to.count == 0) return KOR_ERR_INVALID_KEY_FILE;
  // Before-first and after-last positions carry no key, so only the link checks apply to them.
  if (c.where != KeyCursor::Where::kOnEntry && c.where != KeyCursor::Where::kGap) return KOR_OK;
  if (c.key.value.size() != kl_) return KOR_OK;
  // Forward, the new leaf's first entry must not sort below the cursor's key; backward, its last
  // entry must not sort above it. Record numbers break a value tie only on an entry, because a
  // gap's key merely marks a position.
  size_t i = forward ? 0 : to.count - 1u;
  int cmp = CompareValue(Val(to, i), c.key.value.data());
  if (cmp == 0 && c.where == KeyCursor::Where::kOnEntry)
    cmp = Num(to, i) < c.key.recno ? -1 : (Num(to, i) > c.key.recno ? 1 : 0);
  bool in_order = forward ? cmp >= 0 : cmp <= 0;
  return in_order ? KOR_OK : KOR_ERR_INVALID_KEY_FILE;
}

// Moves one entry forward or backward and reports it through out. End positions return
// KOR_ERR_NO_RECORD and leave the cursor parked at that end, so the opposite direction still works
// afterwards.
int KeyFile::Tree::Step(KeyCursor* c, KeyEntry* out, bool forward) {
  using W = KeyCursor::Where;
  if (c->where == W::kNone) return KOR_ERR_NO_RECORD;
  if (forward && c->where == W::kAfterLast) return KOR_ERR_NO_RECORD;
  if (!forward && c->where == W::kBeforeFirst) return KOR_ERR_NO_RECORD;
  // A cursor is stale when flagged, when any write has bumped the stamp since it was placed, or
  // when it has no leaf yet (the Set* calls leave leaf at 0).
  bool stale = c->resync || c->stamp != kf_.stamp_ || c->leaf == 0;
  KeyNode n;
  bool have_leaf = false;  // n already holds the cursor's leaf
  if (!stale && c->where == W::kOnEntry) {
    // Another station may have rewritten the leaf without touching the
    // header: the entry must still be where the cursor left it.
    if (int rc = ReadNode(c->leaf, &n)) return rc;
    // The stamp only counts this process's writes, so the entry itself is compared. A moved or
    // rewritten entry forces a Resync, and a matching read is reused below without a second
    // ReadNode.
    stale = c->index >= n.count || Num(n, c->index) != c->key.recno || c->key.value.size() != kl_ ||
            CompareValue(Val(n, c->index), c->key.value.data()) != 0;
    have_leaf = !stale;
  }
  if (stale)
    if (int rc = Resync(c)) return rc;
  StartWalk();
  uint32_t no = c->leaf;
  if (int rc = Visit()) return rc;
  if (!have_leaf)
    if (int rc = ReadNode(no, &n)) return rc;
  // The index is clamped because Resync after kAfterLast, or a shrunken leaf, can leave it at or
  // past count.
  size_t index = std::min<size_t>(c->index, n.count);
  size_t pos;
  if (forward) {
    // On an entry the next one is one slot further on. In a gap the entry at index is already the
    // next one.
    pos = index + (c->where == W::kOnEntry ? 1 : 0);
    while (pos >= n.count) {
      if (n.next == 0) {
        // No further leaf: the cursor keeps the last leaf and its count, so a later Prev returns
        // the last entry.
        c->where = W::kAfterLast;
        c->leaf = no;
        c->index = n.count;
        c->stamp = kf_.stamp_;
        return KOR_ERR_NO_RECORD;
      }
      if (int rc = Visit()) return rc;
      uint32_t from = no;
      no = n.next;
      if (int rc = ReadNode(no, &n)) return rc;
      if (int rc = CheckCrossing(*c, from, n, true)) return rc;
      pos = 0;
    }
  } else {
    // Example: on an entry at index 3, or in a gap at index 3, above is 3 and pos becomes 2, the
    // entry just before.
    size_t above = c->where == W::kAfterLast ? n.count : index;  // entries before the position
    while (above == 0) {
      if (n.prev == 0) {
        c->where = W::kBeforeFirst;
        c->leaf = no;
        c->index = 0;
        c->stamp = kf_.stamp_;
        return KOR_ERR_NO_RECORD;
      }
      if (int rc = Visit()) return rc;
      uint32_t from = no;
      no = n.prev;
      if (int rc = ReadNode(no, &n)) return rc;
      if (int rc = CheckCrossing(*c, from, n, false)) return rc;
      above = n.count;
    }
    pos = above - 1;
  }
  Fill(n, pos, out);
  c->where = W::kOnEntry;
  c->leaf = no;
  // Narrowing to uint16_t holds because pos is below the leaf's count, which ReadNode bounds by
  // per_.
  c->index = static_cast<uint16_t>(pos);
  c->key = *out;
  c->stamp = kf_.stamp_;
  c->resync = false;
  return KOR_OK;
}

// resync is set so that the first Step resolves the leftmost leaf through Resync.
void KeyFile::SetBeforeFirst(KeyCursor* cursor) const {
  *cursor = KeyCursor{};
  cursor->where = KeyCursor::Where::kBeforeFirst;
  cursor->resync = true;
}

void KeyFile::SetAfterLast(KeyCursor* cursor) const {
  *cursor = KeyCursor{};
  cursor->where = KeyCursor::Where::kAfterLast;
  cursor->resync = true;
}

// Places the cursor in the gap before the first entry not smaller than (value, recno). Next then
// returns that entry and Prev the one before it. KeyFile::Search has already checked the value
// length and refreshed.
int KeyFile::SeekGap(std::span<const uint8_t> value, uint32_t recno, KeyCursor* cursor) {
  SearchHit hit;
  if (int rc = Search(value, recno, false, &hit)) return rc;
  *cursor = KeyCursor{};
  cursor->where = KeyCursor::Where::kGap;
  cursor->key.recno = recno;
  cursor->key.value.assign(value.begin(), value.end());
  cursor->leaf = hit.leaf;
  cursor->index = hit.index;
  cursor->stamp = stamp_;
  return KOR_OK;
}

// With recno 0 any record number matches the value, because NotSmaller and Search treat recno 0 as
// a wildcard. The leaf is read again to fill the cursor key and to catch an index past count.
int KeyFile::SeekExact(std::span<const uint8_t> value, uint32_t recno, KeyCursor* cursor) {
  SearchHit hit;
  if (int rc = Search(value, recno, false, &hit)) return rc;
  if (hit.result != kSearchHit) return KOR_ERR_RECORD_NOT_FOUND;
  Tree t(*this);
  KeyNode n;
  if (int rc = t.ReadNode(hit.leaf, &n)) return rc;
  if (hit.index >= n.count) return KOR_ERR_INVALID_KEY_FILE;
  *cursor = KeyCursor{};
  cursor->where = KeyCursor::Where::kOnEntry;
  t.Fill(n, hit.index, &cursor->key);
  cursor->leaf = hit.leaf;
  cursor->index = hit.index;
  cursor->stamp = stamp_;
  return KOR_OK;
}

// nth is 1-based. The last entry comes straight from the header's last leaf. Any other entry is
// found by walking the leaf chain from the left, subtracting each leaf's count. Example: leaves of
// 5, 5 and 5 with nth 12 give left 12, then 7, then 2, so pos 1 in the third leaf.
int KeyFile::SeekNth(uint32_t nth, KeyCursor* cursor, KeyEntry* out) {
  if (int rc = Refresh()) return rc;
  if (nth == 0 || nth > header_.entries) return KOR_ERR_RECORD_NOT_FOUND;
  Tree t(*this);
  t.StartWalk();
  KeyNode n;
  uint32_t no;
  size_t pos;
  if (nth == header_.entries) {
    no = header_.last_leaf;
    if (int rc = t.ReadNode(no, &n)) return rc;
    if (n.count == 0) return KOR_ERR_INVALID_KEY_FILE;
    pos = n.count - 1;
  } else {
    if (int rc = t.LeftmostLeaf(&no)) return rc;
    if (int rc = t.ReadNode(no, &n)) return rc;
    uint32_t left = nth;
    while (left > n.count) {
      left -= n.count;
      if (n.next == 0) return KOR_ERR_INVALID_KEY_FILE;  // fewer entries than the header counts
      if (int rc = t.Visit()) return rc;
      no = n.next;
      if (int rc = t.ReadNode(no, &n)) return rc;
    }
    pos = left - 1;
  }
  t.Fill(n, pos, out);
  *cursor = KeyCursor{};
  cursor->where = KeyCursor::Where::kOnEntry;
  cursor->key = *out;
  cursor->leaf = no;
  cursor->index = static_cast<uint16_t>(pos);
  cursor->stamp = stamp_;
  return KOR_OK;
}

// Refresh first, so a header changed by another station bumps the stamp before Step tests the
// cursor.
int KeyFile::Next(KeyCursor* cursor, KeyEntry* out) {
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  return t.Step(cursor, out, true);
}

int KeyFile::Prev(KeyCursor* cursor, KeyEntry* out) {
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  return t.Step(cursor, out, false);
}

// Only a cursor on an entry has a current entry. If the entry vanished since the cursor was
// placed, Resync turns it into a gap and this returns KOR_ERR_RECORD_NOT_FOUND.
int KeyFile::Current(KeyCursor* cursor, KeyEntry* out) {
  if (cursor->where != KeyCursor::Where::kOnEntry) return KOR_ERR_NO_RECORD;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  if (cursor->resync || cursor->stamp != stamp_) {
    if (int rc = t.Resync(cursor)) return rc;
    if (cursor->where != KeyCursor::Where::kOnEntry) return KOR_ERR_RECORD_NOT_FOUND;
  }
  KeyNode n;
  if (int rc = t.ReadNode(cursor->leaf, &n)) return rc;
  if (cursor->index >= n.count) return KOR_ERR_RECORD_NOT_FOUND;
  t.Fill(n, cursor->index, out);
  return KOR_OK;
}

// Walks every leaf in key order, counting entries until one carries recno. rank is that 1-based
// count, or stays 0 with KOR_OK when no entry has the record number.
int KeyFile::Rank(uint32_t recno, uint32_t* rank) {
  *rank = 0;
  if (int rc = Refresh()) return rc;
  Tree t(*this);
  t.StartWalk();
  uint32_t no;
  if (int rc = t.LeftmostLeaf(&no)) return rc;
  uint32_t seen = 0;
  for (;;) {
    if (int rc = t.Visit()) return rc;
    KeyNode n;
    if (int rc = t.ReadNode(no, &n)) return rc;
    for (size_t i = 0; i < n.count; ++i) {
      ++seen;
      if (t.Num(n, i) == recno) {
        *rank = seen;
        return KOR_OK;
      }
    }
    if (n.next == 0) return KOR_OK;
    no = n.next;
  }
}

}  // namespace kor::dat
