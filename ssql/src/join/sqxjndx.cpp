// The index join step (see sqxjndx.h).
#include "sqxjndx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlds.h"
#include "sqryxut.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxjoin.h"
#include "sqxlmap.h"
#include "sqxsrc.h"
#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr uint64_t kOptOuterSort = 0x100000;  // OUTRSRTJNDX
constexpr uint64_t kDbgPlan = 0x20;           // _PLAN

// Internal actions: after the outer read, after the inner scan prepared
// keyed access, after it positioned its index, after an inner read.
constexpr int32_t AC_OUTER_READ = -SQX_GETREC;
constexpr int32_t AC_PREPARED = SQX_JNDX_NOBS;
constexpr int32_t AC_POSITIONED = SQX_JNDX_FIRST;
constexpr int32_t AC_INNER_READ = SQX_JNDX_INNER;

int32_t Assert(int line) {
  xpslog("Assertion failed: %s line %d", "sqxjndx", line);
  return SQX_RC_INTERNAL;
}

using Call = SQXCALL;

struct Ctx {
  SQLOP* op;
  SQSTEP* u;
  SQL_GCB* gcb;
  JNDX* j;
  SQLOP* outer;
  SQLOP* inner;
  SQSTEP* ou;
  SQSTEP* iu;
  Call next;
};

// Asks for `kid`'s `action` and then this step's `then`: the row actions
// answer this instead of pushing the two frames, and Rows runs the pair.
int32_t Ask(Ctx& c, SQLOP* kid, int32_t action, int32_t then) {
  c.next = Call{kid, action, then};
  return 0;
}

void PointInner(Ctx& c, char* at) { c.u->source[2] = c.iu->buf = at; }

// The open table of a table leaf, or of the leaf under a scan node.
SQLDS* OpenTable(SQLOP* t) {
  if (t && t->code == SQL_SRC) t = sqwget(t, 1);
  if (!t || t->code != SQL_TABL || !t->u.tleaf.ds || !t->u.tleaf.ds->fid) return nullptr;
  return t->u.tleaf.ds;
}

// An inner table of at most this many rows is probed in any key order
// without a file read or a descent per probe, and without many cache
// misses: its index keeps the answers of the keys probed before and its
// reader the pages of rows it read, both small.  (A larger one probed out
// of order misses the caches on every probe: sorting the outer rows pays.)
constexpr int64_t kSmallInnerRows = 32768;

// An inner table is read into memory once its probes reach a quarter of
// its rows (the inner scan makes the map, sqxsrc.cpp): one read of the
// table in index order then stands for the descent and row read of every
// probe after it, which the quarter already made up for.  The map keeps
// only the rows passing the inner WHERE, at most this many bytes of them;
// one that would grow beyond is given up during the read and the probes
// stay with the index.  (16 MiB holds a table of 200,000 rows of about 30
// bytes whole; at 4 MiB such a map was given up after reading half of
// it.)  A table of more than this many rows is not read: a read given up
// at the byte bound would be long.
constexpr int64_t kInnerMapBound = 16 << 20;
constexpr int64_t kInnerMapRows = 1 << 22;

// Probes out of key order into an inner table whose map would hold it
// whole have the map made after this share of the inner rows' probes
// instead of the quarter, when the planner expects at least as many outer
// rows as the inner table holds (sixteen times the quarter): each probe
// before the map costs a descent and a row read from a page not read yet,
// which a profile of the order lines of the star query probing their
// parts (60,000 rows, the lines in order of their orders) put at about 75
// rows of the map's read (an earlier one, of orders of a year probing
// their customers, at ten or more), and an estimate that proves too high
// costs no more than those probes and one read of the table (EarlyMapPays).
constexpr int64_t kEarlyMapShare = 64;

std::atomic<int32_t> gMapMode{SQX_JNDX_MAP_AUTO};
std::atomic<int64_t> gMapBound{0};
std::atomic<int64_t> gMapRows{0};

bool EarlyMapPays(const Ctx& c);

