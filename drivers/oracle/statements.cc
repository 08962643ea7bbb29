/*
 * Turns a file's description into the exact SELECT texts the driver sends, without a connection.
 * Callers name things with TableName and the bind-name helpers, build a key's range template and
 * order lists once with BuildKeyTexts, and fill the template's "%s" places with FillRange using
 * the forward or backward operators. SequenceStatement, ExactStatement and the count builders then
 * assemble the statement. ComposeHint picks the hint that applies, and PreparedText adds it and
 * any FOR UPDATE NOWAIT last.
 */
#include "statements.h"

namespace kor::oracle {

namespace {

// Leading blanks, tabs, carriage returns and line feeds go; at the end only blanks are trimmed.
std::string_view TrimHint(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// a and b with a blank between; either alone when the other is empty.
std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  out += ' ';
  out += b;
  return out;
}

std::string_view WithoutAmpersand(std::string_view s) {
  if (!s.empty() && s.front() == '&') s.remove_prefix(1);
  return s;
}

// One entry of an order list: the column, " DESC" when it runs downwards.
void AppendOrder(std::string& list, const SqlKeyPart& p, bool down) {
  if (!list.empty()) list += ',';
  list += p.column;
  if (down) list += " DESC";
}

}  // namespace

// Only kinds 2 and 4 count as backward; every other kind, including non-reading ones, answers
// true.
bool KindReadsForward(int kind) { return kind != kKindKeyAllBack && kind != kKindKeyFromBack; }

std::string TableName(std::string_view name) {
  // A quoted name or an owner-qualified name is taken as written; only a bare name is folded, e.g.
  // students becomes "STUDENTS" in quotes.
  if ((!name.empty() && name.front() == '"') || name.find('.') != std::string_view::npos)
    return std::string(name);
  std::string out = "\"";
  for (char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += '"';
  return out;
}

std::string BareColumnName(std::string_view name) {
  // Everything up to the last dot goes first, so app."Name" becomes Name; an unpaired quote at
  // either end is dropped on its own.
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name.remove_prefix(1);
    name.remove_suffix(1);
  } else {
    if (!name.empty() && name.front() == '"') name.remove_prefix(1);
    if (!name.empty() && name.back() == '"') name.remove_suffix(1);
  }
  return std::string(name);
}

// For example a."b" gives a_b, so KeyBindName(a."b", 2) gives :a_bk2.
std::string PlaceholderName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') continue;
    out += c == '.' ? '_' : c;
  }
  return out;
}

std::string KeyBindName(std::string_view name, int key_number) {
  return ":" + PlaceholderName(name) + "k" + std::to_string(key_number);
}

std::string ValueBindName(std::string_view name) { return ":" + PlaceholderName(name) + "_"; }

KeyTexts BuildKeyTexts(const std::vector<SqlKeyPart>& parts, bool national,
                       const std::vector<SqlKeyPart>& tie_breakers) {
  KeyTexts t;
  t.range = " (";
  for (size_t i = 0; i < parts.size(); ++i) {
    const SqlKeyPart& p = parts[i];
    // NLSSORT wraps both sides only for text components under national sorting.
    const bool nls = national && p.text;
    const std::string column = nls ? "NLSSORT(" + p.column + ")" : p.column;
    const std::string bind = nls ? "NLSSORT(" + p.bind + ")" : p.bind;
    const bool last = i + 1 == parts.size();
    // Each component except the last opens a "(col op bind OR (" level. Two ascending parts A and
    // B give " (A %s :bA AND (A %s :bA OR (B %s :bB ))))" with forward operators >=, >, >=.
    t.range += column + " %s " + bind;
    if (!last) t.range += " AND (" + column + " %s " + bind + " OR (";
    // A descending component swaps the two lists' entries.
    const char* fwd_first = p.descending ? "<=" : ">=";
    const char* fwd_strict = p.descending ? "<" : ">";
    const char* bwd_first = p.descending ? ">=" : "<=";
    const char* bwd_strict = p.descending ? ">" : "<";
    // Every part adds one first operator and every part but the last adds a strict one, so n parts
    // give 2n-1 operators in template order.
    t.forward_ops.emplace_back(fwd_first);
    t.backward_ops.emplace_back(bwd_first);
    if (!last) {
      t.forward_ops.emplace_back(fwd_strict);
      t.backward_ops.emplace_back(bwd_strict);
    }
    AppendOrder(t.ascending, p, p.descending);
    AppendOrder(t.descending, p, !p.descending);
  }
  t.range += " ";
  for (size_t i = 1; i < parts.size(); ++i) t.range += "))";
  t.range += ")";
  // Tie-breakers only lengthen the ORDER BY lists, so rows with equal key values still come back
  // in a fixed order.
  for (const SqlKeyPart& p : tie_breakers) {
    AppendOrder(t.ascending, p, p.descending);
    AppendOrder(t.descending, p, !p.descending);
  }
  return t;
}

