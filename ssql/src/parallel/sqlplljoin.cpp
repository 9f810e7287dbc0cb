// The parallel join: the planner's check and preparation, the method
// report of its tables, and its executor step with the driver of the
// unit-by-unit methods.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqlplnint.h"
#include "sqryxut.h"
#include "sqxgfp.h"
#include "sqxstr.h"
#include "vv.h"
#include "xh.h"
#include "yp.h"

namespace {

constexpr uint64_t kOptPlljoin = 0x80000;
constexpr uint64_t kOptGrpsel = 0x200;
constexpr uint64_t kDbgPlan = 0x20;
constexpr int32_t kStepFail = -3;


bool Traced(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(gcb, "pllj$"));
}

int32_t Reject(const SQL_GCB* gcb, int32_t line, const char* reason, int32_t table = -1) {
  if (Traced(gcb)) {
    xpslog("%3zPLLJ rejected at line %d", (int)line);
    if (table >= 0) {
      char text[64];
      snprintf(text, sizeof text, reason, (int)table);
      xpslog("+--Reason=%s", text);
    } else {
      xpslog("+--Reason=%s", reason);
    }
  }
  return 0;
}

int32_t Kids(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

// The column an assignment symbol stands for; the symbol itself for any
// other kind; null when it cannot be resolved.
SQLSYM* Resolve(SQLSYM* sym) {
  if (!sym || sym->symtype != SQL_SYM_ASGN) return sym;
  SQLOP* node = nullptr;
  SQLSYM* r = nullptr;
  if (sqlresolve_asgn(sym, &node, &r) != 1) return nullptr;
  return r;
}

// The source below a FIL wrapper (null when the wrapper filters).
SQLOP* Unwrap(SQLOP* s) {
  if (!s || s->code != SQL_FIL) return s;
  for (int32_t i = 2; i <= 5 && i < Kids(s); ++i)
    if (sqwget(s, i)) return nullptr;
  return sqwget(s, 1);
}

// The test hook: what the check and the preparation answer instead of
// looking at the join (0: look at it).
std::atomic<int32_t> gPlljCheck{0};
std::atomic<int32_t> gPlljPrep{0};
char gPlljToken;

}  // namespace

void sqlplljtest(int32_t check_rc, int32_t prep_rc) {
  gPlljCheck.store(check_rc, std::memory_order_relaxed);
  gPlljPrep.store(prep_rc, std::memory_order_relaxed);
}

int32_t PlljValidateEquij(SQL_GCB* gcb, SQLOP* equij, SQLSYM** sympp) {
  if (!equij || equij->code != SQL_CEQ || Kids(equij) != 2) return Reject(gcb, 185, "Not an Equi Join");
  for (int32_t i = 0; i < 2; ++i) {
    SQLOP* leaf = sqwget(equij, i);
    if (!leaf || leaf->code != SQL_SYM) return Reject(gcb, 194, "Join var not a simple column");
    SQLSYM* s = Resolve(leaf->u.symleaf.sym);
    if (!s) return Reject(gcb, 203, "Join var node cannot be resolved");
    sympp[i] = s;
  }
  // Two columns, of tables, of the same kind (a resolved symbol of any
  // other kind is no table column the readers could key on).
  if (sympp[0]->symtype != SQL_SYM_VAR || sympp[1]->symtype != SQL_SYM_VAR)
    return Reject(gcb, 194, "Join var not a simple column");
  if (sympp[0]->type != sympp[1]->type) return Reject(gcb, 212, "Join var not of same type");
  if (sympp[0]->type == 2 && sympp[0]->leng != sympp[1]->leng)
    return Reject(gcb, 218, "CHAR join vars  of different len");
  return 1;
}

