// Recursive-descent parser. Precedence, loosest first: OR, AND, NOT,
// comparison (= <> < <= > >= IS LIKE IN BETWEEN), || + -, * /, unary - +.
// Every level of nesting counts against kMaxNesting (nesting.h) as it is
// entered, before anything deeper is read.
#include "parser.h"

#include <algorithm>
#include <set>

#include "errors.h"
#include "lexer.h"
#include "nesting.h"

namespace kor::ora {
namespace {

// Words that cannot stand as an unquoted name.
const std::set<std::string>& Reserved() {
  // Built once on first call as a function-local static and shared by every Parser.
  static const std::set<std::string> words = {
      "ACCESS",    "ADD",        "ALL",        "ALTER",      "AND",        "ANY",       "AS",
      "ASC",       "AUDIT",      "BETWEEN",    "BY",         "CHAR",       "CHECK",     "CLUSTER",
      "COLUMN",    "COMMENT",    "COMPRESS",   "CONNECT",    "CREATE",     "CURRENT",   "DATE",
      "DECIMAL",   "DEFAULT",    "DELETE",     "DESC",       "DISTINCT",   "DROP",      "ELSE",
      "EXCLUSIVE", "EXISTS",     "FILE",       "FLOAT",      "FOR",        "FROM",      "GRANT",
      "GROUP",     "HAVING",     "IDENTIFIED", "IMMEDIATE",  "IN",         "INCREMENT", "INDEX",
      "INITIAL",   "INSERT",     "INTEGER",    "INTERSECT",  "INTO",       "IS",        "LEVEL",
      "LIKE",      "LOCK",       "LONG",       "MAXEXTENTS", "MINUS",      "MODE",      "MODIFY",
      "NOAUDIT",   "NOCOMPRESS", "NOT",        "NOWAIT",     "NULL",       "NUMBER",    "OF",
      "OFFLINE",   "ON",         "ONLINE",     "OPTION",     "OR",         "ORDER",     "PCTFREE",
      "PRIOR",     "PRIVILEGES", "PUBLIC",     "RAW",        "RENAME",     "RESOURCE",  "REVOKE",
      "ROW",       "ROWID",      "ROWNUM",     "ROWS",       "SELECT",     "SESSION",   "SET",
      "SHARE",     "SIZE",       "SMALLINT",   "START",      "SUCCESSFUL", "SYNONYM",   "SYSDATE",
      "TABLE",     "THEN",       "TO",         "TRIGGER",    "UID",        "UNION",     "UNIQUE",
      "UPDATE",    "USER",       "VALIDATE",   "VALUES",     "VARCHAR",    "VARCHAR2",  "VIEW",
      "WHENEVER",  "WHERE",      "WITH"};
  return words;
}

class Parser {
 public:
  // The whole statement is lexed up front and walked by index. sql_ is a view, so the caller's
  // text must outlive the Parser; Heading reads it directly.
  explicit Parser(std::string_view sql) : sql_(sql), toks_(Lex(sql)) {}

  // Dispatches on the first word; each branch consumes its whole statement. Afterwards a stray ';'
  // is reported as an invalid character and any other leftover token as not properly ended. Bind
  // names are copied out in order of first appearance.
  Statement ParseStatement() {
    Statement st;
    const Token& t = Peek();
    // Empty input, or input that lexes to nothing but the end token, is invalid SQL.
    if (t.kind == Tok::kEnd) ThrowAt(kInvalidSql, t.pos);
    if (IsWord("SELECT")) {
      st.kind = StmtKind::kSelect;
      st.select = ParseSelect(true);
    } else if (IsWord("INSERT")) {
      ParseInsert(st);
    } else if (IsWord("UPDATE")) {
      ParseUpdate(st);
    } else if (IsWord("DELETE")) {
      ParseDelete(st);
    } else if (IsWord("CREATE")) {
      ParseCreate(st);
    } else if (IsWord("DROP")) {
      ParseDrop(st);
    } else if (IsWord("ALTER")) {
      ParseAlter(st);
    } else if (IsWord("COMMIT") || IsWord("ROLLBACK")) {
      // COMMIT and ROLLBACK both take an optional WORK.
      st.kind = IsWord("COMMIT") ? StmtKind::kCommit : StmtKind::kRollback;
      Next();
      AcceptWord("WORK");
    } else if (IsWord("BEGIN")) {
      // A block checks its own ';' and end of input, so it returns before the trailing-';' check
      // below, which would reject the block's final ';'.
      ParseBlock(st);
      st.binds = binds_;
      return st;
    } else if (IsWord("GRANT") || IsWord("REVOKE")) {
      // Privileges are not modelled: every user reaches every schema.
      st.kind = StmtKind::kGrant;
      while (Peek().kind != Tok::kEnd && !IsPunct(";")) Next();
    } else if (IsWord("DECLARE") || IsWord("WITH") || IsWord("MERGE") || IsWord("TRUNCATE") ||
               IsWord("LOCK") || IsWord("RENAME") || IsWord("COMMENT") || IsWord("EXPLAIN") ||
               IsWord("SAVEPOINT") || IsWord("CALL") || IsWord("AUDIT")) {
      // Words naming statements this parser knows but does not carry out give ORA-unimplemented
      // rather than invalid SQL.
      ThrowAt(kUnimplemented, t.pos);
    } else {
      ThrowAt(kInvalidSql, t.pos);
    }
    if (IsPunct(";")) ThrowAt(kInvalidCharacter, Peek().pos);
    if (Peek().kind != Tok::kEnd) ThrowAt(kNotProperlyEnded, Peek().pos);
    st.binds = binds_;
    return st;
  }

