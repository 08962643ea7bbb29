// Window services driven through the scripted backend: the accept loop,
// bound values, required fields, message boxes, lists, posted messages and
// progress events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/queue.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "kor/values.h"
#include "kor/window.h"

namespace {

using kor::ui::ControlDesc;
using kor::ui::ControlKind;
using kor::ui::ListColumn;
using kor::ui::WindowDesc;

// Ids start at 1 and follow the order of form.controls. That is why form.controls[id - 1]
// addresses the control with that id in the lines below.
enum : int32_t { kName = 1, kCode, kSave, kCancel, kList, kBar, kTabs, kTab1, kTab2, kSort };

// Builds a control description with only these fields set; every other field keeps its default.
ControlDesc control(int32_t id, ControlKind kind, std::string text, bool required = false) {
  ControlDesc c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.required = required;
  return c;
}

// A form with a list, registered once for the whole test program.
void RegisterTestWindows() {
  // RegisterWindow refuses a second window with the same module and id, so a repeated registration
  // would fail the assertions below. done is set before registering, so a failed registration is
  // not retried by later tests.
  static bool done = false;
  if (done) return;
  done = true;
  WindowDesc form;
  form.module = "KOLVARI$abd";
  form.id = "P3$ABDEKRAN";
  form.title = "Anabilim Dalları";
  form.controls = {control(kName, ControlKind::kEntry, "&Adı:", true),
                   control(kCode, ControlKind::kEntry, "&Kodu:", true),
                   control(kSave, ControlKind::kButton, "&Kayıt"),
                   control(kCancel, ControlKind::kButton, "İptal"),
                   control(kList, ControlKind::kList, ""),
                   control(kBar, ControlKind::kProgress, ""),
                   control(kTabs, ControlKind::kSheet, ""),
                   control(kTab1, ControlKind::kTab, "Kodu"),
                   control(kTab2, ControlKind::kTab, "Adı"),
                   control(kSort, ControlKind::kDropList, "Sıra")};
  // kCode has no message of its own. The form test expects "Kodu Boş Geçmeyiniz..." for it, which
  // is its text without the '&' and ':'.
  form.controls[kName - 1].required_message = "Anabilim Dalı Adı Boş Geçmeyiniz...";
  // With this picture the form test expects the value 7 to show as "007". The list's "Kod" column
  // uses the same picture, so 12 shows as "012".
  form.controls[kCode - 1].picture = "n03";
  form.controls[kList - 1].columns = {ListColumn{"Kod", 2, "n03"}, ListColumn{"Adı", 3, ""}};
  // Tabs name the sheet they belong to. Registration refuses a parent that is not a control of the
  // window, as the duplicate test shows with parent 7.
  form.controls[kTab1 - 1].parent = kTabs;
  form.controls[kTab2 - 1].parent = kTabs;
  form.controls[kSort - 1].choices = {"Artan", "Azalan"};
  ASSERT_TRUE(kor::ui::RegisterWindow(form));

  // A one-button window used as the inner window in the nesting test and as a plain loop in the
  // deferred-message tests.
  WindowDesc ask;
  ask.module = "KOLVARI$abd";
  ask.id = "P4$SORU";
  ask.title = "Soru";
  ask.controls = {control(1, ControlKind::kButton, "Tamam")};
  ASSERT_TRUE(kor::ui::RegisterWindow(ask));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestWindows();
    // script_ points at the scripted backend installed for this test. Actions queued through it
    // before a window opens are taken by that window's loop.
    script_ = &kor::ui::UseScriptedBackend();
  }
  void TearDown() override { Wsl$CloseDown(); }

  // Runs the target window's loop, noting each event; `on` handles events.
  template <typename F>
  std::vector<int32_t> run(F on) {
    std::vector<int32_t> events;
    // The loop ends when Kor$ACCEPT returns 0. Each event is also checked against Kor$EVENT, so
    // both calls must report the same current event.
    while (int32_t e = Kor$ACCEPT()) {
      EXPECT_EQ(e, Kor$EVENT());
      events.push_back(e);
      on(e);
    }
    return events;
  }
  std::vector<int32_t> run() {
    return run([](int32_t) {});
  }

