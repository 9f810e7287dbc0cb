// Inside the pool manager: shared by xmpool.cpp (manager, pools, puddles,
// page memory) and xmblock.cpp (blocks and items).  Not a module interface.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>

#include "hscheck.h"
#include "xm.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define XM_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size_t)(size))
#define XM_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size_t)(size))
#else
#define XM_POISON(addr, size) ((void)(addr), (void)(size))
#define XM_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

// Largest length a request may ask for: leaves room for every rounding.
#define XM_MAXLEN (LONG_MAX / 4)

// Size of the length header in front of a block.
#define XM_HDRLEN 8L

// The running manager, started on first use; null when it cannot start.
XMGCB* XmGcb();

// Resolves -1 and -2; null for a null handle or when the manager is down.
XMPOOL* XmResolve(XMPOOL* pid);

// The calling thread's id, cached (0: not yet asked).
extern __thread pid_t tXmTid;
pid_t XmTidSlow();
inline pid_t XmTid() {
  pid_t t = tXmTid;
  return t ? t : XmTidSlow();
}

// A pool lock taken and given back plainly: one atomic operation each way
// while nobody waits.
void XmTakeSlow(XMLOCK* l);
void XmWake(XMLOCK* l);
inline void XmTake(XMLOCK* l) {
  int c = 0;
  if (!__atomic_compare_exchange_n(&l->state, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) XmTakeSlow(l);
}
inline void XmGive(XMLOCK* l) {
  // The exchange orders the release before the reading of the counts: a
  // thread counted as a sleeper after it found the lock held is seen here.
  __atomic_exchange_n(&l->state, 0, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&l->sleeping, __ATOMIC_SEQ_CST) > 0 && __atomic_load_n(&l->spinning, __ATOMIC_SEQ_CST) == 0)
    XmWake(l);
}

// The pool's re-entrant lock.
inline void XmLock(XMPOOL* pool) {
  pid_t me = XmTid();
  if (__atomic_load_n(&pool->ptid, __ATOMIC_RELAXED) != me) {
    XmTake(&pool->plock);
    __atomic_store_n(&pool->ptid, me, __ATOMIC_RELAXED);
  }
  pool->selflocked++;
}
inline void XmUnlock(XMPOOL* pool) {
  HS_ASSERT(pool->selflocked > 0 && __atomic_load_n(&pool->ptid, __ATOMIC_RELAXED) == XmTid());
  if (--pool->selflocked == 0) {
    __atomic_store_n(&pool->ptid, 0, __ATOMIC_RELAXED);
    XmGive(&pool->plock);
  }
}

// Rounds up to a multiple of unit (a mask for powers of two).
inline long XmRound(long size, long unit) {
  if (unit <= 0) return size;
  if ((unit & (unit - 1)) == 0) return (size + unit - 1) & ~(unit - 1);
  long rem = size % unit;
  return rem ? size + unit - rem : size;
}

// Whether the tail of puddles of this pool is kept poisoned (variable-size
// and mark/release pools).
inline bool XmPoisonsTail(const XMPOOL* pool) { return pool->type != XM_TYPE_FIXED; }

// A pool gets its index when its list reaches this many puddles: trying a
// few puddles in turn costs less than keeping the index.
constexpr int kIndexFrom = 5;
// Whether the pool has no index (too few puddles, or a mark/release pool).
// A pool of one puddle is told without reading the index pointer, which
// lies on another cache line of the pool's record.
inline bool XmIndexSmall(const XMPOOL* pool) {
  const XMPUDL* u = pool->puddles;
  return !u || !u->next || !pool->pidx;
}

// The puddle of the pool whose memory holds addr, or null.
XMPUDL* XmFindPuddleSlow(XMPOOL* pool, const void* addr);
inline XMPUDL* XmFindPuddle(XMPOOL* pool, const void* addr) {
  if (!XmIndexSmall(pool)) return XmFindPuddleSlow(pool, addr);
  const char* a = static_cast<const char*>(addr);
  for (XMPUDL* u = pool->puddles; u; u = u->next)
    if (a >= u->start && a < u->end) return u;
  return nullptr;
}