// Whether and when the inner scan makes the map, from the inner row count
// and the outer input's estimated rows.
void PlanInnerMap(Ctx& c) {
  SQXLKUP* lk = c.j->lookup;
  lk->lmapfrom = 0;
  const int32_t mode = gMapMode.load(std::memory_order_relaxed);
  const int64_t n = c.j->nlobs;
  const int64_t rows = gMapRows.load(std::memory_order_relaxed);
  if (mode == SQX_JNDX_MAP_NEVER || n <= 0 || n > (rows > 0 ? rows : kInnerMapRows)) return;
  lk->lmapfrom = mode == SQX_JNDX_MAP_FIRST ? 1 : n / 4 + 1;
  lk->lmapcap = n;
  const int64_t bound = gMapBound.load(std::memory_order_relaxed);
  lk->lmapbound = bound > 0 ? bound : kInnerMapBound;
  if (mode == SQX_JNDX_MAP_AUTO && EarlyMapPays(c)) lk->lmapfrom = n / kEarlyMapShare + 1;
}

// The map of a run is dropped when the step is reopened or closed: the
// inner table's WHERE may hold values of an enclosing query.
void DropInnerMap(SQL_GCB* gcb, SQXLKUP* lk) {
  if (!lk) return;
  sqxlmapdrop(gcb, lk);
  lk->probes = 0;
}

// The inner row count above which the outer rows are sorted (test hook;
// 0: kSmallInnerRows).
std::atomic<int64_t> gSortAbove{0};

// The table whose row order the outer input delivers: the table under the
// input itself or, when the input is an index join, the table under that
// join's outer input (an index join hands its rows out in its outer rows'
// order), and so on down.  *`passed` gets the largest inner row count of
// the index joins looked through (0 when none): each of them may have
// asked that table for the order of its own join column already.
SQLDS* OrderedTable(SQLOP* input, int64_t* passed) {
  *passed = 0;
  for (int32_t depth = 0; input && depth < 64; ++depth) {
    if (SQLDS* ds = OpenTable(sqwget(input, 1))) return ds;
    auto* s = static_cast<SQSTEP*>(input->nodeinfo);
    auto* nested = s && s->fun == &sqxjndx ? static_cast<JNDX*>(s->stephook) : nullptr;
    if (!nested) return nullptr;
    if (nested->nlobs > *passed) *passed = nested->nlobs;
    input = sqwget(sqwget(input, 1), 0);
  }
  return nullptr;
}

// Whether the inner table's map (PlanInnerMap) would hold all its rows
// within the bound: then the probes past the quarter answer from memory in
// any key order, and those before it are fewer than a quarter of the inner
// rows.
bool InnerMapHoldsAll(const Ctx& c) {
  const SQXLKUP* lk = c.j->lookup;
  if (!lk || lk->lmapfrom <= 0 || lk->keyparts != 1 || !lk->keyptr || !lk->perm || !lk->jcc) return false;
  // The key the map is made of: a column that is the index's key as it
  // stands (the inner scan makes no map otherwise).
  const int32_t pair = lk->perm[0].argid;
  const SQLSYMLF* col = pair >= 0 && pair < lk->jcc->cnt && lk->jcc->inner_cd ? lk->jcc->inner_cd[pair] : nullptr;
  if (!col || !col->sym || col->sym->symtype != SQL_SYM_VAR || col->d.leng != (int64_t)lk->keyptr->keylen)
    return false;
  const int64_t bytes = sqxlmapbytes(c.j->nlobs, c.iu->bufleng, (int32_t)lk->keyptr->keylen);
  return bytes >= 0 && bytes <= lk->lmapbound;
}

// Whether the table's rows are stored in ascending order of column `var`
// by the sort order it keeps: one checked when it was recorded (flag 2:
// made by a sort, not merely declared), led by the column, in the default
// collation (the index's own order of character keys).
bool StoredInOrderOf(const SQLDS* ds, int32_t var) {
  const XO_SORT_ORDER* so = ds->sort_order;
  if (!(ds->flags & SQL_DSF_SORTED) || !(ds->flags & SQL_DSF_SORTB) || !so || so->count < 1 || !so->list)
    return false;
  for (char ch : so->collate)
    if (ch != ' ' && ch != '\0') return false;
  return static_cast<const int32_t*>(so->list)[0] == var;
}

