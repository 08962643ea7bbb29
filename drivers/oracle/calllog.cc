// The entries of the Oracle call log: what each call writes around the
// action text its caller gives (see Logged in table.h).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "table.h"

namespace kor::oracle {

namespace {

// Milliseconds on the steady clock; the values are only ever subtracted from one another, so the
// clock's starting point does not matter.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Both VARCHAR2 and CHAR are logged as "CHAR", and any code not listed comes out as "Unknown".
const char* TypeName(int ext_type) {
  switch (ext_type) {
    case ORA_EXT_VARCHAR2:
    case ORA_EXT_CHAR: return "CHAR";
    case ORA_EXT_INT: return "INT";
    case ORA_EXT_CHARZ: return "VARCHAR";
    case ORA_EXT_DECIMAL: return "PDECIMAL";
    case ORA_EXT_LONG_VARCHAR: return "Long String";
    case ORA_EXT_DATE: return "DATE";
    case ORA_EXT_LONG_VARRAW: return "Binary";
    case ORA_EXT_UNSIGNED: return "UNSIGNED INT";
    default: return "Unknown";
  }
}

OraTable::CallClock::CallClock() : start_ms(NowMs()) {}

void OraTable::EndEntry(int status, const OraCursor* executed, const CallClock& clock) {
  log_.Line(" Return Code: " + std::to_string(status));
  if (executed != nullptr) LogModified(*executed);
  const int64_t ms = NowMs() - clock.start_ms;
  char text[64];
  std::snprintf(text, sizeof text, " Time Taken: %ld.%02ld secs", static_cast<long>(ms / 1000),
                static_cast<long>((ms % 1000) / 10));
  log_.Line(text);
}

std::string OraTable::CursorTag(const OraCursor& c) const {
  return table_ + " Cursor " + std::to_string(c.id) + " ";
}

std::string OraTable::BindEntry(const OraCursor& c, const OraCursor::Bind& b,
                                const char* value) const {
  std::string entry = "Binding " + b.name + " with type " + TypeName(b.ext_type) + " with value ";
  // An indicator of -1 marks a null bind, and the value buffer is not read at all.
  if (b.indicator == -1) {
    entry += " (null) ";
  } else {
    switch (b.ext_type) {
      case ORA_EXT_CHAR:
      // CHAR and VARCHAR2 values are written at their full bind length, padding included.
      case ORA_EXT_VARCHAR2: entry.append(value, static_cast<size_t>(b.length)); break;
      // A CHARZ value stops at its first NUL, but never goes past the bind length.
      case ORA_EXT_CHARZ: entry.append(value, strnlen(value, static_cast<size_t>(b.length))); break;
      case ORA_EXT_INT:
      case ORA_EXT_UNSIGNED: {
        int64_t n = 0;
        uint64_t u = 0;
        std::memcpy(&u, value, std::min<size_t>(sizeof u, static_cast<size_t>(b.length)));
        // A signed INT shorter than 8 bytes whose top bit is set is sign-extended. For example,
        // length 2 with u = 0xFFFF sets every bit above bit 15, which gives -1.
        if (b.ext_type == ORA_EXT_INT && b.length < 8 && b.length > 0 &&
            (u >> (b.length * 8 - 1)) & 1)
          n = static_cast<int64_t>(u | (~uint64_t{0} << (b.length * 8)));
        else
          n = static_cast<int64_t>(u);
        // UNSIGNED values print from u, which is never sign-extended.
        entry += b.ext_type == ORA_EXT_UNSIGNED ? std::to_string(u) : std::to_string(n);
        break;
      }
      default: {
        // Dates and packed decimals as their bytes.
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < b.length; ++i) {
          const auto byte = static_cast<uint8_t>(value[i]);
          entry += kHex[byte >> 4];
          entry += kHex[byte & 15];
        }
        break;
      }
    }
  }
  entry += " for " + CursorTag(c);
  return entry;
}

// "scott/tiger@prod" with a password gives "scott@prod ". Without one it gives only "scott ",
// because the host is added only when had_password is set.
std::string OraTable::UserAndHost(const std::string& logon, bool had_password) const {
  // The password is never written: the user up to "/", the host from "@".
  std::string out = logon.substr(0, logon.find_first_of("/@"));
  const size_t at = logon.find('@');
  if (had_password && at != std::string::npos) out += logon.substr(at);
  return out + " ";
}

}  // namespace kor::oracle
