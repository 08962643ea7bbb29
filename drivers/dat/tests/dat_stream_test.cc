// Stream mode on a table nobody else can read (opened deny-read or
// deny-all): the driver keeps its writes in memory and puts them down at
// FLUSH, CLOSE, the end of stream mode, or before anything else must see the
// files. Every claim is made by a station of its own process
// (dat_station.h): the files it leaves are compared byte for byte with what
// the same work leaves when every write goes out at once (the table opened
// deny-write, whose readers must see each write), and stations that die
// before or in the middle of the write-out leave tables the checker and a key
// rebuild accept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dat_harness.h"
#include "dat_station.h"
#include "format.h"
#include "kortool_run.h"
#include "platform/fault.h"
#include "platform/profile.h"
#include "txn_test_util.h"

namespace {

using dat_test::BoundTable;
using dat_test::Err;
using dat_test::Mode;
using dat_test::Station;
using kor::test::ProcessEnd;
namespace hdr = kor::dat::hdr;

// Fields: 2 ID, 3 GRP, 4 NAME. Two keys and a memo.
constexpr const char* kDecl = R"(
STAFF     FILE,DRIVER('KORVANE'),PRE(STA),CREATE
BYID        KEY(STA:ID)
BYGRP       KEY(STA:GRP,-STA:ID),DUP
NOTES       MEMO(600)
RECORD      RECORD
ID            LONG
GRP           SHORT
NAME          STRING(8)
            END
          END
)";

constexpr int kDenyWrite = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE;
constexpr int kDenyAll = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL;
constexpr int kDenyRead = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_READ;

const char* const kFiles[] = {"STAFF.DAT", "STAFF.MEM", "STAFF.K01", "STAFF.K02"};

// A table in a fresh folder, and a station working on it.
class StreamTable {
 public:
  explicit StreamTable(std::string dir) : dir_(std::move(dir)) {
    BoundTable t(kDecl, "STAFF", dir_, "STAFF.DAT");
    dat_test::Require(t.ok(), "bind");
    Kor$FILE_CREATE(t.block());
    dat_test::Require(Err() == 0, "CREATE: " + dat_test::ErrText());
    dat_test::WriteDeclaration(dir_, kDecl);
  }
  const std::string& dir() const { return dir_; }
  std::string decl() const { return dir_ + "/station.decl"; }

  // Every file of the table as it is on disk; the time and date of the last
  // header write are blanked (two runs never share them).
  std::vector<std::vector<uint8_t>> Files() const {
    std::vector<std::vector<uint8_t>> files;
    for (const char* name : kFiles) files.push_back(dat_test::ReadBytes(dir_ + "/" + name));
    std::vector<uint8_t>& data = files[0];
    for (size_t i = hdr::kTime; i < hdr::kDate + 4 && i < data.size(); ++i) data[i] = 0;
    return files;
  }

  // kortool's verdict on the closed table: "" when the command passed.
  std::string Tool(const std::string& command) const {
    std::string decl = kDecl;
    decl.replace(decl.find("CREATE"), 6, "CREATE,NAME('" + dir_ + "/STAFF.DAT')");
    const std::string decl_path = dir_ + "/staff.decl";
    dat_test::WriteBytes(decl_path, std::vector<uint8_t>(decl.begin(), decl.end()));
    const kor::test::ToolRun run = kor::test::RunKortool({command, decl_path, "STAFF"});
    return run.end == ProcessEnd::Exit(0) ? "" : run.end.Text() + "\n" + run.output;
  }

  // RECORDS of the table, opened here.
  int Records() const {
    BoundTable t(kDecl, "STAFF", dir_, "STAFF.DAT");
    Kor$FILE_OPEN(t.block(), kDenyWrite);
    if (Err() != 0) return -Err();
    return static_cast<int>(Kor$FILE_RECORDSf(t.block()));
  }

 private:
  std::string dir_;
};

// Runs a command at a station; the test fails when it does not answer 0.
void Ok(Station& s, const std::string& command) {
  const dat_test::Answer a = s.Do(command);
  EXPECT_EQ(a.error, 0) << command << ": " << a.value;
}

