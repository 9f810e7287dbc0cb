// The aggregate pass: statistic calls become symbols of an AGGR step.
#include <cstring>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

using namespace sqlsem;

constexpr uint64_t kDbgAggr = 0x1;
// Codes of statement nodes.
constexpr int kStmtLo = 600, kStmtHi = 632;

// A scratch mark on a calculated column while one walk has queued it.
constexpr int32_t kQueued = 0x40000000;

// sqlstat answers -1 for a function that is not a statistic, so an ordinary function call fails
// this test although it has the same node code.
bool IsStat(const SQLOP* t) { return t && t->code == SQL_FLST && sqlstat(t) != -1; }

bool IsAsgnSym(const SQLOP* t) {
  return t && t->code == SQL_SYM && t->u.symleaf.sym && t->u.symleaf.sym->symtype == SQL_SYM_ASGN;
}

bool IsLiteral(const SQLOP* t) { return t && (t->code == SQL_LITN || t->code == SQL_LITC); }

// Sets the error bit in preprc in either case; message 0 means that nothing is logged, which
// aggr_func uses for names that did not resolve to a symbol.
void Error(SQL_GCB* gcb, int32_t msg) {
  if (msg) xpmlog(3, msg);
  gcb->preprc |= SQL_PRE_ERROR;
}

// Calculated columns queued by one walk, in the statement pool.  A column
// used by many others is looked at once, and a long chain of columns is
// worked through without recursion.
struct CalcQueue {
  SQLSYM** v = nullptr;
  int32_t n = 0, cap = 0;

  // The mark sits on the symbol itself, so the test for a repeat costs no search. It also means
  // that two walks must not be under way at once, and that Clear must run before the next walk
  // starts.
  void Push(SQL_GCB* gcb, SQLSYM* s) {
    if (s->symflags & kQueued) return;
    if (n == cap) {
      int32_t ncap = cap ? cap * 2 : 16;
      // The outgrown array is not freed here; it stays in the statement pool.
      auto** nv = static_cast<SQLSYM**>(sqlmem(gcb, (int64_t)ncap * (int64_t)sizeof(SQLSYM*), 0));
      if (n) memcpy(nv, v, (size_t)n * sizeof *nv);
      v = nv;
      cap = ncap;
    }
    s->symflags |= kQueued;
    v[n++] = s;
  }
  void Clear() {
    for (int32_t i = 0; i < n; ++i) v[i]->symflags &= ~kQueued;
  }
};

// Walks `root` pre-order without entering query steps, then the expression
// `expr(sym)` of each calculated column met, once each.  `visit(node)`
// answers true to end the walk; the result is then true.
template <class Visit, class Expr>
bool WalkCalc(SQL_GCB* gcb, SQLOP* root, Visit visit, Expr expr) {
  // The queue grows while it is being worked off. If the root holds columns A and B, round k = 0
  // walks the root and queues both, round 1 walks the expression of A, round 2 that of B, and the
  // loop ends when k reaches the queue's length. Columns met inside A or B are appended and get
  // their own rounds. A null root or expression is simply an empty round.
  CalcQueue q;
  bool hit = false;
  SQLOP* next = root;
  for (int32_t k = 0;; ++k) {
    SQLTRV trv{gcb, next, -1, 0};
    while (SQLOP* n = next ? sqltrav(&trv) : nullptr) {
      if (sqlisstep(n->code)) {
        sqlhold(gcb);
        continue;
      }
      if (visit(n)) {
        // The traversal is left before sqltrav has answered null, so it has to be closed by hand.
        sqltxit(gcb);
        hit = true;
        break;
      }
      if (IsAsgnSym(n)) q.Push(gcb, n->u.symleaf.sym);
    }
    if (hit || k >= q.n) break;
    next = expr(q.v[k]);
  }
  // Reached after a hit as well, since the breaks leave only the loops. A mark left behind would
  // make the next walk skip that column.
  q.Clear();
  return hit;
}

SQLOP* OwnExpr(SQLSYM* s) { return s->u.asgn.expr; }

