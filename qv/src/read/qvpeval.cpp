// Parallel WHERE evaluation: the read method qvswpev, the start and join of
// its evaluation threads (DriveEval), the thread body (EvalShell), the
// hand-out of work units (NextUnit) with the set-up of a thread for a WHERE
// context (SetupWhere), and the work and evaluation functions that the
// evaluation plan (InitPmem) names.  See qvget.h.
//
// Threads and locks: qvswpev runs on the table's read thread and starts
// tsctx.nthreads evaluation threads, each with its own call block, cursor
// and row-test tree.  Units are handed out under the table's whlock,
// contexts firstwhx..lastwhx in order, segments and partitions ascending,
// EVAL3/EVAL4 batches in index order one at a time.  The storage read
// share is taken around every buffer read and index fetch and never held
// while waiting for whlock.  Rows reach the data connection buffer by
// buffer under dplock (the senders).
//
// The threads take the share one at a time under the table's sharelock
// (after whlock when both are held; the share's clearing needs neither).
// The share for an index segment marks the open table with the thread
// (DA_FIDF_THRNO and its number in thrno) while it is taken, so that an
// index refresh the share brings about rereads that thread's own index
// trees at once; sharelock keeps the mark out of every other thread's
// share.
//
// A unit that cannot be taken because its set-up, the read share or an
// index fetch failed stops every thread (interrupt) and ends the read with
// that status; a read that failed or was stopped never gets the
// end-of-data mark.
#include <fenv.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "datbl.h"
#include "hs.h"
#include "ixfw.h"
#include "ixlist.h"
#include "qvcols.h"
#include "qverr.h"
#include "qvget.h"
#include "qvixh.h"
#include "qvmemreq.h"
#include "qvtbl.h"
#include "wh.h"
#include "whgs.h"

namespace {
constexpr int32_t kIxBusy = 1282;
constexpr int32_t kEndOfData = 518;
constexpr int32_t kIosParallel = 0x4;
constexpr int32_t kEvalRun = 256;  // rows the clause is tested on at once

const char* StatusText(int32_t rc) {
  char* text = nullptr;
  qvmkerr(&text, rc, 0);
  return text ? text : "";
}

bool Interrupted(QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->dp.interrupt, __ATOMIC_SEQ_CST) != 0; }
void Interrupt(QV_YOEHDL* yoe) { __atomic_store_n(&yoe->dp.interrupt, 1, __ATOMIC_SEQ_CST); }

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid && fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

// Takes the table's read share for the block: 0 or the status (the share
// then cleared again).  With `thread`, the open table carries the thread
// share mark for the block's thread while the share is taken.
int32_t TakeShare(QV_CP* cp, bool thread = false) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  int32_t rc = 0;
  if (fid && fid->head.mt.setshare) {
    pthread_mutex_lock(&yoe->wh.sharelock);
    const uint32_t had = fid->fidflags & DA_FIDF_THRNO;
    const int32_t thrno = fid->thrno;
    if (thread) {
      fid->fidflags |= DA_FIDF_THRNO;
      fid->thrno = cp->thrno;
    }
    rc = fid->head.mt.setshare(fid, DA_SHRREAD);
    if (thread) {
      fid->fidflags = (fid->fidflags & ~(uint32_t)DA_FIDF_THRNO) | had;
      fid->thrno = thrno;
    }
    pthread_mutex_unlock(&yoe->wh.sharelock);
  }
  if (rc != 0) {
    SetShare(fid, DA_SHRCLEAR);
    return rc;
  }
  cp->share = DA_SHRREAD;
  return 0;
}
void DropShare(QV_CP* cp) {
  if (cp->share == DA_SHRCLEAR) return;
  SetShare(cp->yoe->fid, DA_SHRCLEAR);
  cp->share = DA_SHRCLEAR;
}

int64_t SegSize(const QV_WHCTX* wp) { return qvwhsegsize(wp->mfid); }

// The row functions of each kind of unit, as the plan stores them.
typedef int32_t (*ListFn)(QV_CP* cp, ix_list_t list);
typedef int32_t (*VecFn)(hs_obsno_t* obs, int32_t n, QV_CP* cp);
typedef int32_t (*BufFn)(void* cp, int64_t firstobs, DA_IOB* iob);
template <typename F>
F As(qv_funp_t f) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