// A station with the table open in `mode`, in stream mode.
void StartStreaming(Station& s, const StreamTable& t, int mode) {
  ASSERT_TRUE(s.started());
  Ok(s, "bind STAFF " + t.dir() + "/STAFF.DAT");
  Ok(s, "open STAFF " + Mode(mode));
  Ok(s, "stream STAFF");
}

// Adds, deletes (the memo chains go to the free chain), rewrites a record
// with a longer memo (which takes blocks back from the free chain) and adds
// more: every kind of write a table's files see. The number of writes that
// reached the files meanwhile.
uint64_t Work(Station& s) {
  Ok(s, "count");
  Ok(s, "addmany STAFF 1 300");
  for (int n : {5, 17, 120}) {
    Ok(s, "get STAFF " + std::to_string(n));
    Ok(s, "delete STAFF");
  }
  Ok(s, "get STAFF 7");
  Ok(s, "memo STAFF " + std::string(590, 'q'));
  Ok(s, "short STAFF 3 6");
  Ok(s, "put STAFF");
  Ok(s, "addmany STAFF 301 60");
  const dat_test::Answer writes = s.Do("writes");
  return std::stoull(writes.value);
}

struct KeptCase {
  const char* name;
  int mode;
  bool kept;  // the writes stay in memory until FLUSH
};

class DatStreamBytes : public ::testing::TestWithParam<KeptCase> {};

// The same work, once with every write going out at once (deny-write:
// others may read) and once in the mode of the case: after FLUSH (the
// station still has the table open) and after CLOSE the files are the same
// byte for byte.
TEST_P(DatStreamBytes, FlushLeavesTheBytesOfTheUnkeptPath) {
  const KeptCase& c = GetParam();
  StreamTable reference(dat_test::FreshDir("stream-ref"));
  StreamTable kept(dat_test::FreshDir("stream-kept"));
  Station a(reference.decl());
  Station b(kept.decl());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(a, reference, kDenyWrite));
  ASSERT_NO_FATAL_FAILURE(StartStreaming(b, kept, c.mode));
  EXPECT_GT(Work(a), 0u);
  const uint64_t writes = Work(b);
  if (c.kept)
    EXPECT_EQ(writes, 0u) << "every write of the work stays in memory";
  else
    EXPECT_GT(writes, 0u);
  Ok(a, "flush STAFF");
  Ok(b, "flush STAFF");
  EXPECT_TRUE(reference.Files() == kept.Files()) << "after FLUSH";
  // Back in stream mode: kept again until CLOSE.
  Ok(a, "stream STAFF");
  Ok(b, "stream STAFF");
  Ok(a, "addmany STAFF 400 25");
  Ok(b, "addmany STAFF 400 25");
  Ok(a, "close STAFF");
  Ok(b, "close STAFF");
  EXPECT_EQ(a.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(b.Finish(), ProcessEnd::Exit(0));
  EXPECT_TRUE(reference.Files() == kept.Files()) << "after CLOSE";
  EXPECT_EQ(kept.Tool("check"), "");
  EXPECT_EQ(kept.Records(), 300 - 3 + 60 + 25);
}

INSTANTIATE_TEST_SUITE_P(Modes, DatStreamBytes,
                         ::testing::Values(KeptCase{"DenyAll", kDenyAll, true},
                                           KeptCase{"DenyRead", kDenyRead, true},
                                           KeptCase{"DenyWrite", kDenyWrite, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody else reads a table opened deny-all, not even while its writes are
// kept; once the station closes it, every record is there.
TEST(DatStream, NoOtherStationOpensTheTableWhileWritesAreKept) {
  StreamTable t(dat_test::FreshDir("stream-alone"));
  Station s(t.decl());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s, t, kDenyAll));
  Ok(s, "addmany STAFF 1 50");
  {
    BoundTable here(kDecl, "STAFF", t.dir(), "STAFF.DAT");
    Kor$FILE_SHARE(here.block(), KOR_ACCESS_READ | KOR_SHARE_DENY_NONE);
    EXPECT_NE(Err(), 0);
  }
  EXPECT_EQ(s.Finish(), ProcessEnd::Exit(0));  // closes the table
  EXPECT_EQ(t.Records(), 50);
  EXPECT_EQ(t.Tool("check"), "");
}

// A station that dies with writes kept loses them, and only them: the files
// are as its last FLUSH left them, which the checker accepts.
TEST(DatStream, KilledStationLeavesTheTableOfItsLastFlush) {
  StreamTable t(dat_test::FreshDir("stream-kill"));
  Station s(t.decl());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s, t, kDenyAll));
  Ok(s, "addmany STAFF 1 100");
  Ok(s, "flush STAFF");
  Ok(s, "stream STAFF");
  Ok(s, "addmany STAFF 101 50");
  EXPECT_TRUE(s.Kill().signaled());
  EXPECT_EQ(t.Tool("check"), "");
  EXPECT_EQ(t.Records(), 100);
}

