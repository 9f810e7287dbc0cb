// The row-lock manager of the record-level server: single rows of a member
// locked by the many connections of the process against each other.
//
// Each member with row locks has one lock control block (PLM_LCB) and one
// lock file: a partitioned file of table storage over the library's metadata
// paths, named "<member>_<type>.lmt" (the member name as given, the type
// without trailing blanks).  The file holds a 12-byte header {16384, 2048,
// 37} and then 16384-byte block vectors, one per block of 2048 rows that
// holds a lock, with the owner of each row (the identity of the owning
// handle, 0 when free).  The map from block to vector lives only in the lock
// control block's hash; the file means nothing outside the running process
// and is emptied whenever the process makes the member's lock control block.
// Vectors of blocks that no longer hold a lock stay in the file and are
// reused for the next block that needs one.
//
// Every user of a member opens its own handle (PLM_LMT, plmopen) and locks
// and unlocks ranges of row numbers through it.  On a conflict a handle
// waits, waits up to a deadline, skips the owned rows or fails at once, as
// it was opened to do; a handle opened with none of the four conflict bits
// fails at once.  The handle keeps the list of the rows it holds; the list
// never holds a row twice, so it equals the rows the file names it owner of.
// A lock call that stops with part of its range locked undoes the rows it
// locked itself (rows the handle held before the call stay held); when that
// undo fails the lock table is marked damaged and refuses every later lock
// and unlock.
//
// Locking (outermost first):
//   the global mutex PLMGCB->lock: the list of lock control blocks and their
//     reference counts (plmopen, plmclose) and plmhold;
//   a block record's `lock`: one thread at a time reads and changes the rows
//     of that block; held for a whole step and across the steps of one call
//     on the block, released between blocks, while waiting on `waiting` and
//     at the end of a call;
//   `hashlock` of a lock control block: read-held for each step and by the
//     owner look-ups, write-held briefly to add or free a hash entry;
//   `iolock` of a lock control block: every read and write of the lock file
//     (a descriptor of table storage is used by one thread at a time);
//   `dblock` of a lock control block guards its list of block records, and
//     the pool mutex PLMGCB->dblock nests inside it; neither is held while
//     another lock is taken.
// Any thread may call any operation on any handle, but two threads must not
// use one handle at the same time (its list and block record are not
// guarded); plmowned is the exception and may run beside the handle's other
// calls.  The trace file is written under these locks, without one of its
// own.
//
// The code is in qv/src/rl/plmlib.cpp.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dafio.h"
#include "dalib.h"
#include "darc.h"
#include "hs.h"
#include "hslist.h"

// Statuses.
#define PLM_RC_SKIPPED ((int32_t)883)              // not an error: owned rows were skipped
#define PLM_RC_TIMEOUT ((int32_t)0x80000370)       // the deadline passed while waiting for a row
#define PLM_RC_CONFLICT ((int32_t)0x80000372)      // a row is owned by another handle
#define PLM_RC_DAMAGED ((int32_t)0x80000374)       // the lock table is damaged
#define PLM_RC_NOLMT ((int32_t)0x8000037B)         // no lock table of the member in the process
#define PLM_RC_COND ((int32_t)0x8000038A)          // a condition could not be made or waited on
#define PLM_RC_NOMEM ((int32_t)0x80000407)         // memory exhausted
#define PLM_RC_NOTRACE ((int32_t)0x80000408)       // the trace file could not be opened
#define PLM_RC_ASSERT ((int32_t)0x8000032C)        // inconsistent state

// Open flags (PLM_OSTR flags).  The conflict bits are tested in the order
// 0x08, 0x01, 0x02, 0x04; the first one set decides, none set fails at once.
#define PLM_WAIT 0x01      // wait until the block changes, without limit
#define PLM_TIMEWAIT 0x02  // wait until the block changes or `timeout` seconds have passed
#define PLM_SKIP 0x04      // skip the owned rows and lock the rest (883)
#define PLM_NOWAIT 0x08    // fail at once
#define PLM_EXISTING 0x10  // open only a lock table that already exists in the process

// The lock file.
#define PLM_VECSIZE 16384   // bytes of a block vector
#define PLM_OBSPERVEC 2048  // rows per block
#define PLM_HASHENT 37      // hash buckets
#define PLM_HDRSIZE 12

