// The runtime's side of every entry call: whether an operation is allowed
// now (_drv_check_state), what its outcome means for the shared state flags
// (_drv_update_state), and the activation of a file's driver slot.
//
// The runtime reads and writes only the shared head of a driver's Drv_FCB,
// through KorDrvFcbHead55 or KorDrvFcbHead50 as the driver's capability bit
// 25 says. Its rules:
//  - CLOSE or DESTROY without state, and CLOSE on a file that is not open,
//    answer KOR_DONE: done, nothing to report, the driver is not troubled.
//  - Operations that read, write or move through records need an open file
//    (KOR_ERR_NOT_OPEN). Maintenance that works on the files by name
//    (CREATE, REMOVE, COPY, RENAME, BUILD, PACK, EMPTY), OPEN/SHARE, NAME,
//    SEND, properties, CLEAR, the saved-state operations and the transaction
//    operations do not.
//  - ADD, APPEND, PUT, PUT_POINTER and DELETE on a file opened read-only
//    (access bits 0) answer KOR_ERR_ACCESS_DENIED; PUT and DELETE without a
//    current record KOR_ERR_NO_RECORD.
//  - Control flags for the call: 5.5 heads always record the last operation
//    and result (bit 2), record sequence-setting operations (bit 4) and drop
//    a pending restore position for operations that move elsewhere (bit 5);
//    5.0 heads record sequence-setting operations (bit 2) and, when the
//    runtime discards the state, bit 1.
//  - After the call the open, current-record, stream, lock, watch and hold
//    bits of the state flags follow the operation's outcome.
#include <mutex>

#include "binding.h"
#include "kor/services.h"

namespace kor::binding {
namespace {

thread_local int t_discard = 0;

bool NeedsOpen(int32_t op) {
  switch (op) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 24:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
    case 36:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 49:
    case 50:
    case 54:
    case 56:
    case 57:
    case 58:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
    case 95: return true;
    default: return false;
  }
}

bool IsWrite(int32_t op) {
  return op == KOR_OP_ADD || op == KOR_OP_APPEND || op == KOR_OP_PUT || op == KOR_OP_PUT_POINTER ||
         op == KOR_OP_DELETE;
}

bool IsSequenceSetting(int32_t op) {
  return (op >= KOR_OP_SET_FILE && op <= KOR_OP_SET_KEY_KEY_POINTER) || op == KOR_OP_RESET_FILE ||
         op == KOR_OP_RESET_KEY;
}

bool DropsRestore(int32_t op) {
  switch (op) {
    case KOR_OP_CLOSE:
    case KOR_OP_EMPTY:
    case KOR_OP_GET_KEY:
    case KOR_OP_GET_POINTER:
    case KOR_OP_GET_KEY_POINTER:
    case KOR_OP_OPEN:
    case KOR_OP_SHARE:
    case KOR_OP_REGET_FILE:
    case KOR_OP_REGET_KEY: return true;
    default: return IsSequenceSetting(op);
  }
}

bool IsRead(int32_t op) {
  switch (op) {
    case KOR_OP_GET_KEY:
    case KOR_OP_GET_POINTER:
    case KOR_OP_GET_KEY_POINTER:
    case KOR_OP_NEXT:
    case KOR_OP_PREVIOUS:
    case KOR_OP_SKIP:
    case KOR_OP_REGET_FILE:
    case KOR_OP_REGET_KEY: return true;
    default: return false;
  }
}

template <class Head>
int32_t Check(Head* h, int32_t op, bool build55) {
  uint32_t control = 0;
  if (build55) {
    control |= KOR_CF_RECORD_LAST;
    if (IsSequenceSetting(op)) control |= KOR_CF_RECORD_SEQ;
    if (DropsRestore(op)) control |= KOR_CF_DROP_RESTORE;
  } else {
    if (IsSequenceSetting(op)) control |= KOR_CF_RECORD_LAST;  // 5.0: bit 2 = sequence op
    if (t_discard > 0) control |= KOR_CF_DISCARD_STATE50;
  }
  h->control = control;
  const bool open = (h->state & KOR_SF_OPEN) != 0;
  if (op == KOR_OP_CLOSE && !open) return KOR_DONE;
  if (NeedsOpen(op) && !open) return KOR_ERR_NOT_OPEN;
  if (IsWrite(op) && (h->access_mode & 3) == KOR_ACCESS_READ) return KOR_ERR_ACCESS_DENIED;
  if ((op == KOR_OP_PUT || op == KOR_OP_DELETE) && !(h->state & KOR_SF_CURRENT))
    return KOR_ERR_NO_RECORD;
  return 0;
}

template <class Head>
void Update(Head* h, int32_t op, int32_t result) {
  const bool ok = result == KOR_OK || result == KOR_DONE;
  uint32_t s = h->state;
  switch (op) {
    case KOR_OP_OPEN:
    case KOR_OP_SHARE:
      if (ok) s = (s | KOR_SF_OPEN) & ~(KOR_SF_CURRENT | KOR_SF_STREAM | KOR_SF_LOCKED);
      break;
    case KOR_OP_CLOSE:
      if (ok)
        s &= ~(KOR_SF_OPEN | KOR_SF_CURRENT | KOR_SF_STREAM | KOR_SF_LOCKED | KOR_SF_WATCH |
               KOR_SF_WATCH_PENDING | KOR_SF_HOLD | KOR_SF_HOLD_PENDING);
      break;
    case KOR_OP_ADD:
    case KOR_OP_APPEND:
    case KOR_OP_PUT:
    case KOR_OP_PUT_POINTER:
      if (ok) s = (s | KOR_SF_CURRENT) & ~KOR_SF_WATCH;
      break;
    case KOR_OP_DELETE:
    case KOR_OP_EMPTY:
    case KOR_OP_CREATE:
    case KOR_OP_PACK:
      if (ok) s &= ~(KOR_SF_CURRENT | KOR_SF_WATCH);
      break;
    case KOR_OP_STREAM:
      if (ok) s |= KOR_SF_STREAM;
      break;
    case KOR_OP_FLUSH:
      if (ok) s &= ~KOR_SF_STREAM;
      break;
    case KOR_OP_LOCK:
    case KOR_OP_LOCK_SECONDS:
      if (ok) s |= KOR_SF_LOCKED;
      break;
    case KOR_OP_UNLOCK:
      if (ok) s &= ~KOR_SF_LOCKED;
      break;
    case KOR_OP_WATCH:
      if (ok) s |= KOR_SF_WATCH_PENDING;
      break;
    case KOR_OP_HOLD:
    case KOR_OP_HOLD_SECONDS:
      if (ok) s |= KOR_SF_HOLD_PENDING;
      break;
    case KOR_OP_RELEASE:
      if (ok) s &= ~(KOR_SF_HOLD | KOR_SF_HOLD_PENDING);
      break;
    default:
      if (IsRead(op)) {
        if (ok) {
          s |= KOR_SF_CURRENT;
          // A watch or hold armed before the read now covers the record read.
          if (s & KOR_SF_WATCH_PENDING) s = (s & ~KOR_SF_WATCH_PENDING) | KOR_SF_WATCH;
          if (s & KOR_SF_HOLD_PENDING) s = (s & ~KOR_SF_HOLD_PENDING) | KOR_SF_HOLD;
        } else if (result != 0) {
          s &= ~(KOR_SF_CURRENT | KOR_SF_WATCH_PENDING | KOR_SF_HOLD_PENDING);
        }
      }
      break;
  }
  h->state = s;
}

}  // namespace

