// The executor entry: what the front end and the view refresh call to
// initialise a plan, fetch a row, run a whole statement and end it.
#include "sqlgcb.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "wg.h"

namespace {

constexpr int kValues = 10;  // entries of the value stack

}  // namespace

int32_t sqxexec(SQL_GCB* gcb, int32_t flag, int32_t action) {
  if (flag & 1) {
    gcb->valstack = sqlmem(gcb, kValues * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = kValues;
    sqxmini(gcb);
    if (sqxcgbd(gcb) != 0) return SQX_RC_ERROR;
  }
  sqxpush(gcb, gcb->sqltree, action == 0 ? SQX_INIT : action);
  int32_t lastrc = 0;
  const int32_t disprc = sqxdisp(gcb, &lastrc);
  if (flag & 2) {
    for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next) {
      if (!s->step || !s->fun) continue;
      sqxpush(gcb, s->step, SQX_TERM);
      int32_t ignored = 0;
      sqxdisp(gcb, &ignored);
      sqxterm(gcb, s);
    }
    sqxmend(gcb, disprc);
  }
  return lastrc;
}

void sqxterm(SQL_GCB* gcb, SQSTEP*) {
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  if (!cg || !cg->xgp) return;
  wgexect(cg->xgp);
  cg->xgp = nullptr;
}

