// Declarations: what a parsed FILE hands to a driver, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kor/decl.h"

namespace {

// Fields of the packed runtime structs are read by value: a test macro would
// otherwise bind a reference to a possibly misaligned member.
template <class T>
T val(T x) {
  return x;
}

using kor::Schema;

// Exercises most of the syntax in one FILE. A trailing | continues a line, and ! starts a comment
// except inside quotes. Keys appear both before and after the RECORD, and a NAME can carry options
// after |. GTARIH groups TARIH and SAAT over OTARIH. The tests below depend on the exact field
// order and sizes this text yields.
const char* kAlf = R"(! the letter-grade table
ALFNOT1   FILE,DRIVER('ORACLE'),NAME('ogr.ALFNOT1'),OWNER('ogr/secret@kolvari'),PRE(ALF),CREATE,|
               OPTIONS('FETCH=10'),OEM
ALFKEY      KEY(ALF:AKTYIL,+ALF:MINBASNOT,-ALF:MAXBASNOT),NOCASE,OPT,PRIMARY,NAME('ALFKEY')
DATEIDX     INDEX(ALF:TARIH),DUP
DYNIDX      INDEX()
NOTES       MEMO(1000),BINARY,NAME('NOTES')
RECORD      RECORD
AKTYIL        PDECIMAL(5,0)
MINBASNOT     STRING(3)
MAXBASNOT     STRING(3),COMMENT('highest grade ! not a comment')
USERNAME      STRING(10),NAME('USRNAME|TRIM')
OTARIH        STRING(8)
GTARIH        GROUP,OVER(OTARIH)
TARIH           DATE
SAAT            TIME
              END
ISLEM         STRING(1),PICTURE('n02')
SCORES        SHORT,DIM(4)
            END
SECKEY      KEY(ISLEM),DUP,FLAG4
          END
)";

// Reports the parser's error text as a test failure. Callers still ASSERT on the result before
// using it.
std::unique_ptr<Schema> ParseOk(const char* text) {
  std::string error;
  auto s = Schema::parse(text, error);
  EXPECT_TRUE(s) << error;
  return s;
}

