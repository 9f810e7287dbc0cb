// The parallel and star joins (ssql/src/parallel/): the parallel join with its
// Modulo, Range and Merge methods and its grouped form, the parallel
// group-select, and the star join (sqlstarint.h); each has a planner's check
// and executor steps that run worker threads.
//
// The parallel join of two tables: records shared by its check, set-up,
// readers, methods and step.
//
// Threads: the statement's thread runs the check, the set-up and the step;
// one driver thread and `nthreads` join threads do the reading and joining.
// They meet only in buffer pools (hsbmc.h) and under these locks:
//   worklock  `next` (the slice or unit counter), taken by the driver
//             around the start of every join thread; the shared predicate
//             trees of the Range and Modulo methods (`wh`, `op`, `rngwh`)
//             and every hand-over of them to a table (xowset);
//   scanlock  with `scansdone`: the round barrier of the Modulo method
//             (`work_done`, `thrds_waiting`, `modround`);
//   initlock  with `initdone`: the start-up hand-shake of the Merge method
//             (lock order: worklock, then initlock);
//   mrglock   with `mrgcond`: `mrgthrds`, `mrgbufdone`, `outrmrgbuf`;
//   loglock   the queue of log lines of the join's threads (PllJLogger),
//             which the statement's thread hands to its own print hook
//             (PlljFlushLog): that hook is the statement's and is called
//             on the statement's thread only;
//   gcblock   of the statement: data-set option parsing.
// `globrc` and `flags` are read and written only with atomic operations:
// the first failure wins (compare-exchange from 0).  Everything else in a
// thread block belongs to its thread.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hsbmc.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "yp.h"

struct XO_FID;
struct XV_GET;
struct IX_JRNGDEF_T;
struct IX_JRNGINF;
struct DA_FD;
struct DA_FDSTR;
struct SQXPLLJ;
struct SQXJPLLTCB;
struct SQXJPLLTINF;
struct WHGS_HANDLE;

enum sqlpllj_t : int32_t { SQLPLLJ_NONE = 0, SQLPLLJ_RANGE = 1, SQLPLLJ_MERGE = 2, SQLPLLJ_MODULO = 3 };

typedef int32_t (*pllj_init_t)(SQXPLLJ* sqxpll, int32_t concurrency);
typedef void* (*pllj_thread_t)(void* arg);
typedef void (*pllj_fin_t)(SQXPLLJ* sqxpll);
typedef int32_t (*pllj_getn_t)(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof);
typedef int32_t (*pllj_readn_t)(SQXJPLLTCB* tcbp, SQXJPLLTINF* jtinfp);

// Bits of SQXPLLJ.flags.
#define PLLJ_COUNTONLY 0x1
#define PLLJ_INNER 0x4
#define PLLJ_FULL 0x8
#define PLLJ_ONESIDED 0x10
#define PLLJ_RECORD 0x20
#define PLLJ_REWOUND 0x40
#define PLLJ_QUIET 0x80

// Bits of SQLPLLJTBL.jtblflgs.
#define PLLJ_TBL_ORDERED 0x1
#define PLLJ_TBL_UNVERIFIED 0x4

// Bits of SQXJPLLTINF.tblflgs.
#define PLLJ_TI_STORED 0x1
#define PLLJ_TI_KEPT 0x2
#define PLLJ_TI_CHECK 0x4
#define PLLJ_TI_FIRST 0x8

#define PLLJ_EOD 65537  // the end of a row stream, not a failure
#define PLLJ_RC_NOMEM ((int32_t)0x80010003)
#define PLLJ_RC_INTERNAL ((int32_t)0x8001000f)

struct SQLJPLLKEY {
  int32_t getnkeyoff;  // in the row as delivered
  int32_t rbufkeyoff;  // in a group-buffer row
};
typedef SQLJPLLKEY sqljpllkey_t;

struct SQLPLLJCOLMAP {
  int32_t tblidx;
  int32_t offset;   // in that table's selected row
  int32_t projoff;  // in the joined row
  int32_t len;
};
typedef SQLPLLJCOLMAP sqlplljcolmap_t;

