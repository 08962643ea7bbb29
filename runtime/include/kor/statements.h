/*
 * kor/statements.h — the runtime's file statements and the binding of a
 * declared file to its driver.
 *
 * A declared file is a KorFileBlock (built by the declaration layer) bound to
 * a driver by the driver's entry name (DRIVER('ORACLE') -> "ORACLE"). The
 * runtime knows where each entry lives (library and registration record
 * symbol); it loads the library the first time a file of that driver is
 * bound, reads and checks the registration record, and from then on every
 * Kor$FILE_ statement on the file is one call of the driver's entry:
 *
 *   value = entry(op, file block, slots)
 *
 * Calling conventions shared by every statement here:
 *  - The statement clears the runtime error first; a failing driver call
 *    leaves its code in the error state (Kor$ErrCodeVal, Kor$FILEERRORMSG).
 *  - The return value is the entry's value (counts, pointers, booleans,
 *    handles; 0 for operations without one).
 *  - String arguments are given as (text, length) pairs; length -1 means a
 *    NUL-terminated text. The statement pushes them on the value stack in the
 *    order the entry pops them back (first pop = last pushed).
 *  - A statement marked "string out" leaves exactly one string (the reply,
 *    empty on failure) on the value stack; the caller pops it (Kor$PopTemp,
 *    or kor::PopResult below). Every other statement leaves the stack as it
 *    found it.
 *  - Key forms take the file's own KorKeyBlock (one of fcb->keys).
 *  - Files declared with THREAD: the statements act on the calling thread's
 *    own copy of the control block (Kor$ThreadFileBlock), created on the
 *    thread's first statement; the declared block is the program's handle.
 *
 * Statement -> operation code (kor/abi.h KorOp):
 *   ADDf 1, BOF 2, BUILD 3, APPEND 4, BUILDINDEX 5, BUILDk 6, CLOSE 7,
 *   COMMIT 8 (per file, see Kor$COMMIT), COPY 9, CREATE 10, DELETE 11,
 *   DUPLICATEf 12, EMPTY 13, EOF 14, GETfk 15, GET 16, GETkp 17, HOLDf 18,
 *   HOLDfi 19, LOCKf 20, LOCKfi 21, LOGOUT 22 (per file), NAME 23, NEXT 24,
 *   OPEN 25, PACK 26, POINTERf 27, POINTERk 28, FLUSH 29, PUTf 30, PREV 31,
 *   RECORDSf 32, RECORDSk 33, RELEASE 36, REMOVE 37, RENAME 38,
 *   ROLLBACK 40 (per file), SETf 41, SETfk 42, SETfl 43, SETk 44, SETkk 45,
 *   SETkl 46, SETkkl 47, SHARE 48, SKIP 49, UNLOCK 50, BYTES 52,
 *   PUTPOINTER 54, STREAM 56, DUPLICATEk 57, WATCH 58, SEND 60,
 *   POSITIONf 61, POSITIONk 62, RESETf 63, RESETk 64, NOMEMO 65, REGETf 66,
 *   REGETk 67, SET_PROPERTY 71, GET_PROPERTY 72, CURRENTKEY 73, CLEAR 82,
 *   RESUME 84, SET_KEY_PROPERTY 85, GET_KEY_PROPERTY 86, RECORDSABOVE 95,
 *   GETSTATE 98, RESTORESTATE 99, FREESTATE 102, DESTROY 104.
 */
#ifndef KOR_STATEMENTS_H
#define KOR_STATEMENTS_H

#include "kor/abi.h"
#include "kor/services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- drivers --------------------------------------------------------------- */

/* Makes a driver known by its entry name: the library (Windows name,
 * "K55DATX.DLL" -> libk55datx.so beside the executable, then the loader path)
 * and the exported registration record's symbol. Replaces an earlier
 * registration of the name that was not loaded yet. Known from the start:
 *   KORVANE -> K55DATX.DLL, K21$DrvReg     FOXPRO -> K5FOXX.DLL, Fox$DrvReg
 *   ORACLE  -> K5ORAX.DLL, ORACLE_DrvReg
 * Returns 0, or KOR_ERR_BAD_NAME for an empty name. */
int32_t Kor$RegisterDriver(const char* entry_name, const char* library, const char* record_symbol);
/* Makes a driver that lives inside the program known by its record. */
int32_t Kor$RegisterDriverRecord(const char* entry_name, const KorDrvReg* record);

/* Binds a file to the driver with that entry name, loading it when needed.
 * Returns 0, or sets and returns KOR_ERR_DRIVER with a file error text saying
 * why ("driver X is not known", the loader's text, a record that fails its
 * checks). Binding again replaces the driver. */
