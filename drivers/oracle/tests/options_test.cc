// The driver's switches (driver string, key names, SEND), its properties and
// SQL pass-through, against the stand-in; statements checked in the probe
// client's call log.
#include "oracle_harness.h"

namespace ora_test {
namespace {

// Every open in this file asks for read and write access with no sharing denied.
constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

// The students' declaration with a driver string and a key name of its own.
std::string Declaration(const std::string& alias, const std::string& options,
                        const std::string& idkey_name = "") {
  // Empty options give no OPTIONS clause; a key name is added after the primary key line, which
  // the declaration must contain, e.g. "IDKEY/WHERE=ID <> 2" gives
  // "KEY(STU:ID),PRIMARY,NAME('IDKEY/WHERE=ID <> 2')".
  std::string d = StudentsDeclaration(alias, options.empty() ? "" : ",OPTIONS('" + options + "')");
  if (!idkey_name.empty()) {
    const std::string line = "KEY(STU:ID),PRIMARY";
    d.replace(d.find(line), line.size(), line + ",NAME('" + idkey_name + "')");
  }
  return d;
}

class OracleOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe log starts first so the setup statements are logged too; the three rows (scores
    // 12.5, 7 and 30) are what the WHERE tests below count on.
    probe_ = std::make_unique<ProbeLog>();
    alias_ = NewDatabase();
    admin_ = std::make_unique<Session>("ogr/ogr@" + alias_);
    ASSERT_EQ(admin_->status(), 0);
    CreateStudents(*admin_);
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (1, 'Kaya', 'Ali', NULL, 12.5, 'bir')");
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (2, 'Demir', 'Veli', NULL, 7, NULL)");
    admin_->Ok("INSERT INTO ogr.STUDENTS VALUES (3, 'Arslan', 'Can', NULL, 30, NULL)");
  }
  // Builds the file without opening it, for the tests that send switches or SQL to a closed file.
  std::unique_ptr<OraFile> Make(const std::string& options = "", const std::string& idkey = "") {
    return std::make_unique<OraFile>(Declaration(alias_, options, idkey), "STUDENTS");
  }
  std::unique_ptr<OraFile> Open(const std::string& options = "", const std::string& idkey = "") {
    auto f = Make(options, idkey);
    Kor$FILE_OPEN(f->block(), kShared);
    EXPECT_EQ(Err(), 0) << Kor$FILEERRORCODE() << " " << Kor$FILEERRORMSG();
    return f;
  }
  // The text goes with its length, and the reply is whatever the driver left for kor::PopResult.
  static std::string Send(OraFile& f, const std::string& text) {
    Kor$FILE_SEND(f.block(), text.c_str(), static_cast<int32_t>(text.size()));
    return kor::PopResult();
  }
  static std::string Get(OraFile& f, int number) {
    Kor$FILE_GET_PROPERTY(f.block(), number, 0);
    return kor::PopResult();
  }
  static void Set(OraFile& f, int number, const std::string& value) {
    Kor$FILE_SET_PROPERTY(f.block(), number, 0, value.c_str(), static_cast<int32_t>(value.size()));
  }
  // The IDs read with NEXT to the end of the sequence.
  static std::vector<int> ReadAll(OraFile& f) {
    std::vector<int> ids;
    // The guard stops a sequence that never ends after 100 reads; any error ends the loop
    // unchecked, and the IDs are sorted so the order of the sequence does not matter.
    for (int guard = 0; guard < 100; ++guard) {
      Kor$FILE_NEXT(f.block());
      if (Err() != 0) break;
      ids.push_back(f.Long("ID"));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The last statement parsed that starts with head.
  std::string LastParsed(const std::string& head) const {
    // rfind at position 0 is a prefix test; the last parsed statement that matches wins, and none
    // gives an empty string.
    std::string last;
    for (const std::string& t : probe_->Parsed())
      if (t.rfind(head, 0) == 0) last = t;
    return last;
  }

  std::unique_ptr<ProbeLog> probe_;
  std::string alias_;
  std::unique_ptr<Session> admin_;
};

// Each reply is the switch's value before the send: "/logonscreen=FALSE" answers TRUE and the bare
// query after it FALSE. Names are matched in any case; "TRUE" and "true" turn a switch on, while
// "yes", "0" and an empty value turn it off. Switches with no value to report answer empty.
TEST_F(OracleOptions, SwitchRepliesGiveTheValueBeforeTheChange) {
  struct Case {
    const char* send;
    const char* reply;
  };
  const Case cases[] = {
      {"/LOGONSCREEN", "TRUE"},
      {"/logonscreen=FALSE", "TRUE"},
      {"/LOGONSCREEN", "FALSE"},
      {"/LogonScreen=TRUE", "FALSE"},
      {"/LOGONSCREEN=yes", "TRUE"},
      {"/LOGONSCREEN", "FALSE"},
      {"/NOPRIMARY", "FALSE"},
      {"/NOPRIMARY=TRUE", "FALSE"},
      {"/noprimary", "TRUE"},
      {"/NOPRIMARY=0", "TRUE"},
      {"/NOPRIMARY", "FALSE"},
      {"/USEPRIMARY=true", "FALSE"},
      {"/USEPRIMARY", "TRUE"},
      {"/USEPRIMARY=", "TRUE"},
      {"/USEPRIMARY", "FALSE"},
      {"/PERSONAL", ""},
      {"/ENDSELECT", ""},
      {"/HINT=FIRST_ROWS", ""},
      {"IGNORESTATUS", ""},
      {"HELD", ""},
      {"QUICKSCAN", ""},
  };
  auto f = Open();
  for (const Case& c : cases) {
    EXPECT_EQ(Send(*f, c.send), c.reply) << c.send;
    EXPECT_EQ(Err(), 0) << c.send;
  }
}

TEST_F(OracleOptions, LogonScreenSwitchAloneChangesNothingOnANewFile) {
  auto f = Make();
  // On a file never opened the bare query answers TRUE twice: asking alone changes nothing.
  EXPECT_EQ(Send(*f, "/LOGONSCREEN"), "TRUE");
  EXPECT_EQ(Send(*f, "/LOGONSCREEN"), "TRUE");
}

TEST_F(OracleOptions, HintsComeFromTheDriverStringTheKeyNameAndSend) {
  // The file's hint ALL_ROWS is used for record order, while the IDKEY name carries a hint of its
  // own; the statement texts below must match to the space, the double space before ORDER BY
  // included.
  auto f = Open("/HINT=ALL_ROWS", "IDKEY/HINT=INDEX(S IDX)");
  // The file's hint; then the key's in place of it.
  Kor$FILE_SETf(f->block());
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(LastParsed("SELECT"),
            "SELECT /*+ ALL_ROWS */ ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS ");
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(
      LastParsed("SELECT"),
      "SELECT /*+ INDEX(S IDX) */ ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS  ORDER BY ID");
  // A one-shot hint for the next statement only; an empty one removes it.
  EXPECT_EQ(Send(*f, "/HINT=FIRST_ROWS"), "");
  Kor$FILE_SETf(f->block());
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(LastParsed("SELECT"),
            "SELECT /*+ FIRST_ROWS */ ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS ");
  // A pending one-shot hint is cleared by an empty one, so the next statement falls back to the
  // file's ALL_ROWS.
  Send(*f, "/HINT=FIRST_ROWS");
  Send(*f, "/HINT=");
  Kor$FILE_SETf(f->block());
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(LastParsed("SELECT"),
            "SELECT /*+ ALL_ROWS */ ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS ");
  // Property 29249 is the one-shot hint too.
  Set(*f, 29249, "RULE");
  Kor$FILE_SETf(f->block());
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(LastParsed("SELECT"),
            "SELECT /*+ RULE */ ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS ");
}

TEST_F(OracleOptions, AFileWhereStaysAndAOneShotWhereLastsOneSequence) {
  // Traced: the file's WHERE gives IDs 2 and 3; the one-shot SCORE > 10 is added to it, leaving
  // only 3 (score 30, not 7); the SET after that drops the one-shot; the property's WHERE with ID
  // > 1 then leaves only 2.
  auto f = Open("/WHERE=ID > 1");
  Kor$FILE_SETf(f->block());
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{2, 3}));
  EXPECT_EQ(Send(*f, "/WHERE=SCORE > 10"), "");
  Kor$FILE_SETf(f->block());
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{3}));
  // The next SET clears it; the file's WHERE stays.
  Kor$FILE_SETf(f->block());
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{2, 3}));
  // Property 29219 is the same one-shot WHERE.
  Set(*f, 29219, "SURNAME = 'Demir'");
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{2}));
}

