// The SORT step: delivers its input's rows in the order of its sort list,
// running its filter and assignment lists on the sorted rows.
//
// On the first getrec of a scan the input's rows are collected straight
// into the pages of an input buffer (the input writes each row there) and
// sorted by the sort driver; a table scan input, or a filter straight over
// one whose row test calls no subquery, is not collected: the sort driver
// pulls its rows itself.  A join's rows are collected without a frame of
// the step's own per row while the dispatcher would run the join at once.
// The sorted rows are read in place and moved into the step's row by the
// generated row move.
//
// Children: 1 the input, 2 the filter, 3 the sort list (ASC and DESC items
// over a column of the input row or a column number of the step's map),
// 5 and 6 the assignment lists before and after the filter.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxsortint.h"
#include "sqxstr.h"
#include "sqxzsrt.h"
#include "yp.h"

namespace {

constexpr int64_t kOneRowPerKey = 0x100;

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The key descriptors of the sort list over the input row.
int32_t Keys(SQLOP* op, SQSTEP* u, SQXZSRT* z) {
  SQLOP* list = sqwget(op, 3);
  const int32_t n = list && !sqlisleaf(list->code) ? list->u.node.narg : 0;
  z->sorvn = n;
  z->sorvd = n > 0 ? static_cast<SORVDSTR*>(sqlmem(u->gcb, n * (int64_t)sizeof(SORVDSTR), 0)) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* item = sqwget(list, i);
    SQLOP* col = item && !sqlisleaf(item->code) ? sqwget(item, 0) : nullptr;
    SQLOC l{-1, 0, 0, 0};
    if (col && col->code == SQL_SYM) {
      l = col->u.symleaf.d;
    } else if (col && col->code == SQL_LITN) {
      const double k = col->u.nleaf.nbr;
      if (k >= 1 && k <= u->xsymn && k == (double)(int32_t)k) l = u->xsym[(int32_t)k - 1].l;
    }
    const int16_t flags = item && item->code == SQL_DESC ? 2 : 1;
    if (sqxzskey(&z->sorvd[i], l, flags, z->in.lrecl, i + 1) != 0) return SQX_RC_INTERNAL;
  }
  return 0;
}

int32_t SetUp(SQLOP* op, SQSTEP* u, SQLOP* t, SQSTEP* in) {
  auto* s = static_cast<SORT*>(sqlmem(u->gcb, sizeof(SORT), 0));
  u->stephook = s;
  s->priming = 1;
  if (!in) return SQX_RC_INTERNAL;
  s->zsrt.in.lrecl = in->bufleng;
  if (t->code == SQL_SRC || (t->code == SQL_FIL && sqxfildirect(t))) {
    s->zsrt.src = in;
  } else if (int32_t rc = sqxzsinb(u, &s->zsrt.in, true); rc != 0) {
    return rc;
  }
  if (u->attribs & kOneRowPerKey) s->zsrt.sorflags = ZS_NODUPKEY;
  return Keys(op, u, &s->zsrt);
}

int32_t Finish(SQLOP* op, SQSTEP* u, SORT* s);

// A join's rows are pulled here, row after row, while the dispatcher would
// run the join's frame at once; the join's own frames (its children's
// rows, a subquery) go over the step's post-getrec as before.
bool Pulled(SQL_GCB* gcb, const SQLOP* t) {
  const SQSTEP* in = Step(t);
  return in && (in->fun == gcb->gfp.sqxjhsh || in->fun == gcb->gfp.sqxjndx) && sqxrunnable(gcb);
}

// Counts the row the input has just written at the page's next record
// (`row`) and readies the record after it for the next (on a new page when
// this one is full): false when no page can be had.
bool Advance(SORT* s, SQLOP* t, bool row) {
  SQXZSTREAM& in = s->zsrt.in;
  int32_t count;
  memcpy(&count, in.page, sizeof count);
  if (row) {
    if (s->fold) {
      const int32_t rc = s->fold(s->foldarg, in.page + in.pagoff);
      if (rc < 0) {
        s->foldrc = rc;
        return false;
      }
      if (rc != 0) s->fold = nullptr;
    }
    in.pagoff += in.lrecl + in.pad;
    ++count;
    memcpy(in.page, &count, sizeof count);
    ++in.recs;
  }
  if (count >= in.pagrecs && !sqxzsnxpg(&in)) return false;
  Step(t)->buf = in.page + in.pagoff;
  return true;
}

// Where a hash join kept by the collection hands the rows it makes at
// once (sqxjhshkeep): each is taken, and the next asked for while the
// dispatcher would run the join at once.
struct Sink {
  SQL_GCB* gcb;
  SORT* s;
  SQLOP* t;
  bool taken;   // the join's last row was taken here
  bool failed;  // no page for the row after it
};

int32_t SinkRow(void* arg) {
  auto* k = static_cast<Sink*>(arg);
  k->taken = true;
  if (!Advance(k->s, k->t, true)) {
    k->failed = true;
    return -1;
  }
  return Pulled(k->gcb, k->t) ? 1 : 0;
}

