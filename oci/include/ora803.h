/*
 * ora803.h — the Oracle Call Interface (version 7) entry points of
 * libora803.so, the Oracle client this system ships: Oracle SQL over an
 * embedded SQLite database (one database per alias folder, every Oracle user
 * a schema inside it).
 *
 * Calling pattern (what the Oracle driver does):
 *
 *   OraLda lda = {0}; unsigned char hda[ORA_HDA_SIZE] = {0};
 *   olog(&lda, hda, "ogr/secret@KOLVARI", -1, NULL, -1, NULL, -1, ORA_LOGON_NONBLOCKING);
 *   OraCda cda = {0};
 *   oopen(&cda, &lda, NULL, -1, -1, NULL, -1);
 *   oparse(&cda, "SELECT AD FROM KISI WHERE NO = :NO_", -1, 1, 2);
 *   obndrv(&cda, ":NO_", -1, &no, sizeof no, ORA_EXT_INT, 0, &ind, NULL, -1, -1);
 *   odefin(&cda, 1, buf, 20, ORA_EXT_CHARZ, 0, inds, NULL, 0, 0, lens, codes);
 *   oexec(&cda);
 *   while (ofen(&cda, 10) == 0 || cda.rc == ORA_RC_NO_DATA ...) ...
 *   oclose(&cda); ologof(&lda);
 *
 * Every call answers a status: 0 success, ORA_STATUS_NO_MORE_ROWS (4) from a
 * fetch that reached the end, ORA_STATUS_WOULD_BLOCK (-3123) when the call
 * did nothing and must be repeated, otherwise a negative status. Negative
 * statuses are minus the Oracle error number (-942 "table or view does not
 * exist"), except two legacy codes: -9 for ORA-00001 (unique constraint
 * violated) and -4 for ORA-01403 (no data found / row not available).
 * oerhms/oermsg turn any status into Oracle's message text.
 *
 * After each call the data area it worked on carries the outcome: `rc` holds
 * the Oracle error number (positive; 0 success, 1403 end of fetch, 1007 past
 * the last column in odescr) and `v2_rc` the status the call answered.
 *
 * Text crosses this interface in the client character set, Windows-1254; the
 * database stores UTF-8.
 */
#ifndef KOR_ORA803_H
#define KOR_ORA803_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the caller-owned data areas. */
#define ORA_LDA_SIZE 320
#define ORA_HDA_SIZE 512
#define ORA_CDA_SIZE 64

#pragma pack(push, 1)
/* Head shared by the logon and cursor data areas. */
#define ORA_AREA_HEAD                                                         \
  int16_t v2_rc;   /*  0: status the last call answered                   */  \
  uint16_t ft;     /*  2: statement type of the parsed statement (ORA_FT_) */ \
  uint32_t rpc;    /*  4: rows processed: DML rows changed, rows fetched  */  \
  uint16_t peo;    /*  8: parse error offset (bytes into the statement)   */  \
  uint8_t fc;      /* 10: function code of the last call (ORA_FC_)        */  \
  uint8_t fill1;   /* 11                                                   */ \
  uint16_t rc;     /* 12: Oracle error number of the last call, 0 success */  \
  uint8_t wrn;     /* 14: warning flags (bit 0 any, bit 1 truncation)     */  \
  uint8_t fill2;   /* 15                                                   */ \
  uint32_t magic;  /* 16: ORA_LDA_MAGIC / ORA_CDA_MAGIC while in use      */  \
  uint32_t handle; /* 20: the library's own number for the object         */

/* Cursor data area: 64 bytes, zero it before oopen. */
typedef struct OraCda {
  ORA_AREA_HEAD
  uint8_t reserved[ORA_CDA_SIZE - 24];
} OraCda;

/* Logon data area: 320 bytes, zero it before olog. */
typedef struct OraLda {
  ORA_AREA_HEAD
  uint8_t reserved[ORA_LDA_SIZE - 24];
} OraLda;
#pragma pack(pop)

#define ORA_LDA_MAGIC 0x4c524f4bu /* "KORL" */
#define ORA_CDA_MAGIC 0x43524f4bu /* "KORC" */

/* Statuses answered by the calls (besides minus an Oracle error number). */
#define ORA_STATUS_OK 0
#define ORA_STATUS_NO_MORE_ROWS 4 /* ofen/ofetch/oexfet past the last row */
#define ORA_STATUS_NO_DATA (-4)   /* legacy code of ORA-01403: oexfet with exact got fewer rows */
#define ORA_STATUS_DUPLICATE (-9) /* legacy code of ORA-00001 */
#define ORA_STATUS_WOULD_BLOCK (-3123) /* ORA-03123: repeat the call */