std::string FillRange(std::string_view range, const std::vector<std::string>& ops) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < range.size(); ++i) {
    // A place beyond the end of ops receives no text, and a "%" not followed by "s" is copied
    // unchanged.
    if (range[i] == '%' && i + 1 < range.size() && range[i + 1] == 's') {
      if (next < ops.size()) out += ops[next];
      ++next;
      ++i;
    } else {
      out += range[i];
    }
  }
  return out;
}

std::string SequenceStatement(const SelectShape& shape, std::string_view filled_range,
                              std::string_view order) {
  std::string text = "SELECT " + shape.SelectList + " FROM " + shape.table + " ";
  // The range already begins with " (", so "WHERE" needs no blank of its own.
  if (!filled_range.empty() || !shape.filter.empty() || !shape.file_where.empty()) text += "WHERE";
  bool condition = false;
  if (!filled_range.empty()) {
    text += filled_range;
    condition = true;
  }
  if (!shape.filter.empty()) {
    text += condition ? " AND (" : " (";
    text += shape.filter + " )";
    condition = true;
  }
  // A file WHERE standing alone gets a blank but no parentheses; after another condition it is
  // parenthesised and joined with AND.
  if (!shape.file_where.empty())
    text += (condition ? " AND (" + shape.file_where + " )" : " " + shape.file_where);
  if (!order.empty()) {
    text += " ORDER BY ";
    text += order;
  }
  return text;
}

std::string ExactStatement(const SelectShape& shape, std::string_view SelectList,
                           const std::vector<ExactPart>& parts) {
  std::string text = "SELECT ";
  text += SelectList;
  text += " FROM " + shape.table + " WHERE";
  for (size_t i = 0; i < parts.size(); ++i) {
    // The previous component ends with a blank, giving "A = :b AND B IS NULL ".
    if (i > 0) text += "AND";
    text += " " + parts[i].column;
    text += parts[i].is_null ? " IS NULL " : " = " + parts[i].bind + " ";
  }
  if (!shape.file_where.empty()) text += " AND (" + shape.file_where + ")";
  return text;
}

std::string CountFileStatement(const SelectShape& shape) {
  return "SELECT COUNT(*) FROM " + shape.table;
}

std::string CountKeyStatement(const SelectShape& shape) {
  std::string text = "SELECT COUNT(*) FROM " + shape.table;
  if (!shape.file_where.empty()) text += " WHERE " + shape.file_where;
  return text;
}

std::string CountAboveStatement(const SelectShape& shape, long long n) {
  // rownum stops the count at n + 1 rows; with n = 10 the result is at most 11, and 11 means more
  // than 10.
  return "SELECT COUNT(*) FROM " + shape.table + " WHERE rownum <= " + std::to_string(n + 1);
}

std::string ComposeHint(std::string_view one_shot, std::string_view key_hint,
                        std::string_view file_hint) {
  const std::string_view o = TrimHint(one_shot);
  const std::string_view k = TrimHint(key_hint);
  const std::string_view f = TrimHint(file_hint);
  // A one-shot hint without a leading "&" replaces the others. With "&" it is carried after the
  // key hint, or after file hint plus key hint. For example one-shot "&A", key "&B" and file "C"
  // give "C B A", while key "B" gives "B A".
  if (!o.empty() && o.front() != '&') return std::string(o);
  const std::string_view carried = WithoutAmpersand(o);
  if (!k.empty() && k.front() != '&') return Join(k, carried);
  return Join(f, Join(WithoutAmpersand(k), carried));
}

std::string PreparedText(std::string_view text, std::string_view hint, bool hold) {
  std::string out;
  constexpr std::string_view kSelect = "SELECT ";
  // The hint goes in only when the text begins exactly with "SELECT "; the FOR UPDATE NOWAIT
  // suffix does not depend on this.
  if (!hint.empty() && text.substr(0, kSelect.size()) == kSelect) {
    out = "SELECT /*+ ";
    out += hint;
    out += " */ ";
    out += text.substr(kSelect.size());
  } else {
    out = std::string(text);
  }
  if (hold) out += " FOR UPDATE NOWAIT";
  return out;
}

}  // namespace kor::oracle
