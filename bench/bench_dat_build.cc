// BUILD_KEY's bulk build over 1 000 000 records beside SQLite's CREATE INDEX
// on the same data, in the same run: a 4-byte integer key and a 20-byte text
// key, both with duplicates allowed on both sides (a plain CREATE INDEX), and
// neither side syncing what it built (the key file is closed without FLUSH,
// SQLite runs with synchronous=OFF). Goal: no slower than SQLite, and peak
// memory under 64 MiB whatever the table size.
//
// Time is measured in process. Memory two ways: the heap high-water mark of
// the operation (operator new for the key build, sqlite3_status64 for
// SQLite), and the peak resident size of a fresh child process that runs the
// operation once (this program re-executed with --peak), beside a child that
// runs nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <numeric>
#include <random>
#include <string>

#include "bench_support.h"
#include "dat/keyfile.h"
#include "dat/rebuild.h"
#include "kor/errors.h"

// ---- heap high-water mark of this process's C++ allocations ----------------
namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* Counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void Uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

using namespace kor::dat;
using kor::bench::SqliteExec;

constexpr uint32_t kRecords = 1'000'000;
// Record: the prefix (status, memo block), then id LONG at 0, name
// STRING(20) at 4, amount REAL at 24.
constexpr size_t kPrefix = rec::kPrefixSize;
constexpr size_t kData = 32;
constexpr size_t kRecord = kPrefix + kData;

std::string g_dir;
std::string g_records;  // the records, as a data file holds them after its header
std::string g_db;

void Die(const char* what) {
  std::fprintf(stderr, "bench_dat_build: %s\n", what);
  std::exit(1);
}

sqlite3* OpenDb() {
  sqlite3* db = nullptr;
  if (sqlite3_open(g_db.c_str(), &db) != SQLITE_OK) Die("sqlite open");
  // Neither side flushes to the disk: compare the work, not fsync.
  SqliteExec(db, "PRAGMA synchronous=OFF");
  return db;
}

