#include "binding.h"

#include <vector>

#include "platform/library.h"
#include "platform/registry.h"

namespace kor::oracle {

namespace {

using platform::RegistryRoot;

template <class Fn>
bool Resolve(const platform::Library& lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(lib.Symbol(name));
  return *out != nullptr;
}

}  // namespace

bool ClientLibrary::TryCandidate(const std::string& candidate) {
  // Windows loads with the "no open-file error box" mode in force; a failed
  // dlopen shows nothing, so there is no mode to set around it here.
  platform::Library lib = platform::Library::Load(candidate);
  if (!lib.loaded()) return false;
  ClientEntries e;
  // In the order the client's documentation lists them; the first missing
  // one rejects the candidate.
  const bool complete = Resolve(lib, "obndrn", &e.obndrn) && Resolve(lib, "obndrv", &e.obndrv) &&
                        Resolve(lib, "ocan", &e.ocan) && Resolve(lib, "oclose", &e.oclose) &&
                        Resolve(lib, "ocof", &e.ocof) && Resolve(lib, "ocom", &e.ocom) &&
                        Resolve(lib, "ocon", &e.ocon) && Resolve(lib, "odefin", &e.odefin) &&
                        Resolve(lib, "odescr", &e.odescr) && Resolve(lib, "oerhms", &e.oerhms) &&
                        Resolve(lib, "oermsg", &e.oermsg) && Resolve(lib, "oexec", &e.oexec) &&
                        Resolve(lib, "oexfet", &e.oexfet) && Resolve(lib, "ofen", &e.ofen) &&
                        Resolve(lib, "ofetch", &e.ofetch) &&
                        (Resolve(lib, "olog", &e.olog) || Resolve(lib, "_orlon", &e.orlon)) &&
                        Resolve(lib, "ologof", &e.ologof) && Resolve(lib, "oopen", &e.oopen) &&
                        Resolve(lib, "oparse", &e.oparse) && Resolve(lib, "orol", &e.orol);
  if (!complete) return false;  // lib unloads as it goes
  e.nonblocking_logon = e.olog != nullptr;
  entries_ = e;
  // Loaded for the rest of the process: a client keeps objects (its session
  // table) that must outlive every logoff, up to the very end.
  (void)lib.Release();
  name_ = candidate;
  return true;
}

const ClientEntries* ClientLibrary::Entries() {
  // Asked before every operation: after the search only a flag is read.
  if (tried_.load(std::memory_order_acquire)) return bound_ ? &entries_ : nullptr;
  std::call_once(once_, [this] {
    std::vector<std::string> candidates;
    platform::RegistryValue value;
    if (platform::RegistryQueryValue(RegistryRoot::kLocalMachine, kRegistryKey,
                                     kRegistryLibraryValue, &value)
            .ok() &&
        value.type == platform::RegistryValue::Type::kString && !value.text.empty())
      candidates.push_back(value.text);
    for (const char* name : kClientLibraries) candidates.emplace_back(name);
    for (const std::string& c : candidates) {
      if (TryCandidate(c)) {
        bound_ = true;
        // A failed write leaves the search as it was: nothing to report.
        (void)platform::RegistrySetString(RegistryRoot::kLocalMachine, kRegistryKey,
                                          kRegistryLibraryValue, name_);
        return;
      }
    }
  });
  tried_.store(true, std::memory_order_release);
  return bound_ ? &entries_ : nullptr;
}

}  // namespace kor::oracle
