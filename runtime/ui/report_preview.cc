// The preview of a report's kept pages, and printing them. The preview is a
// window of the runtime's own, drawn by whichever backend is in use, so its
// rules (wrapping from the last page to the first and back, the zoom steps,
// print then close) are the same under every backend.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "kor/report.h"
#include "kor/services.h"
#include "kor/window.h"
#include "report_internal.h"
#include "ui_internal.h"

namespace kor::report {
namespace {

using ui::ButtonRole;
using ui::ControlDesc;
using ui::ControlKind;

// The preview is registered and opened under this module and window pair; the window registry
// upper-cases both, so their case does not matter.
constexpr const char* kModule = "KOR$PREVIEW";
constexpr const char* kWindow = "P1$ONIZLEME";
// The controls take the public KOR_PREVIEW_ numbers as their ids, so a value from Kor$ACCEPTED can
// be matched directly in the switch below.
enum : int32_t {
  kView = KOR_PREVIEW_PAGE,
  kPrevious = KOR_PREVIEW_PREVIOUS,
  kNext = KOR_PREVIEW_NEXT,
  kEnlarge = KOR_PREVIEW_ENLARGE,
  kReduce = KOR_PREVIEW_REDUCE,
  kPrint = KOR_PREVIEW_PRINT,
  kClose = KOR_PREVIEW_CLOSE
};

// call_once registers the description only once per process, even with concurrent callers; a
// second RegisterWindow under the same key would be refused.
void RegisterPreviewWindow() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::WindowDesc d;
    d.module = kModule;
    d.id = kWindow;
    d.title = "Önizleme";
    d.status_zones = 2;
    auto add = [&d](int32_t id, ControlKind kind, const char* text,
                    ButtonRole role = ButtonRole::kNone) {
      ControlDesc c;
      c.id = id;
      c.kind = kind;
      c.text = text;
      c.role = role;
      d.controls.push_back(std::move(c));
    };
    add(kView, ControlKind::kPage, "");
    add(kPrevious, ControlKind::kButton, "Ö&nceki Sayfa");
    add(kNext, ControlKind::kButton, "&Sonraki Sayfa", ButtonRole::kDefault);
    add(kEnlarge, ControlKind::kButton, "&Büyüt");
    add(kReduce, ControlKind::kButton, "&Küçült");
    add(kPrint, ControlKind::kButton, "&Yazdır");
    add(kClose, ControlKind::kButton, "K&apat", ButtonRole::kCancel);
    ui::RegisterWindow(std::move(d));
  });
}

// A page's size on the screen at the start: its size in points (A4 is 595
// by 842), which fits a usual screen.
int32_t points(int32_t tenths_mm) {
  // Tenths of a millimetre become points at 254 tenths and 72 points to the inch: A4's 2100 by
  // 2970 gives 595.3 and 841.9, rounded to 595 by 842.
  return static_cast<int32_t>(std::lround(tenths_mm / 254.0 * 72.0));
}

int32_t scaled(int32_t v, double factor) {
  // The floor of 10 keeps repeated reducing from reaching zero: 11 * 0.9 = 9.9 rounds to 10, and
  // 10 stays 10.
  return std::max<int32_t>(10, static_cast<int32_t>(std::lround(v * factor)));
}

}  // namespace
}  // namespace kor::report

