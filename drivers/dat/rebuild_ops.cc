// DatTable: rebuilding keys in bulk (BUILD_FILE, BUILD_KEY), dynamic indexes
// (BUILD_INDEX) and PACK, with the progress events the window loop sees.
//
// A key is rebuilt into a KeyFile this code owns until the build is over and
// only then handed to the table: a progress event gives the window loop
// control, and the program may close the file from there (the build is then
// abandoned with -1), which must not pull the key file from under the build.
//
// PACK copies the live records into "<name>.T00" and their memos into
// "<name>.M00" (raw bytes: scrambled records and memo pieces stay as they
// are, the key does not change), replaces the data and memo files with them
// and rebuilds every key.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dat/rebuild.h"
#include "kor/services.h"
#include "kor/window.h"
#include "platform/paths.h"
#include "scan.h"
#include "table.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

// Access mode of a file BUILD_FILE or PACK opens for the duration:
// read/write, deny write.
constexpr int32_t kRebuildAccess = p::kO_RDWR | p::kSH_DENYWR;

// Appends to a file from a given offset through one buffer.
class Appender {
 public:
  Appender(p::File& file, uint64_t start) : file_(file), at_(start) {}
  int Put(const uint8_t* data, size_t n) {
    buffer_.insert(buffer_.end(), data, data + n);
    return buffer_.size() >= kIoChunk ? Drain() : 0;
  }
  int Drain() {
    if (buffer_.empty()) return 0;
    p::Status st = file_.WriteAt(at_, buffer_.data(), buffer_.size());
    if (!st.ok()) return OsError(st);
    at_ += buffer_.size();
    buffer_.clear();
    return 0;
  }

 private:
  p::File& file_;
  uint64_t at_;
  std::vector<uint8_t> buffer_;
};

// The file of a dynamic index: a temporary file that goes away with the
// index, whether the table is closed, re-opened or destroyed, or the index is
// built again.
class TemporaryKeyStore final : public KeyStore {
 public:
  explicit TemporaryKeyStore(p::File file) : file_(std::move(file)), path_(file_.path()) {}
  ~TemporaryKeyStore() override {
    if (file_.is_open()) (void)file_.Close();
    (void)p::RemoveFile(path_);
  }
  TemporaryKeyStore(const TemporaryKeyStore&) = delete;
  TemporaryKeyStore& operator=(const TemporaryKeyStore&) = delete;

  p::Status ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) override {
    return file_.ReadAt(offset, out.data(), out.size(), got);
  }
  p::Status WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return file_.WriteAt(offset, data.data(), data.size());
  }
  p::Status Flush() override { return file_.Flush(); }
  p::Status Truncate(uint64_t size) override { return file_.SetSize(size); }
  p::File* file() override { return &file_; }

 private:
  p::File file_;
  std::string path_;
};

// Number of array elements of a field (1 for a plain field). The runtime's
// field entries are packed: the dimensions are copied out, never referenced.
uint32_t Elements(const KorField& f) {
  uint16_t dims[4];
  std::memcpy(dims, reinterpret_cast<const char*>(&f) + offsetof(KorField, dims), sizeof dims);
  uint32_t n = 1;
  for (uint16_t d : dims)
    if (d != 0) n *= d;
  return n;
}

// The fields a component text may name: each by its label, with and without
// the prefix, and by its external name when it has one.
std::vector<IndexField> IndexFieldsOf(const KorClassDesc& d) {
  std::vector<IndexField> out;
  const std::string prefix = d.prefix != nullptr ? d.prefix : "";
  for (int i = 1; i < d.nfields; ++i) {
    const KorField& f = d.fields[i];
    if (Elements(f) >= 2) continue;  // a key component is never an array
    IndexField field;
    field.type = DatTypeOf(f);
    field.offset = f.offset;
    field.size = f.size;
    const std::string label = f.label != nullptr ? f.label : "";
    field.name = prefix.empty() ? label : prefix + ":" + label;
    out.push_back(field);
    if (f.name != nullptr && label != f.name) {
      field.name = f.name;
      out.push_back(field);
    }
  }
  return out;
}

}  // namespace

int DatTable::ProgressEvent(int32_t event, unsigned percent, const RebuildRun& run) {
  if (run.set_percent) run.set_percent(percent);
  const int32_t answer = Wsl$DoEvent(Wsl$GetActiveWindow(), event, static_cast<intptr_t>(percent));
  if (!data_.is_open()) return -1;  // the program closed the file meanwhile
  return answer != 0 ? 1 : 0;
}

