// The driver's switches (from the driver string, a key's external name and
// SEND), its own properties, and SQL pass-through. Switch replies give the
// value before the change.
#include <cctype>

#include "kor/services.h"
#include "process.h"
#include "switches.h"
#include "table.h"

namespace kor::oracle {

namespace {

// The version the call log names when it starts.
constexpr char kDriverVersion[] = "5.002.04.023";

// Builds the text a boolean switch replies with.
const char* TrueFalse(bool on) { return on ? "TRUE" : "FALSE"; }
// Only exactly "TRUE", in any letter case, counts as on. "TRUEX", "YES" or "1" switch the option
// off.
bool IsTrue(const std::string& value) {
  return StartsWithNoCase(value, "TRUE") && value.size() == 4;
}

}  // namespace

// Each switch in the file's driver string is applied at file level without a reply, and its result
// is ignored.
void OraTable::ApplyDriverString() {
  const std::string options = state_->options != nullptr ? state_->options : "";
  for (const std::string& part : DriverStringSwitches(options))
    (void)Switch(part, SwitchLevel::kFile, nullptr, nullptr);
}

// Switches from the key's external name apply to that key. A key without a head or a name gives
// none.
void OraTable::ApplyKeySwitches(OraKey& key) {
  const std::string ext =
      key.head != nullptr && key.head->ext_name != nullptr ? key.head->ext_name : "";
  for (const std::string& part : KeyNameSwitches(ext))
    (void)Switch(part, SwitchLevel::kKey, &key, nullptr);
}

// Every branch answers 0. Boolean switches reply with their value before the change, and their
// value-less form only queries. A WHERE without a value matches no branch and ends ignored.
int32_t OraTable::Switch(std::string_view part, SwitchLevel level, OraKey* key,
                         std::string* reply) {
  std::string ignored;
  std::string& out = reply != nullptr ? *reply : ignored;
  out.clear();
  // Cancels the cursor of the running sequence when there is one.
  if (MatchSwitch(part, "ENDSELECT").matched) {
    if (running_ != nullptr) Cancel(*running_);
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "HINT"); m.matched) {
    const std::string hint = m.value.value_or("");
    // The level decides how long the hint lasts: kFile for the file, kKey for that key, kOneShot
    // until the next statement spends it.
    switch (level) {
      case SwitchLevel::kFile: file_hint_ = hint; break;
      case SwitchLevel::kKey: key->hint = hint; break;
      case SwitchLevel::kOneShot: one_shot_hint_ = hint; break;
    }
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "LOGONSCREEN"); m.matched) {
    out = TrueFalse(logon_screen_allowed_);
    if (m.value) logon_screen_allowed_ = IsTrue(*m.value);
    return 0;
  }
  // PERSONAL can only switch the flag on; nothing here turns it off.
  if (MatchSwitch(part, "PERSONAL").matched) {
    personal_ = true;
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "NOPRIMARY"); m.matched) {
    out = TrueFalse(no_primary_);
    if (m.value) no_primary_ = IsTrue(*m.value);
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "USEPRIMARY"); m.matched) {
    out = TrueFalse(use_primary_);
    if (m.value) use_primary_ = IsTrue(*m.value);
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "WHERE"); m.matched && m.value) {
    switch (level) {
      case SwitchLevel::kFile: file_where_ = *m.value; break;
      case SwitchLevel::kKey: key->filter = *m.value; break;
      // The fresh mark lets TakeFilter keep this filter for exactly one sequence.
      case SwitchLevel::kOneShot:
        filter_ = *m.value;
        filter_fresh_ = true;
        break;
    }
    return 0;
  }
  if (SwitchMatch m = MatchSwitch(part, "LOGFILE"); m.matched) {
    if (m.value) {
      // The log opens only when none is open. Text from " [" on is handed to BracketMessage and
      // cut from the name, then trailing blanks are dropped: "trace.log  [start]" opens
      // "trace.log".
      if (!log_.is_open()) {
        std::string name = *m.value;
        const size_t bracket = name.find(" [");
        const std::string message =
            bracket == std::string::npos ? "" : BracketMessage(name, bracket);
        if (bracket != std::string::npos) name.resize(bracket);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (log_.Open(name))
          log_.Line(std::string("Oracle ") + kDriverVersion + " Log started: " + message);
      }
    } else if (log_.is_open()) {
      // "LOGFILE [message]": one character, then the bracket.
      const std::string message =
          m.rest.size() >= 2 && m.rest[1] == '[' ? BracketMessage(m.rest, 1) : std::string();
      // Writes the stop line while the log is still open, then closes it.
      log_.Line("Log stopped: " + message);
      log_.Close();
    }
    return 0;
  }
  return 0;  // an unknown switch is passed over
}

// The first call after a one-shot WHERE keeps the filter and clears the mark; the call after that
// clears the filter.
void OraTable::TakeFilter() {
  // A filter given for the next sequence lasts for that one.
  if (filter_fresh_)
    filter_fresh_ = false;
  else
    filter_.clear();
}

