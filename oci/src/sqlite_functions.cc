/*
 * Provides Oracle-style scalar SQL functions for SQLite and registers them from one table. Each
 * body reads its arguments through GetNumber, GetText or GetDate, which map SQLite storage classes
 * to Number, text or Date. It computes with the number, date and format helpers, then writes
 * through ResultNumber, ResultText or ResultDate. Guarded wraps every body so that OraError
 * becomes an SQLite error message and bad_alloc becomes an out-of-memory result. The NlsSettings
 * pointer given at registration is each function's user data and is read on every call, so date
 * parsing and formatting follow the session's current settings.
 */
#include "sqlite_functions.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "ascii.h"
#include "ast.h"
#include "codepage.h"
#include "date.h"
#include "date_format.h"
#include "errors.h"
#include "number.h"
#include "number_format.h"

namespace kor::ora {
namespace {

// ---- value access ----
struct Fail {};  // an error already reported on the context

// The pointer is the user data passed to sqlite3_create_function_v2 in RegisterOracleFunctions, so
// it must stay valid while the connection can run these functions.
const NlsSettings& Nls(sqlite3_context* ctx) {
  return *static_cast<const NlsSettings*>(sqlite3_user_data(ctx));
}

// A length of -1 makes SQLite read up to the terminating NUL, and SQLite keeps its own copy of the
// message.
void Report(sqlite3_context* ctx, const OraError& e) {
  sqlite3_result_error(ctx, e.text().c_str(), -1);
}

bool IsNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

// NULL becomes nullopt, integers and floats are wrapped directly, and text is parsed by ToNumber,
// which reports its own conversion errors; any other storage class, such as a blob, reaches
// Throw(kInconsistentTypes).
std::optional<Number> GetNumber(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return Number::Int(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Number::Real(sqlite3_value_double(v));
    case SQLITE_TEXT:
      return ToNumber(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                       sqlite3_value_bytes(v)));
    default: Throw(kInconsistentTypes);
  }
}

// Numbers are rendered through NumberText, and text and blobs are read as text. sqlite3_value_text
// is called before sqlite3_value_bytes so the byte count describes that text form. Empty text
// becomes nullopt, so callers see '' and NULL alike.
std::optional<std::string> GetText(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return NumberText(Number::Int(sqlite3_value_int64(v)));
    case SQLITE_FLOAT: return NumberText(Number::Real(sqlite3_value_double(v)));
    default: {
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      std::string s(p ? p : "", sqlite3_value_bytes(v));
      if (s.empty()) return std::nullopt;
      return s;
    }
  }
}

// First tries the storage form that ResultDate writes, so dates passed between ora_* functions
// need no NLS parsing; only other text is parsed with the session's format and language.
std::optional<Date> GetDate(sqlite3_context* ctx, sqlite3_value* v) {
  auto t = GetText(v);
  if (!t) return std::nullopt;
  if (auto d = ParseDateStorage(*t)) return d;
  return ParseDate(*t, Nls(ctx).date_format, Nls(ctx).language);
}

// An integral Number keeps SQLite's INTEGER storage class; anything else is stored as REAL.
void ResultNumber(sqlite3_context* ctx, const Number& n) {
  if (n.integral)
    sqlite3_result_int64(ctx, n.i);
  else
    sqlite3_result_double(ctx, n.d);
}

// Oracle's '' is NULL.
void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, because s may be destroyed as soon as this
  // returns.
  if (s.empty())
    sqlite3_result_null(ctx);
  else
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Dates leave as text in DateStorage form, the form GetDate tries first; unlike ResultText there
// is no empty check.
void ResultDate(sqlite3_context* ctx, const Date& d) {
  std::string s = DateStorage(d);
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- UTF-8 characters ----
std::vector<std::string_view> Chars(std::string_view s) {
  // Splits by the lead byte only: 0xF0 and up starts 4 bytes, 0xE0 and up 3, 0xC0 and up 2, and
  // anything else, including a stray continuation byte, is one character. For example, the bytes
  // 61 C3 A7 become two pieces, "a" and the two-byte "ç".
  std::vector<std::string_view> out;
  size_t k = 0;
  while (k < s.size()) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Clamping keeps a sequence cut off at the end of the string from reading past it; it becomes
    // a shorter last piece.
    len = std::min(len, s.size() - k);
    out.push_back(s.substr(k, len));
    k += len;
  }
  return out;
}

