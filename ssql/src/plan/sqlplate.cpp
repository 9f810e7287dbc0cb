// Correlated subquery tests placed after the joins.
//
// The deferral pass puts a condition that reads one table's columns into
// the filter over that table's read; a condition holding a correlated
// subquery (EXISTS, NOT EXISTS, IN, a comparison with a subquery) stays in
// that filter, since the table engine cannot run it.  Inside a join the
// filter is a join input: the subquery then runs for every row of its
// table, also for the rows that the joins above discard (a dimension's
// filter applied by a later join, say), each run a read of the subquery's
// tables.  Once the joins are decomposed, each such condition moves to
// the WHERE clause of the top join of its tree of inner joins, which tests
// it on the joined rows, after every join of the tree has dropped what it
// drops.  A join step evaluates subqueries in its WHERE clause as a filter
// does; the outer values the subquery is passed are the same columns of
// the same rows, so the answers do not change, only how often the
// subquery runs.  The columns the condition reads are added to the output
// lists from the filter up to the top join's input.
//
// Left in place: conditions under an outer join (the chain of inner joins
// stops there), conditions that read a computed column (its assignment
// belongs to the filter) or a column the filter's input does not deliver,
// and uncorrelated subqueries (answered from their first run).
//
// The EXISTS and NOT EXISTS conditions of a top join that received any are
// then tested in the order of their estimated share of rows passing, the
// lowest first, the written order among equal shares: each is a read of
// the subquery's tables per joined row, and a row one of them drops is
// not asked of those after it.  The share comes from the subquery's own
// conditions with the customary defaults (= 1/10, <> 9/10, a range 1/3,
// anything else 1/2; AND a product, OR and NOT as for independent
// events), an equality with an outer value counting 1: it chooses the
// group of rows the subquery reads, taken as one row.  EXISTS passes at
// the conditions' share, NOT EXISTS at the rest.  Only conditions that
// cannot fail are moved about (no subquery inside the subquery), so the
// rows and the answer do not change; nor does anything else in the WHERE
// clause move.
#include <algorithm>
#include <cstdint>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpinf.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// attr bit of a predicate the join decomposition inferred: the join
// method choice drops those from a join's WHERE.
constexpr uint16_t kInferred = 0x1;
// attr bit of a step that stands for an inline view.
constexpr uint16_t kInlineView = 0x400;
// The joins of one tree, the leaves' filters and the columns of one
// condition are few; past these bounds nothing moves.
constexpr int32_t kMaxPath = 64;
constexpr int32_t kMaxCols = 64;

// A subquery call passed outer values (children beyond the subquery).
bool Correlated(const SQLOP* t) { return t && t->code == SQL_SUBC && sqlnarg(t) >= 2; }

// True when `t` holds a correlated subquery call outside any subquery
// (the calls inside a subquery's steps run with it).
bool HoldsCorrelated(const SQLOP* t) {
  if (!t || sqlisleaf(t->code)) return false;
  if (Correlated(t)) return true;
  if (t->code == SQL_SUBC || sqlisstep(t->code)) return false;
  for (int32_t i = 0; i < sqlnarg(t); ++i)
    if (HoldsCorrelated(sqwget(t, i))) return true;
  return false;
}

struct Cols {
  SQLSYM* sym[kMaxCols];
  int32_t n = 0;
  bool ok = true;
};

void Add(Cols* c, SQLSYM* s) {
  for (int32_t i = 0; i < c->n; ++i)
    if (c->sym[i] == s) return;
  if (c->n == kMaxCols) {
    c->ok = false;
    return;
  }
  c->sym[c->n++] = s;
}

// The columns `t` reads in the filter's row: every SYM leaf outside the
// subqueries' own steps (a subquery call's outer values are read there).
// Anything but a plain table column makes the condition stay.
void ColumnsOf(const SQLOP* t, Cols* c) {
  if (!t || !c->ok) return;
  if (t->code == SQL_SYM) {
    SQLSYM* s = t->u.symleaf.sym;
    if (!s || s->symtype != SQL_SYM_VAR)
      c->ok = false;
    else
      Add(c, s);
    return;
  }
  if (sqlisleaf(t->code)) return;
  if (sqlisstep(t->code)) {
    c->ok = false;
    return;
  }
  const int32_t first = t->code == SQL_SUBC ? 1 : 0;
  for (int32_t i = first; i < sqlnarg(t); ++i) ColumnsOf(sqwget(t, i), c);
}

