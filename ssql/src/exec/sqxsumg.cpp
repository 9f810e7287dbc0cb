// The grouped aggregation step: summaries per group of a GROUP BY over an
// input in group order.
//
// A group ends when an input row's group key differs from that of the
// group's first row (kept in one of two ring buffers, `cbrk`; the other
// takes the next input row).  Three modes:
//   plain: one output row per group;
//   remerge from the sort: the input is a SORT whose sorted records are
//     read in place; after a group the sort's read position is put back to
//     the group's second record and the group's rows are read again;
//   remerge from a buffer: the group's rows are collected in paged work
//     memory and replayed from there.
// A plain step over a SORT on short character keys groups by the key's
// value instead and leaves the sort unrun (sqxsumh.cpp); one over a SORT
// that collects its input's rows groups them as they are collected
// (sqxsumj.cpp).
// Each output row runs through the step's assignment lists and HAVING
// filter; a filter that fails stops the step.
//
// Children: 1 the input, 2 the filter, 3 the GROUP BY list, 5 and 6 the
// assignment lists, 7 to 9 the statistic and selection lists.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxsortint.h"
#include "sqxstr.h"
#include "sqxsumint.h"
#include "yp.h"
#include "zstr.h"

namespace {

// Internal results: go on reading input, or replay the next detail row.
constexpr int32_t kRead = 100;
constexpr int32_t kReplay = 101;
constexpr int64_t kFirst = 8;  // the first record of a page

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

int32_t Count(const char* page) {
  int32_t c;
  memcpy(&c, page, sizeof c);
  return c;
}

void SetCount(char* page, int32_t c) { memcpy(page, &c, sizeof c); }

struct Ctx {
  SQLOP* op;
  SQSTEP* u;
  SQLOP* t;
  SQSTEP* in;
  SUMR* s;

