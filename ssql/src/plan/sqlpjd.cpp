// Join decomposition and size estimates.
//
// sqlpjd gives every step node its step record, turns every n-way JOIN
// into nested joins of two sources, fixes the source order of outer
// joins, moves early assignments down to the joins that compute them and
// records every step's estimated rows, restriction and size.  The
// estimates are weighed by the MAGIC factors, read once per statement.
//
// The pairwise builder's do_join and simp_and are internal to this file;
// the planner driver's join-method routine of the same name is another.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "hs.h"
#include "qvsqlcap.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpinf.h"
#include "sqlplnint.h"
#include "sqltran.h"
#include "sqxstr.h"
#include "sqlpgb.h"
#include "whgs.h"
#include "yp.h"

namespace {

// The careful_ helpers stop at this ceiling instead of running into infinity, so later comparisons
// and products of estimates stay meaningful.
constexpr double kMaxDouble = DBL_MAX;

// Both range tests depend on the operator codes being numbered in blocks; a new code placed
// between the bounds joins the class without any change here.
bool IsCmp(int code) { return code >= SQL_CLO && code <= SQL_CHI; }
bool IsLogic(int code) { return code >= SQL_LGLO && code <= SQL_LGHI; }
bool IsLeafSource(int code) { return code == SQL_EXTR || code == SQL_SRC || code == SQL_SOB; }
// The cast does not look at the node's kind. NobsOf and SizeOf test sqlisstep first for that
// reason.
SQSTEP* StepOf(const SQLOP* t) { return t ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr; }
// Only a plan step's node holds a step: the inner nodes of other kinds
// below a step (a parallel group-select's column list, for one) hold
// records of their own there, and count no rows.
double NobsOf(const SQLOP* t) {
  const SQSTEP* s = t && sqlisstep(t->code) ? StepOf(t) : nullptr;
  return s ? s->nobs : 0;
}
// Like NobsOf, gives 0 for a missing node or one that is no step, so such a source counts as the
// smallest in the size comparisons.
double SizeOf(const SQLOP* t) {
  const SQSTEP* s = t && sqlisstep(t->code) ? StepOf(t) : nullptr;
  return s ? s->size : 0;
}
// `tag` lies within `outer` when all its bits are there.
bool Within(uint64_t tag, uint64_t outer) { return (tag & ~outer) == 0; }

// Nine fractions followed by two plain row counts. They serve when SQLMAGIC gives nothing and
// whenever no statement record is attached.
const MAGICNO kDefaults{0.10, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000};

// The record is attached only between fishmagic and the end of sqlpjd; outside that span the
// defaults answer.
const MAGICNO& Magic(const SQL_GCB* gcb) {
  const auto* m = static_cast<const MAGICNO*>(gcb->str.fill4);
  return m ? *m : kDefaults;
}

bool PjdTrace(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & SQL_DBG_PJD) || (hsdebugbuild && sqldbg(gcb, "pjd$"));
}

}  // namespace

// ------------------------------------------------------------ MAGIC factors

void fishmagic(SQL_GCB* gcb, MAGICNO* mm) {
  *mm = kDefaults;
  // The control block keeps a pointer to the caller's record, not a copy. In sqlpjd that record is
  // a local variable, so the pointer has to be cleared before the record goes out of scope.
  gcb->str.fill4 = mm;
  const char* s = gcb->opt.sqlmagic;
  // The length is bounded by the buffer's size because the text may fill it without a terminator;
  // all scanning below works on counts, not on a closing zero.
  size_t len = strnlen(s, sizeof gcb->opt.sqlmagic);
  const char* p = nullptr;
  for (size_t i = 0; i + 5 <= len && !p; ++i)
    if (memcmp(s + i, "MAGIC", 5) == 0) p = s + i;
  // Without the keyword the defaults copied above stand unchanged.
  if (!p) return;
  if (hsdebugbuild) xpslog("NOTE: Restriction factors were altered by SQLMAGIC.");
  p += 5;
  size_t rem = len - (size_t)(p - s);
  // This array fixes the order of the numbers in the option text, whatever the order of the fields
  // in MAGICNO.
  double* factor[] = {&mm->aggr, &mm->betw,    &mm->ceq,  &mm->cont, &mm->inlist, &mm->nsct,
                      &mm->openend, &mm->uniq, &mm->pred, &mm->unk,  &mm->sob};
  // A number counts only when a comma follows it. "MAGIC10,30," sets aggr to 0.10 and betw to
  // 0.30, while "MAGIC10,30" sets aggr alone.
  for (int k = 0; k < 11 && rem > 0; ++k) {
    const char* comma = static_cast<const char*>(memchr(p, ',', rem));
    if (!comma) return;
    size_t flen = (size_t)(comma - p);
    size_t j = 0;
    while (j < flen && p[j] == ' ') ++j;
    // An empty or non-numeric entry ends the scan; factors set before it keep their new values and
    // the rest keep their defaults.
    if (j >= flen || p[j] < '0' || p[j] > '9') return;
    // The first nine entries are percentages, so 25 becomes 0.25; the last two are row counts and
    // are stored as written. Only leading digits are read, and anything between them and the comma
    // is skipped.
    double v = 0;
    for (; j < flen && p[j] >= '0' && p[j] <= '9'; ++j) v = v * 10 + (p[j] - '0');
    *factor[k] = k < 9 ? v / 100 : v;
    p = comma + 1;
    rem -= flen + 1;
  }
}

// ------------------------------------------------------------ size estimates

double careful_add(double val1, double val2) {
  // The comparison is made before the addition, so the sum itself is never formed when it would
  // pass the ceiling. Estimates are expected to be non-negative here.
  return val1 < kMaxDouble - val2 ? val1 + val2 : kMaxDouble;
}

double careful_mult(double val1, double val2) {
  // Written as negated tests so that a NaN yields 0 along with zero and negative values; the
  // logarithms below need positive arguments.
  if (!(val1 > 0) || !(val2 > 0)) return 0;
  // The magnitude is checked by adding exponents: 1e200 times 1e150 gives 350, so the ceiling is
  // returned and the product is never computed.
  if (log10(val1) + log10(val2) >= 308) return kMaxDouble;
  return val1 * val2;
}

// Rounds to the nearest 100000, halves going away from zero: 149999 gives 100000, 150000 gives
// 200000 and 49999 gives 0. Sizes that differ by little therefore compare equal in Better, and its
// other criteria decide.
double our_round(double num) {
  if (num > 0) return floor(num / 100000 + 0.500000000001) * 100000;
  return ceil(num / 100000 - 0.500000000001) * 100000;
}

// Estimates the record width from the output list by adding the magnitude of each column's type,
// whichever its sign: types 8 and -20 give 28. A step with no list counts as width 1, so its size
// equals its rows, but an empty list gives 0.
int64_t guess_lrecl(const SQLOP* t) {
  const SQLOP* obj = sqwget(t, 0);
  if (!obj) return 1;
  int64_t sum = 0;
  for (int32_t i = 0; i < sqlnarg(obj); ++i) {
    const SQLOP* c = sqwget(obj, i);
    if (c) sum += c->type < 0 ? -(int64_t)c->type : c->type;
  }
  return sum;
}

namespace {

// The factor of IN over a value set or a subquery; -1 for anything else.
double InFactor(const MAGICNO& m, const SQLOP* w) {
  const SQLOP* v = sqwget(w, 1);
  if (!v) return -1;
  if (v->code == SQL_SET) {
    // Only the first member is examined; a set that starts with a range is weighed as BETWEEN even
    // if single values follow.
    const SQLOP* first = sqwget(v, 0);
    return first && first->code == SQL_RANB ? m.betw : m.inlist;
  }
  // The -1 tells rfact that neither form applied, and it then falls back to the general predicate
  // factor.
  return v->code == SQL_SUBC ? m.inlist : -1;
}

}  // namespace

