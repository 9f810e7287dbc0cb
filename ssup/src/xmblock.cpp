// Blocks of the pools: allocation, free and resize in variable-size,
// fixed-size and mark/release pools.
#include <emmintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hscheck.h"
#include "xmint.h"

namespace {

constexpr long kChunkHdr = (long)sizeof(XMFREE);

// A free or resize whose size comes out as 0 breaks the callers' contract:
// the pool cannot be trusted any more.
[[noreturn]] void BadLen() {
  printf("BAD LEN ****\n");
  printf("BAD LEB ****\n");
  fflush(stdout);
  fflush(stderr);
  abort();
}

void OverlapReport() {
  static const char text[] = "xmfree() ERROR: free chain overlap detected!";
  ssize_t n = write(2, text, sizeof text - 1);
  (void)n;
}

// Writes a free chunk header at 'at'; the rest of the chunk stays poisoned.
XMFREE* MakeChunk(char* at, long size, XMFREE* next) {
  XM_UNPOISON(at, kChunkHdr);
  XMFREE* c = reinterpret_cast<XMFREE*>(at);
  c->size = size;
  c->next = next;
  return c;
}

// Whether the 8 bytes in front of a block are unusable as its header:
// poisoned memory lies inside a free chunk (the block was freed already).
bool HeaderGone(const char* hdr) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_region_is_poisoned(const_cast<char*>(hdr), XM_HDRLEN) != nullptr;
#else
  (void)hdr;
  return false;
#endif
}

// ------------------------------------------------------------ free map
inline long Gran(const XMPUDL* u, const char* p) { return (long)((p - u->start) >> 4); }
inline XMFREE* ChunkAt(const XMPUDL* u, long g) { return reinterpret_cast<XMFREE*>(u->start + (g << 4)); }
// A size in granules as the bounds keep it.
inline uint32_t Granules(long bytes) {
  long g = bytes >> 4;
  return g > (long)UINT32_MAX ? UINT32_MAX : (uint32_t)g;
}
// A size in granules as the map keeps it per chunk (255: look at the header).
inline uint8_t SmallGranules(long bytes) {
  long g = bytes >> 4;
  return g >= 255 ? 255 : (uint8_t)g;
}
// The size in granules of the chunk starting at g.
inline uint32_t ChunkGranules(const XMPUDL* u, const XMFMAP* m, long g) {
  uint8_t k = m->gsize[g];
  return k < 255 ? k : Granules(reinterpret_cast<const XMFREE*>(u->start + (g << 4))->size);
}
inline int Low(uint64_t x) { return __builtin_ctzll(x); }
inline int High(uint64_t x) { return 63 - __builtin_clzll(x); }

inline bool MapHas(const XMFMAP* m, long g) { return (m->bits[g >> 6] >> (g & 63)) & 1; }

// A chunk of this size starts at g (new, or one that grew).
inline void MapSet(XMFMAP* m, long g, long size) {
  long w = g >> 6;
  m->bits[w] |= 1ull << (g & 63);
  m->any[w >> 6] |= 1ull << (w & 63);
  m->gsize[g] = SmallGranules(size);
  uint32_t n = Granules(size);
  if (m->bound[w] < n) m->bound[w] = n;
  if (m->gbound[w >> 3] < n) m->gbound[w >> 3] = n;
  if (m->sbound[w >> 6] < n) m->sbound[w >> 6] = n;
  if (m->top < n) m->top = n;
}

// The largest of 8 bounds.
inline uint32_t Max8(const uint32_t* b) {
  uint32_t n = 0;
  for (int k = 0; k < 8; k++) n = b[k] > n ? b[k] : n;
  return n;
}

// Bit k set where b[k] >= want, for 8 bounds (compared as unsigned: both
// sides are moved by 2^31 so that the signed compare orders them).
inline unsigned AtLeast8(const uint32_t* b, uint32_t want) {
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i w = _mm_xor_si128(_mm_set1_epi32((int)want), bias);
  __m128i lo = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), bias);
  __m128i hi = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)), bias);
  // Below want: want > b[k].
  unsigned below = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(w, lo))) |
                   (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(w, hi))) << 4;
  return ~below & 0xFFu;
}

