// Reads through the runtime's file statements: record order, exact reads,
// positions, counts, the operations that do nothing, BUFFER and the first
// fetch that does not wait.
#include <set>

#include "oracle_harness.h"

namespace ora_test {
namespace {

// The access mode every open in these tests uses: read-write access combined by bitwise OR with a
// share mode that denies nothing to other openers.
constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

// Each test gets a fresh database alias and an admin session that creates the students table
// before the body runs. Tests insert rows through that session and read them back through the
// runtime's file statements on a separate file block.
class OracleReads : public ::testing::Test {
 protected:
  // NewDatabase must run first because Logon builds its connect string from alias_. The ASSERT
  // stops the fixture before CreateStudents when the admin logon failed.
  void SetUp() override {
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>(Logon());
    ASSERT_EQ(admin_->status(), 0);
    CreateStudents(*admin_);
  }
  std::string Logon() const { return "ogr/ogr@" + alias_; }
  // Values are spliced into the SQL text as literals, so strings must carry their own quotes and
  // the "NULL" defaults leave those columns null; Insert(5, "'Yıldız'", "'Efe'") sends "INSERT
  // INTO ogr.STUDENTS VALUES (5, 'Yıldız', 'Efe', NULL, NULL, NULL)".
  void Insert(int id, const std::string& surname, const std::string& name,
              const std::string& born = "NULL", const std::string& score = "NULL",
              const std::string& note = "NULL") {
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (" + std::to_string(id) + ", " + surname + ", " +
               name + ", " + born + ", " + score + ", " + note + ")");
  }
  // Ids 1 to 5. Ids 1 and 4 share the surname Kaya so name-key reads must use the second
  // component, and row 5 leaves every optional column null.
  void InsertFive() {
    Insert(1, "'Kaya'", "'Ali'", "TO_DATE('01/02/2000','DD/MM/YYYY')", "12.5", "'bir'");
    Insert(2, "'Demir'", "'Veli'", "TO_DATE('03/04/1999','DD/MM/YYYY')", "7", "'iki'");
    Insert(3, "'Arslan'", "'Can'", "TO_DATE('05/06/2001','DD/MM/YYYY')", "99.99", "'üç'");
    Insert(4, "'Kaya'", "'Ayşe'", "TO_DATE('07/08/1998','DD/MM/YYYY')", "-3.25", "'dört'");
    Insert(5, "'Yıldız'", "'Efe'", "NULL", "NULL", "NULL");
  }
  // The declaration text may be extended by extra. EXPECT rather than ASSERT lets the file be
  // returned even when the open fails, and the message shows the driver's error code and text.
  std::unique_ptr<OraFile> Open(const std::string& extra = "") {
    auto f = std::make_unique<OraFile>(StudentsDeclaration(alias_, extra), "STUDENTS");
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), 0) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
    return f;
  }

  std::string alias_;
  // Owned by the fixture for the whole test, so later Ok calls can change rows under an open file.
  std::unique_ptr<Session> admin_;
};

