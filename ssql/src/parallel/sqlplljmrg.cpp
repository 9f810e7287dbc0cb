// The Merge method of the parallel join: the driver reads the outer table
// once, in key order, into two shared buffers; every join thread reads all
// of the outer rows in lockstep with the others (the last thread to finish
// a buffer hands on the next one) and merges them with its slice of the
// inner table.
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqxstr.h"
#include "sr.h"
#include "vv.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

namespace {

// Floor in bytes for one sort's memory: PllJoinMrgInit hands out more when the share is larger,
// never less.
constexpr int64_t kMinSort = 33554432;
// Caps the bytes of one outer buffer, but kMinOuterRows wins over it: rows longer than 65536 bytes
// make the buffer larger than this.
constexpr int32_t kOuterBytes = 16777216;
constexpr int32_t kMinOuterRows = 256;
constexpr int64_t kSmall = 1024;

// Returns rc unchanged, so a call can sit inside PlljFail or a return statement.
int32_t Trace(SQXPLLJ* p, int32_t rc, int32_t site) {
  Plljointrace(p, rc, "sqlplljmrg", site);
  return rc;
}

// Only logs; the caller carries on after it.
void Assertion(int32_t line) { xpslog("PARALLELJOIN: ASSERTION FAILED: FILE=%s LINE=%d\n", "sqlplljmrg", (int)line); }

// The round's last-thread work, under mrglock: the shared buffer goes back
// to the free list and the next ready one takes its place; the waiters
// wake.  A failure is recorded.
void Advance(SQXPLLJ* p) {
  // The shared buffer may go back only here, when each thread still in the group has finished it,
  // because the threads' rowp pointers lead straight into it.
  if (p->outrmrgbuf) {
    const int32_t rc = hsbmputfree(p->outrmrgbmc, p->outrmrgbuf);
    p->outrmrgbuf = nullptr;
    if (rc < 0) PlljFail(p, Trace(p, rc, 1));
  }
  // After a failure no further buffer is fetched, and outrmrgbuf stays null. Without a failure, a
  // null buffer means the outer rows have ended, which Take turns into mrgeof.
  if (PlljGlobrc(p) >= 0) {
    HSBMBUF* b = nullptr;
    const int32_t rc = hsbmgetrdy(p->outrmrgbmc, &b);
    if (rc < 0) PlljFail(p, Trace(p, rc, 2));
    p->outrmrgbuf = b;
  }
  // The count is cleared and the round moved on before the wake-up, as a waiter leaves its loop
  // only when mrground differs from the round it remembered.
  p->mrgbufdone = 0;
  p->mrground++;
  pthread_cond_broadcast(&p->mrgcond);
}

// The cursor of a thread over the shared buffer (under mrglock).
void Take(SQXPLLJ* p, SQXJPLLTCB* t) {
  t->round = p->mrground;
  if (p->outrmrgbuf) {
    // Copies the descriptor, not the rows: buf still points to the shared memory, while offset and
    // row become this thread's own, so it can walk the buffer without the lock.
    t->mrgbuf = *p->outrmrgbuf;
    t->mrgbuf.offset = 0;
    t->mrgbuf.row = 0;
  } else {
    memset(&t->mrgbuf, 0, sizeof t->mrgbuf);
    t->mrgeof = 1;
  }
}

// A thread leaves the group that reads the outer rows.
void Leave(SQXPLLJ* p) {
  pthread_mutex_lock(&p->mrglock);
  const int32_t was = p->mrgthrds--;
  // With no reader left, ending the pool lets the driver's hsbmgetfree come back instead of
  // waiting for a free buffer. Otherwise the leaver may be the one the rest are waiting for: with
  // 3 threads and 2 done, mrgthrds drops to 2, equals mrgbufdone, and the leaver must do the
  // hand-over itself.
  if (was <= 1)
    hsbmabort(p->outrmrgbmc, PLLJ_EOD);
  else if (p->mrgbufdone > 0 && p->mrgthrds == p->mrgbufdone)
    Advance(p);
  else if (PlljGlobrc(p) < 0)
    pthread_cond_broadcast(&p->mrgcond);  // the waiters see the failure
  pthread_mutex_unlock(&p->mrglock);
}

// Hands the source's own WHERE clause, when it has one, to the table
// thread t has just opened (under worklock, which guards every hand-over
// of the join's predicate trees): 0 or the refusal's status.
int32_t AttachOwnWhere(SQXPLLJ* p, SQXJPLLTCB* t, int32_t tblidx, int32_t site) {
  SQLOP* wh = p->tbl[tblidx].ownwh;
  if (!wh) return 0;
  pthread_mutex_lock(&p->worklock);
  int32_t rc = xowset(t->tinf[tblidx].xofid, reinterpret_cast<XOWOP*>(wh));
  pthread_mutex_unlock(&p->worklock);
  // A positive status counts as success; only a negative one is recorded and returned.
  if (rc > 0) rc = 0;
  if (rc < 0) {
    t->thrdrc = rc;
    return Trace(p, rc, site);
  }
  return 0;
}

}  // namespace

