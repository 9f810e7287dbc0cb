// The sorted COPY TABLE (sqpcsort.h).
#include "sqpcsort.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dagcb.h"
#include "hs.h"
#include "sqldmst.h"
#include "sqxstr.h"
#include "sr.h"
#include "xv.h"
#include "yp.h"

// A piece of rows to store: `numobs` rows from `bufptr`, `reclen` apart,
// the first at target row `obsno` (-1: appended where the cursor is).
struct PARTDEF {
  int64_t obsno;
  int32_t numobs;
  char* bufptr;
  int32_t reclen;
};
typedef PARTDEF partdef_t;

// One store thread.
struct PARTCB {
  SCOPY* ccb;
  pthread_t tid;
  bool started;
  int32_t tno;
  XG_XVSTR* xgp;   // compiled row move, null when the row lengths agree
  char* iobuf;
  void* iocb;      // its write cursor
  int32_t rowsperbuf;
  int64_t numstored;
  int32_t rc;
};
typedef PARTCB partcb_t;

struct SCOPY {
  SQL_GCB* gcb;
  FRSTR* from;
  TOSTR* to;
  PPS* psb;
  PPS_PARMS* pparms;
  PPS_INFO pinfo;
  size_t iobufsize;
  int32_t rowsperbuf;
  int32_t* byvars;
  XO_SORT_ORDER* so;
  int64_t partfactor;  // rows per target partition the pieces keep to
  int64_t grown;       // rows the target was grown by (several threads)
  int64_t startrows;   // the target's rows before the store
  // Guarded by lock:
  int64_t numstored;
  int64_t numsorted;
  int32_t rc;
  int32_t waiters;
  int32_t running;
  PPS_KEYDEF kdef;
  char* bufptr;
  int32_t remain;
  int64_t obsno;
  // ---
  pthread_mutex_t lock;
  pthread_cond_t bufready;
  pthread_cond_t bufdone;
  int32_t numtcb;
  PARTCB* tcbvec;
  int32_t flags;  // SCOPY_STARTED
};
typedef SCOPY scopy_t;

#define SCOPY_STARTED 0x1

