// The grouped form of the parallel join: the XPJN step.  The join threads
// hand their full result buffers to a group-by handle of the grouping
// engine (each thread into its own partial state); when every join thread
// has ended, the driver's finish routine merges the groups and delivers
// them into a small pool, from which the step answers one grouped row per
// request.  A query that asks for nothing but COUNT(*) is counted instead.
//
// Threads: the statement's thread runs the step; the join threads call
// whgsaggr with their own thread index and evaluate the post-join filter
// (each on its own copy when the filter keeps state in its nodes); only
// the driver fills `gsbmc`, only the statement's thread reads it.
#include <cstdio>
#include <cstring>

#include "dacol.h"
#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpgb.h"
#include "sqlpllj.h"
#include "sqryxut.h"
#include "sqxstr.h"
#include "wh.h"
#include "whgs.h"
#include "xg.h"
#include "yp.h"

namespace {

constexpr char kStem[] = "sqlplljpgb";
constexpr int32_t kStepFail = -3;
constexpr int32_t kGroupBytes = 1048576;  // a buffer of grouped rows
constexpr int32_t kMinGroupRows = 256;

int32_t Assert(int32_t line) {
  xpslog("PARALLELJOIN: ASSERTION FAILED: FILE=%s LINE=%d\n", kStem, (int)line);
  return PLLJ_RC_INTERNAL;
}

// The column a symbol of the plan stands for: a grouped-row column (kind
// 9) is the symbol it replaced, an alias the item it names.
SQLSYM* Resolve(SQLSYM* s) {
  if (s && s->symtype == SQL_SYM_EXT && s->u.ext.pgbsym) s = s->u.ext.pgbsym;
  if (s && s->symtype == SQL_SYM_ASGN) {
    SQLOP* node = nullptr;
    SQLSYM* r = nullptr;
    s = sqlresolve_asgn(s, &node, &r) == 1 ? r : nullptr;
  }
  return s;
}

// The column a descriptor's symbol counts: a statistic's argument; null
// for COUNT(*).
SQLSYM* DescColumn(SQLSYM* s) {
  s = Resolve(s);
  if (s && (s->symtype == SQL_SYM_STAT || s->symtype == SQL_SYM_SS)) s = Resolve(s->u.stat.statexpr);
  return s;
}

SQSTEP* StepOf(SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

SQXPLLJ* HandleOf(SQLOP* join) {
  SQSTEP* u = StepOf(join);
  return u ? static_cast<SQXPLLJ*>(u->stephook) : nullptr;
}

}  // namespace

// ------------------------------------------------------------ join threads

SQLOP* PlljPostFilter(SQXPLLJ* p, const SQXJPLLTCB* tcbp) {
  if (p->xfmwhthr && tcbp->thrdidx >= 0 && tcbp->thrdidx < p->nthreads) return p->xfmwhthr[tcbp->thrdidx];
  return p->xfmwh;
}

int32_t PllJoinPostLast(SQXPLLJ* p, SQXJPLLTCB* t) {
  if (!t->prodbuf || t->prodbuf->nrows <= 0) return 0;
  if (p->gshdl) return PllJoinPostBuffer(p, t);
  // The last rows of the thread: posted without taking another buffer.
  const int32_t rc = hsbmputrdy(p->bmc, t->prodbuf);
  if (rc == 0) {
    t->putrdy++;
    t->prodbuf = nullptr;
  }
  return rc;
}

// ------------------------------------------------------------ layout

int32_t BuildXsym(SQLOP* join) {
  SQSTEP* u = StepOf(join);
  SQXPLLJ* p = HandleOf(join);
  if (!u || !p) return Assert(__LINE__);
  SQL_GCB* gcb = u->gcb;
  SQLOP* from = sqwget(join, 1);
  SQLOP* obj[2];
  int32_t n = 0;
  for (int32_t i = 0; i < 2; ++i) {
    SQLOP* src = sqlgetsrc(from, i);
    obj[i] = src ? sqwget(src, 0) : nullptr;
    n += sqlnarg(obj[i]);
  }
  u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)(n + 1) * (int64_t)sizeof(SQXSYM), 0));
  u->xsymn = 0;
  int64_t off = 0;
  for (int32_t i = 0; i < 2; ++i) {
    int64_t srcoff = 0;
    for (int32_t c = 0; c < sqlnarg(obj[i]); ++c) {
      SQLOP* leaf = sqwget(obj[i], c);
      SQLSYM* s = leaf && leaf->code == SQL_SYM ? Resolve(leaf->u.symleaf.sym) : nullptr;
      if (!s) return Assert(__LINE__);
      SQXSYM& e = u->xsym[u->xsymn++];
      e.sym = s;
      e.l.source = (int16_t)(i + 1);
      e.l.type = s->type;
      e.l.leng = s->leng;
      e.l.offset = srcoff;
      srcoff += s->leng;
      if (s->type == 1) off = (off + 7) & ~int64_t{7};
      e.buf_off = off;
      off += s->leng;
    }
  }
  u->bufleng = off;
  SQLOP* jobj = sqwget(join, 0);
  if (sqlnarg(jobj) == 1) {
    SQLOP* leaf = sqwget(jobj, 0);
    SQLSYM* s = leaf && leaf->code == SQL_SYM ? leaf->u.symleaf.sym : nullptr;
    if (s && s->symtype == SQL_SYM_EXT && s->u.ext.pgbsym) s = s->u.ext.pgbsym;
    if (s && s->symtype == SQL_SYM_COUN) PlljSetFlags(p, PLLJ_COUNTONLY);
  }
  return 0;
}

