// A file's Oracle log: the driver's own lines (the column check's findings,
// Oracle's full error texts, a dot for every repeated call). Opened at OPEN
// when the profile section "ZXORACLE" has "Trace" set, in "TraceFile"
// ("ORACLE.LOG" when empty or missing); a file that cannot be opened leaves
// the log off without an error.
#ifndef KOR_DRIVERS_ORACLE_LOG_H
#define KOR_DRIVERS_ORACLE_LOG_H

#include <string>
#include <string_view>

#include "platform/file.h"

namespace kor::oracle {

inline constexpr const char kProfileSection[] = "ZXORACLE";
inline constexpr const char kDefaultLogFile[] = "ORACLE.LOG";

class OraLog {
 public:
  // Opens the log the profile asks for, if any.
  void OpenFromProfile();
  bool Open(const std::string& path);
  void Close();
  bool is_open() const { return open_; }

  // text and a line end.
  void Line(std::string_view text);
  // text as it is (the dots of repeated calls).
  void Text(std::string_view text);

 private:
  platform::File file_;
  bool open_ = false;
};

}  // namespace kor::oracle

#endif
