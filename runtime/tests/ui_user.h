// A person using the program's windows, on either backend: the scripted
// backend (actions turned straight into user events) or the Qt backend (QTest
// key and mouse events on real widgets under the offscreen platform). The
// behaviour tests are written once against this and run on both; what the
// person sees is read back from the runtime's state (scripted) or from the
// widgets themselves (Qt).
#ifndef KOR_RUNTIME_TESTS_UI_USER_H
#define KOR_RUNTIME_TESTS_UI_USER_H

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kor/window.h"
#include "qt_backend.h"
#include "qt_user.h"

namespace kor::test {

class User {
 public:
  struct Shown {
    std::string text, caption;
    std::vector<std::string> buttons;
    int32_t answer = 0;
  };
  virtual ~User() = default;
  virtual const char* name() const = 0;

  // Actions, performed in order as the program's loops ask for events.
  virtual void type(int32_t control, std::string text) = 0;
  virtual void click(int32_t control) = 0;
  virtual void check(int32_t control, bool on) = 0;
  virtual void key(int32_t code, int32_t control = 0) = 0;
  virtual void select(int32_t control, int32_t row) = 0;
  virtual void DoubleClick(int32_t control, int32_t row) = 0;
  virtual void close() = 0;
  virtual void timer() = 0;
  // ScriptedUser does not count answer and AnswerPrinterDialog as actions. A then() hook placed
  // just after one of them therefore runs at the same point as a hook placed just before it.
  virtual void answer(int32_t button) = 0;
  virtual void AnswerPrinterDialog(bool chosen) = 0;
  // Runs f when the person gets to it, between the actions before and after.
  virtual void then(std::function<void()> f) = 0;

  // What was shown.
  virtual std::vector<Shown> messages() const = 0;
  virtual std::vector<std::string> PrinterDialogs() const = 0;
  // Forwarded unchanged from the backend. After an empty script has run out, the window tests read
  // 1 here; after a window closed with an action still queued, they read 0.
  virtual int32_t starved() const = 0;
  // The number of queued actions the program has not taken yet. An action queued after the window
  // closed stays counted here.
  virtual size_t PendingActions() const = 0;
  // What the target window shows now.
  virtual std::string shown(int32_t control) const = 0;
  virtual std::vector<std::vector<std::string>> rows(int32_t control) const = 0;
  virtual std::string status(int32_t zone) const = 0;
  virtual std::string title() const = 0;
  virtual int32_t focused() const = 0;
  virtual bool usable(int32_t control) const = 0;  // visible and enabled
};

// The scripted backend, able to stop at a point of its script and run a
// piece of the test there.
class HookedScript : public ui::ScriptedBackend {
 public:
  // Registers f to run once actions_before actions have been taken. Only the front hook is
  // checked, so hooks must arrive in non-decreasing order. ScriptedUser::then passes its pushed_
  // count, which only grows, so this holds.
  void at(size_t actions_before, std::function<void()> f) {
    hooks_.push_back({actions_before, std::move(f)});
  }
  // Must be called once for every event added to the script. Otherwise pushed_ minus
  // PendingActions() no longer equals the number of events already taken.
  void CountAction() { ++pushed_; }
  // Runs hooks only when the program's loop asks for its next event, and only before that event is
  // handed over. Example: three actions queued, a hook at 3, one still pending, so done is 2 and
  // the hook waits. After the third event is taken, done is 3, and the hook runs on the following
  // WaitEvent call.
  ui::UserEvent WaitEvent(ui::Window& w) override {
    const size_t done = pushed_ - PendingActions();
    while (!hooks_.empty() && hooks_.front().first <= done) {
      auto f = std::move(hooks_.front().second);
      hooks_.pop_front();
      f();
    }
    return ui::ScriptedBackend::WaitEvent(w);
  }

