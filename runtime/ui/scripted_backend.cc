// The scripted backend: user actions queued by a test, everything shown
// recorded for it to read.
#include "kor/report.h"
#include "kor/window.h"

namespace kor::ui {

// Queues one accept event that carries typed text. When the window takes it, the text goes into
// the control and then into any bound variable. If the text does not read, the event is dropped
// and the control keeps its old value.
void ScriptedBackend::accept(int32_t control, std::string value) {
  UserEvent e = UserEvent::of(UserEvent::Kind::kAccept, control);
  e.has_value = true;
  e.value = std::move(value);
  push(std::move(e));
}

// Queues two events in this order: a select of the row, then an accept marked with
// KOR_KEY_MOUSELEFT2. The loop therefore moves the choice first and then sees an accept that
// carries that key code.
void ScriptedBackend::DoubleClick(int32_t control, int32_t row) {
  select(control, row);
  UserEvent e = UserEvent::of(UserEvent::Kind::kAccept, control);
  e.key = KOR_KEY_MOUSELEFT2;
  push(std::move(e));
}

void ScriptedBackend::key(int32_t code, int32_t control) {
  UserEvent e = UserEvent::of(UserEvent::Kind::kKey, control);
  e.key = code;
  push(std::move(e));
}

void ScriptedBackend::select(int32_t control, int32_t row) {
  UserEvent e = UserEvent::of(UserEvent::Kind::kSelect, control);
  e.row = row;
  push(std::move(e));
}

// Records each opened window as "module/id", in opening order.
void ScriptedBackend::opened(Window& w) { opened_.push_back(w.desc().module + "/" + w.desc().id); }

// A used-up script closes the window, so a loop under test always ends.
UserEvent ScriptedBackend::WaitEvent(Window&) {
  // Each call hands out the next scripted event. Once the script is used up, every further call
  // adds one to starved_.
  if (next_ < script_.size()) return script_[next_++];
  ++starved_;
  return UserEvent::of(UserEvent::Kind::kClose);
}

int32_t ScriptedBackend::MessageBox(const MessageRequest& m) {
  // Each call uses the next scripted answer, or the box's default button once the answers run out.
  // Every box is recorded together with the answer it was given.
  int32_t answer = m.default_button;
  if (next_answer_ < answers_.size()) answer = answers_[next_answer_++];
  messages_.push_back({m.text, m.caption, m.icon, m.buttons, answer});
  return answer;
}

int32_t ScriptedBackend::progress(Window*, int32_t event, intptr_t param) {
  // n is the 1-based number of this progress call. With cancel_from_ = 3, calls 1 and 2 answer 0
  // and every later call answers 1. A cancel_from_ of 0 or below never cancels.
  const int32_t n = static_cast<int32_t>(progress_.size()) + 1;
  const int32_t answer = cancel_from_ > 0 && n >= cancel_from_ ? 1 : 0;
  progress_.push_back({event, param, answer});
  return answer;
}

void ScriptedBackend::posted(Window* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  posted_.push_back({w, message, wparam, lparam});
}

// Keeps only the text of the last fatal message; the second argument is ignored.
void ScriptedBackend::fatal(const std::string& text, const std::string&) { fatal_ = text; }

bool ScriptedBackend::PrinterDialog(const std::string& caption) {
  printer_dialogs_.push_back(caption);
  // Scripted answers are used in order; after them, every dialog answers true.
  if (next_printer_answer_ < printer_answers_.size())
    return printer_answers_[next_printer_answer_++];
  return true;
}

// Nothing is printed. The title, the number of each page in order and the PDF path are recorded,
// and the call always returns 0.
int32_t ScriptedBackend::print(const report::Document& doc, const PrintRequest& to) {
  Printed p;
  p.title = doc.title;
  for (const report::Page* page : doc.pages) p.pages.push_back(page->number);
  p.pdf_path = to.pdf_path;
  printed_.push_back(std::move(p));
  return 0;
}

}  // namespace kor::ui
