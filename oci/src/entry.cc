// The exported entry points. Each one finds its session or cursor through
// the number kept in the caller's data area, runs, and leaves the outcome
// in that area; no exception crosses this file's functions.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "ascii.h"
#include "codepage.h"
#include "config.h"
#include "cursor.h"
#include "errors.h"
#include "ora803.h"
#include "ora803_admin.h"
#include "session.h"
#include "sqlite_catalog.h"

// C linkage with default visibility, so the entry points are exported under their plain C names.
#define KOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace kor::ora {
namespace {

// The process-wide handle table of the library: sessions and cursors by
// the number their data areas carry.
struct Registry {
  // Guards both maps and next. Each caller here takes it only around lookups, inserts and erases,
  // never while a session runs.
  std::mutex mu;
  std::map<uint32_t, std::unique_ptr<Session>> sessions;
  std::map<uint32_t, std::unique_ptr<Cursor>> cursors;
  // One counter serves sessions and cursors, so a number never names both a session and a cursor.
  // It starts at 1, so a zeroed area's handle 0 finds nothing.
  uint32_t next = 1;
};

Registry& Reg() {
  static Registry* r = new Registry();  // outlives every static destructor that may log off
  return *r;
}

// A count of calls still to be refused with kWouldBlock, first read from KOR_ORA_WOULDBLOCK. A
// missing or non-numeric value gives 0.
std::atomic<int> g_would_block{[] {
  const char* v = std::getenv("KOR_ORA_WOULDBLOCK");
  return v ? std::atoi(v) : 0;
}()};

// Function codes left in the data area.
enum : uint8_t {
  kFcLogon = 1,
  kFcLogoff,
  kFcAutoOn,
  kFcAutoOff,
  kFcCommit,
  kFcRollback,
  kFcOpen,
  kFcClose,
  kFcParse,
  kFcBind,
  kFcDefine,
  kFcDescribe,
  kFcExec,
  kFcFetch,
  kFcCancel,
};

template <class Area>
void SetOutcome(Area* a, int code, int status) {
  if (!a) return;
  // rc carries the error code and v2_rc the status the call returns.
  a->rc = static_cast<uint16_t>(code);
  a->v2_rc = static_cast<int16_t>(status);
}

// Takes one unit while the count is positive. A failed compare_exchange_weak reloads n, so
// concurrent callers each take a different unit and the count never goes below 0.
bool TakeWouldBlock() {
  int n = g_would_block.load();
  while (n > 0) {
    if (g_would_block.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Checks the area's magic before looking up its number. Every caller holds Reg().mu around this
// lookup and the one in CursorOf.
Session* SessionOf(OraLda* lda) {
  if (!lda || lda->magic != ORA_LDA_MAGIC) return nullptr;
  auto it = Reg().sessions.find(lda->handle);
  return it == Reg().sessions.end() ? nullptr : it->second.get();
}

Cursor* CursorOf(OraCda* cda) {
  if (!cda || cda->magic != ORA_CDA_MAGIC) return nullptr;
  auto it = Reg().cursors.find(cda->handle);
  return it == Reg().cursors.end() ? nullptr : it->second.get();
}

// Keeps the full error text so oerhms can return it instead of the generic message for that code.
void Remember(Session* s, const OraError& e) {
  if (!s) return;
  s->last_error_code = e.code();
  s->last_error_text = e.text();
}

// Runs body on an area; answers the call's status.
template <class Area, class Body>
int Run(Area* area, uint8_t fc, Session* session, Body body) {
  // fc is written first, so even a refused or failed call shows which function set the outcome.
  if (area) area->fc = fc;
  // A refused call never runs body, so the area is left exactly as it was apart from fc and the
  // outcome.
  if (TakeWouldBlock()) {
    SetOutcome(area, kWouldBlock, -kWouldBlock);
    return -kWouldBlock;
  }
  try {
    int status = body();
    // The no-more-rows status leaves kNoDataFound in rc and anything else leaves 0. wrn is cleared
    // on every success.
    SetOutcome(area, status == ORA_STATUS_NO_MORE_ROWS ? kNoDataFound : 0, status);
    if (area) area->wrn = 0;
    return status;
  } catch (const OraError& e) {
    Remember(session, e);
    // The status is derived from the error code. For a cursor area, peo also gets the error's
    // offset into the statement when one is known.
    int status = StatusOf(e.code());
    SetOutcome(area, e.code(), status);
    if constexpr (std::is_same_v<Area, OraCda>) {
      if (area && e.offset() >= 0) area->peo = static_cast<uint16_t>(e.offset());
    }
    return status;
  } catch (const std::bad_alloc&) {
    OraError e(kOutOfMemory, Message(kOutOfMemory));
    Remember(session, e);
    SetOutcome(area, kOutOfMemory, StatusOf(kOutOfMemory));
    return StatusOf(kOutOfMemory);
  } catch (const std::exception& ex) {
    OraError e(kInternal, Message(kInternal, {ex.what()}));
    Remember(session, e);
    SetOutcome(area, kInternal, -kInternal);
    return -kInternal;
  }
}

// A null pointer gives an empty string, and a negative length means NUL-terminated. Otherwise at
// most len bytes are taken, stopping early at a NUL.
std::string Arg(const char* p, int len) {
  if (!p) return "";
  if (len < 0) return std::string(p);
  return std::string(p, strnlen(p, static_cast<size_t>(len)));
}

int Logon(OraLda* lda, const char* uid, int uidl, const char* pswd, int pswdl, const char* conn,
          int connl) {
  // Clearing the area first means a failed logon leaves magic 0, so later calls on it find no
  // session.
  if (lda) std::memset(lda, 0, sizeof(OraLda));
  return Run(lda, kFcLogon, nullptr, [&] {
    std::string text = Arg(uid, uidl);
    std::string alias = Arg(conn, connl);
    std::string user = text, password = Arg(pswd, pswdl);
    // Splits "user/password@alias". "scott/tiger@PROD" with an empty conn gives user scott,
    // password tiger and alias PROD. A non-empty conn wins over the @ part, and a password after
    // the slash wins over pswd.
    size_t at = text.find('@');
    if (at != std::string::npos) {
      if (alias.empty()) alias = text.substr(at + 1);
      user = text.substr(0, at);
    }
    size_t slash = user.find('/');
    if (slash != std::string::npos) {
      password = user.substr(slash + 1);
      user = user.substr(0, slash);
    }
    if (user.empty()) Throw(kInvalidLogon);
    // Logs on without the registry mutex and takes it only to insert, so a slow logon does not
    // hold up other threads' lookups.
    std::unique_ptr<Session> s =
        Session::Logon(ClientToUtf8(user), ClientToUtf8(password), ClientToUtf8(alias));
    std::lock_guard<std::mutex> lock(Reg().mu);
    uint32_t id = Reg().next++;
    Reg().sessions[id] = std::move(s);
    if (lda) {
      lda->magic = ORA_LDA_MAGIC;
      lda->handle = id;
    }
    return 0;
  });
}

// Turns the status back into a code. If the session's last error had that same code, its
// remembered text, with any filled-in details, is preferred over the generic message.
std::string MessageFor(Session* s, int16_t rcode) {
  int code = CodeOfStatus(rcode);
  if (code == 0) return Message(0);
  if (s && s->last_error_code == code && !s->last_error_text.empty()) return s->last_error_text;
  return Message(code);
}

// Converts to the client code page and copies at most bufsiz - 1 bytes plus a NUL. Returns the
// bytes copied, and 0 when there is no buffer.
int CopyMessage(const std::string& utf8, char* buf, int bufsiz) {
  if (!buf || bufsiz <= 0) return 0;
  std::string text = Utf8ToClient(utf8);
  int n = std::min<int>(static_cast<int>(text.size()), bufsiz - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n;
}

void AdminError(const OraError& e, char* err, int errlen) { CopyMessage(e.text(), err, errlen); }

}  // namespace
}  // namespace kor::ora

using namespace kor::ora;

#ifndef KOR_ORA_EXPORT_ORLON
KOR_EXPORT int olog(OraLda* lda, unsigned char* hda, const char* uid, int uidl, const char* pswd,
                    int pswdl, const char* conn, int connl, uint32_t mode) {
  (void)hda;
  (void)mode;
  return Logon(lda, uid, uidl, pswd, pswdl, conn, connl);
}
#else
// The asm label gives this function the symbol name _orlon. There is no connect-string argument,
// so an alias can come only from the @ part of uid.
KOR_EXPORT int ora_orlon(OraLda* lda, unsigned char* hda, const char* uid, int uidl,
                         const char* pswd, int pswdl, int audit) __asm__("_orlon");
KOR_EXPORT int ora_orlon(OraLda* lda, unsigned char* hda, const char* uid, int uidl,
                         const char* pswd, int pswdl, int audit) {
  (void)hda;
  (void)audit;
  return Logon(lda, uid, uidl, pswd, pswdl, nullptr, -1);
}
#endif

KOR_EXPORT int ologof(OraLda* lda) {
  std::unique_ptr<Session> gone;
  // Passes no session to Run, so a logoff failure is not remembered for oerhms.
  int status = Run(lda, kFcLogoff, nullptr, [&] {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Session* s = SessionOf(lda);
    if (!s) Throw(kNotLoggedOn);
    // the session's cursors go with it
    for (auto it = Reg().cursors.begin(); it != Reg().cursors.end();) {
      if (it->second->session() == s)
        it = Reg().cursors.erase(it);
      else
        ++it;
    }
    gone = std::move(Reg().sessions[lda->handle]);
    Reg().sessions.erase(lda->handle);
    return 0;
  });
  // The session is destroyed here, after Run has released the registry mutex. magic is cleared
  // only when logoff succeeded.
  gone.reset();
  if (status == 0 && lda) lda->magic = 0;
  return status;
}

namespace {
// Looks up the session under the registry mutex, then releases it before running. The session's
// own recursive mutex serializes every call on that session. A successful call always answers 0.
template <class F>
int OnSession(OraLda* lda, uint8_t fc, F f) {
  Session* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    s = SessionOf(lda);
  }
  return Run(lda, fc, s, [&] {
    if (!s) Throw(kNotLoggedOn);
    std::lock_guard<std::recursive_mutex> guard(s->mu);
    f(*s);
    return 0;
  });
}

// Like OnSession, but the cursor's session mutex is taken, so all cursors of one session are
// serialized together. Here f's return value becomes the status.
template <class F>
int OnCursor(OraCda* cda, uint8_t fc, F f) {
  Cursor* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    c = CursorOf(cda);
  }
  Session* s = c ? c->session() : nullptr;
  return Run(cda, fc, s, [&]() -> int {
    if (!c) Throw(kInvalidCursor);
    if (!s) Throw(kNotLoggedOn);
    std::lock_guard<std::recursive_mutex> guard(s->mu);
    return f(*c);
  });
}
}  // namespace

KOR_EXPORT int ocon(OraLda* lda) {
  return OnSession(lda, kFcAutoOn, [](Session& s) { s.SetAutocommit(true); });
}
KOR_EXPORT int ocof(OraLda* lda) {
  return OnSession(lda, kFcAutoOff, [](Session& s) { s.SetAutocommit(false); });
}
KOR_EXPORT int ocom(OraLda* lda) {
  return OnSession(lda, kFcCommit, [](Session& s) { s.Commit(); });
}
KOR_EXPORT int orol(OraLda* lda) {
  return OnSession(lda, kFcRollback, [](Session& s) { s.Rollback(); });
}

// The trailing arguments are ignored. The area is cleared only after the session lookup, so lda
// and cda may be the same memory.
KOR_EXPORT int oopen(OraCda* cda, OraLda* lda, const char*, int, int, const char*, int) {
  Session* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    s = SessionOf(lda);
  }
  if (cda) std::memset(cda, 0, sizeof(OraCda));
  return Run(cda, kFcOpen, s, [&] {
    if (!s) Throw(kNotLoggedOn);
    auto c = std::make_unique<Cursor>(*s);
    std::lock_guard<std::mutex> lock(Reg().mu);
    uint32_t id = Reg().next++;
    Reg().cursors[id] = std::move(c);
    if (cda) {
      cda->magic = ORA_CDA_MAGIC;
      cda->handle = id;
    }
    return 0;
  });
}

