// Small services shared by table storage, the request handlers, the index
// and sort code and the file layer: row-buffer vectors and the row cursor
// they are handed to, placing rows into them, random numbers (per library
// and per process), the process-wide sequence, and whether a file may be
// memory mapped.
//
// Locking: dagenranseq and dagenseq take DA_GCB.ranseqLock and seqLock;
// dagetranpath uses the library's generator without a lock (table creation
// calls it holding the library's libLock).  The row-buffer routines touch
// only the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dagcb.h"
#include "hs.h"

// One row buffer of a cursor.
struct DA_IOB {
  char* bufptr;         // rows back to back
  hs_obsno_t* obsvec;   // row number of each row, or null
  int32_t numobs;       // rows in the buffer; -1 when empty
  hs_obsno_t locator;   // where a random read or write starts; -1 when unset
};
static_assert(sizeof(DA_IOB) == 32);
static_assert(offsetof(DA_IOB, numobs) == 16);
static_assert(offsetof(DA_IOB, locator) == 24);

// The five operations of a row cursor, held by value in every cursor.
struct DA_IOCBMT {
  hs_int32_t (*freeiocb)(DA_IOCB* iocb);
  hs_int32_t (*dareadv)(DA_IOCB* iocb, int32_t numbuf);
  hs_int32_t (*dawritev)(DA_IOCB* iocb, int32_t numbuf);
  hs_int32_t (*setloc)(DA_IOCB* iocb, hs_obsno_t loc);
  hs_int32_t (*setbuf)(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize);
};

// A row cursor (public part).
struct DA_IOCB {
  DA_IOCBMT mt;
  DA_FID* fp;           // the open table
  void* udata;          // private data of the cursor kind
  hs_obsno_t curobs;    // row the next read or write starts at
  hs_obsno_t curblock;  // block holding curobs
  uint32_t iom;         // mode bits
  DA_IOB* iobvec;       // the caller's buffers
  int32_t numbuf;       // buffers of the current call
  int32_t bufsize;      // bytes per buffer
  int32_t obsperbuf;    // rows per buffer
  hs_int32_t status;    // what ended the last read or write
  int32_t bfi;          // last buffer filled or written; -1 when none
};

extern "C" {

// One allocation of numbuf DA_IOB records followed by numbuf buffers of
// obslen * blockfactor * multiblock bytes (returned in *bufsizret); each
// record has numobs -1, locator -1 and no row vector.  damdiob also gives
// each record a row vector of blockfactor * multiblock entries, placed
// between the records and the buffers.  0x80000220 for a count or size
// below 1, a buffer above 2 GiB or a whole that no address space holds,
// 0x80000227 when memory is short.
hs_int32_t damkiob(int32_t obslen, int32_t blockfactor, int32_t multiblock, int32_t numbuf,
                   DA_IOB** iobvec, int32_t* bufsizret);
hs_int32_t damdiob(int32_t obslen, int32_t blockfactor, int32_t multiblock, int32_t numbuf,
                   DA_IOB** iobvec, int32_t* bufsizret);
void dafriob(DA_IOB* iobvec);

// Address of relative row relobs (from 0) in the cursor's buffers, with
// obsperbuf rows of bufsize / obsperbuf bytes per buffer; null for a row
// outside the cursor's numbuf buffers.
char* daobs2p(DA_IOCB* iocb, hs_obsno_t relobs);
// Copies one row to relative row *relobs, counts it in its buffer (1 for a
// buffer's first row), adds 1 to *relobs and answers the buffer number
// plus 1; -1 (nothing copied) for a row outside the buffers.
int32_t daadobs(DA_IOCB* iocb, const void* obsbuf, hs_obsno_t* relobs);

// A random integer in [0, pmax) from the library's generator; 0 when pmax
// is below 1.
int32_t dagetranpath(DA_LIB* lp, int32_t pmax);
// The same from the process's generator.
int32_t dagenranseq(int32_t seqmax);
// The next value of the process counter: 1, 2, ...
uint32_t dagenseq(void);

// 1 when a mapping of mapsize bytes is allowed: within MMAPLIMIT and the
// soft address-space limit, with at least MMAPLOWMEM bytes between the
// process image and that limit; else 0 (also before dainit, and when the
// image size cannot be read).
int damapok(int64_t mapsize);

}  // extern "C"
