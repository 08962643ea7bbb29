/*
 * Carries each runtime file operation to one process-wide Engine through the handle an XbaseTable
 * holds. MapHostFields turns the runtime description into DBF field specs once, at creation.
 * Records travel through the engine's buffer: ToTable fills it from the runtime record before
 * Append or Write, and FromTable copies it back after Read. The reading position lives in
 * current_, start_ and start_from_end_; SET operations arm it, NEXT and PREVIOUS consume it, and
 * Look only peeks. HOLD and WATCH add a record lock and a snapshot of the read bytes, which Put
 * checks later. Engine failures pass through Report, which turns them into runtime codes and may
 * post the message or stop the program.
 */
#include "driver/table.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "kor/errors.h"
#include "kor/services.h"
#include "platform/file.h"

namespace kor::xbase {
namespace {

// The runtime's message numbers for the engine's rows start here (row 0).
constexpr int32_t kFirstEngineMessage = 4001;
// Between attempts at a held record.
constexpr auto kHoldRetry = std::chrono::milliseconds(50);

// Folds ASCII letters only. Every other byte passes through unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Strips trailing spaces and NULs together, so "ABC \0" becomes "ABC".
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A numeric picture: N, an optional '-', an optional '_', the width and
// optionally '.' and the decimals (at most three digits each).
bool NumericPicture(std::string_view p, int* width, int* decimals) {
  size_t i = 0;
  if (i >= p.size() || (p[i] != 'N' && p[i] != 'n')) return false;
  ++i;
  if (i < p.size() && p[i] == '-') ++i;
  if (i < p.size() && p[i] == '_') ++i;
  // Reads at most three digits per number. "N12.2" gives width 12 and decimals 2, while "N1234"
  // leaves the fourth digit unread and fails the final end check.
  auto digits = [&](int* v) {
    size_t start = i;
    *v = 0;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9' && i - start < 3)
      *v = *v * 10 + (p[i++] - '0');
    // True only when at least one digit was read.
    return i > start;
  };
  if (!digits(width)) return false;
  *decimals = 0;
  if (i < p.size() && p[i] == '.') {
    ++i;
    if (!digits(decimals)) return false;
  }
  // Any trailing text rejects the picture, for example "N9.2$".
  return i == p.size();
}

// The type part of an external name: a letter, optionally (width[,decimals]).
bool ExternalType(std::string_view t, uint32_t host_size, FieldSpec* spec) {
  if (t.empty()) return false;
  // Folds a lowercase letter to uppercase by subtracting 32.
  const char letter = static_cast<char>(t[0] >= 'a' && t[0] <= 'z' ? t[0] - 32 : t[0]);
  int width = 0, decimals = 0;
  if (t.size() > 1) {
    // Only the forms "X(w)" and "X(w,d)" are accepted. inner is the text between the parentheses,
    // so "N(9,2)" gives "9,2".
    if (t[1] != '(' || t.back() != ')') return false;
    const std::string inner(t.substr(2, t.size() - 3));
    char* end = nullptr;
    width = static_cast<int>(std::strtol(inner.c_str(), &end, 10));
    if (end == inner.c_str()) return false;
    if (*end == ',') {
      const char* d = end + 1;
      decimals = static_cast<int>(std::strtol(d, &end, 10));
      if (end == d) return false;
    }
    if (*end != '\0') return false;
  }
  switch (letter) {
    // C, D, L and M ignore any width given. C takes the runtime field's byte size, and the others
    // get the fixed widths 8, 1 and 10.
    case 'C': *spec = {spec->name, 'C', static_cast<int>(host_size), 0}; return true;
    case 'D': *spec = {spec->name, 'D', 8, 0}; return true;
    case 'L': *spec = {spec->name, 'L', 1, 0}; return true;
    case 'M': *spec = {spec->name, 'M', 10, 0}; return true;
    case 'N':
    case 'F':
      // Decimals must leave two places of the width, so width 9 allows at most 7 decimals. The
      // width must lie between 1 and the numeric maximum.
      if (width < 1 || width > kMaxNumericWidthFoxPro || (decimals != 0 && decimals > width - 2))
        return false;
      *spec = {spec->name, letter, width, decimals};
      return true;
    default: return false;
  }
}

}  // namespace

Engine& DriverEngine() {
  static Engine engine;
  return engine;
}

int32_t MapHostFields(const std::vector<const drv::FieldDesc*>& fields,
                      std::vector<HostField>* out) {
  out->clear();
  for (const drv::FieldDesc* f : fields) {
    // Groups and fields with a nonzero dimension or over get no DBF column. The remaining fields
    // keep their relative order, which MatchFields and the record copies index by.
    if (f->type == KOR_T_GROUP || f->dimension != 0 || f->over != 0) continue;
    HostField h{f->type, f->offset, f->size, "", {}};
    std::string ext = f->name ? f->name : "";
    std::string type_part;
    // A name like "CUS:Amount=N(9,2)" yields the column name AMOUNT and the type part "N(9,2)".
    // The prefix is cut at the last colon.
    if (const size_t eq = ext.find('='); eq != std::string::npos) {
      type_part = ext.substr(eq + 1);
      ext.resize(eq);
    }
    if (const size_t colon = ext.find_last_of(':'); colon != std::string::npos)
      ext = ext.substr(colon + 1);
    h.name = Upper(ext);
    // The spec name is cut to the engine's name size, while h.name keeps the full uppercase name
    // for MatchFields.
    h.spec.name = h.name.substr(0, fd::kNameSize);
    switch (f->type) {
      case KOR_T_BYTE:
        h.spec.type = 'L';
        h.spec.width = 1;
        break;
      case KOR_T_DATE:
        h.spec.type = 'D';
        h.spec.width = 8;
        break;
      // A LONG maps to a memo column whose value is the memo block number, as ToTable and
      // FromTable move it.
      case KOR_T_LONG:
        h.spec.type = 'M';
        h.spec.width = 10;
        break;
      case KOR_T_REAL:
        h.spec.type = 'N';
        h.spec.width = 9;
        h.spec.decimals = 2;
        break;
      case KOR_T_STRING: {
        std::string picture = f->field && f->field->picture ? f->field->picture : "";
        if (!picture.empty() && picture[0] == '@') picture.erase(0, 1);
        int width = 0, decimals = 0;
        // The picture "@D12", in either case, stores the string as a date column.
        if (Upper(picture) == "D12") {
          h.spec.type = 'D';
          h.spec.width = 8;
        } else if (NumericPicture(picture, &width, &decimals) &&
                   static_cast<uint32_t>(width) == f->size && width <= kMaxNumericWidthFoxPro &&
                   (decimals == 0 || decimals <= width - 2)) {
          h.spec.type = 'N';
          h.spec.width = width;
          h.spec.decimals = decimals;
        } else {
          h.spec.type = 'C';
          h.spec.width = static_cast<int>(f->size);
        }
        break;
      }
      // Any other host type fails the whole mapping, and out keeps the fields mapped so far.
      default: return KOR_ERR_BAD_DESCRIPTION;
    }
    // An explicit type part overrides the choice above but keeps the name.
    if (!type_part.empty() && !ExternalType(type_part, f->size, &h.spec))
      return KOR_ERR_BAD_DESCRIPTION;
    out->push_back(std::move(h));
  }
  return 0;
}

XbaseTable::XbaseTable(drv::FcbHead* state, std::vector<HostField> fields, std::string name)
    : state_(state), fields_(std::move(fields)), name_(std::move(name)) {}

// A state destroyed while its table is open (a call that ended in a
// mismatch, DESTROY) closes the engine handle, which releases every
// byte-range lock it holds: other stations are never left blocked.
XbaseTable::~XbaseTable() { Close(); }

// Posts the error text only for engine results that map to KOR_ERR_DRIVER and have a known row. It
// prefers the runtime's message numbered 4001 plus the row index, cut to 80 characters. With
// EXTERRORS on, any known row also stops the program with the bare file name and the row text. The
// host code is returned either way.
int32_t XbaseTable::Report(int result) {
  const int host = HostCode(result);
  const int index = EngineErrorRowIndex(result);
  const EngineErrorRow* row = FindEngineError(result);
  if (row != nullptr && host == KOR_ERR_DRIVER) {
    // The runtime's own text for the engine's message when it has one.
    const char* own = Kor$IsfGetMsg(kFirstEngineMessage + index);
    std::string message =
        own != nullptr && *own != '\0' ? std::string(own).substr(0, 80) : std::string(row->message);
    Kor$setfileerror(std::to_string(result).c_str(), message.c_str());
  }
  if (row != nullptr && ext_errors_) {
    const size_t slash = name_.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    char text[256];
    std::snprintf(text, sizeof text, "File %s, xBase Error (%d): %s", file.c_str(), result,
                  std::string(row->message).c_str());
    Kor$seterror(host);
    Kor$STOP(text);
  }
  return host;
}

int32_t XbaseTable::HoldRecord(uint32_t record) {
  // The record is locked before it is read, so what the program gets is
  // what stays on disk while it holds the record.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(hold_seconds_ < 0 ? 0 : hold_seconds_);
  // Only lock-not-granted is retried, every 50 ms until the deadline. A negative hold_seconds_
  // gives a zero-length window and therefore a single attempt, while 2 seconds allows about 40
  // retries.
  for (;;) {
    const int rc = DriverEngine().LockRecord(handle_, record);
    if (rc == 0) {
      // Locking a new record first unlocks a different held one, so at most one record stays held.
      if (held_record_ != 0 && held_record_ != record)
        DriverEngine().UnlockRecord(handle_, held_record_);
      held_record_ = record;
      return 0;
    }
    if (rc != kErrLockNotGranted) return Report(rc);
    if (std::chrono::steady_clock::now() >= deadline) return KOR_ERR_HELD;
    std::this_thread::sleep_for(kHoldRetry);
  }
}

int32_t XbaseTable::Release() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  // Clears the hold even when nothing was held, so RELEASE on an open table always succeeds.
  if (held_record_ != 0) DriverEngine().UnlockRecord(handle_, held_record_);
  held_record_ = 0;
  return 0;
}

