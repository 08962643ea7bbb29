/*
 * Turns a Status's errno-style code into a Windows-style error number and into readable text. Both
 * switch on code_: zero means success, and the two layer-specific codes (sharing and lock
 * violations) sit beside the errno values.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace kor::platform {

// Several errno values fold into one number. For example, EACCES, EPERM, EROFS, EISDIR and ETXTBSY
// all answer 5, and any code not listed answers 31.
int Status::WindowsError() const {
  switch (code_) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EIO: return 29;
    case kSharingViolation: return 32;
    case kLockViolation: return 33;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return 39;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENAMETOOLONG: return 206;
    case ENOLCK: return 158;  // ERROR_NOT_LOCKED: unlocking a range that is not held
    default: return 31;
  }
}

std::string Status::message() const {
  switch (code_) {
    case 0: return "success";
    case kSharingViolation:
      return "sharing violation: the file is open elsewhere in a conflicting mode";
    case kLockViolation: return "lock violation: the range is locked through another handle";
    default: {
      char buffer[128];
      // GNU strerror_r answers a pointer that may or may not be buffer.
      const char* text = strerror_r(code_, buffer, sizeof buffer);
      // Building the std::string copies text before buffer leaves scope, whichever of the two it
      // points to.
      return text;
    }
  }
}

}  // namespace kor::platform
