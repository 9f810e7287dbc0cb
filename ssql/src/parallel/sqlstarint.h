// The star join: a JOIN of one fact table with three or more sources, each
// dimension joined to the fact table by one equality and at least one of
// them filtered, answered by one XSTJ step whose driver thread reads the
// filtered dimensions first and uses their key values to reach the fact
// table through its indexes.
//
// sqlstarjoin.cpp: the optimizer's offer (sqlstarjoinprep), the checks,
// the planning of the dimensions and the fact access, the error trace.
// sqlstarfix.cpp: the tree rewrite (JOIN -> XSTJ, or FIL over XSTJ).
// sqlstarstep.cpp: the XSTJ step, the driver operations common to the
// strategies, the output rows and the print hook of the join's threads,
// the statement thread's preparation of the trees the threads use.
// sqlstarjdim.cpp: the dimension blocks, their threads and lookups.
// sqlstarcart.cpp, sqlstarinset.cpp: the CARTESIAN and IN-SET drivers.
//
// Memory: the seed copy and the driver state come from the statement pool
// (sqlmem) and live as long as the statement.  Threads: the planner and the
// step run on the statement's thread; the driver thread (and the dimension
// threads it starts) meet the step only in the output buffer pool, and read
// `shutdown` and the statement's `interrupt` with atomic loads.
#pragma once

#include <cstdint>
#include <cstring>
#include <pthread.h>

#include "hsbmc.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqxlmap.h"
#include "sqxstr.h"
#include "vv.h"
#include "xik.h"
#include "yp.h"

struct XO_FID;
struct XV_GET;
struct SQSSSDC;
struct SQSSDQB;

// Statuses of the star join.
#define SQSS_RC_PLAN ((int32_t)0x80040070)    // an inconsistent plan or tree
#define SQSS_RC_THREAD ((int32_t)0x80040079)  // a thread could not be started
#define SQSS_RC_INTERNAL ((int32_t)0x8001000f)
#define SQSS_RC_NOMEM ((int32_t)0x80010003)
#define SQSS_RC_SHORTWRITE ((int32_t)0x80010004)  // a temporary-file write was short
#define SQSS_RC_READ ((int32_t)0x80010009)        // a temporary-file read failed
#define SQSS_RC_STOPPED 1025                  // interrupted, or stopped by jdterm
#define SQSS_RC_EOD 0x10001                   // the end of the rows

// SQL_GCB flags: the statement's note of a star join was written.
#define SQSS_GCB_NOTED 0x4

// The seed of one accepted JOIN node.
struct SQSS {
  SQL_GCB* gcb;
  SQLOP* join;  // the JOIN node; after the rewrite the XSTJ node
  SQLOP* from;
  SQLOP* jcond;  // LAND of the join equalities
  SQLOP* factSrc;
  SQLOP* factTable;
  SQLOP* factWhere;
  void* jdc;  // SQSSJDC of the planned driver
  int64_t fetchrows;
  int32_t npreconds;
  int32_t npostconds;
  int32_t nexpr;
};

// Tuning values.
struct SQSSOPT {
  int32_t sqssbfac;     // rows per output buffer
  int32_t sqssnbuf;     // output buffers
  int64_t sqssdimbuf;   // bytes of a dimension's row buffer
  double sqssprelim;    // unfiltered dimensions up to this many rows: phase 1
  double sqssredfact;
  uint64_t sqsssortsize;  // sort memory shared by the dimension reads
  int32_t sqssnthreads;   // threads shared by the dimension reads
};

enum sqss_strategy_t : int32_t {
  SQSS_PHASE1_NONE = 0,
  SQSS_PHASE1_INSET = 1,
  SQSS_PHASE1_CARTESIAN = 2,
};

struct SQSSJDC;
struct SQSSJDCMT {
  int32_t (*jdinit)(SQSSJDC* jdc, SQLOP* op);
  int32_t (*jdopen)(SQSSJDC* jdc, SQLOP* op);
  int32_t (*jdfetch)(SQSSJDC* jdc, SQLOP* op);
  int32_t (*jdterm)(SQSSJDC* jdc, SQLOP* op);
};

