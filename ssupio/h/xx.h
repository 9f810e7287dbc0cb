// External files: their process block, as far as the thread service and
// the host file layer need it.  For now the implementation is interim
// (xxinterim.cpp): a zeroed block with its tag and lock, until the
// data-set access layer is in; host_wx stays null until the base access
// method makes its block.
//
// Locking: XX_GCB.lock guards its block.
#pragma once

#include <pthread.h>

struct VX_GCB;

struct XX_GCB {
  VX_GCB* host_wx;  // the base access method's block (vx.h), or null
  char tag[4];  // "XXGC"
  pthread_mutex_t lock;
};

extern "C" {
// The external-files block (slot 8), from the supervisor pool with a length
// header; null when it cannot be made.
XX_GCB* xxinit(void);
// Destroys the lock and frees the block; null does nothing.
void xxterm(XX_GCB* gcb);
}
