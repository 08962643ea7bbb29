// The entry points as the Oracle driver uses them: binds and defines of
// every external type in both directions, array fetches across batch ends,
// NULL indicators, LONG values, describe, the data areas' codes, message
// texts and the would-block test switch.
#include <gtest/gtest.h>

#include <cstring>

#include "oci_test_util.h"

using oci_test::Conn;
using oci_test::Flat;

namespace {

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_ = oci_test::NewDatabase("entry");
    Conn sys("system/manager@" + alias_);
    sys.Ok("CREATE USER ogr IDENTIFIED BY ogr");
    c_ = std::make_unique<Conn>("ogr/ogr@" + alias_);
    ASSERT_EQ(c_->logon_status(), 0);
  }
  OraCda* cda() { return c_->cda(); }
  int Parse(const std::string& sql) { return oparse(cda(), sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2); }
  std::string alias_;
  std::unique_ptr<Conn> c_;
};

TEST_F(Entry, LogonChecksUserAndPasswordAndAlias) {
  Conn wrong("ogr/nope@" + alias_);
  EXPECT_EQ(wrong.logon_status(), -1017);
  EXPECT_EQ(wrong.lda()->rc, 1017);
  Conn nouser("nobody/x@" + alias_);
  EXPECT_EQ(nouser.logon_status(), -1017);
  Conn noalias("ogr/ogr@NO_SUCH_ALIAS");
  EXPECT_EQ(noalias.logon_status(), -12154);
  // passwords are case-insensitive, and the password may come apart
  Conn upper("OGR/OGR@" + alias_);
  EXPECT_EQ(upper.logon_status(), 0);
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  std::string user = "ogr@" + alias_;
  ASSERT_EQ(olog(&lda, hda, user.c_str(), -1, "ogr", -1, nullptr, -1, 1), 0);
  EXPECT_EQ(ologof(&lda), 0);
  EXPECT_EQ(ologof(&lda), -1012);  // not logged on any more
  char buf[100];
  oermsg(-1017, buf);
  EXPECT_STREQ(buf, "ORA-01017: invalid username/password; logon denied");
}

