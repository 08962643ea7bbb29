/*
 * kor/services.h — the host runtime's services that drivers call back
 * (exported with C linkage by libkrun.so).
 *
 * The application-facing statements (Kor$FILE_..., queues, windows, values)
 * live in kor/statements.h, kor/queue.h, kor/window.h and kor/values.h.
 */
#ifndef KOR_SERVICES_H
#define KOR_SERVICES_H

#include "kor/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- strings on the runtime's value stack -------------------------------- */

/* A runtime string: heap text with its length; text[len] is always NUL so a
 * driver may use it as a C string. Owned by whoever popped or stored it and
 * given back with Kor$freestr. */
typedef struct KorStr {
  char* text;
  int32_t len;
} KorStr;

void Kor$PushString(const char* text, int32_t len);
void Kor$PushCString(const char* text);
/* Pops into a fixed buffer: copied, blank padded to size, cut when longer. */
void Kor$PopString(char* buffer, int32_t size);
/* Pops the top string and hands it over; an empty stack gives an empty string. */
KorStr* Kor$PopTemp(void);
KorStr* Kor$storestr(const char* text, int32_t len);
void Kor$freestr(KorStr* s);
/* Number of strings on this thread's stack (for tests and the frame's checks). */
int32_t Kor$StackDepth(void);
/* Hands a string the caller allocated with malloc to the runtime's heap; the
 * runtime frees it when the next statement starts (5.0 build result strings). */
void Kor$StackHeap(char* text);
/* Number of strings handed to this thread's heap with Kor$StackHeap and not
 * yet freed (for tests). */
int32_t Kor$StackHeapCount(void);

/* ---- error state --------------------------------------------------------- */

void Kor$clearerror(void);
void Kor$seterror(int32_t code);
/* A driver's own code text and message for KOR_ERR_DRIVER. */
void Kor$setfileerror(const char* code_text, const char* message);
void Kor$SetErrorFile(KorFileBlock* fcb);
int32_t Kor$ErrCodeVal(void);
/* The runtime's text for an error code ("" for 0). */
const char* Kor$err_message(int32_t code);
const char* Kor$IsfGetMsg(int32_t code);
/* The message of the last file error: the driver's message for KOR_ERR_DRIVER, else the
 * runtime's text for the code. */
const char* Kor$FILEERRORMSG(void);
/* The driver code text of the last file error ("" when none). */
const char* Kor$FILEERRORCODE(void);
/* The file named by the last file error ("" when none). */
const char* Kor$ERRORFILE(void);
/* Pushes the error code as decimal text; empty on success. */
void Kor$StackErrstr(void);
/* Stop the program with a text shown through the UI; never return. The exit
 * status is 3 for Kor$STOP and the error number (1..255) for Kor$rterr. */
__attribute__((noreturn)) void Kor$rterr(int32_t code, const char* text);
__attribute__((noreturn)) void Kor$STOP(const char* text);

/* ---- threads -------------------------------------------------------------- */

void Kor$ThreadedFileOpen(KorFileBlock* fcb);
void Kor$ThreadedFileClose(KorFileBlock* fcb);
int32_t Kor$THREAD(void);

/* ---- driver activation and bookkeeping ---------------------------------- */

void Kor$activate_drv(KorFileBlock* fcb, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                      int32_t f);
void Kor$deactivate_drv(KorFileBlock* fcb);
/* Nonzero (an error code) when operation `op` is not allowed now. */
int32_t _drv_check_state(void* drv_fcb, void* drv_kcb, int32_t op, const KorStr* arg);
void _drv_update_state(void* drv_fcb, void* drv_kcb, int32_t op, int32_t result, int32_t created);
void _drv_update_any_state(void* drv_fcb, void* drv_kcb, int32_t op, int32_t result,
                           int32_t created);
void _drv_TraceOp(void* drv_fcb, void* drv_kcb, const char* driver_name, int32_t op, int32_t result,
                  int32_t ticks);

/* ---- transactions --------------------------------------------------------- */

int32_t Kor$getLogoutNumber(void);
void Kor$addLogoutFile(KorFileBlock* fcb);
void Kor$deleteLogoutFile(KorFileBlock* fcb);

/* ---- names and option strings --------------------------------------------- */

/* Completes `name` into `buffer` (size bytes): adds `default_ext` when the
 * name has no extension. Returns 0, or KOR_ERR_BAD_NAME for an empty name. flag bit
 * 0: upper-case the result. */
int32_t _drv_ChkName(const char* name, char* buffer, int32_t size, const char* default_ext,
                     int32_t flag);
/* Walks an option string: entries are separated by spaces or commas (a
 * quoted entry may hold either). Copies the next entry into buffer and
 * advances *cursor; returns its length, or -1 when no entry is left. */
int32_t _drv_NextDrvStr(const char** cursor, char* buffer, int32_t size);
/* A malloc'ed C string from an (address, length) pair in the control-block
 * conventions (KOR_LEN_CSTRING, KOR_LEN_PSTRING, fixed length with trailing
 * blanks removed). Free with free(). */
char* _drv_MakeCSTRING(const char* text, int32_t len);
char* _drv_Strup(char* text);
const char* _drv_GetTypeName(int32_t type);
int32_t _drv_PathIsDirectory(const char* path);
/* Copies (rename = 0) or renames a file; 0 or a runtime error code. */
int32_t _drv_CopyOrRenameFile(const char* from, const char* to, int32_t rename);

/* ---- remote files (none on this platform) --------------------------------- */

void* _FindRemoteDriver(void);
void* _FindRemoteFile(void* driver, KorFileBlock* fcb, int32_t thread);
intptr_t _CallRemoteFile(void* remote, int32_t op, intptr_t* args);
void _DestroyRemoteFile(void* remote);

/* ---- text in the ANSI (1254) and OEM (857) code pages --------------------- */

void Kor$isftoupper(char* text, int32_t len);
void Kor$isfupper(char* text, int32_t len);
int32_t Kor$isfcompare(const char* a, const char* b, int32_t len);
int32_t Kor$isfoemcompare(const char* a, const char* b, int32_t len);
/* Collation transform in place: bytes that compare with memcmp in the
 * locale's order (same length). */
void Kor$isfconvert(char* text, int32_t len);
void Kor$isfoemconvert(char* text, int32_t len);
void Kor$OEMTOANSIdesc(const KorClassDesc* desc, char* record);
void Kor$ANSITOOEMdesc(const KorClassDesc* desc, char* record);

/* ---- time, waiting, windows ---------------------------------------------- */

/* Waits the given number of milliseconds (the drivers wait 1000 between
 * lock attempts of a stale-lock recovery). */
void Kor$DELAY(int32_t milliseconds);
void* Wsl$GetActiveWindow(void);
/* Sends a progress or other event to a window; answers the window's reply. */
int32_t Wsl$DoEvent(void* window, int32_t event, intptr_t param);
int32_t PostMessageA(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

/* ---- operating-system files (thin wrappers over the platform layer) ------- */

intptr_t __OsOpenFile(const char* name, int32_t mode);   /* -1 on failure */
intptr_t __OsCreateFile(const char* name, int32_t mode); /* -1 on failure */
int32_t __OsCloseFile(intptr_t handle);
int64_t __OsSeekFile(intptr_t handle, int64_t offset, int32_t whence);
int32_t __OsWriteFile(intptr_t handle, const void* data, int32_t len);
int32_t __OsLockFile(intptr_t handle, int64_t offset, int64_t len, int32_t lock);
int32_t __OsFileExists(const char* name);

#ifdef __cplusplus
}
#endif
#endif /* KOR_SERVICES_H */
