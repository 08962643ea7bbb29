/*
 * Converts date values between the host's 4-byte date (day, month, little-endian 16-bit year), the
 * 8-byte date-and-time pair and Oracle's 7-byte date, and tests or writes each host type's empty
 * value. The unnamed-namespace helpers do the shared date half, and the exported functions add the
 * time bytes, each adjusted by one. The Oracle-bound direction refuses a date without a day or a
 * month so that callers can send NULL instead.
 */
#include "convert.h"

#include <cstring>

#include "kor/abi.h"

namespace kor::oracle {

namespace {

// True only when each of the first size bytes equals value; a size of 0 gives true.
bool AllBytes(const char* p, uint32_t size, char value) {
  for (uint32_t i = 0; i < size; ++i)
    if (p[i] != value) return false;
  return true;
}

// Bytes 2 and 3 form an unsigned little-endian year, so 0xCB then 0x07 gives 1995.
uint16_t HostYear(const char* host) {
  return static_cast<uint16_t>(static_cast<uint8_t>(host[2]) | static_cast<uint8_t>(host[3]) << 8);
}

void WriteHostDate(const uint8_t* oracle, char* host) {
  // Undoes the +100 on both the century and the year-of-century bytes: 119 and 195 give 11900 +
  // 195 - 10100 = 1995.
  const int year = oracle[0] * 100 + oracle[1] - 10100;
  host[0] = static_cast<char>(oracle[3]);
  host[1] = static_cast<char>(oracle[2]);
  host[2] = static_cast<char>(year & 0xFF);
  host[3] = static_cast<char>((year >> 8) & 0xFF);
}

// Writes only the first four Oracle bytes; the callers fill the time bytes. Nothing is written
// when the day or the month is zero.
bool WriteOracleDate(const char* host, uint8_t* oracle) {
  const uint8_t day = static_cast<uint8_t>(host[0]);
  const uint8_t month = static_cast<uint8_t>(host[1]);
  if (day == 0 || month == 0) return false;
  const int year = HostYear(host);
  // Example: year 1995 gives 19 + 100 = 119 and 95 + 100 = 195.
  oracle[0] = static_cast<uint8_t>(year / 100 + 100);
  oracle[1] = static_cast<uint8_t>(year % 100 + 100);
  oracle[2] = month;
  oracle[3] = day;
  return true;
}

}  // namespace

void OracleToHostDate(const uint8_t* oracle, char* host) { WriteHostDate(oracle, host); }

void OracleToDateTimePair(const uint8_t* oracle, char* pair) {
  WriteHostDate(oracle, pair);
  // An Oracle date has no hundredths, so this byte is always 0.
  pair[4] = 0;  // hundredths
  // Oracle keeps hour, minute and second each plus one, in bytes 4 to 6, while the pair keeps them
  // in reverse order in bytes 5 to 7.
  pair[5] = static_cast<char>(oracle[6] - 1);
  pair[6] = static_cast<char>(oracle[5] - 1);
  pair[7] = static_cast<char>(oracle[4] - 1);
}

bool HostDateToOracle(const char* host, uint8_t* oracle) {
  if (!WriteOracleDate(host, oracle)) return false;
  // The time 00:00:00, with each byte stored plus one.
  oracle[4] = oracle[5] = oracle[6] = 1;
  return true;
}

bool DateTimePairToOracle(const char* pair, uint8_t* oracle) {
  // An all-blank pair has a nonzero day and month byte, so WriteOracleDate alone would not reject
  // it. This test runs first so that nothing is written for an empty pair.
  if (FieldIsEmpty(KOR_T_STRING, true, pair, kDateTimePairSize)) return false;
  if (!WriteOracleDate(pair, oracle)) return false;
  oracle[4] = static_cast<uint8_t>(static_cast<uint8_t>(pair[7]) + 1);
  oracle[5] = static_cast<uint8_t>(static_cast<uint8_t>(pair[6]) + 1);
  oracle[6] = static_cast<uint8_t>(static_cast<uint8_t>(pair[5]) + 1);
  return true;
}

bool FieldIsEmpty(uint8_t host_type, bool datetime_pair, const char* p, uint32_t size) {
  if (size == 0) return true;
  switch (host_type) {
    // Only a date-and-time pair also counts all zero bytes as empty.
    case KOR_T_STRING: return AllBytes(p, size, ' ') || (datetime_pair && AllBytes(p, size, '\0'));
    case KOR_T_CSTRING:
    case KOR_T_PSTRING: return p[0] == '\0';
    default: return AllBytes(p, size, '\0');
  }
}

void ClearField(uint8_t host_type, char* p, uint32_t size) {
  // Blanks for a fixed string and zero bytes otherwise, which FieldIsEmpty reads back as empty for
  // every type.
  std::memset(p, host_type == KOR_T_STRING ? ' ' : '\0', size);
}

}  // namespace kor::oracle
