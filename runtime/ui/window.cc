// Open windows, their controls and the accept loop.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kor/queue.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "kor/values.h"
#include "kor/window.h"
#include "platform/codepage.h"
#include "ui_internal.h"

namespace kor::ui {

// A control can have both a variable and a queue, because both binds fill the same slot. Display
// then refreshes the rows and the value.
struct Window::Binding {
  int32_t control = 0;
  void* address = nullptr;  // a program variable
  KorField field{};         // its type, size and places, at offset 0
  KorQueue* queue = nullptr;
};

// Each control keeps a pointer to its ControlDesc, so the descriptor must outlive the window.
// Text, enabled, hidden and range start from the descriptor. A negative status_zones count gives
// no zones.
Window::Window(const WindowDesc* desc) : desc_(desc), title_(desc->title) {
  controls_.reserve(desc->controls.size());
  for (const ControlDesc& c : desc->controls) {
    ControlState s;
    s.desc = &c;
    s.text = c.text;
    s.enabled = !c.disabled;
    s.hidden = c.hidden;
    s.range = c.range;
    controls_.push_back(std::move(s));
  }
  status_.resize(static_cast<size_t>(std::max(desc->status_zones, 0)));
}

Window::~Window() = default;

// Linear search by id. With duplicate ids the first match wins, and nullptr means no control has
// the id.
ControlState* Window::control(int32_t id) {
  for (ControlState& c : controls_)
    if (c.desc->id == id) return &c;
  return nullptr;
}

// Zones are 1-based. Zone 0 or a zone past the end returns a shared empty string, so callers
// always get a valid reference.
const std::string& Window::status(int32_t zone) const {
  static const std::string empty;
  if (zone < 1 || static_cast<size_t>(zone) > status_.size()) return empty;
  return status_[static_cast<size_t>(zone - 1)];
}

namespace {

using platform::CodePage;

// The windows of the process: every live window, the open ones in opening
// order, the target, and messages posted to no window (delivered to the next
// loop that asks, as a thread's message queue would). PostMessageA may come
// from any thread, so all of it is guarded.
struct Desk {
  std::mutex mu;
  // Owns every loaded window. open and target only point into it, so a window counts as live
  // exactly while it sits here.
  std::vector<std::unique_ptr<KorWindow>> live;
  std::vector<KorWindow*> open;
  KorWindow* target = nullptr;
  // Messages posted to no window. accept takes them only after the target's own pending_ is empty.
  std::deque<Window::Pending> unowned;
};

Desk& desk() {
  // Built on first use and shared by every thread.
  static Desk d;
  return d;
}

// The caller must already hold d.mu. Only addresses are compared, so a stale pointer reads as dead
// once its window has been erased from live.
bool is_live_locked(Desk& d, const void* w) {
  return w != nullptr && std::any_of(d.live.begin(), d.live.end(),
                                     [w](const auto& p) { return p.get() == w; });
}

// Anything outside the six text, group, memo and blob types counts as numeric, including dates and
// times.
bool is_numeric(uint8_t type) {
  switch (type) {
    case KOR_T_STRING:
    case KOR_T_CSTRING:
    case KOR_T_PSTRING:
    case KOR_T_GROUP:
    case KOR_T_MEMO:
    case KOR_T_BLOB: return false;
    default: return true;
  }
}

// Reads four bytes little-endian, whatever the host order. For example, bytes 01 02 00 00 give
// 513. store_text writes the same layout.
uint32_t load_u32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

// One leading '@' is skipped. "@d6" and "T4" are date or time pictures; "@n10" is not, and neither
// are "@" or "".
bool is_date_or_time_picture(std::string_view picture) {
  if (!picture.empty() && picture.front() == '@') picture.remove_prefix(1);
  return !picture.empty() && (picture.front() == 'd' || picture.front() == 'D' ||
                              picture.front() == 't' || picture.front() == 'T');
}

// A field's value as shown (UTF-8): its text through the picture when there
// is one. Dates and times give the picture their count.
std::string shown_text(const KorField& f, const char* record, const std::string& picture) {
  // text is the fallback. With a picture, a date is passed as its day count from Kor$FieldToDate
  // and a time as its raw 32-bit number, while other types go as text. If format_picture fails,
  // the unformatted text is shown. The result is always converted from code page 1254 to UTF-8.
  std::string text = kor::field_to_text(f, record);
  if (!picture.empty()) {
    std::string value = text;
    const char* p = record + f.offset;
    if (f.type == KOR_T_DATE)
      value = std::to_string(Kor$FieldToDate(p));
    else if (f.type == KOR_T_TIME)
      value = std::to_string(load_u32(p));
    else if (!is_numeric(f.type))
      value = std::string(kor::field_to_text(f, record));
    if (auto formatted = kor::format_picture(value, picture)) text = *formatted;
  }
  return platform::ToUtf8(CodePage::kAnsi1254, text);
}

// The reverse for a bound variable; false (variable unchanged) when the text
// does not read.
bool store_text(const Window::Binding& b, const std::string& picture, const std::string& utf8) {
  // The shown UTF-8 is converted back to code page 1254 before any parsing. If deformat_picture
  // fails, the function returns before writing to the variable.
  std::string bytes = platform::FromUtf8(CodePage::kAnsi1254, utf8);
  char* p = static_cast<char*>(b.address);
  if (!picture.empty()) {
    auto value = kor::deformat_picture(bytes, picture);
    if (!value) return false;
    bytes = *value;
    // Only a date or time picture on a date or time variable takes this path. The deformatted text
    // is read as an integer count, and an empty text means 0. Text that std::stoi rejects, or that
    // is out of int range, returns false and writes nothing.
    if (is_date_or_time_picture(picture) &&
        (b.field.type == KOR_T_DATE || b.field.type == KOR_T_TIME)) {
      int32_t count = 0;
      try {
        count = bytes.empty() ? 0 : std::stoi(bytes);
      } catch (...) {
        return false;
      }
      if (b.field.type == KOR_T_DATE) {
        Kor$DateToField(count, p);
      } else {
        // Writes the count little-endian, the layout load_u32 reads. For example, 513 is stored as
        // 01 02 00 00.
        for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF);
      }
      return true;
    }
  }
  // Every other case falls through to field_from_text, including text that a non-date picture has
  // deformatted.
  return kor::field_from_text(b.field, p, bytes);
}

// Whether a required control counts as empty.
bool is_blank(const ControlState& c, const Window::Binding* b) {
  const std::string& v = c.value;
  // Text of only spaces and tabs counts as blank for every control.
  const bool all_blank = v.find_first_not_of(" \t") == std::string::npos;
  if (all_blank) return true;
  // A numeric bound variable is also blank when its value holds only spaces, tabs, zeros, dots,
  // commas and minus signs. For example, "0,00" and "-0.0" both count as not filled in.
  if (b != nullptr && b->address != nullptr && is_numeric(b->field.type))
    return v.find_first_not_of(" \t0.,-") == std::string::npos;
  return false;
}

// Removes every '&' and then any trailing colons and spaces. For example, "&Name: " becomes
// "Name". complete uses this to build its default message.
std::string plain_label(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

// Everything that touches a window's private state.
struct WindowAccess {
  static KorWindow* target() {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    return d.target;
  }

  // Linear search of the window's bindings. nullptr means the control was never bound.
  static Window::Binding* binding(Window& w, int32_t control) {
    for (auto& b : w.bindings_)
      if (b.control == control) return &b;
    return nullptr;
  }

  // Returns the existing slot, or appends a blank one for the control. Repeated binds of one
  // control therefore update a single slot.
  static Window::Binding& binding_slot(Window& w, int32_t control) {
    if (auto* b = binding(w, control)) return *b;
    w.bindings_.push_back({});
    w.bindings_.back().control = control;
    return w.bindings_.back();
  }

  // Takes the desk lock because post_message can append to pending_ from another thread.
  static void post(Window& w, Window::Pending p) {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    w.pending_.push_back(p);
  }

  // Rebuilds the rows from scratch, one per queue entry from 1 to n. A column's field index is
  // 1-based; an index out of range gives an empty cell so later columns keep their positions.
  // Without columns, the single cell is the second field, and a queue of one field gives empty
  // rows. A choice past the end is pulled back to the last row: for example, 7 with 5 rows becomes
  // 5. A choice below 1 is left alone.
  static void fill_rows(ControlState& c, KorQueue* q) {
    c.rows.clear();
    const KorClassDesc* desc = Kor$queuedesc(q);
    const int32_t n = Kor$RECORDSqueue(q);
    for (int32_t i = 1; i <= n; ++i) {
      const char* entry = Kor$queueentry(q, i);
      std::vector<std::string> row;
      if (desc != nullptr && !c.desc->columns.empty()) {
        for (const ListColumn& col : c.desc->columns) {
          if (col.field < 1 || col.field > desc->nfields) {
            row.emplace_back();
            continue;
          }
          row.push_back(shown_text(desc->fields[col.field - 1], entry, col.picture));
        }
      } else if (desc != nullptr && desc->nfields > 1) {
        row.push_back(shown_text(desc->fields[1], entry, ""));
      }
      c.rows.push_back(std::move(row));
    }
    if (c.choice > static_cast<int32_t>(c.rows.size())) c.choice = static_cast<int32_t>(c.rows.size());
  }

  // An unbound control is left as it is. Queue rows are refreshed first, then the variable's value
  // is shown through the control's picture.
  static void display_one(Window& w, ControlState& c) {
    Window::Binding* b = binding(w, c.desc->id);
    if (b == nullptr) return;
    if (b->queue != nullptr) fill_rows(c, b->queue);
    if (b->address != nullptr) c.value = shown_text(b->field, static_cast<const char*>(b->address), c.desc->picture);
  }

  // Control 0 means every control. The same id is passed on to refresh, so 0 redraws the whole
  // window.
  static void display(Window& w, int32_t control) {
    for (ControlState& c : w.controls_)
      if (control == 0 || c.desc->id == control) display_one(w, c);
    backend().refresh(w, control);
  }

  // A control with no variable counts as read, so list-only controls never reject input.
  static bool update_one(Window& w, ControlState& c) {
    Window::Binding* b = binding(w, c.desc->id);
    if (b == nullptr || b->address == nullptr) return true;
    return store_text(*b, c.desc->picture, c.value);
  }

  // Each result of update_one is ignored. A control whose text does not read leaves its variable
  // unchanged, and the other controls are still written.
  static void update(Window& w, int32_t control) {
    for (ControlState& c : w.controls_)
      if (control == 0 || c.desc->id == control) update_one(w, c);
  }

  // Controls are checked in window order. Only required, visible and enabled entries and drop
  // lists count. The first blank one stops the check: a message box appears, focus moves to that
  // control and it is redrawn, and no event is posted. KOR_EVENT_COMPLETED is posted only when
  // none is blank.
  static void complete(Window& w) {
    for (ControlState& c : w.controls_) {
      const ControlDesc& d = *c.desc;
      if (!d.required || c.hidden || !c.enabled) continue;
      if (d.kind != ControlKind::kEntry && d.kind != ControlKind::kDropList) continue;
      if (!is_blank(c, binding(w, d.id))) continue;
      std::string text = d.required_message;
      // Without its own message, the control's plain label is followed by the fixed suffix. For
      // example, "&Name:" gives "Name" plus the suffix.
      if (text.empty()) text = plain_label(c.text) + " Boş Geçmeyiniz...";
      MessageRequest m;
      m.text = text;
      m.caption = "Dikkat";
      m.icon = KOR_ICON_EXCLAMATION;
      m.buttons = {"Tamam"};
      backend().message_box(m);
      w.focus_ = d.id;
      backend().refresh(w, d.id);
      return;
    }
    post(w, {KOR_EVENT_COMPLETED, 0, 0, 0, 0});
  }

  // Turns a user action into an event; false when the action cannot happen
  // (a disabled or hidden control, a value that does not read).
  static bool translate(Window& w, const UserEvent& e, Window::Pending* out) {
    *out = {};
    // Close, timer, raw and key actions pass no control checks. A key with control 0 goes to the
    // focused control.
    switch (e.kind) {
      case UserEvent::Kind::kClose: out->event = KOR_EVENT_CLOSEWINDOW; return true;
      case UserEvent::Kind::kTimer: out->event = KOR_EVENT_TIMER; return true;
      case UserEvent::Kind::kRaw:
        out->event = e.event;
        out->control = e.control;
        out->key = e.key;
        return true;
      case UserEvent::Kind::kKey:
        out->event = KOR_EVENT_ALERTKEY;
        out->key = e.key;
        out->control = e.control != 0 ? e.control : w.focus_;
        return true;
      case UserEvent::Kind::kAccept:
      case UserEvent::Kind::kSelect: break;
    }
    // Accept and select need an existing, enabled and visible control. Any other action is dropped
    // and accept waits for the next one. An action that passes also moves focus to the control.
    ControlState* c = w.control(e.control);
    if (c == nullptr || !c->enabled || c->hidden) return false;
    out->control = e.control;
    w.focus_ = e.control;
    // The row becomes the choice. For a drop list, the shown value comes from the first cell of
    // that row when it exists, or else from the descriptor's choices; a row outside both leaves
    // the value as it was. The value is then written to the variable, and a drop list reports
    // ACCEPTED. Other lists report NEWSELECTION.
    if (e.kind == UserEvent::Kind::kSelect) {
      c->choice = e.row;
      if (c->desc->kind == ControlKind::kDropList) {
        const auto& ch = c->desc->choices;
        if (e.row >= 1 && static_cast<size_t>(e.row) <= c->rows.size() && !c->rows[e.row - 1].empty())
          c->value = c->rows[e.row - 1][0];
        else if (e.row >= 1 && static_cast<size_t>(e.row) <= ch.size())
          c->value = ch[e.row - 1];
        if (!update_one(w, *c)) return false;
        out->event = KOR_EVENT_ACCEPTED;
      } else {
        out->event = KOR_EVENT_NEWSELECTION;
      }
      return true;
    }
    // Typed text is stored and written to the variable. If it does not read, the old text is
    // restored, the control is redrawn and the action is dropped. If it reads, the control is
    // redisplayed, so the variable is shown back through the picture.
    if (e.has_value) {
      const std::string before = c->value;
      c->value = e.value;
      if (!update_one(w, *c)) {
        c->value = before;
        backend().refresh(w, e.control);
        return false;
      }
      display_one(w, *c);  // shown as the picture formats it
    }
    // An accept without a value still reports the key, for example the double-click code.
    out->event = KOR_EVENT_ACCEPTED;
    out->key = e.key;
    return true;
  }

  // A driver deferred a rebuild and posted its control block: the loop runs
  // the stored operation now, then hands the event on so the screen can
  // refresh what it shows.
  static void resume_deferred(intptr_t lparam) {
    auto* fcb = reinterpret_cast<KorFileBlock*>(lparam);
    // lparam is used only as a file block that carries the right magic. Any other value is
    // skipped, but accept still returns the event.
    if (fcb == nullptr || fcb->magic != KOR_FILE_MAGIC) return;
    Kor$FILE_RESUME(fcb);
  }

  // Returns 0, which ends the program's loop, when there is no target or the target is not open or
  // has ended. After a close event has been returned once, the next call marks the window ended
  // and returns 0.
  static int32_t accept() {
    KorWindow* w = target();
    if (w == nullptr || !w->open_ || w->ended_) return 0;
    if (w->closing_) {
      w->closing_ = false;
      w->ended_ = true;
      return 0;
    }
    Window::Pending next;
    // Order: the target's own pending events first, then unowned messages, then the backend. The
    // lock is released before waiting, so other threads can post meanwhile. Actions that translate
    // rejects make the loop wait again.
    for (;;) {
      bool have = false;
      {
        Desk& d = desk();
        std::lock_guard lock(d.mu);
        if (!w->pending_.empty()) {
          next = w->pending_.front();
          w->pending_.erase(w->pending_.begin());
          have = true;
        } else if (!d.unowned.empty()) {
          next = d.unowned.front();
          d.unowned.pop_front();
          have = true;
        }
      }
      if (have) break;
      if (translate(*w, backend().wait_event(*w), &next)) break;
    }
    // Saved so that Kor$EVENT and the other readers report this event until the next accept.
    w->current_ = next;
    if (next.event == KOR_EVENT_CLOSEWINDOW) w->closing_ = true;
    if (next.event == KOR_EVENT_DEFERRED) resume_deferred(next.lparam);
    return next.event;
  }

  static KorWindow* load(const char* module, const char* id) {
    // Null names become empty strings. An unknown window sets error 2 and returns nullptr. A found
    // window is owned by live but is neither open nor the target yet.
    const WindowDesc* desc = find_window(module ? module : "", id ? id : "");
    if (desc == nullptr) {
      Kor$seterror(2);
      return nullptr;
    }
    auto w = std::make_unique<KorWindow>(desc);
    KorWindow* raw = w.get();
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    d.live.push_back(std::move(w));
    return raw;
  }

  static void open(KorWindow* w) {
    {
      Desk& d = desk();
      std::lock_guard lock(d.mu);
      // Does nothing for a window that is not live or is already open. Reopening a closed window
      // clears closing_ and ended_.
      if (!is_live_locked(d, w) || w->open_) return;
      w->open_ = true;
      w->closing_ = w->ended_ = false;
      // Inserted at the front, so OPENWINDOW comes before anything posted to the window earlier.
      w->pending_.insert(w->pending_.begin(), {KOR_EVENT_OPENWINDOW, 0, 0, 0, 0});
      d.open.push_back(w);
      d.target = w;
    }
    // Called after the lock is released, so the backend may call back into the desk.
    backend().opened(*w);
  }

  static void close(KorWindow* w) {
    std::unique_ptr<KorWindow> owned;
    bool was_open = false;
    {
      Desk& d = desk();
      std::lock_guard lock(d.mu);
      // An unknown pointer does nothing. Moving ownership out of live makes the window die when
      // owned goes out of scope, which is after backend().closed has seen it.
      auto it = std::find_if(d.live.begin(), d.live.end(), [w](const auto& p) { return p.get() == w; });
      if (it == d.live.end()) return;
      owned = std::move(*it);
      d.live.erase(it);
      was_open = w->open_;
      d.open.erase(std::remove(d.open.begin(), d.open.end(), w), d.open.end());
      // The target falls back to the most recently opened window that is still open, or to
      // nullptr.
      if (d.target == w) d.target = d.open.empty() ? nullptr : d.open.back();
    }
    if (was_open) backend().closed(*owned);
  }

  static bool set_target(KorWindow* w) {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    // nullptr is accepted and clears the target. A pointer that is not live returns false and
    // leaves the target unchanged.
    if (w != nullptr && !is_live_locked(d, w)) return false;
    d.target = w;
    return true;
  }

  static bool post_message(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    // The message becomes the event, with control and key 0. Posting to no window always succeeds,
    // and a dead window returns false.
    Window::Pending p{static_cast<int32_t>(message), 0, 0, wparam, lparam};
    if (window == nullptr) {
      d.unowned.push_back(p);
      return true;
    }
    if (!is_live_locked(d, window)) return false;
    static_cast<KorWindow*>(window)->pending_.push_back(p);
    return true;
  }

  static Window::Pending current() {
    KorWindow* w = target();
    // Without a target every field reads as zero.
    return w == nullptr ? Window::Pending{} : w->current_;
  }

  static void set_status(Window& w, int32_t zone, const char* text) {
    // Zones are 1-based and zone 0 or below is ignored. A zone past the described count grows the
    // list, so zone 5 on a window with 3 zones adds zones 4 and 5. A null text clears the zone.
    if (zone < 1) return;
    if (static_cast<size_t>(zone) > w.status_.size()) w.status_.resize(static_cast<size_t>(zone));
    w.status_[static_cast<size_t>(zone - 1)] = text == nullptr ? "" : text;
    backend().refresh(w, 0);
  }

  // Nothing is redrawn here; Kor$SETPROP refreshes after calling it.
  static void set_title(Window& w, const char* text) { w.title_ = text == nullptr ? "" : text; }
  static void set_focus(Window& w, int32_t control) { w.focus_ = control; }

  // Closes windows from the newest loaded back to the oldest, one per pass. The lock is released
  // before each close because close takes it itself. Messages posted to no window are dropped
  // afterwards.
  static void close_all() {
    for (;;) {
      KorWindow* w = nullptr;
      {
        Desk& d = desk();
        std::lock_guard lock(d.mu);
        if (d.live.empty()) break;
        w = d.live.back().get();
      }
      close(w);
    }
    Desk& d = desk();
    std::lock_guard lock(d.mu);
    d.unowned.clear();
  }
};

bool is_live_window(const void* w) {
  Desk& d = desk();
  std::lock_guard lock(d.mu);
  return is_live_locked(d, w);
}

// nullptr when no window is the target.
KorWindow* target_window() { return WindowAccess::target(); }

bool post_window_message(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return WindowAccess::post_message(window, message, wparam, lparam);
}

}  // namespace kor::ui

using kor::ui::ControlKind;
using kor::ui::ControlState;
using kor::ui::WindowAccess;

namespace {

// Runs f on the target window's control, when both exist.
template <typename F>
void with_control(int32_t control, F&& f) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  if (ControlState* c = w->control(control)) {
    f(*w, *c);
    kor::ui::backend().refresh(*w, control);
  }
}

}  // namespace