  kor::ui::ScriptedBackend* script_ = nullptr;
};

TEST_F(WindowTest, RegistrationRefusesDuplicatesAndBadIds) {
  WindowDesc again;
  again.module = "kolvari$ABD";  // identifiers compare without regard to case
  again.id = "p3$abdekran";
  EXPECT_FALSE(kor::ui::RegisterWindow(again));
  WindowDesc dup_ids;
  dup_ids.module = "M";
  dup_ids.id = "W";
  // Two controls with the same id are refused.
  dup_ids.controls = {control(1, ControlKind::kButton, "a"), control(1, ControlKind::kButton, "b")};
  EXPECT_FALSE(kor::ui::RegisterWindow(dup_ids));
  // Id 0 is refused for a control. The tests use 0 for the window itself, as in Kor$DISPLAY(0),
  // Kor$SELECT(0, 0) and Kor$GETPROP(0, ...).
  dup_ids.controls = {control(0, ControlKind::kButton, "a")};
  EXPECT_FALSE(kor::ui::RegisterWindow(dup_ids));
  dup_ids.controls = {control(1, ControlKind::kTab, "a")};
  dup_ids.controls[0].parent = 7;  // no such sheet
  EXPECT_FALSE(kor::ui::RegisterWindow(dup_ids));

  EXPECT_NE(kor::ui::FindWindow("KOLVARI$ABD", "P3$ABDEKRAN"), nullptr);
  // The error state is cleared first, so the code read below comes from this failed open alone.
  Kor$clearerror();
  EXPECT_EQ(Kor$pwopen("KOLVARI$abd", "P9$YOK"), nullptr);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_NOT_FOUND);
}

