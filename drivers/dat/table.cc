// DatTable: files, header, open/create and the file-level operations.
#include "table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "key/write_behind.h"
#include "kor/services.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "txn/txn.h"

namespace kor::dat {

namespace p = kor::platform;

// Turns a platform Status into the runtime's int code through txn::ErrorCode. The Journal, header,
// settle, remove and copy paths all report failures through this one mapping.
int OsError(const p::Status& status) {
  // A write the journal refused (its before-image could not be saved) is
  // KOR_ERR_JOURNAL.
  return txn::ErrorCode(status);
}

// Every byte the driver writes to one of a table's files passes here: this is
// where the transaction journal saves the before-image of a write.
//
// A write of no bytes is never asked for by a sound caller; on the system
// this format comes from it cut the file at the write position, so it stops
// the program instead of silently doing nothing (or worse).
p::Status JournalWrite(p::File& file, uint64_t offset, std::span<const uint8_t> data) {
  if (data.empty()) {
    const std::string text = "ERROR - TRUNCATING FILE AT " + std::to_string(offset);
    Kor$rterr(KOR_ERR_ACCESS_DENIED, text.c_str());
  }
  // When write-behind keeps this file, behind::Keep takes the bytes and sets kept. Only otherwise
  // is the write done at once through txn::GuardedWrite. Kept bytes go out later through the
  // writer given to behind::Defer in ChooseWriteBehind.
  if (p::Status kept; behind::Keep(file, offset, data, &kept)) return kept;
  return txn::GuardedWrite(file, offset, data);
}

DatTable::DatTable(KorFileBlock* block, std::string name, std::string owner, const KeyText* text)
    : block_(block), name_(std::move(name)), owner_(std::move(owner)), text_(text) {}

DatTable::~DatTable() {
  // A state destroyed without CLOSE gives back what other stations wait for.
  if (data_.is_open()) {
    (void)ReleaseHold();
    // Only a LOCK this table took itself (kPrivLockedHere) is undone. The hold is given back
    // first, then CloseAll settles any kept writes.
    if (flags_ & kPrivLockedHere) (void)Unlock();
  }
  CloseAll();
}

int DatTable::Journal(p::File& file, uint64_t offset, std::span<const uint8_t> data) {
  return OsError(JournalWrite(file, offset, data));
}

std::string DatTable::MemoName() const { return MemoFileName(name_); }

// The order matters: the data file first, then the memo file when declared, then one file per
// non-dynamic key in declaration order. Remove and CopyOrRename rely on index 0 being the data
// file and index 1 being the memo.
std::vector<std::string> DatTable::FileSet() const {
  std::vector<std::string> files{name_};
  if (decl_.memo) files.push_back(MemoName());
  for (size_t i = 0; i < desc_.keys.size(); ++i)
    if (!desc_.keys[i].dynamic)
      files.push_back(KeyFileName(name_, static_cast<int>(i) + 1, desc_.keys[i].index));
  return files;
}

// Key files open with the same access and share flags the data file was opened with. A create adds
// O_CREAT|O_TRUNC, so an existing key file of that name is cut to nothing.
p::OpenOptions DatTable::KeyOptions(bool create) const {
  int oflag = oflag_ | p::kO_BINARY;
  if (create) oflag |= p::kO_CREAT | p::kO_TRUNC;
  return p::OptionsFromSopen(oflag, shflag_);
}

int DatTable::OpenDataFile(int oflag, int shflag) {
  // Kept so that KeyOptions and MayDeferWrites can see how the data file was opened.
  oflag_ = oflag;
  shflag_ = shflag;
  p::OpenOptions options = p::OptionsFromSopen(oflag | p::kO_BINARY, shflag);
  if (oflag & p::kO_CREAT) options.permissions = 0x180;
  p::Status st = p::File::Open(name_, options, &data_);
  // Handles are noted with the transaction state only after a successful open.
  if (st.ok()) TxnNoteHandles();
  return OsError(st);
}

int DatTable::ReadHeader() {
  HeaderBytes b;
  size_t got = 0;
  p::Status st = behind::ReadAt(data_, 0, b.data(), b.size(), &got);
  if (!st.ok()) return OsError(st);
  // A file shorter than one header is invalid data rather than an OS error.
  if (got < b.size()) return KOR_ERR_INVALID_DATA;
  Header h;
  int rc = OpenHeader(b, has_key_, key_, &h);
  // header_ is replaced only when OpenHeader succeeds, so a failed read leaves the previous image
  // in place.
  if (rc != 0) return rc;
  header_ = h;
  return 0;
}

int DatTable::WriteHeader(bool stamp_time) {
  // A read-only table answers 0 without writing. Its pending flag stays as it is.
  if (flags_ & kPrivReadOnly) return 0;
  if (stamp_time) StampHeader(&header_);
  HeaderBytes b = SealHeader(header_, has_key_, key_);
  int rc = Journal(data_, 0, b);
  // The pending flag is cleared only when the write succeeded, so Close and Flush try again after
  // a failure.
  if (rc == 0) flags_ &= ~kPrivHeaderPending;
  return rc;
}

int DatTable::RefreshIfShared() {
  // The file is re-read only when it is shared deny-none and this station does not hold the header
  // lock. Otherwise the in-memory image is already current.
  if (!(flags_ & kPrivDenyNone) || (flags_ & kPrivHeaderLock)) return 0;
  return ReadHeader();
}

void DatTable::EndOperation() {
  UnlockHeader();
  for (auto& k : keys_)
    if (k.file.is_open()) k.file.EndOperation();
}

// Writes stay in memory only while nobody else can see the file: opened for
// writing deny-read or deny-all, in stream mode, and outside a transaction
// (whose journal must see every write as it happens).
bool DatTable::MayDeferWrites() const {
  // For example, a table opened deny-write has shflag_ kSH_DENYWR, which is neither of the two
  // allowed modes. It never keeps writes, even in stream mode.
  return data_.is_open() && !(flags_ & (kPrivWriteThrough | kPrivReadOnly | kPrivInTransaction)) &&
         (shflag_ == p::kSH_DENYRW || shflag_ == p::kSH_DENYRD);
}

std::vector<p::File*> DatTable::DeferrableFiles() {
  std::vector<p::File*> files;
  if (data_.is_open()) files.push_back(&data_);
  if (memo_file_.is_open()) files.push_back(&memo_file_);
  for (auto& k : keys_)
    if (k.file.is_open())
      if (p::File* f = k.file.store()->file()) files.push_back(f);
  return files;
}

void DatTable::ChooseWriteBehind() {
  // When keeping is not allowed, any writes kept earlier are put down now.
  if (!MayDeferWrites()) {
    (void)SettleWrites();
    return;
  }
  for (p::File* f : DeferrableFiles()) behind::Defer(*f, txn::GuardedWrite);
}

// The kept writes go out in the order a crash between them does least harm,
// the order of one unbuffered ADD: memo blocks, records, key entries, and the
// data file's header (which counts them) last.
int DatTable::SettleWrites() {
  p::Status st;
  // st keeps the first failure. Every file is still settled after an error.
  auto settle = [&](p::File& f, uint64_t from) {
    p::Status s = behind::Settle(f, from, false);
    if (st.ok()) st = s;
  };
  if (memo_file_.is_open()) settle(memo_file_, 0);
  // The data file starts from offset 1, so its header write at offset 0 is left for the final
  // loop. That loop settles every deferrable file from offset 0 after the key files.
  if (data_.is_open()) settle(data_, 1);
  for (auto& k : keys_)
    if (k.file.is_open())
      if (p::File* f = k.file.store()->file()) settle(*f, 0);
  for (p::File* f : DeferrableFiles()) {
    p::Status s = behind::Settle(*f, 0, true);
    if (st.ok()) st = s;
  }
  return OsError(st);
}

int DatTable::WriteOutKept() {
  int rc = SettleWrites();
  // Keeping starts again only if MayDeferWrites still allows it.
  ChooseWriteBehind();
  return rc;
}

void DatTable::CloseAll() {
  (void)SettleWrites();
  TxnClosing();
  UnlockHeader();
  for (auto& k : keys_)
    if (k.file.is_open()) (void)k.file.Close();
  keys_.clear();
  if (data_.is_open()) (void)data_.Close();
  // Only the three option bits a program sets with SEND survive a close. Every state bit is
  // cleared.
  flags_ &= (kPrivIgnoreStatus | kPrivIgnoreCorruptions | kPrivMaintainHeaderTime);
  current_ = 0;
  watched_ = 0;
  seq_ = Sequence{};
}

int DatTable::Prepare() {
  // The declaration and description are rebuilt from the control block on every Create, Open,
  // Remove and CopyOrRename.
  decl_ = DeclFromBlock(*block_, owner_);
  int rc = Describe(decl_, text_, &desc_);
  if (rc != 0) return rc;
  if (decl_.memo) {
    KorMemoBlock* m = block_->memos[0];
    memo_size_ = decl_.memo->size;
    // A runtime-supplied memo buffer is used as is. Otherwise memo_ owns a blank-filled buffer of
    // memo_size_ bytes, and the control block points into it.
    if (m->buffer == nullptr) {
      memo_.assign(memo_size_, ' ');
      m->buffer = memo_.data();
    }
  }
  // A table is owner-protected exactly when an owner string was given. key_ is derived from that
  // string.
  has_key_ = !owner_.empty();
  key_ = ScrambleKey(owner_);
  return 0;
}

char* DatTable::MemoBuffer() const {
  if (!decl_.memo) return nullptr;
  return block_->memos[0]->buffer;
}

int DatTable::Create() {
  // Without KOR_FA_CREATE on the control block, CREATE is refused before any file is touched.
  if (!(block_->attributes & KOR_FA_CREATE)) return KOR_ERR_NO_CREATE;
  if (data_.is_open()) CloseAll();
  int rc = Prepare();
  if (rc != 0) return rc;
  rc = OpenDataFile(p::kO_RDWR | p::kO_CREAT | p::kO_TRUNC, p::kSH_DENYNO);
  if (rc != 0) return rc;
  flags_ = (flags_ & (kPrivIgnoreStatus | kPrivIgnoreCorruptions | kPrivMaintainHeaderTime));

  header_ = Header{};
  header_.flags = kFlagCreated;
  if (has_key_) header_.flags |= kFlagOwner;
  if (decl_.attributes & KOR_FA_RECLAIM) header_.flags |= kFlagReclaim;
  if (decl_.attributes & KOR_FA_ENCRYPT) header_.flags |= kFlagEncrypt;
  header_.nkeys = static_cast<uint8_t>(desc_.StoredKeys());
  header_.nfields = static_cast<uint16_t>(desc_.fields.size());
  header_.npictures = static_cast<uint16_t>(desc_.pictures.size());
  header_.narrays = static_cast<uint16_t>(desc_.arrays.size());
  // The stored record length includes the status/pointer prefix. A 100-byte record is stored as
  // 100 + rec::kPrefixSize.
  header_.reclen = static_cast<uint16_t>(decl_.reclen + rec::kPrefixSize);
  header_.reserved.fill(' ');
  header_.memo_name.fill(' ');
  std::vector<uint8_t> description = desc_.Bytes(has_key_, key_);
  // Records begin right after the header and the description. This offset is also where Empty cuts
  // the file.
  header_.offset = static_cast<uint32_t>(hdr::kSize + description.size());
  header_.prefix = Padded<3>(desc_.prefix, '\0');
  header_.prefix_work = Padded<3>(desc_.key_prefix, '\0');

  std::vector<std::string> created{name_};
  // On any failure the table is closed and every file created so far is removed. A key or memo
  // file joins the list only after its own create succeeded.
  auto fail = [&](int code) {
    CloseAll();
    for (const auto& f : created) (void)p::RemoveFile(f);
    return code;
  };
  // The description goes in first. The header is written last, at 291, once the memo fields and
  // prefix are known.
  rc = Journal(data_, hdr::kSize, description);
  if (rc != 0) return fail(rc);
  for (size_t i = 0; i < desc_.keys.size(); ++i) {
    const KeyLayout& k = desc_.keys[i];
    if (k.dynamic) continue;
    std::string path = KeyFileName(name_, static_cast<int>(i) + 1, k.index);
    KeyFile kf;
    rc = KeyFile::Create(path, k.decl, KeyOptions(true), &kf);
    if (rc == 0) created.push_back(path);
    if (rc != 0) return fail(rc);
    rc = kf.Close();
    if (rc != 0) return fail(rc);
  }
  if (decl_.memo) {
    std::string memo = MemoName();
    rc = CreateMemoFile(memo);
    if (rc == 0) created.push_back(memo);
    if (rc != 0) return fail(rc);
    header_.flags |= kFlagMemo;
    header_.memo_len = static_cast<uint16_t>(decl_.memo->size);
    std::string base = p::BaseName(memo);
    size_t colon = base.find(':');
    if (colon != std::string::npos) base.erase(0, colon + 1);
    header_.memo_name = Padded<12>(base.substr(0, 12));
  }
  // When no file prefix was declared, the key prefix stands in its place.
  if (header_.prefix[0] == '\0') header_.prefix = header_.prefix_work;
  rc = WriteHeader(true);
  if (rc == 0) rc = OsError(data_.Flush());
  if (rc != 0) return fail(rc);
  // CREATE leaves the table closed; the caller must OPEN it.
  CloseAll();
  return 0;
}

int DatTable::Open(int32_t access_mode) {
  if (data_.is_open()) CloseAll();
  int rc = Prepare();
  if (rc != 0) return rc;
  // header_.reclen is 16-bit, so a longer declaration can never match a file.
  if (decl_.reclen + rec::kPrefixSize > 0xFFFF) return KOR_ERR_MISMATCH;
  // The low two bits are the access mode and the rest is the share flag. For example, 0x22 gives
  // oflag 2 and shflag 0x20.
  int oflag = access_mode & 3;
  int shflag = access_mode & ~3;
  rc = OpenDataFile(oflag, shflag);
  if (rc != 0) return rc;
  flags_ = (flags_ & (kPrivIgnoreStatus | kPrivIgnoreCorruptions | kPrivMaintainHeaderTime)) |
           kPrivWriteThrough;
  if (oflag == 0) flags_ |= kPrivReadOnly;
  // IGNORESTATUS would let this station write over other stations' holds
  // and deletions: never on a file they may be writing at the same time.
  if (shflag == p::kSH_DENYNO) flags_ = (flags_ | kPrivDenyNone) & ~kPrivIgnoreStatus;

  auto fail = [&](int code) {
    CloseAll();
    return code;
  };
  // LockHeader also brings a fresh header under deny-none, so only the other share modes read it
  // here.
  rc = LockHeader();
  if (rc == KOR_ERR_LOCKED)
    rc = KOR_ERR_ACCESS_DENIED;  // locked by another station: refused during OPEN
  if (rc == 0 && !(flags_ & kPrivDenyNone)) rc = ReadHeader();
  if (rc == 0) rc = TxnRecoverAtOpen();
  if (rc != 0) return fail(rc);

  // The declaration must match the file.
  const bool memo = decl_.memo.has_value();
  // Every stored count and flag must agree with the declaration, or OPEN fails with
  // KOR_ERR_MISMATCH and closes again.
  if (header_.reclen != decl_.reclen + rec::kPrefixSize ||
      ((header_.flags & kFlagMemo) != 0) != memo ||
      (memo && header_.memo_len != decl_.memo->size) ||
      ((header_.flags & kFlagOwner) != 0) != has_key_ ||
      ((header_.flags & kFlagEncrypt) != 0) != ((decl_.attributes & KOR_FA_ENCRYPT) != 0) ||
      header_.nkeys != desc_.StoredKeys() || header_.nfields != desc_.fields.size() ||
      header_.narrays != desc_.arrays.size())
    return fail(KOR_ERR_MISMATCH);
  // The bound keeps the description buffer below 16 MiB (1 << 24 bytes) even when the header is
  // damaged.
  if (header_.offset < hdr::kSize || header_.offset > (1u << 24)) return fail(KOR_ERR_INVALID_DATA);

  std::vector<uint8_t> area(header_.offset - hdr::kSize);
  size_t got = 0;
  p::Status st = behind::ReadAt(data_, hdr::kSize, area.data(), area.size(), &got);
  if (!st.ok()) return fail(OsError(st));
  if (got < area.size()) return fail(KOR_ERR_INVALID_DATA);
  StoredDescription stored;
  if (!ParseDescription(area, header_, has_key_, key_, hdr::kSize, &stored))
    return fail(KOR_ERR_INVALID_DATA);

  // Key descriptors that no longer match their declaration are rewritten
  // once their key file has passed its own checks.
  std::vector<size_t> rewrite;
  {
    // s counts only non-dynamic keys. That makes stored.keys[s] the descriptor of the i-th
    // declared key that has a file.
    size_t s = 0;
    for (size_t i = 0; i < desc_.keys.size(); ++i) {
      const KeyLayout& k = desc_.keys[i];
      if (k.dynamic) continue;
      const KeyDescriptor& f = stored.keys[s];
      const uint8_t checked = kKeyFlagsChecked;
      if (f.components.size() != k.descriptor.components.size() ||
          f.length != k.descriptor.length || (f.flags & checked) != (k.descriptor.flags & checked))
        rewrite.push_back(s);
      ++s;
    }
  }
  // io_ holds one stored record, prefix and data together.
  io_.assign(header_.reclen, 0);

  // Key files are opened and their entry counts checked before any descriptor is rewritten.
  rc = OpenKeys();
  if (rc != 0) return fail(rc);
  // A read-only table keeps its stored descriptors unchanged.
  if (!(flags_ & kPrivReadOnly)) {
    size_t s = 0;
    for (size_t i = 0; i < desc_.keys.size(); ++i) {
      if (desc_.keys[i].dynamic) continue;
      for (size_t r : rewrite) {
        // A descriptor whose component count differs is left alone. The in-place write at
        // key_offsets[s] only ever replaces one with the same number of components.
        if (r != s ||
            stored.keys[s].components.size() != desc_.keys[i].descriptor.components.size())
          continue;
        std::vector<uint8_t> bytes;
        AppendKey(desc_.keys[i].descriptor, &bytes);
        rc = Journal(data_, stored.key_offsets[s], bytes);
        if (rc != 0) return fail(rc);
      }
      ++s;
    }
  }
  if (memo) {
    rc = OpenMemoFile();
    if (rc != 0) return fail(rc);
  }
  TxnNoteHandles();
  current_ = 0;
  seq_ = Sequence{};
  return 0;
}

int DatTable::OpenKeys() {
  keys_.clear();
  keys_.resize(desc_.keys.size());
  // Live records are records minus deleted. With 10 records and 3 deleted, every key file must
  // hold 7 entries unless IGNORECORRUPTIONS is on.
  const uint32_t live = header_.records - header_.deleted;
  for (size_t i = 0; i < desc_.keys.size(); ++i) {
    const KeyLayout& k = desc_.keys[i];
    KeyState& ks = keys_[i];
    // A dynamic key keeps a default KeyState with a closed file.
    if (k.dynamic) continue;
    ks.path = KeyFileName(name_, static_cast<int>(i) + 1, k.index);
    int rc = KeyFile::Open(ks.path, k.decl, KeyOptions(false), &ks.file);
    if (rc != 0) return rc;
    ks.file.SetShared((flags_ & kPrivDenyNone) != 0);
    // Key-file writes go through the same JournalWrite as the data file.
    ks.file.SetWriteHook(JournalWrite);
    if (!(flags_ & kPrivIgnoreCorruptions)) {
      rc = ks.file.VerifyEntryCount(live);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int DatTable::Close() {
  if (!data_.is_open()) return 0;
  int rc = ReleaseHold();
  flags_ &= ~kPrivHoldArmed;
  // The hold time goes back to its default of no limit.
  hold_seconds_ = -1;
  if ((flags_ & kPrivHeaderPending) && !(flags_ & kPrivReadOnly)) {
    // Counts held back by stream-mode APPEND are written under the header lock before the files
    // close.
    int w = LockHeaderKeepCounts();
    if (w == 0) w = WriteHeader(true);
    if (rc == 0) rc = w;
  }
  // The file's LOCK goes with the station's last handle on it.
  if (flags_ & kPrivLockedHere) {
    int u = Unlock();
    if (rc == 0) rc = u;
  }
  // Kept writes go out before the memo file and the other handles close. rc keeps the first error
  // of every step.
  int s = SettleWrites();
  if (rc == 0) rc = s;
  CloseMemoFile();
  CloseAll();
  return rc;
}

// A pending header (APPEND in stream mode) carries counts newer than the
// file's; under deny-none only the lock is taken, the image is kept.
int DatTable::LockHeaderKeepCounts() {
  // Outside deny-none no other station can write the header, so no lock is taken.
  if (!(flags_ & kPrivDenyNone)) return 0;
  Header mine = header_;
  int rc = LockHeader();
  // LockHeader re-reads the header. Restoring the image keeps this station's newer counts for
  // WriteHeader.
  header_ = mine;
  return rc;
}

int DatTable::Flush() {
  // Stream mode ends even on a closed table.
  flags_ |= kPrivWriteThrough;
  if (!data_.is_open()) return 0;
  int rc = 0;
  if ((flags_ & kPrivHeaderPending) && !(flags_ & kPrivReadOnly)) {
    rc = LockHeaderKeepCounts();
    if (rc == 0) rc = WriteHeader(true);
    if (rc != 0) {
      (void)SettleWrites();
      return rc;
    }
  }
  if (flags_ & kPrivReadOnly) return 0;
  rc = SettleWrites();
  if (rc != 0) return rc;
  rc = OsError(data_.Flush());
  if (rc == 0) rc = FlushMemoFile();
  for (auto& k : keys_)
    if (rc == 0 && k.file.is_open()) rc = k.file.Flush();
  return rc;
}

void DatTable::Stream() {
  flags_ &= ~kPrivWriteThrough;
  // Keeping begins only if the share mode also allows it (see MayDeferWrites).
  ChooseWriteBehind();
}

int DatTable::Empty() {
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  if (flags_ & kPrivReadOnly) return KOR_ERR_ACCESS_DENIED;
  // Cutting files and re-creating key files: nothing may stay kept.
  int rc = SettleWrites();
  if (rc != 0) return rc;
  rc = LockHeader();
  if (rc != 0) return rc;
  header_.records = 0;
  header_.deleted = 0;
  header_.deleted_head = 0;
  header_.first_live = 0;
  header_.last_live = 0;
  rc = WriteHeader(true);
  // The data file is cut back to header plus description, so every record goes.
  if (rc == 0) rc = OsError(txn::Library().SetSize(data_, header_.offset));
  if (rc == 0) rc = ResetMemoFile();
  for (size_t i = 0; rc == 0 && i < keys_.size(); ++i) {
    KeyState& ks = keys_[i];
    if (desc_.keys[i].dynamic) continue;
    // Inside a transaction the key file is reset in place through the journal rather than
    // re-created.
    if (flags_ & kPrivInTransaction) {
      rc = TxnResetKey(i);
      ks.excluded = true;
      continue;
    }
    (void)ks.file.Close();
    rc = KeyFile::Create(ks.path, desc_.keys[i].decl, KeyOptions(true), &ks.file);
    if (rc == 0) {
      ks.file.SetShared((flags_ & kPrivDenyNone) != 0);
      ks.file.SetWriteHook(JournalWrite);
    }
    // After EMPTY there is no current record, so no key holds an entry for it.
    ks.excluded = true;
  }
  current_ = 0;
  flags_ &= ~kPrivCurrent;
  seq_ = Sequence{};
  // Writes may be kept again once the files are rebuilt.
  ChooseWriteBehind();
  return rc;
}

int DatTable::Remove() {
  int rc = Prepare();
  // Description errors are tolerated so that the files of a badly declared table can still be
  // removed.
  if (rc != 0 && rc != KOR_ERR_BAD_DESCRIPTION && rc != KOR_ERR_KEY_TOO_LONG) return rc;
  int first = 0;
  bool data = true;
  for (const auto& f : FileSet()) {
    p::Status st = p::RemoveFile(f);
    // A missing data file is an error, but a missing memo or key file (ENOENT) is not. The
    // remaining files are still removed, and the first error is answered.
    if (!st.ok() && (data || st.code() != ENOENT) && first == 0) first = OsError(st);
    data = false;
  }
  return first;
}

int DatTable::CopyOrRename(std::string_view target_in, bool rename) {
  int rc = Prepare();
  if (rc != 0 && rc != KOR_ERR_BAD_DESCRIPTION && rc != KOR_ERR_KEY_TOO_LONG) return rc;
  std::string target(target_in);
  while (!target.empty() && target.back() == ' ') target.pop_back();
  // A name of only spaces is refused.
  if (target.empty()) return KOR_ERR_BAD_NAME;
  const bool to_dir = p::IsDirectory(target);
  std::string tdat = target;
  if (!to_dir) {
    std::string base = p::BaseName(tdat);
    // A name with no extension gets ".DAT". For example, "BACKUP" becomes "BACKUP.DAT", and its
    // key names derive from that.
    if (base.find('.') == std::string::npos) tdat += ".DAT";
  }
  std::vector<std::string> sources = FileSet();
  std::vector<std::string> targets;
  for (const auto& s : sources) {
    if (to_dir) {
      // Into a directory each file keeps its base name.
      targets.push_back(p::JoinPath(target, p::BaseName(s)));
      continue;
    }
    if (targets.empty()) {
      targets.push_back(tdat);
    } else if (decl_.memo && targets.size() == 1) {
      targets.push_back(SiblingFileName(tdat, ".MEM"));
    }
  }
  if (!to_dir) {
    for (size_t i = 0; i < desc_.keys.size(); ++i)
      if (!desc_.keys[i].dynamic)
        targets.push_back(KeyFileName(tdat, static_cast<int>(i) + 1, desc_.keys[i].index));
  }
  for (size_t i = 0; i < sources.size() && i < targets.size(); ++i) {
    p::Status st = rename ? p::RenameFile(sources[i], targets[i], false)
                          : p::CopyFile(sources[i], targets[i], true);
    // As in Remove, only a missing data file stops the copy or rename.
    if (!st.ok() && (i == 0 || st.code() != ENOENT)) return OsError(st);
  }
  // After a rename the table answers to the new data file name.
  if (rename && !targets.empty()) name_ = targets[0];
  return 0;
}

// Option names are plain ASCII words; they are upper-cased byte by byte so
// that an "i" never turns into the Turkish dotted capital.
int DatTable::Option(std::string_view text_in, bool from_options, std::string* reply) {
  std::string text(text_in);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Matching is by prefix, so "IGNORESTATUS=ON" is taken by the IGNORESTATUS test.
  auto starts = [&](std::string_view w) { return text.compare(0, w.size(), w) == 0; };
  auto on_off = [&](uint32_t bit) { *reply = (flags_ & bit) ? "ON" : "OFF"; };
  // "WORD" asks; "WORD=OFF" clears; "WORD=" and anything else sets.
  auto switch_bit = [&](std::string_view word, uint32_t bit) {
    std::string_view rest = std::string_view(text).substr(word.size());
    auto trim = [](std::string_view v) {
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      return v;
    };
    rest = trim(rest);
    // For example, "IGNORESTATUS = OFF" leaves "= OFF", whose trimmed rest "OFF" clears the bit.
    // "IGNORESTATUS=YES" sets it, and a bare "IGNORESTATUS" changes nothing.
    if (!rest.empty() && rest.front() == '=') {
      if (trim(rest.substr(1)) == "OFF")
        flags_ &= ~bit;
      else
        flags_ |= bit;
    }
    // The reply is the bit's state after any change.
    on_off(bit);
  };
  reply->clear();
  if (starts("RECOVER")) {
    // Only a running program may decide when other stations count as dead.
    if (!from_options) {
      size_t eq = text.find('=');
      if (eq != std::string::npos) {
        long n = std::strtol(text.c_str() + eq + 1, nullptr, 10);
        // The setting is held to 0..86400 seconds. Text after '=' that is not a number gives 0.
        recover_seconds_ = n < 0 ? 0 : static_cast<int>(std::min<long>(n, 86400));
      }
    }
    *reply = std::to_string(recover_seconds_);
    return 0;
  }
  if (starts("IGNORESTATUS")) {
    // Matches Open, which clears IGNORESTATUS under deny-none. The option cannot be switched while
    // such a table is open.
    if (data_.is_open() && (flags_ & kPrivDenyNone)) return KOR_ERR_NEEDS_LOCK;
    switch_bit("IGNORESTATUS", kPrivIgnoreStatus);
    return 0;
  }
  if (starts("IGNORECORRUPTIONS")) {
    switch_bit("IGNORECORRUPTIONS", kPrivIgnoreCorruptions);
    return 0;
  }
  if (starts("MAINTAINHEADERTIME")) {
    switch_bit("MAINTAINHEADERTIME", kPrivMaintainHeaderTime);
    return 0;
  }
  if (starts("DELETED") || starts("HELD")) {
    // Without IGNORESTATUS these always answer "OFF".
    if (!(flags_ & kPrivIgnoreStatus)) {
      *reply = "OFF";
      return 0;
    }
    if (!(flags_ & kPrivCurrent)) return KOR_ERR_NO_RECORD;
    uint8_t bit = starts("DELETED") ? kStatusDeleted : kStatusHeld;
    *reply = (current_prefix_[rec::kStatus] & bit) ? "ON" : "OFF";
    return 0;
  }
  // Unknown options answer 0 with an empty reply.
  return 0;
}

KeyFile* DatTable::key_file(int key) {
  // An out-of-range key number, a dynamic index and a closed key file all give nullptr.
  if (key < 0 || key >= static_cast<int>(keys_.size())) return nullptr;
  KeyState& ks = keys_[static_cast<size_t>(key)];
  return ks.file.is_open() ? &ks.file : nullptr;
}

int DatTable::ReadPrefix(uint32_t n, uint8_t* status, uint32_t* pointer) {
  // Record numbers are 1-based and bounded by the in-memory header's count.
  if (n == 0 || n > header_.records) return KOR_ERR_RECORD_NOT_FOUND;
  uint8_t b[rec::kPrefixSize];
  size_t got = 0;
  p::Status st = behind::ReadAt(data_, RecordOffset(n), b, sizeof b, &got);
  if (!st.ok()) return OsError(st);
  if (got < sizeof b) return KOR_ERR_INVALID_DATA;
  *status = b[rec::kStatus];
  *pointer = Get32(b + rec::kPointer);
  return 0;
}

int DatTable::Bytes(int64_t* bytes) {
  // With a current record, this answers the header's DataLength rather than the file size.
  if (data_.is_open() && (flags_ & kPrivCurrent)) {
    *bytes = DataLength();
    return 0;
  }
  uint64_t size = 0;
  // An open table is measured through behind::Size; a closed one is measured by name.
  p::Status st = data_.is_open() ? behind::Size(data_, &size) : p::FileSize(name_, &size);
  if (!st.ok()) return OsError(st);
  *bytes = static_cast<int64_t>(size);
  return 0;
}

int DatTable::RecordsFile(uint32_t* count) {
  *count = 0;
  if (!data_.is_open()) return KOR_ERR_NO_RECORD;
  int rc = RefreshIfShared();
  if (rc != 0) return rc;
  *count = header_.records - header_.deleted;
  return 0;
}

// OEM tables keep their text fields in the OEM code page on disk.
void DatTable::ConvertText(char* record, bool to_ansi) const {
  const KorClassDesc* d = decl_.desc;
  // Field 0 is skipped, as are fields with a nonzero over and fields other than the three string
  // types.
  for (int i = 1; i < d->nfields; ++i) {
    const KorField& f = d->fields[i];
    if (f.over != 0) continue;
    if (f.type != KOR_T_STRING && f.type != KOR_T_CSTRING && f.type != KOR_T_PSTRING) continue;
    // A field running past the record is left unconverted. For example, offset 10 and size 20 with
    // reclen 25 is skipped.
    if (f.offset + f.size > decl_.reclen) continue;
    std::span<char> text(record + f.offset, f.size);
    if (to_ansi)
      p::OemToAnsi(text);
    else
      p::AnsiToOem(text);
  }
}

}  // namespace kor::dat