int DatTable::Rebuild(int32_t op, int key, std::string_view components, const RebuildRun& run) {
  int rc = 0;
  bool opened_here = false;
  if (!data_.is_open()) {
    if (op == KOR_OP_BUILD_FILE || op == KOR_OP_PACK) {
      rc = OpenForRebuild();
      opened_here = rc == 0;
    } else {
      rc = KOR_ERR_NO_RECORD;
    }
  }
  const bool key_op = op == KOR_OP_BUILD_KEY || op == KOR_OP_BUILD_INDEX;
  if (rc == 0 && key_op && (key < 0 || key >= static_cast<int>(desc_.keys.size())))
    rc = KOR_ERR_INVALID_KEY_FILE;
  // A rebuild reads the files through handles of its own and cuts key
  // files: every kept write goes out first.
  if (rc == 0) rc = SettleWrites();
  if (rc == 0) rc = LockHeader();
  if (rc == 0) {
    switch (op) {
      case KOR_OP_BUILD_FILE: rc = RebuildKeys(-1, run); break;
      case KOR_OP_BUILD_KEY: rc = RebuildKeys(key, run); break;
      case KOR_OP_BUILD_INDEX:
        rc = desc_.keys[static_cast<size_t>(key)].dynamic ? BuildDynamicIndex(key, components, run)
                                                          : RebuildKeys(key, run);
        break;
      case KOR_OP_PACK:
        rc = header_.deleted != 0 ? SqueezeDeleted(run) : 0;
        if (rc == 0) rc = RebuildKeys(-1, run);
        break;
      default: rc = KOR_ERR_NOT_SERVED; break;
    }
  }
  if (opened_here && data_.is_open()) {
    const int closed = Close();
    if (rc == 0) rc = closed;
  }
  if (data_.is_open()) ChooseWriteBehind();
  if (run.deferred) {
    // The program learns the outcome in its handler of the final event.
    if (rc != 0 && rc != -1) {
      Kor$seterror(rc);
      Kor$SetErrorFile(block_);
    }
    (void)Wsl$DoEvent(Wsl$GetActiveWindow(), KOR_EVENT_PROGRESS_END,
                      reinterpret_cast<intptr_t>(block_));
  }
  return rc;
}

// BUILD_FILE and PACK on a closed file open it for the duration. Its keys are
// about to be rebuilt, so a key file that is missing or no longer matches its
// declaration is created empty instead of refusing the table, and the keys'
// entry counts are not held against the record count.
int DatTable::OpenForRebuild() {
  if (!p::FileExists(name_)) return KOR_ERR_NOT_FOUND;
  int rc = Prepare();
  if (rc != 0) return rc;
  const p::OpenOptions check = p::OptionsFromSopen(p::kO_RDWR | p::kO_BINARY, p::kSH_DENYWR);
  const p::OpenOptions create =
      p::OptionsFromSopen(p::kO_RDWR | p::kO_CREAT | p::kO_TRUNC | p::kO_BINARY, p::kSH_DENYWR);
  for (size_t i = 0; i < desc_.keys.size(); ++i) {
    const KeyLayout& k = desc_.keys[i];
    if (k.dynamic) continue;
    const std::string path = KeyFileName(name_, static_cast<int>(i) + 1, k.index);
    KeyFile kf;
    if (KeyFile::Open(path, k.decl, check, &kf) != 0) {
      kf = KeyFile();
      rc = KeyFile::Create(path, k.decl, create, &kf);
      if (rc != 0) return rc;
    }
    (void)kf.Close();
  }
  const uint32_t keep = flags_ & kPrivIgnoreCorruptions;
  flags_ |= kPrivIgnoreCorruptions;
  rc = Open(kRebuildAccess);
  flags_ = (flags_ & ~kPrivIgnoreCorruptions) | keep;
  return rc;
}

