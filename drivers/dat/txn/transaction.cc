// The library's transaction: LOGOUT, the journalling writer, COMMIT,
// ROLLBACK and stale-lock recovery.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/paths.h"
#include "txn/internal.h"

namespace kor::dat::txn {

namespace p = kor::platform;
using namespace detail;

namespace {

p::OpenOptions ExclusiveOptions(p::Disposition disposition) {
  p::OpenOptions o;
  o.access = p::Access::kReadWrite;
  o.share = p::Share::kDenyAll;
  o.disposition = disposition;
  return o;
}

const p::Status kJournalFailed(kJournalStatus);

}  // namespace

Transaction::Transaction(FatalStop fatal, std::string program_path)
    : fatal_(std::move(fatal)), program_path_(std::move(program_path)) {}

Transaction::~Transaction() { CloseAll(); }

void Transaction::SetFatalStop(FatalStop fatal) { fatal_ = std::move(fatal); }
void Transaction::SetProgramPath(std::string program_path) {
  program_path_ = std::move(program_path);
}

void Transaction::Fatal(int code, std::string_view text) {
  if (fatal_) {
    fatal_(code, text);
    return;
  }
  std::fprintf(stderr, "%d: %.*s\n", code, static_cast<int>(text.size()), text.data());
  std::abort();
}

void Transaction::CloseAll() {
  (void)journal_.Close();
  for (Log& l : logs_) (void)l.file.Close();
}

void Transaction::EndTransaction() {
  CloseAll();
  journal_path_.clear();
  journal_end_ = 0;
  last_number_ = 0;
  participants_.clear();
  logs_.clear();
}

// ---- LOGOUT -------------------------------------------------------------------

int Transaction::OpenJournal() {
  std::string path = JournalPath(program_path_);
  if (path.size() >= layout::kPathSize) return KOR_ERR_JOURNAL;
  int rc = 0;
  p::File old;
  p::Status st = p::File::Open(path, ExclusiveOptions(p::Disposition::kOpenExisting), &old);
  if (st.ok()) {
    // A transaction of this program did not end. Its before-images are only
    // reachable through this journal, so it is rolled back before the journal
    // is taken over.
    int recovered = RecoverJournal(old, path, nullptr, {}, OwnHandles({}));
    if (recovered != 0)
      return recovered == KOR_ERR_TXN_ACTIVE ? KOR_ERR_TXN_ACTIVE : KOR_ERR_ROLLBACK;
    rc = KOR_ERR_TXN_ACTIVE;
  } else if (st.code() != ENOENT) {
    return KOR_ERR_JOURNAL;  // held by a running copy of this program, or unreachable
  }
  st = p::File::Open(path, ExclusiveOptions(p::Disposition::kCreateAlways), &journal_);
  if (!st.ok()) return KOR_ERR_JOURNAL;
  journal_path_ = std::move(path);
  journal_end_ = 0;
  last_number_ = 0;
  return rc;
}

int Transaction::Logout(p::File& data, std::span<p::File* const> members) {
  int rc = 0;
  if (!journal_.is_open()) {
    rc = OpenJournal();
    if (rc != 0 && rc != KOR_ERR_TXN_ACTIVE) return rc;
  }
  size_t owner;
  if (Participant* d = Find(data); d && d->owner == static_cast<size_t>(d - participants_.data()))
    owner = static_cast<size_t>(d - participants_.data());
  else if (d)
    return rc;  // already taking part as a member of another table
  else
    owner = Add(data, SIZE_MAX);
  for (p::File* m : members)
    if (m && m->is_open() && !Find(*m)) Add(*m, owner);
  return rc;
}

void Transaction::Join(p::File& member, p::File& data) {
  Participant* d = Find(data);
  if (!d || Find(member)) return;
  Add(member, d->owner);
}

size_t Transaction::Add(p::File& file, size_t owner) {
  Participant part;
  part.file = &file;
  part.path = FullPath(file.path());
  part.owner = owner == SIZE_MAX ? participants_.size() : owner;
  participants_.push_back(std::move(part));
  return participants_.size() - 1;
}

Transaction::Participant* Transaction::Find(const p::File& file) {
  for (Participant& part : participants_)
    if (part.file == &file) return &part;
  return nullptr;
}

bool Transaction::TakesPart(const p::File& file) const {
  for (const Participant& part : participants_)
    if (part.file == &file) return true;
  return false;
}

void Transaction::Opened(p::File& file) {
  if (std::find(open_.begin(), open_.end(), &file) == open_.end()) open_.push_back(&file);
}

void Transaction::Closing(p::File& file) {
  std::erase(open_, &file);
  for (Participant& part : participants_)
    if (part.file == &file) part.file = nullptr;
}

std::vector<p::File*> Transaction::OwnHandles(std::span<p::File* const> extra) const {
  std::vector<p::File*> own;
  for (p::File* f : extra)
    if (f) own.push_back(f);
  for (p::File* f : open_)
    if (f->is_open() && f->access() != p::Access::kRead) own.push_back(f);
  return own;
}

// ---- registration ------------------------------------------------------------

bool Transaction::CreateLog(Participant& part) {
  const std::string path = LogPath(part.path);
  for (size_t i = 0; i < logs_.size(); ++i)
    if (logs_[i].path == path) {  // a second handle on the same data file
      part.log = i;
      return true;
    }
  // A log already there is either a finished transaction's leftover (its
  // journal is gone) or the only way back for a dead station's transaction:
  // that one must be recovered first, never overwritten.
  if (p::FileExists(path)) {
    p::File old;
    if (!p::File::Open(path, ExclusiveOptions(p::Disposition::kOpenExisting), &old).ok()) {
      Fatal(KOR_ERR_JOURNAL, part.path);
      return false;
    }
    uint64_t size = 0;
    std::string journal;
    if (old.Size(&size).ok() && size >= layout::kLogHeadSize && ReadLogHead(old, &journal) == 0 &&
        FullPath(journal) != FullPath(journal_path_) && p::FileExists(journal)) {
      Fatal(KOR_ERR_JOURNAL, part.path);
      return false;
    }
  }
  Log log;
  log.path = path;
  if (!p::File::Open(path, ExclusiveOptions(p::Disposition::kCreateAlways), &log.file).ok()) {
    Fatal(KOR_ERR_JOURNAL, part.path);
    return false;
  }
  if (!WriteLogHead(log.file, journal_path_).ok()) {
    (void)log.file.Close();
    (void)p::RemoveFile(path);
    Fatal(KOR_ERR_JOURNAL, part.path);
    return false;
  }
  log.end = layout::kLogHeadSize;
  part.log = logs_.size();
  logs_.push_back(std::move(log));
  return true;
}

bool Transaction::Register(size_t index) {
  if (participants_[index].number != 0) return true;
  const size_t owner = participants_[index].owner;
  if (owner != index && !Register(owner)) return false;
  Participant& part = participants_[index];
  if (!journal_.is_open() || last_number_ >= layout::kMaxFileNumber ||
      part.path.size() >= layout::kPathSize) {
    Fatal(KOR_ERR_JOURNAL, "UNABLE TO START LOG");
    return false;
  }
  if (owner == index && part.log == SIZE_MAX && !CreateLog(part)) return false;
  JournalRecord record;
  record.file = static_cast<uint16_t>(last_number_ + 1);
  record.owner = owner == index ? (logs_[part.log].owner != 0 ? logs_[part.log].owner : record.file)
                                : participants_[owner].number;
  record.path = part.path;
  auto bytes = EncodeRecord(record);
  p::Status st = journal_.WriteAt(journal_end_, bytes.data(), bytes.size());
  if (st.ok()) st = journal_.Flush();
  if (!st.ok()) {
    (void)journal_.SetSize(journal_end_);
    Fatal(KOR_ERR_JOURNAL, "UNABLE TO START LOG");
    return false;
  }
  journal_end_ += bytes.size();
  last_number_ = record.file;
  part.number = record.file;
  if (owner == index && logs_[part.log].owner == 0) logs_[part.log].owner = record.file;
  return true;
}

// ---- the journalling writer -------------------------------------------------------

// Saves what a change of [offset, offset + length) is about to replace; when
// the change reaches past the end (extends), the file's old end as well.
p::Status Transaction::SaveBeforeImages(Participant& part, uint64_t offset, uint64_t length,
                                        bool extends) {
  p::File& file = *part.file;
  uint64_t size = 0;
  if (!file.Size(&size).ok()) return kJournalFailed;
  Log& log = logs_[participants_[part.owner].log];
  auto append = [&](uint64_t at, uint64_t count) {
    if (at > UINT32_MAX) return kJournalFailed;
    Trailer t{static_cast<uint32_t>(at), static_cast<uint16_t>(count), part.number};
    return AppendImage(log.file, &log.end, file, t).ok() ? p::Status() : kJournalFailed;
  };
  if (extends && offset + length > size) {
    if (p::Status st = append(size, 0); !st.ok()) return st;
  }
  if (offset >= size) return {};
  // The saved range, highest piece first: undone newest first, the pieces
  // then come back in file order, each starting inside the file as it is then.
  const uint64_t end = std::min(offset + length, size);
  const uint64_t pieces = (end - offset + layout::kMaxImage - 1) / layout::kMaxImage;
  for (uint64_t i = pieces; i-- > 0;) {
    uint64_t from = offset + i * layout::kMaxImage;
    uint64_t to = std::min<uint64_t>(from + layout::kMaxImage, end);
    if (p::Status st = append(from, to - from); !st.ok()) return st;
  }
  return {};
}

p::Status Transaction::Write(p::File& file, uint64_t offset, std::span<const uint8_t> data) {
  Participant* part = Find(file);
  if (part && !data.empty()) {
    if (!Register(static_cast<size_t>(part - participants_.data()))) return kJournalFailed;
    if (p::Status st = SaveBeforeImages(*part, offset, data.size(), true); !st.ok()) return st;
  }
  return file.WriteAt(offset, data.data(), data.size());
}

p::Status Transaction::SetSize(p::File& file, uint64_t size) {
  Participant* part = Find(file);
  if (part) {
    if (!Register(static_cast<size_t>(part - participants_.data()))) return kJournalFailed;
    uint64_t old = 0;
    if (!file.Size(&old).ok()) return kJournalFailed;
    if (size != old) {
      // Growing is undone by cutting back to the old end; shrinking by
      // writing the cut-off bytes back.
      p::Status st = size > old ? SaveBeforeImages(*part, old, size - old, true)
                                : SaveBeforeImages(*part, size, old - size, false);
      if (!st.ok()) return st;
    }
  }
  return file.SetSize(size);
}

// ---- COMMIT and ROLLBACK -----------------------------------------------------------

int Transaction::Commit() {
  if (!active()) return 0;
  // Deleting the journal ends the transaction; logs left behind by a crash
  // after this point are recognised as finished and only removed.
  (void)journal_.Close();
  if (!journal_path_.empty() && p::FileExists(journal_path_)) {
    if (!p::RemoveFile(journal_path_).ok()) {
      (void)p::File::Open(journal_path_, ExclusiveOptions(p::Disposition::kOpenExisting),
                          &journal_);
      return KOR_ERR_JOURNAL;
    }
  }
  for (Log& l : logs_) {
    (void)l.file.Close();
    (void)p::RemoveFile(l.path);
  }
  EndTransaction();
  return 0;
}

int Transaction::Rollback() {
  if (!active()) return 0;
  std::vector<std::unique_ptr<p::File>> reopened;
  std::vector<Target> targets;
  int rc = 0;
  for (const Participant& part : participants_) {
    if (part.number == 0) continue;  // never written
    p::File* file = part.file;
    if (!file) {
      auto f = std::make_unique<p::File>();
      p::OpenOptions o = ExclusiveOptions(p::Disposition::kOpenExisting);
      p::Status st = p::File::Open(part.path, o, f.get());
      if (st.IsSharingViolation()) {
        o.share = p::Share::kDenyNone;
        st = p::File::Open(part.path, o, f.get());
      }
      if (!st.ok()) {
        rc = KOR_ERR_ROLLBACK;
        break;
      }
      file = f.get();
      reopened.push_back(std::move(f));
    }
    const Participant& data = participants_[part.owner];
    targets.push_back(Target{part.number, logs_[data.log].owner, file});
  }
  if (rc == 0) {
    std::vector<LogToApply> logs;
    for (Log& l : logs_) logs.push_back({&l.file, l.owner});
    rc = ApplyLogs(logs, targets, journal_path_);
  }
  for (auto& f : reopened) (void)f->Close();
  if (rc != 0) {
    // Left on disk exactly as it is, for a recovery that can do better; this
    // station lets go of it.
    EndTransaction();
    return rc;
  }
  (void)journal_.Close();
  if (!journal_path_.empty()) (void)p::RemoveFile(journal_path_);
  for (Log& l : logs_) {
    (void)l.file.Close();
    (void)p::RemoveFile(l.path);
  }
  EndTransaction();
  return 0;
}

// ---- recovery of a dead station's transaction --------------------------------------

int Transaction::Recover(std::string_view data_path, std::span<p::File* const> own,
                         bool* log_found) {
  *log_found = false;
  const std::string log_path = LogPath(FullPath(data_path));
  for (const Log& l : logs_)
    if (l.path == log_path) {
      *log_found = true;
      return 0;  // this station's own running transaction
    }
  auto log = std::make_unique<p::File>();
  p::Status st =
      p::File::Open(log_path, ExclusiveOptions(p::Disposition::kOpenExisting), log.get());
  if (st.code() == ENOENT) return 0;
  *log_found = true;
  if (!st.ok()) return KOR_ERR_TXN_ACTIVE;  // its station is still inside the transaction

  uint64_t size = 0;
  if (!log->Size(&size).ok()) return KOR_ERR_ROLLBACK;
  if (size < layout::kLogHeadSize) {
    // Cut while it was being created: it never guarded a write.
    (void)log->Close();
    (void)p::RemoveFile(log_path);
    return 0;
  }
  std::string journal_path;
  if (int rc = ReadLogHead(*log, &journal_path); rc != 0) return rc;
  p::File journal;
  st = p::File::Open(journal_path, ExclusiveOptions(p::Disposition::kOpenExisting), &journal);
  if (st.code() == ENOENT) {
    // The journal is deleted first when a transaction ends: this log is what
    // a station left behind after its COMMIT or ROLLBACK was already over.
    (void)log->Close();
    (void)p::RemoveFile(log_path);
    return 0;
  }
  if (!st.ok()) return KOR_ERR_TXN_ACTIVE;
  return RecoverJournal(journal, journal_path, log.get(), log_path, OwnHandles(own));
}

// ---- the library's instance ------------------------------------------------------------

Transaction& Library() {
  static Transaction library;
  return library;
}

p::Status GuardedWrite(p::File& file, uint64_t offset, std::span<const uint8_t> data) {
  return Library().Write(file, offset, data);
}

}  // namespace kor::dat::txn
