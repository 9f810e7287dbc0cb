// Blocks of the pools: allocation, free and resize in variable-size,
// fixed-size and mark/release pools.
#include <unistd.h>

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

// Takes sz bytes (a multiple of 16) from a puddle of a variable-size pool.
// *zerofrom receives where the block's known-zero part starts (its end when
// nothing of it is known to be zero).
char* VarTake(XMPUDL* u, long sz, char** zerofrom) {
  XMFREE** link = &u->free;
  for (XMFREE* c = *link; c; link = &c->next, c = *link) {
    char* b = reinterpret_cast<char*>(c);
    // A free chunk's header: a positive multiple of 16 within what the
    // puddle handed out.
    HS_ASSERT(c->size > 0 && c->size % 16 == 0 && b >= u->start && b + c->size <= u->hwmark);
    if (c->size >= sz) {
      *link = c->size == sz ? c->next : MakeChunk(b + sz, c->size - sz, c->next);
      XM_UNPOISON(b, sz);
      *zerofrom = b + sz;
      return b;
    }
    // The last chunk, if it reaches the untouched tail, may serve with it.
    if (!c->next && b + c->size == u->hwmark && c->size + (u->end - u->hwmark) >= sz) {
      char* oldmark = u->hwmark;
      *link = nullptr;
      u->hwmark = b + sz;
      XM_UNPOISON(b, sz);
      *zerofrom = (u->flags & XM_PUDL_ZERO) ? oldmark : b + sz;
      return b;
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
  for (XMPUDL* u = pool->puddles; u && !b; u = u->next) b = VarTake(u, sz, &zerofrom);
  if (!b) {
    if (pool->osa == 0) return nullptr;
    XMPUDL* u = xmgpudl(pool, XmRound(sz, pool->osa));
    if (u) b = VarTake(u, sz, &zerofrom);
    if (!b) return nullptr;
  }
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

// Links [b, b + sz) into the address-ordered free chain of its puddle,
// merging with the neighbours it touches.  A block that overlaps a free
// chunk or reaches past the memory handed out is reported and left alone.
void ChainInsert(XMPUDL* u, char* b, long sz) {
  char* e = b + sz;
  if (b < u->start || e > u->hwmark || e <= b) {
    OverlapReport();
    return;
  }
  XMFREE* prev = nullptr;
  XMFREE* next = u->free;
  while (next && reinterpret_cast<char*>(next) < b) {
    prev = next;
    next = next->next;
  }
  char* pend = prev ? reinterpret_cast<char*>(prev) + prev->size : nullptr;
  if ((prev && pend > b) || (next && e > reinterpret_cast<char*>(next))) {
    OverlapReport();
    return;
  }
  XM_POISON(b, sz);
  if (prev && pend == b) {
    prev->size += sz;
    if (next && e == reinterpret_cast<char*>(next)) {
      prev->size += next->size;
      prev->next = next->next;
      XM_POISON(next, kChunkHdr);
    }
    return;
  }
  XMFREE* c;
  if (next && e == reinterpret_cast<char*>(next)) {
    long nsize = next->size;
    XMFREE* nnext = next->next;
    XM_POISON(next, kChunkHdr);
    c = MakeChunk(b, sz + nsize, nnext);
  } else {
    c = MakeChunk(b, sz, next);
  }
  if (prev)
    prev->next = c;
  else
    u->free = c;
}

// Frees a block of a variable-size pool (lock held).
void VarFree(XMPOOL* pool, char* addr, long len) {
  if (len == -1 || (pool->flags & XM_LENHDR)) {
    char* b = addr - XM_HDRLEN;
    XMPUDL* u = XmFindPuddle(pool, b);
    if (!u) return;
    if (HeaderGone(b)) {
      OverlapReport();
      return;
    }
    long sz = *reinterpret_cast<long*>(b);
    if (sz <= 0) BadLen();
    ChainInsert(u, b, sz);
    return;
  }
  if (len <= 0) BadLen();
  XMPUDL* u = XmFindPuddle(pool, addr);
  if (u) ChainInsert(u, addr, XmRound(len, 16));
}

// Gives the cut-off tail [at, at + size) of a shrunk block to the chain.
void FreeTail(XMPOOL* pool, char* block, char* at, long size) {
  XMPUDL* u = XmFindPuddle(pool, block);
  if (u) ChainInsert(u, at, size);
}

// Grows [b, b + osz) to nsz bytes in place; returns where the known-zero
// part of the added bytes starts, or null when it cannot.
char* GrowInPlace(XMPOOL* pool, char* b, long osz, long nsz) {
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
  XMFREE** link = &u->free;
  while (*link && reinterpret_cast<char*>(*link) < oend) link = &(*link)->next;
  XMFREE* c = *link;
  if (!c || reinterpret_cast<char*>(c) != oend || c->size < grow) return nullptr;
  *link = c->size == grow ? c->next : MakeChunk(nend, c->size - grow, c->next);
  XM_UNPOISON(oend, grow);
  return nend;
}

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

extern "C" {

void* xmalloc(XMPOOL* pid, long len, int flags) {
  if (!pid) return nullptr;
  if (len == 0) return XM_NOBLOCK;
  if (len < 0 || len > XM_MAXLEN) return nullptr;
  XMPOOL* pool = XmResolve(pid);
  if (!pool) return nullptr;
  XmLock(pool);
  void* block = Alloc(pool, len, flags | pool->flags);
  XmUnlock(pool);
  return block;
}

void xmfree(XMPOOL* pid, void* addr, long len) {
  if (!addr || addr == XM_NOBLOCK) return;
  XMPOOL* pool = XmResolve(pid);
  if (!pool) return;
  XmLock(pool);
  if (pool->type == XM_TYPE_VAR)
    VarFree(pool, static_cast<char*>(addr), len);
  else if (pool->type == XM_TYPE_FIXED)
    XmPutItem(pool, addr);
  // Mark/release pools free everything at once (xmpoolr, xmpoold).
  XmUnlock(pool);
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
  XmLock(pool);
  void* block = VarRealloc(pool, static_cast<char*>(oaddr), olen, nlen, flags | pool->flags);
  XmUnlock(pool);
  return block;
}

void* xmemex(long sz) {
  void* block = xmalloc(XM_THREAD_POOL, sz, XM_ZERO | XM_LENHDR);
  if (!block) exit(1);
  return block;
}

}  // extern "C"
