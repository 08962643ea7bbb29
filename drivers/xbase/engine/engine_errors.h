// The table engine's results: 0, a positive status (a success with a remark)
// or a negative engine error. The error table gives each engine error the
// runtime error it becomes and the message the extended error report shows.
#ifndef KOR_DRIVERS_XBASE_ENGINE_ENGINE_ERRORS_H
#define KOR_DRIVERS_XBASE_ENGINE_ENGINE_ERRORS_H

#include <span>
#include <string_view>

namespace kor::xbase {

// Positive statuses 201..214 are successes for the runtime.
enum EngineStatus : int {
  kStatusDeleted = 201,          // the record read carries the deletion flag
  kStatusEmptyDate = 202,        // a date field holds eight blanks
  kStatusTextCut = 205,          // a text was cut to the field's width
  kStatusSizeDiffers = 207,      // the file's size differs from the header's count
  kStatusFlushUnbuffered = 208,  // a flush on an unbuffered table: nothing to do
  kStatusAlreadyPresent = 211,   // the entry is already present
};
inline constexpr int kFirstStatus = 201;
inline constexpr int kLastStatus = 214;

enum EngineError : int {
  kErrWrite = -201,
  kErrRead = -202,
  kErrMemory = -203,
  kErrReposition = -204,
  kErrFileNotFound = -205,
  kErrCorrupted = -206,
  kErrBadKeyExpression = -207,
  kErrNoHandles = -208,
  kErrInvalidHandle = -213,
  kErrInvalidFilename = -214,
  kErrInvalidDate = -215,
  kErrVersion = -218,
  kErrHeaderLength = -219,
  kErrFieldCount = -227,
  kErrFieldName = -228,
  kErrFieldLength = -229,
  kErrDecimals = -230,
  kErrFieldType = -231,
  kErrRecordLength = -232,
  kErrBadData = -233,
  kErrCompoundFlag = -235,
  kErrReadOnly = -236,
  kErrPathNotFound = -239,
  kErrAccessDenied = -240,
  kErrAccessCode = -241,
  kErrMustLock = -242,
  kErrFlush = -247,
  kErrLockOverflow = -260,
  kErrLockUnderflow = -261,
  kErrLockNotGranted = -279,
  kErrSeek = -280,  // a failed seek: no row of its own
};

struct EngineErrorRow {
  int engine;
  int host;                  // a KorError value
  std::string_view message;  // empty for the lock refusal
};

// Every row, in engine-code order.
std::span<const EngineErrorRow> EngineErrorTable();
// The row of an engine code, or nullptr.
const EngineErrorRow* FindEngineError(int engine);
// Row index (0 for -201) of an engine code, or -1.
int EngineErrorRowIndex(int engine);

// An engine result as the runtime sees it: 0 for 0 and the statuses 201..214,
// the table's runtime code for a listed engine error, KOR_ERR_ACCESS_DENIED for
// an engine error without a row (the runtime has no negative codes), and any
// other value unchanged (already a runtime code).
int HostCode(int engine_result);

// In a sequence, running off the data: statuses 202..204 and -204 answer
// KOR_ERR_NO_RECORD; everything else maps as HostCode does.
int SequenceHostCode(int engine_result);

}  // namespace kor::xbase

#endif  // KOR_DRIVERS_XBASE_ENGINE_ENGINE_ERRORS_H