// The bound of word w made exact again from the chunks that start in it
// (their kept sizes; headers of chunks of 4 KiB and more).  A word whose
// largest chunk grew raises the bounds above it; one whose largest went
// leaves them too high, for the next search that goes down there to lower
// (MapFirstFit): the word's own bound is what a search trusts.
void MapFix(const XMPUDL* u, XMFMAP* m, long w) {
  const uint32_t old = m->bound[w];
  uint32_t n = 0;
  for (uint64_t x = m->bits[w]; x; x &= x - 1) {
    uint32_t c = ChunkGranules(u, m, (w << 6) + Low(x));
    if (c > n) n = c;
  }
  m->bound[w] = n;
  if (n > old) {  // a chunk of the word grew meanwhile
    if (m->gbound[w >> 3] < n) m->gbound[w >> 3] = n;
    if (m->sbound[w >> 6] < n) m->sbound[w >> 6] = n;
    if (m->top < n) m->top = n;
  }
}

// The chunk of this size at g is gone (taken, or merged into its lower
// neighbour).  The other chunks of its word must be as the map says (a
// chunk that grew may be set afterwards: MapSet raises the bounds again).
// The word's bound stays exact; those above it may be left too high.
inline void MapClear(const XMPUDL* u, XMFMAP* m, long g, long size) {
  long w = g >> 6;
  m->bits[w] &= ~(1ull << (g & 63));
  if (!m->bits[w]) m->any[w >> 6] &= ~(1ull << (w & 63));
  // A smaller chunk than the word's largest leaves every bound as it is.
  if (Granules(size) >= m->bound[w]) MapFix(u, m, w);
}

// The last chunk start below granule g, or -1.
long MapPrev(const XMFMAP* m, long g) {
  if (g <= 0) return -1;
  g--;
  long w = g >> 6;
  uint64_t x = m->bits[w] & (~0ull >> (63 - (g & 63)));
  if (x) return (w << 6) + High(x);
  long s = w >> 6;
  uint64_t a = m->any[s] & ((1ull << (w & 63)) - 1);
  for (;;) {
    if (a) {
      long ww = (s << 6) + High(a);
      return (ww << 6) + High(m->bits[ww]);
    }
    if (--s < 0) return -1;
    a = m->any[s];
  }
}

// The first chunk (by address) of at least sz bytes, or -1.  The word
// bounds are exact, so a word whose bound admits the request holds a chunk
// that fits.  The bounds of 8 words, of a group and the top may be too high
// (a word's largest chunk went since): a span of 8 words or a group found
// without a word that admits the request gets its bound made exact from the
// bounds below it, and a search that finds nothing leaves the top, and
// every bound it passed, below the request.
long MapFirstFit(const XMPUDL* u, XMFMAP* m, long sz) {
  const uint32_t want = Granules(sz);
  if (m->top < want) return -1;
  for (long s = 0, ns = m->ns; s < ns; s++) {
    if (m->sbound[s] < want) continue;
    // The 8-word spans and then the words that may hold a fit, as masks:
    // no branch per bound passed over.
    for (unsigned gm = AtLeast8(m->gbound + (s << 3), want); gm; gm &= gm - 1) {
      long gi = (s << 3) + Low(gm);
      for (unsigned wm = AtLeast8(m->bound + (gi << 3), want); wm; wm &= wm - 1) {
        long w = (gi << 3) + Low(wm);
        for (uint64_t x = m->bits[w]; x; x &= x - 1) {
          long g = (w << 6) + Low(x);
          uint8_t k = m->gsize[g];
          if (k < 255 ? k >= want : ChunkAt(u, g)->size >= sz) return g;
        }
      }
      m->gbound[gi] = Max8(m->bound + (gi << 3));
    }
    m->sbound[s] = Max8(m->gbound + (s << 3));
  }
  uint32_t top = 0;
  for (long k = 0; k < m->ns; k++) top = m->sbound[k] > top ? m->sbound[k] : top;
  m->top = top;
  return -1;
}

// The link that points at the chunk starting at granule g.
inline XMFREE** LinkTo(XMPUDL* u, long g) {
  long p = MapPrev(u->fmap, g);
  return p >= 0 ? &ChunkAt(u, p)->next : &u->free;
}

