// The SQL shapes the application and the Oracle driver send, each against a
// small data set, with the rows Oracle gives for it (from Oracle's
// documented semantics: blank-padded CHAR comparison, '' as NULL, implicit
// number/text/date conversions, NLS date format DD/MM/YYYY, NULLs sorting
// last, rownum before ORDER BY, (+) outer joins).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "oci_test_util.h"

using oci_test::Conn;
using oci_test::Flat;

namespace {

// Fixture shared by every case: one database per suite, holding tables owned by ogr and one table
// owned by personel. The case bodies only read it, except the few cases that create and drop their
// own tables. The alias and the setup failure are kept as static pointers, which stay null until
// they are set.
class Conformance : public ::testing::Test {
 protected:
  // The data set is built once for the suite. GoogleTest only skips the
  // cases when SetUpTestSuite fails, so a failed step is kept and fails
  // every case (SetUp) with the statement and Oracle's message.
  static void SetUpTestSuite() {
    // Only exceptions derived from std::exception are caught, and what() becomes the message shown
    // by every case.
    try {
      BuildDataSet();
    } catch (const std::exception& e) {
      // A non-null setup_error_ is the only sign of failure that SetUp checks; alias_ may already
      // be set when this happens.
      setup_error_ = new std::string(e.what());
    }
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case dereferences alias_
    // after a failed build.
    if (setup_error_) FAIL() << "building the data set failed: " << *setup_error_;
  }
  static void BuildDataSet() {
    // The alias is set first, so connections made later in the build, and every case body, can use
    // it. If NewDatabase throws, alias_ stays null, but SetUp fails before any body runs.
    alias_ = new std::string(oci_test::NewDatabase("conf"));
    // The system account only creates the two users; each table is then created by the connection
    // of the schema that owns it.
    Conn sys("system/manager@" + *alias_);
    sys.Ok("CREATE USER ogr IDENTIFIED BY ogr");
    sys.Ok("CREATE USER personel IDENTIFIED BY p");
    Conn c("ogr/ogr@" + *alias_);
    // OSSPUAN is NUMBER(7,3) for the scale cases, DOGYER is CHAR(4), MEZTAR is a DATE that keeps a
    // time of day, and OGRSTA/OGRCINS are one-character CHARs.
    c.Ok(
        "CREATE TABLE KIMLIK1 (KAYYIL NUMBER(5,0), BIRKOD NUMBER(5,0), BOLKOD NUMBER(5,0),"
        " SIRNUM NUMBER(5,0), OGRSTA CHAR(1), OGRCINS CHAR(1), OGRADI VARCHAR2(25),"
        " OGRSOY VARCHAR2(25), DOGYER CHAR(4), MEZTAR DATE, OSSPUAN NUMBER(7,3))");
    // The unique key order (KAYYIL, BIRKOD, BOLKOD, SIRNUM) is the key the range-template cases
    // walk. Its first row (2015, 1, 2, 1) is the duplicate that the ORA-00001 error case expects
    // to hit.
    c.Ok("CREATE UNIQUE INDEX KIMLKEY ON KIMLIK1 (KAYYIL, BIRKOD, BOLKOD, SIRNUM)");
    const char* rows[] = {
        "2015, 1, 2, 1, 'K', 'E', 'Ali', 'YILMAZ', '3401', TO_DATE('15/06/2015 "
        "10:30:00','DD/MM/YYYY HH24:MI:SS'), 312.5",
        "2015, 1, 2, 2, 'K', 'K', 'Ayşe', 'YILDIZ', '0601', NULL, 280.125",
        "2014, 1, 3, 1, 'S', 'E', 'Ömer', 'ŞAHİN', '3402', TO_DATE('01/09/2016','DD/MM/YYYY'), "
        "NULL",
        "2014, 2, 1, 7, 'M', 'K', 'İpek', 'ÇELİK', '0601', TO_DATE('30/06/2015','DD/MM/YYYY'), 301",
        "2013, 2, 1, 9, 'A', 'E', 'Işık', 'AKSOY', NULL, NULL, 250.75",
    };
    // Each row text is the inside of a VALUES list, so it must give all eleven columns in table
    // order.
    for (const char* r : rows) c.Ok(std::string("INSERT INTO KIMLIK1 VALUES (") + r + ")");
    // The department (3, 1) 'Dil' has no KIMLIK1 row and a NULL ESDBLKD, which gives 'Dil|<null>'
    // in the outer join and 'yok' through NVL.
    c.Ok(
        "CREATE TABLE BOLUM1 (BIRKOD NUMBER(5), BOLKOD NUMBER(5), BOLADI VARCHAR2(41), ESDBLKD "
        "CHAR(4))");
    c.Ok("INSERT INTO BOLUM1 VALUES (1, 2, 'Fizik', '0102')");
    c.Ok("INSERT INTO BOLUM1 VALUES (1, 3, 'Kimya', '0103')");
    c.Ok("INSERT INTO BOLUM1 VALUES (2, 1, 'Tarih', '0201')");
    c.Ok("INSERT INTO BOLUM1 VALUES (3, 1, 'Dil', NULL)");
    // SICILNO is CHAR(10): 'S1' matches pkimlik twice (DKOD 10 and 12), while 'S2' has no match
    // and gives '11|<null>' in the cross-schema outer join.
    c.Ok(
        "CREATE TABLE EHDPROG1 (DKOD NUMBER(7), SAAT1 NUMBER(3), SAAT2 NUMBER(3), SICILNO "
        "CHAR(10))");
    c.Ok("INSERT INTO EHDPROG1 VALUES (10, 1, 0, 'S1')");
    c.Ok("INSERT INTO EHDPROG1 VALUES (11, 0, 1, 'S2')");
    c.Ok("INSERT INTO EHDPROG1 VALUES (12, 1, 1, 'S1')");
    // USRNAME is CHAR(10), so fetched names come back padded to ten characters ('banu' plus six
    // blanks). STATU is CHAR(2) text that the cases compare with numbers.
    c.Ok("CREATE TABLE KULLANICI12 (USRNAME CHAR(10), STATU CHAR(2), BIRKODU NUMBER(5))");
    c.Ok("INSERT INTO KULLANICI12 VALUES ('ahmet', '00', 0)");
    c.Ok("INSERT INTO KULLANICI12 VALUES ('banu', '44', 1)");
    c.Ok("INSERT INTO KULLANICI12 VALUES ('cem', '99', 1)");
    // The personel schema supplies the owner-qualified and cross-schema cases. 'S3' is reached
    // only by the owner-qualified query, since no EHDPROG1 row refers to it.
    Conn p("personel/p@" + *alias_);
    p.Ok("CREATE TABLE pkimlik (SICILNO CHAR(10), AD VARCHAR2(20))");
    p.Ok("INSERT INTO pkimlik VALUES ('S1', 'Hoca Bir')");
    p.Ok("INSERT INTO pkimlik VALUES ('S3', 'Hoca Üç')");
  }
  // Either pointer may still be null here, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete alias_;
    delete setup_error_;
  }
  static std::string* alias_;
  static std::string* setup_error_;
};
std::string* Conformance::alias_ = nullptr;
std::string* Conformance::setup_error_ = nullptr;

