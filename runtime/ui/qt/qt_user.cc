// QTest key and mouse events on the Qt backend's widgets.
#include "qt_user.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include "kor/window.h"

namespace kor::ui::qt {
namespace {

// The reverse of the key filter's mapping: Enter becomes Key_Return, KOR_KEY_F1 + 11 becomes
// Key_F12, and any other code becomes Key_unknown.
Qt::Key QtKey(int32_t code) {
  switch (code) {
    case KOR_KEY_ENTER: return Qt::Key_Return;
    case KOR_KEY_ESCAPE: return Qt::Key_Escape;
    case KOR_KEY_INSERT: return Qt::Key_Insert;
    case KOR_KEY_DELETE: return Qt::Key_Delete;
    case KOR_KEY_PAGEUP: return Qt::Key_PageUp;
    case KOR_KEY_PAGEDOWN: return Qt::Key_PageDown;
    default: break;
  }
  if (code >= KOR_KEY_F1 && code < KOR_KEY_F1 + 12)
    return static_cast<Qt::Key>(Qt::Key_F1 + (code - KOR_KEY_F1));
  return Qt::Key_unknown;
}

// Makes the window the active one, as a person's click on it would.
void activate(QWidget* w) {
  // Both calls are made so that QApplication::activeWindow(), which the backend uses as the parent
  // of its message boxes and dialogs, names this window.
  if (w == nullptr) return;
  QWidget* top = w->window();
  top->activateWindow();
  QApplication::setActiveWindow(top);
}

// Where a person clicks a button: a check box or radio button on its box.
QPoint ClickPoint(QAbstractButton* b) {
  // A click on a check box or radio button lands on the centre of its indicator as the style lays
  // it out, so it toggles the button. Any other button is clicked at the centre of its rectangle.
  QStyleOptionButton opt;
  opt.initFrom(b);
  if (qobject_cast<QCheckBox*>(b) != nullptr)
    return b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, b).center();
  if (qobject_cast<QRadioButton*>(b) != nullptr)
    return b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, b).center();
  return b->rect().center();
}

// Types text a key at a time; letters beyond ASCII (ç, ğ, ı, İ, ö, ş, ü)
// come as the key events a Turkish keyboard sends: the letter's key with its text.
void TypeText(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    // The key code is the upper-case character's code point; 'ş' is sent as key U+015E with the
    // text "ş".
    const auto code = static_cast<Qt::Key>(ch.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Press, w, code, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, w, code, QString(ch), Qt::NoModifier);
  }
}

}  // namespace

// The hooks replace any earlier ones, so only one QtUser drives a backend at a time. While the
// idle hook is set, the backend's loops never block.
QtUser::QtUser(QtBackend& backend) : backend_(backend) {
  backend_.SetIdleHook([this] { next(); });
  backend_.SetModalHook([this](QDialog* d) { OnModal(d); });
}

QtUser::~QtUser() {
  // Clearing the hooks stops the backend from calling into this destroyed object, and its loops
  // block in Qt again.
  backend_.SetIdleHook(nullptr);
  backend_.SetModalHook(nullptr);
}

void QtUser::next() {
  // With the idle hook set, loops never block. An empty queue therefore closes the target window,
  // so the waiting loop ends instead of spinning; starved_ counts how often that happened.
  if (actions_.empty()) {
    ++starved_;
    if (Window* w = Wsl$GetTargetWindow())
      if (QWidget* top = backend_.WindowWidget(*w)) top->close();
    return;
  }
  // The action is taken off the queue before it runs, so it may queue further actions with then().
  auto action = std::move(actions_.front());
  actions_.pop_front();
  action();
}

void QtUser::then(std::function<void()> f) { actions_.push_back(std::move(f)); }

