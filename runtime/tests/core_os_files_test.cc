// Operating-system file wrappers and file copy/rename for the drivers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kor/services.h"
#include "kor/test/deadline.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own empty folder under the temporary directory, named by process id and test
// name so concurrent runs do not collide; it is removed afterwards.
class OsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kor_osfiles_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything an earlier crashed run with the same pid and name left
    // behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

// Writes 11 bytes, seeks back to offset 6 to overwrite "world", then seeks to the end, where the
// result 11 is the size; the results 6 and 11 show whence 0 counts from the start and 2 from the
// end. A zero-length write returns 0.
TEST_F(OsFilesTest, CreateWriteSeekClose) {
  const std::string p = path("LOG.TXT");
  EXPECT_EQ(__OsFileExists(p.c_str()), 0);
  const intptr_t h = __OsCreateFile(p.c_str(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(__OsWriteFile(h, "hello world", 11), 11);
  EXPECT_EQ(__OsSeekFile(h, 6, 0), 6);
  EXPECT_EQ(__OsWriteFile(h, "WORLD", 5), 5);
  EXPECT_EQ(__OsSeekFile(h, 0, 2), 11);
  EXPECT_EQ(__OsWriteFile(h, "", 0), 0);
  EXPECT_EQ(__OsCloseFile(h), 0);
  EXPECT_EQ(ReadAll(p), "hello WORLD");
  EXPECT_EQ(__OsFileExists(p.c_str()), 1);

  // A closed handle is gone.
  EXPECT_EQ(__OsCloseFile(h), -1);
  EXPECT_EQ(__OsWriteFile(h, "x", 1), -1);
  EXPECT_EQ(__OsSeekFile(h, 0, 0), -1);
}

// Missing, null or empty paths fail to open with -1, and a folder does not count as a file. An
// unknown whence, a null buffer with a nonzero length and a zero-byte lock are each refused with
// -1, while the handle still closes with 0.
TEST_F(OsFilesTest, BadArgumentsFail) {
  EXPECT_EQ(__OsOpenFile(path("missing").c_str(), KOR_ACCESS_READ), -1);
  EXPECT_EQ(__OsOpenFile(nullptr, KOR_ACCESS_READ), -1);
  EXPECT_EQ(__OsOpenFile("", KOR_ACCESS_READ), -1);
  EXPECT_EQ(__OsFileExists(nullptr), 0);
  EXPECT_EQ(__OsFileExists(dir_.c_str()), 0);  // a folder is not a file
  const intptr_t h = __OsCreateFile(path("f").c_str(), KOR_ACCESS_READWRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(__OsSeekFile(h, 0, 7), -1);
  EXPECT_EQ(__OsWriteFile(h, nullptr, 3), -1);
  EXPECT_EQ(__OsLockFile(h, 0, 0, 1), -1);
  EXPECT_EQ(__OsCloseFile(h), 0);
}

// A byte-range lock held by this process refuses another process's lock on
// the same range until it is released.
TEST_F(OsFilesTest, LocksConflictAcrossProcesses) {
  const std::string p = path("LOCK.DAT");
  const intptr_t h = __OsCreateFile(p.c_str(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  ASSERT_GE(h, 0);
  // Locks bytes 100 to 109; a last argument of 1 locks and 0 unlocks, as the release below shows.
  ASSERT_EQ(__OsLockFile(h, 100, 10, 1), 0);

  // Forks a child that opens the file by itself and tries to lock one byte at offset, exiting 0 if
  // locked, 1 if refused and 2 if it could not open. The parent returns that status, or -1 if the
  // child did not exit normally or WaitChild gave nothing; _exit ends the child without running
  // the test framework's exit handlers.
  auto child_lock = [&p](int64_t offset) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const intptr_t c = __OsOpenFile(p.c_str(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
      if (c < 0) ::_exit(2);
      ::_exit(__OsLockFile(c, offset, 1, 1) == 0 ? 0 : 1);
    }
    const std::optional<int> status =
        kor::test::WaitChild(pid, "the child locking offset " + std::to_string(offset));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  };
  EXPECT_EQ(child_lock(105), 1);  // inside the held range
  EXPECT_EQ(child_lock(110), 0);  // just after it
  // After the range is unlocked, the same child lock succeeds.
  EXPECT_EQ(__OsLockFile(h, 100, 10, 0), 0);
  EXPECT_EQ(child_lock(105), 0);
  EXPECT_EQ(__OsCloseFile(h), 0);
}

// Copy (last argument 0) and rename (1) return runtime error codes: a missing source gives
// KOR_ERR_NOT_FOUND, copy overwrites an existing target, rename onto one gives
// KOR_ERR_ACCESS_DENIED, a successful rename removes the source, an empty name gives
// KOR_ERR_BAD_NAME, and a target in a missing folder gives KOR_ERR_NOT_FOUND.
TEST_F(OsFilesTest, CopyAndRenameReportRuntimeErrors) {
  const std::string a = path("A.DAT"), b = path("B.DAT"), c = path("C.DAT");
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), b.c_str(), 0), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), b.c_str(), 1), KOR_ERR_NOT_FOUND);
  { std::ofstream(a, std::ios::binary) << "data"; }
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), b.c_str(), 0), 0);
  EXPECT_EQ(ReadAll(b), "data");
  { std::ofstream(a, std::ios::binary) << "new"; }
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), b.c_str(), 0), 0);  // copy replaces
  EXPECT_EQ(ReadAll(b), "new");
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), b.c_str(), 1),
            KOR_ERR_ACCESS_DENIED);  // rename does not
  EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), c.c_str(), 1), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ReadAll(c), "new");
  EXPECT_EQ(_drv_CopyOrRenameFile("", c.c_str(), 0), KOR_ERR_BAD_NAME);
  // Into a folder that does not exist.
  EXPECT_EQ(_drv_CopyOrRenameFile(c.c_str(), path("no/such/D.DAT").c_str(), 0), KOR_ERR_NOT_FOUND);
}

// Only an existing folder gives 1; a missing path, a file, an empty path and null give 0.
TEST_F(OsFilesTest, PathIsDirectory) {
  EXPECT_EQ(_drv_PathIsDirectory(dir_.c_str()), 1);
  EXPECT_EQ(_drv_PathIsDirectory(path("none").c_str()), 0);
  { std::ofstream(path("f")) << "x"; }
  EXPECT_EQ(_drv_PathIsDirectory(path("f").c_str()), 0);
  EXPECT_EQ(_drv_PathIsDirectory(""), 0);
  EXPECT_EQ(_drv_PathIsDirectory(nullptr), 0);
}

// Kor$DELAY waits at least the milliseconds asked (the drivers space their
// lock attempts with it); how much longer is the scheduler's business. Zero
// and negative waits return.
TEST(DelayTest, WaitsAtLeastTheMillisecondsAsked) {
  using Clock = std::chrono::steady_clock;
  // std::max turns the negative wait into a floor of zero, so -5 and 0 only have to return.
  for (int32_t ms : {-5, 0, 1, 20, 60}) {
    SCOPED_TRACE(ms);
    const Clock::time_point start = Clock::now();
    Kor$DELAY(ms);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(std::max(ms, 0)));
  }
}

}  // namespace
