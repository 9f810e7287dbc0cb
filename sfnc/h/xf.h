// The function and format registry's process block, as far as the thread
// service needs it.  For now the implementation is interim (xfinterim.cpp):
// a zeroed block with its tag and lock, until the function library is in.
//
// Locking: `lock` guards the registry; the block itself is written only by
// xfinit and xfterm, while the process is single-threaded.
#pragma once

#include <pthread.h>

struct XF_GCB {
  char tag[4];  // "XFGC"
  pthread_mutex_t lock;
};

extern "C" {
// The registry's block for slot 9 of the process control block, from the
// supervisor pool; null when memory cannot be had.
XF_GCB* xfinit(void);
// Destroys the lock and frees the block; null does nothing.
void xfterm(XF_GCB* gcb);
}
