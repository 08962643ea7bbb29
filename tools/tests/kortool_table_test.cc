// kortool describe/create/load/dump/check on a DAT table, through the real
// executable: exit codes, CSV in and out (UTF-8), and what check reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int status;
  std::string out;
};

Outcome Kortool(const std::string& args) {
  std::string cmd = std::string(KORTOOL_PATH) + " " + args + " 2>&1";
  Outcome r{0, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class KortoolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::current_path() / ("kortool-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    decl_ = dir_ + "/people.decl";
    Write(decl_, "PEOPLE FILE,DRIVER('KORVANE'),NAME('" + dir_ + "/PEOPLE.DAT'),PRE(PEO)\n"
                 "BYNAME  KEY(PEO:NAME),NOCASE,DUP\n"
                 "BYID    KEY(PEO:ID)\n"
                 "RECORD  RECORD\n"
                 "ID        LONG\n"
                 "NAME      STRING(10)\n"
                 "SCORE     DECIMAL(5,2)\n"
                 "        END\n"
                 "      END\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, decl_;
};

TEST_F(KortoolTable, CreateLoadDumpCheckDescribe) {
  Outcome r = Kortool("create " + decl_);
  ASSERT_EQ(r.status, 0) << r.out;
  Write(dir_ + "/in.csv", "NAME,ID,SCORE\nşule,3,1.5\n\"Ilık, su\",1,-2.25\nİpek,2,0\n");
  r = Kortool("load " + decl_ + " PEOPLE " + dir_ + "/in.csv");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Kortool("dump " + decl_ + " PEOPLE --key BYNAME");
  ASSERT_EQ(r.status, 0) << r.out;
  // Turkish order: I (dotless capital) before İ, ş after s.
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n1,\"Ilık, su\",-2.25\n2,İpek,0.00\n3,şule,1.50\n");
  r = Kortool("dump " + decl_ + " PEOPLE --key BYID --reverse");
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n3,şule,1.50\n2,İpek,0.00\n1,\"Ilık, su\",-2.25\n");
  r = Kortool("check " + decl_ + " PEOPLE");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Kortool("describe " + dir_ + "/PEOPLE.DAT");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("KEY(PEO:NAME),DUP,NOCASE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DECIMAL(5,2)"), std::string::npos) << r.out;
  // What describe prints declares the same table: it can be dumped with it.
  Write(dir_ + "/described.decl", r.out);
  r = Kortool("dump " + dir_ + "/described.decl PEOPLE");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n3,şule,1.50\n1,\"Ilık, su\",-2.25\n2,İpek,0.00\n");
}

TEST_F(KortoolTable, LoadRefusesDuplicatesAndBadCells) {
  ASSERT_EQ(Kortool("create " + decl_).status, 0);
  Write(dir_ + "/in.csv", "ID,NAME\n1,a\n1,b\nx,c\n2,d\n");
  Outcome r = Kortool("load " + decl_ + " PEOPLE " + dir_ + "/in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("line 3: error 40"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 4:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 added, 2 refused"), std::string::npos) << r.out;
  EXPECT_EQ(Kortool("load " + decl_ + " PEOPLE " + dir_ + "/missing.csv").status, 2);
  EXPECT_EQ(Kortool("dump " + decl_ + " NOSUCH").status, 2);
}

TEST_F(KortoolTable, CheckReportsDamage) {
  ASSERT_EQ(Kortool("create " + decl_).status, 0);
  Write(dir_ + "/in.csv", "ID,NAME\n1,a\n2,b\n3,c\n");
  ASSERT_EQ(Kortool("load " + decl_ + " PEOPLE " + dir_ + "/in.csv").status, 0);
  // Drop the entry count of the second key and mark a record deleted
  // without chaining it.
  {
    std::fstream k(dir_ + "/PEOPLE.K02", std::ios::in | std::ios::out | std::ios::binary);
    k.seekp(4);
    k.put(2);
  }
  Outcome r = Kortool("check " + decl_ + " PEOPLE");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("PEOPLE.K02"), std::string::npos) << r.out;
  {
    std::fstream d(dir_ + "/PEOPLE.DAT", std::ios::in | std::ios::out | std::ios::binary);
    d.seekg(21);
    unsigned char off[4];
    d.read(reinterpret_cast<char*>(off), 4);
    d.seekp(off[0] | (off[1] << 8));
    d.put(0x10);
  }
  r = Kortool("check " + decl_ + " PEOPLE");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("deleted"), std::string::npos) << r.out;
}

// Memo chains: a block shared by a record's chain and the free chain, a chain
// that loops, and a link past the end of the memo file are each reported.
TEST_F(KortoolTable, CheckFollowsMemoChains) {
  Write(decl_, "NOTES FILE,DRIVER('KORVANE'),NAME('" + dir_ + "/NOTES.DAT'),PRE(NOT),CREATE\n"
               "BYID    KEY(NOT:ID)\n"
               "TEXT    MEMO(600)\n"
               "RECORD  RECORD\n"
               "ID        LONG\n"
               "        END\n"
               "      END\n");
  ASSERT_EQ(Kortool("create " + decl_).status, 0);
  Write(dir_ + "/in.csv", "ID\n1\n2\n");
  ASSERT_EQ(Kortool("load " + decl_ + " NOTES " + dir_ + "/in.csv").status, 0);
  ASSERT_EQ(Kortool("check " + decl_ + " NOTES").status, 0);

  auto put32 = [](std::fstream& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto damage = [&](uint32_t next1, uint32_t next2, uint32_t free_head, uint32_t rec1_memo) {
    {
      std::fstream m(dir_ + "/NOTES.MEM", std::ios::in | std::ios::out | std::ios::binary);
      m.seekp(2);
      put32(m, free_head);
      for (uint32_t b : {1u, 2u}) {  // block n starts at n * 256 - 250
        m.seekp(b * 256 - 250);
        put32(m, b == 1 ? next1 : next2);
        m << std::string(252, ' ');
      }
    }
    std::fstream d(dir_ + "/NOTES.DAT", std::ios::in | std::ios::out | std::ios::binary);
    d.seekg(21);
    unsigned char off[4];
    d.read(reinterpret_cast<char*>(off), 4);
    d.seekp((off[0] | (off[1] << 8)) + 1);  // record 1's memo pointer
    put32(d, rec1_memo);
  };
  struct Case {
    uint32_t next1, next2, free_head, rec1_memo;
    const char* finding;
  } cases[] = {
      {2, 0, 2, 1, "block 2 is in record 1 and in the free chain"},
      {2, 1, 0, 1, "twice (a loop)"},
      {9, 0, 0, 1, "past the end"},
      {0, 0, 0, 0, nullptr},  // repaired: two unused blocks, nothing linked wrongly
  };
  for (const Case& c : cases) {
    damage(c.next1, c.next2, c.free_head, c.rec1_memo);
    Outcome r = Kortool("check " + decl_ + " NOTES");
    if (c.finding == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
    }
  }
}

}  // namespace