  bool Remerge() const { return s->attribs & SQX_ATTR_REMERGE; }
  bool FromSort() const { return Remerge() && s->in.sort_step; }
  bool FromBuffer() const { return Remerge() && !s->in.sort_step; }
  SQXZSRT* Zsrt() const { return &static_cast<SORT*>(in->stephook)->zsrt; }
  char* Other() const { return s->cbrk->next->buf; }
  void Point(char* p) const {
    in->buf = p;
    u->source[1] = p;
  }
  int32_t Accumulate() const {
    int32_t rc = 0;
    return sqxsacc(s->ss, s->nssels, s->ds, s->ndsels, u, &rc);
  }
};

// Equal symbol maps: the sorted records are the rows the SORT delivers.
bool SameMap(const SQSTEP* a, const SQSTEP* b) {
  if (!a || !b || a->xsymn != b->xsymn || a->bufleng != b->bufleng) return false;
  for (int32_t i = 0; i < a->xsymn; ++i) {
    const SQXSYM &x = a->xsym[i], &y = b->xsym[i];
    if (!x.sym || !y.sym || x.buf_off != y.buf_off || x.l.leng != y.l.leng || x.l.type != y.l.type) return false;
    if (x.sym != y.sym &&
        wzstcmn(x.sym->name, x.sym->namelen, y.sym->name, y.sym->namelen) != 0)
      return false;
  }
  return true;
}

bool SortInput(const SQLOP* t) {
  if (!t || t->code != SQL_SORT || sqwget(t, 2) || sqwget(t, 5) || sqwget(t, 6)) return false;
  const SQSTEP* sort = Step(t);
  return sort && sort->stephook && SameMap(Step(sqwget(t, 1)), sort);
}

// The remerge buffer: one memory page.
int32_t setup_inbuf(SUMR* s, SQSTEP* step, SQSTEP* input) {
  SUMRIN& in = s->in;
  if (in.xbuf) {
    if (hsdebugbuild) xpslog("sqxsumr: setup_inbuf, in.xbuf is not NULL!");
    sqxbtrm(in.xbuf);
    in.xbuf = nullptr;
  }
  in.lrecl = (input->bufleng + 7) & ~int64_t{7};
  if (in.lrecl < 8) in.lrecl = 8;
  in.xbuf = sqxbini(step, 1, &in.pagsiz);
  if (!in.xbuf) return SQX_RC_NOMEM;
  in.page = sqxbw1(in.xbuf, 1);
  if (!in.page) return SQX_RC_NOMEM;
  SetCount(in.page, 0);
  in.pagoff = kFirst;
  in.recs = 0;
  in.maxrecs = (in.pagsiz - kFirst) / in.lrecl;
  if (in.maxrecs < 1) {
    xpmlog(3, 535, (long)input->bufleng, (long)in.pagsiz);
    return SQX_RC_INTERNAL;
  }
  return 0;
}

int32_t Open(Ctx& c) {
  SUMR* s = nullptr;
  sqxsopen(c.op, c.u, &s);
  c.s = s;
  if (!c.in) return SQX_RC_INTERNAL;
  const int64_t len = c.in->bufleng > 0 ? c.in->bufleng : 1;
  for (BUF_RING& r : s->b_ring) r.buf = static_cast<char*>(sqlmem(s->gcb, len, 0));
  s->b_ring[0].next = &s->b_ring[1];
  s->b_ring[1].next = &s->b_ring[0];
  s->cbrk = &s->b_ring[0];
  s->cbrkbuf[0] = s->b_ring[0].buf;
  s->cbrkbuf[1] = s->b_ring[1].buf;
  s->in.sort_step = s->sort_step = SortInput(c.t) ? 1 : 0;
  s->in.first_rec = s->first_rec = c.t->code == SQL_SORT ? 1 : 0;
  // Read straight from the sort, each record once and in order, with no
  // going back: the sort hands its rows out in place from its own buffers.
  if (s->in.sort_step && !c.Remerge()) c.Zsrt()->stream = 1;
  if (c.Remerge()) {
    s->rmdetected = 1;
    if (s->in.sort_step) {
      s->s_ring[0].next = &s->s_ring[1];
      s->s_ring[1].next = &s->s_ring[0];
      s->rms = &s->s_ring[0];
    } else if (int32_t rc = setup_inbuf(s, c.u, c.in); rc != 0) {
      return rc;
    }
  }
  s->in.sorvn = s->ngrpels;
  if (s->ngrpels > 0)
    s->in.sorvd = static_cast<SORVDSTR*>(sqlmem(s->gcb, s->ngrpels * (int64_t)sizeof(SORVDSTR), 0));
  for (int32_t i = 0; i < s->ngrpels; ++i) {
    SQLOP* l = sqwget(s->gdesc, i);
    if (l && (l->code == SQL_ASC || l->code == SQL_DESC)) l = sqwget(l, 0);
    const SQLOC d = l && l->code == SQL_SYM ? l->u.symleaf.d : SQLOC{-1, 1, 0, 0};
    if (sqxzskey(&s->in.sorvd[i], d, 1, c.in->bufleng, i + 1) != 0) return SQX_RC_INTERNAL;
    s->grpidsiz += d.leng;
  }
  if (int32_t rc = sqxscin(s, c.u, 1, 0); rc < 0) return rc;
  s->direct = sqxsumhset(c.op, c.u, s);
  if (!s->direct) {
    s->fold = sqxsumjset(c.op, c.u, s);
    sqxsumjarm(s->fold);
  }
  c.Point(s->cbrk->buf);
  if (c.in->bufleng > 0 && sqxmbuf(s->cbrk->buf, c.in->xsym, c.in->xsymn) != 0) return SQX_RC_ERROR;
  return 0;
}

int32_t reduce_group(Ctx& c) {
  SUMR* s = c.s;
  c.u->source[1] = s->cbrk->buf;
  int32_t rc = sqxsred(s->sfel, s->nsfels, s->ss, s->nssels, s->ds, s->ndsels, c.u) < 0 ? SQX_RC_INTERNAL : 0;
  if (!s->eof_seen) {
    sqxsiss(s->gcb, s->ss, s->ssel, s->nssels, 0);
    sqxsids(s->ds, &s->dseldesc, s->dsel, s->ndsels, 0, s, c.u, &rc);
  }
  s->rc = rc;
  return rc;
}

// The next group's first row is in the other ring buffer: it becomes the
// control-break row and is accumulated.
int32_t NextGroupPlain(Ctx& c) {
  SUMR* s = c.s;
  s->cbrk = s->cbrk->next;
  c.Point(s->cbrk->buf);
  const int32_t rc = c.Accumulate();
  c.Point(c.Other());
  ++s->numtuples;
  s->ngrprecs = 1;
  return rc;
}

int32_t prep_next_group(Ctx& c) {
  SUMR* s = c.s;
  if (s->in.sort_step) {
    s->cbrk = s->cbrk->next;
    c.Point(s->cbrk->buf);
    const int32_t rc = c.Accumulate();
    c.Point(c.Other());
    if (rc < 0) return rc;
    s->rms = s->rms->next;
    if (posn_to_second(&s->rms->state.second_bnot, c.Zsrt()) != 0) return SQX_RC_ERROR;
    s->ngrprecs = 1;
    return 0;
  }
  SUMRIN& in = s->in;
  in.page = sqxbw1(in.xbuf, 1);
  if (!in.page) return SQX_RC_ERROR;
  in.pagoff = kFirst;
  char* rec = in.page + kFirst;
  c.Point(rec);
  s->cbrk = s->cbrk->next;
  if (c.in->bufleng > 0) memcpy(rec, s->cbrk->buf, (size_t)c.in->bufleng);
  const int32_t rc = c.Accumulate();
  SetCount(in.page, 1);
  s->ngrprecs = 1;
  in.pagoff += in.lrecl;
  return rc;
}

// No more rows: later requests answer the end at once.
int32_t Finished(SUMR* s) {
  s->finished = 1;
  return SQX_RC_EOF;
}

// Evaluates the output row from `from` (the row test of the SORT step).
int32_t Evaluate(Ctx& c, char from) {
  SUMR* s = c.s;
  const int32_t t = sqxsrtrow(c.op, c.u, &s->resume, from);
  if (t == SQX_RC_SUSPEND || t < 0) return t;
  int32_t rc = 0;
  if (t == 2) {
    if (!s->remerging) {
      if (s->eof_seen) return Finished(s);
      rc = NextGroupPlain(c);
      return rc < 0 ? rc : kRead;
    }
    if (++s->iters < s->max_iters) return kReplay;
    if (s->eof_seen) return Finished(s);
    s->remerging = 0;
    rc = prep_next_group(c);
    return rc < 0 ? rc : kRead;
  }
  sqxotb2(c.u, c.u->buf);
  if (!s->remerging) {
    if (s->eof_seen)
      s->finished = 1;
    else
      rc = NextGroupPlain(c);
  } else {
    if (++s->iters >= s->max_iters) s->remerging = 0;
    if (!s->remerging) {
      if (s->eof_seen)
        s->finished = 1;
      else
        rc = prep_next_group(c);
    }
  }
  return rc < 0 ? rc : 0;
}

// The next detail row of the group being replayed, then its output row.
int32_t Replay(Ctx& c) {
  SUMR* s = c.s;
  if (s->in.sort_step) {
    if (s->iters == 0) {
      c.Point(s->cbrk->buf);
    } else {
      char* rec = nullptr;
      const int32_t rc = sqxgsor(c.Zsrt(), &rec);
      if (rc < 0) return rc;
      if (rc != 0) return SQX_RC_INTERNAL;  // fewer sorted rows than the group counted
      c.u->source[1] = rec;
    }
  } else {
    SUMRIN& in = s->in;
    if (++in.recs > Count(in.page)) {
      in.page = sqxbrnx(in.xbuf);
      if (!in.page) return SQX_RC_ERROR;
      in.pagoff = kFirst;
      in.recs = 1;
      if (Count(in.page) < 1) return SQX_RC_INTERNAL;
    }
    c.u->source[1] = in.page + in.pagoff;
    in.pagoff += in.lrecl;
  }
  return Evaluate(c, '1');
}

// Starts replaying the group just reduced (its rows are in the buffer or
// after the saved sort position).
int32_t StartReplay(Ctx& c) {
  SUMR* s = c.s;
  if (s->in.sort_step) {
    if (posn_to_second(&s->rms->state.second_bnot, c.Zsrt()) != 0) return SQX_RC_ERROR;
  } else {
    sqxbwrt(s->in.xbuf);
    s->in.page = sqxbr1(s->in.xbuf);
    if (!s->in.page) return SQX_RC_ERROR;
    s->in.recs = 0;
    s->in.pagoff = kFirst;
  }
  s->iters = 0;
  s->max_iters = s->ngrprecs;
  s->remerging = 1;
  return kReplay;
}

// An input row is at source[1].
int32_t Row(Ctx& c) {
  SUMR* s = c.s;
  if (s->numtuples == 0) {
    if (c.FromBuffer() && c.in->bufleng > 0) memcpy(s->cbrk->buf, c.u->source[1], (size_t)c.in->bufleng);
    if (c.FromSort()) rmbr_curr_state(c.Zsrt(), &s->rms->state.second_bnot);
  } else if (sqxscbb(s->cbrk->buf, c.u->source[1], s->in.sorvd, s->ngrpels,
                     static_cast<const unsigned char*>(s->gcb->opt.xlat)) != 0) {
    if (c.in->bufleng > 0 && c.u->source[1] != c.Other())
      memcpy(c.Other(), c.u->source[1], (size_t)c.in->bufleng);
    if (c.FromSort()) rmbr_curr_state(c.Zsrt(), &s->rms->next->state.second_bnot);
    if (const int32_t rc = reduce_group(c); rc < 0) return rc;
    if (!c.Remerge()) return Evaluate(c, '1');
    return StartReplay(c);
  }
  ++s->numtuples;
  ++s->ngrprecs;
  if (c.FromBuffer()) SetCount(s->in.page, Count(s->in.page) + 1);
  if (const int32_t rc = c.Accumulate(); rc < 0) return rc;
  if (s->ngrprecs == 1 && !c.FromBuffer()) c.Point(c.Other());
  return kRead;
}

int32_t End(Ctx& c) {
  SUMR* s = c.s;
  s->eof_seen = 1;
  if (s->numtuples == 0) return Finished(s);
  if (!c.Remerge()) {
    if (const int32_t rc = reduce_group(c); rc < 0) return rc;
    return Evaluate(c, '1');
  }
  const int32_t r = StartReplay(c);
  if (r < 0) return r;
  if (const int32_t rc = reduce_group(c); rc < 0) return rc;
  return r;
}

// Asks for the next input row: pushes the frames, or reads the sorted
// records directly.  A result of the row or of the end of the input.
int32_t Read(Ctx& c) {
  SUMR* s = c.s;
  if (s->remerging) return kReplay;
  if (s->in.sort_step && !s->in.first_rec) {
    char* rec = nullptr;
    const int32_t rc = sqxgsor(c.Zsrt(), &rec);
    if (rc < 0) return rc;
    if (rc == SQX_RC_EOF) return End(c);
    c.u->source[1] = rec;
    return Row(c);
  }
  s->in.first_rec = 0;
  if (c.FromBuffer()) {
    SUMRIN& in = s->in;
    if (Count(in.page) >= in.maxrecs) {
      sqxbwrt(in.xbuf);
      in.page = sqxbwnx(in.xbuf);
      if (!in.page) return SQX_RC_ERROR;
      SetCount(in.page, 0);
      in.pagoff = kFirst;
    }
    c.Point(in.page + in.pagoff);
    in.pagoff += in.lrecl;
  }
  sqxpush(s->gcb, c.op, -SQX_GETREC);
  sqxpush(s->gcb, c.t, SQX_GETREC);
  return 0;
}

int32_t Drive(Ctx& c, int32_t r) {
  for (;;) {
    if (r == kRead)
      r = Read(c);
    else if (r == kReplay)
      r = Replay(c);
    else
      return r;
  }
}

int32_t Reopen(Ctx& c) {
  SUMR* s = c.s;
  sqxpush(s->gcb, c.t, SQX_REOPN);
  c.u->eof = 0;
  if (const int32_t rc = sqxsdcl(s->gcb, s, 0); rc < 0) return rc;
  s->remerging = s->finished = s->eof_seen = s->rc = 0;
  s->numtuples = s->ngrprecs = s->iters = s->max_iters = s->in.recs = 0;
  s->firstgrp = 1;
  s->in.first_rec = s->first_rec = c.t->code == SQL_SORT ? 1 : 0;
  if (c.FromBuffer()) {
    s->in.page = s->in.xbuf ? sqxbw1(s->in.xbuf, 1) : nullptr;
    if (!s->in.page) return SQX_RC_NOMEM;
    SetCount(s->in.page, 0);
    s->in.pagoff = kFirst;
  }
  if (const int32_t rc = sqxscin(s, c.u, 0, 0); rc < 0) return rc;
  sqxsumhreset(s->direct);
  sqxsumjarm(s->fold);
  c.Point(s->cbrk->buf);
  if (c.in->bufleng > 0 && sqxmbuf(s->cbrk->buf, c.in->xsym, c.in->xsymn) != 0) return SQX_RC_ERROR;
  return 0;
}

}  // namespace

