// platform_probe: a second process for the platform tests.
//
//   open  PATH ACCESS SHARE        try to open; exit 0, or 32 on a sharing violation
//   hold  PATH ACCESS SHARE [OFFSET LENGTH]
//                                  open (and lock the range), print "ok" or
//                                  "err CODE", then keep it all until stdin closes
//   lock  PATH OFFSET LENGTH [shared]
//                                  open read-write deny-none and try the lock;
//                                  exit 0, or 33 when refused
//   writes PATH COUNT              create PATH and write COUNT 8-byte records
//                                  "rec0001\n"...; exit 0, or 3 when a write fails
// ACCESS is r, w or rw; SHARE is none, read, write or all. Any other failure exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"

using namespace kor::platform;

namespace {

Access ParseAccess(const char* s) {
  if (std::strcmp(s, "w") == 0) return Access::kWrite;
  if (std::strcmp(s, "rw") == 0) return Access::kReadWrite;
  return Access::kRead;
}

Share ParseShare(const char* s) {
  if (std::strcmp(s, "read") == 0) return Share::kDenyRead;
  if (std::strcmp(s, "write") == 0) return Share::kDenyWrite;
  if (std::strcmp(s, "all") == 0) return Share::kDenyAll;
  return Share::kDenyNone;
}

int ExitCodeOf(const Status& s) {
  if (s.ok()) return 0;
  if (s.IsSharingViolation()) return 32;
  if (s.IsLockViolation()) return 33;
  return 1;
}

void WaitForStdinClose() {
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string command = argv[1];
  const char* path = argv[2];
  if (command == "open" && argc == 5) {
    File file;
    return ExitCodeOf(File::Open(path, {ParseAccess(argv[3]), ParseShare(argv[4])}, &file));
  }
  if (command == "hold" && (argc == 5 || argc == 7)) {
    File file;
    Status s = File::Open(path, {ParseAccess(argv[3]), ParseShare(argv[4])}, &file);
    if (s.ok() && argc == 7)
      s = file.Lock(std::strtoull(argv[5], nullptr, 0), std::strtoull(argv[6], nullptr, 0));
    if (s.ok())
      std::printf("ok\n");
    else
      std::printf("err %d\n", ExitCodeOf(s));
    std::fflush(stdout);
    WaitForStdinClose();
    return 0;
  }
  if (command == "lock" && (argc == 5 || argc == 6)) {
    File file;
    if (Status s = File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &file); !s.ok())
      return 1;
    const LockType type = argc == 6 ? LockType::kShared : LockType::kExclusive;
    return ExitCodeOf(
        file.Lock(std::strtoull(argv[3], nullptr, 0), std::strtoull(argv[4], nullptr, 0), type));
  }
  if (command == "writes" && argc == 4) {
    File file;
    if (!File::Open(path, {Access::kReadWrite, Share::kDenyAll, Disposition::kCreateAlways}, &file)
             .ok())
      return 1;
    const int count = std::atoi(argv[3]);
    for (int i = 1; i <= count; ++i) {
      char record[16];
      std::snprintf(record, sizeof record, "rec%04d\n", i);
      if (!file.Write(record, 8).ok()) return 3;
    }
    return 0;
  }
  return 1;
}
