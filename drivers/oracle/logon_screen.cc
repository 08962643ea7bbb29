/*
 * Draws the Oracle logon screen through the runtime's window services and keeps the typed user and
 * hosts under the current user's registry key. ShowLogonScreen takes its window description from
 * LogonWindow, which registers it once and looks it up afterwards. It fills the host drop list
 * from RememberedHosts, preselects the last host and user, then handles events until OK or Cancel
 * posts a close. On OK, the answer is built from the typed texts converted from UTF-8 to the ANSI
 * 1254 code page, while RememberLogon stores the UTF-8 texts that Remembered and HostCount later
 * read back.
 */
#include "logon_screen.h"

#include <algorithm>
#include <optional>

#include "binding.h"
#include "kor/errors.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "kor/window.h"
#include "platform/codepage.h"
#include "platform/registry.h"

namespace kor::oracle {

namespace {

using platform::RegistryRoot;

// A control's value, in the ANSI code page the logon text is given in.
std::string ControlText(int32_t control) {
  // The value is asked for by the property call and then taken with PopResult, so the two calls
  // belong together.
  Kor$GETPROP(control, KOR_PROP_VALUE);
  return PopResult();
}

// An empty text has no non-blank character either, so "" and "   " both count as blank.
bool Blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// A missing value gives nullopt. A DWORD value comes back as its decimal text and any other type
// as its text, so callers only ever see strings.
std::optional<std::string> Remembered(const std::string& name) {
  platform::RegistryValue v;
  if (!platform::RegistryQueryValue(RegistryRoot::kCurrentUser, kRegistryKey, name, &v).ok())
    return std::nullopt;
  if (v.type == platform::RegistryValue::Type::kDword) return std::to_string(v.dword);
  return v.text;
}

// Texts longer than limit are cut to limit bytes before writing. The write's result is dropped, so
// a failed save leaves the old value in place.
void Remember(const std::string& name, std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  (void)platform::RegistrySetString(RegistryRoot::kCurrentUser, kRegistryKey, name, text);
}

// Reads only the leading decimal digits of the stored count: "12a" gives 12, and a missing or
// non-numeric value gives 0. The loop stops as soon as n passes 10000, so "999999" stops at 99999
// and cannot overflow int.
int HostCount() {
  const std::optional<std::string> count = Remembered(kHostCountValue);
  if (!count) return 0;
  int n = 0;
  for (char c : *count) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 10000) break;
  }
  return n;
}

// The screen as the driver draws it: three fields, the host a drop list
// that also takes a new host, OK pressed by Enter, Cancel by Escape.
const kor::ui::WindowDesc& LogonWindow() {
  // The static runs this lookup-or-register once per process. When the runtime already knows the
  // window, its description is used and the one built here is never registered.
  static const kor::ui::WindowDesc* desc = [] {
    if (const kor::ui::WindowDesc* known = kor::ui::FindWindow(kLogonModule, kLogonWindow))
      return known;
    kor::ui::WindowDesc d;
    d.module = kLogonModule;
    d.id = kLogonWindow;
    d.title = "Connecting to Oracle";
    // Every control gets width 30; the role defaults to none and the password flag to off.
    auto add = [&](int32_t id, kor::ui::ControlKind kind, const char* text,
                   kor::ui::ButtonRole role = kor::ui::ButtonRole::kNone, bool password = false) {
      kor::ui::ControlDesc c;
      c.id = id;
      c.kind = kind;
      c.text = text;
      c.role = role;
      c.password = password;
      c.width = 30;
      d.controls.push_back(c);
    };
    add(kLogonUser, kor::ui::ControlKind::kEntry, "&Username:");
    add(kLogonPassword, kor::ui::ControlKind::kEntry, "&Password:", kor::ui::ButtonRole::kNone,
        true);
    add(kLogonHost, kor::ui::ControlKind::kCombo, "@&Host:");
    add(kLogonOk, kor::ui::ControlKind::kButton, "OK", kor::ui::ButtonRole::kDefault);
    add(kLogonCancel, kor::ui::ControlKind::kButton, "&Cancel", kor::ui::ButtonRole::kCancel);
    (void)kor::ui::RegisterWindow(d);
    // The registered copy is looked up again because d is local and ends with this lambda.
    return kor::ui::FindWindow(kLogonModule, kLogonWindow);
  }();
  return *desc;
}

}  // namespace