// Takes sz bytes (a multiple of 16) from a puddle of a variable-size pool.
// *zerofrom receives where the block's known-zero part starts (its end when
// nothing of it is known to be zero).  First fit: the lowest free chunk that
// is large enough; else the last chunk, if it reaches the untouched tail,
// together with the tail; else the tail.
char* VarTake(XMPUDL* u, long sz, char** zerofrom) {
  XMFMAP* m = u->fmap;
  if (u->free) {
    long g = MapFirstFit(u, m, sz);
    if (g >= 0) {
      XMFREE* c = ChunkAt(u, g);
      char* b = reinterpret_cast<char*>(c);
      // A free chunk's header: a positive multiple of 16 within what the
      // puddle handed out.
      HS_ASSERT(c->size > 0 && c->size % 16 == 0 && b >= u->start && b + c->size <= u->hwmark);
      XMFREE** link = LinkTo(u, g);
      MapClear(u, m, g, c->size);
      if (c->size == sz) {
        *link = c->next;
      } else {
        long rest = c->size - sz;
        *link = MakeChunk(b + sz, rest, c->next);
        MapSet(m, g + (sz >> 4), rest);
      }
      XM_UNPOISON(b, sz);
      *zerofrom = b + sz;
      return b;
    }
    // The last chunk with the tail: only when there is a tail (the chunk
    // alone is too small, or first fit would have taken it).
    long lg = u->end > u->hwmark ? MapPrev(m, m->ngran) : -1;
    XMFREE* c = lg >= 0 ? ChunkAt(u, lg) : nullptr;
    if (c) {
      char* b = reinterpret_cast<char*>(c);
      if (b + c->size == u->hwmark && c->size + (u->end - u->hwmark) >= sz) {
        char* oldmark = u->hwmark;
        *LinkTo(u, lg) = nullptr;
        MapClear(u, m, lg, c->size);
        u->hwmark = b + sz;
        XM_UNPOISON(b, sz);
        *zerofrom = (u->flags & XM_PUDL_ZERO) ? oldmark : b + sz;
        return b;
      }
    }
  }
  if (u->end - u->hwmark >= sz) {
    char* b = u->hwmark;
    u->hwmark += sz;
    XM_UNPOISON(b, sz);
    *zerofrom = (u->flags & XM_PUDL_ZERO) ? b : b + sz;
    return b;
  }
  return nullptr;
}

// Takes sz bytes from the untouched tail of a mark/release puddle.
char* TailTake(XMPUDL* u, long sz, char** zerofrom) {
  if (u->end - u->hwmark < sz) return nullptr;
  char* b = u->hwmark;
  u->hwmark += sz;
  XM_UNPOISON(b, sz);
  *zerofrom = (u->flags & XM_PUDL_ZERO) ? b : b + sz;
  return b;
}

void MoveToHead(XMPOOL* pool, XMPUDL* u) {
  XMPUDL** link = &pool->puddles;
  while (*link && *link != u) link = &(*link)->next;
  if (!*link || link == &pool->puddles) return;
  *link = u->next;
  u->next = pool->puddles;
  pool->puddles = u;
}

void* VarAlloc(XMPOOL* pool, long len, int flags) {
  bool hdr = (flags & XM_LENHDR) != 0;
  long sz = XmRound(len + (hdr ? XM_HDRLEN : 0), 16);
  char* zerofrom = nullptr;
  char* b = nullptr;
  XmLock(pool);
  // First fit in list order: the first puddle the index says may serve.
  // A take leaves the puddle's figure as it was (too high now, perhaps); a
  // puddle that then fails to serve gets its figure made exact, and the
  // search goes on, so no puddle that serves is passed over.
  if (XmIndexSmall(pool)) {
    // A few puddles: trying each costs less than the search.
    for (XMPUDL* u = pool->puddles; u && !b; u = u->next) b = VarTake(u, sz, &zerofrom);
  } else {
    for (int i; !b && (i = XmIndexFirst(pool, sz)) >= 0;) {
      XMPUDL* u = pool->pidx->order[i];
      b = VarTake(u, sz, &zerofrom);
      if (!b) XmIndexRefresh(pool, u);
    }
  }
  if (!b && pool->osa != 0) {
    XMPUDL* u = xmgpudl(pool, XmRound(sz, pool->osa));
    if (u) b = VarTake(u, sz, &zerofrom);
  }
  XmUnlock(pool);
  if (!b) return nullptr;
  // The block is the caller's from here: no lock needed.
  if (flags & XM_ZERO) memset(b, 0, (size_t)(zerofrom - b));
  if (!hdr) return b;
  *reinterpret_cast<long*>(b) = sz;
  return b + XM_HDRLEN;
}

