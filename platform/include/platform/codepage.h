// The two single-byte code pages of the system: ANSI = Windows-1254 (Turkish)
// for runtime text, records and files; OEM = CP857 (Turkish DOS) for OEM
// files. Every table here is 256 entries, built once from ICU on first use
// (thread-safe), so per-byte work is a table look-up.
//
//  - Bytes 0x00..0x7F are ASCII in both pages.
//  - ANSI bytes 0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E have no character
//    and map to U+0081 etc. (as Windows maps them), so every ANSI byte
//    survives a round trip through UTF-8.
//  - OEM<->ANSI converts through Unicode: the same character when the target
//    page has it, else a best fit (ICU's fallback mapping; a plain stand-in
//    for typographic punctuation and box drawing: ,'"<>-^~ and -|+; the base
//    letter of an accented one), else '?'. Never a control code.
//  - Case: Turkish rules (i <-> İ, ı <-> I); a byte whose case partner is not
//    a single character of the same page stays as it is.
//  - Collation: CollationWeight gives each byte its rank in the Turkish
//    linguistic order of the 256 single characters at tertiary strength, so
//    letters order a < A < b < ... c < ç < Ç < d ... ı < I < i < İ ...; ties
//    (controls, undefined bytes) are broken by byte value, so the weights are
//    a permutation of 0..255. A string's sort key is its bytes' weights, byte
//    for byte: a per-character primary+tertiary rank, not a full multi-level
//    collation (case decides at the first differing character).
#ifndef KOR_PLATFORM_CODEPAGE_H
#define KOR_PLATFORM_CODEPAGE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kor::platform {

enum class CodePage : uint8_t { kAnsi1254, kOem857 };

// The Unicode character of a byte.
char32_t ToUnicode(CodePage page, uint8_t byte);
// The byte of a character, or '?' when the page has none (no best fit).
uint8_t FromUnicode(CodePage page, char32_t ch);
// Whole strings. FromUtf8 maps characters the page lacks, and malformed
// UTF-8 sequences, to '?'.
std::string ToUtf8(CodePage page, std::string_view bytes);
std::string FromUtf8(CodePage page, std::string_view utf8);

// OemToAnsi / AnsiToOem, in place (same length).
uint8_t OemToAnsi(uint8_t byte);
uint8_t AnsiToOem(uint8_t byte);
void OemToAnsi(std::span<char> text);
void AnsiToOem(std::span<char> text);

// Turkish case mapping, per byte and in place.
uint8_t ToUpper(CodePage page, uint8_t byte);
uint8_t ToLower(CodePage page, uint8_t byte);
void ToUpper(CodePage page, std::span<char> text);
void ToLower(CodePage page, std::span<char> text);

// Collation rank of a byte (0..255, a permutation).
uint8_t CollationWeight(CodePage page, uint8_t byte);
// Sort-key transform in place: afterwards memcmp orders texts in Turkish order.
void CollationTransform(CodePage page, std::span<char> text);
// <0, 0, >0 as a's first len bytes sort before, equal to or after b's.
int Compare(CodePage page, const char* a, const char* b, size_t len);
// Texts of any length: weights first, then the shorter text first.
int Compare(CodePage page, std::string_view a, std::string_view b);

}  // namespace kor::platform

#endif
