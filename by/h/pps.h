// The parallel multi-key sort of index builds: one pass over a table's rows
// sorts them by several keys at once (one key per index).  Sort threads
// read the table in parts, build every key's records for their rows and
// feed them into sorts of their own; then one run thread per key merges
// that key's per-thread sorts and hands the records, a buffer at a time, to
// the caller's run callback.  A key whose order the table already has (its
// recorded sort order) is not sorted: its run thread reads the table and
// hands the records over directly (and checks that they do come in order:
// a recorded order that no longer holds fails the sort rather than hand
// unsorted records on).  A cluster table (member mode) is sorted member by
// member.
//
// Calling order: ppsinit; ppsaddkey once per key; optionally ppssetup (then
// ppskeyinfo and ppsinfo to size the callback's work); ppssort (which plans
// first when ppssetup was not called); ppsterm.  All through the handle's
// method table, which takes the handle first.
//
// Locking: adding keys and planning run in the caller's thread before any
// sort thread exists.  The handle's `lock` guards `shutdown` and the
// handle's own stop word; every thread tests them between steps.  The key
// builders are read-only once planned and shared by all threads.  The run
// callback is called from several run threads at once (one per key) and
// must allow that.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "hsnls.h"
#include "skb.h"
#include "sr.h"

struct DA_FID;
struct DA_XOEHEAD;
struct DA_IOCB;
struct DA_IOB;

// Statuses.
#define PPS_RC_NOMEM ((hs_int32_t)0x80000407)   // memory short
#define PPS_RC_ASSERT ((hs_int32_t)0x80000408)  // an assertion failed, a thread did not start
#define PPS_RC_MERGE ((hs_int32_t)0x8000040c)   // the key's merge could not be set up
// Thread statuses with a meaning of their own.
#define PPS_STOPPED 1025    // stopped through the stop word
#define PPS_STOPSELF 1028   // stops the thread that meets it, not the others
#define PPS_ENDOFDATA 518   // a cursor's end of data

// PPS_PARMS flags.
#define PPS_MEMBER 0x1    // a cluster, sorted member by member
#define PPS_NOSORTED 0x2  // the table's recorded sort order no longer holds: sort every key

// ppsaddkey key flags.
#define PPS_KOBSOUT 0x01   // the row number is stored but not compared
#define PPS_KNOROW 0x02    // the record carries no copy of the row
#define PPS_KMOVE 0x04     // sort in move mode
#define PPS_KPOINTER 0x08  // sort in pointer mode
#define PPS_KNOROW2 0x10   // as PPS_KNOROW
#define PPS_KRUN 0x40      // the key's records go to runfp

// Handle flags.
#define PPS_PLANNED 0x01
#define PPS_PARTPAR 0x02  // parts follow the table's partitions
#define PPS_PARTSEG 0x04  // parts follow its index segments
#define PPS_ONEBIN 0x08   // one bin per thread holds all its rows

struct PPS_PARMS;
struct PPS_KEYDEF;

// Receives n sorted records of one key; a non-zero result stops the key.
typedef int (*pps_callfp_t)(PPS_PARMS* parms, PPS_KEYDEF* key, char* recs, int n, int flags);

// The caller's request.
struct PPS_PARMS {
  hs_nlsenv_t* targenv;           // key encoding; null: the table's
  DA_FID* fid;                    // the open table
  int* interrupt;                 // stop word; null: the handle's own
  pps_callfp_t runfp;             // null: nothing is delivered
  const unsigned char* sortseq;   // 256-byte collating table, or null
  size_t memsize;                 // 0: SORTSIZE, else no limit
  int32_t ioblksize;              // below 1: SEQIOBUFMIN, else 65536
  int32_t numthreads;             // below 1: MAXWHTHREADS, else the processors
  int32_t numkeys;                // keys that will be added
  hs_obsno_t startobs;            // first row (from 1)
  hs_obsno_t endobs;              // last row; 0: the table's last
  int32_t flags;                  // PPS_MEMBER
};
typedef PPS_PARMS pps_parms_t;

// The public description of one key.
struct PPS_KEYDEF {
  void* keyid;           // the caller's handle for the key
  int32_t rec_len;       // key record length
  int32_t key_len;       // the key columns, without row number and pad
  int32_t obs_offset;    // the row number in the record, -1 when absent
  int32_t data_offset;   // the row copy, -1 when absent
  int32_t memno;         // member number in member mode
  SKB_KEY* skb;          // the key builder
};
typedef PPS_KEYDEF pps_keydef_t;

struct PPS_INFO {
  int32_t mergerecs;  // rows per sort bin of the plan
};
typedef PPS_INFO pps_info_t;