// The column of table `ds` that index join `op`'s single equality takes
// from the outer row (through an assignment), or null.
SQLSYM* JoinColumnOf(SQLOP* op, const SQLDS* ds) {
  SQLOP* eq = sqwget(op, 3);
  if (!ds || !eq || eq->code != SQL_CEQ || eq->u.node.narg != 2) return nullptr;
  for (int32_t k = 0; k < 2; ++k) {
    SQLOP* o = sqwget(eq, k);
    if (!o || o->code != SQL_SYM || !o->u.symleaf.sym) continue;
    SQLSYM* sym = o->u.symleaf.sym;
    SQLOP* via = nullptr;
    if (sym->symtype == SQL_SYM_ASGN && sqlresolve_asgn(sym, &via, &sym) != 1) continue;
    if (sym->symtype == SQL_SYM_VAR && sym->u.var.ds == ds) return sym;
  }
  return nullptr;
}

// The column of table `ds` that this join's equality takes from the outer
// row, or null.
SQLSYM* OuterJoinColumn(const Ctx& c, const SQLDS* ds) { return JoinColumnOf(c.op, ds); }

// Whether an index join below, in the chain the outer rows come through
// (OrderedTable's), may have asked table `ds` for its rows in the order of
// column `var`: one whose equality takes that column from the table, or
// one whose column cannot be told.  A join below asks only for its own
// join column; another column's order leaves this join's probes in no
// order of its key.
bool OrderAskedBelow(SQLOP* input, const SQLDS* ds, int32_t var) {
  for (int32_t depth = 0; input && depth < 64; ++depth) {
    if (OpenTable(sqwget(input, 1))) return false;
    auto* s = static_cast<SQSTEP*>(input->nodeinfo);
    if (!s || s->fun != &sqxjndx || !s->stephook) return true;
    const SQLSYM* col = JoinColumnOf(input, ds);
    if (!col || col->var == var) return true;
    input = sqwget(sqwget(input, 1), 0);
  }
  return true;
}

// Whether the map is made early (kEarlyMapShare): the map would hold the
// whole inner table, the planner expects at least as many outer rows as it
// holds, and they come in the order a table is read in (no index join
// below that may have asked it for the order of this join's column) by a
// join column the table is not recorded as stored in the order of, so
// that the probes land anywhere in the inner index.  Probes in key order (from a table stored by the
// column, or from a step whose order is not known, a hash join's say)
// find their pages in the cache and wait for the quarter.
bool EarlyMapPays(const Ctx& c) {
  if (!(c.ou->nobs >= (double)c.j->nlobs) || !InnerMapHoldsAll(c)) return false;
  int64_t passed = 0;
  const SQLDS* ds = OrderedTable(c.outer, &passed);
  const SQLSYM* col = OuterJoinColumn(c, ds);
  if (!col || (passed > 0 && OrderAskedBelow(c.outer, ds, col->var))) return false;
  return !StoredInOrderOf(ds, col->var);
}

// With OUTRSRTJNDX the outer table is asked for its rows in the order of
// its join column, so that the probes come in key order; not when the
// inner table is known to be small, or is to be answered from memory,
// where the order gains nothing that pays for sorting the outer rows.  A
// refusal changes nothing.
// The outer input may be a chain of index joins over that table (which is
// then opened, and may have been ordered, by the joins below): the order
// goes to this join's column only when its inner table has more rows than
// every inner table below, whose probes then come in any order: a large
// index probed in key order reads each of its pages once, a smaller one
// keeps more of its pages in the cache.
// A table stored in the order of the join column (StoredInOrderOf) is not
// sorted: its rows already come in that order as they are read, once any
// order a join below asked for is withdrawn.
void OuterSort(Ctx& c) {
  if (!(c.gcb->opt.opt & kOptOuterSort)) return;
  const int64_t above = gSortAbove.load(std::memory_order_relaxed);
  if (c.j->nlobs <= (above > 0 ? above : kSmallInnerRows) || InnerMapHoldsAll(c)) return;
  int64_t passed = 0;
  SQLDS* ds = OrderedTable(c.outer, &passed);
  if (passed >= c.j->nlobs) return;
  const SQLSYM* sym = OuterJoinColumn(c, ds);
  if (!sym) return;
  int32_t var = sym->var, answer = 0;
  if (StoredInOrderOf(ds, var)) {
    if (passed > 0 && xoordr(static_cast<XO_FID*>(ds->fid), 6, 0, nullptr, &answer) != 0) return;
    if ((c.gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(c.gcb, "plan$")))
      xpslog("%3zRYXO Outer join table %*s is stored in the order of var %*s", (int)ds->memlen, ds->mem,
             (int)sym->namelen, sym->name);
    return;
  }
  if (xoordr(static_cast<XO_FID*>(ds->fid), 6, 1, &var, &answer) != 0) return;
  if ((c.gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(c.gcb, "plan$")))
    xpslog("%3zRYXO Implicit Sort of outer join table %*s by var %*s", (int)ds->memlen, ds->mem,
           (int)sym->namelen, sym->name);
}

