// External sort of key entries for the bulk key build (see sort.h).
#include "build/sort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kor::dat {

namespace {

// Sorts fixed-length entries (a little-endian record number followed by the key value) using one
// memory block and two work files. Add fills the block, and each time it is full the block is
// sorted through an index permutation and appended to work file 0 as a run. Finish either leaves a
// single block in memory or merges the runs pairwise, alternating between the two files, until two
// runs remain. Next merges those two runs on demand. Run boundaries follow from the entry count
// and the run length alone, so Add, Finish and Next must be called in that order after Open.
constexpr size_t kRecno = kRecnoSize;

// On failure the block is left empty, so callers see a short block and not a partial one.
bool HeapAllocate(size_t bytes, std::vector<uint8_t>* block) {
  try {
    block->assign(bytes, 0);
    return true;
  } catch (const std::bad_alloc&) {
    block->clear();
    return false;
  }
}

}  // namespace

size_t SortBlockEntries(unsigned KeyLength) {
  const size_t EntryLength = size_t{KeyLength} + kRecno;
  // The count is rounded down to a multiple of 4, but is never less than one tree node's worth of
  // entries.
  size_t entries = (kSortMemoryBytes / EntryLength) & ~size_t{3};
  const size_t node = EntriesPerNode(static_cast<unsigned>(EntryLength));
  return std::max(entries, node);
}

std::string TempDirectory() {
  // The first variable that is set and non-empty wins; /tmp is used only when none is set.
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

int MakeTempName(std::string_view dir, std::string* path) {
  const std::string folder = dir.empty() ? TempDirectory() : std::string(dir);
  platform::Status st = platform::MakeTempFile(folder, "KOR", path);
  return st.ok() ? 0 : IoErrorCode(st);
}

ExternalSort::~ExternalSort() { RemoveWorkFiles(); }

void ExternalSort::RemoveWorkFiles() {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].is_open()) files_[i].Close();
    // Clearing each path means a second call, such as the one from the destructor, removes nothing
    // twice.
    if (!paths_[i].empty()) platform::RemoveFile(paths_[i]);
    paths_[i].clear();
  }
}

int ExternalSort::Open(unsigned KeyLength, size_t BlockEntries, const std::string& work_dir,
                       const SortAllocator& allocate) {
  if (KeyLength > kMaxKeyLength) return KOR_ERR_KEY_TOO_LONG;
  key_length_ = KeyLength;
  entry_length_ = size_t{KeyLength} + kRecno;
  const size_t node = EntriesPerNode(static_cast<unsigned>(entry_length_));
  size_t entries = BlockEntries != 0 ? BlockEntries : SortBlockEntries(KeyLength);
  // Merging splits the block into two input areas and an output area.
  entries = std::max<size_t>(entries, 3);
  const SortAllocator& alloc = allocate ? allocate : SortAllocator(HeapAllocate);
  // On each failure the block shrinks by 4 entries but not below max(node, 3). For example, with
  // 10 entries and a node of 8: a failure gives 8, and a second failure returns KOR_ERR_NO_MEMORY.
  while (!alloc(entries * entry_length_, &block_)) {
    if (entries <= std::max<size_t>(node, 3)) return KOR_ERR_NO_MEMORY;
    entries = std::max(entries - std::min<size_t>(entries, 4), std::max<size_t>(node, 3));
  }
  // A custom allocator can report success with too small a block, so the size is checked.
  if (block_.size() < entries * entry_length_) return KOR_ERR_NO_MEMORY;
  try {
    order_.assign(entries, 0);
  } catch (const std::bad_alloc&) {
    return KOR_ERR_NO_MEMORY;
  }
  block_entries_ = entries;

  platform::OpenOptions options;
  options.access = platform::Access::kReadWrite;
  options.share = platform::Share::kDenyAll;
  options.disposition = platform::Disposition::kCreateAlways;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (int rc = MakeTempName(work_dir, &paths_[i])) {
      RemoveWorkFiles();
      return rc;
    }
    if (platform::Status st = platform::File::Open(paths_[i], options, &files_[i]); !st.ok()) {
      RemoveWorkFiles();
      return IoErrorCode(st);
    }
  }
  return 0;
}

