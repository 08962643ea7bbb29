// CheckTable (dat/check.h): a DAT table read byte by byte, nothing written.
// The records are walked with the driver's own scanner and offsets, the keys
// with the key module's own search and checks, so that the checker and the
// driver can never disagree about where a thing is.
#include "dat/check.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dat/keyfile.h"
#include "description.h"
#include "format.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "scan.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

using Problems = std::vector<std::string>;

// The memo file of a table: its header, every live record's chain (record
// number -> first block) and the free chain. Each block belongs to at most one
// chain, every link stays inside the file, no chain loops, and no record's
// chain is longer than the declared memo length needs.
void CheckMemo(const std::string& DataFile, const Header& h,
               const std::map<uint32_t, uint32_t>& chains, Problems* problems) {
  // The memo file name comes from the data file name. Every problem is prefixed with that path, so
  // memo reports stay apart from data and key reports.
  const std::string path = MemoFileName(DataFile);
  auto problem = [&](const std::string& text) { problems->push_back(path + ": " + text); };
  p::File file;
  if (!p::File::Open(path, p::OpenOptions{}, &file).ok()) {
    problem("memo file missing or unreadable");
    return;
  }
  uint8_t head[memo::kHeaderSize] = {};
  size_t got = 0;
  uint64_t size = 0;
  (void)file.Size(&size);
  // A short read counts as a failure. Without the whole header there is no free-chain head to
  // walk, so the check ends here.
  if (!file.ReadAt(0, head, sizeof head, &got).ok() || got < sizeof head ||
      Get16(head + memo::kSignature) != memo::kMagic) {
    problem("memo header unreadable or wrong signature");
    return;
  }
  // Blocks are numbered from 1, so a link is valid only in 1..blocks, and 0 ends a chain.
  const auto blocks = static_cast<uint32_t>(memo::BlocksIn(size));
  // The most blocks one record's memo may need for memo_len bytes; a longer record chain is
  // reported.
  const uint32_t longest = memo::BlocksFor(h.memo_len);
  // The free chain's tag in owner; it stays apart from 0, which means a block nobody has claimed
  // yet.
  constexpr uint32_t kFree = UINT32_MAX;
  // Indexed by block number, so slot 0 is never used and the vector holds blocks + 1 entries.
  std::vector<uint32_t> owner(size_t{blocks} + 1,
                              0);  // 0 unused; a record number; kFree the free chain
  auto who = [&](uint32_t o) {
    return o == kFree ? std::string("the free chain") : "record " + std::to_string(o);
  };
  // Follows one chain and tags each block with holder. The walk stops at the first problem: a link
  // past the end, a block already tagged (a loop if the same holder, sharing otherwise), too many
  // blocks, or an unreadable link. Example: limit 2 and chain 5 -> 7 -> 9; block 9 is tagged,
  // length becomes 3 and is reported.
  auto walk = [&](uint32_t block, uint32_t holder, uint32_t limit) {
    uint32_t length = 0;
    while (block != 0) {
      if (block > blocks) {
        problem(who(holder) + " links to block " + std::to_string(block) + " past the end");
        return;
      }
      if (owner[block] != 0) {
        problem("block " + std::to_string(block) + " is in " + who(owner[block]) +
                (owner[block] == holder ? " twice (a loop)" : " and in " + who(holder)));
        return;
      }
      owner[block] = holder;
      // The count is checked after tagging, so the block that goes over the limit still belongs to
      // this holder for later walks.
      if (++length > limit) {
        problem(who(holder) + " has more blocks than a memo of " + std::to_string(h.memo_len) +
                " bytes needs");
        return;
      }
      // The next-block link is the 4 bytes at memo::kNext inside the block.
      uint8_t next[4] = {};
      if (!file.ReadAt(memo::BlockOffset(block) + memo::kNext, next, sizeof next, &got).ok() ||
          got < sizeof next) {
        problem("block " + std::to_string(block) + " cannot be read");
        return;
      }
      block = Get32(next);
    }
  };
  // The map yields records in ascending number, so a shared block is reported against the
  // higher-numbered record.
  for (const auto& [n, first] : chains) walk(first, n, longest);
  // The free chain is walked last with limit blocks, so only the ownership and range checks end
  // it. Any block it reuses from a record is reported as shared.
  walk(Get32(head + memo::kFreeHead), kFree, blocks);
}

