/*
 * Assigns SQL types to a parsed statement, resolves table and column names against a catalog, and
 * rewrites expression trees by wrapping operands in conversion nodes wherever an implicit
 * conversion is needed. TypeStatement builds one Typer per statement, and Run dispatches on the
 * statement kind. Typing a SELECT builds a Scope that holds its FROM tables; a subquery gets a
 * child Scope, so column lookups walk from the innermost scope outward. Every scope takes a fresh
 * id from next_scope_, which is stamped on table refs and resolved columns and later read by the
 * grouping check and the nullability logic. WHERE conjuncts are split apart, ROWNUM comparisons
 * become a row limit, and (+) predicates are attached to the table they outer-join; errors are
 * raised through ThrowAt with an error code and a source position.
 */
#include "typer.h"

#include <algorithm>
#include <functional>

#include "errors.h"
#include "nesting.h"
#include "number.h"

namespace kor::ora {
namespace {

// Target category for Coerce. kAny makes Coerce do nothing, and kRaw accepts only RAW or LONG RAW
// values and never converts.
enum class Want { kText, kNumber, kDate, kAny, kRaw };

// One naming level for column lookup. The index into tables is the value stored in a resolved
// column's table field. parent links to the enclosing query so correlated references resolve
// outward, and id tells the levels apart in resolved columns.
struct Scope {
  Select* select = nullptr;
  std::vector<TableRef*> tables;
  Scope* parent = nullptr;
  int id = 0;
  std::vector<SelectItem>* items = nullptr;  // for ORDER BY alias references
};

// Context flags of one expression position.
struct Ctx {
  bool aggregates = false;  // group functions allowed here
  bool long_ok = false;     // a LONG value may stand here (select list, stored value)
};

// Exact, case-sensitive comparison against the group function names.
bool IsAggregateName(const std::string& n) {
  return n == "COUNT" || n == "SUM" || n == "AVG" || n == "MIN" || n == "MAX" || n == "STDDEV" ||
         n == "VARIANCE";
}

// Builds a kConvert node that owns the inner expression as its only argument. It copies the inner
// node's start and end positions so errors still point at the original text; the result type is
// the one passed in, not derived from the inner node.
ExprPtr Wrap(ExprPtr inner, Conv conv, SqlType type) {
  auto e = std::make_unique<Expr>(ExprKind::kConvert, inner->pos);
  e->end = inner->end;
  e->conv = conv;
  e->type = type;
  e->args.push_back(std::move(inner));
  return e;
}

// A VARCHAR2 type with the given length; most callers here pass 0 because no length is computed
// for them.
SqlType Varchar(int len = 0) {
  SqlType t = SqlType::Of(TypeKind::kVarchar2);
  t.length = len;
  return t;
}

bool IsLong(const SqlType& t) { return t.kind == TypeKind::kLong || t.kind == TypeKind::kLongRaw; }

class Typer {
 public:
  Typer(Catalog& catalog, const TypingOptions& options) : cat_(catalog), opt_(options) {}

  // Only SELECT, INSERT, UPDATE and DELETE are typed; any other statement kind is left as it is.
  void Run(Statement& st) {
    switch (st.kind) {
      case StmtKind::kSelect: TypeSelect(*st.select, nullptr); break;
      case StmtKind::kInsert: TypeInsert(st); break;
      case StmtKind::kUpdate: TypeUpdate(st); break;
      case StmtKind::kDelete: TypeDelete(st); break;
      default: break;
    }
  }

 private:
  // ---- statements ----
  void TypeSelect(Select& sel, Scope* parent) {
    // The order of steps matters. FROM tables must be resolved before stars expand, and the select
    // list must be typed before ORDER BY, which can refer to items by position or alias. WHERE
    // must run before output nullability is computed, because AttachOuterJoin sets the outer
    // flags. Grouping is checked last, once every part has a type.
    Scope sc;
    sc.select = &sel;
    sc.parent = parent;
    // The id goes into both the Select and the Scope; CheckGrouping later reads sel.scope to tell
    // this query's own columns from correlated ones.
    sc.id = sel.scope = next_scope_++;
    sc.items = &sel.items;
    // The Scope keeps pointers into sel.from, which stay valid because that vector is not resized
    // while typing runs.
    for (TableRef& ref : sel.from) {
      ref.info = &ResolveTable(cat_, ref.name, opt_.user, ref.pos);
      ref.scope = sc.id;
      sc.tables.push_back(&ref);
    }
    // duplicate exposed names in one FROM list
    for (size_t a = 0; a < sel.from.size(); ++a)
      for (size_t b = a + 1; b < sel.from.size(); ++b)
        if (!sel.from[a].alias.empty() && sel.from[a].alias == sel.from[b].alias)
          ThrowAt(kAmbiguousColumn, sel.from[b].pos);
    // Stars expand before typing, so the generated column expressions resolve exactly like columns
    // written by hand.
    ExpandStars(sel, sc);
    for (SelectItem& item : sel.items) {
      TypeExpr(item.expr, sc, Ctx{true, true});
      // A bare NULL select item gets a VARCHAR2 type so that its output column has a concrete
      // type.
      if (item.expr->type.kind == TypeKind::kNull) item.expr->type = Varchar(0);
    }
    // WHERE: conjuncts, rownum conditions out, (+) predicates to their tables
    if (sel.where) {
      // The whole WHERE tree moves into conj and each part ends up either in the row limit or in
      // sel.conditions, so sel.where is empty afterwards. For example, "a = b AND ROWNUM < 5"
      // yields two conjuncts, and only the first becomes a condition.
      std::vector<ExprPtr> conj;
      SplitAnd(std::move(sel.where), conj);
      for (ExprPtr& c : conj) {
        if (TakeRownum(c, sel)) continue;
        TypeCondition(c, sc, Ctx{false, false});
        AttachOuterJoin(c, sel, sc);
      }
    }
    // GROUP BY expressions may hold neither group functions nor LONG values.
    for (ExprPtr& g : sel.group_by) TypeExpr(g, sc, Ctx{false, false});
    // HAVING is the only condition position where group functions are allowed.
    if (sel.having) TypeCondition(sel.having, sc, Ctx{true, false});
    for (OrderItem& oi : sel.order_by) TypeOrderItem(oi, sc);
    // The query counts as grouped if it has GROUP BY or HAVING, or if a group function appears in
    // the select list or ORDER BY; HasAggregate does not look inside nested subqueries.
    bool any_agg = !sel.group_by.empty();
    for (const SelectItem& item : sel.items) any_agg = any_agg || HasAggregate(*item.expr);
    if (sel.having) any_agg = true;
    // a group function in ORDER BY alone makes the query grouped too
    for (const OrderItem& oi : sel.order_by) any_agg = any_agg || HasAggregate(*oi.expr);
    sel.aggregated = any_agg;
    if (any_agg) CheckGrouping(sel);
    for (const SelectItem& item : sel.items) {
      OutputColumn out;
      const Expr& e = *item.expr;
      out.type = e.type;
      if (!item.alias.empty())
        out.name = item.alias;
      else if (e.kind == ExprKind::kColumn)
        out.name = e.text;
      else
        out.name = item.heading;
      out.nullable = true;
      // Nullability is known only for plain columns of this query's own tables. Any column of an
      // outer-joined table is nullable, whatever the catalog says; every other output is marked
      // nullable.
      if (e.kind == ExprKind::kColumn && e.table >= 0 && e.scope == sc.id) {
        const TableRef* ref = sc.tables[e.table];
        out.nullable = ref->outer || ref->info->columns[e.column].nullable;
      }
      sel.outputs.push_back(out);
    }
  }

