// One transaction that changes one record: LOGOUT, GET, PUT, COMMIT on a DAT
// table of 1 000 records with a key and a memo, beside BEGIN, UPDATE of one
// row, COMMIT in SQLite (rollback journal, synchronous=FULL), in the same
// run and the same folder ($TMPDIR, else /tmp; both make every commit
// durable with fsync).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "kor/decl.h"
#include "kor/services.h"
#include "kor/statements.h"
#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;

// Rows loaded before timing; both timed loops pick ids from 1 up to this value.
constexpr int kRows = 1000;
constexpr const char* kDecl = R"(
BENCH     FILE,DRIVER('KORVANE'),PRE(BEN),CREATE
BYID        KEY(BEN:ID)
NOTES       MEMO(200)
RECORD      RECORD
ID            LONG
AMOUNT        LONG
NAME          STRING(20)
            END
          END
)";

// Work folder, set by main before any benchmark runs; both benchmarks put their files under it.
std::string g_home;

// Ends through std::exit, so atexit handlers still run, among them the removal of the work folder
// that MakeWorkFolder registers.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_dat_txn: %s\n", what.c_str());
  std::exit(1);
}

struct Dat {
  std::unique_ptr<kor::Schema> schema;
  kor::Table* table = nullptr;
  KorFileBlock* block() { return table->block(); }
  char* record() { return table->instance().record(); }
  // Field numbers are 1-based positions in the table's field list: field(2) reads fields[1].
  const KorField& field(int n) { return table->desc().fields[n - 1]; }
  // Looks at the error left by the last runtime call; any nonzero code ends the program with the
  // runtime's message.
  void Check(const char* what) {
    if (Kor$ErrCodeVal() != 0) Die(std::string(what) + ": " + Kor$FILEERRORMSG());
  }
};

void BM_DatLogoutPutCommit(benchmark::State& state) {
  Dat d;
  std::string error;
  d.schema = kor::Schema::parse(kDecl, error);
  if (!d.schema) Die(error);
  d.table = d.schema->find("BENCH");
  d.table->instance().SetName(g_home + "/BENCH.DAT");
  // The file block is bound to the driver first; CREATE and OPEN then go through that driver.
  if (Kor$BindFile(d.block(), "KORVANE") != 0) Die(Kor$FILEERRORMSG());
  Kor$FILE_CREATE(d.block());
  d.Check("CREATE");
  Kor$FILE_OPEN(d.block(), KOR_ACCESS_READWRITE | KOR_SHARE_DENY_ALL);
  d.Check("OPEN");
  // STREAM before the 1 000 ADDs and FLUSH after them frame the bulk load; the records differ only
  // in field 2, set to 1..1000.
  Kor$FILE_STREAM(d.block());
  for (int32_t id = 1; id <= kRows; ++id) {
    std::memcpy(d.record() + d.field(2).offset, &id, 4);
    Kor$FILE_ADDf(d.block());
    d.Check("ADD");
  }
  Kor$FILE_FLUSH(d.block());
  // LOGOUT takes an array of file blocks and its length; here the one table.
  KorFileBlock* files[] = {d.block()};
  int32_t n = 0;
  for (auto _ : state) {
    // Stride 37 through the ids: n = 0, 1, 2 give ids 1, 38, 75. As 37 and 1000 share no factor,
    // any 1 000 consecutive iterations touch every id once.
    const int32_t id = 1 + (n * 37) % kRows;
    ++n;
    Kor$LOGOUT(0, files, 1);
    d.Check("LOGOUT");
    // The id goes into field 2 before GET, which looks the record up through the table's first key
    // and reads it into the record buffer.
    std::memcpy(d.record() + d.field(2).offset, &id, 4);
    Kor$FILE_GETfk(d.block(), d.table->instance().key(0));
    d.Check("GET");
    // Field 3 receives the iteration count, so each PUT writes a value different from the one the
    // record held before.
    std::memcpy(d.record() + d.field(3).offset, &n, 4);
    Kor$FILE_PUTf(d.block());
    d.Check("PUT");
    Kor$COMMIT();
    d.Check("COMMIT");
  }
  Kor$FILE_CLOSE(d.block());
  Kor$FILE_DESTROY(d.block());
  Kor$UnbindFile(d.block());
}
// UseRealTime reports wall-clock time, which includes the waits on fsync; MinTime keeps each run
// going for at least 2 seconds.
BENCHMARK(BM_DatLogoutPutCommit)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

using kor::bench::SqliteExec;

void BM_SqliteOneRowTransaction(benchmark::State& state) {
  const std::string path = g_home + "/bench.db";
  // The framework may run this function more than once: a fresh database each time.
  fs::remove(path);
  // Removed as well, so no journal file is left beside the new database.
  fs::remove(path + "-journal");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("sqlite open");
  SqliteExec(db, "PRAGMA journal_mode=DELETE");
  SqliteExec(db, "PRAGMA synchronous=FULL");
  SqliteExec(db,
             "CREATE TABLE bench(id INTEGER PRIMARY KEY, amount INTEGER, name TEXT, notes TEXT)");
  // The load runs as one transaction, so it pays for one synced commit instead of 1 000.
  SqliteExec(db, "BEGIN");
  for (int id = 1; id <= kRows; ++id) {
    const std::string sql = "INSERT INTO bench VALUES(" + std::to_string(id) + ",0,'','')";
    SqliteExec(db, sql.c_str());
  }
  SqliteExec(db, "COMMIT");
  // Prepared once; each iteration only rebinds and steps it.
  sqlite3_stmt* update = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE bench SET amount=? WHERE id=?", -1, &update, nullptr) !=
      SQLITE_OK)
    Die("prepare");
  int n = 0;
  for (auto _ : state) {
    const int id = 1 + (n * 37) % kRows;
    ++n;
    SqliteExec(db, "BEGIN");
    sqlite3_bind_int(update, 1, n);
    sqlite3_bind_int(update, 2, id);
    if (sqlite3_step(update) != SQLITE_DONE) Die("update");
    // Reset makes the statement runnable again; the bindings stay until the next bind.
    sqlite3_reset(update);
    SqliteExec(db, "COMMIT");
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteOneRowTransaction)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// Benchmark flags are parsed first; the folder and the profile entry are in place before any
// benchmark reads g_home.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_home = kor::bench::MakeWorkFolder("txn");
  if (g_home.empty()) Die("cannot make a work folder");
  // The journal goes beside the table.
  if (!kor::platform::WriteProfileString("ZXK21", "KORTMP", g_home).ok()) Die("profile");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