int32_t Pllj_xfmwh(SQXPLLJ* p, SQLOP* tree, SQLOP** newtree) {
  *newtree = nullptr;
  if (!tree) return 0;
  SQL_GCB* gcb = p->gcb;
  SQLOP* c = sqlaloc(gcb, tree->code);
  c->type = tree->type;
  if (!sqlisleaf(tree->code)) {
    for (int32_t i = 0; i < tree->u.node.narg; ++i) {
      SQLOP* kid = sqwget(tree, i);
      if (!kid) continue;
      SQLOP* k = nullptr;
      const int32_t rc = Pllj_xfmwh(p, kid, &k);
      if (rc != 0) return rc;
      sqlset(gcb, c, i, k);
    }
    *newtree = c;
    return 0;
  }
  if (tree->code != SQL_SYM) {
    sqlcopo(tree, c);
    c->next = nullptr;
    c->nodeinfo = nullptr;
    c->cg = nullptr;
    *newtree = c;
    return 0;
  }
  SQLSYM* s = Resolve(tree->u.symleaf.sym);
  if (!s || s->symtype != SQL_SYM_VAR) return Assert(__LINE__);
  const SQSTEP* u = StepOf(p->join);
  int32_t k = 0;
  while (k < u->xsymn && u->xsym[k].sym != s) ++k;
  if (k == u->xsymn) return Assert(__LINE__);
  const SQXSYM& e = u->xsym[k];
  c->code = SQL_NAME;
  memset(&c->u.vleaf, 0, sizeof c->u.vleaf);
  const int32_t nl = s->namelen < 0 ? 0 : (s->namelen > 32 ? 32 : s->namelen);
  memcpy(c->u.vleaf.name, s->name, (size_t)nl);
  c->u.vleaf.namelen = (int16_t)nl;
  c->u.vleaf.var = k + 1;
  c->u.vleaf.nvar0 = k + 1;
  c->u.vleaf.leng = e.l.leng;
  c->u.vleaf.offset = e.buf_off;
  c->u.vleaf.ds = s->u.var.ds;
  c->type = (int16_t)(e.l.type == 1 ? -e.l.leng : e.l.leng);
  *newtree = c;
  return 0;
}

// ------------------------------------------------------------ delivery

