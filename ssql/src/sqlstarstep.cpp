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
#include "sqxstr.h"
#include "sr.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr char kStem[] = "sqlstarstep";

#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

// The cast holds only while jdc is the first member of SQSSSDC, so that both share one address; a
// field put before it would break every driver operation here.
SQSSSDC* Sdc(SQSSJDC* jdc) { return reinterpret_cast<SQSSSDC*>(jdc); }

// The XSTJ step's record.
SQSTEP* StepOf(const SQSSSDC* sdc) {
  const SQSS* s = sdc->jdc.sqss;
  return s && s->join ? static_cast<SQSTEP*>(s->join->nodeinfo) : nullptr;
}

// Gives -1 when the data set is missing, not open or cannot report its count, so a caller must
// treat a negative result as unknown, not as empty.
int64_t RowCount(SQLDS* ds) {
  if (!ds || !ds->fid) return -1;
  int64_t n = -1;
  if (sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 2, &n) != 0) return -1;
  return n;
}

// The step always answers SQX_RC_ERROR; the detailed code survives only in gcb->srcrc. With `log`
// its message is printed as well.
int32_t StepFailed(SQL_GCB* gcb, int32_t rc, bool log) {
  if (log) xprlog(rc);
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
  feclearexcept(FE_ALL_EXCEPT);
  // Flags left over from earlier arithmetic are cleared before the traps are enabled, so that a
  // stale one is not raised as a new exception.
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  if (sdc->qvlogger) xpsetpm(StarLogger, sdc);
  return sdc->drvfunc(sdc);
}

}  // namespace

// INIT prepares the output map, OPEN starts the driver thread, each GETREC takes one row from the
// pool, and CLOSE or TERM stops the thread. Success hands `lastrc` back unchanged, so an earlier
// result is not overwritten.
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
      // A positive code from the fetch is the end of the rows; only negative codes are errors.
      if (rc > 0) return SQX_RC_EOF;
      return StepFailed(gcb, rc, true);
    }
    case SQX_CLOSE:
    case SQX_TERM:
      if (jdc) {
        const int32_t rc = jdc->mt.jdterm ? jdc->mt.jdterm(jdc, op) : 0;
        if (rc) xprlog(rc);
        // Forgetting the context makes a TERM after CLOSE do nothing, and a later GETREC report
        // the end of the rows.
        sqss->jdc = nullptr;
      }
      return lastrc;
    default:
      xpslog("%1zsqxxstj: Unexpected action code=%d", action);
      return SQX_RC_ERROR;
  }
}

int32_t StarDriverInit(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  if (!sdc->haslock) {
    pthread_mutex_init(&sdc->loglock, nullptr);
    sdc->haslock = 1;
  }
  // Taken here, on the thread that runs the step, because the driver thread cannot see this
  // thread's hook itself; DriverMain installs StarLogger to reach it.
  xpgetpm(&sdc->qvlogger, &sdc->qvlogarg);
  sdc->opt.sqsssortsize = srmemsize();
  double base = 0;
  for (int32_t i = 0; i < sdc->npreconds; ++i) {
    const SQSSDQB* q = sdc->dqborder[i];
    const int64_t rows = q ? RowCount(q->ds) : -1;
    // Unknown counts (-1) add nothing: dimensions of 100, unknown and 50 rows give a base of 150.
    if (rows > 0) base += (double)rows;
  }
  sdc->fractbase = base;
  return ResolveOutput(sdc, op);
}

