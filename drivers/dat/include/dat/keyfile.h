// Key files of the record-file driver: one B+-tree of fixed-length entries per
// key, in 512-byte blocks.
//
//   block 0        35-byte header (KeyHeader; rest of the block unused, zero)
//   block n >= 1   node: count (1), next (4), previous (4), parent (4), then
//                  `count` entries from offset 13; entries beyond count are zero
//   entry          4-byte number + key value (key length bytes). In a leaf the
//                  number is a record number; in a branch it is a child node and
//                  the value is the highest key value of that child's subtree.
//
// Every integer is little-endian. Entries are kept in ascending order of key
// value (unsigned byte comparison of the encoded value), equal values in
// ascending record number. Every function answers an int: 0 for success,
// otherwise one of the runtime's codes (kor/errors.h) or an operating-system
// error of 18 or lower. Nothing throws. The codes this module answers:
//   KOR_ERR_ACCESS_DENIED     an I/O failure whose system error is above 18
//   KOR_ERR_NO_RECORD         a cursor ran off either end
//   KOR_ERR_RECORD_NOT_FOUND  an exact search missed, an n-th entry out of range
//   KOR_ERR_INVALID_KEY_FILE  missing, unreadable, corrupt or not matching its
//                             declaration
//   KOR_ERR_BAD_COMPONENT     a component lies outside the record buffer
//   KOR_ERR_KEY_TOO_LONG      the component sizes add up to more than
//                             kMaxKeyLength
//
// This header is part of the driver's public surface (with dat/rebuild.h and
// dat/check.h): the bulk-build benchmark drives key files directly.
//
// Ownership and threads: a KeyFile belongs to one key of one open table and
// is used by one thread at a time (the runtime serialises a file's calls).
#ifndef KOR_DRIVERS_DAT_INCLUDE_DAT_KEYFILE_H
#define KOR_DRIVERS_DAT_INCLUDE_DAT_KEYFILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kor/errors.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/status.h"

namespace kor::dat {

// Maps a failed platform call on a key file to the code the driver reports:
// the Windows error when it is 1..18, else KOR_ERR_ACCESS_DENIED. (Opening
// uses OpenErrorCode.)
int IoErrorCode(const platform::Status& status);
// Opening a key file: the Windows error when it is 1..18 and not
// KOR_ERR_NOT_FOUND, else KOR_ERR_INVALID_KEY_FILE.
int OpenErrorCode(const platform::Status& status);

// ---------------------------------------------------------------------------
// On-disk layout.
// ---------------------------------------------------------------------------
inline constexpr size_t kKeyBlockSize = 512;
inline constexpr size_t kKeyHeaderSize = 35;
inline constexpr size_t kNodeHeaderSize = 13;
inline constexpr size_t kNodePayload = kKeyBlockSize - kNodeHeaderSize;  // 499
inline constexpr size_t kMaxKeyLength = 245;
inline constexpr size_t kRecnoSize = 4;

// Offsets in block 0.
namespace key_header {
inline constexpr size_t kRoot = 0;          // 4: root node number
inline constexpr size_t kEntries = 4;       // 4: number of entries
inline constexpr size_t kNodes = 8;         // 4: nodes allocated (highest node number)
inline constexpr size_t kLastLeaf = 12;     // 4: last (rightmost) leaf
inline constexpr size_t kLastRecord = 16;   // 4: record number of the last entry
inline constexpr size_t kFirstRecord = 20;  // 4: record number of the first entry
inline constexpr size_t kFreeHead = 24;     // 4: first free node, 0 = none
inline constexpr size_t kFlags = 28;        // 1: KeyFlag bits
inline constexpr size_t kPerNode = 29;      // 1: entries per node = 499 / entry length
inline constexpr size_t kComponents = 30;   // 1: number of components
inline constexpr size_t kEntryLength = 31;  // 2: key length + 4
inline constexpr size_t kDepth = 33;        // 2: levels; 1 = the root is a leaf
}  // namespace key_header

// Offsets in a node block.
namespace key_node {
inline constexpr size_t kCount = 0;     // 1
inline constexpr size_t kNext = 1;      // 4: next node at the same level, 0 = none
inline constexpr size_t kPrev = 5;      // 4: previous node at the same level, 0 = none
inline constexpr size_t kParent = 9;    // 4: 0 for the root
inline constexpr size_t kEntries = 13;  // entries, entry length each
}  // namespace key_node

// Header flag byte (offset 28).
enum KeyFlag : uint8_t {
  kKeyFlagIndex = 0x01,       // an INDEX: never maintained by record writes
  kKeyFlagDuplicates = 0x10,  // duplicates allowed (set for an INDEX as well)
  kKeyFlagNoCase = 0x20,      // case-insensitive
  kKeyFlagBlanks = 0x40,      // blank values are included (the key is not optional)
};
// The flags OPEN compares against the declaration.
inline constexpr uint8_t kKeyFlagsChecked = kKeyFlagDuplicates | kKeyFlagNoCase | kKeyFlagBlanks;

// Key file bytes are little-endian (platform/endian.h).
using platform::GetLe16;
using platform::GetLe32;
using platform::PutLe16;
using platform::PutLe32;

// Entries per node for an entry length (499 / entry length).
inline constexpr unsigned EntriesPerNode(unsigned EntryLength) {
  return EntryLength == 0 ? 0 : static_cast<unsigned>(kNodePayload / EntryLength);
}

// The decoded header block.
struct KeyHeader {
  uint32_t root = 1;
  uint32_t entries = 0;
  uint32_t nodes = 1;
  uint32_t last_leaf = 1;
  uint32_t last_record = 0;
  uint32_t first_record = 0;
  uint32_t free_head = 0;
  uint8_t flags = 0;
  uint8_t PerNode = 0;
  uint8_t components = 0;
  uint16_t EntryLength = 4;
  uint16_t depth = 1;