namespace {

constexpr int32_t kNoMem = (int32_t)0x80000407;
constexpr int32_t kNoMemory = (int32_t)0x80010003;
constexpr int32_t kThreadFail = (int32_t)0x80010005;
constexpr int32_t kMinIoBuf = 65536;

std::atomic<int32_t> gLastThreads{0};
std::atomic<int64_t> gLastStored{0};
constexpr int32_t kStatThreads = 64;
std::atomic<int64_t> gLastPer[kStatThreads];
std::atomic<int32_t (*)(int64_t, int32_t)> gObserve{nullptr};

// Prepares a thread's write cursor, I/O buffer and move: 0 or the status.
int32_t PrepareThread(PARTCB* t) {
  SCOPY* c = t->ccb;
  int32_t rc = 0;
  if (!c->from->packed || c->from->file.obslen != c->to->file.obslen) {
    rc = SetupTran(c->from->file.fid, c->from->nvar, &t->xgp);
    if (rc != 0) return rc;
  }
  t->rowsperbuf = c->rowsperbuf;
  t->iobuf = static_cast<char*>(malloc(c->iobufsize));
  if (!t->iobuf) return kNoMem;
  // Several threads write at row numbers of the grown target; one appends.
  return xqnewwr(c->to->file.xqfid, (int32_t)c->iobufsize, t->iobuf, 0, &t->iocb);
}

// Writes a piece through the thread's cursor, in chunks of at most a
// buffer of rows: 0 or the status.
int32_t StoreOutput(PARTCB* t, TOSTR* to, const PARTDEF* piece) {
  int32_t rc = 0;
  if (auto observe = gObserve.load(std::memory_order_relaxed)) rc = observe(piece->obsno, piece->numobs);
  if (rc == 0 && piece->obsno > 0) rc = xqsetloc(t->iocb, piece->obsno);
  const int32_t rowlen = to->file.obslen;
  int32_t done = 0;
  while (rc == 0 && done < piece->numobs) {
    const int32_t k = piece->numobs - done < t->rowsperbuf ? piece->numobs - done : t->rowsperbuf;
    char* from = piece->bufptr + (int64_t)done * piece->reclen;
    if (t->xgp) {
      t->xgp->fp.basefrom = from;
      t->xgp->fp.baseto = t->iobuf;
      t->xgp->fp.curobs = 0;
      t->xgp->fp.numobs = k;
      t->xgp->fp.obssize = piece->reclen;
      t->xgp->fp.tobssize = rowlen;
      int r = 0;
      rc = wgexec(t->xgp->fp.wgid, 0, &r);
    } else {
      for (int32_t i = 0; i < k; ++i)
        memcpy(t->iobuf + (int64_t)i * rowlen, from + (int64_t)i * piece->reclen, (size_t)rowlen);
    }
    if (rc == 0) rc = xqwritev(t->iocb, k);
    if (rc == 0) {
      t->numstored += k;
      done += k;
    }
  }
  return rc;
}

// The next piece of the current buffer, under the lock: 0 and the piece,
// or the recorded failure (-1 at the end).  A piece ends where the target
// partition of its first row ends.
int32_t NextPart(SCOPY* c, PARTDEF* piece) {
  pthread_mutex_lock(&c->lock);
  while (c->rc == 0) {
    if (c->remain > 0) {
      const int64_t pf = c->partfactor;
      const int64_t room = ((c->obsno - 1) / pf + 1) * pf - c->obsno + 1;
      const int32_t n = room < c->remain ? (int32_t)room : c->remain;
      piece->obsno = c->obsno;
      piece->numobs = n;
      piece->bufptr = c->bufptr + c->kdef.data_offset;
      piece->reclen = c->kdef.rec_len;
      c->remain -= n;
      c->obsno += n;
      c->numstored += n;
      c->running++;
      c->bufptr += (int64_t)n * c->kdef.rec_len;
      break;
    }
    c->waiters++;
    pthread_cond_wait(&c->bufready, &c->lock);
    c->waiters--;
  }
  const int32_t rc = c->rc;
  pthread_mutex_unlock(&c->lock);
  return rc;
}

// A piece done (rc its status), under the lock.
void PartDone(SCOPY* c, int32_t rc) {
  pthread_mutex_lock(&c->lock);
  c->running--;
  if (rc != 0 && c->rc == 0) c->rc = rc;
  if (c->rc != 0) {
    pthread_cond_broadcast(&c->bufready);
    pthread_cond_signal(&c->bufdone);
  } else if (c->running == 0 && c->remain == 0) {
    pthread_cond_signal(&c->bufdone);
  }
  pthread_mutex_unlock(&c->lock);
}

void* StoreThread(void* arg) {
  PARTCB* t = static_cast<PARTCB*>(arg);
  SCOPY* c = t->ccb;
  int32_t rc = PrepareThread(t);
  if (rc != 0) {
    // Not inside a piece: the failure is recorded as a piece's would be.
    pthread_mutex_lock(&c->lock);
    c->running++;
    pthread_mutex_unlock(&c->lock);
    PartDone(c, rc);
    t->rc = rc;
    return nullptr;
  }
  PARTDEF piece;
  while (NextPart(c, &piece) == 0) {
    rc = StoreOutput(t, c->to, &piece);
    PartDone(c, rc);
    if (rc != 0) {
      t->rc = rc;
      break;
    }
  }
  return nullptr;
}

// Rows the copy may store: the source's rows in its range.
int64_t RowsInRange(const FRSTR* f) {
  int64_t last = f->file.info.numobs;
  if (f->endobs > 0 && f->endobs < last) last = f->endobs;
  const int64_t first = f->startobs > 1 ? f->startobs : 1;
  return last >= first ? last - first + 1 : 0;
}

// The store set up at the first sorted buffer: 0 or the status.
int32_t StoreInit(SCOPY* c) {
  PPS_KEYDEF* kd = nullptr;
  SR_PARMS* srp = nullptr;
  int32_t rc = c->psb->mtptr->ppskeyinfo(c->psb, 0, &kd, &srp);
  if (rc != 0) return rc;
  const int64_t mergerecs = srmergerecs(0, srp->merge_size, kd->rec_len);
  c->partfactor = c->to->file.info.partfactor;
  if (c->partfactor < 1) c->partfactor = INT64_MAX / 4;
  int64_t n = mergerecs > 0 ? (mergerecs + c->partfactor - 1) / c->partfactor : 1;
  // Rows are written at their row numbers only through a handle of an
  // update open; a member being made (an output open) takes its rows at
  // its end, so one store appends them.
  if (n < 1 || c->to->file.xqfid->opnmode != DA_OMUPDATE) n = 1;
  // No more threads than the server runs for a table's work.
  const int64_t most = ppsnumthreads() > 1 ? ppsnumthreads() : 2;
  if (n > most) n = most;
  c->numtcb = (int32_t)n;
  c->tcbvec = static_cast<PARTCB*>(calloc((size_t)c->numtcb, sizeof(PARTCB)));
  if (!c->tcbvec) return kNoMem;
  c->startrows = c->to->file.info.numobs;
  c->obsno = c->startrows + 1;
  if (c->numtcb > 1) {
    c->grown = RowsInRange(c->from);
    rc = ryxogrow(c->to->file.xqfid, c->grown);
    if (rc != 0) {
      c->grown = 0;
      return rc;
    }
  }
  const int32_t rowlen = c->to->file.obslen;
  if (c->to->file.transfersize > 0 && c->to->file.transferfactor > 0) {
    c->iobufsize = (size_t)c->to->file.transfersize;
    c->rowsperbuf = c->to->file.transferfactor;
  } else {
    int64_t size = c->to->file.info.blocksize;
    if (size < kMinIoBuf)
      size = kMinIoBuf;
    else if (c->to->file.info.partsize > 0 && c->to->file.info.partsize < size)
      size = c->to->file.info.partsize;
    const int64_t rows = (size + rowlen - 1) / rowlen;
    if (rows * rowlen > INT32_MAX) return kNoMemory;
    c->rowsperbuf = (int32_t)rows;
    c->iobufsize = (size_t)(rows * rowlen);
  }
  for (int32_t i = 0; i < c->numtcb; ++i) {
    c->tcbvec[i].tno = i;
    c->tcbvec[i].ccb = c;
  }
  if (c->numtcb > 1) {
    for (int32_t i = 0; i < c->numtcb; ++i) {
      const int err = pthread_create(&c->tcbvec[i].tid, nullptr, StoreThread, &c->tcbvec[i]);
      if (err != 0) {
        xpslog("SetupSorted: thread create failed: errno=%d\n", err);
        return kThreadFail;
      }
      c->tcbvec[i].started = true;
    }
  } else {
    rc = PrepareThread(&c->tcbvec[0]);
    if (rc != 0) return rc;
  }
  c->flags |= SCOPY_STARTED;
  return 0;
}

// The sort's output routine: one buffer of sorted records, in key order.
int StoreCallback(PPS_PARMS*, PPS_KEYDEF* kdef, char* binp, int nrecs, int) {
  SCOPY* c = static_cast<SCOPY*>(kdef->keyid);
  if (!(c->flags & SCOPY_STARTED)) {
    if (c->rc != 0) return c->rc;
    const int32_t rc = StoreInit(c);
    if (rc != 0) {
      pthread_mutex_lock(&c->lock);
      if (c->rc == 0) c->rc = rc;
      pthread_mutex_unlock(&c->lock);
      return rc;
    }
  }
  if (nrecs <= 0) return 0;
  if (c->numtcb == 1) {
    PARTCB* t = &c->tcbvec[0];
    c->numsorted += nrecs;
    // A member being made takes the rows at its end; an update open's
    // cursor is placed after the rows it had.
    const bool placed = c->to->file.xqfid->opnmode == DA_OMUPDATE;
    PARTDEF piece{placed ? c->obsno : -1, nrecs, binp + kdef->data_offset, kdef->rec_len};
    const int32_t rc = StoreOutput(t, c->to, &piece);
    c->obsno += nrecs;
    if (rc != 0) {
      c->rc = rc;
      return rc;
    }
    c->numstored += nrecs;
    return 0;
  }
  pthread_mutex_lock(&c->lock);
  c->numsorted += nrecs;
  if (c->rc == 0) {
    c->kdef = *kdef;
    c->bufptr = binp;
    c->remain = nrecs;
    pthread_cond_broadcast(&c->bufready);
    // After a failure too the pieces still being written end before the
    // sort may reuse its buffer.
    while ((c->rc == 0 && c->remain > 0) || c->running > 0) pthread_cond_wait(&c->bufdone, &c->lock);
  }
  const int32_t rc = c->rc;
  pthread_mutex_unlock(&c->lock);
  return rc;
}

}  // namespace

