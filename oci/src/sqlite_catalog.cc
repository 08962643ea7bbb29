#include "sqlite_catalog.h"

#include <algorithm>
#include <set>

#include "errors.h"
#include "password.h"
#include "sqlite_emitter.h"

namespace kor::ora {
namespace {

// Unrecognised kinds are stored as VARCHAR2, so TypeFromName reads them back as VARCHAR2.
const char* TypeName(TypeKind k) {
  switch (k) {
    case TypeKind::kNumber: return "NUMBER";
    case TypeKind::kChar: return "CHAR";
    case TypeKind::kVarchar2: return "VARCHAR2";
    case TypeKind::kDate: return "DATE";
    case TypeKind::kLong: return "LONG";
    case TypeKind::kLongRaw: return "LONG RAW";
    case TypeKind::kRaw: return "RAW";
    default: return "VARCHAR2";
  }
}

// Inverse of TypeName. Only CHAR is marked fixed and padded, and any unknown name falls back to
// VARCHAR2.
SqlType TypeFromName(const std::string& n, int length, int precision, int scale) {
  SqlType t;
  if (n == "NUMBER")
    t.kind = TypeKind::kNumber;
  else if (n == "CHAR")
    t.kind = TypeKind::kChar, t.fixed = t.padded = true;
  else if (n == "DATE")
    t.kind = TypeKind::kDate;
  else if (n == "LONG")
    t.kind = TypeKind::kLong;
  else if (n == "LONG RAW")
    t.kind = TypeKind::kLongRaw;
  else if (n == "RAW")
    t.kind = TypeKind::kRaw;
  else
    t.kind = TypeKind::kVarchar2;
  t.length = length;
  t.precision = precision;
  t.scale = scale;
  return t;
}

// A two-part name is owner.object; a single name belongs to the current user. For {"A","T"} the
// owner is A; for {"T"} it is user.
std::string Owner(const std::vector<std::string>& name, const std::string& user) {
  return name.size() == 2 ? name[0] : user;
}

int64_t SchemaVersion(sqlite3* db) {
  Stmt st(db, "PRAGMA schema_version");
  return st.Step() ? st.Int(0) : 0;
}

bool TableExists(sqlite3* db, const std::string& owner, const std::string& name) {
  Stmt st(db, "SELECT 1 FROM kor_tables WHERE owner = ?1 AND name = ?2");
  st.Bind(1, owner).Bind(2, name);
  return st.Step();
}

// Each user gets a fresh salt, so two users with the same password store different hashes.
void AddUser(sqlite3* db, const std::string& name, const std::string& password) {
  std::string salt = RandomSalt();
  Stmt st(db, "INSERT INTO kor_users(name, salt, hash) VALUES (?1, ?2, ?3)");
  st.Bind(1, name).BindBlob(2, salt).BindBlob(3, HashPassword(password, salt));
  st.Run();
}

// A storage name not used yet (a quoted Oracle name may itself hold a ".").
std::string FreeStorageName(sqlite3* db, const std::string& base) {
  // If base "A.T" is taken, this tries "A.T#2", then "A.T#3", and so on, until sqlite_master has
  // no object of that name.
  std::string name = base;
  for (int n = 2;; ++n) {
    Stmt st(db, "SELECT 1 FROM sqlite_master WHERE name = ?1");
    st.Bind(1, name);
    if (!st.Step()) return name;
    name = base + "#" + std::to_string(n);
  }
}

}  // namespace

// This first check takes no lock, so opening an existing database never waits for the write lock.
void EnsureDatabase(sqlite3* db) {
  {
    Stmt st(db, "SELECT 1 FROM sqlite_master WHERE name = 'kor_meta'");
    if (st.Step()) return;
  }
  WriteTransaction txn(db);
  {
    // another process may have created it while this one waited for the lock
    Stmt check(db, "SELECT 1 FROM sqlite_master WHERE name = 'kor_meta'");
    if (!check.Step()) {
      // SYS.DUAL gets one row 'X' plus catalog rows, so FindTable("SYS","DUAL") finds it like any
      // other table.
      Exec(
          db,
          "CREATE TABLE kor_meta(key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE kor_users(name TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL);"
          "CREATE TABLE kor_tables(owner TEXT NOT NULL, name TEXT NOT NULL,"
          " storage TEXT NOT NULL UNIQUE, PRIMARY KEY(owner, name));"
          "CREATE TABLE kor_columns(owner TEXT NOT NULL, tname TEXT NOT NULL, pos INTEGER NOT NULL,"
          " name TEXT NOT NULL, type TEXT NOT NULL, length INTEGER, precision INTEGER,"
          " scale INTEGER, nullable INTEGER, PRIMARY KEY(owner, tname, pos));"
          "CREATE TABLE kor_indexes(owner TEXT NOT NULL, name TEXT NOT NULL, towner TEXT NOT NULL,"
          " tname TEXT NOT NULL, uniq INTEGER NOT NULL, columns TEXT NOT NULL,"
          " storage TEXT NOT NULL UNIQUE, PRIMARY KEY(owner, name));"
          "INSERT INTO kor_meta VALUES ('format', '1');"
          "CREATE TABLE \"SYS.DUAL\"(\"DUMMY\");"
          "INSERT INTO \"SYS.DUAL\" VALUES ('X');"
          "INSERT INTO kor_tables VALUES ('SYS', 'DUAL', 'SYS.DUAL');"
          "INSERT INTO kor_columns VALUES ('SYS', 'DUAL', 1, 'DUMMY', 'VARCHAR2', 1, 0, 0, 1);");
      // Both default accounts are added in the same transaction as the schema, so a database gets
      // all of it or none.
      AddUser(db, "SYS", "CHANGE_ON_INSTALL");
      AddUser(db, "SYSTEM", "MANAGER");
    }
  }
  txn.Commit();
}

bool UserExists(sqlite3* db, const std::string& name) {
  Stmt st(db, "SELECT 1 FROM kor_users WHERE name = ?1");
  st.Bind(1, name);
  return st.Step();
}

bool CheckPassword(sqlite3* db, const std::string& user, const std::string& password) {
  Stmt st(db, "SELECT salt, hash FROM kor_users WHERE name = ?1");
  st.Bind(1, user);
  if (!st.Step()) return false;
  // The stored salt is hashed again with the offered password, and the result must equal the
  // stored hash. A missing user gives false, the same as a wrong password.
  return HashPassword(password, st.Text(0)) == st.Text(1);
}

// Clears the whole cache when the schema version has moved; pointers from FindTable become invalid
// at that point.
void SqliteCatalog::Refresh() {
  int64_t v = SchemaVersion(db_);
  if (v != schema_version_) {
    cache_.clear();
    schema_version_ = v;
  }
}

// A cache hit skips SQLite. Only a found table is cached, so a missing one is looked up again on
// each call. Columns come back in declared order (pos).
const TableInfo* SqliteCatalog::FindTable(const std::string& owner, const std::string& name) {
  auto key = std::make_pair(owner, name);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second.get();
  Stmt t(db_, "SELECT storage FROM kor_tables WHERE owner = ?1 AND name = ?2");
  t.Bind(1, owner).Bind(2, name);
  if (!t.Step()) return nullptr;
  auto info = std::make_unique<TableInfo>();
  info->owner = owner;
  info->name = name;
  info->storage = t.Text(0);
  Stmt c(db_,
         "SELECT name, type, length, precision, scale, nullable FROM kor_columns"
         " WHERE owner = ?1 AND tname = ?2 ORDER BY pos");
  c.Bind(1, owner).Bind(2, name);
  while (c.Step()) {
    ColumnInfo col;
    col.name = c.Text(0);
    col.type = TypeFromName(c.Text(1), static_cast<int>(c.Int(2)), static_cast<int>(c.Int(3)),
                            static_cast<int>(c.Int(4)));
    col.nullable = c.Int(5) != 0;
    info->columns.push_back(col);
  }
  const TableInfo* raw = info.get();
  cache_[key] = std::move(info);
  return raw;
}

// Every check runs before anything is written: the owner must exist, the name must be free, column
// names must be distinct, at most one LONG or LONG RAW column is allowed, and every key column
// must be declared.
void CreateTable(sqlite3* db, const Statement& st, const std::string& user) {
  const std::string owner = Owner(st.name, user);
  const std::string& name = st.name.back();
  if (!UserExists(db, owner)) Throw(kUserMissing, {owner});
  if (TableExists(db, owner, name)) Throw(kNameUsed);
  std::set<std::string> seen;
  int longs = 0;
  for (const ColumnDef& c : st.column_defs) {
    if (!seen.insert(c.name).second) ThrowAt(kDuplicateColumn, c.pos);
    if (c.type.kind == TypeKind::kLong || c.type.kind == TypeKind::kLongRaw) ++longs;
  }
  if (longs > 1) Throw(kOneLongColumn);
  // Table-level keys come first, then each column-level PRIMARY KEY or UNIQUE as a one-column key.
  // primary holds one flag per entry of uniques.
  std::vector<std::vector<std::string>> uniques = st.unique_keys;
  std::vector<bool> primary = st.unique_is_primary;
  std::set<std::string> not_null;
  for (const ColumnDef& c : st.column_defs) {
    if (c.primary) {
      uniques.push_back({c.name});
      primary.push_back(true);
    } else if (c.unique) {
      uniques.push_back({c.name});
      primary.push_back(false);
    }
    if (c.not_null) not_null.insert(c.name);
  }
  for (size_t k = 0; k < uniques.size(); ++k) {
    for (const std::string& col : uniques[k]) {
      if (!seen.count(col)) Throw(kInvalidIdentifier);
      if (primary[k]) not_null.insert(col);
    }
  }
  // The storage name is owner.name, e.g. "A.T", with a #n suffix if taken. The SQLite columns get
  // no declared type; Oracle types live only in kor_columns.
  const std::string storage = FreeStorageName(db, owner + "." + name);
  std::string sql = "CREATE TABLE " + QuoteIdent(storage) + "(";
  for (size_t k = 0; k < st.column_defs.size(); ++k) {
    const ColumnDef& c = st.column_defs[k];
    sql += (k ? ", " : "") + QuoteIdent(c.name);
    if (not_null.count(c.name)) sql += " NOT NULL";
  }
  Exec(db, sql + ")");
  {
    Stmt ins(db, "INSERT INTO kor_tables(owner, name, storage) VALUES (?1, ?2, ?3)");
    ins.Bind(1, owner).Bind(2, name).Bind(3, storage);
    ins.Run();
  }
  for (size_t k = 0; k < st.column_defs.size(); ++k) {
    const ColumnDef& c = st.column_defs[k];
    Stmt ins(db,
             "INSERT INTO kor_columns(owner, tname, pos, name, type, length, precision, scale,"
             " nullable) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    ins.Bind(1, owner).Bind(2, name).Bind(3, static_cast<int64_t>(k + 1)).Bind(4, c.name);
    ins.Bind(5, TypeName(c.type.kind)).Bind(6, static_cast<int64_t>(c.type.length));
    ins.Bind(7, static_cast<int64_t>(c.type.precision)).Bind(8, static_cast<int64_t>(c.type.scale));
    // nullable is 1 unless the column is NOT NULL, whether declared or implied by a primary key.
    ins.Bind(9, static_cast<int64_t>(not_null.count(c.name) ? 0 : 1));
    ins.Run();
  }
  // Constraints become unique indexes named as Oracle names them.
  for (size_t k = 0; k < uniques.size(); ++k) {
    Statement ix;
    ix.kind = StmtKind::kCreateIndex;
    // The number is the largest kor_indexes rowid plus one, e.g. rowids up to 4 give SYS_C100005.
    // Each CreateIndex inserts a row, so successive keys get distinct names.
    Stmt seq(db, "SELECT coalesce(max(rowid), 0) + 1 FROM kor_indexes");
    seq.Step();
    ix.name = {owner, "SYS_C" + std::to_string(100000 + seq.Int(0))};
    ix.unique = true;
    ix.table.name = {owner, name};
    for (const std::string& col : uniques[k]) ix.index_columns.emplace_back(col, false);
    // A fresh catalog per key reads the table just recorded from kor_tables, not from any stale
    // cache.
    SqliteCatalog fresh(db);
    CreateIndex(db, fresh, ix, user);
  }
}

// A single-part table name resolves under user, not under the index's owner.
void CreateIndex(sqlite3* db, Catalog& catalog, const Statement& st, const std::string& user) {
  const std::string owner = Owner(st.name, user);
  const std::string& name = st.name.back();
  {
    Stmt ex(db, "SELECT 1 FROM kor_indexes WHERE owner = ?1 AND name = ?2");
    ex.Bind(1, owner).Bind(2, name);
    if (ex.Step()) Throw(kNameUsed);
  }
  std::vector<std::string> tname = st.table.name;
  const TableInfo* t =
      tname.size() == 2 ? catalog.FindTable(tname[0], tname[1]) : catalog.FindTable(user, tname[0]);
  if (!t) ThrowAt(kTableMissing, st.table.pos);
  std::string cols_text, cols_sql;
  std::set<std::string> seen;
  for (const auto& [col, desc] : st.index_columns) {
    int idx = t->Find(col);
    if (idx < 0) Throw(kInvalidIdentifier);
    if (!seen.insert(col).second) Throw(kDuplicateColumn);
    TypeKind k = t->columns[idx].type.kind;
    if (k == TypeKind::kLong || k == TypeKind::kLongRaw) Throw(kLongIllegal);
    // cols_text stores columns for kor_indexes in the form "A,B DESC", which UniqueConstraintName
    // compares after removing DESC.
    cols_text += (cols_text.empty() ? "" : ",") + col + (desc ? " DESC" : "");
    cols_sql += (cols_sql.empty() ? "" : ", ") + QuoteIdent(col) + (desc ? " DESC" : "");
  }
  const std::string storage = FreeStorageName(db, "I:" + owner + "." + name);
  std::string sql = std::string("CREATE ") + (st.unique ? "UNIQUE " : "") + "INDEX " +
                    QuoteIdent(storage) + " ON " + QuoteIdent(t->storage) + "(" + cols_sql + ")";
  // This runs sqlite3_exec directly, so that an existing duplicate key is recognised by its
  // primary result code (rc & 0xFF) and reported as kDuplicateKeysFound.
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (err) sqlite3_free(err);
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) Throw(kDuplicateKeysFound);
  if (rc != SQLITE_OK) ThrowSqlite(db, rc);
  Stmt ins(db,
           "INSERT INTO kor_indexes(owner, name, towner, tname, uniq, columns, storage)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ins.Bind(1, owner).Bind(2, name).Bind(3, t->owner).Bind(4, t->name);
  ins.Bind(5, static_cast<int64_t>(st.unique ? 1 : 0)).Bind(6, cols_text).Bind(7, storage);
  ins.Run();
}

void DropTable(sqlite3* db, Catalog& catalog, const Statement& st, const std::string& user) {
  const std::string owner = Owner(st.name, user);
  const std::string& name = st.name.back();
  const TableInfo* t = catalog.FindTable(owner, name);
  if (!t) Throw(kTableMissing);
  std::string storage = t->storage;
  // Only metadata rows remain to delete, including rows for indexes other users own on this table.
  Exec(db, "DROP TABLE " + QuoteIdent(storage));  // its indexes go with it
  for (const char* sql : {"DELETE FROM kor_tables WHERE owner = ?1 AND name = ?2",
                          "DELETE FROM kor_columns WHERE owner = ?1 AND tname = ?2",
                          "DELETE FROM kor_indexes WHERE towner = ?1 AND tname = ?2"}) {
    Stmt del(db, sql);
    del.Bind(1, owner).Bind(2, name);
    del.Run();
  }
}

void DropIndex(sqlite3* db, const Statement& st, const std::string& user) {
  const std::string owner = Owner(st.name, user);
  const std::string& name = st.name.back();
  std::string storage;
  {
    Stmt q(db, "SELECT storage FROM kor_indexes WHERE owner = ?1 AND name = ?2");
    q.Bind(1, owner).Bind(2, name);
    if (!q.Step()) Throw(kNoSuchIndex);
    storage = q.Text(0);
  }
  Exec(db, "DROP INDEX " + QuoteIdent(storage));
  Stmt del(db, "DELETE FROM kor_indexes WHERE owner = ?1 AND name = ?2");
  del.Bind(1, owner).Bind(2, name);
  del.Run();
}

void CreateUser(sqlite3* db, const std::string& name, const std::string& password) {
  if (UserExists(db, name)) Throw(kUserExists, {name});
  AddUser(db, name, password);
}

void AlterUser(sqlite3* db, const std::string& name, const std::string& password) {
  if (!UserExists(db, name)) Throw(kUserMissing, {name});
  std::string salt = RandomSalt();
  Stmt st(db, "UPDATE kor_users SET salt = ?2, hash = ?3 WHERE name = ?1");
  st.Bind(1, name).BindBlob(2, salt).BindBlob(3, HashPassword(password, salt));
  st.Run();
}

// Without cascade, a user who owns tables is refused. With cascade, each table goes through
// DropTable, which also removes the metadata of indexes on it.
void DropUser(sqlite3* db, const std::string& name, bool cascade) {
  if (!UserExists(db, name)) Throw(kUserMissing, {name});
  std::vector<std::string> tables;
  {
    Stmt q(db, "SELECT name FROM kor_tables WHERE owner = ?1");
    q.Bind(1, name);
    while (q.Step()) tables.push_back(q.Text(0));
  }
  if (!tables.empty() && !cascade) Throw(kCascadeRequired, {name});
  for (const std::string& t : tables) {
    Statement drop;
    drop.name = {name, t};
    SqliteCatalog cat(db);
    DropTable(db, cat, drop, name);
  }
  {
    // The user's indexes still recorded here are on other users' tables; IF EXISTS keeps a missing
    // storage index from failing the drop.
    Stmt q(db, "SELECT storage FROM kor_indexes WHERE owner = ?1");
    q.Bind(1, name);
    std::vector<std::string> idx;
    while (q.Step()) idx.push_back(q.Text(0));
    for (const std::string& s : idx) Exec(db, "DROP INDEX IF EXISTS " + QuoteIdent(s));
  }
  Stmt d1(db, "DELETE FROM kor_indexes WHERE owner = ?1");
  d1.Bind(1, name);
  d1.Run();
  Stmt d2(db, "DELETE FROM kor_users WHERE name = ?1");
  d2.Bind(1, name);
  d2.Run();
}

// Storage "A.T" and message "UNIQUE constraint failed: A.T.X, A.T.Y" give "X,Y". The first unique
// index on that table whose column list, with DESC removed, equals this list gives "owner.name".
// If none matches, the storage name is returned.
std::string UniqueConstraintName(sqlite3* db, const std::string& storage,
                                 const std::string& message) {
  // "UNIQUE constraint failed: OGR.T.A, OGR.T.B": the column names follow
  // the table's storage name.
  std::string cols;
  size_t at = message.find(": ");
  std::string rest = at == std::string::npos ? "" : message.substr(at + 2);
  size_t k = 0;
  while (k < rest.size()) {
    size_t comma = rest.find(", ", k);
    std::string item = rest.substr(k, comma == std::string::npos ? std::string::npos : comma - k);
    if (item.rfind(storage + ".", 0) == 0) item = item.substr(storage.size() + 1);
    cols += (cols.empty() ? "" : ",") + item;
    if (comma == std::string::npos) break;
    k = comma + 2;
  }
  Stmt q(db,
         "SELECT i.owner, i.name, i.columns FROM kor_indexes i JOIN kor_tables t"
         " ON t.owner = i.towner AND t.name = i.tname WHERE t.storage = ?1 AND i.uniq = 1");
  q.Bind(1, storage);
  while (q.Step()) {
    std::string c = q.Text(2);
    std::string plain;
    size_t p = 0;
    while (p < c.size()) {  // drop " DESC" markers
      size_t comma = c.find(',', p);
      std::string part = c.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
      // Only a trailing " DESC" is removed, so "X DESC,Y" becomes "X,Y".
      if (part.size() > 5 && part.compare(part.size() - 5, 5, " DESC") == 0)
        part.resize(part.size() - 5);
      plain += (plain.empty() ? "" : ",") + part;
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    // Column order must match exactly; the same columns in another order do not match.
    if (plain == cols) return q.Text(0) + "." + q.Text(1);
  }
  return storage;
}

}  // namespace kor::ora
