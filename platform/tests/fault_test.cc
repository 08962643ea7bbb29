// Write fault injection: the counter, fail modes in process, and the
// process-ending modes in real child processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "child.h"
#include "kor/test/deadline.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/library.h"

namespace kor::platform {
namespace {

using test::ReadFileBytes;
using test::RunProbe;
using test::ScratchDir;

// Expected contents after count records, each "recNNNN\n" of 8 bytes numbered from 1. For example,
// Records(2) is "rec0001\nrec0002\n", 16 bytes.
std::string Records(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    char record[16];
    std::snprintf(record, sizeof record, "rec%04d\n", i);
    out += record;
  }
  return out;
}

class PlatformFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a disarmed switch, and TearDown disarms again so nothing leaks into
    // the next test.
    FaultDisarm();
    ASSERT_TRUE(File::Open(dir.File("f.dat"),
                           {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateAlways},
                           &file)
                    .ok());
  }
  void TearDown() override { FaultDisarm(); }
  ScratchDir dir;
  File file;
};

TEST_F(PlatformFaultTest, CountsEveryKindOfWrite) {
  FaultResetCount();
  ASSERT_TRUE(file.Write("ab", 2).ok());
  ASSERT_TRUE(file.WriteAt(5, "c", 1).ok());
  ASSERT_TRUE(file.SetSize(3).ok());
  ASSERT_TRUE(file.Flush().ok());  // not a write
  char c;
  size_t got;
  ASSERT_TRUE(file.ReadAt(0, &c, 1, &got).ok());  // nor is a read
  // Write, WriteAt and SetSize count one each, while Flush and ReadAt count none, giving 3.
  EXPECT_EQ(FaultWriteCount(), 3u);
  File other;
  ASSERT_TRUE(File::Open(dir.File("g.dat"),
                         {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateAlways},
                         &other)
                  .ok());  // opening is not counted
  other.Close();
  ASSERT_TRUE(RenameFile(dir.File("g.dat"), dir.File("h.dat")).ok());
  ASSERT_TRUE(RemoveFile(dir.File("h.dat")).ok());
  // Rename and remove each add one, reaching 5. Open and Close add nothing.
  EXPECT_EQ(FaultWriteCount(), 5u);
}

TEST_F(PlatformFaultTest, FailModeFailsExactlyTheNthWrite) {
  // Only the second write fails. The first and third land, which leaves "13" in the file.
  FaultArm(2, FaultMode::kFail);
  EXPECT_TRUE(file.Write("1", 1).ok());
  Status failed = file.Write("2", 1);
  // Injected failures report EIO.
  EXPECT_EQ(failed.code(), EIO);
  EXPECT_TRUE(file.Write("3", 1).ok());
  EXPECT_EQ(ReadFileBytes(dir.File("f.dat")), "13");
}

TEST_F(PlatformFaultTest, FailAllFailsFromTheNthWriteOn) {
  // kFailAll keeps failing every counted write from the second on, SetSize included, until
  // FaultDisarm.
  FaultArm(2, FaultMode::kFailAll);
  EXPECT_TRUE(file.Write("1", 1).ok());
  EXPECT_EQ(file.Write("2", 1).code(), EIO);
  EXPECT_EQ(file.WriteAt(0, "3", 1).code(), EIO);
  EXPECT_EQ(file.SetSize(0).code(), EIO);
  FaultDisarm();
  EXPECT_TRUE(file.Write("4", 1).ok());
  EXPECT_EQ(ReadFileBytes(dir.File("f.dat")), "14");
}

TEST_F(PlatformFaultTest, FailedRenameAndRemoveChangeNothing) {
  file.Close();
  FaultArm(1, FaultMode::kFail);
  EXPECT_EQ(RenameFile(dir.File("f.dat"), dir.File("g.dat")).code(), EIO);
  // Rearmed so that the remove is again the first write after arming. Both failed calls must leave
  // f.dat in place and create no g.dat.
  FaultArm(1, FaultMode::kFail);
  EXPECT_EQ(RemoveFile(dir.File("f.dat")).code(), EIO);
  EXPECT_TRUE(FileExists(dir.File("f.dat")));
  EXPECT_FALSE(FileExists(dir.File("g.dat")));
}

TEST_F(PlatformFaultTest, ArmedFromCodeInAForkedChild) {
  file.Close();
  const std::string path = dir.File("f.dat");
  // The child arms the switch in code and writes one byte at a time. The third write ends it with
  // kFaultExitStatus before writing, so only "ab" reaches the file. _exit keeps the child from
  // running the parent's copied exit handlers.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    File f;
    if (!File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &f).ok()) _exit(1);
    FaultArm(3, FaultMode::kExit);
    for (char c : std::string("abcdef"))
      if (!f.Write(&c, 1).ok()) _exit(2);
    _exit(0);
  }
  const std::optional<int> status = kor::test::WaitChild(pid, "the child writing f.dat");
  // An empty result means the child did not end in time, which fails the test.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(test::DecodeWaitStatus(*status), kFaultExitStatus);
  EXPECT_EQ(ReadFileBytes(path), "ab");
}

