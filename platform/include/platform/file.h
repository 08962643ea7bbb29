// Files as the drivers see them on Windows: opened with an access and a share
// mode that other handles (in this process or another) must respect,
// positional and current-position I/O, non-blocking byte-range locks, and the
// file-system operations around them.
//
// Paths: a '\' is taken as a directory separator, and when the exact name of
// the last component does not exist, an existing entry that differs only in
// ASCII letter case is used instead (Windows names are case-insensitive).
#ifndef KOR_PLATFORM_FILE_H
#define KOR_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kor::platform {

enum class Access : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

// What this handle forbids other handles to do while it stays open.
enum class Share : uint8_t { kDenyNone = 0, kDenyRead = 1, kDenyWrite = 2, kDenyAll = 3 };

enum class Disposition : uint8_t {
  kOpenExisting,      // fail with ENOENT when missing
  kOpenAlways,        // create when missing
  kCreateAlways,      // create, or truncate an existing file to 0 bytes
  kCreateNew,         // create; fail with EEXIST when present
  kTruncateExisting,  // open an existing file and truncate it; ENOENT when missing
};

struct OpenOptions {
  Access access = Access::kRead;
  Share share = Share::kDenyNone;
  Disposition disposition = Disposition::kOpenExisting;
  unsigned permissions = 0666;  // for a created file, before the umask
};

// The C library's _sopen flags, as the drivers pass them.
inline constexpr int kO_RDONLY = 0x0000, kO_WRONLY = 0x0001, kO_RDWR = 0x0002;
inline constexpr int kO_APPEND = 0x0008, kO_CREAT = 0x0100, kO_TRUNC = 0x0200, kO_EXCL = 0x0400;
inline constexpr int kO_TEXT = 0x4000, kO_BINARY = 0x8000;
inline constexpr int kSH_DENYRW = 0x10, kSH_DENYWR = 0x20, kSH_DENYRD = 0x30, kSH_DENYNO = 0x40;

// Translates (_sopen oflag, shflag) into options. An unknown share value is
// taken as deny-none; O_APPEND and O_TEXT are ignored (all I/O is binary and
// positioned by the caller).
OpenOptions OptionsFromSopen(int oflag, int shflag);

enum class Whence : uint8_t { kBegin = 0, kCurrent = 1, kEnd = 2 };
enum class LockType : uint8_t { kExclusive, kShared };

// First offset of the range this layer reserves for its own share-mode
// bookkeeping. Byte-range locks of callers must end below it.
inline constexpr uint64_t kReservedLockBase = uint64_t{1} << 62;

// An open file. Move-only; closing (or destroying) releases its share mode and
// every byte-range lock taken through it. One File is used by one thread at a time.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates path. Fails with kSharingViolation when an open handle
  // denies the requested access or holds an access this open would deny;
  // an existing file is truncated (kCreateAlways, kTruncateExisting) only
  // after that check passed. Truncation asks for write access.
  static Status Open(std::string_view path, const OpenOptions& options, File* out);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Access access() const { return access_; }
  Share share() const { return share_; }

  // Reads up to n bytes; *got < n only at end of file. Moves the position.
  Status Read(void* buffer, size_t n, size_t* got);
  // Reads up to n bytes at offset; does not move the position.
  Status ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got);
  // Writes all n bytes at the position (or fails). Counted by the fault switch.
  Status Write(const void* data, size_t n);
  // Writes all n bytes at offset; does not move the position. Counted.
  Status WriteAt(uint64_t offset, const void* data, size_t n);
  Status Seek(int64_t offset, Whence whence, uint64_t* new_position = nullptr);
  Status Position(uint64_t* position) const;
  Status Size(uint64_t* size) const;
  // Truncates or extends (with zero bytes). Counted by the fault switch.
  Status SetSize(uint64_t size);
  // Pushes written data to the disk: fdatasync, or fsync with metadata.
  Status Flush(bool metadata = false);

  // Non-blocking byte-range lock. Conflicts with locks taken through any
  // other handle, in this process or another; kLockViolation when refused.
  // length must be > 0 and the range must end at or below kReservedLockBase.
  // On a file the process may not write (read-only permissions) an exclusive
  // lock is taken as a shared one, the strongest such a descriptor can hold.
  Status Lock(uint64_t offset, uint64_t length, LockType type = LockType::kExclusive);
  Status Unlock(uint64_t offset, uint64_t length);

  Status Close();

 private:
  // Windows locks neither merge nor split: a range is released only by an
  // Unlock naming exactly it, and a handle cannot lock a range overlapping
  // one it holds (kLockViolation; ENOLCK for an Unlock of a range not held).
  // POSIX locks merge, so the handle keeps its ranges to answer as Windows does.
  struct LockedRange {
    uint64_t offset;
    uint64_t length;
  };
  int fd_ = -1;
  bool fd_writable_ = true;  // false when permissions allowed only a read-only descriptor
  std::string path_;
  Access access_ = Access::kRead;
  Share share_ = Share::kDenyNone;
  std::vector<LockedRange> locks_;
};

// File-system operations.
bool FileExists(std::string_view path);  // an existing non-directory entry
bool IsDirectory(std::string_view path);
Status FileSize(std::string_view path, uint64_t* size);
// Fails with kSharingViolation while any handle has the file open (Windows
// refuses to delete or move an open file). Both are counted by the fault switch.
Status RemoveFile(std::string_view path);
Status RenameFile(std::string_view from, std::string_view to, bool replace_existing = false);
// Copies contents (its writes are counted). The source is opened deny-write,
// the target deny-all; EEXIST when the target exists and !overwrite.
Status CopyFile(std::string_view from, std::string_view to, bool overwrite = true);
// Creates a new empty file with a unique name "<dir>/<prefix><hex>.TMP" (the
// first three characters of prefix are used) and returns its path.
Status MakeTempFile(std::string_view dir, std::string_view prefix, std::string* path);
// Creates dir and its missing parents.
Status MakeDirectories(std::string_view dir);

}  // namespace kor::platform

#endif
