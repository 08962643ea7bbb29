// libFuzzer target: arbitrary bytes become the data, key and memo files of a
// small declared table (fuzz_table.h), which is then opened and read through
// the runtime and the record-file driver the way a program would: record
// order both ways, every key both ways, lookups by value and by number,
// positions saved and replayed, foreign positions, and optionally a few
// writes. Any error code is fine; a crash, a sanitizer report, a hang, a
// leaked file handle or a value-stack fault is not.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_table.h"
#include "kor/decl.h"
#include "kor/statements.h"

namespace {

using dat_fuzz::Input;

// Bounds that keep one input fast: a damaged file must end every walk with
// an error of its own, but a long valid one need not be walked to its end.
constexpr int kSteps = 400;
constexpr int kBackSteps = 40;

std::string g_dir;         // the work folder: KOR_HOME
std::string g_tables_dir;  // the table's files, inside it
// DAT_FUZZ_TRACE=1: say what each input reached (for looking at one input).
bool g_trace = false;

struct Declared {
  std::unique_ptr<kor::Schema> schema;
  kor::Table* table = nullptr;
};
// [protected][build50]
Declared g_tables[2][2];

int Err() { return Kor$ErrCodeVal(); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dat_fuzz: %s\n", what);
  std::abort();
}

// Handles the process holds on the table's files (the sanitizers' own
// helpers open pipes, the runtime may keep its settings or a trace open: only
// the tables folder counts).
int OpenTableHandles(bool list = false) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(std::string("/proc/self/fd/") + e->d_name, ec);
      if (ec || target.string().rfind(g_tables_dir, 0) != 0) continue;
      ++n;
      if (list) std::fprintf(stderr, "  fd %s -> %s\n", e->d_name, target.c_str());
    }
    closedir(d);
  }
  return n;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot write a work file");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    Fail("short write of a work file");
  std::fclose(f);
}

void Place(const Input& in) {
  for (size_t i = 0; i < dat_fuzz::kFileCount; ++i) {
    std::string path = g_tables_dir + "/" + dat_fuzz::kFileNames[i];
    if (in.present[i])
      WriteFile(path, in.sections[i]);
    else
      ::unlink(path.c_str());
  }
}

// The EXTRA bytes laid over the record buffer (and the memo buffer after it).
void FillFromExtra(kor::Table& t, std::string_view extra) {
  char* rec = t.instance().record();
  const size_t size = t.RecordSize();
  std::memset(rec, ' ', size);
  if (!extra.empty()) std::memcpy(rec, extra.data(), std::min(size, extra.size()));
  if (t.instance().block()->nmemos > 0) {
    KorMemoBlock* m = t.instance().memo(0);
    if (m->buffer != nullptr && extra.size() > size) {
      const size_t n = std::min<size_t>(m->size, extra.size() - size);
      std::memcpy(m->buffer, extra.data() + size, n);
    }
  }
}

void Walk(KorFileBlock* b, bool forward, int steps, const char* what = nullptr) {
  int i = 0;
  for (; i < steps; ++i) {
    forward ? Kor$FILE_NEXT(b) : Kor$FILE_PREV(b);
    if (Err() != 0) break;
  }
  if (g_trace && what != nullptr)
    std::fprintf(stderr, "  %s: %d records, then error %d\n", what, i, Err());
}

void ReplayFilePosition(KorFileBlock* b) {
  Kor$FILE_POSITIONf(b);
  std::string pos = kor::PopResult();
  Kor$FILE_RESETf(b, pos.data(), static_cast<int32_t>(pos.size()));
  Walk(b, true, 2);
  Kor$FILE_REGETf(b, pos.data(), static_cast<int32_t>(pos.size()));
}

void ReadKey(kor::Table& t, KorFileBlock* b, int k, std::string_view extra) {
  KorKeyBlock* key = t.instance().key(k);
  Kor$FILE_SETk(b, key);
  Kor$FILE_BOF(b);
  const std::string label(key->name, static_cast<size_t>(key->name_len));
  Walk(b, true, kSteps, label.c_str());
  Kor$FILE_EOF(b);
  Walk(b, false, kBackSteps);
  Kor$FILE_SETk(b, key);
  Walk(b, false, kBackSteps);
  Kor$FILE_RECORDSk(b, key);

  // The record in the buffer is one the walk read: find it again by value.
  Kor$FILE_GETfk(b, key);
  Kor$FILE_POINTERk(b, key);
  Kor$FILE_DUPLICATEk(b, key);
  Kor$FILE_POSITIONk(b, key);
  std::string pos = kor::PopResult();
  Kor$FILE_RESETk(b, key, pos.data(), static_cast<int32_t>(pos.size()));
  Walk(b, true, 3);
  Kor$FILE_REGETk(b, key, pos.data(), static_cast<int32_t>(pos.size()));

  for (int32_t n : {1, 2, 0, -1, 1000, 0x7FFFFFFF}) Kor$FILE_GETkp(b, key, n);
  Kor$FILE_SETkl(b, key, 2);
  Walk(b, true, 3);

  // Values the files never held, taken from the input.
  FillFromExtra(t, extra);
  Kor$FILE_SETkk(b, key);
  Walk(b, true, 3);
  FillFromExtra(t, extra);
  Kor$FILE_SETkk(b, key);
  Walk(b, false, 3);
  FillFromExtra(t, extra);
  Kor$FILE_GETfk(b, key);
  FillFromExtra(t, extra);
  Kor$FILE_DUPLICATEk(b, key);
  Kor$FILE_SETfk(b, key);
  Walk(b, true, 3);
  FillFromExtra(t, extra);
  Kor$FILE_SETkkl(b, key, 1);
  Walk(b, true, 3);
  Kor$FILE_RESETk(b, key, extra.data(), static_cast<int32_t>(extra.size()));
  Walk(b, true, 3);
  Kor$FILE_REGETk(b, key, extra.data(), static_cast<int32_t>(extra.size()));
}

