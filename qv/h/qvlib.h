// What the server core and the handlers use of the library, lock and
// access-control requests: the library and utility-file handles with their
// release, the start of record-level sharing, and the names of a lock
// holder (the row-lock manager is in plmlib.h).
//
// For now these requests are stand-ins (qvlibinterim.cpp): the handles carry
// only the members that the server core reads; the release routines unlink a
// handle and free it (handles are made with calloc) and count the call in
// qvinterim_calls (qvmeth.h), which tests read.
#pragma once

#include <cstdint>

#include "qvgcb.h"

// An assigned library.
struct QV_YHEHDL {
  QV_LIST list;  // link in the connection's yhelist
  QVDGCB* gcb;
  char libname[12];
  QV_LIST yoelist;
  QV_LIST ycelist;
};

// An open utility file.
#define QV_YCE_DELETE 0x1  // flags: delete on close

struct QV_YCEHDL {
  QV_LIST list;  // link in the library's ycelist
  QV_YHEHDL* yhe;
  U_SNAME memname;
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

}  // extern "C"
