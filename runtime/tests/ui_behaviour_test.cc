// The window services' behaviour, the same on every backend: each case runs
// on the scripted backend and on the Qt backend (QTest key and mouse events
// on real widgets, offscreen). Events, bound values, keys, lists, choices,
// nested windows, message boxes and what the window shows.
#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kor/queue.h"
#include "kor/services.h"
#include "kor/values.h"
#include "kor/window.h"
#include "ui_user.h"

namespace {

using kor::ui::ButtonRole;
using kor::ui::ControlDesc;
using kor::ui::ControlKind;
using kor::ui::ListColumn;
using kor::ui::WindowDesc;

// Ids count up from 1 in this order, so kSave is 8 and kCancel is 9, as the nested-window case
// expects. The controls list in RegisterWindows must follow the same order, because at() finds a
// control by id - 1.
enum : int32_t {
  kName = 1,
  kCode,
  kPass,
  kOrder,
  kKind,
  kActive,
  kPages,
  kSave,
  kCancel,
  kTabs,
  kTab1,
  kTab2,
  kList,
  kBar,
  kPhoto,
  kMenuFile,
  kMenuPrint,
  kMenuQuit,
  kTool,
  kNote
};

// Sets only the id, kind and label. Every other ControlDesc field keeps its default until
// RegisterWindows changes it through at().
ControlDesc control(int32_t id, ControlKind kind, std::string text) {
  ControlDesc c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

// The static bool's initializer runs once per process, so every SetUp may call this while each
// window is registered only once. Its EXPECT_TRUE checks can fail only in the first case that gets
// here.
void RegisterWindows() {
  static const bool done = [] {
    WindowDesc d;
    d.module = "KOLVARI$deneme";
    d.id = "P1$DENEMEEKRAN";
    d.title = "Deneme Ekranı";
    // Two zones, which the properties case fills with Kor$STATUS(1, ...) and Kor$STATUS(2, ...).
    d.status_zones = 2;
    d.controls = {control(kName, ControlKind::kEntry, "&Adı:"),
                  control(kCode, ControlKind::kEntry, "&Kodu:"),
                  control(kPass, ControlKind::kEntry, "Şi&fre:"),
                  control(kOrder, ControlKind::kDropList, "&Sıra:"),
                  control(kKind, ControlKind::kCombo, "&Türü:"),
                  control(kActive, ControlKind::kCheck, "A&ktif"),
                  control(kPages, ControlKind::kOption, "Sayfa"),
                  control(kSave, ControlKind::kButton, "Kayı&t"),
                  control(kCancel, ControlKind::kButton, "İ&ptal"),
                  control(kTabs, ControlKind::kSheet, ""),
                  control(kTab1, ControlKind::kTab, "Kodu"),
                  control(kTab2, ControlKind::kTab, "Adı"),
                  control(kList, ControlKind::kList, ""),
                  control(kBar, ControlKind::kProgress, ""),
                  control(kPhoto, ControlKind::kImage, ""),
                  control(kMenuFile, ControlKind::kMenuItem, "&Dosya"),
                  control(kMenuPrint, ControlKind::kMenuItem, "&Yazdır"),
                  control(kMenuQuit, ControlKind::kMenuItem, "Çı&kış"),
                  control(kTool, ControlKind::kToolButton, "Yenile"),
                  control(kNote, ControlKind::kText, "Bilgi")};
    // Indexes by id - 1, so at(kCode) is controls[1]. A control added out of enum order would
    // receive another control's settings.
    auto at = [&d](int32_t id) -> ControlDesc& { return d.controls[static_cast<size_t>(id - 1)]; };
    at(kName).required = true;
    // Only kName has a message of its own. kCode is required without one, and the required-field
    // case expects "Kodu Boş Geçmeyiniz..." for it, which is its label without the ampersand and
    // colon.
    at(kName).required_message = "Öğrencinin Adı Boş Geçmeyiniz...";
    // With this picture the cases expect 4 to be shown as "004" and 7 as "007", and typed "abc" to
    // be refused.
    at(kCode).picture = "n03";
    at(kCode).required = true;
    at(kPass).password = true;
    at(kOrder).choices = {"Artan", "Azalan"};
    at(kKind).choices = {"Yüksek Lisans", "Doktora"};
    // Option labels carry ampersands, yet the choices case expects the bound variable to receive
    // "Sayfalar" without one.
    at(kPages).choices = {"&Tümü", "&Sayfalar"};
    // Enter presses the kDefault button and Escape the kCancel one, as the keys case checks.
    at(kSave).role = ButtonRole::kDefault;
    at(kCancel).role = ButtonRole::kCancel;
    // Both tabs sit under the sheet, so a tab click is reported as a new selection of kTabs, with
    // the tab's position as the choice.
    at(kTab1).parent = kTabs;
    at(kTab2).parent = kTabs;
    // The first column is shown through "n03", so a stored 12 appears as "012" in the list case.
    at(kList).columns = {ListColumn{"Kod", 2, "n03"}, ListColumn{"Adı", 3, ""}};
    // Print and quit sit under the file menu. Hiding kMenuPrint alone leaves kMenuQuit usable in
    // the disabled-controls case.
    at(kMenuPrint).parent = kMenuFile;
    at(kMenuQuit).parent = kMenuFile;
    EXPECT_TRUE(kor::ui::RegisterWindow(d));

    WindowDesc ask;
    ask.module = "KOLVARI$deneme";
    // The inner window of the nested case. Its one button has id 1, which is also kName's id in
    // the outer window, so the control a click reaches depends on which window is the target.
    ask.id = "P2$SORU";
    ask.title = "Soru";
    ask.controls = {control(1, ControlKind::kButton, "&Tamam")};
    EXPECT_TRUE(kor::ui::RegisterWindow(ask));
    return true;
  }();
  (void)done;
}

// Each TEST_P runs once per backend name given at the instantiation below. MakeUser turns the name
// into the user whose queued actions play while the loop runs.
class Behaviour : public ::testing::TestWithParam<const char*> {
 protected:
  // Every case first registers the windows, which does nothing after the first case, and then
  // makes a fresh user for its backend.
  void SetUp() override {
    RegisterWindows();
    user_ = kor::test::MakeUser(GetParam());
  }
  // Closes the window services after each case, whatever the case left open, and only then
  // releases the user.
  void TearDown() override {
    Wsl$CloseDown();
    user_.reset();
  }

  // Opens the main window without running its loop. Cases bind variables and lists between this
  // call and run(), so the bindings are in place before the first Kor$ACCEPT delivers the open
  // event.
  KorWindow* open() {
    KorWindow* w = Kor$pwopen("KOLVARI$deneme", "P1$DENEMEEKRAN");
    EXPECT_NE(w, nullptr);
    Kor$OPENwindow(w);
    return w;
  }

  // Pulls events until Kor$ACCEPT returns 0, which ends the loop. Each event is recorded before it
  // is handed to on. While on runs, Kor$ACCEPTED, Kor$KEYCODE and the like answer for that event,
  // so a handler can post, bind or select in reply. The events come back in arrival order.
  template <typename F>
  std::vector<int32_t> run(F on) {
    std::vector<int32_t> events;
    while (int32_t e = Kor$ACCEPT()) {
      events.push_back(e);
      on(e);
    }
    return events;
  }
  std::vector<int32_t> run() {
    return run([](int32_t) {});
  }

  // Made per case in SetUp and reset in TearDown. Cases queue its actions before open(), and those
  // actions play once the loop runs.
  std::unique_ptr<kor::test::User> user_;
};

// With nothing scripted, the loop still delivers the open event and the close event, and the user
// is expected to have run dry once.
TEST_P(Behaviour, NothingDoneOpensThenCloses) {
  KorWindow* w = open();
  EXPECT_EQ(run(), (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(user_->starved(), 1);
  Kor$CLOSEwindow(w);
  // Once the only window is closed, no window is the target.
  EXPECT_EQ(Wsl$GetTargetWindow(), nullptr);
}

// Typed values reach the bound variables as 1254 bytes and come back shown
// through their pictures; a value that does not read is refused.
TEST_P(Behaviour, TypedValuesGoThroughPicturesToVariables) {
  // Bound strings have a fixed width and are padded with spaces; the name takes 16 bytes.
  char name[16];
  std::memset(name, ' ', sizeof name);
  // Starts at 4 so the open handler can check that the value is shown through the picture before
  // any typing.
  int16_t code = 4;
  char pass[8];
  std::memset(pass, ' ', sizeof pass);
  // Queued actions play in this order once the loop runs. The refused "abc" adds no accepted
  // event, so kCode appears only once in accepted.
  user_->type(kName, "Çiğdem Işık");
  user_->type(kCode, "abc");  // not a number: refused
  user_->type(kCode, "7");
  user_->type(kPass, "gizli");
  KorWindow* w = open();
  // Bound after opening and before the first Kor$ACCEPT, so the open handler's Kor$DISPLAY(0)
  // already finds all three bindings.
  Kor$BINDcontrol(kName, name, KOR_T_STRING, sizeof name, 0);
  Kor$BINDcontrol(kCode, &code, KOR_T_SHORT, 2, 0);
  Kor$BINDcontrol(kPass, pass, KOR_T_STRING, sizeof pass, 0);
  std::vector<int32_t> accepted;
  std::string code_at_open;
  run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      // With 0, the case expects kCode's bound 4 to be shown, giving "004".
      Kor$DISPLAY(0);
      code_at_open = user_->shown(kCode);
    }
    if (e == KOR_EVENT_ACCEPTED) accepted.push_back(Kor$ACCEPTED());
  });
  EXPECT_EQ(code_at_open, "004");
  EXPECT_EQ(accepted, (std::vector<int32_t>{kName, kCode, kPass}));
  // The 11 typed letters take one byte each, and 5 spaces pad the 16 bound bytes. The literal is
  // split after \xF0 because the following d is a hex digit and would otherwise join the escape.
  EXPECT_EQ(std::string(name, sizeof name),
            "\xC7i\xF0"
            "dem I\xFE\xFDk     ");
  EXPECT_EQ(code, 7);
  // Five letters and three spaces of padding fill the 8 bytes.
  EXPECT_EQ(std::string(pass, sizeof pass), "gizli   ");
  // After the accept, the variable holds 7 and the control shows it back through the picture.
  EXPECT_EQ(user_->shown(kCode), "007");
  EXPECT_EQ(user_->shown(kName), "Çiğdem Işık");
  Kor$CLOSEwindow(w);
}

// The save button asks the window to complete: the first empty required
// field shows its message and takes the focus; filled, 549 arrives.
TEST_P(Behaviour, RequiredFieldsShowTheirMessageAndTakeTheFocus) {
  // Save is pressed with the name empty, then with the code empty, then with both filled. Only the
  // third press completes, so exactly two messages are shown.
  user_->click(kSave);
  user_->type(kName, "Ali");
  user_->click(kSave);
  user_->type(kCode, "12");
  user_->click(kSave);
  KorWindow* w = open();
  int16_t code = 0;
  Kor$BINDcontrol(kCode, &code, KOR_T_SHORT, 2, 0);
  std::vector<int32_t> focus_after_save;
  const auto events = run([&](int32_t e) {
    // This is checked on every event, not only on accepts. After each save, the focus is read
    // following Kor$SELECT(0, 0), and the case expects it on the field whose message was just
    // shown: kName first, then kCode.
    if (Kor$ACCEPTED() == kSave) {
      Kor$SELECT(0, 0);
      focus_after_save.push_back(user_->focused());
    }
  });
  // Five events of code 1, one per scripted action, come before the completion.
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, 1, 1, 1, 1, 1, KOR_EVENT_COMPLETED,
                                          KOR_EVENT_CLOSEWINDOW}));
  const auto shown = user_->messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Öğrencinin Adı Boş Geçmeyiniz...");
  // The required message is shown under the caption "Dikkat".
  EXPECT_EQ(shown[0].caption, "Dikkat");
  EXPECT_EQ(shown[1].text, "Kodu Boş Geçmeyiniz...");
  EXPECT_EQ(focus_after_save[0], kName);
  EXPECT_EQ(focus_after_save[1], kCode);
  Kor$CLOSEwindow(w);
}

