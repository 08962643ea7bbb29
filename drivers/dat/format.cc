/*
 * Converts the DAT data file's header, field, key, picture and array descriptors between in-memory
 * structs and little-endian byte images at the named offsets, and derives the memo file's name.
 * SealHeader and OpenHeader wrap EncodeHeader and DecodeHeader. Sealing clears the checksum,
 * encodes, and for an owner-protected file sums the clear image and then scrambles it. Opening
 * unscrambles a copy before it checks the signature and checksum. The Append functions grow a
 * caller's vector in place, and each Decode function walks a shared position through a span,
 * advancing it only on success, so descriptors must be read back in the order they were appended.
 */
#include "format.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"

namespace kor::dat {

namespace {
// Copies all N bytes as they are, with no terminator added, because the header's text fields are
// fixed width.
template <size_t N>
void PutText(uint8_t* p, const std::array<char, N>& text) {
  std::memcpy(p, text.data(), N);
}
template <size_t N>
std::array<char, N> GetText(const uint8_t* p) {
  std::array<char, N> out;
  std::memcpy(out.data(), p, N);
  return out;
}
}  // namespace

// Cuts at the first NUL within n bytes, then strips trailing spaces only. For example, "AB  \0xx"
// with n = 7 gives "AB". Leading spaces are kept.
std::string Trimmed(const char* text, size_t n) {
  size_t len = 0;
  while (len < n && text[len] != '\0') ++len;
  while (len > 0 && text[len - 1] == ' ') --len;
  return std::string(text, len);
}

// The zero-initialised image always gets the constant signature. The checksum is copied from h as
// given, which is why SealHeader clears it first.
HeaderBytes EncodeHeader(const Header& h) {
  HeaderBytes b{};
  Put16(&b[hdr::kSignature], kSignature);
  Put16(&b[hdr::kFlags], h.flags);
  b[hdr::kKeys] = h.nkeys;
  Put32(&b[hdr::kRecords], h.records);
  Put32(&b[hdr::kDeleted], h.deleted);
  Put16(&b[hdr::kFields], h.nfields);
  Put16(&b[hdr::kPictures], h.npictures);
  Put16(&b[hdr::kArrays], h.narrays);
  Put16(&b[hdr::kRecLen], h.reclen);
  Put32(&b[hdr::kOffset], h.offset);
  Put32(&b[hdr::kLastLive], h.last_live);
  Put32(&b[hdr::kFirstLive], h.first_live);
  Put32(&b[hdr::kDeletedHead], h.deleted_head);
  PutText(&b[hdr::kReserved], h.reserved);
  PutText(&b[hdr::kMemoName], h.memo_name);
  PutText(&b[hdr::kPrefix], h.prefix);
  PutText(&b[hdr::kPrefixWork], h.prefix_work);
  Put16(&b[hdr::kMemoLen], h.memo_len);
  std::memcpy(&b[hdr::kZero], h.zero.data(), h.zero.size());
  Put32(&b[hdr::kTime], h.time);
  Put32(&b[hdr::kDate], h.date);
  Put16(&b[hdr::kChecksum], h.checksum);
  return b;
}

// Does not read or check the signature, because Header has no field for it. OpenHeader performs
// that check.
Header DecodeHeader(std::span<const uint8_t, hdr::kSize> b) {
  Header h;
  h.flags = Get16(&b[hdr::kFlags]);
  h.nkeys = b[hdr::kKeys];
  h.records = Get32(&b[hdr::kRecords]);
  h.deleted = Get32(&b[hdr::kDeleted]);
  h.nfields = Get16(&b[hdr::kFields]);
  h.npictures = Get16(&b[hdr::kPictures]);
  h.narrays = Get16(&b[hdr::kArrays]);
  h.reclen = Get16(&b[hdr::kRecLen]);
  h.offset = Get32(&b[hdr::kOffset]);
  h.last_live = Get32(&b[hdr::kLastLive]);
  h.first_live = Get32(&b[hdr::kFirstLive]);
  h.deleted_head = Get32(&b[hdr::kDeletedHead]);
  h.reserved = GetText<12>(&b[hdr::kReserved]);
  h.memo_name = GetText<12>(&b[hdr::kMemoName]);
  h.prefix = GetText<3>(&b[hdr::kPrefix]);
  h.prefix_work = GetText<3>(&b[hdr::kPrefixWork]);
  h.memo_len = Get16(&b[hdr::kMemoLen]);
  std::memcpy(h.zero.data(), &b[hdr::kZero], h.zero.size());
  h.time = Get32(&b[hdr::kTime]);
  h.date = Get32(&b[hdr::kDate]);
  h.checksum = Get16(&b[hdr::kChecksum]);
  return h;
}

// Sums in 32 bits and keeps the low 16. Owner "AB" gives 0x7F7F + 0x4241 = 0xC1C0, and "ABC" gives
// the same key. An empty owner yields 0x7F7F.
uint16_t ScrambleKey(std::string_view owner) {
  uint32_t key = 0x7F7F;
  for (size_t i = 0; i + 1 < owner.size(); i += 2)
    key += static_cast<uint8_t>(owner[i]) | (static_cast<uint8_t>(owner[i + 1]) << 8);
  return static_cast<uint16_t>(key);
}

// The key's low byte goes to even positions and its high byte to odd ones. With 81 bytes the
// loop's last word is bytes 78–79, so byte 80 is untouched.
void Scramble(std::span<uint8_t> bytes, uint16_t key) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    bytes[i] ^= static_cast<uint8_t>(key);
    bytes[i + 1] ^= static_cast<uint8_t>(key >> 8);
  }
}

