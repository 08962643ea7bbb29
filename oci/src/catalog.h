// What the typer needs to know about tables: their owner, name, columns with
// declared Oracle types, and the name the storage engine knows them by. The
// storage side (sqlite_catalog.h) implements it; the typer depends only on
// this interface.
#ifndef KOR_OCI_SRC_CATALOG_H
#define KOR_OCI_SRC_CATALOG_H

#include <string>
#include <vector>

#include "ast.h"

namespace kor::ora {

struct ColumnInfo {
  std::string name;
  SqlType type;
  bool nullable = true;
};

struct TableInfo {
  std::string owner;
  std::string name;
  std::string storage;  // the engine's table name
  std::vector<ColumnInfo> columns;
  int Find(const std::string& column) const {
    for (size_t k = 0; k < columns.size(); ++k)
      if (columns[k].name == column) return static_cast<int>(k);
    return -1;
  }
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // The table owner.name, or null when there is none. Unqualified names are
  // looked up by the typer with the session's user as owner (and DUAL in SYS).
  virtual const TableInfo* FindTable(const std::string& owner, const std::string& name) = 0;
};

}  // namespace kor::ora

#endif
