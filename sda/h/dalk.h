// Member locks: the member lock record and its dynamic share state.  For now
// the implementation is interim (dalkdyninterim.cpp), until the member locks
// take its place.  A record stands for one member's lock
// file in the process; dalkdyn takes, converts and releases the file's
// dynamic share-state range (bytes 24-31): shared for read, exclusive for
// update, counted per hold.
//
// Locking: dalkdyn takes no lock of its own; the table's share method and
// open and close serialise it per table.
#pragma once

#include <cstdint>

#include "daopn.h"
#include "hs.h"

// Record flags.
#define DA_LCB_DYNAMIC 0x4  // the member was locked with dynamic sharing

// Byte range of the dynamic share state in the lock file.
#define DA_LKDYNOFF 24
#define DA_LKDYNLEN 8

struct DA_LOCK {
  uint32_t flags;
  int lockfd;           // the lock file, -1 when none is open
  int32_t dynmode;      // da_share_t
  int32_t dynrefCount;  // holds of the share state
  char* fullpath;       // full name of the lock file
};

extern "C" {
// Sets the dynamic share state: DA_SHRREAD, DA_SHRUPDATE or DA_SHRCLEAR.
// 0x80000220 for a null record, another mode, or read asked while update
// is held; 0x8000025c for a record without dynamic sharing, or update asked
// while update is held.
hs_int32_t dalkdyn(DA_LOCK* lcb, int32_t mode);
// A record over the lock file `path` (created when missing), locked with
// dynamic sharing; and its release, which closes the file.
hs_int32_t dalkdynopen(const char* path, DA_LOCK** out);
void dalkdynclose(DA_LOCK* lcb);
}
