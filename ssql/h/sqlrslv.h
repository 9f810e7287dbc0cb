// Name resolution: the first pass of a statement's compile.
//
// sqlrslv turns the parser's tree, where tables and columns are only names,
// into a tree whose table references point to open statement data sets or
// DICTIONARY tables, whose stored views stand spliced in, and whose column
// names are bound to symbols.  It runs, in order: the flattening of nested
// inner joins, the semantic pre-pass (sqlrsem), the table pass, the column
// pass (a scope stack per walk; subqueries of a select list get walks of
// their own after the walk that met them), the UPDATE SET check, the
// finishing of every data set and the row-id symbol of UPDATE and DELETE.
// The outcome is in `preprc` (bits of sqlgcb.h and sqlds.h); every bad name
// of a statement is reported in one walk.
//
// Scoping: in the select list, WHERE and ON a name is a column of the
// query's own sources, then of the enclosing queries', innermost first; in
// GROUP BY first a column of the own sources, then a select-list name; in
// HAVING and ORDER BY a select-list name comes before any column.  Names
// inside a stored view never see the queries around it.  A reference to an
// enclosing query is marked outer: flag SQL_SYMLF_CORR on a symbol leaf
// (column symbols of tables and DICTIONARY tables included), a negated
// `var` on a name leaf copied from a select list.  An unqualified name that
// matches nothing becomes ANAM for the assignment pass, also in the query
// of an INSERT.
// Set-operator columns pair by position, or with CORRESPONDING by name; the
// name comparison of CORRESPONDING respects case, every other one ignores
// it.
//
// Memory: everything made here lives in the statement's pools.  Locking:
// none; a statement belongs to one thread.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "xh.h"
#include "xo.h"

// The description of a view or in-line view (nodeinfo of VIEW and ILVW).
struct SQLVDESC {
  char name[32];
  int16_t namelen;
  char alias[32];
  int16_t aliaslen;
  int32_t print;  // 1: an in-line view written with an alias
  char owner[8];
  char group[8];
};

// One in-line view with an alias (SQL_GCB.sqlilvw).
struct SQLILVW {
  SQLILVW* next;
  SQLOP* which;
  int32_t tag;
  SQLVDESC vdesc;
};

// The nodeinfo of a set operator's output column (SWIT).
struct SQLSWIT {
  const char* name;  // the operator's display name
  int32_t arg;       // the column's position in the left operand, from 0
};

// One scope: a query step and the range of its sources.
struct FROMLEVEL {
  SQLOP* step;
  SQLOP* from;  // children i .. n-1 are the sources
  SQLOP* sort;  // a SORT's sorted query
  int32_t i;
  int32_t n;    // -1: no sources
  int32_t code;
};
typedef FROMLEVEL* fromlev;

#define SQL_FS_LEVELS 40  // level 0 is not used

// The scope stack of one walk of the column pass.
struct FROMSTACK {
  SQL_GCB* gcb;
  int32_t top;
  FROMLEVEL l[SQL_FS_LEVELS];
  FROMSTACK* next;
  SQLOP* tree;
};
typedef FROMSTACK* fromptr;

// The outside services name resolution calls; sqlrslvio swaps them (tests)
// and gives back the table in force.  Process-wide: swap while no
// statement is compiled.
struct SQLRSLVIO {
  // Tries a table reference as a stored view (sqlvin).
  int32_t (*vin)(SQL_GCB* gcb, SQLOP* ref, SQLDS* ds, XMPOOL* viewpool, void** viewhead, int32_t flag);
  int32_t (*linfo)(XHLINFO* info);
  int32_t (*find)(XO_FID* fid, const char* name, int32_t len, int32_t* varnum, int32_t ignored);
  int32_t (*name)(XO_FID* fid, int32_t varnum, NAMESTR** nv);
};
const SQLRSLVIO* sqlrslvio(const SQLRSLVIO* use);

// Tries the referenced member as a stored view: 0 when it is one (its
// query then stands in the tree in place of `ref`), the positive status
// SQL_RC_NOTVIEW when it is none, else an error status.
int32_t sqlvin(SQL_GCB* gcb, SQLOP* ref, SQLDS* ds, XMPOOL* viewpool, void** viewhead, int32_t flag);
#define SQL_RC_NOTVIEW ((int32_t)0x4006C)
#define SQL_RC_VIEWDEEP ((int32_t)0x8004006D)  // one view expanded more than 10 times

// preprc: a memory shortage.
#define SQL_PRE_NOMEM 0x10

void sqlrslv(SQL_GCB* gcb);
void flatten_inner_joins(SQL_GCB* gcb);
void rslv_tables(SQL_GCB* gcb);
void rslv_var(fromptr fs);
int32_t push_fs(fromptr fs, SQLOP* step, int32_t code, SQLOP* contrib);
// The first select-list item of `view` named `name` (its name leaf for an
// ASGN), or null; the match count goes to *retn, or without retn a second
// match gives warning 589.
SQLOP* find_name(SQL_GCB* gcb, const char* name, int32_t len, SQLOP* view, int32_t warn, int32_t* retn);
void rslv_view(SQL_GCB* gcb, SQLOP* t);
void rslv_update(SQL_GCB* gcb, SQLOP* t);
int32_t allvar_tabl(SQL_GCB* gcb, SQLOP* tobj, SQLDS* ds);
void sqlrsop(SQL_GCB* gcb, SQLOP* setop);