static int SendPlljGroupBy(void* results, int numrec, SR_PARMS* sparm, void* arg) {
  auto* p = static_cast<SQXPLLJ*>(arg);
  const int64_t step = (int64_t)sparm->key_size + sparm->aux_size;
  const char* rec = static_cast<const char*>(results) + sparm->key_size;
  for (int i = 0; i < numrec; ++i, rec += step) {
    HSBMBUF* b = p->pgbbuf;
    if (!b) return PLLJ_RC_INTERNAL;
    memcpy(b->buf + b->offset, rec, (size_t)p->gsrowlen);
    b->offset += p->gsrowlen;
    b->nrows++;
    if (b->nrows >= p->gsmaxrows) {
      p->pgbbuf = nullptr;
      int32_t rc = hsbmputrdy(p->gsbmc, b);
      if (rc != 0) return rc;
      rc = hsbmgetfree(p->gsbmc, &p->pgbbuf);
      if (rc != 0) {
        p->pgbbuf = nullptr;
        return rc;
      }
    }
  }
  return 0;
}

void PllJoinDrvrFinPgb(SQXPLLJ* p) {
  if (!p->gsbmc) {
    PlljFail(p, Assert(__LINE__));
    return;
  }
  if (PlljGlobrc(p) >= 0) {
    int32_t rc = hsbmgetfree(p->gsbmc, &p->pgbbuf);
    if (rc == 0 && p->gshdl) {
      rc = whgsgetr(p->gshdl, SendPlljGroupBy, p);
      if (rc == 0 && p->pgbbuf && p->pgbbuf->nrows > 0) {
        HSBMBUF* b = p->pgbbuf;
        p->pgbbuf = nullptr;
        rc = hsbmputrdy(p->gsbmc, b);
      }
    } else if (rc == 0 && (PlljFlags(p) & PLLJ_COUNTONLY)) {
      HSBMBUF* b = p->pgbbuf;
      p->pgbbuf = nullptr;
      memcpy(b->buf, &p->count, sizeof p->count);
      b->offset = (int32_t)sizeof p->count;
      b->nrows = 1;
      rc = hsbmputrdy(p->gsbmc, b);
    }
    p->pgbbuf = nullptr;
    // The pool's end code only says that the reader has stopped.
    if (rc < 0) {
      PlljFail(p, rc);
      Plljointrace(p, rc, kStem, 1);
    }
  }
  const int32_t g = PlljGlobrc(p);
  hsbmabort(p->gsbmc, g < 0 ? g : PLLJ_EOD);
}

// ------------------------------------------------------------ the step

