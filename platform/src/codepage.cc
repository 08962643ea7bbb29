#include "platform/codepage.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>

namespace kor::platform {

namespace {

constexpr const char* kConverterName[] = {"windows-1254", "ibm-857"};

// One code page's tables, built from ICU once.
struct PageTables {
  std::array<char32_t, 256> to_unicode{};
  std::array<bool, 256> defined{};  // the byte stands for a real character of the page
  std::unordered_map<char32_t, uint8_t> from_unicode;
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::array<uint8_t, 256> weight{};
};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The character ICU gives for one byte, or nothing when the page has none.
std::optional<char32_t> DecodeByte(UConverter* converter, uint8_t byte) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UChar out[4];
  const char source = static_cast<char>(byte);
  int32_t n = ucnv_toUChars(converter, out, 4, &source, 1, &status);
  if (U_FAILURE(status) || n != 1 || out[0] == 0xFFFD || out[0] == 0x1A) return std::nullopt;
  return static_cast<char32_t>(out[0]);
}

// The byte ICU gives for a character, with its best-fit (fallback) mappings
// when allowed; nothing when the page has neither.
std::optional<uint8_t> EncodeChar(UConverter* converter, char32_t ch, bool fallback) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  ucnv_setFallback(converter, fallback);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  UChar source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(ch));
  char out[4];
  int32_t n = ucnv_fromUChars(converter, out, 4, source, length, &status);
  if (U_FAILURE(status) || n != 1) return std::nullopt;
  return static_cast<uint8_t>(out[0]);
}

PageTables BuildPage(CodePage page) {
  PageTables t;
  Converter converter = OpenConverter(kConverterName[static_cast<int>(page)]);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    std::optional<char32_t> ch;
    // ASCII in both pages. (The IBM tables move a few control codes around
    // for old PC displays; Windows keeps 0x00..0x7F as they are.)
    if (b < 0x80)
      ch = static_cast<char32_t>(b);
    else if (converter)
      ch = DecodeByte(converter.get(), byte);
    t.defined[b] = ch.has_value();
    // Windows maps the holes of 1252-style pages onto the C1 controls; doing
    // the same keeps every byte through a round trip. CP857's holes have no
    // such place: U+FFFD marks them.
    if (!ch) ch = page == CodePage::kAnsi1254 ? static_cast<char32_t>(b) : char32_t{0xFFFD};
    t.to_unicode[b] = *ch;
    if (*ch != 0xFFFD) t.from_unicode.emplace(*ch, byte);
  }

  // Case: per character, with the Turkish locale; kept only when the result is
  // one character of the same page.
  const icu::Locale turkish("tr");
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = t.lower[b] = static_cast<uint8_t>(b);
    if (!t.defined[b]) continue;
    icu::UnicodeString text(static_cast<UChar32>(t.to_unicode[b]));
    for (int which = 0; which < 2; ++which) {
      icu::UnicodeString mapped = text;
      if (which == 0)
        mapped.toUpper(turkish);
      else
        mapped.toLower(turkish);
      if (mapped.countChar32() != 1) continue;
      auto it = t.from_unicode.find(static_cast<char32_t>(mapped.char32At(0)));
      if (it == t.from_unicode.end()) continue;
      (which == 0 ? t.upper : t.lower)[b] = it->second;
    }
  }

  // Collation: sort the 256 single characters with the Turkish collator at
  // tertiary strength; ties (ignorable controls, holes) keep byte order.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(turkish, status));
  std::array<uint8_t, 256> order{};
  std::iota(order.begin(), order.end(), uint8_t{0});
  if (U_SUCCESS(status) && collator) {
    collator->setStrength(icu::Collator::TERTIARY);
    std::array<icu::UnicodeString, 256> texts;
    for (int b = 0; b < 256; ++b) {
      // Holes and control codes are all ignorable and tie; so does U+FFFD here.
      if (t.defined[b]) texts[b] = icu::UnicodeString(static_cast<UChar32>(t.to_unicode[b]));
    }
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
      UErrorCode s = U_ZERO_ERROR;
      return collator->compare(texts[a], texts[b], s) == UCOL_LESS;
    });
  }
  for (int rank = 0; rank < 256; ++rank) t.weight[order[rank]] = static_cast<uint8_t>(rank);
  return t;
}

const PageTables& Tables(CodePage page) {
  static const PageTables ansi = BuildPage(CodePage::kAnsi1254);
  static const PageTables oem = BuildPage(CodePage::kOem857);
  return page == CodePage::kAnsi1254 ? ansi : oem;
}

// OEM<->ANSI as Windows converts: the same character, else a best fit.
struct CrossTables {
  std::array<uint8_t, 256> oem_to_ansi{};
  std::array<uint8_t, 256> ansi_to_oem{};
};

// Plain stand-ins for typographic punctuation and box drawing, which the
// other page often lacks; Windows' best-fit tables do the same.
std::optional<char32_t> SimilarCharacter(char32_t ch) {
  switch (ch) {
    case 0x201A: return U',';
    case 0x2018:
    case 0x2019: return U'\'';
    case 0x201C:
    case 0x201D:
    case 0x201E: return U'"';
    case 0x2039: return U'<';
    case 0x203A: return U'>';
    case 0x2013:
    case 0x2014: return U'-';
    case 0x02C6: return U'^';
    case 0x02DC: return U'~';
    case 0x0192: return U'f';
    case 0x2022: return U'\u00B7';
    default: break;
  }
  if (ch >= 0x2500 && ch <= 0x257F) {
    switch (ch) {
      case 0x2500:
      case 0x2501:
      case 0x2504:
      case 0x2505:
      case 0x2508:
      case 0x2509:
      case 0x254C:
      case 0x254D:
      case 0x2550: return U'-';
      case 0x2502:
      case 0x2503:
      case 0x2506:
      case 0x2507:
      case 0x250A:
      case 0x250B:
      case 0x254E:
      case 0x254F:
      case 0x2551: return U'|';
      default: return U'+';
    }
  }
  return std::nullopt;
}

