// The set-operator steps: UNION ALL (sqxuall), OUTER UNION (sqxotru),
// INTERSECT [ALL] (sqxnall) and EXCEPT [ALL] (sqxxall) over two input
// steps.
//
// Each input row runs through the step's assignment lists and filter (the
// generated code reads the current input, chosen by `swit_src`); the
// generated row move then brings it into the step's row layout.  UNION ALL
// and OUTER UNION pass the rows of the first input and then those of the
// second.  INTERSECT and EXCEPT are merges over two inputs sorted alike on
// the output columns (the planner puts a SORT, or for the forms without
// ALL a UNIQ, over each input): the current row of the first input waits
// in `buf`, that of the second in `savedbuf`, and rows are paired one to
// one, so that a row m times in the first input and n times in the second
// comes out min(m, n) times from INTERSECT and max(m - n, 0) times from
// EXCEPT.
//
// Children: 1 a list of the two input steps, 2 the filter, 5 and 6 the
// assignment lists before and after it.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxsortint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

enum class Kind { UnionAll, OuterUnion, Intersect, Except };

// Message numbers of a step kind: a bad resume point, an action it does
// not serve (and what it then answers: -1, or the last result).
struct Codes {
  int bad_resume;
  int bad_action;
  bool action_fails;
};

Codes CodesOf(Kind k) {
  switch (k) {
    case Kind::UnionAll: return {514, 515, true};
    case Kind::OuterUnion: return {464, 465, false};
    case Kind::Intersect: return {458, 463, true};
    case Kind::Except: return {545, 550, true};
  }
  return {0, 0, true};
}

