// In-memory lists (queues): the program's browse lists and report work lists.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "field_order.h"
#include "kor/queue.h"
#include "kor/services.h"

// Each entry is a copy of exactly reclen bytes taken from buffer, and reading an entry copies it
// back into buffer, so buffer is the program's record area for the whole queue.
struct KorQueue {
  const KorClassDesc* desc;
  char* buffer;
  int32_t reclen;
  std::vector<std::string> entries;
  int32_t current = 0;  // 1-based; 0 = no current entry

  // Callers check that position lies in 1..entries.size(); the copy stays in bounds because every
  // entry holds exactly reclen bytes.
  void load(int32_t position) {
    std::memcpy(buffer, entries[static_cast<size_t>(position - 1)].data(),
                static_cast<size_t>(reclen));
    current = position;
  }
};

namespace {

int32_t fail(int32_t code) {
  Kor$seterror(code);
  return code;
}

int32_t ok() {
  Kor$clearerror();
  return 0;
}

// Every statement is guarded: an allocation failure becomes KOR_ERR_NO_MEMORY instead of
// an exception crossing the C boundary.
template <typename F>
int32_t guarded(F&& f) {
  // Only std::bad_alloc becomes an error code; any other exception still propagates.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail(KOR_ERR_NO_MEMORY);
  }
}

}  // namespace

extern "C" {

// Returns nullptr for a null buffer, a non-positive reclen or a failed allocation; desc is stored
// without a check.
KorQueue* Kor$NEWqueue(const KorClassDesc* desc, char* buffer, int32_t reclen) {
  if (buffer == nullptr || reclen <= 0) return nullptr;
  try {
    // Ownership passes to the program until Kor$DISPOSEqueue.
    return std::make_unique<KorQueue>(KorQueue{desc, buffer, reclen, {}, 0}).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A null queue is ignored by unique_ptr; the program's buffer is not freed.
void Kor$DISPOSEqueue(KorQueue* q) { std::unique_ptr<KorQueue> owned(q); }

// With a key, upper_bound finds the first entry that orders after the new one, so entries with
// equal keys keep their order of arrival: keys 1,3,3,5 plus a new 3 insert it at position 4. This
// presumes the list is already ordered by that key.
int32_t Kor$ADDqueue(KorQueue* q, const int32_t* key, int32_t nkey) {
  if (q == nullptr) return fail(KOR_ERR_QUEUE_ENTRY);
  return guarded([&] {
    std::string entry(q->buffer, static_cast<size_t>(q->reclen));
    auto at = q->entries.end();
    if (key != nullptr && nkey > 0) {
      const auto parts = kor::queue::ResolveKey(q->desc, q->reclen, key, nkey);
      if (!parts) return fail(KOR_ERR_BAD_DESCRIPTION);
      at = std::upper_bound(q->entries.begin(), q->entries.end(), entry,
                            [&](const std::string& a, const std::string& b) {
                              return kor::queue::CompareRecords(*parts, a.data(), b.data()) < 0;
                            });
    }
    at = q->entries.insert(at, std::move(entry));
    // The new entry becomes current.
    q->current = static_cast<int32_t>(at - q->entries.begin()) + 1;
    return ok();
  });
}

int32_t Kor$PUTqueue(KorQueue* q) {
  if (q == nullptr || q->current == 0) return fail(KOR_ERR_QUEUE_ENTRY);
  // The entry keeps its position even if its key fields changed, so a keyed list can fall out of
  // order.
  q->entries[static_cast<size_t>(q->current - 1)].assign(q->buffer, static_cast<size_t>(q->reclen));
  return ok();
}

int32_t Kor$DELETEqueue(KorQueue* q) {
  if (q == nullptr || q->current == 0) return fail(KOR_ERR_QUEUE_ENTRY);
  // Later entries shift down one position; no entry is current afterwards.
  q->entries.erase(q->entries.begin() + (q->current - 1));
  q->current = 0;
  return ok();
}

int32_t Kor$GETqueueptr(KorQueue* q, int32_t position) {
  if (q == nullptr || position < 1 || static_cast<size_t>(position) > q->entries.size())
    return fail(KOR_ERR_QUEUE_ENTRY);
  q->load(position);
  return ok();
}

// Finds the first entry whose key fields equal those in buffer, which serves as the search record;
// a miss leaves both buffer and current unchanged.
int32_t Kor$GETqueueskey(KorQueue* q, const int32_t* key, int32_t nkey) {
  if (q == nullptr) return fail(KOR_ERR_QUEUE_ENTRY);
  const auto parts = kor::queue::ResolveKey(q->desc, q->reclen, key, nkey);
  if (!parts) return fail(KOR_ERR_BAD_DESCRIPTION);
  for (size_t i = 0; i < q->entries.size(); ++i) {
    if (kor::queue::CompareRecords(*parts, q->entries[i].data(), q->buffer) == 0) {
      q->load(static_cast<int32_t>(i) + 1);
      return ok();
    }
  }
  return fail(KOR_ERR_QUEUE_ENTRY);
}

int32_t Kor$RECORDSqueue(const KorQueue* q) {
  return q == nullptr ? 0 : static_cast<int32_t>(q->entries.size());
}

int32_t Kor$POINTERqueue(const KorQueue* q) { return q == nullptr ? 0 : q->current; }

static int32_t SortBy(KorQueue* q, const std::vector<kor::queue::KeyPart>& parts) {
  return guarded([&] {
    std::stable_sort(q->entries.begin(), q->entries.end(),
                     [&](const std::string& a, const std::string& b) {
                       return kor::queue::CompareRecords(parts, a.data(), b.data()) < 0;
                     });
    // Positions changed: no entry is current any more.
    q->current = 0;
    return ok();
  });
}

int32_t Kor$SORTqueuekey(KorQueue* q, const int32_t* key, int32_t nkey) {
  if (q == nullptr) return fail(KOR_ERR_QUEUE_ENTRY);
  const auto parts = kor::queue::ResolveKey(q->desc, q->reclen, key, nkey);
  if (!parts) return fail(KOR_ERR_BAD_DESCRIPTION);
  return SortBy(q, *parts);
}

int32_t Kor$SORTqueue(KorQueue* q, const char* fields) {
  if (q == nullptr) return fail(KOR_ERR_QUEUE_ENTRY);
  const auto parts =
      kor::queue::ResolveKeyText(q->desc, q->reclen, fields == nullptr ? "" : fields);
  if (!parts) return fail(KOR_ERR_BAD_DESCRIPTION);
  return SortBy(q, *parts);
}

// Releases the list's storage but keeps the queue usable with its buffer and description.
void Kor$FREEqueue(KorQueue* q) {
  if (q == nullptr) return;
  q->entries.clear();
  q->entries.shrink_to_fit();
  q->current = 0;
  Kor$clearerror();
}

// Returns a pointer into the stored entry, or nullptr for a bad position; it should not be kept
// past the next change to the list.
const char* Kor$queueentry(const KorQueue* q, int32_t position) {
  if (q == nullptr || position < 1 || static_cast<size_t>(position) > q->entries.size())
    return nullptr;
  return q->entries[static_cast<size_t>(position - 1)].data();
}

const KorClassDesc* Kor$queuedesc(const KorQueue* q) { return q == nullptr ? nullptr : q->desc; }

}  // extern "C"
