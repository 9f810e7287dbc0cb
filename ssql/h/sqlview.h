// View members: the records of a stored view and of a materialized view,
// and CREATE [MATERIALIZED] VIEW (sqlview.cpp).
//
// A view is a library member of type "VIEW    ":
//   0        120  YO_VHD (xo.h): engine "VODUDER ", acc_flags 0x10 for a
//                 materialized view, the rest zero
//   120      200  SQLVIEW_HDR
//   320    4 + L  the query tree in linear form (sqwlin.h)
//   mvoffset      SQLMV_HDR and its SQLMV_TABS (materialized views only)
// The integers and doubles of the headers and of the materialized-view
// record are in the host's (little-endian) order; the creation date is an
// IBM double, most significant byte first; the linear form has its own
// conventions.  A materialized view also owns the table named "." and the
// view's name, which holds the query's rows and copies of the sources'
// simple indexes; its refresh statement is kept in SQLMV_HDR.text.
//
// Locking: none; a CREATE runs on its statement's thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct SQL_GCB;
struct SQLOP;
struct SQLDS;
struct XC_FID;

#define SQLVIEW_ENGINE "VODUDER "
#define SQLVIEW_TYPE "VIEW    "
#define SQLVIEW_SIG "0003"
#define SQLVIEW_MATERIALIZED 0x10  // YO_VHD.acc_flags, and TABL nodeflags
#define SQLVIEW_HDROFF 120
#define SQLVIEW_TREEOFF 320

struct SQLVIEW_HDR {
  char sig[4];        // "0003"
  unsigned char date[8];  // seconds since 1960, IBM double, big-endian
  char unused1[4];
  int64_t mvoffset;   // SQLMV_HDR's offset in the member; 0: a plain view
  char unused2[176];
};
static_assert(offsetof(SQLVIEW_HDR, date) == 4);
static_assert(offsetof(SQLVIEW_HDR, mvoffset) == 16);
static_assert(sizeof(SQLVIEW_HDR) == 200);

// A counted name: length, 32 characters.
struct SQLMV_NAME {
  int16_t len;
  char name[32];
};
static_assert(sizeof(SQLMV_NAME) == 34);

// One source table of a materialized view.
struct SQLMV_TABS {
  char libref[8];
  SQLMV_NAME table;
  char owner[8];
  char group[8];
  char unused[6];
  double lastmod;  // the source's modification time when last looked at
};
static_assert(offsetof(SQLMV_TABS, table) == 8);
static_assert(offsetof(SQLMV_TABS, owner) == 42);
static_assert(offsetof(SQLMV_TABS, group) == 50);
static_assert(offsetof(SQLMV_TABS, lastmod) == 64);
static_assert(sizeof(SQLMV_TABS) == 72);

#define SQLMV_TEXTLEN 4096
#define SQLMV_MAXINDEX 25

// SQLMV_HDR.flags.
#define SQLMV_CURRENT 0x1   // the table holds the rows as of modtime
#define SQLMV_REFRESH 0x2   // a refresh is running
#define SQLMV_STALE 0x4     // cleared by a refresh
#define SQLMV_INDEXES 0x8   // index names are recorded

struct SQLMV_HDR {
  int32_t length;   // 5144 + 72 * numtabs
  int32_t version;
  int32_t flags;
  int32_t numtabs;
  double modtime;   // seconds since 1960
  char text[SQLMV_TEXTLEN];  // the refresh statement, NUL-terminated
  SQLMV_NAME mvname;
  char unused[2];
  int32_t numindex;
  int32_t ixnlen[SQLMV_MAXINDEX];
  char ixname[SQLMV_MAXINDEX][32];
  char pad[84];
  SQLMV_TABS mvtabs[1];  // numtabs of them
};
static_assert(offsetof(SQLMV_HDR, modtime) == 16);
static_assert(offsetof(SQLMV_HDR, text) == 24);
static_assert(offsetof(SQLMV_HDR, mvname) == 4120);
static_assert(offsetof(SQLMV_HDR, numindex) == 4156);
static_assert(offsetof(SQLMV_HDR, ixnlen) == 4160);
static_assert(offsetof(SQLMV_HDR, ixname) == 4260);
static_assert(offsetof(SQLMV_HDR, pad) == 5060);
static_assert(offsetof(SQLMV_HDR, mvtabs) == 5144);
#define SQLMV_FIXED 5144

