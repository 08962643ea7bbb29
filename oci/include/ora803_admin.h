/*
 * ora803_admin.h — administration of the embedded Oracle databases of
 * libora803.so, for kortool and tests. These are not Oracle entry points.
 *
 * A database is a folder holding "oracle.db" (SQLite, WAL mode). Aliases
 * come from $KOR_HOME/oracle.ini:
 *
 *   [Aliases]
 *   KOLVARI=/srv/kolvari/db        ; alias = database folder
 *   [Options]
 *   Default=KOLVARI                ; alias of a logon text without "@alias"
 *   LockWait=10                    ; seconds a writer waits for another's commit
 *   NlsSort=BINARY                 ; or TURKISH: the order of ORDER BY on text
 *
 * Without a file (or without an alias), the default database is the folder
 * $KOR_HOME/oracle/default. A new database has the users SYSTEM (password
 * MANAGER) and SYS (CHANGE_ON_INSTALL) and the table SYS.DUAL.
 *
 * Every function answers 0 on success or minus an Oracle error number, and
 * writes the message (UTF-8) into err (errlen bytes, may be NULL).
 */
#ifndef KOR_ORA803_ADMIN_H
#define KOR_ORA803_ADMIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the database in folder dir (created when missing). When alias is
 * not NULL or empty, oracle.ini gets alias=dir, and becomes the default alias
 * when none is set. An existing database is left as it is (answers 0). */
int kor_ora_init_database(const char* dir, const char* alias, char* err, int errlen);

/* Creates user name (its schema) with password in the database of alias
 * (NULL or "" for the default). -1920 when the user exists. */
int kor_ora_create_user(const char* alias, const char* name, const char* password, char* err,
                        int errlen);

/* The folder an alias names (NULL or "" for the default), into dir. */
int kor_ora_alias_folder(const char* alias, char* dir, int dirlen);

/* Test switch: the next n entry-point calls (every call but oerhms and
 * oermsg) answer -3123 without doing anything. The environment variable
 * KOR_ORA_WOULDBLOCK=n sets it when the library loads. */
void kor_ora_set_would_block(int n);

/* Client character set (Windows-1254) <-> UTF-8, for tools that show or
 * take text. Answer the length written (without the final zero byte, which
 * is always written); text that does not fit is cut. */
int kor_ora_client_to_utf8(const char* text, int len, char* out, int outlen);
int kor_ora_utf8_to_client(const char* text, int len, char* out, int outlen);

#ifdef __cplusplus
}
#endif

#endif /* KOR_ORA803_ADMIN_H */
