/*
 * Derives the program's settings home, its executable and module paths, and does string-only path
 * handling in which backslashes become slashes.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace kor::platform {

std::string KorHome() {
  // KOR_HOME wins when set and non-empty, with trailing slashes removed but a lone "/" kept;
  // otherwise the user's home comes from HOME, then the password database, then /tmp.
  if (const char* env = std::getenv("KOR_HOME"); env && *env) {
    std::string home = env;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
  }
  std::string user_home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    user_home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    user_home = pw->pw_dir;
  } else {
    user_home = "/tmp";
  }
  return JoinPath(user_home, ".config/kolvari");
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    // readlink does not terminate the string, and a result that fills the buffer may be cut off,
    // so the buffer doubles until the length is strictly smaller; an error gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDir() { return DirName(ExecutablePath()); }

std::string ModulePath(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  // The main program's entry is reported under the name it was started by,
  // which may be relative to a directory we have since left.
  if (char* real = realpath(info.dli_fname, nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
  Dl_info main_info{};
  if (dladdr(reinterpret_cast<const void*>(&ExecutablePath), &main_info) != 0 &&
      main_info.dli_fbase == info.dli_fbase) {
    // Only when this code is itself in the main program is that comparison useful.
    return ExecutablePath();
  }
  // Otherwise the loader's name is returned as reported, which may be relative.
  return info.dli_fname;
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {
size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }
}  // namespace

// Either separator counts. Examples: a\b\c gives a/b, /x gives /, and x gives ".".
std::string DirName(std::string_view path) {
  size_t slash = LastSeparator(path);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return NativePath(path.substr(0, slash));
}

// Returns the text after the last separator, empty when path ends in one; unlike DirName it does
// not convert separators.
std::string BaseName(std::string_view path) {
  size_t slash = LastSeparator(path);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // An empty dir returns name unchanged, without converting its separators.
  if (dir.empty()) return std::string(name);
  std::string out = NativePath(dir);
  if (out.back() != '/') out += '/';
  size_t skip = 0;
  while (skip < name.size() && (name[skip] == '/' || name[skip] == '\\')) ++skip;
  out += NativePath(name.substr(skip));
  return out;
}

}  // namespace kor::platform
