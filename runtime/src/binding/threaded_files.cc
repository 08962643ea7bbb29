// Which control blocks each thread has in use. A driver announces every call
// on a block (Kor$ThreadedFileOpen) and a successful CLOSE
// (Kor$ThreadedFileClose); the per-thread copies of THREAD files themselves
// are made by the statements (registry.cc).
#include <mutex>
#include <set>
#include <utility>

#include "kor/services.h"

namespace {

struct InUse {
  std::mutex mu;
  std::set<std::pair<const KorFileBlock*, int32_t>> blocks;
};

InUse& InUseFiles() {
  static InUse u;
  return u;
}

}  // namespace

extern "C" {

void Kor$ThreadedFileOpen(KorFileBlock* fcb) {
  if (fcb == nullptr) return;
  const int32_t thread = (fcb->attributes & KOR_FA_THREAD) ? Kor$THREAD() : 0;
  InUse& u = InUseFiles();
  std::lock_guard lock(u.mu);
  u.blocks.emplace(fcb, thread);
}

void Kor$ThreadedFileClose(KorFileBlock* fcb) {
  if (fcb == nullptr) return;
  const int32_t thread = (fcb->attributes & KOR_FA_THREAD) ? Kor$THREAD() : 0;
  InUse& u = InUseFiles();
  std::lock_guard lock(u.mu);
  u.blocks.erase({fcb, thread});
}

// Blocks in use (announced and not closed since); for tests and tools.
int32_t Kor$ThreadedFilesInUse(void) {
  InUse& u = InUseFiles();
  std::lock_guard lock(u.mu);
  return static_cast<int32_t>(u.blocks.size());
}

}  // extern "C"
