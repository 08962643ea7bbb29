// Profile strings and the registry, in a settings folder of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "child.h"
#include "kor/test/deadline.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace kor::platform {
namespace {

using test::ReadFileBytes;
using test::ScratchDir;

// Tests profile strings and the registry store with KOR_HOME pointed at a scratch folder of each
// test's own, so win.ini, other .ini files and registry.ini are created there. Each test writes
// its files by hand or through the write calls, then reads them back through the profile and
// registry calls. Some tests compare exact file bytes, which pins the written layout. The fixture
// puts back the earlier KOR_HOME afterwards, and one test forks writers to show that concurrent
// updates of one file keep every value.
class PlatformSettingsTest : public ::testing::Test {
 protected:
  // home is built before SetUp runs, so its path is ready here. The old value is kept, with unset
  // told apart from empty, so TearDown can restore exactly what was there.
  void SetUp() override {
    const char* old = std::getenv("KOR_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("KOR_HOME", home.path().c_str(), 1);
  }
  // Unsetting when there was no value keeps later code in the process from seeing a folder that
  // belonged to this test only.
  void TearDown() override {
    if (saved_)
      setenv("KOR_HOME", saved_->c_str(), 1);
    else
      unsetenv("KOR_HOME");
  }
  // Writes in binary mode, so CR LF and any other bytes land in the file exactly as given. The
  // temporary stream is closed before the next statement runs.
  void WriteWinIni(const std::string& text) {
    std::ofstream(home.File("win.ini"), std::ios::binary) << text;
  }

  ScratchDir home;

 private:
  // Empty when KOR_HOME was unset before the test.
  std::optional<std::string> saved_;
};

TEST_F(PlatformSettingsTest, KorHomeFollowsTheEnvironment) {
  EXPECT_EQ(KorHome(), home.path());
  EXPECT_EQ(ProfileFilePath("oracle.ini"), home.File("oracle.ini"));
  // An absolute name is used as given rather than placed in the settings folder.
  EXPECT_EQ(ProfileFilePath("/etc/x.ini"), "/etc/x.ini");
}

TEST_F(PlatformSettingsTest, MissingFileGivesDefaults) {
  // With no win.ini yet, each lookup answers its default, and listing the sections of a missing
  // file gives an empty list rather than an error.
  EXPECT_EQ(ProfileString("ZXKorvane", "TraceFile", "Korvane.LOG"), "Korvane.LOG");
  EXPECT_EQ(ProfileInt("ZXKorvane", "Profile", 0), 0);
  EXPECT_EQ(ProfileInt("ZXKorvane", "Profile", 7), 7);
  EXPECT_TRUE(PrivateProfileSections("win.ini").empty());
}

TEST_F(PlatformSettingsTest, ReadsAHandWrittenFile) {
  // Mixes CR LF and LF endings, a comment, spaces around a key and its value, a quoted value, an
  // empty value and a section that appears twice.
  WriteWinIni(
      "\xEF\xBB\xBF[ZXKorvane]\r\n"  // a byte-order mark before the first section
      "; trace settings\r\n"
      "  Profile = 1  \r\n"
      "TraceFile=\"C:\\LOGS\\k.log\"\r\n"
      ";Details=1\r\n"
      "Empty=\r\n"
      "[zxk21]\n"
      "KORTMP=/var/tmp/kor\n"
      "[ZXKorvane]\n"
      "Profile=9\n");
  // Profile is 1 from the first ZXKorvane section, not 9 from the repeated one, and the spaces
  // around the key and value are dropped.
  EXPECT_EQ(ProfileInt("zxkorvane", "PROFILE", 0), 1)
      << "names ignore case; the first section wins";
  EXPECT_EQ(ProfileString("ZXKorvane", "TraceFile", ""), "C:\\LOGS\\k.log")
      << "one pair of quotes removed";
  EXPECT_EQ(ProfileInt("ZXKorvane", "Details", 5), 5) << "a commented-out key is missing";
  EXPECT_EQ(ProfileString("ZXKorvane", "Empty", "dflt"), "") << "present but empty is not missing";
  EXPECT_EQ(ProfileString("ZXK21", "KORTMP", ""), "/var/tmp/kor");
  // Sections are listed in file order, with the repeated name kept twice.
  EXPECT_EQ(PrivateProfileSections("win.ini"),
            (std::vector<std::string>{"ZXKorvane", "zxk21", "ZXKorvane"}));
  // Details is not among the keys because its line is a comment.
  EXPECT_EQ(PrivateProfileKeys("win.ini", "zxkorvane"),
            (std::vector<std::string>{"Profile", "TraceFile", "Empty"}));
}

TEST_F(PlatformSettingsTest, IntegerValues) {
  struct Case {
    const char* text;
    int value;
  };
  // Reading follows the leading digits: 12abc gives 12, and text with no digits or an empty value
  // gives 0 rather than the default 99. A 0x prefix selects hex, and 4294967295 comes back as -1,
  // the all-ones 32-bit value read as a signed int.
  const Case cases[] = {{"42", 42}, {"-7", -7}, {"+3", 3},          {"0x1F", 31}, {"12abc", 12},
                        {"abc", 0}, {"", 0},    {"4294967295", -1}, {" 8 ", 8}};
  std::string ini = "[N]\n";
  // Key k<i> holds case i, so a failure can report the text that was read.
  for (size_t i = 0; i < std::size(cases); ++i)
    ini += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
  WriteWinIni(ini);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ProfileInt("N", "k" + std::to_string(i), 99), cases[i].value) << cases[i].text;
}

TEST_F(PlatformSettingsTest, WriteKeepsTheRestOfTheFile) {
  WriteWinIni("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  ASSERT_TRUE(WriteProfileString("a", "X", "10").ok());          // existing key, other case
  ASSERT_TRUE(WriteProfileString("A", "z", "3").ok());           // new key in an existing section
  ASSERT_TRUE(WriteProfileString("C", "w", "4").ok());           // new section
  ASSERT_TRUE(WriteProfileString("B", "y", std::nullopt).ok());  // removal
  // In the expected bytes, x=1 becomes X=10 in place, taking the key's case from the write, and
  // z=3 follows the last key of A before its blank line. Removing y leaves B's header and its
  // blank line, C is added at the end after a blank separator, and the leading comment stays.
  EXPECT_EQ(ReadFileBytes(home.File("win.ini")), "; keep me\n[A]\nX=10\nz=3\n\n[B]\n\n[C]\nw=4\n");
  EXPECT_EQ(ProfileString("A", "x", ""), "10");
  EXPECT_EQ(ProfileString("B", "y", "gone"), "gone");
}

TEST_F(PlatformSettingsTest, BadNamesAreRefused) {
  EXPECT_EQ(WriteProfileString("", "k", "v").code(), EINVAL);
  EXPECT_EQ(WriteProfileString("S", "", "v").code(), EINVAL);
  EXPECT_EQ(WriteProfileString("S", "a=b", "v").code(), EINVAL);
  EXPECT_EQ(WriteProfileString("S]", "k", "v").code(), EINVAL);
  EXPECT_EQ(WriteProfileString("S", "k", "two\nlines").code(), EINVAL);
  // No refused write leaves a file behind, so every check happens before win.ini is created.
  EXPECT_FALSE(FileExists(home.File("win.ini")));
}

TEST_F(PlatformSettingsTest, ChangesByOthersAreSeen) {
  WriteWinIni("[S]\nk=old\n");
  EXPECT_EQ(ProfileString("S", "k", ""), "old");
  // Another program rewrites the file in place, same size.
  WriteWinIni("[S]\nk=new\n");
  // Rewriting with text of the same length can leave both the size and the modification time as
  // before. Setting the modification time five seconds ahead, with the access time left alone
  // through UTIME_OMIT, makes the rewrite differ in time.
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, home.File("win.ini").c_str(), later, 0), 0);
  EXPECT_EQ(ProfileString("S", "k", ""), "new");
  // Several writes in quick succession are each seen.
  for (int i = 0; i < 5; ++i) {
    // These writes can come faster than a timestamp changes, yet each one must be read back by the
    // very next lookup.
    ASSERT_TRUE(WriteProfileString("S", "k", std::to_string(i)).ok());
    EXPECT_EQ(ProfileInt("S", "k", -1), i);
  }
}

