// Access-control tables (storage kind 1): tables that many worker processes
// read and change at once.  Every operation on one runs inside a sync of
// the table: in the process the table's aclLock, between processes a sync
// request on its metadata file; when the request reports that another
// process changed the table, the row count and the delete map in memory
// are refreshed first (darefmd).  Rows are stored in the row encoding of
// dacur.h, which is no protection of their content.
//
// aclLock is a binary semaphore, not a mutex: a cursor that read rows for
// update keeps the table between two calls (until its write-back, a new
// position or its free), and those calls may come from other threads.
// Such a keep is bounded: a thread that waits for the table longer than
// the keeper's bound (the keeping open's timeout, or DA_ACLKEEPSEC when it
// has none) takes the table over; the keeper's write-back then answers
// 0x80000220 as without a read for update.  Reads for update take the
// exclusive sync, and the write-back ends it with a write-sync release, so
// that other processes see the change.
//
// An exit hook of the thread that has the table ends its sync when the
// thread ends while it has it.  The hook finds the table through the
// process's list of these locks, so a hook left behind by a keep that
// another thread ended does nothing.
//
// Locking: DA_ACLSEM.mutex guards the lock's fields; the process's list of
// locks has a mutex of its own, taken before a lock's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "dafio.h"
#include "dalist.h"
#include "dauio.h"
#include "hs.h"

struct DA_FCB;
struct DA_FID;
struct DA_FIDP;
struct DA_DMP;

// Seconds a cursor may keep the table between calls when its open sets no
// timeout.
#define DA_ACLKEEPSEC 60

struct DA_ACLSEM {
  DA_LIST link;           // in the process's list of these locks
  pthread_mutex_t mutex;  // guards what follows
  pthread_cond_t freed;   // signalled when the table is given back
  DA_FCB* fcb;
  int32_t held;           // 1 while an operation or a keeping cursor has the table
  int32_t tid;            // the thread of the operation that has it
  DA_FIDP* fid;           // the open that has it
  void* keeper;           // the cursor keeping it between calls, else null
  int64_t since;          // when the keep began (monotonic nanoseconds)
  int64_t bound;          // how long the keep may last (nanoseconds)
};

extern "C" {

// Made and destroyed with the table control block of an access-control
// table (dafcb.h, DA_FCBL_ACL).
hs_int32_t daacsinit(DA_FCB* fcb);
void daacsdestroy(DA_FCB* fcb);

// The sync: cmd DA_FDSYNCWR (exclusive) or DA_FDSYNCRD (shared) begins it
// (the lock, the thread's exit hook, the sync request with the open's
// timeout, the refresh when another process changed the table); DA_FDUNSYNC
// ends it (the end request, the lock, the hook) and answers the end
// request's status.  Another cmd gives 0x80000220.  A wait for the lock
// that outlasts the open's timeout gives 0x8000038b.
hs_int32_t daaclkm(DA_FIDP* fid, int32_t cmd);
// The exit hook: ends the sync the ending thread has on the open's table.
void daacexh(void* arg);
// Refreshes the row count and the delete map after another process's
// change: the data file's information block, the row header and the map.
hs_int32_t darefmd(DA_FCB* fcb);

// Slots of an access-control table's opens.
// delobs: 0x8000025b for a row outside 1 .. numobs.
hs_int32_t dadoamp(DA_FID* fp, hs_obsno_t obsno);
hs_int32_t daacgetdelmap(DA_FID* fp, DA_DMP** newdmp);
hs_int32_t daacreaddelmap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize);
hs_int32_t daacfreedelmap(DA_DMP* dmp);
// force: flag 1 writes the row header, 2 the column minima and maxima,
// 4 the index records, 8 the owner record; 0x8000022e for an input open.
hs_int32_t daacforce(DA_FID* fp, da_flags_t flags);

}  // extern "C"
