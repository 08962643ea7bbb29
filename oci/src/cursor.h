// A cursor: one parsed statement with its binds and defines, executed on
// its session and fetched in arrays. The Oracle text is parsed and typed at
// parse time (so that describe works before execution); the SQLite text is
// made at execution from the types of the bound values, and kept while
// they stay the same, so re-executing with new values costs one reset.
#ifndef KOR_OCI_SRC_CURSOR_H
#define KOR_OCI_SRC_CURSOR_H

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ast.h"
#include "convert.h"
#include "errors.h"
#include "sqlite_db.h"

namespace kor::ora {

class Session;

struct ColumnDescription {
  std::string name;  // client character set
  int dbtype = 1;
  int dbsize = 0;
  int dsize = 0;
  int precision = 0;
  int scale = 0;
  bool nullable = true;
};

class Cursor {
 public:
  explicit Cursor(Session& session);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Session* session() const { return session_; }
  // The session went away: every later call answers ORA-01012.
  void Orphan();

  void Parse(std::string_view client_sql, bool deferred);
  void Bind(const std::string& name, const BindSpec& bind);
  void Define(int pos, const DefineSpec& define);
  ColumnDescription Describe(int pos) const;
  void Execute();
  // Fetches up to nrows rows; answers how many came (fewer: the end).
  int Fetch(int nrows);
  // Whether the query has a row the fetches have not delivered yet (read
  // ahead and kept for the next fetch).
  bool HasMoreRows();
  void Cancel();

  uint32_t RowsProcessed() const { return rows_; }
  int StatementType() const { return statement_type_; }
  bool ActiveOn(sqlite3* db) const;
  void Drain();

 private:
  void RequireSession() const;
  void Compile(sqlite3* conn);
  void BindValues();
  void ExecuteQuery();
  void ExecuteDml();
  void ExecuteOther();
  [[noreturn]] void Fail(sqlite3* db, int rc);
  void WriteRow(int row, bool& null_no_ind, bool& trunc_no_ind);
  void WriteStoredRow(const std::vector<Value>& values, int row, bool& null_no_ind,
                      bool& trunc_no_ind);
  void ResetResult();

  Session* session_;
  // parsed
  bool parsed_ = false;
  std::string sql_;  // UTF-8
  StmtKind kind_ = StmtKind::kSelect;
  int statement_type_ = 0;
  bool for_update_ = false, nowait_ = false;
  bool executed_at_parse_ = false;
  std::vector<std::string> bind_names_;
  std::vector<OutputColumn> outputs_;
  // binds and defines
  std::map<std::string, BindSpec> binds_;
  std::vector<std::optional<DefineSpec>> defines_;
  // compiled
  std::string compiled_sig_;
  int64_t compiled_version_ = -1;
  std::string compiled_sql_;
  std::vector<SqlType> result_types_;
  Db reader_;
  StmtPtr stmt_;
  sqlite3* stmt_conn_ = nullptr;
  // result
  bool executed_ = false;
  bool have_row_ = false;
  bool done_ = true;
  bool drained_ = false;
  std::deque<std::vector<Value>> rows_kept_;
  std::optional<OraError> drain_error_;
  uint32_t rows_ = 0;
};

}  // namespace kor::ora

#endif
