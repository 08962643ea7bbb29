/*
 * Reads and writes oracle.ini through the platform profile functions; each call asks the profile
 * layer again, and nothing is cached here.
 */
#include "config.h"

#include <cstdlib>

#include "ascii.h"
#include "errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace kor::ora {
namespace {
constexpr const char* kFile = "oracle.ini";
}

std::optional<std::string> AliasFolder(const std::string& alias_in) {
  std::string alias = alias_in;
  // An empty alias falls back to Default, and only when that is also unset is the fixed default
  // folder used, so a Default naming an absent alias yields nullopt.
  if (alias.empty()) alias = kor::platform::PrivateProfileString(kFile, "Options", "Default", "");
  if (alias.empty()) return kor::platform::JoinPath(kor::platform::KorHome(), "oracle/default");
  std::string folder = kor::platform::PrivateProfileString(kFile, "Aliases", alias, "");
  if (folder.empty()) return std::nullopt;
  // A relative folder is taken under KorHome().
  if (folder[0] != '/') folder = kor::platform::JoinPath(kor::platform::KorHome(), folder);
  return folder;
}

void MakeDatabaseFolder(const std::string& folder) {
  if (!kor::platform::MakeDirectories(folder).ok())
    Throw(kNotAvailable, {" (cannot create " + folder + ")"});
}

bool RegisterAlias(const std::string& alias, const std::string& folder) {
  if (!kor::platform::WritePrivateProfileString(kFile, "Aliases", alias, folder).ok()) return false;
  if (kor::platform::PrivateProfileString(kFile, "Options", "Default", "").empty())
    return kor::platform::WritePrivateProfileString(kFile, "Options", "Default", alias).ok();
  return true;
}

int LockWaitMs() {
  int seconds = kor::platform::PrivateProfileInt(kFile, "Options", "LockWait", 10);
  // Clamped to 0..3600 seconds; the default of 10 gives 10000 ms.
  if (seconds < 0) seconds = 0;
  if (seconds > 3600) seconds = 3600;
  return seconds * 1000;
}

bool LinguisticOrder() {
  // Any value but BINARY, in any letter case, turns linguistic order on; a missing key reads as
  // BINARY.
  return AsciiUpper(kor::platform::PrivateProfileString(kFile, "Options", "NlsSort", "BINARY")) !=
         "BINARY";
}

}  // namespace kor::ora
