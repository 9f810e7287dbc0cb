// The grouped-aggregate rule of the rewrite engine: the rows of a table
// whose value equals an aggregate of their group (the latest row per key),
//
//   x IN (SELECT q.c FROM t q WHERE q.e = (SELECT agg(...) FROM t r
//                                          WHERE r.c = q.c))
//
// is answered from tables made once: G, the aggregate per value of c;
// its index on c when it helps; D, the distinct values of c of the rows of
// t joined with G on c and on e = the aggregate; D's index.  The IN test
// reads D.
//
// Taken only when the aggregate subquery reads t alone with the one
// correlation and nothing else: an extra filter or a join there could
// leave a group empty, whose aggregate (missing, or 0 for a count) might
// still match, and G would have no row for it.  The texts are written from
// copies before the tree is touched; the aggregate item is written on its
// own and must begin the written select list.
#include <cstdio>
#include <cstring>

#include "sqlrweg.h"
#include "sqlstr.h"
#include "sqltreetxt.h"
#include "sqxstr.h"
#include "xik.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

struct SQL_RWGEMA1 {
  SQL_RWG com;
  SQLOP* treebase;
  SQLOP* insel;
  SQLOP* insellhs;
  SQLOP* insubc;
  SQLOP* insubfil;
  SQLOP* insubobj;
  SQLOP* ceqcorrfil;
  SQLOP* ceqcorr;
  SQLOP* corrsubc;
  SQLOP* aggr;
  SQLOP* aggrsrc;
  SQLOP* aggrceq;
  SQLOP* aggrcorr;
  SQLOP* aggrsubp;
  SQLDS* aggrds;
};

struct SQL_SGEMA1 {
  SQL_RWESG com;
  int32_t aggrsubp;
  U_SNAME aggrvar;
  U_SNAME aggralias;
  U_SNAME inselvar;
  int64_t joindsrows;
  XIKEYSTR* joindsix;
  int64_t st1dsrows;
};

int32_t Rewrite(SQL_RWG* rwg, SQL_RWEP* rwep);
const SQL_RWGMT kEmaMt = {sqlrwg_destroy, Rewrite};

SQLOP* Kid(const SQLOP* t, int32_t i) { return t && i >= 0 && i < sqlnarg(t) ? sqwget(t, i) : nullptr; }

int Stripped(const char* p, int n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) n--;
  return n;
}

const SQLSYM* Column(const SQLOP* t) {
  const SQLSYM* s = t && t->code == SQL_SYM ? t->u.symleaf.sym : nullptr;
  return s && s->symtype == SQL_SYM_VAR ? s : nullptr;
}

bool HasSubOrRef(const SQLOP* t, const SQLOP* except) {
  for (int32_t i = 0; i < sqlnarg(t); i++) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (k->code == SQL_SUBC || (k->code == SQL_SUBP && k != except)) return true;
    if (HasSubOrRef(k, except)) return true;
  }
  return false;
}

struct Walk {
  SQL_GCB* gcb;
  SQLOP* stack[256];
  int depth = 0;
  SQL_RWGEMA1* found = nullptr;
  int32_t rc = 0;
};