// Gives slice k (from 0) of nslices as row numbers counted from 1. The last slice gets end 0 in
// place of a row number, so the remainder falls to it: 10 rows in 3 slices give 1-3, 4-6 and 7
// with end 0. With fewer rows than slices the earlier slices would also come out as start 1, end
// 0, so callers must keep nslices within nobs.
void PlljSlice(int64_t nobs, int32_t nslices, int32_t k, int64_t* startobs, int64_t* endobs) {
  if (nslices < 1) nslices = 1;
  const int64_t slice = nobs > 0 ? nobs / nslices : 0;
  *startobs = slice * k + 1;
  *endobs = k == nslices - 1 ? 0 : *startobs + slice - 1;
}

// Builds the two-buffer outer pool anew, both at initialisation and when Reopen runs the join
// again, so no join thread or driver may be running. If memory is short the row count is halved:
// 1000, then 500, and 250 is no longer tried. The size that worked is kept for the next run.
int32_t PlljMrgPool(SQXPLLJ* p) {
  hsbmterm(p->outrmrgbmc);
  p->outrmrgbmc = nullptr;
  p->outrmrgbuf = nullptr;
  p->mrgbufdone = 0;
  p->mrgthrds = 0;
  p->mrground = 0;  // the first reader takes the first buffer again
  const int32_t len = p->tbl[p->outrmrgidx].selrowlen;
  for (int32_t rows = p->outrmrgrows; rows >= kMinOuterRows; rows /= 2) {
    if (hsbminit(len, rows, 2, &p->outrmrgbmc) == 0 && p->outrmrgbmc) {
      p->outrmrgrows = rows;
      return 0;
    }
    p->outrmrgbmc = nullptr;
  }
  return Trace(p, PLLJ_RC_NOMEM, 3);
}

