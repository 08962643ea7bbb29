// Logons shared between files: one OraConnection per distinct logon, kept
// in creation order for the whole process, and how a file's owner text
// names one.
#ifndef KOR_DRIVERS_ORACLE_CONNECTION_H
#define KOR_DRIVERS_ORACLE_CONNECTION_H

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ora803.h"

namespace kor::oracle {

struct OraConnection {
  // The logon text that was actually used; files with the same owner text
  // (compared without regard to case) share the connection.
  std::string owner;
  OraLda lda{};                          // zero-filled at creation
  unsigned char hda[ORA_HDA_SIZE] = {};  // zero-filled at creation
  int use_count = 0;                     // open files using it
  bool autocommit = true;                // off between LOGOUT and COMMIT/ROLLBACK
};

// The process's connections, oldest first. Connections never move while
// they exist, so files keep plain pointers to them.
class ConnectionList {
 public:
  // The first connection whose owner text equals owner, case aside.
  OraConnection* FindByOwner(std::string_view owner) const;
  // The most recent logon.
  OraConnection* Last() const;
  OraConnection* Append(std::unique_ptr<OraConnection> c);
  // Forgets c (the caller has logged it off).
  std::unique_ptr<OraConnection> Remove(OraConnection* c);
  // Empties the list, oldest first.
  std::list<std::unique_ptr<OraConnection>> TakeAll();
  size_t size() const { return list_.size(); }

 private:
  std::list<std::unique_ptr<OraConnection>> list_;
};

// A file's owner text split at its first single comma: the logon text
// before it (a doubled comma stands for one comma and is collapsed), the
// password part after it.
struct OwnerText {
  std::string logon;
  std::optional<std::string> password;
};
OwnerText SplitOwner(std::string_view owner);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kor::oracle

#endif