  // Rebuilds the item list in its original order. An unqualified star expands to every column of
  // every FROM table in FROM order, and "q.*" expands only the tables that Matches accepts for q.
  void ExpandStars(Select& sel, Scope& sc) {
    std::vector<SelectItem> items;
    for (SelectItem& item : sel.items) {
      if (!item.is_star) {
        items.push_back(std::move(item));
        continue;
      }
      for (size_t t = 0; t < sc.tables.size(); ++t) {
        TableRef* ref = sc.tables[t];
        if (!item.star.empty() && !Matches(*ref, item.star)) continue;
        for (const ColumnInfo& col : ref->info->columns) {
          SelectItem si;
          // Generated column references have no source text, so their position is 0.
          si.expr = std::make_unique<Expr>(ExprKind::kColumn, 0);
          si.expr->text = col.name;
          // The qualifier is first the alias or table name. For an unaliased table it is then
          // replaced by owner and name, so the two-part branch of Matches resolves it to that
          // exact table.
          si.expr->qualifier = {ref->alias.empty() ? ref->info->name : ref->alias};
          if (ref->alias.empty()) si.expr->qualifier = {ref->info->owner, ref->info->name};
          si.heading = col.name;
          items.push_back(std::move(si));
        }
      }
      // A qualified star that matches no table is an error; an unqualified star over an empty FROM
      // list simply yields no items.
      if (!item.star.empty()) {
        bool found = false;
        for (TableRef* ref : sc.tables) found = found || Matches(*ref, item.star);
        if (!found) Throw(kInvalidIdentifier);
      }
    }
    sel.items = std::move(items);
  }

  // A one-part qualifier matches the alias if there is one and otherwise the table name, so once a
  // table is aliased its bare name no longer matches. A two-part owner.table qualifier matches
  // only unaliased tables. Longer qualifiers never match.
  static bool Matches(const TableRef& ref, const std::vector<std::string>& q) {
    if (q.size() == 1) return ref.alias.empty() ? ref.info->name == q[0] : ref.alias == q[0];
    if (q.size() == 2)
      return ref.alias.empty() && ref.info->owner == q[0] && ref.info->name == q[1];
    return false;
  }

  // Without a column list, the targets are all table columns in catalog order. An explicit list is
  // checked for unknown and repeated names, and value counts are compared only after that. At the
  // end st.columns is rewritten to the canonical names of every target, so later stages see the
  // full list even when it was omitted.
  void TypeInsert(Statement& st) {
    const TableInfo& t = ResolveTable(cat_, st.table.name, opt_.user, st.table.pos);
    st.table.info = &t;
    std::vector<int> targets;
    if (st.columns.empty()) {
      for (size_t k = 0; k < t.columns.size(); ++k) targets.push_back(static_cast<int>(k));
    } else {
      for (size_t k = 0; k < st.columns.size(); ++k) {
        int idx = t.Find(st.columns[k]);
        if (idx < 0) ThrowAt(kInvalidIdentifier, st.column_pos[k]);
        if (std::find(targets.begin(), targets.end(), idx) != targets.end())
          ThrowAt(kDuplicateColumn, st.column_pos[k]);
        targets.push_back(idx);
      }
    }
    // This scope has no tables and no parent, so any column named inside VALUES fails with
    // kInvalidIdentifier.
    Scope sc;
    sc.id = next_scope_++;
    std::vector<ExprPtr>* values = &st.values;
    if (st.select) {
      // The INSERT subquery is typed as a top-level query and cannot correlate with anything.
      TypeSelect(*st.select, nullptr);
      if (st.select->items.size() < targets.size()) Throw(kNotEnoughValues);
      if (st.select->items.size() > targets.size()) Throw(kTooManyValues);
      // Select items are wrapped in place with the store conversion, so the subquery's item
      // expressions take the target columns' types.
      for (size_t k = 0; k < targets.size(); ++k)
        StoreInto(st.select->items[k].expr, t.columns[targets[k]], t);
    } else {
      if (values->size() < targets.size()) Throw(kNotEnoughValues);
      if (values->size() > targets.size()) Throw(kTooManyValues);
      for (size_t k = 0; k < targets.size(); ++k) {
        TypeExpr((*values)[k], sc, Ctx{false, true});
        StoreInto((*values)[k], t.columns[targets[k]], t);
      }
    }
    st.columns.clear();
    for (int idx : targets) st.columns.push_back(t.columns[idx].name);
  }

  // Every SET value is typed in a scope that holds only the target table, with LONG allowed
  // because it is a stored value. The duplicate check scans every pair, so a repeated column is
  // reported at the first of its assignments. ROWNUM and (+) are rejected in WHERE.
  void TypeUpdate(Statement& st) {
    Scope sc;
    sc.id = next_scope_++;
    st.table.info = &ResolveTable(cat_, st.table.name, opt_.user, st.table.pos);
    st.table.scope = sc.id;
    sc.tables.push_back(&st.table);
    for (Assignment& a : st.sets) {
      int idx = st.table.info->Find(a.column);
      if (idx < 0) ThrowAt(kInvalidIdentifier, a.pos);
      for (const Assignment& other : st.sets)
        if (&other != &a && other.column == a.column) ThrowAt(kDuplicateColumn, a.pos);
      // The resolved column index is kept on the assignment for later stages.
      a.column_index = idx;
      TypeExpr(a.value, sc, Ctx{false, true});
      StoreInto(a.value, st.table.info->columns[idx], *st.table.info);
    }
    if (st.where) {
      // Checked before typing so the error points at the start of WHERE rather than at the ROWNUM
      // itself.
      if (ContainsRownum(*st.where)) ThrowAt(kUnimplemented, st.where->pos);
      TypeCondition(st.where, sc, Ctx{false, false});
      RejectOuterMarks(*st.where);
    }
  }

  // Same single-table scope and WHERE rules as UPDATE, without assignments.
  void TypeDelete(Statement& st) {
    Scope sc;
    sc.id = next_scope_++;
    st.table.info = &ResolveTable(cat_, st.table.name, opt_.user, st.table.pos);
    st.table.scope = sc.id;
    sc.tables.push_back(&st.table);
    if (st.where) {
      if (ContainsRownum(*st.where)) ThrowAt(kUnimplemented, st.where->pos);
      TypeCondition(st.where, sc, Ctx{false, false});
      RejectOuterMarks(*st.where);
    }
  }

