// Grouped aggregation inside parallel scans: the handle and its plan (the
// select list read into columns, auxiliary columns, the group key and the
// per-group data area, the order of delivery), the overflow rules and final
// statistics, the accumulation of rows into per-thread group trees with
// their spill files, and the floating-point fault hook the process's
// fault handlers ask first; the merge of the threads' groups with their
// resolution, HAVING and delivery (whgsgetr); and the answers from index
// statistics (metascan).
//
// Calling order: whgsinit or whgsvtinit on the requesting thread; whgsaggr
// on each evaluation thread with its own thread index; then the merge and
// delivery on one thread; whgsmsg; whgsfree last (also after a failure).
//
// Locking: a handle is built and released by one thread while no other uses
// it.  During accumulation each thread changes only its own thread record
// and tree; the node pool's counters and its memory pool are shared and
// changed only under `ztpool.lock`; handle flag WHGS_F_EXCP and the
// columns' `math_excep` may be set by any thread (atomically, only from 0 to
// 1).
//
// Weights.  A column with a weight column w (0 when the weight is missing)
// accumulates SUM = sum of w*x, USS = sum of w*x*x (the weighted squares of
// the values), SUMWGT = sum of w and UWSUM = sum of x (unweighted), each
// over the rows whose value x is not missing; COUNT, FREQ and NMISS are never
// weighted.  CSS, VAR, STD and STDERR follow from these by the one formula
// of whgs_calc_stat with N = the count: with all weights 1 they are the
// usual statistics.  A derived statistic reads the SUM, COUNT and USS
// columns of its analysis column: a select column of that function and
// column serves it (with its weight); the auxiliary columns the plan adds
// carry no weight.
//
// Floating point: every product, square, sum and quotient of the
// accumulation and the statistics is tested before it is formed
// (whgs_mul_exception, whgs_div_exception, whgs_sum, whgs_square); an
// operation that would overflow or underflow gives the missing value and a
// warning instead of trapping.  Corrected sums within the rounding of
// their one-pass formula are 0, so identical values have no spread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "hs.h"
#include "hslist.h"
#include "hsnls.h"
#include "ixfw.h"
#include "skb.h"
#include "sr.h"
#include "wh.h"
#include "xffmt.h"
#include "zavl.h"

struct WHGS_HANDLE;
struct WH_HANDLE;
struct DA_FID;
struct DA_FD;
struct DA_NAMESTR;
struct DA_KEYSTR;
struct XMPOOL;
struct SQLOP;

// ------------------------------------------------------------ status codes
// (the WHERE block: WH_RC_ARGS 0x80000601 for a select list, GROUP BY or
// ORDER BY that cannot be served, WH_RC_INVALID 0x80000603, WH_RC_NOMEM
// 0x80000608.)
#define WHGS_RC_DNODE ((hs_int32_t)0x8000051E)  // no node for a distinct value
#define WHGS_RC_MSFUNC ((hs_int32_t)0x80000520) // a metascan column of another function
#define WH_RC_NOEVAL5 WH_RC_BADCOL               // 0x80000609: an index tree EVAL5 cannot take

// ------------------------------------------------------------ caller records
// A format of a select column: its name, width and decimals.
struct GS_colfmt {
  U_SNAME fmtname;  // blank-filled, `len` significant characters
  int16_t wid;
  int16_t ndec;
};
typedef GS_colfmt st_colfmt;
static_assert(sizeof(GS_colfmt) == 38);

// The summary's main record.
struct GS_MainRec_t {
  int32_t ncols;    // select-list columns
  int32_t reclen;   // bytes of a full select-list row
  int32_t nproj;    // delivered columns: the first nproj select columns
  int32_t projlen;  // bytes of a delivered row
  int32_t ngroupby;
  int32_t norderby;
  int32_t flags;  // GS_MF_*
  char pad1[5];
};
typedef GS_MainRec_t st_mainrec;
static_assert(offsetof(GS_MainRec_t, flags) == 24 && sizeof(GS_MainRec_t) == 36);

