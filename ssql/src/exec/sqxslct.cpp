// The select output step (SLCT), the top step of a SELECT run as a whole:
// it drives its input to the end and prints every row on standard output
// as "TUPLE:" lines, honouring OUTOBS; and the filter step (FIL), which
// runs its assignment lists and its condition on every input row and
// passes the update and keyed-access actions through to its input.
//
// Row printing, like the executor's value traces, can be switched off by
// the worker setting SQLROWTRACE (on by default): rows can hold user names
// and login data.
#include <cstdio>
#include <cstring>

#include "hsnum.h"
#include "qvsqlcap.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "sqxzsrt.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr uint64_t kNumber = 0x8;  // option NUMBER

struct SLCT {
  SQXLIMIT outobs;
  int32_t npanel;
  int32_t nvar;
  int32_t formats;
  void* prnl;
  char number[40];
  char blank;
  int32_t do_xnb;
};

struct SQXFIL {
  char resume;  // '1' first assignment list, '2' condition, '3' second list
  // Set when a sort pulls the rows itself (sqxfildirect): the scan below,
  // the two lists and the condition, taken once for every row.
  SQLOP* scan;
  SQLOP* pre;
  SQLOP* cond;
  SQLOP* post;
  bool compiled;  // the lists, the condition and the row move are compiled routines
  SQXFILBATCH* batch;  // the holds of the rows being pulled as one batch (sqxfilbatch), or none
  // Set at open when the lists, the condition and the row move are all
  // compiled routines and call no subquery: a row's test then runs them
  // under one hold of the statement's code.
  bool rowhold;
  // Set at open when the input is a table scan and the lists and the
  // condition call no subquery: a row comes without a frame (sqxfilnext).
  bool frameless;
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The input's row buffer, and the step's source slot 1 on it.
void InputBuffer(SQSTEP* u, SQSTEP* in) {
  if (!in) return;
  if (in->bufleng > 0 && !in->buf) in->buf = static_cast<char*>(sqlmem(u->gcb, in->bufleng, 0));
  u->source[1] = in->buf;
}

// SLCT's OUTOBS check: true when the limit is reached (message 470).
bool OutobsReached(SQL_GCB* gcb, SLCT* s) {
  const int64_t outobs = gcb->opt.restriction.outobs;
  if (outobs < 0) return false;
  const int64_t taken = s->outobs.count++;
  if (taken < s->outobs.max) return false;
  if (!sqxpaus(gcb, static_cast<const char*>(gcb->str.outobs), outobs, &s->outobs)) return false;
  xpmlog(3, 470, (long)s->outobs.count);
  return true;
}

}  // namespace

void DumpBuf(SQLOP* t, SQL_GCB* gcb) {
  SQSTEP* in = Step(t);
  if (!in || !qvsqlrowtrace.load(std::memory_order_relaxed)) return;
  if (gcb->opt.opt & kNumber)
    printf("TUPLE: obsno=%ld\n", (long)gcb->nobs);
  else
    printf("TUPLE:\n");
  for (int32_t i = 0; i < in->xsymn; ++i) {
    const SQXSYM& x = in->xsym[i];
    const int namelen = x.sym ? (x.sym->namelen < 0 ? 0 : x.sym->namelen > 8 ? 8 : x.sym->namelen) : 0;
    printf("  %.*s  ", namelen, x.sym ? x.sym->name : "");
    const char* at = in->buf ? in->buf + x.buf_off : nullptr;
    if (!at || x.l.leng <= 0) {
      printf(".");
    } else if (x.l.type == 1) {
      double d = 0.0;
      if (x.l.leng >= 8)
        memcpy(&d, at, 8);
      else
        hsrftrc(at, x.l.leng, &d);
      printf("%g", d);
    } else {
      printf("'%.*s'", (int)x.l.leng, at);
    }
    printf("\n");
  }
  fflush(stdout);
}

