/*
 * kor/abi.h — the C boundary between the host runtime (libkrun.so) and the
 * driver libraries.
 *
 * Everything that crosses between the runtime and a driver is declared here:
 * runtime type codes, operation codes, the record description the runtime
 * builds from a declaration, the runtime's file/key/memo control blocks, the
 * driver registration record, and the head of the driver's per-file state
 * that the runtime reads in _drv_check_state/_drv_update_state.
 *
 * Layout rules (see DESIGN.md, "The runtime–driver boundary"):
 *  - all structs are packed, fields in the documented order;
 *  - address slots are native pointers (8 bytes on x86-64), so offsets after an
 *    address differ from the 32-bit figures; every other field keeps its size;
 *  - the entry's argument slots and its return value are pointer-sized
 *    (intptr_t), because several operations carry or answer addresses (the key
 *    control block in slot 0, the new state handle, the entry's address).
 */
#ifndef KOR_ABI_H
#define KOR_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "kor/errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* ------------------------------------------------------------------------ */
/* Runtime type codes of record fields.                                      */
/* ------------------------------------------------------------------------ */
enum KorType {
  KOR_T_BYTE = 1,
  KOR_T_SHORT = 2,
  KOR_T_USHORT = 3,
  KOR_T_DATE = 4, /* 4 bytes: day, month, 16-bit year */
  KOR_T_TIME = 5, /* 4 bytes: hundredths since midnight + 1 */
  KOR_T_LONG = 6,
  KOR_T_ULONG = 7,
  KOR_T_SREAL = 8,     /* 4-byte float */
  KOR_T_REAL = 9,      /* 8-byte float */
  KOR_T_DECIMAL = 10,  /* packed decimal, sign in the high nibble of byte 0 */
  KOR_T_PDECIMAL = 11, /* packed decimal, as stored by the xBase/DAT drivers */
  KOR_T_STRING = 18,   /* fixed length, blank padded */
  KOR_T_CSTRING = 19,  /* NUL terminated inside its storage */
  KOR_T_PSTRING = 20,  /* first byte is the length */
  KOR_T_MEMO = 21,     /* a memo named in the field list */
  KOR_T_GROUP = 22,    /* a named run of the following fields */
  KOR_T_BLOB = 24
};

/* ------------------------------------------------------------------------ */
/* Operation codes of every driver entry. What each carries (key slot,      */
/* strings popped, string result, trace name) is in kor/op_table.h.          */
/* ------------------------------------------------------------------------ */
enum KorOp {
  KOR_OP_ADD = 1,
  KOR_OP_BOF = 2,
  KOR_OP_BUILD_FILE = 3,
  KOR_OP_APPEND = 4,
  KOR_OP_BUILD_INDEX = 5,
  KOR_OP_BUILD_KEY = 6,
  KOR_OP_CLOSE = 7,
  KOR_OP_COMMIT = 8,
  KOR_OP_COPY = 9,
  KOR_OP_CREATE = 10,
  KOR_OP_DELETE = 11,
  KOR_OP_DUPLICATE_FILE = 12,
  KOR_OP_EMPTY = 13,
  KOR_OP_EOF = 14,
  KOR_OP_GET_KEY = 15,
  KOR_OP_GET_POINTER = 16,
  KOR_OP_GET_KEY_POINTER = 17,
  KOR_OP_HOLD = 18,
  KOR_OP_HOLD_SECONDS = 19,
  KOR_OP_LOCK = 20,
  KOR_OP_LOCK_SECONDS = 21,
  KOR_OP_LOGOUT = 22,
  KOR_OP_NAME = 23,
  KOR_OP_NEXT = 24,
  KOR_OP_OPEN = 25,
  KOR_OP_PACK = 26,
  KOR_OP_POINTER_FILE = 27,
  KOR_OP_POINTER_KEY = 28,
  KOR_OP_FLUSH = 29,
  KOR_OP_PUT = 30,
  KOR_OP_PREVIOUS = 31,
  KOR_OP_RECORDS_FILE = 32,
  KOR_OP_RECORDS_KEY = 33,
  KOR_OP_UNNAMED_34 = 34, /* key operation served by no driver here */
  KOR_OP_RELEASE = 36,
  KOR_OP_REMOVE = 37,
  KOR_OP_RENAME = 38,
  KOR_OP_ROLLBACK = 40,
  KOR_OP_SET_FILE = 41,
  KOR_OP_SET_FILE_KEY = 42,
  KOR_OP_SET_FILE_POINTER = 43,
  KOR_OP_SET_KEY = 44,
  KOR_OP_SET_KEY_KEY = 45,
  KOR_OP_SET_KEY_POINTER = 46,
  KOR_OP_SET_KEY_KEY_POINTER = 47,
  KOR_OP_SHARE = 48,
  KOR_OP_SKIP = 49,
  KOR_OP_UNLOCK = 50,
  KOR_OP_BYTES = 52,
  KOR_OP_PUT_POINTER = 54,
  KOR_OP_STREAM = 56,
  KOR_OP_DUPLICATE_KEY = 57,
  KOR_OP_WATCH = 58,
  KOR_OP_SEND = 60,
  KOR_OP_POSITION_FILE = 61,
  KOR_OP_POSITION_KEY = 62,
  KOR_OP_RESET_FILE = 63,
  KOR_OP_RESET_KEY = 64,
  KOR_OP_NOMEMO = 65,
  KOR_OP_REGET_FILE = 66,
  KOR_OP_REGET_KEY = 67,
  KOR_OP_NULL = 68,
  KOR_OP_SETNULL = 69,
  KOR_OP_SETNONNULL = 70,
  KOR_OP_SET_PROPERTY = 71,
  KOR_OP_GET_PROPERTY = 72,
  KOR_OP_CURRENT_KEY = 73,
  KOR_OP_PROBE = 74,
  KOR_OP_UNNAMED_78 = 78,
  KOR_OP_UNNAMED_79 = 79,
  KOR_OP_BUFFER = 80,
  KOR_OP_CLEAR = 82,
  KOR_OP_RESUME_DEFERRED = 84,
  KOR_OP_SET_KEY_PROPERTY = 85,
  KOR_OP_GET_KEY_PROPERTY = 86,
  KOR_OP_UNNAMED_88 = 88,
  KOR_OP_UNNAMED_89 = 89, /* key operation served by no driver here */
  KOR_OP_UNNAMED_90 = 90,
  KOR_OP_DRIVER_ENTRY = 91,
  KOR_OP_NOOP_92 = 92,
  KOR_OP_NOOP_93 = 93,
  KOR_OP_RECORDS_ABOVE = 95,
  KOR_OP_UNNAMED_96 = 96,
  KOR_OP_UNNAMED_97 = 97,
  KOR_OP_GETSTATE = 98,
  KOR_OP_RESTORESTATE = 99,
  KOR_OP_FREESTATE = 102,
  KOR_OP_DESTROY = 104
};