struct SQLPLLJTBL {
  SQLSYM** jsympp;    // njvar key columns, in key order
  int32_t selrowlen;  // the selected row: the source's projection list
  int64_t nobs;       // rows at set-up; negative when unknown
  int32_t jtblflgs;
  SQLOP* wh;          // predicate of the Range and Modulo methods
  SQLOP* op[2];       // its literal leaves that change per unit
  SQLOP* ownwh;       // the source's own WHERE as the table engine takes it
  SQLOP* land;        // LAND of the unit predicate and ownwh (null without ownwh)
  SQLOP* unit[4];     // the method's alternative unit predicates (see its file)
  int32_t rngidx;     // Range: this table's entry in the join index's ranges
  char libref[8];     // the table's library: the statement's default one when unnamed
  char* con_str;
  char* phs_name;
  int32_t phs_len;
  pllj_getn_t getn;
  pllj_readn_t readn;
  // The source as the check left it: the SRC node, its TABL leaf and
  // data set, and its projection list resolved to columns with their
  // offsets in the selected row.
  SQLOP* src;
  SQLOP* tabl;
  SQLDS* ds;
  int32_t ncols;
  SQLSYM** cols;
  int32_t* coloff;
};
typedef SQLPLLJTBL sqlplljtbl_t;

struct SQXJPLLTINF {
  char libref[8];
  XO_FID* xofid;
  XV_GET* xvid;
  int64_t startobs, endobs;
  int32_t tblflgs;
  int32_t rowlen;
  SQLJPLLKEY* jkeyp;
  char* rowp;
  char* rbuf;
  int32_t maxrows;
  int32_t rbufrows;
  int64_t totrows;
  char* verbuf;
  int32_t verbufl;
  int32_t eof;
  DA_FD* binfd;
  DA_FDSTR* binfstr;
  int64_t filepos;
  int32_t nspills;
  int32_t lastspillrows;
  int64_t getncnt, readncnt;
};
typedef SQXJPLLTINF sqxjpll_tinf_t;

struct SQXJPLLTCB {
  SQXPLLJ* sqxpll;
  HSBMBUF* prodbuf;
  pthread_t tid;
  int32_t running;  // tid names a thread not yet joined
  int32_t started;  // the thread has done its start-up (Merge method)
  int32_t mrgeof;   // the cursor has met the end of the outer rows
  int64_t round;    // the outer-buffer round the cursor reads
  int32_t thrdidx;
  int32_t thrdrc;
  int32_t spill_seqno;
  double cntstar;
  SQXJPLLTINF tinf[2];
  HSBMBUF mrgbuf;
  int32_t putrdy, njoin, nproj, getfree;
  // Figures of the last run (Range and Modulo): units joined, units
  // skipped, rounds waited at the barrier, nanoseconds busy.
  int32_t units, skipped, waits;
  int64_t busyns;
};
typedef SQXJPLLTCB sqxjplltcb_t;

