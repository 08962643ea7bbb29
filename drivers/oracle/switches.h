// The driver's own switches as text: how a driver string, a key's external
// name and a SEND text are cut into switches, how a switch is recognised,
// and how a CALL becomes an anonymous block. Pure text work (no file).
#ifndef KOR_DRIVERS_ORACLE_SWITCHES_H
#define KOR_DRIVERS_ORACLE_SWITCHES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kor::oracle {

// Where a switch was given: it decides which hint or filter it sets.
enum class SwitchLevel { kFile, kKey, kOneShot };

// The parts of a switch text split at "/" ("//" is a literal "/"); empty
// parts are dropped.
std::vector<std::string> SplitSwitches(std::string_view text);
// A driver string's switches: its first character is skipped.
std::vector<std::string> DriverStringSwitches(std::string_view options);
// A key's external name: the switches after its first "/".
std::vector<std::string> KeyNameSwitches(std::string_view external_name);

// A switch recognised by a case-insensitive prefix.
struct SwitchMatch {
  bool matched = false;
  std::optional<std::string> value;  // the text after "=" directly after the name
  std::string rest;                  // everything after the name
};
SwitchMatch MatchSwitch(std::string_view part, std::string_view name);
bool StartsWithNoCase(std::string_view text, std::string_view head);

// "BEGIN " text-after-CALL [";"] " END;": a CALL as an anonymous block.
std::string AnonymousBlock(std::string_view call_text);
// The message of "LOGFILE=name [message]" or "LOGFILE [message]": the text
// between "[" and the next "]" ("" when none); name_end where "[" is looked
// for from.
std::string BracketMessage(std::string_view text, size_t from);

}  // namespace kor::oracle

#endif
