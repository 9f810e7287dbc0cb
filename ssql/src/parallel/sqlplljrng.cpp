// The Range method of the parallel join: the two tables' join index
// divides the key domain into ranges, and every range is a unit of work.
// A join thread takes the next range, restricts both tables to the
// range's rows (its row window when the rows are stored in key order, and
// a predicate on the key's interval), skips what a table's own WHERE
// clause cannot match, and merges.  Also here: the join-index probe of the
// check, and the table engine's form of a key column and of a source's
// own WHERE, which the Modulo method shares.
//
// The predicate trees are shared by the join's threads: each change and
// each hand-over to a table happens under worklock, and the table engine
// copies the tree while it is handed over.
#include <time.h>

#include <cstring>

#include "hs.h"
#include "ixjdx.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "wh.h"
#include "xh.h"
#include "xo.h"
#include "xq.h"
#include "yp.h"

namespace {

constexpr int32_t kDistinctSet = 1000;  // above: a set the planner resolves without an index
constexpr int32_t kMaxDepth = 200;      // a source's WHERE nested deeper is not handed on

int32_t Trace(SQXPLLJ* p, int32_t rc, int32_t site) {
  Plljointrace(p, rc, "sqlplljrng", site);
  return rc;
}

int64_t Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

bool Traced(const SQL_GCB* gcb) { return (gcb->opt.dbg & 0x20) != 0; }

void SetName(U_SNAME* n, const char* s, int32_t len) {
  if (len < 0) len = 0;
  if (len > U_SNAMELEN) len = U_SNAMELEN;
  memset(n->name, ' ', U_SNAMELEN);
  memcpy(n->name, s, (size_t)len);
  n->len = (int16_t)len;
}

// Same name without regard to case or trailing blanks.
bool SameName(const U_SNAME& a, const char* b, int32_t lb) {
  int32_t la = a.len < 0 ? 0 : a.len > U_SNAMELEN ? U_SNAMELEN : a.len;
  while (la > 0 && a.name[la - 1] == ' ') --la;
  while (lb > 0 && b[lb - 1] == ' ') --lb;
  if (la != lb) return false;
  for (int32_t i = 0; i < la; ++i) {
    const unsigned char x = (unsigned char)a.name[i], y = (unsigned char)b[i];
    if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y)) return false;
  }
  return true;
}

SQLOP* Node(SQL_GCB* gcb, int32_t code, bool numeric, int32_t len, SQLOP* a, SQLOP* b) {
  SQLOP* n = sqlaloc(gcb, code);
  n->type = (int16_t)(numeric ? -8 : len);
  n->tag = numeric ? 2 : 3;
  if (a) sqlset(gcb, n, -1, a);
  if (b) sqlset(gcb, n, -1, b);
  return n;
}

// A literal leaf of the key's kind, its value set per range.
SQLOP* Bound(SQL_GCB* gcb, bool numeric, int32_t len) {
  if (numeric) return Node(gcb, SQL_LITN, true, 8, nullptr, nullptr);
  SQLOP* n = Node(gcb, SQL_LITC, false, len, nullptr, nullptr);
  n->u.cleaf.c = len <= (int32_t)sizeof n->u.cleaf.string ? n->u.cleaf.string
                                                          : static_cast<char*>(sqlmem(gcb, len, 0));
  n->u.cleaf.leng = 0;
  return n;
}

void SetBound(SQLOP* lit, bool numeric, const void* value, int32_t len) {
  if (numeric) {
    memcpy(&lit->u.nleaf.nbr, value, 8);
    return;
  }
  memcpy(lit->u.cleaf.c, value, (size_t)len);
  while (len > 0 && lit->u.cleaf.c[len - 1] == ' ') --len;
  lit->u.cleaf.leng = len;
}

