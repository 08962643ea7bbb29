// The window statements of the program's C interface (kor/window.h). Each
// acts on the target window; without one, it does nothing.
#include <string>

#include "kor/services.h"
#include "kor/window.h"
#include "ui_internal.h"

using kor::ui::ControlState;
using kor::ui::WindowAccess;

namespace {

// Runs f on the target window's control, when both exist, and redraws it.
template <typename F>
void WithControl(int32_t control, F&& f) {
  // When there is no target or no such control, f is not run and nothing is redrawn. Otherwise f
  // runs before the redraw.
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  if (ControlState* c = w->control(control)) {
    f(*w, *c);
    kor::ui::backend().refresh(*w, control);
  }
}

}  // namespace

extern "C" {

// Only loads the window; Kor$OPENwindow opens it and makes it the target.
KorWindow* Kor$pwopen(const char* module, const char* window) {
  return WindowAccess::load(module, window);
}
KorWindow* Kor$paopen(const char* module, const char* window) {
  return WindowAccess::load(module, window);
}
void Kor$OPENwindow(KorWindow* w) { WindowAccess::open(w); }
void Kor$CLOSEwindow(KorWindow* w) { WindowAccess::close(w); }
KorWindow* Wsl$GetTargetWindow(void) { return WindowAccess::target(); }
// The result is discarded, so a window that is not live leaves the target unchanged.
void Kor$SETTARGET(KorWindow* w) { WindowAccess::SetTarget(w); }

// Returns the event code; 0 means the program's loop should end.
int32_t Kor$ACCEPT(void) { return WindowAccess::accept(); }
int32_t Kor$EVENT(void) { return WindowAccess::current().event; }
int32_t Kor$ACCEPTED(void) {
  const auto c = WindowAccess::current();
  // The control id only for accepted events, otherwise 0.
  return c.event == KOR_EVENT_ACCEPTED ? c.control : 0;
}
int32_t Kor$FIELD(void) { return WindowAccess::current().control; }
int32_t Kor$KEYCODE(void) { return WindowAccess::current().key; }
uintptr_t Kor$EVENTWPARAM(void) { return WindowAccess::current().wparam; }
intptr_t Kor$EVENTLPARAM(void) { return WindowAccess::current().lparam; }

void Kor$POST(int32_t event, int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::post(*w, {event, control, 0, 0, 0});
}

// Control 0 runs the required-field check instead. Otherwise the control gets focus, its choice is
// set only when row is above 0, and it is redrawn and then focused in the backend. No event is
// posted.
void Kor$SELECT(int32_t control, int32_t row) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  if (control == 0) {
    WindowAccess::complete(*w);
    return;
  }
  ControlState* c = w->control(control);
  if (c == nullptr) return;
  WindowAccess::SetFocus(*w, control);
  if (row > 0) c->choice = row;
  kor::ui::backend().refresh(*w, control);
  kor::ui::backend().focus(*w, control);
}

void Kor$DISPLAY(int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::display(*w, control);
}

void Kor$UPDATE(int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::update(*w, control);
}

void Kor$ENABLE(int32_t control) {
  WithControl(control, [](kor::ui::Window&, ControlState& c) { c.enabled = true; });
}
void Kor$DISABLE(int32_t control) {
  WithControl(control, [](kor::ui::Window&, ControlState& c) { c.enabled = false; });
}
void Kor$HIDE(int32_t control) {
  WithControl(control, [](kor::ui::Window&, ControlState& c) { c.hidden = true; });
}
void Kor$UNHIDE(int32_t control) {
  WithControl(control, [](kor::ui::Window&, ControlState& c) { c.hidden = false; });
}

int32_t Kor$CHOICE(int32_t control) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return 0;
  const ControlState* c = w->control(control);
  return c == nullptr ? 0 : c->choice;
}

// For control 0, only KOR_PROP_TEXT does anything, and it sets the title. Numeric properties that
// std::stoi cannot read become 0. KOR_PROP_VALUE also writes to any bound variable, and a value
// that does not read leaves the variable unchanged without any report.
void Kor$SETPROP(int32_t control, int32_t prop, const char* value) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  const std::string v = value == nullptr ? "" : value;
  if (control == 0) {
    if (prop == KOR_PROP_TEXT) {
      WindowAccess::SetTitle(*w, value);
      kor::ui::backend().refresh(*w, 0);
    }
    return;
  }
  auto number = [&v] {
    try {
      return std::stoi(v);
    } catch (...) {
      return 0;
    }
  };
  WithControl(control, [&](kor::ui::Window& win, ControlState& c) {
    switch (prop) {
      case KOR_PROP_TEXT: c.text = v; break;
      case KOR_PROP_VALUE:
        c.value = v;
        WindowAccess::UpdateOne(win, c);
        break;
      case KOR_PROP_ENABLED: c.enabled = number() != 0; break;
      case KOR_PROP_HIDDEN: c.hidden = number() != 0; break;
      case KOR_PROP_CHOICE: c.choice = number(); break;
      case KOR_PROP_RANGE: c.range = number(); break;
      default: break;
    }
  });
}

// Pushes the text with Kor$PushString and returns its length. An unknown control or property gives
// "" and 0.
int32_t Kor$GETPROP(int32_t control, int32_t prop) {
  std::string out;
  KorWindow* w = WindowAccess::target();
  if (w != nullptr) {
    if (control == 0) {
      if (prop == KOR_PROP_TEXT) out = w->title();
    } else if (const ControlState* c = w->control(control)) {
      switch (prop) {
        case KOR_PROP_TEXT: out = c->text; break;
        case KOR_PROP_VALUE: out = c->value; break;
        case KOR_PROP_ENABLED: out = c->enabled ? "1" : "0"; break;
        case KOR_PROP_HIDDEN: out = c->hidden ? "1" : "0"; break;
        case KOR_PROP_CHOICE: out = std::to_string(c->choice); break;
        case KOR_PROP_RANGE: out = std::to_string(c->range); break;
        default: break;
      }
    }
  }
  Kor$PushString(out.data(), static_cast<int32_t>(out.size()));
  return static_cast<int32_t>(out.size());
}

void Kor$STATUS(int32_t zone, const char* text) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::SetStatus(*w, zone, text);
}

// Does nothing without a target; BindVariable decides what else is accepted.
void Kor$BINDcontrol(int32_t control, void* address, int32_t type, int32_t size, int32_t places) {
  if (KorWindow* w = WindowAccess::target())
    WindowAccess::BindVariable(*w, control, address, type, size, places);
}

void Kor$BINDlist(int32_t control, KorQueue* q) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::BindQueue(*w, control, q);
}

// Closes every loaded window and drops messages posted to no window.
void Wsl$CloseDown(void) { WindowAccess::CloseAll(); }

}  // extern "C"
