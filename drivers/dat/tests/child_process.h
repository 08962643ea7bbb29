// Other processes in the DAT and kortool tests: a fresh program started with
// exec (it shares nothing with the test but the environment and its three
// standard streams), spoken to over its stdin and stdout, and waited for with
// a deadline. A child that hangs fails the test with what the test waited
// for, and is killed; a child a signal ended is reported with the signal's
// name, never mistaken for one that exited.
#ifndef KOR_DRIVERS_DAT_TESTS_CHILD_PROCESS_H
#define KOR_DRIVERS_DAT_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kor::test {

// How long a test waits for a child's answer or its end before it calls the
// child hung. Far above what any child here needs on a loaded machine: it
// separates slow from stuck and claims nothing about speed.
inline constexpr std::chrono::seconds kChildDeadline{300};

// How a process ended: its exit code, or the signal that ended it.
class ProcessEnd {
 public:
  static ProcessEnd Exit(int code) { return ProcessEnd(Kind::kExited, code); }
  static ProcessEnd Signal(int signal) { return ProcessEnd(Kind::kSignaled, signal); }
  static ProcessEnd FromWaitStatus(int status) {
    if (WIFEXITED(status)) return Exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return Signal(WTERMSIG(status));
    return ProcessEnd();
  }
  ProcessEnd() = default;

  bool exited() const { return kind_ == Kind::kExited; }
  bool signaled() const { return kind_ == Kind::kSignaled; }
  int code() const { return exited() ? value_ : -1; }
  int signal() const { return signaled() ? value_ : 0; }
  bool operator==(const ProcessEnd&) const = default;

  std::string Text() const {
    switch (kind_) {
      case Kind::kExited: return "exit code " + std::to_string(value_);
      case Kind::kSignaled:
        return "ended by signal " + std::to_string(value_) + " (" + ::strsignal(value_) + ")";
      case Kind::kNone: break;
    }
    return "not ended";
  }
  friend void PrintTo(const ProcessEnd& end, std::ostream* out) { *out << end.Text(); }

 private:
  enum class Kind { kNone, kExited, kSignaled };
  ProcessEnd(Kind kind, int value) : kind_(kind), value_(value) {}
  Kind kind_ = Kind::kNone;
  int value_ = 0;
};

struct ChildOptions {
  std::vector<std::string> env;             // NAME=VALUE, replacing what the test has
  std::vector<std::string> unset_prefixes;  // variables of the test's left out
  bool merge_stderr = false;                // stderr into the pipe stdout goes to
};