  // Reads/writes the first kKeyHeaderSize bytes of block.
  static KeyHeader Decode(std::span<const uint8_t, kKeyHeaderSize> bytes);
  void Encode(std::span<uint8_t, kKeyHeaderSize> bytes) const;
  // 0, or KOR_ERR_INVALID_KEY_FILE when the fields contradict each other
  // (per-node count not 499 / entry length, root/last leaf/free head outside 1..nodes, depth 0 or
  // above the node count, entry length outside 4..249).
  int Validate() const;
};

// A decoded node. `data` holds the entry area (kNodePayload bytes).
struct KeyNode {
  uint8_t count = 0;
  uint32_t next = 0;
  uint32_t prev = 0;
  uint32_t parent = 0;
  std::array<uint8_t, kNodePayload> data{};

  static KeyNode Decode(std::span<const uint8_t, kKeyBlockSize> block);
  void Encode(std::span<uint8_t, kKeyBlockSize> block) const;
  // Entry i (EntryLength bytes) and its number / value parts.
  uint8_t* entry(size_t i, size_t EntryLength) { return data.data() + i * EntryLength; }
  const uint8_t* entry(size_t i, size_t EntryLength) const { return data.data() + i * EntryLength; }
  uint32_t number(size_t i, size_t EntryLength) const { return GetLe32(entry(i, EntryLength)); }
};

// ---------------------------------------------------------------------------
// File names.
// ---------------------------------------------------------------------------
// A file beside a table's data file: the data file's name with its extension
// (the text after the last '.' of the last path component) replaced by
// `extension` (".BLD", ".T00", ".K01"), or given one when it has none.
std::string SiblingFileName(std::string_view DataFile, std::string_view extension);
// The data file's name with its extension replaced by 'K' (an INDEX: 'I') and
// the 1-based key number in two base-36 digits: PEOPLE.DAT, key 10 ->
// PEOPLE.K0A; as an INDEX -> PEOPLE.I0A; key 36 -> PEOPLE.K10. A name
// without an extension gets one. Empty when number is outside 1..1295.
std::string KeyFileName(std::string_view DataFile, int key_number, bool index);

// ---------------------------------------------------------------------------
// Key declaration and value encoding.
// ---------------------------------------------------------------------------
// Field type codes as the data file's descriptors store them.
enum DatFieldType : uint8_t {
  kDatUnmapped = 0,  // a runtime type without a DAT code: bytes copied as they are
  kDatLong = 1,      // 32-bit integer
  kDatReal = 2,      // 8-byte IEEE real
  kDatString = 3,
  kDatPicture = 4,  // string with a picture
  kDatByte = 5,
  kDatShort = 6,  // 16-bit integer
  kDatGroup = 7,
  kDatDecimal = 8,  // packed decimal, sign in the top bit of the first byte
};

struct KeyComponent {
  uint8_t type = kDatString;  // DatFieldType
  uint32_t offset = 0;        // in the record buffer
  uint8_t size = 0;           // element size: bytes this component takes in the key
  bool descending = false;    // encoded the same way: the format keeps every key ascending
};

// The runtime's text services used on string and group components, in place.
// upper: Kor$isfupper; collate: Kor$isfconvert; oem_collate: Kor$isfoemconvert.
struct KeyText {
  void (*upper)(char* text, int32_t len) = nullptr;
  void (*collate)(char* text, int32_t len) = nullptr;
  void (*oem_collate)(char* text, int32_t len) = nullptr;
};
// Bound to the runtime's Kor$ services (the driver's choice; needs libkrun).
const KeyText& RuntimeKeyText();
// Bound to the platform code pages directly (ANSI 1254 upper case and
// collation, CP857 collation for OEM files): for the table checker, tools
// and tests.
const KeyText& PlatformKeyText();

struct KeyDecl {
  std::vector<KeyComponent> components;
  bool duplicates = false;        // duplicates allowed
  bool optional = false;          // records whose components are all blank get no entry
  bool nocase = false;            // string components upper-cased before collation
  bool index = false;             // an INDEX (implies duplicates in the flag byte)
  bool oem = false;               // the table has the OEM attribute: OEM collation
  const KeyText* text = nullptr;  // nullptr: strings are copied without transform

