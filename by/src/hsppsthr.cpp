// The threads of the parallel multi-key sort: the sort wave (each thread
// reads its share of the table's parts and feeds its own sort of every key),
// the run wave (one thread per key merges the key's per-thread sorts into
// the run callback, or reads a key already in table order straight into
// it), and the shutdown protocol that stops them all.
//
// The shutdown sets the handle's own stop word, never the caller's: the
// caller's word (a connection's or a table's) is only read, so a failed
// sort does not leave it set for the caller's later work.
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacur.h"
#include "dahelp.h"
#include "darc.h"
#include "daopn.h"
#include "hsmem.h"
#include "pps.h"
#include "ppsint.h"

extern "C" {
// Carries out a finished plan in two waves, both started and joined by DriveThreads through this
// pointer. In the first, SortThread turns rows into key records and puts them into sort contexts
// that belong to that thread alone, so feeding them takes no lock. The second starts only after
// the first is fully joined, because MergeThread reads the contexts of all sort threads;
// SortedKeyThread builds its records from the table instead. The threads share the handle, and a
// failing one posts a shutdown that the others notice when they poll TestShutdown between blocks
// or batches.
int (*pps_thread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;
}

namespace {

constexpr uint32_t kCursorMode = DA_IOBUF | DA_IOSEQ | DA_IOBYOBS;  // 21
constexpr size_t kMinMergeBuf = 8192;
constexpr size_t kSortedBufMin = 8192;
constexpr size_t kSortedBufMax = 0x40000;

// ppsaddkey sets this bit when the table's recorded sort order begins with the key's columns; such
// a key has no sort contexts.
bool Unsorted(const PPS_KEY* k) { return !(k->keystate & 1); }

int CountUnsorted(const PPS* h) { return h->numkeys - h->numsorted; }

// If the caller gave no stop word, ppsinit has pointed parms.interrupt at the handle's own word,
// and both tests read the same one.
bool StopWord(const PPS* h) {
  const int* w = h->parms.interrupt;
  return (w && __atomic_load_n(w, __ATOMIC_ACQUIRE) != 0) || __atomic_load_n(&h->interrupt, __ATOMIC_ACQUIRE) != 0;
}

int TestShutdown(PPS* h) {
  pthread_mutex_lock(&h->lock);
  // A set stop word replaces the reason recorded in shutdown. The code of the thread that failed
  // remains in its own t->rc, which DriveThreads reads after the join.
  if (StopWord(h)) h->shutdown = PPS_STOPPED;
  int rc = h->shutdown;
  pthread_mutex_unlock(&h->lock);
  return rc;
}

void PostShutdown(PPS* h, int reason) {
  pthread_mutex_lock(&h->lock);
  // With PPS_STOPSELF the stop word stays unset, yet the threads that poll TestShutdown still
  // stop, since shutdown is no longer 0.
  if (reason != PPS_STOPSELF) __atomic_store_n(&h->interrupt, 1, __ATOMIC_RELEASE);
  if (h->shutdown == 0) h->shutdown = reason;
  pthread_mutex_unlock(&h->lock);
}

// A cursor on the working table with its I/O block.
int OpenCursor(PPS_TCB* t) {
  PPS* h = t->pps;
  DA_FID* fid = h->parms.fid;
  int rc = fid->head.mt.getiocb(fid, kCursorMode, &t->iocb);
  if (rc != 0) {
    // A failed getiocb may not leave a pointer behind, because CloseCursor frees whatever is set.
    // If MakeIOB fails, the cursor stays in the control block for CloseCursor to release.
    t->iocb = nullptr;
    return rc;
  }
  return MakeIOB(h->xoehdr->obslen, h->parms.ioblksize, h->blkfactor, &t->iob, &t->bufsize);
}

// Works after an open that got only part of the way. Clearing both pointers matters as well
// because the run wave uses the same control blocks again.
void CloseCursor(PPS_TCB* t) {
  if (t->iocb) t->iocb->mt.freeiocb(t->iocb);
  t->iocb = nullptr;
  free(t->iob);
  t->iob = nullptr;
}

// Reads rows first .. last block by block; for each block calls
// fn(rows, obsnos or null, first row number, count).
template <typename Fn>
int ReadRows(PPS_TCB* t, hs_obsno_t first, hs_obsno_t last, Fn&& fn) {
  PPS* h = t->pps;
  DA_IOCB* c = t->iocb;
  DA_IOB* iob = t->iob;
  int32_t obslen = h->xoehdr->obslen;
  // Deleted rows leave gaps in the numbering, so the row numbers must then come from the buffer's
  // obsvec instead of being counted up from the block's first row.
  bool dels = h->xoehdr->numdelete > 0;
  int rc = c->mt.setloc(c, first);
  if (rc == 0) rc = c->mt.setbuf(c, iob, h->parms.ioblksize);
  if (rc != 0) return rc;
  int32_t bufrows = h->blkfactor;
  hs_obsno_t next = first;
  while (next <= last) {
    if ((rc = TestShutdown(h)) != 0) return rc;
    hs_obsno_t left = last - next + 1;
    // The last read is cut to the rows that remain: rows 1 to 250 with 100 to a block are read as
    // 100, 100 and 50.
    if (left < bufrows) {
      bufrows = (int32_t)left;
      if ((rc = c->mt.setbuf(c, iob, bufrows * obslen)) != 0) return rc;
    }
    iob->numobs = -1;
    iob->locator = -1;
    rc = c->mt.dareadv(c, 1);
    if (rc == PPS_ENDOFDATA) return 0;
    if (rc != 0) return rc;
    int32_t n = iob->numobs;
    if (n <= 0) return 0;
    const hs_obsno_t* obs = nullptr;
    if (dels) {
      // With deleted rows a block can reach past the range. Rows beyond last are dropped, since
      // they belong to the next part and would otherwise be delivered twice.
      obs = iob->obsvec;
      while (n > 0 && obs[n - 1] > last) n--;
    }
    if (n > 0 && (rc = fn(iob->bufptr, obs, next, n)) != 0) return rc;
    hs_obsno_t after = c->curobs;
    if (after <= next) break;  // the cursor did not move: nothing more
    next = after;
  }
  return 0;
}

// Feeds the rows of one block into the thread's sorts.
int FeedBlock(PPS_TCB* t, const char* rows, const hs_obsno_t* obs, hs_obsno_t first, int32_t n) {
  PPS* h = t->pps;
  int32_t obslen = h->xoehdr->obslen;
  for (int32_t k = 0; k < h->numkeys; k++) {
    PPS_KEY* key = &h->keyvec[k];
    if (!Unsorted(key)) continue;
    PPS_QKEY* q = &t->tkeyvec[k];
    SKB_KEY* skb = &key->skb;
    int32_t i = 0;
    while (i < n) {
      if (!q->binbuf) {
        int rc = sraddbin(q->sort, &q->binbuf, &q->binsize, nullptr);
        if (rc != 0) return rc;
        q->numadd = 0;
        // Starting from zeros keeps old memory contents out of any padding bytes that makekey does
        // not write.
        if (skb->info.keypadlen || skb->info.recpadlen)
          memset(q->binbuf, 0, (size_t)q->binsize * (size_t)key->pub.rec_len);
      }
      int missing = 0;
      for (; i < n && q->numadd < q->binsize; i++) {
        hs_obsno_t o = obs ? obs[i] : first + i;
        int rc = skb->mt.makekey(skb, rows + (size_t)i * (size_t)obslen, o, q->binbuf, &q->numadd, &missing);
        if (rc != 0) return rc;
      }
      if (q->numadd == q->binsize) {
        int rc = srendbin(q->sort, q->numadd);
        if (rc != 0) return rc;
        q->totadd += q->numadd;
        q->numadd = 0;
        // A null binbuf makes the next row fetch a new bin. If the block ends here too, no bin is
        // open until another block arrives.
        q->binbuf = nullptr;
      }
    }
  }
  return 0;
}

int FillBinPart(PPS_TCB* t, hs_obsno_t s, hs_obsno_t e) {
  return ReadRows(t, s, e, [t](const char* rows, const hs_obsno_t* obs, hs_obsno_t first, int32_t n) {
    return FeedBlock(t, rows, obs, first, n);
  });
}

int SortBody(PPS_TCB* t) {
  PPS* h = t->pps;
  // Indexed by key number; the entries of keys already in table order stay zero and are skipped.
  t->tkeyvec = (PPS_QKEY*)calloc((size_t)h->numkeys, sizeof(PPS_QKEY));
  if (!t->tkeyvec) return PPS_RC_NOMEM;
  for (int32_t k = 0; k < h->numkeys; k++) {
    PPS_KEY* key = &h->keyvec[k];
    if (!Unsorted(key)) continue;
    PPS_QKEY* q = &t->tkeyvec[k];
    q->sort = key->sorts[t->tno];
    int rc = sraddbin(q->sort, &q->binbuf, &q->binsize, nullptr);
    if (rc != 0) return rc;
    if (key->skb.info.keypadlen || key->skb.info.recpadlen)
      memset(q->binbuf, 0, (size_t)q->binsize * (size_t)key->pub.rec_len);
  }
  int rc = OpenCursor(t);
  if (rc != 0) return rc;
  hs_obsno_t po = h->partobs;
  hs_obsno_t p0 = (h->parms.startobs - 1) / po;
  // Parts are dealt out by number, without a shared counter. With parts of 100 rows, 3 threads and
  // start row 1, thread 1 takes rows 101 to 200, then 401 to 500. Parts are counted from row 1 of
  // the table: a start at row 250 makes p0 = 2, and thread 0 begins with rows 250 to 300.
  for (hs_obsno_t p = p0 + t->tno;; p += h->numthreads) {
    if ((rc = TestShutdown(h)) != 0) return rc;
    hs_obsno_t s = p * po + 1, e = (p + 1) * po;
    if (s > h->parms.endobs) break;
    if (s < h->parms.startobs) s = h->parms.startobs;
    if (e > h->parms.endobs) e = h->parms.endobs;
    if ((rc = FillBinPart(t, s, e)) != 0) return rc;
  }
  for (int32_t k = 0; k < h->numkeys; k++) {
    PPS_KEY* key = &h->keyvec[k];
    if (!Unsorted(key)) continue;
    PPS_QKEY* q = &t->tkeyvec[k];
    // The last bin is usually only partly full and must be closed before the flush, or its records
    // would be missing from the merge.
    if (q->binbuf && q->numadd > 0) {
      if ((rc = srendbin(q->sort, q->numadd)) != 0) return rc;
      q->totadd += q->numadd;
      q->numadd = 0;
    }
    q->binbuf = nullptr;
    if ((rc = srflush(q->sort, 0)) != 0) return rc;
  }
  return 0;
}

void* SortThread(void* arg) {
  PPS_TCB* t = static_cast<PPS_TCB*>(arg);
  int rc = SortBody(t);
  // The shutdown is posted before the cleanup so that the other threads can stop early.
  if (rc != 0) PostShutdown(t->pps, rc);
  CloseCursor(t);
  free(t->tkeyvec);
  t->tkeyvec = nullptr;
  t->rc = rc;
  return nullptr;
}

// Delivers one key's records from its per-thread sorts.
int MergeBody(PPS_TCB* t, TREEHEAD** tree, char** buf, size_t* bufsize) {
  PPS* h = t->pps;
  PPS_KEY* key = &h->keyvec[t->tno];
  // Every key has one run thread; only threads beyond those are spare. The count comes from
  // initParms because PpsSetup overwrites parms.numthreads with its planned number.
  int64_t spare = h->initParms.numthreads - h->numkeys;
  if (spare < 0) spare = 0;
  int64_t u = CountUnsorted(h);
  int64_t n = key->nsorts;
  int each, final;
  // The spare threads are weighed against n sorts and one final merge for each of u unsorted keys.
  // With 2 such keys and n = 2, a limit of 8 leaves 6 spare, which meets (2 + 1) * 2, so both
  // types are 1. A limit of 7 leaves 5, enough for 2 * 2 only, and final becomes 2. A limit of 5
  // leaves 3, and both are 2.
  if (spare >= (n + 1) * u) {
    each = 1;
    final = 1;
  } else if (spare >= n * u) {
    each = 1;
    final = 2;
  } else {
    each = 2;
    final = spare >= 2 * u ? 1 : 2;
  }
  sr_nrecs_t expected = 0;
  for (int32_t i = 0; i < key->nsorts; i++) {
    SR_CTX* s = key->sorts[i];
    expected += srgetnrecs(s);
    SR_PARMS* sp = srgetparms(s);
    // The merge type has to be set before srfinish is called on the context.
    sp->flags = (sp->flags & ~SR_MERGETYPE) | each;
    int rc = srfinish(s);
    if (rc != 0) return rc;
  }
  sr_runfp_t runfp = nullptr;
  SR_RUNDATA* rd = nullptr;
  int32_t rl = key->pub.rec_len;
  if (key->nsorts > 1) {
    size_t size = key->sr_parms.merge_size;
    size_t cap = srmemcap();
    if (size > cap) size = cap;
    if (size < (size_t)rl) size = (size_t)rl;
    // Whole records, at most as many as a count holds.
    if (size / (size_t)rl > INT32_MAX) size = (size_t)INT32_MAX * (size_t)rl;
    // The buffer holds whole records only: 100000 bytes with records of 48 become 99984, which is
    // 2083 records.
    size -= size % (size_t)rl;
    while (!(*buf = (char*)hskeepget(size))) {
      if (size < kMinMergeBuf) {
        PPSASSERT();
        return PPS_RC_NOMEM;
      }
      size /= 2;
      size -= size % (size_t)rl;
      if (size == 0) size = (size_t)rl;
    }
    *bufsize = size;
    // The merge type is changed in a copy, so the key's own parameters stay as planned.
    SR_PARMS mp = key->sr_parms;
    mp.flags = (mp.flags & ~SR_MERGETYPE) | final;
    *tree = sor_init_merge(&mp, key->sr_head, srnextrec);
    if (!*tree) return PPS_RC_MERGE;
    key->sr_rdata.rec_len = rl;
    key->sr_rdata.n_recs = (int32_t)(size / (size_t)rl);
    key->sr_rdata.buf = *buf;
    key->sr_rdata.tree = *tree;
    rd = &key->sr_rdata;
    runfp = sor_read_run_file;
  } else if (key->nsorts == 1) {
    // A single sort needs neither a merge tree nor a buffer here; its records are read straight
    // from the context.
    int rc = srgetrundata(key->sorts[0], &rd, &runfp);
    if (rc != 0) return rc;
  } else {
    return 0;
  }
  sr_nrecs_t delivered = 0;
  for (;;) {
    int rc = TestShutdown(h);
    if (rc != 0) return rc;
    char* loc = nullptr;
    int cnt = 0;
    rc = runfp(&loc, &cnt, rd);
    if (rc != 0) return rc;
    if (cnt <= 0 || !loc) break;
    rc = h->parms.runfp(&h->parms, &key->pub, loc, cnt, 0);
    if (rc != 0) return rc;
    delivered += cnt;
  }
  // What was delivered must match the sum of the contexts' record counts, so a lost or doubled
  // record ends as an error and not as a faulty index.
  if (delivered != expected) return PPSASSERT();
  return 0;
}

void MergeThread(PPS_TCB* t) {
  TREEHEAD* tree = nullptr;
  char* buf = nullptr;
  size_t bufsize = 0;
  // The tree and the buffer come back through pointers so that they are released here on every way
  // out of MergeBody. bufsize holds the size finally obtained, which hskeepput is given.
  int rc = MergeBody(t, &tree, &buf, &bufsize);
  sor_term_merge(tree);
  t->pps->keyvec[t->tno].sr_rdata.tree = nullptr;
  if (buf) hskeepput(buf, bufsize);
  if (rc != 0) PostShutdown(t->pps, rc);
  t->rc = rc;
}

// Reads the table for a key already in its order and hands the records on.
int SortedBody(PPS_TCB* t, char** mem) {
  PPS* h = t->pps;
  PPS_KEY* key = &h->keyvec[t->tno];
  size_t rl = (size_t)key->pub.rec_len;
  size_t bytes = rl * (size_t)(h->binrecs > 0 ? h->binrecs : 1);
  // The buffer is kept between 8192 and 262144 bytes but always has room for one record. With
  // records of 100 bytes, a binrecs of 50 gives 8192 bytes and 81 records, and 10000 gives 262144
  // bytes and 2621 records.
  if (bytes < kSortedBufMin) bytes = kSortedBufMin;
  if (bytes > kSortedBufMax) bytes = kSortedBufMax;
  if (bytes < rl) bytes = rl;
  // The key buffer, the buffer of records and the last record delivered.
  *mem = (char*)calloc(1, sizeof(PPS_QKEY) + bytes + rl);
  if (!*mem) return PPS_RC_NOMEM;
  PPS_QKEY* q = reinterpret_cast<PPS_QKEY*>(*mem);
  q->binbuf = *mem + sizeof(PPS_QKEY);
  q->binsize = (int)(bytes / rl);
  int rc = OpenCursor(t);
  if (rc != 0) return rc;
  int32_t obslen = h->xoehdr->obslen;
  SKB_KEY* skb = &key->skb;
  size_t cmplen = (size_t)skb->info.totkeylen;
  // The last record of the previous buffer, to check the order across
  // buffers.
  char* last = q->binbuf + bytes;
  bool havelast = false;
  // Needs at least one record in the buffer, as it saves the last one. The whole buffer is checked
  // before the callback sees any of it, though earlier buffers have been handed on by then. Equal
  // keys pass the check.
  auto deliver = [&]() -> int {
    const char* recs = q->binbuf;
    for (int i = 0; i < q->numadd; i++) {
      const char* cur = recs + (size_t)i * rl;
      const char* prev = i > 0 ? cur - rl : (havelast ? last : nullptr);
      if (prev && skb->mt.cmp(prev, cur, cmplen) > 0) {
        // The recorded sort order does not hold for these rows.
        return PPSASSERT();
      }
    }
    memcpy(last, recs + (size_t)(q->numadd - 1) * rl, rl);
    havelast = true;
    int r = h->parms.runfp(&h->parms, &key->pub, q->binbuf, q->numadd, 0);
    q->totadd += q->numadd;
    q->numadd = 0;
    return r;
  };
  rc = ReadRows(t, h->parms.startobs, h->parms.endobs,
                [&](const char* rows, const hs_obsno_t* obs, hs_obsno_t first, int32_t n) -> int {
                  int missing = 0;
                  for (int32_t i = 0; i < n; i++) {
                    hs_obsno_t o = obs ? obs[i] : first + i;
                    int r = skb->mt.makekey(skb, rows + (size_t)i * (size_t)obslen, o, q->binbuf, &q->numadd,
                                            &missing);
                    if (r != 0) return r;
                    if (q->numadd == q->binsize && (r = deliver()) != 0) return r;
                  }
                  return 0;
                });
  // The rows after the last full buffer are still waiting here; after an error they are not
  // delivered.
  if (rc == 0 && q->numadd > 0) rc = deliver();
  return rc;
}

void SortedKeyThread(PPS_TCB* t) {
  char* mem = nullptr;
  int rc = SortedBody(t, &mem);
  CloseCursor(t);
  free(mem);
  if (rc != 0) PostShutdown(t->pps, rc);
  t->rc = rc;
}

void* RunThread(void* arg) {
  PPS_TCB* t = static_cast<PPS_TCB*>(arg);
  PPS* h = t->pps;
  PPS_KEY* key = &h->keyvec[t->tno];
  t->rc = 0;
  // In this wave tno is a key number, not a sort thread's number. A key without PPS_KRUN, or a
  // sort without a callback, ends with code 0 and nothing delivered.
  if (!h->parms.runfp || !(key->flags & PPS_KRUN)) return nullptr;
  if (Unsorted(key))
    MergeThread(t);
  else
    SortedKeyThread(t);
  return nullptr;
}

int DriveThreads(PPS* h, void* (*fn)(void*), int32_t n) {
  h->numrun = 0;
  int startrc = 0;
  for (int32_t i = 0; i < n; i++) {
    PPS_TCB* t = &h->tcbvec[i];
    t->pps = h;
    t->tno = i;
    t->rc = 0;
    int e = pps_thread_create(&t->tid, nullptr, fn, t);
    if (e != 0) {
      hsprint("ppssort: thread create failed: errno=%d\n", e);
      break;
    }
    t->started = 1;
    h->numrun++;
  }
  // If not all threads could be started, those that run are told to stop and are still joined
  // below, since they use the handle. The start error then takes precedence over their codes.
  if (h->numrun < n) {
    startrc = PPSASSERT();
    pthread_mutex_lock(&h->lock);
    h->shutdown = PPS_RC_ASSERT;
    __atomic_store_n(&h->interrupt, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&h->lock);
    if (h->numrun == 0) return startrc;
  }
  int first = 0;
  for (int32_t i = 0; i < n; i++) {
    PPS_TCB* t = &h->tcbvec[i];
    if (!t->started) continue;
    pthread_join(t->tid, nullptr);
    // Cleared so that FreeWorkRes does not join the same thread again.
    t->started = 0;
    if (t->rc < 0) {
      hsprint("ppssort: error at thread exit: %s\n", hsstrer(t->rc));
      // The lowest-numbered thread with a negative code decides the result, whichever thread
      // failed first in time.
      if (first == 0) first = t->rc;
    }
  }
  h->numrun = 0;
  return startrc ? startrc : first;
}

}  // namespace

// An empty range has no parts and returns without calling the callback. If all keys are already in
// table order, the sort wave is left out.
int PpsRun(PPS* h) {
  if (h->numparts == 0) return 0;
  if (CountUnsorted(h) > 0) {
    int rc = DriveThreads(h, SortThread, h->numthreads);
    if (rc != 0) return rc;
  }
  return DriveThreads(h, RunThread, h->numkeys);
}

extern "C" {

int ppssort(PPS* h) {
  if (!h) return PPS_RC_ASSERT;
  if (h->xoehdr->numobs == 0) return 0;
  if (!(h->flags & PPS_PLANNED)) {
    int rc = PpsSetup(h, nullptr);
    if (rc != 0) return rc;
  }
  return PpsRun(h);
}

// Header, row numbers and row buffer share one allocation, so CloseCursor releases them with a
// single free. Arguments below 1 give the same code as failed memory.
int MakeIOB(int32_t obslen, int32_t bufsize, int32_t obsperbuf, DA_IOB** iob, int32_t* bufsizret) {
  if (!iob) return DA_RC_NOMEM;
  *iob = nullptr;
  if (obslen < 1 || bufsize < 1 || obsperbuf < 1) return DA_RC_NOMEM;
  size_t head = sizeof(DA_IOB) + sizeof(hs_obsno_t) * (size_t)obsperbuf;
  char* m = (char*)malloc(head + (size_t)bufsize);
  if (!m) return DA_RC_NOMEM;
  DA_IOB* b = reinterpret_cast<DA_IOB*>(m);
  b->obsvec = reinterpret_cast<hs_obsno_t*>(m + sizeof(DA_IOB));
  b->bufptr = m + head;
  b->numobs = -1;
  b->locator = -1;
  *iob = b;
  if (bufsizret) *bufsizret = bufsize;
  return 0;
}

}  // extern "C"
