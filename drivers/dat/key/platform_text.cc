// The key module's text services taken straight from the platform code
// pages, for programs that run without the host runtime (tools, tests).
#include <span>

#include "dat/keyfile.h"
#include "platform/codepage.h"

namespace kor::dat {
namespace {

std::span<char> Span(char* text, int32_t len) {
  return {text, len > 0 ? static_cast<size_t>(len) : 0};
}

void Upper(char* text, int32_t len) {
  platform::ToUpper(platform::CodePage::kAnsi1254, Span(text, len));
}
void Collate(char* text, int32_t len) {
  platform::CollationTransform(platform::CodePage::kAnsi1254, Span(text, len));
}
void OemCollate(char* text, int32_t len) {
  platform::CollationTransform(platform::CodePage::kOem857, Span(text, len));
}

}  // namespace

const KeyText& PlatformKeyText() {
  static const KeyText text{&Upper, &Collate, &OemCollate};
  return text;
}

}  // namespace kor::dat
