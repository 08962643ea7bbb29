// The entry points as the Oracle driver uses them: binds and defines of
// every external type in both directions, array fetches across batch ends,
// NULL indicators, LONG values, describe, the data areas' codes, message
// texts and the would-block test switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "oci_test_util.h"

using oci_test::Conn;
using oci_test::Flat;

namespace {

// Fixture: each test gets its own database from NewDatabase("entry"), where the system account
// first creates user ogr, and then c_ holds a logon as ogr/ogr on it.
class Entry : public ::testing::Test {
 protected:
  // The ASSERT on LogonStatus stops the test here, so no test body runs on a connection that
  // failed to log on.
  void SetUp() override {
    alias_ = oci_test::NewDatabase("entry");
    Conn sys("system/manager@" + alias_);
    sys.Ok("CREATE USER ogr IDENTIFIED BY ogr");
    c_ = std::make_unique<Conn>("ogr/ogr@" + alias_);
    ASSERT_EQ(c_->LogonStatus(), 0);
  }
  // Cursor area of the fixture's connection; WouldBlockSwitchMakesCallsRepeat calls this once up
  // front so the cursor is open before the switch is set.
  OraCda* cda() { return c_->cda(); }
  // The length passed counts the terminating NUL (size + 1), while the would-block test passes -1
  // instead; the result is the oparse status, 0 or a negative Oracle number such as -936.
  int Parse(const std::string& sql) {
    return oparse(cda(), sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2);
  }
  // Joined after '@' to build connect strings of the form user/password@alias.
  std::string alias_;
  std::unique_ptr<Conn> c_;
};

// A failed logon reports the negative Oracle number as its status and keeps the positive number in
// the logon area's rc.
TEST_F(Entry, LogonChecksUserAndPasswordAndAlias) {
  Conn wrong("ogr/nope@" + alias_);
  EXPECT_EQ(wrong.LogonStatus(), -1017);
  EXPECT_EQ(wrong.lda()->rc, 1017);
  Conn nouser("nobody/x@" + alias_);
  EXPECT_EQ(nouser.LogonStatus(), -1017);
  Conn noalias("ogr/ogr@NO_SUCH_ALIAS");
  EXPECT_EQ(noalias.LogonStatus(), -12154);
  // passwords are case-insensitive, and the password may come apart
  Conn upper("OGR/OGR@" + alias_);
  EXPECT_EQ(upper.LogonStatus(), 0);
  // olog directly: the alias rides on the user string, the password comes as its own argument, and
  // every length is -1 with NUL-terminated strings.
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  std::string user = "ogr@" + alias_;
  ASSERT_EQ(olog(&lda, hda, user.c_str(), -1, "ogr", -1, nullptr, -1, 1), 0);
  EXPECT_EQ(ologof(&lda), 0);
  // A second logoff on the same area fails with -1012 rather than succeeding again.
  EXPECT_EQ(ologof(&lda), -1012);  // not logged on any more
  char buf[100];
  // oermsg writes the NUL-terminated message text for a status into the caller's buffer.
  oermsg(-1017, buf);
  EXPECT_STREQ(buf, "ORA-01017: invalid username/password; logon denied");
}

TEST_F(Entry, DatabaseFolderThatCannotBeMade) {
  // a folder below a plain file cannot exist
  const std::string file = oci_test::Home() + "/plain-file";
  // The plain file makes any path below it impossible to create as a folder.
  oci_test::WriteFile(file, "x");
  char err[256];
  const std::string dir = file + "/db";
  // The init call reports failure as -1034 and writes a message naming the path into err, limited
  // to sizeof err.
  EXPECT_EQ(kor_ora_init_database(dir.c_str(), nullptr, err, sizeof err), -1034);
  EXPECT_EQ(std::string(err), "ORA-01034: ORACLE not available (cannot create " + dir + ")");
}

// One insert binds a value of each external type, a second execution reuses the same buffers, and
// the select then reads the columns back through many external types, including numbers read as
// text and as binary of several widths.
TEST_F(Entry, BindsAndDefinesOfEveryExternalType) {
  c_->Ok("CREATE TABLE T (C CHAR(6), V VARCHAR2(10), N NUMBER(9,2), I NUMBER(10), D DATE, L LONG)");
  ASSERT_EQ(Parse("INSERT INTO T VALUES (:C_, :V_, :N_, :I_, :D_, :L_)"), 0);
  // Not NUL-terminated: the bound length 6 matches CHAR(6) and the buffer carries its own blank
  // padding.
  char c[6] = {'a', 'b', ' ', ' ', ' ', ' '};
  // Bound with length 11, yet 'xyz' is what the query finds, so a code 5 value ends at its NUL.
  char v[11] = "xyz";
  unsigned char packed[3] = {0xF1, 0x23, 0x45};  // -123.45 with scale 2
  int32_t i = -70000;
  unsigned char d[7] = {120, 115, 6, 15, 11, 31, 46};  // 2015-06-15 10:30:45
  // A 2-byte little-endian length (5) followed by the bytes; the bound length 7 covers prefix and
  // bytes.
  unsigned char l[2 + 5] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
  // Indicator 0 marks a value present; the other binds pass no indicator and still store values.
  int16_t notnull = 0;
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 6, 96, 0, &notnull, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":V_", -1, v, 11, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":N_", -1, packed, 3, 7, 2, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":I_", -1, &i, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":D_", -1, d, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":L_", -1, l, 7, 9, 0, nullptr, nullptr, -1, -1), 0);
  // rpc counts the rows processed by the statement, here the single inserted row.
  ASSERT_EQ(oexec(cda()), 0);
  EXPECT_EQ(cda()->rpc, 1u);
  // the same buffers, read again at the next execution
  i = 5;
  std::memcpy(c, "cd    ", 6);
  int16_t null_ind = -1;
  ASSERT_EQ(obndrv(cda(), ":V_", -1, v, 11, 5, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);

  EXPECT_EQ(
      Flat(c_->Query("SELECT C, V, N, I, TO_CHAR(D,'YYYY-MM-DD HH24:MI:SS'), L FROM T ORDER BY I")),
      (std::vector<std::string>{"ab    |xyz|-123.45|-70000|2015-06-15 10:30:45|hello",
                                "cd    |<null>|-123.45|5|2015-06-15 10:30:45|hello"}));

  // every type out
  ASSERT_EQ(Parse("SELECT C, V, N, I, I, N, D, L, N, I FROM T ORDER BY I DESC"), 0);
  char oc[6], ov[11];
  unsigned char on[3], od[7], ol[2 + 10];
  int16_t o16 = 0;
  uint32_t ou = 0;
  double of = 0;
  int64_t o64 = 0;
  // One indicator, returned length and column code per defined position.
  int16_t ind[10];
  uint16_t len[10], code[10];
  ASSERT_EQ(odefin(cda(), 1, oc, 6, 96, 0, &ind[0], nullptr, -1, -1, &len[0], &code[0]), 0);
  ASSERT_EQ(odefin(cda(), 2, ov, 11, 5, 0, &ind[1], nullptr, -1, -1, &len[1], &code[1]), 0);
  ASSERT_EQ(odefin(cda(), 3, on, 3, 7, 2, &ind[2], nullptr, -1, -1, &len[2], &code[2]), 0);
  ASSERT_EQ(odefin(cda(), 4, &o16, 2, 3, 0, &ind[3], nullptr, -1, -1, &len[3], &code[3]), 0);
  ASSERT_EQ(odefin(cda(), 5, &ou, 4, 68, 0, &ind[4], nullptr, -1, -1, &len[4], &code[4]), 0);
  ASSERT_EQ(odefin(cda(), 6, &of, 8, 4, 0, &ind[5], nullptr, -1, -1, &len[5], &code[5]), 0);
  ASSERT_EQ(odefin(cda(), 7, od, 7, 12, 0, &ind[6], nullptr, -1, -1, &len[6], &code[6]), 0);
  ASSERT_EQ(odefin(cda(), 8, ol, 12, 9, 0, &ind[7], nullptr, -1, -1, &len[7], &code[7]), 0);
  // N through code 3 into 8 bytes: an integer target, so -123.45 arrives as -123.
  ASSERT_EQ(odefin(cda(), 9, &o64, 8, 3, 0, &ind[8], nullptr, -1, -1, &len[8], &code[8]), 0);
  // Code 1 with a 3-byte buffer: I = 5 comes back as the single character "5" with length 1.
  char small[3];
  ASSERT_EQ(odefin(cda(), 10, small, 3, 1, 0, &ind[9], nullptr, -1, -1, &len[9], &code[9]), 0);
  ASSERT_EQ(oexec(cda()), 0);
  // A fetch of one row fills each define's buffer, indicator, length and code.
  ASSERT_EQ(ofen(cda(), 1), 0);
  // first row: I = 5, V NULL
  EXPECT_EQ(std::string(oc, 6), "cd    ");
  // With an indicator present a NULL is not a fetch error: the indicator is -1, the code 1405, and
  // ofen still returned 0.
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(code[1], 1405);
  EXPECT_EQ(std::memcmp(on, packed, 3), 0);
  EXPECT_EQ(o16, 5);
  EXPECT_EQ(ou, 5u);
  EXPECT_DOUBLE_EQ(of, -123.45);
  EXPECT_EQ(std::memcmp(od, d, 7), 0);
  // The LONG value comes back with its little-endian length prefix; len[7] is 7, counting the 2
  // prefix bytes plus 5 data bytes.
  EXPECT_EQ(ol[0] + ol[1] * 256, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ol + 2), 5), "hello");
  EXPECT_EQ(len[7], 7);
  EXPECT_EQ(o64, -123);  // fraction dropped
  EXPECT_EQ(std::string(small, 1), "5");
  EXPECT_EQ(len[9], 1);
  // second row: I = -70000 does not fit 16 bits or an unsigned
  EXPECT_EQ(ofen(cda(), 1), -1455);
  EXPECT_EQ(cda()->rc, 1455);
}