// When the cursor is not found, OnCursor throws before the body runs, so magic is cleared only
// after a real close.
KOR_EXPORT int oclose(OraCda* cda) {
  int status = OnCursor(cda, kFcClose, [&](Cursor&) {
    std::unique_ptr<Cursor> gone;
    {
      std::lock_guard<std::mutex> lock(Reg().mu);
      gone = std::move(Reg().cursors[cda->handle]);
      Reg().cursors.erase(cda->handle);
    }
    gone.reset();  // under the session's mutex
    return 0;
  });
  if (status == 0) cda->magic = 0;
  return status;
}

KOR_EXPORT int oparse(OraCda* cda, const char* sqlstm, int32_t sqllen, int defflg, uint32_t) {
  return OnCursor(cda, kFcParse, [&](Cursor& c) {
    // peo and rpc are reset before parsing. ft holds the statement type after success and 0 after
    // a failed parse.
    cda->peo = 0;
    cda->rpc = 0;
    if (!sqlstm) Throw(kInvalidSql);
    std::string_view text =
        sqllen < 0 ? std::string_view(sqlstm) : std::string_view(sqlstm, strnlen(sqlstm, sqllen));
    try {
      c.Parse(text, defflg != 0);
    } catch (...) {
      cda->ft = 0;
      throw;
    }
    cda->ft = static_cast<uint16_t>(c.StatementType());
    return 0;
  });
}

