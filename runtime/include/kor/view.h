/*
 * kor/view.h — views: a primary file read together with joined files, with a
 * filter and an order.
 *
 * A VIEW declared in the declaration text (runtime/DECLARATIONS.md) is built
 * into a KorViewDesc, the view descriptor the drivers receive. Its files are
 * listed primary first, then every joined file after the file it hangs from
 * (depth first, in declaration order), so a join's parent always comes before
 * it.
 *
 * A view is served by a view entry: the primary file's driver offers one when
 * its PROBE operation (74) answers an entry's address; when it answers 0 the
 * runtime's generic view driver VIEWDRIVER2 serves the view, reading its
 * files one by one through their own drivers. A driver that takes a view and
 * then finds it cannot serve it hands it over by writing VIEWDRIVER2 into the
 * descriptor's entry and passing the filter and order texts with
 * SET_PROPERTY KOR_VIEW_PROP_FILTER / KOR_VIEW_PROP_ORDER.
 *
 * Filter and order expressions are parsed once (Kor$ParseCStringR) into a
 * tree that both evaluates on the files' records and prints as SQL
 * (Kor$PrintSQL, Kor$PrintSQLOrder) through the driver's callbacks.
 */
#ifndef KOR_VIEW_H
#define KOR_VIEW_H

#include "kor/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Properties of a view (SET_PROPERTY / GET_PROPERTY on the view entry). */
enum KorViewProperty { KOR_VIEW_PROP_FILTER = 31928, KOR_VIEW_PROP_ORDER = 31974 };

/* Join kinds. */
enum KorJoinKind {
  KOR_JOIN_INNER = 0, /* a parent row without a matching child row is left out */
  KOR_JOIN_OUTER = 1  /* it is kept, the child's record cleared */
};

#pragma pack(push, 1)

/* One file of the view. links[i] pairs child field child_fields[i] (of this
 * file) with parent field parent_fields[i] (of the parent file); 1-based
 * field numbers as in the record description. */
typedef struct KorViewJoin {
  KorFileBlock* file;
  int32_t parent; /* index of the parent file in the view, -1 for the primary */
  uint8_t kind;   /* KorJoinKind; unused for the primary */
  int32_t nlinks;
  const int32_t* child_fields;
  const int32_t* parent_fields;
  const char* condition; /* the join's own filter expression text, "" when none */
} KorViewJoin;

/* A projected field: field `field` of file `file` of the view. */
typedef struct KorViewField {
  int32_t file;
  int32_t field;
} KorViewField;

struct KorViewDesc;
typedef intptr_t (*KorViewEntry)(int32_t op, struct KorViewDesc* view, intptr_t* args);

typedef struct KorViewDesc {
  uint32_t magic; /* KOR_VIEW_MAGIC */
  const char* label;
  int32_t nfiles;
  const KorViewJoin* files; /* nfiles entries, files[0] the primary */
  int32_t nfields;          /* 0: every field of every file */
  const KorViewField* fields;
  const char* filter; /* the declared filter text, "" when none */
  const char* order;  /* the declared order text, "" when none */
  KorViewEntry entry; /* the entry serving the view; NULL until the first call */
  void* drv;          /* the serving entry's state */
} KorViewDesc;

#pragma pack(pop)

#define KOR_VIEW_MAGIC 0x5756434Bu /* "KCVW" */

/* The runtime's generic view driver. Serves OPEN, CLOSE, SET (41), NEXT,
 * PREVIOUS, SKIP, POSITION (string out), RESET and REGET (one string), PUT and DELETE
 * (through the primary file's current record), BUFFER, FLUSH, SET_PROPERTY
 * and GET_PROPERTY (31928 filter, 31974 order); any other code gives 80. */
intptr_t VIEWDRIVER2(int32_t op, KorViewDesc* view, intptr_t* args);

/* One statement on a view: clears the error, picks the view's entry on the
 * first call (the primary driver's PROBE answer, else VIEWDRIVER2) and calls
 * it. String arguments are pushed by the caller as for file statements. */
intptr_t Kor$ViewCall(int32_t op, KorViewDesc* view, intptr_t* args);

/* ---- expressions ------------------------------------------------------------ */

typedef struct KorExpr KorExpr;

enum KorExprKind {
  KOR_EXPR_FILTER = 0, /* one boolean expression */
  KOR_EXPR_ORDER = 1   /* terms separated by ',', each with an optional '-' (descending) or '+' */
};

/* Parses a filter or order text over the view's files (field references are
 * PRE:LABEL, or LABEL when only one file has it). len -1: NUL-terminated.
 * Returns NULL on a mistake, with KOR_ERR_BAD_COMPONENT set; Kor$ExprErrorText
 * then tells what is wrong ("no field X in the view at column 1"). */
KorExpr* Kor$ParseCStringR(const char* text, int32_t len, const KorViewDesc* view, int32_t kind);
/* The calling thread's last parse mistake, "" after a parse that succeeded. */
const char* Kor$ExprErrorText(void);
void Kor$FreeExpr(KorExpr* expr);
/* Order terms: their number and whether term i is descending. A filter is one term. */
int32_t Kor$ExprTerms(const KorExpr* expr);
int32_t Kor$ExprDescending(const KorExpr* expr, int32_t term);

/* The driver's part of SQL printing. Every callback writes its text into out
 * (capacity cap, NUL-terminated) and answers 0, or answers nonzero when it
 * cannot translate, which makes the print fail. A NULL callback means the
 * default written beside it. */
typedef struct KorSqlCallbacks {
  void* context;
  /* a column: default the field's external name */
  int32_t (*column)(void* context, const KorViewDesc* view, int32_t file, int32_t field, char* out,
                    int32_t cap);
  /* a date (day, month, year; all 0 for no date) and an optional time text
   * ("" when none): default TO_DATE('d-m-y','DD-MM-YYYY'), NULL for no date */
  int32_t (*date)(void* context, int32_t day, int32_t month, int32_t year, const char* time,
                  char* out, int32_t cap);
  /* a function name (UPPER, LOWER): default the name as written */
  int32_t (*function)(void* context, const char* name, char* out, int32_t cap);
} KorSqlCallbacks;

/* Prints the filter as an SQL condition into out (capacity cap, terminated).
 * Answers the length, or -1 when a callback refused or out is too small. */
int32_t Kor$PrintSQL(const KorExpr* expr, const KorSqlCallbacks* callbacks, char* out, int32_t cap);
/* Prints order term `term` (without its direction) as an SQL order item. */
int32_t Kor$PrintSQLOrder(const KorExpr* expr, int32_t term, const KorSqlCallbacks* callbacks,
                          char* out, int32_t cap);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOR_VIEW_H */