struct SQXPLLJ {
  pllj_init_t plljinit;
  pllj_thread_t plljdriver;
  pllj_thread_t plljoin;
  pllj_fin_t plljdrvrfin;
  pthread_mutex_t loglock;
  void* qvlogarg;
  int (*qvlogger)(void* arg, long ccon, char* buf, long blen);
  char* logq;         // queued lines: {long ccon, long blen, blen bytes} each
  int64_t logqlen, logqcap;
  int32_t logpending;  // atomic: lines wait in logq
  sqlpllj_t kind;
  IX_JRNGDEF_T* rng;  // the join index's ranges (Range method)
  pthread_mutex_t worklock;
  int32_t next;
  int32_t nunits;
  SQLPLLJTBL tbl[2];
  pthread_mutex_t scanlock;
  int32_t thrds_waiting;
  int32_t work_done;
  pthread_cond_t scansdone;
  int64_t modround;  // barrier releases so far (guards the wait)
  int32_t modstop;   // a thread left early: nobody waits for a round any more
  pthread_mutex_t initlock;
  pthread_cond_t initdone;
  pthread_mutex_t mrglock;
  int32_t mrgbufdone;
  int32_t mrgthrds;
  pthread_cond_t mrgcond;
  int32_t outrmrgidx, innrmrgidx;
  HSBMC* outrmrgbmc;
  HSBMBUF* outrmrgbuf;
  int32_t outrmrgrows;  // rows per outer buffer (the pool is made again on a restart)
  int64_t mrground;     // outer-buffer rounds completed (guards the barrier wait)
  int32_t order[2];
  SQL_GCB* gcb;
  uint32_t flags;   // atomic
  int32_t lrjidx;
  int32_t njvar;
  SQLOP* join;
  pthread_t plljtid;
  int32_t drvrunning;
  int32_t globrc;   // atomic
  // The strings of the recorded failure's message (atomic; `failsubsset`
  // says they were stored), for the statement's thread that reports it.
  XRSUBS* failsubs;
  int32_t failsubsset;
  int32_t nthreads;
  uint64_t sortsize;
  int32_t buffac;
  HSBMC* bmc;
  int32_t bufrowlen, bufmaxrows, bufnbuffs;
  HSBMBUF* conbuf;
  HSBMBUF** conbufuse;
  SQXJPLLTCB* tcbp;
  SQXJPLLTCB* drvtcb;  // the Merge driver's own block
  int32_t nprojcols;
  SQLPLLJCOLMAP* map;
  void* defmactbl;
  int32_t defmactbll;
  double count;
  SQLOP* xfmwh;
  int32_t congetrdycnt, conputfreecnt;
  int32_t locks;  // which of the locks above exist (PLLJ_LK_*)
  // Figures of the last run, for tests and the benchmark.
  int64_t barrierwaits;  // outer-buffer rounds a join thread waited for
  int64_t spillbytes;    // bytes written to spill files
  // The grouped form (the XPJN step): the join threads aggregate their
  // result buffers into `gshdl`, each with its thread index; the finish
  // routine delivers the groups into `gsbmc`, which the step reads.
  WHGS_HANDLE* gshdl;
  HSBMC* gsbmc;
  HSBMBUF* pgbbuf;  // the buffer the finish routine fills
  int32_t gsrowlen, gsmaxrows, gsbufnbuffs;
  SQLOP** xfmwhthr;  // one copy of `xfmwh` per join thread when it keeps per-node state
  char* pgbrow;      // count-only with a post-join filter: one joined row per thread
};
typedef SQXPLLJ sqxpllj_t;

#define PLLJ_LK_WORK 0x1
#define PLLJ_LK_LOG 0x2
#define PLLJ_LK_INIT 0x4
#define PLLJ_LK_MRG 0x8
#define PLLJ_LK_SCAN 0x10

// ------------------------------------------------------------ check
int32_t PlljValidateEquij(SQL_GCB* gcb, SQLOP* equij, SQLSYM** sympp);
void SQLpllj_free(void* plljhdl);

// ------------------------------------------------------------ set-up
int32_t InitPllj(SQXPLLJ* sqxpll);
int PllJLogger(void* arg, long ccon, char* buf, long blen);
// On the statement's thread: hands the queued lines to its print hook;
// with `release` also frees the queue.
void PlljFlushLog(SQXPLLJ* sqxpll, bool release);
void Plljointrace(SQXPLLJ* sqxpll, int32_t rc, const char* file, int32_t lno);
// The thread count the set-up asks of the method: CONCURRENCY when
// positive (at most 64), else half the processors when that is above 2,
// else 2.
int32_t PlljThreads(int32_t concurrency, int32_t ncpu);
// Rows per result buffer for a joined row of `rowlen` bytes.
int32_t PlljBufRows(int32_t rowlen);
// Usable processors: the online ones (GetNumCPU), within the affinity
// mask and the cgroup's CPU quota.
int32_t PlljUsableCPU(void);

