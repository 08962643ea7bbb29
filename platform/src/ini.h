// INI documents kept line by line, so that a rewrite changes only the lines
// it must and keeps comments, blank lines and order. Used by the profile and
// the registry stores, with a per-file cache that is re-read on change.
#ifndef KOR_PLATFORM_INI_H
#define KOR_PLATFORM_INI_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kor::platform::detail {

// ASCII case-insensitive equality, as Windows compares section and key names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view text);

class IniDocument {
 public:
  struct Line {
    enum class Kind { kOther, kSection, kEntry };
    Kind kind = Kind::kOther;
    std::string text;   // the whole line as in the file (no line end)
    std::string name;   // section name, or the entry's raw key (trimmed)
    std::string value;  // entry: everything after '=' (untrimmed)
  };

  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;

  // Index of the first section named name, or -1.
  int FindSection(std::string_view name) const;
  // Entries of the section starting at line index section (excluding it): [begin, end).
  std::pair<size_t, size_t> SectionBody(int section) const;
  // The first entry whose key matches (key_matches(raw name)) in the first matching section.
  const Line* FindEntry(std::string_view section,
                        const std::function<bool(std::string_view)>& key_matches) const;

  // Replaces or appends the entry; creates the section at the end when missing.
  void SetEntry(std::string_view section, const std::function<bool(std::string_view)>& key_matches,
                const std::string& line_text);
  // Removes matching entries of the section; true when one was removed.
  bool RemoveEntry(std::string_view section,
                   const std::function<bool(std::string_view)>& key_matches);
  // Appends an empty section when missing.
  void AddSection(std::string_view section);
  // Removes every section whose name satisfies the predicate, with its lines.
  bool RemoveSections(const std::function<bool(std::string_view)>& section_matches);

  std::vector<Line>& lines() { return lines_; }
  const std::vector<Line>& lines() const { return lines_; }

 private:
  static Line ParseLine(std::string_view text);
  std::vector<Line> lines_;
};

// The parsed contents of a file, shared by readers; re-read when the file's
// modification time, size or inode changed. A missing file is an empty document.
std::shared_ptr<const IniDocument> LoadIni(const std::string& path);

// Runs change on the current contents under an exclusive lock of the
// sidecar "<path>.lck" (so processes do not lose each other's changes), then
// writes the result to a temporary file and renames it over path. change
// answers false to leave the file untouched.
Status UpdateIni(const std::string& path, const std::function<bool(IniDocument&)>& change);

}  // namespace kor::platform::detail

#endif
