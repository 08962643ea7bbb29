// kortool's commands for the embedded Oracle databases of libora803:
//   kortool oracle init DIR [ALIAS]          a new database folder
//   kortool oracle user NAME PASSWORD [ALIAS] a new user and its schema
//   kortool sql LOGON [STATEMENT]            run SQL through the OCI entry points
// The terminal speaks UTF-8, the library the client set (Windows-1254).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "ora803.h"
#include "ora803_admin.h"

namespace kor::tool {
namespace {

// The output buffer is one byte longer than the input and is cut to the length the library
// returns.
std::string ToClient(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(kor_ora_utf8_to_client(utf8.c_str(), static_cast<int>(utf8.size()), out.data(),
                                    static_cast<int>(out.size())));
  return out;
}

// Three bytes per input byte, plus one, is enough, since every Windows-1254 character takes at
// most three UTF-8 bytes.
std::string ToUtf8(const std::string& client) {
  std::string out(client.size() * 3 + 1, '\0');
  out.resize(kor_ora_client_to_utf8(client.c_str(), static_cast<int>(client.size()), out.data(),
                                    static_cast<int>(out.size())));
  return out;
}

// Counts code points by skipping continuation bytes (10xxxxxx): "çay" is 4 bytes but width 3.
// Every code point is taken as one column.
size_t Width(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

int Oracle(const Args& args) {
  char err[512] = "";
  if (args.size() >= 2 && args[0] == "init" && args.size() <= 3) {
    const char* alias = args.size() == 3 ? args[2].c_str() : nullptr;
    int rc = kor_ora_init_database(args[1].c_str(), alias, err, sizeof err);
    if (rc) {
      std::fprintf(stderr, "kortool oracle init: %s\n", err);
      return 1;
    }
    std::printf("database ready in %s%s%s\n", args[1].c_str(), alias ? " as alias " : "",
                alias ? alias : "");
    return 0;
  }
  if (args.size() >= 3 && args[0] == "user" && args.size() <= 4) {
    const char* alias = args.size() == 4 ? args[3].c_str() : nullptr;
    int rc =
        kor_ora_create_user(alias, args[1].c_str(), ToClient(args[2]).c_str(), err, sizeof err);
    if (rc) {
      std::fprintf(stderr, "kortool oracle user: %s\n", ToUtf8(err).c_str());
      return 1;
    }
    std::printf("user %s created\n", args[1].c_str());
    return 0;
  }
  // Any other form or count of arguments prints usage and answers 2.
  std::fprintf(stderr,
               "usage: kortool oracle init DIR [ALIAS]\n"
               "       kortool oracle user NAME PASSWORD [ALIAS]\n");
  return 2;
}

// Logon must succeed before Run is called; the destructor closes the cursor and logs off only
// after a successful logon.
class Shell {
 public:
  bool Logon(const std::string& logon) {
    std::string text = ToClient(logon);
    int s = olog(&lda_, hda_, text.c_str(), -1, nullptr, -1, nullptr, -1, 1);
    if (s) {
      std::fprintf(stderr, "%s\n", Message(s).c_str());
      return false;
    }
    logged_on_ = true;
    // One cursor is opened at logon and reused for every statement; its status is not checked.
    oopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1);
    return true;
  }
  ~Shell() {
    if (logged_on_) {
      oclose(&cda_);
      ologof(&lda_);
    }
  }

  // Runs one statement; answers false on an Oracle error.
  bool Run(const std::string& utf8) {
    std::string sql = ToClient(utf8);
    // The length passed includes the terminating null.
    int s = oparse(&cda_, sql.c_str(), static_cast<int32_t>(sql.size()) + 1, 1, 2);
    if (s) return Fail(s);
    // After parsing, the cursor's function type separates queries from everything else, which is
    // executed at once; insert, update and delete report the row count.
    if (cda_.ft != ORA_FT_SELECT) {
      s = oexec(&cda_);
      if (s) return Fail(s);
      if (cda_.ft == ORA_FT_INSERT || cda_.ft == ORA_FT_UPDATE || cda_.ft == ORA_FT_DELETE)
        std::printf("%u row%s processed.\n", cda_.rpc, cda_.rpc == 1 ? "" : "s");
      else
        std::printf("Statement processed.\n");
      return true;
    }
    return Query();
  }

 private:
  bool Query() {
    struct Column {
      std::string name;
      int width;
      bool right;
      std::vector<char> buf;
      std::vector<int16_t> ind;
      std::vector<uint16_t> len;
    };
    const int kRows = 100;
    std::vector<Column> cols;
    // Columns are described from position 1 until odescr answers nonzero, which ends the list.
    for (int pos = 1;; ++pos) {
      int32_t dbsize = 0, cbufl = 64, dsize = 0;
      int16_t dbtype = 0, prec = 0, scale = 0, nullok = 0;
      signed char name[64];
      if (odescr(&cda_, pos, &dbsize, &dbtype, name, &cbufl, &dsize, &prec, &scale, &nullok)) break;
      Column c;
      c.name = ToUtf8(std::string(reinterpret_cast<char*>(name), cbufl));
      // Long types get 4000 columns and dates 19; any other type takes its display size, clamped
      // to 1..4000.
      c.width = dbtype == ORA_TYPE_LONG || dbtype == ORA_TYPE_LONG_RAW ? 4000
                : dbtype == ORA_TYPE_DATE                              ? 19
                                                                       : std::clamp(dsize, 1, 4000);
      c.right = dbtype == ORA_TYPE_NUMBER;
      // Each column holds kRows slots of width + 1 bytes, one value and its null each; row r
      // starts at r * (width + 1).
      c.buf.resize(static_cast<size_t>(c.width + 1) * kRows);
      c.ind.resize(kRows);
      c.len.resize(kRows);
      cols.push_back(std::move(c));
    }
    for (size_t k = 0; k < cols.size(); ++k) {
      int s = odefin(&cda_, static_cast<int>(k + 1), cols[k].buf.data(), cols[k].width + 1, 5, 0,
                     cols[k].ind.data(), nullptr, -1, -1, cols[k].len.data(), nullptr);
      if (s) return Fail(s);
    }
    int s = oexec(&cda_);
    if (s) return Fail(s);
    std::vector<std::vector<std::string>> rows;
    // The cursor's row count is cumulative, so a fetch of up to kRows rows adds rpc - before rows.
    while (s == 0) {
      uint32_t before = cda_.rpc;
      s = ofen(&cda_, kRows);
      for (uint32_t r = 0; r < cda_.rpc - before; ++r) {
        std::vector<std::string> row;
        for (Column& c : cols)
          row.push_back(c.ind[r] == -1 ? "" : ToUtf8(std::string(&c.buf[r * (c.width + 1)])));
        rows.push_back(std::move(row));
      }
    }
    // Fetching stops at the first nonzero status; only 4 is taken as the normal end, anything else
    // is reported and the rows are not printed.
    if (s != 4) return Fail(s);
    std::vector<size_t> w;
    for (const Column& c : cols) w.push_back(Width(c.name));
    for (const auto& row : rows)
      for (size_t k = 0; k < row.size(); ++k) w[k] = std::max(w[k], Width(row[k]));
    auto line = [&](const std::vector<std::string>& cells, bool header) {
      std::string out;
      for (size_t k = 0; k < cells.size(); ++k) {
        std::string pad(w[k] - Width(cells[k]), ' ');
        // Number cells are right-aligned, but their headers are not; trailing padding is then
        // trimmed from the whole line.
        out += (k ? " | " : "") + (cols[k].right && !header ? pad + cells[k] : cells[k] + pad);
      }
      while (!out.empty() && out.back() == ' ') out.pop_back();
      std::printf("%s\n", out.c_str());
    };
    std::vector<std::string> names;
    for (const Column& c : cols) names.push_back(c.name);
    line(names, true);
    std::string rule;
    // "-+-" sits under each " | " separator, so the rule lines up with the cells.
    for (size_t k = 0; k < w.size(); ++k) rule += (k ? "-+-" : "") + std::string(w[k], '-');
    std::printf("%s\n", rule.c_str());
    for (const auto& row : rows) line(row, false);
    std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
    return true;
  }

  std::string Message(int status) {
    char buf[512];
    oerhms(&lda_, static_cast<int16_t>(status), buf, sizeof buf);
    return ToUtf8(buf);
  }
  bool Fail(int status) {
    std::fprintf(stderr, "%s\n", Message(status).c_str());
    return false;
  }

  OraLda lda_{};
  unsigned char hda_[ORA_HDA_SIZE]{};
  OraCda cda_{};
  bool logged_on_ = false;
};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Only the first characters of s, as many as the word has, are uppercased and compared: "begin;"
// and "BEGINNER" both match BEGIN, and a string shorter than the word never does.
bool StartsWithWord(const std::string& s, const char* word) {
  std::string up;
  for (char c : s.substr(0, std::string(word).size()))
    up.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return up == word;
}

// kortool sql LOGON [STATEMENT]: with no statement, statements are read from
// standard input, each ended by ";" at the end of a line (an anonymous block
// BEGIN ... END; is sent with its final ";").
int Sql(const Args& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: kortool sql USER/PASSWORD[@ALIAS] [STATEMENT]\n");
    return 2;
  }
  Shell shell;
  if (!shell.Logon(args[0])) return 1;
  if (args.size() == 2) {
    std::string sql = Trim(args[1]);
    // A single statement loses its final ';' unless it starts with BEGIN.
    if (!StartsWithWord(sql, "BEGIN") && !sql.empty() && sql.back() == ';') sql.pop_back();
    return shell.Run(sql) ? 0 : 1;
  }
  bool ok = true;
  std::string pending, line;
  while (std::getline(std::cin, line)) {
    std::string t = Trim(line);
    // Blank lines and "--" lines are skipped only between statements; inside one they are kept.
    if (pending.empty() && (t.empty() || t.rfind("--", 0) == 0)) continue;
    pending += line + "\n";
    std::string all = Trim(pending);
    bool block = StartsWithWord(all, "BEGIN") || StartsWithWord(all, "DECLARE");
    // A block is complete when its text ends in "END;" in any case; anything else at a final ';',
    // which is then removed: "select 1 from dual;" is sent without it.
    bool complete = block ? (all.size() >= 4 && StartsWithWord(all.substr(all.size() - 4), "END;"))
                          : (!all.empty() && all.back() == ';');
    if (!complete) continue;
    if (!block) all.pop_back();
    // Run is called before "&& ok", so every statement still runs after one fails.
    ok = shell.Run(all) && ok;
    pending.clear();
  }
  // Text left without a terminator at the end of input is run as it stands.
  if (!Trim(pending).empty()) ok = shell.Run(Trim(pending)) && ok;
  return ok ? 0 : 1;
}

const Command kOracle("oracle", "oracle init DIR [ALIAS] | user NAME PASSWORD [ALIAS]",
                      "create an embedded Oracle database folder, or a user (schema) in one",
                      Oracle);
const Command kSql("sql", "sql USER/PASSWORD[@ALIAS] [STATEMENT]",
                   "run SQL on an embedded Oracle database (statements from stdin without one)",
                   Sql);

}  // namespace
}  // namespace kor::tool
