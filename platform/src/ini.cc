/*
 * Keeps INI text as a list of parsed lines so edits touch only the lines they must, and adds a
 * per-path cache and a locked read-modify-write for files on disk. Parse splits text into Line
 * records through ParseLine, and Serialize joins each line's stored text with '\n', so unedited
 * text comes back with CRLF turned into LF, any byte-order mark dropped and a final newline added.
 * Lookups find a section's header index with FindSection, then scan the range SectionBody gives;
 * the edit methods reuse the same pair. LoadIni hands out shared read-only documents keyed by path
 * and file identity. UpdateIni parses the file, lets a callback change the document, writes a
 * temporary file, renames it, and then drops the cache entry so the next LoadIni re-reads.
 */
#include "ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "platform/paths.h"

namespace kor::platform::detail {

// Folds only ASCII 'A' to 'Z' by adding 32; every other byte, including UTF-8 sequences, must
// match exactly. Unequal lengths fail before any byte is compared.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Returns a view into the caller's text, so it is valid only as long as that text is; empty or
// all-blank input gives an empty view. Example: " [a] \r" becomes "[a]".
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Every line keeps its exact text for Serialize; kind, name and value only index into it. Blank
// lines, comments starting with ';' or '#', a '[' line without ']' and a line without '=' all stay
// kOther. For "[ Main ] x" the name is "Main", and anything after ']' is ignored.
IniDocument::Line IniDocument::ParseLine(std::string_view text) {
  Line line;
  line.text = std::string(text);
  std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return line;
  if (trimmed.front() == '[') {
    size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return line;
    line.kind = Line::Kind::kSection;
    line.name = std::string(Trim(trimmed.substr(1, close - 1)));
    return line;
  }
  // A key in double quotes may hold '=' (registry value names); its quotes stay
  // part of the raw key, which the registry decodes.
  size_t search_from = 0;
  if (trimmed.front() == '"') {
    // A backslash skips the next character, so \" does not end the key. Example: "a=b"=x finds the
    // closing quote at index 4, so '=' is searched from 5, and the name is "a=b" with its quotes
    // and the value x. Without a closing quote search_from stays 0 and the first '=' splits the
    // line.
    for (size_t i = 1; i < trimmed.size(); ++i) {
      if (trimmed[i] == '\\') {
        ++i;
      } else if (trimmed[i] == '"') {
        search_from = i + 1;
        break;
      }
    }
  }
  size_t equals = trimmed.find('=', search_from);
  // Such a line is kept in the document but can never be found as an entry.
  if (equals == std::string_view::npos) return line;
  line.kind = Line::Kind::kEntry;
  line.name = std::string(Trim(trimmed.substr(0, equals)));
  line.value = std::string(trimmed.substr(equals + 1));
  return line;
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  // Editors that save UTF-8 may put a byte-order mark first; it is no part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t start = 0;
  // Splits on '\n' only. A last line without a newline is still taken, but text ending in '\n'
  // gives no extra empty line, because the loop stops once start reaches the size.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR before the LF is dropped so CRLF files parse like LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.push_back(ParseLine(line));
    start = end + 1;
  }
  return doc;
}

// Writes '\n' after every line, the last one included, so a non-empty document always ends in a
// newline; edited lines contribute the text they were built from.
std::string IniDocument::Serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += '\n';
  }
  return out;
}

// Only the first header of a given name, in any case, is ever returned, so lookups and edits see
// only that copy's body when a name is duplicated.
int IniDocument::FindSection(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Line::Kind::kSection && EqualsNoCase(lines_[i].name, name))
      return static_cast<int>(i);
  return -1;
}

// The body runs from the line after the header up to the next header or the end of the document,
// and holds comments and blank lines as well as entries. section must be a header index such as
// FindSection returns.
std::pair<size_t, size_t> IniDocument::SectionBody(int section) const {
  size_t begin = static_cast<size_t>(section) + 1, end = begin;
  while (end < lines_.size() && lines_[end].kind != Line::Kind::kSection) ++end;
  return {begin, end};
}

// The returned pointer points into lines_, so any edit that changes the vector invalidates it.
const IniDocument::Line* IniDocument::FindEntry(
    std::string_view section, const std::function<bool(std::string_view)>& key_matches) const {
  int index = FindSection(section);
  if (index < 0) return nullptr;
  auto [begin, end] = SectionBody(index);
  for (size_t i = begin; i < end; ++i)
    if (lines_[i].kind == Line::Kind::kEntry && key_matches(lines_[i].name)) return &lines_[i];
  return nullptr;
}

// A section already present in any letter case is left alone; otherwise the header goes at the end
// of the document.
void IniDocument::AddSection(std::string_view section) {
  if (FindSection(section) >= 0) return;
  // A blank line between sections keeps hand-edited files readable.
  if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(ParseLine(""));
  lines_.push_back(ParseLine("[" + std::string(section) + "]"));
}

void IniDocument::SetEntry(std::string_view section,
                           const std::function<bool(std::string_view)>& key_matches,
                           const std::string& line_text) {
  // AddSection runs first so the index found next is valid. Only the first matching entry is
  // replaced, and the new line is parsed from line_text, so it becomes an entry only if the caller
  // formats it as key=value.
  AddSection(section);
  int index = FindSection(section);
  auto [begin, end] = SectionBody(index);
  for (size_t i = begin; i < end; ++i) {
    if (lines_[i].kind == Line::Kind::kEntry && key_matches(lines_[i].name)) {
      lines_[i] = ParseLine(line_text);
      return;
    }
  }
  // After the section's last entry, before trailing blank lines.
  size_t at = end;
  // Only blank kOther lines are skipped, so a trailing comment stays above the new entry; at >
  // begin keeps an all-blank body inserting right after the header.
  while (at > begin && lines_[at - 1].kind == Line::Kind::kOther &&
         Trim(lines_[at - 1].text).empty())
    --at;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(line_text));
}

