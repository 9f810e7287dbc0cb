// Index maintenance while an append writes batches: every batch written
// goes to the table's indexes (all of them, or the unique ones only in the
// parallel-index variant) before the next batch is taken, on the append
// thread or, with several indexes and more than one index thread allowed,
// on a pool of index threads that take one index at a time.  Keys are
// flushed once per index segment of rows, or after every batch when other
// processes must see each batch (record-level server, dynamic sharing).
//
// Locking: the pool's shared fields (nextix, ndone, ixrc) and the table's
// interrupt word change under the record's lock; each index is appended by
// one thread per batch, and the append thread does not touch the batch
// until every index is done or the pool is stopped and joined.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>

#include "daopn.h"
#include "hs.h"
#include "hscheck.h"
#include "ixbld.h"
#include "qvappint.h"
#include "qverr.h"
#include "qvgcb.h"
#include "qvget.h"
#include "qvixint.h"

using qvixint::Ix;
using qvixint::Ixs;
using qvixint::NameLen;
using qvixint::Unique;

namespace {

void AppendExit(void* p);

// The index thread: takes indexes of the current batch until none is left,
// then waits for the next batch; ends when the table's interrupt is set.
void* MtAppendIndex(void* p) {
  QV_ATCB* t = static_cast<QV_ATCB*>(p);
  QV_ADDCP* cp = t->cp;
  QV_YOEHDL* yoe = cp->yoe;
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  int32_t rc = hsaexit(AppendExit, t);
  if (rc != 0) {
    pthread_mutex_lock(&cp->lock);
    if (cp->ixrc == 0) cp->ixrc = rc;
    qvapp::SetInterrupt(yoe, 1);
    pthread_cond_signal(&cp->donecv);
    pthread_mutex_unlock(&cp->lock);
    return nullptr;
  }
  bool done = false;
  while (!done && !qvapp::Interrupted(yoe)) {
    pthread_mutex_lock(&cp->lock);
    while (cp->nextix >= cp->nix) {
      if (qvapp::Interrupted(yoe)) {
        pthread_cond_signal(&cp->donecv);
        done = true;
        break;
      }
      if (pthread_cond_wait(&cp->workcv, &cp->lock) != 0) {
        cp->ixrc = HS_RC_SYSCALL;
        qvapp::SetInterrupt(yoe, 1);
      }
    }
    if (done) {
      pthread_mutex_unlock(&cp->lock);
      break;
    }
    QV_IXHDL* ix = cp->ixvec[cp->nextix++];
    hs_obsno_t startobs = cp->startobs;
    pthread_mutex_unlock(&cp->lock);
    ix->startobs = startobs;
    ix->rc = -1;
    rc = qvapp::AppendIndex(ix);
    pthread_mutex_lock(&cp->lock);
    if (rc < 0) {
      qvapp::SetInterrupt(yoe, 1);
      if (cp->ixrc == 0) cp->ixrc = rc;
      pthread_cond_signal(&cp->donecv);
    } else if (++cp->ndone == cp->nix) {
      pthread_cond_signal(&cp->donecv);
    }
    pthread_mutex_unlock(&cp->lock);
  }
  hsuexit(AppendExit, t);
  return nullptr;
}

// An index thread that ends without removing its hook stops the pool.
void AppendExit(void* p) {
  QV_ATCB* t = static_cast<QV_ATCB*>(p);
  QV_ADDCP* cp = t->cp;
  pthread_mutex_lock(&cp->lock);
  qvapp::SetInterrupt(cp->yoe, 1);
  cp->ixrc = QV_RC_THREADFAULT;
  pthread_cond_signal(&cp->donecv);
  pthread_mutex_unlock(&cp->lock);
}

}  // namespace

namespace qvapp {

// True when every batch must be flushed (record-level server or dynamic
// sharing).
static bool FlushEveryBatch(QV_YOEHDL* yoe) {
  return QVDRECORD != 0 || (yoe->fid->fidflags & DA_FIDF_DYNAMIC);
}

int32_t InitAppend(QV_ADDCP* cp, int32_t pickUnique) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_XOEHEAD* h = yoe->fid->xoehdr;
  if (pickUnique) {
    cp->flags |= QV_ADD_UNIQONLY;
    cp->nix = yoe->wr.numunique;
  } else {
    cp->nix = h->nindexes;
  }
  cp->nextix = cp->ndone = cp->nix;
  cp->ixvec = static_cast<QV_IXHDL**>(calloc((size_t)(cp->nix > 0 ? cp->nix : 1), sizeof(QV_IXHDL*)));
  if (!cp->ixvec) return QV_RC_NOMEM;
  if (h->nindexes == 1 || (pickUnique && yoe->wr.numunique == 1) || yoe->wr.ixthreads <= 1) {
    cp->ixappend = AppendIndexes;
  } else {
    cp->ixappend = MtAppendIndexes;
    cp->nthreads = yoe->wr.ixthreads < cp->nix ? yoe->wr.ixthreads : cp->nix;
    cp->atcbs = static_cast<QV_ATCB*>(calloc((size_t)(cp->nthreads > 0 ? cp->nthreads : 1), sizeof(QV_ATCB)));
    if (!cp->atcbs) {
      TermAppend(cp);
      return QV_RC_NOMEM;
    }
    if (pthread_mutex_init(&cp->lock, nullptr) != 0) {
      TermAppend(cp);
      return QV_RC_CONDFAIL;
    }
    if (pthread_cond_init(&cp->workcv, nullptr) != 0) {
      pthread_mutex_destroy(&cp->lock);
      TermAppend(cp);
      return QV_RC_CONDFAIL;
    }
    if (pthread_cond_init(&cp->donecv, nullptr) != 0) {
      pthread_cond_destroy(&cp->workcv);
      pthread_mutex_destroy(&cp->lock);
      TermAppend(cp);
      return QV_RC_CONDFAIL;
    }
    cp->flags |= QV_ADD_IXTHR;
  }
  int32_t n = 0;
  bool every = FlushEveryBatch(yoe);
  QV_LIST* l0 = Ixs(yoe);
  for (QV_LIST* l = l0->next; l != l0; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (pickUnique && !Unique(ix)) break;
    if (n >= cp->nix) {
      HS_ASSERT_LOG_AT("qvoeadd");
      TermAppend(cp);
      return QV_RC_ASSERT;
    }
    ix->rc = 0;
    ix->iob = &cp->iob;
    ix->numflush = 0;
    if (every) ix->flags |= 0x20;
    cp->ixvec[n++] = ix;
  }
  // Fewer handles than counted: hand out only those there are.
  cp->nix = n;
  cp->nextix = cp->ndone = n;
  if (cp->flags & QV_ADD_IXTHR) {
    cp->nstarted = 0;
    for (int32_t i = 0; i < cp->nthreads; ++i) {
      QV_ATCB* t = &cp->atcbs[i];
      t->cp = cp;
      if (pthread_create(&t->thr, nullptr, MtAppendIndex, t) != 0) {
        qvperrn(yoe->gcb, "InitAppend: thr_create failed");
        TermAppend(cp);
        return QV_RC_IXTHREAD;
      }
      t->tid = 1;  // joinable; its system id is not needed here
      ++cp->nstarted;
    }
  }
  cp->flags |= QV_ADD_IXINIT;
  return 0;
}

