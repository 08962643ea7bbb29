/*
 * Implements the table engine: creating DBF files, opening them into handle-numbered Table slots,
 * moving records between file and caller, locking for shared use, packing, and encoding field
 * values in the record buffer. Handles are 1-based indexes into tables_, and every public method
 * takes the recursive mutex before touching a Table. A record travels from the file, through the
 * per-table cache when the table is buffered, into the table's buffer, where the field accessors
 * work; Write and Append carry it back. Header writes go through WriteHeader, which on shared
 * tables holds the header lock, rereads the disk count and never writes a lower one. Each lock
 * taken is kept in locks_, so a repeat is skipped and Close or LockFile can release all of a
 * handle's locks.
 */
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kor::xbase {
namespace {

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::OpenOptions;
using platform::Share;
using platform::Status;

// A header lock is held by a station only for the span of one header write
// or one append; waiting this long for it lets two stations append side by
// side without either seeing a refusal.
constexpr auto kHeaderLockPatience = std::chrono::seconds(5);
// Poll interval while waiting for a header lock; against the five second patience that is on the
// order of thousands of attempts before a refusal is returned.
constexpr auto kHeaderLockRetry = std::chrono::milliseconds(1);

// ASCII only and independent of the locale: any byte outside 'a'..'z', non-ASCII bytes included,
// passes through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Strips spaces and NULs from both ends, so both NUL-padded names and blank-padded fields trim
// alike: "  42 \0" gives "42", and an all-blank field gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  return std::string(s.substr(b, e - b));
}

// Maps a failed platform open to an engine error code. A sharing violation is tested before errno,
// and any errno not listed falls back to access denied.
int OpenError(const Status& s, std::string_view path) {
  if (s.IsSharingViolation()) return kErrAccessDenied;
  switch (s.code()) {
    case ENOENT: {
      // For ENOENT, a missing folder is told apart from a missing file: "data/t.dbf" with no
      // "data" folder gives path not found, while a bare name, or one whose only slash is at
      // position 0, always gives file not found.
      const size_t slash = path.find_last_of("/\\");
      if (slash != std::string_view::npos && slash > 0 &&
          !platform::IsDirectory(path.substr(0, slash)))
        return kErrPathNotFound;
      return kErrFileNotFound;
    }
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrNoHandles;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    case EINVAL: return kErrAccessCode;
    default: return kErrAccessDenied;
  }
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs m in 1..12; ValidDate tests the month range before it calls here, so the array index
  // cannot go out of bounds.
  return m == 2 && IsLeap(y) ? 29 : kDays[static_cast<size_t>(m - 1)];
}
// The year must fit the four digits of YYYYMMDD; the day is checked against the month's real
// length, so day 29 of month 2 passes only in a leap year.
bool ValidDate(int y, int m, int d) {
  return y >= 0 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m);
}

// Largest value an N or F field can show, built as text and parsed: width 6 with 2 decimals gives
// "999.99" (the point lands at index 6 - 2 - 1 = 3); with 0 decimals, or decimals not below the
// width, it is all nines, e.g. width 3 gives 999.
double Largest(uint32_t width, uint32_t decimals) {
  std::string nines(width, '9');
  if (decimals > 0 && decimals < width) nines[width - decimals - 1] = '.';
  return std::strtod(nines.c_str(), nullptr);
}

}  // namespace

// Today's calendar date in UTC, through POSIX gmtime_r, matching the header's rule that the update
// stamp is in UTC.
StampDate UtcToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Records the cache holds: kCacheRecords by default, cut to what fits in kCacheMaxBytes for long
// records, raised to what fits in kCacheSmallTarget bytes when the default run would be under
// kCacheSmallBytes, and never below 1. A zero record length returns 1 before any division.
uint32_t CacheCapacity(uint32_t record_length) {
  if (record_length == 0) return 1;
  uint32_t capacity = kCacheRecords;
  if (kCacheRecords * record_length > kCacheMaxBytes)
    capacity = kCacheMaxBytes / record_length;
  else if (kCacheRecords * record_length < kCacheSmallBytes)
    capacity = kCacheSmallTarget / record_length;
  return std::max<uint32_t>(capacity, 1);
}

// Checks one field spec against a dialect and writes its upper-cased, width-settled form to *out
// only on success; on any error code *out is left untouched.
int NormalizeField(const FieldSpec& in, int dialect, FieldSpec* out) {
  const bool foxbase = dialect == kDialectFoxBase;
  FieldSpec f;
  for (char c : in.name) f.name.push_back(Upper(c));
  // 1 to 11 characters with no NUL: Open reads a name up to its first NUL, so an embedded one
  // would come back shortened.
  if (f.name.empty() || f.name.size() > fd::kNameSize || f.name.find('\0') != std::string::npos)
    return kErrFieldName;
  f.type = Upper(in.type);
  switch (f.type) {
    case 'C':
      if (in.width < 1 || in.width > kMaxCharWidth) return kErrFieldLength;
      f.width = in.width;
      break;
    // D, L and M widths are fixed whatever in.width says; their decimals keep FieldSpec's own
    // value.
    case 'D': f.width = 8; break;
    case 'L': f.width = 1; break;
    case 'M': f.width = 10; break;
    case 'F':
      // F does not exist in the FoxBase dialect; in the default one it falls through and is held
      // to the same rules as N.
      if (foxbase) return kErrFieldType;
      [[fallthrough]];
    case 'N': {
      const int max_width = foxbase ? kMaxNumericWidthFoxBase : kMaxNumericWidthFoxPro;
      if (in.width < 1 || in.width > max_width) return kErrFieldLength;
      if (in.decimals < 0) return kErrDecimals;
      // Nonzero decimals must leave room for one digit and the point, so width 5 allows at most 3
      // ("9.999"); FoxBase also caps decimals at kMaxFoxBaseDecimals.
      if (in.decimals != 0 &&
          (in.decimals > in.width - 2 || (foxbase && in.decimals > kMaxFoxBaseDecimals)))
        return kErrDecimals;
      f.width = in.width;
      f.decimals = in.decimals;
      break;
    }
    default: return kErrFieldType;
  }
  *out = std::move(f);
  return 0;
}

