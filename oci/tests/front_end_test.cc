// The SQL front end on its own (lexer, parser, typer, emitter), for what
// cannot reach it through the entry points or needs to be seen stage by
// stage: oparse ends a statement at its first NUL byte, but the front end
// takes any bytes and must answer each with an Oracle error, never with text
// SQLite cannot read; and each stage bounds how deeply it recurses.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "catalog.h"
#include "errors.h"
#include "lexer.h"
#include "nesting.h"
#include "parser.h"
#include "sqlite_emitter.h"
#include "typer.h"

using namespace kor::ora;

namespace {

TEST(FrontEnd, NulInsideQuotesIsAnInvalidCharacter) {
  struct Case {
    std::string sql;
    int offset;  // where the NUL stands
  } cases[] = {
      {std::string("SELECT 'a\0b' FROM DUAL", 22), 9},
      {std::string("SELECT \"A\0\" FROM DUAL", 21), 9},
      {std::string("SELECT '\0' FROM DUAL", 20), 8},
  };
  for (const Case& c : cases) {
    int code = 0, offset = -1;
    try {
      Lex(c.sql);
    } catch (const OraError& e) {
      code = e.code();
      offset = e.offset();
    }
    EXPECT_EQ(code, kInvalidCharacter) << c.offset;
    EXPECT_EQ(offset, c.offset);
  }
  // outside quotes a NUL separates tokens like a blank
  std::vector<Token> toks = Lex(std::string("SELECT\0X\0", 9));
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[1].text, "X");
}

// T(A NUMBER, C VARCHAR2(20)) of OGR, and SYS.DUAL.
class SmallCatalog : public Catalog {
 public:
  SmallCatalog() {
    t_.owner = "OGR";
    t_.name = "T";
    t_.storage = "OGR.T";
    ColumnInfo a, c;
    a.name = "A";
    a.type = SqlType::Of(TypeKind::kNumber);
    c.name = "C";
    c.type = SqlType::Of(TypeKind::kVarchar2);
    c.type.length = 20;
    t_.columns = {a, c};
    dual_.owner = "SYS";
    dual_.name = "DUAL";
    dual_.storage = "SYS.DUAL";
    ColumnInfo d;
    d.name = "DUMMY";
    d.type = SqlType::Of(TypeKind::kVarchar2);
    d.type.length = 1;
    dual_.columns = {d};
  }
  const TableInfo* FindTable(const std::string& owner, const std::string& name) override {
    if (owner == "OGR" && name == "T") return &t_;
    if (owner == "SYS" && name == "DUAL") return &dual_;
    return nullptr;
  }

 private:
  TableInfo t_, dual_;
};

// A statement nested k times: head, k units, the centre, k closings, tail.
// The head costs `base` levels, each unit `per` more.
struct NestingCase {
  const char* what;
  const char* head;
  const char* unit;
  const char* centre;
  const char* closing;
  const char* tail;
  int base;
  int per;

  std::string Text(int k) const {
    std::string s = head;
    for (int n = 0; n < k; ++n) s += unit;
    s += centre;
    for (int n = 0; n < k; ++n) s += closing;
    return s + tail;
  }
  // The most units within the limit.
  int MostUnits() const { return (kMaxNesting - base) / per; }
};

const NestingCase kNestingCases[] = {
    {"parentheses", "SELECT ", "(", "1", ")", " FROM DUAL", 1, 1},
    {"function calls", "SELECT ", "ABS(", "1", ")", " FROM DUAL", 1, 2},
    {"scalar subqueries", "SELECT ", "(SELECT ", "1", " FROM DUAL)", " FROM DUAL", 1, 2},
    {"EXISTS", "SELECT 1 FROM DUAL WHERE ", "EXISTS (SELECT 1 FROM DUAL WHERE ", "1 = 1", ")", "",
     1, 2},
    {"IN subqueries", "SELECT 1 FROM T WHERE ", "A IN (SELECT A FROM T WHERE ", "1 = 1", ")", "", 1,
     2},
    {"CASE", "SELECT ", "CASE WHEN 1 = 1 THEN ", "1", " END", " FROM DUAL", 1, 2},
    {"NOT", "SELECT 1 FROM DUAL WHERE ", "NOT ", "1 = 1", "", "", 1, 1},
    {"unary minus", "SELECT ", "- ", "1", "", " FROM DUAL", 1, 1},
    {"unary plus", "SELECT ", "+ ", "1", "", " FROM DUAL", 1, 1},
    {"INSERT VALUES in parentheses", "INSERT INTO T VALUES (", "(", "1", ")", ", 'x')", 1, 1},
    {"AND chain", "SELECT 1 FROM DUAL WHERE 1 = 1", " AND 1 = 1", "", "", "", 1, 1},
    {"OR chain", "SELECT 1 FROM DUAL WHERE 1 = 1", " OR 1 = 1", "", "", "", 1, 1},
    {"+ chain", "SELECT 1", " + 1", "", "", " FROM DUAL", 1, 1},
    {"- chain", "SELECT 1", " - 1", "", "", " FROM DUAL", 1, 1},
    {"|| chain", "SELECT 'a'", " || 'a'", "", "", " FROM DUAL", 1, 1},
    {"* chain", "SELECT 1", " * 1", "", "", " FROM DUAL", 1, 1},
    {"/ chain", "SELECT 1", " / 1", "", "", " FROM DUAL", 1, 1},
    {"UPDATE SET chain", "UPDATE T SET C = 'a'", " || 'a'", "", "", "", 1, 1},
};

