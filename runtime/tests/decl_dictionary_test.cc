// The application's data dictionary: every file and list it declares must
// come out with the record size the application was built with.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kor/decl.h"

namespace {

// Fields of the packed runtime structs are read by value: a test macro would
// otherwise bind a reference to a possibly misaligned member.
template <class T>
T val(T x) {
  return x;
}

// The dictionary is loaded once, on first use, into a function-local static and shared by every
// test below. A failed load is recorded as a test failure carrying the loader's error text.
const kor::Schema& dictionary() {
  static std::unique_ptr<kor::Schema> s = [] {
    std::string error;
    auto p = kor::Schema::load(KOR_DICTIONARY_PATH, error);
    EXPECT_TRUE(p) << error;
    return p;
  }();
  return *s;
}

// Pairs a declared label with the record size in bytes. The arrays below are compared by position,
// so their order must match the order in which the dictionary declares them.
struct Expected {
  const char* label;
  uint32_t size;
};

// Files: the Oracle tables in declaration order, then the native work files
// and text layouts.
const Expected kFiles[] = {
    {"AYRNOTCIZ", 6},         {"ALFNOT1", 55},       {"HDPROG1", 316},
    {"PKIMLIK", 106},         {"MEZUNLAR", 196},     {"DERSLIK", 2602},
    {"SECADI1", 2055},        {"DIPLOMA1", 2026},    {"KODLAR", 216},
    {"EDERSLER1", 6233},      {"EDONDERSLER1", 200}, {"EDOGRFILE", 331},
    {"EDNOTFILE", 76},        {"EMNOTFILE", 76},     {"WEBBANK", 63},
    {"WEBDERS", 104},         {"DAFFILE", 2031},     {"ENSTITU1", 1906},
    {"PARFILE", 2158},        {"KREDI1", 2031},      {"KULLANICI12", 2285},
    {"OGRKULLANICI1", 2443},  {"SILFILE1", 140},     {"FAKFILE", 2490},
    {"BLMFILE", 3668},        {"ABD1", 2196},        {"DBOLUM1", 3664},
    {"ESDBOL2", 2102},        {"UNVFILE", 146},      {"LISEQ", 80},
    {"ILLFILE", 2052},        {"ILCFILE", 2064},     {"ISLFILE", 53},
    {"KISLFILE", 2135},       {"DONFILE", 34},       {"KATFILE", 2071},
    {"OGRFILE", 179},         {"DOGRFILE", 332},     {"KLSTFILE", 2214},
    {"DSPFILE", 2390},        {"KIMLFILE", 3012},    {"EHDPROG1", 250},
    {"WEBKIM", 857},          {"WEBKIM1", 857},      {"DRSFILE", 8232},
    {"SECMELIDERSLER", 2024}, {"ESDFILE", 2117},     {"ALTER1", 2115},
    {"ONSART1", 2113},        {"SECFILE", 2074},     {"DONDFILE", 2193},
    {"DNOTFILE", 7094},       {"ANADAL1", 7094},     {"YANDAL1", 5094},
    {"DIGUNIVDERS1", 2122},   {"TIPDFILE", 130},     {"STAJDERS", 119},
    {"KOMDERSFILE", 129},     {"KOMITEFILE", 1113},  {"CHAFILE", 32},
    {"SLSTFILE", 63},         {"STAJFILE1", 52},     {"KNOTFILE", 46},
    {"KDNOTFILE", 50},        {"MKOMNOT1", 46},      {"MKOMDNOT1", 50},
    {"ORCLOSYM", 568},        {"ORCLOSYM1", 568},    {"MNOTFILE", 2128},
    {"MZ2005", 59},           {"MKIMFILE", 3032},    {"DUAL", 100},
    {"ALBFILE", 8},           {"DERSERRFILE", 64},   {"SONFILE", 66},
    {"OPTDERSFILE", 190},     {"AKTDERSFILE", 190},  {"BILGI1FILE", 122},
    {"BILGI2FILE", 152},      {"HARCFILE", 67},      {"OSYM02FILE", 468},
    {"OSYM05FILE", 474},      {"KAYITFILE", 265},    {"KKAYITFILE", 269},
    {"KKIMFILE", 302},        {"BANKAFILE", 70},     {"SYSFILE", 80},
};

// QUEUE layouts, in declaration order, with their record sizes.
const Expected kQueues[] = {
    {"SIFREQUE1", 138}, {"QUE", 52},        {"MEZQUE", 41},       {"ENSTITUQUE", 38},
    {"MKIMQUE", 39},    {"DISIPQUE", 16},   {"DERSQUE", 46},      {"EDERSQUE", 48},
    {"ISLQUE", 33},     {"KARALSTQUE", 48}, {"KATKIQUE", 41},     {"KISLQUE", 59},
    {"DONDERSQUE", 52}, {"HDPROGQUE", 61},  {"EHDPROGQUE", 63},   {"EDONDERSQUE", 54},
    {"ESDDERSQUE", 96}, {"ALTDERSQUE", 94}, {"ONSARTQUE", 92},    {"SECDERSQUE", 54},
    {"SECDQUE", 62},    {"TIPDERSQUE", 50}, {"KOMDERSQUE", 52},   {"KOMITEQUE", 46},
    {"PARAMQUE", 46},   {"KREQUE", 12},     {"SIFREQUE", 119},    {"OGRSIFREQUE", 41},
    {"UNVANQUE", 84},   {"DAFVERQUE", 12},  {"OGRQUE", 123},      {"DERSOGRQUE", 105},
    {"ILQUE", 32},      {"LISEQUE", 60},    {"ILCEQUE", 42},      {"DONQUE", 14},
    {"BIRIMQUE", 42},   {"DERSLIKQUE", 62}, {"BOLUMQUE", 44},     {"ABDQUE", 56},
    {"DALMAQUE", 155},  {"DALMAQUE1", 79},  {"DERSALQ", 166},     {"WQUE", 60},
    {"EDALMAQUE", 68},  {"KNOTQUE", 23},    {"KDNOTQUE", 27},     {"STAJQUE", 29},
    {"STAJDQUE", 96},   {"CHAQUE", 13},     {"BANKQUE", 63},      {"DIPQUE", 22},
    {"SLSTQUE", 42},    {"IQUE", 42},       {"EDERSOGRQUE", 107}, {"BAH1", 65},
    {"GUZ1", 65},       {"TRANS", 70},      {"BAH1_75", 75},      {"GUZ1_75", 75},
    {"TRANS_80", 80},   {"PERQUE", 58},     {"FIL", 282},         {"KAY", 8},
    {"TRANS_65", 65},
};

TEST(Dictionary, EveryFileHasItsRecordSize) {
  const kor::Schema& d = dictionary();
  // Entries are matched by position, so the count check first rules out a missing or extra file
  // that would shift every later comparison.
  ASSERT_EQ(d.tables().size(), std::size(kFiles));
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    const kor::Table& t = *d.tables()[i];
    SCOPED_TRACE(kFiles[i].label);
    EXPECT_EQ(t.label(), kFiles[i].label);  // declaration order is kept
    // Each size is checked twice: through the table's computed RecordSize and through reclen in
    // the file block handed to a driver. The two must agree.
    EXPECT_EQ(t.RecordSize(), val(kFiles[i].size));
    EXPECT_EQ(val(t.block()->reclen), val(kFiles[i].size));
  }
}