int32_t SQLpllj_check(SQL_GCB* gcb, SQLOP* join, void** newpllj) {
  *newpllj = nullptr;
  if (!(gcb->opt.opt & kOptPlljoin)) return 0;
  const int32_t hook = gPlljCheck.load(std::memory_order_relaxed);
  if (hook < 0) return hook;
  if (hook > 0) {
    *newpllj = &gPlljToken;
    return 0;
  }
  if (sqldbg(gcb, "pllj$")) {
    xpslog("%n:SQLpllj_check: join tree.");
    sqltrep(gcb, join);
  }
  if (!join || (join->code != SQL_JOIN && join->code != SQL_OTRJ))
    return Reject(gcb, 292, "Not a SQL_JOIN or SQL_OTRJ tree");
  const SQSTEP* step = static_cast<const SQSTEP*>(join->nodeinfo);
  if (join->code == SQL_OTRJ) {
    const int32_t n = Kids(join);
    if (n == 7) {
      SQLOP* c6 = sqwget(join, 6);
      if (sqwget(join, 5) || !c6 || c6->code != SQL_OBJE)
        return Reject(gcb, 305, "SQL_OTRJ with non-supported aliases");
    } else if (n != 5) {
      return Reject(gcb, 311, "SQL_OTRJ with non-supported tree structure");
    }
    SQLOP* jt = sqwget(join, 4);
    if (!jt || jt->code != SQL_JTAG) return Reject(gcb, 318, "SQL_OTRJ missing SQL_JTAG node");
    // A join that never matches missing keys: the merge core matches them.
    if (jt->u.jtag.jds >= 10) return Reject(gcb, 320, "Nomiss join");
  }
  if (step && (step->joinflag & 0x8)) return Reject(gcb, 320, "Nomiss join");

  SQLOP* obj = sqwget(join, 0);
  if (!obj || obj->code != SQL_OBJ) return Reject(gcb, 329, "Projected var not a simple table column");
  if (Kids(obj) < 1) return Reject(gcb, 335, "No Projected Columns");
  bool allcount = true;
  for (int32_t i = 0; i < Kids(obj); ++i) {
    SQLOP* e = sqwget(obj, i);
    if (!e || e->code != SQL_SYM) return Reject(gcb, 345, "Projected var not a simple table column");
    SQLSYM* s = e->u.symleaf.sym;
    if (s && s->symtype == SQL_SYM_ASGN) {
      s = Resolve(s);
      if (!s) return Reject(gcb, 354, "Projected object node cannot be resolved");
    }
    if (!s || (s->symtype != SQL_SYM_VAR && s->symtype != SQL_SYM_COUN))
      return Reject(gcb, 361, "Projected var not a simple table column");
    if (s->symtype != SQL_SYM_COUN) allcount = false;
  }
  if (allcount && !(gcb->opt.opt & kOptGrpsel))
    return Reject(gcb, 371, "Count(*) alone can only be done with grpsel");

  SQLOP* from = sqwget(join, 1);
  if (!from || from->code != SQL_FROM || Kids(from) != 2) return Reject(gcb, 381, "Does not involve two simple tables");
  XHLINFO info[2];
  SQLOP* tabl[2] = {nullptr, nullptr};
  for (int32_t i = 0; i < 2; ++i) {
    SQLOP* s = sqwget(from, i);
    if (s && s->code == SQL_FIL) {
      s = Unwrap(s);
      if (!s) return Reject(gcb, 398, "Join Table has a sub-query");
    }
    if (!s || s->code != SQL_SRC) return Reject(gcb, 407, "Join Table not a simple table");
    if (Kids(s) >= 4 && sqwget(s, 3)) return Reject(gcb, 417, "Table %d has correlation", i + 1);
    SQLOP* t = sqwget(s, 1);
    if (!t || t->code != SQL_TABL || !t->u.tleaf.ds) return Reject(gcb, 425, "Table %d is not a simple table", i + 1);
    // The join threads read the tables themselves: a table's own WHERE
    // clause goes to the table engine with each open (with the unit
    // predicates of the Range and Modulo methods), so it must be one the
    // engine takes.
    if (sqwget(s, 2) && !PlljOwnWhereOk(sqwget(s, 2), t->u.tleaf.ds))
      return Reject(gcb, 426, "Table %d has a WHERE clause the join threads cannot apply", i + 1);
    memset(&info[i], 0, sizeof info[i]);
    memcpy(info[i].libname, t->u.tleaf.ds->lib, 8);
    if (xhlinfo(&info[i]) != 0) return Reject(gcb, 433, "Cannot get libinfo for Table %d", i + 1);
    tabl[i] = t;
  }

  SQLOP* c2 = sqwget(join, 2);
  SQLOP* c3 = Kids(join) > 3 ? sqwget(join, 3) : nullptr;
  SQLOP* cond = nullptr;
  if (c2) {
    if (c2->code != SQL_CEQ && c2->code != SQL_LAND) return Reject(gcb, 457, "Post join where filtering");
    // An ON condition beside it would never be applied.
    if (c3) return Reject(gcb, 458, "Post join where filtering");
    cond = c2;
  } else {
    if (!c3 || (c3->code != SQL_CEQ && c3->code != SQL_LAND)) return Reject(gcb, 466, "Not an Equi Join");
    cond = c3;
  }
  int32_t njvar = 0;
  bool numeric = false;
  SQLSYM* pair[2];
  SQLSYM* first[2] = {nullptr, nullptr};  // the first key's columns
  if (cond->code == SQL_CEQ) {
    if (PlljValidateEquij(gcb, cond, pair) != 1) return 0;
    njvar = 1;
    numeric = pair[0]->type == 1;
    first[0] = pair[0];
    first[1] = pair[1];
  } else {
    njvar = Kids(cond);
    if (njvar < 1) return Reject(gcb, 185, "Not an Equi Join");
    for (int32_t i = 0; i < njvar; ++i) {
      if (PlljValidateEquij(gcb, sqwget(cond, i), pair) != 1) return 0;
      numeric = numeric || pair[0]->type == 1;
      if (i == 0) {
        first[0] = pair[0];
        first[1] = pair[1];
      }
    }
  }
  // Every key must join a column of one table with one of the other.
  for (int32_t i = 0; i < njvar; ++i) {
    SQLOP* eq = cond->code == SQL_CEQ ? cond : sqwget(cond, i);
    SQLSYM* a = Resolve(sqwget(eq, 0)->u.symleaf.sym);
    SQLSYM* b = Resolve(sqwget(eq, 1)->u.symleaf.sym);
    SQLDS* d0 = tabl[0]->u.tleaf.ds;
    SQLDS* d1 = tabl[1]->u.tleaf.ds;
    const bool ok = (a->u.var.ds == d0 && b->u.var.ds == d1) || (a->u.var.ds == d1 && b->u.var.ds == d0);
    if (!ok) return Reject(gcb, 220, "Join vars not of both tables");
  }

  auto* p = static_cast<SQXPLLJ*>(sqlmem(gcb, sizeof(SQXPLLJ), 0));
  p->join = join;
  p->gcb = gcb;
  p->njvar = njvar;
  const int32_t magic = gcb->opt.plljmagic & 0xFFFF;
  sqlpllj_t kind = SQLPLLJ_NONE;
  if (magic == 200 && (join->code == SQL_JOIN || gcb->opt.concurrency == 1)) kind = SQLPLLJ_MERGE;
  if (kind == SQLPLLJ_NONE && magic >= 300 && magic <= 364 && numeric) kind = SQLPLLJ_MODULO;
  char lib[2][8];
  for (int32_t i = 0; i < 2; ++i) PlljLibref(tabl[i]->u.tleaf.ds, lib[i]);
  if (kind == SQLPLLJ_NONE && njvar == 1 && memcmp(lib[0], lib[1], 8) == 0) {
    // The key's columns by source: the first source's column first.
    SQLSYM* c0 = first[0]->u.var.ds == tabl[0]->u.tleaf.ds ? first[0] : first[1];
    SQLSYM* c1 = c0 == first[0] ? first[1] : first[0];
    bool stale = false;
    p->rng = PlljProbeIndex(gcb, tabl[0], c0, tabl[1], c1, &stale);
    if (p->rng) kind = SQLPLLJ_RANGE;
    if (stale) xpslog("%2zParallel Join Index is stale, needs rebuilding");
  }
  if (kind == SQLPLLJ_NONE) kind = SQLPLLJ_MERGE;
  p->kind = kind;
  p->plljinit = kind == SQLPLLJ_RANGE ? PllJoinRngInit : kind == SQLPLLJ_MODULO ? PllJoinModInit : PllJoinMrgInit;
  *newpllj = p;
  if (Traced(gcb)) xpslog("%3zPLLJ accepted at line %d", 645);
  return 0;
}

