// The columns a client sees of an open table: hidden (dropped) columns and
// their fill spans, the three backup columns, and the wire transcoding of
// character columns.  The open request calls qvdrpbv, qvdrpav and qvdrope
// while it builds the handle, then qvtpneeded and qvotpcinit; the senders
// mask outgoing rows with qvdrfill; the writers stamp rows with qvupdbv and
// convert them with qvotpctrans; the release ends it all with qvdrfre,
// qvitpcterm and qvotpcterm.
//
// The code is in qv/src/table/ (qvdrop.cpp, qvback.cpp, qvtpc.cpp, qvkeep.cpp,
// qvmgen.cpp).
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

// Flags of an open table (flags of the handle) set or read here.
#define QV_YOE_DROPREAD 0x800      // a column was hidden for lack of the READ right
#define QV_YOE_COLACL 0x1000       // the member has column access-control entries
#define QV_YOE_NOTRANS 0x1000000   // no wire transcoding for this table

// Client open-mode bits read here (opnmode of the handle).
#define QV_OPNM_INPUT 0x1
#define QV_OPNM_UPDATE 0x4
#define QV_OPNM_UTILITY 0x8
#define QV_OPNM_BACKUPVARS 0x4000  // the client asked to see the backup columns

// Statuses of this family.
#define QV_RC_BKPARTIAL ((int32_t)0x80000366)  // some but not all backup columns defined
#define QV_RC_NOWRITE ((int32_t)0x80000367)    // a column the user may not write
#define QV_RC_TPCREATE ((int32_t)0x80000408)   // transcoding pipeline not made
#define QV_RC_TPENC ((int32_t)0x8000040e)      // encoding description not available
#define QV_RC_TPFAIL ((int32_t)0x80000411)     // unexpected transcoding failure
#define QV_RC_TPRTRUNC ((int32_t)0x8000041b)   // read: value truncated
#define QV_RC_TPWTRUNC ((int32_t)0x8000041c)   // write: value truncated
#define QV_RC_TPRMAP ((int32_t)0x8000041d)     // read: characters not mappable
#define QV_RC_TPWMAP ((int32_t)0x8000041e)     // write: characters not mappable

// The flags of qvitpctrans: which listed columns a call converts.
#define QV_TPC_EARLY 0x1  // those marked early (transcodevec bit 0x1)
#define QV_TPC_LATE 0x2   // those not marked early
#define QV_TPC_REST 0x4   // those marked neither early (0x1) nor in another pass (0x2)
#define QV_TPC_ALL 0x8    // every listed column

// tpflags of an open table.
#define QV_TP_READ 0x1   // rows read need conversion (data to wire)
#define QV_TP_WRITE 0x2  // rows written need conversion (wire to data)
#define QV_TP_OFF 0x4    // conversion is off for this table

struct QV_ITPC;  // input (read) transcoding context, intpc of the handle
struct QV_OTPC;  // output (write) transcoding context, outtpc of the handle
struct XG_XVSTR;
struct QV_KVCTX;

extern "C" {

int32_t qvdefbv(QV_YOEHDL* yoe, int32_t* nvar, DA_NAMESTR* vars);
int32_t qvdrpbv(QV_YOEHDL* yoe);
int32_t qvupdbv(QV_YOEHDL* yoe, qv_bvcode_t rcode, hs_obsno_t baseobs, unsigned char* obsbuf, int32_t nobs);
int32_t qvdropv(QV_YOEHDL* yoe, bool backup_vars, int32_t count, const int32_t* vars);
int32_t qvdrpav(QV_YOEHDL* yoe, const PSTOKEN* effuser);
int32_t qvdrope(QV_YOEHDL* yoe);
int32_t qvdrfill(QV_YOEHDL* yoe, unsigned char* obsbuf, int64_t obsoff, int64_t stride, int64_t numobs);
int32_t qvdrfre(QV_YOEHDL* yoe);
// The number (from 1) of the table's first column called `name`, compared
// without regard to case with the shorter name taken as blank-filled; -1
// when there is none.  Every column counts, hidden ones too.
int32_t FindVar(DA_FID* fid, const U_SNAME* name);

// The keep list: replaces the table's keep list by `nvar` entries of 8
// bytes at `vars` (npos, then nvar0, both in host order), or removes it
// (nvar 0 or less, or vars null), then resets the wire and I/O block sizes
// and the transcoding needs.  0; 0x8000032c for a column number outside the
// table, a descriptor that does not carry its number or positions that
// overlap or go back; 0x8000034c without memory.  On failure the table has
// no keep list and the block sizes of its full row.
int32_t qvyoekeep(QV_YOEHDL* yoe, int32_t nvar, const unsigned char* vars);
// Frees the keep list and its compiled move; null does nothing.
void qvfrkvc(QV_KVCTX* kv);
// A compiled move of the keep list's columns from a table row to a wire
// row: 0 and *newxgp, or the status of the move builder (nothing handed
// back).  The caller sets fp.basefrom and fp.baseto and runs it with
// wgexec; xgtrant frees it.
int32_t qvmovgen(QV_YOEHDL* yoe, XG_XVSTR** newxgp);
// Moves `numobs` table rows (obslen of the table apart) at `from` into
// wire rows (dpobslen apart) at `to` through the keep list: with its
// compiled move (made on first use and kept with the list), else, or when
// `portable` is set or the move cannot be made, field by field.  Without a
// keep list the rows are copied whole.  0.  The compiled move keeps its
// row addresses in itself: one thread at a time moves rows of a table.
int32_t qvkvmove(QV_YOEHDL* yoe, const unsigned char* from, unsigned char* to, int64_t numobs, bool portable);

void qvtpneeded(QV_YOEHDL* yoe);
int32_t qvitpcinit(QV_YOEHDL* yoe, QV_ITPC** newtpc);
int32_t qvitpctrans(QV_ITPC* vtpc, unsigned char* obsbuf, int64_t numobs, int32_t flags, int64_t* ntrans);
int32_t qvitpcterm(QV_ITPC* vtpc);
int32_t qvotpcinit(QV_YOEHDL* yoe, QV_OTPC** newtpc);
int32_t qvotpctrans(QV_OTPC* vtpc, unsigned char* obsbuf, int64_t numobs, int64_t* ntrans);
int32_t qvotpcterm(QV_OTPC* vtpc);

}  // extern "C"