// Concatenates characters from index from up to, but not including, to; a to past the end simply
// stops at the last character.
std::string Join(const std::vector<std::string_view>& chars, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to && k < chars.size(); ++k) s.append(chars[k]);
  return s;
}

// s.size()+1 code units always suffice, because each UTF-8 byte yields at most one UTF-16 unit.
// Malformed input is replaced by U+FFFD, and a failure yields an empty string.
std::u16string ToU16(std::string_view s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  out.resize(U_SUCCESS(err) ? len : 0);
  return out;
}

// Each UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair of 2 units needs 4, so
// size*3+1 bytes always fits.
std::string FromU16(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len,
              reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), &err);
  out.resize(U_SUCCESS(err) ? len : 0);
  return out;
}

// The output buffer leaves room for mappings that grow the text, such as ß to SS. Locale "tr" maps
// i to İ and ı to I; an empty locale uses root rules. On any ICU error the input is returned
// unchanged.
std::string CaseMap(std::string_view s, bool upper, const char* locale) {
  std::u16string in = ToU16(s);
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len =
      upper ? u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(in.data()),
                           static_cast<int32_t>(in.size()), locale, &err)
            : u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(in.data()),
                           static_cast<int32_t>(in.size()), locale, &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(len);
  return FromU16(out);
}

// Each character is case-mapped on its own: it is upper-cased at the start or after a
// non-alphanumeric character, otherwise lower-cased. A malformed character decodes to cp < 0, so
// it counts as a separator. For example, "ali VELI" becomes "Ali Veli", and with "tr" "istanbul"
// becomes "İstanbul".
std::string InitCap(std::string_view s, const char* locale) {
  std::string out;
  bool word_start = true;
  for (std::string_view ch : Chars(s)) {
    UChar32 cp = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(ch.data()), i, static_cast<int32_t>(ch.size()), cp);
    bool alnum = cp >= 0 && u_isalnum(cp);
    out += word_start ? CaseMap(ch, true, locale) : CaseMap(ch, false, locale);
    word_start = !alnum;
  }
  return out;
}

// Owns one ICU collator and closes it when destroyed; TurkishSortKey keeps one per thread so the
// collator is opened at most once per thread after a successful open.
struct CollatorHolder {
  UCollator* coll = nullptr;
  ~CollatorHolder() {
    if (coll) ucol_close(coll);
  }
};

// ---- function bodies ----
using Body = void (*)(sqlite3_context*, int, sqlite3_value**);

// Keeps C++ exceptions from crossing SQLite's C callback. An OraError's text becomes the
// statement's error message, and an allocation failure becomes SQLite's out-of-memory result.
template <Body F>
void Guarded(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    F(ctx, argc, argv);
  } catch (const OraError& e) {
    Report(ctx, e);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// Checks only the first min(argc, upto) arguments; callers here pass argc, so every argument is
// checked.
bool AnyNull(int argc, sqlite3_value** argv, int upto) {
  for (int k = 0; k < argc && k < upto; ++k)
    if (IsNull(argv[k])) return true;
  return false;
}

// Dereferences without a NULL check, so callers must rule out NULL first. Fractions truncate
// toward zero, so 2.9 gives 2 and -2.9 gives -2.
int64_t IntArg(sqlite3_value* v) {
  Number n = *GetNumber(v);
  return n.integral ? n.i : static_cast<int64_t>(std::trunc(n.d));
}

// Works on characters, not bytes. Position 0 acts as 1, and a negative position counts from the
// end: with 5 characters, -2 becomes 4. A position outside 1..n, or a length below 1, gives NULL.
// Without a length the rest is taken, so "abcdef", 2, 3 joins characters 1 to 4 into "bcd".
void Substr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  const std::string text = *GetText(argv[0]);
  auto chars = Chars(text);
  int64_t n = static_cast<int64_t>(chars.size());
  int64_t pos = IntArg(argv[1]);
  if (pos == 0) pos = 1;
  if (pos < 0) pos = n + pos + 1;
  if (pos < 1 || pos > n) return sqlite3_result_null(ctx);
  int64_t len = argc > 2 ? IntArg(argv[2]) : n;
  if (len < 1) return sqlite3_result_null(ctx);
  ResultText(ctx, Join(chars, pos - 1, static_cast<size_t>(std::min<int64_t>(n, pos - 1 + len))));
}

