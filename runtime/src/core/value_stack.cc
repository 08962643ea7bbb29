// The runtime's value stack for strings: statements push their string
// arguments and drivers pop them (and push string results back). Each thread
// has its own stack, so threaded files never see another thread's arguments.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kor/services.h"

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

struct ThreadStack {
  std::vector<std::string> strings;
  // Strings handed over with Kor$StackHeap; released when the next file
  // statement starts (Kor$clearerror) or when the thread ends.
  std::vector<std::unique_ptr<char, FreeDeleter>> heap;
};

ThreadStack& stack() {
  thread_local ThreadStack s;
  return s;
}

// A KorStr and its text live in one malloc block, so Kor$freestr is a single
// free and a driver written against the C interface can never leak half.
KorStr* MakeKorstr(const char* text, size_t len) {
  if (len > 0x7FFFFFFF) return nullptr;
  void* block = std::malloc(sizeof(KorStr) + len + 1);
  if (block == nullptr) return nullptr;
  auto* s = static_cast<KorStr*>(block);
  s->text = static_cast<char*>(block) + sizeof(KorStr);
  if (len > 0) std::memcpy(s->text, text, len);
  s->text[len] = '\0';
  s->len = static_cast<int32_t>(len);
  return s;
}

}  // namespace

namespace kor::core {
// Called when a statement starts: the result strings of the previous one are
// no longer referenced by anyone.
void ReleaseStackHeap() { stack().heap.clear(); }
}  // namespace kor::core

extern "C" {

void Kor$PushString(const char* text, int32_t len) {
  if (text == nullptr || len < 0) len = 0;
  stack().strings.emplace_back(text == nullptr ? "" : text, static_cast<size_t>(len));
}

void Kor$PushCString(const char* text) {
  stack().strings.emplace_back(text == nullptr ? "" : text);
}

void Kor$PopString(char* buffer, int32_t size) {
  auto& st = stack().strings;
  std::string top;
  if (!st.empty()) {
    top = std::move(st.back());
    st.pop_back();
  }
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min(top.size(), static_cast<size_t>(size));
  std::memcpy(buffer, top.data(), n);
  std::memset(buffer + n, ' ', static_cast<size_t>(size) - n);
}

KorStr* Kor$PopTemp(void) {
  auto& st = stack().strings;
  if (st.empty()) return MakeKorstr("", 0);
  std::string top = std::move(st.back());
  st.pop_back();
  return MakeKorstr(top.data(), top.size());
}

KorStr* Kor$storestr(const char* text, int32_t len) {
  if (text == nullptr || len < 0) len = 0;
  return MakeKorstr(text, static_cast<size_t>(len));
}

void Kor$freestr(KorStr* s) { std::free(s); }

int32_t Kor$StackDepth(void) { return static_cast<int32_t>(stack().strings.size()); }

void Kor$StackHeap(char* text) {
  if (text != nullptr) stack().heap.emplace_back(text);
}

int32_t Kor$StackHeapCount(void) { return static_cast<int32_t>(stack().heap.size()); }

}  // extern "C"
