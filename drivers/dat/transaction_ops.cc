// DatTable: LOGOUT, COMMIT and ROLLBACK, and the recovery of a transaction a
// dead station left behind. The journal itself (txn/) knows files only as
// handles; this file tells it which handles belong to a table, when they
// open and close, and brings the table's cached images (header, key roots,
// memo header, current record) back in line after a rollback.
//
// The transaction is the library's, not a table's: the runtime sends LOGOUT,
// COMMIT and ROLLBACK to every file of its transaction, the first COMMIT or
// ROLLBACK does the work for all of them and the others find it over.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kor/services.h"
#include "table.h"
#include "txn/txn.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

// The open tables taking part in the library's transaction: a rollback
// re-reads each of them, whichever table's ROLLBACK did the work.
std::vector<DatTable*>& Participants() {
  static std::vector<DatTable*> tables;
  return tables;
}

// A key file reset while its table takes part keeps writing through the
// handle the journal already knows (its images name that handle's file
// number), so the store borrows the old key file's handle instead of opening
// a new one.
class JournalledKeyStore final : public KeyStore {
 public:
  explicit JournalledKeyStore(p::File* file) : file_(file) {}
  p::Status ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) override {
    return file_->ReadAt(offset, out.data(), out.size(), got);
  }
  p::Status WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return JournalWrite(*file_, offset, data);
  }
  p::Status Flush() override { return file_->Flush(); }
  p::Status Truncate(uint64_t size) override { return txn::Library().SetSize(*file_, size); }
  p::File* file() override { return file_; }

 private:
  p::File* file_;
};

}  // namespace

void InstallTransactionStops() {
  static const bool installed = [] {
    txn::Library().SetFatalStop(
        [](int code, std::string_view text) { Kor$rterr(code, std::string(text).c_str()); });
    return true;
  }();
  (void)installed;
}

int RecoverDeadTransaction(const std::string& data_path) {
  InstallTransactionStops();
  bool found = false;
  const int rc = txn::Library().Recover(data_path, {}, &found);
  if (!found) return kNothingToRecover;
  return rc;
}

std::vector<p::File*> DatTable::TxnMembers() {
  std::vector<p::File*> files;
  if (memo_file_.is_open()) files.push_back(&memo_file_);
  for (KeyState& k : keys_)
    if (k.file.is_open())
      if (p::File* f = k.file.store()->file(); f != nullptr && f->is_open()) files.push_back(f);
  return files;
}

void DatTable::TxnNoteHandles() {
  txn::Transaction& lib = txn::Library();
  if (data_.is_open()) lib.Opened(data_);
  for (p::File* f : TxnMembers()) {
    lib.Opened(*f);
    if (flags_ & kPrivInTransaction) lib.Join(*f, data_);
  }
}

void DatTable::TxnClosing() {
  txn::Transaction& lib = txn::Library();
  for (p::File* f : TxnMembers()) lib.Closing(*f);
  lib.Closing(data_);
  if (!txn_retired_keys_.empty()) {
    // The key files in use borrow their handles from the retired ones:
    // closed first, while the handles still exist.
    for (KeyState& k : keys_) (void)k.file.Close();
    txn_retired_keys_.clear();
  }
  std::erase(Participants(), this);
  flags_ &= ~kPrivInTransaction;
}

int DatTable::TxnRecoverAtOpen() {
  if (recover_seconds_ <= 0 || (flags_ & kPrivInTransaction)) return 0;
  int rc = RecoverDeadTransaction(name_);
  if (rc == kNothingToRecover) return 0;
  // A live station is still inside its transaction: a shared open goes on
  // beside it, an exclusive one could not have the file anyway.
  if (rc == KOR_ERR_TXN_ACTIVE) return (flags_ & kPrivDenyNone) ? 0 : KOR_ERR_TXN_ACTIVE;
  if (rc != 0) return rc;
  return ReadHeader();
}

