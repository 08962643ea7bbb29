// kortool dbf commands: describe, dump and check of a DBF table read straight
// through the xBase table engine, opened for reading and shared, so that a
// table in use elsewhere can be looked at. describe prints a declaration
// whose record maps field for field onto the table's, so that load and dump
// can then reach the table through the runtime as a program would.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "engine/engine.h"
#include "platform/file.h"

namespace kor::tool {
namespace {

namespace xb = kor::xbase;

// Holds the engine, the table's handle and the dialect it opened in; Describe reads the dialect to
// decide on the FOXBASE option.
struct Opened {
  xb::Engine engine;
  int handle = 0;
  int dialect = xb::kDialectFoxPro;
};

// Opens in the default dialect, and in FoxBase's when the version byte
// belongs to it. 0 or the engine error.
int OpenTable(const std::string& path, Opened* o) {
  const int flags = xb::kOpenReadOnly | xb::kOpenShared;
  // Opens read-only and shared. Only a version error leads to the second attempt; if that attempt
  // fails too, its code is returned and the dialect stays FoxPro.
  int rc = o->engine.Open(&o->handle, path, xb::kDialectFoxPro | flags);
  if (rc == xb::kErrVersion) {
    rc = o->engine.Open(&o->handle, path, xb::kDialectFoxBase | flags);
    if (rc == 0) o->dialect = xb::kDialectFoxBase;
  }
  return rc;
}

int OpenFailed(const std::string& path, int rc) {
  // Unknown codes print "cannot open" with the number. Always answers 2, and Dump uses it for read
  // errors as well.
  const xb::EngineErrorRow* row = xb::FindEngineError(rc);
  std::fprintf(stderr, "kortool: %s: %s (%d)\n", path.c_str(),
               row ? std::string(row->message).c_str() : "cannot open", rc);
  return 2;
}

std::string BaseLabel(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // The name is cut at its first dot and keeps only letters and digits, uppercased:
  // "cust-list.dbf" gives "CUSTLIST", "a.b.dbf" gives "A", and "9x.dbf" gives "T9X" so the label
  // never starts with a digit.
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
  std::string label;
  for (char c : base)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      label.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  if (label.empty() || (label[0] >= '0' && label[0] <= '9')) label = "T" + label;
  return label;
}

int Describe(const std::string& path) {
  Opened o;
  if (int rc = OpenTable(path, &o); rc != 0) return OpenFailed(path, rc);
  const std::string label = BaseLabel(path);
  std::string options = o.dialect == xb::kDialectFoxBase ? ",OPTIONS('FOXBASE')" : "";
  // The label is padded to 9 columns, and its first three characters become the prefix.
  std::printf("%-9s FILE,DRIVER('FOXPRO'),NAME('%s'),PRE(%s)%s,CREATE\n", label.c_str(),
              path.c_str(), label.substr(0, 3).c_str(), options.c_str());
  // Memo names are collected because their MEMO declarations must be printed before the RECORD
  // that holds their LONG fields.
  std::vector<std::string> memos;
  std::string fields;
  for (const xb::Field& f : *o.engine.Fields(o.handle)) {
    char line[160];
    switch (f.type) {
      case 'D': std::snprintf(line, sizeof line, "%-13s DATE\n", f.name.c_str()); break;
      case 'L': std::snprintf(line, sizeof line, "%-13s BYTE\n", f.name.c_str()); break;
      case 'M':
        std::snprintf(line, sizeof line, "%-13s LONG\n", f.name.c_str());
        memos.push_back(f.name);
        break;
      case 'N':
      case 'F':
        // Numeric and float fields stay strings of their width, with a picture built from width
        // and decimals: width 8 with 2 decimals gives STRING(8),PICTURE(@N8.2).
        std::snprintf(line, sizeof line, "%-13s STRING(%u),PICTURE(@N%u.%u)\n", f.name.c_str(),
                      f.width, f.width, f.decimals);
        break;
      default:
        // Character fields and any type not handled above become strings of their width.
        std::snprintf(line, sizeof line, "%-13s STRING(%u)\n", f.name.c_str(), f.width);
        break;
    }
    fields += line;
  }
  for (const std::string& m : memos) std::printf("%-11s MEMO(65520)\n", m.c_str());
  std::printf("RECORD      RECORD\n%s            END\n          END\n", fields.c_str());
  return 0;
}

int Dump(const std::string& path) {
  Opened o;
  if (int rc = OpenTable(path, &o); rc != 0) return OpenFailed(path, rc);
  uint32_t count = 0;
  // If the count cannot be read it stays 0 and no records are printed.
  o.engine.RecordCount(o.handle, &count);
  const int n = o.engine.FieldCount(o.handle);
  for (uint32_t r = 1; r <= count; ++r) {
    // A negative read status ends the dump with exit 2; deleted records are still printed, marked
    // " *".
    const int rc = o.engine.Read(o.handle, r);
    if (rc < 0) return OpenFailed(path, rc);
    std::printf("%u%s", r, rc == xb::kStatusDeleted ? " *" : "");
    for (int i = 0; i < n; ++i) {
      std::string text;
      o.engine.GetText(o.handle, i, &text);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      size_t b = 0;
      while (b < text.size() && text[b] == ' ') ++b;
      std::printf("|%s", text.substr(b).c_str());
    }
    std::printf("\n");
  }
  return 0;
}

int Check(const std::string& path) {
  Opened o;
  if (int rc = OpenTable(path, &o); rc != 0) return OpenFailed(path, rc);
  std::vector<std::string> problems;
  uint32_t count = 0, deleted = 0;
  o.engine.RecordCount(o.handle, &count);
  const auto header = o.engine.HeaderImage(o.handle);
  const uint64_t header_length = xb::Get16(&header[xb::hdr::kHeaderLength]);
  const uint64_t record_length = xb::Get16(&header[xb::hdr::kRecordLength]);
  // A header of 322 bytes, records of 51 bytes and 10 records put the data end at 322 + 510 = 832.
  const uint64_t data_end = header_length + count * record_length;
  uint64_t size = 0;
  platform::FileSize(path, &size);
  // A file one byte longer than the data end passes; any more is reported as trailing bytes.
  if (size < data_end)
    problems.push_back("the file ends inside the records: " + std::to_string(size) +
                       " bytes, the header counts " + std::to_string(count) +
                       " records ending at " + std::to_string(data_end));
  else if (size > data_end + 1)
    problems.push_back(std::to_string(size - data_end) + " bytes follow the last counted record");
  // Records are read only when the file holds all of them, so a short file is reported without
  // reading.
  for (uint32_t r = 1; r <= count && size >= data_end; ++r) {
    const int rc = o.engine.Read(o.handle, r);
    if (rc < 0) {
      problems.push_back("record " + std::to_string(r) + " cannot be read");
      break;
    }
    // The record's first byte is its deletion flag; any value other than the engine's two flags is
    // reported.
    const uint8_t flag = o.engine.Buffer(o.handle)[0];
    if (flag != xb::kActive && flag != xb::kDeleted)
      problems.push_back("record " + std::to_string(r) + " has the deletion flag 0x" +
                         std::to_string(flag));
    // Deleted records are counted from the read status, not from the flag byte.
    deleted += rc == xb::kStatusDeleted;
  }
  for (const auto& p : problems) std::printf("%s: %s\n", path.c_str(), p.c_str());
  if (problems.empty())
    std::printf("%s: %u records, %u deleted: consistent\n", path.c_str(), count, deleted);
  // Answers 1 for any finding, the Handler convention for a check.
  return problems.empty() ? 0 : 1;
}

int Dbf(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kortool dbf describe|dump|check FILE\n");
    return 2;
  }
  if (args[0] == "describe") return Describe(args[1]);
  if (args[0] == "dump") return Dump(args[1]);
  if (args[0] == "check") return Check(args[1]);
  std::fprintf(stderr, "kortool: dbf: unknown command %s\n", args[0].c_str());
  return 2;
}

// This static object registers the verb with kortool's table when the program starts.
const Command kDbf(
    "dbf", "dbf describe|dump|check FILE",
    "a DBF table: the declaration its header describes, its records, its consistency", Dbf);

}  // namespace
}  // namespace kor::tool