// Releases the block's cursor, its buffer and its row-test tree.
void DropMember(QV_CP* cp) {
  if (cp->iocb) cp->iocb->mt.freeiocb(cp->iocb);
  cp->iocb = nullptr;
  free(cp->iobuf);
  cp->iobuf = nullptr;
  memset(&cp->iobvec, 0, sizeof cp->iobvec);
  if (cp->ev2tree) {
    int32_t termflags = 0;
    whevalterm(cp->ev2tree, &termflags);
    if ((termflags & 0x1) && cp->yoe->wh.whthreads >= 2) cp->yoe->wh.ranuniwarn = 1;
  }
  cp->ev2tree = nullptr;
}

// Takes the next unit of the context into the block: 0 a unit, 1 none
// left, else the failure (share or index fetch).  whlock held.
int32_t TakeUnit(QV_CP* cp, QV_WHCTX* wp) {
  switch (wp->workunit) {
    case QV_CPUSEGS:
      if (wp->whflags & WH_SEGLIST) {
        for (;;) {
          hs_obsno_t e = 0;
          int32_t n = 1;
          if (!wp->seglist || ixrtrve(wp->seglist, &e, &n) != 0 || n < 1) return 1;
          if (e - 1 < wp->segpb.firstseg) continue;
          if (e - 1 > wp->segpb.lastseg) return 1;
          cp->segno = (int32_t)(e - 1);
          return 0;
        }
      }
      if (wp->segno > wp->segpb.lastseg) return 1;
      cp->segno = wp->segno++;
      return 0;
    case QV_CPUPARTS:
      if (wp->partno >= wp->numpart) return 1;
      cp->partno = wp->partno++;
      return 0;
    case QV_CPURANGE3:
    case QV_CPURANGE4: {
      if (wp->eval_state == QV_EVSDONE) return 1;
      cp->numrange = cp->obsperbuf;
      int32_t rc = TakeShare(cp);
      if (rc != 0) {
        wp->eval_state = QV_EVSDONE;
        return rc;
      }
      if (wp->workunit == QV_CPURANGE3) {
        IX_BOUNDS_T b{wp->segpb.firstobs, wp->segpb.lastobs};
        rc = wheval3(wp->whh, wp->eval_state == QV_EVSINIT, cp->obsvec, &b, &cp->numrange);
      } else {
        rc = wp->ev4list ? ixrtrve(wp->ev4list, cp->obsvec, &cp->numrange) : 1;
        if (rc == 1) rc = 0;  // the list ran out: an empty batch
        if (rc != 0) cp->numrange = 0;
      }
      DropShare(cp);
      if (rc != 0 || cp->numrange < 1) {
        wp->eval_state = QV_EVSDONE;
        cp->numrange = 0;
        return rc != 0 ? rc : 1;
      }
      wp->eval_state = QV_EVSRUNNING;
      return 0;
    }
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- rows

// Transcodes the early columns of a row in place before it is tested.
int32_t Early(QV_CP* cp, unsigned char* row) {
  if (!cp->intpc) return 0;
  int64_t done = 0;
  int32_t rc = qvitpctrans(cp->intpc, row, 1, QV_TPC_EARLY, &done);
  return rc < 0 ? rc : 0;
}

// The row test of the block's context: 0 with *keep, or the failure.
int32_t Test(QV_CP* cp, unsigned char* row, bool* keep) {
  *keep = true;
  QV_WHCTX* wp = cp->curwp;
  if (!(wp->whflags & WH_EVAL2)) return 0;
  int32_t rc = Early(cp, row);
  if (rc != 0) return rc;
  int res = 0;
  rc = wheval(wp->whh ? &wp->whh->whenv : nullptr, cp->ev2tree, reinterpret_cast<const char*>(row), nullptr,
              wp->whh && wp->whh->not_zul ? 0 : 1, &res);
  if (rc != 0) return rc;
  *keep = res != 0;
  return 0;
}

// Reads buffers of the context's member from `first` to `last` (member row
// numbers) and hands each, less the rows outside the range, to the
// context's buffer function.
int32_t ScanRows(QV_CP* cp, hs_obsno_t first, hs_obsno_t last, bool checkstop) {
  QV_YOEHDL* yoe = cp->yoe;
  QV_WHCTX* wp = cp->curwp;
  DA_IOCB* iocb = cp->iocb;
  if (!iocb || first > last) return 0;
  const int32_t obslen = wp->mfid->xoehdr->obslen;
  const bool coded = (wp->mfid->xoehdr->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) != 0;
  BufFn fn = As<BufFn>(wp->evalfp);
  int32_t rc = iocb->mt.setloc(iocb, first);
  if (rc != 0) return rc;
  cp->iobvec.locator = -1;
  rc = iocb->mt.setbuf(iocb, &cp->iobvec, cp->blksize);
  if (rc != 0) return rc;
  for (;;) {
    if (checkstop && Interrupted(yoe)) return QV_RC_ABANDONED;
    const hs_obsno_t at = iocb->curobs;  // first row of the buffer when it has no row-number vector
    if (at > last) return 0;
    // The last read of the range reads no further than its end (rows kept
    // in codec blocks are read whole).
    if (!coded) {
      const int64_t left = last - at + 1;
      const int32_t want = left < cp->blkfac ? (int32_t)left : cp->blkfac;
      if (want != iocb->obsperbuf) {
        rc = iocb->mt.setbuf(iocb, &cp->iobvec, want * obslen);
        if (rc != 0) return rc;
      }
    }
    rc = TakeShare(cp);
    if (rc != 0) return rc;
    cp->iobvec.numobs = -1;
    rc = iocb->mt.dareadv(iocb, 1);
    DropShare(cp);
    if (rc == kEndOfData) return 0;
    if (rc != 0) return rc;
    DA_IOB iob = cp->iobvec;
    if (iob.numobs <= 0) return 0;
    auto rowno = [&](int32_t i) { return iob.obsvec ? iob.obsvec[i] : at + i; };
    int32_t lead = 0;
    while (lead < iob.numobs && rowno(lead) < first) ++lead;
    int32_t n = iob.numobs;
    while (n > lead && rowno(n - 1) > last) --n;
    bool done = n < iob.numobs;
    if (n > lead) {
      DA_IOB part = iob;
      part.bufptr = iob.bufptr + (size_t)lead * (size_t)obslen;
      part.obsvec = iob.obsvec ? iob.obsvec + lead : nullptr;
      part.numobs = n - lead;
      rc = fn(cp, at + lead, &part);
      if (rc != 0) return rc;
    }
    if (done || rowno(iob.numobs - 1) >= last) return 0;
  }
}

// The rows of one segment of the context as a list: 0 with *list (none
// when no row qualifies) or the status.
int32_t SegmentList(QV_CP* cp, int32_t segno, ix_list_t* list) {
  *list = nullptr;
  QV_WHCTX* wp = cp->curwp;
  int32_t rc = TakeShare(cp, true);
  if (rc != 0) return rc;
  rc = wheval1(wp->whh, segno, cp->thrno, list);
  DropShare(cp);
  if (rc == kIxBusy) rc = QV_RC_IXINCOMP;
  if (rc != 0 && *list) {
    ixfreel(*list);
    *list = nullptr;
  }
  return rc;
}

// Clears from a segment's list the rows outside first..last (member rows).
int32_t Clip(QV_WHCTX* wp, int32_t segno, hs_obsno_t first, hs_obsno_t last, ix_list_t list) {
  QV_SEGPB spb{first, last, (int32_t)((first - 1) / SegSize(wp)), (int32_t)((last - 1) / SegSize(wp))};
  return qvckran(wp->mfid->xoehdr, &spb, segno, list);
}

int32_t EvalSegment(QV_CP* cp, int32_t segno, hs_obsno_t first, hs_obsno_t last) {
  QV_WHCTX* wp = cp->curwp;
  ix_list_t list = nullptr;
  int32_t rc = SegmentList(cp, segno, &list);
  if (rc != 0 || !list) return rc;
  rc = Clip(wp, segno, first, last, list);
  if (rc != 0) {
    ixfreel(list);
    return rc;
  }
  return As<ListFn>(wp->evalfp)(cp, list);
}

// The first and last row of a partition of the context's member, clipped
// to the context's range: false when none of it lies inside.
int32_t PartRange(QV_CP* cp, hs_obsno_t* first, hs_obsno_t* last, bool* any) {
  QV_WHCTX* wp = cp->curwp;
  DA_PARTINFO pi{};
  pi.partno = cp->partno;
  *any = false;
  int32_t rc = wp->mfid->head.mt.getinfo(wp->mfid, DA_INFOPART, &pi);
  if (rc != 0) return rc;
  hs_obsno_t f = pi.minobs > wp->segpb.firstobs ? pi.minobs : wp->segpb.firstobs;
  hs_obsno_t l = pi.maxobs < wp->segpb.lastobs ? pi.maxobs : wp->segpb.lastobs;
  if (pi.maxobs < 1 || f > l) return 0;
  *first = f;
  *last = l;
  *any = true;
  return 0;
}

// ---------------------------------------------------------------- threads

struct ThreadStart {
  qv_evalthr_t fn;
  QV_TPB* tpb;
};

void* EvalThread(void* p) {
  ThreadStart* s = static_cast<ThreadStart*>(p);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  s->fn(s->tpb);
  return nullptr;
}

void PevalExit(void* p) { FreePeval(static_cast<QV_YOEHDL*>(p)); }

// The senders of a read's evaluation thread, the same for every unit: a
// grouped read's rows go to the grouping, a BY read's to the thread's
// sort, the others' to the client.
void ReadSenders(QV_CP* cp, const QV_WHCTX*, qv_sendfp_t) {
  QV_YOEHDL* yoe = cp->yoe;
  if (yoe->grpctx) {
    cp->sendblock = GroupByHook;
  } else if (yoe->byctx) {
    cp->sendblock = SendSort;
    cp->endthread = EndSort;
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- driver

void qvswpev(QV_YOEHDL* yoe) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  int32_t rc = hsaexit(PevalExit, yoe);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    FreePeval(yoe);
    return;
  }
  if (!yoe->wh.whctx) {
    rc = qvmakewhc(yoe);
    if (rc == 0) yoe->wh.fakewh = 1;
  }
  if (rc == 0) rc = qvresetwhc(yoe);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    return;
  }
  yoe->dp.dprc = 0;
  bool ran = false;
  if (yoe->wh.firstwhx >= 0) {
    rc = InitPscan(yoe);
    QV_TSCTX* ts = &yoe->wh.tsctx;
    if (rc == 0 && ts->nthreads >= 1) {
      const int32_t cap = yoe->wh.whthreads > 0 ? yoe->wh.whthreads : 1;
      if (ts->nthreads > cap) ts->nthreads = cap;
      rc = InitThreads(yoe);
      if (rc == 0 && yoe->byctx && !yoe->grpctx) rc = InitBy(yoe);
      if (rc == 0) {
        qviosset(yoe, kIosParallel);
        yoe->wh.curwhx = yoe->wh.firstwhx;
        yoe->rd.syncerr = 0;  // for the threads' blocks, which share the connection
        ran = true;
        rc = DriveEval(yoe, EvalShell);
      }
    }
    yoe->dp.dprc = rc;
    if (yoe->grpctx) {
      if (yoe->dp.dprc == 0) yoe->dp.dprc = FinishGroupBy(yoe);
    } else if (yoe->byctx && ran && yoe->dp.dprc == 0) {
      yoe->dp.dprc = FinishBy(yoe);
    }
  }
  if (yoe->dp.dprc == 0 && !Interrupted(yoe)) yoe->dp.dprc = yoe->getctx->sendeof(yoe);
  qviosclr(yoe, kIosParallel);
}

int32_t DriveEval(QV_YOEHDL* yoe, qv_evalthr_t fn) {
  QV_TSCTX* ts = &yoe->wh.tsctx;
  ThreadStart* starts = static_cast<ThreadStart*>(calloc((size_t)(ts->nthreads > 0 ? ts->nthreads : 1),
                                                         sizeof(ThreadStart)));
  if (!starts) return QV_RC_NOMEM;
  int32_t result = 0;
  int32_t started = 0;
  for (int32_t i = 0; i < ts->nthreads; ++i) {
    QV_TPB* t = &ts->tpbvec[i];
    t->yoe = yoe;
    t->thrno = i;
    t->rc = -1;
    starts[i].fn = fn;
    starts[i].tpb = t;
    int err = pthread_create(&t->tid, nullptr, EvalThread, &starts[i]);
    if (err != 0) {
      errno = err;
      qvperrn(yoe->gcb, "DriveEval: thr_create failed");
      result = QV_RC_NOTHREAD;
      // The threads already running would wait for work that is now
      // never sent: they stop at their next unit.
      Interrupt(yoe);
      break;
    }
    ++started;
  }
  // The read's status: the first real failure in thread order; a thread
  // that only stopped because another failed (0x8000033e) or found the
  // client gone does not hide it.  A stop or a lost client alone is no
  // failure to log, but the read did not complete: no end-of-data mark.
  int32_t first = 0;
  bool stopped = false, gone = false;
  for (int32_t i = 0; i < started; ++i) {
    QV_TPB* t = &ts->tpbvec[i];
    pthread_join(t->tid, nullptr);
    const int32_t rc = t->rc;
    if (rc < 0 && rc != QV_RC_CLIENTGONE && rc != QV_RC_ABANDONED)
      hsprint("DriveEval: Member=%.*s Reason=%s\n", qvmem::NameLen(yoe->memname), yoe->memname.name, StatusText(rc));
    if (rc == QV_RC_CLIENTGONE)
      gone = true;
    else if (rc == QV_RC_ABANDONED)
      stopped = true;
    else if (rc != 0 && first == 0)
      first = rc;
  }
  free(starts);
  if (result != 0) return result;
  if (first != 0) return first;
  if (stopped) return QV_RC_ABANDONED;
  return gone ? QV_RC_CLIENTGONE : 0;
}

void EvalUnits(QV_TPB* tpb, int32_t options, qv_sendersfp_t senders) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  QV_YOEHDL* yoe = tpb->yoe;
  options |= QV_CP_SEQ | QV_CP_SHARED;
  if (yoe->opnmode & 0x2000) options |= QV_CP_RAW;
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, options, &cp);
  if (rc != 0) {
    tpb->rc = rc;
    return;
  }
  cp->tpb = tpb;
  cp->thrno = tpb->thrno;
  const qv_sendfp_t wire = cp->sendblock;
  if (yoe->wh.firstwhx >= 0 && yoe->wh.firstwhx < yoe->wh.numwhc)
    senders(cp, &yoe->wh.whctx[yoe->wh.firstwhx], wire);
  else
    senders(cp, nullptr, wire);
  rc = 0;
  for (;;) {
    if (Interrupted(yoe)) {
      rc = QV_RC_ABANDONED;
      break;
    }
    int32_t u = NextUnit(cp);
    if (u == 1) break;
    if (u != 0) {
      rc = u;
      break;
    }
    senders(cp, cp->curwp, wire);
    rc = cp->curwp->workfp(yoe, cp);
    if (rc != 0) break;
  }
  if (rc == 0 && cp->numobs > 0) rc = cp->sendblock(cp);
  if (rc == 0 && cp->endthread) rc = cp->endthread(cp);
  cp->flags &= ~QV_CP_ACTIVE;
  tpb->rc = rc;
}