// One query and the rows expected from it, as Flat gives them: columns joined by '|', NULL as
// '<null>', and CHAR values with their padding.
struct Case {
  const char* what;
  const char* sql;
  std::vector<std::string> rows;
};

// Expected rows are traced from the data set above. For example, the key-range template KAYYIL >=
// 2014 AND (KAYYIL > 2014 OR SIRNUM >= 7) keeps (2014,7), (2015,1) and (2015,2). For the date
// arithmetic, MEZTAR 15/06/2015 10:30 plus one day is 16/06/2015, and TRUNC(MEZTAR) minus
// 01/06/2015 is 14 whole days. The last case gives 100/2/5 = 10 and 30/06/2015 + 1 - 2 + 3 =
// 02/07/2015.
const Case kCases[] = {
    {"select list and ORDER BY",
     "SELECT KAYYIL,SIRNUM FROM ogr.KIMLIK1 ORDER BY KAYYIL,SIRNUM",
     {"2013|9", "2014|1", "2014|7", "2015|1", "2015|2"}},
    {"star, hint, quoted owner",
     "SELECT /*+ INDEX(KIMLIK1 KIMLKEY) */ * FROM \"OGR\".\"KIMLIK1\" WHERE SIRNUM = 9",
     {"2013|2|1|9|A|E|Işık|AKSOY|<null>|<null>|250.75"}},
    {"DESC and NULLs first when descending",
     "SELECT OSSPUAN FROM KIMLIK1 ORDER BY OSSPUAN DESC",
     {"<null>", "312.5", "301", "280.125", "250.75"}},
    {"NULLs last when ascending",
     "SELECT DOGYER FROM KIMLIK1 ORDER BY DOGYER",
     {"0601", "0601", "3401", "3402", "<null>"}},
    {"range template of a key (kind 3)",
     "SELECT KAYYIL,SIRNUM FROM KIMLIK1 WHERE (KAYYIL >= 2014 AND (KAYYIL > 2014 OR (SIRNUM >= 7 "
     "))) ORDER BY KAYYIL,SIRNUM",
     {"2014|7", "2015|1", "2015|2"}},
    {"range template backwards (kind 4)",
     "SELECT KAYYIL,SIRNUM FROM KIMLIK1 WHERE (KAYYIL <= 2014 AND (KAYYIL < 2014 OR (SIRNUM <= 1 "
     "))) ORDER BY KAYYIL DESC,SIRNUM DESC",
     {"2014|1", "2013|9"}},
    {"CHAR compared blank-padded",
     "SELECT USRNAME FROM KULLANICI12 WHERE USRNAME = 'banu'",
     {"banu      "}},
    {"CHAR literal with trailing blanks",
     "SELECT USRNAME FROM KULLANICI12 WHERE USRNAME = 'cem  '",
     {"cem       "}},
    {"text column against number",
     "SELECT USRNAME FROM KULLANICI12 WHERE STATU <> 44 ORDER BY USRNAME",
     {"ahmet     ", "cem       "}},
    {"number column against text",
     "SELECT BOLADI FROM BOLUM1 WHERE BIRKOD > '1' ORDER BY BOLADI",
     {"Dil", "Tarih"}},
    {"SUBSTR compared with a number",
     "SELECT BOLADI FROM BOLUM1 WHERE SUBSTR(ESDBLKD,1,2) = 01 ORDER BY BOLKOD",
     {"Fizik", "Kimya"}},
    {"SUBSTR of a NUMBER column",
     "SELECT DKOD FROM EHDPROG1 WHERE substr(saat1,1,1) = 1 ORDER BY DKOD",
     {"10", "12"}},
    {"TRUNC(date,'YYYY') against DD/MM/YYYY text",
     "SELECT SIRNUM FROM KIMLIK1 where  TRUNC(MEZTAR,'YYYY')  = '01/01/2015' ORDER BY "
     "BIRKOD,BOLKOD,KAYYIL,SIRNUM",
     {"1", "7"}},
    {"DATE keeps the time of day",
     "SELECT TO_CHAR(MEZTAR,'DD.MM.YYYY HH24:MI:SS') FROM KIMLIK1 WHERE SIRNUM = 1 AND KAYYIL = "
     "2015",
     {"15.06.2015 10:30:00"}},
    {"DATE fetched as text uses DD/MM/YYYY",
     "SELECT MEZTAR FROM KIMLIK1 WHERE KAYYIL = 2014 AND SIRNUM = 7",
     {"30/06/2015"}},
    {"LIKE is case-sensitive",
     "SELECT OGRSOY FROM KIMLIK1 WHERE OGRSOY LIKE 'YIL%' ORDER BY OGRSOY",
     {"YILDIZ", "YILMAZ"}},
    {"LIKE no match on case", "SELECT OGRSOY FROM KIMLIK1 WHERE OGRSOY LIKE 'yil%'", {}},
    {"IS NULL / IS NOT NULL",
     "SELECT SIRNUM FROM KIMLIK1 WHERE MEZTAR IS NULL AND OSSPUAN IS NOT NULL ORDER BY SIRNUM",
     {"2", "9"}},
    {"IN list and OR chain",
     "SELECT SIRNUM FROM KIMLIK1 WHERE OGRSTA IN ('S','M') AND (  OGRSTA   = 'S' OR    OGRSTA =    "
     "'M' ) ORDER BY SIRNUM",
     {"1", "7"}},
    {"NOT and parentheses",
     "SELECT SIRNUM FROM KIMLIK1 WHERE NOT (OGRSTA = 'K' OR OGRSTA = 'A') ORDER BY SIRNUM",
     {"1", "7"}},
    {"'' is NULL", "SELECT count(*) FROM KIMLIK1 WHERE OGRADI = ''", {"0"}},
    {"COUNT(*)", "SELECT COUNT(*) FROM ogr.KIMLIK1", {"5"}},
    {"COUNT ( DISTINCT col )", "SELECT COUNT ( DISTINCT KAYYIL ) FROM ogr.KIMLIK1", {"3"}},
    {"rownum limit before counting", "SELECT COUNT(*) FROM ogr.KIMLIK1 WHERE rownum <= 3", {"3"}},
    {"WHERE 0 = 1", "SELECT * FROM KIMLIK1 WHERE 0 = 1", {}},
    {"FOR UPDATE NOWAIT (no other writer)",
     "SELECT SIRNUM FROM KIMLIK1 WHERE SIRNUM = 9 FOR UPDATE NOWAIT",
     {"9"}},
    {"TO_CHAR(number,'00') keeps the sign blank",
     "SELECT BOLADI FROM BOLUM1 WHERE trim(esdblkd)  = '0102' and "
     "replace(to_char(birkod,'00')||to_char(bolkod,'00'),' ','') <>'0103' order by birkod,bolkod",
     {"Fizik"}},
    {"TO_CHAR pieces",
     "SELECT to_char(birkod,'00')||to_char(bolkod,'00') FROM BOLUM1 WHERE BOLKOD = 2",
     {" 01 02"}},
    {"NVL, UPPER, LOWER, ||",
     "SELECT NVL(ESDBLKD,'yok') || '-' || UPPER(BOLADI) || LOWER('ABC') FROM BOLUM1 ORDER BY "
     "BIRKOD, BOLKOD",
     {"0102-FIZIKabc", "0103-KIMYAabc", "0201-TARIHabc", "yok-DILabc"}},
    {"REPLACE and SUBSTR",
     "SELECT REPLACE(SUBSTR(BOLADI,2,3),'i','I') FROM BOLUM1 WHERE BOLKOD = 2",
     {"IzI"}},
    {"NLSSORT orders by Turkish rules",
     "SELECT OGRADI FROM KIMLIK1 ORDER BY NLSSORT(OGRADI)",
     {"Ali", "Ayşe", "Işık", "İpek", "Ömer"}},
    {"binary order without NLSSORT",
     "SELECT OGRADI FROM KIMLIK1 ORDER BY OGRADI",
     {"Ali", "Ayşe", "Işık", "Ömer", "İpek"}},
    {"NLSSORT range on a bind-free literal",
     "SELECT OGRADI FROM KIMLIK1 WHERE NLSSORT(OGRADI) >= NLSSORT('İ') ORDER BY NLSSORT(OGRADI)",
     {"İpek", "Ömer"}},
    {"(+) outer join",
     "SELECT B.BOLADI, K.SIRNUM FROM BOLUM1 B, KIMLIK1 K WHERE B.BIRKOD = K.BIRKOD (+) AND "
     "B.BOLKOD = K.BOLKOD (+) ORDER BY B.BIRKOD, B.BOLKOD, K.SIRNUM",
     {"Fizik|1", "Fizik|2", "Kimya|1", "Tarih|7", "Tarih|9", "Dil|<null>"}},
    {"(+) join across schemas",
     "SELECT E.DKOD, P.AD FROM ogr.EHDPROG1 E, personel.pkimlik P WHERE E.SICILNO = P.SICILNO (+) "
     "ORDER BY E.DKOD",
     {"10|Hoca Bir", "11|<null>", "12|Hoca Bir"}},
    {"inner join with aliases",
     "SELECT K.OGRADI, B.BOLADI FROM KIMLIK1 K, BOLUM1 B WHERE K.BIRKOD = B.BIRKOD AND K.BOLKOD = "
     "B.BOLKOD AND K.OGRSTA = 'K' ORDER BY K.SIRNUM",
     {"Ali|Fizik", "Ayşe|Fizik"}},
    {"GROUP BY with COUNT",
     "SELECT KAYYIL, COUNT(*) FROM KIMLIK1 GROUP BY KAYYIL ORDER BY KAYYIL",
     {"2013|1", "2014|2", "2015|2"}},
    {"NUMBER(7,3) keeps its scale", "SELECT OSSPUAN * 2 FROM KIMLIK1 WHERE SIRNUM = 2", {"560.25"}},
    {"division is not integral", "SELECT 7/2, MOD(7,2) FROM DUAL", {"3.5|1"}},
    {"DUAL and SYSDATE",
     "SELECT COUNT(*) FROM DUAL WHERE SYSDATE > TO_DATE('01/01/2020','DD/MM/YYYY')",
     {"1"}},
    {"date arithmetic",
     "SELECT TO_CHAR(MEZTAR + 1, 'DD/MM/YYYY'), TRUNC(MEZTAR) - TO_DATE('01/06/2015','DD/MM/YYYY') "
     "FROM KIMLIK1 WHERE KAYYIL = 2015 AND SIRNUM = 1",
     {"16/06/2015|14"}},
    {"subquery IN",
     "SELECT BOLADI FROM BOLUM1 WHERE BIRKOD IN (SELECT BIRKOD FROM KIMLIK1 WHERE OGRSTA IN ('M', "
     "'S')) ORDER BY BOLADI",
     {"Fizik", "Kimya", "Tarih"}},
    {"DECODE",
     "SELECT DECODE(OGRCINS,'E','Erkek','K','Kız','?') FROM KIMLIK1 WHERE KAYYIL = 2015 ORDER BY "
     "SIRNUM",
     {"Erkek", "Kız"}},
    {"owner-qualified other schema",
     "SELECT AD FROM personel.pkimlik WHERE SICILNO = 'S3'",
     {"Hoca Üç"}},
    {"BETWEEN",
     "SELECT SIRNUM FROM KIMLIK1 WHERE OSSPUAN BETWEEN 280 AND 302 ORDER BY SIRNUM",
     {"2", "7"}},
    {"a constant GROUP BY term is one group", "SELECT COUNT(*) FROM KIMLIK1 GROUP BY 0", {"5"}},
    {"an integer in GROUP BY is a constant, not a position",
     "SELECT OGRSTA, COUNT(*) FROM KIMLIK1 GROUP BY OGRSTA, 2 ORDER BY 1",
     {"A|1", "K|2", "M|1", "S|1"}},
    {"a signed integer in ORDER BY is a constant",
     "SELECT SIRNUM FROM KIMLIK1 WHERE KAYYIL = 2013 ORDER BY -1",
     {"9"}},
    {"HAVING without GROUP BY groups the whole table",
     "SELECT 'x' FROM KIMLIK1 HAVING COUNT(*) > 4",
     {"x"}},
    {"HAVING without GROUP BY, condition false", "SELECT 'x' FROM KIMLIK1 HAVING COUNT(*) > 5", {}},
    {"a group function only in ORDER BY groups the whole table",
     "SELECT 'x' FROM KIMLIK1 ORDER BY COUNT(*)",
     {"x"}},
    {"HAVING without GROUP BY over no rows",
     "SELECT COUNT(*) FROM KIMLIK1 WHERE 0 = 1 HAVING COUNT(*) = 0",
     {"0"}},
    {"chains of divisions and date additions",
     "SELECT 100/2/5, TO_CHAR(MEZTAR + 1 - 2 + 3, 'DD/MM/YYYY') FROM KIMLIK1 WHERE SIRNUM = 7",
     {"10|02/07/2015"}},
};