  // The store conversion of a value going into column col.
  void StoreInto(ExprPtr& e, const ColumnInfo& col, const TableInfo& t) {
    // A NUMBER column with precision or scale set, for example NUMBER(5,2), gets a kFitNumber
    // wrapper after the value is coerced to a number; a plain NUMBER gets only the coercion. CHAR
    // always gets kFitChar, VARCHAR2 and LONG get kFitVarchar, DATE gets only coercion, and RAW
    // values are wrapped without coercion.
    const SqlType& ct = col.type;
    std::string label = "\"" + t.owner + "\".\"" + t.name + "\".\"" + col.name + "\"";
    switch (ct.kind) {
      case TypeKind::kNumber:
        Coerce(e, Want::kNumber);
        if (ct.precision > 0 || ct.scale != 0) e = Wrap(std::move(e), Conv::kFitNumber, ct);
        break;
      case TypeKind::kChar:
        Coerce(e, Want::kText);
        e = Wrap(std::move(e), Conv::kFitChar, ct);
        break;
      case TypeKind::kVarchar2:
      case TypeKind::kLong:
        Coerce(e, Want::kText);
        e = Wrap(std::move(e), Conv::kFitVarchar, ct);
        break;
      case TypeKind::kDate: Coerce(e, Want::kDate); break;
      case TypeKind::kRaw:
      case TypeKind::kLongRaw: e = Wrap(std::move(e), Conv::kFitRaw, ct); break;
      default: break;
    }
    // The quoted owner.table.column label is attached only when the top node is a conversion,
    // which may be the one Coerce just added. The node's type becomes the column type in every
    // case.
    if (e->kind == ExprKind::kConvert) e->column_label = label;
    e->type = ct;
  }

  // ---- conditions and expressions ----
  static void SplitAnd(ExprPtr e, std::vector<ExprPtr>& out) {
    if (e->kind == ExprKind::kBinary && e->op == Op::kAnd) {
      SplitAnd(std::move(e->args[0]), out);
      SplitAnd(std::move(e->args[1]), out);
    } else {
      out.push_back(std::move(e));
    }
  }

  // Searches only the argument tree; subqueries held in e.query are not entered.
  static bool ContainsRownum(const Expr& e) {
    if (e.kind == ExprKind::kRownum) return true;
    for (const ExprPtr& a : e.args)
      if (ContainsRownum(*a)) return true;
    return false;
  }

  // A conjunct "rownum op value" (either side) becomes a row limit.
  bool TakeRownum(ExprPtr& c, Select& sel) {
    // Only a relational comparison may involve ROWNUM. Arithmetic, OR or concatenation around it,
    // or ROWNUM inside another form such as BETWEEN, is rejected.
    if (!ContainsRownum(*c)) return false;
    if (c->kind != ExprKind::kBinary || c->op == Op::kAnd || c->op == Op::kOr ||
        c->op == Op::kAdd || c->op == Op::kSub || c->op == Op::kMul || c->op == Op::kDiv ||
        c->op == Op::kConcat)
      ThrowAt(kUnimplemented, c->pos);
    Op op = c->op;
    ExprPtr value;
    // One side must be ROWNUM itself and the other side must be free of it. When ROWNUM is on the
    // right, the operator is mirrored: "5 >= ROWNUM" becomes value 5 with kLe, meaning ROWNUM <=
    // 5; = and <> stay the same.
    if (c->args[0]->kind == ExprKind::kRownum && !ContainsRownum(*c->args[1])) {
      value = std::move(c->args[1]);
    } else if (c->args[1]->kind == ExprKind::kRownum && !ContainsRownum(*c->args[0])) {
      value = std::move(c->args[0]);
      op = op == Op::kLt   ? Op::kGt
           : op == Op::kLe ? Op::kGe
           : op == Op::kGt ? Op::kLt
           : op == Op::kGe ? Op::kLe
                           : op;
    } else {
      ThrowAt(kUnimplemented, c->pos);
    }
    // The bound is typed in an empty scope, so it cannot refer to columns; it still uses up a
    // fresh scope id.
    Scope none;
    none.id = next_scope_++;
    TypeExpr(value, none, Ctx{false, false});
    Coerce(value, Want::kNumber);
    auto lim = std::make_unique<Expr>(ExprKind::kFunction, c->pos);
    lim->text = "ROWNUM$LIMIT";
    lim->impl = "ROWNUM_LIMIT";
    lim->type = SqlType::Of(TypeKind::kNumber);
    auto code = std::make_unique<Expr>(ExprKind::kNumber, c->pos);
    // The comparison operator is passed on as its enum value, written as the text of a number
    // literal.
    code->text = std::to_string(static_cast<int>(op));
    code->type = SqlType::Of(TypeKind::kNumber);
    lim->args.push_back(std::move(code));
    lim->args.push_back(std::move(value));
    // A second ROWNUM conjunct is combined with the earlier limit under a ROWNUM_MIN node, so the
    // limits nest in the order they appear.
    if (sel.rownum_limit) {
      auto both = std::make_unique<Expr>(ExprKind::kFunction, c->pos);
      both->text = "LEAST";
      both->impl = "ROWNUM_MIN";
      both->type = lim->type;
      both->args.push_back(std::move(sel.rownum_limit));
      both->args.push_back(std::move(lim));
      sel.rownum_limit = std::move(both);
    } else {
      sel.rownum_limit = std::move(lim);
    }
    return true;
  }

  // Collects the table indexes of (+)-marked columns of the given scope, without duplicates. A
  // mark anywhere below an OR, an IN list or an IN subquery's left operand is an error.
  void CollectOuter(const Expr& e, std::vector<int>& tables, int scope, bool under_or) {
    if (e.kind == ExprKind::kColumn && e.outer) {
      if (under_or) ThrowAt(kOuterJoinInOr, e.pos);
      if (e.scope == scope && std::find(tables.begin(), tables.end(), e.table) == tables.end())
        tables.push_back(e.table);
    }
    bool or_here = under_or || (e.kind == ExprKind::kBinary && e.op == Op::kOr) ||
                   e.kind == ExprKind::kIn || e.kind == ExprKind::kInSelect;
    for (const ExprPtr& a : e.args) CollectOuter(*a, tables, scope, or_here);
  }