// The symbol leaf of select item `item` when it is an ASGN.
SQLOP* ItemSym(SQLOP* item) {
  if (!item || item->code != SQL_ASGN) return nullptr;
  SQLOP* s = sqwget(item, 0);
  return s && s->code == SQL_SYM ? s : nullptr;
}

// Answers child n of the node, creating an empty list of the given code there when the slot is
// empty.
SQLOP* GetList(SQL_GCB* gcb, SQLOP* from, int32_t n, int32_t code) {
  SQLOP* l = sqwget(from, n);
  if (!l) {
    l = sqlaloc(gcb, code);
    sqlset(gcb, from, n, l);
  }
  return l;
}

// Moves the record and the children of `t` into a new node and clears `t`
// for reuse as a node of `code`; answers the new node.
SQLOP* PushDown(SQL_GCB* gcb, SQLOP* t, int32_t code) {
  // The node at the old address becomes the new parent, so whatever points at `t` needs no update.
  // The caller must link the returned node below `t`. Only code and tag are set on `t`; its type
  // and its children start out as zero.
  SQLOP* c = sqlaloc(gcb, t->code);
  sqlcopo(t, c);
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->code = (int16_t)code;
  t->tag = c->tag;
  return c;
}

// Cuts empty slots from the end of the child list.
void CutTrailing(SQL_GCB* gcb, SQLOP* t) {
  while (t->u.node.narg > 0 && !sqwget(t, t->u.node.narg - 1)) sqlrdlt(gcb, t, t->u.node.narg - 1);
}

// Called before a column is added to the source's object list. An EXTR becomes a FIL that keeps
// its list, over a new EXTR that has a copy of that list and the old input. Columns added
// afterwards land on the FIL and leave the EXTR as it was. A second call finds a FIL and does
// nothing.
void check_cont(SQL_GCB* gcb, SQLOP* step) {
  if (!step || step->code != SQL_EXTR) return;
  SQLOP* e = sqlaloc(gcb, SQL_EXTR);
  e->tag = step->tag;
  e->type = step->type;
  sqlset(gcb, e, 0, sqlcpy(gcb, sqwget(step, 0)));
  SQLOP* src = sqwget(step, 1);
  if (src) sqlset(gcb, e, 1, src);
  step->code = SQL_FIL;
  sqlset(gcb, step, 1, e);
}

// Makes sure child 1 of the step is a query step with an object list slot that arguments can be
// added to: a bare table or an outer join is wrapped in a SLCT. Answers the source's tag, which
// the statistics then carry. Calling it again for the next statistic adds no second wrapper.
uint64_t make_source(SQL_GCB* gcb, SQLOP* aggr) {
  SQLOP* src = sqwget(aggr, 1);
  if (!src) return 0;
  if (!sqlisstep(src->code) || src->code == SQL_OTRJ) {
    SQLOP* copy = PushDown(gcb, src, SQL_SLCT);
    sqlset(gcb, src, 1, copy);
  }
  // The step's WHERE goes down to the source, so that rows are filtered before they are
  // summarised. This also frees child 2, where AggrStep later puts the HAVING.
  sqlmand(gcb, aggr, 2, src, 2);
  return src->tag;
}

// Same statistic, argument and DISTINCT state.
SQLOP* FindStat(SQLOP* tlst, int32_t pc, SQLSYM* arg, int32_t dist) {
  int32_t code = pc & 0xFF;
  if (code == 5 || code == 6) dist = 0;  // MAX and MIN: DISTINCT changes nothing
  for (int32_t i = 0; i < Count(tlst); ++i) {
    SQLOP* l = sqwget(tlst, i);
    const SQLSYM* s = l && l->code == SQL_SYM ? l->u.symleaf.sym : nullptr;
    // Arguments are compared by symbol address, which works because aggr_func first maps equal
    // expressions to one source column. A star has a null argument and so matches only another
    // star of the same statistic.
    if (s && (s->u.stat.statpc & 0xFF) == code && s->u.stat.statexpr == arg && s->u.stat.statdist == dist)
      return l;
  }
  return nullptr;
}

