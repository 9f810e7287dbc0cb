// Call blocks of the reading threads, their release at thread exit, the
// evaluation thread vector and the evaluation plan of each WHERE context of
// a parallel read.  See qvget.h.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hscheck.h"
#include "hsmem.h"
#include "qvcols.h"
#include "qvdsc.h"
#include "qverr.h"
#include "qvget.h"
#include "qvixh.h"
#include "wh.h"
#include "whgs.h"
#include "xg.h"

namespace {

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

// The line of a read that ended with a failure other than a lost client
// or a stop.
void LogFailedRead(QV_YOEHDL* yoe, int line) {
  // Evaluation threads end at once and one of them may be ending
  // abandoned (FreeCallBlk).
  int32_t rc = __atomic_load_n(&yoe->dp.dprc, __ATOMIC_RELAXED);
  if (rc >= 0 || rc == QV_RC_CLIENTGONE || rc == QV_RC_ABANDONED) return;
  char* text = nullptr;
  qvmkerr(&text, rc, 0);
  hsprint("Error terminated request(%d): Member=%.*s Msg=%s\n", line, NameLen(yoe->memname), yoe->memname.name,
          text ? text : "");
}

void CloseDataPath(QV_YOEHDL* yoe) {
  if (yoe->getctx && yoe->getctx->closedp) yoe->getctx->closedp(yoe);
}

void ExitHook(void* p) { FreeCallBlk(static_cast<QV_CP*>(p)); }

template <typename F>
qv_funp_t AsFunp(F f) {
  return reinterpret_cast<qv_funp_t>(reinterpret_cast<void (*)()>(f));
}

// Cursor buffer size and rows per cursor buffer.
void SizeCursor(QV_YOEHDL* yoe, int32_t options, QV_CP* cp) {
  const DA_XOEHEAD* h = yoe->fid->xoehdr;
  if ((h->flags & DA_XOE_TRANSFER) && !(options & QV_CP_RANDOM) && h->transfersize > 0 && h->transferfactor > 0) {
    cp->blksize = h->transfersize;
    cp->blkfac = h->transferfactor;
    return;
  }
  QVDGCB* gcb = yoe->gcb;
  int32_t min = options & QV_CP_RANDOM ? (gcb && gcb->raniobufmin > 0 ? gcb->raniobufmin : 4096)
                                       : (gcb && gcb->seqiobufmin > 0 ? gcb->seqiobufmin : 65536);
  int32_t size = yoe->rd.iobufsize > min ? yoe->rd.iobufsize : min;
  int32_t block = yoe->fid->blocksize > 0 ? yoe->fid->blocksize : (h->blocksize > 0 ? h->blocksize : 0);
  if (block > 0) size = size / block * block < block ? block : size / block * block;
  cp->blksize = size;
  cp->blkfac = h->obslen > 0 ? size / h->obslen : 1;
  if (cp->blkfac < 1) cp->blkfac = 1;
}

// The bytes of a row of the block that putting a row writes: its row
// number, then the stored row, or the kept columns when they lie one after
// the other from the start; -1 when a keep list leaves gaps.
int32_t RowsWritten(const QV_YOEHDL* yoe, const QV_CP* cp) {
  const int32_t obsno = (cp->flags & QV_CP_OBSNO) ? (int32_t)sizeof(hs_obsno_t) : 0;
  const QV_KVCTX* kv = yoe->kvctx;
  if (!kv) return obsno + yoe->fid->xoehdr->obslen;
  int32_t end = 0;
  for (int32_t i = 0; i < kv->nvar; ++i) {
    if (kv->kvec[i].npos != end) return -1;
    end += kv->kvec[i].np->nlng;
  }
  return end == kv->obslen ? obsno + end : -1;
}

}  // namespace