  // Every conjunct goes into sel.conditions with a matching condition_table entry: -1 for a plain
  // filter, otherwise the index of the outer-joined table, which is also marked outer. In "a.x =
  // b.y(+)" b is that table. The raw pointer in join_conditions stays valid because only the
  // owning unique_ptr moves, not the node.
  void AttachOuterJoin(ExprPtr& c, Select& sel, Scope& sc) {
    std::vector<int> tables;
    CollectOuter(*c, tables, sc.id, false);
    if (tables.size() > 1) ThrowAt(kOuterJoinTwoTables, c->pos);
    int t = tables.empty() ? -1 : tables[0];
    if (t >= 0) {
      sc.tables[t]->outer = true;
      sc.tables[t]->join_conditions.push_back(c.get());
    }
    sel.conditions.push_back(std::move(c));
    sel.condition_table.push_back(t);
  }

  // Outer-join marks are unsupported outside a SELECT's WHERE.
  void RejectOuterMarks(const Expr& e) {
    if (e.kind == ExprKind::kColumn && e.outer) ThrowAt(kUnimplemented, e.pos);
    for (const ExprPtr& a : e.args) RejectOuterMarks(*a);
  }

  // After typing, the root must be a predicate form; "WHERE a + 1" is rejected at the end of the
  // expression.
  void TypeCondition(ExprPtr& e, Scope& sc, Ctx ctx) {
    TypeExpr(e, sc, ctx);
    if (!IsCondition(*e)) ThrowAt(kInvalidRelational, e->end);
  }

  // A purely structural test of the root node; operand types are not considered.
  static bool IsCondition(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kIsNull:
      case ExprKind::kLike:
      case ExprKind::kIn:
      case ExprKind::kInSelect:
      case ExprKind::kBetween:
      case ExprKind::kExists: return true;
      case ExprKind::kUnary: return e.op == Op::kNot;
      case ExprKind::kBinary:
        return e.op == Op::kAnd || e.op == Op::kOr || e.op == Op::kEq || e.op == Op::kNe ||
               e.op == Op::kLt || e.op == Op::kLe || e.op == Op::kGt || e.op == Op::kGe;
      default: return false;
    }
  }

  // Scopes are searched from the innermost outward, and the first level with a match wins, so
  // inner tables shadow outer ones. Within one level, a name found in two tables is ambiguous. A
  // qualifier limits the search to the tables Matches accepts. On success the scope id, table
  // index, column index and declared column type are stamped on the node.
  void ResolveColumn(Expr& e, Scope& sc) {
    for (Scope* s = &sc; s; s = s->parent) {
      int found_table = -1, found_col = -1;
      for (size_t t = 0; t < s->tables.size(); ++t) {
        TableRef* ref = s->tables[t];
        if (!e.qualifier.empty() && !Matches(*ref, e.qualifier)) continue;
        int idx = ref->info->Find(e.text);
        if (idx < 0) continue;
        if (found_table >= 0) ThrowAt(kAmbiguousColumn, e.pos);
        found_table = static_cast<int>(t);
        found_col = idx;
      }
      if (found_table >= 0) {
        e.scope = s->id;
        e.table = found_table;
        e.column = found_col;
        const TableRef* ref = s->tables[found_table];
        e.type = ref->info->columns[found_col].type;
        // A (+) mark on a column from an enclosing query is not supported.
        if (e.outer && s != &sc) ThrowAt(kUnimplemented, e.pos);
        return;
      }
    }
    ThrowAt(kInvalidIdentifier, e.pos);
  }

  // Sets e->type and may replace e with a conversion wrapper. Ctx is passed on: the permission for
  // group functions is inherited, while LONG is allowed only where the caller says so, and most
  // operand positions clear it.
  void TypeExpr(ExprPtr& e, Scope& sc, Ctx ctx) {
    Nesting level(depth_);
    // Nesting depth is counted only for the nodes IsNestingLevel selects.
    if (IsNestingLevel(*e)) level.Enter(e->pos);
    switch (e->kind) {
      case ExprKind::kNumber:
        // Number literals are checked for syntax here.
        if (!ParseNumber(e->text)) ThrowAt(kInvalidNumber, e->pos);
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      case ExprKind::kString:
        // A string literal is a fixed CHAR without padding; the fixed flag is what selects
        // blank-padded comparison.
        e->type = SqlType::Of(TypeKind::kChar);
        e->type.fixed = true;
        return;
      case ExprKind::kNull: e->type = SqlType::Of(TypeKind::kNull); return;
      // A bind missing from the options keeps whatever type the node already holds.
      case ExprKind::kBind: {
        if (opt_.binds) {
          auto it = opt_.binds->find(e->text);
          if (it != opt_.binds->end()) e->type = it->second;
        }
        return;
      }
      case ExprKind::kColumn:
        ResolveColumn(*e, sc);
        if (IsLong(e->type) && !ctx.long_ok) ThrowAt(kLongIllegal, e->pos);
        return;
      case ExprKind::kRownum: ThrowAt(kUnimplemented, e->pos);
      case ExprKind::kSysdate: e->type = SqlType::Of(TypeKind::kDate); return;
      // USER is replaced by the session user's name as text; UID is typed NUMBER.
      case ExprKind::kUser:
        if (e->text == "UID") {
          e->type = SqlType::Of(TypeKind::kNumber);
        } else {
          e->type = Varchar(30);
          e->text = opt_.user;
        }
        return;
      // Only meaningful as the COUNT(*) argument.
      case ExprKind::kStar: e->type = SqlType::Of(TypeKind::kNumber); return;
      case ExprKind::kUnary:
        TypeExpr(e->args[0], sc, Ctx{ctx.aggregates, false});
        // NOT requires a predicate operand; unary minus or plus converts its operand to a number.
        if (e->op == Op::kNot) {
          if (!IsCondition(*e->args[0])) ThrowAt(kInvalidRelational, e->args[0]->end);
          e->type = SqlType::Of(TypeKind::kNumber);
        } else {
          Coerce(e->args[0], Want::kNumber);
          e->type = SqlType::Of(TypeKind::kNumber);
        }
        return;
      case ExprKind::kBinary: TypeBinary(e, sc, ctx); return;
      case ExprKind::kIsNull:
        // IS NULL is the only predicate whose operand may be LONG.
        TypeExpr(e->args[0], sc, Ctx{ctx.aggregates, true});
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      case ExprKind::kLike:
        for (ExprPtr& a : e->args) {
          TypeExpr(a, sc, Ctx{ctx.aggregates, false});
          Coerce(a, Want::kText);
        }
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      case ExprKind::kIn: {
        // The first list element goes through Compare, which may convert either side; the left
        // type is then settled and the remaining elements follow it. For num_col IN ('1', 2), '1'
        // is wrapped with kToNumber and 2 is left alone.
        TypeExpr(e->args[0], sc, Ctx{ctx.aggregates, false});
        for (size_t k = 1; k < e->args.size(); ++k) {
          TypeExpr(e->args[k], sc, Ctx{ctx.aggregates, false});
          if (k == 1)
            Compare(e->args[0], e->args[k]);
          else
            CompareRightOnly(*e->args[0], e->args[k]);
        }
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      }
      case ExprKind::kInSelect: {
        TypeExpr(e->args[0], sc, Ctx{ctx.aggregates, false});
        // Subqueries get this scope as their parent so they can correlate with the outer query.
        TypeSelect(*e->query, &sc);
        if (e->query->items.size() != 1) ThrowAt(kTooManyValues, e->pos);
        Compare(e->args[0], e->query->items[0].expr);
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      }
      case ExprKind::kBetween:
        for (ExprPtr& a : e->args) TypeExpr(a, sc, Ctx{ctx.aggregates, false});
        Compare(e->args[0], e->args[1]);
        CompareRightOnly(*e->args[0], e->args[2]);
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      case ExprKind::kExists:
        TypeSelect(*e->query, &sc);
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      // A scalar subquery must select exactly one item and takes that item's type.
      case ExprKind::kSubquery:
        TypeSelect(*e->query, &sc);
        if (e->query->items.size() != 1) ThrowAt(kTooManyValues, e->pos);
        e->type = e->query->items[0].expr->type;
        return;
      case ExprKind::kCase: TypeCase(e, sc, ctx); return;
      case ExprKind::kFunction: TypeFunction(e, sc, ctx); return;
      // Conversion nodes are already typed when built and are left as they are.
      case ExprKind::kConvert: return;
    }
  }