// Compares whole characters. A positive position scans forward from pos-1; a negative one scans
// backward from n+pos, so -1 starts at the last character. Each match uses up one occurrence. For
// example, "abab", "b", -1, 1 matches first at index 3 and returns 4; no match returns 0.
void Instr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  const std::string hay_text = *GetText(argv[0]), needle_text = *GetText(argv[1]);
  auto hay = Chars(hay_text);
  auto needle = Chars(needle_text);
  int64_t pos = argc > 2 ? IntArg(argv[2]) : 1;
  int64_t occ = argc > 3 ? IntArg(argv[3]) : 1;
  if (pos == 0 || occ < 1) return sqlite3_result_int(ctx, 0);
  int64_t n = static_cast<int64_t>(hay.size()), m = static_cast<int64_t>(needle.size());
  auto match = [&](int64_t at) {
    if (at < 0 || at + m > n) return false;
    for (int64_t j = 0; j < m; ++j)
      if (hay[at + j] != needle[j]) return false;
    return true;
  };
  if (pos > 0) {
    for (int64_t at = pos - 1; at + m <= n; ++at)
      if (match(at) && --occ == 0) return sqlite3_result_int64(ctx, at + 1);
  } else {
    for (int64_t at = n + pos; at >= 0; --at)
      if (match(at) && --occ == 0) return sqlite3_result_int64(ctx, at + 1);
  }
  sqlite3_result_int(ctx, 0);
}

// Counts characters, not bytes; empty text arrives as nullopt and gives NULL.
void Length(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  const std::string text = *t;
  sqlite3_result_int64(ctx, static_cast<int64_t>(Chars(text).size()));
}

// Removes characters of `set` from the left and/or right.
std::string TrimSet(std::string_view s, std::string_view set, bool left, bool right) {
  // a and b bound the kept range. The right scan stops at a, so a string made only of set
  // characters becomes empty, and ResultText then returns NULL.
  auto chars = Chars(s);
  auto in_set = Chars(set);
  auto member = [&](std::string_view c) {
    return std::find(in_set.begin(), in_set.end(), c) != in_set.end();
  };
  size_t a = 0, b = chars.size();
  if (left)
    while (a < b && member(chars[a])) ++a;
  if (right)
    while (b > a && member(chars[b - 1])) --b;
  return Join(chars, a, b);
}

// Arguments are the text, the mode and an optional set. A NULL mode means both sides; "L" trims
// only the left and "T" only the right. The set must be exactly one character, or kTrimSet is
// raised.
void Trim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (IsNull(argv[0]) || (argc > 2 && IsNull(argv[2]))) return sqlite3_result_null(ctx);
  std::string mode = GetText(argv[1]).value_or("B");
  std::string set = argc > 2 ? *GetText(argv[2]) : " ";
  if (Chars(set).size() != 1) Throw(kTrimSet);
  ResultText(ctx, TrimSet(*GetText(argv[0]), set, mode != "T", mode != "L"));
}

// Unlike Trim, any number of set characters is allowed, removed in any order: LTRIM('xyxabc','xy')
// gives "abc".
void LTrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultText(ctx, TrimSet(*GetText(argv[0]), argc > 1 ? *GetText(argv[1]) : " ", true, false));
}

// The mirror of LTrim, removing set characters from the right end only.
void RTrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultText(ctx, TrimSet(*GetText(argv[0]), argc > 1 ? *GetText(argv[1]) : " ", false, true));
}

// A NULL or empty search string returns the text unchanged, and a NULL or missing replacement
// removes each match. The search runs over bytes; for well-formed UTF-8 a match always starts on a
// character boundary. Matches do not overlap and are taken left to right, so "aaa" with "aa"
// replaced by "b" gives "ba".
void Replace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto s = GetText(argv[0]);
  if (!s) return sqlite3_result_null(ctx);
  auto from = GetText(argv[1]);
  std::string to = argc > 2 ? GetText(argv[2]).value_or("") : "";
  if (!from) return ResultText(ctx, *s);
  std::string out;
  size_t k = 0;
  while (true) {
    size_t at = s->find(*from, k);
    if (at == std::string::npos) break;
    out.append(*s, k, at - k);
    out += to;
    k = at + from->size();
  }
  out.append(*s, k, std::string::npos);
  ResultText(ctx, out);
}