extern "C" {

// Both names only load the window. It becomes open and the target only with Kor$OPENwindow.
KorWindow* Kor$pwopen(const char* module, const char* window) { return WindowAccess::load(module, window); }
KorWindow* Kor$paopen(const char* module, const char* window) { return WindowAccess::load(module, window); }
void Kor$OPENwindow(KorWindow* w) { WindowAccess::open(w); }
void Kor$CLOSEwindow(KorWindow* w) { WindowAccess::close(w); }
KorWindow* Wsl$GetTargetWindow(void) { return WindowAccess::target(); }
// The result is discarded, so a window that is not live leaves the target as it was.
void Kor$SETTARGET(KorWindow* w) { WindowAccess::set_target(w); }

// Returns the event code; 0 tells the program's loop to stop.
int32_t Kor$ACCEPT(void) { return WindowAccess::accept(); }
int32_t Kor$EVENT(void) { return WindowAccess::current().event; }
int32_t Kor$ACCEPTED(void) {
  const auto c = WindowAccess::current();
  // The control id for accepted events only; any other event gives 0.
  return c.event == KOR_EVENT_ACCEPTED ? c.control : 0;
}
int32_t Kor$FIELD(void) { return WindowAccess::current().control; }
int32_t Kor$KEYCODE(void) { return WindowAccess::current().key; }
uintptr_t Kor$EVENTWPARAM(void) { return WindowAccess::current().wparam; }
intptr_t Kor$EVENTLPARAM(void) { return WindowAccess::current().lparam; }

void Kor$POST(int32_t event, int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::post(*w, {event, control, 0, 0, 0});
}

// Control 0 runs the required-field check and may post COMPLETED. Otherwise the control gets
// focus, its choice is set only when row is above 0, and it is redrawn. No event is posted.
void Kor$SELECT(int32_t control, int32_t row) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  if (control == 0) {
    WindowAccess::complete(*w);
    return;
  }
  ControlState* c = w->control(control);
  if (c == nullptr) return;
  WindowAccess::set_focus(*w, control);
  if (row > 0) c->choice = row;
  kor::ui::backend().refresh(*w, control);
}

