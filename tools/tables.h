// Declared tables for kortool's commands: loading a declaration, binding a
// table to its driver, and reporting a statement's failure — one way for
// every command family.
#ifndef KOR_TOOLS_TABLES_H
#define KOR_TOOLS_TABLES_H
#include <memory>
#include <string>

#include "kor/decl.h"

namespace kor::tool {

struct Loaded {
  std::unique_ptr<kor::Schema> schema;
  kor::Table* table = nullptr;
};

// Loads DECL and finds TABLE (when label is not empty); messages on stderr.
bool LoadDecl(const std::string& path, const std::string& label, Loaded* out);
// Binds a table to its driver; a table named by a run-time variable is refused.
bool Bind(kor::Table& t);
// LoadDecl for one table, then Bind.
bool LoadTable(const std::string& path, const std::string& label, Loaded* out);
// Closes, forgets the driver's state and unbinds.
void Unbind(kor::Table& t);
// True (and a message) when the last statement on t set an error.
bool Failed(const kor::Table& t, const char* what);
// The table's data file name, completed with ".DAT" when it has no extension.
std::string DataFileName(kor::Table& t);

}  // namespace kor::tool

#endif
