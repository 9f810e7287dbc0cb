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

// What a step of the machine answers: the action to take next at once, or
// the answer that goes back to the dispatcher.
struct Next {
  bool go;
  int32_t v;
};
Next Go(int32_t ac) { return {true, ac}; }
Next Done(int32_t rc) { return {false, rc}; }

// Reads the next row of a run as Read does; a table scan's getrec (or a
// frameless filter's) that the dispatcher would run at once (sqxdirect)
// runs here instead, and the machine goes on at `cont` with its answer in
// *lastrc: a row of a run costs no frames.  A negative answer ends the
// action, as it would have ended the dispatch; a child that saw the
// interrupt (SQX_RC_LATER) answered nothing, and the frames are pushed.
Next ReadNow(Ctx& c, int32_t which, int32_t cont, int32_t* lastrc) {
  const JMSTREAM& s = which == 0 ? c.jm->outer : c.jm->inner;
  if ((c.k.keyed && s.sort_step) || !sqxdirect(c.gcb, c.node[which], SQX_GETREC))
    return Done(Read(c, which, cont));
  const int32_t rc = sqxcall(c.gcb, c.node[which], SQX_GETREC, 0);
  if (rc == SQX_RC_LATER) {
    sqxpush(c.gcb, c.op, cont);
    sqxpush(c.gcb, c.node[which], SQX_GETREC);
    return Done(0);
  }
  if (rc < 0) return Done(rc);
  *lastrc = rc;
  return Go(cont);
}

