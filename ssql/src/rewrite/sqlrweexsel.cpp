// The EXISTS rule of the rewrite engine: a correlated EXISTS or NOT EXISTS
// subquery over one table, whose WHERE is an uncorrelated filter and a
// correlation of equalities between columns of that table and columns of
// a table of the enclosing query, becomes a membership test.
//
// One equality: EXISTS becomes IN and NOT EXISTS NOT IN, the outer column
// tested against the correlated inner column.  The inner values come from
// the subquery's own table when it has no filter and an index on the
// column alone (the planner then probes that index); otherwise from a
// temporary table of the distinct values of the filtered rows, sorted and
// indexed, so that the test never scans a table once per outer row.
//
// Several equalities: EXISTS becomes an index lookup (INXM, NOT EXISTS
// NIXM) of the outer row's values in an index whose key parts are exactly
// the correlated inner columns: an index of the subquery's own table when
// it has no filter and such an index, else the index "_LOOKUP_" of a
// temporary table of the correlated columns of the filtered rows.  The
// index is chosen and the key buffer made at materialization, once the
// table is open.  An index with more key parts than columns is not used:
// the lookup builds whole keys only.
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
#include "sqxlkupm.h"
#include "sqxstr.h"
#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "xv.h"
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
int32_t RewriteM(SQL_RWG* rwg, SQL_RWEP* rwep);
const SQL_RWGMT kExsel1Mt = {sqlrwg_destroy, Rewrite1};
const SQL_RWGMT kExselMMt = {sqlrwg_destroy, RewriteM};

// The rule's statement group: the lookup test and its lookup node.
struct SQL_SGEXSEL {
  SQL_RWESG com;
  SQLOP* inxm;
  SQLOP* lkup;
};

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
  if (corr->code != SQL_CEQ && corr->code != SQL_LAND) return nullptr;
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
  SQLOP** cvars = nullptr;
  int32_t ncvars = 0;
  if (corr->code == SQL_CEQ) {
    if (!Split(corr, &subp, &inner) || !CheckDS(encl, subc, subp)) return;
  } else {
    const int32_t n = sqlnarg(corr);
    if (n < 2) return;
    cvars = static_cast<SQLOP**>(xmalloc(w->gcb->sqlpool, n * static_cast<long>(sizeof(SQLOP*)), XM_ZERO));
    if (!cvars) {
      w->rc = SQL_RWE_RC_NOMEM;
      return;
    }
    bool ok = true;
    for (int32_t i = 0; i < n && ok; i++) {
      ok = Split(sqwget(corr, i), &subp, &inner) && CheckDS(encl, subc, subp);
      // The temporary table names its columns after the inner columns:
      // one column twice is not taken.
      for (int32_t j = 0; ok && j < ncvars; j++)
        ok = !(cvars[j]->u.vleaf.namelen == inner->u.vleaf.namelen &&
               memcmp(cvars[j]->u.vleaf.name, inner->u.vleaf.name, static_cast<size_t>(inner->u.vleaf.namelen)) == 0);
      if (ok) cvars[ncvars++] = inner;
    }
    if (!ok) {
      xmfree(w->gcb->sqlpool, cvars, n * static_cast<long>(sizeof(SQLOP*)));
      return;
    }
  }
  auto* g = reinterpret_cast<SQL_RWGEXSEL*>(sqlrwe_makerwg(w->gcb, sizeof(SQL_RWGEXSEL)));
  if (!g) {
    if (cvars) xmfree(w->gcb->sqlpool, cvars, sqlnarg(corr) * static_cast<long>(sizeof(SQLOP*)));
    w->rc = SQL_RWE_RC_NOMEM;
    return;
  }
  g->com.mt = cvars ? &kExselMMt : &kExsel1Mt;
  g->cvars = cvars;
  g->ncvars = ncvars;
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

// An index of the table on the column `nvar0` alone: the one the planner
// probes for an IN over the table.
bool Indexed(const SQLDS* ds, int32_t nvar0) {
  for (XIKEYSTR* k = ds ? ds->keys : nullptr; k; k = k->next)
    if (k->keyparts == 1 && k->kl[0].knamptr && k->kl[0].knamptr->nvar0 == nvar0) return true;
  return false;
}

