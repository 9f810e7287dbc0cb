// The ungrouped aggregation step: summaries over the whole input, one
// output row; or, remerged, one output row per input row, each carrying
// the summaries.  Remerged detail rows are written, while accumulating, to
// a nameless utility member of the statement's temporary library and read
// back after the reduction.  An empty input gives no row, or with step
// attribute 0x10 one row with missing detail columns.
//
// Children: 1 the input, 2 the filter, 5 and 6 the assignment lists,
// 7 to 9 the statistic and selection lists.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxsortint.h"
#include "sqxstr.h"
#include "sqxsumint.h"
#include "xc.h"
#include "yp.h"

namespace {

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

XC_FID* Member(const SUMR* s) { return static_cast<XC_FID*>(s->fd); }

// Fills the input row with missing values (the row of an empty input).
int32_t Missing(SQSTEP* in) {
  if (in->bufleng <= 0) return 0;
  return sqxmbuf(in->buf, in->xsym, in->xsymn) != 0 ? SQX_RC_ERROR : 0;
}

int32_t Open(SQLOP* op, SQSTEP* u, SQSTEP* in) {
  SUMR* s = nullptr;
  sqxsopen(op, u, &s);
  s->collecting = 1;
  if (int32_t rc = sqxscin(s, u, 1, 0); rc < 0) return rc;
  if (!in) return SQX_RC_INTERNAL;
  if (in->bufleng > 0) {
    if (!in->buf) in->buf = static_cast<char*>(sqlmem(u->gcb, in->bufleng, 0));
    u->source[1] = in->buf;
  }
  if (Missing(in) != 0) return SQX_RC_ERROR;
  if ((s->attribs & SQX_ATTR_REMERGE) && sqxcopn(u->gcb, &s->fd) != SqxOpen::Opened) return SQX_RC_ERROR;
  return 0;
}

// An input row (or the end of the input).
int32_t Input(SQLOP* op, SQSTEP* u, SQSTEP* in, SUMR* s, int32_t lastrc) {
  const bool remerge = s->attribs & SQX_ATTR_REMERGE;
  if (lastrc != SQX_RC_EOF) {
    if (remerge && in->bufleng > 0 && sqlxver(xcwrite(Member(s), in->buf, in->bufleng))) return SQX_RC_ERROR;
    int32_t rc = 0;
    if (sqxsacc(s->ss, s->nssels, s->ds, s->ndsels, u, &rc) < 0) return rc;
    ++s->numtuples;
    sqxpush(u->gcb, op, -SQX_GETREC);
    sqxpush(u->gcb, sqwget(op, 1), SQX_GETREC);
    return 0;
  }
  if (s->numtuples > 0 && remerge && sqlxver(xcpoint(Member(s), 0))) return SQX_RC_ERROR;
  if (s->numtuples == 0 && !(s->attribs & SQX_ATTR_STATREF)) {
    s->finished = 1;
    return SQX_RC_EOF;
  }
  s->rc = 0;
  s->collecting = 0;
  if (sqxsred(s->sfel, s->nsfels, s->ss, s->nssels, s->ds, s->ndsels, u) < 0) return SQX_RC_INTERNAL;
  s->ngrprecs = s->numtuples;
  return 1000;  // go on with the output phase
}

// Reads the next detail row back from the member.
int32_t Detail(SQSTEP* in, SUMR* s) {
  if (in->bufleng <= 0) return 0;
  return sqlxver(xcread(Member(s), in->buf, in->bufleng)) ? SQX_RC_ERROR : 0;
}

int32_t ngrp_remerge(SUMR* s, SQLOP* op, SQSTEP* u, SQSTEP* input, int32_t action, int32_t* rc) {
  char from = '1';
  if (action == SQX_SUBQR) {
    from = s->resume;
  } else if (s->numtuples > 0) {
    if (!s->remerging) {
      s->remerging = 1;
      if (sqlxver(xcpoint(Member(s), 0))) return SQX_RC_ERROR;
      s->max_iters = s->ngrprecs;
    }
    if (Detail(input, s) != 0) return SQX_RC_ERROR;
  }
  for (;;) {
    const int32_t t = sqxsrtrow(op, u, &s->resume, from);
    if (t == SQX_RC_SUSPEND || t < 0) return t;
    if (t == 0) break;
    ++s->iters;
    if (s->numtuples == 0 || s->iters >= s->max_iters) {
      s->finished = 1;
      return SQX_RC_EOF;
    }
    if (Detail(input, s) != 0) return SQX_RC_ERROR;
    from = '1';
  }
  sqxotb2(u, u->buf);
  if (s->numtuples == 0) {
    s->finished = 1;
  } else if (++s->iters >= s->max_iters) {
    s->finished = 1;
  }
  return *rc;
}

int32_t ngrp_noremerge(SUMR* s, SQLOP* op, SQSTEP* u, int32_t action, int32_t* rc) {
  const char from = action == SQX_SUBQR ? s->resume : '1';
  const int32_t t = sqxsrtrow(op, u, &s->resume, from);
  if (t == SQX_RC_SUSPEND || t < 0) return t;
  s->finished = 1;
  if (t == 2) return SQX_RC_EOF;
  sqxotb2(u, u->buf);
  return *rc;
}

int32_t Output(SUMR* s, SQLOP* op, SQSTEP* u, SQSTEP* in, int32_t action) {
  if (s->attribs & SQX_ATTR_REMERGE) return ngrp_remerge(s, op, u, in, action, &s->rc);
  return ngrp_noremerge(s, op, u, action, &s->rc);
}

int32_t Reopen(SQLOP* op, SQSTEP* u, SQSTEP* in, SUMR* s) {
  sqxpush(u->gcb, sqwget(op, 1), SQX_REOPN);
  u->eof = 0;
  if (!s) return 0;
  if (const int32_t rc = sqxsdcl(s->gcb, s, 0); rc < 0) return rc;
  s->collecting = 1;
  s->remerging = 0;
  s->firstgrp = 1;
  s->rc = 0;
  s->finished = 0;
  s->numtuples = s->ngrprecs = s->iters = s->max_iters = 0;
  if (s->fd && sqlxver(xcpoint(Member(s), 0))) return SQX_RC_ERROR;
  // A new scan that turns out empty shows missing detail columns, not the
  // last row of the scan before.
  if (in && Missing(in) != 0) return SQX_RC_ERROR;
  return sqxscin(s, u, 0, 0);
}

}  // namespace

