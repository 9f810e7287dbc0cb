// INTERIM data-set access layer blocks; see xh.h and xx.h.
#include <cstring>

#include "hs.h"
#include "xh.h"
#include "xx.h"

namespace {

pthread_mutex_t gEngineListLock;

}  // namespace

extern "C" {

int xhgblinit(void) {
  int e = pthread_mutex_init(&gEngineListLock, nullptr);
  return e == 0 ? 0 : HS_RC_SYSCALL;
}

void xhgblterm(void) { pthread_mutex_destroy(&gEngineListLock); }

XH_GCB* xhinit(void) {
  XMPOOL* pool = xmpoolc(1000, 100, 0);
  if (!pool) return nullptr;
  XH_GCB* gcb = (XH_GCB*)xmalloc(pool, sizeof(XH_GCB), XM_ZERO);
  if (gcb && pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    xmfree(pool, gcb, sizeof(XH_GCB));
    gcb = nullptr;
  }
  if (!gcb) {
    xmpoold(pool);
    return nullptr;
  }
  memcpy(gcb->tag, "XHGC", 4);
  gcb->pool = pool;
  return gcb;
}

// The block is given back before its pool goes, so that nothing is left
// behind whichever pool manager is linked.
void xhterm(XH_GCB* gcb) {
  if (!gcb) return;
  XMPOOL* pool = gcb->pool;
  pthread_mutex_destroy(&gcb->lock);
  xmfree(pool, gcb, sizeof(XH_GCB));
  xmpoold(pool);
}

XX_GCB* xxinit(void) {
  XX_GCB* gcb = (XX_GCB*)xmalloc(XM_SUPV_POOL, sizeof(XX_GCB), XM_ZERO | XM_LENHDR);
  if (!gcb) return nullptr;
  if (pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    xmfree(XM_SUPV_POOL, gcb, -1);
    return nullptr;
  }
  memcpy(gcb->tag, "XXGC", 4);
  return gcb;
}

void xxterm(XX_GCB* gcb) {
  if (!gcb) return;
  pthread_mutex_destroy(&gcb->lock);
  xmfree(XM_SUPV_POOL, gcb, -1);
}

}  // extern "C"