int32_t sqxsumg(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  Ctx c{op, u, sqwget(op, 1), Step(sqwget(op, 1)), static_cast<SUMR*>(u->stephook)};
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, c.t, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, c.t, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      return Open(c);
    case SQX_GETREC:
      if (!c.s) return SQX_RC_INTERNAL;
      if (c.s->finished) return SQX_RC_EOF;
      if (c.s->direct) return sqxsumhget(op, u, c.s, c.s->direct);
      if (sqxsumjdone(c.s->fold)) return sqxsumjget(op, u, c.s, c.s->fold);
      return Drive(c, kRead);
    case -SQX_GETREC:
      if (!c.s) return SQX_RC_INTERNAL;
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF && sqxsumjdone(c.s->fold)) return sqxsumjget(op, u, c.s, c.s->fold);
      return Drive(c, lastrc == SQX_RC_EOF ? End(c) : Row(c));
    case SQX_CLOSE:
      sqxpush(gcb, c.t, SQX_CLOSE);
      return lastrc;
    case SQX_TERM: {
      if (!c.s) return lastrc;
      if (c.s->in.xbuf) sqxbtrm(c.s->in.xbuf);
      c.s->in.xbuf = nullptr;
      const int32_t rc = sqxscds(gcb, c.s->ndsels, c.s->dseldesc);
      c.s->dseldesc = nullptr;
      u->stephook = nullptr;
      return rc;
    }
    case SQX_REOPN:
      if (!c.s) {
        sqxpush(gcb, c.t, SQX_REOPN);
        u->eof = 0;
        return 0;
      }
      return Reopen(c);
    case SQX_SUBQR: {
      const char r = c.s ? c.s->resume : 0;
      if (r != '1' && r != '2' && r != '3') {
        xpmlog(3, c.s && c.s->remerging ? 508 : 509, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      return Drive(c, Evaluate(c, r));
    }
    default:
      xpmlog(3, 510, (int)action);
      return lastrc;
  }
}