// Estimates the share of rows a predicate lets through by walking its tree. No predicate lets all
// rows through. Combined conditions are treated as independent, so the result is a rough weight
// for comparing plans and not a measured selectivity.
double rfact(SQL_GCB* gcb, const SQLOP* w) {
  if (!w) return 1;
  const MAGICNO& m = Magic(gcb);
  switch (w->code) {
    // A numeric constant is false when it is zero or a NaN whose top sixteen bits are all set. The
    // bits are inspected because a NaN compares unequal to zero and would otherwise count as true.
    case SQL_LITN: {
      uint64_t bits;
      memcpy(&bits, &w->u.nleaf.nbr, sizeof bits);
      return (bits >> 48) == 0xFFFF || w->u.nleaf.nbr == 0 ? 0 : 1;
    }
    // A character constant is true when it holds a non-blank; an empty, all-blank or null string
    // is false.
    case SQL_LITC: {
      const char* c = w->u.cleaf.c;
      for (int32_t i = 0; c && i < w->u.cleaf.leng; ++i)
        if (c[i] != ' ') return 1;
      return 0;
    }
    // Adds the chances and takes off the overlap: 0.10 and 0.25 give 0.35 - 0.025 = 0.325, so the
    // result cannot pass 1 as a plain sum could.
    case SQL_LOR: {
      double r = rfact(gcb, sqwget(w, 0));
      for (int32_t i = 1; i < sqlnarg(w); ++i) {
        double b = rfact(gcb, sqwget(w, i));
        r = r + b - r * b;
      }
      return r;
    }
    // Starts from 1, so an AND left without operands restricts nothing.
    case SQL_LAND: {
      double r = 1;
      for (int32_t i = 0; i < sqlnarg(w); ++i) r *= rfact(gcb, sqwget(w, i));
      return r;
    }
    case SQL_LNOT:
      return 1 - rfact(gcb, sqwget(w, 0));
    case SQL_IN:
    case SQL_TIN: {
      double f = InFactor(m, w);
      return f < 0 ? m.pred : f;
    }
    case SQL_NIN:
    case SQL_TNIN: {
      // The operand can be used without a null check after the f < 0 test, since InFactor answers
      // -1 when it is missing. Only a value set gets the complement: with inlist at 0.10 its NOT
      // IN weighs 0.90, and one over a subquery weighs 0.10.
      const SQLOP* v = sqwget(w, 1);
      double f = InFactor(m, w);
      if (f < 0) return m.pred;
      return v->code == SQL_SET ? 1 - f : f;
    }
    case SQL_CONT:
      return m.cont;
    case SQL_INX:
    case SQL_INXM:
      return m.inlist;
    case SQL_NINX:
    case SQL_NIXM:
      return 1 - m.inlist;
    case SQL_CEQ:
      return m.ceq;
    case SQL_CNE:
      return 1 - m.ceq;
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
      return m.openend;
    default:
      return m.pred;
  }
}

// Derives a step's rows from the rows of its inputs and multiplies them by the record width for
// its size. The inputs must have been estimated already, and the output list and predicates must
// be in place. The set operators leave the restriction field as it was.
void guess_size(SQL_GCB* gcb, SQLOP* step, SQSTEP* s) {
  const MAGICNO& m = Magic(gcb);
  const SQLOP* c1 = sqwget(step, 1);
  const SQSTEP* src = StepOf(c1);
  double S = src ? src->nobs : 0;
  // The two inputs' sizes, for the set operators and the joins only: the
  // children of another step's first child need not be nodes of full size
  // (reading a step's size from them read past their ends).
  double L = 0, R = 0;
  switch (step->code) {
    case SQL_UNIO:
    case SQL_UALL:
    case SQL_OTRU:
    case SQL_XCPT:
    case SQL_XALL:
    case SQL_NSCT:
    case SQL_NALL:
    case SQL_JOIN:
    case SQL_OTRJ:
      // These steps hold their two inputs one level down, under the node in slot 1.
      L = NobsOf(sqwget(c1, 0));
      R = NobsOf(sqwget(c1, 1));
      break;
    default:
      break;
  }
  double rows;
  switch (step->code) {
    case SQL_EXTR:
    case SQL_SOB:
      // Neither kind of source brings a row count, so an assumed one is scaled by the predicates
      // in slots 2 and 3.
      s->restriction = rfact(gcb, sqwget(step, 2)) * rfact(gcb, sqwget(step, 3));
      rows = s->restriction * (step->code == SQL_EXTR ? m.unk : m.sob);
      break;
    case SQL_UNIO:
      // With 1000 and 500 input rows and uniq at 0.8 this gives 1200.
      rows = careful_mult(careful_add(L, R), m.uniq);
      break;
    case SQL_UALL:
    case SQL_OTRU:
      rows = careful_add(L, R);
      break;
    case SQL_XCPT:
      // Held at zero, because the right input may be estimated larger than the left and a negative
      // row count would spoil every estimate above.
      rows = careful_mult(L - R > 0 ? L - R : 0, m.uniq);
      break;
    case SQL_XALL:
      rows = L - R > 0 ? L - R : 0;
      break;
    case SQL_NSCT:
      rows = careful_mult(careful_mult(L < R ? L : R, m.nsct), m.uniq);
      break;
    case SQL_NALL:
      rows = careful_mult(L < R ? L : R, m.nsct);
      break;
    case SQL_SRC: {
      s->restriction = rfact(gcb, sqwget(step, 2)) * rfact(gcb, sqwget(step, 3));
      const SQLDS* ds = c1 && c1->code == SQL_TABL ? c1->u.tleaf.ds : nullptr;
      // The table's row count is preferred, then its maximum; a negative value in either is passed
      // over, and unk stands in when neither can be used.
      double t = m.unk;
      if (ds && ds->nobs >= 0)
        t = (double)ds->nobs;
      else if (ds && ds->maxobs >= 0)
        t = (double)ds->maxobs;
      rows = careful_mult(t, s->restriction);
      break;
    }
    case SQL_FIL:
      s->restriction = rfact(gcb, sqwget(step, 2));
      rows = careful_mult(S, s->restriction);
      break;
    case SQL_JOIN:
    case SQL_OTRJ:
      // Slot 3 holds the equijoin predicates that do_join moved there and slot 2 the others, so
      // both weigh on the product. Inputs of 1000 and 200 rows with one equality at 0.10 give
      // 20000.
      s->restriction = rfact(gcb, sqwget(step, 2)) * rfact(gcb, sqwget(step, 3));
      rows = careful_mult(careful_mult(L, s->restriction), R);
      break;
    case SQL_UNIQ:
      // The row count passes through unchanged; uniq is only recorded as the restriction.
      s->restriction = m.uniq;
      rows = S;
      break;
    case SQL_AGGR:
      s->restriction = 1;
      // Without grouping keys a summary yields a single row.
      rows = sqwget(step, 3) ? careful_mult(S, m.aggr) : 1;
      break;
    case SQL_SORT:
      s->restriction = 1;
      rows = S;
      break;
    // Several inputs multiply, as every combination of their rows may occur; a single input is
    // taken directly.
    case SQL_REPS: {
      s->restriction = 1;
      rows = 1;
      const SQLOP* c3 = sqwget(step, 3);
      if (c3 && c3->code == SQL_FROM) {
        for (int32_t i = 0; i < sqlnarg(c3); ++i) rows = careful_mult(rows, NobsOf(sqwget(c3, i)));
      } else if (c3) {
        rows = careful_mult(rows, NobsOf(c3));
      }
      break;
    }
    default:
      // An unlisted kind of step keeps its input's row count, or the assumed one when its first
      // child has no record, and the case is logged.
      s->restriction = 1;
      rows = src ? S : m.unk;
      xpmlog(3, 192, sqlcode(gcb, step->code));
      break;
  }
  int64_t lrecl = guess_lrecl(step);
  // Rounding up keeps a small estimate from vanishing: 0.3 rows becomes 1. The size uses the
  // unrounded rows, so with a width of 8 it is 3 and not 8.
  s->nobs = ceil(rows);
  s->size = ceil(careful_mult(rows, (double)lrecl));
  if (PjdTrace(gcb) || (hsdebugbuild && sqldbg(gcb, "pjdsize$")))
    xpmlog(3, 193, sqlcode(gcb, step->code), (long)lrecl, s->nobs, s->restriction, s->size);
}

// ------------------------------------------------------------ pairwise joins