TEST_F(PlatformSettingsTest, PrivateProfileFilesInTheSettingsFolder) {
  // The value goes to kolvari.ini in the settings folder, and the read uses another case for both
  // section and key.
  ASSERT_TRUE(WritePrivateProfileString("kolvari.ini", "Install", "Owner", "Enstitü").ok());
  EXPECT_EQ(PrivateProfileString("kolvari.ini", "install", "owner", ""), "Enstitü");
  EXPECT_EQ(ProfileString("Install", "Owner", "none"), "none") << "win.ini is another file";
}

TEST_F(PlatformSettingsTest, RegistryValuesRoundTrip) {
  const auto HKLM = RegistryRoot::kLocalMachine, HKCU = RegistryRoot::kCurrentUser;
  // Three values are set: a string under HKLM, a DWORD under HKCU and an unnamed default value in
  // a subkey.
  ASSERT_TRUE(RegistrySetString(HKLM, "Software\\Quenmark\\ORACLE", "DLL", "ORA803.DLL").ok());
  ASSERT_TRUE(RegistrySetDword(HKCU, "Software\\Quenmark\\ORACLE", "Count", 2).ok());
  ASSERT_TRUE(RegistrySetString(HKCU, "Software\\Quenmark\\ORACLE\\HostMRU", "", "orcl").ok());

  RegistryValue v;
  // Lookup ignores case in both the path and the value name.
  ASSERT_TRUE(RegistryQueryValue(HKLM, "software\\quenmark\\oracle", "dll", &v).ok());
  EXPECT_EQ(v.type, RegistryValue::Type::kString);
  EXPECT_EQ(v.text, "ORA803.DLL");
  ASSERT_TRUE(RegistryQueryValue(HKCU, "Software\\Quenmark\\ORACLE", "Count", &v).ok());
  EXPECT_EQ(v.type, RegistryValue::Type::kDword);
  EXPECT_EQ(v.dword, 2u);
  // Leading and trailing backslashes on the path are ignored.
  ASSERT_TRUE(RegistryQueryValue(HKCU, "\\Software\\Quenmark\\ORACLE\\HostMRU\\", "", &v).ok());
  EXPECT_EQ(v.text, "orcl");
  EXPECT_EQ(RegistryQueryValue(HKCU, "Software\\Quenmark\\ORACLE", "DLL", &v).code(), ENOENT)
      << "roots are apart";
  // The stored form has one bracketed section per root and path, keeping the case of the first
  // write, with blank lines between sections. Names are quoted, a DWORD is written as dword: with
  // eight hex digits, and @ stands for the unnamed value.
  EXPECT_EQ(ReadFileBytes(home.File("registry.ini")),
            "[HKLM\\Software\\Quenmark\\ORACLE]\n\"DLL\"=\"ORA803.DLL\"\n\n"
            "[HKCU\\Software\\Quenmark\\ORACLE]\n\"Count\"=dword:00000002\n\n"
            "[HKCU\\Software\\Quenmark\\ORACLE\\HostMRU]\n@=\"orcl\"\n");

  // Setting an existing value replaces it, and deleting a value that is already gone answers
  // ENOENT.
  ASSERT_TRUE(RegistrySetString(HKLM, "Software\\Quenmark\\ORACLE", "DLL", "ORA73.DLL").ok());
  ASSERT_TRUE(RegistryQueryValue(HKLM, "Software\\Quenmark\\ORACLE", "DLL", &v).ok());
  EXPECT_EQ(v.text, "ORA73.DLL");
  ASSERT_TRUE(RegistryDeleteValue(HKLM, "Software\\Quenmark\\ORACLE", "DLL").ok());
  EXPECT_EQ(RegistryQueryValue(HKLM, "Software\\Quenmark\\ORACLE", "DLL", &v).code(), ENOENT);
  EXPECT_EQ(RegistryDeleteValue(HKLM, "Software\\Quenmark\\ORACLE", "DLL").code(), ENOENT);
}