int32_t XbaseTable::Option(std::string_view entry, std::string* reply) {
  // The whole entry is upper-cased, so values such as "off" match "OFF".
  std::string word = Upper(entry), value;
  if (const size_t eq = word.find('='); eq != std::string::npos) {
    value = word.substr(eq + 1);
    word.resize(eq);
  }
  const bool has_value = entry.find('=') != std::string_view::npos;
  auto on_off = [](bool v) { return std::string(v ? "ON" : "OFF"); };
  if (word == "FOXBASE") {
    dialect_ = kDialectFoxBase;
  } else if (word == "IGNORESTATUS") {
    // Any value other than OFF switches the option on; "IGNORESTATUS=NO", for example, turns it
    // on. The reply shows the resulting state.
    if (has_value) ignore_status_ = value != "OFF";
    *reply = on_off(ignore_status_);
  } else if (word == "EXTERRORS") {
    if (has_value) ext_errors_ = value != "OFF";
    *reply = on_off(ext_errors_);
  } else if (word == "BUFFERS") {
    *reply = std::to_string(buffers_);
    // The reply gives the count before the change. atoi turns a non-numeric value into 0.
    if (has_value) buffers_ = std::atoi(value.c_str());
  } else if (word == "DELETED") {
    // Reports the deleted status of the record in the engine buffer, but only while open with
    // IGNORESTATUS on.
    if (!is_open() || !ignore_status_) return KOR_ERR_NO_RECORD;
    *reply = DriverEngine().IsDeleted(handle_) == kStatusDeleted ? "ON" : "OFF";
  } else if (word == "RECOVER") {
    // RECOVER with a value, or on a closed table, succeeds without doing anything. Otherwise it
    // recalls records 1 through count and stops at the first error.
    if (has_value || !is_open()) return 0;
    uint32_t count = 0;
    if (int rc = DriverEngine().RecordCount(handle_, &count); rc < 0) return Report(rc);
    for (uint32_t r = 1; r <= count; ++r)
      if (int rc = DriverEngine().Recall(handle_, r); rc < 0) return Report(rc);
  }
  return 0;
}

