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
