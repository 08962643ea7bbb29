// OPEN and SHARE take a connection (sharing one by owner text, or logging
// on), CLOSE gives it back; LOGOUT, COMMIT and ROLLBACK act on it, and so on
// every file that shares it.
#include "logon_screen.h"
#include "process.h"
#include "table.h"

namespace kor::oracle {

namespace {

// What a logon that could not reach the logon thread answers.
constexpr const char kNoLogonThread[] = "the thread that loaded the Oracle driver has ended";

}  // namespace

OraTable::OraTable(drv::Driver& driver, FcbHead* state, KorFileBlock* fcb)
    : driver_(driver), state_(state), fcb_(fcb) {
  // Indicators and the saved copy exist before OPEN (NULL and SETNULL work
  // on a closed file); OPEN describes the file again from its texts.
  (void)Describe();
  ApplyDriverString();
}

OraTable::~OraTable() { (void)Close(); }

int32_t OraTable::Open() {
  if (connection_ != nullptr) (void)Close();
  oci_ = OracleProcess::Get().Client();
  if (int32_t r = Describe()) return r;
  log_.OpenFromProfile();
  if (int32_t r = Connect()) return r;
  const int32_t r = CheckColumns();
  if (r != 0) {
    (void)Close();
    return r;
  }
  ClearSequence();
  hold_.reset();
  watch_request_ = watched_read_ = false;
  return 0;
}

int32_t OraTable::Connect() {
  oci_ = OracleProcess::Get().Client();
  ConnectionList& list = OracleProcess::Get().connections();
  const OwnerText owner = SplitOwner(state_->owner != nullptr ? state_->owner : "");
  const bool has_owner = !owner.logon.empty();

  OraConnection* shared = has_owner ? list.FindByOwner(owner.logon) : list.Last();
  if (shared != nullptr) {
    ++shared->use_count;
    connection_ = shared;
  } else {
    std::string text;
    std::optional<std::string> password;
    if (has_owner) {
      text = owner.logon;
      password = owner.password;
    } else if (logon_screen_allowed_) {
      LogonAnswer answer;
      if (int32_t r = ShowLogonScreen(&answer)) return r;
      text = answer.logon;
      password = answer.password;
    }
    auto made = std::make_unique<OraConnection>();
    bool thread_gone = false;
    // A logon runs on the thread that loaded the driver, the caller waiting.
    auto logon = [&](OraConnection& c) -> int {
      if (text.empty()) return KOR_ERR_LOGON_CANCELLED;
      // The password travels apart only when the logon text has none.
      const char* pw =
          password && text.find('/') == std::string::npos ? password->c_str() : nullptr;
      int status = 0;
      const bool ran = OracleProcess::Get().OnLogonThread([&] {
        status = Logged("Connecting " + UserAndHost(text, password.has_value() ||
                                                              text.find('/') != std::string::npos),
                        [&] {
                          return oci_->nonblocking_logon
                                     ? oci_->olog(&c.lda, c.hda, text.c_str(), -1, pw, -1, nullptr,
                                                  -1, ORA_LOGON_NONBLOCKING)
                                     : oci_->orlon(&c.lda, c.hda, text.c_str(), -1, pw, -1, 0);
                        });
      });
      if (!ran) thread_gone = true;
      return ran ? status : -1;
    };
    int status = logon(*made);
    if (status != 0 && status != KOR_ERR_LOGON_CANCELLED && !thread_gone && has_owner &&
        !owner.password && owner.logon.find('/') == std::string::npos && logon_screen_allowed_) {
      // The owner text named a user without a password: ask once.
      LogonAnswer answer;
      if (int32_t r = ShowLogonScreen(&answer)) return r;
      text = answer.logon;
      password = answer.password;
      made = std::make_unique<OraConnection>();
      status = logon(*made);
    }
    if (thread_gone) {
      Kor$setfileerror("", kNoLogonThread);
      return KOR_ERR_DRIVER;
    }
    if (status == KOR_ERR_LOGON_CANCELLED) return status;
    if (status != 0) return Report(status);
    made->owner = text;
    made->use_count = 1;
    OraLda* lda = &made->lda;
    connection_ = list.Append(std::move(made));
    const int on = Logged("Setting Auto commit to ON ", [&] { return oci_->ocon(lda); });
    if (on != 0) {
      const int32_t r = Report(on);
      (void)Close();
      return r;
    }
  }
  return 0;
}

int32_t OraTable::Close() {
  Disconnect();
  log_.Close();
  return 0;
}

void OraTable::Disconnect() {
  CloseAllCursors();
  ClearSequence();
  if (connection_ != nullptr) {
    OraConnection* c = connection_;
    connection_ = nullptr;
    if (--c->use_count <= 0) {
      OraLda* lda = &c->lda;
      // Logging off would end the transaction a LOGOUT left pending as the
      // server chooses (Oracle commits it): it is rolled back first.
      if (!c->autocommit) (void)Logged("Rolling back Transaction", [&] { return oci_->orol(lda); });
      (void)Logged(
          "DisConnecting " + UserAndHost(c->owner, c->owner.find('/') != std::string::npos),
          [&] { return oci_->ologof(lda); });
      OracleProcess::Get().connections().Remove(c);
    }
  }
}

int32_t OraTable::Logout() {
  if (connection_ == nullptr) return KOR_ERR_NOT_OPEN;
  OraLda* lda = &connection_->lda;
  const int status = Logged("Setting Auto commit to OFF ", [&] { return oci_->ocof(lda); });
  if (status == 0) connection_->autocommit = false;
  return Report(status);
}

int32_t OraTable::Commit() {
  if (connection_ == nullptr) return 0;
  OraLda* lda = &connection_->lda;
  const int status = Logged("Commiting transaction", [&] { return oci_->ocom(lda); });
  if (status == 0) {
    (void)Logged("Setting Auto commit to ON ", [&] { return oci_->ocon(lda); });
    connection_->autocommit = true;
  }
  return Report(status);
}

int32_t OraTable::Rollback() {
  if (connection_ == nullptr) return 0;
  OraLda* lda = &connection_->lda;
  const int status = Logged("Rolling back Transaction", [&] { return oci_->orol(lda); });
  // Auto-commit comes back whatever the rollback answered.
  (void)Logged("Setting Auto commit to ON ", [&] { return oci_->ocon(lda); });
  connection_->autocommit = true;
  return Report(status);
}

}  // namespace kor::oracle