// Header byte 28 says whether the table carries a compound index, and so
// which lock scheme every station uses: CREATE and EMPTY both take it from
// the declared keys, so EMPTY never switches the scheme under others.
int XbaseTable::CreateFlags() const {
  // Starts from the dialect bits. It walks the state's key blocks at the registration stride, and
  // no keys or a zero stride leaves the compound bit clear.
  int flags = dialect_;
  const auto* keys = static_cast<const char*>(state_->keys);
  const uint32_t stride = DriverKeyStride();
  for (int i = 0; keys != nullptr && stride != 0 && i < state_->nkeys; ++i) {
    const auto* k =
        reinterpret_cast<const KorDrvKcbHead*>(keys + size_t{stride} * static_cast<size_t>(i));
    if (k->ext_name != nullptr && std::strchr(k->ext_name, '|') != nullptr)
      flags |= kCreateCompound;
  }
  if (dialect_ == kDialectFoxBase) flags &= ~kCreateCompound;
  return flags;
}

int32_t XbaseTable::Empty() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  int memo_fields = 0;
  for (const HostField& h : fields_) memo_fields += h.spec.type == 'M';
  // The memo columns must match the runtime's memo count, as in Create.
  if (memo_fields != state_->nmemos) return KOR_ERR_BAD_DESCRIPTION;
  const int flags = DriverEngine().OpenFlags(handle_);
  if (flags & kOpenReadOnly) return Report(kErrReadOnly);
  // Closing resets the reading position. If the recreate or reopen below fails, the table stays
  // closed.
  if (int32_t rc = Close(); rc != 0) return rc;
  std::vector<FieldSpec> specs;
  for (const HostField& h : fields_) specs.push_back(h.spec);
  if (int rc = DriverEngine().Create(name_, specs, CreateFlags()); rc < 0) return Report(rc);
  int handle = 0;
  // Reopens with the same open flags the old handle had, so the sharing and locking mode survive
  // EMPTY.
  if (int rc = DriverEngine().Open(&handle, name_, flags); rc < 0) return Report(rc);
  handle_ = handle;
  return 0;
}

