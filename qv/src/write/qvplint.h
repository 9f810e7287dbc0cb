// The engine inside a parallel loader handle (qvpleng.cpp) and the plain
// loader's handle (qvpllib.cpp).
//
// Threads: the producer; the scheduler (a table with indexes) or the data
// saver (without); `numthread` workers; one merge thread per index of a
// merge pass.  All are made with pthread_create directly (no thread control
// block, no memory pool) and joined by the thread that made them.
//
// Locks: freeLock guards the free list and its counters; fullLock the full
// list and its counters; workLock curWork, stepno, numwait, numstart, gen and
// every change of rc.  The worker that advances to the next buffer holds
// workLock while it takes a full buffer and while it returns the last one,
// so fullLock and freeLock nest inside workLock, never the other way.  rc and
// the interrupt flag are read without a lock (atomically).  Each bin, run
// list and index file is touched by one thread at a time: a step for index k
// goes to one worker per buffer, and the step barrier orders the buffers.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dahelp.h"
#include "daidx.h"
#include "damdf.h"
#include "hslist.h"
#include "ixbld.h"
#include "qvpllib.h"
#include "sr.h"
#include "srfile.h"

// The end indication of the step protocol (a worker ends).
#define PL_RC_END 0x404
// Step actions.
#define PL_STEP_WRITE 1
#define PL_STEP_SORT 2
// Key flags: the index takes part in key sorting; a unique index.
#define PL_KF_SORTED 0x220
#define PL_KF_UNIQUE 0x1

// The header of one row buffer.
struct ROWBUF {
  HS_LIST list;
  int32_t offset;      // bytes filled
  int32_t nrows;       // rows; -1 marks the end buffer
  hs_obsno_t baseobs;  // row number of the first row, set when taken for work
  char* buf;
};

// One index of the load.
struct PERIX {
  int32_t rc;
  U_SNAME ixname;
  DA_KEYSTR* kstr;
  IX_FILE_T* fp;
  int32_t reclen;   // bytes per key record
  int32_t keylen;   // compared key bytes at the head of a record
  int32_t numkeys;  // records in the bin
  char* keybuf;     // the bin
  SR_SFILE* flist;  // saved runs
  SR_FILE* srfile;  // their spill file
  sr_sortfp_t sortfp;
  SR_PARMS sr_parms;
  // Not in the layout of the text: the key builder and whether the index
  // takes part in key sorting.
  SKB_KEY* skb;
  int32_t part;
};

// One unit of work of a worker.
struct STEP {
  int32_t action;  // PL_STEP_WRITE or PL_STEP_SORT
  int32_t nrows;
  hs_obsno_t stepobs;
  char* buf;
  PERIX* ix;  // PL_STEP_SORT
};

struct PL_PLCB;

// One thread.
struct PLTCB {
  pthread_t tid;
  PL_PLCB* plcb;
  PERIX* anchor;  // the index of a merge thread
  int32_t started;
};

// The loader control block of one handle (zero-filled at creation).
struct PL_PLCB {
  const PLCBMT* mt;
  std::atomic<int32_t> rc;
  int32_t itype;  // 1 the loader opened the index files, 2 the caller did
  int* interrupt;
  U_SNAME memname;
  DA_LIB* lib;
  DA_FID* fid;
  DA_IOCB* iocb;
  DA_XOEHEAD* xoehdr;
  DA_IOB iobvec[1];
  char* bufmem;
  size_t bufmemsize;
  int32_t numbuf;
  int32_t rowsperbuf;
  int32_t bufsize;
  std::atomic<int32_t> totalBufs;
  pthread_mutex_t freeLock;
  pthread_cond_t bufFree;
  HS_LIST freeList;
  int32_t freeWaiters;
  std::atomic<int32_t> freeWaitsTotal;
  int32_t freeCount;
  std::atomic<int32_t> freeUnused;
  pthread_mutex_t fullLock;
  pthread_cond_t bufFilled;
  HS_LIST fullList;
  int32_t fullWaiters;
  std::atomic<int32_t> fullWaitsTotal;
  ROWBUF* curFill;
  hs_obsno_t start_nobs;
  int32_t numindex;
  PERIX* ixvec;
  char* binmem;
  size_t binmemsize;
  int32_t ixthreads;
  int32_t maxsteps;
  int32_t keysperbin;
  int32_t ixconcur;
  sr_stype_t sortType;
  int32_t running;
  pthread_t stid;
  int32_t numthread;
  int32_t numwork;
  int32_t numstart;
  PLTCB* tcbvec;
  int32_t ntcb;
  int32_t numwait;
  ROWBUF* curWork;
  pthread_mutex_t workLock;
  pthread_cond_t workReady;
  int32_t stepno;
  // Not in the layout of the text: the step barrier's generation (a woken
  // waiter goes on only when the buffer changed), which mutexes and
  // conditions were made, and whether the saver or scheduler runs.
  int64_t gen;
  int32_t made;
  int32_t stidset;
};