  // Arguments are laid out as [subject] (WHEN, THEN)* [ELSE]. The result type is that of the first
  // THEN or ELSE branch that is not NULL or unknown, and every branch is coerced to it. Example:
  // CASE WHEN c THEN NULL WHEN d THEN 5 ELSE '7' END has type NUMBER, and '7' is wrapped with
  // kToNumber.
  void TypeCase(ExprPtr& e, Scope& sc, Ctx ctx) {
    Ctx inner{ctx.aggregates, false};
    size_t k = 0;
    if (e->simple_case) TypeExpr(e->args[k++], sc, inner);
    SqlType result = SqlType::Of(TypeKind::kNull);
    size_t n = e->args.size() - (e->has_else ? 1 : 0);
    std::vector<size_t> results;
    for (; k + 1 < n + 1 && k < n; k += 2) {
      TypeExpr(e->args[k], sc, inner);
      // In a simple CASE each WHEN value follows the subject's type; in a searched CASE each WHEN
      // must be a predicate.
      if (e->simple_case)
        CompareRightOnly(*e->args[0], e->args[k]);
      else if (!IsCondition(*e->args[k]))
        ThrowAt(kInvalidRelational, e->args[k]->end);
      TypeExpr(e->args[k + 1], sc, inner);
      results.push_back(k + 1);
    }
    if (e->has_else) {
      TypeExpr(e->args.back(), sc, inner);
      results.push_back(e->args.size() - 1);
    }
    for (size_t r : results) {
      if (result.kind == TypeKind::kNull || result.kind == TypeKind::kUnknown)
        result = e->args[r]->type;
    }
    for (size_t r : results) CoerceTo(e->args[r], result);
    e->type = result;
    // A CHAR result is marked unpadded, so it no longer compares with blank padding.
    if (e->type.kind == TypeKind::kChar) e->type.padded = false;
  }

  // AND and OR need predicate operands, comparisons go through Compare, and || turns both sides
  // into text. Date arithmetic is special: DATE - DATE is DATE_DIFF with type NUMBER, and DATE ± n
  // converts n to a number and stays DATE. Everything else forces both sides to NUMBER, so NUMBER
  // - DATE fails with kInconsistentTypes.
  void TypeBinary(ExprPtr& e, Scope& sc, Ctx ctx) {
    Op op = e->op;
    if (op == Op::kAnd || op == Op::kOr) {
      TypeCondition(e->args[0], sc, ctx);
      TypeCondition(e->args[1], sc, ctx);
      e->type = SqlType::Of(TypeKind::kNumber);
      return;
    }
    TypeExpr(e->args[0], sc, Ctx{ctx.aggregates, false});
    TypeExpr(e->args[1], sc, Ctx{ctx.aggregates, false});
    if (op == Op::kEq || op == Op::kNe || op == Op::kLt || op == Op::kLe || op == Op::kGt ||
        op == Op::kGe) {
      Compare(e->args[0], e->args[1]);
      e->type = SqlType::Of(TypeKind::kNumber);
      return;
    }
    if (op == Op::kConcat) {
      Coerce(e->args[0], Want::kText);
      Coerce(e->args[1], Want::kText);
      e->type = Varchar(0);
      return;
    }
    TypeKind lk = e->args[0]->type.kind, rk = e->args[1]->type.kind;
    if ((op == Op::kAdd || op == Op::kSub) && lk == TypeKind::kDate) {
      if (op == Op::kSub && rk == TypeKind::kDate) {
        e->impl = "DATE_DIFF";
        e->type = SqlType::Of(TypeKind::kNumber);
        return;
      }
      Coerce(e->args[1], Want::kNumber);
      e->impl = op == Op::kAdd ? "DATE_ADD" : "DATE_SUB";
      e->type = SqlType::Of(TypeKind::kDate);
      return;
    }
    // n + DATE swaps its operands, so DATE_ADD always receives the date first.
    if (op == Op::kAdd && rk == TypeKind::kDate) {
      Coerce(e->args[0], Want::kNumber);
      std::swap(e->args[0], e->args[1]);
      e->impl = "DATE_ADD";
      e->type = SqlType::Of(TypeKind::kDate);
      return;
    }
    Coerce(e->args[0], Want::kNumber);
    Coerce(e->args[1], Want::kNumber);
    e->type = SqlType::Of(TypeKind::kNumber);
  }

  // Makes one side of a comparison match the other, as Oracle does.
  void Compare(ExprPtr& l, ExprPtr& r) {
    // Each side is classified as text, number, date, raw or other, and LONG on either side is
    // rejected first. Same class, NULL or unknown: nothing changes, except that two text sides go
    // through BlankPadded. Number against text, or date against text, converts the text side, so
    // num_col = '5' wraps '5' with kToNumber. Any other mix, such as DATE against NUMBER, fails
    // with kInconsistentTypes.
    const SqlType lt = l->type, rt = r->type;
    auto cat = [](const SqlType& t) {
      if (t.is_text()) return 'T';
      switch (t.kind) {
        case TypeKind::kNumber: return 'N';
        case TypeKind::kDate: return 'D';
        case TypeKind::kRaw: return 'R';
        case TypeKind::kLongRaw: return 'R';
        default: return '?';
      }
    };
    if (IsLong(lt)) ThrowAt(kLongIllegal, l->pos);
    if (IsLong(rt)) ThrowAt(kLongIllegal, r->pos);
    char a = cat(lt), b = cat(rt);
    if (a == '?' || b == '?' || a == b) {
      if (a == 'T' && b == 'T') BlankPadded(l, r);
      return;
    }
    if (a == 'N' && b == 'T') return Coerce(r, Want::kNumber);
    if (a == 'T' && b == 'N') return Coerce(l, Want::kNumber);
    if (a == 'D' && b == 'T') return Coerce(r, Want::kDate);
    if (a == 'T' && b == 'D') return Coerce(l, Want::kDate);
    ThrowAt(kInconsistentTypes, r->pos);
  }

