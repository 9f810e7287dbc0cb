// The pool manager: its start and end, the usage limit and page memory,
// puddles, fixed-size items, and pools made, reset and deleted.
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>  // hs.h uses FILE
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hsmem.h"
#include "xmint.h"

namespace {

// Built-in pool sizes in bytes (rounded to the manager's page size at start).
constexpr long kPudlIsa = 32768, kPudlOsa = 16384;
constexpr long kPoolIsa = 32768, kPoolOsa = 16384;
constexpr long kSupvIsa = 65536, kSupvOsa = 1048576;
constexpr long kDefIsa = 8192, kDefOsa = 4096;
constexpr unsigned long kNoLimit = 1UL << 53;

// The manager's own pointer: the block works with or without HSGCB.
std::atomic<XMGCB*> gXm{nullptr};
// Serialises starting and ending the manager.
pthread_mutex_t gStartLock = PTHREAD_MUTEX_INITIALIZER;

pthread_once_t gForkOnce = PTHREAD_ONCE_INIT;
void ForgetTid() { tXmTid = 0; }
void RegisterFork() { pthread_atfork(nullptr, nullptr, ForgetTid); }

enum Source { kHeap, kPage, kCode };

Source SourceOf(const XMPOOL* pool) {
  if (pool->flags & XM_PAGEMEM) return kPage;
  if (pool->flags & XM_CODEMEM) return kCode;
  return kHeap;
}

// Page memory under the usage limit, from the heap.  Aligned so that
// blocks cut in 16-byte steps stay aligned whatever the allocator.
void* GetPage(XMGCB* g, long size, int* zeroed) {
  if (size <= 0) return nullptr;
  void* mem = nullptr;
  pthread_mutex_lock(&g->gcblock);
  if (g->memsize >= g->cur_usage && (unsigned long)size <= g->memsize - g->cur_usage &&
      posix_memalign(&mem, 64, (size_t)size) == 0) {
    g->cur_usage += (unsigned long)size;
    if (g->cur_usage > g->max_usage) g->max_usage = g->cur_usage;
  } else {
    mem = nullptr;
  }
  pthread_mutex_unlock(&g->gcblock);
  if (mem && zeroed && *zeroed) memset(mem, 0, (size_t)size);
  return mem;
}

void PutPage(XMGCB* g, void* mem, long size) {
  if (!mem) return;
  free(mem);
  pthread_mutex_lock(&g->gcblock);
  g->cur_usage -= (unsigned long)size < g->cur_usage ? (unsigned long)size : g->cur_usage;
  pthread_mutex_unlock(&g->gcblock);
}

// Gives puddle memory back to the source the pool's flags name.
void GiveBack(XMGCB* g, const XMPOOL* pool, char* mem, long size) {
  XM_UNPOISON(mem, size);
  switch (SourceOf(pool)) {
    case kPage:
      hshifree(mem, (size_t)size);
      break;
    case kCode:
      hscgfree(mem, (size_t)size);
      break;
    case kHeap:
      PutPage(g, mem, size);
      break;
  }
}

// Takes one item from a puddle of a fixed-size pool, or null.
void* ItemFrom(XMPUDL* u, long size, bool* fromzero) {
  if (u->free) {
    void* item = u->free;
    u->free = static_cast<XMFREE*>(static_cast<void**>(item)[1]);
    *fromzero = false;
    return item;
  }
  if (u->hwmark && u->end - u->hwmark >= size) {
    void* item = u->hwmark;
    u->hwmark += size;
    if (u->end - u->hwmark < size) u->hwmark = nullptr;
    *fromzero = (u->flags & XM_PUDL_ZERO) != 0;
    return item;
  }
  return nullptr;
}

// Grows the puddle-record pool (lock held): a new page whose first record
// slot describes the page itself.
XMPUDL* PudlGrow(XMGCB* g) {
  XMPOOL* pp = &g->pudlpool;
  int zeroed = 1;
  char* page = static_cast<char*>(GetPage(g, pp->osa, &zeroed));
  if (!page) return nullptr;
  XMPUDL* self = reinterpret_cast<XMPUDL*>(page);
  self->flags = XM_PUDL_ZERO;
  self->start = page;
  self->end = page + pp->osa;
  self->hwmark = page + sizeof(XMPUDL);
  self->free = nullptr;
  self->pool = pp;
  self->next = nullptr;
  self->fmap = nullptr;
  if (!XmIndexAdd(pp, self)) {
    PutPage(g, page, pp->osa);
    return nullptr;
  }
  XMPUDL** link = &pp->puddles;
  while (*link) link = &(*link)->next;
  *link = self;
  return self;
}

XMPUDL* PuddleAdd(XMGCB* g, XMPOOL* pool, long size);

XMPUDL* PudlGet(XMGCB* g) {
  XmLock(&g->pudlpool);
  bool fromzero;
  void* rec = XmTakeItem(g, &g->pudlpool, &fromzero);
  XmUnlock(&g->pudlpool);
  return static_cast<XMPUDL*>(rec);
}

void PudlPut(XMGCB* g, XMPUDL* rec) {
  memset(rec, 0x11, sizeof *rec);
  XmLock(&g->pudlpool);
  XmPutItem(&g->pudlpool, rec);
  XmUnlock(&g->pudlpool);
}

// Links memory of the pool's source into the pool as a puddle described by
// rec, or merges it into a puddle it continues.  Merging needs a mapped
// source: heap blocks cannot be given back as one.  Null when the free map
// of a variable-size puddle cannot be had: rec then goes back and the memory
// stays the caller's.
XMPUDL* Link(XMGCB* g, XMPOOL* pool, XMPUDL* rec, char* mem, long size, int zeroed) {
  Source src = SourceOf(pool);
  bool mergeable = src == kCode || (src == kPage && hshimemenabled());
  bool var = pool->type == XM_TYPE_VAR;
  if (mergeable) {
    for (XMPUDL* q = pool->puddles; q; q = q->next) {
      if ((q->flags & XM_PUDL_INITIAL) || q->end != mem) continue;
      if (var && !XmMapGrow(q, mem + size)) break;  // linked on its own instead
      char* oldend = q->end;
      q->end = mem + size;
      if (!q->hwmark) q->hwmark = oldend;  // a used-up fixed-size puddle
      if (!zeroed) {
        q->flags &= ~XM_PUDL_ZERO;
      } else if (q->hwmark == oldend) {
        q->flags |= XM_PUDL_ZERO;
      } else if (!(q->flags & XM_PUDL_ZERO)) {
        XM_UNPOISON(q->hwmark, oldend - q->hwmark);
        memset(q->hwmark, 0, (size_t)(oldend - q->hwmark));
        if (XmPoisonsTail(pool)) XM_POISON(q->hwmark, oldend - q->hwmark);
        q->flags |= XM_PUDL_ZERO;
      }
      if (XmPoisonsTail(pool)) XM_POISON(mem, size);
      PudlPut(g, rec);
      XmIndexRefresh(pool, q);
      return q;
    }
  }
  rec->flags = zeroed ? XM_PUDL_ZERO : 0;
  rec->start = rec->hwmark = mem;
  rec->end = mem + size;
  rec->free = nullptr;
  rec->pool = pool;
  rec->next = nullptr;
  rec->fmap = nullptr;
  rec->ix = -1;
  if (var && !XmMapMake(rec)) {
    PudlPut(g, rec);
    return nullptr;
  }
  if (pool->type != XM_TYPE_MARKREL && !XmIndexAdd(pool, rec)) {
    XmMapDrop(rec);
    PudlPut(g, rec);
    return nullptr;
  }
  if (XmPoisonsTail(pool)) XM_POISON(mem, size);
  if (pool->type == XM_TYPE_MARKREL) {
    rec->next = pool->puddles;
    pool->puddles = rec;
  } else {
    XMPUDL** link = &pool->puddles;
    while (*link) link = &(*link)->next;
    *link = rec;
  }
  return rec;
}

XMPUDL* PuddleAdd(XMGCB* g, XMPOOL* pool, long size) {
  if (size <= 0 || size > XM_MAXLEN) return nullptr;
  XMPUDL* rec = PudlGet(g);
  if (!rec) return nullptr;
  int zeroed = (pool->flags & XM_ZERO) ? 1 : 0;
  char* mem;
  switch (SourceOf(pool)) {
    case kPage:
      mem = static_cast<char*>(hshimalloc((size_t)size));
      if (mem && hshimemenabled())
        zeroed = 1;  // fresh mappings are zero
      else if (mem && zeroed)
        memset(mem, 0, (size_t)size);
      break;
    case kCode:
      mem = static_cast<char*>(hscgmalloc((size_t)size, &zeroed));
      break;
    default:
      mem = static_cast<char*>(GetPage(g, size, &zeroed));
      break;
  }
  if (!mem) {
    PudlPut(g, rec);
    return nullptr;
  }
  XMPUDL* u = Link(g, pool, rec, mem, size, zeroed);
  if (!u) GiveBack(g, pool, mem, size);
  return u;
}

// Gives back the memory of every puddle; the records go back to the
// puddle-record pool, except that pool's own, which live in its pages.
void FreePagesOf(XMGCB* g, XMPOOL* pool) {
  bool ownrecords = pool == &g->pudlpool;
  XMPUDL* u = pool->puddles;
  pool->puddles = nullptr;
  XmIndexDrop(pool);
  while (u) {
    XMPUDL* next = u->next;
    GiveBack(g, pool, u->start, u->end - u->start);
    if (!ownrecords) {
      XmMapDrop(u);
      PudlPut(g, u);
    }
    u = next;
  }
}

void InitBuiltin(XMPOOL* pool, const char* tag, int type, int flags, long isa, long osa, long size) {
  memcpy(pool->tag, tag, 4);
  pool->type = type;
  pool->flags = flags;
  pool->isa = isa;
  pool->osa = osa;
  pool->size = size;
  pool->owner = XmTid();
  pool->plock.state = 0;
}

// The zeroed initial page of a built-in pool, described by a puddle record.
bool BuiltinPuddle(XMGCB* g, XMPOOL* pool) {
  int zeroed = 1;
  char* page = static_cast<char*>(GetPage(g, pool->isa, &zeroed));
  if (!page) return false;
  XMPUDL* rec = PudlGet(g);
  if (!rec) {
    PutPage(g, page, pool->isa);
    return false;
  }
  if (!Link(g, pool, rec, page, pool->isa, 1)) {
    PutPage(g, page, pool->isa);
    return false;
  }
  rec->flags |= XM_PUDL_INITIAL;
  return true;
}

XMPOOL* PoolCreate(XMGCB* g, long isa, long osa, int flags) {
  if (isa < 0 || osa < 0 || isa > XM_MAXLEN || osa > XM_MAXLEN) return nullptr;
  XmLock(&g->poolpool);
  bool fromzero;
  XMPOOL* pool = static_cast<XMPOOL*>(XmTakeItem(g, &g->poolpool, &fromzero));
  XmUnlock(&g->poolpool);
  if (!pool) return nullptr;
  memset(pool, 0, sizeof *pool);
  memcpy(pool->tag, "POOL", 4);
  pool->flags = flags;
  pool->type = (flags & XM_MARKREL) ? XM_TYPE_MARKREL : XM_TYPE_VAR;
  pool->osa = XmRound(osa, g->pagesize);
  pool->owner = XmTid();
  bool ok = true;
  if (isa != 0) {
    pool->isa = XmRound(isa, g->pagesize);
    XMPUDL* u = PuddleAdd(g, pool, pool->isa);
    if (u) u->flags |= XM_PUDL_INITIAL;
    ok = u != nullptr;
  }
  if (!ok) {
    memset(pool, 0x11, sizeof *pool);
    XmLock(&g->poolpool);
    XmPutItem(&g->poolpool, pool);
    XmUnlock(&g->poolpool);
    return nullptr;
  }
  pthread_mutex_lock(&g->gcblock);
  pool->next = g->poolchain;
  pool->prev = nullptr;
  if (g->poolchain) g->poolchain->prev = pool;
  g->poolchain = pool;
  pthread_mutex_unlock(&g->gcblock);
  return pool;
}

void PoolDelete(XMGCB* g, XMPOOL* pool) {
  FreePagesOf(g, pool);
  pthread_mutex_lock(&g->gcblock);
  if (pool->prev)
    pool->prev->next = pool->next;
  else if (g->poolchain == pool)
    g->poolchain = pool->next;
  if (pool->next) pool->next->prev = pool->prev;
  pthread_mutex_unlock(&g->gcblock);
  // The filling makes a stale handle fail visibly.
  memset(pool, 0x11, sizeof *pool);
  XmLock(&g->poolpool);
  XmPutItem(&g->poolpool, pool);
  XmUnlock(&g->poolpool);
}

void DestroyBuiltinLocks(XMGCB* g) {
  pthread_mutex_destroy(&g->gcblock);
}

XMGCB* Start() {
  // Its pools take whole cache lines.
  void* mem = nullptr;
  if (posix_memalign(&mem, alignof(XMGCB), sizeof(XMGCB)) != 0) return nullptr;
  memset(mem, 0, sizeof(XMGCB));
  XMGCB* g = static_cast<XMGCB*>(mem);
  if (pthread_mutex_init(&g->gcblock, nullptr) != 0) {
    free(g);
    return nullptr;
  }
  g->physpagesize = sysconf(_SC_PAGESIZE);
  g->pagesize = 1024;
  xmllinit(g);
  long ps = g->pagesize;
  InitBuiltin(&g->pudlpool, "PUDL", XM_TYPE_FIXED, 0, XmRound(kPudlIsa, ps), XmRound(kPudlOsa, ps),
              sizeof(XMPUDL));
  InitBuiltin(&g->poolpool, "POOH", XM_TYPE_FIXED, 0, XmRound(kPoolIsa, ps), XmRound(kPoolOsa, ps),
              sizeof(XMPOOL));
  InitBuiltin(&g->supvpool, "SUPV", XM_TYPE_VAR, XM_LENHDR, XmRound(kSupvIsa, ps), XmRound(kSupvOsa, ps), 0);

  // The puddle records' first page describes itself, so that records can
  // be made before any exist.
  int zeroed = 1;
  char* page = static_cast<char*>(GetPage(g, g->pudlpool.isa, &zeroed));
  bool ok = page != nullptr;
  if (ok) {
    XMPUDL* self = reinterpret_cast<XMPUDL*>(page);
    self->flags = XM_PUDL_ZERO | XM_PUDL_INITIAL;
    self->start = page;
    self->end = page + g->pudlpool.isa;
    self->hwmark = page + sizeof(XMPUDL);
    self->pool = &g->pudlpool;
    self->fmap = nullptr;
    ok = XmIndexAdd(&g->pudlpool, self);
    g->pudlpool.puddles = self;
  }
  ok = ok && BuiltinPuddle(g, &g->poolpool) && BuiltinPuddle(g, &g->supvpool);
  if (ok) g->defpool = PoolCreate(g, kDefIsa, kDefOsa, XM_LENHDR);
  if (!ok || !g->defpool) {
    FreePagesOf(g, &g->supvpool);
    FreePagesOf(g, &g->poolpool);
    FreePagesOf(g, &g->pudlpool);
    DestroyBuiltinLocks(g);
    free(g);
    return nullptr;
  }
  g->initialized = 1;
  return g;
}

}  // namespace