int32_t XbaseTable::Pack() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  const int rc = DriverEngine().Pack(handle_);
  // Packing renumbers records, so both positions are dropped whether or not the pack succeeded.
  current_ = start_ = 0;
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::Remove() {
  // Only a closed table can be removed. A missing file gives KOR_ERR_NOT_FOUND, and every other
  // failure gives access denied.
  if (is_open()) return KOR_ERR_ACCESS_DENIED;
  const platform::Status s = platform::RemoveFile(name_);
  if (s.ok()) return 0;
  return s.code() == ENOENT ? KOR_ERR_NOT_FOUND : KOR_ERR_ACCESS_DENIED;
}

int32_t XbaseTable::Create() {
  std::vector<FieldSpec> specs;
  int memo_fields = 0;
  for (const HostField& h : fields_) {
    specs.push_back(h.spec);
    memo_fields += h.spec.type == 'M';
  }
  if (memo_fields != state_->nmemos) return KOR_ERR_BAD_DESCRIPTION;
  const int rc = DriverEngine().Create(name_, specs, CreateFlags());
  // Every engine create failure is answered as a bad description without passing through Report.
  return rc < 0 ? KOR_ERR_BAD_DESCRIPTION : 0;
}

int32_t XbaseTable::Open(int32_t mode) {
  if (is_open()) Close();
  int flags = dialect_;
  // The low nibble of the mode carries the access and the high nibble the sharing. Only pure read
  // access sets read-only.
  if ((mode & 0x0F) == KOR_ACCESS_READ) flags |= kOpenReadOnly;
  const int share = mode & 0xF0;
  // Deny-none opens the file shared, flushed and auto-locked. Unbuffered is chosen only when
  // BUFFERS is 0 and the share bits are 0 or deny-all.
  if (share == KOR_SHARE_DENY_NONE)
    flags |= kOpenFlush | kOpenShared | kOpenAutoLock;
  else if (buffers_ == 0 && (share == 0 || share == KOR_SHARE_DENY_ALL))
    flags |= kOpenUnbuffered;
  int handle = 0;
  if (int rc = DriverEngine().Open(&handle, name_, flags); rc < 0) return Report(rc);
  handle_ = handle;
  current_ = start_ = 0;
  // A description that disagrees with the file closes the handle again, so a failed OPEN leaves
  // the table closed.
  if (int32_t rc = MatchFields(); rc != 0) {
    Close();
    return rc;
  }
  return 0;
}

