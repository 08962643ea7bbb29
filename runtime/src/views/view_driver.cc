// VIEWDRIVER2, the runtime's generic view driver: serves any view by reading
// its files one by one through their own drivers' statements, joining them on
// the linking fields, filtering and ordering the joined rows in memory.
//
// A SET (or the first read after OPEN, RESET or a property change) builds the
// view's rows afresh, so a sequence sees the files as they are when it
// starts. Each thread has its own rows and position: a view used by several
// threads reads each thread's own copies of THREAD files.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "expr.h"
#include "kor/statements.h"
#include "kor/values.h"
#include "kor/view.h"

namespace kor::view {
namespace {

struct Row {
  std::vector<int32_t> at;  // per file: index into that file's records, -1 when absent
  std::vector<Value> keys;  // the order terms' values
};

struct ThreadView {
  bool open = false;
  bool built = false;
  bool texts_taken = false;  // the declared filter and order were copied in
  std::string filter_text, order_text;
  std::unique_ptr<KorExpr> filter, order;
  std::vector<std::unique_ptr<KorExpr>> conditions;  // per file, null when none
  std::vector<std::vector<std::string>> records;     // per file, the records read
  std::vector<std::string> primary_positions;        // per primary record, its POSITION
  std::vector<Row> rows;
  // Where the next read goes: after SET both ends are open; after RESET the
  // row at the position is read by either direction.
  enum class Start { kNone, kSet, kReset } start = Start::kNone;
  long cur = -1;
};

struct State {
  std::mutex mutex;
  std::map<std::thread::id, ThreadView> threads;
};

State& StateOf(KorViewDesc* view) {
  // The descriptor lives as long as the declaration; its state is made on the
  // first call and kept in a process-wide table, never moved.
  static std::mutex table_mutex;
  static std::unordered_map<KorViewDesc*, std::unique_ptr<State>> table;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto& s = table[view];
  if (!s) s = std::make_unique<State>();
  view->drv = s.get();
  return *s;
}

ThreadView& Mine(KorViewDesc* view) {
  State& s = StateOf(view);
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.threads[std::this_thread::get_id()];
}

KorFileBlock* FileOf(const KorViewDesc* view, int i) {
  return Kor$ThreadFileBlock(view->files[i].file);
}

bool IsOpen(KorFileBlock* fcb) {
  const KorDrvReg* reg = Kor$FileDriverRecord(fcb);
  if (reg == nullptr || fcb->drv == nullptr) return false;
  uint32_t state = (reg->capabilities & KOR_CAP_BUILD55)
                       ? static_cast<KorDrvFcbHead55*>(fcb->drv)->state
                       : static_cast<KorDrvFcbHead50*>(fcb->drv)->state;
  return (state & KOR_SF_OPEN) != 0;
}

// Parses the filter, order and join conditions; 0 or the error.
int32_t Compile(KorViewDesc* view, ThreadView& tv) {
  tv.filter.reset();
  tv.order.reset();
  tv.conditions.clear();
  std::string error;
  const std::string& f = tv.filter_text;
  const std::string& o = tv.order_text;
  if (!f.empty() &&
      !(tv.filter.reset(Kor$ParseCStringR(f.c_str(), -1, view, KOR_EXPR_FILTER)), tv.filter))
    return KOR_ERR_BAD_COMPONENT;
  if (!o.empty() &&
      !(tv.order.reset(Kor$ParseCStringR(o.c_str(), -1, view, KOR_EXPR_ORDER)), tv.order))
    return KOR_ERR_BAD_COMPONENT;
  for (int i = 0; i < view->nfiles; ++i) {
    const char* c = view->files[i].condition;
    tv.conditions.emplace_back(c && *c ? Kor$ParseCStringR(c, -1, view, KOR_EXPR_FILTER) : nullptr);
    if (c && *c && !tv.conditions.back()) return KOR_ERR_BAD_COMPONENT;
  }
  return 0;
}

// Reads every record of a file in its record order; 0 or the error.
int32_t ReadAll(KorFileBlock* fcb, std::vector<std::string>& out,
                std::vector<std::string>* positions) {
  out.clear();
  if (positions) positions->clear();
  Kor$FILE_SETf(fcb);
  if (int32_t e = Kor$ErrCodeVal(); e != 0) return e;
  for (;;) {
    Kor$FILE_NEXT(fcb);
    int32_t e = Kor$ErrCodeVal();
    if (e == KOR_ERR_NO_RECORD) return 0;
    if (e != 0) return e;
    out.emplace_back(static_cast<const char*>(fcb->record), static_cast<size_t>(fcb->reclen));
    if (positions) {
      Kor$FILE_POSITIONf(fcb);
      std::string pos = PopResult();
      if (int32_t pe = Kor$ErrCodeVal(); pe != 0) return pe;
      positions->push_back(std::move(pos));
    }
  }
}

std::string LinkKey(const KorClassDesc* desc, const char* record, const int32_t* fields,
                    int32_t n) {
  std::string key;
  for (int32_t i = 0; i < n; ++i) {
    const KorField& f = desc->fields[fields[i] - 1];
    std::string t = FieldToText(f, record);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    key += t;
    key += '\x1f';
  }
  return key;
}

std::vector<const char*> RecordsOf(const ThreadView& tv, const std::vector<int32_t>& at) {
  std::vector<const char*> recs(at.size(), nullptr);
  for (size_t i = 0; i < at.size(); ++i)
    if (at[i] >= 0) recs[i] = tv.records[i][static_cast<size_t>(at[i])].data();
  return recs;
}

int32_t Build(KorViewDesc* view, ThreadView& tv) {
  const int n = view->nfiles;
  tv.records.assign(static_cast<size_t>(n), {});
  tv.rows.clear();
  tv.built = false;
  for (int i = 0; i < n; ++i) {
    KorFileBlock* fcb = FileOf(view, i);
    if (!IsOpen(fcb)) return KOR_ERR_NOT_OPEN;
    // The program's record buffers are the view's output; reading the files
    // must not disturb what the program last read through the view.
    std::string saved(fcb->record, fcb->reclen);
    int32_t e =
        ReadAll(fcb, tv.records[static_cast<size_t>(i)], i == 0 ? &tv.primary_positions : nullptr);
    std::memcpy(fcb->record, saved.data(), saved.size());
    if (e != 0) return e;
  }
  // Children by the values of their linking fields.
  std::vector<std::unordered_multimap<std::string, int32_t>> by_link(static_cast<size_t>(n));
  for (int i = 1; i < n; ++i) {
    const KorViewJoin& j = view->files[i];
    const auto& recs = tv.records[static_cast<size_t>(i)];
    for (size_t r = 0; r < recs.size(); ++r)
      by_link[static_cast<size_t>(i)].emplace(
          LinkKey(j.file->desc, recs[r].data(), j.child_fields, j.nlinks), static_cast<int32_t>(r));
  }
  std::vector<std::vector<int32_t>> rows;
  for (size_t r = 0; r < tv.records[0].size(); ++r) {
    std::vector<int32_t> at(static_cast<size_t>(n), -1);
    at[0] = static_cast<int32_t>(r);
    rows.push_back(std::move(at));
  }
  // Joins in view order: a parent is always settled before its children.
  for (int i = 1; i < n; ++i) {
    const KorViewJoin& j = view->files[i];
    const KorViewJoin& pj = view->files[j.parent];
    std::vector<std::vector<int32_t>> next;
    for (auto& at : rows) {
      int32_t p = at[static_cast<size_t>(j.parent)];
      if (p < 0) {
        // No parent row: no child row either. An inner join then leaves the
        // row out, as a server does with the same joins.
        if (j.kind == KOR_JOIN_OUTER) next.push_back(at);
        continue;
      }
      const std::string& prec = tv.records[static_cast<size_t>(j.parent)][static_cast<size_t>(p)];
      auto range = by_link[static_cast<size_t>(i)].equal_range(
          LinkKey(pj.file->desc, prec.data(), j.parent_fields, j.nlinks));
      std::vector<int32_t> matches;
      for (auto it = range.first; it != range.second; ++it) matches.push_back(it->second);
      std::sort(matches.begin(), matches.end());  // the child's record order
      bool any = false;
      for (int32_t m : matches) {
        at[static_cast<size_t>(i)] = m;
        if (const auto& cond = tv.conditions[static_cast<size_t>(i)];
            cond && !Accepts(*cond, RecordsOf(tv, at)))
          continue;
        next.push_back(at);
        any = true;
      }
      at[static_cast<size_t>(i)] = -1;
      if (!any && j.kind == KOR_JOIN_OUTER) next.push_back(at);
    }
    rows.swap(next);
  }
  for (auto& at : rows) {
    auto recs = RecordsOf(tv, at);
    if (tv.filter && !Accepts(*tv.filter, recs)) continue;
    Row row;
    row.at = std::move(at);
    if (tv.order)
      for (const auto& term : tv.order->terms) row.keys.push_back(Evaluate(*term, view, recs));
    tv.rows.push_back(std::move(row));
  }
  if (tv.order) {
    const auto& desc = tv.order->descending;
    std::stable_sort(tv.rows.begin(), tv.rows.end(), [&](const Row& a, const Row& b) {
      for (size_t k = 0; k < a.keys.size(); ++k) {
        int c = Compare(a.keys[k], b.keys[k]);
        if (c != 0) return desc[k] ? c > 0 : c < 0;
      }
      return false;
    });
  }
  tv.built = true;
  return 0;
}

void Deliver(KorViewDesc* view, const ThreadView& tv, const Row& row) {
  for (int i = 0; i < view->nfiles; ++i) {
    KorFileBlock* fcb = FileOf(view, i);
    int32_t at = row.at[static_cast<size_t>(i)];
    if (at >= 0)
      std::memcpy(fcb->record, tv.records[static_cast<size_t>(i)][static_cast<size_t>(at)].data(),
                  fcb->reclen);
    else
      Kor$CLEAR(fcb->desc, fcb->record, 0);
  }
}

int32_t Read(KorViewDesc* view, ThreadView& tv, bool forward) {
  if (!tv.open) return KOR_ERR_NOT_OPEN;
  if (!tv.built) {
    if (int32_t e = Build(view, tv); e != 0) return e;
    if (tv.start == ThreadView::Start::kNone) tv.start = ThreadView::Start::kSet;
  }
  const long size = static_cast<long>(tv.rows.size());
  switch (tv.start) {
    case ThreadView::Start::kSet: tv.cur = forward ? 0 : size - 1; break;
    case ThreadView::Start::kReset: break;  // cur is the row at the position
    case ThreadView::Start::kNone: tv.cur += forward ? 1 : -1; break;
  }
  tv.start = ThreadView::Start::kNone;
  if (tv.cur < 0 || tv.cur >= size) {
    tv.cur = tv.cur < 0 ? -1 : size;
    return KOR_ERR_NO_RECORD;
  }
  Deliver(view, tv, tv.rows[static_cast<size_t>(tv.cur)]);
  return 0;
}

// ---- position strings ---------------------------------------------------------------
// [4 length][1 has order][2 terms] then per term [1 kind][4 n][n bytes], then
// per file [4 n][n bytes: the record, or nothing when absent], the primary
// first as its own POSITION text.

void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void PutBytes(std::string& s, const std::string& b) {
  Put32(s, static_cast<uint32_t>(b.size()));
  s += b;
}

std::string ValueBytes(const Value& v) {
  if (v.kind == Value::Kind::kText) return v.text;
  if (v.kind == Value::Kind::kNull) return {};
  return std::string(reinterpret_cast<const char*>(&v.number), sizeof v.number);
}

std::string PositionOf(const ThreadView& tv, const Row& row) {
  std::string s(4, '\0');
  s += static_cast<char>(tv.order ? 1 : 0);
  uint16_t terms = static_cast<uint16_t>(row.keys.size());
  s.append(reinterpret_cast<const char*>(&terms), 2);
  for (const Value& v : row.keys) {
    s += static_cast<char>(v.kind);
    PutBytes(s, ValueBytes(v));
  }
  PutBytes(s, tv.primary_positions[static_cast<size_t>(row.at[0])]);
  for (size_t i = 1; i < row.at.size(); ++i)
    PutBytes(s, row.at[i] < 0 ? std::string() : tv.records[i][static_cast<size_t>(row.at[i])]);
  uint32_t len = static_cast<uint32_t>(s.size());
  std::memcpy(s.data(), &len, 4);
  return s;
}

// The row a position names in the rows just built: the same row when it is
// still there, else the first row after it in the view's order.
int32_t Reset(KorViewDesc* view, ThreadView& tv, const std::string& pos) {
  if (!tv.open) return KOR_ERR_NOT_OPEN;
  uint32_t len = 0;
  if (pos.size() < 7 || (std::memcpy(&len, pos.data(), 4), len != pos.size()))
    return KOR_ERR_BAD_POSITION;
  uint16_t terms = 0;
  std::memcpy(&terms, pos.data() + 5, 2);
  if ((pos[4] != 0) != (tv.order != nullptr) || terms != (tv.order ? tv.order->terms.size() : 0))
    return KOR_ERR_BAD_POSITION;
  // Decode the order values.
  std::vector<Value> keys;
  size_t at = 7;
  auto take = [&](std::string& out) {
    uint32_t n = 0;
    if (at + 4 > pos.size()) return false;
    std::memcpy(&n, pos.data() + at, 4);
    at += 4;
    if (at + n > pos.size()) return false;
    out.assign(pos.data() + at, n);
    at += n;
    return true;
  };
  for (uint16_t k = 0; k < terms; ++k) {
    if (at >= pos.size()) return KOR_ERR_BAD_POSITION;
    Value v;
    v.kind = static_cast<Value::Kind>(pos[at++]);
    std::string bytes;
    if (!take(bytes)) return KOR_ERR_BAD_POSITION;
    if (v.kind == Value::Kind::kText) {
      v.text = bytes;
    } else if (v.kind != Value::Kind::kNull) {
      if (bytes.size() != sizeof v.number) return KOR_ERR_BAD_POSITION;
      std::memcpy(&v.number, bytes.data(), sizeof v.number);
    }
    keys.push_back(std::move(v));
  }
  if (int32_t e = Build(view, tv); e != 0) return e;
  long found = static_cast<long>(tv.rows.size());
  for (size_t r = 0; r < tv.rows.size(); ++r) {
    if (PositionOf(tv, tv.rows[r]) == pos) {
      found = static_cast<long>(r);
      break;
    }
  }
  if (found == static_cast<long>(tv.rows.size()) && tv.order) {
    const auto& desc = tv.order->descending;
    for (size_t r = 0; r < tv.rows.size(); ++r) {
      int c = 0;  // > 0: the row comes after the position in the view's order
      for (size_t k = 0; k < keys.size() && c == 0; ++k)
        c = Compare(tv.rows[r].keys[k], keys[k]) * (desc[k] ? -1 : 1);
      if (c > 0) {
        found = static_cast<long>(r);
        break;
      }
    }
  }
  tv.cur = found;
  tv.start = ThreadView::Start::kReset;
  return 0;
}

// PUT and DELETE act on the primary file's record of the current row: the
// primary file is made current on it again (REGET by its position) and the
// program's buffer is written back.
int32_t Write(KorViewDesc* view, ThreadView& tv, bool remove) {
  if (!tv.open) return KOR_ERR_NOT_OPEN;
  if (!tv.built || tv.cur < 0 || tv.cur >= static_cast<long>(tv.rows.size()))
    return KOR_ERR_NO_RECORD;
  KorFileBlock* fcb = FileOf(view, 0);
  const int32_t primary = tv.rows[static_cast<size_t>(tv.cur)].at[0];
  const std::string& pos = tv.primary_positions[static_cast<size_t>(primary)];
  std::string wanted(fcb->record, fcb->reclen);
  Kor$FILE_REGETf(fcb, pos.data(), static_cast<int32_t>(pos.size()));
  if (int32_t e = Kor$ErrCodeVal(); e != 0) return e;
  std::memcpy(fcb->record, wanted.data(), wanted.size());
  remove ? Kor$FILE_DELETE(fcb) : Kor$FILE_PUTf(fcb);
  if (int32_t e = Kor$ErrCodeVal(); e != 0) return e;
  if (!remove) {
    tv.records[0][static_cast<size_t>(primary)] = wanted;
    return 0;
  }
  // The rows of the deleted record go; the next read continues after them.
  long before = 0;
  std::vector<Row> kept;
  for (size_t r = 0; r < tv.rows.size(); ++r) {
    if (tv.rows[r].at[0] == primary) {
      if (static_cast<long>(r) < tv.cur) ++before;
      continue;
    }
    kept.push_back(std::move(tv.rows[r]));
  }
  tv.rows.swap(kept);
  tv.cur -= before + 1;
  tv.start = ThreadView::Start::kNone;
  return 0;
}

std::string PopText() { return PopResult(); }

}  // namespace
}  // namespace kor::view

