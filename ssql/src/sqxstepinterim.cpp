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

// CREATE TABLE AS query: until its step is built the statement answers
// "not supported" (0x8001000b), not a plain statement error.
int32_t sqxcrta(int32_t action, SQLOP* op, int32_t) {
  int32_t rc = NotBuilt("sqxcrta", action);
  auto* step = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (rc == SQX_RC_ERROR && step && step->gcb) step->gcb->srcrc = (int32_t)0x8001000b;
  return rc;
}
int32_t sqxjhsh(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxjhsh", action); }
int32_t sqxjndx(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxjndx", action); }
int32_t sqxreps(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxreps", action); }
int32_t sqxstj(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxstj", action); }
int32_t sqxsubq(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxsubq", action); }
int32_t sqxsuba(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxsuba", action); }
int32_t sqxextr(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxextr", action); }
int32_t sqxjtre(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxjtre", action); }
int32_t sqxjpll(int32_t action, SQLOP*, int32_t) { return NotBuilt("sqxjpll", action); }
