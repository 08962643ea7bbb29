// Libraries by Windows name, module names, clocks and the date count.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/library.h"
#include "platform/paths.h"

namespace kor::platform {
namespace {

// Checks how Windows library names map to shared-object files, then loads such a library and
// resolves a symbol in it. It also covers the module, executable and name helpers, the date count
// and its inverse, and the clock readings. The load test needs libtestlib.so beside the test
// executable, and the path test needs the executable to be named platform_test. No test shares
// state with another.
TEST(PlatformLibrary, WindowsNamesMapToSharedObjects) {
  struct Case {
    const char* windows;
    const char* file;
  };
  // The base name is lowercased and given a lib prefix, with .so in place of .dll, or .so appended
  // when there is no extension. A directory part keeps its case but has its backslashes turned
  // into slashes, and names already shaped as shared objects pass unchanged.
  const Case cases[] = {
      {"ORA803.DLL", "libora803.so"},
      {"k55datx.dll", "libk55datx.so"},
      {"K5FOXX", "libk5foxx.so"},
      {"C:\\ORANT\\BIN\\ORA73.DLL", "C:/ORANT/BIN/libora73.so"},
      {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
      {"libbar.so.1", "libbar.so.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileName(c.windows), c.file) << c.windows;
}

TEST(PlatformLibrary, LoadsBesideTheExecutableAndResolves) {
  std::string error;
  // The Windows name is sought beside the executable, so TESTLIB.DLL must resolve to libtestlib.so
  // in ExecutableDir().
  Library lib = Library::Load("TESTLIB.DLL", &error);
  ASSERT_TRUE(lib.loaded()) << error;
  EXPECT_EQ(lib.path(), ExecutableDir() + "/libtestlib.so");
  auto answer = reinterpret_cast<int (*)()>(lib.Symbol("testlib_answer", &error));
  ASSERT_NE(answer, nullptr) << error;
  EXPECT_EQ(answer(), 42);
  // An address inside the library maps to the library file, not to the executable.
  EXPECT_EQ(ModulePath(reinterpret_cast<const void*>(answer)), lib.path());

  EXPECT_EQ(lib.Symbol("no_such_symbol", &error), nullptr);
  EXPECT_NE(error.find("no_such_symbol"), std::string::npos) << error;

  // Moving leaves the source unloaded, and after Unload a symbol lookup answers null.
  Library moved = std::move(lib);
  EXPECT_FALSE(lib.loaded());
  EXPECT_TRUE(moved.loaded());
  moved.Unload();
  EXPECT_FALSE(moved.loaded());
  EXPECT_EQ(moved.Symbol("testlib_answer"), nullptr);
}

TEST(PlatformLibrary, MissingLibraryExplainsItself) {
  std::string error;
  Library lib = Library::Load("NOSUCH.DLL", &error);
  EXPECT_FALSE(lib.loaded());
  // The error names the mapped file that was sought, both for a bare name and for one with a
  // directory.
  EXPECT_NE(error.find("libnosuch.so"), std::string::npos) << error;
  lib = Library::Load("/nonexistent/dir/X.DLL", &error);
  EXPECT_FALSE(lib.loaded());
  EXPECT_NE(error.find("/nonexistent/dir/libx.so"), std::string::npos) << error;
}

TEST(PlatformPaths, ModuleAndExecutable) {
  const std::string exe = ExecutablePath();
  EXPECT_EQ(BaseName(exe), "platform_test");
  EXPECT_EQ(ModulePath(reinterpret_cast<const void*>(&ExecutablePath)), exe);
  EXPECT_EQ(ModulePath(nullptr), "");
  EXPECT_EQ(ExecutableDir() + "/platform_test", exe);
}

TEST(PlatformPaths, NameHelpers) {
  EXPECT_EQ(DirName("a/b/c.DAT"), "a/b");
  EXPECT_EQ(DirName("C:\\KOR\\k.TR$"), "C:/KOR");
  // A name without a directory gives ".", and a file in the root gives "/" rather than an empty
  // string.
  EXPECT_EQ(DirName("c.DAT"), ".");
  EXPECT_EQ(DirName("/c"), "/");
  EXPECT_EQ(BaseName("a\\b/c.DAT"), "c.DAT");
  EXPECT_EQ(JoinPath("a/", "\\b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(NativePath("x\\y"), "x/y");
}

TEST(PlatformClock, DateCount) {
  struct Case {
    Date date;
    int32_t count;
  };
  // Counts 4 and 368 are the first and last days of 1801, 364 apart as a 365-day year gives. 29
  // February and 1 March 2000 are consecutive counts because 2000 is a leap year.
  const Case cases[] = {
      {{1, 1, 1801}, 4},      {{31, 12, 1801}, 368}, {{1, 1, 1900}, 36163},
      {{29, 2, 2000}, 72746}, {{1, 3, 2000}, 72747},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateCount(c.date), c.count)
        << c.date.day << "." << c.date.month << "." << c.date.year;
    Date back = DateFromCount(c.count);
    EXPECT_EQ(back.day, c.date.day);
    EXPECT_EQ(back.month, c.date.month);
    EXPECT_EQ(back.year, c.date.year);
  }
  // Each of these is out of range or not a real day: a day before 1801, 29 February of the
  // non-leap 1900, 31 April, day 0 and month 13. All of them give count 0.
  for (Date bad : {Date{31, 12, 1800}, Date{29, 2, 1900}, Date{31, 4, 2020}, Date{0, 1, 2020},
                   Date{1, 13, 2020}})
    EXPECT_EQ(DateCount(bad), 0) << bad.day << "." << bad.month << "." << bad.year;
  // Count 3 lies before the first valid day, so the date comes back with year 0.
  EXPECT_EQ(DateFromCount(3).year, 0);
  // Consecutive counts are consecutive days across a century of month ends.
  for (int32_t n = 40000; n < 80000; n += 1) {
    Date d = DateFromCount(n);
    ASSERT_EQ(DateCount(d), n);
  }
}

TEST(PlatformClock, CountsAndToday) {
  const int32_t now = TimeOfDay();
  EXPECT_GE(now, 1);
  EXPECT_LE(now, 8640000);
  const Date today = Today();
  EXPECT_GT(DateCount(today), 0);
  const uint64_t t0 = TickCount(), c0 = ClockHundredths();
  SleepHundredths(2);
  // The expectation counts two hundredths as 20 TickCount units, so TickCount runs ten times finer
  // than ClockHundredths.
  EXPECT_GE(TickCount(), t0 + 20) << "a sleep lasts at least as long as asked";
  EXPECT_GE(ClockHundredths(), c0 + 2);
  SleepMilliseconds(-5);  // returns at once
}

}  // namespace
}  // namespace kor::platform