// Each character found in from is replaced by the character at the same index in to, and if to is
// shorter it is dropped. For a duplicate in from, the first position wins. For example,
// TRANSLATE('abc','ab','x') gives "xc".
void Translate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  const std::string text = *GetText(argv[0]);
  auto s = Chars(text);
  std::string from_s = *GetText(argv[1]), to_s = *GetText(argv[2]);
  auto from = Chars(from_s), to = Chars(to_s);
  std::string out;
  for (std::string_view c : s) {
    auto it = std::find(from.begin(), from.end(), c);
    if (it == from.end()) {
      out.append(c);
    } else {
      size_t idx = it - from.begin();
      if (idx < to.size()) out.append(to[idx]);
    }
  }
  ResultText(ctx, out);
}

// The template parameters choose direction and locale; only argv[0] is read, although the function
// is registered with a variable argument count.
template <bool Upper, bool Turkish>
void Case(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  ResultText(ctx, CaseMap(*t, Upper, Turkish ? "tr" : ""));
}

// Only argv[0] is read; Turkish selects ICU's "tr" rules for the dotted and dotless i.
template <bool Turkish>
void InitCapFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  ResultText(ctx, InitCap(*t, Turkish ? "tr" : ""));
}

// n is the target length in characters, capped at 32767. Text already at least n long is cut to
// its first n characters on either side. The fill cycles through the pad characters:
// LPAD('7',4,'ab') builds three characters, "aba", giving "aba7". An n below 1 gives NULL.
template <bool Left>
void Pad(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  const std::string text = *GetText(argv[0]);
  auto s = Chars(text);
  int64_t n = IntArg(argv[1]);
  std::string pad_s = argc > 2 ? *GetText(argv[2]) : " ";
  auto pad = Chars(pad_s);
  if (n < 1 || pad.empty()) return sqlite3_result_null(ctx);
  if (n > 32767) n = 32767;
  if (static_cast<int64_t>(s.size()) >= n) return ResultText(ctx, Join(s, 0, n));
  std::string fill;
  for (int64_t k = 0; k < n - static_cast<int64_t>(s.size()); ++k) fill.append(pad[k % pad.size()]);
  std::string body = Join(s, 0, s.size());
  ResultText(ctx, Left ? fill + body : body + fill);
}

// NULL arguments contribute nothing, as with Oracle's ||; if everything is NULL or empty the
// result is NULL.
void Concat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string out;
  for (int k = 0; k < argc; ++k) out += GetText(argv[k]).value_or("");
  ResultText(ctx, out);
}

// The optional parameter is ASCII upper-cased and stripped of blanks before matching.
// "NLS_SORT=BINARY" returns the raw bytes, any other NLS_SORT= value returns the Turkish collation
// key, and anything else is kInvalidNlsString. Both are blobs, so SQLite compares them byte by
// byte.
void NlsSort(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  if (argc > 1) {
    std::string param = AsciiUpper(GetText(argv[1]).value_or(""));
    param.erase(std::remove(param.begin(), param.end(), ' '), param.end());
    if (param == "NLS_SORT=BINARY") {
      return sqlite3_result_blob(ctx, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    }
    if (param.rfind("NLS_SORT=", 0) != 0) Throw(kInvalidNlsString);
  }
  std::string key = TurkishSortKey(*t);
  sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// Without a format the canonical NumberText form is used; a NULL format gives NULL, as does a NULL
// number.
void NumToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  if (argc < 2) return ResultText(ctx, NumberText(*n));
  auto fmt = GetText(argv[1]);
  if (!fmt) return sqlite3_result_null(ctx);
  ResultText(ctx, FormatNumber(*n, *fmt));
}

void NumText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  ResultText(ctx, NumberText(*n));
}

// The session's date format is used unless a second argument is given; a NULL second argument
// gives NULL.
void DateToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto d = GetDate(ctx, argv[0]);
  if (!d) return sqlite3_result_null(ctx);
  std::string fmt = Nls(ctx).date_format;
  if (argc > 1) {
    auto f = GetText(argv[1]);
    if (!f) return sqlite3_result_null(ctx);
    fmt = *f;
  }
  ResultText(ctx, FormatDate(*d, fmt, Nls(ctx).language));
}

void DateText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto d = GetDate(ctx, argv[0]);
  if (!d) return sqlite3_result_null(ctx);
  ResultText(ctx, FormatDate(*d, Nls(ctx).date_format, Nls(ctx).language));
}

// Parses with the given or the session format, and returns the storage form so that later ora_*
// date functions read it without NLS parsing.
void ToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  std::string fmt = Nls(ctx).date_format;
  if (argc > 1) {
    auto f = GetText(argv[1]);
    if (!f) return sqlite3_result_null(ctx);
    fmt = *f;
  }
  ResultDate(ctx, ParseDate(*t, fmt, Nls(ctx).language));
}

