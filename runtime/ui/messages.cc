// Message boxes, posted messages and progress events, and the process's
// window backend.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kor/services.h"
#include "kor/window.h"
#include "ui_internal.h"

namespace kor::ui {
namespace {

// The mutex guards swapping and lazily creating the backend pointer.
struct BackendSlot {
  std::mutex mu;
  std::unique_ptr<Backend> backend;
};

// A single slot for the process, created on first use.
BackendSlot& slot() {
  static BackendSlot s;
  return s;
}

// A null or empty list gives one "Tamam" button. Otherwise '|' separates labels, so "Evet|Hayır"
// gives two, and "A||B" gives three with an empty middle label.
std::vector<std::string> SplitButtons(const char* buttons) {
  std::vector<std::string> out;
  const std::string all = buttons == nullptr ? "" : buttons;
  if (all.empty()) return {"Tamam"};
  size_t start = 0;
  for (;;) {
    const size_t bar = all.find('|', start);
    out.push_back(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace

// With no backend installed, a ScriptedBackend is created on first call.
Backend& backend() {
  BackendSlot& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.backend) s.backend = std::make_unique<ScriptedBackend>();
  return *s.backend;
}

void SetBackend(std::unique_ptr<Backend> b) {
  BackendSlot& s = slot();
  std::lock_guard lock(s.mu);
  s.backend = std::move(b);
}

// The reference stays valid until SetBackend replaces the backend.
ScriptedBackend& UseScriptedBackend() {
  auto b = std::make_unique<ScriptedBackend>();
  ScriptedBackend& ref = *b;
  SetBackend(std::move(b));
  return ref;
}

}  // namespace kor::ui

extern "C" {

int32_t Kor$MessageBox(const char* text, const char* caption, int32_t icon, const char* buttons,
                       int32_t default_button) {
  kor::ui::MessageRequest m;
  m.text = text == nullptr ? "" : text;
  m.caption = caption == nullptr ? "" : caption;
  m.icon = icon;
  m.buttons = kor::ui::SplitButtons(buttons);
  const auto n = static_cast<int32_t>(m.buttons.size());
  // An out-of-range default falls back to 1, and an answer outside 1..n gives the default. With
  // "Evet|Hayır" and default 5, the default becomes 1, so a backend answer of 0 returns 1.
  m.default_button = default_button >= 1 && default_button <= n ? default_button : 1;
  const int32_t answer = kor::ui::backend().MessageBox(m);
  return answer >= 1 && answer <= n ? answer : m.default_button;
}

void* Wsl$GetActiveWindow(void) { return kor::ui::TargetWindow(); }

int32_t Wsl$DoEvent(void* window, int32_t event, intptr_t param) {
  // A pointer that is no longer a live window reaches the backend as null.
  kor::ui::Window* w = kor::ui::IsLiveWindow(window) ? static_cast<KorWindow*>(window) : nullptr;
  return kor::ui::backend().progress(w, event, param);
}

// As on Windows: nonzero when the message was queued; a window that is gone
// gets nothing. A message to no window goes to the next loop that asks.
int32_t PostMessageA(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // The backend hears of the message only after it was queued.
  if (!kor::ui::PostWindowMessage(window, message, wparam, lparam)) return 0;
  kor::ui::Window* w = window == nullptr ? nullptr : static_cast<KorWindow*>(window);
  kor::ui::backend().posted(w, message, wparam, lparam);
  return 1;
}

}  // extern "C"
