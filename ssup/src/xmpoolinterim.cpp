// INTERIM pool creation and deletion until the pool manager lands: a pool
// is a record on the manager's pool chain and nothing more; its blocks come
// from the heap (see the interim xmalloc) and must be freed one by one.
// Replaced, with this file, by the pool manager.
#include <cstdlib>
#include <cstring>

#include "xm.h"

namespace {

pthread_mutex_t gChainLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

extern "C" {

XMPOOL* xmpoolc(long isa, long osa, int flags) {
  XMGCB* gcb = xminit();
  XMPOOL* pool = (XMPOOL*)calloc(1, sizeof(XMPOOL));
  if (!gcb || !pool) {
    free(pool);
    return nullptr;
  }
  memcpy(pool->tag, "POOL", 4);
  pool->isa = isa;
  pool->osa = osa;
  pool->flags = flags;
  pthread_mutex_lock(&gChainLock);
  pool->next = gcb->poolchain;
  if (pool->next) pool->next->prev = pool;
  gcb->poolchain = pool;
  pthread_mutex_unlock(&gChainLock);
  return pool;
}

void xmpoold(XMPOOL* pid) {
  if (!pid || pid == XM_THREAD_POOL || pid == XM_SUPV_POOL) return;
  XMGCB* gcb = xminit();
  pthread_mutex_lock(&gChainLock);
  if (pid->prev)
    pid->prev->next = pid->next;
  else if (gcb)
    gcb->poolchain = pid->next;
  if (pid->next) pid->next->prev = pid->prev;
  pthread_mutex_unlock(&gChainLock);
  free(pid);
}

int32_t xmpoolr(XMPOOL* pid) { return pid ? 0 : XM_RC_NOPOOL; }

}  // extern "C"
