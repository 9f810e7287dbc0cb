// Stand-ins for the definition statements not built yet: DESCRIBE and
// CREATE VIEW do nothing and refuse the statement as not supported
// (flagged in the control block, so that the dispatch answers 0x8001000B
// and no client is told a view was made or a table described when it was
// not).
#include "sqldisp.h"
#include "sqlddl.h"
#include "sqldmst.h"
#include "sqlgcb.h"

namespace {

void NotSupported(SQL_GCB* gcb) {
  gcb->srcrc = SQL_RC_NOTSUPP;
  gcb->preprc |= SQL_PRE_ERROR;
}

}  // namespace

int32_t cr_view(SQL_GCB* gcb, SQLOP*) {
  NotSupported(gcb);
  return -1;
}
void sqldesc(SQL_GCB* gcb) { NotSupported(gcb); }