int DatTable::TxnResetKey(size_t key) {
  KeyState& ks = keys_[key];
  p::File* file = ks.file.is_open() ? ks.file.store()->file() : nullptr;
  if (file == nullptr || !file->is_open()) return KOR_ERR_INVALID_KEY_FILE;
  KeyFile fresh;
  int rc =
      KeyFile::Create(std::make_unique<JournalledKeyStore>(file), desc_.keys[key].decl, &fresh);
  if (rc != 0) return rc;
  fresh.SetShared((flags_ & kPrivDenyNone) != 0);
  txn_retired_keys_.push_back(std::move(ks.file));
  ks.file = std::move(fresh);
  return 0;
}

// What a rollback may have put back under an open table: the header, key
// headers and roots, the memo header. The current record and every running
// sequence are forgotten. KOR_ERR_INVALID_DATA for a header that no longer reads.
int DatTable::TxnReload() {
  current_ = 0;
  watched_ = 0;
  seq_ = Sequence{};
  memo_read_ = false;
  flags_ &= ~(kPrivCurrent | kPrivHeaderPending);
  if (!data_.is_open()) return 0;
  int rc = ReadHeader();
  for (KeyState& k : keys_) {
    k.excluded = true;
    k.image.clear();
    if (k.file.is_open()) {
      k.file.Invalidate();
      if (const int r = k.file.Refresh(); rc == 0) rc = r;
    }
  }
  if (memo_file_.is_open())
    if (const int r = ReadMemoHeader(); rc == 0) rc = r;
  return rc;
}

int DatTable::Logout() {
  InstallTransactionStops();
  if (!data_.is_open()) return KOR_ERR_NOT_OPEN;
  // The journal must see every write from here on, and none kept from before.
  if (int settled = SettleWrites(); settled != 0) return settled;
  const std::vector<p::File*> members = TxnMembers();
  const int rc = txn::Library().Logout(data_, members);
  if (rc != 0 && rc != KOR_ERR_TXN_ACTIVE) return rc;
  // KOR_ERR_TXN_ACTIVE (an unfinished transaction of this program was rolled back and its
  // journal taken over) still leaves the table taking part.
  flags_ |= kPrivInTransaction;
  auto& tables = Participants();
  if (std::find(tables.begin(), tables.end(), this) == tables.end()) tables.push_back(this);
  return rc;
}

int DatTable::Commit() {
  txn::Transaction& lib = txn::Library();
  int rc = 0;
  if (lib.active()) {
    // Deleting the journal is the point of no return: what the transaction
    // wrote must be on the disk before it goes.
    for (DatTable* t : Participants()) {
      int f = t->data_.is_open() ? OsError(t->data_.Flush()) : 0;
      if (f == 0) f = t->FlushMemoFile();
      for (KeyState& k : t->keys_)
        if (f == 0 && k.file.is_open()) f = k.file.Flush();
      if (rc == 0) rc = f;
    }
    if (rc != 0) return rc;
    rc = lib.Commit();
    if (rc != 0) return rc;
    for (DatTable* t : Participants()) t->flags_ &= ~kPrivInTransaction;
    Participants().clear();
  }
  flags_ &= ~kPrivInTransaction;
  return rc;
}

int DatTable::Rollback() {
  txn::Transaction& lib = txn::Library();
  int rc = 0;
  std::vector<DatTable*> tables;
  if (lib.active()) {
    rc = lib.Rollback();
    tables = std::move(Participants());
    Participants().clear();
  }
  if ((flags_ & kPrivInTransaction) &&
      std::find(tables.begin(), tables.end(), this) == tables.end())
    tables.push_back(this);
  for (DatTable* t : tables) {
    t->flags_ &= ~kPrivInTransaction;
    const int r = t->TxnReload();
    if (t == this && rc == 0) rc = r;
  }
  return rc;
}

}  // namespace kor::dat
