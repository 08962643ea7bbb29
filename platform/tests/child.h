// Helpers of the platform tests: a scratch folder and the probe process.
#ifndef KOR_PLATFORM_TESTS_CHILD_H
#define KOR_PLATFORM_TESTS_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kor::platform::test {

// A fresh folder, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs platform_probe with args (and extra "NAME=value" environment entries)
// to its end; answers its exit status, or 128 + signal when a signal ended it
// (-1, the test failed, when it outlived the tests' deadline and was killed).
int RunProbe(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// A probe started with "hold ...": keeps its file and locks until Finish or Kill.
class HeldProbe {
 public:
  explicit HeldProbe(const std::vector<std::string>& args);
  ~HeldProbe();
  HeldProbe(const HeldProbe&) = delete;
  HeldProbe& operator=(const HeldProbe&) = delete;
  // The probe's first line ("ok" or "err CODE").
  const std::string& answer() const { return answer_; }
  // Closes its stdin so it ends normally; answers its exit status.
  int Finish();
  // Ends it with SIGKILL (no chance to release anything itself).
  void Kill();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::string what_;  // the command line, to name the probe when it hangs
  std::string answer_;
};

// Exit status of a waited-for process, or 128 + signal.
int DecodeWaitStatus(int status);

// Reads a whole file; empty when missing.
std::string ReadFileBytes(const std::string& path);

}  // namespace kor::platform::test

#endif
