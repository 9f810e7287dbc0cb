// The index framework, read side: index types and component states, the
// 24-byte component header at the start of every "idx" and "aux" component,
// ixopen with its 22-slot operation table, the close, the key transcoder and
// the per-table override vector ix_trap_t.
//
// An index is kept in the table's index component files (daidx.h): the main
// component "idx" (B-tree type 1 or hybrid type 5), the global component
// "aux" (global B-tree, type 4) and, for a hybrid index, "hbx", which only
// the hybrid type touches.  ixopen reads the component header and hands the
// handle to the open of the type named there; the type overwrites the slots
// it serves, the others keep defaults that answer "not supported".
//
// Locking: the framework holds the table's read share (setshare) only for
// the duration of ixopen.  A handle is shared by the WHERE threads of one
// evaluation: slots that take a thread number are called concurrently, each
// thread with its own number below max_whthreads.  The key-transcoding
// pipeline is made once, on the first ix_transcode_key, under a once flag
// of the handle, so that threads racing to the first call share one
// pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "daidx.h"
#include "hs.h"
#include "hsnls.h"
#include "ixlist.h"
#include "skb.h"

struct DA_FID;

// Index types (stored in the component header).
enum ix_itype_t : int32_t {
  IX_DISCRETE = 0,
  IX_CONTINUOUS = 1,    // B-tree in the main component
  IX_AUX = 2,
  IX_AUX_PART = 3,
  IX_GLOBAL_BTREE = 4,  // global B-tree in the global component
  IX_HYBRID = 5,        // hybrid bitmap index in the main component
  IX_UNKTYPE = 6,       // no global component; the type of a flush header
};

// Component states.
enum ix_fstate_t : int32_t { IX_CLEAN = 7, IX_DIRTY = 13 };

#define IX_VERSION 1000
#define IX_STATEOFF 20  // offset of `state` in the component header

// The component header, host byte order.
struct IX_HEADER_D {
  int32_t version;       // 1000
  int32_t type;          // ix_itype_t
  int64_t segment_size;  // rows per index segment
  int32_t value_len;     // key length without row number
  int32_t state;         // ix_fstate_t
};
static_assert(sizeof(IX_HEADER_D) == 24);
static_assert(offsetof(IX_HEADER_D, type) == 4);
static_assert(offsetof(IX_HEADER_D, segment_size) == 8);
static_assert(offsetof(IX_HEADER_D, value_len) == 16);
static_assert(offsetof(IX_HEADER_D, state) == IX_STATEOFF);
typedef IX_HEADER_D ix_header_d_t;

// Open options of ixopen.
typedef uint32_t ix_openopt_t;
#define IX_OO_PASS 0x1    // passed on to the component open
#define IX_OO_GLOBAL 0x2  // open the global component
#define IX_OO_NOSEG 0x4   // the hybrid type leaves its segment slots at the defaults

// Compare codes of a term.
enum ix_compare_t : int32_t { IX_EQ = 0, IX_NE = 1, IX_GT = 2, IX_GE = 3, IX_LT = 4, IX_LE = 5 };
enum { IX_ASCENDING = 0, IX_DESCENDING = 1 };
enum { IX_STAT_MIN = 0, IX_STAT_MAX = 1 };

// One index term.
struct IX_SEGOP_T {
  ix_list_t list;      // rows found
  void* value;         // key bytes; null: no bound
  int32_t op;          // ix_compare_t
  hs_obsno_t segment;  // first row of the segment to evaluate
  int32_t v_length;
  ix_list_t hy_list;   // candidate segments kept by pre-evaluation
  void* ixpriv;
};

struct IX_BOUNDS_T {
  hs_obsno_t first;
  hs_obsno_t last;
};

struct IX_SEGSTATS_T {
  int32_t segratio;
  int32_t maxsegratio;
  int32_t nsegs;
  int64_t nvalues;
  int64_t nrows;
};

struct IX_GSCAN {
  int32_t stats;
  void* minc;
  void* maxc;
  double min;
  double max;
  double nmiss;
  double count;
  double countd;
  double sum;
  int32_t sumexcp;
  double sumd;
  int32_t sumdexcp;
  double uss;
  int32_t ussexcp;
  double ussd;
  int32_t ussdexcp;
};

struct IX_INDEX_T;

// The 22 read operations, in order.
struct IX_INDEXFP_T {
  hs_int32_t (*close)(IX_INDEX_T* ix);
  hs_int32_t (*count)(IX_INDEX_T* ix, void* value, int64_t segment, int32_t* count);
  hs_int32_t (*initseg)(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg);
  void* (*vallist)(IX_INDEX_T* ix, int32_t order, int64_t* nvalues, int32_t* vlen);
  hs_int32_t (*minnomiss)(IX_INDEX_T* ix, void* value, int32_t vlen, int64_t* nmiss,
                          int64_t* nvalues);
  hs_int32_t (*statval)(IX_INDEX_T* ix, int32_t stat, void* buf, int32_t len);
  hs_int32_t (*pnt)(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno,
                    int32_t cacheseg);
  hs_int32_t (*trntbl)(IX_INDEX_T* ix, unsigned char* table);
  hs_int32_t (*gsetpnt)(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen,
                        void* highval, int32_t highop, int32_t highlen, hs_obsno_t obsno);
  hs_int32_t (*ggetpnt)(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                        int32_t* size);
  hs_int32_t (*resynch)(IX_INDEX_T* ix, int32_t flag);
  hs_int32_t (*preseg)(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t nsegs, IX_SEGSTATS_T* stats);
  hs_int32_t (*prepnt)(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsegs,
                       IX_SEGSTATS_T* stats);
  hs_int32_t (*preeval)(IX_INDEX_T* ix, IX_SEGOP_T* term);
  hs_int32_t (*preevalpnt)(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high);
  hs_int32_t (*preevallist)(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno);
  hs_int32_t (*preevalcln)(IX_INDEX_T* ix, void* opaque);
  hs_int32_t (*gcount)(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t* count);
  hs_int32_t (*ggetlist)(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, ix_list_t* list, void* value);
  hs_int32_t (*gsetrng)(IX_INDEX_T* ix, void* lowval, int32_t lowop, void* highval,
                        int32_t highop, int32_t len);
  hs_int32_t (*ggetrng)(IX_INDEX_T* ix, int32_t rowrange, void* value, int64_t* lowest,
                        int64_t* highest, int64_t* count);
  hs_int32_t (*gscan)(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* scan);
};
static_assert(sizeof(IX_INDEXFP_T) == 22 * sizeof(void*));