TEST_F(WindowTest, EmptyScriptOpensThenClosesTheWindow) {
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Kor$ACCEPT(), 0);  // not open yet: no loop
  Kor$OPENwindow(w);
  EXPECT_EQ(Wsl$GetActiveWindow(), w);
  // With nothing scripted, the loop gets the open event and then a close event once the script is
  // empty.
  EXPECT_EQ(run(), (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(Kor$ACCEPT(), 0);  // stays ended
  EXPECT_EQ(script_->starved(), 1);
  EXPECT_EQ(script_->OpenedWindows(), (std::vector<std::string>{"KOLVARI$abd/P3$ABDEKRAN"}));
  Kor$CLOSEwindow(w);
  EXPECT_EQ(Wsl$GetActiveWindow(), nullptr);
}

// The form pattern: values typed into bound entries reach the record, the
// save button asks the window to complete, a required empty field shows its
// message and takes the focus, a complete form gets 549, and the question
// is answered by the scripted button.
TEST_F(WindowTest, FormSessionWithRequiredFieldsAndQuestion) {
  // A fixed-length, blank-filled string binding. The typed text is written into these 12 bytes and
  // padded with blanks.
  char name[12];
  std::memset(name, ' ', sizeof name);
  int16_t code = 0;

  script_->accept(kName, "Fizik Bölümü");
  script_->accept(kSave);
  script_->accept(kCode, "7");
  script_->accept(kSave);
  // Answers are used by message boxes in the order they appear. The first goes to the
  // required-field message raised by the first save, the second to the question.
  script_->answer(1);  // "Tamam" to the required-field message
  script_->answer(2);  // "Hayır" to the question

  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  ASSERT_NE(w, nullptr);
  Kor$OPENwindow(w);
  Kor$BINDcontrol(kName, name, KOR_T_STRING, sizeof name, 0);
  Kor$BINDcontrol(kCode, &code, KOR_T_SHORT, 2, 0);
  int32_t question = 0;
  std::vector<int32_t> accepted;
  const auto events = run([&](int32_t e) {
    switch (e) {
      case KOR_EVENT_OPENWINDOW: Kor$DISPLAY(0); break;
      case KOR_EVENT_ACCEPTED:
        accepted.push_back(Kor$ACCEPTED());
        // Asking the window to complete after the first save fails, because kCode is still empty.
        // Only the second save, after the code is typed, produces the completed event.
        if (Kor$ACCEPTED() == kSave) Kor$SELECT(0, 0);
        break;
      case KOR_EVENT_COMPLETED:
        question = Kor$MessageBox("Kaydedilsin mi?", "Dikkat", KOR_ICON_QUESTION, "Evet|&Hayır", 1);
        break;
    }
  });
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, 1, 1, 1, 1, KOR_EVENT_COMPLETED,
                                          KOR_EVENT_CLOSEWINDOW}));
  // Both saves arrive as accepted events, whether or not completion succeeds.
  EXPECT_EQ(accepted, (std::vector<int32_t>{kName, kSave, kCode, kSave}));
  EXPECT_EQ(question, 2);
  // The record holds 1254 bytes, blank padded.
  EXPECT_EQ(std::string(name, sizeof name), "Fizik B\xF6l\xFCm\xFC");
  EXPECT_EQ(code, 7);
  // The entry shows the value through its picture.
  EXPECT_EQ(w->control(kCode)->value, "007");
  EXPECT_EQ(w->control(kName)->value, "Fizik Bölümü");

  // Only the kCode message and the question are recorded. kName was filled before either save.
  ASSERT_EQ(script_->messages().size(), 2u);
  const auto& missing = script_->messages()[0];
  EXPECT_EQ(missing.text, "Kodu Boş Geçmeyiniz...");
  EXPECT_EQ(missing.caption, "Dikkat");
  const auto& ask = script_->messages()[1];
  EXPECT_EQ(ask.text, "Kaydedilsin mi?");
  EXPECT_EQ(ask.buttons, (std::vector<std::string>{"Evet", "&Hayır"}));
  EXPECT_EQ(ask.answer, 2);
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, RequiredMessageOfTheDescriptionAndFocus) {
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  // Completion is asked for outside any loop. Both required fields are empty, but only kName, the
  // first, gets its message and the focus.
  Kor$SELECT(0, 0);
  ASSERT_EQ(script_->messages().size(), 1u);
  EXPECT_EQ(script_->messages()[0].text, "Anabilim Dalı Adı Boş Geçmeyiniz...");
  EXPECT_EQ(w->focus(), kName);
  // A hidden or disabled required field is not asked for.
  Kor$HIDE(kName);
  Kor$DISABLE(kCode);
  // Completion now succeeds with no message. The completed event is held and delivered when the
  // loop runs, right after the open event.
  Kor$SELECT(0, 0);
  EXPECT_EQ(script_->messages().size(), 1u);
  EXPECT_EQ(run(), (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_COMPLETED,
                                         KOR_EVENT_CLOSEWINDOW}));
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, DisabledAndHiddenControlsCannotBeUsed) {
  // An action on a control that cannot be used is not delivered to the loop. It does not stop the
  // actions after it.
  script_->accept(kSave);    // disabled: never arrives
  script_->accept(kCancel);  // hidden: never arrives
  script_->accept(kName);
  script_->accept(kName, "x");  // no binding: the text is just shown
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  Kor$DISABLE(kSave);
  Kor$HIDE(kCancel);
  std::vector<int32_t> accepted;
  run([&](int32_t e) {
    if (e == KOR_EVENT_ACCEPTED) accepted.push_back(Kor$ACCEPTED());
  });
  EXPECT_EQ(accepted, (std::vector<int32_t>{kName, kName}));
  EXPECT_EQ(w->control(kName)->value, "x");
  // The property value is left for Kor$PopString, which copies it into b. Here one byte, '0',
  // means disabled.
  Kor$GETPROP(kSave, KOR_PROP_ENABLED);
  char b[1];
  Kor$PopString(b, 1);
  EXPECT_EQ(b[0], '0');
  Kor$ENABLE(kSave);
  Kor$UNHIDE(kCancel);
  EXPECT_TRUE(w->control(kSave)->enabled);
  EXPECT_FALSE(w->control(kCancel)->hidden);
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, KeysTimerAndExplicitClose) {
  script_->timer();
  script_->key(KOR_KEY_INSERT);
  script_->key(KOR_KEY_ESCAPE);
  // The loop ends on the posted close, so this action is never taken. That leaves one pending
  // action and a starved count of 0.
  script_->accept(kSave);  // not reached: Escape closes
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  std::vector<int32_t> keys;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_ALERTKEY) {
      keys.push_back(Kor$KEYCODE());
      // A posted close ends the loop on the next pass, like a close from the user.
      if (Kor$KEYCODE() == KOR_KEY_ESCAPE) Kor$POST(KOR_EVENT_CLOSEWINDOW, 0);
    }
  });
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_TIMER, KOR_EVENT_ALERTKEY,
                                          KOR_EVENT_ALERTKEY, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(keys, (std::vector<int32_t>{KOR_KEY_INSERT, KOR_KEY_ESCAPE}));
  EXPECT_EQ(script_->PendingActions(), 1u);
  EXPECT_EQ(script_->starved(), 0);
  Kor$CLOSEwindow(w);
}

