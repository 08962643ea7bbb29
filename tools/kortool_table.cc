// kortool table commands: describe, create, load, dump, check.
//
// create, load and dump work through the runtime and the table's driver,
// exactly as a program would. describe reads a DAT file's own header and
// description (so that a table of unknown layout can be declared), and check
// reads a DAT table's bytes directly so that it can report every problem
// without changing anything.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "tables.h"
#include "description.h"
#include "format.h"
#include "key/keyfile.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/values.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace kor::tool {
namespace {

namespace dat = kor::dat;
namespace pf = kor::platform;

// ---- shared ----------------------------------------------------------------------

bool IsTextField(const KorField& f) {
  return f.type == KOR_T_STRING || f.type == KOR_T_CSTRING || f.type == KOR_T_PSTRING ||
         f.type == KOR_T_GROUP;
}

// The fields a CSV row carries: every stored, non-group field.
std::vector<int> CsvFields(const kor::Table& t) {
  std::vector<int> out;
  const KorClassDesc& d = t.desc();
  for (int i = 1; i < d.nfields; ++i)
    if (d.fields[i].type != KOR_T_GROUP && d.fields[i].over == 0) out.push_back(i);
  return out;
}

std::string CsvQuote(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// One CSV record (RFC 4180 quoting); false at end of input.
bool CsvRow(std::istream& in, std::vector<std::string>* cells) {
  cells->clear();
  std::string cell;
  bool quoted = false, any = false;
  int c;
  while ((c = in.get()) != EOF) {
    any = true;
    if (quoted) {
      if (c == '"') {
        if (in.peek() == '"') {
          cell += '"';
          in.get();
        } else {
          quoted = false;
        }
      } else {
        cell += static_cast<char>(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells->push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      cell += static_cast<char>(c);
    }
  }
  if (!any) return false;
  cells->push_back(cell);
  return true;
}

// ---- describe ---------------------------------------------------------------------

const char* TypeText(const dat::FieldDescriptor& f, std::string* args) {
  args->clear();
  switch (f.type) {
    case dat::kDatLong: return "LONG";
    case dat::kDatReal: return "REAL";
    case dat::kDatByte: return "BYTE";
    case dat::kDatShort: return "SHORT";
    case dat::kDatGroup: return "GROUP";
    case dat::kDatDecimal:
      *args = "(" + std::to_string(f.digits + f.places) + "," + std::to_string(f.places) + ")";
      return "DECIMAL";
    default:
      *args = "(" + std::to_string(f.elem_size) + ")";
      return "STRING";
  }
}

std::string LabelOf(const std::string& stored) {
  size_t colon = stored.find(':');
  std::string l = colon == std::string::npos ? stored : stored.substr(colon + 1);
  return l.empty() ? std::string("F") : l;
}

int Describe(const Args& args) {
  std::string path, owner;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--owner" && i + 1 < args.size())
      owner = args[++i];
    else
      path = args[i];
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: kortool describe FILE.DAT [--owner TEXT]\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(pf::NativePath(path), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kortool: cannot open %s\n", path.c_str());
      return 2;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string owner1254 = pf::FromUtf8(pf::CodePage::kAnsi1254, owner);
  dat::Header h;
  if (bytes.size() < dat::hdr::kSize ||
      dat::OpenHeader(std::span<const uint8_t, dat::hdr::kSize>(bytes.data(), dat::hdr::kSize),
                      !owner.empty(), dat::ScrambleKey(owner1254), &h) != 0) {
    std::fprintf(stderr, "kortool: %s is not a DAT file%s\n", path.c_str(),
                 owner.empty() ? " (an owner-protected one needs --owner)" : " or the owner is wrong");
    return 2;
  }
  dat::StoredDescription sd;
  if (h.offset < dat::hdr::kSize || h.offset > bytes.size() ||
      !dat::ParseDescription(std::span<const uint8_t>(bytes.data() + dat::hdr::kSize,
                                                      h.offset - dat::hdr::kSize),
                             h, !owner.empty(), dat::ScrambleKey(owner1254), dat::hdr::kSize, &sd)) {
    std::fprintf(stderr, "kortool: %s: the description after the header is damaged\n", path.c_str());
    return 2;
  }
  std::string base = pf::BaseName(path);
  std::string label = base.substr(0, base.find('.'));
  std::string prefix = dat::Trimmed(h.prefix.data(), 3);
  if (prefix.empty()) prefix = "DSC";
  auto out = [](const std::string& s) {
    std::fputs(pf::ToUtf8(pf::CodePage::kAnsi1254, s).c_str(), stdout);
  };
  // A label stands in column 1; the nesting shows in the indentation after it.
  auto decl_line = [](const std::string& label, size_t depth, const std::string& text) {
    size_t column = 12 + 2 * depth;
    std::string pad(label.size() + 1 < column ? column - label.size() : 1, ' ');
    return label + pad + text + "\n";
  };
  std::string line = label + "  FILE,DRIVER('KORVANE'),NAME('" + path + "'),PRE(" + prefix + ")";
  if (h.flags & dat::kFlagReclaim) line += ",RECLAIM";
  if (h.flags & dat::kFlagEncrypt) line += ",ENCRYPT";
  if (!owner.empty()) line += ",OWNER('" + owner1254 + "')";
  out(line + ",CREATE\n");
  std::set<std::string> used;
  std::vector<std::string> labels;
  for (const auto& f : sd.fields) {
    std::string l = LabelOf(f.name);
    for (int n = 2; used.count(l); ++n) l = LabelOf(f.name) + std::to_string(n);
    used.insert(l);
    labels.push_back(l);
  }
  for (size_t k = 0; k < sd.keys.size(); ++k) {
    const auto& key = sd.keys[k];
    std::string kl = key.name.empty() ? "KEY" + std::to_string(k + 1) : LabelOf(key.name);
    for (int n = 2; used.count(kl); ++n) kl = LabelOf(key.name) + std::to_string(n);
    used.insert(kl);
    std::string comps;
    for (const auto& c : key.components) {
      if (!comps.empty()) comps += ",";
      std::string name = "?";
      if (c.field >= 1 && c.field <= labels.size()) name = labels[c.field - 1];
      comps += prefix + ":" + name;
    }
    std::string l = std::string((key.flags & dat::kKeyFlagIndex) ? "INDEX" : "KEY") + "(" + comps + ")";
    if ((key.flags & dat::kKeyFlagDuplicates) && !(key.flags & dat::kKeyFlagIndex)) l += ",DUP";
    if (key.flags & dat::kKeyFlagNoCase) l += ",NOCASE";
    if (!(key.flags & dat::kKeyFlagBlanks)) l += ",OPT";
    if (key.name != kl) l += ",NAME('" + key.name + "')";
    out(decl_line(kl, 1, l));
  }
  if (h.flags & dat::kFlagMemo) out(decl_line("MEMO", 1, "MEMO(" + std::to_string(h.memo_len) + ")"));
  out(decl_line("RECORD", 1, "RECORD"));
  // Groups close when the next field lies beyond their end.
  std::vector<uint32_t> ends;
  uint32_t at = 0;
  const uint32_t reclen = h.reclen - dat::rec::kPrefixSize;
  auto depth = [&] { return 2 + ends.size(); };
  for (size_t i = 0; i < sd.fields.size(); ++i) {
    const auto& f = sd.fields[i];
    while (!ends.empty() && f.offset >= ends.back()) {
      at = std::max(at, ends.back());
      ends.pop_back();
      out(decl_line("", depth(), "END"));
    }
    if (f.offset > at) out(decl_line("", depth(), "STRING(" + std::to_string(f.offset - at) + ")"));
    std::string targs;
    const char* type = TypeText(f, &targs);
    std::string l = type + targs;
    uint32_t count = 1;
    if (f.array >= 1 && f.array <= sd.arrays.size()) {
      const auto& a = sd.arrays[f.array - 1];
      std::string dims;
      for (size_t d = a.dims.size() - a.own_dims; d < a.dims.size(); ++d) {
        dims += (dims.empty() ? "" : ",") + std::to_string(a.dims[d].count);
        count *= a.dims[d].count;
      }
      if (!dims.empty()) l += ",DIM(" + dims + ")";
    }
    if (f.picture >= 1 && f.picture <= sd.pictures.size())
      l += ",PICTURE('" + sd.pictures[f.picture - 1] + "')";
    if (f.name != labels[i] && f.name.find(':') == std::string::npos) l += ",NAME('" + f.name + "')";
    out(decl_line(labels[i], depth(), l));
    if (f.type == dat::kDatGroup) {
      ends.push_back(f.offset + f.elem_size * count);
    } else {
      at = std::max<uint32_t>(at, f.offset + f.elem_size * count);
    }
  }
  while (!ends.empty()) {
    at = std::max(at, ends.back());
    ends.pop_back();
    out(decl_line("", depth(), "END"));
  }
  if (reclen > at) out(decl_line("", 2, "STRING(" + std::to_string(reclen - at) + ")"));
  out(decl_line("", 1, "END") + "END\n");
  return 0;
}

// ---- create / load / dump ---------------------------------------------------------

int Create(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kortool create DECL\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(args[0], "", &l)) return 2;
  int status = 0;
  for (const auto& t : l.schema->tables()) {
    if (!Bind(*t)) {
      status = 1;
      continue;
    }
    t->block()->attributes |= KOR_FA_CREATE;  // the tool's purpose is to create
    Kor$FILE_CREATE(t->block());
    if (Failed(*t, "create"))
      status = 1;
    else
      std::printf("created %s\n", t->instance().name().c_str());
    Unbind(*t);
  }
  return status;
}

int Load(const Args& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: kortool load DECL TABLE FILE.csv\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  std::ifstream in(args[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kortool: cannot open %s\n", args[2].c_str());
    return 2;
  }
  std::vector<std::string> header;
  if (!CsvRow(in, &header)) {
    std::fprintf(stderr, "kortool: %s is empty\n", args[2].c_str());
    return 2;
  }
  std::vector<int> columns;
  for (auto& h : header) {
    if (!h.empty() && h.back() == '\r') h.pop_back();
    int n = t.field_index(h);
    if (n < 2) {
      std::fprintf(stderr, "kortool: %s has no field %s\n", t.label().c_str(), h.c_str());
      return 2;
    }
    columns.push_back(n - 1);
  }
  if (!Bind(t)) return 2;
  Kor$FILE_OPEN(t.block(), 0x12);
  if (Failed(t, "open")) {
    Unbind(t);
    return 1;
  }
  Kor$FILE_STREAM(t.block());
  int added = 0, failed = 0, line = 1;
  std::vector<std::string> cells;
  while (CsvRow(in, &cells)) {
    ++line;
    if (cells.size() == 1 && cells[0].empty()) continue;
    Kor$CLEAR(&t.desc(), t.instance().record(), 0);
    bool ok = cells.size() == columns.size();
    if (!ok) std::fprintf(stderr, "line %d: %zu cells for %zu columns\n", line, cells.size(), columns.size());
    for (size_t i = 0; ok && i < columns.size(); ++i) {
      const KorField& f = t.desc().fields[columns[i]];
      std::string text = IsTextField(f) ? pf::FromUtf8(pf::CodePage::kAnsi1254, cells[i]) : cells[i];
      std::string why;
      if (!kor::field_from_text(f, t.instance().record(), text, &why)) {
        std::fprintf(stderr, "line %d: %s: %s\n", line, header[i].c_str(), why.c_str());
        ok = false;
      }
    }
    if (ok) {
      Kor$FILE_ADDf(t.block());
      if (Kor$ErrCodeVal() != 0) {
        std::fprintf(stderr, "line %d: error %d: %s\n", line, Kor$ErrCodeVal(), Kor$FILEERRORMSG());
        ok = false;
      }
    }
    ok ? ++added : ++failed;
  }
  Kor$FILE_FLUSH(t.block());
  Kor$FILE_CLOSE(t.block());
  bool close_failed = Failed(t, "close");
  Unbind(t);
  std::printf("%d added, %d refused\n", added, failed);
  return (failed || close_failed) ? 1 : 0;
}

int Dump(const Args& args) {
  std::vector<std::string> pos;
  std::string key;
  bool reverse = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size())
      key = args[++i];
    else if (args[i] == "--reverse")
      reverse = true;
    else
      pos.push_back(args[i]);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: kortool dump DECL TABLE [--key NAME] [--reverse]\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(pos[0], pos[1], &l)) return 2;
  kor::Table& t = *l.table;
  KorKeyBlock* kb = nullptr;
  if (!key.empty()) {
    int k = t.key_index(key);
    if (k < 0) {
      std::fprintf(stderr, "kortool: %s has no key %s\n", t.label().c_str(), key.c_str());
      return 2;
    }
    kb = t.instance().key(k);
  }
  if (!Bind(t)) return 2;
  Kor$FILE_OPEN(t.block(), 0x40);
  if (Failed(t, "open")) {
    Unbind(t);
    return 1;
  }
  std::vector<int> fields = CsvFields(t);
  std::string line;
  for (int f : fields) line += (line.empty() ? "" : ",") + CsvQuote(t.desc().fields[f].label);
  std::printf("%s\n", line.c_str());
  kb ? Kor$FILE_SETk(t.block(), kb) : Kor$FILE_SETf(t.block());
  int status = 0;
  for (;;) {
    reverse ? Kor$FILE_PREV(t.block()) : Kor$FILE_NEXT(t.block());
    int code = Kor$ErrCodeVal();
    if (code == 33 || (code == 35 && kb == nullptr && Kor$FILE_RECORDSf(t.block()) == 0)) break;
    if (code != 0) {
      std::fprintf(stderr, "kortool: read: error %d: %s\n", code, Kor$FILEERRORMSG());
      status = 1;
      break;
    }
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      const KorField& f = t.desc().fields[fields[i]];
      std::string text = kor::field_to_text(f, t.instance().record());
      if (IsTextField(f)) text = pf::ToUtf8(pf::CodePage::kAnsi1254, text);
      if (i) line += ',';
      line += CsvQuote(text);
    }
    std::printf("%s\n", line.c_str());
  }
  Unbind(t);
  return status;
}

// ---- check --------------------------------------------------------------------------

// The memo file of a table: its header, every live record's chain and the
// free chain. Each block belongs to at most one chain, every link stays inside
// the file, no chain loops, and no record's chain is longer than the declared
// memo length needs.
void CheckMemo(const std::string& data_name, const dat::Header& h,
               const std::map<uint32_t, uint32_t>& first_blocks,
               const std::function<void(std::string)>& problem) {
  std::string path = data_name;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += ".MEM";
  pf::File file;
  if (!pf::File::Open(path, pf::OpenOptions{}, &file).ok()) {
    problem(path + ": memo file missing or unreadable");
    return;
  }
  uint8_t head[dat::memo::kHeaderSize] = {};
  size_t got = 0;
  uint64_t size = 0;
  (void)file.Size(&size);
  if (!file.ReadAt(0, head, sizeof head, &got).ok() || got < sizeof head ||
      dat::Get16(head + dat::memo::kSignature) != dat::memo::kMagic) {
    problem(path + ": memo header unreadable or wrong signature");
    return;
  }
  const uint32_t blocks =
      size < dat::memo::kHeaderSize ? 0 : static_cast<uint32_t>((size - dat::memo::kHeaderSize) / dat::memo::kBlockSize);
  const uint32_t longest = (h.memo_len + dat::memo::kPiece - 1) / dat::memo::kPiece;
  std::vector<uint32_t> owner(blocks + 1, 0);  // 0 unused; record number; UINT32_MAX the free chain
  constexpr uint32_t kFree = UINT32_MAX;
  auto who = [&](uint32_t o) { return o == kFree ? std::string("the free chain") : "record " + std::to_string(o); };
  auto walk = [&](uint32_t block, uint32_t holder, uint32_t limit) {
    uint32_t length = 0;
    while (block != 0) {
      if (block > blocks) {
        problem(path + ": " + who(holder) + " links to block " + std::to_string(block) + " past the end");
        return;
      }
      if (owner[block] != 0) {
        problem(path + ": block " + std::to_string(block) + " is in " + who(owner[block]) +
                (owner[block] == holder ? " twice (a loop)" : " and in " + who(holder)));
        return;
      }
      owner[block] = holder;
      if (++length > limit) {
        problem(path + ": " + who(holder) + " has more blocks than a memo of " + std::to_string(h.memo_len) +
                " bytes needs");
        return;
      }
      uint8_t next[4] = {};
      if (!file.ReadAt(dat::memo::BlockOffset(block) + dat::memo::kNext, next, 4, &got).ok() || got < 4) {
        problem(path + ": block " + std::to_string(block) + " cannot be read");
        return;
      }
      block = dat::Get32(next);
    }
  };
  for (const auto& [n, first] : first_blocks) walk(first, n, longest);
  walk(dat::Get32(head + dat::memo::kFreeHead), kFree, blocks);
}


int Check(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kortool check DECL TABLE\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  std::vector<std::string> problems;
  auto problem = [&](std::string s) { problems.push_back(std::move(s)); };

  const std::string name = DataFileName(t);
  dat::TableDeclaration decl = dat::DeclFromBlock(*t.block(), t.owner());
  dat::Description desc;
  if (int rc = dat::Describe(decl, &dat::PlatformKeyText(), &desc); rc != 0) {
    std::fprintf(stderr, "kortool: %s: the declaration is not usable (error %d)\n", t.label().c_str(), rc);
    return 2;
  }
  pf::File file;
  pf::Status st = pf::File::Open(name, pf::OpenOptions{}, &file);
  if (!st.ok()) {
    std::fprintf(stderr, "kortool: %s: %s\n", name.c_str(), st.message().c_str());
    return 2;
  }
  const bool has_key = !decl.owner.empty();
  const uint16_t key = dat::ScrambleKey(decl.owner);
  dat::HeaderBytes hb{};
  size_t got = 0;
  dat::Header h;
  if (!file.ReadAt(0, hb.data(), hb.size(), &got).ok() || got < hb.size() ||
      dat::OpenHeader(hb, has_key, key, &h) != 0) {
    std::printf("%s: header unreadable, wrong signature or checksum\n", name.c_str());
    return 1;
  }
  uint64_t size = 0;
  (void)file.Size(&size);
  if (h.reclen != decl.reclen + dat::rec::kPrefixSize)
    problem("record length " + std::to_string(h.reclen) + " does not match the declaration");
  if (h.nkeys != desc.stored_keys() || h.nfields != desc.fields.size())
    problem("key or field count does not match the declaration");
  if (h.offset < dat::hdr::kSize || h.offset > size) problem("offset of record 1 lies outside the file");
  if (!problems.empty() || h.reclen == 0) {
    for (const auto& p : problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
    return 1;
  }
  const uint64_t room = (size - h.offset) / h.reclen;
  if (h.records > room)
    problem("header counts " + std::to_string(h.records) + " records, the file holds " + std::to_string(room));
  const uint32_t records = static_cast<uint32_t>(std::min<uint64_t>(h.records, room));
  const uint32_t len = h.reclen - dat::rec::kPrefixSize;
  std::vector<uint8_t> rec(h.reclen);
  std::vector<uint8_t> status(records + 1, 0);
  std::vector<uint32_t> link(records + 1, 0);
  std::map<uint32_t, std::vector<uint8_t>> live;  // record number -> data (clear)
  uint32_t deleted = 0, first = 0, last = 0;
  for (uint32_t n = 1; n <= records; ++n) {
    if (!file.ReadAt(h.offset + uint64_t{n - 1} * h.reclen, rec.data(), rec.size(), &got).ok() ||
        got < rec.size()) {
      problem("record " + std::to_string(n) + " cannot be read");
      break;
    }
    status[n] = rec[dat::rec::kStatus];
    link[n] = dat::Get32(rec.data() + dat::rec::kPointer);
    if (status[n] & ~(dat::kStatusAdded | dat::kStatusPut | dat::kStatusDeleted | dat::kStatusHeld))
      problem("record " + std::to_string(n) + " has status bits 0x" + std::to_string(status[n]));
    if (status[n] & dat::kStatusDeleted) {
      ++deleted;
      continue;
    }
    if (first == 0) first = n;
    last = n;
    std::vector<uint8_t> data(rec.begin() + dat::rec::kPrefixSize, rec.end());
    if (h.flags & dat::kFlagEncrypt) dat::Scramble(data, key);
    live[n] = std::move(data);
  }
  if (deleted != h.deleted)
    problem("header counts " + std::to_string(h.deleted) + " deleted records, the prefixes " + std::to_string(deleted));
  if (first != h.first_live || last != h.last_live)
    problem("live range " + std::to_string(h.first_live) + ".." + std::to_string(h.last_live) +
            " should be " + std::to_string(first) + ".." + std::to_string(last));
  // The deleted chain: every deleted record once, nothing else, no loop.
  {
    std::vector<bool> seen(records + 1, false);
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
      if (!(status[n] & dat::kStatusDeleted)) problem("deleted chain holds live record " + std::to_string(n));
      n = link[n];
    }
    if (length != deleted)
      problem("deleted chain links " + std::to_string(length) + " of " + std::to_string(deleted) + " deleted records");
  }
  if (h.flags & dat::kFlagMemo) {
    std::map<uint32_t, uint32_t> first_blocks;
    for (const auto& [n, data] : live) first_blocks[n] = link[n];
    CheckMemo(name, h, first_blocks, problem);
  }
  // Every key file: its own structure, then one entry per live record.
  for (size_t i = 0; i < desc.keys.size(); ++i) {
    const dat::KeyLayout& k = desc.keys[i];
    if (k.dynamic) continue;
    std::string path = dat::KeyFileName(name, static_cast<int>(i) + 1, k.index);
    dat::KeyFile kf;
    int rc = dat::KeyFile::Open(path, k.decl, pf::OpenOptions{}, &kf);
    if (rc != 0) {
      problem(path + ": cannot be opened as this key (error " + std::to_string(rc) + ")");
      continue;
    }
    for (const auto& p : kf.Check()) problem(path + ": " + p);
    uint32_t expect = 0;
    for (const auto& [n, data] : live) {
      std::vector<uint8_t> r(data.begin(), data.begin() + std::min<size_t>(len, decl.reclen));
      if (t.attributes() & KOR_FA_OEM) pf::OemToAnsi(std::span<char>(reinterpret_cast<char*>(r.data()), r.size()));
      if (k.decl.optional && kf.IsBlank(r)) continue;
      ++expect;
      if (k.index) continue;
      std::vector<uint8_t> value;
      dat::SearchHit hit;
      if (kf.Encode(r, &value) != 0 || kf.Search(value, n, false, &hit) != 0 || hit.result != dat::kSearchHit)
        problem(path + ": no entry for record " + std::to_string(n));
    }
    uint32_t count = 0;
    (void)kf.Count(&count);
    if (!k.index && count != expect)
      problem(path + ": " + std::to_string(count) + " entries for " + std::to_string(expect) + " records");
  }
  for (const auto& p : problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
  if (problems.empty()) std::printf("%s: %u records, %u deleted: consistent\n", name.c_str(), records - deleted, deleted);
  return problems.empty() ? 0 : 1;
}

const Command kDescribe("describe", "describe FILE.DAT [--owner TEXT]",
                        "print the declaration a DAT file's header describes", Describe);
const Command kCreate("create", "create DECL", "create every table a declaration declares", Create);
const Command kLoad("load", "load DECL TABLE FILE.csv", "ADD the rows of a CSV file (header: field labels)", Load);
const Command kDump("dump", "dump DECL TABLE [--key NAME] [--reverse]",
                    "write the records as CSV, in record or key order", Dump);
const Command kCheck("check", "check DECL TABLE",
                     "verify a DAT table and its key files without changing them", Check);

}  // namespace
}  // namespace kor::tool