#define GS_MF_FMTGRP 0x2     // group by the formatted values
#define GS_MF_HAVING 0x8     // a HAVING clause is given
#define GS_MF_DYNPOOL 0x10   // any thread may take all areas of the node pool
#define GS_MF_METASCAN 0x20  // answers from index statistics are allowed
#define GS_MF_HAVTREE 0x40   // the HAVING clause is an operator tree
#define GS_MF_JOIN 0x80      // kept as handle flag WHGS_F_JOIN

// One select column.
struct GS_ColDesc_t {
  char func[8];      // aggregate name, blank-padded; blanks for a plain column
  int32_t nvar0[2];  // analysis and weight column numbers, from 1; 0: none
  int32_t off;       // place and length in a select-list (and delivered) row
  int32_t len;
  char ntype;  // 1 numeric, 2 character
  char pad1[3];
  GS_colfmt pgbfmt;  // format of a formatted GROUP BY column
  void* colsym;      // not used here
};
typedef GS_ColDesc_t st_coldesc;
static_assert(offsetof(GS_ColDesc_t, nvar0) == 8 && offsetof(GS_ColDesc_t, off) == 16 &&
              offsetof(GS_ColDesc_t, ntype) == 24 && offsetof(GS_ColDesc_t, pgbfmt) == 28 &&
              offsetof(GS_ColDesc_t, colsym) == 72 && sizeof(GS_ColDesc_t) == 80);

// Aggregate kinds.
enum ps_ft_en : int32_t {
  PS_FT_BLANK = 0,
  PS_FT_AVG = 1,
  PS_FT_CNT = 2,
  PS_FT_FREQ = 3,
  PS_FT_MIN = 4,
  PS_FT_MAX = 5,
  PS_FT_SUM = 6,
  PS_FT_CSS = 7,
  PS_FT_NMISS = 8,
  PS_FT_RANGE = 9,
  PS_FT_STD = 10,
  PS_FT_STDERR = 11,
  PS_FT_USS = 12,
  PS_FT_VAR = 13,
  PS_FT_SUMWGT = 14,
  PS_FT_UWSUM = 15,
  PS_FT_CNTD = 16,
  PS_FT_SUMD = 17,
  PS_FT_AVGD = 18,
  PS_FT_USSD = 19,
  PS_FT_VARD = 20,
  PS_FT_CSSD = 21,
  PS_FT_STDD = 22,
  PS_FT_STDERRD = 23,
};
typedef ps_ft_en PS_FuncTypes_t;

// --------------------------------------------------------------- the plan
// One part of the group key.
struct WHGS_KEYDESC {
  int32_t off;     // offset of the value in a table row
  int32_t len;     // its length
  int32_t keyoff;  // offset of the part in the key
  int32_t ntype;   // 1 numeric, 2 character
  int32_t flags;   // WHGS_KD_*
  long fmtcode;    // format handle of a formatted part
  int32_t nfl;     // width of a formatted part
};
typedef WHGS_KEYDESC whgs_keydesc_t;

#define WHGS_KD_DESC 0x1   // descending: the part's bytes are inverted
#define WHGS_KD_CONST 0x2  // the constant part of a summary without GROUP BY
#define WHGS_KD_FMT 0x4    // formatted part

// Auxiliary column slots.
#define WHGS_AUX_SUM 0
#define WHGS_AUX_CNT 1
#define WHGS_AUX_USS 2
#define WHGS_AUX_MIN 3
#define WHGS_AUX_MAX 4

struct WHGS_IDXSCAN;

