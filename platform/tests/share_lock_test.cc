// Share modes and byte-range locks, between handles of one process and
// between real processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "child.h"
#include "kor/test/deadline.h"
#include "platform/file.h"

namespace kor::platform {
namespace {

using test::HeldProbe;
using test::RunProbe;
using test::ScratchDir;

// Checks the Windows share-mode table and the byte-range locks of File, both between handles of
// this process and against platform_probe children that hold or attempt opens and locks. A
// parameterised suite runs fifteen pairs of a first and a second open through both paths. The lock
// fixture opens two read-write handles on one file and tests conflicts, exact-range unlocks,
// reserved ranges, and release on close, on move and on the holder's death. A random walk compares
// each lock call against a model of the rules, and a forked child that drops to an unprivileged
// user checks a read-only file.
const char* AccessName(Access a) {
  return a == Access::kRead ? "r" : a == Access::kWrite ? "w" : "rw";
}
// The final return only covers a value outside the four enumerators.
const char* ShareName(Share s) {
  switch (s) {
    case Share::kDenyNone: return "none";
    case Share::kDenyRead: return "read";
    case Share::kDenyWrite: return "write";
    case Share::kDenyAll: return "all";
  }
  return "?";
}

// A handle already open (first) and a second open attempt, with whether
// Windows lets the second one in.
struct ShareCase {
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  bool allowed;
};

// A second open is refused when it asks for access that the first denies, or denies access that
// the first already holds. Denying reads leaves writes free, and deny-all blocks every other open.
const ShareCase kShareCases[] = {
    {Access::kReadWrite, Share::kDenyNone, Access::kReadWrite, Share::kDenyNone, true},
    {Access::kReadWrite, Share::kDenyNone, Access::kRead, Share::kDenyWrite,
     false},  // second denies a writer
    {Access::kRead, Share::kDenyNone, Access::kRead, Share::kDenyWrite, true},
    {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyNone, true},
    {Access::kRead, Share::kDenyWrite, Access::kRead, Share::kDenyWrite, true},
    {Access::kRead, Share::kDenyWrite, Access::kWrite, Share::kDenyNone, false},
    {Access::kRead, Share::kDenyWrite, Access::kReadWrite, Share::kDenyNone, false},
    {Access::kWrite, Share::kDenyRead, Access::kWrite, Share::kDenyRead, true},
    {Access::kWrite, Share::kDenyRead, Access::kRead, Share::kDenyNone, false},
    {Access::kRead, Share::kDenyRead, Access::kWrite, Share::kDenyNone,
     true},  // denies only others' reads
    {Access::kWrite, Share::kDenyNone, Access::kRead, Share::kDenyRead, true},
    {Access::kRead, Share::kDenyNone, Access::kWrite, Share::kDenyRead,
     false},  // second denies a reader
    {Access::kRead, Share::kDenyAll, Access::kRead, Share::kDenyNone, false},
    {Access::kReadWrite, Share::kDenyAll, Access::kWrite, Share::kDenyNone, false},
    {Access::kRead, Share::kDenyNone, Access::kRead, Share::kDenyAll, false},
};

class PlatformShareTest : public ::testing::TestWithParam<ShareCase> {
 protected:
  // The file exists before each test, so opens without a create disposition find it.
  void SetUp() override { std::ofstream(path, std::ios::binary) << "contents"; }
  ScratchDir dir;
  // dir is declared first, so it exists when path is formed from it.
  const std::string path = dir.File("t.dat");
};

std::string Describe(const ShareCase& c) {
  return std::string(AccessName(c.first_access)) + "/" + ShareName(c.first_share) + " then " +
         AccessName(c.second_access) + "/" + ShareName(c.second_share);
}

TEST_P(PlatformShareTest, BetweenHandlesOfOneProcess) {
  const ShareCase& c = GetParam();
  File first, second;
  ASSERT_TRUE(File::Open(path, {c.first_access, c.first_share}, &first).ok());
  Status s = File::Open(path, {c.second_access, c.second_share}, &second);
  if (c.allowed) {
    EXPECT_TRUE(s.ok()) << Describe(c) << ": " << s.message();
  } else {
    EXPECT_TRUE(s.IsSharingViolation()) << Describe(c) << ": " << s.message();
    // A refused open must leave the File closed.
    EXPECT_FALSE(second.is_open());
  }
  // Once the first handle is gone nothing stands in the way.
  first.Close();
  // Closing second as well means the reopen starts with no handle held at all.
  second.Close();
  EXPECT_TRUE(File::Open(path, {c.second_access, c.second_share}, &second).ok()) << Describe(c);
}

TEST_P(PlatformShareTest, BetweenProcesses) {
  const ShareCase& c = GetParam();
  // The probe answers ok once it holds the file with the first access and share, and keeps holding
  // it until it is finished.
  HeldProbe holder({path, AccessName(c.first_access), ShareName(c.first_share)});
  ASSERT_EQ(holder.answer(), "ok");
  // 32 is the probe's exit code for a sharing violation.
  const int expected = c.allowed ? 0 : 32;
  EXPECT_EQ(RunProbe({"open", path, AccessName(c.second_access), ShareName(c.second_share)}),
            expected)
      << Describe(c);
  // And the other way round: this process opens first, the probe second.
  holder.Finish();
  // With the probe gone, this process takes the first open itself and the probe tries the second.
  File mine;
  ASSERT_TRUE(File::Open(path, {c.first_access, c.first_share}, &mine).ok());
  EXPECT_EQ(RunProbe({"open", path, AccessName(c.second_access), ShareName(c.second_share)}),
            expected)
      << Describe(c);
}

INSTANTIATE_TEST_SUITE_P(WindowsShareRules, PlatformShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                           const ShareCase& c = info.param;
                           return std::string(AccessName(c.first_access)) + "_" +
                                  ShareName(c.first_share) + "_then_" +
                                  AccessName(c.second_access) + "_" + ShareName(c.second_share);
                         });

TEST(PlatformShareModes, TruncatingCreateWaitsForTheShareCheck) {
  ScratchDir dir;
  const std::string path = dir.File("t.dat");
  std::ofstream(path, std::ios::binary) << "precious";
  File guard, intruder;
  ASSERT_TRUE(File::Open(path, {Access::kRead, Share::kDenyWrite}, &guard).ok());
  // Create-always would truncate the file, so the share check must refuse the open before the
  // contents are touched.
  Status s = File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateAlways},
                        &intruder);
  EXPECT_TRUE(s.IsSharingViolation());
  EXPECT_EQ(test::ReadFileBytes(path), "precious");
}

