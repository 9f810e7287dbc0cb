// INTERIM: stand-ins for what the server core uses of the table requests,
// the library, lock and access-control requests, the SQL requests and the
// cluster requests, until those subsystems are in.  Each family lives in a
// source file of its own (qvtblinterim, qvlibinterim, qvsqlinterim,
// qvclinterim) so that it can be replaced alone; this header goes when the
// last of them is replaced.
//
// The handles carry only the members that the server core reads; the free
// routines unlink a handle and free it (handles are made with calloc) and
// report the call to qvinterim_hook when a test has set it.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvgcb.h"

struct QV_YHEHDL;

// An open table.
#define QV_OPN_OUTPUT 0x2       // opnmode: opened for output
#define QV_OPN_FORCESAVE 0x1000 // opnmode: keep incomplete output
#define QV_YOE_EODACK 0x80      // flags: the client acknowledges the end-of-data mark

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
  // The data path as qvcleardp stops it: the thread to join while dptid is
  // set, the routine that ends a running get (null when none), and the
  // switch that asks running operations on the table to stop.
  pthread_t dpthr;
  void (*dpstop)(QV_YOEHDL* yoe);
  int interrupt;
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

// A stand-in handler: reads and drops its request body (so that the next
// header is read where it starts) and answers "request identifier not
// served".
#define QV_INTERIM_HANDLER(name)  \
  QV_METPB* name(QV_METPB* pb) {  \
    qvinterim_dropbody(pb);       \
    pb->rc = QV_RC_NOTSERVED;     \
    return pb;                    \
  }

// TEST HOOK: the stand-ins below report each call (its event and delete
// switch) to the hook when a test has set it; the program leaves it null.
// qvfryoe answers the hook's status, the others ignore it.
enum QV_INTERIM_EVENT {
  QV_IE_FRYOE,
  QV_IE_FORCESAVE,
  QV_IE_FRYHE,
  QV_IE_FRYCE,
  QV_IE_SQSHUT,
  QV_IE_RLINIT,
  QV_IE_PLMINIT,
};
typedef int32_t (*qv_interim_hook_t)(int event, int del);

extern "C" {

extern std::atomic<qv_interim_hook_t> qvinterim_hook;  // TEST HOOK, see above

// The body of a synchronous request that a stand-in handler does not serve,
// read and dropped (an asynchronous one was read by its monitor thread); a
// client that goes meanwhile ends the connection.
void qvinterim_dropbody(QV_METPB* pb);

// Table requests.
// Stops the table's data path (qvcleardp with close), closes its data
// listening socket, unlinks and frees it.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1).
int32_t qvinterim_forcesave(QV_YOEHDL* yoe);

// Services of the table requests that the server core calls (in
// qvtblsvcinterim.cpp).
//
// Logs "ZUL client connection is terminated" and ends the calling thread
// through the thread service, so its exit handlers run (for a client thread:
// qvfrgcb).  Called on any other thread of the connection (a monitor
// thread), it first shuts the request socket down, so that the client thread
// ends the connection too.
[[noreturn]] void qvdscon(QVDGCB* gcb);
// "%s - %s: " with the title and the text, then the system's text for errno,
// on standard error.
void qvperrn(QVDGCB* gcb, const char* text);
// The text of an error reply for (rc, auxrc), in a buffer of the calling
// thread that the next call reuses: the formatted catalog message with the
// thread's substitution strings for a status with a message group; else
// "%s(%s)" of both status texts when auxrc is set; else the status text.
// Returns the length counting the closing NUL; without a buffer the text is
// "***UNABLE TO ALLOCATE MESSAGE BUFFER***".
int qvmkerr(char** text, int32_t rc, int32_t auxrc);
// Replaces *buf (freed, *bufsize 0) by a new buffer of `size` bytes (from
// qvalloc_hook); 0, or 0x8000034c with *buf null.  Contents are not kept.
int32_t qvrealc(int size, char** buf, int* bufsize);
// Stops the table's data path: a running get through its dpstop routine,
// then the data-path thread is joined (flags 0x2: with the table's interrupt
// switch raised while waiting); flags 0x1 then closes dpcon.  dpstop is
// cleared.
#define QV_DP_CLOSE 0x1
#define QV_DP_INTERRUPT 0x2
void qvcleardp(QV_YOEHDL* yoe, int flags);

// Library, lock and access-control requests.
int32_t qvfryhe(QV_YHEHDL* yhe);
int32_t qvfryce(QV_YCEHDL* yce, int del);
int32_t rlinit(RL_PARM* parm);
int32_t plminit(void);

// SQL requests.
void qvsqshut(QVDGCB* gcb);

}  // extern "C"

// Reports a stand-in's call to the test hook: the hook's status, else 0.
inline int32_t qvinterim_report(int event, int del) {
  qv_interim_hook_t hook = qvinterim_hook.load();
  return hook ? hook(event, del) : 0;
}