// State of one open table. header is the 32-byte header image, re-stamped and rewritten by each
// header write. count is this station's record count, including appends still only in the cache;
// persisted_count is what the disk header holds. buffer is the current record image, record_length
// bytes long. The cache holds cache_held consecutive records from record cache_first; cache_dirty
// means they differ from disk, cache_appended that some lie beyond the persisted count.
struct Engine::Table {
  File file;
  std::string path;
  int flags = 0;
  int dialect = kDialectFoxPro;
  bool read_only = false, unbuffered = false, shared = false, auto_lock = false, flush = false;
  bool header_locked = false, whole_locked = false;
  std::array<uint8_t, hdr::kSize> header{};
  uint32_t count = 0;
  uint32_t persisted_count = 0;  // the count the header on disk holds, as far as we know
  uint32_t header_length = 0, record_length = 0;
  uint8_t table_flags = 0;
  std::vector<Field> fields;
  bool has_memo = false;
  // Record last read or appended; 0 until the first one.
  uint32_t current = 0;
  std::vector<uint8_t> buffer;
  // The record cache: a run of consecutive records.
  uint32_t cache_first = 0, cache_held = 0, cache_capacity = 0;
  std::vector<uint8_t> cache;
  bool cache_dirty = false, cache_appended = false;
};

// Recursive because public methods call one another under the lock: Pack calls Close, Open and
// LockFile, and SetFlag's write step calls Read.
#define XB_GUARD std::lock_guard<std::recursive_mutex> guard(mutex_)
// Binds t to the open table for handle h, or returns kErrInvalidHandle from the enclosing method.
#define XB_TABLE(h)                  \
  Table* tp = Get(h);                \
  if (!tp) return kErrInvalidHandle; \
  Table& t = *tp

Engine::Engine(DateSource today) : today_(std::move(today)) {}
Engine::~Engine() { CloseAll(); }

Engine::Table* Engine::Get(int handle) const {
  // Handle h lives at tables_[h - 1]; numbers out of range and closed slots both give nullptr.
  if (handle < 1 || handle > static_cast<int>(tables_.size())) return nullptr;
  return tables_[static_cast<size_t>(handle - 1)].get();
}

// Builds the whole file image in memory (header, descriptors, the 0x0D mark, then 0x1A right after
// it, i.e. a table with no records) and writes it in one call. The file is closed afterwards; Open
// is needed to use it.
int Engine::Create(std::string_view path, std::span<const FieldSpec> fields, int flags) {
  XB_GUARD;
  const int dialect = flags & kDialectMask;
  // An unknown dialect code is refused with -212 here, while Open turns one into the default
  // dialect.
  if (dialect != kDialectFoxPro && dialect != kDialectFoxBase) return -212;
  const int max_fields = dialect == kDialectFoxBase ? kMaxFieldsFoxBase : kMaxFieldsFoxPro;
  if (fields.empty() || static_cast<int>(fields.size()) > max_fields) return kErrFieldCount;
  std::vector<FieldSpec> norm(fields.size());
  uint32_t record_length = 1;
  bool memo = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (int rc = NormalizeField(fields[i], dialect, &norm[i]); rc != 0) return rc;
    // 1 byte for the deletion flag plus each width: C10, N5 and D give 1 + 10 + 5 + 8 = 24.
    record_length += static_cast<uint32_t>(norm[i].width);
    memo = memo || norm[i].type == 'M';
  }
  if (record_length > kMaxRecordLength) return kErrRecordLength;
  const auto n = static_cast<uint32_t>(norm.size());
  // 32 * n + 33: three fields give 129. The image is one byte longer to hold the end-of-file mark.
  const uint32_t header_length = HeaderLengthFor(n);
  std::vector<uint8_t> image(header_length + 1, 0);
  image[hdr::kVersion] = !memo                        ? kVersionPlain
                         : dialect == kDialectFoxBase ? kVersionFoxBaseMemo
                                                      : kVersionMemo;
  const StampDate d = today_();
  image[hdr::kYear] = static_cast<uint8_t>((d.year - 1900) & 0xFF);
  image[hdr::kMonth] = static_cast<uint8_t>(d.month);
  image[hdr::kDay] = static_cast<uint8_t>(d.day);
  Put32(&image[hdr::kRecords], 0);
  Put16(&image[hdr::kHeaderLength], static_cast<uint16_t>(header_length));
  Put16(&image[hdr::kRecordLength], static_cast<uint16_t>(record_length));
  // This byte fixes the lock scheme every later open of the table uses: nonzero gives scheme A.
  image[hdr::kTableFlags] = (flags & kCreateCompound) ? kTableFlagCompound : 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = &image[hdr::kSize + i * fd::kSize];
    std::memcpy(p + fd::kName, norm[i].name.data(), norm[i].name.size());
    p[fd::kType] = static_cast<uint8_t>(norm[i].type);
    // A C width above 255 is split across the width and decimals bytes: width 300 stores 44 and 1
    // (44 + 256 * 1).
    if (norm[i].type == 'C') {
      p[fd::kWidth] = static_cast<uint8_t>(norm[i].width & 0xFF);
      p[fd::kDecimals] = static_cast<uint8_t>(norm[i].width >> 8);
    } else {
      p[fd::kWidth] = static_cast<uint8_t>(norm[i].width);
      p[fd::kDecimals] = static_cast<uint8_t>(norm[i].decimals);
    }
  }
  // The terminator sits at 32 + 32n, the last byte of the header length.
  image[header_length - 1] = kEndOfDescriptors;
  image[header_length] = kEndOfFile;
  File file;
  OpenOptions o;
  o.access = Access::kReadWrite;
  o.share = Share::kDenyNone;
  // kCreateAlways replaces a file already at the path.
  o.disposition = Disposition::kCreateAlways;
  if (Status s = File::Open(path, o, &file); !s.ok()) return OpenError(s, path);
  if (!file.WriteAt(0, image.data(), image.size()).ok()) return kErrWrite;
  if (!file.Close().ok()) return -211;
  return 0;
}

