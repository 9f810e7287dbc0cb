// The sort library: the sort request and the callback types every sort,
// merge and driver shares, the in-memory sorts of one bin, and the small
// numeric test that lives with them.
//
// In-memory sorts: a bin of n records, each `reclen` bytes of the key
// builder, is sorted in place into ascending order of its first `totkeylen`
// bytes, compared only through the builder's `cmp` slot.  srhsort moves
// records of any length through a one-record buffer; srhsrt8 ... srhsr24
// move records of exactly 8, 12, 16, 20 or 24 bytes as machine words (any
// other record length gives 0x80000406 and sorts nothing); srhsorp leaves
// the records where they are and orders an array of pointers to them.
// Records with equal keys end in no defined order.  A set interrupt word
// stops a sort early: it returns 0 and leaves a permutation of its input
// (for srhsorp, every pointer still addresses one record).
//
// Locking: none.  The sorts keep no state between calls; several threads
// may sort different bins with one builder at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "skb.h"

// Status codes of the sort library (host-support block).
#define SR_RC_BADREQ ((hs_int32_t)0x80000406)  // bad record length or count, too many records
#define SR_RC_NOMEM ((hs_int32_t)0x80000407)   // no memory for the sort
#define SR_RC_READ ((hs_int32_t)0x80000408)    // a run could not be read
#define SR_RC_FILE ((hs_int32_t)0x8000040b)    // making or writing the spill file failed
#define SR_RC_STOPPED ((hs_int32_t)0x8000040d) // stopped through the interrupt word
#define SR_RC_FILLBAD ((hs_int32_t)0x80000419) // the fill callback gave no records and a status above 1

// Sort algorithms (the in-memory routine is the same for both).
typedef enum { SR_DEFAULTSORT = 0, SR_HEAPSORT = 1, SR_QUICKSORT = 57 } sr_stype_t;
// Sort modes: records moved, or pointers to them.
typedef enum { SR_DEFAULTMODE = 0, SR_MOVE_SORT = 1, SR_POINTER_SORT = 2 } sr_mode_t;

// SR_PARMS flags.
#define SR_MERGETYPE 0x0F   // 0 not chosen yet, 1 with a merge thread, 2 in the reader's thread
#define SR_FIXEDMEM 0x80    // mem_size used as stated, in one allocation
#define SR_RANPLACE 0x100   // ranplace holds a placement seed
#define SR_SPILLALL 0x200   // every sorted bin goes to the spill file

// The sort request.
struct SR_PARMS {
  int32_t key_size;       // compared key at the head of each record
  int32_t aux_size;       // bytes of the record after the key
  size_t mem_size;        // bytes for the bin; 0: SORTSIZE or no limit
  sr_stype_t algorithm;
  int* interrupt;         // set non-zero by another thread to stop the sort
  size_t merge_size;      // bytes of the merge buffer; 0: MERGEBUFSIZE or the whole data
  sr_mode_t mode;
  int32_t flags;          // SR_MERGETYPE, SR_FIXEDMEM, SR_RANPLACE, SR_SPILLALL
  SKB_KEY* skb;           // the key builder, or null for a plain key of key_size bytes
  int32_t ranplace;       // seed of the first spill-file path (with SR_RANPLACE)
  hs_obsno_t nrecs;       // expected records (sign ignored), for the parallel sort
};
typedef SR_PARMS sr_parms_t;

struct TREEHEAD;

// How the result of a sort is read: buffers of n_recs records of rec_len
// bytes at buf, or through the merge `tree`.
struct SR_RUNDATA {
  int32_t rec_len;
  int32_t n_recs;
  char* buf;
  TREEHEAD* tree;
};
typedef SR_RUNDATA sr_rundata_t;

// Fills bin with up to *nrec whole records and sets *nrec to the number
// written: 0, 1 at the end of the input (with or without records), or an
// error status.
typedef int (*sr_fillfp_t)(char* bin, int* nrec, void* arg);
// Gives the next *n_recs sorted records at *loc (0 records at the end): 0 or
// a status.
typedef int (*sr_runfp_t)(char** loc, int* n_recs, void* data);
// Takes the sorted result through the run function.
typedef int (*sr_storefp_t)(sr_runfp_t run, void* rundata, void* arg);
typedef int (*sr_msortfp_t)(SKB_KEY* skb, void* recs, int n, int* interrupt);
typedef int (*sr_psortfp_t)(SKB_KEY* skb, void* recs, int n, char** records, int* interrupt);
union sr_sortfp_t {
  sr_msortfp_t mfp;
  sr_psortfp_t pfp;
};
// A run reader: the record length with *rec at the next record, 0 at the
// end of the run, -1 on a read error.
typedef int (*sr_binreadfp_t)(void* run, char** rec);

extern "C" {

// In-memory sorts of the `maxrec` records at inptr (see above).  srhsort
// answers 0x80000407 when its one-record buffer cannot be had.
int srhsort(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
int srhsrt8(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
int srhsr12(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
int srhsr16(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
int srhsr20(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
int srhsr24(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt);
// Sets records[0 .. maxrec-1] to the records' addresses in bin order, then
// orders the pointers so that their records ascend.  0.
int srhsorp(SKB_KEY* skb, void* inptr, int maxrec, char** records, int* interrupt);

// Draws the placement seed of a request's spill files on its first call
// (0 to 65534, flag SR_RANPLACE set) and adds one on each later call.
void srranplace(SR_PARMS* parms);
// The parallel sort: the records that fillbin gives, handed sorted to
// store; 0, a callback's or the sort's status, 0x80000419, or 0x8000040d
// when stopped through the interrupt word.
int srppsort(SR_PARMS* parms, sr_fillfp_t fillbin, void* fill_data, sr_storefp_t store,
             void* store_data, int* interrupt);

// 1 when x equals its floor (an infinity too), else 0 (a NaN too).
int zisint(double x);

}  // extern "C"
