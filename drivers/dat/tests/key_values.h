// Key declarations and values the key-file tests and their other station
// (key_child.cc) share.
#ifndef KOR_DRIVERS_DAT_TESTS_KEY_VALUES_H
#define KOR_DRIVERS_DAT_TESTS_KEY_VALUES_H

#include <cstdint>
#include <vector>

#include "dat/keyfile.h"

namespace kor::dat::test {

// A key of one string component of `length` bytes at offset 0. With a long
// component few entries fit a node, so small tests reach deep trees:
// 245 -> 2 per node, 120 -> 4, 30 -> 14, 17 -> 23.
inline KeyDecl StringKey(uint8_t length, bool duplicates = true) {
  KeyDecl d;
  d.components.push_back({kDatString, 0, length, false});
  d.duplicates = duplicates;
  return d;
}

// The value for integer v: its decimal digits right-aligned in zeros, so
// byte order equals numeric order.
inline std::vector<uint8_t> Value(const KeyDecl& decl, uint32_t v) {
  std::vector<uint8_t> out(decl.KeyLength(), '0');
  for (size_t i = out.size(); i-- > 0 && v != 0; v /= 10)
    out[i] = static_cast<uint8_t>('0' + v % 10);
  return out;
}

}  // namespace kor::dat::test

#endif
