// The XSTJ step and the star join's driver operations common to both
// strategies: the output map, the driver thread's start and stop, the
// buffer pool between the driver (producer) and the step (consumer), the
// joined rows, and the print hook of the join's threads (sqlstarint.h).
#include <cfenv>
#include <cstdio>
#include <cstring>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqlstr.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "sr.h"
#include "sqlstarutl.h"
#include "sqltran.h"
#include "wh.h"
#include "xh.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

// The statement thread's preparation of the driver (tests, names, nodes).
static int32_t StarPrepare(SQSSSDC* sdc);
// Run by Term after the driver thread is joined, since that thread evaluates the prepared tests
// while it reads.
static void StarUnprepare(SQSSSDC* sdc);
// The drivers' common steps: the driver thread's libraries and the fact
// table with its column get (tag "STARCARTESIAN" or "STARINSET" in the
// failure lines); the phase-1 dimensions opened for phase 1; the wait for
// their threads (the first failure answered, `crossrows` computed).
static int32_t StarOpenFact(SQSSSDC* sdc);
static int32_t StarStartDims(SQSSSDC* sdc);
static int32_t StarWaitDims(SQSSSDC* sdc);

namespace {

constexpr char kStem[] = "sqlstarstep";

// Both macros yield a status, so a failing step can log its place and return in one statement.
#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

// The cast holds only while `jdc` is the first member of SQSSSDC; moving that member would break
// the step's calls into the driver.
SQSSSDC* Sdc(SQSSJDC* jdc) { return reinterpret_cast<SQSSSDC*>(jdc); }

// The XSTJ step's record.
SQSTEP* StepOf(const SQSSSDC* sdc) {
  // Null when the plan has no join node; ProjectCols answers that with an assertion.
  const SQSS* s = sdc->jdc.sqss;
  return s && s->join ? static_cast<SQSTEP*>(s->join->nodeinfo) : nullptr;
}

// Answers -1 when the count is unknown: no data set, table not open, or the information call
// failed.
int64_t RowCount(SQLDS* ds) {
  if (!ds || !ds->fid) return -1;
  int64_t n = -1;
  if (sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 2, &n) != 0) return -1;
  return n;
}

// The detailed status goes to `srcrc`, while the caller gets the general SQX_RC_ERROR. `log` is
// false for init failures and true for open and fetch failures.
int32_t StepFailed(SQL_GCB* gcb, int32_t rc, bool log) {
  if (log) {
    // The reply to the client words the status again: the log line leaves
    // it the strings.
    XRSUBS* subs = xrtake();
    xprlog(rc);
    xrgive(subs);
  }
  gcb->srcrc = rc;
  return SQX_RC_ERROR;
}

// The bytes of one row in the pool (a select list without columns still
// counts its rows).
int32_t PoolRow(const SQSTEP* u) { return u->bufleng > 0 ? (int32_t)u->bufleng : 1; }

// The driver thread: floating-point traps as every thread of the server
// has them, the statement's print hook reached through the join's log
// lock, then the strategy.
void* DriverMain(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  // The exception flags are sticky: one left set could trap as soon as its exception is unmasked,
  // so they are cleared first.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  if (sdc->qvlogger) xpsetpm(StarLogger, sdc);
  return sdc->drvfunc(sdc);
}

}  // namespace

