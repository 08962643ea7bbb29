// The record-file driver's two exports: the registration record K21$DrvReg
// and the entry KORVANE. One source for both builds: compiled against the
// framework's 5.0 library (KOR_DRV_BUILD50) it is k5datx, else k55datx. The
// entry runs the framework's frame; every operation of a table is routed to
// its DatTable (table.h).
#include <cstring>
#include <iterator>
#include <memory>

#include "kor/drv/frame.h"
#include "kor/op_table.h"
#include "table.h"

namespace {

using kor::dat::DatTable;
using kor::drv::Call;
using kor::drv::FcbHead;
using kor::drv::kNotServed;

#pragma pack(push, 1)
// Drv_FCB: the shared head, then the driver's part. The part is plain data
// (the frame allocates the block zeroed); the table lives behind a pointer
// made in OnCreate and released in OnDestroy.
struct DatFcb {
  // Must stay the first member: TableOf reads the driver's part by casting the head's address to
  // DatFcb.
  FcbHead head;
  // Owned through this raw pointer: set in OnCreate, deleted in OnDestroy, null outside that span.
  DatTable* table;
};
#pragma pack(pop)

#ifdef KOR_DRV_BUILD50
constexpr const char kLibrary[] = "K5DAT.DLL";
constexpr const char kSetupLibrary[] = "K5DATS.DLL";
constexpr uint32_t kCapabilities = 0x00BCE79F;
#define DAT_STATE_OPS
#else
constexpr const char kLibrary[] = "K55DATX.DLL";
constexpr const char kSetupLibrary[] = "K55DATSX.DLL";
constexpr uint32_t kCapabilities = 0x02BCE79F;
// In non-5.0 builds this appends the three state operations to kOps; in 5.0 builds the macro is
// empty. That gives 67 or 64 operations.
#define DAT_STATE_OPS , KOR_OP_GETSTATE, KOR_OP_RESTORESTATE, KOR_OP_FREESTATE
#endif

// Operation codes in the order the runtime expects them, then the data types.
constexpr KorOp kOps[] = {KOR_OP_ADD,
                          KOR_OP_APPEND,
                          KOR_OP_BOF,
                          KOR_OP_BUILD_INDEX,
                          KOR_OP_BUILD_FILE,
                          KOR_OP_BUILD_KEY,
                          KOR_OP_BYTES,
                          KOR_OP_EOF,
                          KOR_OP_CLOSE,
                          KOR_OP_COMMIT,
                          KOR_OP_COPY,
                          KOR_OP_CREATE,
                          KOR_OP_DELETE,
                          KOR_OP_DUPLICATE_FILE,
                          KOR_OP_DUPLICATE_KEY,
                          KOR_OP_EMPTY,
                          KOR_OP_FLUSH,
                          KOR_OP_GET_KEY,
                          KOR_OP_GET_POINTER,
                          KOR_OP_GET_KEY_POINTER,
                          KOR_OP_GET_PROPERTY,
                          KOR_OP_GET_KEY_PROPERTY,
                          KOR_OP_HOLD,
                          KOR_OP_HOLD_SECONDS,
                          KOR_OP_LOCK,
                          KOR_OP_LOCK_SECONDS,
                          KOR_OP_LOGOUT,
                          KOR_OP_NAME,
                          KOR_OP_NEXT,
                          KOR_OP_NOMEMO,
                          KOR_OP_OPEN,
                          KOR_OP_PACK,
                          KOR_OP_POINTER_FILE,
                          KOR_OP_POINTER_KEY,
                          KOR_OP_POSITION_FILE,
                          KOR_OP_POSITION_KEY,
                          KOR_OP_PREVIOUS,
                          KOR_OP_PUT,
                          KOR_OP_PUT_POINTER,
                          KOR_OP_RECORDS_FILE,
                          KOR_OP_RECORDS_KEY,
                          KOR_OP_REGET_FILE,
                          KOR_OP_REGET_KEY,
                          KOR_OP_RELEASE,
                          KOR_OP_REMOVE,
                          KOR_OP_RENAME,
                          KOR_OP_RESET_FILE,
                          KOR_OP_RESET_KEY,
                          KOR_OP_ROLLBACK,
                          KOR_OP_SEND,
                          KOR_OP_SET_FILE,
                          KOR_OP_SET_FILE_KEY,
                          KOR_OP_SET_FILE_POINTER,
                          KOR_OP_SET_KEY,
                          KOR_OP_SET_KEY_KEY_POINTER,
                          KOR_OP_SET_KEY_KEY,
                          KOR_OP_SET_KEY_POINTER,
                          KOR_OP_SET_PROPERTY,
                          KOR_OP_SET_KEY_PROPERTY,
                          KOR_OP_SHARE,
                          KOR_OP_SKIP,
                          KOR_OP_STREAM,
                          KOR_OP_UNLOCK,
                          KOR_OP_WATCH DAT_STATE_OPS};
// The data types the driver accepts, listed after the operations in the combined list.
constexpr KorType kTypes[] = {KOR_T_BYTE,   KOR_T_SHORT, KOR_T_LONG,  KOR_T_REAL, KOR_T_DECIMAL,
                              KOR_T_STRING, KOR_T_MEMO,  KOR_T_GROUP, KOR_T_BLOB};
#ifdef KOR_DRV_BUILD50
// Ties the operation count to the build, so a change to kOps or DAT_STATE_OPS fails to compile if
// the counts drift.
static_assert(std::size(kOps) == 64);
#else
static_assert(std::size(kOps) == 67);
#endif
// Operations and types combined into one list at compile time; the registration record points at
// its nops member.
constexpr auto kOpTypes = kor::MakeOpTypeList(kOps, kTypes);

}  // namespace

