// The action-stack dispatcher: frames (step node, action) are popped and
// the node's step function is called with the action and the result of the
// frame before, until the stack is empty or a step fails.  Interrupts and
// the LOOPS limit are enforced here, and step failures become the
// statement's error bits.
//
// Frames come ten at a time from the statement's memory and are recycled
// through the free list; the steady state allocates nothing.
#include <cstring>

#include "hscheck.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

struct ActionName {
  int code;
  const char* name;
};

// Trace names of the actions; the end marker's name stands for the codes
// the table lacks.
const ActionName kActions[] = {
    {1, "init"},     {2, "open"},    {3, "getrec"}, {4, "close"},   {5, "term"},
    {6, "early"},    {7, "where"},   {8, "objeval"}, {9, "reopn"},  {10, "subqr"},
    {11, "sub_x"},   {12, "rewind"}, {13, "ureopn"}, {14, "uopen"}, {15, "upoint"},
    {16, "unote"},   {17, "urid2n"}, {18, "un2rid"}, {19, "update"}, {20, "add"},
    {21, "delete"},  {999, "????"},
};

// The step's name as a NUL-terminated text (8 characters at most).
void StepName(const SQSTEP* s, char out[9]) {
  memcpy(out, s ? s->name : "????????", 8);
  out[8] = 0;
  for (int i = 7; i >= 0 && (out[i] == ' ' || out[i] == 0); --i) out[i] = 0;
}

bool TraceOn(SQL_GCB* gcb) {
  return (gcb->opt.dbg & 0x100) != 0 || (hsdebugbuild && sqldbg(gcb, "xdisp$"));
}

// The LOOPS check of one frame: true when the limit stops the run.
bool LoopsReached(SQL_GCB* gcb) {
  int64_t option = gcb->opt.restriction.loops;
  if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_STOPPED || option < 0) return false;
  int64_t taken = gcb->loops.count++;
  if (taken < gcb->loops.max) return false;
  return sqxpaus(gcb, static_cast<const char*>(gcb->str.loops), option, &gcb->loops) != 0;
}

// A negative step result: the statement's error bits (out of memory does
// not return).
void Failed(SQL_GCB* gcb, const SQSTEP* s, int32_t lastrc, bool trace) {
  if (lastrc != SQX_RC_STOP && (trace || (hsdebugbuild && sqldbg(gcb, "trace$")))) {
    char name[9];
    StepName(s, name);
    xpmlog(3, 343, name);
  }
  switch (lastrc) {
    case SQX_RC_STOP:
      gcb->preprc |= SQX_PRC_STOP;
      break;
    case SQX_RC_NOMEM:
      sqlmxit(gcb);  // sets 0x10 and does not return
    case SQX_RC_ERROR:
      gcb->preprc |= SQX_PRC_ERROR;
      break;
    case SQX_RC_INTERNAL:
    case SQX_RC_INTERNAL2:
      xpsout("SQL detected an internal inconsistency");
      gcb->preprc |= SQX_PRC_INCONS;
      break;
    default:
      break;
  }
}

}  // namespace

const char* sqxactnm(int32_t action) {
  int32_t a = action < 0 ? -action : action;
  const ActionName* e = kActions;
  while (e->code != 999 && e->code != a) ++e;
  return e->name;
}

void do_trace(const char* name, int32_t action, int32_t lastrc) {
  xpslog("sqx: calling %s, action = %s(%s) %d %d.", name ? name : "", sqxactnm(action),
         action > 0 ? "pre" : "post", action, lastrc);
}

SQXSTACK* sqxsadq(SQL_GCB* gcb) {
  auto* f = static_cast<SQXSTACK*>(sqlmem(gcb, 10 * (int64_t)sizeof(SQXSTACK), 0));
  for (int i = 0; i < 9; ++i) f[i].next = &f[i + 1];
  f[9].next = nullptr;
  return f;
}

void sqxpush(SQL_GCB* gcb, SQLOP* op, int32_t action) {
  auto* f = static_cast<SQXSTACK*>(gcb->stackfree);
  if (!f) f = sqxsadq(gcb);
  gcb->stackfree = f->next;
  f->action = (int16_t)action;
  f->op = op;
  f->next = static_cast<SQXSTACK*>(gcb->stack);
  gcb->stack = f;
}

bool sqxrunnable(SQL_GCB* gcb) {
  if (gcb->opt.restriction.loops >= 0 || TraceOn(gcb) || (hsdebugbuild && sqldbg(gcb, "trace$"))) return false;
  return __atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) != SQX_INT_ASKED;
}

