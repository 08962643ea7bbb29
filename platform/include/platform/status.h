// Outcome of a platform call. Errors travel as values, never as exceptions.
#ifndef KOR_PLATFORM_STATUS_H
#define KOR_PLATFORM_STATUS_H

#include <string>

namespace kor::platform {

// Codes beyond the errno range for the two Windows conditions POSIX has no
// name for. A driver turns both into a runtime error (KOR_ERR_ACCESS_DENIED
// or KOR_ERR_LOCKED, as its operation calls for).
inline constexpr int kSharingViolation = 10032;  // another handle's share mode forbids this open
inline constexpr int kLockViolation = 10033;     // the byte range is locked through another handle

class Status {
 public:
  Status() = default;  // success
  explicit Status(int code) : code_(code) {}
  static Status FromErrno(int err) { return Status(err == 0 ? 5 /* EIO */ : err); }

  bool ok() const { return code_ == 0; }
  // 0, an errno value (ENOENT, EACCES, EIO, ...) or kSharingViolation / kLockViolation.
  int code() const { return code_; }
  bool IsSharingViolation() const { return code_ == kSharingViolation; }
  bool IsLockViolation() const { return code_ == kLockViolation; }
  // The number Windows would report for this failure (2 file not found,
  // 3 path not found, 4 too many open files, 5 access denied, 6 invalid
  // handle, 8 not enough memory, 29 write fault, 30 read fault, 32 sharing
  // violation, 33 lock violation, 39 disk full, 80 file exists, 87 invalid
  // parameter, 31 for anything else). 0 on success.
  int WindowsError() const;
  // Human-readable text ("sharing violation", strerror for errno codes).
  std::string message() const;

 private:
  int code_ = 0;
};

}  // namespace kor::platform

#endif
