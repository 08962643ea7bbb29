// The records the sharing tests and their stations (dat_station) both know:
// a staff record is field 2 ID (LONG), field 3 GRP (SHORT), field 4 NAME
// (STRING) and a memo; the record a station adds for an ID is fixed by the
// ID, so the test can tell what every station stored.
#ifndef KOR_DRIVERS_DAT_TESTS_DAT_STATION_RECORDS_H
#define KOR_DRIVERS_DAT_TESTS_DAT_STATION_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kor/abi.h"

namespace dat_station {

// A text into a fixed field, blank padded (cut at the field's size).
inline void SetText(char* to, size_t size, const std::string& text) {
  std::memset(to, ' ', size);
  std::memcpy(to, text.data(), std::min(text.size(), size));
}

// The memo of a station's record: its length and letters follow from the ID
// (0 to 599 bytes, so 0 to 3 memo blocks).
inline std::string MemoFor(int32_t id) {
  const size_t len = static_cast<size_t>((id * 37) % 600);
  std::string s(len, ' ');
  for (size_t j = 0; j < len; ++j)
    s[j] = static_cast<char>('a' + (id + static_cast<int32_t>(j)) % 26);
  return s;
}

// The staff record of an ID: ID, GRP = ID mod 7, NAME "n<ID>", MemoFor(ID).
inline void FillStaff(char* record, const KorField* fields, KorMemoBlock* memo, int32_t id) {
  const int16_t grp = static_cast<int16_t>(id % 7);
  std::memcpy(record + fields[1].offset, &id, sizeof id);
  std::memcpy(record + fields[2].offset, &grp, sizeof grp);
  SetText(record + fields[3].offset, fields[3].size, "n" + std::to_string(id));
  SetText(memo->buffer, memo->size, MemoFor(id));
}

}  // namespace dat_station

#endif
