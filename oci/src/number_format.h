// TO_CHAR(number, model): Oracle's number format models.
#ifndef KOR_OCI_SRC_NUMBER_FORMAT_H
#define KOR_OCI_SRC_NUMBER_FORMAT_H

#include <string>
#include <string_view>

#include "number.h"

namespace kor::ora {

// TO_CHAR(n, fmt): 9 0 . D , G FM S MI $ B; ORA-01481 on a bad model.
std::string FormatNumber(const Number& n, std::string_view fmt);

}  // namespace kor::ora

#endif
