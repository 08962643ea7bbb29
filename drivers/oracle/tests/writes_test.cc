// Writes through the runtime's file statements: ADD, PUT of the changed
// columns only, DELETE, EMPTY, WATCH against a second process, duplicates,
// and the statements the probe client saw.
#include "oracle_harness.h"

namespace ora_test {
namespace {

// The access mode of every open here: read-write, denying other openers nothing, so a second
// process can change rows meanwhile.
constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

// Each test gets a new database whose STUDENTS table holds two rows. ID 1 has every column set; ID
// 2 has BORN and NOTE NULL. The admin session checks the table outside the driver.
class OracleWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe client from the first logon on: it records every call.
    probe_ = std::make_unique<ProbeLog>();
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>(Logon());
    ASSERT_EQ(admin_->status(), 0);
    CreateStudents(*admin_);
    admin_->Ok(
        "INSERT INTO ogr.STUDENTS VALUES (1, 'Kaya', 'Ali', "
        "TO_DATE('01/02/2000','DD/MM/YYYY'), 12.5, 'bir')");
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (2, 'Demir', 'Veli', NULL, 7, NULL)");
  }
  std::string Logon() const { return "ogr/ogr@" + alias_; }
  // Opens the shared declaration with extra appended to the FILE attributes. An open error fails
  // the test but does not stop it, so the caller still gets the file.
  std::unique_ptr<OraFile> Open(const std::string& extra = "") {
    auto f = std::make_unique<OraFile>(StudentsDeclaration(alias_, extra), "STUDENTS");
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), 0) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
    return f;
  }
  // Reads the row with this ID into the record.
  void Get(OraFile& f, int id) {
    f.SetLong("ID", id);
    // The lookup goes through IDKEY, so the ID just set is the value sought. A failing ASSERT here
    // returns only from this helper, not from the test.
    Kor$FILE_GETfk(f.block(), f.key("IDKEY"));
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  }
  // Reads one column of one row through the admin session. The tests expect "<null>" for NULL and
  // "" when the row is missing.
  std::string Column(const std::string& column, int id) {
    std::string v =
        admin_->Value("SELECT " + column + " FROM ogr.STUDENTS WHERE ID = " + std::to_string(id));
    while (!v.empty() && v.back() == ' ') v.pop_back();  // CHAR columns come padded
    return v;
  }
  // Keeps the texts that begin with head; rfind from position 0 tests only the prefix.
  static std::vector<std::string> Starting(const std::vector<std::string>& texts,
                                           const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& t : texts)
      if (t.rfind(head, 0) == 0) out.push_back(t);
    return out;
  }

  std::unique_ptr<ProbeLog> probe_;
  std::string alias_;
  std::unique_ptr<Session> admin_;
};

// Both rows go through one INSERT, because Add builds the value binds only when the cursor has
// none. The probe therefore sees the INSERT parsed once, with every column bound by name.
TEST_F(OracleWrites, AddInsertsEveryColumnThroughOneParsedStatement) {
  ProbeLog& probe = *probe_;
  probe.Clear();
  auto f = Open();
  for (int id : {10, 11}) {
    f->SetLong("ID", id);
    f->SetString("SURNAME", "Öztürk");
    f->SetString("NAME", "Şule");
    f->SetDate("BORN", 9, 10, 2003);
    std::memset(f->At("SCORE"), 0, 3);
    // Row 11 gets an empty NOTE. NullsBeforeWrite marks a CSTRING whose first byte is zero as
    // NULL.
    f->SetString("NOTE", id == 10 ? "on" : "");
    Kor$FILE_ADDf(f->block());
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  }
  EXPECT_EQ(Column("SURNAME", 10), "Öztürk");
  EXPECT_EQ(Column("NAME", 11), "Şule");
  EXPECT_EQ(Column("TO_CHAR(BORN,'DD/MM/YYYY')", 10), "09/10/2003");
  EXPECT_EQ(Column("NOTE", 10), "on");
  // An empty zero-terminated string goes in as NULL.
  EXPECT_EQ(Column("NOTE", 11), "<null>");
  const auto inserts = Starting(probe.Parsed(), "INSERT");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0],
            "INSERT INTO ogr.STUDENTS (ID,SURNAME,NAME,BORN,SCORE,NOTE) VALUES "
            "(:ID_,:SURNAME_,:NAME_,:BORN_,:SCORE_,:NOTE_)");
  // APPEND is the same insert.
  f->SetLong("ID", 12);
  Kor$FILE_APPEND(f->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Column("NAME", 12), "Şule");
}

