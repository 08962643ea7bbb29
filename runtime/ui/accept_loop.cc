// The accept loop: a window's events come first from its own queue (the open
// event, Kor$POST, PostMessageA, completion), then from messages posted to no
// window, then from the user through the backend. Kor$ACCEPT hands them out
// one at a time until a close request has been delivered.
#include <algorithm>
#include <mutex>
#include <string>

#include "kor/statements.h"
#include "kor/window.h"
#include "ui_internal.h"

namespace kor::ui {
namespace {

std::string PlainLabel(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
  return out;
}

// An option's value is its text without the access-key mark.
std::string PlainChoice(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  return out;
}

// The button a key presses: Enter the default button, Escape the cancel
// button, when the window has one that can be pressed now.
const ControlState* ButtonForKey(Window& w, int32_t key) {
  ButtonRole role = ButtonRole::kNone;
  if (key == KOR_KEY_ENTER) role = ButtonRole::kDefault;
  if (key == KOR_KEY_ESCAPE) role = ButtonRole::kCancel;
  if (role == ButtonRole::kNone) return nullptr;
  for (const ControlState& c : w.controls())
    if (c.desc->kind == ControlKind::kButton && c.desc->role == role && c.enabled && !c.hidden)
      return &c;
  return nullptr;
}

// A driver deferred a rebuild and posted its control block: the loop runs
// the stored operation now, then hands the event on so the screen can
// refresh what it shows.
void ResumeDeferred(intptr_t lparam) {
  auto* fcb = reinterpret_cast<KorFileBlock*>(lparam);
  if (fcb == nullptr || fcb->magic != KOR_FILE_MAGIC) return;
  Kor$FILE_RESUME(fcb);
}

}  // namespace

void WindowAccess::post(Window& w, Window::Pending p) {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  w.pending_.push_back(p);
}

bool WindowAccess::PostMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  Window::Pending p{static_cast<int32_t>(message), 0, 0, wparam, lparam};
  if (window == nullptr) {
    d.unowned.push_back(p);
    return true;
  }
  if (!IsLiveLocked(d, window)) return false;
  static_cast<KorWindow*>(window)->pending_.push_back(p);
  return true;
}

bool PostWindowMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return WindowAccess::PostMessage(window, message, wparam, lparam);
}

void WindowAccess::complete(Window& w) {
  for (ControlState& c : w.controls_) {
    const ControlDesc& d = *c.desc;
    if (!d.required || c.hidden || !c.enabled) continue;
    if (d.kind != ControlKind::kEntry && d.kind != ControlKind::kDropList &&
        d.kind != ControlKind::kCombo && d.kind != ControlKind::kOption)
      continue;
    if (!IsBlank(w, c)) continue;
    std::string text = d.required_message;
    if (text.empty()) text = PlainLabel(c.text) + " Boş Geçmeyiniz...";
    MessageRequest m;
    m.text = text;
    m.caption = "Dikkat";
    m.icon = KOR_ICON_EXCLAMATION;
    m.buttons = {"Tamam"};
    backend().MessageBox(m);
    w.focus_ = d.id;
    backend().refresh(w, d.id);
    backend().focus(w, d.id);
    return;
  }
  post(w, {KOR_EVENT_COMPLETED, 0, 0, 0, 0});
}

// Turns a user action into an event; false when the action cannot happen
// (a disabled or hidden control, a value that does not read).
bool WindowAccess::translate(Window& w, const UserEvent& e, Window::Pending* out) {
  *out = {};
  switch (e.kind) {
    case UserEvent::Kind::kClose: out->event = KOR_EVENT_CLOSEWINDOW; return true;
    case UserEvent::Kind::kTimer: out->event = KOR_EVENT_TIMER; return true;
    case UserEvent::Kind::kRaw:
      out->event = e.event;
      out->control = e.control;
      out->key = e.key;
      return true;
    case UserEvent::Kind::kNone: return false;
    case UserEvent::Kind::kKey:
      if (const ControlState* b = ButtonForKey(w, e.key)) {
        out->event = KOR_EVENT_ACCEPTED;
        out->control = b->desc->id;
        out->key = e.key;
        w.focus_ = b->desc->id;
        return true;
      }
      out->event = KOR_EVENT_ALERTKEY;
      out->key = e.key;
      out->control = e.control != 0 ? e.control : w.focus_;
      return true;
    case UserEvent::Kind::kAccept:
    case UserEvent::Kind::kSelect: break;
  }
  ControlState* c = w.control(e.control);
  if (c == nullptr || !c->enabled || c->hidden) return false;
  out->control = e.control;
  w.focus_ = e.control;
  if (e.kind == UserEvent::Kind::kSelect) {
    c->choice = e.row;
    const ControlKind kind = c->desc->kind;
    if (kind == ControlKind::kDropList || kind == ControlKind::kCombo ||
        kind == ControlKind::kOption) {
      const auto& ch = c->desc->choices;
      if (e.row >= 1 && static_cast<size_t>(e.row) <= c->rows.size() && !c->rows[e.row - 1].empty())
        c->value = c->rows[e.row - 1][0];
      else if (e.row >= 1 && static_cast<size_t>(e.row) <= ch.size())
        c->value = kind == ControlKind::kOption ? PlainChoice(ch[e.row - 1]) : ch[e.row - 1];
      if (!UpdateOne(w, *c)) return false;
      backend().refresh(w, e.control);
      out->event = KOR_EVENT_ACCEPTED;
    } else {
      out->event = KOR_EVENT_NEWSELECTION;
    }
    return true;
  }
  if (e.has_value) {
    const std::string before = c->value;
    c->value = e.value;
    if (!UpdateOne(w, *c)) {
      c->value = before;
      backend().refresh(w, e.control);
      return false;
    }
    DisplayOne(w, *c);  // shown as the picture formats it
    backend().refresh(w, e.control);
  }
  out->event = KOR_EVENT_ACCEPTED;
  out->key = e.key;
  return true;
}

int32_t WindowAccess::accept() {
  KorWindow* w = target();
  if (w == nullptr || !w->open_ || w->ended_) return 0;
  if (w->closing_) {
    w->closing_ = false;
    w->ended_ = true;
    return 0;
  }
  Window::Pending next;
  for (;;) {
    bool have = false;
    {
      Desk& d = desk();
      std::lock_guard lock(d.mu);
      if (!w->pending_.empty()) {
        next = w->pending_.front();
        w->pending_.erase(w->pending_.begin());
        have = true;
      } else if (!d.unowned.empty()) {
        next = d.unowned.front();
        d.unowned.pop_front();
        have = true;
      }
    }
    if (have) break;
    if (translate(*w, backend().WaitEvent(*w), &next)) break;
  }
  w->current_ = next;
  if (next.event == KOR_EVENT_CLOSEWINDOW) w->closing_ = true;
  if (next.event == KOR_EVENT_DEFERRED) ResumeDeferred(next.lparam);
  return next.event;
}

Window::Pending WindowAccess::current() {
  KorWindow* w = target();
  return w == nullptr ? Window::Pending{} : w->current_;
}

}  // namespace kor::ui
