// The declaration a DAT data file describes: its header and the description
// after it (fields, arrays, pictures, keys and their flags, memo, RECLAIM,
// ENCRYPT, OWNER) turned back into the runtime's declaration format, so that
// a table of unknown layout can be opened (`kortool describe`).
//
// What the file does not record comes back as the simplest declaration that
// makes the same file: descending key components come back ascending, bytes
// no field covers become STRING fillers, and a name the file holds twice
// gets a numbered label with the stored name kept in NAME('...').
#ifndef KOR_DRIVERS_DAT_INCLUDE_DAT_DESCRIBE_H
#define KOR_DRIVERS_DAT_INCLUDE_DAT_DESCRIBE_H

#include <string>
#include <string_view>

namespace kor::dat {

// path: the data file; owner: the owner text (Windows-1254, "" for none),
// which an owner-protected file needs to be read at all. *declaration: the
// declaration text (Windows-1254, like the names in the file), naming the
// file by `path`. 0, or KOR_ERR_NOT_FOUND (the file cannot be opened or
// read), KOR_ERR_INVALID_DATA (no DAT header, or the owner is wrong),
// KOR_ERR_BAD_DESCRIPTION (the description after the header is damaged).
int DescribeFile(std::string_view path, std::string_view owner, std::string* declaration);

}  // namespace kor::dat

#endif
