// The ora_* SQL functions through which emitted SQLite statements keep
// Oracle's semantics (conversions with Oracle's errors, '' as NULL, CHAR
// padding, Oracle's string and date functions, NLSSORT through ICU's Turkish
// collation). Errors are reported as "ORA-nnnnn: text" messages, which the
// cursor layer turns back into Oracle errors.
#ifndef KOR_OCI_SRC_SQLITE_FUNCTIONS_H
#define KOR_OCI_SRC_SQLITE_FUNCTIONS_H

#include <memory>
#include <string>

#include "date_format.h"

struct sqlite3;

namespace kor::ora {

// Session settings the functions read; owned by the session, shared by all
// of its SQLite connections.
struct NlsSettings {
  std::string date_format = "DD/MM/YYYY";
  DateLanguage language = DateLanguage::kTurkish;
  bool linguistic_order = false;  // NLS_SORT = TURKISH
};

// Registers every function on db. nls must outlive the connection.
void RegisterOracleFunctions(sqlite3* db, const NlsSettings* nls);

// ICU Turkish collation key of UTF-8 text (trailing blanks ignored).
std::string TurkishSortKey(std::string_view utf8);

}  // namespace kor::ora

#endif
