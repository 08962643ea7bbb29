// File names and driver option strings, as the drivers' frame uses them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core_internal.h"
#include "kor/services.h"

namespace kor::core {

std::string BlockText(const char* text, int32_t len) {
  if (text == nullptr) return {};
  if (len == KOR_LEN_CSTRING) return std::string(text);
  if (len == KOR_LEN_PSTRING) {
    const auto n = static_cast<uint8_t>(text[0]);
    return std::string(text + 1, n);
  }
  if (len < 0) return {};
  // Fixed length: the text ends at a NUL inside it, and the blank padding of
  // the field is not part of the name.
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(len));
  size_t n =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(len);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

}  // namespace kor::core

namespace {

bool IsOptionSeparator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

extern "C" {

char* _drv_MakeCSTRING(const char* text, int32_t len) {
  const std::string s = kor::core::BlockText(text, len);
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// An option string is a list of entries separated by blanks or commas, so
// both "RECOVER=10,IGNORESTATUS" and "/TRACE=1 /X" give two entries. Inside
// double quotes a separator is kept as text ("LOGFILE=\"my log.txt\"" is one
// entry); the quotes themselves are dropped, and "" inside quotes is one
// quote. A longer entry than the buffer holds is cut; the cursor still moves
// past all of it.
int32_t _drv_NextDrvStr(const char** cursor, char* buffer, int32_t size) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  const char* p = *cursor;
  while (*p != '\0' && IsOptionSeparator(*p)) ++p;
  if (*p == '\0') {
    *cursor = p;
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return -1;
  }
  std::string entry;
  bool quoted = false;
  while (*p != '\0') {
    if (*p == '"') {
      if (quoted && p[1] == '"') {
        entry += '"';
        p += 2;
        continue;
      }
      quoted = !quoted;
      ++p;
      continue;
    }
    if (!quoted && IsOptionSeparator(*p)) break;
    entry += *p++;
  }
  *cursor = p;
  if (buffer == nullptr || size <= 0) return static_cast<int32_t>(entry.size());
  const size_t n = std::min(entry.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, entry.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// Completes a file name: surrounding blanks go, and a name whose last path
// part has no '.' gets the default extension. A name ending in '.' asks for
// no extension at all (the Windows reading of "NAME."), so the dot is dropped
// and nothing is added. A result that does not fit the buffer is refused with
// KOR_ERR_BAD_NAME like an empty name: a cut name would open some other file.
int32_t _drv_ChkName(const char* name, char* buffer, int32_t size, const char* default_ext,
                     int32_t flag) {
  if (buffer == nullptr || size <= 0) return KOR_ERR_BAD_NAME;
  buffer[0] = '\0';
  std::string_view in = TrimBlanks(name == nullptr ? std::string_view{} : std::string_view{name});
  if (in.empty()) return KOR_ERR_BAD_NAME;
  std::string out(in);
  const size_t sep = out.find_last_of("/\\:");
  const size_t base = sep == std::string::npos ? 0 : sep + 1;
  if (base == out.size()) return KOR_ERR_BAD_NAME;  // a folder, not a file
  if (out.back() == '.') {
    out.pop_back();
    if (out.size() == base) return KOR_ERR_BAD_NAME;
  } else if (out.find('.', base) == std::string::npos && default_ext != nullptr &&
             *default_ext != '\0') {
    if (default_ext[0] != '.') out += '.';
    out += default_ext;
  }
  if (out.size() + 1 > static_cast<size_t>(size)) return KOR_ERR_BAD_NAME;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  if (flag & 1) _drv_Strup(buffer);
  return 0;
}

char* _drv_Strup(char* text) {
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p)
    *p = static_cast<char>(kor::core::Upper1254(static_cast<uint8_t>(*p)));
  return text;
}

const char* _drv_GetTypeName(int32_t type) {
  switch (type) {
    case KOR_T_BYTE: return "BYTE";
    case KOR_T_SHORT: return "SHORT";
    case KOR_T_USHORT: return "USHORT";
    case KOR_T_DATE: return "DATE";
    case KOR_T_TIME: return "TIME";
    case KOR_T_LONG: return "LONG";
    case KOR_T_ULONG: return "ULONG";
    case KOR_T_SREAL: return "SREAL";
    case KOR_T_REAL: return "REAL";
    case KOR_T_DECIMAL: return "DECIMAL";
    case KOR_T_PDECIMAL: return "PDECIMAL";
    case KOR_T_STRING: return "STRING";
    case KOR_T_CSTRING: return "CSTRING";
    case KOR_T_PSTRING: return "PSTRING";
    case KOR_T_MEMO: return "MEMO";
    case KOR_T_GROUP: return "GROUP";
    case KOR_T_BLOB: return "BLOB";
    default: return "UNKNOWN";
  }
}

}  // extern "C"