// Enter presses the default button and Escape the cancel button; other keys
// reach the program; without a cancel button Escape does too.
TEST_P(Behaviour, KeysPressTheirButtonsOrReachTheProgram) {
  // Enter and the first Escape press the save and cancel buttons. Insert and F1 + 1 have no
  // button, so they reach the program as alert keys.
  user_->key(KOR_KEY_ENTER);
  user_->key(KOR_KEY_INSERT);
  user_->key(KOR_KEY_F1 + 1);
  user_->key(KOR_KEY_ESCAPE);
  user_->key(KOR_KEY_ESCAPE);  // the cancel button is disabled by now
  KorWindow* w = open();
  std::vector<std::pair<int32_t, int32_t>> seen;  // (accepted control or 0, key)
  run([&](int32_t e) {
    // Each pair holds either the accepted button or 0 for an alert key, together with the key that
    // caused it.
    if (e == KOR_EVENT_ACCEPTED) seen.push_back({Kor$ACCEPTED(), Kor$KEYCODE()});
    if (e == KOR_EVENT_ALERTKEY) seen.push_back({0, Kor$KEYCODE()});
    // Disabling cancel after its first press turns the second Escape into an alert key, which the
    // next line answers by posting the close.
    if (Kor$ACCEPTED() == kCancel) Kor$DISABLE(kCancel);
    // Posting the close ends the loop, so the user never runs dry and starved() stays 0.
    if (e == KOR_EVENT_ALERTKEY && Kor$KEYCODE() == KOR_KEY_ESCAPE)
      Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{kSave, KOR_KEY_ENTER},
                                                            {0, KOR_KEY_INSERT},
                                                            {0, KOR_KEY_F1 + 1},
                                                            {kCancel, KOR_KEY_ESCAPE},
                                                            {0, KOR_KEY_ESCAPE}}));
  EXPECT_EQ(user_->starved(), 0);
  Kor$CLOSEwindow(w);
}