// INTEGER and REAL inputs are returned as they are, keeping their storage class. With a format,
// commas, dollar signs and blanks are removed before parsing, so '1,234' gives 1234.
void ToNumberFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER || sqlite3_value_type(argv[0]) == SQLITE_FLOAT)
    return sqlite3_result_value(ctx, argv[0]);
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  if (argc > 1) {
    // a format model only adds group separators, currency and blanks here
    std::string s;
    for (char c : *t)
      if (c != ',' && c != '$' && c != ' ') s.push_back(c);
    return ResultNumber(ctx, ToNumber(s));
  }
  ResultNumber(ctx, ToNumber(*t));
}

// Without a format the date is truncated or rounded to the day ("DD").
template <bool Round>
void DateTruncRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto d = GetDate(ctx, argv[0]);
  if (!d) return sqlite3_result_null(ctx);
  std::string fmt = "DD";
  if (argc > 1) {
    auto f = GetText(argv[1]);
    if (!f) return sqlite3_result_null(ctx);
    fmt = *f;
  }
  ResultDate(ctx, Round ? RoundDate(*d, fmt) : TruncDate(*d, fmt));
}

// A NULL places argument gives NULL. Places are clamped to -130..130 before the int cast, so a
// huge value cannot overflow it.
template <bool Round>
void NumberTruncRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  Number n = *GetNumber(argv[0]);
  int places = argc > 1 ? static_cast<int>(std::clamp<int64_t>(IntArg(argv[1]), -130, 130)) : 0;
  ResultNumber(ctx, Round ? RoundNumber(n, places) : TruncNumber(n, places));
}

// Computes through double whatever the input's storage class; std::ceil, std::floor and std::exp
// are plugged in through the table.
template <double (*F)(double)>
void Math1(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  ResultNumber(ctx, Number::Real(F(n->AsDouble())));
}

// Integers stay integers, except INT64_MIN, whose negation does not fit in int64_t and so goes
// through double.
void Abs(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  if (n->integral && n->i != INT64_MIN)
    return ResultNumber(ctx, Number::Int(n->i < 0 ? -n->i : n->i));
  ResultNumber(ctx, Number::Real(std::fabs(n->AsDouble())));
}

// Compares as double and always returns the INTEGER -1, 0 or 1.
void Sign(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  double v = n->AsDouble();
  sqlite3_result_int(ctx, v > 0 ? 1 : v < 0 ? -1 : 0);
}

// Negative input raises kArgumentOutOfRange naming SQRT; zero is allowed.
void Sqrt(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  if (n->AsDouble() < 0) Throw(kArgumentOutOfRange, {"SQRT"});
  ResultNumber(ctx, Number::Real(std::sqrt(n->AsDouble())));
}

// Zero and negative input raise kArgumentOutOfRange naming LN.
void Ln(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  if (n->AsDouble() <= 0) Throw(kArgumentOutOfRange, {"LN"});
  ResultNumber(ctx, Number::Real(std::log(n->AsDouble())));
}

// A zero divisor returns the dividend unchanged. The remainder takes the dividend's sign, so
// MOD(-7,3) gives -1. The real path truncates the quotient the same way and rounds to 12 places to
// drop floating-point noise: MOD(5.5,2) gives 1.5.
void Mod(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  Number m = *GetNumber(argv[0]), n = *GetNumber(argv[1]);
  if (n.AsDouble() == 0) return ResultNumber(ctx, m);
  if (m.integral && n.integral) return ResultNumber(ctx, Number::Int(m.i % n.i));
  double r = m.AsDouble() - n.AsDouble() * std::trunc(m.AsDouble() / n.AsDouble());
  ResultNumber(ctx, RoundNumber(Number::Real(r), 12));
}

void Power(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultNumber(
      ctx, Number::Real(std::pow(GetNumber(argv[0])->AsDouble(), GetNumber(argv[1])->AsDouble())));
}

// a / b / c ...: each division in turn (a chain of them is one call).
void Div(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Each step checks for a zero divisor first. An integer quotient is kept only when the division
  // is exact and cannot overflow: 6/3 gives INTEGER 2, while 7/2 gives REAL 3.5.
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  Number a = *GetNumber(argv[0]);
  for (int k = 1; k < argc; ++k) {
    Number b = *GetNumber(argv[k]);
    if (b.AsDouble() == 0) Throw(kDivisorZero);
    if (a.integral && b.integral && b.i != 0 && a.i % b.i == 0 && !(a.i == INT64_MIN && b.i == -1))
      a = Number::Int(a.i / b.i);
    else
      a = Number::Real(a.AsDouble() / b.AsDouble());
  }
  ResultNumber(ctx, a);
}