// The candidate whose SUBP is `subp` (its ancestors on the stack).
void Check(Walk* w, SQLOP* subp) {
  // The nearest IN above.
  int in = -1;
  for (int i = w->depth - 1; i >= 1 && in < 0; i--)
    if (w->stack[i]->code == SQL_IN) in = i;
  if (in < 0) return;
  // IN, SUBC, FIL, CEQ, SUBC, AGGR, SRC, CEQ, then the SUBP: the IN
  // subquery's own step a FIL, the aggregate's input one table.
  static const int16_t kPath[] = {SQL_IN, SQL_SUBC, SQL_FIL, SQL_CEQ, SQL_SUBC, SQL_AGGR, SQL_SRC, SQL_CEQ};
  const int n = (int)(sizeof kPath / sizeof kPath[0]);
  if (w->depth - in != n) return;
  for (int i = 0; i < n; i++)
    if (w->stack[in + i]->code != kPath[i]) return;
  SQLOP* insel = w->stack[in];
  SQLOP* insubc = w->stack[in + 1];
  SQLOP* fil = w->stack[in + 2];
  SQLOP* ceq = w->stack[in + 3];
  SQLOP* corrsubc = w->stack[in + 4];
  SQLOP* aggr = w->stack[in + 5];
  SQLOP* src = w->stack[in + 6];
  SQLOP* aggrceq = w->stack[in + 7];
  if (Kid(insel, 1) != insubc || Kid(insubc, 0) != fil || Kid(fil, 2) != ceq || Kid(ceq, 1) != corrsubc ||
      Kid(corrsubc, 0) != aggr || Kid(src, 3) != aggrceq)
    return;
  if (!Kid(insel, 0) || Kid(insel, 0)->code != SQL_SYM) return;
  // The aggregate subquery's parameter that the reference stands for: a
  // plain column.
  if (!Column(Kid(corrsubc, subp->u.subparm))) return;
  SQLOP* corr = Kid(aggrceq, 0);
  if (!corr || corr->code != SQL_NAME || Kid(aggrceq, 1) != subp) return;
  SQLOP* tabl = Kid(src, 1);
  if (!tabl || tabl->code != SQL_TABL || !tabl->u.tleaf.ds) return;
  // The aggregate reads its table with the correlation alone.
  if (Kid(src, 2) || sqlnarg(src) > 4) return;
  if (Kid(aggr, 1) != src) return;
  SQLOP* obj = Kid(fil, 0);
  if (!obj || obj->code != SQL_OBJ || sqlnarg(obj) != 1) return;
  const SQLSYM* sel = Column(Kid(obj, 0));
  if (!sel || !sel->u.var.ds || !sel->u.var.nm) return;
  const SQLDS* a = sel->u.var.ds;
  const SQLDS* b = tabl->u.tleaf.ds;
  if (memcmp(a->lib, b->lib, 8) != 0 || a->memlen != b->memlen ||
      wzstcmn(a->mem, a->memlen, b->mem, b->memlen) != 0)
    return;
  if (corr->u.vleaf.nvar0 != sel->u.var.nm->nvar0) return;
  if (HasSubOrRef(aggr, subp)) return;
  auto* g = reinterpret_cast<SQL_RWGEMA1*>(sqlrwe_makerwg(w->gcb, sizeof(SQL_RWGEMA1)));
  if (!g) {
    w->rc = SQL_RWE_RC_NOMEM;
    return;
  }
  g->com.mt = &kEmaMt;
  g->insel = insel;
  g->insellhs = Kid(insel, 0);
  g->insubc = insubc;
  g->insubfil = fil;
  g->insubobj = obj;
  g->ceqcorrfil = fil;
  g->ceqcorr = ceq;
  g->corrsubc = corrsubc;
  g->aggr = aggr;
  g->aggrsrc = src;
  g->aggrceq = aggrceq;
  g->aggrcorr = corr;
  g->aggrsubp = subp;
  g->aggrds = tabl->u.tleaf.ds;
  w->found = g;
}

void Visit(Walk* w, SQLOP* t) {
  if (!t || w->found || w->rc) return;
  if (t->code == SQL_SUBP) {
    Check(w, t);
    return;
  }
  if (t->code <= SQL_LFHI) return;
  if (w->depth >= (int)(sizeof w->stack / sizeof w->stack[0])) return;
  w->stack[w->depth++] = t;
  for (int32_t i = 0; i < sqlnarg(t) && !w->found && !w->rc; i++) Visit(w, sqwget(t, i));
  w->depth--;
}

SQL_SGEMA1* Group(SQL_RWEST* st) { return reinterpret_cast<SQL_SGEMA1*>(st->sg); }

int32_t St1Exec(SQL_RWEST* st) {
  int32_t rc = sqlrwe_stexec(st);
  if (rc < 0) return rc;
  Group(st)->st1dsrows = st->tabnrows;
  return 0;
}

// The grouped table's index pays only when the selected column's table
// has none on the column, or fewer rows than the grouped table.
int32_t St2Exec(SQL_RWEST* st) {
  SQL_SGEMA1* g = Group(st);
  if (g->joindsix && g->joindsrows >= g->st1dsrows) return 0;
  int32_t rc = sqlrwe_stexec(st);
  return rc < 0 ? rc : 0;
}

int32_t St3Exec(SQL_RWEST* st) {
  SQL_GCB* gcb = st->sg->rwep->gcb;
  const double saved = gcb->opt.xselect;
  gcb->opt.xselect = 0;
  int32_t rc = sqlrwe_stexec(st);
  gcb->opt.xselect = saved;
  return rc < 0 ? rc : 0;
}

const SQL_RWESTMT kSt1 = {sqlrwe_stdestroy, St1Exec, sqlrwe_sterror};
const SQL_RWESTMT kSt2 = {sqlrwe_stdestroy, St2Exec, sqlrwe_sterror};
const SQL_RWESTMT kSt3 = {sqlrwe_stdestroy, St3Exec, sqlrwe_sterror};