// The next record of a run is read at once when the dispatcher would run
// its frame at once (no dispatch trace, no LOOPS limit, no interrupt
// asked), else through that frame.
Next ReadNext(Ctx& c, int32_t ac) {
  if (sqxrunnable(c.gcb)) return Go(ac);
  sqxpush(c.gcb, c.op, ac);
  return Done(0);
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

// Points the outer run at its page 1 again, for reading; false (said)
// when the page cannot be read.
bool OuterPage1(Ctx& c) {
  char* p = sqxbr1(c.jm->outer.ctl);
  if (!p) {
    xpmlog(3, c.k.msg_reread);
    return false;
  }
  c.jm->outer.pagecurr = p;
  return true;
}

// The outer group is read: the run is finished and read from page 1.
int32_t EndOuterRun(Ctx& c) {
  JMSTREAM& o = c.jm->outer;
  sqxbwrt(o.ctl);
  sqxbwfn(o.ctl);
  return OuterPage1(c) ? 0 : SQX_RC_INTERNAL;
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

// Looks for the next pair of the current pages; when a page or a group is
// used up, turns to the next outer page, the inner refill, the inner
// group's unmatched rows or the next group pair.
Next FindNextPair(Ctx& c, int32_t lastrc) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  JMSTREAM& in = jm->inner;
  const int32_t jt = jm->jointype;
  const int64_t ocount = Count(o.pagecurr), icount = Count(in.pagecurr);
  const bool ofin = o.grp_rec_i == o.grprecs && (o.brk_dtectd || o.eof);
  const bool ifin = in.grp_rec_i == in.grprecs && (in.brk_dtectd || in.eof);
  if (!ifin && in.rec_i != icount) return Go(AC_PROCESS_NEXT_TUPLE_PAIR);
  if (o.rec_i < ocount) {
    n_endof_orfpg(c.gcb, jm, c.op);
    return Done(lastrc);
  }
  if (!ofin) return Go(AC_NEXT_OUTER_RUN_PAGE);
  if (ifin) {
    if (jt == 0) return Go(AC_NEXT_GROUP_PAIR);
    Clean(c);
    jm->state = (jt & 2) ? ST_LAST_INNER_THEN_OUTER : ST_LAST_INNER;
    sqxpush(c.gcb, c.op, AC_START_INNER_UNMATCHED);
    return Done(lastrc);
  }
  if (!(jt & 1)) return Go(AC_REFILL_INNER_RUN);
  Clean(c);
  jm->state = ST_INNER_UNMATCHED;
  o.saved_src = c.u->source[c.id[0]];
  c.u->source[c.id[0]] = o.mbuf;
  in.off = 8;
  return Go(AC_SCAN_INNER_UNMATCHED);
}

// Takes the next inner row of the page (when pairing) and assembles the
// output row; a dropped pair goes on looking.
Next ProcessPair(Ctx& c) {
  JM* jm = c.jm;
  JMSTREAM& in = jm->inner;
  if (jm->state == ST_PAIRING) {
    if (jm->outer.rec_i == 0) update_o_ptrs(jm, c.u, jm->outer.step);
    Point(c, 1, in.pagecurr + in.off);
    ++in.rec_i;
    ++in.grp_rec_i;
    in.off += in.bufsiz;
  }
  const int32_t rc = Assemble(c, '1');
  if (rc != 2) return Done(rc);
  return Go(AC_FIND_NEXT_TUPLE_PAIR);
}

// Turns to the next page of the outer run and scans the inner page again
// against it.
Next NextOuterRunPage(Ctx& c, int32_t lastrc) {
  JMSTREAM& o = c.jm->outer;
  Clean(c);
  char* p = sqxbrnx(o.ctl);
  if (!p || Count(p) <= 0) {
    xpmlog(3, c.k.msg_nextpage);
    return Done(SQX_RC_INTERNAL);
  }
  o.pagecurr = p;
  sqxpush(c.gcb, c.op, AC_PROCESS_NEXT_TUPLE_PAIR);
  sqxpush(c.gcb, c.op, AC_RESET_OUTER_PAGE);
  sqxpush(c.gcb, c.op, AC_REWIND_INNER_PAGE);
  return Done(lastrc);
}

// Keeps the outer row just read in the run while it belongs to the group,
// opening the run's next page when one is full, and reads on.
Next StoreOuterRunRecord(Ctx& c, int32_t lastrc) {
  JMSTREAM& o = c.jm->outer;
  if (lastrc == SQX_RC_EOF) {
    o.eof = 1;
    return Done(EndOuterRun(c));
  }
  if (lastrc != 0) return Done(lastrc);
  if (!SameGroup(c, 0)) {
    memcpy(o.saved_buf, o.pagecurr + o.off, (size_t)o.bufsiz);
    o.brk_dtectd = 1;
    return Done(EndOuterRun(c));
  }
  Keep(c, o, 0);
  if (Count(o.pagecurr) >= o.maxrecs) {
    sqxbwrt(o.ctl);
    char* p = sqxbwnx(o.ctl);
    if (!p) {
      xpmlog(3, c.k.msg_wrnext);
      return Done(SQX_RC_ERROR);
    }
    o.pagecurr = p;
    o.off = 8;
    ++o.bufallocs;
    memset(p, 0, 8);
  }
  return ReadNext(c, AC_READ_OUTER_RUN_RECORD);
}

// Keeps the inner row just read on the page while it belongs to the group,
// and reads on.
Next StoreInnerRunRecord(Ctx& c, int32_t lastrc) {
  JMSTREAM& in = c.jm->inner;
  if (lastrc == SQX_RC_EOF) {
    in.eof = 1;
    return Done(0);
  }
  if (lastrc != 0) return Done(lastrc);
  if (!SameGroup(c, 1)) {
    memcpy(in.saved_buf, in.pagecurr + in.off, (size_t)in.bufsiz);
    in.brk_dtectd = 1;
    return Done(0);
  }
  Keep(c, in, 1);
  return ReadNext(c, AC_READ_INNER_RUN_RECORD);
}

// The inner head is read: reads the outer head, or at the inner end drains
// the outer input (a left join) with the inner row padded.
Next CheckInnerHead(Ctx& c, int32_t& lastrc) {
  JM* jm = c.jm;
  jm->inner.lastrc = lastrc;
  if (lastrc == 0) return Done(Read(c, 0, AC_CHECK_OUTER_HEAD));
  if (lastrc != SQX_RC_EOF || !(jm->jointype & 2)) return Done(lastrc);
  jm->state = ST_DRAIN_OUTER;
  Point(c, 1, jm->inner.mbuf);
  lastrc = 0;
  return Go(AC_READ_REMAINDER);
}

// A head was read anew (`which` 0 the outer, 1 the inner): compares the
// heads, or at the input's end drains the other input with this one
// padded.
Next HeadAdvanced(Ctx& c, int32_t which, int32_t lastrc) {
  JM* jm = c.jm;
  if (lastrc == 0) return Go(AC_COMPARE_HEADS);
  if (lastrc != SQX_RC_EOF || !(jm->jointype & (which == 0 ? 1 : 2))) return Done(lastrc);
  jm->state = which == 0 ? ST_DRAIN_INNER : ST_DRAIN_OUTER;
  Point(c, which, which == 0 ? jm->outer.mbuf : jm->inner.mbuf);
  return Done(Assemble(c, '1'));
}

// Compares the two heads: the lower one is passed (padded when its side
// keeps unmatched rows); equal heads start a group pair.
Next CompareHeads(Ctx& c, int32_t lastrc) {
  JM* jm = c.jm;
  SQSTEP* u = c.u;
  const int32_t jt = jm->jointype;
  const int32_t cmp = c.k.keyed ? joincomp(u) : 0;
  if (cmp < 0) {
    if (!(jt & 2)) return Done(Read(c, 0, AC_OUTER_HEAD_ADVANCED));
    jm->state = ST_OUTER_HEAD_PADDED;
    jm->inner.saved_src = u->source[c.id[1]];
    Point(c, 1, jm->inner.mbuf);
    return Done(Assemble(c, '1'));
  }
  if (cmp > 0) {
    if (!(jt & 1)) return Done(Read(c, 1, AC_INNER_HEAD_ADVANCED));
    jm->state = ST_INNER_HEAD_PADDED;
    jm->outer.saved_src = u->source[c.id[0]];
    Point(c, 0, jm->outer.mbuf);
    return Done(Assemble(c, '1'));
  }
  sqxpush(c.gcb, c.op, AC_BEGIN_PAIRING);
  sqxpush(c.gcb, c.op, AC_REWIND_INNER_GROUP);
  sqxpush(c.gcb, c.op, AC_REWIND_OUTER_GROUP);
  sqxpush(c.gcb, c.op, AC_START_GROUP_PAIR);
  return Done(lastrc);
}

// After a padded head row: puts the other input's row back and reads past
// the padded head.
Next ResumeSeek(Ctx& c) {
  JM* jm = c.jm;
  if (jm->state == ST_INNER_HEAD_PADDED) {
    Point(c, 0, jm->outer.saved_src);
    jm->state = ST_SEEK;
    return Done(Read(c, 1, AC_INNER_HEAD_ADVANCED));
  }
  if (jm->state == ST_OUTER_HEAD_PADDED) {
    Point(c, 1, jm->inner.saved_src);
    jm->state = ST_SEEK;
    return Done(Read(c, 0, AC_OUTER_HEAD_ADVANCED));
  }
  return Done(Assert(__LINE__));
}

// Starts both runs of a group pair with their heads as first records and
// reads the rest of both groups.
Next StartGroupPair(Ctx& c, int32_t lastrc) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  char* p = sqxbw1(o.ctl, o.ctlflags);
  if (!p) {
    xpmlog(3, c.k.msg_restart);
    return Done(SQX_RC_INTERNAL);
  }
  o.pagecurr = p;
  // The outer head lies in slot 0 of page 1, which is always the first
  // memory page.
  if (c.u->source[c.id[0]] != p + 8) return Done(Assert(__LINE__));
  jm->dirty = 0;
  for (int32_t w = 0; w < 2; ++w) {
    JMSTREAM& s = w == 0 ? o : jm->inner;
    char* head = s.pagecurr + 8;
    if (Indicated(jm, w)) head[s.step->bufleng] = 0;
    if (s.grpbuf) memcpy(s.grpbuf, head, (size_t)s.bufsiz);
    SetCount(s.pagecurr, 1);
    s.grprecs = 1;
    s.off = s.bufsiz + 8;
    s.brk_dtectd = 0;
  }
  sqxpush(c.gcb, c.op, AC_READ_INNER_RUN_RECORD);
  sqxpush(c.gcb, c.op, AC_READ_OUTER_RUN_RECORD);
  return Done(lastrc);
}

