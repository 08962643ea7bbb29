// kortool recover: rolls back the transaction a dead station left in a
// table's log (".LOG" beside the data file), the way the next station that
// opens the table with RECOVER set would. The table is opened exclusively
// through the runtime and its driver: a station still inside its
// transaction keeps the log from being touched (KOR_ERR_TXN_ACTIVE).
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "dat/keyfile.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "platform/file.h"
#include "tables.h"

namespace kor::tool {
namespace {

int Recover(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kortool recover DECL TABLE\n");
    return 2;
  }
  Loaded l;
  if (!LoadTable(args[0], args[1], &l)) return 2;
  kor::Table* t = l.table;
  KorFileBlock* b = t->block();
  const std::string name = DataFileName(*t);
  const std::string log = dat::SiblingFileName(name, ".LOG");  // where the driver keeps it
  const bool had_log = platform::FileExists(log);

  const std::string recover = "RECOVER=1";
  Kor$FILE_SEND(b, recover.c_str(), static_cast<int32_t>(recover.size()));
  (void)kor::PopResult();
  Kor$FILE_OPEN(b, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL);
  const int code = Kor$ErrCodeVal();
  int status = 0;
  if (code != 0) {
    std::fprintf(stderr, "kortool: recover %s: error %d: %s\n", t->label().c_str(), code,
                 Kor$FILEERRORMSG());
    status = 1;
  } else if (!had_log) {
    std::printf("%s: no transaction to recover\n", name.c_str());
  } else if (platform::FileExists(log)) {
    std::fprintf(stderr, "kortool: recover %s: %s is still there\n", t->label().c_str(),
                 log.c_str());
    status = 1;
  } else {
    std::printf("%s: transaction rolled back\n", name.c_str());
  }
  Unbind(*t);
  return status;
}

const Command kRecover("recover", "recover DECL TABLE",
                       "roll back the transaction a dead station left in a table's log", Recover);

}  // namespace
}  // namespace kor::tool