TEST(DeclParse, FileBlockCarriesEverythingDeclared) {
  auto s = ParseOk(kAlf);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->tables().size(), 1u);
  // find accepts the prefix as well as the label, with case ignored, and both forms must give the
  // same Table.
  kor::Table* t = s->find("alf");  // by prefix, any case
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, s->find("ALFNOT1"));
  EXPECT_EQ(t->driver(), "ORACLE");
  EXPECT_EQ(t->prefix(), "ALF");

  // The file block is what a driver receives. name_len holds the KOR_LEN_CSTRING marker instead of
  // a byte count, and drv starts null.
  KorFileBlock* b = t->block();
  EXPECT_EQ(val(b->magic), KOR_FILE_MAGIC);
  EXPECT_STREQ(b->name, "ogr.ALFNOT1");
  EXPECT_EQ(val(b->name_len), KOR_LEN_CSTRING);
  EXPECT_STREQ(b->owner, "ogr/secret@kolvari");
  EXPECT_STREQ(b->options, "FETCH=10");
  EXPECT_EQ(val(b->attributes), KOR_FA_CREATE | KOR_FA_OEM);
  // Trace of reclen 36: PDECIMAL(5,0) 3 + STRING(3) 3 + STRING(3) 3 + STRING(10) 10 + STRING(8) 8
  // + ISLEM 1 + SHORT DIM(4) 8. GTARIH lies over OTARIH and adds nothing. The record buffer starts
  // zero-filled.
  EXPECT_EQ(val(b->reclen), 36u);
  EXPECT_EQ(val(b->desc), &t->desc());
  EXPECT_EQ(val(b->drv), nullptr);
  ASSERT_NE(val(b->record), nullptr);
  for (uint32_t i = 0; i < b->reclen; ++i) EXPECT_EQ(b->record[i], 0) << i;

  // There are four keys in declaration order: ALFKEY, DATEIDX, DYNIDX, and SECKEY after the
  // RECORD. The MEMO is kept apart, in memos.
  ASSERT_EQ(val(b->nkeys), 4);
  KorKeyBlock* k = b->keys[0];
  EXPECT_EQ(std::string(k->name, static_cast<size_t>(k->name_len)), "ALFKEY");
  EXPECT_EQ(std::string(k->ext_name, static_cast<size_t>(k->ext_name_len)), "ALFKEY");
  EXPECT_EQ(val(k->attributes), uint32_t{KOR_KEY_NOCASE | KOR_KEY_OPT | KOR_KEY_PRIMARY});
  ASSERT_EQ(val(k->ncomponents), 3);
  // Field index 1 is the RECORD group itself, so AKTYIL is 2. A descending component is stored as
  // ~index, so ~4 is -5.
  EXPECT_EQ(k->components[0], 2);   // AKTYIL ascending
  EXPECT_EQ(k->components[1], 3);   // MINBASNOT, '+' is ascending
  EXPECT_EQ(k->components[2], ~4);  // MAXBASNOT descending
  EXPECT_EQ(val(b->keys[1]->attributes), uint32_t{KOR_KEY_INDEX | KOR_KEY_DUP});
  ASSERT_EQ(val(b->keys[1]->ncomponents), 1);
  EXPECT_EQ(b->keys[1]->components[0], t->FieldIndex("TARIH"));
  EXPECT_EQ(val(b->keys[1]->ext_name_len), 0);  // no NAME given
  // INDEX() with no columns yields zero components and a null array.
  EXPECT_EQ(val(b->keys[2]->attributes), uint32_t{KOR_KEY_INDEX});
  EXPECT_EQ(val(b->keys[2]->ncomponents), 0);
  EXPECT_EQ(val(b->keys[2]->components), nullptr);
  // A key declared after the RECORD is in declaration order too.
  EXPECT_EQ(val(b->keys[3]->attributes), uint32_t{KOR_KEY_DUP | KOR_KEY_FLAG4});
  // KeyIndex is 0-based, unlike the 1-based FieldIndex, and accepts the prefix form.
  EXPECT_EQ(t->KeyIndex("ALF:SECKEY"), 3);

  ASSERT_EQ(val(b->nmemos), 1);
  EXPECT_EQ(val(b->memos[0]->size), 1000u);
  EXPECT_EQ(val(b->memos[0]->attributes), KOR_MEMO_BINARY);
  EXPECT_EQ(val(b->memos[0]->buffer), nullptr);
}

TEST(DeclParse, FieldsGroupsOverAndArrays) {
  auto s = ParseOk(kAlf);
  ASSERT_TRUE(s);
  // Field 1 is the RECORD group. group_count counts every field inside a group, nested ones
  // included: RECORD's 10 include TARIH and SAAT, and GTARIH's 2 are TARIH and SAAT. Members of a
  // group that lies over OTARIH carry OTARIH's index in over too. ISLEM starts at 27 = 19 + 8,
  // just past OTARIH.
  const KorClassDesc& d = s->tables()[0]->desc();
  EXPECT_STREQ(d.prefix, "ALF");
  ASSERT_EQ(d.nfields, 11);
  struct Row {
    const char* label;
    uint8_t type;
    uint32_t offset, size;
    int32_t over, group_count;
  };
  const Row rows[] = {
      {"RECORD", KOR_T_GROUP, 0, 36, 0, 10},   {"AKTYIL", KOR_T_PDECIMAL, 0, 3, 0, 0},
      {"MINBASNOT", KOR_T_STRING, 3, 3, 0, 0}, {"MAXBASNOT", KOR_T_STRING, 6, 3, 0, 0},
      {"USERNAME", KOR_T_STRING, 9, 10, 0, 0}, {"OTARIH", KOR_T_STRING, 19, 8, 0, 0},
      {"GTARIH", KOR_T_GROUP, 19, 8, 6, 2},    {"TARIH", KOR_T_DATE, 19, 4, 6, 0},
      {"SAAT", KOR_T_TIME, 23, 4, 6, 0},       {"ISLEM", KOR_T_STRING, 27, 1, 0, 0},
      {"SCORES", KOR_T_SHORT, 28, 8, 0, 0},
  };
  for (int i = 0; i < d.nfields; ++i) {
    const KorField& f = d.fields[i];
    SCOPED_TRACE(rows[i].label);
    EXPECT_STREQ(f.label, rows[i].label);
    EXPECT_EQ(val(f.type), val(rows[i].type));
    EXPECT_EQ(val(f.offset), val(rows[i].offset));
    EXPECT_EQ(val(f.size), val(rows[i].size));
    EXPECT_EQ(val(f.over), val(rows[i].over));
    EXPECT_EQ(val(f.group_count), val(rows[i].group_count));
  }
  // Packed sizes take one nibble per digit plus a sign nibble, rounded up to whole bytes: 5 digits
  // plus sign is 6 nibbles, or 3 bytes.
  EXPECT_EQ(val(d.fields[1].digits), 5);
  EXPECT_EQ(val(d.fields[1].places), 0);
  // NAME('USRNAME|TRIM') splits at | into the external name and its options.
  EXPECT_STREQ(d.fields[4].name, "USRNAME");
  EXPECT_STREQ(d.fields[4].options, "TRIM");
  EXPECT_STREQ(d.fields[3].name, "MAXBASNOT");  // name defaults to the label
  EXPECT_STREQ(d.fields[3].comment, "highest grade ! not a comment");
  EXPECT_STREQ(d.fields[9].picture, "n02");
  // dims lists the DIM sizes, and a 0 ends the list.
  EXPECT_EQ(val(d.fields[10].dims[0]), 4);
  EXPECT_EQ(val(d.fields[10].dims[1]), 0);
}