// Bits of PL_PLCB made.
#define PL_MADE_QUEUES 0x1
#define PL_MADE_WORK 0x2

// The buffer plan of InitBuffers.
struct PL_BUFPLAN {
  int32_t numbuf;
  int32_t rowsperbuf;
  int32_t bufsize;
};
// The bin plan: segments per bin and key records per bin.
struct PL_BINPLAN {
  int64_t segments;
  int32_t keysperbin;
};

namespace qvpl {

// Sizes the row buffers of the table with header `x` and open blocking
// factor `openbf` (rows per block of this open) for `numbuf` buffers and
// the memory cap `maxbufmem` (0: MAXIOBUF): 0 and the plan, or
// PL_RC_BADPARM when the cap leaves a buffer without a row.
int32_t PlanBuffers(const DA_XOEHEAD* x, int32_t openbf, int32_t numbuf, double maxbufmem,
                    PL_BUFPLAN* plan);
// Sizes the bins: `segbytes` is the sum of idxsegsize x reclen over the
// indexes that take part; `maxbinmem` 0 means INDEX_SORTSIZE and
// `maxsegbin` 0 means APPMAXSEGBIN.  0, or PL_RC_NOMEM when a bin would
// hold more key records than a 32-bit count.
int32_t PlanBins(int64_t segbytes, int64_t idxsegsize, double maxbinmem, int32_t maxsegbin,
                 PL_BINPLAN* plan);

int32_t InitBuffers(PL_PLCB* p, const PL_PARMS* parms);
int32_t WaitFreeBuffer(PL_PLCB* p, ROWBUF** out);
void PostFreeBuffer(PL_PLCB* p, ROWBUF* b);
int32_t WaitFullBuffer(PL_PLCB* p, ROWBUF** out);
void PostFullBuffer(PL_PLCB* p, ROWBUF* b);
void FlushFull(PL_PLCB* p);
void PostShutdown(PL_PLCB* p, int32_t status);
int32_t WriteData(PL_PLCB* p, char* rows, int32_t nrows);
int32_t SortBuffer(PL_PLCB* p, PERIX* ix, char* rows, int32_t nrows, hs_obsno_t firstobs);
int32_t SortAndSave(PL_PLCB* p, PERIX* ix);
int32_t CleanIndex(PL_PLCB* p, PERIX* ix);
void* DataSaver(void* plcb);
void* Scheduler(void* plcb);
// Releases the bins and the buffer pool and destroys what InitBuffers made.
void FreeBuffers(PL_PLCB* p);

// The loader of a cluster partitioned by value (type 1 or 2, as the plain
// loader's creation): 0 and the handle, or a status (qvplv.cpp).
int32_t InitPVCB(int32_t type, PL_PARMS* parms, PL_HANDLE** out);
// The range-check threads of that loader for batches of `batch` rows over
// `members` members (1: the rows are routed on the producer's thread), and
// the threads a handle of it runs now.
int32_t PvRangeThreads(int32_t batch, int32_t members);
int32_t PvThreadsRunning(PL_HANDLE* h);

// The sort type a SORT_ALGORITHM value of `len` characters names.
int32_t SortTypeFor(const char* value, int32_t len);

// The status of the load now, and whether the interrupt flag is set.
inline int32_t Rc(const PL_PLCB* p) { return p->rc.load(std::memory_order_acquire); }
inline bool Interrupted(const PL_PLCB* p) {
  return p->interrupt && __atomic_load_n(p->interrupt, __ATOMIC_ACQUIRE) != 0;
}
inline int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > U_SNAMELEN ? U_SNAMELEN : n.len);
}

}  // namespace qvpl

namespace qvpllib {

// The plain loader over parms->dafid (type 1: it opens the indexes itself,
// type 2: the caller's parms->ixfvec): 0 and the handle, or a status.
int32_t InitPLCB(int32_t type, PL_PARMS* parms, PL_HANDLE** out);
// Finishes (abort: abandons) every index file of ixvec still held, storing
// the key statistics of each finished one in table `fid`: the last
// failure, 0 with abort.  `tag` names the caller in the log lines.
int32_t FinishIndexes(DA_FID* fid, int abort, int32_t numindex, PERIX* ixvec, const char* tag,
                      const U_SNAME& memname);

}  // namespace qvpllib
