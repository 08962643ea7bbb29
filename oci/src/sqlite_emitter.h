// Typed syntax tree -> SQLite SQL. Oracle semantics that SQLite lacks are
// calls of the ora_* functions registered by sqlite_functions.h; the
// placeholder named st.binds[k] becomes ?k+1.
#ifndef KOR_OCI_SRC_SQLITE_EMITTER_H
#define KOR_OCI_SRC_SQLITE_EMITTER_H

#include <string>

#include "ast.h"
#include "date_format.h"

namespace kor::ora {

struct EmitOptions {
  std::string date_format = "DD/MM/YYYY";  // NLS_DATE_FORMAT, for folding literals
  DateLanguage language = DateLanguage::kTurkish;
  bool linguistic_order = false;  // NLS_SORT other than BINARY: ORDER BY text through NLSSORT
};

// DML and queries (typed). Throws OraError for shapes it cannot express.
std::string EmitSqlite(const Statement& st, const EmitOptions& options);

// "OGR.T" -> "\"OGR.T\"" with inner quotes doubled.
std::string QuoteIdent(const std::string& name);

}  // namespace kor::ora

#endif