int32_t SQLpllj_prep(SQL_GCB* gcb, SQLOP* join) {
  const int32_t hook = gPlljPrep.load(std::memory_order_relaxed);
  if (hook != 0) return hook;
  SQLOP* from = sqwget(join, 1);
  for (int32_t i = 0; i < 2; ++i) {
    SQLOP* s = sqwget(from, i);
    SQLOP* chain[2] = {s && s->code == SQL_FIL ? sqwget(s, 1) : nullptr, s};
    for (SQLOP* n : chain) {
      if (!n || !n->nodeinfo) continue;
      auto* u = static_cast<SQSTEP*>(n->nodeinfo);
      sqldlnk(gcb, n);
      memcpy(u->tag, "   ", 4);
    }
  }
  return 0;
}

void SQLpllj_free(void*) {}

void SQLpllj_src(SQLOP* op, int32_t lofs, int32_t code) {
  // The grouped form keeps its join in a descriptor of its own.
  if (code == SQL_XPJN || !op) return;
  SQLOP* from = sqwget(op, 1);
  for (int32_t i = 0; i < 2 && from; ++i) {
    SQLOP* s = sqwget(from, i);
    if (s && s->code == SQL_FIL) s = sqwget(s, 1);
    SQLOP* t = s ? sqwget(s, 1) : nullptr;
    SQLDS* ds = t && t->code == SQL_TABL ? t->u.tleaf.ds : nullptr;
    if (!ds) continue;
    int liblen = 8;
    while (liblen > 0 && (ds->lib[liblen - 1] == ' ' || ds->lib[liblen - 1] == '\0')) --liblen;
    const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
    int aliaslen = ds->aliaslen < 0 ? 0 : (ds->aliaslen > 32 ? 32 : ds->aliaslen);
    while (aliaslen > 0 && ds->alias[aliaslen - 1] == ' ') --aliaslen;
    if (aliaslen > 0)
      xpslog("%*tsqxsrc ( [%.*s].%.*s (alias = %.*s) )", (int)lofs, liblen, ds->lib, memlen, ds->mem, aliaslen,
             ds->alias);
    else
      xpslog("%*tsqxsrc ( [%.*s].%.*s )", (int)lofs, liblen, ds->lib, memlen, ds->mem);
  }
}

