// The semantic passes (ssql/src/sem/): resolution, the WHERE normaliser,
// tagging, assignment, typing, aggregates, subqueries and deferral, and the
// compile pipeline (sqlprep) that runs them in order and then hands the tree
// to the rewrite engine, the planner and code generation.
//
// Semantic passes after name resolution: tagging, calculated columns and
// typing.
//
// sqltagn gives every node of the statement tree the set of data-set bits
// its value depends on (SQLOP.tag), lists the names left unresolved and,
// at its last run, drops the calculated-column lists the assignment pass
// hung on the steps.  sqlasgn makes a symbol for every named select item,
// moves those lists up to the steps that read them, binds the names that
// name resolution left to it (ANAM, and XNAM for CALCULATED) per clause,
// fills view columns, lets set-operator columns inherit attributes, sets
// the outer-join source tag and checks INTO targets.
//
// Errors never stop a pass: they are logged (message group 3) and set
// bits of `preprc` (SQL_PRE_ERROR, SQL_PRE_WARN), so one statement reports
// all its faults.  Everything made here lives in the statement's pools.
// Locking: none; a statement belongs to one thread.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

// One name left unresolved (SQL_GCB.unresolved, SQL_GCB.uncalc): each list
// ascending, each name once.
struct SQLURSV {
  SQLURSV* next;
  char name[32];
  int16_t namelen;
};

// Flags of sqltagn.
#define SQL_TAGN_COMPLAIN 0x1  // list unresolved names
#define SQL_TAGN_DROP 0x4      // drop CLST and ALST lists
#define SQL_TAGN_CORRTAG 0x8   // outer references keep their symbol's tag
#define SQL_TAGN_TRAVDIR 0x10  // also visit nodes on entering

// Word 0 of SQL_GCB.freespace: the statement's SQL return code; this value
// means names were left unresolved.
#define SQL_RC_UNRESOLVED (-2)

// Symbol-leaf flag: written with CALCULATED.
#define SQL_SYMLF_CALC 0x40

void sqltagn(SQL_GCB* gcb, int32_t flags);
// Adds a name to the sorted list at `head` (once) and marks the statement
// in error.
void sqlursv(SQL_GCB* gcb, const char* name, int32_t len, SQLURSV** head);

void sqlasgn(SQL_GCB* gcb);

// The type pass: types every step (inner queries first), then an INSERT's
// values against its target columns.
void sqltype(SQL_GCB* gcb);
// Types the function call `t` (FLST): statistics, PUT and INPUT against
// the format registry, COALESCE, and library functions with their count
// and argument kinds.  A refused call keeps a WNAM name leaf.
void type_func(SQL_GCB* gcb, SQLOP* t);
// Matches an INSERT's values (VALUES rows, SET clauses or a query) against
// the target columns of `ins`, the target step; fills left-out values.
void type_insert(SQL_GCB* gcb, SQLOP* ins);
// The operator word of node code `code` from the catalog, at most 39
// characters, into the caller's 40 bytes; answers `text`.
char* type_msg(int32_t code, char* text);

// ------------------------------------------------ statistics and subqueries
// The aggregate pass: every SELECT with statistic calls becomes an AGGR
// step over a source step that holds its WHERE; the step's statistics go
// to TLST (slot 7), their summaries per argument to SLST (8) and DLST (9).
// HAVING becomes the AGGR's filter; a GROUP BY without statistics becomes
// an ORDER BY at the top of a statement and is dropped elsewhere.
void sqlaggr(SQL_GCB* gcb);

// SQLSYMLF.flags of a SYM in an output list: the column is demanded (the
// aggregate pass sets it on the columns it adds to a source).
#define SQL_SYMLF_DEMAND 0x1
// SQLSYM.symflags of a named select item whose expression holds a
// statistic.
#define SQL_SYMF_STAT 0x8

// One subquery of a statement, chained from SQL_GCB.subq: a tree that
// mirrors the nesting of the queries, the outermost query at its root.
// Lives in the statement pool and goes with the statement.
struct SQLSUBQ {
  SQLOP* q;          // the query node; for all but the root its SUBC
  SQLSUBQ* iq;       // first entry nested directly in this one
  SQLSUBQ* next_iq;  // next entry of the same outer entry
  SQLSUBQ* last_iq;  // last entry nested directly in this one
  SQLSUBQ* oq;       // the outer entry; null for the root
  SQLOP* ex;         // parent of the query node
  SQLOP* an;         // grandparent of the query node
  SQLOP* aggrobj;    // null
  int32_t ex_i;      // index of the query node in ex
  int32_t an_i;      // index of ex in an
  int32_t class_;    // SQL_SUBQ_ bits
};
typedef SQLSUBQ* qptr;

// SQLSUBQ.class_ bits.
#define SQL_SUBQ_AGGR 0x1    // the query is an AGGR step
#define SQL_SUBQ_CORR 0x2    // it holds an outer reference of its own
#define SQL_SUBQ_NOTTOP 0x4  // not the outer WHERE nor a top-level conjunct

// The subquery pass: builds the subquery list, turns = ANY and <> ALL into
// IN and NOT IN, wraps every subquery in a SUBC node and turns its outer
// references into SUBP parameters the SUBC node hands in.
void sqlsubq(SQL_GCB* gcb);

// ------------------------------------------------------------ deferral
// sqldfr rewrites every query level into plain steps: output lists hold
// only the columns their consumers demand, calculated columns are
// evaluated once where first needed, conditions sit as low as their
// meaning allows (table reads get them in engine form), empty filters and
// useless sorts go, and an ORDER BY over one table read may be handed to
// the table engine.  Errors are logged and set SQL_PRE_ERROR.
void sqldfr(SQL_GCB* gcb);
// Hands every SORT still in the tree to the table engine (dfr_sort) and
// clears nodeflags bit 0x20 of each node it handled; always 0.
int32_t sqlsortsrc(SQL_GCB* gcb);
// Hands SORT step `sort` over a table read to the table engine; when the
// engine takes the order, the node `sort` becomes the read.
void dfr_sort(SQL_GCB* gcb, SQLOP* sort);