// Reports a statistic inside the argument of another one. The inner call may still be a call, or
// may already have been replaced by a symbol of this step's list, so both forms are looked for,
// also behind calculated columns. A statistic of a different step is not in `lookup` and is
// allowed as an argument.
void aggr_check(SQL_GCB* gcb, SQLOP* fn, SQLOP* lookup) {
  WalkCalc(
      gcb, fn,
      [&](SQLOP* n) {
        bool bad = IsStat(n);
        if (!bad && n->code == SQL_SYM && n->u.symleaf.sym && n->u.symleaf.sym->symtype == SQL_SYM_STAT) {
          for (int32_t i = 0; i < Count(lookup) && !bad; ++i) {
            const SQLOP* l = sqwget(lookup, i);
            bad = l && l->code == SQL_SYM && l->u.symleaf.sym == n->u.symleaf.sym;
          }
        }
        if (bad) Error(gcb, 22);
        return bad;
      },
      OwnExpr);
}

// Replaces one statistic call by a symbol. The argument is made a column of the source, an equal
// statistic already in child 7 is reused or a new one appended, and a copy of its leaf takes the
// call's place in child `up_i` of `up`.
void aggr_func(SQL_GCB* gcb, SQLOP* fun, int32_t statfun, SQLOP* select, SQLOP* up, int32_t up_i) {
  uint64_t src = make_source(gcb, select);
  if (fun->u.node.narg > 2) return;
  SQLOP* holder = fun;  // the node whose child 1 or 0 holds the argument
  int32_t hold_i = 1;
  SQLOP* arg = sqwget(fun, 1);
  int32_t distinct = 0;
  if (arg && (arg->code == SQL_FALL || arg->code == SQL_FDIS)) {
    distinct = arg->code == SQL_FDIS;
    // With ALL or DISTINCT the argument sits one level deeper, as child 0 of that node. The pair
    // of holder and index lets the code below detach or replace it the same way in both cases.
    holder = arg;
    hold_i = 0;
    arg = sqwget(holder, 0);
  }
  SQLOP* tlst = sqwget(select, 7);
  aggr_check(gcb, arg, tlst);
  SQLOP* source = sqwget(select, 1);
  SQLOP* sobj = GetList(gcb, source, 0, SQL_OBJ);
  tlst = GetList(gcb, select, 7, SQL_TLST);
  SQLSYM* argsym = nullptr;
  if (!arg || arg->code == SQL_STAR) {
    if (!arg) {
      arg = sqlaloc(gcb, SQL_STAR);
      sqlset(gcb, holder, hold_i, arg);
    }
    arg->tag = src;
  } else {
    SQLOP* leaf = find_expr(sobj, arg);
    // The source already yields this expression, as for the second call in SUM(a+b), AVG(a+b). The
    // leaf found belongs to the source's list, so the call's own argument is freed.
    if (leaf) {
      sqlfret(gcb, KidSlot(holder, hold_i));
    } else if (!sqlisleaf(arg->code) || (arg->code == SQL_SYM && (arg->u.symleaf.flags & SQL_SYMLF_CORR))) {
      *KidSlot(holder, hold_i) = nullptr;
      // The slot was nulled first because the argument node itself moves into the source. A
      // compound expression, or a correlated column, becomes a calculated column at the end of the
      // source's list.
      check_cont(gcb, source);
      leaf = sqltmxa(gcb, arg, nullptr, 0, sobj, -1);
      leaf->u.symleaf.flags |= SQL_SYMLF_DEMAND;
    } else if (arg->code == SQL_SYM) {
      *KidSlot(holder, hold_i) = nullptr;
      check_cont(gcb, source);
      sqlset(gcb, sobj, -1, arg);
      arg->u.symleaf.flags |= SQL_SYMLF_DEMAND;
      leaf = arg;
    } else if (IsLiteral(arg)) {
      *KidSlot(holder, hold_i) = nullptr;
      // A literal gets a symbol but no place in the source's list, since no list is passed.
      leaf = sqltmx(gcb, arg, nullptr, 0, nullptr, 0);
    } else {
      leaf = arg;
    }
    if (leaf->code != SQL_SYM || !leaf->u.symleaf.sym) {
      bool named = leaf->code == SQL_NAME || leaf->code == SQL_WNAM || leaf->code == SQL_ANAM;
      Error(gcb, named ? 0 : 26);
      return;
    }
    argsym = leaf->u.symleaf.sym;
  }
  SQLOP* stat = FindStat(tlst, statfun, argsym, distinct);
  if (!stat) {
    stat = sqlaloc(gcb, SQL_NULL);
    sqlsymg(gcb, stat, statfun, distinct, argsym, fun->type, (int32_t)(uint32_t)src);
    sqlset(gcb, tlst, -1, stat);
  }
  SQLOP* copy = sqlcpy(gcb, stat);
  sqlset(gcb, up, up_i, copy);
  // When the call is the whole expression of a calculated column, the column's symbol must follow
  // to the new leaf. A call deeper in the expression needs no such step, as the top node of the
  // expression stays the same.
  if (up->code == SQL_ASGN) {
    if (SQLOP* s = sqwget(up, 0); s && s->code == SQL_SYM && s->u.symleaf.sym) {
      s->u.symleaf.sym->u.asgn.expr = copy;
      s->u.symleaf.sym->tag = (int32_t)(uint32_t)copy->tag;
      s->tag = copy->tag;
    }
  }
}

