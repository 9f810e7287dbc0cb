// The data-set access layer's process state, as far as the thread service
// needs it: the lock of the list of loaded table engines and the libref
// block; and the libref look-up the index side files need.  For now the
// implementation is interim (xhinterim.cpp): a zeroed libref block with
// its tag and lock, in a pool of its own, and a process-wide list of
// assigned librefs that records the physical name and loads no engine,
// until the data-set access layer is in.
//
// Locking: XH_GCB.lock guards its block; the engine-list lock is made by
// xhgblinit and destroyed by xhgblterm while the process is single-threaded.
// The interim libref list has a lock of its own; the physical name that
// xhlinfo hands out stays valid until the libref is deassigned.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "xm.h"

struct XH_GCB {
  char tag[4];   // "XHGC"
  XMPOOL* pool;  // the block's own pool; deleting it frees the block
  pthread_mutex_t lock;
};

// Status of a libref that is not assigned.
#define XH_RC_NOLIB ((int32_t)0x80040040)

struct XHEATTR;

// Library information, filled by xhlinfo; the caller owns it.
struct XHLINFO {
  char libname[8];      // the libref, blank padded (in)
  char engname[8];
  char* phs_name;       // the library's physical name (not terminated)
  XHEATTR* attrib;
  int32_t phs_len;
  int64_t flags;        // 0
  void* lib_handle;
  char filefmt[8];      // blanks
  int64_t growth[2];    // untouched
  void* mactbl;
  char* conn_string;
  void* usertok;
};

extern "C" {
// Assigns libref (8 characters, blank padded) to engine engname with the
// physical name phys of physl bytes; options may be null.
int32_t xhlasgn(const char* libref, const char* engname, const char* phys, int32_t physl,
                int32_t ignored, const char* options);
// Deassigns: 0, or XH_RC_NOLIB.
int32_t xhldasn(const char* libref);
// Looks info->libname up and fills the rest: 0, or XH_RC_NOLIB with the
// libref as substitution string.
int32_t xhlinfo(XHLINFO* info);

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