int32_t sqxslct(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  auto* s = static_cast<SLCT*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      s = static_cast<SLCT*>(sqlmem(gcb, sizeof(SLCT), 0));
      u->stephook = s;
      if (!in || in->xsymn < 1) {
        xpmlog(3, 524);
        break;
      }
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case -SQX_OPEN:
      InputBuffer(u, in);
      if (s) s->blank = ' ';
      sqxpush(gcb, op, SQX_GETREC);
      break;
    case -SQX_GETREC:
      if (lastrc < 0) break;  // the input failed and has reported it
      if (lastrc == SQX_RC_EOF) {
        if (gcb->nobs == 0) xpmlog(3, 524);
        sqxpush(gcb, t, SQX_CLOSE);
        break;
      }
      ++gcb->nobs;
      DumpBuf(t, gcb);
      [[fallthrough]];
    case SQX_GETREC:
      if (s && OutobsReached(gcb, s)) {
        sqxpush(gcb, t, SQX_CLOSE);
        break;
      }
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      break;
    case SQX_TERM:
      break;
    default:
      xpmlog(3, 476, (int)action);
      break;
  }
  return lastrc;
}

namespace {

// The row test of a filter whose lists, condition and row move are compiled
// and call no subquery, run under one hold: one switch of the traps for
// the row's routines, the stream held for them.  What FilTest answers for
// the row from its first list.
int32_t FilTestHeld(SQLOP* op, SQSTEP* u, SQXFIL* f, bool* again) {
  SQL_GCB* gcb = u->gcb;
  SQXCGHOLD hold;
  sqxcghold(gcb, &hold);
  sqxcgenter(&hold);
  // As FilTest: a list or the condition stops the row when it fails
  // (negative) or is suspended; the condition's 2 is false.
  auto stops = [](int32_t r) { return r < 0 || r == SQX_RC_SUSPEND; };
  int32_t rc = sqxasgn(u, sqwget(op, 5));
  bool pass = false;
  if (!stops(rc)) {
    rc = sqxexpr(u, sqwget(op, 2));
    if (rc != 2 && !stops(rc)) {
      rc = sqxasgn(u, sqwget(op, 6));
      if (!stops(rc)) {
        sqxotb2(u, u->buf);
        pass = true;
      }
    }
  }
  sqxcgleave(&hold);
  sqxcgrelease(&hold);
  if (pass) {
    f->resume = 0;
    return SQX_RC_DONE;
  }
  if (rc == 2) {
    *again = true;
    return SQX_RC_DONE;
  }
  // A list or the condition failed and has reported it; a suspension
  // cannot come from lists without subqueries.
  return rc == SQX_RC_SUSPEND ? SQX_RC_INTERNAL : SQX_RC_ERROR;
}

// The row test of FIL from `from` ('1' the first assignment list, '2'
// continuing the condition, '3' the second list; 'c' the condition fresh).
// A row that fails the condition sets *again: the input's next row is
// wanted.
int32_t FilTest(SQLOP* op, SQSTEP* u, SQXFIL* f, char from, bool* again) {
  *again = false;
  if (from == '1' && f->rowhold) return FilTestHeld(op, u, f, again);
  int32_t rc = 0;
  if (from == '1') {
    rc = sqxasgn(u, sqwget(op, 5));
    if (rc == SQX_RC_SUSPEND) {
      f->resume = '1';
      return rc;
    }
    if (rc < 0) return SQX_RC_ERROR;
    from = 'c';
  }
  if (from == 'c' || from == '2') {
    rc = from == '2' ? sqxexpc(u) : sqxexpr(u, sqwget(op, 2));
    if (rc == 2) {
      *again = true;
      return SQX_RC_DONE;
    }
    if (rc == SQX_RC_SUSPEND) {
      f->resume = '2';
      return rc;
    }
    // A condition that failed has reported its error: the statement stops
    // instead of delivering the row.
    if (rc < 0) return SQX_RC_ERROR;
  }
  rc = sqxasgn(u, sqwget(op, 6));
  if (rc == SQX_RC_SUSPEND) {
    f->resume = '3';
    return rc;
  }
  if (rc < 0) return SQX_RC_ERROR;
  f->resume = 0;
  sqxotb2(u, u->buf);
  return SQX_RC_DONE;
}

// The input's next row through the frames (-GETREC tests it).
int32_t Frames(SQLOP* op, SQL_GCB* gcb) {
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, sqwget(op, 1), SQX_GETREC);
  return SQX_RC_DONE;
}

