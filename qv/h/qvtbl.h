// What the server core and the request handlers use of the table requests:
// the open-table handle and the contexts it carries, its release, stopping
// a data path, and (through the two headers included at the end) the error
// texts and log lines of the handlers (qverr.h) and row stepping with the
// small routines they share (qvsub.h).
//
// Every table request is real: the handlers live in the qvoe*.cpp, qvget*,
// qvby*, qvixreq, qvpnt, qvgetr, qvappend and qvwhere files; the release
// of a handle and qvcleardp are in qvlibrel.cpp.
// The release unlinks a handle and frees it (handles are made with calloc)
// and reports the call to the test hook qvrelhook (qvmeth.h).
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
  pid_t dptid;   // data-path thread, 0 when none
  int dplisten;  // data listening socket, -1 none
  int dpcon;     // data connection, -1 none
  int dpport;
  char dppath[128];
  // The data path as qvcleardp stops it: the thread to join while dptid is
  // set, the routine that ends a running get (null when none), and the
  // switch that asks running operations on the table to stop.
  pthread_t dpthr;
  void (*dpstop)(QV_YOEHDL* yoe);
  int interrupt;
  // Rows and blocks.
  DA_DMP* delmap;           // deleted-row map: got on first use, freed with the table
  int32_t netpsize;         // network packet size in bytes
  int32_t wirblksize;       // bytes and rows per wire block
  int32_t wirblkfac;
  int32_t dpobslen;         // length of a row on the wire
  int32_t iobuffac;         // rows and bytes per I/O buffer
  int32_t iobufsize;
  QV_KVCTX* kvctx;          // keep list, null when none
  unsigned char* xlatetab;  // translate table (256 bytes), null when none
  hs_nlsenv_t* wireenv;     // encoding of the wire
  // Row locks (record-level server): the context, empty (lmt null) unless
  // opnmode has a row-locking bit, and the last row locked or added, which
  // UnlockAll sets to 0.
  QV_RLCTX rlctx;
  hs_obsno_t lastrand;
  // Rights, and the settings and counters that the request trace dumps
  // (the table requests set them as they come in).
  int32_t aclrc;     // status of the rights check of the open
  int32_t acldefrc;  // status of applying the default access list
  uint32_t perms;    // rights granted
  int32_t sorttype;
  int32_t varnum;
  // Columns of a table created by the open while the column definitions
  // (request 9) come in: the descriptor vector (qvvarinit), its records
  // (the client's columns and room for the backup columns) and the
  // client's column count; varnum counts the records filled.
  DA_NAMESTR* vars;
  int32_t varmax;
  int32_t varcols;
  hs_obsno_t curobs;
  int32_t numixt;
  int32_t numasync;
  int32_t numunique;
  int32_t numsorted;
  int32_t plthreads;
  int32_t plnumbuf;
  int32_t ixthreads;
  int32_t numranges;
  hs_obsno_t firstobs;
  hs_obsno_t lastobs;
  int32_t bufno;
  int32_t numskip;
  int32_t whoflags;
  int32_t maxwhparts;
  int32_t numwhc;
  int32_t curwhx;
  int32_t firstwhx;
  int32_t lastwhx;
  int32_t whflags;
  int32_t whnumtrue;
  int32_t whnumfalse;
  int64_t sortsize;
  char xlatename[8];
  int32_t tid;
  int32_t auxrc;
  int32_t syncerr;
  int32_t fakewh;
  int32_t sortoff;
  int32_t addrepair;
  int32_t ranuniwarn;
  int32_t encoding;
  int32_t itpstat;
  int32_t otpstat;
  // What the client sees of the columns (qvcols.h): hidden columns and fill
  // spans, the transcoding needs and the two transcoders.
  QV_DR drctx;
  int32_t tpflags;
  QV_ITPC* intpc;   // rows travelling to the client
  QV_OTPC* outtpc;  // rows coming from the client
  // WHERE (qvwhere.cpp): the contexts of the members, the member verdicts of
  // a cluster partitioned by value, the evaluation threads, and the other
  // contexts a WHERE set settles.
  QV_WHCTX* whctx;
  wh_whprembr_t* whprevh;
  QV_TSCTX tsctx;
  char* whprint;      // planning text kept for the read, or null
  QV_IXCTX* ixctx;    // keyed-read context, or null
  QV_GRPCTX* grpctx;  // grouped-selection context, or null
  QV_BYCTX* byctx;    // BY order of the following reads (qvyoeordby), or null
  // What the open request sets besides (qvoeopn.cpp).  usertokp points at
  // the connection's token or at eff_user, the user every rights check on
  // the table names; ostr is the open request handed to storage (its key
  // is wiped once the table is open).
  QV_LIST ixs;                 // indexes being built or appended to (QV_IXHDL)
  qv_cprsfp_t wircompfp;       // compressor of the data connection, null: none
  int32_t memmap;              // QV_MMAP*
  int32_t dupmode;             // QV_DUP*
  int32_t ev1method;           // QV_EV1*
  int32_t ev2method;           // QV_EV2*
  int32_t whthreads;           // WHERE evaluation threads
  pthread_mutex_t dplock;      // writes on the data connection
  pid_t dplocktid;             // holder of dplock, 0 when free
  pthread_mutex_t whlock;      // hand-out of WHERE units
  pthread_mutex_t sharelock;   // the evaluation threads' takes of the read share on fid
  const PSTOKEN* usertokp;
  PSTOKEN eff_user;
  DA_OPNSTR ostr;
  int32_t locale_l;            // the wire locale and its length
  char locale[32];
  // Writers of rows (qvixh.h): the row cursor of row updates, the unique
  // index that refused the last key, and the duplicate-rejects table of a
  // save-mode append with its member name and index-name column.
  DA_IOCB* upiocb;
  // Point reads (qvpnt.cpp): the context of the point request (36) and
  // that of get-by-number (37), each made on first use, freed by qvfrpnt.
  struct QV_PCB* pntctx;
  struct QV_PCB* getrctx;
  U_SNAME uniqind;
  struct QV_UDSHDL* dupds;
  U_SNAME uniqds;
  U_SNAME uniqvar;
  // The running read (qvget.h): its control and its status.
  struct QV_GETCP* getctx;
  int32_t dprc;
  void (*dpmeth)(QV_YOEHDL* yoe);  // the read method running in dptid (qvgetstart)
  // The record of a running in-process append (qvappendstart), or null.
  struct QV_ADDCP* appctx;
  // The WHERE texts of the member ranges collected by request 92
  // (qvoernge.cpp): numranges slots, each null or a copy of one text
  // behind its length in 4 bytes (host order); null when none is held.
  char** rngtexts;
};

