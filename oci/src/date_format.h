// Oracle's date format models: TO_CHAR(date, model) and TO_DATE(text,
// model), with Turkish or English day and month names.
#ifndef KOR_OCI_SRC_DATE_FORMAT_H
#define KOR_OCI_SRC_DATE_FORMAT_H

#include <string>
#include <string_view>

#include "date.h"

namespace kor::ora {

enum class DateLanguage { kTurkish, kAmerican };

// TO_DATE(text, fmt); missing parts: current year and month, day 1, 00:00:00.
Date ParseDate(std::string_view text, std::string_view fmt, DateLanguage lang);
// TO_CHAR(date, fmt).
std::string FormatDate(const Date& d, std::string_view fmt, DateLanguage lang);

}  // namespace kor::ora

#endif
