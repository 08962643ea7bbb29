// The bulk key build: read, sort externally, write the tree bottom-up.
#include <algorithm>
#include <cstring>

#include "build/sort.h"
#include "dat/rebuild.h"

namespace kor::dat {

// Builds a key file in bulk. Each record number from 1 to records goes to the reader, and taken
// values are added to an ExternalSort. BulkLoad then pulls the sorted entries through a callback.
// Progress is reported every ProgressInterval records, clamped to 100..10000; for example, 50000
// records with setting 100 gives 500. For a key that allows neither duplicates nor index, adjacent
// equal values are counted and optionally reported as record pairs. Any such pair fails the build,
// but only after loading has finished.
uint32_t ProgressInterval(uint32_t records, uint32_t setting) {
  if (setting == 0) return 0;
  return std::max<uint32_t>(100, std::min<uint32_t>(10000, records / setting));
}

int BuildKey(KeyFile* key, uint32_t records, const RecordReader& read, const BuildOptions& options,
             BuildStats* stats) {
  BuildStats local;
  // Without a caller's stats the counters go to a local, so the code below never checks for null.
  BuildStats& s = stats != nullptr ? *stats : local;
  s = BuildStats{};
  if (key == nullptr || !key->is_open() || !read) return KOR_ERR_INVALID_KEY_FILE;
  const unsigned kl = key->KeyLength();
  const size_t el = key->EntryLength();

  ExternalSort sort;
  if (int rc = sort.Open(kl, options.sort_entries, options.work_dir, options.allocate)) return rc;
  s.sort_bytes = sort.BlockBytes();

  // Read every record once; the reader skips deleted and excluded ones.
  const uint32_t interval =
      options.progress ? ProgressInterval(records, options.progress_setting) : 0;
  std::vector<uint8_t> value(kl);
  // A 64-bit counter lets the loop end when records is UINT32_MAX, where a 32-bit n would wrap to
  // 0 and never exceed it.
  for (uint64_t n = 1; n <= records; ++n) {
    const auto recno = static_cast<uint32_t>(n);
    bool take = false;
    if (int rc = read(recno, value, &take)) return rc;
    if (take) {
      if (int rc = sort.Add(recno, value)) return rc;
    }
    s.records_read = recno;
    if (interval != 0 && recno % interval == 0) {
      BuildProgress p;
      p.records_read = recno;
      p.records = records;
      // Here records is nonzero because the loop ran, and n * 100 is computed in 64 bits.
      p.percent = static_cast<unsigned>(n * 100 / records);
      const int answer = options.progress(p);
      // A positive answer cancels the build, and a negative one is passed back as the error code.
      if (answer > 0) return KOR_ERR_CANCELLED;
      if (answer < 0) return answer;
    }
  }
  if (int rc = sort.Finish()) return rc;
  s.entries = static_cast<uint32_t>(sort.count());
  s.runs = sort.runs();

  // Equal neighbours in the leaves are equal neighbours of the sorted
  // stream: a unique key lists them as they pass into the tree.
  const bool unique = !key->decl().duplicates && !key->decl().index;
  DuplicateReport* report = unique ? options.report : nullptr;
  if (report != nullptr) report->BeginKey(options.key_name);
  std::vector<uint8_t> previous(el);
  bool have_previous = false;
  auto next = [&](std::span<uint8_t> entry) -> int {
    // Running out before BulkLoad's requested count means the sort returned fewer entries than it
    // reported, which is treated as a bad key file.
    if (int rc = sort.Next(entry)) return rc == KOR_ERR_NO_RECORD ? KOR_ERR_INVALID_KEY_FILE : rc;
    if (unique && have_previous &&
        std::memcmp(entry.data() + kRecnoSize, previous.data() + kRecnoSize, kl) == 0) {
      ++s.duplicate_pairs;
      if (report != nullptr) {
        if (int rc = report->Pair(GetLe32(previous.data()), GetLe32(entry.data()))) return rc;
      }
    }
    std::memcpy(previous.data(), entry.data(), el);
    have_previous = true;
    return 0;
  };
  const int rc = key->BulkLoad(s.entries, next);
  // The pass count is stored even when loading fails.
  s.merge_passes = sort.passes();
  if (rc != 0) return rc;
  return s.duplicate_pairs != 0 ? KOR_ERR_DUPLICATE_KEY : 0;
}

}  // namespace kor::dat