void EvalShell(QV_TPB* tpb) {
  QV_YOEHDL* yoe = tpb->yoe;
  EvalUnits(tpb, yoe->byctx && !yoe->grpctx ? QV_CP_SORT : 0, ReadSenders);
}

int32_t NextUnit(QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  QV_WHCTX* wp = nullptr;
  int32_t rc = 1;
  pthread_mutex_lock(&yoe->wh.whlock);
  while (yoe->wh.whctx && yoe->wh.curwhx <= yoe->wh.lastwhx && yoe->wh.curwhx < yoe->wh.numwhc) {
    QV_WHCTX* w = &yoe->wh.whctx[yoe->wh.curwhx];
    if (w->mfid && !(w->whflags & WH_FALSE)) {
      rc = TakeUnit(cp, w);
      if (rc != 1) {
        wp = w;
        break;
      }
    }
    ++yoe->wh.curwhx;
    rc = 1;
  }
  pthread_mutex_unlock(&yoe->wh.whlock);
  if (rc == 1) return 1;
  if (rc == 0 && wp != cp->curwp) rc = SetupWhere(cp, wp);
  if (rc != 0) {
    hsprint("NextUnit: Fatal error in thread setup: Member=%.*s Error=%s\n", qvmem::NameLen(yoe->memname),
            yoe->memname.name, StatusText(rc));
    Interrupt(yoe);
    return rc;
  }
  return 0;
}

