// Reports: bands laid on pages (headers, details, footers, page numbers),
// the range of kept pages, values through pictures; the printer dialog; and
// on the Qt backend, a PDF whose text pdftotext reads back with every
// Turkish letter, and the emblem drawn on the page.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kor/report.h"
#include "kor/services.h"
#include "kor/values.h"
#include "kor/window.h"
#include "platform/paths.h"
#include "qt_backend.h"
#include "ui_user.h"

namespace {

using kor::report::Align;
using kor::report::Band;
using kor::report::BandKind;
using kor::report::ItemKind;
using kor::report::ReportControl;
using kor::report::ReportDesc;

// Band ids and item ids share one numbering, and each band's items follow just after it.
// Registration refuses a band and an item that have the same id.
enum : int32_t {
  kHead = 1,
  kTitle,
  kEmblem,
  kRow = 10,
  kName,
  kAmount,
  kFoot = 20,
  kPageNo,
  kBig = 30,
  kBigText
};

// w and h default to 0 for items given only a position.
ReportControl item(int32_t id, ItemKind kind, std::string text, int32_t x, int32_t y, int32_t w = 0,
                   int32_t h = 0) {
  ReportControl c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  return c;
}

// A4 with 15 mm margins: a 300 header and a 100 footer leave 2270 for
// details, so 45 detail bands of 50 fit on a page.
void RegisterReports() {
  // Runs once per process, like the window registration, even though Compose calls this on every
  // use.
  static const bool done = [] {
    ReportDesc d;
    d.module = "KOLVARI$deneme";
    d.id = "P1$DOKUM";
    d.title = "Deneme Dökümü";
    Band head{kHead,
              BandKind::kHeader,
              300,
              {item(kTitle, ItemKind::kText, "ÇĞİÖŞÜ çğıöşü Listesi", 300, 50, 1500, 0),
               item(kEmblem, ItemKind::kImage, "emblem", 0, 0, 250, 250)}};
    head.controls[0].size = 14;
    head.controls[0].bold = true;
    Band row{kRow,
             BandKind::kDetail,
             50,
             {item(kName, ItemKind::kField, "", 0, 0, 1000, 50),
              item(kAmount, ItemKind::kField, "", 1200, 0, 600, 50)}};
    // Right-aligned through "n10.2": 46000.5 becomes " 46,000.50", ten characters with a thousands
    // comma and two decimals.
    row.controls[1].picture = "n10.2";
    row.controls[1].align = Align::kRight;
    Band foot{kFoot,
              BandKind::kFooter,
              100,
              {item(kPageNo, ItemKind::kPageNumber, "Sayfa ", 1300, 20, 500, 0)}};
    // The page number goes through "n03" after its text, so page 1 reads "Sayfa 001".
    foot.controls[0].picture = "n03";
    // 1000 high, with a single text item that has no size.
    Band big{kBig, BandKind::kDetail, 1000, {item(kBigText, ItemKind::kText, "Büyük", 0, 0)}};
    d.bands = {head, row, foot, big};
    EXPECT_TRUE(kor::report::RegisterReport(d));
    return true;
  }();
  (void)done;
}

struct Row {
  char name[20];
  char amount[6];  // DECIMAL(11,2)
};

// Opens the report with `rows` details numbered from 1.
KorReport* Compose(int32_t rows, int32_t first = 1, int32_t last = 0) {
  RegisterReports();
  // Looked up in lower case although registered in mixed case. The registration case's duplicate
  // check also ignores case.
  KorReport* r = Kor$propen("kolvari$deneme", "p1$dokum");
  // Static so the addresses bound to r stay valid after Compose returns. Each row overwrites it
  // before Kor$PRINTreport.
  static Row v;
  Kor$BINDreport(r, kName, v.name, KOR_T_STRING, sizeof v.name, 0);
  Kor$BINDreport(r, kAmount, v.amount, KOR_T_DECIMAL, sizeof v.amount, 2);
  // Set before any band is printed. As the range cases show, first 1 with last 0 keeps every page.
  Kor$PAGERANGE(r, first, last);
  for (int32_t i = 1; i <= rows; ++i) {
    std::memset(v.name, ' ', sizeof v.name);
    const std::string name = "\xD6\xF0renci " + std::to_string(i);  // Öğrenci
    std::memcpy(v.name, name.data(), name.size());
    // The amount is i * 1000 + 0.5, packed into 6 bytes with 2 decimals; for row 46 it is 46000.5.
    Kor$PackDecimal((std::to_string(i * 1000) + ".5").c_str(), v.amount, sizeof v.amount, 2);
    EXPECT_EQ(Kor$PRINTreport(r, kRow), 0);
  }
  // Ends the last page. Its return is the page count, which is 3 in the big-band case.
  Kor$ENDreport(r);
  return r;
}

// Prints on the scripted backend and returns the page numbers of its last print, or an empty list
// when nothing was printed.
std::vector<int32_t> Numbers(const KorReport* r) {
  std::vector<int32_t> out;
  kor::ui::ScriptedBackend& s = kor::ui::UseScriptedBackend();
  Kor$PRINTpages(const_cast<KorReport*>(r));
  if (!s.printed().empty()) out = s.printed().back().pages;
  return out;
}

TEST(ReportPages, BandsFillPagesWithHeadersFootersAndNumbers) {
  KorReport* r = Compose(100);  // 45 + 45 + 10
  EXPECT_EQ(Kor$REPORTPAGES(r), 3);
  EXPECT_EQ(Kor$REPORTLASTPAGE(r), 3);
  EXPECT_EQ(Numbers(r), (std::vector<int32_t>{1, 2, 3}));
  Kor$CLOSEreport(r);
}

TEST(ReportPages, PageTextInReadingOrder) {
  kor::ui::UseScriptedBackend();
  RegisterReports();
  // 46 rows: 45 fill page 1, and the 46th starts page 2.
  KorReport* r = Compose(46);
  struct Capture : kor::ui::ScriptedBackend {
    std::vector<std::string> texts;
    int32_t print(const kor::report::Document& doc, const kor::ui::PrintRequest&) override {
      for (const auto* p : doc.pages) texts.push_back(kor::report::PageText(*p));
      return 0;
    }
  };
  // SetBackend takes ownership, so cap keeps a reference to read the captured texts.
  auto owned = std::make_unique<Capture>();
  Capture& cap = *owned;
  kor::ui::SetBackend(std::move(owned));
  ASSERT_EQ(Kor$PRINTpages(r), 0);
  ASSERT_EQ(cap.texts.size(), 2u);
  // Header, 45 details with their values through the picture, the footer.
  std::string expect = "ÇĞİÖŞÜ çğıöşü Listesi\n";
  for (int i = 1; i <= 45; ++i) {
    const std::string plain = std::to_string(i * 1000) + ".50";
    std::string grouped = plain;
    // Puts a comma six characters from the end: "1000.50" becomes "1,000.50", then two spaces pad
    // it to the picture's 10.
    if (i * 1000 >= 1000) grouped.insert(grouped.size() - 6, ",");
    expect += "Öğrenci " + std::to_string(i) + "\n" + std::string(10 - grouped.size(), ' ') +
              grouped + "\n";
  }
  expect += "Sayfa 001\n";
  // The header's emblem adds no line, so page 1 is the title, 45 name and amount pairs, and the
  // footer.
  EXPECT_EQ(cap.texts[0], expect);
  EXPECT_EQ(cap.texts[1], "ÇĞİÖŞÜ çğıöşü Listesi\nÖğrenci 46\n 46,000.50\nSayfa 002\n");
  Kor$CLOSEreport(r);
}

// Only pages within the range are kept, numbered as a full print numbers
// them; "Tümü" keeps pages 1 to 99 of a longer report.
TEST(ReportPages, RangeKeepsOnlyItsPages) {
  struct Case {
    int32_t rows, first, last;
    std::vector<int32_t> kept;
  };
  std::vector<int32_t> all99;
  for (int i = 1; i <= 99; ++i) all99.push_back(i);
  // 100 rows make 3 pages, so the range 4 to 9 keeps none. 45 * 120 rows make 120 pages, of which
  // the range 1 to 99 keeps 99. No rows make no pages.
  const Case cases[] = {{100, 2, 3, {2, 3}},    {100, 3, 3, {3}},         {100, 4, 9, {}},
                        {100, 1, 0, {1, 2, 3}}, {45 * 120, 1, 99, all99}, {0, 1, 99, {}}};
  for (const Case& c : cases) {
    KorReport* r = Compose(c.rows, c.first, c.last);
    EXPECT_EQ(Kor$REPORTPAGES(r), static_cast<int32_t>(c.kept.size()))
        << c.rows << " " << c.first << "-" << c.last;
    // Numbers needs a printed job, so cases with an empty range check only the page count.
    if (!c.kept.empty()) {
      EXPECT_EQ(Numbers(r), c.kept) << c.rows << " " << c.first << "-" << c.last;
    }
    Kor$CLOSEreport(r);
  }
}

TEST(ReportPages, EndPageStartsANewPageAndBigBandsMoveOn) {
  // Opens the report directly with no binds and prints only the 1000-high band.
  RegisterReports();
  KorReport* r = Kor$propen("KOLVARI$deneme", "P1$DOKUM");
  Kor$PRINTreport(r, kBig);
  Kor$PRINTreport(r, kBig);
  Kor$PRINTreport(r, kBig);  // 3000 does not fit above the footer: page 2
  Kor$ENDPAGE(r);
  Kor$ENDPAGE(r);            // nothing begun: no empty page
  Kor$PRINTreport(r, kBig);  // page 3
  // A band id the report does not have.
  EXPECT_EQ(Kor$PRINTreport(r, 99), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(Kor$ENDreport(r), 3);
  Kor$CLOSEreport(r);
}

TEST(ReportPages, RegistrationRefusesUnusableDescriptions) {
  RegisterReports();
  ReportDesc again;
  again.module = "kolvari$DENEME";
  again.id = "p1$dokum";
  // The same module and id in another letter case, refused as a duplicate.
  EXPECT_FALSE(kor::report::RegisterReport(again));
  ReportDesc bad;
  bad.module = "M";
  bad.id = "R";
  bad.bands = {
      Band{1, BandKind::kDetail, 50, {item(1, ItemKind::kText, "x", 0, 0)}}};  // id 1 twice
  EXPECT_FALSE(kor::report::RegisterReport(bad));
  // Header 2000 plus detail 800 is 2800, which is more than the 2670 worked out above from header,
  // footer and detail space (300 + 100 + 2270).
  bad.bands = {Band{1, BandKind::kHeader, 2000, {}},
               Band{2, BandKind::kDetail, 800, {}}};  // taller than the body
  EXPECT_FALSE(kor::report::RegisterReport(bad));
  Kor$clearerror();
  // An unregistered id opens nothing and sets KOR_ERR_NOT_FOUND.
  EXPECT_EQ(Kor$propen("M", "YOK"), nullptr);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_NOT_FOUND);
}

// Runs each printing case on both backends. Reports are registered through Compose, not here.
class Printing : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { user_ = kor::test::MakeUser(GetParam()); }
  void TearDown() override {
    Wsl$CloseDown();
    user_.reset();
  }
  std::unique_ptr<kor::test::User> user_;
};

