// Another station for the sharing tests: a child process forked from the
// test, with a pipe each way to keep it in step with the test (one byte per
// message). The child opens the table through the runtime and the driver on
// its own, like any other program on the network would.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace dat_test {

class Station {
 public:
  // Forks; the child runs work(*this) and ends with its answer as the exit
  // status (never returning into the test).
  explicit Station(const std::function<int(Station&)>& work) {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      const int code = work(*this);
      std::fflush(nullptr);
      ::_exit(code);
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = down[1];
    in_ = up[0];
  }
  ~Station() {
    if (pid_ > 0 && !reaped_) Kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  bool started() const { return pid_ > 0; }

  void Tell(char c) {
    if (::write(out_, &c, 1) != 1) return;
  }
  // The next message; 0 when the other side is gone or silent for 30 s.
  char Hear() {
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return 0;
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  // The child's exit status (128 + signal when a signal ended it).
  int Wait() {
    if (pid_ <= 0 || reaped_) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Ends the child the way a power cut or a killed task would.
  int Kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
    return Wait();
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace dat_test