// The rows of `s` (a table scan, or a filter that reads one so) read at
// once, as the dispatcher would run their frames, and tested until one
// passes; `*lastrc` is what the next row read is given.  An interrupt is
// looked at before every row read, passing or not, as the dispatcher looks
// at it before every frame: asked, nothing more is read and the answer is
// SQX_RC_LATER (the caller pushes the frames; the dispatcher stops at
// them).  A filter below that stopped so answers the same.
int32_t TestRows(SQLOP* op, SQSTEP* u, SQXFIL* f, SQLOP* s, int32_t* lastrc) {
  SQL_GCB* gcb = u->gcb;
  for (;;) {
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return SQX_RC_LATER;
    const int32_t rc = sqxcall(gcb, s, SQX_GETREC, *lastrc);
    if (rc == SQX_RC_EOF || rc < 0 || rc == SQX_RC_LATER) return rc;
    bool again = false;
    const int32_t t = FilTest(op, u, f, '1', &again);
    if (!again) return t;
    *lastrc = SQX_RC_DONE;
  }
}

// The input's next rows tested until one passes: read at once while the
// dispatcher would run the input's frame at once (sqxdirect), otherwise,
// or once an interrupt is asked, through the frames.  `lastrc` is what the
// step answers when it pushes them, which the input's frame would be given.
int32_t PullHeld(SQLOP* op, SQSTEP* u, SQXFIL* f, int32_t lastrc, SQXSCANHOLDS* holds) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* s = sqwget(op, 1);
  if (sqxdirect(gcb, s, SQX_GETREC)) {
    sqxscanhold(holds, s);
    const int32_t rc = TestRows(op, u, f, s, &lastrc);
    if (rc != SQX_RC_LATER) return rc;
  }
  Frames(op, gcb);
  return lastrc;
}

// Pull with the scan's record move held until it returns (sqxscanhold).
int32_t Pull(SQLOP* op, SQSTEP* u, SQXFIL* f, int32_t lastrc) {
  SQXSCANHOLDS holds;
  const int32_t rc = PullHeld(op, u, f, lastrc, &holds);
  sqxscanrelease(&holds);
  return rc;
}

// A row test from `from` outside a row read: a row that fails it asks for
// the next one through the frames.
int32_t TestThenFrames(SQLOP* op, SQSTEP* u, SQXFIL* f, char from) {
  bool again = false;
  const int32_t rc = FilTest(op, u, f, from, &again);
  return again ? Frames(op, u->gcb) : rc;
}

}  // namespace

bool sqxcallssubq(SQL_GCB* gcb, SQLOP* t) {
  if (!t) return false;
  SQLTRV trv{gcb, t, -1, 0};
  for (SQLOP* n; (n = sqltrav(&trv)) != nullptr;) {
    if (n->code == SQL_SUBC || n->code == SQL_SUBA || n->code == SQL_SUBQ || n->code == SQL_SUBP) {
      sqltxit(gcb);
      return true;
    }
  }
  return false;
}

namespace {

// True when the filter's lists and condition are compiled routines (or
// absent) and call no subquery, and the statement has its code.
bool Compiled(SQL_GCB* gcb, SQLOP* op) {
  SQLOP* pre = sqwget(op, 5);
  SQLOP* cond = sqwget(op, 2);
  SQLOP* post = sqwget(op, 6);
  if (!gcb->codegen || (pre && !pre->cg) || (cond && !cond->cg) || (post && !post->cg)) return false;
  return !sqxcallssubq(gcb, pre) && !sqxcallssubq(gcb, cond) && !sqxcallssubq(gcb, post);
}

}  // namespace

bool sqxfildirect(SQLOP* op) {
  SQSTEP* u = Step(op);
  auto* f = u ? static_cast<SQXFIL*>(u->stephook) : nullptr;
  SQLOP* scan = op && op->code == SQL_FIL ? sqwget(op, 1) : nullptr;
  SQSTEP* in = Step(scan);
  if (!f || !scan || scan->code != SQL_SRC || !in || !in->fun || !in->buf || in->bufleng <= 0) return false;
  SQLOP* pre = sqwget(op, 5);
  SQLOP* cond = sqwget(op, 2);
  SQLOP* post = sqwget(op, 6);
  if (sqxcallssubq(u->gcb, pre) || sqxcallssubq(u->gcb, cond) || sqxcallssubq(u->gcb, post)) return false;
  f->scan = scan;
  f->pre = pre;
  f->cond = cond;
  f->post = post;
  f->compiled = u->gcb->codegen && (!pre || pre->cg) && (!cond || cond->cg) && (!post || post->cg);
  return true;
}