// Bytes 83 and 84 are skipped. The other 83 bytes sum to at most 83 × 255 = 21165, so the 16-bit
// cast never actually wraps.
uint16_t HeaderChecksum(std::span<const uint8_t, hdr::kSize> bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < hdr::kSize; ++i)
    if (i != hdr::kChecksum && i != hdr::kChecksum + 1) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

// Only time and date change. The caller chooses which header writes get stamped.
void StampHeader(Header* h) {
  h->time = static_cast<uint32_t>(platform::TimeOfDay());
  h->date = static_cast<uint32_t>(platform::DateCount(platform::Today()));
}

// Bytes not written stay zero; the image is just the signature and the free-chain head.
std::array<uint8_t, memo::kHeaderSize> memo::EncodeHeader(uint32_t free_head) {
  std::array<uint8_t, kHeaderSize> h{};
  Put16(&h[kSignature], kMagic);
  Put32(&h[kFreeHead], free_head);
  return h;
}

// Drops everything from the last dot of the base name and appends ".MEM", so "cust.dat" becomes
// "cust.MEM" and a name with no dot simply gains the extension. The directory is joined back only
// when the input contains a slash or backslash.
std::string MemoFileName(std::string_view DataFile) {
  std::string base = platform::BaseName(DataFile);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  const std::string file = base + ".MEM";
  return DataFile.find_first_of("/\\") == std::string_view::npos
             ? file
             : platform::JoinPath(platform::DirName(DataFile), file);
}

// Works on a copy so the caller's header keeps its checksum. The checksum must be computed over
// the clear image before scrambling, and it sits at 83–84, beyond the scrambled words. Unprotected
// files store a checksum of 0.
HeaderBytes SealHeader(const Header& h, bool has_key, uint16_t key) {
  Header copy = h;
  copy.checksum = 0;
  HeaderBytes b = EncodeHeader(copy);
  if (has_key) {
    Put16(&b[hdr::kChecksum], HeaderChecksum(b));
    Scramble(std::span<uint8_t>(b.data(), hdr::kScrambled), key);
  }
  return b;
}