TEST_P(Behaviour, DisabledAndHiddenControlsCannotBeUsed) {
  // These three clicks land on controls that are made unusable before the loop runs, so they
  // produce nothing. The typing, the quit item and the tool button are accepted.
  user_->click(kSave);       // disabled
  user_->click(kCancel);     // hidden
  user_->click(kMenuPrint);  // hidden menu item
  user_->type(kName, "x");
  user_->click(kMenuQuit);
  user_->click(kTool);
  KorWindow* w = open();
  // Applied after open() but before run(), so the queued clicks already meet them.
  Kor$DISABLE(kSave);
  Kor$HIDE(kCancel);
  Kor$HIDE(kMenuPrint);
  EXPECT_FALSE(user_->usable(kSave));
  EXPECT_FALSE(user_->usable(kCancel));
  EXPECT_TRUE(user_->usable(kName));
  std::vector<int32_t> accepted;
  run([&](int32_t e) {
    if (e == KOR_EVENT_ACCEPTED) accepted.push_back(Kor$ACCEPTED());
  });
  EXPECT_EQ(accepted, (std::vector<int32_t>{kName, kMenuQuit, kTool}));
  // Enabling and unhiding restore usability at once, without running the loop.
  Kor$ENABLE(kSave);
  Kor$UNHIDE(kCancel);
  EXPECT_TRUE(user_->usable(kSave));
  EXPECT_TRUE(user_->usable(kCancel));
  Kor$CLOSEwindow(w);
}

