// The component text of BUILD_INDEX: which fields a dynamic index is built on.
#include <algorithm>
#include <cctype>

#include "dat/rebuild.h"

namespace kor::dat {

namespace {

// Parses a comma-separated list of field names, each optionally prefixed by + (ascending) or -
// (descending), into key components taken from a list of declared fields. Each item is trimmed of
// spaces and tabs, matched case-insensitively against the fields in order with the first match
// winning, and recorded both as a KeyComponent and as the index of its field. The output is
// written only when the whole text parses.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A declared "PRE:NAME" may be named as NAME alone.
bool Matches(std::string_view wanted, std::string_view declared) {
  if (SameName(wanted, declared)) return true;
  const size_t colon = declared.find(':');
  // Only the part after the first colon is tried, so "A:B:C" also matches "B:C" but not "C".
  return colon != std::string_view::npos && SameName(wanted, declared.substr(colon + 1));
}

}  // namespace

int ParseIndexComponents(std::string_view text, std::span<const IndexField> fields,
                         IndexComponents* out) {
  IndexComponents result;
  uint64_t length = 0;
  for (;;) {
    const size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    bool descending = false;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
      descending = item.front() == '-';
      item = Trim(item.substr(1));
    }
    // An empty item fails the whole parse; this covers "a,,b", a trailing comma and a lone sign.
    if (item.empty()) return KOR_ERR_BAD_COMPONENT;
    size_t found = fields.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (Matches(item, fields[i].name)) {
        found = i;
        break;
      }
    }
    if (found == fields.size()) return KOR_ERR_BAD_COMPONENT;
    const IndexField& f = fields[found];
    length += f.size;
    KeyComponent c;
    c.type = f.type;
    c.offset = f.offset;
    // The component size saturates at 255, while the length sum still adds the full field size.
    c.size = static_cast<uint8_t>(std::min<uint32_t>(f.size, 0xFF));
    c.descending = descending;
    result.components.push_back(c);
    result.fields.push_back(found);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // The total is checked only after every item has parsed, so a bad name is reported before an
  // over-long key.
  if (length > kMaxIndexLength) return KOR_ERR_KEY_TOO_LONG;
  result.KeyLength = static_cast<unsigned>(length);
  *out = std::move(result);
  return 0;
}

}  // namespace kor::dat