// A driver defers a key rebuild: it posts KOR_EVENT_DEFERRED with the control
// block to the active window, and the window's loop receives it as an event
// ahead of the user's next action.
TEST_F(WindowTest, PostedDeferredRebuildArrivesInTheLoop) {
  // A zero-filled block without the file magic. No driver resume is attempted for it.
  KorFileBlock fcb{};
  script_->accept(kSave);
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  intptr_t delivered = 0;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      // PostMessageA returns 1 when the message is accepted for a live window.
      EXPECT_EQ(PostMessageA(Wsl$GetActiveWindow(), KOR_EVENT_DEFERRED, 0,
                             reinterpret_cast<intptr_t>(&fcb)),
                1);
    }
    // A posted event names no field and no accepted control. Its only data is the lParam, here the
    // block's address.
    if (e == KOR_EVENT_DEFERRED) {
      delivered = Kor$EVENTLPARAM();
      EXPECT_EQ(Kor$FIELD(), 0);
      EXPECT_EQ(Kor$ACCEPTED(), 0);
    }
  });
  // The posted event arrives before the save that was queued earlier.
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_DEFERRED,
                                          KOR_EVENT_ACCEPTED, KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(delivered, reinterpret_cast<intptr_t>(&fcb));
  ASSERT_EQ(script_->PostedMessages().size(), 1u);
  EXPECT_EQ(script_->PostedMessages()[0].message, uint32_t{KOR_EVENT_DEFERRED});
  EXPECT_EQ(script_->PostedMessages()[0].window, w);
  Kor$CLOSEwindow(w);
  // A window that is gone takes no messages.
  EXPECT_EQ(PostMessageA(w, KOR_EVENT_DEFERRED, 0, 0), 0);
}

// The loop itself sends RESUME_DEFERRED to the driver of the posted control
// block before the program sees the event.
std::vector<int32_t> g_fake_ops;
// Records every driver operation, so the test can tell which ones ran before the program saw the
// event.
intptr_t FakeEntry(int32_t op, KorFileBlock*, intptr_t*) {
  g_fake_ops.push_back(op);
  return 0;
}