 private:
  size_t pushed_ = 0;
  std::deque<std::pair<size_t, std::function<void()>>> hooks_;
};

// Ownership of the new backend passes to SetBackend. The returned reference stays good only while
// that backend remains installed.
inline HookedScript& UseHookedScript() {
  auto b = std::make_unique<HookedScript>();
  HookedScript& ref = *b;
  ui::SetBackend(std::move(b));
  return ref;
}

// Every action is queued on the hooked script before the program runs. Actions never touch the
// program directly; they only become events its loop takes in order.
class ScriptedUser : public User {
 public:
  ScriptedUser() : s_(UseHookedScript()) {}
  const char* name() const override { return "scripted"; }
  void type(int32_t c, std::string text) override {
    counted([&] { s_.accept(c, std::move(text)); });
  }
  void click(int32_t c) override {
    counted([&] { s_.accept(c); });
  }
  void check(int32_t c, bool on) override {
    counted([&] { s_.accept(c, on ? "1" : "0"); });
  }
  void key(int32_t code, int32_t c) override {
    counted([&] { s_.key(code, c); });
  }
  void select(int32_t c, int32_t row) override {
    counted([&] { s_.select(c, row); });
  }
  void DoubleClick(int32_t c, int32_t row) override {
    // A double click queues two events: a new selection, then an accepted event. It is counted as
    // two, so hook positions stay in step with the script.
    counted([&] { s_.DoubleClick(c, row); }, 2);
  }
  void close() override {
    counted([&] { s_.close(); });
  }
  void timer() override {
    counted([&] { s_.timer(); });
  }
  // The hook runs once every action queued so far has been taken. That is just before the loop
  // receives the next action queued after this call.
  void then(std::function<void()> f) override { s_.at(pushed_, std::move(f)); }
  void answer(int32_t b) override { s_.answer(b); }
  void AnswerPrinterDialog(bool chosen) override { s_.AnswerPrinterDialog(chosen); }
  std::vector<Shown> messages() const override {
    std::vector<Shown> out;
    for (const auto& m : s_.messages()) out.push_back({m.text, m.caption, m.buttons, m.answer});
    return out;
  }
  std::vector<std::string> PrinterDialogs() const override { return s_.PrinterDialogs(); }
  int32_t starved() const override { return s_.starved(); }
  size_t PendingActions() const override { return s_.PendingActions(); }
  // Mirrors what QtUser reads from widgets. Pages report width "x" height, like the label pixmap
  // in a scroll area. A check reads "1" if its value holds any character other than a space or
  // '0': "0 " gives "0", "10" gives "1". A missing control gives "".
  std::string shown(int32_t control) const override {
    const ui::ControlState* c = state(control);
    if (c == nullptr) return "";
    switch (c->desc->kind) {
      case ui::ControlKind::kButton:
      case ui::ControlKind::kText:
      case ui::ControlKind::kPrompt: return c->text;
      case ui::ControlKind::kPage:
        return std::to_string(c->width) + "x" + std::to_string(c->height);
      case ui::ControlKind::kCheck: {
        const auto v = c->value.find_first_not_of(" 0");
        return v == std::string::npos ? "0" : "1";
      }
      default: return c->value;
    }
  }
  // Returns a copy of the control's rows, or an empty list when there is no target window or no
  // such control.
  std::vector<std::vector<std::string>> rows(int32_t control) const override {
    const ui::ControlState* c = state(control);
    return c == nullptr ? std::vector<std::vector<std::string>>{} : c->rows;
  }
  std::string status(int32_t zone) const override {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? "" : w->status(zone);
  }
  std::string title() const override {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? "" : w->title();
  }
  int32_t focused() const override {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? 0 : w->focus();
  }
  // False for a missing control or no target window, so callers need no null check.
  bool usable(int32_t control) const override {
    const ui::ControlState* c = state(control);
    return c != nullptr && c->enabled && !c->hidden;
  }

