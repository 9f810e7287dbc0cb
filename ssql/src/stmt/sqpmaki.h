// The indexes of a table whose rows were stored outside the loader (the
// sorted COPY TABLE): every index, defined and still empty, is filled in
// one scan of the table by the parallel sort, which hands each index its
// keys in key order (sqpmaki.cpp).
//
// Locking: sqpmaki runs in the statement's thread; the sort calls the
// output routine from its own threads, one call per index buffer, so each
// index's counters are changed by one thread at a time.
#pragma once

#include <cstdint>

#include "dagcb.h"
#include "daidx.h"
#include "hslist.h"
#include "ixbld.h"

struct SQL_GCB;
struct TOSTR;

// One index being filled.
struct IXCB {
  U_SNAME memname;      // the table's member name (for messages)
  IX_FILE_T* fp;        // open for appending; null once finished or never opened
  U_SNAME name;         // the index name
  DA_KEYSTR* kstr;      // its key structure
  int64_t numobs;       // keys added so far
  DA_KEYSTAT keystat;   // gathered while finishing
  int32_t rc;           // the index's own status
  // The first failing sorted add, logged by the statement's thread.
  int64_t failobs;
  int32_t failnrec, failtno;
};
typedef IXCB ixcb_t;

// Fills the `numindex` indexes named in `ixnames` of the open table `fid`
// in one scan: 0, a failure status (every index opened is then dropped),
// 515 when a finished index does not cover every row, or 0x80000407.
// `interrupt` is the statement's stop word.
int32_t sqpmaki(const U_SNAME* memname, DA_FID* fid, int32_t numindex, const U_SNAME* ixnames, int32_t* interrupt);

// The indexes of the copy's target after a sorted copy: 0 or 0x80010005
// (the cause as substitution text, "Index creation failed on ..." logged).
int32_t MakeIndexes(SQL_GCB* gcb, TOSTR* to);
