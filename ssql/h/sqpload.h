// LOAD TABLE (sqpload.cpp): a new table made from the rows of a query,
// with the indexes the statement names.
//
//   LOAD TABLE t [WITH [UNIQUE] INDEX name ON (column, ...) [, ...]] AS query
//
// The query is compiled and planned like a SELECT; the load step
// `LoadDriver` takes the place of the plan's driver and stores each row it
// receives in the new table: through a parallel loader on the table's
// storage when its engine hands out the storage handle (information item
// 67, item 59 0), the query's columns packed first when they are not
// contiguous in its row; else through the data-set layer.  When the old
// table must survive a failure (the query reads it, or UNDOPOLICY is
// REQUIRED and it exists) the rows go to a table of a temporary name
// ("_" and 8 hexadecimal digits) that replaces the old one at the end.
#pragma once

#include <cstdint>

#include "qvpllib.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xo.h"

// The load control block, in statement memory, the load step's hook.
struct LCT {
  XOPNSTR opn;        // the new table's open request
  const char* opt;    // its bracketed option text (terminated), or null
  XO_FID* fid;        // the open table
  XV_PUT* xvp;        // its column definition, which also moves each row
                      // (the query's columns packed, the gaps between
                      // them left out)
  int32_t nvar;       // columns defined
  SQXLIMIT outobs;    // the OUTOBS counter of the load
  int32_t numindex;   // index definitions of the statement
  int32_t flags;      // LCT_COMPACT, LCT_TEMPNAME, LCT_IXLATER
  int64_t numrows;    // rows stored
  int32_t numbuf;     // buffers of the loader: 3 with indexes, 2 without
  int32_t numthread;  // its threads: twice the indexes it keeps, at least 1
  PL_HANDLE* plb;     // the parallel loader on the table's storage, or null
  char* packed;       // a row with the columns packed (LCT_COMPACT)
  int64_t rowlen;     // the table's row: the columns' lengths added
  SQXSYM** varsym;    // the query's output columns that became columns
  SQL_GCB* gcb;
};
typedef LCT lct_t;

#define LCT_COMPACT 0x1   // the query's columns are not contiguous in its row
#define LCT_TEMPNAME 0x2  // the table was created under a temporary name
#define LCT_IXLATER 0x4   // the indexes are defined once the rows are stored

// Most columns of one index of the statement.
#define LCT_MAXIXCOLS 200

// Runs the LOAD TABLE statement in `sqltree`: 0, the outcome in preprc and
// srcrc (a failure leaves bit 2 and the status), or the failure status.
int32_t sqpload(SQL_GCB* gcb);
// The load step's function (the executor's step protocol).
int32_t LoadDriver(int32_t action, SQLOP* op, int32_t lastrc);

// The generic status 0x80010005, which reports the text of `rc` (message
// substitution string 1); a status already reported (low bits 0x1000f)
// is passed on as it is.
int32_t sqpmkerr(int32_t rc);

// Test hook: the seed of the temporary names (0: from the clock).
void sqploadseed(int64_t seed);