// Dispatches the executor's actions to the driver's method table. On success `lastrc` passes
// through unchanged, as it does when the step has no star join hooked to it.
int32_t sqxxstj(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  auto* sqss = u ? static_cast<SQSS*>(u->stephook) : nullptr;
  if (!sqss) return lastrc;
  SQL_GCB* gcb = u->gcb;
  auto* jdc = static_cast<SQSSJDC*>(sqss->jdc);
  switch (action) {
    case SQX_INIT: {
      sqxdst(u);
      if (!jdc) return StepFailed(gcb, STJ_ASSERT(), false);
      const int32_t rc = jdc->mt.jdinit(jdc, op);
      return rc ? StepFailed(gcb, rc, false) : lastrc;
    }
    case SQX_OPEN: {
      if (!jdc) return StepFailed(gcb, STJ_ASSERT(), false);
      const int32_t rc = jdc->mt.jdopen(jdc, op);
      return rc ? StepFailed(gcb, rc, true) : lastrc;
    }
    case SQX_GETREC: {
      // A driver already ended has no more rows for this run.
      const int32_t rc = jdc ? jdc->mt.jdfetch(jdc, op) : SQSS_RC_EOD;
      ++sqss->fetchrows;
      if (rc == 0) return lastrc;
      // Driver statuses are signed: zero is a row, positive the end of the data, negative a
      // failure.
      if (rc > 0) return SQX_RC_EOF;
      return StepFailed(gcb, rc, true);
    }
    // Close and term share one path. Whichever comes first ends the driver and clears `jdc`, so
    // the second finds nothing to do. A failure here is logged but does not change the step's
    // status.
    case SQX_CLOSE:
    case SQX_TERM:
      if (jdc) {
        const int32_t rc = jdc->mt.jdterm ? jdc->mt.jdterm(jdc, op) : 0;
        if (rc) xprlog(rc);
        sqss->jdc = nullptr;
      }
      return lastrc;
    default:
      xpslog("%1zsqxxstj: Unexpected action code=%d", action);
      return SQX_RC_ERROR;
  }
}

// Runs on the statement thread before the driver exists: lock and print hook, size estimate,
// output map, then the tests and clause trees.
int32_t StarDriverInit(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  // `haslock` keeps a repeated init from initializing a live mutex again; Term clears it when the
  // mutex is destroyed.
  if (!sdc->haslock) {
    pthread_mutex_init(&sdc->loglock, nullptr);
    sdc->haslock = 1;
  }
  // Taken here because the hook belongs to the statement's thread. DriverMain installs StarLogger
  // in its own thread, which forwards to this saved hook.
  xpgetpm(&sdc->qvlogger, &sdc->qvlogarg);
  sdc->opt.sqsssortsize = srmemsize();
  // Sums the known row counts of the phase-1 dimensions. Counts of 100, unknown (-1) and 50 give
  // 150.
  double base = 0;
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    const SQSSDQB* q = sdc->dqborder[i];
    const int64_t rows = q ? RowCount(q->ds) : -1;
    if (rows > 0) base += (double)rows;
  }
  sdc->fractbase = base;
  const int32_t rc = ResolveOutput(sdc, op);
  return rc != 0 ? rc : StarPrepare(sdc);
}

// Finds, for each output column, the table and column that supply its bytes. ProjectCols then
// copies by this map for each joined row without looking at symbols again.
int32_t ResolveOutput(SQSSSDC* sdc, SQLOP* join) {
  SQL_GCB* gcb = sdc->gcb;
  auto* u = static_cast<SQSTEP*>(join->nodeinfo);
  SQSS* sqss = sdc->jdc.sqss;
  if (!u || !sqss) return STJ_ASSERT();
  const int32_t n = u->xsymn;
  // A map from an earlier init is reused; its entries are reset one by one in the loop below.
  if (n > 0 && !sdc->omap) {
    sdc->omap = static_cast<SQSSOMAP*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQSSOMAP), SQL_MEM_MAYFAIL));
    if (!sdc->omap) return STJ_TRACE(gcb, SQSS_RC_NOMEM);
  }
  for (int32_t i = 0; i < n; ++i) {
    SQLSYM* first = u->xsym[i].sym;
    SQLSYM* s = first;
    // Follows renamed columns down to the stored one: if c is assigned from b and b from a table's
    // variable, the walk ends at that variable. An assignment from anything but a plain symbol is
    // a plan error, since the join copies bytes and computes nothing.
    while (s && s->symtype == SQL_SYM_ASGN) {
      SQLOP* def = s->u.asgn.expr;
      if (!def || def->code != SQL_SYM) return STJ_TRACE(gcb, SQSS_RC_PLAN);
      s = def->u.symleaf.sym;
    }
    if (!s || s->symtype != SQL_SYM_VAR) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    if (s != first) first->inherit = s;
    SQSSOMAP* m = &sdc->omap[i];
    *m = SQSSOMAP{};
    // The inner `break` leaves only the column loop; the test on `m->table` ends the search
    // through the sources.
    for (int32_t k = 0; k < sqlnarg(sqss->from) && !m->table; ++k) {
      SQLOP* src = GetSrc(sqss->from, k);
      auto* su = src ? static_cast<SQSTEP*>(src->nodeinfo) : nullptr;
      if (!su) continue;
      for (int32_t c = 0; c < su->xsymn; ++c) {
        SQLSYM* cs = su->xsym[c].sym;
        if (!cs || cs->symtype != SQL_SYM_VAR || cs->u.var.nm != s->u.var.nm) continue;
        m->table = sqwget(src, 1);
        m->xsym = &su->xsym[c];
        // For a fact column `dqb` stays null, which ProjectCols reads as "copy from the fact row
        // buffer".
        if (m->table != sqss->factTable) {
          m->dqb = static_cast<SQSSDQB*>(m->table->nodeinfo);
          if (m->dqb) ++m->dqb->noutcols;
        }
        break;
      }
    }
    if (!m->table) return STJ_TRACE(gcb, SQSS_RC_PLAN);
  }
  return 0;
}

