// The executor's side of a statement's generated code: binding the stream
// before the first row, the four entry calls through which steps run a
// routine (each falling back to the expression interpreter where there is
// none), the arithmetic-fault callback and the release of the stream.
//
// A routine runs with the floating-point traps enabled and the stream as
// the thread's running stream (the code generator keeps it thread-local);
// the traps are enabled only for the run, and the thread's own come back
// after it, also when the request is abandoned inside the routine.
//
// Generated code does its arithmetic in SSE registers only (the code
// generator emits no x87 instruction), so the run switches the SSE control
// and status register alone: one write in and one out.  The <cfenv> calls
// also rewrite the x87 control word and environment, which costs ten times
// as much and ran around every row of a compiled filter.
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>

#include "hscheck.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxlkupm.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "vzmp.h"
#include "wg.h"
#include "xm.h"
#include "yp.h"

namespace {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ULL;
constexpr uint64_t kDebugExpr = 0x8;  // debug option _EXPR

double Missing() {
  double d;
  memcpy(&d, &kMissingBits, sizeof d);
  return d;
}

// The SSE control and status register of the thread before a run, put
// back after it (its exception flags cleared), also when the request is
// abandoned inside the routine.
struct Traps {
  HS_ABORTRST rst;  // first: the record the abandon hands back
  unsigned before;
};

constexpr unsigned kCsrFlags = 0x3F;      // sticky exception flags
constexpr unsigned kCsrMaskShift = 7;     // exception mask bits follow the flags
static_assert(FE_INVALID == 0x01 && FE_DIVBYZERO == 0x04 && FE_OVERFLOW == 0x08 && FE_UNDERFLOW == 0x10,
              "the SSE flag and mask bits are laid out as the <cfenv> exception bits");

void RestoreTraps(HS_ABORTRST* rec) {
  _mm_setcsr(reinterpret_cast<Traps*>(rec)->before & ~kCsrFlags);
}

// The register a routine runs with: the thread's, the four traps enabled,
// no exception flag.
unsigned Enabled(unsigned before) { return before & ~kCsrFlags & ~(unsigned{kTraps} << kCsrMaskShift); }

// Trap switches around single routines (sqxcgswitches).
thread_local uint64_t tSwitches = 0;

// The innermost entered hold of the thread (sqxcgenter), or none.
thread_local SQXCGHOLD* tHold = nullptr;
// The innermost hold of the thread (sqxcghold), entered or not, or none.
thread_local SQXCGHOLD* tTop = nullptr;

// The traps of the hold's thread back, its routines no longer running
// under the hold.
void RestoreHold(HS_ABORTRST* rec) {
  auto* h = reinterpret_cast<SQXCGHOLD*>(rec);
  _mm_setcsr(h->before & ~kCsrFlags);
  tHold = h->outer;
  tTop = h->within;
}

// Runs the routine at `start`: its result, or -3 when the stream cannot be
// run (the status is logged).  `faults` false: the routine only moves
// bytes (a row move), raises no arithmetic fault, and runs with the
// thread's traps as they are; switching them costs more than the move of a
// short row.
int32_t Run(SQXCG* cg, void* start, int options, bool faults = true) {
  cg->jumphere = start;
  int ret = 0;
  if (tHold || !faults) {
    // The traps are on (a fault in an earlier routine of the hold goes on
    // with its trap masks kept; the flags may stay until the hold ends),
    // or a row move needs none.
    const int32_t rc = wgexec(cg->xgp, options, &ret);
    if (rc != 0) {
      sqlxver(rc < 0 ? rc : -rc);
      return SQX_RC_ERROR;
    }
    return ret;
  }
  ++tSwitches;
  Traps traps{};
  traps.before = _mm_getcsr();
  hspushrst(&traps.rst, RestoreTraps);
  _mm_setcsr(Enabled(traps.before));
  const int32_t rc = wgexec(cg->xgp, options, &ret);
  hspoprst(&traps.rst);
  RestoreTraps(&traps.rst);
  if (rc != 0) {
    sqlxver(rc < 0 ? rc : -rc);
    return SQX_RC_ERROR;
  }
  return ret;
}

SQXCG* Code(const SQL_GCB* gcb) {
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  return cg && cg->xgp ? cg : nullptr;
}

int Options(const SQL_GCB* gcb) { return (gcb->opt.dbg & kDebugExpr) ? 1 : 0; }

// Stores the bottom value of the value stack into the assignment's target.
int32_t Store(SQSTEP* step, const SQLOP* target, const VALSTACK* v) {
  if (!target || target->code != SQL_SYM || !step->source[0] || !v) return -1;
  const SQLOC& l = target->u.symleaf.d;
  if (l.leng <= 0) return -1;
  char* at = step->source[0] + l.offset;
  if (l.type == 2) {
    if (v->type != 2) return -1;
    vzMP(v->u.c.data, v->u.c.curlen < 0 ? 0 : v->u.c.curlen, at, l.leng);
  } else {
    if (v->type != 1) return -1;
    if (l.leng == 8)
      memcpy(at, &v->u.nbr, 8);
    else
      hscftrc(v->u.nbr, at, l.leng);
  }
  return 0;
}

}  // namespace