namespace {

// The candidate predicates of a join: children [first, end) of `list`.
struct Candidates {
  SQLOP* list = nullptr;
  int32_t first = 0, end = 0;
};

// A lone predicate is presented as slot 2 of the join itself, so callers can walk and clear slots
// the same way with or without an AND. The range describes the tree at this moment; categorize
// gathers again each round because push_join takes predicates out.
Candidates Gather(SQLOP* join) {
  SQLOP* w = sqwget(join, 2);
  if (!w) return {};
  if (w->code == SQL_LAND) return {w, 0, sqlnarg(w)};
  return {join, 2, 3};
}

// Counts the sources that share at least one bit with the tag. A result of 1 means the expression
// draws on one source; a constant, with tag 0, gives 0.
int32_t num_inv_contribs(uint64_t tag, const SQLOP* from) {
  int32_t n = 0;
  for (int32_t i = 0; i < sqlnarg(from); ++i) {
    const SQLOP* c = sqwget(from, i);
    if (c && (c->tag & tag)) ++n;
  }
  return n;
}

// An equality is an equijoin when each of its sides is computed from one
// source as written.  Terms are not moved from one side to the other
// (x - y = 0 into x = 0 + y): a missing term makes the side holding it
// missing, and a missing side equals a missing other side, so the moved
// form answers other rows (and sums of doubles do not move exactly).
int32_t ej_transformable(SQL_GCB*, SQLOP* ceq, const SQLOP* from) {
  const SQLOP* s0 = sqwget(ceq, 0);
  const SQLOP* s1 = sqwget(ceq, 1);
  if (!s0 || !s1) return 0;
  // A constant side counts no source, so a comparison of a column with a constant is not an
  // equijoin.
  return num_inv_contribs(s0->tag, from) == 1 && num_inv_contribs(s1->tag, from) == 1;
}

// Ranks a predicate as a reason to join: 9 for an equijoin, 7 for a comparison whose sides share
// no source, 5 for everything else. On request it also gives a size, the product of all the
// sources' rows times the record width, cut to 0.1 for class 9 and 0.9 otherwise. A null predicate
// returns 5 with the size uncut.
int32_t join_class(SQL_GCB* gcb, SQLOP* w, const SQLOP* from, const SQLOP* join, double* size) {
  if (size) {
    double prod = 1;
    for (int32_t i = 0; i < sqlnarg(from); ++i) prod = careful_mult(prod, NobsOf(sqwget(from, i)));
    *size = careful_mult(prod, (double)guess_lrecl(join));
  }
  if (!w) return 5;
  int32_t cls = 5;
  if (IsCmp(w->code)) {
    const SQLOP* a0 = sqwget(w, 0);
    const SQLOP* a1 = sqwget(w, 1);
    // Operands that have a source in common cannot separate two inputs, hence the lower class. A
    // missing operand or a constant has no bits and so gives 7.
    auto disjoint = [&] {
      a0 = sqwget(w, 0);
      a1 = sqwget(w, 1);
      return ((a0 ? a0->tag : 0) & (a1 ? a1->tag : 0)) ? 5 : 7;
    };
    if (w->code == SQL_CEQ && a0 && a1 && a0->code == SQL_SYM && a1->code == SQL_SYM) {
      // Both columns must be found in FROM, and in different positions; two columns that now
      // belong to the same pushed join no longer make an equijoin.
      int32_t p0 = sqltgff((uint32_t)a0->tag, from), p1 = sqltgff((uint32_t)a1->tag, from);
      cls = p0 >= 0 && p1 >= 0 && p0 != p1 ? 9 : disjoint();
    } else if (w->code == SQL_CEQ) {
      cls = ej_transformable(gcb, w, from) ? 9 : disjoint();
    } else {
      cls = disjoint();
    }
  }
  if (size) *size = ceil(*size * (cls == 9 ? 0.1 : 0.9));
  return cls;
}

// Leaves the smaller source in slot d0; on equal sizes nothing moves.
void mk0_smaller(SQL_GCB* gcb, SQLOP* tfrom, int32_t d0, int32_t d1) {
  SQLOP* a = sqwget(tfrom, d0);
  SQLOP* b = sqwget(tfrom, d1);
  if (SizeOf(a) > SizeOf(b)) {
    sqlset(gcb, tfrom, d0, b);
    sqlset(gcb, tfrom, d1, a);
  }
}

using sqlpi::cleanup_step;
using sqlpi::simp_and;

// Has source `cont` compute the operand and puts a column in its place. The new temporary is
// appended to the source's output list in slot 0, its assignment to the list in slot 6, and the
// predicate then compares a plain column. For a.x + 1 = b.y the sum is computed in a's source.
void make_ass(SQL_GCB* gcb, SQLOP* x, int32_t x_i, SQLOP* cont) {
  SQLOP* e = sqwget(x, x_i);
  const char* name = sqltemp(gcb, 'J');
  SQLOP* tmp = sqltmx(gcb, e, name, 8, nullptr, 0);
  tmp->tag = e->tag;
  if (!tmp->type) tmp->type = e->type;
  SQLOP* ref = sqlcpy(gcb, tmp);
  // The reference in the predicate loses the TEMP flag; the entry in the output list keeps it.
  ref->u.symleaf.flags &= ~SQL_SYMLF_TEMP;
  sqlset(gcb, x, x_i, ref);
  // A leaf source is first turned into a filter over itself. The new inner node takes the kind,
  // the tag and children 1 to 3, while `cont` stays the same node, so the FROM list that points at
  // it needs no change. The output list is copied before the temporary is added, so the inner
  // source does not list a column it does not produce.
  if (IsLeafSource(cont->code)) {
    SQLOP* inner = sqlaloc(gcb, cont->code);
    sqlset(gcb, inner, 0, sqlcpy(gcb, sqwget(cont, 0)));
    for (int32_t i = 1; i <= 3; ++i) {
      SQLOP* c = sqwget(cont, i);
      if (c) sqlset(gcb, inner, i, c);
      // Cleared once the child has its new parent, so that no subtree hangs under two nodes.
      sqlset(gcb, cont, i, nullptr);
    }
    inner->tag = cont->tag;
    // The filter takes its row count from its first child, which therefore needs a record and an
    // estimate of its own.
    guess_size(gcb, inner, sqxstep(gcb, inner));
    sqlset(gcb, cont, 1, inner);
    cont->code = SQL_FIL;
    cleanup_step(gcb, cont);
  }
  SQLOP* obj = sqwget(cont, 0);
  if (!obj) {
    obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, cont, 0, obj);
  }
  sqlset(gcb, obj, -1, tmp);
  obj->tag |= tmp->tag;
  SQLOP* obje = sqwget(cont, 6);
  if (!obje) {
    obje = sqlaloc(gcb, SQL_OBJE);
    sqlset(gcb, cont, 6, obje);
  }
  SQLOP* a = sqlaloc(gcb, SQL_ASGN);
  sqlset(gcb, a, 0, sqlcpy(gcb, tmp));
  sqlset(gcb, a, 1, e);
  a->tag = tmp->tag;
  sqlset(gcb, obje, -1, a);
  obje->tag |= tmp->tag;
}

// A comparison at slot `idx` of `holder`: moved whole into the one source
// it concerns, or its operator operands computed there.  An outer join
// source keeps it out: its own predicate decides which rows match, and a
// row that fails it comes out padded with missing values instead of going,
// so the comparison stays where it is (b.z <> a.k, inferred from a.k = c.k
// and b.z <> c.k over a left join of a and b, would unmatch rows of a).
void MoveCmp(SQL_GCB* gcb, SQLOP* holder, int32_t idx, SQLOP* from, bool top, bool otrj) {
  SQLOP* p = sqwget(holder, idx);
  if (!otrj && top) {
    int32_t s = sqltgff((uint32_t)p->tag, from);
    // The comparison concerns one source only. It is moved into that source's slot 2 when the
    // source is itself a composed step; over a leaf or an outer join it stays here. Either way its
    // operands need no further work.
    if (s >= 0) {
      SQLOP* src = sqwget(from, s);
      if (!IsLeafSource(src->code) && src->code != SQL_OTRJ) sqlmand(gcb, holder, idx, src, 2);
      return;
    }
  }
  // Reached by comparisons across sources, by those under an OR or NOT, and by those of an outer
  // join. Columns and constants are passed over; an operator expression that draws on one source
  // is computed there.
  for (int32_t k = 0; k < 2; ++k) {
    SQLOP* o = sqwget(p, k);
    if (!o || o->code <= SQL_LFHI) continue;
    int32_t s = sqltgff((uint32_t)o->tag, from);
    if (s >= 0) make_ass(gcb, p, k, sqwget(from, s));
  }
}

// Walks the logic above the comparisons. `root_and` holds only while every operator passed so far
// is an AND: a comparison under an OR must not be moved whole, because a row that fails it may
// still pass through another branch. Computing its operands in a source drops no rows and is
// allowed anywhere.
void move_exp(SQL_GCB* gcb, SQLOP* t, int32_t t_i, SQLOP* from, bool root_and, bool otrj) {
  SQLOP* c = sqwget(t, t_i);
  if (!c) return;
  if (IsCmp(c->code)) {
    MoveCmp(gcb, t, t_i, from, root_and, otrj);
    return;
  }
  if (!IsLogic(c->code)) return;
  bool top = c->code == SQL_LAND && root_and;
  for (int32_t j = 0; j < sqlnarg(c); ++j) {
    SQLOP* p = sqwget(c, j);
    if (!p) continue;
    if (IsLogic(p->code)) {
      for (int32_t k = 0; k < sqlnarg(p); ++k)
        move_exp(gcb, p, k, from, top && p->code == SQL_LAND, otrj);
    } else if (IsCmp(p->code)) {
      MoveCmp(gcb, c, j, from, top, otrj);
    }
  }
}

