// The row repetition step (REPS): a query whose FROM list holds sources
// that contribute no column reads its contributing input and delivers each
// row as many times as the product of the other sources' row counts.  A
// plain table scan with a known row count is not read at all (its count
// comes from the table's description); the other sources are read once
// after every open or reopen to count their rows.  In distinct mode
// (attribs 0x200) each row comes once when the product is not zero.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr int64_t kDistinct = SQX_ATTR_REPS_NODUPS;
// The step's own continuations: count the next source, count a row.
constexpr int32_t kCountNext = 29;
constexpr int32_t kCountRow = 30;

struct REPS {
  int64_t rso_factor;   // product of the countable sources' row counts
  int64_t rnso_factor;  // product of the counted rows of the others
  int64_t rco_factor;   // deliveries of every input row; 0 until known
  int64_t current_rep;  // deliveries of the current input row so far
  int64_t rec_count;    // rows counted so far in the source being counted
  SQLOP* curr_nc;       // the source being counted
  int32_t next;         // the next non-contributing source to look at
  char resume;          // '1' the first assignment list, '2' the second
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The number of non-contributing sources and source i of them.
int32_t Count(SQLOP* ncs) {
  if (!ncs) return 0;
  return ncs->code == SQL_FROM ? ncs->u.node.narg : 1;
}
SQLOP* Source(SQLOP* ncs, int32_t i) { return ncs->code == SQL_FROM ? sqwget(ncs, i) : ncs; }

// A plain table scan whose table tells its row count: its rows are not read.
bool Countable(const SQLOP* e) {
  if (!e || e->code != SQL_SRC || sqwget(e, 2) || sqwget(e, 3)) return false;
  const SQLOP* tab = sqwget(e, 1);
  const SQLDS* ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
  return ds && ds->nobs >= 0;
}

int64_t RowCount(const SQLOP* e) { return sqwget(e, 1)->u.tleaf.ds->nobs; }

// Frames (source, action) for every source that is counted by reading;
// at init the countable ones multiply rso_factor instead.
void process_noncontribs(SQL_GCB* gcb, int32_t action, int32_t narg, SQLOP* ncs, REPS* reps) {
  for (int32_t i = 0; i < narg; ++i) {
    SQLOP* e = Source(ncs, i);
    if (!e) continue;
    if (Countable(e)) {
      if (action == SQX_INIT) reps->rso_factor *= RowCount(e);
      continue;
    }
    if (action == SQX_INIT || action == SQX_OPEN || action == SQX_CLOSE || action == SQX_REOPN)
      sqxpush(gcb, e, action);
  }
}

void MakeBuffer(SQL_GCB* gcb, SQSTEP* in) {
  if (in && in->bufleng > 0 && !in->buf) in->buf = static_cast<char*>(sqlmem(gcb, in->bufleng, 0));
}

// Row forming from `from` ('1' from the start, '2' from the second list).
int32_t FormRow(SQLOP* op, SQSTEP* u, REPS* r, char from, int32_t lastrc) {
  if (from == '1') {
    const int32_t rc = sqxasgn(u, sqwget(op, 5));
    if (rc == SQX_RC_SUSPEND) {
      r->resume = '1';
      return rc;
    }
    if (rc < 0) return SQX_RC_ERROR;
    if (sqwget(op, 2)) {
      xpmlog(3, 467);
      return SQX_RC_INTERNAL;
    }
  }
  const int32_t rc = sqxasgn(u, sqwget(op, 6));
  if (rc == SQX_RC_SUSPEND) {
    r->resume = '2';
    return rc;
  }
  if (rc < 0) return SQX_RC_ERROR;
  r->resume = 0;
  sqxotb2(u, u->buf);
  ++r->current_rep;
  return lastrc;
}

}  // namespace