// date + n1 + n2 ...: each addition in turn (a chain of them is one call).
void DateAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Each number is a count of days, which may be fractional, added in turn through AddDays.
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  Date d = *GetDate(ctx, argv[0]);
  for (int k = 1; k < argc; ++k) d = AddDays(d, GetNumber(argv[k])->AsDouble());
  ResultDate(ctx, d);
}

void DateDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultNumber(ctx, Number::Real(DaysBetween(*GetDate(ctx, argv[0]), *GetDate(ctx, argv[1]))));
}

void AddMonthsFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultDate(ctx, AddMonths(*GetDate(ctx, argv[0]), static_cast<int>(IntArg(argv[1]))));
}

void LastDayFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto d = GetDate(ctx, argv[0]);
  if (!d) return sqlite3_result_null(ctx);
  ResultDate(ctx, LastDay(*d));
}

void MonthsBetweenFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv, argc)) return sqlite3_result_null(ctx);
  ResultNumber(ctx, Number::Real(MonthsBetween(*GetDate(ctx, argv[0]), *GetDate(ctx, argv[1]))));
}

// The only entry registered as non-deterministic, so SQLite does not treat its result as constant.
void Sysdate(sqlite3_context* ctx, int, sqlite3_value**) { ResultDate(ctx, CurrentDate()); }

// Only the low 8 bits are used, as one byte in the client code page converted to UTF-8; 321 & 0xFF
// gives 65.
void Chr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  int64_t n = IntArg(argv[0]);
  char byte = static_cast<char>(n & 0xFF);
  ResultText(ctx, ClientToUtf8(std::string_view(&byte, 1)));
}

// The first character is converted to the client code page and its first byte returned as 0..255;
// empty text is NULL before any indexing.
void Ascii(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  const std::string text = *t;
  std::string first(Chars(text)[0]);
  std::string client = Utf8ToClient(first);
  sqlite3_result_int(ctx, static_cast<unsigned char>(client[0]));
}

// LIMIT for a rownum condition: op is the Op code of "rownum op v".
void RownumLimit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Returns a LIMIT value, where -1 means no limit, and a NULL bound gives 0 rows. Rows are
  // numbered 1, 2, 3..., so rownum <= 3.7 gives 3 and rownum < 3 gives ceil(3)-1 = 2. rownum = 2
  // gives 0, because row 1 would fail and row 2 never exists. rownum > 0.5 is unlimited, but
  // rownum > 1 gives 0. rownum != 4 gives 3, since rows stop at 4.
  int op = sqlite3_value_int(argv[0]);
  auto v = GetNumber(argv[1]);
  if (!v) return sqlite3_result_int(ctx, 0);
  double x = v->AsDouble();
  int64_t limit = -1;  // no limit
  switch (static_cast<Op>(op)) {
    case Op::kLe: limit = x < 1 ? 0 : static_cast<int64_t>(std::floor(x)); break;
    case Op::kLt: limit = x <= 1 ? 0 : static_cast<int64_t>(std::ceil(x)) - 1; break;
    case Op::kEq: limit = x == 1 ? 1 : 0; break;
    case Op::kGt: limit = x < 1 ? -1 : 0; break;
    case Op::kGe: limit = x <= 1 ? -1 : 0; break;
    case Op::kNe: limit = x >= 1 && x == std::floor(x) ? static_cast<int64_t>(x) - 1 : -1; break;
    default: break;
  }
  sqlite3_result_int64(ctx, limit);
}

void SingleRow(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // argv[0] is a row count for a scalar subquery; more than one row is kSingleRowSubquery,
  // otherwise argv[1] passes through unchanged.
  if (sqlite3_value_int64(argv[0]) > 1) Throw(kSingleRowSubquery);
  sqlite3_result_value(ctx, argv[1]);
}

