/*
 * Carries out logon and the write-transaction rules on the main connection. Logon prepares the
 * database folder and schema before it checks the password. Each writing statement is wrapped in
 * BeginWrite and FinishWrite around txn_. Commit and Rollback first drain results still open on
 * the main connection. Query connections are reused through a small idle pool.
 */
#include "session.h"

#include "ascii.h"
#include "config.h"
#include "cursor.h"
#include "errors.h"

namespace kor::ora {

std::unique_ptr<Session> Session::Logon(const std::string& user, const std::string& password,
                                        const std::string& alias) {
  auto folder = AliasFolder(alias);
  if (!folder) Throw(kUnknownAlias);
  MakeDatabaseFolder(*folder);
  std::unique_ptr<Session> s(new Session());
  s->user_ = AsciiUpper(user);
  s->path_ = *folder + "/oracle.db";
  s->lock_wait_ms_ = LockWaitMs();
  s->nls_.linguistic_order = LinguisticOrder();
  s->main_ = OpenConnection(s->path_, true, &s->nls_, s->lock_wait_ms_);
  EnsureDatabase(s->main_.get());
  // The password is checked only after EnsureDatabase, so a new database already holds its default
  // users. An empty user name is refused before any lookup.
  if (s->user_.empty() || !CheckPassword(s->main_.get(), s->user_, password)) Throw(kInvalidLogon);
  s->catalog_ = SqliteCatalog(s->main_.get());
  return s;
}

Session::~Session() {
  // Cursors still open lose their session with it; then txn_ goes, rolling
  // back what was not committed.
  std::set<Cursor*> open = cursors_;
  for (Cursor* c : open) c->Orphan();
}

WriteTransaction Session::LockWrite(bool nowait) {
  if (!nowait) return WriteTransaction(main_.get());
  ScopedBusyTimeout NoWait(main_.get(), 0, lock_wait_ms_);
  try {
    return WriteTransaction(main_.get());
  } catch (const OraError& e) {
    if (e.code() == kLockTimeout) Throw(kResourceBusy);
    throw;
  }
}

void Session::BeginWrite(bool nowait) {
  if (txn_) return;
  txn_.emplace(LockWrite(nowait));
}

void Session::FinishWrite(bool ok) {
  if (!txn_) return;
  // If SQLite has ended the transaction itself, the connection is back in autocommit, so txn_ is
  // dropped without issuing COMMIT or ROLLBACK.
  if (sqlite3_get_autocommit(main_.get())) {  // SQLite gave the transaction up
    txn_.reset();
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
  if (txn_) return;
  // Taking the lock and at once committing an empty transaction shows that no other writer holds
  // it, while keeping nothing.
  LockWrite(nowait).Commit();
}

void Session::Commit() {
  if (!txn_) return;
  DrainMainResults(nullptr);
  // The session's transaction ends here whatever COMMIT answers: a failed
  // commit is rolled back as `ending` goes.
  WriteTransaction ending = std::move(*txn_);
  txn_.reset();
  ending.Commit();
}

void Session::Rollback() {
  if (!txn_) return;
  DrainMainResults(nullptr);
  txn_.reset();
}

void Session::RunDdl(const std::function<void()>& body) {
  Commit();
  WriteTransaction ddl = LockWrite(false);
  body();  // a failure rolls the DDL back as `ddl` goes
  ddl.Commit();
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
  // At most eight idle readers are kept; a surplus one is dropped here rather than pooled.
  if (idle_readers_.size() < 8) idle_readers_.push_back(std::move(db));
}

void Session::DrainMainResults(const Cursor* except) {
  for (Cursor* c : cursors_)
    if (c != except && c->ActiveOn(main_.get())) c->Drain();
}

}  // namespace kor::ora