// The record's length for n source tables.
inline int64_t sqlmvlen(int64_t n) { return SQLMV_FIXED + (int64_t)sizeof(SQLMV_TABS) * n; }

// The refresh statement of a materialized view from its CREATE
// MATERIALIZED VIEW text `oldtext`: "create materialized table ", the
// table's name `tname`, a blank and the text after the view's name, into
// the SQLMV_TEXTLEN bytes at `newtext`, NUL-terminated.  The keywords are
// matched without regard to case within the text's first 2048 bytes; the
// user's text is kept as it is.  0; -1 when the text does not begin with
// CREATE MATERIALIZED VIEW and a name; -2 when the result would not fit
// (nothing usable is written).
int32_t cr_mvtext(const char* oldtext, char* newtext, const SQLMV_NAME* tname);

// ------------------------------------------------------------ reading
// A view is read (sqlvget) and put in place of the table reference that
// names it (sqlvin, sqlrslv.h); a materialized view may be answered by its
// table instead (below).
#define SQL_RC_VIEWREAD ((int32_t)0x80040067)   // the view member cannot be read
#define SQL_RC_VIEWNOHDR ((int32_t)0x80040068)  // no view header at 64 or 120

// Finds the view header ("0003") at offset 64, else at 120: 0,
// SQL_RC_VIEWNOHDR, or the failed position's or read's status (logged).
int32_t ReadViewHeader(XC_FID* xc, SQLVIEW_HDR* vhdr);
// Reads the header and the tree of the open member `xc` into a new root in
// *view: 0, SQL_RC_VIEWREAD, SQL_RC_VIEWNOHDR or sqwtget's status; 5
// (no tree) for a materialized view whose table is current.  The tree's
// length field is read in either byte order and bounded; `ds` names the
// view (for its refresh); `date` and `lib` are not used.
int32_t sqlvrd(SQL_GCB* gcb, XC_FID* xc, SQLOP** view, const char* date, const char* lib, SQLDS* ds);
// Reads the view `ds` names: 0 with the tree in *view (its root's
// nodeinfo an SQLVDESC with the name, owner and group), SQL_RC_NOTVIEW
// when the member is no SQL view, or the open's or the reader's negative
// status (XH_RC_NOLIB, logged with the library's name, when a source of a
// materialized view lies in a library that is not assigned).  The library
// the open settled on is written back into ds->lib.
int32_t sqlvget(SQL_GCB* gcb, SQLDS* ds, SQLOP** view, int32_t xcflag);
// The checks sqlvget makes on a view member's engine header, view header
// and stored tree (its bounds, node kinds and counts, the view's own name
// in it), made on the member's `size` bytes that another layer read (the
// repair request), for view `name` (`namelen` characters): 0 when a
// statement could read it (or when it is another engine's view),
// SQL_RC_VIEWREAD with the reason in `why` (NUL-ended, cut at `cap`
// bytes) when it is damaged, or the status of a control block that
// cannot be made.  A materialized view's record is not looked at.  Runs
// on a control block of its own, under an abort jump of its own.
int32_t sqlvcheck(const char* bytes, int64_t size, const char* name, int32_t namelen, char* why, int32_t cap);
// A flag of sqlvget's `xcflag`: the view's tree alone, also of a
// materialized view whose table is current (no decision, no refresh), as
// DESCRIBE shows it.
#define SQLV_TREEONLY 0x40000000
// Tables of the tree without a library get `libname`; every table gets
// `owner` and `group` when they are given (non-null, not empty).
void set_libname(SQL_GCB* gcb, SQLOP* root, const char* libname, const char* owner, const char* group);