// ------------------------------------------------------------ the step

void PlljPrepareRun(SQXPLLJ* p, SQLOP* op, pllj_fin_t fin, int32_t buffac) {
  uint32_t f = 0;
  p->lrjidx = 0;
  if (op->code == SQL_JOIN) {
    f = PLLJ_INNER;
  } else {
    SQLOP* jt = sqwget(op, 4);
    if (jt && jt->u.jtag.jds % 10 == 3) {
      f = PLLJ_FULL;
    } else {
      // The preserved table is the source the join tag names.
      f = PLLJ_ONESIDED;
      SQLOP* from = sqwget(op, 1);
      SQLOP* s1 = sqlgetsrc(from, 1);
      SQLOP* t1 = s1 ? sqwget(s1, 1) : nullptr;
      const uint32_t tag1 = t1 && t1->u.tleaf.ds ? t1->u.tleaf.ds->tag : 0;
      p->lrjidx = jt && (jt->u.jtag.tagfrom & (int32_t)tag1) ? 1 : 0;
    }
  }
  // A join initialised again starts afresh (the count-only mode is the
  // caller's).
  __atomic_store_n(&p->flags, (PlljFlags(p) & PLLJ_COUNTONLY) | f | PLLJ_RECORD, __ATOMIC_RELEASE);
  __atomic_store_n(&p->globrc, 0, __ATOMIC_RELEASE);
  PlljDropFailureStrings(p);
  p->next = 0;
  p->work_done = p->thrds_waiting = p->modstop = 0;
  p->modround = 0;
  p->conbuf = nullptr;
  p->congetrdycnt = p->conputfreecnt = 0;
  p->mrground = 0;
  p->barrierwaits = p->spillbytes = 0;
  p->count = 0;
  p->plljdrvrfin = fin;
  p->buffac = buffac;
}

