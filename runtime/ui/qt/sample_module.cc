// The sample module: the students' browse list, their form and the printed
// listing. Written as every screen module of the application is: against the
// window, queue, report and value services only.
#include "sample_module.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "kor/queue.h"
#include "kor/report.h"
#include "kor/services.h"
#include "kor/values.h"
#include "kor/window.h"

namespace kor::sample {
namespace {

using ui::ButtonRole;
using ui::ControlDesc;
using ui::ControlKind;
using ui::ListColumn;

// The list's queue record: NO LONG, ADI STRING(24), BIRIM SHORT, KAYIT LONG
// (a date count).
constexpr int32_t kNameSize = 24;
// Four bytes of NO, 24 of ADI, two of BIRIM and four of KAYIT give 34 bytes; the field offsets
// below (0, 4, 28, 30) and ToRecord's copies must stay in step with this sum.
constexpr int32_t kRecordSize = 4 + kNameSize + 2 + 4;
const KorField kQueueFields[] = {
    {KOR_T_GROUP, 0, kRecordSize, 0, 0, {}, 4, 0, "OGR", "OGR", "", "", ""},
    {KOR_T_LONG, 0, 4, 0, 0, {}, 0, 0, "NO", "NO", "", "", ""},
    {KOR_T_STRING, 4, kNameSize, 0, 0, {}, 0, 0, "ADI", "ADI", "", "", ""},
    {KOR_T_SHORT, 28, 2, 0, 0, {}, 0, 0, "BIRIM", "BIRIM", "", "", ""},
    {KOR_T_LONG, 30, 4, 0, 0, {}, 0, 0, "KAYIT", "KAYIT", "", "", ""},
};
// The count 5 is the number of entries in kQueueFields, the group entry included. The list columns
// and the sort keys refer to these entries by position: 2 is NO, 3 is ADI, 4 is BIRIM, 5 is KAYIT.
const KorClassDesc kQueueDesc{"QUE", 5, kQueueFields};

// Bands and items share one numbering from 1 to 18, so every id in the report is distinct. kDetail
// is the band that PrintStudents prints once per row.
enum ReportControl : int32_t {
  kHeader = 1,
  kEmblem,
  kUniversity,
  kInstitute,
  kTitle,
  kHeadNo,
  kHeadName,
  kHeadUnit,
  kHeadDate,
  kHeadLine,
  kDetail,
  kNo,
  kName,
  kUnit,
  kDate,
  kFooter,
  kFootLine,
  kPageNo
};

// The browse, form and selection screens look up controls by `controls[id - 1]`. Each control list
// must therefore be written in id order, starting at 1.
ControlDesc control(int32_t id, ControlKind kind, std::string text, std::string picture = "") {
  ControlDesc c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.picture = std::move(picture);
  return c;
}

// The default size 10, not bold, is the body text of the listing. A height of 0 is passed for
// every text, field and line item.
report::ReportControl item(int32_t id, report::ItemKind kind, std::string text, int32_t x,
                           int32_t y, int32_t w, int32_t h, int32_t size = 10, bool bold = false) {
  report::ReportControl c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.size = size;
  c.bold = bold;
  return c;
}

// Called only through RegisterSample's call_once. It registers three windows and one report under
// kModule, and the open calls look them up by these ids.
void RegisterWindows() {
  ui::WindowDesc browse;
  browse.module = kModule;
  browse.id = "P1$OGRENCIIZLE";
  browse.title = "Öğrenciler";
  browse.status_zones = 2;
  browse.controls = {control(kBrowseTabs, ControlKind::kSheet, ""),
                     control(kBrowseTabNo, ControlKind::kTab, "Numara Sırası"),
                     control(kBrowseTabName, ControlKind::kTab, "Ad Sırası"),
                     control(kBrowseList, ControlKind::kList, ""),
                     control(kBrowseBar, ControlKind::kProgress, ""),
                     control(kBrowseFill, ControlKind::kButton, "&LİSTELE"),
                     control(kBrowseAdd, ControlKind::kButton, "&Ekle"),
                     control(kBrowseChange, ControlKind::kButton, "&Düzelt"),
                     control(kBrowseDelete, ControlKind::kButton, "&Sil"),
                     control(kBrowseExit, ControlKind::kButton, "Çı&kış")};
  // The two order tabs have no children of their own. The Qt view therefore draws the sheet as a
  // bare tab bar, and choosing a tab only re-sorts the list.
  browse.controls[kBrowseTabNo - 1].parent = kBrowseTabs;
  browse.controls[kBrowseTabName - 1].parent = kBrowseTabs;
  // The second value of each column is its queue field position (2 to 5 in kQueueFields). The
  // picture sets the display format and the last value the width in characters.
  browse.controls[kBrowseList - 1].columns = {
      ListColumn{"Numara", 2, "n05", 8}, ListColumn{"Adı Soyadı", 3, "", 26},
      ListColumn{"Birim", 4, "n02", 6}, ListColumn{"Kayıt Tarihi", 5, "d06", 12}};
  // A range of 60 matches the bar counter in BrowseStudents' fill, which wraps back to 0 when it
  // reaches 60.
  browse.controls[kBrowseBar - 1].range = 60;
  browse.controls[kBrowseExit - 1].role = ButtonRole::kCancel;
  ui::RegisterWindow(browse);

  ui::WindowDesc form;
  form.module = kModule;
  form.id = "P2$OGRENCIEKRAN";
  form.title = "Öğrenci";
  form.controls = {control(kFormNo, ControlKind::kEntry, "Öğrenci &No:", "n05"),
                   control(kFormName, ControlKind::kEntry, "&Adı Soyadı:"),
                   control(kFormUnit, ControlKind::kEntry, "&Birim Kodu:", "n02"),
                   control(kFormDate, ControlKind::kEntry, "&Kayıt Tarihi:", "d06"),
                   control(kFormPhoto, ControlKind::kImage, ""),
                   control(kFormSave, ControlKind::kButton, "&Kayıt"),
                   control(kFormCancel, ControlKind::kButton, "İ&ptal")};
  // A blank number or name is refused with the message below before the form completes.
  form.controls[kFormNo - 1].required = true;
  form.controls[kFormNo - 1].required_message = "Öğrenci No Boş Geçmeyiniz...";
  form.controls[kFormName - 1].required = true;
  form.controls[kFormName - 1].width = 26;
  form.controls[kFormSave - 1].role = ButtonRole::kDefault;
  form.controls[kFormCancel - 1].role = ButtonRole::kCancel;
  ui::RegisterWindow(form);

  ui::WindowDesc select;
  select.module = kModule;
  select.id = "P3$EKRAN";
  select.title = "Öğrenci Listesi";
  select.status_zones = 1;
  select.controls = {control(kSelectPages, ControlKind::kOption, "Sayfalar"),
                     control(kSelectFirst, ControlKind::kEntry, "İ&lk Sayfa:", "n03"),
                     control(kSelectLast, ControlKind::kEntry, "So&n Sayfa:", "n03"),
                     control(kSelectPrepare, ControlKind::kButton, "&Hazırla"),
                     control(kSelectExit, ControlKind::kButton, "Çı&kış")};
  // Choice 2 means "pages". PrintStudents reads it through Kor$CHOICE, and the first and last page
  // entries sit inside this option group.
  select.controls[kSelectPages - 1].choices = {"&Tümü", "&Sayfalar"};
  select.controls[kSelectFirst - 1].parent = kSelectPages;
  select.controls[kSelectLast - 1].parent = kSelectPages;
  select.controls[kSelectPrepare - 1].role = ButtonRole::kDefault;
  select.controls[kSelectExit - 1].role = ButtonRole::kCancel;
  ui::RegisterWindow(select);

  using report::ItemKind;
  report::ReportDesc r;
  r.module = kModule;
  r.id = "P3$DOKUM";
  r.title = "Öğrenci Listesi";
  report::Band header;
  header.id = kHeader;
  header.kind = report::BandKind::kHeader;
  header.height = 330;
  header.controls = {
      item(kEmblem, ItemKind::kImage, "emblem", 0, 0, 230, 230),
      item(kUniversity, ItemKind::kText, "KOLVARİ ÜNİVERSİTESİ", 270, 30, 1500, 0, 15, true),
      item(kInstitute, ItemKind::kText, "Lisansüstü Eğitim Enstitüsü", 270, 110, 1500, 0, 11),
      item(kTitle, ItemKind::kText, "ÖĞRENCİ LİSTESİ", 0, 190, 1800, 0, 13, true),
      item(kHeadNo, ItemKind::kText, "Numara", 0, 270, 200, 0, 10, true),
      item(kHeadName, ItemKind::kText, "Adı Soyadı", 250, 270, 800, 0, 10, true),
      item(kHeadUnit, ItemKind::kText, "Birim", 1100, 270, 200, 0, 10, true),
      item(kHeadDate, ItemKind::kText, "Kayıt Tarihi", 1400, 270, 400, 0, 10, true),
      item(kHeadLine, ItemKind::kLine, "", 0, 320, 1800, 0)};
  // Index 3 is the kTitle item, centred across the full 1800-unit width.
  header.controls[3].align = report::Align::kCenter;
  report::Band detail;
  detail.id = kDetail;
  detail.height = 60;
  detail.controls = {item(kNo, ItemKind::kField, "", 0, 10, 200, 0),
                     item(kName, ItemKind::kField, "", 250, 10, 800, 0),
                     item(kUnit, ItemKind::kField, "", 1100, 10, 200, 0),
                     item(kDate, ItemKind::kField, "", 1400, 10, 400, 0)};
  // Indexes 0, 2 and 3 are number, unit and date; the name field at index 1 keeps no picture.
  detail.controls[0].picture = "n05";
  detail.controls[2].picture = "n02";
  detail.controls[3].picture = "d06";
  report::Band footer;
  footer.id = kFooter;
  footer.kind = report::BandKind::kFooter;
  footer.height = 80;
  footer.controls = {item(kFootLine, ItemKind::kLine, "", 0, 0, 1800, 0),
                     item(kPageNo, ItemKind::kPageNumber, "Sayfa: ", 1300, 20, 500, 0)};
  footer.controls[1].align = report::Align::kRight;
  r.bands = {header, detail, footer};
  report::RegisterReport(r);
}

// The record is blank-filled first, so a short name is padded with spaces and a name over 24 bytes
// is cut. The numbers are copied in host byte order at the offsets of kQueueFields.
void ToRecord(const Student& s, char* rec) {
  std::memset(rec, ' ', kRecordSize);
  std::memcpy(rec, &s.no, 4);
  std::memcpy(rec + 4, s.name.data(), std::min<size_t>(s.name.size(), kNameSize));
  std::memcpy(rec + 28, &s.unit, 2);
  std::memcpy(rec + 30, &s.registered, 4);
}

// This undoes ToRecord's padding by dropping trailing blanks only. A name made only of blanks
// becomes empty.
std::string trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Returns the first row with this number, or null. The pointer is only valid until `t.rows` is
// next changed.
Student* find(Table& t, int32_t no) {
  auto it =
      std::find_if(t.rows.begin(), t.rows.end(), [no](const Student& s) { return s.no == no; });
  return it == t.rows.end() ? nullptr : &*it;
}

}  // namespace

Table MakeTable(int32_t n) {
  // Names in 1254, as the table's rows hold them.
  static const char* const first[] = {
      "Ay\xFE"
      "e",
      "Mehmet",
      "\xD6zg\xFCr",
      "\xDE"
      "ule",
      "\xC7"
      "a\xF0"
      "r\xFD",
      "\xDD"
      "smail",
      "G\xFCl",
      "Ilg\xFDn",
      "Do\xF0"
      "an",
      "Fatma"};
  static const char* const last[] = {"Y\xFDlmaz",
                                     "\xC7"
                                     "elik",
                                     "\xD6zt\xFCrk",
                                     "\xDE"
                                     "ahin",
                                     "Ko\xE7",
                                     "Arslan",
                                     "Do\xF0"
                                     "an",
                                     "I\xFE\xFDk",
                                     "\xC7"
                                     "ak\xFDr",
                                     "G\xFCne\xFE"};
  Table t;
  for (int32_t i = 1; i <= n; ++i) {
    Student s;
    s.no = i;
    // The index spreads names over the two tables. For example, i = 1 takes first[7] and last[3],
    // and i = 2 takes first[4] and last[6].
    s.name = std::string(first[(i * 7) % 10]) + " " + last[(i * 3) % 10];
    // Units cycle 1, 2, 3, 4, 5 with i; for example, i = 5 gives unit 1.
    s.unit = static_cast<int16_t>(1 + i % 5);
    // The first argument is fixed. The second cycles 1 to 28, and the third takes one of five
    // consecutive values.
    s.registered = Kor$DATE(9, 1 + i % 28, 2020 + i % 5);
    t.rows.push_back(s);
  }
  return t;
}

void RegisterSample() {
  // Each screen entry point calls this, so registration runs once even when several screens are
  // opened.
  static std::once_flag once;
  std::call_once(once, RegisterWindows);
}

// The form edits local copies of the fields. `s` and the table are written only when the form
// completes, so a cancelled form leaves both unchanged.
bool EditStudent(Table& t, int32_t op, Student& s) {
  RegisterSample();
  int32_t no = s.no;
  char name[kNameSize];
  // The string control is bound to a fixed 24-byte buffer, so the name is blank-padded here and
  // trimmed back when saved.
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, s.name.data(), std::min<size_t>(s.name.size(), sizeof name));
  int16_t unit = s.unit;
  int32_t date = s.registered;
  KorWindow* w = Kor$pwopen(kModule, "P2$OGRENCIEKRAN");
  Kor$OPENwindow(w);
  static const char* const titles[] = {"Öğrenci Ekle", "Öğrenci Düzelt", "Öğrenci Sil"};
  // The clamp keeps the title index inside the three entries.
  Kor$SETPROP(0, KOR_PROP_TEXT, titles[std::clamp(op, 1, 3) - 1]);
  Kor$BINDcontrol(kFormNo, &no, KOR_T_LONG, 4, 0);
  Kor$BINDcontrol(kFormName, name, KOR_T_STRING, sizeof name, 0);
  Kor$BINDcontrol(kFormUnit, &unit, KOR_T_SHORT, 2, 0);
  Kor$BINDcontrol(kFormDate, &date, KOR_T_LONG, 4, 0);
  // The photograph is read from the folder Kor$SETPATH named.
  if (op != 1)
    Kor$SETPROP(kFormPhoto, KOR_PROP_VALUE, ("ogr" + std::to_string(no) + ".png").c_str());
  // The number is the row's key, so it can only be typed when adding.
  if (op != 1) Kor$DISABLE(kFormNo);
  if (op == 3) {
    Kor$DISABLE(kFormName);
    Kor$DISABLE(kFormUnit);
    Kor$DISABLE(kFormDate);
  }
  bool saved = false;
  while (int32_t e = Kor$ACCEPT()) {
    switch (e) {
      case KOR_EVENT_OPENWINDOW: Kor$DISPLAY(0); break;
      case KOR_EVENT_ACCEPTED:
        // Save does not write the row here; the row is written only in the KOR_EVENT_COMPLETED
        // branch.
        if (Kor$ACCEPTED() == kFormSave) Kor$SELECT(0, 0);
        if (Kor$ACCEPTED() == kFormCancel) Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
        break;
      case KOR_EVENT_COMPLETED: {
        // A duplicate number keeps the form open with focus back on the number, and nothing is
        // saved.
        if (op == 1 && find(t, no) != nullptr) {
          Kor$MessageBox("Bu numara ile kayıtlı bir öğrenci var...", "Dikkat", KOR_ICON_EXCLAMATION,
                         "", 1);
          Kor$SELECT(kFormNo, 0);
          break;
        }
        s.no = no;
        s.name = trimmed(name, sizeof name);
        s.unit = unit;
        s.registered = date;
        // Add appends and change overwrites the first row with that number. Delete removes every
        // row carrying the number.
        if (op == 1) t.rows.push_back(s);
        if (op == 2)
          if (Student* row = find(t, no)) *row = s;
        if (op == 3) std::erase_if(t.rows, [no](const Student& x) { return x.no == no; });
        static const char* const verbs[] = {"ekle ", "düzelt ", "sil "};
        // This produces log entries such as "düzelt 2".
        t.log.push_back(verbs[std::clamp(op, 1, 3) - 1] + std::to_string(no));
        saved = true;
        // The loop ends when Kor$ACCEPT returns 0 after this close request; only then is the
        // window closed and `saved` returned.
        Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
        break;
      }
      default: break;
    }
  }
  Kor$CLOSEwindow(w);
  return saved;
}