bool sqxfilbatch(SQLOP* op, SQXFILBATCH* batch) {
  SQSTEP* u = Step(op);
  auto* f = u ? static_cast<SQXFIL*>(u->stephook) : nullptr;
  if (!f || !f->scan || !f->compiled || f->batch) return false;
  sqxcghold(u->gcb, &batch->code);
  // The table scan's record move, run for every row it reads.
  SQSTEP* in = Step(f->scan);
  auto* src = in && in->fun == u->gcb->gfp.sqxsrc ? static_cast<SRC*>(in->stephook) : nullptr;
  VGSEGHD* move = src && src->xvd ? src->xvd->pub.wgid : nullptr;
  batch->scanheld = move && wgexhold(move, &batch->scan) == 0 ? 1 : 0;
  f->batch = batch;
  return true;
}

void sqxfilunbatch(SQLOP* op, bool release) {
  SQSTEP* u = Step(op);
  auto* f = u ? static_cast<SQXFIL*>(u->stephook) : nullptr;
  if (!f || !f->batch) return;
  if (release) {
    if (f->batch->scanheld) wgexrelease(&f->batch->scan);
    sqxcgrelease(&f->batch->code);
  }
  f->batch = nullptr;
}

namespace {

// True when `t` (a list or an expression) holds only columns, literals,
// assignments and arithmetic other than powers.
bool PlainArithmetic(const SQLOP* t, int32_t depth = 0) {
  if (!t) return true;
  if (depth > 64) return false;
  switch (t->code) {
    case SQL_SYM:
    case SQL_LITN:
    case SQL_LITC:
      return true;
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV:
    case SQL_ANEG:
    case SQL_APOS:
    case SQL_ASGN:
    case SQL_OBJE:
      break;
    default:
      return false;
  }
  for (int32_t i = 0; i < t->u.node.narg; ++i)
    if (!PlainArithmetic(sqwget(const_cast<SQLOP*>(t), i), depth + 1)) return false;
  return true;
}

}  // namespace

bool sqxfilsplit(SQLOP* op, SQLOP** scan) {
  SQSTEP* u = Step(op);
  auto* f = u ? static_cast<SQXFIL*>(u->stephook) : nullptr;
  if (!f || !f->scan || !f->compiled || f->batch || f->cond || !u->outb) return false;
  SQSTEP* in = Step(f->scan);
  if (!in || in->fun != u->gcb->gfp.sqxsrc || !in->buf || in->bufleng <= 0 || u->source[1] != in->buf) return false;
  if (!PlainArithmetic(f->pre) || !PlainArithmetic(f->post)) return false;
  *scan = f->scan;
  return true;
}

int32_t sqxfilrows(SQLOP* op, const char* raw, int64_t rawstride, char* out, int64_t outstride, int32_t n) {
  SQSTEP* u = Step(op);
  auto* f = static_cast<SQXFIL*>(u->stephook);
  SQLOP* const lists[2] = {f->pre, f->post};
  return sqxcgrows(u, lists, 2, 1, raw, rawstride, out, outstride, n);
}

void sqxfilsplitend(SQLOP* op) {
  SQSTEP* u = Step(op);
  auto* f = u ? static_cast<SQXFIL*>(u->stephook) : nullptr;
  SQSTEP* in = f ? Step(f->scan) : nullptr;
  if (in) u->source[1] = in->buf;
}

