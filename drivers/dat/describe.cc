// DescribeFile (dat/describe.h): from a data file's header and description
// back to a declaration, the way description.cc goes from a declaration to
// the description.
#include "dat/describe.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "description.h"
#include "format.h"
#include "kor/errors.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace kor::dat {

namespace p = kor::platform;

namespace {

// Returns the type keyword and fills args. DECIMAL prints total digits as digits + places, so 5
// and 2 give "(7,2)". Any other type, pictures included, falls to STRING with its element size.
const char* TypeText(const FieldDescriptor& f, std::string* args) {
  args->clear();
  switch (f.type) {
    case kDatLong: return "LONG";
    case kDatReal: return "REAL";
    case kDatByte: return "BYTE";
    case kDatShort: return "SHORT";
    case kDatGroup: return "GROUP";
    case kDatDecimal:
      *args = "(" + std::to_string(f.digits + f.places) + "," + std::to_string(f.places) + ")";
      return "DECIMAL";
    default: *args = "(" + std::to_string(f.elem_size) + ")"; return "STRING";
  }
}

// Drops everything up to the first colon: "ABC:NAME" gives "NAME". An empty result becomes "F".
std::string LabelOf(const std::string& stored) {
  size_t colon = stored.find(':');
  std::string l = colon == std::string::npos ? stored : stored.substr(colon + 1);
  return l.empty() ? std::string("F") : l;
}

// A label stands in column 1; the nesting shows in the indentation after it.
std::string DeclLine(const std::string& label, size_t depth, const std::string& text) {
  // Text starts at column 12 + 2 * depth, after at least one space. Example: "NAME" at depth 2
  // gets 12 spaces, reaching column 16. A label of 14 characters at depth 1 gets a single space.
  size_t column = 12 + 2 * depth;
  std::string pad(label.size() + 1 < column ? column - label.size() : 1, ' ');
  return label + pad + text + "\n";
}

// The header and the description of the file at path.
int ReadDescription(std::string_view path, std::string_view owner, Header* h,
                    StoredDescription* sd) {
  // Failing to open, size or read the file gives KOR_ERR_NOT_FOUND. A short header or one
  // OpenHeader rejects gives KOR_ERR_INVALID_DATA. A bad offset or an unparsable description gives
  // KOR_ERR_BAD_DESCRIPTION.
  p::File file;
  if (!p::File::Open(path, p::OpenOptions{}, &file).ok()) return KOR_ERR_NOT_FOUND;
  uint64_t size = 0;
  if (!file.Size(&size).ok()) return KOR_ERR_NOT_FOUND;
  const bool has_key = !owner.empty();
  const uint16_t key = ScrambleKey(owner);
  HeaderBytes hb{};
  size_t got = 0;
  if (!file.ReadAt(0, hb.data(), hb.size(), &got).ok()) return KOR_ERR_NOT_FOUND;
  if (got < hb.size() || OpenHeader(hb, has_key, key, h) != 0) return KOR_ERR_INVALID_DATA;
  if (h->offset < hdr::kSize || h->offset > size) return KOR_ERR_BAD_DESCRIPTION;
  // The description area is everything from the end of the header to the start of record 1.
  std::vector<uint8_t> area(h->offset - hdr::kSize);
  if (!file.ReadAt(hdr::kSize, area.data(), area.size(), &got).ok()) return KOR_ERR_NOT_FOUND;
  if (got < area.size() || !ParseDescription(area, *h, has_key, key, hdr::kSize, sd))
    return KOR_ERR_BAD_DESCRIPTION;
  return 0;
}

}  // namespace

