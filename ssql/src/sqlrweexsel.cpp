// The EXISTS rule of the rewrite engine: a correlated EXISTS or NOT EXISTS
// subquery over one table, whose WHERE is an uncorrelated filter and a
// correlation of equalities between columns of that table and columns of
// a table of the enclosing query, becomes a membership test.
//
// One equality: EXISTS becomes IN and NOT EXISTS NOT IN, the outer column
// tested against the correlated inner column.  The inner values come from
// the subquery's own table when it has no filter and an index that starts
// with the column (the planner then probes that index); otherwise from a
// temporary table of the distinct values of the filtered rows, sorted and
// indexed, so that the test never scans a table once per outer row.
//
// NOT EXISTS and NOT IN agree only while a missing value equals itself:
// under the ANSI missing-value option the NOT EXISTS form is left alone.
//
// The temporary table's statement is written (from a copy of the
// subquery) before the tree is touched: a subquery the writer cannot write
// leaves the statement as it was.
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlrweg.h"
#include "sqlstr.h"
#include "sqltreetxt.h"
#include "sqxstr.h"
#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr char kStem[] = "sqlrweexsel";

struct SQL_RWGEXSEL {
  SQL_RWG com;
  SQLOP* treebase;
  SQLOP* exst;       // EXST or NEXS
  SQLOP* exsubc;     // its subquery
  SQLOP* exsrc;      // the subquery's SRC step
  SQLOP* filterwhc;  // child 2 of the SRC step, or null
  SQLOP* table;      // child 1 of the SRC step
  SQLOP* corrwhc;    // child 3: a CEQ or a LAND of CEQs
  SQLOP** cvars;     // the inner name leaves of a LAND, in conjunct order
  int32_t ncvars;
};

int32_t Rewrite1(SQL_RWG* rwg, SQL_RWEP* rwep);
const SQL_RWGMT kExsel1Mt = {sqlrwg_destroy, Rewrite1};

SQLOP* Kid(const SQLOP* t, int32_t i) { return t && i >= 0 && i < sqlnarg(t) ? sqwget(t, i) : nullptr; }

int Stripped(const char* p, int n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) n--;
  return n;
}

// The outer column a correlated reference stands for, when it is a plain
// column read through a SRC child of the enclosing source; else null.
SQLDS* CheckDS(SQLOP* encl, SQLOP* subc, SQLOP* subp) {
  const SQLOP* par = Kid(subc, subp->u.subparm);
  if (!par || par->code != SQL_SYM || !par->u.symleaf.sym || par->u.symleaf.sym->symtype != SQL_SYM_VAR) return nullptr;
  SQLDS* ds = par->u.symleaf.sym->u.var.ds;
  if (!ds) return nullptr;
  for (int32_t i = 0; i < sqlnarg(encl); i++) {
    const SQLOP* k = sqwget(encl, i);
    if (!k || k->code != SQL_SRC) continue;
    const SQLOP* t = Kid(k, 1);
    if (t && t->code == SQL_TABL && t->u.tleaf.ds == ds) return ds;
  }
  return nullptr;
}

// The correlated reference and the inner column of an equality, or false.
bool Split(SQLOP* ceq, SQLOP** subp, SQLOP** inner) {
  if (!ceq || ceq->code != SQL_CEQ || sqlnarg(ceq) != 2) return false;
  SQLOP* a = sqwget(ceq, 0);
  SQLOP* b = sqwget(ceq, 1);
  if (b && b->code == SQL_SUBP && a && a->code == SQL_NAME) {
    *subp = b;
    *inner = a;
    return true;
  }
  if (a && a->code == SQL_SUBP && b && b->code == SQL_NAME) {
    *subp = a;
    *inner = b;
    return true;
  }
  return false;
}

struct Walk {
  SQL_GCB* gcb;
  SQLOP* stack[256];
  int depth = 0;
  SQL_RWGEXSEL* found = nullptr;
  int32_t rc = 0;
};

// The SRC step of a candidate's subquery, or null.
SQLOP* SubSrc(SQLOP* subc) {
  SQLOP* step = Kid(subc, 0);
  if (step && step->code == SQL_FIL) {
    if (Kid(step, 2) || Kid(step, 5)) return nullptr;
    step = Kid(step, 1);
  }
  if (!step || step->code != SQL_SRC || sqlnarg(step) < 4) return nullptr;
  const SQLOP* obj = Kid(step, 0);
  const SQLOP* tab = Kid(step, 1);
  const SQLOP* corr = Kid(step, 3);
  if (!obj || obj->code != SQL_OBJ || !tab || tab->code != SQL_TABL || !corr) return nullptr;
  if (corr->code != SQL_CEQ) return nullptr;
  return step;
}

