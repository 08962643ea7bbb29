// Filter and order expressions of views: parsed once into a tree that both
// evaluates on the records of a view's files and prints as SQL.
#ifndef KOR_RUNTIME_VIEWS_EXPR_H
#define KOR_RUNTIME_VIEWS_EXPR_H

#include <memory>
#include <string>
#include <vector>

#include "kor/view.h"

namespace kor::view {

// A value met while evaluating. Dates are day counts (kor::DateCount).
struct Value {
  enum class Kind { kNull, kNumber, kText, kDate, kBool };
  Kind kind = Kind::kNull;
  double number = 0;  // kNumber, kDate (the count), kBool (0/1)
  std::string text;   // kText, right blanks removed
};

// Orders two values: numbers and dates by value, texts bytewise; a missing
// (null) value comes first.
int Compare(const Value& a, const Value& b);

struct Node {
  enum class Op { kField, kNumber, kText, kDate, kFunction, kNot, kAnd, kOr, kCompare };
  Op op = Op::kNumber;
  int file = 0, field = 0;  // kField
  double number = 0;        // kNumber
  std::string text;  // kText; kNumber: the digits as written; kFunction: name; kCompare: operator
  int day = 0, month = 0, year = 0;  // kDate
  std::vector<std::unique_ptr<Node>> kids;
};

}  // namespace kor::view

struct KorExpr {
  const KorViewDesc* view = nullptr;
  int32_t kind = KOR_EXPR_FILTER;
  std::vector<std::unique_ptr<kor::view::Node>> terms;  // a filter has one
  std::vector<bool> descending;
};

namespace kor::view {

// Parses; nullptr and a message on a mistake.
std::unique_ptr<KorExpr> Parse(std::string_view text, const KorViewDesc* view, int32_t kind,
                               std::string& error);
// records[i]: the record of file i of the view, or nullptr when the file has
// no row here (an outer join without a match): its fields are null.
Value Evaluate(const Node& node, const KorViewDesc* view, const std::vector<const char*>& records);
bool Accepts(const KorExpr& filter, const std::vector<const char*>& records);

}  // namespace kor::view

#endif
