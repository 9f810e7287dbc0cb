// The control record of a running append and what its parts share: the
// request and the thread bodies with the variants' setup, finish and block
// entries (qvappend.cpp), and the index maintenance of the batches written
// (qvappix.cpp).
//
// Locking: a record belongs to the append thread (or the in-process
// caller).  The index threads share nextix, ndone, ixrc and the table's
// interrupt word with it, always under `lock`; interrupt is also raised
// from the client thread (qvcleardp), so it is read and written atomically.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "dahelp.h"
#include "qvixh.h"
#include "qvpllib.h"
#include "qvtbl.h"

struct QV_ADDCP;

// One index thread.
struct QV_ATCB {
  QV_ADDCP* cp;
  pthread_t thr;
  pid_t tid;  // 0 once joined
};

// Variant and state flags of the record.
#define QV_ADD_PLLIB 0x01     // loader variant
#define QV_ADD_PAD 0x02       // parallel-index variant
#define QV_ADD_SAD 0x04       // single-thread variant
#define QV_ADD_NULL 0x08      // zero-width variant
#define QV_ADD_IXINIT 0x10    // index appending is set up
#define QV_ADD_IXTHR 0x20     // index appends run on index threads
#define QV_ADD_UNIQONLY 0x40  // only the unique indexes go batch by batch
#define QV_ADD_FLUSHDUE 0x80  // replace mode: an index flush is pending
#define QV_ADD_STAGE 0x100    // rows are gathered in stgbuf before writing

struct QV_ADDCP {
  int32_t (*finish)(QV_ADDCP* cp, int32_t normal);
  int32_t (*append)(QV_ADDCP* cp, unsigned char* rows, int32_t count);
  QV_YOEHDL* yoe;
  DA_IOCB* iocb;
  DA_IOB iob;
  int32_t wirsize;
  unsigned char* wirebuf;
  int32_t bufsize;
  int32_t stgused;
  unsigned char* stgbuf;
  hs_obsno_t startobs;
  hs_obsno_t firstobs;
  hs_obsno_t nextobs;
  PL_HANDLE* plb;
  int32_t flags;
  int32_t deferrc;
  unsigned char* repbuf;
  int32_t (*ixappend)(QV_ADDCP* cp);
  int32_t nix;
  QV_IXHDL** ixvec;
  int32_t nstarted;
  int32_t nthreads;
  QV_ATCB* atcbs;
  pthread_mutex_t lock;
  pthread_cond_t workcv;
  pthread_cond_t donecv;
  int32_t nextix;
  int32_t ndone;
  int32_t ixrc;
  int32_t sharestate;
  int32_t fd;  // the data connection while the thread reads it
};
typedef QV_ADDCP qv_addcp_t;

// The frame header of the append direction, in the server's byte order.
struct QV_CMPHDR {
  int32_t cmpsize;
  int32_t force;
};
static_assert(sizeof(QV_CMPHDR) == 8);

// The append variants as the start picks them.
enum qv_addvar_t : int32_t { QV_ADDV_SAD = 0, QV_ADDV_PAD = 1, QV_ADDV_PLLIB = 2 };

// The thread bodies of the single-thread, parallel-index and loader
// variants; the result is left in the table's dprc.
extern "C" {
void qvoesad(QV_YOEHDL* yoe);
void qvoepad(QV_YOEHDL* yoe);
void qvoepla(QV_YOEHDL* yoe);
}

namespace qvapp {

// The table's stop word, shared with the client thread.
inline bool Interrupted(QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->dp.interrupt, __ATOMIC_SEQ_CST) != 0; }
inline void SetInterrupt(QV_YOEHDL* yoe, int v) { __atomic_store_n(&yoe->dp.interrupt, v, __ATOMIC_SEQ_CST); }

// The variant the rules pick for an open table: `wire` applies the rules
// of the record-level server and of dynamic sharing (data-connection
// appends only).
qv_addvar_t Choose(QV_YOEHDL* yoe, bool wire);

// ---- index maintenance (qvappix.cpp)
int32_t InitAppend(QV_ADDCP* cp, int32_t pickUnique);
int32_t InitAddReplace(QV_ADDCP* cp);
int32_t AppendIndex(QV_IXHDL* ix);
int32_t AppendIndexes(QV_ADDCP* cp);
int32_t MtAppendIndexes(QV_ADDCP* cp);
// Stops the index threads (interrupt raised under the lock, all woken and
// joined, interrupt lowered) and frees the pool; nothing without threads.
void StopIndexThreads(QV_ADDCP* cp);

// ---- the release of everything a setup acquired (qvappend.cpp)
void TermAppend(QV_ADDCP* cp);

}  // namespace qvapp
