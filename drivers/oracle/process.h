// What the driver keeps for the whole process: the client library binding,
// the connection list, the thread that runs every logon, and the file
// declarations whose columns were already checked. One object per library,
// made when the library is loaded (so on the loading thread) and emptied
// when it goes: every connection still logged on is then logged off.
#ifndef KOR_DRIVERS_ORACLE_PROCESS_H
#define KOR_DRIVERS_ORACLE_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binding.h"
#include "connection.h"
#include "kor/abi.h"
#include "platform/thread_call.h"

namespace kor::oracle {

// A file declaration (record description and table) whose columns were
// checked against the table in this process, with what the check learnt.
struct CheckedDeclaration {
  const KorClassDesc* desc = nullptr;
  std::string table;
  std::vector<int16_t> column_types;  // Oracle type of each column, in select-list order
};

class OracleProcess {
 public:
  OracleProcess();
  ~OracleProcess();
  OracleProcess(const OracleProcess&) = delete;
  OracleProcess& operator=(const OracleProcess&) = delete;

  static OracleProcess& Get();

  // The client's entry points (nullptr: none could be bound, for good).
  const ClientEntries* Client();
  const std::string& ClientName() const { return client_.name(); }

  ConnectionList& connections() { return connections_; }

  // Runs work on the thread that loaded the driver, the caller waiting: a
  // direct call on that thread, otherwise handed over as a message to its
  // hidden window would be. False when that thread has ended.
  bool OnLogonThread(const std::function<void()>& work) const;

  const CheckedDeclaration* FindChecked(const KorClassDesc* desc, const std::string& table) const;
  void AddChecked(CheckedDeclaration d);

  // Logs every connection off, rolling back what a LOGOUT left pending.
  void LogOffAll();

 private:
  ClientLibrary client_;
  ConnectionList connections_;
  platform::ThreadCallTarget logon_thread_;
  std::vector<CheckedDeclaration> checked_;
  bool exit_routine_ = false;
};

}  // namespace kor::oracle

#endif
