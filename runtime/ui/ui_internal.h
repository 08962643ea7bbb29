// Window-service internals shared by the files of runtime/ui:
//   open_windows.cc      the process's windows: loading, opening, closing, the target
//   window_values.cc     variables and queues bound to controls, copied both ways
//   accept_loop.cc       the event queues and Kor$ACCEPT
//   window_statements.cc the C statements the program calls
#ifndef KOR_UI_INTERNAL_H
#define KOR_UI_INTERNAL_H

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kor/window.h"

namespace kor::ui {

bool IsLiveWindow(const void* w);
KorWindow* TargetWindow();
// Queues a message for a window's loop (NULL: for the next loop that asks).
// false when the window is gone.
bool PostWindowMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// A field's value as a control or a report shows it (UTF-8): its 1254 text
// through the picture when there is one.
std::string ShownText(const KorField& f, const char* record, const std::string& picture);

// A control bound to a program variable (its type, size and places as a
// field at offset 0) or to a queue shown as list rows.
struct Window::Binding {
  int32_t control = 0;
  void* address = nullptr;
  KorField field{};
  KorQueue* queue = nullptr;
};

// The windows of the process: every live window, the open ones in opening
// order, the target, and messages posted to no window (delivered to the next
// loop that asks, as a thread's message queue would). PostMessageA may come
// from any thread, so all of it is guarded by `mu`.
struct Desk {
  std::mutex mu;
  std::vector<std::unique_ptr<KorWindow>> live;
  std::vector<KorWindow*> open;
  KorWindow* target = nullptr;
  std::deque<Window::Pending> unowned;
};
Desk& desk();
bool IsLiveLocked(Desk& d, const void* w);

// Everything that touches a window's private state, grouped by the file that
// defines it.
struct WindowAccess {
  // open_windows.cc
  static KorWindow* target();
  static KorWindow* load(const char* module, const char* id);
  static void open(KorWindow* w);
  static void close(KorWindow* w);
  static bool SetTarget(KorWindow* w);
  static void CloseAll();
  static void SetStatus(Window& w, int32_t zone, const char* text);
  static void SetTitle(Window& w, const char* text);
  static void SetFocus(Window& w, int32_t control);

  // window_values.cc
  static Window::Binding* binding(Window& w, int32_t control);
  static void BindVariable(Window& w, int32_t control, void* address, int32_t type, int32_t size,
                           int32_t places);
  static void BindQueue(Window& w, int32_t control, KorQueue* q);
  // Bound variable or queue -> shown value or rows (0: every control), redrawn.
  static void display(Window& w, int32_t control);
  static void DisplayOne(Window& w, ControlState& c);
  // Shown value -> bound variable (0: every control).
  static void update(Window& w, int32_t control);
  // false (the variable unchanged) when the shown text does not read.
  static bool UpdateOne(Window& w, ControlState& c);
  // Whether a required control counts as not filled in.
  static bool IsBlank(Window& w, const ControlState& c);

  // accept_loop.cc
  static void post(Window& w, Window::Pending p);
  static bool PostMessage(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  static void complete(Window& w);
  static int32_t accept();
  static Window::Pending current();

 private:
  static Window::Binding& BindingSlot(Window& w, int32_t control);
  static bool translate(Window& w, const UserEvent& e, Window::Pending* out);
};

}  // namespace kor::ui

#endif