// A list shows a queue through its columns' pictures; a row click and a tab
// click are new selections, a double click accepts the list.
TEST_P(Behaviour, ListRowsTabsAndDoubleClick) {
  // Describes the queue's 14-byte record the way add fills rec: a 2-byte short at the start, then
  // 12 bytes of text.
  KorField fields[3]{};
  fields[0] = {KOR_T_GROUP, 0, 14, 0, 0, {}, 2, 0, "Q", "Q", "", "", ""};
  fields[1] = {KOR_T_SHORT, 0, 2, 0, 0, {}, 0, 0, "KOD", "KOD", "", "", ""};
  fields[2] = {KOR_T_STRING, 2, 12, 0, 0, {}, 0, 0, "ADI", "ADI", "", "", ""};
  KorClassDesc desc{"Q", 3, fields};
  char rec[14];
  // The queue reads its rows from rec, so add fills rec before each Kor$ADDqueue.
  KorQueue* q = Kor$NEWqueue(&desc, rec, 14);
  auto add = [&](int16_t kod, const char* adi) {
    std::memcpy(rec, &kod, 2);
    // All 12 text bytes are padded first and the name is copied over them. A name must fit in 12
    // bytes to stay inside rec.
    std::memset(rec + 2, ' ', 12);
    std::memcpy(rec + 2, adi, std::strlen(adi));
    Kor$ADDqueue(q, nullptr, 0);
  };
  add(12, "K\xDDMYA");
  add(3, "F\xDDZ\xDDK");
  // The literal is split after \xDE because the following E is a hex digit.
  add(40,
      "\xDE"
      "EH\xDDRC\xDDL\xDDK");
  // Row 2, then tab 2, then a double click on row 3. These give three new selections, the last one
  // from the double click, followed by the list's accept.
  user_->select(kList, 2);
  user_->select(kTabs, 2);
  user_->DoubleClick(kList, 3);
  KorWindow* w = open();
  // Bound after opening, so the rows are in place when the open handler displays the list.
  Kor$BINDlist(kList, q);
  std::vector<std::pair<int32_t, int32_t>> selections;
  int32_t double_clicked = 0;
  std::vector<std::vector<std::string>> rows;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      Kor$DISPLAY(kList);
      rows = user_->rows(kList);
    }
    // Kor$FIELD names the control whose selection changed, and Kor$CHOICE gives its position
    // counted from 1.
    if (e == KOR_EVENT_NEWSELECTION) selections.push_back({Kor$FIELD(), Kor$CHOICE(Kor$FIELD())});
    // A double click is told apart from other accepts of the list by its key code.
    if (Kor$ACCEPTED() == kList && Kor$KEYCODE() == KOR_KEY_MOUSELEFT2)
      double_clicked = Kor$CHOICE(kList);
  });
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_NEWSELECTION,
                                          KOR_EVENT_NEWSELECTION, KOR_EVENT_NEWSELECTION,
                                          KOR_EVENT_ACCEPTED, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(selections,
            (std::vector<std::pair<int32_t, int32_t>>{{kList, 2}, {kTabs, 2}, {kList, 3}}));
  EXPECT_EQ(double_clicked, 3);
  // Rows keep their insertion order rather than being sorted. The code column goes through "n03",
  // so 12 shows as "012".
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"012", "KİMYA"}, {"003", "FİZİK"}, {"040", "ŞEHİRCİLİK"}}));
  // The window is closed while q still exists, and q is disposed only afterwards.
  Kor$CLOSEwindow(w);
  Kor$DISPOSEqueue(q);
}