// The driver header; a SQSSSDC begins with it.
struct SQSSJDC {
  SQSSJDCMT mt;
  SQSS* sqss;
  char deflib[8];
  char* def_connstr;
  char* def_phsname;
  int32_t def_phslen;
};

// Bits of SQSSDQB.flags.
#define SQSS_DQB_PHASE1 0x01
#define SQSS_DQB_PHASE2 0x02
#define SQSS_DQB_STRAIGHT 0x10  // phase 1 read straight (stored in key order)
#define SQSS_DQB_THREAD 0x20    // phase 1 read by a dimension thread
#define SQSS_DQB_UNIQUE 0x40
#define SQSS_DQB_NOLOOKUP 0x80

// One dimension.
struct SQSSDQB {
  int32_t (*open)(SQSSDQB* dqb, int32_t flags);
  int32_t (*close)(SQSSDQB* dqb, int32_t flags);
  int32_t (*next)(SQSSDQB* dqb, char** row);
  int32_t (*rewind)(SQSSDQB* dqb);
  SQSSSDC* sdc;
  pthread_t tid;
  int32_t hastid;
  SQLOP* src;
  SQLOP* table;
  SQLOP* where;
  SQLDS* ds;
  SQLOP* dop;
  SQLSYM* dsym;
  SQLOP* fop;
  SQLSYM* fsym;
  SQXSYM* keyxsym;
  char* conn_string;
  char* phs_name;
  int32_t phs_len;
  char libref[8];
  XO_FID* xofid;
  XV_GET* xvid;
  int64_t nobs;
  int64_t ndups;
  int32_t noutcols;
  int32_t flags;
  int32_t jpos;
  int32_t rc;
  XRSUBS* subs;  // the strings of rc's message, taken on the dimension's thread
  int32_t* pshutdown;
  void* spill;
  char* currow;
  char* rowbuf;
  int64_t used;
  int64_t row;
  int64_t nrows;
  int64_t bufsize;
  int64_t rowlen;
  int64_t rowsperbuf;
  XIKEYSTR* dimkey;
  XIKEYSTR* lookupkey;
  char* keybuf;
  XIKSTAT keystat;
  double keyfract;
  int64_t nlookups;
  int64_t nhits;
  char* setbuf;
  XIKEYSTR* factidx;
  // Prepared on the statement's thread before the driver starts.
  SQLOP* test;    // the WHERE clause as the rows are tested here (names placed)
  SQLOP* inset;   // IN-SET: the IN node of this dimension's key values
  int32_t srclen; // bytes of a source row
  int32_t selftest;   // the engine declined the WHERE: the loading thread tests the rows
  int32_t keyordered; // the engine promised rows in key order
  int32_t unsorted;   // IN-SET: keys loaded out of order, repeats dropped after a sort
  int64_t spillbytes; // bytes written to the temporary file
  // Lookups answered from memory: the map once made; lmapafter: the
  // lookups through the index after which it is made (-1: never).
  SQXLMAP* lmap;  // sqxlmap.h
  int64_t lmapafter;
  int32_t lmapkeyoff;  // the join column in a source row
};


struct SQSSJMAP {
  SQSSDQB* dqb;
  SQXSYM* xsym;
};

struct SQSSOMAP {
  SQLOP* table;
  SQXSYM* xsym;
  SQSSDQB* dqb;  // none for the fact table
};