// An index open for reading.  Made by ixopen, freed by the close slot
// (ixfreeindex) through ix_common_close.
struct IX_INDEX_T {
  void* ix_private;         // the type's state
  DA_FID* fid;
  IX_INDEXFP_T fp;
  hs_nlsenv_t* targenv;     // encoding of the keys callers give, or null
  SKB_KEY* skbp;            // key builder of the component
  int32_t needs_xcoding;    // keys must be transcoded before a search
  QKNLSPipelineh transpipeh;  // made on the first ix_transcode_key
  // Guards the making of transpipeh; transrc keeps its outcome.
  std::once_flag transonce;
  hs_int32_t transrc;
  DA_IDX* iid;              // the component opened
};

// The build side's create, open and append, as a table may replace them.
typedef uint32_t ix_apndopt_t;
typedef std::atomic<int32_t> ix_intr_t;  // a build's stop flag, set by another thread
struct IX_FILE_T;
struct ix_trap_t {
  hs_int32_t (*ixcreat)(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar,
                        int32_t* nvar0, const unsigned char* trntbl, ix_intr_t* interrupt,
                        int32_t maxthreads, IX_FILE_T** handle);
  hs_int32_t (*ixopen)(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                       hs_nlsenv_t* targenv, IX_INDEX_T** handle);
  hs_int32_t (*ixappnd)(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                        int32_t maxthreads, IX_FILE_T** handle);
};

extern "C" {

// Opens one component of an index for reading: 0, the warning 0x502 (opened
// but dirty), or an error with *handle null and the component closed.
hs_int32_t ixopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                  hs_nlsenv_t* targenv, IX_INDEX_T** handle);
// Destroys the transcoding pipeline, then calls the close slot.
hs_int32_t ix_common_close(IX_INDEX_T* ix);
// Copies a key given in targenv encoding into transbuf in the table's
// encoding; *translen: in the buffer's room, out the key length.
hs_int32_t ix_transcode_key(IX_INDEX_T* ix, const void* key, int32_t keylen, void* transbuf,
                            int32_t* translen);
// Frees a handle made by ixopen; for the close slots of the types.
void ixfreeindex(IX_INDEX_T* ix);

// Default slots.  The three slots every type fills start as functions
// answering 0x80000520 (not supported).
hs_int32_t ix_default_count(IX_INDEX_T* ix, void* value, int64_t segment, int32_t* count);
hs_int32_t ix_default_initseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg);
void* ix_dummy_vallist(IX_INDEX_T* ix, int32_t order, int64_t* nvalues, int32_t* vlen);
hs_int32_t ix_dummy_minnomiss(IX_INDEX_T* ix, void* value, int32_t vlen, int64_t* nmiss,
                              int64_t* nvalues);
hs_int32_t ix_dummy_statval(IX_INDEX_T* ix, int32_t stat, void* buf, int32_t len);
hs_int32_t ix_default_pnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno,
                          int32_t cacheseg);
hs_int32_t ix_default_tbl(IX_INDEX_T* ix, unsigned char* table);
hs_int32_t ix_default_gsetpnt(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen,
                              void* highval, int32_t highop, int32_t highlen, hs_obsno_t obsno);
hs_int32_t ix_default_ggetpnt(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value,
                              hs_obsno_t* obsno, int32_t* size);
hs_int32_t ix_default_resynch(IX_INDEX_T* ix, int32_t flag);
hs_int32_t ix_default_preseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t nsegs,
                             IX_SEGSTATS_T* stats);
hs_int32_t ix_default_prepnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsegs,
                             IX_SEGSTATS_T* stats);
hs_int32_t ix_default_preeval(IX_INDEX_T* ix, IX_SEGOP_T* term);
hs_int32_t ix_default_preevalpnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high);
hs_int32_t ix_default_preevallist(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno);
hs_int32_t ix_default_preevalcln(IX_INDEX_T* ix, void* opaque);
hs_int32_t ix_default_gcount(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t* count);
hs_int32_t ix_default_ggetlist(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, ix_list_t* list,
                               void* value);
hs_int32_t ix_default_gsetrng(IX_INDEX_T* ix, void* lowval, int32_t lowop, void* highval,
                              int32_t highop, int32_t len);
hs_int32_t ix_default_ggetrng(IX_INDEX_T* ix, int32_t rowrange, void* value, int64_t* lowest,
                              int64_t* highest, int64_t* count);
hs_int32_t ix_default_gscan(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* scan);

}  // extern "C"
