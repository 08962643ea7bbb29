// The key module's text services bound to the host runtime. Kept in a file of
// its own: only a program that asks for this binding needs the runtime's
// symbols at link or load time.
#include "dat/keyfile.h"
#include "kor/services.h"

namespace kor::dat {

const KeyText& RuntimeKeyText() {
  static const KeyText text{&Kor$isfupper, &Kor$isfconvert, &Kor$isfoemconvert};
  return text;
}

}  // namespace kor::dat
