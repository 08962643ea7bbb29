// The DAT data file's on-disk layout: the 85-byte header, the description that
// follows it (field descriptors, key descriptors, pictures, array
// descriptors), the records with their 5-byte prefix, and the owner
// scrambling with the header checksum. The memo file (".MEM") is drawn below
// with its offsets; key files are drawn in dat/keyfile.h, the transaction
// journal and logs in txn/txn.h. Everything here works on byte buffers with
// named offsets; no struct is ever laid over file bytes. Every integer is
// little-endian.
//
// The whole data file:
//
//   0          +---------------------------------------------+
//              | header, 85 bytes (below)                    |
//   85         +---------------------------------------------+
//              | description: field descriptors (27 bytes    |
//              | each), key descriptors (19 + 6 per          |
//              | component), pictures (2-byte length, text,  |
//              | NUL), array descriptors (6 + 4 per          |
//              | dimension); see the fd/kd/ad offsets below  |
//   offset     +---------------------------------------------+
//              | record 1: prefix (5) + data                 |
//              | record 2 ...                                |
//              | record n at offset + (n - 1) * record length|
//              +---------------------------------------------+
//
// The header, at offset 0:
//
//   OFFSET  SIZE  MEANING
//        0     2  signature 0x3343
//        2     2  file flags (FileFlag): locked by LOCK, owner-protected,
//                 records scrambled, has a memo, reclaim, created
//        4     1  number of key descriptors (dynamic indexes have none)
//        5     4  records in the file, deleted ones included
//        9     4  deleted records
//       13     2  field descriptors
//       15     2  pictures
//       17     2  array descriptors
//       19     2  record length on disk: data length + 5 (the prefix)
//       21     4  offset of record 1: 85 + the description's length
//       25     4  number of the last live (not deleted) record, 0 = none
//       29     4  number of the first live record, 0 = none
//       33     4  first record of the deleted chain, 0 = none
//       37    12  reserved: spaces at creation, carried as read
//       49    12  memo file name without drive, space padded
//       61     3  field-name prefix (before the ':'), NULs when none
//       64     3  a key name's prefix, moved to 61 at creation when 61 is empty
//       67     2  memo length in bytes (the declared MEMO size)
//       69     6  zero (see below)
//       75     4  time of the last header write: the runtime's time count
//       79     4  date of the last header write: the runtime's date count
//       83     2  checksum, owner-protected files only (see below)
//
// The six bytes at 69 are written as zero at creation and carried through
// every header write exactly as they were read; nothing in the driver gives
// them a meaning, and a file whose bytes there are not zero is still opened.
//
// The time count (75) is hundredths of a second since midnight plus 1 (0 is
// "no time"); the date count (79) is days since 28 December 1800 (1 January
// 1801 is day 4), both local time, as the runtime counts them. Every header
// write that stands for an update stamps them (LOCK and UNLOCK do not): a
// station waiting for another station's LOCK to go stale watches these two
// fields, and a lock whose header stayed unchanged for the RECOVER seconds
// belongs to a dead station (locking.cc).
//
// Owner-protected files (flag 0x0002): the checksum (83) is the 16-bit sum
// of the 85 header bytes with the checksum field taken as zero; then the
// first 81 bytes are scrambled with the owner's key. The format fixes that
// count at 81 and scrambling goes by whole 16-bit words, so what changes is
// offsets 0..79: every counted field, the names and prefixes, the time and
// the date's lowest byte. Bytes 80..84 (the rest of the date and the
// checksum) stay clear; the checksum, computed over the clear image, still
// guards them, and a wrong owner shows as a wrong signature or checksum.
// Field descriptors and pictures are scrambled the same way, each on its own.
//
// A record, at offset + (n - 1) * record length for record n (1-based):
//
//   OFFSET  SIZE  MEANING
//        0     1  status (RecordStatus): written by ADD/APPEND, rewritten by
//                 PUT, deleted, held by a station
//        1     4  a live record: its memo's first block, 0 = no memo;
//                 a deleted record: the next record of the deleted chain
//        5     -  the record buffer image, data length bytes (scrambled when
//                 the file flag 0x0004 is set)
#ifndef KOR_DRIVERS_DAT_FORMAT_H
#define KOR_DRIVERS_DAT_FORMAT_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kor/errors.h"
#include "platform/endian.h"