// With i = 0 the items of the object list are searched one by one; with any other i the single
// child i of the step is the item, so i = 4 gives the range 4 to 5 and searches the HAVING.
// Answers the number of calls handled.
int32_t aggr_ok(SQL_GCB* gcb, SQLOP* ts, int32_t i) {
  SQLOP* list = i == 0 ? sqwget(ts, 0) : ts;
  int32_t first = i == 0 ? 0 : i;
  int32_t last = i == 0 ? Count(list) : i + 1;
  int32_t n = 0;
  for (int32_t j = first; j < last; ++j) {
    SQLOP* item = sqwget(list, j);
    if (!item) continue;
    SQLTRV trv{gcb, item, -1, 0};
    while (SQLOP* t = sqltrav(&trv)) {
      if (t != item && sqlisstep(t->code)) {
        sqlhold(gcb);
        continue;
      }
      int32_t pc = IsStat(t) ? sqlstat(t) : -1;
      if (pc == -1) continue;
      SQLOP* up = list;
      int32_t up_i = j;
      if (t != item) sqlup(gcb, &up, &up_i);
      aggr_func(gcb, t, pc, ts, up, up_i);
      // The call has just been replaced, so the traversal must not go down into its children.
      sqlhold(gcb);
      ++n;
      SQLOP* s = ItemSym(item);
      if (s && s->u.symleaf.sym) s->u.symleaf.sym->symflags |= SQL_SYMF_STAT;
    }
  }
  return n;
}

// Reports a statistic in child i, directly or through a calculated column. Columns are looked up
// in this step's own select list, so one calculated elsewhere, such as in an inner query, gives
// null and is not followed.
bool aggr_err(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* obj) {
  // A calculated column's expression is that of its select item in `obj`.
  auto item_expr = [obj](SQLSYM* s) -> SQLOP* {
    for (int32_t j = 0; j < Count(obj); ++j) {
      SQLOP* item = sqwget(obj, j);
      SQLOP* l = ItemSym(item);
      if (l && l->u.symleaf.sym == s) return sqwget(item, 1);
    }
    return nullptr;
  };
  bool hit = WalkCalc(gcb, sqwget(t, i), [](SQLOP* n) { return IsStat(n); }, item_expr);
  if (hit) Error(gcb, 23);
  return hit;
}

