// DatTable: the memo file — a 6-byte header, then 256-byte blocks (4-byte
// next pointer + 252 data bytes) chained per record, free blocks on one chain.
#include <cstring>
#include <string>

#include "key/write_behind.h"
#include "kor/services.h"
#include "platform/codepage.h"
#include "system_error.h"
#include "table.h"
#include "txn/txn.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

// CRC-16/ARC (reflected 0xA001, initial 0).
uint16_t Crc16(const char* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint8_t>(data[i]);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// White space as the C library's isspace sees it in the "C" locale.
bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

// Creates or truncates the memo file so that it holds only a header with an empty free chain;
// SetSize then makes the file exactly the header long.
int DatTable::CreateMemoFile(const std::string& path) {
  p::File f;
  p::OpenOptions o =
      p::OptionsFromSopen(p::kO_RDWR | p::kO_CREAT | p::kO_TRUNC | p::kO_BINARY, p::kSH_DENYNO);
  o.permissions = 0x180;
  p::Status st = p::File::Open(path, o, &f);
  if (!st.ok()) return OsError(st);
  st = JournalWrite(f, 0, memo::EncodeHeader(0));
  if (st.ok()) st = f.SetSize(memo::kHeaderSize);
  if (st.ok()) st = f.Close();
  return OsError(st);
}

int DatTable::OpenMemoFile() {
  p::Status st = p::File::Open(MemoName(), KeyOptions(false), &memo_file_);
  // Every failure to open, whatever its system cause, is reported as a missing memo file.
  if (!st.ok()) return KOR_ERR_MEMO_MISSING;
  int rc = ReadMemoHeader();
  return rc;
}

int DatTable::ReadMemoHeader() {
  uint8_t h[memo::kHeaderSize];
  size_t got = 0;
  p::Status st = behind::ReadAt(memo_file_, 0, h, sizeof h, &got);
  if (!st.ok()) return SystemErrorOr(st, KOR_ERR_INVALID_MEMO);
  // A short read or a wrong signature means the file is not a memo file; otherwise the free
  // chain's head is cached in memo_free_ for FreeMemoChain and WriteMemo.
  if (got < sizeof h || Get16(h + memo::kSignature) != memo::kMagic) return KOR_ERR_INVALID_MEMO;
  memo_free_ = Get32(h + memo::kFreeHead);
  return 0;
}

int DatTable::WriteMemoHeader() { return Journal(memo_file_, 0, memo::EncodeHeader(memo_free_)); }

void DatTable::CloseMemoFile() {
  if (memo_file_.is_open()) {
    txn::Library().Closing(memo_file_);
    (void)memo_file_.Close();
  }
  // Cleared so that a later WriteMemo cannot skip a write by comparing against the checksum of a
  // memo read from this closed file.
  memo_read_ = false;
}

int DatTable::FlushMemoFile() { return memo_file_.is_open() ? OsError(memo_file_.Flush()) : 0; }

int DatTable::ResetMemoFile() {
  if (!memo_file_.is_open()) return 0;
  // Leaves the file as CreateMemoFile makes it: no blocks and an empty free chain.
  memo_free_ = 0;
  int rc = WriteMemoHeader();
  if (rc == 0) rc = OsError(txn::Library().SetSize(memo_file_, memo::kHeaderSize));
  return rc;
}

int DatTable::ReadMemo(uint32_t first) {
  char* buffer = MemoBuffer();
  if (buffer == nullptr || !memo_file_.is_open()) return 0;
  // Under deny-none sharing, another station may have moved the free chain, so the cached head is
  // refreshed from disk.
  if (flags_ & kPrivDenyNone) {
    int rc = ReadMemoHeader();
    if (rc != 0) return rc;
  }
  // Blank-filled first, so a chain shorter than the buffer leaves trailing spaces, the same
  // padding WriteMemo strips before writing.
  std::memset(buffer, ' ', memo_size_);
  uint32_t filled = 0;
  uint32_t block = first;
  uint8_t b[memo::kBlockSize];
  const uint32_t max_blocks = memo::BlocksFor(memo_size_);
  // Stops at the chain's end, at a full buffer, or after max_blocks links, so a chain that loops
  // cannot run forever. For example, a 600-byte memo fills 252, then 504, then 600, taking 96
  // bytes from its third block.
  for (uint32_t count = 0; block != 0 && filled < memo_size_ && count < max_blocks; ++count) {
    size_t got = 0;
    p::Status st = behind::ReadAt(memo_file_, memo::BlockOffset(block), b, sizeof b, &got);
    if (!st.ok()) return OsError(st);
    if (got < sizeof b) return KOR_ERR_INVALID_MEMO;
    uint8_t* piece = b + memo::kData;
    // Only the 252 data bytes are unscrambled; the next-block pointer is stored plain.
    if (header_.flags & kFlagEncrypt) Scramble(std::span<uint8_t>(piece, memo::kPiece), key_);
    uint32_t n = std::min<uint32_t>(memo::kPiece, memo_size_ - filled);
    std::memcpy(buffer + filled, piece, n);
    filled += n;
    block = Get32(b + memo::kNext);
  }
  // Binary memos skip the code-page conversion in both directions.
  const bool binary = (block_->memos[0]->attributes & KOR_MEMO_BINARY) != 0;
  if ((block_->attributes & KOR_FA_OEM) && !binary)
    p::OemToAnsi(std::span<char>(buffer, memo_size_));
  // Kept over the text as the program sees it, so that an OEM table's memo
  // read and written back unchanged compares equal at the write.
  memo_crc_ = Crc16(buffer, memo_size_);
  memo_read_ = true;
  return 0;
}

int DatTable::FreeMemoChain(uint32_t first, bool refresh) {
  if (first == 0 || !memo_file_.is_open()) return 0;
  if (refresh && (flags_ & kPrivDenyNone)) {
    int rc = ReadMemoHeader();
    if (rc != 0) return rc;
  }
  uint64_t size = 0;
  (void)behind::Size(memo_file_, &size);
  const uint64_t blocks = memo::BlocksIn(size);
  uint32_t last = first;
  uint8_t next[4];
  for (uint64_t steps = 0;; ++steps) {
    if (steps > blocks) return KOR_ERR_INVALID_MEMO;  // the chain loops
    size_t got = 0;
    p::Status st = behind::ReadAt(memo_file_, memo::BlockOffset(last) + memo::kNext, next, 4, &got);
    if (!st.ok()) {
      // Half a chain given back would leave blocks in two chains at once.
      const std::string text = "MEMO FILE READ ERROR AT " + std::to_string(memo::BlockOffset(last));
      Kor$rterr(OsError(st), text.c_str());
    }
    if (got < 4) return KOR_ERR_INVALID_MEMO;  // a pointer past the end: a damaged file
    uint32_t n = Get32(next);
    if (n == 0) break;
    last = n;
  }
  // The whole chain is spliced onto the front of the free chain. Its last block is linked to the
  // old free head before the header names the new head. If the process fails between the two
  // writes, the blocks are lost rather than left on two chains.
  Put32(next, memo_free_);
  int rc = Journal(memo_file_, memo::BlockOffset(last) + memo::kNext, next);
  if (rc != 0) return rc;
  memo_free_ = first;
  return WriteMemoHeader();
}

int DatTable::WriteMemo(uint32_t* first) {
  char* buffer = MemoBuffer();
  if (buffer == nullptr || !memo_file_.is_open()) return 0;
  // Treated as unchanged only when a chain already exists and this memo was read from it with an
  // equal checksum. A record without a memo therefore always writes.
  if (*first != 0 && memo_read_ && Crc16(buffer, memo_size_) == memo_crc_) return 0;
  if (flags_ & kPrivDenyNone) {
    int rc = ReadMemoHeader();
    if (rc != 0) return rc;
  }
  // Converted and trimmed on a copy, so the program's buffer and the checksum taken over it stay
  // as the program sees them.
  std::vector<char> text(buffer, buffer + memo_size_);
  const bool binary = (block_->memos[0]->attributes & KOR_MEMO_BINARY) != 0;
  if ((block_->attributes & KOR_FA_OEM) && !binary) p::AnsiToOem(std::span<char>(text));
  size_t len = text.size();
  if (binary) {
    while (len > 0 && text[len - 1] == '\0') --len;
  } else {
    while (len > 0 && IsWhiteSpace(text[len - 1])) --len;
  }
  uint32_t old = *first;
  const uint32_t free_before = memo_free_;
  uint64_t size = 0;
  p::Status st = behind::Size(memo_file_, &size);
  if (!st.ok()) return OsError(st);
  // The next block number past the file's end. If BlocksIn gives 4, new blocks start at 5.
  uint32_t end_block = static_cast<uint32_t>(memo::BlocksIn(size)) + 1;
  uint8_t b[memo::kBlockSize];
  uint8_t next[4];
  // Where the next piece goes: the old chain first, then the free chain,
  // then the end of the file.
  auto take = [&](uint32_t* block) -> int {
    size_t got = 0;
    if (old != 0) {
      *block = old;
      p::Status s = behind::ReadAt(memo_file_, memo::BlockOffset(old) + memo::kNext, next, 4, &got);
      if (!s.ok()) return OsError(s);
      // A short read of the pointer ends that chain.
      old = got == 4 ? Get32(next) : 0;
    } else if (memo_free_ != 0) {
      *block = memo_free_;
      p::Status s =
          behind::ReadAt(memo_file_, memo::BlockOffset(memo_free_) + memo::kNext, next, 4, &got);
      if (!s.ok()) return OsError(s);
      memo_free_ = got == 4 ? Get32(next) : 0;
    } else {
      *block = end_block++;
    }
    return 0;
  };
  uint32_t head = 0;
  uint32_t block = 0;
  size_t pos = 0;
  int rc = 0;
  // Each block's successor is taken before the block is written, because its pointer must name
  // that successor. An empty text takes no block, and its head stays 0.
  if (len > 0) rc = take(&block);
  head = len > 0 ? block : 0;
  // Bounds the loop against old or free chains that link back on themselves.
  const uint32_t max_steps = end_block + static_cast<uint32_t>(len / memo::kPiece) + 2;
  uint32_t steps = 0;
  while (rc == 0 && pos < len) {
    if (++steps > max_steps) return KOR_ERR_INVALID_MEMO;
    size_t n = std::min<size_t>(memo::kPiece, len - pos);
    // Pads the final piece with spaces; the pointer bytes are overwritten below.
    std::memset(b, ' ', sizeof b);
    std::memcpy(b + memo::kData, text.data() + pos, n);
    pos += n;
    uint32_t following = 0;
    if (pos < len) rc = take(&following);
    if (rc != 0) break;
    Put32(b + memo::kNext, following);
    if (header_.flags & kFlagEncrypt)
      Scramble(std::span<uint8_t>(b + memo::kData, memo::kPiece), key_);
    rc = Journal(memo_file_, memo::BlockOffset(block), b);
    block = following;
  }
  // Blocks of the old chain that the shorter text did not reuse are freed, and that call writes
  // the header. Otherwise the header is written only if the free head moved.
  if (rc == 0 && old != 0) {
    uint32_t leftover = old;
    old = 0;
    rc = FreeMemoChain(leftover, false);
  } else if (rc == 0 && memo_free_ != free_before) {
    rc = WriteMemoHeader();
  }
  if (rc != 0) return rc;
  *first = head;
  memo_crc_ = Crc16(buffer, memo_size_);
  memo_read_ = true;
  return 0;
}

}  // namespace kor::dat