TEST(PlatformShareModes, KilledHolderReleasesItsShareMode) {
  ScratchDir dir;
  const std::string path = dir.File("t.dat");
  std::ofstream(path, std::ios::binary) << "x";
  HeldProbe holder({path, "rw", "all"});
  ASSERT_EQ(holder.answer(), "ok");
  File f;
  EXPECT_TRUE(File::Open(path, {Access::kRead, Share::kDenyNone}, &f).IsSharingViolation());
  // Killing the probe closes its descriptors, so the same open now succeeds.
  holder.Kill();
  EXPECT_TRUE(File::Open(path, {Access::kRead, Share::kDenyNone}, &f).ok());
}

class PlatformLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has ten bytes; several locks below start beyond its end, which is allowed.
    std::ofstream(path, std::ios::binary) << "0123456789";
    ASSERT_TRUE(File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &a).ok());
    ASSERT_TRUE(File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &b).ok());
  }
  ScratchDir dir;
  const std::string path = dir.File("l.dat");
  File a, b;
};

TEST_F(PlatformLockTest, HandlesOfOneProcessConflict) {
  // a locks bytes 10 to 19. Each refused range below overlaps at least one of them, while 20 to 24
  // and 0 to 9 only touch the edges.
  ASSERT_TRUE(a.Lock(10, 10).ok());
  EXPECT_TRUE(b.Lock(15, 1).IsLockViolation());
  EXPECT_TRUE(b.Lock(0, 11).IsLockViolation());
  EXPECT_TRUE(b.Lock(19, 5).IsLockViolation());
  EXPECT_TRUE(b.Lock(20, 5).ok()) << "adjacent ranges do not conflict";
  EXPECT_TRUE(b.Lock(0, 10).ok());
  ASSERT_TRUE(a.Unlock(10, 10).ok());
  EXPECT_TRUE(b.Lock(10, 10).ok());
}

TEST_F(PlatformLockTest, SharedLocksExcludeOnlyExclusiveOnes) {
  // Two handles share bytes 0 to 3, and a third handle's exclusive lock on byte 2 overlaps both of
  // them.
  ASSERT_TRUE(a.Lock(0, 4, LockType::kShared).ok());
  EXPECT_TRUE(b.Lock(0, 4, LockType::kShared).ok());
  File c;
  ASSERT_TRUE(File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &c).ok());
  EXPECT_TRUE(c.Lock(2, 1).IsLockViolation());
}