// Creates the buffer pool, then starts the driver thread that fills it. A second open without a
// Term between them is refused through `hasdrv`.
int32_t StarDriverOpen(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (!u) return STJ_ASSERT();
  if (sdc->hasdrv) return STJ_ASSERT();
  // A pool left by an open whose thread did not start is used again.
  if (!sdc->bmc) {
    const int32_t rc = hsbminit(PoolRow(u), sdc->opt.sqssbfac, sdc->opt.sqssnbuf, &sdc->bmc);
    if (rc) return STJ_TRACE(sdc->gcb, rc);
  }
  // Cleared before the thread starts, so the new driver cannot see a stop request from an earlier
  // run.
  __atomic_store_n(&sdc->shutdown, 0, __ATOMIC_RELEASE);
  // The driver shares the statement thread's pool; a statement thread
  // made outside the thread service has none to share.
  const int lcbflag = VV_OWNFMT | VV_OWNLIBREF | (vvxmpid() ? VV_CREATORPOOL : 0);
  int32_t rc = sdc->drvfunc ? vvcthrl(nullptr, 0, DriverMain, sdc, 0, &sdc->drvtid, lcbflag) : SQSS_RC_THREAD;
  if (rc != 0) {
    xpslog("%1zSTARJOIN(%d): Unable to start thread on STARJOIN", 41);
    return STJ_TRACE(sdc->gcb, SQSS_RC_THREAD);
  }
  // Set only after a successful start, because Term joins `drvtid` on the strength of this flag.
  sdc->hasdrv = 1;
  return 0;
}

// Copies one row from the current ready buffer into the step's buffer, waiting for the driver when
// none is at hand. The consumer holds at most one buffer, in `conbuf`.
int32_t StarDriverFetch(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (!sdc->bmc || !u) return STJ_ASSERT();
  // A loop, not a single test: a ready buffer without rows is given back and the next one is asked
  // for.
  while (!sdc->conbuf || sdc->conbuf->row >= sdc->conbuf->nrows) {
    if (sdc->conbuf) {
      hsbmputfree(sdc->bmc, sdc->conbuf);
      sdc->conbuf = nullptr;
    }
    HSBMBUF* b = nullptr;
    const int32_t rc = hsbmgetrdy(sdc->bmc, &b);
    // The driver's failure arrives as the pool's status. Its message strings are handed to this
    // thread before returning, so that StepFailed can log them; the pointer is cleared because
    // they are no longer held here.
    if (rc < 0) {
      xrgive(sdc->failsubs);
      sdc->failsubs = nullptr;
      return rc;
    }
    if (rc > 0 || !b) return SQSS_RC_EOD;
    sdc->conbuf = b;
  }
  HSBMBUF* b = sdc->conbuf;
  // With no columns nothing is copied, but the offset still moves by the one byte PoolRow counts.
  if (u->bufleng > 0) memcpy(u->buf, b->buf + b->offset, (size_t)u->bufleng);
  b->offset += PoolRow(u);
  ++b->row;
  // The row is already copied out, so a drained buffer goes back at once instead of at the next
  // fetch, and a driver short of free buffers can go on.
  if (b->row >= b->nrows) {
    hsbmputfree(sdc->bmc, b);
    sdc->conbuf = nullptr;
  }
  return 0;
}

