// What the Oracle driver's end-to-end tests share: a database of the client
// stand-in per test, SQL run straight through its entry points, tables
// declared in the declaration format and bound to the driver through the
// runtime, the probe client's call log, and a second process.
#ifndef KOR_DRIVERS_ORACLE_TESTS_ORACLE_HARNESS_H
#define KOR_DRIVERS_ORACLE_TESTS_ORACLE_HARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kor/decl.h"
#include "kor/statements.h"
#include "ora803.h"
#include "ora803_admin.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "students.h"

namespace ora_test {

inline std::string Home() { return kor::platform::KorHome(); }

// Text of the tests is UTF-8; the client and the records talk 1254.
inline std::string Ansi(const std::string& utf8) {
  return kor::platform::FromUtf8(kor::platform::CodePage::kAnsi1254, utf8);
}
inline std::string Utf8(const std::string& ansi) {
  return kor::platform::ToUtf8(kor::platform::CodePage::kAnsi1254, ansi);
}

// A fresh database under its own alias, with the users OGR and APP.
inline std::string NewDatabase(const std::string& tag = "db") {
  static int counter = 0;
  const std::string alias =
      "A" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + tag;
  const std::string dir = Home() + "/db/" + alias;
  char err[256] = {};
  EXPECT_EQ(kor_ora_init_database(dir.c_str(), alias.c_str(), err, sizeof err), 0) << err;
  for (const char* user : {"OGR", "APP"}) {
    const int rc = kor_ora_create_user(alias.c_str(), user, user, err, sizeof err);
    EXPECT_TRUE(rc == 0 || rc == -1920) << err;
  }
  return alias;
}

inline std::string ErrorText(OraLda* lda, int status) {
  char buf[512] = {};
  oerhms(lda, static_cast<int16_t>(status), buf, sizeof buf);
  return buf;
}

// A session of its own straight on the client (another user of the data).
class Session {
 public:
  explicit Session(const std::string& logon) {
    status_ = olog(&lda_, hda_, logon.c_str(), -1, nullptr, -1, nullptr, -1, ORA_LOGON_BLOCKING);
    if (status_ == 0) status_ = oopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1);
  }
  ~Session() {
    if (status_ == 0) {
      oclose(&cda_);
      ologof(&lda_);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int status() const { return status_; }
  OraLda* lda() { return &lda_; }
  // Parses and runs a statement (UTF-8); its status.
  int Run(const std::string& utf8) {
    const std::string sql = Ansi(utf8);
    int s = oparse(&cda_, sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2);
    if (s == 0) s = oexec(&cda_);
    return s;
  }
  void Ok(const std::string& utf8) {
    const int s = Run(utf8);
    EXPECT_EQ(s, 0) << utf8 << "\n" << ErrorText(&lda_, s);
  }
  int AutoCommit(bool on) { return on ? ocon(&lda_) : ocof(&lda_); }
  int Commit() { return ocom(&lda_); }
  int Rollback() { return orol(&lda_); }
  // The first column of the first row as text ("" when none).
  std::string Value(const std::string& utf8) {
    const std::string sql = Ansi(utf8);
    char buf[512] = {};
    int16_t ind = 0;
    uint16_t len = 0, code = 0;
    if (oparse(&cda_, sql.c_str(), -1, 1, 2) != 0) return "<error>";
    if (odefin(&cda_, 1, buf, sizeof buf, ORA_EXT_CHARZ, 0, &ind, nullptr, -1, -1, &len, &code) !=
        0)
      return "<error>";
    if (oexec(&cda_) != 0) return "<error>";
    const int f = ofen(&cda_, 1);
    if (f != 0) return "";
    return ind == -1 ? "<null>" : Utf8(buf);
  }

 private:
  OraLda lda_{};
  unsigned char hda_[ORA_HDA_SIZE] = {};
  OraCda cda_{};
  int status_ = -1;
};

// The probe client (tests/client_probe.cc) as the process's client, with
// its call log in the settings folder.
inline std::string UseProbeClient(const char* library = "ORAPROBE.DLL") {
  const std::string log = Home() + "/probe.log";
  setenv("KOR_ORAPROBE_LOG", log.c_str(), 1);
  EXPECT_TRUE(kor::platform::RegistrySetString(kor::platform::RegistryRoot::kLocalMachine,
                                               "Software\\Quenmark\\ORACLE", "DLL", library)
                  .ok());
  return log;
}

// A control of the probe client, which the driver has loaded.
inline void* ProbeSymbol(const char* name) {
  void* lib =
      dlopen((kor::platform::ExecutableDir() + "/liboraprobe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr) << "the probe client is not loaded";
  if (lib == nullptr) return nullptr;
  void* symbol = dlsym(lib, name);
  EXPECT_NE(symbol, nullptr) << name;
  dlclose(lib);
  return symbol;
}

class ProbeLog {
 public:
  ProbeLog() : path_(UseProbeClient()) { Clear(); }
  void Clear() { std::filesystem::remove(path_); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Lines that start with prefix.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // The statements parsed, in order (without the status).
  std::vector<std::string> Parsed() const {
    std::vector<std::string> out;
    for (std::string l : With("oparse ")) {
      const size_t arrow = l.rfind(" -> ");
      out.push_back(l.substr(7, arrow - 7));
    }
    return out;
  }
  size_t Count(const std::string& prefix) const { return With(prefix).size(); }
  // The next n fetches answer that they would block, without fetching.
  void BlockFetches(int n) const {
    if (auto set = reinterpret_cast<void (*)(int)>(ProbeSymbol("kor_oraprobe_block_fetches")))
      set(n);
  }
  // The next call of entry (ocom or orol) answers status, doing nothing.
  void FailNext(const char* entry, int status) const {
    if (auto set =
            reinterpret_cast<void (*)(const char*, int)>(ProbeSymbol("kor_oraprobe_fail_next")))
      set(entry, status);
  }
  // This thread's id as the probe writes it.
  static std::string Tid() { return std::to_string(static_cast<long>(::syscall(SYS_gettid))); }

 private:
  std::string path_;
};

// A declared table bound to the ORACLE driver.
class OraFile {
 public:
  OraFile(const std::string& declaration, const std::string& label) {
    std::string error;
    schema_ = kor::Schema::parse(declaration, error);
    if (!schema_) {
      ADD_FAILURE() << error;
      return;
    }
    table_ = schema_->find(label);
    if (table_ == nullptr) {
      ADD_FAILURE() << "no table " << label;
      return;
    }
    if (Kor$BindFile(block(), "ORACLE") != 0) ADD_FAILURE() << Kor$FILEERRORMSG();
  }
  ~OraFile() {
    if (table_ == nullptr) return;
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$UnbindFile(block());
  }
  OraFile(const OraFile&) = delete;
  OraFile& operator=(const OraFile&) = delete;

  kor::Table& table() { return *table_; }
  KorFileBlock* block() { return table_->block(); }
  KorKeyBlock* key(int i) { return table_->instance().key(i); }
  KorKeyBlock* key(const std::string& label) { return key(table_->KeyIndex(label)); }
  char* record() { return table_->instance().record(); }
  void SetOwner(const std::string& owner) { table_->instance().SetOwner(owner); }
  void SetName(const std::string& name) { table_->instance().SetName(name); }

  const KorField& Field(const std::string& label) const {
    const KorField* f = table_->field(label);
    EXPECT_NE(f, nullptr) << label;
    static const KorField none{};
    return f != nullptr ? *f : none;
  }
  char* At(const std::string& label) { return record() + Field(label).offset; }

  void SetString(const std::string& label, const std::string& utf8) {
    const KorField& f = Field(label);
    const std::string v = Ansi(utf8);
    if (f.type == KOR_T_CSTRING) {
      std::memset(At(label), 0, f.size);
      std::memcpy(At(label), v.data(), std::min<size_t>(v.size(), f.size - 1));
    } else {
      std::memset(At(label), ' ', f.size);
      std::memcpy(At(label), v.data(), std::min<size_t>(v.size(), f.size));
    }
  }
  std::string String(const std::string& label) {
    const KorField& f = Field(label);
    std::string s(At(label), f.size);
    if (f.type == KOR_T_CSTRING) s.resize(strnlen(s.data(), s.size()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return Utf8(s);
  }
  void SetLong(const std::string& label, int32_t v) { std::memcpy(At(label), &v, 4); }
  int32_t Long(const std::string& label) {
    int32_t v;
    std::memcpy(&v, At(label), 4);
    return v;
  }
  void SetDate(const std::string& label, int day, int month, int year) {
    char* p = At(label);
    p[0] = static_cast<char>(day);
    p[1] = static_cast<char>(month);
    p[2] = static_cast<char>(year & 0xFF);
    p[3] = static_cast<char>(year >> 8);
  }

  // Operations the runtime has no statement for, straight to the entry.
  intptr_t Entry(int32_t op, std::vector<intptr_t> args = {}) {
    Kor$clearerror();
    return Kor$FileDriverEntry(block())(op, block(), args.empty() ? nullptr : args.data());
  }

 private:
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
};

inline int Err() { return Kor$ErrCodeVal(); }

inline void CreateStudents(Session& s) {
  s.Ok(
      "CREATE TABLE ogr.STUDENTS (ID NUMBER(10,0) PRIMARY KEY, SURNAME CHAR(20), NAME CHAR(15), "
      "BORN DATE, SCORE NUMBER(9,2), NOTE VARCHAR2(20))");
}

// A second process running tests/oracle_station.cc, one command per line.
class Station {
 public:
  // program: the station's path; home: its $KOR_HOME.
  Station(const std::string& program, const std::string& home, std::vector<std::string> env = {}) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(down[0], 0);
      ::dup2(up[1], 1);
      ::close(down[1]);
      ::close(up[0]);
      setenv("KOR_HOME", home.c_str(), 1);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    out_ = down[1];
    in_ = up[0];
  }
  ~Station() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !reaped_) {
      if (Wait(std::chrono::seconds(10)) < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (in_ >= 0) ::close(in_);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Sends a command; the station's answer line ("" when none came in time).
  std::string Ask(const std::string& command,
                  std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const std::string line = command + "\n";
    if (::write(out_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char c = 0;
      if (::read(in_, &c, 1) != 1) return "";
      if (c == '\n') return answer;
      answer += c;
    }
  }
  // Ends the station (closing its input) and answers its exit status; -1
  // when it did not end within the deadline.
  int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
};

inline std::string StationPath() { return kor::platform::ExecutableDir() + "/oracle_station"; }

}  // namespace ora_test

#endif  // KOR_DRIVERS_ORACLE_TESTS_ORACLE_HARNESS_H
