// Display pictures: numbers, dates, times and texts (see kor/values.h for the
// forms). A picture is read once into a small description, then applied.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kor/values.h"
#include "values_internal.h"

namespace kor {
namespace {

// The parsed form of a picture string, filled by ParsePicture; only the fields its kind uses are
// set, and the others keep these defaults.
struct Picture {
  enum class Kind { kNumber, kDate, kTime, kText } kind = Kind::kText;
  // For numbers, the whole output width including sign, commas and point; for texts, the exact
  // output length.
  int width = 0;
  int places = 0;
  char fill = ' ';       // ' ' blanks, '0' zeros, '*' asterisks
  // Stays true unless a '0' or '_' fill prefix is read; a '*' prefix keeps it on.
  bool grouping = true;  // ',' between thousands
  bool blank_zero = false;
  int form = 0;  // date/time form number
  bool zero_lead = false;
  char sep = 0;  // separator override for dates/times, 0 = default
};

// Reads up to max_digits decimal digits at s[i] and moves i past them; returns false when no digit
// is there. Digits beyond the limit stay unread and fail the picture's trailing check, e.g.
// "n12345" reads width 123 and leaves "45".
bool ReadInt(std::string_view s, size_t& i, int max_digits, int& out) {
  size_t start = i;
  out = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) &&
         static_cast<int>(i - start) < max_digits)
    out = out * 10 + (s[i++] - '0');
  return i > start;
}

// Maps a picture's separator mark to the character written: '_' gives a blank and '`' a comma; 0
// means the mark is no separator.
char SeparatorOf(char c) {
  switch (c) {
    case '.': return '.';
    case '-': return '-';
    case '_': return ' ';
    case '`': return ',';
    default: return 0;
  }
}

