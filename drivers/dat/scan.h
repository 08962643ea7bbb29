// Reading a data file's records in order through one buffer of about 64 KiB:
// the key builds, PACK, the recount after a dead station and the checker all
// walk every record this way.
#ifndef KOR_DRIVERS_DAT_SCAN_H
#define KOR_DRIVERS_DAT_SCAN_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "format.h"
#include "platform/file.h"
#include "system_error.h"

namespace kor::dat {

// Records are read and written in runs of about this many bytes.
inline constexpr size_t kIoChunk = 64 * 1024;

class RecordScanner {
 public:
  // h: the header that places the records; records: how many may be read.
  RecordScanner(platform::File& file, const Header& h, uint32_t records)
      : file_(file),
        header_(h),
        records_(records),
        per_chunk_(std::max<size_t>(1, kIoChunk / std::max<uint32_t>(h.reclen, 1))) {}

  // Prefix and data of record n (1..records), valid until the next call. 0,
  // the system's error of a failed read, or KOR_ERR_INVALID_DATA when the
  // file ends before the record.
  int Get(uint32_t n, const uint8_t** out) {
    if (n < first_ || n >= first_ + count_) {
      const auto want =
          static_cast<uint32_t>(std::min<uint64_t>(per_chunk_, uint64_t{records_} - n + 1));
      buffer_.resize(size_t{want} * header_.reclen);
      size_t got = 0;
      platform::Status st =
          file_.ReadAt(RecordOffset(header_, n), buffer_.data(), buffer_.size(), &got);
      if (!st.ok()) return SystemErrorOr(st, KOR_ERR_ACCESS_DENIED);
      first_ = n;
      count_ = static_cast<uint32_t>(got / header_.reclen);
      if (count_ == 0) return KOR_ERR_INVALID_DATA;
    }
    *out = buffer_.data() + size_t{n - first_} * header_.reclen;
    return 0;
  }

 private:
  platform::File& file_;
  Header header_;
  uint32_t records_;
  size_t per_chunk_;
  std::vector<uint8_t> buffer_;
  uint32_t first_ = 0;  // record number of buffer_[0]
  uint32_t count_ = 0;
};

}  // namespace kor::dat

#endif
