// What the row requests of an open table share (qvpnt.cpp, qvgetr.cpp,
// and qvsend.cpp for the second read of a locked row):
// the look-up of the open table with its trace, the share mode around a
// storage read or write, the rights a reader and a writer of rows need,
// and the reply class of a row status.
#pragma once

#include <cstdint>

#include "hs.h"
#include "qvcols.h"
#include "qvmemreq.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace qvpntint {

// Row positions.
constexpr int32_t kBeforeFirst = 771;
constexpr int32_t kNoEarlier = 772;
constexpr int32_t kBeyondLast = 773;
constexpr int32_t kDeleted = 787;
constexpr int32_t kLockedByOther = 883;  // a row-lock attempt met another holder (skip mode)

using qvmem::FindTraced;

// The table's share mode, when it offers one: 0 or its status.
inline int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

// Rows are read only with the READ right on the table.
inline int32_t MayRead(const QV_YOEHDL* yoe) { return (yoe->perms & 0x1) ? 0 : QV_RC_NOTBLREAD; }
// Rows are changed only through an update or output open with the WRITE
// right.
inline int32_t MayWrite(const QV_YOEHDL* yoe) {
  return (yoe->opnmode & (QV_OPNM_UPDATE | QV_OPN_OUTPUT)) && (yoe->perms & 0x2) ? 0 : QV_RC_NOTBLWRITE;
}

// The last row a request may reach: the row count, or the open's last row
// when that is smaller.
inline hs_obsno_t LastRow(const QV_YOEHDL* yoe) {
  hs_obsno_t n = __atomic_load_n(&yoe->fid->xoehdr->numobs, __ATOMIC_ACQUIRE);
  return yoe->rd.lastobs > 0 && yoe->rd.lastobs < n ? yoe->rd.lastobs : n;
}

// Reads row obsno into the one-row buffer of cursor c (on the open's
// table; the caller holds the read share): 0; DA_RC_EOF for a row beyond
// the table or a deleted one (also when the open's cursors show deleted
// rows); or the failure.  (qvgetr.cpp)
int32_t ReadOne(QV_YOEHDL* yoe, DA_IOCB* c, hs_obsno_t obsno);

// The length of a counted name, kept within 0..32.
inline int NameLen(const U_SNAME& n) { return qvmem::NameLen(n); }

}  // namespace qvpntint