TEST_F(PlatformSettingsTest, RegistryStringsSurviveAnyBytes) {
  // Each text must round-trip unchanged: the empty string, quotes and backslashes, and control
  // characters with an embedded NUL (the length 15 keeps the NUL and the x after it). The list
  // also has bytes above 127, surrounding spaces, and the characters =, ;, [ and ].
  const std::string texts[] = {"",
                               "a \"quoted\" \\path\\",
                               std::string("tab\there\r\nnul\0x", 15),
                               "\xDD\xFD\xDE\xFE 1254 bytes",
                               "  spaces  ",
                               "x=y;z[w]"};
  int i = 0;
  for (const std::string& text : texts) {
    // Value names also carry = and a quote, so names need the same escaping as values.
    const std::string name = "v" + std::to_string(i++) + " with = and \"";
    ASSERT_TRUE(RegistrySetString(RegistryRoot::kCurrentUser, "T", name, text).ok());
    RegistryValue v;
    ASSERT_TRUE(RegistryQueryValue(RegistryRoot::kCurrentUser, "T", name, &v).ok()) << name;
    EXPECT_EQ(v.text, text);
  }
}

TEST_F(PlatformSettingsTest, RegistryKeys) {
  const auto HKCU = RegistryRoot::kCurrentUser;
  // A fresh folder has no registry keys yet.
  EXPECT_FALSE(RegistryKeyExists(HKCU, "Software\\Quenmark"));
  ASSERT_TRUE(RegistryCreateKey(HKCU, "Software\\Quenmark\\ORACLE\\Host1").ok());
  ASSERT_TRUE(RegistrySetString(HKCU, "Software\\Quenmark\\ORACLE\\host2", "", "h2").ok());
  ASSERT_TRUE(RegistryCreateKey(HKCU, "Software\\Quenmark\\FoxPro").ok());
  EXPECT_TRUE(RegistryKeyExists(HKCU, "Software\\Quenmark"))
      << "a parent exists through its children";
  EXPECT_TRUE(RegistryKeyExists(HKCU, "SOFTWARE\\QUENMARK\\ORACLE\\HOST1"));
  // The empty path, the root itself, is reported as existing although no key of that name was
  // made.
  EXPECT_TRUE(RegistryKeyExists(HKCU, ""));
  EXPECT_FALSE(RegistryKeyExists(RegistryRoot::kLocalMachine, "Software\\Quenmark"));
  // Only direct children are listed, in the case they were created with. host2 exists only through
  // the value set in it.
  EXPECT_EQ(RegistrySubkeys(HKCU, "Software\\Quenmark\\ORACLE"),
            (std::vector<std::string>{"Host1", "host2"}));
  EXPECT_EQ(RegistrySubkeys(HKCU, "Software"), (std::vector<std::string>{"Quenmark"}));

  // Deleting a key removes everything below it but leaves its sibling keys in place.
  ASSERT_TRUE(RegistryDeleteKey(HKCU, "Software\\Quenmark\\ORACLE").ok());
  EXPECT_FALSE(RegistryKeyExists(HKCU, "Software\\Quenmark\\ORACLE\\host2"));
  EXPECT_TRUE(RegistryKeyExists(HKCU, "Software\\Quenmark\\FoxPro"));
  EXPECT_EQ(RegistryDeleteKey(HKCU, "Software\\Quenmark\\ORACLE").code(), ENOENT);
  EXPECT_EQ(RegistryCreateKey(HKCU, "Bad[Name]").code(), EINVAL);
}

