// The Oracle client library, found and bound at run time, once per process.
//
// Candidates, in order: the library named by the local-machine registry
// value "DLL" under "Software\Quenmark\ORACLE" (when present and not empty),
// then ORA803.DLL, ORA73.DLL, ORA72.DLL (Windows names: ORA803.DLL is
// libora803.so, beside the executable first). A candidate binds when every
// entry point resolves, the logon as "olog" or, when that is missing, as the
// blocking "_orlon"; otherwise it is unloaded and the next is tried. The
// first that binds is written back to "DLL". When none binds the process
// stays without a client for good.
//
// Every call of an operation's road is repeated while it answers -3123 (it
// would block); the calling thread is not released in between.
#ifndef KOR_DRIVERS_ORACLE_BINDING_H
#define KOR_DRIVERS_ORACLE_BINDING_H

#include <atomic>
#include <mutex>
#include <string>

#include "ora803.h"

namespace kor::oracle {

// Where the name of the library that last bound is kept.
inline constexpr const char kRegistryKey[] = "Software\\Quenmark\\ORACLE";
inline constexpr const char kRegistryLibraryValue[] = "DLL";
// The built-in candidates after the registry's.
inline constexpr const char* kClientLibraries[] = {"ORA803.DLL", "ORA73.DLL", "ORA72.DLL"};

// The entry points, with the client's own signatures.
struct ClientEntries {
  decltype(&::obndrn) obndrn = nullptr;
  decltype(&::obndrv) obndrv = nullptr;
  decltype(&::ocan) ocan = nullptr;
  decltype(&::oclose) oclose = nullptr;
  decltype(&::ocof) ocof = nullptr;
  decltype(&::ocom) ocom = nullptr;
  decltype(&::ocon) ocon = nullptr;
  decltype(&::odefin) odefin = nullptr;
  decltype(&::odescr) odescr = nullptr;
  decltype(&::oerhms) oerhms = nullptr;
  decltype(&::oermsg) oermsg = nullptr;
  decltype(&::oexec) oexec = nullptr;
  decltype(&::oexfet) oexfet = nullptr;
  decltype(&::ofen) ofen = nullptr;
  decltype(&::ofetch) ofetch = nullptr;
  decltype(&::olog) olog = nullptr;        // the non-blocking logon, when present
  decltype(&::ora_orlon) orlon = nullptr;  // "_orlon", used only without olog
  decltype(&::ologof) ologof = nullptr;
  decltype(&::oopen) oopen = nullptr;
  decltype(&::oparse) oparse = nullptr;
  decltype(&::orol) orol = nullptr;
  bool nonblocking_logon = false;  // the logon entry is olog
};

class ClientLibrary {
 public:
  // The entry points, binding on the first call (nullptr: no client in
  // this process). Runs the exit routine's registration once bound.
  const ClientEntries* Entries();
  // The candidate that bound ("" when none).
  const std::string& name() const { return name_; }

 private:
  bool TryCandidate(const std::string& candidate);
  std::once_flag once_;
  std::atomic<bool> tried_{false};  // the search is over (once_ done)
  bool bound_ = false;
  ClientEntries entries_;
  std::string name_;
};

// Repeats a client call while it would block; `retried` is called once per
// repetition (the call log writes a dot).
template <class Call, class Retried>
int Repeat(Call&& call, Retried&& retried) {
  int status;
  while ((status = call()) == ORA_STATUS_WOULD_BLOCK) retried();
  return status;
}

}  // namespace kor::oracle

#endif