namespace {

// The status rule of a failing action: the join's recorded failure, else
// this one; it goes to the statement.
int32_t Fail(sqlpgb_t* pgb, SQXPLLJ* p, int32_t rc) {
  int32_t g = p ? PlljGlobrc(p) : 0;
  if (g < 0) PlljFailureStrings(p);
  if (g >= 0) g = rc;
  if (g == -4) g = PLLJ_RC_NOMEM;
  if (g == -3 || g >= 0) g = PLLJ_RC_INTERNAL;
  if (p) g = PlljFail(p, g);
  pgb->gcb->srcrc = g;
  return kStepFail;
}

// The entry of the joined row that holds column `s`: its number from 1,
// or 0 when there is none.
int32_t EntryOf(const SQSTEP* ju, const SQLSYM* s) {
  if (!s) return 0;
  for (int32_t k = 0; k < ju->xsymn; ++k)
    if (ju->xsym[k].sym == s) return k + 1;
  return 0;
}

// Step 6 of the init: the grouping engine learns the joined row.
int32_t Describe(sqlpgb_t* pgb, SQXPLLJ* p, SQSTEP* ju) {
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& ps = pgb->parsel;
  GS_MainRec_t& m = ps.mrec;
  const int32_t n = ju->xsymn;
  auto* vars = static_cast<DA_NAMESTR*>(sqlmem(gcb, (int64_t)(n + 1) * (int64_t)sizeof(DA_NAMESTR), 0));
  for (int32_t k = 0; k < n; ++k) {
    const SQXSYM& e = ju->xsym[k];
    DA_NAMESTR& v = vars[k];
    const int32_t nl = e.sym->namelen < 0 ? 0 : e.sym->namelen;
    v.name = static_cast<char*>(sqlmem(gcb, nl + 1, 0));
    memcpy(v.name, e.sym->name, (size_t)nl);
    v.name_l = (int16_t)nl;
    v.nvar0 = k + 1;
    v.npos = (int32_t)e.buf_off;
    v.nlng = e.l.leng;
    v.type = e.l.type == 1 ? DA_NSNUM : DA_NSCHAR;
  }
  for (int32_t g = 0; g < m.ngroupby; ++g) {
    ps.grpbycols[g] = EntryOf(ju, Resolve(ps.colsyms[g]));
    if (ps.grpbycols[g] == 0) return Assert(__LINE__);
  }
  for (int32_t c = 0; c < m.ncols; ++c) {
    GS_ColDesc_t& d = ps.coldscts[c];
    SQLSYM* col = DescColumn(static_cast<SQLSYM*>(d.colsym));
    if (!col) {
      d.nvar0[0] = 0;  // COUNT(*)
      continue;
    }
    d.nvar0[0] = EntryOf(ju, col);
    if (d.nvar0[0] == 0) return Assert(__LINE__);
  }
  if (pgb->xfmhavtree) m.flags |= GS_MF_HAVTREE;
  m.flags |= GS_MF_JOIN;
  char* err = nullptr;
  WHGS_HANDLE* h = nullptr;
  int32_t rc = whgsvtinit(gcb->whenv.targenv, &m, ps.coldscts, n, vars, ps.grpbycols, ps.ordbycols,
                          pgb->xfmhavtree, 0, p->nthreads, &h, &err);
  if (rc != 0) {
    if (err && err[0]) xpslog("%1z%s", err);
    free(err);
    if (h) whgsfree(h);
    Plljointrace(p, rc, kStem, 2);
    return rc < 0 ? rc : PLLJ_RC_INTERNAL;
  }
  free(err);
  p->gshdl = h;
  return 0;
}

int32_t Init(sqlpgb_t* pgb, SQSTEP* u, int32_t lastrc) {
  SQLOP* join = pgb->join;
  SQSTEP* ju = StepOf(join);
  SQXPLLJ* p = HandleOf(join);
  if (!p || !ju || p != pgb->pllj) return Fail(pgb, p, Assert(__LINE__));
  sqxdst(u);
  if (p->kind == SQLPLLJ_RANGE)
    xpslog("%3zParallel Index Join with Group By Method Selected");
  else if (p->kind == SQLPLLJ_MODULO)
    xpslog("%3zParallel Modulo Join with Group By Method Selected");
  else
    xpslog("%3zParallel Merge Join with Group By Method Selected");
  PlljClearFlags(p, PLLJ_COUNTONLY);
  PlljPrepareRun(p, join, PllJoinDrvrFinPgb, 1);
  int32_t rc = BuildXsym(join);
  if (rc != 0) return Fail(pgb, p, rc);
  // COUNT(*) alone is counted only when no HAVING or GROUP BY asks more
  // of the rows.
  if (pgb->xfmhavtree || pgb->parsel.mrec.ngroupby > 0) PlljClearFlags(p, PLLJ_COUNTONLY);
  p->xfmwh = nullptr;
  p->xfmwhthr = nullptr;
  if (pgb->postjoinwh) {
    rc = Pllj_xfmwh(p, pgb->postjoinwh, &p->xfmwh);
    if (rc != 0) return Fail(pgb, p, rc);
  }
  rc = InitPllj(p);
  if (rc != 0) return Fail(pgb, p, rc);
  SQL_GCB* gcb = pgb->gcb;
  if (p->xfmwh) {
    // A filter that keeps state in its nodes is evaluated by each thread
    // on a copy of its own.
    int state = 0;
    chk4copytree(p->xfmwh, &state);
    if (state) {
      p->xfmwhthr = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)p->nthreads * (int64_t)sizeof(SQLOP*), 0));
      for (int32_t k = 0; k < p->nthreads; ++k) {
        rc = Pllj_xfmwh(p, pgb->postjoinwh, &p->xfmwhthr[k]);
        if (rc != 0) return Fail(pgb, p, rc);
      }
    }
  }
  if (PlljFlags(p) & PLLJ_COUNTONLY) {
    if (p->xfmwh) {
      p->bufrowlen = ju->bufleng > 0 ? (int32_t)ju->bufleng : 1;
      p->pgbrow = static_cast<char*>(sqlmem(gcb, (int64_t)p->nthreads * p->bufrowlen, 0));
    }
    return lastrc;
  }
  rc = Describe(pgb, p, ju);
  if (rc != 0) return Fail(pgb, p, rc);
  return lastrc;
}