int32_t Fail(SQL_RWESG* sg, int32_t rc) {
  sg->mt->sgdestroy(sg);
  return rc;
}

// `tree` written as text without its leading "select", into the engine's
// pool: 0, or a failure.
int32_t Text(SQL_RWEP* rwep, SQLOP* tree, char** text, const char** rest, int32_t* rlen) {
  int32_t tlen = 0;
  *text = nullptr;
  int32_t rc = sqltreetxt(rwep->gcb, tree, rwep->pub.pool, 0, text, &tlen);
  if (rc < 0) return rc;
  *rest = *text;
  *rlen = tlen;
  if (!*text || sqlrwe_matchsel(rest, rlen) != 0) return SQL_RWE_RC_INVALID;
  return 0;
}

void FreeText(SQL_RWEP* rwep, char* text) {
  if (text) xmfree(rwep->pub.pool, text, -1);
}

SQL_RWEST* Stmt(SQL_RWESG* sg, long room, const SQL_RWESTMT* mt) {
  SQL_RWEST* st = sqlrwe_makest(sg, static_cast<long>(sizeof(SQL_RWEST)) + room);
  if (!st) return nullptr;
  st->stbuf = reinterpret_cast<char*>(st + 1);
  if (mt) st->mt = mt;
  return st;
}

