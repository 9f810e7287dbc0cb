// Record-level sharing: in the record-level server every client works on
// the same libraries and tables.  The layer hands each client a library or
// table object whose operation table points at the wrappers here, while the
// real storage objects exist once per process:
//   - rlgtlib (used by the assign instead of dagtlib) yields one shared
//     library (RL_LIBP) per library directory, keyed by the directory's
//     device and inode, so that every spelling of one directory (doubled
//     slashes, backslashes, a symbolic link, "x/../y") shares it.  Only the
//     first assign's request makes the storage library: the path lists,
//     options and owner of later assigns of the same directory are ignored.
//   - Member holds are counted per task (calling thread id, task id) on a
//     hold block (RL_LCB) under the sharing rules (CheckSharing,
//     UpdateSharing), with one storage member lock per member for the whole
//     process, taken in the mode of the first hold (input raised to update).
//   - A table is opened once in storage (RL_FCB; input raised to update
//     without a modification stamp); each client gets a handle (RL_FIDP) of
//     its own with its mode, optional column view, private sort information
//     for input opens and its own transcoding marks.
//   - Every wrapped table operation runs under the shared table's
//     update_lock, as reader or writer; a sharing lock taken with setshare
//     lets one thread run several operations and row reads or writes as one
//     step.
//
// update_lock is a pthread read-write lock that prefers writers: a steady
// stream of readers cannot starve an update.  A thread therefore never
// takes it twice for reading: the wrappers skip it when the thread holds a
// sharing lock on the handle.
//
// Locking, in nesting order: RL_GCB.lock (the library list and the assign
// counts; nothing else is taken under it but storage's own locks), a
// library's lock (its lists, its hold blocks, the counts of its shared
// tables; held by the serialised library operations and by table open,
// reopen and close), a shared table's update_lock, then the shared table's
// lock (its column views and index blocks).  A handle's slockLock guards
// its sharing-lock lists only and is never held while update_lock is
// awaited.  A thread holding a sharing lock calls no library operation and
// does not open, reopen or close tables (those take the library lock, and
// an update open waits for update_lock as writer under it).
//
// The code is in qv/src/rl/.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

#include "dagcb.h"
#include "darc.h"
#include "dalib.h"
#include "dalk.h"
#include "daopn.h"
#include "dautl.h"
#include "hslist.h"
#include "ixbld.h"
#include "ixfw.h"
#include "qvlib.h"

struct DA_CVB;

// Status codes.
#define RL_RC_BADLIB ((int32_t)0x80000202)     // delete of a member open in this process
#define RL_RC_RDOTHER ((int32_t)0x80000247)    // held by another connection: read refused
#define RL_RC_WROTHER ((int32_t)0x80000248)    // held by another connection: write refused
#define RL_RC_CLUSTER ((int32_t)0x80000251)    // clusters are not served
#define RL_RC_GCBMEM ((int32_t)0x80000407)

// The library path of an assign must fit this buffer with the slash and
// the zero byte that normalisation may add.
#define RL_PATHMAX 1024

// curmodes bits of a hold block.
#define RL_HOLD_INPUT 0x1
#define RL_HOLD_UPDATE 0x2
#define RL_HOLD_OUTPUT 0x4
#define RL_HOLD_UTIL 0x8

// flags of a table handle.
#define RL_FIDP_SINGLE 0x2

// One task's holds.
struct RL_TLB {
  int32_t tid;
  int32_t taskid;
  int32_t refcount;
};
typedef RL_TLB rl_tlb_t;

// A task list: entries in the order of their first hold; grows by 10.
struct RL_TLL {
  int32_t nalloc;
  int32_t nused;
  RL_TLB* tlbs;
};
typedef RL_TLL rl_tll_t;

typedef char rl_name_t[12];

struct RL_LIBP;

// The holds of one member (its address is the lock handed to callers).
struct RL_LCB {
  HS_LIST list;  // in the library's lcblist
  U_SNAME memname;
  rl_name_t memtype;  // 8 characters, then zero bytes
  RL_LIBP* lib;
  int32_t lkmode;     // mode of the storage member lock
  DA_LOCK* dalid;     // the storage member lock
  int32_t ownpid;     // the holder reported when the storage lock was refused
  int32_t refcount;   // holds counted on the block
  int32_t memtid;     // exclusive holder's thread, 0 when none
  int32_t memtaskid;  // exclusive holder's task
  da_flags_t curmodes;  // RL_HOLD_*
  RL_TLL uprefs;      // update holders
  RL_TLL inrefs;      // input holders
};
typedef RL_LCB rl_lcb_t;

