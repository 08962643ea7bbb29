// Fixtures of the transaction tests: a scratch folder with a short path (the
// journal keeps full paths in 79 bytes), whole-file snapshots, deterministic
// bytes, and the scenario child process (dat_txn_child).
#ifndef KOR_DRIVERS_DAT_TESTS_TXN_TEST_UTIL_H
#define KOR_DRIVERS_DAT_TESTS_TXN_TEST_UTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"

extern char** environ;

namespace kor::dat::txn::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with its contents at the end. In memory when the
// machine has a memory file system: the crash tests end processes, they do
// not cut power, so what they check does not depend on the disk, and a flush
// there costs nothing.
class ScratchDir {
 public:
  ScratchDir() {
    for (std::string pattern : {"/dev/shm/kortxn-XXXXXX", "/tmp/kortxn-XXXXXX"}) {
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    throw std::runtime_error("mkdtemp failed");
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Every regular file of a folder by name.
using Snapshot = std::map<std::string, Bytes>;
inline Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) s[e.path().filename().string()] = ReadAll(e.path().string());
  return s;
}
// The names of the files that differ between two snapshots ("" when none),
// so that a failing comparison says which file, not every byte of all.
inline std::string Differences(const Snapshot& actual, const Snapshot& expected) {
  std::string out;
  auto note = [&](const std::string& name, const char* how) { out += name + " " + how + "; "; };
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end())
      note(name, "missing");
    else if (it->second.size() != bytes.size())
      note(name,
           ("size " + std::to_string(it->second.size()) + " not " + std::to_string(bytes.size()))
               .c_str());
    else if (it->second != bytes)
      note(name, "bytes differ");
  }
  for (const auto& [name, bytes] : actual)
    if (!expected.contains(name)) note(name, "left over");
  return out;
}

inline void RestoreSnapshot(const std::string& dir, const Snapshot& s) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    std::filesystem::remove_all(e.path());
  for (const auto& [name, bytes] : s) WriteAll(dir + "/" + name, bytes);
}

// Deterministic bytes (a small linear congruential generator).
inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

inline platform::File OpenFile(const std::string& path,
                               platform::Share share = platform::Share::kDenyNone) {
  platform::OpenOptions o;
  o.access = platform::Access::kReadWrite;
  o.share = share;
  o.disposition = platform::Disposition::kOpenExisting;
  platform::File f;
  platform::Status st = platform::File::Open(path, o, &f);
  if (!st.ok()) throw std::runtime_error("cannot open " + path + ": " + st.message());
  return f;
}

// ---- the scenario child -------------------------------------------------------

// The files of the two tables the scenario changes, and how they start.
struct TableFile {
  const char* name;
  size_t size;
};
inline constexpr TableFile kScenarioFiles[] = {
    {"A.DAT", 85 + 20 * 45}, {"A.K01", 3 * 512},      {"A.K02", 2 * 512},
    {"A.MEM", 6 + 4 * 256},  {"B.DAT", 85 + 10 * 45}, {"B.K01", 2 * 512},
};
inline void MakeScenarioTables(const ScratchDir& dir) {
  uint32_t seed = 1000;
  for (const TableFile& f : kScenarioFiles) WriteAll(dir / f.name, Pattern(f.size, seed++));
}

// Exit status of a waited-for process, or 128 + signal.
inline int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A running dat_txn_child; its stdout is read line by line, its stdin kept
// open until Finish.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv_s{TXN_CHILD_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (v.rfind("KOR_FAULT_", 0) != 0) env_s.push_back(v);
    }
    env_s.insert(env_s.end(), env.begin(), env.end());
    auto ptrs = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argv = ptrs(argv_s);
    auto envp = ptrs(env_s);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start the scenario child");
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child printed ("" at its end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(from_child_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Closes its stdin (a waiting child goes on) and waits for its end.
  int Finish() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    return Wait();
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = DecodeWaitStatus(status);
    return status_;
  }
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int status_ = -1;
};

// Runs the child to its end: its exit status and, through *output, what it printed.
inline int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    std::string* output = nullptr) {
  Child child(args, env);
  std::string all, line;
  while (!(line = child.ReadLine()).empty()) all += line + "\n";
  if (output) *output = all;
  return child.Finish();
}

}  // namespace kor::dat::txn::test

#endif
