#include "platform/thread_call.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kor::platform {

namespace {

// One send waiting for its owner thread; lives on the sender's stack.
struct PendingCall {
  pid_t owner;
  void (*run)(const void* work);
  const void* work;
  bool done;
};

// Every send of the process not yet finished. Its layout is shared by every
// copy of this layer in the process: a new field means a new accessor name.
struct ThreadCallTable {
  std::mutex mu;
  std::condition_variable changed;  // a send queued or finished
  std::deque<PendingCall*> pending;
};

}  // namespace
}  // namespace kor::platform

extern "C" __attribute__((visibility("default"))) void* kor_platform_thread_calls_v1() {
  // Never destroyed: a library's copy may still reach it while the process ends.
  static auto* table = new kor::platform::ThreadCallTable();
  return table;
}

namespace kor::platform {

namespace {

ThreadCallTable& Table() {
  static ThreadCallTable* const table = [] {
    using Accessor = void* (*)();
    if (void* symbol = dlsym(RTLD_DEFAULT, "kor_platform_thread_calls_v1"))
      return static_cast<ThreadCallTable*>(reinterpret_cast<Accessor>(symbol)());
    return static_cast<ThreadCallTable*>(kor_platform_thread_calls_v1());
  }();
  return *table;
}

pid_t CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool ThreadAlive(pid_t tid) {
  return ::syscall(SYS_tgkill, ::getpid(), tid, 0) == 0 || errno != ESRCH;
}

void RunFunction(const void* work) { (*static_cast<const std::function<void()>*>(work))(); }

// How often a waiting sender looks whether the owner thread still exists.
constexpr std::chrono::milliseconds kOwnerCheck{50};

}  // namespace

ThreadCallTarget::ThreadCallTarget() : owner_(CurrentThread()) {}

bool ThreadCallTarget::OwnedByCaller() const { return owner_ == CurrentThread(); }

bool ThreadCallTarget::Send(const std::function<void()>& work) const {
  if (OwnedByCaller()) {
    work();
    return true;
  }
  ThreadCallTable& t = Table();
  PendingCall call{owner_, &RunFunction, &work, false};
  std::unique_lock lock(t.mu);
  t.pending.push_back(&call);
  t.changed.notify_all();
  while (!call.done) {
    t.changed.wait_for(lock, kOwnerCheck);
    if (call.done) break;
    if (!ThreadAlive(owner_)) {
      auto it = std::find(t.pending.begin(), t.pending.end(), &call);
      if (it != t.pending.end()) t.pending.erase(it);
      return false;
    }
  }
  return true;
}

int PumpThreadCalls(std::chrono::milliseconds wait) {
  ThreadCallTable& t = Table();
  const pid_t self = CurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int ran = 0;
  std::unique_lock lock(t.mu);
  for (;;) {
    auto it = std::find_if(t.pending.begin(), t.pending.end(),
                           [self](const PendingCall* c) { return c->owner == self; });
    if (it != t.pending.end()) {
      PendingCall* call = *it;
      t.pending.erase(it);
      lock.unlock();
      call->run(call->work);
      lock.lock();
      call->done = true;
      t.changed.notify_all();
      ++ran;
      continue;
    }
    if (ran > 0 || t.changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return ran;
}

}  // namespace kor::platform