void PllJoinDrvrFin(SQXPLLJ* sqxpll) {
  const int32_t rc = PlljGlobrc(sqxpll);
  if (sqxpll->bmc) hsbmabort(sqxpll->bmc, rc < 0 ? rc : PLLJ_EOD);
}

void* PllDriver(void* arg) {
  SQLOP* join = static_cast<SQLOP*>(arg);
  SQXPLLJ* p = static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(join->nodeinfo)->stephook);
  PlljThreadStart(p);
  int32_t k = 0;
  for (; k < p->nthreads; ++k) {
    SQXJPLLTCB* t = &p->tcbp[k];
    t->sqxpll = p;
    t->cntstar = 0;
    t->thrdidx = k;
    if (PlljStartThread(p->plljoin, t, &t->tid) != 0) break;
    t->running = 1;
  }
  if (k == 0) {
    xpslog("%1zParallel Join: Unable to start any Join threads");
    PlljFail(p, PLLJ_RC_INTERNAL);
    Plljointrace(p, PLLJ_RC_INTERNAL, "sqlplljoin", 1);
    p->plljdrvrfin(p);
    return arg;
  }
  if (k < p->nthreads) {
    xpslog("%2zParallel Join: Could only create %d of %d Join threads", (int)k, (int)p->nthreads);
    __atomic_store_n(&p->nthreads, k, __ATOMIC_RELEASE);
    // Threads waiting for a round of the larger count see the new one.
    if (p->locks & PLLJ_LK_SCAN) {
      pthread_mutex_lock(&p->scanlock);
      pthread_cond_broadcast(&p->scansdone);
      pthread_mutex_unlock(&p->scanlock);
    }
  }
  p->count = 0;
  for (int32_t i = 0; i < k; ++i) {
    SQXJPLLTCB* t = &p->tcbp[i];
    pthread_join(t->tid, nullptr);
    t->running = 0;
    if (PlljFlags(p) & PLLJ_COUNTONLY) p->count += t->cntstar;
  }
  p->plljdrvrfin(p);
  return arg;
}

