// Thread numbers: the key of per-thread state of threaded files. The process's
// main thread is 1; every other thread gets the next free number the first
// time it asks, and keeps it for its life.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "kor/services.h"

namespace {
std::atomic<int32_t> g_next_thread{2};

int32_t AssignNumber() {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return 1;
  return g_next_thread.fetch_add(1);
}
}  // namespace

extern "C" int32_t Kor$THREAD(void) {
  thread_local const int32_t number = AssignNumber();
  return number;
}