int Engine::Open(int* handle, std::string_view path, int flags) {
  // Normalizes the flags, takes a slot, opens the file and checks the header and every descriptor.
  // The Table enters tables_ only after every check passes, so on any error no handle is used and
  // *handle stays 0.
  XB_GUARD;
  *handle = 0;
  auto t = std::make_unique<Table>();
  t->dialect = flags & kDialectMask;
  // Any dialect code other than FoxBase's is treated as the default dialect.
  if (t->dialect != kDialectFoxBase) t->dialect = kDialectFoxPro;
  // Flag rules in order: read-only drops auto-lock, auto-lock brings in flush and shared, and
  // flush or shared brings in unbuffered, so an auto-locking table ends up shared, flushed and
  // unbuffered.
  if (flags & kOpenReadOnly) flags &= ~kOpenAutoLock;
  if (flags & kOpenAutoLock) flags |= kOpenFlush | kOpenShared;
  // A shared table is always unbuffered: other stations see each write at once.
  if (flags & (kOpenFlush | kOpenShared)) flags |= kOpenUnbuffered;
  t->flags = flags;
  t->read_only = flags & kOpenReadOnly;
  t->shared = flags & kOpenShared;
  t->auto_lock = flags & kOpenAutoLock;
  t->flush = flags & kOpenFlush;
  t->unbuffered = flags & kOpenUnbuffered;
  t->path = std::string(path);

  // The lowest empty slot is reused, otherwise a new one is added at the end; the slot index plus
  // 1 becomes the handle, hence the kMaxHandles test on it.
  size_t slot = tables_.size();
  for (size_t i = 0; i < tables_.size(); ++i)
    if (!tables_[i]) {
      slot = i;
      break;
    }
  if (slot >= static_cast<size_t>(kMaxHandles)) return kErrNoHandles;

  OpenOptions o;
  o.access = t->read_only ? Access::kRead : Access::kReadWrite;
  // A table not opened shared denies every other open of the file while this one is open.
  o.share = t->shared ? Share::kDenyNone : Share::kDenyAll;
  o.disposition = Disposition::kOpenExisting;
  if (Status s = File::Open(path, o, &t->file); !s.ok()) return OpenError(s, path);

  size_t got = 0;
  if (!t->file.ReadAt(0, t->header.data(), hdr::kSize, &got).ok()) return kErrRead;
  if (got != hdr::kSize) return kErrHeaderLength;
  const uint8_t version = t->header[hdr::kVersion];
  const bool foxbase = t->dialect == kDialectFoxBase;
  // Only 0x03 or the dialect's own memo byte is accepted, so a FoxBase memo table opened in the
  // default dialect is refused, and the reverse.
  if (version != kVersionPlain && version != (foxbase ? kVersionFoxBaseMemo : kVersionMemo))
    return kErrVersion;
  t->table_flags = t->header[hdr::kTableFlags];
  // The default dialect accepts only 0 or 1 in the flags byte; FoxBase accepts any value, and any
  // nonzero one selects scheme A.
  if (!foxbase && t->table_flags > 1) return kErrCompoundFlag;
  t->header_length = Get16(&t->header[hdr::kHeaderLength]);
  t->record_length = Get16(&t->header[hdr::kRecordLength]);
  t->count = Get32(&t->header[hdr::kRecords]);
  t->persisted_count = t->count;
  // The header must hold at least the 32 header bytes and the terminator.
  if (t->header_length < hdr::kSize + 1) return kErrHeaderLength;

  // The descriptors: every walk stays inside the header length.
  const uint32_t slots = (t->header_length - hdr::kSize) / fd::kSize;
  std::vector<uint8_t> desc(size_t{slots} * fd::kSize + 1);
  if (!t->file.ReadAt(hdr::kSize, desc.data(), desc.size(), &got).ok()) return kErrRead;
  if (got != desc.size()) return kErrHeaderLength;
  uint32_t offset = 1;
  bool ended = false;
  // Runs slots + 1 times so the terminator after the last whole slot is seen; at i == slots only
  // the terminator test applies. The walk stops at the first 0x0D, so a header longer than its
  // descriptors need is accepted.
  for (uint32_t i = 0; i <= slots; ++i) {
    const uint8_t* p = &desc[size_t{i} * fd::kSize];
    if (p[0] == kEndOfDescriptors) {
      ended = true;
      break;
    }
    if (i == slots) break;
    Field f;
    for (size_t k = 0; k < fd::kNameSize && p[fd::kName + k] != 0; ++k)
      f.name.push_back(Upper(static_cast<char>(p[fd::kName + k])));
    f.type = Upper(static_cast<char>(p[fd::kType]));
    f.width = p[fd::kWidth];
    f.decimals = p[fd::kDecimals];
    switch (f.type) {
      case 'C':
        // Rebuilds a C width split over two bytes: 44 and 1 give 44 + 256 = 300.
        f.width += 256u * f.decimals;
        f.decimals = 0;
        break;
      case 'N':
      case 'F':
        // Decimals must be below width - 1, the same limit Create sets: width 5 allows up to 3.
        if (f.decimals != 0 && f.decimals + 1 >= f.width) return kErrDecimals;
        f.largest = Largest(f.width, f.decimals);
        break;
      case 'M':
        // A memo field needs a memo version: in FoxBase any version byte with its high bit set, in
        // the default dialect exactly 0xF5.
        if (foxbase ? (version & 0x80) == 0 : version != kVersionMemo) return kErrVersion;
        t->has_memo = true;
        f.decimals = 0;
        break;
      case 'D':
      case 'L': f.decimals = 0; break;
      default: return kErrFieldType;
    }
    if (f.width == 0) return kErrFieldLength;
    // Offsets start at 1, after the deletion flag; their running total must equal the header's
    // record length or the open fails below.
    f.offset = offset;
    offset += f.width;
    t->fields.push_back(std::move(f));
  }
  if (!ended) return kErrHeaderLength;
  if (t->fields.empty()) return kErrFieldCount;
  if (offset != t->record_length) return kErrRecordLength;

  // The record buffer starts blank.
  t->buffer.assign(t->record_length, ' ');
  // Only buffered tables get a cache; an unbuffered one keeps cache_capacity 0 and an empty cache
  // vector.
  if (!t->unbuffered) {
    t->cache_capacity = CacheCapacity(t->record_length);
    t->cache.resize(size_t{t->cache_capacity} * t->record_length);
  }
  if (slot == tables_.size()) tables_.emplace_back();
  tables_[slot] = std::move(t);
  *handle = static_cast<int>(slot) + 1;
  return 0;
}

int Engine::Close(int handle) {
  // Pending cached writes are flushed while the table's locks are still held, then the locks go
  // and the file closes. The slot is freed even when a step fails, and the first error is
  // returned.
  XB_GUARD;
  XB_TABLE(handle);
  int rc = FlushCache(handle, t);
  ReleaseTableLocks(handle, t);
  if (!t.file.Close().ok() && rc == 0) rc = -211;
  tables_[static_cast<size_t>(handle - 1)].reset();
  while (!tables_.empty() && !tables_.back()) tables_.pop_back();
  return rc;
}