TEST_F(WindowTest, DeferredRebuildIsResumedByTheLoop) {
  static const uint8_t ops[] = {1, KOR_OP_RESUME_DEFERRED, 0};
  KorDrvReg reg{};
  std::strcpy(reg.name, "FAKEDEFER");
  std::strcpy(reg.library, "FAKE.DLL");
  reg.entry = FakeEntry;
  reg.capabilities = KOR_CAP_BUILD55;
  reg.field_desc_size = 50;
  reg.key_state_size = sizeof(KorDrvKcbHead);
  reg.memo_state_size = sizeof(KorDrvMemoHead);
  reg.file_state_size = sizeof(KorDrvFcbHead55);
  reg.ops = ops;
  // Registration and binding return 0 on success.
  ASSERT_EQ(Kor$RegisterDriverRecord("FAKEDEFER", &reg), 0);
  KorFileBlock fcb{};
  // The magic makes this a live control block, so the loop resumes its driver when the deferred
  // event arrives.
  fcb.magic = KOR_FILE_MAGIC;
  fcb.name = "T.DAT";
  fcb.name_len = KOR_LEN_CSTRING;
  fcb.options = fcb.owner = "";
  fcb.options_len = fcb.owner_len = KOR_LEN_CSTRING;
  ASSERT_EQ(Kor$BindFile(&fcb, "FAKEDEFER"), 0);
  // Operations recorded while binding are dropped, so only those sent by the loop remain.
  g_fake_ops.clear();

  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P4$SORU");
  Kor$OPENwindow(w);
  std::vector<int32_t> ops_seen_at_event;
  run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      PostMessageA(Wsl$GetActiveWindow(), KOR_EVENT_DEFERRED, 0, reinterpret_cast<intptr_t>(&fcb));
    }
    // The copy is taken at the moment the program sees the event. A resume recorded here was
    // therefore sent before delivery.
    if (e == KOR_EVENT_DEFERRED) ops_seen_at_event = g_fake_ops;
  });
  EXPECT_EQ(ops_seen_at_event, (std::vector<int32_t>{KOR_OP_RESUME_DEFERRED}));
  Kor$CLOSEwindow(w);
  Kor$UnbindFile(&fcb);
}

TEST_F(WindowTest, MessageToNoWindowGoesToTheNextLoop) {
  KorFileBlock fcb{};  // not a live control block (no magic): nothing to resume
  // A message posted with no window is held and delivered to the next loop that runs. Its wparam
  // of 5 arrives unchanged.
  EXPECT_EQ(PostMessageA(nullptr, KOR_EVENT_DEFERRED, 5, reinterpret_cast<intptr_t>(&fcb)), 1);
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P4$SORU");
  Kor$OPENwindow(w);
  uintptr_t wparam = 0;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_DEFERRED) wparam = Kor$EVENTWPARAM();
  });
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_DEFERRED,
                                          KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(wparam, 5u);
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, NestedWindowIsTheTargetUntilItCloses) {
  // All actions share one queue. The inner loop takes the button and the close, and kCancel is
  // then taken by the outer loop.
  script_->accept(kSave);
  script_->accept(1);  // the inner window's button
  script_->close();    // closes the inner window
  script_->accept(kCancel);
  KorWindow* outer = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(outer);
  std::vector<std::string> seen;
  run([&](int32_t e) {
    if (e != KOR_EVENT_ACCEPTED) return;
    seen.push_back("outer:" + std::to_string(Kor$ACCEPTED()));
    if (Kor$ACCEPTED() != kSave) return;
    KorWindow* inner = Kor$pwopen("KOLVARI$abd", "P4$SORU");
    Kor$OPENwindow(inner);
    EXPECT_EQ(Wsl$GetActiveWindow(), inner);
    // The inner loop takes events from the same script until the close ends it.
    while (int32_t ie = Kor$ACCEPT()) {
      if (ie == KOR_EVENT_ACCEPTED) seen.push_back("inner:" + std::to_string(Kor$ACCEPTED()));
    }
    Kor$CLOSEwindow(inner);
    EXPECT_EQ(Wsl$GetActiveWindow(), outer);
    // The outer window's current event is still the one it was handling.
    EXPECT_EQ(Kor$ACCEPTED(), kSave);
  });
  // kSave is 3 and kCancel is 4 by the enum, so the outer loop saw save, then cancel, around the
  // inner button 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"outer:3", "inner:1", "outer:4"}));
  Kor$CLOSEwindow(outer);
}

