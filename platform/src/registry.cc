/*
 * Emulates a registry in registry.ini under KorHome. Each key is a section named HKLM or HKCU
 * followed by its path, and each value is an entry whose raw key is @ for the default value or the
 * quoted name. Strings are stored quoted with escapes and DWORDs as dword: plus eight hex digits,
 * and DecodeValue reads both back. Reads use the cached LoadIni and writes go through UpdateIni. A
 * key exists when its own section or any section below it does, so subkeys appear without their
 * parents being written.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ini.h"
#include "platform/paths.h"

namespace kor::platform {

namespace {

using detail::EqualsNoCase;
using detail::IniDocument;

std::string StorePath() { return JoinPath(KorHome(), "registry.ini"); }

// "Software\\X\\" and "\\Software\\\\X" both name [HKxx\Software\X].
std::optional<std::string> SectionName(RegistryRoot root, std::string_view key) {
  // Empty parts are dropped, so repeated, leading and trailing separators collapse, and '/'
  // separates like '\'. A part holding a bracket, CR or LF is refused because it would break the
  // section header.
  std::string section = root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU";
  size_t i = 0;
  while (i < key.size()) {
    while (i < key.size() && (key[i] == '\\' || key[i] == '/')) ++i;
    size_t end = i;
    while (end < key.size() && key[end] != '\\' && key[end] != '/') ++end;
    if (end > i) {
      std::string_view part = key.substr(i, end - i);
      if (part.find_first_of("[]\r\n") != std::string_view::npos) return std::nullopt;
      section += '\\';
      section += part;
    }
    i = end;
  }
  return section;
}

bool IsUnder(std::string_view section, std::string_view key_section) {
  // True only for strict descendants: the character after the prefix must be a backslash, so
  // HKCU\Ab is not under HKCU\A.
  return section.size() > key_section.size() && section[key_section.size()] == '\\' &&
         EqualsNoCase(section.substr(0, key_section.size()), key_section);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Backslash and quote get a backslash and control bytes become \xHH, so the line holds no raw
    // line break: the text a"b is stored as "a\"b".
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a quoted text; nullopt when malformed (or not quoted).
std::optional<std::string> Unquote(std::string_view text) {
  text = detail::Trim(text);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    if (i + 1 >= inner.size()) return std::nullopt;  // the closing quote was escaped
    const char e = inner[++i];
    if (e == 'x') {
      // Exactly two hex digits must follow \x; fewer is malformed.
      if (i + 2 >= inner.size() || HexDigit(inner[i + 1]) < 0 || HexDigit(inner[i + 2]) < 0)
        return std::nullopt;
      out += static_cast<char>(HexDigit(inner[i + 1]) * 16 + HexDigit(inner[i + 2]));
      i += 2;
    } else {
      out += e;  // \\ and \" stand for the character itself
    }
  }
  return out;
}

// The raw key of a value line: @ for the default value, else the quoted name.
// Unquoted names written by hand are accepted as they are.
std::string ValueName(std::string_view raw) {
  // The default value has an empty name.
  if (raw == "@") return {};
  if (auto name = Unquote(raw)) return *name;
  return std::string(raw);
}

auto NameIs(std::string_view name) {
  // Names are decoded before a case-insensitive compare, so a hand-written unquoted key matches
  // its quoted form.
  return [name](std::string_view raw) { return EqualsNoCase(ValueName(raw), name); };
}

std::string EntryLine(std::string_view name, std::string_view value_text) {
  return (name.empty() ? std::string("@") : Quote(name)) + "=" + std::string(value_text);
}

std::optional<RegistryValue> DecodeValue(std::string_view raw) {
  raw = detail::Trim(raw);
  RegistryValue value;
  // The prefix is case-insensitive and takes one to eight hex digits, so the number fits 32 bits:
  // dword:0000001f gives 31. Anything else must be a quoted string.
  if (raw.size() >= 6 && EqualsNoCase(raw.substr(0, 6), "dword:")) {
    std::string_view digits = raw.substr(6);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t number = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      number = number * 16 + static_cast<uint32_t>(d);
    }
    value.type = RegistryValue::Type::kDword;
    value.dword = number;
    return value;
  }
  auto text = Unquote(raw);
  if (!text) return std::nullopt;
  value.text = std::move(*text);
  return value;
}

Status SetValue(RegistryRoot root, std::string_view key, std::string_view name,
                const std::string& encoded) {
  auto section = SectionName(root, key);
  if (!section) return Status(EINVAL);
  return detail::UpdateIni(StorePath(), [&](IniDocument& doc) {
    // SetEntry creates the section when missing, so setting a value also creates its key.
    doc.SetEntry(*section, NameIs(name), EntryLine(name, encoded));
    return true;
  });
}

}  // namespace

Status RegistryCreateKey(RegistryRoot root, std::string_view key) {
  auto section = SectionName(root, key);
  if (!section) return Status(EINVAL);
  // The existence check skips a locked rewrite when the key or any subkey is already there.
  if (RegistryKeyExists(root, key)) return Status();
  return detail::UpdateIni(StorePath(), [&](IniDocument& doc) {
    doc.AddSection(*section);
    return true;
  });
}

bool RegistryKeyExists(RegistryRoot root, std::string_view key) {
  auto section = SectionName(root, key);
  if (!section) return false;
  // A section name without a backslash is only the root, HKLM or HKCU.
  if (section->find('\\') == std::string::npos) return true;  // a root always exists
  auto doc = detail::LoadIni(StorePath());
  for (const auto& line : doc->lines())
    if (line.kind == IniDocument::Line::Kind::kSection &&
        (EqualsNoCase(line.name, *section) || IsUnder(line.name, *section)))
      return true;
  return false;
}

Status RegistryQueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                          RegistryValue* value) {
  auto section = SectionName(root, key);
  if (!section || value == nullptr) return Status(EINVAL);
  auto doc = detail::LoadIni(StorePath());
  const auto* line = doc->FindEntry(*section, NameIs(name));
  if (line == nullptr) return Status(ENOENT);
  auto decoded = DecodeValue(line->value);
  // A hand-edited line that does not parse is reported like a missing value,
  // as the drivers treat unreadable values as absent.
  if (!decoded) return Status(ENOENT);
  *value = std::move(*decoded);
  return Status();
}

Status RegistrySetString(RegistryRoot root, std::string_view key, std::string_view name,
                         std::string_view text) {
  return SetValue(root, key, name, Quote(text));
}

Status RegistrySetDword(RegistryRoot root, std::string_view key, std::string_view name,
                        uint32_t value) {
  char encoded[24];
  // Zero-padded lowercase hex, as DecodeValue reads it: 255 is stored as dword:000000ff.
  std::snprintf(encoded, sizeof encoded, "dword:%08x", value);
  return SetValue(root, key, name, encoded);
}

Status RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name) {
  auto section = SectionName(root, key);
  if (!section) return Status(EINVAL);
  bool removed = false;
  Status s = detail::UpdateIni(StorePath(), [&](IniDocument& doc) {
    removed = doc.RemoveEntry(*section, NameIs(name));
    // The store is rewritten only when a value was actually removed.
    return removed;
  });
  if (!s.ok()) return s;
  return removed ? Status() : Status(ENOENT);
}

Status RegistryDeleteKey(RegistryRoot root, std::string_view key) {
  auto section = SectionName(root, key);
  if (!section) return Status(EINVAL);
  if (section->find('\\') == std::string::npos) return Status(EACCES);  // roots stay
  bool removed = false;
  Status s = detail::UpdateIni(StorePath(), [&](IniDocument& doc) {
    // Removes the key's own section and every descendant section, including duplicates.
    removed = doc.RemoveSections([&](std::string_view name) {
      return EqualsNoCase(name, *section) || IsUnder(name, *section);
    });
    return removed;
  });
  if (!s.ok()) return s;
  return removed ? Status() : Status(ENOENT);
}

std::vector<std::string> RegistrySubkeys(RegistryRoot root, std::string_view key) {
  std::vector<std::string> names;
  auto section = SectionName(root, key);
  if (!section) return names;
  auto doc = detail::LoadIni(StorePath());
  for (const auto& line : doc->lines()) {
    if (line.kind != IniDocument::Line::Kind::kSection || !IsUnder(line.name, *section)) continue;
    // The first path part after the parent's prefix is the child: HKCU\A\B\C under HKCU\A gives B,
    // even when no section for HKCU\A\B exists.
    std::string_view rest = std::string_view(line.name).substr(section->size() + 1);
    std::string child(rest.substr(0, rest.find('\\')));
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return EqualsNoCase(n, child); });
    if (!child.empty() && !seen) names.push_back(child);
  }
  // Ordered by ASCII-lowercased bytes compared as unsigned values.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
  });
  return names;
}

}  // namespace kor::platform
