// The parallel loader: a producer appends many rows to an open table and
// every index of the table is kept current, while the producer goes on
// producing.  The producer makes a handle (plinit, plinit2), starts it,
// hands it rows (pladd, or plgbuf/plebuf pairs), stops it and terminates it,
// always through the handle's operation table (PLCBMT).
//
// Behind the handle the engine keeps a fixed pool of row buffers with a
// free queue and a full queue.  Worker threads take one full buffer at a
// time: one worker writes its rows to the table while the others sort the
// buffer's keys into one bin per index; a full bin is sorted and saved as a
// run in the index's spill file.  At stop the runs of each index are merged
// into its index file (unique indexes first; when a unique merge fails the
// unique indexes are cut back to the rows before the load and the other
// indexes are left as they were).  The first failure stops every thread,
// and every later call returns it.
//
// Locking: one producer thread calls the operations of a handle; they are
// not safe against each other.  The engine's own locks are described in
// qv/src/write/qvplint.h.  plinfo reads counters without a lock.
//
// The code is in qv/src/write/ (qvpllib.cpp, qvpleng.cpp, qvplv.cpp).
#pragma once

#include <cstdint>

#include "dagcb.h"
#include "hs.h"

struct DA_FID;
struct DA_KEYSTR;
struct IX_FILE_T;

// Statuses.
#define PL_RC_BADPARM ((int32_t)0x80000406)  // bad argument, end-buffer call out of order
#define PL_RC_NOMEM ((int32_t)0x80000407)    // no memory for the handle, buffers or bins
#define PL_RC_THREAD ((int32_t)0x80000408)   // a thread could not be started
#define PL_RC_NOFILE ((int32_t)0x8000040b)   // a run could not be saved in the spill file
#define PL_RC_MERGE ((int32_t)0x8000040c)    // the merge of an index's runs could not start
#define PL_RC_COND ((int32_t)0x8000038a)     // a mutex or condition failed
#define PL_RC_ASSERT ((int32_t)0x8000032c)   // an unexpected step
#define PL_RC_DUPKEY ((int32_t)0x80000523)   // a key is already in a unique index
#define PL_RC_INTR ((int32_t)0x8000051a)     // the load was cut short by the interrupt flag

// PL_PARMS flags: the in-memory sort of the index keys.
#define PL_QUICKSORT 0x1
#define PL_HEAPSORT 0x2

// The largest buffer count a handle takes; more are clamped to it.
#define PL_MAXNUMBUF 1024

// One index supplied by the caller of plinit2.
struct PL_IX {
  IX_FILE_T* ixfp;    // open for appending
  DA_KEYSTR* ixkstr;  // its key description
};

// The creation parameters.
struct PL_PARMS {
  int32_t flags;         // PL_QUICKSORT, PL_HEAPSORT; neither: SORT_ALGORITHM
  const char* memname;   // member name for messages
  int32_t namelen;       // at most 32
  DA_FID* dafid;         // the open table, opened for output
  PL_IX* ixfvec;         // plinit2: one per index of the table; else null
  int32_t numbuf;        // row buffers (1 .. PL_MAXNUMBUF)
  int32_t addsize;       // rows per add call (the value-partitioned loader)
  int32_t numthreads;    // worker threads wanted
  int32_t ixthreads;     // threads of the index layer per index file
  int* interrupt;        // the producer's stop flag
  double maxbinmem;      // bytes of the key bins; 0: INDEX_SORTSIZE
  double maxbufmem;      // bytes of the row buffers; 0: MAXIOBUF
  int32_t maxsegbin;     // most index segments per bin; 0: APPMAXSEGBIN
};

// What plinfo reports.
struct PL_INFO {
  hs_obsno_t numrows;  // the table's row count now
  int32_t numcols;
  int32_t numindex;
  int32_t numbuf;
  int32_t numused;     // most buffers out of the free queue at once
  int32_t numpassed;   // buffers posted full
  int32_t freewaits;   // waits for a free buffer
  int32_t fullwaits;   // waits for a full buffer
  int32_t ixconcur;    // always 0
  int32_t bufsize;     // bytes per buffer
  int32_t rowsperbuf;
};
typedef PL_INFO pl_info_t;

// A handle: an opaque pointer whose first word is its operation table.
struct PLCBMT;
struct PL_HANDLE {
  const PLCBMT* mt;
};

// The operation table, slots in order.
struct PLCBMT {
  // Ends the handle; a started handle is stopped first, the rows of the
  // buffer being filled are discarded.  abort 1 abandons the index files of
  // a type 1 handle instead of finishing them.
  int32_t (*plterm)(PL_HANDLE* h, int abort);
  int32_t (*pladd)(PL_HANDLE* h, const void* rows, int nrows);
  int32_t (*plstart)(PL_HANDLE* h);
  // Every row handed over is written and every index holds its keys, or
  // the failure is returned (PL_RC_INTR when the interrupt flag cut the load
  // short).
  int32_t (*plstop)(PL_HANDLE* h);
  void (*plinfo)(PL_HANDLE* h, PL_INFO* info);
  // The buffer to fill and its size in bytes.
  int32_t (*plgbuf)(PL_HANDLE* h, void** buf, int* size);
  // The buffer from plgbuf holds `bytes` bytes of whole rows.
  int32_t (*plebuf)(PL_HANDLE* h, int bytes);
};

extern "C" {

// A handle over the open table `fid` that opens every index of the table
// for appending itself and finishes them at term (type 1).  flags: the
// PL_PARMS flags.  0 and the handle, or a status and a null handle.
int32_t plinit(int flags, const char* memname, int namelen, DA_FID* fid, int numbuf, int addsize,
               int numthreads, int* interrupt, PL_HANDLE** handle);
// A handle over index files the caller opened (ixvec, one per index of the
// table in the table's order); they are added to, never finished (type 2).
// 0 and the handle, or a status (*handle left alone).
int32_t plinit2(int flags, const char* memname, int namelen, DA_FID* fid, PL_IX* ixvec, int numbuf,
                int addsize, int numthreads, int ixthreads, int* interrupt, PL_HANDLE** handle);

// The in-memory sort of the loader's bins from SORT_ALGORITHM: quick sort
// (57) when the value is a non-empty leading part of "QUICKSORT" (case
// counts), else heap sort (1).  An empty value counts as not set.
int32_t GetSortType(void);
// Option lookups with the loader's defaults when there is no option block
// or the option is not set: "MAXIOBUF" 33554432, "APPMAXSEGBIN" 32,
// "INDEX_SORTSIZE" 33554432.0; any other name -1.
int32_t GetIntParm(const char* name);
double GetDblParm(const char* name);

}  // extern "C"