// A station that dies in the middle of the write-out (at each of its
// writes in turn): memo blocks, records and key entries go out before the
// header that counts them, so the header still describes the table of the
// last FLUSH. A key file that got ahead of it is refused at OPEN (key file
// invalid), and the key rebuild repairs the table.
void KeptAfterAFlush(Station& s, const StreamTable& t) {
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s, t, kDenyAll));
  Ok(s, "addmany STAFF 1 100");
  Ok(s, "flush STAFF");
  Ok(s, "stream STAFF");
  Ok(s, "addmany STAFF 101 50");
}

TEST(DatStream, DeathInTheWriteOutIsRepairedByAKeyBuild) {
  uint64_t writes = 0;
  {
    StreamTable t(dat_test::FreshDir("wo"));
    Station s(t.decl());
    ASSERT_NO_FATAL_FAILURE(KeptAfterAFlush(s, t));
    Ok(s, "count");
    Ok(s, "flush STAFF");
    writes = std::stoull(s.Do("writes").value);
    EXPECT_EQ(s.Finish(), ProcessEnd::Exit(0));
  }
  ASSERT_GT(writes, 3u) << "memo, records, two key files and the header";
  for (uint64_t nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("the write-out ends at its write " + std::to_string(nth));
    StreamTable t(dat_test::FreshDir("wo" + std::to_string(nth)));
    Station s(t.decl());
    ASSERT_NO_FATAL_FAILURE(KeptAfterAFlush(s, t));
    Ok(s, "arm " + std::to_string(nth));
    s.Tell("flush STAFF");
    EXPECT_EQ(s.Wait(), ProcessEnd::Exit(kor::platform::kFaultExitStatus));
    const int records = t.Records();
    // 150: the header, the last write, went out as the station died.
    EXPECT_TRUE(records == 100 || records == 150 || records == -KOR_ERR_INVALID_KEY_FILE)
        << records;
    EXPECT_EQ(t.Tool("build"), "");
    EXPECT_EQ(t.Tool("check"), "");
    EXPECT_GE(t.Records(), 100);
    EXPECT_LE(t.Records(), 150);
  }
}

// Inside a transaction nothing is kept: the journal sees every write as it
// happens, and ROLLBACK takes every ADD back.
TEST(DatStream, InATransactionEveryWriteGoesOutAndRollsBack) {
  // A short path: the journal keeps 79 bytes of a table's path.
  kor::dat::txn::test::ScratchDir scratch;
  StreamTable t(scratch.path());
  // The station's journal goes beside the table.
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXK21", "KORTMP", t.dir()).ok());
  Station s(t.decl());
  ASSERT_NO_FATAL_FAILURE(StartStreaming(s, t, kDenyAll));
  Ok(s, "addmany STAFF 1 20");
  Ok(s, "logout STAFF");
  Ok(s, "stream STAFF");
  Ok(s, "count");
  Ok(s, "addmany STAFF 21 30");
  const dat_test::Answer writes = s.Do("writes");
  EXPECT_GT(std::stoull(writes.value), 0u);
  Ok(s, "rollback");
  Ok(s, "close STAFF");
  EXPECT_EQ(s.Finish(), ProcessEnd::Exit(0));
  EXPECT_EQ(t.Records(), 20);
  EXPECT_EQ(t.Tool("check"), "");
}

}  // namespace