namespace {
// Trims trailing blanks, drops one leading colon and upper-cases, so ":empno  " becomes "EMPNO".
// obndrn binds by position under the decimal string of its number, "1" for 1.
std::string BindName(const char* name, int len) {
  std::string n = Arg(name, len);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (!n.empty() && n[0] == ':') n.erase(0, 1);
  return AsciiUpper(n);
}
}  // namespace

KOR_EXPORT int obndrv(OraCda* cda, const char* sqlvar, int sqlvl, void* progv, int progvl,
                      int ftype, int scale, int16_t* indp, const char*, int, int) {
  return OnCursor(cda, kFcBind, [&](Cursor& c) {
    c.Bind(BindName(sqlvar, sqlvl), BindSpec{progv, progvl, ftype, scale, indp});
    return 0;
  });
}

KOR_EXPORT int obndrn(OraCda* cda, int sqlvn, void* progv, int progvl, int ftype, int scale,
                      int16_t* indp, const char*, int, int) {
  return OnCursor(cda, kFcBind, [&](Cursor& c) {
    c.Bind(std::to_string(sqlvn), BindSpec{progv, progvl, ftype, scale, indp});
    return 0;
  });
}

KOR_EXPORT int oexec(OraCda* cda) {
  return OnCursor(cda, kFcExec, [&](Cursor& c) {
    // rpc is set from the cursor whether or not Execute throws, so partial work is reported either
    // way.
    cda->rpc = 0;
    try {
      c.Execute();
    } catch (...) {
      cda->rpc = c.RowsProcessed();
      throw;
    }
    cda->rpc = c.RowsProcessed();
    return 0;
  });
}

