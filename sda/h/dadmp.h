// Delete maps: which rows of a table are deleted.  A deleted row keeps its
// place in the data file; a bit in the table's delete map marks it.  The
// map lives in the metadata file: a header at link 4, a chain of directory
// blocks of 64 entries, and one bitmap per index segment that ever had a
// deleted row (a segment without deletions has none).  Rows are numbered
// from 1; the segment of row r starts at r - ((r - 1) mod S) for the
// table's index segment size S, and r's bit is word (relobs / 32) of the
// segment's bitmap, mask 0x80000000 >> (relobs mod 32), relobs counted
// from 0: the first row of a word is its most significant bit.
//
// In memory the table control block holds the map's control (dmpcb): the
// header and the last directory block, a hash of the segments that have a
// bitmap, and a bitmap cache shared by the writers.  Each cursor and each
// delete-map handle reads through a cache of its own.
//
// Index evaluation reads the deleted rows of one segment through a
// delete-map handle (DA_DMP), made by the open table's getdelmap slot.
//
// A delete stores the one word of the bitmap it changed and the row
// header that counts it before it returns: a deleted row stays deleted
// when the process dies.  A table that is not shared with other processes
// (no dynamic update mode, not an access-control table) keeps the bitmaps
// its writers used in memory; the bits that reuse and truncation clear
// there are stored with the row header at the table's next flush
// (daflfcb, which every cursor write and truncation makes, and the close);
// a shared table stores each change at once.
//
// Locking: deletes, dadmfind, dadmdelrun and dadmreset run under the
// table's updateLock taken for writing (dadodmp takes it itself; the
// callers of the others hold it).  Readers (cursors, handles) look up the
// hash without that lock: entries are only ever added, at the head of
// their bucket with a release store, and an entry's seqno is read and
// advanced atomically, so a reader sees either the old or the new bitmap
// and takes it again when the seqno moved, copying it whole under the
// map's bmLock (under which the writers change bits and bitmaps are read
// and stored).  A handle's count changes under
// the open's iocbLock.  Access-control tables (daacl.h) do all of this
// inside their cross-process sync and always read bitmaps anew.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafio.h"
#include "hs.h"

struct DA_FCB;
struct DA_FID;
struct DA_IOCB;
struct DA_IOB;

// ------------------------------------------------------------ on disk
#define DA_DMP_VER 0x4000001
#define DA_DMPENTS 64  // entries per directory block

// Header (160 bytes, at link 4).
struct DA_DMPHEAD {
  int32_t version;    // DA_DMP_VER
  int32_t length;     // 160
  int32_t numdmpdir;  // directory blocks in the chain, at least 1
  int32_t numbmap;    // bitmaps written
  int32_t bmapsize;   // bytes per bitmap
  int32_t pad;        // zero
  int64_t dmpdirOff;  // first directory block
  char spare[128];    // zero
};
static_assert(sizeof(DA_DMPHEAD) == 160);
static_assert(offsetof(DA_DMPHEAD, numdmpdir) == 8);
static_assert(offsetof(DA_DMPHEAD, numbmap) == 12);
static_assert(offsetof(DA_DMPHEAD, bmapsize) == 16);
static_assert(offsetof(DA_DMPHEAD, dmpdirOff) == 24);
static_assert(offsetof(DA_DMPHEAD, spare) == 32);

// Directory entry: a segment's bitmap.  An empty entry is {-1, 0}.
struct DA_DMPENT {
  int64_t bitmapOff;
  int64_t baseObs;  // first row of the segment
};
static_assert(sizeof(DA_DMPENT) == 16);

// Directory block (1048 bytes).  Entries are filled from index 0 in the
// order their segments first had a deletion.
struct DA_DMPDIR {
  int32_t version;   // DA_DMP_VER
  int32_t length;    // 1048
  int64_t nextOff;   // next block, -1 for the last
  int32_t nument;    // 64
  int32_t numalloc;  // entries in use
  DA_DMPENT ents[DA_DMPENTS];
};
static_assert(sizeof(DA_DMPDIR) == 1048);
static_assert(offsetof(DA_DMPDIR, nextOff) == 8);
static_assert(offsetof(DA_DMPDIR, nument) == 16);
static_assert(offsetof(DA_DMPDIR, numalloc) == 20);
static_assert(offsetof(DA_DMPDIR, ents) == 24);

// A bitmap has no record header: bmapsize bytes of 32-bit words, stored
// little-endian.  bmapsize = ceil(S / 8) rounded up to a multiple of 4.
#define DA_DMPBIT(relobs) (0x80000000u >> ((relobs) % 32))

// ------------------------------------------------------------ handle
struct DA_DMP;
// Slots, in order.  readdelmap: the bitmap of the segment whose first row
// is segobs; 0x20a (a warning) when the segment has no deleted rows, with
// a null bitmap and size 0.  The bitmap stays valid until the next call on
// the handle.
struct DA_DMPMT {
  hs_int32_t (*readdelmap)(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize);
  hs_int32_t (*freedelmap)(DA_DMP* dmp);
};
struct DA_DMP {
  DA_DMPMT mt;
};

