// Window descriptions, registered under their module and window identifiers.
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kor/window.h"

namespace kor::ui {
namespace {

// Identifiers are ASCII ("KOLVARI$abd", "P3$ABDEKRAN"); the program may
// spell them in any case.
std::string KeyOf(std::string_view module, std::string_view id) {
  std::string k;
  k.reserve(module.size() + id.size() + 1);
  for (char c : module) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  k += '\n';
  for (char c : id) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

struct Registry {
  std::mutex mu;
  // unique_ptr keeps each description at a fixed address for open windows.
  std::map<std::string, std::unique_ptr<WindowDesc>> windows;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool RegisterWindow(WindowDesc desc) {
  std::set<int32_t> ids;
  for (const ControlDesc& c : desc.controls)
    if (c.id <= 0 || !ids.insert(c.id).second) return false;
  for (const ControlDesc& c : desc.controls)
    if (c.parent != 0 && ids.count(c.parent) == 0) return false;
  if (desc.module.empty() || desc.id.empty()) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::string k = KeyOf(desc.module, desc.id);
  if (r.windows.count(k) != 0) return false;
  r.windows.emplace(std::move(k), std::make_unique<WindowDesc>(std::move(desc)));
  return true;
}

const WindowDesc* FindWindow(std::string_view module, std::string_view id) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.windows.find(KeyOf(module, id));
  return it == r.windows.end() ? nullptr : it->second.get();
}

}  // namespace kor::ui