 private:
  // f queues the events before they are counted. pushed_ here and the count inside HookedScript
  // advance by the same amount, which keeps then() positions and hook checks aligned.
  template <typename F>
  void counted(F f, size_t actions = 1) {
    f();
    pushed_ += actions;
    for (size_t i = 0; i < actions; ++i) s_.CountAction();
  }
  size_t pushed_ = 0;
  // Null when there is no target window. Every caller turns null into an empty or false answer.
  static const ui::ControlState* state(int32_t control) {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? nullptr : w->control(control);
  }
  // The backend object is owned by the installed backend, not by this user.
  HookedScript& s_;
};

class QtUser : public User {
 public:
  // b_ is declared before u_, so it is bound before u_ is built from it.
  QtUser() : b_(ui::qt::Install()), u_(std::make_unique<ui::qt::QtUser>(b_)) {}
  // The Qt backend and its application object go with the person, before
  // the process ends.
  ~QtUser() override {
    // u_ is built on b_, so it is destroyed first, while b_ is still the installed backend.
    u_.reset();
    ui::UseScriptedBackend();
  }
  const char* name() const override { return "qt"; }
  void type(int32_t c, std::string text) override { u_->type(c, std::move(text)); }
  void click(int32_t c) override { u_->click(c); }
  void check(int32_t c, bool on) override { u_->check(c, on); }
  void key(int32_t code, int32_t c) override { u_->key(code, c); }
  void select(int32_t c, int32_t row) override { u_->select(c, row); }
  void DoubleClick(int32_t c, int32_t row) override { u_->DoubleClick(c, row); }
  void close() override { u_->close(); }
  void timer() override { u_->timer(); }
  void answer(int32_t b) override { u_->answer(b); }
  void AnswerPrinterDialog(bool chosen) override { u_->AnswerPrinterDialog(chosen); }
  void then(std::function<void()> f) override { u_->then(std::move(f)); }
  std::vector<Shown> messages() const override {
    std::vector<Shown> out;
    for (const auto& m : u_->messages()) out.push_back({m.text, m.caption, m.buttons, m.answer});
    return out;
  }
  std::vector<std::string> PrinterDialogs() const override { return u_->PrinterDialogs(); }
  int32_t starved() const override { return u_->starved(); }
  size_t PendingActions() const override { return u_->PendingActions(); }
  // Casts are tried in a fixed order, and a null widget fails every cast and gives "". A QCheckBox
  // is tested before QPushButton, so a check reads "1" or "0" rather than its label. A scroll area
  // whose child is a label reports that label's pixmap size, for example "595x842".
  std::string shown(int32_t control) const override {
    QWidget* w = widget(control);
    if (auto* le = qobject_cast<QLineEdit*>(w)) return le->text().toStdString();
    if (auto* cb = qobject_cast<QComboBox*>(w)) return cb->currentText().toStdString();
    if (auto* ch = qobject_cast<QCheckBox*>(w)) return ch->isChecked() ? "1" : "0";
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text().toStdString();
    if (auto* p = qobject_cast<QProgressBar*>(w)) return std::to_string(p->value());
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* a = qobject_cast<QScrollArea*>(w)) {
      auto* l = qobject_cast<QLabel*>(a->widget());
      if (l == nullptr) return "";
      const QPixmap p = l->pixmap();
      return std::to_string(p.width()) + "x" + std::to_string(p.height());
    }
    return "";
  }
  // Reads only top-level items, one string per column. Anything that is not a tree widget gives an
  // empty list.
  std::vector<std::vector<std::string>> rows(int32_t control) const override {
    std::vector<std::vector<std::string>> out;
    if (auto* t = qobject_cast<QTreeWidget*>(widget(control))) {
      for (int i = 0; i < t->topLevelItemCount(); ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < t->columnCount(); ++c)
          row.push_back(t->topLevelItem(i)->text(c).toStdString());
        out.push_back(std::move(row));
      }
    }
    return out;
  }
  // Zones count from 1 over the direct QLabel children of the status bar, in findChildren order.
  // Zone 2 reads labels[1]. Zone 0 or a zone past the last label gives "".
  std::string status(int32_t zone) const override {
    QWidget* top = window();
    if (top == nullptr) return "";
    auto* bar = top->findChild<QStatusBar*>();
    if (bar == nullptr) return "";
    const auto labels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return zone >= 1 && zone <= labels.size() ? labels[zone - 1]->text().toStdString() : "";
  }
  std::string title() const override {
    QWidget* top = window();
    return top == nullptr ? "" : top->windowTitle().toStdString();
  }
  // Maps Qt's focus widget back to a control number through the backend. With no target window the
  // answer is 0.
  int32_t focused() const override {
    KorWindow* w = Wsl$GetTargetWindow();
    QWidget* top = window();
    return w == nullptr || top == nullptr ? 0 : b_.ControlOf(*w, top->focusWidget());
  }
  // isVisibleTo checks visibility relative to the window rather than the screen. A control in a
  // window that is not itself shown still counts as visible.
  bool usable(int32_t control) const override {
    QWidget* w = widget(control);
    QWidget* top = window();
    return w != nullptr && top != nullptr && w->isVisibleTo(top) && w->isEnabled();
  }
  ui::qt::QtBackend& backend() { return b_; }

 private:
  QWidget* window() const {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? nullptr : b_.WindowWidget(*w);
  }
  QWidget* widget(int32_t control) const {
    KorWindow* w = Wsl$GetTargetWindow();
    return w == nullptr ? nullptr : b_.ControlWidget(*w, control);
  }
  ui::qt::QtBackend& b_;
  std::unique_ptr<ui::qt::QtUser> u_;
};

// Any name other than "qt" gives the scripted user.
inline std::unique_ptr<User> MakeUser(const std::string& backend) {
  if (backend == "qt") return std::make_unique<QtUser>();
  return std::make_unique<ScriptedUser>();
}

}  // namespace kor::test

#endif
