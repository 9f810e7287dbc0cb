// The open-table handle (QV_YOEHDL) and the contexts of the engines that
// work on it: the data path, the rows a read takes, the writers with their
// index handles, the client's view of the rows, the WHERE clause with the
// member contexts and evaluation threads of parallel reads (embedded in
// the handle), and the keyed-read, grouped-selection, keep-list, BY and
// point contexts (hanging off it).  Included through qvtbl.h, which
// declares what works on them.
#pragma once

#include <cstdint>

#include "ac.h"
#include "by.h"
#include "dagcb.h"
#include "dadmp.h"
#include "daidx.h"
#include "daopn.h"
#include "hsnls.h"
#include "qvcols.h"
#include "qvgcb.h"
#include "qvlmt.h"
#include "qvsub.h"
#include "skb.h"
#include "sr.h"

struct QV_YHEHDL;
struct QV_YOEHDL;
struct WH_HANDLE;
struct XG_XVSTR;

struct IX_INDEX_T;
struct DA_KEYSTR;
struct WHGS_HANDLE;
struct wh_whprembr_t;

// Work units of parallel evaluation (workunit of a WHERE context).
enum qv_cpunit_t : int32_t {
  QV_CPUOTHER = 0,
  QV_CPUSEGS = 1,
  QV_CPUPARTS = 2,
  QV_CPURANGE3 = 3,
  QV_CPURANGE4 = 4,
  QV_CPUIDXSCAN = 5
};
enum qv_evstate_t : int32_t { QV_EVSINIT = 0, QV_EVSRUNNING = 1, QV_EVSDONE = 2 };
typedef int32_t (*qv_workfp_t)(QV_YOEHDL* yoe, void* cp);
typedef int32_t (*qv_funp_t)(QV_YOEHDL* yoe, void* cp);

// The WHERE context of one member of an open table (the table itself for a
// plain table): its planned clause and the part of the read's row range
// that falls in it.  The open table's whctx is an array of numwhc of them,
// made by the WHERE-set request or the first read that needs it
// (qvmakewhc), prepared for each read (qvresetwhc) and freed by qvfrwhc.
// The get engine fills the work-unit fields.
struct QV_WHCTX {
  QV_SEGPB segpb;     // the member's rows of the read, relative to the member
  int32_t whflags;    // the planner's method and outcome flags (WH_* of wh.h)
  WH_HANDLE* whh;     // the planned WHERE handle, null when none (decided TRUE or FALSE)
  DA_FID* mfid;       // the member's open table; an entry without one is skipped
  qv_cpunit_t workunit;
  qv_workfp_t workfp;
  int32_t cpflags;
  int32_t memno;      // index of the member, from 0
  int32_t segno;      // next segment to hand out
  int32_t numseg;     // segments of the range
  int32_t partno;     // next data partition to hand out
  int32_t numpart;    // data partitions of the member
  int32_t oldsegsize;
  qv_evstate_t eval_state;
  ix_list_t seglist;  // segments that may hold matching rows (owned by whh)
  ix_list_t ev4list;  // the member's row list of an EVAL4 plan (owned here)
  qv_funp_t evalfp;
  int32_t prepflags;
  U_SNAME* xixnames;  // indexes the planner must not use, while the member is planned
  int32_t nxixnames;
};
typedef QV_WHCTX qv_whctx_t;

// The worker thread set of parallel evaluation: its size and the vector
// of thread blocks (qvget.h), kept for later reads while large enough.
struct QV_TPB;
struct QV_TSCTX {
  int32_t nthreads;
  int32_t tpballoc;
  QV_TPB* tpbvec;
};

// The keyed-read context of an open table (made by the key-range request,
// qvixsetpnt): the index open for reading and the bounds it is positioned
// on.  One allocation: the context, then room for two key values of the
// index's key length, which loval and hival point into.
struct QV_IXCTX {
  U_SNAME name;       // the index name
  DA_KEYSTR* kstr;    // its key description (owned by storage)
  IX_INDEX_T* ixh;    // the index open for reading
  int32_t rc;         // status of positioning (0: positioned); the keyed read's fetch status
  int32_t loop;       // low bound: IX_GT or IX_GE
  int32_t lolen;      // low value length, 0 without a low bound
  unsigned char* loval;
  int32_t hiop;       // high bound: IX_LT or IX_LE
  int32_t hilen;      // high value length, 0 without a high bound
  unsigned char* hival;
  void* qvtpnt;       // kept by the keyed read
};
typedef QV_IXCTX qv_ixctx_t;

