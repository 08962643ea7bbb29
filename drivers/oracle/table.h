// The driver's part of one open file (OraFile): the connection it uses, its
// columns and keys, the statement slots, the null indicators, the saved copy
// of the record and where the current sequence stands. Made with the file's
// state (Drv_FCB) and freed with it; the families of operations live in
// their own files:
//
//   logon.cc        OPEN/SHARE and CLOSE (connections), LOGOUT/COMMIT/ROLLBACK
//   errors.cc       Oracle statuses as runtime errors
//   description.cc  columns, keys, the column check at OPEN, statement texts
//   cursor.cc       statement slots: parse, define, bind, execute, fetch
//   rows.cc         rows into the record buffer, key values, null indicators
//   reads.cc        sequences, NEXT/PREVIOUS, GET, REGET, POSITION, counts
#ifndef KOR_DRIVERS_ORACLE_TABLE_H
#define KOR_DRIVERS_ORACLE_TABLE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding.h"
#include "connection.h"
#include "kor/drv/frame.h"
#include "log.h"
#include "ora803.h"
#include "positions.h"
#include "statements.h"
#include "switches.h"

namespace kor::oracle {

using drv::FcbHead;

// A field of the record that is a column: neither a group nor lying over
// another field.
struct OraColumn {
  int field = 0;     // 0-based number in the record description
  std::string name;  // external name as declared
  uint8_t host_type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  int places = 0;              // packed decimals
  int16_t oracle_type = 0;     // as the column check described it
  bool datetime_pair = false;  // a fixed string of 8 bytes over a DATE column
  int ext_type = 0;            // external type of odefin and obndrv
  int length = 0;              // bytes of one value in that external form
  int scale = 0;
};

struct KeyPart {
  int column = 0;  // index into the columns
  bool descending = false;
};

class OraCursor;

// The driver's part of a key.
struct OraKey {
  KorDrvKcbHead* head = nullptr;
  int number = 0;        // from 1, in declaration order
  std::string sql_name;  // external name up to "/", else the label
  std::vector<KeyPart> parts;
  std::vector<std::string> binds;  // one placeholder per part
  size_t value_size = 0;           // bytes of a KeyValue: each part's size + 1
  bool dup = false;                // allows duplicates (INDEX keys do)
  bool usable = true;              // has components (a dynamic index has none until built)
  bool has_group = false;          // a component is a group: no statements
  std::string hint;                // key-level hint
  std::string filter;              // key-level WHERE: the filter of this key's sequences
  KeyTexts texts;                  // built for `texts_national`
  bool texts_national = false;
  std::array<std::unique_ptr<OraCursor>, 6> slots;  // kinds 1..6
};

// One statement slot: a cursor of its own, the statement parsed on it, the
// output buffers (the row cache) and the bind buffers.
class OraCursor {
 public:
  OraCursor(int kind, OraKey* key);

  const int kind;
  const unsigned long id;  // the call log's cursor number, fixed while the slot lives
  OraKey* const key;       // the key the statement belongs to (kinds 1-6)

  OraCda cda{};
  bool open = false;
  bool parsed = false;
  std::string text;  // as parsed (hint and FOR UPDATE included)
  bool for_update = false;

  // One output column: fetch-size rows of values, indicators, lengths, codes.
  struct Output {
    const OraColumn* column = nullptr;  // nullptr: a count
    int ext_type = 0;
    int length = 0;
    int scale = 0;
    std::vector<char> data;
    std::vector<int16_t> indicators;
    std::vector<uint16_t> lengths;
    std::vector<uint16_t> codes;
  };
  std::vector<Output> outputs;
  int capacity = 0;  // rows the outputs were defined for

  // One placeholder; its value sits at bind_data + offset.
  struct Bind {
    std::string name;
    const OraColumn* column = nullptr;
    int ext_type = 0;
    int length = 0;
    int scale = 0;
    size_t offset = 0;
    int16_t indicator = 0;
    bool in_text = true;      // an " IS NULL " component has no placeholder
    std::vector<char> owned;  // the writes' values: a buffer of the bind's own
  };
  std::vector<Bind> binds;
  std::vector<char> bind_data;

