// The row-lock context of an open table (record-level server): a handle on
// the member's row-lock table (plmlib.h) and the rows this open table holds,
// with four operations for the request handlers, reached through the
// context's function pointers: lock a row (LockAdd), unlock a row
// (UnlockRow), unlock all rows (UnlockAll) and test whether this open table
// holds a row (TestLock).
//
// The open mode word of the table chooses what a conflict does, the first
// match winning:
//   0x10000 or 0x20000  skip: LockAdd returns 883 and the conflict fields
//                       name the holder's connection;
//   0x40000             time-out 0: the deadline has already passed, so
//                       LockAdd returns 0x80000370 at once;
//   0x8000              wait until the holder releases the row.
//
// Locking: `lock` serialises LockAdd, UnlockRow and UnlockAll and their use
// of the lock-table handle; the client thread and the table's sender thread
// may both call them.  A LockAdd in wait mode holds `lock` while it waits
// for the holder, so the table's other thread blocks on `lock` for as long
// as another connection holds the row.  TestLock takes no lock of the
// context.  Lock order: `lock`, then the manager's global mutex (taken by
// LockAdd to name a holder), then its block locks.
//
// The code is in qv/src/rl/qvlmt.cpp.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

#include "hs.h"
#include "plmlib.h"

struct QV_YOEHDL;

// Row-locking bits of the open mode word.
#define QV_OPN_RLWAIT 0x8000      // wait for the holder
#define QV_OPN_RLREPORT1 0x10000  // report the holder (the default)
#define QV_OPN_RLREPORT2 0x20000  // report the holder
#define QV_OPN_RLNOWAIT 0x40000   // time-out 0: 0x80000370 at once
#define QV_OPN_ROWLOCK 0x78000    // any of them: the table has a row-lock context

// Whether a lock of a row that another open table holds waits for it
// under the open mode word (the rule above, first match winning).
inline bool qvrlwaits(int opnmode) {
  return (opnmode & QV_OPN_RLWAIT) && !(opnmode & (QV_OPN_RLREPORT1 | QV_OPN_RLREPORT2 | QV_OPN_RLNOWAIT));
}

#define QV_RC_NOTLOCKED ((int32_t)0x80000371)  // UnlockRow of a row this open table does not hold

// The operations, reached through the context:
//  LockAdd: 0 (the row is added to the list), 883 (skip mode: the conflict
//    fields name the holder), 0x8000032c when the list is full, or the
//    manager's status (0x80000372 and 0x80000370 not logged, others
//    logged).
//  UnlockRow: 0, 0x80000371 for a row not held, or the manager's status.
//  UnlockAll: 0 (and lastrand 0 when rows were held), or the manager's
//    status with the list kept.
//  TestLock: 1 when this open table holds the row, else 0.
typedef int32_t (*qv_addlock_t)(QV_YOEHDL* yoe, hs_obsno_t recno);
typedef int32_t (*qv_unlock_t)(QV_YOEHDL* yoe, hs_obsno_t recno);
typedef int32_t (*qv_unlall_t)(QV_YOEHDL* yoe);
typedef int (*qv_islock_t)(QV_YOEHDL* yoe, hs_obsno_t recno);

struct QV_RLCTX {
  qv_addlock_t addlockfp;  // LockAdd
  qv_unlock_t unlockfp;    // UnlockRow
  qv_unlall_t unlallfp;    // UnlockAll
  qv_islock_t islockfp;    // TestLock
  pthread_mutex_t lock;
  PLM_LMT* lmt;            // null: the table has no row locking
  int32_t numalloc;        // capacity of lockvec: wirblkfac + 1
  int32_t numlocked;
  hs_obsno_t* lockvec;     // the rows held, in the order locked
  // The last conflict reported by LockAdd: the row and the holder's
  // connection (client thread id, operating-system user, server user).
  hs_obsno_t conobs;
  pid_t contid;
  char conosuser[8];
  char conspuser[9];  // 8 filled
};
typedef QV_RLCTX qv_rlctx_t;

extern "C" {

// Sets the context up on an open table whose wire blocking factor is known
// and stores the four operations in it:
// 0, 0x8000034c without memory for the row list (numalloc 0), 0x8000032c
// when the table has a context already or a blocking factor out of range,
// or the status of plmopen.
int32_t qvoplmt(QV_YOEHDL* yoe);
// Releases the rows and closes the context: 0 when there is none; a
// failure to release is logged and the close goes on; the status of
// plmclose (logged).
int32_t qvcllmt(QV_YOEHDL* yoe);

}  // extern "C"