/* Access modes of OPEN/SHARE: low two bits are the access, the next bits the
 * share mode (the values the drivers' _sopen calls expect). */
enum KorAccess {
  KOR_ACCESS_READ = 0x00,
  KOR_ACCESS_WRITE = 0x01,
  KOR_ACCESS_READWRITE = 0x02,
  KOR_SHARE_DENY_ALL = 0x10,
  KOR_SHARE_DENY_WRITE = 0x20,
  KOR_SHARE_DENY_READ = 0x30,
  KOR_SHARE_DENY_NONE = 0x40
};

/* ------------------------------------------------------------------------ */
/* Record description (the runtime's class descriptor).                      */
/* ------------------------------------------------------------------------ */
typedef struct KorField {
  uint8_t type;        /* KorType */
  uint32_t offset;     /* offset in the record */
  uint32_t size;       /* bytes of the whole field (all array elements) */
  uint16_t digits;     /* DECIMAL/PDECIMAL: total digits */
  uint16_t places;     /* DECIMAL/PDECIMAL: places after the point */
  uint16_t dims[4];    /* array dimensions; 0 = unused */
  int32_t group_count; /* GROUP: number of fields it contains (nested ones too) */
  int32_t over;        /* 1-based number of the field this one lies over, 0 none */
  const char* label;   /* label without prefix, as declared */
  const char* name;    /* external name; equals the label when none was given */
  const char* picture; /* display picture ("n02", "d6"), "" when none */
  const char* options; /* external-name option text after '|', "" when none */
  const char* comment; /* free text, "" when none */
} KorField;

typedef struct KorClassDesc {
  const char* prefix; /* the PRE of PRE:LABEL, "" when none */
  int32_t nfields;
  const KorField* fields; /* nfields entries; fields[0] is the whole-record group */
} KorClassDesc;

/* ------------------------------------------------------------------------ */
/* Runtime key control block.                                                */
/* ------------------------------------------------------------------------ */
enum KorKeyAttr {
  KOR_KEY_DUP = 0x0001,     /* duplicates allowed */
  KOR_KEY_OPT = 0x0002,     /* optional: all-blank values get no entry */
  KOR_KEY_NOCASE = 0x0004,  /* case-insensitive */
  KOR_KEY_PRIMARY = 0x0008, /* primary key */
  KOR_KEY_FLAG4 = 0x0010,   /* kept for the program; no effect in the drivers */
  KOR_KEY_INDEX = 0x4000    /* INDEX: not maintained by writes */
};

