/*
 * kor/window.h — the host runtime's window services.
 *
 * A screen procedure loads its window definition by module and window
 * identifier, opens it and takes events one at a time:
 *
 *   KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
 *   Kor$OPENwindow(w);
 *   while (Kor$ACCEPT()) {
 *     switch (Kor$EVENT()) { ... Kor$ACCEPTED() ... }
 *   }
 *   Kor$CLOSEwindow(w);
 *
 * The open window is the target of every control service (Kor$DISPLAY,
 * Kor$ENABLE, ...). Windows nest: opening one makes it the target, closing it
 * gives the target back to the previous one (a nested window is modal).
 *
 * The first event of a window is 515 (open). A close request (the user
 * closes the window, or the program posts 513) is delivered as event 513, and
 * the next Kor$ACCEPT answers 0: the loop ends.
 *
 * Events come first from the window's own queue (Kor$POST, PostMessageA,
 * completion), then from the user through the window backend.
 *
 * Text: captions, labels and messages given to these services are UTF-8.
 * Variables bound to controls hold ANSI (1254) bytes like every record field;
 * the services convert between the two when they copy values.
 */
#ifndef KOR_WINDOW_H
#define KOR_WINDOW_H

#include <stdint.h>

#include "kor/abi.h"

#ifdef __cplusplus
#include <memory>
#include <string>
#include <string_view>
#include <vector>
extern "C" {
#endif

typedef struct KorWindow KorWindow;
struct KorQueue;

/* Events. */
enum KorEvent {
  KOR_EVENT_ACCEPTED = 1,     /* a control's value was accepted / button pressed */
  KOR_EVENT_NEWSELECTION = 2, /* list highlight or sheet tab changed */
  KOR_EVENT_ALERTKEY = 0x106, /* a key was pressed (Kor$KEYCODE) */
  KOR_EVENT_CLOSEWINDOW = 513,
  KOR_EVENT_OPENWINDOW = 515,
  KOR_EVENT_TIMER = 523,
  KOR_EVENT_COMPLETED = 549,   /* every required field is filled (after Kor$SELECT(0)) */
  KOR_EVENT_DEFERRED = 0x2420, /* posted by a driver with its control block: the loop
                                  has run the deferred rebuild (RESUME_DEFERRED) when
                                  the program sees this event */
  KOR_EVENT_PROGRESS_START = 0x1640,
  KOR_EVENT_PROGRESS = 0x1641,
  KOR_EVENT_PROGRESS_END = 0x1642
};

/* Key codes (Kor$KEYCODE). Escape and Enter reach the program as keys only
 * in a window without a cancel (Escape) or default (Enter) button; with one,
 * the key presses that button (event 1 with the key as Kor$KEYCODE). */
enum KorKey {
  KOR_KEY_ENTER = 13,
  KOR_KEY_ESCAPE = 27,
  KOR_KEY_PAGEUP = 0x21,
  KOR_KEY_PAGEDOWN = 0x22,
  KOR_KEY_INSERT = 0x2D,
  KOR_KEY_DELETE = 0x2E,
  KOR_KEY_F1 = 0x70,          /* F1..F12 are 0x70..0x7B */
  KOR_KEY_MOUSELEFT2 = 0x0A02 /* double click: comes with an accepted list */
};

/* Message box icons. */
enum KorIcon {
  KOR_ICON_NONE = 0,
  KOR_ICON_INFORMATION = 1,
  KOR_ICON_QUESTION = 2,
  KOR_ICON_EXCLAMATION = 3,
  KOR_ICON_HAND = 4
};

/* Control properties (Kor$SETPROP / Kor$GETPROP). */
enum KorProp {
  KOR_PROP_TEXT = 1,    /* caption of a control; control 0: the window title */
  KOR_PROP_VALUE = 2,   /* the value shown (entries, progress position as decimal) */
  KOR_PROP_ENABLED = 3, /* "1"/"0" */
  KOR_PROP_HIDDEN = 4,  /* "1"/"0" */
  KOR_PROP_CHOICE = 5,  /* selected list row / sheet tab, decimal */
  KOR_PROP_RANGE = 6    /* progress bar maximum, decimal */
};

/* Loads a registered window definition; NULL (KOR_ERR_NOT_FOUND) when none
 * has these identifiers (compared without regard to case). */
KorWindow* Kor$pwopen(const char* module, const char* window);
KorWindow* Kor$paopen(const char* module, const char* window);
/* Shows the window and makes it the target; queues event 515. */
void Kor$OPENwindow(KorWindow* w);
/* Closes and frees the window; the previous window becomes the target. */
void Kor$CLOSEwindow(KorWindow* w);
KorWindow* Wsl$GetTargetWindow(void);
void Kor$SETTARGET(KorWindow* w);

/* Next event of the target window: its code, or 0 when the loop ends. */
int32_t Kor$ACCEPT(void);
int32_t Kor$EVENT(void);
/* The control accepted by the current event, 0 when it is not event 1. */
int32_t Kor$ACCEPTED(void);
/* The control the current event concerns, 0 for window events. */
int32_t Kor$FIELD(void);
int32_t Kor$KEYCODE(void);
/* Parameters of a posted message (PostMessageA) being delivered. */
uintptr_t Kor$EVENTWPARAM(void);
intptr_t Kor$EVENTLPARAM(void);

/* Queues an event for the target window (control 0 for window events). */
void Kor$POST(int32_t event, int32_t control);
/* control > 0: give it the focus (and for a list, row > 0 highlights that
 * row; for a sheet, the tab). control 0: complete the window: check every
 * required entry; the first empty one shows its message and gets the focus,
 * else event 549 is queued. */
void Kor$SELECT(int32_t control, int32_t row);
/* Copies bound variables into their controls and redraws (0: every control). */
void Kor$DISPLAY(int32_t control);
/* Copies controls back into their bound variables (0: every control). */
void Kor$UPDATE(int32_t control);
void Kor$ENABLE(int32_t control);
void Kor$DISABLE(int32_t control);
void Kor$HIDE(int32_t control);
void Kor$UNHIDE(int32_t control);
/* Highlighted row of a list (tab of a sheet); 0 when none. */
int32_t Kor$CHOICE(int32_t control);
void Kor$SETPROP(int32_t control, int32_t prop, const char* value);
/* Pushes the property's text on the value stack; returns its length. */
int32_t Kor$GETPROP(int32_t control, int32_t prop);
/* Status bar zone text (zones from 1). */
void Kor$STATUS(int32_t zone, const char* text);

/* Binds a control to a program variable of a runtime type (strings, integers,
 * reals, DECIMAL/PDECIMAL with `places`, DATE, TIME; a LONG with a date or
 * time picture holds the count). The control's picture formats the value. */
void Kor$BINDcontrol(int32_t control, void* address, int32_t type, int32_t size, int32_t places);
/* Shows a queue in a list control; the list's columns name queue fields. */
void Kor$BINDlist(int32_t control, struct KorQueue* q);

/* A message box. buttons: captions separated by '|' ('&' marks the access
 * key), "" for a single "Tamam". Returns the chosen button's number (1..n). */
int32_t Kor$MessageBox(const char* text, const char* caption, int32_t icon, const char* buttons,
                       int32_t default_button);

/* Ends the runtime's windows (last call of the program). */
void Wsl$CloseDown(void);

/* Draws windows, message boxes and reports with the Qt backend (libkrunqt.so,
 * beside the executable or on the loader path) from now on. Without a
 * display, Qt's offscreen platform stands in. 0, or KOR_ERR_NOT_FOUND when
 * the backend library cannot be loaded (the current backend stays). */
int32_t Kor$UseQtBackend(void);

/* ---- desktop services ------------------------------------------------------ */

/* Makes `path` the current folder (pictures named without a folder, such as
 * a student's photograph, are read from there). 0, or KOR_ERR_PATH_NOT_FOUND
 * (also set as the error) when it is not a folder. */
int32_t Kor$SETPATH(const char* path);
/* Pushes the current folder on the value stack; returns its length. */
int32_t Kor$PATH(void);
/* Starts a program: a command line, the program first. "calc.exe" (any case,
 * with or without ".exe") starts the desktop's calculator when one is
 * installed, else says so in a message box. wait = 0 returns at once with 0;
 * otherwise waits and returns the program's exit status. KOR_ERR_NOT_FOUND
 * (also set as the error) when the program cannot be started. */
int32_t Kor$RUN(const char* command, int32_t wait);

#ifdef __cplusplus
}

