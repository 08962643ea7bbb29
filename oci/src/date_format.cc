// Oracle's date format models. A model is split into elements (longest
// first, so "HH24" wins over "HH") and literal runs; TO_CHAR writes each
// element, TO_DATE reads them in order. Day and month names are Turkish, or
// English with NLS_DATE_LANGUAGE=AMERICAN; both are read.
#include "date_format.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "ascii.h"
#include "errors.h"

namespace kor::ora {
namespace {

// Julian day number (the 'J' element) of 1 January 1970.
constexpr int64_t kJulianDayOf1970 = 2440588;

// Midnight on 1 January of the given year. DDD, WW and IW subtract its DayNumber from the date's
// to get a zero-based day of the year.
Date FirstOfYear(int year) { return Date{year, 1, 1, 0, 0, 0}; }

// Each name comes in three tables, one per case style (U upper, C capital, L lower), indexed by
// month 0-11. FormatDate uses Pick to choose among them by how the element was written. ParseDate
// tries each spelling in turn.
const char* const kTrMonthsU[12] = {"OCAK",   "ŞUBAT",   "MART",  "NİSAN", "MAYIS", "HAZİRAN",
                                    "TEMMUZ", "AĞUSTOS", "EYLÜL", "EKİM",  "KASIM", "ARALIK"};
const char* const kTrMonthsC[12] = {"Ocak",   "Şubat",   "Mart",  "Nisan", "Mayıs", "Haziran",
                                    "Temmuz", "Ağustos", "Eylül", "Ekim",  "Kasım", "Aralık"};
const char* const kTrMonthsL[12] = {"ocak",   "şubat",   "mart",  "nisan", "mayıs", "haziran",
                                    "temmuz", "ağustos", "eylül", "ekim",  "kasım", "aralık"};
const char* const kTrMonAbU[12] = {"OCA", "ŞUB", "MAR", "NİS", "MAY", "HAZ",
                                   "TEM", "AĞU", "EYL", "EKİ", "KAS", "ARA"};
const char* const kTrMonAbC[12] = {"Oca", "Şub", "Mar", "Nis", "May", "Haz",
                                   "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"};
const char* const kTrMonAbL[12] = {"oca", "şub", "mar", "nis", "may", "haz",
                                   "tem", "ağu", "eyl", "eki", "kas", "ara"};
const char* const kEnMonthsU[12] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                    "MAY",       "JUNE",     "JULY",     "AUGUST",
                                    "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
const char* const kEnMonthsC[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};
const char* const kEnMonthsL[12] = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};
// The code indexes the day tables with WeekDay(d) - 1, so WeekDay 1 reads as Monday and 7 as
// Sunday.
const char* const kTrDaysU[7] = {"PAZARTESİ", "SALI",      "ÇARŞAMBA", "PERŞEMBE",
                                 "CUMA",      "CUMARTESİ", "PAZAR"};
const char* const kTrDaysC[7] = {"Pazartesi", "Salı",      "Çarşamba", "Perşembe",
                                 "Cuma",      "Cumartesi", "Pazar"};
const char* const kTrDaysL[7] = {"pazartesi", "salı",      "çarşamba", "perşembe",
                                 "cuma",      "cumartesi", "pazar"};
const char* const kTrDyU[7] = {"PZT", "SAL", "ÇRŞ", "PRŞ", "CUM", "CMT", "PAZ"};
const char* const kTrDyC[7] = {"Pzt", "Sal", "Çrş", "Prş", "Cum", "Cmt", "Paz"};
const char* const kTrDyL[7] = {"pzt", "sal", "çrş", "prş", "cum", "cmt", "paz"};
const char* const kEnDaysU[7] = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                 "FRIDAY", "SATURDAY", "SUNDAY"};
const char* const kEnDaysC[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};
const char* const kEnDaysL[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

// Length in characters of UTF-8 text.
size_t Utf8Length(std::string_view s) {
  // Counts every byte that is not a continuation byte (10xxxxxx). "ŞUBAT" is six bytes but five
  // characters, so PadName pads by characters, not bytes.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Case style of a name element as written in the model: "MON", "Mon", "mon".
enum class Case { kUpper, kCapital, kLower };
// Only the first two letters decide. "mon" gives lower, "Mon" and "MoN" give capital, and "MON"
// gives upper. A one-letter element is always treated as upper.
Case CaseOf(std::string_view elem) {
  if (elem.size() >= 2 && std::islower(static_cast<unsigned char>(elem[0]))) return Case::kLower;
  if (elem.size() >= 2 && std::islower(static_cast<unsigned char>(elem[1]))) return Case::kCapital;
  return Case::kUpper;
}

const char* Pick(Case c, const char* const* u, const char* const* cap, const char* const* l,
                 int idx) {
  return c == Case::kUpper ? u[idx] : c == Case::kCapital ? cap[idx] : l[idx];
}

// Copies bytes until three whole characters are done. A character counts once the byte after it is
// not a continuation byte, so a multi-byte letter is never split. "JANUARY" gives "JAN", and a
// shorter name is copied whole.
std::string Abbrev3(const char* full) {  // first three characters of an English name
  std::string s;
  int chars = 0;
  for (const char* p = full; *p && chars < 3; ++p) {
    s.push_back(*p);
    if ((static_cast<unsigned char>(p[1]) & 0xC0) != 0x80) ++chars;
  }
  return s;
}

// Format model elements, longest first so that "HH24" wins over "HH".
const char* const kElements[] = {
    "SYYYY", "YYYY", "RRRR", "SSSSS", "MONTH", "HH24", "HH12", "YEAR", "A.M.", "P.M.", "YYY", "DDD",
    "MON",   "DAY",  "YY",   "RR",    "MM",    "DD",   "DY",   "HH",   "MI",   "SS",   "AM",  "PM",
    "CC",    "WW",   "IW",   "Y",     "D",     "Q",    "W",    "J",    "FM",   "FX",   "RM"};

// Splits a model into elements, literal runs ("text" or punctuation).
struct Elem {
  // The canonical upper-case spelling from kElements, which FormatDate and ParseDate dispatch on.
  std::string name;     // upper-case element, or empty for a literal
  std::string literal;  // literal text
  // The element exactly as the model spelled it. CaseOf reads it to choose upper, capital or lower
  // names.
  std::string as_written;
};

// Scans left to right. A double quote starts a literal that runs to the next quote, and each of
// the seven punctuation characters is a one-character literal. Anything else must match an
// element, without regard to ASCII case, at that position. kElements is tried in order, so
// "DD-Mon-YYYY" splits into DD, "-", MON, "-", YYYY. An unclosed quote or unmatched text throws
// kDateFormatNotRecognized.
std::vector<Elem> SplitModel(std::string_view fmt) {
  std::vector<Elem> out;
  size_t k = 0;
  while (k < fmt.size()) {
    char c = fmt[k];
    if (c == '"') {
      size_t end = fmt.find('"', k + 1);
      if (end == std::string_view::npos) Throw(kDateFormatNotRecognized);
      out.push_back({"", std::string(fmt.substr(k + 1, end - k - 1)), ""});
      k = end + 1;
      continue;
    }
    if (std::strchr(" -/,.;:", c)) {
      out.push_back({"", std::string(1, c), ""});
      ++k;
      continue;
    }
    bool matched = false;
    for (const char* e : kElements) {
      size_t len = std::strlen(e);
      if (k + len <= fmt.size() && AsciiUpper(fmt.substr(k, len)) == e) {
        out.push_back({e, "", std::string(fmt.substr(k, len))});
        k += len;
        matched = true;
        break;
      }
    }
    if (!matched) Throw(kDateFormatNotRecognized);
  }
  return out;
}

// Zero-pads the absolute value to width, then puts the sign in front: Pad(-5, 4, false) is
// "-0005". Under FM nothing is padded, so Pad(7, 2, true) is "7". A value wider than width is kept
// whole.
std::string Pad(int v, int width, bool fm) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (!fm)
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return v < 0 ? "-" + s : s;
}

// Right-pads with spaces to width characters unless FM is on. A longer name is never cut.
std::string PadName(const std::string& name, size_t width, bool fm) {
  if (fm) return name;
  std::string s = name;
  for (size_t n = Utf8Length(name); n < width; ++n) s.push_back(' ');
  return s;
}

// Roman month numerals for RM, indexed by month 0-11. ParseDate takes the longest one that
// matches, so "VIII" is not read as "V".
const char* const kRoman[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                "VII", "VIII", "IX",  "X",  "XI", "XII"};

}  // namespace

