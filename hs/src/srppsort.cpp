// The parallel sort: the caller's thread fills bins, sort threads started
// through the thread service (one per processor at most) sort them, each
// into the sort its bin belongs to, keeping them in memory while the
// thread's share of the memory holds them and spilling the rest; bins
// travel through two buffer queues; the runs of all sorts are merged once
// at the end.
#include <sched.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "hsbmc.h"
#include "op.h"
#include "sr.h"
#include "srint.h"
#include "vv.h"

namespace {

constexpr size_t kAllThreadsMem = 0x7FFFFFFF;  // without SORTSIZE
constexpr int64_t kMinThreadData = 0x800000;   // 8 MiB of data per thread
constexpr int kMinThreads = 2;
constexpr int kMaxThreads = 4;  // more sorts only add runs to the one merge
constexpr int kThreadFlags = 22;  // own formatter and libref block, the creator's pool

bool Stopped(const int* interrupt) {
  return interrupt && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

int LoadRc(const int* w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }

// The first failure wins.
void SetRc(int* w, int rc) {
  int zero = 0;
  __atomic_compare_exchange_n(w, &zero, rc, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

srmsg_t* MsgOf(HSBMBUF* b) {
  srmsg_t* m;
  memcpy(&m, b->buf, sizeof m);
  return m;
}

void SetMsg(HSBMBUF* b, srmsg_t* m) {
  memcpy(b->buf, &m, sizeof m);
  b->nrows = 1;
}

// Passes a message to the ready list of a queue; 0 or the queue's code.
int Post(HSBMC* q, srmsg_t* m) {
  HSBMBUF* b = nullptr;
  int rc = hsbmgetfree(q, &b);
  if (rc != 0) return rc;
  SetMsg(b, m);
  rc = hsbmputrdy(q, b);
  // A buffer offered to an ended queue stays with the caller: back to free.
  if (rc != 0) hsbmputfree(q, b);
  return rc;
}

int64_t RecLen(const SR_PARMS* p) {
  if (p->skb) return p->skb->info.reclen;
  return (int64_t)p->key_size + p->aux_size;
}

// Everything the parallel sort made, for the ending and the fallback.
struct Plan {
  int threads = 0;
  int started = 0;  // threads running
  int opened = 0;   // sorts open (messages 0 .. opened - 1)
  srmsg_t* msgs = nullptr;
  srtcb_t* tcbs = nullptr;
  HSBMC* sorter = nullptr;
  HSBMC* avail = nullptr;
  int globrc = 0;
};

// Ends both queues, joins the threads, closes every sort still open and
// frees the tables and queues.
void TearDown(Plan* pl, int code) {
  if (pl->sorter) hsbmabort(pl->sorter, code);
  if (pl->avail) hsbmabort(pl->avail, code);
  for (int i = 0; i < pl->started; i++) pthread_join(pl->tcbs[i].tid, nullptr);
  pl->started = 0;
  for (int i = 0; i < pl->opened; i++)
    if (pl->msgs[i].sort2hdl) srclose(pl->msgs[i].sort2hdl);
  pl->opened = 0;
  if (pl->sorter) hsbmterm(pl->sorter);
  if (pl->avail) hsbmterm(pl->avail);
  pl->sorter = pl->avail = nullptr;
  free(pl->msgs);
  free(pl->tcbs);
  pl->msgs = nullptr;
  pl->tcbs = nullptr;
}

// The runs of every later sort go to the end of the first sort's list, and
// its counts grow by theirs; the later lists are left empty.
void JoinRuns(Plan* pl) {
  SR_CTX* first = pl->msgs[0].sort2hdl;
  SR_SFILE* tail = first->flist;
  while (tail->next) tail = tail->next;
  for (int i = 1; i < pl->opened; i++) {
    SR_CTX* s = pl->msgs[i].sort2hdl;
    if (!s || !s->flist || !s->flist->next) continue;
    int32_t n = (int32_t)(intptr_t)s->flist->fd;
    tail->next = s->flist->next;
    while (tail->next) tail = tail->next;
    first->flist->fd = (void*)(intptr_t)((int32_t)(intptr_t)first->flist->fd + n);
    first->totrecs += s->totrecs;
    s->flist->next = nullptr;
    s->flist->fd = (void*)(intptr_t)0;
  }
}

}  // namespace

extern "C" {

size_t srallmem(void) {
  size_t total = kAllThreadsMem;
  if (!SrSortSize(&total) && total > SrPhysCap()) total = SrPhysCap();
  return total;
}

// The online processors, no more than the process may run on.
int GetNumCPU(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int usable = CPU_COUNT(&set);
    if (usable >= 1 && usable < n) n = usable;
  }
  return n < 1 ? 1 : (n > INT_MAX ? INT_MAX : (int)n);
}

void srppplan(const SR_PARMS* parms, int ncpu, int* threads, size_t* memper) {
  size_t total = srallmem();
  // Two sort threads even on one processor (the filler waits on the
  // queues meanwhile), and never more than four however many there are.
  int t = ncpu < kMinThreads ? kMinThreads : ncpu > kMaxThreads ? kMaxThreads : ncpu;
  size_t per = total / (size_t)t;
  int64_t n = parms->nrecs < 0 ? -parms->nrecs : parms->nrecs;
  int64_t reclen = RecLen(parms);
  if (n >= 1 && n <= 0xFFFFFFFELL && reclen > 0) {
    int64_t data = (n / t) * reclen;
    while (data < kMinThreadData && t >= 2) {
      t--;
      data = (n / t) * reclen;
    }
    if (t > 1)
      while (per > (size_t)data) per /= 2;
  }
  *threads = t;
  *memper = per;
}

void* SrtThrd(void* arg) {
  srtcb_t* tcb = (srtcb_t*)arg;
  int rc = 0;
  while (LoadRc(tcb->globrc) == 0) {
    HSBMBUF* sb = nullptr;
    rc = hsbmgetrdy(tcb->sorter_bmc, &sb);
    if (rc != 0) break;
    srmsg_t* m = MsgOf(sb);
    rc = srsort2addbin(m->sort2hdl, m->records_read, m->bin, tcb->interrupt);
    // The filler refills the bin even when it was not full: what the sort
    // still holds is kept as a run (the bin replaced by a fresh one) or
    // spilled.
    if (rc == 0 && m->sort2hdl->numsave > 0) rc = sr_save_held(m->sort2hdl);
    m->bin = m->sort2hdl->bin;
    if (rc == 0) rc = Post(tcb->avail_bmc, m);
    hsbmputfree(tcb->sorter_bmc, sb);
    if (rc != 0) break;
  }
  if (rc != 0 && rc != SR_PPEND) {
    SetRc(tcb->globrc, rc);
    // The filler may wait for a bin this thread will not give back.
    hsbmabort(tcb->avail_bmc, rc);
  }
  return nullptr;
}

int srppsort(SR_PARMS* parms, sr_fillfp_t fillbin, void* fill_data, sr_storefp_t store,
             void* store_data, int* interrupt) {
  if (!parms || !fillbin || !store) return SR_RC_BADREQ;
  if (parms->mem_size != 0) return srsort(parms, fillbin, fill_data, store, store_data, interrupt);
  if (RecLen(parms) < 1 || (!parms->skb && (parms->key_size < 0 || parms->aux_size < 0)))
    return SR_RC_BADREQ;
  Plan pl;
  size_t per = 0;
  srppplan(parms, GetNumCPU(), &pl.threads, &per);
  if (pl.threads < 2) return srsort(parms, fillbin, fill_data, store, store_data, interrupt);

  bool fallback = false;
  pl.msgs = (srmsg_t*)calloc((size_t)pl.threads, sizeof(srmsg_t));
  pl.tcbs = (srtcb_t*)calloc((size_t)pl.threads, sizeof(srtcb_t));
  if (!pl.msgs || !pl.tcbs || hsbminit(8, 1, pl.threads, &pl.sorter) != 0 ||
      hsbminit(8, 1, pl.threads, &pl.avail) != 0)
    fallback = true;
  SR_PARMS tp = *parms;
  tp.mem_size = per;
  // Each thread keeps its sorted bins in memory within its share of the
  // memory, and spills only what goes beyond it.
  size_t share = srallmem() / (size_t)pl.threads;
  for (int i = 0; i < pl.threads && !fallback; i++) {
    srmsg_t* m = &pl.msgs[i];
    // Each sort starts its spill file on the next path.
    srranplace(&tp);
    if (srsort2init(&tp, store, store_data, &m->sort2hdl, &m->recs_per_bin, &m->bin) != 0) {
      m->sort2hdl = nullptr;
      break;
    }
    m->sort2hdl->keepcap = share;
    pl.opened = i + 1;
    srtcb_t* t = &pl.tcbs[i];
    t->sorter_bmc = pl.sorter;
    t->avail_bmc = pl.avail;
    t->globrc = &pl.globrc;
    t->interrupt = interrupt;
    if (vvcthrl(nullptr, 0, SrtThrd, t, 0, &t->tid, kThreadFlags) != 0) {
      srclose(m->sort2hdl);
      m->sort2hdl = nullptr;
      pl.opened = i;
      break;
    }
    pl.started = i + 1;
    if (Post(pl.avail, m) != 0) fallback = true;
  }
  if (pl.started == 0) fallback = true;
  if (fallback) {
    TearDown(&pl, SR_RC_STOPPED);
    return srsort(parms, fillbin, fill_data, store, store_data, interrupt);
  }

  // Filling, in the caller's thread.
  int rc = 0;
  for (;;) {
    if (Stopped(interrupt)) {
      rc = 1;
      break;
    }
    HSBMBUF* ab = nullptr;
    rc = hsbmgetrdy(pl.avail, &ab);
    if (rc != 0) break;
    srmsg_t* m = MsgOf(ab);
    m->records_read = m->recs_per_bin;
    int r = fillbin(m->bin, &m->records_read, fill_data);
    if (m->records_read < 0 || m->records_read > m->recs_per_bin) {
      rc = SR_RC_BADREQ;
    } else if (m->records_read == 0) {
      // 0 with no records ends the input as 1 does.
      rc = r < 0 ? r : (r > 1 ? SR_RC_FILLBAD : 0);
      hsbmputfree(pl.avail, ab);
      break;
    } else if (r != 0 && r != 1) {
      rc = r;
    } else {
      rc = Post(pl.sorter, m);
    }
    hsbmputfree(pl.avail, ab);
    if (rc != 0) break;
    int g = LoadRc(&pl.globrc);
    if (g != 0) {
      rc = g;
      break;
    }
  }
  // A failure of a sort thread comes first: it is what ended the queue.
  int g = LoadRc(&pl.globrc);
  if (g != 0) rc = g;

  // Ending: the threads take the bins still queued after a normal end.
  hsbmabort(pl.sorter, rc == 0 ? SR_PPEND : rc);
  hsbmabort(pl.avail, rc == 0 ? SR_PPEND : rc);
  for (int i = 0; i < pl.started; i++) pthread_join(pl.tcbs[i].tid, nullptr);
  pl.started = 0;
  g = LoadRc(&pl.globrc);
  if (rc == 0 && g != 0) rc = g;
  if (rc == 0) {
    for (int i = 0; i < pl.opened && rc == 0; i++) rc = sr_save_held(pl.msgs[i].sort2hdl);
  }
  if (rc == 0) {
    JoinRuns(&pl);
    srmsg_t* m0 = &pl.msgs[0];
    rc = srsort2addbin(m0->sort2hdl, 0, m0->bin, interrupt);
    // Finished and closed on success; the others go with the tear-down.
    if (rc == 0) m0->sort2hdl = nullptr;
  }
  TearDown(&pl, rc == 0 ? SR_PPEND : rc);
  return rc == 1 ? SR_RC_STOPPED : rc;
}

}  // extern "C"