namespace {

// The status rule of a failing action: the recorded failure, else the
// local one made a failure status; it goes to the statement.
int32_t Fail(SQXPLLJ* p, SQL_GCB* gcb, int32_t rc, int32_t site) {
  int32_t g = p ? PlljGlobrc(p) : 0;
  if (g < 0) PlljFailureStrings(p);
  if (g >= 0) g = rc;
  if (g == -4) g = PLLJ_RC_NOMEM;
  if (g == -3 || g >= 0) g = PLLJ_RC_INTERNAL;
  if (p) {
    g = PlljFail(p, g);
    Plljointrace(p, g, "sqlplljoin", site);
  }
  gcb->srcrc = g;
  return kStepFail;
}

int32_t StartDriver(SQXPLLJ* p) {
  pthread_t tid;
  int32_t rc = PlljStartThread(p->plljdriver, p->join, &tid);
  if (rc != 0) {
    xpslog("%1zParallel Join: Unable to start Join Driver thread");
    return rc;
  }
  p->plljtid = tid;
  p->drvrunning = 1;
  return 0;
}

void JoinDriver(SQXPLLJ* p) {
  if (!p->drvrunning) return;
  pthread_join(p->plljtid, nullptr);
  p->drvrunning = 0;
  memset(&p->plljtid, 0, sizeof p->plljtid);
}

int32_t Init(SQXPLLJ* p, SQLOP* op, SQSTEP* u, SQL_GCB* gcb, int32_t lastrc) {
  sqxdst(u);
  if (p->kind == SQLPLLJ_RANGE)
    xpslog("%3zParallel Index Join Method Selected");
  else if (p->kind == SQLPLLJ_MODULO)
    xpslog("%3zParallel Modulo Join Method Selected");
  else
    xpslog("%3zParallel Merge Join Method Selected");
  PlljPrepareRun(p, op, PllJoinDrvrFin, 2);
  const int32_t rc = InitPllj(p);
  if (rc != 0) return Fail(p, gcb, rc, 2);
  return lastrc;
}

int32_t Term(SQXPLLJ* p, int32_t lastrc) {
  if (p->bmc) hsbmabort(p->bmc, PLLJ_EOD);
  if (p->outrmrgbmc) hsbmabort(p->outrmrgbmc, PLLJ_EOD);
  JoinDriver(p);
  hsbmterm(p->bmc);
  p->bmc = nullptr;
  hsbmterm(p->outrmrgbmc);
  p->outrmrgbmc = nullptr;
  p->conbuf = nullptr;
  PlljDropFailureStrings(p);
  if (p->locks & PLLJ_LK_WORK) pthread_mutex_destroy(&p->worklock);
  PlljFlushLog(p, true);
  if (p->locks & PLLJ_LK_LOG) pthread_mutex_destroy(&p->loglock);
  if (p->locks & PLLJ_LK_INIT) {
    pthread_mutex_destroy(&p->initlock);
    pthread_cond_destroy(&p->initdone);
  }
  if (p->locks & PLLJ_LK_MRG) {
    pthread_mutex_destroy(&p->mrglock);
    pthread_cond_destroy(&p->mrgcond);
  }
  if (p->locks & PLLJ_LK_SCAN) {
    pthread_mutex_destroy(&p->scanlock);
    pthread_cond_destroy(&p->scansdone);
  }
  p->locks = 0;
  return lastrc;
}

int32_t GetRow(SQXPLLJ* p, SQSTEP* u, SQL_GCB* gcb, int32_t lastrc) {
  const int32_t g = PlljGlobrc(p);
  if (g < 0) return Fail(p, gcb, g, 3);
  if (!p->bmc) return Fail(p, gcb, PLLJ_RC_INTERNAL, 4);
  if (!p->conbuf) {
    HSBMBUF* b = nullptr;
    const int32_t rc = hsbmgetrdy(p->bmc, &b);
    if (rc < 0) return Fail(p, gcb, rc, 5);
    if (!b) return 1;
    p->congetrdycnt++;
    const uint32_t f = PlljFlags(p);
    if ((f & PLLJ_RECORD) && !(f & PLLJ_REWOUND)) {
      for (int32_t i = 0; i < p->bufnbuffs; ++i) {
        if (p->conbufuse[i] == b) {
          PlljClearFlags(p, PLLJ_RECORD);
          break;
        }
        if (!p->conbufuse[i]) {
          p->conbufuse[i] = b;
          break;
        }
      }
    }
    p->conbuf = b;
  }
  HSBMBUF* b = p->conbuf;
  const int64_t len = u->bufleng;
  if (len > 0 && u->buf) memcpy(u->buf, b->buf + b->offset, (size_t)len);
  b->offset += len > 0 ? len : 0;
  b->row++;
  if (b->row >= b->nrows) {
    p->conbuf = nullptr;
    const int32_t rc = hsbmputfree(p->bmc, b);
    if (rc < 0) return Fail(p, gcb, rc, 6);
    p->conputfreecnt++;
  }
  return lastrc;
}

// Whether the pool was ended (by the finish routine, or a failure).
bool Ended(HSBMC* bmc) {
  pthread_mutex_lock(&bmc->bufLock);
  const bool ended = bmc->rc != 0;
  pthread_mutex_unlock(&bmc->bufLock);
  return ended;
}

int32_t Reopen(SQXPLLJ* p, SQL_GCB* gcb, int32_t lastrc) {
  PlljSetFlags(p, PLLJ_REWOUND);
  if (!p->bmc) return Fail(p, gcb, PLLJ_RC_INTERNAL, 7);
  // A join that has ended left the whole result in the pool while no
  // buffer came back a second time.  Producers blocked on a full pool
  // would never let the driver end: the pool is ended first.
  const bool complete = Ended(p->bmc) && (PlljFlags(p) & PLLJ_RECORD);
  hsbmabort(p->bmc, PLLJ_EOD);
  if (p->outrmrgbmc) hsbmabort(p->outrmrgbmc, PLLJ_EOD);
  JoinDriver(p);
  p->conbuf = nullptr;
  const int32_t g = PlljGlobrc(p);
  if (g < 0) return Fail(p, gcb, g, 8);
  if (p->congetrdycnt == 0 && complete) return lastrc;
  if (complete) {
    // Every buffer that holds rows is read again from its first row, the
    // one the consumer was reading among them.
    const int32_t rc = hsbmreplay(p->bmc);
    if (rc != 0) return Fail(p, gcb, rc, 11);
    return lastrc;
  }
  int32_t rc = hsbmreset(p->bmc);
  if (rc != 0) return Fail(p, gcb, rc, 12);
  // The join runs again; nothing records which buffers it reuses.
  PlljClearFlags(p, PLLJ_RECORD);
  p->next = 0;
  p->work_done = p->thrds_waiting = p->modstop = 0;
  p->congetrdycnt = p->conputfreecnt = 0;
  if (p->kind == SQLPLLJ_MERGE) {
    rc = PlljMrgPool(p);
    if (rc != 0) return Fail(p, gcb, rc, 13);
  }
  rc = StartDriver(p);
  if (rc != 0) return Fail(p, gcb, rc, 14);
  return lastrc;
}

}  // namespace

