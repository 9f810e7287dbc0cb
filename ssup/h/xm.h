// Memory pools: variable-size pools with address-ordered free chains,
// fixed-size item pools and mark/release pools, cut from puddles of page
// memory; the supervisor pool (handle -2), the calling thread's pool
// (handle -1) and the usage limit of page memory.
//
// Locking: each pool has its own re-entrant lock (plock, owner ptid, depth
// selflocked); gcblock guards the pool chain, the usage counters and the
// limit.  A pool being deleted must not be in use by another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

struct XMPOOL;

struct XMFREE {
  long size;
  XMFREE* next;
};

struct XMPUDL {
  int flags;  // 0x1 memory from hwmark to end is zero; 0x40000000 initial puddle
  char* start;
  char* end;
  char* hwmark;
  XMFREE* free;
  XMPOOL* pool;
  XMPUDL* next;
};

struct XMPOOL {
  char tag[4];
  int type;  // 0 variable-size, 1 fixed-size items, 2 mark/release
  int flags;
  int selflocked;
  pthread_mutex_t plock;
  pid_t ptid;
  long isa;
  long osa;
  long size;
  XMPUDL* puddles;
  pid_t owner;
  XMPOOL* next;
  XMPOOL* prev;
};

struct XMGCB {
  int initialized;
  long physpagesize;
  long pagesize;
  XMPOOL* poolchain;
  unsigned long memsize;
  unsigned long max_memsize;
  unsigned long cur_usage;
  unsigned long max_usage;
  XMPOOL poolpool;
  XMPOOL pudlpool;
  XMPOOL supvpool;
  XMPOOL* defpool;
  pthread_mutex_t gcblock;
};

// Reserved handles.
#define XM_THREAD_POOL ((XMPOOL*)(intptr_t)-1)
#define XM_SUPV_POOL ((XMPOOL*)(intptr_t)-2)
// What a request of length 0 returns: never dereferenced, taken as no block.
#define XM_NOBLOCK ((void*)(intptr_t)1)

// Request and pool flags.
#define XM_ZERO 0x4
#define XM_INPLACE 0x8
#define XM_LENHDR 0x20
#define XM_MARKREL 0x200
#define XM_PAGEMEM 0x1000
#define XM_CODEMEM 0x2000

#define XM_RC_POOLFAIL ((int32_t)0x80040001)
#define XM_RC_NOPOOL ((int32_t)0x80040002)

extern "C" {
XMGCB* xminit(void);
void xmterm(XMGCB* gcb);
void xmllinit(XMGCB* xmgcb);
int32_t xmemsize(unsigned long memsize);
XMPOOL* vvxmpid(void);
XMPOOL* xmpoolc(long isa, long osa, int flags);
int32_t xmpcfxd(XMPOOL** pid, long size, long n_isa, long n_osa, int flags, pid_t tid);
void xmpoold(XMPOOL* pid);
int32_t xmpoolr(XMPOOL* pid);
void* xmalloc(XMPOOL* pid, long len, int flags);
void xmfree(XMPOOL* pid, void* addr, long len);
void* xmrealc(XMPOOL* pid, void* oaddr, long olen, long nlen, int flags);
void* xmemex(long sz);
void* xmgitem(XMPOOL* pool);
void xmpitem(XMPOOL* pool, void* elem);
void* xmgpage(long size, int* zeroed);
void xmppage(void* storage, long size);
XMPUDL* xmgpudl(XMPOOL* pool, long size);
void FreePages(XMPOOL* pool);
}