// The subquery's own table read again: its owner, group, password and
// data-set options go with it (they live in the statement's pool).
void OwnTable(SQLDS* ds, const SQLDS* from) {
  memcpy(ds->owner, from->owner, sizeof ds->owner);
  memcpy(ds->group, from->group, sizeof ds->group);
  ds->pw = from->pw;
  ds->opt = from->opt;
  ds->optlen = from->optlen;
}

int32_t Fail(SQL_RWESG* sg, int32_t rc) {
  sg->mt->sgdestroy(sg);
  return rc;
}

// The statement that makes temporary table st->table of the columns in
// `obj` (consumed) read from `table` under `filter`, as SQL text in
// st->stbuf: "CREATE TABLE w.t AS SELECT [DISTINCT] … [ORDER BY 1];".
// 0, or the failing status.
int32_t CreateTableText(SQL_GCB* gcb, SQL_RWEP* rwep, SQL_RWEST* st, SQLOP* obj, SQLOP* table, SQLOP* filter,
                        bool distinct) {
  SQLOP* src = sqlaloc(gcb, SQL_SRC);
  sqlset(gcb, src, -1, obj);
  sqlset(gcb, src, -1, sqlcpy(gcb, table));
  if (filter) sqlset(gcb, src, -1, sqlcpy(gcb, filter));
  SQLOP* q = sqlaloc(gcb, SQL_SSEL);
  sqlset(gcb, q, -1, src);
  char* text = nullptr;
  int32_t tlen = 0;
  const int32_t rc = sqltreetxt(gcb, q, rwep->pub.pool, 0, &text, &tlen);
  sqlfret2(gcb, &q);
  if (rc < 0) return rc;
  const char* rest = text;
  int32_t rlen = tlen;
  if (!text || sqlrwe_matchsel(&rest, &rlen) != 0) {
    if (text) xmfree(rwep->pub.pool, text, -1);
    return SQL_RWE_RC_INVALID;
  }
  const long size = rlen + 123;
  st->stbuf = static_cast<char*>(xmalloc(rwep->pub.pool, size, 0));
  if (!st->stbuf) {
    xmfree(rwep->pub.pool, text, -1);
    return SQL_RWE_RC_NOMEM;
  }
  const int wl = Stripped(rwep->worklib, 8);
  const int n = snprintf(st->stbuf, static_cast<size_t>(size), "CREATE TABLE %.*s.%.*s AS SELECT %s%.*s%s;", wl,
                         rwep->worklib, (int)st->table.len, st->table.name, distinct ? "DISTINCT " : "", (int)rlen,
                         rest, distinct ? " ORDER BY 1" : "");
  xmfree(rwep->pub.pool, text, -1);
  if (n < 0 || n >= size) return SQL_RWE_RC_INVALID;
  st->stlen = n;
  return 0;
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
    const int32_t rc = CreateTableText(gcb, rwep, st, obj, g->table, g->filterwhc, true);
    if (rc != 0) return Fail(sg, rc);
    const int wl = Stripped(rwep->worklib, 8);
    int n = 0;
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
    if (tabl && ids) OwnTable(tabl->u.tleaf.ds, ids);
  }
  SQLOP* col = tabl ? sqlrwe_makesymv(rwep, inner->u.vleaf.name, inner->u.vleaf.namelen, tabl) : nullptr;
  if (!col) return Fail(sg, SQL_RWE_RC_NOMEM);
  SQLOP* subc = nullptr;
  const int32_t rc = sqlrwe_colsubq(gcb, sg, st, tabl, col, &subc);
  if (rc != 0) return Fail(sg, rc);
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
  exst->nodeinfo = nullptr;
  sqlset(gcb, exst, -1, outer);
  sqlset(gcb, exst, -1, subc);
  sqlrwe_cleantree(gcb, old);
  sqlfret2(gcb, &old);
  g->exst = g->exsubc = g->exsrc = g->corrwhc = g->filterwhc = nullptr;
  if (temp) rwep->flags |= SQL_RWE_NEEDWORK;
  return 0;
}