// Reads the outer run again from page 1 (`group`: from the group's first
// record too).
Next RereadOuterRun(Ctx& c, bool group, int32_t lastrc) {
  JMSTREAM& o = c.jm->outer;
  if (group) o.grp_rec_i = 0;
  if (!OuterPage1(c)) return Done(SQX_RC_INTERNAL);
  o.off = 8;
  o.rec_i = 0;
  return Done(lastrc);
}

// Starts the scan of the outer group's unmatched rows, the inner row
// padded.
Next StartOuterUnmatched(Ctx& c) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  jm->inner.saved_src = c.u->source[c.id[1]];
  c.u->source[c.id[1]] = jm->inner.mbuf;
  o.off = 8;
  jm->state = ST_OUTER_UNMATCHED;
  if (!OuterPage1(c)) return Done(SQX_RC_INTERNAL);
  return Go(AC_SCAN_OUTER_UNMATCHED);
}

// Sends the next unmatched row of the outer run, page by page; at its end
// the next group pair follows.
Next ScanOuterUnmatched(Ctx& c, int32_t lastrc) {
  JMSTREAM& o = c.jm->outer;
  for (;;) {
    for (int32_t n = Count(o.pagecurr); n > 0;) {
      char* slot = o.pagecurr + o.off;
      o.off += o.bufsiz;
      SetCount(o.pagecurr, --n);
      if (slot[o.step->bufleng] == 0) {
        Point(c, 0, slot);
        return Done(Assemble(c, '1'));
      }
    }
    o.grprecs = o.grprecs > o.maxrecs ? o.grprecs - o.maxrecs : 0;
    if (o.grprecs <= 0) break;
    char* p = sqxbrnx(o.ctl);
    if (!p) {
      xpmlog(3, c.k.msg_scanpage);
      return Done(SQX_RC_INTERNAL);
    }
    o.pagecurr = p;
    o.off = 8;
  }
  sqxpush(c.gcb, c.op, AC_NEXT_GROUP_PAIR);
  sqxpush(c.gcb, c.op, AC_RESTORE_INNER_SOURCE);
  return Done(lastrc);
}