// One used column: a select column or a hidden auxiliary column.
struct WHGS_COL {
  GS_ColDesc_t coldesc;
  PS_FuncTypes_t gsfunc;
  DA_NAMESTR* nstr[2];           // analysis and weight column, or null
  std::atomic<bool> math_excep;  // an overflow made some group's value missing
  bool did_prnt_msg;             // its warning is written
  bool is_complex;               // derived: computed from auxiliary columns
  int32_t excflg_off;            // exception byte in the data area, -1 when none
  int32_t ztdataoff;             // value or accumulator in the data area, -1 when none
  WHGS_IDXSCAN* scanp;
  WHGS_KEYDESC* keypart;     // key part holding the value of a plain character column
  WHGS_KEYDESC* fmtkeypart;  // ... when that part is formatted
  WHGS_COL* aux[5];
};
typedef WHGS_COL whgs_col_t;

// A distinct-value node: the AVL header, then the value's bytes.
struct WHGS_DISTINCT_ZTENTRY {
  AVLTREE avl;
};

// The accumulator of one distinct aggregate.
struct WHGS_DISTINCT {
  zavlP zavltree;
  WHGS_DISTINCT_ZTENTRY* entry;
  PS_FuncTypes_t func;
  double count;
  double sum;
  bool sumfpe;
  double uss;
  bool ussfpe;
  int32_t ztkeylen;  // the value's length rounded up to a multiple of 4
  int32_t off;       // place of the result in the resolved row
  int32_t colidx;    // select-list index
  WHGS_KEYDESC* keypart;
};
typedef WHGS_DISTINCT whgs_distinct_t;

// ------------------------------------------------------- node pool, bins
// An area of node memory.  A thread's first area is the record in its
// thread record; every further area carries its record at its start.
struct WHGS_ZTALLOC {
  char* bufptr;
  char* curptr;
  int32_t size;
  int32_t n_allocated;
  WHGS_ZTALLOC* next;
};

struct WHGS_ZTPOOL {
  pthread_mutex_t lock;  // over the counters and the memory pool
  XMPOOL* mpool;
  int32_t max_osa;  // extra areas the pool may hand out in all
  int32_t n_osa;    // extra areas handed out
  int32_t osa_sz;   // bytes of an extra area
  bool dynamic;     // any thread may take all areas
  bool lockmade;
  int32_t fasz;  // bytes of a thread's first area
};

struct WHGS_PTHREAD;

// A run of sorted group records in a thread's spill file (currow -1: the
// thread's tree in memory).
struct WHGS_BIN {
  WHGS_PTHREAD* thr_handle;
  int64_t startfpos;
  int32_t currow;
  int32_t lastrow;
  char* inbuf;
  int32_t maxinbufrows;
  int32_t curinbufrow;
  WHGS_BIN* next;
};

// The record of one evaluation thread.
struct WHGS_PTHREAD {
  WHGS_HANDLE* gsh_handle;
  zavlP zavltree;
  int32_t max_osa;
  int32_t n_osa;
  WHGS_ZTALLOC ztalist;
  WHGS_ZTALLOC* curztap;
  AVLTREE* entry;    // a node taken and not yet in the tree
  int32_t nrows;     // groups in the tree
  int32_t nflushes;  // bins spilled
  DA_FD* binfid;     // spill file, or null
  int64_t filepos;   // where the next bin goes
  WHGS_BIN* binhead;
  WHGS_BIN* lastbin;
  char* outbuf;        // spill output buffer of outbufsz bytes
  int32_t iobufrows;   // records per output buffer, at least 1
  bool allow_excp;     // the fault hook may absorb this thread's faults
  bool excp_occurred;  // the last tested operation overflowed
  bool initialized;
  int32_t thrindx;
  double count;  // rows counted in metascan mode
  int32_t spill_seqno;
  int32_t outbufsz;
  DA_FDSTR* binfstr;  // the spill file's request (paths), or null
  char binname[80];
  // Not in the record as first laid out: the thread's groups in a hash
  // table of their keys (open addressing, linear probing, at most half
  // full; `memomask` + 1 slots, a power of two).  The groups are put in key
  // order only where the order is needed: when they are spilled and when
  // they are delivered (whgssortgroups, which leaves them sorted at the
  // front of the table; whgsorder also links them by rlink from
  // `zavltree`, which otherwise stays null).
  AVLTREE** memo;
  int32_t memomask;
  // Rows are folded a batch at a time (at most `batchrows` rows): their
  // keys (`batchrows` * ztkey_len bytes), the keys' hashes, each row's
  // group data area and whether the row made its group, in one block.
  int32_t batchrows;
  char* batch;
};
typedef WHGS_PTHREAD whgs_thread_t;