// A row buffer of `len` bytes for an input.
char* RowBuf(SQL_GCB* gcb, int64_t len) { return static_cast<char*>(sqlmem(gcb, len > 0 ? len : 8, 0)); }

// After open: row buffers, the padding row, the outer key columns'
// addresses, then the inner scan prepares keyed access (and the outer
// rows' order is asked for after it).
int32_t Prepare(Ctx& c, int32_t lastrc) {
  JNDX* j = c.j;
  SQXLKUP* lk = j->lookup;
  SQXJCC* jcc = c.u->jcc;
  if (!lk || !jcc || lk->keyparts < 1 || !lk->perm || !jcc->outer_cd) return Assert(__LINE__);
  c.u->source[1] = c.ou->buf = RowBuf(c.gcb, c.ou->bufleng);
  PointInner(c, RowBuf(c.gcb, c.iu->bufleng));
  j->one_sided_oj = c.u->joinflag & 1;
  if (j->one_sided_oj) {
    j->mbuf = RowBuf(c.gcb, c.iu->bufleng);
    if (sqxmbuf(j->mbuf, c.iu->xsym, c.iu->xsymn) != 0) return SQX_RC_ERROR;
    j->orig_inner_buf = c.iu->buf;
  }
  j->state = 1;
  if (!lk->outer_vaddr)
    lk->outer_vaddr = static_cast<char**>(sqlmem(c.gcb, (int64_t)lk->keyparts * (int64_t)sizeof(char*), 0));
  for (int32_t i = 0; i < lk->keyparts; ++i) {
    const int32_t pair = lk->perm[i].argid;
    if (pair < 0 || pair >= jcc->cnt || !jcc->outer_cd[pair]) return Assert(__LINE__);
    const int64_t off = jcc->outer_cd[pair]->d.offset;
    if (off < 0 || off > c.ou->bufleng) return Assert(__LINE__);
    lk->outer_vaddr[i] = c.ou->buf + off;
  }
  // The map's rows are read in place only when the inner input is the
  // scan that answers from the map: a step between them (a filter that
  // computes columns of its own) reads the scan's buffer and lays out its
  // own row differently.
  lk->lmaprow = nullptr;
  lk->lmapinplace = c.inner->code == SQL_SRC && c.iu->fun == c.gcb->gfp.sqxsrc && c.iu->step_shr &&
                    static_cast<void**>(c.iu->step_shr)[0] == lk;
  sqxpush(c.gcb, c.op, AC_PREPARED);
  sqxpush(c.gcb, c.inner, SQX_IOPEN);
  return lastrc;
}

// Assemble's answer when the residual condition does not hold for a row
// the step read from the inner table's map itself: its caller reads the
// next row of the key (MapRows), in a loop rather than a call deeper.
constexpr int32_t kNextMapRow = -1000;

// Whether the step reads the inner rows of a key from the map itself: the
// map is made and the join reads the scan's rows where they stand
// (lmapinplace), so that the scan's positioning and reads, which would
// only walk the same range, are left out.
bool FromMap(const Ctx& c) {
  const SQXLKUP* lk = c.j->lookup;
  return lk->lmap && lk->lmapinplace;
}