namespace kor::dat {

// ---- little-endian helpers -------------------------------------------------
inline constexpr auto& Get16 = platform::GetLe16;
inline constexpr auto& Get32 = platform::GetLe32;
inline constexpr auto& Put16 = platform::PutLe16;
inline constexpr auto& Put32 = platform::PutLe32;

// ---- header (offsets as drawn above) ------------------------------------------
namespace hdr {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kFlags = 2;
inline constexpr size_t kKeys = 4;
inline constexpr size_t kRecords = 5;
inline constexpr size_t kDeleted = 9;
inline constexpr size_t kFields = 13;
inline constexpr size_t kPictures = 15;
inline constexpr size_t kArrays = 17;
inline constexpr size_t kRecLen = 19;
inline constexpr size_t kOffset = 21;
inline constexpr size_t kLastLive = 25;
inline constexpr size_t kFirstLive = 29;
inline constexpr size_t kDeletedHead = 33;
inline constexpr size_t kReserved = 37;
inline constexpr size_t kMemoName = 49;
inline constexpr size_t kPrefix = 61;
inline constexpr size_t kPrefixWork = 64;
inline constexpr size_t kMemoLen = 67;
inline constexpr size_t kZero = 69;
inline constexpr size_t kTime = 75;
inline constexpr size_t kDate = 79;
inline constexpr size_t kChecksum = 83;
inline constexpr size_t kSize = 85;
// The bytes an owner's key scrambles (of which 0..79 change: whole words).
inline constexpr size_t kScrambled = 81;
}  // namespace hdr

inline constexpr uint16_t kSignature = 0x3343;

enum FileFlag : uint16_t {
  kFlagLocked = 0x0001,
  kFlagOwner = 0x0002,
  kFlagEncrypt = 0x0004,
  kFlagMemo = 0x0008,
  kFlagReclaim = 0x0020,
  kFlagCreated = 0x0080,
};

struct Header {
  uint16_t flags = 0;
  uint8_t nkeys = 0;
  uint32_t records = 0;
  uint32_t deleted = 0;
  uint16_t nfields = 0;
  uint16_t npictures = 0;
  uint16_t narrays = 0;
  uint16_t reclen = 0;  // on disk: data length + 5
  uint32_t offset = 0;
  uint32_t last_live = 0;
  uint32_t first_live = 0;
  uint32_t deleted_head = 0;
  std::array<char, 12> reserved{};
  std::array<char, 12> memo_name{};
  std::array<char, 3> prefix{};
  std::array<char, 3> prefix_work{};
  uint16_t memo_len = 0;
  std::array<uint8_t, 6> zero{};
  uint32_t time = 0;
  uint32_t date = 0;
  uint16_t checksum = 0;
};

using HeaderBytes = std::array<uint8_t, hdr::kSize>;

// The plain image (no scrambling, checksum field as in h).
HeaderBytes EncodeHeader(const Header& h);
Header DecodeHeader(std::span<const uint8_t, hdr::kSize> bytes);

// The scramble key of an owner text: 0x7F7F plus its 16-bit little-endian
// words (an odd last byte does not count).
uint16_t ScrambleKey(std::string_view owner);
// XORs every whole 16-bit word of the buffer with the key (a trailing odd byte
// is left alone). Its own inverse.
void Scramble(std::span<uint8_t> bytes, uint16_t key);
// 16-bit sum of the 85 header bytes with the checksum field taken as zero.
uint16_t HeaderChecksum(std::span<const uint8_t, hdr::kSize> bytes);

// The image as written: for an owner-protected header (has_key) the checksum
// is set and the first 81 bytes are scrambled.
HeaderBytes SealHeader(const Header& h, bool has_key, uint16_t key);
// Reads an image as written. Returns 0, or KOR_ERR_INVALID_DATA for a wrong
// signature or (with a key) a checksum that does not match.
int OpenHeader(std::span<const uint8_t, hdr::kSize> bytes, bool has_key, uint16_t key, Header* out);

// Stamps the header with the time and date of now (the runtime's counts).
void StampHeader(Header* h);

// ---- records (as drawn above) -----------------------------------------------------
namespace rec {
inline constexpr size_t kStatus = 0;
inline constexpr size_t kPointer = 1;
inline constexpr size_t kPrefixSize = 5;
}  // namespace rec

// Where record n (1-based) starts.
inline uint64_t RecordOffset(const Header& h, uint32_t n) {
  return h.offset + uint64_t{n - 1} * h.reclen;
}
// Bytes of a record's data (the record length less the prefix).
inline uint32_t DataLength(const Header& h) {
  return h.reclen - static_cast<uint32_t>(rec::kPrefixSize);
}
// Whole records a data file of `size` bytes has room for after its
// description (0 for a record length of 0).
inline uint64_t RecordsRoom(const Header& h, uint64_t size) {
  return (h.reclen == 0 || size <= h.offset) ? 0 : (size - h.offset) / h.reclen;
}

enum RecordStatus : uint8_t {
  kStatusAdded = 0x01,
  kStatusPut = 0x04,
  kStatusDeleted = 0x10,
  kStatusHeld = 0x40,
};

// ---- memo file (".MEM") -------------------------------------------------------------
// The data file's name with the extension ".MEM":
//
//   0          +-----------------------------+
//              | header, 6 bytes             |
//   6          +-----------------------------+
//              | block 1, 256 bytes          |
//   262        +-----------------------------+
//              | block n at n * 256 - 250    |
//              +-----------------------------+
//
//   header
//   OFFSET  SIZE  MEANING
//        0     2  signature 0x334D
//        2     4  first block of the free chain, 0 = none
//
//   block
//   OFFSET  SIZE  MEANING
//        0     4  next block of the same chain, 0 = the last
//        4   252  a piece of the memo; the last piece of a chain is padded
//                 with spaces (scrambled when the records are)
//
// A record's prefix points at the first block of its memo's chain; a memo of
// L bytes takes ceil(L / 252) blocks. Free blocks form one chain through
// their next fields, its head in the memo header.
namespace memo {
inline constexpr size_t kSignature = 0;
inline constexpr size_t kFreeHead = 2;
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kBlockSize = 256;
inline constexpr size_t kNext = 0;
inline constexpr size_t kData = 4;
inline constexpr size_t kPiece = 252;
inline constexpr uint16_t kMagic = 0x334D;
inline constexpr uint64_t BlockOffset(uint32_t n) { return uint64_t{n} * kBlockSize - 250; }
// Blocks a memo of `bytes` bytes takes at the most.
inline constexpr uint32_t BlocksFor(uint32_t bytes) {
  return static_cast<uint32_t>((bytes + kPiece - 1) / kPiece);
}
// Whole blocks a memo file of `size` bytes holds.
inline constexpr uint64_t BlocksIn(uint64_t size) {
  return size > kHeaderSize ? (size - kHeaderSize) / kBlockSize : 0;
}
// The 6-byte header with the given free chain.
std::array<uint8_t, kHeaderSize> EncodeHeader(uint32_t free_head);
}  // namespace memo

// The memo file of a data file: its base name with the extension ".MEM", in
// the data file's folder.
std::string MemoFileName(std::string_view DataFile);

// ---- description ------------------------------------------------------------------
// DAT field types and key flag bits are the key module's (DatFieldType,
// KeyFlag in key/keyfile.h): one numbering for both files.

namespace fd {                           // field descriptor, 27 bytes
inline constexpr size_t kType = 0;       // 1
inline constexpr size_t kName = 1;       // 16
inline constexpr size_t kOffset = 17;    // 2
inline constexpr size_t kElemSize = 19;  // 2
inline constexpr size_t kDigits = 21;    // 1
inline constexpr size_t kPlaces = 22;    // 1
inline constexpr size_t kArray = 23;     // 2
inline constexpr size_t kPicture = 25;   // 2
inline constexpr size_t kSize = 27;
}  // namespace fd

namespace kd {                         // key descriptor, 19 bytes + 6 per component
inline constexpr size_t kCount = 0;    // 1
inline constexpr size_t kName = 1;     // 16
inline constexpr size_t kFlags = 17;   // 1
inline constexpr size_t kLength = 18;  // 1
inline constexpr size_t kSize = 19;
namespace comp {
inline constexpr size_t kType = 0;    // 1
inline constexpr size_t kField = 1;   // 2
inline constexpr size_t kOffset = 3;  // 2
inline constexpr size_t kSize = 5;    // 1
inline constexpr size_t kBytes = 6;
}  // namespace comp
}  // namespace kd

namespace ad {                           // array descriptor: 6 bytes + 4 per dimension
inline constexpr size_t kOwnDims = 0;    // 2
inline constexpr size_t kTotalDims = 2;  // 2
inline constexpr size_t kElemSize = 4;   // 2
inline constexpr size_t kSize = 6;
inline constexpr size_t kDimCount = 0;   // 2, per dimension
inline constexpr size_t kDimStride = 2;  // 2
inline constexpr size_t kDimBytes = 4;
inline constexpr int kMaxDims = 4;
}  // namespace ad

struct FieldDescriptor {
  uint8_t type = 0;
  std::string name;  // as stored, trailing spaces removed
  uint16_t offset = 0;
  uint16_t elem_size = 0;
  uint8_t digits = 0;
  uint8_t places = 0;
  uint16_t array = 0;    // 1-based, 0 none
  uint16_t picture = 0;  // 1-based, 0 none
};

struct KeyComponentDescriptor {
  uint8_t type = 0;
  uint16_t field = 0;  // 1-based among the stored field descriptors, 0 = over-layered field
  uint16_t offset = 0;
  uint8_t size = 0;
};

struct KeyDescriptor {
  std::string name;  // trailing spaces removed
  uint8_t flags = 0;
  uint8_t length = 0;
  std::vector<KeyComponentDescriptor> components;
};

struct ArrayDimension {
  uint16_t count = 0;
  uint16_t stride = 0;
};

struct ArrayDescriptor {
  uint16_t own_dims = 0;
  uint16_t elem_size = 0;
  std::vector<ArrayDimension> dims;  // size = total dimension count
};

// The 16-byte descriptor name of "PRE:NAME" (or "NAME"): a 3-character prefix
// keeps 16 characters, a shorter one its prefix and 12 more, a longer one 3
// prefix characters, the colon and 12 more. Space padded.
std::array<char, 16> DescriptorName(std::string_view full_name);

void EncodeField(const FieldDescriptor& f, uint8_t out[fd::kSize]);
FieldDescriptor DecodeField(const uint8_t in[fd::kSize]);

size_t KeyDescriptorSize(size_t ncomponents);
void AppendKey(const KeyDescriptor& k, std::vector<uint8_t>* out);
// Decodes one key descriptor at bytes[pos]; advances pos. False when it runs
// past the end.
bool DecodeKey(std::span<const uint8_t> bytes, size_t* pos, KeyDescriptor* out);

// A picture: 2-byte length (text + NUL), text, NUL.
void AppendPicture(std::string_view text, std::vector<uint8_t>* out);
bool DecodePicture(std::span<const uint8_t> bytes, size_t* pos, std::string* out);

void AppendArray(const ArrayDescriptor& a, std::vector<uint8_t>* out);
bool DecodeArray(std::span<const uint8_t> bytes, size_t* pos, ArrayDescriptor* out);

// A text in a fixed space-padded field, and back (trailing spaces and NULs removed).
template <size_t N>
std::array<char, N> Padded(std::string_view text, char pad = ' ') {
  std::array<char, N> out;
  out.fill(pad);
  for (size_t i = 0; i < N && i < text.size(); ++i) out[i] = text[i];
  return out;
}
std::string Trimmed(const char* text, size_t n);

}  // namespace kor::dat

#endif
