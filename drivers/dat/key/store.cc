// Storage under a key file: a platform file (optionally journalled) or bytes
// in memory.
#include <algorithm>
#include <cerrno>

#include "dat/keyfile.h"
#include "write_behind.h"

namespace kor::dat {

// got reports how many bytes arrived; the tree treats a short read as a damaged key file.
platform::Status FileKeyStore::ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) {
  return behind::ReadAt(file_, offset, out.data(), out.size(), got);
}

// When a write hook is set it receives every write in place of the direct file write.
platform::Status FileKeyStore::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (hook_) return hook_(file_, offset, data);
  return file_.WriteAt(offset, data.data(), data.size());
}

platform::Status FileKeyStore::Flush() { return file_.Flush(); }

platform::Status FileKeyStore::Truncate(uint64_t size) { return file_.SetSize(size); }

// Reading at or past the end succeeds with got 0. A read straddling the end copies only the bytes
// that exist.
platform::Status MemoryKeyStore::ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) {
  *got = 0;
  if (offset >= bytes_.size()) return {};
  size_t n = std::min<uint64_t>(out.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
  *got = n;
  return {};
}

// writes_ counts writes and truncations together. The fail_at_-th one returns EIO without changing
// any bytes, and a fail_at_ of 0 never fails. The buffer grows zero-filled to cover the write.
platform::Status MemoryKeyStore::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  ++writes_;
  if (fail_at_ != 0 && writes_ == fail_at_) return platform::Status(EIO);
  if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

platform::Status MemoryKeyStore::Truncate(uint64_t size) {
  ++writes_;
  if (fail_at_ != 0 && writes_ == fail_at_) return platform::Status(EIO);
  bytes_.resize(size, 0);
  return {};
}

}  // namespace kor::dat