namespace {

// Stops the driver, then frees what it used. The join must come before the pool, the tests and the
// log lock are released, as the thread works with them until it ends.
int32_t Term(SQSSSDC* sdc) {
  if (sdc->hasdrv) {
    // The flag reaches code that polls it, including the dimension threads given its address; the
    // abort reaches a driver at the buffer pool, which then gets SQSS_RC_STOPPED.
    __atomic_store_n(&sdc->shutdown, 1, __ATOMIC_RELEASE);
    if (sdc->bmc) hsbmabort(sdc->bmc, SQSS_RC_STOPPED);
    pthread_join(sdc->drvtid, nullptr);
    sdc->hasdrv = 0;
    __atomic_store_n(&sdc->shutdown, 0, __ATOMIC_RELEASE);
  }
  if (sdc->bmc) {
    hsbmterm(sdc->bmc);
    sdc->bmc = nullptr;
  }
  StarUnprepare(sdc);
  // Strings still held here belong to a failure that no fetch picked up.
  xrfree(sdc->failsubs);
  sdc->failsubs = nullptr;
  // Both pointed into the pool just ended.
  sdc->prodbuf = nullptr;
  sdc->conbuf = nullptr;
  if (sdc->haslock) {
    pthread_mutex_destroy(&sdc->loglock);
    sdc->haslock = 0;
  }
  return 0;
}

}  // namespace

int32_t StarTermCartesian(SQSSJDC* jdc, SQLOP*) { return Term(Sdc(jdc)); }
int32_t StarTermINSET(SQSSJDC* jdc, SQLOP*) { return Term(Sdc(jdc)); }

// Called by the driver thread for each joined row. A full buffer is handed over only when the next
// row needs room, so the last buffer, full or not, remains for StarFlush.
int32_t ProjectCols(SQSSSDC* sdc) {
  SQSTEP* u = StepOf(sdc);
  if (!u || !sdc->bmc) return STJ_ASSERT();
  if (sdc->prodbuf && sdc->prodbuf->nrows >= sdc->opt.sqssbfac) {
    const int32_t rc = hsbmputrdy(sdc->bmc, sdc->prodbuf);
    // A stop is an expected end and is passed up without a trace line; other statuses are traced.
    if (rc) return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(sdc->gcb, rc);
    sdc->prodbuf = nullptr;
  }
  if (!sdc->prodbuf) {
    const int32_t rc = hsbmgetfree(sdc->bmc, &sdc->prodbuf);
    if (rc) {
      sdc->prodbuf = nullptr;
      return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(sdc->gcb, rc);
    }
  }
  // Counted once a buffer is secured, so a row turned away by a stop or failure is not included.
  ++sdc->joinrows;
  HSBMBUF* b = sdc->prodbuf;
  char* row = b->buf + b->offset;
  const int32_t rowlen = PoolRow(u);
  // Gaps between columns, and the tail of a column longer than its source, must not show bytes of
  // an earlier row in a reused buffer.
  memset(row, 0, (size_t)rowlen);
  for (int32_t i = 0; i < u->xsymn && sdc->omap; ++i) {
    const SQSSOMAP& m = sdc->omap[i];
    // The strategy must have set `currow` or `rowbuf` to the matching rows before the call; a
    // column whose source row is null stays zero.
    const char* from = m.dqb ? m.dqb->currow : sdc->rowbuf;
    if (!from || !m.xsym) continue;
    // The shorter length wins: a source of 5 bytes into an output of 8 copies 5 and leaves 3 zero
    // bytes, and 8 into 5 copies the first 5.
    int32_t len = u->xsym[i].l.leng;
    if (m.xsym->l.leng < len) len = m.xsym->l.leng;
    if (len > 0) memcpy(row + u->xsym[i].buf_off, from + m.xsym->buf_off, (size_t)len);
  }
  if ((sdc->gcb->opt.dbg & SQL_DBG_TRACE) || sqldbg(sdc->gcb, "result$")) DumpBuffer(u, row, "RESULT  ");
  b->offset += rowlen;
  ++b->nrows;
  return 0;
}

