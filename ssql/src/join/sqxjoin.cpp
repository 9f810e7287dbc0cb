// The step machine of the merge and nested-loop joins (see sqxjoin.h).
//
// Children of the join node: 1 the source pair (a FROM node: child 0 the
// outer input, child 1 the inner input), 2 the residual condition, 3 the
// join condition, 5 the assignments the conditions need, 6 the output
// assignments.  The outer input's key group is spooled into a run of up to
// 10 memory pages (beyond, pages go to the dump file); the inner input is
// read in batches of one page, and for each batch the whole outer group is
// scanned: rows leave ordered by inner batch, outer row, inner row.
#include "sqxjoin.h"

#include <cstring>

#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "yp.h"

namespace {

// Internal actions the step pushes for itself.
enum : int32_t {
  AC_FIND_NEXT_TUPLE_PAIR = 31,
  AC_PROCESS_NEXT_TUPLE_PAIR = 32,
  AC_NEXT_OUTER_RUN_PAGE = 33,
  AC_READ_OUTER_RUN_RECORD = 34,
  AC_STORE_OUTER_RUN_RECORD = 35,
  AC_READ_INNER_RUN_RECORD = 36,
  AC_STORE_INNER_RUN_RECORD = 37,
  AC_READ_INNER_HEAD = 38,
  AC_CHECK_OUTER_HEAD = 39,
  AC_CHECK_INNER_HEAD = 40,
  AC_COMPARE_HEADS = 41,
  AC_OUTER_HEAD_ADVANCED = 42,
  AC_INNER_HEAD_ADVANCED = 43,
  AC_START_GROUP_PAIR = 44,
  AC_REWIND_OUTER_GROUP = 45,
  AC_REREAD_OUTER_RUN = 46,
  AC_RESET_OUTER_PAGE = 47,
  AC_REWIND_INNER_GROUP = 48,
  AC_REWIND_INNER_PAGE = 49,
  AC_RESET_INNER_PAGE = 50,
  AC_NEXT_OUTER_RECORD = 51,
  AC_BEGIN_PAIRING = 52,
  AC_READ_REMAINDER = 53,
  AC_CHECK_REMAINDER = 54,
  AC_RESTORE_OUTER_SOURCE = 55,
  AC_RESTORE_INNER_SOURCE = 56,
  AC_RESUME_SEEK = 57,
  AC_START_OUTER_UNMATCHED = 58,
  AC_START_INNER_UNMATCHED = 59,
  AC_SCAN_OUTER_UNMATCHED = 60,
  AC_SCAN_INNER_UNMATCHED = 61,
  AC_REFILL_INNER_RUN = 62,
  AC_CHECK_INNER_REFILL = 63,
  AC_NEXT_GROUP_PAIR = 64,
};

// States.
enum : int32_t {
  ST_PAIRING = 1,
  ST_SEEK = 2,
  ST_DRAIN_OUTER = 3,
  ST_DRAIN_INNER = 4,
  ST_OUTER_UNMATCHED = 5,
  ST_INNER_UNMATCHED = 6,       // pairing goes on afterwards
  ST_LAST_INNER_THEN_OUTER = 7, // the outer group's unmatched rows follow
  ST_LAST_INNER = 8,            // the next group pair follows
  ST_INNER_HEAD_PADDED = 9,
  ST_OUTER_HEAD_PADDED = 10,
};

constexpr int32_t kOuterPages = 10;
constexpr int32_t kInnerPages = 1;

int32_t Count(const char* page) {
  int32_t n;
  memcpy(&n, page, sizeof n);
  return n;
}
void SetCount(char* page, int32_t n) { memcpy(page, &n, sizeof n); }

int32_t Assert(int line) {
  xpslog("Assertion failed: %s line %d", "sqxjoin", line);
  return SQX_RC_INTERNAL;
}

// The source entries of the outer (0) and inner (1) rows: the merge join
// takes them from its join columns, the nested loop always uses 1 and 2.
int32_t BufId(const SQXJKIND& kind, const SQSTEP* u, int32_t which) {
  if (!kind.keyed || !u->jcc) return which == 0 ? 1 : 2;
  return which == 0 ? u->jcc->o_buf_id : u->jcc->i_buf_id;
}

// The rows of this input carry a matched indicator.
bool Indicated(const JM* jm, int32_t which) { return (jm->jointype & (which == 0 ? 2 : 1)) != 0; }

struct Ctx {
  const SQXJKIND& k;
  SQLOP* op;
  SQSTEP* u;
  SQL_GCB* gcb;
  JM* jm;
  SQLOP* node[2];  // the outer and inner input nodes
  int32_t id[2];   // their source entries
};

// Points an input's row (its source entry and its `buf`) at `at`.
void Point(Ctx& c, int32_t which, char* at) {
  JMSTREAM& s = which == 0 ? c.jm->outer : c.jm->inner;
  c.u->source[c.id[which]] = at;
  s.step->buf = at;
}

// Reads the next row of an input, the continuation `cont` receiving the
// answer: a SORT input of the merge join straight from its sorted rows,
// any other through the dispatcher.
int32_t Read(Ctx& c, int32_t which, int32_t cont) {
  JMSTREAM& s = which == 0 ? c.jm->outer : c.jm->inner;
  sqxpush(c.gcb, c.op, cont);
  if (c.k.keyed && s.sort_step) {
    int32_t rc = 0;
    get_sort_rec(c.gcb, c.jm, s.step, which, &rc);
    return rc;
  }
  sqxpush(c.gcb, c.node[which], SQX_GETREC);
  return 0;
}

// The assembly of an output row from the current rows, from resume point
// `from` ('1' a new row): 0 the row is in `buf`, 2 the pair is dropped, 3
// suspended for a subquery, -3 an evaluation failed (already reported; the
// row is never let through).  Outside pairing the row is a padded one:
// no conditions and no indicators.
int32_t Assemble(Ctx& c, char from) {
  JM* jm = c.jm;
  const bool pair = jm->state == ST_PAIRING;
  const int32_t rc = sqxjasm(c.op, c.u, from, pair, &jm->resume);
  if (rc != 0) return rc;
  ++jm->tuples_out;
  if (pair) {
    if (Indicated(jm, 0)) {
      c.u->source[c.id[0]][jm->outer.step->bufleng] = 1;
      jm->dirty = 1;
    }
    if (Indicated(jm, 1)) c.u->source[c.id[1]][jm->inner.step->bufleng] = 1;
  }
  sqxotb2(c.u, c.u->buf);
  return 0;
}

// Marks the current outer page written when it holds new indicators, so
// that they survive the page's spill.
void Clean(Ctx& c) {
  if (c.jm->dirty) sqxbwrt(c.jm->outer.ctl);
  c.jm->dirty = 0;
}

// The outer group is read: the run is finished and read from page 1.
int32_t EndOuterRun(Ctx& c) {
  JMSTREAM& o = c.jm->outer;
  sqxbwrt(o.ctl);
  sqxbwfn(o.ctl);
  char* p = sqxbr1(o.ctl);
  if (!p) {
    xpmlog(3, c.k.msg_reread);
    return SQX_RC_INTERNAL;
  }
  o.pagecurr = p;
  return 0;
}

// The row just read into the slot at `off` belongs to the group being read.
bool SameGroup(Ctx& c, int32_t which) { return !c.k.keyed || ctrlbrk(c.op, which) == 0; }

// Stores the row just read at `off` as the next record of the page.
void Keep(Ctx& c, JMSTREAM& s, int32_t which) {
  char* slot = s.pagecurr + s.off;
  if (Indicated(c.jm, which)) slot[s.step->bufleng] = 0;
  SetCount(s.pagecurr, Count(s.pagecurr) + 1);
  ++s.grprecs;
  s.off += s.bufsiz;
}

int32_t Machine(Ctx& c, int32_t ac, int32_t lastrc) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  JMSTREAM& in = jm->inner;
  SQL_GCB* gcb = c.gcb;
  SQLOP* op = c.op;
  SQSTEP* u = c.u;
  const int32_t jt = jm->jointype;
  for (;;) {
    int32_t rc;
    switch (ac) {
      case AC_FIND_NEXT_TUPLE_PAIR: {
        const int64_t ocount = Count(o.pagecurr), icount = Count(in.pagecurr);
        const bool ofin = o.grp_rec_i == o.grprecs && (o.brk_dtectd || o.eof);
        const bool ifin = in.grp_rec_i == in.grprecs && (in.brk_dtectd || in.eof);
        if (ifin || in.rec_i == icount) {
          if (o.rec_i < ocount) {
            n_endof_orfpg(gcb, jm, op);
            return lastrc;
          }
          if (!ofin) {
            ac = AC_NEXT_OUTER_RUN_PAGE;
            continue;
          }
          if (ifin) {
            if (jt == 0) {
              ac = AC_NEXT_GROUP_PAIR;
              continue;
            }
            Clean(c);
            jm->state = (jt & 2) ? ST_LAST_INNER_THEN_OUTER : ST_LAST_INNER;
            sqxpush(gcb, op, AC_START_INNER_UNMATCHED);
            return lastrc;
          }
          if (!(jt & 1)) {
            ac = AC_REFILL_INNER_RUN;
            continue;
          }
          Clean(c);
          jm->state = ST_INNER_UNMATCHED;
          o.saved_src = u->source[c.id[0]];
          u->source[c.id[0]] = o.mbuf;
          in.off = 8;
          ac = AC_SCAN_INNER_UNMATCHED;
          continue;
        }
        ac = AC_PROCESS_NEXT_TUPLE_PAIR;
        continue;
      }
      case AC_PROCESS_NEXT_TUPLE_PAIR:
        if (jm->state == ST_PAIRING) {
          if (o.rec_i == 0) update_o_ptrs(jm, u, o.step);
          Point(c, 1, in.pagecurr + in.off);
          ++in.rec_i;
          ++in.grp_rec_i;
          in.off += in.bufsiz;
        }
        rc = Assemble(c, '1');
        if (rc != 2) return rc;
        ac = AC_FIND_NEXT_TUPLE_PAIR;
        continue;
      case AC_NEXT_OUTER_RUN_PAGE: {
        Clean(c);
        char* p = sqxbrnx(o.ctl);
        if (!p || Count(p) <= 0) {
          xpmlog(3, c.k.msg_nextpage);
          return SQX_RC_INTERNAL;
        }
        o.pagecurr = p;
        sqxpush(gcb, op, AC_PROCESS_NEXT_TUPLE_PAIR);
        sqxpush(gcb, op, AC_RESET_OUTER_PAGE);
        sqxpush(gcb, op, AC_REWIND_INNER_PAGE);
        return lastrc;
      }
      case AC_READ_OUTER_RUN_RECORD:
        if (Count(o.pagecurr) >= o.maxrecs) return Assert(__LINE__);
        Point(c, 0, o.pagecurr + o.off);
        return Read(c, 0, AC_STORE_OUTER_RUN_RECORD);
      case AC_STORE_OUTER_RUN_RECORD:
        if (lastrc == SQX_RC_EOF) {
          o.eof = 1;
          return EndOuterRun(c);
        }
        if (lastrc != 0) return lastrc;
        if (!SameGroup(c, 0)) {
          memcpy(o.saved_buf, o.pagecurr + o.off, (size_t)o.bufsiz);
          o.brk_dtectd = 1;
          return EndOuterRun(c);
        }
        Keep(c, o, 0);
        if (Count(o.pagecurr) >= o.maxrecs) {
          sqxbwrt(o.ctl);
          char* p = sqxbwnx(o.ctl);
          if (!p) {
            xpmlog(3, c.k.msg_wrnext);
            return SQX_RC_ERROR;
          }
          o.pagecurr = p;
          o.off = 8;
          ++o.bufallocs;
          memset(p, 0, 8);
        }
        sqxpush(gcb, op, AC_READ_OUTER_RUN_RECORD);
        return 0;
      case AC_READ_INNER_RUN_RECORD:
        if (in.eof || in.brk_dtectd || Count(in.pagecurr) >= in.maxrecs) return lastrc;
        Point(c, 1, in.pagecurr + in.off);
        return Read(c, 1, AC_STORE_INNER_RUN_RECORD);
      case AC_STORE_INNER_RUN_RECORD:
        if (lastrc == SQX_RC_EOF) {
          in.eof = 1;
          return 0;
        }
        if (lastrc != 0) return lastrc;
        if (!SameGroup(c, 1)) {
          memcpy(in.saved_buf, in.pagecurr + in.off, (size_t)in.bufsiz);
          in.brk_dtectd = 1;
          return 0;
        }
        Keep(c, in, 1);
        sqxpush(gcb, op, AC_READ_INNER_RUN_RECORD);
        return 0;
      case AC_READ_INNER_HEAD:
        return Read(c, 1, AC_CHECK_INNER_HEAD);
      case AC_CHECK_INNER_HEAD:
        in.lastrc = lastrc;
        if (lastrc == 0) return Read(c, 0, AC_CHECK_OUTER_HEAD);
        if (lastrc != SQX_RC_EOF || !(jt & 2)) return lastrc;
        jm->state = ST_DRAIN_OUTER;
        Point(c, 1, in.mbuf);
        lastrc = 0;
        ac = AC_READ_REMAINDER;
        continue;
      case AC_CHECK_OUTER_HEAD:
        o.lastrc = lastrc;
        [[fallthrough]];
      case AC_OUTER_HEAD_ADVANCED:
        if (lastrc == 0) {
          ac = AC_COMPARE_HEADS;
          continue;
        }
        if (lastrc != SQX_RC_EOF || !(jt & 1)) return lastrc;
        jm->state = ST_DRAIN_INNER;
        Point(c, 0, o.mbuf);
        return Assemble(c, '1');
      case AC_INNER_HEAD_ADVANCED:
        if (lastrc == 0) {
          ac = AC_COMPARE_HEADS;
          continue;
        }
        if (lastrc != SQX_RC_EOF || !(jt & 2)) return lastrc;
        jm->state = ST_DRAIN_OUTER;
        Point(c, 1, in.mbuf);
        return Assemble(c, '1');
      case AC_COMPARE_HEADS: {
        const int32_t cmp = c.k.keyed ? joincomp(u) : 0;
        if (cmp < 0) {
          if (!(jt & 2)) return Read(c, 0, AC_OUTER_HEAD_ADVANCED);
          jm->state = ST_OUTER_HEAD_PADDED;
          in.saved_src = u->source[c.id[1]];
          Point(c, 1, in.mbuf);
          return Assemble(c, '1');
        }
        if (cmp > 0) {
          if (!(jt & 1)) return Read(c, 1, AC_INNER_HEAD_ADVANCED);
          jm->state = ST_INNER_HEAD_PADDED;
          o.saved_src = u->source[c.id[0]];
          Point(c, 0, o.mbuf);
          return Assemble(c, '1');
        }
        sqxpush(gcb, op, AC_BEGIN_PAIRING);
        sqxpush(gcb, op, AC_REWIND_INNER_GROUP);
        sqxpush(gcb, op, AC_REWIND_OUTER_GROUP);
        sqxpush(gcb, op, AC_START_GROUP_PAIR);
        return lastrc;
      }
      case AC_RESUME_SEEK:
        if (jm->state == ST_INNER_HEAD_PADDED) {
          Point(c, 0, o.saved_src);
          jm->state = ST_SEEK;
          return Read(c, 1, AC_INNER_HEAD_ADVANCED);
        }
        if (jm->state == ST_OUTER_HEAD_PADDED) {
          Point(c, 1, in.saved_src);
          jm->state = ST_SEEK;
          return Read(c, 0, AC_OUTER_HEAD_ADVANCED);
        }
        return Assert(__LINE__);
      case AC_START_GROUP_PAIR: {
        char* p = sqxbw1(o.ctl, o.ctlflags);
        if (!p) {
          xpmlog(3, c.k.msg_restart);
          return SQX_RC_INTERNAL;
        }
        o.pagecurr = p;
        // The outer head lies in slot 0 of page 1, which is always the
        // first memory page.
        if (u->source[c.id[0]] != p + 8) return Assert(__LINE__);
        jm->dirty = 0;
        for (int32_t w = 0; w < 2; ++w) {
          JMSTREAM& s = w == 0 ? o : in;
          char* head = s.pagecurr + 8;
          if (Indicated(jm, w)) head[s.step->bufleng] = 0;
          if (s.grpbuf) memcpy(s.grpbuf, head, (size_t)s.bufsiz);
          SetCount(s.pagecurr, 1);
          s.grprecs = 1;
          s.off = s.bufsiz + 8;
          s.brk_dtectd = 0;
        }
        sqxpush(gcb, op, AC_READ_INNER_RUN_RECORD);
        sqxpush(gcb, op, AC_READ_OUTER_RUN_RECORD);
        return lastrc;
      }
      case AC_REWIND_OUTER_GROUP:
        o.grp_rec_i = 0;
        [[fallthrough]];
      case AC_REREAD_OUTER_RUN: {
        char* p = sqxbr1(o.ctl);
        if (!p) {
          xpmlog(3, c.k.msg_reread);
          return SQX_RC_INTERNAL;
        }
        o.pagecurr = p;
      }
        [[fallthrough]];
      case AC_RESET_OUTER_PAGE:
        o.off = 8;
        o.rec_i = 0;
        return lastrc;
      case AC_REWIND_INNER_GROUP:
        in.grp_rec_i = 0;
        ac = AC_RESET_INNER_PAGE;
        continue;
      case AC_REWIND_INNER_PAGE:
        in.grp_rec_i -= in.rec_i;
        [[fallthrough]];
      case AC_RESET_INNER_PAGE:
        in.off = 8;
        in.rec_i = 0;
        return lastrc;
      case AC_NEXT_OUTER_RECORD:
        update_o_ptrs(jm, u, o.step);
        return lastrc;
      case AC_BEGIN_PAIRING:
        jm->state = ST_PAIRING;
        ac = AC_FIND_NEXT_TUPLE_PAIR;
        continue;
      case AC_READ_REMAINDER:
        return Read(c, jm->state == ST_DRAIN_OUTER ? 0 : 1, AC_CHECK_REMAINDER);
      case AC_CHECK_REMAINDER:
        if (lastrc != 0) return lastrc;
        return Assemble(c, '1');
      case AC_RESTORE_OUTER_SOURCE:
        Point(c, 0, o.saved_src);
        return lastrc;
      case AC_RESTORE_INNER_SOURCE:
        Point(c, 1, in.saved_src);
        return lastrc;
      case AC_START_OUTER_UNMATCHED: {
        in.saved_src = u->source[c.id[1]];
        u->source[c.id[1]] = in.mbuf;
        o.off = 8;
        jm->state = ST_OUTER_UNMATCHED;
        char* p = sqxbr1(o.ctl);
        if (!p) {
          xpmlog(3, c.k.msg_reread);
          return SQX_RC_INTERNAL;
        }
        o.pagecurr = p;
        ac = AC_SCAN_OUTER_UNMATCHED;
        continue;
      }
      case AC_START_INNER_UNMATCHED:
        o.saved_src = u->source[c.id[0]];
        u->source[c.id[0]] = o.mbuf;
        in.off = 8;
        ac = AC_SCAN_INNER_UNMATCHED;
        continue;
      case AC_SCAN_OUTER_UNMATCHED:
        for (;;) {
          for (int32_t n = Count(o.pagecurr); n > 0;) {
            char* slot = o.pagecurr + o.off;
            o.off += o.bufsiz;
            SetCount(o.pagecurr, --n);
            if (slot[o.step->bufleng] == 0) {
              Point(c, 0, slot);
              return Assemble(c, '1');
            }
          }
          o.grprecs = o.grprecs > o.maxrecs ? o.grprecs - o.maxrecs : 0;
          if (o.grprecs <= 0) break;
          char* p = sqxbrnx(o.ctl);
          if (!p) {
            xpmlog(3, c.k.msg_scanpage);
            return SQX_RC_INTERNAL;
          }
          o.pagecurr = p;
          o.off = 8;
        }
        sqxpush(gcb, op, AC_NEXT_GROUP_PAIR);
        sqxpush(gcb, op, AC_RESTORE_INNER_SOURCE);
        return lastrc;
      case AC_SCAN_INNER_UNMATCHED:
        for (int32_t n = Count(in.pagecurr); n > 0;) {
          char* slot = in.pagecurr + in.off;
          in.off += in.bufsiz;
          SetCount(in.pagecurr, --n);
          if (slot[in.step->bufleng] == 0) {
            Point(c, 1, slot);
            return Assemble(c, '1');
          }
        }
        if (jm->state == ST_INNER_UNMATCHED) {
          jm->state = ST_PAIRING;
          sqxpush(gcb, op, AC_REFILL_INNER_RUN);
        } else if (jm->state == ST_LAST_INNER) {
          sqxpush(gcb, op, AC_NEXT_GROUP_PAIR);
        } else if (jm->state == ST_LAST_INNER_THEN_OUTER) {
          sqxpush(gcb, op, AC_START_OUTER_UNMATCHED);
        } else {
          return Assert(__LINE__);
        }
        sqxpush(gcb, op, AC_RESTORE_OUTER_SOURCE);
        return lastrc;
      case AC_REFILL_INNER_RUN:
        SetCount(in.pagecurr, 0);
        in.off = 8;
        sqxpush(gcb, op, AC_CHECK_INNER_REFILL);
        sqxpush(gcb, op, AC_READ_INNER_RUN_RECORD);
        return lastrc;
      case AC_CHECK_INNER_REFILL:
        if (Count(in.pagecurr) > 0) {
          sqxpush(gcb, op, AC_PROCESS_NEXT_TUPLE_PAIR);
          sqxpush(gcb, op, AC_REWIND_OUTER_GROUP);
          sqxpush(gcb, op, AC_RESET_INNER_PAGE);
          return lastrc;
        }
        ac = AC_FIND_NEXT_TUPLE_PAIR;
        continue;
      case AC_NEXT_GROUP_PAIR:
        if (jt) jm->dirty = 0;
        if (o.brk_dtectd && in.brk_dtectd) {
          jm->state = ST_SEEK;
          char* p = sqxbr1(o.ctl);
          if (!p) {
            xpmlog(3, c.k.msg_reread);
            return SQX_RC_INTERNAL;
          }
          o.pagecurr = p;
          memcpy(p + 8, o.saved_buf, (size_t)o.bufsiz);
          memcpy(in.pagecurr + 8, in.saved_buf, (size_t)in.bufsiz);
          Point(c, 0, p + 8);
          Point(c, 1, in.pagecurr + 8);
          o.off = in.off = 8;
          ac = AC_COMPARE_HEADS;
          continue;
        }
        if (jt == 0 || (o.eof && in.eof)) return SQX_RC_EOF;
        if ((jt & 1) && o.eof) {
          jm->state = ST_DRAIN_INNER;
          Point(c, 1, in.saved_buf);
          Point(c, 0, o.mbuf);
          return Assemble(c, '1');
        }
        if ((jt & 2) && in.eof) {
          jm->state = ST_DRAIN_OUTER;
          Point(c, 0, o.saved_buf);
          Point(c, 1, in.mbuf);
          return Assemble(c, '1');
        }
        return SQX_RC_EOF;
      default:
        return Assert(__LINE__);
    }
  }
}

