// The sorted COPY TABLE (sqpcsort.cpp): the parallel sort scans and sorts
// the source from its partition files and hands the sorted rows, buffer by
// buffer, to StoreCallback, which writes them into the target's partition
// files.  When one sorted buffer can span several target partitions and
// the target's handle is an update open's, store threads write
// partition-bounded pieces of it in parallel at their final row numbers;
// otherwise (always for a member being made, which table storage writes
// only at its end) the callback appends the rows itself.
//
// Locking: SCOPY's `lock` guards the fields from `numstored` to `obsno`;
// the writes run outside it, each thread through its own write cursor
// positioned at its piece's first row.  Pieces never cross a target
// partition, and the target is grown beforehand so that every row exists.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "pps.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "xg.h"
#include "xo.h"
#include "xq.h"

// One member of the copy reached through its storage handle (information
// item 67 of its open data set).
struct FILESTR {
  XO_FID* fid;      // the open data set
  XQ_FID* xqfid;    // its storage handle
  DA_FID* dafid;    // the member's open table of table storage
  int32_t obslen;   // row length
  int32_t cei;      // encoding
  RYXOINFO info;    // the member's facts
  int32_t transfersize, transferfactor;
};
typedef FILESTR filestr_t;

// The source: its rows from startobs to endobs (0: to the end).
struct FRSTR {
  FILESTR file;
  int64_t startobs, endobs;
  int32_t nvar;
  bool packed;  // its row is its columns one after the other in column order
};
typedef FRSTR frstr_t;

struct TOSTR {
  FILESTR file;
};
typedef TOSTR tostr_t;

struct SCOPY;

// The compiled move of the columns of `src` packed one after the other in
// column order, looping over rows: 0 and *newxgp, or the status.
int32_t SetupTran(XO_FID* src, int32_t nvar, XG_XVSTR** newxgp);

// Prepares the sorted copy of `from` into `to` in the order of the
// `nby` columns `byvars` (negative: descending): 0 and *newccb, or the
// status (nothing kept).
int32_t SetupSorted(SQL_GCB* gcb, FRSTR* from, int32_t nby, const int32_t* byvars, TOSTR* to, SCOPY** newccb);
// Runs the sort, which stores the rows: 0 or the first failure (a store
// thread's, the sort's).
int32_t RunSorted(SCOPY* ccb);
// Ends the store threads and the sort and frees the control block; with
// `ok`, a target grown beyond the rows stored is cut back to them.  The
// status of that cut.
int32_t TermSorted(SCOPY* ccb, bool ok);

// Test hooks: the store threads, the rows stored and (up to `room`) each
// thread's rows of the last sorted copy of the process.
// Test hook: called with each piece before it is written (from the thread
// that writes it); a non-zero result fails the piece with that status.
void sqpcopypieces(int32_t (*observe)(int64_t obsno, int32_t numobs));
void sqpcopystats(int32_t* threads, int64_t* stored, int64_t* perthread = nullptr, int32_t room = 0);
