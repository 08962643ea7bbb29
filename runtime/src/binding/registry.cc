// Known drivers, loading them by library name, checking their registration
// records, and which driver serves which control block.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding.h"
#include "kor/statements.h"
#include "platform/library.h"

namespace kor::binding {
namespace {

// Returns an uppercased copy, converting only ASCII a to z, so "korvane" and "Korvane" reach the
// same map key; other bytes pass through unchanged.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// How to reach a driver: either a library path and the symbol of its registration record, or a
// record already in memory, in which case library and symbol stay empty and nothing is loaded.
struct Known {
  std::string library;
  std::string symbol;
  const KorDrvReg* record = nullptr;  // a driver inside the program
};

// One copy of a THREAD file's control block for one thread: its own record
// buffer, key blocks and memo blocks, because the driver writes its state
// pointers into them.
struct ThreadCopy {
  KorFileBlock* master = nullptr;
  int32_t thread = 0;
  KorFileBlock block{};
  std::vector<char> record;
  std::vector<KorKeyBlock> keys;
  std::vector<KorKeyBlock*> key_ptrs;
  std::vector<KorMemoBlock> memos;
  std::vector<KorMemoBlock*> memo_ptrs;
};

struct StateOwner {
  const KorFileBlock* fcb = nullptr;
  bool build55 = false;
};

// Process-wide tables, all guarded by mu. known maps uppercased entry names to where a driver
// lives, and loaded caches each checked Driver. bound maps a control block to its driver; thread
// copies inherit their master's entry. copies and copy_of_block index the same ThreadCopy objects,
// by master and thread and by the copy's own block. states maps a driver state pointer to the
// block that activated it and the head layout.
struct Registry {
  std::mutex mu;
  std::map<std::string, Known> known;
  std::map<std::string, std::unique_ptr<Driver>> loaded;
  std::vector<platform::Library> libraries;
  std::unordered_map<const KorFileBlock*, const Driver*> bound;
  std::map<std::pair<const KorFileBlock*, int32_t>, std::unique_ptr<ThreadCopy>> copies;
  std::unordered_map<const KorFileBlock*, ThreadCopy*> copy_of_block;
  std::unordered_map<const void*, StateOwner> states;

