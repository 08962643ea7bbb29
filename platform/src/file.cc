// Files with Windows share modes and byte-range locks, on open-file-description
// (OFD) locks.
//
// Why OFD locks: classic POSIX record locks belong to the process, so two
// handles of one process never conflict and closing any descriptor of a file
// drops all of the process's locks on it. OFD locks belong to the open file
// description, so each File conflicts with every other File, in this process
// or another, exactly like two Windows handles, and the kernel drops them when
// the File closes or its process dies.
//
// Share modes are kept as locks in a reserved range far beyond any data
// (kReservedLockBase = 2^62; the xBase lock offsets stay below 2^32):
//
//   offset      lock held by a handle while open             kind
//   base + 0    gate: serialises the check-and-mark of Open  exclusive, only during Open
//   base + 1    "a reader is present"   (access includes read)    shared
//   base + 2    "a writer is present"   (access includes write)   shared
//   base + 3    "reading is denied"     (deny-read or deny-all)   shared
//   base + 4    "writing is denied"     (deny-write or deny-all)  shared
//
// Open takes the gate, sets its own marks, then asks the kernel (F_OFD_GETLK,
// which ignores the asker's own locks) whether another handle holds a mark
// this open conflicts with: a reader needs "reading is denied" free, a writer
// "writing is denied"; denying reads needs "a reader is present" free,
// denying writes "a writer is present". On a conflict it drops its marks and
// answers kSharingViolation. Marks are shared locks, so any number of
// compatible handles hold them together. A descriptor that could only be
// opened read-only (no write permission) cannot take the exclusive gate;
// setting marks before checking keeps even that race safe (both sides may
// refuse, neither can slip past the other).
//
// Every descriptor is opened read-write when permissions allow, whatever the
// handle's access, because an exclusive lock needs a writable descriptor and
// a shared one a readable descriptor; the handle's access is enforced here.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "fault_internal.h"
#include "path_resolve.h"
#include "platform/paths.h"