// The driver state.
struct SQSSSDC {
  SQSSJDC jdc;
  SQSSOPT opt;
  SQL_GCB* gcb;
  SQLOP** factvec;
  SQLOP** dimvec;
  SQSSDQB* dqbvec;
  SQSSDQB** dqborder;
  SQSSJMAP* jmap;
  SQSSOMAP* omap;
  char deflib[8];
  char* conn_string;
  char* phs_name;
  int32_t phs_len;
  char libref[8];
  XO_FID* xofid;
  XV_GET* xvid;
  HSBMC* bmc;
  HSBMBUF* prodbuf;
  HSBMBUF* conbuf;
  char* rowbuf;
  int32_t nconds;
  int32_t npreconds;
  int32_t npostconds;
  int32_t nbitmaps;
  int32_t nthreads;
  int32_t ndimkeys;
  int64_t crossrows;
  int64_t factprobes, facthits, joinrows, numsorted;
  double fractbase;
  int32_t shutdown;  // atomic accesses only
  pthread_mutex_t loglock;
  int32_t haslock;
  void* qvlogarg;
  xppmfp_t qvlogger;
  sqss_strategy_t strategy;
  pthread_t drvtid;
  int32_t hasdrv;
  vv_thrrtn_t drvfunc;
  XIKEYSTR* best_index;
  int32_t best_maxpart;
  XIKEYSTR* keystr;
  char *minkey, *maxkey, *savekey, *minseed, *maxseed;
  int64_t memsize;  // bytes of the block that holds the state and its arrays
  // Prepared on the statement's thread before the driver starts.
  SQLOP* facttest;    // the fact table's WHERE as its rows are tested here
  SQLOP* factclause;  // IN-SET: the clause handed to the fact table's engine
  SQLOP* clauseland;  // its AND node (none for a lone IN node)
  int32_t factself;   // IN-SET: the engine declined the clause, rows tested here
  int32_t factrowlen; // bytes of a fact source row
  int64_t spillbytes; // temporary-file bytes of all dimensions
  // The strings of the driver's failure message, for the statement's thread.
  XRSUBS* failsubs;
};

// ------------------------------------------------------------ sqlstarjoin
int32_t StarChecks(SQSS* sqss, SQLOP* join, int32_t* accepted);
int32_t CheckWhere(SQLOP* where);
int32_t InJoin(SQLOP* jcond, SQLOP* table);
SQLOP* GetSrc(SQLOP* from, int32_t i);
// Plans the seed's join: 0 with the driver in *newjdc, or none when the
// join was declined; a failure status (nothing left set).
int32_t PlanStar(SQSS* sqss, SQLOP* join, SQSSJDC** newjdc);
// The work of PlanStar; with `needdriver` false a plan is made even for a
// strategy without driver thread (tests read it).  FreePlan releases a plan.
int32_t PlanStarDriver(SQSS* sqss, SQLOP* join, SQSSSDC** newsdc, bool needdriver);
void FreePlan(SQSSSDC* sdc);
int32_t GetOptions(SQL_GCB* gcb, SQSSOPT* opt);
// The processors: GetNumCPU of the sort library (sr.h).
int32_t FindDimKey(SQSSSDC* sdc, SQLOP* dop);
int32_t PlanPhase1(SQSSSDC* sdc, SQLOP* fact);
int32_t PlanPhase2(SQSSSDC* sdc, int32_t* accepted);
int32_t SetupSyms(SQL_GCB* gcb, SQLOP* src);
// The star join's error trace: logs where `rc` arose and answers it.
int32_t sqlstartrace(SQL_GCB* gcb, int32_t rc, const char* fname, int32_t lno);
// A broken expectation: logged; answers 0x8001000f.
int32_t sqlstarassert(const char* fname, int32_t lno);
// Whether the star join's notes are written (_VERBOSE or "stj$").
bool sqlstarverbose(const SQL_GCB* gcb);
// The statement's interrupt, read from any thread of the join.
inline bool sqlstarinterrupted(const SQL_GCB* gcb) {
  return __atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) != 0;
}
inline bool sqlstarstopping(const SQSSSDC* sdc) {
  return __atomic_load_n(&sdc->shutdown, __ATOMIC_ACQUIRE) != 0;
}

// Test hook: a driver thread that every strategy answers instead of its
// own (null: the strategies' own).
void sqlstartest(vv_thrrtn_t drv);
// Test hook: the bytes a lookup dimension's map may take (0: the
// dimension buffer, sqssdimbuf).
void sqlstarmapbound(int64_t bytes);
// Test hook: the bytes of a dimension's row buffer, beyond which the rows
// a dimension thread loads spill to its temporary file (0: sqssdimbuf).
void sqlstardimbuftest(int64_t bytes);
// STARMAGIC bit: lookups always through the key index, never from memory.
#define SQSS_MAGIC_INDEXLOOKUP 0x20
// STARMAGIC bit: a lookup dimension's map is made at its first lookup.
#define SQSS_MAGIC_MAPNOW 0x40

