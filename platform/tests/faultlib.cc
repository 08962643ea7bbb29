// A library with its own copy of the platform layer, as every driver library
// has: the fault test checks that both copies share one write counter.
#include <string>

#include "platform/file.h"

extern "C" __attribute__((visibility("default"))) int faultlib_append(const char* path) {
  using namespace kor::platform;
  File file;
  Status s =
      File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kOpenAlways}, &file);
  if (s.ok()) s = file.Seek(0, Whence::kEnd);
  if (s.ok()) s = file.Write("L", 1);
  return s.code();
}