int Engine::CloseAll() {
  XB_GUARD;
  int rc = 0;
  // Closes from the highest handle down and returns the first nonzero result, carrying on past
  // failures.
  for (size_t i = tables_.size(); i > 0; --i)
    if (tables_[i - 1]) {
      const int r = Close(static_cast<int>(i));
      if (rc == 0) rc = r;
    }
  return rc;
}

int Engine::OpenHandles() const {
  XB_GUARD;
  return static_cast<int>(
      std::count_if(tables_.begin(), tables_.end(), [](auto& p) { return p != nullptr; }));
}

// ---- locks -----------------------------------------------------------------

int Engine::TakeRange(int handle, Table& t, xbase::LockRange range) {
  // A range this handle already holds counts as taken: no second OS lock and no second entry, so
  // one drop releases it.
  for (const LockEntry& e : locks_)
    if (e.handle == handle && e.offset == range.offset && e.length == range.length) return 0;
  // A full lock table refuses before the OS is asked for anything.
  if (locks_.size() >= static_cast<size_t>(kLockTableSize)) return kErrLockOverflow;
  if (!t.file.Lock(range.offset, range.length).ok()) return kErrLockNotGranted;
  locks_.push_back({handle, range.offset, range.length});
  return 0;
}

int Engine::DropRange(int handle, Table& t, xbase::LockRange range) {
  // A range not held by this handle is a quiet success. A held entry is removed before the unlock,
  // so a failed unlock still forgets it.
  for (auto it = locks_.begin(); it != locks_.end(); ++it)
    if (it->handle == handle && it->offset == range.offset && it->length == range.length) {
      locks_.erase(it);
      return t.file.Unlock(range.offset, range.length).ok() ? 0 : kErrLockUnderflow;
    }
  return 0;
}

int Engine::ReleaseTableLocks(int handle, Table& t) {
  // Releases every entry of this handle, whether record, header or whole-file lock, keeps going
  // past failures and returns the first one; both lock flags are cleared.
  int rc = 0;
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (it->handle == handle) {
      if (!t.file.Unlock(it->offset, it->length).ok() && rc == 0) rc = kErrLockUnderflow;
      it = locks_.erase(it);
    } else {
      ++it;
    }
  }
  t.header_locked = t.whole_locked = false;
  return rc;
}

int Engine::LockHeader(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  // Under a header or whole-file lock the count is only reread; otherwise it is reread after the
  // lock is granted, so it includes other stations' appends.
  if (t.header_locked || t.whole_locked) return RefreshCount(t);
  if (int rc = TakeRange(handle, t, HeaderLock(t.table_flags)); rc != 0) return rc;
  t.header_locked = true;
  return RefreshCount(t);
}

int Engine::UnlockHeader(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  if (!t.header_locked) return 0;
  t.header_locked = false;
  return DropRange(handle, t, HeaderLock(t.table_flags));
}

int Engine::LockRecord(int handle, uint32_t record) {
  XB_GUARD;
  XB_TABLE(handle);
  // A whole-file lock already covers every record, so nothing is taken. The record number is not
  // checked against the count here.
  if (t.whole_locked) return 0;
  return TakeRange(handle, t, RecordLock(t.table_flags, t.header_length, t.record_length, record));
}

int Engine::UnlockRecord(int handle, uint32_t record) {
  XB_GUARD;
  XB_TABLE(handle);
  return DropRange(handle, t, RecordLock(t.table_flags, t.header_length, t.record_length, record));
}

int Engine::LockFile(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  // Cached writes are flushed and every lock this handle holds is dropped first. Scheme A's range
  // depends on the count, so the count is refreshed before the range is made: a count of 10 gives
  // offset 0x7F29D48D and length 0xD62B72, ending just past the header byte. The count is reread
  // once more under the lock.
  if (int rc = FlushCache(handle, t); rc != 0) return rc;
  ReleaseTableLocks(handle, t);
  if (int rc = RefreshCount(t); rc != 0) return rc;
  if (int rc = TakeRange(handle, t, WholeFileLock(t.table_flags, t.count)); rc != 0) return rc;
  t.whole_locked = true;
  return RefreshCount(t);
}

int Engine::UnlockAll(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  // Flushes before releasing; a flush error wins over a release error.
  const int rc = FlushCache(handle, t);
  const int r2 = ReleaseTableLocks(handle, t);
  return rc != 0 ? rc : r2;
}

bool Engine::FileLocked(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // True only for an open handle that holds the whole-file lock.
  return t && t->whole_locked;
}

int Engine::LockTableEntries() const {
  XB_GUARD;
  // Counts entries of every handle, not of one table.
  return static_cast<int>(locks_.size());
}

// ---- header and records ------------------------------------------------------

int Engine::RefreshCount(Table& t) {
  // An exclusive table's own count is the whole truth, so only shared tables reread the four count
  // bytes from disk. persisted_count takes the disk value; count only ever rises.
  if (!t.shared) return 0;
  uint8_t raw[4];
  size_t got = 0;
  if (!t.file.ReadAt(hdr::kRecords, raw, sizeof raw, &got).ok() || got != sizeof raw)
    return kErrRead;
  const uint32_t disk = Get32(raw);
  t.persisted_count = disk;
  // Never step below a count this station has already written or appended.
  if (disk > t.count) t.count = disk;
  return 0;
}

void Engine::StampHeader(Table& t) {
  // Changes only the in-memory header; the year byte keeps the low 8 bits of year - 1900, and the
  // next header write puts it on disk.
  const StampDate d = today_();
  t.header[hdr::kYear] = static_cast<uint8_t>((d.year - 1900) & 0xFF);
  t.header[hdr::kMonth] = static_cast<uint8_t>(d.month);
  t.header[hdr::kDay] = static_cast<uint8_t>(d.day);
}

