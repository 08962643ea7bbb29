// The widgets of one open window, built from its description with Qt
// layouts: label–field rows, full-width lists, bars and tab sets, pictures
// in a column at the right, and the buttons in a row at the foot. The view
// reads the runtime's state of every control (refresh) and reports what a
// person does to the backend as user events.
#ifndef KOR_UI_QT_WINDOW_VIEW_H
#define KOR_UI_QT_WINDOW_VIEW_H

#include <QtWidgets/QMainWindow>

#include <map>
#include <string>
#include <vector>

#include "kor/window.h"

class QAction;
class QBoxLayout;
class QLabel;
class QTimer;

namespace kor::ui::qt {

class QtBackend;

class WindowView : public QMainWindow {
 public:
  WindowView(QtBackend& backend, Window& w, QWidget* parent);
  ~WindowView() override;

  // Copies the runtime's state of a control (0: every control, the title and
  // the status bar) into the widgets.
  void refresh(int32_t control);
  void FocusControl(int32_t control);
  QWidget* widget(int32_t control) const;
  int32_t ControlOf(const QWidget* w) const;
  // The window's own closing (Kor$CLOSEwindow), as opposed to a person's
  // request to close it.
  void dispose();
  QTimer* timer() const { return timer_; }
  // A person finished editing an entry or a combo's text: its new text is
  // accepted when it differs from what the runtime shows.
  void commit(int32_t control);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void build(QWidget* host, QBoxLayout* box, int32_t parent);
  QWidget* MakeField(const ControlDesc& c);
  void BuildMenus();
  void RefreshOne(ControlState& c);
  void push(UserEvent e);

  QtBackend& backend_;
  Window& window_;
  std::map<int32_t, QWidget*> widgets_;
  std::map<int32_t, QLabel*> labels_;      // a field's label
  std::map<int32_t, QAction*> actions_;    // menu items, toolbar buttons
  std::map<int32_t, QWidget*> tab_pages_;  // a tab's page in its sheet
  std::vector<QLabel*> zones_;
  QTimer* timer_ = nullptr;
  bool updating_ = false;  // widgets are being set from the runtime's state
  bool disposing_ = false;
  // Rows already shown by each list, so a growing list only adds its new rows.
  std::map<int32_t, std::vector<std::vector<std::string>>> shown_rows_;
};

}  // namespace kor::ui::qt

#endif
