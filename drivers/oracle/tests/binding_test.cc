// Finding the client library: the registry's choice first, libraries that
// lack an entry point passed over, the blocking logon of a client without
// "olog", and a process where no client exists at all.
#include <dlfcn.h>

#include "oracle_harness.h"

namespace ora_test {
namespace {

constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;
namespace fs = std::filesystem;

std::string RegistryLibrary() {
  kor::platform::RegistryValue v;
  if (!kor::platform::RegistryQueryValue(kor::platform::RegistryRoot::kLocalMachine,
                                         "Software\\Quenmark\\ORACLE", "DLL", &v)
           .ok())
    return "<none>";
  return v.text;
}

void SetRegistryLibrary(const std::string& name) {
  ASSERT_TRUE(kor::platform::RegistrySetString(kor::platform::RegistryRoot::kLocalMachine,
                                               "Software\\Quenmark\\ORACLE", "DLL", name)
                  .ok());
}

class OracleBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = NewDatabase();
    Session admin("ogr/ogr@" + alias_);
    ASSERT_EQ(admin.status(), 0);
    CreateStudents(admin);
    admin.Ok("INSERT INTO ogr.STUDENTS VALUES (1, 'Kaya', 'Ali', NULL, 1, 'a')");
  }
  // Opens the table and reads its row: the error of the first that failed.
  int OpenAndRead() {
    OraFile f(StudentsDeclaration(alias_), "STUDENTS");
    Kor$FILE_OPEN(f.block(), kShared);
    if (Err() != 0) return Err();
    Kor$FILE_SETk(f.block(), f.key("IDKEY"));
    Kor$FILE_NEXT(f.block());
    if (Err() != 0) return Err();
    return f.Long("ID") == 1 ? 0 : -1;
  }
  std::string alias_;
};

TEST_F(OracleBinding, TheBuiltInListWhenTheRegistryIsSilent) {
  EXPECT_EQ(RegistryLibrary(), "<none>");
  EXPECT_EQ(OpenAndRead(), 0);
  EXPECT_EQ(RegistryLibrary(), "ORA803.DLL");
}

TEST_F(OracleBinding, ALibraryWithoutOexfetIsPassedOver) {
  // The library exists and loads, it only lacks one entry point.
  void* partial = dlopen((kor::platform::ExecutableDir() + "/liborapart.so").c_str(), RTLD_NOW);
  ASSERT_NE(partial, nullptr);
  EXPECT_NE(dlsym(partial, "ofen"), nullptr);
  EXPECT_EQ(dlsym(partial, "oexfet"), nullptr);
  dlclose(partial);
  SetRegistryLibrary("ORAPART.DLL");
  EXPECT_EQ(OpenAndRead(), 0);
  EXPECT_EQ(RegistryLibrary(), "ORA803.DLL");
}

TEST_F(OracleBinding, AClientWithoutOlogLogsOnThroughOrlon) {
  void* orlon = dlopen((kor::platform::ExecutableDir() + "/libora803orlon.so").c_str(), RTLD_NOW);
  ASSERT_NE(orlon, nullptr);
  EXPECT_EQ(dlsym(orlon, "olog"), nullptr);
  EXPECT_NE(dlsym(orlon, "_orlon"), nullptr);
  dlclose(orlon);
  SetRegistryLibrary("ORA803ORLON.DLL");
  EXPECT_EQ(OpenAndRead(), 0);
  EXPECT_EQ(RegistryLibrary(), "ORA803ORLON.DLL");
}

TEST_F(OracleBinding, WithoutAnyClientOnlyNameSendAndPropertiesWork) {
  // A copy of the station with the runtime and the driver, in a folder
  // without any client library: nothing on the search path has one either.
  const fs::path dir = fs::path(Home()) / "noclient";
  fs::create_directories(dir);
  const fs::path bin = kor::platform::ExecutableDir();
  for (const char* file : {"oracle_station", "libkrun.so", "libk5orax.so"})
    fs::copy_file(bin / file, dir / file, fs::copy_options::overwrite_existing);
  SetRegistryLibrary("ORANONE.DLL");
  Station s((dir / "oracle_station").string(), Home());
  EXPECT_EQ(s.Ask("open " + alias_), "ok 90");
  EXPECT_EQ(s.Ask("error"), "ok 90 1|Oracle could not be found");
  EXPECT_EQ(s.Ask("bytes"), "ok 90 0");
  EXPECT_EQ(s.Ask("name"), "ok 0 ogr.STUDENTS");
  EXPECT_EQ(s.Ask("prop 29462"), "ok 0 ogr.STUDENTS");
  EXPECT_EQ(s.Ask("send IGNORESTATUS"), "ok 0 ");
  // The search is made once per process: a client named now is not looked at.
  EXPECT_EQ(s.Ask("registry " + (bin / "libora803.so").string()), "ok");
  EXPECT_EQ(s.Ask("open " + alias_), "ok 90");
  EXPECT_EQ(s.Wait(), 0);
  // The registry keeps what it was told: no library bound to write back.
  EXPECT_EQ(RegistryLibrary(), (bin / "libora803.so").string());
}

}  // namespace
}  // namespace ora_test
