// Row cursors: the mode bits every cursor kind reads, the generic extension
// that every cursor embeds right after its public part (DA_IOCB, dahelp.h),
// the plain routines that read, write and position one buffer of a table's
// rows at (r - 1) x odsreclen in its data file, and the constructors of the
// transfer-size, row-cipher and access-control cursors.
//
// Slot conventions of every cursor kind: dareadv / dawritev (cursor, n)
// work through the first n buffers of iobvec; bfi ends as the index of the
// last buffer completed (-1 for none) and status as the status that stopped
// the loop; reads give the buffers not reached a row count of -1; the
// result is status when no buffer was completed, else 0.  A buffer whose
// locator is 0 or more positions the cursor first: a row number with
// DA_IOBYOBS, a block number with DA_IOBYBLK.
//
// Locking: a cursor is used by one thread at a time.  The open's iocbLock
// guards its cursor count.  The table's updateLock is taken by the cursor
// kinds as their files say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafcb.h"
#include "dagcb.h"
#include "dahelp.h"
#include "daopn.h"
#include "hs.h"

// Cursor mode bits (iom).
#define DA_IOBUF 0x0001       // rows move through the caller's buffers
#define DA_IOSEQ 0x0004       // sequential
#define DA_IORAN 0x0008       // random: each buffer's locator says where
#define DA_IOBYOBS 0x0010     // locators and positions are row numbers
#define DA_IOBYBLK 0x0020     // locators and positions are block numbers
#define DA_IOMMAP 0x0040      // memory-mapped read cursor
#define DA_IOSHOWDEL 0x0080   // reads return deleted rows as well
#define DA_IONODELMAP 0x0100  // writes do not consult the delete map
#define DA_IOUPDONLY 0x0200   // the caller holds the update lock (update opens only)
#define DA_IOREUSE 0x0400     // set by getiocb: refilling deleted rows is armed
#define DA_IOINHOLE 0x0800    // set by setloc: the cursor stands in a run of deleted rows
#define DA_IOBLKREUSE 0x1000  // the cursor refills whole deleted blocks and finds them itself

struct DA_DMPBM;

// The reader or writer of one buffer.
typedef hs_int32_t (*da_iofp_t)(DA_IOCB* iocb, DA_IOB* iob);

// The extension every cursor kind embeds after its public part.
struct DA_GIOCB {
  DA_DMPBM* bmp;        // the cursor's delete-map bitmap cache, made on first use
  void* extension;
  da_iofp_t savwriob;
};

// The common head of every cursor kind.
struct DA_GCURSOR {
  DA_IOCB pub;
  DA_GIOCB gen;
};
static_assert(offsetof(DA_GCURSOR, gen) == sizeof(DA_IOCB));

// The cursor of plain tables: the common head, then the reader and the
// writer of one buffer.  A memory-mapped cursor is made without these two.
struct DA_SIOCB {
  DA_IOCB pub;
  DA_GIOCB gen;
  da_iofp_t rdiob;
  da_iofp_t wriob;
};
static_assert(offsetof(DA_SIOCB, gen) == sizeof(DA_IOCB));

inline DA_GIOCB* dagiocb(DA_IOCB* iocb) { return &reinterpret_cast<DA_GCURSOR*>(iocb)->gen; }
inline DA_FIDP* dacurfid(DA_IOCB* iocb) { return reinterpret_cast<DA_FIDP*>(iocb->fp); }
inline DA_FCB* dacurfcb(DA_IOCB* iocb) { return dacurfid(iocb)->fcb; }
// Rows per block of the cursor's open, at least 1.
inline int32_t dacurbf(DA_IOCB* iocb) {
  int32_t bf = iocb->fp->blockfactor;
  return bf < 1 ? 1 : bf;
}