int Engine::WriteHeader(int handle, Table& t, bool appended) {
  // Stamps the date and writes the header with this station's count, plus an end-of-file mark
  // after the last record when asked. On a shared table with no header or whole-file lock, the
  // header lock is taken here, retried every millisecond for up to five seconds, and dropped at
  // the end; header_locked is left false meanwhile.
  StampHeader(t);
  bool took = false;
  if (t.shared && !t.header_locked && !t.whole_locked) {
    const auto deadline = std::chrono::steady_clock::now() + kHeaderLockPatience;
    int rc;
    while ((rc = TakeRange(handle, t, HeaderLock(t.table_flags))) == kErrLockNotGranted &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kHeaderLockRetry);
    if (rc != 0) return rc;
    took = true;
  }
  int rc = 0;
  // Another station may have appended since this one last looked: under the
  // header lock the count on disk is read again, and a lower one is never
  // written over it.
  if (t.shared) rc = RefreshCount(t);
  if (rc == 0) {
    Put32(&t.header[hdr::kRecords], t.count);
    if (!t.file.WriteAt(0, t.header.data(), hdr::kSize).ok()) rc = kErrWrite;
  }
  if (rc == 0 && appended) {
    const uint8_t eof = kEndOfFile;
    // The mark goes at the start of record count + 1, i.e. at header length + count * record
    // length.
    if (!t.file.WriteAt(RecordOffset(t.header_length, t.record_length, t.count + 1), &eof, 1).ok())
      rc = kErrWrite;
  }
  // The disk header now holds count; a failed write leaves persisted_count as it was.
  if (rc == 0) t.persisted_count = t.count;
  if (rc == 0 && t.flush && !t.file.Flush().ok()) rc = kErrFlush;
  if (took) DropRange(handle, t, HeaderLock(t.table_flags));
  return rc;
}

int Engine::ReadRecordAt(Table& t, uint32_t record, uint8_t* data) {
  // A short read is an error too, so a record cut off at the end of the file is never returned
  // half-filled.
  size_t got = 0;
  if (!t.file
           .ReadAt(RecordOffset(t.header_length, t.record_length, record), data, t.record_length,
                   &got)
           .ok())
    return kErrRead;
  return got == t.record_length ? 0 : kErrRead;
}

int Engine::FlushCache(int handle, Table& t) {
  // Writes the whole held run in one write at cache_first's offset, then the header (with an
  // end-of-file mark when records were appended), then flushes the file whatever the flush flag
  // says. Both dirty flags clear even on failure, so a failed flush is not tried again.
  if (!t.cache_dirty) return 0;
  const uint64_t at = RecordOffset(t.header_length, t.record_length, t.cache_first);
  const size_t bytes = size_t{t.cache_held} * t.record_length;
  int rc = t.file.WriteAt(at, t.cache.data(), bytes).ok() ? 0 : kErrWrite;
  if (rc == 0) rc = WriteHeader(handle, t, t.cache_appended);
  if (rc == 0 && !t.file.Flush().ok()) rc = kErrFlush;
  if (rc != 0 && t.cache_appended) {
    // The appended records never reached the file: the count goes back to
    // what the header holds, so no later header write counts them.
    t.count = t.persisted_count;
    // Trims the run to records the header counts: persisted 10, cache_first 9 and 4 held (9 to 12)
    // leave min(4, 10 - 9 + 1) = 2; a run that lies wholly past the count is emptied.
    t.cache_held =
        t.count >= t.cache_first ? std::min(t.cache_held, t.count - t.cache_first + 1) : 0;
  }
  t.cache_dirty = t.cache_appended = false;
  return rc;
}

int Engine::WriteRecordAt(int handle, Table& t, uint32_t record, const uint8_t* data) {
  // Buffered: a record outside the held run first flushes the cache, and the run restarts at this
  // record with its disk copy; a failed read empties the cache and returns the error. The write
  // then only changes the cache. Unbuffered: a direct write, a file flush when asked, and a header
  // write.
  if (!t.unbuffered) {
    if (t.cache_held == 0 || record < t.cache_first || record >= t.cache_first + t.cache_held) {
      if (int rc = FlushCache(handle, t); rc != 0) return rc;
      t.cache_first = record;
      t.cache_held = 1;
      if (int rc = ReadRecordAt(t, record, t.cache.data()); rc != 0) {
        t.cache_held = 0;
        return rc;
      }
    }
    std::memcpy(&t.cache[size_t{record - t.cache_first} * t.record_length], data, t.record_length);
    t.cache_dirty = true;
    return 0;
  }
  if (!t.file.WriteAt(RecordOffset(t.header_length, t.record_length, record), data, t.record_length)
           .ok())
    return kErrWrite;
  if (t.flush && !t.file.Flush().ok()) return kErrFlush;
  return WriteHeader(handle, t, false);
}

int Engine::Read(int handle, uint32_t record) {
  // The count is refreshed first, so records other stations have appended can be read. Whatever
  // path is taken, a deleted record still fills the buffer and sets current; the status only
  // reports the flag.
  XB_GUARD;
  XB_TABLE(handle);
  if (int rc = RefreshCount(t); rc != 0) return rc;
  if (record < 1 || record > t.count) return kErrReposition;
  if (t.unbuffered) {
    if (int rc = ReadRecordAt(t, record, t.buffer.data()); rc != 0) return rc;
  } else {
    if (t.cache_held == 0 || record < t.cache_first || record >= t.cache_first + t.cache_held) {
      if (int rc = FlushCache(handle, t); rc != 0) return rc;
      // Reads ahead up to the cache capacity or to the last record: capacity 50, count 120, record
      // 100 give a run of 21.
      const uint32_t run = std::min(t.cache_capacity, t.count - record + 1);
      size_t got = 0;
      t.cache_held = 0;
      if (!t.file
               .ReadAt(RecordOffset(t.header_length, t.record_length, record), t.cache.data(),
                       size_t{run} * t.record_length, &got)
               .ok() ||
          got < t.record_length)
        return kErrRead;
      t.cache_first = record;
      t.cache_held = static_cast<uint32_t>(got / t.record_length);
    }
    std::memcpy(t.buffer.data(), &t.cache[size_t{record - t.cache_first} * t.record_length],
                t.record_length);
  }
  t.current = record;
  return t.buffer[0] == kDeleted ? kStatusDeleted : 0;
}

int Engine::RecordCount(int handle, uint32_t* count) {
  XB_GUARD;
  XB_TABLE(handle);
  // The count is returned even when the refresh failed, next to the error code.
  const int rc = RefreshCount(t);
  *count = t.count;
  return rc;
}

int Engine::CurrentRecord(int handle, uint32_t* record) {
  XB_GUARD;
  XB_TABLE(handle);
  *record = t.current;
  return 0;
}

std::span<uint8_t> Engine::Buffer(int handle) {
  // The span points into the Table, so it no longer refers to this table's buffer once the handle
  // is closed, Pack's close and reopen included.
  XB_GUARD;
  Table* t = Get(handle);
  return t ? std::span<uint8_t>(t->buffer) : std::span<uint8_t>();
}

int Engine::BlankBuffer(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  std::fill(t.buffer.begin(), t.buffer.end(), ' ');
  return 0;
}

int Engine::IsDeleted(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  // Tests the buffer, not the disk.
  return t.buffer[0] == kDeleted ? kStatusDeleted : 0;
}

