// Parallel group-select: a grouped query over one table (aggregates with
// or without GROUP BY, HAVING, ORDER BY and a WHERE clause the table layer
// takes) computed by the table layer's grouping engine while it scans the
// table, and read back by an XPGB step one grouped row at a time.
//
// The planner's pass (do_pgbcheck) calls, for each AGGR or SORT node:
// SQLpgb_classify; for 163 SQLpgb_check, then with a descriptor
// SQLpgb_prep, SQLpgb_setsym for each item of the node's OBJ list, and it
// rewrites the node into an XPGB step whose child 1 is an EXTL leaf
// carrying the descriptor.  The step (sqxxpgb) releases the descriptor at
// its close or term; on any failure before that the planner releases it
// with SQLpgb_free.
//
// A query that does not qualify is no error: the check answers status 0
// without a descriptor and the query is planned the ordinary way; with the
// planning trace (_PLAN) each rejection is written with its reason.  So is
// a table engine that refuses the grouped read (SQLpgb_prep answers its
// status with `refused` set): the planner then plans the ordinary way.
//
// Everything runs on the statement's thread; the descriptor and its
// arrays come from the statement's pool.
#pragma once

#include <cstdint>

#include "hslist.h"
#include "whgs.h"
#include "xh.h"

struct SQL_GCB;
struct SQLOP;
struct SQLSYM;
struct SQLDS;
struct NAMESTR;
struct XG_XVSTR;

// A format of a projected column (GS_colfmt, whgs.h).

// One projected column.
struct GS_ProjCol_t {
  u_slabel label;        // the item's label, blank-filled
  U_SNAME colname;       // the table column (or the aggregate's argument); "*" for COUNT(*)
  U_SNAME fname;         // the aggregate's name (8 characters for a DISTINCT form); len 0: a column
  U_SNAME alias;         // the alias when the item is one, else len 0
  PS_FuncTypes_t ftype;  // PS_FT_BLANK for a GROUP BY column
  SQLSYM* sym;           // the symbol after alias resolution (a column or a statistic)
  NAMESTR* np;           // the table column's description; null for COUNT(*)
  GS_colfmt prtfmt;      // the format written on the item (the alias's)
  GS_colfmt tblfmt;      // the format of the resolved symbol
};
typedef GS_ProjCol_t st_projcol;

struct GS_ProjList_t {
  int32_t cnt;     // projected columns
  int32_t nalias;  // how many of them are aliases
  GS_ProjCol_t* cols;
};
typedef GS_ProjList_t st_projlist;

struct GS_parsel_t {
  int32_t xtype;         // 163 XPGB, 165 XPJN
  SQLOP* tree;           // the SORT or AGGR node under test
  int32_t estnodes;      // descriptors needed: projected columns and HAVING-only aggregates
  GS_MainRec_t mrec;
  GS_ProjList_t projlist;
  GS_ColDesc_t* coldscts;  // estnodes entries, ncols used
  SQLSYM** colsyms;        // ngroupby GROUP BY symbols
  int32_t* grpbycols;      // ngroupby table column numbers
  int32_t* ordbycols;      // norderby signed 1-based positions
  void* fid;               // the table's open data set (XO_FID)
  SQLDS* ds;
  int32_t numooi;
  int32_t* ooi;  // output order: signed 1-based positions in the OBJ list
};
typedef GS_parsel_t st_parsel;

struct sqlpgb_t {
  SQL_GCB* gcb;
  GS_parsel_t parsel;
  SQLOP* aggr;
  SQLOP* proj;
  SQLOP* ordtree;
  SQLOP* grptree;
  SQLOP* havtree;
  SQLOP* whtree;
  SQLOP* xfmhavtree;
  XG_XVSTR* xgxvp;  // the step's compiled move, null when rows are copied whole
  SQLOP* src;
  SQLOP* table;
  int32_t lastrc;
  int64_t nread;
  SQLOP* join;
  SQLOP* from;
  SQLOP* postjoinwh;
  void* pllj;
  // Set by SQLpgb_prep when the table engine refused the description:
  // the query is then planned the ordinary way.
  int32_t refused;
  // The grouped read has delivered rows (or its end) since the table
  // engine was last given the description: a later open or reopen hands
  // it over again, so that the groups are computed afresh.
  int32_t spent;
};

