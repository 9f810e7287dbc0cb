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
#include "wg.h"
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
  SQLOP* listed;     // the hash join's IN list the WHERE was handed with
};

struct SRC_SORT {
  char* prev;               // the previous row
  int32_t firstqr;          // the next row is the first after open or reopen
  int64_t* buf_off;         // one offset per sort key
  const SQXSYM** col;       // the key's column in the step's map
  int32_t nkeys;
};

struct SRC_CORR {
  XIKEYSTR* best_index;
  char* keybuf;
  SQLOP* subparm;
  int32_t keyset;
  // The correlated predicate of a table positioned by key (`terms`, with
  // its parameters), and the test of the rows read (`test`; null before
  // the first positioning): its copy made once, each parameter a literal
  // that holds the current outer row's value.  A character literal points
  // at the parameter's place in the enclosing subquery's correlation
  // buffer; the `nnum` numeric ones (`nums`) are read from there at each
  // positioning.  `stateful`: the test holds nodes whose evaluation keeps
  // state made from its values (LIKE, CONC, a value set).
  SQLOP* terms;
  SQLOP* test;
  struct SRC_CORRNUM* nums;
  int32_t nnum;
  int32_t stateful;
};

struct SRC_CORRNUM {
  SQLOP* lit;      // a numeric literal of the test
  int32_t parm;    // its subquery parameter (from 1)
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
  // The trees the step tested rows against itself: the state that the
  // evaluation kept in their nodes is released when the step ends.
  struct SRC_EVALED* evaled;
};

struct SRC_EVALED {
  SQLOP* tree;
  SRC_EVALED* next;
};


// sup_flags and eng_flags of an open table that the hand-off sets.
#define SQW_SUP_LAYERWH 0x20        // the layer side evaluates wh_active
#define SQW_SUP_ENGREAD 0x8         // rows come through the engine's reader
#define SQW_SUP_RESTART 0x4000000   // set before the restart read
#define SQW_ENG_NOROWS 0x4000       // every read answers end of data

int32_t sqxsrc(int32_t action, SQLOP* op, int32_t lastrc);
// Up to `max` rows of the scan `op` (its step function sqxsrc) read as
// its getrecs would, into `raw` at a stride of `stride`, the number read in
// *n; an interrupt asked is looked at before every row.  0 when `max` rows
// were read, else SQX_RC_EOF, SQX_RC_LATER, or the failure (the rows before
// it were read).  The step's buffer points at the last row's place after.
int32_t sqxsrcrows(SQLOP* op, char* raw, int64_t stride, int32_t max, int32_t* n);
// The record moves (compiled routines run for every row read) of the
// table scans a parent runs itself (sqxdirect), held over the parent's
// run of row actions (wgexhold): each row read then costs the call of the
// move alone.  Released, in the reverse order, before the parent returns
// to the dispatcher; an abandoned request puts them back with the rest.
struct SQXSCANHOLDS {
  WGEXHOLD h[2];
  const SQLOP* scan[2] = {nullptr, nullptr};
  int32_t n = 0;
};
// Holds the move of `scan` (a table scan step's node) unless it is held
// here already or two are; nothing for another step or a scan without one.
void sqxscanhold(SQXSCANHOLDS* hs, SQLOP* scan);
void sqxscanrelease(SQXSCANHOLDS* hs);