// The open table's I/O state bits are set and cleared by the threads of its
// data path and read by the operator's listings on their own threads: every
// access goes through these.
inline void qviosset(QV_YOEHDL* yoe, int32_t bits) { __atomic_fetch_or(&yoe->iostate, bits, __ATOMIC_RELAXED); }
inline void qviosclr(QV_YOEHDL* yoe, int32_t bits) { __atomic_fetch_and(&yoe->iostate, ~bits, __ATOMIC_RELAXED); }
inline int32_t qviosget(const QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->iostate, __ATOMIC_RELAXED); }

// ------------------------------------------------- decoded request bodies
// The bodies of the table requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 8.
struct DS_YOEOPEN {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  int32_t opnmode;
  int32_t blocksize;
  int32_t segsize;
  int32_t ioblocksize;
  int64_t datasize;
  int32_t sysid;
  int32_t taskid;
  char type[8];
  int32_t labell;
  const char* label;
  char user[8];
  double cdate;
  double mdate;
  int32_t bufno;
  int32_t async;
  int32_t sorttype;
  int32_t compress;
  int32_t memmap;
  int32_t afunix;
  int32_t acldef;
  int32_t acllen;
  const char* acllist;
  int32_t verbose;
  int32_t noindex;
  int32_t noequals;
  int64_t firstobs;
  int64_t lastobs;
  int32_t ranktype;
  char lang[4];
  int32_t ltype;
  int32_t uniqsave;
  char diskcomp[8];
  int32_t ekeylen;
  char ekey[40];
  int32_t whflag;
  int32_t compfree;
  char sysname[8];
  int32_t whthreads;
  int32_t wheval2;
  int32_t wheval1;
  char effuser[8];
  char effgrp[8];
  int32_t maxsegratio;
  char dsreqv[40];
  int32_t rangecnt;
  // Decoded besides for the open itself.
  int32_t xlatenl;
  const char* xlaten;
  int32_t xlate1l;
  const unsigned char* xlate1;
  int32_t nobyindex;
  int32_t spare3;
  int32_t gennum;
  int32_t genmax;
  double gentime;
  int32_t encoding_cei;
  int64_t sortsize;
};