uint8_t BestFit(const PageTables& from, CodePage to_page, UConverter* to_converter, uint8_t byte) {
  const PageTables& to = Tables(to_page);
  if (!from.defined[byte]) return '?';
  const char32_t ch = from.to_unicode[byte];
  if (auto it = to.from_unicode.find(ch); it != to.from_unicode.end() && to.defined[it->second])
    return it->second;
  // ICU's fallbacks include the old PC display glyphs of control codes
  // (a bullet to 0x07); a control code is no fit for a printable character.
  if (to_converter) {
    if (auto fit = EncodeChar(to_converter, ch, /*fallback=*/true);
        fit && *fit >= 0x20 && *fit != 0x7F)
      return *fit;
  }
  if (auto similar = SimilarCharacter(ch)) {
    if (auto it = to.from_unicode.find(*similar);
        it != to.from_unicode.end() && to.defined[it->second])
      return it->second;
  }
  // An accented letter the target lacks becomes its base letter.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status) && nfd) {
    icu::UnicodeString decomposed;
    nfd->normalize(icu::UnicodeString(static_cast<UChar32>(ch)), decomposed, status);
    if (U_SUCCESS(status) && decomposed.length() > 1) {
      auto it = to.from_unicode.find(static_cast<char32_t>(decomposed.char32At(0)));
      if (it != to.from_unicode.end() && to.defined[it->second]) return it->second;
    }
  }
  return '?';
}

const CrossTables& Cross() {
  static const CrossTables tables = [] {
    CrossTables t;
    Converter to_ansi = OpenConverter(kConverterName[0]);
    Converter to_oem = OpenConverter(kConverterName[1]);
    const PageTables& ansi = Tables(CodePage::kAnsi1254);
    const PageTables& oem = Tables(CodePage::kOem857);
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      t.oem_to_ansi[b] = b < 0x80 ? byte : BestFit(oem, CodePage::kAnsi1254, to_ansi.get(), byte);
      t.ansi_to_oem[b] = b < 0x80 ? byte : BestFit(ansi, CodePage::kOem857, to_oem.get(), byte);
    }
    return t;
  }();
  return tables;
}

void MapInPlace(std::span<char> text, const std::array<uint8_t, 256>& table) {
  for (char& c : text) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
}

}  // namespace

char32_t ToUnicode(CodePage page, uint8_t byte) { return Tables(page).to_unicode[byte]; }

uint8_t FromUnicode(CodePage page, char32_t ch) {
  const auto& map = Tables(page).from_unicode;
  auto it = map.find(ch);
  return it == map.end() ? '?' : it->second;
}

std::string ToUtf8(CodePage page, std::string_view bytes) {
  const PageTables& t = Tables(page);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    char32_t ch = t.to_unicode[static_cast<uint8_t>(c)];
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(ch));
    out.append(buffer, static_cast<size_t>(length));
  }
  return out;
}

std::string FromUtf8(CodePage page, std::string_view utf8) {
  const PageTables& t = Tables(page);
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 ch;
    U8_NEXT(s, i, length, ch);
    auto it = ch < 0 ? t.from_unicode.end() : t.from_unicode.find(static_cast<char32_t>(ch));
    out += it == t.from_unicode.end() ? '?' : static_cast<char>(it->second);
  }
  return out;
}

uint8_t OemToAnsi(uint8_t byte) { return Cross().oem_to_ansi[byte]; }
uint8_t AnsiToOem(uint8_t byte) { return Cross().ansi_to_oem[byte]; }
void OemToAnsi(std::span<char> text) { MapInPlace(text, Cross().oem_to_ansi); }
void AnsiToOem(std::span<char> text) { MapInPlace(text, Cross().ansi_to_oem); }

uint8_t ToUpper(CodePage page, uint8_t byte) { return Tables(page).upper[byte]; }
uint8_t ToLower(CodePage page, uint8_t byte) { return Tables(page).lower[byte]; }
void ToUpper(CodePage page, std::span<char> text) { MapInPlace(text, Tables(page).upper); }
void ToLower(CodePage page, std::span<char> text) { MapInPlace(text, Tables(page).lower); }

uint8_t CollationWeight(CodePage page, uint8_t byte) { return Tables(page).weight[byte]; }
void CollationTransform(CodePage page, std::span<char> text) {
  MapInPlace(text, Tables(page).weight);
}

int Compare(CodePage page, const char* a, const char* b, size_t len) {
  const auto& weight = Tables(page).weight;
  for (size_t i = 0; i < len; ++i) {
    int wa = weight[static_cast<uint8_t>(a[i])], wb = weight[static_cast<uint8_t>(b[i])];
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return 0;
}

int Compare(CodePage page, std::string_view a, std::string_view b) {
  int c = Compare(page, a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace kor::platform
