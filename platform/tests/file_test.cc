// Files: I/O, dispositions, access enforcement, names and file-system operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "child.h"
#include "platform/file.h"

namespace kor::platform {
namespace {

using test::ReadFileBytes;
using test::ScratchDir;

// Writes the bytes with std::ofstream, so test setup does not go through the File layer under
// test.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class PlatformFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(PlatformFileTest, PositionalAndSequentialIo) {
  File f;
  ASSERT_TRUE(File::Open(dir.File("a.dat"),
                         {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateNew}, &f)
                  .ok());
  ASSERT_TRUE(f.Write("hello", 5).ok());
  ASSERT_TRUE(f.WriteAt(10, "world", 5).ok());  // leaves a zero-filled gap
  uint64_t pos = 0, size = 0;
  ASSERT_TRUE(f.Position(&pos).ok());
  EXPECT_EQ(pos, 5u) << "WriteAt must not move the position";
  ASSERT_TRUE(f.Size(&size).ok());
  // Size is 15 because WriteAt's 5 bytes end at offset 15.
  EXPECT_EQ(size, 15u);

  char buffer[32] = {};
  size_t got = 0;
  ASSERT_TRUE(f.ReadAt(3, buffer, 32, &got).ok());
  // Asking for 32 bytes at offset 3 returns the 12 that remain: "lo", five gap zeros, then
  // "world".
  EXPECT_EQ(got, 12u) << "a short read only at end of file";
  EXPECT_EQ(std::string(buffer, got), std::string("lo\0\0\0\0\0world", 12));

  ASSERT_TRUE(f.Seek(-5, Whence::kEnd, &pos).ok());
  // Five before the end of a 15-byte file is offset 10.
  EXPECT_EQ(pos, 10u);
  ASSERT_TRUE(f.Read(buffer, 3, &got).ok());
  EXPECT_EQ(std::string(buffer, got), "wor");
  ASSERT_TRUE(f.Seek(1, Whence::kCurrent, &pos).ok());
  // Reading 3 bytes moved the position to 13, and one more step gives 14.
  EXPECT_EQ(pos, 14u);
  // A seek that would land before offset 0 fails.
  EXPECT_FALSE(f.Seek(-100, Whence::kCurrent).ok());

  ASSERT_TRUE(f.SetSize(4).ok());
  ASSERT_TRUE(f.Size(&size).ok());
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(f.SetSize(8).ok());
  ASSERT_TRUE(f.Flush().ok());
  ASSERT_TRUE(f.Flush(/*metadata=*/true).ok());
  ASSERT_TRUE(f.Close().ok());
  // Shrinking to 4 dropped the tail, and growing to 8 added zeros, hence "hell" followed by four
  // NUL bytes.
  EXPECT_EQ(ReadFileBytes(dir.File("a.dat")), std::string("hell\0\0\0\0", 8));
}

TEST_F(PlatformFileTest, AccessIsEnforcedPerHandle) {
  WriteText(dir.File("a.dat"), "data");
  File reader, writer;
  ASSERT_TRUE(File::Open(dir.File("a.dat"), {Access::kRead}, &reader).ok());
  ASSERT_TRUE(File::Open(dir.File("a.dat"), {Access::kWrite}, &writer).ok());
  Status s = reader.Write("x", 1);
  // Each handle may only do what it was opened for, even while another handle on the same file
  // may.
  EXPECT_EQ(s.code(), EACCES);
  // EACCES is reported to callers as Windows number 5.
  EXPECT_EQ(s.WindowsError(), 5);
  EXPECT_EQ(reader.SetSize(0).code(), EACCES);
  char c;
  size_t got;
  EXPECT_EQ(writer.Read(&c, 1, &got).code(), EACCES);
  EXPECT_EQ(ReadFileBytes(dir.File("a.dat")), "data");
}

TEST_F(PlatformFileTest, Dispositions) {
  const std::string path = dir.File("d.dat");
  File f;
  Status missing = File::Open(path, {Access::kRead}, &f);
  EXPECT_EQ(missing.code(), ENOENT);
  // A read open of a missing file fails with ENOENT, reported as 2.
  EXPECT_EQ(missing.WindowsError(), 2);

  ASSERT_TRUE(
      File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kOpenAlways}, &f).ok());
  ASSERT_TRUE(f.Write("abc", 3).ok());
  f.Close();
  ASSERT_TRUE(
      File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kOpenAlways}, &f).ok());
  f.Close();
  EXPECT_EQ(ReadFileBytes(path), "abc") << "open-always keeps contents";

  EXPECT_EQ(
      File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateNew}, &f).code(),
      EEXIST);
  ASSERT_TRUE(
      File::Open(path, {Access::kReadWrite, Share::kDenyNone, Disposition::kCreateAlways}, &f)
          .ok());
  f.Close();
  EXPECT_EQ(ReadFileBytes(path), "") << "create-always truncates";

  WriteText(path, "xyz");
  EXPECT_EQ(
      File::Open(path, {Access::kRead, Share::kDenyNone, Disposition::kCreateAlways}, &f).code(),
      EACCES)
      << "truncating is writing";
  ASSERT_TRUE(
      File::Open(path, {Access::kWrite, Share::kDenyNone, Disposition::kTruncateExisting}, &f)
          .ok());
  f.Close();
  // kTruncateExisting empties an existing file but refuses a missing one with ENOENT.
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_EQ(File::Open(dir.File("none.dat"),
                       {Access::kWrite, Share::kDenyNone, Disposition::kTruncateExisting}, &f)
                .code(),
            ENOENT);

  EXPECT_EQ(File::Open(dir.path(), {Access::kRead}, &f).code(), EISDIR);
  // A directory path fails with EISDIR, and an empty path fails with EINVAL.
  EXPECT_EQ(File::Open("", {Access::kRead}, &f).code(), EINVAL);
}