/* ------------------------------------------------------------------------ */
/* C++ side: window descriptions and the backend interface.                  */
/* ------------------------------------------------------------------------ */
namespace kor::report {
struct Page;
struct Document;
}  // namespace kor::report

namespace kor::ui {

enum class ControlKind : uint8_t {
  kPrompt,  // a label in front of an entry
  kText,    // text shown, not editable
  kEntry,
  kDropList,
  kCheck,
  kButton,
  kList,
  kProgress,
  kSheet,  // a set of tabs; its tabs are the controls whose parent it is
  kTab,
  kGroup,
  kImage,       // a picture file (its value: the file name)
  kMenuItem,    // parent 0: a menu of the menu bar; else an item of its parent menu
  kCombo,       // a drop list that also takes typed text
  kOption,      // an option group: one choice of `choices`, its text is the value
  kToolButton,  // a button of the window's toolbar
  kPage,        // a report page shown in a preview
};

// Buttons that keys press: Enter presses the default button, Escape the
// cancel button.
enum class ButtonRole : uint8_t { kNone, kDefault, kCancel };

struct ListColumn {
  std::string heading;
  int32_t field = 0;    // 1-based field number in the bound queue's description
  std::string picture;  // as the values services read it; "" shows raw text
  int32_t width = 0;    // characters, 0 = automatic
};

struct ControlDesc {
  int32_t id = 0;  // unique in the window, > 0
  ControlKind kind = ControlKind::kText;
  std::string text;  // label, button caption, tab title
  std::string picture;
  int32_t parent = 0;  // enclosing sheet/tab/group control, 0 = the window
  bool required = false;
  std::string required_message;  // "" = text + " Boş Geçmeyiniz..."
  bool disabled = false;
  bool hidden = false;
  std::vector<ListColumn> columns;      // lists
  std::vector<std::string> choices;     // fixed drop-list entries, option group choices
  int32_t range = 100;                  // progress bars
  ButtonRole role = ButtonRole::kNone;  // buttons
  bool password = false;                // entries: typed text is not shown
  int32_t width = 0;                    // entries: characters, 0 = from the picture
};

struct WindowDesc {
  std::string module;  // "KOLVARI$abd"
  std::string id;      // "P3$ABDEKRAN"
  std::string title;
  std::vector<ControlDesc> controls;
  int32_t timer = 0;  // hundredths between timer events, 0 = none
  int32_t status_zones = 0;
};

// Registers a description; false when the identifiers are already taken or
// the description is unusable (duplicate or non-positive control ids).
bool RegisterWindow(WindowDesc desc);
const WindowDesc* FindWindow(std::string_view module, std::string_view id);

// What a backend sees of a control: the runtime keeps this state, backends draw it.
struct ControlState {
  const ControlDesc* desc = nullptr;
  std::string text;   // caption (starts as the description's text)
  std::string value;  // UTF-8 text shown
  bool enabled = true;
  bool hidden = false;
  int32_t choice = 0;  // list row / sheet tab
  int32_t range = 100;
  std::vector<std::vector<std::string>> rows;  // list rows as shown (UTF-8)
  // Report page views: the page shown and its size on the screen (pixels).
  std::shared_ptr<const report::Page> page;
  int32_t width = 0, height = 0;
};

// A user action on a window, as a backend reports it.
struct UserEvent {
  // kNone: nothing the user did (a message was posted from elsewhere); the
  // loop looks at its queues again.
  enum class Kind : uint8_t { kAccept, kKey, kSelect, kClose, kTimer, kRaw, kNone };
  Kind kind = Kind::kClose;
  int32_t control = 0;
  bool has_value = false;
  std::string value;  // kAccept with has_value: the new text (UTF-8)
  int32_t key = 0;    // kKey, or the key that accepted (kAccept)
  int32_t row = 0;    // kSelect
  int32_t event = 0;  // kRaw

