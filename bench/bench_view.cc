// A two-table view read to the end: 50 000 enrolments joined to 1 000
// courses on the course number, through the generic view driver over two DAT
// tables; SQLite runs the same join over the same rows in the same run.
//
//   ViewJoinToEnd   OPEN the view, SET and NEXT to the end (every row built,
//                   joined and delivered into both files' records);
//                   SQLite: SELECT ... FROM ENROL JOIN COURSE ON ... stepped
//                   to the end, each row's columns read.
//
// Counters: view_rows/s and sqlite_rows/s, and view/sqlite (their ratio,
// above 1 when the view is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_support.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/view.h"

namespace {

// Each enrolment points at one existing course, so the join yields exactly kEnrols rows on both
// sides.
constexpr int kEnrols = 50000;
constexpr int kCourses = 1000;

// ENRCRS reads ENROL and joins each record to the COURSE record whose CRS:ID equals its ENR:CRSID.
constexpr const char* kText = R"(
ENROL     FILE,DRIVER('KORVANE'),PRE(ENR),CREATE
RECORD      RECORD
ID            LONG
CRSID         LONG
NOTE          STRING(20)
            END
          END
COURSE    FILE,DRIVER('KORVANE'),PRE(CRS),CREATE
RECORD      RECORD
ID            LONG
TITLE         STRING(30)
            END
          END
ENRCRS    VIEW(ENROL)
            JOIN(COURSE,CRS:ID,ENR:CRSID)
            END
          END
)";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_view: %s\n", what.c_str());
  std::exit(1);
}

// Parsed by MakeTables and kept for the whole run; the benchmark finds the view in it, and main
// closes the files through it.
std::unique_ptr<kor::Schema> g_schema;
std::string g_sqlite;

// Any nonzero error from the last runtime call ends the program with the runtime's message.
void Check(const char* what) {
  if (Kor$ErrCodeVal() != 0) Die(std::string(what) + ": " + Kor$FILEERRORMSG());
}

// Copies `size` bytes into field n of the table's record buffer; n is 1-based, so n = 2 writes at
// the offset of fields[1].
void Put(kor::Table* t, int n, const void* v, size_t size) {
  std::memcpy(t->instance().record() + t->desc().fields[n - 1].offset, v, size);
}