// ------------------------------------------------------------ materialized views
// A materialized view whose sources did not change since `modtime` is
// answered by its table ("." and the view's name, SQL_RC_NOTVIEW from
// sqlvin after the note "RYXO_NOTE: Using Materialized View table").
// Otherwise its query answers and one refresh thread (sqlvmv.cpp) fills the
// table again: it copies the statement's connection, assigns the view's own
// library under the private libref SQLMV_LIBREF (made its default library)
// and each source's library under the source's libref, all with the
// engines, physical names and option texts the reading thread has them
// with, waits MVREFRESHTIME seconds, runs the view's refresh statement and
// its index statements, and marks the record current.  The thread carries
// the reader's identity (the thread service), so every open, assignment
// and write passes the reader's rights.
//
// Locking: the record is changed only under the member's byte-stream lock
// (xclock 16 / 4: an open-file-description lock on the member's lock file
// plus an in-process lock keyed by the member), and re-read under it
// before a decision.  The running refresh threads are counted under one
// process mutex (sqlvmvstop waits for them); their wait is a timed
// condition wait on it, which sqlvmvstop cuts short.
#define SQLMV_LIBREF "L6185749"
#define SQLMV_RECLEN 5216  // the fixed part of SQLMV_HDR and the first source
#define SQLMV_MAXTABS 4096 // more sources than any statement has: a damaged record
#define SQL_RC_MVBAD ((int32_t)0x8001000F)  // a refresh record that cannot be run

// A library as the reading thread has it assigned (process heap).
struct SQLMV_LIB {
  char libref[8];
  char engname[8];
  char* phys;     // not terminated
  int32_t physl;
  char* opts;     // NUL-terminated, may be null; secret
};

struct SQPCONNECT;

// The refresh context: owned by the refresh thread, freed at its end.
struct SQLMV_RFRSH {
  SQLMV_NAME view;       // the view's member name
  pthread_t tid;
  SQPCONNECT* sqpcon;    // the private copy of the statement's connection
  char libref[8];        // SQLMV_LIBREF: the view's own library in the thread
  int32_t wait;          // seconds before the refresh
  SQLMV_LIB viewlib;     // the view's library (assigned as `libref`)
  int32_t nlibs;
  SQLMV_LIB* libs;       // the sources' libraries, each under its own libref
};

