/*
 * kor/queue.h — in-memory lists (queues) of the host runtime.
 *
 * A queue is a list of records of one record description. The program owns a
 * record buffer of the queue's record length (the queue's "fields"); every
 * statement works between that buffer and the list:
 *
 *   Kor$ADDqueue      appends a copy of the buffer, or inserts it in key order;
 *   Kor$GETqueueptr   copies the n-th entry (1-based) into the buffer;
 *   Kor$GETqueueskey  copies the first entry whose key fields equal the buffer's;
 *   Kor$PUTqueue      writes the buffer over the current entry;
 *   Kor$DELETEqueue   removes the current entry;
 *   Kor$FREEqueue     removes every entry (the queue itself stays usable).
 *
 * The current entry is the one last read or added; PUT and DELETE need one.
 * Entries are numbered from 1 in list order.
 *
 * Keys are lists of field numbers: n is the n-th field of the record
 * description (1-based, desc->fields[n-1]); a negative number orders that
 * field descending. Strings (STRING, CSTRING, PSTRING) compare in Turkish
 * collation over the ANSI code page, numbers by value, DATE by year, month
 * and day, DECIMAL/PDECIMAL by their packed value; a GROUP compares its bytes.
 *
 * Failures set the runtime error state and return it: KOR_ERR_QUEUE_ENTRY
 * (position out of range, no entry with the key, no current entry for PUT or
 * DELETE), KOR_ERR_BAD_DESCRIPTION an unusable key (field number outside the
 * description), KOR_ERR_NO_MEMORY out of memory. Success clears the error and
 * returns 0.
 */
#ifndef KOR_QUEUE_H
#define KOR_QUEUE_H

#include <stdint.h>

#include "kor/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorQueue KorQueue;

/* A new empty queue over `buffer` (reclen bytes, owned by the program, which
 * must outlive the queue). `desc` may be NULL for a queue without keys. */
KorQueue* Kor$NEWqueue(const KorClassDesc* desc, char* buffer, int32_t reclen);
/* Frees the queue and its entries. */
void Kor$DISPOSEqueue(KorQueue* q);

/* key/nkey: a sort key (NULL/0: append at the end). With a key the entry goes
 * after every entry that is not greater, so equal keys keep their order of
 * arrival. The new entry becomes the current one. */
int32_t Kor$ADDqueue(KorQueue* q, const int32_t* key, int32_t nkey);
int32_t Kor$PUTqueue(KorQueue* q);
int32_t Kor$DELETEqueue(KorQueue* q);
int32_t Kor$GETqueueptr(KorQueue* q, int32_t position);
int32_t Kor$GETqueueskey(KorQueue* q, const int32_t* key, int32_t nkey);
int32_t Kor$RECORDSqueue(const KorQueue* q);
/* Position of the current entry, 0 when there is none. */
int32_t Kor$POINTERqueue(const KorQueue* q);
/* Stable sort by the key. */
int32_t Kor$SORTqueuekey(KorQueue* q, const int32_t* key, int32_t nkey);
/* Stable sort by a text key: field labels separated by commas, each with an
 * optional '+' (ascending) or '-' (descending) and optional "PRE:" prefix,
 * as in "-KAYYIL,+QUE:OGRADI". Unknown labels give 75. */
int32_t Kor$SORTqueue(KorQueue* q, const char* fields);
void Kor$FREEqueue(KorQueue* q);
/* Read access to an entry's bytes (for list displays); NULL when out of range. */
const char* Kor$queueentry(const KorQueue* q, int32_t position);
const KorClassDesc* Kor$queuedesc(const KorQueue* q);

#ifdef __cplusplus
}
#endif
#endif /* KOR_QUEUE_H */
