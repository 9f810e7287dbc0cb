// Stand-ins for the definition statements until they are built: each one
// does nothing and refuses the statement as not supported (flagged in the
// control block, so that the dispatch answers 0x8001000B and no client is
// told a table was made, dropped or described when it was not).
#include "sqldisp.h"
#include "sqlddl.h"
#include "sqlgcb.h"

namespace {

void NotSupported(SQL_GCB* gcb) {
  gcb->srcrc = SQL_RC_NOTSUPP;
  gcb->preprc |= SQL_PRE_ERROR;
}

}  // namespace

int32_t sqlcrea(SQL_GCB* gcb) {
  NotSupported(gcb);
  return 1;
}
void sqldrop(SQL_GCB* gcb) { NotSupported(gcb); }
void sqldesc(SQL_GCB* gcb) { NotSupported(gcb); }
