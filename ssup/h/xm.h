// Memory pools: variable-size pools with address-ordered free chains,
// fixed-size item pools and mark/release pools, cut from puddles of page
// memory; the supervisor pool (handle -2), the calling thread's pool
// (handle -1) and the usage limit of page memory.
//
// Start: xminit() starts the manager and hangs its block in the host-support
// global block (HSGCB->xmgcb) when that block exists; the manager also keeps
// its own process-wide pointer, so it works with or without the global
// block.  Every entry point that needs the manager (xmalloc, xmfree,
// xmrealc, xmpoolc, xmemsize, xmgpage...) starts it on first use when
// nobody has, so memory can be had before host support is up.
//
// Handles: a pool made by xmpoolc, -1 (XM_THREAD_POOL) for the calling
// thread's pool (vvxmpid(), or the default pool when the thread has none),
// -2 (XM_SUPV_POOL) for the supervisor pool.  A null handle is invalid.  A
// block goes back to the pool it came from; a request of length 0 answers
// the address 1 (XM_NOBLOCK), which every free and resize takes as no block.
//
// Locking: each pool has its own lock (plock), re-entrant for its holder
// (owner ptid, depth selflocked), taken by every request on the pool; in a
// variable-size pool only around the search and change of the free chains
// and puddles (zeroing, length headers and the copy of a moved block are
// done without it).
// gcblock guards the pool chain, the usage counters and the limit, and is
// always taken last.  Lock order: a pool's plock, then the puddle-record
// pool's plock (while a puddle is added or given back), then gcblock.  A pool
// being deleted or reset must not be in use by another thread.
//
// Faults: freeing a block whose size comes out as 0 or less (a header
// holding 0, a length of 0 for a block without header) prints "BAD LEN ****"
// and "BAD LEB ****" and aborts the process.  Freeing a block that overlaps a
// free chunk, reaches past the memory handed out of its puddle or does not
// start on a 16-byte step of it (a double or wrong free) is reported on
// standard error and the block is left alone.
//
// In builds with AddressSanitizer the free chunks and the untouched tails of
// variable-size and mark/release pools are poisoned, so a use after free
// inside a pool is caught like one on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

struct XMPOOL;

// A free chunk of a variable-size pool, written into the chunk itself.
struct XMFREE {
  long size;
  XMFREE* next;  // next free chunk, at a higher address
};

// The free map of a puddle of a variable-size pool (inside the manager).
struct XMFMAP;
// The index of a pool's puddles (inside the manager).
struct XMPIDX;

// The lock of a pool: a mutex of the manager's own, one atomic operation to
// take and one to give back when nobody waits; a thread that finds it held
// spins briefly before it sleeps.  state: 0 free, 1 held.  The threads
// spinning for it and those asleep are counted: giving it back wakes a
// sleeper only when nobody spins (a spinner takes it sooner, and a woken
// thread that finds it taken again only costs two system calls).  Zero
// bytes are a free lock.
struct XMLOCK {
  int state;
  int spinning;
  int sleeping;
};

// Records of puddles and pools take whole cache lines, so that the pools of
// different threads never share one.
struct alignas(64) XMPUDL {
  int flags;  // XM_PUDL_ZERO, XM_PUDL_INITIAL
  int ix;     // its place in the pool's list, in the pool's index
  char* start;
  char* end;
  char* hwmark;  // first byte never handed out; null: fixed-size puddle used up
  XMFREE* free;  // free chain (variable-size) or free list (fixed-size)
  XMPOOL* pool;
  XMPUDL* next;
  XMFMAP* fmap;  // variable-size puddles: where the free chunks start
};

#define XM_PUDL_ZERO 0x1            // memory from hwmark to end is zero
#define XM_PUDL_INITIAL 0x40000000  // the pool's initial puddle

struct alignas(64) XMPOOL {
  char tag[4];  // "POOL", or "POOH", "PUDL", "SUPV" for the built-in pools
  int type;     // XM_TYPE_*
  int flags;
  int selflocked;
  XMLOCK plock;
  pid_t ptid;  // thread holding plock, 0 when free
  long isa;
  long osa;   // size unit of further puddles; 0: the pool never grows
  long size;  // item size of a fixed-size pool
  XMPUDL* puddles;
  pid_t owner;
  XMPOOL* next;
  XMPOOL* prev;
  XMPIDX* pidx;  // variable-size and fixed-size pools: finds the puddle that
                 // serves a request or holds a block without walking them
};

