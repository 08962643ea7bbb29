// The registry: keys under the local-machine and current-user roots holding
// named string and DWORD values, persisted in $KOR_HOME/registry.ini as
//
//   [HKLM\Software\Quenmark\ORACLE]
//   "DLL"="ORA803.DLL"
//   @="the key's default (unnamed) value"
//   "Count"=dword:00000002
//
// Key paths use '\' between names and compare case-insensitively (ASCII), as
// do value names; the empty value name is the default value. String values
// are the caller's bytes (ANSI code page); '\' and '"' are escaped, other
// bytes below 0x20 written as \xHH. Every change is a locked
// read-modify-write of the file, replaced atomically, so processes can share it.
#ifndef KOR_PLATFORM_REGISTRY_H
#define KOR_PLATFORM_REGISTRY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kor::platform {

enum class RegistryRoot : uint8_t { kLocalMachine, kCurrentUser };

struct RegistryValue {
  enum class Type : uint8_t { kString, kDword };
  Type type = Type::kString;
  std::string text;    // kString
  uint32_t dword = 0;  // kDword
};

// Creates key and its missing parents.
Status RegistryCreateKey(RegistryRoot root, std::string_view key);
bool RegistryKeyExists(RegistryRoot root, std::string_view key);
// ENOENT when the key or the value is missing.
Status RegistryQueryValue(RegistryRoot root, std::string_view key, std::string_view name,
                          RegistryValue* value);
// Both create the key when missing.
Status RegistrySetString(RegistryRoot root, std::string_view key, std::string_view name,
                         std::string_view text);
Status RegistrySetDword(RegistryRoot root, std::string_view key, std::string_view name,
                        uint32_t value);
// ENOENT when the key or the value is missing.
Status RegistryDeleteValue(RegistryRoot root, std::string_view key, std::string_view name);
// Removes key with its values and every subkey; ENOENT when missing.
Status RegistryDeleteKey(RegistryRoot root, std::string_view key);
// Names of the direct subkeys of key (as first written), sorted case-insensitively.
std::vector<std::string> RegistrySubkeys(RegistryRoot root, std::string_view key);

}  // namespace kor::platform

#endif
