/*
 * Wraps SQLite for the library's own use. Every failing result code goes through ThrowSqlite,
 * which turns an ORA- message raised inside a registered function back into that OraError and maps
 * other codes to Oracle errors. Stmt prepares, binds and steps statements, throwing on failure.
 * WriteTransaction takes the write lock with BEGIN IMMEDIATE and gives it up by Commit or
 * Rollback, clearing its handle so the destructor never ends a transaction twice. OpenConnection
 * sets up each new connection before handing it out.
 */
#include "sqlite_db.h"

#include <cstdlib>
#include <utility>

#include "errors.h"
#include "nesting.h"

namespace kor::ora {

int OracleCodeOf(std::string_view m) {
  // Takes the five digits after "ORA-" and needs at least ten characters, so "ORA-01722:" gives
  // 1722 while "ORA-1722" or "ORA-0172x" gives 0.
  if (m.size() < 10 || m.substr(0, 4) != "ORA-") return 0;
  int code = 0;
  for (size_t k = 4; k < 9; ++k) {
    if (m[k] < '0' || m[k] > '9') return 0;
    code = code * 10 + (m[k] - '0');
  }
  return code;
}

void ThrowSqlite(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (int code = OracleCodeOf(msg)) throw OraError(code, msg);
  // The statement passes one of SQLite's own limits (nesting within ours
  // but deeper than SQLite takes, too many arguments): the client's
  // statement is at fault, not the library.
  if (int code = SqliteLimitError(msg)) Throw(code, {std::to_string(kMaxNesting)});
  // Masking with 0xFF folds the extended codes switched on in OpenConnection back to their primary
  // code, so SQLITE_IOERR_WRITE lands on the SQLITE_IOERR case.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: Throw(kLockTimeout, {""});
    case SQLITE_NOMEM: Throw(kOutOfMemory);
    case SQLITE_FULL: Throw(kCannotExtend);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: Throw(kBlockCorrupted, {" (" + msg + ")"});
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM: Throw(kIoError, {" (" + msg + ")"});
    default: Throw(kInternal, {msg});
  }
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  // The handle is owned before rc is checked, so a statement returned along with a failure is
  // still finalized when the throw unwinds.
  st_.reset(st);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

Stmt& Stmt::Bind(int idx, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away once Bind
  // returns.
  sqlite3_bind_text(st_.get(), idx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::Bind(int idx, int64_t v) {
  sqlite3_bind_int64(st_.get(), idx, v);
  return *this;
}
Stmt& Stmt::BindBlob(int idx, std::string_view bytes) {
  sqlite3_bind_blob(st_.get(), idx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Stmt::Step() {
  int rc = sqlite3_step(st_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // ThrowSqlite never returns, so this path needs no return value.
  ThrowSqlite(db_, rc);
}

std::string Stmt::Text(int col) const {
  // Reading the column as a blob keeps embedded NUL bytes; a NULL or empty value comes back as an
  // empty string.
  const void* p = sqlite3_column_blob(st_.get(), col);
  int n = sqlite3_column_bytes(st_.get(), col);
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_.get(), col); }
bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_.get(), col) == SQLITE_NULL; }

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (err) sqlite3_free(err);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
}

WriteTransaction::WriteTransaction(sqlite3* db) : db_(db) {
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  db_ = nullptr;  // nothing to roll back
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED)
    Throw(kLockTimeout, {"(another session's transaction)"});
  ThrowSqlite(db, rc);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

WriteTransaction& WriteTransaction::operator=(WriteTransaction&& other) noexcept {
  if (this != &other) {
    // The transaction this guard holds is rolled back before it takes the other's, so one guard
    // never holds two.
    Rollback();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void WriteTransaction::Commit() {
  if (!db_) return;
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(db_, rc);
  db_ = nullptr;
}

void WriteTransaction::Rollback() noexcept {
  sqlite3* db = std::exchange(db_, nullptr);
  // SQLite may have ended the transaction itself (a failure that rolls it
  // back); a ROLLBACK then has nothing to do.
  if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Db OpenConnection(const std::string& path, bool create, const NlsSettings* nls, int busy_ms) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Wrapped at once, so a handle SQLite returns together with a failed open is still closed when
  // ThrowSqlite throws.
  Db db(raw);
  if (rc != SQLITE_OK) ThrowSqlite(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_ms);
  Exec(raw, "PRAGMA journal_mode=WAL");
  Exec(raw, "PRAGMA synchronous=FULL");
  Exec(raw, "PRAGMA case_sensitive_like=ON");
  Exec(raw, "PRAGMA foreign_keys=OFF");
  RegisterOracleFunctions(raw, nls);
  return db;
}

}  // namespace kor::ora
