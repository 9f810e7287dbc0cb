// One SQL statement from its text to an executable plan.
//
// sqlstmt parses the text of one statement into the statement's tree
// (yow.tree).  sqlprep runs the compile passes over it in their fixed
// order: name resolution, WHERE normalisation, tagging, assignment, typing,
// aggregates, subqueries, deferral, a second normalisation, the rewrite
// engine's inspection, planning, sort sources and code generation; it stops
// at the first interrupt or stopping error.  sqlpreprw is sqlprep for the
// statements the rewrite engine may replace: it materialises the
// replacement and plans it.  The statement (SQL_GCB) belongs to the caller,
// who makes and releases it; everything made here lives in its pools.
//
// sqlclos closes every table and external open a statement holds;
// sqldsclose and sqldscheck manage one of its data sets.
//
// Locking: a statement is used by one thread at a time; nothing here locks
// (the parse itself runs under the parser's lock).
#pragma once

#include <cstdint>

#include "sqlgcb.h"

struct SQLURSV;
struct FNAME3;

// Phase flags of sqlprep and sqlpreprw.
#define SQL_PREP_TYPEONLY 0x1  // no first WHERE normalisation; end after typing
#define SQL_PREP_TOAGGR 0x2    // end after the aggregate pass (sqlpreprw: no rewrite)
#define SQL_PREP_FROMSUBQ 0x4  // start at the subquery pass
#define SQL_PREP_FROMPLAN 0x8  // start at planning

// preprc bit the pipeline sets besides SQL_PRE_WARN, _ERROR, _STOP
// (sqlgcb.h) and reads besides SQL_PRE_TABLES (sqlds.h).
#define SQL_PRE_REWRITE 0x100 // the rewrite engine made replacement statements

// The neighbours the pipeline hands a statement to after its semantic
// passes: the rewrite engine's inspection, the planner, the sort sources
// and the code generator.  sqlprepio() swaps the table for a stand-in
// (tests) and gives back the one in force; the swap is process-wide: make
// it while no statement is compiled.
struct SQLPREPIO {
  int32_t (*inspect)(SQL_GCB* gcb, SQL_RWE** rwe);
  int32_t (*plan)(SQL_GCB* gcb);
  int32_t (*sortsrc)(SQL_GCB* gcb);
  int32_t (*cg)(SQL_GCB* gcb);
};
// The table in force before the call; a non-null `use` replaces it.
const SQLPREPIO* sqlprepio(const SQLPREPIO* use);

// Parses one statement of `query` (NUL-terminated; null goes on after the
// statement parsed last) under the grammar variant of the statement's
// options.  *more: whether more statements follow; *synerr: the parser's
// status (0 on success, and then the tree is in yow.tree).  `retquery`
// (may be null) receives the parser's message text; without it the text
// of a failed parse is logged and freed.
void sqlstmt(SQL_GCB* gcb, char* query, int32_t* more, int32_t* synerr, char** retquery);

// Runs the compile pipeline under the phase flags; returns preprc, or 4
// when the statement was interrupted or must stop.
int32_t sqlprep(SQL_GCB* gcb, int32_t flags);

// sqlprep with the rewrite hook; returns preprc.
int32_t sqlpreprw(SQL_GCB* gcb, int32_t flags);

// Reports the names of `list` as one log line headed by message `msgno` of
// group 3.
void say_unresolved(SQL_GCB* gcb, SQLURSV* list, int32_t msgno);

// Prints the execution methods of the plan tree below `op`, indented by
// `lvl`; a heading at level 0.
void say_method(SQL_GCB* gcb, SQLOP* op, int32_t lvl);

// Closes every open table and external open of the statement; the lists
// stay.  `disp` is 0.
void sqlclos(SQL_GCB* gcb, int32_t disp);

// Unlinks `ds` from the statement's data sets and closes its table; a data
// set not in the list changes nothing.  The statement's count of numbers
// goes down only when `ds` held the newest one: a number still in use is
// never handed out again.
void sqldsclose(SQL_GCB* gcb, SQLDS* ds);

// The statement's open data set of that libref (blank: the thread's default
// library) and member name (any case), or null.
SQLDS* sqldscheck(SQL_GCB* gcb, const FNAME3* fname);
