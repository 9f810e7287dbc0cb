// What the server core uses of the table requests: the open-table handle,
// its release, and the services of the table requests (disconnect, error
// texts, buffer growth, stopping a data path).
//
// For now the table requests are stand-ins: the handle carries only the
// members that the server core reads, the handlers and the release live in
// qvtblinterim.cpp, the services in qvtblsvcinterim.cpp.  The release unlinks
// a handle and frees it (handles are made with calloc) and counts the call
// in qvinterim_calls (qvmeth.h), which tests read.
#pragma once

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

extern "C" {

// Stops the table's data path (qvcleardp with close), closes its data
// listening socket, unlinks and frees it.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1).
int32_t qvinterim_forcesave(QV_YOEHDL* yoe);

// Services of the table requests that the server core calls.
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

}  // extern "C"
