// A sample screen module written against the runtime's services only (no Qt,
// no driver): a browse list, its form and a printed listing with its
// selection screen, following the screen patterns every module of the
// application follows. The tests run it end to end on both backends and the
// screenshot program shows it. Its "table" is a list in memory.
#ifndef KOR_UI_QT_SAMPLE_MODULE_H
#define KOR_UI_QT_SAMPLE_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kor::sample {

// Control numbers, for the people (tests, screenshots) that use the screens.
enum BrowseControl : int32_t {
  kBrowseTabs = 1,
  kBrowseTabNo,
  kBrowseTabName,
  kBrowseList,
  kBrowseBar,
  kBrowseFill,
  kBrowseAdd,
  kBrowseChange,
  kBrowseDelete,
  kBrowseExit
};
enum FormControl : int32_t {
  kFormNo = 1,
  kFormName,
  kFormUnit,
  kFormDate,
  kFormPhoto,
  kFormSave,
  kFormCancel
};
enum SelectControl : int32_t {
  kSelectPages = 1,
  kSelectFirst,
  kSelectLast,
  kSelectPrepare,
  kSelectExit
};

constexpr const char* kModule = "KOLVARI$ornek";

struct Student {
  int32_t no = 0;
  std::string name;  // Windows-1254, as a record field holds it
  int16_t unit = 0;
  int32_t registered = 0;  // date count
};

// The table: rows in memory, what a save did last.
struct Table {
  std::vector<Student> rows;
  std::vector<std::string> log;  // "ekle 131", "düzelt 2", "sil 4"
};

// `n` students with Turkish names, units 1..5, numbered from 1.
Table MakeTable(int32_t n);
// Registers the module's windows and its report once.
void RegisterSample();
// The browse list of the students: runs until it is left.
void BrowseStudents(Table& t);
// The form: operation 1 add, 2 change, 3 delete. True when saved.
bool EditStudent(Table& t, int32_t op, Student& s);
// The selection screen of the printed listing, its preview included.
void PrintStudents(Table& t);

}  // namespace kor::sample

#endif
