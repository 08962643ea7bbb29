#include "process.h"

#include <cstdlib>

namespace kor::oracle {

namespace {

// Made when the library is loaded: its logon thread is the loading thread.
OracleProcess g_process;

}  // namespace

OracleProcess::OracleProcess() = default;

OracleProcess::~OracleProcess() { LogOffAll(); }

OracleProcess& OracleProcess::Get() { return g_process; }

const ClientEntries* OracleProcess::Client() {
  const ClientEntries* e = client_.Entries();
  if (e != nullptr && !exit_routine_) {
    exit_routine_ = true;
    // Registered after the client was loaded, so it runs before the
    // client's own end-of-process work: connections are logged off while
    // the client still stands.
    std::atexit([] { g_process.LogOffAll(); });
  }
  return e;
}

bool OracleProcess::OnLogonThread(const std::function<void()>& work) const {
  return logon_thread_.Send(work);
}

const CheckedDeclaration* OracleProcess::FindChecked(const KorClassDesc* desc,
                                                     const std::string& table) const {
  for (const CheckedDeclaration& d : checked_)
    if (d.desc == desc && d.table == table) return &d;
  return nullptr;
}

void OracleProcess::AddChecked(CheckedDeclaration d) { checked_.push_back(std::move(d)); }

void OracleProcess::LogOffAll() {
  auto all = connections_.TakeAll();
  if (all.empty()) return;
  const ClientEntries* e = client_.Entries();
  if (e == nullptr) return;
  for (auto& c : all) {
    OraLda* lda = &c->lda;
    if (!c->autocommit) Repeat([&] { return e->orol(lda); }, [] {});
    Repeat([&] { return e->ologof(lda); }, [] {});
  }
}

}  // namespace kor::oracle
