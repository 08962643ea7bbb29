// Saved states (GETSTATE / RESTORESTATE / FREESTATE): a snapshot of where a
// file stands, replayed later through the runtime's own statements so that
// every driver gets it right without knowing about it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_internal.h"
#include "kor/statements.h"

namespace kor::drv {
inline namespace KOR_DRV_NS {

namespace {

// One snapshot per GETSTATE, copied from the file's state head; position is the text used later to
// find the same record again, and record is a byte copy of the record buffer as it stood.
struct SavedState {
  KorFileBlock* fcb = nullptr;
  int32_t access_mode = 0;
  uint32_t flags = 0;
  int32_t last_op = 0;
  int32_t last_result = 0;
  int32_t seq_op = 0;
  int32_t hold_seconds = 0;
  intptr_t seq_arg1 = 0;  // key block of the SET, when it had one
  intptr_t seq_arg2 = 0;  // record pointer of the SET
  std::string reset_pos;
  KorKeyBlock* key = nullptr;  // the key driving the sequence
  std::string position;
  std::vector<char> record;
};

// Owns every live snapshot; the snapshot's own address is the handle given to the program, so
// erasing the entry destroys the snapshot and makes the handle unknown.
struct SavedStates {
  std::mutex mu;
  std::map<const SavedState*, std::unique_ptr<SavedState>> live;
};

SavedStates& saved() {
  static SavedStates s;
  return s;
}

// Looks the handle up instead of dereferencing it, so a handle never issued or already freed
// yields null rather than a stray pointer; the result stays usable until FreeState erases it.
SavedState* Find(intptr_t handle) {
  SavedStates& s = saved();
  std::lock_guard lock(s.mu);
  auto it = s.live.find(reinterpret_cast<const SavedState*>(handle));
  return it == s.live.end() ? nullptr : it->second.get();
}

// Operations whose saved position is where a step landed, so restoring must step again rather than
// read the record directly.
bool AfterStep(int32_t op) {
  return op == KOR_OP_NEXT || op == KOR_OP_PREVIOUS || op == KOR_OP_SKIP;
}

// The runtime statement leaves the position as a pending result, which PopResult takes; a null key
// asks for the position in file order.
std::string Position(KorFileBlock* fcb, KorKeyBlock* key) {
  if (key != nullptr)
    Kor$FILE_POSITIONk(fcb, key);
  else
    Kor$FILE_POSITIONf(fcb);
  return PopResult();
}

void Reset(KorFileBlock* fcb, KorKeyBlock* key, const std::string& pos) {
  const auto n = static_cast<int32_t>(pos.size());
  if (key != nullptr)
    Kor$FILE_RESETk(fcb, key, pos.data(), n);
  else
    Kor$FILE_RESETf(fcb, pos.data(), n);
}

// Replays the SET or RESET that began the current sequence so later steps follow the same order;
// the pointer forms get seq_arg2 narrowed to 32 bits, and an unknown seq_op replays nothing.
void ReissueSequence(const SavedState& st) {
  KorFileBlock* f = st.fcb;
  auto* key = reinterpret_cast<KorKeyBlock*>(st.seq_arg1);
  const auto ptr = static_cast<int32_t>(st.seq_arg2);
  const auto n = static_cast<int32_t>(st.reset_pos.size());
  switch (st.seq_op) {
    case KOR_OP_SET_FILE: Kor$FILE_SETf(f); break;
    case KOR_OP_SET_FILE_KEY: Kor$FILE_SETfk(f, key); break;
    case KOR_OP_SET_FILE_POINTER: Kor$FILE_SETfl(f, ptr); break;
    case KOR_OP_SET_KEY: Kor$FILE_SETk(f, key); break;
    case KOR_OP_SET_KEY_KEY: Kor$FILE_SETkk(f, key); break;
    case KOR_OP_SET_KEY_POINTER: Kor$FILE_SETkl(f, key, ptr); break;
    case KOR_OP_SET_KEY_KEY_POINTER: Kor$FILE_SETkkl(f, key, ptr); break;
    case KOR_OP_RESET_FILE: Kor$FILE_RESETf(f, st.reset_pos.data(), n); break;
    case KOR_OP_RESET_KEY: Kor$FILE_RESETk(f, key, st.reset_pos.data(), n); break;
    default: break;
  }
}

}  // namespace

int32_t GetState(Driver& d, Call& c) {
  FcbHead* s = c.state;
  auto st = std::make_unique<SavedState>();
  st->fcb = c.fcb;
  st->access_mode = s->access_mode;
  st->flags = s->state;
  st->last_op = LastOp(s);
  st->last_result = LastResult(s);
  st->seq_op = s->seq_op;
  st->hold_seconds = s->hold_seconds;
  st->seq_arg1 = s->seq_arg1;
  st->seq_arg2 = s->seq_arg2;
  if (s->reset_pos != nullptr)
    st->reset_pos.assign(s->reset_pos, static_cast<size_t>(s->reset_pos_len));
  st->key =
      s->current_key != nullptr ? static_cast<KorDrvKcbHead*>(s->current_key)->block : nullptr;
  if (s->record != nullptr) st->record.assign(s->record, s->record + s->reclen);
  // A position is taken only when the file is open and has a current record; otherwise position
  // stays empty and RestoreState skips re-reading.
  if ((st->flags & KOR_SF_OPEN) && (st->flags & KOR_SF_CURRENT)) {
    if (st->last_op == KOR_OP_NEXT || st->last_op == KOR_OP_PREVIOUS) {
      // After NEXT or PREVIOUS the position already kept in the state is copied instead of asking
      // the runtime.
      if (s->seq_pos != nullptr)
        st->position.assign(s->seq_pos, static_cast<size_t>(s->seq_pos_len));
    } else if (st->last_op == KOR_OP_SKIP) {
      st->position = Position(c.fcb, st->key);
    } else {
      st->position = Position(c.fcb, nullptr);
    }
    // Querying the position can set an error that must not reach the program; the state pointer is
    // then re-read from the control block after the runtime statement ran.
    Kor$clearerror();
    c.state = StateOf(c.fcb);
  }
  SavedStates& all = saved();
  std::lock_guard lock(all.mu);
  // The snapshot's address becomes the returned value and is registered under the lock before
  // returning, so Find can see it at once.
  c.value = reinterpret_cast<intptr_t>(st.get());
  all.live[st.get()] = std::move(st);
  return 0;
}

// Arg 0 is the handle and Arg 1 asks for the record buffer too; steps run in order (open or close,
// stream and lock, re-read, sequence, pending watch and hold, buffer) and the first runtime error
// is returned, leaving the earlier steps in effect.
int32_t RestoreState(Driver& d, Call& c) {
  const intptr_t handle = c.Arg(0);
  const bool restore_buffer = c.Arg(1) != 0;
  if (handle == 0) return KOR_ERR_NO_SAVED_STATE;
  SavedState* st = Find(handle);
  if (st == nullptr) return KOR_ERR_NO_SAVED_STATE;
  // A snapshot is bound to the control block it was taken from.
  if (st->fcb != c.fcb) return KOR_ERR_MISMATCH;
  KorFileBlock* f = c.fcb;
  auto failed = [] { return Kor$ErrCodeVal(); };

  const bool open_now = (StateOf(f)->state & KOR_SF_OPEN) != 0;
  const bool was_open = (st->flags & KOR_SF_OPEN) != 0;
  if (was_open && !open_now) {
    Kor$FILE_OPEN(f, st->access_mode);
    if (int32_t e = failed()) return e;
  } else if (!was_open && open_now) {
    Kor$FILE_CLOSE(f);
    if (int32_t e = failed()) return e;
  }
  if (was_open) {
    if (st->flags & KOR_SF_STREAM) Kor$FILE_STREAM(f);
    if (st->flags & KOR_SF_LOCKED) Kor$FILE_LOCKf(f);
    if (int32_t e = failed()) return e;
    if (!st->position.empty()) {
      // Watch and hold that covered the saved record cover the re-read one.
      if (st->flags & KOR_SF_WATCH) Kor$FILE_WATCH(f);
      if (st->flags & KOR_SF_HOLD) Kor$FILE_HOLDf(f);
      // Resets to the saved position and steps the same way again so the sequence continues; the
      // result must land on the saved position, else the record is treated as gone.
      if (AfterStep(st->last_op)) {
        Reset(f, st->key, st->position);
        if (int32_t e = failed()) return e;
        if (st->last_op == KOR_OP_PREVIOUS)
          Kor$FILE_PREV(f);
        else
          Kor$FILE_NEXT(f);
        if (int32_t e = failed()) return e;
        if (Position(f, st->key) != st->position) return KOR_ERR_RECORD_NOT_FOUND;
      } else {
        // Any other last operation re-reads the record straight from its saved file position.
        Kor$FILE_REGETf(f, st->position.data(), static_cast<int32_t>(st->position.size()));
        if (int32_t e = failed()) return e;
      }
    }
    if (AfterStep(st->last_op)) {
      // The program's next step continues from the saved record.
      FcbHead* s = StateOf(f);
      std::free(s->restore_pos);
      // Stored as a malloc'ed NUL-terminated copy because DestroyState releases it with free.
      s->restore_pos = static_cast<char*>(std::malloc(st->position.size() + 1));
      if (s->restore_pos == nullptr) return KOR_ERR_NO_MEMORY;
      std::memcpy(s->restore_pos, st->position.data(), st->position.size());
      s->restore_pos[st->position.size()] = '\0';
      s->restore_pos_len = static_cast<int32_t>(st->position.size());
    } else {
      ReissueSequence(*st);
      if (int32_t e = failed()) return e;
    }
    // Watch and hold armed after the read wait for the next one again.
    if (st->flags & KOR_SF_WATCH_PENDING) Kor$FILE_WATCH(f);
    if (st->flags & KOR_SF_HOLD_PENDING) Kor$FILE_HOLDfi(f, st->hold_seconds);
    if (int32_t e = failed()) return e;
  }
  // The buffer copy runs even when the file was restored closed.
  if (restore_buffer) CopySavedRecord(handle, f);
  c.state = StateOf(f);
  return 0;
}

// Freeing twice returns KOR_ERR_NO_SAVED_STATE the second time, since the entry is already gone.
int32_t FreeState(Driver& d, Call& c) {
  const intptr_t handle = c.Arg(0);
  if (handle == 0) return KOR_ERR_NO_SAVED_STATE;
  SavedStates& all = saved();
  std::lock_guard lock(all.mu);
  auto it = all.live.find(reinterpret_cast<const SavedState*>(handle));
  if (it == all.live.end()) return KOR_ERR_NO_SAVED_STATE;
  all.live.erase(it);
  return 0;
}

bool CopySavedRecord(intptr_t handle, KorFileBlock* fcb) {
  SavedState* st = Find(handle);
  if (st == nullptr || st->fcb != fcb || fcb->record == nullptr) return false;
  // Copies the shorter of the two lengths: 120 saved bytes into a 100-byte record copy 100, and 80
  // saved bytes leave the last 20 untouched.
  const size_t n = st->record.size() < fcb->reclen ? st->record.size() : fcb->reclen;
  if (n > 0) std::memcpy(fcb->record, st->record.data(), n);
  return true;
}

}  // namespace KOR_DRV_NS
}  // namespace kor::drv