// Sends the next unmatched row of the inner page; at its end goes on as
// the state says: pairing with a refill, the next group pair or the outer
// group's unmatched rows.
Next ScanInnerUnmatched(Ctx& c, int32_t lastrc) {
  JM* jm = c.jm;
  JMSTREAM& in = jm->inner;
  for (int32_t n = Count(in.pagecurr); n > 0;) {
    char* slot = in.pagecurr + in.off;
    in.off += in.bufsiz;
    SetCount(in.pagecurr, --n);
    if (slot[in.step->bufleng] == 0) {
      Point(c, 1, slot);
      return Done(Assemble(c, '1'));
    }
  }
  if (jm->state == ST_INNER_UNMATCHED) {
    jm->state = ST_PAIRING;
    sqxpush(c.gcb, c.op, AC_REFILL_INNER_RUN);
  } else if (jm->state == ST_LAST_INNER) {
    sqxpush(c.gcb, c.op, AC_NEXT_GROUP_PAIR);
  } else if (jm->state == ST_LAST_INNER_THEN_OUTER) {
    sqxpush(c.gcb, c.op, AC_START_OUTER_UNMATCHED);
  } else {
    return Done(Assert(__LINE__));
  }
  sqxpush(c.gcb, c.op, AC_RESTORE_OUTER_SOURCE);
  return Done(lastrc);
}

// The refilled inner page: pairs it with the whole outer group again, or
// looks on when it stayed empty.
Next CheckInnerRefill(Ctx& c, int32_t lastrc) {
  if (Count(c.jm->inner.pagecurr) > 0) {
    sqxpush(c.gcb, c.op, AC_PROCESS_NEXT_TUPLE_PAIR);
    sqxpush(c.gcb, c.op, AC_REWIND_OUTER_GROUP);
    sqxpush(c.gcb, c.op, AC_RESET_INNER_PAGE);
    return Done(lastrc);
  }
  return Go(AC_FIND_NEXT_TUPLE_PAIR);
}

// A group pair is done: compares the two rows that broke the groups, or
// drains what is left of the one input that has rows, or ends.
Next NextGroupPair(Ctx& c) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  JMSTREAM& in = jm->inner;
  const int32_t jt = jm->jointype;
  if (jt) jm->dirty = 0;
  if (o.brk_dtectd && in.brk_dtectd) {
    jm->state = ST_SEEK;
    if (!OuterPage1(c)) return Done(SQX_RC_INTERNAL);
    char* p = o.pagecurr;
    memcpy(p + 8, o.saved_buf, (size_t)o.bufsiz);
    memcpy(in.pagecurr + 8, in.saved_buf, (size_t)in.bufsiz);
    Point(c, 0, p + 8);
    Point(c, 1, in.pagecurr + 8);
    o.off = in.off = 8;
    return Go(AC_COMPARE_HEADS);
  }
  if (jt == 0 || (o.eof && in.eof)) return Done(SQX_RC_EOF);
  if ((jt & 1) && o.eof) {
    jm->state = ST_DRAIN_INNER;
    Point(c, 1, in.saved_buf);
    Point(c, 0, o.mbuf);
    return Done(Assemble(c, '1'));
  }
  if ((jt & 2) && in.eof) {
    jm->state = ST_DRAIN_OUTER;
    Point(c, 0, o.saved_buf);
    Point(c, 1, in.mbuf);
    return Done(Assemble(c, '1'));
  }
  return Done(SQX_RC_EOF);
}

