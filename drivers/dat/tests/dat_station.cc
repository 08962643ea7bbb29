// Another station for the DAT driver tests: a program of its own, which
// opens tables through the runtime and the driver like any other program on
// the network would. It shares nothing with the test that started it but the
// files on disk.
//
//   dat_station DECLARATION-FILE
//
// It reads commands from stdin, one a line, and answers each with one line
// on stdout: the runtime's error code after the command, then (after a
// blank) a value when the command gives one, else the file error text when
// the code is not 0. At the end of its input it closes its tables and exits
// 0; a fault-injected crash ends it with the platform's fault exit status.
//
//   bind LABEL FILE [ENTRY]   binds the declaration's table LABEL to the data
//                             file FILE through a driver entry (KORVANE)
//   open LABEL MODE           OPEN with an access/share mode (decimal)
//   share LABEL MODE          SHARE with a mode
//   close LABEL
//   send LABEL TEXT           SEND; value: the driver's reply
//   long|short LABEL FIELD N  a number into field FIELD (1-based) of the buffer
//   string LABEL FIELD TEXT   a text into a field, blank padded
//   memo LABEL TEXT           a text into the first memo, blank padded
//   add|put|delete|hold|release|lock|unlock|stream|flush LABEL
//   get LABEL N               GET by record number
//   getkey LABEL K            GET through key K (0-based)
//   records LABEL             value: RECORDS of the file
//   addmany LABEL FIRST N     ADDs staff records FIRST .. FIRST+N-1 (see
//                             AddStaff), trying a refused ADD again
//   logout LABEL...           LOGOUT of these tables; commit; rollback
//   delay MS                  waits
//   count                     starts counting writes from 0
//   writes                    value: the writes counted since
//   arm N                     the N-th write from now ends the process
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dat_station_records.h"
#include "kor/decl.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "platform/fault.h"

namespace {

struct Bound {
  kor::Table* table = nullptr;
  KorFileBlock* block() { return table->block(); }
  char* record() { return table->instance().record(); }
  const KorField& field(int n) { return table->desc().fields[n - 1]; }
};

class Station {
 public:
  explicit Station(std::unique_ptr<kor::Schema> schema) : schema_(std::move(schema)) {}
  ~Station() {
    for (auto& [label, t] : tables_) {
      Kor$FILE_CLOSE(t.block());
      Kor$FILE_DESTROY(t.block());
      Kor$FILE_CLOSE(t.block());  // the 5.0 build discards its state on a closed file's CLOSE
      Kor$UnbindFile(t.block());
    }
  }

  // The answer line to one command line.
  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string verb, label;
    in >> verb;
    if (verb == "commit" || verb == "rollback" || verb == "count" || verb == "writes" ||
        verb == "delay" || verb == "arm" || verb == "logout")
      return Global(verb, in);
    in >> label;
    if (verb == "bind") return Bind(label, in);
    auto it = tables_.find(label);
    if (it == tables_.end()) return "-1 no table " + label + " bound";
    Bound& t = it->second;
    KorFileBlock* b = t.block();
    if (verb == "open" || verb == "share") {
      int mode = 0;
      in >> mode;
      verb == "open" ? Kor$FILE_OPEN(b, mode) : Kor$FILE_SHARE(b, mode);
    } else if (verb == "close") {
      Kor$FILE_CLOSE(b);
    } else if (verb == "send") {
      const std::string text = Rest(in);
      Kor$FILE_SEND(b, text.c_str(), static_cast<int32_t>(text.size()));
      std::string reply = kor::PopResult();
      return std::to_string(Kor$ErrCodeVal()) + " " + reply;
    } else if (verb == "long" || verb == "short") {
      int field = 0;
      long long v = 0;
      in >> field >> v;
      if (verb == "long") {
        const int32_t n = static_cast<int32_t>(v);
        std::memcpy(t.record() + t.field(field).offset, &n, sizeof n);
      } else {
        const int16_t n = static_cast<int16_t>(v);
        std::memcpy(t.record() + t.field(field).offset, &n, sizeof n);
      }
      return "0";
    } else if (verb == "string") {
      int field = 0;
      in >> field;
      dat_station::SetText(t.record() + t.field(field).offset, t.field(field).size, Rest(in));
      return "0";
    } else if (verb == "memo") {
      KorMemoBlock* m = t.table->instance().memo(0);
      dat_station::SetText(m->buffer, m->size, Rest(in));
      return "0";
    } else if (verb == "add") {
      Kor$FILE_ADDf(b);
    } else if (verb == "put") {
      Kor$FILE_PUTf(b);
    } else if (verb == "delete") {
      Kor$FILE_DELETE(b);
    } else if (verb == "hold") {
      Kor$FILE_HOLDf(b);
    } else if (verb == "release") {
      Kor$FILE_RELEASE(b);
    } else if (verb == "lock") {
      Kor$FILE_LOCKf(b);
    } else if (verb == "unlock") {
      Kor$FILE_UNLOCK(b);
    } else if (verb == "stream") {
      Kor$FILE_STREAM(b);
    } else if (verb == "flush") {
      Kor$FILE_FLUSH(b);
    } else if (verb == "get") {
      int32_t n = 0;
      in >> n;
      Kor$FILE_GET(b, n);
    } else if (verb == "getkey") {
      int k = 0;
      in >> k;
      Kor$FILE_GETfk(b, t.table->instance().key(k));
    } else if (verb == "records") {
      const intptr_t n = Kor$FILE_RECORDSf(b);
      return std::to_string(Kor$ErrCodeVal()) + " " + std::to_string(n);
    } else if (verb == "addmany") {
      int32_t first = 0, count = 0;
      in >> first >> count;
      return std::to_string(AddMany(t, first, count));
    } else {
      return "-1 unknown command " + verb;
    }
    return Answer();
  }

