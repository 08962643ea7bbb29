// SQLite handles with RAII, connection set-up, and SQLite failures turned
// into Oracle errors.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "sqlite_functions.h"

namespace kor::ora {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// A prepared statement for the library's own queries on its catalogue.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt& Bind(int idx, std::string_view text);
  Stmt& Bind(int idx, int64_t v);
  Stmt& BindBlob(int idx, std::string_view bytes);
  bool Step();  // true: a row; throws on failure
  void Run() {
    while (Step()) {
    }
  }
  std::string Text(int col) const;
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  sqlite3_stmt* get() const { return st_.get(); }

 private:
  sqlite3* db_;
  StmtPtr st_;
};

// Runs SQL without results; throws on failure.
void Exec(sqlite3* db, const std::string& sql);

// Opens the database file (created when create is true) without SQLite's own
// locking (every call on a session holds the session's mutex); WAL mode, busy
// wait busy_ms, case-sensitive LIKE, and the ora_* functions bound to nls.
Db OpenConnection(const std::string& path, bool create, const NlsSettings* nls, int busy_ms);

// Throws the Oracle error for SQLite result code rc on db. A message that
// already is an Oracle message ("ORA-01722: ...", from an ora_* function)
// becomes that error.
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc);

// "ORA-nnnnn: text" -> the OraError it describes, or code 0 when the text is
// no Oracle message.
int OracleCodeOf(std::string_view message);

}  // namespace kor::ora