// 0 when the record `mv` (of the view named `view`, `viewlen` characters)
// may be refreshed: `text` is NUL-terminated and is exactly one statement
// "create materialized table " + "." + the view's name + a blank + the
// rest, `mvname` is that table, `numindex` is 0..25 and every recorded
// index name is 1..32 letters, digits or underscores not beginning with a
// digit.  Else SQL_RC_MVBAD with the reason in *why (static text).
int32_t sqlvmvcheck(const SQLMV_HDR* mv, const char* view, int32_t viewlen, const char** why);
// The first part of that check: 0 when the record's table (`mvname`) is
// "." and the view's name, i.e. the record is this view's own; else
// SQL_RC_MVBAD with the reason in *why.
int32_t sqlvmvowner(const SQLMV_HDR* mv, const char* view, int32_t viewlen, const char** why);
// Writes "create index NAME on .MV(NAME);" for recorded index `nindex`
// into `ixtext` (125 bytes): 0, or -1 when the index or the table name
// fails the record check (nothing usable written).
int32_t CreateIndexText(const SQLMV_HDR* mvhdr, int32_t nindex, char* ixtext);
// The owner of a record marked refreshing, in the record's `pad` (which
// views of other writers leave zero): the process whose refresh runs,
// named by machine, boot, pid namespace, pid and start time (see
// sqlvmvown.cpp).  A refresh that ends in order (refreshed, given back,
// or failed: the view then stays refreshing) clears it; only a process
// that ended during its refresh leaves it, and a reader that finds the
// owner ended has the view refreshed again.
struct SQLMV_OWNER {
  char tag[8];             // "RYXOMVRF"
  int32_t pid;
  int32_t unused;
  uint64_t started;        // start time, clock ticks after the boot
  uint64_t pidns;          // the pid namespace's inode
  unsigned char boot[16];  // the boot's id
  unsigned char machine[16];
  char host[16];           // the host name, cut, NUL-padded
};
static_assert(sizeof(SQLMV_OWNER) == 80 && sizeof(SQLMV_OWNER) <= sizeof(SQLMV_HDR::pad));
// Writes this process as the owner of `mv` (zero when it cannot name
// itself); sqlvmvunmark clears the owner.
void sqlvmvmark(SQLMV_HDR* mv);
void sqlvmvunmark(SQLMV_HDR* mv);
// 1 when `mv` names this process as its owner, 0 another, -1 none.
int32_t sqlvmvmine(const SQLMV_HDR* mv);
// 1 when `mv` is marked refreshing by a process of this machine that has
// certainly ended (its pid in *pid when `pid` is given); else 0.
int32_t sqlvmvorphan(const SQLMV_HDR* mv, int32_t* pid);
// Builds the refresh context of the view that `ds` names, open as `xc`
// (its library as the open settled it), from the statement's connection;
// the sources' libraries are those of `mv`.  0 with *vc; 0x80000407 when
// memory runs out; 0x8001000b when the statement has no connection; the
// failing xhlinfo's status for a library the thread does not know.
// Nothing is left allocated on failure.
int32_t CreateRefreshContext(SQL_GCB* gcb, SQLDS* ds, XC_FID* xc, const SQLMV_HDR* mv, SQLMV_RFRSH** vc);
// Starts the refresh thread on `vc` (which it then owns): 0, or the thread
// service's status (the context freed), or 0x80010005 while sqlvmvstop
// holds new threads back.
int32_t sqlvmvstart(SQLMV_RFRSH* vc);
// The thread body; returns its argument (already freed).
void* RefreshThread(void* arg);
// Runs the refresh statement and the index statements of `mv` on the
// thread's control block and writes the record, current as of now, at the
// position `xc` is at: a status (negative on failure; the record on disk
// then stays refreshing).
int32_t sqlvrfmv(SQL_GCB* gcb, XC_FID* xc, SQLMV_HDR* mv);
// For a table leaf naming a view member: 1 for a materialized view, else 0
// (after message 3/609 when the member cannot be opened or read).
int32_t sqlvmvew(SQLOP* tnode);

// Shutdown: holds new refresh threads back, wakes those that wait and
// waits at most `ms` milliseconds for all to end; the number still
// running.  A thread that has not marked its record does not mark it any
// more; one that marked it but had not started its refresh statement
// gives it back (current as of its old time), and those give-backs are
// waited for past `ms` (up to 10 s more).  A refresh statement already
// running gets the `ms` only.  sqlvmvallow lets new ones start again
// (tests); sqlvmvstopping answers 1 while new ones are held back.
int32_t sqlvmvstop(int32_t ms);
void sqlvmvallow(void);
int32_t sqlvmvstopping(void);
// The number of refresh threads running.
int32_t sqlvmvrunning(void);
// Tests: called at the end of every refresh thread with the view's name,
// the refresh's status (1: ended without refreshing, the view current or
// refreshed by another thread) and the thread's log text.
typedef void (*sqlvmvhook_t)(void* data, const char* view, int32_t rc, const char* log);
void sqlvmvwatch(sqlvmvhook_t fn, void* data);
// TEST HOOK: a refresh thread calls it, when a test has set it, at each
// step below with the step's number (so that a test can hold the thread
// there); the program leaves it null.
enum SQLMV_STEP {
  SQLMV_STEP_START = 1,     // the thread began, nothing set up
  SQLMV_STEP_READ = 2,      // set up, the record read, not yet marked
  SQLMV_STEP_MARKED = 3,    // the record marked refreshing on disk
  SQLMV_STEP_REFRESH = 4,   // the refresh statement is about to run
  SQLMV_STEP_GIVEBACK = 5,  // the record is about to be given back
};
typedef void (*sqlvmvstep_t)(int32_t step);
extern std::atomic<sqlvmvstep_t> sqlvmvstephook;  // TEST HOOK, see above
