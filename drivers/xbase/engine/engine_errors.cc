/*
 * Turns engine results into runtime error codes using one fixed table, where each row pairs an
 * engine code with a runtime code and the message the extended error report shows. Every lookup is
 * a linear scan over that table: FindEngineError and HostCode both go through EngineErrorRowIndex.
 * HostCode turns success and the statuses into 0, translates the table's negative codes and passes
 * any other value through unchanged. SequenceHostCode handles running off the end of the data,
 * then defers to HostCode.
 */
#include "engine/engine_errors.h"

#include <array>

#include "kor/errors.h"

namespace kor::xbase {
namespace {

// 61 rows cover -201 through -261 with no gap, and one more row for -279, the lock refusal, has an
// empty message. That makes 62, which the array size must equal. kErrSeek (-280) has no row.
constexpr std::array<EngineErrorRow, 62> kRows = {{
    {-201, KOR_ERR_ACCESS_DENIED, "file write failure"},
    {-202, KOR_ERR_ACCESS_DENIED, "file read failure"},
    {-203, KOR_ERR_NO_MEMORY, "memory allocation error"},
    {-204, KOR_ERR_RECORD_NOT_FOUND, "file pointer reposition failed"},
    {-205, KOR_ERR_NOT_FOUND, "file not found"},
    {-206, KOR_ERR_BAD_POSITION, "file corrupted"},
    {-207, KOR_ERR_MISMATCH, "bad user specified key expression"},
    {-208, KOR_ERR_NO_HANDLES, "no handles available"},
    {-209, KOR_ERR_DRIVER, "no index pages loaded"},
    {-210, KOR_ERR_DRIVER, "index page was not loaded"},
    {-211, KOR_ERR_DRIVER, "file close failure"},
    {-212, KOR_ERR_DRIVER, "invalid command"},
    {-213, KOR_ERR_DRIVER, "invalid handle number"},
    {-214, KOR_ERR_BAD_NAME, "invalid filename"},
    {-215, KOR_ERR_DRIVER, "invalid date"},
    {-216, KOR_ERR_DRIVER, "invalid time"},
    {-217, KOR_ERR_INVALID_MEMO, "file not in memo format"},
    {-218, KOR_ERR_INVALID_DATA, "invalid dBaseIII version"},
    {-219, KOR_ERR_BAD_HEADER, "file header length error"},
    {-220, KOR_ERR_BAD_HEADER, "last file change date in error"},
    {-221, KOR_ERR_DRIVER, "parameter address NULL"},
    {-222, KOR_ERR_MISMATCH, "invalid key type"},
    {-223, KOR_ERR_MISMATCH, "invalid key length"},
    {-224, KOR_ERR_MISMATCH, "item length incorrect"},
    {-225, KOR_ERR_BAD_POSITION, "invalid root page"},
    {-226, KOR_ERR_BAD_POSITION, "bad maximum number of keys per page"},
    {-227, KOR_ERR_MISMATCH, "invalid number of fields"},
    {-228, KOR_ERR_MISMATCH, "field name invalid"},
    {-229, KOR_ERR_MISMATCH, "bad field length"},
    {-230, KOR_ERR_BAD_DESCRIPTION, "decimal places parameter invalid"},
    {-231, KOR_ERR_BAD_DESCRIPTION, "invalid field type"},
    {-232, KOR_ERR_MISMATCH, "invalid record length"},
    {-233, KOR_ERR_DRIVER, "bad data"},
    {-234, KOR_ERR_DRIVER, "memo soft line length invalid"},
    {-235, KOR_ERR_INVALID_DATA, "MDX flag in DBF file invalid"},
    {-236, KOR_ERR_ACCESS_DENIED, "file open for reading only"},
    {-237, KOR_ERR_LOCKED, "file locking violation"},
    {-238, KOR_ERR_SHARING_OVERFLOW, "sharing buffer overflow"},
    {-239, KOR_ERR_PATH_NOT_FOUND, "path not found"},
    {-240, KOR_ERR_ACCESS_DENIED, "access to file denied"},
    {-241, KOR_ERR_ACCESS_DENIED, "invalid access code"},
    {-242, KOR_ERR_NEEDS_LOCK, "file must be locked first"},
    {-243, KOR_ERR_DISK_CHANGED, "diskette changed"},
    {-244, KOR_ERR_DRIVER, "bad minimum number of keys per page"},
    {-245, KOR_ERR_DRIVER, "some files remain open"},
    {-246, KOR_ERR_ACCESS_DENIED, "could not open the file"},
    {-247, KOR_ERR_DRIVER, "flush to disk failure"},
    {-248, KOR_ERR_MISMATCH, "invalid tag handle"},
    {-249, KOR_ERR_DRIVER, "invalid page size in blocks"},
    {-250, KOR_ERR_INVALID_KEY_FILE, "invalid tag name"},
    {-251, KOR_ERR_DRIVER, "invalid page offset adder"},
    {-252, KOR_ERR_DRIVER, "inv. max number of tag table elements"},
    {-253, KOR_ERR_DRIVER, "bad tag table element length"},
    {-254, KOR_ERR_DRIVER, "invalid tag count"},
    {-255, KOR_ERR_DRIVER, "unknown key format switches"},
    {-256, KOR_ERR_DRIVER, "unknown switch error"},
    {-257, KOR_ERR_DRIVER, "tag in use"},
    {-258, KOR_ERR_DRIVER, "Windows GlobalLock error"},
    {-259, KOR_ERR_DRIVER, "Windows Task lookup Failed"},
    {-260, KOR_ERR_DRIVER, "internal lock buffer overflow"},
    {-261, KOR_ERR_DRIVER, "internal lock buffer underflow"},
    {-279, KOR_ERR_LOCKED, ""},
}};

}  // namespace

std::span<const EngineErrorRow> EngineErrorTable() { return kRows; }

// Returns the first matching position. For example, -201 gives 0, -261 gives 60 and -279 gives 61,
// while -262..-278 and -280 give -1.
int EngineErrorRowIndex(int engine) {
  for (size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].engine == engine) return static_cast<int>(i);
  return -1;
}

// The pointer refers into the static table, so it stays valid for the life of the program.
const EngineErrorRow* FindEngineError(int engine) {
  const int i = EngineErrorRowIndex(engine);
  return i < 0 ? nullptr : &kRows[static_cast<size_t>(i)];
}

int HostCode(int result) {
  // For example, kStatusDeleted (201) and kStatusTextCut (205) both become 0, so the runtime sees
  // success.
  if (result == 0 || (result >= kFirstStatus && result <= kLastStatus)) return 0;
  // Only codes below -200 are looked up. For example, -205 becomes KOR_ERR_NOT_FOUND, and -280,
  // which has no row, becomes KOR_ERR_ACCESS_DENIED.
  if (result < -200) {
    const EngineErrorRow* row = FindEngineError(result);
    return row ? row->host : KOR_ERR_ACCESS_DENIED;
  }
  // Values from -1 to -200 and positive values outside 201..214 pass through unchanged.
  return result;
}

int SequenceHostCode(int result) {
  // Outside a sequence, -204 maps through its row to KOR_ERR_RECORD_NOT_FOUND. Status 201 is not
  // in this range, so a deleted record still reaches HostCode and becomes 0.
  if ((result >= kStatusEmptyDate && result <= 204) || result == kErrReposition)
    return KOR_ERR_NO_RECORD;
  return HostCode(result);
}

}  // namespace kor::xbase
