// Small fixtures shared by the key-file tests.
#ifndef KOR_DRIVERS_DAT_TESTS_KEY_TEST_UTIL_H
#define KOR_DRIVERS_DAT_TESTS_KEY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "key/keyfile.h"

namespace kor::dat::test {

// A key of one string component of `length` bytes at offset 0. With a long
// component few entries fit a node, so small tests reach deep trees:
// 245 -> 2 per node, 120 -> 4, 30 -> 14, 17 -> 23.
inline KeyDecl StringKey(uint8_t length, bool duplicates = true) {
  KeyDecl d;
  d.components.push_back({kDatString, 0, length, false});
  d.duplicates = duplicates;
  return d;
}

// The value for integer v: its decimal digits right-aligned in zeros, so
// byte order equals numeric order.
inline std::vector<uint8_t> Value(const KeyDecl& decl, uint32_t v) {
  std::vector<uint8_t> out(decl.key_length(), '0');
  for (size_t i = out.size(); i-- > 0 && v != 0; v /= 10) out[i] = static_cast<uint8_t>('0' + v % 10);
  return out;
}

struct MemKey {
  MemoryKeyStore* store = nullptr;  // owned by file
  KeyFile file;
};

inline MemKey CreateMem(const KeyDecl& decl) {
  MemKey k;
  auto store = std::make_unique<MemoryKeyStore>();
  k.store = store.get();
  EXPECT_EQ(KeyFile::Create(std::move(store), decl, &k.file), 0);
  return k;
}

// Re-opens a copy of the bytes of a memory key file.
inline int OpenCopy(const std::vector<uint8_t>& bytes, const KeyDecl& decl, MemKey* out) {
  auto store = std::make_unique<MemoryKeyStore>();
  store->bytes() = bytes;
  out->store = store.get();
  return KeyFile::Open(std::move(store), decl, &out->file);
}

// Every entry in key order (forward scan).
inline std::vector<KeyEntry> ScanForward(KeyFile& kf, int* rc_out = nullptr) {
  std::vector<KeyEntry> all;
  KeyCursor c;
  kf.SetBeforeFirst(&c);
  KeyEntry e;
  int rc;
  while ((rc = kf.Next(&c, &e)) == 0) all.push_back(e);
  if (rc_out) *rc_out = rc;
  return all;
}

inline std::vector<KeyEntry> ScanBackward(KeyFile& kf, int* rc_out = nullptr) {
  std::vector<KeyEntry> all;
  KeyCursor c;
  kf.SetAfterLast(&c);
  KeyEntry e;
  int rc;
  while ((rc = kf.Prev(&c, &e)) == 0) all.push_back(e);
  if (rc_out) *rc_out = rc;
  return all;
}

inline std::vector<uint32_t> Recnos(const std::vector<KeyEntry>& entries) {
  std::vector<uint32_t> r;
  for (const KeyEntry& e : entries) r.push_back(e.recno);
  return r;
}

// Entry counts of the leaves, left to right, read from the raw bytes.
inline std::vector<int> LeafCounts(const std::vector<uint8_t>& bytes) {
  std::vector<int> counts;
  if (bytes.size() < kKeyBlockSize) return counts;
  KeyHeader h = KeyHeader::Decode(std::span<const uint8_t, kKeyHeaderSize>(bytes.data(), kKeyHeaderSize));
  auto node = [&](uint32_t no) {
    return KeyNode::Decode(std::span<const uint8_t, kKeyBlockSize>(bytes.data() + size_t{no} * kKeyBlockSize,
                                                                    kKeyBlockSize));
  };
  uint32_t no = h.root;
  for (unsigned level = 1; level < h.depth; ++level) no = node(no).number(0, h.entry_length);
  for (unsigned guard = 0; no != 0 && guard <= h.nodes; ++guard) {
    KeyNode n = node(no);
    counts.push_back(n.count);
    no = n.next;
  }
  return counts;
}

inline std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace kor::dat::test

#endif
