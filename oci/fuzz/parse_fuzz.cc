// libFuzzer target over the SQL front end: any text goes through the lexer,
// parser, typer (against a small fixed catalogue) and the SQLite emitter;
// the only acceptable outcomes are SQL text or an Oracle error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ast.h"
#include "catalog.h"
#include "errors.h"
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
    t_.columns = {col("A", TypeKind::kNumber, 0), col("B", TypeKind::kChar, 4),
                  col("C", TypeKind::kVarchar2, 20), col("D", TypeKind::kDate, 0),
                  col("L", TypeKind::kLong, 0)};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    kor::ora::Statement st = kor::ora::Parse(text);
    FixedCatalog cat;
    kor::ora::TypingOptions opt{"OGR", nullptr};
    kor::ora::TypeStatement(st, cat, opt);
    if (st.kind == kor::ora::StmtKind::kSelect || st.kind == kor::ora::StmtKind::kInsert ||
        st.kind == kor::ora::StmtKind::kUpdate || st.kind == kor::ora::StmtKind::kDelete) {
      kor::ora::EmitOptions eo;
      std::string sql = kor::ora::EmitSqlite(st, eo);
      if (sql.empty()) __builtin_trap();
    }
  } catch (const kor::ora::OraError& e) {
    if (e.code() <= 0 || e.text().compare(0, 4, "ORA-") != 0) __builtin_trap();
  }
  return 0;
}
