// A table declared in a text, bound to the record-file driver through the
// runtime, with its files in a fresh folder: what the driver tests share.
#ifndef KOR_DRIVERS_DAT_TESTS_DAT_HARNESS_H
#define KOR_DRIVERS_DAT_TESTS_DAT_HARNESS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kor/decl.h"
#include "kor/statements.h"

namespace dat_test {

// A setup step inside a helper failed: its test cannot go on. An ASSERT in a
// helper would only leave the helper; the exception ends the test, which
// GoogleTest reports as failed with this text.
inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("setup failed: " + what);
}

inline std::string FreshDir(const std::string& tag) {
  // Under the working folder CTest gives the test binary.
  auto base = std::filesystem::current_path() /
              ("kor-dat-" + tag + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(&tag) & 0xFFFFF));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  return base.string();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  Require(!out.fail(), "cannot write " + path);
}

// Hex text ("43 33 80 00 ...", blanks ignored) to bytes.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// One declared table bound to a driver entry.
class BoundTable {
 public:
  // text: the declaration; label: the FILE; file: its data file name inside dir.
  BoundTable(const std::string& text, const std::string& label, const std::string& dir,
             const std::string& file, const char* entry = "KORVANE") {
    std::string error;
    schema_ = kor::Schema::parse(text, error);
    if (!schema_) {
      ADD_FAILURE() << error;
      return;
    }
    table_ = schema_->find(label);
    if (table_ == nullptr) {
      ADD_FAILURE() << "no table " << label;
      return;
    }
    path_ = dir + "/" + file;
    table_->instance().SetName(path_);
    if (Kor$BindFile(block(), entry) != 0) ADD_FAILURE() << Kor$FILEERRORMSG();
  }
  ~BoundTable() {
    if (table_ == nullptr) return;
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$FILE_CLOSE(block());  // the 5.0 build discards its state on a closed file's CLOSE
    Kor$UnbindFile(block());
  }
  BoundTable(const BoundTable&) = delete;
  BoundTable& operator=(const BoundTable&) = delete;

  bool ok() const { return table_ != nullptr; }
  kor::Table& table() { return *table_; }
  KorFileBlock* block() { return table_->block(); }
  KorKeyBlock* key(int i) { return table_->instance().key(i); }
  char* record() { return table_->instance().record(); }
  const std::string& path() const { return path_; }

  void SetLong(int field, int32_t v) { std::memcpy(record() + Field(field).offset, &v, 4); }
  void SetShort(int field, int16_t v) { std::memcpy(record() + Field(field).offset, &v, 2); }
  void SetString(int field, const std::string& v) {
    const KorField& f = Field(field);
    std::memset(record() + f.offset, ' ', f.size);
    std::memcpy(record() + f.offset, v.data(), std::min<size_t>(v.size(), f.size));
  }
  int32_t Long(int field) {
    int32_t v;
    std::memcpy(&v, record() + Field(field).offset, 4);
    return v;
  }
  std::string String(int field) {
    const KorField& f = Field(field);
    std::string s(record() + f.offset, f.size);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Field by 1-based number (field 1 is the record).
  const KorField& Field(int n) { return table_->desc().fields[n - 1]; }

 private:
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
  std::string path_;
};

inline int Err() { return Kor$ErrCodeVal(); }

// The error code and the file error text, for a setup step's message.
inline std::string ErrText() { return "error " + std::to_string(Err()) + " " + Kor$FILEERRORMSG(); }

// Reads the sequence a SET started, with NEXT (or PREV) until it answers an
// error, calling each() at every record. A sequence that is still going after
// limit records does not end: the test fails instead of hanging.
inline void ReadSequence(KorFileBlock* file, const std::function<void()>& each, bool forward = true,
                         size_t limit = 1000000) {
  for (size_t n = 0;; ++n) {
    forward ? Kor$FILE_NEXT(file) : Kor$FILE_PREV(file);
    if (Err() != 0) return;
    if (n == limit) {
      ADD_FAILURE() << "the sequence did not end after " << limit << " records";
      return;
    }
    each();
  }
}

}  // namespace dat_test

#endif