// The grouped-selection context (so far the grouping handle and the flags
// the WHERE-set request reads; the grouping requests bring the rest).
#define QV_GRP_WHEREPENDING 0x1  // flags: a WHERE set is under way or failed
struct QV_GRPCTX {
  int32_t flags;
  WHGS_HANDLE* gsh;
  // The delivery of the groups: bytes of a result block, results per
  // block, bytes of one result as sent.
  int32_t blksize;
  int32_t blkfac;
  int32_t reclen;
};

// The keep list of an open table: the wire row is made of these columns
// only.  One block: the header, then the vector that kvec points to.
struct QV_KEEPVAR {
  DA_NAMESTR* np;  // the column's descriptor among the table's columns
  int32_t npos;    // offset of the column in the wire row
  int32_t nvar0;   // column number, from 1
};

struct QV_KVCTX {
  QV_KEEPVAR* kvec;
  int32_t nvar;    // kept columns
  int32_t obslen;  // length of the wire row
  XG_XVSTR* xgxvp = nullptr;  // compiled move of the kept columns (qvmovgen), null until made
};

// The BY context of an open table (made by the order request, qvyoeordby;
// the read fills the rest).  One zero-filled allocation: the context, then
// nvar column numbers (nvar0), then nvar slots (keepx).
struct QV_BYCTX {
  int32_t nvar;            // BY columns
  int32_t* nvar0;          // column numbers from 1, negative for descending order
  int32_t* keepx;          // per BY column, its index among the kept columns
  int32_t keylen;          // sum of the BY columns' stored lengths
  SR_PARMS sr_parms;       // the sort request: key_size, aux_size and algorithm set here
  sr_rundata_t sr_rdata;   // run data of the sort, filled by the read
  sr_sfile_t* sr_head;     // the sorts of the read (each node's fd an SR_CTX), or null
  uint32_t byoptions;      // BY options of the delivery (BY_OPT_*)
  by_istate_t ixstate;     // how far an index serves the order
  DA_KEYSTR* keystr_used;  // key description of the index used
  IX_INDEX_T* ix_used;     // the open index used for the order
  int32_t nix_used;        // key parts of it used
  BY_RMH* byrmh;           // member order of a cluster read in BY order
  SKB_KEY skb;             // the sort-key builder of the order
  bool clusteredby;        // delivered by the cluster BY merge
};
typedef QV_BYCTX qv_byctx_t;

// An index of an open table while rows are written (qvixh.h): one block
// holding the handle and, behind it, the two key buffers that keystat's
// minval and maxval point at.  Unique indexes stand at the head of ixs.
struct IX_FILE_T;
struct DA_IOB;
struct QV_UCX;
#define QV_IXH_ASYNC 0x1    // flags: registered, built by the next index status request
#define QV_IXH_PENDING 0x2  // flags: additions wait for a flush
#define QV_IXH_CREATE 0x4   // flags: being defined, dropped when the handle goes
#define QV_IXH_FAILED 0x8   // flags: a flush or update of the index failed
struct QV_IXHDL {
  QV_LIST list;  // link in the table's ixs
  U_SNAME name;  // the index name
  QV_YOEHDL* yoe;
  IX_FILE_T* fp;    // the index open for writing, null when not open
  DA_IOB* iob;      // not used here
  DA_KEYSTR* kstr;  // the key description of table storage
  hs_obsno_t startobs;
  hs_obsno_t lastadd;
  hs_obsno_t numobs;  // the last row the index holds
  int32_t numflush;
  pthread_t tid;  // thread of an asynchronous update, 0 when none
  int32_t rc;     // status of the last index operation
  int32_t flags;  // QV_IXH_*
  DA_KEYSTAT keystat;
  QV_UCX* ucx;  // unique-key pool of an append, or null
};

// The compressor of a data connection (hsrcmp1's form, hscmp.h).
typedef int (*qv_cprsfp_t)(int mode, unsigned char* pto, const unsigned char* pfrom, int tol, int froml);

