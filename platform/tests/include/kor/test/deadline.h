// Deadlines for the waits of tests: on a child process, on a thread, on a
// line from another station. Only a hang reaches a deadline; the test then
// fails with a message naming what it waited for, instead of stalling the
// run until CTest gives up on it without saying why.
//
// Shared by the tests of every component (the target kor_test_deadline).
#ifndef KOR_TEST_DEADLINE_H
#define KOR_TEST_DEADLINE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace kor::test {

// Far beyond what any wait of the tests takes on a loaded machine under the
// sanitizers: it bounds a hang, it does not time the code.
inline constexpr std::chrono::milliseconds kWaitDeadline = std::chrono::seconds(120);

// Waits for the child process `pid` to end and answers its wait status. A
// child still running at the deadline fails the test naming `what`, is killed
// and reaped, and the answer is empty.
inline std::optional<int> WaitChild(pid_t pid, const std::string& what,
                                    std::chrono::milliseconds limit = kWaitDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waiting for " << what << ": waitpid failed, errno " << errno;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << what << " did not end within " << limit.count() << " ms";
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs `body` on a thread of its own and waits for the thread to end, its
// thread-local state destroyed (what the runtime does at a thread's end is
// part of what the tests look at). A thread still running at the deadline
// fails the test naming `what` and ends the process: it still uses the
// test's variables, so it can neither be joined nor left behind.
template <class Body>
void RunThread(const std::string& what, Body&& body,
               std::chrono::milliseconds limit = kWaitDeadline) {
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread t([&] {
    body();
    finished.set_value_at_thread_exit();
  });
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not finish within " << limit.count() << " ms";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  t.join();
}

// Reads one line (without its '\n') from `fd`; what came before the end when
// the writer closes its end first. At the deadline the test fails naming
// `what` and the answer is empty.
inline std::optional<std::string> ReadLine(int fd, const std::string& what,
                                           std::chrono::milliseconds limit = kWaitDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << what << " did not come within " << limit.count() << " ms";
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ADD_FAILURE() << "waiting for " << what << ": poll failed, errno " << errno;
      return std::nullopt;
    }
    if (ready == 0) continue;  // the deadline is checked above
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace kor::test

#endif
