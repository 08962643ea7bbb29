// Transactions: the calling thread's LOGOUT list. Each LOGOUT that starts a
// transaction takes the next logout number (process-wide, from 1); the
// drivers do the work per file (LOGOUT 22, COMMIT 8, ROLLBACK 40), the
// runtime keeps which files take part.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "binding.h"
#include "kor/statements.h"

namespace {

struct Transaction {
  bool active = false;
  int32_t number = 0;
  std::vector<KorFileBlock*> files;
};

std::atomic<int32_t> g_last_number{0};

Transaction& tx() {
  thread_local Transaction t;
  return t;
}

void Start() {
  Transaction& t = tx();
  if (t.active) return;
  t.active = true;
  t.number = g_last_number.fetch_add(1) + 1;
  t.files.clear();
}

void End() {
  Transaction& t = tx();
  t.active = false;
  t.files.clear();
}

// The first failure of a run over several files, kept across the statements
// that follow it (each of which starts by clearing the error state).
struct FirstError {
  int32_t code = 0;
  std::string code_text, message;
  KorFileBlock* file = nullptr;

  void Note(KorFileBlock* fcb) {
    const int32_t c = Kor$ErrCodeVal();
    if (code != 0 || c == 0) return;
    code = c;
    code_text = Kor$FILEERRORCODE();
    message = Kor$FILEERRORMSG();
    file = fcb;
  }
  void Report() const {
    Kor$clearerror();
    if (code == 0) return;
    if (code == KOR_ERR_DRIVER) Kor$setfileerror(code_text.c_str(), message.c_str());
    Kor$seterror(code);
    Kor$SetErrorFile(file);
  }
};

void Finish(int32_t op) {
  Transaction& t = tx();
  FirstError first;
  const std::vector<KorFileBlock*> files = t.files;
  for (KorFileBlock* f : files) {
    kor::binding::RunFileOp(op, f, 0);
    first.Note(f);
  }
  End();
  first.Report();
}

}  // namespace

extern "C" {

int32_t Kor$getLogoutNumber(void) { return tx().active ? tx().number : 0; }

void Kor$addLogoutFile(KorFileBlock* fcb) {
  if (fcb == nullptr) return;
  Start();
  auto& files = tx().files;
  if (std::find(files.begin(), files.end(), fcb) == files.end()) files.push_back(fcb);
}

void Kor$deleteLogoutFile(KorFileBlock* fcb) {
  auto& files = tx().files;
  files.erase(std::remove(files.begin(), files.end(), fcb), files.end());
}

void Kor$LOGOUT(int32_t seconds, KorFileBlock* const* files, int32_t count) {
  Kor$clearerror();
  const bool started_here = !tx().active;
  Start();
  std::vector<KorFileBlock*> joined;
  FirstError first;
  for (int32_t i = 0; i < count && files != nullptr; ++i) {
    KorFileBlock* f = Kor$ThreadFileBlock(files[i]);
    if (f == nullptr) continue;
    auto& list = tx().files;
    if (std::find(list.begin(), list.end(), f) != list.end()) continue;
    kor::binding::RunFileOp(KOR_OP_LOGOUT, f, seconds);
    first.Note(f);
    // KOR_ERR_TXN_ACTIVE: the driver found a transaction of this program that never ended,
    // rolled it back and took its journal over, so the file does take part;
    // it is rolled back with the others below, or its journal would stay
    // open with no statement of the program able to reach it.
    if (first.code == KOR_ERR_TXN_ACTIVE) joined.push_back(f);
    if (first.code != 0) break;
    joined.push_back(f);
    Kor$addLogoutFile(f);
  }
  if (first.code != 0) {
    // The transaction does not start with only some of the files: the ones
    // this statement joined are rolled back and left out again.
    for (KorFileBlock* f : joined) {
      kor::binding::RunFileOp(KOR_OP_ROLLBACK, f, 0);
      Kor$deleteLogoutFile(f);
    }
    if (started_here || tx().files.empty()) End();
  }
  first.Report();
}

void Kor$COMMIT(void) { Finish(KOR_OP_COMMIT); }

void Kor$ROLLBACK(void) { Finish(KOR_OP_ROLLBACK); }

int32_t Kor$LogoutFileCount(void) { return static_cast<int32_t>(tx().files.size()); }

}  // extern "C"