TEST_F(PlatformFileTest, OptionsFromSopenFlags) {
  struct Case {
    int oflag, shflag;
    Access access;
    Share share;
    Disposition disposition;
  };
  const Case cases[] = {
      {kO_RDONLY | kO_BINARY, kSH_DENYNO, Access::kRead, Share::kDenyNone,
       Disposition::kOpenExisting},
      {kO_WRONLY | kO_BINARY, kSH_DENYWR, Access::kWrite, Share::kDenyWrite,
       Disposition::kOpenExisting},
      {kO_RDWR | kO_BINARY, kSH_DENYRW, Access::kReadWrite, Share::kDenyAll,
       Disposition::kOpenExisting},
      {kO_RDWR, kSH_DENYRD, Access::kReadWrite, Share::kDenyRead, Disposition::kOpenExisting},
      // CREATE of the record-file driver: read/write + create + truncate + binary, deny-none.
      {kO_RDWR | kO_CREAT | kO_TRUNC | kO_BINARY, kSH_DENYNO, Access::kReadWrite, Share::kDenyNone,
       Disposition::kCreateAlways},
      {kO_RDWR | kO_CREAT | kO_EXCL, kSH_DENYRW, Access::kReadWrite, Share::kDenyAll,
       Disposition::kCreateNew},
      {kO_RDWR | kO_CREAT, kSH_DENYNO, Access::kReadWrite, Share::kDenyNone,
       Disposition::kOpenAlways},
      {kO_WRONLY | kO_TRUNC, kSH_DENYWR, Access::kWrite, Share::kDenyWrite,
       Disposition::kTruncateExisting},
  };
  for (const Case& c : cases) {
    // Access bits, share flag and disposition are mapped separately. CREAT with TRUNC is
    // create-always, CREAT with EXCL is create-new, CREAT alone is open-always, TRUNC alone is
    // truncate-existing, and none of them is open-existing. The binary flag changes none of the
    // results.
    OpenOptions o = OptionsFromSopen(c.oflag, c.shflag);
    EXPECT_EQ(o.access, c.access) << std::hex << c.oflag;
    EXPECT_EQ(o.share, c.share) << std::hex << c.shflag;
    EXPECT_EQ(o.disposition, c.disposition) << std::hex << c.oflag;
  }
}

TEST_F(PlatformFileTest, WindowsNamesResolve) {
  WriteText(dir.File("Kimlik1.DAT"), "x");
  const std::string windows_style = dir.path() + "\\KIMLIK1.dat";
  // A backslash separator and a different letter case still find Kimlik1.DAT.
  EXPECT_TRUE(FileExists(windows_style));
  File f;
  ASSERT_TRUE(File::Open(windows_style, {Access::kRead}, &f).ok());
  // path() reports the name as it is stored on disk, not as it was asked for.
  EXPECT_EQ(f.path(), dir.File("Kimlik1.DAT"));
  uint64_t size = 0;
  ASSERT_TRUE(FileSize(windows_style, &size).ok());
  EXPECT_EQ(size, 1u);
  // A create under another letter case opens the existing file, as on Windows.
  File created;
  ASSERT_TRUE(File::Open(dir.File("KIMLIK1.DAT"),
                         {Access::kReadWrite, Share::kDenyNone, Disposition::kOpenAlways}, &created)
                  .ok());
  EXPECT_EQ(created.path(), dir.File("Kimlik1.DAT"));
  EXPECT_FALSE(FileExists(dir.File("Kimlik2.DAT")));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsDirectory(dir.File("Kimlik1.DAT")));
  EXPECT_FALSE(FileExists(dir.path())) << "a directory is not a file";
}

