#include "sqlite_emitter.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ascii.h"
#include "catalog.h"
#include "date.h"
#include "date_format.h"
#include "errors.h"
#include "nesting.h"
#include "number.h"

namespace kor::ora {

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

namespace {

std::string QuoteString(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

std::string NumberLiteral(const Number& n) {
  if (n.integral) return std::to_string(n.i);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", n.d);
  std::string s = buf;
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string Alias(int scope, int table) {
  return "a" + std::to_string(scope) + "_" + std::to_string(table);
}

const std::map<std::string, std::string>& FunctionNames() {
  static const std::map<std::string, std::string> names = {
      {"SUBSTR", "ora_substr"},
      {"INSTR", "ora_instr"},
      {"LENGTH", "ora_length"},
      {"TRIM", "ora_trim"},
      {"LTRIM", "ora_ltrim"},
      {"RTRIM", "ora_rtrim"},
      {"REPLACE", "ora_replace"},
      {"TRANSLATE", "ora_translate"},
      {"UPPER", "ora_upper"},
      {"LOWER", "ora_lower"},
      {"INITCAP", "ora_initcap"},
      {"NLS_UPPER", "ora_nls_upper"},
      {"NLS_LOWER", "ora_nls_lower"},
      {"NLS_INITCAP", "ora_nls_initcap"},
      {"LPAD", "ora_lpad"},
      {"RPAD", "ora_rpad"},
      {"CONCAT", "ora_concat"},
      {"NLSSORT", "ora_nlssort"},
      {"TO_CHAR_DATE", "ora_date_to_char"},
      {"TO_CHAR_NUMBER", "ora_num_to_char"},
      {"TO_DATE", "ora_to_date"},
      {"TO_NUMBER", "ora_to_number"},
      {"TRUNC_DATE", "ora_trunc_date"},
      {"ROUND_DATE", "ora_round_date"},
      {"TRUNC_NUMBER", "ora_trunc_number"},
      {"ROUND_NUMBER", "ora_round_number"},
      {"NVL", "coalesce"},
      {"ABS", "ora_abs"},
      {"SIGN", "ora_sign"},
      {"CEIL", "ora_ceil"},
      {"FLOOR", "ora_floor"},
      {"SQRT", "ora_sqrt"},
      {"EXP", "ora_exp"},
      {"LN", "ora_ln"},
      {"MOD", "ora_mod"},
      {"POWER", "ora_power"},
      {"ADD_MONTHS", "ora_add_months"},
      {"LAST_DAY", "ora_last_day"},
      {"MONTHS_BETWEEN", "ora_months_between"},
      {"CHR", "ora_chr"},
      {"ASCII", "ora_ascii"},
      {"ROWNUM_LIMIT", "ora_rownum_limit"},
      {"COUNT", "count"},
      {"SUM", "sum"},
      {"AVG", "avg"},
      {"MIN", "min"},
      {"MAX", "max"},
  };
  return names;
}

class Emitter {
 public:
  explicit Emitter(const Statement& st, const EmitOptions& opt) : st_(st), opt_(opt) {}

  std::string Run() {
    switch (st_.kind) {
      case StmtKind::kSelect: return SelectSql(*st_.select);
      case StmtKind::kInsert: return InsertSql();
      case StmtKind::kUpdate: return UpdateSql();
      case StmtKind::kDelete: return DeleteSql();
      default: Throw(kInvalidSql);
    }
  }

 private:
  std::string Param(const std::string& name) const {
    auto it = std::find(st_.binds.begin(), st_.binds.end(), name);
    return "?" + std::to_string(it - st_.binds.begin() + 1);
  }

  std::string InsertSql() {
    const TableInfo& t = *st_.table.info;
    std::string sql = "INSERT INTO " + QuoteIdent(t.storage) + " (";
    for (size_t k = 0; k < st_.columns.size(); ++k)
      sql += (k ? "," : "") + QuoteIdent(st_.columns[k]);
    sql += ") ";
    if (st_.select) return sql + SelectSql(*st_.select);
    sql += "VALUES (";
    for (size_t k = 0; k < st_.values.size(); ++k) sql += (k ? "," : "") + E(*st_.values[k]);
    return sql + ")";
  }

  std::string UpdateSql() {
    const TableInfo& t = *st_.table.info;
    std::string sql =
        "UPDATE " + QuoteIdent(t.storage) + " AS " + Alias(st_.table.scope, 0) + " SET ";
    for (size_t k = 0; k < st_.sets.size(); ++k)
      sql += (k ? ", " : "") + QuoteIdent(t.columns[st_.sets[k].column_index].name) + " = " +
             E(*st_.sets[k].value);
    if (st_.where) sql += " WHERE " + E(*st_.where);
    return sql;
  }

  std::string DeleteSql() {
    const TableInfo& t = *st_.table.info;
    std::string sql = "DELETE FROM " + QuoteIdent(t.storage) + " AS " + Alias(st_.table.scope, 0);
    if (st_.where) sql += " WHERE " + E(*st_.where);
    return sql;
  }

  // ---- SELECT ----
  std::string FromClause(const Select& sel) {
    std::string sql;
    std::vector<bool> done(sel.from.size(), false);
    auto table_sql = [&](size_t k) {
      return QuoteIdent(sel.from[k].info->storage) + " AS " + Alias(sel.scope, static_cast<int>(k));
    };
    for (size_t k = 0; k < sel.from.size(); ++k) {
      if (sel.from[k].outer) continue;
      sql += (sql.empty() ? "" : ", ") + table_sql(k);
      done[k] = true;
    }
    if (sql.empty()) Throw(kOuterJoinCycle);
    // Outer-joined tables once every table their predicates name is in place.
    size_t remaining = std::count(done.begin(), done.end(), false);
    while (remaining > 0) {
      bool progress = false;
      for (size_t k = 0; k < sel.from.size(); ++k) {
        if (done[k]) continue;
        bool ready = true;
        for (const Expr* c : sel.from[k].join_conditions)
          ready = ready && TablesReady(*c, sel.scope, static_cast<int>(k), done);
        if (!ready) continue;
        sql += " LEFT JOIN " + table_sql(k) + " ON ";
        for (size_t j = 0; j < sel.from[k].join_conditions.size(); ++j)
          sql += (j ? " AND " : "") + E(*sel.from[k].join_conditions[j]);
        done[k] = true;
        --remaining;
        progress = true;
      }
      if (!progress) Throw(kOuterJoinCycle);
    }
    return sql;
  }

  static bool TablesReady(const Expr& e, int scope, int self, const std::vector<bool>& done) {
    if (e.kind == ExprKind::kColumn && e.scope == scope && e.table >= 0 && e.table != self &&
        !done[e.table])
      return false;
    for (const ExprPtr& a : e.args)
      if (!TablesReady(*a, scope, self, done)) return false;
    return true;
  }

  std::string WhereClause(const Select& sel) {
    std::string sql;
    for (size_t k = 0; k < sel.conditions.size(); ++k) {
      if (sel.condition_table[k] >= 0) continue;
      sql += (sql.empty() ? " WHERE " : " AND ") + E(*sel.conditions[k]);
    }
    return sql;
  }

  void CollectColumns(const Expr& e, int scope, std::vector<std::pair<int, int>>& cols) {
    if (e.kind == ExprKind::kColumn && e.scope == scope && e.table >= 0) {
      std::pair<int, int> c{e.table, e.column};
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    for (const ExprPtr& a : e.args) CollectColumns(*a, scope, cols);
    if (e.query) CollectQuery(*e.query, scope, cols);
  }
  void CollectQuery(const Select& q, int scope, std::vector<std::pair<int, int>>& cols) {
    for (const SelectItem& i : q.items) CollectColumns(*i.expr, scope, cols);
    for (const ExprPtr& c : q.conditions) CollectColumns(*c, scope, cols);
    for (const ExprPtr& g : q.group_by) CollectColumns(*g, scope, cols);
    if (q.having) CollectColumns(*q.having, scope, cols);
    for (const OrderItem& o : q.order_by) CollectColumns(*o.expr, scope, cols);
  }

  // With name_items each select-list item is named "s$1", "s$2", ... so an
  // enclosing query can refer to it.
  std::string SelectSql(const Select& sel, bool name_items = false) {
    bool wrap = sel.rownum_limit && (sel.aggregated || sel.distinct || !sel.order_by.empty());
    std::string from;
    if (wrap) {
      // rownum numbers rows before grouping, DISTINCT and ORDER BY: the
      // limited rows come from an inner query, the rest works on them.
      std::vector<std::pair<int, int>> cols;
      for (const SelectItem& i : sel.items) CollectColumns(*i.expr, sel.scope, cols);
      for (const ExprPtr& g : sel.group_by) CollectColumns(*g, sel.scope, cols);
      if (sel.having) CollectColumns(*sel.having, sel.scope, cols);
      for (const OrderItem& o : sel.order_by) CollectColumns(*o.expr, sel.scope, cols);
      std::string inner = "SELECT ";
      if (cols.empty()) inner += "1 AS \"q$0\"";
      for (size_t k = 0; k < cols.size(); ++k) {
        const TableRef& ref = sel.from[cols[k].first];
        std::string name = "q$" + std::to_string(k + 1);
        inner += (k ? ", " : "") + Alias(sel.scope, cols[k].first) + "." +
                 QuoteIdent(ref.info->columns[cols[k].second].name) + " AS " + QuoteIdent(name);
        renamed_[{sel.scope, cols[k].first * 100000 + cols[k].second}] = name;
      }
      // OFFSET keeps SQLite from merging this query into the outer one: it
      // may otherwise sort first and limit after, numbering sorted rows.
      inner += " FROM " + FromClause(sel) + WhereClause(sel) + ReadOrder(sel) + " LIMIT " +
               E(*sel.rownum_limit) + " OFFSET 0";
      from = "(" + inner + ")";
    } else {
      from = FromClause(sel);
    }
    std::string sql = "SELECT ";
    if (sel.distinct) sql += "DISTINCT ";
    // Oracle groups the whole table when only HAVING (or ORDER BY) holds a
    // group function; SQLite takes a query as grouped only for one in its
    // select list, so the first item carries a group function that never
    // changes its value.
    bool force_group = sel.aggregated && sel.group_by.empty();
    for (const SelectItem& i : sel.items) force_group = force_group && !HasAggregate(*i.expr);
    for (size_t k = 0; k < sel.items.size(); ++k) {
      std::string item = E(*sel.items[k].expr);
      if (k == 0 && force_group) item = "coalesce(" + item + ", min(NULL))";
      if (name_items) item += " AS " + QuoteIdent("s$" + std::to_string(k + 1));
      sql += (k ? ", " : "") + item;
    }
    sql += " FROM " + from;
    if (!wrap) sql += WhereClause(sel);
    if (!sel.group_by.empty()) {
      sql += " GROUP BY ";
      for (size_t k = 0; k < sel.group_by.size(); ++k)
        sql += (k ? ", " : "") + SortTerm(E(*sel.group_by[k]));
    }
    if (sel.having) sql += " HAVING " + E(*sel.having);
    if (!sel.order_by.empty()) {
      sql += " ORDER BY ";
      for (size_t k = 0; k < sel.order_by.size(); ++k) {
        const OrderItem& o = sel.order_by[k];
        std::string e;
        if (o.expr->kind == ExprKind::kColumn && o.expr->table == -2)
          e = std::to_string(o.expr->column + 1);
        else
          e = SortTerm(E(*o.expr));
        if (opt_.linguistic_order && o.expr->type.is_text()) e = "ora_nlssort(" + e + ")";
        // Oracle sorts NULL above every value; SQLite below.
        bool nulls_first = o.nulls ? o.nulls == 1 : o.desc;
        std::string nulls;
        if (!o.desc && !nulls_first && !NotNull(*o.expr, sel)) nulls = " NULLS LAST";
        if (o.desc && nulls_first && !NotNull(*o.expr, sel)) nulls = " NULLS FIRST";
        sql += (k ? ", " : "") + e + (o.desc ? " DESC" : "") + nulls;
      }
    }
    if (sel.rownum_limit && !wrap) sql += ReadOrder(sel) + " LIMIT " + E(*sel.rownum_limit);
    return sql;
  }

  // A group function of this query level (not one inside a subquery).
  static bool HasAggregate(const Expr& e) {
    if (e.aggregate) return true;
    if (e.kind == ExprKind::kSubquery || e.kind == ExprKind::kExists) return false;
    for (const ExprPtr& a : e.args)
      if (HasAggregate(*a)) return true;
    return false;
  }

  // SQLite reads a GROUP BY or ORDER BY term that is an integer literal
  // (signed, or in parentheses) as a select-list position; in Oracle such a
  // term is a constant (ORDER BY positions are resolved by the typer). A
  // cast keeps the constant without looking like a position to SQLite.
  static std::string SortTerm(std::string term) {
    size_t a = 0, b = term.size();
    for (;;) {
      if (b - a >= 2 && term[a] == '(' && term[b - 1] == ')') {
        ++a;
        --b;
      } else if (a < b && (term[a] == '-' || term[a] == '+' || term[a] == ' ')) {
        ++a;
      } else {
        break;
      }
    }
    bool integer = a < b;
    for (size_t k = a; k < b; ++k) integer = integer && term[k] >= '0' && term[k] <= '9';
    return integer ? "CAST(" + term + " AS INTEGER)" : term;
  }

  // The order in which rownum numbers rows. One table is read in storage
  // order (by rowid: the order its rows were inserted), as a full scan
  // reads an Oracle table; left alone, SQLite would read a covering index
  // when there is one and number the rows in key order. Several tables are
  // numbered in the order the join produces them.
  static std::string ReadOrder(const Select& sel) {
    if (sel.from.size() != 1 || !sel.from[0].info) return "";
    for (const char* rowid : {"ROWID", "_ROWID_", "OID"}) {  // a column may take a name
      bool taken = false;
      for (const ColumnInfo& c : sel.from[0].info->columns)
        taken = taken || AsciiUpper(c.name) == rowid;
      if (!taken) return " ORDER BY " + Alias(sel.scope, 0) + "." + rowid;
    }
    return "";
  }

  // A column declared NOT NULL and not outer-joined sorts the same either way.
  static bool NotNull(const Expr& e, const Select& sel) {
    if (e.kind != ExprKind::kColumn || e.scope != sel.scope || e.table < 0) return false;
    const TableRef& ref = sel.from[e.table];
    return !ref.outer && !ref.info->columns[e.column].nullable;
  }

  // ---- expressions ----
  std::string Args(const Expr& e, size_t from = 0) {
    std::string s;
    for (size_t k = from; k < e.args.size(); ++k) s += (k > from ? ", " : "") + E(*e.args[k]);
    return s;
  }

  // Folds a conversion of a text literal at emit time, so that the stored
  // form of the constant is compared directly (and an index can serve).
  bool Fold(const Expr& e, std::string& out) {
    const Expr& a = *e.args[0];
    if (a.kind != ExprKind::kString) return false;
    try {
      switch (e.conv) {
        case Conv::kToNumber: out = NumberLiteral(ToNumber(a.text)); return true;
        case Conv::kToDate:
          out = QuoteString(DateStorage(ParseDate(a.text, opt_.date_format, opt_.language)));
          return true;
        case Conv::kPad: {
          std::string s = a.text;
          while (!s.empty() && s.back() == ' ') s.pop_back();
          size_t chars = 0;
          for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
          if (chars > static_cast<size_t>(e.type.length)) return false;
          s.append(e.type.length - chars, ' ');
          out = QuoteString(s);
          return true;
        }
        default: return false;
      }
    } catch (const OraError&) {
      return false;  // raised when the statement runs, as Oracle does
    }
  }

  std::string E(const Expr& e) {
    Nesting level(depth_);
    if (IsNestingLevel(e)) level.Enter(e.pos);
    switch (e.kind) {
      case ExprKind::kNumber: return NumberLiteral(ToNumber(e.text));
      case ExprKind::kString: return QuoteString(e.text);
      case ExprKind::kNull: return "NULL";
      case ExprKind::kBind: return Param(e.text);
      case ExprKind::kColumn: {
        auto it = renamed_.find({e.scope, e.table * 100000 + e.column});
        if (it != renamed_.end()) return QuoteIdent(it->second);
        if (e.table == -2) Throw(kInternal, {"order position outside ORDER BY"});
        return Alias(e.scope, e.table) + "." + QuoteIdent(ColumnName(e));
      }
      case ExprKind::kSysdate: return "ora_sysdate()";
      case ExprKind::kUser: return e.text == "UID" ? "0" : QuoteString(e.text);
      case ExprKind::kStar: return "*";
      case ExprKind::kRownum: Throw(kUnimplemented);
      case ExprKind::kUnary:
        if (e.op == Op::kNot) return "(NOT " + E(*e.args[0]) + ")";
        // a blank after the sign: a negative operand would make "--", a comment
        return "(- " + E(*e.args[0]) + ")";
      case ExprKind::kBinary: return Binary(e);
      case ExprKind::kIsNull:
        return "(" + E(*e.args[0]) + (e.negated ? " IS NOT NULL)" : " IS NULL)");
      case ExprKind::kLike: {
        std::string s = "(" + E(*e.args[0]) + (e.negated ? " NOT LIKE " : " LIKE ") + E(*e.args[1]);
        if (e.args.size() > 2) s += " ESCAPE " + E(*e.args[2]);
        return s + ")";
      }
      case ExprKind::kIn:
        return "(" + E(*e.args[0]) + (e.negated ? " NOT IN (" : " IN (") + Args(e, 1) + "))";
      case ExprKind::kInSelect:
        return "(" + E(*e.args[0]) + (e.negated ? " NOT IN (" : " IN (") + SelectSql(*e.query) +
               "))";
      case ExprKind::kBetween:
        return "(" + E(*e.args[0]) + (e.negated ? " NOT BETWEEN " : " BETWEEN ") + E(*e.args[1]) +
               " AND " + E(*e.args[2]) + ")";
      case ExprKind::kExists:
        return std::string(e.negated ? "(NOT " : "(") + "EXISTS (" + SelectSql(*e.query) + "))";
      case ExprKind::kSubquery: {
        // Oracle refuses a scalar subquery with two rows (ORA-01427). The
        // query is counted as a whole: it may carry a LIMIT of its own
        // (rownum). It is written once: a copy for the count and one for
        // the value would double the text at each level of nesting.
        return "(SELECT ora_single_row(count(*), min(\"s$1\")) FROM (SELECT \"s$1\" FROM (" +
               SelectSql(*e.query, true) + ") LIMIT 2))";
      }
      case ExprKind::kCase: return CaseSql(e);
      case ExprKind::kFunction: return FunctionSql(e);
      case ExprKind::kConvert: return ConvertSql(e);
    }
    return "NULL";
  }

  std::string ColumnName(const Expr& e) {
    // the typer resolved the column: its name is the text (case as declared)
    return e.text;
  }

  // A chain of left-associative operators (a - b + c, a || b || c, d + 1 + 2)
  // is flat in the Oracle text but a left-deep tree here. Written as nested
  // parentheses or calls it would soon pass the few dozen levels SQLite's
  // parser takes, so each chain is written flat: one parenthesis, or one
  // call taking every operand. Operators of one chain share a group.
  enum class Chain { kNone, kAdditive, kProduct, kAnd, kOr, kConcat, kDivide, kDateAdd };
  static Chain ChainOf(const Expr& e) {
    if (e.kind != ExprKind::kBinary) return Chain::kNone;
    if (e.impl == "DATE_ADD" || e.impl == "DATE_SUB") return Chain::kDateAdd;
    if (!e.impl.empty()) return Chain::kNone;
    switch (e.op) {
      case Op::kAdd:
      case Op::kSub: return Chain::kAdditive;
      case Op::kMul: return Chain::kProduct;
      case Op::kAnd: return Chain::kAnd;
      case Op::kOr: return Chain::kOr;
      case Op::kConcat: return Chain::kConcat;
      case Op::kDiv: return Chain::kDivide;
      default: return Chain::kNone;
    }
  }

  // The chain e ends: its first operand, and each later operator with its
  // right operand, left to right (walked without recursion).
  std::string ChainSql(const Expr& e, Chain chain) {
    std::vector<const Expr*> links;
    const Expr* first = &e;
    while (ChainOf(*first) == chain) {
      links.push_back(first);
      first = first->args[0].get();
    }
    std::string s = E(*first);
    // SQLite takes at most 127 arguments in one call: a longer chain of a
    // call-written operator goes on in a call that takes the first one's
    // result as its first operand (each of them folds left to right).
    const char* call = chain == Chain::kConcat    ? "ora_concat("
                       : chain == Chain::kDivide  ? "ora_div("
                       : chain == Chain::kDateAdd ? "ora_date_add("
                                                  : nullptr;
    int operands = 1;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      const Expr& link = **it;
      if (call && operands == 100) {
        s = call + s + ")";
        operands = 1;
      }
      ++operands;
      const std::string b = E(*link.args[1]);
      switch (chain) {
        case Chain::kAdditive: s += (link.op == Op::kAdd ? " + " : " - ") + b; break;
        case Chain::kProduct: s += " * " + b; break;
        case Chain::kAnd: s += " AND " + b; break;
        case Chain::kOr: s += " OR " + b; break;
        case Chain::kDateAdd: s += link.impl == "DATE_SUB" ? ", -(" + b + ")" : ", " + b; break;
        default: s += ", " + b; break;
      }
    }
    switch (chain) {
      case Chain::kConcat: return "ora_concat(" + s + ")";
      case Chain::kDivide: return "ora_div(" + s + ")";
      case Chain::kDateAdd: return "ora_date_add(" + s + ")";
      default: return "(" + s + ")";
    }
  }

  std::string Binary(const Expr& e) {
    if (Chain chain = ChainOf(e); chain != Chain::kNone) return ChainSql(e, chain);
    const std::string a = E(*e.args[0]), b = E(*e.args[1]);
    if (e.impl == "DATE_DIFF") return "ora_date_diff(" + a + ", " + b + ")";
    switch (e.op) {
      case Op::kEq: return "(" + a + " = " + b + ")";
      case Op::kNe: return "(" + a + " <> " + b + ")";
      case Op::kLt: return "(" + a + " < " + b + ")";
      case Op::kLe: return "(" + a + " <= " + b + ")";
      case Op::kGt: return "(" + a + " > " + b + ")";
      case Op::kGe: return "(" + a + " >= " + b + ")";
      default: break;
    }
    Throw(kInternal, {"operator"});
  }

  std::string CaseSql(const Expr& e) {
    std::string s = "(CASE";
    size_t k = 0;
    if (e.simple_case) s += " " + E(*e.args[k++]);
    size_t n = e.args.size() - (e.has_else ? 1 : 0);
    for (; k < n; k += 2) s += " WHEN " + E(*e.args[k]) + " THEN " + E(*e.args[k + 1]);
    if (e.has_else) s += " ELSE " + E(*e.args.back());
    return s + " END)";
  }

  std::string FunctionSql(const Expr& e) {
    const std::string& f = e.impl;
    if (f == "IDENTITY" || f == "TO_CHAR_TEXT") return E(*e.args[0]);
    if (f == "DECODE") {
      std::string s = "(CASE";
      const std::string x = E(*e.args[0]);
      size_t n = e.args.size();
      for (size_t k = 1; k + 1 < n; k += 2)
        s += " WHEN " + x + " IS " + E(*e.args[k]) + " THEN " + E(*e.args[k + 1]);
      if (n % 2 == 0) s += " ELSE " + E(*e.args[n - 1]);
      return s + " END)";
    }
    if (f == "GREATEST" || f == "LEAST") {
      if (e.args.size() == 1) return E(*e.args[0]);
      return std::string(f == "GREATEST" ? "max(" : "min(") + Args(e) + ")";
    }
    if (f == "ROWNUM_MIN") return "min(" + Args(e) + ")";
    auto it = FunctionNames().find(f);
    if (it == FunctionNames().end()) Throw(kInvalidIdentifier);
    if (e.aggregate) {
      if (e.args[0]->kind == ExprKind::kStar) return it->second + "(*)";
      return it->second + "(" + (e.distinct ? "DISTINCT " : "") + E(*e.args[0]) + ")";
    }
    if (f == "NLSSORT" && e.args.size() == 1) return "ora_nlssort(" + E(*e.args[0]) + ")";
    return it->second + "(" + Args(e) + ")";
  }

  std::string ConvertSql(const Expr& e) {
    std::string folded;
    if (Fold(e, folded)) return folded;
    const std::string a = E(*e.args[0]);
    switch (e.conv) {
      case Conv::kToNumber: return "ora_to_number(" + a + ")";
      case Conv::kNumberText: return "ora_num_text(" + a + ")";
      case Conv::kDateText: return "ora_date_text(" + a + ")";
      case Conv::kToDate: return "ora_to_date(" + a + ")";
      case Conv::kPad: return "ora_pad(" + a + ", " + std::to_string(e.type.length) + ")";
      case Conv::kRtrim: return "rtrim(" + a + ", ' ')";
      case Conv::kFitNumber:
        return "ora_fit_number(" + a + ", " + std::to_string(e.type.precision) + ", " +
               std::to_string(e.type.scale) + ")";
      case Conv::kFitChar:
        return "ora_fit_char(" + a + ", " + std::to_string(e.type.length) + ", " +
               QuoteString(e.column_label) + ")";
      case Conv::kFitVarchar:
        return "ora_fit_varchar(" + a + ", " + std::to_string(e.type.length) + ", " +
               QuoteString(e.column_label) + ")";
      case Conv::kFitRaw: return "ora_fit_raw(" + a + ", " + std::to_string(e.type.length) + ")";
      case Conv::kDateAddDays: return a;
    }
    return a;
  }

  const Statement& st_;
  const EmitOptions& opt_;
  std::map<std::pair<int, int>, std::string> renamed_;
  int depth_ = 0;  // levels of nesting entered (nesting.h)
};

}  // namespace

std::string EmitSqlite(const Statement& st, const EmitOptions& options) {
  Emitter em(st, options);
  return em.Run();
}

}  // namespace kor::ora
