// Operating-system files for the drivers' own small files (logs, work files),
// as integer handles over the platform layer.
//
// Conventions: `mode` is a KorAccess, the access (KOR_ACCESS_*) in its low two
// bits plus a share mode (KOR_SHARE_*). Open and create answer a handle, or -1.
// Close, write and lock answer -1 on failure; close and lock 0 on success,
// write the bytes written. __OsLockFile locks when `lock` is nonzero and
// unlocks otherwise. __OsSeekFile answers the new position or -1.
#include <map>
#include <memory>
#include <mutex>

#include "kor/services.h"
#include "platform/file.h"

namespace {

using kor::platform::File;

// Handles are process-wide, like the operating system's.
class HandleTable {
 public:
  intptr_t add(File file) {
    std::lock_guard lock(mu_);
    const intptr_t h = next_++;
    files_.emplace(h, std::make_shared<File>(std::move(file)));
    return h;
  }
  std::shared_ptr<File> get(intptr_t h) {
    std::lock_guard lock(mu_);
    auto it = files_.find(h);
    return it == files_.end() ? nullptr : it->second;
  }
  std::shared_ptr<File> take(intptr_t h) {
    std::lock_guard lock(mu_);
    auto it = files_.find(h);
    if (it == files_.end()) return nullptr;
    auto f = std::move(it->second);
    files_.erase(it);
    return f;
  }

 private:
  std::mutex mu_;
  intptr_t next_ = 1;
  std::map<intptr_t, std::shared_ptr<File>> files_;
};

HandleTable& handles() {
  static HandleTable t;
  return t;
}

intptr_t OpenWith(const char* name, int32_t mode, kor::platform::Disposition disposition) {
  if (name == nullptr || *name == '\0') return -1;
  kor::platform::OpenOptions options = kor::platform::OptionsFromSopen(mode & 0x3, mode & 0x70);
  options.disposition = disposition;
  if (disposition != kor::platform::Disposition::kOpenExisting &&
      options.access == kor::platform::Access::kRead)
    options.access = kor::platform::Access::kReadWrite;  // creating writes
  File file;
  if (!File::Open(name, options, &file).ok()) return -1;
  return handles().add(std::move(file));
}

}  // namespace

extern "C" {

intptr_t __OsOpenFile(const char* name, int32_t mode) {
  return OpenWith(name, mode, kor::platform::Disposition::kOpenExisting);
}

intptr_t __OsCreateFile(const char* name, int32_t mode) {
  return OpenWith(name, mode, kor::platform::Disposition::kCreateAlways);
}

int32_t __OsCloseFile(intptr_t handle) {
  auto f = handles().take(handle);
  if (!f) return -1;
  return f->Close().ok() ? 0 : -1;
}

int64_t __OsSeekFile(intptr_t handle, int64_t offset, int32_t whence) {
  auto f = handles().get(handle);
  if (!f || whence < 0 || whence > 2) return -1;
  uint64_t pos = 0;
  if (!f->Seek(offset, static_cast<kor::platform::Whence>(whence), &pos).ok()) return -1;
  return static_cast<int64_t>(pos);
}

int32_t __OsWriteFile(intptr_t handle, const void* data, int32_t len) {
  auto f = handles().get(handle);
  if (!f || len < 0 || (data == nullptr && len > 0)) return -1;
  if (len == 0) return 0;
  return f->Write(data, static_cast<size_t>(len)).ok() ? len : -1;
}

int32_t __OsLockFile(intptr_t handle, int64_t offset, int64_t len, int32_t lock) {
  auto f = handles().get(handle);
  if (!f || offset < 0 || len <= 0) return -1;
  const auto st = lock ? f->Lock(static_cast<uint64_t>(offset), static_cast<uint64_t>(len))
                       : f->Unlock(static_cast<uint64_t>(offset), static_cast<uint64_t>(len));
  return st.ok() ? 0 : -1;
}

int32_t __OsFileExists(const char* name) {
  return name != nullptr && kor::platform::FileExists(name) ? 1 : 0;
}

// A platform failure in the runtime's codes: a missing file or folder (system
// errors 2 and 3) is KOR_ERR_NOT_FOUND, out of memory (system error 8)
// KOR_ERR_NO_MEMORY, everything else (sharing, locks, rights, disk)
// KOR_ERR_ACCESS_DENIED.
static int32_t RuntimeError(const kor::platform::Status& st) {
  switch (st.WindowsError()) {
    case 0: return KOR_OK;
    case 2:
    case 3: return KOR_ERR_NOT_FOUND;
    case 8: return KOR_ERR_NO_MEMORY;
    default: return KOR_ERR_ACCESS_DENIED;
  }
}

int32_t _drv_PathIsDirectory(const char* path) {
  return path != nullptr && *path != '\0' && kor::platform::IsDirectory(path) ? 1 : 0;
}

// Copy replaces an existing target (the old file's contents are the caller's
// to discard); rename refuses one, as Windows does, with KOR_ERR_ACCESS_DENIED.
int32_t _drv_CopyOrRenameFile(const char* from, const char* to, int32_t rename) {
  if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return KOR_ERR_BAD_NAME;
  if (!kor::platform::FileExists(from)) return KOR_ERR_NOT_FOUND;
  const auto st =
      rename ? kor::platform::RenameFile(from, to, false) : kor::platform::CopyFile(from, to, true);
  return RuntimeError(st);
}

}  // extern "C"
