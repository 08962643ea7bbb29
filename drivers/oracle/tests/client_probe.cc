// A client library for the driver's tests: every entry point forwards to the
// stand-in (libora803.so) and, when $KOR_ORAPROBE_LOG names a file, appends
// one line per call to it (what was asked, on which thread, what came back),
// so that a test sees the calls the driver makes.
//
// Built twice: ORAPROBE.DLL with every entry point, and ORAPART.DLL without
// "oexfet" (a library the driver must pass over).
//
// kor_oraprobe_fail_next(entry, status): the next call of ocom or orol
// answers status without doing anything.
//
// kor_oraprobe_block_fetches(n): the next n calls of ofen answer -3123
// without fetching, as a server that has not sent the rows yet.
//
// $KOR_ORAPROBE_LONG_ERROR=<status>: oerhms answers a 200-character text for
// that status, as a server with long messages would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ora803.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The stand-in beside this library.
void* Real(const char* name) {
  static void* lib = [] {
    Dl_info info{};
    std::string path = "libora803.so";
    if (dladdr(reinterpret_cast<void*>(&Real), &info) != 0 && info.dli_fname != nullptr) {
      const std::string self = info.dli_fname;
      const size_t slash = self.rfind('/');
      if (slash != std::string::npos) path = self.substr(0, slash + 1) + path;
    }
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  void* symbol = lib != nullptr ? dlsym(lib, name) : nullptr;
  if (symbol == nullptr) std::abort();  // a probe without its client tests nothing
  return symbol;
}

template <class F>
F* Fn(const char* name) {
  return reinterpret_cast<F*>(Real(name));
}

void Note(const std::string& line) {
  const char* path = std::getenv("KOR_ORAPROBE_LOG");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string Text(const char* p, int len) {
  if (p == nullptr) return "(null)";
  return len < 0 ? std::string(p) : std::string(p, strnlen(p, static_cast<size_t>(len)));
}

std::string Tid() { return std::to_string(static_cast<long>(::syscall(SYS_gettid))); }

int Done(const std::string& what, int status) {
  Note(what + " -> " + std::to_string(status));
  return status;
}

}  // namespace

PROBE_EXPORT int olog(OraLda* lda, unsigned char* hda, const char* uid, int uidl, const char* pswd,
                      int pswdl, const char* conn, int connl, uint32_t mode) {
  const int s = Fn<decltype(olog)>("olog")(lda, hda, uid, uidl, pswd, pswdl, conn, connl, mode);
  return Done("olog uid=" + Text(uid, uidl) + " pswd=" + Text(pswd, pswdl) + " tid=" + Tid(), s);
}
PROBE_EXPORT int ologof(OraLda* lda) { return Done("ologof", Fn<decltype(ologof)>("ologof")(lda)); }
PROBE_EXPORT int ocon(OraLda* lda) { return Done("ocon", Fn<decltype(ocon)>("ocon")(lda)); }
PROBE_EXPORT int ocof(OraLda* lda) { return Done("ocof", Fn<decltype(ocof)>("ocof")(lda)); }
namespace {
// One entry point's next call answers a status of the test's choosing.
std::string g_fail_entry;
int g_fail_status = 0;

bool Failing(const char* entry, int* status) {
  if (g_fail_entry != entry) return false;
  g_fail_entry.clear();
  *status = g_fail_status;
  return true;
}
}  // namespace

PROBE_EXPORT void kor_oraprobe_fail_next(const char* entry, int status) {
  g_fail_entry = entry;
  g_fail_status = status;
}

PROBE_EXPORT int ocom(OraLda* lda) {
  int s;
  if (Failing("ocom", &s)) return Done("ocom", s);
  return Done("ocom", Fn<decltype(ocom)>("ocom")(lda));
}
PROBE_EXPORT int orol(OraLda* lda) {
  int s;
  if (Failing("orol", &s)) return Done("orol", s);
  return Done("orol", Fn<decltype(orol)>("orol")(lda));
}
PROBE_EXPORT int oopen(OraCda* cda, OraLda* lda, const char* dbn, int dbnl, int arsize,
                       const char* uid, int uidl) {
  return Done("oopen", Fn<decltype(oopen)>("oopen")(cda, lda, dbn, dbnl, arsize, uid, uidl));
}
PROBE_EXPORT int oclose(OraCda* cda) { return Done("oclose", Fn<decltype(oclose)>("oclose")(cda)); }
PROBE_EXPORT int oparse(OraCda* cda, const char* sql, int32_t len, int defflg, uint32_t lngflg) {
  const int s = Fn<decltype(oparse)>("oparse")(cda, sql, len, defflg, lngflg);
  return Done("oparse " + Text(sql, len), s);
}
PROBE_EXPORT int obndrv(OraCda* cda, const char* var, int varl, void* progv, int progvl, int ftype,
                        int scale, int16_t* indp, const char* fmt, int fmtl, int fmtt) {
  const int s = Fn<decltype(obndrv)>("obndrv")(cda, var, varl, progv, progvl, ftype, scale, indp,
                                               fmt, fmtl, fmtt);
  return Done("obndrv " + Text(var, varl), s);
}
PROBE_EXPORT int obndrn(OraCda* cda, int n, void* progv, int progvl, int ftype, int scale,
                        int16_t* indp, const char* fmt, int fmtl, int fmtt) {
  return Done("obndrn", Fn<decltype(obndrn)>("obndrn")(cda, n, progv, progvl, ftype, scale, indp,
                                                       fmt, fmtl, fmtt));
}
PROBE_EXPORT int oexec(OraCda* cda) { return Done("oexec", Fn<decltype(oexec)>("oexec")(cda)); }
PROBE_EXPORT int odescr(OraCda* cda, int pos, int32_t* dbsize, int16_t* dbtype, signed char* cbuf,
                        int32_t* cbufl, int32_t* dsize, int16_t* prec, int16_t* scale,
                        int16_t* nullok) {
  return Fn<decltype(odescr)>("odescr")(cda, pos, dbsize, dbtype, cbuf, cbufl, dsize, prec, scale,
                                        nullok);
}
PROBE_EXPORT int odefin(OraCda* cda, int pos, void* buf, int bufl, int ftype, int scale,
                        int16_t* indp, const char* fmt, int fmtl, int fmtt, uint16_t* rlen,
                        uint16_t* rcode) {
  return Fn<decltype(odefin)>("odefin")(cda, pos, buf, bufl, ftype, scale, indp, fmt, fmtl, fmtt,
                                        rlen, rcode);
}
namespace {
std::atomic<int> g_blocked_fetches{0};
}  // namespace

PROBE_EXPORT void kor_oraprobe_block_fetches(int n) { g_blocked_fetches = n; }

PROBE_EXPORT int ofen(OraCda* cda, int nrows) {
  const std::string what = "ofen " + std::to_string(nrows);
  if (g_blocked_fetches.load() > 0) {
    --g_blocked_fetches;
    return Done(what, ORA_STATUS_WOULD_BLOCK);
  }
  return Done(what, Fn<decltype(ofen)>("ofen")(cda, nrows));
}
PROBE_EXPORT int ofetch(OraCda* cda) { return Done("ofetch", Fn<decltype(ofetch)>("ofetch")(cda)); }
#ifndef KOR_PROBE_WITHOUT_OEXFET
PROBE_EXPORT int oexfet(OraCda* cda, uint32_t nrows, int cancel, int exact) {
  return Done("oexfet", Fn<decltype(oexfet)>("oexfet")(cda, nrows, cancel, exact));
}
#endif
PROBE_EXPORT int ocan(OraCda* cda) { return Done("ocan", Fn<decltype(ocan)>("ocan")(cda)); }
PROBE_EXPORT int oerhms(OraLda* lda, int16_t rcode, char* buf, int bufsiz) {
  const char* longer = std::getenv("KOR_ORAPROBE_LONG_ERROR");
  if (longer != nullptr && std::atoi(longer) == rcode && buf != nullptr && bufsiz > 0) {
    std::string text = "ORA-00054: resource busy and acquire with NOWAIT specified;";
    while (text.size() < 190) text += " the row is held";
    text.resize(190);
    text += "<end-of-it>";
    const int n = std::min<int>(static_cast<int>(text.size()), bufsiz - 1);
    std::memcpy(buf, text.data(), static_cast<size_t>(n));
    buf[n] = '\0';
    return n;
  }
  return Fn<decltype(oerhms)>("oerhms")(lda, rcode, buf, bufsiz);
}
PROBE_EXPORT void oermsg(int16_t rcode, char* buf) { Fn<decltype(oermsg)>("oermsg")(rcode, buf); }
