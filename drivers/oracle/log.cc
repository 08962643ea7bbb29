#include "log.h"

#include "platform/profile.h"

namespace kor::oracle {

void OraLog::OpenFromProfile() {
  if (open_) return;
  if (platform::ProfileInt(kProfileSection, "Trace", 0) == 0) return;
  std::string name = platform::ProfileString(kProfileSection, "TraceFile", kDefaultLogFile);
  if (name.empty()) name = kDefaultLogFile;
  Open(name);
}

bool OraLog::Open(const std::string& path) {
  Close();
  platform::OpenOptions options;
  options.access = platform::Access::kReadWrite;
  options.share = platform::Share::kDenyNone;  // other stations log into the same file
  options.disposition = platform::Disposition::kOpenAlways;
  open_ = platform::File::Open(path, options, &file_).ok();
  return open_;
}

void OraLog::Close() {
  if (open_) (void)file_.Close();
  open_ = false;
}

void OraLog::Text(std::string_view text) {
  if (!open_ || text.empty()) return;
  // Appended at the end each time: other processes write to it as well.
  if (!file_.Seek(0, platform::Whence::kEnd).ok()) return;
  (void)file_.Write(text.data(), text.size());
}

void OraLog::Line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Text(line);
}

}  // namespace kor::oracle