bool IniDocument::RemoveEntry(std::string_view section,
                              const std::function<bool(std::string_view)>& key_matches) {
  int index = FindSection(section);
  if (index < 0) return false;
  auto [begin, end] = SectionBody(index);
  bool removed = false;
  // Walks backwards so an erase does not shift the indices still to be visited; every matching
  // entry in the first matching section is removed, not only the first.
  for (size_t i = end; i-- > begin;) {
    if (lines_[i].kind == Line::Kind::kEntry && key_matches(lines_[i].name)) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

bool IniDocument::RemoveSections(const std::function<bool(std::string_view)>& section_matches) {
  bool removed = false;
  for (size_t i = 0; i < lines_.size();) {
    // One erase removes the header and every line up to the next header, comments included. i is
    // not advanced after an erase, because the following header has moved into position i.
    if (lines_[i].kind == Line::Kind::kSection && section_matches(lines_[i].name)) {
      auto [begin, end] = SectionBody(static_cast<int>(i));
      (void)begin;
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i),
                   lines_.begin() + static_cast<std::ptrdiff_t>(end));
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

namespace {

// Snapshot of stat fields that tells whether a cached parse still matches the file: device, inode,
// size, and modification and status-change times to the nanosecond must all be equal.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

struct CacheEntry {
  FileIdentity identity;
  // Readers holding this pointer keep their document alive after the cache entry is replaced or
  // erased.
  std::shared_ptr<const IniDocument> document;
};

// Guards every access to the map that Cache returns; LoadIni and UpdateIni both take it.
std::mutex cache_mutex;
std::map<std::string, CacheEntry>& Cache() {
  static std::map<std::string, CacheEntry> cache;
  return cache;
}

std::optional<FileIdentity> Identify(const std::string& path) {
  struct stat st {};
  // Any stat failure gives nullopt, not only a missing file.
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Reads a whole file with plain system calls: settings are not data files and
// must not go through share modes or the fault switch.
bool ReadWhole(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The text is cleared only after open succeeds, so a failed open leaves the caller's string as
  // it was; an EINTR read is retried.
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

std::shared_ptr<const IniDocument> LoadIni(const std::string& path) {
  std::optional<FileIdentity> identity = Identify(path);
  // The stat runs before the mutex is taken, while the read and parse run under it, so a second
  // loader of a changed file waits and then finds the new cache entry.
  std::lock_guard<std::mutex> guard(cache_mutex);
  auto& cache = Cache();
  if (!identity) {
    // The stale entry is dropped, and every such call returns the same shared empty document.
    cache.erase(path);
    static const auto empty = std::make_shared<const IniDocument>();
    return empty;
  }
  auto it = cache.find(path);
  // A hit needs every identity field to match; any difference leads to a re-read.
  if (it != cache.end() && it->second.identity == *identity) return it->second.document;
  std::string text;
  // A file that stats but cannot be opened gives a fresh empty document and leaves the cache as it
  // was.
  if (!ReadWhole(path, &text)) return std::make_shared<const IniDocument>();
  // Identify again after reading: a file replaced meanwhile is caught next time.
  auto document = std::make_shared<const IniDocument>(IniDocument::Parse(text));
  cache[path] = CacheEntry{*identity, document};
  return document;
}

Status UpdateIni(const std::string& path, const std::function<bool(IniDocument&)>& change) {
  // Parent directories are created first so the lock and temporary files can be created beside
  // path.
  if (Status made = MakeDirectories(DirName(path)); !made.ok()) return made;
  const std::string lock_path = path + ".lck";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd < 0) return Status::FromErrno(errno);
  // A zeroed flock has l_len 0, which locks the whole file. F_OFD_SETLKW waits for the lock, and
  // because it is an open-file-description lock it also excludes other threads of this process
  // that opened the lock file themselves.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(lock_fd, F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
  // Only EINTR is retried; any other error closes the lock file and returns that error.
  if (rc != 0) {
    Status failed = Status::FromErrno(errno);
    close(lock_fd);
    return failed;
  }
  Status result;
  std::string text;
  IniDocument doc;
  // If the file cannot be read, change sees an empty document, so the first write creates the file
  // from nothing.
  if (ReadWhole(path, &text)) doc = IniDocument::Parse(text);
  // When change returns false nothing is written, but the cache entry is still dropped below.
  if (change(doc)) {
    const std::string temp = path + ".new";
    const std::string out = doc.Serialize();
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      result = Status::FromErrno(errno);
    } else {
      size_t done = 0;
      while (done < out.size()) {
        ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write returning 0 sets no errno, so it is reported as ENOSPC.
        if (n <= 0) {
          result = Status::FromErrno(n < 0 ? errno : ENOSPC);
          break;
        }
        done += static_cast<size_t>(n);
      }
      // fsync runs before rename so the new contents are on disk when the new name appears.
      if (result.ok() && fsync(fd) != 0) result = Status::FromErrno(errno);
      close(fd);
      // rename replaces path in one step, so readers see either the old file or the new one, never
      // a partial write.
      if (result.ok() && rename(temp.c_str(), path.c_str()) != 0) result = Status::FromErrno(errno);
      // After any failure the temporary file is removed and path keeps its previous contents.
      if (!result.ok()) unlink(temp.c_str());
    }
  }
  {
    // Timestamps are coarse and a freed inode number comes back soon, so a
    // rewrite within one clock tick could look unchanged: forget it here.
    std::lock_guard<std::mutex> guard(cache_mutex);
    Cache().erase(path);
  }
  close(lock_fd);  // drops the lock
  return result;
}

}  // namespace kor::platform::detail