  // Three entry names are known from the start; Kor$RegisterDriver and Kor$RegisterDriverRecord
  // add to or replace them.
  Registry() {
    known["KORVANE"] = {"K55DATX.DLL", "K21$DrvReg", nullptr};
    known["FOXPRO"] = {"K5FOXX.DLL", "Fox$DrvReg", nullptr};
    known["ORACLE"] = {"K5ORAX.DLL", "ORACLE_DrvReg", nullptr};
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

struct ScopeEntry {
  KorFileBlock* fcb;
  const Driver* driver;
};
// Stack of CallScope entries for this thread, innermost last; read by StateBuild and NoteActivated
// without taking mu.
thread_local std::vector<ScopeEntry> t_scopes;

// Reads a registration record into a Driver; "" when it is usable.
std::string ReadRecord(const std::string& entry_name, const KorDrvReg* rec, Driver& d) {
  std::string why = CheckRecord(rec);
  if (!why.empty()) return why;
  d.entry_name = entry_name;
  d.record = rec;
  d.entry = rec->entry;
  d.build55 = (rec->capabilities & KOR_CAP_BUILD55) != 0;
  // The operation list is two length-prefixed byte runs: a count and that many operations, then a
  // count and that many types. For example, {2, 1, 5, 1, 9} gives ops {1, 5} and types {9}.
  const uint8_t n = rec->ops[0];
  d.ops.assign(rec->ops + 1, rec->ops + 1 + n);
  const uint8_t m = rec->ops[1 + n];
  d.types.assign(rec->ops + 2 + n, rec->ops + 2 + n + m);
  return {};
}

// Called with mu held by ResolveBlock. The copy starts without driver state (drv null in the
// block, its keys and memos) and without the remote flag, and takes a private copy of the record
// buffer.
ThreadCopy* MakeCopy(KorFileBlock* master, int32_t thread) {
  auto copy = std::make_unique<ThreadCopy>();
  copy->master = master;
  copy->thread = thread;
  copy->block = *master;
  copy->block.drv = nullptr;
  copy->block.flags = static_cast<uint8_t>(master->flags & ~KOR_FF_REMOTE);
  if (master->record != nullptr && master->reclen > 0) {
    copy->record.assign(master->record, master->record + master->reclen);
    copy->block.record = copy->record.data();
  }
  if (master->keys != nullptr) {
    copy->keys.reserve(master->nkeys);
    for (int i = 0; i < master->nkeys; ++i) {
      KorKeyBlock k = *master->keys[i];
      k.drv = nullptr;
      copy->keys.push_back(k);
    }
    // Pointers are taken only after every key is pushed, so no later push can move the vector and
    // leave them dangling.
    for (auto& k : copy->keys) copy->key_ptrs.push_back(&k);
    copy->block.keys = copy->key_ptrs.data();
  }
  if (master->memos != nullptr) {
    copy->memos.reserve(master->nmemos);
    for (int i = 0; i < master->nmemos; ++i) {
      KorMemoBlock mb = *master->memos[i];
      mb.drv = nullptr;
      // The memo buffer is not shared with the master; the copy begins with none.
      mb.buffer = nullptr;
      copy->memos.push_back(mb);
    }
    for (auto& mb : copy->memos) copy->memo_ptrs.push_back(&mb);
    copy->block.memos = copy->memo_ptrs.data();
  }
  Registry& r = registry();
  ThreadCopy* raw = copy.get();
  r.copy_of_block[&raw->block] = raw;
  auto it = r.bound.find(master);
  // The copy is bound to the master's driver, so DriverOf and the entry lookups work on it
  // directly.
  if (it != r.bound.end()) r.bound[&raw->block] = it->second;
  r.copies[{master, thread}] = std::move(copy);
  return raw;
}

// Ends a thread's copies when the thread ends: a copy that still has driver
// state gets DESTROY (5.5 drivers) or a discarding CLOSE (5.0 drivers), so
// the driver frees what it holds for that thread.
struct ThreadCopies {
  // Master and thread pairs of the copies this thread created, filled by ResolveBlock.
  std::vector<std::pair<KorFileBlock*, int32_t>> mine;
  ~ThreadCopies() {
    for (auto& [master, thread] : mine) {
      KorFileBlock* block = nullptr;
      {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        auto it = r.copies.find({master, thread});
        if (it != r.copies.end()) block = &it->second->block;
      }
      // mu is released before this call because the driver's callbacks (StateBuild,
      // NoteDeactivated) lock it again and std::mutex is not recursive. The copy is then looked up
      // anew, since the tables may have changed meanwhile.
      if (block != nullptr && block->drv != nullptr) Kor$FILE_DESTROY(block);
      Registry& r = registry();
      std::lock_guard lock(r.mu);
      auto it = r.copies.find({master, thread});
      if (it != r.copies.end()) {
        r.copy_of_block.erase(&it->second->block);
        r.bound.erase(&it->second->block);
        r.copies.erase(it);
      }
    }
  }
};

ThreadCopies& ThreadCopyTable() {
  // The value stack and error state of this thread are touched first, so they
  // are built before (and so destroyed after) this list: the DESTROY calls at
  // thread end still find them.
  (void)Kor$StackDepth();
  (void)Kor$ErrCodeVal();
  (void)t_scopes.size();
  thread_local ThreadCopies list;
  return list;
}

}  // namespace

// Linear scan of the operation list read from the record.
bool Driver::Serves(int32_t op) const {
  for (uint8_t o : ops)
    if (o == op) return true;
  return false;
}

std::string Driver::Name() const {
  // strnlen bounds the read by the field size, so a name that fills the whole array is still read
  // safely.
  return std::string(record->name, strnlen(record->name, sizeof record->name));
}

// Checks run in order and the first failure is returned. State sizes must cover at least the head
// the runtime writes and stay at or below 16 MiB; for example, a record with the 5.5 capability
// bit needs at least sizeof(KorDrvFcbHead55) bytes of file state.
std::string CheckRecord(const KorDrvReg* rec) {
  if (rec == nullptr) return "no registration record";
  if (strnlen(rec->name, sizeof rec->name) == 0) return "registration record without a driver name";
  if (strnlen(rec->name, sizeof rec->name) == sizeof rec->name ||
      strnlen(rec->library, sizeof rec->library) == sizeof rec->library)
    return "registration record names are not terminated";
  if (rec->entry == nullptr) return "registration record without an entry";
  if (rec->ops == nullptr) return "registration record without an operation list";
  const uint32_t head =
      (rec->capabilities & KOR_CAP_BUILD55) ? sizeof(KorDrvFcbHead55) : sizeof(KorDrvFcbHead50);
  if (rec->file_state_size < head || rec->file_state_size > (1u << 24))
    return "registration record announces a per-file state of " +
           std::to_string(rec->file_state_size) + " bytes, the head alone needs " +
           std::to_string(head);
  if (rec->key_state_size < sizeof(KorDrvKcbHead) || rec->key_state_size > (1u << 24))
    return "registration record announces an unusable per-key state size";
  if (rec->memo_state_size < sizeof(KorDrvMemoHead) || rec->memo_state_size > (1u << 24))
    return "registration record announces an unusable per-memo state size";
  if (rec->field_desc_size == 0 || rec->field_desc_size > (1u << 16))
    return "registration record announces an unusable field descriptor size";
  if (rec->ops[0] == 0) return "registration record lists no operations";
  return {};
}

// The whole lookup, library loading included, runs under mu, so two threads asking for one driver
// load it once. Failures are not cached: a later call tries again. A record given in memory skips
// loading entirely.
const Driver* FindDriver(const std::string& entry_name, std::string* error) {
  Registry& r = registry();
  const std::string key = Upper(entry_name);
  std::lock_guard lock(r.mu);
  if (auto it = r.loaded.find(key); it != r.loaded.end()) return it->second.get();
  auto kn = r.known.find(key);
  if (kn == r.known.end()) {
    if (error) *error = "driver " + key + " is not known";
    return nullptr;
  }
  auto d = std::make_unique<Driver>();
  const KorDrvReg* rec = kn->second.record;
  platform::Library lib;
  if (rec == nullptr) {
    std::string why;
    lib = platform::Library::Load(kn->second.library, &why);
    if (!lib.loaded()) {
      if (error) *error = "driver " + key + ": cannot load " + kn->second.library + ": " + why;
      return nullptr;
    }
    rec = static_cast<const KorDrvReg*>(lib.Symbol(kn->second.symbol.c_str(), &why));
    if (rec == nullptr) {
      if (error)
        *error = "driver " + key + ": " + kn->second.library + " has no " + kn->second.symbol;
      return nullptr;
    }
    // The entry the library exports under the driver's name must be the one
    // its record announces; a mismatch means a wrong or damaged library.
    void* entry = lib.Symbol(key.c_str());
    // Compared only when the library exports that symbol; without it the record's entry is used as
    // it is.
    if (entry != nullptr && entry != reinterpret_cast<void*>(rec->entry)) {
      if (error) *error = "driver " + key + ": entry and registration record disagree";
      return nullptr;
    }
  }
  std::string why = ReadRecord(key, rec, *d);
  if (!why.empty()) {
    if (error) *error = "driver " + key + ": " + why;
    return nullptr;
  }
  // The library handle is kept in the registry together with the cached driver.
  if (lib.loaded()) r.libraries.push_back(std::move(lib));
  const Driver* out = d.get();
  r.loaded[key] = std::move(d);
  return out;
}

const Driver* DriverOf(const KorFileBlock* fcb) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.bound.find(fcb);
  return it == r.bound.end() ? nullptr : it->second;
}

KorFileBlock* ResolveBlock(KorFileBlock* fcb, KorKeyBlock** key) {
  // Blocks without the THREAD attribute are shared by all threads and are returned unchanged.
  if (fcb == nullptr || !(fcb->attributes & KOR_FA_THREAD)) return fcb;
  Registry& r = registry();
  const int32_t thread = Kor$THREAD();
  ThreadCopy* copy = nullptr;
  bool created = false;
  {
    std::lock_guard lock(r.mu);
    // A block that is itself a copy is returned as it is, and its key is left unmapped.
    if (r.copy_of_block.count(fcb)) return fcb;  // already a thread copy
    auto it = r.copies.find({fcb, thread});
    if (it != r.copies.end()) {
      copy = it->second.get();
    } else {
      copy = MakeCopy(fcb, thread);
      created = true;
    }
  }
  // Recorded outside the lock; the thread_local list built here ends this thread's copies when the
  // thread ends.
  if (created) ThreadCopyTable().mine.emplace_back(fcb, thread);
  // Keys are matched by position: the master's i-th key becomes the copy's i-th key.
  if (key != nullptr && *key != nullptr && fcb->keys != nullptr) {
    for (int i = 0; i < fcb->nkeys; ++i)
      if (fcb->keys[i] == *key) {
        *key = copy->block.keys[i];
        break;
      }
  }
  return &copy->block;
}

int StateBuild(const void* drv_fcb) {
  if (drv_fcb == nullptr) return 0;
  // Entry calls in progress are searched first, innermost first, without the lock; the states
  // table is the fallback for states seen through Kor$activate_drv.
  for (auto it = t_scopes.rbegin(); it != t_scopes.rend(); ++it)
    if (it->fcb != nullptr && it->fcb->drv == drv_fcb && it->driver != nullptr)
      return it->driver->build55 ? 55 : 50;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.states.find(drv_fcb);
  if (it == r.states.end()) return 0;
  return it->second.build55 ? 55 : 50;
}

// Scopes must nest: the destructor pops the last entry, whatever it is.
CallScope::CallScope(KorFileBlock* fcb, const Driver* driver) { t_scopes.push_back({fcb, driver}); }
CallScope::~CallScope() { t_scopes.pop_back(); }

void NoteActivated(KorFileBlock* fcb) {
  if (fcb == nullptr || fcb->drv == nullptr) return;
  const Driver* d = nullptr;
  // The driver of the innermost entry call on this block wins; otherwise the block's binding is
  // used. With neither, the state is recorded with the 5.0 head.
  for (auto it = t_scopes.rbegin(); it != t_scopes.rend() && d == nullptr; ++it)
    if (it->fcb == fcb) d = it->driver;
  if (d == nullptr) d = DriverOf(fcb);
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const void* state = fcb->drv;  // a packed field: copied, not referenced
  r.states[state] = {fcb, d != nullptr && d->build55};
}

void NoteDeactivated(KorFileBlock* fcb) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Every state recorded for this block is dropped, whatever its pointer.
  for (auto it = r.states.begin(); it != r.states.end();) {
    if (it->second.fcb == fcb)
      it = r.states.erase(it);
    else
      ++it;
  }
}

}  // namespace kor::binding