// Drop lists, combos, option groups and check boxes set their variables.
TEST_P(Behaviour, ChoicesSetTheirVariables) {
  // pages starts as the first option's text, so the open handler finds option 1 chosen.
  char order[8], kind[16], pages[10];
  std::memset(order, ' ', sizeof order);
  std::memset(kind, ' ', sizeof kind);
  std::memcpy(pages, "T\xFCm\xFC      ", sizeof pages);  // Tümü
  uint8_t active = 0;
  // Five actions: the second order choice, the second kind choice, a typed kind that replaces it,
  // the second pages option, and the check box.
  user_->select(kOrder, 2);
  user_->select(kKind, 2);
  user_->type(kKind, "Bütünleşik");
  user_->select(kPages, 2);
  user_->check(kActive, true);
  KorWindow* w = open();
  Kor$BINDcontrol(kOrder, order, KOR_T_STRING, sizeof order, 0);
  Kor$BINDcontrol(kKind, kind, KOR_T_STRING, sizeof kind, 0);
  Kor$BINDcontrol(kPages, pages, KOR_T_STRING, sizeof pages, 0);
  Kor$BINDcontrol(kActive, &active, KOR_T_BYTE, 1, 0);
  std::vector<std::string> kinds;
  int32_t option_at_open = 0;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      Kor$DISPLAY(0);
      option_at_open = Kor$CHOICE(kPages);
    }
    // Read on each accept of kKind: first "Doktora" from the choice, then the typed text, each
    // padded to 16 bytes.
    if (Kor$ACCEPTED() == kKind) kinds.push_back(std::string(kind, sizeof kind));
  });
  EXPECT_EQ(events,
            (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, 1, 1, 1, 1, 1, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(option_at_open, 1);
  EXPECT_EQ(std::string(order, sizeof order), "Azalan  ");
  EXPECT_EQ(kinds, (std::vector<std::string>{"Doktora         ", "B\xFCt\xFCnle\xFEik      "}));
  // The option's label is stored without its ampersand.
  EXPECT_EQ(std::string(pages, sizeof pages), "Sayfalar  ");
  // The choice still reads 2 after the loop has ended.
  EXPECT_EQ(Kor$CHOICE(kPages), 2);
  // A checked box stores 1 in its byte and is shown as "1".
  EXPECT_EQ(active, 1);
  EXPECT_EQ(user_->shown(kActive), "1");
  EXPECT_EQ(user_->shown(kOrder), "Azalan");
  Kor$CLOSEwindow(w);
}

// Save on the outer window opens the inner one from inside the handler. The inner window's own
// Kor$ACCEPT loop takes the button click and the close. The outer loop then resumes and takes the
// cancel click.
TEST_P(Behaviour, NestedWindowIsTheTargetUntilItCloses) {
  user_->click(kSave);
  user_->click(1);  // the inner window's button
  user_->close();   // the inner window's close button
  user_->click(kCancel);
  KorWindow* outer = open();
  std::vector<std::string> seen;
  run([&](int32_t e) {
    if (e != KOR_EVENT_ACCEPTED) return;
    seen.push_back("outer:" + std::to_string(Kor$ACCEPTED()));
    if (Kor$ACCEPTED() != kSave) return;
    KorWindow* inner = Kor$pwopen("KOLVARI$deneme", "P2$SORU");
    Kor$OPENwindow(inner);
    EXPECT_EQ(user_->title(), "Soru");
    // This is a nested loop. While the inner window is the target, events go to it, and the user's
    // close ends this loop rather than the outer one.
    while (int32_t ie = Kor$ACCEPT())
      if (ie == KOR_EVENT_ACCEPTED) seen.push_back("inner:" + std::to_string(Kor$ACCEPTED()));
    Kor$CLOSEwindow(inner);
    // Closing the inner window makes the outer one the target again and restores its title.
    EXPECT_EQ(Wsl$GetTargetWindow(), outer);
    EXPECT_EQ(user_->title(), "Deneme Ekranı");
  });
  // 8 is kSave and 9 is kCancel in the enum above.
  EXPECT_EQ(seen, (std::vector<std::string>{"outer:8", "inner:1", "outer:9"}));
  Kor$CLOSEwindow(outer);
}

TEST_P(Behaviour, MessageBoxesAnswerWithTheButtonChosen) {
  user_->click(kSave);
  // The first box is answered with button 2. The second box gets no answer and takes its default.
  user_->answer(2);
  user_->click(kSave);  // unanswered: the default button
  KorWindow* w = open();
  std::vector<int32_t> answers;
  run([&](int32_t) {
    // The default is 1 for the first box and 2 for the second. Both calls therefore return 2: the
    // first through the answer, the second through the default.
    if (Kor$ACCEPTED() == kSave)
      answers.push_back(Kor$MessageBox("PROGRAM KAPATILACAK... Çalışmanız Bitti mi?", "Dikkat",
                                       KOR_ICON_QUESTION, "Evet|&Hayır", answers.empty() ? 1 : 2));
  });
  EXPECT_EQ(answers, (std::vector<int32_t>{2, 2}));
  const auto shown = user_->messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "PROGRAM KAPATILACAK... Çalışmanız Bitti mi?");
  EXPECT_EQ(shown[0].caption, "Dikkat");
  // The button list is split at '|' and keeps the ampersand.
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Evet", "&Hayır"}));
  EXPECT_EQ(shown[1].answer, 2);
  Kor$CLOSEwindow(w);
}