// The assembly of an output row from resume point `from`: 0 the row is in
// `buf`, 3 suspended for a subquery, -3 an evaluation failed; a residual
// condition that does not hold sends the step on to the next inner row
// (kNextMapRow for a row of the map).
int32_t Assemble(Ctx& c, char from) {
  JNDX* j = c.j;
  auto stop = [&](int32_t rc, char at) -> int32_t {
    if (rc == SQX_RC_SUSPEND) {
      j->resume = at;
      return SQX_RC_SUSPEND;
    }
    // A negative answer ends the step: no row passes a failed evaluation.
    j->resume = 0;
    return SQX_RC_ERROR;
  };
  auto failed = [](int32_t rc) { return rc < 0 || rc == SQX_RC_SUSPEND; };
  int32_t rc;
  if (from <= '1' && failed(rc = sqxasgn(c.u, sqwget(c.op, 5)))) return stop(rc, '1');
  if (from <= '2' && j->normal_processing) {
    rc = sqxjcond(c.u, sqwget(c.op, 2), from == '2');
    if (rc == 2) {
      j->resume = 0;
      return FromMap(c) ? kNextMapRow : Ask(c, c.inner, SQX_GETREC, AC_INNER_READ);
    }
    if (failed(rc)) return stop(rc, '2');
  }
  if (failed(rc = sqxasgn(c.u, sqwget(c.op, 6)))) return stop(rc, '3');
  j->resume = 0;
  j->irfrec_match = 1;
  sqxotb2(c.u, c.u->buf);
  return 0;
}

// The current outer row with missing inner values.
int32_t Padded(Ctx& c) {
  PointInner(c, c.j->mbuf);
  c.j->normal_processing = 0;
  return Assemble(c, '1');
}

int32_t MapRows(Ctx& c);

int32_t MainLoop(Ctx& c) {
  JNDX* j = c.j;
  if (c.u->eof) return SQX_RC_EOF;
  if (j->state == 2) {
    if (j->nlobs == 0) {
      j->state = 1;
      return Padded(c);
    }
    if (FromMap(c)) return MapRows(c);
    return Ask(c, c.inner, SQX_GETREC, AC_INNER_READ);
  }
  return Ask(c, c.outer, SQX_GETREC, AC_OUTER_READ);
}

// The current key's next rows from the map (FromMap), each read where it
// stands, up to one that makes an output row; at the key's end, as at the
// scan's end of data, the padded row of an outer join without a match or
// the next outer row.
int32_t MapRows(Ctx& c) {
  JNDX* j = c.j;
  SQXLKUP* lk = j->lookup;
  const SQXLMAP* m = lk->lmap;
  for (;;) {
    if (lk->lmapnext >= lk->lmapend) {
      j->state = 1;
      if (!j->irfrec_match && j->one_sided_oj) return Padded(c);
      return MainLoop(c);
    }
    c.u->source[2] = m->rows + lk->lmapnext * m->rowstep;
    ++lk->lmapnext;
    j->normal_processing = 1;
    const int32_t rc = Assemble(c, '1');
    if (rc != kNextMapRow) return rc;
  }
}

// The outer row cannot match when a test of the plan fails: the excess of
// a character key beyond the inner column is not blank, or a numeric key
// is missing in a "nomiss" join.
bool CannotMatch(const SPECIAL* spec) {
  for (const SPECIAL* t = spec; t && t->len != 0; ++t) {
    if (t->len > 0) {
      for (int32_t k = 0; k < t->len; ++k)
        if (t->pos[k] != ' ') return true;
    } else {
      double v = 0;
      hsrftrc(t->pos, -t->len, &v);
      if (sqxmcode(v) != 0) return true;
    }
  }
  return false;
}

// The outer row's key is one the hash join above holds (JNDX keytest).
bool KeyMayMeet(const JNDX* j, const char* row) {
  double x = 0;
  if (j->keyleng >= 8)
    memcpy(&x, row + j->keyoff, sizeof x);
  else
    hsrftrc(row + j->keyoff, j->keyleng, &x);
  // A missing value (a NaN, which no ordered comparison may meet under
  // the statement's traps) or another non-finite one is none of the keys.
  if (!std::isfinite(x)) return false;
  const double* end = j->keys + j->nkeys;
  const double* at = std::lower_bound(j->keys, end, x);
  return at != end && *at == x;
}

