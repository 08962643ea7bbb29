// kor/op_table.h — the one table of driver operations.
//
// Every operation code of a driver entry, with what the runtime and the
// driver frame must know of it to carry a call across the boundary: its name
// (trace lines), whether slot 0 of the argument block is the runtime key
// block, how many strings the entry pops from the value stack before the
// work, and whether it pushes one string back after it. The runtime's
// statements, its trace, the driver frame and the drivers' registration
// records all derive their lists from this table; nobody writes an operation
// number again.
//
// Codes without a name (34, 78, 79, 88, 89, 90, 96, 97) are served by no
// driver of this system yet; the frame still pops and pushes their strings
// so that the value stack stays balanced when one answers 80.
#ifndef KOR_OP_TABLE_H
#define KOR_OP_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kor/abi.h"

namespace kor {

// When an operation pushes a string back.
enum class StringResult : uint8_t {
  kNone,
  kAlways,
  kBuild55Only,  // the 5.0 frame does not push one
};

struct OpInfo {
  int32_t code;
  const char* name;  // nullptr: unnamed, traced by number
  bool key;          // slot 0 is the runtime key block
  uint8_t strings;   // strings popped before the work
  StringResult result;
};

inline constexpr StringResult kNoStr = StringResult::kNone;
inline constexpr StringResult kStr = StringResult::kAlways;

// Ordered by code.
inline constexpr OpInfo kOpTable[] = {
    {KOR_OP_ADD, "ADD", false, 0, kNoStr},
    {KOR_OP_BOF, "BOF", false, 0, kNoStr},
    {KOR_OP_BUILD_FILE, "BUILD_FILE", false, 0, kNoStr},
    {KOR_OP_APPEND, "APPEND", false, 0, kNoStr},
    {KOR_OP_BUILD_INDEX, "BUILD_INDEX", true, 1, kNoStr},
    {KOR_OP_BUILD_KEY, "BUILD_KEY", true, 0, kNoStr},
    {KOR_OP_CLOSE, "CLOSE", false, 0, kNoStr},
    {KOR_OP_COMMIT, "COMMIT", false, 0, kNoStr},
    {KOR_OP_COPY, "COPY", false, 1, kNoStr},
    {KOR_OP_CREATE, "CREATE", false, 0, kNoStr},
    {KOR_OP_DELETE, "DELETE", false, 0, kNoStr},
    {KOR_OP_DUPLICATE_FILE, "DUPLICATE_FILE", false, 0, kNoStr},
    {KOR_OP_EMPTY, "EMPTY", false, 0, kNoStr},
    {KOR_OP_EOF, "EOF", false, 0, kNoStr},
    {KOR_OP_GET_KEY, "GET_KEY", true, 0, kNoStr},
    {KOR_OP_GET_POINTER, "GET_POINTER", false, 0, kNoStr},
    {KOR_OP_GET_KEY_POINTER, "GET_KEY_POINTER", true, 0, kNoStr},
    {KOR_OP_HOLD, "HOLD", false, 0, kNoStr},
    {KOR_OP_HOLD_SECONDS, "HOLD_SECONDS", false, 0, kNoStr},
    {KOR_OP_LOCK, "LOCK", false, 0, kNoStr},
    {KOR_OP_LOCK_SECONDS, "LOCK_SECONDS", false, 0, kNoStr},
    {KOR_OP_LOGOUT, "LOGOUT", false, 0, kNoStr},
    {KOR_OP_NAME, "NAME", false, 0, kStr},
    {KOR_OP_NEXT, "NEXT", false, 0, kNoStr},
    {KOR_OP_OPEN, "OPEN", false, 0, kNoStr},
    {KOR_OP_PACK, "PACK", false, 0, kNoStr},
    {KOR_OP_POINTER_FILE, "POINTER_FILE", false, 0, kNoStr},
    {KOR_OP_POINTER_KEY, "POINTER_KEY", true, 0, kNoStr},
    {KOR_OP_FLUSH, "FLUSH", false, 0, kNoStr},
    {KOR_OP_PUT, "PUT", false, 0, kNoStr},
    {KOR_OP_PREVIOUS, "PREVIOUS", false, 0, kNoStr},
    {KOR_OP_RECORDS_FILE, "RECORDS_FILE", false, 0, kNoStr},
    {KOR_OP_RECORDS_KEY, "RECORDS_KEY", true, 0, kNoStr},
    {KOR_OP_UNNAMED_34, nullptr, true, 2, kNoStr},
    {KOR_OP_RELEASE, "RELEASE", false, 0, kNoStr},
    {KOR_OP_REMOVE, "REMOVE", false, 0, kNoStr},
    {KOR_OP_RENAME, "RENAME", false, 1, kNoStr},
    {KOR_OP_ROLLBACK, "ROLLBACK", false, 0, kNoStr},
    {KOR_OP_SET_FILE, "SET_FILE", false, 0, kNoStr},
    {KOR_OP_SET_FILE_KEY, "SET_FILE_KEY", true, 0, kNoStr},
    {KOR_OP_SET_FILE_POINTER, "SET_FILE_POINTER", false, 0, kNoStr},
    {KOR_OP_SET_KEY, "SET_KEY", true, 0, kNoStr},
    {KOR_OP_SET_KEY_KEY, "SET_KEY_KEY", true, 0, kNoStr},
    {KOR_OP_SET_KEY_POINTER, "SET_KEY_POINTER", true, 0, kNoStr},
    {KOR_OP_SET_KEY_KEY_POINTER, "SET_KEY_KEY_POINTER", true, 0, kNoStr},
    {KOR_OP_SHARE, "SHARE", false, 0, kNoStr},
    {KOR_OP_SKIP, "SKIP", false, 0, kNoStr},
    {KOR_OP_UNLOCK, "UNLOCK", false, 0, kNoStr},
    {KOR_OP_BYTES, "BYTES", false, 0, kNoStr},
    {KOR_OP_PUT_POINTER, "PUT_POINTER", false, 0, kNoStr},
    {KOR_OP_STREAM, "STREAM", false, 0, kNoStr},
    {KOR_OP_DUPLICATE_KEY, "DUPLICATE_KEY", true, 0, kNoStr},
    {KOR_OP_WATCH, "WATCH", false, 0, kNoStr},
    {KOR_OP_SEND, "SEND", false, 1, kStr},
    {KOR_OP_POSITION_FILE, "POSITION_FILE", false, 0, kStr},
    {KOR_OP_POSITION_KEY, "POSITION_KEY", true, 0, kStr},
    {KOR_OP_RESET_FILE, "RESET_FILE", false, 1, kNoStr},
    {KOR_OP_RESET_KEY, "RESET_KEY", true, 1, kNoStr},
    {KOR_OP_NOMEMO, "NOMEMO", false, 0, kNoStr},
    {KOR_OP_REGET_FILE, "REGET_FILE", false, 1, kNoStr},
    {KOR_OP_REGET_KEY, "REGET_KEY", true, 1, kNoStr},
    {KOR_OP_NULL, "NULL", false, 0, kNoStr},
    {KOR_OP_SETNULL, "SETNULL", false, 0, kNoStr},
    {KOR_OP_SETNONNULL, "SETNONNULL", false, 0, kNoStr},
    {KOR_OP_SET_PROPERTY, "SET_PROPERTY", false, 2, kNoStr},
    {KOR_OP_GET_PROPERTY, "GET_PROPERTY", false, 1, kStr},
    {KOR_OP_CURRENT_KEY, "CURRENT_KEY", false, 0, kNoStr},
    {KOR_OP_PROBE, nullptr, false, 0, kNoStr},
    {KOR_OP_UNNAMED_78, nullptr, false, 2, kNoStr},
    {KOR_OP_UNNAMED_79, nullptr, false, 1, kStr},
    {KOR_OP_BUFFER, "BUFFER", false, 0, kNoStr},
    {KOR_OP_CLEAR, "CLEAR", false, 0, kNoStr},
    {KOR_OP_RESUME_DEFERRED, "RESUME_DEFERRED", false, 0, kNoStr},
    {KOR_OP_SET_KEY_PROPERTY, "SET_KEY_PROPERTY", true, 2, kNoStr},
    {KOR_OP_GET_KEY_PROPERTY, "GET_KEY_PROPERTY", true, 1, kStr},
    {KOR_OP_UNNAMED_88, nullptr, false, 1, kNoStr},
    {KOR_OP_UNNAMED_89, nullptr, true, 1, kNoStr},
    {KOR_OP_UNNAMED_90, nullptr, false, 1, kNoStr},
    {KOR_OP_DRIVER_ENTRY, "DRIVER_ENTRY", false, 0, kNoStr},
    {KOR_OP_NOOP_92, nullptr, false, 0, kNoStr},
    {KOR_OP_NOOP_93, nullptr, false, 0, kNoStr},
    {KOR_OP_RECORDS_ABOVE, "RECORDS_ABOVE", false, 0, kNoStr},
    {KOR_OP_UNNAMED_96, nullptr, false, 0, StringResult::kBuild55Only},
    {KOR_OP_UNNAMED_97, nullptr, false, 1, kNoStr},
    {KOR_OP_GETSTATE, "GETSTATE", false, 0, kNoStr},
    {KOR_OP_RESTORESTATE, "RESTORESTATE", false, 0, kNoStr},
    {KOR_OP_FREESTATE, "FREESTATE", false, 0, kNoStr},
    {KOR_OP_DESTROY, "DESTROY", false, 0, kNoStr},
};

namespace op_table_detail {
// Every entry call looks its operation up several times (key slot, strings,
// result, trace), so the lookup is one index into a table made at compile time.
struct OpIndex {
  int16_t at[256];
};
consteval OpIndex MakeOpIndex() {
  OpIndex index{};
  for (int16_t& i : index.at) i = -1;
  for (size_t i = 0; i < sizeof kOpTable / sizeof kOpTable[0]; ++i)
    index.at[kOpTable[i].code] = static_cast<int16_t>(i);
  return index;
}
inline constexpr OpIndex kOpIndex = MakeOpIndex();
}  // namespace op_table_detail

// The table's entry for `code`, or nullptr for a code no entry knows.
constexpr const OpInfo* FindOp(int32_t code) {
  if (code < 0 || code > 255) return nullptr;
  const int16_t i = op_table_detail::kOpIndex.at[code];
  return i < 0 ? nullptr : &kOpTable[i];
}

constexpr bool KnownOp(int32_t code) {
  for (const OpInfo& op : kOpTable)
    if (op.code == code) return true;
  return false;
}

constexpr bool IsKeyOp(int32_t code) {
  const OpInfo* op = FindOp(code);
  return op != nullptr && op->key;
}

constexpr int StringsPopped(int32_t code) {
  const OpInfo* op = FindOp(code);
  return op != nullptr ? op->strings : 0;
}

constexpr bool PushesString(int32_t code, bool build55) {
  const OpInfo* op = FindOp(code);
  if (op == nullptr) return false;
  return op->result == StringResult::kAlways ||
         (op->result == StringResult::kBuild55Only && build55);
}

// The operation's trace name, nullptr when it has none.
constexpr const char* OpName(int32_t code) {
  const OpInfo* op = FindOp(code);
  return op != nullptr ? op->name : nullptr;
}

// The operation/type list a registration record points at: a count, the
// operation codes in the order given, a count, the type codes. Built at
// compile time from named codes; an operation the table does not know stops
// the build.
template <size_t NOps, size_t NTypes>
struct OpTypeList {
  uint8_t nops = NOps;
  uint8_t ops[NOps] = {};
  uint8_t ntypes = NTypes;
  uint8_t types[NTypes] = {};
};

template <size_t NOps, size_t NTypes>
consteval OpTypeList<NOps, NTypes> MakeOpTypeList(const KorOp (&ops)[NOps],
                                                  const KorType (&types)[NTypes]) {
  static_assert(NOps < 256 && NTypes < 256);
  OpTypeList<NOps, NTypes> list;
  for (size_t i = 0; i < NOps; ++i) {
    if (!KnownOp(ops[i])) throw "operation missing from kOpTable";
    list.ops[i] = static_cast<uint8_t>(ops[i]);
  }
  for (size_t i = 0; i < NTypes; ++i) list.types[i] = static_cast<uint8_t>(types[i]);
  return list;
}

}  // namespace kor

#endif  // KOR_OP_TABLE_H
