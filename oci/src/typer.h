// Name resolution and typing of a parsed statement against the catalogue,
// in place: columns get their table and declared type, Oracle's implicit
// conversions become kConvert nodes (text compared with a number becomes a
// number, text compared with a DATE a date through the NLS date format, CHAR
// values compare blank-padded), values stored into columns get the store
// conversion of the column's type, (+) predicates are attached to the table
// they outer-join, and a rownum condition becomes the query's row limit.
#ifndef KOR_OCI_SRC_TYPER_H
#define KOR_OCI_SRC_TYPER_H

#include <map>
#include <string>

#include "ast.h"
#include "catalog.h"

namespace kor::ora {

struct TypingOptions {
  std::string user;  // the session's schema
  // Types of the bound placeholders; null while parsing (types unknown).
  const std::map<std::string, SqlType>* binds = nullptr;
};

// DML and queries; DDL statements are left alone. Throws OraError.
void TypeStatement(Statement& st, Catalog& catalog, const TypingOptions& options);

// The table a (possibly qualified) name designates, or ORA-00942.
const TableInfo& ResolveTable(Catalog& catalog, const std::vector<std::string>& name,
                              const std::string& user, int pos);

}  // namespace kor::ora

#endif
