// The code generator's process block, as far as the thread service needs
// it.  For now the implementation is interim (wginterim.cpp): a zeroed block
// with its tag, lock and no file descriptor, until the expression code
// generator is in.
//
// Locking: `lock` guards the block's shared state; wginit and wgterm run
// while the process is single-threaded.
#pragma once

#include <pthread.h>

struct WG_GCB {
  char tag[4];  // "WGGC"
  int fd;       // -1: no descriptor
  pthread_mutex_t lock;
};

extern "C" {
// The block for slot 6 of the process control block; null when it cannot
// be made.
WG_GCB* wginit(void);
// Closes the block's descriptor when one is open, destroys the lock and
// frees the block; null does nothing.
void wgterm(WG_GCB* gcb);
}