// Every key but the INDEXes (only < 0), or the one key `only`. A
// KOR_ERR_DUPLICATE_KEY from one key is remembered and the others are still
// built; any other error stops.
int DatTable::RebuildKeys(int only, const RebuildRun& run) {
  if (flags_ & kPrivReadOnly) return KOR_ERR_ACCESS_DENIED;
  DuplicateReport report(ReportFileName(name_));
  int result = 0;
  for (int i = 0; i < static_cast<int>(desc_.keys.size()); ++i) {
    const KeyLayout& k = desc_.keys[static_cast<size_t>(i)];
    if (only >= 0 ? i != only : k.index) continue;
    if (k.dynamic)
      return KOR_ERR_BAD_COMPONENT;  // a dynamic index is built from its component text only
    const int rc = RebuildOne(i, &report, run);
    if (rc == KOR_ERR_DUPLICATE_KEY) {
      result = KOR_ERR_DUPLICATE_KEY;
      continue;
    }
    if (rc != 0) return rc;
  }
  if (flags_ & kPrivHeaderPending) {
    if (int rc = WriteHeader(true)) return rc;
  }
  if (int rc = report.Close(); rc != 0 && result == 0) result = rc;
  return result;
}

int DatTable::RebuildOne(int key, DuplicateReport* report, const RebuildRun& run) {
  const auto i = static_cast<size_t>(key);
  const KeyLayout& k = desc_.keys[i];
  const std::string path = KeyFileName(name_, key + 1, k.index);
  const std::string name = decl_.keys[i].name;
  // The open key file is let go first so that it can be truncated.
  if (keys_[i].file.is_open()) (void)keys_[i].file.Close();
  // A new file rather than a truncated one where no other station holds it:
  // the file system then need not write the old tree's pages out before the
  // new ones (some flush a file truncated to zero when it is closed).
  (void)p::RemoveFile(path);
  KeyFile kf;
  int rc = KeyFile::Create(path, k.decl, KeyOptions(true), &kf);
  if (rc != 0) return rc;
  rc = FillKey(&kf, name, report, run);
  if (rc == -1 || !data_.is_open()) return -1;
  // A cancelled build leaves the key as created (empty); it is still the
  // table's key file.
  InstallKey(key, std::move(kf), path);
  return rc;
}

int DatTable::FillKey(KeyFile* kf, const std::string& name, DuplicateReport* report,
                      const RebuildRun& run) {
  const KeyDecl& decl = kf->decl();
  const uint32_t records = header_.records;
  const uint32_t len = DataLength();
  RecordScanner scan(data_, header_, records);
  std::vector<uint8_t> data(len);
  std::vector<uint8_t> record(decl_.reclen, 0);
  const bool encrypted = (header_.flags & kFlagEncrypt) != 0;
  const bool oem = (block_->attributes & KOR_FA_OEM) != 0;
  uint32_t deleted = 0;
  RecordReader reader = [&](uint32_t n, std::span<uint8_t> value, bool* take) -> int {
    *take = false;
    const uint8_t* raw = nullptr;
    if (int rc = scan.Get(n, &raw)) return rc;
    if (raw[rec::kStatus] & kStatusDeleted) {
      ++deleted;
      return 0;
    }
    std::memcpy(data.data(), raw + rec::kPrefixSize, len);
    if (encrypted) Scramble(data, key_);
    std::memcpy(record.data(), data.data(), std::min<size_t>(len, record.size()));
    if (oem) ConvertText(reinterpret_cast<char*>(record.data()), true);
    if (decl.optional && IsBlankKey(decl, record)) return 0;
    *take = true;
    return EncodeKey(decl, record, value);
  };
  BuildOptions options;
  options.progress_setting = run.progress_setting;
  if (run.progress_setting != 0) {
    options.progress = [&](const BuildProgress& p) {
      return ProgressEvent(KOR_EVENT_PROGRESS, p.percent, run);
    };
  }
  options.report = report;
  options.key_name = name;
  const int rc = ::kor::dat::BuildKey(kf, records, reader, options);
  if (rc == -1 || !data_.is_open()) return -1;
  // Every record was read: the deleted count seen is the true one.
  if ((rc == 0 || rc == KOR_ERR_DUPLICATE_KEY) && deleted != header_.deleted) {
    header_.deleted = deleted;
    flags_ |= kPrivHeaderPending;
  }
  return rc;
}

