// INTERIM function and format registry block; see xf.h.
#include <cstring>

#include "xf.h"
#include "xm.h"

extern "C" {

// Gives a zeroed, tagged block with a ready mutex, or null with nothing left allocated; the caller
// releases it through xfterm.
XF_GCB* xfinit(void) {
  XF_GCB* gcb = (XF_GCB*)xmalloc(XM_SUPV_POOL, sizeof(XF_GCB), XM_ZERO);
  if (!gcb) return nullptr;
  memcpy(gcb->tag, "XFGC", 4);
  if (pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    xmfree(XM_SUPV_POOL, gcb, sizeof(XF_GCB));
    return nullptr;
  }
  return gcb;
}

void xfterm(XF_GCB* gcb) {
  if (!gcb) return;
  // The mutex lives inside the block, so it is destroyed before the memory goes back.
  pthread_mutex_destroy(&gcb->lock);
  xmfree(XM_SUPV_POOL, gcb, sizeof(XF_GCB));
}

}  // extern "C"
