// Shared libraries by their Windows names: "ORA803.DLL" is the file
// "libora803.so", looked up beside the running executable first and then on
// the loader's search path (LD_LIBRARY_PATH, rpath, system folders).
#ifndef KOR_PLATFORM_LIBRARY_H
#define KOR_PLATFORM_LIBRARY_H

#include <string>
#include <string_view>

namespace kor::platform {

// "NAME.DLL" -> "libname.so"; "NAME" (no extension) too; a directory part is
// kept ('\' becomes '/'); a name already ending in ".so" or holding ".so."
// is kept as it is.
std::string LibraryFileName(std::string_view windows_name);

// A loaded library; unloaded when destroyed (unless Release was called). Move-only.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads windows_name (a name with a directory part is looked for only
  // there). On failure returns an unloaded Library and, when error is given,
  // the loader's text (the attempt beside the executable, when the file
  // exists there, else the search-path attempt).
  static Library Load(std::string_view windows_name, std::string* error = nullptr);

  bool loaded() const { return handle_ != nullptr; }
  // Full path of the loaded file.
  const std::string& path() const { return path_; }
  // nullptr when missing (error receives the loader's text).
  void* Symbol(const char* name, std::string* error = nullptr) const;
  void Unload();
  // Leaves the library loaded for the life of the process; returns its handle.
  void* Release();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace kor::platform

#endif