int32_t Getrec(Ctx& c, int32_t lastrc) {
  switch (c.jm->state) {
    case ST_PAIRING:
      return Machine(c, AC_FIND_NEXT_TUPLE_PAIR, lastrc);
    case ST_SEEK:
      return Machine(c, AC_READ_INNER_HEAD, lastrc);
    case ST_DRAIN_OUTER:
    case ST_DRAIN_INNER:
      return Machine(c, AC_READ_REMAINDER, lastrc);
    case ST_OUTER_UNMATCHED:
      return Machine(c, AC_SCAN_OUTER_UNMATCHED, lastrc);
    case ST_INNER_UNMATCHED:
    case ST_LAST_INNER_THEN_OUTER:
    case ST_LAST_INNER:
      return Machine(c, AC_SCAN_INNER_UNMATCHED, lastrc);
    case ST_INNER_HEAD_PADDED:
    case ST_OUTER_HEAD_PADDED:
      if (c.k.keyed) return Machine(c, AC_RESUME_SEEK, lastrc);
      break;
    default:
      break;
  }
  xpmlog(3, c.k.msg_state, (int)c.jm->state);
  return SQX_RC_INTERNAL;
}

// reopn: the step as just after open, both runs written again from page 1.
int32_t Reopen(Ctx& c, int32_t lastrc) {
  JM* jm = c.jm;
  jm->state = ST_SEEK;
  jm->resume = 0;
  jm->dirty = 0;
  for (int32_t w = 0; w < 2; ++w) {
    JMSTREAM& s = w == 0 ? jm->outer : jm->inner;
    s.first_rec = s.sort_step;
    s.eof = 0;
    s.off = 8;
    s.rec_i = s.grp_rec_i = 0;
    s.brk_dtectd = 0;
    char* p = s.ctl ? sqxbw1(s.ctl, s.ctlflags) : nullptr;
    if (!p) {
      xpmlog(3, c.k.msg_reopen);
      return c.k.rc_reopen;
    }
    s.pagecurr = p;
    SetCount(p, 0);
    Point(c, w, p + 8);
  }
  return lastrc;
}

}  // namespace