// Blank-pads text to n characters for a CHAR comparison; longer text (after
// its own trailing blanks) is left as it is, and never equals a CHAR(n).
void PadFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Trailing blanks are stripped before padding, so for n=4 both 'ab ' and 'ab' become 'ab  '. The
  // result skips ResultText, so all-blank text with n=0 yields '' rather than NULL.
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  int64_t n = sqlite3_value_int64(argv[1]);
  std::string s = *t;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  int64_t chars = static_cast<int64_t>(Chars(s).size());
  if (chars < n) s.append(static_cast<size_t>(n - chars), ' ');
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// The qualified name calls the library FitNumber rather than this SQL wrapper of the same name,
// passing the two integer arguments after the value.
void FitNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto n = GetNumber(argv[0]);
  if (!n) return sqlite3_result_null(ctx);
  ResultNumber(ctx,
               kor::ora::FitNumber(*n, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2])));
}

// Text going into a CHAR(n) / VARCHAR2(n) column: trailing blanks that do
// not fit are dropped, anything longer is ORA-01401; CHAR is blank-padded.
template <bool Padded>
void FitText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // An n of 0 or less means no length check. For VARCHAR2(3), 'ab   ' loses blanks until it
  // reaches 'ab ', while 'abcd' is kValueTooLarge. For CHAR(4), 'ab' becomes 'ab  '. Empty text
  // comes out NULL.
  auto t = GetText(argv[0]);
  if (!t) return sqlite3_result_null(ctx);
  int64_t n = sqlite3_value_int64(argv[1]);
  std::string s = *t;
  if (n > 0) {
    int64_t chars = static_cast<int64_t>(Chars(s).size());
    while (chars > n && !s.empty() && s.back() == ' ') {
      s.pop_back();
      --chars;
    }
    if (chars > n) Throw(kValueTooLarge);
    if (Padded && chars < n) s.append(static_cast<size_t>(n - chars), ' ');
  }
  ResultText(ctx, s);
}

// Blobs are taken byte for byte; other values are read as hex text. Odd-length hex gets a leading
// '0', so 'ABC' gives 0A BC. A non-hex digit raises kInvalidHex, more than n bytes when n > 0
// raises kValueTooLarge, and an empty result is NULL.
void FitRaw(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (IsNull(argv[0])) return sqlite3_result_null(ctx);
  std::string bytes;
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
    bytes.assign(static_cast<const char*>(sqlite3_value_blob(argv[0])),
                 sqlite3_value_bytes(argv[0]));
  } else {
    std::string hex = GetText(argv[0]).value_or("");
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    for (size_t k = 0; k < hex.size(); k += 2) {
      auto nib = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        Throw(kInvalidHex);
      };
      bytes.push_back(static_cast<char>(nib(hex[k]) * 16 + nib(hex[k + 1])));
    }
  }
  int64_t n = sqlite3_value_int64(argv[1]);
  if (n > 0 && static_cast<int64_t>(bytes.size()) > n) Throw(kValueTooLarge);
  if (bytes.empty()) return sqlite3_result_null(ctx);
  sqlite3_result_blob(ctx, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// One registration entry: args becomes sqlite3_create_function_v2's argument count, so SQLite
// rejects calls with another count unless it is -1.
struct FunctionDef {
  const char* name;
  int args;  // -1: variable
  Body body;
  bool deterministic;
};

// The SQL names here are the ones emitted statements call. Every entry except ora_sysdate is
// flagged deterministic, which lets SQLite reuse results for equal arguments.
const FunctionDef kFunctions[] = {
    {"ora_substr", -1, Guarded<Substr>, true},
    {"ora_instr", -1, Guarded<Instr>, true},
    {"ora_length", 1, Guarded<Length>, true},
    {"ora_trim", -1, Guarded<Trim>, true},
    {"ora_ltrim", -1, Guarded<LTrim>, true},
    {"ora_rtrim", -1, Guarded<RTrim>, true},
    {"ora_replace", -1, Guarded<Replace>, true},
    {"ora_translate", 3, Guarded<Translate>, true},
    {"ora_upper", -1, Guarded<Case<true, false>>, true},
    {"ora_lower", -1, Guarded<Case<false, false>>, true},
    {"ora_nls_upper", -1, Guarded<Case<true, true>>, true},
    {"ora_nls_lower", -1, Guarded<Case<false, true>>, true},
    {"ora_initcap", -1, Guarded<InitCapFn<false>>, true},
    {"ora_nls_initcap", -1, Guarded<InitCapFn<true>>, true},
    {"ora_lpad", -1, Guarded<Pad<true>>, true},
    {"ora_rpad", -1, Guarded<Pad<false>>, true},
    {"ora_concat", -1, Guarded<Concat>, true},
    {"ora_nlssort", -1, Guarded<NlsSort>, true},
    {"ora_num_to_char", -1, Guarded<NumToChar>, true},
    {"ora_num_text", 1, Guarded<NumText>, true},
    {"ora_date_to_char", -1, Guarded<DateToChar>, true},
    {"ora_date_text", 1, Guarded<DateText>, true},
    {"ora_to_date", -1, Guarded<ToDate>, true},
    {"ora_to_number", -1, Guarded<ToNumberFn>, true},
    {"ora_trunc_date", -1, Guarded<DateTruncRound<false>>, true},
    {"ora_round_date", -1, Guarded<DateTruncRound<true>>, true},
    {"ora_trunc_number", -1, Guarded<NumberTruncRound<false>>, true},
    {"ora_round_number", -1, Guarded<NumberTruncRound<true>>, true},
    {"ora_abs", 1, Guarded<Abs>, true},
    {"ora_sign", 1, Guarded<Sign>, true},
    {"ora_ceil", 1, Guarded<Math1<std::ceil>>, true},
    {"ora_floor", 1, Guarded<Math1<std::floor>>, true},
    {"ora_sqrt", 1, Guarded<Sqrt>, true},
    {"ora_exp", 1, Guarded<Math1<std::exp>>, true},
    {"ora_ln", 1, Guarded<Ln>, true},
    {"ora_mod", 2, Guarded<Mod>, true},
    {"ora_power", 2, Guarded<Power>, true},
    {"ora_div", -1, Guarded<Div>, true},
    {"ora_date_add", -1, Guarded<DateAdd>, true},
    {"ora_date_diff", 2, Guarded<DateDiff>, true},
    {"ora_add_months", 2, Guarded<AddMonthsFn>, true},
    {"ora_last_day", 1, Guarded<LastDayFn>, true},
    {"ora_months_between", 2, Guarded<MonthsBetweenFn>, true},
    {"ora_sysdate", 0, Guarded<Sysdate>, false},
    {"ora_chr", 1, Guarded<Chr>, true},
    {"ora_ascii", 1, Guarded<Ascii>, true},
    {"ora_rownum_limit", 2, Guarded<RownumLimit>, true},
    {"ora_single_row", 2, Guarded<SingleRow>, true},
    {"ora_pad", 2, Guarded<PadFn>, true},
    {"ora_fit_number", 3, Guarded<FitNumber>, true},
    {"ora_fit_char", 3, Guarded<FitText<true>>, true},
    {"ora_fit_varchar", 3, Guarded<FitText<false>>, true},
    {"ora_fit_raw", 2, Guarded<FitRaw>, true},
};

}  // namespace