// Every output pointer is optional. The name is copied without a NUL, up to *cbufl bytes (0 if
// *cbufl is negative), and *cbufl becomes the copied length. With no cbuf, *cbufl gets the full
// name length.
KOR_EXPORT int odescr(OraCda* cda, int pos, int32_t* dbsize, int16_t* dbtype, signed char* cbuf,
                      int32_t* cbufl, int32_t* dsize, int16_t* prec, int16_t* scale,
                      int16_t* nullok) {
  return OnCursor(cda, kFcDescribe, [&](Cursor& c) {
    ColumnDescription d = c.Describe(pos);
    if (dbsize) *dbsize = d.dbsize;
    if (dbtype) *dbtype = static_cast<int16_t>(d.dbtype);
    if (dsize) *dsize = d.dsize;
    if (prec) *prec = static_cast<int16_t>(d.precision);
    if (scale) *scale = static_cast<int16_t>(d.scale);
    if (nullok) *nullok = d.nullable ? 1 : 0;
    if (cbuf && cbufl) {
      int n = std::min<int>(static_cast<int>(d.name.size()), std::max<int32_t>(*cbufl, 0));
      std::memcpy(cbuf, d.name.data(), n);
      *cbufl = n;
    } else if (cbufl) {
      *cbufl = static_cast<int32_t>(d.name.size());
    }
    return 0;
  });
}

