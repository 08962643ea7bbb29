// Rebuilding a key in bulk: the entries of every live record are sorted
// externally and the B+-tree is written bottom-up with full nodes, instead of
// inserting one entry at a time.
//
//   1. The caller creates (truncates) the key file (KeyFile::Create).
//   2. BuildKey reads records 1..count through the caller's RecordReader,
//      which reads the data file, skips deleted records and records excluded
//      from an optional key, and encodes the key value (KeyFile::Encode).
//      Every ProgressInterval() records the progress hook is called; a
//      nonzero answer ends the build with KOR_ERR_CANCELLED.
//   3. The entries are sorted in one small memory block (SortBlockEntries)
//      and two work files, merging runs pairwise (build/sort.h).
//   4. KeyFile::BulkLoad writes the tree: root node 1, each level after the
//      one above, every node full except the last of its level.
//   5. In a key that allows no duplicates (and is not an INDEX) equal
//      neighbouring values are listed in the ".BLD" report and the build
//      answers KOR_ERR_DUPLICATE_KEY; the key file is complete and holds the
//      duplicates.
//
// Every function answers 0 or a runtime error code (kor/errors.h); nothing
// throws. Besides the key module's codes and the operating system's, the
// build answers KOR_ERR_NO_MEMORY (not even one node's worth of sort memory),
// KOR_ERR_DUPLICATE_KEY, KOR_ERR_CANCELLED, KOR_ERR_BAD_COMPONENT and
// KOR_ERR_KEY_TOO_LONG (a dynamic index's component text names no field, or
// adds up to more than kMaxIndexLength), and KOR_ERR_WRITE_FAULT (a report
// write failed without a system error).
//
// Part of the driver's public surface (with dat/keyfile.h): the bulk-build
// benchmark calls BuildKey directly.
// Peak memory is the sort block plus a few node-sized buffers, whatever the
// number of records (BulkLoad also keeps one key value per leaf).
#ifndef KOR_DRIVERS_DAT_INCLUDE_DAT_REBUILD_H
#define KOR_DRIVERS_DAT_INCLUDE_DAT_REBUILD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dat/keyfile.h"
#include "platform/file.h"

namespace kor::dat {

// ---------------------------------------------------------------------------
// Sort memory and work files.
// ---------------------------------------------------------------------------
// The sort memory budget in bytes: the block holds 0x3F00 / entry length
// entries.
inline constexpr size_t kSortMemoryBytes = 0x3F00;

// Entries in the standard sort block for a key value of KeyLength bytes:
// 0x3F00 / (KeyLength + 4), rounded down to a multiple of 4, never below one
// node's worth (499 / entry length).
size_t SortBlockEntries(unsigned KeyLength);

// Allocation of the sort block: answers false when `bytes` cannot be had
// (tests simulate a short heap). The default tries the heap.
using SortAllocator = std::function<bool(size_t bytes, std::vector<uint8_t>* block)>;

// The folder for temporary files (the C library's temporary-name rule):
// $TMP, else $TEMP, else $TMPDIR, else "/tmp".
std::string TempDirectory();
// Creates a new empty file with a unique name in dir (TempDirectory() when
// empty) and answers its path in *path: the work files of a sort, the file
// of a dynamic index. 0 or the error as IoErrorCode reports it.
int MakeTempName(std::string_view dir, std::string* path);

// ---------------------------------------------------------------------------
// Duplicate report.
// ---------------------------------------------------------------------------
// "PEOPLE.DAT" -> "PEOPLE.BLD"; a name without an extension gets one.
std::string ReportFileName(std::string_view DataFile);

// The ".BLD" text file of one build operation (BUILD_FILE runs it over every
// key). Created (read/write, create, truncate) at the first duplicate and kept
// open until Close or destruction. For each key with duplicates:
//
//   Duplicate record numbers for:\n
//   <key name>\n
//   Record number: <earlier>\n      (omitted when it was the last one listed)
//   Record number: <later>\n\n
class DuplicateReport {
 public:
  explicit DuplicateReport(std::string path);
  ~DuplicateReport();
  DuplicateReport(const DuplicateReport&) = delete;
  DuplicateReport& operator=(const DuplicateReport&) = delete;

