// The sample module end to end on both backends: a browse list filled with
// its progress bar, the form adding and changing a student, sorting by tab,
// and the printed listing with its page choice, preview and printing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kor/report.h"
#include "kor/values.h"
#include "kor/window.h"
#include "platform/paths.h"
#include "sample_module.h"
#include "ui_user.h"

namespace {

using namespace kor::sample;

// The text of a PDF file as pdftotext reads it.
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

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Sample : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    RegisterSample();
    user_ = kor::test::MakeUser(GetParam());
  }
  void TearDown() override {
    Wsl$CloseDown();
    user_.reset();
  }
  bool qt() const { return std::string(GetParam()) == "qt"; }
  std::unique_ptr<kor::test::User> user_;
};

TEST_P(Sample, BrowseAddChangeAndSort) {
  Table t = MakeTable(130);
  std::vector<std::vector<std::string>> filled, sorted;
  std::string bar, count;
  user_->then([&] {
    filled = user_->rows(kBrowseList);
    bar = user_->shown(kBrowseBar);
    count = user_->status(2);
  });
  // Insert opens an empty form; the new student is typed and saved with Enter.
  user_->key(KOR_KEY_INSERT, kBrowseList);
  user_->type(kFormNo, "131");
  user_->type(kFormName, "Şükrü Öztürk");
  user_->type(kFormUnit, "3");
  user_->type(kFormDate, "01/10/2024");
  user_->key(KOR_KEY_ENTER);
  // A double click changes the second student.
  user_->DoubleClick(kBrowseList, 2);
  user_->type(kFormName, "Ayşe Çelik");
  user_->click(kFormSave);
  // "Ekle" with a number that is taken: the form says so and stays; İptal leaves.
  user_->click(kBrowseAdd);
  user_->type(kFormNo, "5");
  user_->type(kFormName, "Deniz");
  user_->click(kFormSave);
  user_->click(kFormCancel);
  user_->select(kBrowseTabs, 2);
  user_->then([&] { sorted = user_->rows(kBrowseList); });
  user_->click(kBrowseExit);
  BrowseStudents(t);

  ASSERT_EQ(filled.size(), 130u);
  EXPECT_EQ(filled[0], (std::vector<std::string>{"00001", "Ilgın Şahin", "02", "02/09/2021"}));
  EXPECT_EQ(bar, "10");  // 130 rows: the bar went back to 0 at 60 and 120
  EXPECT_EQ(count, "130 Kayıt");
  EXPECT_EQ(t.log, (std::vector<std::string>{"ekle 131", "düzelt 2"}));
  ASSERT_EQ(t.rows.size(), 131u);
  EXPECT_EQ(t.rows.back().name, "\xDE\xFCkr\xFC \xD6zt\xFCrk");
  EXPECT_EQ(t.rows.back().unit, 3);
  EXPECT_EQ(t.rows.back().registered, Kor$DATE(10, 1, 2024));
  EXPECT_EQ(t.rows[1].name,
            "Ay\xFE"
            "e \xC7"
            "elik");
  ASSERT_EQ(user_->messages().size(), 1u);
  EXPECT_EQ(user_->messages()[0].text, "Bu numara ile kayıtlı bir öğrenci var...");
  // Sorted by name in Turkish order: Ayşe before Çağrı before Doğan.
  ASSERT_EQ(sorted.size(), 131u);
  EXPECT_EQ(sorted[0][1].rfind("Ayşe", 0), 0u);
  std::vector<std::string> names;
  for (const auto& r : sorted) names.push_back(r[1]);
  const auto at = [&names](const std::string& prefix) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].rfind(prefix, 0) == 0) return i;
    return names.size();
  };
  EXPECT_LT(at("Ayşe"), at("Çağrı"));
  EXPECT_LT(at("Çağrı"), at("Doğan"));
  EXPECT_LT(at("Gül"), at("Ilgın"));
  EXPECT_LT(at("Ilgın"), at("İsmail"));
}

TEST_P(Sample, PrintedListingWithPageChoiceAndPreview) {
  Table t = MakeTable(130);  // 38 students a page: 4 pages
  std::vector<std::string> views, pages;
  auto look = [&] {
    user_->then([&] {
      views.push_back(user_->shown(KOR_PREVIEW_PAGE));
      pages.push_back(user_->status(1));
    });
  };
  const std::string pdf = kor::platform::JoinPath(kor::platform::KorHome(), "yazici.pdf");
  std::string first_print;
  user_->select(kSelectPages, 2);
  user_->type(kSelectFirst, "3");
  user_->type(kSelectLast, "2");
  user_->click(kSelectPrepare);
  user_->type(kSelectFirst, "0");
  user_->type(kSelectLast, "0");
  user_->click(kSelectPrepare);
  user_->select(kSelectPages, 1);
  user_->click(kSelectPrepare);
  look();
  for (int i = 0; i < 4; ++i) user_->click(KOR_PREVIEW_NEXT);
  look();  // after the last page comes the first
  user_->click(KOR_PREVIEW_PREVIOUS);
  look();  // before the first page comes the last
  user_->click(KOR_PREVIEW_ENLARGE);
  look();
  user_->click(KOR_PREVIEW_REDUCE);
  look();
  user_->click(KOR_PREVIEW_PRINT);
  user_->then([&] { first_print = PdfText(pdf); });
  user_->select(kSelectPages, 2);
  user_->type(kSelectFirst, "2");
  user_->type(kSelectLast, "3");
  user_->click(kSelectPrepare);
  user_->click(KOR_PREVIEW_PRINT);
  user_->click(kSelectExit);
  PrintStudents(t);

  const auto shown = user_->messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "İlk sayfa son sayfadan büyük olamaz...");
  EXPECT_EQ(shown[1].text, "Sıfırdan büyük değer giriniz...");
  EXPECT_EQ(pages,
            (std::vector<std::string>{"Sayfa 1", "Sayfa 1", "Sayfa 4", "Sayfa 4", "Sayfa 4"}));
  EXPECT_EQ(views,
            (std::vector<std::string>{"595x842", "595x842", "595x842", "655x926", "590x833"}));
  if (!qt()) {
    auto& script = static_cast<kor::ui::ScriptedBackend&>(kor::ui::backend());
    ASSERT_EQ(script.printed().size(), 2u);
    EXPECT_EQ(script.printed()[0].pages, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(script.printed()[1].pages, (std::vector<int32_t>{2, 3}));
    return;
  }
  // Printed through Qt: no printer is installed here, so the pages went to
  // the PDF file in the settings folder.
  EXPECT_TRUE(Has(first_print, "KOLVARİ ÜNİVERSİTESİ")) << first_print;
  EXPECT_TRUE(Has(first_print, "ÖĞRENCİ LİSTESİ"));
  EXPECT_TRUE(Has(first_print, "Sayfa: 1"));
  EXPECT_TRUE(Has(first_print, "Sayfa: 4"));
  EXPECT_TRUE(Has(first_print, "Ilgın Şahin"));
  EXPECT_TRUE(Has(first_print, "00130"));
  const std::string second = PdfText(pdf);
  EXPECT_FALSE(Has(second, "Sayfa: 1"));
  EXPECT_TRUE(Has(second, "Sayfa: 2"));
  EXPECT_TRUE(Has(second, "Sayfa: 3"));
  EXPECT_FALSE(Has(second, "Sayfa: 4"));
  EXPECT_FALSE(Has(second, "00001"));
  EXPECT_TRUE(Has(second, "00039"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Sample, ::testing::Values("scripted", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