// Parse, type and emit as a cursor does; the Oracle error code (0 none) and
// its offset.
struct Outcome {
  int code = 0;
  int offset = -1;
};
Outcome Compile(const std::string& sql) {
  Outcome out;
  try {
    Statement st = Parse(sql);
    SmallCatalog cat;
    TypingOptions opt{"OGR", nullptr};
    TypeStatement(st, cat, opt);
    EmitOptions eo;
    if (EmitSqlite(st, eo).empty()) out.code = -1;
  } catch (const OraError& e) {
    out.code = e.code();
    out.offset = e.offset();
  }
  return out;
}

TEST(Nesting, EveryConstructUpToTheLimitAndNoFurther) {
  for (const NestingCase& c : kNestingCases) {
    SCOPED_TRACE(c.what);
    const int most = c.MostUnits();
    ASSERT_GE(most, 60);  // above what the application sends
    for (int k : {1, 50, most - 1, most}) {
      Outcome o = Compile(c.Text(k));
      EXPECT_EQ(o.code, 0) << k << " units";
    }
    // One level over, a little over and far over (ten thousand for a chain,
    // or kilobytes of opening parentheses): ORA-00036 at the unit that went
    // over the limit.
    const size_t head = std::string(c.head).size(), unit = std::string(c.unit).size();
    for (int k : {most + 1, most + 2, 10000}) {
      Outcome o = Compile(c.Text(k));
      EXPECT_EQ(o.code, kNestingTooDeep) << k << " units";
      EXPECT_GE(o.offset, static_cast<int>(head + unit * most)) << k << " units";
      EXPECT_LE(o.offset, static_cast<int>(head + unit * (most + 1))) << k << " units";
    }
  }
}

TEST(Nesting, TheMessageNamesTheLimit) {
  try {
    Parse(kNestingCases[0].Text(kMaxNesting));
    FAIL() << "no error";
  } catch (const OraError& e) {
    EXPECT_EQ(e.text(), "ORA-00036: maximum number of recursive SQL levels (128) exceeded");
  }
}

// The typer and the emitter bound their own recursion by the same count, for
// a tree that reaches them deeper than the parser would have built it.
TEST(Nesting, TyperAndEmitterRefuseATreeDeeperThanTheLimit) {
  const NestingCase& minus = kNestingCases[7];
  // Two more levels: the parser counted one for the select-list item that
  // the tree does not hold.
  auto deepen = [](Statement& st) {
    for (int k = 0; k < 2; ++k) {
      ExprPtr& item = st.select->items[0].expr;
      auto neg = std::make_unique<Expr>(ExprKind::kUnary, 1234);
      neg->op = Op::kNeg;
      neg->type = item->type;
      neg->args.push_back(std::move(item));
      item = std::move(neg);
    }
  };
  SmallCatalog cat;
  TypingOptions opt{"OGR", nullptr};
  EmitOptions eo;
  {
    Statement st = Parse(minus.Text(minus.MostUnits()));
    deepen(st);
    try {
      TypeStatement(st, cat, opt);
      FAIL() << "the typer took it";
    } catch (const OraError& e) {
      EXPECT_EQ(e.code(), kNestingTooDeep);
    }
  }
  {
    Statement st = Parse(minus.Text(minus.MostUnits()));
    TypeStatement(st, cat, opt);
    deepen(st);
    try {
      EmitSqlite(st, eo);
      FAIL() << "the emitter took it";
    } catch (const OraError& e) {
      EXPECT_EQ(e.code(), kNestingTooDeep);
      EXPECT_GE(e.offset(), 0);
    }
  }
}

// Every construct at the limit (and one over) fits on a 2 MiB thread stack,
// a quarter of a thread's default, in this build too.
TEST(Nesting, TheLimitFitsOnASmallThreadStack) {
  struct Run {
    int failures = 0;
  } run;
  auto body = [](void* arg) -> void* {
    Run& r = *static_cast<Run*>(arg);
    for (const NestingCase& c : kNestingCases) {
      if (Compile(c.Text(c.MostUnits())).code != 0) ++r.failures;
      if (Compile(c.Text(c.MostUnits() + 1)).code != kNestingTooDeep) ++r.failures;
    }
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{2} << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(run.failures, 0);
}

}  // namespace