void Kor$DISPLAY(int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::display(*w, control);
}

void Kor$UPDATE(int32_t control) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::update(*w, control);
}

void Kor$ENABLE(int32_t control) {
  with_control(control, [](kor::ui::Window&, ControlState& c) { c.enabled = true; });
}
void Kor$DISABLE(int32_t control) {
  with_control(control, [](kor::ui::Window&, ControlState& c) { c.enabled = false; });
}
void Kor$HIDE(int32_t control) {
  with_control(control, [](kor::ui::Window&, ControlState& c) { c.hidden = true; });
}
void Kor$UNHIDE(int32_t control) {
  with_control(control, [](kor::ui::Window&, ControlState& c) { c.hidden = false; });
}

// 0 when there is no target or no such control.
int32_t Kor$CHOICE(int32_t control) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return 0;
  const ControlState* c = w->control(control);
  return c == nullptr ? 0 : c->choice;
}

// For control 0, only KOR_PROP_TEXT does anything, and it sets the window title. Numeric
// properties are read with std::stoi, and text that does not read gives 0. Setting KOR_PROP_VALUE
// also writes to the bound variable, which stays unchanged when the text does not read. Unknown
// properties change nothing, but the control is still redrawn.
void Kor$SETPROP(int32_t control, int32_t prop, const char* value) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr) return;
  const std::string v = value == nullptr ? "" : value;
  if (control == 0) {
    if (prop == KOR_PROP_TEXT) {
      WindowAccess::set_title(*w, value);
      kor::ui::backend().refresh(*w, 0);
    }
    return;
  }
  auto number = [&v] {
    try {
      return std::stoi(v);
    } catch (...) {
      return 0;
    }
  };
  with_control(control, [&](kor::ui::Window& win, ControlState& c) {
    switch (prop) {
      case KOR_PROP_TEXT: c.text = v; break;
      case KOR_PROP_VALUE:
        c.value = v;
        WindowAccess::update_one(win, c);
        break;
      case KOR_PROP_ENABLED: c.enabled = number() != 0; break;
      case KOR_PROP_HIDDEN: c.hidden = number() != 0; break;
      case KOR_PROP_CHOICE: c.choice = number(); break;
      case KOR_PROP_RANGE: c.range = number(); break;
      default: break;
    }
  });
}

