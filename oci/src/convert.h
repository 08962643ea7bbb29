// External types of binds and defines against Oracle values. Input: the
// caller's buffer, read at execution, becomes an engine-neutral Value.
// Output: a fetched cell, interpreted by its column's Oracle type, is
// written into row `row` of the caller's define arrays.
#ifndef KOR_OCI_SRC_CONVERT_H
#define KOR_OCI_SRC_CONVERT_H

#include <cstdint>
#include <string>

#include "ast.h"
#include "number.h"
#include "sqlite_functions.h"

namespace kor::ora {

struct BindSpec {
  void* buf = nullptr;
  int len = 0;
  int ftype = 0;
  int scale = 0;
  int16_t* ind = nullptr;
};

struct DefineSpec {
  void* buf = nullptr;
  int len = 0;
  int ftype = 0;
  int scale = 0;
  int16_t* ind = nullptr;
  uint16_t* rlen = nullptr;
  uint16_t* rcode = nullptr;
};

struct Value {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;  // text (UTF-8) or bytes
};

// A fetched cell as the engine hands it (text and blob point into the engine).
struct Cell {
  Value::Kind kind = Value::kNull;
  int64_t i = 0;
  double d = 0;
  const char* p = nullptr;
  int n = 0;
};

bool SupportedBindType(int ftype);
bool SupportedDefineType(int ftype);
// The Oracle type a bind of this external type gives its placeholder.
SqlType BindSqlType(const BindSpec& bind);
// The value in the bind buffer now (dates in stored form, text as UTF-8).
Value ReadBind(const BindSpec& bind);

// Writes a cell into row `row` of the define. Answers the column return
// code (0, 1405 NULL, 1406 truncated); throws OraError for a value that
// cannot be converted (1722, 932, 1455, 1858...).
uint16_t WriteDefine(const Cell& cell, const SqlType& column, const DefineSpec& def, int row,
                     const NlsSettings& nls);

// Host packed decimal (sign nibble first): the layout of external type 7.
Number UnpackDecimal(const unsigned char* p, int len, int scale);
bool PackDecimal(const Number& n, int scale, unsigned char* p, int len);  // false: too large

}  // namespace kor::ora

#endif
