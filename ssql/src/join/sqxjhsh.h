// The hash join step (sqxjhsh): its private block and the routines that
// store and find rows (see sqxjhsh.cpp).
//
// A row's join key becomes 64 bits: the key parts are laid one after
// another in a buffer of 8-byte words (numbers of different stored lengths
// expanded to 8 bytes, 0 and -0 as zero bytes, character parts on the
// common prefix of both sides, through the statement's collating table
// when it has one) and the words are XORed.  The hash routes the row to a
// block: table blocks go to the in-memory table, the others to a partition
// of their block.  The table is filled by open addressing with double
// hashing; a full table is written to the overflow member (a nameless
// "UTILITY " byte stream) as an image of `ht_size` bytes.  Outer rows of
// table blocks meet the table, or with the table written out are stashed
// and met against every image; partition rows meet partition by
// partition.
//
// Page of a partition (payload of one XBUF page): an 8-byte record count,
// then records of `buf_reclen` bytes: the row's hash (8 bytes), the row.
// Page of the stash: the same with the probe step after the hash.
// Overflow member: images of the table (`ht_capacity` row slots of
// `ht_reclen` bytes, then `ht_capacity` signature slots of 16 bytes: the
// hash, a status byte 1 occupied or 0 free, 7 zero bytes), host order.
//
// Everything runs on the statement's thread inside the dispatcher.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxzsrt.h"
#include "sqxstr.h"

struct JNDX;

// Division by a divisor fixed for the step's run (the table's capacity, the
// number of blocks): the quotient from one 128-bit product and two shifts
// in place of the processor's 64-bit division, exact for every dividend.
// The multiplier m and the shift l (the divisor's bit length rounded up,
// 2^(l-1) < d <= 2^l) are made once by Set: m = floor(2^64 (2^l - d) / d)
// + 1, below 2^64 since 2^l - d < d; then q = (t + ((x - t) >> 1)) >>
// (l - 1) with t the high word of m x.  A divisor of 1 is its own case.
struct JHSHDIV {
  uint64_t d = 1;
  uint64_t m = 0;
  int32_t l = 0;
  void Set(uint64_t divisor) {
    d = divisor < 1 ? 1 : divisor;
    l = d == 1 ? 0 : 64 - __builtin_clzll(d - 1);
    if (l == 0) {
      m = 0;
      return;
    }
    const uint64_t over = l == 64 ? uint64_t{0} - d : (uint64_t{1} << l) - d;
    m = (uint64_t)((((unsigned __int128)over) << 64) / d) + 1;
  }
  uint64_t Quot(uint64_t x) const {
    if (l == 0) return x;
    const uint64_t t = (uint64_t)(((unsigned __int128)m * x) >> 64);
    return (t + ((x - t) >> 1)) >> (l - 1);
  }
  uint64_t Rem(uint64_t x) const { return x - Quot(x) * d; }
};

// The partitions of one side; the arrays have num_output_blocks entries.
struct STREAM {
  int64_t buf_reclen;      // (row length + 8) rounded up to 8
  int64_t max_buf_recs;    // records a page holds
  SQXBCTL** ctl;           // none until the partition's first row
  char** obb;              // the current page
  int64_t* offset;         // where the next record's row goes in it
  int64_t* total_ob_recs;  // records in pages left behind; after a flush, all
  int32_t rewind_sqxbuf;   // the next read starts at the first page
};
typedef STREAM stream;

// The outer rows kept while the table is written out.
struct STASH {
  int64_t buf_reclen;  // (row length + 16) rounded up to 8
  int64_t max_buf_recs;
  SQXBCTL* ctl;
  char* obb;
  int64_t offset;
  int64_t total_ob_recs;
  int32_t rewind_sqxbuf;
};
typedef STASH* stashptr;

// Where the last inner row of a hash was placed.
struct CACHE_ELEMENT {
  uint64_t x_key;
  int64_t curr;
  int64_t inc;
  uint64_t time_stamp;
  CACHE_ELEMENT* next;
};
typedef CACHE_ELEMENT cacheElem;
struct CACHE_LIST {
  CACHE_ELEMENT* cache_elem;
};
typedef CACHE_LIST cacheList;

#define JHSH_CACHE_ELEMS 128
#define JHSH_CACHE_LISTS 97

// An outer-row test: `len` > 0 a character field that must be blank,
// `len` < 0 a number stored in -len bytes that must not be missing.
struct JHSHSPEC {
  int64_t off;
  int32_t len;
};
typedef JHSHSPEC* jhshspecptr;

// The key column whose inner values restrict the outer scan.
struct MAGICDESC_INFO {
  SQLSYM* outerSym;
  SQLOC d;  // the inner column in the inner row
  int64_t key_off;
};
typedef MAGICDESC_INFO magicDescInfo;

