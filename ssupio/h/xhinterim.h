// INTERIM: the process blocks of the data-set access layer, as far as the
// thread service needs them: the lock of the list of loaded table engines,
// the libref block (a zeroed block with its tag and lock, in a pool of its
// own) and the external-files block (a zeroed block with its tag and lock).
// Replaced, with xhinterim.cpp, by the data-set access layer.
//
// Locking: XH_GCB.lock and XX_GCB.lock guard their blocks; the engine-list
// lock is made by xhgblinit and destroyed by xhgblterm while the process is
// single-threaded.
#pragma once

#include <pthread.h>

#include "xm.h"

struct XH_GCB {
  char tag[4];   // "XHGC"
  XMPOOL* pool;  // the block's own pool; deleting it frees the block
  pthread_mutex_t lock;
};

struct XX_GCB {
  char tag[4];  // "XXGC"
  pthread_mutex_t lock;
};

extern "C" {
// Initialises the lock of the list of loaded table engines; 0, or a
// negative status when it cannot.
int xhgblinit(void);
void xhgblterm(void);
// A libref block (slot 2) in a new pool (initial puddle 1000 bytes, further
// puddles 100 bytes); null when the pool or the block cannot be had.
XH_GCB* xhinit(void);
// Deletes the libref block's pool with the block; null does nothing.
void xhterm(XH_GCB* gcb);
// The external-files block (slot 8), from the supervisor pool with a length
// header; null when it cannot be made.
XX_GCB* xxinit(void);
// Destroys the lock and frees the block; null does nothing.
void xxterm(XX_GCB* gcb);
}