// Copies the input because it is const and must be unscrambled in place. The signature at offset 0
// is only readable after unscrambling. On any failure *out is left untouched, and without a key no
// checksum is compared.
int OpenHeader(std::span<const uint8_t, hdr::kSize> bytes, bool has_key, uint16_t key,
               Header* out) {
  HeaderBytes b;
  std::memcpy(b.data(), bytes.data(), hdr::kSize);
  if (has_key) Scramble(std::span<uint8_t>(b.data(), hdr::kScrambled), key);
  if (Get16(&b[hdr::kSignature]) != kSignature) return KOR_ERR_INVALID_DATA;
  if (has_key && HeaderChecksum(b) != Get16(&b[hdr::kChecksum])) return KOR_ERR_INVALID_DATA;
  *out = DecodeHeader(b);
  return 0;
}

// "CUS:CUSTOMERNAME" keeps its first 16 characters. "AB:" + rest gives at most 15 characters,
// padded to 16. "ABCD:X" becomes "ABC:X". A name with no colon is simply cut or padded to 16.
std::array<char, 16> DescriptorName(std::string_view full) {
  size_t colon = full.find(':');
  if (colon == std::string_view::npos) return Padded<16>(full);
  std::string_view prefix = full.substr(0, colon);
  std::string_view rest = full.substr(colon + 1);
  std::string name;
  if (prefix.size() == 3) {
    name = std::string(full.substr(0, 16));
  } else {
    name = std::string(prefix.substr(0, 3)) + ":" + std::string(rest.substr(0, 12));
  }
  return Padded<16>(name);
}

// out must hold fd::kSize bytes. The name is padded or cut to 16 directly, not through
// DescriptorName.
void EncodeField(const FieldDescriptor& f, uint8_t out[fd::kSize]) {
  out[fd::kType] = f.type;
  auto name = Padded<16>(f.name);
  std::memcpy(out + fd::kName, name.data(), 16);
  Put16(out + fd::kOffset, f.offset);
  Put16(out + fd::kElemSize, f.elem_size);
  out[fd::kDigits] = f.digits;
  out[fd::kPlaces] = f.places;
  Put16(out + fd::kArray, f.array);
  Put16(out + fd::kPicture, f.picture);
}

// Trailing spaces and anything past 16 characters are lost, so a name does not always round-trip.
FieldDescriptor DecodeField(const uint8_t in[fd::kSize]) {
  FieldDescriptor f;
  f.type = in[fd::kType];
  f.name = Trimmed(reinterpret_cast<const char*>(in + fd::kName), 16);
  f.offset = Get16(in + fd::kOffset);
  f.elem_size = Get16(in + fd::kElemSize);
  f.digits = in[fd::kDigits];
  f.places = in[fd::kPlaces];
  f.array = Get16(in + fd::kArray);
  f.picture = Get16(in + fd::kPicture);
  return f;
}

// Two components take 19 + 2 × 6 = 31 bytes.
size_t KeyDescriptorSize(size_t n) { return kd::kSize + n * kd::comp::kBytes; }

// p is taken after resize because resizing may move the buffer. The component count is stored in a
// single byte.
void AppendKey(const KeyDescriptor& k, std::vector<uint8_t>* out) {
  size_t base = out->size();
  out->resize(base + KeyDescriptorSize(k.components.size()));
  uint8_t* p = out->data() + base;
  p[kd::kCount] = static_cast<uint8_t>(k.components.size());
  auto name = Padded<16>(k.name);
  std::memcpy(p + kd::kName, name.data(), 16);
  p[kd::kFlags] = k.flags;
  p[kd::kLength] = k.length;
  uint8_t* c = p + kd::kSize;
  for (const auto& comp : k.components) {
    c[kd::comp::kType] = comp.type;
    Put16(c + kd::comp::kField, comp.field);
    Put16(c + kd::comp::kOffset, comp.offset);
    c[kd::comp::kSize] = comp.size;
    c += kd::comp::kBytes;
  }
}