using kor::binding::registry;

extern "C" {

int32_t Kor$RegisterDriver(const char* entry_name, const char* library, const char* record_symbol) {
  if (entry_name == nullptr || *entry_name == '\0' || library == nullptr || *library == '\0' ||
      record_symbol == nullptr || *record_symbol == '\0')
    return KOR_ERR_BAD_NAME;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Adds or replaces the known entry. A driver already cached in loaded under this name stays in
  // use; the new library applies only to a later first load.
  r.known[kor::binding::Upper(entry_name)] = {library, record_symbol, nullptr};
  return 0;
}

int32_t Kor$RegisterDriverRecord(const char* entry_name, const KorDrvReg* record) {
  if (entry_name == nullptr || *entry_name == '\0' || record == nullptr) return KOR_ERR_BAD_NAME;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  const std::string key = kor::binding::Upper(entry_name);
  r.known[key] = {"", "", record};
  // The cached driver is dropped so the next FindDriver reads the new record.
  r.loaded.erase(key);
  return 0;
}

int32_t Kor$BindFile(KorFileBlock* fcb, const char* entry_name) {
  if (fcb == nullptr) return KOR_ERR_DRIVER;
  std::string error;
  const kor::binding::Driver* d =
      kor::binding::FindDriver(entry_name == nullptr ? "" : entry_name, &error);
  if (d == nullptr) {
    kor::binding::SetDriverError(fcb, error.c_str());
    return KOR_ERR_DRIVER;
  }
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.bound[fcb] = d;
  return 0;
}

void Kor$UnbindFile(KorFileBlock* fcb) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.bound.erase(fcb);
  // Copies of this block are removed for every thread.
  for (auto it = r.copies.begin(); it != r.copies.end();) {
    if (it->first.first == fcb) {
      r.copy_of_block.erase(&it->second->block);
      r.bound.erase(&it->second->block);
      it = r.copies.erase(it);
    } else {
      ++it;
    }
  }
}

const KorDrvReg* Kor$FileDriverRecord(KorFileBlock* fcb) {
  // Null for an unbound block; a thread copy answers with its master's driver.
  const kor::binding::Driver* d = kor::binding::DriverOf(fcb);
  return d ? d->record : nullptr;
}

KorDriverEntry Kor$FileDriverEntry(KorFileBlock* fcb) {
  const kor::binding::Driver* d = kor::binding::DriverOf(fcb);
  return d ? d->entry : nullptr;
}

KorFileBlock* Kor$ThreadFileBlock(KorFileBlock* fcb) {
  // Gives the calling thread's copy without mapping any key.
  return kor::binding::ResolveBlock(fcb, nullptr);
}

}  // extern "C"