// ------------------------------------------------------------ atomics
int32_t PlljGlobrc(SQXPLLJ* p);
// Records `rc` as the join's failure unless one is recorded; the failure
// in force.
int32_t PlljFail(SQXPLLJ* p, int32_t rc);
// As PlljFail, true only for the call that recorded it (the one that
// writes the join's failure message).
bool PlljRecordFailure(SQXPLLJ* p, int32_t rc);
// On the statement's thread, before it reports the recorded failure: that
// failure's message strings become this thread's (its own older ones
// would name another table); nothing when none is recorded.
void PlljFailureStrings(SQXPLLJ* p);
// Records `rc` (< 0) as the join's failure with this thread's message
// strings unless one is recorded: true for the call that recorded it, else
// the recorded status in `recorded`.
bool PlljFirstFailure(SQXPLLJ* p, int32_t rc, int32_t* recorded);
// Drops the strings of an earlier run's failure.
void PlljDropFailureStrings(SQXPLLJ* p);
uint32_t PlljFlags(SQXPLLJ* p);
void PlljSetFlags(SQXPLLJ* p, uint32_t bits);
void PlljClearFlags(SQXPLLJ* p, uint32_t bits);

// ------------------------------------------------------------ units
// The first result buffer of a unit method's thread (none for a count-only
// join): 0 with *stop set when the pool has ended, or the failure.
int32_t PlljFirstBuffer(SQXPLLJ* p, SQXJPLLTCB* t, bool* stop);
// The next unit for a thread to take, or -1 when every unit is taken.
int32_t PlljNextUnit(SQXPLLJ* p);

// ------------------------------------------------------------ readers
int32_t PllJoinConnect(SQXPLLJ* sqxpll, int32_t tblidx, char* libref);
// The libref of data set `ds` as the calling thread knows it: a table named
// without its library (a blank or empty libref) is in the thread's default
// library, whose name join threads need to assign it.
void PlljLibref(const SQLDS* ds, char* libref);
int32_t PllJoinOpenTbl(SQXJPLLTCB* tcbp, int32_t tblidx, uint64_t sortsize);
int32_t PllJoinCloseTbl(SQXJPLLTINF* jtinfp);
int32_t PllJoinGetRbuf(SQXPLLJ* sqxpll, SQXJPLLTINF* jtinfp, SQLPLLJTBL* jtblp);
// The next row of a table as the engine delivers it, without the order
// check: 0 (the row at ti.rowp, or *eof set at the end) or the status.
int32_t PllJoinRawGetn(SQXPLLJ* p, SQXJPLLTINF& ti, int32_t* eof);
int32_t PllJoinTblGetn(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof);
int32_t PllJoinTblReadn(SQXJPLLTCB* tcbp, SQXJPLLTINF* jtinfp);
int32_t PllJoinValidateOrd(SQXJPLLTCB* tcbp, int32_t tblidx);
int32_t PllJoinCompareKeys(SQXJPLLTCB* tcbp);
int32_t PllJoinNullRow(SQXJPLLTCB* tcbp, int32_t tblidx);
int32_t PllJoinFillTblBuf(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof);
int32_t PllJoinFlushTblBuf(SQXJPLLTCB* tcbp, int32_t tblidx);
int32_t PllJoinProjectCols(SQXPLLJ* sqxpll, SQXJPLLTCB* tcbp);
int32_t PllJoinPostBuffer(SQXPLLJ* sqxpll, SQXJPLLTCB* tcbp);
int32_t PllJoinMerge(SQXJPLLTCB* tcbp);
void PllJoinClnupThrd(SQXJPLLTCB* tcbp);
// Compares two keys of one column kind in the join's order: negative,
// 0 or positive.  `type` 1 numeric (`len` bytes, 8 or fewer), else
// character.
int32_t PlljCompareKey(SQXPLLJ* sqxpll, int32_t type, const char* a, int32_t la, const char* b, int32_t lb);
// Installs the join's print hook and the floating-point traps on a
// thread of the join.
void PlljThreadStart(SQXPLLJ* sqxpll);
// Starts a thread of the join through the thread service (control-block
// flags 22; a caller without a pool of its own gives the thread one):
// 0 or the service's status.
int32_t PlljStartThread(pllj_thread_t rtn, void* arg, pthread_t* tid);

