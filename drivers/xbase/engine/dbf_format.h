// The DBF table file's on-disk layout, in both dialects, and where the
// byte-range locks of a table lie. Everything here works on byte buffers with
// named offsets; no struct is ever laid over file bytes. Every integer is
// little-endian.
//
// The whole table file:
//
//   0            +-------------------------------------------+
//                | header, 32 bytes (below)                  |
//   32           +-------------------------------------------+
//                | field descriptors, 32 bytes each, in      |
//                | record order                              |
//   32 + 32n     | 0x0D, end of the descriptors              |
//   33 + 32n     +-------------------------------------------+
//   (= header    | record 1: deletion flag + fields          |
//    length)     | record 2 ...                              |
//                | record r at header length +               |
//                |            (r - 1) * record length        |
//                +-------------------------------------------+
//                | 0x1A, end of the records                  |
//
// The header, at offset 0:
//
//   OFFSET  SIZE  MEANING
//        0     1  version: 0x03 no memo field; 0xF5 memo fields, default
//                 dialect; 0x83 memo fields, FoxBase dialect
//        1     1  year of the last update - 1900, modulo 256 (UTC)
//        2     1  month of the last update, 1..12
//        3     1  day of the last update, 1..31
//        4     4  record count, deleted records included
//        8     2  header length = 32 * field count + 33
//       10     2  record length = 1 + the sum of the field widths
//       12    16  reserved, zeros
//       28     1  table flags: 1 when the table carries a compound index;
//                 also chooses the lock scheme (below)
//       29     3  reserved, zeros
//
// A field descriptor, at 32 + 32 * (i - 1) for field i:
//
//   OFFSET  SIZE  MEANING
//        0    11  name, upper case, NUL padded (1..11 characters)
//       11     1  type letter: C D F L M N
//       12     4  zeros
//       16     1  width; for C its low byte
//       17     1  decimal places; for C the width's high byte
//       18    14  zeros
//
// A record: byte 0 is the deletion flag (' ' active, '*' deleted), the fields
// follow in descriptor order as text: C blank padded; D "YYYYMMDD" or eight
// blanks; N and F right-aligned numbers; L 'T', 'F' or blank; M the memo
// block number right-aligned in 10.
//
// Locks. Other programs sharing a table expect its locks at fixed byte
// offsets, far beyond the data. Scheme A applies when header byte 28 is not
// zero, scheme B when it is zero, in both dialects:
//
//   LOCK         SCHEME A                       SCHEME B
//   record r     0x7FFFFFFE - r, 1 byte         (header length + (r - 1) *
//                                               record length) | 0x40000000,
//                                               1 byte
//   header       0x7FFFFFFE, 1 byte             0x40000000, 1 byte
//   whole file   0x7F29D497 - count,            0x40000000, 0x40000000 bytes
//                count + 0xD62B68 bytes
//
// Scheme A's whole-file range ends at the header byte and covers every record
// byte below it. Scheme B's whole-file range starts at the header byte (the
// one other programs take for the whole file) and runs over every record
// byte a table can have, present and future: a LOCK or PACK then stops
// other stations' record writes and appends, not only their header writes.
#ifndef KOR_DRIVERS_XBASE_ENGINE_DBF_FORMAT_H
#define KOR_DRIVERS_XBASE_ENGINE_DBF_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "platform/endian.h"

namespace kor::xbase {

inline constexpr auto& Get16 = platform::GetLe16;
inline constexpr auto& Get32 = platform::GetLe32;
inline constexpr auto& Put16 = platform::PutLe16;
inline constexpr auto& Put32 = platform::PutLe32;

// ---- header (offsets as drawn above) ----------------------------------------
namespace hdr {
inline constexpr size_t kVersion = 0;
inline constexpr size_t kYear = 1;
inline constexpr size_t kMonth = 2;
inline constexpr size_t kDay = 3;
inline constexpr size_t kRecords = 4;
inline constexpr size_t kHeaderLength = 8;
inline constexpr size_t kRecordLength = 10;
inline constexpr size_t kReserved = 12;
inline constexpr size_t kTableFlags = 28;
inline constexpr size_t kReserved2 = 29;
inline constexpr size_t kSize = 32;
}  // namespace hdr

// ---- field descriptor -------------------------------------------------------
namespace fd {
inline constexpr size_t kName = 0;
inline constexpr size_t kNameSize = 11;
inline constexpr size_t kType = 11;
inline constexpr size_t kWidth = 16;
inline constexpr size_t kDecimals = 17;  // for C: the width's high byte
inline constexpr size_t kSize = 32;
}  // namespace fd

inline constexpr uint8_t kEndOfDescriptors = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr uint8_t kActive = ' ';
inline constexpr uint8_t kDeleted = '*';

// Version bytes.
inline constexpr uint8_t kVersionPlain = 0x03;
inline constexpr uint8_t kVersionMemo = 0xF5;
inline constexpr uint8_t kVersionFoxBaseMemo = 0x83;

// The dialect codes, as carried in the low byte of the open and create flags.
inline constexpr int kDialectFoxPro = 8;
inline constexpr int kDialectFoxBase = 3;

// Header byte 28's value when the table carries a compound index.
inline constexpr uint8_t kTableFlagCompound = 1;

constexpr uint32_t HeaderLengthFor(uint32_t fields) { return 32 * fields + 33; }
constexpr uint64_t RecordOffset(uint32_t header_length, uint32_t record_length, uint32_t record) {
  return header_length + uint64_t{record - 1} * record_length;
}

// ---- locks (the table drawn above) -------------------------------------------
struct LockRange {
  uint64_t offset;
  uint64_t length;
  bool operator==(const LockRange&) const = default;
};

namespace lock {
inline constexpr uint64_t kSchemeAHeader = 0x7FFFFFFE;
inline constexpr uint64_t kSchemeAWholeBase = 0x7F29D497;
inline constexpr uint64_t kSchemeAWholeExtra = 0xD62B68;
inline constexpr uint64_t kSchemeBBase = 0x40000000;
inline constexpr uint64_t kSchemeBWholeLength = 0x40000000;
}  // namespace lock

constexpr bool UsesSchemeA(uint8_t table_flags) { return table_flags != 0; }

constexpr LockRange RecordLock(uint8_t table_flags, uint32_t header_length, uint32_t record_length,
                               uint32_t record) {
  if (UsesSchemeA(table_flags)) return {lock::kSchemeAHeader - record, 1};
  return {RecordOffset(header_length, record_length, record) | lock::kSchemeBBase, 1};
}
constexpr LockRange HeaderLock(uint8_t table_flags) {
  return {UsesSchemeA(table_flags) ? lock::kSchemeAHeader : lock::kSchemeBBase, 1};
}
constexpr LockRange WholeFileLock(uint8_t table_flags, uint32_t count) {
  if (UsesSchemeA(table_flags))
    return {lock::kSchemeAWholeBase - count, uint64_t{count} + lock::kSchemeAWholeExtra};
  return {lock::kSchemeBBase, lock::kSchemeBWholeLength};
}

}  // namespace kor::xbase

#endif  // KOR_DRIVERS_XBASE_ENGINE_DBF_FORMAT_H