int32_t Kor$BindFile(KorFileBlock* fcb, const char* entry_name);
/* Forgets the binding and the thread copies of the file (after the program
 * closed it; driver state still hanging from the blocks is the caller's). */
void Kor$UnbindFile(KorFileBlock* fcb);
/* The driver's registration record / entry of a bound file (NULL when none). */
const KorDrvReg* Kor$FileDriverRecord(KorFileBlock* fcb);
KorDriverEntry Kor$FileDriverEntry(KorFileBlock* fcb);
/* The control block the statements use on the calling thread: the block
 * itself, or for a THREAD file this thread's copy (created on first use). */
KorFileBlock* Kor$ThreadFileBlock(KorFileBlock* fcb);
/* Number of statements after which the value stack did not hold what the
 * entry's contract promises (repaired by the statement). Tests read it. */
int32_t Kor$BindingStackFaults(void);
/* Control blocks announced with Kor$ThreadedFileOpen and not closed since. */
int32_t Kor$ThreadedFilesInUse(void);

/* ---- file statements --------------------------------------------------------- */

intptr_t Kor$FILE_ADDf(KorFileBlock* fcb);
intptr_t Kor$FILE_APPEND(KorFileBlock* fcb);
intptr_t Kor$FILE_BOF(KorFileBlock* fcb);
intptr_t Kor$FILE_BUILD(KorFileBlock* fcb);
intptr_t Kor$FILE_BUILDk(KorFileBlock* fcb, KorKeyBlock* key);
/* components: the dynamic index's component text */
intptr_t Kor$FILE_BUILDINDEX(KorFileBlock* fcb, KorKeyBlock* key, const char* components,
                             int32_t len);
intptr_t Kor$FILE_CLOSE(KorFileBlock* fcb);
intptr_t Kor$FILE_COPY(KorFileBlock* fcb, const char* target, int32_t len);
intptr_t Kor$FILE_CREATE(KorFileBlock* fcb);
intptr_t Kor$FILE_DELETE(KorFileBlock* fcb);
intptr_t Kor$FILE_DUPLICATEf(KorFileBlock* fcb);
intptr_t Kor$FILE_DUPLICATEk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_EMPTY(KorFileBlock* fcb);
intptr_t Kor$FILE_EOF(KorFileBlock* fcb);
intptr_t Kor$FILE_GETfk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_GET(KorFileBlock* fcb, int32_t pointer);
intptr_t Kor$FILE_GETkp(KorFileBlock* fcb, KorKeyBlock* key, int32_t n);
intptr_t Kor$FILE_HOLDf(KorFileBlock* fcb);
intptr_t Kor$FILE_HOLDfi(KorFileBlock* fcb, int32_t seconds);
intptr_t Kor$FILE_LOCKf(KorFileBlock* fcb);
intptr_t Kor$FILE_LOCKfi(KorFileBlock* fcb, int32_t seconds);
intptr_t Kor$FILE_NAME(KorFileBlock* fcb); /* string out */
intptr_t Kor$FILE_NEXT(KorFileBlock* fcb);
intptr_t Kor$FILE_OPEN(KorFileBlock* fcb, int32_t mode);
intptr_t Kor$FILE_PACK(KorFileBlock* fcb);
intptr_t Kor$FILE_POINTERf(KorFileBlock* fcb);
intptr_t Kor$FILE_POINTERk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_FLUSH(KorFileBlock* fcb);
intptr_t Kor$FILE_PUTf(KorFileBlock* fcb);
intptr_t Kor$FILE_PREV(KorFileBlock* fcb);
intptr_t Kor$FILE_RECORDSf(KorFileBlock* fcb);
intptr_t Kor$FILE_RECORDSk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_RELEASE(KorFileBlock* fcb);
intptr_t Kor$FILE_REMOVE(KorFileBlock* fcb);
intptr_t Kor$FILE_RENAME(KorFileBlock* fcb, const char* target, int32_t len);
intptr_t Kor$FILE_SETf(KorFileBlock* fcb);
intptr_t Kor$FILE_SETfk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_SETfl(KorFileBlock* fcb, int32_t pointer);
intptr_t Kor$FILE_SETk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_SETkk(KorFileBlock* fcb, KorKeyBlock* key);
intptr_t Kor$FILE_SETkl(KorFileBlock* fcb, KorKeyBlock* key, int32_t pointer);
intptr_t Kor$FILE_SETkkl(KorFileBlock* fcb, KorKeyBlock* key, int32_t pointer);
intptr_t Kor$FILE_SHARE(KorFileBlock* fcb, int32_t mode);
intptr_t Kor$FILE_SKIP(KorFileBlock* fcb, int32_t count);
intptr_t Kor$FILE_UNLOCK(KorFileBlock* fcb);
intptr_t Kor$FILE_BYTES(KorFileBlock* fcb);
intptr_t Kor$FILE_PUTPOINTER(KorFileBlock* fcb, int32_t pointer);
intptr_t Kor$FILE_STREAM(KorFileBlock* fcb);
intptr_t Kor$FILE_WATCH(KorFileBlock* fcb);
intptr_t Kor$FILE_SEND(KorFileBlock* fcb, const char* text, int32_t len); /* string out */
intptr_t Kor$FILE_POSITIONf(KorFileBlock* fcb);                           /* string out */
intptr_t Kor$FILE_POSITIONk(KorFileBlock* fcb, KorKeyBlock* key);         /* string out */
intptr_t Kor$FILE_RESETf(KorFileBlock* fcb, const char* position, int32_t len);
intptr_t Kor$FILE_RESETk(KorFileBlock* fcb, KorKeyBlock* key, const char* position, int32_t len);
intptr_t Kor$FILE_NOMEMO(KorFileBlock* fcb);
intptr_t Kor$FILE_REGETf(KorFileBlock* fcb, const char* position, int32_t len);
intptr_t Kor$FILE_REGETk(KorFileBlock* fcb, KorKeyBlock* key, const char* position, int32_t len);
/* index: 0 the file, n > 0 field n (key n for 31851), -n memo n. The value is
 * pushed first and the property number (decimal) last. A number the driver
 * does not serve gets the runtime's default: an empty value and no error. */
