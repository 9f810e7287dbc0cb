// The IN-subquery rule of the rewrite engine: a column tested with IN or
// NOT IN against an uncorrelated subquery of one selected column reads,
// instead, a temporary table of the subquery's distinct values, sorted and
// indexed on its column.  The test itself stays as it was.
//
// The subquery is written as text before the tree is touched, so a writer
// that cannot write it leaves the statement as it was.
#include <cstdio>
#include <cstring>

#include "sqlrweg.h"
#include "sqlstr.h"
#include "sqltreetxt.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

// The rule's rewrite group: nodes of the statement's tree.
struct SQL_RWGINSEL {
  SQL_RWG com;
  SQLOP* treebase;
  SQLOP* insel;  // IN or NIN
  SQLOP* lhs;    // the tested column
  SQLOP* subc;   // the subquery
  SQLOP* rhs;    // the column the subquery selects
  SQLOP* src;    // the subquery's step
};

int32_t Rewrite(SQL_RWG* rwg, SQL_RWEP* rwep);
const SQL_RWGMT kInselMt = {sqlrwg_destroy, Rewrite};

SQLOP* Kid(const SQLOP* t, int32_t i) { return t && i < sqlnarg(t) ? sqwget(t, i) : nullptr; }

// A reference to an enclosing query or a nested subquery below `t`.
bool Correlated(const SQLOP* t) {
  for (int32_t i = 0; i < sqlnarg(t); i++) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (k->code == SQL_SUBP || k->code == SQL_SUBC) return true;
    if (Correlated(k)) return true;
  }
  return false;
}

bool Candidate(const SQLOP* n) {
  if ((n->code != SQL_IN && n->code != SQL_NIN) || sqlnarg(n) != 2) return false;
  const SQLOP* subc = Kid(n, 1);
  const SQLOP* lhs = Kid(n, 0);
  if (!subc || subc->code != SQL_SUBC || !lhs || lhs->code != SQL_SYM) return false;
  const SQLOP* step = Kid(subc, 0);
  if (!step || !sqlisstep(step->code)) return false;
  const SQLOP* obj = Kid(step, 0);
  if (!obj || obj->code != SQL_OBJ || sqlnarg(obj) > 1) return false;
  const SQLOP* col = Kid(obj, 0);
  if (!col || col->code != SQL_SYM) return false;
  // The temporary table's column is named after the selected item: a
  // column or a named item, never a generated name (an aggregate or an
  // expression without a name), which its text does not carry.
  const SQLSYM* sym = col->u.symleaf.sym;
  if (!sym || (sym->symtype != SQL_SYM_VAR && sym->symtype != SQL_SYM_ASGN) || sym->namelen < 1 ||
      sym->name[0] == '#')
    return false;
  // A plain read of one table without condition, which is also what the
  // rewrite leaves behind.
  if (step->code == SQL_SRC && sqlnarg(step) == 2 && Kid(step, 1) && Kid(step, 1)->code == SQL_TABL) return false;
  return !Correlated(subc);
}

SQLOP* Find(SQLOP* t) {
  if (!t) return nullptr;
  if (Candidate(t)) return t;
  for (int32_t i = 0; i < sqlnarg(t); i++)
    if (SQLOP* f = Find(sqwget(t, i))) return f;
  return nullptr;
}

int Stripped(const char* p, int n) {
  while (n > 0 && p[n - 1] == ' ') n--;
  return n;
}

int32_t Fail(SQL_RWESG* sg, int32_t rc) {
  sg->mt->sgdestroy(sg);
  return rc;
}