// Finds, for each output column, the source table and column its bytes come from. An alias is
// followed to its base variable, which is then looked up by `nm` among the columns of the FROM
// sources; the first source that has it wins. ProjectCols copies by this map.
int32_t ResolveOutput(SQSSSDC* sdc, SQLOP* join) {
  SQL_GCB* gcb = sdc->gcb;
  auto* u = static_cast<SQSTEP*>(join->nodeinfo);
  SQSS* sqss = sdc->jdc.sqss;
  if (!u || !sqss) return STJ_ASSERT();
  const int32_t n = u->xsymn;
  if (n > 0 && !sdc->omap) {
    sdc->omap = static_cast<SQSSOMAP*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQSSOMAP), SQL_MEM_MAYFAIL));
    if (!sdc->omap) return STJ_TRACE(gcb, SQSS_RC_NOMEM);
  }
  for (int32_t i = 0; i < n; ++i) {
    SQLSYM* first = u->xsym[i].sym;
    SQLSYM* s = first;
    while (s && s->symtype == SQL_SYM_ASGN) {
      SQLOP* def = s->u.asgn.expr;
      // Only plain renames can be mapped, since the join copies bytes and evaluates nothing; a
      // computed expression ends in SQSS_RC_PLAN.
      if (!def || def->code != SQL_SYM) return STJ_TRACE(gcb, SQSS_RC_PLAN);
      s = def->u.symleaf.sym;
    }
    if (!s || s->symtype != SQL_SYM_VAR) return STJ_TRACE(gcb, SQSS_RC_PLAN);
    if (s != first) first->inherit = s;
    SQSSOMAP* m = &sdc->omap[i];
    *m = SQSSOMAP{};
    for (int32_t k = 0; k < sqlnarg(sqss->from) && !m->table; ++k) {
      SQLOP* src = GetSrc(sqss->from, k);
      auto* su = src ? static_cast<SQSTEP*>(src->nodeinfo) : nullptr;
      if (!su) continue;
      for (int32_t c = 0; c < su->xsymn; ++c) {
        SQLSYM* cs = su->xsym[c].sym;
        if (!cs || cs->symtype != SQL_SYM_VAR || cs->u.var.nm != s->u.var.nm) continue;
        m->table = sqwget(src, 1);
        m->xsym = &su->xsym[c];
        // For the fact table dqb stays null, which ProjectCols reads as "take the bytes from
        // sdc->rowbuf".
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

int32_t StarDriverOpen(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (!u) return STJ_ASSERT();
  if (sdc->hasdrv) return STJ_ASSERT();
  if (!sdc->bmc) {
    const int32_t rc = hsbminit(PoolRow(u), sdc->opt.sqssbfac, sdc->opt.sqssnbuf, &sdc->bmc);
    if (rc) return STJ_TRACE(sdc->gcb, rc);
  }
  // Must come before the thread starts, or the new driver could see a stop request meant for an
  // earlier one.
  __atomic_store_n(&sdc->shutdown, 0, __ATOMIC_RELEASE);
  // The driver shares the statement thread's pool; a statement thread
  // made outside the thread service has none to share.
  const int lcbflag = VV_OWNFMT | VV_OWNLIBREF | (vvxmpid() ? VV_CREATORPOOL : 0);
  int32_t rc = sdc->drvfunc ? vvcthrl(nullptr, 0, DriverMain, sdc, 0, &sdc->drvtid, lcbflag) : SQSS_RC_THREAD;
  if (rc != 0) {
    xpslog("%1zSTARJOIN(%d): Unable to start thread on STARJOIN", 41);
    return STJ_TRACE(sdc->gcb, SQSS_RC_THREAD);
  }
  // Set only after a successful start, so Term never joins a thread that does not exist.
  sdc->hasdrv = 1;
  return 0;
}

int32_t StarDriverFetch(SQSSJDC* jdc, SQLOP* op) {
  SQSSSDC* sdc = Sdc(jdc);
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (!sdc->bmc || !u) return STJ_ASSERT();
  // A loop and not a single test, because a ready buffer may hold no rows; such a buffer goes back
  // to the free list and the next is awaited.
  while (!sdc->conbuf || sdc->conbuf->row >= sdc->conbuf->nrows) {
    if (sdc->conbuf) {
      hsbmputfree(sdc->bmc, sdc->conbuf);
      sdc->conbuf = nullptr;
    }
    HSBMBUF* b = nullptr;
    const int32_t rc = hsbmgetrdy(sdc->bmc, &b);
    if (rc < 0) return rc;
    if (rc > 0 || !b) return SQSS_RC_EOD;
    sdc->conbuf = b;
  }
  HSBMBUF* b = sdc->conbuf;
  if (u->bufleng > 0) memcpy(u->buf, b->buf + b->offset, (size_t)u->bufleng);
  // The step must match the one in ProjectCols; both use PoolRow, which moves one byte per row
  // even when there are no columns.
  b->offset += PoolRow(u);
  ++b->row;
  if (b->row >= b->nrows) {
    hsbmputfree(sdc->bmc, b);
    sdc->conbuf = nullptr;
  }
  return 0;
}

namespace {

// The order matters: raise the stop flag, abort the pool so that a driver waiting on it returns
// with SQSS_RC_STOPPED, then join. Only after that may the pool and the log lock go, as the
// running driver uses both.
int32_t Term(SQSSSDC* sdc) {
  if (sdc->hasdrv) {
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

// Appends one joined row, built from the current fact and dimension rows. A full buffer is handed
// over only when the next row arrives: with 100 rows per buffer, the 101st call passes on the
// first 100. The last buffer therefore waits for StarFlush.
int32_t ProjectCols(SQSSSDC* sdc) {
  SQSTEP* u = StepOf(sdc);
  if (!u || !sdc->bmc) return STJ_ASSERT();
  if (sdc->prodbuf && sdc->prodbuf->nrows >= sdc->opt.sqssbfac) {
    const int32_t rc = hsbmputrdy(sdc->bmc, sdc->prodbuf);
    // SQSS_RC_STOPPED is the ordinary result of Term's abort, so it is passed up without a trace.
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
  ++sdc->joinrows;
  HSBMBUF* b = sdc->prodbuf;
  char* row = b->buf + b->offset;
  const int32_t rowlen = PoolRow(u);
  // Columns shorter in the source than in the output, and those without a source row, keep these
  // zero bytes.
  memset(row, 0, (size_t)rowlen);
  for (int32_t i = 0; i < u->xsymn && sdc->omap; ++i) {
    const SQSSOMAP& m = sdc->omap[i];
    const char* from = m.dqb ? m.dqb->currow : sdc->rowbuf;
    if (!from || !m.xsym) continue;
    int32_t len = u->xsym[i].l.leng;
    // The shorter length wins: a 5-byte source in an 8-byte output column copies 5 bytes and
    // leaves 3 zero.
    if (m.xsym->l.leng < len) len = m.xsym->l.leng;
    if (len > 0) memcpy(row + u->xsym[i].buf_off, from + m.xsym->buf_off, (size_t)len);
  }
  if ((sdc->gcb->opt.dbg & SQL_DBG_TRACE) || sqldbg(sdc->gcb, "result$")) DumpBuffer(u, row, "RESULT  ");
  b->offset += rowlen;
  ++b->nrows;
  return 0;
}

// The driver must call this after its last row, or the rows of a partly filled buffer never reach
// the step.
int32_t StarFlush(SQSSSDC* sdc) {
  if (!sdc->prodbuf || sdc->prodbuf->nrows == 0 || !sdc->bmc) return 0;
  const int32_t rc = hsbmputrdy(sdc->bmc, sdc->prodbuf);
  if (rc) return rc == SQSS_RC_STOPPED ? rc : STJ_TRACE(sdc->gcb, rc);
  sdc->prodbuf = nullptr;
  return 0;
}

int StarLogger(void* arg, long ccon, char* buf, long blen) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  if (!sdc || !sdc->qvlogger) return 0;
  // The driver and other threads of the join share one statement hook, so their lines go through
  // it one at a time.
  pthread_mutex_lock(&sdc->loglock);
  const int rc = sdc->qvlogger(sdc->qvlogarg, ccon, buf, blen);
  pthread_mutex_unlock(&sdc->loglock);
  return rc;
}

void CloseAll(SQSSSDC* sdc) {
  for (int32_t i = 0; i < sdc->nconds; ++i) {
    // Flag 1 makes CloseDQB drop the block's temporary file too, not just its data set handles.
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
  printf("%.*s:\n", 8, tag);
  for (int32_t i = 0; i < step->xsymn; ++i) {
    const SQXSYM& x = step->xsym[i];
    const char* name = x.sym ? x.sym->name : "        ";
    const char* p = buf + x.buf_off;
    if (x.l.type == 1) {
      // A shortened number keeps its leading bytes.
      unsigned char b[8] = {0};
      const int32_t len = x.l.leng > 8 ? 8 : x.l.leng < 0 ? 0 : x.l.leng;
      // Bytes go to the high end, where a little-endian double keeps its sign, exponent and
      // leading digits: a length of 3 fills b[5] to b[7] and leaves b[0] to b[4] zero.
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