// Hands over the partly filled last buffer. On failure `prodbuf` is kept, so it still points at
// the unsent rows.
int32_t StarFlush(SQSSSDC* sdc) {
  if (!sdc->prodbuf || sdc->prodbuf->nrows == 0 || !sdc->bmc) return 0;
  const int32_t rc = hsbmputrdy(sdc->bmc, sdc->prodbuf);
  if (rc) return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(sdc->gcb, rc);
  sdc->prodbuf = nullptr;
  return 0;
}

// The join's threads share one print hook, so the lock lets one line through at a time.
int StarLogger(void* arg, long ccon, char* buf, long blen) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  if (!sdc || !sdc->qvlogger) return 0;
  pthread_mutex_lock(&sdc->loglock);
  const int rc = sdc->qvlogger(sdc->qvlogarg, ccon, buf, blen);
  pthread_mutex_unlock(&sdc->loglock);
  return rc;
}

// Closes the dimensions of both phases, not just phase 1. The column get was made on the open fact
// table, so it is ended before the table is closed.
void CloseAll(SQSSSDC* sdc) {
  for (int32_t i = 0; i < sdc->nconds; ++i) {
    SQSSDQB* q = &sdc->dqbvec[i];
    if (q->close) q->close(q, 1);
  }
  if (sdc->xvid) {
    xvgett(sdc->xvid);
    sdc->xvid = nullptr;
  }
  if (sdc->xofid) {
    xoclose(sdc->xofid, 0);
    sdc->xofid = nullptr;
  }
}

void DumpBuffer(SQSTEP* step, const char* buf, const char* tag) {
  // The precision limits tags and names to 8 characters, so they need no terminating null.
  printf("%.*s:\n", 8, tag);
  for (int32_t i = 0; i < step->xsymn; ++i) {
    const SQXSYM& x = step->xsym[i];
    const char* name = x.sym ? x.sym->name : "        ";
    const char* p = buf + x.buf_off;
    if (x.l.type == 1) {
      // A shortened number keeps its leading bytes.
      unsigned char b[8] = {0};
      const int32_t len = x.l.leng > 8 ? 8 : x.l.leng < 0 ? 0 : x.l.leng;
      // Right-aligned for a little-endian double: a 5-byte number fills b[3] to b[7], where sign
      // and exponent lie, and the low bytes stay zero.
      memcpy(b + 8 - len, p, (size_t)len);
      double d;
      memcpy(&d, b, sizeof d);
      printf("--COL: %.*s NUM=%e\n", 8, name, d);
    } else {
      printf("--COL: %.*s CHR=%.*s\n", 8, name, (int)x.l.leng, p);
    }
  }
  fflush(stdout);
}

// ------------------------------------------------------------ preparation