int32_t Rewrite(SQL_RWG* rwg, SQL_RWEP* rwep) {
  auto* g = reinterpret_cast<SQL_RWGEMA1*>(rwg);
  SQL_GCB* gcb = rwep->gcb;
  auto* eg = reinterpret_cast<SQL_SGEMA1*>(sqlrwe_makesg(rwep, sizeof(SQL_SGEMA1), SQL_RWE_EMA1));
  if (!eg) return SQL_RWE_RC_NOMEM;
  SQL_RWESG* sg = &eg->com;
  const int wl = Stripped(rwep->worklib, 8);
  const SQLOP* corr = g->aggrcorr;
  eg->aggrsubp = g->aggrsubp->u.subparm;
  memset(eg->aggrvar.name, ' ', U_SNAMELEN);
  memcpy(eg->aggrvar.name, corr->u.vleaf.name, static_cast<size_t>(corr->u.vleaf.namelen));
  eg->aggrvar.len = corr->u.vleaf.namelen;
  sqlrwe_makevaralias(rwep, &eg->aggralias);
  const SQLSYM* sel = g->insubobj ? Column(Kid(g->insubobj, 0)) : nullptr;
  if (!sel) return Fail(sg, SQL_RWE_RC_INVALID);
  memset(eg->inselvar.name, ' ', U_SNAMELEN);
  memcpy(eg->inselvar.name, sel->name, static_cast<size_t>(sel->namelen));
  eg->inselvar.len = sel->namelen;
  sqlrwe_joininfo(Kid(g->insubobj, 0), &eg->joindsrows, &eg->joindsix);

  // Statement 1, from a copy of the aggregate subquery without its
  // correlation: the aggregate per value of the correlation column.
  SQLOP* aq = sqlcpy(gcb, g->corrsubc);
  aq->code = SQL_SSEL;
  SQLOP* asrc = Kid(Kid(aq, 0), 1);
  if (asrc) {
    SQLOP* c = Kid(asrc, 3);
    sqlset(gcb, asrc, 3, nullptr);
    sqlfret2(gcb, &c);
  }
  for (int32_t i = sqlnarg(aq) - 1; i >= 1; i--) {
    SQLOP* p = Kid(aq, i);
    sqlset(gcb, aq, i, nullptr);
    sqlfret2(gcb, &p);
  }
  char* qtext = nullptr;
  const char* qrest = nullptr;
  int32_t qlen = 0;
  int32_t rc = Text(rwep, aq, &qtext, &qrest, &qlen);
  // The aggregate item on its own, which must begin the select list.
  char* itext = nullptr;
  int32_t ilen = 0;
  SQLOP* item = Kid(Kid(Kid(aq, 0), 0), 0);
  if (rc == 0) rc = item ? sqltreetxt(gcb, item, rwep->pub.pool, 0, &itext, &ilen) : SQL_RWE_RC_INVALID;
  sqlfret2(gcb, &aq);
  if (rc < 0 || !itext || ilen < 1 || qlen <= ilen || memcmp(qrest, itext, static_cast<size_t>(ilen)) != 0 ||
      qrest[ilen] != ' ') {
    FreeText(rwep, qtext);
    FreeText(rwep, itext);
    return Fail(sg, rc < 0 ? rc : SQL_RWE_RC_INVALID);
  }
  const char* after = qrest + ilen;
  const int32_t alen = qlen - ilen;
  char grp[80];
  const SQLDS* ads = g->aggrds;
  int gl = ads->aliaslen > 0 ? snprintf(grp, sizeof grp, "%.*s.%.*s", (int)ads->aliaslen, ads->alias,
                                        (int)eg->aggrvar.len, eg->aggrvar.name)
                             : snprintf(grp, sizeof grp, "%.*s", (int)eg->aggrvar.len, eg->aggrvar.name);
  const long room1 = ilen + alen + 199;
  SQL_RWEST* st1 = Stmt(sg, room1, &kSt1);
  if (!st1) {
    FreeText(rwep, qtext);
    FreeText(rwep, itext);
    return Fail(sg, SQL_RWE_RC_NOMEM);
  }
  sqlrwetmptab(rwep, &st1->table, &st1->alias, &st1->tabno);
  int k = snprintf(st1->stbuf, static_cast<size_t>(room1), "CREATE TABLE %.*s.%.*s AS SELECT %.*s,%.*s AS %.*s%.*s GROUP BY %.*s;",
                   wl, rwep->worklib, (int)st1->table.len, st1->table.name, gl, grp, (int)ilen, itext,
                   (int)eg->aggralias.len, eg->aggralias.name, (int)alen, after, gl, grp);
  FreeText(rwep, qtext);
  FreeText(rwep, itext);
  if (k < 0 || k >= room1) return Fail(sg, SQL_RWE_RC_INVALID);
  st1->stlen = k;
  SQL_RWEST* st2 = Stmt(sg, 166, &kSt2);
  if (!st2) return Fail(sg, SQL_RWE_RC_NOMEM);
  st2->table = st1->table;
  k = snprintf(st2->stbuf, 166, "CREATE INDEX %.*s ON %.*s.%.*s(%.*s);", (int)eg->aggrvar.len, eg->aggrvar.name, wl,
               rwep->worklib, (int)st1->table.len, st1->table.name, (int)eg->aggrvar.len, eg->aggrvar.name);
  if (k < 0 || k >= 166) return Fail(sg, SQL_RWE_RC_INVALID);
  st2->stlen = k;

  // Statement 3, from a new query over copies: the IN subquery's table
  // joined with the grouped table on the column and on the aggregate.
  SQLOP* gt = sqlrwe_maketabl(rwep, rwep->worklib, st1->table.name, st1->table.len, st1->alias.name, st1->alias.len);
  SQLOP* gv = gt ? sqlrwe_makesymv(rwep, eg->aggrvar.name, eg->aggrvar.len, gt) : nullptr;
  SQLOP* ga = gt ? sqlrwe_makesymv(rwep, eg->aggralias.name, eg->aggralias.len, gt) : nullptr;
  SQLOP* gv2 = gt ? sqlrwe_makesymv(rwep, eg->aggrvar.name, eg->aggrvar.len, gt) : nullptr;
  SQLOP* ga2 = gt ? sqlrwe_makesymv(rwep, eg->aggralias.name, eg->aggralias.len, gt) : nullptr;
  if (!gv || !ga || !gv2 || !ga2) return Fail(sg, SQL_RWE_RC_NOMEM);
  SQLOP* gobj = sqlaloc(gcb, SQL_OBJ);
  sqlset(gcb, gobj, -1, gv);
  sqlset(gcb, gobj, -1, ga);
  SQLOP* gsrc = sqlaloc(gcb, SQL_SRC);
  sqlset(gcb, gsrc, -1, gobj);
  sqlset(gcb, gsrc, -1, gt);
  SQLOP* from = sqlaloc(gcb, SQL_FROM);
  sqlset(gcb, from, -1, sqlcpy(gcb, Kid(g->insubfil, 1)));
  sqlset(gcb, from, -1, gsrc);
  SQLOP* cmp = sqlcpy(gcb, g->ceqcorr);
  SQLOP* oldsub = Kid(cmp, 1);
  sqlset(gcb, cmp, 1, ga2);
  sqlfret2(gcb, &oldsub);
  SQLOP* eq = sqlaloc(gcb, SQL_CEQ);
  sqlset(gcb, eq, -1, sqlcpy(gcb, Kid(g->insubobj, 0)));
  sqlset(gcb, eq, -1, gv2);
  SQLOP* land = sqlaloc(gcb, SQL_LAND);
  sqlset(gcb, land, -1, cmp);
  sqlset(gcb, land, -1, eq);
  SQLOP* join = sqlaloc(gcb, SQL_JOIN);
  sqlset(gcb, join, -1, sqlcpy(gcb, g->insubobj));
  sqlset(gcb, join, -1, from);
  sqlset(gcb, join, -1, land);
  SQLOP* jq = sqlaloc(gcb, SQL_SSEL);
  sqlset(gcb, jq, -1, join);
  char* jtext = nullptr;
  const char* jrest = nullptr;
  int32_t jlen = 0;
  rc = Text(rwep, jq, &jtext, &jrest, &jlen);
  // The copies share the data sets of the tree: only the nodes go.
  sqlfret2(gcb, &jq);
  if (rc < 0) {
    FreeText(rwep, jtext);
    return Fail(sg, rc);
  }
  const long room3 = jlen + 155;
  SQL_RWEST* st3 = Stmt(sg, room3, &kSt3);
  if (!st3) {
    FreeText(rwep, jtext);
    return Fail(sg, SQL_RWE_RC_NOMEM);
  }
  sqlrwetmptab(rwep, &st3->table, &st3->alias, &st3->tabno);
  k = snprintf(st3->stbuf, static_cast<size_t>(room3), "CREATE TABLE %.*s.%.*s AS SELECT DISTINCT %.*s ORDER BY 1;", wl,
               rwep->worklib, (int)st3->table.len, st3->table.name, (int)jlen, jrest);
  FreeText(rwep, jtext);
  if (k < 0 || k >= room3) return Fail(sg, SQL_RWE_RC_INVALID);
  st3->stlen = k;
  SQL_RWEST* st4 = Stmt(sg, 166, nullptr);
  if (!st4) return Fail(sg, SQL_RWE_RC_NOMEM);
  st4->table = st3->table;
  k = snprintf(st4->stbuf, 166, "CREATE INDEX %.*s ON %.*s.%.*s(%.*s);", (int)eg->inselvar.len, eg->inselvar.name, wl,
               rwep->worklib, (int)st3->table.len, st3->table.name, (int)eg->inselvar.len, eg->inselvar.name);
  if (k < 0 || k >= 166) return Fail(sg, SQL_RWE_RC_INVALID);
  st4->stlen = k;

  // The IN test's new subquery: the column of the distinct table.
  SQLOP* dt = sqlrwe_maketabl(rwep, rwep->worklib, st3->table.name, st3->table.len, st3->alias.name, st3->alias.len);
  SQLOP* dv = dt ? sqlrwe_makesymv(rwep, eg->inselvar.name, eg->inselvar.len, dt) : nullptr;
  if (!dv) return Fail(sg, SQL_RWE_RC_NOMEM);
  SQL_RWEFIXUP* ft = nullptr;
  rc = sqlrwe_addfixup(gcb, &sg->fixups, st3, dt, &ft);
  if (rc == 0) rc = sqlrwe_addfixup(gcb, &ft->deplist, st3, dv, nullptr);
  if (rc != 0) return Fail(sg, rc);
  SQLOP* dobj = sqlaloc(gcb, SQL_OBJ);
  sqlset(gcb, dobj, -1, dv);
  SQLOP* dsrc = sqlaloc(gcb, SQL_SRC);
  sqlset(gcb, dsrc, -1, dobj);
  sqlset(gcb, dsrc, -1, dt);
  SQLOP* subc = sqlaloc(gcb, SQL_SUBC);
  sqlset(gcb, subc, -1, dsrc);
  subc->type = g->insubc->type;

  // From here on the tree is changed.
  rwep->flags |= SQL_RWE_TREECHANGED;
  SQLOP* old = g->insubc;
  sqlrwe_swap(gcb, g->insel, old, subc);
  sqlrwe_cleantree(gcb, old);
  sqlfret2(gcb, &old);
  g->insubc = g->insubfil = g->insubobj = g->ceqcorr = g->ceqcorrfil = nullptr;
  g->corrsubc = g->aggr = g->aggrsrc = g->aggrceq = g->aggrcorr = g->aggrsubp = nullptr;
  rwep->flags |= SQL_RWE_NEEDWORK;
  return 0;
}

}  // namespace

int32_t sqlrwi_ema1(SQL_GCB* gcb, SQL_RWG** rwg) {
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