void Load() {
  if (!g_dir.empty()) return;
  char tmpl[] = "/tmp/kor-bench-datbuild-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  g_dir = tmpl;
  g_records = g_dir + "/T.REC";
  g_db = g_dir + "/t.db";
  std::mt19937 rng(12345);
  std::vector<int32_t> ids(kRecords);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), rng);

  FILE* out = std::fopen(g_records.c_str(), "wb");
  if (out == nullptr) Die("records file");
  sqlite3* db = OpenDb();
  SqliteExec(db, "CREATE TABLE T (ID INTEGER, NAME TEXT, AMOUNT REAL)");
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?)", -1, &ins, nullptr) != SQLITE_OK)
    Die("prepare");
  uint8_t record[kRecord];
  for (uint32_t i = 0; i < kRecords; ++i) {
    char name[21];
    for (int k = 0; k < 20; ++k) name[k] = static_cast<char>('A' + rng() % 26);
    name[20] = '\0';
    const double amount = (rng() % 1000000) / 100.0;
    std::memset(record, 0, sizeof record);
    record[rec::kStatus] = kStatusAdded;
    std::memcpy(record + kPrefix, &ids[i], 4);
    std::memcpy(record + kPrefix + 4, name, 20);
    std::memcpy(record + kPrefix + 24, &amount, 8);
    if (std::fwrite(record, 1, sizeof record, out) != sizeof record) Die("write records");
    sqlite3_bind_int(ins, 1, ids[i]);
    sqlite3_bind_text(ins, 2, name, 20, SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, amount);
    if (sqlite3_step(ins) != SQLITE_DONE) Die("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  SqliteExec(db, "COMMIT");
  sqlite3_close(db);
  std::fclose(out);
}

KeyDecl DeclFor(int which) {
  KeyDecl d;
  d.duplicates = true;  // like a plain CREATE INDEX
  d.optional = false;
  if (which == 0) {
    d.components.push_back({kDatLong, 0, 4, false});
  } else {
    d.components.push_back({kDatString, 4, 20, false});
  }
  return d;
}

// Reads the records in order through a 64 KiB buffer, as the driver reads
// its data file, and encodes each one's key value.
int DatBuild(int which, BuildStats* stats) {
  const KeyDecl decl = DeclFor(which);
  kor::platform::OpenOptions o;
  o.access = kor::platform::Access::kReadWrite;
  o.disposition = kor::platform::Disposition::kCreateAlways;
  KeyFile kf;
  const std::string path = g_dir + "/T.K01";
  if (int rc = KeyFile::Create(path, decl, o, &kf)) return rc;
  kor::platform::File data;
  if (!kor::platform::File::Open(g_records, {}, &data).ok()) return KOR_ERR_NOT_FOUND;
  std::vector<uint8_t> buffer((64 * 1024 / kRecord) * kRecord);
  uint64_t buffer_first = 0, buffer_count = 0;  // record index range held
  auto reader = [&](uint32_t recno, std::span<uint8_t> value, bool* take) -> int {
    const uint64_t index = recno - 1;
    if (index >= buffer_first + buffer_count || index < buffer_first) {
      size_t got = 0;
      if (!data.ReadAt(index * kRecord, buffer.data(), buffer.size(), &got).ok() || got < kRecord)
        return KOR_ERR_INVALID_DATA;
      buffer_first = index;
      buffer_count = got / kRecord;
    }
    const uint8_t* record = buffer.data() + (index - buffer_first) * kRecord;
    *take = (record[rec::kStatus] & kStatusDeleted) == 0;
    if (!*take) return 0;
    return EncodeKey(decl, std::span<const uint8_t>(record + kPrefix, kData), value);
  };
  BuildOptions options;
  options.work_dir = g_dir;
  int rc = BuildKey(&kf, kRecords, reader, options, stats);
  kf.Close();
  std::filesystem::remove(path);
  return rc;
}

const char* kColumn[] = {"ID", "NAME"};

void SqliteIndex(sqlite3* db, int which) {
  std::string sql = std::string("CREATE INDEX IX ON T(") + kColumn[which] + ")";
  SqliteExec(db, sql.c_str());
}

// Peak resident size of a fresh process running `kind` once, in MiB.
double ChildPeakMiB(const char* kind) { return kor::bench::ChildPeakMiB(kind, g_dir); }

void BM_DatBuildKey(benchmark::State& state) {
  Load();
  const int which = static_cast<int>(state.range(0));
  BuildStats stats;
  int64_t heap = 0;
  for (auto _ : state) {
    g_peak = g_live.load();
    const int64_t base = g_live.load();
    if (int rc = DatBuild(which, &stats)) {
      state.SkipWithError(("BuildKey answered " + std::to_string(rc)).c_str());
      return;
    }
    heap = std::max(heap, g_peak.load() - base);
  }
  state.SetLabel(which == 0 ? "LONG key" : "STRING(20) key");
  state.counters["heap_peak_KiB"] = static_cast<double>(heap) / 1024.0;
  state.counters["sort_block_B"] = static_cast<double>(stats.sort_bytes);
  state.counters["runs"] = stats.runs;
  state.counters["passes"] = stats.merge_passes;
  state.counters["rss_peak_MiB"] = ChildPeakMiB(which == 0 ? "dat0" : "dat1");
  state.counters["rss_idle_MiB"] = ChildPeakMiB("idle");
}
BENCHMARK(BM_DatBuildKey)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqliteCreateIndex(benchmark::State& state) {
  Load();
  const int which = static_cast<int>(state.range(0));
  sqlite3* db = OpenDb();
  sqlite3_int64 heap = 0;
  for (auto _ : state) {
    sqlite3_int64 current = 0, high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 1);
    SqliteIndex(db, which);
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 0);
    heap = std::max(heap, high);
    state.PauseTiming();
    SqliteExec(db, "DROP INDEX IX");
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetLabel(which == 0 ? "INTEGER column" : "TEXT(20) column");
  state.counters["heap_peak_KiB"] = static_cast<double>(heap) / 1024.0;
  state.counters["rss_peak_MiB"] = ChildPeakMiB(which == 0 ? "sqlite0" : "sqlite1");
}
BENCHMARK(BM_SqliteCreateIndex)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// The child of ChildPeakMiB: runs one operation on the files in dir and
// prints its peak resident size in KiB.
int RunPeak(const std::string& kind, const std::string& dir) {
  g_dir = dir;
  g_records = dir + "/T.REC";
  g_db = dir + "/t.db";
  if (kind == "dat0" || kind == "dat1") {
    if (DatBuild(kind == "dat0" ? 0 : 1, nullptr) != 0) return 1;
  } else if (kind == "sqlite0" || kind == "sqlite1") {
    sqlite3* db = OpenDb();
    SqliteIndex(db, kind == "sqlite0" ? 0 : 1);
    SqliteExec(db, "DROP INDEX IX");
    sqlite3_close(db);
  }
  kor::bench::PrintPeakKiB();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return RunPeak(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
  return 0;
}