void DatTable::InstallKey(int key, KeyFile file, std::string path) {
  KeyState& ks = keys_[static_cast<size_t>(key)];
  file.SetShared((flags_ & kPrivDenyNone) != 0);
  if (!desc_.keys[static_cast<size_t>(key)].dynamic) file.SetWriteHook(JournalWrite);
  ks.file = std::move(file);
  ks.path = std::move(path);
  // The current record's entry in the new tree.
  ks.excluded = true;
  if (flags_ & kPrivCurrent) {
    std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(block_->record), decl_.reclen);
    const bool blank = ks.file.decl().optional && ks.file.IsBlank(record);
    if (!blank) ks.excluded = ks.file.Encode(record, &ks.image) != 0;
  }
  // A sequence on this key finds its place again by value.
  if (seq_.key == key) seq_.cursor.MarkForResearch();
}

int DatTable::BuildDynamicIndex(int key, std::string_view components, const RebuildRun& run) {
  const auto i = static_cast<size_t>(key);
  // An index built before is discarded first (its file goes with it).
  if (keys_[i].file.is_open()) (void)keys_[i].file.Close();
  keys_[i].path.clear();
  keys_[i].excluded = true;
  if (seq_.key == key) seq_ = Sequence{};

  const std::vector<IndexField> fields = IndexFieldsOf(*decl_.desc);
  IndexComponents parsed;
  if (int rc = ParseIndexComponents(components, fields, &parsed)) return rc;
  const KeyLayout& k = desc_.keys[i];
  KeyDecl decl;
  decl.components = parsed.components;
  decl.duplicates = true;
  decl.index = true;
  decl.nocase = k.decl.nocase;
  decl.optional = k.decl.optional;
  decl.oem = k.decl.oem;
  decl.text = text_;

  std::string path;
  if (int rc = MakeTempName("", &path)) return rc;
  p::OpenOptions o;
  o.access = p::Access::kReadWrite;
  o.share = p::Share::kDenyAll;
  o.disposition = p::Disposition::kOpenExisting;
  p::File file;
  if (p::Status st = p::File::Open(path, o, &file); !st.ok()) {
    (void)p::RemoveFile(path);
    return OsError(st);
  }
  KeyFile kf;
  int rc = KeyFile::Create(std::make_unique<TemporaryKeyStore>(std::move(file)), decl, &kf);
  if (rc != 0) return rc;
  rc = FillKey(&kf, decl_.keys[i].name, nullptr, run);
  if (rc == -1 || !data_.is_open()) return -1;
  if (rc != 0) return rc;  // the temporary file goes with kf
  InstallKey(key, std::move(kf), path);
  return 0;
}

