// The xBase driver's two exports: the registration record Fox$DrvReg and the
// entry FOXPRO. The entry runs the framework's frame (the build without the
// last-operation pair in the file state head); every operation of a table is
// routed to its XbaseTable (table.h).
#include <cstring>
#include <iterator>
#include <memory>

#include "driver/table.h"
#include "kor/drv/frame.h"
#include "kor/errors.h"
#include "kor/op_table.h"

namespace {

using kor::drv::Call;
using kor::drv::FcbHead;
using kor::drv::kNotServed;
using kor::xbase::XbaseTable;

#pragma pack(push, 1)
// Drv_FCB: the shared head, then the driver's part, plain data; the table
// lives behind a pointer made in OnCreate and released in OnDestroy.
struct FoxFcb {
  // The shared head has to come first. TableOf and OnCreate cast the FcbHead pointer straight to
  // this struct, which works only because head sits at offset 0 and packing adds no padding before
  // it.
  FcbHead head;
  // This raw pointer owns the table. OnCreate sets it from a released unique_ptr, and OnDestroy
  // takes it back into a unique_ptr and nulls it.
  XbaseTable* table;
};
#pragma pack(pop)

// Copied as it stands into the registration record's capabilities field.
constexpr uint32_t kCapabilities = 0x0036B5D1;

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
                          KOR_OP_WATCH};
constexpr KorType kTypes[] = {KOR_T_BYTE,   KOR_T_DATE, KOR_T_LONG, KOR_T_REAL,
                              KOR_T_STRING, KOR_T_MEMO, KOR_T_GROUP};
// Pins the operation list at 61 codes, so adding or dropping a code without updating the count
// fails the build.
static_assert(std::size(kOps) == 61);
// Built at compile time from both arrays. The record stores the address of its nops member, so the
// list has to live as long as the record, which namespace-scope storage gives it.
constexpr auto kOpTypes = kor::MakeOpTypeList(kOps, kTypes);

}  // namespace

// Declared ahead of MakeRecord because the record stores the entry's address.
KOR_DRV_EXPORT intptr_t FOXPRO(int32_t op, KorFileBlock* fcb, intptr_t* args);

// Every text goes through CopyRecordText into the record's fixed fields. SetBlockSizes takes the
// block sizes from the layout of the driver's block type, so a field added to that struct changes
// what the runtime allocates.
static constexpr KorDrvReg MakeRecord() {
  KorDrvReg r{};
  kor::drv::CopyRecordText(r.name, "FoxPro");
  kor::drv::CopyRecordText(r.library, "K5FOX.DLL");
  kor::drv::CopyRecordText(r.notice, "xBase tables for kolvari");
  kor::drv::CopyRecordText(r.format, "FoxPro 2.6");
  r.entry = &FOXPRO;
  r.capabilities = kCapabilities;
  kor::drv::SetBlockSizes<FoxFcb>(r);
  r.ops = &kOpTypes.nops;
  kor::drv::CopyRecordText(r.setup_library, "K5FOXS.DLL");
  return r;
}

// The driver Config and DriverKeyStride both read this record, so its key_state_size is the stride
// CreateFlags uses to step through the key blocks.
KOR_DRV_EXPORT const KorDrvReg Fox$DrvReg = MakeRecord();

// Lets table.cc walk the key state blocks at the announced stride without seeing the record
// itself.
uint32_t kor::xbase::DriverKeyStride() { return Fox$DrvReg.key_state_size; }

namespace {

class FoxDriver final : public kor::drv::Driver {
 public:
  // The Config ties the frame to the exported record. The remaining values pass through to the
  // frame as they stand.
  FoxDriver() : Driver(Config{&Fox$DrvReg, ".DBF", "ZXFoxPro", "FoxPro.LOG", 255}) {}

  // Valid only between OnCreate and OnDestroy. Outside that window the pointer is unset or null.
  static XbaseTable* TableOf(FcbHead* s) { return reinterpret_cast<FoxFcb*>(s)->table; }

  // Gathers every field descriptor and maps it to a DBF spec. A mapping failure returns its
  // runtime error before any table exists, so nothing needs freeing.
  int32_t OnCreate(FcbHead* s, KorFileBlock* fcb) override {
    std::vector<const kor::drv::FieldDesc*> descs;
    for (int i = 0; i < s->nfields; ++i) descs.push_back(Field(s, i));
    std::vector<kor::xbase::HostField> fields;
    if (int32_t rc = kor::xbase::MapHostFields(descs, &fields); rc != 0) return rc;
    auto table =
        std::make_unique<XbaseTable>(s, std::move(fields), s->file_name ? s->file_name : "");
    // Option's result and reply are dropped here, so an unknown or failing word in the driver
    // string never fails the create. FOXBASE, for example, switches the dialect before any file is
    // opened.
    kor::drv::ForEachOption(s->options, [&](std::string_view e) {
      std::string reply;
      (void)table->Option(e, &reply);
    });
    // Ownership passes to the block only after every step that can fail.
    reinterpret_cast<FoxFcb*>(s)->table = table.release();
    return 0;
  }

