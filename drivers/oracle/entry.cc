// The Oracle driver's two exports: the registration record ORACLE_DrvReg and
// the entry ORACLE. The entry runs the framework's frame; every operation on
// a file is routed to its OraTable (table.h).
#include <iterator>
#include <memory>

#include "kor/drv/frame.h"
#include "kor/op_table.h"
#include "process.h"
#include "table.h"

namespace {

using kor::drv::Call;
using kor::drv::FcbHead;
using kor::drv::kNotServed;
using kor::oracle::OraKey;
using kor::oracle::OraTable;

#pragma pack(push, 1)
// Drv_FCB: the shared head, then the driver's part, which lives behind a
// pointer (the frame allocates the block zeroed, as plain data).
struct OraFcb {
  // The head shared with the frame, then the driver's own state; the packing keeps table right
  // after the head.
  FcbHead head;
  // Created in OnCreate and deleted in OnDestroy; the block itself holds only the raw pointer.
  OraTable* table;
};
#pragma pack(pop)

constexpr uint32_t kCapabilities = 0x03CDEFB3;

// Operation 88 sets the columns' null indicators from a text (SetNulls).
constexpr KorOp kSetNulls = KOR_OP_UNNAMED_88;

// The operations the driver offers. Together with kTypes they build kOpTypes, whose nops member
// the record points to.
constexpr KorOp kOps[] = {KOR_OP_ADD,
                          KOR_OP_APPEND,
                          KOR_OP_PUT,
                          KOR_OP_DELETE,
                          KOR_OP_EMPTY,
                          KOR_OP_BYTES,
                          KOR_OP_CLOSE,
                          KOR_OP_COMMIT,
                          KOR_OP_DUPLICATE_FILE,
                          KOR_OP_DUPLICATE_KEY,
                          KOR_OP_GET_KEY,
                          KOR_OP_GET_POINTER,
                          KOR_OP_GET_PROPERTY,
                          KOR_OP_GET_KEY_PROPERTY,
                          KOR_OP_HOLD,
                          KOR_OP_HOLD_SECONDS,
                          KOR_OP_LOCK,
                          KOR_OP_LOCK_SECONDS,
                          KOR_OP_LOGOUT,
                          KOR_OP_NAME,
                          KOR_OP_NEXT,
                          KOR_OP_OPEN,
                          KOR_OP_PACK,
                          KOR_OP_POSITION_FILE,
                          KOR_OP_POSITION_KEY,
                          KOR_OP_PREVIOUS,
                          KOR_OP_RECORDS_FILE,
                          KOR_OP_RECORDS_KEY,
                          KOR_OP_REGET_FILE,
                          KOR_OP_REGET_KEY,
                          KOR_OP_RELEASE,
                          KOR_OP_RESET_KEY,
                          KOR_OP_ROLLBACK,
                          KOR_OP_SEND,
                          KOR_OP_SET_FILE,
                          KOR_OP_SET_FILE_KEY,
                          KOR_OP_SET_KEY,
                          KOR_OP_SET_KEY_KEY,
                          KOR_OP_SET_PROPERTY,
                          KOR_OP_SET_KEY_PROPERTY,
                          KOR_OP_SHARE,
                          KOR_OP_SKIP,
                          KOR_OP_UNLOCK,
                          KOR_OP_WATCH,
                          KOR_OP_NULL,
                          KOR_OP_SETNULL,
                          KOR_OP_SETNONNULL,
                          KOR_OP_BUFFER,
                          kSetNulls};
// The host types listed together with the operations in kOpTypes.
constexpr KorType kTypes[] = {KOR_T_BYTE,     KOR_T_SHORT,  KOR_T_USHORT,  KOR_T_DATE,
                              KOR_T_TIME,     KOR_T_LONG,   KOR_T_SREAL,   KOR_T_REAL,
                              KOR_T_PDECIMAL, KOR_T_STRING, KOR_T_CSTRING, KOR_T_GROUP};
constexpr auto kOpTypes = kor::MakeOpTypeList(kOps, kTypes);

}  // namespace

// Declared here so that MakeRecord can store its address as the record's entry.
KOR_DRV_EXPORT intptr_t ORACLE(int32_t op, KorFileBlock* fcb, intptr_t* args);

