// The Qt backend: the application object, the queue of a person's actions,
// keys, message boxes, progress, the printer dialog and printing.
#include "qt_backend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtGui/QKeyEvent>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtPrintSupport/QPrinterInfo>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "window_view.h"

namespace kor::ui::qt {
namespace {

// Qt wants argc and argv alive as long as the application object.
int g_argc = 1;
// Kept as a writable array because QApplication takes a char** argv; g_argc counts the one entry
// before the nullptr terminator.
char g_arg0[] = "kolvari";
char* g_argv[] = {g_arg0, nullptr};

// Keys a window reports to its program. Text keys stay with the widget that
// has the focus; so do Delete, Page Up and Page Down inside a field or list.
int32_t KeyCode(const QKeyEvent& e, const QWidget* focus) {
  // Only the focus widget's type decides which keys stay with Qt: Delete edits the text of a line
  // edit, and Page Up and Page Down move through an item view such as a tree or a combo's popup
  // list.
  const bool in_text = qobject_cast<const QLineEdit*>(focus) != nullptr;
  const bool in_list = qobject_cast<const QAbstractItemView*>(focus) != nullptr;
  switch (e.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KOR_KEY_ENTER;
    case Qt::Key_Escape: return KOR_KEY_ESCAPE;
    case Qt::Key_Insert: return KOR_KEY_INSERT;
    case Qt::Key_Delete: return in_text ? 0 : KOR_KEY_DELETE;
    case Qt::Key_PageUp: return in_list ? 0 : KOR_KEY_PAGEUP;
    case Qt::Key_PageDown: return in_list ? 0 : KOR_KEY_PAGEDOWN;
    default: break;
  }
  // F1 to F12 are consecutive in Qt, so F5 yields KOR_KEY_F1 + 4; every other key returns 0, which
  // tells the filter to leave the key to Qt.
  if (e.key() >= Qt::Key_F1 && e.key() <= Qt::Key_F12) return KOR_KEY_F1 + (e.key() - Qt::Key_F1);
  return 0;
}

// Watches the keys pressed in the runtime's windows.
class KeyFilter : public QObject {
 public:
  // The backend owns this filter through key_filter_ and removes it from the application before
  // deleting it.
  explicit KeyFilter(QtBackend& b) : backend_(b) {}

  // Installed on the application object, so it sees events for every object; returning true
  // swallows the key, and returning false passes it on to the widget as usual.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(obj);
    // A key press is seen where it is sent: the focused widget, or the window.
    if (widget == nullptr || (widget != QApplication::focusWidget() && !widget->isWindow()))
      return false;
    // Keys in windows the backend did not open (message boxes, the progress and printer dialogs)
    // have no Window and go to Qt untouched.
    QWidget* top = widget->window();
    const Window* w = backend_.WindowOf(top);
    if (w == nullptr) return false;
    auto* key = static_cast<QKeyEvent*>(ev);
    // The code depends on the window's focus widget, not on obj, because obj is the window itself
    // when no child has the focus.
    QWidget* focus = top->focusWidget();
    const int32_t code = KeyCode(*key, focus);
    if (code == 0) return false;
    // WindowOf only matches widgets held in views_, so top is a WindowView here.
    auto* view = static_cast<WindowView*>(top);
    // Enter on a button presses it, as a person expects of a focused button.
    if (code == KOR_KEY_ENTER) {
      if (auto* b = qobject_cast<QAbstractButton*>(focus)) {
        b->click();
        return true;
      }
    }
    // Enter or Escape in a field first accepts what was typed.
    const int32_t control = view->ControlOf(focus);
    if (code == KOR_KEY_ENTER || code == KOR_KEY_ESCAPE) view->commit(control);
    UserEvent e = UserEvent::of(UserEvent::Kind::kKey, control);
    e.key = code;
    // Queued under the mutex; WaitEvent for this window takes it later.
    backend_.push(w, std::move(e));
    return true;
  }