// Request 9.
struct DS_YVEDEFV {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char nname[32];
  char ntype;
  int32_t nvar0;
  int32_t npos;
  int16_t nlng;
  int32_t obslen;
  int32_t nvar;
  char name[4];
  int32_t ryxoflag;
  char nform[32];
  int16_t nfl;
  int16_t nfd;
  char niform[32];
  int16_t nifl;
  int16_t nifd;
};

// Request 10.
struct DS_YOELOAD {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 11.
struct DS_YOEADD {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t nobs;
  int64_t numobs;
  int32_t eof;
};

// Request 12.
struct DS_YOECLOS {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t disp;
  char collate[8];
  int32_t nvars;
  int32_t varslen;
  const char* vars;
  char type[8];
  int32_t labell;
  const char* label;
};

// Request 13.
struct DS_YOEFORC {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obscount;
  int32_t mode;
};

// Request 14.
struct DS_YOEADD_STATUS {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 15.
struct DS_YOEGET {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 16.
struct DS_YOEGET_TERM {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 17.
struct DS_YOEGET_START {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t firstobs;
  int64_t epos;
};

// Request 18.
struct DS_YIEDEF {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
  int32_t flags;
  int32_t varnum;
};

// Request 19.
struct DS_YIEDEF_STATUS {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 20.
struct DS_YIEOBTN {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 21.
struct DS_YIEDROP {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
};

// Request 22.
struct DS_YOEORDR {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t varnum;
  const int32_t* nvar0;
};

// Request 23.
struct DS_YOEWSET {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t indxlen;
  const char* indx;
};

// Request 25.
struct DS_YOEROPN {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t opnmode;
  int32_t blocksize;
};

// Request 29.
struct DS_YIEPNT {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char keyname[32];
  int32_t lovalc;
  int32_t lovalpl;
  const unsigned char* lovalp;
  int32_t hivalc;
  int32_t hivalpl;
  const unsigned char* hivalp;
  int32_t type;
};

// Request 31.
struct DS_YIEPNT_TERM {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 32.
struct DS_YVENAMU {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t obslen;
  int32_t nvar;
  int32_t varnum;
  char name[4];
  char nname[32];
  char nform[32];
  char niform[32];
};

// Request 33.
struct DS_YOEUPD {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t reclen;
  const unsigned char* record;
  int32_t split;
};

// Request 34.
struct DS_YOEDEL {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
};

// Request 35.
struct DS_YOEADD_START {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 36.
struct DS_YOEPNT {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t ridtype;
};

// Request 37.
struct DS_YOEGETR {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
  int32_t flag;
};

// Request 50.
struct DS_YOEFIX {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  char memtype[8];
  double mdate;
};

// Request 79.
struct DS_SEL_GRP {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t ncols;
  int32_t reclen;
  int32_t nproj;
  int32_t projlen;
  int32_t ngroupby;
  int32_t norderby;
  int32_t flags;
};

// Request 80.
struct DS_SEL_GRP_COL {
  DS_HDR_METHOD hdr;
  char func[8];
  int32_t nvar0;
  int32_t wghtnvar0;
  int32_t off;
  int32_t len;
  int32_t ntype;
  char fmtname[32];
  int32_t fmtlen;
  int32_t wid;
  int32_t ndec;
};

// Request 81.
struct DS_SEL_GRP_MSG {
  DS_HDR_METHOD hdr;
  int32_t openid;
};

// Request 82.
struct DS_YOEUNLK {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int64_t obsnum;
};

// Request 87.
struct DS_KEEPVAR_LIST {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t nvar;
};

// Request 88.
struct DS_SORTORDER {
  DS_HDR_METHOD hdr;
  int32_t openid;
  char collate[8];
  int16_t flags;
  int32_t nvars;
};

// Request 92.
struct DS_YOEWHRANGE {
  DS_HDR_METHOD hdr;
  int32_t openid;
  int32_t rangenum;
  int32_t len;
  const char* where;
};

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

extern "C" {

// Releases an open table in the fixed order: its row-lock context, its
// data listening socket (out of the poll table) and unix-domain path, its
// data path (qvcleardp with 3), wire encoding, the BY, WHERE, grouping and
// keyed-read contexts, keep list, translation table and deleted-row map;
// then the table itself is closed and the member settled (disp
// QV_DISP_DISCARD: the table under its open name deleted, or, for a table
// not opened for output, the member with the ALTER right; otherwise a
// table written under its open name replaces the member through a backup
// name, so that a failure leaves the old member in place and the new table
// under its open name); the member lock is released; unless disp has
// QV_DISP_KEEPHANDLE the handle leaves the object-id map, the counters and
// its list and is freed.  The status of the last failure, else 0.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);

// The open request (8, qvoeopn.cpp).  qvyoeopen builds the open table of a
// decoded request on library `yhe`: a negative status with nothing left
// behind (no handle, object id, member lock or half-made table; a lock
// conflict's text in *errbuf, a heap text that the error reply frees), or
// 0 or a warning with the handle in *newyoe, registered and listed in the
// library.  The handle is built unlisted and listed under the library's
// yoelock when it is complete, so that nobody sees it half made and the
// member-lock checks (which take QVDMEMLOCK and QVDGCBLOCK) never run
// under yoelock.
int32_t qvyoeopen(QV_YHEHDL* yhe, DS_YOEOPEN* req, QV_YOEHDL** newyoe, char** errbuf);
// 1 when an index of the open table is a first-version bitmap index (key
// flag 8), else 0; storage is asked only when the table has indexes.
int32_t qvv1bitmaps(QV_YOEHDL* yoe);
// The rights as the open's replies carry them: read 1 or 8, write 2 or
// 0x10, alter 4 or 0x20, control 0x40 or 0x80 (set or clear), the extra
// right 0x40 as 0x10000.
uint32_t qvoermask(uint32_t rights);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1); 0 for a handle
// whose table is not open (qvoecls.cpp).
int32_t qvyoeforcesave(QV_YOEHDL* yoe);
// The column descriptor vector of a table being defined: `count` zeroed
// records, each followed by its text area (name 32, format 32, informat
// 32, label 256 bytes) that its name, nform, niform and label point at;
// one allocation, freed with free().  0, 0x80000220 for a count outside
// 1..32770, or 0x8000034c.
int32_t qvvarinit(int32_t count, DA_NAMESTR** vars);
// Frees the open table's descriptor vector (null does nothing).
void qvfrvars(QV_YOEHDL* yoe);
// The columns of a table opened for output, defined in process as the
// column requests (9) define them one by one: `count` descriptors (name,
// format, informat and label with their lengths; the rest as storage
// keeps it) of a row of `obslen` bytes, each checked as a request's
// column is; at the last, storage defines them.  0 or the first refusal,
// the descriptor vector then dropped.
int32_t qvyoedefcols(QV_YOEHDL* yoe, int32_t count, const DA_NAMESTR* cols, int32_t obslen);
// What the load request (10) settles before rows come: the row buffers'
// sizes and the transcoder of rows written.  0, a warning of the
// transcoder, or its failure.
int32_t qvyoeload(QV_YOEHDL* yoe);
// The update request's work (33): row `obsnum` replaced by `record` of
// `reclen` bytes (obsnum -1 appends it), after the WRITE right and the row
// length are checked and the record transcoded; *nsplits the indexes that
// had to split.  The status of qvupadd, or the refusal.
int32_t qvyoeupdrow(QV_YOEHDL* yoe, hs_obsno_t obsnum, unsigned char* record, int32_t reclen, int32_t* nsplits);
// The delete request's work (34): the WRITE right and a usable table
// checked, then qvdeleterow.
int32_t qvyoedelrow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc);
// Whether rows may be appended to the open table (the append start's
// checks, 35): 0, 0x80000345 for a table marked for repair (*auxrc its
// reason), or 0x80000323 without the WRITE or ALTER right.
int32_t qvappendmay(QV_YOEHDL* yoe, int32_t* auxrc);
// A table written under its open name takes its member's name, replacing
// an older member through a backup name: 0, or the failed step's status
// with the old member and the new table both kept (qvlibrel.cpp).
int32_t qvreplmem(QV_YOEHDL* yoe);
// Ends a running in-process append (its finish routine), carries its
// pending index-repair and sort marks into the handle, frees the append
// context; the finish status.
int32_t qvappendterm(QV_YOEHDL* yoe, int32_t flags);
// Starts an in-process append (no data connection): the variant's record
// in appctx, whose append routine then takes blocks of rows (a count below
// 1 forces the header).  0 or the setup's failure (nothing left behind).
int32_t qvappendstart(QV_YOEHDL* yoe);
// Hands a block of `count` rows to the in-process append of the table:
// the variant's status, 0x8000032c when no append runs.
int32_t qvappendrows(QV_YOEHDL* yoe, unsigned char* rows, int32_t count);

// Stops the table's data path: a running get through its dpstop routine,
// then the data-path thread is joined (flags 0x2: with the table's interrupt
// switch raised while waiting); flags 0x1 then closes dpcon.  dpstop is
// cleared.  Flags 0 only wait for the sender to end.  A read of the get
// engine (getctx) ends through qvgetterm: an in-process read and a keyed
// read are always stopped, any other awaited unless flags has 0x2; dpmeth
// is cleared.
// Closes the table's data connection (dpcon becomes -1 first, under a lock
// that qvshutdpcon takes too, so that no one shuts down a descriptor number
// the system has handed out again).
void qvclosedpcon(QV_YOEHDL* yoe);
// Shuts the data connection down in both directions, to wake a thread that
// waits on it; nothing when it is closed.
void qvshutdpcon(QV_YOEHDL* yoe);
#define QV_DP_CLOSE 0x1
#define QV_DP_INTERRUPT 0x2
void qvcleardp(QV_YOEHDL* yoe, int flags);
// Starts dpmeth(yoe) on the table's joinable data-path thread (traps on),
// its ids in dpthr and dptid: 0, or 0x8000035e (qvget.cpp).
int32_t qvstartdp(QV_YOEHDL* yoe);

// ------------------------------------------------------------ point reads
// (qvpnt.cpp, qvgetr.cpp)
// Makes a point context for `rows` rows per wire buffer (flags
// QV_PCB_NOOBSNO): the table's input transcoder first when its rows need
// one, then the context and its row cursor.  0, 0x8000034c, 0x80000220 for
// a buffer that no 32-bit size holds, or the failing status (nothing left).
int32_t qvnewpnt(QV_YOEHDL* yoe, int32_t rows, int32_t flags, QV_PCB** newpc);
// Frees the row cursor and the context; null does nothing.  0.
int32_t qvfrpnt(QV_PCB* pc);
// Moves *obsnum as `ridtype` says within the open's first row (firstobs)
// and `lastobs`, stepping over deleted rows: a negative n forward n live
// rows; 0 the row itself (771 before the first row, 773 beyond the last,
// 787 deleted); 1 the last live row; 2 the first live row; 3 one live row
// back (from lastobs + 1 when *obsnum lies beyond lastobs; 772 when there
// is none); 4 one live row forward; 5 and more: unchanged.  A forward move
// or a first or last move that finds no live row answers 773.  0, one of
// those conditions, or the failing status of the deleted-row map.
int32_t qvridpos(QV_YOEHDL* yoe, hs_obsno_t lastobs, int32_t ridtype, hs_obsno_t* obsnum);
// Reads up to a wire buffer of rows from `firstobs` (none beyond lastobs)
// into the context, locking them when the table has row locking (one row,
// or only the first of a negative move, which then sets QV_YOE_UNLALL).
// 0 (also at the end of the data), or a failing status.
int32_t qvrdpnt(QV_PCB* pc, int32_t ridtype, hs_obsno_t firstobs, hs_obsno_t lastobs);
// Sends the context's buffer on the data connection as one frame, or the
// end-of-data mark when it holds no row.  A failed write is logged, left in
// dprc (0x80000333) and closes the data connection.  0.
int32_t qvsendpnt(QV_PCB* pc);
// Deletes row obsno with its index entries, its backup-column stamp and its
// row lock; see qvgetr.cpp.  0; 0x80000331 with *auxrc the first failing
// step's status; or the status that stopped it before anything changed.
int32_t qvdeleterow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc);

// ------------------------------------------------------------ WHERE
// The release of the WHERE contexts: the planning text, the member verdicts,
// each entry's EVAL4 row list and WHERE handle, the array; maxwhparts,
// numwhc, curwhx and whflags become 0.
void qvfrwhc(QV_YOEHDL* yoe);
// ------------------------------------------------------------ BY order and keyed reads
// (qvbyord.cpp, qvixreq.cpp)
// The release of the keyed-read context: its index closed, the context
// freed, ixctx cleared.  0.
int32_t qvfrixc(QV_YOEHDL* yoe);
// The release of the BY context and of what the read added to it: the
// member-order handle, the sorts and their merge, the index used and the
// key builder; byctx cleared.  0.
int32_t qvfrbyc(QV_YOEHDL* yoe);
// The release of the grouped-selection context and its grouping handle;
// grpctx cleared.  0.
int32_t qvfrgrc(QV_YOEHDL* yoe);
// Ends the merge and closes every sort of the BY context's list (the
// member readers of a cluster merge when clusteredby, which it clears).  0
// or the first failing close.
int32_t qvfrbys(QV_BYCTX* bp);
// Checks a BY list against the open table: every number names a column
// (1 .. the column count, either sign).  0 or QV_RC_BADBY.
int32_t qvbycheck(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0);
// Builds the BY context of the checked list into yoe->byctx (an earlier
// one must be released first).  0 or 0x8000034c.
int32_t qvyoeordby(QV_YOEHDL* yoe, int32_t nvar, const int32_t* nvar0);
// Drops one index of the open table (name without trailing blanks); the
// alter right and an open other than input are required.  0, the warning
// 785 when there is no such index, or a failure.
int32_t qvyoeixdrop(QV_YOEHDL* yoe, U_SNAME* name);
// Replaces every selection of the table by a keyed read of index `name`
// between the bounds (letters 'G'/'g' strictly greater, 'L'/'l' strictly
// less; a length of 0 leaves that bound open; values no longer than the
// key).  The status of the setting, the positioning's in ixctx->rc.
int32_t qvixsetpnt(QV_YOEHDL* yoe, U_SNAME* name, int32_t loc, const unsigned char* lov, int32_t lol,
                   int32_t hic, const unsigned char* hiv, int32_t hil);
// New bounds for the existing keyed-read context, positioned again.
int32_t qvixrefpnt(QV_YOEHDL* yoe, int32_t loc, const unsigned char* lov, int32_t lol, int32_t hic,
                   const unsigned char* hiv, int32_t hil);
// Builds the WHERE contexts when the table has none: one per member, each
// with its member's open table.  0, 0x8000034c without memory, or the
// status of the table's member queries.
int32_t qvmakewhc(QV_YOEHDL* yoe);
// Prepares every WHERE context for a read of firstobs..lastobs (lastobs 0:
// to the end): the members' row and segment ranges, relative to each
// member, and firstwhx..lastwhx the members the read touches.
int32_t qvresetwhc(QV_YOEHDL* yoe);
// Plans a clause (transport form, `len` bytes) for every member, with
// `indxlen` bytes of 32-byte index names the planner must not use.
int32_t qvyoewset(QV_YOEHDL* yoe, const char* where, int32_t len, const char* indx, int32_t indxlen);
// An exclusion list from `indxlen` bytes of 32-byte blank-padded names
// (a partial name at the end is ignored): *list new (free), *count names.
int32_t MakeExclude(const char* indx, int32_t indxlen, U_SNAME** list, int32_t* count);
void FreeXnames(QV_WHCTX* wp);
// The planner's input flags for the table's members (WH_IF_* of wh.h): the
// clause text for WHERE auditing, no indexes when the open asked for none
// or the index segments are not whole bitmap words, the EVAL3/EVAL4 choice
// or costing.
int32_t qvwhiflags(QV_YOEHDL* yoe);

// The WHERE range request (92, qvoernge.cpp).  qvyoerng stores a copy of
// the range's text (`len` bytes) in the slot of `rangenum`; with the last
// range it hands every slot to the table's set-range operation.  0,
// 0x8000032c (a number outside 1..numranges, or the last range while a
// slot is still empty), 0x8000033d (a slot already filled), 0x8000034c,
// or the set-range status.  The caller empties the collection after the
// last range and after any failure (qvfrrng).
int32_t qvyoerng(QV_YOEHDL* yoe, const char* where, int32_t len, int32_t rangenum);
// Releases the collected range texts.
void qvfrrng(QV_YOEHDL* yoe);

}  // extern "C"

#include "qverr.h"
#include "qvsub.h"
