// The buffered table scan (see qvdsc.h).
//
// Both scan routines deliver one sequence: every buffer read before the
// scan ended, in order, then the status that ended it.
//   - A read status 518 (end of the rows) ends the scan with 0.
//   - Any other non-zero read status ends the scan and is returned, also
//     a positive one: the read-ahead thread posts it like a failure, and
//     the consumer returns it after the buffers read before it.  So the
//     caller sees the same rows and the same status whether the table is
//     scanned with one buffer or two (a positive status is not taken for
//     a successful read whose rows may be missing).
//   - The stop flag of the open table is tested before each read.
// Each read runs between entering and leaving the open table's shared
// reading when the table offers it (setshare).
#include "hscheck.h"
#include "qvdsc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dagcb.h"
#include "dalk.h"
#include "damdf.h"
#include "daopn.h"
#include "hs.h"
#include "qvtbl.h"

extern "C" {
void* (*qvdscalloc)(size_t n) = malloc;
}

namespace {

constexpr int32_t kEndOfRows = 518;

size_t Round8(size_t n) { return (n + 7) & ~(size_t)7; }

QV_BUF* Buf(QV_DSCHDL* h, int i, size_t one) {
  return reinterpret_cast<QV_BUF*>(static_cast<char*>(h->memp) + (size_t)i * one);
}

bool Stopped(QV_DSCHDL* h) { return __atomic_load_n(&h->yoe->dp.interrupt, __ATOMIC_ACQUIRE) != 0; }

// Under the lock: stores the status when none is there yet, and wakes the
// other side.
void PostError(pthread_mutex_t* lock, pthread_cond_t* cond, int32_t* word, int32_t status) {
  pthread_mutex_lock(lock);
  if (*word == 0) *word = status;
  pthread_cond_signal(cond);
  pthread_mutex_unlock(lock);
}

// Places the cursor at firstobs: 0, 1 when that is past the last row (the
// scan ends with 0), or a failure.
int32_t Place(QV_DSCHDL* h) {
  int32_t rc = h->iocb->mt.setloc(h->iocb, h->firstobs);
  if (rc == DA_RC_OUTSIDE) {
    if (h->yoe->fid->xoehdr->numobs >= h->firstobs) HS_ASSERT_LOG_AT("qvdscio");
    return 1;
  }
  return rc < 0 ? rc : 0;
}

// One read into the cursor's buffer, inside shared reading when offered.
int32_t Read(QV_DSCHDL* h) {
  DA_FID* fid = h->yoe->fid;
  auto share = fid->head.mt.setshare;
  if (share) {
    int32_t rc = share(fid, DA_SHRREAD);
    if (rc < 0) {
      share(fid, DA_SHRCLEAR);
      return rc;
    }
  }
  int32_t rc = h->iocb->mt.dareadv(h->iocb, 1);
  if (share) share(fid, DA_SHRCLEAR);
  return rc;
}

// Keeps the rows of the buffer (first row `first`) up to lastobs.
void Cut(DA_IOB* iob, int64_t first, int64_t last) {
  if (iob->obsvec) {
    while (iob->numobs > 0 && iob->obsvec[iob->numobs - 1] > last) iob->numobs--;
  } else if (first > last) {
    iob->numobs = 0;
  } else if (first + iob->numobs - 1 > last) {
    iob->numobs = (int32_t)(last - first + 1);
  }
}

void* ScanThread(void* arg) {
  QV_DSCHDL* h = static_cast<QV_DSCHDL*>(arg);
  DA_IOCB* c = h->iocb;
  for (;;) {
    if (Stopped(h)) {
      PostError(&h->fullLock, &h->fullReady, &h->fullrc, QV_DSC_RC_STOP);
      return nullptr;
    }
    pthread_mutex_lock(&h->emptyLock);
    while (h->emptyrc == 0 && hslempty(&h->emptyList)) {
      h->emptyWaits++;
      if (pthread_cond_wait(&h->emptyReady, &h->emptyLock) != 0) {
        pthread_mutex_unlock(&h->emptyLock);
        PostError(&h->fullLock, &h->fullReady, &h->fullrc, QV_DSC_RC_SYNC);
        return nullptr;
      }
    }
    if (h->emptyrc != 0) {
      pthread_mutex_unlock(&h->emptyLock);
      return nullptr;
    }
    QV_BUF* b = reinterpret_cast<QV_BUF*>(h->emptyList.next);
    hslunlink(&b->list);
    pthread_mutex_unlock(&h->emptyLock);

    int32_t rc = c->mt.setbuf(c, &b->iob, h->iobufsize);
    if (rc < 0) {
      PostError(&h->fullLock, &h->fullReady, &h->fullrc, rc);
      return nullptr;
    }
    bool end = false;
    if (h->lastobs > 0 && h->lastobs < c->curobs) {
      end = true;
    } else {
      int64_t pos = c->curobs;
      rc = Read(h);
      if (rc == kEndOfRows) {
        end = true;
      } else if (rc != 0) {
        PostError(&h->fullLock, &h->fullReady, &h->fullrc, rc);
        return nullptr;
      } else {
        b->iob.locator = pos;
      }
    }
    if (end) {
      b->iob.numobs = 0;
      b->iob.locator = -1;
    }
    pthread_mutex_lock(&h->fullLock);
    bool wake = hslempty(&h->fullList);
    hslinstail(&h->fullList, &b->list);
    if (wake) pthread_cond_signal(&h->fullReady);
    pthread_mutex_unlock(&h->fullLock);
    // Nothing follows the empty buffer that marks the end.
    if (end) return nullptr;
  }
}

void Release(QV_DSCHDL* h) {
  if (h->hastid) {
    PostError(&h->emptyLock, &h->emptyReady, &h->emptyrc, QV_DSC_RC_STOP);
    pthread_join(h->tid, nullptr);
    h->hastid = false;
  }
  free(h->memp);
  if (h->iocb) h->iocb->mt.freeiocb(h->iocb);
  if (h->nbuf == 2) {
    pthread_cond_destroy(&h->fullReady);
    pthread_cond_destroy(&h->emptyReady);
    pthread_mutex_destroy(&h->fullLock);
    pthread_mutex_destroy(&h->emptyLock);
  }
  free(h);
}

}  // namespace

