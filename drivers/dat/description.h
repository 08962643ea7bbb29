// From a table's declaration to the description stored in its data file, and
// back: the field descriptors, key descriptors, pictures and array
// descriptors that follow the header, and the checks OPEN makes between a
// declaration and what a file says.
#ifndef KOR_DRIVERS_DAT_DESCRIPTION_H
#define KOR_DRIVERS_DAT_DESCRIPTION_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dat/keyfile.h"
#include "format.h"
#include "kor/abi.h"

namespace kor::dat {

// What a table is declared as, independent of where the declaration lives (a
// runtime control block, or a test's own description).
struct KeyDeclaration {
  std::string name;                 // external name when declared, else the label
  uint32_t attributes = 0;          // KorKeyAttr
  std::vector<int32_t> components;  // 1-based field numbers, ~n descending
  bool dynamic() const { return (attributes & KOR_KEY_INDEX) && components.empty(); }
};

struct MemoDeclaration {
  std::string name;
  uint8_t attributes = 0;  // KorMemoAttr
  uint32_t size = 0;
};

struct TableDeclaration {
  const KorClassDesc* desc = nullptr;  // field 1 is the whole-record group
  uint32_t reclen = 0;
  uint8_t attributes = 0;  // KorFileAttr
  std::string owner;
  std::vector<KeyDeclaration> keys;
  std::optional<MemoDeclaration> memo;
};

// Reads the declaration a control block carries.
TableDeclaration DeclFromBlock(const KorFileBlock& block, std::string owner);

struct KeyLayout {
  KeyDescriptor descriptor;  // what the data file stores for this key
  KeyDecl decl;              // the key module's view: components, flags, text services
  std::vector<int> fields;   // per component: 0-based index into desc->fields
  bool dynamic = false;      // an INDEX without components: no descriptor, no key file
  bool index = false;        // an INDEX: never maintained by record writes
};

struct Description {
  std::vector<FieldDescriptor> fields;  // stored descriptors, in order
  std::vector<int> stored_number;       // per desc field (0-based): 1-based stored number, 0 = none
  std::vector<std::string> pictures;
  std::vector<ArrayDescriptor> arrays;
  std::vector<KeyLayout> keys;  // every declared key, in declaration order
  std::string prefix;           // field-name prefix, at most 3 characters
  std::string key_prefix;       // prefix supplied by a key name, at most 3 characters

  int StoredKeys() const;  // keys that have a descriptor in the file
  // The description bytes as written after the header (scrambled with key
  // when owner-protected).
  std::vector<uint8_t> Bytes(bool has_key, uint16_t key) const;
};

// The DAT type of a runtime field (0 for a type without one).
uint8_t DatTypeOf(const KorField& f);

// Builds the description of a declaration. 0, or KOR_ERR_BAD_DESCRIPTION (a
// record that does not start with a covering group, a dimensioned key
// component, more than 4 dimensions, a component that is not a field), or
// KOR_ERR_KEY_TOO_LONG (a key longer than 245 bytes).
// text: the string services the keys encode with (RuntimeKeyText() in the
// driver, PlatformKeyText() in the table checker and tests).
int Describe(const TableDeclaration& decl, const KeyText* text, Description* out);

// The description a data file holds, as read back after the header.
struct StoredDescription {
  std::vector<FieldDescriptor> fields;
  std::vector<KeyDescriptor> keys;
  std::vector<std::string> pictures;
  std::vector<ArrayDescriptor> arrays;
  std::vector<size_t> key_offsets;  // file offset of each key descriptor
};
// Parses the description area (descrambled as needed). False when it does not
// hold the counts the header promises.
bool ParseDescription(std::span<const uint8_t> bytes, const Header& h, bool has_key, uint16_t key,
                      size_t base_offset, StoredDescription* out);

}  // namespace kor::dat

#endif
