// Pieces the benchmark programs share: running SQL that must not fail, and
// the peak resident size of one operation, measured in a fresh child process
// (this program re-executed with --peak) so that nothing the parent did
// before counts.
#ifndef KOR_BENCH_BENCH_SUPPORT_H
#define KOR_BENCH_BENCH_SUPPORT_H

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kor::bench {

// A fresh folder kor-bench-<name>-XXXXXX under $TMPDIR (else /tmp), made the
// runtime's $KOR_HOME and removed with everything in it when the program
// ends. Empty when it cannot be made.
inline std::string MakeWorkFolder(const std::string& name) {
  static std::string folder;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kor-bench-" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  setenv("KOR_HOME", folder.c_str(), 1);
  return folder;
}

// Runs `sql`; a failure ends the program with SQLite's message.
inline void SqliteExec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// Peak resident size, in MiB, of this program run as `--peak <kind> <dir>`
// (-1 when the child could not be run or read).
inline double ChildPeakMiB(const std::string& kind, const std::string& dir) {
  const std::string cmd =
      "'/proc/" + std::to_string(getpid()) + "/exe' --peak " + kind + " '" + dir + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  pclose(p);
  return kib < 0 ? -1 : kib / 1024.0;
}

// The child's answer: its own peak resident size in KiB, on stdout.
inline void PrintPeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
}

}  // namespace kor::bench

#endif