int32_t sqxjcond(SQSTEP* u, SQLOP* cond, bool resumed) {
  SQL_GCB* gcb = u->gcb;
  const int32_t saved = gcb->opt.ansimiss;
  gcb->opt.ansimiss = (u->joinflag & 8) ? 1 : 0;
  const int32_t rc = resumed ? sqxexpc(u) : sqxexpr(u, cond);
  gcb->opt.ansimiss = saved;
  return rc;
}

int32_t sqxjasm(SQLOP* op, SQSTEP* u, char from, bool conds, char* resume) {
  auto stop = [&](int32_t rc, char at) -> int32_t {
    if (rc == SQX_RC_SUSPEND) {
      *resume = at;
      return SQX_RC_SUSPEND;
    }
    *resume = 0;
    return SQX_RC_ERROR;
  };
  auto failed = [](int32_t rc) { return rc < 0 || rc == SQX_RC_SUSPEND; };
  int32_t rc;
  if (from <= '1' && failed(rc = sqxasgn(u, sqwget(op, 5)))) return stop(rc, '1');
  if (conds) {
    for (const char at : {'2', '3'}) {
      if (from > at) continue;
      // The join condition (child 3) first, then the residual one (2),
      // under the join's missing-value rule.
      rc = sqxjcond(u, sqwget(op, at == '2' ? 3 : 2), from == at);
      if (rc == 2) {
        *resume = 0;
        return 2;
      }
      if (failed(rc)) return stop(rc, at);
    }
  }
  if (failed(rc = sqxasgn(u, sqwget(op, 6)))) return stop(rc, '4');
  *resume = 0;
  return 0;
}

