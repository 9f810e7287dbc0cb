// The buffered table scan: qvgtdsc makes a scan of an open table that reads
// its rows from `firstobs` to `lastobs` (0: to the end) in large buffers
// and hands each buffer to a callback; the scan routine stored in the
// handle runs it, qvfrdsc frees it.  Tables stored in compressed or
// encrypted blocks are scanned with two buffers and a read-ahead thread
// that decodes the next buffer while the callback works on the current
// one; all others are read synchronously into one buffer.  Both deliver
// the same sequence of rows and end the same way (see qvdsc.cpp).
//
// Threads: the scan routine runs on the caller's thread, which also runs
// the callback; a read-ahead thread is made with pthread_create and joined
// by qvfrdsc.  A handle is scanned once.
//
// The code is in qv/src/read/qvdsc.cpp.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "dahelp.h"
#include "qvgcb.h"

struct QV_YOEHDL;
struct QV_DSCHDL;

#define QV_DSC_RC_NOMEM ((int32_t)0x8000034c)
#define QV_DSC_RC_STOP ((int32_t)0x8000033e)
#define QV_DSC_RC_THREAD ((int32_t)0x8000035e)
#define QV_DSC_RC_SYNC ((int32_t)0x8000038a)

// The callback: (caller's parameter, row number of the buffer's first row,
// the buffer) -> 0 to go on.  A buffer with a row-number vector (obsvec)
// gives the number of every row; callers use it.
typedef int32_t (*qv_dscnfp_t)(void* parm, int64_t obsno, DA_IOB* iob);
// A scan routine: 0 after the last row, or the status that ended the scan.
typedef int32_t (*qv_dsiofp_t)(QV_DSCHDL* h, qv_dscnfp_t cb, void* parm);

// A buffer: its header, then the rows, then (when rows carry numbers) the
// row-number vector.
struct QV_BUF {
  QV_LIST list;
  DA_IOB iob;
};
typedef QV_BUF qv_buf_t;

struct QV_DSCHDL {
  int64_t firstobs;  // first row to deliver (1 when made)
  int64_t lastobs;   // last row to deliver, 0: to the end
  int32_t nbuf;      // 1 or 2
  int32_t iobufsize; // bytes of rows per buffer
  int32_t bufobs;    // rows per buffer
  qv_dsiofp_t scandata;
  QV_YOEHDL* yoe;
  DA_IOCB* iocb;
  void* memp;        // all buffers
  pthread_t tid;     // the read-ahead thread, when hastid
  bool hastid;
  pthread_mutex_t fullLock;   // filled buffers, reader to consumer
  pthread_cond_t fullReady;
  pthread_mutex_t emptyLock;  // buffers to fill, consumer to reader
  pthread_cond_t emptyReady;
  QV_LIST fullList;
  QV_LIST emptyList;
  int32_t fullWaits;
  int32_t emptyWaits;
  int32_t fullrc;    // status posted to the consumer; the first stays
  int32_t emptyrc;   // status posted to the reader; the first stays
};
typedef QV_DSCHDL qv_dschdl_t;

extern "C" {

// Makes a scan of the open table with about `wanted` rows per buffer.
int32_t qvgtdsc(QV_YOEHDL* yoe, int wanted, QV_DSCHDL** out);
// Stops a read-ahead thread still running, frees the buffers, the cursor
// and the handle; 0.
int32_t qvfrdsc(QV_DSCHDL* h);
// The two scan routines.
int32_t qvdscio(QV_DSCHDL* h, qv_dscnfp_t cb, void* parm);
int32_t qvdscmt(QV_DSCHDL* h, qv_dscnfp_t cb, void* parm);

// The allocation of the buffers (malloc); tests replace it to make
// allocations fail.
extern void* (*qvdscalloc)(size_t n);

}  // extern "C"