// Each element of the split model appends its text in order, and literals are copied as written.
// FM is a toggle: the first FM turns padding off for the elements after it, and a second turns it
// back on. FX adds nothing, and any element without a branch here throws.
std::string FormatDate(const Date& d, std::string_view fmt, DateLanguage lang) {
  bool fm = false;
  std::string out;
  bool tr = lang == DateLanguage::kTurkish;
  for (const Elem& e : SplitModel(fmt)) {
    if (e.name.empty()) {
      out += e.literal;
      continue;
    }
    const std::string& n = e.name;
    Case cs = CaseOf(e.as_written);
    if (n == "FM") {
      fm = !fm;
    } else if (n == "FX") {
    } else if (n == "YYYY" || n == "RRRR" || n == "SYYYY") {
      out += Pad(d.year, 4, fm);
    } else if (n == "YYY") {
      // Trailing digits of the year. For 1987, YYY gives "987", YY gives "87" and Y gives "7".
      out += Pad(d.year % 1000, 3, fm);
    } else if (n == "YY" || n == "RR") {
      out += Pad(d.year % 100, 2, fm);
    } else if (n == "Y") {
      out += Pad(d.year % 10, 1, fm);
    } else if (n == "YEAR") {
      out += std::to_string(d.year);
    } else if (n == "CC") {
      // (year + 99) / 100 rounds up to the century: 2000 gives 20 and 2001 gives 21.
      out += Pad((d.year + 99) / 100, 2, fm);
    } else if (n == "Q") {
      // (month + 2) / 3 maps months 1-3 to 1 and 4-6 to 2. April gives 6 / 3 = 2, and Q is never
      // padded.
      out += std::to_string((d.month + 2) / 3);
    } else if (n == "MM") {
      out += Pad(d.month, 2, fm);
    } else if (n == "RM") {
      out += PadName(cs == Case::kLower ? AsciiUpper(kRoman[d.month - 1]) : kRoman[d.month - 1], 4,
                     fm);
    } else if (n == "MONTH") {
      // Padded to the longest name of its language unless FM is on: 7 characters in Turkish
      // ("HAZİRAN", "AĞUSTOS") and 9 in English ("SEPTEMBER").
      std::string name = tr ? Pick(cs, kTrMonthsU, kTrMonthsC, kTrMonthsL, d.month - 1)
                            : Pick(cs, kEnMonthsU, kEnMonthsC, kEnMonthsL, d.month - 1);
      out += PadName(name, tr ? 7 : 9, fm);
    } else if (n == "MON") {
      // English abbreviations are cut from the full names by Abbrev3, while Turkish ones have
      // their own tables. Neither is padded.
      out += tr ? Pick(cs, kTrMonAbU, kTrMonAbC, kTrMonAbL, d.month - 1)
                : Abbrev3(Pick(cs, kEnMonthsU, kEnMonthsC, kEnMonthsL, d.month - 1));
    } else if (n == "DD") {
      out += Pad(d.day, 2, fm);
    } else if (n == "DDD") {
      // Day of the year counted from 1. 1 February lies 31 days after 1 January, which gives
      // "032".
      int doy = static_cast<int>(DayNumber(d) - DayNumber(FirstOfYear(d.year))) + 1;
      out += Pad(doy, 3, fm);
    } else if (n == "D") {
      out += std::to_string(WeekDay(d));
    } else if (n == "DAY") {
      // Padded to 9 characters in both languages, the length of "WEDNESDAY" and "CUMARTESİ".
      std::string name = tr ? Pick(cs, kTrDaysU, kTrDaysC, kTrDaysL, WeekDay(d) - 1)
                            : Pick(cs, kEnDaysU, kEnDaysC, kEnDaysL, WeekDay(d) - 1);
      out += PadName(name, 9, fm);
    } else if (n == "DY") {
      out += tr ? Pick(cs, kTrDyU, kTrDyC, kTrDyL, WeekDay(d) - 1)
                : Abbrev3(Pick(cs, kEnDaysU, kEnDaysC, kEnDaysL, WeekDay(d) - 1));
    } else if (n == "HH" || n == "HH12") {
      // 12-hour clock: hour 0 prints 12 and hour 13 prints 01.
      int h = d.hour % 12;
      out += Pad(h == 0 ? 12 : h, 2, fm);
    } else if (n == "HH24") {
      out += Pad(d.hour, 2, fm);
    } else if (n == "MI") {
      out += Pad(d.minute, 2, fm);
    } else if (n == "SS") {
      out += Pad(d.second, 2, fm);
    } else if (n == "SSSSS") {
      // Seconds since midnight: 01:00:05 gives 3605, padded to "03605".
      out += Pad(d.hour * 3600 + d.minute * 60 + d.second, 5, fm);
    } else if (n == "AM" || n == "PM") {
      // The marker follows the clock, not the element, so with hour 15 both AM and PM print "PM".
      // Only an element written in lower case gives lower-case output.
      if (cs == Case::kLower)
        out += d.hour < 12 ? "am" : "pm";
      else
        out += d.hour < 12 ? "AM" : "PM";
    } else if (n == "A.M." || n == "P.M.") {
      out += d.hour < 12 ? "A.M." : "P.M.";
    } else if (n == "J") {
      // ParseDate subtracts the same constant before DateOfDay, so a J value read back gives the
      // same day.
      out += std::to_string(DayNumber(d) + kJulianDayOf1970);
    } else if (n == "WW") {
      // Weeks are counted from 1 January whatever its weekday. Zero-based day 7 (8 January) gives
      // 7 / 7 + 1 = 2.
      int doy = static_cast<int>(DayNumber(d) - DayNumber(FirstOfYear(d.year)));
      out += Pad(doy / 7 + 1, 2, fm);
    } else if (n == "W") {
      // Week of the month from day 1: day 15 gives 14 / 7 + 1 = 3.
      out += std::to_string((d.day - 1) / 7 + 1);
    } else if (n == "IW") {
      // ISO week: the week with the year's first Thursday is week 1
      int64_t days = DayNumber(d);
      // days - wd + 4 moves to the Thursday of the same Monday-based week, and that Thursday's
      // year owns the week. A Monday, 31 December, whose Thursday is 3 January, is therefore week
      // 1 of the next year. The number is the Thursday's zero-based day of that year / 7 + 1.
      int wd = WeekDay(d);
      int64_t thursday = days - wd + 4;
      const int ty = DateOfDay(thursday).year;
      out += Pad(static_cast<int>((thursday - DayNumber(FirstOfYear(ty))) / 7 + 1), 2, fm);
    } else {
      Throw(kDateFormatNotRecognized);
    }
  }
  return out;
}