TEST_F(Entry, TruncationAndNullWithoutIndicator) {
  c_->Ok("CREATE TABLE T (V VARCHAR2(20))");
  c_->Ok("INSERT INTO T VALUES ('abcdefghij')");
  c_->Ok("INSERT INTO T VALUES (NULL)");
  ASSERT_EQ(Parse("SELECT V FROM T ORDER BY V"), 0);
  // Four bytes for a ten-character value, so the first row is truncated.
  char buf[4];
  int16_t ind;
  uint16_t len, code;
  ASSERT_EQ(odefin(cda(), 1, buf, 4, 96, 0, &ind, nullptr, -1, -1, &len, &code), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // The indicator carries the value's full length (10), the code is 1406, and the fetch itself
  // still succeeds.
  EXPECT_EQ(ind, 10);
  EXPECT_EQ(code, 1406);
  // no indicator: a NULL is an error of the fetch
  ASSERT_EQ(odefin(cda(), 1, buf, 4, 96, 0, nullptr, nullptr, -1, -1, &len, &code), 0);
  EXPECT_EQ(ofen(cda(), 1), -1405);
}

TEST_F(Entry, ArrayFetchAcrossBatchEnds) {
  c_->Ok("CREATE TABLE T (N NUMBER(5))");
  ASSERT_EQ(Parse("INSERT INTO T VALUES (:1)"), 0);
  int32_t n = 0;
  // Bound by position; n's address is read at each oexec, so the loop inserts 1 through 25.
  ASSERT_EQ(obndrn(cda(), 1, &n, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  for (n = 1; n <= 25; ++n) ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(Parse("SELECT N FROM T ORDER BY N"), 0);
  int32_t out[10];
  int16_t ind[10];
  uint16_t len[10], code[10];
  // out, ind, len and code are 10-element arrays, so an ofen of up to 10 rows fills successive
  // elements.
  ASSERT_EQ(odefin(cda(), 1, out, 4, 3, 0, ind, nullptr, -1, -1, len, code), 0);
  ASSERT_EQ(oexec(cda()), 0);
  std::vector<int> seen;
  int status = 0;
  // rpc is cumulative, so its growth during one call is the number of rows that call delivered:
  // 10, 10, then 5 with status 4.
  while (status == 0) {
    uint32_t before = cda()->rpc;
    status = ofen(cda(), 10);
    // Rows are collected on the final status-4 call too, since it still carries the last partial
    // batch.
    for (uint32_t k = 0; k < cda()->rpc - before; ++k) seen.push_back(out[k]);
  }
  EXPECT_EQ(status, 4);
  EXPECT_EQ(cda()->rc, 1403);
  EXPECT_EQ(cda()->rpc, 25u);
  ASSERT_EQ(seen.size(), 25u);
  for (int k = 0; k < 25; ++k) EXPECT_EQ(seen[k], k + 1);
  // exactly at a batch end: 20 rows in two full batches, then 4 with none
  c_->Ok("DELETE FROM T WHERE N > 20");
  ASSERT_EQ(Parse("SELECT N FROM T ORDER BY N"), 0);
  ASSERT_EQ(odefin(cda(), 1, out, 4, 3, 0, ind, nullptr, -1, -1, len, code), 0);
  ASSERT_EQ(oexec(cda()), 0);
  EXPECT_EQ(ofen(cda(), 10), 0);
  EXPECT_EQ(ofen(cda(), 10), 0);
  EXPECT_EQ(ofen(cda(), 10), 4);
  EXPECT_EQ(cda()->rpc, 20u);
  // re-executing starts over; cancelling ends the query
  ASSERT_EQ(oexec(cda()), 0);
  EXPECT_EQ(ofen(cda(), 3), 0);
  EXPECT_EQ(out[0], 1);
  // After ocan the query is over and a fetch fails with -1002.
  EXPECT_EQ(ocan(cda()), 0);
  EXPECT_EQ(ofen(cda(), 1), -1002);
}

TEST_F(Entry, DescribeReportsOracleTypesUntilPastTheLast) {
  c_->Ok("CREATE TABLE T (C CHAR(4) NOT NULL, V VARCHAR2(30), N NUMBER(7,2), D DATE, L LONG RAW)");
  // WHERE 0 = 1 returns no rows; describe works on the parsed statement without an execution.
  ASSERT_EQ(Parse("SELECT * FROM T WHERE 0 = 1"), 0);
  struct Want {
    const char* name;
    int type, size, prec, scale, nullok;
  } want[] = {{"C", 96, 4, 0, 0, 0},
              {"V", 1, 30, 0, 0, 1},
              {"N", 2, 22, 7, 2, 1},
              {"D", 12, 7, 0, 0, 1},
              {"L", 24, 0, 0, 0, 1}};
  // Positions are 1-based and run through the five columns of SELECT *.
  for (int pos = 1; pos <= 5; ++pos) {
    // cbufl goes in as the name buffer's size and comes back as the name's length, which is why
    // the name string is built from it rather than from a NUL.
    int32_t dbsize = 0, cbufl = 30, dsize = 0;
    int16_t dbtype = 0, prec = 0, scale = 0, nullok = 0;
    signed char name[30];
    ASSERT_EQ(odescr(cda(), pos, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale, &nullok),
              0);
    const Want& w = want[pos - 1];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), cbufl), w.name);
    EXPECT_EQ(dbtype, w.type) << w.name;
    EXPECT_EQ(dbsize, w.size) << w.name;
    EXPECT_EQ(prec, w.prec) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
    EXPECT_EQ(nullok, w.nullok) << w.name;
  }
  // cbufl is set to 30 again because describe overwrites it.
  int32_t dbsize, cbufl = 30, dsize;
  int16_t dbtype, prec, scale, nullok;
  signed char name[30];
  // Position 6 is past the last column: -1007, with 1007 left in rc.
  EXPECT_EQ(odescr(cda(), 6, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale, &nullok),
            -1007);
  EXPECT_EQ(cda()->rc, 1007);
}

