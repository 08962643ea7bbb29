#include "session.h"

#include <sys/stat.h>

#include <cerrno>

#include "config.h"
#include "cursor.h"
#include "errors.h"
#include "ascii.h"

namespace kor::ora {
namespace {

bool MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '/') {
      if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (k < path.size()) cur.push_back(path[k]);
  }
  return true;
}

}  // namespace

std::unique_ptr<Session> Session::Logon(const std::string& user, const std::string& password,
                                        const std::string& alias) {
  auto folder = AliasFolder(alias);
  if (!folder) Throw(kUnknownAlias);
  if (!MakeDirs(*folder))
    throw OraError(1034, "ORA-01034: ORACLE not available (cannot create " + *folder + ")");
  std::unique_ptr<Session> s(new Session());
  s->user_ = AsciiUpper(user);
  s->path_ = *folder + "/oracle.db";
  s->lock_wait_ms_ = LockWaitMs();
  s->nls_.linguistic_order = LinguisticOrder();
  s->main_ = OpenConnection(s->path_, true, &s->nls_, s->lock_wait_ms_);
  EnsureDatabase(s->main_.get());
  if (s->user_.empty() || !CheckPassword(s->main_.get(), s->user_, password)) Throw(kInvalidLogon);
  s->catalog_ = SqliteCatalog(s->main_.get());
  return s;
}

Session::~Session() {
  // Cursors still open lose their session with it.
  std::set<Cursor*> open = cursors_;
  for (Cursor* c : open) c->Orphan();
  if (in_txn_) sqlite3_exec(main_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Session::LockWrite(bool nowait) {
  if (nowait) sqlite3_busy_timeout(main_.get(), 0);
  int rc = sqlite3_exec(main_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (nowait) sqlite3_busy_timeout(main_.get(), lock_wait_ms_);
  if (rc == SQLITE_OK) return;
  if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
    if (nowait) Throw(kResourceBusy);
    Throw(kLockTimeout, {"(another session's transaction)"});
  }
  ThrowSqlite(main_.get(), rc);
}

void Session::BeginWrite(bool nowait) {
  if (in_txn_) return;
  LockWrite(nowait);
  in_txn_ = true;
}

void Session::FinishWrite(bool ok) {
  if (!in_txn_) return;
  if (sqlite3_get_autocommit(main_.get())) {  // SQLite gave the transaction up
    in_txn_ = false;
    return;
  }
  if (!autocommit_) return;
  if (ok) {
    Commit();
  } else {
    Rollback();
  }
}

void Session::CheckWriteLock(bool nowait) {
  if (in_txn_) return;
  LockWrite(nowait);
  sqlite3_exec(main_.get(), "COMMIT", nullptr, nullptr, nullptr);
}

void Session::Commit() {
  if (!in_txn_) return;
  DrainMainResults(nullptr);
  int rc = sqlite3_exec(main_.get(), "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    int code = rc;
    sqlite3_exec(main_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    in_txn_ = false;
    ThrowSqlite(main_.get(), code);
  }
  in_txn_ = false;
}

void Session::Rollback() {
  if (!in_txn_) return;
  DrainMainResults(nullptr);
  sqlite3_exec(main_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  in_txn_ = false;
}

void Session::RunDdl(const std::function<void()>& body) {
  Commit();
  LockWrite(false);
  in_txn_ = true;
  try {
    body();
  } catch (...) {
    Rollback();
    throw;
  }
  Commit();
}

Db Session::AcquireReader() {
  if (!idle_readers_.empty()) {
    Db db = std::move(idle_readers_.back());
    idle_readers_.pop_back();
    return db;
  }
  return OpenConnection(path_, false, &nls_, lock_wait_ms_);
}

void Session::ReleaseReader(Db db) {
  if (!db) return;
  if (idle_readers_.size() < 8) idle_readers_.push_back(std::move(db));
}

void Session::DrainMainResults(const Cursor* except) {
  for (Cursor* c : cursors_)
    if (c != except && c->ActiveOn(main_.get())) c->Drain();
}

}  // namespace kor::ora
