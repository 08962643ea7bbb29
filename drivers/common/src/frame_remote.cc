// Files served through a remote driver. The library keeps one table of
// attached files, keyed by control block and thread number (0 for files that
// are not threaded), and one byte telling that some remote session is
// attached; while it is set OPEN and SHARE are refused.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "frame_internal.h"
#include "kor/statements.h"

// A runtime without remote support leaves these unresolved.
#pragma weak _FindRemoteDriver
#pragma weak _FindRemoteFile
#pragma weak _CallRemoteFile
#pragma weak _DestroyRemoteFile

namespace kor::drv {
inline namespace KOR_DRV_NS {

namespace {

struct RemoteEntry {
  std::string remote_driver;
  std::string driver_name;
  void* handle = nullptr;
};

struct RemoteTable {
  std::mutex mu;
  std::map<std::pair<const KorFileBlock*, int32_t>, RemoteEntry> files;
  bool session = false;
};

RemoteTable& table() {
  static RemoteTable t;
  return t;
}

std::pair<const KorFileBlock*, int32_t> KeyOf(const KorFileBlock* fcb) {
  return {fcb, (fcb->attributes & KOR_FA_THREAD) ? Kor$THREAD() : 0};
}

bool RuntimeHasRemote() {
  return &_FindRemoteDriver != nullptr && &_FindRemoteFile != nullptr &&
         &_CallRemoteFile != nullptr && &_DestroyRemoteFile != nullptr;
}

// Finds the remote file of an entry: 0, KOR_ERR_NOT_SERVED (no remote
// support in the runtime), KOR_ERR_NO_REMOTE_DRIVER (no remote driver
// answers) or KOR_ERR_NO_REMOTE_FILE (it does not know the file).
int32_t Lookup(RemoteEntry& e, KorFileBlock* fcb) {
  if (!RuntimeHasRemote()) return KOR_ERR_NOT_SERVED;
  Kor$PushString(e.remote_driver.data(), static_cast<int32_t>(e.remote_driver.size()));
  Kor$PushString(e.driver_name.data(), static_cast<int32_t>(e.driver_name.size()));
  void* driver = _FindRemoteDriver();
  if (driver == nullptr) return KOR_ERR_NO_REMOTE_DRIVER;
  e.handle = _FindRemoteFile(driver, fcb, KeyOf(fcb).second);
  return e.handle != nullptr ? KOR_OK : KOR_ERR_NO_REMOTE_FILE;
}

// Operations that have no remote form.
bool LocalOnly(int32_t op) {
  switch (op) {
    case KOR_OP_ADD:
    case KOR_OP_BUILD_FILE:
    case KOR_OP_COPY:
    case KOR_OP_DELETE:
    case KOR_OP_HOLD:
    case KOR_OP_PACK:
    case KOR_OP_PUT:
    case KOR_OP_RECORDS_FILE:
    case KOR_OP_RELEASE:
    case KOR_OP_REMOVE:
    case KOR_OP_FLUSH:
    case KOR_OP_STREAM: return true;
    default: return false;
  }
}

}  // namespace

bool RemoteSessionActive() {
  RemoteTable& t = table();
  std::lock_guard lock(t.mu);
  return t.session;
}

int32_t RouteRemote(Driver& d, Call& c) {
  RemoteTable& t = table();
  RemoteEntry entry;
  {
    std::lock_guard lock(t.mu);
    auto it = t.files.find(KeyOf(c.fcb));
    if (it == t.files.end()) return KOR_ERR_NOT_SERVED;
    entry = it->second;
  }
  if (entry.handle == nullptr) {
    if (int32_t e = Lookup(entry, c.fcb)) return e;
    std::lock_guard lock(t.mu);
    t.files[KeyOf(c.fcb)].handle = entry.handle;
  }
  if (LocalOnly(c.op)) return KOR_ERR_NOT_SERVED;
  // The remote entry pops its strings itself: give them back in order.
  if (c.s2 != nullptr) Kor$PushString(c.s2->text, c.s2->len);
  if (c.s1 != nullptr) Kor$PushString(c.s1->text, c.s1->len);
  intptr_t* raw = const_cast<intptr_t*>(c.args);
  if (raw != nullptr && IsKeyOperation(c.op)) --raw;
  c.value = _CallRemoteFile(entry.handle, c.op, raw);
  if (d.HasStringResult(c.op)) c.reply = PopResult();
  return 0;
}

int32_t AttachRemote(Driver& d, Call& c, std::string_view remote_driver) {
  RemoteTable& t = table();
  const auto key = KeyOf(c.fcb);
  if (remote_driver.empty()) {
    RemoteEntry old;
    bool had = false;
    {
      std::lock_guard lock(t.mu);
      auto it = t.files.find(key);
      if (it != t.files.end()) {
        old = it->second;
        had = true;
        t.files.erase(it);
      }
      t.session = false;
    }
    if (had && old.handle != nullptr && RuntimeHasRemote()) _DestroyRemoteFile(old.handle);
    c.fcb->flags = static_cast<uint8_t>(c.fcb->flags & ~KOR_FF_REMOTE);
    std::free(c.state->remote_attach);
    c.state->remote_attach = nullptr;
    return 0;
  }
  RemoteEntry e{std::string(remote_driver), d.record().name, nullptr};
  {
    std::lock_guard lock(t.mu);
    t.files[key] = e;
  }
  const int32_t r = Lookup(e, c.fcb);
  std::lock_guard lock(t.mu);
  if (r != 0) {
    t.files.erase(key);
    return r;
  }
  t.files[key] = e;
  t.session = true;
  c.fcb->flags = static_cast<uint8_t>(c.fcb->flags | KOR_FF_REMOTE);
  c.state->remote_attach = ReplaceString(c.state->remote_attach, remote_driver);
  return 0;
}

std::string RemoteDriverName(const KorFileBlock* fcb) {
  RemoteTable& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.files.find(KeyOf(fcb));
  return it == t.files.end() ? std::string() : it->second.remote_driver;
}

}  // namespace KOR_DRV_NS
}  // namespace kor::drv