// The data path of an open table: the data listening socket and the data
// connection the client makes to it, the thread that streams rows over it
// (a read's or an append's), the wire block sizes and the compressor.
// Embedded in the handle (it lives exactly as long as the table is open;
// a pointer would only add an allocation that can fail).
// Threads: the client thread sets the sizes, the compressor and the
// listening socket at the open (qvoeopn.cpp) and accepts the connection
// (dpcon, DoDataCon); the get-start and append requests pick dpmeth and
// dpstop and start the data-path thread that runs dpmeth (qvstartdp sets
// dpthr/dptid once it runs); only the client thread joins that thread and
// clears dptid (qvcleardp, the get engine's stop).
// While a read or append runs, its thread and the evaluation, sender and
// loader threads under it write dprc and the connection; their writes on
// dpcon are serialized by dplock, whose holder is in dplocktid (atomic).
// interrupt is set by the client thread when it stops the path and by a
// worker that fails, to stop its siblings, and read by every worker:
// atomic access only.
struct QV_DPCTX {
  pid_t dptid;      // data-path thread, 0 when none
  int dplisten;     // data listening socket, -1 none
  int dpcon;        // data connection, -1 none
  int dpport;
  char dppath[128];
  // The data path as qvcleardp stops it: the thread to join while dptid is
  // set, the routine that ends a running get (null when none), and the
  // switch that asks running operations on the table to stop.
  pthread_t dpthr;
  void (*dpstop)(QV_YOEHDL* yoe);
  int interrupt;
  int32_t netpsize;         // network packet size in bytes
  int32_t wirblksize;       // bytes and rows per wire block
  int32_t wirblkfac;
  int32_t dpobslen;         // length of a row on the wire
  qv_cprsfp_t wircompfp;    // compressor of the data connection, null: none
  pthread_mutex_t dplock;   // writes on the data connection
  pid_t dplocktid;          // holder of dplock, 0 when free
  int32_t dprc;             // status of the running read or append
  void (*dpmeth)(QV_YOEHDL* yoe);  // the read method running in dptid (qvgetstart)
};

// The WHERE clause of an open table and its evaluation: the options the
// open request gives (whoflags, the evaluation methods, the thread count),
// what the WHERE-set request planned (one QV_WHCTX per member in whctx,
// the verdict over all members in whflags with the members decided TRUE
// and FALSE counted, the planning text), and the hand-out of work units
// to the evaluation threads of a read.  Embedded in the handle: it has no
// life of its own apart from the table (the member contexts it points to
// are made and freed by qvmakewhc/qvfrwhc).
// Threads: the client thread sets the open's options and everything the
// WHERE set plans (qvwhere.cpp) and lowers whthreads at get-start while
// no read runs; the read thread sets firstwhx/lastwhx/curwhx and fakewh
// before it starts evaluation threads; those take members and units by
// advancing curwhx and the member contexts' counters under whlock, and
// take the read share on the table under sharelock.  The client thread
// changes nothing here while a read runs (it joins the read first).
struct QV_WHEVAL {
  int32_t whoflags;     // the open's WHERE options (0x1 and 0x4: qvwhiflags; 0x2: the WHERE log)
  int32_t maxwhparts;
  int32_t numwhc;       // member contexts in whctx
  int32_t curwhx;       // next member to hand out
  int32_t firstwhx;     // first and last member of the read's range
  int32_t lastwhx;
  int32_t whflags;      // the verdict over all members (WH_* of wh.h)
  int32_t whnumtrue;    // members whose WHERE is decided TRUE
  int32_t whnumfalse;   // members whose WHERE is decided FALSE
  int32_t fakewh;       // the read evaluates no WHERE (every row is taken)
  int32_t ev1method;    // QV_EV1*
  int32_t ev2method;    // QV_EV2*
  int32_t whthreads;    // WHERE evaluation threads
  char* whprint;        // planning text kept for the read, or null
  int32_t ranuniwarn;   // a random function was evaluated on several threads (warned at close)
  // The contexts of the members, the member verdicts of a cluster
  // partitioned by value, and the evaluation threads.
  QV_WHCTX* whctx;
  wh_whprembr_t* whprevh;
  QV_TSCTX tsctx;
  pthread_mutex_t whlock;     // hand-out of WHERE units
  pthread_mutex_t sharelock;  // the evaluation threads' takes of the read share on fid
};

