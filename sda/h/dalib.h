// Libraries: a library request (DA_LIBSTR) turns into a library (DA_LIB)
// with its directory, path lists, permission, owner and operations
// (dagtlib); freelib ends it (dafrlib).  The path lists are kept between
// assignments in the library path file ".ryxolib11" (dagcb.h), one open
// DA_LFH per file and process, shared by every library assigned to that
// directory while it is being assigned.
//
// Owner: a library made with an owner token (DA_LSF_OWNER) records it in
// its path file; later assignments keep that owner (owninfo) whatever
// their request says, so that a client cannot name itself the owner of an
// existing library.  A library without a recorded owner takes the
// request's.
//
// Setting: the environment variable RYXO_LIBROOTS, a colon-separated list
// of directories, limits where an assignment may create a missing library
// directory: the new directory, resolved with realpath, must lie at or
// below one of them (else 0x80000224).  Unset or empty, a directory may be
// created anywhere.  A directory to be created never has a ".." component
// (0x80000220).
//
// Locking: DA_GCB.libLock guards the process's library list.  A library's
// libLock guards its open tables (fids) and is held by dafrlib and by table
// open and close, which record the holder in locktid so that a thread that
// holds it does not lock again.  DA_GCB.libFileLock guards libFileList and
// the DA_LFH reference counts.  Within the process a path file's shareLock
// lets several threads read and one write, and its readLock guards readers
// and DA_LFO_RDLOCKED, so that the first reader takes and the last reader
// releases the file's record lock; between processes the whole-file record
// lock (read for loading, write for storing) keeps writers apart.  A
// writer reads the file again under the write lock and adds its request to
// what it finds, so that what others stored since its first read is kept.
// The file has one descriptor per process, because closing any descriptor
// of a file drops the process's record locks on it.  A library's own
// random generator (ranpath) has no lock.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

#include "dafio.h"
#include "dagcb.h"
#include "dapath.h"
#include "hs.h"

// ------------------------------------------------------------ request
enum da_loglev_t : int32_t { DA_LOGOFF = 0, DA_LOGWARN = 1, DA_LOGERR = 2, DA_LOGALL = 3 };
enum da_statlev_t : int32_t { DA_STATOFF = 0, DA_STATON = 1 };
enum da_cachelev_t : int32_t { DA_CACHELOCAL = 0, DA_CACHEGLOBAL = 1 };
enum da_perm_t : int32_t { DA_PERMNONE = 0, DA_PERMREAD = 1, DA_PERMRDWR = 2 };

// Request flags.
#define DA_LSF_OWNER 0x2     // owner_token given
#define DA_LSF_RDONLY 0x4    // assign read-only (also clears create)
#define DA_LSF_NOFILE 0x8    // everything in the library directory, no path file
#define DA_LSF_REQONLY 0x10  // no path file; the lists of this request

struct DA_LIBSTR {
  char name[8];           // libref, blank padded
  int32_t liblen;         // library directory; length 0 is refused
  const char* libpath;
  int32_t metalen;        // METAPATH list text, 0 when none
  const char* metapaths;
  int32_t pm_idx;         // da_pmod_t wanted for the index list
  int32_t idxlen;         // INDEXPATH list text
  const char* idxpaths;
  int32_t pm_data;        // da_pmod_t wanted for the data list
  int32_t datalen;        // DATAPATH list text
  const char* datapaths;
  int32_t worklen;        // WORKPATH list text
  const char* workpaths;
  int32_t logging;        // da_loglev_t
  int32_t stats;          // da_statlev_t
  int32_t caching;        // da_cachelev_t
  int32_t create;         // create the directory when missing
  int32_t debug;          // debug library
  char owner_token[DA_TOKENLEN];
  uint32_t flags;         // DA_LSF_*
};

