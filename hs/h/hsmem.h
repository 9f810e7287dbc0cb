// Page memory (large buffers as private anonymous mappings, or from the heap
// when HIMEMENABLE is 0) and executable memory for generated code.
//
// Start: hsmeminit() starts the block and hangs it in the host-support
// global block (HSGCB->hsmemgcb) when that block exists.  hshimalloc,
// hshifree and hscgmalloc start it on first use when nobody has.
//
// Page-memory mode (HIMEMENABLE, read from the option block at the first
// page-memory request and kept): 0 heap, 1 mappings (also without an option
// block or option), 2 mappings with a log line per mapping and unmapping; a
// negative value acts as 0, a value above 2 as 1.
//
// Executable memory: hscgmalloc maps read-write, never writable and
// executable at once; the code generator fills the memory and switches it
// with hscgmkexec() before running it (hscgmkwrite() switches it back for
// patching).  hscgrwx() answers 0.
//
// Kept blocks: on this kind of machine the first touch of a fresh page
// costs far more than any use of it (tens of microseconds a page), and
// memory given back to the system is fresh again when mapped anew.  Large
// buffers that requests make again and again (sort bins and their scratch,
// the row buffers of a parallel read's threads) come from hskeepget and go back through hskeepput, which keeps them,
// touched, for the next request of the same page-rounded size: at most
// kHsKeepBlocks blocks and kHsKeepBytes bytes (a quarter of the physical
// memory when that is less); beyond that the oldest go back to the system.
// A kept block's contents are whatever its last user left.
//
// Locking: mlock serialises the first reading of the mode; afterwards the
// mode is only read.  Mappings need no lock.  The kept blocks change under
// a lock of their own.
#pragma once

#include <cstddef>
#include <pthread.h>

#define kHsKeepBlocks 256
#define kHsKeepBytes ((size_t)2 << 30)
#define kHsCodeKeepBlocks 64
#define kHsCodeKeepBytes ((size_t)4 << 20)

struct hsmemgcb_t {
  int inited;
  int himemenable;  // -1 not read yet, 0 heap, 1 mappings, 2 mappings + log
  long pagesize;    // system page size minus one: a rounding mask
  pthread_mutex_t mlock;
};

extern "C" {
extern hsmemgcb_t HSMEMGCB;

// Starts the block (on the first call) and returns it.
hsmemgcb_t* hsmeminit(void);
// Ends the block; a block other than HSMEMGCB aborts the process.
void hsmemterm(hsmemgcb_t* gcb);
// 1 when page memory comes from mappings (mode above 0), else 0; 0 before
// the first page-memory request.
int hshimemenabled(void);
void* hshimalloc(size_t size);
// size: the size asked for.
void hshifree(void* maddr, size_t size);
// A block of at least size bytes, page-aligned, of undefined contents: a
// kept one of the same page-rounded size, or a new mapping; null when none
// can be had.  hskeepput takes it back (size: the size asked for), and
// hskeepdrop gives every kept block back to the system.
void* hskeepget(size_t size);
void hskeepput(void* addr, size_t size);
void hskeepdrop(void);
// Bytes held in kept blocks now.
size_t hskeepheld(void);
// Executable memory, read-write: a block hscgfree kept, of the same
// page-rounded size, else a new mapping of its own, between two
// inaccessible guard pages (a block never continues another).  When zeroed is not null the
// memory is all zero and 1 is stored into *zeroed; with null a kept
// block's contents are what its last user left.
void* hscgmalloc(size_t size, int* zeroed);
// Gives executable memory back (a block hscgmalloc gave, whole): kept (switched read-write) while fewer than
// kHsCodeKeepBlocks blocks and kHsCodeKeepBytes bytes are kept, so that
// code made again and again is no mapping and unmapping each time; else
// unmapped.
void hscgfree(void* addr, size_t size);
// Bytes of code memory kept now; hscgdrop gives them all back.
size_t hscgheld(void);
void hscgdrop(void);

// 0: hscgmalloc's memory must be switched with hscgmkexec before it runs.
int hscgrwx(void);
// Makes the pages covering [addr, addr + size) of executable memory
// read-execute, or read-write again; 0 or the error number.
int hscgmkexec(void* addr, size_t size);
int hscgmkwrite(void* addr, size_t size);

// For tests, and to have the option read again: sets the page-memory mode
// as if read (-1: read it again at the next request).  Only while no page
// memory is outstanding, since heap and mapped memory are given back
// differently.
void hsmemsetmode(int mode);
}