  // Starts the listing of another key (the heading is written at its first
  // duplicate pair).
  void BeginKey(std::string_view key_name);
  // Lists one pair of neighbouring entries with equal values.
  int Pair(uint32_t earlier, uint32_t later);
  // True once the file was created.
  bool created() const { return created_; }
  const std::string& path() const { return path_; }
  int Close();

 private:
  int Write(std::string_view text);

  std::string path_;
  std::string key_name_;
  platform::File file_;
  bool created_ = false;
  bool heading_written_ = false;
  uint32_t last_listed_ = 0;
};

// ---------------------------------------------------------------------------
// The bulk build.
// ---------------------------------------------------------------------------
// Interval of the progress hook in records read: max(100, min(10000,
// records / setting)), where setting is the stored progress value (101 minus
// the 1..100 the program set). 0 when setting is 0 (no progress events).
uint32_t ProgressInterval(uint32_t records, uint32_t setting);

struct BuildProgress {
  uint32_t records_read = 0;  // data file records read so far, deleted ones included
  uint32_t records = 0;       // the data file's record count
  unsigned percent = 0;       // records_read * 100 / records
};

// Answers 0 to go on. Any positive answer cancels (the build answers
// KOR_ERR_CANCELLED); a negative answer abandons it and the build answers that
// value unchanged (the driver's "file was closed under us" case).
using ProgressHook = std::function<int(const BuildProgress&)>;

// Called for recno = 1..records in ascending order. Fills value (the key
// length bytes of the encoded value) and sets *take, or sets *take = false
// for a deleted record or one excluded from an optional key. A nonzero
// answer ends the build with that code.
using RecordReader = std::function<int(uint32_t recno, std::span<uint8_t> value, bool* take)>;

struct BuildOptions {
  std::string work_dir;               // for the two sort work files; empty: TempDirectory()
  uint32_t progress_setting = 0;      // stored progress value, 0 = no progress events
  ProgressHook progress;              // the window loop's event 0x1641, sent by the caller
  DuplicateReport* report = nullptr;  // where duplicates of a unique key are listed
  std::string key_name;               // the key's name in the report
  size_t sort_entries = 0;            // sort block size in entries; 0: SortBlockEntries()
  SortAllocator allocate;             // empty: the heap
};

struct BuildStats {
  uint32_t records_read = 0;
  uint32_t entries = 0;
  uint32_t duplicate_pairs = 0;
  uint32_t runs = 0;          // sorted runs written to the work files (0: sorted in memory)
  uint32_t merge_passes = 0;  // passes over the work files, the last streaming merge included
  size_t sort_bytes = 0;      // the sort block as allocated
};

// Bulk-builds the key in `key` (an open key file whose declaration is the
// key's) from records 1..records. 0, KOR_ERR_DUPLICATE_KEY (duplicates in a
// unique key: the file is complete), KOR_ERR_CANCELLED (the key file is left
// as created), KOR_ERR_NO_MEMORY, an operating-system error of the work files
// or key file, or the reader's error. The work files are removed whatever the outcome.
int BuildKey(KeyFile* key, uint32_t records, const RecordReader& read, const BuildOptions& options,
             BuildStats* stats = nullptr);

// ---------------------------------------------------------------------------
// Dynamic index components.
// ---------------------------------------------------------------------------
// A dynamic index may be at most this long (one byte shorter than a declared
// key may be).
inline constexpr unsigned kMaxIndexLength = 244;

// A field of the record a component text may name.
struct IndexField {
  std::string name;           // as declared, possibly "PRE:NAME"
  uint8_t type = kDatString;  // DatFieldType
  uint32_t offset = 0;        // in the record buffer
  uint32_t size = 0;          // element size
};

struct IndexComponents {
  std::vector<KeyComponent> components;
  std::vector<size_t> fields;  // per component: index into the field list
  unsigned KeyLength = 0;
};

// Parses a BUILD_INDEX component text: field names separated by commas, each
// optionally preceded by spaces and a '+' (ascending) or '-' (descending).
// A name matches a field case-insensitively, either whole or without the
// field's "PRE:" prefix. KOR_ERR_BAD_COMPONENT for an empty or unknown name,
// KOR_ERR_KEY_TOO_LONG when the sum of the component sizes is above
// kMaxIndexLength.
int ParseIndexComponents(std::string_view text, std::span<const IndexField> fields,
                         IndexComponents* out);

}  // namespace kor::dat

#endif
