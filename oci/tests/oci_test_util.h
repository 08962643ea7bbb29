// Helpers for tests that drive libora803 through its entry points: a fresh
// database per test under $KOR_HOME, a logged-on session, and statements run
// with every column fetched as text.
#ifndef KOR_OCI_TESTS_OCI_TEST_UTIL_H
#define KOR_OCI_TESTS_OCI_TEST_UTIL_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ora803.h"
#include "ora803_admin.h"

namespace oci_test {

// A step that prepares a test (a database, a user, a table, a row, a file)
// and failed. Thrown, so the test stops at that step: GoogleTest fails it
// with this text (the statement and Oracle's message), instead of letting
// it run on against a half-built database. In SetUpTestSuite it fails every
// case of the suite.
class SetupFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings folder of this process: CTest may run the cases of one test
// binary in parallel processes, so each gets its own oracle.ini below the
// binary's $KOR_HOME (set before the library reads it; child processes
// inherit it).
inline std::string Home() {
  static const std::string home = [] {
    const char* h = std::getenv("KOR_HOME");
    std::string base = h && *h ? h : "/tmp/kor-oci-test";
    std::string mine = base + "/p" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::create_directories(mine, ec);
    if (ec) throw SetupFailed("cannot create " + mine + ": " + ec.message());
    setenv("KOR_HOME", mine.c_str(), 1);
    return mine;
  }();
  return home;
}

// A new database folder registered under a new alias; answers the alias.
inline std::string NewDatabase(const std::string& tag) {
  static int counter = 0;
  std::string alias = "T" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + tag;
  std::string dir = Home() + "/db/" + alias;
  char err[256];
  int rc = kor_ora_init_database(dir.c_str(), alias.c_str(), err, sizeof err);
  if (rc != 0)
    throw SetupFailed("kor_ora_init_database(" + dir + ") = " + std::to_string(rc) + ": " + err);
  return alias;
}

// Writes a settings file of the test (oracle.ini, ...) whole.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw SetupFailed("cannot write " + path);
}

inline std::string ErrorText(OraLda* lda, int status) {
  char buf[512];
  oerhms(lda, static_cast<int16_t>(status), buf, sizeof buf);
  return buf;
}

// Tests are written in UTF-8; the library talks the client set (1254).
inline std::string ToClient(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(kor_ora_utf8_to_client(utf8.c_str(), -1, out.data(), static_cast<int>(out.size())));
  return out;
}
inline std::string ToUtf8(const std::string& client) {
  std::string out(client.size() * 3 + 1, '\0');
  out.resize(kor_ora_client_to_utf8(client.c_str(), -1, out.data(), static_cast<int>(out.size())));
  return out;
}

// One session and one cursor; statements and rows in UTF-8.
class Conn {
 public:
  // Logs on; a test of the logon itself reads LogonStatus(), every other
  // use of the session stops the test when the logon failed.
  explicit Conn(const std::string& logon) : logon_(logon) {
    status_ = olog(&lda_, hda_, logon.c_str(), -1, nullptr, -1, nullptr, -1, 1);
  }
  ~Conn() {
    if (open_) oclose(&cda_);
    if (status_ == 0) ologof(&lda_);
  }
  int LogonStatus() const { return status_; }
  OraLda* lda() { return &lda_; }
  OraCda* cda() {
    if (!open_) {
      if (status_ != 0)
        throw SetupFailed("logon " + logon_ + " = " + std::to_string(status_) + " " +
                          ErrorText(&lda_, status_));
      int s = oopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1);
      if (s != 0) throw SetupFailed("oopen = " + std::to_string(s) + ": " + ErrorText(&lda_, s));
      open_ = true;
    }
    return &cda_;
  }

  // Parses and executes; answers the status.
  int Exec(const std::string& utf8) {
    std::string sql = ToClient(utf8);
    int s = oparse(cda(), sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2);
    if (s) return s;
    return oexec(cda());
  }
  // A statement that must succeed (building the test's data, or a step
  // the rest of the test stands on): a failure stops the test.
  void Ok(const std::string& sql) {
    int s = Exec(sql);
    if (s != 0) throw SetupFailed(sql + "\n" + std::to_string(s) + " " + ErrorText(&lda_, s));
  }

  // Runs a query; each row is its columns as text ("<null>" for NULL).
  std::vector<std::vector<std::string>> Query(const std::string& utf8, int* status = nullptr,
                                              int array = 7) {
    const std::string sql = ToClient(utf8);
    std::vector<std::vector<std::string>> rows;
    int s = oparse(cda(), sql.c_str(), -1, 1, 2);
    int ncols = 0;
    if (s == 0) {
      for (;; ++ncols) {
        int32_t dbsize = 0, cbufl = 64, dsize = 0;
        int16_t dbtype = 0, prec = 0, scale = 0, nullok = 0;
        signed char name[64];
        if (odescr(cda(), ncols + 1, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale,
                   &nullok))
          break;
      }
    }
    const int width = 4001;
    std::vector<std::vector<char>> bufs(ncols,
                                        std::vector<char>(static_cast<size_t>(width) * array));
    std::vector<std::vector<int16_t>> inds(ncols, std::vector<int16_t>(array));
    std::vector<std::vector<uint16_t>> lens(ncols, std::vector<uint16_t>(array)), codes = lens;
    for (int c = 0; c < ncols && s == 0; ++c)
      s = odefin(cda(), c + 1, bufs[c].data(), width, 5, 0, inds[c].data(), nullptr, -1, -1,
                 lens[c].data(), codes[c].data());
    if (s == 0) s = oexec(cda());
    while (s == 0) {
      uint32_t before = cda()->rpc;
      s = ofen(cda(), array);
      uint32_t got = cda()->rpc - before;
      for (uint32_t r = 0; r < got; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < ncols; ++c)
          row.push_back(inds[c][r] == -1 ? "<null>" : ToUtf8(std::string(&bufs[c][r * width])));
        rows.push_back(row);
      }
    }
    if (s == 4) s = 0;
    if (status)
      *status = s;
    else
      EXPECT_EQ(s, 0) << sql << "\n" << ErrorText(&lda_, s);
    return rows;
  }

 private:
  OraLda lda_{};
  unsigned char hda_[ORA_HDA_SIZE]{};
  OraCda cda_{};
  std::string logon_;
  bool open_ = false;
  int status_ = -1;
};

// Rows as "a|b|c" lines, for compact expectations.
inline std::vector<std::string> Flat(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t k = 0; k < r.size(); ++k) line += (k ? "|" : "") + r[k];
    out.push_back(line);
  }
  return out;
}

}  // namespace oci_test

#endif