// Prepares the predicates of a join of two sources. Expressions and single-source comparisons go
// down first, then equijoins move from slot 2 to slot 3, and slot 3 gets the same treatment on the
// second turn. The estimate comes last because it reads both slots and the inputs' rows.
void do_join(SQL_GCB* gcb, SQLOP* join) {
  SQLOP* from = sqwget(join, 1);
  bool otrj = join->code == SQL_OTRJ;
  for (int32_t i = 2; i <= 3; ++i) {
    move_exp(gcb, join, i, from, true, otrj);
    SQLOP* c = sqwget(join, i);
    if (i == 2 && c && c->code > SQL_LFHI) {
      if (c->code == SQL_LAND) {
        for (int32_t j = 0; j < sqlnarg(c); ++j) {
          SQLOP* p = sqwget(c, j);
          if (p && join_class(gcb, p, from, join, nullptr) == 9) sqlmand(gcb, c, j, join, 3);
        }
      } else if (join_class(gcb, c, from, join, nullptr) == 9) {
        sqlmand(gcb, join, 2, join, 3);
      }
    }
    // Read again, since the moves above may have emptied or replaced the slot. The AND is then
    // closed up over its cleared entries and simplified.
    c = sqwget(join, i);
    if (c && c->code == SQL_LAND) {
      sqlcln(gcb, c);
      sqlset(gcb, join, i, simp_and(gcb, c));
    }
  }
  cleanup_step(gcb, join);
  SQSTEP* u = StepOf(join);
  if (!u) u = sqxstep(gcb, join);
  guess_size(gcb, join, u);
}

// Replaces the sources at d0 and d1 with one new JOIN of the two and returns it. FROM gets one
// entry shorter, so any position found earlier is stale afterwards and must be looked up again by
// tag. Predicates that the pair can decide go along.
SQLOP* push_join(SQL_GCB* gcb, int32_t d0, int32_t d1, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  mk0_smaller(gcb, from, d0, d1);
  SQLOP* t0 = sqwget(from, d0);
  SQLOP* t1 = sqwget(from, d1);
  // The new join answers for the bits of both inputs, which is how later lookups by tag find a
  // source that has been joined already.
  uint64_t tag = t0->tag | t1->tag;
  SQLOP* tj = sqlaloc(gcb, SQL_JOIN);
  sqxstep(gcb, tj);
  SQLOP* nf = sqlaloc(gcb, SQL_FROM);
  sqlset(gcb, nf, 0, t0);
  sqlset(gcb, nf, 1, t1);
  nf->tag = tj->tag = tag;
  if (join->attr & 0x4) tj->attr |= 0x4;
  sqlset(gcb, tj, 1, nf);
  // The first slot is emptied and the second takes the join; sqlcln then closes the gap.
  sqlset(gcb, from, d0, nullptr);
  sqlset(gcb, from, d1, tj);
  sqlcln(gcb, from);
  // With tags 1, 2 and 4 for a, b and c, joining a and b gives tag 3. A predicate on a and b has
  // tag 3 and moves; one on b and c has tag 6, whose bit 4 lies outside, and waits for a later
  // join. A predicate with no bits goes with the first pair.
  for (int32_t i = cand.first; i < cand.end; ++i) {
    SQLOP* p = sqwget(cand.list, i);
    if (!p || !Within(p->tag, tag)) continue;
    int32_t cls = join_class(gcb, p, nf, tj, nullptr);
    sqlmand(gcb, cand.list, i, tj, cls == 9 ? 3 : 2);
  }
  // The join passes on every column of both inputs. The list has to exist before do_join, whose
  // size estimate adds up its widths.
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  for (SQLOP* t : {t0, t1}) {
    SQLOP* o = sqwget(t, 0);
    for (int32_t i = 0; i < sqlnarg(o); ++i) {
      SQLOP* c = sqwget(o, i);
      if (!c) continue;
      sqlset(gcb, obj, -1, sqlcpy(gcb, c));
      obj->tag |= c->tag;
    }
  }
  sqlset(gcb, tj, 0, obj);
  do_join(gcb, tj);
  if (PjdTrace(gcb)) xpmlog(3, 189, (long)tag, (int)d0, (int)d1);
  return tj;
}

// Joins the two smallest sources when no predicate suggests a pair. A source smaller than either
// one held replaces the larger of the two: sizes 50, 20 and 30 end with slots 2 and 1. At least
// two sources are required.
void push_smallest(SQL_GCB* gcb, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  int32_t slot[2] = {0, 1};
  double size[2] = {SizeOf(sqwget(from, 0)), SizeOf(sqwget(from, 1))};
  for (int32_t j = 2; j < sqlnarg(from); ++j) {
    double z = SizeOf(sqwget(from, j));
    if (z < size[0] || z < size[1]) {
      int32_t k = size[0] >= size[1] ? 0 : 1;
      slot[k] = j;
      size[k] = z;
    }
  }
  if (PjdTrace(gcb)) xpmlog(3, 190, (int)slot[0], (int)slot[1]);
  push_join(gcb, slot[0], slot[1], join, cand);
}

void push_complex(SQL_GCB* gcb, int32_t n, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  SQLOP* r = sqwget(cand.list, n);
  if (PjdTrace(gcb)) xpmlog(3, 191, (int)n);
  for (int32_t i = 0; r && i < 2; ++i) {
    SQLOP* op = sqwget(r, i);
    // Only an operator with exactly two arguments can name a pair.
    if (!op || sqlisleaf(op->code) || sqlnarg(op) != 2 || !sqwget(op, 0) || !sqwget(op, 1))
      continue;
    int32_t p0 = sqltgff((uint32_t)sqwget(op, 0)->tag, from);
    int32_t p1 = sqltgff((uint32_t)sqwget(op, 1)->tag, from);
    if (p0 >= 0 && p1 >= 0 && p0 != p1) {
      SQLOP* tj = push_join(gcb, p0, p1, join, cand);
      make_ass(gcb, r, i, tj);
      return;
    }
  }
  push_smallest(gcb, join, cand);
}

}  // namespace

// Nests an n-way join until two sources are left, then finishes the join itself. Every round ends
// in one push_join, which shortens FROM by one, so the loop ends.
void categorize(SQL_GCB* gcb, SQLOP* nway_join) {
  SQLOP* from = sqwget(nway_join, 1);
  if (!from) return;
  while (sqlnarg(from) > 2) {
    Candidates cand = Gather(nway_join);
    struct {
      double size = 0;
      int32_t type = 0;
      uint64_t tag = 0, tag0 = 0, tag1 = 0;
      int32_t n = -1;
    } best;
    for (int32_t i = cand.first; i < cand.end; ++i) {
      SQLOP* p = sqwget(cand.list, i);
      if (!p || !IsCmp(p->code)) continue;
      double size = 0;
      int32_t cls = join_class(gcb, p, from, nway_join, &size);
      // A higher class wins, and within a class the smaller estimated size. The first comparison
      // met is taken in any case, since the classes start at 5.
      if (cls > best.type || (cls == best.type && size < best.size)) {
        const SQLOP* a0 = sqwget(p, 0);
        const SQLOP* a1 = sqwget(p, 1);
        best = {size, cls, p->tag, a0 ? a0->tag : 0, a1 ? a1->tag : 0, i};
      }
    }
    if (hsdebugbuild && best.n >= 0 && PjdTrace(gcb)) {
      xpmlog(3, 186, (long)best.tag, (long)best.tag0, (long)best.tag1);
      xpmlog(3, 187, (int)best.type, best.size, (int)best.n);
    }
    // A best predicate with tag 0 refers to no source and cannot name a pair.
    if (best.n >= 0 && best.tag) {
      int32_t d0 = sqltgff((uint32_t)best.tag0, from);
      int32_t d1 = d0 >= 0 ? sqltgff((uint32_t)best.tag1, from) : -1;
      if (d0 < 0 || d1 < 0)
        push_complex(gcb, best.n, nway_join, cand);
      else if (d0 == d1)
        // Both operands within one source: no pair to join by it.
        push_smallest(gcb, nway_join, cand);
      else
        push_join(gcb, d0, d1, nway_join, cand);
    } else {
      push_smallest(gcb, nway_join, cand);
    }
  }
  // Puts the smaller of the last two sources first; push_join did the same for the inner pairs.
  if (sqlnarg(from) == 2) mk0_smaller(gcb, from, 0, 1);
  do_join(gcb, nway_join);
}

// ------------------------------------------------------------ join order on the graph