typedef struct KorKeyBlock {
  const char* name;
  int32_t name_len;
  const char* ext_name;
  int32_t ext_name_len;
  void* drv;           /* the driver's Drv_KCB, written by the driver */
  uint32_t attributes; /* KorKeyAttr */
  uint8_t ncomponents;
  const int32_t* components; /* n > 0: field n ascending; ~n: field n descending */
} KorKeyBlock;

/* ------------------------------------------------------------------------ */
/* Runtime memo descriptor.                                                  */
/* ------------------------------------------------------------------------ */
enum KorMemoAttr { KOR_MEMO_BINARY = 0x01, KOR_MEMO_BLOB = 0x02 };

typedef struct KorMemoBlock {
  const char* name;
  int32_t name_len;
  const char* ext_name;
  int32_t ext_name_len;
  char* buffer;       /* written by the driver */
  void* drv;          /* the driver's memo state, written by the driver */
  uint8_t attributes; /* KorMemoAttr */
  uint32_t size;
} KorMemoBlock;

/* ------------------------------------------------------------------------ */
/* Runtime file control block.                                               */
/* ------------------------------------------------------------------------ */
/* Declaration attributes (byte `attributes`). Bits 1..6 are copied by the
 * drivers into their Drv_FCB attribute bits 0..5 (KOR_DA_*). */
enum KorFileAttr {
  KOR_FA_ENCRYPT = 0x02,
  KOR_FA_CREATE = 0x04,
  KOR_FA_RECLAIM = 0x08,
  KOR_FA_THREAD = 0x10,
  KOR_FA_OEM = 0x20,
  KOR_FA_BINDABLE = 0x40
};
enum KorDrvAttr {
  KOR_DA_ENCRYPT = 0x01,
  KOR_DA_CREATE = 0x02,
  KOR_DA_RECLAIM = 0x04,
  KOR_DA_THREAD = 0x08,
  KOR_DA_OEM = 0x10,
  KOR_DA_BINDABLE = 0x20
};

/* Length conventions of the name/option/owner (address, length) pairs. */
#define KOR_LEN_CSTRING (-1) /* NUL terminated */
#define KOR_LEN_PSTRING (-2) /* first byte is the length */

enum KorFileFlags {
  KOR_FF_REMOTE = 0x01, /* served through a remote driver */
  KOR_FF_NOTRACE = 0x02 /* no trace lines for this file */
};

typedef struct KorFileBlock {
  uint32_t magic; /* the runtime's; KOR_FILE_MAGIC */
  const char* name;
  int32_t name_len;
  const char* options;
  int32_t options_len;
  const char* owner;
  int32_t owner_len;
  uint8_t attributes; /* KorFileAttr */
  uint8_t nkeys;
  uint8_t nmemos;
  uint32_t reclen;
  const KorClassDesc* desc;
  KorKeyBlock** keys;   /* nkeys entries, or NULL */
  KorMemoBlock** memos; /* nmemos entries, or NULL */
  char* record;
  void* drv; /* the driver's Drv_FCB, written by the driver */
  uint8_t reserved;
  uint8_t flags; /* KorFileFlags */
} KorFileBlock;

#define KOR_FILE_MAGIC 0x4B464342u /* "BCFK" */

/* ------------------------------------------------------------------------ */
/* Driver registration record.                                               */
/* ------------------------------------------------------------------------ */
typedef intptr_t (*KorDriverEntry)(int32_t op, KorFileBlock* fcb, intptr_t* args);

typedef struct KorDrvReg {
  char name[21];    /* "Korvane" */
  char library[13]; /* "K55DATX.DLL" */
  char notice[41];
  char format[31]; /* shown to users */
  KorDriverEntry entry;
  uint32_t capabilities;
  uint8_t limits[28];
  uint32_t field_desc_size; /* sizeof one per-field descriptor */
  uint32_t key_state_size;  /* sizeof one Drv_KCB (with driver part) */
  uint32_t memo_state_size; /* sizeof one per-memo state */
  uint32_t file_state_size; /* sizeof the Drv_FCB (with driver part) */
  uint8_t zero[12];
  const uint8_t* ops; /* count n, n op codes, count m, m type codes */
  char setup_library[13];
} KorDrvReg;

/* Capability bit 25: the driver is a 5.5 build, whose Drv_FCB head carries the
 * last operation/result pair (KorDrvFcbHead55). Without it the head is the
 * 5.0 one (KorDrvFcbHead50). */
#define KOR_CAP_BUILD55 0x02000000u

/* ------------------------------------------------------------------------ */
/* Driver-side state heads the runtime reads and writes.                     */
/* ------------------------------------------------------------------------ */