/* Oracle error numbers left in rc that callers test. */
#define ORA_RC_NO_DATA 1403
#define ORA_RC_NO_MORE_COLUMNS 1007
#define ORA_RC_NULL_FETCHED 1405
#define ORA_RC_TRUNCATED 1406

/* Internal (column) types answered by odescr. */
#define ORA_TYPE_VARCHAR2 1
#define ORA_TYPE_NUMBER 2
#define ORA_TYPE_LONG 8
#define ORA_TYPE_DATE 12
#define ORA_TYPE_RAW 23
#define ORA_TYPE_LONG_RAW 24
#define ORA_TYPE_CHAR 96

/* External types of binds (obndrv/obndrn) and defines (odefin):
 *  1  text of the given length (VARCHAR2 semantics: compared unpadded);
 *     on output not padded, the returned length tells the length.
 *  96 text of the given length (CHAR semantics: compared blank-padded);
 *     on output padded with blanks to the buffer length.
 *  5  text ended by a zero byte inside the buffer; on output zero-terminated.
 *  3  signed integer of 1, 2, 4 or 8 bytes (native byte order).
 *  68 unsigned integer of 1, 2, 4 or 8 bytes.
 *  4  floating point of 4 or 8 bytes.
 *  7  packed decimal of the buffer's length n: 2n-1 decimal digits, the
 *     sign in the high nibble of the first byte (0 positive, 0xF negative;
 *     any nibble with its top bit set reads as negative), then the digits
 *     from most to least significant, the last `scale` digits after the
 *     point. This is the host runtime's DECIMAL layout.
 *  9  text preceded by a 2-byte little-endian length (buffer length includes
 *     the 2 bytes): how LONG columns travel.
 *  15 bytes preceded by a 2-byte little-endian length: LONG RAW.
 *  12 the 7-byte date: century+100, year-of-century+100, month, day,
 *     hour+1, minute+1, second+1.
 * NULL travels as indicator -1 (on input the buffer is then ignored; on
 * output the buffer is left as it was, the returned length is 0 and the
 * column return code 1405). A truncated output value gets indicator = its
 * full length (-2 when that exceeds 32767) and column return code 1406. */
#define ORA_EXT_VARCHAR2 1
#define ORA_EXT_INT 3
#define ORA_EXT_FLOAT 4
#define ORA_EXT_CHARZ 5
#define ORA_EXT_DECIMAL 7
#define ORA_EXT_LONG_VARCHAR 9
#define ORA_EXT_DATE 12
#define ORA_EXT_LONG_VARRAW 15
#define ORA_EXT_UNSIGNED 68
#define ORA_EXT_CHAR 96

/* Statement types left in ft by oparse. */
#define ORA_FT_CREATE_TABLE 1
#define ORA_FT_INSERT 2
#define ORA_FT_SELECT 3
#define ORA_FT_UPDATE 5
#define ORA_FT_DROP_TABLE 8
#define ORA_FT_DELETE 9
#define ORA_FT_CREATE_INDEX 7
#define ORA_FT_DROP_INDEX 14
#define ORA_FT_ALTER_SESSION 52
#define ORA_FT_COMMIT 54
#define ORA_FT_ROLLBACK 55
#define ORA_FT_CREATE_USER 60
#define ORA_FT_ALTER_USER 61
#define ORA_FT_DROP_USER 62
#define ORA_FT_BLOCK 34

/* olog mode */
#define ORA_LOGON_BLOCKING 0
#define ORA_LOGON_NONBLOCKING 1

/* ------------------------------------------------------------------------ */
/* Logon and transactions.                                                   */
/* ------------------------------------------------------------------------ */

/* Logs on. uid is "user/password@alias", "user@alias" (password then from
 * pswd), "user/password" or "user" (the default alias of oracle.ini); a
 * length of -1 means zero-terminated. conn, when given, names the alias.
 * The alias names a database folder ($KOR_HOME/oracle.ini, section
 * [Aliases]); the database is created there on first use. Unknown alias:
 * -12154; wrong user or password: -1017. Auto-commit starts on. */
int olog(OraLda* lda, unsigned char* hda, const char* uid, int uidl, const char* pswd, int pswdl,
         const char* conn, int connl, uint32_t mode);