int32_t sqxsumn(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  SQSTEP* in = Step(t);
  auto* s = static_cast<SUMR*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, t, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      return Open(op, u, in);
    case SQX_GETREC:
      if (!s) return SQX_RC_INTERNAL;
      if (s->finished) return SQX_RC_EOF;
      if (s->collecting) {
        sqxpush(gcb, op, -SQX_GETREC);
        sqxpush(gcb, t, SQX_GETREC);
        return 0;
      }
      return Output(s, op, u, in, action);
    case -SQX_GETREC: {
      if (!s) return SQX_RC_INTERNAL;
      if (lastrc < 0) return lastrc;
      const int32_t rc = Input(op, u, in, s, lastrc);
      return rc == 1000 ? Output(s, op, u, in, SQX_GETREC) : rc;
    }
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      return lastrc;
    case SQX_TERM: {
      if (!s) return lastrc;
      const bool closed = !s->fd || sqxcclo(gcb, &s->fd, 1) != 0;
      const int32_t rc = sqxscds(gcb, s->ndsels, s->dseldesc);
      s->dseldesc = nullptr;
      u->stephook = nullptr;
      return closed ? rc : SQX_RC_ERROR;
    }
    case SQX_REOPN:
      return Reopen(op, u, in, s);
    case SQX_SUBQR: {
      const char r = s ? s->resume : 0;
      if (r != '1' && r != '2' && r != '3') {
        xpmlog(3, s && (s->attribs & SQX_ATTR_REMERGE) ? 511 : 512, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      return Output(s, op, u, in, action);
    }
    default:
      xpmlog(3, 513, (int)action);
      return lastrc;
  }
}
