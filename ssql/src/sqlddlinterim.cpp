// Stand-in for the definition statement not built yet: DESCRIBE does
// nothing and refuses the statement as not supported (flagged in the
// control block, so that the dispatch answers 0x8001000B and no client is
// told a table was described when it was not).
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

void sqldesc(SQL_GCB* gcb) { NotSupported(gcb); }