void openrf(const SQXJKIND& kind, SQL_GCB* gcb, JMSTREAM* s, SQLOP* srcpair, SQSTEP* u, SQSTEP* in,
            int32_t whichsrc, int32_t* lastrc) {
  auto* jm = static_cast<JM*>(u->stephook);
  if (!jm || !in || in->bufleng < 0) {
    *lastrc = Assert(__LINE__);
    return;
  }
  if (whichsrc == 1) {
    switch (u->joinflag & ~8) {
      case 0:
        jm->jointype = 0;
        break;
      case 1:
        jm->jointype = 1;
        break;
      case 2:
        jm->jointype = 3;
        break;
      default:
        // Checked in every build: a join flag that is no join kind must
        // not turn into an inner join.
        xpmlog(3, kind.msg_joinflag, (int)u->joinflag);
        *lastrc = SQX_RC_INTERNAL;
        return;
    }
  }
  int64_t len = in->bufleng + (Indicated(jm, whichsrc) ? 1 : 0);
  if (len == 0) len = 1;
  int64_t payload = 0;
  s->ctl = sqxbini(u, whichsrc == 0 ? kOuterPages : kInnerPages, &payload);
  if (!s->ctl) {
    *lastrc = SQX_RC_NOMEM;
    return;
  }
  s->ctlflags = 1;
  char* p = sqxbw1(s->ctl, 1);
  if (!p) {
    *lastrc = SQX_RC_NOMEM;
    return;
  }
  s->pagecurr = p;
  s->bufsiz = (len + 7) / 8 * 8;
  s->maxrecs = payload > 8 ? (payload - 8) / s->bufsiz : 0;
  if (s->maxrecs < 1) {
    if (kind.keyed)
      xpmlog(3, kind.msg_fit_outer, whichsrc == 0 ? "outer" : "inner");
    else
      xpmlog(3, whichsrc == 0 ? kind.msg_fit_outer : kind.msg_fit_inner, (long)(payload - 8));
    *lastrc = SQX_RC_INTERNAL;
    return;
  }
  s->bufallocs = 1;
  memset(p, 0, 8);
  if (kind.keyed) {
    s->grpbuf = static_cast<char*>(sqlmem(gcb, s->bufsiz, 0));
    s->saved_buf = static_cast<char*>(sqlmem(gcb, s->bufsiz, 0));
  }
  s->off = 8;
  s->step = in;
  const int32_t id = BufId(kind, u, whichsrc);
  jm->buf_id[whichsrc] = id;
  if (id < 0 || id >= SQX_NSOURCE) {
    *lastrc = Assert(__LINE__);
    return;
  }
  u->source[id] = in->buf = p + 8;
  SQLOP* node = sqwget(srcpair, whichsrc);
  if (kind.keyed && node && node->code == SQL_SORT) s->sort_step = s->first_rec = 1;
  if (whichsrc != 0) return;
  int32_t rc = 0;
  if (jm->jointype & 2) rc = get_mbuf(gcb, jm, 1);
  if (rc == 0 && (jm->jointype & 1)) rc = get_mbuf(gcb, jm, 0);
  if (rc != 0) {
    *lastrc = rc;
    return;
  }
  jm->state = ST_SEEK;
}