KOR_EXPORT int odefin(OraCda* cda, int pos, void* buf, int bufl, int ftype, int scale,
                      int16_t* indp, const char*, int, int, uint16_t* rlen, uint16_t* rcode) {
  return OnCursor(cda, kFcDefine, [&](Cursor& c) {
    // A negative buffer length is refused before the cursor sees it.
    if (bufl < 0) Throw(kUnreasonableConversion);
    c.Define(pos, DefineSpec{buf, bufl, ftype, scale, indp, rlen, rcode});
    return 0;
  });
}

KOR_EXPORT int ofen(OraCda* cda, int nrows) {
  return OnCursor(cda, kFcFetch, [&](Cursor& c) {
    int got = 0;
    try {
      got = c.Fetch(nrows);
    } catch (...) {
      cda->rpc = c.RowsProcessed();
      throw;
    }
    cda->rpc = c.RowsProcessed();
    // Fewer rows than asked means the end was reached. ofen(cda, 10) that gets 4 rows answers
    // no-more-rows, and Run leaves kNoDataFound in rc. An nrows of 0 or less counts as 1.
    return got < std::max(nrows, 1) ? ORA_STATUS_NO_MORE_ROWS : ORA_STATUS_OK;
  });
}

KOR_EXPORT int ofetch(OraCda* cda) { return ofen(cda, 1); }

namespace {
// Ends the cursor's query after oexfet's fetch, leaving the outcome the
// fetch left in the cursor area as it is.
void CancelAfterFetch(OraCda* cda) {
  // Bypasses Run on purpose, so fc, rc and rpc from the fetch stay as they are. It returns
  // silently if the cursor or its session is gone.
  Cursor* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    c = CursorOf(cda);
  }
  Session* s = c ? c->session() : nullptr;
  if (!s) return;
  std::lock_guard<std::recursive_mutex> guard(s->mu);
  c->Cancel();
}
}  // namespace

// A failed execute returns at once, without fetching or cancelling.
KOR_EXPORT int oexfet(OraCda* cda, uint32_t nrows, int cancel, int exact) {
  int status = oexec(cda);
  if (status != ORA_STATUS_OK) return status;
  status = ofen(cda, static_cast<int>(nrows));
  if (!exact) {
    if (cancel && (status == ORA_STATUS_OK || status == ORA_STATUS_NO_MORE_ROWS))
      CancelAfterFetch(cda);
    return status;
  }
  // Exactly nrows rows, or an error: ORA-01403 when fewer came, ORA-01422
  // when more are there. The rows that came are delivered either way, and
  // the query ends with this call whatever `cancel` says.
  if (status != ORA_STATUS_OK && status != ORA_STATUS_NO_MORE_ROWS) {
    CancelAfterFetch(cda);
    return status;
  }
  // This second OnCursor sets the area's final outcome. The query is cancelled on every path
  // before it throws or returns, and HasMoreRows is asked only when a full batch came.
  return OnCursor(cda, kFcFetch, [&](Cursor& c) -> int {
    bool more = false;
    try {
      more = status == ORA_STATUS_OK && c.HasMoreRows();
    } catch (...) {
      c.Cancel();
      throw;
    }
    c.Cancel();
    if (status == ORA_STATUS_NO_MORE_ROWS) Throw(kNoDataFound);
    if (more) Throw(kExactFetchTooMany);
    return ORA_STATUS_OK;
  });
}

KOR_EXPORT int ocan(OraCda* cda) {
  return OnCursor(cda, kFcCancel, [&](Cursor& c) {
    c.Cancel();
    return 0;
  });
}

// Returns the number of bytes copied into buf, not counting the NUL.
KOR_EXPORT int oerhms(OraLda* lda, int16_t rcode, char* buf, int bufsiz) {
  Session* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    s = SessionOf(lda);
  }
  return CopyMessage(MessageFor(s, rcode), buf, bufsiz);
}

KOR_EXPORT void oermsg(int16_t rcode, char* buf) {
  // The buffer must hold 70 bytes, because the message is cut to 69 plus a NUL.
  CopyMessage(MessageFor(nullptr, rcode), buf, 70);
}

// ---------------------------------------------------------------------------
// Administration (ora803_admin.h).
// ---------------------------------------------------------------------------

