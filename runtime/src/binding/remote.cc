// Remote files: this runtime has no remote drivers. The services exist so a
// driver's remote paths run: no driver answers, no file is found, a call on
// a remote handle is not served.
#include "kor/services.h"

extern "C" {

// The caller pushed the remote driver's name and the file's driver name;
// both are taken off the stack even though nobody answers.
void* _FindRemoteDriver(void) {
  Kor$freestr(Kor$PopTemp());
  Kor$freestr(Kor$PopTemp());
  return nullptr;
}

void* _FindRemoteFile(void* driver, KorFileBlock* fcb, int32_t thread) { return nullptr; }

intptr_t _CallRemoteFile(void* remote, int32_t op, intptr_t* args) {
  Kor$seterror(KOR_ERR_NOT_SERVED);
  return 0;
}

void _DestroyRemoteFile(void* remote) {}

}  // extern "C"