// ------------------------------------------------------------ library
struct DA_LIB {
  DA_LIST list;         // link in DA_GCB.libs
  DA_LIBMT mt;          // operations, copied from a template
  DA_PATHINFO lib;      // the library directory
  int32_t nummeta;      // metadata paths; the first is the library directory
  DA_PATHINFO* meta;
  int32_t datastripes;  // 0
  int32_t numdata;
  DA_PATHINFO* data;
  int32_t idxstripes;   // 0
  int32_t numidx;
  DA_PATHINFO* idx;
  int32_t numwork;
  DA_PATHINFO* work;
  int32_t numutil;      // utility-file paths
  DA_PATHINFO* util;
  int32_t perm;         // da_perm_t
  uint32_t flags;       // DA_LIBF_*
  char* owninfo;        // the owner token inside the private record
};

// One open library path file of the process (in DA_GCB.libFileList).
struct DA_LFH {
  DA_LIST list;
  pthread_rwlock_t shareLock;  // threads of the process: read shared, write exclusive
  pthread_mutex_t readLock;    // guards readers and DA_LFO_RDLOCKED
  int32_t refcount;            // libraries using it
  uint32_t opnflags;           // DA_LFO_RDWR, _RDONLY or _CREATED; plus DA_LFO_RDLOCKED
  int32_t readers;             // holders of the shared lock in the process
  int fd;
  dev_t dev;                   // identity of the open file
  ino_t ino;
  int32_t fname_l;
  char* fname;                 // full name, in the same allocation
};

// Private library flags.
#define DA_LIBP_DEBUG 0x1    // assigned with the debug switch
#define DA_LIBP_FAILED 0x2   // the assignment failed; the record is being freed
#define DA_LIBP_MADELF 0x4   // this assignment created the path file

// The head that every open table begins with: its link in the library's
// fids and its operations.
struct DA_FIDHEAD {
  DA_LIST list;
  DA_FIDMT mt;
};

struct DA_LIBP {
  DA_LIB pub;
  char name[8];
  void* extension;          // not used by table storage
  int32_t locktid;          // thread holding libLock, 0 when none
  pthread_mutex_t libLock;  // guards fids, fcbs and cdfcbs
  DA_LIST fids;             // open tables (DA_FIDHEAD first)
  DA_LIST fcbs;             // shared table control blocks
  DA_LIST cdfcbs;           // cluster control blocks
  int32_t logLevel;
  int32_t statLevel;
  int32_t cacheLevel;
  uint32_t flags;           // DA_LIBP_*
  int32_t perms;            // mode bits of the library directory
  DA_OWNODS owner;
  DA_LFH* lfh;              // the path file while it is held, else null
  uint32_t lckflags;        // 0x10 holds the path file shared, 0x20 exclusive
  int64_t ranpath;          // seed of the library's random generator
};

inline DA_LIBP* dalibp(DA_LIB* lp) { return reinterpret_cast<DA_LIBP*>(lp); }

// Lock modes of dalocklib.
#define DA_LFLK_SHARED 0x10
#define DA_LFLK_EXCL 0x20

extern "C" {

// Assigns a library: 0 or the warnings 516 (directory created), 517
// (WORKPATH replaced by the default) or 526 (the path lists would grow but
// the path file is read-only), with the library in *newlib.  On failure no
// library is made, and a path file this assignment created is deleted.
hs_int32_t dagtlib(DA_LIBSTR* ls, DA_LIB** newlib);
// Slot freelib: releases the path file, closes every open table (logging
// each failure), frees the library.  Answers the last failure.
hs_int32_t dafrlib(DA_LIB* lp);
// The library's path file: open (flags DA_LFO_RDWR, _RDONLY or _CREATED as
// the first mode to try; dirmode the directory's mode bits), lock
// (DA_LFLK_SHARED or DA_LFLK_EXCL, waiting), unlock and close.
hs_int32_t daopenlib(DA_LIB* lp, uint32_t flags, int32_t dirmode);
hs_int32_t dalocklib(DA_LIB* lp, uint32_t mode);
hs_int32_t daunlocklib(DA_LIB* lp);
hs_int32_t dacloselib(DA_LIB* lp);
// 0 and the library whose 8-character name matches, or -1 and null.
hs_int32_t daqylib(const char* name, DA_LIB** lp);
// Slot workfile: a new partitioned work file "ryxo_%8.8X.%8.8X" (process
// id, time) over the work paths, deleted when closed.
hs_int32_t daworkf(DA_LIB* lp, da_flags_t opnflags, DA_FD** rfd);

}  // extern "C"
