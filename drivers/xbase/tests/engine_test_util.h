// Small helpers of the engine tests: whole-file bytes and a fixed stamp date.
#ifndef KOR_DRIVERS_XBASE_TESTS_ENGINE_TEST_UTIL_H
#define KOR_DRIVERS_XBASE_TESTS_ENGINE_TEST_UTIL_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kor::xbase::testing {

inline StampDate FixedDate() { return {2024, 3, 9}; }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// NAME C(10), AMOUNT N(8,2): header length 97, record length 19.
inline std::vector<FieldSpec> TwoFields() { return {{"name", 'c', 10, 0}, {"amount", 'n', 8, 2}}; }

}  // namespace kor::xbase::testing

#endif  // KOR_DRIVERS_XBASE_TESTS_ENGINE_TEST_UTIL_H
