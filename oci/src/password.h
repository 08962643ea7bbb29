// Password storage: PBKDF2-HMAC-SHA256 with a random salt per user.
// Passwords are case-insensitive (upper-cased before hashing), as Oracle's
// of this generation are.
#ifndef KOR_OCI_SRC_PASSWORD_H
#define KOR_OCI_SRC_PASSWORD_H

#include <string>
#include <string_view>

namespace kor::ora {

std::string Sha256(std::string_view data);
std::string RandomSalt();
std::string HashPassword(std::string_view password, std::string_view salt);

}  // namespace kor::ora

#endif