int Engine::Append(int handle) {
  // Adds the buffer as record count + 1, with its flag forced to active. Buffered, the record goes
  // into the cache and count and current move at once; the file and header change only when the
  // cache is flushed.
  XB_GUARD;
  XB_TABLE(handle);
  if (t.read_only) return kErrReadOnly;
  t.buffer[0] = kActive;
  if (!t.unbuffered) {
    const uint32_t record = t.count + 1;
    // Joins the held run only when it is not empty, has room and ends right before the new record:
    // cache_first 5 with 3 held takes record 8.
    const bool joins = t.cache_held > 0 && t.cache_held < t.cache_capacity &&
                       t.cache_first + t.cache_held == record;
    if (!joins) {
      if (int rc = FlushCache(handle, t); rc != 0) return rc;
      t.cache_first = record;
      t.cache_held = 0;
    }
    std::memcpy(&t.cache[size_t{t.cache_held} * t.record_length], t.buffer.data(), t.record_length);
    ++t.cache_held;
    t.cache_dirty = t.cache_appended = true;
    t.count = record;
    t.current = record;
    return 0;
  }
  // Unbuffered: under the header lock (when shared) the count is read again so
  // two stations never take the same number.
  bool took = false;
  // Same wait as WriteHeader's; header_locked is set so the WriteHeader call below does not try to
  // take the lock again.
  if (t.shared && !t.header_locked && !t.whole_locked) {
    const auto deadline = std::chrono::steady_clock::now() + kHeaderLockPatience;
    int rc;
    while ((rc = TakeRange(handle, t, HeaderLock(t.table_flags))) == kErrLockNotGranted &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kHeaderLockRetry);
    if (rc != 0) return rc;
    t.header_locked = took = true;
  }
  int rc = RefreshCount(t);
  const uint32_t before = t.count;
  if (rc == 0) {
    const uint32_t record = t.count + 1;
    // The record and a new end-of-file byte go out in a single write, so the header write below
    // passes false.
    std::vector<uint8_t> bytes(t.buffer.begin(), t.buffer.end());
    bytes.push_back(kEndOfFile);
    if (!t.file
             .WriteAt(RecordOffset(t.header_length, t.record_length, record), bytes.data(),
                      bytes.size())
             .ok())
      rc = kErrWrite;
    if (rc == 0) {
      t.count = record;
      rc = WriteHeader(handle, t, false);
    }
    if (rc == 0) t.current = record;
    // A failed append leaves no trace in the count: the next header write
    // must not count a record that is not there.
    if (rc != 0) t.count = before;
  }
  // Drops only a header lock taken here; one held through LockHeader stays.
  if (took) {
    t.header_locked = false;
    DropRange(handle, t, HeaderLock(t.table_flags));
  }
  return rc;
}

int Engine::WithRecordLock(int handle, Table& t, uint32_t record,
                           const std::function<int()>& write) {
  // Exclusive or whole-locked tables write straight away, as they do when this handle already
  // holds the record lock. Otherwise, without auto-lock the write is refused; with it, the record
  // is locked around the write and released after, and only the write's result is returned.
  if (!t.shared || t.whole_locked) return write();
  const xbase::LockRange range =
      RecordLock(t.table_flags, t.header_length, t.record_length, record);
  for (const LockEntry& e : locks_)
    if (e.handle == handle && e.offset == range.offset && e.length == range.length) return write();
  if (!t.auto_lock) return kErrMustLock;
  if (int rc = TakeRange(handle, t, range); rc != 0) return rc;
  const int rc = write();
  DropRange(handle, t, range);
  return rc;
}

int Engine::Write(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  if (t.read_only) return kErrReadOnly;
  // Writes the buffer back over the current record, which must lie within the count.
  if (t.current < 1 || t.current > t.count) return kErrReposition;
  return WithRecordLock(handle, t, t.current,
                        [&] { return WriteRecordAt(handle, t, t.current, t.buffer.data()); });
}

int Engine::SetFlag(int handle, uint32_t record, uint8_t flag) {
  // Takes no mutex itself; Delete and Recall take it first. The step reads the record into the
  // buffer, so buffer and current change; only a negative result from Read stops it, a deleted
  // status does not, and a record already carrying the flag is not written.
  XB_TABLE(handle);
  if (t.read_only) return kErrReadOnly;
  if (int rc = RefreshCount(t); rc != 0) return rc;
  if (record < 1 || record > t.count) return kErrReposition;
  // The record is locked before it is read, so the flag is set on what is
  // on disk now, not on a copy another station has since changed.
  return WithRecordLock(handle, t, record, [&]() -> int {
    const int read = Read(handle, record);
    if (read < 0) return read;
    if (t.buffer[0] == flag) return 0;
    t.buffer[0] = flag;
    return WriteRecordAt(handle, t, record, t.buffer.data());
  });
}

int Engine::Delete(int handle, uint32_t record) {
  XB_GUARD;
  return SetFlag(handle, record, kDeleted);
}

int Engine::Recall(int handle, uint32_t record) {
  XB_GUARD;
  return SetFlag(handle, record, kActive);
}

int Engine::Flush(int handle) {
  XB_GUARD;
  XB_TABLE(handle);
  // An unbuffered table has nothing cached, so a status code is returned instead.
  if (t.unbuffered) return kStatusFlushUnbuffered;
  return FlushCache(handle, t);
}