 private:
  // ---- token helpers ----
  const Token& Peek(int ahead = 0) const {
    // Clamps look-ahead to the last token, so reading past the end keeps returning that final
    // token instead of going out of range. This relies on Lex returning at least one token.
    size_t k = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[k];
  }
  const Token& Next() {
    const Token& t = toks_[pos_];
    // Never moves past the last token, so loops that test for kEnd stop, and repeated Next calls
    // at the end keep returning the same token.
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool IsWord(const char* w, int ahead = 0) const {
    const Token& t = Peek(ahead);
    // Matches the exact text of identifier tokens only, so a quoted identifier never counts as a
    // keyword.
    return t.kind == Tok::kIdent && t.text == w;
  }
  bool IsPunct(const char* p, int ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == Tok::kPunct && t.text == p;
  }
  bool AcceptWord(const char* w) {
    if (!IsWord(w)) return false;
    Next();
    return true;
  }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(p)) return false;
    Next();
    return true;
  }
  void ExpectWord(const char* w, int code = kMissingKeyword) {
    if (!AcceptWord(w)) Fail(code);
  }
  void ExpectPunct(const char* p, int code) {
    if (!AcceptPunct(p)) Fail(code);
  }
  // Errors point at the position of the token that was not what the caller expected.
  [[noreturn]] void Fail(int code) {
    const Token& t = Peek();
    if (t.kind == Tok::kEnd && (code == kMissingExpression || code == kMissingKeyword))
      ThrowAt(code, t.pos);
    ThrowAt(code, t.pos);
  }
  bool IsName(int ahead = 0) const {
    const Token& t = Peek(ahead);
    // Quoted names are always accepted, even when they spell a reserved word; unquoted ones only
    // when they are not in Reserved.
    return t.kind == Tok::kQuoted || (t.kind == Tok::kIdent && !Reserved().count(t.text));
  }
  std::string Name(int code) {
    if (!IsName()) Fail(code);
    const Token& t = Next();
    // The length check runs after the token is consumed and uses the token text as the lexer
    // produced it.
    if (t.text.size() > 30) ThrowAt(kIdentifierTooLong, t.pos);
    return t.text;
  }
  // [schema.]name
  std::vector<std::string> DottedName(int code, int max_parts = 2) {
    std::vector<std::string> parts{Name(code)};
    // A dot is taken only when a name follows it and the part limit is not reached, so "t.*"
    // leaves ".*" for the caller. Example with max_parts 2: "a.b.c" reads a and b and leaves ".c".
    while (static_cast<int>(parts.size()) < max_parts && IsPunct(".") &&
           (Peek(1).kind == Tok::kIdent || Peek(1).kind == Tok::kQuoted)) {
      Next();
      parts.push_back(Name(code));
    }
    return parts;
  }

  // ---- SELECT ----
  std::unique_ptr<Select> ParseSelect(bool top) {
    // top is true only for the statement's own SELECT; subqueries and INSERT ... SELECT pass
    // false, which keeps FOR UPDATE out of them.
    auto sel = std::make_unique<Select>();
    ExpectWord("SELECT");
    // UNIQUE is read as DISTINCT; ALL is accepted and changes nothing.
    if (AcceptWord("DISTINCT") || AcceptWord("UNIQUE"))
      sel->distinct = true;
    else
      AcceptWord("ALL");
    // select list
    do {
      SelectItem item;
      // Start of the item in the source text, used with the expression's end to build its heading.
      int start = Peek().pos;
      if (IsPunct("*")) {
        Next();
        item.is_star = true;
      } else if (IsName() && IsPunct(".", 1) && IsPunct("*", 2)) {
        item.star.push_back(Name(kInvalidIdentifier));
        Next();
        Next();
        item.is_star = true;
      } else if (IsName() && IsPunct(".", 1) && IsName(2) && IsPunct(".", 3) && IsPunct("*", 4)) {
        item.star.push_back(Name(kInvalidIdentifier));
        Next();
        item.star.push_back(Name(kInvalidIdentifier));
        Next();
        Next();
        item.is_star = true;
      } else {
        // "SELECT FROM" reports a missing expression rather than a bad column.
        if (IsWord("FROM")) Fail(kMissingExpression);
        item.expr = ParseExpr();
        item.heading = Heading(start, item.expr->end);
        if (AcceptWord("AS")) {
          item.alias = Name(kInvalidIdentifier);
        } else if (IsName() && !IsWord("FROM")) {
          item.alias = Name(kInvalidIdentifier);
        }
      }
      sel->items.push_back(std::move(item));
    } while (AcceptPunct(","));
    if (!AcceptWord("FROM")) Fail(kFromNotFound);
    do {
      TableRef ref;
      ref.pos = Peek().pos;
      // Inline views are rejected where a table name would start.
      if (IsPunct("(")) ThrowAt(kUnimplemented, Peek().pos);  // inline views
      ref.name = DottedName(kInvalidTableName);
      if (IsPunct("@")) ThrowAt(kUnimplemented, Peek().pos);  // database links
      if (IsName()) ref.alias = Name(kInvalidIdentifier);
      sel->from.push_back(std::move(ref));
    } while (AcceptPunct(","));
    if (AcceptWord("WHERE")) sel->where = ParseExpr();
    // Hierarchical queries are rejected where they would follow WHERE.
    if (IsWord("CONNECT") || IsWord("START")) ThrowAt(kUnimplemented, Peek().pos);
    if (AcceptWord("GROUP")) {
      ExpectWord("BY", kMissingBy);
      do sel->group_by.push_back(ParseExpr());
      while (AcceptPunct(","));
    }
    if (AcceptWord("HAVING")) sel->having = ParseExpr();
    if (IsWord("UNION") || IsWord("MINUS") || IsWord("INTERSECT"))
      ThrowAt(kUnimplemented, Peek().pos);
    if (top || true) {
      // nulls is set to 1 for NULLS FIRST and 2 for NULLS LAST and otherwise left as the OrderItem
      // was constructed; NULLS without FIRST or LAST fails.
      if (AcceptWord("ORDER")) {
        ExpectWord("BY", kMissingBy);
        do {
          OrderItem oi;
          oi.expr = ParseExpr();
          if (AcceptWord("DESC"))
            oi.desc = true;
          else
            AcceptWord("ASC");
          if (AcceptWord("NULLS")) {
            if (AcceptWord("FIRST"))
              oi.nulls = 1;
            else if (AcceptWord("LAST"))
              oi.nulls = 2;
            else
              Fail(kMissingKeyword);
          }
          sel->order_by.push_back(std::move(oi));
        } while (AcceptPunct(","));
      }
    }
    // The OF list is read (names of up to three parts) and dropped; only for_update and nowait are
    // kept, and WAIT is unimplemented.
    if (top && AcceptWord("FOR")) {
      ExpectWord("UPDATE");
      sel->for_update = true;
      if (AcceptWord("OF")) {
        do DottedName(kInvalidIdentifier, 3);
        while (AcceptPunct(","));
      }
      if (AcceptWord("NOWAIT"))
        sel->nowait = true;
      else if (AcceptWord("WAIT"))
        ThrowAt(kUnimplemented, Peek().pos);
    }
    return sel;
  }