// ------------------------------------------------------------ several equalities

// The index of the open table of `tabl` whose key parts are exactly the
// columns of the `n` name leaves, in any order (each leaf's nvar0 is set);
// the first such index of the list is taken.  perm[k]: the leaf of key
// part k.  0 with the index or null; or a failure.
int32_t FindIndex(SQLOP* tabl, SQLOP** leaves, int32_t n, XIKEYSTR** out, int32_t* perm) {
  *out = nullptr;
  SQLDS* ds = tabl && tabl->code == SQL_TABL ? tabl->u.tleaf.ds : nullptr;
  auto* fid = static_cast<XO_FID*>(ds ? ds->fid : nullptr);
  if (!fid) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return SQL_RWE_RC_INVALID;
  }
  for (int32_t i = 0; i < n; i++) {
    SQLOP* l = leaves[i];
    if (!l || l->code != SQL_NAME) {
      hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
      return SQL_RWE_RC_INVALID;
    }
    int32_t var = 0;
    int32_t rc = xvfind(fid, l->u.vleaf.name, l->u.vleaf.namelen, &var, 0);
    if (rc != 0 || var < 1) {
      hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
      return rc < 0 ? rc : SQL_RWE_RC_INVALID;
    }
    l->u.vleaf.nvar0 = var;
  }
  XIKEYSTR* keys = nullptr;
  int32_t rc = xikobtn(fid, &keys);
  if (rc < 0) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return rc;
  }
  auto leafOf = [&](XIKEYSTR* k, int32_t part) {
    const NAMESTR* c = xikpart(k, part)->knamptr;
    for (int32_t i = 0; c && i < n; i++)
      if (leaves[i]->u.vleaf.nvar0 == c->nvar0) return i;
    return -1;
  };
  XIKEYSTR* best = nullptr;
  for (XIKEYSTR* k = keys; k; k = k->next) {
    if (k->keyparts != n) continue;
    bool all = true;
    unsigned used = 0;
    for (int32_t part = 0; part < n && all; part++) {
      int32_t at = leafOf(k, part);
      all = at >= 0 && !(n <= 32 && (used & (1u << at)));
      if (all && n <= 32) used |= 1u << at;
    }
    if (all && (!best || k->keyparts < best->keyparts)) best = k;
  }
  if (best && perm)
    for (int32_t part = 0; part < n; part++) perm[part] = leafOf(best, part);
  *out = best;
  return 0;
}

// At materialization: the group's statements and fixups, then the lookup
// made complete on the open lookup table.
int32_t SgExec(SQL_RWESG* sg) {
  int32_t rc = sqlrwe_sgexec(sg);
  if (rc < 0) return rc;
  auto* xg = reinterpret_cast<SQL_SGEXSEL*>(sg);
  SQL_GCB* gcb = sg->rwep->gcb;
  auto* plan = static_cast<SQXLKUPM*>(xg->lkup->nodeinfo);
  SQLOP* tabl = Kid(xg->lkup, 1);
  XIKEYSTR* key = nullptr;
  rc = FindIndex(tabl, plan->icvars, plan->ncvars, &key, plan->perm);
  if (rc < 0) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return rc;
  }
  if (!key) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return static_cast<int32_t>(0x80010009);
  }
  plan->keyptr = key;
  plan->ds = tabl->u.tleaf.ds;
  plan->pfo = static_cast<XO_FID*>(plan->ds->fid);
  rc = xoinfo(plan->pfo, 25, &plan->ridptr);
  if (rc < 0) {
    sqlxver(rc);
    return rc;
  }
  plan->kvalptr = static_cast<char*>(xmalloc(gcb->sqlpool, key->keylen > 0 ? key->keylen : 1, XM_ZERO));
  if (!plan->kvalptr) {
    hsprint("Assertion failed: %s line %d\n", kStem, __LINE__);
    return SQL_RWE_RC_NOMEM;
  }
  plan->kmaxptr = plan->kvalptr;
  return 0;
}

const SQL_RWESGMT kSgExselMt = {sqlrwe_sgdestroy, SgExec, sqlrwe_sgerror};

