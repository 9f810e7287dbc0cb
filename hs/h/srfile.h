// Sort spill files: the temporary partitioned file into which a sort writes
// its sorted bins as runs, and the readers that give a run back one record
// at a time.
//
// A spill file is named by "%s_%8.8X.%8.8X" (prefix "ryxosr", process id,
// process-wide sequence number), placed in the directories of
// the option WORKPATH (the temporary directory when it is absent or empty),
// starting at the path the sort's placement seed selects.  It is always
// created new (exclusively, never following a link, owner-only 0600): a
// name that exists is never opened but skipped, and the file is deleted
// when it is closed.  It has no header: each run is the records of one
// sorted bin appended at the end; where a run starts and how long it is is
// kept only in its SR_BIN.
//
// Options: BINBUFSIZE (read buffer of one run, default 32768, rounded down
// to whole records, at least one record); TRANSFERSIZE, TRANSFERQUANTUM,
// TRANSFERFLAGS (a transfer buffer of TRANSFERSIZE bytes through which all
// writes and reads of the file go, when both sizes are above 0 and flag
// bit 0 is clear).
//
// Locking: none.  A spill file belongs to one sort; its runs are read by
// one thread at a time (the merge's thread or the reader), so the transfer
// buffer, also the file's one-block read cache, is never used by two
// threads at once.  The name counter and the placement generator are
// process-wide and taken under their own locks (table storage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafio.h"
#include "hs.h"
#include "sr.h"

// Name prefix of sort spill files.
#define SR_SPILLPREFIX "ryxosr"
// Largest piece of one write.
#define SR_WRITEPIECE 0x4000000
// Defaults.
#define SR_BINBUFSIZE 32768

// The spill file of one sort.
struct SR_FILE {
  DA_FDSTR fstr;         // the partitioned-file request (its paths are ours)
  DA_FD* fd;             // the open file
  int64_t offset;        // read position of sr_file_read
  int32_t binreclen;     // record length
  int32_t binbufsize;    // bytes of a run's read buffer (whole records)
  int32_t binblkfac;     // records per read buffer
  char* xferbuf;         // transfer buffer, or null
  char* xferptr;         // its fill position
  int32_t xfersize;
  int32_t xferquantum;
  int32_t xferremain;    // free bytes in the transfer buffer
  int64_t xferwroffset;  // file offset of the next byte put into the buffer
  int64_t xferrdoffset;  // file offset of the block held for reading, -1 when none
  int32_t xfernread;     // its length, -1 when none
  char filename[80];
};
typedef SR_FILE sr_file_t;

// One saved run.  Its read buffer (binbufsize bytes) follows it in the same
// allocation.  A run kept in memory (sr_mem_run) has no file: it owns the
// sorted bin it reads from, a kept block (hsmem.h) given back when the run
// is deleted.
struct SR_BIN {
  SR_FILE* fp;     // null for a run kept in memory
  int64_t offset;  // file offset of the next unread byte; in memory: record index
  int64_t size;    // bytes not yet read from the file; in memory: records left
  int32_t remain;  // bytes in the read buffer not yet delivered
  int32_t bufoff;  // offset of the next record in the read buffer
  char* binbuf;    // in memory: the records
  char** ptrs;     // in memory, pointer mode: the records in sorted order
  int32_t reclen;  // in memory: the record length
  size_t memsize;  // in memory: the size the block was asked with
};
typedef SR_BIN sr_bin_t;

extern "C" {

// Makes the spill file of a sort (record length key_size + aux_size of the
// request, placement seed from ranplace with SR_RANPLACE); null on failure.
SR_FILE* sr_file_init(SR_PARMS* parms);
// Spill files the process has made so far (made, not still open): a sort
// that stayed in memory leaves the count as it was.
int64_t sr_files_made(void);
// Frees the transfer buffer, closes the file (which deletes it), frees the
// paths and the record.  Null does nothing.
void sr_file_term(SR_FILE* handle);
// Appends a run of n_items records of `size` bytes (size must be the file's
// record length) and gives its SR_BIN; null on failure (logged).
SR_BIN* sor_bin_save(SR_FILE* handle, const void* data, int n_items, int size);
// The same with the records taken in the order of the pointer array.
SR_BIN* sor_bin_save_ptr(SR_FILE* handle, const void* data, int n_items, int size,
                         char** ptrptr);
// Run reader of a saved run (sr_binreadfp_t): the record length with *ubuf
// at the next record, 0 at the end of the run, -1 on a read error (logged).
int sor_bin_read(void* bp, char** ubuf);
// A run of n records kept in memory: the kept block mem (memsize bytes
// asked, owned by the run from now on) holds them in order from its start,
// or in the order of ptrs; null without memory for the run's record.
SR_BIN* sr_mem_run(char* mem, size_t memsize, char** ptrs, int n, int reclen);
// Frees an SR_BIN (and the block of a run in memory); the file is not
// touched.
void sr_file_delete(SR_BIN* bp);
// Writes what the transfer buffer holds at the end of the file: 0 or a
// status.
int sr_file_flush(SR_FILE* handle);
// Sequential reading of the whole file from its base offset.
int sr_file_read(SR_FILE* handle, char* buf, int bsize, int* nread);
void sr_file_rewind(SR_FILE* handle);
// Run function of a sort that never spilled: hands out buf and n_recs of
// the SR_RUNDATA once, then 0 records.
int sor_read_run_buf(char** loc, int* n_recs, void* data);
// Names and creates a spill file: fills the request's paths (from WORKPATH
// or the temporary directory; freed by the caller with dafrepv), draws
// names until one can be created, and returns 0 with the open file, or the
// status of the path list or the open.  The request's name, when set, is
// room for 80 bytes that receives the name.
int sr_create_spill_file(const char* name_hdr, DA_FDSTR* fstrp, int random_place, DA_FD** fd);

}  // extern "C"
