// The executor entry: what the front end and the view refresh call to
// initialise a plan, fetch a row, run a whole statement and end it.
#include <csetjmp>

#include "hs.h"
#include "sqlgcb.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "wg.h"
#include "yp.h"

namespace {

constexpr int kValues = 10;  // entries of the value stack

int32_t Run(SQL_GCB* gcb, int32_t flag, int32_t action) {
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

}  // namespace

// Deep code abandons the request through the thread's abort jump buffer
// (a dump file that cannot be opened, memory that cannot be had).  The
// front end's entries set one; a caller that has none gets the status
// back here instead of having its thread ended without a word.  The steps
// are not ended then: the statement's close and end release what they
// hold, as after an abort the front end catches.
int32_t sqxexec(SQL_GCB* gcb, int32_t flag, int32_t action) {
  if (hsgetabort()) return Run(gcb, flag, action);
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return Run(gcb, flag, action);
  const int e = setjmp(jb);
  if (e != 0) {
    hssetabort(old, nullptr);
    xpslog("%1zExecute aborted by SQL run-time exception.");
    xprlog(e);
    return e < 0 ? e : SQX_RC_ERROR;
  }
  const int32_t rc = Run(gcb, flag, action);
  hssetabort(old, nullptr);
  return rc;
}

void sqxterm(SQL_GCB* gcb, SQSTEP*) {
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  if (!cg || !cg->xgp) return;
  wgexect(cg->xgp);
  cg->xgp = nullptr;
}