void sqpcopypieces(int32_t (*observe)(int64_t, int32_t)) { gObserve.store(observe, std::memory_order_relaxed); }

void sqpcopystats(int32_t* threads, int64_t* stored, int64_t* perthread, int32_t room) {
  *threads = gLastThreads.load(std::memory_order_relaxed);
  *stored = gLastStored.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < room && i < kStatThreads; ++i) perthread[i] = gLastPer[i].load(std::memory_order_relaxed);
}

int32_t SetupTran(XO_FID* src, int32_t nvar, XG_XVSTR** newxgp) {
  *newxgp = nullptr;
  XG_XVSTR* xgp = nullptr;
  int bypass = 0;
  int32_t rc = xgtrani(&xgp, nvar, XG_LOOP, 1, 1, nullptr, &bypass);
  if (rc != 0) return rc;
  long out = 0;
  for (int32_t i = 1; i <= nvar; ++i) {
    NAMESTR* v = nullptr;
    rc = xvname(src, i, &v);
    if (rc == 0 && !v) rc = XV_RC_NOCOL;
    if (rc != 0) {
      xgtrant(xgp);
      return rc;
    }
    rc = xgtrand(&xgp, v->ntype, nullptr, (long)v->npos, v->nlng, nullptr, out, v->nlng);
    if (rc != 0) return rc;  // the move is freed
    out += v->nlng;
  }
  rc = xgtrane(&xgp);
  if (rc != 0) return rc;
  *newxgp = xgp;
  return 0;
}

