// What the server core and the request handlers use of the table requests:
// the open-table handle and the contexts it carries, its release, stopping
// a data path, and (through the two headers included at the end) the error
// texts and log lines of the handlers (qverr.h) and row stepping with the
// small routines they share (qvsub.h).
//
// For now the table requests are stand-ins: the handle and its contexts
// carry only the members that the code built so far reads, the handlers and
// the release live in qvtblinterim.cpp, qvcleardp in qvtblsvcinterim.cpp.
// The release unlinks a handle and frees it (handles are made with calloc)
// and reports the call to the test hook qvinterim_hook (qvmeth.h).
#pragma once

#include <cstdint>

#include "ac.h"
#include "dagcb.h"
#include "dadmp.h"
#include "daopn.h"
#include "hsnls.h"
#include "qvgcb.h"
#include "qvlmt.h"
#include "skb.h"

struct QV_YHEHDL;
struct QV_YOEHDL;

// The keep list of an open table: the wire row is made of these columns
// only.  One block: the header, then the vector that kvec points to.
struct QV_KEEPVAR {
  DA_NAMESTR* np;  // the column's descriptor among the table's columns
  int32_t npos;    // offset of the column in the wire row
  int32_t nvar0;   // column number, from 1
};

struct QV_KVCTX {
  QV_KEEPVAR* kvec;
  int32_t nvar;    // kept columns
  int32_t obslen;  // length of the wire row
};

// The BY context of an open table (stand-in: the fields of the BY order
// used so far; the order request brings the sort state).  nvar0 and keepx
// point into the same block, behind the context.
struct QV_BYCTX {
  int32_t nvar;    // BY columns
  int32_t* nvar0;  // column numbers from 1, negative for descending order
  int32_t* keepx;  // per BY column, its index among the kept columns
  int32_t keylen;  // sum of the BY columns' lengths
  SKB_KEY skb;     // the sort-key builder of the order
};

// An index of an open table while rows are written (stand-in: the fields
// of the failure log lines; the index-handle code brings the rest).
struct QV_IXHDL {
  QV_LIST list;  // link in the table's ixs
  U_SNAME name;  // the index name
  QV_YOEHDL* yoe;
  int32_t rc;  // status of the last index operation
  int32_t flags;
};

// An open table.  The row-locking bits of opnmode (QV_OPN_ROWLOCK) are in
// qvlmt.h.
#define QV_OPN_OUTPUT 0x2       // opnmode: opened for output
#define QV_OPN_FORCESAVE 0x1000 // opnmode: keep incomplete output
#define QV_YOE_EODACK 0x80      // flags: the client acknowledges the end-of-data mark

struct QV_YOEHDL {
  QV_LIST list;  // link in the library's yoelist
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  U_SNAME memname;
  char memtype[8];  // the member type, blank-padded
  U_SNAME opnname;
  PSTOKEN owner_token;   // the table owner's token
  qv_resid_t resid;      // resource id for access control
  int32_t iostate;
  int opnmode;
  int flags;
  DA_LIB* lib;      // the table-storage library
  DA_FID* fid;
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
  // Rows and blocks.
  DA_DMP* delmap;           // deleted-row map: got on first use, freed with the table
  int32_t netpsize;         // network packet size in bytes
  int32_t wirblksize;       // bytes and rows per wire block
  int32_t wirblkfac;
  int32_t dpobslen;         // length of a row on the wire
  int32_t iobuffac;         // rows and bytes per I/O buffer
  int32_t iobufsize;
  QV_KVCTX* kvctx;          // keep list, null when none
  unsigned char* xlatetab;  // translate table (256 bytes), null when none
  hs_nlsenv_t* wireenv;     // encoding of the wire
  // Row locks (record-level server): the context, empty (lmt null) unless
  // opnmode has a row-locking bit, and the last row locked or added, which
  // UnlockAll sets to 0.
  QV_RLCTX rlctx;
  hs_obsno_t lastrand;
};

extern "C" {

// Stops the table's data path (qvcleardp with close), closes its row-lock
// context (with a row-locking bit in opnmode), closes its data listening
// socket, frees its deleted-row map, unlinks and frees it.
int32_t qvfryoe(QV_YOEHDL* yoe, int del);
// The close-down step of an incomplete output table kept for FORCESAVE: mark
// the table header (flags 8) and force it (force with 1).
int32_t qvinterim_forcesave(QV_YOEHDL* yoe);

// Stops the table's data path: a running get through its dpstop routine,
// then the data-path thread is joined (flags 0x2: with the table's interrupt
// switch raised while waiting); flags 0x1 then closes dpcon.  dpstop is
// cleared.
#define QV_DP_CLOSE 0x1
#define QV_DP_INTERRUPT 0x2
void qvcleardp(QV_YOEHDL* yoe, int flags);

}  // extern "C"

#include "qverr.h"
#include "qvsub.h"