  // Sum of the component sizes.
  unsigned KeyLength() const;
  unsigned EntryLength() const { return KeyLength() + kRecnoSize; }
  // The header flag byte this declaration stands for.
  uint8_t flags() const;
  // 0, or KOR_ERR_KEY_TOO_LONG when the key is longer than kMaxKeyLength.
  int Validate() const;
};

// Builds the key value (decl.KeyLength() bytes) from a record buffer:
// byte copied; 16/32-bit integers big-endian with the sign bit inverted;
// reals: negative -> all bytes inverted, most significant first, else the top
// bit of the most significant byte set; packed decimals: negative (top bit of
// byte 0) -> every byte inverted, else the top bit of byte 0 set; strings and
// groups copied, upper-cased for a case-insensitive key, then the collation
// transform (OEM variant for an OEM table). The result compares correctly
// with memcmp. KOR_ERR_BAD_COMPONENT when a component lies outside the record,
// KOR_ERR_KEY_TOO_LONG when too long.
int EncodeKey(const KeyDecl& decl, std::span<const uint8_t> record, std::span<uint8_t> out);
// Convenience: a fresh vector.
int EncodeKey(const KeyDecl& decl, std::span<const uint8_t> record, std::vector<uint8_t>* out);

// True when every component of the record is blank: strings, pictures and
// groups all spaces (a group may also hold NUL bytes), numbers zero (a packed
// decimal with every digit zero, whatever its sign). Such a record gets no
// entry in an optional key. Components outside the record count as blank.
bool IsBlankKey(const KeyDecl& decl, std::span<const uint8_t> record);

// ---------------------------------------------------------------------------
// Storage under a key file.
// ---------------------------------------------------------------------------
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // *got < out.size() only at end of file.
  virtual platform::Status ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) = 0;
  virtual platform::Status WriteAt(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual platform::Status Flush() = 0;
  // Cuts the store to size bytes (used by create).
  virtual platform::Status Truncate(uint64_t size) = 0;
  // The file underneath, when there is one.
  virtual platform::File* file() { return nullptr; }
};