// Groups the statistics by argument, so that each argument is accumulated once: child 8 is for
// plain ones, child 9 for DISTINCT. SUM(x), AVG(x), SUM(y) give two entries in child 8 and the
// stat_arg values 0, 0, 1; the entry for x holds the bits that both SUM and AVG need.
void aggr_stats(SQL_GCB* gcb, SQLOP* aggr) {
  SQLOP* tlst = sqwget(aggr, 7);
  for (int32_t i = 0; i < Count(tlst); ++i) {
    SQLOP* l = sqwget(tlst, i);
    if (!l || l->code != SQL_SYM || !l->u.symleaf.sym) continue;
    SQLSYM* st = l->u.symleaf.sym;
    bool dist = st->u.stat.statdist != 0;
    SQLOP* list = GetList(gcb, aggr, dist ? 9 : 8, dist ? SQL_DLST : SQL_SLST);
    int32_t bits = sqlstss(st->u.stat.statpc);
    int32_t k = 0;
    for (; k < Count(list); ++k) {
      SQLOP* ss = sqwget(list, k);
      if (ss && ss->u.symleaf.sym && ss->u.symleaf.sym->u.stat.statexpr == st->u.stat.statexpr) {
        ss->u.symleaf.sym->u.stat.stat_ss |= bits;
        break;
      }
    }
    // Nothing matched, so k equals the old length, which is also the index the appended entry
    // gets. The assignment of stat_arg below is therefore right in both cases.
    if (k == Count(list)) {
      SQLOP* ss = sqlaloc(gcb, SQL_NULL);
      sqlsyms(gcb, ss, st->u.stat.statexpr, bits);
      sqlset(gcb, list, -1, ss);
    }
    l->u.symleaf.stat_arg = (int16_t)k;
    l->u.symleaf.stat_dist = dist ? 1 : 0;
  }
}

// Gives `t` an object list of leaves, one for each item of `f`. An unnamed expression is first
// turned into a calculated column in `f`, so that the outer step refers to it and does not compute
// it again. Repeated items are not removed.
void copy_uniq_obj(SQL_GCB* gcb, SQLOP* f, SQLOP* t) {
  SQLOP* from = sqwget(f, 0);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  obj->type = from ? from->type : 0;
  obj->tag = from ? from->tag : 0;
  sqlset(gcb, t, 0, obj);
  for (int32_t j = 0; j < Count(from); ++j) {
    SQLOP* item = sqwget(from, j);
    if (!item) continue;
    SQLOP* leaf = item;
    if (item->code == SQL_ASGN)
      leaf = sqwget(item, 0);
    else if (!sqlisleaf(item->code))
      leaf = sqltmxa(gcb, item, nullptr, 0, from, j);
    if (leaf) sqlset(gcb, obj, -1, sqlcpy(gcb, leaf));
  }
}

// The GROUP BY becomes the ORDER BY of a SORT step over the query.
void GroupToOrder(SQL_GCB* gcb, SQLOP* step, SQLOP* grp) {
  // The step's address now holds the SORT, so the parent's link stays valid. The caller must have
  // detached `grp` before this, or it would go down with the query.
  SQLOP* copy = PushDown(gcb, step, SQL_SORT);
  sqlset(gcb, step, 0, sqlaloc(gcb, SQL_OBJ));
  sqlset(gcb, step, 1, copy);
  grp->code = SQL_ORDR;
  for (int32_t j = 0; j < Count(grp); ++j) {
    SQLOP** slot = KidSlot(grp, j);
    if (!*slot) continue;
    SQLOP* asc = sqlaloc(gcb, SQL_ASC);
    asc->tag = (*slot)->tag;
    asc->type = (*slot)->type;
    sqlset(gcb, asc, 0, *slot);
    *slot = asc;
  }
  sqlset(gcb, step, 3, grp);
}