bool Value(const SQLOP* v, SQLDS* ds) {
  if (!v) return false;
  if (v->code == SQL_LITN || v->code == SQL_LITC) return true;
  // A column the planner has already placed in the table's row.
  if (v->code == SQL_NAME)
    return v->u.vleaf.ds == ds && v->u.vleaf.nvar0 >= 1 && v->u.vleaf.namelen >= 1 && v->u.vleaf.namelen <= 32;
  if (v->code != SQL_SYM) return false;
  const SQLSYM* s = v->u.symleaf.sym;
  return s && s->symtype == SQL_SYM_VAR && s->u.var.ds == ds && s->u.var.nm && s->var >= 1;
}

bool WhereOk(const SQLOP* t, SQLDS* ds, int32_t depth) {
  if (!t || depth > kMaxDepth) return false;
  const int32_t n = sqlisleaf(t->code) ? 0 : t->u.node.narg;
  switch (t->code) {
    case SQL_LAND:
    case SQL_LOR:
    case SQL_LNOT:
      if (n < 1) return false;
      for (int32_t i = 0; i < n; ++i)
        if (!WhereOk(sqwget(t, i), ds, depth + 1)) return false;
      return true;
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
      return n == 2 && Value(sqwget(t, 0), ds) && Value(sqwget(t, 1), ds);
    case SQL_IN:
    case SQL_NIN: {
      if (n != 2 || !Value(sqwget(t, 0), ds)) return false;
      const SQLOP* set = sqwget(t, 1);
      if (!set || set->code != SQL_SET || set->u.node.narg < 1) return false;
      for (int32_t i = 0; i < set->u.node.narg; ++i) {
        const SQLOP* e = sqwget(set, i);
        if (!e || (e->code != SQL_LITN && e->code != SQL_LITC)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// The table of the join index's entry `e` among the join's tables.
int32_t TableOf(const SQXPLLJ* p, int32_t e) {
  for (int32_t t = 0; t < 2; ++t)
    if (p->tbl[t].rngidx == e) return t;
  return 0;
}

}  // namespace

// ------------------------------------------------------------ shared forms

SQLOP* PlljNameLeaf(SQL_GCB* gcb, SQLSYM* sym) {
  SQLOP* n = sqlaloc(gcb, SQL_NAME);
  const int32_t len = sym->namelen < 0 ? 0 : sym->namelen > 32 ? 32 : sym->namelen;
  memcpy(n->u.vleaf.name, sym->name, (size_t)len);
  n->u.vleaf.namelen = (int16_t)len;
  n->u.vleaf.ds = sym->u.var.ds;
  n->u.vleaf.var = sym->var;
  n->u.vleaf.nvar0 = sym->var;
  n->u.vleaf.leng = sym->leng;
  n->u.vleaf.offset = sym->u.var.nm ? sym->u.var.nm->npos : 0;
  n->type = (int16_t)(sym->type == 1 ? -sym->leng : sym->leng);
  n->tag = sym->type == 1 ? 2 : 3;
  return n;
}

bool PlljOwnWhereOk(SQLOP* where, SQLDS* ds) { return WhereOk(where, ds, 0); }

SQLOP* PlljOwnWhere(SQL_GCB* gcb, SQLOP* src) {
  SQLOP* w = src && !sqlisleaf(src->code) && src->u.node.narg > 2 ? sqwget(src, 2) : nullptr;
  return w ? copysub(gcb, nullptr, w) : nullptr;
}

IX_JRNGDEF_T* PlljProbeIndex(SQL_GCB* gcb, SQLOP* tabl0, SQLSYM* col0, SQLOP* tabl1, SQLSYM* col1, bool* stale) {
  *stale = false;
  SQLOP* tabl[2] = {tabl0, tabl1};
  SQLSYM* col[2] = {col0, col1};
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, tabl0->u.tleaf.ds->lib, 8);
  if (xhlinfo(&info) != 0 || !info.phs_name || info.phs_len < 1) return nullptr;
  // The library's physical name without a leading ":" and its digits.
  const char* phys = info.phs_name;
  int32_t plen = info.phs_len;
  if (phys[0] == ':') {
    ++phys;
    --plen;
    while (plen > 0 && *phys >= '0' && *phys <= '9') {
      ++phys;
      --plen;
    }
  }
  if (plen < 1) return nullptr;
  auto* def = static_cast<IX_JRNGDEF_T*>(sqlmem(gcb, sizeof(IX_JRNGDEF_T), 0));
  for (int32_t t = 0; t < 2; ++t) {
    SQLDS* ds = tabl[t]->u.tleaf.ds;
    SetName(&def->tbl[t].ds, ds->mem, ds->memlen);
    SetName(&def->tbl[t].col, col[t]->name, col[t]->namelen);
    XO_FID* fid = static_cast<XO_FID*>(ds->fid);
    if (!fid) return nullptr;
    int64_t nobs = -1;
    (void)sqldsio(nullptr)->info(fid, 2, &nobs);
    void* handle = nullptr;
    if (sqldsio(nullptr)->info(fid, 67, &handle) != 0 || !handle) return nullptr;
    DA_FID* dafid = nullptr;
    if (ryxoinfo(handle, XQ_INFODAFID, &dafid) != 0 || !dafid) return nullptr;
    def->tbl[t].fidp = dafid;
  }
  IX_JIDXHDL* h = nullptr;
  if (ix_open_jidx(def, phys, plen, &h) != 0 || !h) return nullptr;
  const int32_t rc = ix_read_jidx(h, gcb->sqlpool, def);
  ix_close_jidx(h);
  // The ranges are outside bytes: an index that does not describe these
  // keys is as good as stale.
  bool ok = rc == 0 && def->nranges >= 1 && def->rngtbl && (def->fullrng == 0 || def->fullrng == 1);
  const bool numeric = col0->type == 1;
  for (int32_t r = 0; ok && r < def->nranges; ++r) {
    const IX_JRNGINF& g = def->rngtbl[r];
    ok = numeric ? g.nlng == 8 : (g.nlng >= 1 && g.nlng <= 32767);
    for (int32_t t = 0; ok && t < 2; ++t) {
      const IX_JTBLINF_D& d = g.tinf[t].d;
      ok = d.nrows >= 0 && d.nkeys >= 0 && d.startobs >= 0 && d.endobs >= 0 && g.tinf[t].min && g.tinf[t].max;
    }
  }
  if (!ok) {
    *stale = true;
    return nullptr;
  }
  if (Traced(gcb)) xpslog("%3zPLLJ join index of %d ranges", (int)def->nranges);
  return def;
}

int32_t Preevaluate(SQL_GCB* gcb, SQLSYM* jsym, SQLOP* tree, IX_JRNGINF* rngp, int32_t tblidx, pllj_preval_t* state) {
  *state = PLLJ_PREVAL_UNKNOWN;
  if (!tree) return 0;
  switch (tree->code) {
    case SQL_LAND:
    case SQL_LOR: {
      const bool isand = tree->code == SQL_LAND;
      const int32_t n = tree->u.node.narg;
      if (n == 0) {
        *state = PLLJ_PREVAL_TRUE;
        return 0;
      }
      int32_t unknown = 0;
      for (int32_t i = 0; i < n; ++i) {
        SQLOP* c = sqwget(tree, i);
        if (!c) return WH_RC_INVALID;
        pllj_preval_t s = PLLJ_PREVAL_UNKNOWN;
        const int32_t rc = Preevaluate(gcb, jsym, c, rngp, tblidx, &s);
        if (rc != 0) return rc;
        if (isand && s == PLLJ_PREVAL_FALSE) {
          *state = PLLJ_PREVAL_FALSE;
          return 0;
        }
        if (!isand && s == PLLJ_PREVAL_TRUE) {
          *state = PLLJ_PREVAL_TRUE;
          return 0;
        }
        if (s == PLLJ_PREVAL_UNKNOWN) ++unknown;
      }
      if (unknown == 0) *state = isand ? PLLJ_PREVAL_TRUE : PLLJ_PREVAL_FALSE;
      return 0;
    }
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
    case SQL_IN: {
      if (tree->u.node.narg < 2) return 0;
      SQLOP* a = sqwget(tree, 0);
      SQLOP* b = sqwget(tree, 1);
      if (!a || !b) return WH_RC_INVALID;
      if (a->code != SQL_NAME || !jsym || a->u.vleaf.nvar0 != jsym->var) return 0;
      const IX_JTBLINF& ti = rngp->tinf[tblidx];
      int32_t ans = 0;
      const int32_t len = rngp->ntype == 1 ? 8 : rngp->nlng;
      const int32_t rc = whevalminmax(&gcb->whenv, tree->code, b, ti.min, ti.max, len, &ans);
      if (rc != 0) return rc;
      if (ans & WH_TRUE)
        *state = PLLJ_PREVAL_TRUE;
      else if (ans & WH_FALSE)
        *state = PLLJ_PREVAL_FALSE;
      return 0;
    }
    default:
      return 0;
  }
}

// ------------------------------------------------------------ the method

// Unit predicates of a table (`unit` of SQLPLLJTBL):
//   0  IN(key, SET(range(low, high))): an inner join's range, an outer
//      join's ranges between the first and the last;
//   1  key <= high: the first range of an outer join (keys below the
//      index's lowest bound, missing ones included, are read once);
//   2  key > low: the last range of an outer join;
//   3  none: an outer join over one range.
int32_t PllJoinRngInit(SQXPLLJ* p, int32_t concurrency) {
  SQL_GCB* gcb = p->gcb;
  IX_JRNGDEF_T* r = p->rng;
  if (!r || r->nranges < 1 || !r->rngtbl) return Trace(p, PLLJ_RC_INTERNAL, 1);
  p->nunits = r->nranges;
  p->nthreads = concurrency < r->nranges ? concurrency : r->nranges;
  if (p->nthreads < 1) p->nthreads = 1;
  p->sortsize = PlljSortShare(p->nthreads);
  // The entries of the ranges are in the order the check matched the
  // tables to the index; the optimizer may have exchanged the sources
  // since: each table finds its entry by its member and key column.
  for (int32_t t = 0; t < 2; ++t) {
    const SQLDS* ds = p->tbl[t].ds;
    const SQLSYM* k = p->tbl[t].jsympp[0];
    p->tbl[t].rngidx = -1;
    for (int32_t e = 0; e < 2 && p->tbl[t].rngidx < 0; ++e) {
      if (t == 1 && p->tbl[0].rngidx == e) continue;
      if (SameName(r->tbl[e].ds, ds->mem, ds->memlen) && SameName(r->tbl[e].col, k->name, k->namelen))
        p->tbl[t].rngidx = e;
    }
    if (p->tbl[t].rngidx < 0) return Trace(p, PLLJ_RC_INTERNAL, 2);
  }
  const bool numeric = p->tbl[0].jsympp[0]->type == 1;
  const int32_t len = r->rngtbl[0].nlng;
  for (int32_t t = 0; t < 2; ++t) {
    SQLPLLJTBL& tb = p->tbl[t];
    SQLSYM* k = tb.jsympp[0];
    tb.op[0] = Bound(gcb, numeric, len);
    tb.op[1] = Bound(gcb, numeric, len);
    SQLOP* range = Node(gcb, SQL_RANB, numeric, len, tb.op[0], tb.op[1]);
    SQLOP* set = Node(gcb, SQL_SET, numeric, len, range, nullptr);
    tb.unit[0] = Node(gcb, SQL_IN, numeric, len, PlljNameLeaf(gcb, k), set);
    tb.unit[1] = Node(gcb, SQL_CLE, numeric, len, PlljNameLeaf(gcb, k), tb.op[1]);
    tb.unit[2] = Node(gcb, SQL_CGT, numeric, len, PlljNameLeaf(gcb, k), tb.op[0]);
    tb.unit[3] = nullptr;
    tb.ownwh = PlljOwnWhere(gcb, tb.src);
    tb.land = tb.ownwh ? Node(gcb, SQL_LAND, numeric, len, tb.unit[0], tb.ownwh) : nullptr;
    tb.wh = tb.land ? tb.land : tb.unit[0];
  }
  p->plljdriver = PllDriver;
  p->plljoin = PllJoinRange;
  return 0;
}

namespace {

// Opens table i for a range whose rows are (`stored`) or are not in key
// order, closing it first when it is open in the other mode.
int32_t Ready(SQXPLLJ* p, SQXJPLLTCB* t, int32_t i, bool stored) {
  SQXJPLLTINF& ti = t->tinf[i];
  if (ti.xofid && stored != ((ti.tblflgs & PLLJ_TI_STORED) != 0)) PllJoinCloseTbl(&ti);
  if (ti.xofid) return 0;
  // Rows said to be stored in key order are checked while read: the
  // ranges are outside bytes.
  ti.tblflgs = PLLJ_TI_KEPT | (stored ? PLLJ_TI_STORED | PLLJ_TI_CHECK : 0);
  ti.startobs = ti.endobs = 0;
  int32_t rc = PllJoinOpenTbl(t, i, p->sortsize);
  if (rc != 0) return rc;
  ti.rowlen = p->tbl[i].selrowlen;
  return PllJoinGetRbuf(p, &ti, &p->tbl[i]) != 0 ? PLLJ_RC_NOMEM : 0;
}

// Restricts table i to range r: its row window, then (under worklock)
// its predicate.
int32_t Restrict(SQXPLLJ* p, SQXJPLLTCB* t, int32_t i, int32_t r) {
  IX_JRNGDEF_T* rng = p->rng;
  IX_JRNGINF& g = rng->rngtbl[r];
  const IX_JTBLINF_D& d = g.tinf[p->tbl[i].rngidx].d;
  SQXJPLLTINF& ti = t->tinf[i];
  int64_t first = d.startobs, last = d.endobs;
  if (!(ti.tblflgs & PLLJ_TI_STORED) || first < 1 || last < first) first = last = 0;
  int32_t rc = sqldsio(nullptr)->info(ti.xofid, 69, &last);
  if (rc == 0) rc = sqldsio(nullptr)->info(ti.xofid, 68, &first);
  if (rc != 0) return Trace(p, rc, 10);
  const uint32_t f = PlljFlags(p);
  const bool inner = (f & PLLJ_INNER) != 0;
  const bool numeric = g.ntype == 1;
  const int32_t full = TableOf(p, rng->fullrng);
  // Inner joins take the bounds of the table the index does not list
  // first, outer joins those of the one it does; both tables are read
  // with the same bounds.
  const int32_t bt = inner ? 1 - full : full;
  const IX_JTBLINF& b = g.tinf[p->tbl[bt].rngidx];
  pthread_mutex_lock(&p->worklock);
  SQLPLLJTBL& tb = p->tbl[i];
  SetBound(tb.op[0], numeric, b.min, g.nlng);
  SetBound(tb.op[1], numeric, b.max, g.nlng);
  SQLOP* unit = tb.unit[0];
  if (!inner && rng->nranges == 1)
    unit = tb.unit[3];
  else if (!inner && r == 0)
    unit = tb.unit[1];
  else if (!inner && r == rng->nranges - 1)
    unit = tb.unit[2];
  SQLOP* set = sqwget(tb.unit[0], 1);
  sqwget(set, 0)->code = r == 0 || inner ? SQL_RANB : SQL_RANH;
  set->code = d.nkeys > kDistinctSet ? SQL_STNX : SQL_SET;
  if (tb.land && unit) {
    tb.land->u.node.arg[0] = unit;
    tb.wh = tb.land;
  } else {
    tb.wh = unit ? unit : tb.ownwh;
  }
  rc = xowset(ti.xofid, reinterpret_cast<XOWOP*>(tb.wh));
  pthread_mutex_unlock(&p->worklock);
  if (rc > 0) rc = 0;
  if (rc < 0) return Trace(p, rc, 11);
  ti.tblflgs |= PLLJ_TI_FIRST;
  return 0;
}

// Whether range r is skipped: an inner join where a table has no rows in
// it, or a table's own WHERE false over its keys of the range (both
// tables' in an outer join).  -1 on a failure (*rc).
int32_t Skip(SQXPLLJ* p, int32_t r, int32_t* rc) {
  IX_JRNGINF& g = p->rng->rngtbl[r];
  const bool inner = (PlljFlags(p) & PLLJ_INNER) != 0;
  if (inner && (g.tinf[p->tbl[0].rngidx].d.nrows == 0 || g.tinf[p->tbl[1].rngidx].d.nrows == 0)) return 1;
  int32_t falses = 0;
  for (int32_t i = 0; i < 2; ++i) {
    const SQLPLLJTBL& tb = p->tbl[i];
    if (!tb.ownwh || g.tinf[tb.rngidx].d.nrows == 0) continue;
    pllj_preval_t s = PLLJ_PREVAL_UNKNOWN;
    *rc = Preevaluate(p->gcb, tb.jsympp[0], tb.ownwh, &g, tb.rngidx, &s);
    if (*rc != 0) return -1;
    if (s == PLLJ_PREVAL_FALSE) {
      ++falses;
      if (inner) break;
    }
  }
  return falses == 2 || (inner && falses > 0) ? 1 : 0;
}

}  // namespace

void* PllJoinRange(void* arg) {
  SQXJPLLTCB* t = static_cast<SQXJPLLTCB*>(arg);
  SQXPLLJ* p = t->sqxpll;
  t->units = t->skipped = t->waits = 0;
  t->busyns = 0;
  if (PlljGlobrc(p) < 0) return arg;
  PlljThreadStart(p);
  const int64_t start = Now();
  int32_t rc = 0;
  for (int32_t i = 0; i < 2 && rc == 0; ++i) {
    rc = PllJoinConnect(p, i, t->tinf[i].libref);
    if (rc != 0) Trace(p, rc, 20);
    t->tinf[i].rowlen = p->tbl[i].selrowlen;
  }
  bool stop = false;
  if (rc == 0) rc = PlljFirstBuffer(p, t, &stop);
  while (rc == 0 && !stop && PlljGlobrc(p) >= 0) {
    const int32_t r = PlljNextUnit(p);
    if (r < 0) break;
    const int32_t skip = Skip(p, r, &rc);
    if (skip < 0) break;
    if (skip > 0) {
      t->skipped++;
      continue;
    }
    for (int32_t i = 0; i < 2 && rc == 0; ++i) {
      rc = Ready(p, t, i, (p->rng->rngtbl[r].tinf[p->tbl[i].rngidx].d.flags & 0x1) != 0);
      if (rc == 0) rc = Restrict(p, t, i, r);
    }
    if (rc != 0) break;
    rc = PllJoinMerge(t);
    if (rc == PLLJ_EOD) {
      rc = 0;
      stop = true;
      break;
    }
    if (rc != 0) break;
    t->units++;
  }
  if (rc == 0 && !stop) {
    // The thread's last rows (aggregated in the grouped form).
    rc = PllJoinPostLast(p, t);
    if (rc == PLLJ_EOD) rc = 0;
  }
  PllJoinClnupThrd(t);
  if (rc < 0 && PlljRecordFailure(p, Trace(p, rc, 21))) xpslog("%1zParallel Join Thread Unrecoverable Error");
  t->busyns = Now() - start;
  return arg;
}