// One library directory in use.
struct RL_LIBP {
  DA_LIB pub;              // handed to every assign of the directory
  HS_LIST gcblist;         // in RL_GCB.liblist
  pthread_mutex_t lock;    // the library lock
  DA_LIB* dalib;           // the real storage library
  HS_LIST lcblist;         // RL_LCB
  HS_LIST fcblist;         // RL_FCB
  HS_LIST ucblist;         // RL_UCB: utility files open in storage
  int32_t refcount;        // assigns sharing it, under RL_GCB.lock
  dev_t dev;               // identity of the library directory
  ino_t ino;
};
typedef RL_LIBP rl_libp_t;

// The process-wide block.
struct RL_GCB {
  pthread_mutex_t lock;  // guards liblist and the libraries' refcounts
  HS_LIST liblist;       // RL_LIBP (through gcblist)
  RL_PARM parm;
};
typedef RL_GCB rl_gcb_t;

// A table opened once in storage for all clients.
struct RL_FCB {
  HS_LIST list;             // in the library's fcblist
  pthread_mutex_t lock;     // guards icblist and cvblist
  DA_OPNSTR ostr;           // the storage open; its mode is the shared mode
  RL_LIBP* lib;
  int32_t refcount;         // client handles, under the library lock
  DA_FID* dafid;            // the real table
  HS_LIST icblist;          // RL_ICB: index files being built or appended
  HS_LIST cvblist;          // column views of the clients (DA_CVB)
  HS_LIST handles;          // RL_FIDP (by link) of every client, under lock
  ix_intr_t interrupt;      // stop word of the shared index appends; stays 0
                            // (each client's own stop word is tested by its
                            // wrapper before every forwarded add)
  int32_t opnstatus;        // status of the storage open
  pthread_rwlock_t update_lock;
  int32_t shmode;           // the shared mode (ostr.mode), read without the library lock
};
typedef RL_FCB rl_fcb_t;

// A sharing lock held through a handle.
struct RL_SLOCK {
  HS_LIST list;  // in slockList or slockReuse
  int32_t tid;
  int32_t mode;  // da_share_t
};
typedef RL_SLOCK rl_slock_t;

// One client's open of a shared table.
struct RL_FIDP {
  DA_FID pub;                  // what the client sees
  uint32_t flags;              // RL_FIDP_SINGLE
  int32_t mode;                // the client's own open mode
  RL_FCB* fcb;
  DA_CVB* cvb;                 // the client's column view, or null
  DA_FID* dafid;               // the real table
  pthread_mutex_t slockLock;   // guards the two lists
  HS_LIST slockList;           // RL_SLOCK held
  HS_LIST slockReuse;          // released records kept for reuse
  int32_t tpveclen;            // bytes of pub.transcodevec
  HS_LIST link;                // in the shared table's handles
};
typedef RL_FIDP rl_fidp_t;
static_assert(offsetof(RL_FIDP, pub) == 0 && offsetof(RL_LIBP, pub) == 0,
              "the objects handed out are the first member of their blocks");

// One index name being created or appended on a shared table: the real
// index file, shared by the wrappers of every client that joined.
struct RL_ICB {
  HS_LIST list;       // in the shared table's icblist
  U_SNAME name;
  int32_t refcount;   // wrappers using it, under the shared table's lock
  DA_KEYSTR* kstr;    // the real table's key description of the index
  IX_FILE_T* ixfp;    // the real index file
  RL_FCB* fcb;
  hs_int32_t failrc;  // a client's failed index change, else 0; under the lock
};
typedef RL_ICB rl_icb_t;

// A client's index file: the public part carries the wrapper operations.
struct RL_IXFILE {
  IX_FILE_T pub;
  DA_FID* fid;            // the client's handle
  RL_ICB* icb;
  IX_FILE_T* ixfp;        // the real index file (the block's)
  ix_intr_t* interrupt;   // the client's stop word, or null
};
typedef RL_IXFILE rl_ixfile_t;

// A client's index open for reading.
struct RL_IXINDEX {
  IX_INDEX_T pub;
  IX_INDEX_T* realixp;
};
typedef RL_IXINDEX rl_ixindex_t;

