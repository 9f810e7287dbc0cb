// The loader of a cluster partitioned by value: one plain loader per
// member behind one handle with the plain loader's operation table.  Each
// row goes to the first member whose value range holds it; a row that no
// range holds goes to the last member.  Within a member the rows keep the
// order in which the producer handed them over.
//
// Small batches (and clusters of fewer than 3 members) are routed on the
// producer's thread.  Larger batches go to range-check threads in two
// rounds: first the threads split the batch's rows among themselves and
// find each row's member (evaluating the members in order, so that a row
// held by two ranges goes to the first, as on the producer's thread); then
// they claim the members but the last one at a time and feed each the rows
// found for it, in batch order.  The producer waits for every thread to end
// each round, also after a failure, so that no thread reads the batch's
// rows once pvadd has returned; then it feeds the last member itself.
//
// Threads: the range-check threads are made with pthread_create directly at
// start and joined at stop.  Locks: addLock guards the round (work, nextwork,
// pending, running) and the thread wake-ups; a thread evaluates and adds
// without it, touching only its own rows or its own member's loader.  finrc
// is atomic.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dacl.h"
#include "datbl.h"
#include "hs.h"
#include "ixbld.h"
#include "qvplint.h"
#include "wh.h"

using namespace qvpl;

namespace {

constexpr const char* kSrc = "pllib";
constexpr double kMemFloor = 1048576.0;

// Rounds of a batch.
constexpr int32_t kRoundFind = 1;  // find each row's member
constexpr int32_t kRoundAdd = 2;   // feed the members

struct PL_PVCB;

// One member.
struct PL_PBVMEM {
  DA_MEMINFO minfo;
  PL_HANDLE* plb;
};

// One range-check thread.
struct PVTCB {
  pthread_t tid;
  PL_PVCB* pvcb;
  int32_t rc;
  int32_t imem;
  int32_t tno;
};

struct PL_PVCB {
  const PLCBMT* mt;
  DA_LIB* lib;
  DA_FID* fid;
  DA_XOEHEAD* xoehdr;
  DA_RANGEVAR* ranvars;
  DA_RANGEVALS* ranvals;
  wh_whrange_t* rngevh;
  PERIX* ixvec;
  PL_PBVMEM* pbvmem;
  PL_IX* ixfvec;
  char* bufmem;
  U_SNAME memname;
  int32_t itype;
  int32_t bufsize;
  int32_t numindex;
  int32_t nmembers;
  int32_t nranvars;
  std::atomic<int32_t> finrc;
  PVTCB* tcbvec;
  pthread_mutex_t addLock;
  pthread_cond_t addStart;
  pthread_cond_t addDone;
  int32_t made;  // the mutex and conditions exist
  // The batch in work: its rows and, per row, the member found for it.
  const char* addbuf;
  int32_t* addstatus;
  int32_t addstatus_l;
  int32_t addnrows;
  int32_t maxrngthreads;
  int32_t nrngthreads;
  int32_t running;  // the range-check threads run
  int32_t started;  // the member loaders run
  // The round: its kind, the work items it has, the next to claim and
  // those not yet finished.
  int32_t round;
  int32_t work;
  int32_t nextwork;
  int32_t pending;
};

PL_PVCB* Pvcb(PL_HANDLE* h) { return reinterpret_cast<PL_PVCB*>(h); }
static_assert(offsetof(PL_PVCB, mt) == 0, "a handle's first word is its operation table");

// A member whose write fails raises the interrupt flag, and the other
// members' loaders then stop with PL_RC_INTR; one of them may report before
// the failing member is fed again.  The failure behind an interrupt is the
// status: a member's own status other than an interrupt (every member's
// status is stored before the flag is raised).
int32_t Cause(const PL_PVCB* p, int32_t rc) {
  if (rc != PL_RC_INTR || !p->pbvmem) return rc;
  for (int32_t m = 0; m < p->nmembers; m++) {
    const PL_HANDLE* mh = p->pbvmem[m].plb;
    if (!mh) continue;
    int32_t mrc = Rc(reinterpret_cast<const PL_PLCB*>(mh));
    if (mrc != 0 && mrc != PL_RC_INTR) return mrc;
  }
  return rc;
}

// Stores the handle's failure: the first one stays, but for an interrupt,
// which the failure behind it replaces.
int32_t Fail(PL_PVCB* p, int32_t rc) {
  rc = Cause(p, rc);
  int32_t cur = p->finrc.load(std::memory_order_acquire);
  while (cur == 0 || (cur == PL_RC_INTR && rc != PL_RC_INTR)) {
    if (p->finrc.compare_exchange_weak(cur, rc, std::memory_order_acq_rel)) break;
  }
  return p->finrc.load(std::memory_order_acquire);
}

int32_t Finrc(const PL_PVCB* p) { return p->finrc.load(std::memory_order_acquire); }

int32_t Obslen(const PL_PVCB* p) { return p->xoehdr->obslen; }

// The member of one row: the first whose range holds it, else the last.
int32_t FindMember(PL_PVCB* p, int32_t tno, const char* row, int32_t* member) {
  for (int32_t m = 0; m < p->nmembers - 1; m++) {
    int32_t in = 0;
    int32_t rc = whrngeval(p->rngevh, tno, m, row, &in);
    if (rc != 0) return rc;
    if (in) {
      *member = m;
      return 0;
    }
  }
  *member = p->nmembers - 1;
  return 0;
}

int32_t MemberAdd(PL_PVCB* p, int32_t m, const char* row) {
  PL_HANDLE* h = p->pbvmem[m].plb;
  return h->mt->pladd(h, row, 1);
}

// Rows of the batch for member m, in batch order.
int32_t FeedMember(PL_PVCB* p, int32_t m) {
  int32_t len = Obslen(p);
  for (int32_t r = 0; r < p->addnrows; r++) {
    if (p->addstatus[r] != m) continue;
    int32_t rc = MemberAdd(p, m, p->addbuf + (int64_t)r * len);
    if (rc != 0) return rc;
  }
  return 0;
}

// One work item of the round: a slice of rows to find members for, or a
// member to feed.
int32_t DoWork(PVTCB* t, int32_t round, int32_t item) {
  PL_PVCB* p = t->pvcb;
  if (round == kRoundAdd) {
    t->imem = item;
    return FeedMember(p, item);
  }
  int32_t per = (p->addnrows + p->work - 1) / p->work;
  int32_t from = item * per;
  int32_t to = std::min(p->addnrows, from + per);
  int32_t len = Obslen(p);
  for (int32_t r = from; r < to; r++) {
    int32_t rc = FindMember(p, t->tno, p->addbuf + (int64_t)r * len, &p->addstatus[r]);
    if (rc != 0) return rc;
  }
  return 0;
}

void* RangeChecker(void* arg) {
  PVTCB* t = static_cast<PVTCB*>(arg);
  PL_PVCB* p = t->pvcb;
  pthread_mutex_lock(&p->addLock);
  for (;;) {
    while (p->running && p->nextwork >= p->work) {
      if (pthread_cond_wait(&p->addStart, &p->addLock) != 0) {
        Fail(p, PL_RC_COND);
        p->running = 0;
        pthread_cond_broadcast(&p->addDone);
      }
    }
    if (!p->running) break;
    int32_t round = p->round;
    int32_t item = p->nextwork++;
    pthread_mutex_unlock(&p->addLock);
    // After a failure the remaining items are only counted off.
    int32_t rc = Finrc(p) == 0 ? DoWork(t, round, item) : 0;
    pthread_mutex_lock(&p->addLock);
    if (rc != 0) {
      t->rc = rc;
      Fail(p, rc);
    }
    if (--p->pending == 0) pthread_cond_signal(&p->addDone);
  }
  pthread_mutex_unlock(&p->addLock);
  return nullptr;
}

// Runs one round of `work` items on the threads and waits until every item
// is finished.
int32_t RunRound(PL_PVCB* p, int32_t round, int32_t work) {
  pthread_mutex_lock(&p->addLock);
  p->round = round;
  p->work = work;
  p->nextwork = 0;
  p->pending = work;
  pthread_cond_broadcast(&p->addStart);
  int32_t rc = 0;
  while (p->pending > 0 && p->running) {
    if (pthread_cond_wait(&p->addDone, &p->addLock) != 0) {
      rc = PL_RC_COND;
      break;
    }
  }
  // Without running threads the items left are not taken any more.
  p->work = 0;
  p->nextwork = 0;
  pthread_mutex_unlock(&p->addLock);
  if (rc != 0) Fail(p, rc);
  return Finrc(p);
}

int32_t PvAddSerial(PL_PVCB* p, const char* rows, int32_t nrows) {
  int32_t len = Obslen(p);
  for (int32_t r = 0; r < nrows; r++) {
    const char* row = rows + (int64_t)r * len;
    int32_t m = p->nmembers - 1;
    int32_t rc = p->nmembers > 1 ? FindMember(p, 0, row, &m) : 0;
    if (rc == 0) rc = MemberAdd(p, m, row);
    if (rc != 0) return Fail(p, rc);
  }
  return 0;
}

int32_t PvAdd(PL_HANDLE* h, const void* rows, int nrows) {
  PL_PVCB* p = Pvcb(h);
  int32_t rc = Finrc(p);
  if (rc != 0) return rc;
  if (nrows < 0 || (nrows > 0 && !rows)) return PL_RC_BADPARM;
  const char* src = static_cast<const char*>(rows);
  if (p->maxrngthreads < 2 || nrows < p->maxrngthreads || !p->tcbvec || p->nrngthreads < 1)
    return PvAddSerial(p, src, nrows);
  if (p->addstatus_l < nrows) {
    int32_t* grown = static_cast<int32_t*>(realloc(p->addstatus, (size_t)nrows * sizeof(int32_t)));
    if (!grown) return Fail(p, PL_RC_NOMEM);
    p->addstatus = grown;
    p->addstatus_l = nrows;
  }
  p->addbuf = src;
  p->addnrows = nrows;
  for (int32_t r = 0; r < nrows; r++) p->addstatus[r] = -1;
  rc = RunRound(p, kRoundFind, std::min(p->nrngthreads, nrows));
  if (rc == 0) rc = RunRound(p, kRoundAdd, p->nmembers - 1);
  if (rc == 0) rc = FeedMember(p, p->nmembers - 1);
  p->addbuf = nullptr;
  p->addnrows = 0;
  return rc != 0 ? Fail(p, rc) : 0;
}

int32_t PvStop(PL_HANDLE* h);

int32_t PvStart(PL_HANDLE* h) {
  PL_PVCB* p = Pvcb(h);
  int32_t rc = Finrc(p);
  if (rc != 0) return rc;
  if (p->started) return PL_RC_BADPARM;
  for (int32_t m = 0; m < p->nmembers; m++) {
    PL_HANDLE* mh = p->pbvmem[m].plb;
    rc = mh->mt->plstart(mh);
    if (rc != 0) {
      Fail(p, rc);
      for (int32_t k = 0; k <= m; k++) p->pbvmem[k].plb->mt->plstop(p->pbvmem[k].plb);
      return rc;
    }
  }
  p->started = 1;
  if (p->maxrngthreads < 2) return 0;
  p->tcbvec = static_cast<PVTCB*>(calloc((size_t)p->maxrngthreads, sizeof(PVTCB)));
  if (!p->tcbvec) {
    Fail(p, PL_RC_NOMEM);
    PvStop(h);
    return PL_RC_NOMEM;
  }
  p->running = 1;
  for (int32_t i = 0; i < p->maxrngthreads; i++) {
    PVTCB* t = &p->tcbvec[i];
    t->pvcb = p;
    t->tno = i;
    t->imem = -1;
    int e = pthread_create(&t->tid, nullptr, RangeChecker, t);
    if (e != 0) {
      hsprint("PLLIB: pvstart: RangeChecker thread startup failed: errno=%d\n", e);
      Fail(p, PL_RC_THREAD);
      PvStop(h);
      return PL_RC_THREAD;
    }
    p->nrngthreads = i + 1;
  }
  return 0;
}

int32_t PvStop(PL_HANDLE* h) {
  PL_PVCB* p = Pvcb(h);
  int32_t result = 0;
  if (p->started) {
    for (int32_t m = 0; m < p->nmembers; m++) {
      PL_HANDLE* mh = p->pbvmem[m].plb;
      int32_t rc = mh->mt->plstop(mh);
      if (rc != 0 && (result == 0 || result == PL_RC_INTR)) result = rc;
    }
    p->started = 0;
  }
  if (p->tcbvec) {
    pthread_mutex_lock(&p->addLock);
    p->running = 0;
    pthread_cond_broadcast(&p->addStart);
    pthread_mutex_unlock(&p->addLock);
    for (int32_t i = 0; i < p->nrngthreads; i++) {
      pthread_join(p->tcbvec[i].tid, nullptr);
      if (p->tcbvec[i].rc != 0 && result == 0) result = p->tcbvec[i].rc;
    }
    free(p->tcbvec);
    p->tcbvec = nullptr;
    p->nrngthreads = 0;
  }
  p->running = 0;
  return result;
}

void PvInfo(PL_HANDLE* h, PL_INFO* info) {
  PL_PVCB* p = Pvcb(h);
  memset(info, 0, sizeof *info);
  for (int32_t m = 0; m < p->nmembers; m++) {
    PL_INFO mi;
    PL_HANDLE* mh = p->pbvmem[m].plb;
    mh->mt->plinfo(mh, &mi);
    info->numbuf += mi.numbuf;
    info->numused += mi.numused;
    info->numpassed += mi.numpassed;
    info->freewaits += mi.freewaits;
    info->fullwaits += mi.fullwaits;
    info->ixconcur += mi.ixconcur;
    info->bufsize += mi.bufsize;
    info->rowsperbuf += mi.rowsperbuf;
  }
  info->numrows = p->xoehdr->numobs;
  info->numcols = p->xoehdr->nvar;
  info->numindex = p->numindex;
}

int32_t PvGbuf(PL_HANDLE* h, void** buf, int* size) {
  PL_PVCB* p = Pvcb(h);
  int32_t rc = Finrc(p);
  if (rc != 0) return rc;
  if (!buf || !size) return PL_RC_BADPARM;
  if (!p->bufmem) {
    PL_INFO mi;
    PL_HANDLE* mh = p->pbvmem[0].plb;
    mh->mt->plinfo(mh, &mi);
    p->bufsize = mi.bufsize;
    p->bufmem = static_cast<char*>(malloc((size_t)std::max(p->bufsize, 1)));
    if (!p->bufmem) return PL_RC_NOMEM;
  }
  *buf = p->bufmem;
  *size = p->bufsize;
  return 0;
}

int32_t PvEbuf(PL_HANDLE* h, int bytes) {
  PL_PVCB* p = Pvcb(h);
  int32_t rc = Finrc(p);
  if (rc != 0) return rc;
  int32_t len = Obslen(p);
  if (!p->bufmem || bytes < 0 || bytes % len != 0) {
    hsprint("Assertion failed at %s/%d\n", kSrc, __LINE__);
    return PL_RC_BADPARM;
  }
  if (bytes > p->bufsize) {
    hsprint("Assertion failed at %s/%d\n", kSrc, __LINE__);
    return PL_RC_BADPARM;
  }
  return PvAdd(h, p->bufmem, bytes / len);
}

int32_t PvTerm(PL_HANDLE* h, int abort);

const PLCBMT kPvcbMt = {PvTerm, PvAdd, PvStart, PvStop, PvInfo, PvGbuf, PvEbuf};

int NameLen(const U_SNAME& n) { return qvpl::NameLen(n); }

int32_t PvTerm(PL_HANDLE* h, int abort) {
  PL_PVCB* p = Pvcb(h);
  int32_t result = 0;
  if (p->started || p->tcbvec) {
    int32_t rc = PvStop(h);
    if (rc != 0) {
      hsprint("PLLIB: pvterm: pvstop failed: Member=%.*s Reason=%s\n", NameLen(p->memname), p->memname.name,
              hsstrer(rc));
      result = rc;
    }
  }
  hs_obsno_t sum = 0;
  int32_t loaders = 0;
  for (int32_t m = 0; m < p->nmembers; m++) {
    PL_PBVMEM* e = &p->pbvmem[m];
    if (!e->plb) continue;
    ++loaders;
    int32_t rc = e->plb->mt->plterm(e->plb, abort);
    e->plb = nullptr;
    if (rc != 0) {
      hsprint("PLLIB: pvterm: PLTERM for member %.*s[%d] failed: Reason=%s\n", NameLen(p->memname),
              p->memname.name, (int)m, hsstrer(rc));
      if (result == 0) result = rc;
    }
    if (e->minfo.mfid && e->minfo.mfid->xoehdr) sum += e->minfo.mfid->xoehdr->numobs;
  }
  // The row count is brought up to date once every member loader was made
  // (a creation that failed earlier leaves the cluster as it was).
  if (p->nmembers > 0 && loaders == p->nmembers) {
    p->xoehdr->numobs = sum;
    int32_t rc = p->fid->head.mt.force(p->fid, 1);
    if (rc < 0) {
      hsprint("PLLIB: pvterm: DAFORCE failed on %.*s: Reason=%s\n", NameLen(p->memname), p->memname.name,
              hsstrer(rc));
      if (result == 0) result = rc;
    }
  }
  if (p->rngevh) {
    int32_t rc = whrngevalterm(p->rngevh);
    p->rngevh = nullptr;
    if (rc < 0) {
      hsprint("PLLIB: pvterm: whrngevalterm failed on %.*s: Reason=%s\n", NameLen(p->memname),
              p->memname.name, hsstrer(rc));
      if (result == 0) result = rc;
    }
  }
  if (p->itype == 1) {
    int32_t rc = p->ixvec ? qvpllib::FinishIndexes(p->fid, abort || Finrc(p) != 0, p->numindex, p->ixvec,
                                                   "pvterm", p->memname)
                          : 0;
    if (rc != 0) result = rc;
    rc = p->fid->head.mt.closefid(p->fid);
    if (rc < 0) result = rc;
    rc = p->lib->mt.freelib(p->lib);
    if (rc < 0) result = rc;
  }
  free(p->bufmem);
  free(p->addstatus);
  if (p->made) {
    pthread_cond_destroy(&p->addStart);
    pthread_cond_destroy(&p->addDone);
    pthread_mutex_destroy(&p->addLock);
  }
  free(p->ixvec);
  free(p->pbvmem);
  free(p->ixfvec);
  delete p;
  return result;
}

}  // namespace

