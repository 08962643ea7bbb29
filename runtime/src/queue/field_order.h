// Ordering of record fields by value, for queue keys and sorts.
#ifndef KOR_QUEUE_FIELD_ORDER_H
#define KOR_QUEUE_FIELD_ORDER_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kor/abi.h"

namespace kor::queue {

struct KeyPart {
  const KorField* field;
  bool descending;
};

// Resolves field numbers (negative = descending) against a description.
// nullopt when a number is 0 or outside the description, or the field does
// not fit in `reclen` bytes.
std::optional<std::vector<KeyPart>> ResolveKey(const KorClassDesc* desc, int32_t reclen,
                                               const int32_t* key, int32_t nkey);

// Resolves a text key ("-KAYYIL,+QUE:OGRADI") by field labels.
std::optional<std::vector<KeyPart>> ResolveKeyText(const KorClassDesc* desc, int32_t reclen,
                                                   std::string_view text);

// <0, 0, >0 as record a orders before, with, after record b.
int CompareField(const KorField& f, const char* a, const char* b);
int CompareRecords(const std::vector<KeyPart>& key, const char* a, const char* b);

}  // namespace kor::queue

#endif
