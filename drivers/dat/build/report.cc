// The ".BLD" duplicate report of a bulk key build.
#include <cinttypes>
#include <cstdio>

#include "dat/rebuild.h"

namespace kor::dat {

std::string ReportFileName(std::string_view DataFile) { return SiblingFileName(DataFile, ".BLD"); }

DuplicateReport::DuplicateReport(std::string path) : path_(std::move(path)) {}

DuplicateReport::~DuplicateReport() { Close(); }

void DuplicateReport::BeginKey(std::string_view key_name) {
  key_name_ = std::string(key_name);
  heading_written_ = false;
  last_listed_ = 0;
}

int DuplicateReport::Write(std::string_view text) {
  if (!file_.is_open()) {
    if (created_) return KOR_ERR_ACCESS_DENIED;  // closed after an earlier failure
    platform::OpenOptions options;
    options.access = platform::Access::kReadWrite;
    options.share = platform::Share::kDenyNone;
    options.disposition = platform::Disposition::kCreateAlways;
    if (platform::Status st = platform::File::Open(path_, options, &file_); !st.ok())
      return IoErrorCode(st);
    created_ = true;
  }
  platform::Status st = file_.Write(text.data(), text.size());
  if (st.ok()) return 0;
  const int code = st.WindowsError();
  return code == 0 ? KOR_ERR_WRITE_FAULT : IoErrorCode(st);
}

int DuplicateReport::Pair(uint32_t earlier, uint32_t later) {
  char line[48];
  if (!heading_written_) {
    if (int rc = Write("Duplicate record numbers for:\n")) return rc;
    if (int rc = Write(key_name_ + "\n")) return rc;
    heading_written_ = true;
  }
  // A run of equal values lists each record once: the earlier record of a
  // pair is the later one of the pair before.
  if (earlier != last_listed_) {
    int n = std::snprintf(line, sizeof line, "Record number: %" PRIu32 "\n", earlier);
    if (int rc = Write(std::string_view(line, static_cast<size_t>(n)))) return rc;
  }
  int n = std::snprintf(line, sizeof line, "Record number: %" PRIu32 "\n\n", later);
  if (int rc = Write(std::string_view(line, static_cast<size_t>(n)))) return rc;
  last_listed_ = later;
  return 0;
}

int DuplicateReport::Close() {
  if (!file_.is_open()) return 0;
  platform::Status st = file_.Close();
  return st.ok() ? 0 : IoErrorCode(st);
}

}  // namespace kor::dat
