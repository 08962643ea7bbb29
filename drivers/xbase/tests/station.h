// A station process (xbase_station) with its stdin and stdout piped to the
// test, every wait bounded by a deadline.
#ifndef KOR_DRIVERS_XBASE_TESTS_STATION_H
#define KOR_DRIVERS_XBASE_TESTS_STATION_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kor::xbase::testing {

constexpr auto kDeadline = std::chrono::seconds(60);

// A station process with its stdin and stdout piped to this one.
class Station {
 public:
  explicit Station(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      std::string path = XBASE_STATION_PATH;
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Station() { Finish(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The station's next line, or "" when none came before the deadline.
  std::string Line() {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(from_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // Closes its stdin (a holding station lets go and ends); its exit status,
  // or -1 when it did not end before the deadline (then it is killed).
  int Finish() {
    if (pid_ <= 0) return -1;
    if (to_ >= 0) close(to_);
    to_ = -1;
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (from_ >= 0) close(from_);
    from_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace kor::xbase::testing

#endif  // KOR_DRIVERS_XBASE_TESTS_STATION_H
