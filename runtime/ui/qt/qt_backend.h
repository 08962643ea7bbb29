// The Qt 6 Widgets backend of the window and report services (libkrunqt.so).
// Programs never include this header: they call Kor$UseQtBackend(). Tests
// and the screenshot program include it to reach the widgets a window is
// drawn with and to perform a person's actions on them (qt_user.h).
//
// Text crosses into Qt here and nowhere else: the runtime hands the backend
// UTF-8 (bound 1254 values are converted by the window services), and every
// QString is made with QString::fromStdString and read back with
// toStdString.
#ifndef KOR_UI_QT_QT_BACKEND_H
#define KOR_UI_QT_QT_BACKEND_H

#include <QtCore/QRectF>
#include <QtCore/QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kor/report.h"
#include "kor/window.h"

class QApplication;
class QDialog;
class QObject;
class QPainter;
class QPrinter;
class QProgressDialog;
class QWidget;

namespace kor::ui::qt {

class WindowView;

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

class QtBackend : public Backend {
 public:
  QtBackend();
  ~QtBackend() override;

  void opened(Window& w) override;
  void closed(Window& w) override;
  void refresh(Window& w, int32_t control) override;
  void focus(Window& w, int32_t control) override;
  UserEvent WaitEvent(Window& w) override;
  int32_t MessageBox(const MessageRequest& m) override;
  int32_t progress(Window* w, int32_t event, intptr_t param) override;
  void posted(Window* w, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void fatal(const std::string& text, const std::string& caption) override;
  bool PrinterDialog(const std::string& caption) override;
  int32_t print(const report::Document& doc, const PrintRequest& to) override;

  // A person's action on a window, from its widgets.
  void push(const Window* w, UserEvent e);

  // The top-level widget drawing an open window, and the widget of one of
  // its controls (nullptr when there is none).
  QWidget* WindowWidget(const Window& w) const;
  QWidget* ControlWidget(const Window& w, int32_t control) const;
  // The window drawn by a top-level widget.
  const Window* WindowOf(const QWidget* top) const;
  // The control a widget draws (0 when none).
  int32_t ControlOf(const Window& w, const QWidget* widget) const;

  // Runs when a loop waits and no action of a person is queued: it performs
  // the next one (tests, the screenshot program). While it is set, loops
  // never block.
  void SetIdleHook(std::function<void()> hook) { idle_hook_ = std::move(hook); }
  // Runs once each modal dialog (message box, printer dialog) is up.
  void SetModalHook(std::function<void(QDialog*)> hook) { modal_hook_ = std::move(hook); }
  // What the window's timer does when it fires.
  void FireTimer(const Window& w);
  // Where pages go when no printer is installed and none was chosen.
  QString FallbackPdf() const;

 private:
  int32_t RunModal(QDialog& dialog);

  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QObject> key_filter_;
  std::map<const Window*, std::unique_ptr<WindowView>> views_;
  std::mutex mu_;  // events_: posted messages may come from other threads
  std::deque<std::pair<const Window*, UserEvent>> events_;
  std::function<void()> idle_hook_;
  std::function<void(QDialog*)> modal_hook_;
  std::unique_ptr<QPrinter> printer_;
  bool printer_chosen_ = false;
  std::unique_ptr<QProgressDialog> progress_;
};

// Installs a Qt backend as the process's backend and returns it.
QtBackend& Install();

// Draws a report page into `target` (page units scaled to it).
void RenderPage(QPainter& painter, const report::Page& page, const QRectF& target);
// Draws the university's emblem inside `box` (a circle as large as fits).
void DrawEmblem(QPainter& painter, const QRectF& box);

}  // namespace kor::ui::qt

#endif
