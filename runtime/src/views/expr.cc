// Filter and order expressions of views: parsing, evaluation on records and
// printing as SQL.
#include "expr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kor/services.h"
#include "kor/values.h"

namespace kor::view {
namespace {

// Thrown by Parser::FailAt with the message and column. Parse catches it and turns it into an
// error text, so it does not leave Parse.
struct ParseError {
  std::string message;
};

// Upper case through std::toupper per byte; used for case-free matching of keywords, labels,
// prefixes and function names.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Parser's lookahead unit. For kText, text holds the contents without the quotes and with doubled
// quotes collapsed.
struct Token {
  enum class Kind { kEnd, kIdent, kNumber, kText, kSymbol };
  Kind kind = Kind::kEnd;
  std::string text;
};

// Recursive-descent parser with one token of lookahead: OR over AND over NOT over a single
// comparison of primaries. It throws ParseError at the first problem and resolves names through
// the view's file descriptors.
class Parser {
 public:
  // Reading the first token here keeps tok_ holding the next unconsumed token from the start; a
  // bad first token throws from the constructor.
  Parser(std::string_view text, const KorViewDesc* view) : text_(text), view_(view) { Advance(); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Each entry counts one level, so parentheses, function arguments and order terms all deepen the
  // count.
  std::unique_ptr<Node> Expression() {
    Deeper guard(this, 1);
    return Or();
  }

  bool AtEnd() const { return tok_.kind == Token::Kind::kEnd; }
  bool TakeSymbol(const char* s) {
    if (tok_.kind == Token::Kind::kSymbol && tok_.text == s) {
      Advance();
      return true;
    }
    return false;
  }
  // Reports at start_, the column of the current token.
  [[noreturn]] void Fail(const std::string& what) { FailAt(what, start_); }
  [[noreturn]] static void FailAt(const std::string& what, size_t at) {
    throw ParseError{what + " at column " + std::to_string(at + 1)};
  }

 private:
  // Skips white space and records start_ before reading, so errors give the token's first column,
  // counted from one.
  void Advance() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    start_ = pos_;
    tok_ = {};
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = pos_;
      // ':' belongs to an identifier so that PRE:LABEL stays one token.
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                     text_[pos_] == '_' || text_[pos_] == ':'))
        ++pos_;
      tok_ = {Token::Kind::kIdent, std::string(text_.substr(b, pos_ - b))};
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      // A point belongs to the number only when a digit follows it. "5.25" is one token, while
      // "5." leaves a '.' that is rejected as unexpected.
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' &&
          std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
        ++pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      }
      tok_ = {Token::Kind::kNumber, std::string(text_.substr(b, pos_ - b))};
    } else if (c == '\'') {
      std::string out;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) Fail("a quoted text is not closed");
        // Two quotes inside a text stand for one, so 'it''s' reads as it's. A text that runs to
        // the end fails.
        if (text_[pos_] == '\'') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            out += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        out += text_[pos_++];
      }
      tok_ = {Token::Kind::kText, out};
    } else {
      // Two-character symbols are tried first so that "<=" is not read as "<" and then "=".
      static const char* const kTwo[] = {"<>", "<=", ">=", "~="};
      for (const char* two : kTwo)
        if (text_.substr(pos_, 2) == two) {
          tok_ = {Token::Kind::kSymbol, two};
          pos_ += 2;
          return;
        }
      // Any other character, such as '*' or a lone '~', is an error.
      if (std::strchr("=<>(),+-", c) == nullptr) Fail(std::string("unexpected '") + c + "'");
      tok_ = {Token::Kind::kSymbol, std::string(1, c)};
      ++pos_;
    }
  }

  // Every recursion over a filter or an order (parsing, evaluating, printing)
  // goes as deep as the tree: a parenthesis, a NOT, a function call and each
  // further operand of an AND or OR chain (built left-deep) are one level.
  // The bound keeps a program's text from exhausting a thread's stack; it is
  // the Oracle stand-in's own bound, far above what screens and views write.
  static constexpr int kMaxDepth = 128;
  // Scope guard: adds levels to depth_, fails once the total passes kMaxDepth, and takes the
  // levels back on destruction.
  struct Deeper {
    Deeper(Parser* p, int levels) : p_(p), levels_(levels) {
      p_->depth_ += levels_;
      if (p_->depth_ > kMaxDepth)
        p_->Fail("the expression is nested more than " + std::to_string(kMaxDepth) +
                 " levels deep");
    }
    ~Deeper() { p_->depth_ -= levels_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    Parser* p_;
    int levels_;
  };

  // Keywords are identifiers matched case-free, so "or", "Or" and "OR" all work.
  bool TakeWord(const char* w) {
    if (tok_.kind == Token::Kind::kIdent && Upper(tok_.text) == w) {
      Advance();
      return true;
    }
    return false;
  }

  std::unique_ptr<Node> Binary(Node::Op op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return n;
  }

  // Each OR keeps a guard alive in chain until the function returns, so n operands add n-1 levels.
  // This matches the left-deep tree: "a=1 OR b=2 OR c=3" builds OR(OR(a,b),c), two levels deep.
  std::unique_ptr<Node> Or() {
    auto left = And();
    std::vector<std::unique_ptr<Deeper>> chain;
    while (TakeWord("OR")) {
      chain.push_back(std::make_unique<Deeper>(this, 1));
      left = Binary(Node::Op::kOr, std::move(left), And());
    }
    return left;
  }
  // Same scheme as Or, one step tighter.
  std::unique_ptr<Node> And() {
    auto left = Not();
    std::vector<std::unique_ptr<Deeper>> chain;
    while (TakeWord("AND")) {
      chain.push_back(std::make_unique<Deeper>(this, 1));
      left = Binary(Node::Op::kAnd, std::move(left), Not());
    }
    return left;
  }
  // NOT applies to a further NOT or to one comparison, so "NOT a = 1" negates the whole
  // comparison; each NOT adds a level.
  std::unique_ptr<Node> Not() {
    if (TakeWord("NOT")) {
      Deeper guard(this, 1);
      auto n = std::make_unique<Node>();
      n->op = Node::Op::kNot;
      n->kids.push_back(Not());
      return n;
    }
    return Comparison();
  }
  // At most one comparison operator is taken, and both sides are primaries. "a = b = c" leaves a
  // '=' that the caller rejects, and a condition on the right needs parentheses. The operator text
  // stays in the node for Evaluate and Print.
  std::unique_ptr<Node> Comparison() {
    auto left = Primary();
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">=", "~="};
    for (const char* op : kOps)
      if (tok_.kind == Token::Kind::kSymbol && tok_.text == op) {
        Advance();
        auto n = Binary(Node::Op::kCompare, std::move(left), Primary());
        n->text = op;
        return n;
      }
    return left;
  }

  // An optional minus, then a whole number converted with std::atoi.
  int IntArg() {
    bool negative = TakeSymbol("-");
    if (tok_.kind != Token::Kind::kNumber || tok_.text.find('.') != std::string::npos)
      Fail("DATE needs whole numbers: DATE(day,month,year)");
    int v = std::atoi(tok_.text.c_str());
    Advance();
    return negative ? -v : v;
  }

  std::unique_ptr<Node> Primary() {
    auto n = std::make_unique<Node>();
    // Parentheses make no node of their own; the inner tree is returned.
    if (TakeSymbol("(")) {
      n = Expression();
      if (!TakeSymbol(")")) Fail("')' expected");
      return n;
    }
    // A minus directly before a number becomes part of the literal, so "-3" is the number -3. text
    // keeps the spelling for printing.
    if (tok_.kind == Token::Kind::kNumber ||
        (tok_.kind == Token::Kind::kSymbol && tok_.text == "-")) {
      bool negative = TakeSymbol("-");
      if (tok_.kind != Token::Kind::kNumber) Fail("a number expected after '-'");
      n->op = Node::Op::kNumber;
      n->text = (negative ? "-" : "") + tok_.text;
      n->number = std::strtod(n->text.c_str(), nullptr);
      Advance();
      return n;
    }
    if (tok_.kind == Token::Kind::kText) {
      n->op = Node::Op::kText;
      n->text = tok_.text;
      Advance();
      return n;
    }
    if (tok_.kind != Token::Kind::kIdent)
      Fail(AtEnd() ? "the expression ends too early" : "a value expected");
    std::string name = tok_.text;
    // Saved before Advance so that errors about the name point at its column.
    const size_t at = start_;
    Advance();
    if (TakeSymbol("(")) {
      std::string fn = Upper(name);
      if (fn == "DATE") {
        n->op = Node::Op::kDate;
        n->day = IntArg();
        if (!TakeSymbol(",")) Fail("',' expected");
        n->month = IntArg();
        if (!TakeSymbol(",")) Fail("',' expected");
        n->year = IntArg();
        // DATE(0,0,0) is accepted as the empty date. Any other triple must be one that DateCount
        // accepts, so DATE(31,2,2020) fails at the function name.
        if (!(n->day == 0 && n->month == 0 && n->year == 0) &&
            DateCount(n->day, n->month, n->year) == 0)
          FailAt("DATE(" + std::to_string(n->day) + "," + std::to_string(n->month) + "," +
                     std::to_string(n->year) + ") is no date",
                 at);
      } else if (fn == "UPPER" || fn == "LOWER") {
        n->op = Node::Op::kFunction;
        n->text = fn;
        // UPPER and LOWER take one full expression as their argument.
        n->kids.push_back(Expression());
      } else {
        // Any other name followed by '(' fails.
        FailAt("unknown function " + name, at);
      }
      if (!TakeSymbol(")")) Fail("')' expected");
      return n;
    }
    Resolve(name, *n, at);
    return n;
  }

  // PRE:LABEL names the file with that prefix; LABEL alone must be the label
  // of a field in exactly one file of the view.
  void Resolve(const std::string& name, Node& n, size_t at) {
    // The name is split at the last ':'. "INV:AMOUNT" gives prefix INV and label AMOUNT, and with
    // no colon every file is searched.
    std::string u = Upper(name);
    std::string prefix, label = u;
    auto colon = u.rfind(':');
    if (colon != std::string::npos) {
      prefix = u.substr(0, colon);
      label = u.substr(colon + 1);
    }
    int found = 0;
    for (int f = 0; f < view_->nfiles; ++f) {
      const KorClassDesc* desc = view_->files[f].file->desc;
      if (!prefix.empty() && Upper(desc->prefix) != prefix) continue;
      // The loop starts at 1, so fields[0] is never matched. A match stores i+1, which later code
      // reads back as fields[n.field - 1]. Each file counts at most once because of the break.
      for (int i = 1; i < desc->nfields; ++i)
        if (Upper(desc->fields[i].label) == label) {
          if (found++ == 0) {
            n.file = f;
            n.field = i + 1;
          }
          break;
        }
    }
    if (found == 0) FailAt("no field " + name + " in the view", at);
    if (found > 1)
      FailAt("field " + name + " is in more than one file of the view; write PRE:" + name, at);
    const KorField& fd = view_->files[n.file].file->desc->fields[n.field - 1];
    // Only fields holding a single value are allowed.
    if (fd.type == KOR_T_GROUP || fd.dims[0] != 0)
      FailAt("field " + name + " is a group or an array", at);
    n.op = Node::Op::kField;
  }

  // A view into the caller's text, which must outlive the parser.
  std::string_view text_;
  const KorViewDesc* view_;
  size_t pos_ = 0, start_ = 0;
  int depth_ = 0;  // levels of the tree above the token being parsed
  Token tok_;
};