extern "C" {

int32_t Kor$PREVIEWreport(KorReport* r) {
  using namespace kor::report;
  if (r == nullptr) return 0;
  // With no kept page, nothing is opened and 0 is returned; this also guards the kept[0] read
  // below.
  if (r->kept.empty()) {
    Kor$MessageBox("Gösterilecek sayfa yok...", "Dikkat", KOR_ICON_EXCLAMATION, "", 1);
    return 0;
  }
  RegisterPreviewWindow();
  KorWindow* w = Kor$pwopen(kModule, kWindow);
  if (w == nullptr) return 0;
  Kor$OPENwindow(w);
  if (!r->desc->title.empty())
    Kor$SETPROP(0, KOR_PROP_TEXT, ("Önizleme - " + r->desc->title).c_str());
  const int32_t n = static_cast<int32_t>(r->kept.size());
  int32_t index = 0;
  kor::ui::ControlState* view = w->control(kView);
  // The view's size starts from the first kept page; zooming later scales this size, and paging
  // never resets it, so the zoom carries over to every page.
  view->width = points(r->kept[0]->width);
  view->height = points(r->kept[0]->height);
  // choice is the 1-based position among the kept pages, and value is the page's own number; these
  // differ when a page range dropped pages. With pages 3 to 5 kept, the first shows "Sayfa 3" and
  // "1 / 3".
  auto show = [&] {
    view->page = r->kept[static_cast<size_t>(index)];
    view->choice = index + 1;
    view->value = std::to_string(view->page->number);
    Kor$STATUS(1, ("Sayfa " + view->value).c_str());
    Kor$STATUS(2, (std::to_string(index + 1) + " / " + std::to_string(n)).c_str());
    kor::ui::backend().refresh(*w, kView);
  };
  int32_t printed = 0;
  // The first page is shown only when the open-window event arrives; the loop ends when Kor$ACCEPT
  // returns 0.
  while (int32_t e = Kor$ACCEPT()) {
    int32_t action = 0;
    if (e == KOR_EVENT_OPENWINDOW) show();
    if (e == KOR_EVENT_ACCEPTED) action = Kor$ACCEPTED();
    if (e == KOR_EVENT_ALERTKEY && Kor$KEYCODE() == KOR_KEY_PAGEDOWN) action = kNext;
    if (e == KOR_EVENT_ALERTKEY && Kor$KEYCODE() == KOR_KEY_PAGEUP) action = kPrevious;
    switch (action) {
      case kNext:
        // Paging wraps around. With n = 3, next from index 2 gives 0, and previous from 0 gives (0
        // + 3 - 1) % 3 = 2. Adding n first keeps the operand of % from going negative.
        index = (index + 1) % n;
        show();
        break;
      case kPrevious:
        index = (index + n - 1) % n;
        show();
        break;
      case kEnlarge:
      case kReduce: {
        // Each step changes the size by 10 percent: a width of 600 becomes 660 when enlarged and
        // 540 when reduced.
        const double f = action == kEnlarge ? 1.1 : 0.9;
        view->width = scaled(view->width, f);
        view->height = scaled(view->height, f);
        kor::ui::backend().refresh(*w, kView);
        break;
      }
      case kPrint:
        // Only a successful print sets the result to 1 and closes the preview. On failure the
        // window stays open, and the error has already been recorded by Kor$PRINTpages.
        if (Kor$PRINTpages(r) == 0) {
          printed = 1;
          Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
        }
        break;
      case kClose: Kor$POST(KOR_EVENT_CLOSEWINDOW, 0); break;
      default: break;
    }
  }
  // Dropping the view's share of the page leaves the report as the only owner of its kept pages.
  view->page.reset();
  Kor$CLOSEwindow(w);
  return printed;
}

int32_t Kor$PRINTERDIALOG(const char* caption) {
  const std::string text = caption == nullptr || *caption == '\0' ? "YAZICI SEÇİNİZ..." : caption;
  return kor::ui::backend().PrinterDialog(text) ? 1 : 0;
}

int32_t Kor$PRINTpages(KorReport* r) {
  if (r == nullptr) return KOR_ERR_NOT_FOUND;
  // Every kept page is printed with a default request; a nonzero result is recorded as the
  // runtime's error and also returned.
  const int32_t rc = kor::ui::backend().print(kor::report::DocumentOf(*r), {});
  if (rc != 0) Kor$seterror(rc);
  return rc;
}

int32_t Kor$PDFreport(KorReport* r, const char* path) {
  if (r == nullptr) return KOR_ERR_NOT_FOUND;
  if (path == nullptr || *path == '\0') {
    Kor$seterror(KOR_ERR_BAD_NAME);
    return KOR_ERR_BAD_NAME;
  }
  kor::ui::PrintRequest to;
  to.pdf_path = path;
  // The PDF is built from the same document as a print; the only difference is that the request
  // names the output path.
  const int32_t rc = kor::ui::backend().print(kor::report::DocumentOf(*r), to);
  if (rc != 0) Kor$seterror(rc);
  return rc;
}

}  // extern "C"
