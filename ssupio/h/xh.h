// The data-set access layer's process state, as far as the thread service
// needs it: the lock of the list of loaded table engines and the libref
// block.  For now the implementation is interim (xhinterim.cpp): a zeroed
// libref block with its tag and lock, in a pool of its own, until the
// data-set access layer is in.
//
// Locking: XH_GCB.lock guards its block; the engine-list lock is made by
// xhgblinit and destroyed by xhgblterm while the process is single-threaded.
#pragma once

#include <pthread.h>

#include "xm.h"

struct XH_GCB {
  char tag[4];   // "XHGC"
  XMPOOL* pool;  // the block's own pool; deleting it frees the block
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
}
