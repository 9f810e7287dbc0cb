// Planning of the statements that change a table: the INSERT node becomes
// the statement's root with the row map its step builds; UPDATE and
// DELETE get their statement steps.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

void SetName(SQSTEP* u, const char* name) {
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, name, strlen(name) < sizeof u->name ? strlen(name) : sizeof u->name - 1);
}

bool PlanTrace(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & SQL_DBG_PLAN) || (hsdebugbuild && sqldbg(gcb, "plan$"));
}

// The row map of the target columns (child 0), laid out as a step row:
// numbers on multiples of 8; the row's length.
int64_t RowMap(SQL_GCB* gcb, SQLOP* cols, SQSTEP* u) {
  const int32_t n = sqlnarg(cols);
  u->xtmp = n > 0 ? static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)sizeof(SQXSYM) * n, 0)) : nullptr;
  int64_t off = 0;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(cols, i);
    SQLSYM* sym = c && c->code == SQL_SYM ? c->u.symleaf.sym : nullptr;
    if (!sym) continue;
    if (sym->type == 1) off = (off + 7) & ~int64_t{7};
    SQXSYM& e = u->xtmp[k++];
    e.sym = sym;
    e.l.type = sym->type;
    e.l.leng = sym->leng;
    e.l.offset = off;
    e.buf_off = off;
    off += sym->leng;
  }
  u->xtmpn = k;
  return off;
}

// Every symbol leaf of the SET rows (subqueries not entered) placed at its
// column's place in the row map; 1 when one names no target column.
int32_t PlaceSetSymbols(SQL_GCB* gcb, SQLOP* set, const SQSTEP* u) {
  int32_t rc = 0;
  SQLTRV trv{gcb, set, -1, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code == SQL_SUBC) {
      sqlhold(gcb);
      continue;
    }
    SQLSYM* sym = t->code == SQL_SYM ? t->u.symleaf.sym : nullptr;
    if (!sym || sym->symtype == SQL_SYM_FUNC) continue;
    const SQXSYM* e = nullptr;
    for (int32_t i = 0; i < u->xtmpn && !e; ++i)
      if (u->xtmp[i].sym == sym) e = &u->xtmp[i];
    if (e) {
      t->u.symleaf.d.offset = e->buf_off;
      continue;
    }
    const int len = sym->namelen < 0 ? 0 : (sym->namelen > 32 ? 32 : sym->namelen);
    xpmlog(3, 195, len, sym->name, (int)sym->var, (int)sym->tag);
    rc = 1;
  }
  return rc;
}

}  // namespace

int32_t do_insert(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  SQLOP* ins = sqwget(root, 0);
  if (!ins || sqlisleaf(ins->code)) return 1;
  SQSTEP* u = static_cast<SQSTEP*>(ins->nodeinfo);
  if (!u) u = sqxstep(gcb, ins);
  gcb->sqltree = ins;
  sqlfrehd(gcb, root);
  u->fun = gcb->gfp.sqxins;
  SetName(u, "sqxins");
  ins->code = SQL_SINS;
  // The target: the wrapper in child 1 gives way to its table node.
  SQLOP* wrap = sqwget(ins, 1);
  if (wrap && !sqlisleaf(wrap->code)) {
    SQLOP* tab = sqwget(wrap, 1);
    if (auto* ws = static_cast<SQSTEP*>(wrap->nodeinfo)) ws->step = nullptr;
    if (wrap->u.node.narg > 1) wrap->u.node.arg[1] = nullptr;
    ins->u.node.arg[1] = tab;
    sqlfret(gcb, &wrap);
  }
  SQLOP* src = sqwget(ins, 2);
  if (!src || src->code == SQL_IVAL) return 0;
  const int64_t rowlen = RowMap(gcb, sqwget(ins, 0), u);
  if (PlanTrace(gcb)) xpmlog(3, 229, (int)u->xtmpn);
  int32_t rc = 0;
  if (src->code == SQL_USET) {
    u->source[0] = rowlen > 0 ? static_cast<char*>(sqlmem(gcb, rowlen, 0)) : nullptr;
    rc |= PlaceSetSymbols(gcb, src, u);
  } else if (src->code == SQL_SUBC) {
    const int32_t n = sqlnarg(src);
    if (n <= 1) {
      ins->u.node.arg[2] = sqwget(src, 0);
      sqlfrehd(gcb, src);
    } else {
      xpmlog(3, 657);
      for (int32_t i = 1; i < n; ++i) {
        const SQLOP* c = sqwget(src, i);
        const SQLSYM* s = c && c->code == SQL_SYM ? c->u.symleaf.sym : nullptr;
        if (!s) continue;
        const int len = s->namelen < 0 ? 0 : (s->namelen > 32 ? 32 : s->namelen);
        xpmlog(3, 658, len, s->name);
      }
      rc = 1;
    }
  }
  return rc;
}

int32_t do_update(SQL_GCB* gcb, SQLOP* step) {
  SQSTEP* u = sqxstep(gcb, step);
  u->fun = gcb->gfp.sqxupd;
  SetName(u, "sqxupd");
  return 0;
}

int32_t do_delete(SQL_GCB* gcb, SQLOP* step) {
  SQSTEP* u = sqxstep(gcb, step);
  u->fun = gcb->gfp.sqxdlt;
  SetName(u, "sqxdlt");
  return 0;
}
