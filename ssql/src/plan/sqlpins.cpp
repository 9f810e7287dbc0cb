// SORT and UNIQ steps put between a step that needs its input in order
// (a merge join, a grouped summary, EXCEPT and INTERSECT) and that input,
// and the UNIQ that makes a UNION run as UNION ALL.  They are inserted
// unconditionally; the order pass takes out those that change nothing.
#include <cstring>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

bool SetOperation(int code) {
  return code == SQL_XCPT || code == SQL_XALL || code == SQL_NSCT || code == SQL_NALL;
}

bool Literal(const SQLOP* t) { return t && (t->code == SQL_LITN || t->code == SQL_LITC); }

// A join or grouping key that can have only one value.
bool ConstantKey(const SQLSYMLF* leaf) {
  const SQLSYM* s = leaf ? leaf->sym : nullptr;
  return !s || (s->symtype == SQL_SYM_ASGN && Literal(s->u.asgn.expr));
}

// The operand of a set operation's item for input `side`, when it is a
// column leaf.
const SQLSYMLF* SetKey(const SQLOP* item, int32_t side) {
  const SQLSYM* s = item && item->code == SQL_SYM ? item->u.symleaf.sym : nullptr;
  if (!s || s->symtype != SQL_SYM_ASGN) return nullptr;
  const SQLOP* sw = s->u.asgn.expr;
  if (!sw || sw->code != SQL_SWIT) return nullptr;
  const SQLOP* op = sqwget(sw, side);
  return op && op->code == SQL_SYM ? &op->u.symleaf : nullptr;
}

}  // namespace

int32_t ins_sort_or_uniq(SQL_GCB* gcb, SQLOP* op, int32_t fromchild, int32_t elimdups, sqllstf* listfcb) {
  SQLOP* holder = nullptr;
  int32_t at = 0;
  const int code = op->code;
  if (code == SQL_AGGR) {
    holder = op;
    at = 1;
  } else if (code == SQL_JOIN || code == SQL_OTRJ || SetOperation(code)) {
    holder = sqwget(op, 1);
    at = fromchild;
  } else {
    xpmlog(3, 235, sqlcode(gcb, code));
    return -1;
  }
  SQLOP* in = sqwget(holder, at);
  if (!in) {
    xpmlog(3, 235, sqlcode(gcb, code));
    return -1;
  }
  // The keys, constant ones left out.
  const SQLSYMLF* stack[16];
  const SQLSYMLF** keys = stack;
  int32_t n = 0;
  if (code == SQL_AGGR) {
    const SQLOP* gby = sqwget(op, 3);
    const int32_t ng = sqlnarg(gby);
    if (ng > 16) keys = static_cast<const SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * ng, 0));
    for (int32_t i = 0; i < ng; ++i) {
      const SQLOP* g = sqwget(gby, i);
      if (g && g->code == SQL_SYM && !ConstantKey(&g->u.symleaf)) keys[n++] = &g->u.symleaf;
    }
  } else if (SetOperation(code)) {
    const SQLOP* obj = sqwget(op, 0);
    const int32_t no = sqlnarg(obj);
    if (no > 16) keys = static_cast<const SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * no, 0));
    for (int32_t i = 0; i < no; ++i)
      if (const SQLSYMLF* k = SetKey(sqwget(obj, i), fromchild)) keys[n++] = k;
  } else {
    auto* uj = static_cast<SQSTEP*>(op->nodeinfo);
    const SQXJCC* j = uj ? uj->jcc : nullptr;
    const int32_t nj = j ? j->cnt : 0;
    if (nj > 16) keys = static_cast<const SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * nj, 0));
    SQLSYMLF** side = j ? (fromchild == 0 ? j->outer_cd : j->inner_cd) : nullptr;
    for (int32_t i = 0; i < nj && side; ++i)
      if (side[i] && !ConstantKey(side[i])) keys[n++] = side[i];
  }
  auto* ui = static_cast<SQSTEP*>(in->nodeinfo);
  if (n == 0) {
    if (!elimdups) return 0;
    if (in->code == SQL_REPS) {
      if (ui) ui->attribs |= 0x200;
      return 0;
    }
  }
  SQLOP* node = sqlaloc(gcb, elimdups ? SQL_UNIQ : SQL_SORT);
  node->tag = in->tag;
  if (SQLOP* obj = sqwget(in, 0)) sqlset(gcb, node, 0, sqlcpy(gcb, obj));
  sqlset(gcb, holder, at, node);
  sqlset(gcb, node, 1, in);
  SQLOP* ordr = sqlaloc(gcb, SQL_ORDR);
  ordr->tag = in->tag;
  sqlset(gcb, node, 3, ordr);
  SQSTEP* u = sqxstep(gcb, node);
  for (int32_t i = 0; i < n; ++i) sqlset(gcb, ordr, -1, sqlordkey(gcb, keys[i], SQL_ASC, in->tag));
  if (ui) {
    u->nobs = ui->nobs;
    u->size = ui->size;
  }
  u->restriction = 1.0;
  if (elimdups) u->attribs |= 0x100;
  return do_step(gcb, node, listfcb);
}

int32_t ins_uniq(SQL_GCB* gcb, SQLOP* op, sqllstf* listfcb) {
  SQLOP* copy = sqlaloc(gcb, op->code);
  sqlcopo(op, copy);
  // The UNIQ above removes the duplicates.
  if (copy->code == SQL_UNIO) copy->code = SQL_UALL;
  if (auto* u = static_cast<SQSTEP*>(copy->nodeinfo)) u->step = copy;
  // `op` becomes the UNIQ in place, so that its parent points at it.
  memset(&op->u, 0, sizeof op->u);
  op->code = SQL_UNIQ;
  op->nodeinfo = nullptr;
  SQLOP* in1 = sqwget(copy, 1);
  op->tag = in1 ? in1->tag : 0;
  if (SQLOP* obj = sqwget(copy, 0)) sqlset(gcb, op, 0, sqlcpy(gcb, obj));
  sqlset(gcb, op, 1, copy);
  sqxstep(gcb, op);
  return do_step(gcb, op, listfcb);
}
