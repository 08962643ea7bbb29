// Makes the fuzz target's seed inputs from real tables: each seed is a table
// of fuzz_table.h created and filled through the runtime and the driver,
// its files read back and joined into one input.
//
//   dat_fuzz_seeds OUTPUT_FOLDER
//
// The committed corpus (drivers/dat/fuzz/corpus) was made with it; run it
// again after a change to the declaration or the file layouts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_table.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/values.h"

namespace {

namespace fs = std::filesystem;

// One seed input: flags becomes the input's flag byte and also picks the build and the table
// variant the seed is created as; records are added with numbers 1..records.
struct Seed {
  const char* name;
  uint8_t flags;
  int records;
  int deletes;  // every n-th record is deleted again (0: none)
};

constexpr Seed kSeeds[] = {
    {"plain-55-150", 0, 150, 7},
    {"protected-50-shared-40",
     dat_fuzz::kFlagBuild50 | dat_fuzz::kFlagProtected | dat_fuzz::kFlagShared, 40, 5},
    {"plain-55-write-shared-12", dat_fuzz::kFlagWrite | dat_fuzz::kFlagShared, 12, 4},
    {"plain-50-empty", dat_fuzz::kFlagBuild50, 0, 0},
    {"protected-55-ignore-150", dat_fuzz::kFlagProtected | dat_fuzz::kFlagIgnoreStatus, 150, 3},
};

// Exits with status 1 rather than aborting, since a failed seed run is a usage or setup problem,
// not a crash to report.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "dat_fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

// A file that cannot be opened reads back as an empty string, so its section is still present and
// the target writes it as an empty file.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Dies when the label is not a field of the table or the text does not convert into the record
// buffer.
void Set(kor::Table& t, const char* label, const std::string& text) {
  const KorField* f = t.field(label);
  std::string error;
  if (f == nullptr || !kor::FieldFromText(*f, t.instance().record(), text, &error))
    Die(std::string("field ") + label + ": " + error);
}

void Check(const char* what) {
  if (Kor$ErrCodeVal() != 0) Die(std::string(what) + ": " + Kor$FILEERRORMSG());
}

// Turkish and ASCII names (Windows-1254) so the case-insensitive key sees both.
constexpr const char* kNames[] = {"ilk",
                                  "\xDDLK",
                                  "Irmak",
                                  "\xFDrmak",
                                  "\xE7i\xE7"
                                  "ek",
                                  "ZEKI",
                                  "\xFE"
                                  "ahin",
                                  "Sahin",
                                  "",
                                  "a"};

// Builds the table in dir, fills and thins it, then reads its five files and EXTRA back into one
// joined input.
std::vector<uint8_t> MakeSeed(const Seed& s, const fs::path& dir) {
  const bool build50 = (s.flags & dat_fuzz::kFlagBuild50) != 0;
  const bool protect = (s.flags & dat_fuzz::kFlagProtected) != 0;
  const char* entry = build50 ? dat_fuzz::kEntry50 : dat_fuzz::kEntry55;
  std::string error;
  auto schema = kor::Schema::parse(dat_fuzz::Declaration(entry, protect), error);
  if (!schema) Die(error);
  kor::Table& t = *schema->find("FZ");
  t.instance().SetName((dir / "FZ.DAT").string());
  if (Kor$BindFile(t.block(), entry) != 0) Die(Kor$FILEERRORMSG());
  KorFileBlock* b = t.block();
  Kor$FILE_CREATE(b);
  Check("CREATE");
  Kor$FILE_OPEN(b, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
  Check("OPEN");
  KorMemoBlock* memo = t.instance().memo(0);
  for (int i = 1; i <= s.records; ++i) {
    std::memset(t.instance().record(), 0, t.RecordSize());
    // 37 and 1009 share no factor and there are at most 150 records, so every ID differs, as the
    // unique BYID key needs: i = 28 gives 1036 % 1009 = 27.
    Set(t, "ID", std::to_string(i * 37 % 1009));
    // Ten names, so each repeats every ten records and BYNAME gets duplicates.
    Set(t, "NAME", kNames[i % 10]);
    // i = 1 gives 7919 - 10000 = -2081 and the text "-2081.1"; the integer part stays within
    // -10000..9999.
    Set(t, "AMT", std::to_string((i * 7919) % 20000 - 10000) + "." + std::to_string(i % 100));
    Set(t, "CODE", std::to_string(i % 13));
    Set(t, "RATE", std::to_string(i) + ".5");
    Set(t, "FLAGS", std::to_string(i % 4));
    Set(t, "SCORES", std::to_string(i) + ";" + std::to_string(-i) + ";7");
    std::memset(memo->buffer, ' ', memo->size);
    // Every 15th record carries i * 7 modulo the buffer size 'm' bytes: i = 15 gives 105 when the
    // buffer holds more than that.
    if (i % 15 == 0) std::memset(memo->buffer, 'm', static_cast<size_t>(i) * 7 % memo->size);
    Kor$FILE_ADDf(b);
    Check("ADD");
  }
  if (s.deletes > 0) {
    // Deletes record numbers deletes, 2 * deletes, ...: with 7 and 150 records that is 21 records,
    // 7 through 147.
    for (int i = s.deletes; i <= s.records; i += s.deletes) {
      Kor$FILE_GET(b, i);
      Check("GET");
      Kor$FILE_DELETE(b);
      Check("DELETE");
    }
  }
  // EXTRA: the image of the second record (a value the keys hold), then memo text.
  std::string extra;
  // With fewer than two records EXTRA stays empty.
  if (s.records >= 2) {
    Kor$FILE_GET(b, 2);
    Check("GET");
    extra.assign(t.instance().record(), t.RecordSize());
    extra += "memo text";
  }
  // The same CLOSE, DESTROY, CLOSE order the fuzz target ends with, before the files are read.
  Kor$FILE_CLOSE(b);
  Kor$FILE_DESTROY(b);
  Kor$FILE_CLOSE(b);
  Kor$UnbindFile(b);

  std::vector<std::string> sections;
  for (const char* f : dat_fuzz::kFileNames) sections.push_back(ReadFile(dir / f));
  sections.push_back(extra);
  // Split cuts a section at the first separator, so a file holding it would not come back as the
  // same input.
  for (const auto& sec : sections)
    if (sec.find(dat_fuzz::kSeparator) != std::string::npos) Die("a file holds the separator");
  return dat_fuzz::Join(s.flags, sections);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: dat_fuzz_seeds OUTPUT_FOLDER");
  const fs::path out = argv[1];
  fs::create_directories(out);
  // The work folder is also KOR_HOME, keeping the settings the runtime reads out of the user's
  // own.
  const fs::path work = fs::temp_directory_path() / ("kor-datseeds-" + std::to_string(::getpid()));
  setenv("KOR_HOME", work.c_str(), 1);
  Kor$RegisterDriver(dat_fuzz::kEntry50, "K5DATX.DLL", "K21$DrvReg");
  for (const Seed& s : kSeeds) {
    // Emptied before each seed so no file of an earlier seed (say an absent memo file) is joined
    // into this one.
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<uint8_t> bytes = MakeSeed(s, work);
    std::ofstream f(out / s.name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: %zu bytes\n", s.name, bytes.size());
  }
  fs::remove_all(work);
  return 0;
}
