// The steps every entry call runs through, in order:
//
//   1  operation 74 answers at once (no trace, no thread registration)
//   2  Kor$ThreadedFileOpen
//   3  (the jump point is the try block of step 13; nothing to save)
//   4  string arguments popped
//   5  a state marked destroy-pending (after KOR_ERR_MISMATCH) is destroyed first
//   6  remote files are routed to their remote driver
//   7  the state is created on the first call other than CLOSE/DESTROY
//   8  the start clock of a traced call
//   9  slot 0 of a key operation is the key block
//  10  (5.5) a pending restore position is replayed before NEXT/PREVIOUS/SKIP
//  11  _drv_check_state
//  12  (5.5) texts of a closed file refreshed from the control block
//  13  failures thrown deep inside a handler end up here
//  14  dispatch (deferred rebuilds, frame-owned operations, the driver)
//  15  _drv_TraceOp
//  16  the driver's end-of-operation hook
//  17  strings freed, _drv_update_state, the string result pushed
//  18  bookkeeping in the state
//  19  destruction after DESTROY (or SEND "REGISTER" on a closed file)
//  20  errors reported to the runtime
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>

#include "frame_internal.h"
#include "kor/op_table.h"
#include "kor/statements.h"
#include "kor/window.h"

namespace kor::drv {
inline namespace KOR_DRV_NS {

namespace {

bool Listed(const Driver& d, int32_t op) {
  const uint8_t* list = d.record().ops;
  const uint8_t n = list[0];
  for (uint8_t i = 0; i < n; ++i)
    if (list[1 + i] == op) return true;
  return false;
}

// Answered without being listed: internal to the runtime-driver protocol.
bool Internal(int32_t op) {
  switch (op) {
    case KOR_OP_CURRENT_KEY:
    case KOR_OP_CLEAR:
    case KOR_OP_RESUME_DEFERRED:
    case KOR_OP_DRIVER_ENTRY:
    case KOR_OP_NOOP_92:
    case KOR_OP_NOOP_93:
    case KOR_OP_RECORDS_ABOVE: return true;
    case KOR_OP_DESTROY: return kBuild55;
    default: return false;
  }
}

// Allowed on a closed file, and so refreshed from the control block first.
bool ClosedFileOp(int32_t op) {
  switch (op) {
    case KOR_OP_BUILD_FILE:
    case KOR_OP_COPY:
    case KOR_OP_CREATE:
    case KOR_OP_EMPTY:
    case KOR_OP_NAME:
    case KOR_OP_OPEN:
    case KOR_OP_PACK:
    case KOR_OP_REMOVE:
    case KOR_OP_RENAME:
    case KOR_OP_SHARE:
    case KOR_OP_BYTES:
    case KOR_OP_SEND:
    case KOR_OP_GET_PROPERTY: return true;
    default: return false;
  }
}

// 5.0: before these a state whose file is not open is discarded and re-created.
bool Recreate50Op(int32_t op) {
  switch (op) {
    case KOR_OP_BUILD_FILE:
    case KOR_OP_BUILD_KEY:
    case KOR_OP_CLOSE:
    case KOR_OP_COPY:
    case KOR_OP_CREATE:
    case KOR_OP_NAME:
    case KOR_OP_OPEN:
    case KOR_OP_REMOVE:
    case KOR_OP_RENAME:
    case KOR_OP_SHARE:
    case KOR_OP_SEND:
    case KOR_OP_SET_PROPERTY:
    case KOR_OP_SET_KEY_PROPERTY: return true;
    default: return false;
  }
}

bool Deferrable(int32_t op) {
  return op == KOR_OP_BUILD_FILE || op == KOR_OP_BUILD_KEY || op == KOR_OP_BUILD_INDEX ||
         op == KOR_OP_PACK;
}

// An owned (pointer, length) pair of the state: positions are bytes, not text.
struct Bytes {
  char* p;
  int32_t len;
};

// The buffer is reallocated only when the length changes.
Bytes ReplaceBytes(char* p, int32_t len, std::string_view bytes) {
  if (p == nullptr || len != static_cast<int32_t>(bytes.size())) {
    std::free(p);
    p = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (p == nullptr) return {nullptr, 0};
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  p[bytes.size()] = '\0';
  return {p, static_cast<int32_t>(bytes.size())};
}

void DropRestore(FcbHead* s) {
  std::free(s->restore_pos);
  s->restore_pos = nullptr;
  s->restore_pos_len = 0;
}

KorKeyBlock* CurrentKeyBlock(const FcbHead* s) {
  const auto* k = static_cast<const KorDrvKcbHead*>(s->current_key);
  return k != nullptr ? k->block : nullptr;
}

// Runs a handler with the failure point armed.
int32_t Guarded(Driver& d, Call& c, int32_t (*work)(Driver&, Call&)) {
  try {
    return work(d, c);
  } catch (const Failure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return KOR_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    Kor$setfileerror("", e.what());
    return KOR_ERR_DRIVER;
  } catch (...) {
    return KOR_ERR_DRIVER;
  }
}

int32_t DriverWork(Driver& d, Call& c) { return Served(d.Handle(c)); }

// Step 10: the program restored a state saved after NEXT/PREVIOUS/SKIP; put
// the driver back on that record so its own step continues from there.
void Reposition(Driver& d, Call& c) {
  FcbHead* s = c.state;
  const std::string pos(s->restore_pos, static_cast<size_t>(s->restore_pos_len));
  DropRestore(s);
  KorKeyBlock* kb = CurrentKeyBlock(s);
  KorFileBlock* fcb = c.fcb;
  auto reset = [&](const std::string& p) {
    const auto n = static_cast<int32_t>(p.size());
    if (kb != nullptr)
      Kor$FILE_RESETk(fcb, kb, p.data(), n);
    else
      Kor$FILE_RESETf(fcb, p.data(), n);
  };
  reset(pos);
  if (c.op == KOR_OP_NEXT)
    Kor$FILE_NEXT(fcb);
  else
    Kor$FILE_PREV(fcb);
  if (Kor$ErrCodeVal() != 0) {
    reset(pos);
  } else {
    if (kb != nullptr)
      Kor$FILE_POSITIONk(fcb, kb);
    else
      Kor$FILE_POSITIONf(fcb);
    const std::string now = PopResult();
    if (now != pos) reset(now);
  }
  Kor$clearerror();
  c.state = StateOf(fcb);
}

int32_t Defer(Call& c) {
  FcbHead* s = c.state;
  s->state &= ~static_cast<uint32_t>(KOR_SF_DEFER_NEXT);
  s->deferred_op = c.op;
  s->deferred_key = c.key_block;
  if (s->deferred_str != nullptr) Kor$freestr(s->deferred_str);
  s->deferred_str = nullptr;
  if (c.op == KOR_OP_BUILD_INDEX) {
    s->deferred_str = c.s1;  // kept until the work runs
    c.s1 = nullptr;
  }
  // The window loop answers with RESUME_DEFERRED on the control block.
  PostMessageA(Wsl$GetActiveWindow(), KOR_EVENT_DEFERRED, 0, reinterpret_cast<intptr_t>(c.fcb));
  return 0;
}

int32_t ResumeDeferred(Driver& d, Call& c) {
  FcbHead* s = c.state;
  if (s->deferred_op == 0) return 0;
  Call work;
  work.op = s->deferred_op;
  work.fcb = c.fcb;
  work.state = s;
  work.key_block = static_cast<KorKeyBlock*>(s->deferred_key);
  work.key = work.key_block != nullptr ? static_cast<KorDrvKcbHead*>(work.key_block->drv) : nullptr;
  work.s1 = s->deferred_str;
  s->deferred_str = nullptr;
  s->deferred_op = 0;
  s->state |= KOR_SF_DEFERRED_RUNNING;
  const int32_t r = Guarded(d, work, DriverWork);
  if (work.s1 != nullptr) Kor$freestr(work.s1);
  // The work may have re-created the state (a closed file, KOR_ERR_MISMATCH).
  s = StateOf(c.fcb);
  c.state = s;
  if (s != nullptr) {
    s->state &= ~static_cast<uint32_t>(KOR_SF_DEFERRED_RUNNING);
    s->deferred_key = nullptr;
  }
  if (r == KOR_DONE) c.value = KOR_DONE;
  return r;
}

int32_t DefaultName(Call& c) {
  if (c.state->state & KOR_SF_OPEN)
    c.reply = c.state->file_name ? c.state->file_name : "";
  else
    c.reply = DeclaredName(c.fcb);  // as declared, by its length convention
  return 0;
}

int32_t DefaultClear(Driver& d, Call& c) {
  FcbHead* s = c.state;
  const int32_t fill = static_cast<int32_t>(c.Arg(0));
  if (s->record == nullptr) return 0;
  if (fill != 0) {
    std::memset(s->record, fill > 0 ? 0xFF : 0x00, s->reclen);
    return 0;
  }
  std::memset(s->record, 0, s->reclen);
  for (int i = 0; i < s->nfields; ++i) {
    const FieldDesc* f = d.Field(s, i);
    if (f->type == KOR_T_STRING && f->offset + f->size <= s->reclen)
      std::memset(s->record + f->offset, ' ', f->size);
  }
  for (int i = 0; i < s->nmemos; ++i) {
    KorDrvMemoHead* m = d.Memo(s, i);
    if (m->buffer != nullptr) std::memset(m->buffer, ' ', m->size);
  }
  return 0;
}

int32_t Dispatch(Driver& d, Call& c) {
  FcbHead* s = c.state;
  const int32_t op = c.op;
  switch (op) {
    case KOR_OP_DESTROY: return kBuild55 ? KOR_OK : KOR_ERR_NOT_SERVED;  // freed in step 19
    case KOR_OP_DRIVER_ENTRY: c.value = reinterpret_cast<intptr_t>(d.record().entry); return 0;
    case KOR_OP_NOOP_92:
    case KOR_OP_NOOP_93: return 0;
    case KOR_OP_RESUME_DEFERRED: return ResumeDeferred(d, c);
    case KOR_OP_GETSTATE: return kBuild55 ? GetState(d, c) : KOR_ERR_NOT_SERVED;
    case KOR_OP_RESTORESTATE: return kBuild55 ? RestoreState(d, c) : KOR_ERR_NOT_SERVED;
    case KOR_OP_FREESTATE: return kBuild55 ? FreeState(d, c) : KOR_ERR_NOT_SERVED;
    default: break;
  }
  if (!Listed(d, op) && !Internal(op)) return KOR_ERR_NOT_SERVED;
  if (c.key_block == nullptr && IsKeyOperation(op)) return KOR_ERR_NOT_SERVED;
  if (Deferrable(op) && (s->state & KOR_SF_DEFER_NEXT)) return Defer(c);

  switch (op) {
    case KOR_OP_OPEN:
    case KOR_OP_SHARE:
      if (RemoteSessionActive()) return KOR_ERR_DRIVER;
      s->access_mode = static_cast<int32_t>(c.Arg(0));
      break;
    case KOR_OP_RESET_FILE:
    case KOR_OP_RESET_KEY: {
      const Bytes b = ReplaceBytes(s->reset_pos, s->reset_pos_len, c.Str1());
      s->reset_pos = b.p;
      s->reset_pos_len = b.len;
    } break;
    case KOR_OP_HOLD: s->hold_seconds = -1; break;
    case KOR_OP_HOLD_SECONDS: s->hold_seconds = static_cast<int32_t>(c.Arg(0)); break;
    default: break;
  }
  // The sequence's driving key and arguments, as RESTORESTATE replays them.
  switch (op) {
    case KOR_OP_SET_FILE:
    case KOR_OP_SET_FILE_KEY:
    case KOR_OP_SET_FILE_POINTER:
    case KOR_OP_RESET_FILE:
      s->current_key = nullptr;
      s->seq_arg1 = reinterpret_cast<intptr_t>(c.key_block);
      s->seq_arg2 = op == KOR_OP_SET_FILE_POINTER ? c.Arg(0) : 0;
      break;
    case KOR_OP_SET_KEY:
    case KOR_OP_SET_KEY_KEY:
    case KOR_OP_SET_KEY_POINTER:
    case KOR_OP_SET_KEY_KEY_POINTER:
    case KOR_OP_RESET_KEY:
      s->current_key = c.key;
      s->seq_arg1 = reinterpret_cast<intptr_t>(c.key_block);
      s->seq_arg2 =
          (op == KOR_OP_SET_KEY_POINTER || op == KOR_OP_SET_KEY_KEY_POINTER) ? c.Arg(0) : 0;
      break;
    default: break;
  }

  switch (op) {
    case KOR_OP_SEND: {
      std::string_view text = c.Str1();
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (EqualsNoCase(text, "REGISTER")) {
        // A program may ask any file for its driver's record without
        // opening it; the state made for the question goes again.
        c.value = reinterpret_cast<intptr_t>(&d.record());
        c.reply = Decimal(c.value);
        if (!(s->state & KOR_SF_OPEN)) c.destroy_after = true;
        return 0;
      }
      return d.Send(c, text, c.reply);
    }
    case KOR_OP_SET_PROPERTY: return SetPropertyOp(d, c);
    case KOR_OP_GET_PROPERTY: return GetPropertyOp(d, c);
    case KOR_OP_SET_KEY_PROPERTY: return 0;  // accepted and ignored
    case KOR_OP_GET_KEY_PROPERTY: return GetKeyPropertyOp(d, c);
    default: break;
  }

  int32_t r = d.Handle(c);
  // LOCK waits until the file is granted.
  while (op == KOR_OP_LOCK && r == KOR_ERR_LOCKED) {
    Kor$DELAY(10);
    r = d.Handle(c);
  }
  if (r != kNotServed) return r;
  switch (op) {
    case KOR_OP_NAME: return DefaultName(c);
    case KOR_OP_CURRENT_KEY: {
      const auto* k = static_cast<const KorDrvKcbHead*>(s->current_key);
      c.value = k != nullptr ? k->number + 1 : 0;
      return 0;
    }
    case KOR_OP_CLEAR: return DefaultClear(d, c);
    case KOR_OP_RECORDS_ABOVE: {
      Call count = c;
      count.op = KOR_OP_RECORDS_FILE;
      count.value = 0;
      const int32_t e = d.Handle(count);
      c.value = (e == 0 && count.value > c.Arg(0)) ? 1 : 0;
      return 0;  // errors ignored
    }
    default: return KOR_ERR_NOT_SERVED;
  }
}

int32_t DispatchWork(Driver& d, Call& c) { return Dispatch(d, c); }

void FreeStrings(Call& c) {
  if (c.s1 != nullptr) Kor$freestr(c.s1);
  if (c.s2 != nullptr) Kor$freestr(c.s2);
  c.s1 = c.s2 = nullptr;
}

}  // namespace

[[noreturn]] void Fail(int32_t code) { throw Failure{code}; }

std::string_view Call::Str1() const { return StrView(s1); }
std::string_view Call::Str2() const { return StrView(s2); }

std::string_view StrView(const KorStr* s) {
  if (s == nullptr || s->text == nullptr || s->len <= 0) return {};
  return std::string_view(s->text, static_cast<size_t>(s->len));
}

std::string Decimal(intptr_t v) { return std::to_string(v); }

int32_t ParseInt(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + (ch - '0');
    if (v > INT32_MAX) break;
  }
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(neg ? -v : v);
}

bool IsKeyOperation(int32_t op) { return kor::IsKeyOp(op); }

int Driver::StringArgCount(int32_t op) const { return kor::StringsPopped(op); }

bool Driver::HasStringResult(int32_t op) const { return kor::PushesString(op, kBuild55); }

std::string CurrentPosition(Driver& d, KorFileBlock* fcb, FcbHead* s) {
  Call pos;
  pos.fcb = fcb;
  pos.state = s;
  auto* k = static_cast<KorDrvKcbHead*>(s->current_key);
  pos.op = k != nullptr ? KOR_OP_POSITION_KEY : KOR_OP_POSITION_FILE;
  pos.key = k;
  pos.key_block = k != nullptr ? k->block : nullptr;
  if (Guarded(d, pos, DriverWork) != 0) return {};
  return pos.reply;
}

intptr_t RunEntry(Driver& d, int32_t op, KorFileBlock* fcb, intptr_t* args) {
  // 1
  if (op == KOR_OP_PROBE) return d.Probe();
  if (fcb == nullptr) {
    Kor$seterror(KOR_ERR_NOT_SERVED);
    return 0;
  }
  // 2
  Kor$ThreadedFileOpen(fcb);
  // 4
  Call c;
  c.op = op;
  c.fcb = fcb;
  const int nstrings = d.StringArgCount(op);
  if (nstrings >= 1) c.s1 = Kor$PopTemp();
  if (nstrings >= 2) c.s2 = Kor$PopTemp();
  const bool string_out = d.HasStringResult(op);
  int32_t result = 0;
  uint32_t control = 0;
  clock_t start = 0;

  // 5
  if (kBuild55 && fcb->drv != nullptr && StateOf(fcb)->destroy_pending == 1 && op != KOR_OP_DESTROY)
    RunEntry(d, KOR_OP_DESTROY, fcb, nullptr);

  // 9 (the key is known before anything needs it)
  if (IsKeyOperation(op)) {
    c.key_block = args != nullptr ? reinterpret_cast<KorKeyBlock*>(args[0]) : nullptr;
    c.args = args != nullptr ? args + 1 : nullptr;
  } else {
    c.args = args;
  }

  bool local = true;
  if (fcb->flags & KOR_FF_REMOTE) {
    // 6
    local = false;
    result = RouteRemote(d, c);
  } else {
    // 5.0: a closed file's state is made afresh for these operations.
    if (!kBuild55 && fcb->drv != nullptr && !(StateOf(fcb)->state & KOR_SF_OPEN) &&
        Recreate50Op(op)) {
      if (op == KOR_OP_CLOSE)
        c.destroy_after = true;
      else
        DestroyState(d, fcb);
    }
    // 7
    if (fcb->drv == nullptr && op != KOR_OP_CLOSE && op != KOR_OP_DESTROY) {
      result = CreateState(d, fcb);
      c.created = result == 0;
    }
    c.state = StateOf(fcb);
    if (c.key_block != nullptr) c.key = static_cast<KorDrvKcbHead*>(c.key_block->drv);
    if (result == 0) {
      // 8
      if (c.state != nullptr && c.state->trace_on) start = clock();
      // 10
      if (kBuild55 && c.state != nullptr && c.state->restore_pos != nullptr &&
          (op == KOR_OP_NEXT || op == KOR_OP_PREVIOUS || op == KOR_OP_SKIP))
        Reposition(d, c);
      // 11
      result = _drv_check_state(c.state, c.key, op, c.s1);
      if (c.state != nullptr) control = c.state->control;
      if (result == 0 && c.state != nullptr) {
        // 12
        if (kBuild55 && !(c.state->state & KOR_SF_OPEN) && ClosedFileOp(op))
          RefreshTexts(d, c.state, fcb);
        // 13, 14
        result = Guarded(d, c, DispatchWork);
        // A handler may ask for the error to be cleared after this call
        // (property 29511); the runtime itself never sets that bit.
        if (FcbHead* now = StateOf(fcb)) control |= now->control & KOR_CF_CLEAR_ERROR;
      }
    }
  }

  FcbHead* s = StateOf(fcb);
  // 15
  if (s != nullptr && s->trace_on && !(fcb->flags & KOR_FF_NOTRACE) && local)
    _drv_TraceOp(s, c.key, d.record().name, op, result,
                 start != 0 ? static_cast<int32_t>(clock() - start) : 0);
  // 16
  if (local && s != nullptr) {
    c.state = s;
    const int32_t r = Guarded(d, c, [](Driver& dr, Call& cl) { return dr.EndOfOperation(cl); });
    if (result == 0) result = r;
  }
  // 17
  FreeStrings(c);
  if (s != nullptr) _drv_update_state(s, c.key, op, result, c.created ? 1 : 0);
  if (string_out) Kor$PushString(c.reply.data(), static_cast<int32_t>(c.reply.size()));

  // 18
  s = StateOf(fcb);
  if (s != nullptr) {
    s->last_error = result == KOR_DONE ? KOR_OK : result;
    if (result == 0 && (control & KOR_CF_CLEAR_ERROR)) Kor$clearerror();
    if constexpr (kBuild55) {
      if (result == KOR_ERR_MISMATCH) s->destroy_pending = 1;
      if (control & KOR_CF_RECORD_LAST) {
        SetLast(s, op, result);
        if ((op == KOR_OP_NEXT || op == KOR_OP_PREVIOUS) && result == 0) {
          const Bytes b = ReplaceBytes(s->seq_pos, s->seq_pos_len, CurrentPosition(d, fcb, s));
          s->seq_pos = b.p;
          s->seq_pos_len = b.len;
        }
      }
      if (control & KOR_CF_RECORD_SEQ) s->seq_op = op;
      if (control & KOR_CF_DROP_RESTORE) DropRestore(s);
    } else {
      if (control & KOR_CF_RECORD_LAST) s->seq_op = op;  // 5.0: bit 2 = sequence operation
      if (control & KOR_CF_DISCARD_STATE50) c.destroy_after = true;
    }
  }
  if (op == KOR_OP_CLOSE && (result == KOR_OK || result == KOR_DONE)) {
    if (fcb->drv != nullptr) Kor$activate_drv(fcb, 0, 1, 1, 1, 1, 1);
    Kor$ThreadedFileClose(fcb);
  }
  // 19
  if (fcb->drv != nullptr && ((kBuild55 && op == KOR_OP_DESTROY) || c.destroy_after))
    DestroyState(d, fcb);
  // 20
  if (result != KOR_OK && result != KOR_DONE) {
    Kor$seterror(result);
    Kor$SetErrorFile(fcb);
  }
  if (op == KOR_OP_BOF || op == KOR_OP_EOF) {
    if (result != 0) c.value = 1;
  }
  return c.value;
}

}  // namespace KOR_DRV_NS
}  // namespace kor::drv
