// Write fault injection for crash tests.
//
// Every call that changes a file through this layer counts as one write:
// File::Write, File::WriteAt, File::SetSize, RemoveFile, RenameFile and the
// writes inside CopyFile. Opening (even with truncation), flushing and the
// settings stores (profile, registry) do not count. The counter is
// process-wide and counts from the start of the process or the last reset.
// Each library linking this layer carries a copy, and all copies use the one
// the dynamic loader finds first (exported as kor_platform_fault_state_v1):
// the runtime library's, or a program's that is linked with exported
// symbols (CMake ENABLE_EXPORTS) when it links this layer itself.
//
// When armed with n, the n-th write:
//   kFail    fails with EIO, writing nothing; later writes proceed;
//   kFailAll fails with EIO, and so does every later write (a dead disk);
//   kExit    ends the process at once with _exit(kFaultExitStatus), writing
//            nothing of it and flushing nothing;
//   kTorn    writes the first half of its bytes (rounded down), then _exit
//            (for SetSize/Remove/Rename: as kExit);
//   kAbort   calls abort() without writing.
//
// The environment arms it too, read once at the first write or the first
// call below: KOR_FAULT_WRITE=n and KOR_FAULT_MODE=fail|failall|exit|torn|abort
// (default exit). A call to FaultArm/FaultDisarm overrides the environment.
#ifndef KOR_PLATFORM_FAULT_H
#define KOR_PLATFORM_FAULT_H

#include <cstdint>

namespace kor::platform {

enum class FaultMode : uint8_t { kOff, kFail, kFailAll, kExit, kTorn, kAbort };

// The exit status of a process ended by kExit or kTorn.
inline constexpr int kFaultExitStatus = 86;

// Arms the switch for the nth write counted from now (n >= 1; the counter is
// not reset, the trigger is counter + n).
void FaultArm(uint64_t nth_write_from_now, FaultMode mode);
void FaultDisarm();
// Writes counted so far (whether or not they failed).
uint64_t FaultWriteCount();
void FaultResetCount();

}  // namespace kor::platform

#endif