namespace kor::platform {

namespace {

constexpr uint64_t kGate = kReservedLockBase + 0;
constexpr uint64_t kReaderPresent = kReservedLockBase + 1;
constexpr uint64_t kWriterPresent = kReservedLockBase + 2;
constexpr uint64_t kReadDenied = kReservedLockBase + 3;
constexpr uint64_t kWriteDenied = kReservedLockBase + 4;
constexpr uint64_t kMarkCount = 5;

bool Reads(Access a) { return a == Access::kRead || a == Access::kReadWrite; }
bool Writes(Access a) { return a == Access::kWrite || a == Access::kReadWrite; }
bool DeniesRead(Share s) { return s == Share::kDenyRead || s == Share::kDenyAll; }
bool DeniesWrite(Share s) { return s == Share::kDenyWrite || s == Share::kDenyAll; }

Status Errno() { return Status::FromErrno(errno); }

// One OFD lock request; wait blocks until granted.
int OfdLock(int fd, short type, uint64_t offset, uint64_t length, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when a handle other than fd's holds a lock overlapping the range.
bool HeldElsewhere(int fd, uint64_t offset, uint64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Sets this handle's share marks and checks them against the other handles'.
Status MarkShareMode(int fd, bool fd_writable, Access access, Share share) {
  const bool gated = fd_writable && OfdLock(fd, F_WRLCK, kGate, 1, /*wait=*/true) == 0;
  Status result;
  const std::pair<bool, uint64_t> marks[] = {{Reads(access), kReaderPresent},
                                             {Writes(access), kWriterPresent},
                                             {DeniesRead(share), kReadDenied},
                                             {DeniesWrite(share), kWriteDenied}};
  for (const auto& [wanted, offset] : marks) {
    if (wanted && OfdLock(fd, F_RDLCK, offset, 1, /*wait=*/false) != 0) {
      // EBADF: a write-only descriptor cannot hold a shared lock.
      result = errno == EAGAIN || errno == EACCES ? Status(kSharingViolation) : Status(EACCES);
      break;
    }
  }
  if (result.ok()) {
    const bool conflict = (Reads(access) && HeldElsewhere(fd, kReadDenied, 1)) ||
                          (Writes(access) && HeldElsewhere(fd, kWriteDenied, 1)) ||
                          (DeniesRead(share) && HeldElsewhere(fd, kReaderPresent, 1)) ||
                          (DeniesWrite(share) && HeldElsewhere(fd, kWriterPresent, 1));
    if (conflict) result = Status(kSharingViolation);
  }
  if (!result.ok()) OfdLock(fd, F_UNLCK, kReaderPresent, kMarkCount - 1, false);
  if (gated) OfdLock(fd, F_UNLCK, kGate, 1, false);
  return result;
}

// True while any handle (this process's included) has the file open.
bool FileInUse(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool in_use = HeldElsewhere(fd, kReaderPresent, 2);
  close(fd);
  return in_use;
}

// Reads until n bytes are in, the file ends or a read fails, at the file
// position or at *offset; *got is what came in either way.
Status ReadAll(int fd, char* buffer, size_t n, const uint64_t* offset, size_t* got) {
  size_t done = 0;
  while (done < n) {
    const ssize_t rc = offset != nullptr
                           ? pread(fd, buffer + done, n - done, static_cast<off_t>(*offset + done))
                           : read(fd, buffer + done, n - done);
    if (rc < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return Errno();
    }
    if (rc == 0) break;
    done += static_cast<size_t>(rc);
  }
  if (got) *got = done;
  return Status();
}

Status WriteAll(int fd, const char* data, size_t n, const uint64_t* offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t rc = offset ? pwrite(fd, data + done, n - done, static_cast<off_t>(*offset + done))
                        : write(fd, data + done, n - done);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (rc == 0) return Status(ENOSPC);
    done += static_cast<size_t>(rc);
  }
  return Status();
}

// Passes one counted write through the fault switch, then performs it.
Status CountedWrite(int fd, const void* data, size_t n, const uint64_t* offset) {
  switch (detail::BeforeWrite()) {
    case detail::WriteVerdict::kFail: return Status(EIO);
    case detail::WriteVerdict::kTorn:
      WriteAll(fd, static_cast<const char*>(data), n / 2, offset);
      detail::EndTornWrite();
    case detail::WriteVerdict::kProceed: break;
  }
  return WriteAll(fd, static_cast<const char*>(data), n, offset);
}

// Fault switch for writes that are not byte writes (truncation, removal, renaming).
Status CountedChange() {
  switch (detail::BeforeWrite()) {
    case detail::WriteVerdict::kFail: return Status(EIO);
    case detail::WriteVerdict::kTorn: detail::EndTornWrite();
    case detail::WriteVerdict::kProceed: break;
  }
  return Status();
}

bool Overlaps(uint64_t a_off, uint64_t a_len, uint64_t b_off, uint64_t b_len) {
  return a_off < b_off + b_len && b_off < a_off + a_len;
}

}  // namespace

OpenOptions OptionsFromSopen(int oflag, int shflag) {
  OpenOptions options;
  switch (oflag & 3) {
    case kO_WRONLY: options.access = Access::kWrite; break;
    case kO_RDWR: options.access = Access::kReadWrite; break;
    default: options.access = Access::kRead; break;
  }
  switch (shflag & 0x70) {
    case kSH_DENYRW: options.share = Share::kDenyAll; break;
    case kSH_DENYWR: options.share = Share::kDenyWrite; break;
    case kSH_DENYRD: options.share = Share::kDenyRead; break;
    default: options.share = Share::kDenyNone; break;
  }
  const bool create = oflag & kO_CREAT, truncate = oflag & kO_TRUNC, exclusive = oflag & kO_EXCL;
  if (create && exclusive)
    options.disposition = Disposition::kCreateNew;
  else if (create && truncate)
    options.disposition = Disposition::kCreateAlways;
  else if (create)
    options.disposition = Disposition::kOpenAlways;
  else if (truncate)
    options.disposition = Disposition::kTruncateExisting;
  else
    options.disposition = Disposition::kOpenExisting;
  return options;
}

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    fd_writable_ = other.fd_writable_;
    path_ = std::move(other.path_);
    access_ = other.access_;
    share_ = other.share_;
    locks_ = std::move(other.locks_);
  }
  return *this;
}

Status File::Open(std::string_view path, const OpenOptions& options, File* out) {
  if (out == nullptr || path.empty()) return Status(EINVAL);
  const bool truncate = options.disposition == Disposition::kCreateAlways ||
                        options.disposition == Disposition::kTruncateExisting;
  if (truncate && !Writes(options.access)) return Status(EACCES);
  out->Close();
  const std::string resolved = detail::ResolvePath(path);
  int flags = O_CLOEXEC;
  switch (options.disposition) {
    case Disposition::kOpenExisting:
    case Disposition::kTruncateExisting: break;
    case Disposition::kOpenAlways:
    case Disposition::kCreateAlways: flags |= O_CREAT; break;
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  bool writable = true;
  int fd = open(resolved.c_str(), flags | O_RDWR, options.permissions);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    if (options.access == Access::kRead) {
      writable = false;
      fd = open(resolved.c_str(), flags | O_RDONLY, options.permissions);
    } else if (options.access == Access::kWrite) {
      fd = open(resolved.c_str(), flags | O_WRONLY, options.permissions);
    }
  }
  if (fd < 0) return Errno();
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    return Status(err);
  }
  if (Status marked = MarkShareMode(fd, writable, options.access, options.share); !marked.ok()) {
    close(fd);
    return marked;
  }
  // Truncate only now: a file another handle still protects must not lose its data.
  if (truncate && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    Status failed = Errno();
    close(fd);
    return failed;
  }
  out->fd_ = fd;
  out->fd_writable_ = writable;
  out->path_ = resolved;
  out->access_ = options.access;
  out->share_ = options.share;
  out->locks_.clear();
  return Status();
}

