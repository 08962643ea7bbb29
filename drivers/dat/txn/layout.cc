// Journal records, log trailers and path fields byte by byte, and the names
// of the journal and the logs.
#include <cerrno>
#include <filesystem>

#include "platform/paths.h"
#include "platform/profile.h"
#include "system_error.h"
#include "txn/internal.h"

namespace kor::dat::txn {

namespace p = kor::platform;
using namespace detail;

// Maps a platform status to a library error: the journal's own status becomes KOR_ERR_JOURNAL, and
// anything else goes through SystemErrorOr with access denied as the fallback.
int ErrorCode(const p::Status& status) {
  if (status.code() == kJournalStatus) return KOR_ERR_JOURNAL;
  return SystemErrorOr(status, KOR_ERR_ACCESS_DENIED);
}

// Each field is written little-endian at its fixed offset into a zeroed array, so DecodeTrailer
// reads back exactly these three values.
std::array<uint8_t, layout::kTrailerSize> EncodeTrailer(const Trailer& t) {
  std::array<uint8_t, layout::kTrailerSize> b{};
  PutLe32(&b[layout::kTrOffset], t.offset);
  PutLe16(&b[layout::kTrCount], t.count);
  PutLe16(&b[layout::kTrFile], t.file);
  return b;
}

Trailer DecodeTrailer(std::span<const uint8_t, layout::kTrailerSize> b) {
  return Trailer{GetLe32(&b[layout::kTrOffset]), GetLe16(&b[layout::kTrCount]),
                 GetLe16(&b[layout::kTrFile])};
}

std::optional<std::array<uint8_t, layout::kPathSize>> EncodePath(std::string_view path) {
  // A path must leave room for at least one zero byte, so a path of kPathSize bytes or more is
  // refused and the field is always terminated.
  if (path.size() >= layout::kPathSize) return std::nullopt;
  std::array<uint8_t, layout::kPathSize> b{};
  for (size_t i = 0; i < path.size(); ++i) b[i] = static_cast<uint8_t>(path[i]);
  return b;
}

// Accepts only a nonempty path followed by nothing but zero bytes; an empty field, one with no
// terminator, or a nonzero byte after the terminator gives nullopt.
std::optional<std::string> DecodePath(std::span<const uint8_t, layout::kPathSize> b) {
  size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  if (n == 0 || n == b.size()) return std::nullopt;
  for (size_t i = n; i < b.size(); ++i)
    if (b[i] != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

std::array<uint8_t, layout::kRecordSize> EncodeRecord(const JournalRecord& r) {
  std::array<uint8_t, layout::kRecordSize> b{};
  PutLe16(&b[layout::kRecFile], r.file);
  PutLe16(&b[layout::kRecOwner], r.owner);
  // A path too long to encode leaves the path field all zero, which DecodeRecord then rejects.
  if (auto path = EncodePath(r.path))
    std::copy(path->begin(), path->end(), b.begin() + layout::kRecPath);
  return b;
}

std::optional<JournalRecord> DecodeRecord(std::span<const uint8_t, layout::kRecordSize> b) {
  JournalRecord r;
  r.file = GetLe16(&b[layout::kRecFile]);
  r.owner = GetLe16(&b[layout::kRecOwner]);
  auto path = DecodePath(b.subspan<layout::kRecPath, layout::kPathSize>());
  // A zero file or owner number, or an undecodable path, makes the whole record invalid.
  if (r.file == 0 || r.owner == 0 || !path) return std::nullopt;
  r.path = std::move(*path);
  return r;
}

// Makes a relative path absolute against the current directory (left relative if that cannot be
// read), normalizes it lexically and strips trailing slashes, keeping a lone "/".
std::string FullPath(std::string_view path) {
  std::filesystem::path p(p::NativePath(path));
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) p = cwd / p;
  }
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string JournalPath(std::string_view program_path) {
  std::string program = program_path.empty() ? p::ExecutablePath() : std::string(program_path);
  std::string base = p::BaseName(program);
  // Drops the extension but keeps a leading dot as part of the name: "C:/bin/app.exe" gives "app",
  // ".cfg" stays ".cfg".
  if (size_t dot = base.rfind('.'); dot != std::string::npos && dot != 0) base.resize(dot);
  std::string dir = p::ProfileString("ZXK21", "KORTMP", "");
  if (dir.empty()) {
    dir = p::DirName(program);
    // The program's directory gets a forward slash and a profile directory a backslash, each only
    // when no separator already ends it.
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  } else if (dir.back() != '\\' && dir.back() != '/') {
    dir += '\\';
  }
  std::string path = dir + base + ".TR$";
  // A relative directory is taken from where the program runs now, and kept
  // complete so that a station elsewhere finds the same journal.
  if (p::NativePath(path).front() != '/') path = FullPath(path);
  return path;
}

std::string LogPath(std::string_view data_path) {
  std::string path(data_path);
  // Only a dot inside the last component is an extension: "dir/data.DAT" gives "dir/data.LOG",
  // "dir.x/data" gives "dir.x/data.LOG", "dir/.DAT" gives "dir/.DAT.LOG".
  size_t base = path.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > base) path.resize(dot);
  return path + ".LOG";
}

namespace detail {

p::Status ReadExact(p::File& file, uint64_t offset, std::span<uint8_t> out) {
  size_t got = 0;
  p::Status st = file.ReadAt(offset, out.data(), out.size(), &got);
  if (!st.ok()) return st;
  // A short read is reported as EIO, so an ok status always means the whole buffer was filled.
  return got == out.size() ? p::Status() : p::Status(EIO);
}

}  // namespace detail
}  // namespace kor::dat::txn