int32_t XbaseTable::MatchFields() {
  const std::vector<Field>* table = DriverEngine().Fields(handle_);
  // The column counts must match exactly. Names are compared on 12 characters and only when the
  // host gave one. A name difference gives KOR_ERR_MISMATCH and a type difference gives a bad
  // description; a string field accepts any column type.
  if (table->size() != fields_.size()) return KOR_ERR_MISMATCH;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const HostField& h = fields_[i];
    const Field& f = (*table)[i];
    if (!h.name.empty() && Upper(h.name).substr(0, 12) != f.name.substr(0, 12))
      return KOR_ERR_MISMATCH;
    bool agrees = false;
    switch (h.host_type) {
      case KOR_T_BYTE: agrees = f.type == 'L'; break;
      case KOR_T_DATE: agrees = f.type == 'D'; break;
      case KOR_T_LONG: agrees = f.type == 'M'; break;
      case KOR_T_REAL: agrees = f.type == 'N' || f.type == 'F'; break;
      case KOR_T_STRING: agrees = true; break;
      default: agrees = false;
    }
    if (!agrees) return KOR_ERR_BAD_DESCRIPTION;
  }
  return 0;
}

int32_t XbaseTable::Close() {
  // Closing a closed table makes no engine call and succeeds, which keeps the destructor and
  // Open's first Close harmless.
  if (!is_open()) return 0;
  const int rc = DriverEngine().Close(handle_);
  handle_ = 0;
  current_ = start_ = 0;
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::ToTable() {
  Engine& e = DriverEngine();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const HostField& h = fields_[i];
    const Field& f = *e.FieldAt(handle_, static_cast<int>(i));
    const char* at = record_ + h.offset;
    const int index = static_cast<int>(i);
    int rc = 0;
    switch (h.host_type) {
      case KOR_T_BYTE: {
        const char v = *at;
        // Maps 0 to 'F' and 1 to 'T', and passes any other byte through, such as 'Y'.
        rc = e.PutLogical(handle_, index, v == 0 ? 'F' : v == 1 ? 'T' : v);
        break;
      }
      case KOR_T_DATE: {
        uint16_t year;
        // The date field holds the day at byte 0, the month at byte 1 and the year in bytes 2 and
        // 3, in native order.
        std::memcpy(&year, at + 2, 2);
        rc = e.PutDate(handle_, index, year, static_cast<uint8_t>(at[1]),
                       static_cast<uint8_t>(at[0]));
        break;
      }
      case KOR_T_LONG: {
        int32_t v;
        std::memcpy(&v, at, 4);
        rc = v < 0 ? kErrBadData : e.PutMemoBlock(handle_, index, static_cast<uint32_t>(v));
        break;
      }
      case KOR_T_REAL: {
        double v;
        std::memcpy(&v, at, 8);
        rc = e.PutDouble(handle_, index, v);
        break;
      }
      case KOR_T_STRING: {
        const std::string_view text(at, h.size);
        // C columns take the full text, trailing spaces included. Other columns get it trimmed, so
        // "12.50   " reaches an N column as "12.50".
        rc = f.type == 'C' ? e.PutText(handle_, index, text)
                           : e.PutText(handle_, index, TrimRight(std::string(text)));
        if (rc == kStatusTextCut) rc = 0;
        break;
      }
      default: rc = KOR_ERR_BAD_DESCRIPTION;
    }
    // Positive results below 200 are returned as they stand; any other nonzero result goes through
    // Report. The first failing field stops the copy.
    if (rc != 0) return rc > 0 && rc < 200 ? rc : Report(rc);
  }
  return 0;
}

int32_t XbaseTable::FromTable() {
  Engine& e = DriverEngine();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const HostField& h = fields_[i];
    char* at = record_ + h.offset;
    const int index = static_cast<int>(i);
    switch (h.host_type) {
      case KOR_T_BYTE: {
        std::string t;
        // The engine's results are ignored while copying back. A logical field gets the first
        // character of its text, or a space when the text is empty.
        e.GetText(handle_, index, &t);
        *at = t.empty() ? ' ' : t[0];
        break;
      }
      case KOR_T_DATE: {
        int y = 0, m = 0, d = 0;
        e.GetDate(handle_, index, &y, &m, &d);
        const auto year = static_cast<uint16_t>(y);
        at[0] = static_cast<char>(d);
        at[1] = static_cast<char>(m);
        std::memcpy(at + 2, &year, 2);
        break;
      }
      case KOR_T_LONG: {
        uint32_t block = 0;
        e.GetMemoBlock(handle_, index, &block);
        std::memcpy(at, &block, 4);
        break;
      }
      case KOR_T_REAL: {
        double v = 0;
        e.GetDouble(handle_, index, &v);
        std::memcpy(at, &v, 8);
        break;
      }
      case KOR_T_STRING: {
        std::string t;
        e.GetText(handle_, index, &t);
        // Space-padded and cut to the field size, so "AB" in a 5-byte field becomes "AB   ".
        std::memset(at, ' ', h.size);
        std::memcpy(at, t.data(), std::min<size_t>(t.size(), h.size));
        break;
      }
      default: break;
    }
  }
  return 0;
}

