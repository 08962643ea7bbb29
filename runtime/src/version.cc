// The runtime's version handshake: a program built for runtime version 5,
// release 508 asks at start-up whether this runtime serves it.
#include <cstdint>

namespace {
constexpr int32_t kVersion = 5;
constexpr int32_t kRelease = 508;
}  // namespace

extern "C" int32_t __checkversion(int32_t version, int32_t release) {
  return version == kVersion && release <= kRelease ? 1 : 0;
}
