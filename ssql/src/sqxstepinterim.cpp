// Interim stand-ins, until they are built, for the step functions of the step
// table.  Each later piece removes its
// own stand-ins from here (a function defined twice fails the link); the
// file goes with the last.
//
// A stand-in step takes term quietly and refuses every other action with
// an error that names it (the dispatcher stops the run with bit 0x10).
#include "sqlgcb.h"
#include "sqxgfp.h"
#include "yp.h"

namespace {

int32_t NotBuilt(const char* name, int32_t action) {
  if (action == SQX_TERM) return SQX_RC_DONE;
  xpslog("%1zThe SQL step %s is not available in this server.", name);
  return SQX_RC_ERROR;
}

}  // namespace

int32_t sqxjpll(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxjpll", action); }
