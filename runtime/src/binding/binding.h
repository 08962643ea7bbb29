// Driver binding inside the runtime: known drivers, loaded registration
// records, which driver serves which control block, and the thread copies of
// THREAD files. Shared by the statement, bookkeeping and trace code.
#ifndef KOR_BINDING_BINDING_H
#define KOR_BINDING_BINDING_H

#include <cstdint>
#include <string>
#include <vector>

#include "kor/abi.h"

namespace kor::binding {

// A driver whose registration record has been read and checked.
struct Driver {
  std::string entry_name;  // "KORVANE"
  const KorDrvReg* record = nullptr;
  KorDriverEntry entry = nullptr;
  bool build55 = false;      // capability bit 25: KorDrvFcbHead55 head
  std::vector<uint8_t> ops;  // from the record's operation/type list
  std::vector<uint8_t> types;
  bool Serves(int32_t op) const;
  std::string Name() const;  // the record's driver name ("Korvane")
};

// Checks a registration record; "" when usable, else why not.
std::string CheckRecord(const KorDrvReg* record);

// Loads (once) and returns the driver with that entry name; nullptr with
// `error` filled when it is unknown or unusable.
const Driver* FindDriver(const std::string& entry_name, std::string* error);

// The driver bound to a control block (the declared block or a thread copy).
const Driver* DriverOf(const KorFileBlock* fcb);
// The block statements act on for the calling thread; `key` (a key of the
// declared block) is mapped to the same key of the thread copy.
KorFileBlock* ResolveBlock(KorFileBlock* fcb, KorKeyBlock** key);

// Which head the driver state `drv_fcb` has: 55 (KorDrvFcbHead55), 50
// (KorDrvFcbHead50), or 0 when the runtime does not know the state. Known
// from Kor$activate_drv and from the entry calls in progress.
int StateBuild(const void* drv_fcb);

// Entry calls in progress on this thread (innermost last), so the runtime's
// bookkeeping services called back by a driver know which driver asks.
struct CallScope {
  CallScope(KorFileBlock* fcb, const Driver* driver);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// Records that `fcb`'s current state belongs to its bound driver.
void NoteActivated(KorFileBlock* fcb);
void NoteDeactivated(KorFileBlock* fcb);

// While one lives on this thread, _drv_check_state asks a 5.0 driver to
// discard its per-file state after the call (control flag bit 1).
struct DiscardScope {
  DiscardScope();
  ~DiscardScope();
  DiscardScope(const DiscardScope&) = delete;
  DiscardScope& operator=(const DiscardScope&) = delete;
};
bool DiscardRequested();

// The runtime's own failure of a statement on fcb: KOR_ERR_DRIVER with
// `message` as the file error text, naming the file.
void SetDriverError(KorFileBlock* fcb, const char* message);

// One entry call of a plain (keyless, stringless) operation with slot 0, as
// the statements make it; the error state tells the outcome.
intptr_t RunFileOp(int32_t op, KorFileBlock* fcb, intptr_t slot0);

}  // namespace kor::binding

#endif