// SETf starts a file-order sequence. Five NEXTs must give each id once, the sixth reports no
// record, and PREV is not served in file order, even right after a fresh SETf.
TEST_F(OracleReads, RecordOrderReadsEveryRowOnceThenEnds) {
  InsertFive();
  auto f = Open();
  Kor$FILE_SETf(f->block());
  ASSERT_EQ(Err(), 0);
  // A multiset because file order promises no particular order, only that each row comes once.
  std::multiset<int> ids;
  for (int i = 0; i < 5; ++i) {
    Kor$FILE_NEXT(f->block());
    ASSERT_EQ(Err(), 0) << i;
    ids.insert(f->Long("ID"));
  }
  EXPECT_EQ(ids, (std::multiset<int>{1, 2, 3, 4, 5}));
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  Kor$FILE_PREV(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  Kor$FILE_SETf(f->block());
  Kor$FILE_PREV(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
}

// Without a SET there is no sequence, so NEXT has nothing to read even though rows exist.
TEST_F(OracleReads, NextWithoutASetHasNoRecord) {
  InsertFive();
  auto f = Open();
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
}

// Both a key sequence and a file sequence over an empty table end on their first read, in either
// direction.
TEST_F(OracleReads, EmptyTableEndsAtOnceBothWays) {
  auto f = Open();
  Kor$FILE_SETk(f->block(), f->key("NAMEKEY"));
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  Kor$FILE_PREV(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  Kor$FILE_SETf(f->block());
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
}

TEST_F(OracleReads, GetKeyReadsExactlyOrAnswers35) {
  InsertFive();
  auto f = Open();
  // The exact read by IDKEY fills every field of row 3, including a note with non-ASCII
  // characters.
  f->SetLong("ID", 3);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->String("SURNAME"), "Arslan");
  EXPECT_EQ(f->String("NOTE"), "üç");
  // Both NAMEKEY components are set, so Kaya/Ayşe gives id 4 and not id 1, which has the same
  // surname.
  f->SetString("SURNAME", "Kaya");
  f->SetString("NAME", "Ayşe");
  Kor$FILE_GETfk(f->block(), f->key("NAMEKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 4);
  // No row has id 99, so the exact read reports record-not-found.
  f->SetLong("ID", 99);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
}

// Row 1 has a null NAME. After it is read, the field's null flag makes the next exact read on
// NAMEKEY compare that component with IS NULL instead of binding it.
TEST_F(OracleReads, GetKeyMatchesANullComponentWithIsNull) {
  ProbeLog probe;
  Insert(1, "'Kaya'", "NULL");
  Insert(2, "'Kaya'", "'Ali'");
  auto f = Open();
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  // The NULL operation takes the field's address and length (NAME is 15 bytes) and answers 1 for a
  // null column.
  EXPECT_EQ(f->Entry(KOR_OP_NULL, {reinterpret_cast<intptr_t>(f->At("NAME")), 15}), 1);
  // ID is not a NAMEKEY component. Zeroing it shows that the id 1 which comes back was read, not
  // left over in the buffer.
  f->SetLong("ID", 0);
  Kor$FILE_GETfk(f->block(), f->key("NAMEKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 1);
  const auto parsed = probe.Parsed();
  ASSERT_FALSE(parsed.empty());
  // The bind name carries the key number: NAMEKEY is key 2, hence :SURNAMEk2. NAME has no bind at
  // all.
  EXPECT_EQ(parsed.back(),
            "SELECT ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS WHERE SURNAME = :SURNAMEk2 "
            "AND NAME IS NULL ");
  // A name typed into the field is a value again.
  f->SetString("NAME", "Ali");
  // The typed name clears the null flag, so NAME = :NAMEk2 binds 'Ali' and row 2 matches instead
  // of row 1.
  Kor$FILE_GETfk(f->block(), f->key("NAMEKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 2);
  // The single-row statement lets its cursor go after the fetch.
  EXPECT_GE(probe.Count("ocan"), 2u);
}

TEST_F(OracleReads, PositionsResetAndReget) {
  InsertFive();
  auto f = Open();
  f->SetLong("ID", 4);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);

  Kor$FILE_POSITIONk(f->block(), f->key("NAMEKEY"));
  const std::string pos = kor::PopResult();
  // Primary key block (LONG) then the name key's block (20 + 15 bytes).
  ASSERT_EQ(pos.size(), 4u + (5 + 5) + (5 + 21 + 16));
  // The total length sits at offset 0. The primary block starts at 4 (key number at 8, data at 9),
  // and the name block at 14 (key number at 18, surname from 19).
  EXPECT_EQ(static_cast<uint8_t>(pos[0]), pos.size());
  EXPECT_EQ(pos[4], 10);
  EXPECT_EQ(pos[8], 1);  // key number of the primary key
  EXPECT_EQ(pos[9], 4);  // ID 4
  EXPECT_EQ(pos[14], 5 + 21 + 16);
  EXPECT_EQ(pos[18], 2);
  EXPECT_EQ(pos.substr(19, 4), "Kaya");

  Kor$FILE_POSITIONf(f->block());
  const std::string file_pos = kor::PopResult();
  // A file position carries only the primary key's block: 4 + 10 = 14 bytes.
  ASSERT_EQ(file_pos.size(), 4u + 10);

  // RESET on the name key: the first NEXT gives the record of the position.
  Kor$FILE_SETf(f->block());
  // Reading id 1 moves the record in hand away from the position, so the RESET below must rely on
  // pos alone.
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  Kor$FILE_RESETk(f->block(), f->key("NAMEKEY"), pos.data(), static_cast<int32_t>(pos.size()));
  ASSERT_EQ(Err(), 0);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 4);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 5);  // Yıldız after Kaya Ayşe (Kaya Ali came before it)

  // A position taken on another key does not fit.
  Kor$FILE_RESETk(f->block(), f->key("NAMEKEY"), file_pos.data(),
                  static_cast<int32_t>(file_pos.size()));
  // file_pos holds only a key-1 block, so it has nothing for NAMEKEY.
  EXPECT_EQ(Err(), KOR_ERR_BAD_POSITION);
  // pos was taken on NAMEKEY (key 2), so a REGET on BORNKEY rejects it.
  Kor$FILE_REGETk(f->block(), f->key("BORNKEY"), pos.data(), static_cast<int32_t>(pos.size()));
  EXPECT_EQ(Err(), KOR_ERR_BAD_POSITION);

  // REGET reads the record again by its primary key.
  Kor$FILE_REGETk(f->block(), f->key("NAMEKEY"), pos.data(), static_cast<int32_t>(pos.size()));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 4);
  EXPECT_EQ(f->String("NAME"), "Ayşe");
  // Moving to id 2 first shows that REGETf reads id 4 from file_pos rather than keeping the
  // current record.
  f->SetLong("ID", 2);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  Kor$FILE_REGETf(f->block(), file_pos.data(), static_cast<int32_t>(file_pos.size()));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 4);
  // REGETf looks the primary key value up again, so once the row is deleted it reports not-found.
  admin_->Ok("DELETE FROM ogr.STUDENTS WHERE ID = 4");
  Kor$FILE_REGETf(f->block(), file_pos.data(), static_cast<int32_t>(file_pos.size()));
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
}

// The position holds both the name key and the primary key (id 2). A RESET must therefore land on
// the middle of three equal Kaya/Ali rows: NEXT gives 2 then 3, and PREV gives 2 then 1.
TEST_F(OracleReads, ResetOnADuplicateKeyFindsThePrimaryKey) {
  // Three rows with one name: the position names the middle one.
  Insert(1, "'Kaya'", "'Ali'");
  Insert(2, "'Kaya'", "'Ali'");
  Insert(3, "'Kaya'", "'Ali'");
  Insert(4, "'Zor'", "'Ali'");
  auto f = Open();
  f->SetLong("ID", 2);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  Kor$FILE_POSITIONk(f->block(), f->key("NAMEKEY"));
  const std::string pos = kor::PopResult();
  for (const bool forward : {true, false}) {
    // Each round first reads id 4, so the record in hand never matches the position.
    f->SetLong("ID", 4);
    Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
    Kor$FILE_RESETk(f->block(), f->key("NAMEKEY"), pos.data(), static_cast<int32_t>(pos.size()));
    if (forward)
      Kor$FILE_NEXT(f->block());
    else
      Kor$FILE_PREV(f->block());
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(f->Long("ID"), 2);
    if (forward)
      Kor$FILE_NEXT(f->block());
    else
      Kor$FILE_PREV(f->block());
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(f->Long("ID"), forward ? 3 : 1);
  }
  // The record of the position is gone and another name comes first: 33.
  admin_->Ok("DELETE FROM ogr.STUDENTS WHERE ID IN (2, 3)");
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  // With ids 2 and 3 gone and id 1 in hand, the test expects the NEXT after this RESET to report
  // no record.
  Kor$FILE_RESETk(f->block(), f->key("NAMEKEY"), pos.data(), static_cast<int32_t>(pos.size()));
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
}

// When the position is the record already in the buffer, RESET followed by NEXT returns that
// record with no statement executed.
TEST_F(OracleReads, ResetOnTheRecordInHandAsksNothing) {
  ProbeLog probe;
  InsertFive();
  auto f = Open();
  f->SetLong("ID", 3);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  Kor$FILE_POSITIONk(f->block(), f->key("IDKEY"));
  const std::string pos = kor::PopResult();
  // Clearing the log here means only the calls made after the RESET are counted.
  probe.Clear();
  Kor$FILE_RESETk(f->block(), f->key("IDKEY"), pos.data(), static_cast<int32_t>(pos.size()));
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 3);
  EXPECT_EQ(probe.Count("oexec"), 0u);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  // The second NEXT continues in IDKEY order from 3; its statement calls are not counted.
  EXPECT_EQ(f->Long("ID"), 4);
}

TEST_F(OracleReads, CountsAndBytes) {
  InsertFive();
  auto f = Open();
  EXPECT_EQ(Kor$FILE_RECORDSf(f->block()), 5);
  EXPECT_EQ(Kor$FILE_RECORDSk(f->block(), f->key("NAMEKEY")), 5);
  // RECORDSABOVE(n) tells whether more than n rows exist: five rows give 1 for n = 4 and 0 for n =
  // 5.
  EXPECT_EQ(Kor$FILE_RECORDSABOVE(f->block(), 4), 1);
  EXPECT_EQ(Kor$FILE_RECORDSABOVE(f->block(), 5), 0);
  const auto reclen = static_cast<intptr_t>(f->table().RecordSize());
  // Right after open, BYTES is the whole table: 5 rows times the record size.
  EXPECT_EQ(Kor$FILE_BYTES(f->block()), 5 * reclen);
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  // After an exact read, BYTES falls to one record's size.
  EXPECT_EQ(Kor$FILE_BYTES(f->block()), reclen);
}

// Locking, unlocking, packing, releasing and SETfk all leave the error at 0. CURRENTKEY reports 2
// after SETk on NAMEKEY and 0 after SETf, which chooses file order.
TEST_F(OracleReads, OperationsThatDoNothingSucceed) {
  InsertFive();
  auto f = Open();
  Kor$FILE_LOCKf(f->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_LOCKfi(f->block(), 3);
  EXPECT_EQ(Err(), 0);
  Kor$FILE_UNLOCK(f->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_PACK(f->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_RELEASE(f->block());
  EXPECT_EQ(Err(), 0);
  Kor$FILE_SETfk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(Err(), 0);
  Kor$FILE_SETk(f->block(), f->key("NAMEKEY"));
  EXPECT_EQ(Kor$FILE_CURRENTKEY(f->block()), 2);
  Kor$FILE_SETf(f->block());
  EXPECT_EQ(Kor$FILE_CURRENTKEY(f->block()), 0);
}

TEST_F(OracleReads, GetPointer) {
  InsertFive();
  auto f = Open();
  f->SetLong("ID", 3);
  // Reading by record pointer is not served for a nonzero pointer.
  Kor$FILE_GET(f->block(), 5);
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  Kor$FILE_GET(f->block(), 0);
  // Pointer 0 reports not-found and leaves ID at 0 even though 3 was set before.
  EXPECT_EQ(Err(), KOR_ERR_RECORD_NOT_FOUND);
  EXPECT_EQ(f->Long("ID"), 0);
}

TEST_F(OracleReads, SkipMovesBeforeTheRead) {
  InsertFive();
  auto f = Open();
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  // SKIP 2 passes ids 1 and 2, so the following NEXT gives 3.
  Kor$FILE_SKIP(f->block(), 2);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 3);
  // From 3, SKIP -1 passes 2, so PREV gives 1.
  Kor$FILE_SKIP(f->block(), -1);
  Kor$FILE_PREV(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 1);
  // Skipping past the end leaves nothing for NEXT.
  Kor$FILE_SKIP(f->block(), 10);
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
}

TEST_F(OracleReads, BufferSetsTheRowsOfOneFetch) {
  ProbeLog probe;
  // Exactly two batches of three: the third fetch brings no row and the
  // sequence ends there, without the last row coming again.
  for (int id = 1; id <= 6; ++id) Insert(id, "'S" + std::to_string(id) + "'", "'N'");
  auto f = Open();
  // BUFFER sets the rows per fetch to 3.
  f->Entry(KOR_OP_BUFFER, {3, 0, 0, 0});
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  for (int id = 1; id <= 6; ++id) {
    Kor$FILE_NEXT(f->block());
    ASSERT_EQ(Err(), 0);
    EXPECT_EQ(f->Long("ID"), id);
  }
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  EXPECT_EQ(f->Long("ID"), 6);  // the record buffer keeps the last row read
  // The fetch lines in the probe log: six rows in batches of three take three fetches, each logged
  // with size 3, and the third must read exactly "ofen 3 -> 4".
  const auto fetches = probe.With("ofen ");
  ASSERT_EQ(fetches.size(), 3u);
  for (const std::string& l : fetches) EXPECT_EQ(l.substr(0, 7), "ofen 3 ");
  EXPECT_EQ(fetches.back(), "ofen 3 -> 4");

  // 0 means 1.
  f->Entry(KOR_OP_BUFFER, {0, 0, 0, 0});
  probe.Clear();
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  // After BUFFER 0, the first fetch of a new sequence is logged with size 1.
  EXPECT_EQ(probe.With("ofen ").front().substr(0, 7), "ofen 1 ");
}

TEST_F(OracleReads, TheFirstFetchDoesNotWait) {
  ProbeLog probe;
  InsertFive();
  auto f = Open();
  // SET executes the statement and starts its first fetch; when the rows
  // are not there yet the SET is done all the same.
  probe.BlockFetches(1);
  // With one fetch blocked, the SET logs a single blocked fetch and still returns 0.
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  // -3123 is the result the probe logs for a blocked call.
  EXPECT_EQ(probe.With("ofen "), (std::vector<std::string>{"ofen 1 -> -3123"}));
  // NEXT polls once: still not there, so it waits for its row.
  probe.Clear();
  // Two blocked answers: NEXT's one poll uses the first, its wait uses the second, and the third
  // fetch brings the row, giving three lines in all.
  probe.BlockFetches(2);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 1);
  EXPECT_EQ(probe.With("ofen "),
            (std::vector<std::string>{"ofen 1 -> -3123", "ofen 1 -> -3123", "ofen 1 -> 0"}));

  // Any other operation finishes the outstanding fetch before its own work.
  probe.BlockFetches(1);
  // A new sequence starts with its first fetch left outstanding.
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  probe.Clear();
  // This block is taken by the poll of that outstanding fetch, which is why the exact read's log
  // starts with a blocked line and then a completed one.
  probe.BlockFetches(1);
  f->SetLong("ID", 3);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->String("SURNAME"), "Arslan");
  const auto lines = probe.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ofen 1 -> -3123");
  EXPECT_EQ(lines[1], "ofen 1 -> 0");
  EXPECT_EQ(lines[2], "oopen -> 0");  // only then the exact read's own cursor
  // The sequence started at the SET still gives its first row, without a
  // second execution.
  probe.Clear();
  // The sequence's first row survived the exact read in between, and no oexec shows it was not
  // executed again.
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 1);
  EXPECT_EQ(probe.Count("oexec"), 0u);
}

TEST_F(OracleReads, CallsThatWouldBlockAreRepeated) {
  ProbeLog probe;
  InsertFive();
  // The probe makes the next three client calls would-block, so the logon is logged three times
  // blocked and once successful, all with the same uid and thread id.
  kor_ora_set_would_block(3);
  auto f = Open();  // the logon is repeated until it is done
  EXPECT_EQ(probe.With("olog "),
            (std::vector<std::string>{
                "olog uid=ogr/ogr@" + alias_ + " pswd=(null) tid=" + probe.Tid() + " -> -3123",
                "olog uid=ogr/ogr@" + alias_ + " pswd=(null) tid=" + probe.Tid() + " -> -3123",
                "olog uid=ogr/ogr@" + alias_ + " pswd=(null) tid=" + probe.Tid() + " -> -3123",
                "olog uid=ogr/ogr@" + alias_ + " pswd=(null) tid=" + probe.Tid() + " -> 0"}));
  // Five would-block answers spread over SET and NEXT still end with row 1 and no error.
  kor_ora_set_would_block(5);
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 1);
}