KOR_EXPORT int kor_ora_init_database(const char* dir, const char* alias, char* err, int errlen) {
  // Errors are returned as the negative code with their text in err. On success err is set to an
  // empty string, and a null err is allowed.
  try {
    if (!dir || !*dir) Throw(kInvalidSql);
    std::string folder = dir;
    std::string a = alias ? alias : "";
    // The alias is stored upper-cased, so later lookups with any case find it. A failed write
    // throws kNotAvailable.
    if (!a.empty() && !RegisterAlias(AsciiUpper(a), folder))
      Throw(kNotAvailable, {" (cannot write oracle.ini)"});
    // Creating a session creates the database; SYSTEM/MANAGER is always there
    // on a new one, but an old one may have changed it: open it directly.
    MakeDatabaseFolder(folder);
    NlsSettings nls;
    Db db = OpenConnection(folder + "/oracle.db", true, &nls, LockWaitMs());
    EnsureDatabase(db.get());
    CopyMessage("", err, errlen);
    return 0;
  } catch (const OraError& e) {
    AdminError(e, err, errlen);
    return -e.code();
  } catch (const std::exception& ex) {
    CopyMessage(ex.what(), err, errlen);
    return -kInternal;
  }
}

KOR_EXPORT int kor_ora_create_user(const char* alias, const char* name, const char* password,
                                   char* err, int errlen) {
  try {
    // The alias lookup is upper-cased like registration. The password may be empty but not null.
    auto folder = AliasFolder(alias ? AsciiUpper(alias) : "");
    if (!folder) Throw(kUnknownAlias);
    if (!name || !*name || !password) Throw(kInvalidLogon);
    // Its result is not checked. Any problem with the database surfaces when the connection is
    // opened below.
    kor_ora_init_database(folder->c_str(), nullptr, nullptr, 0);
    NlsSettings nls;
    Db db = OpenConnection(*folder + "/oracle.db", false, &nls, LockWaitMs());
    EnsureDatabase(db.get());
    WriteTransaction txn(db.get());
    // The user name is upper-cased and the password passed as given. The insert is committed only
    // if CreateUser returns normally.
    CreateUser(db.get(), AsciiUpper(name), password);
    txn.Commit();
    CopyMessage("", err, errlen);
    return 0;
  } catch (const OraError& e) {
    AdminError(e, err, errlen);
    return -e.code();
  } catch (const std::exception& ex) {
    CopyMessage(ex.what(), err, errlen);
    return -kInternal;
  }
}

KOR_EXPORT int kor_ora_alias_folder(const char* alias, char* dir, int dirlen) {
  auto folder = AliasFolder(alias ? AsciiUpper(alias) : "");
  // An unknown alias answers -kUnknownAlias and writes an empty string when a buffer is given. A
  // missing buffer with a known alias answers 0.
  if (!folder) {
    CopyMessage("", dir, dirlen);
    return -kUnknownAlias;
  }
  if (!dir || dirlen <= 0) return 0;
  size_t n = std::min<size_t>(folder->size(), static_cast<size_t>(dirlen - 1));
  std::memcpy(dir, folder->data(), n);
  dir[n] = '\0';
  return 0;
}

// Negative counts become 0, which stops refusing calls at once.
KOR_EXPORT void kor_ora_set_would_block(int n) { g_would_block.store(n < 0 ? 0 : n); }

KOR_EXPORT int kor_ora_client_to_utf8(const char* text, int len, char* out, int outlen) {
  std::string s = ClientToUtf8(Arg(text, len));
  // Without a buffer, returns the full converted length so the caller can size one. Otherwise
  // returns the bytes copied, at most outlen - 1.
  if (!out || outlen <= 0) return static_cast<int>(s.size());
  int n = std::min<int>(static_cast<int>(s.size()), outlen - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return n;
}

KOR_EXPORT int kor_ora_utf8_to_client(const char* text, int len, char* out, int outlen) {
  std::string s = Utf8ToClient(Arg(text, len));
  // Same contract as kor_ora_client_to_utf8, converting in the other direction.
  if (!out || outlen <= 0) return static_cast<int>(s.size());
  int n = std::min<int>(static_cast<int>(s.size()), outlen - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return n;
}
