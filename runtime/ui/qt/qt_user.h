// A person at the keyboard and mouse of the Qt backend's windows, for tests
// and the screenshot program. Actions are queued in advance; each is
// performed with QTest key and mouse events on the real widgets when the
// target window's loop waits for the next event, so a test reads like the
// scripted backend's script. A used-up queue closes the window, as the
// scripted backend does.
#ifndef KOR_UI_QT_QT_USER_H
#define KOR_UI_QT_QT_USER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qt_backend.h"

class QDialog;

namespace kor::ui::qt {

class QtUser {
 public:
  struct Shown {
    std::string text, caption;
    std::vector<std::string> buttons;
    int32_t answer = 0;
  };

  explicit QtUser(QtBackend& backend);
  ~QtUser();
  QtUser(const QtUser&) = delete;
  QtUser& operator=(const QtUser&) = delete;

  // Focuses an entry (or a combo's text), selects what it holds, types the
  // text and leaves with Tab.
  void type(int32_t control, std::string text);
  // Clicks a button, a check box or a toolbar button; triggers a menu item.
  void click(int32_t control);
  // Clicks a check box when it is not already in that state.
  void check(int32_t control, bool on);
  // Presses a key (KorKey) on the control, or on the widget with the focus.
  void key(int32_t code, int32_t control = 0);
  // Clicks a list row, a tab, an option; picks a drop list's entry with the
  // keyboard in its open list.
  void select(int32_t control, int32_t row);
  void DoubleClick(int32_t control, int32_t row);
  // The window's close button.
  void close();
  void timer();
  // The button the next message box is answered with (else Enter: its
  // default button).
  void answer(int32_t button);
  void AnswerPrinterDialog(bool chosen);
  // Runs f when the loop gets to it (a screenshot, a look at the widgets).
  void then(std::function<void()> f);

  const std::vector<Shown>& messages() const { return messages_; }
  const std::vector<std::string>& PrinterDialogs() const { return printer_dialogs_; }
  int32_t starved() const { return starved_; }
  size_t PendingActions() const { return actions_.size(); }

 private:
  void next();
  void OnModal(QDialog* dialog);

  QtBackend& backend_;
  std::deque<std::function<void()>> actions_;
  std::deque<int32_t> answers_;
  std::deque<bool> printer_answers_;
  std::vector<Shown> messages_;
  std::vector<std::string> printer_dialogs_;
  int32_t starved_ = 0;
};

}  // namespace kor::ui::qt

#endif