void sqxcghold(SQL_GCB* gcb, SQXCGHOLD* h) {
  SQXCG* cg = gcb ? Code(gcb) : nullptr;
  h->code = cg ? cg->xgp : nullptr;
  h->outer = tHold;
  h->within = tTop;
  if (h->code && tTop && (tTop->held || tTop->nested) && tTop->code == h->code) {
    // Nested: the register is the outer hold's, on when a hold is entered.
    h->before = tHold ? tHold->on : tTop->before;
    h->on = tTop->on;
    h->held = 0;
    h->nested = 1;
    // Its record puts the thread's innermost hold back when a request is
    // abandoned inside it and caught inside the outer hold.
    hspushrst(&h->rst, RestoreHold);
    tTop = h;
    return;
  }
  h->nested = 0;
  h->before = _mm_getcsr();
  h->on = Enabled(h->before);
  hspushrst(&h->rst, RestoreHold);
  h->held = cg && wgexhold(cg->xgp, &h->run) == 0 ? 1 : 0;
  tTop = h;
}

int32_t sqxcgrows(SQSTEP* u, SQLOP* const* lists, int32_t nlists, int32_t slot, const char* in, int64_t instride,
                  char* out, int64_t outstride, int32_t n) {
  SQXCG* cg = Code(u->gcb);
  if (!cg || !tHold || slot < 0 || slot >= SQX_NSOURCE || nlists < 0 || nlists > 4) return SQX_RC_INTERNAL;
  void* start[4];
  int32_t k = 0;
  for (int32_t i = 0; i < nlists; ++i) {
    if (!lists[i]) continue;
    if (!lists[i]->cg) return SQX_RC_INTERNAL;
    start[k++] = static_cast<SQXCG_THREAD*>(lists[i]->cg)->start;
  }
  const auto* move = static_cast<const SQXCG_THREAD*>(u->outb);
  const int options = Options(u->gcb);
  for (int32_t r = 0; r < n; ++r) {
    u->source[slot] = const_cast<char*>(in + r * instride);
    for (int32_t i = 0; i < k; ++i) {
      cg->jumphere = start[i];
      int ret = 0;
      const int32_t rc = wgexec(cg->xgp, options, &ret);
      if (rc != 0) {
        sqlxver(rc < 0 ? rc : -rc);
        return SQX_RC_ERROR;
      }
      if (ret != 0) return ret < 0 ? ret : SQX_RC_INTERNAL;
    }
    if (move) {
      cg->movetarg = out + r * outstride;
      cg->jumphere = move->start;
      int ret = 0;
      const int32_t rc = wgexec(cg->xgp, options, &ret);
      if (rc != 0) {
        sqlxver(rc < 0 ? rc : -rc);
        return SQX_RC_ERROR;
      }
    }
  }
  return 0;
}

bool sqxcgholding(const SQL_GCB* gcb) {
  const SQXCG* cg = gcb ? Code(gcb) : nullptr;
  if (!cg) return false;
  for (const SQXCGHOLD* h = tTop; h; h = h->within)
    if (h->code == cg->xgp) return true;
  return false;
}