// Runs action `ac` and the actions it goes on to at once.
int32_t Machine(Ctx& c, int32_t ac, int32_t lastrc) {
  JM* jm = c.jm;
  JMSTREAM& o = jm->outer;
  JMSTREAM& in = jm->inner;
  for (;;) {
    Next n;
    switch (ac) {
      case AC_FIND_NEXT_TUPLE_PAIR:
        n = FindNextPair(c, lastrc);
        break;
      case AC_PROCESS_NEXT_TUPLE_PAIR:
        n = ProcessPair(c);
        break;
      case AC_NEXT_OUTER_RUN_PAGE:
        n = NextOuterRunPage(c, lastrc);
        break;
      case AC_READ_OUTER_RUN_RECORD:
        if (Count(o.pagecurr) >= o.maxrecs) return Assert(__LINE__);
        Point(c, 0, o.pagecurr + o.off);
        n = ReadNow(c, 0, AC_STORE_OUTER_RUN_RECORD, &lastrc);
        break;
      case AC_STORE_OUTER_RUN_RECORD:
        n = StoreOuterRunRecord(c, lastrc);
        break;
      case AC_READ_INNER_RUN_RECORD:
        if (in.eof || in.brk_dtectd || Count(in.pagecurr) >= in.maxrecs) return lastrc;
        Point(c, 1, in.pagecurr + in.off);
        n = ReadNow(c, 1, AC_STORE_INNER_RUN_RECORD, &lastrc);
        break;
      case AC_STORE_INNER_RUN_RECORD:
        n = StoreInnerRunRecord(c, lastrc);
        break;
      case AC_READ_INNER_HEAD:
        return Read(c, 1, AC_CHECK_INNER_HEAD);
      case AC_CHECK_INNER_HEAD:
        n = CheckInnerHead(c, lastrc);
        break;
      case AC_CHECK_OUTER_HEAD:
        o.lastrc = lastrc;
        n = HeadAdvanced(c, 0, lastrc);
        break;
      case AC_OUTER_HEAD_ADVANCED:
        n = HeadAdvanced(c, 0, lastrc);
        break;
      case AC_INNER_HEAD_ADVANCED:
        n = HeadAdvanced(c, 1, lastrc);
        break;
      case AC_COMPARE_HEADS:
        n = CompareHeads(c, lastrc);
        break;
      case AC_RESUME_SEEK:
        n = ResumeSeek(c);
        break;
      case AC_START_GROUP_PAIR:
        n = StartGroupPair(c, lastrc);
        break;
      case AC_REWIND_OUTER_GROUP:
      case AC_REREAD_OUTER_RUN:
        n = RereadOuterRun(c, ac == AC_REWIND_OUTER_GROUP, lastrc);
        break;
      case AC_RESET_OUTER_PAGE:
        o.off = 8;
        o.rec_i = 0;
        return lastrc;
      case AC_REWIND_INNER_GROUP:
        in.grp_rec_i = 0;
        n = Go(AC_RESET_INNER_PAGE);
        break;
      case AC_REWIND_INNER_PAGE:
        in.grp_rec_i -= in.rec_i;
        [[fallthrough]];
      case AC_RESET_INNER_PAGE:
        in.off = 8;
        in.rec_i = 0;
        return lastrc;
      case AC_NEXT_OUTER_RECORD:
        update_o_ptrs(jm, c.u, o.step);
        return lastrc;
      case AC_BEGIN_PAIRING:
        jm->state = ST_PAIRING;
        n = Go(AC_FIND_NEXT_TUPLE_PAIR);
        break;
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
      case AC_START_OUTER_UNMATCHED:
        n = StartOuterUnmatched(c);
        break;
      case AC_START_INNER_UNMATCHED:
        o.saved_src = c.u->source[c.id[0]];
        c.u->source[c.id[0]] = o.mbuf;
        in.off = 8;
        n = Go(AC_SCAN_INNER_UNMATCHED);
        break;
      case AC_SCAN_OUTER_UNMATCHED:
        n = ScanOuterUnmatched(c, lastrc);
        break;
      case AC_SCAN_INNER_UNMATCHED:
        n = ScanInnerUnmatched(c, lastrc);
        break;
      case AC_REFILL_INNER_RUN:
        SetCount(in.pagecurr, 0);
        in.off = 8;
        sqxpush(c.gcb, c.op, AC_CHECK_INNER_REFILL);
        sqxpush(c.gcb, c.op, AC_READ_INNER_RUN_RECORD);
        return lastrc;
      case AC_CHECK_INNER_REFILL:
        n = CheckInnerRefill(c, lastrc);
        break;
      case AC_NEXT_GROUP_PAIR:
        n = NextGroupPair(c);
        break;
      default:
        return Assert(__LINE__);
    }
    if (!n.go) return n.v;
    ac = n.v;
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
