// 100 000 rows read with NEXT through the runtime and the Oracle driver, at
// BUFFER 1 and BUFFER 100, beside the same rows fetched straight through the
// client's entry points (array sizes 1 and 100) and a raw sqlite3_step scan
// of the table, in the same run. Goal: the driver at BUFFER 100 within 2x
// the raw scan. The three layers side by side tell where the time goes:
// raw scan -> the client (Oracle SQL, types, external forms) -> the runtime
// statement, the driver frame and the driver (row cache to record buffer).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kor/decl.h"
#include "kor/statements.h"
#include "ora803.h"
#include "ora803_admin.h"

namespace {

// Row count that Load inserts and that every benchmark's end check expects.
constexpr int kRows = 100000;
const char* const kAlias = "BENCH";
std::string g_file;

void Check(int status, const char* what) {
  if (status != 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, status);
    std::exit(1);
  }
}

void Load() {
  char tmpl[] = "/tmp/kor-bench-oracle-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  // Exported, overwriting any inherited value, before the first client call.
  setenv("KOR_HOME", home.c_str(), 1);
  const std::string dir = home + "/db";
  char err[256];
  Check(kor_ora_init_database(dir.c_str(), kAlias, err, sizeof err), "init");
  Check(kor_ora_create_user(kAlias, "BENCH", "BENCH", err, sizeof err), "user");
  g_file = dir + "/oracle.db";
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  OraCda cda{};
  Check(olog(&lda, hda, "bench/bench@BENCH", -1, nullptr, -1, nullptr, -1, 1), "logon");
  Check(oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), "open");
  // Here ID is a primary key, matching IDKEY, which the declaration below marks PRIMARY on T:ID.
  Check(
      oparse(
          &cda,
          "CREATE TABLE T (ID NUMBER(10) PRIMARY KEY, NAME CHAR(20), AMOUNT NUMBER(9,2), DT DATE)",
          -1, 0, 2),
      "create");
  // Autocommit off, so all the inserts stay in one transaction until the ocom below.
  Check(ocof(&lda), "ocof");
  Check(oparse(&cda, "INSERT INTO T VALUES (:ID_, :NAME_, :AMOUNT_, :DT_)", -1, 1, 2), "insert");
  int32_t id;
  char name[21];  // 20 and the terminator snprintf writes
  double amount;
  unsigned char dt[7] = {120, 115, 1, 1, 1, 1, 1};
  // Binds take addresses: each oexec in the loop reads the current values of id, name, amount and
  // dt.
  Check(obndrv(&cda, ":ID_", -1, &id, 4, ORA_EXT_INT, 0, nullptr, nullptr, -1, -1), "bind");
  Check(obndrv(&cda, ":NAME_", -1, name, 20, ORA_EXT_CHAR, 0, nullptr, nullptr, -1, -1), "bind");
  Check(obndrv(&cda, ":AMOUNT_", -1, &amount, 8, ORA_EXT_FLOAT, 0, nullptr, nullptr, -1, -1),
        "bind");
  Check(obndrv(&cda, ":DT_", -1, dt, 7, ORA_EXT_DATE, 0, nullptr, nullptr, -1, -1), "bind");
  for (id = 1; id <= kRows; ++id) {
    // Left-justified to 15 places after "name ", every name is exactly 20 characters: id 7 gives
    // "name 7" followed by 14 spaces.
    std::snprintf(name, sizeof name, "name %-15d", id);
    amount = id * 1.25;
    // Only byte 3 of the date changes, cycling through 1..28: id 27 gives 28, id 28 gives 1.
    dt[3] = static_cast<unsigned char>(1 + id % 28);
    Check(oexec(&cda), "insert row");
  }
  Check(ocom(&lda), "commit");
  oclose(&cda);
  ologof(&lda);
}

// The runtime's declaration of the same table for the driver: NAME and OWNER carry the table name
// and the logon text, and AMOUNT is kept in the record as PDECIMAL(9,2).
const char* const kDeclaration =
    "T FILE,DRIVER('ORACLE'),NAME('bench.T'),OWNER('bench/bench@BENCH'),PRE(T)\n"
    "IDKEY KEY(T:ID),PRIMARY\n"
    "RECORD RECORD\n"
    "ID LONG\n"
    "NAME STRING(20)\n"
    "AMOUNT PDECIMAL(9,2)\n"
    "DT DATE\n"
    " END\n"
    " END\n";