bool sqxcgnofault(const SQLOP* t) { return !t || (t->cg && static_cast<const SQXCG_THREAD*>(t->cg)->nofault); }

uint64_t sqxcgswitches() { return tSwitches; }

void sqxcgenter(SQXCGHOLD* h) {
  _mm_setcsr(h->on);
  tHold = h;
}

void sqxcgleave(SQXCGHOLD* h) {
  _mm_setcsr(h->before & ~kCsrFlags);
  tHold = h->outer;
}

void sqxcgrelease(SQXCGHOLD* h) {
  if (h->nested) {
    hspoprst(&h->rst);
    if (tHold == h) sqxcgleave(h);
    tTop = h->within;
    return;
  }
  if (h->held) wgexrelease(&h->run);
  hspoprst(&h->rst);
  RestoreHold(&h->rst);
}

int32_t sqxcgbd(SQL_GCB* gcb) {
  SQXCG* cg = Code(gcb);
  if (!cg) return 0;
  void* const fn[SQXCG_NFNC] = {
      reinterpret_cast<void*>(contains),   reinterpret_cast<void*>(soundslik),
      reinterpret_cast<void*>(sqxlkup),    reinterpret_cast<void*>(likepat),
      reinterpret_cast<void*>(pow_xyr),    reinterpret_cast<void*>(sq_prolog),
      reinterpret_cast<void*>(putnum),     reinterpret_cast<void*>(outputchar),
      reinterpret_cast<void*>(inputnum),   reinterpret_cast<void*>(inputchar),
      reinterpret_cast<void*>(func_rc),    reinterpret_cast<void*>(sqxlkupm)};
  int32_t rc = 0;
  for (int i = 0; i < SQXCG_NFNC && rc == 0; ++i) rc = wgexdef(cg->xgp, cg->obj.fnc[i], fn[i]);
  if (rc == 0) rc = wginstl(cg->xgp, sq_matherr);
  if (rc == 0) rc = wgbind(cg->xgp);
  if (rc == 0) return 0;
  xprlog(rc);
  const int32_t erc = wgexect(cg->xgp);
  if (erc < 0) xprlog(erc);
  cg->xgp = nullptr;
  return 1;
}

void sqxcgcl(SQL_GCB* gcb) {
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  if (!cg) return;
  if (cg->xgp) {
    wgexect(cg->xgp);
    cg->xgp = nullptr;
  }
  if (cg->pool) {
    xmpoold(cg->pool);
    cg->pool = nullptr;
  }
  gcb->codegen = nullptr;
}

void sqxotb2(SQSTEP* u, char* dbuf) {
  auto* t = static_cast<SQXCG_THREAD*>(u->outb);
  if (!t) return;
  SQXCG* cg = Code(u->gcb);
  if (!cg) return;
  cg->movetarg = dbuf;
  Run(cg, t->start, Options(u->gcb), false);
}

int32_t sqxexpr(SQSTEP* step, SQLOP* expr) {
  SQL_GCB* gcb = step->gcb;
  if (!expr) {
    if (auto* v = static_cast<VALSTACK*>(gcb->valstack)) {
      v->u.nbr = Missing();
      v->type = 1;
    }
    return 0;
  }
  if (expr->cg) {
    SQXCG* cg = Code(gcb);
    if (!cg) return SQX_RC_ERROR;
    const auto* t = static_cast<SQXCG_THREAD*>(expr->cg);
    const int32_t rc = Run(cg, t->start, Options(gcb), t->nofault == 0);
    if (rc == SQX_RC_SUSPEND) step->interp = SQX_INTERP_ROUTINE;
    return rc;
  }
  // The interpreter records itself in `interp` when it stops.
  return sqxexpi(step, expr, static_cast<VALSTACK*>(gcb->valstack), 0, 0);
}

