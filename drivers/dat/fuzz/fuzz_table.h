// What the DAT fuzz target and its seed maker share: the declared tables the
// fuzzed files are opened as, and the layout of one fuzz input.
//
// An input is a flag byte followed by sections separated by kSeparator:
//   DAT, K01, K02, K03, MEM, EXTRA
// A section that is present (even empty) is written as that file; a missing
// one leaves the file absent. EXTRA is not a file: its bytes fill the record
// buffer before the key lookups and serve as a foreign position string.
//
// Flag byte: bit 0 the 5.0 build (KORVANE50), bit 1 the owner/encrypted/
// reclaim variant of the table, bit 2 a write phase (ADD, PUT, DELETE) after
// the reads, bit 3 IGNORESTATUS on, bit 4 opened deny-none (every step then
// refreshes what another station may have changed).
#ifndef KOR_DRIVERS_DAT_FUZZ_FUZZ_TABLE_H
#define KOR_DRIVERS_DAT_FUZZ_FUZZ_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dat_fuzz {

// Fields: 2 ID, 3 NAME, 4 AMT, 5 CODE, 6 RATE, 7 FLAGS, 8 SCORES.
// Keys: 0 BYID unique, 1 BYNAME nocase/dup/optional with a descending ID,
// 2 BYAMT dup over a decimal and a pictured string.
inline constexpr std::string_view kDeclaration = R"(
FZ        FILE,DRIVER('@ENTRY@'),PRE(FZ),CREATE@ATTR@
BYID        KEY(FZ:ID)
BYNAME      KEY(FZ:NAME,-FZ:ID),NOCASE,DUP,OPT
BYAMT       KEY(FZ:AMT,FZ:CODE),DUP
NOTES       MEMO(300)
RECORD      RECORD
ID            LONG
NAME          STRING(8)
AMT           DECIMAL(7,2)
CODE          STRING(4),PICTURE(@n4)
RATE          REAL
FLAGS         BYTE
SCORES        SHORT,DIM(3)
            END
          END
)";

inline constexpr uint8_t kFlagBuild50 = 0x01;
inline constexpr uint8_t kFlagProtected = 0x02;
inline constexpr uint8_t kFlagWrite = 0x04;
inline constexpr uint8_t kFlagIgnoreStatus = 0x08;
inline constexpr uint8_t kFlagShared = 0x10;

inline constexpr const char* kEntry55 = "KORVANE";
inline constexpr const char* kEntry50 = "KORVANE50";
inline constexpr const char* kOwner = "fuzz";

// Base name of the table's files inside the work folder.
inline constexpr const char* kFileNames[] = {"FZ.DAT", "FZ.K01", "FZ.K02", "FZ.K03", "FZ.MEM"};
inline constexpr size_t kFileCount = 5;
inline constexpr size_t kSectionCount = kFileCount + 1;  // + EXTRA

inline constexpr std::string_view kSeparator = "]KOR-FUZZ[";

inline std::string Declaration(const char* entry, bool protect) {
  std::string d(kDeclaration);
  d.replace(d.find("@ENTRY@"), 7, entry);
  d.replace(d.find("@ATTR@"), 6,
            protect ? std::string(",OWNER('") + kOwner + "'),ENCRYPT,RECLAIM" : "");
  return d;
}

struct Input {
  uint8_t flags = 0;
  // Sections in order; present[i] false when the input stops before it.
  std::string_view sections[kSectionCount];
  bool present[kSectionCount] = {};
};

inline Input Split(const uint8_t* data, size_t size) {
  Input in;
  if (size == 0) return in;
  in.flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t i = 0; i < kSectionCount; ++i) {
    size_t at = rest.find(kSeparator);
    in.present[i] = true;
    if (at == std::string_view::npos) {
      in.sections[i] = rest;
      break;
    }
    in.sections[i] = rest.substr(0, at);
    rest.remove_prefix(at + kSeparator.size());
  }
  return in;
}

inline std::vector<uint8_t> Join(uint8_t flags, const std::vector<std::string>& sections) {
  std::vector<uint8_t> out{flags};
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out.insert(out.end(), kSeparator.begin(), kSeparator.end());
    out.insert(out.end(), sections[i].begin(), sections[i].end());
  }
  return out;
}

}  // namespace dat_fuzz

#endif  // KOR_DRIVERS_DAT_FUZZ_FUZZ_TABLE_H