namespace {

// One path v1 - v2 - v3 of a connected part (v2 the middle).
struct BESTZ {
  // Vertices are numbered within the part and are not positions in FROM; they lead there through
  // the part's map and the sources' tags.
  int32_t num_matches, v1, v2, v3;
  // The suffix i marks the edge v2 - v3 and o the edge v1 - v2, here and in the lists and masks
  // below.
  int32_t num_predsi, num_predso, total_npreds;
  double size, v1v2_size, v2v3_size;
  sqllist listi, listo;
  uint64_t indici, indico;
};

// One bit per predicate of a list of `n`: all 64 from 64 on.
uint64_t AllOf(int32_t n) {
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. Below it, 3 predicates
  // give the mask 7.
  if (n >= 64) return ~(uint64_t)0;
  return n <= 0 ? 0 : ((uint64_t)1 << n) - 1;
}

// The predicate list of the edge between part vertices a and b (kept on
// the copy from the lower to the higher vertex); -1 when there is none.
int32_t EdgeList(SQLGPHF* g, graph part, vertex a, vertex b, sqllist* out) {
  edge_data* ed = nullptr;
  if (g->get_p_ed(g, part, a < b ? a : b, a < b ? b : a, &ed) != 0 || !ed) return -1;
  *out = static_cast<sqllist>(ed->asdatapointer);
  return 0;
}

// Product of the restriction factors of the first 64 predicates.
double ListRestrict(SQL_GCB* gcb, SQLGPHF* g, sqllist l) {
  // Entries that pre_push or post_push has cleared are skipped, though they still use up one of
  // the 64 places.
  double r = 1;
  int32_t k = 0;
  for (SQLLIST_NODE* n = g->listfcb->iterator(l, nullptr); n && k < 64; n = g->listfcb->iterator(l, n), ++k)
    if (n->datapointer) r *= rfact(gcb, static_cast<const SQLOP*>(n->datapointer));
  return r;
}

void det_push_order(const uint32_t* tagmap, const SQLOP* from, int32_t mv1, int32_t mv2, int32_t mv3,
                    const BESTZ& wbest, int32_t* p_dx, int32_t* p_dy, int32_t* p_dz, uint32_t* p_tagz) {
  int32_t x, y, z;
  // The pair with the smaller estimated size is joined first. On equal sizes the edge with more
  // predicates goes first, and v2 - v3 wins if those are equal too.
  if (wbest.v1v2_size >= wbest.v2v3_size &&
      (wbest.v2v3_size < wbest.v1v2_size || wbest.num_predsi >= wbest.num_predso)) {
    x = mv2, y = mv3, z = mv1;
  } else {
    x = mv1, y = mv2, z = mv3;
  }
  *p_dx = sqltgff(tagmap[x], from);
  *p_dy = sqltgff(tagmap[y], from);
  *p_tagz = tagmap[z];
  *p_dz = sqltgff(tagmap[z], from);
}

// Detaches the unselected predicates of the list from the WHERE clause's
// candidates [wh_n, wh_narg); selected entries are only cleared (the
// predicates go into the new join by their tags).  An unselected entry
// that is no longer among the candidates already sits in an earlier join:
// it is cleared too, so that it is never attached a second time.
void pre_push(SQL_GCB* gcb, sqllist predlist, uint64_t indic, int32_t num_preds, SQLOP* wh, int32_t wh_n,
              int32_t wh_narg, int32_t* p_num_nullouts) {
  *p_num_nullouts = 0;
  // On return only the detached predicates still have a pointer in the list. post_push and
  // RestoreTo rely on this to know what they have to put back.
  int32_t m = 0;
  for (SQLLIST_NODE* n = predlist; n && m < num_preds; n = n->next, ++m) {
    if (!n->datapointer) continue;
    // Entries past the 64th have no bit and are treated as unselected, so they are detached here
    // and attached again by post_push.
    if (m < 64 && (indic & ((uint64_t)1 << m))) {
      n->datapointer = nullptr;
      continue;
    }
    bool found = false;
    for (int32_t i = wh_n; wh && i < wh_narg; ++i)
      if (sqwget(wh, i) == n->datapointer) {
        // The slot is only emptied and not closed up, so the candidate range stays valid for
        // push_join.
        sqlset(gcb, wh, i, nullptr);
        ++*p_num_nullouts;
        found = true;
        break;
      }
    if (!found) n->datapointer = nullptr;
  }
}

void post_push(SQL_GCB* gcb, sqllist predlist, int32_t num_preds, SQLOP* join, int32_t num_nullouts) {
  // Nothing was detached, so the list holds nothing to attach.
  if (num_nullouts <= 0 || !join) return;
  SQLOP* c3 = sqwget(join, 3);
  SQLOP* land;
  // The predicates are added under an AND in slot 3. A single predicate already there becomes the
  // first operand of a new AND, so it is kept.
  if (c3 && c3->code == SQL_LAND) {
    land = c3;
  } else {
    land = sqlaloc(gcb, SQL_LAND);
    if (c3) {
      land->tag = c3->tag;
      sqlset(gcb, land, 0, c3);
    }
    sqlset(gcb, join, 3, land);
  }
  int32_t m = 0;
  for (SQLLIST_NODE* n = predlist; n && m < num_preds; n = n->next, ++m) {
    auto* p = static_cast<SQLOP*>(n->datapointer);
    if (!p) continue;
    sqlset(gcb, land, -1, p);
    land->tag |= p->tag;
    // Clearing the entry keeps a later record that shares this edge from attaching the same
    // predicate twice.
    n->datapointer = nullptr;
  }
  // An AND made for just one predicate is reduced to that predicate.
  if (!c3 && num_nullouts == 1 && sqlnarg(land) == 1) sqlset(gcb, join, 3, simp_and(gcb, land));
}

void hndl_last_2_srcs(SQL_GCB* gcb, SQLOP* nway_join, sqllist predlist, int32_t num_preds, int32_t num_nullouts,
                      int32_t num_nullouts_v1v3, int32_t num_preds_v1v3, sqllist predlist_v1v3,
                      int32_t* p_already_categorized) {
  // With two sources left, the n-way join is itself the last join, so it is completed in place
  // instead of getting another join below it. The detached predicates follow, and the flag keeps
  // OrderJoin from running categorize a second time.
  categorize(gcb, nway_join);
  post_push(gcb, predlist, num_preds, nway_join, num_nullouts);
  if (num_nullouts_v1v3 > 0) post_push(gcb, predlist_v1v3, num_preds_v1v3, nway_join, num_nullouts_v1v3);
  *p_already_categorized = 1;
}

// Record q ranks before record p.
bool Better(const BESTZ& p, const BESTZ& q) {
  // The smaller overall size goes first. On equal sizes q moves ahead when its cheaper pair is
  // smaller or it has more predicates.
  if (p.size > q.size) return true;
  if (p.size != q.size) return false;
  double mp = p.v1v2_size < p.v2v3_size ? p.v1v2_size : p.v2v3_size;
  double mq = q.v1v2_size < q.v2v3_size ? q.v1v2_size : q.v2v3_size;
  return mp > mq || p.total_npreds < q.total_npreds;
}

void AgTrace(SQL_GCB* gcb, const char* title, int32_t k, SQLOP* join) {
  if (!hsdebugbuild || !sqldbg(gcb, "agtree$")) return;
  xpslog(title, (int)k);
  sqltrep(gcb, join);
}

// The analysis of one part; -1 on a graph failure, 1 when the join was
// finished, else 0.
struct PartAnalysis {
  SQL_GCB* gcb;
  SQLGPHF* g;
  SQLOP* join;
  // Tags by the positions FROM had before the first push. Positions shift with each join but tags
  // do not, so sources are always found again through this map.
  const uint32_t* tagmap;
  int32_t* pushcount;
  int32_t* p_already_categorized;