// The item of output list `obj` that is `s`, or none.
SQLOP* ItemOf(SQLOP* obj, const SQLSYM* s) {
  for (int32_t i = 0; i < sqlnarg(obj); ++i) {
    SQLOP* item = sqwget(obj, i);
    if (item && item->code == SQL_SYM && item->u.symleaf.sym == s) return item;
  }
  return nullptr;
}

// Step `step` delivers column `like` (an item of its input's list) too.
void Deliver(SQL_GCB* gcb, SQLOP* step, const SQLOP* like) {
  SQLOP* obj = sqwget(step, 0);
  if (ItemOf(obj, like->u.symleaf.sym)) return;
  sqlset(gcb, obj, -1, sqlcpy(gcb, like));
  obj->tag |= like->tag;
}

// True when every step from the filter up to below the top join has an
// output list to deliver the columns in.
bool Lists(SQLOP* fil, SQLOP* const* path, int32_t depth) {
  if (!sqwget(fil, 0)) return false;
  for (int32_t j = 0; j < depth; ++j)
    if (!sqwget(path[j], 0)) return false;
  return true;
}

// The filter's WHERE without its conjunct at `i` (of a LAND) or without
// the whole clause (`i` -1).
void Remove(SQL_GCB* gcb, SQLOP* fil, int32_t i) {
  SQLOP* where = sqwget(fil, 2);
  if (i < 0 || !where || where->code != SQL_LAND) {
    sqlset(gcb, fil, 2, nullptr);
  } else {
    sqlset(gcb, where, i, nullptr);
  }
}

// Tidies the filter's WHERE after the moves: an AND of one conjunct is
// that conjunct, an empty one goes, and so do trailing empty children.
void Tidy(SQL_GCB* gcb, SQLOP* fil) {
  SQLOP* where = sqwget(fil, 2);
  if (where && where->code == SQL_LAND) {
    sqlcln(gcb, where);
    sqlset(gcb, fil, 2, sqlpi::simp_and(gcb, where));
  }
  sqlpi::cleanup_step(gcb, fil);
}

// A filter left with nothing to do (no WHERE, no evaluation lists, no
// column of its own) over a step that delivers all its columns goes, as
// the deferral pass drops empty filters: its input takes its place at
// `s` of FROM list `from`.
void Drop(SQL_GCB* gcb, SQLOP* from, int32_t s, SQLOP* fil) {
  SQLOP* in = sqwget(fil, 1);
  if (sqlnarg(fil) > 2 || (fil->attr & kInlineView) || !in || !sqlisstep(in->code)) return;
  SQLOP* obj = sqwget(fil, 0);
  SQLOP* inobj = sqwget(in, 0);
  for (int32_t i = 0; i < sqlnarg(obj); ++i) {
    SQLOP* item = sqwget(obj, i);
    if (!item || item->code != SQL_SYM || !ItemOf(inobj, item->u.symleaf.sym)) return;
  }
  sqldlnk(gcb, fil);
  sqlset(gcb, from, s, in);
  sqlset(gcb, fil, 1, nullptr);
  sqlfret(gcb, &fil);
}

