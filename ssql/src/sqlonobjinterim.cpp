// Stand-in for the optimizer's output-column test until its symbol tests
// are built: the same answers, without the rest of that family.
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"

namespace {

bool SameColumn(const SQLSYM* a, const SQLSYM* b) {
  return a->tag == b->tag && a->var == b->var && a->symtype == b->symtype;
}

}  // namespace

int sql_on_OBJ_clause(SQLOP* step, SQLOP* searched_for_sym) {
  if (!step || !searched_for_sym || searched_for_sym->code != SQL_SYM) return 0;
  const SQLSYM* s = searched_for_sym->u.symleaf.sym;
  if (!s) return 0;
  uint64_t tag = (uint64_t)(uint32_t)s->tag;
  if ((tag | step->tag) != step->tag) return 0;
  SQLOP* obj = sqwget(step, 0);
  if (!obj || sqlisleaf(obj->code)) return 0;
  for (int32_t j = 0; j < obj->u.node.narg; ++j) {
    const SQLOP* item = sqwget(obj, j);
    if (item && item->code == SQL_ASGN) item = sqwget(item, 0);
    if (item && item->code == SQL_SYM && item->u.symleaf.sym && SameColumn(item->u.symleaf.sym, s)) return 1;
  }
  return 0;
}