// Whether the grouped row's projected columns lie where the step's row
// wants them (equal lengths do not prove it).
bool SameLayout(const sqlpgb_t* pgb, const SQSTEP* u) {
  const GS_parsel_t& ps = pgb->parsel;
  if (u->xsymn != ps.mrec.nproj || u->bufleng < ps.mrec.projlen) return false;
  for (int32_t i = 0; i < ps.mrec.nproj; ++i)
    if (u->xsym[i].buf_off != ps.coldscts[i].off) return false;
  return true;
}

int32_t Open(sqlpgb_t* pgb, SQSTEP* u, int32_t lastrc) {
  SQXPLLJ* p = HandleOf(pgb->join);
  if (!p || p->gsbmc) return Fail(pgb, p, Assert(__LINE__));
  const GS_parsel_t& ps = pgb->parsel;
  const bool countonly = (PlljFlags(p) & PLLJ_COUNTONLY) != 0;
  // The grouping engine delivers the projected columns.
  p->gsrowlen = countonly ? (int32_t)sizeof(double) : ps.mrec.projlen;
  if (p->gsrowlen < 1) return Fail(pgb, p, Assert(__LINE__));
  if (countonly) {
    p->gsmaxrows = 1;
    p->gsbufnbuffs = 1;
  } else {
    const int32_t per = p->bufrowlen > 0 ? p->bufrowlen : p->gsrowlen;
    p->gsmaxrows = kGroupBytes / per > kMinGroupRows ? kGroupBytes / per : kMinGroupRows;
    p->gsbufnbuffs = 2;
  }
  int32_t rc = hsbminit(p->gsrowlen, p->gsmaxrows, p->gsbufnbuffs, &p->gsbmc);
  if (rc != 0 || !p->gsbmc) {
    p->gsbmc = nullptr;
    Plljointrace(p, rc ? rc : PLLJ_RC_NOMEM, kStem, 3);
    return Fail(pgb, p, rc ? rc : PLLJ_RC_NOMEM);
  }
  rc = sqxjpll(2, pgb->join, lastrc);
  if (rc < 0) return rc;
  if (pgb->xgxvp || countonly || SameLayout(pgb, u)) return lastrc;
  if (u->xsymn < ps.mrec.nproj) return Fail(pgb, p, Assert(__LINE__));
  XG_XVSTR* xv = nullptr;
  int bypass = 0;
  rc = xgtrani(&xv, ps.mrec.nproj, 0, 1, 1, nullptr, &bypass);
  for (int32_t i = 0; rc == 0 && i < ps.mrec.nproj; ++i) {
    const GS_ColDesc_t& d = ps.coldscts[i];
    rc = xgtrand(&xv, d.ntype, nullptr, d.off, d.len, nullptr, u->xsym[i].buf_off, d.len);
  }
  if (rc == 0) rc = xgtrane(&xv);
  if (rc != 0) {
    xgtrant(xv);
    sqlxver(rc);
    return Fail(pgb, p, rc);
  }
  pgb->xgxvp = xv;
  return lastrc;
}