int32_t PllJoinMrgInit(SQXPLLJ* p, int32_t concurrency) {
  const bool inner = (PlljFlags(p) & PLLJ_INNER) != 0;
  const int64_t n0 = p->tbl[0].nobs, n1 = p->tbl[1].nobs;
  // Only an inner join is split. A thread sees just its slice of the inner table, so it could not
  // tell whether an outer row without a match there has one in another slice.
  int32_t n = inner && (n0 >= kSmall || n1 >= kSmall) ? concurrency : 1;
  int64_t est[2];
  for (int32_t i = 0; i < 2; ++i) {
    const int64_t nobs = p->tbl[i].nobs;
    // A table with its own WHERE clause is taken to yield a third of its rows once it has 1025 or
    // more: 3000 rows count as 1000, and so rank below an unfiltered table of 2000. A negative,
    // unknown count passes through unchanged.
    est[i] = p->tbl[i].src && sqwget(p->tbl[i].src, 2) && nobs >= 1025 ? nobs / 3 : nobs;
  }
  const bool o0 = (p->tbl[0].jtblflgs & PLLJ_TBL_ORDERED) != 0;
  const bool o1 = (p->tbl[1].jtblflgs & PLLJ_TBL_ORDERED) != 0;
  int32_t outer = 0;
  bool extra = false;
  // The outer table goes through one reader and is seen by all threads, so a table known to be
  // under 1024 rows, or the only ordered one, is preferred. Table 0 is tested first on both
  // grounds.
  if ((n0 >= 0 && n0 < kSmall) || (o0 && !o1))
    outer = 0;
  else if ((n1 >= 0 && n1 < kSmall) || (o1 && !o0))
    outer = 1;
  else {
    // Neither table is known to be small, and both or neither are ordered: the smaller estimate
    // wins, a known one beats an unknown one, and a tie goes to table 0.
    outer = est[1] >= 0 && (est[0] < 0 || est[1] < est[0]) ? 1 : 0;
    extra = true;
  }
  p->outrmrgidx = outer;
  p->innrmrgidx = 1 - outer;
  // Every thread joins its slice of the inner rows: never more threads
  // than rows, and one when the count is unknown.
  const int64_t innobs = p->tbl[p->innrmrgidx].nobs;
  if (innobs < 0)
    n = 1;
  else if ((int64_t)n > (innobs > 1 ? innobs : 1))
    n = (int32_t)(innobs > 1 ? innobs : 1);
  if (n < 1) n = 1;
  p->nthreads = n;
  p->nunits = n;
  // One sort for each thread's inner slice, plus one for the driver's outer table in the undecided
  // case: 4 threads then share the memory five ways.
  const int64_t sorts = n + (extra ? 1 : 0);
  const int64_t share = (int64_t)srmemsize() / sorts;
  p->sortsize = (uint64_t)(share > kMinSort ? share : kMinSort);
  p->order[0] = p->innrmrgidx;
  p->order[1] = p->outrmrgidx;
  // From here on the outer table's rows come from the shared buffers, not from the table itself.
  p->tbl[outer].getn = PllJoinOutrTblGetn;
  p->tbl[outer].readn = PllJoinOutrTblReadn;
  // A table's own WHERE clause goes to the table engine with each open:
  // the driver's of the outer table, every join thread's of its slice.
  for (int32_t i = 0; i < 2; ++i) {
    p->tbl[i].ownwh = PlljOwnWhere(p->gcb, p->tbl[i].src);
  }
  if (pthread_mutex_init(&p->mrglock, nullptr) != 0) return Trace(p, PLLJ_RC_INTERNAL, 4);
  if (pthread_cond_init(&p->mrgcond, nullptr) != 0) {
    pthread_mutex_destroy(&p->mrglock);
    return Trace(p, PLLJ_RC_INTERNAL, 5);
  }
  p->locks |= PLLJ_LK_MRG;
  // A length of at least 1 keeps the division below valid. Half the rows go in each of the two
  // buffers, within the limits: 1000000 rows of 100 bytes would be 500000 per buffer, cut to
  // 167772; 100 rows would be 50, raised to 256.
  const int32_t len = p->tbl[outer].selrowlen > 0 ? p->tbl[outer].selrowlen : 1;
  int64_t rows = p->tbl[outer].nobs >= 0 ? p->tbl[outer].nobs / 2 : INT32_MAX;
  if (rows > kOuterBytes / len) rows = kOuterBytes / len;
  if (rows < kMinOuterRows) rows = kMinOuterRows;
  p->outrmrgrows = (int32_t)rows;
  const int32_t rc = PlljMrgPool(p);
  if (rc != 0) {
    pthread_mutex_destroy(&p->mrglock);
    pthread_cond_destroy(&p->mrgcond);
    // Term destroys the lock and condition when this bit is set, so it must be cleared once they
    // are destroyed here.
    p->locks &= ~PLLJ_LK_MRG;
    return PLLJ_RC_NOMEM;
  }
  p->plljdriver = PllMrgDriver;
  p->plljoin = PllJoinMrg;
  return 0;
}

