// kortool describe/create/load/dump/check on a DAT table, through the real
// executable: exit codes, CSV in and out (UTF-8), and what check reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../drivers/dat/tests/kortool_run.h"
#include "dat/keyfile.h"
#include "format.h"

namespace {

namespace hdr = kor::dat::hdr;
using kor::test::ProcessEnd;

// kortool with its arguments; a tool a signal ended fails the test.
struct Outcome {
  ProcessEnd status;
  std::string out;
};
Outcome Kortool(const std::vector<std::string>& args) {
  kor::test::ToolRun run = kor::test::RunKortool(args);
  return {run.end, std::move(run.output)};
}
const ProcessEnd kSuccess = ProcessEnd::Exit(0), kFinding = ProcessEnd::Exit(1),
                 kUsage = ProcessEnd::Exit(2);

// Writes a file the test needs; a test that cannot is ended (GoogleTest
// reports the exception as its failure).
void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (out.fail()) throw std::runtime_error("setup failed: cannot write " + path);
}

class KortoolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::current_path() / ("kortool-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    decl_ = dir_ + "/people.decl";
    Write(decl_, "PEOPLE FILE,DRIVER('KORVANE'),NAME('" + dir_ +
                     "/PEOPLE.DAT'),PRE(PEO)\n"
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
  Outcome r = Kortool({"create", decl_});
  ASSERT_EQ(r.status, kSuccess) << r.out;
  Write(dir_ + "/in.csv", "NAME,ID,SCORE\nşule,3,1.5\n\"Ilık, su\",1,-2.25\nİpek,2,0\n");
  r = Kortool({"load", decl_, "PEOPLE", dir_ + "/in.csv"});
  ASSERT_EQ(r.status, kSuccess) << r.out;
  r = Kortool({"dump", decl_, "PEOPLE", "--key", "BYNAME"});
  ASSERT_EQ(r.status, kSuccess) << r.out;
  // Turkish order: I (dotless capital) before İ, ş after s.
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n1,\"Ilık, su\",-2.25\n2,İpek,0.00\n3,şule,1.50\n");
  r = Kortool({"dump", decl_, "PEOPLE", "--key", "BYID", "--reverse"});
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n3,şule,1.50\n2,İpek,0.00\n1,\"Ilık, su\",-2.25\n");
  r = Kortool({"check", decl_, "PEOPLE"});
  EXPECT_EQ(r.status, kSuccess) << r.out;
  r = Kortool({"describe", dir_ + "/PEOPLE.DAT"});
  ASSERT_EQ(r.status, kSuccess) << r.out;
  EXPECT_NE(r.out.find("KEY(PEO:NAME),DUP,NOCASE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DECIMAL(5,2)"), std::string::npos) << r.out;
  // What describe prints declares the same table: it can be dumped with it.
  Write(dir_ + "/described.decl", r.out);
  r = Kortool({"dump", dir_ + "/described.decl", "PEOPLE"});
  EXPECT_EQ(r.status, kSuccess) << r.out;
  EXPECT_EQ(r.out, "ID,NAME,SCORE\n3,şule,1.50\n1,\"Ilık, su\",-2.25\n2,İpek,0.00\n");
}