void* MarkAlloc(XMPOOL* pool, long len, int flags) {
  long sz = XmRound(len, 8);
  char* zerofrom = nullptr;
  char* b = nullptr;
  for (XMPUDL* u = pool->puddles; u && !b; u = u->next) {
    b = TailTake(u, sz, &zerofrom);
    if (b) MoveToHead(pool, u);
  }
  if (!b) {
    if (pool->osa == 0) return nullptr;
    XMPUDL* u = xmgpudl(pool, XmRound(sz, pool->osa));
    if (u) b = TailTake(u, sz, &zerofrom);
    if (!b) return nullptr;
    MoveToHead(pool, u);
  }
  if (flags & XM_ZERO) memset(b, 0, (size_t)(zerofrom - b));
  return b;
}

void* ItemAlloc(XMPOOL* pool, long len, int flags) {
  if (len > pool->size) return nullptr;  // an item cannot hold more
  XMGCB* g = XmGcb();
  bool fromzero = false;
  void* item = g ? XmTakeItem(g, pool, &fromzero) : nullptr;
  if (item && (flags & XM_ZERO) && !fromzero) memset(item, 0, (size_t)pool->size);
  return item;
}

// Allocation in a pool whose lock the caller holds; flags include the pool's.
void* Alloc(XMPOOL* pool, long len, int flags) {
  switch (pool->type) {
    case XM_TYPE_VAR:
      return VarAlloc(pool, len, flags);
    case XM_TYPE_FIXED:
      return ItemAlloc(pool, len, flags);
    case XM_TYPE_MARKREL:
      return MarkAlloc(pool, len, flags);
  }
  return nullptr;
}

// The largest request a free chunk serves: with the untouched tail when it
// ends where the tail starts.
inline long Serves(const XMPUDL* u, const XMFREE* c) {
  const char* e = reinterpret_cast<const char*>(c) + c->size;
  return e == u->hwmark ? c->size + (u->end - u->hwmark) : c->size;
}

// Links [b, b + sz) into the address-ordered free chain of its puddle,
// merging with the neighbours it touches.  A block that overlaps a free
// chunk or reaches past the memory handed out is reported and left alone.
// A block that does not start on a 16-byte step of its puddle was never
// handed out.  Returns the largest request the chunk the block joined can
// serve (with the untouched tail when it ends there), 0 when nothing was
// linked.
long ChainInsert(XMPUDL* u, char* b, long sz) {
  char* e = b + sz;
  if (b < u->start || e > u->hwmark || e <= b || ((b - u->start) & 15) != 0) {
    OverlapReport();
    return 0;
  }
  XMFMAP* m = u->fmap;
  long g = Gran(u, b);
  long pg = MapPrev(m, g);
  XMFREE* prev = pg >= 0 ? ChunkAt(u, pg) : nullptr;
  XMFREE* next = prev ? prev->next : u->free;
  char* pend = prev ? reinterpret_cast<char*>(prev) + prev->size : nullptr;
  if ((prev && pend > b) || (next && e > reinterpret_cast<char*>(next))) {
    OverlapReport();
    return 0;
  }
  XM_POISON(b, sz);
  if (prev && pend == b) {
    prev->size += sz;
    if (next && e == reinterpret_cast<char*>(next)) {
      prev->size += next->size;
      prev->next = next->next;
      MapClear(u, m, Gran(u, e), next->size);
      XM_POISON(next, kChunkHdr);
    }
    MapSet(m, pg, prev->size);
    return Serves(u, prev);
  }
  XMFREE* c;
  if (next && e == reinterpret_cast<char*>(next)) {
    long nsize = next->size;
    XMFREE* nnext = next->next;
    MapClear(u, m, Gran(u, e), nsize);
    XM_POISON(next, kChunkHdr);
    c = MakeChunk(b, sz + nsize, nnext);
  } else {
    c = MakeChunk(b, sz, next);
  }
  MapSet(m, g, c->size);
  if (prev)
    prev->next = c;
  else
    u->free = c;
  return Serves(u, c);
}

