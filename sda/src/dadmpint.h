// The delete map in memory (dadmp.h): its control, the hash of segments
// that have a bitmap, and the bitmap caches.
#pragma once

#include <cstdint>

#include "dadmp.h"
#include "dafcb.h"

// A segment that has a bitmap.  next and seqno are read without the
// update lock: next is published with a release store, seqno is atomic.
// The writers of a table that is not shared between processes keep the
// bitmap in memory (mem) once they used it; a delete stores the word it
// set at once, the bits cleared by reuse and truncation go out at the next
// flush (dadmflush) (dirty); mem and its bits change under the map's
// bmLock, and readers copy it from there.
struct DA_DMPHT {
  DA_DMPHT* next;
  DA_DMPENT ent;
  int32_t seqno;  // grows by one at every change of the bitmap
  int32_t dirty;  // mem differs from the stored bitmap
  uint32_t* mem;  // the bitmap in memory; null until a writer loads it
};

// One cached bitmap.
struct DA_DMPBM {
  int64_t offset;  // file offset of the bitmap held; -1 when none
  uint32_t* bitmap;  // own, or the entry's mem for the writers' cache
  uint32_t* own;     // the buffer made with the cache
  DA_DMPHT* hte;   // its hash entry; null when the segment has no bitmap
  int32_t bmsize;
  int32_t seqno;   // the entry's seqno when the bitmap was read
  uint64_t gen;    // the map it was read from (DA_DMPCB gen)
};

// A delete-map handle (private form): its public part, the open table and
// its cache, in one allocation with the cache's bitmap.
struct DA_DMPP {
  DA_DMP pub;
  DA_FID* fp;
  DA_DMPBM* bmp;
};

// The control of a table's map, in one block with its directory block,
// the shared cache and that cache's bitmap.
struct DA_DMPCB {
  int32_t numht;      // buckets: 32 x numdmpdir + 1 when built
  int32_t ndirty;     // entries whose mem is not stored yet
  int32_t defer;      // changed bitmaps wait for the flush (see DA_DMPHT)
  pthread_mutex_t bmLock;  // the entries' mem and the reads and writes of bitmaps
  DA_DMPHT** ht;
  int64_t diroff;     // the current (last) directory block
  DA_DMPDIR* dirblk;  // that block
  DA_DMPBM* bmap;     // the shared cache of the writers
  uint64_t gen;       // this map among all built in the process: a map read
                      // again is another map for the caches
  DA_DMPHEAD dmphdr;
};

// The map's control as readers see it (null while the table has none).
inline DA_DMPCB* dadmcb(DA_FCB* fcb) { return __atomic_load_n(&fcb->dmpcb, __ATOMIC_ACQUIRE); }
inline hs_obsno_t dadmsegobs(hs_obsno_t r, int64_t segsize) { return r - (r - 1) % segsize; }
inline bool dadmisset(const uint32_t* bm, int64_t relobs) {
  return (bm[relobs / 32] & DA_DMPBIT(relobs)) != 0;
}

// Locates the bitmap of the segment starting at segobs in the cache: the
// cache's hte is null when the segment has none.  Reads the bitmap unless
// the cache holds it at the entry's current seqno (access-control tables
// always read).
hs_int32_t dalocdm(DA_FCB* fcb, hs_obsno_t segobs, DA_DMPBM* cache);
// After a change of the bits of c (the writers' cache, located by dalocdm;
// the caller holds bmLock): marks the entry's bitmap for the flush, or
// stores it at once when it is not kept; advances the seqno.
hs_int32_t dadmchanged(DA_FCB* fcb, DA_DMPBM* c);
// Adds a hash entry {bitmapOff, baseObs}; 0x80000227 without memory.
hs_int32_t dadmahe(DA_DMPCB* mcb, const DA_DMPENT* ent, int32_t seqno);
// A bitmap cache of bmsize bytes, in one allocation (null without memory).
DA_DMPBM* dadmgetbm(int32_t bmsize);
// The table's index segment size, checked: 0x80000216 when below 1 or
// when its bitmap would be larger than any the store makes.
hs_int32_t dadmsegsize(DA_FCB* fcb, int64_t* segsize);
// Reads the directory block at off (checked: 0x80000216 when damaged).
hs_int32_t dadmrddir(DA_FCB* fcb, int64_t off, DA_DMPDIR* dir);
// Reads the header at link 4 (checked: 0x80000216 when damaged).
hs_int32_t dadmrdhdr(DA_FCB* fcb, DA_DMPHEAD* h);
// Adds a hash entry for each used entry (base row above 0) of dir from
// index `from` on.
hs_int32_t dadmaddents(DA_DMPCB* mcb, const DA_DMPDIR* dir, int32_t from);