// Every key file: its own structure, then one entry per live record (clear
// data by record number), then its entry count.
void CheckKeys(const std::string& DataFile, const TableDeclaration& decl, const Description& desc,
               const std::map<uint32_t, std::vector<uint8_t>>& live, uint32_t data_length,
               Problems* problems) {
  // The key's 1-based number (i + 1) is part of its file name.
  for (size_t i = 0; i < desc.keys.size(); ++i) {
    const KeyLayout& k = desc.keys[i];
    // Dynamic keys have no key file to check.
    if (k.dynamic) continue;
    const std::string path = KeyFileName(DataFile, static_cast<int>(i) + 1, k.index);
    auto problem = [&](const std::string& text) { problems->push_back(path + ": " + text); };
    KeyFile kf;
    // A key file that cannot be opened is reported with its error code, and the loop moves on to
    // the next key.
    if (int rc = KeyFile::Open(path, k.decl, p::OpenOptions{}, &kf); rc != 0) {
      problem("cannot be opened as this key (error " + std::to_string(rc) + ")");
      continue;
    }
    // The key module's own structure check comes first, with its findings reported as they are.
    for (const auto& found : kf.Check()) problem(found);
    uint32_t expect = 0;
    for (const auto& [n, data] : live) {
      // The key is encoded from a copy cut to the shorter of the stored data length and the
      // declared record length.
      std::vector<uint8_t> r(data.begin(),
                             data.begin() + std::min<size_t>(data_length, decl.reclen));
      // For tables declared KOR_FA_OEM, the copy is converted from the OEM code page to ANSI
      // before encoding; live keeps the original bytes.
      if (decl.attributes & KOR_FA_OEM)
        p::OemToAnsi(std::span<char>(reinterpret_cast<char*>(r.data()), r.size()));
      // On an optional key, a record whose key value is blank needs no entry and is not counted.
      if (k.decl.optional && kf.IsBlank(r)) continue;
      ++expect;
      // INDEX keys are only counted. Their entries are neither searched nor compared with the
      // count below.
      if (k.index) continue;
      std::vector<uint8_t> value;
      SearchHit hit;
      // The record's key value is encoded, then searched for together with its record number. A
      // failed encode, a failed search or any result other than a hit is reported as a missing
      // entry.
      if (kf.Encode(r, &value) != 0 || kf.Search(value, n, false, &hit) != 0 ||
          hit.result != kSearchHit)
        problem("no entry for record " + std::to_string(n));
    }
    // If Count fails, count stays 0, and the mismatch below reports it unless no records were
    // expected.
    uint32_t count = 0;
    (void)kf.Count(&count);
    // Example: 10 live records, 2 of them blank on an optional key, gives expect 8. A file holding
    // 9 entries reports "9 entries for 8 records".
    if (!k.index && count != expect)
      problem(std::to_string(count) + " entries for " + std::to_string(expect) + " records");
  }
}

}  // namespace

