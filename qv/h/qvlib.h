// What the server core and the handlers use of the library, lock and
// access-control requests: the library and utility-file handles with their
// release, the start of record-level sharing, and the names of a lock
// holder (the row-lock manager is in plmlib.h).
//
// For now these requests are stand-ins (qvlibinterim.cpp): the handles carry
// only the members that the server core and the operator commands read; the
// release routines unlink a handle and free it (handles are made with
// calloc) and report the call to the test hook qvinterim_hook (qvmeth.h).
// The rights check is a stand-in too (qvrsinterim.cpp).
//
// Locking: a library's yoelock guards its yoelist (taken after the
// connection's yhelock, qvgcb.h).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qvgcb.h"

struct DA_LIB;
struct DA_FD;
struct ACL_HANDLE;

#define QV_YHE_ACLINHERIT 0x2  // flags: rights fall back to the library entry

// An assigned library.
struct QV_YHEHDL {
  QV_LIST list;  // link in the connection's yhelist
  QVDGCB* gcb;
  char libname[12];  // 8 significant characters, upper case, blank padded
  QV_LIST yoelist;
  QV_LIST ycelist;
  pthread_mutex_t yoelock;  // guards yoelist
  DA_LIB* lib;
  ACL_HANDLE* acl;  // access-control handle, null when none
  int32_t flags;    // QV_YHE_*
  // The path texts of the assignment.
  int32_t metalen;
  char* metapath;
  int32_t datalen;
  char* datapath;
  int32_t idxlen;
  char* idxpath;
  int32_t worklen;
  char* workpath;
};

// An open utility file.
#define QV_YCE_DELETE 0x1  // flags: delete on close

struct QV_YCEHDL {
  QV_LIST list;  // link in the library's ycelist
  QV_YHEHDL* yhe;
  U_SNAME memname;
  char memtype[8];  // the member type, blank-padded
  DA_FD* fd;        // the open file of table storage
  int flags;
};

// Record-level sharing parameters.
struct RL_PARM {
  int max_ixthreads;
  int flags;  // 0x1 core-file switch
};

// The names of a lock holder's connection, trailing blanks stripped.
struct QV_OWNINFO {
  char ryxouser[9];  // server user
  char osuser[9];    // operating-system user
};
typedef QV_OWNINFO qv_owninfo_t;

extern "C" {

int32_t qvfryhe(QV_YHEHDL* yhe);
// Names the connection whose client thread has the 32-bit id `ownpid`: 1
// with both names, or 0 with "********" in both when no connection has it.
// The stand-in walks the connection list under QVDGCBLOCK, so its callers
// hold no library lock (the lock order puts QVDGCBLOCK first).
int qvownid(int32_t ownpid, QV_OWNINFO* info);
int32_t qvfryce(QV_YCEHDL* yce, int del);
int32_t rlinit(RL_PARM* parm);
// The rights of the user (token `user`) on a member or library resource
// owned by `owner`, class flags `clsflags` (qvrsclass), resource id `resid`:
// the status of the last check, with *rights what the caller acts on
// whatever the status.  The stand-in has no access-control tables: the
// owner, a special user, an owner "ANONYMOU" and a class flag 0x4 get 15,
// anyone else 0 with 0x8000000b.
int32_t qvrsgtp(QV_YHEHDL* yhe, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags,
                const char* resid, uint32_t* rights);

}  // extern "C"
