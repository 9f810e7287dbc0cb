// Inside the pool manager: shared by xmpool.cpp (manager, pools, puddles,
// page memory) and xmblock.cpp (blocks and items).  Not a module interface.
#pragma once

#include <climits>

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

// The pool's re-entrant lock.
void XmLock(XMPOOL* pool);
void XmUnlock(XMPOOL* pool);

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

// The puddle of the pool whose memory holds addr, or null.
XMPUDL* XmFindPuddle(XMPOOL* pool, const void* addr);

// Takes one item of a fixed-size pool whose lock the caller holds; the
// pool grows when full (and may).  *fromzero tells whether the item came
// from a tail known to be zero.
void* XmTakeItem(XMGCB* g, XMPOOL* pool, bool* fromzero);
// Pushes an item on the free list of its puddle; the caller holds the lock.
void XmPutItem(XMPOOL* pool, void* elem);
