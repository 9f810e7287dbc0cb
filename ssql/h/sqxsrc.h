// The table scan step (SRC node, step function sqxsrc) and the hand-off of
// a WHERE to an open table (sqwnew).
//
// The scan reads one table of the statement through the data-set layer and
// delivers one row per getrec in its step's `buf`: it hands the table's
// part of the WHERE to the engine (or tests it itself when the engine
// declines it or the table is positioned by key), restricts the engine to
// the columns needed (KEEP), enforces INOBS, checks a declared but
// unverified sort order and notes each row's id when the statement needs
// it.  Its children: 0 the OBJ list, 1 the table leaf, 2 the WHERE, 3 the
// correlated predicate (SUBP leaves).
//
// Everything runs on the statement's thread; nothing is locked.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqxstr.h"
#include "xo.h"

struct XV_GET;
struct XIKEYSTR;

// A key of a table's declared order: `direction` 1 ascending.
struct OOI_KEY {
  SQLSYM* sym;
  int32_t direction;
  int32_t rel_posn;
};

struct SRC_WHERE {
  SQLOP* stack;      // never set by the scan
  SQLOP* svact;      // never set by the scan
  SQLOP* active;     // the WHERE the table now holds (its wh_active)
  SQLOP* check;
  int32_t doit;      // hand the WHERE over before the next read
  int32_t wfalse;    // a literal false WHERE was found; survives reopen
  void* cachefd;
  int32_t cachevalid;
  char* buf;
};

struct SRC_SORT {
  char* prev;               // the previous row
  int32_t firstqr;          // the next row is the first after open or reopen
  int64_t* buf_off;         // one offset per sort key
  const SQXSYM** col;       // the key's column in the step's map
};

struct SRC_CORR {
  XIKEYSTR* best_index;
  char* keybuf;
  SQLOP* subparm;
  int32_t keyset;
};

// The scan's own state, in the step's `stephook`.
struct SRC {
  XO_PARMS xop;
  XO_FID* fid;  // null after close
  XO_FID* fop;
  int64_t rid_off;  // -1: no row-id column
  void* put_ptr;
  char* tmp_buf;
  int32_t eof;   // the WHERE is constantly false
  int32_t subp;  // a correlated predicate (child 3)
  int32_t nvars;
  int32_t* vars;
  int64_t varsize;
  SQL_GCB* gcb;
  SQLDS* ds;
  XV_GET* xvd;
  void* p_yvk;
  void* p_xv;
  SQXLIMIT inobs;
  SRC_WHERE where;
  SRC_SORT sort;
  SRC_CORR corr;
};

// Action codes of the joins that this step leaves to the index-join and
// hash-join work (answered as unknown for now).
#define SQX_IXOPEN 27
#define SQX_IXPOINT 28
#define SQX_WHREFRESH 1028

// sup_flags and eng_flags of an open table that the hand-off sets.
#define SQW_SUP_LAYERWH 0x20        // the layer side evaluates wh_active
#define SQW_SUP_ENGREAD 0x8         // rows come through the engine's reader
#define SQW_SUP_RESTART 0x4000000   // set before the restart read
#define SQW_ENG_NOROWS 0x4000       // every read answers end of data

int32_t sqxsrc(int32_t action, SQLOP* op, int32_t lastrc);

// Makes `active` (copied; null or an AND without children clears it) the
// WHERE of the open table: 0 or the status of the engine or the restart;
// a negative status leaves the previous WHERE in force.
int32_t sqwnew(SQL_GCB* gcb, XO_FID* fid, SQLOP* active);

// Hands the scan's WHERE (child 2, child 3 and a hash join's IN list) to
// the engine; 0 or -1.
int32_t stick_wh(SQL_GCB* gcb, SRC* src, SQLOP* op, SQSTEP* u, SQSTEP* subq);
// A copy of `from` with every SUBP leaf replaced by the current value of
// the parameter in the correlation buffer of `subq`.
SQLOP* copysub(SQL_GCB* gcb, SQSTEP* subq, const SQLOP* from);
// 1 when the row in u's buffer breaks the table's declared order.
int32_t validation_fails(SRC* src, SQSTEP* u);
// 0 when the table is open with access mode bit `mode` (reopened when
// needed), 1 when the reopen failed.
int32_t fixmode(SQLDS* ds, int32_t mode);