// Declared first so MakeRecord can store the entry's address.
KOR_DRV_EXPORT intptr_t KORVANE(int32_t op, KorFileBlock* fcb, intptr_t* args);

// constexpr, so the registration record can be filled in at compile time.
static constexpr KorDrvReg MakeRecord() {
  KorDrvReg r{};
  kor::drv::CopyRecordText(r.name, "Korvane");
  kor::drv::CopyRecordText(r.library, kLibrary);
  kor::drv::CopyRecordText(r.notice, "Korvane record files for kolvari");
  kor::drv::CopyRecordText(r.format, "Korvane 2.1");
  r.entry = &KORVANE;
  r.capabilities = kCapabilities;
  // Copied into the record byte for byte as given.
  constexpr uint8_t limits[28] = {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                  0x00, 0xFE, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04,
                                  0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  for (size_t i = 0; i < 28; ++i) r.limits[i] = limits[i];
  // The block sizes the frame allocates are taken from DatFcb.
  kor::drv::SetBlockSizes<DatFcb>(r);
  r.ops = &kOpTypes.nops;
  kor::drv::CopyRecordText(r.setup_library, kSetupLibrary);
  return r;
}

KOR_DRV_EXPORT const KorDrvReg K21$DrvReg = MakeRecord();

namespace {

class DatDriver final : public kor::drv::Driver {
 public:
  // Transaction stops are installed once, when the single driver object is constructed.
  DatDriver() : Driver(Config{&K21$DrvReg, ".DAT", "ZXKorvane", "Korvane.LOG", 1}) {
    kor::dat::InstallTransactionStops();
  }

  static DatTable* TableOf(FcbHead* s) { return reinterpret_cast<DatFcb*>(s)->table; }

  // Each option from the state is applied to the new table before it is stored in the block;
  // replies and results are dropped. The table is released into the block only at the end.
  int32_t OnCreate(FcbHead* s, KorFileBlock* fcb) override {
    auto table = std::make_unique<DatTable>(fcb, s->file_name ? s->file_name : "",
                                            s->owner ? s->owner : "", &kor::dat::RuntimeKeyText());
    kor::drv::ForEachOption(s->options, [&](std::string_view e) {
      std::string reply;
      (void)table->Option(e, true, &reply);
    });
    reinterpret_cast<DatFcb*>(s)->table = table.release();
    return 0;
  }

  // Ownership goes back into a unique_ptr that deletes the table at scope end. The block's pointer
  // is cleared, so later lookups see null.
  void OnDestroy(FcbHead* s) override {
    std::unique_ptr<DatTable> table(TableOf(s));
    reinterpret_cast<DatFcb*>(s)->table = nullptr;
  }

  // Option is called here with false, where OnCreate passes true.
  int32_t Send(Call& c, std::string_view text, std::string& reply) override {
    return TableOf(c.state)->Option(text, false, &reply);
  }

  int32_t EndOfOperation(Call& c) override {
    if (DatTable* t = TableOf(c.state)) t->EndOperation();
    return 0;
  }

  // Kept data is written out first so the size on disk includes it; any failure is ignored. With
  // no table, or when the size cannot be read, 0 is returned.
  int64_t DataFileSize(Call& c) override {
    int64_t bytes = 0;
    DatTable* t = TableOf(c.state);
    if (t == nullptr) return 0;
    uint64_t size = 0;
    (void)t->WriteOutKept();
    if (kor::platform::FileSize(t->name(), &size).ok()) bytes = static_cast<int64_t>(size);
    return bytes;
  }

  int32_t Handle(Call& c) override;
};

int32_t DatDriver::Handle(Call& c) {
  DatTable& t = *TableOf(c.state);
  FcbHead* s = c.state;
  // -1 stands for "no key" when the call names none.
  const int key = c.key != nullptr ? c.key->number : -1;
  auto arg = [&](int i) { return static_cast<int32_t>(c.Arg(i)); };
  // Copies the state's current file name and owner into the table. Every operation that opens,
  // creates or names the file on disk does this first.
  auto SyncTexts = [&] {
    t.SetName(s->file_name ? s->file_name : "");
    t.SetOwner(s->owner ? s->owner : "");
  };
  int rc = 0;
  switch (c.op) {
    case KOR_OP_CREATE: SyncTexts(); return t.Create();
    case KOR_OP_OPEN:
    case KOR_OP_SHARE: SyncTexts(); return t.Open(arg(0));
    case KOR_OP_CLOSE: return t.Close();
    case KOR_OP_ADD: return t.Add();
    case KOR_OP_APPEND: return t.Append();
    case KOR_OP_PUT: return t.Put();
    case KOR_OP_DELETE: return t.Delete();
    case KOR_OP_PUT_POINTER: return t.PutPointer(arg(0));
    case KOR_OP_GET_POINTER: return t.GetPointer(arg(0));
    case KOR_OP_REGET_FILE:
    case KOR_OP_REGET_KEY: return t.Reget(c.Str1());
    case KOR_OP_SET_FILE: return t.SetFile();
    case KOR_OP_SET_FILE_POINTER: return t.SetFilePointer(arg(0));
    case KOR_OP_RESET_FILE: return t.ResetFile(c.Str1());
    case KOR_OP_NEXT: return t.Next();
    case KOR_OP_PREVIOUS: return t.Previous();
    case KOR_OP_SKIP: return t.Skip(arg(0));
    case KOR_OP_BOF:
    case KOR_OP_EOF: {
      bool at = true;
      // The answer goes back in c.value as 1 or 0.
      rc = c.op == KOR_OP_BOF ? t.Bof(&at) : t.Eof(&at);
      c.value = at ? 1 : 0;
      return rc;
    }
    case KOR_OP_POINTER_FILE: c.value = t.PointerFile(); return 0;
    case KOR_OP_POSITION_FILE: c.reply = t.PositionFile(); return 0;
    case KOR_OP_RECORDS_FILE: {
      uint32_t n = 0;
      rc = t.RecordsFile(&n);
      c.value = n;
      return rc;
    }
    case KOR_OP_BYTES: {
      // A closed table may still need the file by name, so its name and owner are refreshed.
      if (!t.is_open()) SyncTexts();
      int64_t n = 0;
      rc = t.Bytes(&n);
      c.value = static_cast<intptr_t>(n);
      return rc;
    }
    case KOR_OP_EMPTY: return t.Empty();
    case KOR_OP_REMOVE: SyncTexts(); return t.Remove();
    case KOR_OP_COPY: SyncTexts(); return t.CopyOrRename(c.Str1(), false);
    case KOR_OP_RENAME: SyncTexts(); return t.CopyOrRename(c.Str1(), true);
    case KOR_OP_FLUSH: return t.Flush();
    case KOR_OP_STREAM: t.Stream(); return 0;
    case KOR_OP_NOMEMO: t.NoMemo(); return 0;
    case KOR_OP_WATCH: t.Watch(); return 0;
    // Locking between stations.
    case KOR_OP_LOCK: return t.Lock();
    case KOR_OP_LOCK_SECONDS: return t.LockSeconds(arg(0));
    case KOR_OP_UNLOCK: return t.Unlock();
    // HOLD stores -1 in the state. HOLD_SECONDS stores any negative value as -1 but passes the raw
    // argument to Hold.
    case KOR_OP_HOLD: s->hold_seconds = -1; return t.Hold(-1);
    case KOR_OP_HOLD_SECONDS: s->hold_seconds = arg(0) < 0 ? -1 : arg(0); return t.Hold(arg(0));
    case KOR_OP_RELEASE: return t.Release();
    // Transactions (transaction_ops.cc).
    case KOR_OP_LOGOUT: return t.Logout();
    case KOR_OP_COMMIT: return t.Commit();
    case KOR_OP_ROLLBACK: return t.Rollback();
    // Key order.
    case KOR_OP_SET_KEY: return t.SetKey(key);
    case KOR_OP_SET_KEY_KEY: return t.SetKeyKey(key);
    case KOR_OP_SET_KEY_POINTER: return t.SetKeyPointer(key, arg(0));
    case KOR_OP_SET_KEY_KEY_POINTER: return t.SetKeyKeyPointer(key, arg(0));
    case KOR_OP_SET_FILE_KEY: return t.SetFileKey(key);
    case KOR_OP_RESET_KEY: return t.ResetKey(key, c.Str1());
    case KOR_OP_GET_KEY: return t.GetKey(key);
    case KOR_OP_GET_KEY_POINTER: return t.GetKeyPointer(key, arg(0));
    case KOR_OP_POINTER_KEY: {
      uint32_t n = 0;
      rc = t.PointerKey(key, &n);
      c.value = n;
      return rc;
    }
    case KOR_OP_POSITION_KEY: return t.PositionKey(key, &c.reply);
    case KOR_OP_RECORDS_KEY: {
      uint32_t n = 0;
      rc = t.RecordsKey(key, &n);
      c.value = n;
      return rc;
    }
    case KOR_OP_DUPLICATE_KEY: {
      bool dup = false;
      rc = t.DuplicateKey(key, &dup);
      c.value = dup ? 1 : 0;
      return rc;
    }
    case KOR_OP_DUPLICATE_FILE: {
      bool dup = false;
      rc = t.DuplicateFile(&dup);
      c.value = dup ? 1 : 0;
      return rc;
    }
    // Rebuilding: the percentage goes into the state the frame looks up again
    // (a progress event may have re-created it).
    case KOR_OP_BUILD_FILE:
    case KOR_OP_BUILD_KEY:
    case KOR_OP_BUILD_INDEX:
    case KOR_OP_PACK: {
      if (!t.is_open()) SyncTexts();
      // The run carries the state's progress setting, whether a deferred run is active, and a
      // callback that sets the percentage.
      DatTable::RebuildRun run;
      run.progress_setting = s->progress_setting;
      run.deferred = (s->state & KOR_SF_DEFERRED_RUNNING) != 0;
      KorFileBlock* fcb = c.fcb;
      // fcb is captured by value and the state is looked up on each call, so the percentage lands
      // in whichever state exists at that moment.
      run.set_percent = [fcb](unsigned percent) {
        if (FcbHead* h = kor::drv::StateOf(fcb))
          h->progress_percent = static_cast<uint16_t>(percent);
      };
      return t.Rebuild(c.op, key, c.Str1(), run);
    }
    default:
      // NAME, CURRENT_KEY, CLEAR and RECORDS_ABOVE are the frame's.
      return kNotServed;
  }
}

// A function-local static: the driver, and with it the transaction stops, is built on the first
// entry call.
DatDriver& TheDriver() {
  static DatDriver driver;
  return driver;
}

}  // namespace

// Every call goes through the frame's RunEntry with the one driver object, which reaches Handle or
// the frame's own operations.
KOR_DRV_EXPORT intptr_t KORVANE(int32_t op, KorFileBlock* fcb, intptr_t* args) {
  return kor::drv::RunEntry(TheDriver(), op, fcb, args);
}