int32_t XbaseTable::Add() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  // Starts from a blank buffer so nothing of the last read record carries into the new one.
  // current_ then follows the appended record.
  DriverEngine().BlankBuffer(handle_);
  if (int32_t rc = ToTable(); rc != 0) return rc;
  if (int rc = DriverEngine().Append(handle_); rc < 0) return Report(rc);
  DriverEngine().CurrentRecord(handle_, &current_);
  return 0;
}

int32_t XbaseTable::Put() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  if (current_ == 0) return KOR_ERR_NO_RECORD;
  Engine& e = DriverEngine();
  const bool shared = (e.OpenFlags(handle_) & kOpenShared) != 0;
  // Under a whole-file lock PUT keeps it and takes no record lock; otherwise
  // the record is locked before it is read again and compared, so the check
  // and the write see the same bytes.
  const bool lock = shared && !e.FileLocked(handle_);
  if (lock) {
    if (int rc = e.LockRecord(handle_, current_); rc < 0) return Report(rc);
  }
  auto unlock = [&] {
    if (lock) e.UnlockRecord(handle_, current_);
  };
  int rc = e.Read(handle_, current_);
  if (rc < 0) {
    unlock();
    return Report(rc);
  }
  // The reread bytes must equal the snapshot of the last read of this same record. Otherwise
  // another writer changed it and the PUT is refused.
  if (watch_ && watched_record_ == current_) {
    const auto buf = e.Buffer(handle_);
    if (!std::equal(buf.begin(), buf.end(), watched_.begin(), watched_.end())) {
      unlock();
      return KOR_ERR_CHANGED;
    }
  }
  // With IGNORESTATUS on, PUT sets the status byte to kActive, so rewriting a deleted record makes
  // it active again.
  if (ignore_status_) e.Buffer(handle_)[0] = kActive;
  if (int32_t host = ToTable(); host != 0) {
    unlock();
    return host;
  }
  rc = e.Write(handle_);
  unlock();
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::PutPointer(int32_t record) {
  if (record < 1) return KOR_ERR_RECORD_NOT_FOUND;
  // current_ moves to the given record even if the write then fails.
  current_ = static_cast<uint32_t>(record);
  return Put();
}

int32_t XbaseTable::Delete() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  if (current_ == 0) return KOR_ERR_NO_RECORD;
  const int rc = DriverEngine().Delete(handle_, current_);
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::ReadInto(uint32_t record, bool sequence) {
  // A pending HOLD applies to this read only. It is cleared whether or not the lock was granted,
  // and under a whole-file lock no record lock is taken.
  if (hold_seconds_ != 0) {
    const bool locked = DriverEngine().FileLocked(handle_);
    int32_t held = locked ? 0 : HoldRecord(record);
    hold_seconds_ = 0;
    if (held != 0) return held;
  }
  const int rc = DriverEngine().Read(handle_, record);
  if (rc < 0) return sequence ? SequenceHostCode(rc) : Report(rc);
  current_ = record;
  if (watch_) {
    const auto buf = DriverEngine().Buffer(handle_);
    // With WATCH on, every read keeps a copy of the raw buffer for Put's later comparison.
    watched_.assign(buf.begin(), buf.end());
    watched_record_ = record;
  }
  return FromTable();
}

int32_t XbaseTable::GetPointer(int32_t record) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  uint32_t count = 0;
  DriverEngine().RecordCount(handle_, &count);
  // Valid numbers run from 1 to count, so with 10 records GET_POINTER 11 fails without reading.
  if (record < 1 || static_cast<uint32_t>(record) > count) return KOR_ERR_RECORD_NOT_FOUND;
  // This read only tests the deleted status. ReadInto reads the record again after any hold lock.
  const int rc = DriverEngine().Read(handle_, static_cast<uint32_t>(record));
  if (rc < 0) return Report(rc);
  if (rc == kStatusDeleted && !ignore_status_) return KOR_ERR_RECORD_NOT_FOUND;
  return ReadInto(static_cast<uint32_t>(record), false);
}

