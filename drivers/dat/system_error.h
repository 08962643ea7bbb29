// The operating system's own file errors reach the program unchanged: they
// are numbered 1 to 18 (file not found, path not found, no handles left,
// access denied, ...), below every code of the runtime's own (kor/errors.h).
// Any other failure of a platform call answers the caller's code instead. One
// rule for the data, memo and key files and the transaction journal.
#ifndef KOR_DRIVERS_DAT_SYSTEM_ERROR_H
#define KOR_DRIVERS_DAT_SYSTEM_ERROR_H

#include "kor/errors.h"
#include "platform/status.h"

namespace kor::dat {

inline constexpr int kLastSystemFileError = 18;

// KOR_OK for success; the system's error when it is 1..18; else `otherwise`.
inline int SystemErrorOr(const platform::Status& status, int otherwise) {
  if (status.ok()) return KOR_OK;
  const int w = status.WindowsError();
  return (w >= 1 && w <= kLastSystemFileError) ? w : otherwise;
}

}  // namespace kor::dat

#endif