TEST_F(OracleOptions, AKeyWhereFiltersThatKeysSequences) {
  // The key's WHERE applies on every SET of IDKEY but not to NAMEKEY, which still reads all three.
  auto f = Open("", "IDKEY/WHERE=ID <> 2");
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{1, 3}));
  Kor$FILE_SETk(f->block(), f->key("IDKEY"));
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{1, 3}));
  Kor$FILE_SETk(f->block(), f->key("NAMEKEY"));
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{1, 2, 3}));
}

TEST_F(OracleOptions, PropertiesTable) {
  struct Case {
    int number;
    const char* set;     // nullptr: not set
    const char* expect;  // GET_PROPERTY afterwards
  };
  // 29252 keeps free text and an empty value clears it; 29505 reads 1 before any set, keeps 25,
  // and reads 1 again after 0; 29185 and 29249 read back empty after being set.
  const Case cases[] = {
      {29252, nullptr, ""}, {29252, "serbest metin", "serbest metin"},
      {29252, "", ""},      {29505, nullptr, "1"},
      {29505, "25", "25"},  {29505, "0", "1"},
      {29185, "x", ""},     {29249, "FIRST_ROWS", ""},
  };
  auto f = Open();
  for (const Case& c : cases) {
    if (c.set != nullptr) {
      Set(*f, c.number, c.set);
      EXPECT_EQ(Err(), 0) << c.number;
    }
    EXPECT_EQ(Get(*f, c.number), c.expect) << c.number << " " << (c.set ? c.set : "-");
  }
}

