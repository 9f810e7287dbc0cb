// Buffer queues between threads: a fixed set of buffers, made once, that
// circulate between a free queue and a ready queue.  A producer takes a free
// buffer, fills it with rows and posts it as ready; a consumer takes the
// oldest ready buffer, reads it and gives it back as free.  An abort code
// stops both sides: only the first one counts; a positive code lets the
// consumers drain what was posted, a negative one stops them at once.  An
// aborted queue can be reset for reuse, or replayed: every buffer that still
// holds rows is queued again as ready (in descending address order).
//
// Locking: bufLock guards every field of the queue and the headers of the
// queued buffers; producers wait on bufFree, consumers on bufReady.  A
// buffer handed out belongs to its thread until it is given back.  Reset,
// replay and hsbmterm are for a queue whose threads have stopped using it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct HSBMBUF {
  HSBMBUF* next;  // next buffer in its queue
  char* buf;      // the row area, right after the header
  long offset;    // the user's position in the buffer; 0 when handed out
  int row;        // the user's row; 0 when handed out
  int nrows;      // rows the producer put in; 0 when handed out free
};

struct HSBMC {
  int numbufs;     // number of buffers
  int rowlen;      // bytes per row
  int rowsperbuf;  // rows per buffer
  long memsize;    // bytes of the whole allocation
  long bufsize;    // bytes of one buffer with its header, a multiple of 8
  pthread_mutex_t bufLock;
  pthread_cond_t bufReady;  // a buffer became ready, or the queue was aborted
  pthread_cond_t bufFree;   // a buffer became free, or the queue was aborted
  HSBMBUF* readyList;
  HSBMBUF* readyLast;
  HSBMBUF* freeList;
  HSBMBUF* freeLast;
  int totalReady;    // buffers posted as ready over the queue's life
  int totalRows;     // rows in those buffers
  int readyWaiters;  // threads waiting now for a ready buffer
  int freeWaiters;   // threads waiting now for a free buffer
  int freeWaits;     // times a thread had to wait for a free buffer
  int readyWaits;    // times a thread had to wait for a ready buffer
  int rc;            // 0 while running; the abort code once aborted
};

struct HSBMSTAT {
  int rowlen;
  int rowsperbuf;
  int numbufs;
  int numposted;    // totalReady
  int numrows;      // totalRows
  int freestalls;   // freeWaits
  int readystalls;  // readyWaits
};

typedef HSBMC hsbmc_t;
typedef HSBMBUF hsbmbuf_t;

extern "C" {

// 0 with the queue in *newbmc; 0x80010003 (and a null queue) when the memory
// cannot be had or the sizes are negative, overflow, or give no buffer.
int32_t hsbminit(int rowlen, int rowsperbuf, int numbufs, HSBMC** newbmc);
void hsbmterm(HSBMC* bmc);
// 0 with a buffer, or the abort code (the buffer is then not handed out or
// not queued; a buffer offered to an aborted queue stays with the caller).
int32_t hsbmgetfree(HSBMC* bmc, HSBMBUF** rbuf);
int32_t hsbmputrdy(HSBMC* bmc, HSBMBUF* buf);
int32_t hsbmgetrdy(HSBMC* bmc, HSBMBUF** rbuf);
int32_t hsbmputfree(HSBMC* bmc, HSBMBUF* buf);
void hsbmabort(HSBMC* bmc, int rc);
// 0, or 0x80010005 (nothing changed) when the queue is not aborted.
int32_t hsbmreset(HSBMC* bmc);
int32_t hsbmreplay(HSBMC* bmc);
void hsbmgetstat(HSBMC* bmc, HSBMSTAT* stat);

}  // extern "C"
