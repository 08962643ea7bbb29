#include "logon_screen.h"

#include "kor/errors.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "kor/window.h"
#include "platform/codepage.h"

namespace kor::oracle {

namespace {

// A control's value, in the ANSI code page the logon text is given in.
std::string ControlText(int32_t control) {
  Kor$GETPROP(control, KOR_PROP_VALUE);
  return platform::FromUtf8(platform::CodePage::kAnsi1254, PopResult());
}

bool Blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

std::string LogonText(std::string_view user, std::string_view host) {
  while (!user.empty() && user.back() == ' ') user.remove_suffix(1);
  std::string text(user);
  if (!Blank(host)) {
    text += '@';
    text += host;
  }
  return text;
}

int32_t ShowLogonScreen(LogonAnswer* answer) {
  KorWindow* previous = Wsl$GetTargetWindow();
  KorWindow* w = Kor$pwopen(kLogonModule, kLogonWindow);
  if (w == nullptr) {
    Kor$clearerror();
    return KOR_ERR_LOGON_CANCELLED;
  }
  Kor$OPENwindow(w);
  int32_t result = KOR_ERR_LOGON_CANCELLED;
  while (Kor$ACCEPT() != 0) {
    const int32_t event = Kor$EVENT();
    bool ok = event == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kLogonOk;
    bool cancel = event == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kLogonCancel;
    if (event == KOR_EVENT_ALERTKEY) {
      ok = Kor$KEYCODE() == KOR_KEY_ENTER;
      cancel = Kor$KEYCODE() == KOR_KEY_ESCAPE;
    }
    if (ok) {
      answer->logon = LogonText(ControlText(kLogonUser), ControlText(kLogonHost));
      answer->password = ControlText(kLogonPassword);
      result = 0;
    }
    if (ok || cancel) Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
  }
  Kor$CLOSEwindow(w);
  Kor$SETTARGET(previous);
  return result;
}

}  // namespace kor::oracle