// A browse list shows a queue through its columns' pictures; selecting a row
// and a tab arrive as new selections, a drop list choice as an accepted value.
TEST_F(WindowTest, ListShowsQueueAndSelections) {
  // ABDQUE-like: GROUP; ABDKOD SHORT; ABDADI STRING(12)
  KorField fields[3]{};
  // The layout matches what add() writes: the code in bytes 0 and 1, and the name blank-padded in
  // bytes 2 to 13.
  fields[0] = {KOR_T_GROUP, 0, 14, 0, 0, {}, 2, 0, "ABDQUE", "ABDQUE", "", "", ""};
  fields[1] = {KOR_T_SHORT, 0, 2, 0, 0, {}, 0, 0, "ABDKOD", "ABDKOD", "", "", ""};
  fields[2] = {KOR_T_STRING, 2, 12, 0, 0, {}, 0, 0, "ABDADI", "ABDADI", "", "", ""};
  KorClassDesc desc{"ABD", 3, fields};
  char rec[14];
  KorQueue* q = Kor$NEWqueue(&desc, rec, 14);
  // Each call fills rec and then adds it. The rows checked later show that every entry holds rec's
  // contents at the moment it was added.
  auto add = [&](int16_t kod, const char* adi) {
    std::memcpy(rec, &kod, 2);
    std::memset(rec + 2, ' ', 12);
    std::memcpy(rec + 2, adi, std::strlen(adi));
    ASSERT_EQ(Kor$ADDqueue(q, nullptr, 0), 0);
  };
  add(12, "K\xDDMYA");    // KİMYA
  add(3, "F\xDDZ\xDDK");  // FİZİK
  char order[10];
  std::memset(order, ' ', sizeof order);

  script_->select(kList, 2);
  script_->select(kTabs, 2);
  script_->select(kSort, 2);
  // A double click becomes a new selection and then an accepted event. This is why ScriptedUser
  // counts it as two actions.
  script_->DoubleClick(kList, 1);
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  Kor$BINDlist(kList, q);
  Kor$BINDcontrol(kSort, order, KOR_T_STRING, sizeof order, 0);
  std::vector<std::pair<int32_t, int32_t>> selections;
  int32_t double_clicked = 0;
  const auto events = run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) Kor$DISPLAY(kList);
    if (e == KOR_EVENT_NEWSELECTION || e == KOR_EVENT_ACCEPTED)
      selections.push_back({Kor$FIELD(), Kor$CHOICE(Kor$FIELD())});
    // A double click on the list arrives as an accepted event whose key code is the double left
    // click.
    if (Kor$ACCEPTED() == kList && Kor$KEYCODE() == KOR_KEY_MOUSELEFT2)
      double_clicked = Kor$CHOICE(kList);
  });
  EXPECT_EQ(events, (std::vector<int32_t>{KOR_EVENT_OPENWINDOW, KOR_EVENT_NEWSELECTION,
                                          KOR_EVENT_NEWSELECTION, KOR_EVENT_ACCEPTED,
                                          KOR_EVENT_NEWSELECTION, KOR_EVENT_ACCEPTED,
                                          KOR_EVENT_CLOSEWINDOW}));
  EXPECT_EQ(selections, (std::vector<std::pair<int32_t, int32_t>>{
                            {kList, 2}, {kTabs, 2}, {kSort, 2}, {kList, 1}, {kList, 1}}));
  EXPECT_EQ(double_clicked, 1);
  const auto& rows = w->control(kList)->rows;
  // Codes go through the column's "n03" picture, so 12 shows as "012" and 3 as "003".
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"012", "KİMYA"}, {"003", "FİZİK"}}));
  // Choice 2 writes its text into the 10-byte binding, padded with blanks.
  EXPECT_EQ(std::string(order, sizeof order), "Azalan    ");

  // A shorter list keeps the highlight within it.
  Kor$FREEqueue(q);
  add(1, "A");
  Kor$DISPLAY(kList);
  // The double click left row 1 highlighted. That row still exists in the one-row list, so the
  // choice stays 1.
  EXPECT_EQ(Kor$CHOICE(kList), 1);
  Kor$CLOSEwindow(w);
  Kor$DISPOSEqueue(q);
}