TEST_F(OracleOptions, APassThroughSelectIsReadWithNextAndSetFileReadsTheTableAgain) {
  auto f = Open();
  const std::string sql = "SELECT ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS WHERE ID = 2";
  // The leading spaces are dropped: property 29184 gives back the text without them, and the reply
  // is "0".
  EXPECT_EQ(Send(*f, "  " + sql), "0");
  EXPECT_EQ(Get(*f, 29184), sql);
  Kor$FILE_NEXT(f->block());
  ASSERT_EQ(Err(), 0);
  EXPECT_EQ(f->Long("ID"), 2);
  EXPECT_EQ(f->String("SURNAME"), "Demir");
  // A pass-through result is read forward only, and with one row the second NEXT finds no record;
  // SETf then reads the table again.
  Kor$FILE_PREV(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NOT_SERVED);
  Kor$FILE_NEXT(f->block());
  EXPECT_EQ(Err(), KOR_ERR_NO_RECORD);
  Kor$FILE_SETf(f->block());
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{1, 2, 3}));
  // Property 29184 runs SQL the same way.
  Set(*f, 29184, "select ID,SURNAME,NAME,BORN,SCORE,NOTE FROM ogr.STUDENTS WHERE ID > 1");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(ReadAll(*f), (std::vector<int>{2, 3}));
}

TEST_F(OracleOptions, CallRunsAnAnonymousBlock) {
  auto f = Open();
  probe_->Clear();
  // Both forms become the same block, the trailing semicolon dropped; MYPROC is not there, so each
  // run fails on the server with -6550 and the reply is "90".
  for (const char* text : {"CALL MYPROC(1)", "call MYPROC(1);"}) {
    EXPECT_EQ(Send(*f, text), "90") << text;
    EXPECT_EQ(Err(), KOR_ERR_DRIVER);
    EXPECT_STREQ(Kor$FILEERRORCODE(), "-6550");
  }
  // Both are one block, parsed once and run twice.
  EXPECT_EQ(probe_->Parsed(), std::vector<std::string>{"BEGIN MYPROC(1); END;"});
  EXPECT_EQ(probe_->Count("oexec -> -6550"), 2u);
}

TEST_F(OracleOptions, OtherStatementsRunOnceAndAClosedFileConnectsForThem) {
  auto f = Open();
  // The NORESULT word is taken off and leaves the leading space in the parsed text; the NAME value
  // comes back padded with spaces to the column's width.
  EXPECT_EQ(Send(*f, "NORESULT UPDATE ogr.STUDENTS SET NAME = 'Bir' WHERE ID = 1"), "0");
  EXPECT_EQ(LastParsed(" UPDATE"), " UPDATE ogr.STUDENTS SET NAME = 'Bir' WHERE ID = 1");
  EXPECT_EQ(admin_->Value("SELECT NAME FROM ogr.STUDENTS WHERE ID = 1"), "Bir            ");
  EXPECT_EQ(Send(*f, "DELETE FROM ogr.STUDENTS WHERE ID = 3"), "0");
  EXPECT_EQ(admin_->Value("SELECT COUNT(*) FROM ogr.STUDENTS"), "2");
  EXPECT_EQ(Send(*f, "DELETE FROM ogr.NOTHERE"), "2");

  f.reset();
  auto closed = Make();
  // A closed file answers SELECT and CALL with "37", but runs other statements by connecting for
  // them.
  EXPECT_EQ(Send(*closed, "SELECT ID FROM ogr.STUDENTS"), "37");
  EXPECT_EQ(Send(*closed, "CALL P"), "37");
  probe_->Clear();
  // The program's texts are in the ANSI code page, as the client's.
  EXPECT_EQ(Send(*closed, Ansi("UPDATE ogr.STUDENTS SET NAME = 'İki' WHERE ID = 2")), "0");
  EXPECT_EQ(admin_->Value("SELECT NAME FROM ogr.STUDENTS WHERE ID = 2"), "İki            ");
  // Connected for the one call, logged off after it.
  EXPECT_EQ(probe_->Count("ologof"), 1u);
}

}  // namespace
}  // namespace ora_test