// Checks run in order: describe the declaration, open the file, open the header and compare it
// with the declaration, scan the records, walk the deleted chain, then the memo file and the keys.
// A bad declaration or an unopenable file returns at once through declaration_error or open_error,
// with no problems listed.
TableCheck CheckTable(const KorFileBlock& block, std::string_view data_file_in,
                      std::string_view owner) {
  TableCheck out;
  const std::string DataFile(data_file_in);
  Problems& problems = out.problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };

  const TableDeclaration decl = DeclFromBlock(block, std::string(owner));
  Description desc;
  if (int rc = Describe(decl, &PlatformKeyText(), &desc); rc != 0) {
    out.declaration_error = rc;
    return out;
  }
  p::File file;
  if (p::Status st = p::File::Open(DataFile, p::OpenOptions{}, &file); !st.ok()) {
    out.open_error = st.message();
    return out;
  }
  // A non-empty owner gives the scramble key. It is used both to open the header and to descramble
  // records of encrypted tables.
  const bool has_key = !decl.owner.empty();
  const uint16_t key = ScrambleKey(decl.owner);
  HeaderBytes hb{};
  size_t got = 0;
  Header h;
  // A short header read fails the same way as an unreadable one or one that OpenHeader rejects.
  if (!file.ReadAt(0, hb.data(), hb.size(), &got).ok() || got < hb.size() ||
      OpenHeader(hb, has_key, key, &h) != 0) {
    problem("header unreadable, wrong signature or checksum");
    return out;
  }
  uint64_t size = 0;
  (void)file.Size(&size);
  // The stored record length includes the per-record prefix, so a declared 100-byte record must be
  // stored as 100 + rec::kPrefixSize.
  if (h.reclen != decl.reclen + rec::kPrefixSize)
    problem("record length " + std::to_string(h.reclen) + " does not match the declaration");
  if (h.nkeys != desc.StoredKeys() || h.nfields != desc.fields.size())
    problem("key or field count does not match the declaration");
  // Record 1 must start somewhere between the end of the header and the end of the file.
  if (h.offset < hdr::kSize || h.offset > size) problem("offset of record 1 lies outside the file");
  // Any header mismatch ends the check here, because the scan relies on h.reclen and h.offset. A
  // zero record length leaves nothing to step by.
  if (!problems.empty() || h.reclen == 0) return out;

  // The number of whole records the file has space for after h.offset. Only min(header count,
  // room) records are scanned.
  const uint64_t room = RecordsRoom(h, size);
  if (h.records > room)
    problem("header counts " + std::to_string(h.records) + " records, the file holds " +
            std::to_string(room));
  const auto records = static_cast<uint32_t>(std::min<uint64_t>(h.records, room));
  const uint32_t data_length = DataLength(h);
  // status and link are indexed by record number, so slot 0 is unused; 0 also ends the deleted
  // chain.
  std::vector<uint8_t> status(size_t{records} + 1, 0);
  std::vector<uint32_t> link(size_t{records} + 1, 0);
  std::map<uint32_t, std::vector<uint8_t>> live;  // record number -> data (clear)
  // first and last stay 0 when no record is live, which is what the header must then hold.
  uint32_t first = 0, last = 0;
  RecordScanner scan(file, h, records);
  for (uint32_t n = 1; n <= records; ++n) {
    const uint8_t* raw = nullptr;
    // The scan stops at the first unreadable record. Later records are neither live nor counted as
    // deleted, so the count checks below may also report.
    if (scan.Get(n, &raw) != 0) {
      problem("record " + std::to_string(n) + " cannot be read");
      break;
    }
    status[n] = raw[rec::kStatus];
    link[n] = Get32(raw + rec::kPointer);
    // Unknown status bits are reported, but the record is still classified by its deleted bit.
    if (status[n] & ~(kStatusAdded | kStatusPut | kStatusDeleted | kStatusHeld))
      problem("record " + std::to_string(n) + " has status bits 0x" + std::to_string(status[n]));
    // Deleted records are counted and kept out of live; their pointer field is their link in the
    // deleted chain.
    if (status[n] & kStatusDeleted) {
      ++out.deleted;
      continue;
    }
    if (first == 0) first = n;
    last = n;
    // The record's data is the data_length bytes after its prefix.
    std::vector<uint8_t> data(raw + rec::kPrefixSize, raw + rec::kPrefixSize + data_length);
    // For encrypted tables, the data is descrambled with the owner key so that live holds clear
    // bytes for the key checks.
    if (h.flags & kFlagEncrypt) Scramble(data, key);
    live[n] = std::move(data);
  }
  out.live = static_cast<uint32_t>(live.size());
  if (out.deleted != h.deleted)
    problem("header counts " + std::to_string(h.deleted) + " deleted records, the prefixes " +
            std::to_string(out.deleted));
  if (first != h.first_live || last != h.last_live)
    problem("live range " + std::to_string(h.first_live) + ".." + std::to_string(h.last_live) +
            " should be " + std::to_string(first) + ".." + std::to_string(last));
  // The deleted chain: every deleted record once, nothing else, no loop.
  {
    // The chain starts at deleted_head and follows each record's pointer field; seen catches a
    // record visited twice.
    std::vector<bool> seen(size_t{records} + 1, false);
    uint32_t n = h.deleted_head, length = 0;
    while (n != 0) {
      if (n > records) {
        problem("deleted chain points to record " + std::to_string(n) + " past the end");
        break;
      }
      if (seen[n]) {
        problem("deleted chain loops at record " + std::to_string(n));
        break;
      }
      seen[n] = true;
      ++length;
      // A live record in the chain is reported, but the walk goes on through its link.
      if (!(status[n] & kStatusDeleted))
        problem("deleted chain holds live record " + std::to_string(n));
      n = link[n];
    }
    // length counts every record visited, live ones included. Example: 3 deleted records but chain
    // 4 -> 9 -> 0 reports "links 2 of 3".
    if (length != out.deleted)
      problem("deleted chain links " + std::to_string(length) + " of " +
              std::to_string(out.deleted) + " deleted records");
  }
  // For memo tables, each live record's pointer field is the first block of its memo chain; 0
  // means no memo, and the walk ends at once.
  if (h.flags & kFlagMemo) {
    std::map<uint32_t, uint32_t> chains;
    for (const auto& [n, data] : live) chains[n] = link[n];
    CheckMemo(DataFile, h, chains, &problems);
  }
  // Keys are checked even when record or chain problems were found above.
  CheckKeys(DataFile, decl, desc, live, data_length, &problems);
  return out;
}

}  // namespace kor::dat