// A utility file open in storage for every client of a library.
struct RL_UCB {
  HS_LIST list;             // in the library's ucblist
  RL_LIBP* lib;
  DA_UF* dauf;              // the real file, null after a delete
  pthread_rwlock_t rwlock;  // among the clients, through utllock
  da_flags_t opnflags;      // storage open flags of the shared open
  char owner[28];
  U_SNAME memname;
  char memtype[8];
  int32_t refcount;         // client handles, under the library lock
  da_flags_t cflags;        // close flags of the storage close (0)
  da_flags_t lflags;        // storage lock held on the real file (2)
  DA_LOCK* dalid;           // storage member lock of a catalog, or null
  int32_t lkmode;
  int64_t gonesize;         // the size a handle sees after its delete (0)
};
typedef RL_UCB rl_ucb_t;

// A client's utility file.
struct RL_UFP {
  DA_UF pub;
  RL_UCB* ucb;
  da_flags_t opnflags;  // the client's open flags
  da_flags_t lflags;    // the client's hold on rwlock: 0, 1 read, 2 write
};
typedef RL_UFP rl_ufp_t;

extern "C" {

extern RL_GCB* RLGCB;     // null until rlinit
extern ix_trap_t IXTRAP;  // the index trap of every record-level table

// ------------------------------------------------------------ rules
// Caller holds the library lock.
RL_FCB* CheckFCB(RL_LIBP* lib, const U_SNAME* memname);
RL_LCB* CheckLock(RL_LIBP* lib, const U_SNAME* memname, const char* memtype);
int32_t AddTask(RL_TLL* tll, int32_t tid, int32_t taskid);
int CheckTask(const RL_TLL* tll, int32_t tid, int32_t taskid, int32_t* otid);
int32_t FreeTask(RL_TLL* tll, int32_t tid, int32_t taskid);
// May the calling thread's task add a hold in omode at level lklev: 0 (the
// hold recorded) or the refusal with the blocking holder's thread in *otid
// (written only on a refusal).
int32_t CheckSharing(RL_LCB* lcb, int32_t omode, int32_t lklev, int32_t taskid, int32_t* otid);
// Drops one hold of the calling thread's task in omode: 0, or
// DA_RC_INVALID and nothing changed when the task holds none in that mode
// (a release of an output, utility or member-level update hold by a task
// that is not the exclusive holder leaves the exclusivity in place).
int32_t UpdateSharing(RL_LCB* lcb, int32_t omode, int32_t taskid);

// ------------------------------------------------------------ library
// The shared library of the request's directory, made on its first assign.
int32_t rlgtlib(DA_LIBSTR* ls, DA_LIB** newlib);

// ------------------------------------------------------------ tables
int32_t rlopenfid(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp);
int32_t rlclosefid(DA_FID* fp);
int32_t rlreopenfid(DA_FID* fp, DA_OPNSTR* ostr);
int32_t rlsetshare(DA_FID* fp, int32_t smode);
// Whether the calling thread holds a sharing lock on the handle.
bool rlhasslock(DA_FID* fp);
// Points the handle's index fields at the real table's again (an index
// added or dropped moves them); a handle with a column view keeps the view's.
void rlrepoint(RL_FIDP* h);
// Points every client handle of the shared table, and its column view, at
// the real table's index names again: an index created, dropped or given
// up moves them.  Caller holds update_lock as writer (or a sharing lock),
// so that no client reads the names meanwhile, and the shared table's lock.
void rlrepointall(RL_FCB* f);

// ------------------------------------------------------------ indexes
// The entries of IXTRAP.
hs_int32_t rlixcreat(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar, int32_t* nvar0,
                     const unsigned char* trntbl, ix_intr_t* interrupt, int32_t maxthreads,
                     IX_FILE_T** handle);
hs_int32_t rlixopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                    hs_nlsenv_t* targenv, IX_INDEX_T** handle);
hs_int32_t rlixappnd(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                     int32_t maxthreads, IX_FILE_T** handle);
// Aborts the index files still being built when the last client closes
// the table; caller holds the library lock.
void rlixdrop(RL_FCB* f);

// ------------------------------------------------------------ utility files
// Slot openutl of the record-level library.
hs_int32_t rlopenutl(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner,
                     da_flags_t ioflags, DA_UF** newuf);

}  // extern "C"