bool sqxdirect(SQL_GCB* gcb, const SQLOP* kid, int32_t action) {
  const auto* s = kid ? static_cast<const SQSTEP*>(kid->nodeinfo) : nullptr;
  if (!s || !s->fun) return false;
  if (s->fun == gcb->gfp.sqxsrc) {
    if (action != SQX_GETREC && action != SQX_IPOINT) return false;
  } else if (s->fun != gcb->gfp.sqxfil || action != SQX_GETREC || !sqxfilframeless(kid)) {
    return false;
  }
  return sqxrunnable(gcb);
}

int32_t sqxrunkid(SQL_GCB* gcb, SQLOP* parent, int32_t then, SQLOP* kid, int32_t action, int32_t lastrc,
                  bool* queued) {
  ++gcb->nloops;
  auto* below = static_cast<SQXSTACK*>(gcb->stack);
  auto* s = static_cast<SQSTEP*>(kid->nodeinfo);
  const int32_t rc = s->fun(action, kid, lastrc);
  *queued = gcb->stack != below;
  if (!*queued) return rc;
  // The child's frames lie over `below`: the parent's goes under them.
  auto* last = static_cast<SQXSTACK*>(gcb->stack);
  while (last && last->next != below) last = last->next;
  if (!last) {
    xpmlog(3, 346);
    gcb->preprc |= SQX_PRC_INTERNAL;
    return SQX_RC_INTERNAL;
  }
  auto* f = static_cast<SQXSTACK*>(gcb->stackfree);
  if (!f) f = sqxsadq(gcb);
  gcb->stackfree = f->next;
  f->action = (int16_t)then;
  f->op = parent;
  f->next = below;
  last->next = f;
  return rc;
}

int32_t sqxcall(SQL_GCB* gcb, SQLOP* kid, int32_t action, int32_t lastrc) {
  ++gcb->nloops;
  auto* s = static_cast<SQSTEP*>(kid->nodeinfo);
  if (s->fun == gcb->gfp.sqxfil) return sqxfilnext(kid, lastrc);
  return s->fun(action, kid, lastrc);
}

int32_t sqxdisp(SQL_GCB* gcb, int32_t* lrc) {
  const bool trace = TraceOn(gcb);
  int32_t lastrc = 0;
  bool stopped = false;
  while (gcb->stack) {
    ++gcb->nloops;
    // Stored by the connection's interrupt on another thread.  Answered at
    // the first frame that is not an init: the terminate pass that follows
    // a stop then finds every step it reaches initialised (an init makes
    // the step's state, and takes no time).
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED &&
        static_cast<SQXSTACK*>(gcb->stack)->action != SQX_INIT) {
      xpprn();
      xpmlog(3, 341);
      gcb->intstop = 1;
      stopped = true;
      break;
    }
    if (LoopsReached(gcb)) {
      xpprn();
      xpmlog(3, 342, (long)gcb->loops.count);
      stopped = true;
      break;
    }
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    gcb->stack = f->next;
    f->next = static_cast<SQXSTACK*>(gcb->stackfree);
    gcb->stackfree = f;
    // The frame may be taken again by the step's own pushes: read it first.
    SQLOP* op = f->op;
    const int32_t action = f->action;
    SQSTEP* s = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
    if (trace) {
      char name[9];
      StepName(s, name);
      do_trace(name, action, lastrc);
    }
    if (!s || !s->fun) {
      xpmlog(3, 346);
      gcb->preprc |= SQX_PRC_INTERNAL;
      lastrc = SQX_RC_INTERNAL;
      stopped = true;
      break;
    }
    lastrc = s->fun(action, op, lastrc);
    if (trace) xpslog("After action: lastrc=%d", lastrc);
    if (lastrc < 0) {
      Failed(gcb, s, lastrc, trace);
      stopped = true;
      break;
    }
  }
  if (stopped) {
    // The frames left on the stack join the free list.
    auto* top = static_cast<SQXSTACK*>(gcb->stack);
    if (top) {
      SQXSTACK* last = top;
      while (last->next) last = last->next;
      last->next = static_cast<SQXSTACK*>(gcb->stackfree);
      gcb->stackfree = top;
      gcb->stack = nullptr;
    }
    __atomic_store_n(&gcb->interrupt, SQX_INT_STOPPED, __ATOMIC_RELAXED);
  }
  if (lrc) *lrc = lastrc;
  return stopped ? SQX_RC_SUSPEND : 0;
}