  static UserEvent of(Kind k, int32_t control = 0) {
    UserEvent e;
    e.kind = k;
    e.control = control;
    return e;
  }
};

struct MessageRequest {
  std::string text, caption;
  int32_t icon = 0;
  std::vector<std::string> buttons;  // captions as given, '&' kept
  int32_t default_button = 1;
};

// Where kept report pages go: the printer chosen last (Kor$PRINTERDIALOG),
// else the default one, or a PDF file.
struct PrintRequest {
  std::string pdf_path;  // "" = the printer
};

class Window;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void opened(Window& w) {}
  virtual void closed(Window& w) {}
  // The control's state changed (0: the whole window).
  virtual void refresh(Window& w, int32_t control) {}
  // The program gives a control the focus (Kor$SELECT, an empty required field).
  virtual void focus(Window& w, int32_t control) {}
  // The next user action on w; blocks until there is one.
  virtual UserEvent WaitEvent(Window& w) = 0;
  virtual int32_t MessageBox(const MessageRequest& m) = 0;
  // A progress event from a driver (0x1640/0x1641/0x1642); nonzero cancels.
  virtual int32_t progress(Window* w, int32_t event, intptr_t param) { return 0; }
  // A posted message (seen before the window's loop gets it).
  virtual void posted(Window* w, uint32_t message, uintptr_t wparam, intptr_t lparam) {}
  // The program stops with this text (Kor$STOP, Kor$rterr).
  virtual void fatal(const std::string& text, const std::string& caption) {}
  // The printer dialog: true when a printer was chosen (it is used from now on).
  virtual bool PrinterDialog(const std::string& caption) { return true; }
  // Sends the pages of a document to the printer or a PDF file: 0, or a
  // runtime error code.
  virtual int32_t print(const report::Document& doc, const PrintRequest& to) { return 0; }
};