// Every shape runs on one session in table order. EXPECT rather than ASSERT lets one wrong case
// report and the rest still run.
TEST_F(Conformance, EveryShapeGivesOraclesRows) {
  Conn c("ogr/ogr@" + *alias_);
  for (const Case& k : kCases) {
    int status = 0;
    // Passing a status pointer makes Query report an error in status rather than fail; Flat turns
    // the result into the joined row strings.
    auto rows = Flat(c.Query(k.sql, &status));
    EXPECT_EQ(status, 0) << k.what << ": " << oci_test::ErrorText(c.lda(), status);
    EXPECT_EQ(rows, k.rows) << k.what << "\n" << k.sql;
  }
}

// A statement nested k times (head, k units, the centre, k closings,
// tail); the head costs `base` levels of the library's limit of 128, each
// unit `per` more.
struct NestedStatement {
  // Label used in failure messages.
  const char* what;
  const char* head;
  const char* unit;
  const char* centre;
  const char* closing;
  const char* tail;
  // Levels the head alone takes from the limit of 128.
  int base;
  // Levels each repeated unit adds.
  int per;

  // For example, "parentheses" with k = 2 gives "SELECT ((1)) FROM DUAL". The chain shapes have an
  // empty centre and closing, so they only repeat the unit.
  std::string Text(int k) const {
    std::string s = head;
    for (int n = 0; n < k; ++n) s += unit;
    s += centre;
    for (int n = 0; n < k; ++n) s += closing;
    return s + tail;
  }
  // Integer division: base 1 and per 1 give 127 units, while base 1 and per 2 give 63. One unit
  // more then costs 129 levels in both cases, one over the limit.
  int MostUnits() const { return (128 - base) / per; }
};

