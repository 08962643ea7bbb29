/*
 * Converts a path to forward slashes and, only when lstat reports that the exact name does not
 * exist, scans the last component's directory case-insensitively, returning the first match
 * readdir yields. Any other lstat error, an unopenable directory, a "." or ".." base, or no match
 * returns the converted path unchanged.
 */
#include "path_resolve.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/paths.h"

namespace kor::platform::detail {

std::string ResolvePath(std::string_view path) {
  std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || lstat(native.c_str(), &st) == 0 || errno != ENOENT) return native;
  const size_t slash = native.rfind('/');
  const std::string prefix =
      slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return native;
  DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
  if (dir == nullptr) return native;
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, base.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found.empty() ? native : prefix + found;
}

}  // namespace kor::platform::detail