TEST_F(Entry, ParseErrorsCarryOffsetAndMessages) {
  std::string sql = "SELECT * FROM T WHERE";
  EXPECT_EQ(Parse(sql), -936);
  EXPECT_EQ(cda()->rc, 936);
  // peo holds the parse error offset, here the length of the text, where the missing expression
  // would start.
  EXPECT_EQ(cda()->peo, sql.size());
  char buf[255];
  // oerhms returns the number of characters written, used here to size the string.
  int n = oerhms(c_->lda(), -936, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "ORA-00936: missing expression");
  // legacy statuses map to their Oracle messages
  oerhms(c_->lda(), -9, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "ORA-00001: unique constraint () violated");
  oerhms(c_->lda(), -54, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "ORA-00054: resource busy and acquire with NOWAIT specified");
  // With a 10-byte buffer only "ORA-00942" (9 characters plus the NUL) fits.
  oerhms(c_->lda(), -942, buf, 10);
  EXPECT_EQ(std::string(buf), "ORA-00942");  // cut to the buffer
  // The parse failed, so the cursor has no statement and execution fails with -1003.
  EXPECT_EQ(oexec(cda()), -1003);            // nothing parsed
}

TEST_F(Entry, UnboundAndUnknownPlaceholders) {
  c_->Ok("CREATE TABLE T (A NUMBER)");
  ASSERT_EQ(Parse("SELECT A FROM T WHERE A = :X"), 0);
  // Executing with :X still unbound fails with -1008.
  EXPECT_EQ(oexec(cda()), -1008);
  int32_t v = 1;
  // Binding a name absent from the statement fails with -1036.
  EXPECT_EQ(obndrv(cda(), ":Y", -1, &v, 4, 3, 0, nullptr, nullptr, -1, -1), -1036);
  EXPECT_EQ(obndrv(cda(), ":x", -1, &v, 4, 3, 0, nullptr, nullptr, -1, -1),
            0);  // names ignore case
  EXPECT_EQ(oexec(cda()), 0);
}