int32_t InitAddReplace(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  hs_obsno_t numobs = yoe->fid->xoehdr->numobs;
  bool every = FlushEveryBatch(yoe);
  QV_LIST* l0 = Ixs(yoe);
  for (QV_LIST* l = l0->next; l != l0; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    ix->rc = 0;
    ix->iob = &cp->iob;
    ix->numflush = 0;
    ix->startobs = ix->lastadd = ix->numobs = numobs;
    if (every) ix->flags |= 0x20;
  }
  return 0;
}

int32_t AppendIndex(QV_IXHDL* ix) {
  QV_YOEHDL* yoe = ix->yoe;
  DA_FID* fid = yoe->fid;
  DA_IOB* iob = ix->iob;
  int32_t n = iob->numobs;
  ix->rc = ix->fp->fp.add(ix->fp, iob->bufptr, ix->startobs, &n);
  if (ix->rc < 0) {
    ix->flags |= QV_IXH_FAILED;
    hsprint("IXADD failed: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
            NameLen(ix->name), ix->name.name, hsstrer(ix->rc));
    return ix->rc;
  }
  ix->numobs = ix->startobs + n - 1;
  if (n > 0) ix->flags |= QV_IXH_PENDING;
  ix->numflush += n;
  if (ix->numflush < fid->xoehdr->idxsegsize && !(ix->flags & 0x20)) return ix->rc;
  ix->rc = ix->fp->fp.flush(ix->fp, (int32_t)(ix->kstr->keyflags & 0x260));
  if (ix->rc < 0) {
    qvixmsg(yoe, ix, "AppendIndex", "IXFLUSH");
    ix->flags |= QV_IXH_FAILED;
  }
  if ((fid->fidflags & DA_FIDF_DYNAMIC) && ix->rc == 0) {
    ix->rc = ix_dyn_finish(ix->fp, fid->xoehdr->numobs, &ix->kstr->keystat);
    if (ix->rc < 0) {
      qvixmsg(yoe, ix, "AppendIndex", "IXDYNFINISH");
      ix->flags |= QV_IXH_FAILED;
    }
  }
  ix->numflush = 0;
  ix->flags &= ~QV_IXH_PENDING;
  return ix->rc;
}

int32_t AppendIndexes(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  for (int32_t i = 0; i < cp->nix; ++i) {
    QV_IXHDL* ix = cp->ixvec[i];
    ix->startobs = cp->startobs;
    ix->rc = -1;
    AppendIndex(ix);
    if (ix->rc < 0) {
      hsprint("IXADD failed: Member=%.*s Index=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              NameLen(ix->name), ix->name.name, hsstrer(ix->rc));
      cp->ixrc = ix->rc;
      break;
    }
  }
  return cp->ixrc;
}

int32_t MtAppendIndexes(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  pthread_mutex_lock(&cp->lock);
  cp->ndone = 0;
  cp->nextix = 0;
  pthread_cond_broadcast(&cp->workcv);
  while (!Interrupted(yoe) && cp->ndone < cp->nix) {
    if (pthread_cond_wait(&cp->donecv, &cp->lock) != 0) {
      cp->ixrc = QV_RC_CONDFAIL;
      SetInterrupt(yoe, 1);
    }
  }
  int32_t rc = cp->ixrc;
  pthread_mutex_unlock(&cp->lock);
  return rc;
}

void StopIndexThreads(QV_ADDCP* cp) {
  if (!(cp->flags & QV_ADD_IXTHR) || !cp->atcbs) return;
  QV_YOEHDL* yoe = cp->yoe;
  pthread_mutex_lock(&cp->lock);
  SetInterrupt(yoe, 1);
  pthread_cond_broadcast(&cp->workcv);
  pthread_mutex_unlock(&cp->lock);
  for (int32_t i = 0; i < cp->nstarted; ++i) {
    if (cp->atcbs[i].tid != 0) {
      pthread_join(cp->atcbs[i].thr, nullptr);
      cp->atcbs[i].tid = 0;
    }
  }
  SetInterrupt(yoe, 0);
  free(cp->atcbs);
  cp->atcbs = nullptr;
  cp->nthreads = cp->nstarted = 0;
}

}  // namespace qvapp
