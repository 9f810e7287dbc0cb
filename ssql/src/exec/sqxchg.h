// The executor's change steps (INSERT, UPDATE, DELETE) and their undo:
// the step records, the paged lists they keep in row buffers, and the
// undo services the steps share.  Private to the SQL engine.
//
// Undo modes: 0 none (rejected rows are counted and reported), 1 take the
// changes back row by row (the ids of added rows, the before images of
// rewritten rows), 2 close the table with the abandon option and let the
// engine discard the statement's changes.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqxstr.h"
#include "xo.h"
#include "xv.h"

// Engine information items and the close and reopen modes of the undo.
#define SQX_INFO_RIDLEN 9      // the length of a row id
#define SQX_INFO_SHRGET 26     // the table's sharing flags (XHSHRSTR)
#define SQX_INFO_SHRSET 27     // the sharing flags written
#define SQX_INFO_ABANDON 61    // non-zero: the engine abandons changes at an abandon close
#define SQX_CLOSE_ABANDON 1024
#define SQX_REOPEN_UPDATE 0x4408

// Undo policies of the options (opt.undo).
#define SQX_UNDO_REQUIRED 0
#define SQX_UNDO_NONE 1
#define SQX_UNDO_OPTIONAL 2

// A paged list of fixed-length entries in a row buffer: the first 8 bytes
// of every page count its entries.
struct CTL {
  SQXBCTL* ctl;
  char* page;    // the current page's payload
  char* offset;  // where the next entry goes
  int64_t maxx;  // entries a page holds
  int64_t leng;  // entry length
};

struct INS {
  SQLDS* ds;
  XO_PARMS xop;
  XO_FID* fid;
  XV_PUT* xvp;
  int32_t type;  // 1 VALUES, 2 SET, 3 SELECT
  SQSTEP* slct;
  SQLOP* slop;
  char* buf;
  CTL rid;
  CTL obs;
  SQXLIMIT outobs;
  int32_t setn;
  char blank;
  int32_t undo;
  int32_t onepass;
  int64_t errors;
};

// UPD_IMAGE is the same paged list as CTL under the UPDATE step's names.
struct UPD_IMAGE {
  SQXBCTL* ctl;
  char* page;
  char* off;
  int64_t len;
  int64_t n;
};

struct UPD {
  UPD_IMAGE before;
  UPD_IMAGE update;
  XO_PARMS xop;
  SQXLIMIT outobs;
  XO_FID* fid;
  XV_PUT* xvp;
  XV_PUT* bixvp;
  XV_GET* bixvg;
  char* buf;
  char blank;
  SQLDS* ds;
  int32_t undo;
  int32_t onepass;
  int64_t errors;
};

// Decides the undo mode and the one-pass flag of a change of `ds` (what:
// "INSERT" or "UPDATE"): 0, or 1 when the statement cannot go on (reported).
int32_t sqxundo(SQL_GCB* gcb, SQLDS* ds, const char* what, int32_t* mode, int32_t* onepass);
// Takes back the rows an INSERT added (their ids in ins->rid).
void undo_em(INS* ins);
// Restores the before images of an UPDATE, newest first.
void undo_upd(SQL_GCB* gcb, UPD* upd);
// The summary of a change that went on past rejected rows (msg 674 for an
// insert, 676 for an update), logged as one message.
void sqxunms(int32_t msg, const char* lib, const char* mem, int32_t memlen, int64_t attempt, int64_t reject);
// Closes the table with the abandon option (a failure only logged) and
// clears its handle in the statement's table.
void sqxabandon(SQLDS* ds, XO_FID** fid);

// Paged lists: started on a new row buffer of one memory page with entries
// of `leng` bytes (at least 1): false when the page cannot hold one entry.
bool sqxctlini(SQSTEP* step, int64_t leng, SQXBCTL** ctl, char** page, char** off, int64_t* maxx);
// Makes room for the next entry: when the current page is full the next
// page is taken (its count 0, *off after it).  false when no further page
// can be had: nothing may then be written past the list.
bool sqxctlroom(SQXBCTL* ctl, char** page, char** off, int64_t maxx);
// Counts the entry just written at *off, marks its page written and moves
// *off on.
void sqxctlput(SQXBCTL* ctl, char* page, char** off, int64_t leng);
// The entry count of a page.
int64_t sqxctlcnt(const char* page);
// Adds the table's current record through its fast-path writer; a
// non-zero answer goes through the layer's status recorder (operation 4).
int32_t sqxfpadd(XO_FID* fid);
// Gives the table being made by CREATE TABLE AS (`crt`, the step's
// state) the order of its input t's rows (at most 127 keys, descending
// ones negated): 0 when there is no order to record, else the status of
// storing it.
int32_t crta_sort(SQL_GCB* gcb, void* crt, SQSTEP* t);
// The OUTOBS check of a change step: true when the limit is reached.
bool sqxchglim(SQL_GCB* gcb, SQXLIMIT* outobs);
// The count message of a change: `many` for 2 or more rows, `one`, `none`.
void sqxchgmsg(const SQLDS* ds, int64_t nobs, int32_t many, int32_t one, int32_t none);
