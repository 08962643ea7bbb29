// The file statements: each is one call of the bound driver's entry with the
// operation code, the calling thread's control block and the argument slots,
// string arguments pushed on the value stack as the entry pops them.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "binding.h"
#include "kor/op_table.h"
#include "kor/statements.h"

namespace {

using kor::binding::Driver;

// Counts statements whose driver entry left the value stack at a depth other than the one
// expected. Kor$BindingStackFaults reads it. It is atomic so concurrent statements can count
// without a lock.
std::atomic<int32_t> g_stack_faults{0};

// A null address gives an empty view. A negative length means the text ends at its NUL and is
// measured. Otherwise exactly len bytes are taken, embedded NULs included: ("ABC", -1) gives 3
// bytes and ("ABC", 2) gives "AB".
std::string_view Text(const char* text, int32_t len) {
  if (text == nullptr) return {};
  if (len < 0) return std::string_view(text);
  return std::string_view(text, static_cast<size_t>(len));
}

// Pushes the view's bytes with an explicit length, so the strings built here need no terminating
// NUL.
void PushView(std::string_view s) { Kor$PushString(s.data(), static_cast<int32_t>(s.size())); }

// Reports a statement that never reached a driver as a driver error with an empty driver code. A
// string-out statement still gets one empty string pushed, so its caller's pop finds a result as
// Run promises.
void FailStatement(KorFileBlock* fcb, const char* message, bool string_out) {
  kor::binding::SetDriverError(fcb, message);
  if (string_out) Kor$PushString("", 0);
}

// One statement. `strings` are pushed in order (the entry pops the last one
// first). A string-out statement leaves exactly one string; any other leaves
// the stack as it found it, whatever the driver did (counted as a fault).
intptr_t Run(int32_t op, KorFileBlock* fcb, KorKeyBlock* key, std::initializer_list<intptr_t> slots,
             std::initializer_list<std::string_view> strings, bool string_out) {
  // Clearing first makes any error seen after return belong to this statement. Kor$clearerror also
  // releases the results the previous statement handed over.
  Kor$clearerror();
  if (fcb == nullptr) {
    FailStatement(nullptr, "no file control block", string_out);
    return 0;
  }
  // The key is passed by address, so the key that ResolveBlock leaves is the one placed in the
  // argument slots. The driver is looked up on the resolved block, not on the caller's.
  KorFileBlock* block = kor::binding::ResolveBlock(fcb, &key);
  const Driver* driver = kor::binding::DriverOf(block);
  if (driver == nullptr) {
    FailStatement(block, "the file is not bound to a driver", string_out);
    return 0;
  }
  // The depth is taken before the strings are pushed, so the check after the call measures against
  // the stack as the caller left it. The entry must consume every string pushed here.
  const int32_t depth = Kor$StackDepth();
  for (std::string_view s : strings) PushView(s);

  // There are at most eight slots, and extra slots are dropped. For a key operation the key block
  // takes the first slot: FILE_GETkp(fcb, key, 3) gives args[0]=key, args[1]=3, with the rest
  // zero.
  intptr_t args[8] = {};
  size_t n = 0;
  if (kor::IsKeyOp(op)) args[n++] = reinterpret_cast<intptr_t>(key);
  for (intptr_t v : slots)
    if (n < 8) args[n++] = v;

  intptr_t value;
  {
    // The scope spans only the entry call, so it has ended before the stack is inspected.
    kor::binding::CallScope scope(block, driver);
    value = driver->entry(op, block, args);
  }

  // For example, with a starting depth of 4, a string-out statement must leave 5 and any other
  // statement must leave 4.
  const int32_t expected = depth + (string_out ? 1 : 0);
  // On a mismatch the stack is put back above the starting depth. For example, a string-out call
  // starting at 4 that ends at 7 keeps its top string as the reply, frees the two under it, and
  // pushes the reply back, leaving 5.
  if (Kor$StackDepth() != expected) {
    g_stack_faults.fetch_add(1);
    std::string reply;
    // PopResult takes only the topmost string. If the driver pushed nothing, the reply stays empty
    // and an empty string is pushed.
    if (string_out && Kor$StackDepth() > depth) reply = kor::PopResult();
    while (Kor$StackDepth() > depth) Kor$freestr(Kor$PopTemp());
    if (string_out) PushView(reply);
  }
  // The entry's value is returned unchanged even after a stack fault, which is only counted.
  return value;
}

// These statements have integer slots only: no key block and no strings.
intptr_t Plain(int32_t op, KorFileBlock* fcb, std::initializer_list<intptr_t> slots = {}) {
  return Run(op, fcb, nullptr, slots, {}, false);
}
// Whether the key reaches the driver depends on kor::IsKeyOp(op), not on this helper.
intptr_t Keyed(int32_t op, KorFileBlock* fcb, KorKeyBlock* key,
               std::initializer_list<intptr_t> slots = {}) {
  return Run(op, fcb, key, slots, {}, false);
}

}  // namespace