// A leading "/" makes the rest a one-shot switch. The three names, matched exactly in any case,
// are accepted and do nothing. Anything else runs as SQL, and the reply is the result code as
// text.
int32_t OraTable::Send(std::string_view text, std::string* reply) {
  reply->clear();
  if (!text.empty() && text.front() == '/')
    return Switch(text.substr(1), SwitchLevel::kOneShot, nullptr, reply);
  for (const char* ignored : {"IGNORESTATUS", "HELD", "QUICKSCAN"})
    if (StartsWithNoCase(text, ignored) && text.size() == std::string_view(ignored).size())
      return 0;
  const int32_t r = PassThrough(text);
  *reply = std::to_string(r);
  return r;
}

int32_t OraTable::RunGeneral(const std::string& text) {
  OraCursor& c = Slot(kKindGeneral, nullptr);
  last_text_ = text;
  int status = Prepare(c, text);
  bool processed = false;
  if (status == 0) status = ExecuteDml(c, &processed);
  return Report(status);
}

// Leading whitespace is skipped and an empty statement does nothing. SELECT and CALL need an open
// file; CALL is wrapped by AnonymousBlock.
int32_t OraTable::PassThrough(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front())))
    sql.remove_prefix(1);
  if (sql.empty()) return 0;
  if (OracleProcess::Get().Client() == nullptr) {
    Kor$setfileerror("1", "Oracle could not be found");
    return KOR_ERR_DRIVER;
  }
  const bool select = StartsWithNoCase(sql, "SELECT ");
  const bool call = StartsWithNoCase(sql, "CALL ");
  if (select || call) {
    if (!is_open()) return KOR_ERR_NOT_OPEN;
    if (call) return RunGeneral(AnonymousBlock(sql));
    // The result becomes the file's sequence, read with NEXT in record order.
    ClearSequence();
    OraCursor& c = Slot(kKindFileAll, nullptr);
    const std::string hint = ComposeHint(one_shot_hint_, "", file_hint_);
    // The one-shot hint is spent by this statement, whether or not it succeeds.
    one_shot_hint_.clear();
    const bool hold = HoldNow(c.kind);
    const std::string text = PreparedText(sql, hint, hold);
    last_text_ = text;
    int status = Prepare(c, text);
    // for_update is set after Prepare, from the same HoldNow answer that shaped the text.
    c.for_update = hold;
    if (status == 0) status = Execute(c);
    if (status != 0) return Report(status);
    // From here the cursor is the file's running sequence, read forward from its start.
    sequence_ = Sequence::kRunning;
    running_ = &c;
    forward_ = true;
    edge_ = 0;
    return 0;
  }
  // The eight letters of NORESULT are removed and the rest runs as a general statement.
  if (StartsWithNoCase(sql, "NORESULT")) sql.remove_prefix(8);
  if (is_open()) return RunGeneral(std::string(sql));
  // A closed file connects for the one statement.
  if (int32_t r = Connect()) return r;
  const int32_t r = RunGeneral(std::string(sql));
  Disconnect();
  return r;
}

int32_t OraTable::GetProperty(int32_t number, std::string* reply) {
  switch (number) {
    case kPropPassThrough: *reply = last_text_; return 0;
    case kPropText: *reply = free_text_; return 0;
    case kPropFetchSize: *reply = std::to_string(fetch_size_); return 0;
    case kPropNoEffect:
    case kPropHint:
      // Set-only: the one-shot hint is spent by the next statement.
      reply->clear();
      return 0;
    default: return drv::kNotServed;
  }
}

int32_t OraTable::SetProperty(int32_t number, std::string_view value) {
  switch (number) {
    // An empty value runs nothing.
    case kPropPassThrough: return value.empty() ? 0 : PassThrough(value);
    case kPropNoEffect: return 0;
    case kPropLogFile:
      return Switch("LOGFILE=" + std::string(value), SwitchLevel::kOneShot, nullptr, nullptr);
    case kPropWhere:
      return Switch("WHERE=" + std::string(value), SwitchLevel::kOneShot, nullptr, nullptr);
    case kPropHint: one_shot_hint_ = std::string(value); return 0;
    case kPropText: free_text_ = std::string(value); return 0;
    // Reads the leading digits, stopping at a non-digit or once past INT32_MAX, then
    // CappedFetchSize limits the count by the row size: "250x" gives 250 before capping.
    case kPropFetchSize: {
      int64_t n = 0;
      for (char ch : value) {
        if (ch < '0' || ch > '9') break;
        n = n * 10 + (ch - '0');
        if (n > INT32_MAX) break;
      }
      fetch_size_ = CappedFetchSize(n, row_bytes_);
      return 0;
    }
    default: return drv::kNotServed;
  }
}

}  // namespace kor::oracle
