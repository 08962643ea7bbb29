// Checking a DAT table without changing anything: `kortool check` prints what
// CheckTable finds, and the driver's randomized tests hold every table they
// leave behind to it.
//
// What is checked: the header against the declaration and the file size;
// every record prefix (status bits); the deleted count, the deleted chain (no
// loop, only deleted records, all of them) and the live range; the memo file
// (every live record's chain and the free chain stay inside the file, no
// block is in two chains, no chain loops, no record's chain is longer than
// the declared memo needs); every key file: its own structure (KeyFile::
// Check), one entry per live record (a non-optional key), and its entry count.
#ifndef KOR_DRIVERS_DAT_INCLUDE_DAT_CHECK_H
#define KOR_DRIVERS_DAT_INCLUDE_DAT_CHECK_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kor/abi.h"

namespace kor::dat {

struct TableCheck {
  // When the table cannot be checked at all, what stopped it (nothing else is
  // set then): a declaration the driver cannot describe (its runtime code),
  // or a data file that does not open (the system's message).
  int declaration_error = 0;
  std::string open_error;
  // Every problem found, one line each, in the order found; empty when the
  // table is consistent. A problem of a memo or key file starts with its path.
  std::vector<std::string> problems;
  uint32_t live = 0;     // live records read
  uint32_t deleted = 0;  // deleted records read

  bool checked() const { return declaration_error == 0 && open_error.empty(); }
};

// block: the table's declaration as the runtime holds it (record description,
// keys, memo, attributes); DataFile: the data file's name; owner: the owner
// text of the declaration (Windows-1254, "" for none). The files are only
// read, and opened so that a table open elsewhere can be checked too.
TableCheck CheckTable(const KorFileBlock& block, std::string_view DataFile, std::string_view owner);

}  // namespace kor::dat

#endif