// Copies the live records (and their memos) into the work files, then puts
// them in place of the data and memo files and opens the table again.
int DatTable::SqueezeDeleted(const RebuildRun& run) {
  if (flags_ & kPrivReadOnly) return KOR_ERR_ACCESS_DENIED;
  const std::string t00 = SiblingFileName(name_, ".T00");
  const std::string m00 = SiblingFileName(name_, ".M00");
  const bool memo = decl_.memo.has_value() && memo_file_.is_open();

  p::OpenOptions o =
      p::OptionsFromSopen(p::kO_RDWR | p::kO_CREAT | p::kO_TRUNC | p::kO_BINARY, p::kSH_DENYRW);
  o.permissions = 0x180;
  p::File out;
  p::File memo_out;
  auto discard = [&](int code) {
    if (out.is_open()) (void)out.Close();
    if (memo_out.is_open()) (void)memo_out.Close();
    (void)p::RemoveFile(t00);
    if (memo) (void)p::RemoveFile(m00);
    return code;
  };
  if (p::Status st = p::File::Open(t00, o, &out); !st.ok()) return OsError(st);
  if (memo) {
    if (p::Status st = p::File::Open(m00, o, &memo_out); !st.ok()) return discard(OsError(st));
    const auto h = memo::EncodeHeader(0);
    if (p::Status st = memo_out.WriteAt(0, h.data(), h.size()); !st.ok())
      return discard(OsError(st));
  }

  // The description goes over as it is.
  {
    std::vector<uint8_t> description(header_.offset - hdr::kSize);
    size_t got = 0;
    p::Status st = data_.ReadAt(hdr::kSize, description.data(), description.size(), &got);
    if (!st.ok()) return discard(OsError(st));
    if (got < description.size()) return discard(KOR_ERR_INVALID_DATA);
    st = out.WriteAt(hdr::kSize, description.data(), description.size());
    if (!st.ok()) return discard(OsError(st));
  }

  const uint32_t records = header_.records;
  const uint32_t reclen = header_.reclen;
  const uint32_t max_blocks = memo ? memo::BlocksFor(memo_size_) : 0;
  RecordScanner scan(data_, header_, records);
  Appender RecordsOut(out, header_.offset);
  Appender BlocksOut(memo_out, memo::kHeaderSize);
  uint32_t next_block = 1;  // next block number of the new memo file
  uint32_t written = 0;
  std::vector<uint8_t> rec(reclen);
  uint8_t block[memo::kBlockSize];

  // A memo chain copied block by block to the end of the new memo file;
  // *first: its first block there (0 for none).
  auto copy_memo = [&](uint32_t from, uint32_t* first) -> int {
    *first = 0;
    for (uint32_t copied = 0; from != 0 && copied < max_blocks; ++copied) {
      size_t got = 0;
      p::Status st = memo_file_.ReadAt(memo::BlockOffset(from), block, sizeof block, &got);
      if (!st.ok()) return OsError(st);
      if (got < sizeof block) return KOR_ERR_INVALID_DATA;
      from = Get32(block + memo::kNext);
      const uint32_t here = next_block++;
      if (*first == 0) *first = here;
      const bool more = from != 0 && copied + 1 < max_blocks;
      Put32(block + memo::kNext, more ? here + 1 : 0);
      if (int rc = BlocksOut.Put(block, sizeof block)) return rc;
    }
    return 0;
  };

  const uint32_t interval = ProgressInterval(records, run.progress_setting);
  for (uint32_t n = 1; n <= records; ++n) {
    const uint8_t* raw = nullptr;
    if (int rc = scan.Get(n, &raw)) return discard(rc);
    if (!(raw[rec::kStatus] & kStatusDeleted)) {
      std::memcpy(rec.data(), raw, reclen);
      rec[rec::kStatus] = static_cast<uint8_t>(rec[rec::kStatus] & ~kStatusHeld);
      uint32_t first = 0;
      if (memo) {
        if (int rc = copy_memo(Get32(raw + rec::kPointer), &first)) return discard(rc);
      }
      Put32(rec.data() + rec::kPointer, first);
      if (int rc = RecordsOut.Put(rec.data(), rec.size())) return discard(rc);
      ++written;
    }
    if (interval != 0 && n % interval == 0) {
      const int answer = ProgressEvent(KOR_EVENT_PROGRESS_START,
                                       static_cast<unsigned>(uint64_t{n} * 100 / records), run);
      if (answer < 0) return discard(-1);
      if (answer > 0) return discard(KOR_ERR_CANCELLED);
    }
  }
  if (int rc = RecordsOut.Drain()) return discard(rc);
  if (memo) {
    if (int rc = BlocksOut.Drain()) return discard(rc);
  }

  Header h = header_;
  h.records = written;
  h.deleted = 0;
  h.deleted_head = 0;
  h.last_live = written;
  h.first_live = written != 0 ? 1 : 0;
  StampHeader(&h);
  const HeaderBytes hb = SealHeader(h, has_key_, key_);
  if (p::Status st = out.WriteAt(0, hb.data(), hb.size()); !st.ok()) return discard(OsError(st));
  // The copies are complete on disk before they replace anything.
  if (p::Status st = out.Flush(); !st.ok()) return discard(OsError(st));
  if (memo) {
    if (p::Status st = memo_out.Flush(); !st.ok()) return discard(OsError(st));
  }
  (void)out.Close();
  if (memo) (void)memo_out.Close();

  // Every handle on the table's files goes before they are replaced; the key
  // files are rebuilt next, so OPEN must not judge them by their entry counts.
  const int32_t mode = oflag_ | shflag_;
  const uint32_t keep_ignore = flags_ & kPrivIgnoreCorruptions;
  flags_ &= ~kPrivHeaderPending;
  CloseMemoFile();
  CloseAll();
  int rc = OsError(p::RenameFile(t00, name_, true));
  if (rc != 0)
    (void)discard(rc);  // nothing was replaced
  else if (memo)
    rc =
        OsError(p::RenameFile(m00, MemoName(), true));  // ".M00" stays for a person to put in place
  flags_ |= kPrivIgnoreCorruptions;
  const int reopened = Open(mode);
  flags_ = (flags_ & ~kPrivIgnoreCorruptions) | keep_ignore;
  if (rc == 0) rc = reopened;
  if (rc == 0) rc = LockHeader();
  return rc;
}

}  // namespace kor::dat
