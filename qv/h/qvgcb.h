// The server core's connection control blocks: QVDGCB (one per client
// connection), the request table entry and the per-request parameter block,
// the list link used by every server list, and the process-wide globals of
// the server core.
//
// Locking:
//   QVDGCBLOCK guards QVDGCBLIST and QVDGCBCNT (operator threads and the exit
//     hook walk the list under it), and every change of a listed block's
//     cs_zul (the exit hook shuts the request sockets down).
//   A block's oplock guards sstate, stflags, haltstep and haltmid; it is taken
//     only when oplocktid does not already name the calling thread, and
//     released only by the routine that took it.
//   A block's yhelock guards its library list (yhelist, numyhe).
//   QVDMEMLOCK guards QVDMEMLIST, the member locks of the record-level
//     server (qvlib.h); the holder look-ups walk QVDGCBLIST under it.
//   Lock order: QVDMEMLOCK, then QVDGCBLOCK, then a block's yhelock, then a
//     library's open-table lock; table storage's own locks come after
//     QVDMEMLOCK.  So nothing takes QVDMEMLOCK while it holds a block's
//     yhelock: the deassign and a failed assign unlink the library from
//     the block's list under yhelock and release it after.
//   A block's sendlock serialises the writes on its request socket (qvsend,
//   qvsnerr, qvping): the monitor thread's reply and the client thread's
//   keep-alive never interleave.
//   Everything else of a block belongs to its client thread (and the handlers
//   it runs); the monitor thread of an asynchronous request uses the block
//   while the client thread does not dispatch.
//
// Descriptors: -1 means "no descriptor" for cs, os, cs_zul, asyncfd and
// oppipe (descriptor 0 is valid when standard input is closed).  The audit
// descriptors keep 0 for "none", as the parent passes them.
//
// Memory: the block and everything it owns (request, reply, operator and
// utility-file buffers, the poll table fds and yoetbl) come from malloc and
// go back with free; qvfrgcb frees them.
//
// Options: shmoptr is the connection's own option block.  The master's is the
// process's private copy (also the process-global block); every clone gets a
// copy of its own, freed with it, so that what one connection sets (a
// library's WORKPATH) reaches neither the other connections nor the parent's
// segment.  Code that changes an option for a connection writes
// gcb->shmoptr, never the process-global block.
//
// The code is in qv/src/core/ (qvgcb.cpp, qvinit.cpp).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "hslist.h"
#include "hsutil.h"
#include "qvproto.h"
#include "vv.h"

// Server lists are host support's list rings.
typedef HS_LIST QV_LIST;

// ---------------------------------------------------------- request table
struct QVDGCB;

struct QV_METPB {
  QVDGCB* gcb;
  DS_HDR_METHOD* metHdr;
  int rc;        // status left by the handler
  int auxrc;     // auxiliary status, 0 when none
  char* errbuf;  // text of the error reply, null for the catalog text
};

typedef QV_METPB* (*qv_method_t)(QV_METPB*);

#define QV_MTE_ASYNC 0x1  // run the handler in a monitor thread

struct QV_MTE {
  qv_method_t method;  // null: identifier not served
  int32_t flags;
};
typedef QV_MTE qv_mte_t;

// ------------------------------------------------------------ the block
enum qv_sstate_t { QV_SRUNNING = 0, QV_SHALTED = 1 };

typedef char qv_domname_t[32];

struct QV_OTCB;
struct QV_YOEHDL;

#define QV_TITLE_LEN 100
#define QV_HOSTNAME_LEN 128
#define QV_SQLOPTS_LEN 1024
#define QV_BUFSIZE 4096  // initial request, reply and operator buffers

#define QV_GCB_ASYNCRUN 0x1  // flags: an asynchronous request runs
#define QV_ST_HALT 0x1       // stflags: halt pending
#define QV_ST_RESUME 0x2     // stflags: resume pending