namespace qvpl {

int32_t PvRangeThreads(int32_t batch, int32_t n) {
  if (n < 3) return 1;
  int32_t t = batch / (n - 1);
  t = std::clamp(t, 1, n - 1);
  if (t < 2) return t;
  int32_t opt = GetIntParm("MAXRNGTHREADS");
  if (opt < 0) opt = (int32_t)std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  if (opt == 0) opt = 1;
  return std::min(t, opt);
}

int32_t PvThreadsRunning(PL_HANDLE* h) { return Pvcb(h)->nrngthreads; }

}  // namespace qvpl

namespace {

// The indexes of the cluster (type 1: opened here; type 2: the caller's)
// and each member's loader.
int32_t MakeMembers(PL_PVCB* p, int32_t type, const PL_PARMS* parms) {
  DA_FID* fid = p->fid;
  for (int32_t i = 0; i < p->numindex; i++) {
    PERIX* ix = &p->ixvec[i];
    if (type == 1) {
      ix->ixname = fid->allindexes[i];
      int32_t rc = fid->head.mt.queryicb(fid, &ix->ixname, &ix->kstr);
      if (rc != 0) return rc;
      if (!ix->kstr) return PL_RC_BADPARM;
      rc = ixappnd(fid, &ix->ixname, 0, reinterpret_cast<ix_intr_t*>(parms->interrupt),
                   parms->ixthreads > 0 ? parms->ixthreads : 1, &ix->fp);
      if (rc < 0) return rc;
    } else {
      if (!parms->ixfvec) return PL_RC_BADPARM;
      ix->fp = parms->ixfvec[i].ixfp;
      ix->kstr = parms->ixfvec[i].ixkstr;
      if (!ix->fp || !ix->kstr || !ix->kstr->name) return PL_RC_BADPARM;
      ix->ixname = *ix->kstr->name;
    }
  }
  int32_t n = p->nmembers;
  for (int32_t m = 0; m < n; m++) {
    PL_PARMS mp = *parms;
    mp.maxbinmem = std::max(GetDblParm("INDEX_SORTSIZE") / n, kMemFloor);
    mp.maxbufmem = std::max((double)GetIntParm("MAXIOBUF") / n, kMemFloor);
    mp.maxsegbin = std::max(GetIntParm("APPMAXSEGBIN") / n, 1);
    PL_PBVMEM* e = &p->pbvmem[m];
    e->minfo.gennum = m;
    int32_t rc = fid->head.mt.getinfo(fid, DA_INFOMEM, &e->minfo);
    if (rc != 0) return rc;
    if (!e->minfo.mfid) return PL_RC_BADPARM;
    DA_FID* mfid = e->minfo.mfid;
    for (int32_t i = 0; i < p->numindex; i++) {
      PERIX* ix = &p->ixvec[i];
      PL_IX* mx = &p->ixfvec[i];
      rc = mfid->head.mt.queryicb(mfid, &ix->ixname, &mx->ixkstr);
      if (rc != 0) return rc;
      mx->ixfp = ix->fp->fp.getfile(ix->fp, m);
      if (!mx->ixfp || !mx->ixkstr) return PL_RC_BADPARM;
    }
    mp.dafid = mfid;
    mp.ixfvec = p->numindex > 0 ? p->ixfvec : nullptr;
    rc = qvpllib::InitPLCB(2, &mp, &e->plb);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

namespace qvpl {

int32_t InitPVCB(int32_t type, PL_PARMS* parms, PL_HANDLE** out) {
  *out = nullptr;
  if (type != 1 && type != 2) return PL_RC_BADPARM;
  DA_FID* fid = parms->dafid;
  int32_t nmem = 0, nvar = 0;
  DA_RANGEVAR* vars = nullptr;
  DA_RANGEVALS* vals = nullptr;
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFONMEM, &nmem);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFONRANGE, &nvar);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGES, &vars);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGEVAL, &vals);
  if (rc != 0) return rc;
  // A cluster whose ranges were never set cannot route a row.
  if (nmem < 1 || (nmem > 1 && (nvar < 1 || !vars || !vals))) return PL_RC_BADPARM;