struct JHSH {
  char resume;  // '1'..'4': where a subquery stopped the row's assembly
  // Set at open when the lists, the conditions and the row move are all
  // compiled routines calling no subquery: an output row's routines then
  // run under one hold of the statement's code.
  char rowhold;
  // Set at open with rowhold when every one of those routines only moves
  // and compares values (sqxcgnofault): an output row's routines then run
  // with the thread's traps, not switched.
  char rownofault;
  // Set at open when the outer child is a filter straight over a table
  // scan whose lists, condition and row move are compiled (sqxfildirect):
  // its rows are then pulled here (sqxfilpull) under one batch of holds
  // for the step's run of row actions, while the dispatcher would run the
  // filter at once.
  char pullfil;
  // Set while `fbatch` is given to the filter (sqxfilbatch); still set at
  // the next run of row actions when the request was abandoned inside the
  // batch, whose holds were then put back with the rest.
  char batched;
  SQXFILBATCH fbatch;
  int32_t state;
  int32_t reopn;  // the next image written starts the member again
  char* o_buf_orig;
  char* i_buf_orig;
  int32_t ansimiss;
  char* hash_table;
  char* hash_key;
  void* hash_ovfd;
  char* sig_and_status;
  int64_t max_ss_offset;
  int64_t ht_sslen;
  int32_t keyparts;
  int32_t bldparts;
  int32_t* kplen;
  int32_t* expand;
  // The key parts' columns, the outer side's bldparts then the inner's
  // (set at open).
  const SQLOC** keyloc;
  int64_t max_ht_offset;
  int64_t ht_keylen;  // in 8-byte words
  int64_t ht_reclen;
  int64_t ht_size;
  int64_t ht_capacity;
  int64_t max_ht_recs;
  uint32_t ht_partition;
  int32_t ht_on_disk;
  int64_t num_ht_recs;
  int64_t total_ht_recs;
  char** ht_match_addr;
  int64_t num_matches;
  int64_t rec_i;
  int32_t num_adj_ht_blocks;
  int32_t num_output_blocks;
  int32_t ctlflags;
  uint64_t x_key;
  uint64_t prev_x_key;
  int32_t compare_w_prev;
  int64_t curr;
  int64_t inc;
  int64_t last;
  STREAM outer;
  STREAM inner;
  int64_t num_i_recs_read;
  int64_t num_o_recs_read;
  int64_t i_curr_rec;
  int64_t o_curr_rec;
  int32_t pair;
  jhshspecptr spec;
  stashptr stash;
  int32_t priming_stash;
  int32_t rec_from_orf;
  uint64_t clock;
  cacheElem cache[JHSH_CACHE_ELEMS];
  cacheList cList[JHSH_CACHE_LISTS];
  cacheElem* cr_avail;
  int32_t cache_size;
  int32_t cList_size;
  int32_t num_in_cache;
  DICT* dict_handle;
  int64_t dict_keylen;
  magicDescInfo* magicDesc;
  char* uniq_key;
  int64_t max_uniq_keys;
  int64_t num_uniq_keys;
  int32_t extract_keys;
  // The collected keys go to an index join below instead of a table scan
  // (sqxjndx's key test): its state, and the keys handed to it, ascending.
  JNDX* keyjndx;
  double* keyvals;
  // This run reads the inner input before the outer one's first row: the
  // inner keys may restrict the outer scan, whose first read would then be
  // thrown away (and a parallel read starts its threads for it).
  int32_t inner_first;
  // Kept by every build.
  int64_t num_images;     // table images written in the current run
  int64_t images_read;    // of those, replayed against the stash
  int32_t num_adj_mBlocks;
  int64_t num_ht_writes;        // images written, all runs
  int64_t num_ht_reads;         // images read back, all runs
  int64_t num_i_probe_steps;    // occupied slots passed placing inner rows
  int64_t num_o_probes;         // probes of the table for outer rows
  int64_t num_o_disq;           // outer rows dropped by the disqualification list
  int64_t num_stash_recs;       // outer rows stashed, all runs
  // One bit per hash of the inner rows of the run (null without memory for
  // it): an outer row whose bit is clear has no inner row to meet.
  uint64_t* inner_hashes;
  int64_t num_o_unmet;  // outer rows dropped by it, all runs
  // The bits in use at the start of inner_hashes (2^inner_hash_log2 of
  // them), the inner hashes noted since it was cleared and whether the
  // first outer row tried to fold them: few inner rows' bits are folded
  // into fewer, which the outer rows' tests keep in cache.
  int32_t inner_hash_log2;
  int32_t inner_hash_tried;
  int64_t num_inner_noted;
  // The outer rows of the run tested against the bits and those the bits
  // dropped; when the first kHashSample tests drop few rows, the bits are
  // no longer tested in the run (hash_tests_off): nearly every outer row
  // meets the table anyway, and the test's read of the bits is saved.
  int64_t hash_tests_run;
  int64_t hash_unmet_run;
  int32_t hash_tests_off;
  int64_t num_o_hash_tests;  // outer rows tested against the bits, all runs
  int64_t num_o_batches;     // batches of the outer filter's holds taken, all runs
  // Set between sqxjhshkeep and sqxjhshunkeep: the runs of row actions
  // keep their holds when they return.  `codekept` when `keephold` is
  // taken (before the outer filter's batch, and put back after it);
  // `keeprec` ends the keeping when a request is abandoned meanwhile.
  int32_t keep;
  int32_t codekept;
  // The keeper's sink of the rows made (sqxjhshkeep), or none.
  int32_t (*sink)(void* arg);
  void* sinkarg;
  SQXCGHOLD keephold;
  struct {
    HS_ABORTRST rst;  // first: the record the abandon hands back
    JHSH* j;
    SQLOP* fil;  // the outer child
  } keeprec;
  // Division by ht_capacity and by num_adj_mBlocks, set at open.
  JHSHDIV cap_div;
  JHSHDIV block_div;
};
static_assert(sizeof(cacheElem) * JHSH_CACHE_ELEMS == 5120);
static_assert(sizeof(cacheList) * JHSH_CACHE_LISTS == 776);

// The key bytes of the row at `whichbuf`, outer (whichsrc 0) or inner (1)
// side, into jhsh->hash_key.
void build_hash_key(JHSH* jhsh, SQSTEP* u, const char* whichbuf, int32_t whichsrc);
// The XOR of the `keylen` 8-byte words at `key`; 0 for no word.
uint64_t xform_key(const char* key, int64_t keylen);
// 1 when the outer row fails the disqualification list.
int32_t disq_o_r_aux(JHSH* jhsh, SQSTEP* u);
