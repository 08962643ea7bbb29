/*
 * kor/report.h — the host runtime's report and printing services.
 *
 * A report is declared once as bands (a page header, detail lines, a page
 * footer...) whose controls sit at fixed places inside the band. A procedure
 * opens it, binds its variables and prints bands one at a time; the runtime
 * lays them on pages:
 *
 *   KorReport* r = Kor$propen("KOLVARI$sinif", "P1$DOKUM");
 *   Kor$BINDreport(r, kAdi, ogr_adi, KOR_T_STRING, 20, 0);
 *   Kor$PAGERANGE(r, 1, 99);
 *   while (...next row...) Kor$PRINTreport(r, kDetay);
 *   Kor$ENDreport(r);
 *   Kor$PREVIEWreport(r);   // next, previous, enlarge, reduce, print, close
 *   Kor$CLOSEreport(r);
 *
 * A page starts with its header bands and ends with its footer bands at the
 * foot of the page; a detail band that does not fit above the footers starts
 * a new page. Pages are numbered from 1 whether they are kept or not; only
 * the pages within the range are kept. The same kept pages go to the preview,
 * the printer and PDF.
 *
 * Text: static texts of a description are UTF-8; bound variables hold ANSI
 * (1254) bytes and are shown through the control's picture, as in windows.
 */
#ifndef KOR_REPORT_H
#define KOR_REPORT_H

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <string_view>
#include <vector>
extern "C" {
#endif

typedef struct KorReport KorReport;

/* Loads a registered report description and opens it with no pages; NULL
 * (KOR_ERR_NOT_FOUND) when none has these identifiers (any case). */
KorReport* Kor$propen(const char* module, const char* report);
/* Binds a control to a program variable (as Kor$BINDcontrol does). */
void Kor$BINDreport(KorReport* r, int32_t control, void* address, int32_t type, int32_t size,
                    int32_t places);
/* Sets the text a control prints (UTF-8), for controls without a variable. */
void Kor$SETREPORTTEXT(KorReport* r, int32_t control, const char* text);
/* Keeps only pages first..last (from 1); the default keeps every page. */
void Kor$PAGERANGE(KorReport* r, int32_t first, int32_t last);
/* Prints a band with the current values of its controls. 0, or
 * KOR_ERR_NOT_FOUND for a band the report does not have. */
int32_t Kor$PRINTreport(KorReport* r, int32_t band);
/* Ends the current page: the next band starts a new one. */
void Kor$ENDPAGE(KorReport* r);
/* Ends the last page; returns the number of kept pages. */
int32_t Kor$ENDreport(KorReport* r);
/* Number of pages kept so far, and the number of the last page begun. */
int32_t Kor$REPORTPAGES(const KorReport* r);
int32_t Kor$REPORTLASTPAGE(const KorReport* r);
/* Shows the kept pages in the preview window, from page 1: next (after the
 * last comes the first), previous (before the first comes the last), enlarge
 * and reduce (the page image's width and height times 1.1 and 0.9), print
 * (the kept pages go to the printer, then the preview closes) and close.
 * Returns 1 when the pages were printed, else 0. */
int32_t Kor$PREVIEWreport(KorReport* r);
/* The preview window's controls, for programs that script it. */
enum KorPreviewControl {
  KOR_PREVIEW_PAGE = 1,
  KOR_PREVIEW_PREVIOUS,
  KOR_PREVIEW_NEXT,
  KOR_PREVIEW_ENLARGE,
  KOR_PREVIEW_REDUCE,
  KOR_PREVIEW_PRINT,
  KOR_PREVIEW_CLOSE
};
/* The printer dialog with this caption ("" or NULL: "YAZICI SEÇİNİZ...");
 * 1 when a printer was chosen (used from then on), 0 when cancelled. */
int32_t Kor$PRINTERDIALOG(const char* caption);
/* Sends the kept pages to the printer; 0 or a runtime error code. */
int32_t Kor$PRINTpages(KorReport* r);
/* Writes the kept pages as a PDF file; 0 or a runtime error code. */
int32_t Kor$PDFreport(KorReport* r, const char* path);
/* Frees the report and its pages. */
void Kor$CLOSEreport(KorReport* r);

#ifdef __cplusplus
}

namespace kor::report {

/* Lengths on a page are in tenths of a millimetre from the page's top left
 * corner; font sizes in points. */
enum class Align : uint8_t { kLeft, kCenter, kRight };

/* ---- the description ---- */

enum class BandKind : uint8_t {
  kHeader,  // at the top of every page
  kDetail,  // printed by the program, as many as it likes
  kFooter,  // at the foot of every page
};

enum class ItemKind : uint8_t {
  kText,        // a fixed text, or what Kor$SETREPORTTEXT set
  kField,       // a bound variable through the picture
  kPageNumber,  // the page's number through the picture ("" = plain)
  kLine,        // from (x, y) to (x + w, y + h)
  kBox,         // a frame
  kImage,       // a picture file, or "emblem": the university's emblem
};

struct ReportControl {
  int32_t id = 0;  // unique in the report (bands included), > 0
  ItemKind kind = ItemKind::kText;
  std::string text;                    // fixed text; image: the file name or "emblem"
  std::string picture;                 // fields and page numbers
  int32_t x = 0, y = 0, w = 0, h = 0;  // inside the band
  Align align = Align::kLeft;
  int32_t size = 10;  // points
  bool bold = false;
  int32_t pen = 3;  // lines and boxes: width in tenths of a millimetre
};

struct Band {
  int32_t id = 0;
  BandKind kind = BandKind::kDetail;
  int32_t height = 50;
  std::vector<ReportControl> controls;
};

struct ReportDesc {
  std::string module;  // "KOLVARI$sinif"
  std::string id;      // "P1$DOKUM"
  std::string title;
  int32_t width = 2100, height = 2970;  // A4 portrait
  int32_t margin = 150;                 // every side
  std::vector<Band> bands;
};

// false when the identifiers are taken or the description is unusable
// (duplicate or non-positive ids, a band higher than the page's body).
bool RegisterReport(ReportDesc desc);
const ReportDesc* FindReport(std::string_view module, std::string_view id);

/* ---- pages, as every backend draws them ---- */

struct Item {
  ItemKind kind = ItemKind::kText;     // kField and kPageNumber come as kText
  int32_t x = 0, y = 0, w = 0, h = 0;  // on the page
  std::string text;                    // UTF-8
  Align align = Align::kLeft;
  int32_t size = 10;
  bool bold = false;
  int32_t pen = 3;
};

struct Page {
  int32_t number = 0;
  int32_t width = 2100, height = 2970;
  std::vector<Item> items;
};

struct Document {
  std::string title;
  std::vector<const Page*> pages;
};

// Every text of a page in reading order (top to bottom, left to right), one
// line per item: what a person reads off the page, for tests and tools.
std::string PageText(const Page& page);

}  // namespace kor::report
#endif /* __cplusplus */

#endif /* KOR_REPORT_H */