// The identity of a handle as the lock file stores it (the handle's
// address; 0 for a free row).
typedef uint64_t plm_ownid_t;
static_assert(sizeof(void*) == sizeof(plm_ownid_t));

typedef char plm_name_t[12];  // 8 characters used

// Open parameters, copied into the handle.  resname and restype are read
// only by plmopen; lib must live as long as the handle.
struct PLM_OSTR {
  DA_LIB* lib;          // the member's library
  U_SNAME* resname;     // the member name
  const char* restype;  // the member type, 8 characters
  uint32_t flags;       // PLM_WAIT ... PLM_EXISTING
  int32_t timeout;      // seconds, with PLM_TIMEWAIT
  void* ownid;          // the caller's owner id, reported to others on a conflict
  int32_t conid;        // connection id, for the trace
  char conuser[8];      // user name, for the trace
};
typedef PLM_OSTR plm_ostr_t;

// Where a lock call stopped and who owned the row there.
struct PLM_CINFO {
  hs_obsno_t recno;  // the row where the call stopped
  void* ownid;       // the ownid of the owning handle's open parameters, or null
};
typedef PLM_CINFO plm_cinfo_t;

// The header of the lock file (host byte order).
struct PLM_HEAD {
  int32_t vecsize;
  int32_t obspervec;
  int32_t hashent;
};
typedef PLM_HEAD plm_head_t;
static_assert(sizeof(PLM_HEAD) == PLM_HDRSIZE);
static_assert(offsetof(PLM_HEAD, vecsize) == 0);
static_assert(offsetof(PLM_HEAD, obspervec) == 4);
static_assert(offsetof(PLM_HEAD, hashent) == 8);

// A block vector: the owner of row r of block b is ownid[r - 1 - 2048 * b].
struct PLM_VEC {
  plm_ownid_t ownid[PLM_OBSPERVEC];
};
static_assert(sizeof(PLM_VEC) == PLM_VECSIZE);

// A hash entry: the place of a block's vector in the lock file.
struct PLM_HTENT {
  HS_LIST list;        // link in a bucket or in freehte
  int64_t offset;      // file offset of the vector; -1 before one is written
  int32_t numlocked;   // locked rows of the block
  int64_t blkno;
};
typedef PLM_HTENT plm_htent_t;

// A block record: the block lock of one block in use (pooled).
struct PLM_DBLK {
  HS_LIST list;             // link in dblks or in the pool
  int32_t refcount;         // handles using the record (under dblock)
  int64_t blkno;
  int32_t waiters;          // threads waiting on `waiting` (under lock)
  pthread_mutex_t lock;     // the block lock
  pthread_cond_t waiting;   // signalled when the block changes (monotonic clock)
  pid_t locktid;            // thread holding lock, 0 when none
};
typedef PLM_DBLK plm_dblk_t;

// The lock control block of one member.
struct PLM_LCB {
  HS_LIST list;             // link in PLMGCB->lcbs
  U_SNAME resname;
  plm_name_t restype;
  int32_t refcount;         // open handles (under the global mutex)
  int32_t flags;            // PLM_LCB_DAMAGED
  DA_LIB* lib;
  DA_FD* lfd;               // the lock file
  pthread_mutex_t applock;  // made and destroyed with the block, not taken here
  int64_t hdrOff;           // offset of the header, -1 until written
  PLM_HEAD hdr;
  pthread_mutex_t dblock;   // guards dblks
  HS_LIST dblks;            // block records in use
  pthread_rwlock_t hashlock;
  HS_LIST* hashtable;       // PLM_HASHENT bucket heads
  HS_LIST freehte;          // entries of emptied blocks, with their offsets
  pthread_mutex_t iolock;   // every read and write of lfd
};
typedef PLM_LCB plm_lcb_t;
#define PLM_LCB_DAMAGED 0x1

// A lock-table handle.
struct PLM_LMT {
  pid_t waittid;          // not set by the operations
  PLM_LCB* lcb;
  uint32_t flags;         // PLM_LMT_HOLD
  int32_t numlocked;      // rows in lockvec
  int32_t numalloc;       // capacity of lockvec
  hs_obsno_t* lockvec;    // the rows held, in the order they were locked
  PLM_DBLK* dblk;         // the block record whose lock a call holds, else null
  PLM_OSTR ostr;
  int stop;               // set by plmstop (atomic): a wait for a row gives up
};
typedef PLM_LMT plm_lmt_t;
#define PLM_LMT_HOLD 0x1  // the handle's user holds the global mutex (plmhold)

