// Looking through the statement tree (sqryxut.h).
#include "sqryxut.h"

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"

int32_t sqlresolve_asgn(SQLSYM* objsym, SQLOP** rnode, SQLSYM** rsym) {
  SQLOP* last = nullptr;
  SQLSYM* s = objsym;
  // A definition that is no reference (or a reference without a symbol)
  // cannot be resolved.
  while (s && s->symtype == SQL_SYM_ASGN) {
    SQLOP* e = s->u.asgn.expr;
    if (!e || e->code != SQL_SYM || !e->u.symleaf.sym) return 0;
    last = e;
    s = e->u.symleaf.sym;
  }
  if (!s) return 0;
  *rnode = last;
  *rsym = s;
  return 1;
}

SQLOP* sqlgetsrc(SQLOP* node, int32_t i) {
  if (!node || sqlisleaf(node->code)) return nullptr;
  SQLOP* kid = sqwget(node, i);
  if (kid && kid->code == SQL_FIL) return sqwget(kid, 1);
  return kid;
}