int32_t OuterRead(Ctx& c, int32_t lastrc) {
  JNDX* j = c.j;
  if (lastrc < 0) return lastrc;
  if (lastrc == SQX_RC_EOF) {
    c.u->eof = 1;
    return SQX_RC_EOF;
  }
  j->state = 2;
  j->irfrec_match = 0;
  j->normal_processing = 1;
  if (j->one_sided_oj) PointInner(c, j->orig_inner_buf);
  // Nothing can come from the inner table: padded without a probe.
  if (j->nlobs == 0) return MainLoop(c);
  // No row of this outer row's would meet the hash join above.
  if (j->keytest && !j->one_sided_oj && !KeyMayMeet(j, c.ou->buf)) {
    j->state = 1;
    return MainLoop(c);
  }
  SQXLKUP* lk = j->lookup;
  if (CannotMatch(lk->spec)) {
    j->state = 1;
    return j->one_sided_oj ? Padded(c) : MainLoop(c);
  }
  // The inner table is in memory (its scan made the map at an earlier
  // probe): the key's rows are found here, and a key without any ends the
  // outer row as the scan's end of data would end it, without the scan's
  // positioning and read.  A map of numbers takes the outer number as it
  // stands, with no index key built.
  const SQXLMAP* m = lk->lmap;
  char num[8];
  const char* key = lk->kvalptr;
  if (m && lk->lmapnum) {
    sqxlmapnumkey(lk->outer_vaddr[0], num);
    key = num;
  } else {
    const int32_t rc = xvkput(lk->p_yvk, c.ou->buf, lk->kvalptr);
    if (sqlxver(rc)) {
      c.gcb->srcrc = rc;
      return SQX_RC_ERROR;
    }
  }
  if (m) {
    if (!sqxlmaprange(m, key, &lk->lmapnext, &lk->lmapend)) {
      j->state = 1;
      return j->one_sided_oj ? Padded(c) : MainLoop(c);
    }
    if (FromMap(c)) return MapRows(c);
    lk->lmapranged = 1;
  }
  return Ask(c, c.inner, SQX_IPOINT, AC_POSITIONED);
}

int32_t InnerRead(Ctx& c, int32_t lastrc) {
  JNDX* j = c.j;
  if (lastrc < 0) return lastrc;
  if (lastrc == SQX_RC_EOF) {
    j->state = 1;
    if (!j->irfrec_match && j->one_sided_oj) return Padded(c);
    return MainLoop(c);
  }
  j->normal_processing = 1;
  // A row of the inner table's map is read where it stands (lmapinplace).
  SQXLKUP* lk = j->lookup;
  c.u->source[2] = lk->lmaprow ? lk->lmaprow : c.iu->buf;
  lk->lmaprow = nullptr;
  // The map made at this probe: the key's further rows are the step's.
  const int32_t rc = Assemble(c, '1');
  return rc == kNextMapRow ? MapRows(c) : rc;
}

// One row action of the step, which may ask for a child's action (Ask).
int32_t RowAction(Ctx& c, int32_t action, int32_t lastrc) {
  JNDX* j = c.j;
  switch (action) {
    case SQX_GETREC:
      if (j->nlobs == 0 && !j->one_sided_oj) return SQX_RC_EOF;
      return MainLoop(c);
    case AC_OUTER_READ:
      return OuterRead(c, lastrc);
    case AC_POSITIONED:
      if (lastrc < 0) return lastrc;
      return Ask(c, c.inner, SQX_GETREC, AC_INNER_READ);
    case AC_INNER_READ:
      return InnerRead(c, lastrc);
    case SQX_SUBQR:
      if (j->resume < '1' || j->resume > '3') {
        xpmlog(3, 551, (int)(unsigned char)j->resume);
        return SQX_RC_INTERNAL;
      }
    {
      const int32_t rc = Assemble(c, j->resume);
      return rc == kNextMapRow ? MapRows(c) : rc;
    }
    default:
      return Assert(__LINE__);
  }
}

// The row actions from `action` on (sqxrows).
int32_t Rows(Ctx& c, int32_t action, int32_t lastrc) {
  return sqxrows(
      c.gcb, c.op, c.next, [&c](int32_t a, int32_t rc) { return RowAction(c, a, rc); }, action, lastrc);
}

}  // namespace

