// INTERIM code generator process block; see wg.h.
#include <unistd.h>

#include <cstring>

#include "wg.h"
#include "xm.h"

extern "C" {

// Creates and destroys a zeroed control block holding a tag, a mutex and a descriptor; fd starts
// at -1 because 0 is a valid descriptor that wgterm would otherwise close.
WG_GCB* wginit(void) {
  WG_GCB* gcb = (WG_GCB*)xmalloc(XM_SUPV_POOL, sizeof(WG_GCB), XM_ZERO);
  if (!gcb) return nullptr;
  memcpy(gcb->tag, "WGGC", 4);
  gcb->fd = -1;
  if (pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    xmfree(XM_SUPV_POOL, gcb, sizeof(WG_GCB));
    return nullptr;
  }
  return gcb;
}

void wgterm(WG_GCB* gcb) {
  if (!gcb) return;
  if (gcb->fd >= 0) close(gcb->fd);
  pthread_mutex_destroy(&gcb->lock);
  xmfree(XM_SUPV_POOL, gcb, sizeof(WG_GCB));
}

}  // extern "C"