// Frees a block of a variable-size pool; takes the pool's lock.
void VarFree(XMPOOL* pool, char* addr, long len) {
  if (len == -1 || (pool->flags & XM_LENHDR)) {
    char* b = addr - XM_HDRLEN;
    XmLock(pool);
    XMPUDL* u = XmFindPuddle(pool, b);
    if (!u) {
      XmUnlock(pool);
      return;
    }
    if (HeaderGone(b)) {
      XmUnlock(pool);
      OverlapReport();
      return;
    }
    long sz = *reinterpret_cast<long*>(b);
    if (sz <= 0) BadLen();
    XmIndexRaise(pool, u, ChainInsert(u, b, sz));
    XmUnlock(pool);
    return;
  }
  if (len <= 0) BadLen();
  XmLock(pool);
  XMPUDL* u = XmFindPuddle(pool, addr);
  if (u) XmIndexRaise(pool, u, ChainInsert(u, addr, XmRound(len, 16)));
  XmUnlock(pool);
}

// Gives the cut-off tail [at, at + size) of a shrunk block to the chain;
// takes the pool's lock.
void FreeTail(XMPOOL* pool, char* block, char* at, long size) {
  XmLock(pool);
  XMPUDL* u = XmFindPuddle(pool, block);
  if (u) XmIndexRaise(pool, u, ChainInsert(u, at, size));
  XmUnlock(pool);
}

// Grows [b, b + osz) to nsz bytes in place; returns where the known-zero
// part of the added bytes starts, or null when it cannot.  The caller holds
// the pool's lock.
char* GrowInPlaceLocked(XMPOOL* pool, char* b, long osz, long nsz) {
  XMPUDL* u = XmFindPuddle(pool, b);
  if (!u) return nullptr;
  char* oend = b + osz;
  char* nend = b + nsz;
  long grow = nsz - osz;
  if (oend == u->hwmark && nend < u->end) {
    u->hwmark = nend;
    XM_UNPOISON(oend, grow);
    return (u->flags & XM_PUDL_ZERO) ? oend : nend;
  }
  // A free chunk that starts right at the block's end.
  if (oend >= u->hwmark || oend < u->start || ((oend - u->start) & 15) != 0) return nullptr;
  XMFMAP* m = u->fmap;
  long og = Gran(u, oend);
  if (!MapHas(m, og)) return nullptr;
  XMFREE* c = ChunkAt(u, og);
  if (c->size < grow) return nullptr;
  XMFREE** link = LinkTo(u, og);
  MapClear(u, m, og, c->size);
  if (c->size == grow) {
    *link = c->next;
  } else {
    long rest = c->size - grow;
    *link = MakeChunk(nend, rest, c->next);
    MapSet(m, og + (grow >> 4), rest);
  }
  XM_UNPOISON(oend, grow);
  return nend;
}

char* GrowInPlace(XMPOOL* pool, char* b, long osz, long nsz) {
  XmLock(pool);
  char* zerofrom = GrowInPlaceLocked(pool, b, osz, nsz);
  XmUnlock(pool);
  return zerofrom;
}