// A correlated column has one value for the whole run of a subquery, so grouping by it splits
// nothing and it can be dropped.
void DropCorrGroups(SQL_GCB* gcb, SQLOP* step) {
  SQLOP* grp = sqwget(step, 3);
  if (!grp) return;
  int32_t dropped = 0;
  for (int32_t j = 0; j < Count(grp); ++j) {
    SQLOP** slot = KidSlot(grp, j);
    if (*slot && refs_corr(gcb, *slot)) {
      sqlfret(gcb, slot);
      ++dropped;
    }
  }
  if (dropped == 0) return;
  // Freed slots still count until sqlcln removes them, so Count is still the original length here.
  // Without any key left the whole GROUP BY goes; otherwise the gaps are closed.
  if (dropped == Count(grp)) {
    xpmlog(3, 587);
    sqlfret(gcb, KidSlot(step, 3));
  } else {
    xpmlog(3, 588);
    sqlcln(gcb, grp);
  }
}

void AggrStep(SQL_GCB* gcb, SQLOP* step, SQLOP* parent) {
  SQLOP* obj = sqwget(step, 0);
  // Must come before aggr_ok, which replaces calls by symbols that the search for calls would no
  // longer recognise.
  if (aggr_err(gcb, step, 2, obj) || aggr_err(gcb, step, 3, obj)) return;
  int32_t n = aggr_ok(gcb, step, 0) + aggr_ok(gcb, step, 4);
  bool select = step->code == SQL_SLCT || step->code == SQL_SELU;
  if (n > 0 && !select) {
    xpmlog(3, 25);
    return;
  }
  if (n > 0) {
    bool selu = step->code == SQL_SELU;
    step->code = SQL_AGGR;
    DropCorrGroups(gcb, step);
    if (SQLOP* having = sqwget(step, 4)) {
      sqlset(gcb, step, 2, having);
      *KidSlot(step, 4) = nullptr;
    }
    aggr_stats(gcb, step);
    if (selu) {
      // SELECT DISTINCT with statistics takes two steps: the AGGR moves down and the old address
      // becomes the SELU over it, with a list that refers to the AGGR's columns.
      SQLOP* copy = PushDown(gcb, step, SQL_SELU);
      step->type = copy->type;
      copy_uniq_obj(gcb, copy, step);
      sqlset(gcb, step, 1, copy);
      // Child 10 belongs to the outermost step, so it moves up, and the empty slot it leaves at
      // the end of the AGGR is cut.
      if (SQLOP* into = sqwget(copy, 10)) {
        sqlset(gcb, step, 10, into);
        *KidSlot(copy, 10) = nullptr;
        CutTrailing(gcb, copy);
      }
    }
    return;
  }
  if (!select) return;
  // Without statistics a HAVING filters single rows, so it joins the WHERE.
  sqlmand(gcb, step, 4, step, 2);
  SQLOP* grp = sqwget(step, 3);
  if (!grp) return;
  *KidSlot(step, 3) = nullptr;
  CutTrailing(gcb, step);
  // A GROUP BY without statistics only leaves an order behind. Directly under a statement that
  // order is kept as a SORT; anywhere else the clause is freed.
  if (parent && parent->code >= kStmtLo && parent->code <= kStmtHi) {
    xpmlog(3, 21);
    GroupToOrder(gcb, step, grp);
  } else {
    xpmlog(3, 24);
    sqlfret(gcb, &grp);
  }
}

}  // namespace

bool same_leaf(const SQLOP* a, const SQLOP* b) {
  if (!a || !b || a->code != b->code) return false;
  switch (a->code) {
    case SQL_SYM:
      return a->u.symleaf.sym == b->u.symleaf.sym;
    case SQL_LITN:
      // The bytes of the number are compared, so a missing value, which as a NaN would not equal
      // itself, matches an identical one.
      return a->type == b->type && a->u.nleaf.datetype == b->u.nleaf.datetype &&
             memcmp(&a->u.nleaf.nbr, &b->u.nleaf.nbr, sizeof a->u.nleaf.nbr) == 0;
    case SQL_LITC:
    case SQL_LABL:
      return a->type == b->type && a->u.cleaf.leng == b->u.cleaf.leng &&
             (a->u.cleaf.leng <= 0 || memcmp(a->u.cleaf.c, b->u.cleaf.c, (size_t)a->u.cleaf.leng) == 0);
    case SQL_NAME:
    case SQL_ANAM:
    case SQL_WNAM:
      return a->type == b->type && a->u.vleaf.ds == b->u.vleaf.ds && a->u.vleaf.var == b->u.vleaf.var &&
             a->u.vleaf.namelen == b->u.vleaf.namelen &&
             memcmp(a->u.vleaf.name, b->u.vleaf.name, (size_t)a->u.vleaf.namelen) == 0;
    case SQL_SUBP:
      return a->type == b->type && a->u.subparm == b->u.subparm;
    case SQL_STAR:
    case SQL_USER:
      return true;
    default:
      return false;  // no value that two nodes could share
  }
}

