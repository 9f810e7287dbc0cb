// The join steps (ssql/src/join/): merge and nested loop over one step
// machine (sqxjoin), hash (sqxjhsh), index (sqxjndx) and spool (sqxstj).  They
// are executor steps and use its buffers and dispatcher.
//
// What the merge join (sqxjm) and the nested-loop join (sqxjsl) share: the
// run buffers their inputs are spooled into, the answers to the executor's
// standard actions, the assembly of an output row, padded rows, the resume
// points after a subquery, and the pairing of an outer group with inner
// batches.
//
// The nested loop is the merge join with the whole of each input as one
// key group: its kind has no key comparison and no group boundary, so the
// same machine serves both.
//
// A run page (payload of an XBUF page): a 32-bit record count, 4 unused
// bytes, then slots of `bufsiz` bytes.  An input writes its row straight
// into the slot its `buf` points at; when that input's unmatched rows are
// kept, the byte right after the row is its matched indicator.
//
// Everything runs on the statement's thread inside the dispatcher.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"

// One input of a join.
struct JMSTREAM {
  int32_t eof;
  int32_t lastrc;     // the answer to the first read (diagnostics)
  char* pagecurr;     // the current run page (its payload)
  int64_t bufsiz;     // slot size
  int64_t off;        // offset of the next slot to write or visit; 8 is the first
  int64_t maxrecs;    // slots per page
  int64_t bufallocs;  // pages taken for writing
  int64_t rec_i;      // records of the current page visited
  int64_t grp_rec_i;  // records of the group visited
  int64_t grprecs;    // records of the group stored
  int32_t ctlflags;   // wrap flag for writing from page 1
  SQXBCTL* ctl;
  char* grpbuf;       // the group's key row
  char* mbuf;         // this input's row of missing values
  char* saved_buf;    // the row that ended the group
  char* saved_src;    // source entry kept while it points at a missing row
  int32_t brk_dtectd; // a row of another key waits in saved_buf
  int64_t grpbgn;
  SQSTEP* step;       // the input's step record
  int32_t sort_step;  // a SORT input, read in place after its first row
  int32_t first_rec;  // its first row still goes through the dispatcher
};

// A join step's private state.
struct JM {
  char resume;  // '1'..'4': where a subquery stopped the row's assembly
  int32_t state;
  int32_t dirty;  // the current outer page holds indicators not yet marked written
  JMSTREAM outer;
  JMSTREAM inner;
  int32_t jointype;  // 0 inner, 1 inner rows kept, 3 both kept
  int32_t tuples_out;
  int32_t buf_id[2];  // source entries of the outer and inner rows
};

// What tells the two steps apart.
struct SQXJKIND {
  bool keyed;        // key comparison, group boundaries and SORT inputs
  bool free_at_close;
  int32_t msg_resume;    // an unknown resume byte
  int32_t msg_reopen;    // reopn cannot restart a run
  int32_t rc_reopen;
  int32_t msg_state;     // getrec in an unknown state
  int32_t msg_reread;    // reading the outer run cannot restart at page 1
  int32_t msg_nextpage;  // the next outer page of a group is missing or empty
  int32_t msg_wrnext;    // no page to go on writing the outer run
  int32_t msg_scanpage;  // the next outer page is missing in the unmatched scan
  int32_t msg_joinflag;  // a join flag that is no join kind
  int32_t msg_fit_outer; // a row does not fit in a page
  int32_t msg_fit_inner;
  int32_t msg_action;    // an action the step does not answer
  int32_t msg_restart;   // the outer run cannot restart for a new group pair
};

// The step machine of both joins.
int32_t sqxjrun(const SQXJKIND& kind, int32_t action, SQLOP* op, int32_t lastrc);

// A condition of a join step under the join's missing-value rule (the
// statement's ANSI switch set from joinflag bit 8 for the evaluation):
// 0 true, 2 false, 3 suspended for a subquery, negative an error.  With
// `resumed` the suspended condition's result is taken instead.
int32_t sqxjcond(SQSTEP* u, SQLOP* cond, bool resumed);

// The values of a joined row from the current rows (source entries as the
// step's plan sets them), from resume point `from` ('1' a new row, '2' the
// join condition, '3' the residual condition, '4' the output assignments):
// the assignments the conditions need (child 5), when `conds` the join
// condition (child 3) and the residual one (child 2) with the statement's
// missing-value switch set to joinflag bit 8, then the output assignments
// (child 6).  0 the values are ready (the caller moves the row), 2 the pair
// is dropped, 3 suspended for a subquery (*resume holds the point), -3 an
// evaluation failed or returned a negative result: the pair never passes.
int32_t sqxjasm(SQLOP* op, SQSTEP* u, char from, bool conds, char* resume);

// Shared routines.  openrf prepares one input's run (whichsrc 0 outer,
// 1 inner) and stores a negative code through *lastrc on failure.
void openrf(const SQXJKIND& kind, SQL_GCB* gcb, JMSTREAM* s, SQLOP* srcpair, SQSTEP* u, SQSTEP* in,
            int32_t whichsrc, int32_t* lastrc);
// The missing-value row of the outer (0) or inner (1) input: 0, -4, -3.
int32_t get_mbuf(SQL_GCB* gcb, JM* jm, int32_t mbufsrc);
// Moves to the next stored outer record of the current page.
void update_o_ptrs(JM* jm, SQSTEP* u, SQSTEP* outer);
// The inner page is used up but the outer page is not: the inner goes back
// to its page's start and the next outer record meets it.
void n_endof_orfpg(SQL_GCB* gcb, JM* jm, SQLOP* op);
// Releases both runs (jm may be null).
void free_all(JM* jm);

// Merge-join specifics (sqxjm.cpp).
int32_t joincomp(SQSTEP* u);
int32_t ctrlbrk(SQLOP* op, int32_t which_reln);
int32_t get_sort_rec(SQL_GCB* gcb, JM* jm, SQSTEP* sortstep, int32_t whichsrc, int32_t* p_lastrc);
