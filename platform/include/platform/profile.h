// Profile strings (GetProfileString/GetProfileInt and the "private" forms)
// from INI files: [section] lines, key=value lines, ';' comment lines;
// section and key names compare case-insensitively (ASCII); values have their
// surrounding blanks removed, and one pair of surrounding double quotes.
// Values are the file's bytes as they are (no code-page conversion).
//
// A file is re-read when its modification time, size or inode changed since
// the last read, so a cached file costs one stat per call.
#ifndef KOR_PLATFORM_PROFILE_H
#define KOR_PLATFORM_PROFILE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kor::platform {

// A relative file name is taken inside KorHome(); an absolute one as it is.
std::string ProfileFilePath(std::string_view file);

// From file: the value of key in section, or default_value when the file,
// section or key is missing.
std::string PrivateProfileString(std::string_view file, std::string_view section,
                                 std::string_view key, std::string_view default_value);
// As GetPrivateProfileInt: default_value when missing; otherwise the leading
// decimal number of the value (optional sign; "0x" for hexadecimal), 0 when
// the value does not start with a number.
int PrivateProfileInt(std::string_view file, std::string_view section, std::string_view key,
                      int default_value);
// Sets key in section (both created when missing, in file order otherwise
// untouched); value nullopt removes the key. The file is replaced atomically.
Status WritePrivateProfileString(std::string_view file, std::string_view section,
                                 std::string_view key, std::optional<std::string_view> value);
// Names as they are written in the file, in file order.
std::vector<std::string> PrivateProfileSections(std::string_view file);
std::vector<std::string> PrivateProfileKeys(std::string_view file, std::string_view section);

// The same on $KOR_HOME/win.ini (GetProfileStringA, GetProfileIntA, WriteProfileStringA).
std::string ProfileString(std::string_view section, std::string_view key,
                          std::string_view default_value);
int ProfileInt(std::string_view section, std::string_view key, int default_value);
Status WriteProfileString(std::string_view section, std::string_view key,
                          std::optional<std::string_view> value);

}  // namespace kor::platform

#endif