// BUFFER size, and record order (0) or key order (1).
void BM_DriverNext(benchmark::State& state) {
  // Each run parses its own schema, so its file block and record buffer start fresh.
  std::string error;
  auto schema = kor::Schema::parse(kDeclaration, error);
  kor::Table* t = schema->find("T");
  KorFileBlock* f = t->block();
  Check(Kor$BindFile(f, "ORACLE"), "bind");
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  Check(Kor$ErrCodeVal(), "OPEN");
  // Slot 0 carries the BUFFER count from range(0); the other slots stay 0.
  intptr_t buffer[4] = {static_cast<intptr_t>(state.range(0)), 0, 0, 0};
  // The BUFFER operation goes straight to the driver's entry, not through a runtime statement.
  Kor$FileDriverEntry(f)(KOR_OP_BUFFER, f, buffer);
  const uint32_t id_at = t->field("ID")->offset;
  // The record buffer's address is taken once; each NEXT fills this same buffer, so ID is read at
  // its offset after every row.
  const char* record = t->instance().record();
  for (auto _ : state) {
    // Record order starts with SET on the file, key order with SET on the first key, IDKEY.
    if (state.range(1) == 0)
      Kor$FILE_SETf(f);
    else
      Kor$FILE_SETk(f, t->instance().key(0));
    int64_t sum = 0;
    int rows = 0;
    // NEXT runs until the runtime reports an error; the end must be KOR_ERR_NO_RECORD after
    // exactly kRows rows, otherwise the program ends.
    for (Kor$FILE_NEXT(f); Kor$ErrCodeVal() == 0; Kor$FILE_NEXT(f)) {
      int32_t id;
      std::memcpy(&id, record + id_at, 4);
      sum += id;
      ++rows;
    }
    if (Kor$ErrCodeVal() != KOR_ERR_NO_RECORD || rows != kRows) Check(-1, "NEXT");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  Kor$FILE_CLOSE(f);
  Kor$FILE_DESTROY(f);
  Kor$UnbindFile(f);
}
// Three cases: BUFFER 1 and 100 in record order, and BUFFER 100 in key order.
BENCHMARK(BM_DriverNext)
    ->ArgNames({"buffer", "keyorder"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);

// The cost of a statement that does no work of its own (CURRENT_KEY),
// 100 000 times: the runtime statement, the driver frame and the driver's
// checks before any operation.
void BM_StatementOnly(benchmark::State& state) {
  // Each run parses its own schema and opens its own file block.
  std::string error;
  auto schema = kor::Schema::parse(kDeclaration, error);
  kor::Table* t = schema->find("T");
  KorFileBlock* f = t->block();
  Check(Kor$BindFile(f, "ORACLE"), "bind");
  Kor$FILE_OPEN(f, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_NONE);
  Check(Kor$ErrCodeVal(), "OPEN");
  for (auto _ : state) {
    int64_t sum = 0;
    // The answers are summed only to keep the 100 000 calls from being optimised away.
    for (int i = 0; i < kRows; ++i) sum += Kor$FILE_CURRENTKEY(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  Kor$FILE_CLOSE(f);
  Kor$FILE_DESTROY(f);
  Kor$UnbindFile(f);
}
BENCHMARK(BM_StatementOnly)->Unit(benchmark::kMillisecond);

// The client alone, with the driver's external forms.
void BM_ClientFetch(benchmark::State& state) {
  // state.range(0) is the array size, the most rows one ofen call delivers.
  const int array = static_cast<int>(state.range(0));
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  OraCda cda{};
  Check(olog(&lda, hda, "bench/bench@BENCH", -1, nullptr, -1, nullptr, -1, 1), "logon");
  Check(oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1), "open");
  Check(oparse(&cda, "SELECT ID,NAME,AMOUNT,DT FROM bench.T ", -1, 1, 2), "parse");
  std::vector<int32_t> id(array);
  // AMOUNT arrives as 5 bytes of packed decimal per row: NUMBER(9,2) has 9 digits, which with the
  // sign take 10 half-bytes.
  std::vector<char> name(20 * array), amount(5 * array), dt(7 * array);
  std::vector<int16_t> ind(4 * array);
  std::vector<uint16_t> len(4 * array), code(4 * array);
  // ind, len and code are split into four slices of `array` entries, one per column in select
  // order, as the &x[k * array] arguments show.
  Check(odefin(&cda, 1, id.data(), 4, ORA_EXT_INT, 0, &ind[0], nullptr, -1, -1, &len[0], &code[0]),
        "def");
  Check(odefin(&cda, 2, name.data(), 20, ORA_EXT_CHAR, 0, &ind[array], nullptr, -1, -1, &len[array],
               &code[array]),
        "def");
  // Scale 2, the sixth argument, matches AMOUNT's two decimal places.
  Check(odefin(&cda, 3, amount.data(), 5, ORA_EXT_DECIMAL, 2, &ind[2 * array], nullptr, -1, -1,
               &len[2 * array], &code[2 * array]),
        "def");
  Check(odefin(&cda, 4, dt.data(), 7, ORA_EXT_DATE, 0, &ind[3 * array], nullptr, -1, -1,
               &len[3 * array], &code[3 * array]),
        "def");
  for (auto _ : state) {
    // Re-executes the query, so each iteration reads all rows from the start.
    Check(oexec(&cda), "exec");
    int64_t sum = 0;
    int status;
    while ((status = ofen(&cda, array)) == 0) sum += id[0];
    // Every iteration must end with no more rows after exactly kRows rows; only the first row of
    // each batch enters sum.
    if (status != ORA_STATUS_NO_MORE_ROWS || cda.rpc != static_cast<uint32_t>(kRows))
      Check(-1, "fetch");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  oclose(&cda);
  ologof(&lda);
}
BENCHMARK(BM_ClientFetch)->ArgName("array")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_RawSqliteScan(benchmark::State& state) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(g_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "sqlite open");
  sqlite3_stmt* st = nullptr;
  // The client's table appears in the file under the single quoted name BENCH.T.
  Check(sqlite3_prepare_v2(db, "SELECT \"ID\", \"NAME\", \"AMOUNT\", \"DT\" FROM \"BENCH.T\"", -1,
                           &st, nullptr),
        "prepare");
  int32_t id;
  char name[20];
  double amount;
  char dt[20];
  for (auto _ : state) {
    // Rewinds the statement for another pass; on the first pass it has not yet run.
    sqlite3_reset(st);
    int64_t sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      id = sqlite3_column_int(st, 0);
      // Copies are capped at the buffers' sizes, 20 bytes for NAME and 19 for DT.
      std::memcpy(name, sqlite3_column_text(st, 1), std::min(20, sqlite3_column_bytes(st, 1)));
      amount = sqlite3_column_double(st, 2);
      std::memcpy(dt, sqlite3_column_text(st, 3), std::min(19, sqlite3_column_bytes(st, 3)));
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(amount);
    benchmark::DoNotOptimize(dt);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteScan)->Unit(benchmark::kMillisecond);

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