DiscardScope::DiscardScope() { ++t_discard; }
DiscardScope::~DiscardScope() { --t_discard; }
bool DiscardRequested() { return t_discard > 0; }

}  // namespace kor::binding

using kor::binding::StateBuild;

extern "C" {

int32_t _drv_check_state(void* drv_fcb, void* drv_kcb, int32_t op, const KorStr* arg) {
  if (drv_fcb == nullptr) return (op == KOR_OP_CLOSE || op == KOR_OP_DESTROY) ? KOR_DONE : KOR_OK;
  switch (StateBuild(drv_fcb)) {
    case 55: return kor::binding::Check(static_cast<KorDrvFcbHead55*>(drv_fcb), op, true);
    case 50: return kor::binding::Check(static_cast<KorDrvFcbHead50*>(drv_fcb), op, false);
    default: return 0;  // a state the runtime never activated: nothing to check against
  }
}

void _drv_update_state(void* drv_fcb, void* drv_kcb, int32_t op, int32_t result, int32_t created) {
  switch (StateBuild(drv_fcb)) {
    case 55: kor::binding::Update(static_cast<KorDrvFcbHead55*>(drv_fcb), op, result); break;
    case 50: kor::binding::Update(static_cast<KorDrvFcbHead50*>(drv_fcb), op, result); break;
    default: break;
  }
}

// Views and other kinds of state: only states the runtime activated are
// touched, so a view's own block is never written through a file head.
void _drv_update_any_state(void* drv_fcb, void* drv_kcb, int32_t op, int32_t result,
                           int32_t created) {
  _drv_update_state(drv_fcb, drv_kcb, op, result, created);
}

void Kor$activate_drv(KorFileBlock* fcb, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  kor::binding::NoteActivated(fcb);
}

void Kor$deactivate_drv(KorFileBlock* fcb) { kor::binding::NoteDeactivated(fcb); }

}  // extern "C"