// A running child: argv[0] is the program's path. Its stdin and stdout are
// pipes to the test; its stderr is the test's (so what it says lands in the
// test's output), unless merged into stdout.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, const ChildOptions& options = {}) {
    // A child that died must not take the test with it when the test writes
    // to its stdin: the write fails instead.
    ::signal(SIGPIPE, SIG_IGN);
    for (const std::string& a : argv) name_ += (name_.empty() ? "" : " ") + a;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot make a pipe for " << name_ << ": " << std::strerror(errno);
      return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "cannot make a pipe for " << name_ << ": " << std::strerror(errno);
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.merge_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      bool keep = true;
      for (const std::string& prefix : options.unset_prefixes)
        if (name.starts_with(prefix)) keep = false;
      for (const std::string& given : options.env)
        if (given.substr(0, given.find('=')) == name) keep = false;
      if (keep) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> argv_p = Pointers(argv), env_p = Pointers(env);
    const int rc = ::posix_spawn(&pid_, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << name_ << ": " << std::strerror(rc);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) Kill();
    CloseInput();
    if (from_child_ >= 0) ::close(from_child_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || end_ != ProcessEnd(); }
  const std::string& name() const { return name_; }

  // Writes a line to the child's stdin; false when the child reads no more.
  bool Send(const std::string& line) {
    if (to_child_ < 0) return false;
    const std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The child sees the end of its input.
  void CloseInput() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
  }

  // The next line the child printed, without its newline; nothing at the end
  // of its output, or -- failing the test, the child killed -- when no line
  // came before the deadline.
  std::optional<std::string> ReadLine(const std::string& waiting_for,
                                      std::chrono::seconds deadline = kChildDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      switch (Fill(until, waiting_for, deadline)) {
        case Read::kMore: continue;
        case Read::kEnd:
          if (buffered_.empty()) return std::nullopt;
          return std::exchange(buffered_, std::string());
        case Read::kHung: return std::nullopt;
      }
    }
  }
  // Everything the child prints until it closes its output (the deadline as
  // for ReadLine).
  std::string ReadToEnd(const std::string& waiting_for,
                        std::chrono::seconds deadline = kChildDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (Fill(until, waiting_for, deadline) == Read::kMore) {
    }
    return std::exchange(buffered_, std::string());
  }

  // Waits for the child's end; at the deadline the test fails and the child
  // is killed.
  ProcessEnd Wait(const std::string& waiting_for, std::chrono::seconds deadline = kChildDeadline) {
    if (pid_ <= 0) return end_;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        end_ = ProcessEnd::FromWaitStatus(status);
        return end_;
      }
      if (r < 0 && errno != EINTR) {
        ADD_FAILURE() << "cannot wait for " << name_ << ": " << std::strerror(errno);
        pid_ = -1;
        return end_;
      }
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << name_ << " did not end within " << deadline.count()
                      << " s while the test waited for " << waiting_for << "; killed";
        return Kill();
      }
      std::this_thread::sleep_for(pause);
    }
  }
  // Closes its stdin, then waits for its end.
  ProcessEnd Finish(const std::string& waiting_for,
                    std::chrono::seconds deadline = kChildDeadline) {
    CloseInput();
    return Wait(waiting_for, deadline);
  }
  // Ends it as a power cut or a killed task would (SIGKILL), and reaps it.
  ProcessEnd Kill() {
    if (pid_ <= 0) return end_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    end_ = ProcessEnd::FromWaitStatus(status);
    return end_;
  }

 private:
  enum class Read { kMore, kEnd, kHung };

  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }

  Read Fill(std::chrono::steady_clock::time_point until, const std::string& waiting_for,
            std::chrono::seconds deadline) {
    if (from_child_ < 0) return Read::kEnd;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << name_ << " printed nothing more within " << deadline.count()
                      << " s while the test waited for " << waiting_for << "; killed";
        Kill();
        return Read::kHung;
      }
      pollfd p{from_child_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Read::kEnd;
      buffered_.append(buffer, static_cast<size_t>(n));
      return Read::kMore;
    }
  }

  std::string name_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  ProcessEnd end_;
};

// A wait the test cannot bound itself -- a call into the driver that retries
// until another station lets go: when it is not over by the deadline, the
// test process ends with a message naming it, so that a hang becomes a
// failure. Its children see their input end and stop.
class Watchdog {
 public:
  explicit Watchdog(std::string waiting_for, std::chrono::seconds deadline = kChildDeadline)
      : thread_([this, what = std::move(waiting_for), deadline] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (cv_.wait_for(lock, deadline, [this] { return done_; })) return;
          std::fprintf(stderr, "FAILED: %s did not happen within %lld s; the test is ended\n",
                       what.c_str(), static_cast<long long>(deadline.count()));
          std::fflush(nullptr);
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the others exist
};

// Runs a program to its end with nothing on its stdin: how it ended and,
// through *output, what it printed (stdout, and stderr when merged).
inline ProcessEnd RunToEnd(const std::vector<std::string>& argv, const ChildOptions& options = {},
                           std::string* output = nullptr) {
  ChildProcess child(argv, options);
  if (!child.started()) return ProcessEnd();
  child.CloseInput();
  std::string all = child.ReadToEnd("its output to end");
  if (output != nullptr) *output = std::move(all);
  return child.Wait("its end");
}

}  // namespace kor::test

#endif