extern "C" {

int32_t qvgtdsc(QV_YOEHDL* yoe, int wanted, QV_DSCHDL** out) {
  QV_DSCHDL* h = static_cast<QV_DSCHDL*>(calloc(1, sizeof(QV_DSCHDL)));
  if (!h) return QV_DSC_RC_NOMEM;
  h->yoe = yoe;
  hslinit(&h->fullList);
  hslinit(&h->emptyList);
  DA_FID* fid = yoe->fid;
  bool all = (yoe->opnmode & 0x2000) != 0;  // deleted rows are read as well
  int32_t rc = fid->head.mt.getiocb(fid, all ? 0x95 : 0x15, &h->iocb);
  if (rc < 0) {
    h->iocb = nullptr;
    Release(h);
    return rc;
  }
  const DA_XOEHEAD* x = fid->xoehdr;
  bool vec = x->numdelete > 0 && !all;
  int64_t bf = fid->blockfactor > 0 ? fid->blockfactor : 1;
  int64_t obslen = x->obslen > 0 ? x->obslen : 1;
  bool transfer = (x->flags & DA_XOE_TRANSFER) != 0;
  int64_t bufobs;
  if (transfer) {
    h->nbuf = 1;
    h->iobufsize = x->transfersize;
    bufobs = x->transferfactor > 0 ? x->transferfactor : 1;
  } else {
    h->nbuf = (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) ? 2 : 1;
    int64_t want = wanted < bf ? bf : wanted;
    int64_t per = obslen + (vec ? 8 : 0);
    int64_t maxobsbuf = yoe->gcb ? yoe->gcb->maxobsbuf : 1048576;
    int64_t limit = maxobsbuf / (h->nbuf * per) / bf;
    if (limit < 1) limit = 1;
    limit *= bf;
    bufobs = want < limit ? want : limit;
    if (bufobs > x->numobs) bufobs = x->numobs;
    if (bufobs < 1) bufobs = 1;
  }
  // One piece for all buffers; a failure halves the buffer, whole blocks
  // and not below one block, before giving up.
  size_t one;
  for (;;) {
    if (!transfer) h->iobufsize = (int32_t)(bufobs * obslen);
    one = Round8(sizeof(QV_BUF)) + (size_t)h->iobufsize;
    if (vec) one = Round8(one) + (size_t)bufobs * sizeof(hs_obsno_t);
    one = Round8(one);
    h->memp = qvdscalloc(one * (size_t)h->nbuf);
    if (h->memp) break;
    if (transfer || bufobs <= bf) {
      Release(h);
      return QV_DSC_RC_NOMEM;
    }
    bufobs = bufobs / 2 / bf * bf;
    if (bufobs < bf) bufobs = bf;
  }
  h->bufobs = (int32_t)bufobs;
  for (int i = 0; i < h->nbuf; i++) {
    QV_BUF* b = Buf(h, i, one);
    hslinit(&b->list);
    b->iob.bufptr = reinterpret_cast<char*>(b) + Round8(sizeof(QV_BUF));
    b->iob.obsvec = vec ? reinterpret_cast<hs_obsno_t*>(b->iob.bufptr + Round8((size_t)h->iobufsize)) : nullptr;
    b->iob.numobs = -1;
    b->iob.locator = -1;
  }
  if (h->nbuf == 1) {
    h->scandata = qvdscio;
    rc = h->iocb->mt.setbuf(h->iocb, &Buf(h, 0, one)->iob, h->iobufsize);
    if (rc < 0) {
      Release(h);
      return rc;
    }
  } else {
    h->scandata = qvdscmt;
    h->nbuf = 1;  // until the queues exist, Release must not destroy them
    if (pthread_mutex_init(&h->fullLock, nullptr) != 0) {
      Release(h);
      return QV_DSC_RC_SYNC;
    }
    if (pthread_mutex_init(&h->emptyLock, nullptr) != 0) {
      pthread_mutex_destroy(&h->fullLock);
      Release(h);
      return QV_DSC_RC_SYNC;
    }
    if (pthread_cond_init(&h->fullReady, nullptr) != 0) {
      pthread_mutex_destroy(&h->fullLock);
      pthread_mutex_destroy(&h->emptyLock);
      Release(h);
      return QV_DSC_RC_SYNC;
    }
    if (pthread_cond_init(&h->emptyReady, nullptr) != 0) {
      pthread_cond_destroy(&h->fullReady);
      pthread_mutex_destroy(&h->fullLock);
      pthread_mutex_destroy(&h->emptyLock);
      Release(h);
      return QV_DSC_RC_SYNC;
    }
    h->nbuf = 2;
    for (int i = 0; i < 2; i++) hslinstail(&h->emptyList, &Buf(h, i, one)->list);
  }
  h->firstobs = 1;
  h->lastobs = 0;
  *out = h;
  return 0;
}

int32_t qvfrdsc(QV_DSCHDL* h) {
  if (h) Release(h);
  return 0;
}

int32_t qvdscio(QV_DSCHDL* h, qv_dscnfp_t cb, void* parm) {
  int32_t rc = Place(h);
  if (rc != 0) return rc > 0 ? 0 : rc;
  DA_IOCB* c = h->iocb;
  DA_IOB* iob = c->iobvec;
  for (;;) {
    if (Stopped(h)) return QV_DSC_RC_STOP;
    int64_t first = c->curobs;
    rc = Read(h);
    if (rc == kEndOfRows) return 0;
    if (rc != 0) return rc;
    if (h->lastobs > 0) Cut(iob, first, h->lastobs);
    if (iob->numobs <= 0) return 0;
    rc = cb(parm, first, iob);
    if (rc != 0) return rc;
    if (h->lastobs > 0 && c->curobs > h->lastobs) return 0;
  }
}

int32_t qvdscmt(QV_DSCHDL* h, qv_dscnfp_t cb, void* parm) {
  int32_t rc = Place(h);
  if (rc != 0) return rc > 0 ? 0 : rc;
  int e = pthread_create(&h->tid, nullptr, ScanThread, h);
  if (e != 0) {
    hsprint("qvdscmt: thr_create failed: errno=%d\n", e);
    return QV_DSC_RC_THREAD;
  }
  h->hastid = true;
  for (;;) {
    pthread_mutex_lock(&h->fullLock);
    while (h->fullrc == 0 && hslempty(&h->fullList)) {
      h->fullWaits++;
      if (pthread_cond_wait(&h->fullReady, &h->fullLock) != 0) {
        pthread_mutex_unlock(&h->fullLock);
        PostError(&h->emptyLock, &h->emptyReady, &h->emptyrc, QV_DSC_RC_SYNC);
        return QV_DSC_RC_SYNC;
      }
    }
    // The buffers read before a posted status are delivered first.
    QV_BUF* b = nullptr;
    if (!hslempty(&h->fullList)) {
      b = reinterpret_cast<QV_BUF*>(h->fullList.next);
      hslunlink(&b->list);
    }
    rc = h->fullrc;
    pthread_mutex_unlock(&h->fullLock);
    if (!b) return rc;
    DA_IOB* iob = &b->iob;
    if (iob->numobs <= 0) return 0;
    if (h->lastobs > 0) {
      Cut(iob, iob->locator, h->lastobs);
      if (iob->numobs <= 0) return 0;
    }
    rc = cb(parm, iob->locator, iob);
    if (rc != 0) {
      PostError(&h->emptyLock, &h->emptyReady, &h->emptyrc, rc);
      return rc;
    }
    pthread_mutex_lock(&h->emptyLock);
    bool wake = hslempty(&h->emptyList);
    hslinstail(&h->emptyList, &b->list);
    if (wake) pthread_cond_signal(&h->emptyReady);
    pthread_mutex_unlock(&h->emptyLock);
  }
}

}  // extern "C"