// ------------------------------------------------------------ sqlstarjdim
// A numeric key (the len most significant bytes of a number, the rest
// zero; at most 8 bytes taken) as one 64-bit number in the order of the
// numbers, missing values first (hsnumorder).
inline uint64_t StarNumberOrder(const char* key, int32_t len) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (len >= 8)
    memcpy(b, key, 8);
  else if (len > 0)
    memcpy(b + 8 - len, key, (size_t)len);
  uint64_t u;
  memcpy(&u, b, 8);
  return hsnumorder(u);
}
// The rows of a dimension block.  A loading thread sizes the buffer
// (StarDimBuffer: at least one row of `rowlen`, whole rows of about
// `dimbuf` bytes), makes room for the next row of `srclen` bytes at
// rowbuf + used before reading it (StarDimRoom: a full buffer goes to the
// block's temporary file, made at the first spill), keeps or drops it
// (StarDimKeep: with a key buffer, a row whose first `keylen` bytes repeat
// the last kept key is dropped and counted in ndups), and ends with
// StarDimEnd, which writes the rest to the file (if there is one) and sets
// the row source, rewound.  Row sources: next answers 0 and the row (also
// in currow), 0x10001 at the end, or a failure; rewind starts again.
// CloseDQB releases the block's column get, lookup index, table and
// libref; with flags bit 1 also its temporary file; it may be repeated.
int32_t StarDimBuffer(SQSSDQB* dqb, int64_t rowlen, int64_t dimbuf);
int32_t StarDimRoom(SQSSDQB* dqb, int64_t srclen);
void StarDimKeep(SQSSDQB* dqb, int32_t keylen);
int32_t StarDimEnd(SQSSDQB* dqb);
int32_t NextMemRow(SQSSDQB* dqb, char** row);
int32_t RewindMem(SQSSDQB* dqb);
int32_t NextSpillRow(SQSSDQB* dqb, char** row);
int32_t RewindSpill(SQSSDQB* dqb);
int32_t CloseDQB(SQSSDQB* dqb, int32_t flags);
int32_t OpenDQB(SQSSDQB* dqb, int32_t flags);
int32_t OpenFID(SQSSDQB* dqb);
int32_t OpenDim(SQSSDQB* dqb);
int32_t OpenLookup(SQSSDQB* dqb);
void* DimDriver(void* arg);
int32_t NextFIDRow(SQSSDQB* dqb, char** row);
int32_t RewindFID(SQSSDQB* dqb);
// The lookups of the dimensions from jmap entry `istart` on, per fact row.
// A lookup dimension whose whole map (StarLookupMapBytes of its table's
// rows) fits the bound is answered from memory once its lookups through
// the index reach a quarter of its rows: nlookups then counts the fact
// rows looked up either way, nhits those that met a row of the key (any
// row through the index, a row passing the WHERE clause from memory).
int32_t SetupLmap(SQSSSDC* sdc, int32_t istart);
// The bytes of the map of a dimension of `rows` rows of `rowlen` bytes and
// keys of `keylen` bytes (-1 when too large to say).
int64_t StarLookupMapBytes(int64_t rows, int64_t rowlen, int32_t keylen);
int32_t LookupDim(SQSSSDC* sdc, int32_t dpos);
void PrintRecursion(SQSSSDC* sdc);
// The note of each looked-up dimension's lookups, hits and whether they
// ended answered from memory.
void PrintLookups(SQSSSDC* sdc);
// The source row layout of a FROM source (SetupSyms).
SQSTEP* StarSrcStep(const SQLOP* src);
// The drivers' common start: the fact table opened, the dimension threads
// run and waited for, with the progress lines under `tag`; an interrupt
// (SQSS_RC_STOPPED) or the dimension threads' failure is reported once
// under `errtag` with message number `stopno` or `errnum`.  0 or the
// status the driver ends with.
int32_t StarDriverBegin(SQSSSDC* sdc, const char* tag, const char* errtag, int32_t stopno, int32_t errnum);
// The fact table's next row: 0, SQSS_RC_EOD at the end, SQSS_RC_STOPPED on
// shutdown or an interrupt (reported under `errtag` with message number
// `stopno`), or the read's failure (traced).
int32_t StarFactNext(SQSSSDC* sdc, const char* errtag, int32_t stopno);
// The libref a thread of the join opens `ds` under: the table's own, or
// the statement's default library's name when the table names none (a
// new thread has no default library of its own).
void StarLibref(const SQSSSDC* sdc, const SQLDS* ds, char* libref);
// Opens table `ds` in this thread under `libref` with open mode `mode`,
// the table's options and `extra` (may be null) parsed in: the failures
// logged as the join logs them.
int32_t StarOpenTable(SQL_GCB* gcb, SQLDS* ds, const char* libref, int32_t mode, const char* extra, XO_FID** fid);
// A column get of every column of `u` at its offset in u's row.
int32_t StarColumnGet(SQL_GCB* gcb, XO_FID* fid, SQSTEP* u, XV_GET** xv);
// The next record of `fid` (0, 0x10001 at the end, or a failure).
int32_t StarReadNext(XO_FID* fid);
// 1 when the current record of `fid` passes `test`, 0 when not, or a
// failure status.
int32_t StarTest(SQL_GCB* gcb, XO_FID* fid, SQLOP* test);
// Whether the value of `vlen` bytes fits a key part of `klen` bytes:
// characters beyond it must be blanks.
bool StarFits(const char* v, int32_t vlen, int32_t klen, bool character);
// The option text of a dimension thread (SORTSIZE= THREADNUM= and the
// table's own options) into `out` of `size` bytes.
void StarDimOptions(const SQSSSDC* sdc, const SQSSDQB* dqb, char* out, size_t size);