  // Rebuilding a unique_ptr frees the table at scope end, and its destructor closes any open
  // handle. Nulling the field makes a later TableOf return null rather than a freed object.
  void OnDestroy(FcbHead* s) override {
    std::unique_ptr<XbaseTable> table(TableOf(s));
    reinterpret_cast<FoxFcb*>(s)->table = nullptr;
  }

  // SEND text goes through the same Option parser as the driver string. Here, unlike at create,
  // the reply and result reach the caller.
  int32_t Send(Call& c, std::string_view text, std::string& reply) override {
    return TableOf(c.state)->Option(text, &reply);
  }

  int32_t Handle(Call& c) override;
};

// Each call first points the table at the runtime's current record, because ToTable and FromTable
// read and write through that pointer.
int32_t FoxDriver::Handle(Call& c) {
  XbaseTable& t = *TableOf(c.state);
  FcbHead* s = c.state;
  t.set_record(c.fcb->record);
  auto arg = [&](int i) { return static_cast<int32_t>(c.Arg(i)); };
  // Only the operations that reach the file by name (CREATE, OPEN, SHARE, REMOVE) refresh the name
  // from the state.
  auto sync = [&] { t.SetName(s->file_name ? s->file_name : ""); };
  int32_t rc = 0;
  switch (c.op) {
    case KOR_OP_CREATE: sync(); return t.Create();
    case KOR_OP_OPEN:
    // OPEN and SHARE share one path. Arg 0 carries the access and share bits that Open turns into
    // engine flags.
    case KOR_OP_SHARE: sync(); return t.Open(arg(0));
    case KOR_OP_CLOSE: return t.Close();
    case KOR_OP_EMPTY: return t.Empty();
    case KOR_OP_PACK: return t.Pack();
    case KOR_OP_REMOVE: sync(); return t.Remove();
    case KOR_OP_ADD:
    case KOR_OP_APPEND: return t.Add();
    case KOR_OP_PUT: return t.Put();
    case KOR_OP_PUT_POINTER: return t.PutPointer(arg(0));
    case KOR_OP_DELETE: return t.Delete();
    case KOR_OP_GET_POINTER: return t.GetPointer(arg(0));
    case KOR_OP_SET_FILE: return t.SetFile();
    case KOR_OP_SET_FILE_POINTER: return t.SetFilePointer(arg(0));
    case KOR_OP_NEXT: return t.Next(1);
    case KOR_OP_PREVIOUS: return t.Next(-1);
    case KOR_OP_BOF:
    case KOR_OP_EOF: {
      bool at = true;
      // BOF looks backward and EOF forward. The flag stays 1 when no readable record lies that
      // way, so EOF on record 3 of a 3-record table reports 1.
      rc = t.Look(c.op == KOR_OP_BOF ? -1 : 1, &at);
      c.value = at ? 1 : 0;
      return rc;
    }
    case KOR_OP_POINTER_FILE: c.value = t.Pointer(); return 0;
    // Gives the same record number as POINTER_FILE, but as text.
    case KOR_OP_POSITION_FILE: c.reply = std::to_string(t.Pointer()); return 0;
    case KOR_OP_RECORDS_FILE: {
      uint32_t n = 0;
      rc = t.Records(&n);
      c.value = n;
      return rc;
    }
    case KOR_OP_BYTES: {
      uint32_t n = 0;
      rc = t.Records(&n);
      // Widened to 64 bits before multiplying, because 100000 records of 50000 bytes would
      // overflow 32 bits.
      c.value = static_cast<intptr_t>(int64_t{n} * c.fcb->reclen);
      return rc;
    }
    case KOR_OP_FLUSH: return t.Flush();
    case KOR_OP_STREAM:
    // Accepted and ignored.
    case KOR_OP_NOMEMO: return 0;
    case KOR_OP_WATCH: t.Watch(); return 0;
    case KOR_OP_LOCK: return t.Lock(-1);
    case KOR_OP_LOCK_SECONDS: return t.Lock(arg(0));
    case KOR_OP_UNLOCK: return t.Unlock();
    case KOR_OP_HOLD: t.Hold(-1); return 0;
    // Negative seconds become -1, and Hold turns 0 into -1, so HOLD_SECONDS 0 behaves like HOLD.
    case KOR_OP_HOLD_SECONDS: t.Hold(arg(0) < 0 ? -1 : arg(0)); return 0;
    case KOR_OP_RELEASE: return t.Release();
    // Listed codes not handled here, such as the key, property, copy and rename operations, answer
    // kNotServed to the frame.
    default: return kNotServed;
  }
}

// Built on the first entry call and shared by every file the driver serves.
FoxDriver& TheDriver() {
  static FoxDriver driver;
  return driver;
}

}  // namespace

KOR_DRV_EXPORT intptr_t FOXPRO(int32_t op, KorFileBlock* fcb, intptr_t* args) {
  return kor::drv::RunEntry(TheDriver(), op, fcb, args);
}
