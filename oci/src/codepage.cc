/*
 * Converts between the Windows-1254 client set and UTF-8 through a pair of tables built once from
 * the platform layer's per-byte code points. ClientToUtf8 looks each high byte up in the forward
 * table, while Utf8ToClientInto decodes UTF-8 sequences and looks their code points up in the
 * reverse table. ASCII bytes pass straight through in both directions.
 */
#include "codepage.h"

#include <array>
#include <unordered_map>

#include "platform/codepage.h"

namespace kor::ora {
namespace {

struct Tables {
  std::array<std::string, 256> to_utf8;
  std::unordered_map<char32_t, char> from_unicode;
  Tables() {
    using kor::platform::CodePage;
    for (int b = 0; b < 256; ++b) {
      char32_t ch = kor::platform::ToUnicode(CodePage::kAnsi1254, static_cast<uint8_t>(b));
      std::string s;
      if (ch < 0x80) {
        s.push_back(static_cast<char>(ch));
      } else if (ch < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
      } else {
        s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
      }
      to_utf8[b] = s;
      // Only high bytes enter the reverse table; when two bytes map to the same code point,
      // emplace keeps the lower byte.
      if (b >= 0x80) from_unicode.emplace(ch, static_cast<char>(b));
    }
  }
};

// Built on first use; a function-local static is initialized exactly once.
const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

std::string ClientToUtf8(std::string_view client) {
  std::string out;
  out.reserve(client.size());
  const Tables& t = T();
  for (unsigned char c : client) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      out += t.to_utf8[c];
  }
  return out;
}

size_t Utf8ToClientInto(std::string_view s, char* out, size_t cap) {
  size_t n = 0, k = 0;
  const Tables* t = nullptr;
  while (k < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    char byte;
    if (c < 0x80) {
      byte = static_cast<char>(c);
      ++k;
    } else {
      if (!t) t = &T();
      char32_t cp = 0;
      // A stray continuation byte counts as length 1, and a sequence running past the end is
      // rejected byte by byte, so each such byte becomes one '?'.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (len == 1 || k + len > s.size()) {
        byte = '?';
        ++k;
      } else {
        // Keeps the lead byte's payload bits: lead 0xC3 with mask 0x1F gives 3, and a next byte of
        // 0xA7 then makes 3<<6 | 0x27 = 0xE7.
        cp = c & (0xFF >> (len + 1));
        for (size_t j = 1; j < len; ++j)
          cp = (cp << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
        k += len;
        auto it = t->from_unicode.find(cp);
        byte = it == t->from_unicode.end() ? '?' : it->second;
      }
    }
    if (n < cap) out[n] = byte;
    ++n;
  }
  return n;
}

std::string Utf8ToClient(std::string_view utf8) {
  std::string out(utf8.size(), '\0');
  size_t n = Utf8ToClientInto(utf8, out.data(), out.size());
  out.resize(n);
  return out;
}

}  // namespace kor::ora
