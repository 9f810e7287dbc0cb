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
// Each sorts (key prefix, position) entries in scratch memory (a kept
// block, hsmem.h) and then moves the records, or sets the pointers, in
// their order: records with equal keys keep their input order.  When no
// scratch memory can be had they fall back to a heapsort, after which
// records with equal keys end in no defined order.  A set interrupt word
// stops a sort early: it returns 0 and leaves a permutation of its input
// (for srhsorp, every pointer still addresses one record).
//
// The external sort (sropen ... srclose and the drivers srsort, srsort2*):
// a caller hands fixed-length records over in bins; each full bin is
// sorted in memory; the first sorted bin stays in memory (move mode), and
// as soon as the input outgrows one bin every sorted bin becomes a run in
// the sort's spill file; at the end the records come from the bin in
// memory or from one merge of all runs.  Pointer mode always spills, except
// in a sort given room to keep sorted bins (keepcap, the parallel sort's
// threads): while that room holds a sorted bin and a fresh one to fill, a
// full sorted bin stays in memory as a run of the merge and only the bins
// beyond it go to the spill file (in pointer mode its records are first
// gathered in sorted order into a block of their own, the run, and the bin
// is filled again).  The bins are kept blocks (hsmem.h).
//
// The run merge (sor_init_merge ... sor_term_merge): a tournament tree over
// any number of runs, each read one record at a time through a run reader;
// merged records are copied into the caller's buffer, optionally by a merge
// thread that fills one half of it while the caller reads the other.
//
// The parallel sort (srppsort): the caller's thread fills bins, sort
// threads (two at least, one per processor at most) sort them, each into
// the sort its bin belongs to, keeping them in memory while their share of
// the memory holds them and spilling the rest; the runs of all sorts are
// merged once at the end.
//
// Locking: the in-memory sorts keep no state between calls; several
// threads may sort different bins with one builder at once.  A sort object
// is used by one thread at a time.  A merge with a merge thread: the tree,
// the run readers and the runs belong to that thread after the first
// delivery; the two buffer lists are guarded by fullLock and freeLock; `rc`
// is written by the thread when it ends and by sor_term_merge under
// freeLock.  The parallel sort hands bins between threads only through its
// two buffer queues; its shared status word changes once, from 0.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "hslist.h"
#include "skb.h"

// Status codes of the sort library (host-support block).
#define SR_RC_BADREQ ((hs_int32_t)0x80000406)  // bad record length or count, too many records
#define SR_RC_NOMEM ((hs_int32_t)0x80000407)   // no memory for the sort
#define SR_RC_READ ((hs_int32_t)0x80000408)    // a run could not be read
#define SR_RC_BADALG ((hs_int32_t)0x80000409)  // sort algorithm not heap or quick
#define SR_RC_SORTFAIL ((hs_int32_t)0x8000040a) // the in-memory sort failed
#define SR_RC_FILE ((hs_int32_t)0x8000040b)    // making or writing the spill file failed
#define SR_RC_MERGE ((hs_int32_t)0x8000040c)   // the merge could not be set up
#define SR_RC_STOPPED ((hs_int32_t)0x8000040d) // stopped through the interrupt word
#define SR_RC_FILLBAD ((hs_int32_t)0x80000419) // the fill callback gave no records and a status above 1

#define SR_RC_WAITFAIL ((hs_int32_t)0x8000038a) // waiting on a condition failed
// The merge was stopped (interrupt word set, or the merge being ended).
#define SR_MERGESTOP 1025
// The normal end of the parallel sort's queues.
#define SR_PPEND 0x10001

typedef int64_t sr_nrecs_t;

// Sort algorithms (the in-memory routine is the same for both).
typedef enum { SR_DEFAULTSORT = 0, SR_HEAPSORT = 1, SR_QUICKSORT = 57 } sr_stype_t;
// Sort modes: records moved, or pointers to them.
typedef enum { SR_DEFAULTMODE = 0, SR_MOVE_SORT = 1, SR_POINTER_SORT = 2 } sr_mode_t;