void BrowseStudents(Table& t) {
  RegisterSample();
  // `rec` is the queue's record buffer. ToRecord fills it before each add, and Kor$GETqueueptr
  // loads a chosen row back into it.
  char rec[kRecordSize];
  KorQueue* q = Kor$NEWqueue(&kQueueDesc, rec, kRecordSize);
  KorWindow* w = Kor$pwopen(kModule, "P1$OGRENCIIZLE");
  Kor$OPENwindow(w);
  Kor$BINDlist(kBrowseList, q);
  int32_t count = 0;
  // The queue is rebuilt from `t.rows` in table order, one row at a time. The list is displayed
  // after every add, and the Qt view appends only the new rows each time.
  auto fill = [&] {
    Kor$FREEqueue(q);
    count = 0;
    int32_t bar = 0;
    Kor$SETPROP(kBrowseBar, KOR_PROP_VALUE, "0");
    Kor$STATUS(1, "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
    for (const Student& s : t.rows) {
      ToRecord(s, rec);
      ++count;
      // The bar only shows activity, not progress: with 100 rows it wraps once and ends at 40.
      if (++bar >= 60) bar = 0;
      Kor$SETPROP(kBrowseBar, KOR_PROP_VALUE, std::to_string(bar).c_str());
      Kor$ADDqueue(q, nullptr, 0);
      Kor$SELECT(kBrowseList, count);
      Kor$DISPLAY(kBrowseList);
    }
    Kor$STATUS(1, "");
    Kor$STATUS(2, (std::to_string(count) + " Kayıt").c_str());
  };
  // Change and delete work on a copy of the table row, so a cancelled form leaves the table as it
  // was.
  auto OpenForm = [&](int32_t op) {
    if (op == 1) {
      Student s;
      s.registered = Kor$TODAY();
      if (EditStudent(t, 1, s)) {
        fill();
        // After an add the last row is selected, because fill appends rows in table order and the
        // new row was pushed at the end.
        Kor$SELECT(kBrowseList, count);
      }
      return;
    }
    const int32_t row = Kor$CHOICE(kBrowseList);
    // Row 0 means nothing is chosen. A nonzero result from Kor$GETqueueptr also leaves, since
    // `rec` would not hold the row.
    if (row == 0 || Kor$GETqueueptr(q, row) != 0) return;
    int32_t no = 0;
    // The student number is read from the record's first four bytes, offset 0 in kQueueFields.
    std::memcpy(&no, rec, 4);
    Student* found = find(t, no);
    if (found == nullptr) return;
    Student copy = *found;
    if (EditStudent(t, op, copy)) {
      fill();
      // The clamp keeps the selection valid after a delete; for example, deleting row 100 of 100
      // selects row 99.
      Kor$SELECT(kBrowseList, std::min(row, count));
    }
  };
  while (int32_t e = Kor$ACCEPT()) {
    switch (e) {
      case KOR_EVENT_OPENWINDOW: fill(); break;
      case KOR_EVENT_NEWSELECTION:
        if (Kor$FIELD() == kBrowseTabs) {
          // The name-order tab (choice 2) sorts on field 3, ADI, and any other choice sorts on
          // field 2, NO.
          const int32_t key = Kor$CHOICE(kBrowseTabs) == 2 ? 3 : 2;
          Kor$SORTqueuekey(q, &key, 1);
          Kor$DISPLAY(kBrowseList);
        }
        break;
      case KOR_EVENT_ALERTKEY:
        if (Kor$KEYCODE() == KOR_KEY_INSERT) OpenForm(1);
        break;
      case KOR_EVENT_ACCEPTED:
        switch (Kor$ACCEPTED()) {
          case kBrowseFill: fill(); break;
          case kBrowseAdd: OpenForm(1); break;
          case kBrowseChange: OpenForm(2); break;
          case kBrowseList:
            if (Kor$KEYCODE() == KOR_KEY_MOUSELEFT2) OpenForm(2);
            break;
          case kBrowseDelete: OpenForm(3); break;
          case kBrowseExit: Kor$POST(KOR_EVENT_CLOSEWINDOW, 0); break;
          default: break;
        }
        break;
      default: break;
    }
  }
  // The queue's rows are freed while the window still exists; the queue itself is disposed only
  // after the window is closed.
  Kor$FREEqueue(q);
  Kor$CLOSEwindow(w);
  Kor$DISPOSEqueue(q);
}

void PrintStudents(Table& t) {
  RegisterSample();
  char pages[10];
  // Ten bytes, blank-padded, matching the string size bound to the option control below.
  std::memcpy(pages, "T\xFCm\xFC      ", sizeof pages);  // Tümü
  int16_t first = 0, last = 0;
  KorWindow* w = Kor$pwopen(kModule, "P3$EKRAN");
  Kor$OPENwindow(w);
  Kor$BINDcontrol(kSelectPages, pages, KOR_T_STRING, sizeof pages, 0);
  Kor$BINDcontrol(kSelectFirst, &first, KOR_T_SHORT, 2, 0);
  Kor$BINDcontrol(kSelectLast, &last, KOR_T_SHORT, 2, 0);
  auto prepare = [&] {
    Kor$STATUS(1, "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
    // The pages choice prints from page 1 to page 99.
    int32_t from = 1, to = 99;
    if (Kor$CHOICE(kSelectPages) == 2) {
      // Only the case where both entries are zero or less is refused here. A last page below the
      // first is caught by the next check; for example, first 3 and last 0 is refused there.
      if (first <= 0 && last <= 0) {
        Kor$MessageBox("Sıfırdan büyük değer giriniz...", "Dikkat", KOR_ICON_EXCLAMATION, "", 1);
        Kor$SELECT(kSelectFirst, 0);
        return;
      }
      if (last < first) {
        Kor$MessageBox("İlk sayfa son sayfadan büyük olamaz...", "Dikkat", KOR_ICON_EXCLAMATION, "",
                       1);
        Kor$SELECT(kSelectLast, 0);
        return;
      }
      from = first;
      to = last;
    }
    // A fresh report is opened for each Hazırla press and closed again after its preview.
    KorReport* r = Kor$propen(kModule, "P3$DOKUM");
    int32_t no = 0;
    char name[kNameSize];
    int16_t unit = 0;
    int32_t date = 0;
    // The detail fields read from these locals, which the loop below overwrites before printing
    // each row.
    Kor$BINDreport(r, kNo, &no, KOR_T_LONG, 4, 0);
    Kor$BINDreport(r, kName, name, KOR_T_STRING, sizeof name, 0);
    Kor$BINDreport(r, kUnit, &unit, KOR_T_SHORT, 2, 0);
    Kor$BINDreport(r, kDate, &date, KOR_T_LONG, 4, 0);
    Kor$PAGERANGE(r, from, to);
    // The listing is printed in number order from a sorted copy, so the table's own order is not
    // changed.
    std::vector<Student> rows = t.rows;
    std::sort(rows.begin(), rows.end(),
              [](const Student& a, const Student& b) { return a.no < b.no; });
    for (const Student& s : rows) {
      no = s.no;
      std::memset(name, ' ', sizeof name);
      std::memcpy(name, s.name.data(), std::min<size_t>(s.name.size(), sizeof name));
      unit = s.unit;
      date = s.registered;
      Kor$PRINTreport(r, kDetail);
      if (Kor$REPORTLASTPAGE(r) > to) break;  // the pages after the range are not needed
    }
    // The report is ended before the preview so that the preview has every printed page.
    Kor$ENDreport(r);
    Kor$STATUS(1, "Bilgiler Hazırlanmıştır...");
    Kor$PREVIEWreport(r);
    Kor$CLOSEreport(r);
  };
  while (int32_t e = Kor$ACCEPT()) {
    switch (e) {
      case KOR_EVENT_OPENWINDOW: Kor$DISPLAY(0); break;
      case KOR_EVENT_ACCEPTED:
        if (Kor$ACCEPTED() == kSelectPrepare) prepare();
        if (Kor$ACCEPTED() == kSelectExit) Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
        break;
      default: break;
    }
  }
  Kor$CLOSEwindow(w);
}

}  // namespace kor::sample