extern "C" {

// ---- plain routines of one buffer
// dandrio: reads min(obsperbuf, rows left) rows at curobs into the buffer
// (0x206 when curobs is past numobs; 0x80000220 for no rows per buffer);
// the buffer's count becomes the rows read; curobs and curblock advance.
hs_int32_t dandrio(DA_IOCB* iocb, DA_IOB* iob);
// dandwio: writes the buffer's rows at curobs; curobs and curblock
// advance; numobs follows a write past the end and the row header is
// marked changed.
hs_int32_t dandwio(DA_IOCB* iocb, DA_IOB* iob);
// danpwio: writes one buffer of a partitioned table, or of any table
// while the cursor refills deleted rows, through the cursor's wriob,
// split where a partition ends (a new partition file is started
// before the first row past the end that begins one) and, while the
// cursor stands in deleted rows (DA_IOINHOLE), run by run of them; when
// the runs are used up the rest is appended and wriob falls back to
// gen.savwriob.  For DA_SIOCB cursors and those that begin like them.
hs_int32_t danpwio(DA_IOCB* iocb, DA_IOB* iob);
// darsloc: positions at a row, or with DA_IOBYBLK at a block's first row:
// at most numobs in input mode, numobs + 1 otherwise (else 0x8000025b).
// A cursor armed for reuse (DA_IOREUSE) of a table open for update that
// is sent to the append point moves to the first run of deleted rows
// instead, when there is one, and enters DA_IOINHOLE.
hs_int32_t darsloc(DA_IOCB* iocb, hs_obsno_t loc);

// ---- the plain cursor (storage kind 0 without a transfer size)
// getiocb: a cursor in mode iom, normalised: DA_IOMMAP makes it a row-mode
// memory-mapped reader, else DA_IOBUF is added; block mode and sequential
// access are the defaults.  0x80000220 for DA_IOUPDONLY on an open that is
// not for update; 0x80000227 when memory is short.  It starts at row 1, or
// after the last row for an open for append.  A table that reuses deleted
// rows (row header flag 0x10000) has its reuse counter zeroed, and a
// row-mode cursor on it with deleted rows is armed for reuse.
hs_int32_t dargioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
// setbuf: bufsize must be a multiple of the open's block size (block mode)
// or of the row length (row mode), and the block size not 0, else
// 0x80000220 with the old buffers kept.  A memory-mapped cursor keeps its
// own buffers and takes only the size, the window of its setloc.
hs_int32_t darsbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize);
// setloc of a memory-mapped cursor: positions as darsloc and maps the
// window of bufsize bytes from there (within the table's rows) into the
// cursor's own buffers, one mapping per partition it touches; buffers 0 to
// bfi then hold the rows in place, each with its first row number in its
// locator.  The previous window is unmapped first.  0x80000216 when the
// partitions do not cover the window in whole rows.
hs_int32_t darmloc(DA_IOCB* iocb, hs_obsno_t loc);
// dareadv: sequential (darsrds, which also feeds column statistics being
// built), by block locator (darsrrb), by row locator (darsrro); of an open
// for update, under the update lock taken for reading (darsrus, darsrur),
// leaving the buffers not reached as they are.  The readers by locator of
// an input open copy the rows of a table of at most 64 MB from 64 KB pages
// the cursor reads once each and keeps until it is freed or the table's
// rows change (dariocb.cpp); those of a larger table keep at most four
// such pages, read for probes of a few rows that lie within a quarter page
// of the probe before.
hs_int32_t darsrds(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darsrrb(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darsrro(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darsrus(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darsrur(DA_IOCB* iocb, int32_t numbuf);
// Test hook: the largest table (in bytes of rows) whose pages a by-locator
// reader keeps all of, for cursors reading from now on; 0 restores 64 MB.
void dacurheldtest(int64_t bytes);
// dawritev: appends (darswrs; darpwrs for a partitioned table) and updates
// in place (darswup, darpwup), the latter under the update lock taken for
// writing (not with DA_IOUPDONLY) with the metadata flushed at the end.
// A buffer holding more rows than the cursor's rows per buffer is refused
// with 0x80000220.  The column statistics, when the table keeps them, are
// fed from every buffer before it is written.
hs_int32_t darswrs(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darpwrs(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darswup(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t darpwup(DA_IOCB* iocb, int32_t numbuf);
// freeiocb: unmaps the windows of a memory-mapped cursor (their failure is
// logged and returned), frees the cursor's delete-map cache and private
// data, lowers the open's cursor count and frees the cursor.
hs_int32_t darfioc(DA_IOCB* iocb);

// The row count of a table as cursors running beside writers read it: the
// writers of rows store it with a release store after the rows are in the
// file, so that a reader sees only rows that were written.
inline hs_obsno_t dacurnumobs(const DA_FCB* fcb) {
  return __atomic_load_n(&fcb->xoe.xoe.numobs, __ATOMIC_ACQUIRE);
}
inline int64_t dacurnumdel(const DA_FCB* fcb) {
  return __atomic_load_n(&fcb->xoe.xoe.numdelete, __ATOMIC_ACQUIRE);
}
// Stores them for those readers (the writers hold the update lock or are
// the table's one appender).
inline void dasetnumobs(DA_FCB* fcb, hs_obsno_t n) {
  __atomic_store_n(&fcb->xoe.xoe.numobs, n, __ATOMIC_RELEASE);
}
inline void dasetnumdel(DA_FCB* fcb, int64_t n) {
  __atomic_store_n(&fcb->xoe.xoe.numdelete, n, __ATOMIC_RELEASE);
}

// ---- cursor constructors (the getiocb of each storage kind)
// Tables with a transfer size (row header flag 0x1000).
hs_int32_t dabgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
// Row-cipher tables (storage kind 2).
hs_int32_t dancgio(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
// Access-control tables (storage kind 1, daacl.h).
hs_int32_t daacgio(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
// Tables stored in codec blocks: variable-size blocks (storage kind 3) and
// fixed-size blocks (storage kind 4).  They read and write like the plain
// cursor; rows move through whole blocks and the table's write cache of
// two blocks (the last, partial block stays cached until it fills or the
// table is forced or closed; readers see it there).  A mapped cursor is
// refused with 0x80000220, as is a table without columns; a position whose
// block is at or above 2^31 gives 0x8000025b; a codec that fails answers
// 0x80000241 (convert), 0x80000244 (its output outgrew the buffer) or
// 0x80000245 (unconvert); stored blocks that do not fit their directory,
// chain or row length give 0x80000216 with the assertion line.  With
// reuse armed (row header flag 0x10000, rows deleted, row locators), the
// variable-block cursor of an update open refills blocks whose rows are
// all deleted, a whole block at a time, when it is positioned at the
// append point.
hs_int32_t davgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
hs_int32_t dafgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);

// The row encoding of row-cipher and access-control tables: each row of
// obslen bytes is stored as odsreclen = ((obslen + 5) / 3) x 4 printable
// bytes made by the process-wide block cipher (hscrypt.h).  It takes no
// key of the table: anyone who can read the files and run the program can
// decode them, so it is an encoding that keeps rows from being read by
// eye, not a protection of their content; nothing secret (passwords,
// keys) may rely on it.
//
// daeniob: encodes the ciob->numobs rows of the plain buffer into the
// stored-row buffer; dadeiob: decodes the eiob->numobs stored rows into
// the plain buffer.  A row whose encoded length is not the expected one
// gives 0x80000216; the counts say how many rows were done.
hs_int32_t daeniob(DA_FCB* fcb, DA_IOB* ciob, DA_IOB* eiob);
hs_int32_t dadeiob(DA_FCB* fcb, DA_IOB* ciob, DA_IOB* eiob);

}  // extern "C"