 private:
  QtBackend& backend_;
};

// Any other code, 0 included, shows the box without an icon.
QMessageBox::Icon IconOf(int32_t icon) {
  switch (icon) {
    case KOR_ICON_INFORMATION: return QMessageBox::Information;
    case KOR_ICON_QUESTION: return QMessageBox::Question;
    case KOR_ICON_EXCLAMATION: return QMessageBox::Warning;
    case KOR_ICON_HAND: return QMessageBox::Critical;
    default: return QMessageBox::NoIcon;
  }
}

// When an application object already exists, app_ stays empty, so this backend never deletes an
// object it did not make.
void MakeApplication(std::unique_ptr<QApplication>& app) {
  if (QApplication::instance() != nullptr) return;
  // Headless (no display at all): Qt's offscreen platform draws in memory.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // The offscreen platform is chosen only when all three variables are unset or empty; a non-empty
  // QT_QPA_PLATFORM is left as it is.
  if ((platform == nullptr || *platform == '\0') && (x == nullptr || *x == '\0') &&
      (wl == nullptr || *wl == '\0'))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc, which is why g_argc and g_argv are globals rather than
  // locals.
  app = std::make_unique<QApplication>(g_argc, g_argv);
  QApplication::setApplicationName(QStringLiteral("kolvari"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  // A face with every Turkish letter, whatever the desktop's default is.
  QFont f(QStringLiteral("DejaVu Sans"), 10);
  QApplication::setFont(f);
}

}  // namespace

// The application must exist first: installEventFilter is called on QCoreApplication::instance().
QtBackend::QtBackend() {
  MakeApplication(app_);
  key_filter_ = std::make_unique<KeyFilter>(*this);
  QCoreApplication::instance()->installEventFilter(key_filter_.get());
}

// Set when the process ends: Qt's own static objects go before ours, so the
// application object can no longer be torn down; it is left to the end of
// the process, still reachable through Qt's own pointer to it.
std::atomic<bool> g_process_ending{false};

// On a normal teardown the filter is removed, then the progress dialog, views and printer go
// before the application object. At process end every pointer is released instead of deleted.
QtBackend::~QtBackend() {
  if (g_process_ending) {
    for (auto& [w, view] : views_) (void)view.release();
    (void)key_filter_.release();
    (void)progress_.release();
    (void)printer_.release();
    (void)app_.release();
    return;
  }
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(key_filter_.get());
  progress_.reset();
  views_.clear();
  printer_.reset();
  key_filter_.reset();
  app_.reset();
}

// The parent is the visible view met last in map order. The map is ordered by Window address, not
// by opening order. A window with a parent is made application-modal.
void QtBackend::opened(Window& w) {
  QWidget* parent = nullptr;
  for (const auto& [win, view] : views_)
    if (view->isVisible()) parent = view.get();
  auto view = std::make_unique<WindowView>(*this, w, parent);
  if (parent != nullptr) view->setWindowModality(Qt::ApplicationModal);
  view->show();
  view->raise();
  view->activateWindow();
  QApplication::setActiveWindow(view.get());
  // The first field takes the focus, as the window's tab order begins there.
  if (QWidget* first = view->nextInFocusChain(); first != nullptr) {
    QWidget* w = first;
    do {
      if (w->isVisibleTo(view.get()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
        w->setFocus(Qt::TabFocusReason);
        break;
      }
      w = w->nextInFocusChain();
    } while (w != first && w != view.get());
  }
  views_[&w] = std::move(view);
  // This lets the new window show and paint before control returns to the program.
  QCoreApplication::processEvents();
}

// An unknown window is ignored. Its queued events are dropped under the lock. WaitEvent matches
// them by pointer, so otherwise they would stay queued and could reach a later Window at the same
// address.
void QtBackend::closed(Window& w) {
  auto it = views_.find(&w);
  if (it == views_.end()) return;
  it->second->dispose();
  views_.erase(it);
  {
    std::lock_guard lock(mu_);
    std::erase_if(events_, [&w](const auto& e) { return e.first == &w; });
  }
  // Each remaining visible view is activated in map order, so the last one becomes the active
  // window.
  for (auto& [win, view] : views_) {
    (void)win;
    if (view->isVisible()) {
      view->activateWindow();
      QApplication::setActiveWindow(view.get());
    }
  }
  QCoreApplication::processEvents();
}

void QtBackend::refresh(Window& w, int32_t control) {
  auto it = views_.find(&w);
  if (it == views_.end()) return;
  it->second->refresh(control);
  // A program busy filling a list does not wait for events; let the window
  // draw what changed, now and then.
  static auto last = std::chrono::steady_clock::now();
  const auto now = std::chrono::steady_clock::now();
  if (now - last > std::chrono::milliseconds(50)) {
    last = now;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void QtBackend::focus(Window& w, int32_t control) {
  auto it = views_.find(&w);
  if (it != views_.end()) it->second->FocusControl(control);
}

// Called from the key filter, the widgets, FireTimer and posted. A nullptr window marks an event
// that any window's WaitEvent may take.
void QtBackend::push(const Window* w, UserEvent e) {
  std::lock_guard lock(mu_);
  events_.emplace_back(w, std::move(e));
}

void QtBackend::FireTimer(const Window& w) {
  {
    std::lock_guard lock(mu_);
    // A timer that fired while the program was busy counts once.
    for (const auto& e : events_)
      if (e.first == &w && e.second.kind == UserEvent::Kind::kTimer) return;
  }
  push(&w, UserEvent::of(UserEvent::Kind::kTimer));
}

// Takes the first event, in queue order, that belongs to w or to no window; events for other
// windows stay queued. Without an idle hook it blocks inside Qt until any event arrives, and
// posted() sends one to end that wait. With a hook it never blocks: the hook runs, processEvents
// delivers the hook's effects, and the queue is checked again.
UserEvent QtBackend::WaitEvent(Window& w) {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first == &w || it->first == nullptr) {
          UserEvent e = std::move(it->second);
          events_.erase(it);
          return e;
        }
      }
    }
    if (idle_hook_) {
      idle_hook_();
      QCoreApplication::processEvents();
      continue;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

int32_t QtBackend::RunModal(QDialog& dialog) {
  if (modal_hook_) {
    auto hook = modal_hook_;
    // A zero-delay timer with the dialog as context runs the hook inside exec's own loop, once the
    // dialog is up. The timer is dropped if the dialog goes first. The hook is copied, so a later
    // SetModalHook does not change it.
    QTimer::singleShot(0, &dialog, [hook, &dialog] { hook(&dialog); });
  }
  return dialog.exec();
}

// Buttons are numbered from 1 in request order, all with the accept role; with none requested a
// single default button is added. The result is the number of the clicked button.
int32_t QtBackend::MessageBox(const MessageRequest& m) {
  QWidget* parent = QApplication::activeWindow();
  QMessageBox box(IconOf(m.icon), Q(m.caption), Q(m.text), QMessageBox::NoButton, parent);
  std::vector<QPushButton*> buttons;
  for (const std::string& b : m.buttons)
    buttons.push_back(box.addButton(Q(b), QMessageBox::AcceptRole));
  if (buttons.empty())
    buttons.push_back(box.addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole));
  // A default_button of 0 or 1 gives index 0. A default_button of 3 with two buttons gives def 2,
  // which is clamped to index 1, the last button.
  const size_t def = static_cast<size_t>(std::max(m.default_button, 1)) - 1;
  box.setDefaultButton(buttons[std::min(def, buttons.size() - 1)]);
  // Escape and the window's close button both count as a click on the last button.
  box.setEscapeButton(buttons.back());
  RunModal(box);
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return static_cast<int32_t>(i + 1);
  // Reached only when no listed button was clicked; m.default_button is returned as given, not
  // clamped.
  return m.default_button;
}

int32_t QtBackend::progress(Window* w, int32_t event, intptr_t param) {
  switch (event) {
    case KOR_EVENT_PROGRESS_START:
      // Making a dialog replaces any earlier one. The range is 0 to 100, and a minimum duration of
      // 0 shows it at once.
      progress_ = std::make_unique<QProgressDialog>(
          QStringLiteral("İşlem sürüyor. Lütfen Bekleyiniz..."), QStringLiteral("İptal"), 0, 100,
          QApplication::activeWindow());
      progress_->setWindowTitle(QStringLiteral("Dikkat"));
      progress_->setMinimumDuration(0);
      progress_->setValue(0);
      break;
    case KOR_EVENT_PROGRESS:
      // Values are clamped, so 150 shows 100 and -5 shows 0. Without a prior start this does
      // nothing.
      if (progress_) progress_->setValue(static_cast<int>(std::clamp<intptr_t>(param, 0, 100)));
      break;
    case KOR_EVENT_PROGRESS_END: {
      // Returns 1 when the person cancelled, then destroys the dialog.
      const bool cancelled = progress_ && progress_->wasCanceled();
      progress_.reset();
      return cancelled ? 1 : 0;
    }
    default: return 0;
  }
  // Pumping events lets the dialog paint and a click on its cancel button register; from then on
  // every call returns 1.
  QCoreApplication::processEvents();
  return progress_ && progress_->wasCanceled() ? 1 : 0;
}

// The message's arguments are not read here; the call only wakes a waiting loop. The kNone event
// belongs to no window, so whichever window's WaitEvent looks first takes it.
void QtBackend::posted(Window* w, uint32_t, uintptr_t, intptr_t) {
  // The message waits in the runtime's queue; a loop blocked in Qt must wake
  // and look at it.
  push(nullptr, UserEvent::of(UserEvent::Kind::kNone));
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
}

void QtBackend::fatal(const std::string& text, const std::string& caption) {
  // A single OK button; the modal hook sees this box like any message box.
  QMessageBox box(QMessageBox::Critical, Q(caption), Q(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  RunModal(box);
}

QString QtBackend::FallbackPdf() const {
  return QString::fromStdString(platform::JoinPath(platform::KorHome(), "yazici.pdf"));
}

// The printer is made on first use and kept, so what the dialog set stays for later prints. The
// PDF fallback is applied only when no printer is installed and no output file is set yet. Once a
// dialog has been accepted, printer_chosen_ stays true.
bool QtBackend::PrinterDialog(const std::string& caption) {
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (QPrinterInfo::availablePrinterNames().isEmpty() && printer_->outputFileName().isEmpty()) {
    QDir().mkpath(QFileInfo(FallbackPdf()).absolutePath());
    printer_->setOutputFileName(FallbackPdf());
  }
  QPrintDialog dialog(printer_.get(), QApplication::activeWindow());
  dialog.setWindowTitle(Q(caption));
  const bool chosen = RunModal(dialog) == QDialog::Accepted;
  printer_chosen_ = printer_chosen_ || chosen;
  return chosen;
}

// An empty document draws nothing and returns 0. Every page uses the first page's size, read in
// tenths of a millimetre: a width of 2100 gives 210 mm.
int32_t QtBackend::print(const report::Document& doc, const PrintRequest& to) {
  if (doc.pages.empty()) return 0;
  const report::Page& first = *doc.pages.front();
  const QPageSize size(QSizeF(first.width / 10.0, first.height / 10.0), QPageSize::Millimeter,
                       QString(), QPageSize::ExactMatch);
  // Returns KOR_ERR_ACCESS_DENIED when painting cannot begin. new_page runs before every page but
  // the first, and a failed new page or end gives KOR_ERR_WRITE_FAULT.
  auto draw = [&doc](QPagedPaintDevice& device, auto new_page) -> int32_t {
    QPainter p;
    if (!p.begin(&device)) return KOR_ERR_ACCESS_DENIED;
    p.setRenderHint(QPainter::Antialiasing);
    bool first_page = true;
    for (const report::Page* page : doc.pages) {
      if (!first_page && !new_page()) return KOR_ERR_WRITE_FAULT;
      first_page = false;
      // The viewport spans the device's whole paint area, so each page is scaled to fill it.
      const QRect r = p.viewport();
      RenderPage(p, *page, QRectF(r));
    }
    return p.end() ? 0 : KOR_ERR_WRITE_FAULT;
  };
  // A PDF path writes straight to that file at 300 dpi with no margins and leaves printer_ alone.
  if (!to.pdf_path.empty()) {
    QPdfWriter writer(Q(to.pdf_path));
    writer.setResolution(300);
    writer.setPageSize(size);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(Q(doc.title));
    writer.setCreator(QStringLiteral("kolvari"));
    return draw(writer, [&writer] { return writer.newPage(); });
  }
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // The fallback PDF is used here only when no printer dialog was ever accepted.
  if (!printer_chosen_ && QPrinterInfo::availablePrinterNames().isEmpty() &&
      printer_->outputFileName().isEmpty()) {
    QDir().mkpath(QFileInfo(FallbackPdf()).absolutePath());
    printer_->setOutputFileName(FallbackPdf());
  }
  printer_->setPageSize(size);
  // Full-page mode puts the painter's origin at the paper's corner instead of the printable area's
  // corner.
  printer_->setFullPage(true);
  printer_->setDocName(Q(doc.title));
  QPrinter* printer = printer_.get();
  return draw(*printer, [printer] { return printer->newPage(); });
}

QWidget* QtBackend::WindowWidget(const Window& w) const {
  auto it = views_.find(&w);
  return it == views_.end() ? nullptr : it->second.get();
}

QWidget* QtBackend::ControlWidget(const Window& w, int32_t control) const {
  auto it = views_.find(&w);
  return it == views_.end() ? nullptr : it->second->widget(control);
}

// A linear scan over every open view.
const Window* QtBackend::WindowOf(const QWidget* top) const {
  for (const auto& [w, view] : views_)
    if (view.get() == top) return w;
  return nullptr;
}

int32_t QtBackend::ControlOf(const Window& w, const QWidget* widget) const {
  auto it = views_.find(&w);
  return it == views_.end() ? 0 : it->second->ControlOf(widget);
}

// SetBackend takes ownership; the returned reference refers to that backend. The atexit handler is
// registered once however often Install runs, and it makes every backend's destructor release
// instead of delete.
QtBackend& Install() {
  auto b = std::make_unique<QtBackend>();
  QtBackend& ref = *b;
  SetBackend(std::move(b));
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { g_process_ending = true; }); });
  return ref;
}

}  // namespace kor::ui::qt

// Exported by name from the shared library; it always returns 0.
extern "C" __attribute__((visibility("default"))) int32_t KorQt$Install(void) {
  kor::ui::qt::Install();
  return 0;
}