namespace {

// A copy of WHERE tree `t` in the form the table engines and the row tests
// read: columns as NAME leaves placed in the table's row.
SQLOP* TestCopy(SQL_GCB* gcb, const SQLOP* t) {
  if (!t) return nullptr;
  if (t->code == SQL_SYM) return sqxcolleaf(gcb, t);
  // Other leaves have no operands to rewrite and are copied whole.
  if (t->code <= SQL_LFHI) return sqlcpy(gcb, t);
  SQLOP* c = sqlaloc(gcb, t->code);
  sqlcopo(t, c);
  // The links taken over from the original node are cleared before the copied operands are
  // attached, so the copy does not share the plan's subtrees.
  c->tmpptr = nullptr;
  c->u.node.ext = nullptr;
  c->u.node.narg = 0;
  for (int s = 0; s < SQL_NARG; ++s) c->u.node.arg[s] = nullptr;
  const int32_t n = sqlnarg(t);
  for (int32_t i = 0; i < n; ++i) sqlset(gcb, c, i, TestCopy(gcb, sqwget(t, i)));
  return c;
}

// A null WHERE gives a null test, meaning no filter.
SQLOP* PrepareTest(SQL_GCB* gcb, const SQLOP* where) {
  if (!where) return nullptr;
  SQLOP* t = TestCopy(gcb, where);
  sqltran(gcb, t, 0);
  return t;
}

// The NAME leaf of a fact column.
SQLOP* NameLeaf(SQL_GCB* gcb, SQLOP* fop) {
  SQLOP* n = TestCopy(gcb, fop);
  // Null when the operand is not a plain column; StarPrepare turns that into a plan error.
  return n && n->code == SQL_NAME ? n : nullptr;
}

}  // namespace

// Sets row lengths, key columns, tests and the open and close hooks for the tables. For the IN-set
// strategy it also builds the clause that StarOpenFact's table will be read with.
static int32_t StarPrepare(SQSSSDC* sdc) {
  SQL_GCB* gcb = sdc->gcb;
  SQSS* sqss = sdc->jdc.sqss;
  SQSTEP* fu = StarSrcStep(sqss->factSrc);
  if (!fu) return STJ_ASSERT();
  // At least one byte, so a step without columns still gets a row buffer.
  sdc->factrowlen = fu->bufleng > 0 ? (int32_t)fu->bufleng : 1;
  sdc->facttest = PrepareTest(gcb, sqss->factWhere);
  for (int32_t i = 0; i < sdc->nconds; ++i) {
    SQSSDQB* q = &sdc->dqbvec[i];
    SQSTEP* u = StarSrcStep(q->src);
    if (!u) return STJ_ASSERT();
    q->srclen = u->bufleng > 0 ? (int32_t)u->bufleng : 1;
    q->keyxsym = nullptr;
    // The key is matched by symbol identity among the columns the source step reads; a key that is
    // not read cannot be joined on.
    for (int32_t c = 0; c < u->xsymn && !q->keyxsym; ++c)
      if (u->xsym[c].sym == q->dsym) q->keyxsym = &u->xsym[c];
    if (!q->keyxsym) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    q->test = PrepareTest(gcb, q->where);
    q->open = OpenDQB;
    q->close = CloseDQB;
  }
  if (sdc->strategy != SQSS_PHASE1_INSET) return 0;
  // The clause handed to the fact table: an IN node per phase-1
  // dimension, its value list filled once the dimension is read.
  const bool land = sdc->npreconds > 1 || sdc->facttest;
  SQLOP* root = nullptr;
  if (land) {
    root = sqlaloc(gcb, SQL_LAND);
    if (sdc->facttest) sqlset(gcb, root, -1, sdc->facttest);
  }
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    SQSSDQB* q = StarBlock(sdc->dimvec[i]);
    if (!q || !q->fsym) return STJ_ASSERT();
    SQLOP* name = NameLeaf(gcb, q->fop);
    if (!name) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    SQLOP* in = sqlaloc(gcb, SQL_IN);
    SQLOP* set = sqlaloc(gcb, SQL_SET);
    SQLOP* list = sqlaloc(gcb, q->fsym->type == 1 ? SQL_SETN : SQL_SETC);
    // A character list takes the key's length, so a 12-byte key gives a list of 12-byte values.
    list->type = q->fsym->type == 1 ? -8 : (int16_t)q->keyxsym->l.leng;
    in->type = -8;
    sqlset(gcb, set, 0, list);
    sqlset(gcb, in, 0, name);
    sqlset(gcb, in, 1, set);
    q->inset = in;
    if (root) sqlset(gcb, root, -1, in);
  }
  sdc->clauseland = root;
  // Without an AND the clause is the single IN node, or null when there are no phase-1 dimensions.
  sdc->factclause = root ? root : (sdc->npreconds == 1 ? StarBlock(sdc->dimvec[0])->inset : nullptr);
  return 0;
}