  // A describe heading: the expression's text upper-cased outside quotes,
  // white space removed, as Oracle shows an unnamed select-list item.
  std::string Heading(int from, int to) const {
    std::string out;
    bool in_string = false;
    // Each apostrophe toggles in_string, so a doubled '' inside a literal toggles twice and stays
    // inside. Example: "count( x ) " becomes "COUNT(X)" while 'a b' keeps its blank and case.
    for (int k = from; k < to && k < static_cast<int>(sql_.size()); ++k) {
      char c = sql_[k];
      if (c == '\'') in_string = !in_string;
      if (!in_string && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
      if (!in_string && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back(c);
    }
    return out;
  }

  // ---- expressions ----
  // Each expression that stands inside another (parentheses, arguments,
  // CASE parts, a subquery's clauses) is one level deeper.
  ExprPtr ParseExpr() {
    // One guard per entry: the level is counted at the current token before ParseOr reads
    // anything, so an over-deep error points at where the expression starts.
    Nesting level(depth_);
    level.Enter(Peek().pos);
    return ParseOr();
  }

  // The new node spans from the left operand's start to the right operand's end.
  ExprPtr Binary(Op op, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>(ExprKind::kBinary, a->pos);
    e->op = op;
    e->end = b->end;
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }

  ExprPtr ParseOr() {
    ExprPtr left = ParseAnd();
    // One guard covers the whole loop and enters once per OR, because "a OR b OR c" builds ((a OR
    // b) OR c) and each extra operand deepens the tree; that example enters twice.
    Nesting chain(depth_);  // each further operand makes the left-deep tree one level deeper
    while (IsWord("OR")) {
      chain.Enter(Next().pos);
      left = Binary(Op::kOr, std::move(left), ParseAnd());
    }
    return left;
  }
  ExprPtr ParseAnd() {
    ExprPtr left = ParseNot();
    Nesting chain(depth_);
    while (IsWord("AND")) {
      chain.Enter(Next().pos);
      left = Binary(Op::kAnd, std::move(left), ParseNot());
    }
    return left;
  }
  ExprPtr ParseNot() {
    if (IsWord("NOT")) {
      // Each NOT is its own level and recurses, so NOT NOT x yields two nested kUnary nodes.
      int pos = Next().pos;
      Nesting level(depth_);
      level.Enter(pos);
      auto e = std::make_unique<Expr>(ExprKind::kUnary, pos);
      e->op = Op::kNot;
      e->args.push_back(ParseNot());
      e->end = e->args[0]->end;
      return e;
    }
    return ParseComparison();
  }

  ExprPtr ParseComparison() {
    // The end is taken from the ')' token before it is consumed, so the node's span includes the
    // closing parenthesis.
    if (IsWord("EXISTS")) {
      int pos = Next().pos;
      Nesting level(depth_);
      level.Enter(pos);
      ExpectPunct("(", kMissingLeftParen);
      auto e = std::make_unique<Expr>(ExprKind::kExists, pos);
      e->query = ParseSelect(false);
      e->end = Peek().end;
      ExpectPunct(")", kMissingRightParen);
      return e;
    }
    // Comparisons do not chain: after one operator the right side is an additive expression and
    // the node is returned at once, so "a = b = c" leaves the second '=' unread.
    ExprPtr left = ParseAdditive();
    const Token& t = Peek();
    static const std::pair<const char*, Op> kOps[] = {{"=", Op::kEq}, {"<>", Op::kNe},
                                                      {"<", Op::kLt}, {"<=", Op::kLe},
                                                      {">", Op::kGt}, {">=", Op::kGe}};
    if (t.kind == Tok::kPunct) {
      for (const auto& [text, op] : kOps) {
        if (t.text == text) {
          Next();
          // Quantified comparisons such as "= ANY (...)" are unimplemented.
          if (IsWord("ANY") || IsWord("ALL") || IsWord("SOME")) ThrowAt(kUnimplemented, Peek().pos);
          ExprPtr right = ParseAdditive();
          return Binary(op, std::move(left), std::move(right));
        }
      }
    }
    bool negated = false;
    // NOT is consumed here only when LIKE, IN or BETWEEN follows it; "IS NOT NULL" is handled by
    // the IS branch instead.
    if (IsWord("NOT") && (IsWord("LIKE", 1) || IsWord("IN", 1) || IsWord("BETWEEN", 1))) {
      Next();
      negated = true;
    }
    if (AcceptWord("IS")) {
      auto e = std::make_unique<Expr>(ExprKind::kIsNull, left->pos);
      // negated comes from a NOT after IS, not from the NOT handled above.
      e->negated = AcceptWord("NOT");
      if (!IsWord("NULL")) Fail(kMissingNull);
      e->end = Next().end;
      e->args.push_back(std::move(left));
      return e;
    }
    if (AcceptWord("LIKE")) {
      auto e = std::make_unique<Expr>(ExprKind::kLike, left->pos);
      e->negated = negated;
      e->args.push_back(std::move(left));
      e->args.push_back(ParseAdditive());
      // The optional ESCAPE expression becomes a third argument.
      if (AcceptWord("ESCAPE")) e->args.push_back(ParseAdditive());
      e->end = e->args.back()->end;
      return e;
    }
    if (AcceptWord("IN")) {
      ExpectPunct("(", kMissingLeftParen);
      // A subquery inside IN counts one extra level before ParseSelect runs; a value list instead
      // puts each value after the left operand in args.
      if (IsWord("SELECT")) {
        Nesting level(depth_);
        level.Enter(Peek().pos);
        auto e = std::make_unique<Expr>(ExprKind::kInSelect, left->pos);
        e->negated = negated;
        e->args.push_back(std::move(left));
        e->query = ParseSelect(false);
        e->end = Peek().end;
        ExpectPunct(")", kMissingRightParen);
        return e;
      }
      auto e = std::make_unique<Expr>(ExprKind::kIn, left->pos);
      e->negated = negated;
      e->args.push_back(std::move(left));
      do e->args.push_back(ParseAdditive());
      while (AcceptPunct(","));
      e->end = Peek().end;
      ExpectPunct(")", kMissingRightParen);
      return e;
    }
    if (AcceptWord("BETWEEN")) {
      auto e = std::make_unique<Expr>(ExprKind::kBetween, left->pos);
      e->negated = negated;
      e->args.push_back(std::move(left));
      e->args.push_back(ParseAdditive());
      ExpectWord("AND");
      e->args.push_back(ParseAdditive());
      e->end = e->args.back()->end;
      return e;
    }
    // NOT followed by none of LIKE, IN or BETWEEN reports an invalid relational operator.
    if (negated) Fail(kInvalidRelational);
    return left;
  }

  // || shares the level of + and - and groups left to right, so 'a' || 1 + 2 parses as ('a' || 1)
  // + 2.
  ExprPtr ParseAdditive() {
    ExprPtr left = ParseMultiplicative();
    Nesting chain(depth_);
    while (true) {
      Op op;
      if (IsPunct("+"))
        op = Op::kAdd;
      else if (IsPunct("-"))
        op = Op::kSub;
      else if (IsPunct("||"))
        op = Op::kConcat;
      else
        break;
      chain.Enter(Next().pos);
      left = Binary(op, std::move(left), ParseMultiplicative());
    }
    return left;
  }
  ExprPtr ParseMultiplicative() {
    ExprPtr left = ParseUnary();
    Nesting chain(depth_);
    while (IsPunct("*") || IsPunct("/")) {
      // * and / share a level and group left to right: a / b * c is (a / b) * c.
      Op op = IsPunct("*") ? Op::kMul : Op::kDiv;
      chain.Enter(Next().pos);
      left = Binary(op, std::move(left), ParseUnary());
    }
    return left;
  }
  ExprPtr ParseUnary() {
    // Unary plus returns the operand unwrapped but still counts a level; each unary minus adds a
    // kNeg node, so "- -x" nests two.
    if (IsPunct("-") || IsPunct("+")) {
      bool neg = IsPunct("-");
      int pos = Next().pos;
      Nesting level(depth_);
      level.Enter(pos);
      ExprPtr operand = ParseUnary();
      if (!neg) return operand;
      auto e = std::make_unique<Expr>(ExprKind::kUnary, pos);
      e->op = Op::kNeg;
      e->end = operand->end;
      e->args.push_back(std::move(operand));
      return e;
    }
    return ParsePrimary();
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    // The number keeps its source text; no conversion happens here.
    if (t.kind == Tok::kNumber) {
      Next();
      auto e = std::make_unique<Expr>(ExprKind::kNumber, t.pos);
      e->text = t.text;
      e->end = t.end;
      return e;
    }
    if (t.kind == Tok::kString) {
      Next();
      // Oracle's empty string is NULL.
      auto e = std::make_unique<Expr>(t.text.empty() ? ExprKind::kNull : ExprKind::kString, t.pos);
      e->text = t.text;
      e->end = t.end;
      return e;
    }
    if (t.kind == Tok::kBind) {
      Next();
      auto e = std::make_unique<Expr>(ExprKind::kBind, t.pos);
      e->text = t.text;
      e->end = t.end;
      // Binds are kept by name without repeats, in order of first appearance, so ":a + :a" lists a
      // once.
      if (std::find(binds_.begin(), binds_.end(), t.text) == binds_.end()) binds_.push_back(t.text);
      return e;
    }
    // After '(' a SELECT makes a scalar subquery; anything else is a grouped expression whose span
    // is widened to include both parentheses.
    if (IsPunct("(")) {
      int pos = Next().pos;
      if (IsWord("SELECT")) {
        Nesting level(depth_);
        level.Enter(pos);
        auto e = std::make_unique<Expr>(ExprKind::kSubquery, pos);
        e->query = ParseSelect(false);
        e->end = Peek().end;
        ExpectPunct(")", kMissingRightParen);
        return e;
      }
      ExprPtr inner = ParseExpr();
      // A comma after the first expression means a row value list, which is unimplemented.
      if (IsPunct(",")) ThrowAt(kUnimplemented, Peek().pos);  // row value lists
      int end = Peek().end;
      ExpectPunct(")", kMissingRightParen);
      inner->pos = pos;
      inner->end = end;
      return inner;
    }
    if (t.kind == Tok::kIdent) {
      if (t.text == "NULL") {
        Next();
        auto e = std::make_unique<Expr>(ExprKind::kNull, t.pos);
        e->end = t.end;
        return e;
      }
      // USER and UID both become kUser; text keeps the word so the two can be told apart.
      if (t.text == "ROWNUM" || t.text == "SYSDATE" || t.text == "USER" || t.text == "UID") {
        Next();
        auto e = std::make_unique<Expr>(t.text == "ROWNUM"    ? ExprKind::kRownum
                                        : t.text == "SYSDATE" ? ExprKind::kSysdate
                                                              : ExprKind::kUser,
                                        t.pos);
        e->text = t.text;
        e->end = t.end;
        return e;
      }
      if (t.text == "CASE") return ParseCase();
      // These words, and DATE followed by a string literal, are unimplemented rather than treated
      // as names.
      if (t.text == "ROWID" || t.text == "LEVEL" || t.text == "PRIOR")
        ThrowAt(kUnimplemented, t.pos);
      if (t.text == "DATE" && Peek(1).kind == Tok::kString) ThrowAt(kUnimplemented, t.pos);
    }
    // Any other reserved word in operand position reports a missing expression.
    if (!IsName()) Fail(kMissingExpression);
    // function call or column reference
    if (Peek().kind == Tok::kIdent && IsPunct("(", 1) && !IsPlusMarker(1)) return ParseFunction();
    auto e = std::make_unique<Expr>(ExprKind::kColumn, t.pos);
    std::vector<std::string> parts{Name(kInvalidIdentifier)};
    // Up to three dotted parts are read; a fourth fails. text takes the last part and qualifier
    // the ones before it.
    while (IsPunct(".") && (Peek(1).kind == Tok::kIdent || Peek(1).kind == Tok::kQuoted)) {
      Next();
      if (parts.size() == 3) Fail(kInvalidIdentifier);
      parts.push_back(Name(kInvalidIdentifier));
    }
    e->end = toks_[pos_ - 1].end;
    e->text = parts.back();
    parts.pop_back();
    e->qualifier = parts;
    // The (+) marker is three tokens; the node's end moves to the ')'.
    if (IsPlusMarker(0)) {
      Next();
      Next();
      e->end = Next().end;
      e->outer = true;
    }
    return e;
  }
  bool IsPlusMarker(int ahead) const {
    return IsPunct("(", ahead) && IsPunct("+", ahead + 1) && IsPunct(")", ahead + 2);
  }

  // The name token is held by reference into toks_, which is not modified while parsing, so it
  // stays valid. Empty parentheses give a call with no arguments.
  ExprPtr ParseFunction() {
    const Token& name = Next();
    // The call is a level of its own (as the typer and emitter count the
    // tree), its arguments one more.
    Nesting level(depth_);
    level.Enter(name.pos);
    auto e = std::make_unique<Expr>(ExprKind::kFunction, name.pos);
    e->text = name.text;
    Next();  // (
    // COUNT(*) gets a single kStar argument.
    if (e->text == "COUNT" && IsPunct("*")) {
      Next();
      e->args.push_back(std::make_unique<Expr>(ExprKind::kStar, Peek().pos));
    } else if (e->text == "TRIM" && !IsPunct(")")) {
      ParseTrimArgs(*e);
    } else if (!IsPunct(")")) {
      // DISTINCT is kept on the node; ALL is accepted and dropped.
      if (AcceptWord("DISTINCT"))
        e->distinct = true;
      else
        AcceptWord("ALL");
      do e->args.push_back(ParseExpr());
      while (AcceptPunct(","));
    }
    e->end = Peek().end;
    ExpectPunct(")", kMissingRightParen);
    return e;
  }

  // TRIM([LEADING|TRAILING|BOTH] [char] FROM text) or TRIM(text): args are
  // text, mode ('B','L','T') and the character.
  void ParseTrimArgs(Expr& e) {
    // Arguments come out as text, mode, then the optional character. Examples: TRIM(s) gives
    // s,"B"; TRIM('x' FROM s) gives s,"B",'x'; TRIM(LEADING 'x' FROM s) gives s,"L",'x'; TRIM(BOTH
    // FROM s) gives s,"B".
    std::string mode = "B";
    bool explicit_mode = false;
    if (AcceptWord("LEADING"))
      mode = "L", explicit_mode = true;
    else if (AcceptWord("TRAILING"))
      mode = "T", explicit_mode = true;
    else if (AcceptWord("BOTH"))
      explicit_mode = true;
    ExprPtr first;
    if (!(explicit_mode && IsWord("FROM"))) first = ParseExpr();
    ExprPtr text;
    ExprPtr ch;
    if (AcceptWord("FROM")) {
      text = ParseExpr();
      ch = std::move(first);
    } else {
      // Once a mode word is given, FROM is required.
      if (explicit_mode) Fail(kMissingKeyword);
      text = std::move(first);
    }
    e.args.push_back(std::move(text));
    auto m = std::make_unique<Expr>(ExprKind::kString, e.pos);
    m->text = mode;
    e.args.push_back(std::move(m));
    if (ch) e.args.push_back(std::move(ch));
  }

  // args hold the simple-case operand first when simple_case is set, then WHEN/THEN pairs, then
  // the ELSE value when has_else is set. Example: CASE x WHEN 1 THEN 'a' ELSE 'b' END gives x, 1,
  // 'a', 'b'.
  ExprPtr ParseCase() {
    Nesting level(depth_);
    level.Enter(Peek().pos);
    auto e = std::make_unique<Expr>(ExprKind::kCase, Next().pos);
    if (!IsWord("WHEN")) {
      e->simple_case = true;
      e->args.push_back(ParseExpr());
    }
    // At least one WHEN is required in either form.
    if (!IsWord("WHEN")) Fail(kMissingKeyword);
    while (AcceptWord("WHEN")) {
      e->args.push_back(ParseExpr());
      ExpectWord("THEN");
      e->args.push_back(ParseExpr());
    }
    if (AcceptWord("ELSE")) {
      e->has_else = true;
      e->args.push_back(ParseExpr());
    }
    e->end = Peek().end;
    ExpectWord("END");
    return e;
  }

  // ---- DML ----
  void ParseTarget(Statement& st, bool alias_allowed) {
    st.table.pos = Peek().pos;
    st.table.name = DottedName(kInvalidTableName);
    if (IsPunct("@")) ThrowAt(kUnimplemented, Peek().pos);
    // INSERT passes false, so a name after its table is never read as an alias.
    if (alias_allowed && IsName() && !IsWord("SET") && !IsWord("WHERE") && !IsWord("VALUES"))
      st.table.alias = Name(kInvalidIdentifier);
  }

  void ParseInsert(Statement& st) {
    st.kind = StmtKind::kInsert;
    Next();
    ExpectWord("INTO", kMissingInto);
    ParseTarget(st, false);
    if (AcceptPunct("(")) {
      do {
        // column_pos and columns grow together; a dotted column keeps only its last part.
        st.column_pos.push_back(Peek().pos);
        std::vector<std::string> parts = DottedName(kInvalidIdentifier, 3);
        st.columns.push_back(parts.back());
      } while (AcceptPunct(","));
      ExpectPunct(")", kMissingRightParen);
    }
    // The rows come from either VALUES (...) or a SELECT; anything else reports missing VALUES.
    if (AcceptWord("VALUES")) {
      ExpectPunct("(", kMissingLeftParen);
      do st.values.push_back(ParseExpr());
      while (AcceptPunct(","));
      ExpectPunct(")", kMissingRightParen);
    } else if (IsWord("SELECT")) {
      st.select = ParseSelect(false);
    } else {
      Fail(kMissingValues);
    }
  }

  void ParseUpdate(Statement& st) {
    st.kind = StmtKind::kUpdate;
    Next();
    ParseTarget(st, true);
    ExpectWord("SET");
    do {
      Assignment a;
      a.pos = Peek().pos;
      // Assigning a parenthesised column list is unimplemented.
      if (IsPunct("(")) ThrowAt(kUnimplemented, Peek().pos);
      std::vector<std::string> parts = DottedName(kInvalidIdentifier, 3);
      a.column = parts.back();
      ExpectPunct("=", kMissingEquals);
      a.value = ParseExpr();
      st.sets.push_back(std::move(a));
    } while (AcceptPunct(","));
    if (AcceptWord("WHERE")) st.where = ParseExpr();
  }

  void ParseDelete(Statement& st) {
    st.kind = StmtKind::kDelete;
    Next();
    // FROM is optional after DELETE.
    AcceptWord("FROM");
    ParseTarget(st, true);
    if (AcceptWord("WHERE")) st.where = ParseExpr();
  }

  // ---- DDL ----
  int Integer(int code) {
    if (Peek().kind != Tok::kNumber) Fail(code);
    const Token& t = Next();
    // Only plain digits, at most nine of them, so stoi cannot overflow an int: 999999999 is the
    // largest accepted.
    if (t.text.find_first_not_of("0123456789") != std::string::npos || t.text.size() > 9)
      ThrowAt(code, t.pos);
    return std::stoi(t.text);
  }

  SqlType ParseDatatype() {
    SqlType type;
    const Token& t = Peek();
    if (t.kind != Tok::kIdent) Fail(kInvalidDatatype);
    std::string w = Next().text;
    // A required length without '(' fails; a BYTE or CHAR qualifier is read and dropped; the range
    // 1..max is checked after ')'. Example: VARCHAR2(4001) reports too long, while CHAR with no
    // length gets 1.
    auto length = [&](bool required, int max, int dflt) {
      if (!AcceptPunct("(")) {
        if (required) Fail(kMissingLeftParen);
        return dflt;
      }
      int pos = Peek().pos;
      int n = Integer(kInvalidDatatype);
      if (!AcceptWord("BYTE")) AcceptWord("CHAR");
      ExpectPunct(")", kMissingRightParen);
      if (n < 1) ThrowAt(kZeroLengthColumn, pos);
      if (n > max) ThrowAt(kLengthTooLong, pos);
      return n;
    };
    if (w == "CHAR" || w == "CHARACTER" || w == "NCHAR") {
      type.kind = TypeKind::kChar;
      type.length = length(false, 2000, 1);
      type.fixed = type.padded = true;
    } else if (w == "VARCHAR2" || w == "VARCHAR" || w == "NVARCHAR2") {
      type.kind = TypeKind::kVarchar2;
      type.length = length(true, 4000, 0);
    } else if (w == "NUMBER" || w == "NUMERIC" || w == "DECIMAL" || w == "DEC") {
      type.kind = TypeKind::kNumber;
      // NUMBER(*) sets precision 0, read elsewhere as unconstrained; otherwise precision must be
      // 1..38. The scale may carry a leading minus and must lie in -84..127.
      if (AcceptPunct("(")) {
        int pos = Peek().pos;
        if (IsPunct("*")) {
          Next();
          type.precision = 0;
        } else {
          type.precision = Integer(kInvalidDatatype);
          if (type.precision < 1 || type.precision > 38) ThrowAt(kPrecisionRange, pos);
        }
        if (AcceptPunct(",")) {
          bool neg = AcceptPunct("-");
          int spos = Peek().pos;
          type.scale = Integer(kInvalidDatatype) * (neg ? -1 : 1);
          if (type.scale < -84 || type.scale > 127) ThrowAt(kScaleRange, spos);
        }
        ExpectPunct(")", kMissingRightParen);
      } else if (w != "NUMBER") {
        type.precision = 38;
      }
    } else if (w == "INTEGER" || w == "INT" || w == "SMALLINT") {
      // Integer types get precision 38 and keep the default scale.
      type.kind = TypeKind::kNumber;
      type.precision = 38;
    } else if (w == "FLOAT" || w == "REAL" || (w == "DOUBLE" && AcceptWord("PRECISION"))) {
      type.kind = TypeKind::kNumber;
      if (w == "FLOAT" && AcceptPunct("(")) {
        Integer(kInvalidDatatype);
        ExpectPunct(")", kMissingRightParen);
      }
    } else if (w == "DATE") {
      type.kind = TypeKind::kDate;
    } else if (w == "LONG") {
      if (AcceptWord("RAW"))
        type.kind = TypeKind::kLongRaw;
      else
        type.kind = TypeKind::kLong;
    } else if (w == "RAW") {
      type.kind = TypeKind::kRaw;
      type.length = length(true, 2000, 0);
    } else {
      ThrowAt(kInvalidDatatype, t.pos);
    }
    return type;
  }

  // Reads a parenthesised list of at least one name.
  std::vector<std::string> ColumnList() {
    std::vector<std::string> cols;
    ExpectPunct("(", kMissingLeftParen);
    do cols.push_back(Name(kInvalidIdentifier));
    while (AcceptPunct(","));
    ExpectPunct(")", kMissingRightParen);
    return cols;
  }

  // Storage clauses an Oracle DDL script may carry; they mean nothing here.
  void SkipPhysicalClauses() {
    // Loops until no storage word follows. STORAGE (...) is skipped by counting parentheses,
    // stopping early at end of input.
    while (true) {
      if (AcceptWord("TABLESPACE")) {
        Name(kMissingKeyword);
      } else if (IsWord("PCTFREE") || IsWord("PCTUSED") || IsWord("INITRANS") ||
                 IsWord("MAXTRANS")) {
        Next();
        Integer(kMissingKeyword);
      } else if (AcceptWord("STORAGE")) {
        ExpectPunct("(", kMissingLeftParen);
        int depth = 1;
        while (depth > 0 && Peek().kind != Tok::kEnd) {
          if (IsPunct("(")) ++depth;
          if (IsPunct(")")) --depth;
          Next();
        }
      } else if (AcceptWord("LOGGING") || AcceptWord("NOLOGGING") || AcceptWord("COMPUTE")) {
        AcceptWord("STATISTICS");
      } else {
        return;
      }
    }
  }

  void ParseCreate(Statement& st) {
    Next();
    // CREATE UNIQUE must be followed by INDEX; the unique flag is then used by the index branch.
    if (AcceptWord("UNIQUE")) {
      if (!IsWord("INDEX")) Fail(kMissingKeyword);
      st.unique = true;
    }
    if (AcceptWord("TABLE")) {
      st.kind = StmtKind::kCreateTable;
      st.name = DottedName(kInvalidTableName);
      if (IsWord("AS")) ThrowAt(kUnimplemented, Peek().pos);
      ExpectPunct("(", kMissingLeftParen);
      do {
        // Table constraints share the list with columns. A CONSTRAINT name is read and dropped;
        // PRIMARY KEY and UNIQUE push onto the parallel unique_keys and unique_is_primary vectors.
        if (IsWord("CONSTRAINT") || IsWord("PRIMARY") || IsWord("UNIQUE") || IsWord("CHECK") ||
            IsWord("FOREIGN")) {
          if (AcceptWord("CONSTRAINT")) Name(kInvalidIdentifier);
          if (AcceptWord("PRIMARY")) {
            ExpectWord("KEY");
            st.unique_keys.push_back(ColumnList());
            st.unique_is_primary.push_back(true);
          } else if (AcceptWord("UNIQUE")) {
            st.unique_keys.push_back(ColumnList());
            st.unique_is_primary.push_back(false);
          } else {
            ThrowAt(kUnimplemented, Peek().pos);
          }
          // continue goes to the loop condition, so a comma is still required before the next
          // entry.
          continue;
        }
        ColumnDef col;
        col.pos = Peek().pos;
        col.name = Name(kInvalidIdentifier);
        col.type = ParseDatatype();
        // Column clauses may come in any order and repeat.
        while (true) {
          if (AcceptWord("DEFAULT")) {
            // DEFAULT takes an additive expression, so comparisons, AND and OR are not read as
            // part of the default.
            col.default_value = ParseAdditive();
          } else if (AcceptWord("NOT")) {
            if (!AcceptWord("NULL")) Fail(kMissingNull);
            col.not_null = true;
          } else if (AcceptWord("NULL")) {
          } else if (AcceptWord("PRIMARY")) {
            ExpectWord("KEY");
            // PRIMARY KEY also sets not_null.
            col.primary = true;
            col.not_null = true;
          } else if (AcceptWord("UNIQUE")) {
            col.unique = true;
          } else if (AcceptWord("CONSTRAINT")) {
            Name(kInvalidIdentifier);
          } else if (IsWord("CHECK") || IsWord("REFERENCES")) {
            ThrowAt(kUnimplemented, Peek().pos);
          } else {
            break;
          }
        }
        st.column_defs.push_back(std::move(col));
      } while (AcceptPunct(","));
      ExpectPunct(")", kMissingRightParen);
      SkipPhysicalClauses();
    } else if (AcceptWord("INDEX")) {
      st.kind = StmtKind::kCreateIndex;
      st.name = DottedName(kInvalidIdentifier);
      ExpectWord("ON");
      ParseTarget(st, false);
      ExpectPunct("(", kMissingLeftParen);
      do {
        std::string col = Name(kInvalidIdentifier);
        bool desc = AcceptWord("DESC");
        if (!desc) AcceptWord("ASC");
        // Each index column carries its direction; ASC is accepted and stored as false.
        st.index_columns.emplace_back(col, desc);
      } while (AcceptPunct(","));
      ExpectPunct(")", kMissingRightParen);
      SkipPhysicalClauses();
    } else if (AcceptWord("USER")) {
      st.kind = StmtKind::kCreateUser;
      st.name = {Name(kInvalidIdentifier)};
      ExpectWord("IDENTIFIED");
      ExpectWord("BY");
      st.password = PasswordWord();
      SkipUserClauses();
    } else if (IsWord("VIEW") || IsWord("SEQUENCE") || IsWord("SYNONYM") || IsWord("OR") ||
               IsWord("PUBLIC") || IsWord("TRIGGER") || IsWord("PROCEDURE") || IsWord("FUNCTION") ||
               IsWord("PACKAGE") || IsWord("ROLE") || IsWord("TABLESPACE")) {
      ThrowAt(kUnimplemented, Peek().pos);
    } else {
      Fail(kInvalidCreate);
    }
  }

  // The password may be an identifier, a quoted name or a number token, and is kept as its token
  // text.
  std::string PasswordWord() {
    const Token& t = Peek();
    if (t.kind != Tok::kIdent && t.kind != Tok::kQuoted && t.kind != Tok::kNumber)
      Fail(kMissingKeyword);
    return Next().text;
  }
  void SkipUserClauses() {
    // DEFAULT and TEMPORARY TABLESPACE clauses may repeat in any order.
    while (AcceptWord("DEFAULT") || AcceptWord("TEMPORARY")) {
      ExpectWord("TABLESPACE");
      Name(kMissingKeyword);
    }
  }

  void ParseDrop(Statement& st) {
    Next();
    if (AcceptWord("TABLE")) {
      st.kind = StmtKind::kDropTable;
      st.name = DottedName(kInvalidTableName);
      // CASCADE must be followed by CONSTRAINTS; nothing about it is recorded for DROP TABLE.
      if (AcceptWord("CASCADE")) ExpectWord("CONSTRAINTS");
    } else if (AcceptWord("INDEX")) {
      st.kind = StmtKind::kDropIndex;
      st.name = DottedName(kInvalidIdentifier);
    } else if (AcceptWord("USER")) {
      st.kind = StmtKind::kDropUser;
      st.name = {Name(kInvalidIdentifier)};
      // For DROP USER, CASCADE is recorded.
      st.cascade = AcceptWord("CASCADE");
    } else if (IsWord("VIEW") || IsWord("SEQUENCE") || IsWord("SYNONYM") || IsWord("PUBLIC") ||
               IsWord("PROCEDURE")) {
      ThrowAt(kUnimplemented, Peek().pos);
    } else {
      Fail(kInvalidDropOption);
    }
  }

  void ParseAlter(Statement& st) {
    Next();
    if (AcceptWord("USER")) {
      st.kind = StmtKind::kAlterUser;
      st.name = {Name(kInvalidIdentifier)};
      ExpectWord("IDENTIFIED");
      ExpectWord("BY");
      st.password = PasswordWord();
      SkipUserClauses();
    } else if (AcceptWord("SESSION")) {
      st.kind = StmtKind::kAlterSession;
      ExpectWord("SET");
      // The value is kept as text and may be a string, identifier or quoted name; a number token
      // reports a missing expression.
      st.parameter = Name(kMissingKeyword);
      ExpectPunct("=", kMissingEquals);
      const Token& t = Peek();
      if (t.kind == Tok::kString || t.kind == Tok::kIdent || t.kind == Tok::kQuoted)
        st.value = Next().text;
      else
        Fail(kMissingExpression);
    } else if (IsWord("TABLE") || IsWord("INDEX")) {
      ThrowAt(kUnimplemented, Peek().pos);
    } else {
      Fail(kInvalidAlter);
    }
  }

  // BEGIN stmt; ... END; with stmt either NULL or a procedure call. There
  // are no stored procedures, so any call is an undeclared identifier.
  void ParseBlock(Statement& st) {
    // Each statement is NULL or a call, and each must end with ';'. A call's name of up to three
    // parts is joined with dots and stored with its position; argument expressions are parsed and
    // dropped, though any binds in them are still recorded.
    st.kind = StmtKind::kBlock;
    Next();
    do {
      // An empty block, BEGIN END, is accepted.
      if (IsWord("END")) break;
      if (AcceptWord("NULL")) {
      } else if (IsName() || Peek().kind == Tok::kIdent) {
        const Token& t = Peek();
        std::vector<std::string> name = DottedName(kInvalidIdentifier, 3);
        std::string full;
        for (const auto& p : name) full += (full.empty() ? "" : ".") + p;
        st.calls.emplace_back(full, t.pos);
        if (AcceptPunct("(")) {
          if (!IsPunct(")")) {
            do ParseExpr();
            while (AcceptPunct(","));
          }
          ExpectPunct(")", kMissingRightParen);
        }
      } else {
        ThrowAt(kPlsql, Peek().pos);
      }
      if (!AcceptPunct(";")) ThrowAt(kPlsql, Peek().pos);
    } while (!IsWord("END") && Peek().kind != Tok::kEnd);
    // END and an optional ';' must finish the input; anything after them is a PL/SQL error.
    if (!AcceptWord("END")) ThrowAt(kPlsql, Peek().pos);
    AcceptPunct(";");
    if (Peek().kind != Tok::kEnd) ThrowAt(kPlsql, Peek().pos);
  }

  // View into the caller's text, read by Heading for select-list headings.
  std::string_view sql_;
  std::vector<Token> toks_;
  // Index of the current token; Next never moves it past the last token.
  size_t pos_ = 0;
  // Bind names without repeats, in order of first appearance, copied into the Statement.
  std::vector<std::string> binds_;
  int depth_ = 0;  // levels of nesting entered (nesting.h)
};

}  // namespace

// Each call builds a fresh Parser, so no state carries over between statements.
Statement Parse(std::string_view sql) {
  Parser p(sql);
  return p.ParseStatement();
}

// Maps each listed kind to a fixed code; any kind the switch does not name falls through to 0.
int StatementTypeCode(StmtKind kind) {
  switch (kind) {
    case StmtKind::kSelect: return 3;
    case StmtKind::kInsert: return 2;
    case StmtKind::kUpdate: return 5;
    case StmtKind::kDelete: return 9;
    case StmtKind::kCreateTable: return 1;
    case StmtKind::kCreateIndex: return 7;
    case StmtKind::kDropTable: return 8;
    case StmtKind::kDropIndex: return 14;
    case StmtKind::kCreateUser: return 60;
    case StmtKind::kAlterUser: return 61;
    case StmtKind::kDropUser: return 62;
    case StmtKind::kAlterSession: return 52;
    case StmtKind::kCommit: return 54;
    case StmtKind::kRollback: return 55;
    case StmtKind::kBlock: return 34;
    case StmtKind::kGrant: return 17;
  }
  return 0;
}

}  // namespace kor::ora