// A child's action a join step asks for, then the step's own action `then`
// with the child's answer.
struct SQXCALL {
  SQLOP* kid;
  int32_t action;
  int32_t then;
};
// The row actions of a join step from `action` on: `rowaction(action,
// lastrc)` runs one and answers the step's result, having named in `next`
// the child's action it asks for (kid null: none).  That action runs here
// when the dispatcher would run it at once (sqxdirect), and the step goes on
// with its answer: an outer row that meets no inner row costs no frame.
// Otherwise the two frames (op, then) and (kid, action) are pushed.  The
// record moves of the scans read here stay held until it returns.
// `direct` runs a child's action here (by default with the scan's record
// move held: SQXDIRECTCALL) and ends, in `done`, what it took before the
// scans' holds are put back.
struct SQXDIRECTCALL {
  int32_t operator()(SQL_GCB* gcb, SQXSCANHOLDS* holds, const SQXCALL& call, int32_t rc) const {
    sqxscanhold(holds, call.kid);
    return sqxcall(gcb, call.kid, call.action, rc);
  }
  void done() const {}
};
template <class RowAction, class Direct = SQXDIRECTCALL>
int32_t sqxrows(SQL_GCB* gcb, SQLOP* op, SQXCALL& next, RowAction&& rowaction, int32_t action, int32_t lastrc,
                Direct&& direct = Direct{}) {
  SQXSCANHOLDS holds;
  int32_t rc;
  for (;;) {
    next = SQXCALL{};
    rc = rowaction(action, lastrc);
    const SQXCALL call = next;
    if (!call.kid) break;
    if (!sqxdirect(gcb, call.kid, call.action)) {
      sqxpush(gcb, op, call.then);
      sqxpush(gcb, call.kid, call.action);
      break;
    }
    lastrc = direct(gcb, &holds, call, rc);
    if (lastrc == SQX_RC_LATER) {
      // An interrupt stopped the child's rows: the frames take it.
      sqxpush(gcb, op, call.then);
      sqxpush(gcb, call.kid, call.action);
      break;
    }
    if (lastrc < 0) {
      rc = lastrc;
      break;
    }
    action = call.then;
  }
  direct.done();
  sqxscanrelease(&holds);
  return rc;
}

// Positioning by key.  CheckCorr (at open, for a correlated predicate
// that is an equality of a column with a subquery parameter, or an AND
// holding such equalities) selects the index whose first key part is such
// a column with the fewest key parts (none under NOXSRCOPT); RefreshCorr
// positions the table on the parameter's current value and gives the test
// of the whole predicate, which the step applies to the rows read (the key
// may hold the value cut), the outer row's values.  Both answer 0
// or a status.
int32_t CheckCorr(SQL_GCB* gcb, SQLOP* op, SRC* src);
int32_t RefreshCorr(SQL_GCB* gcb, SQLOP* op, SRC* src);

// The WHERE cache of an uncorrelated scan inside a correlated subquery:
// its rows that pass the WHERE are read once at open into a private
// temporary file (mode 0600, deleted when closed) and every rescan reads
// the file.  CacheWhereResult answers 0 also when the cache could not be
// made (a note; the scan then reads the table), a status for a broken
// step.  ReadWhereCache: 0 a row in the step's buf, 0x10001 the end, or
// 0x8001000F; RewindWhereCache 0 or 0x8001000F; FreeWhereCache 0.
int32_t CacheWhereResult(SQL_GCB* gcb, SQLOP* op, SRC* src);
int32_t ReadWhereCache(SQL_GCB* gcb, SQLOP* op, SRC* src);
int32_t RewindWhereCache(SQL_GCB* gcb, SQLOP* op, SRC* src);
int32_t FreeWhereCache(SQL_GCB* gcb, SQLOP* op, SRC* src);
// Record-level access (sqxsrcu.cpp).  sqxsrcu serves actions 14 to 26 for
// a statement block that is an ESDCB (vieweng 2) and answers message 484
// otherwise.  sqxsrcug is the start of a getrec in that mode: true when
// it answered (*result); sqxsrcur keeps the raw record of an accepted row
// for the row checks.
int32_t sqxsrcu(int32_t action, SQSTEP* u, SRC* src, int32_t lastrc);
bool sqxsrcug(SQSTEP* u, SRC* src, int32_t lastrc, int32_t* result);
void sqxsrcur(SRC* src, SQL_GCB* gcb);

// Makes `active` (copied; null or an AND without children clears it) the
// WHERE of the open table: 0 or the status of the engine or the restart;
// a negative status leaves the previous WHERE in force.
int32_t sqwnew(SQL_GCB* gcb, XO_FID* fid, SQLOP* active);

// The same for a WHERE stack of sqwpush: handed over as it stands (an AND
// of the clauses, not collapsed or normalised).
int32_t sqwhand(SQL_GCB* gcb, XO_FID* fid, SQLOP* stack);

