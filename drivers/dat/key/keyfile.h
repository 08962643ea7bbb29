// The key module's tests include the key file interface by its old private
// path; it is dat/keyfile.h (the driver's public surface). The tests also still
// spell some of the runtime's codes by the names the module once gave them;
// new code writes the KOR_ERR_ names. This header goes when the tests include
// dat/keyfile.h.
#ifndef KOR_DRIVERS_DAT_KEY_KEYFILE_H
#define KOR_DRIVERS_DAT_KEY_KEYFILE_H

#include "dat/keyfile.h"

namespace kor::dat {

inline constexpr int kKeyAccessDenied = KOR_ERR_ACCESS_DENIED;
inline constexpr int kKeyEndOfSequence = KOR_ERR_NO_RECORD;
inline constexpr int kKeyNotFound = KOR_ERR_RECORD_NOT_FOUND;
inline constexpr int kKeyInvalid = KOR_ERR_INVALID_KEY_FILE;
inline constexpr int kKeyBadComponent = KOR_ERR_BAD_COMPONENT;
inline constexpr int kKeyTooLong = KOR_ERR_KEY_TOO_LONG;

}  // namespace kor::dat

#endif
