// The table engine: DBF tables behind integer handles. It knows only xBase
// files; the driver layer above it translates the runtime's records.
//
// Every call answers 0, a positive status (EngineStatus) or a negative
// engine error (EngineError). One engine holds the handle table (at most 250
// open files) and the lock table (500 entries) of a process; the driver
// keeps one, tests make their own.
#ifndef KOR_DRIVERS_XBASE_ENGINE_ENGINE_H
#define KOR_DRIVERS_XBASE_ENGINE_ENGINE_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbf_format.h"
#include "engine/engine_errors.h"
#include "platform/file.h"

namespace kor::xbase {

// Open flags: the dialect code in the low byte, plus these.
enum OpenFlag : int {
  kOpenReadOnly = 0x100,
  kOpenFlush = 0x200,     // flush to disk after every write (implies unbuffered)
  kOpenShared = 0x400,    // shared for reading and writing; locks needed
  kOpenAutoLock = 0x800,  // the engine may lock a record for a single write
  kOpenUnbuffered = 0x1000,
};
inline constexpr int kDialectMask = 0xFF;
// Create flag beside the dialect code: header byte 28 becomes 1.
inline constexpr int kCreateCompound = 0x100;

inline constexpr int kMaxHandles = 250;
inline constexpr int kLockTableSize = 2 * kMaxHandles;

// The engine's limits.
inline constexpr int kMaxFieldsFoxPro = 255;
inline constexpr int kMaxFieldsFoxBase = 128;
inline constexpr int kMaxCharWidth = 254;
inline constexpr int kMaxNumericWidthFoxPro = 20;
inline constexpr int kMaxNumericWidthFoxBase = 19;
inline constexpr int kMaxFoxBaseDecimals = 15;
inline constexpr int kMaxRecordLength = 4000;
// The record cache's size bounds (bytes).
inline constexpr int kCacheRecords = 8;
inline constexpr int kCacheMaxBytes = 16384;
inline constexpr int kCacheSmallBytes = 1024;
inline constexpr int kCacheSmallTarget = 2048;

// A field as create takes it.
struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

// A field as a table describes it.
struct Field {
  std::string name;
  char type = 'C';
  uint32_t offset = 0;  // inside the record (the deletion flag is at 0)
  uint32_t width = 0;
  uint32_t decimals = 0;
  double largest = 0;  // N and F: the largest value that fits
};

// The UTC date a header is stamped with; tests fix it.
struct StampDate {
  int year;   // e.g. 2026
  int month;  // 1..12
  int day;    // 1..31
};
using DateSource = std::function<StampDate()>;
StampDate UtcToday();

// Records a capacity of the record cache for a record length (never 0).
uint32_t CacheCapacity(uint32_t record_length);

// Validates one field against the dialect's limits and returns it with the
// width the type fixes (D 8, L 1, M 10) and its name and letter upper-cased.
int NormalizeField(const FieldSpec& in, int dialect, FieldSpec* out);

class Engine {
 public:
  explicit Engine(DateSource today = UtcToday);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int Create(std::string_view path, std::span<const FieldSpec> fields, int flags);
  int Open(int* handle, std::string_view path, int flags);
  int Close(int handle);
  int CloseAll();
  int OpenHandles() const;

  // Reads record n into the current buffer: 0, or kStatusDeleted.
  int Read(int handle, uint32_t record);
  int RecordCount(int handle, uint32_t* count);
  int CurrentRecord(int handle, uint32_t* record);
  // The current record buffer (deletion flag + fields).
  std::span<uint8_t> Buffer(int handle);
  // Blanks the current buffer, as a new record starts.
  int BlankBuffer(int handle);
  int IsDeleted(int handle);  // kStatusDeleted or 0

  // Appends the current buffer as record count + 1 (active) and makes it
  // the current record.
  int Append(int handle);
  // Writes the current buffer back as the current record.
  int Write(int handle);
  int Delete(int handle, uint32_t record);
  int Recall(int handle, uint32_t record);
  int Flush(int handle);
  // Squeezes the deleted records out: the table keeps its handle, the old
  // file stays beside it with the extension ".BAK".
  int Pack(int handle);

  // Fields of the current buffer.
  int FieldCount(int handle) const;
  const Field* FieldAt(int handle, int index) const;  // 0-based
  const std::vector<Field>* Fields(int handle) const;
  int GetText(int handle, int index, std::string* text) const;  // raw text
  int PutText(int handle, int index, std::string_view text);    // parsed by type
  int PutDouble(int handle, int index, double value);
  int GetDouble(int handle, int index, double* value) const;
  int PutDate(int handle, int index, int year, int month, int day);  // 0/0/0 = empty
  int GetDate(int handle, int index, int* year, int* month, int* day) const;
  int PutLogical(int handle, int index, char value);  // 'T', 'F' or ' '
  int PutMemoBlock(int handle, int index, uint32_t block);
  int GetMemoBlock(int handle, int index, uint32_t* block) const;

  // Locks (the offsets of dbf_format.h). The engine never waits.
  int LockHeader(int handle);
  int UnlockHeader(int handle);
  int LockRecord(int handle, uint32_t record);
  int UnlockRecord(int handle, uint32_t record);
  int LockFile(int handle);  // releases the table's other locks first
  int UnlockAll(int handle);
  bool FileLocked(int handle) const;
  int LockTableEntries() const;

  // The header image as held (32 bytes).
  std::span<const uint8_t> HeaderImage(int handle) const;
  uint8_t Version(int handle) const;
  int Dialect(int handle) const;
  const std::string* Path(int handle) const;
  int OpenFlags(int handle) const;

 private:
  struct Table;
  struct LockEntry {
    int handle;
    uint64_t offset;
    uint64_t length;
  };

  Table* Get(int handle) const;
  int TakeRange(int handle, Table& t, xbase::LockRange range);
  int DropRange(int handle, Table& t, xbase::LockRange range);
  int ReleaseTableLocks(int handle, Table& t);
  int RefreshCount(Table& t);
  int WriteHeader(int handle, Table& t, bool appended);
  int WriteRecordAt(int handle, Table& t, uint32_t record, const uint8_t* data);
  int ReadRecordAt(Table& t, uint32_t record, uint8_t* data);
  int FlushCache(int handle, Table& t);
  int SetFlag(int handle, uint32_t record, uint8_t flag);
  int WithRecordLock(int handle, Table& t, uint32_t record, const std::function<int()>& write);
  void StampHeader(Table& t);

  DateSource today_;
  std::vector<std::unique_ptr<Table>> tables_;  // index = handle - 1
  std::vector<LockEntry> locks_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace kor::xbase

#endif  // KOR_DRIVERS_XBASE_ENGINE_ENGINE_H
