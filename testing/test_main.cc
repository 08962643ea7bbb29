// The main of every test binary. CTest runs each test case as its own process,
// two at a time; so that cases never meet in a shared folder, each process
// works in a fresh folder of its own (current directory and $KOR_HOME), which
// is removed again when every case in it passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::error_code ec;
  const fs::path base = fs::current_path(ec);
  const fs::path work = base / ("run-" + std::to_string(getpid()));
  fs::create_directories(work / "home", ec);
  if (!ec && chdir(work.c_str()) == 0) setenv("KOR_HOME", (work / "home").c_str(), 1);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && chdir(base.c_str()) == 0) fs::remove_all(work, ec);
  return status;
}
