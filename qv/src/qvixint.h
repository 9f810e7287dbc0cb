// Helpers shared by the writers of rows (qvixh.cpp, qvuniq.cpp, qvupd.cpp),
// the index definition requests (qviedef.cpp) and the repair request.
#pragma once

#include "ixfw.h"
#include "qvixh.h"

namespace qvixint {

inline int NameLen(const U_SNAME& n) { return n.len < 0 ? 0 : (n.len > U_SNAMELEN ? U_SNAMELEN : n.len); }

// The index list of an open table, set up on first use (a handle made
// without the open request has a zeroed list).
inline QV_LIST* Ixs(QV_YOEHDL* yoe) {
  if (!yoe->wr.ixs.next) hslinit(&yoe->wr.ixs);
  return &yoe->wr.ixs;
}
inline QV_IXHDL* Ix(QV_LIST* l) { return reinterpret_cast<QV_IXHDL*>(l); }
inline bool Unique(const QV_IXHDL* ix) { return ix->kstr && (ix->kstr->keyflags & 0x1); }

// Defined in qviedef.cpp: adds the keys of the table's rows from row
// `firstobs` to its end to the index open for adding in `ix`, row by row
// (an index without sorted adds takes them so), counting the rows taken in
// ix->numobs.  0, or the first failure of the scan or of an add.
int32_t AddRowsFrom(QV_YOEHDL* yoe, QV_IXHDL* ix, hs_obsno_t firstobs);
// Defined in qviedef.cpp: drops index `name` and builds it again from
// every row of the table by scan, with the key flags and columns of its key
// description `kstr` (copied before the drop takes it).  0, or the first
// failure (logged; a failed build leaves no index).
int32_t Rebuild(QV_YOEHDL* yoe, const U_SNAME& name, const DA_KEYSTR* kstr);

}  // namespace qvixint

// Defined in qvixh.cpp.
namespace qvixh {
// The connection's stop word as the index layer's stop flag (null without
// a connection).
ix_intr_t* Interrupt(QV_YOEHDL* yoe);
// Index names equal regardless of letter case.
bool SameName(const U_SNAME& a, const U_SNAME& b);
}  // namespace qvixh
