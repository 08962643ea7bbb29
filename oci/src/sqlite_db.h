// SQLite handles with RAII, connection set-up, and SQLite failures turned
// into Oracle errors.
#ifndef KOR_OCI_SRC_SQLITE_DB_H
#define KOR_OCI_SRC_SQLITE_DB_H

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

// The database's write lock held as a transaction, for one scope or moved
// to an owner that keeps it across calls (a session's open transaction).
// Taking it is BEGIN IMMEDIATE, so a writer waits for another one at the
// start, never halfway through its statements; leaving it without Commit
// rolls back whatever was written under it.
class WriteTransaction {
 public:
  // Waits up to the connection's busy time for the lock; throws ORA-04021
  // when another writer still holds it, the SQLite error otherwise.
  explicit WriteTransaction(sqlite3* db);
  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&& other) noexcept;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() { Rollback(); }

  // Makes the changes durable and gives the lock up; on failure the
  // transaction stays open and is rolled back when the guard goes.
  void Commit();
  // Undoes the changes and gives the lock up (nothing when already ended).
  void Rollback() noexcept;

 private:
  sqlite3* db_;
};

// The connection's busy wait set to `ms` for one scope, then set back.
class ScopedBusyTimeout {
 public:
  ScopedBusyTimeout(sqlite3* db, int ms, int restore_ms) : db_(db), restore_ms_(restore_ms) {
    sqlite3_busy_timeout(db_, ms);
  }
  ~ScopedBusyTimeout() { sqlite3_busy_timeout(db_, restore_ms_); }
  ScopedBusyTimeout(const ScopedBusyTimeout&) = delete;
  ScopedBusyTimeout& operator=(const ScopedBusyTimeout&) = delete;

 private:
  sqlite3* db_;
  int restore_ms_;
};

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

#endif
