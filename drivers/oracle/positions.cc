/*
 * Builds and reads a saved record position as a byte string: a header holding the total length at
 * kPositionTotalLength, then an optional primary-key block and a key block. Each block stores its
 * own length as a little-endian 32-bit value at kBlockLength and its key number in one byte at
 * kBlockKeyNumber, with the value following kBlockComponents bytes in. DecodePosition accepts a
 * text only when its size and stored total match exactly the sizes the caller expects.
 */
#include "positions.h"

#include "platform/endian.h"

namespace kor::oracle {

namespace {

// The stored length counts the block header plus the value. The key number is kept in one byte, so
// only its low 8 bits survive.
void AppendBlock(std::string& out, const PositionBlock& b) {
  const size_t start = out.size();
  out.resize(start + kBlockComponents);
  platform::PutLe32(reinterpret_cast<uint8_t*>(&out[start + kBlockLength]),
                    static_cast<uint32_t>(kBlockComponents + b.value.size()));
  out[start + kBlockKeyNumber] = static_cast<char>(b.key_number);
  out += b.value;
}

// The block at `at`, when it is one of `key_number` with a value of `size`.
std::optional<KeyValue> ReadBlock(std::string_view text, size_t& at, int key_number, size_t size) {
  // Rejects a short text, a length other than the expected one, or a different key number; at
  // advances only when the block is accepted.
  if (text.size() < at + kBlockComponents) return std::nullopt;
  const uint32_t length =
      platform::GetLe32(reinterpret_cast<const uint8_t*>(text.data() + at + kBlockLength));
  if (length != kBlockComponents + size || text.size() < at + length) return std::nullopt;
  if (static_cast<uint8_t>(text[at + kBlockKeyNumber]) != static_cast<uint8_t>(key_number))
    return std::nullopt;
  KeyValue value(text.substr(at + kBlockComponents, size));
  at += length;
  return value;
}

}  // namespace

std::string EncodePosition(const std::optional<PositionBlock>& primary, const PositionBlock& key) {
  // The header is zero-filled; its total is written only after every block has been appended.
  std::string out(kPositionFirstBlock, '\0');
  if (primary) AppendBlock(out, *primary);
  AppendBlock(out, key);
  platform::PutLe32(reinterpret_cast<uint8_t*>(&out[kPositionTotalLength]),
                    static_cast<uint32_t>(out.size()));
  return out;
}

std::optional<DecodedPosition> DecodePosition(std::string_view text,
                                              std::optional<int> primary_number,
                                              size_t primary_size, int key_number,
                                              size_t key_size) {
  // With no primary and key_size 8, expected is the header plus the block header plus 8 bytes.
  size_t expected = kPositionFirstBlock + kBlockComponents + key_size;
  if (primary_number) expected += kBlockComponents + primary_size;
  if (text.size() != expected) return std::nullopt;
  if (platform::GetLe32(reinterpret_cast<const uint8_t*>(text.data() + kPositionTotalLength)) !=
      expected)
    return std::nullopt;
  DecodedPosition d;
  size_t at = kPositionFirstBlock;
  if (primary_number) {
    d.primary = ReadBlock(text, at, *primary_number, primary_size);
    if (!d.primary) return std::nullopt;
  }
  auto key = ReadBlock(text, at, key_number, key_size);
  if (!key) return std::nullopt;
  d.key = std::move(*key);
  return d;
}

}  // namespace kor::oracle
