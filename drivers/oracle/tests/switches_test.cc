// Switch texts: splitting, recognition, anonymous blocks, log messages.
#include <gtest/gtest.h>

#include "switches.h"

namespace kor::oracle {
namespace {

using Parts = std::vector<std::string>;

// The expectations show DriverStringSwitches dropping the first character, whatever it is, before
// splitting at single slashes, while KeyNameSwitches starts after the first slash. In both, a
// doubled slash stands for one literal slash inside a part, as "WHERE=A//B" gives "WHERE=A/B", and
// empty parts never appear.
TEST(OracleSwitchTexts, Splitting) {
  struct Case {
    const char* text;
    Parts driver_string;  // first character skipped
    Parts key_name;       // after the first "/"
  };
  const Case cases[] = {
      {"", {}, {}},
      {"/HINT=A", {"HINT=A"}, {"HINT=A"}},
      {"xHINT=A/PERSONAL", {"HINT=A", "PERSONAL"}, {"PERSONAL"}},
      {"/WHERE=A//B/LOGFILE=x", {"WHERE=A/B", "LOGFILE=x"}, {"WHERE=A/B", "LOGFILE=x"}},
      {"//WHERE=1", {"WHERE=1"}, {"WHERE=1"}},
      {"IDX/HINT=INDEX(S I)//x", {"DX", "HINT=INDEX(S I)/x"}, {"HINT=INDEX(S I)/x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriverStringSwitches(c.text), c.driver_string) << c.text;
    EXPECT_EQ(KeyNameSwitches(c.text), c.key_name) << c.text;
  }
}

// A part matches when it begins with the name in any case, so "LOGONSCREENX" matches but "HIN"
// does not. The value is what follows "="; it may be empty, and it keeps inner blanks and later
// equals signs.
TEST(OracleSwitchTexts, Recognition) {
  struct Case {
    const char* part;
    const char* name;
    bool matched;
    const char* value;  // nullptr: no "="
  };
  const Case cases[] = {
      {"logonscreen=false", "LOGONSCREEN", true, "false"},
      {"LOGONSCREEN", "LOGONSCREEN", true, nullptr},
      {"LOGONSCREENX", "LOGONSCREEN", true, nullptr},
      {"Hint=", "HINT", true, ""},
      {"HIN", "HINT", false, nullptr},
      {"where=A = 1", "WHERE", true, "A = 1"},
  };
  for (const Case& c : cases) {
    const SwitchMatch m = MatchSwitch(c.part, c.name);
    EXPECT_EQ(m.matched, c.matched) << c.part;
    EXPECT_EQ(m.value.has_value(), c.value != nullptr) << c.part;
    if (c.value != nullptr && m.value) {
      EXPECT_EQ(*m.value, c.value) << c.part;
    }
  }
}

// A trailing semicolon is not doubled, and the keyword is recognized in lower case too.
TEST(OracleSwitchTexts, CallBecomesAnAnonymousBlock) {
  EXPECT_EQ(AnonymousBlock("CALL MYPROC(1)"), "BEGIN MYPROC(1); END;");
  EXPECT_EQ(AnonymousBlock("CALL MYPROC(1);"), "BEGIN MYPROC(1); END;");
  EXPECT_EQ(AnonymousBlock("call P"), "BEGIN P; END;");
}

TEST(OracleSwitchTexts, BracketMessages) {
  EXPECT_EQ(BracketMessage("x.log [started here]", 5), "started here");
  EXPECT_EQ(BracketMessage(" [done", 0), "done");
  EXPECT_EQ(BracketMessage("x.log", 0), "");
}

}  // namespace
}  // namespace kor::oracle
