// Desktop services: the current folder (where pictures named without a folder
// are read) and starting programs, the calculator among them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kor/services.h"
#include "kor/window.h"

namespace {

namespace fs = std::filesystem;

std::string Pop(int32_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  Kor$PopString(s.data(), n);
  return s;
}

// Restores PATH when a case is done with it.
class PathGuard {
 public:
  explicit PathGuard(const std::string& path)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(Desktop, SetPathMakesTheFolderCurrent) {
  const fs::path dir = fs::current_path() / "fotograflar";
  fs::create_directories(dir);
  EXPECT_EQ(Kor$SETPATH(dir.c_str()), 0);
  EXPECT_EQ(fs::current_path(), dir);
  EXPECT_EQ(Pop(Kor$PATH()), dir.string());
  Kor$clearerror();
  EXPECT_EQ(Kor$SETPATH((dir / "yok").c_str()), KOR_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(Kor$SETPATH(nullptr), KOR_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(fs::current_path(), dir);
}

TEST(Desktop, RunWaitsForTheExitStatusWhenAsked) {
  EXPECT_EQ(Kor$RUN("sh -c \"exit 3\"", 1), 3);
  EXPECT_EQ(Kor$RUN("true", 1), 0);
  Kor$clearerror();
  EXPECT_EQ(Kor$RUN("boyle-bir-program-yok", 1), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(Kor$RUN("", 0), KOR_ERR_NOT_FOUND);
}

// "calc.exe " starts the desktop's calculator: here a stand-in on PATH that
// leaves a mark, found by its name.
TEST(Desktop, CalculatorIsTheDesktopsOwn) {
  auto& script = kor::ui::UseScriptedBackend();
  const fs::path bin = fs::current_path() / "bin";
  fs::create_directories(bin);
  const fs::path mark = fs::current_path() / "calculator-ran";
  {
    std::ofstream f(bin / "galculator");
    f << "#!/bin/sh\necho ran > '" << mark.string() << "'\n";
  }
  fs::permissions(bin / "galculator", fs::perms::owner_all);
  {
    PathGuard path(bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(Kor$RUN("CALC.EXE ", 0), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_TRUE(script.messages().empty());

  // Without any calculator installed, a message says so.
  {
    PathGuard path((fs::current_path() / "bos").string());
    Kor$clearerror();
    EXPECT_EQ(Kor$RUN("calc.exe ", 0), KOR_ERR_NOT_FOUND);
  }
  ASSERT_EQ(script.messages().size(), 1u);
  EXPECT_EQ(script.messages()[0].text, "Bu bilgisayarda hesap makinesi kurulu değil.");
}

}  // namespace