// Runs `body` in a child process, so that a crash fails the test instead of
// ending the suite; what it writes to the descriptor it is given comes back
// as the test's failures. The child has two minutes.
std::string InChildProcess(const std::function<void(int)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  // fork returns 0 only in the child. The child closes the read end and leaves through _exit, so
  // the test framework's exit handlers never run in it.
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  // The parent must drop its own copy of the write end, or read would never see the end of file
  // that the child's exit brings.
  close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A poll timeout or interruption only loops again; the remaining time to the deadline decides
    // when to stop.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(fds[0], buf, sizeof buf);
    // End of file (or a read error) means the child has closed its write end, normally by exiting.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The child is killed only after a timeout, but it is always reaped, so no zombie is left either
  // way.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal, such as a crash, leaves WIFEXITED false. Exit code 3 comes from a write failure in
  // the fail callback.
  if (timed_out)
    out += "the child took more than two minutes\n";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "the child ended abnormally (status " + std::to_string(status) + ")\n";
  // An empty result means the child wrote no failure and ended with status 0.
  return out;
}

// Nesting of every kind and chains of every operator, through the entry
// points: within the limit the statement runs (or, for shapes SQLite's own
// parser takes less deeply, answers the same ORA-00036); one level over it,
// and far over it, ORA-00036 with the parse error offset inside the unit
// that went over; and the session goes on after each.
TEST_F(Conformance, NestingLimit) {
  // This table shadows the file-level kCases inside this test only.
  static const NestedStatement kCases[] = {
      {"parentheses", "SELECT ", "(", "1", ")", " FROM DUAL", 1, 1},
      {"function calls", "SELECT ", "ABS(", "1", ")", " FROM DUAL", 1, 2},
      {"scalar subqueries", "SELECT ", "(SELECT ", "1", " FROM DUAL)", " FROM DUAL", 1, 2},
      {"EXISTS", "SELECT 1 FROM DUAL WHERE ", "EXISTS (SELECT 1 FROM DUAL WHERE ", "1 = 1", ")", "",
       1, 2},
      {"IN subqueries", "SELECT 1 FROM KIMLIK1 WHERE ",
       "SIRNUM IN (SELECT SIRNUM FROM KIMLIK1 WHERE ", "1 = 1", ")", "", 1, 2},
      {"CASE", "SELECT ", "CASE WHEN 1 = 1 THEN ", "1", " END", " FROM DUAL", 1, 2},
      {"NOT", "SELECT 1 FROM DUAL WHERE ", "NOT ", "1 = 1", "", "", 1, 1},
      {"unary minus", "SELECT ", "- ", "1", "", " FROM DUAL", 1, 1},
      {"INSERT VALUES in parentheses", "INSERT INTO NEST1 VALUES (", "(", "1", ")", ")", 1, 1},
      {"AND chain", "SELECT 1 FROM DUAL WHERE 1 = 1", " AND 1 = 1", "", "", "", 1, 1},
      {"OR chain", "SELECT 1 FROM DUAL WHERE 1 = 1", " OR 1 = 1", "", "", "", 1, 1},
      {"+ chain", "SELECT 1", " + 1", "", "", " FROM DUAL", 1, 1},
      {"- chain", "SELECT 1", " - 1", "", "", " FROM DUAL", 1, 1},
      {"|| chain", "SELECT 'a'", " || 'a'", "", "", " FROM DUAL", 1, 1},
      {"* chain", "SELECT 1", " * 1", "", "", " FROM DUAL", 1, 1},
      {"/ chain", "SELECT 1", " / 1", "", "", " FROM DUAL", 1, 1},
  };
  // The alias is copied into a plain string for the lambda to capture; the child sees it through
  // its copy of the parent's memory.
  const std::string alias = *alias_;
  std::string failures = InChildProcess([&](int out) {
    // Each failure is one line written to the pipe. If the write fails, the child exits with 3 so
    // that the parent reports an abnormal end.
    auto fail = [out](const std::string& what) {
      std::string line = what + "\n";
      if (write(out, line.data(), line.size()) < 0) _exit(3);
    };
    // The child opens its own connection after the fork, so no database handle is shared across
    // the fork.
    Conn c("ogr/ogr@" + alias);
    // NEST1 is the target of the "INSERT VALUES in parentheses" shape.
    c.Ok("CREATE TABLE NEST1 (N NUMBER)");
    for (const NestedStatement& n : kCases) {
      const int most = n.MostUnits();
      // Shallow, middling and deepest allowed depth; most is 127 or 63 depending on per.
      for (int k : {1, 50, most}) {
        int s = c.Exec(n.Text(k));
        // Within the limit a statement runs; SQLite's parser takes some
        // shapes less deeply than the library, and answers ORA-00036 too.
        bool ok = s == 0 || (k > 30 && s == -36);
        if (!ok)
          fail(std::string(n.what) + " " + std::to_string(k) + ": " + std::to_string(s) + " " +
               oci_test::ErrorText(c.lda(), s));
      }
      // The offset where unit most+1 begins. For parentheses, "SELECT " is 7 characters and 127
      // one-character units follow, so the error offset must lie in 134..135.
      const int from =
          static_cast<int>(std::string(n.head).size() + std::string(n.unit).size() * most);
      const int to = from + static_cast<int>(std::string(n.unit).size());
      // 10000 units must fail at that same offset, inside the first unit that goes over, rather
      // than deeper in the text.
      for (int k : {most + 1, 10000}) {
        int s = c.Exec(n.Text(k));
        // peo is the parse error offset the cursor reports after the failed statement.
        int peo = c.cda()->peo;
        if (s != -36 || peo < from || peo > to)
          fail(std::string(n.what) + " " + std::to_string(k) + ": status " + std::to_string(s) +
               ", offset " + std::to_string(peo) + " (expected -36 at " + std::to_string(from) +
               ".." + std::to_string(to) + ")");
        // rfind with position 0 is a prefix test; the message text is checked only on the first
        // overrun.
        if (k == most + 1 &&
            oci_test::ErrorText(c.lda(), s)
                    .rfind("ORA-00036: maximum number of recursive SQL levels (128) exceeded", 0) !=
                0)
          fail(std::string(n.what) + ": " + oci_test::ErrorText(c.lda(), s));
        // After every refused statement the session must still answer a simple query with 7.
        auto rows = Flat(c.Query("SELECT 7 FROM DUAL"));
        if (rows != std::vector<std::string>{"7"})
          fail(std::string(n.what) + ": the session did not go on");
      }
    }
  });
  // A crash, a timeout or any failure line makes the child's output non-empty.
  EXPECT_EQ(failures, "");
}