// Moves conjunct `p` (at `i` of the filter's WHERE, -1 the whole clause)
// of filter `fil` into the WHERE of `top`, the columns it reads delivered
// by the filter and by the joins of `path` (from the filter's parent up to
// below `top`).  False when it must stay.
bool MoveUp(SQL_GCB* gcb, SQLOP* top, SQLOP* const* path, int32_t depth, SQLOP* fil, SQLOP* p, int32_t i) {
  if (!HoldsCorrelated(p) || (p->attr & kInferred) || !Lists(fil, path, depth)) return false;
  Cols cols;
  ColumnsOf(p, &cols);
  if (!cols.ok) return false;
  SQLOP* in = sqwget(fil, 1);
  SQLOP* inobj = in && sqlisstep(in->code) ? sqwget(in, 0) : nullptr;
  const SQLOP* items[kMaxCols];
  for (int32_t k = 0; k < cols.n; ++k) {
    items[k] = ItemOf(inobj, cols.sym[k]);
    if (!items[k]) return false;
  }
  for (int32_t k = 0; k < cols.n; ++k) {
    Deliver(gcb, fil, items[k]);
    for (int32_t j = 0; j < depth; ++j) Deliver(gcb, path[j], items[k]);
  }
  Remove(gcb, fil, i);
  SQLOP* to = sqwget(top, 2);
  if (to && to->code != SQL_LAND) {
    SQLOP* land = sqlaloc(gcb, SQL_LAND);
    land->tag = to->tag;
    sqlset(gcb, land, -1, to);
    sqlset(gcb, top, 2, land);
    to = land;
  }
  if (to) {
    sqlset(gcb, to, -1, p);
    to->tag |= p->tag;
  } else {
    sqlset(gcb, top, 2, p);
  }
  return true;
}

// The filters among the inputs of the inner joins under `join` (`path`
// holds the joins from below `top` down to `join`): their correlated
// conditions move to `top`.  The number moved.
int32_t Lift(SQL_GCB* gcb, SQLOP* top, SQLOP* join, SQLOP** path, int32_t depth) {
  SQLOP* from = sqwget(join, 1);
  if (!from || from->code != SQL_FROM) return 0;
  int32_t moved = 0;
  for (int32_t s = 0; s < sqlnarg(from); ++s) {
    SQLOP* src = sqwget(from, s);
    if (!src) continue;
    if (src->code == SQL_JOIN) {
      if (depth >= kMaxPath) continue;
      path[depth] = src;
      moved += Lift(gcb, top, src, path, depth + 1);
      continue;
    }
    if (src->code != SQL_FIL) continue;
    SQLOP* where = sqwget(src, 2);
    if (!where) continue;
    if (where->code == SQL_LAND) {
      bool any = false;
      for (int32_t i = 0; i < sqlnarg(where); ++i) {
        SQLOP* p = sqwget(where, i);
        if (p && MoveUp(gcb, top, path, depth, src, p, i)) any = true, ++moved;
      }
      if (!any) continue;
    } else if (MoveUp(gcb, top, path, depth, src, where, -1)) {
      ++moved;
    } else {
      continue;
    }
    Tidy(gcb, src);
    Drop(gcb, from, s, src);
  }
  return moved;
}

// ------------------------------------------------ order of the subqueries

constexpr double kEqual = 0.1;
constexpr double kRange = 1.0 / 3.0;
constexpr double kOther = 0.5;
// Conditions past this many are left in their order.
constexpr int32_t kMaxOrdered = 32;

// True when `t` holds a subquery call.
bool HoldsCall(const SQLOP* t) {
  if (!t || sqlisleaf(t->code)) return false;
  if (t->code == SQL_SUBC || t->code == SQL_SUBA) return true;
  for (int32_t i = 0; i < sqlnarg(t); ++i)
    if (HoldsCall(sqwget(t, i))) return true;
  return false;
}

bool OuterValue(const SQLOP* t) { return t && t->code == SQL_SUBP; }

// The estimated share of a subquery's rows that predicate `t` keeps.
double Share(const SQLOP* t) {
  if (!t) return 1.0;
  switch (t->code) {
    case SQL_LAND: {
      double s = 1.0;
      for (int32_t i = 0; i < sqlnarg(t); ++i) s *= Share(sqwget(t, i));
      return s;
    }
    case SQL_LOR: {
      double none = 1.0;
      for (int32_t i = 0; i < sqlnarg(t); ++i) none *= 1.0 - Share(sqwget(t, i));
      return 1.0 - none;
    }
    case SQL_LNOT:
      return 1.0 - Share(sqwget(t, 0));
    case SQL_CEQ:
    case SQL_CTEQ:
      return OuterValue(sqwget(t, 0)) || OuterValue(sqwget(t, 1)) ? 1.0 : kEqual;
    case SQL_CNE:
    case SQL_CTNE:
      return 1.0 - kEqual;
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
    case SQL_CTLT:
    case SQL_CTLE:
    case SQL_CTGT:
    case SQL_CTGE:
      return kRange;
    default:
      return kOther;
  }
}