struct PPS;
struct PPSMT {
  int (*ppssetup)(PPS* h, PPS_PARMS** parms);
  int (*ppsaddkey)(PPS* h, int32_t flags, int32_t nvars, const int32_t* nvar0, void* keyid);
  int (*ppskeyinfo)(PPS* h, int32_t kno, PPS_KEYDEF** keydef, SR_PARMS** srparms);
  int (*ppssort)(PPS* h);
  int (*ppsinfo)(PPS* h, PPS_INFO* info);
  int (*ppsterm)(PPS* h);
};
typedef PPSMT ppsmt_t;

// A thread's position in one key's current bin.
struct PPS_QKEY {
  char* binbuf;        // where the next record goes, null when no bin is open
  SR_CTX* sort;        // the bin's sort
  int binsize;         // records the bin offers
  int numadd;          // records written since the bin was offered
  sr_nrecs_t totadd;   // records handed to the sort so far
};
typedef PPS_QKEY pps_qkey_t;

// One thread.
struct PPS_TCB {
  PPS* pps;
  DA_IOCB* iocb;       // its row cursor, or null
  pthread_t tid;
  int32_t started;     // tid is a live thread to join
  int32_t tno;         // index in the sort wave, key index in the run wave
  int rc;              // final status
  int32_t bufsize;     // bytes of its I/O block
  DA_IOB* iob;         // its I/O block
  PPS_QKEY* tkeyvec;   // its key buffers
};
typedef PPS_TCB pps_tcb_t;

// One key.
struct PPS_KEY {
  PPS_KEYDEF pub;
  PPS* pps;
  int32_t flags;           // the caller's key flags
  int32_t nvars;
  int32_t carry_data;      // records carry a copy of the row
  sr_nrecs_t numadd;
  SR_PARMS sr_parms;       // the request of the key's per-thread sorts
  SR_RUNDATA sr_rdata;     // the final merge's run data
  SR_SFILE* sr_head;       // the per-thread sorts (SR_CTX), for the merge
  SR_CTX** sorts;          // sort of thread i at index i (as many as threads)
  int32_t nsorts;
  int32_t keystate;        // bit 0: the table is in this key's order
  int32_t made;            // the builder was made
  SKB_KEY skb;
};
typedef PPS_KEY pps_key_t;

// The handle; the keys follow it in the same allocation.
struct PPS {
  const PPSMT* mtptr;
  PPS_PARMS parms;          // the working request
  PPS_PARMS initParms;      // the request as received, defaults filled
  int32_t nmembers;
  DA_XOEHEAD* xoehdr;
  int32_t flags;            // PPS_PLANNED ...
  pthread_mutex_t lock;
  int shutdown;             // status that stops all threads, 0 while running
  int32_t blkfactor;        // rows per table read
  int64_t totrecl;          // key record bytes per row over all keys
  int32_t numkeys;          // keys added
  PPS_KEY* keyvec;
  hs_obsno_t numobs;
  int64_t numparts;
  hs_obsno_t partobs;
  hs_obsno_t binrecs;
  hs_obsno_t thrbinrecs;
  int32_t numthreads;       // threads of the plan
  int32_t numtcb;
  PPS_TCB* tcbvec;
  int32_t numrun;
  int interrupt;            // the handle's own stop word
  int32_t numsorted;        // keys already in table order
  int32_t mergetcnt;        // per-thread sorts set up
  size_t thrmergesize;      // merge memory per key in the one-bin case; 0: none
  int32_t nummove;          // keys sorted in move mode
  int32_t maxkeys;          // numkeys of the request
};
typedef PPS pps_t;

extern "C" {

// Makes the handle: 0, 0x80000407, or 0x80000408 for a request without a
// table or with a negative key count.
int ppsinit(PPS_PARMS* parms, PPS** handle);

// The sizing defaults: SORTSIZE (2^63 - 1 when absent), MAXWHTHREADS (the
// processors when absent), SEQIOBUFMIN (65536 when absent).
size_t ppsmemsize(void);
int32_t ppsnumthreads(void);
int32_t ppsioblksize(void);

// The I/O block of a cursor: one allocation of a DA_IOB, obsperbuf row
// numbers and bufsize bytes of rows; 0x80000227 when memory is short.
int MakeIOB(int32_t obslen, int32_t bufsize, int32_t obsperbuf, DA_IOB** iob, int32_t* bufsizret);

// Test seam: how the sort's threads are made (pthread_create by default).
extern int (*pps_thread_create)(pthread_t* tid, const pthread_attr_t* attr, void* (*fn)(void*), void* arg);

}  // extern "C"
