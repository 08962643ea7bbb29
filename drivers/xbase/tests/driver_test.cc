// The xBase driver through the runtime: a declared table bound to the FOXPRO
// entry, created, filled, read in record order and checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dbf_format.h"
#include "engine_test_util.h"
#include "kor/decl.h"
#include "kor/errors.h"
#include "kor/statements.h"
#include "station.h"

namespace {

using kor::xbase::testing::ReadAll;
using kor::xbase::testing::WriteAll;

// The test addresses these declared fields as 2 through 6, in the order NAME to CODE. The byte
// checks below expect REAL to become N9.2, and PICTURE(@N6.2) to turn the STRING into N6.2.
constexpr const char* kPeople = R"(
PEOPLE    FILE,DRIVER('FOXPRO'),PRE(PEO),CREATE
RECORD      RECORD
NAME          STRING(10)
AMOUNT        REAL
DAY           DATE
OK            BYTE
CODE          STRING(6),PICTURE(@N6.2)
            END
          END
)";

// Every runtime call reports through this code, so the tests read it right after each call.
int Err() { return Kor$ErrCodeVal(); }

// Parses a declaration, points the PEOPLE table at a file path and binds it to the FOXPRO driver.
// If parsing fails, table_ stays null and ok() is false.
class Bound {
 public:
  Bound(const std::string& text, const std::string& path) {
    std::string error;
    schema_ = kor::Schema::parse(text, error);
    if (!schema_) {
      ADD_FAILURE() << error;
      return;
    }
    table_ = schema_->find("PEOPLE");
    table_->instance().SetName(path);
    if (Kor$BindFile(block(), "FOXPRO") != 0) ADD_FAILURE() << Kor$FILEERRORMSG();
  }
  ~Bound() {
    // Skips the teardown when parsing failed, because block() would go through the null table.
    if (!table_) return;
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$FILE_CLOSE(block());
    Kor$UnbindFile(block());
  }
  KorFileBlock* block() { return table_->block(); }
  char* record() { return table_->instance().record(); }
  const KorField& Field(int n) { return table_->desc().fields[n - 1]; }
  // Copies raw bytes at the field's offset, so the caller gives the size of the runtime type, for
  // example 8 for a REAL double or 4 for a DATE.
  void Set(int n, const void* v, size_t size) { std::memcpy(record() + Field(n).offset, v, size); }
  // Blank-fills the whole field, then copies at most its width. "Deniz" in STRING(10) becomes
  // "Deniz     ", and longer text is cut.
  void SetString(int n, const std::string& v) {
    const KorField& f = Field(n);
    std::memset(record() + f.offset, ' ', f.size);
    std::memcpy(record() + f.offset, v.data(), std::min<size_t>(v.size(), f.size));
  }
  // Returns the full field width including padding, which is why the expected names carry trailing
  // blanks.
  std::string String(int n) { return std::string(record() + Field(n).offset, Field(n).size); }
  bool ok() const { return table_ != nullptr; }

 private:
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
};

void Fill(Bound& t, const std::string& name, double amount, uint8_t day, char ok,
          const std::string& code) {
  t.SetString(2, name);
  t.Set(3, &amount, 8);
  const uint8_t date[4] = {day, 3, 0xE8, 0x07};  // day, March, 2024
  t.Set(4, date, 4);
  // The expected bytes show 1 stored as 'T' and 0 as 'F'. The '?' goes into a record that is
  // deleted and never read back.
  t.Set(5, &ok, 1);
  t.SetString(6, code);
}