TEST_F(PlatformLockTest, RangesNeitherMergeNorSplit) {
  // POSIX would merge these two into one range; Windows keeps two locks.
  ASSERT_TRUE(a.Lock(0, 10).ok());
  ASSERT_TRUE(a.Lock(10, 10).ok());
  // Byte 5 lies in a's own first range, and a handle's overlap with itself conflicts too.
  EXPECT_TRUE(a.Lock(5, 1).IsLockViolation()) << "a handle cannot lock into its own range";
  // 0 to 19 spans both locks and 0 to 4 is part of one, so neither matches an exact held range.
  EXPECT_EQ(a.Unlock(0, 20).code(), ENOLCK) << "only an exact range unlocks";
  EXPECT_EQ(a.Unlock(0, 5).code(), ENOLCK);
  ASSERT_TRUE(a.Unlock(0, 10).ok());
  EXPECT_TRUE(b.Lock(0, 10).ok());
  EXPECT_TRUE(b.Lock(10, 1).IsLockViolation()) << "the second range is still held";
}

TEST_F(PlatformLockTest, RangesUsedByTheDrivers) {
  // Byte 0 (record-file header lock) and the xBase offsets just below 2^31.
  ASSERT_TRUE(a.Lock(0, 1).ok());
  ASSERT_TRUE(a.Lock(0x7FFFFFFEu, 1).ok());
  ASSERT_TRUE(a.Lock(0x7F29D48Du, 10).ok());
  EXPECT_TRUE(b.Lock(0x7FFFFFFEu, 1).IsLockViolation());
  // This is the last byte of the ten-byte range, which is still held.
  EXPECT_TRUE(b.Lock(0x7F29D48Du + 9, 1).IsLockViolation());
  // This range is far from both held ranges, so b may take it.
  EXPECT_TRUE(b.Lock(0x40000089u, 20).ok());
}

TEST_F(PlatformLockTest, ReservedRangeAndEmptyRangesAreRefused) {
  EXPECT_EQ(a.Lock(5, 0).code(), EINVAL);
  // A range that reaches kReservedLockBase is refused even when it does so by one byte, while a
  // range ending just below it is accepted.
  EXPECT_EQ(a.Lock(kReservedLockBase - 1, 2).code(), EINVAL);
  EXPECT_EQ(a.Lock(kReservedLockBase + 1, 1).code(), EINVAL);
  EXPECT_TRUE(a.Lock(kReservedLockBase - 1, 1).ok());
  // The share marks are untouched: a deny-write open still sees a's writer.
  File c;
  EXPECT_TRUE(File::Open(path, {Access::kRead, Share::kDenyWrite}, &c).IsSharingViolation());
}

TEST_F(PlatformLockTest, CloseReleasesLocks) {
  ASSERT_TRUE(a.Lock(3, 3).ok());
  a.Close();
  // Closing a handle frees all of its locks at once.
  EXPECT_TRUE(b.Lock(3, 3).ok());
}

TEST_F(PlatformLockTest, MovedHandleKeepsItsLocks) {
  ASSERT_TRUE(a.Lock(3, 3).ok());
  File moved = std::move(a);
  // The lock travels with the moved handle: b still conflicts, and moved, not a, unlocks it.
  EXPECT_TRUE(b.Lock(3, 3).IsLockViolation());
  EXPECT_TRUE(moved.Unlock(3, 3).ok());
  EXPECT_TRUE(b.Lock(3, 3).ok());
}

// Random locks and unlocks through three handles against a model of the
// Windows rules: a range conflicts with another handle's overlapping
// exclusive range (or any, when itself exclusive), and with any overlapping
// range of its own handle; only an exact held range unlocks.
TEST_F(PlatformLockTest, RandomOperationsFollowTheModel) {
  File c;
  // A third handle lets conflicts between different handles arise while each handle's overlaps
  // with itself are tested too.
  ASSERT_TRUE(File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &c).ok());
  File* handles[] = {&a, &b, &c};
  struct Held {
    int handle;
    uint64_t offset, length;
    bool exclusive;
  };
  std::vector<Held> model;
  // A fixed seed makes the sequence, and any failing step, the same on every run.
  std::mt19937 random(20240601);
  for (int step = 0; step < 2000; ++step) {
    const int h = static_cast<int>(random() % 3);
    const bool unlock = random() % 3 == 0;
    // Offsets 0 to 47 and lengths 1 to 8 keep the ranges small and close enough to overlap often.
    uint64_t offset = random() % 48, length = 1 + random() % 8;
    std::vector<Held> own;
    for (const Held& held : model)
      if (held.handle == h) own.push_back(held);
    // Three times in four, an unlock on a handle that holds ranges uses one of them. Otherwise the
    // random range is expected to fail unless it happens to match a held one.
    if (unlock && !own.empty() && random() % 4 != 0) {
      const Held& pick = own[random() % own.size()];  // mostly exact ranges, sometimes a random one
      offset = pick.offset;
      length = pick.length;
    }
    SCOPED_TRACE("step " + std::to_string(step));
    if (unlock) {
      auto it = std::find_if(model.begin(), model.end(), [&](const Held& x) {
        return x.handle == h && x.offset == offset && x.length == length;
      });
      Status s = handles[h]->Unlock(offset, length);
      // Unlock must succeed exactly when the model holds that handle's exact range. ASSERT stops
      // at the first divergence, since the model would be wrong from then on.
      ASSERT_EQ(s.ok(), it != model.end()) << s.message();
      if (it != model.end()) model.erase(it);
    } else {
      const bool exclusive = random() % 2 == 0;
      bool allowed = true;
      for (const Held& x : model) {
        // Ranges are half-open, and two meet when each starts before the other ends; for example 0
        // to 10 and 10 to 11 do not overlap.
        const bool overlap = x.offset < offset + length && offset < x.offset + x.length;
        if (overlap && (x.handle == h || x.exclusive || exclusive)) allowed = false;
      }
      Status s =
          handles[h]->Lock(offset, length, exclusive ? LockType::kExclusive : LockType::kShared);
      ASSERT_EQ(s.ok(), allowed) << s.message();
      if (allowed) {
        model.push_back({h, offset, length, exclusive});
      } else {
        // A refusal must be a lock violation, not some other error.
        ASSERT_TRUE(s.IsLockViolation());
      }
    }
  }
}

