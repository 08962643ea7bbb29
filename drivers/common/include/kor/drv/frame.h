// The entry frame every driver library runs: what happens on every call of a
// driver's entry before and after the driver's own work (string arguments,
// per-file state, tracing, the runtime's state checks, deferred rebuilds,
// saved states, the common properties, error reporting).
//
// A driver library provides:
//  - its Drv_FCB: a packed struct that starts with `kor::drv::FcbHead` and
//    continues with the driver's part; likewise its Drv_KCB (starting with
//    KorDrvKcbHead), its per-memo state (KorDrvMemoHead) and its per-field
//    descriptor (kor::drv::FieldDesc). The registration record announces their
//    real sizeof values; the frame allocates them zeroed with those sizes, so
//    the driver parts must be plain data (own C++ objects through a pointer
//    set up in Driver::OnCreate and released in Driver::OnDestroy);
//  - one object derived from kor::drv::Driver with its handlers;
//  - the two exports the runtime binds by name, for example
//        KOR_DRV_EXPORT const KorDrvReg K21$DrvReg = {...};
//        KOR_DRV_EXPORT intptr_t KORVANE(int32_t op, KorFileBlock* f, intptr_t* a) {
//          return kor::drv::RunEntry(TheDriver(), op, f, a);
//        }
//
// One source, two builds: compiled with KOR_DRV_BUILD50 defined the frame is
// the 5.0 one (KorDrvFcbHead50 head, no saved states or DESTROY, state
// discarded and re-created on a closed file instead of refreshed, its own
// control-flag meanings). The two builds live in different inline namespaces
// so they can never be mixed up at link time.
#ifndef KOR_DRV_FRAME_H
#define KOR_DRV_FRAME_H

#include <cstdint>
#include <string>
#include <string_view>

#include "kor/abi.h"
#include "kor/services.h"

#ifdef KOR_DRV_BUILD50
#define KOR_DRV_NS build50
#else
#define KOR_DRV_NS build55
#endif

