// Report internals shared by the files of runtime/ui that compose, preview
// and print reports:
//   reports.cc         descriptions, laying bands on pages, the range of kept pages
//   report_preview.cc  the preview window
//   printing.cc        the printer dialog, printing and PDF
#ifndef KOR_UI_REPORT_INTERNAL_H
#define KOR_UI_REPORT_INTERNAL_H

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kor/abi.h"
#include "kor/report.h"

// An open report: its description, the values its controls print, the page
// being laid and the pages kept.
struct KorReport {
  explicit KorReport(const kor::report::ReportDesc* d) : desc(d) {}

  struct Binding {
    int32_t control = 0;
    void* address = nullptr;
    KorField field{};
  };

  const kor::report::ReportDesc* desc;
  std::vector<Binding> bindings;
  std::map<int32_t, std::string> texts;  // Kor$SETREPORTTEXT
  int32_t first = 1, last = INT32_MAX;   // pages kept
  // shared: a preview shows a kept page while the report owns it.
  std::vector<std::shared_ptr<kor::report::Page>> kept;
  std::unique_ptr<kor::report::Page> current;  // being laid
  int32_t cursor = 0;                          // where the next band goes
  bool has_detail = false;                     // the current page holds a band the program printed
  int32_t last_number = 0;                     // number of the last page begun
};

namespace kor::report {

// The kept pages as one document (the report's title).
Document DocumentOf(const KorReport& r);

}  // namespace kor::report

#endif