using namespace kor::view;

extern "C" intptr_t VIEWDRIVER2(int32_t op, KorViewDesc* view, intptr_t* args) {
  int32_t err = 0;
  intptr_t value = 0;
  if (view == nullptr || view->magic != KOR_VIEW_MAGIC || view->nfiles < 1) {
    Kor$seterror(KOR_ERR_BAD_DESCRIPTION);
    return 0;
  }
  ThreadView& tv = Mine(view);
  if (!tv.texts_taken) {
    tv.filter_text = view->filter ? view->filter : "";
    tv.order_text = view->order ? view->order : "";
    tv.texts_taken = true;
  }
  switch (op) {
    case KOR_OP_OPEN:
      for (int i = 0; i < view->nfiles && err == 0; ++i)
        if (!IsOpen(FileOf(view, i))) err = KOR_ERR_NOT_OPEN;
      if (err == 0) err = Compile(view, tv);
      if (err == 0) {
        tv.open = true;
        tv.built = false;
        tv.start = ThreadView::Start::kSet;
      }
      break;
    case KOR_OP_CLOSE:
      tv.open = false;
      tv.built = false;
      tv.rows.clear();
      tv.records.clear();
      break;
    case KOR_OP_SET_FILE:
      if (!tv.open) {
        err = KOR_ERR_NOT_OPEN;
        break;
      }
      err = Build(view, tv);
      tv.start = ThreadView::Start::kSet;
      break;
    case KOR_OP_NEXT: err = Read(view, tv, true); break;
    case KOR_OP_PREVIOUS: err = Read(view, tv, false); break;
    case KOR_OP_SKIP: {
      long n = args ? static_cast<long>(args[0]) : 1;
      for (long k = 0; k < std::labs(n) && err == 0; ++k) err = Read(view, tv, n >= 0);
      break;
    }
    case KOR_OP_POSITION_FILE: {
      std::string pos;
      if (!tv.open)
        err = KOR_ERR_NOT_OPEN;
      else if (!tv.built || tv.cur < 0 || tv.cur >= static_cast<long>(tv.rows.size()))
        err = KOR_ERR_NO_RECORD;
      else
        pos = PositionOf(tv, tv.rows[static_cast<size_t>(tv.cur)]);
      Kor$PushString(pos.data(), static_cast<int32_t>(pos.size()));
      break;
    }
    case KOR_OP_RESET_FILE: err = Reset(view, tv, PopText()); break;
    case KOR_OP_REGET_FILE:
      // The row at the position is read again; the sequence goes on from it.
      err = Reset(view, tv, PopText());
      if (err == 0) err = Read(view, tv, true);
      if (err == KOR_ERR_NO_RECORD) err = KOR_ERR_RECORD_NOT_FOUND;
      break;
    case KOR_OP_PUT: err = Write(view, tv, false); break;
    case KOR_OP_DELETE: err = Write(view, tv, true); break;
    case KOR_OP_BUFFER:
    case KOR_OP_FLUSH: break;
    case KOR_OP_SET_PROPERTY: {
      std::string number = PopText(), text = PopText();
      int n = std::atoi(number.c_str());
      if (n == KOR_VIEW_PROP_FILTER)
        tv.filter_text = text;
      else if (n == KOR_VIEW_PROP_ORDER)
        tv.order_text = text;
      else
        break;
      tv.built = false;
      if (tv.open) err = Compile(view, tv);
      tv.start = ThreadView::Start::kSet;
      break;
    }
    case KOR_OP_GET_PROPERTY: {
      int n = std::atoi(PopText().c_str());
      const std::string* text = n == KOR_VIEW_PROP_FILTER  ? &tv.filter_text
                                : n == KOR_VIEW_PROP_ORDER ? &tv.order_text
                                                           : nullptr;
      Kor$PushString(text ? text->data() : "", text ? static_cast<int32_t>(text->size()) : 0);
      break;
    }
    default: err = KOR_ERR_NOT_SERVED; break;
  }
  if (err != 0) {
    // A file's own failure keeps the file's text; the view's code is the same.
    if (Kor$ErrCodeVal() != err) Kor$seterror(err);
  } else {
    Kor$clearerror();
  }
  return value;
}

extern "C" intptr_t Kor$ViewCall(int32_t op, KorViewDesc* view, intptr_t* args) {
  Kor$clearerror();
  if (view == nullptr || view->magic != KOR_VIEW_MAGIC || view->nfiles < 1) {
    Kor$seterror(KOR_ERR_BAD_DESCRIPTION);
    return 0;
  }
  static std::mutex choosing;  // threads may make a view's first call together
  std::unique_lock<std::mutex> lock(choosing);
  if (view->entry == nullptr) {
    // The primary file's driver may serve views itself; PROBE answers its
    // view entry, or 0 when the runtime's generic driver is to serve them.
    KorFileBlock* primary = Kor$ThreadFileBlock(view->files[0].file);
    KorDriverEntry entry = Kor$FileDriverEntry(primary);
    intptr_t slots[4] = {0, 0, 0, 0};
    intptr_t own = entry ? entry(KOR_OP_PROBE, primary, slots) : 0;
    view->entry = own != 0 ? reinterpret_cast<KorViewEntry>(own) : &VIEWDRIVER2;
    Kor$clearerror();
  }
  KorViewEntry entry = view->entry;
  lock.unlock();
  intptr_t slots[4] = {0, 0, 0, 0};
  return entry(op, view, args ? args : slots);
}