// ------------------------------------------------------------ Merge method
int32_t PllJoinMrgInit(SQXPLLJ* sqxpll, int32_t concurrency);
void* PllMrgDriver(void* arg);
void* PllJoinMrg(void* arg);
int32_t PllJoinOutrTblGetn(SQXJPLLTCB* tcbp, int32_t tblidx, int32_t* eof);
int32_t PllJoinOutrTblReadn(SQXJPLLTCB* tcbp, SQXJPLLTINF* jtinfp);
// The row window of slice `k` of `nslices` over `nobs` inner rows.
void PlljSlice(int64_t nobs, int32_t nslices, int32_t k, int64_t* startobs, int64_t* endobs);
// Makes (again) the outer-row pool of the Merge method: 0 or 0x80010003.
int32_t PlljMrgPool(SQXPLLJ* sqxpll);

// ------------------------------------------------------------ Range method
enum pllj_preval_t : int32_t { PLLJ_PREVAL_UNKNOWN = 0, PLLJ_PREVAL_TRUE = 1, PLLJ_PREVAL_FALSE = 2 };
int32_t PllJoinRngInit(SQXPLLJ* sqxpll, int32_t concurrency);
void* PllJoinRange(void* arg);
int32_t Preevaluate(SQL_GCB* gcb, SQLSYM* jsym, SQLOP* tree, IX_JRNGINF* rngp, int32_t tblidx,
                    pllj_preval_t* state);
// The join-index probe of the check: the ranges of the two tables' join
// index in statement memory, or null (no index, or another reason traced
// under _PLAN); *stale set when an index exists that no longer matches.
IX_JRNGDEF_T* PlljProbeIndex(SQL_GCB* gcb, SQLOP* tabl0, SQLSYM* col0, SQLOP* tabl1, SQLSYM* col1, bool* stale);
// The table engine's form of a column: a NAME leaf of its number, name,
// length and place.
SQLOP* PlljNameLeaf(SQL_GCB* gcb, SQLSYM* sym);
// The source's own WHERE in the table engine's form; null when it has
// none.  PlljOwnWhereOk: whether every node of it is one the table engine
// takes (the check declines a table whose WHERE is not).
SQLOP* PlljOwnWhere(SQL_GCB* gcb, SQLOP* src);
bool PlljOwnWhereOk(SQLOP* where, SQLDS* ds);

// ------------------------------------------------------------ Modulo method
int32_t PllJoinModInit(SQXPLLJ* sqxpll, int32_t concurrency);
void* PllJoinModulo(void* arg);
// Units and threads of the Modulo method for PLLJMAGIC `magic` (its low
// 16 bits) and the thread count `concurrency`.
void PlljModFigures(int32_t magic, int32_t concurrency, int32_t* nunits, int32_t* nthreads);
// Sort memory of one table read: srmemsize() / (2 x threads), at least
// 32 MiB.
uint64_t PlljSortShare(int32_t nthreads);

// ------------------------------------------------------------ step
void* PllDriver(void* arg);
void PllJoinDrvrFin(SQXPLLJ* sqxpll);
// Clears the state of a run and sets the join type of `op` (flags,
// `lrjidx`), the finish routine and the result-buffer factor.
void PlljPrepareRun(SQXPLLJ* sqxpll, SQLOP* op, pllj_fin_t fin, int32_t buffac);

// ------------------------------------------------------------ grouped form
// The last result buffer of a join thread: aggregated (grouped form) or
// put on the ready queue.  0, the pool's end code or a status.
int32_t PllJoinPostLast(SQXPLLJ* sqxpll, SQXJPLLTCB* tcbp);
// The post-join filter a join thread evaluates.
SQLOP* PlljPostFilter(SQXPLLJ* sqxpll, const SQXJPLLTCB* tcbp);
int32_t BuildXsym(SQLOP* join);
int32_t Pllj_xfmwh(SQXPLLJ* sqxpll, SQLOP* tree, SQLOP** newtree);
void PllJoinDrvrFinPgb(SQXPLLJ* sqxpll);