TEST_P(Behaviour, TimerAndCloseButton) {
  // The close ends the loop, so the click after it is left over and PendingActions() counts it.
  user_->timer();
  user_->close();
  user_->click(kSave);  // never reached
  KorWindow* w = open();
  EXPECT_EQ(run(),
            (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_TIMER, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(user_->PendingActions(), 1u);
  Kor$CLOSEwindow(w);
}

// Titles, captions, the status bar's zones and the progress bar as shown.
TEST_P(Behaviour, PropertiesStatusBarAndProgressAreShown) {
  KorWindow* w = open();
  // No loop runs in this case; each call is expected to show its result at once. Control 0 stands
  // for the window, so its text becomes the title.
  Kor$SETPROP(0, KOR_PROP_TEXT, "Öğrenci Listesi");
  // The button's new label is shown with its ampersand.
  Kor$SETPROP(kSave, KOR_PROP_TEXT, "&Sil");
  // Range and value are passed as text, and the bar is expected to show "45".
  Kor$SETPROP(kBar, KOR_PROP_RANGE, "60");
  Kor$SETPROP(kBar, KOR_PROP_VALUE, "45");
  // Zones 1 and 2 are the two zones registered for this window.
  Kor$STATUS(1, "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
  Kor$STATUS(2, "12 Kayıt");
  EXPECT_EQ(user_->title(), "Öğrenci Listesi");
  EXPECT_EQ(user_->shown(kSave), "&Sil");
  EXPECT_EQ(user_->shown(kBar), "45");
  EXPECT_EQ(user_->status(1), "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
  EXPECT_EQ(user_->status(2), "12 Kayıt");
  Kor$SELECT(kCode, 0);
  EXPECT_EQ(user_->focused(), kCode);
  Kor$CLOSEwindow(w);
}

// Each parameter string is both the backend name passed to MakeUser and the suffix of each case's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, Behaviour, ::testing::Values("scripted", "qt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

namespace {

// What the Oracle driver's logon screen needs of the window services: three
// fields (the host a drop list of remembered hosts that also takes a typed
// name), the focus on the password when a user name is remembered, Enter as
// OK and Escape as Cancel.
enum : int32_t { kUser = 1, kPassword, kHost, kOk, kCancelLogon };

// What a logon run leaves behind: the status, the three bound strings with trailing spaces
// removed, and the control that had the focus after the open handler.
struct LogonResult {
  int32_t status = 0;
  std::string user, password, host;
  int32_t focus_at_open = 0;
};

// Registers the logon window once, fills the user and host buffers from what is remembered, opens
// the window over the current target, and runs its loop until OK or Cancel posts the close. OK
// updates the bound variables and sets the status to 0; any other end leaves
// KOR_ERR_LOGON_CANCELLED. The previous target is restored afterwards. remembered_user and each
// host must fit in 20 bytes.
LogonResult RunLogon(kor::test::User& person, const std::string& remembered_user,
                     const std::vector<std::string>& hosts) {
  static const bool registered = [] {
    WindowDesc d;
    d.module = "oralogon$oralooff";
    d.id = "P2$LOGON";
    d.title = "Connecting to Oracle";
    d.controls = {control(kUser, ControlKind::kEntry, "&Username:"),
                  control(kPassword, ControlKind::kEntry, "&Password:"),
                  control(kHost, ControlKind::kCombo, "@&Host:"),
                  control(kOk, ControlKind::kButton, "OK"),
                  control(kCancelLogon, ControlKind::kButton, "&Cancel")};
    // Controls are indexed by id - 1, so the enum above must follow the order of the controls
    // list. Its names differ from the first enum's because every unnamed namespace block in one
    // file is the same namespace.
    d.controls[kPassword - 1].password = true;
    d.controls[kOk - 1].role = ButtonRole::kDefault;
    d.controls[kCancelLogon - 1].role = ButtonRole::kCancel;
    return kor::ui::RegisterWindow(d);
  }();
  // Checked on every run, even though registration happens only once.
  EXPECT_TRUE(registered);
  // One 20-byte string per host row, the size of rec.
  KorField fields[2]{};
  fields[0] = {KOR_T_GROUP, 0, 20, 0, 0, {}, 1, 0, "H", "H", "", "", ""};
  fields[1] = {KOR_T_STRING, 0, 20, 0, 0, {}, 0, 0, "HOST", "HOST", "", "", ""};
  KorClassDesc desc{"H", 2, fields};
  char rec[20];
  KorQueue* q = Kor$NEWqueue(&desc, rec, sizeof rec);
  char user[20], password[20], host[20];
  std::memset(user, ' ', sizeof user);
  std::memset(password, ' ', sizeof password);
  std::memset(host, ' ', sizeof host);
  std::memcpy(user, remembered_user.data(), remembered_user.size());
  // The first remembered host pre-fills the host variable, so pressing Enter alone keeps it.
  if (!hosts.empty()) std::memcpy(host, hosts[0].data(), hosts[0].size());

  // Saved so the logon leaves the target as it found it; Kor$SETTARGET restores it after the
  // close.
  KorWindow* previous = Wsl$GetTargetWindow();
  KorWindow* w = Kor$pwopen("oralogon$oralooff", "P2$LOGON");
  Kor$OPENwindow(w);
  Kor$BINDcontrol(kUser, user, KOR_T_STRING, sizeof user, 0);
  Kor$BINDcontrol(kPassword, password, KOR_T_STRING, sizeof password, 0);
  Kor$BINDcontrol(kHost, host, KOR_T_STRING, sizeof host, 0);
  // The same combo is bound to host for its text and to q for its drop-down rows.
  Kor$BINDlist(kHost, q);
  // Hosts are added after binding, and each row is copied from rec at Kor$ADDqueue.
  for (const std::string& h : hosts) {
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, h.data(), h.size());
    Kor$ADDqueue(q, nullptr, 0);
  }
  LogonResult r;
  // The status starts as cancelled, and only the OK branch below sets it to 0.
  r.status = KOR_ERR_LOGON_CANCELLED;
  while (int32_t e = Kor$ACCEPT()) {
    if (e == KOR_EVENT_OPENWINDOW) {
      Kor$DISPLAY(0);
      // The focus goes to the password when a user name is remembered, and to the user name
      // otherwise.
      Kor$SELECT(remembered_user.empty() ? kUser : kPassword, 0);
      r.focus_at_open = person.focused();
    }
    if (e == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kOk) {
      // The update runs before the close is posted. The logon cases then expect the typed password
      // and host in the buffers.
      Kor$UPDATE(0);
      r.status = 0;
      Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
    }
    if (e == KOR_EVENT_ACCEPTED && Kor$ACCEPTED() == kCancelLogon)
      Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
  }
  Kor$CLOSEwindow(w);
  Kor$SETTARGET(previous);
  Kor$DISPOSEqueue(q);
  // Drops the space padding; a field of all spaces becomes empty.
  auto text = [](const char* p, size_t n) {
    std::string s(p, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  r.user = text(user, sizeof user);
  r.password = text(password, sizeof password);
  r.host = text(host, sizeof host);
  return r;
}

// Enter presses OK as the default button, and the host stays the first remembered one.
TEST_P(Behaviour, LogonRememberedUserTypesPasswordAndPressesEnter) {
  user_->type(kPassword, "tiger");
  user_->key(KOR_KEY_ENTER);
  const LogonResult r = RunLogon(*user_, "SCOTT", {"ORCL", "TEST"});
  EXPECT_EQ(r.focus_at_open, kPassword);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.user, "SCOTT");
  EXPECT_EQ(r.password, "tiger");
  EXPECT_EQ(r.host, "ORCL");
}

// user_ is reused for two runs. Actions queued after the first run play in the second, where the
// typed "YENI" replaces the pre-filled "ORCL".
TEST_P(Behaviour, LogonPicksARememberedHostOrTakesATypedOne) {
  user_->type(kUser, "ogr");
  user_->type(kPassword, "x");
  user_->select(kHost, 2);
  user_->click(kOk);
  LogonResult r = RunLogon(*user_, "", {"ORCL", "TEST"});
  EXPECT_EQ(r.focus_at_open, kUser);
  EXPECT_EQ(r.host, "TEST");
  EXPECT_EQ(r.user, "ogr");
  user_->type(kHost, "YENI");
  user_->key(KOR_KEY_ENTER);
  r = RunLogon(*user_, "ogr", {"ORCL"});
  EXPECT_EQ(r.host, "YENI");
  EXPECT_EQ(r.status, 0);
}

// Escape presses the cancel button, whose handler posts the close, so the user never runs dry.
TEST_P(Behaviour, LogonEscapeCancels) {
  user_->type(kUser, "ogr");
  user_->key(KOR_KEY_ESCAPE);
  const LogonResult r = RunLogon(*user_, "", {});
  EXPECT_EQ(r.status, KOR_ERR_LOGON_CANCELLED);
  EXPECT_EQ(user_->starved(), 0);
}

}  // namespace

namespace {

// On Qt a loop with nothing to do sleeps in Qt's event loop; a message a
// driver posts from another thread wakes it. Should the wake be lost, a timer
// closes the window after a deadline and the test fails.
TEST(QtLoop, MessagePostedFromAnotherThreadWakesTheLoop) {
  // Installs the Qt backend directly rather than through a user. The scripted backend is put back
  // at the end, so later cases in the process do not run on Qt.
  RegisterWindows();
  kor::ui::qt::QtBackend& b = kor::ui::qt::Install();
  KorWindow* w = Kor$pwopen("KOLVARI$deneme", "P2$SORU");
  Kor$OPENwindow(w);
  // A 30000 ms guard: if the posted message never wakes the loop, closing the window ends it and
  // the events check fails.
  QTimer::singleShot(30000, b.WindowWidget(*w), [&b, w] { b.WindowWidget(*w)->close(); });
  std::thread poster;
  std::vector<int32_t> events;
  while (int32_t e = Kor$ACCEPT()) {
    events.push_back(e);
    if (e == KOR_EVENT_OPENWINDOW)
      poster = std::thread([w] { PostMessageA(w, KOR_EVENT_DEFERRED, 7, 0); });
    if (e == KOR_EVENT_DEFERRED) {
      EXPECT_EQ(Kor$EVENTWPARAM(), 7u);
      Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
    }
  }
  // Joined after the loop so the thread has finished before it goes out of scope, since destroying
  // a joinable std::thread terminates the program.
  poster.join();
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_DEFERRED,
                                          KOR_EVENT_CLOSEWINDOW}));
  Kor$CLOSEwindow(w);
  kor::ui::UseScriptedBackend();
}

}  // namespace
