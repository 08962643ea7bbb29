/*
 * kor/errors.h — the runtime's error codes, named once.
 *
 * Every code a driver, a file statement or the runtime itself sets through
 * the error state (Kor$seterror) is listed here with its meaning; nobody
 * writes the number again. The runtime's Turkish texts for them are in
 * runtime/src/core/error_state.cc. A driver operation answers 0 for success,
 * -1 for "done, nothing to report" (KOR_DONE), or one of these codes.
 *
 * Codes 1..18 are also the operating system's own file errors, passed through
 * unchanged by the drivers (3 and 4 below are the two the drivers name).
 */
#ifndef KOR_ERRORS_H
#define KOR_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

enum KorError {
  KOR_OK = 0,
  KOR_DONE = -1, /* an operation's "done, nothing to report" */

  KOR_ERR_NOT_FOUND = 2,          /* table or file not found */
  KOR_ERR_PATH_NOT_FOUND = 3,     /* the folder of a path does not exist */
  KOR_ERR_NO_HANDLES = 4,         /* no file handles left */
  KOR_ERR_ACCESS_DENIED = 5,      /* write on a read-only file; system errors above 18 */
  KOR_ERR_NO_MEMORY = 8,          /* out of memory */
  KOR_ERR_QUEUE_ENTRY = 30,       /* queue entry not found */
  KOR_ERR_LOCKED = 32,            /* locked by another user */
  KOR_ERR_NO_RECORD = 33,         /* no current record, or end of a sequence */
  KOR_ERR_RECORD_NOT_FOUND = 35,  /* no record has the key or the position */
  KOR_ERR_INVALID_DATA = 36,      /* invalid data file */
  KOR_ERR_NOT_OPEN = 37,          /* the file is not open */
  KOR_ERR_BAD_POSITION = 38,      /* file damaged, or a position string that does not fit */
  KOR_ERR_DUPLICATE_KEY = 40,     /* a unique key already holds the value */
  KOR_ERR_HELD = 43,              /* the record is held by another user */
  KOR_ERR_BAD_NAME = 45,          /* empty or invalid file name */
  KOR_ERR_INVALID_KEY_FILE = 46,  /* key file invalid */
  KOR_ERR_MISMATCH = 47,          /* the declaration does not match the file */
  KOR_ERR_JOURNAL = 48,           /* the transaction journal cannot be started */
  KOR_ERR_BAD_HEADER = 53,        /* header length or change date in error */
  KOR_ERR_NO_CREATE = 54,         /* CREATE without the create attribute */
  KOR_ERR_TXN_ACTIVE = 56,        /* a transaction is already under way */
  KOR_ERR_INVALID_MEMO = 57,      /* invalid memo file */
  KOR_ERR_NEEDS_LOCK = 63,        /* a write that needs a lock the program does not hold */
  KOR_ERR_ROLLBACK = 65,          /* a rollback is impossible */
  KOR_ERR_MEMO_MISSING = 73,      /* memo file missing */
  KOR_ERR_BAD_DESCRIPTION = 75,   /* record description not usable */
  KOR_ERR_BAD_COMPONENT = 76,     /* invalid index component or expression */
  KOR_ERR_NO_SAVED_STATE = 78,    /* no saved state given */
  KOR_ERR_NO_EXTERNAL_NAME = 79,  /* a column without an external name */
  KOR_ERR_NOT_SERVED = 80,        /* operation not served */
  KOR_ERR_KEY_TOO_LONG = 88,      /* key too long */
  KOR_ERR_CHANGED = 89,           /* the record changed since it was watched */
  KOR_ERR_DRIVER = 90,            /* driver error: its own code and text in the file error */
  KOR_ERR_CANCELLED = 93,         /* a rebuild was cancelled */
  KOR_ERR_NO_REMOTE_DRIVER = 95,  /* no remote driver answers */
  KOR_ERR_NO_REMOTE_FILE = 96,    /* the remote file is unknown */
  KOR_ERR_DISK_CHANGED = 317,     /* the medium was changed under an open file */
  KOR_ERR_WRITE_FAULT = 329,      /* a write failed without a system error */
  KOR_ERR_SHARING_OVERFLOW = 332, /* the sharing buffer overflowed */
  KOR_ERR_LOGON_CANCELLED = 386   /* the logon screen was cancelled */
};

#ifdef __cplusplus
}
#endif
#endif /* KOR_ERRORS_H */