int32_t Rewrite(SQL_RWG* rwg, SQL_RWEP* rwep) {
  auto* g = reinterpret_cast<SQL_RWGINSEL*>(rwg);
  SQL_GCB* gcb = rwep->gcb;
  SQL_RWESG* sg = sqlrwe_makesg(rwep, sizeof(SQL_RWESG), SQL_RWE_INSEL);
  if (!sg) return SQL_RWE_RC_NOMEM;

  char* text = nullptr;
  int32_t tlen = 0;
  g->subc->code = SQL_SSEL;
  int32_t rc = sqltreetxt(gcb, g->subc, rwep->pub.pool, 0, &text, &tlen);
  g->subc->code = SQL_SUBC;
  if (rc < 0) return Fail(sg, rc);
  const char* rest = text;
  int32_t rlen = tlen;
  if (!text || sqlrwe_matchsel(&rest, &rlen) != 0) {
    if (text) xmfree(rwep->pub.pool, text, -1);
    return Fail(sg, SQL_RWE_RC_INVALID);
  }

  const long size1 = rlen + 125;
  SQL_RWEST* st = sqlrwe_makest(sg, static_cast<long>(sizeof(SQL_RWEST)) + size1);
  if (!st) {
    xmfree(rwep->pub.pool, text, -1);
    return Fail(sg, SQL_RWE_RC_NOMEM);
  }
  sqlrwetmptab(rwep, &st->table, &st->alias, &st->tabno);
  st->stbuf = reinterpret_cast<char*>(st + 1);
  const int wl = Stripped(rwep->worklib, 8);
  const char* distinct = g->src->code == SQL_UNIQ ? "" : "DISTINCT";
  int n = snprintf(st->stbuf, static_cast<size_t>(size1), "CREATE TABLE %.*s.%.*s AS SELECT %s %.*s ORDER BY 1;", wl,
                   rwep->worklib, (int)st->table.len, st->table.name, distinct, (int)rlen, rest);
  xmfree(rwep->pub.pool, text, -1);
  if (n < 0 || n >= size1) return Fail(sg, SQL_RWE_RC_INVALID);
  st->stlen = n;

  const SQLSYM* rsym = g->rhs->u.symleaf.sym;
  if (!rsym) return Fail(sg, SQL_RWE_RC_INVALID);
  if (SQL_RWEST* m = sqlrwe_matchst(rwep, sg, st->stbuf)) {
    sqlrwe_makerefst(st, m);
  } else {
    const long size2 = 166;
    SQL_RWEST* ix = sqlrwe_makest(sg, static_cast<long>(sizeof(SQL_RWEST)) + size2);
    if (!ix) return Fail(sg, SQL_RWE_RC_NOMEM);
    ix->table = st->table;
    ix->stbuf = reinterpret_cast<char*>(ix + 1);
    n = snprintf(ix->stbuf, static_cast<size_t>(size2), "CREATE INDEX %.*s ON %.*s.%.*s(%.*s);", (int)rsym->namelen,
                 rsym->name, wl, rwep->worklib, (int)st->table.len, st->table.name, (int)rsym->namelen, rsym->name);
    if (n < 0 || n >= size2) return Fail(sg, SQL_RWE_RC_INVALID);
    ix->stlen = n;
  }

  // The new subquery: the selected column of the temporary table.
  SQLOP* tabl = sqlrwe_maketabl(rwep, rwep->worklib, st->table.name, st->table.len, st->alias.name, st->alias.len);
  SQLOP* col = tabl ? sqlrwe_makesymv(rwep, rsym->name, rsym->namelen, tabl) : nullptr;
  if (!col) return Fail(sg, SQL_RWE_RC_NOMEM);
  SQLOP* subc = nullptr;
  rc = sqlrwe_colsubq(gcb, sg, st, tabl, col, &subc);
  if (rc != 0) return Fail(sg, rc);
  SQLOP* src = sqwget(subc, 0);
  SQLOP* obj = sqwget(src, 0);
  subc->type = g->subc->type;
  subc->tag = g->subc->tag;
  subc->attr = g->subc->attr;
  src->type = g->src->type;
  obj->type = g->src->type;

  // From here on the tree is changed.
  rwep->flags |= SQL_RWE_TREECHANGED;
  SQLOP* old = g->subc;
  sqlrwe_swap(gcb, g->insel, old, subc);
  sqlrwe_cleantree(gcb, old);
  sqlfret2(gcb, &old);
  rwep->flags |= SQL_RWE_NEEDWORK;
  return 0;
}

}  // namespace

int32_t sqlrwi_insel(SQL_GCB* gcb, SQL_RWG** rwg) {
  *rwg = nullptr;
  SQLOP* base = sqlrwe_treebase(gcb);
  SQLOP* in = Find(base);
  if (!in) return 0;
  auto* g = reinterpret_cast<SQL_RWGINSEL*>(sqlrwe_makerwg(gcb, sizeof(SQL_RWGINSEL)));
  if (!g) return SQL_RWE_RC_NOMEM;
  g->com.mt = &kInselMt;
  g->treebase = base;
  g->insel = in;
  g->lhs = Kid(in, 0);
  g->subc = Kid(in, 1);
  g->src = Kid(g->subc, 0);
  g->rhs = Kid(Kid(g->src, 0), 0);
  *rwg = &g->com;
  return 0;
}