TEST_F(OracleReads, ErrorsOfTheClientAsRuntimeErrors) {
  InsertFive();
  // -942 at the column check: 2.
  {
    // The table does not exist, so the column check at open fails and reports not-found.
    OraFile f("GONE FILE,DRIVER('ORACLE'),NAME('ogr.GONE'),OWNER('ogr/ogr@" + alias_ +
                  "'),PRE(G)\nRECORD RECORD\nID LONG\n END\n END\n",
              "GONE");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND);
  }
  // A refused logon: 90 with the status and Oracle's text.
  {
    OraFile f(StudentsDeclaration(alias_), "STUDENTS");
    // A wrong password: the runtime reports the driver error and exposes the client's code and
    // message as strings.
    f.SetOwner("ogr/wrong@" + alias_);
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_DRIVER);
    EXPECT_STREQ(Kor$FILEERRORCODE(), "-1017");
    EXPECT_STREQ(Kor$FILEERRORMSG(), "ORA-01017: invalid username/password; logon denied");
  }
  {
    // An unknown alias also reports the driver error, with the client's code -12154.
    OraFile f(StudentsDeclaration("NOSUCHALIAS"), "STUDENTS");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_DRIVER);
    EXPECT_STREQ(Kor$FILEERRORCODE(), "-12154");
  }
  // A table dropped under an open file: the next statement answers 2.
  {
    auto f = Open();
    // The table is dropped after the open succeeded, so the failure only shows at the SET/NEXT.
    admin_->Ok("DROP TABLE ogr.STUDENTS");
    Kor$FILE_SETk(f->block(), f->key("IDKEY"));
    Kor$FILE_NEXT(f->block());
    EXPECT_EQ(Err(), KOR_ERR_NOT_FOUND);
  }
}