TEST_F(Entry, BindsAndDefinesOfEveryExternalType) {
  c_->Ok("CREATE TABLE T (C CHAR(6), V VARCHAR2(10), N NUMBER(9,2), I NUMBER(10), D DATE, L LONG)");
  ASSERT_EQ(Parse("INSERT INTO T VALUES (:C_, :V_, :N_, :I_, :D_, :L_)"), 0);
  char c[6] = {'a', 'b', ' ', ' ', ' ', ' '};
  char v[11] = "xyz";
  unsigned char packed[3] = {0xF1, 0x23, 0x45};  // -123.45 with scale 2
  int32_t i = -70000;
  unsigned char d[7] = {120, 115, 6, 15, 11, 31, 46};  // 2015-06-15 10:30:45
  unsigned char l[2 + 5] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
  int16_t notnull = 0;
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 6, 96, 0, &notnull, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":V_", -1, v, 11, 5, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":N_", -1, packed, 3, 7, 2, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":I_", -1, &i, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":D_", -1, d, 7, 12, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrv(cda(), ":L_", -1, l, 7, 9, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);
  EXPECT_EQ(cda()->rpc, 1u);
  // the same buffers, read again at the next execution
  i = 5;
  std::memcpy(c, "cd    ", 6);
  int16_t null_ind = -1;
  ASSERT_EQ(obndrv(cda(), ":V_", -1, v, 11, 5, 0, &null_ind, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);

  EXPECT_EQ(Flat(c_->Query("SELECT C, V, N, I, TO_CHAR(D,'YYYY-MM-DD HH24:MI:SS'), L FROM T ORDER BY I")),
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
  ASSERT_EQ(odefin(cda(), 9, &o64, 8, 3, 0, &ind[8], nullptr, -1, -1, &len[8], &code[8]), 0);
  char small[3];
  ASSERT_EQ(odefin(cda(), 10, small, 3, 1, 0, &ind[9], nullptr, -1, -1, &len[9], &code[9]), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  // first row: I = 5, V NULL
  EXPECT_EQ(std::string(oc, 6), "cd    ");
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(code[1], 1405);
  EXPECT_EQ(std::memcmp(on, packed, 3), 0);
  EXPECT_EQ(o16, 5);
  EXPECT_EQ(ou, 5u);
  EXPECT_DOUBLE_EQ(of, -123.45);
  EXPECT_EQ(std::memcmp(od, d, 7), 0);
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
  char buf[4];
  int16_t ind;
  uint16_t len, code;
  ASSERT_EQ(odefin(cda(), 1, buf, 4, 96, 0, &ind, nullptr, -1, -1, &len, &code), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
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
  ASSERT_EQ(obndrn(cda(), 1, &n, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  for (n = 1; n <= 25; ++n) ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(Parse("SELECT N FROM T ORDER BY N"), 0);
  int32_t out[10];
  int16_t ind[10];
  uint16_t len[10], code[10];
  ASSERT_EQ(odefin(cda(), 1, out, 4, 3, 0, ind, nullptr, -1, -1, len, code), 0);
  ASSERT_EQ(oexec(cda()), 0);
  std::vector<int> seen;
  int status = 0;
  while (status == 0) {
    uint32_t before = cda()->rpc;
    status = ofen(cda(), 10);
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
  EXPECT_EQ(ocan(cda()), 0);
  EXPECT_EQ(ofen(cda(), 1), -1002);
}

TEST_F(Entry, DescribeReportsOracleTypesUntilPastTheLast) {
  c_->Ok("CREATE TABLE T (C CHAR(4) NOT NULL, V VARCHAR2(30), N NUMBER(7,2), D DATE, L LONG RAW)");
  ASSERT_EQ(Parse("SELECT * FROM T WHERE 0 = 1"), 0);
  struct Want {
    const char* name;
    int type, size, prec, scale, nullok;
  } want[] = {{"C", 96, 4, 0, 0, 0}, {"V", 1, 30, 0, 0, 1}, {"N", 2, 22, 7, 2, 1},
              {"D", 12, 7, 0, 0, 1}, {"L", 24, 0, 0, 0, 1}};
  for (int pos = 1; pos <= 5; ++pos) {
    int32_t dbsize = 0, cbufl = 30, dsize = 0;
    int16_t dbtype = 0, prec = 0, scale = 0, nullok = 0;
    signed char name[30];
    ASSERT_EQ(odescr(cda(), pos, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale, &nullok), 0);
    const Want& w = want[pos - 1];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), cbufl), w.name);
    EXPECT_EQ(dbtype, w.type) << w.name;
    EXPECT_EQ(dbsize, w.size) << w.name;
    EXPECT_EQ(prec, w.prec) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
    EXPECT_EQ(nullok, w.nullok) << w.name;
  }
  int32_t dbsize, cbufl = 30, dsize;
  int16_t dbtype, prec, scale, nullok;
  signed char name[30];
  EXPECT_EQ(odescr(cda(), 6, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale, &nullok), -1007);
  EXPECT_EQ(cda()->rc, 1007);
}

TEST_F(Entry, ParseErrorsCarryOffsetAndMessages) {
  std::string sql = "SELECT * FROM T WHERE";
  EXPECT_EQ(Parse(sql), -936);
  EXPECT_EQ(cda()->rc, 936);
  EXPECT_EQ(cda()->peo, sql.size());
  char buf[255];
  int n = oerhms(c_->lda(), -936, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "ORA-00936: missing expression");
  // legacy statuses map to their Oracle messages
  oerhms(c_->lda(), -9, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "ORA-00001: unique constraint () violated");
  oerhms(c_->lda(), -54, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "ORA-00054: resource busy and acquire with NOWAIT specified");
  oerhms(c_->lda(), -942, buf, 10);
  EXPECT_EQ(std::string(buf), "ORA-00942");  // cut to the buffer
  EXPECT_EQ(oexec(cda()), -1003);            // nothing parsed
}

TEST_F(Entry, UnboundAndUnknownPlaceholders) {
  c_->Ok("CREATE TABLE T (A NUMBER)");
  ASSERT_EQ(Parse("SELECT A FROM T WHERE A = :X"), 0);
  EXPECT_EQ(oexec(cda()), -1008);
  int32_t v = 1;
  EXPECT_EQ(obndrv(cda(), ":Y", -1, &v, 4, 3, 0, nullptr, nullptr, -1, -1), -1036);
  EXPECT_EQ(obndrv(cda(), ":x", -1, &v, 4, 3, 0, nullptr, nullptr, -1, -1), 0);  // names ignore case
  EXPECT_EQ(oexec(cda()), 0);
}

TEST_F(Entry, WouldBlockSwitchMakesCallsRepeat) {
  cda();  // the cursor is open before the switch
  kor_ora_set_would_block(3);
  std::string sql = "SELECT COUNT(*) FROM DUAL";
  int tries = 0, status;
  while ((status = oparse(cda(), sql.c_str(), -1, 1, 2)) == -3123) ++tries;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tries, 3);
  char buf[100];
  oerhms(c_->lda(), -3123, buf, sizeof buf);
  EXPECT_STREQ(buf, "ORA-03123: operation would block");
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
  ASSERT_EQ(obndrv(cda(), ":V", -1, const_cast<char*>(text), 4, 1, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);
  EXPECT_EQ(Flat(c_->Query("SELECT V, LENGTH(V) FROM T")), (std::vector<std::string>{"Işık|4"}));
  ASSERT_EQ(Parse("SELECT V FROM T"), 0);
  char out[10];
  uint16_t len;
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
  ASSERT_EQ(Parse("SELECT P.A, Q.B FROM P, Q WHERE ( P.K = Q.K (+) ) AND P.K >= :1 ORDER BY P.K"), 0);
  int32_t k = 1;
  ASSERT_EQ(obndrn(cda(), 1, &k, 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  char a[6], b[6];
  int16_t ia, ib;
  ASSERT_EQ(odefin(cda(), 1, a, 6, 5, 0, &ia, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(odefin(cda(), 2, b, 6, 5, 0, &ib, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_STREQ(a, "p1");
  EXPECT_STREQ(b, "q1");
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_STREQ(a, "p2");
  EXPECT_EQ(ib, -1);
  EXPECT_EQ(ofen(cda(), 1), 4);
}

TEST_F(Entry, CharBindComparesBlankPaddedAgainstCharColumn) {
  c_->Ok("CREATE TABLE T (C CHAR(5), V VARCHAR2(5))");
  c_->Ok("INSERT INTO T VALUES ('ab', 'ab')");
  ASSERT_EQ(Parse("SELECT COUNT(*) FROM T WHERE C = :C_ AND NLSSORT(C) >= NLSSORT(:C_)"), 0);
  char c[3] = {'a', 'b', ' '};
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 3, 96, 0, nullptr, nullptr, -1, -1), 0);
  int32_t count = -1;
  ASSERT_EQ(odefin(cda(), 1, &count, 4, 3, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(count, 1);
  // type 1 (VARCHAR2) compares without padding: 'ab' is not 'ab   '
  ASSERT_EQ(obndrv(cda(), ":C_", -1, c, 2, 1, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(cda()), 0);
  ASSERT_EQ(ofen(cda(), 1), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