int32_t SetupWhere(QV_CP* cp, QV_WHCTX* wp) {
  DropMember(cp);
  cp->curwp = nullptr;
  // Rows of the member, raw (deleted rows not filtered) when the plan
  // says so.
  int32_t rc = qvcpcursor(cp, wp->mfid, (wp->cpflags & QV_CP_RAW) != 0);
  if (rc != 0) return rc;
  if (wp->whflags & WH_EVAL2) {
    rc = whevalprep(wp->whh, &cp->ev2tree, wp->prepflags);
    if (rc != 0) {
      cp->ev2tree = nullptr;
      return rc;
    }
  }
  cp->curwp = wp;
  return 0;
}

// ---------------------------------------------------------------- work functions

int32_t ParallelEval1(QV_YOEHDL*, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  QV_WHCTX* wp = cp->curwp;
  return EvalSegment(cp, cp->segno, wp->segpb.firstobs, wp->segpb.lastobs);
}

int32_t DataPartEval1(QV_YOEHDL* yoe, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  hs_obsno_t first = 0, last = 0;
  bool any = false;
  int32_t rc = PartRange(cp, &first, &last, &any);
  if (rc != 0 || !any) return rc;
  const int64_t seg = SegSize(cp->curwp);
  for (int64_t s = (first - 1) / seg; s <= (last - 1) / seg; ++s) {
    if (Interrupted(yoe)) return QV_RC_ABANDONED;
    rc = EvalSegment(cp, (int32_t)s, first, last);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t ParallelEval2(QV_YOEHDL*, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  QV_WHCTX* wp = cp->curwp;
  const int64_t seg = SegSize(wp);
  hs_obsno_t first = (hs_obsno_t)cp->segno * seg + 1;
  hs_obsno_t last = first + seg - 1;
  if (first < wp->segpb.firstobs) first = wp->segpb.firstobs;
  if (last > wp->segpb.lastobs) last = wp->segpb.lastobs;
  return ScanRows(cp, first, last, false);
}

int32_t DataPartEval2(QV_YOEHDL*, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  hs_obsno_t first = 0, last = 0;
  bool any = false;
  int32_t rc = PartRange(cp, &first, &last, &any);
  if (rc != 0 || !any) return rc;
  return ScanRows(cp, first, last, true);
}

int32_t ParallelEval34(QV_YOEHDL*, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  // The batch keeps to the read's rows: an index's row list knows nothing
  // of the row range.
  const QV_SEGPB& r = cp->curwp->segpb;
  int32_t n = 0;
  for (int32_t i = 0; i < cp->numrange; ++i)
    if (cp->obsvec[i] >= r.firstobs && cp->obsvec[i] <= r.lastobs) cp->obsvec[n++] = cp->obsvec[i];
  return n > 0 ? As<VecFn>(cp->curwp->evalfp)(cp->obsvec, n, cp) : 0;
}

// ---------------------------------------------------------------- evaluation functions

int32_t EvalObsvec(hs_obsno_t* obs, int32_t n, QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_IOCB* iocb = cp->iocb;
  if (!iocb) return QV_RC_ASSERT;
  const int32_t obslen = cp->curwp->mfid->xoehdr->obslen;
  for (int32_t i = 0; i < n;) {
    if (Interrupted(yoe)) return QV_RC_ABANDONED;
    hs_obsno_t low = 0;
    int64_t span = 0;
    int32_t end = 0;
    AnalyzeSpan(cp, 0x1, obs, n, i, &low, &span, &end);
    cp->iobvec.locator = low;
    if (span != iocb->obsperbuf) {
      int32_t rc = iocb->mt.setbuf(iocb, &cp->iobvec, (int32_t)span * obslen);
      if (rc != 0) return rc;
    }
    int32_t rc = TakeShare(cp);
    if (rc != 0) return rc;
    rc = iocb->mt.dareadv(iocb, 1);
    DropShare(cp);
    if (rc != 0) return rc;
    const DA_IOB& iob = cp->iobvec;
    // The buffer holds the rows from `low` on; with deleted rows among
    // them its row-number vector says where each lies.
    int32_t k = 0;
    for (; i < end; ++i) {
      unsigned char* row = nullptr;
      if (iob.obsvec) {
        while (k < iob.numobs && iob.obsvec[k] < obs[i]) ++k;
        if (k >= iob.numobs || iob.obsvec[k] != obs[i]) continue;  // deleted meanwhile
        row = reinterpret_cast<unsigned char*>(iob.bufptr) + (size_t)k * (size_t)obslen;
      } else {
        int64_t at = obs[i] - low;
        if (at < 0 || at >= iob.numobs) continue;
        row = reinterpret_cast<unsigned char*>(iob.bufptr) + (size_t)at * (size_t)obslen;
      }
      bool keep = true;
      rc = Test(cp, row, &keep);
      if (rc != 0) return rc;
      if (!keep) continue;
      rc = AddRow(cp, obs[i], row);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int32_t CntObsvec(hs_obsno_t*, int32_t n, QV_CP* cp) {
  cp->numobs += n;
  return 0;
}

int32_t EvalList(QV_CP* cp, ix_list_t list) {
  int32_t rc = 0;
  for (;;) {
    int32_t n = cp->obsperbuf;
    if (ixrtrve(list, cp->obsvec, &n) != 0 || n < 1) break;
    // EvalObsvec reads into the cursor buffer; the batch lives in obsvec,
    // which the send buffer's row adders never touch.
    rc = EvalObsvec(cp->obsvec, n, cp);
    if (rc != 0) break;
  }
  ixfreel(list);
  return rc;
}

int32_t CntList(QV_CP* cp, ix_list_t list) {
  int64_t n = 0;
  int32_t rc = ixcntl(list, &n);
  if (rc == 0) cp->numobs += (int32_t)n;
  ixfreel(list);
  return rc;
}

int32_t EvalPhase2(void* parm, int64_t firstobs, DA_IOB* iob) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  const int32_t obslen = cp->curwp->mfid->xoehdr->obslen;
  QV_WHCTX* wp = cp->curwp;
  if ((wp->whflags & WH_EVAL2) && !cp->intpc) {
    // No early transcoding: the clause is tested on a run of rows at a
    // time, and the rows it keeps are added in order.  A failure of the
    // test adds the rows kept before the failing one, as the test of one
    // row at a time does.
    wh_env_t* env = wp->whh ? &wp->whh->whenv : nullptr;
    const int zul = wp->whh && wp->whh->not_zul ? 0 : 1;
    unsigned char keep[kEvalRun];
    for (int32_t at = 0; at < iob->numobs;) {
      const int32_t n = iob->numobs - at < kEvalRun ? iob->numobs - at : kEvalRun;
      unsigned char* rows = reinterpret_cast<unsigned char*>(iob->bufptr) + (size_t)at * (size_t)obslen;
      int32_t done = 0;
      const int32_t erc = whevalrows(env, cp->ev2tree, reinterpret_cast<const char*>(rows), obslen, n, zul, keep,
                                     &done);
      for (int32_t j = 0; j < done; ++j) {
        if (!keep[j]) continue;
        const int32_t i = at + j;
        const int32_t rc = AddRow(cp, iob->obsvec ? iob->obsvec[i] : firstobs + i, rows + (size_t)j * (size_t)obslen);
        if (rc != 0) return rc;
      }
      if (erc != 0) return erc;
      at += n;
    }
    return 0;
  }
  for (int32_t i = 0; i < iob->numobs; ++i) {
    unsigned char* row = reinterpret_cast<unsigned char*>(iob->bufptr) + (size_t)i * (size_t)obslen;
    bool keep = true;
    int32_t rc = Test(cp, row, &keep);
    if (rc != 0) return rc;
    if (!keep) continue;
    rc = AddRow(cp, iob->obsvec ? iob->obsvec[i] : firstobs + i, row);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t SendAll(void* cp, int64_t firstobs, DA_IOB* iob) { return SendSeqObs(cp, firstobs, iob); }

}  // extern "C"