TEST_F(PlatformSettingsTest, UnreadableRegistryValuesAreAbsent) {
  // Each of a to e is malformed: a dword with non-hex digits, an unquoted value, a string whose
  // closing quote is escaped, a dword with nine digits, and an escape that ends early. The last
  // line is well formed.
  std::ofstream(home.File("registry.ini"), std::ios::binary)
      << "[HKLM\\S]\n\"a\"=dword:xyz\n\"b\"=unquoted\n\"c\"=\"unterminated\\\"\n\"d\"=dword:"
         "123456789\n"
         "\"e\"=\"\\x4\"\nplain=\"ok\"\n";
  RegistryValue v;
  // Malformed values read as absent rather than spoiling the whole file, and the line after them
  // still parses.
  for (const char* name : {"a", "b", "c", "d", "e"})
    EXPECT_EQ(RegistryQueryValue(RegistryRoot::kLocalMachine, "S", name, &v).code(), ENOENT)
        << name;
  ASSERT_TRUE(RegistryQueryValue(RegistryRoot::kLocalMachine, "S", "plain", &v).ok());
  EXPECT_EQ(v.text, "ok");
}

TEST_F(PlatformSettingsTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 3, kValues = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child writes 15 names of its own into one shared registry key and one win.ini section,
    // so the children's reads and rewrites of the same two files interleave.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kValues; ++i) {
        const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
        // _exit reports failure through the exit status and skips the test framework's teardown
        // and exit handlers in the child.
        if (!RegistrySetDword(RegistryRoot::kCurrentUser, "Shared", name, static_cast<uint32_t>(i))
                 .ok())
          _exit(1);
        if (!WriteProfileString("Shared", name, std::to_string(i)).ok()) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (size_t w = 0; w < children.size(); ++w) {
    // WaitChild bounds the wait, so a writer that hangs fails the test instead of stalling it.
    const std::optional<int> status =
        kor::test::WaitChild(children[w], "writer " + std::to_string(w));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(test::DecodeWaitStatus(*status), 0);
  }
  // All 45 names must be present with their values in both files; an update lost by any writer
  // would drop some of them.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
      RegistryValue v;
      ASSERT_TRUE(RegistryQueryValue(RegistryRoot::kCurrentUser, "Shared", name, &v).ok()) << name;
      EXPECT_EQ(v.dword, static_cast<uint32_t>(i));
      EXPECT_EQ(ProfileInt("Shared", name, -1), i) << name;
    }
  }
}

}  // namespace
}  // namespace kor::platform