// A field can be named by its bare label, prefix:label, or file label:label, in any case. A wrong
// qualifier gives -1, as an unknown label does.
TEST(DeclParse, FieldLookupAcceptsPrefixAndAnyCase) {
  auto s = ParseOk(kAlf);
  ASSERT_TRUE(s);
  const kor::Table& t = *s->tables()[0];
  EXPECT_EQ(t.FieldIndex("ALF:TARIH"), 8);
  EXPECT_EQ(t.FieldIndex("tarih"), 8);
  EXPECT_EQ(t.FieldIndex("ALFNOT1:TARIH"), 8);
  EXPECT_EQ(t.FieldIndex("XYZ:TARIH"), -1);
  EXPECT_EQ(t.FieldIndex("NOPE"), -1);
  // ParentOf gives the index of the enclosing group: TARIH (8) is in GTARIH (7), and AKTYIL (2) is
  // in RECORD (1).
  EXPECT_EQ(t.ParentOf(8), 7);  // TARIH is in GTARIH
  EXPECT_EQ(t.ParentOf(2), 1);
  EXPECT_EQ(val(t.field("ALF:SAAT")->offset), 23u);
}

TEST(DeclParse, NestedAndDimensionedGroupsLayOutSequentially) {
  auto s = ParseOk(R"(
F   FILE,DRIVER('KORVANE'),PRE(F)
R   RECORD
A     BYTE
G     GROUP,DIM(3)
G1      SHORT
G2      GROUP
G21       STRING(5)
        END
      END
M     LONG,DIM(2,3)
C     CSTRING(4)
P     PSTRING(6)
D     DECIMAL(4,1)
L     ULONG
X     REAL
O     SREAL,OVER(X)
U     USHORT
    END
  END
)");
  ASSERT_TRUE(s);
  const kor::Table& t = *s->tables()[0];
  auto off = [&](const char* l) { return t.field(l)->offset; };
  auto size = [&](const char* l) { return t.field(l)->size; };
  // Fields are laid end to end with no alignment padding. A is 1 byte, so G starts at 1. One G
  // element is G1 (2) + G21 (5) = 7 bytes, and 7 × 3 = 21. Member offsets refer to the first
  // element, so G21 sits at 1 + 2 = 3. M starts at 22 and takes 4 × 6 = 24 bytes. Then come C 46
  // (4), P 50 (6), D 56 (3), L 59 (4) and X 63 (8). O lies over X and adds nothing, so U starts at
  // 71 and the record ends at 73.
  EXPECT_EQ(off("G"), 1u);
  EXPECT_EQ(size("G"), 21u);  // (2 + 5) * 3
  EXPECT_EQ(val(t.field("G")->group_count), 3);
  EXPECT_EQ(off("G21"), 3u);
  EXPECT_EQ(off("M"), 22u);
  EXPECT_EQ(size("M"), 24u);
  EXPECT_EQ(val(t.field("M")->dims[1]), 3);
  EXPECT_EQ(off("C"), 46u);
  EXPECT_EQ(off("P"), 50u);
  EXPECT_EQ(off("D"), 56u);
  EXPECT_EQ(size("D"), 3u);  // even digits keep a leading zero nibble
  EXPECT_EQ(off("L"), 59u);
  EXPECT_EQ(off("X"), 63u);
  EXPECT_EQ(off("O"), 63u);
  EXPECT_EQ(val(t.field("O")->over), t.FieldIndex("X"));
  EXPECT_EQ(off("U"), 71u);
  EXPECT_EQ(t.RecordSize(), 73u);
  // With no keys or memos declared, both arrays stay null.
  EXPECT_EQ(val(t.block()->keys), nullptr);
  EXPECT_EQ(val(t.block()->memos), nullptr);
}

