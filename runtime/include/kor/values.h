/*
 * kor/values.h — the runtime's value services: date and time counts, display
 * pictures, packed decimals, CLEAR and field text by record description.
 *
 * Date count: days since 28 December 1800, so 1 January 1801 is day 4 and
 * 31 December 9999 is day 2994626; 0 means "no date". A DATE field inside a
 * record is 4 bytes: day (1 byte), month (1 byte), year (16-bit
 * little-endian); all four bytes zero is "no date".
 *
 * Time count: hundredths of a second since midnight plus 1, so midnight is 1
 * and 23:59:59.99 is 8640000; 0 means "no time". A TIME field is the count as
 * a 32-bit little-endian integer.
 *
 * Packed decimal (DECIMAL and PDECIMAL fields share one byte layout): a field
 * of d digits takes d/2 + 1 bytes (d odd: (d+1)/2). The high nibble of byte 0
 * is the sign: 0x0 positive, 0xF negative (any nonzero sign nibble is read as
 * negative). The remaining nibbles hold the digits, most significant first,
 * with the decimal point implied `places` digits from the right. When d is
 * even the first digit nibble is a leading zero. Zero is always written with
 * the positive sign. Example: DECIMAL(5,2) -12.34 is F0 12 34.
 * So that byte strings of one field compare as numbers, a key encoder inverts
 * every byte of a negative value and sets the top bit of a positive one.
 *
 * Pictures (case-insensitive, an optional leading '@'):
 *   nW.P  numbers: optional '-', fill ('0' zeros, '_' blanks without
 *         grouping, '*' asterisks), width W, optional '.' and P places,
 *         optional trailing 'B' (blank when zero). Without a fill the number
 *         is right-aligned in blanks with ',' between thousands. A number
 *         that does not fit the width shows as W '#' characters.
 *         n02 -> "07", n04 -> "2024", n17.2 -> "     1,234,567.50".
 *   dN    dates, N = 1 mm/dd/yy, 2 mm/dd/yyyy, 5 dd/mm/yy, 6 dd/mm/yyyy,
 *         9 yy/mm/dd, 10 yyyy/mm/dd, 11 yymmdd, 12 yyyymmdd, 13 mm/yy,
 *         14 mm/yyyy, 15 yy/mm, 16 yyyy/mm. A '0' before N keeps the leading
 *         zero of the first part (d06 -> "05/03/2024"); without it that zero
 *         shows as a blank (d6 -> " 5/03/2024"). A trailing '.', '-' or '_'
 *         separates with dots, dashes or blanks instead of '/'.
 *   tN    times, N = 1 hh:mm, 2 hhmm, 3 hh:mmXM, 4 hh:mm:ss, 5 hhmmss,
 *         6 hh:mm:ssXM; the leading '0' and the separators as for dates.
 *   sW    text, W characters (cut or blank padded).
 * A zero date or time formats as an empty text. Two-digit years read back
 * into the hundred years that ends 19 years after the current one.
 */
#ifndef KOR_VALUES_H
#define KOR_VALUES_H

#include <stdint.h>

#include "kor/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- dates and times ------------------------------------------------------ */

/* Date count of (month, day, year). Months outside 1..12 roll into the
 * neighbouring years, day 0 is the last day of the previous month, a year
 * below 100 is taken in the two-digit window. 0 when outside 1801..9999. */
int32_t Kor$DATE(int32_t month, int32_t day, int32_t year);
int32_t Kor$DAY(int32_t date);   /* 1..31, 0 for no/invalid date */
int32_t Kor$MONTH(int32_t date); /* 1..12, 0 for no/invalid date */
int32_t Kor$YEAR(int32_t date);  /* 1801..9999, 0 for no/invalid date */
/* 0 Sunday .. 6 Saturday; -1 for no/invalid date. */
int32_t Kor$WEEKDAY(int32_t date);
int32_t Kor$TODAY(void);
int32_t Kor$CLOCK(void);
/* Time count of a time of day; 0 when a part is out of range. */
int32_t Kor$TIME(int32_t hour, int32_t minute, int32_t second, int32_t hundredths);
/* DATE field bytes <-> date count. A field that is not a calendar date reads
 * as 0. A count that is not a date writes four zero bytes. */
void Kor$DateToField(int32_t date, void* field);
int32_t Kor$FieldToDate(const void* field);

/* ---- pictures -------------------------------------------------------------- */

/* Formats `value` (a decimal number as text; for date and time pictures the
 * count; for text pictures any text) with `picture` into out (size bytes,
 * NUL-terminated, cut when longer). Returns the full length of the formatted
 * text, or -1 for an unknown picture or a value that is not a number. */
int32_t Kor$FORMAT(const char* value, const char* picture, char* out, int32_t size);
/* The reverse: reads a displayed text back into the value's text (decimal
 * number, date or time count, or text). -1 when the text does not read. */
int32_t Kor$DEFORMAT(const char* text, const char* picture, char* out, int32_t size);

/* ---- packed decimals -------------------------------------------------------- */

int32_t Kor$DecimalBytes(int32_t digits);
/* Packs a decimal text ("-12.5", "+3", ".25") into `size` bytes of a field
 * with `places` places, rounding half away from zero. 0 on success; 1 when
 * the text is not a number; 2 when the value does not fit (the field is left
 * unchanged in both cases). */
int32_t Kor$PackDecimal(const char* text, void* field, int32_t size, int32_t places);
/* The field's value as decimal text with exactly `places` places. Returns
 * the full length, or -1 when a nibble is not a digit. */