void Check(Walk* w, SQLOP* n) {
  if ((n->code != SQL_EXST && n->code != SQL_NEXS) || sqlnarg(n) != 1) return;
  if (n->code == SQL_NEXS && w->gcb->opt.ansimiss) return;
  SQLOP* subc = Kid(n, 0);
  if (!subc || subc->code != SQL_SUBC) return;
  SQLOP* src = SubSrc(subc);
  if (!src) return;
  // The enclosing source: the nearest step above; a join's FROM list.
  SQLOP* encl = nullptr;
  for (int i = w->depth - 1; i >= 0 && !encl; i--)
    if (sqlisstep(w->stack[i]->code)) encl = w->stack[i];
  if (!encl) return;
  if (encl->code == SQL_JOIN) encl = Kid(encl, 1);
  if (!encl) return;
  SQLOP* corr = Kid(src, 3);
  SQLOP* subp = nullptr;
  SQLOP* inner = nullptr;
  if (!Split(corr, &subp, &inner) || !CheckDS(encl, subc, subp)) return;
  auto* g = reinterpret_cast<SQL_RWGEXSEL*>(sqlrwe_makerwg(w->gcb, sizeof(SQL_RWGEXSEL)));
  if (!g) {
    w->rc = SQL_RWE_RC_NOMEM;
    return;
  }
  g->com.mt = &kExsel1Mt;
  g->exst = n;
  g->exsubc = subc;
  g->exsrc = src;
  g->filterwhc = Kid(src, 2);
  g->table = Kid(src, 1);
  g->corrwhc = corr;
  w->found = g;
}

void Visit(Walk* w, SQLOP* t) {
  if (!t || w->found || w->rc) return;
  Check(w, t);
  if (w->found || w->rc || t->code <= SQL_LFHI) return;
  if (w->depth >= (int)(sizeof w->stack / sizeof w->stack[0])) return;
  w->stack[w->depth++] = t;
  for (int32_t i = 0; i < sqlnarg(t) && !w->found && !w->rc; i++) Visit(w, sqwget(t, i));
  w->depth--;
}

// An index of the table whose first part is the column `nvar0`.
bool Indexed(const SQLDS* ds, int32_t nvar0) {
  for (XIKEYSTR* k = ds ? ds->keys : nullptr; k; k = k->next)
    if (k->keyparts >= 1 && k->kl[0].knamptr && k->kl[0].knamptr->nvar0 == nvar0) return true;
  return false;
}

int32_t Fail(SQL_RWESG* sg, int32_t rc) {
  sg->mt->sgdestroy(sg);
  return rc;
}