static void StarUnprepare(SQSSSDC* sdc) {
  // The fact test is an operand of the clause when both exist, so freeing the clause's state
  // covers it; doing both would free it twice.
  if (sdc->factclause) whevstatefree(sdc->factclause);
  else if (sdc->facttest) whevstatefree(sdc->facttest);
  for (int32_t i = 0; i < sdc->nconds; ++i)
    if (sdc->dqbvec[i].test) whevstatefree(sdc->dqbvec[i].test);
}

// ------------------------------------------------------------ the drivers' common steps

int32_t StarDriverBegin(SQSSSDC* sdc, const char* tag, const char* errtag, int32_t stopno, int32_t errnum) {
  xpslog("%s: STARTED\n", tag);
  int32_t rc = StarOpenFact(sdc);
  if (rc == 0) {
    xpslog("%s: STARTING DIMENSION THREADS: NPRECONDS=%d\n", tag, (int)sdc->npreconds);
    rc = StarStartDims(sdc);
  }
  // Waits even when a start failed: threads already running use the blocks and the stop flag, and
  // must be joined before those are released.
  const int32_t drc = StarWaitDims(sdc);
  xpslog("%s: DIMENSION THREADS DONE\n", tag);
  if (sqlstarinterrupted(sdc->gcb)) {
    xpslog("%1z%s(%d): Execution interrupted", errtag, (int)stopno);
    return SQSS_RC_STOPPED;
  }
  if (rc == 0 && drc < 0) {
    // The dimension threads' failure, reported once.
    xpslog("%1z%s(%d): Dimension threads terminated with error", errtag, (int)errnum);
    xprlog(drc);
    return drc;
  }
  // A failure of this thread's own steps takes precedence over the dimensions' status.
  return rc == 0 ? drc : rc;
}

// Zero is a row, SQSS_RC_EOD the end of the fact table. An interruption is logged, while a stop
// asked for by Term ends the read quietly.
int32_t StarFactNext(SQSSSDC* sdc, const char* errtag, int32_t stopno) {
  SQL_GCB* gcb = sdc->gcb;
  if (sqlstarinterrupted(gcb)) {
    xpslog("%1z%s(%d): Execution interrupted", errtag, (int)stopno);
    return SQSS_RC_STOPPED;
  }
  if (sqlstarstopping(sdc)) return SQSS_RC_STOPPED;
  const int32_t rc = StarReadNext(sdc->xofid);
  if (rc != 0 && rc != SQSS_RC_EOD) STJ_TRACE(gcb, rc);
  return rc;
}

