#include "lexer.h"

#include <cctype>

#include "ascii.h"
#include "errors.h"

namespace kor::ora {
namespace {

// Any byte of 0x80 or above counts as a letter, so the bytes of a multibyte UTF-8 name stay inside
// one identifier. Casting to unsigned char keeps the isalpha and isalnum calls defined for such
// bytes.
bool IdentStart(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool IdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

// A client's statement ends at its first NUL byte (oparse reads it so), so a
// NUL inside quotes can only come from a caller handing over raw bytes; no
// SQLite text literal or name can hold one, so it is refused as Oracle
// refuses a character it does not take.
void RefuseNul(std::string_view s, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k)
    if (s[k] == '\0') ThrowAt(kInvalidCharacter, static_cast<int>(k));
}

}  // namespace

std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t k = 0;
  const size_t n = s.size();
  while (true) {
    // white space and comments
    while (k < n) {
      unsigned char c = static_cast<unsigned char>(s[k]);
      // Outside quotes, a NUL byte is skipped like a space.
      if (std::isspace(c) || c == 0) {
        ++k;
      } else if (c == '-' && k + 1 < n && s[k + 1] == '-') {
        while (k < n && s[k] != '\n') ++k;
      } else if (c == '/' && k + 1 < n && s[k + 1] == '*') {
        size_t end = s.find("*/", k + 2);
        k = end == std::string_view::npos ? n : end + 2;
      } else {
        break;
      }
    }
    if (k >= n) break;
    const int start = static_cast<int>(k);
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (IdentStart(c)) {
      size_t b = k;
      while (k < n && IdentChar(static_cast<unsigned char>(s[k]))) ++k;
      out.push_back({Tok::kIdent, AsciiUpper(s.substr(b, k - b)), start, static_cast<int>(k)});
    } else if (c == '"') {
      size_t end = s.find('"', k + 1);
      if (end == std::string_view::npos) ThrowAt(kMissingDoubleQuote, start);
      // An empty quoted identifier ("") is refused with ORA-01741 at the opening quote.
      if (end == k + 1) ThrowAt(kZeroLengthIdentifier, start);
      RefuseNul(s, k + 1, end);
      // The text between the quotes keeps its case and is not upper-cased. End is one past the
      // closing quote.
      out.push_back({Tok::kQuoted, std::string(s.substr(k + 1, end - k - 1)), start,
                     static_cast<int>(end + 1)});
      k = end + 1;
    } else if (c == '\'') {
      std::string value;
      ++k;
      bool closed = false;
      while (k < n) {
        if (s[k] == '\'') {
          // Two quotes in a row inside a string stand for one quote: 'it''s' yields it's.
          if (k + 1 < n && s[k + 1] == '\'') {
            value.push_back('\'');
            k += 2;
            continue;
          }
          ++k;
          closed = true;
          break;
        }
        value.push_back(s[k++]);
      }
      if (!closed) ThrowAt(kQuotedNotTerminated, start);
      // Checks the raw text from just after the opening quote to just before the closing quote; k
      // - 1 is the closing quote's position.
      RefuseNul(s, static_cast<size_t>(start) + 1, k - 1);
      out.push_back({Tok::kString, std::move(value), start, static_cast<int>(k)});
    } else if (std::isdigit(c) ||
               (c == '.' && k + 1 < n && std::isdigit(static_cast<unsigned char>(s[k + 1])))) {
      size_t b = k;
      while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      // A '.' followed by another '.' is not taken as a decimal point. "1..5" therefore lexes as
      // the number 1, then '.', then '.', then the number 5.
      if (k < n && s[k] == '.' && !(k + 1 < n && s[k + 1] == '.')) {
        ++k;
        while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      }
      // An exponent is consumed only when a digit follows the 'e' or its sign. "1e" therefore
      // lexes as the number 1 followed by the identifier E.
      if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        size_t e = k + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && std::isdigit(static_cast<unsigned char>(s[e]))) {
          k = e;
          while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        }
      }
      out.push_back({Tok::kNumber, std::string(s.substr(b, k - b)), start, static_cast<int>(k)});
    } else if (c == ':' && k + 1 < n && IdentChar(static_cast<unsigned char>(s[k + 1]))) {
      size_t b = ++k;
      while (k < n && IdentChar(static_cast<unsigned char>(s[k]))) ++k;
      out.push_back({Tok::kBind, AsciiUpper(s.substr(b, k - b)), start, static_cast<int>(k)});
    } else {
      // Two-character operators are tried before single characters, so "<=" is one token and not
      // '<' followed by '='.
      static const char* const kTwo[] = {"<>", "!=", "^=", "~=", "<=", ">=", "||", ":="};
      std::string p;
      for (const char* t : kTwo)
        if (k + 1 < n && s[k] == t[0] && s[k + 1] == t[1]) p = t;
      if (p.empty()) {
        // Any other single character outside this set starts no token and raises ORA-00911 at its
        // offset.
        if (std::string_view("=<>+-*/(),.;:@%").find(static_cast<char>(c)) ==
            std::string_view::npos)
          ThrowAt(kInvalidCharacter, start);
        p = std::string(1, static_cast<char>(c));
      }
      // Every spelling of "not equal" is turned into "<>" so that later stages compare against one
      // text. k still advances by two characters, because each spelling is two characters long.
      if (p == "!=" || p == "^=" || p == "~=") p = "<>";
      k += p.size();
      out.push_back({Tok::kPunct, p, start, static_cast<int>(k)});
    }
  }
  out.push_back({Tok::kEnd, "", static_cast<int>(n), static_cast<int>(n)});
  return out;
}

}  // namespace kor::ora
