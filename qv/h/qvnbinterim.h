// INTERIM: stand-ins for what the server core uses of the table requests,
// the library, lock and access-control requests, the SQL requests and the
// cluster requests, until those subsystems are in.  Each family lives in a
// source file of its own (qvtblinterim, qvlibinterim, qvsqlinterim,
// qvclinterim) so that it can be replaced alone; this header goes when the
// last of them is replaced.
//
// The handles carry only the members that the server core reads; the free
// routines unlink a handle and free it (handles are made with calloc) and
// count the call in qvinterim_calls, which tests read.
#pragma once

#include <cstdint>

#include "qvgcb.h"

struct QV_YHEHDL;

// An open table.
#define QV_OPN_OUTPUT 0x2       // opnmode: opened for output
#define QV_OPN_FORCESAVE 0x1000 // opnmode: keep incomplete output

struct QV_YOEHDL {
  QV_LIST list;  // link in the library's yoelist
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  U_SNAME memname;
  U_SNAME opnname;
  int opnmode;
  int flags;
  void* fid;
  pid_t dptid;   // data-path thread, 0 when none
  int dplisten;  // data listening socket, -1 none
  int dpcon;     // data connection, -1 none
  int dpport;
  char dppath[128];
};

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

// A stand-in handler: answers "request identifier not served".
#define QV_INTERIM_HANDLER(name) \
  QV_METPB* name(QV_METPB* pb) { \
    pb->rc = QV_RC_NOTSERVED;    \
    return pb;                   \
  }

struct QV_INTERIM_CALLS {
  int fryoe;      // qvfryoe calls
  int fryoe_del;  // ... of them with delete
  int forcesave;  // FORCESAVE forces
  int fryhe;
  int fryce;
  int fryce_del;
  int sqshut;
  int rlinit;
  int plminit;
  int fail_fryoe;  // status qvfryoe answers (0 unless a test sets it)
};

extern "C" {

extern QV_INTERIM_CALLS qvinterim_calls;

// Table requests.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1).
int32_t qvinterim_forcesave(QV_YOEHDL* yoe);
// Logs "ZUL client connection is terminated" and ends the calling thread
// through the thread service (its exit handlers run).
[[noreturn]] void qvdscon(QVDGCB* gcb);
// "%s - %s: " with the title and the text, then the system's text for errno,
// on standard error.
void qvperrn(QVDGCB* gcb, const char* text);

// Library, lock and access-control requests.
int32_t qvfryhe(QV_YHEHDL* yhe);
int32_t qvfryce(QV_YCEHDL* yce, int del);
int32_t rlinit(RL_PARM* parm);
int32_t plminit(void);

// SQL requests.
void qvsqshut(QVDGCB* gcb);

}  // extern "C"