// Text fields lose trailing blanks so they compare equal to trimmed literals. Dates become their
// count, and every other type goes through its text and std::strtod.
Value FieldValue(const KorField& f, const char* record) {
  Value v;
  switch (f.type) {
    case KOR_T_STRING:
    case KOR_T_CSTRING:
    case KOR_T_PSTRING: {
      v.kind = Value::Kind::kText;
      v.text = FieldToText(f, record);
      while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
      break;
    }
    case KOR_T_DATE:
      v.kind = Value::Kind::kDate;
      v.number = Kor$FieldToDate(record + f.offset);
      break;
    default:
      v.kind = Value::Kind::kNumber;
      v.number = std::strtod(FieldToText(f, record).c_str(), nullptr);
  }
  return v;
}

// Logical results are kBool values with number 1 or 0.
Value Bool(bool b) {
  Value v;
  v.kind = Value::Kind::kBool;
  v.number = b ? 1 : 0;
  return v;
}

// Nulls, empty texts and zero numbers are false.
bool Truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return false;
    case Value::Kind::kText: return !v.text.empty();
    default: return v.number != 0;
  }
}

}  // namespace

// Returns -1, 0 or 1. A null sorts before any value and equals another null, and two texts compare
// bytewise. Otherwise a text is read with std::strtod, so "10" against the number 9 gives 1 and a
// non-numeric text counts as 0.
int Compare(const Value& a, const Value& b) {
  if (a.kind == Value::Kind::kNull || b.kind == Value::Kind::kNull)
    return (a.kind != Value::Kind::kNull) - (b.kind != Value::Kind::kNull);
  if (a.kind == Value::Kind::kText && b.kind == Value::Kind::kText) {
    int c = a.text.compare(b.text);
    return (c > 0) - (c < 0);
  }
  double x = a.kind == Value::Kind::kText ? std::strtod(a.text.c_str(), nullptr) : a.number;
  double y = b.kind == Value::Kind::kText ? std::strtod(b.text.c_str(), nullptr) : b.number;
  return (x > y) - (x < y);
}

