// Lexer of declaration texts: comments, continuation lines, labels, words,
// argument lists and quoted texts.
#include "decl_lexer.h"

#include <cctype>

#include "platform/codepage.h"

namespace kor::decl {
namespace {

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) {
  // ':' counts as a word character, so a name like "P:NAME" stays one label or word.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

// The source is UTF-8; texts become Windows-1254 bytes. A character the code
// page lacks (or broken UTF-8) is a mistake rather than a silent '?'.
bool To1254(std::string_view utf8, std::string& out) {
  // The result is converted back and compared with the input. Any character that was replaced or
  // dropped makes the round trip differ, and out is left holding the lossy bytes.
  out = platform::FromUtf8(platform::CodePage::kAnsi1254, utf8);
  return platform::ToUtf8(platform::CodePage::kAnsi1254, out) == utf8;
}

// Removes a comment ('!' outside quotes); tells whether a quote is left open.
std::string StripComment(std::string_view line, bool& open_quote) {
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == '\'')
      quoted = !quoted;  // '' inside a text toggles twice
    else if (line[i] == '!' && !quoted)
      break;
  }
  // An odd count of quotes before the cut means a text runs past the line end. lex rejects this,
  // because texts cannot span lines.
  open_quote = quoted;
  std::string s(line.substr(0, i));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

class LineLexer {
 public:
  // Only a view of the line and a reference to the caller's error are kept, so both must outlive
  // run().
  LineLexer(std::string_view s, int line, std::string& error) : s_(s), line_(line), error_(error) {}

  std::optional<Statement> run() {
    Statement st;
    st.line = line_;
    // A non-blank first column starts a label, which must end at a space or tab: "X1 STRING" gives
    // label X1, while "X1=" fails on '='.
    if (!s_.empty() && s_[0] != ' ' && s_[0] != '\t') {
      if (!IdentStart(s_[0])) return fail("a label must start with a letter");
      while (pos_ < s_.size() && IdentChar(s_[pos_])) ++pos_;
      st.label = std::string(s_.substr(0, pos_));
      if (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t')
        return fail("bad character '" + std::string(1, s_[pos_]) + "' in label");
    }
    SkipSpace();
    // A label alone is an error unless it is END in any case, which becomes an unlabeled END
    // statement.
    if (pos_ >= s_.size()) {
      // END written in column 1 still closes a structure.
      if (upper(st.label) == "END") {
        st.label.clear();
        st.head.word = "END";
        return st;
      }
      return fail("label " + st.label + " has nothing declared after it");
    }
    // The first item is the head, and every later item needs a comma before it: " STRING(20),
    // PRE(X)" gives head STRING with arg 20 and one attribute PRE(X).
    if (!ReadItem(st.head)) return std::nullopt;
    SkipSpace();
    while (pos_ < s_.size()) {
      if (s_[pos_] != ',') return fail("expected ',' before '" + rest() + "'");
      ++pos_;
      SkipSpace();
      Item item;
      if (!ReadItem(item)) return std::nullopt;
      st.attrs.push_back(std::move(item));
      SkipSpace();
    }
    return st;
  }

 private:
  // The message goes into the shared error, and nullopt returns so that run can pass it straight
  // on. failb does the same for the bool readers.
  std::optional<Statement> fail(const std::string& what) {
    error_ = "line " + std::to_string(line_) + ": " + what;
    return std::nullopt;
  }
  bool failb(const std::string& what) {
    fail(what);
    return false;
  }
  // Messages quote at most 20 characters from the current position; substr stops at the end.
  std::string rest() const { return std::string(s_.substr(pos_, 20)); }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  bool ReadItem(Item& item) {
    if (pos_ >= s_.size() || !IdentStart(s_[pos_]))
      return failb("expected a word at '" + rest() + "'");
    size_t b = pos_;
    while (pos_ < s_.size() && IdentChar(s_[pos_])) ++pos_;
    // Only item words are upper-cased; labels and identifier arguments keep their case.
    item.word = upper(s_.substr(b, pos_ - b));
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      item.parens = true;
      ++pos_;
      SkipSpace();
      // "WORD()" sets parens with no args, which tells it apart from a bare "WORD".
      if (pos_ < s_.size() && s_[pos_] == ')') {
        ++pos_;
        return true;
      }
      for (;;) {
        Arg a;
        if (!ReadArg(a)) return false;
        item.args.push_back(std::move(a));
        SkipSpace();
        if (pos_ >= s_.size()) return failb("missing ')' after " + item.word);
        if (s_[pos_] == ')') {
          ++pos_;
          return true;
        }
        if (s_[pos_] != ',') return failb("expected ',' or ')' at '" + rest() + "'");
        ++pos_;
      }
    }
    return true;
  }

