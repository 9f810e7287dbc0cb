// BY order: the rows of a table (or of a selection given as row lists) in
// the order of a list of columns, handed to a caller's delivery routine as
// batches of row numbers.  The order comes either from walking an index
// whose leading key columns are the BY columns (by_find_indexes,
// by_first_aux_index) or from a sort of the rows (by_sort_obs with its two
// row readers and by_sort_output); byprcss chooses between them and runs
// the choice.  by_skbinit builds a sort key of a BY list for other callers
// and by_calc_nsegs counts the index segments of a row range.  For a
// cluster partitioned by value, by_range_check hands out the members in
// BY order when their value ranges give it.
//
// A BY list is an array of signed 32-bit column numbers, counted from 1 in
// the table's column order; a negative number asks for that column in
// descending order.
//
// Locking: none.  Everything runs on the calling thread; the sort may use
// threads of its own.  The callback block's interrupt word is the only way
// another thread stops a delivery.
#pragma once

#include <cstdint>

#include "hs.h"
#include "hsnls.h"
#include "ixlist.h"
#include "skb.h"
#include "sr.h"

struct DA_FID;
struct DA_KEYSTR;
struct IX_INDEX_T;

// Status codes of BY order (group 0, BY block).
#define BY_RC_NOCB ((hs_int32_t)0x80000101)      // a sort without a callback block
#define BY_RC_NOMEM ((hs_int32_t)0x80000102)     // no memory
#define BY_RC_NOMETHOD ((hs_int32_t)0x80000103)  // no method for the combination asked

// BY options.
typedef uint32_t by_options_t;
#define BY_OPT_QUICKSORT 0x1  // sort with the quicksort algorithm
#define BY_OPT_DESCEND 0x2    // the first BY column descends (set by byprcss)
#define BY_OPT_MMAP 0x4       // open the index with its files mapped
#define BY_OPT_NOINDEX 0x8    // never walk an index: always sort
#define BY_OPT_TAGSORT 0x10   // the sort carries row numbers only

// How far indexes serve a BY list.  The index search answers only
// BY_NONE_INDEXED (sort) or BY_AUX_FIRSTINDEX (walk the index it opened).
enum by_istate_t : int32_t {
  BY_ALL_INDEXED = 0,
  BY_FIRST_INDEXED = 1,
  BY_NONE_INDEXED = 2,
  BY_AUX_FIRSTINDEX = 3,
  BY_AUX_ALLINDEX = 4,
  BY_FAILURE = 5
};

// Delivers n row numbers; a non-zero status ends the delivery with it.
typedef int32_t (*by_callback_t)(hs_obsno_t* obsno, int32_t n, void* cbdata);

// The caller's callback block.
struct BY_CBPARMS_T {
  by_options_t options;
  by_callback_t cb;
  hs_obsno_t* obsno;          // each batch is delivered in this array
  int32_t n;                  // its capacity: the largest batch
  const unsigned char* trntbl;  // 256-byte collating table, or null (an identity counts as none)
  void* cbdata;               // handed back to cb
  hs_obsno_t first_obs;       // rows wanted; 1 and the row count mean all
  hs_obsno_t last_obs;
  int* interrupt;             // non-zero: delivery stops quietly
  sr_storefp_t outrtn;        // the caller's store of sorts that carry whole rows, or null
};

// Member order of a cluster partitioned by value (by_range_check).
struct BY_RMH;
struct BY_RMHMT {
  // The next member number (-1 after the last) and its flags.
  int32_t (*range_next)(BY_RMH* h, int32_t* memno, int32_t* flags);
  void (*range_free)(BY_RMH* h);
};
#define BY_RM_DISCRETE 0x1  // matchflags: every member with a range holds single values
#define BY_RM_UNPLACED 0x2  // matchflags: the last member's rows have no place in the order
struct BY_RMH {
  BY_RMHMT mt;
  int32_t nbymatch;    // leading BY columns that are range variables
  int32_t matchflags;  // BY_RM_*
};

extern "C" {

// The index that serves a BY list: *state BY_AUX_FIRSTINDEX with the open
// index in *ix (the caller closes it), the covered column count, the
// length of those key columns and the key in *key; else BY_NONE_INDEXED
// with nothing open.  `walk` 0 only counts (no index is opened).  0, or a
// failure of the table's key query.
hs_int32_t by_find_indexes(hs_nlsenv_t* env, DA_FID* fid, int32_t walk, by_options_t options,
                           const int32_t* byvars, int32_t nby, IX_INDEX_T** ix, int32_t* ncols,
                           int32_t* keylen, DA_KEYSTR** key, by_istate_t* state);
// Delivers every row of the callback block's range in the order of the
// first `nkeys` columns of `key`, walking the open index.
hs_int32_t by_first_aux_index(DA_FID* fid, DA_KEYSTR* key, int32_t nkeys, IX_INDEX_T* ix,
                              BY_CBPARMS_T* cb);
// The whole BY order: the rows of the table (lists null) or of `nlists` row
// lists, in the order of the BY list, through the callback block.
hs_int32_t byprcss(hs_nlsenv_t* env, DA_FID* fid, const int32_t* byvars, int32_t nby,
                   ix_list_t* lists, int32_t nlists, BY_CBPARMS_T* cb);
// The sort path of byprcss: store null takes by_sort_output.
hs_int32_t by_sort_obs(hs_nlsenv_t* env, by_options_t options, DA_FID* fid, const int32_t* byvars,
                       int32_t nby, ix_list_t* lists, int32_t nlists, const unsigned char* trntbl,
                       BY_CBPARMS_T* cb, sr_storefp_t store);
// A sort key of a BY list (records with the row number, and the row copy
// unless the table's flag bit 0 is set).  Destroyed again on failure.
hs_int32_t by_skbinit(SKB_KEY* skb, hs_nlsenv_t* env, DA_FID* fid, const unsigned char* trntbl,
                      int32_t nby, const int32_t* byvars);
// Member order of a cluster partitioned by value: *h a handle when the BY
// list begins with range variables (all columns ascending or all
// descending) and the members' ranges do not interleave, else null (also
// for a table of another kind).  0, 0x80000102, or a failure of the
// table's information queries.  The handle names the members in BY order
// through range_next and is released through range_free.
hs_int32_t by_range_check(hs_nlsenv_t* env, DA_FID* fid, int32_t nby, const int32_t* byvars, BY_RMH** h);
int32_t by_range_nextmem(BY_RMH* h, int32_t* memno, int32_t* flags);
void by_range_free(BY_RMH* h);
// Index segments of `size` rows that rows first..last touch.
int64_t by_calc_nsegs(hs_obsno_t first, hs_obsno_t last, int64_t size);

}  // extern "C"
