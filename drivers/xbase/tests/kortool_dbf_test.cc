// kortool dbf describe, dump and check on tables the engine wrote, and the
// declaration describe prints carrying the generic dump through the driver.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kor::xbase {
namespace {

using testing::FixedDate;
using testing::ReadAll;
using testing::WriteAll;

struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool through the shell with stderr merged into stdout, so the checks can search error
// messages in `out` as well as normal output.
ToolRun Kortool(const std::string& args) {
  ToolRun r{-1, ""};
  FILE* p = popen((std::string(KORTOOL_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  // A tool killed by a signal, or one that popen could not start, leaves status -1, which no test
  // expects.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Builds PEOPLE.XDB with one live and one deleted record. The buffer is not blanked between
// appends, so Deniz keeps DAY and OK from Ayse, as the dbf dump below expects.
void MakePeople() {
  Engine e(FixedDate);
  ASSERT_EQ(e.Create("PEOPLE.XDB",
                     std::vector<FieldSpec>{
                         {"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D'}, {"OK", 'L'}},
                     kDialectFoxPro),
            0);
  int h = 0;
  ASSERT_EQ(e.Open(&h, "PEOPLE.XDB", kDialectFoxPro), 0);
  ASSERT_EQ(e.PutText(h, 0, "Ayse"), 0);
  ASSERT_EQ(e.PutText(h, 1, "12.5"), 0);
  ASSERT_EQ(e.PutText(h, 2, "20240309"), 0);
  ASSERT_EQ(e.PutText(h, 3, "T"), 0);
  ASSERT_EQ(e.Append(h), 0);
  ASSERT_EQ(e.PutText(h, 0, "Deniz"), 0);
  ASSERT_EQ(e.PutText(h, 1, "-3"), 0);
  ASSERT_EQ(e.Append(h), 0);
  // Record numbers are 1-based: dump marks "2 *" as the deleted one.
  ASSERT_EQ(e.Delete(h, 2), 0);
  ASSERT_EQ(e.Close(h), 0);
}

TEST(XbaseKortool, DescribePrintsADeclarationTheDriverOpens) {
  MakePeople();
  const ToolRun d = Kortool("dbf describe PEOPLE.XDB");
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(d.out,
            "PEOPLE    FILE,DRIVER('FOXPRO'),NAME('PEOPLE.XDB'),PRE(PEO),CREATE\n"
            "RECORD      RECORD\n"
            "NAME          STRING(10)\n"
            "AMOUNT        STRING(8),PICTURE(@N8.2)\n"
            "DAY           DATE\n"
            "OK            BYTE\n"
            "            END\n"
            "          END\n");
  // The printed declaration is written to a file and read back by the generic dump, which lists
  // only Ayse. OK is declared BYTE, so it prints 84, the character code of 'T'.
  FILE* f = std::fopen("people.decl", "w");
  ASSERT_NE(f, nullptr);
  std::fputs(d.out.c_str(), f);
  std::fclose(f);
  const ToolRun dump = Kortool("dump people.decl PEOPLE");
  ASSERT_EQ(dump.status, 0) << dump.out;
  EXPECT_EQ(dump.out, "NAME,AMOUNT,DAY,OK\nAyse,   12.50,2024-03-09,84\n");
}

TEST(XbaseKortool, DumpAndCheck) {
  MakePeople();
  const ToolRun dump = Kortool("dbf dump PEOPLE.XDB");
  ASSERT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out, "1|Ayse|12.50|20240309|T\n2 *|Deniz|-3.00|20240309|T\n");
  const ToolRun ok = Kortool("dbf check PEOPLE.XDB");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "PEOPLE.XDB: 2 records, 1 deleted: consistent\n");
  std::vector<uint8_t> bytes = ReadAll("PEOPLE.XDB");
  // Cutting the tail leaves the last record short; check reports this with exit status 1.
  bytes.resize(bytes.size() - 10);
  WriteAll("PEOPLE.XDB", bytes);
  const ToolRun cut = Kortool("dbf check PEOPLE.XDB");
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.out.find("the file ends inside the records"), std::string::npos) << cut.out;
  // Overwriting the version byte is a harder failure than truncation, and check exits with 2
  // instead.
  bytes[0] = 0x30;
  WriteAll("PEOPLE.XDB", bytes);
  const ToolRun bad = Kortool("dbf check PEOPLE.XDB");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("invalid dBaseIII version"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace kor::xbase