  PL_PVCB* p = new (std::nothrow) PL_PVCB();
  if (!p) return PL_RC_NOMEM;
  p->mt = &kPvcbMt;
  p->itype = type;
  p->fid = fid;
  p->lib = fid->lib;
  p->xoehdr = fid->xoehdr;
  p->numindex = p->xoehdr->nindexes;
  p->nmembers = nmem;
  p->nranvars = nvar;
  p->ranvars = vars;
  p->ranvals = vals;
  int32_t nl = std::clamp(parms->namelen, 0, U_SNAMELEN);
  memset(&p->memname, ' ', sizeof p->memname);
  p->memname.len = (int16_t)nl;
  if (nl > 0 && parms->memname) memcpy(p->memname.name, parms->memname, (size_t)nl);

  do {
    p->pbvmem = static_cast<PL_PBVMEM*>(calloc((size_t)nmem, sizeof(PL_PBVMEM)));
    if (p->numindex > 0) {
      p->ixvec = static_cast<PERIX*>(calloc((size_t)p->numindex, sizeof(PERIX)));
      p->ixfvec = static_cast<PL_IX*>(calloc((size_t)p->numindex, sizeof(PL_IX)));
    }
    if (!p->pbvmem || (p->numindex > 0 && (!p->ixvec || !p->ixfvec))) {
      rc = PL_RC_NOMEM;
      break;
    }
    if ((rc = MakeMembers(p, type, parms)) != 0) break;
    int32_t batch = parms->addsize;
    if (batch <= 0) {
      PL_INFO mi;
      p->pbvmem[0].plb->mt->plinfo(p->pbvmem[0].plb, &mi);
      batch = mi.rowsperbuf;
    }
    p->maxrngthreads = PvRangeThreads(batch, nmem);
    if (p->maxrngthreads >= 2) {
      bool mutex = pthread_mutex_init(&p->addLock, nullptr) == 0;
      bool start = pthread_cond_init(&p->addStart, nullptr) == 0;
      bool done = pthread_cond_init(&p->addDone, nullptr) == 0;
      if (!mutex || !start || !done) {
        if (mutex) pthread_mutex_destroy(&p->addLock);
        if (start) pthread_cond_destroy(&p->addStart);
        if (done) pthread_cond_destroy(&p->addDone);
        rc = PL_RC_COND;
        break;
      }
      p->made = 1;
    }
    if (nmem > 1 && (rc = whrngevalinit(fid, p->maxrngthreads, nvar, vars, vals, &p->rngevh)) != 0) break;
    p->addstatus_l = std::max(batch, 1);
    p->addstatus = static_cast<int32_t*>(calloc((size_t)p->addstatus_l, sizeof(int32_t)));
    if (!p->addstatus) {
      rc = PL_RC_NOMEM;
      break;
    }
  } while (false);
  if (rc != 0) {
    Fail(p, rc);
    PvTerm(reinterpret_cast<PL_HANDLE*>(p), 1);
    if (type == 1) parms->dafid = nullptr;
    return rc;
  }
  *out = reinterpret_cast<PL_HANDLE*>(p);
  return 0;
}

}  // namespace qvpl