int32_t RewriteM(SQL_RWG* rwg, SQL_RWEP* rwep) {
  auto* g = reinterpret_cast<SQL_RWGEXSEL*>(rwg);
  SQL_GCB* gcb = rwep->gcb;
  if (!g->corrwhc || g->corrwhc->code != SQL_LAND || g->ncvars < 2) return SQL_RWE_RC_INVALID;
  auto* xg = reinterpret_cast<SQL_SGEXSEL*>(sqlrwe_makesg(rwep, sizeof(SQL_SGEXSEL), SQL_RWE_EXSEL));
  if (!xg) return SQL_RWE_RC_NOMEM;
  SQL_RWESG* sg = &xg->com;
  sg->mt = &kSgExselMt;
  const int32_t n = g->ncvars;

  bool temp = g->filterwhc != nullptr;
  if (!temp) {
    XIKEYSTR* key = nullptr;
    int32_t rc = FindIndex(g->table, g->cvars, n, &key, nullptr);
    if (rc < 0) return Fail(sg, rc);
    temp = key == nullptr;
  }

  SQL_RWEST* st = nullptr;
  const int wl = Stripped(rwep->worklib, 8);
  if (temp) {
    st = sqlrwe_makest(sg, sizeof(SQL_RWEST));
    if (!st) return Fail(sg, SQL_RWE_RC_NOMEM);
    sqlrwetmptab(rwep, &st->table, &st->alias, &st->tabno);
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (int32_t i = 0; i < n; i++) sqlset(gcb, obj, -1, sqlcpy(gcb, g->cvars[i]));
    const int32_t rc = CreateTableText(gcb, rwep, st, obj, g->table, g->filterwhc, false);
    if (rc != 0) return Fail(sg, rc);
    int k = 0;
    if (SQL_RWEST* m = sqlrwe_matchst(rwep, sg, st->stbuf)) {
      sqlrwe_makerefst(st, m);
    } else {
      const long size2 = 104 + 32 * static_cast<long>(n);
      SQL_RWEST* ix = sqlrwe_makest(sg, static_cast<long>(sizeof(SQL_RWEST)) + size2);
      if (!ix) return Fail(sg, SQL_RWE_RC_NOMEM);
      ix->table = st->table;
      ix->stbuf = reinterpret_cast<char*>(ix + 1);
      k = snprintf(ix->stbuf, static_cast<size_t>(size2), "CREATE INDEX %.*s ON %.*s.%.*s(", 8, "_LOOKUP_", wl,
                   rwep->worklib, (int)st->table.len, st->table.name);
      for (int32_t i = 0; i < n && k > 0 && k < size2; i++) {
        const SQLOP* c = g->cvars[i];
        k += snprintf(ix->stbuf + k, static_cast<size_t>(size2 - k), "%s%.*s", i ? "," : "", (int)c->u.vleaf.namelen,
                      c->u.vleaf.name);
      }
      if (k > 0 && k < size2) k += snprintf(ix->stbuf + k, static_cast<size_t>(size2 - k), ");");
      if (k < 0 || k >= size2) return Fail(sg, SQL_RWE_RC_INVALID);
      ix->stlen = k;
    }
  }

  // The lookup table's leaf and the inner columns on it.
  const SQLDS* ids = g->table->u.tleaf.ds;
  SQLOP* tabl;
  if (temp) {
    tabl = sqlrwe_maketabl(rwep, rwep->worklib, st->table.name, st->table.len, st->alias.name, st->alias.len);
  } else {
    const SQLOP* t = g->table;
    tabl = sqlrwe_maketabl(rwep, t->u.tleaf.lib, t->u.tleaf.mem, t->u.tleaf.memlen, ids ? ids->alias : nullptr,
                           ids ? ids->aliaslen : 0);
    if (tabl && ids) OwnTable(tabl->u.tleaf.ds, ids);
  }
  if (!tabl) return Fail(sg, SQL_RWE_RC_NOMEM);
  const long arrays = 3 * static_cast<long>(n) * static_cast<long>(sizeof(void*));
  auto* plan = static_cast<SQXLKUPM*>(xmalloc(gcb->sqlpool, sizeof(SQXLKUPM) + arrays, XM_ZERO));
  if (!plan) return Fail(sg, SQL_RWE_RC_NOMEM);
  plan->ocvars = reinterpret_cast<SQLOP**>(plan + 1);
  plan->icvars = plan->ocvars + n;
  plan->perm = reinterpret_cast<int32_t*>(plan->icvars + n);
  SQL_RWEFIXUP* ft = nullptr;
  int32_t rc = sqlrwe_addfixup(gcb, &sg->fixups, st, tabl, &ft);
  if (rc != 0) return Fail(sg, rc);
  SQLOP* iobj = sqlaloc(gcb, SQL_OBJ);
  for (int32_t i = 0; i < n; i++) {
    const SQLOP* c = g->cvars[i];
    SQLOP* nm = sqlrwe_makename(rwep, c->u.vleaf.name, c->u.vleaf.namelen, tabl);
    rc = sqlrwe_addfixup(gcb, &ft->deplist, st, nm, nullptr);
    if (rc != 0) return Fail(sg, rc);
    sqlset(gcb, iobj, -1, nm);
    plan->icvars[i] = nm;
  }
  // The outer columns, in conjunct order.
  SQLOP* corr = g->corrwhc;
  SQLOP* outer[64];
  if (n > 64) return Fail(sg, SQL_RWE_RC_INVALID);
  for (int32_t i = 0; i < n; i++) {
    SQLOP* subp = nullptr;
    SQLOP* inner = nullptr;
    if (!Split(sqwget(corr, i), &subp, &inner)) return Fail(sg, SQL_RWE_RC_INVALID);
    outer[i] = Kid(g->exsubc, subp->u.subparm);
    if (!outer[i] || outer[i]->code != SQL_SYM) return Fail(sg, SQL_RWE_RC_INVALID);
    for (int32_t j = 0; j < i; j++)
      if (outer[j] == outer[i]) return Fail(sg, SQL_RWE_RC_INVALID);
  }

  // From here on the tree is changed.
  rwep->flags |= SQL_RWE_TREECHANGED;
  SQLOP* exst = g->exst;
  SQLOP* old = g->exsubc;
  SQLOP* oobj = sqlaloc(gcb, SQL_OBJ);
  uint64_t tag = 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* subp = nullptr;
    SQLOP* inner = nullptr;
    Split(sqwget(corr, i), &subp, &inner);
    sqlset(gcb, old, subp->u.subparm, nullptr);
    sqlset(gcb, oobj, -1, outer[i]);
    plan->ocvars[i] = outer[i];
    tag |= outer[i]->tag;
  }
  plan->ncvars = n;
  SQLOP* lkup = sqlaloc(gcb, SQL_LKUP);
  sqlset(gcb, lkup, -1, iobj);
  sqlset(gcb, lkup, -1, tabl);
  lkup->nodeinfo = plan;
  sqlset(gcb, exst, 0, nullptr);
  exst->u.node.narg = 0;
  exst->code = exst->code == SQL_EXST ? SQL_INXM : SQL_NIXM;
  exst->nodeinfo = nullptr;
  exst->tag = tag;
  sqlset(gcb, exst, -1, oobj);
  sqlset(gcb, exst, -1, lkup);
  xg->inxm = exst;
  xg->lkup = lkup;
  sqlrwe_cleantree(gcb, old);
  sqlfret2(gcb, &old);
  g->exst = g->exsubc = g->exsrc = g->corrwhc = g->filterwhc = g->table = nullptr;
  g->cvars = nullptr;
  g->ncvars = 0;
  if (temp) rwep->flags |= SQL_RWE_NEEDWORK;
  return 0;
}

}  // namespace

int32_t sqlrwi_exsel(SQL_GCB* gcb, SQL_RWG** rwg) {
  *rwg = nullptr;
  SQLOP* base = sqlrwe_treebase(gcb);
  Walk w;
  w.gcb = gcb;
  Visit(&w, base);
  if (w.rc) return w.rc;
  if (!w.found) return 0;
  w.found->treebase = base;
  *rwg = &w.found->com;
  return 0;
}
