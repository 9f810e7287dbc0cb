// INTERIM external-files block; see xx.h.
#include <cstring>

#include "xm.h"
#include "xx.h"

extern "C" {

// Makes and frees an XX_GCB that is zeroed apart from its tag and lock; when the lock cannot be
// made, the block is freed and null returned.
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