TEST_F(WindowTest, PropertiesAndStatusBar) {
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  // Kor$GETPROP returns the value's length, and the text itself is then popped into a buffer of
  // that size.
  auto prop = [](int32_t control, int32_t p) {
    const int32_t n = Kor$GETPROP(control, p);
    std::string s(static_cast<size_t>(n), '\0');
    Kor$PopString(s.data(), n);
    return s;
  };
  EXPECT_EQ(prop(0, KOR_PROP_TEXT), "Anabilim Dalları");
  Kor$SETPROP(0, KOR_PROP_TEXT, "Yeni Başlık");
  EXPECT_EQ(w->title(), "Yeni Başlık");
  EXPECT_EQ(prop(kSave, KOR_PROP_TEXT), "&Kayıt");
  Kor$SETPROP(kSave, KOR_PROP_TEXT, "&Sil");
  EXPECT_EQ(prop(kSave, KOR_PROP_TEXT), "&Sil");
  Kor$SETPROP(kBar, KOR_PROP_RANGE, "60");
  Kor$SETPROP(kBar, KOR_PROP_VALUE, "59");
  EXPECT_EQ(prop(kBar, KOR_PROP_VALUE), "59");
  EXPECT_EQ(w->control(kBar)->range, 60);
  Kor$SETPROP(kSave, KOR_PROP_HIDDEN, "1");
  EXPECT_EQ(prop(kSave, KOR_PROP_HIDDEN), "1");
  // Reading a property of an unknown control gives an empty string.
  EXPECT_EQ(prop(99, KOR_PROP_TEXT), "");
  Kor$STATUS(2, "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
  EXPECT_EQ(w->status(2), "Bilgiler Hazırlanıyor. Lütfen Bekleyiniz...");
  // A zone that was never set, or one out of range such as 9, reads empty.
  EXPECT_EQ(w->status(1), "");
  EXPECT_EQ(w->status(9), "");
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, MessageBoxAnswers) {
  // Unscripted: the default button; out-of-range defaults become 1.
  EXPECT_EQ(Kor$MessageBox("a", "c", 0, "Evet|&Hayır", 2), 2);
  EXPECT_EQ(Kor$MessageBox("a", "c", 0, "Evet|&Hayır", 7), 1);
  script_->answer(5);  // no such button: the default
  EXPECT_EQ(Kor$MessageBox("a", "c", 0, "Evet|&Hayır", 2), 2);
  script_->answer(1);
  EXPECT_EQ(Kor$MessageBox("PROGRAM KAPATILACAK... Çalışmanız Bitti mi?", "Dikkat",
                           KOR_ICON_QUESTION, "Evet|&Hayır", 2),
            1);
  // With no texts and no buttons, one "Tamam" button is shown and the answer is 1.
  EXPECT_EQ(Kor$MessageBox(nullptr, nullptr, 0, "", 0), 1);
  const auto& m = script_->messages();
  // All five boxes are recorded, whether or not they were scripted.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[3].text, "PROGRAM KAPATILACAK... Çalışmanız Bitti mi?");
  EXPECT_EQ(m[4].buttons, (std::vector<std::string>{"Tamam"}));
}

TEST_F(WindowTest, ProgressEventsAreRecordedAndCanBeCancelled) {
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  // Progress events from the third on are answered 1, meaning cancelled. The start and the 40
  // return 0; the 80 and the end return 1.
  script_->CancelProgressFrom(3);
  void* active = Wsl$GetActiveWindow();
  EXPECT_EQ(Wsl$DoEvent(active, KOR_EVENT_PROGRESS_START, 0), 0);
  EXPECT_EQ(Wsl$DoEvent(active, KOR_EVENT_PROGRESS, 40), 0);
  EXPECT_EQ(Wsl$DoEvent(active, KOR_EVENT_PROGRESS, 80), 1);
  // An event sent to no window is still recorded and answered.
  EXPECT_EQ(Wsl$DoEvent(nullptr, KOR_EVENT_PROGRESS_END, 1), 1);
  const auto& p = script_->ProgressEvents();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[1].event, KOR_EVENT_PROGRESS);
  EXPECT_EQ(p[1].param, 40);
  EXPECT_EQ(p[3].event, KOR_EVENT_PROGRESS_END);
  Kor$CLOSEwindow(w);
}

