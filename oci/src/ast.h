// The syntax tree of the Oracle SQL this library takes. The parser builds
// it, the typer resolves names and types in place (and makes Oracle's
// implicit conversions explicit as kConvert nodes), and an emitter writes it
// in a target dialect. Nothing here knows about SQLite.
#ifndef KOR_OCI_SRC_AST_H
#define KOR_OCI_SRC_AST_H

#include <memory>
#include <string>
#include <vector>

namespace kor::ora {

enum class TypeKind { kUnknown, kNull, kNumber, kChar, kVarchar2, kDate, kLong, kLongRaw, kRaw };

struct SqlType {
  TypeKind kind = TypeKind::kUnknown;
  int length = 0;     // CHAR/VARCHAR2/RAW declared length in characters (0 unknown)
  int precision = 0;  // NUMBER(p,s); 0 = unconstrained
  int scale = 0;
  // Text compared with blank-padded semantics (CHAR columns, literals, CHAR binds).
  bool fixed = false;
  // The value is stored blank-padded to `length` (a CHAR column).
  bool padded = false;

  bool is_text() const {
    return kind == TypeKind::kChar || kind == TypeKind::kVarchar2 || kind == TypeKind::kLong;
  }
  static SqlType Of(TypeKind k) {
    SqlType t;
    t.kind = k;
    return t;
  }
};

enum class ExprKind {
  kNumber,
  kString,
  kNull,
  kBind,
  kColumn,
  kRownum,
  kSysdate,
  kUser,
  kStar,  // COUNT(*)
  kUnary,
  kBinary,
  kIsNull,
  kLike,
  kIn,
  kInSelect,
  kBetween,
  kExists,
  kFunction,
  kCase,
  kSubquery,
  kConvert,  // an implicit conversion made explicit by the typer
};

enum class Op {
  kNeg,
  kPlus,
  kNot,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kConcat,
  kAnd,
  kOr,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};

enum class Conv {
  kToNumber,     // text -> number
  kNumberText,   // number -> text (TM)
  kDateText,     // date -> text (NLS date format)
  kToDate,       // text -> date (NLS date format)
  kPad,          // blank-pad text to `type.length` for a CHAR comparison
  kRtrim,        // trailing blanks off, for a CHAR comparison of unknown lengths
  kFitNumber,    // store into NUMBER(p,s)
  kFitChar,      // store into CHAR(n)
  kFitVarchar,   // store into VARCHAR2(n) / LONG
  kFitRaw,       // store into RAW / LONG RAW
  kDateAddDays,  // internal: date + number
};

struct Select;
struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind kind;
  int pos = 0, end = 0;                // source offsets
  std::string text;                    // literal, bind name, function name, column name
  std::vector<std::string> qualifier;  // column: [schema,] table or alias
  Op op = Op::kEq;
  Conv conv = Conv::kToNumber;
  bool negated = false;      // NOT LIKE / NOT IN / NOT BETWEEN / IS NOT NULL / NOT EXISTS
  bool distinct = false;     // aggregate over DISTINCT values
  bool outer = false;        // column marked (+)
  bool has_else = false;     // CASE with ELSE (last arg)
  bool simple_case = false;  // CASE x WHEN ...: args[0] is x
  std::vector<ExprPtr> args;
  std::unique_ptr<Select> query;  // subquery
  std::string column_label;       // for a store conversion: the column named in errors
  std::string impl;               // function: the variant the typer chose (TRUNC_DATE, ...)

  // Set by the typer.
  SqlType type;
  int scope = -1;          // column: id of the query level it belongs to
  int table = -1;          // column: index of the table in that level's FROM list
  int column = -1;         // column: index in the table's columns
  bool aggregate = false;  // a group function

  Expr(ExprKind k, int p) : kind(k), pos(p) {}
};

struct TableInfo;

struct TableRef {
  std::vector<std::string> name;  // [schema,] table
  std::string alias;
  int pos = 0;
  // Set by the typer.
  const TableInfo* info = nullptr;
  int scope = -1;                      // the query level it belongs to
  bool outer = false;                  // outer-joined through (+)
  std::vector<Expr*> join_conditions;  // the (+) predicates joining it
};

struct SelectItem {
  ExprPtr expr;  // null for * or t.*
  std::string alias;
  std::vector<std::string> star;  // t.* qualifier; empty with expr == null means *
  bool is_star = false;
  std::string heading;  // the column name a describe shows
};

struct OrderItem {
  ExprPtr expr;
  bool desc = false;
  int nulls = 0;  // 0 default, 1 NULLS FIRST, 2 NULLS LAST
};

struct OutputColumn {
  std::string name;
  SqlType type;
  bool nullable = true;
};

struct Select {
  bool distinct = false;
  std::vector<SelectItem> items;
  std::vector<TableRef> from;
  ExprPtr where;
  std::vector<ExprPtr> group_by;
  ExprPtr having;
  std::vector<OrderItem> order_by;
  bool for_update = false;
  bool nowait = false;

  // Set by the typer.
  int scope = -1;
  std::vector<ExprPtr> conditions;   // WHERE conjuncts, rownum conditions taken out
  std::vector<int> condition_table;  // per conjunct: -1 a WHERE condition, else the
                                     // FROM index of the table it outer-joins
  ExprPtr rownum_limit;              // rows kept by a rownum condition (a NUMBER expression)
  bool aggregated = false;           // has group functions or GROUP BY
  std::vector<OutputColumn> outputs;
};

struct ColumnDef {
  std::string name;
  SqlType type;
  bool not_null = false;
  bool primary = false;
  bool unique = false;
  ExprPtr default_value;
  int pos = 0;
};

enum class StmtKind {
  kSelect,
  kInsert,
  kUpdate,
  kDelete,
  kCreateTable,
  kCreateIndex,
  kDropTable,
  kDropIndex,
  kCreateUser,
  kAlterUser,
  kDropUser,
  kAlterSession,
  kCommit,
  kRollback,
  kBlock,
  kGrant,
};

struct Assignment {
  std::string column;
  int pos = 0;
  ExprPtr value;
  int column_index = -1;  // set by the typer
};

struct Statement {
  StmtKind kind = StmtKind::kSelect;
  std::unique_ptr<Select> select;    // SELECT, INSERT ... SELECT
  TableRef table;                    // INSERT/UPDATE/DELETE target, CREATE INDEX table
  std::vector<std::string> columns;  // INSERT column list
  std::vector<int> column_pos;
  std::vector<ExprPtr> values;   // INSERT VALUES
  std::vector<Assignment> sets;  // UPDATE
  ExprPtr where;                 // UPDATE/DELETE

  // DDL
  std::vector<std::string> name;  // [schema,] object
  std::vector<ColumnDef> column_defs;
  std::vector<std::vector<std::string>> unique_keys;  // table-level UNIQUE / PRIMARY KEY
  std::vector<bool> unique_is_primary;
  bool unique = false;                                      // CREATE UNIQUE INDEX
  std::vector<std::pair<std::string, bool>> index_columns;  // name, descending
  bool cascade = false;
  std::string password;          // CREATE/ALTER USER
  std::string parameter, value;  // ALTER SESSION SET p = v
  // Anonymous block: the procedures it calls (name and position); empty for NULL;.
  std::vector<std::pair<std::string, int>> calls;
  std::vector<int> call_lines, call_columns;

  // Bind placeholders in order of first appearance.
  std::vector<std::string> binds;
};

}  // namespace kor::ora

#endif
