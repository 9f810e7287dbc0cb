// INTERIM memory-manager start and end, so that the host-support global
// block links before the pool manager is built.  Replaced, with this file,
// by the real pool manager.
#include "xm.h"

extern "C" {

XMGCB* xminit(void) {
  static XMGCB gcb{};
  gcb.initialized = 1;
  return &gcb;
}

void xmterm(XMGCB*) {}

}  // extern "C"