// ------------------------------------------------------------ strategies
// The block of the dimension column node (planning's nodeinfo).
inline SQSSDQB* StarBlock(const SQLOP* dimcol) {
  return dimcol ? static_cast<SQSSDQB*>(dimcol->nodeinfo) : nullptr;
}
// The end of a driver: tables closed, libraries dropped, the pool ended
// with the status (0x10001 for 0).
void StarDriverEnd(SQSSSDC* sdc, int32_t rc);
int32_t ReplanIndex(SQSSSDC* sdc);
int32_t ProbeFact(SQSSSDC* sdc);
int32_t MakeDimSet(SQSSSDC* sdc, int32_t dpos, SQLOP** in_set);
int32_t MakeFactClause(SQSSSDC* sdc);
int32_t ReorderLookup(SQSSSDC* sdc);
void PrintLmap(SQSSSDC* sdc, int32_t lmapStart);
void* StarDriverCartesian(void* arg);
void* StarDriverINSET(void* arg);

// ------------------------------------------------------------ sqlstarfix
int32_t FixupTree(SQL_GCB* gcb, SQSS* sqss);
int32_t sqlfixupjoinexpr(SQL_GCB* gcb, SQLOP* join, SQLOP* from, int32_t jtype, SQLOP** joinRet);
SQLOP* FindExpr(SQLOP* node, SQLOP* list);
SQLOP* FindSym(SQLOP* node, SQLOP* list);
SQLOP* FindSrc(SQLOP* node, SQLOP* src);
SQLOP* FindFrom(SQLOP* node, SQLOP* from);
void SmartSet(SQL_GCB* gcb, SQLOP* obj, SQLOP* var);

// ------------------------------------------------------------ sqlstarstep
int32_t sqxxstj(int32_t action, SQLOP* op, int32_t lastrc);
int32_t StarDriverInit(SQSSJDC* jdc, SQLOP* op);
int32_t ResolveOutput(SQSSSDC* sdc, SQLOP* join);
int32_t StarDriverOpen(SQSSJDC* jdc, SQLOP* op);
int32_t StarDriverFetch(SQSSJDC* jdc, SQLOP* op);
int32_t StarTermCartesian(SQSSJDC* jdc, SQLOP* op);
int32_t StarTermINSET(SQSSJDC* jdc, SQLOP* op);
// On the driver thread: appends the current joined row to the output.
int32_t ProjectCols(SQSSSDC* sdc);
// Hands a partly filled producer buffer over (a probe or the fact table ended).
int32_t StarFlush(SQSSSDC* sdc);
int StarLogger(void* arg, long ccon, char* buf, long blen);
void CloseAll(SQSSSDC* sdc);
void DumpBuffer(SQSTEP* step, const char* buf, const char* tag);