Status File::Read(void* buffer, size_t n, size_t* got) {
  if (got) *got = 0;
  if (fd_ < 0) return Status(EBADF);
  if (!Reads(access_)) return Status(EACCES);
  return ReadAll(fd_, static_cast<char*>(buffer), n, nullptr, got);
}

Status File::ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) {
  if (got) *got = 0;
  if (fd_ < 0) return Status(EBADF);
  if (!Reads(access_)) return Status(EACCES);
  return ReadAll(fd_, static_cast<char*>(buffer), n, &offset, got);
}

Status File::Write(const void* data, size_t n) {
  if (fd_ < 0) return Status(EBADF);
  if (!Writes(access_)) return Status(EACCES);
  return CountedWrite(fd_, data, n, nullptr);
}

Status File::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (fd_ < 0) return Status(EBADF);
  if (!Writes(access_)) return Status(EACCES);
  if (offset > static_cast<uint64_t>(INT64_MAX) - n) return Status(EFBIG);
  return CountedWrite(fd_, data, n, &offset);
}

Status File::Seek(int64_t offset, Whence whence, uint64_t* new_position) {
  if (fd_ < 0) return Status(EBADF);
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t rc = lseek(fd_, static_cast<off_t>(offset), kWhence[static_cast<int>(whence)]);
  if (rc < 0) return Errno();
  if (new_position) *new_position = static_cast<uint64_t>(rc);
  return Status();
}

Status File::Position(uint64_t* position) const {
  if (fd_ < 0) return Status(EBADF);
  off_t rc = lseek(fd_, 0, SEEK_CUR);
  if (rc < 0) return Errno();
  *position = static_cast<uint64_t>(rc);
  return Status();
}

Status File::Size(uint64_t* size) const {
  if (fd_ < 0) return Status(EBADF);
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Errno();
  *size = static_cast<uint64_t>(st.st_size);
  return Status();
}

Status File::SetSize(uint64_t size) {
  if (fd_ < 0) return Status(EBADF);
  if (!Writes(access_)) return Status(EACCES);
  if (size > static_cast<uint64_t>(INT64_MAX)) return Status(EFBIG);
  if (Status fault = CountedChange(); !fault.ok()) return fault;
  int rc;
  do {
    rc = ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Status() : Errno();
}

Status File::Flush(bool metadata) {
  if (fd_ < 0) return Status(EBADF);
  int rc = metadata ? fsync(fd_) : fdatasync(fd_);
  // A descriptor that could only be opened read-only has nothing to push.
  if (rc != 0 && errno == EBADF) return Status();
  return rc == 0 ? Status() : Errno();
}

Status File::Lock(uint64_t offset, uint64_t length, LockType type) {
  if (fd_ < 0) return Status(EBADF);
  if (length == 0 || offset >= kReservedLockBase || length > kReservedLockBase - offset)
    return Status(EINVAL);
  for (const File::LockedRange& held : locks_)
    if (Overlaps(held.offset, held.length, offset, length)) return Status(kLockViolation);
  const bool exclusive = type == LockType::kExclusive && fd_writable_;
  if (OfdLock(fd_, exclusive ? F_WRLCK : F_RDLCK, offset, length, false) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Status(kLockViolation);
    return Errno();
  }
  locks_.push_back(File::LockedRange{offset, length});
  return Status();
}

Status File::Unlock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return Status(EBADF);
  auto it = std::find_if(locks_.begin(), locks_.end(), [&](const LockedRange& r) {
    return r.offset == offset && r.length == length;
  });
  if (it == locks_.end()) return Status(ENOLCK);
  if (OfdLock(fd_, F_UNLCK, offset, length, false) != 0) return Errno();
  locks_.erase(it);
  return Status();
}

