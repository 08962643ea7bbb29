// Text services over the ANSI (1254) and OEM (857) code pages: Turkish case,
// collation, and OEM<->ANSI conversion of a record's text fields.
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "core_internal.h"
#include "kor/services.h"
#include "kor/values.h"
#include "platform/codepage.h"

namespace kor::core {
uint8_t Upper1254(uint8_t c) { return platform::ToUpper(platform::CodePage::kAnsi1254, c); }
}  // namespace kor::core

namespace {

using kor::platform::CodePage;

std::span<char> SpanOf(char* text, int32_t len) {
  if (text == nullptr || len <= 0) return {};
  return {text, static_cast<size_t>(len)};
}

int SignOf(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Fields whose bytes are converted when the record is: text fields that lie
// over nothing, outside any group that lies over something. A field lying
// over another shares its bytes, so converting both would convert twice, and
// a text over a number would damage the number.
std::vector<const KorField*> TextFields(const KorClassDesc* desc) {
  std::vector<const KorField*> out;
  if (desc == nullptr || desc->fields == nullptr) return out;
  int32_t skip_until = -1;  // fields before this index sit in an overlaying group
  for (int32_t i = 0; i < desc->nfields; ++i) {
    const KorField& f = desc->fields[i];
    if (i < skip_until) continue;
    if (f.over != 0) {
      if (f.type == KOR_T_GROUP && f.group_count > 0) skip_until = i + 1 + f.group_count;
      continue;
    }
    if (f.type == KOR_T_STRING || f.type == KOR_T_CSTRING || f.type == KOR_T_PSTRING)
      out.push_back(&f);
  }
  return out;
}

void ConvertRecord(const KorClassDesc* desc, char* record, void (*convert)(std::span<char>)) {
  if (record == nullptr) return;
  for (const KorField* f : TextFields(desc)) {
    const uint32_t n = kor::ElementCount(*f);
    const uint32_t each = f->size / n;
    if (each == 0) continue;
    for (uint32_t e = 0; e < n; ++e) {
      char* p = record + f->offset + e * each;
      switch (f->type) {
        case KOR_T_CSTRING: {
          const void* nul = std::memchr(p, '\0', each);
          convert({p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : each});
          break;
        }
        case KOR_T_PSTRING:
          convert({p + 1, std::min<size_t>(static_cast<uint8_t>(p[0]), each - 1)});
          break;
        default: convert({p, each});
      }
    }
  }
}

}  // namespace

extern "C" {

void Kor$isftoupper(char* text, int32_t len) {
  kor::platform::ToUpper(CodePage::kAnsi1254, SpanOf(text, len));
}

void Kor$isfupper(char* text, int32_t len) { Kor$isftoupper(text, len); }

int32_t Kor$isfcompare(const char* a, const char* b, int32_t len) {
  if (len <= 0 || a == nullptr || b == nullptr) return 0;
  return SignOf(kor::platform::Compare(CodePage::kAnsi1254, a, b, static_cast<size_t>(len)));
}

int32_t Kor$isfoemcompare(const char* a, const char* b, int32_t len) {
  if (len <= 0 || a == nullptr || b == nullptr) return 0;
  return SignOf(kor::platform::Compare(CodePage::kOem857, a, b, static_cast<size_t>(len)));
}

void Kor$isfconvert(char* text, int32_t len) {
  kor::platform::CollationTransform(CodePage::kAnsi1254, SpanOf(text, len));
}

void Kor$isfoemconvert(char* text, int32_t len) {
  kor::platform::CollationTransform(CodePage::kOem857, SpanOf(text, len));
}

void Kor$OEMTOANSIdesc(const KorClassDesc* desc, char* record) {
  ConvertRecord(desc, record, [](std::span<char> s) { kor::platform::OemToAnsi(s); });
}

void Kor$ANSITOOEMdesc(const KorClassDesc* desc, char* record) {
  ConvertRecord(desc, record, [](std::span<char> s) { kor::platform::AnsiToOem(s); });
}

}  // extern "C"
