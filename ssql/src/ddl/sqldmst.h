// Table and index definitions (sqldmst.cpp, sqldmsta.cpp): the records and
// routines CREATE TABLE, CREATE and DROP INDEX and ALTER TABLE share.
// Everything goes through the data-set access layer (xo.h, xv.h, xik.h,
// xd.h), whose engines check the user's rights on every open, create,
// delete and rename.  Memory: the lists live in the statement pool.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "xo.h"

// One column of the table being built, in creation order.
struct VARLIST {
  VARLIST* next;
  NAMESTR nam;
  void* fidin;
  int32_t nvar0;    // the column's number in the source table, 0 for a new one
  int32_t drop;     // non-zero: the column is dropped
  int32_t sortn;
  char buffer[1];   // copies of the name and label of a column copied from a table
};

// One index of a table being rewritten.
struct KEYLIST {
  KEYLIST* next;
  char name[32];    // blank padded
  int16_t fill;
  int16_t namelen;
  int32_t flags;    // the index's key flags (2 unique)
  int32_t nvar;
  int32_t* var;     // column numbers in the new table, filled when defined again
  char (*varnm)[32];  // column names, blank padded
};

// Deletes the member of table leaf `t` of member type `type` (8
// characters), with the leaf's ALTER password when it has one; its name in
// *fn.  xddel's status.
int32_t sqldmdel(const SQLOP* t, const char* type, FNAME3* fn);

// Opens the table of leaf `t` (or the request as the caller set it when t
// is null) with the option text `opt` (terminated, or null) parsed under
// option class `env` (0: from the open mode); `dkr` clears the request's
// dkrptr.  0 opened, -1 failed, -2 no such table.
int32_t my_open(SQL_GCB* gcb, SQLOP* t, const char* opt, XO_FID** fid, XOPNSTR* opn, int32_t env, int32_t dkr);
// The leaf's option text as a terminated copy in the statement pool, or
// null when it has none.
const char* sqldmopt(SQL_GCB* gcb, const SQLOP* t);
// Applies column definition `cdef` to `nam` (`isnew`: a column made for
// it); 1 when it changes the column's type.
int32_t modify_var(SQL_GCB* gcb, SQLOP* cdef, NAMESTR* nam, int32_t isnew);
// The list entry of the column named (name, len), compared without regard
// to case, that is not dropped; null when none.
VARLIST* sqldmfind(VARLIST* head, const char* name, int32_t len);
// A new list entry with room for `extra` bytes of copied text.
VARLIST* sqldmvar(SQL_GCB* gcb, int32_t extra);
// The library reference without its trailing blanks, terminated.
void sqldmlib(const char* lib8, char out[9]);
// Two names of the same length whose letters match without regard to case.
bool sqldmsame(const char* a, int32_t alen, const char* b, int32_t blen);

int32_t cr_table(SQL_GCB* gcb, SQLOP* tree);
int32_t cr_index(SQL_GCB* gcb, SQLOP* tree, int32_t flag);
void dr_index(SQL_GCB* gcb, SQLOP* tree);
int32_t cr_view(SQL_GCB* gcb, SQLOP* tree);
int32_t alt_table(SQL_GCB* gcb, SQLOP* tree);
int32_t alt_modify(SQL_GCB* gcb, SQLOP* tree, XO_FID* fidin, VARLIST* varhead);
int32_t cons_uniq(SQL_GCB* gcb, SQLOP* tt, XO_IC* xoic);
int32_t cons_check(SQL_GCB* gcb, SQLOP* tt, XO_IC* xoic);
