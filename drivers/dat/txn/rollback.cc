// Rolling a transaction back: reading its journal, checking every log
// against the files the journal names, and only then restoring the
// before-images, newest first. Used by ROLLBACK, by the recovery of a dead
// station's transaction, and by LOGOUT when it finds its program's journal
// left over.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "txn/internal.h"

namespace kor::dat::txn::detail {

namespace p = kor::platform;

int ReadJournal(p::File& journal, std::vector<JournalRecord>* records) {
  records->clear();
  uint64_t size = 0;
  if (!journal.Size(&size).ok()) return KOR_ERR_ROLLBACK;
  // A record cut short at the end was being registered when the station
  // died: the file it names had not been written yet.
  const uint64_t count = size / layout::kRecordSize;
  std::set<uint16_t> numbers;
  std::set<uint16_t> data_files;
  for (uint64_t i = 0; i < count; ++i) {
    std::array<uint8_t, layout::kRecordSize> b;
    if (!ReadExact(journal, i * layout::kRecordSize, b).ok()) return KOR_ERR_ROLLBACK;
    auto r = DecodeRecord(b);
    if (!r || !numbers.insert(r->file).second) return KOR_ERR_ROLLBACK;
    // A table's data file is registered before any of its members.
    if (r->owner == r->file)
      data_files.insert(r->file);
    else if (!data_files.contains(r->owner))
      return KOR_ERR_ROLLBACK;
    records->push_back(std::move(*r));
  }
  return 0;
}

namespace {

p::Status Restore(p::File& target, p::File& log, const Image& image) {
  const Trailer& t = image.trailer;
  if (t.count == 0) return target.SetSize(t.offset);
  std::array<uint8_t, layout::kRestoreChunk> chunk;
  for (uint32_t done = 0; done < t.count;) {
    size_t n = std::min<size_t>(chunk.size(), t.count - done);
    std::span<uint8_t> part(chunk.data(), n);
    p::Status st = ReadExact(log, image.start + done, part);
    if (st.ok()) st = target.WriteAt(uint64_t{t.offset} + done, part.data(), n);
    if (!st.ok()) return st;
    done += static_cast<uint32_t>(n);
  }
  return {};
}

}  // namespace

int ApplyLogs(std::span<const LogToApply> logs, std::span<const Target> targets,
              std::string_view journal_path) {
  std::map<uint16_t, const Target*> by_number;
  for (const Target& t : targets) by_number[t.number] = &t;

  // Pass 1: every log, every image, before anything is written.
  std::vector<LogContents> contents(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    if (int rc = ParseLog(*logs[i].file, &contents[i]); rc != 0) return rc;
    if (contents[i].journal_path != journal_path) return KOR_ERR_ROLLBACK;
    for (const Image& image : contents[i].images) {
      auto it = by_number.find(image.trailer.file);
      if (it == by_number.end() || it->second->owner != logs[i].owner || !it->second->file)
        return KOR_ERR_ROLLBACK;
    }
  }
  // The sizes the files pass through when the images are undone, newest
  // first: a saved range starts inside the file as it was then, and a cut
  // goes back to where the file ended. Several handles may name one file, so
  // sizes are followed per path.
  std::map<std::string, uint64_t> sizes;
  for (size_t i = 0; i < logs.size(); ++i) {
    for (auto it = contents[i].images.rbegin(); it != contents[i].images.rend(); ++it) {
      const Target& target = *by_number[it->trailer.file];
      std::string key = FullPath(target.file->path());
      auto s = sizes.find(key);
      if (s == sizes.end()) {
        uint64_t size = 0;
        if (!target.file->Size(&size).ok()) return KOR_ERR_ROLLBACK;
        s = sizes.emplace(key, size).first;
      }
      const Trailer& t = it->trailer;
      if (t.offset > s->second) return KOR_ERR_ROLLBACK;
      s->second =
          t.count == 0 ? t.offset : std::max<uint64_t>(s->second, uint64_t{t.offset} + t.count);
    }
  }

  // Pass 2: drop a cut tail, then undo image by image, cutting the log back
  // after each one so that a rollback interrupted in its turn goes on where
  // it stopped (an image applied twice writes the same bytes).
  for (size_t i = 0; i < logs.size(); ++i) {
    p::File& log = *logs[i].file;
    if (contents[i].torn && !log.SetSize(contents[i].valid_end).ok()) return KOR_ERR_ROLLBACK;
    for (auto it = contents[i].images.rbegin(); it != contents[i].images.rend(); ++it) {
      p::File& target = *by_number[it->trailer.file]->file;
      if (!Restore(target, log, *it).ok() || !target.Flush().ok() || !log.SetSize(it->start).ok())
        return KOR_ERR_ROLLBACK;
    }
    if (!log.Flush().ok()) return KOR_ERR_ROLLBACK;
  }
  return 0;
}

namespace {

bool SamePath(std::string_view a, std::string_view b) { return FullPath(a) == FullPath(b); }

// Opens a file of the transaction for the rollback: exclusively when no one
// else has it open, else beside the others.
p::Status Reopen(const std::string& path, p::File* out) {
  p::OpenOptions o;
  o.access = p::Access::kReadWrite;
  o.share = p::Share::kDenyAll;
  o.disposition = p::Disposition::kOpenExisting;
  p::Status st = p::File::Open(path, o, out);
  if (st.IsSharingViolation()) {
    o.share = p::Share::kDenyNone;
    st = p::File::Open(path, o, out);
  }
  return st;
}

}  // namespace

int RecoverJournal(p::File& journal, std::string_view journal_path, p::File* first_log,
                   std::string_view first_log_path, std::span<p::File* const> own) {
  // Handles opened here; closed on every way out.
  std::vector<std::unique_ptr<p::File>> opened;
  struct OpenLog {
    p::File* file;
    std::string path;
    uint16_t owner;
  };
  std::vector<OpenLog> logs;
  auto CloseAll = [&] {
    for (auto& f : opened) (void)f->Close();
    if (first_log) (void)first_log->Close();
    (void)journal.Close();
  };
  auto fail = [&](int rc) {
    CloseAll();
    return rc;
  };

  std::vector<JournalRecord> records;
  if (int rc = ReadJournal(journal, &records); rc != 0) return fail(rc);

  bool first_named = false;
  for (const JournalRecord& r : records) {
    if (r.owner != r.file) continue;
    std::string path = LogPath(r.path);
    if (first_log && SamePath(path, first_log_path)) {
      logs.push_back({first_log, std::string(first_log_path), r.file});
      first_named = true;
      continue;
    }
    auto f = std::make_unique<p::File>();
    p::OpenOptions o;
    o.access = p::Access::kReadWrite;
    o.share = p::Share::kDenyAll;
    o.disposition = p::Disposition::kOpenExisting;
    p::Status st = p::File::Open(path, o, f.get());
    if (st.IsSharingViolation()) return fail(KOR_ERR_TXN_ACTIVE);
    if (!st.ok()) return fail(KOR_ERR_ROLLBACK);
    logs.push_back({f.get(), path, r.file});
    opened.push_back(std::move(f));
  }
  // A log the journal does not name was created just before its record could
  // be appended: it holds no image (ApplyLogs refuses any it would find).
  if (first_log && !first_named) logs.push_back({first_log, std::string(first_log_path), 0});

  std::vector<Target> targets;
  for (const JournalRecord& r : records) {
    p::File* file = nullptr;
    for (p::File* h : own)
      if (h && h->is_open() && h->access() != p::Access::kRead && SamePath(h->path(), r.path))
        file = h;
    if (!file) {
      auto f = std::make_unique<p::File>();
      if (!Reopen(r.path, f.get()).ok()) return fail(KOR_ERR_ROLLBACK);
      file = f.get();
      opened.push_back(std::move(f));
    }
    targets.push_back(Target{r.file, r.owner, file});
  }

  std::vector<LogToApply> apply;
  for (const OpenLog& l : logs) apply.push_back({l.file, l.owner});
  if (int rc = ApplyLogs(apply, targets, journal_path); rc != 0) return fail(rc);

  // Done: the journal goes first (from then on the logs are leftovers of a
  // finished transaction), then the logs.
  CloseAll();
  (void)p::RemoveFile(journal_path);
  for (const OpenLog& l : logs) (void)p::RemoveFile(l.path);
  return 0;
}

}  // namespace kor::dat::txn::detail
