// Declared tables for kortool's commands (see tables.h).
#include <cstdio>

#include "kor/statements.h"
#include "platform/paths.h"
#include "tables.h"

namespace kor::tool {

// The schema is owned by out. With an empty label, true is returned and out->table stays null.
bool LoadDecl(const std::string& path, const std::string& label, Loaded* out) {
  std::string error;
  out->schema = kor::Schema::load(path, error);
  if (!out->schema) {
    std::fprintf(stderr, "kortool: %s\n", error.c_str());
    return false;
  }
  if (label.empty()) return true;
  out->table = out->schema->find(label);
  if (out->table == nullptr) {
    std::fprintf(stderr, "kortool: %s declares no table %s\n", path.c_str(), label.c_str());
    return false;
  }
  return true;
}

bool Bind(kor::Table& t) {
  // A table whose file name comes from a run-time variable needs a NAME declared in the file,
  // because the tool cannot supply that variable; it is refused before the driver is touched.
  if (!t.NameVariable().empty() && t.instance().name().empty()) {
    std::fprintf(stderr, "kortool: %s takes its name from the variable %s; declare NAME('...')\n",
                 t.label().c_str(), t.NameVariable().c_str());
    return false;
  }
  if (Kor$BindFile(t.block(), t.driver().c_str()) != 0) {
    std::fprintf(stderr, "kortool: %s: %s\n", t.label().c_str(), Kor$FILEERRORMSG());
    return false;
  }
  return true;
}

bool LoadTable(const std::string& path, const std::string& label, Loaded* out) {
  return LoadDecl(path, label, out) && Bind(*out->table);
}

// Close, destroy and unbind always run in this order, even when the open failed, so each command
// can call this once on every exit path after Bind.
void Unbind(kor::Table& t) {
  Kor$FILE_CLOSE(t.block());
  Kor$FILE_DESTROY(t.block());
  Kor$UnbindFile(t.block());
}

// Reads the error code the runtime holds, so it must be called right after the statement it
// judges.
bool Failed(const kor::Table& t, const char* what) {
  int code = Kor$ErrCodeVal();
  if (code == 0) return false;
  std::fprintf(stderr, "kortool: %s %s: error %d: %s\n", what, t.label().c_str(), code,
               Kor$FILEERRORMSG());
  return true;
}

std::string DataFileName(kor::Table& t) {
  std::string name = t.instance().name();
  // Only the base name is searched for a dot: dir.x/PEOPLE becomes dir.x/PEOPLE.DAT, while
  // PEOPLE.TPS is left unchanged.
  if (platform::BaseName(name).find('.') == std::string::npos) name += ".DAT";
  return name;
}

}  // namespace kor::tool
