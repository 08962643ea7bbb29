// Helpers shared between the runtime's own services (not part of the
// runtime–driver boundary).
#ifndef KOR_CORE_INTERNAL_H
#define KOR_CORE_INTERNAL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kor::core {

// Frees the strings handed over with Kor$StackHeap.
void ReleaseStackHeap();

// Turkish upper case of one byte in the ANSI code page (1254).
uint8_t Upper1254(uint8_t c);

// Text of a control-block (address, length) pair in the KOR_LEN_* conventions.
std::string BlockText(const char* text, int32_t len);

}  // namespace kor::core

#endif
