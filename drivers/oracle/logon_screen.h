// The logon screen, shown when a file has no owner text, or once more when
// a logon from an owner text without password was refused. It runs through
// the runtime's window services: the driver registers its window
// kLogonModule/kLogonWindow ("Connecting to Oracle") on first use, fills it
// from the hosts and the user remembered in the current user's registry,
// and remembers them again when OK is chosen.
#ifndef KOR_DRIVERS_ORACLE_LOGON_SCREEN_H
#define KOR_DRIVERS_ORACLE_LOGON_SCREEN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kor::oracle {

inline constexpr const char kLogonModule[] = "oralogon$oralooff";
inline constexpr const char kLogonWindow[] = "P2$LOGON";

// The screen's controls.
enum LogonControl : int32_t {
  kLogonUser = 1,
  kLogonPassword = 2,
  kLogonHost = 3,
  kLogonOk = 4,
  kLogonCancel = 5,
};

// What the screen remembers, under the current user's key of the driver
// ("Software\\Quenmark\\ORACLE"): the hosts logged on to ("Host1" ... and
// their count "HostCount"), the last host ("HostMRU", up to 80 characters)
// and user ("UserID", up to 30 characters).
inline constexpr const char kHostCountValue[] = "HostCount";
inline constexpr const char kHostValuePrefix[] = "Host";
inline constexpr const char kHostMruValue[] = "HostMRU";
inline constexpr const char kUserIdValue[] = "UserID";
inline constexpr size_t kHostMruLength = 80;
inline constexpr size_t kUserIdLength = 30;
inline constexpr size_t kHostLength = 255;

// The remembered hosts, in order (reading stops at the first missing one).
std::vector<std::string> RememberedHosts();
// Remembers a logon made through the screen (UTF-8 texts).
void RememberLogon(const std::string& user, const std::string& host);

struct LogonAnswer {
  std::string logon;  // user, "@" and host when a host was given (ANSI code page)
  std::string password;
};

// The logon text from what was typed: the user without trailing blanks,
// followed by "@" and the host when the host is not blank. Any length: the
// text is never cut into another logon.
std::string LogonText(std::string_view user, std::string_view host);

// 0 with the answer, or KOR_ERR_LOGON_CANCELLED.
int32_t ShowLogonScreen(LogonAnswer* answer);

}  // namespace kor::oracle

#endif