TEST_F(KortoolTable, LoadRefusesDuplicatesAndBadCells) {
  ASSERT_EQ(Kortool({"create", decl_}).status, kSuccess);
  Write(dir_ + "/in.csv", "ID,NAME\n1,a\n1,b\nx,c\n2,d\n");
  Outcome r = Kortool({"load", decl_, "PEOPLE", dir_ + "/in.csv"});
  EXPECT_EQ(r.status, kFinding);
  EXPECT_NE(r.out.find("line 3: error 40"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 4:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 added, 2 refused"), std::string::npos) << r.out;
  EXPECT_EQ(Kortool({"load", decl_, "PEOPLE", dir_ + "/missing.csv"}).status, kUsage);
  EXPECT_EQ(Kortool({"dump", decl_, "NOSUCH"}).status, kUsage);
}

TEST_F(KortoolTable, CheckReportsDamage) {
  ASSERT_EQ(Kortool({"create", decl_}).status, kSuccess);
  Write(dir_ + "/in.csv", "ID,NAME\n1,a\n2,b\n3,c\n");
  ASSERT_EQ(Kortool({"load", decl_, "PEOPLE", dir_ + "/in.csv"}).status, kSuccess);
  // Drop the entry count of the second key and mark a record deleted
  // without chaining it.
  {
    std::fstream k(dir_ + "/PEOPLE.K02", std::ios::in | std::ios::out | std::ios::binary);
    k.seekp(kor::dat::key_header::kEntries);
    k.put(2);
    ASSERT_TRUE(k.good()) << "cannot damage PEOPLE.K02";
  }
  Outcome r = Kortool({"check", decl_, "PEOPLE"});
  EXPECT_EQ(r.status, kFinding);
  EXPECT_NE(r.out.find("PEOPLE.K02"), std::string::npos) << r.out;
  {
    std::fstream d(dir_ + "/PEOPLE.DAT", std::ios::in | std::ios::out | std::ios::binary);
    d.seekg(hdr::kOffset);
    unsigned char off[4];
    d.read(reinterpret_cast<char*>(off), 4);
    d.seekp((off[0] | (off[1] << 8)) + kor::dat::rec::kStatus);
    d.put(static_cast<char>(kor::dat::kStatusDeleted));
    ASSERT_TRUE(d.good()) << "cannot damage PEOPLE.DAT";
  }
  r = Kortool({"check", decl_, "PEOPLE"});
  EXPECT_EQ(r.status, kFinding);
  EXPECT_NE(r.out.find("deleted"), std::string::npos) << r.out;
}

// Memo chains: a block shared by a record's chain and the free chain, a chain
// that loops, and a link past the end of the memo file are each reported.
TEST_F(KortoolTable, CheckFollowsMemoChains) {
  Write(decl_, "NOTES FILE,DRIVER('KORVANE'),NAME('" + dir_ +
                   "/NOTES.DAT'),PRE(NOT),CREATE\n"
                   "BYID    KEY(NOT:ID)\n"
                   "TEXT    MEMO(600)\n"
                   "RECORD  RECORD\n"
                   "ID        LONG\n"
                   "        END\n"
                   "      END\n");
  ASSERT_EQ(Kortool({"create", decl_}).status, kSuccess);
  Write(dir_ + "/in.csv", "ID\n1\n2\n");
  ASSERT_EQ(Kortool({"load", decl_, "NOTES", dir_ + "/in.csv"}).status, kSuccess);
  ASSERT_EQ(Kortool({"check", decl_, "NOTES"}).status, kSuccess);

  auto put32 = [](std::fstream& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Rewrites the first two memo blocks, the free chain's head and record
  // 1's memo pointer; false when the files could not be written.
  auto damage = [&](uint32_t next1, uint32_t next2, uint32_t free_head, uint32_t rec1_memo) {
    namespace memo = kor::dat::memo;
    {
      std::fstream m(dir_ + "/NOTES.MEM", std::ios::in | std::ios::out | std::ios::binary);
      m.seekp(memo::kFreeHead);
      put32(m, free_head);
      for (uint32_t b : {1u, 2u}) {
        m.seekp(static_cast<std::streamoff>(memo::BlockOffset(b) + memo::kNext));
        put32(m, b == 1 ? next1 : next2);
        m << std::string(memo::kPiece, ' ');
      }
      if (!m.good()) return false;
    }
    std::fstream d(dir_ + "/NOTES.DAT", std::ios::in | std::ios::out | std::ios::binary);
    d.seekg(hdr::kOffset);
    unsigned char off[4];
    d.read(reinterpret_cast<char*>(off), 4);
    d.seekp((off[0] | (off[1] << 8)) + kor::dat::rec::kPointer);  // record 1's memo pointer
    put32(d, rec1_memo);
    return d.good();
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
    ASSERT_TRUE(damage(c.next1, c.next2, c.free_head, c.rec1_memo));
    Outcome r = Kortool({"check", decl_, "NOTES"});
    if (c.finding == nullptr) {
      EXPECT_EQ(r.status, kSuccess) << r.out;
    } else {
      EXPECT_EQ(r.status, kFinding) << r.out;
      EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
    }
  }
}

}  // namespace