  // The result being read.
  bool executed = false;
  bool pending = false;  // the first fetch would have blocked: not finished yet
  bool end = false;      // the client said there are no more rows
  uint32_t fetched = 0;  // rows fetched since the execution
  uint32_t before = 0;   // rows of the result before the cache's first
  int rows = 0;          // rows in the cache
  int index = -1;        // the cache row delivered last
};

// The call log's name of an external type.
const char* TypeName(int ext_type);

// The driver's own properties (file level).
enum OraProperty : int32_t {
  kPropPassThrough = 29184,  // set: run as SQL; get: the statement built last
  kPropNoEffect = 29185,
  kPropLogFile = 29218,    // set: the LOGFILE= switch
  kPropWhere = 29219,      // set: the WHERE= switch at one-shot level
  kPropHint = 29249,       // set: the one-shot hint
  kPropText = 29252,       // a text kept for the program
  kPropFetchSize = 29505,  // rows of one array fetch (0 means 1)
};

// The rows of one array fetch for a BUFFER page size: 0 means 1, and one
// batch (rows times the bytes of one row) stays within 32-bit sizes.
int32_t CappedFetchSize(int64_t page, size_t row_bytes);

class OraTable {
 public:
  OraTable(drv::Driver& driver, FcbHead* state, KorFileBlock* fcb);
  ~OraTable();
  OraTable(const OraTable&) = delete;
  OraTable& operator=(const OraTable&) = delete;

  // ---- logon.cc ------------------------------------------------------------
  int32_t Open();
  int32_t Close();
  // Logs on (or shares a connection) without describing the file; and back.
  int32_t Connect();
  void Disconnect();
  int32_t Logout();
  int32_t Commit();
  int32_t Rollback();
  bool is_open() const { return connection_ != nullptr; }
  const OraConnection* connection() const { return connection_; }

  // ---- errors.cc -----------------------------------------------------------
  // An Oracle status as the operation's result (0 and positive unchanged).
  int32_t Report(int status);

  // ---- reads.cc --------------------------------------------------------------
  // Finishes a query still fetching for this file before an operation.
  int32_t CompleteOutstanding(int32_t op);
  int32_t SetFile();
  int32_t SetKey(OraKey& key);
  int32_t SetKeyKey(OraKey& key);
  int32_t ResetKey(OraKey& key, std::string_view position);
  int32_t Next() { return Read(true); }
  int32_t Previous() { return Read(false); }
  int32_t Skip(int32_t count);
  int32_t GetKey(OraKey& key);
  int32_t GetPointer(int32_t pointer);
  int32_t Reget(OraKey* key, std::string_view position);
  int32_t PositionFile(std::string* out);
  int32_t PositionKey(OraKey& key, std::string* out);
  int32_t RecordsFile(intptr_t* value);
  int32_t RecordsKey(OraKey& key, intptr_t* value);
  int32_t RecordsAbove(int64_t n, intptr_t* value);
  int32_t DuplicateKey(OraKey& key, bool* duplicate);
  int32_t DuplicateFile(bool* duplicate);
  int32_t Hold(int32_t seconds);
  void Watch() { watch_request_ = true; }

  // ---- options.cc: switches, properties, pass-through ------------------------
  void ApplyDriverString();
  // One switch; reply (may be null) gets its answer.
  int32_t Switch(std::string_view part, SwitchLevel level, OraKey* key, std::string* reply);
  int32_t Send(std::string_view text, std::string* reply);
  int32_t PassThrough(std::string_view sql);
  int32_t GetProperty(int32_t number, std::string* reply);
  int32_t SetProperty(int32_t number, std::string_view value);

  // ---- writes.cc -------------------------------------------------------------
  int32_t Add();
  int32_t Put();
  int32_t Delete();
  int32_t Empty();
  int32_t Buffer(int32_t page, int32_t behind, int32_t ahead, int32_t timeout);
  int32_t Bytes(intptr_t* value);

  // ---- rows.cc: null indicators by field address ----------------------------
  // NULL (value 1 when NULL), SETNULL, SETNONNULL of the field at address.
  int32_t NullOf(intptr_t address, int32_t length, intptr_t* value);
  int32_t SetNull(intptr_t address, int32_t length, bool null);
  // The columns' indicators from a text, one character per column.
  int32_t SetNulls(std::string_view text);

  OraKey* KeyOf(const KorDrvKcbHead* head);
  int32_t FetchSize() const { return fetch_size_; }

  // The texts this file's statements are built from (for the catalogue's
  // tests and for the trace).
  std::string StatementText(int kind, OraKey* key, const KeyValue* value = nullptr);
  const std::string& table_name() const { return table_; }
  const std::string& SelectList() const { return select_list_; }