// Elements are read from the text in model order into the locals below, where -1 means not given.
// They are combined into a Date only after the loop. now supplies the missing leading digits for
// YYY, YY, Y and RR, and the default year and month.
Date ParseDate(std::string_view text, std::string_view fmt, DateLanguage lang) {
  Date now = CurrentDate();
  int year = -1, month = -1, day = -1, hour = -1, minute = 0, second = 0, doy = -1;
  int pm = -1;  // -1 none, 0 am, 1 pm
  bool hour12 = false;
  int64_t julian = -1;
  size_t k = 0;
  auto skip_blanks = [&] {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
  };
  // Reads at most max_digits digits after blanks, so "0512" read as DD then MM gives 5 and 12 with
  // no separator. A sign is taken only when allow_sign is set, which SYYYY does. If no digit is
  // found, it throws kDateNotLongEnough at the end of the text and kNonNumeric elsewhere.
  auto ReadInt = [&](int max_digits, bool allow_sign = false) {
    skip_blanks();
    bool neg = false;
    if (allow_sign && k < text.size() && (text[k] == '-' || text[k] == '+')) neg = text[k++] == '-';
    size_t start = k;
    long v = 0;
    while (k < text.size() && static_cast<int>(k - start) < max_digits &&
           std::isdigit(static_cast<unsigned char>(text[k])))
      v = v * 10 + (text[k++] - '0');
    if (k == start) {
      if (k >= text.size()) Throw(kDateNotLongEnough);
      Throw(kNonNumeric);
    }
    return static_cast<int>(neg ? -v : v);
  };
  // Compares each full name, and with prefix3 also its first three characters, against the rest of
  // the text after upper-casing both. It keeps the longest match, so "JUNE" wins over "JUN". On a
  // match k moves past it and the table index is returned. On no match it returns -1 with k left
  // after the blanks.
  auto read_name = [&](const char* const* names, int count, bool prefix3) -> int {
    skip_blanks();
    // longest match first (full names before abbreviations)
    std::string rest(text.substr(k));
    std::string rest_upper = AsciiUpper(rest);
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < count; ++i) {
      std::string name = names[i];
      std::string cand = prefix3 ? Abbrev3(names[i]) : name;
      for (const std::string& c : {name, cand}) {
        if (c.size() > best_len && rest_upper.compare(0, c.size(), AsciiUpper(c)) == 0) {
          best = i;
          best_len = c.size();
        }
      }
    }
    if (best < 0) return -1;
    k += best_len;
    return best;
  };
  // Tries each Turkish table before English, and the first table with any match wins, so Turkish
  // full names are tried before their abbreviations. English names match in full or by three
  // letters. The result is 1-12, or kNotValidMonth is thrown.
  auto month_name = [&](bool abbrev) {
    int m = -1;
    if (lang == DateLanguage::kTurkish || true) {
      // Turkish first (upper, capital and lower spellings), then English
      for (auto table : {kTrMonthsU, kTrMonthsC, kTrMonthsL, kTrMonAbU, kTrMonAbC, kTrMonAbL}) {
        m = read_name(table, 12, false);
        if (m >= 0) return m + 1;
      }
      m = read_name(kEnMonthsU, 12, true);
      if (m >= 0) return m + 1;
    }
    (void)abbrev;
    Throw(kNotValidMonth);
  };
  for (const Elem& e : SplitModel(fmt)) {
    // For example, text "05" under "DD-MON-YYYY" stops after DD, and month and year keep their
    // defaults.
    if (k >= text.size()) break;  // the rest of the model has nothing to read
    if (e.name.empty()) {
      // punctuation matches any punctuation (or none); quoted text must match
      if (e.literal.size() == 1 && std::strchr(" -/,.;:", e.literal[0])) {
        // A blank in the model skips any run of blanks. Other punctuation consumes one ASCII
        // non-alphanumeric character if one is there, so "12/05" and "12-05" both read under
        // "MM-DD". Nothing is consumed when the text has a letter, digit or non-ASCII byte there.
        if (e.literal[0] == ' ') {
          skip_blanks();
        } else if (k < text.size() && !std::isalnum(static_cast<unsigned char>(text[k])) &&
                   !(static_cast<unsigned char>(text[k]) & 0x80)) {
          ++k;
        }
        continue;
      }
      skip_blanks();
      // Quoted literals must be present and are compared without regard to ASCII case. Text too
      // short to hold them compares unequal and throws kLiteralMismatch.
      if (AsciiUpper(text.substr(k, e.literal.size())) != AsciiUpper(e.literal))
        Throw(kLiteralMismatch);
      k += e.literal.size();
      continue;
    }
    const std::string& n = e.name;
    if (n == "FM" || n == "FX") continue;
    if (n == "YYYY" || n == "SYYYY" || n == "YEAR") {
      year = ReadInt(4, n == "SYYYY");
    } else if (n == "RRRR") {
      size_t before = k;
      year = ReadInt(4);
      // A read of at most two characters uses a window: 0-49 become 20xx and 50-99 become 19xx. A
      // longer read is the year as written.
      if (k - before <= 2) year = year < 50 ? 2000 + year : 1900 + year;
    } else if (n == "YYY") {
      // Missing leading digits come from the current year. With now in 1987, "05" under YY gives
      // 1905 and "5" under Y gives 1985.
      year = now.year / 1000 * 1000 + ReadInt(3);
    } else if (n == "YY") {
      year = now.year / 100 * 100 + ReadInt(2);
    } else if (n == "RR") {
      size_t before = k;
      int v = ReadInt(4);
      if (k - before <= 2) {
        // The century depends on both halves. If the current year ends in 24, "07" stays in this
        // century and "85" goes to the previous one. If it ends in 60, "07" goes to the next
        // century and "85" stays.
        int cur = now.year % 100, century = now.year / 100 * 100;
        if (v < 50)
          year = cur < 50 ? century + v : century + 100 + v;
        else
          year = cur < 50 ? century - 100 + v : century + v;
      } else {
        year = v;
      }
    } else if (n == "Y") {
      year = now.year / 10 * 10 + ReadInt(1);
    } else if (n == "MM") {
      month = ReadInt(2);
      if (month < 1 || month > 12) Throw(kNotValidMonth);
    } else if (n == "RM") {
      skip_blanks();
      int found = -1;
      size_t best = 0;
      for (int i = 0; i < 12; ++i) {
        size_t len = std::strlen(kRoman[i]);
        if (len > best && AsciiUpper(text.substr(k, len)) == kRoman[i]) {
          found = i;
          best = len;
        }
      }
      if (found < 0) Throw(kNotValidMonth);
      k += best;
      month = found + 1;
    } else if (n == "MONTH" || n == "MON") {
      month = month_name(n == "MON");
    } else if (n == "DD") {
      day = ReadInt(2);
      if (day < 1 || day > 31) Throw(kDayOfMonth);
    } else if (n == "DDD") {
      doy = ReadInt(3);
    } else if (n == "D") {
      int wd = ReadInt(1);
      if (wd < 1 || wd > 7) Throw(kDateNotValidForMonth);
    } else if (n == "DAY" || n == "DY") {
      // Day names are matched in the same order as month names: each Turkish spelling first, then
      // English in full or by three letters.
      int found = -1;
      for (auto table : {kTrDaysU, kTrDaysC, kTrDaysL, kTrDyU, kTrDyC, kTrDyL}) {
        found = read_name(table, 7, false);
        if (found >= 0) break;
      }
      if (found < 0) found = read_name(kEnDaysU, 7, true);
      if (found < 0) Throw(kNotValidDayOfWeek);
    } else if (n == "HH" || n == "HH12") {
      hour = ReadInt(2);
      // Marks the hour as 12-hour so the AM/PM step after the loop applies to it.
      hour12 = true;
      if (hour < 1 || hour > 12) Throw(kHourRange12);
    } else if (n == "HH24") {
      hour = ReadInt(2);
      if (hour < 0 || hour > 23) Throw(kHourRange24);
    } else if (n == "MI") {
      minute = ReadInt(2);
      if (minute < 0 || minute > 59) Throw(kMinuteRange);
    } else if (n == "SS") {
      second = ReadInt(2);
      if (second < 0 || second > 59) Throw(kSecondRange);
    } else if (n == "SSSSS") {
      // Fills hour, minute and second at once: 3605 gives 01:00:05. It overrides HH, MI or SS read
      // earlier, and later ones override it.
      int s = ReadInt(5);
      if (s < 0 || s > 86399) Throw(kSecondsInDay);
      hour = s / 3600;
      minute = s / 60 % 60;
      second = s % 60;
    } else if (n == "AM" || n == "PM" || n == "A.M." || n == "P.M.") {
      skip_blanks();
      // Reads as many characters as the model element has, so the text must use the model's dotted
      // or undotted form. The marker itself may be either AM or PM, whichever element the model
      // names.
      std::string up = AsciiUpper(text.substr(k, n.size()));
      if (up == "AM" || up == "A.M.")
        pm = 0;
      else if (up == "PM" || up == "P.M.")
        pm = 1;
      else
        Throw(kAmPmRequired);
      k += n.size();
    } else if (n == "J") {
      julian = ReadInt(7);
    } else {
      Throw(kDateFormatNotRecognized);
    }
  }
  skip_blanks();
  // Any text other than blanks left after the model throws kDateFormatEnds.
  if (k < text.size()) Throw(kDateFormatEnds);
  Date d;
  // A J value decides the whole date and ignores year, month, day and DDD. Only the time fields
  // still apply to it.
  if (julian >= 0) {
    d = DateOfDay(julian - kJulianDayOf1970);
  } else {
    d.year = year >= 0 ? year : now.year;
    // An explicit year 0 is rejected. A year that was not given takes now.year instead.
    if (year == 0) Throw(kYearRange);
    CheckYear(d.year);
    if (doy >= 0) {
      // A day of the year replaces month and day. The leap test uses February's length, so 366 is
      // accepted only in a leap year.
      if (doy < 1 || doy > (DaysInMonth(d.year, 2) == 29 ? 366 : 365)) Throw(kDayOfYear);
      d = DateOfDay(DayNumber(FirstOfYear(d.year)) + doy - 1);
    } else {
      d.month = month >= 0 ? month : now.month;
      d.day = day >= 0 ? day : 1;
      // a day of 1-31 the month does not have (ORA-01847 is for one outside 1-31)
      if (d.day > DaysInMonth(d.year, d.month)) Throw(kDateNotValidForMonth);
    }
  }
  // A missing hour is 0. With a marker, PM adds 12 to hours 1-11 and AM turns 12 into 0, so "03"
  // PM gives 15 and "12" AM gives 0. Without a marker an HH value keeps its 1-12 reading.
  int h = hour >= 0 ? hour : 0;
  if (hour12 || pm >= 0) {
    if (pm == 1 && h < 12) h += 12;
    if (pm == 0 && h == 12) h = 0;
    if (pm < 0 && hour12 && h == 12) h = 12;
  }
  d.hour = h;
  d.minute = minute;
  d.second = second;
  return d;
}

}  // namespace kor::ora