int Engine::Pack(int handle) {
  // Copies the records not marked deleted into a new file, then puts it in the table's place,
  // keeping the old file as .BAK, and reopens it under the caller's handle. A shared table needs
  // the whole-file lock, taken here when it is not already held.
  XB_GUARD;
  XB_TABLE(handle);
  if (t.read_only) return kErrReadOnly;
  if (int rc = FlushCache(handle, t); rc != 0) return rc;
  if (t.shared && !t.whole_locked)
    if (int rc = LockFile(handle); rc != 0) return rc;
  if (int rc = RefreshCount(t); rc != 0) return rc;
  // The new table starts as a copy of the old one's header and descriptors.
  std::vector<uint8_t> head(t.header_length);
  size_t got = 0;
  if (!t.file.ReadAt(0, head.data(), head.size(), &got).ok() || got != head.size()) return kErrRead;

  // A temporary name in the table's folder, taken by creating the file
  // exclusively: two stations never end up with the same one.
  const size_t slash = t.path.find_last_of("/\\");
  // The folder part keeps its trailing slash; a bare name gives an empty folder, i.e. the working
  // one.
  const std::string dir = slash == std::string::npos ? std::string() : t.path.substr(0, slash + 1);
  File tmp;
  std::string tmp_name;
  // kCreateNew fails with EEXIST when a name is taken, so "0.DBF", "1.DBF" and on are tried up to
  // 65535; any other failure stops at once.
  for (int n = 0;; ++n) {
    tmp_name = dir + std::to_string(n) + ".DBF";
    OpenOptions o;
    o.access = Access::kReadWrite;
    o.share = Share::kDenyAll;
    o.disposition = Disposition::kCreateNew;
    const Status s = File::Open(tmp_name, o, &tmp);
    if (s.ok()) break;
    if (s.code() != EEXIST || n == 65535) return OpenError(s, tmp_name);
  }
  // Records per read, sized to kCacheMaxBytes and never fewer than 1.
  const uint32_t chunk = std::max<uint32_t>(1, kCacheMaxBytes / t.record_length);
  std::vector<uint8_t> in(size_t{chunk} * t.record_length), out;
  uint32_t kept = 0;
  int rc = 0;
  for (uint32_t r = 1; r <= t.count && rc == 0; r += chunk) {
    const uint32_t n = std::min(chunk, t.count - r + 1);
    const size_t bytes = size_t{n} * t.record_length;
    if (!t.file.ReadAt(RecordOffset(t.header_length, t.record_length, r), in.data(), bytes, &got)
             .ok() ||
        got != bytes) {
      rc = kErrRead;
      break;
    }
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* rec = &in[size_t{i} * t.record_length];
      if (rec[0] == kDeleted) continue;
      out.insert(out.end(), rec, rec + t.record_length);
    }
    // Kept records are written one after another: each chunk's survivors start at record kept + 1
    // in the new file.
    if (!out.empty() && !tmp.WriteAt(RecordOffset(t.header_length, t.record_length, kept + 1),
                                     out.data(), out.size())
                             .ok())
      rc = kErrWrite;
    kept += static_cast<uint32_t>(out.size() / t.record_length);
  }
  const StampDate d = today_();
  head[hdr::kYear] = static_cast<uint8_t>((d.year - 1900) & 0xFF);
  head[hdr::kMonth] = static_cast<uint8_t>(d.month);
  head[hdr::kDay] = static_cast<uint8_t>(d.day);
  // The new header keeps the old descriptors and table flags; only the date stamp and count
  // change.
  Put32(&head[hdr::kRecords], kept);
  const uint8_t eof = kEndOfFile;
  if (rc == 0 &&
      (!tmp.WriteAt(0, head.data(), head.size()).ok() ||
       !tmp.WriteAt(RecordOffset(t.header_length, t.record_length, kept + 1), &eof, 1).ok() ||
       !tmp.Flush().ok()))
    rc = kErrWrite;
  tmp.Close();
  // The temporary file is removed on any failure, and the table stays open as it was.
  if (rc != 0) {
    platform::RemoveFile(tmp_name);
    return rc;
  }
  const std::string path = t.path;
  const int flags = t.flags;
  const int dialect = t.dialect;
  // From here the handle is closed and the whole-file lock released; a failure after this point
  // leaves the handle unopened.
  if (int c = Close(handle); c != 0) return c;
  const size_t dot = path.find_last_of('.');
  // The extension is replaced: "data/T.DBF" gives "data/T.BAK". With no dot in the file name part,
  // e.g. "my.dir/T", ".BAK" is appended.
  const std::string bak = (dot == std::string::npos || (slash != std::string::npos && dot < slash)
                               ? path
                               : path.substr(0, dot)) +
                          ".BAK";
  platform::RemoveFile(bak);
  if (!platform::RenameFile(path, bak).ok() || !platform::RenameFile(tmp_name, path).ok())
    return kErrAccessDenied;
  int reopened = 0;
  // Reopens with the stored flags, already widened by Open's rules, and the dialect Open settled
  // on.
  if (int o = Open(&reopened, path, (flags & ~kDialectMask) | dialect); o != 0) return o;
  // Open takes the lowest free slot, which may be a lower one, or lie beyond a tables_ shortened
  // by Close; the table is moved back to the old handle, padding tables_ when needed.
  if (reopened != handle) {
    // Back under the handle the caller holds.
    if (tables_.size() < static_cast<size_t>(handle)) tables_.resize(static_cast<size_t>(handle));
    tables_[static_cast<size_t>(handle - 1)] =
        std::move(tables_[static_cast<size_t>(reopened - 1)]);
    while (!tables_.empty() && !tables_.back()) tables_.pop_back();
  }
  return 0;
}

// ---- fields ---------------------------------------------------------------------

int Engine::FieldCount(int handle) const {
  // kErrInvalidHandle for a handle with no open table.
  XB_GUARD;
  const Table* t = Get(handle);
  return t ? static_cast<int>(t->fields.size()) : kErrInvalidHandle;
}

const Field* Engine::FieldAt(int handle, int index) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // Index is 0-based; the pointer refers into the Table and lasts only while the handle stays
  // open.
  if (!t || index < 0 || index >= static_cast<int>(t->fields.size())) return nullptr;
  return &t->fields[static_cast<size_t>(index)];
}

const std::vector<Field>* Engine::Fields(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  return t ? &t->fields : nullptr;
}

// Binds t, the field f and at, the field's first byte in the buffer; a bad index returns -212.
#define XB_FIELD(h, i)                                                  \
  Table* tp = Get(h);                                                   \
  if (!tp) return kErrInvalidHandle;                                    \
  Table& t = *tp;                                                       \
  if ((i) < 0 || (i) >= static_cast<int>(t.fields.size())) return -212; \
  const Field& f = t.fields[static_cast<size_t>(i)];                    \
  uint8_t* at = &t.buffer[f.offset]

int Engine::GetText(int handle, int index, std::string* text) const {
  XB_GUARD;
  XB_FIELD(handle, index);
  // The raw bytes, padding included, whatever the field type.
  text->assign(reinterpret_cast<const char*>(at), f.width);
  return 0;
}

