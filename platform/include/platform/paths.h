// Where things are: the settings folder, the running program and its modules.
#ifndef KOR_PLATFORM_PATHS_H
#define KOR_PLATFORM_PATHS_H

#include <string>
#include <string_view>

#include "platform/status.h"

namespace kor::platform {

// $KOR_HOME, or ~/.config/kolvari when unset or empty; no trailing '/'.
// Not created here (MakeDirectories does that when something is written).
std::string KorHome();

// Full path of the running executable (/proc/self/exe): GetModuleFileName(NULL).
std::string ExecutablePath();
// Directory of the running executable, no trailing '/'.
std::string ExecutableDir();
// Full path of the executable or shared library that contains address
// (GetModuleFileName of a module handle); empty when unknown.
std::string ModulePath(const void* address);

// A path with every '\' turned into '/'.
std::string NativePath(std::string_view path);
// "a/b/c.DAT" -> "a/b"; "c.DAT" -> "."; "/c" -> "/". Accepts '\' as separator.
std::string DirName(std::string_view path);
// "a/b/c.DAT" -> "c.DAT". Accepts '\' as separator.
std::string BaseName(std::string_view path);
// dir + "/" + name, without doubling a separator; name when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace kor::platform

#endif