// The process's global block.
struct PLM_GCB {
  pthread_mutex_t lock;     // the global mutex
  HS_LIST lcbs;
  pthread_mutex_t dblock;   // guards dblkpool
  HS_LIST dblkpool;         // free block records
  pthread_key_t veckey;     // each thread's vector buffer (FreeVector at thread end)
  int veckeymade;           // 1 once veckey exists (key 0 is valid)
  FILE* log;                // the trace, or null
};
typedef PLM_GCB plm_gcb_t;

extern "C" {

// The global block, null until plminit.
extern PLM_GCB* PLMGCB;

// Makes the global block once (a later call returns 0).  With the yes/no
// option PLMTRACE set in the process option block, opens "plmlib.log" in
// the working directory for writing, truncated, never through a symbolic
// link: 0x80000408 when it cannot be opened.  0x80000407 without memory or
// thread key.
int32_t plminit(void);
// Frees the pooled block records, the global mutexes, the trace and the
// global block; lock control blocks and the thread key are left alone.
void plmterm(void);

// Opens a handle on the member's lock table, making the lock control block
// (and emptying or creating its lock file) at the member's first open:
// 0 and *lmt, 0x8000037B with PLM_EXISTING and no lock table, 0x80000220
// for a member name or type that may not become a file name (printable
// characters only, no "/", "\" or leading "."), 0x80000407, or the lock
// file's status.
int32_t plmopen(PLM_OSTR* ostr, PLM_LMT** lmt);
// Makes a lock call of the handle that waits for another handle's row (in
// any wait mode) give up within a fifth of a second, as a wait whose time
// ran out (0x80000370); so do its later waits.  For the close of a table
// whose read may be waiting on another thread: the read can then be joined
// before the handle closes.
void plmstop(PLM_LMT* lmt);
// Closes the handle: a close that is not the member's last releases the
// rows the handle still holds (the first failure is the result); the last
// frees the lock control block and closes (not deletes) its lock file.
int32_t plmclose(PLM_LMT* lmt);
// Locks rows first .. first + count - 1: 0, 883 (skip mode: rows owned by
// others were skipped, the rest locked), or an error (0x80000372,
// 0x80000370, 0x80000374, 0x8000038A, 0x80000407, the lock file's status).
// A count of 0 does nothing; first below 1, a negative count or a range
// beyond the largest row number give 0x80000220.  info may be null.
int32_t plmlock(PLM_LMT* lmt, hs_obsno_t first, int32_t count, PLM_CINFO* info);
// Frees the rows of the range that the handle owns; rows of others and free
// rows pass.  0, 0x80000374, 0x8000032C when fewer rows passed than asked,
// or the lock file's status.
int32_t plmunlock(PLM_LMT* lmt, hs_obsno_t first, int32_t count);
// Frees the rows of the range whoever owns them (the operator's unlock of
// a row that a connection holds): 0, or as plmunlock.  The owning handle's
// list still names a row freed so until that handle unlocks it (which then
// passes over it) or closes.
int32_t plmrelease(PLM_LMT* lmt, hs_obsno_t first, int32_t count);
// The owner of a row: *ownid gets the ownid of the owning handle's open
// parameters, or null for a free row; a read failure is returned.
int32_t plmowned(PLM_LMT* lmt, hs_obsno_t recno, void** ownid);
// The list split into runs of consecutive numbers (in list order), locked
// run by run: a negative status stops and is returned, else the last 883
// or 0.
int32_t plmlockv(PLM_LMT* lmt, const hs_obsno_t* recs, int32_t count, PLM_CINFO* info);
// The same runs unlocked; the first non-zero status stops and is returned.
int32_t plmunlockv(PLM_LMT* lmt, const hs_obsno_t* recs, int32_t count);
// Releases every row the handle holds; 0 when it holds none.
int32_t plmunlockall(PLM_LMT* lmt);
// hold non-zero: takes the global mutex for the handle's user (nothing when
// it already holds it); zero: releases it.  While held no other thread opens
// or closes a handle, so the owner ids that plmowned reports stay valid;
// locking and unlocking go on.
void plmhold(PLM_LMT* lmt, int hold);

// The hash bucket of a block number: h = 8 x (the sum of its eight bytes,
// unsigned); (h x h) mod 37.
uint32_t plmbucket(int64_t blkno);

}  // extern "C"