// The rows of an open table as its reads take them: the row range the
// open and the get-start request give, the I/O buffering of storage reads
// (whose sizes an append's buffers also start from), the deleted-row map
// and the stop status of an acknowledged read.  Embedded in the handle:
// every open table has one for its whole life.
// Threads: the client thread sets the range and the buffering at the open
// (qvoeopn.cpp, qvwirbf) and narrows the range at get-start while no read
// runs; the read thread and the threads under it only read them.  delmap
// is got on first use by the thread that steps rows (qvobs.cpp) and freed
// with the table.  syncerr is cleared before a read's senders start and
// set by the sender that meets the client's stop; senders that share the
// data connection read and set it holding the data path's dplock.
struct QV_RDCTX {
  hs_obsno_t curobs;     // row position of the handle
  hs_obsno_t firstobs;   // first row to read, from 1
  hs_obsno_t lastobs;    // last row to read, 0 or less: to the end
  int32_t bufno;         // buffers of the table's block size
  int32_t iobuffac;      // rows and bytes per I/O buffer
  int32_t iobufsize;
  int32_t memmap;        // QV_MMAP*
  DA_DMP* delmap;        // deleted-row map: got on first use, freed with the table
  int32_t syncerr;       // the client stopped an acknowledged read: its status
  int64_t sortsize;      // memory of a BY read's sorts, 0: the default (srmemsize)
};

// The writers of an open table's rows (qvixh.h, qvuniq.cpp, qvupd.cpp,
// qvappend.cpp and the parallel loader): the index handles kept open for
// writing with their counts, the thread and buffer settings of the loader
// and of index builds, the unique-key handling of appends (the index that
// refused the last key, the duplicate-rejects table of save mode with its
// member name and index-name column, the rows skipped), the row cursor of
// row updates, and the marks the close settles (repair, sort order off).
// Embedded in the handle: every open table has one for its whole life, and
// an input open simply leaves it empty.
// Threads: the client thread sets the settings at the open (qvoeopn.cpp)
// and changes the rest while it serves a request and no append runs;
// while an append runs, its data-path thread alone has them (the client
// thread reads addrepair and sortoff after joining it); the index, sort and
// loader threads under it are given their settings at their start, and
// threads of asynchronous index updates are joined before their handles
// in ixs go (see qvixh.h).
struct QV_WRCTX {
  QV_LIST ixs;          // indexes being built or appended to (QV_IXHDL)
  int32_t numixt;       // index threads, as the request trace shows them
  int32_t numasync;     // indexes registered for an asynchronous build
  int32_t numunique;    // unique indexes among ixs
  int32_t numsorted;    // sorted indexes (key flags 0x20 or 0x200) and those waiting for the sort build
  int32_t plthreads;    // loader threads
  int32_t plnumbuf;     // loader buffers
  int32_t ixthreads;    // threads of index updates
  int32_t sortoff;      // appended rows break the sort order: dropped at close
  int32_t addrepair;    // an append failed part way: the table needs repair
  int32_t dupmode;      // QV_DUP*
  int32_t numskip;      // rows skipped for a duplicate unique key
  U_SNAME uniqind;      // the unique index that refused the last key
  struct QV_UDSHDL* dupds;  // duplicate-rejects table of save mode, or null
  U_SNAME uniqds;       // its member name
  U_SNAME uniqvar;      // its index-name column
  DA_IOCB* upiocb;      // row cursor of row updates, or null
};

// The rows of an open table as the client sees them (qvcols.h, qvtpc.cpp):
// the encoding and locale of the wire with its environment, the open's
// translate table, the hidden columns and fill spans, the transcoding
// needs and the two transcoders with the first warning each met.
// Embedded in the handle: set once by the open, freed with the table.
// Threads: the client thread sets everything at the open and makes the
// transcoders on first use (get-start, point and row reads, reopen) while
// no read runs; a read's threads then only use them (intpc is handed to
// every call block of the read, whose threads count their warnings in it
// and set itpstat, the first one, atomically); itpstat and otpstat are read
// by the client thread at the close, after the read or append has been
// joined.
struct QV_WIRECTX {
  int32_t encoding;         // encoding of the wire
  int32_t locale_l;         // the wire locale and its length
  char locale[32];
  hs_nlsenv_t* wireenv;     // environment of the wire's encoding
  char xlatename[8];        // name of the open's translate table, blank-padded
  unsigned char* xlatetab;  // that table (256 bytes): the collating sequence of BY and
                            // index keys, null when none
  QV_DR drctx;              // hidden columns and fill spans
  int32_t tpflags;          // QV_TP_*: which directions need transcoding
  QV_ITPC* intpc;           // rows travelling to the client
  QV_OTPC* outtpc;          // rows coming from the client
  int32_t itpstat;          // first transcoding warning of each direction
  int32_t otpstat;
};