// Chains as long as the nesting limit takes are written as more than one
// call where SQLite takes at most 127 arguments in one, with the value of
// the whole chain; a call of more arguments than SQLite takes answers
// Oracle's ORA-00939.
TEST_F(Conformance, ChainsAtTheLimitKeepTheirValue) {
  Conn c("ogr/ogr@" + *alias_);
  // 128 operands, as many as the limit takes in a select-list item
  std::string text = "'a'", quotient = "2", date = "TO_DATE('01/01/2015','DD/MM/YYYY')";
  // 127 passes make 128 operands. Oracle's || ignores NULL, so the text is 'a' plus 126 'b'. The
  // quotient is 2 divided by 1 a total of 126 times, then by 4, giving 0.5, written ".5". The date
  // gets 127 added days: 01/01/2015 + 127 = 08/05/2015, fetched in DD/MM/YYYY.
  for (int k = 0; k < 127; ++k) {
    text += k == 60 ? " || NULL" : " || 'b'";
    quotient += k < 126 ? " / 1" : " / 4";
    date += " + 1";
  }
  const struct {
    std::string sql, value;
  } cases[] = {
      {"SELECT " + text + " FROM DUAL", "a" + std::string(126, 'b')},
      {"SELECT " + quotient + " FROM DUAL", ".5"},
      {"SELECT " + date + " FROM DUAL", "08/05/2015"},
  };
  for (const auto& k : cases) {
    int status = 0;
    auto rows = Flat(c.Query(k.sql, &status));
    EXPECT_EQ(status, 0) << oci_test::ErrorText(c.lda(), status);
    EXPECT_EQ(rows, (std::vector<std::string>{k.value}));
  }
  // GREATEST with 201 arguments is more than SQLite's 127 per call, so it must be refused as
  // ORA-00939.
  std::string many = "SELECT GREATEST(1";
  for (int k = 0; k < 200; ++k) many += ", 1";
  EXPECT_EQ(c.Exec(many + ") FROM DUAL"), -939);
  // Prefix test: the message may carry more text after Oracle's wording.
  EXPECT_EQ(
      oci_test::ErrorText(c.lda(), -939).rfind("ORA-00939: too many arguments for function", 0),
      0u);
}