void QtUser::type(int32_t control, std::string text) {
  // The text is captured by value because the action runs later. A combo without a line edit, or a
  // control with no widget, is skipped silently.
  then([this, control, text] {
    Window* w = Wsl$GetTargetWindow();
    QWidget* widget = w == nullptr ? nullptr : backend_.ControlWidget(*w, control);
    QLineEdit* le = qobject_cast<QLineEdit*>(widget);
    if (auto* cb = qobject_cast<QComboBox*>(widget)) le = cb->lineEdit();
    if (le == nullptr) return;
    activate(le);
    le->setFocus(Qt::TabFocusReason);
    // Ctrl+A selects what the field holds, so the typed text replaces it; Delete clears it when
    // the text is empty. Tab moves the focus on, as a person leaving the field would.
    QTest::keyClick(le, Qt::Key_A, Qt::ControlModifier);
    if (text.empty())
      QTest::keyClick(le, Qt::Key_Delete);
    else
      TypeText(le, Q(text));
    QTest::keyClick(le, Qt::Key_Tab);
  });
}

void QtUser::click(int32_t control) {
  then([this, control] {
    Window* w = Wsl$GetTargetWindow();
    QWidget* widget = w == nullptr ? nullptr : backend_.ControlWidget(*w, control);
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
      activate(b);
      QTest::mouseClick(b, Qt::LeftButton, {}, ClickPoint(b));
      return;
    }
    // A menu item: the action a person picks from its menu.
    if (w == nullptr) return;
    if (QWidget* top = backend_.WindowWidget(*w)) {
      // When the control has no button, the first enabled, visible action whose kor_control
      // property equals the control is triggered; if none matches, nothing happens.
      for (QAction* a : top->findChildren<QAction*>()) {
        if (a->property("kor_control").toInt() == control && a->isEnabled() && a->isVisible()) {
          a->trigger();
          return;
        }
      }
    }
  });
}

void QtUser::check(int32_t control, bool on) {
  then([this, control, on] {
    Window* w = Wsl$GetTargetWindow();
    auto* b = qobject_cast<QAbstractButton*>(w == nullptr ? nullptr
                                                          : backend_.ControlWidget(*w, control));
    // Nothing is clicked when the box already has that state, so check(c, true) twice clicks only
    // once.
    if (b == nullptr || b->isChecked() == on) return;
    activate(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, ClickPoint(b));
  });
}

void QtUser::key(int32_t code, int32_t control) {
  then([this, code, control] {
    Window* w = Wsl$GetTargetWindow();
    if (w == nullptr) return;
    QWidget* top = backend_.WindowWidget(*w);
    // The key goes to the control's widget, else to the window's focus widget, else to the window
    // itself. The focus moves only when a control is named.
    QWidget* target = control != 0 ? backend_.ControlWidget(*w, control) : nullptr;
    if (target == nullptr && top != nullptr)
      target = top->focusWidget() != nullptr ? top->focusWidget() : top;
    if (target == nullptr) return;
    activate(target);
    if (control != 0) target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, QtKey(code));
  });
}

void QtUser::select(int32_t control, int32_t row) {
  then([this, control, row] {
    Window* w = Wsl$GetTargetWindow();
    QWidget* widget = w == nullptr ? nullptr : backend_.ControlWidget(*w, control);
    if (widget == nullptr) return;
    activate(widget);
    if (auto* t = qobject_cast<QTreeWidget*>(widget)) {
      // Rows count from 1; only top-level tree items are reachable, and a row out of range is
      // ignored.
      QTreeWidgetItem* item = t->topLevelItem(row - 1);
      if (item == nullptr) return;
      t->scrollToItem(item);
      QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(item).center());
      return;
    }
    QTabBar* bar = qobject_cast<QTabBar*>(widget);
    if (auto* tw = qobject_cast<QTabWidget*>(widget)) bar = tw->tabBar();
    if (bar != nullptr) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(row - 1).center());
      return;
    }
    if (auto* cb = qobject_cast<QComboBox*>(widget)) {
      // Open its list, walk to the entry, take it with Enter.
      cb->setFocus(Qt::OtherFocusReason);
      cb->showPopup();
      QAbstractItemView* view = cb->view();
      // Home then Down row - 1 times: row 3 sends Home, Down, Down, Return.
      QTest::keyClick(view, Qt::Key_Home);
      for (int32_t i = 1; i < row; ++i) QTest::keyClick(view, Qt::Key_Down);
      QTest::keyClick(view, Qt::Key_Return);
      return;
    }
    if (auto* g = qobject_cast<QGroupBox*>(widget)) {
      // Only the group box's direct radio children count, in child order; a row outside 1 to their
      // number clicks nothing.
      const auto radios = g->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
      if (row >= 1 && row <= radios.size())
        QTest::mouseClick(radios[row - 1], Qt::LeftButton, {}, ClickPoint(radios[row - 1]));
    }
  });
}