struct QVDGCB {
  QV_LIST list;  // link in QVDGCBLIST
  char eye[4];   // "QVGC"
  QVDGCB* maingcb;
  QVDGCB* master;  // owner of the client's first connection
  int gcbid;
  int asyncfd;  // listening socket for additional connections, -1 none
  int asyncport;
  char osuser[9];
  PSTOKEN user_token;
  char user[9];
  char group[9];
  char hostname[QV_HOSTNAME_LEN];
  int maxconn;
  char title[QV_TITLE_LEN];
  int titlel;
  int special;
  int audfd;
  int sqlaudfd;
  qv_sstate_t sstate;
  int stflags;
  int haltstep;
  int haltmid;
  pid_t opertid;  // operator listener (master only), 32-bit id
  int cs;         // control socket to the parent (master only), -1 none
  int os;         // operator listening socket (master only), -1 none
  int oportno;
  int ocs;
  int opinsize;
  int opoutsize;
  char* opinbuf;
  char* opoutbuf;
  QV_OTCB* opcontrol;
  pthread_mutex_t oplock;
  pid_t oplocktid;  // holder of oplock, 0 when free
  pthread_key_t opkey;
  int oppipe[2];  // read end 0, write end 1; -1 when none
  int flags;
  pid_t zultid;  // client thread (accept thread of the record-level master)
  pid_t montid;  // running monitor thread, 0 when none
  sem_t monrdy;
  int interrupt;
  struct sockaddr_in ca_zul;
  struct pollfd* fds;
  int cs_zul;  // request socket, -1 after close
  int bufsize;
  int insize;
  char* inbuf;
  int outsize;
  char* outbuf;
  QV_MTE mte[QV_NMTE];
  OSM* osm;
  int numyhe;
  pthread_mutex_t yhelock;
  QV_LIST yhelist;
  int numyoe;
  int yoeminfd;
  int yoemaxfd;
  int yoetblcnt;
  int yoetblsz;
  QV_YOEHDL** yoetbl;
  FILE* whereLog;
  int ufbufsize;
  char* ufbuf;
  QV_LIST sqlmod;
  int concount;
  char* shmoptr;  // the connection's option block
  // Option values read at start-up.
  int seqiobufmin;
  int raniobufmin;
  int maxwhthreads;
  int allowmmap;
  int concurrency;
  int maxobsbuf;
  uint64_t index_sortsize;
  int64_t minpartsize;
  char sqlopts[QV_SQLOPTS_LEN];
  int libaclinherit;
  int minportno;
  int maxportno;
  int keepallow;
  int whereaudit;
  int allowmemlock;
  int maxgennum;
  int randomplacedpf;
  int byrangepenalty;
  int nlstranscode;
  int transfersize;
  int transferquantum;
  int transferflags;
  int mvrefreshtime;
  int32_t tracelvl_base;
  char* acldir;
  qv_domname_t fmtlibdom;
  // Thread handles beside the 32-bit ids, for signalling and joining.
  pthread_t operthr;
  pthread_t zulthr;
  pthread_t monthr;  // valid while montid is non-zero
  int shmown;        // 1: shmoptr is this block's own copy, freed with it
  pthread_mutex_t sendlock;  // serialises writes on cs_zul
  int initpkt;       // 1: the client thread reads the client's init packet first
};
typedef QVDGCB qvdgcb_t;
typedef QVDGCB* zulgcbptr;

