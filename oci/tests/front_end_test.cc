// The SQL front end on its own (lexer and parser), for what cannot reach it
// through the entry points: oparse ends a statement at its first NUL byte,
// but the front end takes any bytes and must answer each with an Oracle
// error, never with text SQLite cannot read.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "lexer.h"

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

}  // namespace
