// Oracle's upper-casing of identifiers, keywords, format models and option
// values: ASCII letters only, so that an "i" in a name never becomes a
// Turkish dotted capital whatever the text around it is.
#ifndef KOR_OCI_SRC_ASCII_H
#define KOR_OCI_SRC_ASCII_H

#include <string>
#include <string_view>

namespace kor::ora {

inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace kor::ora

#endif