// A sign before a negative value (a literal, or text converted to one)
// negates it; written without a blank the two signs would start a comment.
TEST_F(Conformance, MinusOfANegativeValue) {
  Conn c("ogr/ogr@" + *alias_);
  int status = 0;
  // Traced: - '-1' = 1; - -1 = 1; 1 - '-1' = 2; and '1' - - '-1' - 1 = 1 - 1 - 1 = -1. Every minus
  // pair has a blank between the two signs.
  auto rows = Flat(c.Query("SELECT - '-1', - -1, 1 - '-1', '1' - - '-1' - 1 FROM DUAL", &status));
  EXPECT_EQ(status, 0) << oci_test::ErrorText(c.lda(), status);
  EXPECT_EQ(rows, (std::vector<std::string>{"1|1|2|-1"}));
}

// A statement and the negated ORA number it must give, for example -942 for ORA-00942.
struct ErrorCase {
  const char* sql;
  int status;
};

// Long chains of one operator are flat in Oracle's text however long they
// are; they must reach SQLite flat too (its parser takes only a few dozen
// nested parentheses or calls).
TEST_F(Conformance, LongOperatorChains) {
  Conn c("ogr/ogr@" + *alias_);
  // 120 operands per chain, beyond the few dozen levels SQLite nests.
  const int n = 120;
  std::string sum = "1", text = "'a'", minus = "1000", conds = "SIRNUM > 0", either = "SIRNUM = 0";
  std::string date = "TO_DATE('01/01/2015','DD/MM/YYYY')", product = "1";
  for (int k = 1; k < n; ++k) {
    sum += " + 1";
    text += " || 'a'";
    minus += " - 1";
    conds += " AND SIRNUM > 0";
    // Only the last OR term tests SIRNUM = 9, so exactly one row passes, and the AND chain holds
    // for every row.
    either += " OR SIRNUM = " + std::to_string(k == n - 1 ? 9 : 0);
    date += " + 1";
    product += " * 1";
  }
  const std::string sql = "SELECT " + sum + ", LENGTH(" + text + "), " + minus + ", TO_CHAR(" +
                          date + ", 'DD/MM/YYYY'), " + product + " FROM KIMLIK1 WHERE (" + conds +
                          ") AND (" + either + ")";
  int status = 0;
  auto rows = Flat(c.Query(sql, &status));
  EXPECT_EQ(status, 0) << oci_test::ErrorText(c.lda(), status);
  // 119 additions to 1 give 120; 120 'a' have length 120; 1000 - 119 = 881; 01/01/2015 + 119 days
  // = 30/04/2015; the product stays 1.
  EXPECT_EQ(rows, (std::vector<std::string>{"120|120|881|30/04/2015|1"}));
}