// Delivery callback (rows, number of rows, layout, callback data): a
// buffer of records, each `key_size` bytes of sort key (0 when unsorted)
// then the delivered row (`proj_len` bytes; `aux_size` may be larger by
// the sort record's pad, so records lie key_size + aux_size apart).  A
// non-zero answer stops the delivery and is returned.
typedef int (*whgs_storefp_t)(void* rows, int nrows, SR_PARMS* parms, void* cbdata);

// ------------------------------------------------------------- the handle
struct WHGS_HANDLE {
  DA_FID* fid;
  double missing;  // "."
  char* rowbuf;
  char* rslvbuf;
  char* msgbuf;  // whgsmsg's text, msgcap bytes
  int32_t ngrpby;
  WHGS_KEYDESC* grpby;
  int32_t ncntdgrpby;
  WHGS_DISTINCT* dstnctp;
  XMPOOL* dstnctmpool;
  int32_t ntotcols;
  int32_t nusedcols;
  int32_t nmaincols;
  int32_t nprojcols;
  WHGS_COL* cols;
  SQLOP* havtree;
  WHGS_ZTPOOL ztpool;
  int32_t ztkey_len;
  int32_t ztkey_grpby_len;
  int32_t ztdata_len;
  int32_t proj_len;
  whgs_storefp_t storefp;
  void* cbdata;
  int32_t nrecsout;
  std::atomic<int32_t> flags;  // WHGS_F_*
  int32_t nthreads;
  WHGS_PTHREAD* thrd_data;
  wh_env_t whenv;
  XF_ENV xfenv;
  SKB_KEY skb;
  WHGS_IDXSCAN* idxscanp;
  int32_t msgcap;    // bytes of msgbuf
  int32_t rowneed;   // a row must hold this many bytes (columns read)
  int32_t nodesize;  // bytes of a group-tree node
};
typedef WHGS_HANDLE whgs_handle_t;

// Handle flags.
#define WHGS_F_EXCP 0x1     // some column met an overflow or underflow
#define WHGS_F_NOGROUP 0x2  // the merge has read no group yet
#define WHGS_F_FMTGRP 0x4   // formatted grouping
#define WHGS_F_SORT 0x8     // delivered rows are sorted
#define WHGS_F_XCODE 0x10   // character values need transcoding
#define WHGS_F_SKB 0x20     // the sort-key builder is initialised
#define WHGS_F_ROWCNT 0x40
#define WHGS_F_ALLIDX 0x80
#define WHGS_F_IDXRANGE 0x100
#define WHGS_F_IDXONLY 0x200
#define WHGS_F_METASCAN 0x400  // accumulation only counts rows
#define WHGS_F_JOIN 0x800
#define WHGS_F_HAVOWNED 0x1000  // the HAVING tree is the caller's
#define WHGS_F_MSPLANNED 0x2000
// Not in the table of the handle's flags: the delivery has run (the trees,
// bins and buffers are spent).
#define WHGS_F_DELIVERED 0x4000

// One statistics scan of an index, in the handle's list (made by the
// metascan planner; its character minimum and maximum are owned).
struct WHGS_IDXSCAN {
  int32_t nvar0;
  DA_KEYSTR* keystrp;
  IX_GSCAN gscan;
  WHGS_IDXSCAN* next;
};
typedef WHGS_IDXSCAN whgs_idxscan_t;