struct SETOP {
  char resume;       // where a suspended row test goes on: '1', '2', '3'
  int32_t whichsrc;  // the input being read: 1 or 2
  char* savedbuf;    // the second input's current row (INTERSECT, EXCEPT)
  int32_t get_2;     // a row of the second input is needed before comparing
  int32_t eof_2;     // EXCEPT: the second input has ended
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

SQLOP* Input(SQLOP* op, int32_t i) { return sqwget(sqwget(op, 1), i - 1); }

void Reset(Kind k, SETOP* s) {
  s->resume = 0;
  s->whichsrc = 1;
  s->get_2 = k == Kind::Intersect || k == Kind::Except ? 1 : 0;
  s->eof_2 = 0;
}

void Switch(SQLOP* op, SQSTEP* u, SETOP* s, int32_t which) {
  s->whichsrc = which;
  sqxsswi(u->gcb, op, which);
}

// Asks the current input for its next row.
int32_t Request(SQLOP* op, SQSTEP* u, SETOP* s) {
  SQLOP* in = Input(op, s->whichsrc);
  if (!in) return SQX_RC_INTERNAL;
  sqxpush(u->gcb, op, -SQX_GETREC);
  sqxpush(u->gcb, in, SQX_GETREC);
  return 0;
}

void Move(SQSTEP* u, char* to) {
  if (to) sqxotb2(u, to);
}

// Input i's row columns set to missing values.
int32_t Blank(SQLOP* op, SQSTEP* u, int32_t i) {
  const SQSTEP* in = Step(Input(op, i));
  if (!in || !u->source[i]) return 0;
  return sqxmbuf(u->source[i], in->xsym, in->xsymn) < 0 ? SQX_RC_ERROR : 0;
}

// The allocations after the inputs have opened.
int32_t PostOpen(Kind k, SQLOP* op, SQSTEP* u, SETOP* s) {
  for (int32_t i = 1; i <= 2; ++i) {
    SQSTEP* in = Step(Input(op, i));
    if (!in) return SQX_RC_INTERNAL;
    if (in->bufleng > 0) {
      if (!in->buf) in->buf = static_cast<char*>(sqlmem(u->gcb, in->bufleng, 0));
      u->source[i] = in->buf;
    }
  }
  if ((k == Kind::Intersect || k == Kind::Except) && u->bufleng > 0 && !s->savedbuf)
    s->savedbuf = static_cast<char*>(sqlmem(u->gcb, u->bufleng, 0));
  return k == Kind::OuterUnion ? Blank(op, u, 2) : 0;
}

// INTERSECT on a row that passed the row test.
int32_t Intersect(SQLOP* op, SQSTEP* u, SETOP* s) {
  const int32_t c = s->whichsrc;
  if (c == 1) {
    Move(u, u->buf);
    if (s->get_2) {
      Switch(op, u, s, 2);
      return Request(op, u, s);
    }
  } else if (s->get_2) {
    s->get_2 = 0;
    Move(u, s->savedbuf);
  }
  const int32_t r = cbuf_seq(u->gcb, u->buf, s->savedbuf, u->xsym, u->xsymn);
  if (r == 0) {
    if (c == 2) Switch(op, u, s, 1);
    s->get_2 = 1;
    return 0;
  }
  if (r > 0) {
    if (c == 1) Switch(op, u, s, 2);
    s->get_2 = 1;
  } else if (c == 2) {
    Switch(op, u, s, 1);
  }
  return Request(op, u, s);
}

// EXCEPT on a row that passed the row test.
int32_t Except(SQLOP* op, SQSTEP* u, SETOP* s) {
  const int32_t c = s->whichsrc;
  if (c == 1) {
    Move(u, u->buf);
    if (s->eof_2) return 0;
    if (s->get_2) {
      Switch(op, u, s, 2);
      return Request(op, u, s);
    }
  } else if (s->get_2) {
    s->get_2 = 0;
    Move(u, s->savedbuf);
  }
  const int32_t r = cbuf_seq(u->gcb, u->buf, s->savedbuf, u->xsym, u->xsymn);
  if (r < 0) {
    // No later row of the second input can match it.
    if (c == 2) Switch(op, u, s, 1);
    return 0;
  }
  if (r == 0) {
    if (c == 2) Switch(op, u, s, 1);
  } else if (c == 1) {
    Switch(op, u, s, 2);
  }
  s->get_2 = 1;
  return Request(op, u, s);
}

// The row test from `from`, then the operator's rule.
int32_t Take(Kind k, SQLOP* op, SQSTEP* u, SETOP* s, char from) {
  const bool merge = k == Kind::Intersect || k == Kind::Except;
  if (merge && u->xsymn > 0 && (!u->buf || !s->savedbuf)) return SQX_RC_INTERNAL;
  const int32_t rc = sqxsrtrow(op, u, &s->resume, from);
  if (rc == 2) return Request(op, u, s);
  if (rc != 0) return rc;
  switch (k) {
    case Kind::UnionAll:
    case Kind::OuterUnion: Move(u, u->buf); return 0;
    case Kind::Intersect: return Intersect(op, u, s);
    case Kind::Except: return Except(op, u, s);
  }
  return SQX_RC_INTERNAL;
}

int32_t End(SQSTEP* u) {
  u->eof = 1;
  return SQX_RC_EOF;
}

// The current input has ended.
int32_t Ended(Kind k, SQLOP* op, SQSTEP* u, SETOP* s) {
  switch (k) {
    case Kind::UnionAll:
    case Kind::OuterUnion:
      if (s->whichsrc != 1) return End(u);
      // The columns that only the first input has are missing in the
      // second input's rows.
      if (k == Kind::OuterUnion && Blank(op, u, 1) != 0) return SQX_RC_ERROR;
      Switch(op, u, s, 2);
      return Request(op, u, s);
    case Kind::Intersect: return End(u);
    case Kind::Except:
      if (s->whichsrc == 1) return End(u);
      // Nothing is left to remove the first input's rows: the one waiting
      // in `buf` and all later ones are delivered.
      Switch(op, u, s, 1);
      s->eof_2 = 1;
      return 0;
  }
  return SQX_RC_INTERNAL;
}

int32_t Run(Kind k, int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  if (!u) return SQX_RC_INTERNAL;
  SQL_GCB* gcb = u->gcb;
  auto* s = static_cast<SETOP*>(u->stephook);
  const Codes codes = CodesOf(k);
  SQLOP* in1 = Input(op, 1);
  SQLOP* in2 = Input(op, 2);
  // Actions that work on the inputs and the state made at init.
  const bool stateful = action == SQX_OPEN || action == -SQX_OPEN || action == SQX_GETREC ||
                        action == -SQX_GETREC || action == SQX_REOPN || action == SQX_SUBQR;
  if (stateful && (!s || !in1 || !in2)) return SQX_RC_INTERNAL;
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      if (!in1 || !in2) return SQX_RC_INTERNAL;
      s = static_cast<SETOP*>(sqlmem(gcb, sizeof(SETOP), 0));
      u->stephook = s;
      Reset(k, s);
      sqxsswi(gcb, op, 1);
      sqxpush(gcb, in1, SQX_INIT);
      sqxpush(gcb, in2, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, in1, SQX_OPEN);
      sqxpush(gcb, in2, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      return PostOpen(k, op, u, s);
    case SQX_GETREC:
      if (u->eof) return SQX_RC_EOF;
      return Request(op, u, s);
    case -SQX_GETREC:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) return Ended(k, op, u, s);
      return Take(k, op, u, s, '1');
    case SQX_CLOSE:
      if (in1) sqxpush(gcb, in1, SQX_CLOSE);
      if (in2) sqxpush(gcb, in2, SQX_CLOSE);
      return lastrc;
    case SQX_TERM: return lastrc;
    case SQX_REOPN:
      sqxpush(gcb, in1, SQX_REOPN);
      sqxpush(gcb, in2, SQX_REOPN);
      Reset(k, s);
      sqxsswi(gcb, op, 1);
      u->eof = 0;
      return k == Kind::OuterUnion ? Blank(op, u, 2) : 0;
    case SQX_SUBQR: {
      const char r = s->resume;
      if (r != '1' && r != '2' && r != '3') {
        xpmlog(3, codes.bad_resume, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      return Take(k, op, u, s, r);
    }
    default:
      xpmlog(3, codes.bad_action, (int)action);
      return codes.action_fails ? SQX_RC_INTERNAL : lastrc;
  }
}

}  // namespace

int32_t cbuf_seq(SQL_GCB* gcb, const char* buf_1, const char* buf_2, const SQXSYM* xsym, int32_t xsymn) {
  for (int32_t i = 0; i < xsymn; ++i) {
    const SQXSYM& e = xsym[i];
    const int32_t r =
        sqxcseq(gcb, buf_1 + e.buf_off, buf_2 + e.buf_off, e.l.leng, e.l.leng, e.l.type);
    if (r != 0) return r;
  }
  return 0;
}

int32_t sqxuall(int32_t action, SQLOP* op, int32_t lastrc) { return Run(Kind::UnionAll, action, op, lastrc); }
int32_t sqxotru(int32_t action, SQLOP* op, int32_t lastrc) { return Run(Kind::OuterUnion, action, op, lastrc); }
int32_t sqxnall(int32_t action, SQLOP* op, int32_t lastrc) { return Run(Kind::Intersect, action, op, lastrc); }
int32_t sqxxall(int32_t action, SQLOP* op, int32_t lastrc) { return Run(Kind::Except, action, op, lastrc); }