// Checks the fixed part first so the count byte can be read, then checks the whole descriptor.
// *out is cleared of old components so a reused descriptor is not appended to.
bool DecodeKey(std::span<const uint8_t> bytes, size_t* pos, KeyDescriptor* out) {
  if (*pos + kd::kSize > bytes.size()) return false;
  const uint8_t* p = bytes.data() + *pos;
  size_t n = p[kd::kCount];
  if (*pos + KeyDescriptorSize(n) > bytes.size()) return false;
  out->name = Trimmed(reinterpret_cast<const char*>(p + kd::kName), 16);
  out->flags = p[kd::kFlags];
  out->length = p[kd::kLength];
  out->components.clear();
  const uint8_t* c = p + kd::kSize;
  for (size_t i = 0; i < n; ++i, c += kd::comp::kBytes) {
    KeyComponentDescriptor comp;
    comp.type = c[kd::comp::kType];
    comp.field = Get16(c + kd::comp::kField);
    comp.offset = Get16(c + kd::comp::kOffset);
    comp.size = c[kd::comp::kSize];
    out->components.push_back(comp);
  }
  *pos += KeyDescriptorSize(n);
  return true;
}

// The length counts the NUL: "9.99" is written as 05 00 '9' '.' '9' '9' 00, 7 bytes in all.
void AppendPicture(std::string_view text, std::vector<uint8_t>* out) {
  size_t base = out->size();
  out->resize(base + 2 + text.size() + 1);
  Put16(out->data() + base, static_cast<uint16_t>(text.size() + 1));
  std::memcpy(out->data() + base + 2, text.data(), text.size());
  (*out)[base + 2 + text.size()] = 0;
}

// A length of 0 is rejected since it must include the NUL. The text is the first len − 1 bytes,
// and the final byte is skipped without being checked.
bool DecodePicture(std::span<const uint8_t> bytes, size_t* pos, std::string* out) {
  if (*pos + 2 > bytes.size()) return false;
  size_t len = Get16(bytes.data() + *pos);
  if (len == 0 || *pos + 2 + len > bytes.size()) return false;
  out->assign(reinterpret_cast<const char*>(bytes.data() + *pos + 2), len - 1);
  *pos += 2 + len;
  return true;
}

// The total dimension count comes from dims.size(), while own_dims is stored as given. Two
// dimensions take 6 + 2 × 4 = 14 bytes.
void AppendArray(const ArrayDescriptor& a, std::vector<uint8_t>* out) {
  size_t base = out->size();
  out->resize(base + ad::kSize + a.dims.size() * ad::kDimBytes);
  uint8_t* p = out->data() + base;
  Put16(p + ad::kOwnDims, a.own_dims);
  Put16(p + ad::kTotalDims, static_cast<uint16_t>(a.dims.size()));
  Put16(p + ad::kElemSize, a.elem_size);
  uint8_t* d = p + ad::kSize;
  for (const auto& dim : a.dims) {
    Put16(d + ad::kDimCount, dim.count);
    Put16(d + ad::kDimStride, dim.stride);
    d += ad::kDimBytes;
  }
}

// Rejects more than ad::kMaxDims (4) dimensions before the size check, and advances *pos only
// after every dimension has been read.
bool DecodeArray(std::span<const uint8_t> bytes, size_t* pos, ArrayDescriptor* out) {
  if (*pos + ad::kSize > bytes.size()) return false;
  const uint8_t* p = bytes.data() + *pos;
  size_t total = Get16(p + ad::kTotalDims);
  if (total > ad::kMaxDims || *pos + ad::kSize + total * ad::kDimBytes > bytes.size()) return false;
  out->own_dims = Get16(p + ad::kOwnDims);
  out->elem_size = Get16(p + ad::kElemSize);
  out->dims.clear();
  const uint8_t* d = p + ad::kSize;
  for (size_t i = 0; i < total; ++i, d += ad::kDimBytes)
    out->dims.push_back({Get16(d + ad::kDimCount), Get16(d + ad::kDimStride)});
  *pos += ad::kSize + total * ad::kDimBytes;
  return true;
}

}  // namespace kor::dat
