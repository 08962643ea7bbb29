// Report descriptions, registered under their module and report identifiers,
// and the laying of bands on pages: headers at the top of each page, footers
// at its foot, detail bands in between, a new page when the next band does
// not fit above the footers. Pages outside the kept range are numbered but
// dropped, so "pages 3 to 5" of a listing are the pages a full print would
// number 3 to 5.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kor/report.h"
#include "kor/services.h"
#include "kor/values.h"
#include "report_internal.h"
#include "ui_internal.h"

namespace kor::report {
namespace {

// The '\n' between the parts keeps module and id apart, so "AB" with "C" and "A" with "BC" give
// different keys.
std::string KeyOf(std::string_view module, std::string_view id) {
  std::string k;
  for (char c : module) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  k += '\n';
  for (char c : id) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

struct Registry {
  std::mutex mu;
  // unique_ptr keeps each description at a fixed address, which matters because an open KorReport
  // holds a pointer to it.
  std::map<std::string, std::unique_ptr<ReportDesc>> reports;
};

Registry& registry() {
  static Registry r;
  return r;
}

int32_t TotalHeight(const ReportDesc& d, BandKind kind) {
  int32_t h = 0;
  for (const Band& b : d.bands)
    if (b.kind == kind) h += b.height;
  return h;
}

int32_t BodyBottom(const ReportDesc& d) { return d.height - d.margin; }
// Footers stack upward from the bottom margin. With height 2970, margin 100 and footers of 150 and
// 50, the body ends at 2870 and the footers start at 2670.
int32_t FooterTop(const ReportDesc& d) { return BodyBottom(d) - TotalHeight(d, BandKind::kFooter); }

const Band* FindBand(const ReportDesc& d, int32_t id) {
  for (const Band& b : d.bands)
    if (b.id == id) return &b;
  return nullptr;
}

std::string ControlText(const KorReport& r, const ReportControl& c, int32_t page_number) {
  // Text set by Kor$SETREPORTTEXT overrides every kind of control. A field prints its bound value
  // through its picture, or empty text when unbound. A page number prints its text as a prefix,
  // followed by the number, formatted by the picture when FormatPicture succeeds.
  if (auto it = r.texts.find(c.id); it != r.texts.end()) return it->second;
  switch (c.kind) {
    case ItemKind::kField:
      for (const KorReport::Binding& b : r.bindings)
        if (b.control == c.id)
          return ui::ShownText(b.field, static_cast<const char*>(b.address), c.picture);
      return "";
    case ItemKind::kPageNumber: {
      const std::string n = std::to_string(page_number);
      if (c.picture.empty()) return c.text + n;
      const auto formatted = FormatPicture(n, c.picture);
      return c.text + (formatted ? *formatted : n);
    }
    default: return c.text;
  }
}

void place(KorReport& r, const Band& band, int32_t top) {
  Page& page = *r.current;
  for (const ReportControl& c : band.controls) {
    Item it;
    // Fields and page numbers become plain text, because their text is resolved here. Bound values
    // are therefore read at the moment the band is placed.
    it.kind =
        c.kind == ItemKind::kField || c.kind == ItemKind::kPageNumber ? ItemKind::kText : c.kind;
    it.x = r.desc->margin + c.x;
    it.y = top + c.y;
    it.w = c.w;
    it.h = c.h;
    it.align = c.align;
    it.size = c.size;
    it.bold = c.bold;
    it.pen = c.pen;
    it.text = c.kind == ItemKind::kLine || c.kind == ItemKind::kBox
                  ? std::string()
                  : ControlText(r, c, page.number);
    page.items.push_back(std::move(it));
  }
}

// Every begun page takes the next number, even one outside the kept range, so numbering matches a
// full print. Headers stack down from the top margin, and the cursor is left below them for detail
// bands.
void BeginPage(KorReport& r) {
  r.current = std::make_unique<Page>();
  r.current->number = ++r.last_number;
  r.current->width = r.desc->width;
  r.current->height = r.desc->height;
  r.cursor = r.desc->margin;
  r.has_detail = false;
  for (const Band& b : r.desc->bands) {
    if (b.kind != BandKind::kHeader) continue;
    place(r, b, r.cursor);
    r.cursor += b.height;
  }
}

void FinishPage(KorReport& r) {
  // With no page in progress this does nothing, so a second Kor$ENDPAGE, or Kor$ENDreport after
  // one, adds no empty page.
  if (!r.current) return;
  int32_t y = FooterTop(*r.desc);
  for (const Band& b : r.desc->bands) {
    if (b.kind != BandKind::kFooter) continue;
    place(r, b, y);
    y += b.height;
  }
  const int32_t n = r.current->number;
  // A finished page is kept only when its number is within first..last; the others are laid out
  // and then discarded. current is cleared either way, so the next band begins a fresh page.
  if (n >= r.first && n <= r.last) r.kept.push_back(std::shared_ptr<Page>(std::move(r.current)));
  r.current.reset();
}

}  // namespace

bool RegisterReport(ReportDesc desc) {
  if (desc.module.empty() || desc.id.empty() || desc.width <= 2 * desc.margin ||
      desc.height <= 2 * desc.margin)
    return false;
  // Bands and controls share one id set, so a control may not reuse a band's id, and every id must
  // be positive.
  std::set<int32_t> ids;
  for (const Band& b : desc.bands) {
    if (b.id <= 0 || b.height <= 0 || !ids.insert(b.id).second) return false;
    for (const ReportControl& c : b.controls)
      if (c.id <= 0 || !ids.insert(c.id).second) return false;
  }
  const int32_t fixed = TotalHeight(desc, BandKind::kHeader) + TotalHeight(desc, BandKind::kFooter);
  const int32_t body = desc.height - 2 * desc.margin;
  // Every detail band must fit on one page together with all headers and footers. With body 2770,
  // headers 300 and footers 200, detail bands may be up to 2270. Headers and footers alone
  // exceeding the body are refused too.
  for (const Band& b : desc.bands)
    if (fixed + (b.kind == BandKind::kDetail ? b.height : 0) > body) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::string k = KeyOf(desc.module, desc.id);
  // A duplicate key is refused; the first registration stays in place.
  if (r.reports.count(k) != 0) return false;
  r.reports.emplace(std::move(k), std::make_unique<ReportDesc>(std::move(desc)));
  return true;
}

const ReportDesc* FindReport(std::string_view module, std::string_view id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.reports.find(KeyOf(module, id));
  return it == r.reports.end() ? nullptr : it->second.get();
}

std::string PageText(const Page& page) {
  std::vector<const Item*> texts;
  for (const Item& it : page.items)
    if (it.kind == ItemKind::kText && !it.text.empty()) texts.push_back(&it);
  // Text items are ordered by top, then by left, one per line; stable_sort keeps items at the same
  // spot in the order they were placed.
  std::stable_sort(texts.begin(), texts.end(), [](const Item* a, const Item* b) {
    return a->y != b->y ? a->y < b->y : a->x < b->x;
  });
  std::string out;
  for (const Item* it : texts) out += it->text + "\n";
  return out;
}

// The document borrows raw pointers from kept, so it is valid only while the report is alive and
// its kept pages are unchanged.
Document DocumentOf(const KorReport& r) {
  Document d;
  d.title = r.desc->title;
  for (const auto& p : r.kept) d.pages.push_back(p.get());
  return d;
}

}  // namespace kor::report

using kor::report::Band;
using kor::report::BandKind;

extern "C" {

KorReport* Kor$propen(const char* module, const char* report) {
  const kor::report::ReportDesc* d =
      kor::report::FindReport(module ? module : "", report ? report : "");
  if (d == nullptr) {
    Kor$seterror(KOR_ERR_NOT_FOUND);
    return nullptr;
  }
  return std::make_unique<KorReport>(d).release();
}

void Kor$BINDreport(KorReport* r, int32_t control, void* address, int32_t type, int32_t size,
                    int32_t places) {
  if (r == nullptr || address == nullptr || size <= 0) return;
  KorReport::Binding b;
  b.control = control;
  b.address = address;
  b.field.type = static_cast<uint8_t>(type);
  b.field.size = static_cast<uint32_t>(size);
  b.field.places = static_cast<uint16_t>(std::max(places, 0));
  // digits is derived from the size as 2 * size - 1; size 4 gives 7.
  b.field.digits = static_cast<uint16_t>(2 * size - 1);
  b.field.label = b.field.name = b.field.picture = b.field.options = b.field.comment = "";
  // Rebinding a control replaces its binding in place, so ControlText never sees two bindings for
  // one control.
  auto it = std::find_if(r->bindings.begin(), r->bindings.end(),
                         [control](const KorReport::Binding& x) { return x.control == control; });
  if (it != r->bindings.end())
    *it = b;
  else
    r->bindings.push_back(b);
}

void Kor$SETREPORTTEXT(KorReport* r, int32_t control, const char* text) {
  if (r != nullptr) r->texts[control] = text == nullptr ? "" : text;
}

void Kor$PAGERANGE(KorReport* r, int32_t first, int32_t last) {
  if (r == nullptr) return;
  // A first page below 1 is raised to 1, and a last page below 1 removes the upper bound. The
  // range is checked when each page finishes.
  r->first = std::max(first, 1);
  r->last = last < 1 ? INT32_MAX : last;
}

int32_t Kor$PRINTreport(KorReport* r, int32_t band) {
  if (r == nullptr) return KOR_ERR_NOT_FOUND;
  const Band* b = kor::report::FindBand(*r->desc, band);
  if (b == nullptr) {
    Kor$seterror(KOR_ERR_NOT_FOUND);
    return KOR_ERR_NOT_FOUND;
  }
  if (!r->current) kor::report::BeginPage(*r);
  // A new page begins only when the current page already holds a band, so the first band on a page
  // is always placed. With footers starting at 2670, a cursor of 2600 and a band of 100, the total
  // of 2700 forces a new page.
  if (r->has_detail && r->cursor + b->height > kor::report::FooterTop(*r->desc)) {
    kor::report::FinishPage(*r);
    kor::report::BeginPage(*r);
  }
  kor::report::place(*r, *b, r->cursor);
  r->cursor += b->height;
  r->has_detail = true;
  return 0;
}

void Kor$ENDPAGE(KorReport* r) {
  if (r != nullptr) kor::report::FinishPage(*r);
}

int32_t Kor$ENDreport(KorReport* r) {
  if (r == nullptr) return 0;
  kor::report::FinishPage(*r);
  // This returns the number of kept pages, not the number laid out; Kor$REPORTLASTPAGE gives the
  // latter.
  return static_cast<int32_t>(r->kept.size());
}

int32_t Kor$REPORTPAGES(const KorReport* r) {
  return r == nullptr ? 0 : static_cast<int32_t>(r->kept.size());
}
int32_t Kor$REPORTLASTPAGE(const KorReport* r) { return r == nullptr ? 0 : r->last_number; }

// Taking ownership deletes the report when the scope ends; a null pointer is allowed.
void Kor$CLOSEreport(KorReport* r) { std::unique_ptr<KorReport> owned(r); }

}  // extern "C"