// A purely structural match: a+b does not equal b+a. In aggr_func a missed match merely gives the
// source one more column. Two empty slots in the same place count as equal.
bool comp_expr(const SQLOP* a, const SQLOP* b) {
  if (!a || !b || a->code != b->code) return false;
  if (sqlisleaf(a->code)) return same_leaf(a, b);
  if (a->u.node.narg != b->u.node.narg) return false;
  for (int32_t i = 0; i < a->u.node.narg; ++i) {
    const SQLOP* x = sqwget(a, i);
    const SQLOP* y = sqwget(b, i);
    if ((x || y) && !comp_expr(x, y)) return false;
  }
  return true;
}

// Answers the list's own node, not a copy, so the caller must neither free it nor link it
// elsewhere. For an item c = a+1, a search for a+1 or for the symbol c answers the leaf of c.
SQLOP* find_expr(SQLOP* list, SQLOP* expr) {
  if (!expr) return nullptr;
  const SQLSYM* sym = expr->code == SQL_SYM ? expr->u.symleaf.sym : nullptr;
  for (int32_t j = 0; j < Count(list); ++j) {
    SQLOP* item = sqwget(list, j);
    if (!item) continue;
    SQLOP* leaf = ItemSym(item);
    SQLOP* e = item->code == SQL_ASGN ? sqwget(item, 1) : item;
    if (sym && leaf && leaf->u.symleaf.sym == sym) return leaf;
    if (sym && e && e->code == SQL_SYM && e->u.symleaf.sym == sym) return e;
    // An item that merely names a calculated column is compared by that column's expression.
    const SQLOP* against = IsAsgnSym(e) ? e->u.symleaf.sym->u.asgn.expr : e;
    if (comp_expr(against, expr)) return item->code == SQL_ASGN ? leaf : item;
  }
  return nullptr;
}

// Follows calculated columns into their expressions, so a correlated reference hidden behind one
// is found too.
bool refs_corr(SQL_GCB* gcb, SQLOP* op) {
  if (!op) return false;
  return WalkCalc(
      gcb, op,
      [](SQLOP* n) {
        return n->code == SQL_SYM && n->u.symleaf.sym && n->u.symleaf.sym->symtype == SQL_SYM_VAR &&
               (n->u.symleaf.flags & SQL_SYMLF_CORR);
      },
      OwnExpr);
}

void sqlaggr(SQL_GCB* gcb) {
  bool dbg = (gcb->opt.dbg & kDbgAggr) || (hsdebugbuild && sqldbg(gcb, "aggr$"));
  if (dbg) {
    xpmout(3, 27);
    sqltrep(gcb, gcb->sqltree);
  }
  SQLTRV trv{gcb, gcb->sqltree, -2, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (!sqlisstep(t->code)) continue;
    SQLOP* parent = nullptr;
    int32_t i = -1;
    // The parent has to be known before the step is rewritten, because its code decides what
    // becomes of a GROUP BY without statistics.
    sqlup(gcb, &parent, &i);
    AggrStep(gcb, t, parent);
    sqltrst(gcb, nullptr);
  }
  if (dbg) {
    xpmout(3, 28);
    sqltrep(gcb, gcb->sqltree);
  }
}
