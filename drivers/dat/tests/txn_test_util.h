// Fixtures of the transaction tests and their scenario station
// (dat_txn_child): a scratch folder with a short path (the journal keeps full
// paths in 79 bytes), whole-file snapshots, deterministic bytes, and the
// scenario's tables. Starting the station: txn_child_process.h.
#ifndef KOR_DRIVERS_DAT_TESTS_TXN_TEST_UTIL_H
#define KOR_DRIVERS_DAT_TESTS_TXN_TEST_UTIL_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kor::dat::txn::test {

using Bytes = std::vector<uint8_t>;

// A setup step inside a helper failed: its test cannot go on. An ASSERT in a
// helper would only leave the helper; the exception ends the test, which
// GoogleTest reports as failed with this text.
inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("setup failed: " + what);
}

// A fresh folder, removed with its contents at the end. In memory when the
// machine has a memory file system: the crash tests end processes, they do
// not cut power, so what they check does not depend on the disk, and a flush
// there costs nothing.
class ScratchDir {
 public:
  ScratchDir() {
    for (std::string pattern : {"/dev/shm/kortxn-XXXXXX", "/tmp/kortxn-XXXXXX"}) {
      if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    throw std::runtime_error("mkdtemp failed");
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a whole file. A test that cannot set up its files cannot go on:
// the exception ends it (GoogleTest reports it as a failure).
inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) throw std::runtime_error("cannot write " + path);
}

// Every regular file of a folder by name.
using Snapshot = std::map<std::string, Bytes>;
inline Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) s[e.path().filename().string()] = ReadAll(e.path().string());
  return s;
}
// The names of the files that differ between two snapshots ("" when none),
// so that a failing comparison says which file, not every byte of all.
inline std::string Differences(const Snapshot& actual, const Snapshot& expected) {
  std::string out;
  auto note = [&](const std::string& name, const char* how) { out += name + " " + how + "; "; };
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end())
      note(name, "missing");
    else if (it->second.size() != bytes.size())
      note(name,
           ("size " + std::to_string(it->second.size()) + " not " + std::to_string(bytes.size()))
               .c_str());
    else if (it->second != bytes)
      note(name, "bytes differ");
  }
  for (const auto& [name, bytes] : actual)
    if (!expected.contains(name)) note(name, "left over");
  return out;
}

inline void RestoreSnapshot(const std::string& dir, const Snapshot& s) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    std::filesystem::remove_all(e.path());
  for (const auto& [name, bytes] : s) WriteAll(dir + "/" + name, bytes);
}

// Deterministic bytes (a small linear congruential generator).
inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

inline platform::File OpenFile(const std::string& path,
                               platform::Share share = platform::Share::kDenyNone) {
  platform::OpenOptions o;
  o.access = platform::Access::kReadWrite;
  o.share = share;
  o.disposition = platform::Disposition::kOpenExisting;
  platform::File f;
  platform::Status st = platform::File::Open(path, o, &f);
  if (!st.ok()) throw std::runtime_error("cannot open " + path + ": " + st.message());
  return f;
}

// ---- the scenario child -------------------------------------------------------

// The files of the two tables the scenario changes, and how they start.
struct TableFile {
  const char* name;
  size_t size;
};
inline constexpr TableFile kScenarioFiles[] = {
    {"A.DAT", 85 + 20 * 45}, {"A.K01", 3 * 512},      {"A.K02", 2 * 512},
    {"A.MEM", 6 + 4 * 256},  {"B.DAT", 85 + 10 * 45}, {"B.K01", 2 * 512},
};
inline void MakeScenarioTables(const ScratchDir& dir) {
  uint32_t seed = 1000;
  for (const TableFile& f : kScenarioFiles) WriteAll(dir / f.name, Pattern(f.size, seed++));
}

}  // namespace kor::dat::txn::test

#endif
