// The record-file driver (DAT tables through the runtime) beside SQLite doing
// the same work in the same run, on a table with two keys:
//
//   AddStream        100 000 ADDs in STREAM mode, then FLUSH and CLOSE;
//                    SQLite: the same INSERTs in one transaction. Durable at
//                    the end on both sides: FLUSH syncs the data file and
//                    both key files, the commit syncs the log holding the
//                    rows and both indexes. The table is opened deny-write:
//                    other stations may read it while it grows.
//   AddStreamAlone   the same with the table opened deny-all: nobody else
//                    can read it, so the driver keeps its writes in memory
//                    until FLUSH (SQLite's transaction hides its rows from
//                    readers until the commit, much the same promise).
//   AddWriteThrough  2 000 rows, each durable with both its key entries
//                    before the next: DAT: ADD in write-through mode (which
//                    syncs the data file, and only that: the keys are
//                    rebuilt from it after a crash) followed by FLUSH, which
//                    syncs the two key files as well; SQLite: one commit per
//                    row with synchronous=FULL, which syncs the log holding
//                    the row and both index entries. Fewer rows because every
//                    row waits for the disk on both sides.
//   GetKeyRandom     100 000 GET_KEYs by the unique key in random order;
//                    SQLite: SELECT ... WHERE ID = ? per row.
//   ScanKeyOrder     SET_KEY on the name key and NEXT to the end;
//                    SQLite: SELECT ... ORDER BY NAME over its index.
//
// Both sides store the same four columns with the same two indexes (a unique
// one on ID and one with duplicates on NAME), over a plain rowid table just
// as the DAT data file is addressed by record number. SQLite runs in WAL mode
// with synchronous=FULL: a commit then syncs its one log, where a DAT row
// made durable syncs three files (a rollback journal would sync two or three
// times per commit and be slower still).
//
// Counters: dat_rec/s and sqlite_rec/s (records per second of each side over
// the timed work) and dat/sqlite (their ratio, above 1 when DAT is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kor/decl.h"
#include "kor/statements.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;
constexpr int kWriteThroughRows = 2000;

// Fields: 2 ID, 3 NAME, 4 AMOUNT, 5 DT. Keys: 0 BYID unique, 1 BYNAME dup.
constexpr const char* kDeclaration = R"(
BENCH     FILE,DRIVER('KORVANE'),PRE(BEN),CREATE
BYID        KEY(BEN:ID)
BYNAME      KEY(BEN:NAME),DUP
RECORD      RECORD
ID            LONG
NAME          STRING(20)
AMOUNT        REAL
DT            LONG
            END
          END
)";

constexpr const char* kSqliteSchema =
    "CREATE TABLE T (ID INTEGER, NAME TEXT, AMOUNT REAL, DT INTEGER);"
    "CREATE UNIQUE INDEX T_BYID ON T (ID);"
    "CREATE INDEX T_BYNAME ON T (NAME);";

struct Row {
  int32_t id;
  char name[20];  // blank padded, as the DAT field holds it
  double amount;
  int32_t dt;
};

std::string g_home;
std::vector<Row> g_rows;         // in the order they are added
std::vector<int32_t> g_lookups;  // IDs in the order GetKeyRandom asks for them
std::string g_read_dat;          // 100 000-row tables the read cases use
std::string g_read_sqlite;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_dat: %s\n", what.c_str());
  std::exit(1);
}

int Err() { return Kor$ErrCodeVal(); }

void CheckDat(const char* what) {
  if (Err() != 0)
    Die(std::string(what) + ": error " + std::to_string(Err()) + " " + Kor$FILEERRORMSG());
}