  bool ReadArg(Arg& a) {
    SkipSpace();
    // A sign is stored for any argument, but it changes the value only of a number.
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
      a.sign = s_[pos_++];
      SkipSpace();
    }
    if (pos_ >= s_.size()) return failb("missing ')'");
    char c = s_[pos_];
    if (c == '\'') {
      std::string utf8;
      ++pos_;
      for (;;) {
        if (pos_ >= s_.size()) return failb("text without its closing quote");
        if (s_[pos_] == '\'') {
          // Inside a text a doubled quote is one quote character: 'O''NEIL' gives O'NEIL.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            utf8.push_back('\'');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        utf8.push_back(s_[pos_++]);
      }
      a.kind = Arg::Kind::kText;
      if (!To1254(utf8, a.text))
        return failb("text '" + utf8 + "' cannot be written in the Windows-1254 code page");
      return true;
    }
    if (c == '@') {  // a picture written without quotes: @n02
      // An @ picture runs to a comma, ')' or space and is kept as raw bytes without code page
      // conversion; "@," gives an empty text.
      size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != ')' && s_[pos_] != ' ') ++pos_;
      a.kind = Arg::Kind::kText;
      a.text = std::string(s_.substr(b, pos_ - b));
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      a.kind = Arg::Kind::kNumber;
      a.text = std::string(s_.substr(b, pos_ - b));
      // Nine digits at most stay far inside int64_t, so std::stoll cannot throw here.
      if (a.text.size() > 9) return failb("number " + a.text + " is too large");
      a.number = std::stoll(a.text);
      if (a.sign == '-') a.number = -a.number;
      return true;
    }
    if (IdentStart(c)) {
      size_t b = pos_;
      while (pos_ < s_.size() && IdentChar(s_[pos_])) ++pos_;
      a.kind = Arg::Kind::kIdent;
      a.text = std::string(s_.substr(b, pos_ - b));
      return true;
    }
    return failb("unexpected '" + std::string(1, c) + "'");
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_;
  std::string& error_;
};

}  // namespace

// The conversion works byte by byte with std::toupper.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::optional<std::vector<Statement>> lex(std::string_view text, std::string& error) {
  // A byte-order mark is not part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Statement> out;
  std::string pending;  // a logical line continued with '|'
  int pending_line = 0;
  int line_no = 0;
  size_t at = 0;
  // When no newline is left, at becomes size+1, so the last piece is read once even if it is
  // empty: "A\n" yields the lines "A" and "".
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view raw =
        text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    bool open_quote = false;
    // Comments are removed before joining, so a '|' written before a '!' comment still continues
    // the line.
    std::string line = StripComment(raw, open_quote);
    if (open_quote) {
      error = "line " + std::to_string(line_no) + ": text without its closing quote";
      return std::nullopt;
    }
    // Leading blanks of the continuation are dropped and no space is inserted: "STRING(20),|"
    // followed by "  KEY" joins to "STRING(20),KEY". pending_line keeps the first physical line
    // for error messages and Statement.line.
    if (!pending.empty()) {
      size_t b = line.find_first_not_of(" \t");
      line = pending + (b == std::string::npos ? std::string() : line.substr(b));
    } else {
      pending_line = line_no;
    }
    if (!line.empty() && line.back() == '|') {
      line.pop_back();
      // A line holding only '|' stores " " so that continuation stays active; the leading space
      // also makes the joined line unlabeled.
      pending = line.empty() ? std::string(" ") : line;
      continue;
    }
    pending.clear();
    // Blank and comment-only lines produce no statement.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto st = LineLexer(line, pending_line, error).run();
    if (!st) return std::nullopt;
    out.push_back(std::move(*st));
  }
  // A '|' on the last line leaves a continuation that nothing finishes.
  if (!pending.empty()) {
    error = "line " + std::to_string(pending_line) + ": the text ends inside a continued line";
    return std::nullopt;
  }
  return out;
}

}  // namespace kor::decl