int32_t Rewrite1(SQL_RWG* rwg, SQL_RWEP* rwep) {
  auto* g = reinterpret_cast<SQL_RWGEXSEL*>(rwg);
  SQL_GCB* gcb = rwep->gcb;
  SQL_RWESG* sg = sqlrwe_makesg(rwep, sizeof(SQL_RWESG) + 2 * sizeof(SQLOP*), SQL_RWE_EXSEL);
  if (!sg) return SQL_RWE_RC_NOMEM;
  SQLOP* subp = nullptr;
  SQLOP* inner = nullptr;
  if (!Split(g->corrwhc, &subp, &inner)) return Fail(sg, SQL_RWE_RC_INVALID);
  SQLOP* outer = Kid(g->exsubc, subp->u.subparm);
  if (!outer) return Fail(sg, SQL_RWE_RC_INVALID);
  const SQLDS* ids = g->table->u.tleaf.ds;
  const bool temp = g->filterwhc || !Indexed(ids, inner->u.vleaf.nvar0);

  SQL_RWEST* st = nullptr;
  if (temp) {
    // The temporary table's statement, from a copy of the subquery.
    st = sqlrwe_makest(sg, sizeof(SQL_RWEST));
    if (!st) return Fail(sg, SQL_RWE_RC_NOMEM);
    sqlrwetmptab(rwep, &st->table, &st->alias, &st->tabno);
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, obj, -1, sqlcpy(gcb, inner));
    SQLOP* src = sqlaloc(gcb, SQL_SRC);
    sqlset(gcb, src, -1, obj);
    sqlset(gcb, src, -1, sqlcpy(gcb, g->table));
    if (g->filterwhc) sqlset(gcb, src, -1, sqlcpy(gcb, g->filterwhc));
    SQLOP* q = sqlaloc(gcb, SQL_SSEL);
    sqlset(gcb, q, -1, src);
    char* text = nullptr;
    int32_t tlen = 0;
    int32_t rc = sqltreetxt(gcb, q, rwep->pub.pool, 0, &text, &tlen);
    sqlfret2(gcb, &q);
    if (rc < 0) return Fail(sg, rc);
    const char* rest = text;
    int32_t rlen = tlen;
    if (!text || sqlrwe_matchsel(&rest, &rlen) != 0) {
      if (text) xmfree(rwep->pub.pool, text, -1);
      return Fail(sg, SQL_RWE_RC_INVALID);
    }
    const long size = rlen + 123;
    st->stbuf = static_cast<char*>(xmalloc(rwep->pub.pool, size, 0));
    if (!st->stbuf) {
      xmfree(rwep->pub.pool, text, -1);
      return Fail(sg, SQL_RWE_RC_NOMEM);
    }
    const int wl = Stripped(rwep->worklib, 8);
    int n = snprintf(st->stbuf, static_cast<size_t>(size), "CREATE TABLE %.*s.%.*s AS SELECT DISTINCT %.*s ORDER BY 1;",
                     wl, rwep->worklib, (int)st->table.len, st->table.name, (int)rlen, rest);
    xmfree(rwep->pub.pool, text, -1);
    if (n < 0 || n >= size) return Fail(sg, SQL_RWE_RC_INVALID);
    st->stlen = n;
    if (SQL_RWEST* m = sqlrwe_matchst(rwep, sg, st->stbuf)) {
      sqlrwe_makerefst(st, m);
    } else {
      SQL_RWEST* ix = sqlrwe_makest(sg, static_cast<long>(sizeof(SQL_RWEST)) + 166);
      if (!ix) return Fail(sg, SQL_RWE_RC_NOMEM);
      ix->table = st->table;
      ix->stbuf = reinterpret_cast<char*>(ix + 1);
      const int cl = inner->u.vleaf.namelen;
      n = snprintf(ix->stbuf, 166, "CREATE INDEX %.*s ON %.*s.%.*s(%.*s);", cl, inner->u.vleaf.name, wl, rwep->worklib,
                   (int)st->table.len, st->table.name, cl, inner->u.vleaf.name);
      if (n < 0 || n >= 166) return Fail(sg, SQL_RWE_RC_INVALID);
      ix->stlen = n;
    }
  }

  // The new subquery: the inner column of the temporary table or of the
  // subquery's own table.
  SQLOP* tabl;
  if (temp) {
    tabl = sqlrwe_maketabl(rwep, rwep->worklib, st->table.name, st->table.len, st->alias.name, st->alias.len);
  } else {
    const SQLOP* t = g->table;
    tabl = sqlrwe_maketabl(rwep, t->u.tleaf.lib, t->u.tleaf.mem, t->u.tleaf.memlen, ids ? ids->alias : nullptr,
                           ids ? ids->aliaslen : 0);
    if (tabl && ids) {
      memcpy(tabl->u.tleaf.ds->owner, ids->owner, sizeof ids->owner);
      memcpy(tabl->u.tleaf.ds->group, ids->group, sizeof ids->group);
    }
  }
  SQLOP* col = tabl ? sqlrwe_makesymv(rwep, inner->u.vleaf.name, inner->u.vleaf.namelen, tabl) : nullptr;
  if (!col) return Fail(sg, SQL_RWE_RC_NOMEM);
  SQL_RWEFIXUP* ft = nullptr;
  int32_t rc = sqlrwe_addfixup(gcb, &sg->fixups, st, tabl, &ft);
  if (rc == 0) rc = sqlrwe_addfixup(gcb, &ft->deplist, st, col, nullptr);
  if (rc != 0) return Fail(sg, rc);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  sqlset(gcb, obj, -1, col);
  SQLOP* src = sqlaloc(gcb, SQL_SRC);
  sqlset(gcb, src, -1, obj);
  sqlset(gcb, src, -1, tabl);
  SQLOP* subc = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, subc, -1, src);
  subc->type = outer->type;

  // From here on the tree is changed: EXISTS becomes IN over the new
  // subquery, with the outer column taken out of the old one's parameters.
  rwep->flags |= SQL_RWE_TREECHANGED;
  SQLOP* exst = g->exst;
  SQLOP* old = g->exsubc;
  sqlset(gcb, old, subp->u.subparm, nullptr);
  sqlset(gcb, exst, 0, nullptr);
  exst->u.node.narg = 0;
  exst->code = exst->code == SQL_EXST ? SQL_IN : SQL_NIN;
  sqlset(gcb, exst, -1, outer);
  sqlset(gcb, exst, -1, subc);
  sqlrwe_cleantree(gcb, old);
  sqlfret2(gcb, &old);
  g->exst = g->exsubc = g->exsrc = g->corrwhc = g->filterwhc = nullptr;
  if (temp) rwep->flags |= SQL_RWE_NEEDWORK;
  (void)kStem;
  return 0;
}

}  // namespace

int32_t sqlrwi_exsel(SQL_GCB* gcb, SQL_RWG** rwg) {
  *rwg = nullptr;
  SQLOP* base = gcb->sqltree;
  if (base && base->code == SQL_SINS) {
    SQLOP* fil = Kid(base, 0);
    SQLOP* sub = fil && fil->code == SQL_FIL ? Kid(fil, 2) : nullptr;
    if (sub && sub->code == SQL_SUBC) base = sub;
  }
  Walk w;
  w.gcb = gcb;
  Visit(&w, base);
  if (w.rc) return w.rc;
  if (!w.found) return 0;
  w.found->treebase = base;
  *rwg = &w.found->com;
  return 0;
}