int32_t Kor$UnpackDecimal(const void* field, int32_t size, int32_t places, char* out,
                          int32_t outsize);
/* <0, 0, >0; fields may differ in size and places. Unreadable fields sort
 * as zero. */
int32_t Kor$CompareDecimal(const void* a, int32_t asize, int32_t aplaces, const void* b,
                           int32_t bsize, int32_t bplaces);

/* ---- records ---------------------------------------------------------------- */

/* Clears every field of the record by its description: fill 0 blanks strings
 * and zeroes numbers, dates and times; fill 1 sets the highest value of each
 * type (strings 0xFF, numbers their maximum, the last date and time); fill -1
 * the lowest (strings 0x00, numbers their minimum, no date and no time).
 * Fields that lie over another field are left to that field. */
void Kor$CLEAR(const KorClassDesc* desc, char* record, int32_t fill);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <string_view>

namespace kor {

/* An exact decimal number: sign, digits and a scale (places after the point).
 * Arithmetic works on the digits, never through binary floating point. */
class Decimal {
 public:
  Decimal() = default;
  static Decimal FromInt(int64_t value);
  /* "-12.50", "+3", ".5", "7." with optional blanks around; no exponent. */
  static std::optional<Decimal> parse(std::string_view text);
  /* Rounded half away from zero to `places` places; nullopt for NaN/inf. */
  static std::optional<Decimal> FromDouble(long double value, int places = 15);

  bool IsZero() const { return digits_.empty(); }
  bool IsNegative() const { return negative_; }
  int scale() const { return scale_; }
  /* Digits before the point (0 for |x| < 1). */
  int IntegerDigits() const;

  /* Plain text with exactly scale() places ("-0.50", "12"). */
  std::string to_string() const;
  /* Truncated towards zero; nullopt when outside int64. */
  std::optional<int64_t> ToInt() const;
  long double ToLongDouble() const;

  Decimal round(int places) const;    /* half away from zero */
  Decimal truncate(int places) const; /* towards zero */
  Decimal WithScale(int places) const { return round(places); }
  Decimal negated() const;
  Decimal abs() const;

  int compare(const Decimal& other) const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.compare(b) == 0; }
  friend bool operator<(const Decimal& a, const Decimal& b) { return a.compare(b) < 0; }

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  /* Quotient rounded half away from zero to `places`; nullopt for /0. */
  std::optional<Decimal> divide(const Decimal& divisor, int places) const;

 private:
  void normalize();
  bool negative_ = false;
  std::string digits_;  // '0'..'9', most significant first, no leading zeros
  int scale_ = 0;       // places after the point (may exceed digits_.size())
};

/* Packs into a field of `size` bytes (digits = 2*size-1) with `places`
 * places, rounding half away from zero. false, leaving the field unchanged,
 * when the integer part needs more digits than the field has. */
bool PackDecimal(const Decimal& value, void* field, uint32_t size, int places);
/* nullopt when a digit nibble is above 9. */
std::optional<Decimal> UnpackDecimal(const void* field, uint32_t size, int places);

/* Date helpers on the count. */
struct CivilDate {
  int day = 0, month = 0, year = 0;
};
/* nullopt for 0 or a count outside 4..2994626. */
std::optional<CivilDate> DateFromCount(int32_t count);
/* 0 for a date outside the calendar or outside 1801..9999. */
int32_t DateCount(int day, int month, int year);
/* A two-digit year in the window that ends 19 years after CurrentYear. */
int ExpandTwoDigitYear(int yy, int CurrentYear);

/* Pictures; see the top of this header. nullopt for an unknown picture or a
 * value that does not read. */
std::optional<std::string> FormatPicture(std::string_view value, std::string_view picture);
std::optional<std::string> DeformatPicture(std::string_view text, std::string_view picture);
std::optional<std::string> FormatNumber(const Decimal& value, std::string_view picture);
std::optional<std::string> FormatDate(int32_t count, std::string_view picture);
std::optional<std::string> FormatTime(int32_t count, std::string_view picture);

/* One field's value as text, for loading and dumping tables:
 *   strings: the bytes (Windows-1254) without trailing blanks (STRING), up to
 *     the NUL (CSTRING) or the counted length (PSTRING);
 *   integers and packed decimals: decimal text (decimals with all places);
 *   SREAL/REAL: the shortest text that reads back to the same value;
 *   DATE: "YYYY-MM-DD", TIME: "HH:MM:SS.cc", both "" when empty;
 *   GROUP: its bytes, like a STRING.
 * An array gives its elements separated by ';' (ElementToText gives one). */
std::string FieldToText(const KorField& field, const char* record);
std::string ElementToText(const KorField& field, const char* record, uint32_t element);
/* The reverse. Dates also read as DD/MM/YYYY, times as HH:MM[:SS[.cc]];
 * numbers round to the field's places. false, with a reason in *error and
 * the record unchanged, when the text does not read or does not fit. */
bool FieldFromText(const KorField& field, char* record, std::string_view text,
                   std::string* error = nullptr);
bool ElementFromText(const KorField& field, char* record, uint32_t element, std::string_view text,
                     std::string* error = nullptr);
/* Number of elements of an array field (1 for a plain field). */
uint32_t ElementCount(const KorField& field);
/* Clears one field (all its elements) as Kor$CLEAR does. */
void ClearField(const KorField& field, char* record, int fill);

}  // namespace kor
#endif /* __cplusplus */

#endif /* KOR_VALUES_H */
