// Statements of a declaration text: one logical line each (see
// runtime/DECLARATIONS.md). The lexer knows the shape of a line, not the
// meaning of its words; decl_builder.cc gives them meaning.
#ifndef KOR_RUNTIME_DECL_LEXER_H
#define KOR_RUNTIME_DECL_LEXER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kor::decl {

struct Arg {
  enum class Kind { kIdent, kNumber, kText };
  Kind kind = Kind::kIdent;
  std::string text;  // identifier as written, number digits, or the text (1254 bytes)
  int64_t number = 0;
  char sign = 0;  // '+', '-' or 0 when none was written
};

// WORD or WORD(args); `word` is upper-cased.
struct Item {
  std::string word;
  bool parens = false;
  std::vector<Arg> args;
};

struct Statement {
  int line = 0;
  std::string label;  // "" when the line starts with white space
  Item head;
  std::vector<Item> attrs;
};

// Splits the text into statements. On a mistake returns nullopt with
// "line N: ..." in error.
std::optional<std::vector<Statement>> lex(std::string_view text, std::string& error);

std::string upper(std::string_view s);

}  // namespace kor::decl

#endif