// The free map of a puddle of a variable-size pool: for each 16-byte
// granule of the puddle, whether a free chunk of the chain starts there,
// with the size of the largest chunk starting in every 64 granules (a word
// of the map), every 512 and every 4096.  It finds the first chunk that fits
// and the neighbours of a freed block without walking the chain; the chain
// itself stays as it is (sorted by address, merged).  The bounds of words
// are exact (a chunk that goes or shrinks makes its word's bound read again
// from the chunks starting in it), so a search goes down into a word only
// where a chunk that fits starts; the bounds of 8 words, of groups and the
// top may be too high, never too low (a search that meets one made stale
// makes it exact again: a change costs no pass over the upper levels); the
// sizes of chunks under 4 KiB are kept in the map as well, so neither reads
// chunk headers for them.  The map
// lives beside the puddle, in memory of its own, and changes under the
// pool's lock like the chain.
struct XMFMAP {
  long ngran;       // granules covered, from the puddle's start
  long nw;          // words of bits
  long ns;          // groups of 64 words
  uint64_t* bits;   // bit g: a free chunk starts at granule g
  uint64_t* any;    // bit w of group s: word s * 64 + w has a bit set
  uint32_t top;     // the largest chunk of the puddle (granules), or more
  uint32_t* bound;  // per word: the largest chunk starting there (granules)
  uint32_t* sbound; // per group: the largest, or more
  uint32_t* gbound; // per 8 words: the largest, or more
  uint8_t* gsize;   // per granule where a chunk starts: its size in granules,
                    // 255 for 255 and more (then its header tells)
};

// Makes the map of an empty chain for [start, end); false without memory.
bool XmMapMake(XMPUDL* u);
// Widens the map to a new end of the puddle (before end moves); false
// without memory, the map unchanged.
bool XmMapGrow(XMPUDL* u, char* newend);
// Frees the map.
void XmMapDrop(XMPUDL* u);
// Empties the map (the chain was emptied).
void XmMapReset(XMPUDL* u);

// The largest request a puddle of a variable-size pool can serve as it
// stands: its largest free chunk, its untouched tail, or the tail with the
// free chunk that ends where the tail starts.
long XmVarCap(const XMPUDL* u);

// The index of the puddles of a variable-size or fixed-size pool, kept
// beside the list and changed with it under the pool's lock (mark/release
// pools move puddles to the head of their list and have none).  It holds
// the puddles in list order with, over them, a tree of each one's figure:
// the largest request it can serve, or more (a fixed-size puddle: 1 when
// it has an item, else 0), so that the first puddle in list order that
// serves a request is found without walking the ones before it; and the
// puddles by address, so that the one holding a block is found by a binary
// search.  Its memory is its own (from the heap, like the free maps).  It
// is made only when the pool has kIndexFrom puddles.
struct XMPIDX {
  int n;          // puddles indexed
  int cap;        // room, a power of two: leaves of the tree
  XMPUDL** order; // list order (a puddle's ix is its place here)
  XMPUDL** addr;  // by start address
  long* tree;     // 2 * cap entries: node k holds the larger of 2k and
                  // 2k + 1; leaf cap + i holds puddle i's
};

// Adds a puddle about to be appended to the pool's list (making the index
// when the list reaches kIndexFrom); false without memory (the index is
// then unchanged).
bool XmIndexAdd(XMPOOL* pool, XMPUDL* u);
// The figures of variable-size puddles may be too high, never too low: a
// take leaves them (a search that finds a puddle unable to serve makes its
// figure exact and goes on); a free raises them to what the chunk it made
// serves.
// The puddle's largest request changed: reads it again.
void XmIndexRefresh(XMPOOL* pool, XMPUDL* u);
// Sets the figure of the puddle at place i (list order).
void XmIndexSet(XMPIDX* x, int i, long v);
// The puddle (one of the pool's) can now serve a request of v bytes: its
// figure is raised to v when it is lower.
inline void XmIndexRaise(XMPOOL* pool, XMPUDL* u, long v) {
  if (XmIndexSmall(pool)) return;
  XMPIDX* x = pool->pidx;
  if (x->tree[x->cap + u->ix] < v) XmIndexSet(x, u->ix, v);
}
// Reads every puddle's again (after a reset).
void XmIndexRefreshAll(XMPOOL* pool);
// Frees the index (the pool's puddles are gone).
void XmIndexDrop(XMPOOL* pool);
// The place in list order of the first puddle that may serve a request
// of need bytes (1 for an item), or -1 when none can.
inline int XmIndexFirst(const XMPOOL* pool, long need) {
  const XMPIDX* x = pool->pidx;
  if (!x || x->n == 0 || x->tree[1] < need) return -1;
  const long* t = x->tree;
  int k = 1;
  while (k < x->cap) k = t[2 * k] >= need ? 2 * k : 2 * k + 1;
  return k - x->cap;
}

// Takes one item of a fixed-size pool whose lock the caller holds; the
// pool grows when full (and may).  *fromzero tells whether the item came
// from a tail known to be zero.
void* XmTakeItem(XMGCB* g, XMPOOL* pool, bool* fromzero);
// Pushes an item on the free list of its puddle; the caller holds the lock.
void XmPutItem(XMPOOL* pool, void* elem);