// Rebuilds declaration text from what the file itself stores: the FILE line, one line per stored
// key, MEMO, then the RECORD fields with groups, arrays and filler for gaps.
int DescribeFile(std::string_view path_in, std::string_view owner, std::string* declaration) {
  const std::string path(path_in);
  Header h;
  StoredDescription sd;
  if (int rc = ReadDescription(path, owner, &h, &sd); rc != 0) return rc;
  std::string& out = *declaration;
  out.clear();
  std::string base = p::BaseName(path);
  // The table label is the file's base name up to its first dot.
  std::string label = base.substr(0, base.find('.'));
  std::string prefix = Trimmed(h.prefix.data(), h.prefix.size());
  if (prefix.empty()) prefix = "DSC";
  std::string line = label + "  FILE,DRIVER('KORVANE'),NAME('" + path + "'),PRE(" + prefix + ")";
  if (h.flags & kFlagReclaim) line += ",RECLAIM";
  if (h.flags & kFlagEncrypt) line += ",ENCRYPT";
  if (!owner.empty()) line += ",OWNER('" + std::string(owner) + "')";
  out += line + ",CREATE\n";
  std::set<std::string> used;
  std::vector<std::string> labels;
  // Field labels are made unique by appending 2, 3 and so on: "A:X" and "B:X" become X and X2. Key
  // labels draw from the same set.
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
      // Components refer to fields by 1-based stored number; a number outside the list prints as
      // "?".
      if (c.field >= 1 && c.field <= labels.size()) name = labels[c.field - 1];
      comps += prefix + ":" + name;
    }
    std::string l = std::string((key.flags & kKeyFlagIndex) ? "INDEX" : "KEY") + "(" + comps + ")";
    if ((key.flags & kKeyFlagDuplicates) && !(key.flags & kKeyFlagIndex)) l += ",DUP";
    if (key.flags & kKeyFlagNoCase) l += ",NOCASE";
    // OPT is written when the stored flags do not allow blanks.
    if (!(key.flags & kKeyFlagBlanks)) l += ",OPT";
    if (key.name != kl) l += ",NAME('" + key.name + "')";
    out += DeclLine(kl, 1, l);
  }
  if (h.flags & kFlagMemo) out += DeclLine("MEMO", 1, "MEMO(" + std::to_string(h.memo_len) + ")");
  out += DeclLine("RECORD", 1, "RECORD");
  // Groups close when the next field lies beyond their end.
  std::vector<uint32_t> ends;
  uint32_t at = 0;
  const uint32_t reclen = DataLength(h);
  auto depth = [&] { return 2 + ends.size(); };
  for (size_t i = 0; i < sd.fields.size(); ++i) {
    const auto& f = sd.fields[i];
    // Every group that ends at or before this field's offset closes first, innermost first.
    while (!ends.empty() && f.offset >= ends.back()) {
      at = std::max(at, ends.back());
      ends.pop_back();
      out += DeclLine("", depth(), "END");
    }
    // A gap before the field becomes filler: at 10 and offset 14 give STRING(4).
    if (f.offset > at)
      out += DeclLine("", depth(), "STRING(" + std::to_string(f.offset - at) + ")");
    std::string targs;
    const char* type = TypeText(f, &targs);
    std::string l = type + targs;
    uint32_t count = 1;
    // Only the field's own dimensions, the last own_dims of its array descriptor, are printed. The
    // dimensions before them belong to enclosing groups. count is their product, used for the
    // field's full size.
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
    // NAME is added only for a stored name without a colon that differs from the label printed.
    if (f.name != labels[i] && f.name.find(':') == std::string::npos)
      l += ",NAME('" + f.name + "')";
    out += DeclLine(labels[i], depth(), l);
    // A group's end is pushed rather than advancing at, so gaps inside it are measured from its
    // start.
    if (f.type == kDatGroup) {
      ends.push_back(f.offset + f.elem_size * count);
    } else {
      at = std::max<uint32_t>(at, f.offset + f.elem_size * count);
    }
  }
  while (!ends.empty()) {
    at = std::max(at, ends.back());
    ends.pop_back();
    out += DeclLine("", depth(), "END");
  }
  // Filler up to the stored data length covers bytes after the last field.
  if (reclen > at) out += DeclLine("", 2, "STRING(" + std::to_string(reclen - at) + ")");
  out += DeclLine("", 1, "END") + "END\n";
  return 0;
}

}  // namespace kor::dat
