// libFuzzer target over the SQL front end: any text goes through the lexer,
// parser, typer (against a small fixed catalogue) and the SQLite emitter;
// the only acceptable outcomes are SQL text that SQLite prepares, or an
// Oracle error that tells the client what is wrong with its statement.
// ORA-00600 (internal error) is the front end admitting a fault of its own,
// and SQL that SQLite refuses would reach the client as one; both stop the
// run like a crash, and so does any other exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include <sqlite3.h>

#include "ast.h"
#include "catalog.h"
#include "errors.h"
#include "nesting.h"
#include "parser.h"
#include "sqlite_emitter.h"
#include "typer.h"

namespace {

class FixedCatalog : public kor::ora::Catalog {
 public:
  FixedCatalog() {
    using kor::ora::SqlType;
    using kor::ora::TypeKind;
    auto col = [](const char* n, TypeKind k, int len) {
      kor::ora::ColumnInfo c;
      c.name = n;
      c.type.kind = k;
      c.type.length = len;
      c.type.fixed = c.type.padded = k == TypeKind::kChar;
      return c;
    };
    t_.owner = "OGR";
    t_.name = "T";
    t_.storage = "OGR.T";
    t_.columns = {col("A", TypeKind::kNumber, 0),    col("B", TypeKind::kChar, 4),
                  col("C", TypeKind::kVarchar2, 20), col("D", TypeKind::kDate, 0),
                  col("L", TypeKind::kLong, 0),      col("R", TypeKind::kRaw, 8)};
    u_ = t_;
    u_.name = "U";
    u_.storage = "OGR.U";
    dual_.owner = "SYS";
    dual_.name = "DUAL";
    dual_.storage = "SYS.DUAL";
    dual_.columns = {col("DUMMY", TypeKind::kVarchar2, 1)};
  }
  const kor::ora::TableInfo* FindTable(const std::string& owner, const std::string& name) override {
    if (owner == "OGR" && name == "T") return &t_;
    if (owner == "OGR" && name == "U") return &u_;
    if (owner == "SYS" && name == "DUAL") return &dual_;
    return nullptr;
  }

 private:
  kor::ora::TableInfo t_, u_, dual_;
};

// The fixed catalogue's tables in an in-memory SQLite database. The ora_*
// functions are declared as SQLite first asks for them (any argument count):
// preparing checks the emitted SQL's syntax, names and built-in calls.
class SqliteCheck {
 public:
  SqliteCheck() {
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE \"OGR.T\"(\"A\",\"B\",\"C\",\"D\",\"L\",\"R\");"
                 "CREATE TABLE \"OGR.U\"(\"A\",\"B\",\"C\",\"D\",\"L\",\"R\");"
                 "CREATE TABLE \"SYS.DUAL\"(\"DUMMY\");",
                 nullptr, nullptr, nullptr);
  }
  ~SqliteCheck() { sqlite3_close(db_); }

  void Prepare(const std::string& sql) {
    static const std::string kMissing = "no such function: ";
    for (;;) {
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
      sqlite3_finalize(st);
      if (rc == SQLITE_OK) return;
      std::string msg = sqlite3_errmsg(db_);
      if (msg.compare(0, kMissing.size() + 4, kMissing + "ora_") == 0) {
        std::string name = msg.substr(kMissing.size());
        if (sqlite3_create_function(db_, name.c_str(), -1, SQLITE_UTF8, nullptr, Nothing, nullptr,
                                    nullptr) == SQLITE_OK)
          continue;
      }
      // Past SQLite's own limits: the library answers an Oracle error for it.
      if (int code = kor::ora::SqliteLimitError(msg)) kor::ora::Throw(code);
      std::fprintf(stderr, "SQLite refuses the emitted SQL: %s\n%s\n", msg.c_str(), sql.c_str());
      __builtin_trap();
    }
  }

 private:
  static void Nothing(sqlite3_context*, int, sqlite3_value**) {}
  sqlite3* db_ = nullptr;
};

SqliteCheck& Check() {
  static SqliteCheck check;
  return check;
}

bool IsDml(const kor::ora::Statement& st) {
  return st.kind == kor::ora::StmtKind::kSelect || st.kind == kor::ora::StmtKind::kInsert ||
         st.kind == kor::ora::StmtKind::kUpdate || st.kind == kor::ora::StmtKind::kDelete;
}

// The way a cursor compiles a statement it executes: parsed again and typed
// with its binds' types, then emitted under the session's settings. Both
// are taken from the text itself, so one input always runs the same way.
void CompileWithBinds(const std::string& text) {
  using kor::ora::TypeKind;
  static const TypeKind kBindKinds[] = {TypeKind::kVarchar2, TypeKind::kChar, TypeKind::kNumber,
                                        TypeKind::kDate,     TypeKind::kRaw,  TypeKind::kLongRaw};
  const size_t h = std::hash<std::string>{}(text);
  kor::ora::Statement st = kor::ora::Parse(text);
  std::map<std::string, kor::ora::SqlType> types;
  size_t k = h;
  for (const std::string& name : st.binds) {
    kor::ora::SqlType t;
    t.kind = kBindKinds[k % std::size(kBindKinds)];
    t.fixed = t.kind == TypeKind::kChar;
    types[name] = t;
    k /= std::size(kBindKinds);
  }
  FixedCatalog cat;
  kor::ora::TypingOptions opt{"OGR", &types};
  kor::ora::TypeStatement(st, cat, opt);
  if (!IsDml(st)) return;
  kor::ora::EmitOptions eo;
  eo.linguistic_order = (h >> 60) & 1;
  eo.language =
      (h >> 61) & 1 ? kor::ora::DateLanguage::kAmerican : kor::ora::DateLanguage::kTurkish;
  if ((h >> 62) & 1) eo.date_format = "DD-MON-RR HH24:MI:SS";
  std::string sql = kor::ora::EmitSqlite(st, eo);
  if (sql.empty()) __builtin_trap();
  Check().Prepare(sql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // As parsed, before anything is bound (describe works on this).
    kor::ora::Statement st = kor::ora::Parse(text);
    FixedCatalog cat;
    kor::ora::TypingOptions opt{"OGR", nullptr};
    kor::ora::TypeStatement(st, cat, opt);
    if (IsDml(st)) {
      kor::ora::EmitOptions eo;
      std::string sql = kor::ora::EmitSqlite(st, eo);
      if (sql.empty()) __builtin_trap();
      Check().Prepare(sql);
    }
    CompileWithBinds(text);
  } catch (const kor::ora::OraError& e) {
    if (e.code() <= 0 || e.code() == kor::ora::kInternal || e.text().compare(0, 4, "ORA-") != 0)
      __builtin_trap();
  }
  return 0;
}