/* Drv_FCB state flags. */
enum KorStateFlags {
  KOR_SF_OPEN = 0x0001,
  KOR_SF_CURRENT = 0x0002, /* a record is current */
  KOR_SF_STREAM = 0x0008,
  KOR_SF_LOCKED = 0x0010,
  KOR_SF_WATCH_PENDING = 0x0200,
  KOR_SF_WATCH = 0x0400,
  KOR_SF_HOLD_PENDING = 0x0800,
  KOR_SF_HOLD = 0x1000,
  KOR_SF_DEFERRED_RUNNING = 0x4000,
  KOR_SF_DEFER_NEXT = 0x8000
};

/* Drv_FCB runtime control flags (5.5 build meanings). */
enum KorControlFlags {
  KOR_CF_CLEAR_ERROR = 0x01,
  KOR_CF_DISCARD_STATE50 = 0x02, /* 5.0 build: discard the state after the call */
  KOR_CF_RECORD_LAST = 0x04,     /* 5.5: record last op/result, keep NEXT/PREVIOUS position;
                                    5.0: record the sequence operation */
  KOR_CF_RECORD_SEQ = 0x10,
  KOR_CF_DROP_RESTORE = 0x20
};

/* Fixed-text flags: set by property, not refreshed from the control block. */
enum KorFixedText { KOR_FT_NAME = 0x01, KOR_FT_OWNER = 0x02, KOR_FT_OPTIONS = 0x04 };

/* The shared head of every Drv_FCB, in the documented order. KOR_FCB_TAIL is
 * everything after the last-operation pair, shared by both builds. */
#define KOR_FCB_HEAD_FIELDS \
  char* file_name;          \
  void* reserved;           \
  char* owner;              \
  char* options;            \
  uint8_t attributes;       \
  char* record;             \
  uint32_t reclen;          \
  void* memos;              \
  int32_t nmemos;           \
  void* keys;               \
  int32_t nkeys;            \
  void* fields;             \
  int32_t nfields;          \
  int32_t access_mode;

#define KOR_FCB_TAIL_FIELDS    \
  int32_t seq_op;              \
  uint32_t control;            \
  uint32_t state;              \
  uint32_t fixed_text;         \
  int32_t last_error;          \
  uint8_t destroy_pending;     \
  uint8_t trace_on;            \
  uint8_t trace_details;       \
  char* trace_file;            \
  intptr_t trace_handle;       \
  int32_t deferred_op;         \
  void* deferred_key;          \
  struct KorStr* deferred_str; \
  uint16_t progress_setting;   \
  uint16_t progress_percent;   \
  char* remote_attach;         \
  const char* driver_name;     \
  KorFileBlock* fcb;           \
  void* current_key;           \
  char* seq_pos;               \
  int32_t seq_pos_len;         \
  char* restore_pos;           \
  int32_t restore_pos_len;     \
  char* reset_pos;             \
  int32_t reset_pos_len;       \
  int32_t hold_seconds;        \
  intptr_t seq_arg1;           \
  intptr_t seq_arg2;

struct KorStr;

typedef struct KorDrvFcbHead55 {
  KOR_FCB_HEAD_FIELDS
  int32_t last_op;
  int32_t last_result;
  KOR_FCB_TAIL_FIELDS
} KorDrvFcbHead55;

typedef struct KorDrvFcbHead50 {
  KOR_FCB_HEAD_FIELDS
  KOR_FCB_TAIL_FIELDS
} KorDrvFcbHead50;

/* Drv_KCB attribute bits. */
enum KorDrvKeyAttr {
  KOR_DK_DUP = 0x01,
  KOR_DK_OPT = 0x02,
  KOR_DK_NOCASE = 0x04,
  KOR_DK_PRIMARY = 0x08,
  KOR_DK_FLAG4 = 0x10,
  KOR_DK_INDEX = 0x20,
  KOR_DK_DYNAMIC = 0x40 /* INDEX without components */
};

typedef struct KorDrvComponent {
  void* field; /* the driver's per-field descriptor */
  int32_t descending;
} KorDrvComponent;

typedef struct KorDrvKcbHead {
  void* file; /* back pointer to the Drv_FCB */
  char* name;
  char* ext_name;
  KorDrvComponent* components;
  int32_t ncomponents;
  uint8_t attributes; /* KorDrvKeyAttr */
  int32_t number;     /* 0-based */
  KorKeyBlock* block; /* back pointer to the runtime key block */
} KorDrvKcbHead;

typedef struct KorDrvMemoHead {
  char* name;
  char* ext_name;
  char* buffer;
  uint32_t size;
  uint8_t attributes;
  KorMemoBlock* block;
} KorDrvMemoHead;

#pragma pack(pop)

#ifdef __cplusplus
}
#endif
#endif /* KOR_ABI_H */