int32_t sqxfilpull(SQLOP* op) {
  SQSTEP* u = Step(op);
  auto* f = static_cast<SQXFIL*>(u->stephook);
  SQSTEP* in = Step(f->scan);
  for (;;) {
    // Before every row read, passing or not, as the dispatcher would.
    if (__atomic_load_n(&u->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return SQX_RC_LATER;
    const int32_t rc = in->fun(SQX_GETREC, f->scan, 0);
    if (rc == SQX_RC_EOF || rc < 0) return rc;
    // Compiled, the row's routines run with the traps switched on once,
    // under the batch's hold or, outside a batch, one of the row's own.
    SQXCGHOLD own;
    SQXCGHOLD* hold = f->batch ? &f->batch->code : nullptr;
    if (!hold && f->compiled) {
      sqxcghold(u->gcb, &own);
      hold = &own;
    }
    if (hold) sqxcgenter(hold);
    int32_t t = sqxasgn(u, f->pre);
    if (t == 0) t = sqxexpr(u, f->cond);
    if (t == 0 || t == 1) t = sqxasgn(u, f->post);
    if (t == 0) sqxotb2(u, u->buf);
    if (hold) sqxcgleave(hold);
    if (hold == &own) sqxcgrelease(&own);
    if (t == 2) continue;
    if (t == 0) return 0;
    // A list or the condition failed and has reported it; a suspension
    // cannot come from lists without subqueries.
    return t == SQX_RC_SUSPEND ? SQX_RC_INTERNAL : SQX_RC_ERROR;
  }
}

bool sqxfilframeless(const SQLOP* op) {
  const SQSTEP* u = Step(op);
  const auto* f = u ? static_cast<const SQXFIL*>(u->stephook) : nullptr;
  return f && f->frameless;
}

int32_t sqxfilnext(SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  auto* f = static_cast<SQXFIL*>(u->stephook);
  SQLOP* s = sqwget(op, 1);
  SQXSCANHOLDS holds;
  sqxscanhold(&holds, s);
  const int32_t t = TestRows(op, u, f, s, &lastrc);
  sqxscanrelease(&holds);
  return t;
}

int32_t sqxfil(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* s = sqwget(op, 1);
  auto* f = static_cast<SQXFIL*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, s, SQX_INIT);
      break;
    case SQX_OPEN:
      if (!f) u->stephook = sqlmem(gcb, sizeof(SQXFIL), 0);
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, s, SQX_OPEN);
      break;
    case -SQX_OPEN:
      if (SQSTEP* in = Step(s); in && in->bufleng != 0) InputBuffer(u, in);
      if (f) {
        f->rowhold = Compiled(gcb, op);
        SQSTEP* in = Step(s);
        f->frameless = s && s->code == SQL_SRC && in && in->fun == gcb->gfp.sqxsrc &&
                       !sqxcallssubq(gcb, sqwget(op, 5)) && !sqxcallssubq(gcb, sqwget(op, 2)) &&
                       !sqxcallssubq(gcb, sqwget(op, 6));
      }
      break;
    case SQX_GETREC:
      if (!f) {
        sqxpush(gcb, op, -SQX_GETREC);
        sqxpush(gcb, s, SQX_GETREC);
        break;
      }
      return Pull(op, u, f, lastrc);
    case -SQX_GETREC: {
      if (lastrc == SQX_RC_EOF) return SQX_RC_EOF;
      if (lastrc < 0) return lastrc;
      if (!f) return SQX_RC_INTERNAL;
      bool again = false;
      const int32_t rc = FilTest(op, u, f, '1', &again);
      return again ? Pull(op, u, f, SQX_RC_DONE) : rc;
    }
    case SQX_CLOSE:
      sqxpush(gcb, s, SQX_CLOSE);
      break;
    case SQX_TERM:
      break;
    case SQX_WHERE:
      if (!f) return SQX_RC_INTERNAL;
      return TestThenFrames(op, u, f, 'c');
    case SQX_REOPN:
      sqxpush(gcb, s, SQX_REOPN);
      u->eof = 0;
      break;
    case SQX_SUBQR:
      if (f && (f->resume == '1' || f->resume == '2' || f->resume == '3'))
        return TestThenFrames(op, u, f, f->resume);
      xpmlog(3, 377, f ? (int)(unsigned char)f->resume : 0);
      return SQX_RC_INTERNAL;
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 23: case 27:
    case 28:
      sqxpush(gcb, s, action);
      break;
    case 25:
      sqxpush(gcb, op, -25);
      sqxpush(gcb, s, 25);
      break;
    case -25:
      sqxpush(gcb, s, 26);
      if (!f) return SQX_RC_INTERNAL;
      return TestThenFrames(op, u, f, '1');
    default:
      xpmlog(3, 378, (int)action);
      break;
  }
  return lastrc;
}
