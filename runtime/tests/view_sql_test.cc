// Filter and order expressions printed as SQL, text for text, with the
// default writing and with a server driver's callbacks; a printed filter
// executed on the embedded Oracle database finds the row it means.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "kor/decl.h"
#include "kor/services.h"
#include "kor/view.h"

namespace {

// Both files have an ID and a NAME field, so a bare field name is ambiguous in the view and needs
// its prefix. PERSON's ID and NAME carry NAME('...') attributes, and the expected default SQL
// prints them as PERSON_ID and FULL_NAME. TOWN's fields print under their own names.
constexpr const char* kText = R"(
PERSON    FILE,DRIVER('ORACLE'),PRE(PER)
RECORD      RECORD
ID            LONG,NAME('PERSON_ID')
NAME          STRING(20),NAME('FULL_NAME')
BORN          DATE
SCORE         PDECIMAL(7,2)
            END
          END
TOWN      FILE,DRIVER('ORACLE'),PRE(TWN)
RECORD      RECORD
ID            LONG
NAME          STRING(20)
            END
          END
PEOPLE    VIEW(PERSON)
            JOIN(TOWN,TWN:ID,PER:ID),OUTER
            END
          END
)";

class ViewSql : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    schema_ = kor::Schema::parse(kText, error);
    // A fatal failure in SetUp returns before view_ is set and keeps the test body from running;
    // the parser's message is shown with it.
    ASSERT_NE(schema_, nullptr) << error;
    view_ = schema_->FindView("PEOPLE")->desc();
  }
  // The printed filter, or "<refused>".
  std::string Filter(const std::string& text, const KorSqlCallbacks* cb = nullptr) {
    std::unique_ptr<KorExpr, void (*)(KorExpr*)> e(
        Kor$ParseCStringR(text.c_str(), -1, view_, KOR_EXPR_FILTER), Kor$FreeExpr);
    if (!e) return "<no parse: " + std::string(Kor$ExprErrorText()) + ">";
    char out[1024];
    // A negative result from Kor$PrintSQL means the print was refused, for example by a callback
    // or for want of room; otherwise the buffer holds the statement.
    return Kor$PrintSQL(e.get(), cb, out, sizeof out) < 0 ? "<refused>" : std::string(out);
  }
  std::unique_ptr<kor::Schema> schema_;
  KorViewDesc* view_ = nullptr;
};

// The expected text is SQL, or one of the "<no parse: ...>" and "<refused>" forms that Filter
// returns.
struct Case {
  const char* expression;
  const char* sql;
};

class ViewSqlDefault : public ViewSql, public ::testing::WithParamInterface<Case> {};

TEST_P(ViewSqlDefault, PrintsTextForText) {
  EXPECT_EQ(Filter(GetParam().expression), GetParam().sql);
}