// The process's backend. Until one is set, a scripted backend with an empty
// script stands in: message boxes answer their default button and event
// loops end at once.
Backend& backend();
void SetBackend(std::unique_ptr<Backend> b);

// An open window. The runtime owns it from Kor$pwopen to Kor$CLOSEwindow.
class Window {
 public:
  const WindowDesc& desc() const { return *desc_; }
  const std::string& title() const { return title_; }
  bool is_open() const { return open_; }
  ControlState* control(int32_t id);
  const std::vector<ControlState>& controls() const { return controls_; }
  int32_t focus() const { return focus_; }
  const std::string& status(int32_t zone) const;

  // Runtime-side parts (defined by the window services).
  struct Binding;
  struct Pending {
    int32_t event = 0, control = 0, key = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
  };

  explicit Window(const WindowDesc* desc);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
  friend struct WindowAccess;
  const WindowDesc* desc_;
  std::string title_;
  bool open_ = false;
  bool closing_ = false;  // event 513 was delivered: the next ACCEPT ends the loop
  bool ended_ = false;
  Pending current_;
  int32_t focus_ = 0;
  std::vector<ControlState> controls_;
  std::vector<Binding> bindings_;
  std::vector<std::string> status_;
  std::vector<Pending> pending_;
};

// The backend tests drive: user actions are queued in advance and consumed
// in order by whichever window's loop asks; everything shown is recorded.
class ScriptedBackend : public Backend {
 public:
  struct Shown {
    std::string text, caption;
    int32_t icon = 0;
    std::vector<std::string> buttons;
    int32_t answer = 0;
  };
  struct Progress {
    int32_t event = 0;
    intptr_t param = 0;
    int32_t answer = 0;
  };
  struct Posted {
    Window* window = nullptr;
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
  };
  struct Printed {
    std::string title;
    std::vector<int32_t> pages;  // page numbers, in order
    std::string pdf_path;
  };