Value Evaluate(const Node& n, const KorViewDesc* view, const std::vector<const char*>& records) {
  Value v;
  switch (n.op) {
    case Node::Op::kField: {
      // records holds one row pointer per view file, indexed by n.file; a null pointer, meaning no
      // row, gives a null value.
      const char* rec = records[static_cast<size_t>(n.file)];
      if (rec == nullptr) return v;
      return FieldValue(view->files[n.file].file->desc->fields[n.field - 1], rec);
    }
    case Node::Op::kNumber:
      v.kind = Value::Kind::kNumber;
      v.number = n.number;
      return v;
    case Node::Op::kText:
      v.kind = Value::Kind::kText;
      v.text = n.text;
      while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
      return v;
    case Node::Op::kDate:
      v.kind = Value::Kind::kDate;
      v.number = DateCount(n.day, n.month, n.year);
      return v;
    case Node::Op::kFunction: {
      v = Evaluate(*n.kids[0], view, records);
      // Non-text values pass through unchanged.
      if (v.kind == Value::Kind::kText)
        for (char& c : v.text) {
          unsigned char u = static_cast<unsigned char>(c);
          c = n.text == "UPPER" ? static_cast<char>(std::toupper(u))
                                : static_cast<char>(std::tolower(u));
        }
      return v;
    }
    case Node::Op::kNot: return Bool(!Truth(Evaluate(*n.kids[0], view, records)));
    // C++ && and || skip the right operand once the left one decides.
    case Node::Op::kAnd:
      return Bool(Truth(Evaluate(*n.kids[0], view, records)) &&
                  Truth(Evaluate(*n.kids[1], view, records)));
    case Node::Op::kOr:
      return Bool(Truth(Evaluate(*n.kids[0], view, records)) ||
                  Truth(Evaluate(*n.kids[1], view, records)));
    case Node::Op::kCompare: {
      Value a = Evaluate(*n.kids[0], view, records), b = Evaluate(*n.kids[1], view, records);
      // A missing row's field equals nothing, as a null column does in SQL.
      if (a.kind == Value::Kind::kNull || b.kind == Value::Kind::kNull) return Bool(false);
      if (n.text == "~=") {  // equal without regard to case
        // Numbers carry empty text, so only texts change.
        for (Value* x : {&a, &b})
          for (char& c : x->text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return Bool(Compare(a, b) == 0);
      }
      int c = Compare(a, b);
      if (n.text == "=") return Bool(c == 0);
      if (n.text == "<>") return Bool(c != 0);
      if (n.text == "<") return Bool(c < 0);
      if (n.text == ">") return Bool(c > 0);
      if (n.text == "<=") return Bool(c <= 0);
      return Bool(c >= 0);
    }
  }
  return v;
}

// A filter with no terms accepts every combination of rows.
bool Accepts(const KorExpr& filter, const std::vector<const char*>& records) {
  return filter.terms.empty() || Truth(Evaluate(*filter.terms[0], filter.view, records));
}

// ORDER text is a comma-separated list of terms, each optionally led by '-' for descending or '+'.
// Other kinds take zero or one expression and nothing after it, and empty text gives no terms.
// Only ParseError is caught, and the partly built expression is dropped when it is.
std::unique_ptr<KorExpr> Parse(std::string_view text, const KorViewDesc* view, int32_t kind,
                               std::string& error) {
  auto e = std::make_unique<KorExpr>();
  e->view = view;
  e->kind = kind;
  try {
    Parser p(text, view);
    if (kind == KOR_EXPR_ORDER) {
      while (!p.AtEnd()) {
        // A leading '-' is taken as the direction before Primary sees it, so the order term "-5"
        // means 5, descending.
        bool desc = p.TakeSymbol("-");
        if (!desc) p.TakeSymbol("+");
        e->terms.push_back(p.Expression());
        e->descending.push_back(desc);
        if (!p.AtEnd() && !p.TakeSymbol(",")) p.Fail("',' expected between order terms");
      }
    } else if (!p.AtEnd()) {
      e->terms.push_back(p.Expression());
      e->descending.push_back(false);
      if (!p.AtEnd()) p.Fail("the expression goes on after its end");
    }
  } catch (const ParseError& f) {
    error = f.message;
    return nullptr;
  }
  return e;
}

namespace {

// Prints a node; false when a callback refused.
bool Print(const Node& n, const KorExpr& e, const KorSqlCallbacks* cb, std::string& out) {
  // Callbacks write into this fixed buffer, and what they write is appended as it stands. Any
  // nonzero callback return abandons the whole print.
  char buf[512];
  switch (n.op) {
    case Node::Op::kField:
      if (cb && cb->column) {
        buf[0] = 0;
        // The field number is passed as stored, counting from one.
        if (cb->column(cb->context, e.view, n.file, n.field, buf, sizeof buf) != 0) return false;
        out += buf;
      } else {
        out += e.view->files[n.file].file->desc->fields[n.field - 1].name;
      }
      return true;
    case Node::Op::kNumber:
      // Only digits, a sign and a point reach here (the parser took nothing else).
      out += n.text;
      return true;
    case Node::Op::kText:
      // Always a quoted literal with its quotes doubled: a value never
      // becomes part of the statement's own text.
      out += '\'';
      for (char c : n.text) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      return true;
    case Node::Op::kDate:
      if (cb && cb->date) {
        buf[0] = 0;
        if (cb->date(cb->context, n.day, n.month, n.year, "", buf, sizeof buf) != 0) return false;
        out += buf;
      } else if (n.day == 0 && n.month == 0 && n.year == 0) {
        out += "NULL";
      } else {
        out += "TO_DATE('" + std::to_string(n.day) + "-" + std::to_string(n.month) + "-" +
               std::to_string(n.year) + "','DD-MM-YYYY')";
      }
      return true;
    case Node::Op::kFunction:
      if (cb && cb->function) {
        buf[0] = 0;
        if (cb->function(cb->context, n.text.c_str(), buf, sizeof buf) != 0) return false;
        out += buf;
      } else {
        out += n.text;
      }
      out += '(';
      if (!Print(*n.kids[0], e, cb, out)) return false;
      out += ')';
      return true;
    case Node::Op::kNot:
      out += "NOT (";
      if (!Print(*n.kids[0], e, cb, out)) return false;
      out += ')';
      return true;
    case Node::Op::kAnd:
    case Node::Op::kOr:
      // Each AND and OR is wrapped in parentheses, so the SQL keeps the tree's grouping.
      out += '(';
      if (!Print(*n.kids[0], e, cb, out)) return false;
      out += n.op == Node::Op::kAnd ? " AND " : " OR ";
      if (!Print(*n.kids[1], e, cb, out)) return false;
      out += ')';
      return true;
    case Node::Op::kCompare:
      // Case-free equality prints as UPPER(a) = UPPER(b), matching the upper-casing in Evaluate.
      if (n.text == "~=") {
        out += "UPPER(";
        if (!Print(*n.kids[0], e, cb, out)) return false;
        out += ") = UPPER(";
        if (!Print(*n.kids[1], e, cb, out)) return false;
        out += ')';
        return true;
      }
      if (!Print(*n.kids[0], e, cb, out)) return false;
      out += " " + n.text + " ";
      return Print(*n.kids[1], e, cb, out);
  }
  return false;
}

// Needs room for the text and its terminator; otherwise it writes nothing and returns -1. A
// 10-character text needs a cap of at least 11.
int32_t Deliver(const std::string& text, char* out, int32_t cap) {
  if (out == nullptr || cap <= 0 || text.size() >= static_cast<size_t>(cap)) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

}  // namespace
}  // namespace kor::view

namespace {
// One message per thread, set by each Kor$ParseCStringR call on that thread.
thread_local std::string last_parse_error;
}

extern "C" {

// The pointer refers to this thread's message, whose contents the next parse on the thread
// replaces.
const char* Kor$ExprErrorText(void) { return last_parse_error.c_str(); }

// A negative len means text is NUL-terminated, and a null text parses as empty. On failure the
// message is stored and the error code set. The caller owns a returned expression and frees it
// with Kor$FreeExpr.
KorExpr* Kor$ParseCStringR(const char* text, int32_t len, const KorViewDesc* view, int32_t kind) {
  std::string_view t = text == nullptr ? std::string_view()
                       : len < 0       ? std::string_view(text)
                                       : std::string_view(text, static_cast<size_t>(len));
  std::string error;
  auto e = view == nullptr ? nullptr : kor::view::Parse(t, view, kind, error);
  if (!e) {
    last_parse_error = view == nullptr ? "no view" : error;
    Kor$seterror(KOR_ERR_BAD_COMPONENT);
    return nullptr;
  }
  last_parse_error.clear();
  return e.release();
}

void Kor$FreeExpr(KorExpr* expr) { delete expr; }

int32_t Kor$ExprTerms(const KorExpr* expr) {
  return expr ? static_cast<int32_t>(expr->terms.size()) : 0;
}

// Terms out of range read as ascending.
int32_t Kor$ExprDescending(const KorExpr* expr, int32_t term) {
  if (!expr || term < 0 || term >= static_cast<int32_t>(expr->terms.size())) return 0;
  return expr->descending[static_cast<size_t>(term)] ? 1 : 0;
}

// Prints only the first term, the filter. An expression without terms delivers an empty string and
// returns 0.
int32_t Kor$PrintSQL(const KorExpr* expr, const KorSqlCallbacks* callbacks, char* out,
                     int32_t cap) {
  if (!expr) return -1;
  std::string text;
  if (!expr->terms.empty() && !kor::view::Print(*expr->terms[0], *expr, callbacks, text)) return -1;
  return kor::view::Deliver(text, out, cap);
}

// Prints one order term without its direction; callers ask Kor$ExprDescending for that.
int32_t Kor$PrintSQLOrder(const KorExpr* expr, int32_t term, const KorSqlCallbacks* callbacks,
                          char* out, int32_t cap) {
  if (!expr || term < 0 || term >= static_cast<int32_t>(expr->terms.size())) return -1;
  std::string text;
  if (!kor::view::Print(*expr->terms[static_cast<size_t>(term)], *expr, callbacks, text)) return -1;
  return kor::view::Deliver(text, out, cap);
}

}  // extern "C"