// These cases use no callbacks. AND binds tighter than OR, every AND/OR pair is parenthesised and
// NOT wraps its operand, so "a AND b OR NOT c" prints as "((a AND b) OR NOT (c))". Error columns
// are 1-based and point at the offending token: in "PER:ID = 'x" the open quote is character 10,
// and in "PER:BORN = DATE(31,2,2001)" the D of DATE is character 12.
INSTANTIATE_TEST_SUITE_P(
    Forms, ViewSqlDefault,
    ::testing::Values(
        // Columns by their external names; numbers as their digits.
        Case{"PER:ID = 5", "PERSON_ID = 5"}, Case{"PER:SCORE >= -12.50", "SCORE >= -12.50"},
        Case{"TWN:NAME <> PER:NAME", "NAME <> FULL_NAME"},
        // Texts always quoted, every quote doubled.
        Case{"PER:NAME = 'O''Neil'", "FULL_NAME = 'O''Neil'"},
        Case{"PER:NAME = ''' OR 1=1 --'", "FULL_NAME = ''' OR 1=1 --'"},
        Case{"PER:NAME = ''", "FULL_NAME = ''"},
        // Dates; no date is NULL.
        Case{"PER:BORN < DATE(7,3,2001)", "BORN < TO_DATE('7-3-2001','DD-MM-YYYY')"},
        Case{"PER:BORN = DATE(0,0,0)", "BORN = NULL"},
        // Functions, the case-blind comparison, connectives and their nesting.
        Case{"UPPER(PER:NAME) = 'AYLA'", "UPPER(FULL_NAME) = 'AYLA'"},
        Case{"lower(TWN:NAME) = 'van'", "LOWER(NAME) = 'van'"},
        Case{"PER:NAME ~= 'ayla'", "UPPER(FULL_NAME) = UPPER('ayla')"},
        Case{"PER:ID > 1 AND PER:ID < 9 OR NOT PER:ID = 4",
             "((PERSON_ID > 1 AND PERSON_ID < 9) OR NOT (PERSON_ID = 4))"},
        Case{"PER:ID > 1 AND (PER:ID < 9 OR PER:ID = 20)",
             "(PERSON_ID > 1 AND (PERSON_ID < 9 OR PERSON_ID = 20))"},
        Case{"", ""},
        // Mistakes are not printed.
        Case{"NAME = 'x'",
             "<no parse: field NAME is in more than one file of the view; write PRE:NAME at column "
             "1>"},
        Case{"PER:ID = 'x", "<no parse: a quoted text is not closed at column 10>"},
        Case{"PER:ID = 1; DROP", "<no parse: unexpected ';' at column 11>"},
        Case{"PER:BORN = DATE(31,2,2001)", "<no parse: DATE(31,2,2001) is no date at column 12>"},
        Case{"TRIM(PER:NAME) = 'x'", "<no parse: unknown function TRIM at column 1>"}));

// A server driver's callbacks: its date writing, its functions, and string
// columns wrapped for national sorting.
struct Oracle {
  // nls wraps text columns in NLSSORT(...). refuse_lower makes Function decline LOWER, and
  // Kor$PrintSQL then refuses the whole filter.
  bool nls = true;
  bool refuse_lower = false;
};

// Field numbers are 1-based, hence field - 1. File 0 of the view prints as table A and any other
// file as B. For PER:NAME (file 0, field 2, a STRING) with nls set, this writes
// "NLSSORT(A.FULL_NAME)". A zero return lets printing go on.
int32_t Column(void* ctx, const KorViewDesc* view, int32_t file, int32_t field, char* out,
               int32_t cap) {
  const KorField& f = view->files[file].file->desc->fields[field - 1];
  const char* table = file == 0 ? "A" : "B";
  // Only these three string types count as text for the NLSSORT wrapping; numbers and dates stay
  // bare.
  bool text = f.type == KOR_T_STRING || f.type == KOR_T_CSTRING || f.type == KOR_T_PSTRING;
  if (static_cast<Oracle*>(ctx)->nls && text)
    std::snprintf(out, static_cast<size_t>(cap), "NLSSORT(%s.%s)", table, f.name);
  else
    std::snprintf(out, static_cast<size_t>(cap), "%s.%s", table, f.name);
  return 0;
}
// An all-zero date prints as NULL. A non-empty time adds a time format. Parts print without
// leading zeros, so DATE(1,9,1999) becomes TO_DATE('1-9-1999','DD-MM-YYYY').
int32_t Date(void*, int32_t d, int32_t m, int32_t y, const char* time, char* out, int32_t cap) {
  if (d == 0 && m == 0 && y == 0)
    std::snprintf(out, static_cast<size_t>(cap), "NULL");
  else if (*time)
    std::snprintf(out, static_cast<size_t>(cap), "TO_DATE('%ld-%ld-%ld %s','DD-MM-YYYY HH:MI:SS')",
                  static_cast<long>(d), static_cast<long>(m), static_cast<long>(y), time);
  else
    std::snprintf(out, static_cast<size_t>(cap), "TO_DATE('%ld-%ld-%ld','DD-MM-YYYY')",
                  static_cast<long>(d), static_cast<long>(m), static_cast<long>(y));
  return 0;
}
// Returning nonzero declines the function; otherwise its name is written unchanged.
int32_t Function(void* ctx, const char* name, char* out, int32_t cap) {
  if (static_cast<Oracle*>(ctx)->refuse_lower && std::strcmp(name, "LOWER") == 0) return 1;
  std::snprintf(out, static_cast<size_t>(cap), "%s", name);
  return 0;
}