namespace ora_test {
namespace {

// Reads the whole file into one string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(OracleOptions, TheCallLogHasAnEntryForEveryCall) {
  const std::string log = Home() + "/calls.log";
  // The old log is removed and tracing is turned on through the profile, so the log holds only
  // this test's calls; tracing is turned off again before reading.
  std::filesystem::remove(log);
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "1").ok());
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "TraceFile", log).ok());
  {
    auto f = Open();
    f->SetLong("ID", 1);
    Kor$FILE_GETfk(f->block(), f->key("IDKEY"));
    ASSERT_EQ(Err(), 0);
    f->SetString("SURNAME", "Yılmaz");
    // Only SURNAME changed, so the single UPDATE checked below sets that column alone, with the
    // primary key in its WHERE.
    Kor$FILE_PUTf(f->block());
    ASSERT_EQ(Err(), 0);
    KorFileBlock* files[] = {f->block()};
    Kor$LOGOUT(0, files, 1);
    Kor$COMMIT();
  }
  ASSERT_TRUE(kor::platform::WriteProfileString("ZXORACLE", "Trace", "0").ok());
  const std::string text = Utf8(ReadText(log));
  const std::string tail = " Return Code: 0\r\n Time Taken: ";
  for (const std::string& entry : {
           "Connecting ogr@" + alias_ + " " + tail,
           std::string("Setting Auto commit to ON ") + tail,
           std::string("Setting Auto commit to OFF ") + tail,
           std::string("Commiting transaction") + tail,
           std::string("Getting information for field 1 ") + tail,
           // The one UPDATE, of the one column changed.
           std::string(" Cursor "),
           std::string(": UPDATE ogr.STUDENTS SET SURNAME = :SURNAME_ WHERE ID = :IDk1  ") + tail,
           std::string("Binding :SURNAME_ with type CHAR with value Yılmaz               for "
                       "ogr.STUDENTS Cursor "),
           std::string("Binding :IDk1 with type INT with value 1 for ogr.STUDENTS Cursor "),
           std::string(" Return Code: 0\r\nModified 1 row\r\n Time Taken: "),
           std::string("Fetching 1 Records for ogr.STUDENTS Cursor "),
           std::string("Binding field 6 ogr.STUDENTS Cursor "),
           std::string("Closing ogr.STUDENTS Cursor "),
           "DisConnecting ogr@" + alias_ + " " + tail,
       })
    EXPECT_NE(text.find(entry), std::string::npos) << entry << "\n" << text;
  // The password is never written; one UPDATE only.
  EXPECT_EQ(text.find("ogr/ogr"), std::string::npos);
  size_t updates = 0;
  // Each search starts one past the last match, so every ": UPDATE" is counted once.
  for (size_t at = text.find(": UPDATE"); at != std::string::npos;
       at = text.find(": UPDATE", at + 1))
    ++updates;
  EXPECT_EQ(updates, 1u);
}

TEST_F(OracleOptions, LogFileSwitchesStartAndStopASharedLog) {
  const std::string log = Home() + "/shared.log";
  std::filesystem::remove(log);
  auto a = Open();
  auto b = Open();
  // File a starts the log with its text and b through property 29218 with none, so both "Log
  // started" lines must open the file in that order.
  EXPECT_EQ(Send(*a, "/LOGFILE=" + log + " [" + Ansi("başla") + "]"), "");
  Set(*b, 29218, log);
  // A log already open stays as it is.
  EXPECT_EQ(Send(*a, "/LOGFILE=" + log + " [again]"), "");
  Kor$FILE_SETf(b->block());
  EXPECT_EQ(Send(*a, "/LOGFILE [" + Ansi("bitti") + "]"), "");
  Kor$FILE_NEXT(b->block());
  // The second NEXT needs a new fetch, which b logs after a has stopped.
  Kor$FILE_NEXT(b->block());  // past the rows of the first fetch
  const std::string text = Utf8(ReadText(log));
  EXPECT_EQ(text.rfind("Oracle 5.002.04.023 Log started: başla\r\n"
                       "Oracle 5.002.04.023 Log started: \r\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.find("again"), std::string::npos);
  const size_t stopped = text.find("Log stopped: bitti\r\n");
  ASSERT_NE(stopped, std::string::npos) << text;
  // The other file goes on logging into it; the stopped one does not.
  EXPECT_NE(text.find("Fetching", stopped), std::string::npos) << text;
}

}  // namespace
}  // namespace ora_test