TEST_F(PlatformLockTest, BetweenProcessesAndReleasedWhenTheHolderDies) {
  // The probe opens read-write with deny-none and locks bytes 100 to 109.
  HeldProbe holder({path, "rw", "none", "100", "10"});
  ASSERT_EQ(holder.answer(), "ok");
  EXPECT_TRUE(a.Lock(105, 1).IsLockViolation());
  EXPECT_TRUE(a.Lock(110, 1).ok());
  // 33 is the probe's exit code for a refused lock; byte 110 is held by a in this process.
  EXPECT_EQ(RunProbe({"lock", path, "110", "1"}), 33) << "our lock stops another process";
  EXPECT_EQ(RunProbe({"lock", path, "111", "1"}), 0);
  holder.Kill();
  // Killing the probe closes its file, so bytes 100 to 104 are free again.
  EXPECT_TRUE(a.Lock(100, 5).ok()) << "the kernel dropped the dead holder's lock";
}

TEST_F(PlatformLockTest, SharedLocksBetweenProcesses) {
  ASSERT_TRUE(a.Lock(50, 2, LockType::kShared).ok());
  // The probe's shared lock on bytes 50 and 51 coexists with a's, but its exclusive lock on byte
  // 51 is refused.
  EXPECT_EQ(RunProbe({"lock", path, "50", "2", "shared"}), 0);
  EXPECT_EQ(RunProbe({"lock", path, "51", "1"}), 33);
}

// A file without write permission can only get a read-only descriptor, which
// cannot take the exclusive gate or an exclusive lock; share modes and locks
// must still hold. The tests run as root, who may write anything, so a child
// drops to an unprivileged user first.
TEST(PlatformReadOnlyFiles, ShareModesAndLocksStillHold) {
  ScratchDir dir;
  const std::string path = dir.File("ro.dat");
  std::ofstream(path, std::ios::binary) << "read only";
  // The folder must be enterable by the unprivileged user.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  File writer;
  // The parent runs as root, so it opens read-write despite mode 0444, and it locks byte 0 to give
  // the child a conflict.
  ASSERT_TRUE(File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &writer).ok());
  ASSERT_TRUE(writer.Lock(0, 1).ok());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit 77, which the parent turns into a skip, means the child is not root or the drop to uid
    // and gid 65534 failed. Each later check has its own exit code from 10 to 16.
    if (getuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    File f;
    if (!File::Open(path, {Access::kRead, Share::kDenyWrite}, &f).IsSharingViolation()) _exit(10);
    // This read-write open is refused by the file's permissions, not by a share mode.
    if (File::Open(path, {Access::kReadWrite, Share::kDenyNone}, &f).code() != EACCES) _exit(11);
    if (!File::Open(path, {Access::kRead, Share::kDenyNone}, &f).ok()) _exit(12);
    if (!f.Lock(0, 1).IsLockViolation()) _exit(13);
    // The exclusive lock on byte 5 succeeds through the read-only handle, since no other handle
    // holds that byte.
    if (!f.Lock(5, 1).ok()) _exit(14);
    // Writing through the read-only handle answers EACCES, while Flush of that handle succeeds.
    if (f.Write("x", 1).code() != EACCES) _exit(15);
    if (!f.Flush().ok()) _exit(16);
    _exit(0);
  }
  const std::optional<int> status = kor::test::WaitChild(pid, "the unprivileged child");
  ASSERT_TRUE(status.has_value());
  const int code = test::DecodeWaitStatus(*status);
  if (code == 77) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  // The message shows the exit code, which identifies the check that failed.
  EXPECT_EQ(code, 0) << "step that failed: " << code;
}

}  // namespace
}  // namespace kor::platform