void Writes(kor::Table& t, KorFileBlock* b, std::string_view extra) {
  FillFromExtra(t, extra);
  Kor$FILE_ADDf(b);
  Kor$FILE_GET(b, 1);
  if (Err() == 0) {
    FillFromExtra(t, extra.substr(std::min<size_t>(extra.size(), 4)));
    Kor$FILE_PUTf(b);
  }
  Kor$FILE_GET(b, 2);
  if (Err() == 0) Kor$FILE_DELETE(b);
  FillFromExtra(t, extra);
  Kor$FILE_PUTPOINTER(b, 3);
  Kor$FILE_APPEND(b);
  Kor$FILE_FLUSH(b);
  // What the writes left must still read back without harm.
  for (int k = 0; k < b->nkeys; ++k) {
    Kor$FILE_SETk(b, t.instance().key(k));
    Walk(b, true, kSteps);
  }
  Kor$FILE_SETf(b);
  Walk(b, true, kSteps);
}

void Run(const Input& in) {
  const bool protect = (in.flags & dat_fuzz::kFlagProtected) != 0;
  const bool build50 = (in.flags & dat_fuzz::kFlagBuild50) != 0;
  const bool write = (in.flags & dat_fuzz::kFlagWrite) != 0;
  kor::Table& t = *g_tables[protect][build50].table;
  KorFileBlock* b = t.block();
  const std::string_view extra = in.sections[dat_fuzz::kSectionCount - 1];

  Place(in);
  std::memset(t.instance().record(), 0, t.RecordSize());
  const int share = (in.flags & dat_fuzz::kFlagShared) ? KOR_SHARE_DENY_NONE : KOR_SHARE_DENY_WRITE;
  Kor$FILE_OPEN(b, (write ? KOR_ACCESS_READWRITE : KOR_ACCESS_READ) | share);
  if (g_trace)
    std::fprintf(stderr, "flags %02x: OPEN error %d %s\n", in.flags, Err(), Kor$FILEERRORMSG());
  if (Err() == 0) {
    if (in.flags & dat_fuzz::kFlagIgnoreStatus) {
      Kor$FILE_SEND(b, "IGNORESTATUS=ON", -1);
      kor::PopResult();
    }
    Kor$FILE_RECORDSf(b);
    Kor$FILE_BYTES(b);
    Kor$FILE_SETf(b);
    Walk(b, true, kSteps, "record order");
    Walk(b, false, kBackSteps);
    ReplayFilePosition(b);
    for (int32_t n : {1, 2, 3, 0, -1, 1000, 0x7FFFFFFF}) Kor$FILE_GET(b, n);
    Kor$FILE_SETfl(b, 2);
    Walk(b, true, 3);
    Kor$FILE_SKIP(b, 5);
    Kor$FILE_SKIP(b, -3);
    for (int k = 0; k < b->nkeys; ++k) ReadKey(t, b, k, extra);
    Kor$FILE_CURRENTKEY(b);
    Kor$FILE_RESETf(b, extra.data(), static_cast<int32_t>(extra.size()));
    Walk(b, true, 3);
    Kor$FILE_REGETf(b, extra.data(), static_cast<int32_t>(extra.size()));
    FillFromExtra(t, extra);
    Kor$FILE_DUPLICATEf(b);
    if (write) Writes(t, b, extra);
  }
  Kor$FILE_CLOSE(b);
  Kor$FILE_DESTROY(b);
  Kor$FILE_CLOSE(b);  // the 5.0 build discards its state on a closed file's CLOSE

  if (Kor$BindingStackFaults() != 0) Fail("a statement left the value stack unbalanced");
  if (OpenTableHandles() != 0) {
    OpenTableHandles(true);
    Fail("a handle on the table's files was left open after CLOSE");
  }
}

void RemoveWorkFolder() {
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kor-datfuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make the work folder");
  g_dir = tmpl;
  const char* trace = std::getenv("DAT_FUZZ_TRACE");
  g_trace = trace != nullptr && *trace == '1';
  std::atexit(RemoveWorkFolder);
  // The runtime and the driver read their settings under KOR_HOME: keep the
  // person's own settings out of it.
  setenv("KOR_HOME", g_dir.c_str(), 1);
  g_tables_dir = g_dir + "/tables";
  std::error_code ec;
  if (!std::filesystem::create_directory(g_tables_dir, ec)) Fail("cannot make the tables folder");
  Kor$RegisterDriver(dat_fuzz::kEntry50, "K5DATX.DLL", "K21$DrvReg");
  for (int protect = 0; protect < 2; ++protect) {
    for (int build50 = 0; build50 < 2; ++build50) {
      const char* entry = build50 ? dat_fuzz::kEntry50 : dat_fuzz::kEntry55;
      Declared& d = g_tables[protect][build50];
      std::string error;
      d.schema = kor::Schema::parse(dat_fuzz::Declaration(entry, protect != 0), error);
      if (!d.schema) Fail(error.c_str());
      d.table = d.schema->find("FZ");
      d.table->instance().SetName(g_tables_dir + "/FZ.DAT");
      if (Kor$BindFile(d.table->block(), entry) != 0) Fail(Kor$FILEERRORMSG());
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(dat_fuzz::Split(data, size));
  return 0;
}