// Put compares each column with the saved copy and with its NULL indicator, so only SURNAME is
// set. The WHERE uses IDKEY's bind name, filled from the saved copy. After a successful PUT the
// saved copy equals the record again, so a second PUT finds no difference and the probe records no
// call at all.
TEST_F(OracleWrites, AChangeInOneColumnSendsOneUpdateOfThatColumn) {
  auto f = Open();
  Get(*f, 1);
  ProbeLog& probe = *probe_;
  probe.Clear();
  f->SetString("SURNAME", "Yılmaz");
  Kor$FILE_PUTf(f->block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(probe.Parsed(), std::vector<std::string>{
                                "UPDATE ogr.STUDENTS SET SURNAME = :SURNAME_ WHERE ID = :IDk1 "});
  EXPECT_EQ(probe.Count("oexec"), 1u);
  EXPECT_EQ(Column("SURNAME", 1), "Yılmaz");
  EXPECT_EQ(Column("NAME", 1), "Ali");
  // Unchanged since the PUT: nothing is sent.
  probe.Clear();
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_TRUE(probe.Lines().empty());
}

// Row 2 as just read equals its saved copy, NULL indicators included, so Put returns before any
// statement.
TEST_F(OracleWrites, AnUnchangedRecordSendsNoStatement) {
  auto f = Open();
  Get(*f, 2);
  ProbeLog& probe = *probe_;
  probe.Clear();
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_TRUE(probe.Lines().empty());
}

TEST_F(OracleWrites, SetNullWritesNullIntoTheText) {
  auto f = Open();
  Get(*f, 1);
  ProbeLog& probe = *probe_;
  probe.Clear();
  // SETNULL marks SCORE's indicator. The field is zeroed as well, because NullsBeforeWrite clears
  // the mark when the field is not empty, and Put writes "= NULL" only for an empty field marked
  // NULL.
  f->Entry(KOR_OP_SETNULL, {reinterpret_cast<intptr_t>(f->At("SCORE")), 3});
  std::memset(f->At("SCORE"), 0, 3);
  Kor$FILE_PUTf(f->block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(probe.Parsed(),
            std::vector<std::string>{"UPDATE ogr.STUDENTS SET SCORE = NULL WHERE ID = :IDk1 "});
  EXPECT_EQ(Column("SCORE", 1), "<null>");
}

// Setting ID to 7 changes the key column itself. The WHERE is bound from the saved copy, so row 1
// is found and renumbered, and no row with ID 1 is left.
TEST_F(OracleWrites, TheWhereIsBoundFromTheRowAsReadNotFromTheBuffer) {
  auto f = Open();
  Get(*f, 1);
  // The key itself changes: the row found is the one read.
  f->SetLong("ID", 7);
  Kor$FILE_PUTf(f->block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Column("SURNAME", 7), "Kaya");
  EXPECT_EQ(Column("SURNAME", 1), "");
}

// Station drives a second process with its own session; each of its answers is "ok" followed by a
// status.
TEST_F(OracleWrites, WatchFindsAChangeByAnotherProcess) {
  auto f = Open();
  Station s(StationPath(), Home());
  ASSERT_EQ(s.Ask("open " + alias_), "ok 0");
  ASSERT_EQ(s.Ask("session " + Logon()), "ok 0");

  // Watched: the other process changed a column this one did not touch.
  Kor$FILE_WATCH(f->block());
  Get(*f, 1);
  ProbeLog& probe = *probe_;
  probe.Clear();
  ASSERT_EQ(s.Ask("sql UPDATE ogr.STUDENTS SET NAME = 'Başka' WHERE ID = 1"), "ok 0");
  f->SetString("SURNAME", "Yılmaz");
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), KOR_ERR_CHANGED);
  EXPECT_EQ(Column("SURNAME", 1), "Kaya");
  const auto updates = Starting(probe.Parsed(), "UPDATE");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0],
            "UPDATE ogr.STUDENTS SET SURNAME = :SURNAME_ WHERE ID = :IDk0 AND SURNAME = :SURNAMEk0 "
            "AND NAME = :NAMEk0 AND BORN = :BORNk0 AND SCORE = :SCOREk0 AND NOTE = :NOTEk0 ");

  // Not watched: the primary key finds the row.
  Get(*f, 1);
  // No WATCH came before this read, so the WHERE is on the primary key alone. The other process's
  // change does not stop the update.
  ASSERT_EQ(s.Ask("sql UPDATE ogr.STUDENTS SET NAME = 'Üçüncü' WHERE ID = 1"), "ok 0");
  f->SetString("SURNAME", "Yılmaz");
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Column("SURNAME", 1), "Yılmaz");

  // Watched and unchanged by others (NULL columns compared with IS NULL).
  Kor$FILE_WATCH(f->block());
  // Row 2 has NULL BORN and NOTE. SavedCondition writes IS NULL for those columns instead of a
  // bind, since "= NULL" would match no row.
  Get(*f, 2);
  f->SetString("SURNAME", "Ak");
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Column("SURNAME", 2), "Ak");
}