  // For IN lists and BETWEEN bounds: the right side follows the left
  // (already converted by the first comparison).
  void CompareRightOnly(const Expr& left, ExprPtr& r) {
    // Only the right side is converted. A padded CHAR left meets a fixed unpadded right, such as a
    // literal, by padding the right to the left's length. If the first comparison wrapped the left
    // in kRtrim, fixed right values are trimmed too, so every element compares the same way. RAW
    // or unknown left types change nothing.
    const SqlType& lt = left.type;
    if (lt.kind == TypeKind::kNumber) return Coerce(r, Want::kNumber);
    if (lt.kind == TypeKind::kDate) return Coerce(r, Want::kDate);
    if (lt.is_text()) {
      Coerce(r, Want::kText);
      if (lt.padded && r->type.fixed && !r->type.padded)
        PadTo(r, lt.length);
      else if (left.kind == ExprKind::kConvert && left.conv == Conv::kRtrim && r->type.fixed)
        r = Wrap(std::move(r), Conv::kRtrim, Varchar(0));
    }
  }

  // The kPad wrapper is typed as a fixed, padded CHAR of the given length.
  void PadTo(ExprPtr& e, int length) {
    SqlType t = SqlType::Of(TypeKind::kChar);
    t.length = length;
    t.fixed = t.padded = true;
    e = Wrap(std::move(e), Conv::kPad, t);
  }

  // CHAR semantics apply when both sides are CHAR-like (columns, literals,
  // CHAR binds): values compare as if the shorter were padded with blanks.
  void BlankPadded(ExprPtr& l, ExprPtr& r) {
    // Nothing changes unless both sides are fixed CHAR. If both are padded with different lengths,
    // say CHAR(3) against CHAR(5), both are padded to 5. If only one is padded, the other is
    // padded to its length. If neither is, as with two literals, both are right-trimmed.
    const SqlType lt = l->type, rt = r->type;
    if (!lt.fixed || !rt.fixed) return;
    if (lt.padded && rt.padded) {
      if (lt.length == rt.length) return;
      int n = std::max(lt.length, rt.length);
      PadTo(l, n);
      PadTo(r, n);
      return;
    }
    if (lt.padded) return PadTo(r, lt.length);
    if (rt.padded) return PadTo(l, rt.length);
    l = Wrap(std::move(l), Conv::kRtrim, Varchar(0));
    r = Wrap(std::move(r), Conv::kRtrim, Varchar(0));
  }

  // NULL and unknown types are never converted. A value already in the wanted category is left as
  // it is; otherwise a conversion node is wrapped around it. Numbers become VARCHAR2(40) text and
  // dates VARCHAR2(75), and RAW is accepted as text unchanged. LONG is text but cannot become a
  // number or date, so it ends in kLongIllegal; other failures give kInconsistentTypes.
  void Coerce(ExprPtr& e, Want want) {
    const SqlType& t = e->type;
    if (t.kind == TypeKind::kNull || t.kind == TypeKind::kUnknown || want == Want::kAny) return;
    switch (want) {
      case Want::kNumber:
        if (t.kind == TypeKind::kNumber) return;
        if (t.is_text() && t.kind != TypeKind::kLong)
          return void(e = Wrap(std::move(e), Conv::kToNumber, SqlType::Of(TypeKind::kNumber)));
        break;
      case Want::kText:
        if (t.is_text()) return;
        if (t.kind == TypeKind::kNumber)
          return void(e = Wrap(std::move(e), Conv::kNumberText, Varchar(40)));
        if (t.kind == TypeKind::kDate)
          return void(e = Wrap(std::move(e), Conv::kDateText, Varchar(75)));
        if (t.kind == TypeKind::kRaw) return;
        break;
      case Want::kDate:
        if (t.kind == TypeKind::kDate) return;
        if (t.is_text() && t.kind != TypeKind::kLong)
          return void(e = Wrap(std::move(e), Conv::kToDate, SqlType::Of(TypeKind::kDate)));
        break;
      case Want::kRaw:
        if (t.kind == TypeKind::kRaw || t.kind == TypeKind::kLongRaw) return;
        break;
      case Want::kAny: return;
    }
    if (IsLong(t)) ThrowAt(kLongIllegal, e->pos);
    ThrowAt(kInconsistentTypes, e->pos);
  }

  // Converts only toward NUMBER, DATE or text targets; for any other target type the value is left
  // as it is.
  void CoerceTo(ExprPtr& e, const SqlType& target) {
    if (target.kind == TypeKind::kNumber)
      Coerce(e, Want::kNumber);
    else if (target.kind == TypeKind::kDate)
      Coerce(e, Want::kDate);
    else if (target.is_text())
      Coerce(e, Want::kText);
  }