#define XM_TYPE_VAR 0
#define XM_TYPE_FIXED 1
#define XM_TYPE_MARKREL 2

struct XMGCB {
  int initialized;
  long physpagesize;
  long pagesize;  // 1024: pool sizes are rounded up to it
  XMPOOL* poolchain;
  unsigned long memsize;  // usage limit of page memory
  unsigned long max_memsize;
  unsigned long cur_usage;
  unsigned long max_usage;
  XMPOOL poolpool;  // fixed-size pool of pool records
  XMPOOL pudlpool;  // fixed-size pool of puddle records
  XMPOOL supvpool;  // the supervisor pool
  XMPOOL* defpool;  // the default pool
  pthread_mutex_t gcblock;
};

// Reserved handles.
#define XM_THREAD_POOL ((XMPOOL*)(intptr_t)-1)
#define XM_SUPV_POOL ((XMPOOL*)(intptr_t)-2)
// What a request of length 0 returns: never dereferenced, taken as no block.
#define XM_NOBLOCK ((void*)(intptr_t)1)

// Request and pool flags (a pool's flags are added to every request on it).
#define XM_ZERO 0x4       // zero the block; on a pool, also zeroed puddles
#define XM_INPLACE 0x8    // xmrealc: grow in place or fail, never move
#define XM_LENHDR 0x20    // 8-byte length header in front of the block
#define XM_MARKREL 0x200  // pool: mark/release pool
#define XM_PAGEMEM 0x1000 // pool: puddles from page memory (hshimalloc)
#define XM_CODEMEM 0x2000 // pool: puddles from executable memory (hscgmalloc)

#define XM_RC_POOLFAIL ((int32_t)0x80040001)  // pool creation failed
#define XM_RC_NOPOOL ((int32_t)0x80040002)    // no pool given

extern "C" {
// Starts the manager (or returns the running one); null when it cannot start.
XMGCB* xminit(void);
// Releases the built-in pools and the block.  Pools made by xmpoolc that
// still exist are not visited.
void xmterm(XMGCB* gcb);
// Sets the usage limit from the data-size soft limit (2^53 when unlimited)
// and zeroes the usage counters.
void xmllinit(XMGCB* xmgcb);
// Sets the usage limit of page memory; returns 0.
int32_t xmemsize(unsigned long memsize);
// The calling thread's pool, or null (thread service).
XMPOOL* vvxmpid(void);

XMPOOL* xmpoolc(long isa, long osa, int flags);
int32_t xmpcfxd(XMPOOL** pid, long size, long n_isa, long n_osa, int flags, pid_t tid);
// Deletes a pool with its puddles.  Null does nothing; so do the supervisor
// pool and the default pool, which live as long as the process.
void xmpoold(XMPOOL* pid);
// Empties every puddle of the pool, keeping the memory.
int32_t xmpoolr(XMPOOL* pid);

// On a fixed-size pool: one item, or null when len is above the item size.
void* xmalloc(XMPOOL* pid, long len, int flags);
// len: the length asked for, or -1 for a block with a length header.
void xmfree(XMPOOL* pid, void* addr, long len);
void* xmrealc(XMPOOL* pid, void* oaddr, long olen, long nlen, int flags);
// A zeroed block with a length header from the calling thread's pool; ends
// the process with exit status 1 when none can be had.
void* xmemex(long sz);

// One item of a fixed-size pool.
void* xmgitem(XMPOOL* pool);
void xmpitem(XMPOOL* pool, void* elem);

// Page memory under the usage limit (from the heap).  *zeroed (may be null)
// asks for zeroed memory.
void* xmgpage(long size, int* zeroed);
void xmppage(void* storage, long size);

// Adds a puddle of size bytes to a pool (taken from the source the pool's
// flags name) and returns it, or null.  The caller holds the pool's lock or
// has the pool to itself.
XMPUDL* xmgpudl(XMPOOL* pool, long size);
// The second half of xmgpudl: adds memory already taken from the pool's
// source as a puddle (merging it with a puddle it continues, for mapped
// sources) and returns the puddle, or null when no record can be had (the
// memory then stays the caller's).  From then on the memory belongs to the
// pool and goes back to its source with the pool.  Same locking as xmgpudl.
XMPUDL* xmlinkpudl(XMPOOL* pool, void* mem, long size, int zeroed);
// Gives back the memory of every puddle of a pool (records are kept).
void FreePages(XMPOOL* pool);
}
