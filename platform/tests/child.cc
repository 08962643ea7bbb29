/*
 * Starts platform_probe from the test binary's folder and waits for it under the tests' deadline.
 * Spawn builds argv and an environment from the current one plus extras. RunProbe runs a probe to
 * its end. HeldProbe wires pipes to the probe's stdin and stdout, reads its first answer line, and
 * keeps it running until Finish closes stdin or Kill sends SIGKILL. ScratchDir makes a temporary
 * folder and removes it later.
 */
#include "child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kor/test/deadline.h"
#include "platform/paths.h"

extern char** environ;

namespace kor::platform::test {

namespace {

std::string ProbePath() { return ExecutableDir() + "/platform_probe"; }

// The pointers alias the buffers in strings, so strings must outlive the result. The trailing
// nullptr ends the list, as posix_spawn expects for argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> argv_strings{ProbePath()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings;
  // The inherited environment comes first and the extra entries are appended after it.
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  auto argv = Pointers(argv_strings);
  auto envp = Pointers(env_strings);
  pid_t pid = -1;
  // posix_spawn answers an error number instead of setting errno, so only a nonzero result is
  // checked.
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + argv_strings[0]);
  return pid;
}

// The probe's exit status; -1 when it had to be killed at the deadline.
int Wait(pid_t pid, const std::string& what) {
  const std::optional<int> status = kor::test::WaitChild(pid, what);
  return status ? DecodeWaitStatus(*status) : -1;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string out = "platform_probe";
  for (const std::string& a : args) out += " " + a;
  return out;
}

}  // namespace

int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed through
  // data() and then kept as path_.
  std::string pattern = (std::filesystem::temp_directory_path() / "korplatform-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error code is taken and dropped so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int RunProbe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return Wait(Spawn(args, env, nullptr), Describe(args));
}

HeldProbe::HeldProbe(const std::vector<std::string>& args) {
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of any other process spawned meanwhile. The dup2 actions give
  // the child its own copies on 0 and 1 without that flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> full{"hold"};
  full.insert(full.end(), args.begin(), args.end());
  what_ = Describe(full);
  pid_ = Spawn(full, {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so reading out reaches end of file if the probe exits
  // without answering. to_child_ then holds only the write end of the probe's stdin.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  // Blocks until the probe's first line. It is empty when ReadLine yields none.
  answer_ = kor::test::ReadLine(out[0], "the first answer of " + what_).value_or("");
  close(out[0]);
}

HeldProbe::~HeldProbe() {
  // Finish and Kill set pid_ to -1, so the probe is waited for only once.
  if (pid_ > 0) Finish();
}

int HeldProbe::Finish() {
  // Closing the probe's stdin is what tells it to end normally.
  if (to_child_ >= 0) close(to_child_);
  to_child_ = -1;
  int status = pid_ > 0 ? Wait(pid_, what_) : -1;
  pid_ = -1;
  return status;
}

void HeldProbe::Kill() {
  if (pid_ > 0) {
    // Finish still reaps the killed child. Its status is dropped here.
    kill(pid_, SIGKILL);
    Finish();
  }
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // When the file is missing, nothing is extracted and the result is empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace kor::platform::test