int32_t sqxjndx(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (!u || !u->gcb) return SQX_RC_INTERNAL;
  SQLOP* pair = sqwget(op, 1);
  SQLOP* outer = sqwget(pair, 0);
  SQLOP* inner = sqwget(pair, 1);
  if (!outer || !inner || !outer->nodeinfo || !inner->nodeinfo) return Assert(__LINE__);
  SQL_GCB* gcb = u->gcb;
  auto* j = static_cast<JNDX*>(u->stephook);
  Ctx c{op, u, gcb, j, outer, inner, static_cast<SQSTEP*>(outer->nodeinfo), static_cast<SQSTEP*>(inner->nodeinfo),
        Call{}};
  switch (action) {
    case -SQX_OPEN:
    case AC_PREPARED:
    case SQX_GETREC:
    case AC_OUTER_READ:
    case AC_POSITIONED:
    case AC_INNER_READ:
    case SQX_REOPN:
    case SQX_SUBQR:
      // The state is made at init.
      if (!j) return Assert(__LINE__);
      break;
    default:
      break;
  }
  switch (action) {
    case SQX_INIT: {
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      j = static_cast<JNDX*>(sqlmem(gcb, sizeof(JNDX), 0));
      u->stephook = j;
      j->lookup = u->jcc ? u->jcc->jndxlkup : nullptr;
      if (!j->lookup) return Assert(__LINE__);
      j->lookup->ansimiss = (u->joinflag & 8) ? 1 : 0;
      sqxpush(gcb, outer, SQX_INIT);
      sqxpush(gcb, inner, SQX_INIT);
      return lastrc;
    }
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, outer, SQX_OPEN);
      sqxpush(gcb, inner, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      return Prepare(c, lastrc);
    case AC_PREPARED: {
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) {
        j->nlobs = 0;
        return 0;
      }
      int64_t n = 0;
      j->nlobs = xoinfo(j->lookup->pfo, 3, &n) == 0 ? n : kJndxUnknownRows;
      // The outer rows are read from the first get on: their order is
      // asked for now that the inner row count is known.
      DropInnerMap(gcb, j->lookup);
      PlanInnerMap(c);
      OuterSort(c);
      return lastrc;
    }
    case SQX_GETREC:
    case AC_OUTER_READ:
    case AC_POSITIONED:
    case AC_INNER_READ:
    case SQX_SUBQR:
      return Rows(c, action, lastrc);
    case SQX_CLOSE:
      if (j) DropInnerMap(gcb, j->lookup);
      sqxpush(gcb, outer, SQX_CLOSE);
      sqxpush(gcb, inner, SQX_CLOSE);
      return lastrc;
    case SQX_TERM: {
      SQXLKUP* lk = j ? j->lookup : nullptr;
      if (!lk) return lastrc;
      DropInnerMap(gcb, lk);
      const long n = lk->keyparts > 0 ? lk->keyparts : 0;
      if (lk->outer_vaddr) xmfree(gcb->sqlpool, lk->outer_vaddr, n * (long)sizeof(char*));
      if (lk->outer_vleng) xmfree(gcb->sqlpool, lk->outer_vleng, n * (long)sizeof(int32_t));
      if (lk->outer_vtype) xmfree(gcb->sqlpool, lk->outer_vtype, n * (long)sizeof(int32_t));
      if (u->jcc && u->jcc->jndxlkup == lk) u->jcc->jndxlkup = nullptr;
      xmfree(gcb->sqlpool, lk, (long)sizeof(SQXLKUP));
      j->lookup = nullptr;
      return lastrc;
    }
    case SQX_REOPN:
      DropInnerMap(gcb, j->lookup);
      if (j->lookup && j->lookup->lmapcap > 0) PlanInnerMap(c);
      sqxpush(gcb, outer, SQX_REOPN);
      u->eof = 0;
      j->state = 1;
      return lastrc;
    default:
      xpmout(3, 553, (int)action);
      return lastrc;
  }
}

JNDX* sqxjndxstate(const SQLOP* op) {
  const auto* u = op ? static_cast<const SQSTEP*>(op->nodeinfo) : nullptr;
  return u && u->fun == &sqxjndx ? static_cast<JNDX*>(u->stephook) : nullptr;
}

void sqxjndxmaptest(int32_t mode, int64_t bound, int64_t rows) {
  gMapMode.store(mode, std::memory_order_relaxed);
  gMapBound.store(bound, std::memory_order_relaxed);
  gMapRows.store(rows, std::memory_order_relaxed);
}

void sqxjndxsorttest(int64_t above) { gSortAbove.store(above, std::memory_order_relaxed); }
