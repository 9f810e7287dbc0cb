// External files: their process block, as far as the thread service needs
// it.  For now the implementation is interim (xxinterim.cpp): a zeroed block
// with its tag and lock, until the data-set access layer is in.
//
// Locking: XX_GCB.lock guards its block.
#pragma once

#include <pthread.h>

struct XX_GCB {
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
