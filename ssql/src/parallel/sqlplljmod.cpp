// The Modulo method of the parallel join: unit u holds the rows whose
// first numeric key k gives MOD(ABS(FLOOR(k * 100)), units) = u, and the
// rows whose key is missing belong to unit 0 (equal keys, missing ones
// included, always share a unit).  Every thread opens both tables once and
// re-targets them per unit by handing them the unit's predicate; threads
// move from unit to unit in rounds.
//
// The predicate trees are shared by the join's threads: each change and
// each hand-over to a table happens under worklock, and the table engine
// copies the tree while it is handed over.  The round barrier is scanlock
// with scansdone; a thread that leaves early (a failure, or a consumer
// that stopped) sets modstop and wakes the waiters, who then leave too.
#include <time.h>

#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqxstr.h"
#include "sr.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr int64_t kMinSort = 33554432;

int32_t Trace(SQXPLLJ* p, int32_t rc, int32_t site) {
  Plljointrace(p, rc, "sqlplljmod", site);
  return rc;
}

int64_t Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

SQLOP* Num(SQL_GCB* gcb, double v) {
  SQLOP* n = sqlaloc(gcb, SQL_LITN);
  n->type = -8;
  n->tag = 2;
  n->u.nleaf.nbr = v;
  return n;
}

SQLOP* Op(SQL_GCB* gcb, int32_t code, SQLOP* a, SQLOP* b) {
  SQLOP* n = sqlaloc(gcb, code);
  n->type = -8;
  n->tag = 2;
  sqlset(gcb, n, -1, a);
  if (b) sqlset(gcb, n, -1, b);
  return n;
}

// A call of a numeric function of one or two arguments.
SQLOP* Call(SQL_GCB* gcb, const char* name, SQLOP* a, SQLOP* b) {
  SQLOP* f = sqlaloc(gcb, SQL_FUNC);
  const size_t len = strlen(name);
  memcpy(f->u.func.name, name, len);
  f->u.func.namelen = (int16_t)len;
  SQLOP* call = Op(gcb, SQL_FLST, f, a);
  if (b) sqlset(gcb, call, -1, b);
  return call;
}

// Sets the round barrier's stop and wakes every waiter.
void StopRounds(SQXPLLJ* p) {
  pthread_mutex_lock(&p->scanlock);
  p->modstop = 1;
  pthread_cond_broadcast(&p->scansdone);
  pthread_mutex_unlock(&p->scanlock);
}

// After a unit: counts it, and waits until the round's threads have all
// finished one (or the last unit is done, or the join stops).
void Round(SQXPLLJ* p, SQXJPLLTCB* t) {
  pthread_mutex_lock(&p->scanlock);
  p->work_done++;
  if (p->work_done >= p->nunits) {
    // The last unit: nobody is left to complete a round.
    p->thrds_waiting = 0;
    p->modround++;
    pthread_cond_broadcast(&p->scansdone);
    pthread_mutex_unlock(&p->scanlock);
    return;
  }
  p->thrds_waiting++;
  const int64_t round = p->modround;
  bool waited = false;
  for (;;) {
    if (p->modround != round || p->modstop || PlljGlobrc(p) < 0) break;
    if (p->thrds_waiting >= __atomic_load_n(&p->nthreads, __ATOMIC_ACQUIRE)) {
      p->thrds_waiting = 0;
      p->modround++;
      pthread_cond_broadcast(&p->scansdone);
      break;
    }
    waited = true;
    pthread_cond_wait(&p->scansdone, &p->scanlock);
  }
  pthread_mutex_unlock(&p->scanlock);
  if (waited) {
    t->waits++;
    __atomic_fetch_add(&p->barrierwaits, 1, __ATOMIC_RELAXED);
  }
}

// Hands unit u's predicate to both tables (under worklock): 0 or the
// status of the refusal.
int32_t Target(SQXPLLJ* p, SQXJPLLTCB* t, int32_t u) {
  int32_t rc = 0;
  pthread_mutex_lock(&p->worklock);
  for (int32_t i = 0; i < 2 && rc == 0; ++i) {
    SQLPLLJTBL& tb = p->tbl[i];
    tb.op[0]->u.nleaf.nbr = (double)u;
    SQLOP* unit = u == 0 ? tb.unit[1] : tb.unit[0];
    if (tb.land) {
      tb.land->u.node.arg[0] = unit;
      tb.wh = tb.land;
    } else {
      tb.wh = unit;
    }
    rc = xowset(t->tinf[i].xofid, reinterpret_cast<XOWOP*>(tb.wh));
    if (rc > 0) rc = 0;
    if (rc < 0) Trace(p, rc, 1);
  }
  pthread_mutex_unlock(&p->worklock);
  return rc;
}

}  // namespace

bool PlljRecordFailure(SQXPLLJ* p, int32_t rc) { return rc < 0 && PlljFirstFailure(p, rc, nullptr); }

void PlljModFigures(int32_t magic, int32_t concurrency, int32_t* nunits, int32_t* nthreads) {
  magic &= 0xFFFF;
  if (concurrency < 1) concurrency = 1;
  *nthreads = concurrency;
  if (magic > 300) {
    *nunits = magic - 300;
    if (*nunits < *nthreads) *nthreads = *nunits;
  } else {
    *nunits = concurrency;
  }
}