int32_t GetRow(sqlpgb_t* pgb, SQSTEP* u, int32_t lastrc) {
  SQXPLLJ* p = HandleOf(pgb->join);
  if (!p || !p->gsbmc) return Fail(pgb, p, Assert(__LINE__));
  PlljFlushLog(p, false);
  const int32_t g = PlljGlobrc(p);
  if (g < 0) return Fail(pgb, p, g);
  if (!p->conbuf) {
    HSBMBUF* b = nullptr;
    const int32_t rc = hsbmgetrdy(p->gsbmc, &b);
    PlljFlushLog(p, false);
    if (rc < 0) return Fail(pgb, p, rc);
    if (!b) return 1;
    p->conbuf = b;
  }
  HSBMBUF* b = p->conbuf;
  const char* row = b->buf + b->offset;
  if (pgb->xgxvp) {
    pgb->xgxvp->fp.basefrom = const_cast<char*>(row);
    pgb->xgxvp->fp.baseto = u->buf;
    int ret = 0;
    const int32_t xrc = wgexec(pgb->xgxvp->fp.wgid, 0, &ret);
    if (xrc != 0) return Fail(pgb, p, xrc);
  } else if (u->buf && u->bufleng > 0) {
    const int64_t n = u->bufleng < p->gsrowlen ? u->bufleng : p->gsrowlen;
    memcpy(u->buf, row, (size_t)n);
  }
  b->offset += p->gsrowlen;
  b->row++;
  if (b->row >= b->nrows) {
    p->conbuf = nullptr;
    const int32_t rc = hsbmputfree(p->gsbmc, b);
    if (rc < 0) return Fail(pgb, p, rc);
  }
  return lastrc;
}

int32_t Term(sqlpgb_t* pgb, SQSTEP* u, int32_t lastrc) {
  SQXPLLJ* p = HandleOf(pgb->join);
  if (p) {
    if (p->gsbmc) hsbmabort(p->gsbmc, PLLJ_EOD);
    sqxjpll(5, pgb->join, lastrc);
    if (p->gshdl) {
      // Aggregates that overflowed gave missing values: say so.
      char* msg = nullptr;
      int32_t len = 0;
      if (whgsmsg(p->gshdl, &msg, &len) == 0 && msg && len > 0) xpslog("%.*s", (int)len, msg);
      whgsfree(p->gshdl);
      p->gshdl = nullptr;
    }
    if (p->xfmwhthr) {
      for (int32_t k = 0; k < p->nthreads; ++k)
        if (p->xfmwhthr[k]) whevstatefree(p->xfmwhthr[k]);
      p->xfmwhthr = nullptr;
    }
    if (p->xfmwh) whevstatefree(p->xfmwh);
    p->xfmwh = nullptr;
    p->conbuf = nullptr;
    p->pgbbuf = nullptr;
    hsbmterm(p->gsbmc);
    p->gsbmc = nullptr;
    // The handle belongs to the join's step record, which ends with the
    // statement; nothing refers to it once the step is gone.
    SQLpllj_free(p);
    StepOf(pgb->join)->stephook = nullptr;
  }
  xgtrant(pgb->xgxvp);
  pgb->xgxvp = nullptr;
  SQLpgb_free(pgb);
  u->stephook = nullptr;
  return lastrc;
}

}  // namespace

int32_t sqxxpjn(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = StepOf(op);
  auto* pgb = u ? static_cast<sqlpgb_t*>(u->stephook) : nullptr;
  if (!pgb) return lastrc;
  SQXPLLJ* p = HandleOf(pgb->join);
  if (p) PlljFlushLog(p, false);
  int32_t rc = lastrc;
  switch (action) {
    case 1: rc = Init(pgb, u, lastrc); break;
    case 2: rc = Open(pgb, u, lastrc); break;
    case 3: rc = GetRow(pgb, u, lastrc); break;
    case 4:
      rc = p ? sqxjpll(4, pgb->join, lastrc) : lastrc;
      break;
    case 5: return Term(pgb, u, lastrc);
    default:
      xpslog("%1zThe grouped parallel join step sqxxpjn was sent action %d, which it does not serve.", (int)action);
      return Fail(pgb, p, PLLJ_RC_INTERNAL);
  }
  if (p && HandleOf(pgb->join)) PlljFlushLog(p, false);
  return rc;
}