TEST_F(PlatformFileTest, RemoveAndRenameRefuseOpenFiles) {
  const std::string a = dir.File("a.dat"), b = dir.File("b.dat");
  WriteText(a, "A");
  WriteText(b, "B");
  {
    File open;
    ASSERT_TRUE(File::Open(a, {Access::kRead, Share::kDenyNone}, &open).ok());
    // While a handle is open, removing or renaming that file fails as a sharing violation. This
    // holds even when the open file is only the target being replaced.
    EXPECT_TRUE(RemoveFile(a).IsSharingViolation());
    EXPECT_TRUE(RenameFile(a, dir.File("c.dat")).IsSharingViolation());
    EXPECT_TRUE(RenameFile(b, a, /*replace_existing=*/true).IsSharingViolation())
        << "the target is open";
  }
  // Once the handle is closed, renaming onto an existing file still needs replace_existing, and
  // without it the call fails with EEXIST.
  EXPECT_EQ(RenameFile(b, a).code(), EEXIST);
  ASSERT_TRUE(RenameFile(b, a, /*replace_existing=*/true).ok());
  EXPECT_EQ(ReadFileBytes(a), "B");
  EXPECT_FALSE(FileExists(b));
  ASSERT_TRUE(RemoveFile(a).ok());
  EXPECT_FALSE(FileExists(a));
  // Removing a file that is already gone reports ENOENT.
  EXPECT_EQ(RemoveFile(a).code(), ENOENT);
}

TEST_F(PlatformFileTest, CopyFile) {
  std::string big(200000, '\0');
  // A repeating but non-constant pattern (i * 7 cut to a char), so any lost or reordered byte
  // changes the result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteText(dir.File("src.dat"), big);
  ASSERT_TRUE(CopyFile(dir.File("src.dat"), dir.File("dst.dat")).ok());
  EXPECT_EQ(ReadFileBytes(dir.File("dst.dat")), big);
  // With overwrite false, an existing destination is refused.
  EXPECT_EQ(CopyFile(dir.File("src.dat"), dir.File("dst.dat"), /*overwrite=*/false).code(), EEXIST);
  EXPECT_EQ(CopyFile(dir.File("none.dat"), dir.File("x.dat")).code(), ENOENT);
  // A missing source fails with ENOENT and leaves no destination behind.
  EXPECT_FALSE(FileExists(dir.File("x.dat")));
}

TEST_F(PlatformFileTest, TempFilesAreUniqueAndCreated) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string path;
    ASSERT_TRUE(MakeTempFile(dir.path(), "PACKING", &path).ok());
    EXPECT_TRUE(FileExists(path));
    const std::string base = path.substr(dir.path().size() + 1);
    EXPECT_EQ(base.size(), 11u) << base;  // PAC + 4 hex digits + .TMP
    // Only the prefix's first three characters are used, so "PACKING" becomes "PAC".
    EXPECT_EQ(base.substr(0, 3), "PAC");
    EXPECT_EQ(base.substr(7), ".TMP");
    names.insert(path);
  }
  // Twenty calls give twenty distinct names, and each file exists when its call returns.
  EXPECT_EQ(names.size(), 20u);
  std::string path;
  // A folder that does not exist makes the call fail.
  EXPECT_FALSE(MakeTempFile(dir.File("missing"), "T", &path).ok());
}

TEST_F(PlatformFileTest, MakeDirectories) {
  const std::string deep = dir.File("a/b/c");
  ASSERT_TRUE(MakeDirectories(deep).ok());
  EXPECT_TRUE(IsDirectory(deep));
  // Calling it again on existing folders succeeds.
  ASSERT_TRUE(MakeDirectories(deep).ok()) << "existing folders are fine";
  WriteText(dir.File("plain"), "");
  // A plain file in the middle of the path makes the call fail.
  EXPECT_FALSE(MakeDirectories(dir.File("plain/x")).ok());
}

TEST(PlatformStatusTest, WindowsNumbersTheDriversReport) {
  // Success reports 0, and the two layer-specific codes report 32 and 33. Messages are non-empty,
  // and the sharing one names itself.
  EXPECT_EQ(Status().WindowsError(), 0);
  EXPECT_EQ(Status(kSharingViolation).WindowsError(), 32);
  EXPECT_EQ(Status(kLockViolation).WindowsError(), 33);
  EXPECT_EQ(Status(EACCES).WindowsError(), 5);
  EXPECT_EQ(Status(ENOENT).WindowsError(), 2);
  EXPECT_NE(Status(kSharingViolation).message().find("sharing"), std::string::npos);
  EXPECT_FALSE(Status(EIO).message().empty());
}

}  // namespace
}  // namespace kor::platform
