// Field values between the record buffer and the client's external forms:
// the 7-byte Oracle date, the date-and-time pair, the empty value of each
// host type.
#ifndef KOR_DRIVERS_ORACLE_CONVERT_H
#define KOR_DRIVERS_ORACLE_CONVERT_H

#include <cstdint>

namespace kor::oracle {

// The Oracle date: century+100, year-of-century+100, month, day, hour+1,
// minute+1, second+1.
inline constexpr int kOracleDateSize = 7;
// A date-and-time pair: a fixed string of 8 bytes over a DATE column; the
// host date (day, month, 16-bit year), then hundredths, second, minute, hour.
inline constexpr uint32_t kDateTimePairSize = 8;

// Oracle date -> host date (4 bytes: day, month, year little-endian).
void OracleToHostDate(const uint8_t* oracle, char* host);
// Oracle date -> date-and-time pair (8 bytes).
void OracleToDateTimePair(const uint8_t* oracle, char* pair);
// Host date -> Oracle date, the time 00:00:00. False (nothing written) for a
// date without a day or a month: it has no Oracle form and goes as NULL.
bool HostDateToOracle(const char* host, uint8_t* oracle);
// Date-and-time pair -> Oracle date. False for an empty pair (all blanks or
// all zero bytes) or one without a day or month.
bool DateTimePairToOracle(const char* pair, uint8_t* oracle);

// Whether a field holds its type's empty value: all blanks for a fixed
// string, a zero first byte for zero-terminated and counted strings, all zero
// bytes otherwise. A date-and-time pair is empty when all blanks or all zero.
bool FieldIsEmpty(uint8_t host_type, bool datetime_pair, const char* p, uint32_t size);
// Writes the type's empty value.
void ClearField(uint8_t host_type, char* p, uint32_t size);

}  // namespace kor::oracle

#endif