// Status codes.
#define DA_RC_NODELMAP ((hs_int32_t)0x0000020a)  // the segment has no deleted rows (warning)
#define DA_RC_DELETED ((hs_int32_t)0x8000023b)   // an update would rewrite a deleted row
#define DA_RC_OUTSIDE ((hs_int32_t)0x8000025b)   // position outside the table

extern "C" {

// Bytes of a segment's bitmap for segment size segsize; 0 for a segment
// size below 1 or one whose bitmap would exceed DA_DMPMAXBMAP.
int32_t dadmbmsize(int64_t segsize);
#define DA_DMPMAXBMAP (64 * 1024 * 1024)

// ---- table control level
// Builds the control of a table whose link 4 is set and loads the map:
// 0x80000216 for a damaged map (short chain, bad counts, a bitmap size
// that does not fit the segment size), 0x80000227 without memory, or the
// read failure; nothing is kept on failure.
hs_int32_t dalddmp(DA_FCB* fcb);
// Frees the control; dmpcb becomes null.  Returns 0.
hs_int32_t dafrdmp(DA_FCB* fcb);
// Creates the map of a table at its first deletion: a directory block,
// the header at link 4 and the file header with the new link.
hs_int32_t danewdm(DA_FCB* fcb);

// ---- open-table slots
// delobs: marks row obsno (1 .. numobs, else 0x80000220) deleted and
// stores the changed word of its bitmap and the row header before it
// returns; a row already deleted changes nothing.  Takes the update lock
// for writing (0x8000038b when that fails).
hs_int32_t dadodmp(DA_FID* fp, hs_obsno_t obsno);
// getdelmap: a new handle (0x80000227 without memory).
hs_int32_t dagetdelmap(DA_FID* fp, DA_DMP** newdmp);
// The handle's slots.  dareaddelmap: 0x20a for a table without a map,
// 0x80000216 (with an assertion line) when the handle was made for another
// bitmap size, 0x80000220 when segobs is not a segment's first row.  In
// update mode it reads under the update lock taken for reading.
hs_int32_t dareaddelmap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize);
hs_int32_t dafreedelmap(DA_DMP* dmp);

// ---- cursor routines (while the table has deleted rows)
// Reads the next live rows into one buffer (at most the cursor's rows per
// buffer), their numbers into the buffer's row vector when it has one;
// 0x206 when no live row is left.
hs_int32_t darddmp(DA_IOCB* iocb, DA_IOB* iob);
// Rewrites the buffer's rows in place at curobs: 0x8000023b, with nothing
// written, when a row of the range inside the table is deleted.
hs_int32_t dawrdmp(DA_IOCB* iocb, DA_IOB* iob);
// Writes the buffer's rows into deleted rows at curobs and clears their
// bits: every row of the range must be inside the table and deleted
// (0x80000216 before anything is written).
hs_int32_t dawrdel(DA_IOCB* iocb, DA_IOB* iob);
// Frees the cursor's bitmap cache (every cursor's free calls it).
void dadmfree(DA_IOCB* iocb);

// ---- run finders
// From curobs: the first live row and the count of consecutive live rows
// there, at most remain and never past numobs; *numrun 0 when none.
hs_int32_t dadmrun(DA_IOCB* iocb, int32_t remain, hs_obsno_t* runobs, int32_t* numrun);
// The first run of deleted rows of the table (from row 1); 0 and 0 when
// there is none.  The caller holds the update lock.
hs_int32_t dadmfind(DA_IOCB* iocb, hs_obsno_t* delobs, int32_t* delrun);
// The number of consecutive deleted rows from startobs.  The caller holds
// the update lock.
hs_int32_t dadmdelrun(DA_FCB* fcb, hs_obsno_t startobs, int32_t* delrun);
// Clears the bits of numobs deleted rows from startobs, lowers numdelete,
// adds numobs to the row header's reuse counter (spare4) and marks the row
// header for the next flush.  A row whose bit is clear, or a table without
// a map or deleted rows, gives 0x80000216 (logged).  The caller holds the
// update lock.
hs_int32_t dadmreset(DA_FCB* fcb, hs_obsno_t startobs, int32_t numobs);

// Stores the bitmaps changed since the last flush (the bits that reuse
// and truncation clear in a bitmap kept in memory); daflfcb calls it.  The
// first write failure is returned; bitmaps not stored stay marked.
hs_int32_t dadmflush(DA_FCB* fcb);
// Clears every bit of the rows past numobs (a table cut to numobs rows)
// and lowers numdelete by the number of bits cleared (*cleared), one
// rewrite of each bitmap changed.  The caller holds the update lock.
hs_int32_t dadmcut(DA_FCB* fcb, hs_obsno_t numobs, int64_t* cleared);

// ---- access-control tables (daacl.h)
// Loads the map under a shared sync of the metadata file.
hs_int32_t daldamp(DA_FCB* fcb, int32_t timeout);
hs_int32_t daframp(DA_FCB* fcb);

}  // extern "C"