  // Lists the part's three-vertex paths, ranks them by estimated size and turns them into joins,
  // in three passes over the ranked list.
  int32_t Run(subgraph part) {
    graph pg = &part->Gh;
    const int32_t v = pg->number_of_vertices;
    SQLOP* from = sqwget(join, 1);
    // Each of v vertices can be the middle, with (v - 1)(v - 2) / 2 unordered pairs of ends: 4
    // vertices give at most 12 records.
    const int64_t cap = (int64_t)v * (v - 1) * (v - 2) / 2;
    auto* best = static_cast<BESTZ*>(sqlmem(gcb, cap * (int64_t)sizeof(BESTZ), 0));
    auto* seen = static_cast<uint8_t*>(sqlmem(gcb, (int64_t)v * v * v, 0));
    auto* pushed = static_cast<int32_t*>(sqlmem(gcb, (int64_t)v * (int64_t)sizeof(int32_t), 0));
    memset(seen, 0, (size_t)v * v * v);
    memset(pushed, 0, (size_t)v * sizeof(int32_t));
    int32_t count = 0;
    int32_t rc = Paths(part, best, cap, seen, &count);
    if (rc == 0) {
      // An exchange sort: after each turn of p the record at p has been compared with every later
      // one.
      for (int32_t p = 0; p + 1 < count; ++p)
        for (int32_t q = p + 1; q < count; ++q)
          if (Better(best[p], best[q])) std::swap(best[p], best[q]);
      if (hsdebugbuild && sqldbg(gcb, "agrank$"))
        for (int32_t p = 0; p < count; ++p)
          xpslog("best[%2d]: v1 = %d, v2 = %d, v3 = %d,   v1v2_size = %15g, v2v3_size = %15g, size = %15g, "
                 "total_npreds = %d",
                 (int)p, (int)best[p].v1, (int)best[p].v2, (int)best[p].v3, best[p].v1v2_size,
                 best[p].v2v3_size, best[p].size, (int)best[p].total_npreds);
      AgTrace(gcb, "%nTree before component realization%n", 0, join);
      // The pass number equals how many of a record's vertices are in joins already, so wholly new
      // triples come first and stragglers last. Work stops once fewer than three sources remain.
      for (int32_t pass = 0; pass < 3 && rc == 0; ++pass)
        for (int32_t k = 0; k < count && rc == 0 && sqlnarg(from) >= 3; ++k) rc = Realize(part, best[k], pass, pushed);
    }
    xmfree(gcb->sqlpool, pushed, (long)v * (long)sizeof(int32_t));
    xmfree(gcb->sqlpool, seen, (long)v * v * v);
    xmfree(gcb->sqlpool, best, (long)(cap * (int64_t)sizeof(BESTZ)));
    return rc;
  }

  int32_t Paths(subgraph part, BESTZ* best, int64_t cap, uint8_t* seen, int32_t* p_count) {
    graph pg = &part->Gh;
    const int32_t v = pg->number_of_vertices;
    SQLOP* from = sqwget(join, 1);
    int32_t count = 0;
    for (vertex v1 = 0; v1 < v; ++v1)
      for (SQLLIST_NODE* e = g->iterator(g, pg, v1, nullptr); e; e = g->iterator(g, pg, v1, e)) {
        const vertex v2 = static_cast<edge_data*>(e->datapointer)->vertex_number;
        sqllist listo = nullptr;
        if (EdgeList(g, pg, v1, v2, &listo) != 0) return -1;
        for (vertex v3 = 0; v3 < v; ++v3) {
          if (v3 == v1 || v3 == v2 || !g->isadj(g, pg, v2, v3)) continue;
          sqllist listi = nullptr;
          if (EdgeList(g, pg, v2, v3, &listi) != 0) return -1;
          if (!listi) continue;
          // A path and its reverse are the same joins, so the ends are ordered before marking.
          // With v = 4, middle 2 and ends 3 and 1, both directions use the byte (2 * 4 + 1) * 4 +
          // 3 = 39.
          const int32_t lo = v1 < v3 ? v1 : v3, hi = v1 < v3 ? v3 : v1;
          uint8_t& mark = seen[((int64_t)v2 * v + lo) * v + hi];
          if (mark || count >= cap) continue;
          mark = 1;
          BESTZ& b = best[count++];
          // The array was not cleared when allocated, so the record is zeroed before its fields
          // are set.
          b = {};
          b.v1 = v1, b.v2 = v2, b.v3 = v3;
          b.listi = listi, b.listo = listo;
          b.num_predsi = g->listfcb->length(listi);
          b.num_predso = g->listfcb->length(listo);
          b.num_matches = b.num_predsi;
          b.total_npreds = b.num_predsi + b.num_predso;
          b.indici = AllOf(b.num_predsi);
          b.indico = AllOf(b.num_predso);
          const SQLOP* s[3];
          const vertex vs[3] = {v1, v2, v3};
          for (int k = 0; k < 3; ++k) s[k] = sqwget(from, sqltgff(tagmap[part->mapped[vs[k]]], from));
          double n1 = NobsOf(s[0]), n2 = NobsOf(s[1]), n3 = NobsOf(s[2]);
          double l1 = (double)guess_lrecl(s[0]), l2 = (double)guess_lrecl(s[1]), l3 = (double)guess_lrecl(s[2]);
          // Each edge's factor comes from its own predicates. An edge between v1 and v3, if there
          // is one, does not enter the estimate.
          double r12 = ListRestrict(gcb, g, listo), r23 = ListRestrict(gcb, g, listi);
          // Rows of 1000 and 200 with a factor of 0.10 give 20000; a joint width of 50 makes that
          // a size of 1000000.
          double n12 = careful_mult(n1, careful_mult(r12, n2)), n23 = careful_mult(n2, careful_mult(r23, n3));
          b.v1v2_size = our_round(careful_mult(n12, l1 + l2));
          b.v2v3_size = our_round(careful_mult(n23, l2 + l3));
          b.size = our_round(careful_mult(l1 + l2 + l3, careful_mult(careful_mult(n1 * r12 * r23, n2), n3)));
        }
      }
    *p_count = count;
    return 0;
  }

  // The record's joins in pass `pass`; -1 on a failure, 1 when the join
  // was finished.
  int32_t Realize(subgraph part, const BESTZ& b, int32_t pass, int32_t* pushed) {
    // Counted when the record's turn comes, so joins made by better records in this same pass
    // already show. A record whose vertices are all marked has nothing left to do.
    const int32_t marked = (pushed[b.v1] != 0) + (pushed[b.v2] != 0) + (pushed[b.v3] != 0);
    if (marked == 3 || marked != pass) return 0;
    SQLOP* from = sqwget(join, 1);
    uint32_t tm[3] = {tagmap[part->mapped[b.v1]], tagmap[part->mapped[b.v2]], tagmap[part->mapped[b.v3]]};
    int32_t dx, dy, dz;
    uint32_t tagz;
    int32_t third;  // 1 or 3: which end is left for the second join
    auto pair = [&](int32_t a, int32_t c, int32_t z) {
      dx = sqltgff(tm[a], from);
      dy = sqltgff(tm[c], from);
      tagz = tm[z];
      dz = sqltgff(tagz, from);
      // Names the end left over, which decides below which edge's predicates belong to the first
      // join.
      third = z == 0 ? 1 : z == 2 ? 3 : 2;
    };
    auto ordered = [&]() {
      det_push_order(tm, from, 0, 1, 2, b, &dx, &dy, &dz, &tagz);
      third = tagz == tm[0] ? 1 : 3;
    };
    if (pass == 0) {
      ordered();
      pushed[b.v1] = pushed[b.v2] = pushed[b.v3] = 1;
    } else if (pass == 1) {
      // One vertex is in a join already. If it is an end, the two new ones are joined first and
      // that end's join is added afterwards; if it is the middle, the cheaper side goes first.
      if (pushed[b.v3]) {
        pair(0, 1, 2);
        pushed[b.v1] = pushed[b.v2] = 1;
      } else if (pushed[b.v1]) {
        pair(1, 2, 0);
        pushed[b.v2] = pushed[b.v3] = 1;
      } else {
        ordered();
        pushed[b.v1] = pushed[b.v3] = 1;
      }
    } else {
      // Only one vertex is new. It is joined to its neighbour on the path, and a new middle vertex
      // goes to the cheaper side. No second join follows in this pass.
      if (!pushed[b.v1]) {
        pair(0, 1, 2);
        pushed[b.v1] = 1;
      } else if (!pushed[b.v3]) {
        pair(2, 1, 0);
        pushed[b.v3] = 1;
      } else {
        ordered();
        pushed[b.v2] = 1;
      }
    }
    // The pair may have ended up in one source through earlier joins, or may no longer be found;
    // then there is nothing to join.
    if (dx < 0 || dy < 0 || dx == dy) return 0;
    Candidates cand = Gather(join);
    // The equalities of edge v1 - v3 wait for the second join.
    sqllist l13 = nullptr;
    int32_t n13 = 0, out13 = 0;
    if (pass < 2 && g->isadj(g, &part->Gh, b.v1, b.v3)) {
      if (EdgeList(g, &part->Gh, b.v1, b.v3, &l13) != 0) return -1;
      n13 = g->listfcb->length(l13);
      // The mask 0 selects none, so every predicate of this edge still in the WHERE clause is
      // detached.
      pre_push(gcb, l13, 0, n13, cand.list, cand.first, cand.end, &out13);
    }
    // When v3 is left over, the first pair is v1 - v2, whose predicates are in listo; otherwise it
    // is v2 - v3 with listi.
    const bool firstIsO = third == 3;
    sqllist l1 = firstIsO ? b.listo : b.listi;
    uint64_t m1 = firstIsO ? b.indico : b.indici;
    int32_t c1 = firstIsO ? b.num_predso : b.num_predsi;
    int32_t out1 = 0;
    // Must run before push_join, which takes predicates out of the WHERE clause by tag; what is
    // detached here comes back through post_push.
    pre_push(gcb, l1, m1, c1, cand.list, cand.first, cand.end, &out1);
    ++*pushcount;
    AgTrace(gcb, "%nTree before push_join() #%d%n", *pushcount, join);
    SQLOP* j1 = push_join(gcb, dx, dy, join, cand);
    AgTrace(gcb, "%nTree after push_join() #%d%n", *pushcount, join);
    post_push(gcb, l1, c1, j1, out1);
    if (pass == 2) return 0;
    sqllist l2 = firstIsO ? b.listi : b.listo;
    uint64_t m2 = firstIsO ? b.indici : b.indico;
    int32_t c2 = firstIsO ? b.num_predsi : b.num_predso;
    int32_t out2 = 0;
    pre_push(gcb, l2, m2, c2, cand.list, cand.first, cand.end, &out2);
    // The first join may have left only two sources, and the n-way join then joins them itself.
    if (sqlnarg(from) < 3) {
      hndl_last_2_srcs(gcb, join, l2, c2, out2, out13, n13, l13, p_already_categorized);
      return 1;
    }
    // push_join shortened FROM, so both positions are looked up afresh by tag.
    int32_t d1 = sqltgff((uint32_t)j1->tag, from);
    int32_t d3 = sqltgff(tagz, from);
    if (d1 < 0 || d3 < 0 || d1 == d3) {
      // Nothing to join: what was detached goes back to the WHERE clause.
      RestoreTo(l2, c2, out2);
      RestoreTo(l13, n13, out13);
      return 0;
    }
    ++*pushcount;
    AgTrace(gcb, "%nTree before push_join() #%d%n", *pushcount, join);
    SQLOP* j2 = push_join(gcb, d1, d3, join, cand);
    AgTrace(gcb, "%nTree after push_join() #%d%n", *pushcount, join);
    post_push(gcb, l2, c2, j2, out2);
    if (out13 > 0) post_push(gcb, l13, n13, j2, out13);
    return 0;
  }