TEST_F(ViewSql, AsksTheDriversCallbacks) {
  Oracle ora;
  // The initialiser order is context, column, date, function; ctx is the Oracle passed back to
  // each callback.
  KorSqlCallbacks cb{&ora, Column, Date, Function};
  // Three ANDs nest from the left: the first two are grouped together, then joined with the date
  // test.
  EXPECT_EQ(Filter("PER:NAME = 'O''Neil' AND TWN:ID = 3 AND PER:BORN >= DATE(1,9,1999)", &cb),
            "((NLSSORT(A.FULL_NAME) = 'O''Neil' AND B.ID = 3) AND "
            "A.BORN >= TO_DATE('1-9-1999','DD-MM-YYYY'))");
  ora.nls = false;
  EXPECT_EQ(Filter("LOWER(TWN:NAME) = 'van'", &cb), "LOWER(B.NAME) = 'van'");
  ora.refuse_lower = true;
  // The same text that printed just before is now refused, because Function returned nonzero.
  EXPECT_EQ(Filter("LOWER(TWN:NAME) = 'van'", &cb), "<refused>");
  // Too small a buffer refuses rather than cutting the statement short.
  std::unique_ptr<KorExpr, void (*)(KorExpr*)> e(
      Kor$ParseCStringR("PER:ID = 123456", -1, view_, KOR_EXPR_FILTER), Kor$FreeExpr);
  char small[8];
  EXPECT_EQ(Kor$PrintSQL(e.get(), nullptr, small, sizeof small), -1);
  char fits[19];  // "PERSON_ID = 123456" and its terminator
  EXPECT_EQ(Kor$PrintSQL(e.get(), nullptr, fits, sizeof fits), 18);
  // One byte short: the 18 characters fit but the terminator does not, so the result is -1 and no
  // shortened text. A successful return counts characters without the terminator.
  EXPECT_EQ(Kor$PrintSQL(e.get(), nullptr, fits, sizeof fits - 1), -1);
}

// A leading '-' marks a term descending and '+' ascending. The sign is not printed;
// Kor$ExprDescending reports it instead.
TEST_F(ViewSql, OrderTermsPrintOneByOneWithTheirDirection) {
  std::unique_ptr<KorExpr, void (*)(KorExpr*)> e(
      Kor$ParseCStringR("UPPER(PER:NAME), -PER:BORN, +TWN:ID", -1, view_, KOR_EXPR_ORDER),
      Kor$FreeExpr);
  ASSERT_NE(e, nullptr) << Kor$ExprErrorText();
  ASSERT_EQ(Kor$ExprTerms(e.get()), 3);
  const char* want[] = {"UPPER(FULL_NAME)", "BORN", "ID"};
  const int desc[] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    char out[128];
    ASSERT_GT(Kor$PrintSQLOrder(e.get(), i, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, want[i]);
    EXPECT_EQ(Kor$ExprDescending(e.get(), i), desc[i]);
  }
  char out[16];
  // Terms are numbered from 0, so index 3 is one past the three terms and is refused.
  EXPECT_EQ(Kor$PrintSQLOrder(e.get(), 3, nullptr, out, sizeof out), -1);
  EXPECT_EQ(Kor$ParseCStringR("PER:ID PER:NAME", -1, view_, KOR_EXPR_ORDER), nullptr);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_BAD_COMPONENT);
  // Column 8 is where the second term starts, right after the blank that should have held a comma.
  EXPECT_STREQ(Kor$ExprErrorText(), "',' expected between order terms at column 8");
}