bool ExternalSort::Less(const uint8_t* a, const uint8_t* b) const {
  // Unsigned byte comparison of the values comes first, and record numbers break ties.
  int c = std::memcmp(a + kRecno, b + kRecno, key_length_);
  if (c != 0) return c < 0;
  return GetLe32(a) < GetLe32(b);
}

int ExternalSort::Add(uint32_t recno, std::span<const uint8_t> value) {
  // Adding after Finish is rejected, as is adding before a successful Open.
  if (block_entries_ == 0 || source_ != Source::kNone) return KOR_ERR_INVALID_KEY_FILE;
  if (value.size() < key_length_) return KOR_ERR_INVALID_KEY_FILE;
  // The block is flushed only when another entry arrives. A block that is exactly full at Finish
  // therefore stays in memory with no run written.
  if (filled_ == block_entries_) {
    if (int rc = SortBlockAndWriteRun()) return rc;
  }
  uint8_t* slot = block_.data() + filled_ * entry_length_;
  PutLe32(slot, recno);
  std::memcpy(slot + kRecno, value.data(), key_length_);
  ++filled_;
  ++count_;
  return 0;
}

int ExternalSort::SortBlockAndWriteRun() {
  const size_t n = filled_;
  const size_t el = entry_length_;
  uint8_t* base = block_.data();
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(n),
            [&](uint32_t a, uint32_t b) { return Less(base + a * el, base + b * el); });
  // Put the entries in sorted order in place, cycle by cycle, so the run
  // leaves in one write without a second block.
  uint8_t temp[kMaxKeyLength + kRecno];
  // Slot i must receive original entry order_[i]. For example, with order [2,0,1]: e0 is saved,
  // slot 0 takes e2, slot 2 takes e1, the cycle closes at 0, and slot 1 takes the saved e0. Each
  // visited index is reset to itself, so it is skipped later.
  for (size_t i = 0; i < n; ++i) {
    if (order_[i] == i) continue;
    std::memcpy(temp, base + i * el, el);
    size_t j = i;
    for (;;) {
      const size_t k = order_[j];
      order_[j] = static_cast<uint32_t>(j);
      if (k == i) break;
      std::memcpy(base + j * el, base + k * el, el);
      j = k;
    }
    std::memcpy(base + j * el, temp, el);
  }
  // count_ already includes this block, so runs lie back to back by entry index, and every run but
  // the last is one full block.
  const uint64_t first = count_ - n;
  if (platform::Status st = files_[0].WriteAt(first * el, base, n * el); !st.ok())
    return IoErrorCode(st);
  ++runs_;
  filled_ = 0;
  return 0;
}

int ExternalSort::Refill(RunReader* r) {
  // The area is reloaded only once it has been consumed, and it is left empty when the run has no
  // entries left.
  if (r->pos < r->have) return 0;
  r->have = r->pos = 0;
  if (r->next >= r->end) return 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(r->capacity, r->end - r->next));
  size_t got = 0;
  platform::Status st =
      r->file->ReadAt(r->next * entry_length_, r->area, take * entry_length_, &got);
  if (!st.ok()) return IoErrorCode(st);
  // A work file shorter than what was written to it: the disk lost data.
  if (got != take * entry_length_) return KOR_ERR_ACCESS_DENIED;
  r->next += take;
  r->have = take;
  return 0;
}

int ExternalSort::Peek(RunReader* r, const uint8_t** entry) {
  if (int rc = Refill(r)) return rc;
  *entry = r->have == 0 ? nullptr : r->area + r->pos * entry_length_;
  return 0;
}

void ExternalSort::SetUpReaders(platform::File& from, uint64_t first, uint64_t second,
                                uint64_t end) {
  // With 10 block entries, the input areas hold 3 each and the output area gets the remaining 4.
  const size_t area = block_entries_ / 3;
  for (int i = 0; i < 2; ++i) {
    RunReader& r = in_[i];
    r = RunReader{};
    r.file = &from;
    r.next = i == 0 ? first : second;
    // The second run can be empty when the first reaches the end of the data, and then the first
    // is copied through unchanged.
    r.end = i == 0 ? second : end;
    r.area = block_.data() + i * area * entry_length_;
    r.capacity = area;
  }
}