// Thread-specific key of the thread records (created by gsinit).
extern pthread_key_t WHGSTHRKEY;
extern bool WHGSTHRKEY_MADE;

// Size of a thread's first area and of a spill output buffer.
#define WHGS_AREA0 65536
#define WHGS_OUTBUF 65536
// Initial room of whgsmsg's text; it grows as needed.
#define WHGS_MSGBUF 65536
// The errmsg text buffer.
#define WHGS_ERRMSG 128
// Largest group record (key and data area) a plan may make.
#define WHGS_MAXREC (16 * 1024 * 1024)
// Largest number of select, GROUP BY or ORDER BY entries.
#define WHGS_MAXCOLS 65536

// Spill file prefix.
#define WHGS_SPILLPREFIX "ryxopgb"

extern "C" {

// ----------------------------------------------------------- global state
// Start and end of the grouped-aggregation globals (the thread key); 0 or
// a status.
int32_t gsinit(void);
int32_t gsterm(void);

// ------------------------------------------------------- handle and plan
hs_int32_t whgsinit(hs_nlsenv_t* targenv, DA_FID* fid, GS_MainRec_t* mainrec, GS_ColDesc_t* coldesc,
                    int32_t* grpbycols, int32_t* ordrbycols, void* havclause, int64_t havlen,
                    int32_t maxthreads, WHGS_HANDLE** gshandle, char** errmsg, int32_t gsflags);
hs_int32_t whgsvtinit(hs_nlsenv_t* targenv, GS_MainRec_t* mainrec, GS_ColDesc_t* coldesc,
                      int32_t nvars, DA_NAMESTR* vars, int32_t* grpbycols, int32_t* ordrbycols,
                      void* havclause, int64_t havlen, int32_t maxthreads, WHGS_HANDLE** gshandle,
                      char** errmsg);
// The builder both call.  `havclause` is the transport form of HAVING,
// read within its `havlen` bytes (the bytes received), or with main flag
// 0x40 an operator tree (`havlen` not read).  Every count, column number and offset of the caller's
// records is checked: what cannot be served is 0x80000601 with a text in *errmsg (a 128-byte buffer
// the caller frees with free()).
hs_int32_t whgs_internal_init(hs_nlsenv_t* targenv, DA_FID* fid, GS_MainRec_t* mainrec,
                              GS_ColDesc_t* coldesc, int32_t* grpbycols, int32_t* ordrbycols,
                              void* havclause, int64_t havlen, int32_t maxthreads, int32_t nvars,
                              DA_NAMESTR* vars, WHGS_HANDLE** gshandle, char** errmsg,
                              int32_t gsflags);
// The used column with this function and analysis column, appended when
// there is none; null when the column table is full.
WHGS_COL* whgsgetcol(WHGS_HANDLE* gsh, PS_FuncTypes_t func, DA_NAMESTR* nstr);
hs_int32_t whgsinfo(WHGS_HANDLE* gshandle, int32_t* row_len);
hs_int32_t whgsinfocols(WHGS_HANDLE* gshandle, int32_t* ncols, int32_t* nproj);
hs_int32_t whgsinfocoldesc(WHGS_HANDLE* gshandle, int32_t icol, GS_ColDesc_t** coldesc);
hs_int32_t whgsfree(WHGS_HANDLE* gshandle);
// Readies a handle for another read of the same summary, its delivery run,
// stopped or not begun: the groups, spill files, distinct values,
// overflow marks and notes of the last read go; the plan (columns, keys,
// HAVING, what the WHERE planner marked) stays.  No thread may be
// aggregating or delivering meanwhile.  0, or 0x80000603 for no handle.
hs_int32_t whgsrenew(WHGS_HANDLE* gshandle);
hs_int32_t whgsabort(WHGS_HANDLE* gshandle);
// The warnings and notes of a finished summary (owned by the handle), or
// null and 0.
hs_int32_t whgsmsg(WHGS_HANDLE* gshandle, char** msgbuf, int32_t* msglen);
// Name and code of an aggregate (mode 1 or 4: name to code, 4 also writes
// the canonical name; mode 2: code to name).
int PSaggrfunc(char* name, PS_FuncTypes_t* ftp, int mode);

// ------------------------------------------------------ overflow and stats
int whgs_mul_exception(double val1, double val2);
int whgs_div_exception(double nrator, double drator);
double whgs_calc_stat(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* col, double count, double sum,
                      double uss, int sumexcp, int ussexcp);
void whgssetallowexcp(WHGS_PTHREAD* thrp, int excpflag);
// The SIGFPE hook: 1 when the calling thread's grouped aggregation takes
// the fault (its record is armed), else 0.  Async-signal-safe.
int whgsfpexc(void);
// The sum test: a + b, or 0 with `excp_occurred` of thr set when the true
// sum lies outside the doubles.
double whgs_sum(WHGS_PTHREAD* thr, double a, double b);
// The sum test itself, inline for the fold's loops: true with a + b in
// *r, false (and 0) when the true sum lies outside the doubles.
inline bool whgs_sum_fits(double a, double b, double* r) {
  const double top = 1.7976931348623157e308;
  bool over = a >= 0 ? b > top - a : b < -(top - (a < 0 ? -a : a));
  *r = over ? 0 : a + b;
  return !over;
}
// The square test: x * x, or 0 with `excp_occurred` set on overflow.
double whgs_square(WHGS_PTHREAD* thr, double x);
// Marks an overflow of a column: math_excep, handle flag 0x1, and clears
// `excp_occurred` of thr (may be null).
void whgs_mark_excp(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* col);
// Makes thr the calling thread's record for the fault hook (null: none);
// returns the one before.
WHGS_PTHREAD* whgsthrset(WHGS_PTHREAD* thr);
// 1 when the number is a missing value (top 16 bits all ones).
int whgs_ismiss(double v);

// ------------------------------------------------------------ accumulation
hs_int32_t whgsaggr(WHGS_HANDLE* gshandle, int32_t thrd_index, const char* obs_buf, int32_t obs_len,
                    int32_t num_obs);
hs_int32_t whgsthrinit(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, int32_t thridx);
hs_int32_t whgsbldkey(WHGS_HANDLE* gsh, int grpby, WHGS_KEYDESC* keydescp, int32_t ndesc,
                      const char* data, int32_t buf_len, char* key_buf);
hs_int32_t whgs_do_minmax(WHGS_HANDLE* gsh, WHGS_COL* col, const char* srcp, char* dstp,
                          int is_new_dst);
hs_int32_t whgsztpoolinit(WHGS_HANDLE* gsh, int32_t flags);
void* whgsztpoolget(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp, int32_t size);
hs_int32_t whgsztpoolr(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp);
// Gives back what a thread record holds outside the handle's blocks: its
// extra node areas, group table, batch block and spill output buffer
// (large ones are kept for the next request, see hskeepget).
void whgsthrfree(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp);
hs_int32_t whgsflush(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr);
// Puts the thread's groups in key order (the order of their key words as
// unsigned 32-bit numbers, as the group trees had it) as a list from
// thr->zavltree linked by rlink, and empties the hash table.
void whgsorder(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr);
// Puts the thread's groups in that order at the front of its hash table
// (the other slots empty) and returns how many there are; the table is
// no hash table again until its first slots are cleared.  Who reads the
// nodes in this order fetches the node WHGS_LISTAHEAD places on early:
// they lie all over the thread's areas.
int64_t whgssortgroups(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr);
// Builds the group keys of n rows, `obs_len` bytes apart, at `keys`
// (ztkey_len bytes each) exactly as whgsbldkey builds each; 0 or the
// status of the first row whose key cannot be built (*nbuilt: the rows
// built before it).
hs_int32_t whgsbldkeys(WHGS_HANDLE* gsh, const char* rows, int32_t obs_len, int32_t n, char* keys,
                       int32_t* nbuilt);
#define WHGS_LISTAHEAD 16
#define WHGS_PREFETCH_NODE(n, reclen)                                         \
  do {                                                                        \
    const char* pf_ = (const char*)(n);                                       \
    const int64_t pfend_ = (int64_t)sizeof(AVLTREE) + (int64_t)(reclen);      \
    for (int64_t pfo_ = 0; pfo_ < pfend_ && pfo_ < 256; pfo_ += 64)           \
      __builtin_prefetch(pf_ + pfo_);                                         \
  } while (0)

// -------------------------------------------------- merge and delivery
// Merges every thread's bins and tree, resolves each group (final
// statistics, HAVING) and delivers the rows through storefp, sorted when
// handle flag 0x8 is set; a summary without GROUP BY over no rows (and
// without HAVING) delivers one row.  Once per read (whgsrenew readies the
// handle for the next), on one thread after
// the evaluation threads have ended; a failure of a reader, the sort or
// the callback stops the delivery with its status (rows delivered stay
// delivered).
hs_int32_t whgsgetr(WHGS_HANDLE* gshandle, whgs_storefp_t storefp, void* cbdata);
// The merge's run reader over one WHGS_BIN: the record length with *rowpp
// at the next record (its key in byte form), 0 at the bin's end, or the
// status of a failed read (-1 for a bin cut short).
int whgsreadbin(void* arg, char** rowpp);
hs_int32_t whgsmerge(sr_runfp_t fetch, void* fetch_data, WHGS_HANDLE* gsh);
// Folds a partial data area into the group's.
hs_int32_t whgsaggrow(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, char* aggrow, const char* src);
// Collects the distinct values of a merged record (key in byte form).
hs_int32_t whgs_do_distinct(WHGS_HANDLE* gsh, const char* rec);
// Resolves the group record `row` into a delivered row at `bin`; a row
// that passes HAVING counts in *n_recs.
hs_int32_t whgsresolvegrp(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, char* row, char* bin,
                          int32_t* n_recs);
// The store callback of the sort of delivered rows.
int whgsstore(sr_runfp_t fetch, void* fetch_data, void* gshandle);

// -------------------------------------------------------------- metascan
// Called by the handle builder with the main flags when its caller asks
// for it: sets flags 0x40 (a row count) and 0x80 (every aggregate from
// index statistics) when the summary can be answered so.
void whgsprepmetascan(WHGS_HANDLE* gsh, int32_t gsflags);
// The statistics scan of the column's analysis column, found or made (1),
// or 0 when no usable index serves it.
int whgsgetindex(WHGS_HANDLE* gsh, WHGS_COL* col, WHGS_IDXSCAN** spp);
// Asked by the WHERE planner with the read's grouping handle once the
// clause is split: 1 when the summary will be answered by metascan (with
// EVAL5 set in the plan's call_flags when the index ranges of the clause
// give the statistics), else 0.
int whgsplanmetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle);
// 0 when the index tree is a single predicate on column nvar0.
hs_int32_t resolve_var(SQLOP* tree, int32_t nvar0);
// At read start, with the planned WHERE (or none), the open table and the
// WHERE's method flags: *is_mscan 1 when the summary comes from
// statistics (then the read only counts rows, whgsaggr adding them up).
hs_int32_t whgsismetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle, DA_FID* mfid,
                          int32_t whflags, int32_t* is_mscan);
// The summary row from the statistics, delivered in place of the merge.
hs_int32_t whgsdometascan(WHGS_HANDLE* gsh, WHGS_PTHREAD* excpthr);

}  // extern "C"
