// Fetching 100 000 rows through libora803's entry points (array sizes 1
// and 100) beside the same query through raw sqlite3_step on the same
// database file, in the same run. Goal: array size 100 within 1.5x raw.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ora803.h"
#include "ora803_admin.h"

namespace {

// Row count that Load inserts and that every benchmark's end check expects.
constexpr int kRows = 100000;
std::string g_alias = "BENCH";
std::string g_file;

// Any nonzero status ends the program; SQLITE_OK is 0, so the SQLite calls are checked with it
// too.
void Check(int status, const char* what) {
  if (status != 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, status);
    std::exit(1);
  }
}

// Builds the database under a fresh folder in /tmp, with a user, table T and its 100 000 rows, all
// through the client's entry points; g_file keeps the database file's path for the raw scan.
void Load() {
  char tmpl[] = "/tmp/kor-bench-oci-XXXXXX";
  std::string home = mkdtemp(tmpl);
  // Exported, overwriting any inherited value, before the first client call.
  setenv("KOR_HOME", home.c_str(), 1);
  std::string dir = home + "/db";
  char err[256];
  Check(kor_ora_init_database(dir.c_str(), g_alias.c_str(), err, sizeof err), "init");
  Check(kor_ora_create_user(g_alias.c_str(), "BENCH", "BENCH", err, sizeof err), "user");
  g_file = dir + "/oracle.db";
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  OraCda cda{};
  Check(olog(&lda, hda, "bench/bench@BENCH", -1, nullptr, -1, nullptr, -1, 1), "logon");
  Check(oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), "open");
  const char* ddl = "CREATE TABLE T (ID NUMBER(10), NAME CHAR(20), AMOUNT NUMBER(9,2), DT DATE)";
  Check(oparse(&cda, ddl, -1, 0, 2), "create");
  // Autocommit off, so all the inserts stay in one transaction until the ocom below.
  Check(ocof(&lda), "ocof");
  const char* ins = "INSERT INTO T VALUES (:ID_, :NAME_, :AMOUNT_, :DT_)";
  Check(oparse(&cda, ins, -1, 1, 2), "parse insert");
  int32_t id;
  char name[21];  // the 20 characters of the CHAR(20) column and snprintf's NUL
  double amount;
  unsigned char dt[7] = {120, 115, 1, 1, 1, 1, 1};
  // Binds take addresses: each oexec in the loop reads the current values of id, name, amount and
  // dt.
  Check(obndrv(&cda, ":ID_", -1, &id, 4, 3, 0, nullptr, nullptr, -1, -1), "bind");
  Check(obndrv(&cda, ":NAME_", -1, name, 20, 96, 0, nullptr, nullptr, -1, -1), "bind");
  Check(obndrv(&cda, ":AMOUNT_", -1, &amount, 8, 4, 0, nullptr, nullptr, -1, -1), "bind");
  Check(obndrv(&cda, ":DT_", -1, dt, 7, 12, 0, nullptr, nullptr, -1, -1), "bind");
  for (id = 1; id <= kRows; ++id) {
    // Left-justified to 15 places after "name ", every name is exactly 20 characters: id 7 gives
    // "name 7" followed by 14 spaces.
    std::snprintf(name, sizeof name, "name %-15d", id);
    // id 3 gives 3.75; the largest, 125 000.00, fits NUMBER(9,2).
    amount = id * 1.25;
    // Only byte 3 of the date changes, cycling through 1..28: id 27 gives 28, id 28 gives 1.
    dt[3] = static_cast<unsigned char>(1 + id % 28);
    Check(oexec(&cda), "insert");
  }
  Check(ocom(&lda), "commit");
  oclose(&cda);
  ologof(&lda);
}

// state.range(0) is the array size, the most rows one ofen call delivers.
void BM_OciFetch(benchmark::State& state) {
  const int array = static_cast<int>(state.range(0));
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  OraCda cda{};
  Check(olog(&lda, hda, "bench/bench@BENCH", -1, nullptr, -1, nullptr, -1, 1), "logon");
  Check(oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), "open");
  Check(oparse(&cda, "SELECT ID, NAME, AMOUNT, DT FROM T", -1, 1, 2), "parse");
  // One buffer per column with room for `array` rows; ind, len and code each hold four consecutive
  // slices of `array` entries, one slice per column in select order.
  std::vector<int32_t> id(array);
  std::vector<char> name(20 * array);
  std::vector<double> amount(array);
  std::vector<unsigned char> dt(7 * array);
  std::vector<int16_t> ind(4 * array);
  std::vector<uint16_t> len(4 * array), code(4 * array);
  Check(odefin(&cda, 1, id.data(), 4, 3, 0, &ind[0], nullptr, -1, -1, &len[0], &code[0]), "def");
  Check(odefin(&cda, 2, name.data(), 20, 96, 0, &ind[array], nullptr, -1, -1, &len[array],
               &code[array]),
        "def");
  Check(odefin(&cda, 3, amount.data(), 8, 4, 0, &ind[2 * array], nullptr, -1, -1, &len[2 * array],
               &code[2 * array]),
        "def");
  Check(odefin(&cda, 4, dt.data(), 7, 12, 0, &ind[3 * array], nullptr, -1, -1, &len[3 * array],
               &code[3 * array]),
        "def");
  for (auto _ : state) {
    // Re-executes the query, so each iteration reads all rows from the start.
    Check(oexec(&cda), "exec");
    int64_t sum = 0;
    int status;
    while ((status = ofen(&cda, array)) == 0) sum += id[0];
    // Fetching must end on status 4 with cda.rpc equal to kRows, or the program ends. Only the
    // first row of each batch enters sum, which keeps the fetch from being optimised away.
    if (status != 4 || cda.rpc != static_cast<uint32_t>(kRows)) Check(-1, "fetch");
    benchmark::DoNotOptimize(sum);
  }
  // Items are rows, so the report shows rows per second.
  state.SetItemsProcessed(state.iterations() * kRows);
  oclose(&cda);
  ologof(&lda);
}
BENCHMARK(BM_OciFetch)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_RawSqliteStep(benchmark::State& state) {
  sqlite3* db = nullptr;
  // Read-only, on the same file the client wrote.
  Check(sqlite3_open_v2(g_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "sqlite open");
  sqlite3_stmt* st = nullptr;
  // The client's table appears in the file under the single quoted name BENCH.T.
  Check(sqlite3_prepare_v2(db, "SELECT \"ID\", \"NAME\", \"AMOUNT\", \"DT\" FROM \"BENCH.T\"", -1,
                           &st, nullptr),
        "prepare");
  int32_t id = 0;
  char name[20] = {};
  double amount = 0;
  char dt[20] = {};
  for (auto _ : state) {
    // Rewinds the statement for another pass; on the first pass it has not yet run.
    sqlite3_reset(st);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      id = sqlite3_column_int(st, 0);
      // At most 20 bytes of NAME and 19 of DT are copied, so dt, zeroed at the start, keeps a
      // terminating zero.
      std::memcpy(name, sqlite3_column_text(st, 1), std::min(20, sqlite3_column_bytes(st, 1)));
      amount = sqlite3_column_double(st, 2);
      std::memcpy(dt, sqlite3_column_text(st, 3), std::min(19, sqlite3_column_bytes(st, 3)));
      sum += id;
    }
    // The copies go through DoNotOptimize so the column reads are not dropped.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(dt);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Load runs before the framework parses its flags, so whichever benchmarks are selected find the
  // rows in place.
  Load();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