namespace {

int32_t Act(int32_t action, SQLOP* op, SQSTEP* u, SQXPLLJ* p, int32_t lastrc) {
  SQL_GCB* gcb = p->gcb;
  switch (action) {
    case 1:
      return Init(p, op, u, gcb, lastrc);
    case 2: {
      const int32_t rc = StartDriver(p);
      if (rc != 0) return Fail(p, gcb, rc, 9);
      return lastrc;
    }
    case 3:
      return GetRow(p, u, gcb, lastrc);
    case 4:
      return lastrc;
    case 5:
      return Term(p, lastrc);
    case 9:
      return Reopen(p, gcb, lastrc);
    default:
      xpslog("%1zThe parallel join step sqxjpll was sent action %d, which it does not serve.", (int)action);
      return Fail(p, gcb, PLLJ_RC_INTERNAL, 10);
  }
}

}  // namespace

int32_t sqxjpll(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  SQXPLLJ* p = u ? static_cast<SQXPLLJ*>(u->stephook) : nullptr;
  if (!p) return lastrc;
  // The lines of the join's threads reach the statement's log from here,
  // in the order they were written.
  PlljFlushLog(p, false);
  const int32_t rc = Act(action, op, u, p, lastrc);
  PlljFlushLog(p, false);
  return rc;
}
