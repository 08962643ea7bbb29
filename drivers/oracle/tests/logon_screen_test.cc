// The driver's logon screen through the runtime's window services, answered
// by the scripted backend: its window, what it remembers in the registry,
// where the focus goes, Enter, Escape and Cancel.
#include "logon_screen.h"
#include "binding.h"
#include "kor/window.h"
#include "oracle_harness.h"

namespace ora_test {
namespace {

using kor::oracle::kLogonCancel;
using kor::oracle::kLogonHost;
using kor::oracle::kLogonOk;
using kor::oracle::kLogonPassword;
using kor::oracle::kLogonUser;
using kor::platform::RegistryRoot;

constexpr int32_t kShared = KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE;

// The scripted backend, noting what the screen showed when it first asked
// for an event.
class SeeingBackend : public kor::ui::ScriptedBackend {
 public:
  // Records the window only on the first wait, so the fields show the screen as the driver first
  // built it, before any scripted answer changed a control; every call still gets its event from
  // the script.
  kor::ui::UserEvent WaitEvent(kor::ui::Window& w) override {
    if (!seen) {
      seen = true;
      title = w.title();
      focus = w.focus();
      if (const auto* c = w.control(kLogonUser)) user = c->value;
      if (const auto* c = w.control(kLogonHost)) {
        host = c->value;
        // Each drop-list row gives its first cell and an empty row gives an empty string, so hosts
        // keeps one entry per row, in the order shown.
        for (const auto& row : c->rows) hosts.push_back(row.empty() ? "" : row[0]);
      }
    }
    return ScriptedBackend::WaitEvent(w);
  }
  bool seen = false;
  std::string title, user, host;
  int32_t focus = -1;
  std::vector<std::string> hosts;
};

// The backend is moved into SetBackend, so the caller keeps only the reference taken before the
// move; the scripted accept and key calls made on it then drive the screen the driver opens.
SeeingBackend& UseSeeingBackend() {
  auto b = std::make_unique<SeeingBackend>();
  SeeingBackend& ref = *b;
  kor::ui::SetBackend(std::move(b));
  return ref;
}

std::string Stored(const std::string& name) {
  kor::platform::RegistryValue v;
  if (!kor::platform::RegistryQueryValue(RegistryRoot::kCurrentUser, kor::oracle::kRegistryKey,
                                         name, &v)
           .ok())
    return "<none>";
  return v.text;
}

class OracleLogonScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The probe log is made before anything connects, so every logon the driver makes is recorded
    // for LastLogon.
    probe_ = std::make_unique<ProbeLog>();
    alias_ = NewDatabase();
    Session admin("ogr/ogr@" + alias_);
    ASSERT_EQ(admin.status(), 0);
    CreateStudents(admin);
    (void)kor::platform::RegistryDeleteKey(RegistryRoot::kCurrentUser, kor::oracle::kRegistryKey);
  }
  // Puts back the plain scripted backend, so a SeeingBackend installed by one test does not answer
  // the next one's screen.
  void TearDown() override { kor::ui::UseScriptedBackend(); }
  // Opens a file without owner text: the screen is asked.
  int32_t OpenWithoutOwner() {
    // An empty owner makes the open ask for the logon through the screen; file_ keeps the file,
    // and with it the connection, until it is reset.
    file_ = std::make_unique<OraFile>(StudentsDeclaration(alias_), "STUDENTS");
    file_->SetOwner("");
    Kor$FILE_OPEN(file_->block(), kShared);
    return Err();
  }
  std::string LastLogon() const {
    // Takes the last probe line with "olog " and cuts it at " tid=", so the comparison does not
    // depend on the thread; for example "olog uid=ogr@X pswd=ogr tid=7" gives "olog uid=ogr@X
    // pswd=ogr".
    const auto logons = probe_->With("olog ");
    if (logons.empty()) return "";
    return logons.back().substr(0, logons.back().find(" tid="));
  }

  std::unique_ptr<ProbeLog> probe_;
  std::string alias_;
  std::unique_ptr<OraFile> file_;
};

TEST_F(OracleLogonScreen, TheWindowTheDriverShows) {
  auto& ui = UseSeeingBackend();
  // With nothing scripted the open ends as cancelled, yet the window is still captured on its
  // first wait.
  EXPECT_EQ(OpenWithoutOwner(), KOR_ERR_LOGON_CANCELLED);
  EXPECT_EQ(ui.OpenedWindows().size(), 1u);
  EXPECT_EQ(ui.title, "Connecting to Oracle");
  // The controls are compared by index below, so their order in the description is part of what is
  // checked.
  const kor::ui::WindowDesc* d = kor::ui::FindWindow("oralogon$oralooff", "P2$LOGON");
  ASSERT_NE(d, nullptr);
  struct Expected {
    int32_t id;
    kor::ui::ControlKind kind;
    const char* text;
    kor::ui::ButtonRole role;
    bool password;
  };
  const Expected expected[] = {
      {kLogonUser, kor::ui::ControlKind::kEntry, "&Username:", kor::ui::ButtonRole::kNone, false},
      {kLogonPassword, kor::ui::ControlKind::kEntry, "&Password:", kor::ui::ButtonRole::kNone,
       true},
      {kLogonHost, kor::ui::ControlKind::kCombo, "@&Host:", kor::ui::ButtonRole::kNone, false},
      {kLogonOk, kor::ui::ControlKind::kButton, "OK", kor::ui::ButtonRole::kDefault, false},
      {kLogonCancel, kor::ui::ControlKind::kButton, "&Cancel", kor::ui::ButtonRole::kCancel, false},
  };
  ASSERT_EQ(d->controls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(d->controls[i].id, expected[i].id) << i;
    EXPECT_EQ(d->controls[i].kind, expected[i].kind) << i;
    EXPECT_EQ(d->controls[i].text, expected[i].text) << i;
    EXPECT_EQ(d->controls[i].role, expected[i].role) << i;
    EXPECT_EQ(d->controls[i].password, expected[i].password) << i;
  }
  // Nothing remembered: the user name first, nothing in the drop list.
  EXPECT_EQ(ui.focus, kLogonUser);
  EXPECT_EQ(ui.user, "");
  EXPECT_TRUE(ui.hosts.empty());
  EXPECT_EQ(Stored("UserID"), "<none>");
}