// Statuses of the WHERE stack (sqwpush).
#define SQW_ST_ALLGONE 0x40003             // the origin's clauses were removed, none remain
#define SQW_ST_SOMEGONE 0x40004            // ... and others remain
#define SQW_ST_KEPT 0x40005                // nothing removed
#define SQW_ST_REPLACED 0x20040087         // the new clause replaced every earlier one
#define SQW_ST_ADDED 0x20040088            // the new clause was added to others
#define SQW_ST_UNDONE 0x2004008B           // the last clause was undone, others remain
#define SQW_RC_REFUSED ((int32_t)0x80040084)  // no clause accepted
// Typing of a clause.
#define SQW_RC_NEEDNUM ((int32_t)0x8004007B)   // a numeric operand was needed
#define SQW_RC_NEEDCHR ((int32_t)0x8004007C)   // a character operand was needed
#define SQW_RC_MIXED ((int32_t)0x8004007D)     // operands of mixed kinds
#define SQW_RC_NOMEM ((int32_t)0x8004007E)
#define SQW_RC_TOOLONG ((int32_t)0x8004007F)   // a concatenation longer than 32767
#define SQW_RC_TRUNCCMP 0x40082                // a truncated comparison of numbers made plain
#define SQW_RC_FNOTWHERE ((int32_t)0x8004008F)
#define SQW_RC_FFEWARGS ((int32_t)0x80040090)
#define SQW_RC_FMANYARGS ((int32_t)0x80040091)
#define SQW_RC_FARGCHR ((int32_t)0x80040092)
#define SQW_RC_FARGNUM ((int32_t)0x80040093)
#define SQW_RC_FMTWIDTH ((int32_t)0x80040095)
#define SQW_RC_FMTDEC ((int32_t)0x80040096)
#define SQW_RC_FMTCHRNUM ((int32_t)0x80040097)  // a character format on a number
#define SQW_RC_FMTNUMCHR ((int32_t)0x80040098)  // a numeric format on a character value
#define SQW_RC_INFNUM ((int32_t)0x80040099)     // an informat on a number
#define SQW_RC_NOFMT 1793
#define SQW_RC_NOFUNC 1794
#define SQW_RC_FEWARGS SQW_RC_FFEWARGS

// Pushes, replaces, undoes or clears a clause of the table's WHERE stack:
// flags 0x01, 0x02, 0x20, 0x40 the origin (0x20 when none), 4 replace the
// origin's last clause, 8 that and all its trailing ones; wh a parsed
// clause, an UNDO or CLR leaf, a SAME node over a clause, or null.  The
// clause is resolved against the table and typed first; an error leaves
// the table's WHERE unchanged.
int32_t sqwpush(SQL_GCB* gcb, XO_FID* fid, SQLOP* wh, int32_t flags);
// Resolution and typing (a type < 0 numeric of -type bytes, else the
// character length).
int32_t yowrslv(XO_FID* fid, SQLOP* t, SQL_GCB* gcb);
int32_t resolve_tree(SQL_GCB* gcb, SQLOP* t);
int32_t yowrnge(SQL_GCB* gcb, SQLOP* root);
int32_t asgn_name(SQLOP* t, XO_FID* fid);
int32_t asgn_func(SQL_GCB* gcb, SQLOP* t);
int32_t asgn_input(SQL_GCB* gcb, SQLOP* t, int32_t kind);
int32_t yowcfnc(SQL_GCB* gcb, SQLOP* flst, const char* name);
void yowrset(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* v);
int32_t pop_last(SQL_GCB* gcb, SQLOP* stack, int32_t origin);
int32_t pop_all(SQL_GCB* gcb, SQLOP* stack, int32_t origin);

// Hands the scan's WHERE (child 2, child 3 and a hash join's IN list) to
// the engine; 0 or -1.
int32_t stick_wh(SQL_GCB* gcb, SRC* src, SQLOP* op, SQSTEP* u, SQSTEP* subq);
// A column of a table as the engine and the row tests read it: a NAME
// leaf with the column's place, length and number in the record (other
// symbol leaves copied as they are).
SQLOP* sqxcolleaf(SQL_GCB* gcb, const SQLOP* from);
// A copy of `from` with every SUBP leaf replaced by the current value of
// the parameter in the correlation buffer of `subq`.
SQLOP* copysub(SQL_GCB* gcb, SQSTEP* subq, const SQLOP* from);
// 1 when the row in u's buffer breaks the table's declared order.
int32_t validation_fails(SRC* src, SQSTEP* u);
// 0 when the table is open with access mode bit `mode` (reopened when
// needed), 1 when the reopen failed.
int32_t fixmode(SQLDS* ds, int32_t mode);