  // ---- functions ----
  void TypeFunction(ExprPtr& e, Scope& sc, Ctx ctx) {
    // Group functions are handled first. They need a context that allows them and exactly one
    // argument, and that argument is typed with group functions forbidden, so nesting one in
    // another is rejected. * is accepted only for COUNT. COUNT gives NUMBER, MIN and MAX keep the
    // argument's type, and SUM and AVG convert the argument to a number. STDDEV and VARIANCE are
    // typed and then rejected as unimplemented.
    const std::string& f = e->text;
    size_t n = e->args.size();
    auto arity = [&](size_t lo, size_t hi) {
      if (n < lo || n > hi) ThrowAt(kInvalidArgCount, e->pos);
    };
    if (IsAggregateName(f)) {
      if (!ctx.aggregates) ThrowAt(kGroupFunctionNotAllowed, e->pos);
      arity(1, 1);
      if (e->args[0]->kind != ExprKind::kStar) {
        TypeExpr(e->args[0], sc, Ctx{false, false});
        if (HasAggregate(*e->args[0])) ThrowAt(kGroupFunctionNotAllowed, e->args[0]->pos);
      } else if (f != "COUNT") {
        ThrowAt(kMissingExpression, e->args[0]->pos);
      }
      e->aggregate = true;
      e->impl = f;
      if (f == "COUNT") {
        e->type = SqlType::Of(TypeKind::kNumber);
      } else if (f == "MIN" || f == "MAX") {
        e->type = e->args[0]->type;
        e->type.padded = e->args[0]->type.padded;
      } else {
        Coerce(e->args[0], Want::kNumber);
        e->type = SqlType::Of(TypeKind::kNumber);
        if (f == "STDDEV" || f == "VARIANCE") ThrowAt(kUnimplemented, e->pos);
      }
      return;
    }
    // For a scalar function, every argument is typed first and inherits permission for group
    // functions, so UPPER(MAX(x)) is allowed wherever MAX is. arg() skips optional arguments that
    // are absent. impl defaults to the function name, and byte variants share their base impl.
    for (ExprPtr& a : e->args) TypeExpr(a, sc, Ctx{ctx.aggregates, false});
    auto arg = [&](size_t k, Want w) {
      if (k < n) Coerce(e->args[k], w);
    };
    SqlType text = Varchar(0);
    SqlType number = SqlType::Of(TypeKind::kNumber);
    SqlType date = SqlType::Of(TypeKind::kDate);
    e->impl = f;
    if (f == "SUBSTR" || f == "SUBSTRB") {
      arity(2, 3);
      arg(0, Want::kText), arg(1, Want::kNumber), arg(2, Want::kNumber);
      e->impl = "SUBSTR";
      e->type = text;
    } else if (f == "INSTR" || f == "INSTRB") {
      arity(2, 4);
      arg(0, Want::kText), arg(1, Want::kText), arg(2, Want::kNumber), arg(3, Want::kNumber);
      e->impl = "INSTR";
      e->type = number;
    } else if (f == "LENGTH" || f == "LENGTHB") {
      arity(1, 1);
      arg(0, Want::kText);
      e->impl = "LENGTH";
      e->type = number;
    } else if (f == "TRIM") {
      // Only the first and third arguments are converted to text; the second keeps its own type.
      arity(2, 3);
      arg(0, Want::kText), arg(2, Want::kText);
      e->type = text;
    } else if (f == "LTRIM" || f == "RTRIM") {
      arity(1, 2);
      arg(0, Want::kText), arg(1, Want::kText);
      e->type = text;
    } else if (f == "REPLACE" || f == "TRANSLATE") {
      arity(f == "REPLACE" ? 2 : 3, 3);
      arg(0, Want::kText), arg(1, Want::kText), arg(2, Want::kText);
      e->type = text;
    } else if (f == "UPPER" || f == "LOWER" || f == "INITCAP" || f == "NLS_UPPER" ||
               f == "NLS_LOWER" || f == "NLS_INITCAP") {
      arity(1, 2);
      arg(0, Want::kText), arg(1, Want::kText);
      // Case functions keep the argument's text type, including its CHAR length, rather than
      // becoming VARCHAR2.
      e->type = e->args[0]->type.is_text() ? e->args[0]->type : text;
      if (e->type.kind == TypeKind::kLong) ThrowAt(kLongIllegal, e->pos);
    } else if (f == "LPAD" || f == "RPAD") {
      arity(2, 3);
      arg(0, Want::kText), arg(1, Want::kNumber), arg(2, Want::kText);
      e->type = text;
    } else if (f == "CONCAT") {
      arity(2, 2);
      arg(0, Want::kText), arg(1, Want::kText);
      e->type = text;
    } else if (f == "NLSSORT") {
      arity(1, 2);
      arg(0, Want::kText), arg(1, Want::kText);
      e->type = SqlType::Of(TypeKind::kRaw);
    } else if (f == "TO_CHAR") {
      arity(1, 3);
      arg(1, Want::kText);
      // The impl is chosen from the type of the first argument. A text argument without a format
      // stays TO_CHAR_TEXT; with a format it is converted to a number, so TO_CHAR('12', '99')
      // becomes TO_CHAR_NUMBER over a kToNumber wrapper.
      TypeKind k = e->args[0]->type.kind;
      if (k == TypeKind::kDate)
        e->impl = "TO_CHAR_DATE";
      else if (k == TypeKind::kNumber)
        e->impl = "TO_CHAR_NUMBER";
      else if (n == 1)
        e->impl = "TO_CHAR_TEXT";
      else {
        arg(0, Want::kNumber);
        e->impl = "TO_CHAR_NUMBER";
      }
      e->type = text;
    } else if (f == "TO_DATE") {
      arity(1, 3);
      // A DATE argument is passed through as IDENTITY; any other type is first turned into text.
      if (e->args[0]->type.kind == TypeKind::kNumber) arg(0, Want::kText);
      if (e->args[0]->type.kind != TypeKind::kDate) arg(0, Want::kText);
      arg(1, Want::kText);
      e->impl = e->args[0]->type.kind == TypeKind::kDate ? "IDENTITY" : "TO_DATE";
      e->type = date;
    } else if (f == "TO_NUMBER") {
      arity(1, 3);
      arg(0, Want::kText), arg(1, Want::kText);
      e->type = number;
      if (e->args[0]->type.kind == TypeKind::kNumber) e->impl = "IDENTITY";
    } else if (f == "TRUNC" || f == "ROUND") {
      arity(1, 2);
      // The type of the first argument decides between the date form, which takes a text format,
      // and the numeric form, which takes a number of digits.
      if (e->args[0]->type.kind == TypeKind::kDate) {
        arg(1, Want::kText);
        e->impl = f + "_DATE";
        e->type = date;
      } else {
        arg(0, Want::kNumber), arg(1, Want::kNumber);
        e->impl = f + "_NUMBER";
        e->type = number;
      }
    } else if (f == "NVL") {
      arity(2, 2);
      // The result type comes from the first argument unless it is a bare NULL; the second
      // argument is coerced to that type, and CHAR padding is dropped.
      e->type = e->args[0]->type.kind == TypeKind::kNull ? e->args[1]->type : e->args[0]->type;
      CoerceTo(e->args[1], e->type);
      e->type.padded = false;
    } else if (f == "DECODE") {
      if (n < 3) ThrowAt(kInvalidArgCount, e->pos);
      // Arguments are laid out as expr, (search, result)*, [default]. The result type is that of
      // args[2], or VARCHAR2 if it is NULL. Each search value follows args[0], and an even count
      // means a trailing default: DECODE(x,1,'a',2,'b','c') has n = 6, pairs at k = 1 and 3, and
      // the default at args[5].
      e->type = e->args[2]->type;
      if (e->type.kind == TypeKind::kNull) e->type = text;
      for (size_t k = 1; k + 1 < n; k += 2) {
        CompareRightOnly(*e->args[0], e->args[k]);
        CoerceTo(e->args[k + 1], e->type);
      }
      if (n % 2 == 0) CoerceTo(e->args[n - 1], e->type);
      e->type.padded = false;
    } else if (f == "GREATEST" || f == "LEAST") {
      if (n < 1) ThrowAt(kInvalidArgCount, e->pos);
      // The first argument's type decides the result, and every later argument is coerced to it.
      e->type = e->args[0]->type;
      for (size_t k = 1; k < n; ++k) CoerceTo(e->args[k], e->type);
      e->type.padded = false;
    } else if (f == "ABS" || f == "SIGN" || f == "CEIL" || f == "FLOOR" || f == "SQRT" ||
               f == "EXP" || f == "LN") {
      arity(1, 1);
      arg(0, Want::kNumber);
      e->type = number;
    } else if (f == "MOD" || f == "POWER") {
      arity(2, 2);
      arg(0, Want::kNumber), arg(1, Want::kNumber);
      e->type = number;
    } else if (f == "ADD_MONTHS") {
      arity(2, 2);
      arg(0, Want::kDate), arg(1, Want::kNumber);
      e->type = date;
    } else if (f == "LAST_DAY") {
      arity(1, 1);
      arg(0, Want::kDate);
      e->type = date;
    } else if (f == "MONTHS_BETWEEN") {
      arity(2, 2);
      arg(0, Want::kDate), arg(1, Want::kDate);
      e->type = number;
    } else if (f == "CHR") {
      arity(1, 1);
      arg(0, Want::kNumber);
      e->type = text;
    } else if (f == "ASCII") {
      arity(1, 1);
      arg(0, Want::kText);
      e->type = number;
    } else {
      ThrowAt(kInvalidIdentifier, e->pos);
    }
    // Checked after all conversions, so a LONG still standing as an argument of any scalar
    // function is rejected, including NVL and DECODE operands.
    for (const ExprPtr& a : e->args)
      if (IsLong(a->type)) ThrowAt(kLongIllegal, a->pos);
  }