/* The blocking logon: as olog in blocking mode. The library is built twice:
 * libora803.so exports olog, libora803orlon.so exports this entry under the
 * name "_orlon" instead (and no olog), for callers that must handle a client
 * without the non-blocking logon. */
int ora_orlon(OraLda* lda, unsigned char* hda, const char* uid, int uidl, const char* pswd,
              int pswdl, int audit);
/* Ends the session; uncommitted work is rolled back. */
int ologof(OraLda* lda);
/* Auto-commit on (every successful statement commits) / off. */
int ocon(OraLda* lda);
int ocof(OraLda* lda);
/* Commit / roll back the session's transaction. */
int ocom(OraLda* lda);
int orol(OraLda* lda);

/* ------------------------------------------------------------------------ */
/* Cursors.                                                                  */
/* ------------------------------------------------------------------------ */

/* Opens a cursor on the session; dbn, dbnl, arsize, uid, uidl are ignored. */
int oopen(OraCda* cda, OraLda* lda, const char* dbn, int dbnl, int arsize, const char* uid,
          int uidl);
int oclose(OraCda* cda);
/* Parses a statement (sqllen -1 or the length, a final zero byte is
 * ignored). defflg 0 runs DDL at once, otherwise at oexec. lngflg ignored. */
int oparse(OraCda* cda, const char* sqlstm, int32_t sqllen, int defflg, uint32_t lngflg);
/* Binds a placeholder by name (":NAME", with or without the colon; sqlvl -1
 * for zero-terminated) or by number (:1 is number 1). The buffer, indicator
 * and length are read again at every oexec. fmt/fmtl/fmtt are ignored. */
int obndrv(OraCda* cda, const char* sqlvar, int sqlvl, void* progv, int progvl, int ftype,
           int scale, int16_t* indp, const char* fmt, int fmtl, int fmtt);
int obndrn(OraCda* cda, int sqlvn, void* progv, int progvl, int ftype, int scale, int16_t* indp,
           const char* fmt, int fmtl, int fmtt);
/* Runs the parsed statement. For a query the rows come with ofen/ofetch. */
int oexec(OraCda* cda);
/* Describes select-list column pos (1-based). Past the last column: -1007
 * and rc 1007. cbufl is in/out: buffer size in, name length out. */
int odescr(OraCda* cda, int pos, int32_t* dbsize, int16_t* dbtype, signed char* cbuf,
           int32_t* cbufl, int32_t* dsize, int16_t* prec, int16_t* scale, int16_t* nullok);
/* Defines the output buffer of select-list column pos. An array fetch of n
 * rows writes row i at buf + i*bufl, indp[i], rlen[i], rcode[i]. */
int odefin(OraCda* cda, int pos, void* buf, int bufl, int ftype, int scale, int16_t* indp,
           const char* fmt, int fmtl, int fmtt, uint16_t* rlen, uint16_t* rcode);
/* Fetches up to nrows rows into the defined buffers. Answers 0 when nrows
 * rows came, 4 (rc 1403) when the end came first; rpc counts every row
 * fetched since oexec. */
int ofen(OraCda* cda, int nrows);
/* One row (ofen of 1). */
int ofetch(OraCda* cda);
/* oexec then ofen of nrows; cancel non-zero cancels the query afterwards.
 * exact non-zero asks for exactly nrows rows: fewer answers -4 (rc 1403, no
 * data found), more answers -1422 (rc 1422, exact fetch returns more than
 * requested number of rows); the rows that came are delivered either way
 * (rpc counts them) and the query is always cancelled afterwards. */
int oexfet(OraCda* cda, uint32_t nrows, int cancel, int exact);
/* Ends the current query; the statement stays parsed for the next oexec. */
int ocan(OraCda* cda);

/* ------------------------------------------------------------------------ */
/* Messages.                                                                 */
/* ------------------------------------------------------------------------ */

/* Oracle's message for a status or error number ("ORA-00942: table or view
 * does not exist"), in buf of bufsiz bytes (zero-terminated, cut to fit).
 * When rcode is the session's last error, its full text (with names) is
 * given. Answers the text's length. */
int oerhms(OraLda* lda, int16_t rcode, char* buf, int bufsiz);
/* The same without a session; buf must hold 70 bytes. */
void oermsg(int16_t rcode, char* buf);

#ifdef __cplusplus
}
#endif

#endif /* KOR_ORA803_H */