int32_t sqxexpc(SQSTEP* step) {
  // The evaluator that stopped resumes; the mark is cleared, so that a
  // later stop of the other evaluator is not resumed in this one.
  const int32_t who = step->interp;
  step->interp = SQX_INTERP_NONE;
  if (who == SQX_INTERP_INTERPRETER) return sqxexic(step);
  SQLOP* op = step->svop;
  auto* subq = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  auto* cgsq = subq && subq->step ? static_cast<SQXCG_SUBQ*>(sqlgetx(subq->step)) : nullptr;
  SQXCG* cg = Code(step->gcb);
  if (!subq || !cgsq || !cg) return SQX_RC_INTERNAL;
  cgsq->norows = subq->nobs == 0.0 ? 1 : 0;
  cgsq->valn = subq->xsymn;
  if (subq->xsymn > 1) {
    xpslog("subq >1 return value.");
    return SQX_RC_ERROR;
  }
  if (subq->xsymn == 1 && cgsq->val && subq->source[0]) {
    const SQXSYM& e = subq->xsym[0];
    const char* at = subq->source[0] + e.buf_off;
    VALSTACK* v = cgsq->val;
    v->type = e.l.type;
    if (e.l.type == 1) {
      double d = 0.0;
      if (e.l.leng == 8)
        memcpy(&d, at, 8);
      else
        hsrftrc(at, e.l.leng, &d);
      v->u.nbr = d;
    } else {
      v->u.c.data = const_cast<char*>(at);
      v->u.c.curlen = e.l.leng;
      v->u.c.maxlen = e.l.leng;
    }
    SQL_GCB* gcb = step->gcb;
    if ((gcb->opt.dbg & SQL_DBG_EXPR) || (hsdebugbuild && sqldbg(gcb, "codegen$"))) {
      xpmlog(3, 369);
      sqxdumpval(v);
    }
  }
  const int32_t rc = Run(cg, cgsq->resume, Options(step->gcb));
  if (rc == SQX_RC_SUSPEND) step->interp = SQX_INTERP_ROUTINE;
  return rc;
}

int32_t sqxasgn(SQSTEP* step, SQLOP* t) {
  if (!t) return 0;
  if (t->cg) {
    const int32_t rc = (step->attribs & 0x40) ? sqxexpc(step) : sqxexpr(step, t);
    if (rc == SQX_RC_SUSPEND)
      step->attribs |= 0x40;
    else
      step->attribs &= ~int64_t{0x40};
    return rc;
  }
  SQL_GCB* gcb = step->gcb;
  const bool resuming = (step->attribs & 0x40) != 0;
  const int32_t n = t->u.node.narg;
  for (int32_t i = resuming ? step->asgn_i : 0; i < n; ++i) {
    SQLOP* a = sqwget(t, i);
    if (!a) continue;
    const bool resumed = resuming && i == step->asgn_i;
    const int32_t rc = resumed ? sqxexpc(step)
                               : sqxexpi(step, sqwget(a, 1), static_cast<VALSTACK*>(gcb->valstack), 0, 0);
    if (rc == SQX_RC_SUSPEND) {
      step->attribs |= 0x40;
      step->asgn_i = i;
      return rc;
    }
    step->attribs &= ~int64_t{0x40};
    if ((rc != 0 && rc != 2) || Store(step, sqwget(a, 0), static_cast<VALSTACK*>(gcb->valstack)) != 0) {
      xpmlog(3, 530, (int)i + 1, (int)rc);
      return SQX_RC_ERROR;
    }
  }
  return 0;
}

int sq_matherr(int typ, double* res, jmp_buf*, void** lbl, long, void*) {
  switch (typ) {
    case 1:
    case 2:
    case 5:
      if (res) *res = Missing();
      return 0;
    case 4: {
      VGSEGHD* cp = wggthrcp();
      void** slot = cp ? wggudlp(cp) : nullptr;
      auto* cg = slot ? static_cast<SQXCG*>(*slot) : nullptr;
      if (cg && memcmp(cg->ike, "SQXCGstr", 8) == 0 && cg->dsf.flag && lbl) {
        cg->dsf.rc = 256;
        *lbl = cg->dsf.err;
        return -2;
      }
      return -1;
    }
    default:
      xpslog("sq_matherr typ=%d not processed", typ);
      return -1;
  }
}