Status File::Close() {
  if (fd_ < 0) return Status();
  // Closing the only descriptor of the description drops its locks and marks.
  int rc = close(std::exchange(fd_, -1));
  locks_.clear();
  path_.clear();
  return rc == 0 || errno == EINTR ? Status() : Errno();
}

bool FileExists(std::string_view path) {
  struct stat st {};
  const std::string resolved = detail::ResolvePath(path);
  return stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirectory(std::string_view path) {
  struct stat st {};
  const std::string native = NativePath(path);
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status FileSize(std::string_view path, uint64_t* size) {
  struct stat st {};
  const std::string resolved = detail::ResolvePath(path);
  if (stat(resolved.c_str(), &st) != 0) return Errno();
  if (S_ISDIR(st.st_mode)) return Status(EISDIR);
  *size = static_cast<uint64_t>(st.st_size);
  return Status();
}

Status RemoveFile(std::string_view path) {
  const std::string resolved = detail::ResolvePath(path);
  struct stat st {};
  if (lstat(resolved.c_str(), &st) != 0) return Errno();
  if (S_ISDIR(st.st_mode)) return Status(EISDIR);
  if (FileInUse(resolved)) return Status(kSharingViolation);
  if (Status fault = CountedChange(); !fault.ok()) return fault;
  return unlink(resolved.c_str()) == 0 ? Status() : Errno();
}

Status RenameFile(std::string_view from, std::string_view to, bool replace_existing) {
  const std::string source = detail::ResolvePath(from);
  const std::string target = detail::ResolvePath(to);
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return Errno();
  if (S_ISDIR(st.st_mode)) return Status(EISDIR);
  if (FileInUse(source)) return Status(kSharingViolation);
  struct stat target_st {};
  if (lstat(target.c_str(), &target_st) == 0) {
    const bool same_file = target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino;
    if (!same_file) {
      if (!replace_existing || S_ISDIR(target_st.st_mode)) return Status(EEXIST);
      if (FileInUse(target)) return Status(kSharingViolation);
    }
  }
  if (Status fault = CountedChange(); !fault.ok()) return fault;
  if (rename(source.c_str(), target.c_str()) == 0) return Status();
  if (errno != EXDEV) return Errno();
  // Another file system: move as Windows does, by copy and delete. The
  // copy and the removal count as writes of their own.
  if (Status copied = CopyFile(source, target, replace_existing); !copied.ok()) return copied;
  return RemoveFile(source);
}

Status CopyFile(std::string_view from, std::string_view to, bool overwrite) {
  File source;
  if (Status s =
          File::Open(from, {Access::kRead, Share::kDenyWrite, Disposition::kOpenExisting}, &source);
      !s.ok())
    return s;
  File target;
  const Disposition disposition = overwrite ? Disposition::kCreateAlways : Disposition::kCreateNew;
  if (Status s = File::Open(to, {Access::kReadWrite, Share::kDenyAll, disposition}, &target);
      !s.ok())
    return s;
  std::vector<char> buffer(1 << 16);
  uint64_t offset = 0;
  Status result;
  for (;;) {
    size_t got = 0;
    result = source.ReadAt(offset, buffer.data(), buffer.size(), &got);
    if (!result.ok() || got == 0) break;
    result = target.WriteAt(offset, buffer.data(), got);
    if (!result.ok()) break;
    offset += got;
  }
  const std::string target_path = target.path();
  target.Close();
  // Never leave a half-copied file behind.
  if (!result.ok()) unlink(target_path.c_str());
  return result;
}

Status MakeTempFile(std::string_view dir, std::string_view prefix, std::string* path) {
  if (path == nullptr) return Status(EINVAL);
  const std::string folder = dir.empty() ? std::string(".") : NativePath(dir);
  const std::string head(prefix.substr(0, std::min<size_t>(prefix.size(), 3)));
  // Start at a value that differs between processes and calls, then probe upward.
  static std::atomic<unsigned> sequence{0};
  const auto now =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  unsigned start =
      (static_cast<unsigned>(getpid()) * 2654435761u) ^ now ^ (sequence.fetch_add(1) * 7919u);
  for (unsigned i = 0; i < 0x10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04X.TMP", (start + i) & 0xFFFFu);
    std::string candidate = JoinPath(folder, head + name);
    int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      *path = std::move(candidate);
      return Status();
    }
    if (errno != EEXIST) return Errno();
  }
  return Status(EEXIST);
}

Status MakeDirectories(std::string_view dir) {
  std::string native = NativePath(dir);
  if (native.empty()) return Status(EINVAL);
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != '/') continue;
    std::string part = native.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Errno();
  }
  return IsDirectory(native) ? Status() : Status(ENOTDIR);
}

}  // namespace kor::platform
