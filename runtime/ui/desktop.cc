// Desktop services: the current folder, starting other programs, and the
// choice of the Qt backend (a library of its own, so that programs and tests
// that draw nothing never load Qt).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kor/services.h"
#include "kor/window.h"
#include "platform/library.h"

extern char** environ;

namespace kor::ui {
namespace {

// A command line split into words; "..." keeps blanks inside a word.
std::vector<std::string> SplitCommand(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all = path;
  size_t start = 0;
  for (;;) {
    const size_t colon = all.find(':', start);
    std::string dir =
        all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// The desktop's calculators, in the order they are tried.
const char* const kCalculators[] = {"gnome-calculator", "kcalc",         "mate-calc",
                                    "galculator",       "qalculate-gtk", "xcalc"};

}  // namespace
}  // namespace kor::ui

extern "C" {

int32_t Kor$SETPATH(const char* path) {
  std::error_code ec;
  const std::string p = path == nullptr ? "" : path;
  if (p.empty() || !std::filesystem::is_directory(p, ec)) {
    Kor$seterror(KOR_ERR_PATH_NOT_FOUND);
    return KOR_ERR_PATH_NOT_FOUND;
  }
  std::filesystem::current_path(p, ec);
  if (ec) {
    Kor$seterror(KOR_ERR_PATH_NOT_FOUND);
    return KOR_ERR_PATH_NOT_FOUND;
  }
  return 0;
}

int32_t Kor$PATH(void) {
  std::error_code ec;
  const std::string p = std::filesystem::current_path(ec).string();
  Kor$PushString(p.data(), static_cast<int32_t>(p.size()));
  return static_cast<int32_t>(p.size());
}

int32_t Kor$RUN(const char* command, int32_t wait) {
  using namespace kor::ui;
  std::vector<std::string> words = SplitCommand(command == nullptr ? "" : command);
  if (words.empty()) {
    Kor$seterror(KOR_ERR_NOT_FOUND);
    return KOR_ERR_NOT_FOUND;
  }
  std::string name = lower(words[0]);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  if (name == "calc") {
    const auto* found = std::find_if(std::begin(kCalculators), std::end(kCalculators), OnPath);
    if (found == std::end(kCalculators)) {
      Kor$MessageBox("Bu bilgisayarda hesap makinesi kurulu değil.", "Hesap Makinesi",
                     KOR_ICON_INFORMATION, "", 1);
      Kor$seterror(KOR_ERR_NOT_FOUND);
      return KOR_ERR_NOT_FOUND;
    }
    words = {*found};
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    Kor$seterror(KOR_ERR_NOT_FOUND);
    return KOR_ERR_NOT_FOUND;
  }
  if (wait == 0) {
    // Nobody waits for the program; this thread collects its exit status so
    // it does not stay behind as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return KOR_ERR_NOT_FOUND;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int32_t Kor$UseQtBackend(void) {
  static std::mutex mu;
  static void* install = nullptr;
  std::lock_guard lock(mu);
  if (install == nullptr) {
    auto lib = kor::platform::Library::Load("KRUNQT");
    void* sym = lib.loaded() ? lib.Symbol("KorQt$Install") : nullptr;
    if (sym == nullptr) {
      Kor$seterror(KOR_ERR_NOT_FOUND);
      return KOR_ERR_NOT_FOUND;
    }
    lib.Release();  // the backend lives as long as the process
    install = sym;
  }
  return reinterpret_cast<int32_t (*)()>(install)();
}

}  // extern "C"
