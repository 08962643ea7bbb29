// The statement catalogue's texts, character for character.
#include <gtest/gtest.h>

#include "statements.h"

namespace kor::oracle {
namespace {

// The select list and table only; filter and file_where are empty, so no WHERE comes from them.
SelectShape Students() {
  SelectShape s;
  s.SelectList = "ID,SURNAME,NAME";
  s.table = TableName("APP.STUDENTS");
  return s;
}

// Fields as the range cases use them: column, bind name, a descending flag and a text flag. Both
// parts here are ascending text with key-2 binds.
std::vector<SqlKeyPart> SurnameName() {
  return {{"SURNAME", KeyBindName("SURNAME", 2), false, true},
          {"NAME", KeyBindName("NAME", 2), false, true}};
}

// The range template is filled with forward operators for reading on from the key, and with
// backward operators and the descending order for reading back.
TEST(OracleStatements, TheCatalogueExamplesComeOutExactly) {
  const KeyTexts t = BuildKeyTexts(SurnameName(), false);
  EXPECT_EQ(SequenceStatement(Students(), FillRange(t.range, t.forward_ops), t.ascending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME >= :SURNAMEk2 AND (SURNAME > "
            ":SURNAMEk2 OR (NAME >= :NAMEk2 ))) ORDER BY SURNAME,NAME");
  EXPECT_EQ(SequenceStatement(Students(), FillRange(t.range, t.backward_ops), t.descending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME <= :SURNAMEk2 AND (SURNAME < "
            ":SURNAMEk2 OR (NAME <= :NAMEk2 ))) ORDER BY SURNAME DESC,NAME DESC");
}

// An empty range drops WHERE but keeps the space before it, hence two spaces before ORDER BY. An
// empty order leaves a single trailing space.
TEST(OracleStatements, KindsWithoutTemplate) {
  const KeyTexts t = BuildKeyTexts(SurnameName(), false);
  EXPECT_EQ(SequenceStatement(Students(), "", t.ascending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS  ORDER BY SURNAME,NAME");
  EXPECT_EQ(SequenceStatement(Students(), "", t.descending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS  ORDER BY SURNAME DESC,NAME DESC");
  EXPECT_EQ(SequenceStatement(Students(), "", ""), "SELECT ID,SURNAME,NAME FROM APP.STUDENTS ");
}

// Every component but the last contributes "c %s :b AND (c %s :b OR (", the last "c %s :b )",
// followed by closing parentheses. Forward fills >= and > for ascending components, with >= for
// the last; a descending component flips these to <= and <, and backward mirrors each.
TEST(OracleStatements, RangeTemplates) {
  struct Case {
    const char* what;
    std::vector<SqlKeyPart> parts;
    bool national;
    const char* range;
    const char* forward;
    const char* backward;
    const char* ascending;
    const char* descending;
  };
  const Case cases[] = {
      {"one component: a single comparison",
       {{"ID", ":IDk1", false, false}},
       false,
       " (ID %s :IDk1 )",
       " (ID >= :IDk1 )",
       " (ID <= :IDk1 )",
       "ID",
       "ID DESC"},
      {"a descending first component",
       {{"BORN", ":BORNk3", true, false}, {"ID", ":IDk3", false, false}},
       false,
       " (BORN %s :BORNk3 AND (BORN %s :BORNk3 OR (ID %s :IDk3 )))",
       " (BORN <= :BORNk3 AND (BORN < :BORNk3 OR (ID >= :IDk3 )))",
       " (BORN >= :BORNk3 AND (BORN > :BORNk3 OR (ID <= :IDk3 )))",
       "BORN DESC,ID",
       "BORN,ID DESC"},
      {"a descending last component",
       {{"A", ":Ak1", false, false}, {"B", ":Bk1", true, false}},
       false,
       " (A %s :Ak1 AND (A %s :Ak1 OR (B %s :Bk1 )))",
       " (A >= :Ak1 AND (A > :Ak1 OR (B <= :Bk1 )))",
       " (A <= :Ak1 AND (A < :Ak1 OR (B >= :Bk1 )))",
       "A,B DESC",
       "A DESC,B"},
      {"three components",
       {{"A", ":Ak4", false, false}, {"B", ":Bk4", false, false}, {"C", ":Ck4", false, false}},
       false,
       " (A %s :Ak4 AND (A %s :Ak4 OR (B %s :Bk4 AND (B %s :Bk4 OR (C %s :Ck4 )))))",
       " (A >= :Ak4 AND (A > :Ak4 OR (B >= :Bk4 AND (B > :Bk4 OR (C >= :Ck4 )))))",
       " (A <= :Ak4 AND (A < :Ak4 OR (B <= :Bk4 AND (B < :Bk4 OR (C <= :Ck4 )))))",
       "A,B,C",
       "A DESC,B DESC,C DESC"},
      {"national sorting: text through NLSSORT, numbers as they are",
       {{"SURNAME", ":SURNAMEk2", false, true}, {"ID", ":IDk2", false, false}},
       true,
       " (NLSSORT(SURNAME) %s NLSSORT(:SURNAMEk2) AND (NLSSORT(SURNAME) %s NLSSORT(:SURNAMEk2) OR "
       "(ID %s :IDk2 )))",
       " (NLSSORT(SURNAME) >= NLSSORT(:SURNAMEk2) AND (NLSSORT(SURNAME) > NLSSORT(:SURNAMEk2) OR "
       "(ID >= :IDk2 )))",
       " (NLSSORT(SURNAME) <= NLSSORT(:SURNAMEk2) AND (NLSSORT(SURNAME) < NLSSORT(:SURNAMEk2) OR "
       "(ID <= :IDk2 )))",
       "SURNAME,ID",
       "SURNAME DESC,ID DESC"},
      {"without national sorting text compares as it is",
       {{"SURNAME", ":SURNAMEk2", false, true}},
       false,
       " (SURNAME %s :SURNAMEk2 )",
       " (SURNAME >= :SURNAMEk2 )",
       " (SURNAME <= :SURNAMEk2 )",
       "SURNAME",
       "SURNAME DESC"},
  };
  for (const Case& c : cases) {
    // For the BORN case, BORN is descending, so forward gives "BORN <= AND (BORN < OR (ID >=", and
    // the ascending order reads "BORN DESC,ID".
    const KeyTexts t = BuildKeyTexts(c.parts, c.national);
    EXPECT_EQ(t.range, c.range) << c.what;
    EXPECT_EQ(FillRange(t.range, t.forward_ops), c.forward) << c.what;
    EXPECT_EQ(FillRange(t.range, t.backward_ops), c.backward) << c.what;
    EXPECT_EQ(t.ascending, c.ascending) << c.what;
    EXPECT_EQ(t.descending, c.descending) << c.what;
  }
}

// A tie-breaker part is added only to both ORDER BY lists; the range keeps the single key
// component.
TEST(OracleStatements, TieBreakersOnlyOrder) {
  const KeyTexts t =
      BuildKeyTexts({{"SURNAME", ":SURNAMEk2", false, true}}, false, {{"ID", "", false, false}});
  EXPECT_EQ(t.range, " (SURNAME %s :SURNAMEk2 )");
  EXPECT_EQ(t.ascending, "SURNAME,ID");
  EXPECT_EQ(t.descending, "SURNAME DESC,ID DESC");
}

// Range and filter are each wrapped in parentheses with a trailing space inside and joined by AND.
// file_where is parenthesised only when something else precedes it.
TEST(OracleStatements, FilterAndFileWhere) {
  const KeyTexts t = BuildKeyTexts({{"ID", ":IDk1", false, false}}, false);
  SelectShape s = Students();
  s.filter = "SURNAME LIKE 'A%'";
  EXPECT_EQ(SequenceStatement(s, FillRange(t.range, t.forward_ops), t.ascending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (ID >= :IDk1 ) AND (SURNAME LIKE 'A%' "
            ") ORDER BY ID");
  EXPECT_EQ(SequenceStatement(s, "", t.ascending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME LIKE 'A%' ) ORDER BY ID");
  s.file_where = "ID > 0";
  EXPECT_EQ(SequenceStatement(s, "", ""),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (SURNAME LIKE 'A%' ) AND (ID > 0 )");
  s.filter.clear();
  EXPECT_EQ(SequenceStatement(s, "", ""), "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE ID > 0");
  // The backward range with file_where alone: both are parenthesised, and the order is descending.
  EXPECT_EQ(SequenceStatement(s, FillRange(t.range, t.backward_ops), t.descending),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE (ID <= :IDk1 ) AND (ID > 0 ) ORDER BY "
            "ID DESC");
}

// Each part becomes "column = bind" joined by AND with a trailing space. A true third field gives
// IS NULL instead.
TEST(OracleStatements, ExactValues) {
  SelectShape s = Students();
  EXPECT_EQ(ExactStatement(s, s.SelectList,
                           {{"SURNAME", ":SURNAMEk2", false}, {"NAME", ":NAMEk2", false}}),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE SURNAME = :SURNAMEk2 AND NAME = "
            ":NAMEk2 ");
  EXPECT_EQ(ExactStatement(s, s.SelectList,
                           {{"SURNAME", ":SURNAMEk2", true}, {"NAME", ":NAMEk2", false}}),
            "SELECT ID,SURNAME,NAME FROM APP.STUDENTS WHERE SURNAME IS NULL AND NAME = :NAMEk2 ");
  s.file_where = "ID > 0";
  s.filter = "never used here";
  // The select list is passed in separately. file_where follows as " AND (...)", and the filter is
  // never used in exact statements.
  EXPECT_EQ(ExactStatement(s, "ID", {{"ID", ":IDk1", false}}),
            "SELECT ID FROM APP.STUDENTS WHERE ID = :IDk1  AND (ID > 0)");
}

TEST(OracleStatements, Counts) {
  SelectShape s = Students();
  EXPECT_EQ(CountFileStatement(s), "SELECT COUNT(*) FROM APP.STUDENTS");
  EXPECT_EQ(CountKeyStatement(s), "SELECT COUNT(*) FROM APP.STUDENTS");
  // More than n is known from at most n + 1 rows.
  EXPECT_EQ(CountAboveStatement(s, 10), "SELECT COUNT(*) FROM APP.STUDENTS WHERE rownum <= 11");
  s.file_where = "ID > 0";
  // CountKey equals CountFile until file_where adds its WHERE.
  EXPECT_EQ(CountKeyStatement(s), "SELECT COUNT(*) FROM APP.STUDENTS WHERE ID > 0");
}

TEST(OracleStatements, Names) {
  // An unqualified, unquoted name is uppercased and quoted. Qualified or already quoted names pass
  // through unchanged.
  EXPECT_EQ(TableName("students"), "\"STUDENTS\"");
  EXPECT_EQ(TableName("Kimlik1"), "\"KIMLIK1\"");
  EXPECT_EQ(TableName("APP.STUDENTS"), "APP.STUDENTS");
  EXPECT_EQ(TableName("ogr.kimlik1"), "ogr.kimlik1");
  EXPECT_EQ(TableName("\"Mixed\""), "\"Mixed\"");
  // Quotes and a table prefix are stripped, and the case inside quotes is kept.
  EXPECT_EQ(BareColumnName("\"SURNAME\""), "SURNAME");
  EXPECT_EQ(BareColumnName("T.SURNAME"), "SURNAME");
  EXPECT_EQ(BareColumnName("T.\"Surname\""), "Surname");
  // Quotes are dropped, the dot becomes an underscore and "k" plus the key number is appended.
  EXPECT_EQ(KeyBindName("\"T.X\"", 3), ":T_Xk3");
  // A value bind is the name with dots as underscores followed by "_".
  EXPECT_EQ(ValueBindName("NAME"), ":NAME_");
  EXPECT_EQ(ValueBindName("T.NAME"), ":T_NAME_");
}

TEST(OracleStatements, HintComposition) {
  struct Case {
    const char* one_shot;
    const char* key;
    const char* file;
    const char* hint;
  };
  // A level with text replaces the levels below it, after trimming. A leading & instead puts the
  // composed lower levels first, so "&FIRST_ROWS" over "&INDEX(T K)" over "FULL(T)" gives "FULL(T)
  // INDEX(T K) FIRST_ROWS". An empty level or "&" alone adds nothing.
  const Case cases[] = {
      {"", "", "", ""},
      {"FIRST_ROWS", "INDEX(T K)", "FULL(T)", "FIRST_ROWS"},
      {"  FIRST_ROWS  ", "", "", "FIRST_ROWS"},
      {"&FIRST_ROWS", "INDEX(T K)", "FULL(T)", "INDEX(T K) FIRST_ROWS"},
      {"&FIRST_ROWS", "&INDEX(T K)", "FULL(T)", "FULL(T) INDEX(T K) FIRST_ROWS"},
      {"", "&INDEX(T K)", "FULL(T)", "FULL(T) INDEX(T K)"},
      {"", "INDEX(T K)", "FULL(T)", "INDEX(T K)"},
      {"", "", "FULL(T)", "FULL(T)"},
      {"&", "", "FULL(T)", "FULL(T)"},
      {"&A", "", "", "A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeHint(c.one_shot, c.key, c.file), c.hint)
        << c.one_shot << "|" << c.key << "|" << c.file;
}

TEST(OracleStatements, PreparedTexts) {
  EXPECT_EQ(PreparedText("SELECT A FROM T ", "", false), "SELECT A FROM T ");
  EXPECT_EQ(PreparedText("SELECT A FROM T ", "FULL(T)", false), "SELECT /*+ FULL(T) */ A FROM T ");
  // Locking appends " FOR UPDATE NOWAIT" after the text's own trailing space.
  EXPECT_EQ(PreparedText("SELECT A FROM T ", "", true), "SELECT A FROM T  FOR UPDATE NOWAIT");
  EXPECT_EQ(PreparedText("SELECT A FROM T WHERE A = :Ak1 ", "X", true),
            "SELECT /*+ X */ A FROM T WHERE A = :Ak1  FOR UPDATE NOWAIT");
  // Text that is not a SELECT keeps no hint.
  EXPECT_EQ(PreparedText("DELETE FROM T", "X", false), "DELETE FROM T");
}

TEST(OracleStatements, DirectionOfKinds) {
  // The "Back" kinds read backward. Reading the whole file counts as forward.
  EXPECT_TRUE(KindReadsForward(kKindKeyAll));
  EXPECT_FALSE(KindReadsForward(kKindKeyAllBack));
  EXPECT_TRUE(KindReadsForward(kKindKeyFrom));
  EXPECT_FALSE(KindReadsForward(kKindKeyFromBack));
  EXPECT_TRUE(KindReadsForward(kKindFileAll));
}

}  // namespace
}  // namespace kor::oracle