 private:
  enum class Sequence {
    kNone,         // no SET since OPEN
    kFile,         // SET_FILE: record order from the first row
    kKeyStart,     // SET_KEY: key order from either end
    kKeyValue,     // SET_KEY_KEY: key order from the value taken at the SET
    kReset,        // RESET_KEY: from the record of a position
    kRunning,      // reading on from the statement in use
    kFromCurrent,  // reading on from the current record (no statement in use)
  };

  // ---- description.cc --------------------------------------------------------
  int32_t Describe();
  int32_t CheckColumns();
  void PrepareKeyTexts(OraKey& key);
  SelectShape Shape(int kind, const OraKey* key = nullptr) const;
  std::vector<ExactPart> ExactParts(const OraKey& key, const KeyValue& value) const;
  std::string PrimarySelectList() const;
  const OraKey* primary() const {
    return primary_ < 0 ? nullptr : &keys_[static_cast<size_t>(primary_)];
  }

  // ---- cursor.cc ----------------------------------------------------------------
  OraCursor& Slot(int kind, OraKey* key);
  // Builds, prepares, binds and executes a statement and starts its first
  // fetch (non-blocking): an Oracle status.
  int Start(OraCursor& c, const KeyValue* value);
  int Prepare(OraCursor& c, const std::string& text);
  void SetBinds(OraCursor& c, const KeyValue& value);
  int Execute(OraCursor& c);
  int Complete(OraCursor& c, bool poll_once);
  int FetchBatch(OraCursor& c);
  void Absorb(OraCursor& c, int status);
  // The next row in the statement's own order: 0 (c.index on it), 33 at
  // the end, or a runtime error.
  int32_t Advance(OraCursor& c);
  void Cancel(OraCursor& c);
  void CloseCursor(OraCursor& c);
  void CloseAllCursors();
  bool HoldNow(int kind) const;
  int Capacity(int kind) const;
  // A client call, repeated while it would block (a dot in the log each time).
  template <class F>
  int Call(F&& f) {
    return Repeat(std::forward<F>(f), [this] { log_.Text("."); });
  }
  // Call, with its entry in the call log when the log is open: the action,
  // a dot per repetition, the return code, the rows an execution modified
  // (executed), and the time taken.
  template <class F>
  int Logged(const std::string& action, F&& f, const OraCursor* executed = nullptr) {
    if (!log_.is_open()) return Call(std::forward<F>(f));
    log_.Text(action);
    const CallClock clock;
    const int status = Call(std::forward<F>(f));
    EndEntry(status, executed, clock);
    return status;
  }
  // The same for a call made once, not repeated.
  template <class F>
  int LoggedOnce(const std::string& action, F&& f) {
    if (!log_.is_open()) return f();
    log_.Text(action);
    const CallClock clock;
    const int status = f();
    EndEntry(status, nullptr, clock);
    return status;
  }
  struct CallClock {
    CallClock();
    int64_t start_ms;
  };
  void EndEntry(int status, const OraCursor* executed, const CallClock& clock);
  // "%s Cursor %lu ": the file and the cursor's number.
  std::string CursorTag(const OraCursor& c) const;
  std::string BindEntry(const OraCursor& c, const OraCursor::Bind& b, const char* value) const;
  std::string FetchAction(const OraCursor& c) const {
    return "Fetching " + std::to_string(c.capacity) + " Records for " + CursorTag(c);
  }
  std::string UserAndHost(const std::string& logon, bool had_password) const;

  // ---- rows.cc --------------------------------------------------------------------
  // Converts cache row `row` of c into a record image and its indicators;
  // whether a column came NULL.
  bool ConvertRow(const OraCursor& c, int row, char* record, int16_t* indicators) const;
  // Makes cache row c.index the current record.
  void Deliver(const OraCursor& c);
  // The saved copy becomes the record again (a record returned without a query).
  void DeliverSaved();
  KeyValue KeyValueOf(const OraKey& key, const char* record, const int16_t* indicators) const;
  void WriteKeyValue(const OraKey& key, const KeyValue& value, char* record, int16_t* indicators);
  bool SameKeyValue(const OraKey& key, const KeyValue& a, const KeyValue& b) const;
  // Whether a record image is the current record (same primary key, or all
  // columns equal when the table has none).
  bool IsCurrentRow(const char* record, const int16_t* indicators) const;
  // Fields marked NULL whose value is no longer empty become not null.
  void TrackNulls();
  int FieldAt(intptr_t address, int32_t length) const;