int ExternalSort::MergePass(platform::File& from, platform::File& to, uint64_t run_length) {
  const size_t el = entry_length_;
  const size_t area = block_entries_ / 3;
  uint8_t* out = block_.data() + 2 * area * el;
  const size_t out_capacity = block_entries_ - 2 * area;
  // Each step merges runs [start, middle) and [middle, end) into the same entry positions of the
  // other file.
  for (uint64_t start = 0; start < count_; start += 2 * run_length) {
    const uint64_t middle = std::min(start + run_length, count_);
    const uint64_t end = std::min(start + 2 * run_length, count_);
    SetUpReaders(from, start, middle, end);
    uint64_t written = start;
    size_t held = 0;
    for (;;) {
      const uint8_t* a = nullptr;
      const uint8_t* b = nullptr;
      if (int rc = Peek(&in_[0], &a)) return rc;
      if (int rc = Peek(&in_[1], &b)) return rc;
      if (a == nullptr && b == nullptr) break;
      // On ties the first run wins, so output order is the same as a single sort by Less.
      const bool take_a = b == nullptr || (a != nullptr && !Less(b, a));
      std::memcpy(out + held * el, take_a ? a : b, el);
      ++(take_a ? in_[0] : in_[1]).pos;
      if (++held == out_capacity) {
        if (platform::Status st = to.WriteAt(written * el, out, held * el); !st.ok())
          return IoErrorCode(st);
        written += held;
        held = 0;
      }
    }
    if (held > 0) {
      if (platform::Status st = to.WriteAt(written * el, out, held * el); !st.ok())
        return IoErrorCode(st);
    }
  }
  return 0;
}

int ExternalSort::Finish() {
  if (block_entries_ == 0 || source_ != Source::kNone) return KOR_ERR_INVALID_KEY_FILE;
  if (runs_ == 0) {
    // Everything fit in the block: deliver it through the permutation.
    uint8_t* base = block_.data();
    const size_t el = entry_length_;
    // Only the permutation is sorted; Next reads the entries through it without moving them.
    for (size_t i = 0; i < filled_; ++i) order_[i] = static_cast<uint32_t>(i);
    std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(filled_),
              [&](uint32_t a, uint32_t b) { return Less(base + a * el, base + b * el); });
    source_ = Source::kBlock;
    return 0;
  }
  if (filled_ > 0) {
    if (int rc = SortBlockAndWriteRun()) return rc;
  }
  uint64_t run_length = block_entries_;
  int current = 0;
  // The loop runs while there are more than two runs. For example, with 25 entries and a block of
  // 4 there are 7 runs, then 4 runs of 8 after one pass, then 2 runs of 16 after a second pass,
  // and the final delivery merge makes 3 passes in all. Runs exist only if more than one block was
  // added, so at least two remain here.
  while ((count_ + run_length - 1) / run_length > 2) {
    if (int rc = MergePass(files_[current], files_[1 - current], run_length)) return rc;
    run_length *= 2;
    current = 1 - current;
    ++passes_;
  }
  // The last two runs are merged as the entries are taken.
  SetUpReaders(files_[current], 0, std::min(run_length, count_), count_);
  ++passes_;
  source_ = Source::kMerge;
  return 0;
}

int ExternalSort::Next(std::span<uint8_t> entry) {
  const size_t el = entry_length_;
  if (entry.size() < el) return KOR_ERR_INVALID_KEY_FILE;
  switch (source_) {
    case Source::kBlock:
      // delivered_ indexes the permutation, so entries come out in sorted order.
      if (delivered_ >= filled_) return KOR_ERR_NO_RECORD;
      std::memcpy(entry.data(), block_.data() + size_t{order_[delivered_]} * el, el);
      ++delivered_;
      return 0;
    case Source::kMerge: {
      const uint8_t* a = nullptr;
      const uint8_t* b = nullptr;
      if (int rc = Peek(&in_[0], &a)) return rc;
      if (int rc = Peek(&in_[1], &b)) return rc;
      // Both readers are exhausted only after every merged entry has been returned.
      if (a == nullptr && b == nullptr) return KOR_ERR_NO_RECORD;
      const bool take_a = b == nullptr || (a != nullptr && !Less(b, a));
      std::memcpy(entry.data(), take_a ? a : b, el);
      ++(take_a ? in_[0] : in_[1]).pos;
      return 0;
    }
    case Source::kNone: break;
  }
  return KOR_ERR_INVALID_KEY_FILE;
}

}  // namespace kor::dat