TEST(Dictionary, EveryListHasItsRecordSize) {
  const kor::Schema& d = dictionary();
  // Queues have no file block, so only the layout's computed size is checked.
  ASSERT_EQ(d.queues().size(), std::size(kQueues));
  for (size_t i = 0; i < std::size(kQueues); ++i) {
    SCOPED_TRACE(kQueues[i].label);
    EXPECT_EQ(d.queues()[i]->label(), kQueues[i].label);
    EXPECT_EQ(d.queues()[i]->RecordSize(), val(kQueues[i].size));
  }
}

// Every table of that driver must have an external file name and take its owner from the OWNER
// variable. Tables that also carry the GTARIH stamp group are counted, and there must be more than
// 40 of them. This catches a dictionary in which the stamp fields went missing.
TEST(Dictionary, OracleTablesNameOwnerAndChangeStamp) {
  int stamped = 0;
  for (const auto& t : dictionary().tables()) {
    if (t->driver() != "ORACLE") continue;
    SCOPED_TRACE(t->label());
    EXPECT_FALSE(t->file_name().empty());
    EXPECT_EQ(t->OwnerVariable(), "OWNER");
    // FieldIndex gives -1 for an unknown label. Otherwise it gives a 1-based index, so
    // fields[index - 1] is that field's entry.
    const int gtarih = t->FieldIndex("GTARIH");
    if (gtarih < 0) continue;
    ++stamped;
    // The stamp group and its members lie over the Oracle DATE column.
    const int otarih = t->FieldIndex("OTARIH");
    // over holds the 1-based index of the field a field lies over. The group and both its members
    // name OTARIH, and TARIH, the group's first member, begins at OTARIH's offset.
    const KorClassDesc& d = t->desc();
    EXPECT_EQ(val(d.fields[gtarih - 1].over), otarih);
    EXPECT_EQ(val(d.fields[t->FieldIndex("TARIH") - 1].over), otarih);
    EXPECT_EQ(val(d.fields[t->FieldIndex("SAAT") - 1].over), otarih);
    EXPECT_EQ(val(d.fields[t->FieldIndex("TARIH") - 1].offset), val(d.fields[otarih - 1].offset));
    // field() gives null for an absent label. Where USERNAME exists, its external name must be
    // USRNAME.
    if (const KorField* user = t->field("USERNAME")) {
      EXPECT_STREQ(user->name, "USRNAME");
    }
  }
  EXPECT_GT(stamped, 40);
}