// A LONG column cannot be compared in the WHERE. A watched PUT on a table with one therefore first
// reads the row again by its primary key and compares every column with the saved copy.
TEST_F(OracleWrites, WatchComparesLongColumnsByReadingTheRowAgain) {
  admin_->Ok("CREATE TABLE ogr.NOTES (ID NUMBER(10,0) PRIMARY KEY, TITLE CHAR(10), BODY LONG)");
  admin_->Ok("INSERT INTO ogr.NOTES VALUES (1, 'ilk', 'uzun metin')");
  OraFile f("NOTES FILE,DRIVER('ORACLE'),NAME('ogr.NOTES'),OWNER('" + Logon() +
                "'),PRE(NO)\n"
                "IDKEY KEY(NO:ID),PRIMARY\n"
                "RECORD RECORD\nID LONG\nTITLE STRING(10)\nBODY STRING(40)\n END\n END\n",
            "NOTES");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  // WATCH comes before every read, since the write after each read must be a watched one.
  auto get = [&] {
    Kor$FILE_WATCH(f.block());
    f.SetLong("ID", 1);
    Kor$FILE_GETfk(f.block(), f.key("IDKEY"));
    ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  };
  // Only the LONG column changed elsewhere: the WHERE cannot see it, the
  // re-read does; nothing is written.
  get();
  admin_->Ok("UPDATE ogr.NOTES SET BODY = 'başka metin' WHERE ID = 1");
  ProbeLog& probe = *probe_;
  probe.Clear();
  f.SetString("TITLE", "yeni");
  Kor$FILE_PUTf(f.block());
  // The re-read found BODY changed, so Put returned before building any UPDATE. TITLE is still
  // "ilk", blank-padded to CHAR(10).
  EXPECT_EQ(Err(), KOR_ERR_CHANGED);
  EXPECT_TRUE(Starting(probe.Parsed(), "UPDATE").empty());
  EXPECT_EQ(admin_->Value("SELECT TITLE FROM ogr.NOTES WHERE ID = 1"), "ilk       ");
  // Unchanged elsewhere: written, the LONG column left out of the WHERE.
  get();
  probe.Clear();
  f.SetString("TITLE", "yeni");
  Kor$FILE_PUTf(f.block());
  EXPECT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(Starting(probe.Parsed(), "UPDATE"),
            std::vector<std::string>{
                "UPDATE ogr.NOTES SET TITLE = :TITLE_ WHERE ID = :IDk0 AND TITLE = :TITLEk0 "});
  EXPECT_EQ(admin_->Value("SELECT TITLE FROM ogr.NOTES WHERE ID = 1"), "yeni      ");
}

// The primary-key WHERE matches no row. Without PERSONAL, Put turns zero rows processed into
// KOR_ERR_CHANGED.
TEST_F(OracleWrites, PutAfterTheRowWasDeletedElsewhereAnswers89) {
  auto f = Open();
  Get(*f, 2);
  admin_->Ok("DELETE FROM ogr.STUDENTS WHERE ID = 2");
  f->SetString("NAME", "Yok");
  Kor$FILE_PUTf(f->block());
  EXPECT_EQ(Err(), KOR_ERR_CHANGED);
}

// With the file in the transaction begun by Kor$LOGOUT, the duplicate ADD fails with
// KOR_ERR_DUPLICATE_KEY. The rows added before and after it are still committed, and row 1 is
// untouched.
TEST_F(OracleWrites, ADuplicateAnswers40AndTheTransactionGoesOn) {
  auto f = Open();
  KorFileBlock* files[] = {f->block()};
  Kor$LOGOUT(0, files, 1);
  ASSERT_EQ(Err(), 0);
  f->SetLong("ID", 20);
  f->SetString("SURNAME", "Yeni");
  Kor$FILE_ADDf(f->block());
  ASSERT_EQ(Err(), 0);
  f->SetLong("ID", 1);
  Kor$FILE_ADDf(f->block());
  EXPECT_EQ(Err(), KOR_ERR_DUPLICATE_KEY);
  f->SetLong("ID", 21);
  Kor$FILE_ADDf(f->block());
  EXPECT_EQ(Err(), 0);
  Kor$COMMIT();
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Column("SURNAME", 20), "Yeni");
  EXPECT_EQ(Column("SURNAME", 21), "Yeni");
  EXPECT_EQ(Column("SURNAME", 1), "Kaya");
}

