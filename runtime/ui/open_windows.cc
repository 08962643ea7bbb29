// The process's windows: a window's own state, loading a registered
// description, opening (which makes it the target), closing (which gives the
// target back to the window opened before it) and the end of them all.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "kor/services.h"
#include "kor/window.h"
#include "ui_internal.h"

namespace kor::ui {

// Control states start from their descriptions, with enabled being the inverse of disabled. A
// negative status-zone count gives no zones.
Window::Window(const WindowDesc* desc) : desc_(desc), title_(desc->title) {
  controls_.reserve(desc->controls.size());
  for (const ControlDesc& c : desc->controls) {
    ControlState s;
    s.desc = &c;
    s.text = c.text;
    s.enabled = !c.disabled;
    s.hidden = c.hidden;
    s.range = c.range;
    controls_.push_back(std::move(s));
  }
  status_.resize(static_cast<size_t>(std::max(desc->status_zones, 0)));
}

Window::~Window() = default;

// A linear search by control id; null when no control has that id.
ControlState* Window::control(int32_t id) {
  for (ControlState& c : controls_)
    if (c.desc->id == id) return &c;
  return nullptr;
}

// Zones are 1-based. Zone 0 or one past the last returns a shared empty string, not an error.
const std::string& Window::status(int32_t zone) const {
  static const std::string empty;
  if (zone < 1 || static_cast<size_t>(zone) > status_.size()) return empty;
  return status_[static_cast<size_t>(zone - 1)];
}

Desk& desk() {
  static Desk d;
  return d;
}

// The caller must hold d.mu. A pointer is live only while it is owned in d.live.
bool IsLiveLocked(Desk& d, const void* w) {
  return w != nullptr &&
         std::any_of(d.live.begin(), d.live.end(), [w](const auto& p) { return p.get() == w; });
}

bool IsLiveWindow(const void* w) {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  return IsLiveLocked(d, w);
}

KorWindow* TargetWindow() { return WindowAccess::target(); }

KorWindow* WindowAccess::target() {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  return d.target;
}

// The window is created but not opened; the desk owns it through live, and callers get a raw
// pointer.
KorWindow* WindowAccess::load(const char* module, const char* id) {
  const WindowDesc* desc = FindWindow(module ? module : "", id ? id : "");
  if (desc == nullptr) {
    Kor$seterror(KOR_ERR_NOT_FOUND);
    return nullptr;
  }
  auto w = std::make_unique<KorWindow>(desc);
  KorWindow* raw = w.get();
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  d.live.push_back(std::move(w));
  return raw;
}

void WindowAccess::open(KorWindow* w) {
  {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    if (!IsLiveLocked(d, w) || w->open_) return;
    w->open_ = true;
    w->closing_ = w->ended_ = false;
    // The open event goes to the front, ahead of anything already posted to the window, so it is
    // delivered first. Reopening a window that is already open does nothing.
    w->pending_.insert(w->pending_.begin(), {KOR_EVENT_OPENWINDOW, 0, 0, 0, 0});
    d.open.push_back(w);
    d.target = w;
  }
  // The backend is told outside the lock.
  backend().opened(*w);
}

// Ownership moves into owned, so the window outlives the backend's closed call and is destroyed
// after the lock is released. If it was the target, the target passes to the most recently opened
// window still open, or to null.
void WindowAccess::close(KorWindow* w) {
  std::unique_ptr<KorWindow> owned;
  bool was_open = false;
  {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    auto it =
        std::find_if(d.live.begin(), d.live.end(), [w](const auto& p) { return p.get() == w; });
    if (it == d.live.end()) return;
    owned = std::move(*it);
    d.live.erase(it);
    was_open = w->open_;
    d.open.erase(std::remove(d.open.begin(), d.open.end(), w), d.open.end());
    if (d.target == w) d.target = d.open.empty() ? nullptr : d.open.back();
  }
  if (was_open) backend().closed(*owned);
}

// Null is accepted and clears the target; a pointer that is not live is refused.
bool WindowAccess::SetTarget(KorWindow* w) {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  if (w != nullptr && !IsLiveLocked(d, w)) return false;
  d.target = w;
  return true;
}

// Windows are closed from the last loaded. The lock is dropped before each close because close
// takes it itself. Messages posted to no window are discarded at the end.
void WindowAccess::CloseAll() {
  for (;;) {
    KorWindow* w = nullptr;
    {
      Desk& d = desk();
      std::lock_guard lock(d.mu);
      if (d.live.empty()) break;
      w = d.live.back().get();
    }
    close(w);
  }
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  d.unowned.clear();
}

void WindowAccess::SetStatus(Window& w, int32_t zone, const char* text) {
  if (zone < 1) return;
  // Writing past the last zone grows the list; zones below 1 are ignored.
  if (static_cast<size_t>(zone) > w.status_.size()) w.status_.resize(static_cast<size_t>(zone));
  w.status_[static_cast<size_t>(zone - 1)] = text == nullptr ? "" : text;
  backend().refresh(w, 0);
}

void WindowAccess::SetTitle(Window& w, const char* text) { w.title_ = text == nullptr ? "" : text; }

void WindowAccess::SetFocus(Window& w, int32_t control) { w.focus_ = control; }

}  // namespace kor::ui
