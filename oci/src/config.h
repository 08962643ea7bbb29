// oracle.ini: which folder an alias names, and the few settings of the
// embedded databases (see ora803_admin.h for the file's layout).
#ifndef KOR_OCI_SRC_CONFIG_H
#define KOR_OCI_SRC_CONFIG_H

#include <optional>
#include <string>

namespace kor::ora {

// The database folder of alias (empty: the default alias, else the default
// folder $KOR_HOME/oracle/default); nullopt for an alias oracle.ini lacks.
std::optional<std::string> AliasFolder(const std::string& alias);
// Creates a database folder and its missing parents; throws ORA-01034
// naming the folder when it cannot be made.
void MakeDatabaseFolder(const std::string& folder);
// Writes alias=folder, and Default=alias when no default is set yet.
bool RegisterAlias(const std::string& alias, const std::string& folder);
// Milliseconds a writer waits for another connection's transaction.
int LockWaitMs();
// NlsSort=TURKISH: ORDER BY on text follows the Turkish linguistic order.
bool LinguisticOrder();

}  // namespace kor::ora

#endif
