/*
 * Provides Windows-style profile (INI) reads and writes on top of the line-preserving INI
 * document. Relative file names resolve under KorHome, and win.ini backs the plain Profile calls.
 * Reads go through LoadIni's shared cache; writes validate the section and key, then edit through
 * UpdateIni, which drops the cache entry so the next read sees the change.
 */
#include "platform/profile.h"

#include <cerrno>
#include <cstdlib>

#include "ini.h"
#include "platform/paths.h"

namespace kor::platform {

namespace {

using detail::EqualsNoCase;
using detail::Trim;

constexpr std::string_view kWinIni = "win.ini";

auto KeyIs(std::string_view key) {
  // The lambda captures the view, so the text it refers to must outlive each use of the predicate.
  return [key](std::string_view name) { return EqualsNoCase(name, key); };
}

// Section and key names are trimmed as Windows does before comparing.
bool ValidName(std::string_view name) {
  // Empty names and names with CR or LF are refused, as they cannot be written back as one line.
  return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

std::optional<std::string> Lookup(std::string_view file, std::string_view section,
                                  std::string_view key) {
  auto doc = detail::LoadIni(ProfileFilePath(file));
  // Section and key are both trimmed before matching, and only the first matching section is
  // searched.
  const auto* line = doc->FindEntry(Trim(section), KeyIs(Trim(key)));
  if (line == nullptr) return std::nullopt;
  std::string_view value = Trim(line->value);
  // After trimming, one pair of surrounding double quotes is removed: a value written as  "a b"
  // reads as a b.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

std::string ProfileFilePath(std::string_view file) {
  std::string native = NativePath(file);
  // Absolute paths are used as given; anything else, such as a bare win.ini, goes under KorHome.
  if (!native.empty() && native.front() == '/') return native;
  return JoinPath(KorHome(), native);
}

std::string PrivateProfileString(std::string_view file, std::string_view section,
                                 std::string_view key, std::string_view default_value) {
  std::optional<std::string> value = Lookup(file, section, key);
  return value ? *value : std::string(default_value);
}

int PrivateProfileInt(std::string_view file, std::string_view section, std::string_view key,
                      int default_value) {
  std::optional<std::string> value = Lookup(file, section, key);
  if (!value) return default_value;
  const char* text = value->c_str();
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int base = 10;
  // A 0x or 0X prefix selects base 16, and parsing stops at the first non-digit: "12abc" gives 12,
  // "abc" gives 0, and "-0x10" gives -16.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // Only the leading digits count; an overflow keeps the low 32 bits, as a DWORD would.
  uint32_t number = 0;
  for (;; ++text) {
    int digit;
    if (*text >= '0' && *text <= '9')
      digit = *text - '0';
    else if (base == 16 && *text >= 'a' && *text <= 'f')
      digit = *text - 'a' + 10;
    else if (base == 16 && *text >= 'A' && *text <= 'F')
      digit = *text - 'A' + 10;
    else
      break;
    number = number * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  // Negation is done on the unsigned value, so "4294967295" and "-1" both return -1.
  if (negative) number = 0u - number;
  return static_cast<int>(number);
}

Status WritePrivateProfileString(std::string_view file, std::string_view section,
                                 std::string_view key, std::optional<std::string_view> value) {
  const std::string_view s = Trim(section), k = Trim(key);
  // A ']' in the section or '=' in the key would change how the written line parses, and a key
  // starting with '[' or ';' would read back as a header or a comment.
  if (!ValidName(s) || !ValidName(k) || s.find(']') != std::string_view::npos ||
      k.find('=') != std::string_view::npos || k.front() == '[' || k.front() == ';')
    return Status(EINVAL);
  if (value && value->find_first_of("\r\n") != std::string_view::npos) return Status(EINVAL);
  return detail::UpdateIni(ProfileFilePath(file), [&](detail::IniDocument& doc) {
    // Deleting returns whether anything was removed, so nothing is written when the key was
    // absent.
    if (!value) return doc.RemoveEntry(s, KeyIs(k));
    // Written as key=value with no spaces, using the trimmed key.
    doc.SetEntry(s, KeyIs(k), std::string(k) + "=" + std::string(*value));
    return true;
  });
}

std::vector<std::string> PrivateProfileSections(std::string_view file) {
  auto doc = detail::LoadIni(ProfileFilePath(file));
  std::vector<std::string> names;
  for (const auto& line : doc->lines())
    if (line.kind == detail::IniDocument::Line::Kind::kSection) names.push_back(line.name);
  return names;
}

std::vector<std::string> PrivateProfileKeys(std::string_view file, std::string_view section) {
  auto doc = detail::LoadIni(ProfileFilePath(file));
  std::vector<std::string> names;
  int index = doc->FindSection(Trim(section));
  if (index < 0) return names;
  auto [begin, end] = doc->SectionBody(index);
  // Only the first matching section is read; keys come in file order and raw form.
  for (size_t i = begin; i < end; ++i)
    if (doc->lines()[i].kind == detail::IniDocument::Line::Kind::kEntry)
      names.push_back(doc->lines()[i].name);
  return names;
}

std::string ProfileString(std::string_view section, std::string_view key,
                          std::string_view default_value) {
  return PrivateProfileString(kWinIni, section, key, default_value);
}

int ProfileInt(std::string_view section, std::string_view key, int default_value) {
  return PrivateProfileInt(kWinIni, section, key, default_value);
}

Status WriteProfileString(std::string_view section, std::string_view key,
                          std::optional<std::string_view> value) {
  return WritePrivateProfileString(kWinIni, section, key, value);
}

}  // namespace kor::platform
