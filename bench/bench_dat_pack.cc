// PACK and BUILD_KEY through the record-file driver, beside SQLite doing the
// same work on the same data in the same run:
//   - PACK of 1 000 000 records of which 10 % are deleted (two keys rebuilt
//     afterwards), then FLUSH, against VACUUM of a table with two indexes
//     after the same rows were deleted. Both leave the whole table durable:
//     PACK syncs the packed data file before it replaces the old one and
//     FLUSH syncs the rebuilt key files (PACK alone leaves them to the
//     system's write-back); VACUUM runs with synchronous=FULL, syncing its
//     rollback journal and then the database, rows and both indexes. (SQLite
//     also syncs the folder once after creating its journal; the driver does
//     not sync the folder after its renames.)
//   - BUILD_KEY of a 4-byte unique key (ID, declared without DUP) and of a
//     20-byte key with duplicates (NAME, DUP) over 1 000 000 records against
//     CREATE UNIQUE INDEX on ID and CREATE INDEX on NAME: both sides check
//     uniqueness where the key is unique. Neither side syncs: BUILD_KEY does
//     not flush the key file it builds, and SQLite runs with synchronous=OFF.
// Every operation goes through the runtime's file statements and the driver
// library, as a program would run it. Goal for BUILD_KEY: no slower than
// SQLite, and peak memory under 64 MiB whatever the table size.
//
// Time is measured in process, each iteration on a fresh copy of the files.
// Peak memory is the peak resident size of a fresh child process that runs
// the operation once (this program re-executed with --peak), beside a child
// that only opens the table or database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "bench_support.h"
#include "kor/decl.h"
#include "kor/statements.h"

namespace {

namespace fs = std::filesystem;
using kor::bench::SqliteExec;

constexpr uint32_t kRecords = 1'000'000;

// Fields: 2 ID, 3 NAME, 4 AMOUNT. Keys: 0 BYID unique, 1 BYNAME with duplicates.
constexpr const char* kDecl = R"(
T         FILE,DRIVER('KORVANE'),PRE(T),CREATE
BYID        KEY(T:ID)
BYNAME      KEY(T:NAME),DUP
RECORD      RECORD
ID            LONG
NAME          STRING(20)
AMOUNT        REAL
            END
          END
)";

std::string g_dir;  // the prepared files: full/ (no deletions), holed/ (10 % deleted)

void Die(const char* what) {
  std::fprintf(stderr, "bench_dat_pack: %s (error %d: %s)\n", what, Kor$ErrCodeVal(),
               Kor$FILEERRORMSG());
  std::exit(1);
}

// What a commit of SQLite's makes durable: nothing (kOff) where the driver's
// operation does not flush either, everything it wrote (kFull) where the
// driver's does.
enum class Sync { kOff, kFull };

sqlite3* OpenDb(const std::string& path, Sync sync = Sync::kOff) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("sqlite open");
  SqliteExec(db, sync == Sync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  return db;
}

// The table bound to the driver, its files in `dir`.
class DatTable {
 public:
  explicit DatTable(const std::string& dir) {
    std::string error;
    schema_ = kor::Schema::parse(kDecl, error);
    if (!schema_) Die(error.c_str());
    table_ = schema_->find("T");
    table_->instance().SetName(dir + "/T.DAT");
    if (Kor$BindFile(block(), "KORVANE") != 0) Die("bind");
  }
  ~DatTable() {
    Kor$FILE_CLOSE(block());
    Kor$FILE_DESTROY(block());
    Kor$UnbindFile(block());
  }
  KorFileBlock* block() { return table_->block(); }
  KorKeyBlock* key(int i) { return table_->instance().key(i); }
  char* record() { return table_->instance().record(); }
  void Open() {
    Kor$FILE_OPEN(block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
    if (Kor$ErrCodeVal() != 0) Die("open");
  }

 private:
  std::unique_ptr<kor::Schema> schema_;
  kor::Table* table_ = nullptr;
};

// Which records the "holed" copies delete: every tenth.
constexpr uint32_t kDeletedEvery = 10;

void Prepare() {
  if (!g_dir.empty()) return;
  char tmpl[] = "/tmp/kor-bench-datpack-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  g_dir = tmpl;
  setenv("KOR_HOME", g_dir.c_str(), 1);
  for (const char* sub : {"full", "holed", "work"}) fs::create_directories(g_dir + "/" + sub);

  std::mt19937 rng(4242);
  std::vector<int32_t> ids(kRecords);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), rng);

  sqlite3* db = OpenDb(g_dir + "/full/t.db");
  SqliteExec(db, "CREATE TABLE T (ID INTEGER, NAME TEXT, AMOUNT REAL)");
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?)", -1, &ins, nullptr) != SQLITE_OK)
    Die("prepare");
  {
    DatTable t(g_dir + "/full");
    t.block()->attributes |= KOR_FA_CREATE;
    Kor$FILE_CREATE(t.block());
    t.Open();
    Kor$FILE_STREAM(t.block());
    for (uint32_t i = 0; i < kRecords; ++i) {
      char name[21];
      for (int k = 0; k < 20; ++k) name[k] = static_cast<char>('A' + rng() % 26);
      name[20] = '\0';
      const double amount = (rng() % 1000000) / 100.0;
      std::memcpy(t.record(), &ids[i], 4);
      std::memcpy(t.record() + 4, name, 20);
      std::memcpy(t.record() + 24, &amount, 8);
      Kor$FILE_APPEND(t.block());
      if (Kor$ErrCodeVal() != 0) Die("append");
      sqlite3_bind_int(ins, 1, ids[i]);
      sqlite3_bind_text(ins, 2, name, 20, SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, amount);
      if (sqlite3_step(ins) != SQLITE_DONE) Die("insert");
      sqlite3_reset(ins);
    }
    Kor$FILE_FLUSH(t.block());
    Kor$FILE_BUILD(t.block());
    if (Kor$ErrCodeVal() != 0) Die("build");
  }
  sqlite3_finalize(ins);
  SqliteExec(db, "COMMIT");
  SqliteExec(db, "CREATE UNIQUE INDEX IXID ON T(ID)");  // as the unique key BYID
  SqliteExec(db, "CREATE INDEX IXNAME ON T(NAME)");
  sqlite3_close(db);

  // The holed copies: every tenth record deleted, by each side's own DELETE.
  for (const auto& e : fs::directory_iterator(g_dir + "/full"))
    fs::copy_file(e.path(), g_dir + "/holed/" + e.path().filename().string());
  {
    DatTable t(g_dir + "/holed");
    t.Open();
    Kor$FILE_STREAM(t.block());
    for (uint32_t n = kDeletedEvery; n <= kRecords; n += kDeletedEvery) {
      Kor$FILE_GET(t.block(), static_cast<int32_t>(n));
      Kor$FILE_DELETE(t.block());
      if (Kor$ErrCodeVal() != 0) Die("delete");
    }
    Kor$FILE_FLUSH(t.block());
  }
  db = OpenDb(g_dir + "/holed/t.db");
  SqliteExec(db, ("DELETE FROM T WHERE rowid % " + std::to_string(kDeletedEvery) + " = 0").c_str());
  sqlite3_close(db);
}

