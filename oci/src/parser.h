// Oracle SQL text -> syntax tree. Anything outside the subset this library
// takes is refused with Oracle's syntax error for it (ORA-00900 and
// neighbours), carrying the offset where parsing stopped.
#ifndef KOR_OCI_SRC_PARSER_H
#define KOR_OCI_SRC_PARSER_H

#include <string_view>

#include "ast.h"

namespace kor::ora {

Statement Parse(std::string_view sql);

// The statement-type code a cursor reports for a statement kind.
int StatementTypeCode(StmtKind kind);

}  // namespace kor::ora

#endif
