// The VIEW declaration built into the view descriptor, and declarations with
// a mistake refused with their line.
#include <gtest/gtest.h>

#include <string>

#include "kor/decl.h"
#include "kor/view.h"

namespace {

// Fields: STU 2 ID, 3 NAME, 4 CITY; ENR 2 STUID, 3 CRSID, 4 TERM; CRS 2 ID, 3 TITLE.
constexpr const char* kFiles = R"(
STUDENT   FILE,DRIVER('KORVANE'),PRE(STU)
RECORD      RECORD
ID            LONG
NAME          STRING(20)
CITY          STRING(12)
            END
          END
ENROL     FILE,DRIVER('KORVANE'),PRE(ENR)
RECORD      RECORD
STUID         LONG
CRSID         LONG
TERM          SHORT
            END
          END
COURSE    FILE,DRIVER('KORVANE'),PRE(CRS)
RECORD      RECORD
ID            LONG
TITLE         STRING(20)
            END
          END
)";

// Doubled single quotes inside a quoted attribute stand for one quote, so the descriptor keeps
// STU:CITY <> 'Van' and, for COURSE, CRS:TITLE <> ''.
constexpr const char* kView = R"(
CLASSES   VIEW(STUDENT),FILTER('STU:CITY <> ''Van'''),ORDER('STU:NAME,-CRS:TITLE')
            PROJECT(STU:ID,NAME)
            JOIN(ENROL,ENR:STUID,STU:ID),OUTER
              PROJECT(ENR:TERM)
              JOIN(COURSE,CRS:ID,ENR:CRSID),FILTER('CRS:TITLE <> ''''')
                PROJECT(CRS:TITLE)
              END
            END
          END
)";

TEST(ViewDecl, BuildsTheDescriptorWithNestedJoins) {
  std::string error;
  auto schema = kor::Schema::parse(std::string(kFiles) + kView, error);
  ASSERT_NE(schema, nullptr) << error;
  // The label is looked up in lower case here and still found as CLASSES.
  kor::View* v = schema->FindView("classes");
  ASSERT_NE(v, nullptr);
  const KorViewDesc* d = v->desc();
  EXPECT_EQ(+d->magic, KOR_VIEW_MAGIC);
  EXPECT_STREQ(d->label, "CLASSES");
  EXPECT_STREQ(d->filter, "STU:CITY <> 'Van'");
  EXPECT_STREQ(d->order, "STU:NAME,-CRS:TITLE");
  // Declaring the view alone sets no driver entry.
  EXPECT_EQ(+d->entry, nullptr);
  // Files take indexes in declaration order; index 0 is the primary, with parent -1 and no links.
  ASSERT_EQ(+d->nfiles, 3);
  EXPECT_EQ(+d->files[0].file, schema->find("STUDENT")->block());
  EXPECT_EQ(+d->files[0].parent, -1);
  EXPECT_EQ(+d->files[0].nlinks, 0);
  // ENROL hangs from STUDENT, outer; COURSE from ENROL, inner, with its condition.
  EXPECT_EQ(+d->files[1].file, schema->find("ENROL")->block());
  EXPECT_EQ(+d->files[1].parent, 0);
  EXPECT_EQ(+d->files[1].kind, KOR_JOIN_OUTER);
  ASSERT_EQ(+d->files[1].nlinks, 1);
  // Links hold field numbers: child field 2 of ENROL is ENR:STUID, and parent field 2 of STUDENT
  // is STU:ID.
  EXPECT_EQ(+d->files[1].child_fields[0], 2);
  EXPECT_EQ(+d->files[1].parent_fields[0], 2);
  EXPECT_STREQ(d->files[1].condition, "");
  EXPECT_EQ(+d->files[2].file, schema->find("COURSE")->block());
  EXPECT_EQ(+d->files[2].parent, 1);
  EXPECT_EQ(+d->files[2].kind, KOR_JOIN_INNER);
  ASSERT_EQ(+d->files[2].nlinks, 1);
  // COURSE links its field 2, CRS:ID, to field 3 of its parent ENROL, ENR:CRSID.
  EXPECT_EQ(+d->files[2].child_fields[0], 2);
  EXPECT_EQ(+d->files[2].parent_fields[0], 3);
  EXPECT_STREQ(d->files[2].condition, "CRS:TITLE <> ''");
  ASSERT_EQ(+d->nfields, 4);
  // Each projected field is a pair of file index and field number; NAME without a prefix resolves
  // to STUDENT's field 3, {0, 3}.
  const KorViewField want[] = {{0, 2}, {0, 3}, {1, 4}, {2, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(+d->fields[i].file, want[i].file) << i;
    EXPECT_EQ(+d->fields[i].field, want[i].field) << i;
  }
}

TEST(ViewDecl, SiblingJoinsAndSeveralLinksAndAViewBeforeItsFiles) {
  // A view may come before the files it names; two joins under the primary.
  std::string text = R"(
BOTH      VIEW(ENROL)
            JOIN(STUDENT,STU:ID,ENR:STUID)
            END
            JOIN(COURSE,CRS:ID,ENR:CRSID,CRS:ID,ENR:TERM)
            END
          END
)" + std::string(kFiles);
  std::string error;
  auto schema = kor::Schema::parse(text, error);
  ASSERT_NE(schema, nullptr) << error;
  const KorViewDesc* d = schema->FindView("BOTH")->desc();
  ASSERT_EQ(+d->nfiles, 3);
  EXPECT_EQ(+d->files[1].parent, 0);
  EXPECT_EQ(+d->files[2].parent, 0);
  // The second JOIN lists two pairs, so it has two links; its second parent field, 4, is ENR:TERM.
  ASSERT_EQ(+d->files[2].nlinks, 2);
  EXPECT_EQ(+d->files[2].parent_fields[1], 4);
  // Without PROJECT, FILTER or ORDER, the descriptor has no fields and empty filter and order
  // texts.
  EXPECT_EQ(+d->nfields, 0);
  EXPECT_STREQ(d->filter, "");
  EXPECT_STREQ(d->order, "");
}

// A declaration appended after kFiles, and the exact error text its parse must fail with.
struct Mistake {
  const char* view;
  const char* message;
};

class ViewDeclMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(ViewDeclMistake, IsRefusedWithItsLine) {
  // Packed descriptor members are read by value (unary +): a reference to one
  // would be misaligned.
  // kFiles takes lines 1..21 (a leading empty line); the view starts on 22.
  std::string error;
  auto schema = kor::Schema::parse(std::string(kFiles) + GetParam().view, error);
  EXPECT_EQ(schema, nullptr);
  // The message must match exactly, line number included, and no schema is returned.
  EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewDeclMistake,
    ::testing::Values(
        Mistake{"V VIEW(NOSUCH)\n  END\n", "line 22: no FILE NOSUCH for the VIEW"},
        Mistake{"V VIEW\n  END\n", "line 22: VIEW needs its primary file: VIEW(file)"},
        Mistake{
            "V VIEW(STUDENT)\n  JOIN(ENROL,ENR:STUID)\n  END\nEND\n",
            "line 23: JOIN needs a file and pairs of linking fields: JOIN(file,child,parent,...)"},
        Mistake{"V VIEW(STUDENT)\n  JOIN(ENROL,ENR:NOPE,STU:ID)\n  END\nEND\n",
                "line 23: FILE ENROL has no field ENR:NOPE"},
        Mistake{"V VIEW(STUDENT)\n  JOIN(ENROL,ENR:STUID,CRS:ID)\n  END\nEND\n",
                "line 23: FILE STUDENT has no field CRS:ID"},
        Mistake{"V VIEW(STUDENT)\n  JOIN(ENROL,ENR:STUID,STU:ID),INNER,OUTER\n  END\nEND\n",
                "line 23: a JOIN is INNER or OUTER, not both"},
        Mistake{"V VIEW(STUDENT)\n  JOIN(STUDENT,STU:ID,STU:ID)\n  END\nEND\n",
                "line 23: FILE STUDENT is in the VIEW twice"},
        Mistake{"V VIEW(STUDENT)\n  PROJECT(STU:NOPE)\nEND\n",
                "line 23: FILE STUDENT has no field STU:NOPE"},
        Mistake{"V VIEW(STUDENT)\n  JOIN(ENROL,ENR:STUID,STU:ID)\n  END\n",
                "line 22: VIEW V has no END"},
        Mistake{"V VIEW(STUDENT)\n  KEY(STU:ID)\nEND\n",
                "line 23: unknown declaration KEY in VIEW V"},
        Mistake{"V VIEW(STUDENT),SORT('X')\nEND\n", "line 22: unknown attribute SORT on VIEW"},
        Mistake{"STUDENT VIEW(ENROL)\nEND\n", "line 22: duplicate label STUDENT"}));

}  // namespace