TEST(DeclParse, InstancesShareTheDescriptionButNotTheirState) {
  auto s = ParseOk(R"(
RUN  FILE,DRIVER('QUENMARK'),NAME(RUNNAME),PRE(RUN),THREAD
K      KEY(RUN:A)
R      RECORD
A        LONG
       END
     END
)");
  ASSERT_TRUE(s);
  kor::Table& t = *s->tables()[0];
  // An unquoted NAME(RUNNAME) names a variable, so the block's name text starts empty. SetName on
  // the instance writes into that block's text.
  EXPECT_EQ(t.NameVariable(), "RUNNAME");
  EXPECT_STREQ(t.block()->name, "");
  EXPECT_EQ(val(t.block()->attributes), KOR_FA_THREAD);
  t.instance().SetName("c:\\work\\son.qmf");
  EXPECT_STREQ(t.block()->name, "c:\\work\\son.qmf");

  // A new instance gets its own block, record buffer and key blocks. It shares the description and
  // the component arrays, so those must not be changed through one instance.
  auto other = t.NewInstance();
  KorFileBlock* b = other->block();
  EXPECT_NE(b, t.block());
  EXPECT_NE(val(b->record), val(t.block()->record));
  EXPECT_NE(b->keys[0], t.block()->keys[0]);
  EXPECT_EQ(val(b->keys[0]->components), val(t.block()->keys[0]->components));
  EXPECT_EQ(val(b->desc), val(t.block()->desc));
  EXPECT_STREQ(b->name, "");  // each instance has its own name text
  // Setting drv on one instance's key block leaves the other's untouched.
  t.block()->keys[0]->drv = t.block();
  EXPECT_EQ(val(b->keys[0]->drv), nullptr);
}

TEST(DeclParse, TextsBecomeWindows1254) {
  auto s = ParseOk(
      "T FILE,DRIVER('ASCII'),NAME('Öğrenci İşleri.txt'),PRE(T)\n"
      "R RECORD\n"
      "A   STRING(2),NAME('Ad''ı')\n"
      "  END\n"
      "END\n");
  ASSERT_TRUE(s);
  // Quoted texts in the source text are converted to code page 1254 bytes. Inside quotes, a
  // doubled quote '' stands for one quote character.
  EXPECT_EQ(s->tables()[0]->file_name(), "\xD6\xF0renci \xDD\xFEleri.txt");
  EXPECT_STREQ(s->tables()[0]->desc().fields[1].name, "Ad'\xFD");
}

TEST(DeclParse, QueuesAreRecordLayouts) {
  auto s = ParseOk(R"(
QUE       QUEUE
KAYYIL      SHORT
OGRADI      STRING(20)
DOGTAR      DATE
          END
CHAQUE    QUEUE,PRE(CHQ)
AKTYIL      DECIMAL(5,0)
          END
)");
  ASSERT_TRUE(s);
  // A QUEUE becomes a Layout with no FILE block. Its label is field 1 as the enclosing group,
  // which gives QUE 4 fields. Its size is 2 + 20 + 4 = 26. PRE(CHQ) makes CHQ: usable as a
  // qualifier, and find never returns a queue.
  ASSERT_EQ(s->queues().size(), 2u);
  const kor::Layout* q = s->FindQueue("que");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->RecordSize(), 26u);
  EXPECT_EQ(q->desc().nfields, 4);
  EXPECT_EQ(q->FieldIndex("QUE:DOGTAR"), 4);
  EXPECT_EQ(s->FindQueue("CHAQUE")->FieldIndex("CHQ:AKTYIL"), 2);
  EXPECT_EQ(s->find("QUE"), nullptr);  // queues are not files
}