// The leading '@' is optional and the kind letter is case-free, so "@N*10.2B" and "n*10.2b" read
// the same: asterisk fill with grouping, width 10, 2 places, blanks for zero. Any character left
// after the recognized parts rejects the whole picture.
std::optional<Picture> ParsePicture(std::string_view p) {
  if (!p.empty() && p[0] == '@') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  Picture pic;
  const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
  size_t i = 1;
  switch (kind) {
    case 'n': {
      pic.kind = Picture::Kind::kNumber;
      if (i < p.size() && p[i] == '-') ++i;  // the leading minus is the default
      // A fill mark counts only when a digit follows. In "n0" the 0 is read as the width and then
      // rejected by the width check.
      if (i + 1 < p.size() && (p[i] == '0' || p[i] == '_' || p[i] == '*') &&
          std::isdigit(static_cast<unsigned char>(p[i + 1]))) {
        pic.fill = p[i] == '_' ? ' ' : p[i];
        pic.grouping = p[i] == '*';
        ++i;
      }
      if (!ReadInt(p, i, 3, pic.width) || pic.width < 1) return std::nullopt;
      if (i < p.size() && p[i] == '.') {
        ++i;
        // Places must stay below the width, so "n5.4" is accepted and "n4.4" is not.
        if (!ReadInt(p, i, 2, pic.places) || pic.places >= pic.width) return std::nullopt;
      }
      if (i < p.size() && (p[i] == 'b' || p[i] == 'B')) {
        pic.blank_zero = true;
        ++i;
      }
      break;
    }
    case 'd':
    case 't': {
      pic.kind = kind == 'd' ? Picture::Kind::kDate : Picture::Kind::kTime;
      // A '0' after the letter asks for a zero instead of a blank in the first field. It is taken
      // before the form number, so "d010" is form 10 with a zero lead and "d10" is form 10
      // without.
      if (i < p.size() && p[i] == '0') {
        pic.zero_lead = true;
        ++i;
      }
      if (!ReadInt(p, i, 2, pic.form)) return std::nullopt;
      // FormatDateWith, through DateParts, gives each date form its field order; FormatTimeWith
      // reads its layout from the time form.
      static const std::vector<int> kDateForms = {1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16};
      static const std::vector<int> kTimeForms = {1, 2, 3, 4, 5, 6};
      const auto& forms = kind == 'd' ? kDateForms : kTimeForms;
      if (std::find(forms.begin(), forms.end(), pic.form) == forms.end()) return std::nullopt;
      // At most one separator mark is read, and only one that SeparatorOf recognizes.
      if (i < p.size() && SeparatorOf(p[i])) pic.sep = SeparatorOf(p[i++]);
      break;
    }
    case 's':
      pic.kind = Picture::Kind::kText;
      // No lower bound applies here, so "s0" gives empty output.
      if (!ReadInt(p, i, 5, pic.width)) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  if (i != p.size()) return std::nullopt;
  return pic;
}

// Writes the last two digits of v; with blank_lead a leading zero becomes a blank, e.g. two(7,
// true) is " 7" and two(2024, false) is "24".
std::string two(int v, bool blank_lead) {
  std::string s(1, static_cast<char>('0' + v / 10 % 10));
  s.push_back(static_cast<char>('0' + v % 10));
  if (blank_lead && s[0] == '0') s[0] = ' ';
  return s;
}

// Keeps the last four digits, zero-padded: four(801) is "0801".
std::string four(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", v % 10000);
  return buf;
}

// The parts of a date form in display order: 'd', 'm', 'y' (two digits) or
// 'Y' (four digits); `joined` forms have no separators.
std::string DateParts(int form, bool& joined) {
  joined = false;
  switch (form) {
    case 1: return "mdy";
    case 2: return "mdY";
    case 5: return "dmy";
    case 6: return "dmY";
    case 9: return "ymd";
    case 10: return "Ymd";
    case 11: joined = true; return "ymd";
    case 12: joined = true; return "Ymd";
    case 13: return "my";
    case 14: return "mY";
    case 15: return "ym";
    case 16: return "Ym";
    default: return "";
  }
}

// The blank-zero test uses the value after rounding to places.
std::string FormatNumberWith(const Decimal& value, const Picture& pic) {
  Decimal v = value.round(pic.places);
  if (pic.blank_zero && v.IsZero()) return std::string(static_cast<size_t>(pic.width), ' ');
  std::string mag = v.abs().to_string();
  std::string int_part = mag, frac;
  if (auto dot = mag.find('.'); dot != std::string::npos) {
    int_part = mag.substr(0, dot);
    frac = mag.substr(dot);
  }
  // A comma goes before each position whose count of remaining digits is a multiple of three, so
  // "1234567" becomes "1,234,567".
  if (pic.grouping) {
    std::string g;
    for (size_t k = 0; k < int_part.size(); ++k) {
      if (k > 0 && (int_part.size() - k) % 3 == 0) g.push_back(',');
      g.push_back(int_part[k]);
    }
    int_part = g;
  }
  std::string body = int_part + frac;
  const std::string sign = v.IsNegative() ? "-" : "";
  const size_t width = static_cast<size_t>(pic.width);
  // A value that does not fit fills the whole width with '#'. Every path returns exactly width
  // characters.
  if (body.size() + sign.size() > width) return std::string(width, '#');
  const size_t pad = width - body.size() - sign.size();
  // Zero fill goes between the sign and the digits; other fills go before the sign. Body "42" in
  // width 6 gives "-00042" with '0' and "***-42" with '*'.
  if (pic.fill == '0') return sign + std::string(pad, '0') + body;
  return std::string(pad, pic.fill) + sign + body;
}

// Reverses a formatted number. Blanks, commas and asterisks are dropped, and any '-', '(' or ')'
// anywhere marks the value negative, so "(1,234)" and "1,234-" both read as minus 1234. A text
// made only of those marks gives a default Decimal.
std::optional<Decimal> DeformatNumber(std::string_view text) {
  std::string clean;
  bool negative = false;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '*') continue;
    if (c == '-' || c == '(' || c == ')') {
      negative = true;
      continue;
    }
    clean.push_back(c);
  }
  if (clean.empty()) return Decimal{};
  if (clean[0] == '+') clean.erase(0, 1);
  auto d = Decimal::parse(clean);
  if (!d) return std::nullopt;
  return negative ? d->negated() : *d;
}

// A count DateFromCount rejects gives an empty string. The first field is blank-led unless a zero
// lead is asked for or the form is joined: 5 March 2024 with form 6 and '.' gives " 5.03.2024".
std::string FormatDateWith(int32_t count, const Picture& pic) {
  auto c = DateFromCount(count);
  if (!c) return {};
  bool joined = false;
  const std::string parts = DateParts(pic.form, joined);
  const char sep = pic.sep ? pic.sep : '/';
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 && !joined) out.push_back(sep);
    const bool blank_lead = k == 0 && !pic.zero_lead && !joined;
    switch (parts[k]) {
      case 'd': out += two(c->day, blank_lead); break;
      case 'm': out += two(c->month, blank_lead); break;
      case 'y': out += two(c->year % 100, false); break;
      case 'Y': out += four(c->year); break;
    }
  }
  return out;
}

