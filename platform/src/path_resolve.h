// Windows-style name resolution shared by the file and library code.
#ifndef KOR_PLATFORM_PATH_RESOLVE_H
#define KOR_PLATFORM_PATH_RESOLVE_H

#include <string>
#include <string_view>

namespace kor::platform::detail {

// '\' -> '/'; when the last component does not exist under its exact name but
// an entry differing only in ASCII case does, that entry's name is used (the
// first in directory order, unless one matches exactly).
std::string ResolvePath(std::string_view path);

}  // namespace kor::platform::detail

#endif
