// The client character set (Windows-1254) against the database's UTF-8.
// Built on the platform layer's tables; the per-byte forms here are what
// the fetch path uses for every text column of every row.
#ifndef KOR_OCI_SRC_CODEPAGE_H
#define KOR_OCI_SRC_CODEPAGE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kor::ora {

std::string ClientToUtf8(std::string_view client);
// Characters the client set lacks become '?'.
std::string Utf8ToClient(std::string_view utf8);
// Converts UTF-8 into out (at most cap bytes); answers the client length of
// the whole text (which may exceed cap: the rest is cut).
size_t Utf8ToClientInto(std::string_view utf8, char* out, size_t cap);

}  // namespace kor::ora

#endif