TEST_F(Conformance, RownumLimitsBeforeOrdering) {
  // Traced on the insertion order (SIRNUM 1, 2, 1, 7, 9). The first three rows sorted descending
  // give 2, 1, 1. With OGRSTA <> 'K', the first two rows read are SIRNUM 1 and 7. DISTINCT over
  // the first three KAYYIL values (2015, 2015, 2014) gives 2014 and 2015. The first row's BIRKOD
  // of 1 selects Fizik and Kimya.
  Conn c("ogr/ogr@" + *alias_);
  // rownum numbers rows as they are read (here: in the order they were
  // inserted, a full scan), before ORDER BY, DISTINCT and GROUP BY: the
  // first n rows read are kept, then sorted. Numbering after the sort would
  // keep other rows in every case below.
  const Case cases[] = {
      {"three rows read, then sorted",
       "SELECT SIRNUM FROM KIMLIK1 WHERE rownum <= 3 ORDER BY SIRNUM DESC",
       {"2", "1", "1"}},
      {"two rows read, then sorted",
       "SELECT OGRADI FROM KIMLIK1 WHERE ROWNUM <= 2 ORDER BY OGRADI DESC",
       {"Ayşe", "Ali"}},
      {"rows numbered after the other conditions",
       "SELECT SIRNUM FROM KIMLIK1 WHERE OGRSTA <> 'K' AND ROWNUM <= 2 ORDER BY SIRNUM DESC",
       {"7", "1"}},
      {"rownum = 1 keeps the first row read",
       "SELECT SIRNUM FROM KIMLIK1 WHERE ROWNUM = 1 ORDER BY SIRNUM DESC",
       {"1"}},
      {"before DISTINCT",
       "SELECT DISTINCT KAYYIL FROM KIMLIK1 WHERE ROWNUM <= 3 ORDER BY KAYYIL",
       {"2014", "2015"}},
      {"before GROUP BY",
       "SELECT KAYYIL, COUNT(*) FROM KIMLIK1 WHERE ROWNUM <= 3 GROUP BY KAYYIL ORDER BY KAYYIL",
       {"2014|1", "2015|2"}},
      {"rownum < 2 without ORDER BY", "SELECT OGRADI FROM KIMLIK1 WHERE ROWNUM < 2", {"Ali"}},
      {"a single-row subquery by rownum",
       "SELECT (SELECT OGRADI FROM KIMLIK1 WHERE ROWNUM = 1) FROM DUAL",
       {"Ali"}},
      {"compared with a single-row subquery by rownum",
       "SELECT BOLADI FROM BOLUM1 WHERE BIRKOD = (SELECT BIRKOD FROM KIMLIK1 WHERE ROWNUM <= 1) "
       "ORDER BY BOLADI",
       {"Fizik", "Kimya"}},
      {"rownum = 2 never holds", "SELECT SIRNUM FROM KIMLIK1 WHERE rownum = 2", {}},
  };
  // rownum = 2 is expected to return nothing: the first row read fails the test, so no row is ever
  // numbered 2.
  for (const Case& k : cases) {
    int status = 0;
    auto rows = Flat(c.Query(k.sql, &status));
    EXPECT_EQ(status, 0) << k.what << ": " << oci_test::ErrorText(c.lda(), status);
    EXPECT_EQ(rows, k.rows) << k.what << "\n" << k.sql;
  }
}

TEST_F(Conformance, InlineViewsAreRefused) {
  Conn c("ogr/ogr@" + *alias_);
  // The top-n idiom (rownum over an ordered inline view) and any other query
  // in FROM are not served: the statement fails at parse, it never runs as
  // if the rownum applied to the unordered table.
  const ErrorCase cases[] = {
      {"SELECT * FROM (SELECT SIRNUM FROM KIMLIK1 ORDER BY SIRNUM DESC) WHERE ROWNUM <= 2", -3001},
      {"SELECT COUNT(*) FROM (SELECT 1 FROM DUAL)", -3001},
  };
  // Both inline views must fail with -3001 and return no rows at all.
  for (const ErrorCase& k : cases) {
    int status = 0;
    auto rows = c.Query(k.sql, &status);
    EXPECT_EQ(status, k.status) << k.sql << "\n" << oci_test::ErrorText(c.lda(), status);
    EXPECT_TRUE(rows.empty()) << k.sql;
  }
}

TEST_F(Conformance, ErrorsAreOraclesErrors) {
  Conn c("ogr/ogr@" + *alias_);
  const ErrorCase cases[] = {
      {"SELECT * FROM NOSUCH", -942},
      {"SELECT NOSUCHCOL FROM KIMLIK1", -904},
      {"SELECT * FROM KIMLIK1 WHERE", -936},
      {"SELECT * FROM KIMLIK1 ORDER", -924},
      {"SELECT * KIMLIK1", -923},
      {"SELEC * FROM KIMLIK1", -900},
      {"SELECT * FROM KIMLIK1;", -911},
      {"SELECT * FROM KIMLIK1 WHERE (SIRNUM = 1", -907},
      {"SELECT 'abc FROM DUAL", -1756},
      {"SELECT BIRKOD FROM KIMLIK1 K, BOLUM1 B", -918},
      {"SELECT KAYYIL, COUNT(*) FROM KIMLIK1", -937},
      {"SELECT KAYYIL FROM KIMLIK1 ORDER BY COUNT(*)", -937},
      {"SELECT * FROM KIMLIK1 WHERE OGRCINS = E", -904},
      {"SELECT * FROM KIMLIK1 WHERE MEZTAR = 5", -932},
      {"SELECT TO_DATE('31/02/2015','DD/MM/YYYY') FROM DUAL", -1839},
      {"SELECT TO_DATE('32/01/2015','DD/MM/YYYY') FROM DUAL", -1847},
      {"SELECT TO_NUMBER('x1') FROM DUAL", -1722},
      {"SELECT * FROM KIMLIK1 UNION SELECT * FROM KIMLIK1", -3001},
      {"SELECT 1/0 FROM DUAL", -1476},
      {"SELECT (SELECT SIRNUM FROM KIMLIK1) FROM DUAL", -1427},
      {"SELECT (SELECT SIRNUM FROM KIMLIK1 WHERE ROWNUM <= 2) FROM DUAL", -1427},
      {"SELECT K.SIRNUM FROM KIMLIK1 K, BOLUM1 B WHERE K.BIRKOD (+) = B.BIRKOD (+)", -1468},
      {"SELECT SUBSTR('a') FROM DUAL", -909},
      {"CREATE TABLE KIMLIK1 (A NUMBER)", -955},
      {"DROP TABLE NOSUCH", -942},
      {"DROP INDEX NOSUCH", -1418},
      {"INSERT INTO KIMLIK1 (KAYYIL) VALUES (1, 2)", -913},
      {"INSERT INTO KIMLIK1 (KAYYIL, BIRKOD) VALUES (1)", -947},
      {"INSERT INTO KULLANICI12 (STATU) VALUES ('ABC')", -1401},
      {"INSERT INTO KIMLIK1 (KAYYIL) VALUES (123456)", -1438},
      {"INSERT INTO KIMLIK1 (KAYYIL, BIRKOD, BOLKOD, SIRNUM) VALUES (2015, 1, 2, 1)", -9},
      {"BEGIN MYPROC(1); END;", -6550},
      {"UPDATE KIMLIK1 SET NOPE = 1", -904},
  };
  // Each statement runs on the same session, in the order listed.
  for (const ErrorCase& k : cases) {
    int status = c.Exec(k.sql);
    // Some errors appear only at the first fetch, so a statement that parses and executes is run
    // again as a query to collect its status.
    if (status == 0) {
      // query errors found while reading show at the first fetch
      c.Query(k.sql, &status);
    }
    EXPECT_EQ(status, k.status) << k.sql << "\n" << oci_test::ErrorText(c.lda(), status);
  }
  // The message text is looked up by status after the loop, so it does not depend on which
  // statement ran last.
  EXPECT_EQ(oci_test::ErrorText(c.lda(), -942), "ORA-00942: table or view does not exist");
}

