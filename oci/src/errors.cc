// Oracle's message texts, as its clients show them.
#include "errors.h"

#include <cstdio>
#include <map>

namespace kor::ora {
namespace {

// Returns one table built on the first call and shared by every later call. Keys may appear in any
// order because std::map sorts them. Each "%s" in a text is a place that Message fills from its
// arguments.
const std::map<int, const char*>& Templates() {
  // If a code were listed twice, std::map's list constructor would keep only the first text. Codes
  // missing here are answered by Message's "not found" text, not by an exception.
  static const std::map<int, const char*> texts = {
      {0, "normal, successful completion"},
      {1, "unique constraint (%s) violated"},
      {36, "maximum number of recursive SQL levels (%s) exceeded"},
      {54, "resource busy and acquire with NOWAIT specified"},
      {600, "internal error code, arguments: [%s]"},
      {900, "invalid SQL statement"},
      {901, "invalid CREATE command"},
      {902, "invalid datatype"},
      {903, "invalid table name"},
      {904, "invalid column name"},
      {905, "missing keyword"},
      {906, "missing left parenthesis"},
      {907, "missing right parenthesis"},
      {908, "missing NULL keyword"},
      {909, "invalid number of arguments"},
      {910, "specified length too long for its datatype"},
      {911, "invalid character"},
      {913, "too many values"},
      {917, "missing comma"},
      {918, "column ambiguously defined"},
      {920, "invalid relational operator"},
      {921, "unexpected end of SQL command"},
      {923, "FROM keyword not found where expected"},
      {924, "missing BY keyword"},
      {925, "missing INTO keyword"},
      {926, "missing VALUES keyword"},
      {927, "missing equal sign"},
      {928, "missing SELECT keyword"},
      {932, "inconsistent datatypes"},
      {933, "SQL command not properly ended"},
      {934, "group function is not allowed here"},
      {936, "missing expression"},
      {937, "not a single-group group function"},
      {922, "missing or invalid option"},
      {939, "too many arguments for function"},
      {940, "invalid ALTER command"},
      {942, "table or view does not exist"},
      {947, "not enough values"},
      {950, "invalid DROP option"},
      {955, "name is already used by an existing object"},
      {957, "duplicate column name"},
      {972, "identifier is too long"},
      {979, "not a GROUP BY expression"},
      {984, "column not allowed here"},
      {997, "illegal use of LONG datatype"},
      {1001, "invalid cursor"},
      {1002, "fetch out of sequence"},
      {1003, "no statement parsed"},
      {1007, "variable not in select list"},
      {1008, "not all variables bound"},
      {1012, "not logged on"},
      {1017, "invalid username/password; logon denied"},
      {1034, "ORACLE not available%s"},
      {1036, "illegal variable name/number"},
      {1115, "IO error reading block from file%s"},
      {1400, "cannot insert NULL into (%s)"},
      {1401, "inserted value too large for column"},
      {1403, "no data found"},
      {1405, "fetched column value is NULL"},
      {1406, "fetched column value was truncated"},
      {1407, "cannot update (%s) to NULL"},
      {1416, "two tables cannot be outer-joined to each other"},
      {1418, "specified index does not exist"},
      {1422, "exact fetch returns more than requested number of rows"},
      {1427, "single-row subquery returns more than one row"},
      {1438, "value larger than specified precision allows for this column"},
      {1455, "converting column overflows integer datatype"},
      {1468, "a predicate may reference only one outer-joined table"},
      {1452, "cannot CREATE UNIQUE INDEX; duplicate keys found"},
      {1428, "argument '%s' is out of range"},
      {1460, "unimplemented or unreasonable conversion requested"},
      {1465, "invalid hex number"},
      {1476, "divisor is equal to zero"},
      {1481, "invalid number format model"},
      {1578, "ORACLE data block corrupted%s"},
      {1653, "unable to extend table (disk full)"},
      {1719, "outer join operator (+) not allowed in operand of OR or IN"},
      {1722, "invalid number"},
      {1723, "zero-length columns are not allowed"},
      {1727, "numeric precision specifier is out of range (1 to 38)"},
      {1728, "numeric scale specifier is out of range (-84 to 127)"},
      {1740, "missing double quote in identifier"},
      {1741, "illegal zero-length identifier"},
      {1756, "quoted string not properly terminated"},
      {1754, "a table may contain only one column of type LONG"},
      {1785, "ORDER BY item must be the number of a SELECT-list expression"},
      {1821, "date format not recognized"},
      {1830, "date format picture ends before converting entire input string"},
      {1839, "date not valid for month specified"},
      {1840, "input value not long enough for date format"},
      {1841, "(full) year must be between -4713 and +9999, and not be 0"},
      {1843, "not a valid month"},
      {1847, "day of month must be between 1 and last day of month"},
      {1846, "not a valid day of the week"},
      {1848, "day of year must be between 1 and 365 (366 for leap year)"},
      {1849, "hour must be between 1 and 12"},
      {1850, "hour must be between 0 and 23"},
      {1851, "minutes must be between 0 and 59"},
      {1852, "seconds must be between 0 and 59"},
      {1853, "seconds in day must be between 0 and 86399"},
      {1855, "AM/A.M. or PM/P.M. required"},
      {1858, "a non-numeric character was found where a numeric was expected"},
      {1861, "literal does not match format string"},
      {1918, "user '%s' does not exist"},
      {1920, "user name '%s' conflicts with another user or role name"},
      {1922, "CASCADE must be specified to drop '%s'"},
      {1940, "cannot drop a user that is currently connected"},
      {3001, "unimplemented feature"},
      {3123, "operation would block"},
      {4021, "timeout occurred while waiting to lock object %s"},
      {4030, "out of process memory"},
      {6550, "line %s, column %s:\nPLS-00201: identifier '%s' must be declared"},
      {12702, "invalid NLS parameter string used in SQL function"},
      {12705, "invalid or unknown NLS parameter value specified"},
      {30001, "trim set should have only one character"},
      {12154, "TNS:could not resolve service name"},
  };
  return texts;
}

}  // namespace

std::string Message(int code, std::initializer_list<std::string_view> args) {
  char head[16];
  // %05d pads and never truncates the number itself: 942 gives "ORA-00942: ", and 30001 gives
  // "ORA-30001: ". snprintf cuts anything longer than the buffer.
  std::snprintf(head, sizeof head, "ORA-%05d: ", code);
  std::string out = head;
  auto it = Templates().find(code);
  // An unknown code still gets the ORA- head, so callers always receive text in the same shape,
  // for example "ORA-00123: Message 123 not found".
  if (it == Templates().end()) return out + "Message " + std::to_string(code) + " not found";
  const char* t = it->second;
  auto arg = args.begin();
  for (; *t; ++t) {
    // t[1] can always be read here: t[0] is '%', not the terminating NUL, so t[1] is at worst that
    // NUL.
    if (t[0] == '%' && t[1] == 's') {
      if (arg != args.end()) out.append(*arg++);
      // Skips the 's'; the loop's own ++t then steps past the whole "%s" pair.
      ++t;
    } else {
      out.push_back(*t);
    }
  }
  return out;
}

// The message text is fixed here, when the error is thrown. The offset stays -1 unless SetOffset
// changes it later.
void Throw(int code, std::initializer_list<std::string_view> args) {
  throw OraError(code, Message(code, args));
}

// Same as Throw, but records the byte offset in the statement where the error lies. The lexer and
// Nesting use it to point at the failing token.
void ThrowAt(int code, int offset, std::initializer_list<std::string_view> args) {
  throw OraError(code, Message(code, args), offset);
}

// Two errors map to fixed statuses: ORA-00001 gives -9 and ORA-01403 gives -4. Every other code is
// negated, so 942 gives -942 and 0 gives 0.
int StatusOf(int code) {
  if (code == kUniqueViolated) return -9;
  if (code == kNoDataFound) return -4;
  return -code;
}

// Reverses StatusOf for the codes it produces: -9 gives 1, -4 gives 1403, -942 gives 942. A
// positive status is returned unchanged (942 gives 942), except 4, which is read as 1403 like -4.
int CodeOfStatus(int status) {
  if (status == -9) return kUniqueViolated;
  if (status == -4 || status == 4) return kNoDataFound;
  return status < 0 ? -status : status;
}

}  // namespace kor::ora
