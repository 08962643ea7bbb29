// Position strings: what POSITION_FILE and POSITION_KEY hand out and
// RESET_KEY, REGET_FILE and REGET_KEY take back. A program keeps them as
// opaque bytes (possibly across processes), so their layout is fixed here,
// all integers little-endian:
//
//   Position string
//   offset  size  name                   content
//   0       4     kPositionTotalLength   length of the whole string in bytes
//   4       ...   kPositionFirstBlock    the primary key's block, present only when the
//                                        position is taken on a key other than the
//                                        primary key (and the table has one)
//   ...     ...                          the block of the key the position is taken on
//                                        (POSITION_FILE: the primary key)
//
//   Key block
//   offset  size  name                   content
//   0       4     kBlockLength           5 + the sum over components of (size + 1)
//   4       1     kBlockKeyNumber        the key's number, from 1 in declaration order
//   5       ...   kBlockComponents       per component: its bytes as in the record
//                                        buffer, then one byte, 1 when NULL, else 0
//
// The component run of a block (from kBlockComponents) is a key value: the
// same bytes the driver keeps for a key (KeyValue below).
#ifndef KOR_DRIVERS_ORACLE_POSITIONS_H
#define KOR_DRIVERS_ORACLE_POSITIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kor::oracle {

inline constexpr size_t kPositionTotalLength = 0;
inline constexpr size_t kPositionFirstBlock = 4;
inline constexpr size_t kBlockLength = 0;
inline constexpr size_t kBlockKeyNumber = 4;
inline constexpr size_t kBlockComponents = 5;
inline constexpr uint8_t kComponentNull = 1;
inline constexpr uint8_t kComponentNotNull = 0;

// A key's value: per component its bytes, then its null byte.
using KeyValue = std::string;

// One block: its key number and value.
struct PositionBlock {
  int key_number = 0;
  KeyValue value;
};

// The whole string from an optional primary-key block and the key's block.
std::string EncodePosition(const std::optional<PositionBlock>& primary, const PositionBlock& key);

// A position string read against the key(s) it is read for.
struct DecodedPosition {
  std::optional<KeyValue> primary;
  KeyValue key;
};
// primary_number: the primary key's number when a primary-key block must
// come first. nullopt when the total length, a block length or a key number
// does not fit.
std::optional<DecodedPosition> DecodePosition(std::string_view text,
                                              std::optional<int> primary_number,
                                              size_t primary_size, int key_number, size_t key_size);

}  // namespace kor::oracle

#endif