// Delete binds the WHERE from the saved copy through IDKEY's bind name. It then blanks the
// primary-key columns and drops the saved copy whether or not a row went. Deleting a row already
// gone therefore returns 0.
TEST_F(OracleWrites, DeleteRemovesTheRowAndAGoneRowIsNoError) {
  auto f = Open();
  Get(*f, 1);
  ProbeLog& probe = *probe_;
  probe.Clear();
  Kor$FILE_DELETE(f->block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(probe.Parsed(), std::vector<std::string>{"DELETE FROM ogr.STUDENTS WHERE ID = :IDk1 "});
  EXPECT_EQ(Column("SURNAME", 1), "");
  // The primary key is cleared to blanks: no current record.
  EXPECT_EQ(f->String("ID"), "");
  Get(*f, 2);
  admin_->Ok("DELETE FROM ogr.STUDENTS WHERE ID = 2");
  Kor$FILE_DELETE(f->block());
  EXPECT_EQ(Err(), 0);
}

TEST_F(OracleWrites, EmptyDeletesEveryRow) {
  auto f = Open();
  Kor$FILE_EMPTY(f->block());
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(admin_->Value("SELECT COUNT(*) FROM ogr.STUDENTS"), "0");
}

// Without a PRIMARY key, Put and Delete return KOR_ERR_NOT_SERVED before any statement. Add checks
// for no key.
TEST_F(OracleWrites, PutAndDeleteNeedAPrimaryKey) {
  admin_->Ok("CREATE TABLE ogr.LOOSE (A NUMBER(10,0), B CHAR(4))");
  admin_->Ok("INSERT INTO ogr.LOOSE VALUES (1, 'x')");
  OraFile f("LOOSE FILE,DRIVER('ORACLE'),NAME('ogr.LOOSE'),OWNER('" + Logon() +
                "'),PRE(LO)\n"
                "AKEY  KEY(LO:A),DUP\n"
                "RECORD RECORD\n"
                "A LONG\n"
                "B STRING(4)\n"
                "  END\n"
                " END\n",
            "LOOSE");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0) << Kor$FILEERRORMSG();
  // Reads the first row in file order, so there is a current record to change.
  Kor$FILE_SETf(f.block());
  Kor$FILE_NEXT(f.block());
  ASSERT_EQ(Err(), 0);
  f.SetString("B", "y");
  Kor$FILE_PUTf(f.block());
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  Kor$FILE_DELETE(f.block());
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  // Inserting needs none.
  f.SetLong("A", 2);
  Kor$FILE_ADDf(f.block());
  EXPECT_EQ(Err(), 0);
}

// The probe is cleared first, and neither call reaches the database, because the record's value is
// the current row's own. With ID set to row 2's value the answer is 1, and the record is left as
// it was, SURNAME still "Kaya". DUPLICATEf also gives 1, and gives 0 once ID is 99, which no row
// has.
TEST_F(OracleWrites, TheDuplicateTestOfTheCurrentRecordsOwnValueAsksNothing) {
  auto f = Open();
  Get(*f, 1);
  ProbeLog& probe = *probe_;
  probe.Clear();
  Kor$FILE_DUPLICATEk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Kor$FILE_DUPLICATEk(f->block(), f->key("IDKEY")), 0);
  EXPECT_TRUE(probe.Lines().empty());
  // Another row's value is a duplicate; the buffer is as it was.
  f->SetLong("ID", 2);
  EXPECT_EQ(Kor$FILE_DUPLICATEk(f->block(), f->key("IDKEY")), 1);
  EXPECT_EQ(f->Long("ID"), 2);
  EXPECT_EQ(f->String("SURNAME"), "Kaya");
  EXPECT_EQ(Kor$FILE_DUPLICATEf(f->block()), 1);
  f->SetLong("ID", 99);
  EXPECT_EQ(Kor$FILE_DUPLICATEf(f->block()), 0);
}

// Tracing goes to the file named in the ZXORACLE profile section. The inner block ends the file's
// lifetime before the log is read. EMPTY removes both fixture rows and ADD writes one, giving the
// plural and singular forms, each with CRLF line ends.
TEST_F(OracleWrites, TheLogCountsTheRowsEachStatementModified) {
  const std::string log = Home() + "/writes.log";
  std::filesystem::remove(log);
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "1").ok());
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "TraceFile", log).ok());
  {
    auto f = Open();
    Kor$FILE_EMPTY(f->block());
    ASSERT_EQ(Err(), 0);
    f->SetLong("ID", 5);
    Kor$FILE_ADDf(f->block());
    ASSERT_EQ(Err(), 0);
  }
  // Tracing is switched off again before the log is read.
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "0").ok());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  EXPECT_NE(whole.find("Modified 2 rows\r\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("Modified 1 row\r\n"), std::string::npos) << whole;
}

}  // namespace
}  // namespace ora_test