int32_t XbaseTable::SetFile() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  start_ = 0;
  current_ = 0;
  // With no record current, the next NEXT starts at record 1 and PREVIOUS at the last record.
  start_from_end_ = true;
  return 0;
}

int32_t XbaseTable::SetFilePointer(int32_t record) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  // Numbers below 1 are clamped to 1. A number past the end passes here, and Next then simply
  // finds no record.
  start_ = record < 1 ? 1 : static_cast<uint32_t>(record);
  start_from_end_ = false;
  return 0;
}

int32_t XbaseTable::Next(int direction) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  uint32_t count = 0;
  if (int rc = DriverEngine().RecordCount(handle_, &count); rc < 0) return Report(rc);
  // The start is chosen in this order: an armed start_, then a fresh start from an end, then a
  // step from current_. With current 5, PREVIOUS reads 4; after SET_FILE_POINTER 7, NEXT reads
  // record 7 itself.
  int64_t r;
  if (start_ != 0)
    r = start_;
  else if (start_from_end_ && current_ == 0)
    r = direction > 0 ? 1 : count;
  else
    r = static_cast<int64_t>(current_) + direction;
  // One NEXT or PREVIOUS consumes a SET whatever its outcome.
  start_ = 0;
  start_from_end_ = false;
  for (; r >= 1 && r <= count; r += direction) {
    const int rc = DriverEngine().Read(handle_, static_cast<uint32_t>(r));
    if (rc < 0) return SequenceHostCode(rc);
    // Deleted records are skipped unless IGNORESTATUS is on, so with record 4 deleted, NEXT from 3
    // reads 5.
    if (rc == kStatusDeleted && !ignore_status_) continue;
    return ReadInto(static_cast<uint32_t>(r), true);
  }
  // Ran off either end. current_ and the runtime record stay as they were.
  return KOR_ERR_NO_RECORD;
}

int32_t XbaseTable::Look(int direction, bool* at_end) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  uint32_t count = 0;
  if (int rc = DriverEngine().RecordCount(handle_, &count); rc < 0) return Report(rc);
  // Uses the same start rules as Next but leaves the SET state armed, so a BOF or EOF test never
  // moves the next read.
  int64_t r = start_ != 0 ? start_ : static_cast<int64_t>(current_) + direction;
  if (start_ == 0 && start_from_end_ && current_ == 0) r = direction > 0 ? 1 : count;
  *at_end = true;
  for (; r >= 1 && r <= count; r += direction) {
    const int rc = DriverEngine().Read(handle_, static_cast<uint32_t>(r));
    if (rc < 0) return SequenceHostCode(rc);
    if (rc == kStatusDeleted && !ignore_status_) continue;
    *at_end = false;
    break;
  }
  // The look leaves the engine's buffer on the current record again.
  if (current_ != 0) DriverEngine().Read(handle_, current_);
  return 0;
}

int32_t XbaseTable::Records(uint32_t* count) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  const int rc = DriverEngine().RecordCount(handle_, count);
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::Flush() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  const int rc = DriverEngine().Flush(handle_);
  return rc < 0 ? Report(rc) : 0;
}

int32_t XbaseTable::Lock(int32_t seconds) {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int rc = DriverEngine().LockFile(handle_);
    // Only a failure that Report maps to KOR_ERR_LOCKED is retried, and each retry is reported
    // again. With 0 seconds, one failed attempt returns at once.
    const int32_t host = rc < 0 ? Report(rc) : 0;
    if (host != KOR_ERR_LOCKED) return host;
    if (seconds >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds))
      return host;
    // Waits through the runtime's delay service between attempts at the whole-file lock.
    Kor$DELAY(1000);
  }
}

int32_t XbaseTable::Unlock() {
  if (!is_open()) return KOR_ERR_NOT_OPEN;
  // Releases every lock the engine handle holds.
  const int rc = DriverEngine().UnlockAll(handle_);
  return rc < 0 ? Report(rc) : 0;
}

}  // namespace kor::xbase