TEST_F(Conformance, AnonymousBlocks) {
  Conn c("ogr/ogr@" + *alias_);
  // An empty block runs with status 0.
  EXPECT_EQ(c.Exec("BEGIN NULL; END;"), 0);
  int s = c.Exec("BEGIN MYPROC(1); END;");
  EXPECT_EQ(s, -6550);
  // find rather than a prefix test: the PLS text is expected inside the ORA-06550 message.
  EXPECT_NE(oci_test::ErrorText(c.lda(), s).find("PLS-00201: identifier 'MYPROC' must be declared"),
            std::string::npos);
}

TEST_F(Conformance, WritesReportRowsProcessed) {
  Conn c("ogr/ogr@" + *alias_);
  // W is created and dropped inside this case, so the shared data set is left as it was.
  c.Ok("CREATE TABLE W (A NUMBER(5), B VARCHAR2(10), C CHAR(3), D DATE)");
  c.Ok("INSERT INTO W VALUES (1, 'x', 'a', TO_DATE('02/03/2004','DD/MM/YYYY'))");
  c.Ok("INSERT INTO W (A, B) VALUES (2, 'y')");
  c.Ok("UPDATE W SET B = 'z', C = NULL WHERE A = 1");
  // rpc is the cursor's count of rows processed by the last statement.
  EXPECT_EQ(c.cda()->rpc, 1u);
  c.Ok("UPDATE W SET B = 'q' WHERE A = 99");
  EXPECT_EQ(c.cda()->rpc, 0u);
  EXPECT_EQ(Flat(c.Query("SELECT A, B, C, D FROM W ORDER BY A")),
            (std::vector<std::string>{"1|z|<null>|02/03/2004", "2|y|<null>|<null>"}));
  c.Ok("UPDATE W SET C = 'b' WHERE A = 2");
  // CHAR(3) pads 'b' with two blanks, which the brackets make visible.
  EXPECT_EQ(Flat(c.Query("SELECT '[' || C || ']' FROM W WHERE A = 2")),
            (std::vector<std::string>{"[b  ]"}));
  c.Ok("DELETE FROM W WHERE A = 2");
  EXPECT_EQ(c.cda()->rpc, 1u);
  // Only A = 1 is left after the previous delete, so deleting all rows processes one.
  c.Ok("DELETE FROM W");
  EXPECT_EQ(c.cda()->rpc, 1u);
  c.Ok("DROP TABLE W");
  // After DROP TABLE, W no longer exists.
  EXPECT_EQ(c.Exec("SELECT * FROM W"), -942);
}

TEST_F(Conformance, IndexesAndUniqueness) {
  Conn c("ogr/ogr@" + *alias_);
  c.Ok("CREATE TABLE U (A NUMBER, B CHAR(2))");
  c.Ok("CREATE UNIQUE INDEX U_K ON U (A ,B DESC)");
  // An index name already in use is ORA-00955, even for a different column list.
  EXPECT_EQ(c.Exec("CREATE INDEX U_K ON U (A)"), -955);
  c.Ok("INSERT INTO U VALUES (1, 'x')");
  // Under CHAR(2) padding, 'x ' equals 'x', so the unique key (A, B) is violated.
  int s = c.Exec("INSERT INTO U VALUES (1, 'x ')");
  EXPECT_EQ(s, -9);
  // The constraint name in the message is qualified by the owner in upper case.
  EXPECT_EQ(oci_test::ErrorText(c.lda(), s), "ORA-00001: unique constraint (OGR.U_K) violated");
  c.Ok("DROP INDEX U_K");
  c.Ok("INSERT INTO U VALUES (1, 'x')");
  // Two equal (1, 'x') rows now exist, so a unique index cannot be built over them: ORA-01452.
  EXPECT_EQ(c.Exec("CREATE UNIQUE INDEX U_K ON U (A)"), -1452);
  c.Ok("DROP TABLE U");
}

}  // namespace
