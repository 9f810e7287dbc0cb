// Step records: made for step nodes from the statement's memory, listed
// newest first on the statement's step list (or left free-standing).
#include <cstring>

#include "sqlgcb.h"
#include "sqxstr.h"

namespace {

SQSTEP* MakeStep(SQL_GCB* gcb, SQLOP* op, const char* tag) {
  auto* s = static_cast<SQSTEP*>(sqlmem(gcb, sizeof(SQSTEP), 0));
  memcpy(s->tag, tag, sizeof s->tag);
  s->gcb = gcb;
  s->step = op;
  if (op) op->nodeinfo = s;
  return s;
}

void Link(SQSTEP* s) {
  s->next = static_cast<SQSTEP*>(s->gcb->steplist);
  s->gcb->steplist = s;
}

}  // namespace

SQSTEP* sqxstep(SQL_GCB* gcb, SQLOP* op) {
  SQSTEP* s = MakeStep(gcb, op, "QxSt");
  Link(s);
  return s;
}

SQSTEP* sqxfstep(SQL_GCB* gcb, SQLOP* op) { return MakeStep(gcb, op, "FxSt"); }

SQSTEP* sqxstepaloc(SQL_GCB* gcb, SQLOP* op) { return MakeStep(gcb, op, "QxSt"); }

void sqxsteplnk(SQLOP* op) {
  auto* s = static_cast<SQSTEP*>(op ? op->nodeinfo : nullptr);
  if (s) Link(s);
}

void sqxsswi(SQL_GCB*, SQLOP* op, int32_t whichsrc) {
  auto* s = static_cast<SQSTEP*>(op ? op->nodeinfo : nullptr);
  if (s) s->swit_src = whichsrc - 1;
}

