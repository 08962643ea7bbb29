/*
 * Keeps the process's connections as a list of owned pointers, so that each connection stays at
 * one address until it is removed. Lookup matches owner texts without regard to ASCII case. Remove
 * and TakeAll hand ownership back to the caller, who logs the connections off. SplitOwner parses a
 * file's owner text into its logon and password parts.
 */
#include "connection.h"

#include <algorithm>

namespace kor::oracle {

// Only ASCII a-z are folded to upper case, and strings of different lengths never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

OraConnection* ConnectionList::FindByOwner(std::string_view owner) const {
  for (const auto& c : list_)
    if (EqualsIgnoringCase(c->owner, owner)) return c.get();
  return nullptr;
}

OraConnection* ConnectionList::Last() const { return list_.empty() ? nullptr : list_.back().get(); }

OraConnection* ConnectionList::Append(std::unique_ptr<OraConnection> c) {
  list_.push_back(std::move(c));
  return list_.back().get();
}

// Answers nullptr when c is not in the list, and the list is then left unchanged.
std::unique_ptr<OraConnection> ConnectionList::Remove(OraConnection* c) {
  auto it = std::find_if(list_.begin(), list_.end(), [c](const auto& p) { return p.get() == c; });
  if (it == list_.end()) return nullptr;
  std::unique_ptr<OraConnection> gone = std::move(*it);
  list_.erase(it);
  return gone;
}

std::list<std::unique_ptr<OraConnection>> ConnectionList::TakeAll() {
  std::list<std::unique_ptr<OraConnection>> all;
  all.swap(list_);
  return all;
}

// "a,,b,pw" gives logon "a,b" and password "pw". A trailing single comma gives an empty password
// that is still present. With no single comma, there is no password.
OwnerText SplitOwner(std::string_view owner) {
  OwnerText out;
  for (size_t i = 0; i < owner.size(); ++i) {
    const char c = owner[i];
    if (c != ',') {
      out.logon += c;
    } else if (i + 1 < owner.size() && owner[i + 1] == ',') {
      out.logon += ',';
      ++i;
    } else {
      out.password = std::string(owner.substr(i + 1));
      break;
    }
  }
  return out;
}

}  // namespace kor::oracle
