// A logged-on session: one user of one database. It owns the main SQLite
// connection, through which every write goes, and a pool of reader
// connections on which queries outside a write transaction run, so that
// each query reads the data committed when it started (Oracle's statement
// level read consistency) however long another result stays open.
//
// Transactions: SQLite has one writer per database, so the first statement
// that writes takes the database's write lock (BEGIN IMMEDIATE, waiting up
// to LockWait seconds for another writer, ORA-04021 after that, or ORA-00054
// at once for FOR UPDATE NOWAIT) and keeps it until commit or rollback; in
// auto-commit mode every statement commits at once. DDL commits what is
// pending and commits itself, as Oracle's does.
#ifndef KOR_OCI_SRC_SESSION_H
#define KOR_OCI_SRC_SESSION_H

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlite_catalog.h"
#include "sqlite_db.h"
#include "sqlite_functions.h"

namespace kor::ora {

class Cursor;

class Session {
 public:
  // Logs user on to the database of alias (created when new). Throws
  // ORA-12154 for an unknown alias, ORA-01017 for a wrong user or password.
  static std::unique_ptr<Session> Logon(const std::string& user, const std::string& password,
                                        const std::string& alias);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& user() const { return user_; }
  NlsSettings& nls() { return nls_; }
  SqliteCatalog& catalog() { return catalog_; }
  sqlite3* main() const { return main_.get(); }

  bool autocommit() const { return autocommit_; }
  void SetAutocommit(bool on) { autocommit_ = on; }
  bool InTransaction() const { return txn_.has_value(); }

  void Commit();
  void Rollback();
  // Takes the write lock for a statement (no-op inside a transaction).
  void BeginWrite(bool nowait);
  // Ends a writing statement: auto-commit commits a success and rolls back a
  // failure; inside a transaction only the failed statement is undone.
  void FinishWrite(bool ok);
  // FOR UPDATE in auto-commit mode: waits for (or with nowait, fails on)
  // another writer, without keeping the lock.
  void CheckWriteLock(bool nowait);
  // Runs DDL: commits what is pending, then runs and commits body alone.
  void RunDdl(const std::function<void()>& body);

  Db AcquireReader();
  void ReleaseReader(Db db);

  void Attach(Cursor* c) { cursors_.insert(c); }
  void Detach(Cursor* c) { cursors_.erase(c); }
  // Reads every open result on the main connection to its end, so that a
  // write or the end of the transaction does not change what it delivers.
  void DrainMainResults(const Cursor* except);

  // Held by every entry-point call on the session or its cursors, so that
  // two threads sharing one logon take turns.
  std::recursive_mutex mu;

  // The last error, for oerhms.
  int last_error_code = 0;
  std::string last_error_text;

 private:
  Session() = default;
  // Takes the database's write lock: waits up to LockWait seconds
  // (ORA-04021 after that), or with nowait fails at once with ORA-00054.
  WriteTransaction LockWrite(bool nowait);

  std::string user_;
  std::string path_;
  NlsSettings nls_;
  Db main_;
  SqliteCatalog catalog_{nullptr};
  std::vector<Db> idle_readers_;
  std::set<Cursor*> cursors_;
  bool autocommit_ = true;
  int lock_wait_ms_ = 10000;
  // The open transaction, from the first write to commit or rollback.
  // Declared after main_: a session that goes without ending it (logging
  // off, or a client that never called ocom) rolls it back before the
  // connection closes.
  std::optional<WriteTransaction> txn_;
};

}  // namespace kor::ora

#endif