// Every write of a key file may have to go through the transaction journal
// first; the hook does the write (journal, then file.WriteAt).
using KeyWriteHook = std::function<platform::Status(platform::File& file, uint64_t offset,
                                                    std::span<const uint8_t> data)>;

// A platform file; writes through the hook when one is set.
class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(platform::File file) : file_(std::move(file)) {}
  void SetWriteHook(KeyWriteHook hook) { hook_ = std::move(hook); }
  platform::Status ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) override;
  platform::Status WriteAt(uint64_t offset, std::span<const uint8_t> data) override;
  platform::Status Flush() override;
  platform::Status Truncate(uint64_t size) override;
  platform::File* file() override { return &file_; }

 private:
  platform::File file_;
  KeyWriteHook hook_;
};

// A byte vector (tests, and building a key before it is written out).
// FailWriteAt: the n-th write from now (1-based) fails with EIO; 0 = never.
class MemoryKeyStore final : public KeyStore {
 public:
  std::vector<uint8_t>& bytes() { return bytes_; }
  void FailWriteAt(uint64_t n) { fail_at_ = n == 0 ? 0 : writes_ + n; }
  platform::Status ReadAt(uint64_t offset, std::span<uint8_t> out, size_t* got) override;
  platform::Status WriteAt(uint64_t offset, std::span<const uint8_t> data) override;
  platform::Status Flush() override { return {}; }
  platform::Status Truncate(uint64_t size) override;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t writes_ = 0;
  uint64_t fail_at_ = 0;
};

// ---------------------------------------------------------------------------
// The key file.
// ---------------------------------------------------------------------------
struct KeyEntry {
  uint32_t recno = 0;
  std::vector<uint8_t> value;  // key length bytes
};

// Result of a search.
enum SearchResult : int {
  kSearchHit = 0,      // an entry with the sought value (and record number) exists
  kSearchBefore = 1,   // positioned before the first larger entry
  kSearchPastEnd = 2,  // every entry is smaller: positioned after the last entry
};

struct SearchHit {
  int result = kSearchPastEnd;
  uint32_t leaf = 0;   // the leaf reached
  uint16_t index = 0;  // the entry found, or the gap before which the sought entry would go
};

// A position in key order for sequences. Copyable: a probe (BOF/EOF) steps a
// copy. The cursor remembers the leaf and index it stands in, and the entry
// (or the sought key of a gap) so that it can re-find its place by value when
// the tree changed since: the key file changed through this object, another
// station changed the header (deny-none), or the caller marked it.
struct KeyCursor {
  enum class Where : uint8_t {
    kNone,         // not positioned: every step answers KOR_ERR_NO_RECORD
    kBeforeFirst,  // Next gives the first entry
    kAfterLast,    // Prev gives the last entry
    kGap,          // between entries: Next gives the first entry >= key
    kOnEntry,      // on `key`: Next/Prev give its neighbours
  };
  Where where = Where::kNone;
  KeyEntry key;  // the entry stood on, or the sought (value, recno) of a gap
  uint32_t leaf = 0;
  uint16_t index = 0;
  uint64_t stamp = 0;   // KeyFile::stamp() when leaf/index were valid
  bool resync = false;  // set by the caller (e.g. after a failed record read)

  void MarkForResearch() { resync = true; }
};

class KeyFile {
 public:
  KeyFile();
  ~KeyFile();
  KeyFile(KeyFile&&) noexcept;
  KeyFile& operator=(KeyFile&&) noexcept;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;