// The share of rows kept by the conditions of the steps under `t` (a
// subquery's top step): the WHERE clause (child 2) of each step and the
// correlated predicate of a table read (child 3).
double StepShare(const SQLOP* t) {
  if (!t || !sqlisstep(t->code)) return 1.0;
  double s = 1.0;
  for (int32_t i = 0; i < sqlnarg(t); ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (i == 2 || (i == 3 && t->code == SQL_SRC)) {
      if (!sqlisstep(k->code)) s *= Share(k);
    } else if (k->code == SQL_FROM) {
      for (int32_t j = 0; j < sqlnarg(k); ++j) s *= StepShare(sqwget(k, j));
    } else if (sqlisstep(k->code)) {
      s *= StepShare(k);
    }
  }
  return s;
}

// The estimated share of joined rows that EXISTS or NOT EXISTS condition
// `p` passes; -1 for any other condition and for one whose subquery holds
// a subquery (which might fail, and must run where it was written).
double PassShare(const SQLOP* p) {
  if (!p || (p->code != SQL_EXST && p->code != SQL_NEXS)) return -1.0;
  const SQLOP* call = sqwget(p, 0);
  if (!Correlated(call)) return -1.0;
  const SQLOP* top = sqwget(call, 0);
  if (!top || HoldsCall(top)) return -1.0;
  const double s = StepShare(top);
  return p->code == SQL_EXST ? s : 1.0 - s;
}

// Orders the EXISTS and NOT EXISTS conditions of `top`'s WHERE clause by
// their estimated share of rows passing (the lowest first, a stable
// order), in the places they hold.  The number of conditions that moved.
int32_t OrderSubqueries(SQL_GCB* gcb, SQLOP* top) {
  SQLOP* where = sqwget(top, 2);
  if (!where || where->code != SQL_LAND) return 0;
  int32_t at[kMaxOrdered];
  SQLOP* cond[kMaxOrdered];
  double share[kMaxOrdered];
  int32_t n = 0;
  for (int32_t i = 0; i < sqlnarg(where); ++i) {
    SQLOP* p = sqwget(where, i);
    const double s = PassShare(p);
    if (s < 0.0) continue;
    if (n == kMaxOrdered) return 0;
    at[n] = i;
    cond[n] = p;
    share[n] = s;
    ++n;
  }
  int32_t order[kMaxOrdered];
  for (int32_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order, order + n, [&](int32_t a, int32_t b) { return share[a] < share[b]; });
  int32_t moved = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (order[k] == k) continue;
    sqlset(gcb, where, at[k], cond[order[k]]);
    ++moved;
  }
  return moved;
}

}  // namespace

int32_t late_subq(SQL_GCB* gcb) {
  int32_t moved = 0, ordered = 0;
  SQLTRV trv{gcb, gcb->sqltree, -1, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code != SQL_JOIN) continue;
    // A join inside another's inputs was the top one's business.
    SQLOP* parent = nullptr;
    int32_t at = 0;
    sqlup(gcb, &parent, &at);
    SQLOP* grand = nullptr;
    int32_t gat = 0;
    if (parent && parent->code == SQL_FROM) sqlupn(gcb, 2, &grand, &gat);
    if (grand && grand->code == SQL_JOIN) continue;
    SQLOP* path[kMaxPath];
    const int32_t lifted = Lift(gcb, t, t, path, 0);
    moved += lifted;
    if (lifted) ordered += OrderSubqueries(gcb, t);
  }
  if (moved && (gcb->opt.dbg & SQL_DBG_PLAN))
    xpslog("%3zThe SQL planner tests %d correlated subquery conditions after the joins.", (int)moved);
  if (ordered && (gcb->opt.dbg & SQL_DBG_PLAN))
    xpslog("%3zThe SQL planner tests %d EXISTS conditions in another order.", (int)ordered);
  return moved;
}