uint64_t PlljSortShare(int32_t nthreads) {
  if (nthreads < 1) nthreads = 1;
  const int64_t share = (int64_t)(srmemsize() / (2 * (size_t)nthreads));
  return (uint64_t)(share > kMinSort ? share : kMinSort);
}

int32_t PllJoinModInit(SQXPLLJ* p, int32_t concurrency) {
  SQL_GCB* gcb = p->gcb;
  PlljModFigures(gcb->opt.plljmagic, concurrency, &p->nunits, &p->nthreads);
  p->sortsize = PlljSortShare(p->nthreads);
  int32_t key = 0;
  while (key < p->njvar && p->tbl[0].jsympp[key]->type != 1) ++key;
  if (key == p->njvar) return Trace(p, PLLJ_RC_INTERNAL, 2);
  for (int32_t i = 0; i < 2; ++i) {
    SQLPLLJTBL& t = p->tbl[i];
    SQLSYM* k = t.jsympp[key];
    SQLOP* scaled = Op(gcb, SQL_AMUL, PlljNameLeaf(gcb, k), Num(gcb, 100));
    SQLOP* mod = Call(gcb, "MOD", Call(gcb, "ABS", Call(gcb, "FLOOR", scaled, nullptr), nullptr), Num(gcb, p->nunits));
    t.op[0] = Num(gcb, 0);
    t.op[1] = nullptr;
    t.unit[0] = Op(gcb, SQL_CEQ, mod, t.op[0]);
    // Unit 0 also holds the rows whose key is missing.
    t.unit[1] = Op(gcb, SQL_LOR, t.unit[0], Op(gcb, SQL_ISNL, PlljNameLeaf(gcb, k), nullptr));
    t.ownwh = PlljOwnWhere(gcb, t.src);
    t.land = t.ownwh ? Op(gcb, SQL_LAND, t.unit[1], t.ownwh) : nullptr;
    t.wh = t.land ? t.land : t.unit[1];
  }
  p->plljdriver = PllDriver;
  p->plljoin = PllJoinModulo;
  p->work_done = p->thrds_waiting = p->modstop = 0;
  p->modround = 0;
  if (p->locks & PLLJ_LK_SCAN) return 0;  // initialised again: the barrier stays
  if (pthread_mutex_init(&p->scanlock, nullptr) != 0) return Trace(p, PLLJ_RC_INTERNAL, 3);
  if (pthread_cond_init(&p->scansdone, nullptr) != 0) {
    pthread_mutex_destroy(&p->scanlock);
    return Trace(p, PLLJ_RC_INTERNAL, 4);
  }
  p->locks |= PLLJ_LK_SCAN;
  return 0;
}

void* PllJoinModulo(void* arg) {
  SQXJPLLTCB* t = static_cast<SQXJPLLTCB*>(arg);
  SQXPLLJ* p = t->sqxpll;
  t->units = t->skipped = t->waits = 0;
  t->busyns = 0;
  if (PlljGlobrc(p) < 0) {
    StopRounds(p);
    return arg;
  }
  PlljThreadStart(p);
  const int64_t start = Now();
  int32_t rc = 0;
  for (int32_t i = 0; i < 2 && rc == 0; ++i) {
    SQXJPLLTINF& ti = t->tinf[i];
    rc = PllJoinConnect(p, i, ti.libref);
    if (rc != 0) {
      Trace(p, rc, 10);
      break;
    }
    ti.tblflgs = PLLJ_TI_KEPT;
    ti.startobs = ti.endobs = 0;
    rc = PllJoinOpenTbl(t, i, p->sortsize);
    if (rc != 0) break;
    ti.rowlen = p->tbl[i].selrowlen;
    if (PllJoinGetRbuf(p, &ti, &p->tbl[i]) != 0) rc = Trace(p, PLLJ_RC_NOMEM, 11);
  }
  bool stop = false;
  if (rc == 0) rc = PlljFirstBuffer(p, t, &stop);
  while (rc == 0 && !stop && PlljGlobrc(p) >= 0) {
    const int32_t u = PlljNextUnit(p);
    if (u < 0) break;
    rc = Target(p, t, u);
    if (rc != 0) break;
    rc = PllJoinMerge(t);
    if (rc == PLLJ_EOD) {
      rc = 0;
      stop = true;
      break;
    }
    if (rc != 0) break;
    t->units++;
    if (__atomic_load_n(&p->nthreads, __ATOMIC_ACQUIRE) >= 2) Round(p, t);
  }
  if (rc == 0 && !stop) {
    // The thread's last rows (aggregated in the grouped form).
    rc = PllJoinPostLast(p, t);
    if (rc == PLLJ_EOD) rc = 0;
  }
  if (rc < 0 && PlljRecordFailure(p, Trace(p, rc, 12))) xpslog("%1zParallel Join Thread Unrecoverable Error");
  // Nobody waits for this thread at the barrier any more.
  if (rc < 0 || stop) StopRounds(p);
  PllJoinClnupThrd(t);
  t->busyns = Now() - start;
  return arg;
}