  // Predicates detached for a join that was not made go back into the
  // join's WHERE clause.
  void RestoreTo(sqllist l, int32_t num, int32_t outs) {
    // Only entries that pre_push detached still carry a pointer, and those alone are moved back.
    if (outs <= 0) return;
    int32_t m = 0;
    for (SQLLIST_NODE* n = l; n && m < num; n = n->next, ++m) {
      auto* p = static_cast<SQLOP*>(n->datapointer);
      if (!p) continue;
      sqlmand(gcb, p, -1, join, 2);
      n->datapointer = nullptr;
    }
  }
};

}  // namespace

// Runs the path analysis on each connected part of the graph. The graph is used up: it is
// destroyed on failure as well as on success, so the caller must not free it again. Returns -1 on
// failure and 0 otherwise; a join completed here is reported through the flag.
int32_t analyze_graph(SQL_GCB* gcb, SQLGPHF* g, graph G, SQLOP* join, int32_t* p_already_categorized) {
  *p_already_categorized = 0;
  int32_t nv = 0, ne = 0;
  g->g_size(g, G, &nv, &ne);
  sqllist parts = nullptr;
  int32_t nparts = 0;
  if (g->find_ccs(gcb, g, G, &nparts, &parts) != 0) {
    xpslog("%nsqlpjd: find_connecteds() failed!!%n");
    g->destroy(gcb, g, &G, free_predicates, nullptr);
    return -1;
  }
  SQLOP* from = sqwget(join, 1);
  const int32_t nfrom = sqlnarg(from);
  // Filled before any join is pushed, because the parts refer to sources by their positions at
  // this point.
  auto* tagmap = static_cast<uint32_t*>(sqlmem(gcb, (int64_t)(nfrom > 0 ? nfrom : 1) * 4, 0));
  for (int32_t i = 0; i < nfrom; ++i) {
    const SQLOP* s = sqwget(from, i);
    tagmap[i] = s ? (uint32_t)s->tag : 0;
  }
  // The number of records grows with the cube of a part's vertices, 360 for 10 of them, so the
  // setting bounds the work.
  const int32_t limit = qvsqljoinpaths.load(std::memory_order_relaxed);
  int32_t pushcount = 0;
  int32_t rc = 0;
  for (SQLLIST_NODE* n = g->listfcb->iterator(parts, nullptr); n && rc == 0; n = g->listfcb->iterator(parts, n)) {
    auto* part = static_cast<subgraph>(n->datapointer);
    if (!part || part->Gh.number_of_vertices < 3) continue;
    // A larger group is left to the pairwise rule.
    if (part->Gh.number_of_vertices > limit) continue;
    bool bad = false;
    // A part with a vertex that maps outside FROM is left to the pairwise rule.
    for (int32_t k = 0; k < part->Gh.number_of_vertices; ++k) bad |= part->mapped[k] < 0 || part->mapped[k] >= nfrom;
    if (bad) continue;
    // Earlier parts may have brought the join down to two sources already.
    if (sqlnarg(from) < 3) break;
    rc = PartAnalysis{gcb, g, join, tagmap, &pushcount, p_already_categorized}.Run(part);
  }
  if (rc > 0) rc = 0;
  g->free_ccs(gcb, g, &parts);
  xmfree(gcb->sqlpool, tagmap, (long)(nfrom > 0 ? nfrom : 1) * 4);
  g->destroy(gcb, g, &G, free_predicates, nullptr);
  return rc;
}

namespace {
void PjdOtrj(SQL_GCB* gcb, SQLOP* oj, SQSTEP* u);
}  // namespace

void pjd_otrj(SQL_GCB* gcb, SQLOP* oj, SQSTEP* u) {
  bool trace = hsdebugbuild && sqldbg(gcb, "pjd_otrj$");
  if (trace) {
    xpslog("%n*** Tree at entry to pjd_otrj() ***%n");
    sqltrep(gcb, oj);
  }
  PjdOtrj(gcb, oj, u);
  if (trace) {
    xpslog("%n*** Tree at exit from pjd_otrj() ***%n");
    sqltrep(gcb, oj);
  }
}

namespace {

// Places the predicates and makes the estimate first, then settles which input goes in which slot
// by the join tag. A missing tag stops the plan.
void PjdOtrj(SQL_GCB* gcb, SQLOP* oj, SQSTEP* u) {
  do_join(gcb, oj);
  SQLOP* jt = sqwget(oj, 4);
  if (!jt || jt->code != SQL_JTAG) {
    if (hsdebugbuild) xpslog("pjd_otrj: jointag node is NULL?");
    gcb->preprc |= SQL_PRE_STOP;
    return;
  }
  // For these joins the sources stay in their present order and only the flag is set.
  if (jt->u.jtag.jds > 2) {
    u->joinflag |= 0x2;
    return;
  }
  SQLOP* from = sqwget(oj, 1);
  SQLOP* f0 = sqwget(from, 0);
  SQLOP* f1 = sqwget(from, 1);
  // After this the source named by tagfrom is in slot 1. With tagfrom 1 and sources tagged 1 and
  // 2, the second shares no bit with it and the two trade places. The cast keeps bit 31 from
  // spreading into the upper half should the field be signed.
  if (f0 && f1 && !((uint64_t)(uint32_t)jt->u.jtag.tagfrom & f1->tag)) {
    sqlset(gcb, from, 0, f1);
    sqlset(gcb, from, 1, f0);
  }
  u->joinflag |= 0x1;
}

// Moves one assignment into slot 5 of the lower join and adds its target to that join's output, so
// that the steps above can still read the column. The old slot is only emptied, which keeps the
// caller's loop index valid.
void push_earlylist(SQL_GCB* gcb, SQLOP* list, int32_t i, SQLOP* to) {
  SQLOP* a = sqwget(list, i);
  SQLOP* erly = sqwget(to, 5);
  if (!erly) {
    erly = sqlaloc(gcb, SQL_ERLY);
    sqlset(gcb, to, 5, erly);
  }
  sqlset(gcb, erly, -1, a);
  sqlset(gcb, list, i, nullptr);
  SQLOP* obj = sqwget(to, 0);
  if (!obj) {
    obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, to, 0, obj);
  }
  sqlset(gcb, obj, -1, sqlcpy(gcb, sqwget(a, 0)));
}

}  // namespace