  // ---- ORDER BY, grouping ----
  void TypeOrderItem(OrderItem& oi, Scope& sc) {
    // An integer literal is a 1-based select-list position: ORDER BY 2 becomes column 1 with table
    // -2. Zero, a non-integer or a value beyond the item count fails with kOrderByPosition. An
    // unqualified name equal to an item alias gets the same marker, and it is tested before column
    // lookup, so the alias wins over a column of the same name. Anything else is typed against the
    // FROM tables with group functions allowed, and a LONG result is rejected.
    Expr& e = *oi.expr;
    if (e.kind == ExprKind::kNumber) {
      auto v = ParseNumber(e.text);
      int pos = v && v->integral ? static_cast<int>(v->i) : 0;
      if (pos < 1 || pos > static_cast<int>(sc.items->size())) ThrowAt(kOrderByPosition, e.pos);
      e.kind = ExprKind::kColumn;
      e.table = -2;  // a select-list position
      e.column = pos - 1;
      e.type = (*sc.items)[pos - 1].expr->type;
      return;
    }
    if (e.kind == ExprKind::kColumn && e.qualifier.empty()) {
      for (size_t k = 0; k < sc.items->size(); ++k) {
        if ((*sc.items)[k].alias == e.text) {
          e.table = -2;
          e.column = static_cast<int>(k);
          e.type = (*sc.items)[k].expr->type;
          return;
        }
      }
    }
    TypeExpr(oi.expr, sc, Ctx{true, false});
    if (IsLong(oi.expr->type)) ThrowAt(kLongIllegal, oi.expr->pos);
  }

  // Descent stops at scalar and EXISTS subqueries; an IN subquery's left operand is searched, but
  // its query is not, because it is not among the arguments.
  static bool HasAggregate(const Expr& e) {
    if (e.aggregate) return true;
    if (e.kind == ExprKind::kSubquery || e.kind == ExprKind::kExists) return false;
    for (const ExprPtr& a : e.args)
      if (HasAggregate(*a)) return true;
    return false;
  }

  // A key identifying an expression's structure for GROUP BY matching.
  static std::string Key(const Expr& e) {
    // Takes in the node kind, text, operator, the resolved scope, table and column, and every
    // argument's key recursively. The qualifier is not included, so "e.deptno" and "deptno"
    // resolved to the same column give equal keys.
    std::string k = std::to_string(static_cast<int>(e.kind)) + ":" + e.text + ":" +
                    std::to_string(static_cast<int>(e.op)) + ":" + std::to_string(e.scope) + "." +
                    std::to_string(e.table) + "." + std::to_string(e.column) + "(";
    for (const ExprPtr& a : e.args) k += Key(*a) + ",";
    return k + ")";
  }

  // Each select item, the HAVING condition and each ORDER BY item must be built only from group
  // functions, expressions whose Key equals a GROUP BY key, columns of enclosing queries, ORDER BY
  // position or alias references, literals and subqueries. Without GROUP BY the error is
  // kNotSingleGroup: SELECT deptno, COUNT(*) FROM emp fails at deptno.
  void CheckGrouping(Select& sel) {
    std::vector<std::string> keys;
    for (const ExprPtr& g : sel.group_by) keys.push_back(Key(*g));
    int scope = sel.scope;
    int code = sel.group_by.empty() ? kNotSingleGroup : kNotGroupBy;
    std::function<bool(const Expr&)> ok = [&](const Expr& e) -> bool {
      if (e.aggregate) return true;
      if (std::find(keys.begin(), keys.end(), Key(e)) != keys.end()) return true;
      // A column of this query that matched no GROUP BY expression fails unless it is an ORDER BY
      // reference (table -2).
      if (e.kind == ExprKind::kColumn) return e.scope != scope || e.table == -2;
      if (e.kind == ExprKind::kSubquery || e.kind == ExprKind::kExists) return true;
      for (const ExprPtr& a : e.args)
        if (!ok(*a)) return false;
      return true;
    };
    for (const SelectItem& item : sel.items)
      if (!ok(*item.expr)) ThrowAt(code, item.expr->pos);
    if (sel.having && !ok(*sel.having)) ThrowAt(code, sel.having->pos);
    for (const OrderItem& oi : sel.order_by)
      if (!ok(*oi.expr)) ThrowAt(code, oi.expr->pos);
  }

  // The catalog and the options are held by reference and must outlive the Typer; TypeStatement
  // keeps both alive for the whole run.
  Catalog& cat_;
  const TypingOptions& opt_;
  // Scope ids start at 1, so each one assigned here differs from a Scope's default id of 0.
  int next_scope_ = 1;
  // Also a non-owning counter: the Nesting guard in TypeExpr is built over it.
  int depth_ = 0;  // levels of nesting entered (nesting.h)
};

}  // namespace

// A two-part name is looked up as owner.table. Otherwise the first part is looked up under the
// session user, and DUAL falls back to SYS.DUAL when the user has no table of that name. A missing
// table throws kTableMissing at pos; the returned reference points into the catalog.
const TableInfo& ResolveTable(Catalog& catalog, const std::vector<std::string>& name,
                              const std::string& user, int pos) {
  const TableInfo* t = nullptr;
  if (name.size() == 2) {
    t = catalog.FindTable(name[0], name[1]);
  } else {
    t = catalog.FindTable(user, name[0]);
    if (!t && name[0] == "DUAL") t = catalog.FindTable("SYS", "DUAL");
  }
  if (!t) ThrowAt(kTableMissing, pos);
  return *t;
}

// A new Typer per statement, so scope ids restart at 1 for each statement.
void TypeStatement(Statement& st, Catalog& catalog, const TypingOptions& options) {
  Typer typer(catalog, options);
  typer.Run(st);
}

}  // namespace kor::ora