// A fresh working copy of full/ or holed/.
void Fresh(const char* from) {
  const std::string work = g_dir + "/work";
  fs::remove_all(work);
  fs::create_directories(work);
  for (const auto& e : fs::directory_iterator(g_dir + "/" + from))
    fs::copy_file(e.path(), work + "/" + e.path().filename().string());
}

// ---- the operations, each once ---------------------------------------------

// Opened as PACK opens a closed table for itself (read/write, deny write), so
// that FLUSH can follow.
void DatPack() {
  DatTable t(g_dir + "/work");
  t.Open();
  Kor$FILE_PACK(t.block());
  if (Kor$ErrCodeVal() != 0) Die("pack");
  Kor$FILE_FLUSH(t.block());
  if (Kor$ErrCodeVal() != 0) Die("flush");
}

void DatBuildKey(int key) {
  DatTable t(g_dir + "/work");
  t.Open();
  Kor$FILE_BUILDk(t.block(), t.key(key));
  if (Kor$ErrCodeVal() != 0) Die("build key");
}

void DatOpenOnly() {
  DatTable t(g_dir + "/work");
  t.Open();
}

void SqliteVacuum() {
  sqlite3* db = OpenDb(g_dir + "/work/t.db", Sync::kFull);
  SqliteExec(db, "VACUUM");
  sqlite3_close(db);
}

// The index matching each key of kDecl: BYID is unique, BYNAME is not.
const char* kCreateIndex[] = {"CREATE UNIQUE INDEX IX ON T(ID)", "CREATE INDEX IX ON T(NAME)"};

void SqliteIndex(int which) {
  sqlite3* db = OpenDb(g_dir + "/work/t.db");
  SqliteExec(db, kCreateIndex[which]);
  sqlite3_close(db);
}

void SqliteOpenOnly() {
  sqlite3* db = OpenDb(g_dir + "/work/t.db");
  SqliteExec(db, "SELECT count(*) FROM sqlite_master");
  sqlite3_close(db);
}

// Peak resident size of a fresh process running `kind` once on a fresh copy
// of `from`, in MiB.
double ChildPeakMiB(const char* kind, const char* from) {
  Fresh(from);
  return kor::bench::ChildPeakMiB(kind, g_dir);
}

void Report(benchmark::State& state, const char* kind, const char* baseline, const char* from) {
  state.counters["peak_MiB"] = ChildPeakMiB(kind, from);
  state.counters["base_MiB"] = ChildPeakMiB(baseline, from);
  state.counters["records"] = kRecords;
}

// ---- benchmarks -------------------------------------------------------------

void BM_DatPack(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh("holed");
    state.ResumeTiming();
    DatPack();
  }
  Report(state, "datpack", "datopen", "holed");
}

void BM_SqliteVacuum(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh("holed");
    state.ResumeTiming();
    SqliteVacuum();
  }
  Report(state, "vacuum", "sqliteopen", "holed");
}

void BM_DatBuildKey(benchmark::State& state) {
  Prepare();
  const int key = static_cast<int>(state.range(0));
  Fresh("full");
  for (auto _ : state) DatBuildKey(key);
  Report(state, key == 0 ? "datbuild0" : "datbuild1", "datopen", "full");
}

void BM_SqliteCreateIndex(benchmark::State& state) {
  Prepare();
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Fresh("full");
    state.ResumeTiming();
    SqliteIndex(which);
  }
  Report(state, which == 0 ? "index0" : "index1", "sqliteopen", "full");
}

BENCHMARK(BM_DatPack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatBuildKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
    g_dir = argv[3];
    setenv("KOR_HOME", g_dir.c_str(), 1);
    const std::string kind = argv[2];
    if (kind == "datpack")
      DatPack();
    else if (kind == "datbuild0")
      DatBuildKey(0);
    else if (kind == "datbuild1")
      DatBuildKey(1);
    else if (kind == "datopen")
      DatOpenOnly();
    else if (kind == "vacuum")
      SqliteVacuum();
    else if (kind == "index0")
      SqliteIndex(0);
    else if (kind == "index1")
      SqliteIndex(1);
    else if (kind == "sqliteopen")
      SqliteOpenOnly();
    kor::bench::PrintPeakKiB();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_dir.empty()) fs::remove_all(g_dir);
  return 0;
}