TEST(XbaseDriver, CreateAddReadBackThroughTheRuntime) {
  Bound t(kPeople, "PEOPLE.XDB");
  ASSERT_TRUE(t.ok());
  Kor$FILE_CREATE(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Fill(t, "Ayse", 12.5, 9, 1, "  1.25");
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Fill(t, "Deniz", -3, 10, 0, "");
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0);
  Fill(t, "Gone", 0, 11, '?', "");
  Kor$FILE_ADDf(t.block());
  ASSERT_EQ(Err(), 0);
  // Deletes the current record, the third one ("Gone"). It is still counted, so the record count
  // stays 3.
  Kor$FILE_DELETE(t.block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(Kor$FILE_RECORDSf(t.block()), 3);
  // A value that does not fit its field is refused.
  Fill(t, "Big", 1e9, 1, 1, "");
  // 1e9 written with two decimals needs 13 characters, which is more than AMOUNT's width of 9. The
  // add is refused and the count is unchanged.
  Kor$FILE_ADDf(t.block());
  EXPECT_EQ(Err(), KOR_ERR_DRIVER);
  EXPECT_EQ(Kor$FILE_RECORDSf(t.block()), 3);

  std::vector<std::string> names;
  Kor$FILE_SETf(t.block());
  // The guard stops the loop after 10 reads in case the end were never reported. The deleted
  // record is skipped, so only two names are collected.
  for (int guard = 0; guard < 10; ++guard) {
    Kor$FILE_NEXT(t.block());
    if (Err() != 0) break;
    names.push_back(t.String(2));
  }
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  EXPECT_EQ(names, (std::vector<std::string>{"Ayse      ", "Deniz     "}));
  // A direct GET of the deleted record fails while IGNORESTATUS is off.
  Kor$FILE_GET(t.block(), 3);
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  Kor$FILE_GET(t.block(), 1);
  ASSERT_EQ(Err(), 0);
  double amount = 0;
  std::memcpy(&amount, t.record() + t.Field(3).offset, 8);
  EXPECT_DOUBLE_EQ(amount, 12.5);
  t.SetString(2, "Ayse K");
  // Rewrites record 1 in place, and the byte check below sees "Ayse K".
  Kor$FILE_PUTf(t.block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  Kor$FILE_CLOSE(t.block());
  ASSERT_EQ(Err(), 0);

  const auto bytes = ReadAll("PEOPLE.XDB");
  // NAME C10, AMOUNT N9.2, DAY D8, OK L1, CODE N6.2: 6 fields' header, record 35.
  ASSERT_EQ(bytes.size(), 5u * 32 + 33 + 3u * 35 + 1);
  EXPECT_EQ(bytes[0], 0x03);
  // The fourth descriptor (OK) starts at 32 + 3 * 32 = 128, and its name is padded with NULs.
  EXPECT_EQ(std::string(bytes.begin() + 32 + 64 + 32, bytes.begin() + 32 + 64 + 32 + 4),
            std::string("OK\0\0", 4));
  // The fifth descriptor (CODE) starts at 160. Descriptor bytes 11, 16 and 17 hold the type, the
  // width and the decimals.
  EXPECT_EQ(bytes[32 + 4 * 32 + 11], 'N');
  EXPECT_EQ(bytes[32 + 4 * 32 + 16], 6);
  EXPECT_EQ(bytes[32 + 4 * 32 + 17], 2);
  // Record 1 starts right after the header terminator, at 193.
  const size_t r1 = 5 * 32 + 33;
  // This shows a blank deletion flag, NAME padded to 10, AMOUNT right-aligned in 9 with two
  // decimals, DAY as YYYYMMDD, OK as 'T' and CODE kept as given.
  EXPECT_EQ(std::string(bytes.begin() + r1, bytes.begin() + r1 + 35),
            " Ayse K        12.5020240309T  1.25");
  EXPECT_EQ(std::string(bytes.begin() + r1 + 35, bytes.begin() + r1 + 70),
            " Deniz         -3.0020240310F      ");
  // The third record starts with the '*' deletion flag.
  EXPECT_EQ(bytes[r1 + 70], '*');
  EXPECT_EQ(bytes.back(), 0x1A);
}

TEST(XbaseDriver, OpenRefusesADeclarationThatDoesNotMatch) {
  {
    Bound t(kPeople, "P.XDB");
    ASSERT_TRUE(t.ok());
    Kor$FILE_CREATE(t.block());
    ASSERT_EQ(Err(), 0);
  }
  std::string other = kPeople;
  // Renaming NAME to NAMX makes the declaration differ from the file's field names.
  other.replace(other.find("NAME "), 5, "NAMX ");
  Bound t(other, "P.XDB");
  ASSERT_TRUE(t.ok());
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  EXPECT_EQ(Err(), KOR_ERR_MISMATCH);
  // The refused open left nothing open: an exclusive open elsewhere succeeds.
  Bound again(kPeople, "P.XDB");
  Kor$FILE_OPEN(again.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL);
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
}

TEST(XbaseDriver, OpenErrorsOfTheFile) {
  Bound t(kPeople, "NONE.XDB");
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND);
  std::vector<uint8_t> bytes(40, 0);
  bytes[0] = 0x30;
  WriteAll("NONE.XDB", bytes);
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  // The table gives KOR_ERR_INVALID_DATA to both -218 and -235.
  EXPECT_EQ(Err(), KOR_ERR_INVALID_DATA);
}

// Sends an option string, then returns the result text the runtime queued for it.
std::string Send(Bound& t, const std::string& text) {
  Kor$FILE_SEND(t.block(), text.c_str(), static_cast<int32_t>(text.size()));
  return kor::PopResult();
}

// A created table with two records, open with the given mode.
class XbaseDriverOpen : public ::testing::Test {
 protected:
  // Creates T.XDB, opens it with the given mode and adds "One" and "Two", so records 1 and 2
  // exist.
  void Start(int mode, const std::string& decl = kPeople) {
    t_ = std::make_unique<Bound>(decl, "T.XDB");
    ASSERT_TRUE(t_->ok());
    Kor$FILE_CREATE(t_->block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    Kor$FILE_OPEN(t_->block(), mode);
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    for (const char* name : {"One", "Two"}) {
      Fill(*t_, name, 1, 1, 1, "");
      Kor$FILE_ADDf(t_->block());
      ASSERT_EQ(Err(), 0);
    }
  }
  KorFileBlock* b() { return t_->block(); }
  std::unique_ptr<Bound> t_;
};

// No share denial, so a second binding or a station can open T.XDB at the same time.
constexpr int kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

TEST_F(XbaseDriverOpen, SendAnswersTheOptionsCurrentValues) {
  Start(kShared);
  // Setting an option answers "0", while a bare name queries the option's current value.
  EXPECT_EQ(Send(*t_, "BUFFERS=8"), "0");
  EXPECT_EQ(Send(*t_, "BUFFERS"), "8");
  EXPECT_EQ(Send(*t_, "IGNORESTATUS"), "OFF");
  // Before any record is read there is no current record to report on.
  Send(*t_, "DELETED");
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  EXPECT_EQ(Send(*t_, "IGNORESTATUS=ON"), "ON");
  // Option names are matched without regard to case, and a setting answers its new value.
  EXPECT_EQ(Send(*t_, "exterrors=off"), "OFF");
  Kor$FILE_GET(b(), 2);
  Kor$FILE_DELETE(b());
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GET(b(), 2);
  // Contrast this with the first test, where a GET of a deleted record fails while IGNORESTATUS is
  // off.
  ASSERT_EQ(Err(), 0);  // IGNORESTATUS returns deleted records
  EXPECT_EQ(Send(*t_, "DELETED"), "ON");
  // RECOVER clears the deletion flag of the current record, so DELETED then answers OFF.
  Send(*t_, "RECOVER");
  Kor$FILE_GET(b(), 2);
  EXPECT_EQ(Send(*t_, "DELETED"), "OFF");
  // An unknown option answers an empty string.
  EXPECT_EQ(Send(*t_, "SOMETHING"), "");
}

TEST_F(XbaseDriverOpen, WatchedRecordChangedElsewhereIsRefused) {
  Start(kShared);
  Kor$FILE_WATCH(b());
  Kor$FILE_GET(b(), 1);
  ASSERT_EQ(Err(), 0);
  Bound other(kPeople, "T.XDB");
  Kor$FILE_OPEN(other.block(), kShared);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GET(other.block(), 1);
  other.SetString(2, "Changed");
  // The other binding changes record 1 after WATCH and GET recorded it on the first binding.
  Kor$FILE_PUTf(other.block());
  ASSERT_EQ(Err(), 0);
  t_->SetString(2, "Mine");
  // The PUT is refused rather than overwriting the other change, as the re-read below shows.
  Kor$FILE_PUTf(b());
  EXPECT_EQ(Err(), KOR_ERR_CHANGED);
  Kor$FILE_GET(b(), 1);
  EXPECT_EQ(t_->String(2), "Changed   ");
}

TEST_F(XbaseDriverOpen, PutUnderLockKeepsTheWholeFileLock) {
  Start(kShared);
  Kor$FILE_LOCKf(b());
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GET(b(), 1);
  t_->SetString(2, "Locked");
  // A PUT made while the whole file is locked leaves that lock in place.
  Kor$FILE_PUTf(b());
  ASSERT_EQ(Err(), 0);
  // Another station still meets the whole-file lock.
  kor::xbase::testing::Station station({"T.XDB", "hold-record", "2"});
  // The station's first line reports -279, the engine's lock refusal. After UNLOCK, the next
  // station reports "ready".
  EXPECT_EQ(station.Line(), "lock -279");
  EXPECT_NE(station.Finish(), 0);
  Kor$FILE_UNLOCK(b());
  kor::xbase::testing::Station after({"T.XDB", "hold-record", "2"});
  EXPECT_EQ(after.Line(), "ready");
  EXPECT_EQ(after.Finish(), 0);
}

TEST_F(XbaseDriverOpen, LockSecondsAndHoldGiveUpOnAnotherStationsLock) {
  Start(kShared);
  {
    kor::xbase::testing::Station station({"T.XDB", "hold-file"});
    ASSERT_EQ(station.Line(), "ready");
    // The station holds the whole file, so a one-second LOCK gives up with KOR_ERR_LOCKED and a
    // held GET gives up with KOR_ERR_HELD.
    Kor$FILE_LOCKfi(b(), 1);
    EXPECT_EQ(Err(), KOR_ERR_LOCKED);
    Kor$FILE_HOLDf(b());
    Kor$FILE_GET(b(), 1);
    EXPECT_EQ(Err(), KOR_ERR_HELD);
    EXPECT_EQ(station.Finish(), 0);
  }
  // Once the station has finished, a held GET takes record 1, and a station asking for that record
  // is refused until RELEASE.
  Kor$FILE_HOLDfi(b(), 5);
  Kor$FILE_GET(b(), 1);
  ASSERT_EQ(Err(), 0);
  kor::xbase::testing::Station blocked({"T.XDB", "hold-record", "1"});
  EXPECT_EQ(blocked.Line(), "lock -279");
  blocked.Finish();
  Kor$FILE_RELEASE(b());
  kor::xbase::testing::Station free({"T.XDB", "hold-record", "1"});
  EXPECT_EQ(free.Line(), "ready");
  EXPECT_EQ(free.Finish(), 0);
}

// A stop ends the program with the runtime's state still allocated: that
// is no leak of the driver's.
void NoLeakCheckAtStop() {
#if defined(__SANITIZE_ADDRESS__)
  // This turns leak checking off for the rest of the child process that EXPECT_EXIT runs.
  __lsan_disable();
#endif
}

TEST_F(XbaseDriverOpen, EmptyKeepsTheLockSchemeCreateChose) {
  // The compound pass adds a KEY declaration. Create then sets header byte 28 to 1, and EMPTY must
  // keep it.
  for (const bool compound : {false, true}) {
    SCOPED_TRACE(compound);
    std::string decl = kPeople;
    if (compound)
      decl.replace(decl.find("RECORD      RECORD"), 0,
                   "BYNAME      KEY(PEO:NAME),NAME('BYNAME|PEOPLE.XCX')\n");
    Start(KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE, decl);
    Kor$FILE_CLOSE(b());
    ASSERT_EQ(ReadAll("T.XDB")[28], compound ? 1 : 0);
    Kor$FILE_OPEN(b(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
    ASSERT_EQ(Err(), 0);
    Kor$FILE_EMPTY(b());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    EXPECT_EQ(Kor$FILE_RECORDSf(b()), 0);
    Kor$FILE_CLOSE(b());
    const auto bytes = ReadAll("T.XDB");
    EXPECT_EQ(bytes[28], compound ? 1 : 0);
    // After EMPTY only the 193-byte header and the end byte remain.
    EXPECT_EQ(bytes.size(), 5u * 32 + 33 + 1);
    Kor$FILE_REMOVE(b());
    EXPECT_EQ(Err(), 0);
    EXPECT_FALSE(std::filesystem::exists("T.XDB"));
    // Dropping the binding before the next pass lets Start recreate T.XDB from scratch.
    t_.reset();
  }
}

TEST_F(XbaseDriverOpen, PackThroughTheRuntime) {
  Start(kShared);
  Kor$FILE_GET(b(), 1);
  Kor$FILE_DELETE(b());
  ASSERT_EQ(Err(), 0);
  // Deleting record 1 and packing renumbers "Two" as record 1.
  Kor$FILE_PACK(b());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Kor$FILE_RECORDSf(b()), 1);
  Kor$FILE_GET(b(), 1);
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(t_->String(2), "Two       ");
}

TEST(XbaseDriverStop, ExtendedErrorsStopWithTheEngineText) {
  // With EXTERRORS=ON, the failed open of a missing file stops the program with exit code 3 and a
  // message that joins the file name, -205 and that code's table message. std::_Exit(0) is reached
  // only if the open did not stop the program.
  EXPECT_EXIT(
      {
        NoLeakCheckAtStop();
        std::string decl = kPeople;
        decl.replace(decl.find("PRE(PEO)"), 8, "PRE(PEO),OPTIONS('EXTERRORS=ON')");
        Bound t(decl, "MISSING.XDB");
        Kor$FILE_OPEN(t.block(), kShared);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "File MISSING.XDB, xBase Error \\(-205\\): file not found");
}

}  // namespace