int Engine::PutText(int handle, int index, std::string_view text) {
  XB_GUARD;
  XB_FIELD(handle, index);
  // Converts the text by field type. C is cut or blank-padded, returning kStatusTextCut after
  // storing the cut text. N and F need the whole trimmed text to parse: "12.5" is stored, "12x"
  // refused. D wants eight digits, M up to ten digits within 32 bits; blank text clears N, F, D
  // and M.
  switch (f.type) {
    case 'C': {
      const size_t n = std::min<size_t>(text.size(), f.width);
      std::memcpy(at, text.data(), n);
      std::memset(at + n, ' ', f.width - n);
      return text.size() > f.width ? kStatusTextCut : 0;
    }
    case 'N':
    case 'F': {
      const std::string s = Trim(text);
      if (s.empty()) {
        std::memset(at, ' ', f.width);
        return 0;
      }
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      if (end == s.c_str() || *end != '\0') return kErrBadData;
      return PutDouble(handle, index, v);
    }
    case 'D': {
      const std::string s = Trim(text);
      if (s.empty()) return PutDate(handle, index, 0, 0, 0);
      if (s.size() != 8 ||
          !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kErrInvalidDate;
      return PutDate(handle, index, std::atoi(s.substr(0, 4).c_str()),
                     std::atoi(s.substr(4, 2).c_str()), std::atoi(s.substr(6, 2).c_str()));
    }
    // Only the first character counts, so "Yes" stores 'T'; empty text stores a blank.
    case 'L': return PutLogical(handle, index, text.empty() ? ' ' : text[0]);
    case 'M': {
      const std::string s = Trim(text);
      if (s.empty()) {
        std::memset(at, ' ', f.width);
        return 0;
      }
      if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          s.size() > 10)
        return kErrBadData;
      const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
      if (v > 0xFFFFFFFFull) return kErrBadData;
      return PutMemoBlock(handle, index, static_cast<uint32_t>(v));
    }
    default: return kErrFieldType;
  }
}

int Engine::PutDouble(int handle, int index, double value) {
  XB_GUARD;
  XB_FIELD(handle, index);
  if (f.type != 'N' && f.type != 'F') return kErrBadData;
  // Values above the largest are refused: width 6 with 2 decimals refuses 1000.
  if (!std::isfinite(value) || value > f.largest) return kErrBadData;
  char text[64];
  // Right-aligned with fixed decimals: width 6, 2 decimals and 3.14159 give "  3.14".
  const int n = std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(f.width),
                              static_cast<int>(f.decimals), value);
  // A negative number can need one more place than the largest value
  // allows: text that does not fit is refused, never spilled into the next field.
  if (n < 0 || static_cast<uint32_t>(n) > f.width) return kErrBadData;
  std::memcpy(at, text, f.width);
  return 0;
}

int Engine::GetDouble(int handle, int index, double* value) const {
  XB_GUARD;
  XB_FIELD(handle, index);
  // No type check: any field's text is read as a number. Blank gives 0, and strtod reads only the
  // leading number.
  const std::string s = Trim(std::string_view(reinterpret_cast<const char*>(at), f.width));
  *value = s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr);
  return 0;
}

int Engine::PutDate(int handle, int index, int year, int month, int day) {
  XB_GUARD;
  XB_FIELD(handle, index);
  if (f.type != 'D' || f.width != 8) return kErrBadData;
  // Three zeros clear the field to eight blanks; any other date must be a real one.
  if (year == 0 && month == 0 && day == 0) {
    std::memset(at, ' ', 8);
    return 0;
  }
  if (!ValidDate(year, month, day)) return kErrInvalidDate;
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
  std::memcpy(at, text, 8);
  return 0;
}

int Engine::GetDate(int handle, int index, int* year, int* month, int* day) const {
  XB_GUARD;
  XB_FIELD(handle, index);
  *year = *month = *day = 0;
  const std::string s(reinterpret_cast<const char*>(at), f.width);
  if (Trim(s).empty()) return kStatusEmptyDate;
  if (f.width != 8 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kErrInvalidDate;
  const int y = std::atoi(s.substr(0, 4).c_str()), m = std::atoi(s.substr(4, 2).c_str()),
            d = std::atoi(s.substr(6, 2).c_str());
  if (!ValidDate(y, m, d)) return kErrInvalidDate;
  *year = y;
  *month = m;
  *day = d;
  return 0;
}

int Engine::PutLogical(int handle, int index, char value) {
  XB_GUARD;
  XB_FIELD(handle, index);
  if (f.type != 'L') return kErrBadData;
  // Accepts T, Y, F and N in either case, or ' ' and '?' for unknown; the field's remaining width,
  // if any, is blanked.
  switch (value) {
    case 'T':
    case 't':
    case 'Y':
    case 'y': *at = 'T'; break;
    case 'F':
    case 'f':
    case 'N':
    case 'n': *at = 'F'; break;
    case ' ':
    case '?': *at = ' '; break;
    default: return kErrBadData;
  }
  std::memset(at + 1, ' ', f.width - 1);
  return 0;
}

int Engine::PutMemoBlock(int handle, int index, uint32_t block) {
  XB_GUARD;
  XB_FIELD(handle, index);
  if (f.type != 'M') return kErrBadData;
  char text[32];
  // Right-aligned in the field width; a number needing more places than the width is refused,
  // though width 10 fits any 32-bit number.
  const int n = std::snprintf(text, sizeof text, "%*u", static_cast<int>(f.width), block);
  if (n < 0 || static_cast<uint32_t>(n) > f.width) return kErrBadData;
  std::memcpy(at, text, f.width);
  return 0;
}

int Engine::GetMemoBlock(int handle, int index, uint32_t* block) const {
  XB_GUARD;
  XB_FIELD(handle, index);
  // Blank gives block 0.
  const std::string s = Trim(std::string_view(reinterpret_cast<const char*>(at), f.width));
  *block = s.empty() ? 0 : static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
  return 0;
}

// ---- table facts -------------------------------------------------------------------

std::span<const uint8_t> Engine::HeaderImage(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // The in-memory header: its count is the one last read at open or last written, since
  // RefreshCount updates only count.
  return t ? std::span<const uint8_t>(t->header) : std::span<const uint8_t>();
}
uint8_t Engine::Version(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // 0 when the handle is not open.
  return t ? t->header[hdr::kVersion] : 0;
}
int Engine::Dialect(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // The dialect Open settled on, not necessarily the code passed in.
  return t ? t->dialect : kErrInvalidHandle;
}
const std::string* Engine::Path(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // Points into the Table, valid only while the handle stays open.
  return t ? &t->path : nullptr;
}
int Engine::OpenFlags(int handle) const {
  XB_GUARD;
  const Table* t = Get(handle);
  // The flags after Open's rules were applied, not those passed in.
  return t ? t->flags : kErrInvalidHandle;
}

}  // namespace kor::xbase