// memmap, dupmode, ev1method and ev2method of an open table.
#define QV_MMAPALL (-1)
#define QV_MMAPNEVER 0
#define QV_MMAPBUFNO 1
#define QV_DUPREJECT 0
#define QV_DUPSAVE 1
#define QV_DUPREPLACE 2
#define QV_EV1INORDER 0
#define QV_EV1PAR 1
#define QV_EV1PARFORCE 2
#define QV_EV2INORDER 0
#define QV_EV2PAR 1
#define QV_EV2PARFORCE 2

// An open table.  The row-locking bits of opnmode (QV_OPN_ROWLOCK) are in
// qvlmt.h.
#define QV_OPN_OUTPUT 0x2       // opnmode: opened for output
#define QV_OPN_FORCESAVE 0x1000 // opnmode: keep incomplete output
#define QV_YOE_EODACK 0x80      // flags: the client acknowledges the end-of-data mark
#define QV_YOE_OPNNAME 0x1      // flags: made under opnname, replaces the member at close
#define QV_YOE_NEWMEMBER 0x40   // flags: the member was new, its ACL resource made by the open
#define QV_DISP_DISCARD 0x1          // qvfryoe: discard the table
#define QV_DISP_KEEPHANDLE 0x40000000  // qvfryoe: release the contents, keep the handle
#define QV_RC_NOALTER ((int32_t)0x8000031a)  // discard without the ALTER right

// The handle keeps what every request on the table uses (its identity,
// member, lock, rights and the request trace's counters) and, one context
// per engine, what each engine works with: the data path (dp), the rows a
// read takes (rd), the writers (wr), the client's view of the rows (wire)
// and the WHERE evaluation (wh) are embedded, since each lives exactly as
// long as the table and a pointer would only add an allocation that can
// fail; the contexts that a request makes and another frees (keep list,
// keyed read, grouped selection, BY order, point reads, the running read
// and append) hang off it by pointer and are null while absent.  Each
// context's comment says which threads touch which of its fields.
// Threads of the handle's own members: the client thread sets them at the
// open and while it serves a request; iostate is changed by the data
// path's threads and read by operator threads (qviosset/qviosclr/
// qviosget); auxrc is set by a running append's thread and read by the
// client thread after joining it; the row-lock context is the record-level
// server's (qvlmt.h).
struct QV_YOEHDL {
  QV_LIST list;  // link in the library's yoelist
  int32_t objid;  // id in the connection's object-id map (kind QV_OSM_YOE)
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  U_SNAME memname;
  char memtype[8];  // the member type, blank-padded
  U_SNAME opnname;
  PSTOKEN owner_token;   // the table owner's token
  qv_resid_t resid;      // resource id for access control
  int32_t iostate;
  int opnmode;
  int flags;
  DA_LIB* lib;      // the table-storage library
  DA_FID* fid;
  DA_LOCK* lid;     // the member lock of table storage, null when none
  int32_t lklev;    // its level and open mode
  int32_t lkmode;
  int32_t tid;      // the task the member lock is held for
  // What the open request sets besides (qvoeopn.cpp).  usertokp points at
  // the connection's token or at eff_user, the user every rights check on
  // the table names; ostr is the open request handed to storage (its key
  // is wiped once the table is open).
  const PSTOKEN* usertokp;
  PSTOKEN eff_user;
  DA_OPNSTR ostr;
  // Rights, and the settings and counters that the request trace dumps
  // (the table requests set them as they come in).
  int32_t aclrc;     // status of the rights check of the open
  int32_t acldefrc;  // status of applying the default access list
  uint32_t perms;    // rights granted
  int32_t sorttype;
  int32_t varnum;
  int32_t auxrc;     // auxiliary status of the last request (storage's error code)
  // Columns of a table created by the open while the column definitions
  // (request 9) come in: the descriptor vector (qvvarinit), its records
  // (the client's columns and room for the backup columns) and the
  // client's column count; varnum counts the records filled.
  DA_NAMESTR* vars;
  int32_t varmax;
  int32_t varcols;
  // The WHERE texts of the member ranges collected by request 92
  // (qvoernge.cpp): numranges slots, each null or a copy of one text
  // behind its length in 4 bytes (host order); null when none is held.
  int32_t numranges;
  char** rngtexts;
  // Row locks (record-level server): the context, empty (lmt null) unless
  // opnmode has a row-locking bit, and the last row locked or added, which
  // UnlockAll sets to 0.
  QV_RLCTX rlctx;
  hs_obsno_t lastrand;
  // The engines' contexts embedded in the handle.
  QV_DPCTX dp;      // the data path: data connection, its thread and wire blocks
  QV_RDCTX rd;      // the rows read: range, I/O buffering, deleted-row map
  QV_WRCTX wr;      // the writers: index handles, unique keys, loader settings
  QV_WIRECTX wire;  // what the client sees of the rows: encoding, hidden columns, transcoders
  QV_WHEVAL wh;     // the WHERE clause and its evaluation (qvwhere.cpp, qvpeval.cpp)
  // The contexts hanging off the handle, each null while absent: the keep
  // list, the ones a WHERE set settles (keyed read, grouped selection) and
  // the BY order of the following reads (qvyoeordby).
  QV_KVCTX* kvctx;
  QV_IXCTX* ixctx;
  QV_GRPCTX* grpctx;
  QV_BYCTX* byctx;
  // Point reads (qvpnt.cpp): the context of the point request (36) and
  // that of get-by-number (37), each made on first use, freed by qvfrpnt.
  struct QV_PCB* pntctx;
  struct QV_PCB* getrctx;
  // The running read (qvget.h): its control.
  struct QV_GETCP* getctx;
  // The record of a running in-process append (qvappendstart), or null.
  struct QV_ADDCP* appctx;
};

