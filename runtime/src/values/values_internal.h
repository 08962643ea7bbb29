// Shared helpers of the value services (not exported).
#ifndef KOR_RUNTIME_VALUES_INTERNAL_H
#define KOR_RUNTIME_VALUES_INTERNAL_H

#include <cstdint>
#include <optional>

#include "kor/values.h"

namespace kor {

inline constexpr int32_t kFirstDate = 4;       // 1 January 1801
inline constexpr int32_t kLastDate = 2994626;  // 31 December 9999
inline constexpr int32_t kLastTime = 8640000;  // 23:59:59.99

struct TimeParts {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

int CurrentYear();
// 0 when a part is out of range.
int32_t TimeCount(int hour, int minute, int second, int hundredths);
// nullopt for 0 or a count above kLastTime.
std::optional<TimeParts> SplitTimeCount(int32_t count);
void DateToField(int32_t count, uint8_t* field);
int32_t FieldToDate(const uint8_t* field);

}  // namespace kor

#endif