TEST_F(OracleReads, TheColumnCheckAtOpen) {
  const std::string log = Home() + "/check.log";
  // Tracing is switched on through profile strings, so the column check writes its findings to
  // check.log.
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "1").ok());
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "TraceFile", log).ok());
  const std::string head =
      "T FILE,DRIVER('ORACLE'),NAME('ogr.STUDENTS'),OWNER('ogr/ogr@" + alias_ + "'),PRE(T)\n";
  {
    // MISSING is not a column of the table, so the open reports a mismatch and the log lists the
    // six real columns.
    OraFile f(head + "RECORD RECORD\nID LONG\nSURNAME STRING(20)\nMISSING STRING(3)\n END\n END\n",
              "T");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_MISMATCH);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The findings come right after the call that found no seventh column,
  // between the entries of the calls around them.
  const std::string findings =
      " secs\r\n|MISSING| not found\r\nValid Values "
      "are:\r\n|ID|\r\n|SURNAME|\r\n|NAME|\r\n|BORN|\r\n"
      "|SCORE|\r\n|NOTE|\r\nClosing ";
  const std::string whole = text.str();
  const size_t at = whole.find(findings);
  ASSERT_NE(at, std::string::npos) << whole;
  // The nearest " Return Code: " entry before the findings must be -1007; 21 is the length of "
  // Return Code: -1007\r\n".
  const size_t code = whole.rfind(" Return Code: ", at);
  ASSERT_NE(code, std::string::npos);
  EXPECT_EQ(whole.compare(code, 21, " Return Code: -1007\r\n"), 0) << whole;
  {
    // A filler field has no external name.
    OraFile f(head + "RECORD RECORD\nID LONG\n STRING(3)\n END\n END\n", "T");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_NO_EXTERNAL_NAME);
  }
  {
    // A key over a group has no SQL.
    OraFile f(head + "K KEY(T:G)\nRECORD RECORD\nG GROUP\nID LONG\n END\n END\n END\n", "T");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), KOR_ERR_BAD_POSITION);
  }
  {
    // Names compare without quotes and prefixes; the check of a declaration
    // is made once per process.
    OraFile f(head +
                  "RECORD RECORD\nID LONG,NAME('T.ID')\nSURNAME STRING(20),NAME('\"SURNAME\"')\n"
                  " END\n END\n",
              "T");
    Kor$FILE_OPEN(f.block(), kShared);
    EXPECT_EQ(Err(), 0);
  }
}