TEST_F(WindowTest, ValueThatDoesNotReadIsRefused) {
  int16_t code = 5;
  // "abc" does not read as a number, so it is refused without an accepted event and code stays 5.
  // Only the "12" arrives.
  script_->accept(kCode, "abc");
  script_->accept(kCode, "12");
  KorWindow* w = Kor$pwopen("KOLVARI$abd", "P3$ABDEKRAN");
  Kor$OPENwindow(w);
  Kor$BINDcontrol(kCode, &code, KOR_T_SHORT, 2, 0);
  std::vector<int16_t> values;
  run([&](int32_t e) {
    if (e == KOR_EVENT_ACCEPTED) values.push_back(code);
  });
  EXPECT_EQ(values, (std::vector<int16_t>{12}));
  Kor$CLOSEwindow(w);
}

}  // namespace

namespace {

// Dates typed and shown through pictures: a LONG holding the date count and
// a DATE field, both with "d06" (dd/mm/yyyy).
TEST_F(WindowTest, DatesGoThroughTheirPictures) {
  // Registered once per test program, since a second registration of the same window is refused.
  static const bool registered = [] {
    WindowDesc d;
    d.module = "KOLVARI$kimlik";
    d.id = "P5$TARIHEKRAN";
    d.controls = {control(1, ControlKind::kEntry, "Kayıt Tarihi"),
                  control(2, ControlKind::kEntry, "Doğum Tarihi")};
    d.controls[0].picture = "d06";
    d.controls[1].picture = "d06";
    return kor::ui::RegisterWindow(d);
  }();
  ASSERT_TRUE(registered);
  // Kor$DATE takes month, day, year. This value shows as "05/03/2024" under "d06".
  int32_t count = Kor$DATE(3, 5, 2024);
  uint8_t field[4] = {};
  // The DATE binding holds the date in the runtime's 4-byte field form, written here by
  // Kor$DateToField.
  Kor$DateToField(Kor$DATE(12, 31, 1999), field);

  script_->accept(1, "17/09/2023");
  script_->accept(2, "01/02/1980");
  KorWindow* w = Kor$pwopen("KOLVARI$kimlik", "P5$TARIHEKRAN");
  Kor$OPENwindow(w);
  Kor$BINDcontrol(1, &count, KOR_T_LONG, 4, 0);
  Kor$BINDcontrol(2, field, KOR_T_DATE, 4, 0);
  std::vector<std::string> shown_at_open;
  run([&](int32_t e) {
    if (e == KOR_EVENT_OPENWINDOW) {
      Kor$DISPLAY(0);
      shown_at_open = {w->control(1)->value, w->control(2)->value};
    }
  });
  EXPECT_EQ(shown_at_open, (std::vector<std::string>{"05/03/2024", "31/12/1999"}));
  // "17/09/2023" is read day first and stored as the count for month 9, day 17, year 2023.
  EXPECT_EQ(count, Kor$DATE(9, 17, 2023));
  EXPECT_EQ(Kor$FieldToDate(field), Kor$DATE(2, 1, 1980));
  EXPECT_EQ(w->control(2)->value, "01/02/1980");
  Kor$CLOSEwindow(w);
}

}  // namespace