std::optional<int32_t> DeformatDate(std::string_view text, const Picture& pic) {
  // All-blank input reads as count 0.
  size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return 0;
  text = text.substr(b, text.find_last_not_of(' ') - b + 1);
  bool joined = false;
  const std::string parts = DateParts(pic.form, joined);
  std::vector<std::string> fields;
  // Joined forms are cut at fixed widths, two digits per field and four for 'Y', and must use the
  // whole text, so form 12 needs exactly eight characters.
  if (joined) {
    size_t at = 0;
    for (char p : parts) {
      size_t len = p == 'Y' ? 4 : 2;
      if (at + len > text.size()) return std::nullopt;
      fields.emplace_back(text.substr(at, len));
      at += len;
    }
    if (at != text.size()) return std::nullopt;
  } else {
    std::string cur;
    // Any of these characters splits fields, whatever separator the picture names. Repeated
    // separators or blanks add no empty field.
    for (char ch : text) {
      if (std::isdigit(static_cast<unsigned char>(ch))) {
        cur.push_back(ch);
      } else if (std::strchr("/.-, ", ch)) {
        if (cur.empty()) continue;  // blank padding after a separator
        fields.push_back(cur);
        cur.clear();
      } else {
        return std::nullopt;
      }
    }
    if (!cur.empty()) fields.push_back(cur);
    if (fields.size() != parts.size()) return std::nullopt;
  }
  // day starts at 1, so month-year forms such as 14 read "12/2024" as the first of December.
  int day = 1, month = 0, year = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& f = fields[k];
    // The digit and length check keeps std::stoi from throwing.
    if (f.empty() || f.size() > 4 || f.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    int v = std::stoi(f);
    switch (parts[k]) {
      case 'd': day = v; break;
      case 'm': month = v; break;
      case 'y':
      // A year of at most two digits is widened relative to the current year, even in a four-digit
      // position.
      case 'Y': year = f.size() <= 2 ? ExpandTwoDigitYear(v, CurrentYear()) : v; break;
    }
  }
  int32_t count = DateCount(day, month, year);
  // DateCount reports an impossible date as 0, which is rejected here.
  if (count == 0) return std::nullopt;
  return count;
}

// Forms 3 and 6 use a twelve-hour clock with AM/PM, forms 2 and 5 have no separators, and forms 4
// to 6 add seconds; hundredths are not shown. 13:05:09 with form 6 gives " 1:05:09PM".
std::string FormatTimeWith(int32_t count, const Picture& pic) {
  auto t = SplitTimeCount(count);
  if (!t) return {};
  const bool twelve = pic.form == 3 || pic.form == 6;
  const bool joined = pic.form == 2 || pic.form == 5;
  const bool seconds = pic.form >= 4;
  const char sep = pic.sep ? pic.sep : ':';
  int hour = t->hour;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  if (twelve) hour = hour % 12 == 0 ? 12 : hour % 12;
  std::string out = two(hour, !pic.zero_lead && !joined);
  if (!joined) out.push_back(sep);
  out += two(t->minute, false);
  if (seconds) {
    if (!joined) out.push_back(sep);
    out += two(t->second, false);
  }
  if (twelve) out += t->hour < 12 ? "AM" : "PM";
  return out;
}

std::optional<int32_t> DeformatTime(std::string_view text, const Picture& pic) {
  std::string s;
  // Upper-casing first lets "pm" match the suffix test.
  for (char c : text) s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return 0;
  s = s.substr(b, s.find_last_not_of(' ') - b + 1);
  int add12 = -1;  // -1 no AM/PM, 0 AM, 1 PM
  // add12 takes 0 or 1 from the bool, and blanks before the suffix are removed.
  if (s.size() >= 2 && (s.ends_with("AM") || s.ends_with("PM"))) {
    add12 = s.ends_with("PM");
    s.resize(s.size() - 2);
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  std::vector<int> parts;
  if (pic.form == 2 || pic.form == 5) {
    // Joined text must be 4, 6 or 8 digits, taken as pairs in the order hour, minute, second,
    // hundredths, so "0930" is 9:30.
    if (s.size() % 2 != 0 || s.size() < 4 || s.size() > 8 ||
        s.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    for (size_t k = 0; k < s.size(); k += 2) parts.push_back(std::stoi(s.substr(k, 2)));
  } else {
    std::string cur;
    // Each field has at most two digits, and a separator must follow a digit, so "9::30" and
    // "123:00" both fail.
    for (char c : s) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        if (cur.size() >= 2) return std::nullopt;
        cur.push_back(c);
      } else if (std::strchr(":.- ", c) && !cur.empty()) {
        parts.push_back(std::stoi(cur));
        cur.clear();
      } else {
        return std::nullopt;
      }
    }
    if (cur.empty()) return std::nullopt;
    parts.push_back(std::stoi(cur));
    // Two to four fields are needed; resize below sets the missing trailing ones to 0.
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  }
  parts.resize(4, 0);
  int hour = parts[0];
  if (add12 >= 0) {
    // With AM/PM only hours 1 to 12 are allowed: 12AM maps to 0, 12PM to 12 and 1PM to 13.
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (add12 ? 12 : 0);
  }
  int32_t count = TimeCount(hour, parts[1], parts[2], parts[3]);
  if (count == 0) return std::nullopt;
  return count;
}

