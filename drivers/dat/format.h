// The DAT data file's on-disk layout: the 85-byte header, the description that
// follows it (field descriptors, key descriptors, pictures, array
// descriptors), the 5-byte record prefix, and the owner scrambling with the
// header checksum. Everything here works on byte buffers with named offsets;
// no struct is ever laid over file bytes.
#pragma once

#include "platform/endian.h"
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kor::dat {

// ---- little-endian helpers -------------------------------------------------
inline constexpr auto& Get16 = platform::GetLe16;
inline constexpr auto& Get32 = platform::GetLe32;
inline constexpr auto& Put16 = platform::PutLe16;
inline constexpr auto& Put32 = platform::PutLe32;

// ---- header -----------------------------------------------------------------
namespace hdr {
inline constexpr size_t kSignature = 0;    // 2
inline constexpr size_t kFlags = 2;        // 2
inline constexpr size_t kKeys = 4;         // 1
inline constexpr size_t kRecords = 5;      // 4, deleted ones included
inline constexpr size_t kDeleted = 9;      // 4
inline constexpr size_t kFields = 13;      // 2
inline constexpr size_t kPictures = 15;    // 2
inline constexpr size_t kArrays = 17;      // 2
inline constexpr size_t kRecLen = 19;      // 2, data length + 5
inline constexpr size_t kOffset = 21;      // 4, offset of record 1
inline constexpr size_t kLastLive = 25;    // 4
inline constexpr size_t kFirstLive = 29;   // 4
inline constexpr size_t kDeletedHead = 33; // 4
inline constexpr size_t kReserved = 37;    // 12, spaces at creation
inline constexpr size_t kMemoName = 49;    // 12
inline constexpr size_t kPrefix = 61;      // 3
inline constexpr size_t kPrefixWork = 64;  // 3
inline constexpr size_t kMemoLen = 67;     // 2
inline constexpr size_t kZero = 69;        // 6
inline constexpr size_t kTime = 75;        // 4
inline constexpr size_t kDate = 79;        // 4
inline constexpr size_t kChecksum = 83;    // 2
inline constexpr size_t kSize = 85;
// The scrambled part of an owner-protected header (the checksum stays clear).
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
// Reads an image as written. Returns 0, or 36 for a wrong signature or (with
// a key) a checksum that does not match.
int OpenHeader(std::span<const uint8_t, hdr::kSize> bytes, bool has_key, uint16_t key,
               Header* out);

// ---- record prefix -------------------------------------------------------------
namespace rec {
inline constexpr size_t kStatus = 0;  // 1
inline constexpr size_t kPointer = 1; // 4: memo block (live) / next deleted (deleted)
inline constexpr size_t kPrefixSize = 5;
}  // namespace rec

enum RecordStatus : uint8_t {
  kStatusAdded = 0x01,
  kStatusPut = 0x04,
  kStatusDeleted = 0x10,
  kStatusHeld = 0x40,
};

// ---- memo file (".MEM") -------------------------------------------------------------
// A 6-byte header, then 256-byte blocks numbered from 1; block n starts at
// n * 256 - 250. A block is the next block of its chain (0 = last) and 252
// data bytes; free blocks form one chain through the same field.
namespace memo {
inline constexpr size_t kSignature = 0;  // 2
inline constexpr size_t kFreeHead = 2;   // 4, first free block (0 = none)
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kBlockSize = 256;
inline constexpr size_t kNext = 0;       // 4
inline constexpr size_t kData = 4;       // 252
inline constexpr size_t kPiece = 252;
inline constexpr uint16_t kMagic = 0x334D;
inline constexpr uint64_t BlockOffset(uint32_t n) { return uint64_t{n} * kBlockSize - 250; }
}  // namespace memo

// ---- description ------------------------------------------------------------------
// DAT field types and key flag bits are the key module's (DatFieldType,
// KeyFlag in key/keyfile.h): one numbering for both files.

namespace fd {  // field descriptor, 27 bytes
inline constexpr size_t kType = 0;      // 1
inline constexpr size_t kName = 1;      // 16
inline constexpr size_t kOffset = 17;   // 2
inline constexpr size_t kElemSize = 19; // 2
inline constexpr size_t kDigits = 21;   // 1
inline constexpr size_t kPlaces = 22;   // 1
inline constexpr size_t kArray = 23;    // 2
inline constexpr size_t kPicture = 25;  // 2
inline constexpr size_t kSize = 27;
}  // namespace fd

namespace kd {  // key descriptor, 19 bytes + 6 per component
inline constexpr size_t kCount = 0;     // 1
inline constexpr size_t kName = 1;      // 16
inline constexpr size_t kFlags = 17;    // 1
inline constexpr size_t kLength = 18;   // 1
inline constexpr size_t kSize = 19;
namespace comp {
inline constexpr size_t kType = 0;      // 1
inline constexpr size_t kField = 1;     // 2
inline constexpr size_t kOffset = 3;    // 2
inline constexpr size_t kSize = 5;      // 1
inline constexpr size_t kBytes = 6;
}  // namespace comp
}  // namespace kd

namespace ad {  // array descriptor: 6 bytes + 4 per dimension
inline constexpr size_t kOwnDims = 0;   // 2
inline constexpr size_t kTotalDims = 2; // 2
inline constexpr size_t kElemSize = 4;  // 2
inline constexpr size_t kSize = 6;
inline constexpr size_t kDimCount = 0;  // 2, per dimension
inline constexpr size_t kDimStride = 2; // 2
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
