// Column views: an open table asked to hide some of its columns answers
// column and index questions from a view DA_CVB, a private list of the
// remaining columns renumbered from 1 without gaps, with the indexes that
// use no hidden column and, when the renumbering moved an indexed column,
// private key structures and per-column key tables with the new numbers.
// Views are snapshots taken when made; they live on a list (the table
// control block's cvblist), reference counted, and are shared when the
// same open asks for the same hidden columns again.
//
// Locking: the list of views is changed under the caller's serialisation
// of the open table; a view has no lock of its own and a shared view is
// read only.
#pragma once

#include <cstdint>

#include "dacol.h"
#include "daidx.h"
#include "hslist.h"

// View flags.
#define DA_CVB_OWNNAMES 0x1  // the view owns its index name array
#define DA_CVB_OWNKEYS 0x2   // the view owns its key tables and key structures

struct DA_CVB {
  DA_LIST list;          // in the list of views
  DA_FID* reffid;        // the open the view was made for
  uint32_t flags;        // DA_CVB_*
  int32_t refcount;
  int32_t ndrop;         // the hidden column numbers, in the caller's order
  int32_t* dnvar0;
  int32_t numvar;        // the remaining columns, renumbered
  DA_NAMESTR* vars;
  int32_t numindex;      // the remaining indexes
  U_SNAME* indexes;
  DA_KEYTAB** keytab;    // per new column number; followed by keystrs when owned
  DA_KEYSTR** keystrs;   // one per remaining index when owned, else null
};

// What a view is made from: an open table's columns and indexes.
struct DA_CVBSRC {
  DA_FID* fid;          // its queryicb answers the key structures
  int32_t nvar;
  DA_NAMESTR* vars;
  int32_t nindexes;
  U_SNAME* indexes;
  DA_KEYTAB** keytab;
};

// dagetcvb over any source: finds the view of src->fid on the list that
// hides the same columns, or makes one.
hs_int32_t dagetcvbsrc(DA_LIST* list, const DA_CVBSRC* src, int32_t ndrop,
                       const int32_t* dnvar0, DA_CVB** out);

extern "C" {

// Finds or makes the view of the open that hides the ndrop columns of
// dnvar0: 0 and the view; 0x80000220 for a hidden column number outside
// 1..nvar or given twice; 0x80000216 when an index's key column is not
// among the view's columns; 0x80000227 when memory is short (no view).
hs_int32_t dagetcvb(DA_LIST* list, DA_FID* fid, int32_t ndrop, const int32_t* dnvar0,
                    DA_CVB** out);
// Drops one reference; the last frees the view.
void dafreecvb(DA_CVB* cvb);

}  // extern "C"
