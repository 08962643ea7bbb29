// kortool table commands: describe, create, load, dump, check.
//
// create, load and dump work through the runtime and the table's driver,
// exactly as a program would. describe and check are the record-file driver's
// own (dat/describe.h, dat/check.h): describe reads a DAT file's header and
// description so that a table of unknown layout can be declared, check reads
// a DAT table's bytes so that it can report every problem without changing
// anything; this file only prints what they answer.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "dat/check.h"
#include "dat/describe.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/values.h"
#include "platform/codepage.h"
#include "tables.h"

namespace kor::tool {
namespace {

namespace dat = kor::dat;
namespace pf = kor::platform;

// ---- shared ----------------------------------------------------------------------

bool IsTextField(const KorField& f) {
  // Group fields count as text here, so their cells go through the code-page conversion in load
  // and dump just as string fields do.
  return f.type == KOR_T_STRING || f.type == KOR_T_CSTRING || f.type == KOR_T_PSTRING ||
         f.type == KOR_T_GROUP;
}

// The fields a CSV row carries: every stored, non-group field.
std::vector<int> CsvFields(const kor::Table& t) {
  // The loop starts at index 1, so fields[0] is never written; the test against over keeps out any
  // field with a nonzero over value, along with groups.
  std::vector<int> out;
  const KorClassDesc& d = t.desc();
  for (int i = 1; i < d.nfields; ++i)
    if (d.fields[i].type != KOR_T_GROUP && d.fields[i].over == 0) out.push_back(i);
  return out;
}

// Only a cell holding a comma, quote, CR or LF is quoted, and every quote inside is doubled: a"b
// becomes "a""b", while plain text is returned unchanged.
std::string CsvQuote(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// One CSV record (RFC 4180 quoting); false at end of input.
bool CsvRow(std::istream& in, std::vector<std::string>* cells) {
  cells->clear();
  std::string cell;
  bool quoted = false, any = false;
  int c;
  // Reads one character at a time: a newline inside quotes stays in the cell, a CR outside quotes
  // is dropped, and a doubled quote inside quotes yields one quote.
  while ((c = in.get()) != EOF) {
    any = true;
    if (quoted) {
      if (c == '"') {
        if (in.peek() == '"') {
          cell += '"';
          in.get();
        } else {
          quoted = false;
        }
      } else {
        cell += static_cast<char>(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells->push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      cell += static_cast<char>(c);
    }
  }
  // False only when the stream was already at its end. An empty line gives one empty cell, and a
  // last line with no newline is still returned.
  if (!any) return false;
  cells->push_back(cell);
  return true;
}

// ---- describe ---------------------------------------------------------------------

int Describe(const Args& args) {
  std::string path, owner;
  // The last argument that is not an option becomes the path. A trailing --owner with no value
  // falls through and is taken as the path.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--owner" && i + 1 < args.size())
      owner = args[++i];
    else
      path = args[i];
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: kortool describe FILE.DAT [--owner TEXT]\n");
    return 2;
  }
  std::string declaration;
  // The owner is converted from UTF-8 to code page 1254 before the check, and the declaration
  // comes back in 1254 and is printed as UTF-8.
  switch (dat::DescribeFile(path, pf::FromUtf8(pf::CodePage::kAnsi1254, owner), &declaration)) {
    case KOR_OK:
      std::fputs(pf::ToUtf8(pf::CodePage::kAnsi1254, declaration).c_str(), stdout);
      return 0;
    case KOR_ERR_NOT_FOUND:
      std::fprintf(stderr, "kortool: cannot open %s\n", path.c_str());
      return 2;
    case KOR_ERR_BAD_DESCRIPTION:
      std::fprintf(stderr, "kortool: %s: the description after the header is damaged\n",
                   path.c_str());
      return 2;
    default:
      std::fprintf(
          stderr, "kortool: %s is not a DAT file%s\n", path.c_str(),
          owner.empty() ? " (an owner-protected one needs --owner)" : " or the owner is wrong");
      return 2;
  }
}

// ---- create / load / dump ---------------------------------------------------------

int Create(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kortool create DECL\n");
    return 2;
  }
  Loaded l;
  // An empty label makes LoadDecl skip the table lookup, so every table in the schema is created.
  if (!LoadDecl(args[0], "", &l)) return 2;
  int status = 0;
  // A table that fails to bind or create sets status to 1, but the loop goes on to the remaining
  // tables.
  for (const auto& t : l.schema->tables()) {
    if (!Bind(*t)) {
      status = 1;
      continue;
    }
    t->block()->attributes |= KOR_FA_CREATE;  // the tool's purpose is to create
    Kor$FILE_CREATE(t->block());
    if (Failed(*t, "create"))
      status = 1;
    else
      std::printf("created %s\n", t->instance().name().c_str());
    // Unbind runs after a failed create as well, so each bound table is released.
    Unbind(*t);
  }
  return status;
}

int Load(const Args& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: kortool load DECL TABLE FILE.csv\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  std::ifstream in(args[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kortool: cannot open %s\n", args[2].c_str());
    return 2;
  }
  std::vector<std::string> header;
  if (!CsvRow(in, &header)) {
    std::fprintf(stderr, "kortool: %s is empty\n", args[2].c_str());
    return 2;
  }
  std::vector<int> columns;
  for (auto& h : header) {
    // Removes a trailing CR left in a header cell, which CsvRow keeps only inside quotes, so the
    // label can match a field.
    if (!h.empty() && h.back() == '\r') h.pop_back();
    int n = t.FieldIndex(h);
    // A result below 2 is refused, and that covers every value that would map to fields[0] or
    // below. The stored column is n - 1, an index into desc().fields, kept in header order so
    // cells[i] fills columns[i].
    if (n < 2) {
      std::fprintf(stderr, "kortool: %s has no field %s\n", t.label().c_str(), h.c_str());
      return 2;
    }
    columns.push_back(n - 1);
  }
  if (!Bind(t)) return 2;
  // The table is opened exclusively for writing, so no other station shares it while rows are
  // added.
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL);
  if (Failed(t, "open")) {
    Unbind(t);
    return 1;
  }
  Kor$FILE_STREAM(t.block());
  // line counts CSV records, starting at 1 for the header. A quoted newline makes a record span
  // several text lines, so this can differ from the file's line number.
  int added = 0, failed = 0, line = 1;
  std::vector<std::string> cells;
  while (CsvRow(in, &cells)) {
    ++line;
    // A blank line arrives as one empty cell. It is skipped without being counted as added or
    // refused, but line has already advanced.
    if (cells.size() == 1 && cells[0].empty()) continue;
    // The record is cleared before each row, so fields with no CSV column, and fields of a refused
    // earlier row, do not leak into this record.
    Kor$CLEAR(&t.desc(), t.instance().record(), 0);
    // A row with the wrong number of cells is refused whole; the field loop below does not run for
    // it.
    bool ok = cells.size() == columns.size();
    if (!ok)
      std::fprintf(stderr, "line %d: %zu cells for %zu columns\n", line, cells.size(),
                   columns.size());
    for (size_t i = 0; ok && i < columns.size(); ++i) {
      const KorField& f = t.desc().fields[columns[i]];
      // Only text fields are converted to code page 1254; numbers are parsed from the cell as
      // written.
      std::string text =
          IsTextField(f) ? pf::FromUtf8(pf::CodePage::kAnsi1254, cells[i]) : cells[i];
      std::string why;
      if (!kor::FieldFromText(f, t.instance().record(), text, &why)) {
        std::fprintf(stderr, "line %d: %s: %s\n", line, header[i].c_str(), why.c_str());
        ok = false;
      }
    }
    if (ok) {
      // Errors the driver raises on ADD, such as a second record with the same value for a key
      // without DUP, are reported with the record's line, and only that row is refused.
      Kor$FILE_ADDf(t.block());
      if (Kor$ErrCodeVal() != 0) {
        std::fprintf(stderr, "line %d: error %d: %s\n", line, Kor$ErrCodeVal(), Kor$FILEERRORMSG());
        ok = false;
      }
    }
    // Each non-blank row adds exactly one to added or to failed.
    ok ? ++added : ++failed;
  }
  // Flushing before the close lets Failed see any write error the close reports.
  Kor$FILE_FLUSH(t.block());
  Kor$FILE_CLOSE(t.block());
  bool close_failed = Failed(t, "close");
  Unbind(t);
  std::printf("%d added, %d refused\n", added, failed);
  // Exit 1 when any row was refused or the close failed, even though the rows that were accepted
  // stay in the table.
  return (failed || close_failed) ? 1 : 0;
}

int Dump(const Args& args) {
  std::vector<std::string> pos;
  std::string key;
  bool reverse = false;
  // --key takes the next argument as its value; any other argument, unknown options included, is
  // positional.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size())
      key = args[++i];
    else if (args[i] == "--reverse")
      reverse = true;
    else
      pos.push_back(args[i]);
  }
  if (pos.size() != 2) {
    std::fprintf(stderr, "usage: kortool dump DECL TABLE [--key NAME] [--reverse]\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(pos[0], pos[1], &l)) return 2;
  kor::Table& t = *l.table;
  KorKeyBlock* kb = nullptr;
  if (!key.empty()) {
    int k = t.KeyIndex(key);
    if (k < 0) {
      std::fprintf(stderr, "kortool: %s has no key %s\n", t.label().c_str(), key.c_str());
      return 2;
    }
    kb = t.instance().key(k);
  }
  if (!Bind(t)) return 2;
  // Opened for reading with sharing allowed, so a dump can run beside other stations.
  Kor$FILE_OPEN(t.block(), KOR_ACCESS_READ | KOR_SHARE_DENY_NONE);
  if (Failed(t, "open")) {
    Unbind(t);
    return 1;
  }
  std::vector<int> fields = CsvFields(t);
  std::string line;
  for (int f : fields) line += (line.empty() ? "" : ",") + CsvQuote(t.desc().fields[f].label);
  std::printf("%s\n", line.c_str());
  // With a key, records come in that key's order; without one, in record order.
  kb ? Kor$FILE_SETk(t.block(), kb) : Kor$FILE_SETf(t.block());
  int status = 0;
  for (;;) {
    reverse ? Kor$FILE_PREV(t.block()) : Kor$FILE_NEXT(t.block());
    int code = Kor$ErrCodeVal();
    // The end is KOR_ERR_NO_RECORD. An empty table in record order may instead give
    // KOR_ERR_RECORD_NOT_FOUND, and that counts as the end only when the record count is zero.
    if (code == KOR_ERR_NO_RECORD ||
        (code == KOR_ERR_RECORD_NOT_FOUND && kb == nullptr && Kor$FILE_RECORDSf(t.block()) == 0))
      break;
    if (code != 0) {
      std::fprintf(stderr, "kortool: read: error %d: %s\n", code, Kor$FILEERRORMSG());
      status = 1;
      break;
    }
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      const KorField& f = t.desc().fields[fields[i]];
      std::string text = kor::FieldToText(f, t.instance().record());
      // Text fields are converted from code page 1254 to UTF-8 before quoting, the reverse of what
      // load does.
      if (IsTextField(f)) text = pf::ToUtf8(pf::CodePage::kAnsi1254, text);
      if (i) line += ',';
      line += CsvQuote(text);
    }
    std::printf("%s\n", line.c_str());
  }
  Unbind(t);
  return status;
}

// ---- check --------------------------------------------------------------------------

int Check(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kortool check DECL TABLE\n");
    return 2;
  }
  Loaded l;
  if (!LoadDecl(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  const std::string name = DataFileName(t);
  // Everything is read and checked by dat::CheckTable; this command only maps its answer to
  // messages and exit codes.
  const dat::TableCheck c = dat::CheckTable(*t.block(), name, t.owner());
  // A bad declaration or a file that cannot be opened exits 2, like a usage error. Problems found
  // in the data exit 1 below.
  if (c.declaration_error != 0) {
    std::fprintf(stderr, "kortool: %s: the declaration is not usable (error %d)\n",
                 t.label().c_str(), c.declaration_error);
    return 2;
  }
  if (!c.open_error.empty()) {
    std::fprintf(stderr, "kortool: %s: %s\n", name.c_str(), c.open_error.c_str());
    return 2;
  }
  for (const auto& p : c.problems) std::printf("%s: %s\n", name.c_str(), p.c_str());
  if (c.problems.empty())
    std::printf("%s: %u records, %u deleted: consistent\n", name.c_str(), c.live, c.deleted);
  return c.problems.empty() ? 0 : 1;
}

// Each Command ties a name, usage line and summary to its handler.
const Command kDescribe("describe", "describe FILE.DAT [--owner TEXT]",
                        "print the declaration a DAT file's header describes", Describe);
const Command kCreate("create", "create DECL", "create every table a declaration declares", Create);
const Command kLoad("load", "load DECL TABLE FILE.csv",
                    "ADD the rows of a CSV file (header: field labels)", Load);
const Command kDump("dump", "dump DECL TABLE [--key NAME] [--reverse]",
                    "write the records as CSV, in record or key order", Dump);
const Command kCheck("check", "check DECL TABLE",
                     "verify a DAT table and its key files without changing them", Check);

}  // namespace
}  // namespace kor::tool