  // Creates (truncates) the key file empty: header block and node 1 as an
  // empty leaf, depth 1. The file stays open. KOR_ERR_KEY_TOO_LONG for a key
  // too long.
  static int Create(std::string_view path, const KeyDecl& decl,
                    const platform::OpenOptions& options, KeyFile* out);
  static int Create(std::unique_ptr<KeyStore> store, const KeyDecl& decl, KeyFile* out);

  // Opens an existing key file and reads the header and the root.
  // KOR_ERR_INVALID_KEY_FILE when the file is missing, unreadable, corrupt, or
  // its header does not match decl (component count, entry length, the
  // duplicate/case/blank flags); an operating-system error of 18 or lower
  // (not KOR_ERR_NOT_FOUND) is answered as is.
  static int Open(std::string_view path, const KeyDecl& decl, const platform::OpenOptions& options,
                  KeyFile* out);
  static int Open(std::unique_ptr<KeyStore> store, const KeyDecl& decl, KeyFile* out);

  // The OPEN entry-count check: KOR_ERR_INVALID_KEY_FILE when the key
  // includes blank values and its entry count differs from live_records. The
  // caller skips it under IGNORECORRUPTIONS.
  int VerifyEntryCount(uint32_t live_records);

  bool is_open() const { return store_ != nullptr; }
  int Close();
  int Flush();
  KeyStore* store() { return store_.get(); }
  // For a FileKeyStore: route writes through the journal.
  void SetWriteHook(KeyWriteHook hook);

  const KeyDecl& decl() const { return decl_; }
  const KeyHeader& header() const { return header_; }
  unsigned KeyLength() const { return key_length_; }
  unsigned EntryLength() const { return entry_length_; }
  unsigned PerNode() const { return per_node_; }

  // Deny-none: header and root are re-read before every search and step
  // (once per operation; EndOperation ends the operation).
  void SetShared(bool shared);
  bool shared() const { return shared_; }
  // The end-of-operation hook: forget the remembered search leaf and the
  // trust in the cached header and root.
  void EndOperation();
  // The file's bytes changed behind this object's back (a rollback put saved
  // bytes back): every cached image (header, root, nodes) is forgotten and
  // the next operation reads them afresh.
  void Invalidate();
  // Re-reads header and root when shared and not trusted yet. Answers 0 or
  // an error; stamp() moves when they changed.
  int Refresh();
  // Moves whenever the tree may have changed (own writes, another station's
  // header change). Cursors compare it with their own stamp.
  uint64_t stamp() const { return stamp_; }

  // Encodes a record's value for this key (see EncodeKey).
  int Encode(std::span<const uint8_t> record, std::vector<uint8_t>* value) const;
  bool IsBlank(std::span<const uint8_t> record) const { return IsBlankKey(decl_, record); }

  // Entry count from a fresh header.
  int Count(uint32_t* entries);

  // Search for (value, recno). recno 0 or any_record: the first entry with
  // the value is a hit whatever its record number. Equal values with a
  // smaller record number than sought are passed over.
  int Search(std::span<const uint8_t> value, uint32_t recno, bool any_record, SearchHit* hit);
  // Duplicate test: is there an entry with this value (any record number)?
  int Contains(std::span<const uint8_t> value, bool* found);

  // Inserts (value, recno). The caller decides uniqueness (Contains) first.
  int Insert(std::span<const uint8_t> value, uint32_t recno);
  // Removes exactly (value, recno); KOR_ERR_RECORD_NOT_FOUND when absent.
  // (recno 0 removes the first entry with the value.)
  int Remove(std::span<const uint8_t> value, uint32_t recno);

