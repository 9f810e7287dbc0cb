// The release of a statement's generated code.
#include "sqlgcb.h"
#include "sqxcg.h"
#include "wg.h"
#include "xm.h"

void sqxcgcl(SQL_GCB* gcb) {
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  if (!cg) return;
  if (cg->xgp) {
    wgexect(cg->xgp);
    cg->xgp = nullptr;
  }
  if (cg->pool) {
    xmpoold(cg->pool);
    cg->pool = nullptr;
  }
  gcb->codegen = nullptr;
}
