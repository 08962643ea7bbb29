// A station of its own: a fresh process that opens one shared table through
// the engine and does one thing, so the lock tests meet locks held by another
// process at their documented offsets.
//
//   xbase_station PATH hold-record N   lock record N, say "ready", wait for stdin to close
//   xbase_station PATH hold-header     lock the header, likewise
//   xbase_station PATH hold-file       lock the whole file, likewise
//   xbase_station PATH append K TAG    append K records named TAG0.., then say "done"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

using namespace kor::xbase;

namespace {

int WaitForStdinClose() {
  std::puts("ready");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Engine engine;
  int h = 0;
  if (int rc = engine.Open(&h, argv[1], kDialectFoxPro | kOpenShared | kOpenAutoLock); rc != 0) {
    std::printf("open %d\n", rc);
    return 3;
  }
  const std::string what = argv[2];
  int rc = 0;
  if (what == "hold-record" && argc > 3)
    rc = engine.LockRecord(h, static_cast<uint32_t>(std::atoi(argv[3])));
  else if (what == "hold-header")
    rc = engine.LockHeader(h);
  else if (what == "hold-file")
    rc = engine.LockFile(h);
  else if (what == "append" && argc > 4) {
    const int n = std::atoi(argv[3]);
    for (int i = 0; i < n && rc == 0; ++i) {
      engine.BlankBuffer(h);
      rc = engine.PutText(h, 0, std::string(argv[4]) + std::to_string(i));
      if (rc == 0) rc = engine.Append(h);
    }
    std::printf("done %d\n", rc);
    return rc == 0 ? 0 : 4;
  } else {
    return 2;
  }
  if (rc != 0) {
    std::printf("lock %d\n", rc);
    return 4;
  }
  return WaitForStdinClose();
}
