// Helpers shared by the cursor kinds: the open's cursor count, positioning
// by a locator, the end of a buffer loop, and the cursors of row-cipher
// and access-control tables, which share their stored-row buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dacur.h"

// The cursor of row-cipher tables; the access-control cursor begins the
// same way.
struct DA_NCIOCB {
  DA_IOCB pub;
  DA_GIOCB gen;
  da_iofp_t rdiob;  // reads one buffer of stored rows
  da_iofp_t wriob;  // writes one buffer of stored rows
  DA_IOB* eiob;     // the stored rows: this header, then room for obsperbuf stored rows
};
static_assert(offsetof(DA_NCIOCB, gen) == sizeof(DA_IOCB));

// Adds one to the open's cursor count.
void dacuradd(DA_FIDP* fid);
// The common start of the row-cipher and access-control cursors: refuses a
// mapped cursor (0x8000022e), defaults the mode to whole blocks read in
// sequence, checks the row lengths, allocates size zeroed bytes that begin
// with the DA_IOCB, counts the cursor on the open and places it at the
// append point of an append open, else at the first row.
hs_int32_t dacurnewbuf(DA_FIDP* fid, da_flags_t iom, size_t size, DA_IOCB** iocbp);
// Zeroes the row header's reuse counter (spare4) when a cursor of a table
// that refills deleted rows is made: the refills (dadmreset) raise it
// under the update lock, so it is zeroed under that lock too.
void dacurzeroreuse(DA_FCB* fcb);
// Copies the row header as a cursor being made relies on it: every field
// but the two counts under the update lock taken for reading (another
// thread's share may replace the header meanwhile, darfmdf), the counts
// as dacurnumobs and dacurnumdel read them.  0 or 0x80000... when the lock
// could not be taken.
hs_int32_t dacurhead(DA_FCB* fcb, DA_XOEHEAD* x);
// Takes one from it; a count already at 0 writes the assertion line with
// the given source name and stays 0.
void dacurdrop(DA_FIDP* fid, const char* stem, int line);
// The slot of a cursor that cannot do an operation: 0x8000022e.
hs_int32_t danoiov(DA_IOCB* iocb, int32_t numbuf);
// Positions at a locator: a row number with DA_IOBYOBS, else a block
// number (its first row); the row must lie in 1 .. limit (0x8000025b).
hs_int32_t dacurpos(DA_IOCB* iocb, hs_obsno_t loc, hs_obsno_t limit);
// Ends a loop over the cursor's buffers: last is the index of the last
// buffer completed (-1 none), rc what stopped the loop (0 when nothing
// did).  Sets bfi and status and, for a read, gives the buffers after last
// a row count of -1.  Returns 0 when a buffer was completed, else rc.
hs_int32_t dacurend(DA_IOCB* iocb, int32_t last, hs_int32_t rc, bool read);
// The same for a loop of update writes run under the table's update lock
// (locked: the loop took it): the header counts go out, after a failed
// write as well, the lock is released, and a failed flush after good writes
// becomes the status.
hs_int32_t dacurwrend(DA_IOCB* iocb, DA_FCB* fcb, bool locked, int32_t last, hs_int32_t rc);
// The setbuf of the row-cipher and access-control cursors: the block size
// must be non-zero and bufsize a multiple of it (DA_IOBYBLK) or of ioreclen,
// else 0x80000220 with the old buffers kept; the stored-row buffer is made
// again for the new rows per buffer (0x80000227).
hs_int32_t dancsetbuf(DA_IOCB* iocb, DA_IOB** eiob, DA_IOB* iobvec, int32_t bufsize);
// Before the rows of a read or write of those cursors move, under what
// keeps the row header still for the call (the update lock, the sync of an
// access-control table): the buffers were set for the row lengths of then,
// and a header read again since (another process's change, or a damaged
// file) may bring others.  Stored rows longer than the stored-row buffer
// holds get a buffer made again for them; caller's buffers too short for
// obsperbuf rows of obslen bytes, or lengths no row has, answer damaged
// (0x8000025f); 0x80000227 when memory is short.
hs_int32_t dancsized(DA_IOCB* iocb, DA_IOB** eiob);

// The change count of the rows already stored in a table, read by the
// read-ahead of the plain cursor (dariocb.cpp): raised by whoever rewrites,
// cuts or reloads stored rows (appends past the end leave it).  Counts are
// kept per slot of a small table hashed by the block's address, so that a
// change of one table may void another's read-ahead, never the reverse.
void dacurrowschanged(const DA_FCB* fcb);