// The open table's I/O state bits are set and cleared by the threads of its
// data path and read by the operator's listings on their own threads: every
// access goes through these.
inline void qviosset(QV_YOEHDL* yoe, int32_t bits) { __atomic_fetch_or(&yoe->iostate, bits, __ATOMIC_RELAXED); }
inline void qviosclr(QV_YOEHDL* yoe, int32_t bits) { __atomic_fetch_and(&yoe->iostate, ~bits, __ATOMIC_RELAXED); }
inline int32_t qviosget(const QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->iostate, __ATOMIC_RELAXED); }

// ------------------------------------------------------------ point reads
// The point context of an open table (qvpnt.cpp): a row cursor that reads
// from a given row on and the wire buffer the rows are put into, each row
// as the client sees it (kept columns only, transcoded, the columns the
// user may not read filled with 0x66), behind its 8-byte row number unless
// flags has QV_PCB_NOOBSNO.  One allocation: the context, then combuf, then
// (only with a wire compressor and row numbers) cmpbuf at the next 8-byte
// boundary: a 4-byte length word and comsize bytes.  Kept columns are
// moved by the keep list's own compiled move (qvkvmove).
#define QV_PCB_NOOBSNO 0x1  // flags: rows without the row number
struct QV_PCB {
  QV_YOEHDL* yoe;
  DA_IOCB* iocb;          // input row cursor of iobfac rows, with row numbers
  unsigned char* combuf;  // the wire buffer
  unsigned char* cmpbuf;  // the compression buffer, or null
  int32_t flags;
  int32_t comsize;        // bytes of combuf: obsperbuf x comobslen
  int32_t comobslen;      // bytes per row on the wire
  int32_t obsperbuf;      // rows per wire buffer
  int32_t numobs;         // rows in the buffer now
  int32_t comoffset;      // bytes used now
  int32_t iobsize;        // bytes per read from storage
  int32_t iobfac;         // rows per read from storage
  char conspuser[8];      // server user holding a conflicting row lock
  char conosuser[8];      // its operating-system user
  int32_t conthrno;       // its thread
  bool conflict;          // the first row read is locked by another user
};
typedef QV_PCB qv_pcb_t;

// flags of the open table: a point read locked several rows, so the next
// record unlock releases all of them.
#define QV_YOE_UNLALL 0x8000