// Sends each early assignment to the input join whose sources cover its target's tag, then repeats
// on those joins until it reaches the lowest that fits. Inputs that are not joins take none, and
// an assignment that spans both inputs stays.
void fix_earlylist(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* from = sqwget(t, 1);
  SQLOP* f0 = sqwget(from, 0);
  SQLOP* f1 = sqwget(from, 1);
  uint64_t tag0 = f0 && f0->code == SQL_JOIN ? f0->tag : 0;
  uint64_t tag1 = f1 && f1->code == SQL_JOIN ? f1->tag : 0;
  SQLOP* list = sqwget(t, 5);
  if ((!tag0 && !tag1) || !list) return;
  int32_t moved = 0;
  for (int32_t i = 0; i < sqlnarg(list); ++i) {
    SQLOP* a = sqwget(list, i);
    if (!a) continue;
    if (a->code != SQL_ASGN) {
      xpslog("sqlpjd: expecting ASGN.\n");
      gcb->preprc |= SQL_PRE_STOP;
      continue;
    }
    const SQLOP* target = sqwget(a, 0);
    uint64_t g = target ? target->tag : 0;
    // The zero test comes first because it stands for "no such join": a target with no bits would
    // otherwise match a missing input.
    SQLOP* to = tag0 && Within(g, tag0) ? f0 : tag1 && Within(g, tag1) ? f1 : nullptr;
    if (!to) continue;
    push_earlylist(gcb, list, i, to);
    ++moved;
  }
  if (!moved) return;
  sqlcln(gcb, list);
  // A list that has lost all its entries is removed from the step altogether.
  if (sqlnarg(list) == 0) {
    sqlfree(gcb, &list);
    sqlset(gcb, t, 5, nullptr);
    cleanup_step(gcb, t);
  }
  for (SQLOP* f : {f0, f1})
    if (f && f->code == SQL_JOIN && sqwget(f, 5)) fix_earlylist(gcb, f);
}

// ------------------------------------------------------------ the pass

namespace {

// A join kind of 10 or more carries an extra mark: 12 becomes 2 with flag 0x8 set. This has to
// happen before pjd_otrj, which compares the kind with 2.
void FixJoinTag(SQLOP* node, SQSTEP* u) {
  SQLOP* jt = sqwget(node, 4);
  if (jt && jt->code == SQL_JTAG && jt->u.jtag.jds >= 10) {
    jt->u.jtag.jds -= 10;
    u->joinflag |= 0x8;
  }
}

void EstimateGroupSelect(SQL_GCB* gcb, SQLOP* node, SQSTEP* u) {
  const SQLOP* c1 = sqwget(node, 1);
  void* h = c1 && c1->code == SQL_EXTL ? c1->nodeinfo : nullptr;
  GS_MainRec_t* main = nullptr;
  // When the record cannot be read, the step counts as one row of its own output width.
  if (h && SQLpgb_getinfo(h, 1, &main) != 0) main = nullptr;
  double rows = 1;
  double reclen = (double)guess_lrecl(node);
  if (main) {
    reclen = (double)main->reclen;
    // Without grouping columns the single row set above stands; otherwise the reported count is
    // scaled by the aggregation factor.
    if (main->ngroupby >= 1) {
      int64_t count = 0;
      if (SQLpgb_getinfo(h, 3, &count) != 0) count = 0;
      rows = careful_mult((double)count, Magic(gcb).aggr);
    }
  }
  u->restriction = 1;
  u->nobs = ceil(rows);
  u->size = ceil(careful_mult(rows, reclen));
}

// Offers every JOIN to the star-join planner; false on its failure.
bool OfferStarJoins(SQL_GCB* gcb) {
  SQLTRV trv{gcb, gcb->sqltree, -1, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code != SQL_JOIN) continue;
    int32_t accepted = 0;
    int32_t rc = sqlstarjoinprep(gcb, t, &accepted);
    if (rc) {
      xprlog(rc);
      gcb->preprc |= SQL_PRE_STOP;
      // A traversal left before its end is closed with sqltxit; sqlpjd does the same.
      sqltxit(gcb);
      return false;
    }
    if (accepted) sqlhold(gcb);
  }
  return true;
}

// Prints `node` after `title` under the DETAILS token "pjd$graph".
void GraphTrace(SQL_GCB* gcb, const char* title, SQLOP* node) {
  if (!hsdebugbuild || !sqldbg(gcb, "pjd$graph")) return;
  xpslog(title);
  sqltrep(gcb, node);
}

// The joins of JOIN `node` down to two sources: first those the predicate
// graph's analysis chooses, then the pairwise rule.  False when the
// analysis failed (the pass stops; the joins met so far stay).
bool OrderJoin(SQL_GCB* gcb, SQLOP* node) {
  SQLGPHF grphfcb;
  sqllstf listfcb;
  sqlgphi(&grphfcb, &listfcb);
  graph g = nullptr;
  int32_t do_the_analysis = 0, already_categorized = 0;
  construct_graph(gcb, &grphfcb, &g, node, &do_the_analysis);
  GraphTrace(gcb, "%nTree after graph construction: PRE-sqltran().%n", node);
  // Runs after the graph has been built and before the number of sources is tested, so the test
  // below sees the FROM list as it is by then.
  sqltran(gcb, node, 0);
  GraphTrace(gcb, "%nTree after graph construction: POST-sqltran().%n", node);
  if (g) {
    if (sqlnarg(sqwget(node, 1)) >= 3 && do_the_analysis) {
      // The call destroys the graph itself, so only the other branch has to.
      if (analyze_graph(gcb, &grphfcb, g, node, &already_categorized) == -1) {
        xpslog("%nsqlpjd: analyze_graph() failed.");
        gcb->preprc |= SQL_PRE_STOP;
        return false;
      }
      GraphTrace(gcb, "%nTree after graph analysis.%n", node);
    } else {
      grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
    }
  }
  if (!already_categorized) categorize(gcb, node);
  return true;
}

// False when the pass must stop.
bool PlanNode(SQL_GCB* gcb, SQLOP* node) {
  // Every step gets its record before its kind is looked at. Estimates are built from the inputs'
  // records, so a step's inputs have to pass through here before the step does.
  SQSTEP* u = sqxstep(gcb, node);
  switch (node->code) {
    case SQL_REPS: {
      SQLOP* c3 = sqwget(node, 3);
      if (!c3) {
        // The steps above keep their n-way joins and no estimates: the
        // plan cannot be finished.
        xpmlog(3, 185);
        gcb->preprc |= SQL_PRE_STOP;
        return false;
      }
      if (c3->code == SQL_FROM) {
        for (int32_t i = 0; i < sqlnarg(c3); ++i)
          if (SQSTEP* s = StepOf(sqwget(c3, i))) s->attribs |= 0x4;
      } else if (SQSTEP* s = StepOf(c3)) {
        s->attribs |= 0x4;
      }
      guess_size(gcb, node, u);
      return true;
    }
    case SQL_OTRJ:
      FixJoinTag(node, u);
      pjd_otrj(gcb, node, u);
      return true;
    case SQL_XPGB:
    case SQL_XPJN:
      EstimateGroupSelect(gcb, node, u);
      return true;
    case SQL_JOIN: {
      FixJoinTag(node, u);
      if (!OrderJoin(gcb, node)) return false;
      sqltrst(gcb, nullptr);
      // Only now are the inputs nested joins, which fix_earlylist needs as destinations.
      if (sqwget(node, 5)) {
        bool trace = hsdebugbuild && sqldbg(gcb, "fix_early$");
        if (trace) {
          xpslog("before fix_early..");
          sqltrep(gcb, node);
        }
        fix_earlylist(gcb, node);
        if (trace) {
          xpslog("after fix_early..");
          sqltrep(gcb, node);
        }
      }
      return true;
    }
    default:
      guess_size(gcb, node, u);
      return true;
  }
}

}  // namespace

void sqlpjd(SQL_GCB* gcb) {
  MAGICNO magic;
  fishmagic(gcb, &magic);
  bool trace = hsdebugbuild && PjdTrace(gcb);
  if (trace) {
    xpmlog(3, 184);
    sqltrep(gcb, gcb->sqltree);
  }
  // A failure of the star-join planner skips the walk over the steps, but the closing trace and
  // the clean-up below still run.
  bool go = (gcb->opt.opt & SQL_OPT_NOSTARJOIN) || OfferStarJoins(gcb);
  if (go) {
    SQLTRV trv{gcb, gcb->sqltree, -2, 0};
    for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
      // Steps of kind SQL_XSTJ are passed over and get neither a record nor an estimate here.
      if (!sqlisstep(t->code) || t->code == SQL_XSTJ) continue;
      if (!PlanNode(gcb, t)) {
        sqltxit(gcb);
        break;
      }
    }
  }
  if (trace) {
    xpmlog(3, 188);
    sqltrep(gcb, gcb->sqltree);
  }
  // The factors are on this function's stack, so the pointer must not outlive it; later calls of
  // rfact or guess_size use the defaults.
  gcb->str.fill4 = nullptr;
}