TEST_F(PlatformFaultTest, OneSwitchForEveryLibraryOfTheProcess) {
  std::string error;
  Library lib = Library::Load("FAULTLIB.DLL", &error);
  ASSERT_TRUE(lib.loaded()) << error;
  auto append = reinterpret_cast<int (*)(const char*)>(lib.Symbol("faultlib_append"));
  ASSERT_NE(append, nullptr);
  const std::string path = dir.File("lib.dat");
  FaultResetCount();
  ASSERT_EQ(append(path.c_str()), 0);
  // The library's write shows up in this copy's counter, and arming here fails the library's next
  // write. The two copies therefore share one switch.
  EXPECT_EQ(FaultWriteCount(), 1u) << "the library's write counts here";
  FaultArm(1, FaultMode::kFail);
  EXPECT_EQ(append(path.c_str()), EIO) << "arming here reaches the library";
  EXPECT_EQ(append(path.c_str()), 0);
  // Two appends succeeded, and the failed one added nothing.
  EXPECT_EQ(ReadFileBytes(path), "LL");
}

// The probe writes five 8-byte records; the switch is armed through the environment.
constexpr int kRecords = 5;

TEST(PlatformFaultEnvironment, ScenarioCountThenReplayEveryWrite) {
  ScratchDir dir;
  const std::string path = dir.File("w.dat");
  // First run: no fault, all records written.
  ASSERT_EQ(RunProbe({"writes", path, std::to_string(kRecords)}), 0);
  ASSERT_EQ(ReadFileBytes(path), Records(kRecords));

  // For each n, the fault hits write n in three modes. exit and fail both leave the first n-1
  // records. torn also leaves the first 4 bytes of record n, so for n=2 the file holds "rec0001\n"
  // followed by "rec0".
  for (int n = 1; n <= kRecords; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    const std::string nth = "KOR_FAULT_WRITE=" + std::to_string(n);

    EXPECT_EQ(RunProbe({"writes", path, std::to_string(kRecords)}, {nth, "KOR_FAULT_MODE=exit"}),
              kFaultExitStatus);
    EXPECT_EQ(ReadFileBytes(path), Records(n - 1)) << "exit: exactly the writes before the n-th";

    EXPECT_EQ(RunProbe({"writes", path, std::to_string(kRecords)}, {nth, "KOR_FAULT_MODE=fail"}),
              3);
    EXPECT_EQ(ReadFileBytes(path), Records(n - 1)) << "fail: the n-th write reported an error";

    EXPECT_EQ(RunProbe({"writes", path, std::to_string(kRecords)}, {nth, "KOR_FAULT_MODE=torn"}),
              kFaultExitStatus);
    EXPECT_EQ(ReadFileBytes(path), Records(n - 1) + Records(n).substr(8 * (n - 1), 4))
        << "torn: half a record";
  }
  // Beyond the scenario's writes nothing happens.
  EXPECT_EQ(RunProbe({"writes", path, std::to_string(kRecords)},
                     {"KOR_FAULT_WRITE=6", "KOR_FAULT_MODE=exit"}),
            0);
  EXPECT_EQ(ReadFileBytes(path), Records(kRecords));
}

TEST(PlatformFaultEnvironment, AbortModeAndBadSettings) {
  ScratchDir dir;
  const std::string path = dir.File("w.dat");
  // abort ends the probe by SIGABRT, seen as 128 plus the signal, after the first record.
  EXPECT_EQ(RunProbe({"writes", path, "3"}, {"KOR_FAULT_WRITE=2", "KOR_FAULT_MODE=abort"}),
            128 + SIGABRT);
  EXPECT_EQ(ReadFileBytes(path), Records(1));
  // Unusable settings leave the switch off rather than guessing.
  for (const char* bad : {"KOR_FAULT_WRITE=0", "KOR_FAULT_WRITE=2x", "KOR_FAULT_WRITE="}) {
    // Zero, a trailing non-digit and an empty count each leave the switch off, so the run
    // succeeds.
    EXPECT_EQ(RunProbe({"writes", path, "3"}, {bad, "KOR_FAULT_MODE=exit"}), 0) << bad;
  }
  // An unknown mode also leaves the switch off.
  EXPECT_EQ(RunProbe({"writes", path, "3"}, {"KOR_FAULT_WRITE=1", "KOR_FAULT_MODE=sometimes"}), 0);
  // Without a mode, exit is meant.
  EXPECT_EQ(RunProbe({"writes", path, "3"}, {"KOR_FAULT_WRITE=1"}), kFaultExitStatus);
}

}  // namespace
}  // namespace kor::platform