int32_t get_mbuf(SQL_GCB* gcb, JM* jm, int32_t mbufsrc) {
  JMSTREAM& s = mbufsrc == 0 ? jm->outer : jm->inner;
  s.mbuf = static_cast<char*>(sqlmem(gcb, s.bufsiz, SQL_MEM_MAYFAIL));
  if (!s.mbuf) return SQX_RC_NOMEM;
  if (sqxmbuf(s.mbuf, s.step->xsym, s.step->xsymn) != 0) return SQX_RC_ERROR;
  return 0;
}

void update_o_ptrs(JM* jm, SQSTEP* u, SQSTEP* outer) {
  JMSTREAM& o = jm->outer;
  char* at = o.pagecurr + o.off;
  u->source[jm->buf_id[0]] = at;
  outer->buf = at;
  ++o.rec_i;
  ++o.grp_rec_i;
  o.off += o.bufsiz;
}

void n_endof_orfpg(SQL_GCB* gcb, JM* jm, SQLOP* op) {
  JMSTREAM& in = jm->inner;
  in.grp_rec_i -= in.rec_i;
  in.rec_i = 0;
  in.off = 8;
  sqxpush(gcb, op, AC_PROCESS_NEXT_TUPLE_PAIR);
  sqxpush(gcb, op, AC_NEXT_OUTER_RECORD);
}

