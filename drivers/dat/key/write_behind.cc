// Writes kept in memory for files no other station can read (write_behind.h).
#include "write_behind.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kor::dat::behind {
namespace {

// Kept bytes of one file: runs that neither overlap nor touch, by offset.
struct Kept {
  Writer writer;
  std::map<uint64_t, std::vector<uint8_t>> runs;
  size_t bytes = 0;
  uint64_t end = 0;  // end of the last run
};

// The runtime runs one file's statements on one thread at a time, but
// different threads may serve different tables.
std::mutex g_mutex;
std::unordered_map<const platform::File*, Kept> g_files;
std::atomic<size_t> g_count{0};

Kept* Find(const platform::File& file) {
  if (g_count.load(std::memory_order_relaxed) == 0) return nullptr;
  auto it = g_files.find(&file);
  return it == g_files.end() ? nullptr : &it->second;
}

void Add(Kept& k, uint64_t offset, std::span<const uint8_t> data) {
  const uint64_t end = offset + data.size();
  auto it = k.runs.upper_bound(offset);
  if (it != k.runs.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second.size() >= offset) it = prev;
  }
  // The common cases first: inside one run, or growing the run it extends,
  // with no later run reached.
  if (it != k.runs.end() && it->first <= offset) {
    auto next = std::next(it);
    if (next == k.runs.end() || next->first > end) {
      std::vector<uint8_t>& run = it->second;
      const uint64_t at = offset - it->first;
      if (at + data.size() > run.size()) {
        k.bytes += at + data.size() - run.size();
        run.resize(at + data.size());
      }
      std::memcpy(run.data() + at, data.data(), data.size());
      k.end = std::max(k.end, end);
      return;
    }
  }
  // Merge every run the write touches into one.
  uint64_t start = offset;
  uint64_t stop = end;
  auto first = it;
  for (auto j = first; j != k.runs.end() && j->first <= end; ++j) {
    start = std::min(start, j->first);
    stop = std::max(stop, j->first + j->second.size());
  }
  std::vector<uint8_t> merged(stop - start);
  auto j = first;
  for (; j != k.runs.end() && j->first <= end; ++j) {
    std::memcpy(merged.data() + (j->first - start), j->second.data(), j->second.size());
    k.bytes -= j->second.size();
  }
  k.runs.erase(first, j);
  std::memcpy(merged.data() + (offset - start), data.data(), data.size());
  k.bytes += merged.size();
  k.runs.emplace(start, std::move(merged));
  k.end = std::max(k.end, end);
}

// Writes the runs at or above keep_below; they leave the kept set.
platform::Status WriteOut(platform::File& file, Kept& k, uint64_t keep_below) {
  platform::Status status;
  auto it = k.runs.lower_bound(keep_below);
  while (it != k.runs.end()) {
    status = k.writer(file, it->first, it->second);
    k.bytes -= it->second.size();
    it = k.runs.erase(it);
    if (!status.ok()) break;
  }
  k.end = k.runs.empty() ? 0 : k.runs.rbegin()->first + k.runs.rbegin()->second.size();
  return status;
}

}  // namespace

void Defer(platform::File& file, Writer writer) {
  std::lock_guard lock(g_mutex);
  auto [it, added] = g_files.try_emplace(&file);
  it->second.writer = std::move(writer);
  if (added) g_count.fetch_add(1, std::memory_order_relaxed);
}

bool Deferred(const platform::File& file) {
  std::lock_guard lock(g_mutex);
  return Find(file) != nullptr;
}

bool Keep(platform::File& file, uint64_t offset, std::span<const uint8_t> data,
          platform::Status* status) {
  if (g_count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(g_mutex);
  Kept* k = Find(file);
  if (k == nullptr) return false;
  Add(*k, offset, data);
  *status = k->bytes > kMaxKeptBytes ? WriteOut(file, *k, 0) : platform::Status();
  return true;
}

platform::Status Settle(platform::File& file, uint64_t keep_below, bool stop) {
  std::lock_guard lock(g_mutex);
  Kept* k = Find(file);
  if (k == nullptr) return {};
  platform::Status status = WriteOut(file, *k, keep_below);
  if (status.ok() && keep_below > 0) status = WriteOut(file, *k, 0);
  if (stop) {
    g_files.erase(&file);
    g_count.fetch_sub(1, std::memory_order_relaxed);
  }
  return status;
}

platform::Status ReadAt(platform::File& file, uint64_t offset, void* buffer, size_t n,
                        size_t* got) {
  // Nothing kept anywhere (every shared table): a plain read, no lock.
  if (g_count.load(std::memory_order_relaxed) == 0) return file.ReadAt(offset, buffer, n, got);
  std::unique_lock lock(g_mutex);
  Kept* k = Find(file);
  if (k == nullptr) {
    lock.unlock();
    return file.ReadAt(offset, buffer, n, got);
  }
  size_t disk = 0;
  platform::Status st = file.ReadAt(offset, buffer, n, &disk);
  if (!st.ok()) return st;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t want_end = offset + n;
  // Bytes between the disk's end and a kept run beyond it read as zeros, as
  // the write past the end would have left them.
  uint64_t end = offset + disk;
  if (k->end > end) end = std::min<uint64_t>(want_end, k->end);
  if (end > offset + disk) std::memset(out + disk, 0, end - offset - disk);
  auto it = k->runs.upper_bound(offset);
  if (it != k->runs.begin()) --it;
  for (; it != k->runs.end() && it->first < want_end; ++it) {
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min<uint64_t>(want_end, it->first + it->second.size());
    if (from < to)
      std::memcpy(out + (from - offset), it->second.data() + (from - it->first), to - from);
  }
  *got = static_cast<size_t>(end - offset);
  return {};
}

platform::Status Size(const platform::File& file, uint64_t* size) {
  std::lock_guard lock(g_mutex);
  platform::Status st = file.Size(size);
  if (!st.ok()) return st;
  if (const Kept* k = Find(file)) *size = std::max(*size, k->end);
  return {};
}

}  // namespace kor::dat::behind