// Resizes a block of a variable-size pool; the pool's lock is taken only
// around the changes of the chains: moving the contents, zeroing and the
// header are done without it.
void* VarRealloc(XMPOOL* pool, char* oaddr, long olen, long nlen, int flags) {
  bool hdr = (flags & XM_LENHDR) || olen == -1;
  char* b;
  long osz, nsz;
  if (hdr) {
    b = oaddr - XM_HDRLEN;
    osz = *reinterpret_cast<long*>(b);
    if (osz <= 0) BadLen();
    nsz = XmRound(nlen + XM_HDRLEN, 32);
    if (nsz == osz) return oaddr;
    if (nsz > osz) {
      if (nsz < osz + 64) nsz = osz + 64;
    } else if (osz - nsz < 64) {
      // Keep the block; what the caller gave up reads as zero.
      memset(oaddr + nlen, 0, (size_t)(osz - XM_HDRLEN - nlen));
      return oaddr;
    } else {
      *reinterpret_cast<long*>(b) = nsz;
      FreeTail(pool, b, b + nsz, osz - nsz);
      return oaddr;
    }
  } else {
    if (olen <= 0) BadLen();
    b = oaddr;
    osz = XmRound(olen, 16);
    nsz = XmRound(nlen, 16);
    if (nsz == osz) return oaddr;
    if (nsz < osz) {
      FreeTail(pool, b, b + nsz, osz - nsz);
      return oaddr;
    }
  }
  if (char* zerofrom = GrowInPlace(pool, b, osz, nsz)) {
    if (hdr) *reinterpret_cast<long*>(b) = nsz;
    if (flags & XM_ZERO) memset(b + osz, 0, (size_t)(zerofrom - (b + osz)));
    return oaddr;
  }
  if (flags & XM_INPLACE) return nullptr;
  int nflags = flags | (hdr ? XM_LENHDR : 0);
  char* n = static_cast<char*>(VarAlloc(pool, hdr ? nsz - XM_HDRLEN : nsz, nflags));
  if (!n) return nullptr;
  memcpy(n, oaddr, (size_t)(hdr ? osz - XM_HDRLEN : olen));
  VarFree(pool, oaddr, hdr ? -1 : olen);
  return n;
}

}  // namespace

// ------------------------------------------------------------ map lifecycle
namespace {

XMFMAP* NewMap(long bytes) {
  long ngran = (bytes + 15) >> 4;
  long nw = (ngran + 63) >> 6;
  if (nw < 1) nw = 1;
  long ns = (nw + 63) >> 6;
  // Word bounds for whole groups (64 words), zero past the last word.
  size_t total = sizeof(XMFMAP) + (size_t)(nw + ns) * 8 + (size_t)(ns * 64 + ns * 9) * 4 + (size_t)nw * 64;
  char* mem = static_cast<char*>(calloc(1, total));
  if (!mem) return nullptr;
  XMFMAP* m = reinterpret_cast<XMFMAP*>(mem);
  m->ngran = ngran;
  m->nw = nw;
  m->ns = ns;
  char* at = mem + sizeof(XMFMAP);
  m->bits = reinterpret_cast<uint64_t*>(at);
  at += nw * 8;
  m->any = reinterpret_cast<uint64_t*>(at);
  at += ns * 8;
  m->bound = reinterpret_cast<uint32_t*>(at);
  at += ns * 64 * 4;
  m->sbound = reinterpret_cast<uint32_t*>(at);
  at += ns * 4;
  m->gbound = reinterpret_cast<uint32_t*>(at);
  at += ns * 8 * 4;
  m->gsize = reinterpret_cast<uint8_t*>(at);
  return m;
}

}  // namespace

bool XmMapMake(XMPUDL* u) {
  u->fmap = NewMap(u->end - u->start);
  return u->fmap != nullptr;
}

bool XmMapGrow(XMPUDL* u, char* newend) {
  XMFMAP* old = u->fmap;
  XMFMAP* m = NewMap(newend - u->start);
  if (!m) return false;
  if (old) {
    memcpy(m->bits, old->bits, (size_t)old->nw * 8);
    memcpy(m->any, old->any, (size_t)old->ns * 8);
    memcpy(m->bound, old->bound, (size_t)old->nw * 4);
    memcpy(m->sbound, old->sbound, (size_t)old->ns * 4);
    memcpy(m->gbound, old->gbound, (size_t)old->ns * 8 * 4);
    m->top = old->top;
    memcpy(m->gsize, old->gsize, (size_t)old->nw * 64);
    free(old);
  }
  u->fmap = m;
  return true;
}

void XmMapDrop(XMPUDL* u) {
  free(u->fmap);
  u->fmap = nullptr;
}