// Saves the row PllJoinOutrTblGetn left at rowp into slot rbufrows of the thread's own buffer,
// since the shared buffer is reused later. With rowlen 40 and rbufrows 3 it lands at byte 120.
// rbufrows is not moved on here.
int32_t PllJoinOutrTblReadn(SQXJPLLTCB*, SQXJPLLTINF* ti) {
  ti->readncnt++;
  memcpy(ti->rbuf + (int64_t)ti->rbufrows * ti->rowlen, ti->rowp, (size_t)ti->rowlen);
  return 0;
}

// Points rowp at the next outer row without copying it; the pointer holds only until the thread
// moves on to the next buffer. *eof is set to 1 at the end but never cleared, so the caller must
// pass it as 0. A recorded failure of the join is returned as its negative status.
int32_t PllJoinOutrTblGetn(SQXJPLLTCB* t, int32_t tblidx, int32_t* eof) {
  SQXPLLJ* p = t->sqxpll;
  if (tblidx != p->outrmrgidx) Assertion(__LINE__);
  const int32_t oi = p->outrmrgidx;
  SQXJPLLTINF& ti = t->tinf[oi];
  ti.getncnt++;
  if (!t->mrgbuf.buf && !t->mrgeof) {
    pthread_mutex_lock(&p->mrglock);
    // The first thread to arrive fetches the first buffer for the whole group; later ones find it
    // in place. The round cannot move on without them, because mrgthrds already counts them.
    if (!p->outrmrgbuf && p->mrground == 0) {
      HSBMBUF* b = nullptr;
      const int32_t rc = hsbmgetrdy(p->outrmrgbmc, &b);
      if (rc < 0) PlljFail(p, Trace(p, rc, 10));
      p->outrmrgbuf = b;
      if (!b) p->mrground = 1;  // ended empty: every later reader sees the end
    }
    Take(p, t);
    pthread_mutex_unlock(&p->mrglock);
  }
  while (PlljGlobrc(p) >= 0 && !t->mrgeof) {
    HSBMBUF& c = t->mrgbuf;
    if (c.row < c.nrows) {
      ti.rowp = c.buf + c.offset;
      c.offset += ti.rowlen;
      c.row++;
      break;
    }
    pthread_mutex_lock(&p->mrglock);
    // With 3 threads, the first two to finish raise the count to 1 and 2 and wait; the third makes
    // it 3 and runs Advance. Comparing the round, not the count, keeps a stray wake-up from
    // passing the barrier.
    p->mrgbufdone++;
    if (p->mrgbufdone < p->mrgthrds) {
      const int64_t round = t->round;
      __atomic_fetch_add(&p->barrierwaits, 1, __ATOMIC_RELAXED);
      while (p->mrground == round && PlljGlobrc(p) >= 0) pthread_cond_wait(&p->mrgcond, &p->mrglock);
    } else {
      Advance(p);
    }
    if (PlljGlobrc(p) >= 0) Take(p, t);
    pthread_mutex_unlock(&p->mrglock);
  }
  if (t->mrgeof) *eof = 1;
  const int32_t g = PlljGlobrc(p);
  if (g < 0) return g;
  // Thread 0 checks the order of the outer rows.
  if (t->thrdidx == 0 && !*eof && (ti.tblflgs & PLLJ_TI_CHECK) && ti.verbuf) {
    // The first row has no predecessor to compare with; after that verbuf holds the previous row,
    // refreshed below once the check has passed.
    if (ti.tblflgs & PLLJ_TI_FIRST) {
      ti.tblflgs &= ~PLLJ_TI_FIRST;
    } else if (PllJoinValidateOrd(t, oi) < 0) {
      const SQLDS* ds = p->tbl[oi].ds;
      const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
      int aliaslen = ds->aliaslen < 0 ? 0 : (ds->aliaslen > 32 ? 32 : ds->aliaslen);
      while (aliaslen > 0 && ds->alias[aliaslen - 1] == ' ') --aliaslen;
      if (aliaslen > 0)
        xpmlog(3, 636, ds->lib, memlen, ds->mem, aliaslen, ds->alias);
      else
        xpmlog(3, 667, ds->lib, memlen, ds->mem);
      PlljSetFlags(p, PLLJ_QUIET);
      return PlljFail(p, PLLJ_RC_INTERNAL);
    }
    memcpy(ti.verbuf, ti.rowp, (size_t)ti.verbufl);
  }
  return 0;
}