// Returns nullopt when the text is no Decimal, ToInt gives no value, or the value lies outside the
// int32_t range.
std::optional<int32_t> CountOf(std::string_view value) {
  auto d = Decimal::parse(value);
  if (!d) return std::nullopt;
  auto i = d->ToInt();
  if (!i || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*i);
}

}  // namespace

// Each entry point parses the picture afresh and rejects a picture of another kind.
std::optional<std::string> FormatNumber(const Decimal& value, std::string_view picture) {
  auto pic = ParsePicture(picture);
  if (!pic || pic->kind != Picture::Kind::kNumber) return std::nullopt;
  return FormatNumberWith(value, *pic);
}

std::optional<std::string> FormatDate(int32_t count, std::string_view picture) {
  auto pic = ParsePicture(picture);
  if (!pic || pic->kind != Picture::Kind::kDate) return std::nullopt;
  return FormatDateWith(count, *pic);
}

std::optional<std::string> FormatTime(int32_t count, std::string_view picture) {
  auto pic = ParsePicture(picture);
  if (!pic || pic->kind != Picture::Kind::kTime) return std::nullopt;
  return FormatTimeWith(count, *pic);
}

// value is text. An empty value counts as "0" for numbers, dates and times, and dates and times
// take it as a whole-number count.
std::optional<std::string> FormatPicture(std::string_view value, std::string_view picture) {
  auto pic = ParsePicture(picture);
  if (!pic) return std::nullopt;
  switch (pic->kind) {
    case Picture::Kind::kNumber: {
      auto d = Decimal::parse(value.empty() ? std::string_view("0") : value);
      if (!d) return std::nullopt;
      return FormatNumberWith(*d, *pic);
    }
    case Picture::Kind::kDate: {
      auto c = CountOf(value.empty() ? "0" : value);
      if (!c) return std::nullopt;
      return FormatDateWith(*c, *pic);
    }
    case Picture::Kind::kTime: {
      auto c = CountOf(value.empty() ? "0" : value);
      if (!c) return std::nullopt;
      return FormatTimeWith(*c, *pic);
    }
    case Picture::Kind::kText: {
      // Texts are cut or blank-padded to the width: with "s5", "abcdefg" gives "abcde" and "ab"
      // gives "ab   ".
      std::string s(value.substr(0, static_cast<size_t>(pic->width)));
      s.resize(static_cast<size_t>(pic->width), ' ');
      return s;
    }
  }
  return std::nullopt;
}

// The inverse of FormatPicture: numbers come back as Decimal text, dates and times as their counts
// in decimal, and texts unchanged with their blanks kept.
std::optional<std::string> DeformatPicture(std::string_view text, std::string_view picture) {
  auto pic = ParsePicture(picture);
  if (!pic) return std::nullopt;
  switch (pic->kind) {
    case Picture::Kind::kNumber: {
      auto d = DeformatNumber(text);
      if (!d) return std::nullopt;
      return d->to_string();
    }
    case Picture::Kind::kDate: {
      auto c = DeformatDate(text, *pic);
      if (!c) return std::nullopt;
      return std::to_string(*c);
    }
    case Picture::Kind::kTime: {
      auto c = DeformatTime(text, *pic);
      if (!c) return std::nullopt;
      return std::to_string(*c);
    }
    case Picture::Kind::kText: return std::string(text);
  }
  return std::nullopt;
}

}  // namespace kor

namespace {

// Copies at most size-1 bytes plus a terminator and returns the full length, so a result at or
// above size shows truncation: "12345" into size 4 writes "123" and returns 5. A failure writes an
// empty string and returns -1.
int32_t CopyResult(const std::optional<std::string>& s, char* out, int32_t size) {
  if (!s) {
    if (out && size > 0) out[0] = '\0';
    return -1;
  }
  if (out && size > 0) {
    size_t n = std::min(s->size(), static_cast<size_t>(size - 1));
    std::memcpy(out, s->data(), n);
    out[n] = '\0';
  }
  return static_cast<int32_t>(s->size());
}

}  // namespace

extern "C" {

// A null value or picture fails with -1.
int32_t Kor$FORMAT(const char* value, const char* picture, char* out, int32_t size) {
  if (!value || !picture) return CopyResult(std::nullopt, out, size);
  return CopyResult(kor::FormatPicture(value, picture), out, size);
}

int32_t Kor$DEFORMAT(const char* text, const char* picture, char* out, int32_t size) {
  if (!text || !picture) return CopyResult(std::nullopt, out, size);
  return CopyResult(kor::DeformatPicture(text, picture), out, size);
}

}  // extern "C"
