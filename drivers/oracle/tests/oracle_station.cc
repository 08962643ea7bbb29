// Another station for the Oracle driver's tests: a program of its own that
// opens the tests' table through the runtime and the driver, and takes one
// command per line on its input, answering one line each:
//
//   open ALIAS            bind and OPEN the STUDENTS table     ok ERR
//   setkey N | setfile    SET on key N (1-based) / record order ok ERR
//   next | prev           NEXT / PREVIOUS                      ok ERR ID SURNAME
//   get ID                GET on the primary key               ok ERR ID SURNAME
//   hold                  HOLD                                 ok ERR
//   bytes                 BYTES                                ok ERR VALUE
//   logout | commit | rollback  the statements on this table   ok ERR
//   error                 the last file error                  ok ERR CODE|MESSAGE
//   name | send TEXT | prop N   NAME, SEND, GET_PROPERTY       ok ERR REPLY
//   registry TEXT         the registry value naming the client ok
//   session LOGON         a session straight on the client     ok STATUS
//   sql STATEMENT | sqlauto 0|1 | sqlcommit                    ok STATUS
//   exit                  ends without closing anything
//
// The client's own entry points (for "session" and "sql") are looked up at
// run time, so the station also runs where no client library exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "kor/decl.h"
#include "kor/statements.h"
#include "ora803.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "students.h"

namespace {

struct Client {
  kor::platform::Library lib;
  decltype(&::olog) olog = nullptr;
  decltype(&::oopen) oopen = nullptr;
  decltype(&::oparse) oparse = nullptr;
  decltype(&::oexec) oexec = nullptr;
  decltype(&::ocon) ocon = nullptr;
  decltype(&::ocof) ocof = nullptr;
  decltype(&::ocom) ocom = nullptr;
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE] = {};
  OraCda cda{};

  int Logon(const std::string& logon) {
    lib = kor::platform::Library::Load("ORA803.DLL");
    if (!lib.loaded()) return -1;
    olog = reinterpret_cast<decltype(olog)>(lib.Symbol("olog"));
    oopen = reinterpret_cast<decltype(oopen)>(lib.Symbol("oopen"));
    oparse = reinterpret_cast<decltype(oparse)>(lib.Symbol("oparse"));
    oexec = reinterpret_cast<decltype(oexec)>(lib.Symbol("oexec"));
    ocon = reinterpret_cast<decltype(ocon)>(lib.Symbol("ocon"));
    ocof = reinterpret_cast<decltype(ocof)>(lib.Symbol("ocof"));
    ocom = reinterpret_cast<decltype(ocom)>(lib.Symbol("ocom"));
    int s = olog(&lda, hda, logon.c_str(), -1, nullptr, -1, nullptr, -1, ORA_LOGON_BLOCKING);
    if (s == 0) s = oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
    return s;
  }
  int Run(const std::string& sql) {
    int s = oparse(&cda, sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2);
    if (s == 0) s = oexec(&cda);
    return s;
  }
};

std::string Rest(const std::string& line, size_t from) {
  return from < line.size() ? line.substr(from) : std::string();
}

}  // namespace

int main() {
  std::unique_ptr<kor::Schema> schema;
  kor::Table* table = nullptr;
  Client client;
  auto block = [&] { return table->block(); };
  auto row = [&] {
    int32_t id = 0;
    std::memcpy(&id, table->instance().record() + table->field("ID")->offset, 4);
    std::string surname(table->instance().record() + table->field("SURNAME")->offset, 20);
    while (!surname.empty() && surname.back() == ' ') surname.pop_back();
    return " " + std::to_string(id) + " " + surname;
  };
  auto forget = [&] {
    if (table == nullptr) return;
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$UnbindFile(block());
    table = nullptr;
  };
  auto ok = [](const std::string& rest = "") {
    std::cout << "ok " << Kor$ErrCodeVal() << rest << std::endl;
  };
  for (std::string line; std::getline(std::cin, line);) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : Rest(line, blank + 1);
    if (word == "open") {
      forget();
      std::string error;
      schema = kor::Schema::parse(ora_test::StudentsDeclaration(arg), error);
      table = schema ? schema->find("STUDENTS") : nullptr;
      if (table == nullptr || Kor$BindFile(block(), "ORACLE") != 0) {
        std::cout << "bad " << error << std::endl;
        continue;
      }
      Kor$FILE_OPEN(block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
      ok();
    } else if (word == "setkey") {
      Kor$FILE_SETk(block(), table->instance().key(std::atoi(arg.c_str()) - 1));
      ok();
    } else if (word == "setfile") {
      Kor$FILE_SETf(block());
      ok();
    } else if (word == "next" || word == "prev") {
      if (word == "next")
        Kor$FILE_NEXT(block());
      else
        Kor$FILE_PREV(block());
      ok(row());
    } else if (word == "get") {
      const int32_t id = std::atoi(arg.c_str());
      std::memcpy(table->instance().record() + table->field("ID")->offset, &id, 4);
      Kor$FILE_GETfk(block(), table->instance().key(0));
      ok(row());
    } else if (word == "bytes") {
      const intptr_t n = Kor$FILE_BYTES(block());
      ok(" " + std::to_string(n));
    } else if (word == "hold") {
      Kor$FILE_HOLDf(block());
      ok();
    } else if (word == "logout") {
      KorFileBlock* files[] = {block()};
      Kor$LOGOUT(0, files, 1);
      ok();
    } else if (word == "commit") {
      Kor$COMMIT();
      ok();
    } else if (word == "rollback") {
      Kor$ROLLBACK();
      ok();
    } else if (word == "error") {
      ok(std::string(" ") + Kor$FILEERRORCODE() + "|" + Kor$FILEERRORMSG());
    } else if (word == "name" || word == "send" || word == "prop") {
      if (table == nullptr) {
        std::string error;
        schema = kor::Schema::parse(ora_test::StudentsDeclaration("NOWHERE"), error);
        table = schema->find("STUDENTS");
        Kor$BindFile(block(), "ORACLE");
      }
      if (word == "name")
        Kor$FILE_NAME(block());
      else if (word == "send")
        Kor$FILE_SEND(block(), arg.c_str(), -1);
      else
        Kor$FILE_GET_PROPERTY(block(), std::atoi(arg.c_str()), 0);
      const int err = Kor$ErrCodeVal();
      std::cout << "ok " << err << " " << kor::PopResult() << std::endl;
    } else if (word == "registry") {
      (void)kor::platform::RegistrySetString(kor::platform::RegistryRoot::kLocalMachine,
                                             "Software\\Quenmark\\ORACLE", "DLL", arg);
      std::cout << "ok" << std::endl;
    } else if (word == "session") {
      std::cout << "ok " << client.Logon(arg) << std::endl;
    } else if (word == "sql") {
      std::cout << "ok " << client.Run(arg) << std::endl;
    } else if (word == "sqlauto") {
      std::cout << "ok " << (arg == "1" ? client.ocon(&client.lda) : client.ocof(&client.lda))
                << std::endl;
    } else if (word == "sqlcommit") {
      std::cout << "ok " << client.ocom(&client.lda) << std::endl;
    } else if (word == "exit") {
      std::fflush(nullptr);
      std::exit(0);  // nothing closed: the driver logs off as the process ends
    } else {
      std::cout << "bad " << line << std::endl;
    }
  }
  forget();
  return 0;
}
