// Member locks between processes and threads.  Before a member (table,
// cluster or utility file) is opened its user takes a member lock through
// the library's lockmem slot (dalkmem), gives it back with unlockmem
// (daulmem) and changes its mode with convertlock (daconlk).
//
// Between processes a member's lock is its lock file
// "<name>.<type>.ryxo_lock9" (name and type lower case) in the library
// directory, created with the directory's permission bits; its contents are
// never read or written, only these 8-byte ranges are locked (classic fcntl
// record locks, so that a refused request can name the holder's process):
//   0-7   presence: shared by every process holding the member; a process
//         that can turn it exclusive is the only holder and may delete
//   8-15  open mode: shared for input and backup level, exclusive for
//         output, update, append and utility
//   16-23 dynamic membership: shared by every process with dynamic sharing
//   24-31 dynamic share state (dalkdyn): shared for read, exclusive for update
//   32-39 dynamic update: the one process with the member open for update
//         in dynamic sharing
// The member's first component (its metadata or cluster definition file)
// is locked as well, through the file layer's FIB lock; the component is
// opened shared (DA_FD_SHARE), so that other opens of it in the process,
// which close their descriptors, never drop that lock.  Readers of a member
// without lock file (input without dynamic sharing) take no file lock at all.
//
// Inside the process one record DA_LOCK per lock file counts the holds of
// every thread, so the ranges are taken once per process: the first hold
// opens and locks the file, the last release closes it.
//
// Locking: DA_GCB.lcbLock guards the list of records and every field of
// every record; lockmem, unlockmem and convertlock hold it throughout,
// including their waits for ranges, each of which is bounded (60 seconds
// by default, dalktune) so that one stuck holder elsewhere cannot stall the
// process's lock requests for long.  dalkdyn and GetDynLock take no lock of
// their own: the table's open, close and share method serialise them per
// table.
#pragma once

#include <cstdint>

#include "dagcb.h"
#include "daopn.h"
#include "dapath.h"
#include "hs.h"

// Status codes of member locks.
#define DA_RC_MEMRDUSE ((hs_int32_t)0x80000231)  // held in this process: read refused
#define DA_RC_MEMWRUSE ((hs_int32_t)0x8000023e)  // held in this process: write refused

// Lock levels.
enum da_lklev_t : int32_t { DA_LKSHARED = 0, DA_LKMEMBER = 1, DA_LKBACKUP = 2 };

// dalkmem dynflag: dynamic sharing, and with it defer the dynamic-update range.
#define DA_LKDYNAMIC 0x40000000u
#define DA_LKDEFERUPD 0x2u

// The byte ranges of the lock file.
#define DA_LKRANGELEN 8
#define DA_LKPRESOFF 0
#define DA_LKOMODEOFF 8
#define DA_LKDMEMOFF 16
#define DA_LKDYNOFF 24
#define DA_LKDUPDOFF 32
#define DA_LKDYNLEN DA_LKRANGELEN

// Lock file name: "%s.%s%s" with the name, the type and this suffix.
#define DA_LKSUFFIX ".ryxo_lock9"

// Record flags.
#define DA_LCB_PRESENCE 0x1  // the presence range is held
#define DA_LCB_OPENMODE 0x2  // the open-mode range is held
#define DA_LCB_DYNAMIC 0x4   // the member was locked with dynamic sharing

// One reading thread and its holds.
struct DA_TLB {
  int32_t tid;
  int32_t refCount;
};

// One member lock file of the process.
struct DA_LOCK {
  DA_LIST list;         // link in DA_GCB.lcbs
  uint32_t flags;       // DA_LCB_*
  int32_t omode;        // da_opnmode_t the process holds the member in
  int32_t refCount;     // holds: threads times opens
  int lockfd;           // the lock file, -1 when none is open
  int32_t perms;        // permission bits for creating the lock file
  int32_t lockOpen;     // daopenf flags the lock file was opened with
  int32_t lockHeld;     // the open-mode range: DA_UIO_RDLOCK or DA_UIO_WRLOCK
  int32_t dynmode;      // da_share_t
  int32_t dynrefCount;  // holds of the share state
  int32_t level;        // da_lklev_t
  int32_t owntid;       // the thread holding the member for writing
  int32_t numalloc;     // entries of tlbs
  int32_t numtlb;       // entries in use
  DA_TLB* tlbs;         // reading threads
  int32_t mtype;        // DA_NTDSMDF for "DATA    ", DA_NTUTIL otherwise
  int32_t memname_l;
  char memname[U_SNAMELEN + 1];  // lower case
  int32_t memtype_l;
  char memtype[9];               // lower case, up to the first blank
  uint32_t memflags;    // component lock: 1 read-write or 2 read-only, plus 0x10 or 0x20
  DA_FD* memfd;         // the member's first component while it is locked
  DA_PATHINFO mempath;  // the library directory (its text inside the record)
  char* fullpath;       // full name of the lock file, inside the record
};

extern "C" {

// Slot lockmem: a hold of the member in mode omode (da_opnmode_t) for the
// thread tid, at the level (da_lklev_t), in *lid.  dynflag DA_LKDYNAMIC asks
// for dynamic sharing (an update is then locked as input, plus the
// dynamic-update range unless DA_LKDEFERUPD).  A refusal by another process
// names its process id in *ownpid when it can be asked.
hs_int32_t dalkmem(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t level,
                   int32_t omode, int32_t tid, da_flags_t dynflag, DA_LOCK** lid,
                   int32_t* ownpid);
// The mode in which this process holds the member (DA_OMINPUT for the
// backup level): 0, or 0x80000225 when it holds no lock of it.
hs_int32_t dalkmode(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t* omode);
// Slot unlockmem: gives one hold back; the last one closes the component
// and the lock file (deleting it when no other process holds it) and frees
// the record.  Answers 0.
hs_int32_t daulmem(DA_LIB* lp, DA_LOCK* lid, int32_t level, int32_t omode, int32_t tid);
// Slot convertlock: turns a hold in omode into one in nmode (output: 0x80000220).
// A refused conversion keeps the old hold; 0x8000021d when even that could
// not be restored.
hs_int32_t daconlk(DA_LIB* lp, DA_LOCK* lid, int32_t level, int32_t omode, int32_t nmode,
                   int32_t tid, int32_t* ownpid);
// Sets the dynamic share state: DA_SHRREAD, DA_SHRUPDATE or DA_SHRCLEAR,
// counted per hold, waiting for other processes.  0x80000220 for no
// record, another mode, or read asked in update state; 0x8000025c for a
// record without dynamic sharing, or update asked in update state.
hs_int32_t dalkdyn(DA_LOCK* lcb, int32_t mode);
// Takes the dynamic-update range for a record locked with the update
// deferred (mode DA_OMUPDATE); 0x80000216 for no record or another mode.
hs_int32_t GetDynLock(DA_LOCK* lcb, int32_t mode);

// Tuning and test hook: the pause between two attempts of a dynamic lock
// that meets a holder without dynamic sharing (1000 ms), and the longest
// wait for a byte range while lcbLock is held (60 s).  A value below 0
// keeps the setting.
void dalktune(int32_t sleepms, int32_t waitsecs);

}  // extern "C"