#define SQLPGB_RC_ARG ((int32_t)0x8001000e)       // an argument out of range
#define SQLPGB_RC_INTERNAL ((int32_t)0x8001000f)  // an inconsistent descriptor or tree
#define SQLPGB_RC_FMTGRP ((int32_t)0x80040070)    // a formatted GROUP BY that cannot run here

// Statuses: 0 success, negative a status.
int32_t SQLpgb_classify(SQL_GCB* gcb, SQLOP* tree, int32_t* pgbtype);
int32_t SQLpgb_check(SQL_GCB* gcb, SQLOP* tree, int32_t flags, void** newpgb);
int32_t SQLpgb_getplist(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* objtree, int32_t* reject, int32_t* pfncnt);
// 1 when the part qualifies, 0 when not (a rejection is traced by the caller).
int32_t SQLpgb_check_grpcols(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* grptree);
int32_t SQLpgb_check_plist(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* grptree);
int32_t SQLpgb_check_orderby(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* ordtree);
int32_t SQLpgb_whcltree(SQLOP* tree);
int32_t SQLpgb_whclnode(SQLOP* node);
int32_t SQLpgb_checkhaving(SQLOP* tree, GS_ProjList_t* plist, int32_t* estnodes);
int32_t find_projlist(const GS_ProjList_t* plist, const SQLSYM* sym);

// Completes the descriptor and hands it to the table engine; *nvar = the
// projected columns.
int32_t SQLpgb_prep(void* vpgb, int32_t* nvar);
int32_t SQLpgb_setcoldesc(sqlpgb_t* pgb, int32_t use_prtfmt);
int32_t SQLpgb_sethaving(sqlpgb_t* pgb);
int32_t SQLpgb_xfmhaving(sqlpgb_t* pgb, SQLOP* tree, SQLOP** newtree);
int32_t SQLpgb_setgrpby(sqlpgb_t* pgb);
int32_t SQLpgb_setordby(sqlpgb_t* pgb);
int32_t SQLpgb_setfuncs(sqlpgb_t* pgb);
int32_t SQLpgb_setooi(sqlpgb_t* pgb);
// what 1: a GS_MainRec_t* through valp; 2: a GS_parsel_t*; 3: an int64_t
// row count.  Another `what`: 0x8001000e.
int32_t SQLpgb_getinfo(void* vpgb, int32_t what, void* valp);
void SQLpgb_free(void* vpgb);

// Turns the symbol of `node` (the OBJ item `vno`) into the result column
// of the grouped row (kind 9, the former symbol kept in pgbsym).
int32_t SQLpgb_setsym(void* vpgb, int32_t vno, SQLOP* node);

// The XPGB step function (actions of the executor's protocol).
int32_t sqxxpgb(int32_t action, SQLOP* op, int32_t lastrc);

// The join form: a grouped query over a join of two tables that the
// parallel join takes, computed by its join threads (the XPJN step).  The
// check and preparation answer as SQLpgb_check and SQLpgb_prep; on
// acceptance the join node carries a free-standing step record whose hook
// is the parallel join's handle.
int32_t SQLpgbjoin_check(SQL_GCB* gcb, SQLOP* tree, int32_t flags, void** newtok);
// 1 when the post-join WHERE clause `tree` over the two sources of the
// FROM list `from` can be evaluated by the join threads, else 0.
int32_t SQLpgb_checkjoinwh(SQLOP* tree, SQLOP* from);
int32_t SQLpgbjoin_prep(void* vpgb, int32_t* nvar);
// Releases the parallel-join handle a join-form descriptor holds.
void SQLpgbjoin_release(void* vpgb);
int32_t sqxxpjn(int32_t action, SQLOP* op, int32_t lastrc);