void free_all(JM* jm) {
  if (!jm) return;
  for (JMSTREAM* s : {&jm->inner, &jm->outer}) {
    if (s->ctl) sqxbtrm(s->ctl);
    s->ctl = nullptr;
    s->pagecurr = nullptr;
  }
}

int32_t sqxjrun(const SQXJKIND& kind, int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (!u || !u->gcb) return SQX_RC_INTERNAL;
  SQL_GCB* gcb = u->gcb;
  SQLOP* pair = sqwget(op, 1);
  SQLOP* outer = sqwget(pair, 0);
  SQLOP* inner = sqwget(pair, 1);
  if (!outer || !inner || !outer->nodeinfo || !inner->nodeinfo) return Assert(__LINE__);
  auto* jm = static_cast<JM*>(u->stephook);
  Ctx c{kind, op, u, gcb, jm, {outer, inner}, {BufId(kind, u, 0), BufId(kind, u, 1)}};
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      sqxpush(gcb, outer, SQX_INIT);
      sqxpush(gcb, inner, SQX_INIT);
      return lastrc;
    case SQX_OPEN:
      free_all(jm);
      u->stephook = sqlmem(gcb, sizeof(JM), 0);
      sqxpush(gcb, op, -29);
      sqxpush(gcb, outer, SQX_OPEN);
      sqxpush(gcb, op, -30);
      sqxpush(gcb, inner, SQX_OPEN);
      return lastrc;
    case -30:
    case -29:
      if (lastrc < 0) return lastrc;
      if (c.id[0] == c.id[1] || c.id[0] < 1 || c.id[1] < 1 || c.id[0] >= SQX_NSOURCE ||
          c.id[1] >= SQX_NSOURCE)
        return Assert(__LINE__);
      if (action == -30)
        openrf(kind, gcb, &jm->inner, pair, u, static_cast<SQSTEP*>(inner->nodeinfo), 1, &lastrc);
      else
        openrf(kind, gcb, &jm->outer, pair, u, static_cast<SQSTEP*>(outer->nodeinfo), 0, &lastrc);
      return lastrc;
    case SQX_GETREC:
      if (!jm || !jm->outer.ctl || !jm->inner.ctl) return Assert(__LINE__);
      return Getrec(c, lastrc);
    case SQX_CLOSE:
      if (kind.free_at_close) free_all(jm);
      sqxpush(gcb, outer, SQX_CLOSE);
      sqxpush(gcb, inner, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      free_all(jm);
      u->stephook = nullptr;
      return lastrc;
    case SQX_REOPN:
      sqxpush(gcb, outer, SQX_REOPN);
      sqxpush(gcb, inner, SQX_REOPN);
      u->eof = 0;
      return jm ? Reopen(c, lastrc) : lastrc;
    case SQX_SUBQR: {
      const char r = jm ? jm->resume : 0;
      // Checked in every build: an unknown resume point would go on in a
      // state nobody set up.
      if (r < '1' || r > '4') {
        xpmlog(3, kind.msg_resume, (int)(unsigned char)r);
        return SQX_RC_INTERNAL;
      }
      const int32_t rc = Assemble(c, r);
      return rc == 2 ? Machine(c, AC_FIND_NEXT_TUPLE_PAIR, lastrc) : rc;
    }
    default:
      if (action >= AC_FIND_NEXT_TUPLE_PAIR && action <= AC_NEXT_GROUP_PAIR && jm && jm->outer.ctl &&
          jm->inner.ctl)
        return Machine(c, action, lastrc);
      xpmout(3, kind.msg_action, (int)action);
      return lastrc;
  }
}