XMGCB* XmGcb() {
  XMGCB* g = gXm.load(std::memory_order_acquire);
  return g ? g : xminit();
}

XMPOOL* XmResolve(XMPOOL* pid) {
  if (pid == XM_THREAD_POOL) {
    XMPOOL* own = vvxmpid();
    if (own) return own;
    XMGCB* g = XmGcb();
    return g ? g->defpool : nullptr;
  }
  if (pid == XM_SUPV_POOL) {
    XMGCB* g = XmGcb();
    return g ? &g->supvpool : nullptr;
  }
  return pid;
}

// The calling thread's id, cached; the atfork handler forgets it in a child.
__thread pid_t tXmTid = 0;

pid_t XmTidSlow() {
  tXmTid = gettid();
  return tXmTid;
}

void XmTakeSlow(XMLOCK* l) {
  // Held: the holder is likely out again soon (a request holds it for well
  // under a microsecond), unless it was put off its processor.  Spin for
  // about 2,000 pauses, looking at the lock less often as the wait grows,
  // before sleeping: on a busy machine a shorter spin sent most waiters to
  // sleep, and every sleep and wake-up cost more than the requests.
  // Spinners are counted, so that the holder does not wake a sleeper that a
  // spinner would only beat to the lock.
  __atomic_fetch_add(&l->spinning, 1, __ATOMIC_SEQ_CST);
  for (int spin = 0, wait = 1; spin < 2000; spin += wait, wait = wait < 16 ? 2 * wait : wait) {
    for (int k = 0; k < wait; k++) __builtin_ia32_pause();
    int c = __atomic_load_n(&l->state, __ATOMIC_RELAXED);
    if (c == 0 && __atomic_compare_exchange_n(&l->state, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      __atomic_fetch_sub(&l->spinning, 1, __ATOMIC_SEQ_CST);
      return;
    }
  }
  // Sleep until a holder wakes us.  Counted as a sleeper before we stop
  // counting as a spinner, and the lock tried once more before each sleep:
  // a holder that gave it back meanwhile either saw us or left it free.
  __atomic_fetch_add(&l->sleeping, 1, __ATOMIC_SEQ_CST);
  __atomic_fetch_sub(&l->spinning, 1, __ATOMIC_SEQ_CST);
  for (;;) {
    int c = 0;
    if (__atomic_compare_exchange_n(&l->state, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
    syscall(SYS_futex, &l->state, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
  }
  __atomic_fetch_sub(&l->sleeping, 1, __ATOMIC_SEQ_CST);
}

void XmWake(XMLOCK* l) { syscall(SYS_futex, &l->state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

void* XmTakeItem(XMGCB* g, XMPOOL* pool, bool* fromzero) {
  // The first puddle in list order that has an item.
  if (XmIndexSmall(pool)) {
    for (XMPUDL* u = pool->puddles; u; u = u->next)
      if (void* item = ItemFrom(u, pool->size, fromzero)) return item;
  } else {
    for (int i; (i = XmIndexFirst(pool, 1)) >= 0;) {
      XMPUDL* u = pool->pidx->order[i];
      void* item = ItemFrom(u, pool->size, fromzero);
      XmIndexRefresh(pool, u);
      if (item) return item;
    }
  }
  XMPUDL* u = nullptr;
  if (pool == &g->pudlpool)
    u = PudlGrow(g);
  else if (pool->osa > 0)
    u = PuddleAdd(g, pool, pool->osa);
  void* item = u ? ItemFrom(u, pool->size, fromzero) : nullptr;
  if (u) XmIndexRefresh(pool, u);
  return item;
}

void XmPutItem(XMPOOL* pool, void* elem) {
  XMPUDL* u = XmFindPuddle(pool, elem);
  if (!u) return;
  static_cast<void**>(elem)[1] = u->free;
  u->free = static_cast<XMFREE*>(elem);
  XmIndexRefresh(pool, u);
}

extern "C" {

XMGCB* xminit(void) {
  pthread_once(&gForkOnce, RegisterFork);
  pthread_mutex_lock(&gStartLock);
  XMGCB* g = HSGCB && HSGCB->xmgcb ? static_cast<XMGCB*>(HSGCB->xmgcb) : gXm.load();
  if (!g) g = Start();
  if (g) {
    gXm.store(g, std::memory_order_release);
    if (HSGCB) HSGCB->xmgcb = g;
  }
  pthread_mutex_unlock(&gStartLock);
  return g;
}

void xmterm(XMGCB* gcb) {
  if (!gcb) return;
  pthread_mutex_lock(&gStartLock);
  if (gcb->defpool) PoolDelete(gcb, gcb->defpool);
  gcb->defpool = nullptr;
  FreePagesOf(gcb, &gcb->supvpool);
  FreePagesOf(gcb, &gcb->poolpool);
  FreePagesOf(gcb, &gcb->pudlpool);  // its pages hold every puddle record
  DestroyBuiltinLocks(gcb);
  if (HSGCB && HSGCB->xmgcb == gcb) HSGCB->xmgcb = nullptr;
  if (gXm.load() == gcb) gXm.store(nullptr);
  free(gcb);
  pthread_mutex_unlock(&gStartLock);
}

void xmllinit(XMGCB* xmgcb) {
  struct rlimit rl;
  unsigned long limit = kNoLimit;
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = (unsigned long)rl.rlim_cur;
  pthread_mutex_lock(&xmgcb->gcblock);
  xmgcb->memsize = xmgcb->max_memsize = limit;
  xmgcb->cur_usage = xmgcb->max_usage = 0;
  pthread_mutex_unlock(&xmgcb->gcblock);
}

int32_t xmemsize(unsigned long memsize) {
  XMGCB* g = XmGcb();
  if (g) {
    pthread_mutex_lock(&g->gcblock);
    g->memsize = memsize;
    pthread_mutex_unlock(&g->gcblock);
  }
  return 0;
}

void* xmgpage(long size, int* zeroed) {
  XMGCB* g = XmGcb();
  return g ? GetPage(g, size, zeroed) : nullptr;
}

void xmppage(void* storage, long size) {
  XMGCB* g = XmGcb();
  if (g) PutPage(g, storage, size);
}

XMPUDL* xmgpudl(XMPOOL* pool, long size) {
  XMGCB* g = XmGcb();
  pool = XmResolve(pool);
  return g && pool ? PuddleAdd(g, pool, size) : nullptr;
}

XMPUDL* xmlinkpudl(XMPOOL* pool, void* mem, long size, int zeroed) {
  XMGCB* g = XmGcb();
  pool = XmResolve(pool);
  if (!g || !pool || !mem || size <= 0) return nullptr;
  XMPUDL* rec = PudlGet(g);
  return rec ? Link(g, pool, rec, static_cast<char*>(mem), size, zeroed) : nullptr;
}

void FreePages(XMPOOL* pool) {
  XMGCB* g = XmGcb();
  pool = XmResolve(pool);
  if (g && pool) FreePagesOf(g, pool);
}

XMPOOL* xmpoolc(long isa, long osa, int flags) {
  XMGCB* g = XmGcb();
  return g ? PoolCreate(g, isa, osa, flags) : nullptr;
}

int32_t xmpcfxd(XMPOOL** pid, long size, long n_isa, long n_osa, int flags, pid_t tid) {
  (void)size;
  (void)tid;
  XMPOOL* pool = xmpoolc(n_isa, n_osa, flags);
  if (pid) *pid = pool;
  return pool ? 0 : XM_RC_POOLFAIL;
}

void xmpoold(XMPOOL* pid) {
  if (!pid) return;
  XMGCB* g = XmGcb();
  XMPOOL* pool = XmResolve(pid);
  if (!g || !pool) return;
  // The built-in pools live as long as the process.
  if (pool == &g->supvpool || pool == g->defpool || pool == &g->poolpool || pool == &g->pudlpool) return;
  PoolDelete(g, pool);
}

int32_t xmpoolr(XMPOOL* pid) {
  XMPOOL* pool = pid ? XmResolve(pid) : nullptr;
  if (!pool) return XM_RC_NOPOOL;
  XmLock(pool);
  for (XMPUDL* u = pool->puddles; u; u = u->next) {
    // The map and the poisoned tail are made anew only below the mark,
    // where blocks were taken since the last emptying.
    char* used = u->hwmark && u->hwmark >= u->start && u->hwmark <= u->end ? u->hwmark : u->end;
    XmMapReset(u);
    u->hwmark = u->start;
    u->free = nullptr;
    u->flags &= ~XM_PUDL_ZERO;
    if (XmPoisonsTail(pool)) XM_POISON(u->start, used - u->start);
  }
  XmIndexRefreshAll(pool);
  XmUnlock(pool);
  return 0;
}

void* xmgitem(XMPOOL* pool) {
  XMGCB* g = XmGcb();
  pool = XmResolve(pool);
  if (!g || !pool || pool->type != XM_TYPE_FIXED) return nullptr;
  XmLock(pool);
  bool fromzero = false;
  void* item = XmTakeItem(g, pool, &fromzero);
  if (item && (pool->flags & XM_ZERO) && !fromzero) memset(item, 0, (size_t)pool->size);
  XmUnlock(pool);
  return item;
}

void xmpitem(XMPOOL* pool, void* elem) {
  pool = XmResolve(pool);
  if (!pool || !elem || pool->type != XM_TYPE_FIXED) return;
  XmLock(pool);
  XmPutItem(pool, elem);
  XmUnlock(pool);
}

}  // extern "C"