void StarLibref(const SQSSSDC* sdc, const SQLDS* ds, char* libref) {
  static const char kBlank[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const char kZero[8] = {};
  // Blanks and binary zeros both mean that the table names no library, and the default one is
  // used.
  const bool none = memcmp(ds->lib, kBlank, 8) == 0 || memcmp(ds->lib, kZero, 8) == 0;
  memcpy(libref, none ? sdc->jdc.deflib : ds->lib, 8);
}

static int32_t StarOpenFact(SQSSSDC* sdc) {
  SQL_GCB* gcb = sdc->gcb;
  SQSS* sqss = sdc->jdc.sqss;
  // A default library the statement's thread does not have assigned is
  // not made in this thread either (the tables name their libraries).
  memcpy(sdc->deflib, sdc->jdc.deflib, 8);
  int32_t rc = 0;
  if (sdc->jdc.def_phslen >= 0) {
    rc = sqxlibasgn(gcb, sdc->deflib, sdc->jdc.def_connstr, sdc->jdc.def_phsname, sdc->jdc.def_phslen);
    if (rc != 0) {
      // Zeroed so that the record does not name a library this thread failed to assign.
      memset(sdc->deflib, 0, 8);
      return STJ_TRACE(gcb, rc);
    }
    xhdeflib(sdc->deflib);
  }
  SQLDS* ds = sqss->factTable ? sqss->factTable->u.tleaf.ds : nullptr;
  if (!ds) return STJ_ASSERT();
  StarLibref(sdc, ds, sdc->libref);
  // Unlike the default library, the fact table's own must be assigned: a negative path length is a
  // plan error here.
  rc = sdc->phs_len < 0 ? SQSS_RC_PLAN : sqxlibasgn(gcb, sdc->libref, sdc->conn_string, sdc->phs_name, sdc->phs_len);
  if (rc != 0) {
    memset(sdc->libref, 0, 8);
    return STJ_TRACE(gcb, rc);
  }
  // Each step needs the one before it. What was opened before a failure stays in `sdc` for
  // CloseAll.
  rc = StarOpenTable(gcb, ds, sdc->libref, 0x401, nullptr, &sdc->xofid);
  if (rc == 0) rc = StarColumnGet(gcb, sdc->xofid, StarSrcStep(sqss->factSrc), &sdc->xvid);
  if (rc == 0) {
    sdc->rowbuf = static_cast<char*>(sqlmem(gcb, sdc->factrowlen, SQL_MEM_MAYFAIL));
    if (!sdc->rowbuf) rc = STJ_TRACE(gcb, SQSS_RC_NOMEM);
  }
  return rc;
}

// Stops at the first dimension that fails to open. Those already started keep `hastid` set, and
// StarWaitDims joins them.
static int32_t StarStartDims(SQSSSDC* sdc) {
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    SQSSDQB* q = StarBlock(sdc->dimvec[i]);
    if (!q) return STJ_ASSERT();
    // The dimensions watch the driver's own flag, so one store in Term stops them too.
    q->pshutdown = &sdc->shutdown;
    q->hastid = 0;
    const int32_t rc = q->open(q, 1);
    if (rc != 0) {
      q->rc = rc;
      return STJ_TRACE(sdc->gcb, rc);
    }
  }
  return 0;
}

static int32_t StarWaitDims(SQSSSDC* sdc) {
  int32_t status = 0;
  // The product of the dimensions' row counts: 20 and 30 rows give 600, an empty dimension gives
  // 0, and no phase-1 dimensions leave 1.
  sdc->crossrows = 1;
  const bool verbose = sqlstarverbose(sdc->gcb);
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    SQSSDQB* q = StarBlock(sdc->dimvec[i]);
    if (!q) continue;
    if (q->hastid) {
      pthread_join(q->tid, nullptr);
      q->hastid = 0;
      --sdc->nthreads;
    }
    // Read only after the join, when the dimension's thread can no longer change its result.
    if (status == 0 && q->rc != 0) {
      status = q->rc;
      xrgive(q->subs);  // the first failure is reported here, in its own words
    } else {
      xrfree(q->subs);
    }
    q->subs = nullptr;
    if (verbose && q->ds)
      xpslog("%3zDIM: %*s STATUS=%d TOTROWS=%ll OFFSET=%ld ROW=%d NROWS=%d", (int)q->ds->memlen, q->ds->mem,
             (int)q->rc, (long long)q->nobs, (long)q->used, (int)q->row, (int)q->nrows);
    if (q->rc >= 0) sdc->crossrows *= q->nobs > 0 ? q->nobs : 0;
    sdc->spillbytes += q->spillbytes;
  }
  return status;
}

// The order matters throughout: strings, closes, libraries, last rows, then the end status that
// the fetching thread will see.
void StarDriverEnd(SQSSSDC* sdc, int32_t rc) {
  // The statement's thread reports the failure: its strings go along (the
  // buffers' end hands them over), taken before the closes make others.
  if (rc < 0) {
    xrfree(sdc->failsubs);
    sdc->failsubs = xrtake();
  }
  CloseAll(sdc);
  sqxfreelibs(sdc->gcb);
  // The last rows must be in the pool before its end is declared; after a failure they are
  // dropped.
  if (rc == 0) StarFlush(sdc);
  // A normal end travels the same way as a failure: the fetch gets SQSS_RC_EOD, a positive status,
  // once the pool reports it.
  if (sdc->bmc) hsbmabort(sdc->bmc, rc == 0 ? SQSS_RC_EOD : rc);
}