// what supplies the test name, and error is the exact message expected for text.
struct BadCase {
  const char* what;
  const char* text;
  const char* error;
};

const char* kHead = "F FILE,DRIVER('X'),PRE(F)\n";  // line 1 of most cases

class DeclErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(DeclErrors, AreRefusedWholeWithTheLine) {
  const BadCase& c = GetParam();
  std::string text = c.text;
  if (text.rfind("@", 0) == 0) text = kHead + text.substr(1);
  std::string error;
  auto s = Schema::parse(text, error);
  // A refused text yields no schema at all, not a partial one, together with the exact message.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(error, c.error);
}

// One label namespace covers fields, keys, files and queues, so a key or a QUEUE may not reuse a
// label. Prefixes are compared without case, so PRE(f) clashes with F. A missing END is reported
// at the line that opened the block. An OVER must name a field declared earlier that is at least
// as large: G's LONG + BYTE is 5 bytes, against S's 4.
INSTANTIATE_TEST_SUITE_P(
    Table, DeclErrors,
    ::testing::Values(
        BadCase{"unknown type", "@R RECORD\nA INTEGER\n END\nEND\n",
                "line 3: unknown type INTEGER"},
        BadCase{"missing group END", "@R RECORD\nG GROUP\nA BYTE\n", "line 3: GROUP G has no END"},
        BadCase{"missing record END", "@R RECORD\nA BYTE\n", "line 2: RECORD R has no END"},
        BadCase{"missing file END", "@R RECORD\nA BYTE\n END\n", "line 1: FILE F has no END"},
        BadCase{"unknown key component", "@K KEY(F:NOPE)\nR RECORD\nA BYTE\n END\nEND\n",
                "line 2: key K: unknown field F:NOPE"},
        BadCase{"component of another prefix", "@K KEY(G:A)\nR RECORD\nA BYTE\n END\nEND\n",
                "line 2: key K: unknown field G:A"},
        BadCase{"array component", "@R RECORD\nA BYTE,DIM(2)\n END\nK KEY(A)\nEND\n",
                "line 5: key K: component A is an array"},
        BadCase{"member of an array group",
                "@R RECORD\nG GROUP,DIM(2)\nA BYTE\n END\n END\nK KEY(A)\nEND\n",
                "line 7: key K: component A is an array"},
        BadCase{"duplicate field", "@R RECORD\nA BYTE\nA SHORT\n END\nEND\n",
                "line 4: duplicate label A"},
        BadCase{"key named like a field", "@A KEY(A)\nR RECORD\nA BYTE\n END\nEND\n",
                "line 4: duplicate label A"},
        BadCase{"duplicate file", "@R RECORD\nA BYTE\n END\nEND\nF QUEUE\nA BYTE\n END\n",
                "line 6: duplicate label F"},
        BadCase{"duplicate prefix",
                "@R RECORD\nA BYTE\n END\nEND\nG FILE,DRIVER('X'),PRE(f)\nR RECORD\nA BYTE\n "
                "END\nEND\n",
                "line 6: prefix f is used by another FILE"},
        BadCase{"zero size", "@R RECORD\nA STRING(0)\n END\nEND\n",
                "line 3: bad size in STRING: 0"},
        BadCase{"pstring too long", "@R RECORD\nA PSTRING(300)\n END\nEND\n",
                "line 3: bad size in PSTRING: 300"},
        BadCase{"places above digits", "@R RECORD\nA DECIMAL(3,4)\n END\nEND\n",
                "line 3: bad places in DECIMAL: 4"},
        BadCase{"too many digits", "@R RECORD\nA PDECIMAL(32,0)\n END\nEND\n",
                "line 3: bad digits in PDECIMAL: 32"},
        BadCase{"string without size", "@R RECORD\nA STRING\n END\nEND\n",
                "line 3: STRING needs one size, as in STRING(10)"},
        BadCase{"over nothing", "@R RECORD\nG GROUP,OVER(B)\nA BYTE\n END\n END\nEND\n",
                "line 3: OVER(B): no such field declared before it"},
        BadCase{"over a later field", "@R RECORD\nA BYTE,OVER(B)\nB BYTE\n END\nEND\n",
                "line 3: OVER(B): no such field declared before it"},
        BadCase{"over a smaller field",
                "@R RECORD\nS STRING(4)\nG GROUP,OVER(S)\nA LONG\nB BYTE\n END\n END\nEND\n",
                "line 4: G (5 bytes) is larger than S (4 bytes) that it lies over"},
        BadCase{"over its own group", "@R RECORD\nG GROUP\nA BYTE,OVER(G)\n END\n END\nEND\n",
                "line 4: OVER(G): a field cannot lie over its own group"},
        BadCase{"empty group", "@R RECORD\nG GROUP\n END\n END\nEND\n",
                "line 3: GROUP G has no fields"},
        BadCase{"no driver", "F FILE,PRE(F)\nR RECORD\nA BYTE\n END\nEND\n",
                "line 1: FILE F has no DRIVER"},
        BadCase{"no record", "@K INDEX()\nEND\n", "line 1: FILE F has no RECORD"},
        BadCase{"second record", "@R RECORD\nA BYTE\n END\nR2 RECORD\nB BYTE\n END\nEND\n",
                "line 5: FILE F has a second RECORD"},
        BadCase{"field outside record", "@A BYTE\nEND\n", "line 2: field A is outside the RECORD"},
        BadCase{"key without components", "@K KEY()\nR RECORD\nA BYTE\n END\nEND\n",
                "line 2: KEY K needs at least one component"},
        BadCase{"unknown attribute", "@R RECORD\nA BYTE,NOCASE\n END\nEND\n",
                "line 3: unknown attribute NOCASE on BYTE"},
        BadCase{"attribute twice", "F FILE,DRIVER('X'),DRIVER('Y')\nR RECORD\nA BYTE\n END\nEND\n",
                "line 1: DRIVER is given twice"},
        BadCase{"memo in record", "@R RECORD\nM MEMO(10)\n END\nEND\n",
                "line 3: MEMO is declared in the FILE, outside its RECORD"},
        BadCase{"memo without size", "@M MEMO\nR RECORD\nA BYTE\n END\nEND\n",
                "line 2: MEMO needs one size, as in MEMO(1000)"},
        BadCase{"stray statement", "A BYTE\n",
                "line 1: expected a FILE or QUEUE declaration, found BYTE"},
        BadCase{"open quote", "F FILE,DRIVER('X)\n", "line 1: text without its closing quote"},
        BadCase{"not in the code page", "F FILE,DRIVER('中')\n",
                "line 1: text '中' cannot be written in the Windows-1254 code page"},
        BadCase{"bad label", "1F FILE,DRIVER('X')\n", "line 1: a label must start with a letter"},
        BadCase{"missing comma", "F FILE DRIVER('X')\n",
                "line 1: expected ',' before 'DRIVER('X')'"},
        BadCase{"dangling continuation", "F FILE,DRIVER('X'),|",
                "line 1: the text ends inside a continued line"},
        BadCase{"bad dimension", "@R RECORD\nA BYTE,DIM(0)\n END\nEND\n",
                "line 3: bad dimension in DIM: 0"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      // Makes each case's name by turning every character other than a letter or digit into '_',
      // since gtest test names may only hold letters, digits and underscores.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(DeclParse, EveryCutOfATextParsesOrNamesALine) {
  // A text cut anywhere (a file saved half-way) is refused cleanly.
  const std::string full = kAlf;
  // Every prefix of kAlf, from the empty text up to one character short of the whole, must either
  // parse or fail with a message that begins "line ".
  for (size_t n = 0; n < full.size(); ++n) {
    std::string error;
    auto s = Schema::parse(full.substr(0, n), error);
    if (!s) {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << n << ": " << error;
    }
  }
}

TEST(DeclParse, LoadNamesTheFileInItsErrors) {
  std::string error;
  EXPECT_EQ(Schema::load("/nonexistent/x.decl", error), nullptr);
  // A file that cannot be read is reported with its path in place of a line number.
  EXPECT_EQ(error, "/nonexistent/x.decl: cannot be read");
}

}  // namespace
