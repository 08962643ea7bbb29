// Every Oracle status an operation ends with, as the runtime's error state.
#include <cstring>
#include <string>

#include "kor/services.h"
#include "platform/codepage.h"
#include "table.h"

namespace kor::oracle {

namespace {

// The longest message the runtime is given; the whole text goes to the log.
constexpr size_t kMessageLength = 81;
// oerhms's buffer, and what oermsg writes without a logon.
constexpr int kOerhmsBuffer = 255;
constexpr size_t kOermsgLength = 70;

}  // namespace

int32_t OraTable::Report(int status) {
  if (status >= 0) return status;  // already a runtime code
  switch (status) {
    case ORA_STATUS_DUPLICATE: return KOR_ERR_DUPLICATE_KEY;
    case ORA_STATUS_NO_DATA: return KOR_ERR_NO_RECORD;
    case -40:
    case -942: return KOR_ERR_NOT_FOUND;
    default: break;
  }
  std::string text;
  if (oci_ != nullptr && connection_ != nullptr) {
    char buffer[kOerhmsBuffer + 1] = {};
    const int n =
        oci_->oerhms(&connection_->lda, static_cast<int16_t>(status), buffer, kOerhmsBuffer);
    text.assign(buffer, n > 0 ? strnlen(buffer, static_cast<size_t>(n)) : 0);
  } else if (oci_ != nullptr) {
    char buffer[kOermsgLength + 1] = {};
    oci_->oermsg(static_cast<int16_t>(status), buffer);
    text.assign(buffer, strnlen(buffer, kOermsgLength));
  }
  if (text.size() > kMessageLength) {
    log_.Line("Full Error Text : " + text);
    text.resize(kMessageLength);
  }
  Kor$setfileerror(std::to_string(status).c_str(),
                   platform::ToUtf8(platform::CodePage::kAnsi1254, text).c_str());
  return KOR_ERR_DRIVER;
}

}  // namespace kor::oracle