extern "C" {

int32_t InitCallBlk(QV_YOEHDL* yoe, int32_t options, QV_CP** newcp) {
  *newcp = nullptr;
  QV_CP* cp = static_cast<QV_CP*>(calloc(1, sizeof(QV_CP)));
  if (!cp) {
    qvclosedpcon(yoe);
    return QV_RC_NOMEM;
  }
  hslinit(&cp->list);
  if (!(options & QV_CP_KEEP)) {
    int32_t rc = hsaexit(ExitHook, cp);
    if (rc != 0) {
      free(cp);
      qvclosedpcon(yoe);
      return rc;
    }
  }
  cp->tid = gettid();
  cp->yoe = yoe;
  cp->flags = options & ~(QV_CP_OBSNO | QV_CP_COMPRESS | QV_CP_SOCKET | QV_CP_TUNNEL | QV_CP_ACTIVE);
  cp->intpc = yoe->wire.intpc;
  *newcp = cp;

  SizeCursor(yoe, options, cp);

  if (yoe->grpctx) {
    cp->comobslen = yoe->fid->xoehdr->obslen;
    cp->obsperbuf = cp->blkfac;  // the grouped delivery installs its hook
  } else if (options & QV_CP_SORT) {
    cp->flags |= QV_CP_OBSNO;
    cp->comobslen = yoe->dp.dpobslen + 8;
    cp->obsperbuf = yoe->dp.wirblkfac;  // the BY delivery installs its sort hooks
  } else {
    cp->flags |= QV_CP_OBSNO;
    cp->comobslen = yoe->dp.dpobslen + 8;
    cp->obsperbuf = (yoe->flags & QV_YOE_LOCKROWS) ? 1 : yoe->dp.wirblkfac;
    // The blocks of a shared connection are made by several threads at
    // once: their reader clears the acknowledgement state before it starts
    // them.
    if (!(options & QV_CP_SHARED)) yoe->rd.syncerr = 0;
    if (yoe->flags & QV_YOE_TUNNEL) {
      cp->flags |= QV_CP_TUNNEL;
      cp->sendblock = SendTunnel;
    } else if (yoe->dp.wircompfp) {
      cp->flags |= QV_CP_SOCKET | QV_CP_COMPRESS;
      cp->sendblock = SendCompressed;
    } else {
      cp->flags |= QV_CP_SOCKET;
      cp->sendblock = SendUncompressed;
    }
  }
  if (cp->obsperbuf < 1) cp->obsperbuf = 1;
  cp->comsize = cp->obsperbuf * cp->comobslen;
  size_t vecbytes = (size_t)cp->obsperbuf * sizeof(hs_obsno_t);
  size_t total = vecbytes + (size_t)cp->comsize + ((cp->flags & QV_CP_COMPRESS) ? (size_t)cp->comsize : 0);
  // A kept block, touched already: every thread of a parallel read makes
  // one.  Its row area needs no clearing when every row put in it is
  // written whole; gaps of a keep list's layout go out as zeros.
  cp->workbuf = static_cast<unsigned char*>(hskeepget(total));
  if (!cp->workbuf) return QV_RC_NOMEM;
  cp->keptwork = total;
  memset(cp->workbuf, 0, RowsWritten(yoe, cp) == cp->comobslen ? vecbytes : total);
  cp->obsvec = reinterpret_cast<hs_obsno_t*>(cp->workbuf);
  cp->combuf = cp->workbuf + vecbytes;
  if (cp->flags & QV_CP_COMPRESS) cp->compressbuf = cp->combuf + cp->comsize;

  if (options & QV_CP_CURSOR) {
    int32_t rc = qvcpcursor(cp, yoe->fid, (options & QV_CP_RAW) != 0);
    if (rc != 0) return rc;
  }
  if (yoe->kvctx && !yoe->grpctx) {
    int32_t rc = qvmovgen(yoe, &cp->xgp);
    if (rc != 0) return rc;
  }
  if (cp->flags & QV_CP_SOCKET) {
    // A request for the send buffer size, not a promise: the system may
    // round it, and nothing depends on what it grants.
    int size = cp->comsize;
    if (yoe->dp.dpcon >= 0) setsockopt(yoe->dp.dpcon, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  } else if (cp->flags & QV_CP_TUNNEL) {
    if (pthread_cond_init(&cp->bufferEmpty, nullptr) != 0) {
      cp->flags &= ~QV_CP_TUNNEL;  // nothing to destroy
      return QV_RC_CONDFAIL;
    }
  }
  cp->flags |= QV_CP_ACTIVE;
  return 0;
}

void FreeCallBlk(QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  if (cp->flags & QV_CP_ACTIVE) {
    if (cp->tpb) cp->tpb->rc = QV_RC_ABANDONED;
    if (QV_GETCP* g = yoe->getctx) {
      // The thread ended inside the read (an abandoned request): the
      // consumer is told of a failure, never the stop it may ask for
      // itself (QV_RC_ABANDONED), which would end its rows as if they
      // were all there.
      pthread_mutex_lock(&g->lock);
      if (g->lastrc == 0) g->lastrc = QV_RC_THREADFAULT;
      if (g->waiters > 0) pthread_cond_broadcast(&g->dataReady);
      pthread_mutex_unlock(&g->lock);
    }
    __atomic_store_n(&yoe->dp.dprc, QV_RC_ABANDONED, __ATOMIC_RELAXED);
    __atomic_store_n(&yoe->dp.interrupt, 1, __ATOMIC_SEQ_CST);
  }
  LogFailedRead(yoe, 519);
  if (cp->xgp) xgtrant(cp->xgp);
  if (cp->dsc) qvfrdsc(cp->dsc);
  if (cp->iocb) cp->iocb->mt.freeiocb(cp->iocb);
  qvfrioc(cp->lockiocb);
  free(cp->iobuf);
  free(cp->inbuf);
  if (cp->keptwork)
    hskeepput(cp->workbuf, cp->keptwork);
  else
    free(cp->workbuf);
  if (cp->ev2tree) {
    int32_t termflags = 0;
    whevalterm(cp->ev2tree, &termflags);
    if ((termflags & 0x1) && yoe->wh.whthreads > 1) yoe->wh.ranuniwarn = 1;
  }
  pid_t self = gettid();
  if (__atomic_load_n(&yoe->dp.dplocktid, __ATOMIC_SEQ_CST) == self) {
    __atomic_store_n(&yoe->dp.dplocktid, 0, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&yoe->dp.dplock);
  }
  if (cp->flags & QV_CP_TUNNEL) pthread_cond_destroy(&cp->bufferEmpty);
  if ((cp->flags & (QV_CP_SOCKET | QV_CP_TUNNEL)) && !(cp->flags & QV_CP_SHARED)) CloseDataPath(yoe);
  free(cp);
}

void FreePeval(QV_YOEHDL* yoe) {
  LogFailedRead(yoe, 598);
  if (yoe->wh.tsctx.tpbvec) qvfrtsc(yoe);
  if (yoe->byctx) qvfrbys(yoe->byctx);
  if (yoe->wh.fakewh) {
    qvfrwhc(yoe);
    yoe->wh.fakewh = 0;
  }
  CloseDataPath(yoe);
}

int32_t qvcpcursor(QV_CP* cp, DA_FID* fid, bool raw) {
  if (!fid->head.mt.getiocb) return QV_RC_ASSERT;
  int32_t rc = fid->head.mt.getiocb(fid, raw ? 0x99 : 0x19, &cp->iocb);
  if (rc != 0) {
    cp->iocb = nullptr;
    return rc;
  }
  bool vec = fid->xoehdr->numdelete > 0 && !raw;
  size_t vecbytes = vec ? (size_t)cp->blkfac * sizeof(hs_obsno_t) : 0;
  cp->iobuf = static_cast<unsigned char*>(malloc(vecbytes + (size_t)cp->blksize));
  if (!cp->iobuf) return QV_RC_NOMEM;
  cp->iobvec.obsvec = vec ? reinterpret_cast<hs_obsno_t*>(cp->iobuf) : nullptr;
  cp->iobvec.bufptr = reinterpret_cast<char*>(cp->iobuf + vecbytes);
  cp->iobvec.numobs = -1;
  cp->iobvec.locator = -1;
  rc = cp->iocb->mt.setbuf(cp->iocb, &cp->iobvec, cp->blksize);
  if (rc != 0) return rc;
  if (cp->iocb->obsperbuf != cp->blkfac) HS_ASSERT_LOG();
  return 0;
}

void qvfrtsc(QV_YOEHDL* yoe) {
  free(yoe->wh.tsctx.tpbvec);
  yoe->wh.tsctx.tpbvec = nullptr;
  yoe->wh.tsctx.tpballoc = 0;
  yoe->wh.tsctx.nthreads = 0;
}

int32_t InitThreads(QV_YOEHDL* yoe) {
  QV_TSCTX* ts = &yoe->wh.tsctx;
  if (ts->tpballoc >= ts->nthreads && ts->tpbvec) return 0;
  free(ts->tpbvec);
  ts->tpballoc = 0;
  ts->tpbvec = static_cast<QV_TPB*>(calloc(ts->nthreads > 0 ? ts->nthreads : 1, sizeof(QV_TPB)));
  if (!ts->tpbvec) return QV_RC_NOMEM;
  ts->tpballoc = ts->nthreads;
  return 0;
}

int32_t InitPscan(QV_YOEHDL* yoe) {
  yoe->wh.tsctx.nthreads = 0;
  int32_t nfalse = 0;
  int32_t visited = 0;
  for (int32_t i = yoe->wh.firstwhx; yoe->wh.whctx && i <= yoe->wh.lastwhx && i < yoe->wh.numwhc; ++i) {
    QV_WHCTX* wp = &yoe->wh.whctx[i];
    if (!wp->mfid) continue;
    ++visited;
    int32_t n = 0;
    int32_t rc = InitPmem(yoe, wp, &n, &nfalse);
    if (rc != 0) return rc;
    yoe->wh.tsctx.nthreads += n;
  }
  if (visited > 0 && nfalse >= visited) yoe->wh.tsctx.nthreads = 0;
  return 0;
}

int32_t InitPmem(QV_YOEHDL* yoe, QV_WHCTX* wp, int32_t* nthreads, int32_t* nfalse) {
  *nthreads = 0;
  if (!wp->mfid) return 0;
  wp->prepflags = 0x2000;
  int32_t mscan = 0;
  if (yoe->grpctx) {
    int32_t rc = whgsismetascan(yoe->grpctx->gsh, wp->whh, wp->mfid, wp->whflags, &mscan);
    if (rc != 0) return rc;
  }
  if (QVDRECORD && wp->whh && !mscan) {
    wp->whflags |= WH_EVAL2;
    wp->prepflags |= 0x800;
  }
  const int32_t by = yoe->byctx ? QV_CP_SORT : 0;
  const int32_t cap = yoe->wh.whthreads > 0 ? yoe->wh.whthreads : 1;
  auto threads = [cap](int32_t n) { return n < cap ? n : cap; };
  const DA_XOEHEAD* h = wp->mfid->xoehdr;
  const int32_t f = wp->whflags;
  auto plan = [wp](qv_cpunit_t unit, qv_workfp_t work, qv_funp_t eval) {
    wp->workunit = unit;
    wp->workfp = work;
    wp->evalfp = eval;
  };
  // The evaluation functions differ in type by the kind of unit; the work
  // function of the unit calls its own kind back through its real type.
  const qv_funp_t EvList = AsFunp(EvalList), CnList = AsFunp(CntList), EvVec = AsFunp(EvalObsvec),
                  CnVec = AsFunp(CntObsvec), EvBuf = AsFunp(EvalPhase2), AllBuf = AsFunp(SendAll);
  if ((f & WH_EVAL1) && mscan) {
    plan(QV_CPUSEGS, ParallelEval1, CnList);
    *nthreads = 1;
  } else if (f & WH_EVAL1) {
    bool parts = !(f & WH_SEGLIST) && h->partsize > 0 && h->idxsegsize > 0 && h->partfactor % h->idxsegsize == 0 &&
                 !(h->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) && wp->numpart != 1;
    wp->cpflags = 0x32 | by;
    if (parts) {
      plan(QV_CPUPARTS, DataPartEval1, EvList);
      wp->partno = 0;
      *nthreads = threads(wp->numpart);
    } else {
      plan(QV_CPUSEGS, ParallelEval1, EvList);
      *nthreads = threads(wp->numseg);
    }
  } else if (f & (WH_EVAL3 | WH_EVAL4)) {
    plan(f & WH_EVAL3 ? QV_CPURANGE3 : QV_CPURANGE4, ParallelEval34, mscan ? CnVec : EvVec);
    wp->cpflags = 0x34 | by;
    *nthreads = threads(2);
  } else if (mscan) {
    plan(QV_CPUOTHER, nullptr, nullptr);
  } else if ((f & (WH_EVAL2 | WH_TRUE)) || yoe->wh.fakewh) {
    qv_funp_t eval = (f & WH_EVAL2) ? EvBuf : AllBuf;
    wp->cpflags = 0x12 | ((yoe->opnmode & 0x2000) ? QV_CP_RAW : 0) | by;
    if (h->partsize > 0 && wp->numpart != 1) {
      plan(QV_CPUPARTS, DataPartEval2, eval);
      wp->partno = 0;
      *nthreads = threads(wp->numpart);
    } else {
      plan(QV_CPUSEGS, ParallelEval2, eval);
      *nthreads = threads(wp->numseg);
    }
  } else if (f & WH_FALSE) {
    plan(QV_CPUOTHER, nullptr, nullptr);
    ++*nfalse;
  } else {
    plan(QV_CPUOTHER, nullptr, nullptr);
    *nthreads = threads(wp->numseg);
  }
  return 0;
}

}  // extern "C"
