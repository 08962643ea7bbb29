// Pieces of the transaction module shared between its source files.
#ifndef KOR_DRIVERS_DAT_TXN_INTERNAL_H
#define KOR_DRIVERS_DAT_TXN_INTERNAL_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "platform/endian.h"

#include "platform/file.h"
#include "txn/txn.h"

namespace kor::dat::txn::detail {

using platform::GetLe16;
using platform::GetLe32;
using platform::PutLe16;
using platform::PutLe32;

// Reads exactly out.size() bytes at offset; a short read is EIO.
platform::Status ReadExact(platform::File& file, uint64_t offset, std::span<uint8_t> out);

// ---- log writer (log.cc) ----------------------------------------------------
// Writes the head of a new, empty log (journal path and sentinel) and flushes.
platform::Status WriteLogHead(platform::File& log, std::string_view journal_path);
// Appends the before-image t describes (t.count bytes of source at t.offset,
// nothing for a count of 0) at *end and flushes the log; *end moves past it
// only when everything succeeded.
platform::Status AppendImage(platform::File& log, uint64_t* end, platform::File& source,
                             const Trailer& t);

// ---- log reader (log.cc) ----------------------------------------------------
struct Image {
  uint64_t start = 0;  // log offset of the saved bytes
  Trailer trailer;
};
struct LogContents {
  std::string journal_path;
  uint64_t valid_end = 0;     // end of the last complete before-image
  bool torn = false;          // the bytes past valid_end are an append cut short
  std::vector<Image> images;  // oldest first
};
// The journal path of a log of at least kLogHeadSize bytes; KOR_ERR_ROLLBACK
// when the head is not one this module writes.
int ReadLogHead(platform::File& log, std::string* journal_path);
// The whole log, checked by structure alone; 0 or KOR_ERR_ROLLBACK.
int ParseLog(platform::File& log, LogContents* out);

// ---- journal and rollback (rollback.cc) ---------------------------------------
// The complete records of a journal (a record cut short at its end was never
// registered and is left out); KOR_ERR_ROLLBACK when one cannot be trusted.
int ReadJournal(platform::File& journal, std::vector<JournalRecord>* records);

struct Target {
  uint16_t number = 0;
  uint16_t owner = 0;
  platform::File* file = nullptr;
};
struct LogToApply {
  platform::File* file = nullptr;
  uint16_t owner = 0;  // 0: a log no record names (it may hold no image)
};
// Checks every log against the targets, then -- only when all of them can be
// trusted -- restores every before-image, newest first, cutting each log back
// as its images are applied. 0 or KOR_ERR_ROLLBACK.
int ApplyLogs(std::span<const LogToApply> logs, std::span<const Target> targets,
              std::string_view journal_path);

// Rolls back the transaction of an open journal (held deny-all) and, on
// success, deletes the journal and its logs. first_log: a log the caller has
// already opened (deny-all) and whose head names this journal. own: handles
// to use instead of reopening files. Every handle opened here, the journal
// and first_log included, is closed on return. 0, KOR_ERR_TXN_ACTIVE or
// KOR_ERR_ROLLBACK.
int RecoverJournal(platform::File& journal, std::string_view journal_path,
                   platform::File* first_log, std::string_view first_log_path,
                   std::span<platform::File* const> own);

}  // namespace kor::dat::txn::detail

#endif
