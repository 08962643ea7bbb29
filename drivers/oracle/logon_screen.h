// The logon screen, shown when a file has no owner text, or once more when
// a logon from an owner text without password was refused. It runs through
// the runtime's window services: the window registered as
// kLogonModule/kLogonWindow is opened, its controls read when OK is chosen.
// Without such a window registered the screen counts as cancelled.
#ifndef KOR_DRIVERS_ORACLE_LOGON_SCREEN_H
#define KOR_DRIVERS_ORACLE_LOGON_SCREEN_H

#include <cstdint>
#include <string>
#include <string_view>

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

struct LogonAnswer {
  std::string logon;     // user, "@" and host when a host was given (ANSI code page)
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