// The text is pushed with Kor$PushString and its length is returned. Unknown properties or
// controls push "" and return 0, and flags come back as "1" or "0".
int32_t Kor$GETPROP(int32_t control, int32_t prop) {
  std::string out;
  KorWindow* w = WindowAccess::target();
  if (w != nullptr) {
    if (control == 0) {
      if (prop == KOR_PROP_TEXT) out = w->title();
    } else if (const ControlState* c = w->control(control)) {
      switch (prop) {
        case KOR_PROP_TEXT:
          out = c->text;
          break;
        case KOR_PROP_VALUE: out = c->value; break;
        case KOR_PROP_ENABLED: out = c->enabled ? "1" : "0"; break;
        case KOR_PROP_HIDDEN: out = c->hidden ? "1" : "0"; break;
        case KOR_PROP_CHOICE: out = std::to_string(c->choice); break;
        case KOR_PROP_RANGE: out = std::to_string(c->range); break;
        default: break;
      }
    }
  }
  Kor$PushString(out.data(), static_cast<int32_t>(out.size()));
  return static_cast<int32_t>(out.size());
}

void Kor$STATUS(int32_t zone, const char* text) {
  if (KorWindow* w = WindowAccess::target()) WindowAccess::set_status(*w, zone, text);
}

void Kor$BINDcontrol(int32_t control, void* address, int32_t type, int32_t size, int32_t places) {
  KorWindow* w = WindowAccess::target();
  // Ignored when there is no target, no such control, or a size of 0 or less.
  if (w == nullptr || w->control(control) == nullptr || size <= 0) return;
  auto& b = WindowAccess::binding_slot(*w, control);
  b.address = address;
  b.field = KorField{};
  b.field.type = static_cast<uint8_t>(type);
  b.field.offset = 0;
  b.field.size = static_cast<uint32_t>(size);
  b.field.places = static_cast<uint16_t>(std::max(places, 0));
  // Digits are derived from the size: for example, size 4 gives 7 digits. Negative places become
  // 0.
  b.field.digits = static_cast<uint16_t>(2 * size - 1);
  b.field.label = b.field.name = b.field.picture = b.field.options = b.field.comment = "";
}

void Kor$BINDlist(int32_t control, KorQueue* q) {
  KorWindow* w = WindowAccess::target();
  if (w == nullptr || w->control(control) == nullptr) return;
  // Fills the same slot as Kor$BINDcontrol, so one control can show both a variable and rows.
  WindowAccess::binding_slot(*w, control).queue = q;
}

// Closes and frees every live window, open or not.
void Wsl$CloseDown(void) { WindowAccess::close_all(); }

}  // extern "C"
