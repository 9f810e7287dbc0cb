// The subquery pass: the subquery list, IN and NOT IN for = ANY and
// <> ALL, and the parameters a subquery takes from its enclosing query.
#include <cstring>

#include "sqlgcb.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

using namespace sqlsem;

constexpr uint64_t kDbgSubq = 0x80;
// nodeflags: the node is a query of the subquery list or holds one.
constexpr uint16_t kNfSubq = 0x2;

bool IsQuantifier(int code) { return code == SQL_SALL || code == SQL_SANY; }

bool Corr(const SQLOP* t) { return t->code == SQL_SYM && (t->u.symleaf.flags & SQL_SYMLF_CORR); }

SQLSUBQ* NewEntry(SQL_GCB* gcb, SQLOP* q, SQLSUBQ* oq) {
  auto* e = static_cast<SQLSUBQ*>(sqlmem(gcb, (int64_t)sizeof(SQLSUBQ), 0));
  e->q = q;
  e->oq = oq;
  q->nodeflags |= kNfSubq;
  if (!oq) return e;
  if (oq->last_iq)
    oq->last_iq->next_iq = e;
  else
    oq->iq = e;
  oq->last_iq = e;
  return e;
}

// Class bit 4 is clear for the WHERE clause of the outer query and for a
// direct conjunct of a top-level AND there.
bool InTopWhere(SQL_GCB* gcb, const SQLSUBQ* e) {
  const SQLOP* outer = e->oq->q;
  if (e->an == outer && e->an_i == 2) return true;
  if (!e->an || e->an->code != SQL_LAND) return false;
  SQLOP* above = nullptr;
  int32_t i = -1;
  sqlupn(gcb, 3, &above, &i);
  return above == outer && i == 2;
}

// Makes `t` a parameter reference to child `k` of its SUBC.
void ToParm(SQLOP* t, int32_t k) {
  int16_t type = t->type;
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->code = SQL_SUBP;
  t->type = type;
  t->u.subparm = (int16_t)k;
}

// The parameter of `subc` holding the value of `leaf`, appended when new.
int32_t Parm(SQL_GCB* gcb, SQLOP* subc, const SQLOP* leaf) {
  for (int32_t k = 1; k < Count(subc); ++k)
    if (same_leaf(sqwget(subc, k), leaf)) return k;
  SQLOP* c = sqlcpy(gcb, leaf);
  c->tag = (uint64_t)(uint32_t)leaf->u.symleaf.sym->tag;
  sqlset(gcb, subc, -1, c);
  return Count(subc) - 1;
}

}  // namespace

bool is_subq(SQL_GCB* gcb) {
  SQLOP* parent = nullptr;
  int32_t i = -1;
  sqlup(gcb, &parent, &i);
  if (!parent) return false;
  if (sqlisstep(parent->code) && i == 1) return false;
  int code = parent->code;
  return code != SQL_FROM && code != SQL_IVAL && !IsQuantifier(code);
}

SQLSUBQ* build_list(SQL_GCB* gcb, SQLOP* tree) {
  SQLSUBQ* root = nullptr;
  SQLSUBQ* cur = nullptr;
  if (!tree) return nullptr;
  SQLTRV trv{gcb, tree, -3, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (trv.dir == SQL_TRV_LEAVE) {
      if (cur && cur->q == n && cur->oq) cur = cur->oq;
      continue;
    }
    if (trv.dir != SQL_TRV_ENTER) continue;
    if (Corr(n)) {
      if (cur) cur->class_ |= SQL_SUBQ_CORR;
      continue;
    }
    // The outermost query is the root even when it stands alone.
    bool entry = IsQuantifier(n->code) || (sqlisstep(n->code) && (!root || is_subq(gcb)));
    if (!entry) continue;
    if (!root) {
      root = cur = NewEntry(gcb, n, nullptr);
      continue;
    }
    SQLSUBQ* e = NewEntry(gcb, n, cur);
    if (n->code == SQL_AGGR) e->class_ |= SQL_SUBQ_AGGR;
    sqlup(gcb, &e->ex, &e->ex_i);
    sqlupn(gcb, 2, &e->an, &e->an_i);
    if (e->ex) e->ex->nodeflags |= kNfSubq;
    if (e->an) e->an->nodeflags |= kNfSubq;
    if (!InTopWhere(gcb, e)) e->class_ |= SQL_SUBQ_NOTTOP;
    cur = e;
  }
  return root;
}

void do_subq(SQL_GCB* gcb, SQLSUBQ* q) {
  if (!q) return;
  for (SQLSUBQ* e = q->iq; e; e = e->next_iq) {
    do_subq(gcb, e);
    SQLOP* quant = e->q;
    int ex = e->ex ? e->ex->code : 0;
    bool any = quant->code == SQL_SANY && ex == SQL_CEQ;
    bool all = quant->code == SQL_SALL && ex == SQL_CNE;
    if (!any && !all) continue;
    SQLOP* step = sqwget(quant, 0);
    if (!step) continue;
    e->ex->code = any ? SQL_IN : SQL_NIN;
    uint16_t flags = quant->nodeflags;
    sqlcopo(step, quant);
    quant->nodeflags |= flags & kNfSubq;
    // Entries inside the query knew its old node as their parent or
    // grandparent.
    for (SQLSUBQ* in = e->iq; in; in = in->next_iq) {
      if (in->ex == step) in->ex = quant;
      if (in->an == step) in->an = quant;
    }
    sqlfree(gcb, &step);
  }
}

void promote_corr(SQL_GCB* gcb, SQLSUBQ* sq) {
  if (!sq) return;
  SQLOP* n = sq->q;
  uint64_t tag = n->tag;
  for (SQLSUBQ* e = sq->iq; e; e = e->next_iq) promote_corr(gcb, e);
  SQLOP* subc = nullptr;
  if (sq->oq && sq->ex) {
    subc = sqlaloc(gcb, SQL_SUBC);
    subc->type = n->type;
    subc->tag = n->tag;
    sqlset(gcb, subc, 0, n);
    sqlset(gcb, sq->ex, sq->ex_i, subc);
    sq->q = subc;
  }
  SQLTRV trv{gcb, n, -1, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (!Corr(t) || !t->u.symleaf.sym) continue;
    const SQLSYM* s = t->u.symleaf.sym;
    uint64_t stag = (uint64_t)(uint32_t)s->tag;
    SQLOP* parent = nullptr;
    int32_t i = -1;
    sqlup(gcb, &parent, &i);
    if (parent && parent->code == SQL_SUBC && (tag | stag) == tag) {
      t->u.symleaf.flags &= ~SQL_SYMLF_CORR;
      t->tag = stag;
    } else if (!subc) {
      xpmlog(3, 290, (int)s->namelen, s->name);
      gcb->preprc |= SQL_PRE_ERROR;
    } else {
      ToParm(t, Parm(gcb, subc, t));
    }
  }
}

void sqlsubq(SQL_GCB* gcb) {
  bool dbg = (gcb->opt.dbg & kDbgSubq) || (hsdebugbuild && sqldbg(gcb, "lsubq$"));
  if (dbg) {
    xpmout(3, 291);
    sqltrep(gcb, gcb->sqltree);
  }
  gcb->subq = build_list(gcb, gcb->sqltree);
  do_subq(gcb, gcb->subq);
  promote_corr(gcb, gcb->subq);
  if (dbg) {
    xpmout(3, 292);
    sqltrep(gcb, gcb->sqltree);
  }
}