void XmMapReset(XMPUDL* u) {
  XMFMAP* m = u->fmap;
  if (!m) return;
  // Free chunks start below the high-water mark, which only rises until
  // the chain is emptied: every entry the map set lies in the words,
  // groups and sizes of the granules below it.  Only those are cleared
  // (a pool emptied after each of many small uses, one per group of a
  // grouped count, cleared its whole map each time).
  long nw = m->nw;
  long ns = m->ns;
  long ng8 = ns * 8;
  if (u->hwmark && u->hwmark >= u->start && u->hwmark <= u->end) {
    const long used = Gran(u, u->hwmark) + 1;  // granules that may hold a chunk start
    nw = std::min(nw, (used + 63) >> 6);
    ns = std::min(ns, (nw + 63) >> 6);
    ng8 = std::min(ng8, (nw + 7) >> 3);
  } else {
    nw = ns * 64;  // the whole map
  }
  memset(m->bits, 0, (size_t)std::min(nw, m->nw) * 8);
  memset(m->any, 0, (size_t)ns * 8);
  memset(m->bound, 0, (size_t)nw * 4);
  memset(m->sbound, 0, (size_t)ns * 4);
  memset(m->gbound, 0, (size_t)ng8 * 4);
  m->top = 0;
  memset(m->gsize, 0, (size_t)std::min(nw, m->nw) * 64);
}

long XmVarCap(const XMPUDL* u) {
  long tail = u->end - u->hwmark;
  long best = tail;
  const XMFMAP* m = u->fmap;
  if (!u->free || !m) return best;
  // Kept in granules; a chunk too large for them is taken as fitting all.
  long top = m->top == UINT32_MAX ? XM_MAXLEN * 2 : (long)m->top << 4;
  if (top > best) best = top;
  if (tail > 0) {
    long lg = MapPrev(m, Gran(u, u->hwmark));
    if (lg >= 0) {
      const XMFREE* c = ChunkAt(u, lg);
      if (reinterpret_cast<const char*>(c) + c->size == u->hwmark && c->size + tail > best) best = c->size + tail;
    }
  }
  return best;
}

extern "C" {

void* xmalloc(XMPOOL* pid, long len, int flags) {
  if (!pid) return nullptr;
  if (len == 0) return XM_NOBLOCK;
  if (len < 0 || len > XM_MAXLEN) return nullptr;
  XMPOOL* pool = XmResolve(pid);
  if (!pool) return nullptr;
  // A variable-size pool locks only around its chains.
  if (pool->type == XM_TYPE_VAR) return VarAlloc(pool, len, flags | pool->flags);
  XmLock(pool);
  void* block = Alloc(pool, len, flags | pool->flags);
  XmUnlock(pool);
  return block;
}

void xmfree(XMPOOL* pid, void* addr, long len) {
  if (!addr || addr == XM_NOBLOCK) return;
  XMPOOL* pool = XmResolve(pid);
  if (!pool) return;
  if (pool->type == XM_TYPE_VAR) {
    VarFree(pool, static_cast<char*>(addr), len);
  } else if (pool->type == XM_TYPE_FIXED) {
    XmLock(pool);
    XmPutItem(pool, addr);
    XmUnlock(pool);
  }
  // Mark/release pools free everything at once (xmpoolr, xmpoold).
}

void* xmrealc(XMPOOL* pid, void* oaddr, long olen, long nlen, int flags) {
  if (!oaddr || oaddr == XM_NOBLOCK) return xmalloc(pid, nlen, flags);
  if (nlen == 0) {
    xmfree(pid, oaddr, olen);
    return XM_NOBLOCK;
  }
  if (nlen < 0 || nlen > XM_MAXLEN) return nullptr;
  XMPOOL* pool = XmResolve(pid);
  if (!pool || pool->type != XM_TYPE_VAR) return nullptr;
  return VarRealloc(pool, static_cast<char*>(oaddr), olen, nlen, flags | pool->flags);
}

void* xmemex(long sz) {
  void* block = xmalloc(XM_THREAD_POOL, sz, XM_ZERO | XM_LENHDR);
  if (!block) exit(1);
  return block;
}

}  // extern "C"