TEST_P(Printing, PrinterDialogCanBeCancelled) {
  // Cancelled first, confirmed second. When no title is given, the dialog's caption falls back to
  // "YAZICI SEÇİNİZ...".
  user_->AnswerPrinterDialog(false);
  user_->AnswerPrinterDialog(true);
  EXPECT_EQ(Kor$PRINTERDIALOG(nullptr), 0);
  EXPECT_EQ(Kor$PRINTERDIALOG("Yazıcı"), 1);
  EXPECT_EQ(user_->PrinterDialogs(), (std::vector<std::string>{"YAZICI SEÇİNİZ...", "Yazıcı"}));
}

TEST_P(Printing, PreviewOfNoPagesSaysSo) {
  // No rows print no page, so the preview shows a message instead and still returns 0.
  KorReport* r = Compose(0);
  EXPECT_EQ(Kor$PREVIEWreport(r), 0);
  ASSERT_EQ(user_->messages().size(), 1u);
  EXPECT_EQ(user_->messages()[0].text, "Gösterilecek sayfa yok...");
  Kor$CLOSEreport(r);
}

TEST_P(Printing, PreviewClosesWithEscape) {
  KorReport* r = Compose(100);
  // The next button and then Page Down move from page 1 to page 3, and the status is read before
  // Escape closes the preview.
  user_->click(KOR_PREVIEW_NEXT);
  user_->key(KOR_KEY_PAGEDOWN);
  std::string page;
  user_->then([&] { page = user_->status(1) + " " + user_->status(2); });
  user_->key(KOR_KEY_ESCAPE);
  EXPECT_EQ(Kor$PREVIEWreport(r), 0);
  EXPECT_EQ(page, "Sayfa 3 3 / 3");
  EXPECT_EQ(user_->PendingActions(), 0u);
  EXPECT_EQ(user_->starved(), 0);
  Kor$CLOSEreport(r);
}

