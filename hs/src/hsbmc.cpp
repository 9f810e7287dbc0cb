// Buffer queues between producer and consumer threads.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hsbmc.h"
#include "hscheck.h"

namespace {

// The control part, rounded so that the first buffer is 8-byte aligned.
constexpr long kCtlSize = (long)((sizeof(HSBMC) + 7) & ~(size_t)7);

HSBMBUF* BufAt(HSBMC* bmc, int i) {
  return reinterpret_cast<HSBMBUF*>(reinterpret_cast<char*>(bmc) + kCtlSize + (long)i * bmc->bufsize);
}

void Append(HSBMBUF*& head, HSBMBUF*& last, HSBMBUF* buf) {
  buf->next = nullptr;
  if (last)
    last->next = buf;
  else
    head = buf;
  last = buf;
}

HSBMBUF* Unlink(HSBMBUF*& head, HSBMBUF*& last) {
  HSBMBUF* buf = head;
  head = buf->next;
  if (!head) last = nullptr;
  buf->next = nullptr;
  return buf;
}

// Every buffer in the free queue once, in address order, without rows.
void AllFree(HSBMC* bmc) {
  bmc->freeList = bmc->freeLast = nullptr;
  bmc->readyList = bmc->readyLast = nullptr;
  for (int i = 0; i < bmc->numbufs; ++i) {
    HSBMBUF* b = BufAt(bmc, i);
    b->buf = reinterpret_cast<char*>(b) + sizeof(HSBMBUF);
    b->offset = 0;
    b->row = 0;
    b->nrows = 0;
    Append(bmc->freeList, bmc->freeLast, b);
  }
}

// Under the lock: waits on `cv` while the queue runs and `list` is empty,
// counting the stall once and the waiter while it waits.
void AwaitBuffer(HSBMC* bmc, HSBMBUF* const& list, pthread_cond_t* cv, int& waiters, int& stalls) {
  if (bmc->rc != 0 || list) return;
  stalls++;
  while (bmc->rc == 0 && !list) {
    waiters++;
    pthread_cond_wait(cv, &bmc->bufLock);
    waiters--;
  }
}

// The queue's lock for the life of the object.  The functions that hold
// one only wait and signal (they cannot reach hsabort); the guard counts in
// the abort rule's canary all the same.
class Locked {
 public:
  explicit Locked(HSBMC* bmc) : m_(&bmc->bufLock) { pthread_mutex_lock(m_); }
  ~Locked() { pthread_mutex_unlock(m_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  HS_GUARD guard_;
  pthread_mutex_t* m_;
};

}  // namespace

extern "C" {

int32_t hsbminit(int rowlen, int rowsperbuf, int numbufs, HSBMC** newbmc) {
  *newbmc = nullptr;
  if (rowlen < 0 || rowsperbuf < 0 || numbufs < 1) return HS_RC_NOCAT;
  long rows = (long)rowlen * rowsperbuf;
  long bufsize = ((long)sizeof(HSBMBUF) + rows + 7) & ~7L;
  if (bufsize > (LONG_MAX - kCtlSize) / numbufs) return HS_RC_NOCAT;
  long memsize = kCtlSize + bufsize * numbufs;
  HSBMC* bmc = static_cast<HSBMC*>(malloc((size_t)memsize));
  if (!bmc) return HS_RC_NOCAT;
  memset(bmc, 0, (size_t)kCtlSize);
  if (pthread_mutex_init(&bmc->bufLock, nullptr) != 0) {
    free(bmc);
    return HS_RC_NOCAT;
  }
  if (pthread_cond_init(&bmc->bufReady, nullptr) != 0) {
    pthread_mutex_destroy(&bmc->bufLock);
    free(bmc);
    return HS_RC_NOCAT;
  }
  if (pthread_cond_init(&bmc->bufFree, nullptr) != 0) {
    pthread_cond_destroy(&bmc->bufReady);
    pthread_mutex_destroy(&bmc->bufLock);
    free(bmc);
    return HS_RC_NOCAT;
  }
  bmc->numbufs = numbufs;
  bmc->rowlen = rowlen;
  bmc->rowsperbuf = rowsperbuf;
  bmc->memsize = memsize;
  bmc->bufsize = bufsize;
  AllFree(bmc);
  *newbmc = bmc;
  return 0;
}

void hsbmterm(HSBMC* bmc) {
  if (!bmc) return;
  pthread_cond_destroy(&bmc->bufFree);
  pthread_cond_destroy(&bmc->bufReady);
  pthread_mutex_destroy(&bmc->bufLock);
  free(bmc);
}

int32_t hsbmgetfree(HSBMC* bmc, HSBMBUF** rbuf) {
  Locked lock(bmc);
  if (bmc->rc != 0) return bmc->rc;
  AwaitBuffer(bmc, bmc->freeList, &bmc->bufFree, bmc->freeWaiters, bmc->freeWaits);
  if (bmc->rc != 0) return bmc->rc;
  HSBMBUF* buf = Unlink(bmc->freeList, bmc->freeLast);
  buf->offset = 0;
  buf->row = 0;
  buf->nrows = 0;
  *rbuf = buf;
  return 0;
}

int32_t hsbmputrdy(HSBMC* bmc, HSBMBUF* buf) {
  Locked lock(bmc);
  if (bmc->rc == 0) {
    bmc->totalReady++;
    bmc->totalRows += buf->nrows;
    Append(bmc->readyList, bmc->readyLast, buf);
    if (bmc->readyWaiters > 0) pthread_cond_signal(&bmc->bufReady);
  }
  return bmc->rc;
}

int32_t hsbmgetrdy(HSBMC* bmc, HSBMBUF** rbuf) {
  Locked lock(bmc);
  AwaitBuffer(bmc, bmc->readyList, &bmc->bufReady, bmc->readyWaiters, bmc->readyWaits);
  // A negative code stops the consumers at once; a positive one lets them
  // drain what was posted.
  if (bmc->rc < 0 || (bmc->rc > 0 && !bmc->readyList)) {
    *rbuf = nullptr;
    return bmc->rc;
  }
  HSBMBUF* buf = Unlink(bmc->readyList, bmc->readyLast);
  buf->offset = 0;
  buf->row = 0;
  *rbuf = buf;
  return 0;
}

int32_t hsbmputfree(HSBMC* bmc, HSBMBUF* buf) {
  Locked lock(bmc);
  if (bmc->rc == 0) {
    Append(bmc->freeList, bmc->freeLast, buf);
    if (bmc->freeWaiters > 0) pthread_cond_signal(&bmc->bufFree);
  }
  return bmc->rc;
}

void hsbmabort(HSBMC* bmc, int rc) {
  Locked lock(bmc);
  if (bmc->rc != 0 || rc == 0) return;
  bmc->rc = rc;
  if (bmc->freeWaiters > 0) pthread_cond_broadcast(&bmc->bufFree);
  if (bmc->readyWaiters > 0) pthread_cond_broadcast(&bmc->bufReady);
}

int32_t hsbmreset(HSBMC* bmc) {
  Locked lock(bmc);
  if (bmc->rc == 0) return HS_RC_THRFAIL;
  AllFree(bmc);
  bmc->rc = 0;
  return 0;
}

int32_t hsbmreplay(HSBMC* bmc) {
  Locked lock(bmc);
  if (bmc->rc == 0) return HS_RC_THRFAIL;
  bmc->freeList = bmc->freeLast = nullptr;
  bmc->readyList = bmc->readyLast = nullptr;
  for (int i = bmc->numbufs - 1; i >= 0; --i) {
    HSBMBUF* b = BufAt(bmc, i);
    if (b->nrows > 0) {
      b->offset = 0;
      b->row = 0;
      bmc->totalReady++;
      bmc->totalRows += b->nrows;
      Append(bmc->readyList, bmc->readyLast, b);
    } else {
      b->next = bmc->freeList;
      bmc->freeList = b;
      if (!bmc->freeLast) bmc->freeLast = b;
    }
  }
  return 0;
}

void hsbmgetstat(HSBMC* bmc, HSBMSTAT* stat) {
  Locked lock(bmc);
  stat->rowlen = bmc->rowlen;
  stat->rowsperbuf = bmc->rowsperbuf;
  stat->numbufs = bmc->numbufs;
  stat->numposted = bmc->totalReady;
  stat->numrows = bmc->totalRows;
  stat->freestalls = bmc->freeWaits;
  stat->readystalls = bmc->readyWaits;
}

}  // extern "C"