int32_t SetupSorted(SQL_GCB* gcb, FRSTR* from, int32_t nby, const int32_t* byvars, TOSTR* to, SCOPY** newccb) {
  *newccb = nullptr;
  SCOPY* c = static_cast<SCOPY*>(calloc(1, sizeof(SCOPY)));
  if (!c) return kNoMem;
  c->gcb = gcb;
  c->from = from;
  c->to = to;
  c->obsno = 1;
  pthread_mutex_init(&c->lock, nullptr);
  pthread_cond_init(&c->bufready, nullptr);
  pthread_cond_init(&c->bufdone, nullptr);
  c->so = static_cast<XO_SORT_ORDER*>(calloc(1, sizeof(XO_SORT_ORDER) + 2 * sizeof(int32_t) * (size_t)nby));
  if (!c->so) {
    TermSorted(c, false);
    return kNoMemory;
  }
  c->byvars = reinterpret_cast<int32_t*>(c->so + 1);
  int32_t* vars = c->byvars + nby;
  memset(c->so->collate, ' ', sizeof c->so->collate);
  c->so->flags = 2;
  for (int32_t i = 0; i < nby; ++i) c->byvars[i] = vars[i] = byvars[i];
  c->so->count = nby;
  c->so->list = vars;

  PPS_PARMS parms;
  memset(&parms, 0, sizeof parms);
  parms.fid = from->file.dafid;
  parms.interrupt = &gcb->interrupt;
  parms.runfp = StoreCallback;
  parms.numkeys = 1;
  parms.startobs = from->startobs > 1 ? from->startobs : 1;
  parms.endobs = from->endobs > 0 ? from->endobs : 0;
  int32_t rc = ppsinit(&parms, &c->psb);
  if (rc != 0) {
    c->psb = nullptr;
    TermSorted(c, false);
    return rc;
  }
  rc = c->psb->mtptr->ppsaddkey(c->psb, PPS_KRUN, nby, c->byvars, c);
  if (rc >= 0) rc = c->psb->mtptr->ppssetup(c->psb, &c->pparms);
  if (rc >= 0) rc = c->psb->mtptr->ppsinfo(c->psb, &c->pinfo);
  if (rc < 0) {
    TermSorted(c, false);
    return rc;
  }
  *newccb = c;
  return 0;
}

int32_t RunSorted(SCOPY* c) {
  int32_t rc = c->psb->mtptr->ppssort(c->psb);
  if (rc > 0) rc = 0;
  pthread_mutex_lock(&c->lock);
  if (c->rc != 0 && c->rc != -1) rc = c->rc;
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int32_t TermSorted(SCOPY* c, bool ok) {
  if (!c) return 0;
  int32_t rc = 0;
  if (c->tcbvec) {
    pthread_mutex_lock(&c->lock);
    if (c->rc == 0) c->rc = -1;
    pthread_cond_broadcast(&c->bufready);
    pthread_mutex_unlock(&c->lock);
    const bool stats = (c->gcb->opt.dbg & 0x100) != 0;
    for (int32_t i = 0; i < c->numtcb; ++i) {
      PARTCB* t = &c->tcbvec[i];
      if (t->started) pthread_join(t->tid, nullptr);
      if (t->xgp) xgtrant(t->xgp);
      if (t->iocb) {
        const int32_t frc = xqfreeio(t->iocb);
        if (frc < 0 && rc == 0) rc = frc;
      }
      free(t->iobuf);
      if (i < kStatThreads) gLastPer[i].store(t->numstored, std::memory_order_relaxed);
      if (stats)
        xpslog("STORE THREAD STATS: THREAD NO=%d WORK FACTOR=%4.2f", t->tno,
               c->numstored > 0 ? (double)t->numstored / (double)c->numstored : 0.0);
    }
    gLastThreads.store(c->numtcb, std::memory_order_relaxed);
    gLastStored.store(c->numstored, std::memory_order_relaxed);
    // Rows grown for but never stored (deleted rows of the source, rows
    // the sort left out) are cut off the target.
    if (ok && c->grown > 0 && c->numstored < c->grown) {
      DA_FID* da = c->to->file.dafid;
      const int32_t trc = da->head.mt.truncobs(da, c->startrows + c->numstored);
      if (trc < 0 && rc == 0) rc = trc;
    }
    free(c->tcbvec);
  }
  if (c->psb) c->psb->mtptr->ppsterm(c->psb);
  free(c->so);
  pthread_mutex_destroy(&c->lock);
  pthread_cond_destroy(&c->bufready);
  pthread_cond_destroy(&c->bufdone);
  free(c);
  return rc;
}