// Body of a join thread: it reports its start to the driver, takes one inner slice, opens and
// merges it, then leaves the reader group. Each way out of the start-up part must set started and
// signal initdone, or the driver would wait for this thread for ever.
void* PllJoinMrg(void* arg) {
  SQXJPLLTCB* t = static_cast<SQXJPLLTCB*>(arg);
  SQXPLLJ* p = t->sqxpll;
  const int32_t oi = p->outrmrgidx, ii = p->innrmrgidx;
  pthread_mutex_lock(&p->initlock);
  if (PlljGlobrc(p) < 0) {
    t->started = 1;
    pthread_cond_signal(&p->initdone);
    pthread_mutex_unlock(&p->initlock);
    PllJoinClnupThrd(t);
    return arg;
  }
  PlljThreadStart(p);
  int32_t rc = PllJoinConnect(p, ii, t->tinf[ii].libref);
  for (int32_t i = 0; i < 2; ++i) {
    SQXJPLLTINF& ti = t->tinf[i];
    ti.rowlen = p->tbl[i].selrowlen;
    ti.tblflgs = 0;
    if (p->tbl[i].jtblflgs & PLLJ_TBL_ORDERED) ti.tblflgs |= PLLJ_TI_STORED;
    if (p->tbl[i].jtblflgs & PLLJ_TBL_UNVERIFIED) ti.tblflgs |= PLLJ_TI_CHECK;
  }
  t->tinf[oi].tblflgs |= PLLJ_TI_FIRST;
  if (rc == 0) rc = PllJoinGetRbuf(p, &t->tinf[oi], &p->tbl[oi]);
  if (rc != 0) {
    t->started = 1;
    pthread_cond_signal(&p->initdone);
    pthread_mutex_unlock(&p->initlock);
    PllJoinClnupThrd(t);
    PlljFail(p, Trace(p, rc, 20));
    return arg;
  }
  t->started = 1;
  pthread_cond_signal(&p->initdone);
  pthread_mutex_unlock(&p->initlock);

  // The driver holds worklock until nthreads and mrgthrds have their final values, so no slice is
  // computed from a thread count that was not reached. Slices go out in order of arrival, not by
  // thrdidx.
  pthread_mutex_lock(&p->worklock);
  PlljSlice(p->tbl[ii].nobs, p->nthreads, p->next, &t->tinf[ii].startobs, &t->tinf[ii].endobs);
  p->next++;
  pthread_mutex_unlock(&p->worklock);

  t->tinf[ii].tblflgs |= PLLJ_TI_KEPT;
  rc = PllJoinOpenTbl(t, ii, p->sortsize);
  if (rc == 0) rc = PllJoinGetRbuf(p, &t->tinf[ii], &p->tbl[ii]);
  if (rc == 0) rc = AttachOwnWhere(p, t, ii, 22);
  bool stop = false;
  if (rc == 0 && !(PlljFlags(p) & PLLJ_COUNTONLY)) {
    rc = hsbmgetfree(p->bmc, &t->prodbuf);
    if (rc == 0) {
      t->getfree++;
    } else {
      t->prodbuf = nullptr;
      // An ended result pool means no more rows are wanted: the thread stops without reporting a
      // failure.
      if (rc == PLLJ_EOD) rc = 0;
      stop = true;
    }
  }
  if (rc == 0 && !stop && PlljGlobrc(p) >= 0) {
    rc = PllJoinMerge(t);
    if (rc == 0) rc = PllJoinPostLast(p, t);
    if (rc == PLLJ_EOD) rc = 0;
  }
  // Reached on failure as well, since the other threads would otherwise wait at the buffer barrier
  // for one that never comes.
  Leave(p);
  PllJoinClnupThrd(t);
  if (rc < 0) PlljFail(p, Trace(p, rc, 21));
  return arg;
}

