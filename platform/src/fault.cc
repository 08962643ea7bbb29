#include "platform/fault.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fault_internal.h"

namespace kor::platform {

namespace {

// The switch must be one object per process, yet this layer is linked
// statically into the program and into each driver library. Each copy
// exports the accessor below; a copy takes the first definition the dynamic
// loader's global scope answers for it, so all copies agree on the program's
// (or the runtime library's) object. The name carries a layout version.
struct FaultState {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> trigger{0};  // 0 = not armed
  std::atomic<int> mode{static_cast<int>(FaultMode::kOff)};
  std::once_flag environment_read;
};

}  // namespace
}  // namespace kor::platform

extern "C" __attribute__((visibility("default"))) void* kor_platform_fault_state_v1() {
  static kor::platform::FaultState state;
  return &state;
}

namespace kor::platform {

namespace {

FaultState& State() {
  static FaultState* const state = [] {
    using Accessor = void* (*)();
    if (void* symbol = dlsym(RTLD_DEFAULT, "kor_platform_fault_state_v1"))
      return static_cast<FaultState*>(reinterpret_cast<Accessor>(symbol)());
    return static_cast<FaultState*>(kor_platform_fault_state_v1());
  }();
  return *state;
}

FaultMode ParseMode(const char* text) {
  if (text == nullptr || *text == '\0') return FaultMode::kExit;
  if (std::strcmp(text, "fail") == 0) return FaultMode::kFail;
  if (std::strcmp(text, "failall") == 0) return FaultMode::kFailAll;
  if (std::strcmp(text, "exit") == 0) return FaultMode::kExit;
  if (std::strcmp(text, "torn") == 0) return FaultMode::kTorn;
  if (std::strcmp(text, "abort") == 0) return FaultMode::kAbort;
  return FaultMode::kOff;
}

// Reads KOR_FAULT_WRITE / KOR_FAULT_MODE once per process. A later call to
// FaultArm or FaultDisarm simply overwrites what was read.
FaultState& Initialized() {
  FaultState& state = State();
  std::call_once(state.environment_read, [&state] {
    const char* nth = std::getenv("KOR_FAULT_WRITE");
    if (nth == nullptr || *nth == '\0') return;
    char* end = nullptr;
    unsigned long long n = std::strtoull(nth, &end, 10);
    FaultMode mode = ParseMode(std::getenv("KOR_FAULT_MODE"));
    if (*end != '\0' || n == 0 || mode == FaultMode::kOff) return;
    state.mode.store(static_cast<int>(mode));
    state.trigger.store(n);
  });
  return state;
}

}  // namespace

void FaultArm(uint64_t nth_write_from_now, FaultMode mode) {
  FaultState& state = Initialized();
  if (nth_write_from_now == 0 || mode == FaultMode::kOff) {
    FaultDisarm();
    return;
  }
  state.trigger.store(0);
  state.mode.store(static_cast<int>(mode));
  state.trigger.store(state.count.load() + nth_write_from_now);
}

void FaultDisarm() {
  FaultState& state = Initialized();
  state.trigger.store(0);
  state.mode.store(static_cast<int>(FaultMode::kOff));
}

uint64_t FaultWriteCount() { return Initialized().count.load(); }

void FaultResetCount() {
  FaultState& state = Initialized();
  state.count.store(0);
}

namespace detail {

WriteVerdict BeforeWrite() {
  FaultState& state = Initialized();
  const uint64_t number = state.count.fetch_add(1) + 1;
  const uint64_t trigger = state.trigger.load();
  if (trigger == 0) return WriteVerdict::kProceed;
  const auto mode = static_cast<FaultMode>(state.mode.load());
  if (mode == FaultMode::kFailAll)
    return number >= trigger ? WriteVerdict::kFail : WriteVerdict::kProceed;
  if (number != trigger) return WriteVerdict::kProceed;
  switch (mode) {
    case FaultMode::kFail: return WriteVerdict::kFail;
    case FaultMode::kTorn: return WriteVerdict::kTorn;
    case FaultMode::kExit: _exit(kFaultExitStatus);
    case FaultMode::kAbort: std::abort();
    default: return WriteVerdict::kProceed;
  }
}

void EndTornWrite() { _exit(kFaultExitStatus); }

}  // namespace detail
}  // namespace kor::platform