int32_t sqxreps(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* s = sqwget(op, 1);
  SQLOP* ncs = sqwget(op, 3);
  const int32_t narg = Count(ncs);
  auto* r = static_cast<REPS*>(u->stephook);
  if (!r && action != SQX_INIT && action != SQX_TERM && action != -SQX_TERM) {
    xpmlog(3, 468, (int)action);
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      r = static_cast<REPS*>(sqlmem(gcb, sizeof(REPS), 0));
      u->stephook = r;
      if (s) sqxpush(gcb, s, SQX_INIT);
      r->rso_factor = r->rnso_factor = 1;
      process_noncontribs(gcb, SQX_INIT, narg, ncs, r);
      break;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      if (s) sqxpush(gcb, s, SQX_OPEN);
      process_noncontribs(gcb, SQX_OPEN, narg, ncs, r);
      break;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      if (SQSTEP* in = Step(s)) {
        MakeBuffer(gcb, in);
        u->source[1] = in->buf;
      }
      for (int32_t i = 0; i < narg; ++i) MakeBuffer(gcb, Step(Source(ncs, i)));
      if (r->rso_factor > 0) sqxpush(gcb, op, kCountNext);
      break;
    case kCountNext: {
      if (lastrc < 0) return lastrc;
      SQLOP* e = nullptr;
      while (r->next < narg) {
        SQLOP* c = Source(ncs, r->next++);
        if (c && !Countable(c)) {
          e = c;
          break;
        }
      }
      if (e) {
        r->curr_nc = e;
        sqxpush(gcb, op, kCountRow);
        sqxpush(gcb, e, SQX_GETREC);
        break;
      }
      r->rco_factor = r->rso_factor * r->rnso_factor;
      if (r->rco_factor > 0 && (u->attribs & kDistinct)) r->rco_factor = 1;
      return SQX_RC_DONE;
    }
    case kCountRow:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) {
        // A source without rows: rco_factor stays 0 and getrec answers
        // the end at once.  The count itself succeeded: the end of the
        // source is not the end of the open or reopen that counted it.
        if (r->rec_count == 0) return SQX_RC_DONE;
        r->rnso_factor *= r->rec_count;
        r->rec_count = 0;
        sqxpush(gcb, op, kCountNext);
        return SQX_RC_DONE;
      }
      if (u->attribs & kDistinct) {
        // One row tells the source is not empty; the rest need not be read.
        r->rnso_factor = 1;
        sqxpush(gcb, op, kCountNext);
        break;
      }
      ++r->rec_count;
      sqxpush(gcb, op, kCountRow);
      sqxpush(gcb, r->curr_nc, SQX_GETREC);
      break;
    case SQX_GETREC:
      if (r->rco_factor == 0) return SQX_RC_EOF;
      if (r->current_rep > 0 && r->current_rep < r->rco_factor) return FormRow(op, u, r, '1', 0);
      if (!s) return r->current_rep == r->rco_factor ? SQX_RC_EOF : FormRow(op, u, r, '1', 0);
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, s, SQX_GETREC);
      break;
    case -SQX_GETREC:
      if (lastrc == SQX_RC_EOF || lastrc < 0) return lastrc;
      if (r->current_rep == r->rco_factor) r->current_rep = 0;
      return FormRow(op, u, r, '1', lastrc);
    case SQX_CLOSE:
      if (s) sqxpush(gcb, s, SQX_CLOSE);
      process_noncontribs(gcb, SQX_CLOSE, narg, ncs, r);
      break;
    case SQX_REOPN:
      if (s) sqxpush(gcb, s, SQX_REOPN);
      r->rnso_factor = 1;
      r->rco_factor = r->current_rep = r->rec_count = 0;
      r->next = 0;
      u->eof = 0;
      sqxpush(gcb, op, kCountNext);
      process_noncontribs(gcb, SQX_REOPN, narg, ncs, r);
      break;
    case SQX_SUBQR:
      if (r->resume == '1' || r->resume == '2') return FormRow(op, u, r, r->resume, 0);
      xpmlog(3, 466, (int)(unsigned char)r->resume);
      return SQX_RC_INTERNAL;
    case SQX_TERM:
      break;
    default:
      xpmlog(3, 468, (int)action);
      break;
  }
  return lastrc;
}
