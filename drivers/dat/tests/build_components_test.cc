// Dynamic index component texts, report names and the progress interval.
#include <gtest/gtest.h>

#include "dat/rebuild.h"
#include "kor/errors.h"

namespace kor::dat {
namespace {

// Five fields laid end to end in a 251-byte record: NAME 0..29, CITY 30..49, AGE 50..51, BIO
// 52..245 and SALARY 246..250; AGE alone carries no "PEO:" prefix.
const std::vector<IndexField>& Fields() {
  static const std::vector<IndexField> fields = {
      {"PEO:NAME", kDatString, 0, 30},     {"PEO:CITY", kDatString, 30, 20},
      {"AGE", kDatShort, 50, 2},           {"PEO:BIO", kDatString, 52, 194},
      {"PEO:SALARY", kDatDecimal, 246, 5},
  };
  return fields;
}

TEST(IndexComponents, ParsesNamesSignsAndSpaces) {
  struct Case {
    const char* text;
    std::vector<size_t> fields;
    std::vector<bool> descending;
    unsigned length;
  };
  // Names match with or without the "PEO:" prefix and in any case, and spaces around names and
  // signs are dropped. The key length is the sum of the chosen fields' lengths: AGE plus SALARY is
  // 2 + 5 = 7, and BIO, NAME, CITY is 194 + 30 + 20 = 244.
  const Case cases[] = {
      {"NAME", {0}, {false}, 30},
      {"peo:name", {0}, {false}, 30},
      {"-name,+City", {0, 1}, {true, false}, 50},
      {"  -NAME,   +CITY  ", {0, 1}, {true, false}, 50},
      {"age , - salary", {2, 4}, {false, true}, 7},
      {"City,Name,Age", {1, 0, 2}, {false, false, false}, 52},
      {"BIO, NAME, CITY", {3, 0, 1}, {false, false, false}, 244},  // the longest allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IndexComponents out;
    const std::vector<IndexField>& f = Fields();
    // `fields` holds indexes into the field table, so each component's offset and type are checked
    // against the field that index names.
    ASSERT_EQ(ParseIndexComponents(c.text, f, &out), 0);
    EXPECT_EQ(out.fields, c.fields);
    ASSERT_EQ(out.components.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(out.components[i].descending, c.descending[i]) << i;
      EXPECT_EQ(out.components[i].offset, f[c.fields[i]].offset) << i;
      EXPECT_EQ(out.components[i].type, f[c.fields[i]].type) << i;
    }
    EXPECT_EQ(out.KeyLength, c.length);
  }
}

TEST(IndexComponents, RejectsUnknownEmptyAndTooLong) {
  struct Case {
    const char* text;
    int result;
  };
  // A prefix must be the field's own ("CITY:NAME" fails), and a space inside a name is not
  // trimmed. Adding AGE to the 244-byte key gives 246 and fails, as does BIO twice (388). When
  // several faults are present, the unknown name is reported ahead of the length.
  const Case cases[] = {
      {"NAMES", KOR_ERR_BAD_COMPONENT},
      {"NAME,ZIP", KOR_ERR_BAD_COMPONENT},
      {"", KOR_ERR_BAD_COMPONENT},
      {"NAME,", KOR_ERR_BAD_COMPONENT},
      {",NAME", KOR_ERR_BAD_COMPONENT},
      {"+", KOR_ERR_BAD_COMPONENT},
      {"--NAME", KOR_ERR_BAD_COMPONENT},
      {"NA ME", KOR_ERR_BAD_COMPONENT},
      {"CITY:NAME", KOR_ERR_BAD_COMPONENT},
      {"BIO,NAME,CITY,AGE", KOR_ERR_KEY_TOO_LONG},
      {"BIO,BIO", KOR_ERR_KEY_TOO_LONG},
      {"ZIP,BIO,BIO", KOR_ERR_BAD_COMPONENT},  // the unknown name is found first
  };
  for (const Case& c : cases) {
    IndexComponents out;
    // A sentinel set before each call shows that a failing parse writes nothing to `out`.
    out.KeyLength = 12345;
    EXPECT_EQ(ParseIndexComponents(c.text, Fields(), &out), c.result) << c.text;
    EXPECT_EQ(out.KeyLength, 12345u) << "output untouched on error: " << c.text;
  }
}

TEST(ReportFile, TakesTheDataFileNameWithBld) {
  struct Case {
    const char* data;
    const char* report;
  };
  // Only a dot in the last path component starts an extension, so "a.b/NOEXT" gains ".BLD" instead
  // of losing "b/NOEXT". The stem keeps its case, and ".BLD" is always upper case.
  for (const Case& c : {Case{"PEOPLE.DAT", "PEOPLE.BLD"}, Case{"dir/people.dat", "dir/people.BLD"},
                        Case{"C:\\DATA\\X.QZT", "C:\\DATA\\X.BLD"}, Case{"NOEXT", "NOEXT.BLD"},
                        Case{"a.b/NOEXT", "a.b/NOEXT.BLD"}}) {
    EXPECT_EQ(ReportFileName(c.data), c.report) << c.data;
  }
}

TEST(Progress, IntervalIsRecordsOverSettingWithinHundredAndTenThousand) {
  struct Case {
    uint32_t records, setting, interval;
  };
  // Each case is records / setting, raised to 100 or lowered to 10000. For example, 1000 / 10 =
  // 100, 50 / 1 = 50 is raised to 100, 5'000'000 / 100 = 50000 is lowered to 10000, and 500'000 /
  // 100 = 5000 stays. A setting of 0 gives 0, meaning no progress at all.
  for (const Case& c :
       {Case{1000, 10, 100}, Case{1000, 1, 1000}, Case{50, 1, 100}, Case{5'000'000, 1, 10000},
        Case{5'000'000, 100, 10000}, Case{500'000, 100, 5000}, Case{1000, 0, 0}}) {
    EXPECT_EQ(ProgressInterval(c.records, c.setting), c.interval) << c.records << "/" << c.setting;
  }
}

}  // namespace
}  // namespace kor::dat