// Collecting: `row` when the input has just written one into the page;
// then the input is asked for the next, written at the page's next record.
// A hash join's holds are kept over the rows pulled here, and its rows
// made at once into the pages (sqxjhshkeep); the holds are put back before
// anything else runs.
int32_t Collect(SQLOP* op, SQSTEP* u, SORT* s, SQLOP* t, bool row) {
  SQL_GCB* gcb = u->gcb;
  Sink sink{gcb, s, t, false, false};
  bool kept = false;
  for (;;) {
    if (!Advance(s, t, row)) {
      if (kept) sqxjhshunkeep(t);
      return s->foldrc < 0 ? s->foldrc : SQX_RC_ERROR;
    }
    if (!Pulled(gcb, t)) break;
    if (!kept) kept = sqxjhshkeep(t, SinkRow, &sink);
    sink.taken = false;
    bool queued = false;
    const int32_t rc = sqxrunkid(gcb, op, -SQX_GETREC, t, SQX_GETREC, 0, &queued);
    if (kept && (queued || rc < 0 || rc == SQX_RC_EOF || sink.failed)) sqxjhshunkeep(t);
    if (sink.failed) return s->foldrc < 0 ? s->foldrc : SQX_RC_ERROR;
    if (queued || rc < 0) return rc;
    if (rc == SQX_RC_EOF) return Finish(op, u, s);
    // A row the sink took is counted already.
    row = !sink.taken;
  }
  if (kept) sqxjhshunkeep(t);
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, t, SQX_GETREC);
  return 0;
}

// Sorted rows through the row test until one passes.
int32_t Deliver(SQLOP* op, SQSTEP* u, SORT* s) {
  for (;;) {
    if (u->eof) return SQX_RC_EOF;
    char* rec = nullptr;
    const int32_t rc = sqxgsor(&s->zsrt, &rec);
    if (rc == SQX_RC_EOF) u->eof = 1;
    if (rc != 0) return rc;
    u->source[1] = rec;
    const int32_t t = sqxsrtrow(op, u, &s->resume, '1');
    if (t == 0) sqxotb2(u, u->buf);
    if (t != 2) return t;
  }
}

// The input is exhausted: sorts what was collected.
int32_t Finish(SQLOP* op, SQSTEP* u, SORT* s) {
  SQXZSTREAM& in = s->zsrt.in;
  s->priming = 0;
  if (s->fold && !s->zsrt.src) {
    // Every row is folded already: nothing to sort or deliver.
    s->fold = nullptr;
    s->folded = true;
    sqxzsfrin(&in);
    u->eof = 1;
    return SQX_RC_EOF;
  }
  if (!s->zsrt.src && in.recs == 0) {
    sqxzsfrin(&in);
    u->eof = 1;
    return SQX_RC_EOF;
  }
  const int64_t n = sqxzssp(u, &s->zsrt);
  sqxzsfrin(&in);
  if (n == SQX_ZS_STOPPED) {
    // The producer stopped for an interrupt: the frame pushed here is
    // where the dispatcher answers it.  The rows read are gone, so that
    // frame, run, could only fail.
    s->stopped = true;
    sqxpush(u->gcb, op, SQX_GETREC);
    return SQX_RC_DONE;
  }
  if (n < 0) return (int32_t)n;
  if (!s->zsrt.src && !(u->attribs & kOneRowPerKey) && n != in.recs) {
    xpmlog(3, 479, (long)in.recs, (long)n);
    return SQX_RC_INTERNAL;
  }
  return Deliver(op, u, s);
}

}  // namespace

int32_t sqxsrtrow(SQLOP* op, SQSTEP* u, char* resume, char from) {
  int32_t rc = 0;
  if (from == '1') {
    rc = sqxasgn(u, sqwget(op, 5));
    if (rc == SQX_RC_SUSPEND) {
      *resume = '1';
      return rc;
    }
    if (rc < 0) return SQX_RC_ERROR;
  }
  if (from == '1' || from == '2') {
    rc = from == '2' ? sqxexpc(u) : sqxexpr(u, sqwget(op, 2));
    if (rc == 2) return 2;
    if (rc == SQX_RC_SUSPEND) {
      *resume = '2';
      return rc;
    }
    // A filter that failed has reported its error: the step stops instead
    // of letting the row through.
    if (rc < 0) return SQX_RC_ERROR;
  }
  rc = sqxasgn(u, sqwget(op, 6));
  if (rc == SQX_RC_SUSPEND) {
    *resume = '3';
    return rc;
  }
  if (rc < 0) return SQX_RC_ERROR;
  *resume = 0;
  return 0;
}

int32_t sqxsort(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  SQSTEP* in = Step(t);
  auto* s = static_cast<SORT*>(u->stephook);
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
      return SetUp(op, u, t, in);
    case SQX_GETREC:
      if (!s || s->stopped) return SQX_RC_INTERNAL;
      if (!s->priming) return Deliver(op, u, s);
      if (s->zsrt.src) return Finish(op, u, s);
      return Collect(op, u, s, t, false);
    case -SQX_GETREC:
      if (!s) return SQX_RC_INTERNAL;
      if (lastrc < 0) return lastrc;
      if (!s->priming) return Deliver(op, u, s);
      if (lastrc == SQX_RC_EOF) return Finish(op, u, s);
      return Collect(op, u, s, t, true);
    case SQX_CLOSE:
      sqxpush(gcb, t, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      if (s) {
        sqxzsfrin(&s->zsrt.in);
        sqxzspf(gcb, &s->zsrt);
      }
      u->stephook = nullptr;
      return lastrc;
    case SQX_REOPN:
      sqxpush(gcb, t, SQX_REOPN);
      u->eof = 0;
      if (!s) return 0;
      s->priming = 1;
      s->zsrt.in.recs = 0;
      if (s->zsrt.src) return 0;
      sqxzsfrin(&s->zsrt.in);
      return sqxzsinb(u, &s->zsrt.in, true);
    case SQX_SUBQR: {
      const char r = s ? s->resume : 0;
      if (r != '1' && r != '2' && r != '3') {
        xpmlog(3, 477, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      const int32_t rc = sqxsrtrow(op, u, &s->resume, r);
      if (rc == 0) {
        sqxotb2(u, u->buf);
        return 0;
      }
      return rc == 2 ? Deliver(op, u, s) : rc;
    }
    default:
      xpmlog(3, 480, (int)action);
      return lastrc;
  }
}