TEST(Dictionary, KeysResolveToTheirColumns) {
  const kor::Schema& d = dictionary();
  // Rebuilds a key's column list from its components. Each component is a 1-based field index,
  // stored bit-inverted for a descending column, so ~c recovers it: a stored -5 is ~4, which gives
  // back field 4.
  auto labels = [](const kor::Table& t, int key) {
    std::string out;
    const KorKeyBlock* k = t.block()->keys[key];
    for (int i = 0; i < k->ncomponents; ++i) {
      int32_t c = k->components[i];
      const int n = c < 0 ? ~c : c;
      if (i) out += ",";
      out += t.desc().fields[n - 1].label;
    }
    return out;
  };
  // EDNOT is not a label in kFiles, so this lookup succeeds through the table's prefix.
  const kor::Table* edn = d.find("EDNOT");
  ASSERT_NE(edn, nullptr);
  ASSERT_EQ(val(edn->block()->nkeys), 2);
  EXPECT_EQ(labels(*edn, 0),
            "KAYYIL,BIRKOD,BOLKOD,SIRNUM,DBIRKOD,DBOLKOD,DALTKOD,DKOD,AKTYIL,DONEM");
  // Attributes 0 means no key flag is set. The second key carries KOR_KEY_DUP and so admits
  // duplicate values.
  EXPECT_EQ(val(edn->block()->keys[0]->attributes), 0u);
  EXPECT_EQ(labels(*edn, 1), "AKTYIL,DONEM,DBIRKOD,DBOLKOD,DALTKOD,DKOD");
  EXPECT_EQ(val(edn->block()->keys[1]->attributes), uint32_t{KOR_KEY_DUP});

  const kor::Table* son = d.find("SON");
  ASSERT_NE(son, nullptr);
  // SON is also found by prefix. Its file name is taken from the SONNAME variable instead of a
  // literal.
  EXPECT_EQ(son->NameVariable(), "SONNAME");
  const uint32_t expected[] = {KOR_KEY_FLAG4, KOR_KEY_FLAG4, KOR_KEY_DUP | KOR_KEY_FLAG4,
                               KOR_KEY_DUP};
  ASSERT_EQ(val(son->block()->nkeys), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(val(son->block()->keys[i]->attributes), expected[i]) << i;

  // A table declared without keys reports nkeys 0.
  EXPECT_EQ(val(d.find("SILFILE1")->block()->nkeys), 0);
  EXPECT_EQ(val(d.find("DUAL")->block()->nkeys), 0);
}

}  // namespace