// Creates and fills both files through the runtime, then writes the same rows to a SQLite file;
// the files are still open when this returns and stay open until main closes them.
void MakeTables(const std::string& home) {
  std::string error;
  g_schema = kor::Schema::parse(kText, error);
  if (!g_schema) Die(error);
  for (const char* label : {"ENROL", "COURSE"}) {
    kor::Table* t = g_schema->find(label);
    t->instance().SetName(home + "/" + label + ".TBL");
    // Bound to the driver before CREATE and OPEN, which go through it.
    if (Kor$BindFile(t->block(), "KORVANE") != 0) Die(Kor$FILEERRORMSG());
    Kor$FILE_CREATE(t->block());
    Check("CREATE");
    Kor$FILE_OPEN(t->block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
    Check("OPEN");
  }
  kor::Table* enr = g_schema->find("ENROL");
  kor::Table* crs = g_schema->find("COURSE");
  Kor$FILE_STREAM(enr->block());
  Kor$FILE_STREAM(crs->block());
  char note[20], title[30];
  for (int32_t i = 0; i < kCourses; ++i) {
    // Spaces first, then snprintf: course 5 fills its 30 bytes with "Course 5", a zero byte, then
    // 21 spaces.
    std::memset(title, ' ', sizeof title);
    std::snprintf(title, sizeof title, "Course %d", i);
    Put(crs, 2, &i, 4);
    Put(crs, 3, title, sizeof title);
    Kor$FILE_ADDf(crs->block());
    Check("ADD");
  }
  for (int32_t i = 0; i < kEnrols; ++i) {
    // Course of enrolment i is i * 7919 mod 1000, giving 0, 919, 838 for i = 0, 1, 2. As 7919 and
    // 1000 share no factor, every course gets exactly 50 enrolments, and i * 7919 stays below 2^31
    // up to i = 49 999.
    int32_t c = (i * 7919) % kCourses;
    std::memset(note, ' ', sizeof note);
    std::snprintf(note, sizeof note, "note %d", i);
    Put(enr, 2, &i, 4);
    Put(enr, 3, &c, 4);
    Put(enr, 4, note, sizeof note);
    Kor$FILE_ADDf(enr->block());
    Check("ADD");
  }
  Kor$FILE_FLUSH(enr->block());
  Kor$FILE_FLUSH(crs->block());

  g_sqlite = home + "/view.db";
  sqlite3* db = nullptr;
  // The SQLite copy holds the same numbers and texts, without the space padding.
  if (sqlite3_open(g_sqlite.c_str(), &db) != SQLITE_OK) Die("sqlite open");
  kor::bench::SqliteExec(db, "CREATE TABLE ENROL (ID INTEGER, CRSID INTEGER, NOTE TEXT)");
  kor::bench::SqliteExec(db, "CREATE TABLE COURSE (ID INTEGER, TITLE TEXT)");
  // All inserts and the index go in one transaction.
  kor::bench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO COURSE VALUES (?, ?)", -1, &st, nullptr);
  for (int i = 0; i < kCourses; ++i) {
    std::string t = "Course " + std::to_string(i);
    sqlite3_bind_int(st, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, which ends with the loop body.
    sqlite3_bind_text(st, 2, t.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "INSERT INTO ENROL VALUES (?, ?, ?)", -1, &st, nullptr);
  for (int i = 0; i < kEnrols; ++i) {
    std::string n = "note " + std::to_string(i);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_int(st, 2, (i * 7919) % kCourses);
    sqlite3_bind_text(st, 3, n.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // The join's key, as the view driver's in-memory table of the joined file.
  kor::bench::SqliteExec(db, "CREATE INDEX COURSE_ID ON COURSE (ID)");
  kor::bench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

// Each iteration times the view and then SQLite with steady_clock; the framework's own time covers
// both, so the counters are the figures to compare.
void BM_ViewJoinToEnd(benchmark::State& state) {
  KorViewDesc* view = g_schema->FindView("ENRCRS")->desc();
  double view_seconds = 0, sqlite_seconds = 0;
  long rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // OPEN, SET over the file, then NEXT until an error; the end must be KOR_ERR_NO_RECORD after
    // exactly kEnrols rows.
    Kor$ViewCall(KOR_OP_OPEN, view, nullptr);
    Kor$ViewCall(KOR_OP_SET_FILE, view, nullptr);
    long n = 0;
    for (;;) {
      Kor$ViewCall(KOR_OP_NEXT, view, nullptr);
      if (Kor$ErrCodeVal() != 0) break;
      ++n;
    }
    if (Kor$ErrCodeVal() != KOR_ERR_NO_RECORD || n != kEnrols)
      Die("the view did not read every row");
    Kor$ViewCall(KOR_OP_CLOSE, view, nullptr);
    auto t1 = std::chrono::steady_clock::now();

    // Opening, preparing and closing the SQLite connection fall inside SQLite's timed part, as
    // OPEN and CLOSE fall inside the view's.
    sqlite3* db = nullptr;
    sqlite3_open(g_sqlite.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT E.ID, E.CRSID, E.NOTE, C.ID, C.TITLE FROM ENROL E JOIN COURSE C ON C.ID = E.CRSID",
        -1, &st, nullptr);
    long m = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The first and last columns are read for each row so the rows are really produced.
      benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 4));
      ++m;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    auto t2 = std::chrono::steady_clock::now();
    if (m != kEnrols) Die("sqlite did not read every row");
    view_seconds += std::chrono::duration<double>(t1 - t0).count();
    sqlite_seconds += std::chrono::duration<double>(t2 - t1).count();
    rows += n;
  }
  // rows counts the view's rows only; SQLite's count was checked to be the same, so both rates
  // divide it.
  state.counters["view_rows/s"] = rows / view_seconds;
  state.counters["sqlite_rows/s"] = rows / sqlite_seconds;
  state.counters["view/sqlite"] = sqlite_seconds / view_seconds;
}
// Three iterations, each running both joins once.
BENCHMARK(BM_ViewJoinToEnd)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string home = kor::bench::MakeWorkFolder("view");
  if (home.empty()) Die("cannot make a work folder");
  // The tables are built once, before any benchmark runs.
  MakeTables(home);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closes the files MakeTables left open; the work folder is removed by the atexit handler after
  // main returns.
  for (const char* label : {"ENROL", "COURSE"}) {
    kor::Table* t = g_schema->find(label);
    Kor$FILE_CLOSE(t->block());
    Kor$UnbindFile(t->block());
  }
  return 0;
}
