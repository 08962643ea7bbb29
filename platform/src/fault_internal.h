// The write hook every counted write of this layer passes first.
#ifndef KOR_PLATFORM_FAULT_INTERNAL_H
#define KOR_PLATFORM_FAULT_INTERNAL_H

namespace kor::platform::detail {

enum class WriteVerdict { kProceed, kFail, kTorn };

// Counts one write and says what to do with it. kExit and kAbort never
// return; kTorn asks the caller to write half and then call EndTornWrite.
WriteVerdict BeforeWrite();
[[noreturn]] void EndTornWrite();

}  // namespace kor::platform::detail

#endif