namespace kor::binding {
// Kor$seterror keeps the driver code and message only for KOR_ERR_DRIVER, so the message set just
// before survives. Kor$FILEERRORMSG then returns it instead of the generic driver text.
void SetDriverError(KorFileBlock* fcb, const char* message) {
  Kor$setfileerror("", message);
  Kor$seterror(KOR_ERR_DRIVER);
  Kor$SetErrorFile(fcb);
}

// Gives other binding code a one-slot operation with the same null, unbound-driver and stack
// checks as the statements.
intptr_t RunFileOp(int32_t op, KorFileBlock* fcb, intptr_t slot0) {
  return Run(op, fcb, nullptr, {slot0}, {}, false);
}
}  // namespace kor::binding

extern "C" {

// This is a running total and is never reset here.
int32_t Kor$BindingStackFaults(void) { return g_stack_faults.load(); }

intptr_t Kor$FILE_ADDf(KorFileBlock* fcb) { return Plain(KOR_OP_ADD, fcb); }
intptr_t Kor$FILE_APPEND(KorFileBlock* fcb) { return Plain(KOR_OP_APPEND, fcb); }
intptr_t Kor$FILE_BOF(KorFileBlock* fcb) { return Plain(KOR_OP_BOF, fcb); }
intptr_t Kor$FILE_BUILD(KorFileBlock* fcb) { return Plain(KOR_OP_BUILD_FILE, fcb); }
intptr_t Kor$FILE_BUILDk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_BUILD_KEY, fcb, key);
}
// The components text is pushed on the value stack for the entry to pop, while the key block goes
// in the first slot.
intptr_t Kor$FILE_BUILDINDEX(KorFileBlock* fcb, KorKeyBlock* key, const char* components,
                             int32_t len) {
  return Run(KOR_OP_BUILD_INDEX, fcb, key, {}, {Text(components, len)}, false);
}
intptr_t Kor$FILE_CLOSE(KorFileBlock* fcb) { return Plain(KOR_OP_CLOSE, fcb); }
intptr_t Kor$FILE_COPY(KorFileBlock* fcb, const char* target, int32_t len) {
  return Run(KOR_OP_COPY, fcb, nullptr, {}, {Text(target, len)}, false);
}
intptr_t Kor$FILE_CREATE(KorFileBlock* fcb) { return Plain(KOR_OP_CREATE, fcb); }
intptr_t Kor$FILE_DELETE(KorFileBlock* fcb) { return Plain(KOR_OP_DELETE, fcb); }
intptr_t Kor$FILE_DUPLICATEf(KorFileBlock* fcb) { return Plain(KOR_OP_DUPLICATE_FILE, fcb); }
intptr_t Kor$FILE_DUPLICATEk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_DUPLICATE_KEY, fcb, key);
}
intptr_t Kor$FILE_EMPTY(KorFileBlock* fcb) { return Plain(KOR_OP_EMPTY, fcb); }
intptr_t Kor$FILE_EOF(KorFileBlock* fcb) { return Plain(KOR_OP_EOF, fcb); }
intptr_t Kor$FILE_GETfk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_GET_KEY, fcb, key);
}
// The record pointer travels as the single integer slot.
intptr_t Kor$FILE_GET(KorFileBlock* fcb, int32_t pointer) {
  return Plain(KOR_OP_GET_POINTER, fcb, {pointer});
}
intptr_t Kor$FILE_GETkp(KorFileBlock* fcb, KorKeyBlock* key, int32_t n) {
  return Keyed(KOR_OP_GET_KEY_POINTER, fcb, key, {n});
}
intptr_t Kor$FILE_HOLDf(KorFileBlock* fcb) { return Plain(KOR_OP_HOLD, fcb); }
intptr_t Kor$FILE_HOLDfi(KorFileBlock* fcb, int32_t seconds) {
  return Plain(KOR_OP_HOLD_SECONDS, fcb, {seconds});
}
intptr_t Kor$FILE_LOCKf(KorFileBlock* fcb) { return Plain(KOR_OP_LOCK, fcb); }
intptr_t Kor$FILE_LOCKfi(KorFileBlock* fcb, int32_t seconds) {
  return Plain(KOR_OP_LOCK_SECONDS, fcb, {seconds});
}
// NAME returns its text on the value stack. Run guarantees exactly one string there, empty if the
// driver failed or was not reached.
intptr_t Kor$FILE_NAME(KorFileBlock* fcb) { return Run(KOR_OP_NAME, fcb, nullptr, {}, {}, true); }
intptr_t Kor$FILE_NEXT(KorFileBlock* fcb) { return Plain(KOR_OP_NEXT, fcb); }
intptr_t Kor$FILE_OPEN(KorFileBlock* fcb, int32_t mode) { return Plain(KOR_OP_OPEN, fcb, {mode}); }
intptr_t Kor$FILE_PACK(KorFileBlock* fcb) { return Plain(KOR_OP_PACK, fcb); }
intptr_t Kor$FILE_POINTERf(KorFileBlock* fcb) { return Plain(KOR_OP_POINTER_FILE, fcb); }
intptr_t Kor$FILE_POINTERk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_POINTER_KEY, fcb, key);
}
intptr_t Kor$FILE_FLUSH(KorFileBlock* fcb) { return Plain(KOR_OP_FLUSH, fcb); }
intptr_t Kor$FILE_PUTf(KorFileBlock* fcb) { return Plain(KOR_OP_PUT, fcb); }
intptr_t Kor$FILE_PREV(KorFileBlock* fcb) { return Plain(KOR_OP_PREVIOUS, fcb); }
intptr_t Kor$FILE_RECORDSf(KorFileBlock* fcb) { return Plain(KOR_OP_RECORDS_FILE, fcb); }
intptr_t Kor$FILE_RECORDSk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_RECORDS_KEY, fcb, key);
}
intptr_t Kor$FILE_RELEASE(KorFileBlock* fcb) { return Plain(KOR_OP_RELEASE, fcb); }
intptr_t Kor$FILE_REMOVE(KorFileBlock* fcb) { return Plain(KOR_OP_REMOVE, fcb); }
intptr_t Kor$FILE_RENAME(KorFileBlock* fcb, const char* target, int32_t len) {
  return Run(KOR_OP_RENAME, fcb, nullptr, {}, {Text(target, len)}, false);
}
intptr_t Kor$FILE_SETf(KorFileBlock* fcb) { return Plain(KOR_OP_SET_FILE, fcb); }
intptr_t Kor$FILE_SETfk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_SET_FILE_KEY, fcb, key);
}
intptr_t Kor$FILE_SETfl(KorFileBlock* fcb, int32_t pointer) {
  return Plain(KOR_OP_SET_FILE_POINTER, fcb, {pointer});
}
intptr_t Kor$FILE_SETk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_SET_KEY, fcb, key);
}
intptr_t Kor$FILE_SETkk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Keyed(KOR_OP_SET_KEY_KEY, fcb, key);
}
intptr_t Kor$FILE_SETkl(KorFileBlock* fcb, KorKeyBlock* key, int32_t pointer) {
  return Keyed(KOR_OP_SET_KEY_POINTER, fcb, key, {pointer});
}
intptr_t Kor$FILE_SETkkl(KorFileBlock* fcb, KorKeyBlock* key, int32_t pointer) {
  return Keyed(KOR_OP_SET_KEY_KEY_POINTER, fcb, key, {pointer});
}
intptr_t Kor$FILE_SHARE(KorFileBlock* fcb, int32_t mode) {
  return Plain(KOR_OP_SHARE, fcb, {mode});
}
intptr_t Kor$FILE_SKIP(KorFileBlock* fcb, int32_t count) {
  return Plain(KOR_OP_SKIP, fcb, {count});
}
intptr_t Kor$FILE_UNLOCK(KorFileBlock* fcb) { return Plain(KOR_OP_UNLOCK, fcb); }
intptr_t Kor$FILE_BYTES(KorFileBlock* fcb) { return Plain(KOR_OP_BYTES, fcb); }
intptr_t Kor$FILE_PUTPOINTER(KorFileBlock* fcb, int32_t pointer) {
  return Plain(KOR_OP_PUT_POINTER, fcb, {pointer});
}
intptr_t Kor$FILE_STREAM(KorFileBlock* fcb) { return Plain(KOR_OP_STREAM, fcb); }
intptr_t Kor$FILE_WATCH(KorFileBlock* fcb) { return Plain(KOR_OP_WATCH, fcb); }
// SEND both pushes the text and expects one reply string back.
intptr_t Kor$FILE_SEND(KorFileBlock* fcb, const char* text, int32_t len) {
  return Run(KOR_OP_SEND, fcb, nullptr, {}, {Text(text, len)}, true);
}
intptr_t Kor$FILE_POSITIONf(KorFileBlock* fcb) {
  return Run(KOR_OP_POSITION_FILE, fcb, nullptr, {}, {}, true);
}
intptr_t Kor$FILE_POSITIONk(KorFileBlock* fcb, KorKeyBlock* key) {
  return Run(KOR_OP_POSITION_KEY, fcb, key, {}, {}, true);
}
intptr_t Kor$FILE_RESETf(KorFileBlock* fcb, const char* position, int32_t len) {
  return Run(KOR_OP_RESET_FILE, fcb, nullptr, {}, {Text(position, len)}, false);
}
intptr_t Kor$FILE_RESETk(KorFileBlock* fcb, KorKeyBlock* key, const char* position, int32_t len) {
  return Run(KOR_OP_RESET_KEY, fcb, key, {}, {Text(position, len)}, false);
}
intptr_t Kor$FILE_NOMEMO(KorFileBlock* fcb) { return Plain(KOR_OP_NOMEMO, fcb); }
intptr_t Kor$FILE_REGETf(KorFileBlock* fcb, const char* position, int32_t len) {
  return Run(KOR_OP_REGET_FILE, fcb, nullptr, {}, {Text(position, len)}, false);
}
intptr_t Kor$FILE_REGETk(KorFileBlock* fcb, KorKeyBlock* key, const char* position, int32_t len) {
  return Run(KOR_OP_REGET_KEY, fcb, key, {}, {Text(position, len)}, false);
}

}  // extern "C"