TEST_F(Entry, WouldBlockSwitchMakesCallsRepeat) {
  cda();  // the cursor is open before the switch
  // With 3, the first three oparse calls return -3123 and the fourth succeeds, as the loop and
  // tries == 3 show.
  kor_ora_set_would_block(3);
  std::string sql = "SELECT COUNT(*) FROM DUAL";
  int tries = 0, status;
  while ((status = oparse(cda(), sql.c_str(), -1, 1, 2)) == -3123) ++tries;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tries, 3);
  char buf[100];
  oerhms(c_->lda(), -3123, buf, sizeof buf);
  EXPECT_STREQ(buf, "ORA-03123: operation would block");
  // With 1, only the next call, this oexec, returns -3123 with rc 3123; repeating it succeeds.
  kor_ora_set_would_block(1);
  EXPECT_EQ(oexec(cda()), -3123);
  EXPECT_EQ(cda()->rc, 3123);
  EXPECT_EQ(oexec(cda()), 0);
}

TEST_F(Entry, TextCrossesAsWindows1254) {
  c_->Ok("CREATE TABLE T (V VARCHAR2(10))");
  // "Işık" in Windows-1254: I, 0xFE (ş), 0xFD (ı), k
  const char text[] = {'I', static_cast<char>(0xFE), static_cast<char>(0xFD), 'k', 0};
  ASSERT_EQ(Parse("INSERT INTO T VALUES (:V)"), 0);
  // Length 4 leaves out the terminating NUL.
  ASSERT_EQ(obndrv(cda(), ":V", -1, const_cast<char*>(text), 4, 1, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);
  // LENGTH 4 shows each of the four bytes stored as one character, and the query shows them as the
  // Turkish letters.
  EXPECT_EQ(Flat(c_->Query("SELECT V, LENGTH(V) FROM T")), (std::vector<std::string>{"Işık|4"}));
  ASSERT_EQ(Parse("SELECT V FROM T"), 0);
  char out[10];
  uint16_t len;
  // No indicator or code is requested; len receives the byte count that is then compared with the
  // bound text.
  ASSERT_EQ(odefin(cda(), 1, out, 10, 1, 0, nullptr, nullptr, -1, -1, &len, nullptr), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(std::string(out, len), std::string(text));
}

TEST_F(Entry, NumberedBindsInAJoin) {
  c_->Ok("CREATE TABLE P (K NUMBER, A VARCHAR2(5))");
  c_->Ok("CREATE TABLE Q (K NUMBER, B VARCHAR2(5))");
  c_->Ok("INSERT INTO P VALUES (1, 'p1')");
  c_->Ok("INSERT INTO P VALUES (2, 'p2')");
  c_->Ok("INSERT INTO Q VALUES (1, 'q1')");
  // An outer join with a numbered placeholder, bound by number through obndrn.
  ASSERT_EQ(Parse("SELECT P.A, Q.B FROM P, Q WHERE ( P.K = Q.K (+) ) AND P.K >= :1 ORDER BY P.K"),
            0);
  int32_t k = 1;
  ASSERT_EQ(obndrn(cda(), 1, &k, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  char a[6], b[6];
  int16_t ia, ib;
  // Code 5 defines come back NUL-terminated, as EXPECT_STREQ relies on; no length or code is
  // requested.
  ASSERT_EQ(odefin(cda(), 1, a, 6, 5, 0, &ia, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(odefin(cda(), 2, b, 6, 5, 0, &ib, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_STREQ(a, "p1");
  EXPECT_STREQ(b, "q1");
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_STREQ(a, "p2");
  // P.K = 2 has no row in Q, so the outer join gives NULL for B and ib is -1.
  EXPECT_EQ(ib, -1);
  EXPECT_EQ(ofen(cda(), 1), 4);
}

TEST_F(Entry, CharBindComparesBlankPaddedAgainstCharColumn) {
  c_->Ok("CREATE TABLE T (C CHAR(5), V VARCHAR2(5))");
  c_->Ok("INSERT INTO T VALUES ('ab', 'ab')");
  ASSERT_EQ(Parse("SELECT COUNT(*) FROM T WHERE C = :C_ AND NLSSORT(C) >= NLSSORT(:C_)"), 0);
  // Three bytes, "ab" plus one blank, with no NUL.
  char c[3] = {'a', 'b', ' '};
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 3, 96, 0, nullptr, nullptr, -1, -1), 0);
  int32_t count = -1;
  ASSERT_EQ(odefin(cda(), 1, &count, 4, 3, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(count, 1);
  // type 1 (VARCHAR2) compares without padding: 'ab' is not 'ab   '
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 2, 1, 0, nullptr, nullptr, -1, -1), 0);
  // The count define from the first execution stays in place and is overwritten by this execution.
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(count, 0);
}

// RAW and LONG RAW through external types 23 (raw bytes), 24 (long raw
// bytes) and 15 (bytes behind a 2-byte length), both ways: bytes pass
// untouched (a zero byte, bytes of no code page), lengths beyond 255, NULL,
// truncation, and RAW read as text comes back as hex.
TEST_F(Entry, RawExternalTypesBothWays) {
  c_->Ok("CREATE TABLE T (K NUMBER, R RAW(8), L LONG RAW)");
  ASSERT_EQ(Parse("INSERT INTO T VALUES (:K, :R, :L)"), 0);
  int32_t k = 1;
  // A zero byte inside the value: with code 23 and length 5 it does not end the value.
  unsigned char r[5] = {0x00, 0xFF, 0x41, 0x80, 0x0A};
  unsigned char l[6] = {0xFE, 0x00, 0x01, 0x9D, 0x22, 0x27};
  ASSERT_EQ(obndrv(cda(), ":K", -1, &k, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":R", -1, r, 5, 23, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":L", -1, l, 6, 24, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);
  // row 2 through type 15: a 2-byte length (little-endian), then the bytes;
  // the buffer may be longer than the value
  std::vector<unsigned char> r15 = {3, 0, 0xC0, 0x00, 0x7F, 0xEE, 0xEE};
  // 300 needs both prefix bytes: 300 & 0xFF is 44 and 300 >> 8 is 1, little-endian.
  std::vector<unsigned char> l15(2 + 300);
  l15[0] = 300 & 0xFF;
  l15[1] = 300 >> 8;
  for (int i = 0; i < 300; ++i) l15[2 + i] = static_cast<unsigned char>(i * 7);
  k = 2;
  // Rebinding :R and :L replaces their earlier binds; :K still points at k, so this row gets K =
  // 2.
  ASSERT_EQ(obndrv(cda(), ":R", -1, r15.data(), static_cast<int>(r15.size()), 15, 0, nullptr,
                   nullptr, -1, -1),
            0);
  ASSERT_EQ(obndrv(cda(), ":L", -1, l15.data(), static_cast<int>(l15.size()), 15, 0, nullptr,
                   nullptr, -1, -1),
            0);
  ASSERT_EQ(oexec(cda()), 0);
  // row 3: NULL through the indicator
  k = 3;
  int16_t null_ind = -1;
  // Indicator -1 on both binds stores NULLs whatever the buffers hold.
  ASSERT_EQ(obndrv(cda(), ":R", -1, r, 5, 23, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":L", -1, l, 6, 24, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);

  // out as 23 and 24
  ASSERT_EQ(Parse("SELECT R, L, R, L, R FROM T ORDER BY K"), 0);
  unsigned char o23[8], o24[400], o15r[2 + 8], o15l[2 + 400];
  char hex[20];
  int16_t ind[5];
  uint16_t len[5], code[5];
  ASSERT_EQ(odefin(cda(), 1, o23, 8, 23, 0, &ind[0], nullptr, -1, -1, &len[0], &code[0]), 0);
  ASSERT_EQ(odefin(cda(), 2, o24, 400, 24, 0, &ind[1], nullptr, -1, -1, &len[1], &code[1]), 0);
  // 10 bytes: the 2-byte prefix plus the 8 bytes RAW(8) can hold.
  ASSERT_EQ(odefin(cda(), 3, o15r, 10, 15, 0, &ind[2], nullptr, -1, -1, &len[2], &code[2]), 0);
  ASSERT_EQ(odefin(cda(), 4, o15l, 402, 15, 0, &ind[3], nullptr, -1, -1, &len[3], &code[3]), 0);
  ASSERT_EQ(odefin(cda(), 5, hex, 20, 5, 0, &ind[4], nullptr, -1, -1, &len[4], &code[4]), 0);
  ASSERT_EQ(oexec(cda()), 0);

  ASSERT_EQ(ofen(cda(), 1), 0);
  // For codes 23 and 24 len counts data bytes only; for code 15 len[2] counts the prefix too, 2 +
  // 5.
  EXPECT_EQ(len[0], 5);
  EXPECT_EQ(std::vector<unsigned char>(o23, o23 + len[0]), std::vector<unsigned char>(r, r + 5));
  EXPECT_EQ(len[1], 6);
  EXPECT_EQ(std::vector<unsigned char>(o24, o24 + len[1]), std::vector<unsigned char>(l, l + 6));
  EXPECT_EQ(o15r[0] | o15r[1] << 8, 5);
  EXPECT_EQ(len[2], 2 + 5);
  EXPECT_EQ(std::vector<unsigned char>(o15r + 2, o15r + 7), std::vector<unsigned char>(r, r + 5));
  EXPECT_EQ(o15l[0] | o15l[1] << 8, 6);
  EXPECT_EQ(std::vector<unsigned char>(o15l + 2, o15l + 8), std::vector<unsigned char>(l, l + 6));
  // RAW read as code 5 becomes uppercase hex, two characters per byte, NUL-terminated: 5 bytes
  // make 10 characters.
  EXPECT_STREQ(hex, "00FF41800A");
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(ind[c], 0) << c;
    EXPECT_EQ(code[c], 0) << c;
  }

  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(std::vector<unsigned char>(o23, o23 + len[0]),
            (std::vector<unsigned char>{0xC0, 0x00, 0x7F}));
  // The 300-byte value arrives whole in the 400-byte code 24 buffer.
  EXPECT_EQ(len[1], 300);
  EXPECT_EQ(std::vector<unsigned char>(o24, o24 + len[1]),
            std::vector<unsigned char>(l15.begin() + 2, l15.end()));
  EXPECT_EQ(o15l[0] | o15l[1] << 8, 300);
  EXPECT_EQ(std::vector<unsigned char>(o15l + 2, o15l + 302),
            std::vector<unsigned char>(l15.begin() + 2, l15.end()));
  EXPECT_STREQ(hex, "C0007F");

  // The NULL row sets indicator -1 and code 1405 on all five defines, whatever their type.
  ASSERT_EQ(ofen(cda(), 1), 0);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(ind[c], -1) << c;
    EXPECT_EQ(code[c], 1405) << c;
  }
  EXPECT_EQ(ofen(cda(), 1), 4);

  // a buffer too small: the bytes that fit, the full length as indicator, 1406
  ASSERT_EQ(Parse("SELECT L FROM T WHERE K = 2"), 0);
  unsigned char small[4];
  ASSERT_EQ(odefin(cda(), 1, small, 4, 24, 0, &ind[0], nullptr, -1, -1, &len[0], &code[0]), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  // The indicator holds the full 300-byte length, the code is 1406, and len is the 4 bytes copied.
  EXPECT_EQ(ind[0], 300);
  EXPECT_EQ(code[0], 1406);
  EXPECT_EQ(len[0], 4);
  EXPECT_EQ(std::vector<unsigned char>(small, small + 4),
            std::vector<unsigned char>(l15.begin() + 2, l15.begin() + 6));
  // a RAW value longer than its column is refused
  ASSERT_EQ(Parse("INSERT INTO T (K, R) VALUES (4, :R)"), 0);
  unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The over-long bind itself is accepted; execution refuses it with -1401.
  ASSERT_EQ(obndrv(cda(), ":R", -1, nine, 9, 23, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(cda()), -1401);
}

// oexfet: execute and fetch in one call, optionally cancelling the query;
// with `exact`, exactly the rows asked for or an error, the rows delivered
// either way and the query always ended.
TEST_F(Entry, ExecuteAndFetchInOneCall) {
  c_->Ok("CREATE TABLE T (N NUMBER(5))");
  for (int n = 1; n <= 5; ++n) c_->Ok("INSERT INTO T VALUES (" + std::to_string(n) + ")");
  ASSERT_EQ(Parse("SELECT N FROM T ORDER BY N"), 0);
  int32_t out[10];
  int16_t ind[10];
  // Defined once; each oexfet executes again, so every case starts from row 1.
  ASSERT_EQ(odefin(cda(), 1, out, 4, 3, 0, ind, nullptr, -1, -1, nullptr, nullptr), 0);
  // rpc after oexfet counts that execution's rows, so the first rpc elements of out are the
  // delivered rows.
  auto rows = [&] { return std::vector<int32_t>(out, out + cda()->rpc); };
  struct Case {
    const char* what;
    uint32_t nrows;
    int cancel, exact;
    int status;   // of oexfet
    uint16_t rc;  // left in the cursor area
    std::vector<int32_t> rows;
    // a following ofen of 10: 4 with the rest of the rows while the query
    // is open (none at its end), -1002 once it was cancelled
    int next_fetch;
    std::vector<int32_t> next_rows;
  } cases[] = {
      {"three of five, the query stays open", 3, 0, 0, 0, 0, {1, 2, 3}, 4, {4, 5}},
      {"more asked than there are", 10, 0, 0, 4, 1403, {1, 2, 3, 4, 5}, 4, {}},
      {"cancel ends the query", 2, 1, 0, 0, 0, {1, 2}, -1002, {}},
      {"exact: as many as there are", 5, 0, 1, 0, 0, {1, 2, 3, 4, 5}, -1002, {}},
      {"exact: fewer there than asked", 6, 0, 1, -4, 1403, {1, 2, 3, 4, 5}, -1002, {}},
      {"exact: more there than asked", 3, 0, 1, -1422, 1422, {1, 2, 3}, -1002, {}},
      {"exact with cancel", 5, 1, 1, 0, 0, {1, 2, 3, 4, 5}, -1002, {}},
  };
  // E.g. "exact: more there than asked": asking 3 of 5 exactly gives -1422 with rows 1..3
  // delivered, and the next fetch gets -1002 because the query was ended.
  for (const Case& k : cases) {
    // Zeroing out before each call keeps rows left from an earlier case from passing as delivered.
    std::fill(std::begin(out), std::end(out), 0);
    EXPECT_EQ(oexfet(cda(), k.nrows, k.cancel, k.exact), k.status) << k.what;
    EXPECT_EQ(cda()->rc, k.rc) << k.what;
    EXPECT_EQ(rows(), k.rows) << k.what;
    const uint32_t before = cda()->rpc;
    std::fill(std::begin(out), std::end(out), 0);
    EXPECT_EQ(ofen(cda(), 10), k.next_fetch) << k.what;
    // Rows are compared only while the query was still open; after a cancel or an exact call
    // nothing follows.
    if (k.next_fetch == 4) {
      EXPECT_EQ(std::vector<int32_t>(out, out + (cda()->rpc - before)), k.next_rows) << k.what;
    }
  }
  char buf[100];
  oerhms(c_->lda(), -1422, buf, sizeof buf);
  EXPECT_STREQ(buf, "ORA-01422: exact fetch returns more than requested number of rows");
  // an execution that fails is the call's answer
  ASSERT_EQ(Parse("SELECT N FROM T WHERE N = :X"), 0);
  // With :X unbound, the execution's -1008 is what oexfet returns.
  EXPECT_EQ(oexfet(cda(), 1, 0, 1), -1008);
}

}  // namespace