// Opens the outer table with a control block of its own, starts the join threads one by one, fills
// the outer buffers, then joins the threads. Each way out calls plljdrvrfin, which ends the result
// pool so that its consumer does not wait on.
void* PllMrgDriver(void* arg) {
  SQLOP* join = static_cast<SQLOP*>(arg);
  SQXPLLJ* p = static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(join->nodeinfo)->stephook);
  PlljThreadStart(p);
  const int32_t oi = p->outrmrgidx;
  SQXJPLLTCB* d = static_cast<SQXJPLLTCB*>(calloc(1, sizeof(SQXJPLLTCB)));
  SQLJPLLKEY* keys = static_cast<SQLJPLLKEY*>(calloc((size_t)p->njvar, sizeof(SQLJPLLKEY)));
  int32_t rc = 0;
  int32_t started = 0;
  if (!d || !keys) {
    free(d);
    free(keys);
    PlljFail(p, Trace(p, PLLJ_RC_NOMEM, 30));
    hsbmabort(p->outrmrgbmc, PLLJ_EOD);
    p->plljdrvrfin(p);
    return arg;
  }
  d->sqxpll = p;
  d->tinf[oi].jkeyp = keys;
  SQXJPLLTINF& ot = d->tinf[oi];
  rc = PllJoinConnect(p, oi, ot.libref);
  if (rc == 0) {
    ot.tblflgs = PLLJ_TI_KEPT;
    if (p->tbl[oi].jtblflgs & PLLJ_TBL_ORDERED) ot.tblflgs |= PLLJ_TI_STORED;
    rc = PllJoinOpenTbl(d, oi, p->sortsize);
  }
  if (rc == 0) {
    // The shared buffers hold rows in the same layout as the row buffers, so the keys lie at the
    // same offsets in both. The threads receive these offsets with the key copies below.
    for (int32_t k = 0; k < p->njvar; ++k) keys[k].getnkeyoff = keys[k].rbufkeyoff;
    ot.rowlen = p->tbl[oi].selrowlen;
    rc = AttachOwnWhere(p, d, oi, 37);
  }
  if (rc != 0) {
    // Nothing runs yet: the failure ends the join.
    PlljFail(p, Trace(p, rc, 31));
    hsbmabort(p->outrmrgbmc, PLLJ_EOD);
    p->plljdrvrfin(p);
    PllJoinClnupThrd(d);
    free(keys);
    free(d);
    return arg;
  }

  // worklock holds new threads back before they pick a slice; initlock is given up only while
  // waiting on initdone, which makes their start-up run one at a time.
  pthread_mutex_lock(&p->worklock);
  pthread_mutex_lock(&p->initlock);
  for (; started < p->nthreads; ++started) {
    SQXJPLLTCB* t = &p->tcbp[started];
    // The key arrays and the spill number must outlive the clearing, as the same control blocks
    // serve again when the join is rerun.
    SQLJPLLKEY* jk[2] = {t->tinf[0].jkeyp, t->tinf[1].jkeyp};
    const int32_t seq = t->spill_seqno;
    memset(t, 0, sizeof *t);
    t->tinf[0].jkeyp = jk[0];
    t->tinf[1].jkeyp = jk[1];
    t->spill_seqno = seq;
    t->sqxpll = p;
    t->thrdidx = started;
    t->tinf[oi].rowlen = ot.rowlen;
    for (int32_t k = 0; k < p->njvar; ++k) t->tinf[oi].jkeyp[k] = keys[k];
    if (PlljStartThread(p->plljoin, t, &t->tid) != 0) break;
    t->running = 1;
    while (!t->started) pthread_cond_wait(&p->initdone, &p->initlock);
  }
  pthread_mutex_unlock(&p->initlock);
  if (started == 0) {
    pthread_mutex_unlock(&p->worklock);
    xpslog("%1zParallel Join: Unable to start any Join threads");
    PlljFail(p, Trace(p, PLLJ_RC_INTERNAL, 32));
    hsbmabort(p->outrmrgbmc, PLLJ_EOD);
    p->plljdrvrfin(p);
    PllJoinClnupThrd(d);
    free(keys);
    free(d);
    return arg;
  }
  if (PlljGlobrc(p) >= 0 && started < p->nthreads)
    xpslog("%2zParallel Merge Join: Could only create %d of %d Join threads", (int)started, (int)p->nthreads);
  // Slices must follow the threads that exist: with 10 inner rows and 3 of 4 threads started,
  // slices for 4 would cover only rows 1 to 6, while slices for 3 reach the end.
  p->nthreads = started;
  pthread_mutex_lock(&p->mrglock);
  p->mrgthrds = started;
  pthread_mutex_unlock(&p->mrglock);
  pthread_mutex_unlock(&p->worklock);

  // The outer rows, buffer by buffer, until the table ends, the threads
  // have all left or a failure is recorded.
  int32_t eof = 0;
  while (!eof && PlljGlobrc(p) >= 0) {
    HSBMBUF* b = nullptr;
    rc = hsbmgetfree(p->outrmrgbmc, &b);
    if (rc != 0) {
      // PLLJ_EOD here means the pool was ended, as the last leaving thread does; it is no failure.
      if (rc != PLLJ_EOD) PlljFail(p, Trace(p, rc, 33));
      break;
    }
    b->offset = 0;
    b->nrows = 0;
    const int32_t most = p->outrmrgbmc->rowsperbuf;
    while (b->nrows < most) {
      rc = PllJoinRawGetn(p, ot, &eof);
      if (rc != 0) {
        d->thrdrc = rc;
        PlljFail(p, Trace(p, rc, 34));
        break;
      }
      if (eof) break;
      char* to = b->buf + (int64_t)b->nrows * ot.rowlen;
      // With this flag the row lies ready at rowp; without it the row has to be fetched through
      // xvget.
      if (ot.tblflgs & PLLJ_TI_KEPT) {
        memcpy(to, ot.rowp, (size_t)ot.rowlen);
      } else {
        rc = xvget(ot.xvid, to);
        if (rc < 0) {
          d->thrdrc = rc;
          PlljFail(p, Trace(p, rc, 35));
          break;
        }
      }
      b->nrows++;
    }
    if (PlljGlobrc(p) < 0) {
      hsbmputfree(p->outrmrgbmc, b);
      break;
    }
    // A table that ends exactly on a buffer boundary leaves an empty buffer, which goes back to
    // the free list instead of to the threads.
    if (b->nrows > 0) {
      rc = hsbmputrdy(p->outrmrgbmc, b);
      if (rc != 0) {
        if (rc != PLLJ_EOD) PlljFail(p, Trace(p, rc, 36));
        break;
      }
    } else {
      hsbmputfree(p->outrmrgbmc, b);
    }
  }
  // A failure ends the outer rows at once; so does the end of the table,
  // after what was read.
  const int32_t g = PlljGlobrc(p);
  // The pool is ended before mrglock is taken: a thread may hold that lock while it waits for a
  // ready buffer, and only the end of the pool releases it.
  hsbmabort(p->outrmrgbmc, g < 0 ? g : PLLJ_EOD);
  if (g < 0) {
    // Broadcasting under the lock ensures that a thread which has just tested the status and is
    // about to wait does not miss the wake-up.
    pthread_mutex_lock(&p->mrglock);
    pthread_cond_broadcast(&p->mrgcond);
    pthread_mutex_unlock(&p->mrglock);
  }
  p->count = 0;
  for (int32_t k = 0; k < started; ++k) {
    SQXJPLLTCB* t = &p->tcbp[k];
    pthread_join(t->tid, nullptr);
    t->running = 0;
    if (PlljGlobrc(p) >= 0 && (PlljFlags(p) & PLLJ_COUNTONLY)) p->count += t->cntstar;
  }
  // Called only after the joins, so the threads have posted their last rows before the result pool
  // is ended.
  p->plljdrvrfin(p);
  PllJoinClnupThrd(d);
  free(keys);
  free(d);
  return arg;
}
