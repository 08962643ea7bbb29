// Pieces of the entry frame shared between its source files.
#ifndef KOR_DRV_FRAME_INTERNAL_H
#define KOR_DRV_FRAME_INTERNAL_H

#include <string>
#include <string_view>

#include "kor/drv/frame.h"

namespace kor::drv {
inline namespace KOR_DRV_NS {

// ---- per-file state (frame_state.cc) --------------------------------------

// Creates fcb's state (step 7): 0, or the error that ended the creation (the
// half-built state is destroyed again).
int32_t CreateState(Driver& d, KorFileBlock* fcb);
// Frees the state hanging from fcb and tells the runtime.
void DestroyState(Driver& d, KorFileBlock* fcb);
// Refreshes name, owner and option string of a closed file from the control
// block, unless set by property (step 12).
void RefreshTexts(Driver& d, FcbHead* s, KorFileBlock* fcb);
// The file name completed with the driver's default extension.
std::string CompleteName(const Driver& d, std::string_view name);
// Replaces the trace file (29443); empty switches tracing off.
void SetTraceFile(FcbHead* s, std::string_view name);
// Appends one line to the trace file (29442).
void WriteTraceLine(FcbHead* s, std::string_view line);

// ---- properties (frame_properties.cc) ---------------------------------------

int32_t GetPropertyOp(Driver& d, Call& c);
int32_t SetPropertyOp(Driver& d, Call& c);
int32_t GetKeyPropertyOp(Driver& d, Call& c);

// ---- remote files (frame_remote.cc) ------------------------------------------

// Library-wide: a remote session is attached to some file.
bool RemoteSessionActive();
// Routes a call on a file whose control block says it is remote (step 6).
int32_t RouteRemote(Driver& d, Call& c);
// SET_PROPERTY 29510.
int32_t AttachRemote(Driver& d, Call& c, std::string_view remote_driver);
// GET_PROPERTY 29510.
std::string RemoteDriverName(const KorFileBlock* fcb);

// ---- saved states (frame_saved_state.cc, 5.5 build) ---------------------------

int32_t GetState(Driver& d, Call& c);
int32_t RestoreState(Driver& d, Call& c);
int32_t FreeState(Driver& d, Call& c);

// ---- small helpers -------------------------------------------------------------

// A handler's answer as the entry gives it: kNotServed becomes
// KOR_ERR_NOT_SERVED, so the runtime applies its default.
inline int32_t Served(int32_t r) { return r == kNotServed ? KOR_ERR_NOT_SERVED : r; }

// Position of the current record through the driver's own handler (op 61 or
// 62 without the frame around it): the key position when a key drives.
std::string CurrentPosition(Driver& d, KorFileBlock* fcb, FcbHead* s);
inline void SetLast(FcbHead* s, int32_t op, int32_t result) {
#ifndef KOR_DRV_BUILD50
  s->last_op = op;
  s->last_result = result;
#else
  (void)s, (void)op, (void)result;
#endif
}
inline int32_t LastOp(const FcbHead* s) {
#ifndef KOR_DRV_BUILD50
  return s->last_op;
#else
  (void)s;
  return 0;
#endif
}
inline int32_t LastResult(const FcbHead* s) {
#ifndef KOR_DRV_BUILD50
  return s->last_result;
#else
  (void)s;
  return 0;
#endif
}
std::string Decimal(intptr_t v);
int32_t ParseInt(std::string_view s);
std::string_view StrView(const KorStr* s);

}  // namespace KOR_DRV_NS
}  // namespace kor::drv

#endif
