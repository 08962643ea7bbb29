/*
 * Cuts driver strings, key external names and SEND texts into switches and recognises a switch by
 * a case-insensitive prefix. It also turns a CALL text into an anonymous PL/SQL block and takes a
 * bracketed LOGFILE message. Splitting feeds MatchSwitch, and none of it keeps state.
 */
#include "switches.h"

namespace kor::oracle {

namespace {

// Folds only ASCII letters.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (Upper(text[i]) != Upper(head[i])) return false;
  return true;
}

std::vector<std::string> SplitSwitches(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') {
      part += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '/') {
      part += '/';
      ++i;
    } else {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::string> DriverStringSwitches(std::string_view options) {
  if (options.empty()) return {};
  // For example "/X=1/Y" gives "X=1" and "Y".
  return SplitSwitches(options.substr(1));
}

std::vector<std::string> KeyNameSwitches(std::string_view external_name) {
  const size_t slash = external_name.find('/');
  if (slash == std::string_view::npos) return {};
  return SplitSwitches(external_name.substr(slash + 1));
}

SwitchMatch MatchSwitch(std::string_view part, std::string_view name) {
  SwitchMatch m;
  // A plain prefix test: WHEREX matches the name WHERE with rest "X" and no value.
  if (!StartsWithNoCase(part, name)) return m;
  m.matched = true;
  m.rest = std::string(part.substr(name.size()));
  if (!m.rest.empty() && m.rest.front() == '=') m.value = m.rest.substr(1);
  return m;
}

std::string AnonymousBlock(std::string_view call_text) {
  // The first five characters (the CALL word and its blank) are skipped, so "CALL p(1)" becomes
  // "BEGIN p(1); END;".
  std::string_view body = call_text.substr(call_text.size() >= 5 ? 5 : call_text.size());
  std::string out = "BEGIN ";
  out += body;
  if (body.empty() || body.back() != ';') out += ';';
  out += " END;";
  return out;
}

std::string BracketMessage(std::string_view text, size_t from) {
  const size_t open = text.find('[', from);
  if (open == std::string_view::npos) return {};
  const size_t close = text.find(']', open + 1);
  // Without a closing "]" the message runs to the end of the text.
  return std::string(text.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
}

}  // namespace kor::oracle
