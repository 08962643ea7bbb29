// External sort of key entries (record number + key value) in one small
// memory block and two work files.
//
// Adding fills the block; a full block is sorted and appended to work file 0
// as a run. Finish sorts what is left; when nothing was written the entries
// are then delivered straight from the block. Otherwise the last block is
// written as a run too and the runs are merged pairwise, each pass reading
// one work file and writing the other, until two runs remain, which are
// merged as they are delivered. During merging the block is split into two
// input areas and one output area.
//
// Run boundaries need no table: every run of a pass holds the same number of
// entries (the block size doubled once per pass) except the last.
//
// Entries compare by key value (unsigned bytes), then record number. Work
// files are opened read/write, deny-all, and removed on destruction.
#ifndef KOR_DRIVERS_DAT_BUILD_SORT_H
#define KOR_DRIVERS_DAT_BUILD_SORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dat/rebuild.h"
#include "platform/file.h"

namespace kor::dat {

class ExternalSort {
 public:
  ExternalSort() = default;
  ~ExternalSort();
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

  // Allocates the block (BlockEntries entries, 0 for SortBlockEntries;
  // shrunk by 4 entries while allocation fails, down to one node's worth:
  // 8 below that) and creates the two work files in work_dir
  // (TempDirectory() when empty).
  int Open(unsigned KeyLength, size_t BlockEntries, const std::string& work_dir,
           const SortAllocator& allocate = {});

  // Adds one entry; value is KeyLength bytes.
  int Add(uint32_t recno, std::span<const uint8_t> value);
  // Ends the input and prepares delivery in order.
  int Finish();
  // The next entry in order (recno LE + value, entry length bytes).
  // KOR_ERR_NO_RECORD after the last.
  int Next(std::span<uint8_t> entry);

  uint64_t count() const { return count_; }
  size_t BlockEntries() const { return block_entries_; }
  size_t BlockBytes() const { return block_.size(); }
  uint32_t runs() const { return runs_; }
  uint32_t passes() const { return passes_; }
  const std::array<std::string, 2>& WorkPaths() const { return paths_; }
  // Closes and removes the work files (also done on destruction).
  void RemoveWorkFiles();

 private:
  // Reads one run of a work file through an area of the block.
  struct RunReader {
    platform::File* file = nullptr;
    uint64_t next = 0;  // next entry index to fetch from the file
    uint64_t end = 0;   // one past the run's last entry index
    uint8_t* area = nullptr;
    size_t capacity = 0;  // entries the area holds
    size_t have = 0;      // entries in the area
    size_t pos = 0;       // next entry in the area
  };
  int Refill(RunReader* r);
  // The current entry, nullptr at the end of the run (after Refill).
  int Peek(RunReader* r, const uint8_t** entry);
  int SortBlockAndWriteRun();
  int MergePass(platform::File& from, platform::File& to, uint64_t run_length);
  void SetUpReaders(platform::File& from, uint64_t first, uint64_t second, uint64_t end);
  bool Less(const uint8_t* a, const uint8_t* b) const;

  unsigned key_length_ = 0;
  size_t entry_length_ = 0;
  size_t block_entries_ = 0;
  std::vector<uint8_t> block_;
  std::vector<uint32_t> order_;  // the sorting permutation of the block
  size_t filled_ = 0;            // entries in the block
  uint64_t count_ = 0;
  std::array<platform::File, 2> files_;
  std::array<std::string, 2> paths_;
  uint32_t runs_ = 0;
  uint32_t passes_ = 0;

  // Delivery.
  enum class Source : uint8_t { kNone, kBlock, kMerge };
  Source source_ = Source::kNone;
  size_t delivered_ = 0;  // from the block
  RunReader in_[2];
};

}  // namespace kor::dat

#endif
