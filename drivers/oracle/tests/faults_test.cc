// The obvious faults mended, each with the behaviour that shows it: counts
// that answer what was asked, a HOLD that locks whenever it is armed, a
// statement parsed again whenever its text changes, the current record
// never read twice on a change of direction, an empty date bound as NULL,
// and the duplicate test comparing whole primary keys.
#include "oracle_harness.h"

namespace ora_test {
namespace {

constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

class OracleFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>("ogr/ogr@" + alias_);
    ASSERT_EQ(admin_->status(), 0);
    CreateStudents(*admin_);
    const char* rows[] = {"1, 'Aksoy', 'Ali', TO_DATE('01/01/2000','DD/MM/YYYY')",
                          "2, 'Aksoy', 'Can', TO_DATE('02/01/2000','DD/MM/YYYY')",
                          "3, 'Demir', 'Ece', TO_DATE('03/01/2000','DD/MM/YYYY')",
                          "4, 'Demir', 'Ece', TO_DATE('04/01/2000','DD/MM/YYYY')",
                          "5, 'Kaya', 'Ali', TO_DATE('05/01/2000','DD/MM/YYYY')"};
    for (const char* r : rows)
      admin_->Ok(std::string("INSERT INTO ogr.STUDENTS VALUES (") + r + ", 1, 'x')");
  }
  std::unique_ptr<OraFile> Open() {
    auto f = std::make_unique<OraFile>(StudentsDeclaration(alias_), "STUDENTS");
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
    return f;
  }
  int LockFromElsewhere() {
    Session other("app/app@" + alias_);
    other.AutoCommit(false);
    const int status = other.Run("SELECT ID FROM ogr.STUDENTS WHERE ID = 1 FOR UPDATE NOWAIT");
    other.Rollback();
    return status;
  }
  int Read(OraFile& f, bool forward) {
    if (forward)
      Kor$FILE_NEXT(f.block());
    else
      Kor$FILE_PREV(f.block());
    return Err() == 0 ? f.Long("ID") : -Err();
  }
  std::string alias_;
  std::unique_ptr<Session> admin_;
};

TEST_F(OracleFaults, RecordsAboveAnswersWhetherThereAreMoreThanN) {
  auto f = Open();
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(Kor$FILE_RECORDSABOVE(f->block(), n), n < 5 ? 1 : 0) << n;
}

TEST_F(OracleFaults, RecordsKeyCountsEntriesNotDistinctFirstValues) {
  auto f = Open();
  // Three surnames, five entries.
  EXPECT_EQ(Kor$FILE_RECORDSk(f->block(), f->key("NAMEKEY")), 5);
  EXPECT_EQ(Kor$FILE_RECORDSk(f->block(), f->key("IDKEY")), 5);
}

TEST_F(OracleFaults, AHoldArmedAfterTheStatementWasParsedStillLocks) {
  auto f = Open();
  KorFileBlock* files[] = {f->block()};
  Kor$LOGOUT(0, files, 1);
  // The SET parses and starts the statement before the HOLD comes.
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  Kor$FILE_HOLDf(f->block());
  EXPECT_EQ(Read(*f, true), 1);
  EXPECT_EQ(LockFromElsewhere(), -54);
  Kor$ROLLBACK();
  EXPECT_EQ(LockFromElsewhere(), 0);

  // In the middle of a sequence read without HOLD.
  Kor$LOGOUT(0, files, 1);
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Read(*f, true), 1);
  EXPECT_EQ(LockFromElsewhere(), 0);
  Kor$FILE_HOLDf(f->block());
  EXPECT_EQ(Read(*f, true), 2);
  EXPECT_EQ(LockFromElsewhere(), -54);
  EXPECT_EQ(Read(*f, true), 3);
  Kor$ROLLBACK();

  // The same in record order.
  Kor$LOGOUT(0, files, 1);
  Kor$FILE_SETf(f->block());
  const int first = Read(*f, true);
  EXPECT_GT(first, 0);
  Kor$FILE_HOLDf(f->block());
  const int second = Read(*f, true);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(LockFromElsewhere(), -54);
  Kor$ROLLBACK();
}

TEST_F(OracleFaults, AStatementIsParsedAgainWhenItsTextChanges) {
  ProbeLog probe;
  admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (6, 'Çelik', 'Ali', NULL, 1, 'x')");
  auto f = Open();
  // Binary order first: 'Çelik' (1254 byte 0xC7) after every ASCII name.
  f->SetString("SURNAME", "Demir");
  f->SetString("NAME", "");
  Kor$FILE_SETkk(f->block(), f->key("NAMEKEY"));
  EXPECT_EQ(Read(*f, true), 3);
  // National sorting changes the text the same slot runs: it must be parsed again.
  Kor$FILE_SET_PROPERTY(f->block(), 29464, 0, "1", -1);
  ASSERT_EQ(Err(), 0);
  probe.Clear();
  f->SetString("SURNAME", "Demir");
  f->SetString("NAME", "");
  Kor$FILE_SETkk(f->block(), f->key("NAMEKEY"));
  const auto parsed = probe.Parsed();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_NE(parsed[0].find("NLSSORT(SURNAME) >= NLSSORT(:SURNAMEk2)"), std::string::npos)
      << parsed[0];
  EXPECT_EQ(Read(*f, true), 3);
  // The same text again: executed, not parsed.
  probe.Clear();
  Kor$FILE_SETkk(f->block(), f->key("NAMEKEY"));
  EXPECT_EQ(probe.Parsed().size(), 0u);
  EXPECT_EQ(probe.Count("oexec"), 1u);
}