namespace {
// A property number the driver does not serve (KOR_ERR_NOT_SERVED) falls to the runtime's
// default: a set is accepted and ignored, a get answers an empty value.
void UnservedPropertyDefault(bool get) {
  // Only the not-served code is defaulted, and any other error stays for the caller. For a get,
  // Run has left exactly one string, which is replaced by an empty one, so the caller always pops
  // one value.
  if (Kor$ErrCodeVal() != KOR_ERR_NOT_SERVED) return;
  if (get) {
    Kor$freestr(Kor$PopTemp());
    Kor$PushString("", 0);
  }
  Kor$clearerror();
}
}  // namespace

extern "C" {

intptr_t Kor$FILE_SET_PROPERTY(KorFileBlock* fcb, int32_t number, int32_t index, const char* value,
                               int32_t len) {
  // The property number travels as decimal text, for example 7 becomes "7". It is pushed last, so
  // the entry pops it before the value.
  const std::string num = std::to_string(number);
  const intptr_t v =
      Run(KOR_OP_SET_PROPERTY, fcb, nullptr, {index}, {Text(value, len), num}, false);
  UnservedPropertyDefault(false);
  return v;
}

intptr_t Kor$FILE_GET_PROPERTY(KorFileBlock* fcb, int32_t number, int32_t index) {
  const std::string num = std::to_string(number);
  // Only the number is pushed, and the answer comes back as one string. The index rides in the
  // integer slot.
  const intptr_t v = Run(KOR_OP_GET_PROPERTY, fcb, nullptr, {index}, {num}, true);
  UnservedPropertyDefault(true);
  return v;
}

intptr_t Kor$FILE_SET_KEY_PROPERTY(KorFileBlock* fcb, KorKeyBlock* key, int32_t number,
                                   int32_t component, const char* value, int32_t len) {
  const std::string num = std::to_string(number);
  // This follows the same order as FILE_SET_PROPERTY: the value first, then the number text. The
  // key component number goes in the slot after the key block.
  const intptr_t v =
      Run(KOR_OP_SET_KEY_PROPERTY, fcb, key, {component}, {Text(value, len), num}, false);
  UnservedPropertyDefault(false);
  return v;
}

intptr_t Kor$FILE_GET_KEY_PROPERTY(KorFileBlock* fcb, KorKeyBlock* key, int32_t number,
                                   int32_t component) {
  const std::string num = std::to_string(number);
  const intptr_t v = Run(KOR_OP_GET_KEY_PROPERTY, fcb, key, {component}, {num}, true);
  UnservedPropertyDefault(true);
  return v;
}

intptr_t Kor$FILE_CURRENTKEY(KorFileBlock* fcb) { return Plain(KOR_OP_CURRENT_KEY, fcb); }
intptr_t Kor$FILE_CLEAR(KorFileBlock* fcb, int32_t fill) {
  return Plain(KOR_OP_CLEAR, fcb, {fill});
}
intptr_t Kor$FILE_RESUME(KorFileBlock* fcb) { return Plain(KOR_OP_RESUME_DEFERRED, fcb); }
intptr_t Kor$FILE_RECORDSABOVE(KorFileBlock* fcb, int32_t n) {
  return Plain(KOR_OP_RECORDS_ABOVE, fcb, {n});
}
intptr_t Kor$FILE_GETSTATE(KorFileBlock* fcb) { return Plain(KOR_OP_GETSTATE, fcb); }
// The handle fills the first slot and restore_buffer the second, in the order the entry reads
// them.
intptr_t Kor$FILE_RESTORESTATE(KorFileBlock* fcb, intptr_t handle, int32_t restore_buffer) {
  return Plain(KOR_OP_RESTORESTATE, fcb, {handle, restore_buffer});
}
intptr_t Kor$FILE_FREESTATE(KorFileBlock* fcb, intptr_t handle) {
  return Plain(KOR_OP_FREESTATE, fcb, {handle});
}

// A 5.0 driver has no DESTROY: its state is discarded by a CLOSE during
// which the runtime asks for it through control flag bit 1.
intptr_t Kor$FILE_DESTROY(KorFileBlock* fcb) {
  // There is no key here. An unbound block falls through to DESTROY, where Run reports the missing
  // driver.
  KorFileBlock* block = kor::binding::ResolveBlock(fcb, nullptr);
  const Driver* d = kor::binding::DriverOf(block);
  if (d != nullptr && !d->build55) {
    // The scope must be alive for the whole CLOSE call, so the CLOSE runs inside it.
    kor::binding::DiscardScope discard;
    return Plain(KOR_OP_CLOSE, block);
  }
  return Plain(KOR_OP_DESTROY, block);
}

}  // extern "C"