// The probe starts before the first open. Closing and reopening the same declaration must parse
// the column check ("WHERE 0 = 1") only once.
TEST_F(OracleReads, TheColumnsOfADeclarationAreCheckedOncePerProcess) {
  ProbeLog probe;
  InsertFive();
  auto f = Open();
  Kor$FILE_CLOSE(f->block());
  Kor$FILE_OPEN(f->block(), kShared);
  ASSERT_EQ(Err(), 0);
  std::vector<std::string> checks;
  for (const std::string& text : probe.Parsed())
    if (text.find("WHERE 0 = 1") != std::string::npos) checks.push_back(text);
  EXPECT_EQ(checks, (std::vector<std::string>{"SELECT * FROM ogr.STUDENTS WHERE 0 = 1"}));
}

// Both key values come from the record buffer. NEXT then parses the forward sequence statement and
// PREV the backward one, matching the texts built in statements_test.
TEST_F(OracleReads, TheCatalogueExampleAsSent) {
  ProbeLog probe;
  Session app("app/app@" + alias_);
  app.Ok("CREATE TABLE APP.STUDENTS (ID NUMBER(10,0), SURNAME CHAR(20), NAME CHAR(15))");
  app.Ok("INSERT INTO APP.STUDENTS VALUES (1, 'Kaya', 'Ali')");
  OraFile f("S FILE,DRIVER('ORACLE'),NAME('APP.STUDENTS'),OWNER('app/app@" + alias_ +
                "'),PRE(S)\n"
                "IDKEY KEY(S:ID),PRIMARY\n"
                "NAMEKEY KEY(S:SURNAME,S:NAME)\n"
                "RECORD RECORD\nID LONG\nSURNAME STRING(20)\nNAME STRING(15)\n END\n END\n",
            "S");
  Kor$FILE_OPEN(f.block(), kShared);
  ASSERT_EQ(Err(), 0);
  f.SetString("SURNAME", "Kaya");
  f.SetString("NAME", "Ali");
  Kor$FILE_SETkk(f.block(), f.key("NAMEKEY"));
  Kor$FILE_NEXT(f.block());
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SETkk(f.block(), f.key("NAMEKEY"));
  Kor$FILE_PREV(f.block());
  ASSERT_EQ(Err(), 0);
  const auto parsed = probe.Parsed();
  ASSERT_EQ(parsed.size(), 3u);  // the column check, then kinds 3 and 4
  EXPECT_EQ(parsed[1],
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME >= :SURNAMEk2 AND (SURNAME > "
            ":SURNAMEk2 OR (NAME >= :NAMEk2 ))) ORDER BY SURNAME,NAME");
  EXPECT_EQ(parsed[2],
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME <= :SURNAMEk2 AND (SURNAME < "
            ":SURNAMEk2 OR (NAME <= :NAMEk2 ))) ORDER BY SURNAME DESC,NAME DESC");
}

// The primary key is the first key flagged as primary, else the first without duplicates; here
// SKEY allows duplicates, so IKEY becomes key 2 and is primary.
TEST_F(OracleReads, ThePrimaryKeyIsTheFirstFlaggedElseTheFirstUnique) {
  InsertFive();
  const std::string head =
      "T FILE,DRIVER('ORACLE'),NAME('ogr.STUDENTS'),OWNER('ogr/ogr@" + alias_ + "'),PRE(T)\n";
  const std::string record = "RECORD RECORD\nID LONG\nSURNAME STRING(20)\n END\n END\n";
  {
    // No key flagged: the first without duplicates.
    OraFile f(head + "SKEY KEY(T:SURNAME),DUP\nIKEY KEY(T:ID)\n" + record, "T");
    Kor$FILE_OPEN(f.block(), kShared);
    f.SetLong("ID", 2);
    Kor$FILE_GETfk(f.block(), f.key("IKEY"));
    Kor$FILE_POSITIONf(f.block());
    const std::string pos = kor::PopResult();
    ASSERT_EQ(Err(), 0);
    ASSERT_EQ(pos.size(), 4u + 10);
    EXPECT_EQ(pos[8], 2);  // IKEY is key 2
    // A position on the duplicate key carries the primary key's block.
    Kor$FILE_POSITIONk(f.block(), f.key("SKEY"));
    // 4 + 10 for the primary block plus 5 + 21 for SURNAME(20).
    EXPECT_EQ(kor::PopResult().size(), 4u + 10 + 5 + 21);
  }
  {
    // Only keys with duplicates: no primary key, no file position.
    OraFile f(head + "SKEY KEY(T:SURNAME),DUP\n" + record, "T");
    Kor$FILE_OPEN(f.block(), kShared);
    f.SetString("SURNAME", "Kaya");
    Kor$FILE_GETfk(f.block(), f.key("SKEY"));
    ASSERT_EQ(Err(), 0);
    Kor$FILE_POSITIONf(f.block());
    EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
    EXPECT_EQ(kor::PopResult(), "");
    Kor$FILE_POSITIONk(f.block(), f.key("SKEY"));
    EXPECT_EQ(Err(), 0);
    EXPECT_EQ(kor::PopResult().size(), 4u + 5 + 21);
  }
}

// INDEX() with no components opens without error, but SET, GET and POSITION on it report an
// invalid key.
TEST_F(OracleReads, ADynamicIndexWithoutComponentsIsNotUsable) {
  InsertFive();
  OraFile g("T FILE,DRIVER('ORACLE'),NAME('ogr.STUDENTS'),OWNER('ogr/ogr@" + alias_ +
                "'),PRE(T)\nDYN INDEX()\nRECORD RECORD\nID LONG\n END\n END\n",
            "T");
  Kor$FILE_OPEN(g.block(), kShared);
  ASSERT_EQ(Err(), 0);
  Kor$FILE_SETk(g.block(), g.key("DYN"));
  EXPECT_EQ(Err(), KOR_ERR_INVALID_KEY_FILE);
  Kor$FILE_GETfk(g.block(), g.key("DYN"));
  EXPECT_EQ(Err(), KOR_ERR_INVALID_KEY_FILE);
  Kor$FILE_POSITIONk(g.block(), g.key("DYN"));
  EXPECT_EQ(Err(), KOR_ERR_INVALID_KEY_FILE);
  // Pops what POSITIONk pushed; the value is not used.
  kor::PopResult();
}

TEST_F(OracleReads, WatchIsArmedForTheNextRead) {
  InsertFive();
  auto f = Open();
  Kor$FILE_WATCH(f->block());
  EXPECT_EQ(Err(), 0);
  f->SetLong("ID", 2);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  // After WATCH and a read, this property reads back as "1".
  Kor$FILE_GET_PROPERTY(f->block(), 29444, 0);
  EXPECT_EQ(kor::PopResult(), "1");
}

TEST_F(OracleReads, NullIndicatorsByFieldAddress) {
  Insert(1, "'Kaya'", "NULL", "NULL", "NULL", "NULL");
  auto f = Open();
  f->SetLong("ID", 1);
  Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
  ASSERT_EQ(Err(), 0);
  // Asks the NULL operation about a field by its buffer address and declared size.
  auto null_of = [&](const char* label) {
    return f->Entry(KOR_OP_NULL, {reinterpret_cast<intptr_t>(f->At(label)),
                                  static_cast<intptr_t>(f->Field(label).size)});
  };
  EXPECT_EQ(null_of("SURNAME"), 0);
  EXPECT_EQ(null_of("NAME"), 1);
  EXPECT_EQ(null_of("BORN"), 1);
  EXPECT_EQ(null_of("NOTE"), 1);
  f->Entry(KOR_OP_SETNULL, {reinterpret_cast<intptr_t>(f->At("SURNAME")), 20});
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(null_of("SURNAME"), 1);
  f->Entry(KOR_OP_SETNONNULL, {reinterpret_cast<intptr_t>(f->At("NAME")), 15});
  EXPECT_EQ(null_of("NAME"), 0);
  // An address inside no column.
  f->Entry(KOR_OP_NULL, {reinterpret_cast<intptr_t>(f->At("SURNAME") + 1), 1});
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  // Operation 88: one character per column, in select-list order.
  Kor$PushString("011001", 6);
  f->Entry(KOR_OP_UNNAMED_88);
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(null_of("ID"), 0);
  EXPECT_EQ(null_of("SURNAME"), 1);
  EXPECT_EQ(null_of("NAME"), 1);
  EXPECT_EQ(null_of("BORN"), 0);
  EXPECT_EQ(null_of("SCORE"), 0);
  EXPECT_EQ(null_of("NOTE"), 1);
  // Operation 88 consumed the pushed string, so the stack is empty.
  EXPECT_EQ(Kor$StackDepth(), 0);
}

}  // namespace
}  // namespace ora_test
