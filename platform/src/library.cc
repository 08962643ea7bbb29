/*
 * Loads shared libraries through dlopen from Windows-style names and wraps the handle in an owner
 * that closes it on destruction. LibraryFileName maps a name such as "Foo.DLL" to "libfoo.so";
 * Load then tries the executable's directory before the dynamic loader's own search, unless the
 * name contains a directory. The stored path is the one from the loader's link map when it has
 * one. Unload closes the handle, while Release hands it to the caller unclosed.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <utility>

#include "platform/paths.h"

namespace kor::platform {

namespace {

// suffix must already be lowercase; only the text side is folded.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LastLoaderError(std::string_view fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : std::string(fallback);
}

// Reports the file the loader actually opened, which after its search may differ from the
// requested name; an empty link-map name falls back.
std::string LoadedPath(void* handle, const std::string& fallback) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
    return map->l_name;
  return fallback;
}

}  // namespace

std::string LibraryFileName(std::string_view windows_name) {
  const std::string native = NativePath(windows_name);
  const size_t slash = native.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  // Names already ending in .so or containing ".so." pass through unchanged, as does an empty base
  // name.
  if (base.empty() || EndsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos)
    return native;
  if (EndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // Only the base is changed; the directory keeps its case. Example: Dir\My.DLL becomes
  // Dir/libmy.so.
  return dir + "lib" + base + ".so";
}

Library::~Library() { Unload(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // The current handle is closed before the other's is taken over, so it is not lost.
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Library Library::Load(std::string_view windows_name, std::string* error) {
  Library library;
  const std::string file = LibraryFileName(windows_name);
  if (file.empty()) {
    if (error) *error = "empty library name";
    return library;
  }
  auto attempt = [&library](const std::string& path) {
    // Clearing dlerror first makes LastLoaderError report this attempt. RTLD_NOW resolves every
    // symbol at load time, so a library with missing dependencies fails here rather than at its
    // first call.
    dlerror();
    library.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_) library.path_ = LoadedPath(library.handle_, path);
    return library.handle_ != nullptr;
  };

  // A name with a slash is opened only as given, with no directory search.
  if (file.find('/') != std::string::npos) {
    if (!attempt(file) && error) *error = LastLoaderError(file + ": cannot be loaded");
    return library;
  }
  // Beside the executable first, as Windows looks in the program's folder first.
  std::string beside_error;
  const std::string beside = JoinPath(ExecutableDir(), file);
  if (IsRegularFile(beside)) {
    if (attempt(beside)) return library;
    beside_error = LastLoaderError(beside + ": cannot be loaded");
  }
  if (attempt(file)) return library;
  if (error)
    *error = beside_error.empty() ? LastLoaderError(file + ": cannot be loaded") : beside_error;
  return library;
}

void* Library::Symbol(const char* name, std::string* error) const {
  if (handle_ == nullptr || name == nullptr) {
    if (error) *error = "no library loaded";
    return nullptr;
  }
  // Cleared so a stale message is not blamed on this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr && error)
    *error = LastLoaderError(std::string(name) + ": symbol not found");
  return address;
}

void Library::Unload() {
  if (handle_) dlclose(std::exchange(handle_, nullptr));
  path_.clear();
}

void* Library::Release() {
  path_.clear();
  // The caller becomes responsible for closing the returned handle.
  return std::exchange(handle_, nullptr);
}

}  // namespace kor::platform