// constexpr, so the exported record is complete at constant initialization, before any call
// reaches the driver.
static constexpr KorDrvReg MakeRecord() {
  KorDrvReg r{};
  kor::drv::CopyRecordText(r.name, "ORACLE");
  kor::drv::CopyRecordText(r.library, "K5ORAX.DLL");
  kor::drv::CopyRecordText(r.notice, "Oracle tables for kolvari");
  kor::drv::CopyRecordText(r.format, "Oracle 7");
  r.entry = &ORACLE;
  r.capabilities = kCapabilities;
  constexpr uint8_t limits[28] = {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                  0x00, 0xFE, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04,
                                  0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // The 28 limit bytes are copied unchanged into the record.
  for (size_t i = 0; i < 28; ++i) r.limits[i] = limits[i];
  // The block sizes are taken from OraFcb.
  kor::drv::SetBlockSizes<OraFcb>(r);
  r.ops = &kOpTypes.nops;
  kor::drv::CopyRecordText(r.setup_library, "K5ORASX.DLL");
  return r;
}

KOR_DRV_EXPORT const KorDrvReg ORACLE_DrvReg = MakeRecord();

namespace {

class OracleDriver final : public kor::drv::Driver {
 public:
  OracleDriver() : Driver(Config{&ORACLE_DrvReg, "", "ZXORACLE", "ORACLE.LOG", 1}) {}

  static OraTable* TableOf(FcbHead* s) { return reinterpret_cast<OraFcb*>(s)->table; }

  int32_t OnCreate(FcbHead* s, KorFileBlock* fcb) override {
    // release hands ownership to the block's raw pointer; OnDestroy takes it back.
    reinterpret_cast<OraFcb*>(s)->table = std::make_unique<OraTable>(*this, s, fcb).release();
    return 0;
  }

  void OnDestroy(FcbHead* s) override {
    // The unique_ptr deletes the table at the end of the scope, and the pointer in the block is
    // cleared first, so a later lookup finds null.
    std::unique_ptr<OraTable> table(TableOf(s));
    reinterpret_cast<OraFcb*>(s)->table = nullptr;
  }

  int32_t Handle(Call& c) override;

  int32_t Send(Call& c, std::string_view text, std::string& reply) override {
    OraTable& t = *TableOf(c.state);
    if (t.is_open()) {
      // An open table first finishes any outstanding fetch; a nonzero result is returned and
      // nothing is sent.
      if (int32_t r = t.CompleteOutstanding(c.op)) return r;
    }
    return t.Send(text, &reply);
  }
  int32_t GetProperty(Call& c, int32_t number, int32_t index, std::string& reply) override {
    // Only index 0 is served; the frame handles other indexes.
    if (index != 0) return kNotServed;
    return TableOf(c.state)->GetProperty(number, &reply);
  }
  int32_t SetProperty(Call& c, int32_t number, int32_t index, std::string_view value) override {
    if (index != 0) return kNotServed;
    OraTable& t = *TableOf(c.state);
    if (t.is_open()) {
      if (int32_t r = t.CompleteOutstanding(c.op)) return r;
    }
    return t.SetProperty(number, value);
  }
};

// Checks that the Oracle client is present, finishes outstanding work and resolves the key, then
// maps each operation to its OraTable method.
int32_t OracleDriver::Handle(Call& c) {
  // NAME works without a client (as SEND and the properties, which the
  // frame answers before coming here).
  if (c.op == KOR_OP_NAME) return kNotServed;
  // Without a client, every operation except NAME fails with a file error text.
  if (kor::oracle::OracleProcess::Get().Client() == nullptr) {
    Kor$setfileerror("1", "Oracle could not be found");
    return KOR_ERR_DRIVER;
  }
  OraTable& t = *TableOf(c.state);
  if (t.is_open()) {
    // Any fetch still in flight is settled before a new operation touches the cursors.
    if (int32_t r = t.CompleteOutstanding(c.op)) return r;
  }
  // The frame gives key operations their key block; one the file does not
  // know has no statements here.
  OraKey* key = c.key != nullptr ? t.KeyOf(c.key) : nullptr;
  if (c.key_block != nullptr && key == nullptr) return KOR_ERR_NOT_SERVED;
  // Arguments are narrowed to 32 bits; the pointer-sized ones go through c.Arg directly.
  auto arg = [&](int i) { return static_cast<int32_t>(c.Arg(i)); };
  int32_t rc = 0;
  switch (c.op) {
    case KOR_OP_OPEN:
    // SHARE opens the table in the same way as OPEN.
    case KOR_OP_SHARE: return t.Open();
    case KOR_OP_CLOSE: return t.Close();
    case KOR_OP_LOGOUT: return t.Logout();
    case KOR_OP_COMMIT: return t.Commit();
    case KOR_OP_ROLLBACK: return t.Rollback();
    case KOR_OP_ADD:
    case KOR_OP_APPEND: return t.Add();
    case KOR_OP_PUT: return t.Put();
    case KOR_OP_DELETE: return t.Delete();
    case KOR_OP_EMPTY: return t.Empty();
    case KOR_OP_SET_FILE: return t.SetFile();
    case KOR_OP_SET_KEY: return t.SetKey(*key);
    case KOR_OP_SET_KEY_KEY: return t.SetKeyKey(*key);
    case KOR_OP_RESET_KEY: return t.ResetKey(*key, c.Str1());
    case KOR_OP_NEXT: return t.Next();
    case KOR_OP_PREVIOUS: return t.Previous();
    case KOR_OP_SKIP: return t.Skip(arg(0));
    case KOR_OP_GET_KEY: return t.GetKey(*key);
    case KOR_OP_GET_POINTER: return t.GetPointer(arg(0));
    case KOR_OP_REGET_FILE: return t.Reget(nullptr, c.Str1());
    case KOR_OP_REGET_KEY: return t.Reget(key, c.Str1());
    case KOR_OP_POSITION_FILE: return t.PositionFile(&c.reply);
    case KOR_OP_POSITION_KEY: return t.PositionKey(*key, &c.reply);
    case KOR_OP_RECORDS_FILE: return t.RecordsFile(&c.value);
    case KOR_OP_RECORDS_KEY: return t.RecordsKey(*key, &c.value);
    case KOR_OP_RECORDS_ABOVE: return t.RecordsAbove(c.Arg(0), &c.value);
    case KOR_OP_DUPLICATE_KEY:
    case KOR_OP_DUPLICATE_FILE: {
      bool dup = false;
      rc = c.op == KOR_OP_DUPLICATE_KEY ? t.DuplicateKey(*key, &dup) : t.DuplicateFile(&dup);
      // The duplicate answer goes back as 1 or 0 along with the status.
      c.value = dup ? 1 : 0;
      return rc;
    }
    // -1 is passed when no time limit is given.
    case KOR_OP_HOLD: return t.Hold(-1);
    case KOR_OP_HOLD_SECONDS: return t.Hold(arg(0));
    // WATCH always succeeds.
    case KOR_OP_WATCH: t.Watch(); return 0;
    case KOR_OP_BUFFER: return t.Buffer(arg(0), arg(1), arg(2), arg(3));
    case KOR_OP_BYTES: return t.Bytes(&c.value);
    case KOR_OP_NULL: return t.NullOf(c.Arg(0), arg(1), &c.value);
    case KOR_OP_SETNULL: return t.SetNull(c.Arg(0), arg(1), true);
    case KOR_OP_SETNONNULL: return t.SetNull(c.Arg(0), arg(1), false);
    case kSetNulls: return t.SetNulls(c.Str1());
    // Nothing to do on a server that locks and packs for itself.
    case KOR_OP_LOCK:
    case KOR_OP_LOCK_SECONDS:
    case KOR_OP_UNLOCK:
    case KOR_OP_PACK:
    case KOR_OP_RELEASE:
    case KOR_OP_SET_FILE_KEY: return 0;
    default:
      // CURRENT_KEY and CLEAR are the frame's.
      return kNotServed;
  }
}

// A function-local static, built on the first entry call and shared by every file.
OracleDriver& TheDriver() {
  static OracleDriver driver;
  return driver;
}

}  // namespace

KOR_DRV_EXPORT intptr_t ORACLE(int32_t op, KorFileBlock* fcb, intptr_t* args) {
  // Every call, for every file, goes through the frame's RunEntry with the single driver.
  return kor::drv::RunEntry(TheDriver(), op, fcb, args);
}
