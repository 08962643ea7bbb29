/*
 * Runs one statement through its life: Parse turns the client text into UTF-8, parses and types it
 * against the session catalog, and runs most non-DML statements at once unless deferred. Bind and
 * Define only record caller buffers; Execute then picks query, DML or other handling by statement
 * kind. Compile makes the SQLite text lazily, keyed on the bound external types and the catalog
 * version, and prepares it on whichever connection the execution uses. Fetch and HasMoreRows step
 * that statement and write cells into defines through WriteDefine. Drain copies a live result into
 * rows_kept_, after which Fetch serves those rows and then any error met while copying.
 */
#include "cursor.h"

#include <cstring>

#include "ascii.h"
#include "codepage.h"
#include "date.h"
#include "date_format.h"
#include "errors.h"
#include "parser.h"
#include "session.h"
#include "sqlite_catalog.h"
#include "sqlite_emitter.h"
#include "typer.h"

namespace kor::ora {
namespace {

// Maps a typed output column to describe values: an external type code, the internal size (dbsize)
// and a display size (dsize). For example NUMBER(10,2) gives dsize 12, an unconstrained NUMBER
// (precision 0) gives 40, and RAW(16) gives dsize 32, two hex digits per byte. A zero length falls
// back to 2000 for CHAR and RAW and to 4000 for every kind not listed.
ColumnDescription DescribeType(const OutputColumn& out) {
  ColumnDescription d;
  d.name = Utf8ToClient(out.name);
  d.nullable = out.nullable;
  const SqlType& t = out.type;
  switch (t.kind) {
    case TypeKind::kNumber:
      d.dbtype = 2;
      d.dbsize = 22;
      d.precision = t.precision;
      d.scale = t.scale;
      d.dsize = t.precision ? t.precision + 2 : 40;
      break;
    case TypeKind::kChar:
      d.dbtype = 96;
      d.dbsize = d.dsize = t.length ? t.length : 2000;
      break;
    case TypeKind::kDate:
      d.dbtype = 12;
      d.dbsize = 7;
      d.dsize = 10;
      break;
    case TypeKind::kLong:
      d.dbtype = 8;
      d.dbsize = 0;
      d.dsize = 0;
      break;
    case TypeKind::kLongRaw:
      d.dbtype = 24;
      d.dbsize = 0;
      d.dsize = 0;
      break;
    case TypeKind::kRaw:
      d.dbtype = 23;
      d.dbsize = t.length ? t.length : 2000;
      d.dsize = d.dbsize * 2;
      break;
    default:
      d.dbtype = 1;
      d.dbsize = d.dsize = t.length ? t.length : 4000;
      break;
  }
  return d;
}

// Line and column (1-based) of a byte offset, for PL/SQL messages.
std::pair<int, int> LineColumn(const std::string& text, int offset) {
  // Columns count characters, not bytes: UTF-8 continuation bytes (10xxxxxx) do not advance col,
  // so a two-byte letter moves the column by one. The loop also stops at the end of text, so an
  // offset past it yields the position of the end.
  int line = 1, col = 1;
  for (int k = 0; k < offset && k < static_cast<int>(text.size()); ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// A byte offset in UTF-8 text as an offset in the client's single-byte text.
int ClientOffset(const std::string& utf8, int offset) {
  // Counts lead bytes before offset, one per character; e.g. "a", 0xC3 0xA9, " " is four bytes and
  // gives 3. The single-byte client text then has one byte per counted character.
  int n = 0;
  for (int k = 0; k < offset && k < static_cast<int>(utf8.size()); ++k)
    if ((static_cast<unsigned char>(utf8[k]) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

Cursor::Cursor(Session& session) : session_(&session) { session.Attach(this); }

// Registered with the session in the constructor; on destruction the cursor deregisters and hands
// its reader connection back to the session.
Cursor::~Cursor() {
  // The prepared statement may live on reader_, so it is finalized before the reader is handed
  // back.
  stmt_.reset();
  if (session_) {
    session_->Detach(this);
    session_->ReleaseReader(std::move(reader_));
  }
}

// The session is not touched here; the statement is released before the reader it may be prepared
// on, and clearing session_ makes RequireSession fail from now on.
void Cursor::Orphan() {
  stmt_.reset();
  reader_.reset();
  session_ = nullptr;
}

void Cursor::RequireSession() const {
  if (!session_) Throw(kNotLoggedOn);
}

// Clears only the result state; the compiled text, prepared statement, binds and defines survive,
// so the same statement can be executed again. done_ = true means no live rows are waiting.
void Cursor::ResetResult() {
  if (stmt_) sqlite3_reset(stmt_.get());
  executed_ = false;
  have_row_ = false;
  done_ = true;
  drained_ = false;
  rows_kept_.clear();
  drain_error_.reset();
}

void Cursor::Parse(std::string_view client_sql, bool deferred) {
  RequireSession();
  ResetResult();
  // Everything tied to the previous statement is dropped, binds and defines included, so a new
  // parse needs new Bind and Define calls.
  parsed_ = false;
  stmt_.reset();
  stmt_conn_ = nullptr;
  compiled_sig_.clear();
  compiled_sql_.clear();
  compiled_version_ = -1;
  binds_.clear();
  defines_.clear();
  outputs_.clear();
  rows_ = 0;
  while (!client_sql.empty() && client_sql.back() == '\0') client_sql.remove_suffix(1);
  sql_ = ClientToUtf8(client_sql);
  Statement st;
  // Parser and typer offsets are UTF-8 byte offsets into sql_; they are turned into client
  // character offsets before the error goes back out.
  try {
    st = kor::ora::Parse(sql_);
    session_->catalog().Refresh();
    // No bind types exist yet (null map); Compile types the statement again with the real bind
    // types.
    TypingOptions opt{session_->user(), nullptr};
    TypeStatement(st, session_->catalog(), opt);
  } catch (OraError& e) {
    if (e.offset() >= 0) e.SetOffset(ClientOffset(sql_, e.offset()));
    throw;
  }
  kind_ = st.kind;
  statement_type_ = StatementTypeCode(st.kind);
  bind_names_ = st.binds;
  for_update_ = st.select && st.select->for_update;
  nowait_ = st.select && st.select->nowait;
  if (st.kind == StmtKind::kSelect) outputs_ = st.select->outputs;
  parsed_ = true;
  executed_at_parse_ = false;
  // Anything but SELECT and the three DML kinds counts here, including COMMIT, ROLLBACK and ALTER
  // SESSION; those run now unless deferred, while a PL/SQL block always waits for Execute.
  // executed_at_parse_ makes the next Execute skip the second run.
  bool ddl = kind_ != StmtKind::kSelect && kind_ != StmtKind::kInsert &&
             kind_ != StmtKind::kUpdate && kind_ != StmtKind::kDelete;
  if (ddl && !deferred && kind_ != StmtKind::kBlock) {
    ExecuteOther();
    executed_at_parse_ = true;
  }
}

// The name must be one of the placeholders found at parse; binding the same name again replaces
// the earlier buffer.
void Cursor::Bind(const std::string& name, const BindSpec& bind) {
  RequireSession();
  if (!parsed_) Throw(kNoStatementParsed);
  bool known = false;
  for (const std::string& b : bind_names_) known = known || b == name;
  if (!known) Throw(kIllegalVariable);
  if (!SupportedBindType(bind.ftype)) Throw(kInconsistentTypes);
  binds_[name] = bind;
}

// Positions are 1-based. defines_ grows to the column count on first use, and positions never
// defined stay empty and are skipped when rows are written.
void Cursor::Define(int pos, const DefineSpec& define) {
  RequireSession();
  if (!parsed_) Throw(kNoStatementParsed);
  if (kind_ != StmtKind::kSelect || pos < 1 || pos > static_cast<int>(outputs_.size()))
    Throw(kVariableNotInList);
  if (!SupportedDefineType(define.ftype)) Throw(kInconsistentTypes);
  if (defines_.size() < outputs_.size()) defines_.resize(outputs_.size());
  defines_[pos - 1] = define;
}

// Works right after Parse, since outputs_ comes from typing there, before any execution.
ColumnDescription Cursor::Describe(int pos) const {
  RequireSession();
  if (!parsed_) Throw(kNoStatementParsed);
  if (kind_ != StmtKind::kSelect || pos < 1 || pos > static_cast<int>(outputs_.size()))
    Throw(kVariableNotInList);
  return DescribeType(outputs_[pos - 1]);
}

// The signature is the external type of each bind in placeholder order, e.g. binds of types 3 and
// 1 give "3,1,". The statement is typed and emitted again when that signature, the catalog version
// or the session's emit settings (cleared signature) change.
void Cursor::Compile(sqlite3* conn) {
  std::map<std::string, SqlType> types;
  std::string sig;
  for (const std::string& name : bind_names_) {
    auto it = binds_.find(name);
    // Every placeholder must have a bind before execution.
    if (it == binds_.end()) Throw(kNotAllBound);
    types[name] = BindSqlType(it->second);
    sig += std::to_string(it->second.ftype) + ",";
  }
  SqliteCatalog& cat = session_->catalog();
  cat.Refresh();
  if (sig != compiled_sig_ || cat.version() != compiled_version_ || compiled_sql_.empty()) {
    Statement st = kor::ora::Parse(sql_);
    TypingOptions opt{session_->user(), &types};
    TypeStatement(st, cat, opt);
    EmitOptions eo;
    eo.date_format = session_->nls().date_format;
    eo.language = session_->nls().language;
    eo.linguistic_order = session_->nls().linguistic_order;
    compiled_sql_ = EmitSqlite(st, eo);
    compiled_sig_ = sig;
    compiled_version_ = cat.version();
    result_types_.clear();
    // One type per result column, indexed by column position when rows are written into defines.
    if (st.select && kind_ == StmtKind::kSelect)
      for (const OutputColumn& o : st.select->outputs) result_types_.push_back(o.type);
    // New text invalidates any prepared statement, so it is prepared again below.
    stmt_.reset();
    stmt_conn_ = nullptr;
  }
  // Same text on the same connection: reset and clear old bindings instead of preparing again.
  if (stmt_ && stmt_conn_ == conn) {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    return;
  }
  stmt_.reset();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn, compiled_sql_.c_str(), static_cast<int>(compiled_sql_.size()),
                              &raw, nullptr);
  stmt_.reset(raw);
  if (rc != SQLITE_OK) ThrowSqlite(conn, rc);
  stmt_conn_ = conn;
}

// Binds by position: the k-th name in bind_names_ goes to SQLite parameter k+1. Compile has
// already checked that every name is in binds_. SQLITE_TRANSIENT makes SQLite copy text and blobs,
// since v is gone after each iteration.
void Cursor::BindValues() {
  for (size_t k = 0; k < bind_names_.size(); ++k) {
    Value v = ReadBind(binds_[bind_names_[k]]);
    int idx = static_cast<int>(k + 1);
    switch (v.kind) {
      case Value::kNull: sqlite3_bind_null(stmt_.get(), idx); break;
      case Value::kInt: sqlite3_bind_int64(stmt_.get(), idx, v.i); break;
      case Value::kReal: sqlite3_bind_double(stmt_.get(), idx, v.d); break;
      case Value::kText:
        sqlite3_bind_text(stmt_.get(), idx, v.s.data(), static_cast<int>(v.s.size()),
                          SQLITE_TRANSIENT);
        break;
      case Value::kBlob:
        sqlite3_bind_blob(stmt_.get(), idx, v.s.data(), static_cast<int>(v.s.size()),
                          SQLITE_TRANSIENT);
        break;
    }
  }
}

// Turns SQLite failures into Oracle errors; unique and primary key failures raise kUniqueViolated
// with a constraint name looked up from the target table, NOT NULL failures raise the insert or
// update variant with the quoted column path, and every other code goes through ThrowSqlite.
void Cursor::Fail(sqlite3* db, int rc) {
  std::string msg = sqlite3_errmsg(db);
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
    std::string storage;
    {
      // the statement's target table: the first quoted name after INTO/UPDATE/FROM
      size_t q = compiled_sql_.find('"');
      size_t e = q == std::string::npos ? q : compiled_sql_.find('"', q + 1);
      if (e != std::string::npos) storage = compiled_sql_.substr(q + 1, e - q - 1);
    }
    Throw(kUniqueViolated, {UniqueConstraintName(db, storage, msg)});
  }
  if (rc == SQLITE_CONSTRAINT_NOTNULL) {
    // "NOT NULL constraint failed: OGR.T.C" -> ("OGR"."T"."C")
    std::string path = msg.substr(msg.find(": ") == std::string::npos ? 0 : msg.find(": ") + 2);
    std::string quoted = "\"";
    // Each dot becomes closing quote, dot, opening quote, giving the quoted path of the example
    // above.
    for (char c : path) quoted += c == '.' ? std::string("\".\"") : std::string(1, c);
    quoted += "\"";
    Throw(kind_ == StmtKind::kUpdate ? kCannotUpdateNull : kCannotInsertNull, {quoted});
  }
  ThrowSqlite(db, rc);
}

void Cursor::Execute() {
  RequireSession();
  if (!parsed_) Throw(kNoStatementParsed);
  ResetResult();
  rows_ = 0;
  switch (kind_) {
    case StmtKind::kSelect: ExecuteQuery(); break;
    case StmtKind::kInsert:
    case StmtKind::kUpdate:
    case StmtKind::kDelete: ExecuteDml(); break;
    default:
      // A statement already run by Parse is skipped once; the flag is cleared so the following
      // Execute runs it.
      if (executed_at_parse_) {
        executed_at_parse_ = false;  // a second oexec runs it again
        return;
      }
      ExecuteOther();
      break;
  }
}

void Cursor::ExecuteQuery() {
  Session& s = *session_;
  // For SELECT ... FOR UPDATE: under autocommit only the write lock is checked, since no
  // transaction is held open; otherwise a write transaction begins, with nowait_ passed on.
  if (for_update_) {
    if (s.autocommit())
      s.CheckWriteLock(nowait_);
    else
      s.BeginWrite(nowait_);
  }
  sqlite3* conn;
  // Inside a transaction the query runs on the main connection; otherwise on a reader connection
  // kept for the cursor's life and reused by later executions.
  if (s.InTransaction()) {
    conn = s.main();
  } else {
    if (!reader_) reader_ = s.AcquireReader();
    conn = reader_.get();
  }
  Compile(conn);
  BindValues();
  executed_ = true;
  done_ = false;
  // The first row is stepped here, so errors surface at execute; have_row_ keeps that row for the
  // next Fetch or HasMoreRows.
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    have_row_ = true;
  } else if (rc == SQLITE_DONE) {
    done_ = true;
    sqlite3_reset(stmt_.get());
  } else {
    // executed_ goes false before Fail throws, so a following Fetch answers fetch-out-of-sequence.
    executed_ = false;
    done_ = true;
    sqlite3_reset(stmt_.get());
    Fail(conn, rc);
  }
}

void Cursor::ExecuteDml() {
  Session& s = *session_;
  // Other cursors' pending results on the main connection are drained before this write starts.
  s.DrainMainResults(this);
  s.BeginWrite(false);
  try {
    Compile(s.main());
    BindValues();
    int rc;
    // Steps until the statement stops returning rows; any result rows are ignored.
    while ((rc = sqlite3_step(stmt_.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      sqlite3_reset(stmt_.get());
      Fail(s.main(), rc);
    }
    // The change count is read before the reset, and becomes RowsProcessed.
    rows_ = static_cast<uint32_t>(sqlite3_changes(s.main()));
    sqlite3_reset(stmt_.get());
  } catch (...) {
    s.FinishWrite(false);
    throw;
  }
  s.FinishWrite(true);
}

void Cursor::ExecuteOther() {
  Session& s = *session_;
  // The typed Statement from Parse is not kept, so the text is parsed again here.
  Statement st = kor::ora::Parse(sql_);
  sqlite3* db = s.main();
  const std::string& user = s.user();
  switch (st.kind) {
    case StmtKind::kCommit: s.Commit(); return;
    case StmtKind::kRollback: s.Rollback(); return;
    case StmtKind::kGrant: return;
    case StmtKind::kBlock: {
      // A block with no calls does nothing; otherwise the first call's name is reported as
      // undeclared, at its line and column in the block.
      if (st.calls.empty()) return;
      auto [line, col] = LineColumn(sql_, st.calls[0].second);
      std::string where = "line " + std::to_string(line) + ", column " + std::to_string(col) + ":";
      std::string name = Utf8ToClient(st.calls[0].first);
      throw OraError(kPlsql, "ORA-06550: " + where + "\nPLS-00201: identifier '" + name +
                                 "' must be declared\nORA-06550: " + where +
                                 "\nPL/SQL: Statement ignored");
    }
    case StmtKind::kAlterSession: {
      std::string p = st.parameter, v = st.value;
      NlsSettings& nls = s.nls();
      if (p == "NLS_DATE_FORMAT") {
        // A sample date is formatted only to validate the new format before it is stored.
        FormatDate(Date{2000, 1, 1, 0, 0, 0}, v, nls.language);  // ORA-01821 when bad
        nls.date_format = v;
      } else if (p == "NLS_DATE_LANGUAGE" || p == "NLS_LANGUAGE") {
        std::string up = AsciiUpper(v);
        if (up == "TURKISH")
          nls.language = DateLanguage::kTurkish;
        else if (up == "AMERICAN" || up == "ENGLISH")
          nls.language = DateLanguage::kAmerican;
        else
          Throw(kInvalidNlsValue);
      } else if (p == "NLS_SORT") {
        std::string up = AsciiUpper(v);
        if (up == "BINARY")
          nls.linguistic_order = false;
        else if (up == "TURKISH" || up == "XTURKISH")
          nls.linguistic_order = true;
        else
          Throw(kInvalidNlsValue);
      } else if (p == "NLS_TERRITORY" || p == "NLS_COMP" || p == "NLS_NUMERIC_CHARACTERS") {
      } else {
        Throw(kInvalidOption);
      }
      // The emitted SQL depends on NLS settings, so clearing the signature forces this cursor to
      // recompile at its next execution.
      compiled_sig_.clear();
      return;
    }
    default: break;
  }
  s.DrainMainResults(this);
  s.RunDdl([&] {
    switch (st.kind) {
      case StmtKind::kCreateTable: CreateTable(db, st, user); break;
      case StmtKind::kCreateIndex: CreateIndex(db, s.catalog(), st, user); break;
      case StmtKind::kDropTable: DropTable(db, s.catalog(), st, user); break;
      case StmtKind::kDropIndex: DropIndex(db, st, user); break;
      case StmtKind::kCreateUser: kor::ora::CreateUser(db, st.name[0], st.password); break;
      case StmtKind::kAlterUser: kor::ora::AlterUser(db, st.name[0], st.password); break;
      case StmtKind::kDropUser:
        // The connected user cannot drop itself.
        if (st.name[0] == user) Throw(kDropConnectedUser);
        kor::ora::DropUser(db, st.name[0], st.cascade);
        break;
      default: Throw(kInvalidSql);
    }
  });
  // Refreshed after the DDL so that later typing sees the new catalog.
  s.catalog().Refresh();
}

// True while this cursor holds unread rows of a statement prepared on db.
bool Cursor::ActiveOn(sqlite3* db) const {
  return executed_ && !done_ && !drained_ && stmt_ && stmt_conn_ == db;
}

// Copies every remaining row, the read-ahead one first, into rows_kept_ as owned Values, because
// engine pointers become invalid at the reset below. A stepping error is stored in drain_error_
// rather than thrown, so Fetch raises it only after the rows copied before it.
void Cursor::Drain() {
  if (!executed_ || done_ || drained_ || !stmt_) return;
  const int ncol = sqlite3_column_count(stmt_.get());
  auto keep = [&] {
    std::vector<Value> row(ncol);
    for (int c = 0; c < ncol; ++c) {
      Value& v = row[c];
      switch (sqlite3_column_type(stmt_.get(), c)) {
        case SQLITE_INTEGER:
          v.kind = Value::kInt;
          v.i = sqlite3_column_int64(stmt_.get(), c);
          break;
        case SQLITE_FLOAT:
          v.kind = Value::kReal;
          v.d = sqlite3_column_double(stmt_.get(), c);
          break;
        case SQLITE_TEXT:
          v.kind = Value::kText;
          v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), c)),
                     sqlite3_column_bytes(stmt_.get(), c));
          break;
        case SQLITE_BLOB:
          v.kind = Value::kBlob;
          v.s.assign(static_cast<const char*>(sqlite3_column_blob(stmt_.get(), c)),
                     sqlite3_column_bytes(stmt_.get(), c));
          break;
        default: break;
      }
    }
    rows_kept_.push_back(std::move(row));
  };
  if (have_row_) {
    keep();
    have_row_ = false;
  }
  while (true) {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
      keep();
      continue;
    }
    if (rc != SQLITE_DONE) {
      try {
        Fail(stmt_conn_, rc);
      } catch (const OraError& e) {
        drain_error_ = e;
      }
    }
    break;
  }
  // The reset ends the statement's read on its connection.
  sqlite3_reset(stmt_.get());
  drained_ = true;
}

// Result column c feeds define c. Text and blob cells point into SQLite's row and are valid only
// until the next step. NULL or truncation without an indicator only sets the flags, so every
// column is still written before Fetch throws.
void Cursor::WriteRow(int row, bool& null_no_ind, bool& trunc_no_ind) {
  sqlite3_stmt* st = stmt_.get();
  const NlsSettings& nls = session_->nls();
  for (size_t c = 0; c < defines_.size(); ++c) {
    if (!defines_[c]) continue;
    const DefineSpec& d = *defines_[c];
    Cell cell;
    const int col = static_cast<int>(c);
    switch (sqlite3_column_type(st, col)) {
      case SQLITE_INTEGER:
        cell.kind = Value::kInt;
        cell.i = sqlite3_column_int64(st, col);
        break;
      case SQLITE_FLOAT:
        cell.kind = Value::kReal;
        cell.d = sqlite3_column_double(st, col);
        break;
      case SQLITE_TEXT:
        cell.kind = Value::kText;
        cell.p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        cell.n = sqlite3_column_bytes(st, col);
        break;
      case SQLITE_BLOB:
        cell.kind = Value::kBlob;
        cell.p = static_cast<const char*>(sqlite3_column_blob(st, col));
        cell.n = sqlite3_column_bytes(st, col);
        break;
      // A SQL NULL leaves the cell at its default, kind kNull.
      default: break;
    }
    uint16_t code = WriteDefine(cell, result_types_[c], d, row, nls);
    if (code == kNullFetched && !d.ind) null_no_ind = true;
    if (code == kTruncated && !d.ind) trunc_no_ind = true;
  }
}

void Cursor::WriteStoredRow(const std::vector<Value>& values, int row, bool& null_no_ind,
                            bool& trunc_no_ind) {
  const NlsSettings& nls = session_->nls();
  // Stops at the shorter of the defines and the stored row. The cell points into the stored Value,
  // which Fetch pops only after this returns.
  for (size_t c = 0; c < defines_.size() && c < values.size(); ++c) {
    if (!defines_[c]) continue;
    const DefineSpec& d = *defines_[c];
    const Value& v = values[c];
    Cell cell;
    cell.kind = v.kind;
    cell.i = v.i;
    cell.d = v.d;
    cell.p = v.s.data();
    cell.n = static_cast<int>(v.s.size());
    uint16_t code = WriteDefine(cell, result_types_[c], d, row, nls);
    if (code == kNullFetched && !d.ind) null_no_ind = true;
    if (code == kTruncated && !d.ind) trunc_no_ind = true;
  }
}

// Row k of this call goes to index k of the define arrays, so each call fills from index 0. nrows
// below 1 is treated as 1.
int Cursor::Fetch(int nrows) {
  RequireSession();
  if (kind_ != StmtKind::kSelect || !executed_) Throw(kFetchOutOfSequence);
  if (nrows < 1) nrows = 1;
  int got = 0;
  bool null_no_ind = false, trunc_no_ind = false;
  while (got < nrows) {
    // After a drain, buffered rows are served first; the stored error, if any, is thrown only once
    // they are used up.
    if (drained_) {
      if (rows_kept_.empty()) {
        done_ = true;
        if (drain_error_) {
          OraError e = *drain_error_;
          drain_error_.reset();
          throw e;
        }
        break;
      }
      WriteStoredRow(rows_kept_.front(), got, null_no_ind, trunc_no_ind);
      rows_kept_.pop_front();
    } else {
      if (done_) break;
      // The read-ahead row from Execute or HasMoreRows is used before stepping again.
      if (!have_row_) {
        int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_DONE) {
          done_ = true;
          sqlite3_reset(stmt_.get());
          break;
        }
        if (rc != SQLITE_ROW) {
          // The result is ended and reset before Fail throws, so later fetches find done_.
          done_ = true;
          sqlite3_reset(stmt_.get());
          Fail(stmt_conn_, rc);
        }
      }
      have_row_ = false;
      WriteRow(got, null_no_ind, trunc_no_ind);
    }
    ++got;
    ++rows_;
  }
  // These are raised only after all rows are written and counted in rows_; a NULL fetch is
  // reported ahead of a truncation.
  if (null_no_ind) Throw(kNullFetched);
  if (trunc_no_ind) Throw(kTruncated);
  return got;
}

// Reads one row ahead when needed and keeps it in have_row_ for the next Fetch. A stepping error
// ends the result and is thrown.
bool Cursor::HasMoreRows() {
  RequireSession();
  if (kind_ != StmtKind::kSelect || !executed_) return false;
  if (drained_) return !rows_kept_.empty();
  if (done_) return false;
  if (have_row_) return true;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    have_row_ = true;
    return true;
  }
  done_ = true;
  sqlite3_reset(stmt_.get());
  if (rc != SQLITE_DONE) Fail(stmt_conn_, rc);
  return false;
}

// Ends the result but keeps the parse, binds and defines, so Execute can run the statement again.
void Cursor::Cancel() {
  RequireSession();
  ResetResult();
}

}  // namespace kor::ora