void QtUser::DoubleClick(int32_t control, int32_t row) {
  then([this, control, row] {
    Window* w = Wsl$GetTargetWindow();
    auto* t =
        qobject_cast<QTreeWidget*>(w == nullptr ? nullptr : backend_.ControlWidget(*w, control));
    if (t == nullptr || t->topLevelItem(row - 1) == nullptr) return;
    activate(t);
    QTreeWidgetItem* item = t->topLevelItem(row - 1);
    t->scrollToItem(item);
    const QPoint at = t->visualItemRect(item).center();
    // The single click first selects the row, as the first half of a person's double click would.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
  });
}

void QtUser::close() {
  then([this] {
    if (Window* w = Wsl$GetTargetWindow())
      if (QWidget* top = backend_.WindowWidget(*w)) top->close();
  });
}

void QtUser::timer() {
  then([this] {
    // FireTimer does not queue a second timer event while one is already waiting.
    if (Window* w = Wsl$GetTargetWindow()) backend_.FireTimer(*w);
  });
}

// Both queues are consumed in order by OnModal: one answer per message box and one per printer
// dialog.
void QtUser::answer(int32_t button) { answers_.push_back(button); }
void QtUser::AnswerPrinterDialog(bool chosen) { printer_answers_.push_back(chosen); }

// Records each message box's text, caption and buttons. An answer from 1 to the number of buttons
// clicks that button. Otherwise the default button's number is recorded, or 0 when there is none,
// and Return is pressed. Any other modal dialog is taken as the printer dialog: its title is
// recorded and it is accepted unless the next queued answer is false.
void QtUser::OnModal(QDialog* dialog) {
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    Shown s;
    s.text = box->text().toStdString();
    s.caption = box->windowTitle().toStdString();
    const auto buttons = box->buttons();
    for (QAbstractButton* b : buttons) s.buttons.push_back(b->text().toStdString());
    int32_t answer = 0;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (answer >= 1 && answer <= buttons.size()) {
      s.answer = answer;
      messages_.push_back(s);
      QTest::mouseClick(buttons[answer - 1], Qt::LeftButton);
      return;
    }
    for (int i = 0; i < buttons.size(); ++i)
      if (buttons[i] == box->defaultButton()) s.answer = i + 1;
    messages_.push_back(s);
    QTest::keyClick(box, Qt::Key_Return);
    return;
  }
  // The printer dialog: its Print button, or Escape.
  printer_dialogs_.push_back(dialog->windowTitle().toStdString());
  bool chosen = true;
  if (!printer_answers_.empty()) {
    chosen = printer_answers_.front();
    printer_answers_.pop_front();
  }
  if (!chosen) {
    QTest::keyClick(dialog, Qt::Key_Escape);
    return;
  }
  // The first enabled default push button is clicked; when there is none, Return is pressed
  // instead.
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->isDefault() && b->isEnabled()) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
  QTest::keyClick(dialog, Qt::Key_Return);
}

}  // namespace kor::ui::qt