// Filters nest up to the bound and are refused past it, never by exhausting
// the stack: parentheses, NOT, function calls and long AND/OR chains.
TEST_F(ViewSql, NestingIsBoundedForEveryKind) {
  // make builds an expression nested the given number of levels deep; name labels the failure
  // messages.
  struct Kind {
    const char* name;
    std::string (*make)(int levels);
  };
  const Kind kinds[] = {
      {"parentheses",
       [](int n) { return std::string(n, '(') + "PER:ID = 1" + std::string(n, ')'); }},
      {"NOT",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += "NOT ";
         return s + "PER:ID = 1";
       }},
      {"UPPER",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += "UPPER(";
         return s + "PER:NAME" + std::string(n, ')') + " = 'A'";
       }},
      {"AND chain",
       [](int n) {
         std::string s = "PER:ID = 0";
         for (int i = 1; i < n; ++i) s += " AND PER:ID = " + std::to_string(i);
         return s;
       }},
      {"OR chain",
       [](int n) {
         std::string s = "PER:ID = 0";
         for (int i = 1; i < n; ++i) s += " OR PER:ID = " + std::to_string(i);
         return s;
       }},
  };
  // Each kind must parse at 100 levels and be refused at 200 and at 10000, always with the
  // 128-level message and KOR_ERR_BAD_COMPONENT.
  for (const Kind& k : kinds) {
    std::unique_ptr<KorExpr, void (*)(KorExpr*)> fits(
        Kor$ParseCStringR(k.make(100).c_str(), -1, view_, KOR_EXPR_FILTER), Kor$FreeExpr);
    EXPECT_NE(fits, nullptr) << k.name << ": " << Kor$ExprErrorText();
    for (int levels : {200, 10000}) {
      EXPECT_EQ(Kor$ParseCStringR(k.make(levels).c_str(), -1, view_, KOR_EXPR_FILTER), nullptr)
          << k.name << " " << levels;
      EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_BAD_COMPONENT) << k.name;
      EXPECT_NE(std::string(Kor$ExprErrorText()).find("nested more than 128 levels"),
                std::string::npos)
          << k.name << ": " << Kor$ExprErrorText();
    }
  }
}

#ifdef KORTOOL_PATH
// The printed filter, run on the embedded database: a quote inside a value
// stays inside the value, and the row is found.
TEST_F(ViewSql, PrintedFilterRunsOnTheDatabase) {
  std::string where = Filter("PER:NAME = 'O''Neil' AND PER:ID >= 2 AND PER:BORN = DATE(7,3,2001)");
  ASSERT_EQ(
      where,
      "((FULL_NAME = 'O''Neil' AND PERSON_ID >= 2) AND BORN = TO_DATE('7-3-2001','DD-MM-YYYY'))");
  {
    std::ofstream script("view.sql");
    script << "CREATE TABLE PERSON (PERSON_ID NUMBER(9), FULL_NAME VARCHAR2(20), BORN DATE);\n"
              "INSERT INTO PERSON VALUES (1, 'O''Neil', TO_DATE('7-3-2001','DD-MM-YYYY'));\n"
              "INSERT INTO PERSON VALUES (2, 'O''Neil', TO_DATE('7-3-2001','DD-MM-YYYY'));\n"
              "INSERT INTO PERSON VALUES (3, 'O', TO_DATE('7-3-2001','DD-MM-YYYY'));\n"
              "INSERT INTO PERSON VALUES (4, 'O''Neil', TO_DATE('8-3-2001','DD-MM-YYYY'));\n"
              "COMMIT;\n"
              "SELECT PERSON_ID FROM PERSON WHERE "
           << where << ";\n";
  }
  // stderr is merged into the pipe, so a failed run shows the tool's messages in the assertion.
  std::string command = std::string(KORTOOL_PATH) + " sql SYSTEM/MANAGER < view.sql 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  ASSERT_EQ(::pclose(p), 0) << output;
  // The one row: 2 (1 is below the bound, 3 has another name, 4 another date).
  EXPECT_NE(output.find("PERSON_ID\n---------\n        2\n(1 row)"), std::string::npos) << output;
}
#endif

}  // namespace
