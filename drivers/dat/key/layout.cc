// Key file names, the header and node codecs, and error mapping.
#include <algorithm>

#include "dat/keyfile.h"
#include "system_error.h"

namespace kor::dat {

// Storage failures map through SystemErrorOr, with KOR_ERR_ACCESS_DENIED as the fallback code.
int IoErrorCode(const platform::Status& status) {
  return SystemErrorOr(status, KOR_ERR_ACCESS_DENIED);
}

// Same mapping as IoErrorCode, but the fallback for open failures is KOR_ERR_INVALID_KEY_FILE.
int OpenErrorCode(const platform::Status& status) {
  // A key file that is not there is a key file that is not valid.
  if (status.WindowsError() == KOR_ERR_NOT_FOUND) return KOR_ERR_INVALID_KEY_FILE;
  return SystemErrorOr(status, KOR_ERR_INVALID_KEY_FILE);
}

// Key numbers 1 to 1295 become two base-36 digits after ".K", or ".I" for an index; any other
// number yields an empty name. Example: key 37 gives 37/36 = 1 and 37%36 = 1, so ".K11"; key 10
// gives ".K0A".
std::string KeyFileName(std::string_view DataFile, int key_number, bool index) {
  if (key_number < 1 || key_number > 36 * 36 - 1) return {};
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char extension[] = {'.', index ? 'I' : 'K', kDigits[key_number / 36],
                            kDigits[key_number % 36]};
  return SiblingFileName(DataFile, std::string_view(extension, sizeof extension));
}

// Replaces the extension of the last path component only. A dot before the last slash or backslash
// is ignored, so "dir.v/cust" becomes "dir.v/cust" plus the extension, while "a/cust.dat" loses
// ".dat".
std::string SiblingFileName(std::string_view DataFile, std::string_view extension) {
  size_t base = DataFile.find_last_of("/\\");
  base = base == std::string_view::npos ? 0 : base + 1;
  const size_t dot = DataFile.find_last_of('.');
  std::string name(
      DataFile.substr(0, (dot != std::string_view::npos && dot >= base) ? dot : DataFile.size()));
  return name + std::string(extension);
}

// Field-by-field inverse of Encode: 32-bit and 16-bit fields are little-endian, and flags, PerNode
// and components are single bytes.
KeyHeader KeyHeader::Decode(std::span<const uint8_t, kKeyHeaderSize> b) {
  namespace o = key_header;
  KeyHeader h;
  h.root = GetLe32(&b[o::kRoot]);
  h.entries = GetLe32(&b[o::kEntries]);
  h.nodes = GetLe32(&b[o::kNodes]);
  h.last_leaf = GetLe32(&b[o::kLastLeaf]);
  h.last_record = GetLe32(&b[o::kLastRecord]);
  h.first_record = GetLe32(&b[o::kFirstRecord]);
  h.free_head = GetLe32(&b[o::kFreeHead]);
  h.flags = b[o::kFlags];
  h.PerNode = b[o::kPerNode];
  h.components = b[o::kComponents];
  h.EntryLength = GetLe16(&b[o::kEntryLength]);
  h.depth = GetLe16(&b[o::kDepth]);
  return h;
}

void KeyHeader::Encode(std::span<uint8_t, kKeyHeaderSize> b) const {
  namespace o = key_header;
  PutLe32(&b[o::kRoot], root);
  PutLe32(&b[o::kEntries], entries);
  PutLe32(&b[o::kNodes], nodes);
  PutLe32(&b[o::kLastLeaf], last_leaf);
  PutLe32(&b[o::kLastRecord], last_record);
  PutLe32(&b[o::kFirstRecord], first_record);
  PutLe32(&b[o::kFreeHead], free_head);
  b[o::kFlags] = flags;
  b[o::kPerNode] = PerNode;
  b[o::kComponents] = components;
  PutLe16(&b[o::kEntryLength], EntryLength);
  PutLe16(&b[o::kDepth], depth);
}

// Checks the entry size against the key limits and that PerNode matches it. root and last_leaf
// must lie in 1..nodes, free_head in 0..nodes, and depth in 1..nodes.
int KeyHeader::Validate() const {
  if (EntryLength < kRecnoSize || EntryLength > kMaxKeyLength + kRecnoSize)
    return KOR_ERR_INVALID_KEY_FILE;
  if (PerNode != EntriesPerNode(EntryLength)) return KOR_ERR_INVALID_KEY_FILE;
  if (nodes == 0 || root == 0 || root > nodes) return KOR_ERR_INVALID_KEY_FILE;
  if (last_leaf == 0 || last_leaf > nodes || free_head > nodes) return KOR_ERR_INVALID_KEY_FILE;
  if (depth == 0 || depth > nodes) return KOR_ERR_INVALID_KEY_FILE;
  return KOR_OK;
}

// count is one byte on disk. The range checks against per_ and the node total are done by callers
// such as ReadNode.
KeyNode KeyNode::Decode(std::span<const uint8_t, kKeyBlockSize> b) {
  namespace o = key_node;
  KeyNode n;
  n.count = b[o::kCount];
  n.next = GetLe32(&b[o::kNext]);
  n.prev = GetLe32(&b[o::kPrev]);
  n.parent = GetLe32(&b[o::kParent]);
  std::copy_n(b.begin() + o::kEntries, kNodePayload, n.data.begin());
  return n;
}

void KeyNode::Encode(std::span<uint8_t, kKeyBlockSize> b) const {
  namespace o = key_node;
  b[o::kCount] = count;
  PutLe32(&b[o::kNext], next);
  PutLe32(&b[o::kPrev], prev);
  PutLe32(&b[o::kParent], parent);
  std::copy(data.begin(), data.end(), b.begin() + o::kEntries);
}

}  // namespace kor::dat