void CheckSql(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    Die(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// ---- the DAT side ------------------------------------------------------------

class DatTableUnderTest {
 public:
  explicit DatTableUnderTest(const std::string& path) {
    std::string error;
    schema_ = kor::Schema::parse(kDeclaration, error);
    if (!schema_) Die(error);
    table_ = schema_->find("BENCH");
    table_->instance().SetName(path);
    if (Kor$BindFile(block(), "KORVANE") != 0) Die(Kor$FILEERRORMSG());
    const KorField* f = table_->desc().fields;
    id_ = f[1].offset;
    name_ = f[2].offset;
    amount_ = f[3].offset;
    dt_ = f[4].offset;
  }
  ~DatTableUnderTest() {
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$UnbindFile(block());
  }
  DatTableUnderTest(const DatTableUnderTest&) = delete;
  DatTableUnderTest& operator=(const DatTableUnderTest&) = delete;

  KorFileBlock* block() { return table_->block(); }
  KorKeyBlock* key(int i) { return table_->instance().key(i); }

  void Create() {
    Kor$FILE_CREATE(block());
    CheckDat("CREATE");
  }
  void Open(int32_t share = KOR_SHARE_DENY_WRITE) {
    Kor$FILE_OPEN(block(), KOR_ACCESS_READWRITE | share);
    CheckDat("OPEN");
  }
  void Put(const Row& r) {
    char* rec = table_->instance().record();
    std::memcpy(rec + id_, &r.id, 4);
    std::memcpy(rec + name_, r.name, 20);
    std::memcpy(rec + amount_, &r.amount, 8);
    std::memcpy(rec + dt_, &r.dt, 4);
  }
  void SetId(int32_t id) { std::memcpy(table_->instance().record() + id_, &id, 4); }
  int32_t Id() const {
    int32_t v;
    std::memcpy(&v, table_->instance().record() + id_, 4);
    return v;
  }
  double Amount() const {
    double v;
    std::memcpy(&v, table_->instance().record() + amount_, 8);
    return v;
  }

 private:
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
  uint32_t id_ = 0, name_ = 0, amount_ = 0, dt_ = 0;
};

void RemoveDat(const std::string& path) {
  const fs::path p(path);
  for (const char* ext : {".DAT", ".K01", ".K02"}) fs::remove(fs::path(p).replace_extension(ext));
}

// How the rows of an ADD case are made durable, on either side.
enum class Durable {
  kAtTheEnd,       // DAT: STREAM, one FLUSH after the last ADD; SQLite: one transaction
  kAtTheEndAlone,  // the same, the DAT table opened deny-all
  kEveryRow,       // DAT: write-through ADD and FLUSH (data and key files synced) per row;
                   // SQLite: one commit per row
};

// ADDs rows [0, n).
void DatAdd(const std::string& path, int n, Durable durable) {
  RemoveDat(path);
  DatTableUnderTest t(path);
  t.Create();
  t.Open(durable == Durable::kAtTheEndAlone ? KOR_SHARE_DENY_ALL : KOR_SHARE_DENY_WRITE);
  if (durable != Durable::kEveryRow) Kor$FILE_STREAM(t.block());
  for (int i = 0; i < n; ++i) {
    t.Put(g_rows[static_cast<size_t>(i)]);
    Kor$FILE_ADDf(t.block());
    CheckDat("ADD");
    if (durable == Durable::kEveryRow) {
      Kor$FILE_FLUSH(t.block());
      CheckDat("FLUSH");
    }
  }
  Kor$FILE_FLUSH(t.block());
  CheckDat("FLUSH");
  Kor$FILE_CLOSE(t.block());
  CheckDat("CLOSE");
}

// ---- the SQLite side -----------------------------------------------------------

class SqliteDb {
 public:
  explicit SqliteDb(const std::string& path, bool create) {
    if (create) {
      fs::remove(path);
      fs::remove(path + "-wal");
      fs::remove(path + "-shm");
    }
    CheckSql(sqlite3_open(path.c_str(), &db_), db_, "sqlite open");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    if (create) Exec(kSqliteSchema);
  }
  ~SqliteDb() { sqlite3_close(db_); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* db() { return db_; }
  void Exec(const char* sql) { kor::bench::SqliteExec(db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    CheckSql(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), db_, sql);
    return st;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The NAME without its padding, as SQLite stores it.
int NameLength(const Row& r) {
  int n = 20;
  while (n > 0 && r.name[n - 1] == ' ') --n;
  return n;
}

// INSERTs rows [0, n): in one transaction (kAtTheEnd), or one commit per row.
void SqliteAdd(const std::string& path, int n, Durable durable) {
  const bool batched = durable != Durable::kEveryRow;
  SqliteDb db(path, true);
  sqlite3_stmt* ins = db.Prepare("INSERT INTO T (ID, NAME, AMOUNT, DT) VALUES (?, ?, ?, ?)");
  if (batched) db.Exec("BEGIN");
  for (int i = 0; i < n; ++i) {
    const Row& r = g_rows[static_cast<size_t>(i)];
    sqlite3_bind_int(ins, 1, r.id);
    sqlite3_bind_text(ins, 2, r.name, NameLength(r), SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, r.amount);
    sqlite3_bind_int(ins, 4, r.dt);
    CheckSql(sqlite3_step(ins), db.db(), "insert");
    sqlite3_reset(ins);
  }
  if (batched) db.Exec("COMMIT");
  sqlite3_finalize(ins);
}

// ---- reporting ------------------------------------------------------------------

void Report(benchmark::State& state, int64_t records, double dat_seconds, double sqlite_seconds) {
  const double dat = records / dat_seconds;
  const double sql = records / sqlite_seconds;
  state.counters["dat_rec/s"] = dat;
  state.counters["sqlite_rec/s"] = sql;
  state.counters["dat/sqlite"] = dat / sql;
}

// ---- the cases ---------------------------------------------------------------------

// Both sides ADD/INSERT the first `rows` rows into fresh files named after
// `stem`, made durable as `durable` says.
void AddRows(benchmark::State& state, const char* stem, int rows, Durable durable) {
  const std::string dat = g_home + "/" + stem + ".DAT";
  const std::string sql = g_home + "/" + stem + ".db";
  double td = 0, ts = 0;
  int64_t records = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    DatAdd(dat, rows, durable);
    td += Seconds(t0);
    t0 = Clock::now();
    SqliteAdd(sql, rows, durable);
    ts += Seconds(t0);
    records += rows;
  }
  Report(state, records, td, ts);
}

void BM_AddStream(benchmark::State& state) { AddRows(state, "ADDS", kRows, Durable::kAtTheEnd); }
BENCHMARK(BM_AddStream)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddStreamAlone(benchmark::State& state) {
  AddRows(state, "ADDA", kRows, Durable::kAtTheEndAlone);
}
BENCHMARK(BM_AddStreamAlone)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddWriteThrough(benchmark::State& state) {
  AddRows(state, "ADDW", kWriteThroughRows, Durable::kEveryRow);
}
BENCHMARK(BM_AddWriteThrough)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetKeyRandom(benchmark::State& state) {
  DatTableUnderTest t(g_read_dat);
  t.Open();
  SqliteDb db(g_read_sqlite, false);
  sqlite3_stmt* sel = db.Prepare("SELECT ID, NAME, AMOUNT, DT FROM T WHERE ID = ?");
  double td = 0, ts = 0;
  int64_t records = 0;
  for (auto _ : state) {
    double dat_sum = 0, sql_sum = 0;
    auto t0 = Clock::now();
    for (int32_t id : g_lookups) {
      t.SetId(id);
      Kor$FILE_GETfk(t.block(), t.key(0));
      CheckDat("GET_KEY");
      dat_sum += t.Amount();
    }
    td += Seconds(t0);
    char name[20];
    t0 = Clock::now();
    for (int32_t id : g_lookups) {
      sqlite3_bind_int(sel, 1, id);
      if (sqlite3_step(sel) != SQLITE_ROW) Die("SELECT by ID found nothing");
      std::memcpy(name, sqlite3_column_text(sel, 1),
                  static_cast<size_t>(std::min(20, sqlite3_column_bytes(sel, 1))));
      sql_sum += sqlite3_column_double(sel, 2);
      benchmark::DoNotOptimize(sqlite3_column_int(sel, 3));
      sqlite3_reset(sel);
    }
    ts += Seconds(t0);
    benchmark::DoNotOptimize(name);
    if (dat_sum != sql_sum) Die("the two sides read different amounts");
    records += static_cast<int64_t>(g_lookups.size());
  }
  sqlite3_finalize(sel);
  Report(state, records, td, ts);
}
BENCHMARK(BM_GetKeyRandom)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanKeyOrder(benchmark::State& state) {
  DatTableUnderTest t(g_read_dat);
  t.Open();
  SqliteDb db(g_read_sqlite, false);
  sqlite3_stmt* sel = db.Prepare("SELECT ID, NAME, AMOUNT, DT FROM T ORDER BY NAME");
  double td = 0, ts = 0;
  int64_t records = 0;
  for (auto _ : state) {
    int64_t dat_ids = 0, sql_ids = 0;
    int dat_n = 0, sql_n = 0;
    auto t0 = Clock::now();
    Kor$FILE_SETk(t.block(), t.key(1));
    for (;;) {
      Kor$FILE_NEXT(t.block());
      if (Err() != 0) break;
      dat_ids += t.Id();
      ++dat_n;
    }
    td += Seconds(t0);
    if (Err() != KOR_ERR_NO_RECORD) CheckDat("NEXT");
    char name[20];
    t0 = Clock::now();
    while (sqlite3_step(sel) == SQLITE_ROW) {
      sql_ids += sqlite3_column_int(sel, 0);
      std::memcpy(name, sqlite3_column_text(sel, 1),
                  static_cast<size_t>(std::min(20, sqlite3_column_bytes(sel, 1))));
      benchmark::DoNotOptimize(sqlite3_column_double(sel, 2));
      benchmark::DoNotOptimize(sqlite3_column_int(sel, 3));
      ++sql_n;
    }
    sqlite3_reset(sel);
    ts += Seconds(t0);
    benchmark::DoNotOptimize(name);
    if (dat_n != kRows || sql_n != kRows || dat_ids != sql_ids) Die("the scans differ");
    records += kRows;
  }
  sqlite3_finalize(sel);
  Report(state, records, td, ts);
}
BENCHMARK(BM_ScanKeyOrder)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- set-up -------------------------------------------------------------------------

void MakeRows() {
  std::mt19937 rng(20240611);
  std::vector<int32_t> ids(kRows);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), rng);
  // Names from a pool smaller than the table, so the name key has duplicates.
  std::vector<std::string> pool(kRows / 3);
  for (auto& s : pool) {
    s.resize(4 + rng() % 12);
    for (char& c : s) c = static_cast<char>('A' + rng() % 26);
  }
  g_rows.resize(kRows);
  for (int i = 0; i < kRows; ++i) {
    Row& r = g_rows[static_cast<size_t>(i)];
    r.id = ids[static_cast<size_t>(i)];
    const std::string& name = pool[rng() % pool.size()];
    std::memset(r.name, ' ', sizeof r.name);
    std::memcpy(r.name, name.data(), name.size());
    r.amount = r.id * 1.25;
    r.dt = 80000 + i % 3650;
  }
  g_lookups = ids;
  std::shuffle(g_lookups.begin(), g_lookups.end(), rng);
}

// What SQLite plans for the read cases, so the figures can be trusted to
// compare index walks with index walks.
void ShowPlans() {
  SqliteDb db(g_read_sqlite, false);
  for (const char* q : {"EXPLAIN QUERY PLAN SELECT ID, NAME, AMOUNT, DT FROM T WHERE ID = 1",
                        "EXPLAIN QUERY PLAN SELECT ID, NAME, AMOUNT, DT FROM T ORDER BY NAME"}) {
    sqlite3_stmt* st = db.Prepare(q);
    while (sqlite3_step(st) == SQLITE_ROW)
      std::fprintf(stderr, "sqlite plan: %s\n",
                   reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_home = kor::bench::MakeWorkFolder("dat");
  if (g_home.empty()) Die("cannot make a work folder");
  MakeRows();
  g_read_dat = g_home + "/READ.DAT";
  g_read_sqlite = g_home + "/read.db";
  DatAdd(g_read_dat, kRows, Durable::kAtTheEnd);
  SqliteAdd(g_read_sqlite, kRows, Durable::kAtTheEnd);
  ShowPlans();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