// ------------------------------------------------------ process globals
extern "C" {

extern QV_LIST QVDGCBLIST;
extern pthread_mutex_t QVDGCBLOCK;
extern int QVDGCBCNT;
extern int QVDRECORD;           // 1 in record-level mode
extern int QVDLISTEN;           // record-level listening socket, -1 none
extern int QVDPORTNO;           // record-level port, -1 in per-client mode
extern char* QVDBINDADDR;       // RYXOBINDADDR, or null
extern int QVDIDLETIMEOUT;      // idle limit of a client connection, seconds
extern pthread_key_t QVDOPKEY;  // set in operator threads only
extern int QVDOPKEYMADE;        // 1 once QVDOPKEY exists (key 0 is valid)
extern QV_LIST QVDMEMLIST;      // record-level member locks
extern pthread_mutex_t QVDMEMLOCK;
extern int COREFILE;    // faults abort with a core dump
extern int ExitActive;  // the main thread is ending the process
extern int QVDLEVEL;    // protocol level
// Sequence number of temporary library directories; connections of the
// record-level server assign at the same time.
extern std::atomic<int32_t> QVDLIBSEQNO;
extern U_SNAME QVDLIBRES;  // "*LIBNAM*", a library-wide access-control entry

// The kinds of handle a connection's object-id map (osm) holds; a request
// finds an id only under the kind it expects.
#define QV_OSM_YHE 1  // an assigned library (QV_YHEHDL)
#define QV_OSM_YOE 2  // an open table (QV_YOEHDL)
#define QV_OSM_YDE 3  // a member listing (QV_YDEHDL)
#define QV_OSM_YCE 4  // an open utility file (QV_YCEHDL)

// ------------------------------------------------------- control blocks
// A new zero-filled block with every descriptor member at -1; null when
// memory is short.
QVDGCB* qvalgcb(void);
// Clones `maingcb` into a new linked block (its master is `master`, or the
// block itself when null): 0, 0x8000034c, or the status of qvinit (the block
// is then freed, never linked).
int32_t qvnewgcb(QVDGCB* maingcb, QVDGCB* master, QVDGCB** newgcb);
// Starts the detached client thread on the block: 0 or 0x8000035e.
int32_t qvnewst(QVDGCB* gcb);
// Closes everything the block holds: open tables, utility files, libraries,
// SQL modules, asyncfd and the request socket; 0.
int32_t qvclgcb(QVDGCB* gcb);
// Empties, unlinks and frees the block (an exit handler of the client
// thread).  In per-client mode the last block ends the process with status 0.
void qvfrgcb(void* gcb);
// The process exit hook: default fault actions, every request socket shut.
void qvoeexh(void);
// The clean stop of the clients on a termination signal, before the exit:
// every request socket shut, then a wait until no listed block holds one
// (each client thread has ended and closed its tables, utility files and
// libraries: qvclgcb), for at most `timeout_ms`.  0, or the number of
// blocks still open then (logged).
int qvstopclients(int timeout_ms);
// Called, when set, by the end of a per-client process (the last block
// freed) before it exits, with the milliseconds it may wait for work of
// the layers above to end: the SQL engine sets it (sqlvmvstop) when it
// starts its first materialized-view refresh thread.
typedef int32_t (*qv_end_t)(int32_t ms);
extern std::atomic<qv_end_t> qvendhook;
// Called, when set, by the repair request on a view member whose headers
// and length hold, with the member's `size` bytes and the view's name: the
// checks the SQL engine makes when a statement reads the view (its stored
// tree among them).  0 when a statement could read it, else nonzero with
// the reason in `why` (NUL-ended, cut at `cap` bytes).  The worker's start
// sets it (sqlvcheck).
typedef int32_t (*qv_viewcheck_t)(const char* bytes, int64_t size, const char* name, int32_t namelen, char* why,
                                  int32_t cap);
extern std::atomic<qv_viewcheck_t> qvviewcheck;

// ------------------------------------------------------- request table
// Fills the request table and the protocol state of a zeroed block: 0,
// 0x8000034c, or the status of osminit.
int32_t qvinit(QVDGCB* gcb);

// TEST HOOK: the allocator of control blocks and of their request, reply and
// operator buffers (malloc unless a test replaces it); atomic, as a test
// replaces it while client threads may run.
typedef void* (*qv_alloc_t)(size_t size);
extern std::atomic<qv_alloc_t> qvalloc_hook;

}  // extern "C"

// Allocates through qvalloc_hook.
inline void* qvalloc(size_t size) { return qvalloc_hook.load()(size); }