INSTANTIATE_TEST_SUITE_P(Backends, Printing, ::testing::Values("scripted", "qt"),
                         [](const auto& info) { return std::string(info.param); });

// Runs pdftotext with -layout on path and returns its standard output. Errors are discarded, and a
// failed start gives an empty string.
std::string PdfText(const std::string& path) {
  std::string out;
  FILE* p = popen(("pdftotext -layout '" + path + "' - 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(QtReport, PdfHoldsTheTurkishTextOfEveryPage) {
  auto user = kor::test::MakeUser("qt");
  // 50 rows: 45 on page 1 and 5 on page 2, so there is no page 3.
  KorReport* r = Compose(50);
  const std::string path = (std::filesystem::current_path() / "liste.pdf").string();
  ASSERT_EQ(Kor$PDFreport(r, path.c_str()), 0);
  const std::string text = PdfText(path);
  EXPECT_NE(text.find("ÇĞİÖŞÜ çğıöşü Listesi"), std::string::npos) << text;
  // The trailing space keeps "Öğrenci 10" through "Öğrenci 19" from matching.
  EXPECT_NE(text.find("Öğrenci 1 "), std::string::npos);
  EXPECT_NE(text.find("Öğrenci 50"), std::string::npos);
  EXPECT_NE(text.find("50,000.50"), std::string::npos);
  EXPECT_NE(text.find("Sayfa 001"), std::string::npos);
  EXPECT_NE(text.find("Sayfa 002"), std::string::npos);
  EXPECT_EQ(text.find("Sayfa 003"), std::string::npos);
  // Two pages: pdftotext ends each page with a form feed.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2);
  // An empty file name is refused.
  EXPECT_EQ(Kor$PDFreport(r, ""), KOR_ERR_BAD_NAME);
  Kor$CLOSEreport(r);
  Wsl$CloseDown();
}

// The emblem is drawn in its colours where the header puts it, and nowhere
// else on the page's top left.
TEST(QtReport, EmblemIsDrawnOnThePage) {
  auto user = kor::test::MakeUser("qt");
  kor::report::Page page;
  kor::report::Item emblem;
  emblem.kind = ItemKind::kImage;
  emblem.text = "emblem";
  emblem.x = 100;
  emblem.y = 100;
  emblem.w = 400;
  emblem.h = 400;
  page.items.push_back(emblem);
  // At one pixel per millimetre, the emblem placed at 100 with size 400 covers pixels 10 to 50 on
  // each axis. The white check looks at pixels 60 to 100, which lie wholly outside it.
  QImage img(210, 297, QImage::Format_RGB32);  // a tenth of a millimetre is 0.1 px
  img.fill(Qt::white);
  {
    QPainter p(&img);
    kor::ui::qt::RenderPage(p, page, QRectF(0, 0, 210, 297));
  }
  int navy = 0, white_outside = 0;
  for (int y = 10; y < 50; ++y)
    for (int x = 10; x < 50; ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.blue() > c.red() + 40) ++navy;  // the seal's navy ring
    }
  for (int y = 60; y < 100; ++y)
    for (int x = 60; x < 100; ++x) white_outside += img.pixelColor(x, y) == QColor(Qt::white);
  // More than 200 of the 1600 pixels in the emblem's square must be navy, and all 1600 in the
  // outside square must be white.
  EXPECT_GT(navy, 200);
  EXPECT_EQ(white_outside, 40 * 40);
  // Inside its edge the seal is coloured, not the paper's white.
  EXPECT_NE(img.pixelColor(12, 30), QColor(Qt::white));
}

}  // namespace

namespace {

// A program chooses the Qt backend by name alone: the library is found
// beside the executable and installs itself.
TEST(QtBackendChoice, UseQtBackendLoadsTheLibrary) {
  // Returns 0 once the backend is loaded. The scripted backend is put back afterwards for later
  // cases.
  ASSERT_EQ(Kor$UseQtBackend(), 0);
  EXPECT_NE(dynamic_cast<kor::ui::qt::QtBackend*>(&kor::ui::backend()), nullptr);
  kor::ui::UseScriptedBackend();
}

}  // namespace