  // Script.
  void accept(int32_t control) { push(UserEvent::of(UserEvent::Kind::kAccept, control)); }
  void accept(int32_t control, std::string value);
  // A double click on a list row: the list is accepted with KOR_KEY_MOUSELEFT2.
  void DoubleClick(int32_t control, int32_t row);
  void key(int32_t code, int32_t control = 0);
  void select(int32_t control, int32_t row);
  void close() { push(UserEvent::of(UserEvent::Kind::kClose)); }
  void timer() { push(UserEvent::of(UserEvent::Kind::kTimer)); }
  // The answer of the next message box (otherwise: its default button).
  void answer(int32_t button) { answers_.push_back(button); }
  // From the n-th progress event on (1-based), answer nonzero (cancel).
  void CancelProgressFrom(int32_t n) { cancel_from_ = n; }
  // The answer of the next printer dialog (otherwise: a printer is chosen).
  void AnswerPrinterDialog(bool chosen) { printer_answers_.push_back(chosen); }

  // What was shown.
  const std::vector<Shown>& messages() const { return messages_; }
  const std::vector<Progress>& ProgressEvents() const { return progress_; }
  const std::vector<Posted>& PostedMessages() const { return posted_; }
  const std::vector<std::string>& OpenedWindows() const { return opened_; }
  const std::string& FatalText() const { return fatal_; }
  const std::vector<Printed>& printed() const { return printed_; }
  // Captions of the printer dialogs shown.
  const std::vector<std::string>& PrinterDialogs() const { return printer_dialogs_; }
  // How often a loop asked for an event when the script was used up (each
  // time it was given a close request).
  int32_t starved() const { return starved_; }
  size_t PendingActions() const { return script_.size() - next_; }

  void opened(Window& w) override;
  UserEvent WaitEvent(Window& w) override;
  int32_t MessageBox(const MessageRequest& m) override;
  int32_t progress(Window* w, int32_t event, intptr_t param) override;
  void posted(Window* w, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void fatal(const std::string& text, const std::string& caption) override;
  bool PrinterDialog(const std::string& caption) override;
  int32_t print(const report::Document& doc, const PrintRequest& to) override;

 private:
  void push(UserEvent e) { script_.push_back(std::move(e)); }
  std::vector<UserEvent> script_;
  size_t next_ = 0;
  std::vector<int32_t> answers_;
  size_t next_answer_ = 0;
  int32_t cancel_from_ = 0;
  std::vector<Shown> messages_;
  std::vector<Progress> progress_;
  std::vector<Posted> posted_;
  std::vector<std::string> opened_;
  std::string fatal_;
  int32_t starved_ = 0;
  std::vector<bool> printer_answers_;
  size_t next_printer_answer_ = 0;
  std::vector<std::string> printer_dialogs_;
  std::vector<Printed> printed_;
};

// Installs a fresh scripted backend and returns it (owned by the runtime).
ScriptedBackend& UseScriptedBackend();

}  // namespace kor::ui

/* The C handle is the window itself. */
struct KorWindow : kor::ui::Window {
  using kor::ui::Window::Window;
};
#endif /* __cplusplus */

#endif /* KOR_WINDOW_H */
