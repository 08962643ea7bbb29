// Tokens of Oracle SQL. Unquoted identifiers and bind names are upper-cased
// (ASCII letters only: Oracle's identifiers are not subject to the Turkish
// i/İ rule); quoted identifiers keep their case. Comments, including hints
// (/*+ ... */), are white space here.
#ifndef KOR_OCI_SRC_LEXER_H
#define KOR_OCI_SRC_LEXER_H

#include <string>
#include <string_view>
#include <vector>

namespace kor::ora {

enum class Tok { kIdent, kQuoted, kString, kNumber, kBind, kPunct, kEnd };

struct Token {
  Tok kind;
  std::string text;  // identifier (upper-cased), literal value, bind name, punctuation
  int pos;           // byte offset in the statement
  int end;           // offset just past the token
};

// Splits a statement (UTF-8). Throws OraError: 1756 for an unterminated
// string, 1741 for "", 911 for a character that starts no token.
std::vector<Token> Lex(std::string_view sql);

}  // namespace kor::ora

#endif