 private:
  static std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
  }
  static std::string Answer() {
    const int32_t code = Kor$ErrCodeVal();
    if (code == 0) return "0";
    return std::to_string(code) + " " + Kor$FILEERRORMSG();
  }

  std::string Bind(const std::string& label, std::istringstream& in) {
    std::string file, entry = "KORVANE";
    in >> file >> entry;
    kor::Table* table = schema_->find(label);
    if (table == nullptr) return "-1 the declaration has no table " + label;
    table->instance().SetName(file);
    if (Kor$BindFile(table->block(), entry.c_str()) != 0)
      return "-1 " + std::string(Kor$FILEERRORMSG());
    tables_[label] = Bound{table};
    return "0";
  }

  std::string Global(const std::string& verb, std::istringstream& in) {
    namespace p = kor::platform;
    if (verb == "commit") {
      Kor$COMMIT();
    } else if (verb == "rollback") {
      Kor$ROLLBACK();
    } else if (verb == "logout") {
      std::vector<KorFileBlock*> blocks;
      for (std::string label; in >> label;) {
        auto it = tables_.find(label);
        if (it == tables_.end()) return "-1 no table " + label + " bound";
        blocks.push_back(it->second.block());
      }
      Kor$LOGOUT(0, blocks.data(), static_cast<int32_t>(blocks.size()));
    } else if (verb == "delay") {
      int32_t ms = 0;
      in >> ms;
      Kor$DELAY(ms);
      return "0";
    } else if (verb == "count") {
      p::FaultResetCount();
      return "0";
    } else if (verb == "writes") {
      return "0 " + std::to_string(p::FaultWriteCount());
    } else if (verb == "arm") {
      uint64_t n = 0;
      in >> n;
      p::FaultArm(n, p::FaultMode::kExit);
      return "0";
    }
    return Answer();
  }

  // The first error of ADDs of staff records first .. first+count-1. A header
  // byte busy for longer than its retries (a loaded machine) refuses an ADD
  // without writing anything: a program tries again.
  static int AddMany(Bound& t, int32_t first, int32_t count) {
    for (int32_t id = first; id < first + count; ++id) {
      int rc = 0;
      for (int attempt = 0; attempt < 10; ++attempt) {
        dat_station::FillStaff(t.record(), t.table->desc().fields, t.table->instance().memo(0), id);
        Kor$FILE_ADDf(t.block());
        rc = Kor$ErrCodeVal();
        if (rc != KOR_ERR_ACCESS_DENIED) break;
      }
      if (rc != 0) return rc;
    }
    return 0;
  }

  std::unique_ptr<kor::Schema> schema_;
  std::map<std::string, Bound> tables_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dat_station DECLARATION-FILE (commands on stdin)\n");
    return 2;
  }
  std::ifstream DeclFile(argv[1], std::ios::binary);
  if (!DeclFile.is_open()) {
    std::fprintf(stderr, "dat_station: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(DeclFile)),
                         std::istreambuf_iterator<char>());
  std::string error;
  std::unique_ptr<kor::Schema> schema = kor::Schema::parse(text, error);
  if (!schema) {
    std::fprintf(stderr, "dat_station: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  {
    Station station(std::move(schema));
    for (std::string line; std::getline(std::cin, line);) {
      std::cout << station.Run(line) << std::endl;
    }
  }
  std::fflush(nullptr);
  return 0;
}
