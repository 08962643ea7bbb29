// Values bound to controls: a program variable (ANSI bytes of a runtime type)
// is shown as UTF-8 text through the control's picture and read back from
// what the user typed; a queue is shown as the rows of a list.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kor/queue.h"
#include "kor/services.h"
#include "kor/values.h"
#include "kor/window.h"
#include "platform/codepage.h"
#include "ui_internal.h"

namespace kor::ui {
namespace {

using platform::CodePage;

// Only the six listed types count as non-numeric; every other type code, including date, time and
// any code not listed, is treated as a number. This decides both what ShownText hands the picture
// and what IsBlank accepts as blank.
bool IsNumeric(uint8_t type) {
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

// Reads four bytes as one unsigned value, lowest byte first, whatever the host's byte order; bytes
// 01 00 00 00 give 1. StoreText writes time variables back in the same order.
uint32_t LoadU32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

// A leading '@' is skipped before the test, so "@d6" and "d6" both count as date pictures, while
// "@n9" and an empty picture do not.
bool IsDateOrTimePicture(std::string_view picture) {
  if (!picture.empty() && picture.front() == '@') picture.remove_prefix(1);
  return !picture.empty() && (picture.front() == 'd' || picture.front() == 'D' ||
                              picture.front() == 't' || picture.front() == 'T');
}

}  // namespace

// A field's value as shown (UTF-8): its text through the picture when there
// is one. Dates and times give the picture their count.
std::string ShownText(const KorField& f, const char* record, const std::string& picture) {
  // Without a picture the field's own text is shown; with one, it is still the text shown when
  // FormatPicture gives no result.
  std::string text = kor::FieldToText(f, record);
  if (!picture.empty()) {
    std::string value = text;
    const char* p = record + f.offset;
    // Dates and times reach the picture as their stored count in decimal digits, not as the
    // field's text, so a date picture formats the number itself. Numeric types pass their text
    // unchanged.
    if (f.type == KOR_T_DATE)
      value = std::to_string(Kor$FieldToDate(p));
    else if (f.type == KOR_T_TIME)
      value = std::to_string(LoadU32(p));
    else if (!IsNumeric(f.type))
      value = std::string(kor::FieldToText(f, record));
    if (auto formatted = kor::FormatPicture(value, picture)) text = *formatted;
  }
  // Conversion to UTF-8 comes after formatting, because the picture works on the runtime's ANSI
  // bytes.
  return platform::ToUtf8(CodePage::kAnsi1254, text);
}

namespace {

// The reverse for a bound variable; false (variable unchanged) when the text
// does not read.
bool StoreText(const Window::Binding& b, const std::string& picture, const std::string& utf8) {
  // The typed UTF-8 becomes ANSI bytes first, so the picture is undone on the same kind of bytes
  // it formatted.
  std::string bytes = platform::FromUtf8(CodePage::kAnsi1254, utf8);
  char* p = static_cast<char*>(b.address);
  if (!picture.empty()) {
    auto value = kor::DeformatPicture(bytes, picture);
    if (!value) return false;
    bytes = *value;
    // Only a date or time picture on a date or time variable stores a count directly; a date
    // picture on a string variable falls through and stores the deformatted text.
    if (IsDateOrTimePicture(picture) &&
        (b.field.type == KOR_T_DATE || b.field.type == KOR_T_TIME)) {
      int32_t count = 0;
      try {
        // An empty result stores the count 0. Text that std::stoi cannot read, or that is out of
        // int range, leaves the variable unchanged and answers false.
        count = bytes.empty() ? 0 : std::stoi(bytes);
      } catch (...) {
        return false;
      }
      if (b.field.type == KOR_T_DATE) {
        Kor$DateToField(count, p);
      } else {
        // Writes the count lowest byte first, the order LoadU32 reads: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
          p[i] = static_cast<char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF);
      }
      return true;
    }
  }
  return kor::FieldFromText(b.field, p, bytes);
}

// Drops every '&', so a choice written "&Yes" compares equal to the shown value "Yes".
std::string WithoutMarks(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (ch != '&') out += ch;
  return out;
}

// Only trailing spaces are removed; leading ones stay significant. All-space text gives an empty
// string.
std::string trimmed(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

void FillRows(ControlState& c, KorQueue* q) {
  c.rows.clear();
  const KorClassDesc* desc = Kor$queuedesc(q);
  const int32_t n = Kor$RECORDSqueue(q);
  for (int32_t i = 1; i <= n; ++i) {
    const char* entry = Kor$queueentry(q, i);
    std::vector<std::string> row;
    // With declared columns, each column's 1-based field number picks a field of the queue's
    // record. A number out of range gives an empty cell, so every row keeps one cell per column.
    if (desc != nullptr && !c.desc->columns.empty()) {
      for (const ListColumn& col : c.desc->columns) {
        if (col.field < 1 || col.field > desc->nfields) {
          row.emplace_back();
          continue;
        }
        row.push_back(ShownText(desc->fields[col.field - 1], entry, col.picture));
      }
    } else if (desc != nullptr && desc->nfields > 1) {
      // Without columns, a row shows only the record's second field, unformatted; a record with
      // fewer than two fields gives an empty row.
      row.push_back(ShownText(desc->fields[1], entry, ""));
    }
    c.rows.push_back(std::move(row));
  }
  // Keeps the choice from pointing past the last row: a choice of 5 with 3 rows becomes 3, and an
  // empty queue sets it to 0.
  if (c.choice > static_cast<int32_t>(c.rows.size()))
    c.choice = static_cast<int32_t>(c.rows.size());
}

}  // namespace

// The first binding for the control wins; BindingSlot keeps at most one per control.
Window::Binding* WindowAccess::binding(Window& w, int32_t control) {
  for (auto& b : w.bindings_)
    if (b.control == control) return &b;
  return nullptr;
}

// Rebinding reuses the slot, so a new address replaces the old one while a queue already bound
// stays, and vice versa.
Window::Binding& WindowAccess::BindingSlot(Window& w, int32_t control) {
  if (auto* b = binding(w, control)) return *b;
  w.bindings_.push_back({});
  w.bindings_.back().control = control;
  return w.bindings_.back();
}

void WindowAccess::BindVariable(Window& w, int32_t control, void* address, int32_t type,
                                int32_t size, int32_t places) {
  // Unknown controls and non-positive sizes are ignored, leaving any earlier binding as it was.
  if (w.control(control) == nullptr || size <= 0) return;
  Window::Binding& b = BindingSlot(w, control);
  b.address = address;
  b.field = KorField{};
  b.field.type = static_cast<uint8_t>(type);
  b.field.offset = 0;
  b.field.size = static_cast<uint32_t>(size);
  b.field.places = static_cast<uint16_t>(std::max(places, 0));
  // Digits follow the size: a size of 4 gives 7.
  b.field.digits = static_cast<uint16_t>(2 * size - 1);
  // The offset stays 0 because the address points at the variable itself, not into a record.
  b.field.label = b.field.name = b.field.picture = b.field.options = b.field.comment = "";
}

void WindowAccess::BindQueue(Window& w, int32_t control, KorQueue* q) {
  if (w.control(control) == nullptr) return;
  BindingSlot(w, control).queue = q;
}

void WindowAccess::DisplayOne(Window& w, ControlState& c) {
  Window::Binding* b = binding(w, c.desc->id);
  if (b == nullptr) return;
  // The rows are filled before the value, so a control bound to both a queue and a variable shows
  // both.
  if (b->queue != nullptr) FillRows(c, b->queue);
  if (b->address != nullptr)
    c.value = ShownText(b->field, static_cast<const char*>(b->address), c.desc->picture);
  // A choice among fixed entries follows the value it shows.
  const ControlKind kind = c.desc->kind;
  // Only drop lists and option controls bound to a variable and no queue select by matching their
  // trimmed value against each choice. The last match wins, and when nothing matches the choice
  // stays as it was.
  if ((kind == ControlKind::kDropList || kind == ControlKind::kOption) && b->queue == nullptr &&
      b->address != nullptr) {
    const std::string shown = trimmed(c.value);
    const auto& ch = c.desc->choices;
    for (size_t i = 0; i < ch.size(); ++i)
      if (trimmed(WithoutMarks(ch[i])) == shown) c.choice = static_cast<int32_t>(i + 1);
  }
}

void WindowAccess::display(Window& w, int32_t control) {
  for (ControlState& c : w.controls_)
    if (control == 0 || c.desc->id == control) DisplayOne(w, c);
  backend().refresh(w, control);
}

bool WindowAccess::UpdateOne(Window& w, ControlState& c) {
  Window::Binding* b = binding(w, c.desc->id);
  // Unbound controls and queue-only bindings have nothing to store and count as success.
  if (b == nullptr || b->address == nullptr) return true;
  return StoreText(*b, c.desc->picture, c.value);
}

void WindowAccess::update(Window& w, int32_t control) {
  for (ControlState& c : w.controls_)
    if (control == 0 || c.desc->id == control) UpdateOne(w, c);
}

// Blank, or for a control bound to a number, nothing but zeros and signs.
bool WindowAccess::IsBlank(Window& w, const ControlState& c) {
  const std::string& v = c.value;
  // Only spaces and tabs count as blank, and an empty value is blank.
  const bool all_blank = v.find_first_not_of(" \t") == std::string::npos;
  if (all_blank) return true;
  const Window::Binding* b = binding(w, c.desc->id);
  if (b != nullptr && b->address != nullptr && IsNumeric(b->field.type))
    return v.find_first_not_of(" \t0.,-") == std::string::npos;
  return false;
}

}  // namespace kor::ui