  // Cursor positioning. The positioning calls answer 0 (or an error); the
  // steps answer 0 with *out filled, KOR_ERR_NO_RECORD when they run off the
  // end.
  void SetBeforeFirst(KeyCursor* cursor) const;
  void SetAfterLast(KeyCursor* cursor) const;
  // Before the first entry >= (value, recno): Next gives it, Prev gives the
  // last entry below it. Backward starts on equal values use recno 0xFFFFFFFF.
  // To make the next step return one exact entry (value, r) — a reset to a
  // position — use SeekGap(value, r) going forward, SeekGap(value, r + 1)
  // going backward.
  int SeekGap(std::span<const uint8_t> value, uint32_t recno, KeyCursor* cursor);
  // On exactly (value, recno) — recno 0: the first entry with the value,
  // whose record number the cursor's key then holds; KOR_ERR_RECORD_NOT_FOUND
  // when there is none. Next/Prev then give its neighbours.
  int SeekExact(std::span<const uint8_t> value, uint32_t recno, KeyCursor* cursor);
  // On the n-th entry in key order (1-based); KOR_ERR_RECORD_NOT_FOUND when n
  // is 0 or above the count.
  int SeekNth(uint32_t n, KeyCursor* cursor, KeyEntry* out);
  int Next(KeyCursor* cursor, KeyEntry* out);
  int Prev(KeyCursor* cursor, KeyEntry* out);
  // The entry under a kOnEntry cursor without moving (after a re-search, when
  // it is still there); KOR_ERR_NO_RECORD when the cursor is not on an entry.
  int Current(KeyCursor* cursor, KeyEntry* out);

  // POINTER_KEY: 1-based rank of the first entry with this record number
  // along the leaf chain; 0 when no entry has it.
  int Rank(uint32_t recno, uint32_t* rank);

  // Ascending load: appends an entry not smaller than the last one (falls
  // back to Insert otherwise). Every leaf but the last ends full.
  int Append(std::span<const uint8_t> value, uint32_t recno);

  // Bottom-up build of the whole tree from `count` entries delivered in key
  // order by next_entry (recno + value into the span, entry length bytes;
  // answers 0 or an error). Replaces the file's content: nodes are numbered
  // root first, level by level; every node is full except the last of its
  // level. on_equal (optional) is told of neighbouring leaf entries with
  // equal values (earlier record, later record).
  int BulkLoad(uint32_t count, const std::function<int(std::span<uint8_t> entry)>& next_entry,
               const std::function<void(uint32_t earlier, uint32_t later)>& on_equal = {});

  // Full consistency check for the table checker (dat/check.h): entry order
  // across leaves, entry counts, node count, sibling and parent links,
  // separators, the free list, uniform depth, header summary fields. Empty
  // when sound.
  std::vector<std::string> Check();

 private:
  class Tree;
  friend class Tree;
  int Attach(std::unique_ptr<KeyStore> store, const KeyDecl& decl, bool create);

  std::unique_ptr<KeyStore> store_;
  KeyDecl decl_;
  unsigned key_length_ = 0;
  unsigned entry_length_ = kRecnoSize;
  unsigned per_node_ = 0;
  KeyHeader header_;
  std::array<uint8_t, kKeyHeaderSize> header_image_{};
  std::array<uint8_t, kKeyBlockSize> root_image_{};
  bool root_cached_ = false;
  // Node images of a file no other station can write (not shared): direct
  // mapped by node number and written through, so a walk over nodes read or
  // written lately costs no system call. Allocated on first use; emptied
  // whenever the header and root are read afresh. A shared file keeps none:
  // another station may rewrite any node without touching the header.
  struct CachedNode {
    uint32_t no = 0;  // 0: an empty slot
    std::array<uint8_t, kKeyBlockSize> image;
  };
  static constexpr size_t kNodeCacheSlots = 512;
  std::vector<CachedNode> node_cache_;
  const std::array<uint8_t, kKeyBlockSize>* CachedNodeImage(uint32_t no) const;
  void KeepNode(uint32_t no, const std::array<uint8_t, kKeyBlockSize>& image);
  void DropNode(uint32_t no);
  bool shared_ = false;
  bool trusted_ = false;
  uint32_t search_leaf_ = 0;  // leaf reached by the last search, 0 = none
  uint64_t stamp_ = 1;
};

}  // namespace kor::dat

#endif