  // ---- options.cc ---------------------------------------------------------------
  void ApplyKeySwitches(OraKey& key);
  void TakeFilter();
  int32_t RunGeneral(const std::string& text);

  // ---- writes.cc ---------------------------------------------------------------
  OraCursor::Bind ValueBind(const OraColumn& col, std::string name) const;
  void FillBind(OraCursor::Bind& b, const char* src, bool null);
  void NullsBeforeWrite();
  int ExecuteDml(OraCursor& c, bool* processed);
  void LogModified(const OraCursor& c);
  void AfterWrite();
  int32_t StillAsRead();
  std::string SavedCondition(OraCursor& c, bool all_columns);

  // ---- reads.cc ------------------------------------------------------------------
  int32_t Read(bool forward);
  int32_t Step(bool forward);
  int32_t StartSequence(OraCursor& c, const KeyValue* value);
  int32_t FirstRow(OraCursor& c, bool forward);
  int32_t FromCurrent(bool forward, bool include_current);
  int32_t Reposition(OraCursor& c, bool forward);
  int32_t ReadReset(bool forward);
  int32_t ReadSingle(OraCursor& c, const KeyValue& value);
  int32_t Count(const std::string& text, int64_t* count);
  void ClearSequence();
  void AbandonStarted();
  void StartAhead(OraCursor& c, const KeyValue* value);
  int32_t UsableKey(const OraKey& key) const;

  drv::Driver& driver_;
  FcbHead* state_;
  KorFileBlock* fcb_;

  // Connection.
  const ClientEntries* oci_ = nullptr;
  OraConnection* connection_ = nullptr;
  bool logon_screen_allowed_ = true;
  OraLog log_;

  // Description.
  std::string table_;
  std::string select_list_;
  std::vector<OraColumn> columns_;
  std::vector<OraKey> keys_;
  int primary_ = -1;
  size_t row_bytes_ = 0;  // one row of every output, for the BUFFER cap

  // Null indicators per field (-1 NULL, 0 not), the saved copy, scratch.
  std::vector<int16_t> current_;
  std::vector<int16_t> last_read_;
  std::vector<int16_t> insert_;
  std::vector<char> saved_;
  std::vector<int16_t> scratch_indicators_;
  std::vector<char> scratch_;
  bool have_saved_ = false;
  bool nulls_current_ = false;  // some current indicator says NULL

  // Statements of the file: kinds 7, 8, 0 and the writes 10 to 12.
  std::unique_ptr<OraCursor> insert_cursor_, update_cursor_, delete_cursor_;
  std::unique_ptr<OraCursor> file_all_;
  std::unique_ptr<OraCursor> file_exact_;
  std::unique_ptr<OraCursor> general_;

  // Where reading stands.
  Sequence sequence_ = Sequence::kNone;
  OraKey* sequence_key_ = nullptr;
  KeyValue sequence_value_;                // SET_KEY_KEY's value, or the position's key value
  std::optional<KeyValue> reset_primary_;  // the position's primary key value
  OraCursor* running_ = nullptr;           // the statement in use
  OraCursor* started_ = nullptr;           // started at the SET, not read from yet
  bool forward_ = true;                    // direction of the last read
  int edge_ = 0;                           // +1/-1: the last read ran off that end
  int32_t skip_ = 0;
  std::optional<int32_t> hold_;  // -1 without time limit, else seconds
  bool hold_suspended_ = false;  // while a SKIP count is performed
  bool watch_request_ = false;
  bool watched_read_ = false;  // WATCH was armed before the last read

  // Reading options.
  int32_t fetch_size_ = 1;
  int32_t buffer_behind_ = 0, buffer_ahead_ = 0, buffer_timeout_ = 0;
  std::string file_hint_, one_shot_hint_, file_where_, filter_;
  // Switches.
  bool personal_ = false;  // a single user: repeat a statement that touched nothing
  bool no_primary_ = false;
  bool use_primary_ = false;
  bool filter_fresh_ = false;  // filter_ was given for the next sequence
  std::string free_text_;      // property 29252
  std::string last_text_;      // the statement built last (property 29184)
};

}  // namespace kor::oracle

#endif