TEST_F(OracleFaults, AChangeOfDirectionNeverGivesTheCurrentRecordAgain) {
  auto f = Open();
  // One row per fetch: the rows already fetched cannot serve the way back.
  f->Entry(KOR_OP_BUFFER, {1, 0, 0, 0});
  for (const char* key : {"IDKEY", "NAMEKEY", "BORNKEY"}) {
    Kor$FILE_SETk(f->block(), f->key(key));
    const int a = Read(*f, true);
    const int b = Read(*f, true);
    const int c = Read(*f, true);
    ASSERT_GT(c, 0) << key;
    EXPECT_EQ(Read(*f, false), b) << key;
    EXPECT_EQ(Read(*f, false), a) << key;
    EXPECT_EQ(Read(*f, true), b) << key;
    EXPECT_EQ(Read(*f, true), c) << key;
  }
}

TEST_F(OracleFaults, AnEmptyDateIsBoundAsNull) {
  admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (7, 'Zen', 'Ali', NULL, 1, 'x')");
  auto f = Open();
  // The date key from an empty date: no Oracle date to compare with.
  f->SetDate("BORN", 0, 0, 0);
  f->SetLong("ID", 0);
  Kor$FILE_SETkk(f->block(), f->key("BORNKEY"));
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
  // The row whose date is NULL is found by its empty date.
  f->SetLong("ID", 7);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  Kor$FILE_GETfk(f->block(), f->key("BORNKEY"));
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
  EXPECT_EQ(f->Long("ID"), 7);
  // Not marked NULL, an empty date matches nothing, and is no error.
  f->Entry(KOR_OP_SETNONNULL, {reinterpret_cast<intptr_t>(f->At("BORN")), 4});
  Kor$FILE_GETfk(f->block(), f->key("BORNKEY"));
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
}

TEST_F(OracleFaults, TheDuplicateTestComparesTheWholePrimaryKey) {
  const std::string decl = "DUPS FILE,DRIVER('ORACLE'),NAME('ogr.DUPS'),OWNER('ogr/ogr@" + alias_ +
                           "'),PRE(D)\n"
                           "CODEKEY KEY(D:CODE)\n"
                           "PK KEY(D:A,D:B),PRIMARY\n"
                           "RECORD RECORD\n"
                           "CODE STRING(4)\n"
                           "A LONG\n"
                           "B LONG\n"
                           " END\n"
                           " END\n";
  admin_->Ok("CREATE TABLE ogr.DUPS (CODE CHAR(4), A NUMBER(10), B NUMBER(10))");
  admin_->Ok("INSERT INTO ogr.DUPS VALUES ('X', 1, 1)");
  admin_->Ok("INSERT INTO ogr.DUPS VALUES ('Y', 1, 2)");
  OraFile f(decl, "DUPS");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  auto dup = [&] { return Kor$FILE_DUPLICATEk(f.block(), f.key("CODEKEY")); };
  f.SetLong("A", 1);
  f.SetLong("B", 1);
  Kor$FILE_GETfk(f.block(), f.key("PK"));
  ASSERT_EQ(Err(), 0);
  // The current record's own value is no duplicate, asked or not.
  EXPECT_EQ(dup(), 0);
  // Another row holds Y: a duplicate, though its first column equals ours.
  f.SetString("CODE", "Y");
  EXPECT_EQ(dup(), 1);
  EXPECT_EQ(f.String("CODE"), "Y");  // the buffer is as it was
  EXPECT_EQ(f.Long("B"), 1);
  EXPECT_EQ(Kor$FILE_DUPLICATEf(f.block()), 1);
  f.SetString("CODE", "Z");
  EXPECT_EQ(dup(), 0);
  EXPECT_EQ(Kor$FILE_DUPLICATEf(f.block()), 0);
  // The current row got CODE W through another session: W found is the
  // current record itself, not a duplicate.
  admin_->Ok("UPDATE ogr.DUPS SET CODE = 'W' WHERE A = 1 AND B = 1");
  f.SetString("CODE", "W");
  EXPECT_EQ(dup(), 0);
  // On the primary key itself any row found is another one.
  f.SetLong("B", 2);
  EXPECT_EQ(Kor$FILE_DUPLICATEk(f.block(), f.key("PK")), 1);
  // A key that allows duplicates never has one.
  auto students = Open();
  students->SetString("SURNAME", "Aksoy");
  students->SetString("NAME", "Ali");
  EXPECT_EQ(Kor$FILE_DUPLICATEk(students->block(), students->key("NAMEKEY")), 0);
}

}  // namespace
}  // namespace ora_test
