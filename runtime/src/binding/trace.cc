// _drv_TraceOp: one line per traced entry call, appended to the file the
// driver's state names (a relative name is taken from the current folder):
//
//   2024-05-01 12:34:56 Korvane NEXT file=ALF.DAT key=ALFKEY result=0 ticks=3
//
// With details on, a second line carries the record buffer in hexadecimal
// and as text (bytes outside 0x20..0x7E shown as '.'):
//
//     record 41 42 20 ... |AB ...|
#include <cstdio>
#include <ctime>
#include <string>

#include "binding.h"
#include "kor/services.h"

namespace kor::binding {

const char* OpName(int32_t op) {
  switch (op) {
    case 1: return "ADD";
    case 2: return "BOF";
    case 3: return "BUILD_FILE";
    case 4: return "APPEND";
    case 5: return "BUILD_INDEX";
    case 6: return "BUILD_KEY";
    case 7: return "CLOSE";
    case 8: return "COMMIT";
    case 9: return "COPY";
    case 10: return "CREATE";
    case 11: return "DELETE";
    case 12: return "DUPLICATE_FILE";
    case 13: return "EMPTY";
    case 14: return "EOF";
    case 15: return "GET_KEY";
    case 16: return "GET_POINTER";
    case 17: return "GET_KEY_POINTER";
    case 18: return "HOLD";
    case 19: return "HOLD_SECONDS";
    case 20: return "LOCK";
    case 21: return "LOCK_SECONDS";
    case 22: return "LOGOUT";
    case 23: return "NAME";
    case 24: return "NEXT";
    case 25: return "OPEN";
    case 26: return "PACK";
    case 27: return "POINTER_FILE";
    case 28: return "POINTER_KEY";
    case 29: return "FLUSH";
    case 30: return "PUT";
    case 31: return "PREVIOUS";
    case 32: return "RECORDS_FILE";
    case 33: return "RECORDS_KEY";
    case 36: return "RELEASE";
    case 37: return "REMOVE";
    case 38: return "RENAME";
    case 40: return "ROLLBACK";
    case 41: return "SET_FILE";
    case 42: return "SET_FILE_KEY";
    case 43: return "SET_FILE_POINTER";
    case 44: return "SET_KEY";
    case 45: return "SET_KEY_KEY";
    case 46: return "SET_KEY_POINTER";
    case 47: return "SET_KEY_KEY_POINTER";
    case 48: return "SHARE";
    case 49: return "SKIP";
    case 50: return "UNLOCK";
    case 52: return "BYTES";
    case 54: return "PUT_POINTER";
    case 56: return "STREAM";
    case 57: return "DUPLICATE_KEY";
    case 58: return "WATCH";
    case 60: return "SEND";
    case 61: return "POSITION_FILE";
    case 62: return "POSITION_KEY";
    case 63: return "RESET_FILE";
    case 64: return "RESET_KEY";
    case 65: return "NOMEMO";
    case 66: return "REGET_FILE";
    case 67: return "REGET_KEY";
    case 68: return "NULL";
    case 69: return "SETNULL";
    case 70: return "SETNONNULL";
    case 71: return "SET_PROPERTY";
    case 72: return "GET_PROPERTY";
    case 73: return "CURRENT_KEY";
    case 80: return "BUFFER";
    case 82: return "CLEAR";
    case 84: return "RESUME_DEFERRED";
    case 85: return "SET_KEY_PROPERTY";
    case 86: return "GET_KEY_PROPERTY";
    case 91: return "DRIVER_ENTRY";
    case 95: return "RECORDS_ABOVE";
    case 98: return "GETSTATE";
    case 99: return "RESTORESTATE";
    case 102: return "FREESTATE";
    case 104: return "DESTROY";
    default: return nullptr;
  }
}

namespace {

struct TraceView {
  const char* file_name;
  const char* trace_file;
  const char* record;
  uint32_t reclen;
  bool details;
};

template <class Head>
TraceView View(const Head* h) {
  return {h->file_name, h->trace_file, h->record, h->reclen, h->trace_details != 0};
}

std::string Details(const char* record, uint32_t len) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex, text;
  for (uint32_t i = 0; i < len; ++i) {
    const auto b = static_cast<unsigned char>(record[i]);
    if (i) hex += ' ';
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
    text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
  }
  return "    record " + hex + " |" + text + "|\r\n";
}

}  // namespace
}  // namespace kor::binding

extern "C" void _drv_TraceOp(void* drv_fcb, void* drv_kcb, const char* driver_name,
                             int32_t op, int32_t result, int32_t ticks) {
  using namespace kor::binding;
  if (drv_fcb == nullptr) return;
  TraceView v{};
  switch (StateBuild(drv_fcb)) {
    case 55: v = View(static_cast<const KorDrvFcbHead55*>(drv_fcb)); break;
    case 50: v = View(static_cast<const KorDrvFcbHead50*>(drv_fcb)); break;
    default: return;
  }
  if (v.trace_file == nullptr || *v.trace_file == '\0') return;

  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);

  std::string line = when;
  line += ' ';
  line += driver_name ? driver_name : "";
  line += ' ';
  if (const char* name = OpName(op))
    line += name;
  else
    line += "OP" + std::to_string(op);
  line += " file=";
  line += v.file_name ? v.file_name : "";
  if (drv_kcb != nullptr) {
    const auto* k = static_cast<const KorDrvKcbHead*>(drv_kcb);
    line += " key=";
    line += k->name ? k->name : "";
  }
  line += " result=" + std::to_string(result) + " ticks=" + std::to_string(ticks) + "\r\n";
  if (v.details && v.record != nullptr) line += Details(v.record, v.reclen);

  if (std::FILE* f = std::fopen(v.trace_file, "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}
