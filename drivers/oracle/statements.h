// The statement catalogue's texts: how every SELECT the driver sends is
// spelled, from a file's description. Pure text work, without a connection,
// so that the texts can be checked character for character.
//
// Kinds (each key owns 1 to 6, the file owns 7, 8 and 0):
//
//   kind  owner  rows
//   0     file   general statements: counts (and later DDL, EMPTY, pass-through)
//   1     key    all rows in key order
//   2     key    all rows in reverse key order
//   3     key    rows from a key value forwards (range template, forward operators)
//   4     key    rows from a key value backwards (backward operators, descending order)
//   5     key    the row with exactly this key value (GET_KEY)
//   6     key    the primary key of a row with exactly this key value (duplicate test)
//   7     file   all rows in record order (no ORDER BY)
//   8     file   the row with exactly the primary key value (REGET)
//   9     view   the SELECT of a view
//   10-12 file   INSERT, UPDATE, DELETE
#ifndef KOR_DRIVERS_ORACLE_STATEMENTS_H
#define KOR_DRIVERS_ORACLE_STATEMENTS_H

#include <string>
#include <string_view>
#include <vector>

namespace kor::oracle {

enum StatementKind : int {
  kKindGeneral = 0,
  kKindKeyAll = 1,
  kKindKeyAllBack = 2,
  kKindKeyFrom = 3,
  kKindKeyFromBack = 4,
  kKindKeyExact = 5,
  kKindKeyDuplicate = 6,
  kKindFileAll = 7,
  kKindFileExact = 8,
  kKindView = 9,
  kKindInsert = 10,
  kKindUpdate = 11,
  kKindDelete = 12,
};

// Reads forwards (kinds 1, 3, 7) or backwards (2, 4) through their rows.
bool KindReadsForward(int kind);

// The table name of a NAME: used unchanged when it starts with a double
// quote or names an owner ("app.STUDENTS"); otherwise upper-cased (ASCII
// letters, as Oracle folds identifiers) and put in double quotes.
std::string TableName(std::string_view name);
// An external name without surrounding double quotes and without any prefix
// up to its last "." (what the column check compares).
std::string BareColumnName(std::string_view external_name);
// The name an external name gives a placeholder: double quotes removed,
// every "." turned into "_".
std::string PlaceholderName(std::string_view external_name);
// ":" name "k" key number: a key component's value (key numbers from 1).
std::string KeyBindName(std::string_view external_name, int key_number);
// ":" name "_": a column's value in the writes.
std::string ValueBindName(std::string_view external_name);

// One component of a key, as the texts need it.
struct SqlKeyPart {
  std::string column;  // external name
  std::string bind;    // KeyBindName
  bool descending = false;
  bool text = false;  // a string column (host type 18, 19 or 20) that is not a date-and-time pair
};

// What a key contributes to its statements; built when the file opens.
struct KeyTexts {
  std::string range;                     // the range template, "%s" where operators go
  std::vector<std::string> forward_ops;  // in the order of the "%s" places
  std::vector<std::string> backward_ops;
  std::string ascending;   // ORDER BY list of kinds 1 and 3
  std::string descending;  // ORDER BY list of kinds 2 and 4
};

// national: national sorting is in force for the file, so text components
// compare through NLSSORT. tie_breakers are appended to both order lists
// (ascending in the first, descending in the second) and do not take part
// in the range template.
KeyTexts BuildKeyTexts(const std::vector<SqlKeyPart>& parts, bool national,
                       const std::vector<SqlKeyPart>& tie_breakers = {});
// The range template with its "%s" places filled, in order, from ops.
std::string FillRange(std::string_view range, const std::vector<std::string>& ops);

// The parts every SELECT of a file shares.
struct SelectShape {
  std::string SelectList;  // external names joined by "," without blanks
  std::string table;       // TableName
  std::string filter;      // the per-statement filter, "" when none
  std::string file_where;  // the file's WHERE text, "" when none
};

// Kinds 1, 2, 3, 4, 7 (and a view's SELECT): filled_range is the range
// template with its operators ("" for kinds without one); order is the
// ORDER BY list ("" for none).
std::string SequenceStatement(const SelectShape& shape, std::string_view filled_range,
                              std::string_view order);

// One component of an exact-value condition.
struct ExactPart {
  std::string column;
  std::string bind;
  bool is_null = false;  // the value is NULL and empty: " IS NULL " instead of the bind
};
// Kinds 5, 6 and 8; SelectList replaces the shape's (kind 6 selects the
// primary key's columns). The per-statement filter takes no part.
std::string ExactStatement(const SelectShape& shape, std::string_view SelectList,
                           const std::vector<ExactPart>& parts);

// Counting statements (kind 0).
std::string CountFileStatement(const SelectShape& shape);
std::string CountKeyStatement(const SelectShape& shape);
// Enough rows to tell whether there are more than n: counts at most n + 1.
std::string CountAboveStatement(const SelectShape& shape, long long n);

// The hint that applies to a preparation, from the one-shot, key and file
// levels (see the README for the rules).
std::string ComposeHint(std::string_view one_shot, std::string_view key_hint,
                        std::string_view file_hint);
// The text as it is parsed: the hint placed after "SELECT", and
// " FOR UPDATE NOWAIT" appended when a HOLD is armed.
std::string PreparedText(std::string_view text, std::string_view hint, bool hold);

}  // namespace kor::oracle

#endif
