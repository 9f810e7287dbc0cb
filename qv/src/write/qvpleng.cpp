// The parallel loader's engine: the buffer pool and its two queues, the data
// saver of a table without indexes, the scheduler with its workers and the
// step protocol, the key bins with their runs, and the merge of the runs into
// the index files.
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hsmem.h"
#include "qvplint.h"

namespace qvpl {

namespace {

// The source file named by the loader's assertion messages.
constexpr const char* kSrc = "pllib";

void Assertion(int line) { hsprint("Assertion failed at %s/%d\n", kSrc, line); }

// Stores a failure in rc.  The first failure other than a duplicate key
// stays: a later failure replaces only a duplicate, so that the producer
// never takes a load that lost index keys for a plain duplicate.
void StoreRc(PL_PLCB* p, int32_t status) {
  if (status == 0) return;
  int32_t cur = p->rc.load(std::memory_order_acquire);
  // A failed exchange, spurious or lost to another thread, reloads cur, so the replacement rule is
  // tested again against the status now stored. Example: a duplicate followed by a lack of memory
  // ends as the lack of memory; in the other order the duplicate is dropped.
  while (cur == 0 || (cur == PL_RC_DUPKEY && status != PL_RC_DUPKEY)) {
    if (p->rc.compare_exchange_weak(cur, status, std::memory_order_acq_rel)) return;
  }
}

void SetInterrupt(PL_PLCB* p) {
  if (p->interrupt) __atomic_store_n(p->interrupt, 1, __ATOMIC_RELEASE);
}

// PostShutdown with workLock held: the status, the interrupt flag, and every
// thread waiting on a queue or at the step barrier woken to see them.
void ShutdownLocked(PL_PLCB* p, int32_t status) {
  // The status goes in before any wakeup, because the waiting loops test it. Each queue's lock is
  // taken for its broadcast so that a thread between its test and its wait cannot miss the wakeup.
  // The lock order is workLock first, then one queue lock at a time.
  StoreRc(p, status);
  SetInterrupt(p);
  // Workers in WaitForWork wait for gen to change, so a shutdown counts as a new generation too.
  p->gen++;
  pthread_cond_broadcast(&p->workReady);
  pthread_mutex_lock(&p->freeLock);
  pthread_cond_broadcast(&p->bufFree);
  pthread_mutex_unlock(&p->freeLock);
  pthread_mutex_lock(&p->fullLock);
  pthread_cond_broadcast(&p->bufFilled);
  pthread_mutex_unlock(&p->fullLock);
}

const char* Member(const PL_PLCB* p) { return p->memname.name; }

void LogIx(const char* fmt, const PL_PLCB* p, const PERIX* ix, int32_t rc) {
  hsprint(fmt, NameLen(p->memname), Member(p), NameLen(ix->ixname), ix->ixname.name, hsstrer(rc));
}

// The end of the input travels through the queue as a buffer with nrows -1; a null pointer is not
// an end.
bool IsEnd(const ROWBUF* b) { return b && b->nrows == -1; }

// ------------------------------------------------------------ steps
int32_t WaitStartup(PL_PLCB* p) {
  // Start barrier: the worker that brings numstart to numthread wakes the others. If some thread
  // cannot be created the count is never reached, and the waiters leave through the status that
  // Scheduler posts.
  pthread_mutex_lock(&p->workLock);
  p->numstart++;
  if (p->numstart >= p->numthread) {
    pthread_cond_broadcast(&p->workReady);
  } else {
    while (p->numstart < p->numthread && Rc(p) == 0) {
      if (pthread_cond_wait(&p->workReady, &p->workLock) != 0) {
        ShutdownLocked(p, PL_RC_COND);
        break;
      }
    }
  }
  int32_t rc = Rc(p);
  pthread_mutex_unlock(&p->workLock);
  return rc;
}

// The last idle worker hands the finished buffer back and takes the next
// one; workLock is held.
void Advance(PL_PLCB* p) {
  if (p->numwait != p->numthread) Assertion(__LINE__);
  // All workers are idle here, so no step still reads the rows of curWork and the producer may
  // refill the buffer.
  if (p->curWork) {
    PostFreeBuffer(p, p->curWork);
    p->curWork = nullptr;
  }
  if (Rc(p) == 0 && !Interrupted(p)) {
    ROWBUF* b = nullptr;
    if (WaitFullBuffer(p, &b) == 0) {
      // Every step of the earlier buffers is done: the row count is the
      // row before this buffer's first row.
      if (!IsEnd(b)) b->baseobs = p->xoehdr->numobs + 1;
      p->curWork = b;
    }
  }
  // The generation moves on even when no buffer was taken, so that the waiting workers wake and
  // see the status or the interrupt. They need workLock to go on, so they see numwait and stepno
  // already reset.
  p->gen++;
  pthread_cond_broadcast(&p->workReady);
  p->numwait = 0;
  p->stepno = 0;
}

// Hands out the steps of the current buffer, one per call. A worker that finds none left counts
// itself idle, and the last idle one fetches the next buffer through Advance; steps of two buffers
// therefore never overlap. Returns 0 with a step, PL_RC_END at the end marker, or the failure
// status.
int32_t WaitForWork(PL_PLCB* p, STEP* step) {
  pthread_mutex_lock(&p->workLock);
  for (;;) {
    if (Rc(p) == 0 && p->curWork && p->stepno < p->maxsteps) {
      ROWBUF* b = p->curWork;
      // The marker uses up no step and stays in curWork, so each worker finds it in turn and ends;
      // Scheduler returns the buffer after the joins.
      if (IsEnd(b)) {
        pthread_mutex_unlock(&p->workLock);
        return PL_RC_END;
      }
      // Step 0 writes the rows and step k makes the keys of ixvec[k - 1], so step 3 serves
      // ixvec[2]. The sorts need not wait for the write, since baseobs was fixed when the buffer
      // was taken.
      int32_t k = p->stepno++;
      step->action = k == 0 ? PL_STEP_WRITE : PL_STEP_SORT;
      step->nrows = b->nrows;
      step->stepobs = b->baseobs;
      step->buf = b->buf;
      step->ix = k == 0 ? nullptr : &p->ixvec[k - 1];
      pthread_mutex_unlock(&p->workLock);
      return 0;
    }
    p->numwait++;
    // After the start barrier numstart equals numthread, so only the last worker to become idle
    // gets to Advance.
    if (p->numwait < p->numstart) {
      int64_t g = p->gen;
      // The wait tests the generation and not numwait, which Advance resets; a spurious wakeup
      // finds gen unchanged and waits again.
      while (p->gen == g && Rc(p) == 0) {
        if (pthread_cond_wait(&p->workReady, &p->workLock) != 0) {
          ShutdownLocked(p, PL_RC_COND);
          break;
        }
      }
    } else {
      Advance(p);
    }
    int32_t rc = Rc(p);
    if (rc != 0) {
      pthread_mutex_unlock(&p->workLock);
      return rc;
    }
    // An end marker already taken means that every row has been handled, so the workers end
    // normally and the merge threads test the interrupt themselves. A null curWork, left by
    // Advance after an interrupt, counts as a stop.
    if (Interrupted(p) && !IsEnd(p->curWork)) {
      // Stopped at a buffer boundary: the rows written so far have keys in
      // the bins that no merge will take.
      ShutdownLocked(p, PL_RC_INTR);
      pthread_mutex_unlock(&p->workLock);
      return PL_RC_INTR;
    }
  }
}

// Runs steps until WaitForWork returns nonzero. A failed step only posts the shutdown; the next
// call to WaitForWork then returns the status and ends the loop.
void* WorkerThread(void* arg) {
  PLTCB* t = static_cast<PLTCB*>(arg);
  PL_PLCB* p = t->plcb;
  if (WaitStartup(p) != 0) return nullptr;
  STEP s;
  while (WaitForWork(p, &s) == 0) {
    if (s.action == PL_STEP_WRITE) {
      int32_t rc = WriteData(p, s.buf, s.nrows);
      if (rc != 0) {
        hsprint("PLLIB: Error writing data to member %.*s. Reason=%s\n", NameLen(p->memname),
                Member(p), hsstrer(rc));
        PostShutdown(p, rc);
      }
    } else if (s.action == PL_STEP_SORT) {
      PERIX* ix = s.ix;
      // An index without part keeps its step number, but InitBuffers gave it no key buffer, so its
      // step does nothing.
      if (!ix->part) continue;
      // No lock is needed for the index's bin: an index has one step per buffer, and the next
      // buffer starts only when all workers are idle.
      int32_t rc = SortBuffer(p, ix, s.buf, s.nrows, s.stepobs);
      ix->rc = rc;
      if (rc != 0) {
        LogIx("PLLIB: Error sorting buffer . Member=%.*s Index=%.*s Reason=%s\n", p, ix, rc);
        PostShutdown(p, rc);
      }
    } else {
      PostShutdown(p, PL_RC_ASSERT);
    }
  }
  return nullptr;
}

// ------------------------------------------------------------ merge
void* MergeThread(void* arg) {
  PLTCB* t = static_cast<PLTCB*>(arg);
  PL_PLCB* p = t->plcb;
  PERIX* ix = t->anchor;
  int32_t rc = 0;
  // The keys left in the bin become a last run, so that the merge has to read from runs alone.
  if (ix->numkeys > 0) {
    rc = SortAndSave(p, ix);
    if (rc == 0) ix->numkeys = 0;
  }
  // Saved runs must be flushed before the merge reads them back.
  if (rc == 0 && ix->srfile) rc = sr_file_flush(ix->srfile);
  // The fd field of the list's head is read as the number of runs. With no runs the index gets no
  // keys here and ends with rc 0.
  int32_t runs = ix->flist ? (int32_t)(intptr_t)ix->flist->fd : 0;
  TREEHEAD* th = nullptr;
  if (rc == 0 && runs > 0) {
    th = sor_init_merge(&ix->sr_parms, ix->flist, sor_bin_read);
    if (!th) rc = PL_RC_MERGE;
  }
  if (rc == 0 && th) {
    IX_SORTCRE sc;
    memset(&sc, 0, sizeof sc);
    sc.fp = ix->fp;
    sc.unique = (ix->kstr->keyflags & PL_KF_UNIQUE) ? 1 : 0;
    sc.keylen = ix->kstr->length;
    sc.skb = ix->skb;
    // The bin's memory serves again as the merge's read buffer; its keys were saved as a run
    // above.
    SR_RUNDATA rd = {ix->reclen, p->keysperbin, ix->keybuf, th};
    // Position of a batch's first key in the merged order, counted from 1: batches of 1000 and 500
    // keys are added at 1 and 1001.
    hs_obsno_t ordinal = 1;
    while (Rc(p) == 0) {
      if (Interrupted(p)) {
        rc = PL_RC_INTR;
        break;
      }
      char* recs = nullptr;
      int n = 0;
      int r = sor_read_run_file(&recs, &n, &rd);
      if (r != 0) {
        // An interrupt takes precedence over the reader's own code; a positive code becomes
        // PL_RC_MERGE, so that a failure stored in ix->rc is one of the loader's or a negative
        // one.
        rc = Interrupted(p) ? PL_RC_INTR : (r < 0 ? r : PL_RC_MERGE);
        break;
      }
      if (n == 0) break;
      int32_t s = ix->fp->fp.srtadd(&sc, recs, ordinal, n);
      if (s < 0) {
        LogIx("PLLIB: Error in IXADDSRT: Member=%.*s Index=%.*s Reason=%s\n", p, ix, s);
        rc = s;
        break;
      }
      ordinal += n;
    }
  }
  if (th) sor_term_merge(th);
  // The result is left for MergePass, which reads it after the join.
  ix->rc = rc;
  return nullptr;
}

// Runs one merge pass over the indexes of one kind (unique or not): all at
// once, joined in index order.  False when a merge thread did not start.
bool MergePass(PL_PLCB* p, bool unique) {
  bool startfail = false;
  int32_t last = -1;
  for (int32_t i = 0; i < p->numindex; i++) {
    // Index i uses thread slot i. The slots are those of the workers, which must have been joined
    // before, with started back at 0.
    PERIX* ix = &p->ixvec[i];
    if (!ix->part || ((ix->kstr->keyflags & PL_KF_UNIQUE) != 0) != unique) continue;
    PLTCB* t = &p->tcbvec[i];
    t->plcb = p;
    t->anchor = ix;
    t->started = 0;
    int e = pthread_create(&t->tid, nullptr, MergeThread, t);
    if (e != 0) {
      hsprint("PLLIB: Merge thread startup failed: errno=%d\n", e);
      // The status also stops the merges already started, which test it before each batch; they
      // are still joined below.
      PostShutdown(p, PL_RC_THREAD);
      startfail = true;
      break;
    }
    t->started = 1;
    last = i;
  }
  for (int32_t i = 0; i <= last; i++) {
    PLTCB* t = &p->tcbvec[i];
    if (!t->started) continue;
    pthread_join(t->tid, nullptr);
    t->started = 0;
    PERIX* ix = t->anchor;
    if (ix->rc != 0) {
      LogIx("PLLIB: Index merge failed: Member=%.*s Index=%.*s Reason-%s\n", p, ix, ix->rc);
      pthread_mutex_lock(&p->workLock);
      // Storing the status between joins lets merges that are still running stop at their next
      // batch.
      StoreRc(p, ix->rc);
      pthread_mutex_unlock(&p->workLock);
    }
  }
  return !startfail;
}

}  // namespace

// ------------------------------------------------------------ sizing
int32_t PlanBuffers(const DA_XOEHEAD* x, int32_t openbf, int32_t numbuf, double maxbufmem,
                    PL_BUFPLAN* plan) {
  if (!x || !plan || x->obslen < 1) return PL_RC_BADPARM;
  // A client-sized count is clamped: every buffer carries a header and at
  // least one row, whatever the memory cap says.
  if (numbuf < 1) numbuf = 1;
  if (numbuf > PL_MAXNUMBUF) numbuf = PL_MAXNUMBUF;
  int64_t obslen = x->obslen;
  int64_t rows = 0, bufsize = 0;
  if (x->flags & DA_XOE_TRANSFER) {
    // With a transfer factor the table itself fixes the rows and the size of a buffer, and the
    // memory limits are not used. The rows must fit into the transfer size.
    rows = x->transferfactor;
    bufsize = x->transfersize;
    if (rows < 1 || rows * obslen > bufsize) return PL_RC_BADPARM;
  } else {
    // The wanted memory is at least 1 MiB, but the cap is applied afterwards and wins. Example:
    // openbf 100, obslen 100 and 4 buffers ask for 40000 bytes, get 1048576, and hold 10485 rows;
    // rounded up that is 2622 rows or 262200 bytes per buffer.
    double mem = (double)(openbf > 0 ? openbf : 1) * (double)obslen * numbuf;
    if (mem < 1048576.0) mem = 1048576.0;
    // A maxbufmem of 0 takes the MAXIOBUF parameter; a cap that is not positive means no cap.
    double cap = maxbufmem != 0 ? maxbufmem : (double)GetIntParm("MAXIOBUF");
    if (cap > 0 && cap < mem) mem = cap;
    double total = std::floor(mem / (double)obslen);
    // A cap below one row would leave every buffer without a row.
    if (!(total >= 1)) return PL_RC_BADPARM;
    if (total > (double)INT32_MAX) total = INT32_MAX;
    int64_t t = (int64_t)total;
    // With fewer rows than buffers the count drops, so 3 rows for 8 buffers give 3 buffers of one
    // row.
    if (numbuf > t) numbuf = (int32_t)t;
    rows = (t + numbuf - 1) / numbuf;
    int64_t bf = x->blockfactor;
    // Compressed or encrypted tables get whole blocks per buffer: 2622 rows with a block factor of
    // 50 become 2650. This can exceed the memory cap a little.
    if ((x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) && bf > 1)
      rows = (rows + bf - 1) / bf * bf;
    bufsize = rows * obslen;
  }
  if (bufsize > INT32_MAX) return PL_RC_BADPARM;
  plan->numbuf = numbuf;
  plan->rowsperbuf = (int32_t)rows;
  plan->bufsize = (int32_t)bufsize;
  return 0;
}

// Sizes the key bins in whole index segments. segbytes is the memory one segment of rows needs
// over all indexes together, so every index gets the same keysperbin. A zero maxbinmem or
// maxsegbin takes the configured parameter.
int32_t PlanBins(int64_t segbytes, int64_t idxsegsize, double maxbinmem, int32_t maxsegbin,
                 PL_BINPLAN* plan) {
  if (!plan || segbytes < 1 || idxsegsize < 1) return PL_RC_BADPARM;
  double binmem = maxbinmem != 0 ? maxbinmem : GetDblParm("INDEX_SORTSIZE");
  int32_t limit = maxsegbin != 0 ? maxsegbin : GetIntParm("APPMAXSEGBIN");
  double s = std::floor(binmem / (double)segbytes);
  // The negated test also turns a NaN into 0, and the bound of 9.0e18 keeps the conversion to
  // int64_t in range.
  int64_t segs = !(s >= 1) ? 0 : (s >= 9.0e18 ? INT64_MAX : (int64_t)s);
  // Memory for less than one segment still gives one segment. Otherwise a limit of 1 or more caps
  // the count: 10000000 bytes at 3000000 per segment give 3 segments, or 2 with a limit of 2.
  if (segs == 0)
    segs = 1;
  else if (limit >= 1 && limit < segs)
    segs = limit;
  // Dividing avoids an overflow in the test itself and ensures that keysperbin fits 32 bits.
  if (segs > INT32_MAX / idxsegsize) return PL_RC_NOMEM;
  plan->segments = segs;
  plan->keysperbin = (int32_t)(segs * idxsegsize);
  return 0;
}

// ------------------------------------------------------------ pool
int32_t InitBuffers(PL_PLCB* p, const PL_PARMS* parms) {
  if (pthread_mutex_init(&p->freeLock, nullptr) != 0) return PL_RC_COND;
  if (pthread_cond_init(&p->bufFree, nullptr) != 0) {
    pthread_mutex_destroy(&p->freeLock);
    return PL_RC_COND;
  }
  if (pthread_mutex_init(&p->fullLock, nullptr) != 0) {
    pthread_cond_destroy(&p->bufFree);
    pthread_mutex_destroy(&p->freeLock);
    return PL_RC_COND;
  }
  if (pthread_cond_init(&p->bufFilled, nullptr) != 0) {
    pthread_mutex_destroy(&p->fullLock);
    pthread_cond_destroy(&p->bufFree);
    pthread_mutex_destroy(&p->freeLock);
    return PL_RC_COND;
  }
  // The flag is set only once all four objects exist. A partial set is undone on the spot above,
  // and FreeBuffers destroys only what made records.
  p->made |= PL_MADE_QUEUES;
  hslinit(&p->freeList);
  hslinit(&p->fullList);
  // The step lock also serves the shutdown of a table without indexes.
  if (pthread_mutex_init(&p->workLock, nullptr) != 0) return PL_RC_COND;
  if (pthread_cond_init(&p->workReady, nullptr) != 0) {
    pthread_mutex_destroy(&p->workLock);
    return PL_RC_COND;
  }
  p->made |= PL_MADE_WORK;

  PL_BUFPLAN plan;
  int32_t rc = PlanBuffers(p->xoehdr, p->fid->blockfactor, parms->numbuf, parms->maxbufmem, &plan);
  if (rc != 0) return rc;
  p->numbuf = plan.numbuf;
  p->rowsperbuf = plan.rowsperbuf;
  p->bufsize = plan.bufsize;
  // One allocation holds all ROWBUF headers first and then the row areas, so freeing bufmem frees
  // both.
  size_t size = (size_t)p->numbuf * (sizeof(ROWBUF) + (size_t)p->bufsize);
  p->bufmem = static_cast<char*>(hshimalloc(size));
  if (!p->bufmem) return PL_RC_NOMEM;
  p->bufmemsize = size;
  char* data = p->bufmem + (size_t)p->numbuf * sizeof(ROWBUF);
  for (int32_t i = 0; i < p->numbuf; i++) {
    ROWBUF* b = reinterpret_cast<ROWBUF*>(p->bufmem) + i;
    memset(b, 0, sizeof *b);
    b->buf = data + (size_t)i * (size_t)p->bufsize;
    hslinstail(&p->freeList, &b->list);
  }
  p->freeCount = p->numbuf;
  // freeUnused keeps the lowest freeCount seen, that is, the buffers that were never needed.
  p->freeUnused.store(p->numbuf);

  if (p->numindex < 1) return 0;
  int64_t segsize = p->xoehdr->idxsegsize;
  int64_t segbytes = 0;
  for (int32_t i = 0; i < p->numindex; i++) {
    PERIX* ix = &p->ixvec[i];
    if (!ix->part) continue;
    ix->keylen = ix->skb->info.totkeylen;
    ix->reclen = ix->skb->info.reclen;
    if (ix->reclen < 1 || ix->keylen > ix->reclen) return PL_RC_BADPARM;
    // One segment's keys of this index are added: with idxsegsize 1000 and records of 16 and 24
    // bytes, segbytes ends at 40000.
    segbytes += segsize * ix->reclen;
  }
  if (segbytes < 1) return 0;
  PL_BINPLAN bins;
  rc = PlanBins(segbytes, segsize, parms->maxbinmem, parms->maxsegbin, &bins);
  if (rc != 0) return rc;
  // Tests by division that segments times segbytes fits a size_t before the product is formed.
  if (bins.segments > (int64_t)(SIZE_MAX / 2) / segbytes) return PL_RC_NOMEM;
  p->keysperbin = bins.keysperbin;
  size_t binsize = (size_t)bins.segments * (size_t)segbytes;
  p->binmem = static_cast<char*>(hshimalloc(binsize));
  if (!p->binmem) return PL_RC_NOMEM;
  p->binmemsize = binsize;
  size_t off = 0;
  for (int32_t i = 0; i < p->numindex; i++) {
    PERIX* ix = &p->ixvec[i];
    if (!ix->part) continue;
    // The slices fill the block exactly. With 3 segments of 1000 keys and records of 16 and 24
    // bytes, the block is 120000 bytes, the first bin starts at 0 and the second at 48000.
    ix->keybuf = p->binmem + off;
    off += (size_t)p->keysperbin * (size_t)ix->reclen;
    SR_PARMS* sp = &ix->sr_parms;
    memset(sp, 0, sizeof *sp);
    sp->skb = ix->skb;
    sp->algorithm = p->sortType;
    sp->interrupt = p->interrupt;
    sp->key_size = ix->keylen;
    sp->aux_size = ix->reclen - ix->keylen;
    srranplace(sp);
    ix->flist = sr_init_flist();
    if (!ix->flist) return PL_RC_NOMEM;
    // A spill file that cannot be made fails the first save of a run.
    ix->srfile = sr_file_init(sp);
    ix->sortfp = srgetsfp(p->sortType, SR_MOVE_SORT, ix->keylen, ix->reclen);
    if (!ix->sortfp.mfp) return PL_RC_BADPARM;
  }
  return 0;
}

// Call only when no thread uses the pool any more. Run lists and spill files are not released here
// but in CleanIndex. The cleared pointers and flags make a second call do nothing.
void FreeBuffers(PL_PLCB* p) {
  if (p->binmem) hshifree(p->binmem, p->binmemsize);
  p->binmem = nullptr;
  if (p->bufmem) hshifree(p->bufmem, p->bufmemsize);
  p->bufmem = nullptr;
  if (p->made & PL_MADE_QUEUES) {
    pthread_cond_destroy(&p->bufFilled);
    pthread_mutex_destroy(&p->fullLock);
    pthread_cond_destroy(&p->bufFree);
    pthread_mutex_destroy(&p->freeLock);
  }
  if (p->made & PL_MADE_WORK) {
    pthread_cond_destroy(&p->workReady);
    pthread_mutex_destroy(&p->workLock);
  }
  p->made = 0;
}

// ------------------------------------------------------------ queues
int32_t WaitFreeBuffer(PL_PLCB* p, ROWBUF** out) {
  *out = nullptr;
  pthread_mutex_lock(&p->freeLock);
  // The status is tested first, so after a failure no buffer is handed out even if one is free.
  while (Rc(p) == 0 && hslempty(&p->freeList)) {
    p->freeWaiters++;
    p->freeWaitsTotal.fetch_add(1, std::memory_order_relaxed);
    int e = pthread_cond_wait(&p->bufFree, &p->freeLock);
    p->freeWaiters--;
    if (e != 0) {
      // The lock must go first: PostShutdown takes workLock and then freeLock, so calling it with
      // freeLock held would deadlock.
      pthread_mutex_unlock(&p->freeLock);
      PostShutdown(p, PL_RC_COND);
      return PL_RC_COND;
    }
  }
  int32_t rc = Rc(p);
  if (rc == 0) {
    // The cast relies on list being at the start of ROWBUF.
    ROWBUF* b = reinterpret_cast<ROWBUF*>(p->freeList.next);
    hslunlink(&b->list);
    p->freeCount--;
    if (p->freeCount < p->freeUnused.load(std::memory_order_relaxed))
      p->freeUnused.store(p->freeCount, std::memory_order_relaxed);
    // The reset also removes the -1 of a buffer that last served as the end marker.
    b->nrows = 0;
    b->offset = 0;
    *out = b;
  }
  pthread_mutex_unlock(&p->freeLock);
  return rc;
}

void PostFreeBuffer(PL_PLCB* p, ROWBUF* b) {
  pthread_mutex_lock(&p->freeLock);
  hslinstail(&p->freeList, &b->list);
  p->freeCount++;
  // freeWaiters changes only under freeLock, so the test cannot miss a waiter; one buffer needs
  // one wakeup.
  if (p->freeWaiters > 0) pthread_cond_signal(&p->bufFree);
  pthread_mutex_unlock(&p->freeLock);
}

int32_t WaitFullBuffer(PL_PLCB* p, ROWBUF** out) {
  *out = nullptr;
  pthread_mutex_lock(&p->fullLock);
  // Buffers leave in the order they were posted, which keeps the rows in input order. Once a
  // failure is stored, queued buffers stay here until FlushFull takes them.
  while (Rc(p) == 0 && hslempty(&p->fullList)) {
    p->fullWaiters++;
    p->fullWaitsTotal.fetch_add(1, std::memory_order_relaxed);
    int e = pthread_cond_wait(&p->bufFilled, &p->fullLock);
    p->fullWaiters--;
    if (e != 0) {
      // The caller may hold workLock: only the status and the flag.
      StoreRc(p, PL_RC_COND);
      SetInterrupt(p);
      pthread_mutex_unlock(&p->fullLock);
      return PL_RC_COND;
    }
  }
  int32_t rc = Rc(p);
  if (rc == 0) {
    ROWBUF* b = reinterpret_cast<ROWBUF*>(p->fullList.next);
    hslunlink(&b->list);
    *out = b;
  }
  pthread_mutex_unlock(&p->fullLock);
  return rc;
}

void PostFullBuffer(PL_PLCB* p, ROWBUF* b) {
  pthread_mutex_lock(&p->fullLock);
  hslinstail(&p->fullList, &b->list);
  p->totalBufs.fetch_add(1, std::memory_order_relaxed);
  if (p->fullWaiters > 0) pthread_cond_signal(&p->bufFilled);
  pthread_mutex_unlock(&p->fullLock);
}

// Returns the queued buffers to the free list unwritten. The full lock is released before each
// PostFreeBuffer, so the two queue locks are not held together.
void FlushFull(PL_PLCB* p) {
  for (;;) {
    pthread_mutex_lock(&p->fullLock);
    ROWBUF* b = nullptr;
    if (!hslempty(&p->fullList)) {
      b = reinterpret_cast<ROWBUF*>(p->fullList.next);
      hslunlink(&b->list);
    }
    pthread_mutex_unlock(&p->fullLock);
    if (!b) return;
    PostFreeBuffer(p, b);
  }
}

// The caller must hold neither workLock nor a queue lock; code that already has workLock uses
// ShutdownLocked.
void PostShutdown(PL_PLCB* p, int32_t status) {
  pthread_mutex_lock(&p->workLock);
  ShutdownLocked(p, status);
  pthread_mutex_unlock(&p->workLock);
}

// ------------------------------------------------------------ work
int32_t WriteData(PL_PLCB* p, char* rows, int32_t nrows) {
  // The one I/O vector is shared, which works because there is one writer at a time: step 0 of the
  // current buffer, or the single data saver.
  DA_IOB* iob = &p->iobvec[0];
  iob->bufptr = rows;
  iob->obsvec = nullptr;
  iob->numobs = nrows;
  iob->locator = -1;
  int32_t rc = p->iocb->mt.dawritev(p->iocb, 1);
  return rc < 0 ? rc : 0;
}

int32_t SortBuffer(PL_PLCB* p, PERIX* ix, char* rows, int32_t nrows, hs_obsno_t firstobs) {
  int64_t obslen = p->xoehdr->obslen;
  for (int32_t i = 0; i < nrows; i++) {
    // The bin fills across buffers and is saved only when another row comes. With 3000 keys per
    // bin, one key per row and buffers of 2000 rows, the first buffer leaves 2000 keys; the second
    // saves a run after 1000 rows and leaves 1000.
    if (ix->numkeys >= p->keysperbin) {
      int32_t rc = SortAndSave(p, ix);
      if (rc != 0) return rc;
      ix->numkeys = 0;
    }
    // makekey gets the current count and hands back the new one, which is kept only if the call
    // succeeded.
    int n = ix->numkeys;
    int missing = 0;
    int rc = ix->skb->mt.makekey(ix->skb, rows + i * obslen, firstobs + i, ix->keybuf, &n, &missing);
    if (rc < 0) return rc;
    ix->numkeys = n;
  }
  return 0;
}

// Sorts the bin and saves it as one run on the index's list. numkeys is left as it is; the caller
// sets it to 0 after success.
int32_t SortAndSave(PL_PLCB* p, PERIX* ix) {
  if (ix->numkeys < 1) return 0;
  int rc = ix->sortfp.mfp(ix->skb, ix->keybuf, ix->numkeys, p->interrupt);
  if (rc != 0) return rc;
  if (!ix->srfile) return PL_RC_NOFILE;
  SR_BIN* run = sor_bin_save(ix->srfile, ix->keybuf, ix->numkeys, ix->reclen);
  if (!run) return PL_RC_NOFILE;
  rc = srgfil(ix->flist, run);
  if (rc != 0) {
    // The run did not get onto the list, so CleanIndex would not find it and it is deleted here.
    sr_file_delete(run);
    return rc;
  }
  return 0;
}

int32_t CleanIndex(PL_PLCB*, PERIX* ix) {
  // The list of runs goes before the file they were saved in.
  if (ix->flist) sr_flist_term(ix->flist);
  ix->flist = nullptr;
  if (ix->srfile) sr_file_term(ix->srfile);
  ix->srfile = nullptr;
  return 0;
}

// ------------------------------------------------------------ threads
void* DataSaver(void* arg) {
  PL_PLCB* p = static_cast<PL_PLCB*>(arg);
  ROWBUF* b = nullptr;
  for (;;) {
    if (WaitFullBuffer(p, &b) != 0) break;
    if (IsEnd(b)) break;
    if (Interrupted(p)) {
      // The rows of this buffer and the later ones are not written.
      PostShutdown(p, PL_RC_INTR);
      break;
    }
    int32_t rc = WriteData(p, b->buf, b->nrows);
    if (rc != 0) {
      hsprint("PLLIB: Error writing data to member %.*s. Reason=%s\n", NameLen(p->memname),
              Member(p), hsstrer(rc));
      PostShutdown(p, rc);
      break;
    }
    PostFreeBuffer(p, b);
    b = nullptr;
  }
  // The end marker, or the buffer at which an interrupt or a failed write stopped the loop, goes
  // back to the pool; b is null when the wait itself failed.
  if (b) PostFreeBuffer(p, b);
  return nullptr;
}

void* Scheduler(void* arg) {
  PL_PLCB* p = static_cast<PL_PLCB*>(arg);
  int32_t started = 0;
  for (int32_t i = 0; i < p->numthread; i++) {
    PLTCB* t = &p->tcbvec[i];
    t->plcb = p;
    t->anchor = nullptr;
    int e = pthread_create(&t->tid, nullptr, WorkerThread, t);
    if (e != 0) {
      hsprint("PLLIB: Worker thread startup failed: errno=%d\n", e);
      break;
    }
    t->started = 1;
    started++;
  }
  p->numwork = started;
  // Started workers wait at the start barrier for a full count that will not come; the shutdown
  // releases them, so the joins below can finish.
  if (started < p->numthread) PostShutdown(p, PL_RC_THREAD);
  for (int32_t i = 0; i < started; i++) {
    pthread_join(p->tcbvec[i].tid, nullptr);
    p->tcbvec[i].started = 0;
  }
  pthread_mutex_lock(&p->workLock);
  if (p->curWork) {
    PostFreeBuffer(p, p->curWork);
    p->curWork = nullptr;
  }
  pthread_mutex_unlock(&p->workLock);

  bool truncate = false;
  if (Rc(p) != 0) {
    // After a failed load nothing is merged: the index files got no keys, and only the queued
    // buffers have to go back.
    FlushFull(p);
  } else {
    // Unique indexes come first, since they can still refuse a key. If one fails, the others are
    // left untouched and only the unique ones have to be cut back to start_nobs.
    bool ok = MergePass(p, true);
    if (Rc(p) != 0 || !ok)
      truncate = true;
    else
      MergePass(p, false);
  }

  // Runs and spill files are released whether the load succeeded or not.
  for (int32_t i = 0; i < p->numindex; i++) {
    PERIX* ix = &p->ixvec[i];
    int32_t rc = CleanIndex(p, ix);
    if (rc != 0) {
      LogIx("PLLIB: Error cleaning index: Member=%.*s Index=%.*s Reason=%s\n", p, ix, rc);
      PostShutdown(p, rc);
    }
  }
  if (truncate) {
    for (int32_t i = 0; i < p->numindex; i++) {
      PERIX* ix = &p->ixvec[i];
      if (!ix->part || !(ix->kstr->keyflags & PL_KF_UNIQUE) || !ix->fp) continue;
      int32_t rc = ix->fp->fp.truncate(ix->fp, p->start_nobs);
      if (rc < 0) {
        LogIx("PLLIB: Error truncating index: Member=%.*s Index=%.*s Reason=%s\n", p, ix, rc);
        PostShutdown(p, rc);
      }
    }
  }
  return nullptr;
}

}  // namespace qvpl