// The two names a driver library exports; everything else stays hidden.
#define KOR_DRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace kor::drv {
inline namespace KOR_DRV_NS {

#ifdef KOR_DRV_BUILD50
using FcbHead = KorDrvFcbHead50;
inline constexpr bool kBuild55 = false;
#else
using FcbHead = KorDrvFcbHead55;
inline constexpr bool kBuild55 = true;
#endif

// A handler's answer for an operation (or property number) it does not serve.
inline constexpr int32_t kNotServed = INT32_MIN;

#pragma pack(push, 1)
// The head of every per-field descriptor, one per field of the record
// description in declaration order. Drivers may extend it (their record
// announces the real size).
struct FieldDesc {
  uint8_t type;           // KorType
  uint32_t offset;        // in the record
  char* name;             // external name (owned; renamed by property 29462)
  char* label;            // label (owned)
  int32_t group_count;    // GROUP: number of fields it contains
  int32_t dimension;      // array element count, 0 when not an array
  uint32_t size;          // bytes of the whole field
  uint8_t over;           // 1 when the field lies over another
  int32_t over_index;     // 1-based number of the field it lies over, 0 none
  int32_t index;          // own 1-based number
  char* convert;          // STRING/CSTRING/PSTRING: conversion buffer of size+1 (owned)
  const KorField* field;  // the runtime's description entry
};
#pragma pack(pop)

// A low-level failure deep inside a driver (a failed read or write of a
// header or a node): unwinds to the entry, whose call then ends with `code`.
// The frame's only exception; it never leaves the entry.
struct Failure {
  int32_t code;
};
[[noreturn]] void Fail(int32_t code);

// One entry call as the handlers see it.
struct Call {
  int32_t op = 0;
  KorFileBlock* fcb = nullptr;
  FcbHead* state = nullptr;          // the file's Drv_FCB
  KorKeyBlock* key_block = nullptr;  // key operations: the runtime key block
  KorDrvKcbHead* key = nullptr;      // ... and its Drv_KCB
  const intptr_t* args = nullptr;    // the slots after the key
  KorStr* s1 = nullptr;              // first popped string (last pushed)
  KorStr* s2 = nullptr;              // second popped string
  std::string reply;                 // string result of the string operations
  intptr_t value = 0;                // the entry's return value
  bool created = false;              // this call created the state
  bool destroy_after = false;        // free the state once the call is done

  intptr_t Arg(int i) const { return args != nullptr ? args[i] : 0; }
  std::string_view Str1() const;
  std::string_view Str2() const;
};

class Driver {
 public:
  struct Config {
    const KorDrvReg* record;      // the exported registration record
    const char* default_ext;      // ".DAT"
    const char* profile_section;  // "ZXKorvane"
    const char* default_trace;    // "Korvane.LOG"
    int32_t max_memos = 1;        // more memos in a declaration: error 47
  };

  explicit Driver(const Config& config);
  virtual ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  const Config& config() const { return config_; }
  const KorDrvReg& record() const { return *config_.record; }

  // The driver's work for one operation: 0, -1 (done, nothing to report), an
  // error code, or kNotServed. Set call.value / call.reply as the operation
  // answers. The frame has already done its part (see RunEntry in
  // src/frame_entry.cc).
  virtual int32_t Handle(Call& call) = 0;
  // Runs after every call on a local file; a nonzero answer replaces a zero
  // result.
  virtual int32_t EndOfOperation(Call& call) { return 0; }
  // Operation 74's answer.
  virtual intptr_t Probe() { return 0; }

  // The driver part of a new state (after the frame filled the head, the
  // keys, memos and fields): 0 or an error code, which destroys the state.
  virtual int32_t OnCreate(FcbHead* state, KorFileBlock* fcb) { return 0; }
  // Frees the driver part; the frame frees the rest afterwards.
  virtual void OnDestroy(FcbHead* state) {}
  // One entry of the option string, when the state is created.
  virtual void Option(FcbHead* state, std::string_view entry) {}
  // SEND with anything but "REGISTER": the reply text.
  virtual int32_t Send(Call& call, std::string_view text, std::string& reply) { return 0; }
  // Properties the driver serves itself, asked before the common ones.
  virtual int32_t GetProperty(Call& call, int32_t number, int32_t index, std::string& reply) {
    return kNotServed;
  }
  virtual int32_t SetProperty(Call& call, int32_t number, int32_t index, std::string_view value) {
    return kNotServed;
  }
  virtual int32_t GetKeyProperty(Call& call, int32_t number, int32_t component,
                                 std::string& reply) {
    return kNotServed;
  }
  // Size of the data file for property 29511.
  virtual int64_t DataFileSize(Call& call) { return 0; }

  // How many strings an operation pops, and whether it pushes one back.
  virtual int StringArgCount(int32_t op) const;
  virtual bool HasStringResult(int32_t op) const;

  // Block accessors (strides are the sizes the record announces).
  KorDrvKcbHead* Key(FcbHead* s, int i) const;
  KorDrvMemoHead* Memo(FcbHead* s, int i) const;
  FieldDesc* Field(FcbHead* s, int i) const;  // 0-based

 private:
  Config config_;
};

// Building a registration record at compile time. Its texts are NUL-padded
// fields of fixed size (a text that does not fit stops the build); the sizes
// it announces are this build's real sizeof values of the driver's blocks,
// with which the frame allocates them.
template <size_t N, size_t M>
constexpr void CopyRecordText(char (&out)[N], const char (&in)[M]) {
  static_assert(M <= N, "text longer than its registration field");
  for (size_t i = 0; i < M; ++i) out[i] = in[i];
}
template <class DrvFcb>
constexpr void SetBlockSizes(KorDrvReg& r) {
  r.field_desc_size = sizeof(FieldDesc);
  r.key_state_size = sizeof(KorDrvKcbHead);
  r.memo_state_size = sizeof(KorDrvMemoHead);
  r.file_state_size = sizeof(DrvFcb);
}

// The entry: runs the frame around driver.Handle for one call.
intptr_t RunEntry(Driver& driver, int32_t op, KorFileBlock* fcb, intptr_t* args);

// Operations whose slot 0 is the key control block.
bool IsKeyOperation(int32_t op);

// Helpers for drivers.
inline FcbHead* StateOf(KorFileBlock* fcb) { return static_cast<FcbHead*>(fcb->drv); }
// A malloc'ed copy (the state's owned strings are malloc'ed and freed by the
// frame with free()).
char* DupString(std::string_view text);
// Replaces an owned string: frees `old` and answers the copy of `text`
// (nullptr when memory runs out). The state structs are packed, so their
// fields are assigned, never bound to references:
//     s->owner = ReplaceString(s->owner, text);
char* ReplaceString(char* old, std::string_view text);
// The control block's NAME text exactly as declared, by its length convention.
std::string DeclaredName(const KorFileBlock* fcb);
// Walks an option string with _drv_NextDrvStr.
template <class F>
void ForEachOption(const char* options, F&& f) {
  if (options == nullptr) return;
  const char* cursor = options;
  char buffer[512];
  while (_drv_NextDrvStr(&cursor, buffer, sizeof buffer) >= 0) f(std::string_view(buffer));
}
bool EqualsNoCase(std::string_view a, std::string_view b);

// A saved-state handle's record-buffer copy (GETSTATE), for a driver or
// program that wants the saved record back without a full RESTORESTATE.
bool CopySavedRecord(intptr_t handle, KorFileBlock* fcb);

}  // namespace KOR_DRV_NS
}  // namespace kor::drv

#endif