// Only trailing blanks on the user are dropped, and the host goes in unchanged. User "scott  "
// with host "prod" gives "scott@prod"; with host "   " it gives "scott".
std::string LogonText(std::string_view user, std::string_view host) {
  while (!user.empty() && user.back() == ' ') user.remove_suffix(1);
  std::string text(user);
  if (!Blank(host)) {
    text += '@';
    text += host;
  }
  return text;
}

// Reads Host1 through HostN, where N comes from HostCount. It stops at the first missing entry, so
// a gap hides every host after it.
std::vector<std::string> RememberedHosts() {
  std::vector<std::string> hosts;
  const int count = HostCount();
  for (int i = 1; i <= count; ++i) {
    std::optional<std::string> host = Remembered(kHostValuePrefix + std::to_string(i));
    if (!host) break;
    hosts.push_back(std::move(*host));
  }
  return hosts;
}

// A non-blank host that is not already listed (exact comparison) becomes entry count+1, and the
// count is rewritten. HostMRU and UserID are written on every call, even with a blank host.
void RememberLogon(const std::string& user, const std::string& host) {
  std::string trimmed = user;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  if (!Blank(host)) {
    const std::vector<std::string> hosts = RememberedHosts();
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      const int count = HostCount() + 1;
      Remember(kHostCountValue, std::to_string(count), kHostLength);
      Remember(kHostValuePrefix + std::to_string(count), host, kHostLength);
    }
  }
  Remember(kHostMruValue, host, kHostMruLength);
  Remember(kUserIdValue, trimmed, kUserIdLength);
}

int32_t ShowLogonScreen(LogonAnswer* answer) {
  const kor::ui::WindowDesc& desc = LogonWindow();
  // Saved so the target window can be restored once the screen closes.
  KorWindow* previous = Wsl$GetTargetWindow();
  KorWindow* w = Kor$pwopen(desc.module.c_str(), desc.id.c_str());
  // A window that cannot be opened has its error cleared and counts as a cancel.
  if (w == nullptr) {
    Kor$clearerror();
    return KOR_ERR_LOGON_CANCELLED;
  }
  Kor$OPENwindow(w);
  // Filled from what was remembered; the password is asked for when the
  // user is known.
  if (kor::ui::ControlState* host = w->control(kLogonHost)) {
    host->rows.clear();
    for (const std::string& h : RememberedHosts()) host->rows.push_back({h});
  }
  const std::string user = Remembered(kUserIdValue).value_or("");
  Kor$SETPROP(kLogonHost, KOR_PROP_VALUE, Remembered(kHostMruValue).value_or("").c_str());
  Kor$SETPROP(kLogonUser, KOR_PROP_VALUE, user.c_str());
  Kor$DISPLAY(kLogonHost);
  // Focus goes to the password when a user was remembered, and to the user field otherwise.
  Kor$SELECT(user.empty() ? kLogonUser : kLogonPassword, 0);
  int32_t result = KOR_ERR_LOGON_CANCELLED;
  // The loop ends when Kor$ACCEPT answers 0; OK and Cancel post a close-window event so that this
  // happens.
  while (Kor$ACCEPT() != 0) {
    const int32_t event = Kor$EVENT();
    bool ok = event == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kLogonOk;
    bool cancel = event == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kLogonCancel;
    // For an alert key, the key alone decides: Enter acts as OK and Escape as Cancel.
    if (event == KOR_EVENT_ALERTKEY) {
      ok = Kor$KEYCODE() == KOR_KEY_ENTER;
      cancel = Kor$KEYCODE() == KOR_KEY_ESCAPE;
    }
    if (ok) {
      const std::string typed_user = ControlText(kLogonUser);
      const std::string typed_host = ControlText(kLogonHost);
      const auto ansi = [](const std::string& utf8) {
        return platform::FromUtf8(platform::CodePage::kAnsi1254, utf8);
      };
      answer->logon = LogonText(ansi(typed_user), ansi(typed_host));
      answer->password = ansi(ControlText(kLogonPassword));
      RememberLogon(typed_user, typed_host);
      // result keeps the cancel code unless OK was taken.
      result = 0;
    }
    if (ok || cancel) Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
  }
  Kor$CLOSEwindow(w);
  Kor$SETTARGET(previous);
  return result;
}

}  // namespace kor::oracle