// SR_PARMS flags.
#define SR_MERGETYPE 0x0F   // 0 not chosen yet, 1 with a merge thread, 2 in the reader's thread
#define SR_FIXEDMEM 0x80    // mem_size used as stated, in one allocation
#define SR_RANPLACE 0x100   // ranplace holds a placement seed
#define SR_SPILLALL 0x200   // every sorted bin goes to the spill file
// The sorted result is not read for the store callback: at the end of the
// input the sort is finished (srfinish) and handed to the store callback as
// store(nullptr, sort, store_data); a store answering 0 owns the open sort
// from then on (reads it through srgetrundata, ends it with srclose).
#define SR_HOLDRESULT 0x400

// The sort request.
struct SR_PARMS {
  int32_t key_size;       // compared key at the head of each record
  int32_t aux_size;       // bytes of the record after the key
  size_t mem_size;        // bytes for the bin; 0: SORTSIZE or no limit
  sr_stype_t algorithm;
  int* interrupt;         // set non-zero by another thread to stop the sort
  size_t merge_size;      // bytes of the merge buffer; 0: MERGEBUFSIZE or the whole data
  sr_mode_t mode;
  int32_t flags;          // SR_MERGETYPE, SR_FIXEDMEM, SR_RANPLACE, SR_SPILLALL, SR_HOLDRESULT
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

// A run list: the head's `fd` word holds the node count as a 32-bit
// integer, its `next` the first node; new nodes go to the front.  In a
// sort's list every node's `fd` is a saved run (SR_BIN).
struct SR_SFILE {
  SR_SFILE* next;
  void* fd;
};
typedef SR_SFILE sr_sfile_t;

struct SR_FILE;

// An open sort.
struct SR_CTX {
  SR_PARMS parms;        // the request, completed by sropen
  int reclen;
  int keylen;
  int numbin;            // bins sorted so far
  sr_nrecs_t totrecs;    // records sorted so far
  char* bin;             // the sort memory (hshimalloc), or null once released
  size_t binsize;
  int numrec;            // records in the bin being filled
  int numsave;           // sorted records held in the bin, not yet written
  int records_per_bin;
  size_t binoffset;      // byte offset of the next free record in the bin
  SR_SFILE* flist;       // saved runs
  SR_FILE* file_handle;  // the spill file, made on first need
  char** setup;          // the pointer array of pointer mode
  sr_sortfp_t sortfp;
  sr_storefp_t storefp;  // the drivers' store callback
  void* store_data;
  sr_runfp_t run_fp;     // how the result is read
  SR_RUNDATA run_data;
  int nrdrecs;           // srnextrec: records left in its buffer
  char* rdbufp;          //   and the next of them
  int rdend;             // srnextrec: the reading has ended
  SKB_KEY plain;         // the builder when the request brings none
  size_t keepcap;        // bytes of sorted bins it may keep in memory as runs (0: none)
  size_t kept;           // bytes of sorted bins kept so far
};
typedef SR_CTX sr_ctx_t;

// One node of the tournament tree.
struct TREENODE {
  void* fd;      // (void*)1 inner node, (void*)2 empty leaf, else the run
  char* buf;     // the key of the node's current winner, null when exhausted
  char* binrec;  // the winner's whole record, as its run reader gave it
};
typedef TREENODE treenode_t;
#define SR_INNERNODE ((void*)1)
#define SR_EMPTYLEAF ((void*)2)

// One part of the caller's buffer.
struct TREEBUF {
  HS_LIST list;
  char* buf;
  int n_recs;  // capacity in records
  int n_read;  // records it holds
};
typedef TREEBUF treebuf_t;

// The merge handle.  One allocation holds it, its two buffer records, the
// nodes 0 .. 2L - 1 (node 0 unused; 1 .. L - 1 inner, L .. L + runs - 1 the
// runs in list order, the rest empty leaves) and a key buffer per run.
struct TREEHEAD {
  TREENODE* tree;
  char* bp;        // the runs' key buffers
  int32_t keylen;
  int32_t reclen;
  int32_t mbrecs;  // records in the first half of the caller's buffer
  int32_t merge;   // 2: no merge thread; else with one
  int32_t setup;   // the caller's buffer divided (and the thread started)
  pthread_t tid;   // the merge thread, 0 when none runs
  int fullWaiters;
  pthread_mutex_t fullLock;
  pthread_cond_t fullReady;
  HS_LIST fullList;
  int freeWaiters;
  pthread_mutex_t freeLock;
  pthread_cond_t freeReady;
  HS_LIST freeList;
  int* interrupt;
  int rc;          // ends the merge thread; SR_MERGESTOP stops it
  TREEBUF* curbuf; // the buffer the reader holds
  sr_binreadfp_t binrdfp;
  SKB_KEY* skb;
  SKB_KEY memcmp;  // the builder when the request brings none
  // Not in the layout of the text: the leaf count, the runs, and the two
  // buffer records and whether the locks were made.
  int32_t leaves;
  int32_t runs;
  int32_t made;
  TREEBUF bufs[2];
  // Whether the winner's next record is first compared with the record
  // just taken (srmerge.cpp): the credit earned by records found equal.
  int32_t eqcredit;
};
typedef TREEHEAD treehead_t;

// The parallel sort: one bin in circulation per sort thread, and one sort
// thread.
struct HSBMC;
struct srmsg_t {
  SR_CTX* sort2hdl;
  char* bin;
  int32_t recs_per_bin;
  int32_t records_read;
};
struct srtcb_t {
  pthread_t tid;
  HSBMC* sorter_bmc;  // filled bins
  HSBMC* avail_bmc;   // bins free for filling (on its ready list)
  int* globrc;        // the shared status word
  int* interrupt;
};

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

// ------------------------------------------------------------ the sort
// All give a status (0 success) unless said otherwise.
int sropen(SR_PARMS* parms, SR_CTX** srp);
// Where to put more records: *binbuf, room for *numadd, the request in
// *pblk.  A full first bin held in memory is written out first.
int sraddbin(SR_CTX* srp, char** binbuf, int* numadd, SR_PARMS** pblk);
// n records were written at binbuf: 0x80000406 (nothing changes) when they
// exceed the room; a full bin is sorted and saved.
int srendbin(SR_CTX* srp, int n);
// Sorts and saves a partly filled bin; with flags bit 0 also writes a bin
// held in memory and releases the sort memory.
int srflush(SR_CTX* srp, int flags);
// Ends the input and prepares the reading.
int srfinish(SR_CTX* srp);
// Run reader over a finished sort: the record length with *rec at the next
// record, 0 at the end, -1 when the run function failed (logged).
int srnextrec(void* srp, char** rec);
int srgetrundata(SR_CTX* srp, SR_RUNDATA** rundata, sr_runfp_t* runfp);
// srfinish, then sfp(run_fp, &run_data, sfpdata), then the merge ends; the
// store's status.
int srrdrun(SR_CTX* srp, sr_storefp_t sfp, void* sfpdata);
// Releases everything in any state, the spill file too.  0.
int srclose(SR_CTX* srp);
SR_PARMS* srgetparms(SR_CTX* srp);
sr_nrecs_t srgetnrecs(SR_CTX* srp);
// SORTSIZE, or 16 MiB when it is absent.
size_t srmemsize(void);
// The largest memory one request of the sort library takes: SORTSIZE when
// set, else a quarter of the physical memory.
size_t srmemcap(void);
// The memory of all the threads of a parallel sort together: SORTSIZE when
// set, else 2 GiB, never beyond what the machine can back.
size_t srallmem(void);
// An option word of SORT_ALGORITHM: a leading part of "QUICKSORT" (57) or
// "HEAPSORT" (1), compared case-sensitively (an empty word names quick
// sort); 0x80000409 for any other word.
int srgetalg(const char* word, int len, sr_stype_t* algorithm);
// The process's SORT_ALGORITHM setting (taken from the worker's environment
// at start-up), read when the option block holds no SORT_ALGORITHM: a
// non-empty word as srgetalg reads it, stored for the process; 0, or
// 0x80000409 (nothing changed).  srsetalg(nullptr, 0) clears it.
int srsetalg(const char* word, int len);
// That setting: SR_DEFAULTSORT when none was made.
sr_stype_t sralgsetting(void);
void srgetmode(SR_PARMS* parms);
void srfitmem(SR_PARMS* parms);
sr_sortfp_t srgetsfp(sr_stype_t algorithm, sr_mode_t mode, int keylen, int reclen);
int sr_rev_cmp(const void* s1, const void* s2, size_t len);

// Run lists.  srgfil gives 0x80000407 (nothing changes) when memory is
// short; sr_flist_term releases every node's run (sr_file_delete).
SR_SFILE* sr_init_flist(void);
int srgfil(SR_SFILE* head, void* fd);
void sr_flist_term(SR_SFILE* head);

// ------------------------------------------------------------ the drivers
int srsort2init(SR_PARMS* parms, sr_storefp_t store, void* store_data, SR_CTX** sort2hdl,
                int* recs_per_bin, char** recbin);
// nrecs above 0: sorts and saves them; 0 ends the input, hands the result
// to the store callback and closes the sort on success (with SR_HOLDRESULT
// the store callback takes the open sort over instead).
int srsort2addbin(SR_CTX* sorthdl, int nrecs, char* bin, int* interrupt);
int srsort2abort(SR_CTX* sorthdl, char* bin);
int srsort(SR_PARMS* parms, sr_fillfp_t fillbin, void* fill_data, sr_storefp_t store,
           void* store_data, int* interrupt);
// Writes the sorted records a sort still holds in memory to its spill file.
int sr_flush_bin(SR_CTX* srp);
// The same, but kept in memory as a run when the sort has room for it (in
// move mode it then takes a fresh bin: srp->bin changes; in pointer mode
// the records are gathered into the run's own block and the bin stays).
int sr_save_held(SR_CTX* srp);

// ------------------------------------------------------------ the merge
// The merge handle over the runs of `head`, each read through binrdfp; null
// when it cannot be set up.  Fills in the merge type of p->flags when 0.
TREEHEAD* sor_init_merge(SR_PARMS* p, SR_SFILE* head, sr_binreadfp_t binrdfp);
// The merge's run function: data is an SR_RUNDATA with the buffer, its
// capacity in records and the handle.
int sor_read_run_file(char** loc, int* n_recs, void* data);
// Divides the caller's buffer and starts the merge thread, if not yet done,
// without waiting for the first delivery (sor_read_run_file does it on its
// first call otherwise): 0, or 0x80000406 without a handle.  Several merges
// started at once fill their first buffers side by side.
int sor_start_merge(SR_RUNDATA* rd);
void sor_term_merge(TREEHEAD* handle);
// 1 (merge thread) when MTMERGE is absent or yes, 2 when no.
int srqrymerge(void);
// SORTSIZE: true with its size when it is set to a positive number (the
// parallel multi-key sort of index builds reads it too).
bool SrSortSize(size_t* size);
int srmergerecs(int mtype, size_t merge_size, int rec_size);
size_t srgetmergesize(SR_PARMS* parms, int nrecs);

// ------------------------------------------------------------ parallel sort
void* SrtThrd(void* tcb);
int GetNumCPU(void);
// The plan of the parallel sort for a request with mem_size 0 on ncpu
// processors: the threads (1: the single-threaded driver) and the memory of
// each.
void srppplan(const SR_PARMS* parms, int ncpu, int* threads, size_t* memper);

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

// The array sort: a heap sort of `count` records of `size` bytes in place,
// ascending (records that compare equal keep no particular order).  Without
// a compare routine: key_loc 0 and key_len 1 or more compare key_len bytes
// (memcmp); key_len -3 compares the signed 16-bit integers at key_loc; any
// other key_len goes to zcomoff (negative: doubles, 0: 32-bit integers,
// positive: bytes).  The compare routine is called with the two records,
// key_len and key_loc.  0; -1 a null array with records; -2 a key outside
// the record (or size below 1, key_loc negative); -3 no memory for the
// scratch record (records above 256 bytes take it from the thread's pool).
typedef int (*zarcmp_t)(const void* a, const void* b, int key_len, int key_loc);
int zarsort(void* array, int32_t size, int32_t count, int32_t key_len, int32_t key_loc, zarcmp_t compare);
int zarsrtl(void* array, int32_t size, int64_t count, int32_t key_len, int32_t key_loc, zarcmp_t compare);

}  // extern "C"