// Trailing blanks are removed first, so 'a' and 'a ' get the same key. If the collator cannot be
// opened, the text itself is returned and the open is retried on the next call. When the first
// buffer is too small, ucol_getSortKey reports the needed length and the key is built again in a
// buffer of that size.
std::string TurkishSortKey(std::string_view utf8) {
  thread_local CollatorHolder holder;
  if (!holder.coll) {
    UErrorCode err = U_ZERO_ERROR;
    holder.coll = ucol_open("tr", &err);
    if (U_FAILURE(err)) {
      holder.coll = nullptr;
      return std::string(utf8);
    }
  }
  while (!utf8.empty() && utf8.back() == ' ') utf8.remove_suffix(1);
  std::u16string u = ToU16(utf8);
  std::string key(u.size() * 4 + 16, '\0');
  int32_t len = ucol_getSortKey(
      holder.coll, reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()),
      reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (len > static_cast<int32_t>(key.size())) {
    key.resize(len);
    len = ucol_getSortKey(holder.coll, reinterpret_cast<const UChar*>(u.data()),
                          static_cast<int32_t>(u.size()), reinterpret_cast<uint8_t*>(key.data()),
                          len);
  }
  // ucol_getSortKey's length counts a terminating zero byte.
  key.resize(len > 0 ? len - 1 : 0);  // without the final zero byte
  return key;
}

// Each entry is registered for UTF-8 text with nls as its user data; the const_cast is needed only
// because user data is a plain void*, and the bodies only read it through Nls.
void RegisterOracleFunctions(sqlite3* db, const NlsSettings* nls) {
  for (const FunctionDef& f : kFunctions) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    sqlite3_create_function_v2(db, f.name, f.args, flags, const_cast<NlsSettings*>(nls), f.body,
                               nullptr, nullptr, nullptr);
  }
}

}  // namespace kor::ora