TEST_F(OracleLogonScreen, ALogonThroughTheScreenIsRememberedOnTheNextStart) {
  {
    auto& ui = UseSeeingBackend();
    // The trailing spaces are typed on purpose: the logon line and the stored UserID both show
    // "ogr", so the screen trims the name.
    ui.accept(kLogonUser, "ogr   ");
    ui.accept(kLogonPassword, "ogr");
    ui.accept(kLogonHost, alias_);
    ui.accept(kLogonOk);
    ASSERT_EQ(OpenWithoutOwner(), 0) << Kor$FILEERRORMSG();
    EXPECT_EQ(LastLogon(), "olog uid=ogr@" + alias_ + " pswd=ogr");
  }
  EXPECT_EQ(Stored("HostCount"), "1");
  EXPECT_EQ(Stored("Host1"), alias_);
  EXPECT_EQ(Stored("HostMRU"), alias_);
  EXPECT_EQ(Stored("UserID"), "ogr");
  file_.reset();  // logged off: the next file asks again

  // The next start: user and host as remembered, the password asked for.
  auto& ui = UseSeeingBackend();
  ui.accept(kLogonPassword, "ogr");
  // Enter in the password field is enough to log on; no OK is scripted this time.
  ui.key(KOR_KEY_ENTER, kLogonPassword);
  ASSERT_EQ(OpenWithoutOwner(), 0) << Kor$FILEERRORMSG();
  // With user and host filled from the registry, the focus starts on the password.
  EXPECT_EQ(ui.focus, kLogonPassword);
  EXPECT_EQ(ui.user, "ogr");
  EXPECT_EQ(ui.host, alias_);
  EXPECT_EQ(ui.hosts, std::vector<std::string>{alias_});
  EXPECT_EQ(LastLogon(), "olog uid=ogr@" + alias_ + " pswd=ogr");
  // A host already remembered is not added again.
  EXPECT_EQ(Stored("HostCount"), "1");
  EXPECT_EQ(Stored("Host2"), "<none>");
}

// Host2 is missing while HostCount says 3: the drop list stops at the gap and shows only Host1,
// and the new host is written after the stored count, as Host4, raising the count to 4.
TEST_F(OracleLogonScreen, ANewHostIsAddedAndTheListStopsAtAGap) {
  ASSERT_TRUE(kor::platform::RegistrySetString(RegistryRoot::kCurrentUser,
                                               kor::oracle::kRegistryKey, "HostCount", "3")
                  .ok());
  ASSERT_TRUE(kor::platform::RegistrySetString(RegistryRoot::kCurrentUser,
                                               kor::oracle::kRegistryKey, "Host1", "EVVEL")
                  .ok());
  ASSERT_TRUE(kor::platform::RegistrySetString(RegistryRoot::kCurrentUser,
                                               kor::oracle::kRegistryKey, "Host3", "SONRA")
                  .ok());
  auto& ui = UseSeeingBackend();
  ui.accept(kLogonUser, "ogr");
  ui.accept(kLogonPassword, "ogr");
  ui.accept(kLogonHost, alias_);
  ui.accept(kLogonOk);
  ASSERT_EQ(OpenWithoutOwner(), 0) << Kor$FILEERRORMSG();
  EXPECT_EQ(ui.hosts, std::vector<std::string>{"EVVEL"});
  EXPECT_EQ(Stored("HostCount"), "4");
  EXPECT_EQ(Stored("Host4"), alias_);
}

TEST_F(OracleLogonScreen, EscapeAndCancelAnswer386AndRememberNothing) {
  // Both ways of leaving the screen must cancel the open, make no logon call, store nothing and
  // use up every scripted action.
  for (bool escape : {true, false}) {
    auto& ui = UseSeeingBackend();
    ui.accept(kLogonUser, "ogr");
    ui.accept(kLogonPassword, "ogr");
    if (escape)
      ui.key(KOR_KEY_ESCAPE);
    else
      ui.accept(kLogonCancel);
    EXPECT_EQ(OpenWithoutOwner(), KOR_ERR_LOGON_CANCELLED) << escape;
    EXPECT_EQ(probe_->Count("olog "), 0u);
    EXPECT_EQ(Stored("UserID"), "<none>");
    EXPECT_EQ(ui.PendingActions(), 0u);
  }
}

}  // namespace
}  // namespace ora_test
