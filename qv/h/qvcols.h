// The columns a client sees of an open table: hidden (dropped) columns and
// their fill spans, the three backup columns, and the wire transcoding of
// character columns.  The open request calls qvdrpbv, qvdrpav and qvdrope
// while it builds the handle, then qvtpneeded and qvotpcinit; the senders
// mask outgoing rows with qvdrfill; the writers stamp rows with qvupdbv and
// convert them with qvotpctrans; the release ends it all with qvdrfre,
// qvitpcterm and qvotpcterm.
#pragma once

#include <cstdint>

#include "daopn.h"
#include "vv.h"

struct QV_YOEHDL;

// A byte span of the row to overwrite before rows go to the client.
struct QV_DFILL {
  int32_t fill_offset;
  int32_t fill_len;
};

// The hidden columns of an open table (drctx of the handle).
struct QV_DR {
  int32_t dropcnt;  // used and allocated entries of drop
  int32_t dropmax;
  int32_t* drop;    // column numbers from 1, to remove from the column list
  int32_t fillcnt;  // used and allocated entries of dfills
  int32_t fillmax;
  QV_DFILL* dfills;
};

// What a row written is stamped with in the backup columns.
enum qv_bvcode_t : int32_t { QV_BVADD = 0, QV_BVUPDATE = 1, QV_BVDELETE = 2 };

// tpflags of an open table.
#define QV_TP_READ 0x1   // rows read need conversion (data to wire)
#define QV_TP_WRITE 0x2  // rows written need conversion (wire to data)
#define QV_TP_OFF 0x4    // conversion is off for this table

struct QV_ITPC;  // input (read) transcoding context, intpc of the handle
struct QV_OTPC;  // output (write) transcoding context, outtpc of the handle

extern "C" {

int32_t qvdefbv(QV_YOEHDL* yoe, int32_t* nvar, DA_NAMESTR* vars);
int32_t qvdrpbv(QV_YOEHDL* yoe);
int32_t qvupdbv(QV_YOEHDL* yoe, qv_bvcode_t rcode, hs_obsno_t baseobs, unsigned char* obsbuf, int32_t nobs);
int32_t qvdropv(QV_YOEHDL* yoe, bool backup_vars, int32_t count, const int32_t* vars);
int32_t qvdrpav(QV_YOEHDL* yoe, const PSTOKEN* effuser);
int32_t qvdrope(QV_YOEHDL* yoe);
int32_t qvdrfill(QV_YOEHDL* yoe, unsigned char* obsbuf, int64_t obsoff, int64_t stride, int64_t numobs);
int32_t qvdrfre(QV_YOEHDL* yoe);

void qvtpneeded(QV_YOEHDL* yoe);
int32_t qvitpcinit(QV_YOEHDL* yoe, QV_ITPC** newtpc);
int32_t qvitpctrans(QV_ITPC* vtpc, unsigned char* obsbuf, int64_t numobs, int32_t flags, int64_t* ntrans);
int32_t qvitpcterm(QV_ITPC* vtpc);
int32_t qvotpcinit(QV_YOEHDL* yoe, QV_OTPC** newtpc);
int32_t qvotpctrans(QV_OTPC* vtpc, unsigned char* obsbuf, int64_t numobs, int64_t* ntrans);
int32_t qvotpcterm(QV_OTPC* vtpc);

}  // extern "C"
