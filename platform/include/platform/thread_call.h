// Work handed to one thread, the sender waiting for it: what a hidden window
// of that thread gives a Windows program. SendMessage to a window of another
// thread blocks the sender until the window's thread, waiting in its message
// loop, has run the window procedure; a send from the window's own thread is
// a direct call.
//
// The owner thread runs the work it was sent only while it pumps
// (PumpThreadCalls), as a window's thread does only in its message loop. The
// pending sends of the whole process live in one table reached through an
// exported accessor, so that every library carrying its own copy of this
// layer (each driver does) meets the same table.
#ifndef KOR_PLATFORM_THREAD_CALL_H
#define KOR_PLATFORM_THREAD_CALL_H

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace kor::platform {

class ThreadCallTarget {
 public:
  // A target owned by the calling thread.
  ThreadCallTarget();

  bool OwnedByCaller() const;
  // The owner's thread id (gettid).
  pid_t owner() const { return owner_; }

  // Runs work on the owner thread and waits for it to finish: at once when
  // the caller is the owner, otherwise when the owner thread next pumps.
  // Answers false, without running the work, when the owner thread has ended.
  bool Send(const std::function<void()>& work) const;

 private:
  pid_t owner_;
};

// Runs the work sent to targets of the calling thread; when none is waiting,
// waits up to `wait` for some. Answers how many were run.
int PumpThreadCalls(std::chrono::milliseconds wait);

}  // namespace kor::platform

#endif
