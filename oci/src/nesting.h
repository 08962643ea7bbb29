// How deeply one statement may nest. The parser, the typer and the emitter
// each walk a statement by recursion, one call (or a few) per level, so a
// text nested without bound would run any of them off the end of the
// thread's stack and take the calling program down with it. Every level
// counts against one limit, kMaxNesting:
//
//   - an expression in parentheses, a function's argument list, the parts
//     of a CASE, a subquery (scalar, IN, EXISTS);
//   - each unary operator (NOT, -, +);
//   - each further operand of a chain of AND, OR, + - || or * / (a chain
//     of n operands is n - 1 levels deep in the tree every stage walks).
//
// 128 is far above what the application and the drivers send (under 50
// levels, chains included) and far below what a thread's stack holds in
// every build: the front-end test runs every construct at the limit on a
// 2 MiB thread in the sanitizer build, whose frames are the largest (a
// thread's default stack is 8 MiB). A statement
// over it answers ORA-00036 — Oracle's error for a statement that drives
// its recursion past a fixed number of levels — with the parse error offset
// at the token that went one level too deep.
//
// The parser refuses such a text before building the tree; the typer and
// the emitter count the tree's levels the same way (a tree from the parser
// is never refused by them), so a tree built any other way is bounded too.
//
// SQLite has limits of its own below ours for some shapes (its parser stack
// takes about 30 nested calls; an expression tree at most 1000 deep). Its
// refusals of that kind answer the same ORA-00036.
#ifndef KOR_OCI_SRC_NESTING_H
#define KOR_OCI_SRC_NESTING_H

#include <string>
#include <string_view>

#include "ast.h"
#include "errors.h"

namespace kor::ora {

inline constexpr int kMaxNesting = 128;

// The levels a walk over one statement has entered; each Enter is given
// back when the object that took it goes out of scope.
class Nesting {
 public:
  explicit Nesting(int& depth) : depth_(depth) {}
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  ~Nesting() { depth_ -= held_; }

  // One level deeper; ORA-00036 at `offset` past the limit.
  void Enter(int offset) {
    if (depth_ >= kMaxNesting) ThrowAt(kNestingTooDeep, offset, {std::to_string(kMaxNesting)});
    ++depth_;
    ++held_;
  }

 private:
  int& depth_;
  int held_ = 0;
};

// Whether a node of the tree is one level of nesting (as the parser counted
// it when it built the node).
inline bool IsNestingLevel(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kFunction:
    case ExprKind::kCase:
    case ExprKind::kSubquery:
    case ExprKind::kExists:
    case ExprKind::kInSelect:
    case ExprKind::kUnary: return true;
    case ExprKind::kBinary:
      switch (e.op) {
        case Op::kAnd:
        case Op::kOr:
        case Op::kAdd:
        case Op::kSub:
        case Op::kMul:
        case Op::kDiv:
        case Op::kConcat: return true;
        default: return false;
      }
    default: return false;
  }
}

// The Oracle error for SQLite's refusal of a statement beyond one of its
// own limits, 0 for any other refusal: nesting deeper than SQLite takes
// (ORA-00036), a call with more arguments than it takes (ORA-00939).
inline int SqliteLimitError(std::string_view message) {
  if (message.find("parser stack overflow") != std::string_view::npos ||
      message.find("Expression tree is too large") != std::string_view::npos)
    return kNestingTooDeep;
  if (message.find("too many arguments on function") != std::string_view::npos)
    return kTooManyArguments;
  return 0;
}

}  // namespace kor::ora

#endif
