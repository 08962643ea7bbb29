// The catalogue kept inside the SQLite database, and the DDL that changes
// it. Every Oracle user is a schema: its table T lives in the SQLite table
// "USER.T"; its index I in "I:USER.I". The catalogue tables keep what SQLite
// cannot: declared Oracle column types, users and their password hashes,
// index names.
//
//   kor_meta(key, value)                    format version
//   kor_users(name, salt, hash)
//   kor_tables(owner, name, storage)
//   kor_columns(owner, tname, pos, name, type, length, precision, scale, nullable)
//   kor_indexes(owner, name, towner, tname, uniq, columns, storage)
#ifndef KOR_OCI_SRC_SQLITE_CATALOG_H
#define KOR_OCI_SRC_SQLITE_CATALOG_H

#include <map>
#include <memory>
#include <string>

#include "ast.h"
#include "catalog.h"
#include "sqlite_db.h"

namespace kor::ora {

// Creates the catalogue, the users SYS and SYSTEM and SYS.DUAL when the
// database is new (inside its own write transaction).
void EnsureDatabase(sqlite3* db);

bool UserExists(sqlite3* db, const std::string& name);
bool CheckPassword(sqlite3* db, const std::string& user, const std::string& password);

class SqliteCatalog : public Catalog {
 public:
  explicit SqliteCatalog(sqlite3* db) : db_(db) {}
  const TableInfo* FindTable(const std::string& owner, const std::string& name) override;
  // Forgets cached tables when the database schema changed since.
  void Refresh();
  int64_t version() const { return schema_version_; }

 private:
  sqlite3* db_;
  int64_t schema_version_ = -1;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<TableInfo>> cache_;
};

// DDL and user administration; the caller holds a write transaction on db.
void CreateTable(sqlite3* db, const Statement& st, const std::string& user);
void CreateIndex(sqlite3* db, Catalog& catalog, const Statement& st, const std::string& user);
void DropTable(sqlite3* db, Catalog& catalog, const Statement& st, const std::string& user);
void DropIndex(sqlite3* db, const Statement& st, const std::string& user);
void CreateUser(sqlite3* db, const std::string& name, const std::string& password);
void AlterUser(sqlite3* db, const std::string& name, const std::string& password);
void DropUser(sqlite3* db, const std::string& name, bool cascade);

// "OWNER.INDEX" of the unique index a SQLite UNIQUE failure on table
// `storage` reports ("UNIQUE constraint failed: OGR.T.A, OGR.T.B").
std::string UniqueConstraintName(sqlite3* db, const std::string& storage,
                                 const std::string& message);

}  // namespace kor::ora

#endif
