// The driver layer's state of one runtime file declared with the xBase
// driver: its engine handle, the mapping between the runtime's record and
// the DBF fields, the reading position and the options. Every operation the
// entry routes here answers a runtime error code (0 when it succeeded).
#ifndef KOR_DRIVERS_XBASE_DRIVER_TABLE_H
#define KOR_DRIVERS_XBASE_DRIVER_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "kor/drv/frame.h"

namespace kor::xbase {

// The process-wide engine every driver-opened file shares.
Engine& DriverEngine();
// The size of one key state block, as the registration record announces it.
uint32_t DriverKeyStride();

// One runtime field as the DBF table stores it.
struct HostField {
  uint8_t host_type;  // KorType
  uint32_t offset;    // in the runtime record
  uint32_t size;
  std::string name;  // the DBF field name asked for ("" = take the table's)
  FieldSpec spec;    // the DBF field CREATE makes
};

// Builds the DBF fields of a runtime description: 0 or a runtime error.
int32_t MapHostFields(const std::vector<const drv::FieldDesc*>& fields,
                      std::vector<HostField>* out);

class XbaseTable {
 public:
  XbaseTable(drv::FcbHead* state, std::vector<HostField> fields, std::string name);
  ~XbaseTable();
  XbaseTable(const XbaseTable&) = delete;
  XbaseTable& operator=(const XbaseTable&) = delete;

  void SetName(std::string name) { name_ = std::move(name); }
  void set_record(char* record) { record_ = record; }
  bool is_open() const { return handle_ != 0; }

  // An option word (from the driver string, or SEND): the reply text.
  int32_t Option(std::string_view word, std::string* reply);

  int32_t Create();
  int32_t Empty();
  int32_t Pack();
  int32_t Remove();
  int32_t Open(int32_t access_mode);
  int32_t Close();
  int32_t Add();
  int32_t Put();
  int32_t PutPointer(int32_t record);
  int32_t Delete();
  int32_t GetPointer(int32_t record);
  int32_t SetFile();
  int32_t SetFilePointer(int32_t record);
  int32_t Next(int direction);
  int32_t Look(int direction, bool* at_end);  // BOF / EOF, without moving
  int32_t Records(uint32_t* count);
  uint32_t Pointer() const { return current_; }
  int32_t Flush();
  int32_t Lock(int32_t seconds);  // seconds < 0: wait until granted
  int32_t Unlock();
  void Watch() { watch_ = true; }
  // HOLD (seconds -1: one attempt) and HOLD_SECONDS: the next read also
  // locks its record.
  void Hold(int32_t seconds) { hold_seconds_ = seconds == 0 ? -1 : seconds; }
  int32_t Release();

 private:
  int32_t Report(int engine_result);
  int32_t ToTable();    // runtime record -> engine buffer
  int32_t FromTable();  // engine buffer -> runtime record
  int32_t ReadInto(uint32_t record, bool sequence);
  int32_t MatchFields();
  int32_t HoldRecord(uint32_t record);
  int CreateFlags() const;

  drv::FcbHead* state_;
  std::vector<HostField> fields_;
  std::string name_;
  char* record_ = nullptr;
  int handle_ = 0;
  int dialect_ = kDialectFoxPro;
  bool ignore_status_ = false;
  bool ext_errors_ = false;
  int buffers_ = 0;
  bool watch_ = false;
  std::vector<uint8_t> watched_;
  uint32_t watched_record_ = 0;
  uint32_t current_ = 0;
  uint32_t start_ = 0;  // after SET: the record the next read starts at, 0 = none
  bool start_from_end_ = false;
  int32_t hold_seconds_ = 0;  // 0: no HOLD pending
  uint32_t held_record_ = 0;
};

}  // namespace kor::xbase

#endif  // KOR_DRIVERS_XBASE_DRIVER_TABLE_H