intptr_t Kor$FILE_SET_PROPERTY(KorFileBlock* fcb, int32_t number, int32_t index, const char* value,
                               int32_t len);
intptr_t Kor$FILE_GET_PROPERTY(KorFileBlock* fcb, int32_t number, int32_t index); /* string out */
intptr_t Kor$FILE_SET_KEY_PROPERTY(KorFileBlock* fcb, KorKeyBlock* key, int32_t number,
                                   int32_t component, const char* value, int32_t len);
intptr_t Kor$FILE_GET_KEY_PROPERTY(KorFileBlock* fcb, KorKeyBlock* key, int32_t number,
                                   int32_t component); /* string out */
intptr_t Kor$FILE_CURRENTKEY(KorFileBlock* fcb);
/* fill: 0 blanks/zeros, 1 highest values, -1 lowest values */
intptr_t Kor$FILE_CLEAR(KorFileBlock* fcb, int32_t fill);
/* RESUME_DEFERRED: the runtime sends it when the window loop takes message
 * 0x2420 posted by a deferred rebuild (its second parameter is the block). */
intptr_t Kor$FILE_RESUME(KorFileBlock* fcb);
intptr_t Kor$FILE_RECORDSABOVE(KorFileBlock* fcb, int32_t n);
/* Saved state (5.5 drivers): GETSTATE answers a handle; RESTORESTATE replays
 * it (restore_buffer nonzero also copies the saved record buffer back);
 * FREESTATE frees it. */
intptr_t Kor$FILE_GETSTATE(KorFileBlock* fcb);
intptr_t Kor$FILE_RESTORESTATE(KorFileBlock* fcb, intptr_t handle, int32_t restore_buffer);
intptr_t Kor$FILE_FREESTATE(KorFileBlock* fcb, intptr_t handle);
intptr_t Kor$FILE_DESTROY(KorFileBlock* fcb);

/* ---- transactions ------------------------------------------------------------ */

/* Joins the files to the calling thread's transaction (starting one, with the
 * next logout number, when none is running) by calling each driver's LOGOUT.
 * When one fails, the files this call joined are rolled back and left out,
 * and the error stays set. seconds: how long a driver may wait for its locks
 * (0: only when they can be taken at once). */
void Kor$LOGOUT(int32_t seconds, KorFileBlock* const* files, int32_t count);
/* COMMIT / ROLLBACK on every file of the transaction, then end it. The first
 * failing file's error is the statement's error; the others are still done. */
void Kor$COMMIT(void);
void Kor$ROLLBACK(void);
/* Files of the calling thread's transaction (for tests and tools). */
int32_t Kor$LogoutFileCount(void);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

namespace kor {
/* Pops a "string out" statement's reply. */
inline std::string PopResult() {
  KorStr* s = Kor$PopTemp();
  std::string out = s ? std::string(s->text, static_cast<size_t>(s->len)) : std::string();
  Kor$freestr(s);
  return out;
}
}  // namespace kor
#endif

#endif /* KOR_STATEMENTS_H */
