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
#include "kor/op_table.h"
#include "kor/services.h"

namespace kor::binding {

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

extern "C" void _drv_TraceOp(void* drv_fcb, void* drv_kcb, const char* driver_name, int32_t op,
                             int32_t result, int32_t ticks) {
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
  if (const char* name = kor::OpName(op))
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
