// Small fixtures shared by the key-file tests.
#ifndef KOR_DRIVERS_DAT_TESTS_KEY_TEST_UTIL_H
#define KOR_DRIVERS_DAT_TESTS_KEY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dat/keyfile.h"
#include "key_values.h"

namespace kor::dat::test {

struct MemKey {
  MemoryKeyStore* store = nullptr;  // owned by file
  KeyFile file;
};

// A new key file in memory. A test that cannot make one cannot go on: the
// exception ends it (GoogleTest reports it as a failure).
inline MemKey CreateMem(const KeyDecl& decl) {
  MemKey k;
  auto store = std::make_unique<MemoryKeyStore>();
  k.store = store.get();
  if (int rc = KeyFile::Create(std::move(store), decl, &k.file); rc != 0)
    throw std::runtime_error("setup failed: a memory key file cannot be made (" +
                             std::to_string(rc) + ")");
  return k;
}

// Re-opens a copy of the bytes of a memory key file.
inline int OpenCopy(const std::vector<uint8_t>& bytes, const KeyDecl& decl, MemKey* out) {
  auto store = std::make_unique<MemoryKeyStore>();
  store->bytes() = bytes;
  out->store = store.get();
  return KeyFile::Open(std::move(store), decl, &out->file);
}

// A scan still going after this many entries runs in a circle: the test
// fails instead of hanging.
inline constexpr size_t kScanLimit = 10'000'000;

// Every entry in key order (forward scan).
inline std::vector<KeyEntry> ScanForward(KeyFile& kf, int* rc_out = nullptr) {
  std::vector<KeyEntry> all;
  KeyCursor c;
  kf.SetBeforeFirst(&c);
  KeyEntry e;
  int rc;
  while ((rc = kf.Next(&c, &e)) == 0 && all.size() < kScanLimit) all.push_back(e);
  if (rc == 0) ADD_FAILURE() << "a forward scan did not end after " << kScanLimit << " entries";
  if (rc_out) *rc_out = rc;
  return all;
}

inline std::vector<KeyEntry> ScanBackward(KeyFile& kf, int* rc_out = nullptr) {
  std::vector<KeyEntry> all;
  KeyCursor c;
  kf.SetAfterLast(&c);
  KeyEntry e;
  int rc;
  while ((rc = kf.Prev(&c, &e)) == 0 && all.size() < kScanLimit) all.push_back(e);
  if (rc == 0) ADD_FAILURE() << "a backward scan did not end after " << kScanLimit << " entries";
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
  KeyHeader h =
      KeyHeader::Decode(std::span<const uint8_t, kKeyHeaderSize>(bytes.data(), kKeyHeaderSize));
  auto node = [&](uint32_t no) {
    return KeyNode::Decode(std::span<const uint8_t, kKeyBlockSize>(
        bytes.data() + size_t{no} * kKeyBlockSize, kKeyBlockSize));
  };
  uint32_t no = h.root;
  for (unsigned level = 1; level < h.depth; ++level) no = node(no).number(0, h.EntryLength);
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
