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
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqltran.h"
#include "sqxstr.h"
#include "whgs.h"
#include "yp.h"

namespace {

constexpr double kMaxDouble = DBL_MAX;

// The test relies on the comparison codes forming one contiguous range, as IsLogic does for AND,
// OR and NOT nodes.
bool IsCmp(int code) { return code >= SQL_CLO && code <= SQL_CHI; }
bool IsLogic(int code) { return code >= SQL_LGLO && code <= SQL_LGHI; }
bool IsLeafSource(int code) { return code == SQL_EXTR || code == SQL_SRC || code == SQL_SOB; }
// Reads nodeinfo as a step record, so it suits step nodes only; EstimateGroupSelect uses the same
// field of its input as a different kind of handle.
SQSTEP* StepOf(const SQLOP* t) { return t ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr; }
// A null node or one without a step record counts as 0 rows, so an input that has not been
// estimated yet pulls a join or union estimate down instead of crashing.
double NobsOf(const SQLOP* t) {
  const SQSTEP* s = StepOf(t);
  return s ? s->nobs : 0;
}
double SizeOf(const SQLOP* t) {
  const SQSTEP* s = StepOf(t);
  return s ? s->size : 0;
}
// `tag` lies within `outer` when all its bits are there.
bool Within(uint64_t tag, uint64_t outer) { return (tag & ~outer) == 0; }

// Positional initialisation: the values must stay in the order in which MAGICNO declares its
// members.
const MAGICNO kDefaults{0.10, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000};

// fill4 points at the statement's factors only while sqlpjd runs. Outside that time it is null and
// the defaults apply, so rfact and guess_size do not depend on fishmagic having been called.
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
  // Publishes a pointer to the caller's struct, not a copy: mm must outlive each use of Magic, and
  // the caller must clear fill4 before mm goes away.
  gcb->str.fill4 = mm;
  const char* s = gcb->opt.sqlmagic;
  // The length is bounded by the buffer, so an option that fills it without a terminator is still
  // read within its limits.
  size_t len = strnlen(s, sizeof gcb->opt.sqlmagic);
  const char* p = nullptr;
  // Finds the first upper-case MAGIC anywhere in the option; without it the defaults stay in
  // force.
  for (size_t i = 0; i + 5 <= len && !p; ++i)
    if (memcmp(s + i, "MAGIC", 5) == 0) p = s + i;
  if (!p) return;
  if (hsdebugbuild) xpslog("NOTE: Restriction factors were altered by SQLMAGIC.");
  p += 5;
  size_t rem = len - (size_t)(p - s);
  // The values are positional. The first nine are percentages and the last two, unk and sob, are
  // plain row counts. "MAGIC5,30," sets aggr to 0.05 and betw to 0.30 and leaves the rest at their
  // defaults.
  double* factor[] = {&mm->aggr, &mm->betw,    &mm->ceq,  &mm->cont, &mm->inlist, &mm->nsct,
                      &mm->openend, &mm->uniq, &mm->pred, &mm->unk,  &mm->sob};
  for (int k = 0; k < 11 && rem > 0; ++k) {
    const char* comma = static_cast<const char*>(memchr(p, ',', rem));
    // A value counts only when a comma follows it: "MAGIC5,30" sets aggr and ignores the 30.
    if (!comma) return;
    size_t flen = (size_t)(comma - p);
    size_t j = 0;
    while (j < flen && p[j] == ' ') ++j;
    // A blank or non-numeric field ends the parse, so a position cannot be skipped; factors set
    // before it keep their new values.
    if (j >= flen || p[j] < '0' || p[j] > '9') return;
    double v = 0;
    // Only leading digits are read: "12.5," gives 12, hence 0.12 for a percentage.
    for (; j < flen && p[j] >= '0' && p[j] <= '9'; ++j) v = v * 10 + (p[j] - '0');
    *factor[k] = k < 9 ? v / 100 : v;
    p = comma + 1;
    rem -= flen + 1;
  }
}

// ------------------------------------------------------------ size estimates

double careful_add(double val1, double val2) {
  // The comparison is arranged so that the sum is not formed until it is known to fit; a sum that
  // would overflow becomes kMaxDouble instead of infinity.
  return val1 < kMaxDouble - val2 ? val1 + val2 : kMaxDouble;
}

// Multiplies two estimates without overflow. A zero, negative or NaN operand gives 0, which also
// keeps log10 within its domain. The magnitude is checked through the logarithms: 1e200 by 1e150
// adds up to 350, so the result is capped at kMaxDouble.
double careful_mult(double val1, double val2) {
  if (!(val1 > 0) || !(val2 > 0)) return 0;
  if (log10(val1) + log10(val2) >= 308) return kMaxDouble;
  return val1 * val2;
}

double our_round(double num) {
  if (num > 0) return floor(num / 100000 + 0.500000000001) * 100000;
  return ceil(num / 100000 - 0.500000000001) * 100000;
}

// Estimates the record length as the sum of the column widths in the object list, slot 0. A type
// holds a width whose sign is ignored here: types 8 and -20 add up to 28. Without an object list
// the result is 1, so the size estimate then equals the row estimate.
int64_t guess_lrecl(const SQLOP* t) {
  const SQLOP* obj = sqwget(t, 0);
  if (!obj) return 1;
  int64_t sum = 0;
  for (int32_t i = 0; i < sqlnarg(obj); ++i) {
    // The type is widened before it is negated, so the most negative 32-bit value cannot overflow.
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
    // Only the first member is looked at: a set that starts with a range is weighed like BETWEEN,
    // whatever follows it.
    const SQLOP* first = sqwget(v, 0);
    return first && first->code == SQL_RANB ? m.betw : m.inlist;
  }
  return v->code == SQL_SUBC ? m.inlist : -1;
}

}  // namespace

// Estimates the share of rows, 0 to 1 with the default factors, that a predicate lets through, by
// recursion over its AND, OR and NOT nodes. A missing predicate gives 1, so callers can multiply
// the results for slots 2 and 3 without testing them.
double rfact(SQL_GCB* gcb, const SQLOP* w) {
  if (!w) return 1;
  const MAGICNO& m = Magic(gcb);
  switch (w->code) {
    // A numeric literal is decided outright: 0, and a NaN whose upper 16 bits are all ones, count
    // as false. The bits are copied out because a NaN cannot be recognised by an equality test.
    case SQL_LITN: {
      uint64_t bits;
      memcpy(&bits, &w->u.nleaf.nbr, sizeof bits);
      return (bits >> 48) == 0xFFFF || w->u.nleaf.nbr == 0 ? 0 : 1;
    }
    // A character literal is true when it holds a non-blank character; an empty or null one is
    // false.
    case SQL_LITC: {
      const char* c = w->u.cleaf.c;
      for (int32_t i = 0; c && i < w->u.cleaf.leng; ++i)
        if (c[i] != ' ') return 1;
      return 0;
    }
    // Treats the branches as independent: factors 0.10 and 0.25 combine to 0.35 - 0.025 = 0.325,
    // which cannot pass 1 as a plain sum could.
    case SQL_LOR: {
      double r = rfact(gcb, sqwget(w, 0));
      for (int32_t i = 1; i < sqlnarg(w); ++i) {
        double b = rfact(gcb, sqwget(w, i));
        r = r + b - r * b;
      }
      return r;
    }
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
      const SQLOP* v = sqwget(w, 1);
      double f = InFactor(m, w);
      if (f < 0) return m.pred;
      // Only a value set takes the complement; NOT IN over a subquery gets the same factor as IN.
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

// Fills in rows, restriction and size of one step from the records of its inputs, so those must be
// estimated first. S is the row count of the step in slot 1 itself, while L and R belong to the
// first two children of slot 1, as with the sources under a FROM.
void guess_size(SQL_GCB* gcb, SQLOP* step, SQSTEP* s) {
  const MAGICNO& m = Magic(gcb);
  const SQLOP* c1 = sqwget(step, 1);
  const SQSTEP* src = StepOf(c1);
  double S = src ? src->nobs : 0;
  double L = NobsOf(sqwget(c1, 0)), R = NobsOf(sqwget(c1, 1));
  double rows;
  switch (step->code) {
    case SQL_EXTR:
    case SQL_SOB:
      // These sources have no row count to consult, so a fixed count from the factors is scaled by
      // the predicates in slots 2 and 3.
      s->restriction = rfact(gcb, sqwget(step, 2)) * rfact(gcb, sqwget(step, 3));
      rows = s->restriction * (step->code == SQL_EXTR ? m.unk : m.sob);
      break;
    case SQL_UNIO:
      rows = careful_mult(careful_add(L, R), m.uniq);
      break;
    case SQL_UALL:
    case SQL_OTRU:
      rows = careful_add(L, R);
      break;
    case SQL_XCPT:
      // The difference is floored at 0 because the second input may be the larger. With L 1000, R
      // 200 and uniq 0.8 the estimate is 640 rows.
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
      // The table's own count is preferred, then its maxobs; a negative value means not known, and
      // unk is used when neither is available.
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
      s->restriction = rfact(gcb, sqwget(step, 2)) * rfact(gcb, sqwget(step, 3));
      // The restriction is applied before R, which keeps the intermediate product smaller and
      // further from the cap.
      rows = careful_mult(careful_mult(L, s->restriction), R);
      break;
    case SQL_UNIQ:
      s->restriction = m.uniq;
      rows = S;
      break;
    case SQL_AGGR:
      s->restriction = 1;
      // With a child in slot 3 the rows shrink by the aggr factor; without one the whole input
      // collapses into a single row.
      rows = sqwget(step, 3) ? careful_mult(S, m.aggr) : 1;
      break;
    case SQL_SORT:
      s->restriction = 1;
      rows = S;
      break;
    case SQL_REPS: {
      s->restriction = 1;
      rows = 1;
      const SQLOP* c3 = sqwget(step, 3);
      // Slot 3 is either a FROM list, whose row counts are multiplied together, or one single
      // step.
      if (c3 && c3->code == SQL_FROM) {
        for (int32_t i = 0; i < sqlnarg(c3); ++i) rows = careful_mult(rows, NobsOf(sqwget(c3, i)));
      } else if (c3) {
        rows = careful_mult(rows, NobsOf(c3));
      }
      break;
    }
    default:
      s->restriction = 1;
      // An unexpected step is logged and passes its input's rows through, or takes unk when the
      // input has no step record.
      rows = src ? S : m.unk;
      xpmlog(3, 192, sqlcode(gcb, step->code));
      break;
  }
  int64_t lrecl = guess_lrecl(step);
  // The size comes from the unrounded rows: 0.4 rows of length 100 give nobs 1 but size 40.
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

// Gives one view of both shapes of slot 2. The children of an AND are the candidates; a lone
// predicate is presented as child 2 of the join itself, range [2, 3). Callers can then move either
// kind by list and index. No predicate gives an empty range.
Candidates Gather(SQLOP* join) {
  SQLOP* w = sqwget(join, 2);
  if (!w) return {};
  if (w->code == SQL_LAND) return {w, 0, sqlnarg(w)};
  return {join, 2, 3};
}

// Counts the FROM sources that share at least one tag bit with `tag`; a constant, with tag 0,
// counts none.
int32_t num_inv_contribs(uint64_t tag, const SQLOP* from) {
  int32_t n = 0;
  for (int32_t i = 0; i < sqlnarg(from); ++i) {
    const SQLOP* c = sqwget(from, i);
    if (c && (c->tag & tag)) ++n;
  }
  return n;
}

// The first FROM source whose tag meets `tag` (within: lies within it).
uint64_t SourceTag(uint64_t tag, const SQLOP* from, bool within) {
  for (int32_t i = 0; i < sqlnarg(from); ++i) {
    const SQLOP* c = sqwget(from, i);
    if (c && (within ? c->tag && Within(c->tag, tag) : (c->tag & tag) != 0)) return c->tag;
  }
  return 0;
}

// Every node that meets more than one source is an addition, a
// subtraction or the equality itself.
bool Additive(const SQLOP* n, const SQLOP* ceq, const SQLOP* from) {
  if (!n) return true;
  int32_t k = num_inv_contribs(n->tag, from);
  // A subtree on a single source may hold any operation, since Rearrange moves it as a whole or
  // leaves it alone.
  if (k == 1) return true;
  if (k > 1 && n != ceq && n->code != SQL_AADD && n->code != SQL_ASUB) return false;
  if (sqlisleaf(n->code)) return true;
  for (int32_t i = 0; i < sqlnarg(n); ++i)
    if (!Additive(sqwget(n, i), ceq, from)) return false;
  return true;
}

// Rewrites an equality so that the walked side keeps only its own source, by carrying terms of the
// other source across with their sign reversed. With a.x + b.y = b.z and side 0, b.y moves over
// and leaves a.x = b.z - b.y; a.x - b.y = b.z becomes a.x = b.z + b.y.
struct Rearrange {
  SQL_GCB* gcb;
  SQLOP* ceq;
  const SQLOP* from;
  int32_t side;      // the side walked
  uint64_t other;    // the other side's main tag

  // Moves `term` to the other side, added there when `neg`, else subtracted.
  void Move(SQLOP* term, bool neg) {
    SQLOP* o = sqwget(ceq, 1 - side);
    SQLOP* n = sqlaloc(gcb, neg ? SQL_AADD : SQL_ASUB);
    sqlset(gcb, n, 0, o);
    sqlset(gcb, n, 1, term);
    // The new node's tag must cover both operands, because the source counts made later read only
    // tags.
    n->tag = (o ? o->tag : 0) | term->tag;
    n->type = term->type;
    sqlset(gcb, ceq, 1 - side, n);
  }
  // The node in slot `slot` of `holder`; `neg`: it is subtracted.
  void Visit(SQLOP* holder, int32_t slot, bool neg) {
    SQLOP* n = sqwget(holder, slot);
    if (!n || num_inv_contribs(n->tag, from) == 1) return;
    if (n->code != SQL_AADD && n->code != SQL_ASUB) return;
    // The other source's bits are dropped from this node on the way down, as the terms that carry
    // them are about to leave it.
    n->tag &= ~other;
    for (int32_t k = 0; k < 2; ++k) {
      SQLOP* c = sqwget(n, k);
      // The right operand of a subtraction flips the sign inherited from above: in a - (b - c), b
      // is subtracted but c is added.
      bool cneg = neg != (n->code == SQL_ASUB && k == 1);
      // A constant has tag 0 and so passes this test too; it is carried across like a term of the
      // other source.
      if (c && Within(c->tag, other)) {
        SQLOP* rest;
        if (k == 1) {
          rest = sqwget(n, 0);
        } else if (n->code == SQL_AADD) {
          rest = sqwget(n, 1);
        } else {
          // Taking the left operand out of a subtraction leaves the right one negated: b.y - a.x =
          // b.z turns into -a.x = b.z - b.y.
          SQLOP* r = sqwget(n, 1);
          rest = sqlaloc(gcb, SQL_ANEG);
          sqlset(gcb, rest, 0, r);
          rest->tag = r ? r->tag : 0;
          rest->type = r ? r->type : n->type;
        }
        // Both children live on elsewhere, so they are detached before the emptied node is freed.
        sqlset(gcb, n, 0, nullptr);
        sqlset(gcb, n, 1, nullptr);
        sqlset(gcb, holder, slot, rest);
        sqlfree(gcb, &n);
        Move(c, cneg);
        // What took the node's place may hold more terms to move, so the slot is visited again;
        // the loop cannot go on because n is freed.
        Visit(holder, slot, neg);
        return;
      }
      Visit(n, k, cneg);
    }
  }
};

// Tells whether an equality has, or can be rewritten to have, exactly one source on each side. The
// rewriting changes ceq in place, and may have done so even when the answer is 0, so operand
// pointers read before the call must be fetched again.
int32_t ej_transformable(SQL_GCB* gcb, SQLOP* ceq, const SQLOP* from) {
  if (!Additive(ceq, ceq, from)) return 0;
  SQLOP* s0 = sqwget(ceq, 0);
  SQLOP* s1 = sqwget(ceq, 1);
  if (!s0 || !s1) return 0;
  int32_t c0 = num_inv_contribs(s0->tag, from), c1 = num_inv_contribs(s1->tag, from);
  if (c0 > 1 && c1 > 1) return 0;
  uint64_t m0, m1;
  if (c0 == 1) {
    m0 = SourceTag(s0->tag, from, false);
    m1 = s1->tag & ~m0;
  } else if (c1 == 1) {
    m1 = SourceTag(s1->tag, from, false);
    m0 = s0->tag & ~m1;
  } else {
    // Reached when one side names no source at all, as in a.x - b.y = 0. The first source the
    // equality covers is assigned to side 0 and the rest to side 1, giving a.x = 0 + b.y.
    m0 = SourceTag(ceq->tag, from, true);
    m1 = ceq->tag & ~m0;
  }
  if (c0 > 1) Rearrange{gcb, ceq, from, 0, m1}.Visit(ceq, 0, false);
  if (c1 > 1) Rearrange{gcb, ceq, from, 1, m0}.Visit(ceq, 1, false);
  s0 = sqwget(ceq, 0);
  s1 = sqwget(ceq, 1);
  return num_inv_contribs(s0->tag, from) == 1 && num_inv_contribs(s1->tag, from) == 1;
}

// Ranks a predicate for joining: 9 is an equality with one source on each side, 7 a comparison
// whose operands share no source, 5 anything else. If asked, it also estimates the joined size. It
// may rewrite the predicate through ej_transformable.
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
    // Fetches the operands again, since ej_transformable may have replaced them after they were
    // first read.
    auto disjoint = [&] {
      a0 = sqwget(w, 0);
      a1 = sqwget(w, 1);
      return ((a0 ? a0->tag : 0) & (a1 ? a1->tag : 0)) ? 5 : 7;
    };
    // Two plain columns need no rewriting; it is enough that they come from different sources.
    if (w->code == SQL_CEQ && a0 && a1 && a0->code == SQL_SYM && a1->code == SQL_SYM) {
      int32_t p0 = sqltgff((uint32_t)a0->tag, from), p1 = sqltgff((uint32_t)a1->tag, from);
      cls = p0 >= 0 && p1 >= 0 && p0 != p1 ? 9 : disjoint();
    } else if (w->code == SQL_CEQ) {
      cls = ej_transformable(gcb, w, from) ? 9 : disjoint();
    } else {
      cls = disjoint();
    }
  }
  // Class 9 is expected to keep a tenth of the cross product and any other class nine tenths.
  if (size) *size = ceil(*size * (cls == 9 ? 0.1 : 0.9));
  return cls;
}

// Puts the source with the smaller estimated size at d0. Equal sizes keep their order, and a
// source without a step record counts as size 0.
void mk0_smaller(SQL_GCB* gcb, SQLOP* tfrom, int32_t d0, int32_t d1) {
  SQLOP* a = sqwget(tfrom, d0);
  SQLOP* b = sqwget(tfrom, d1);
  if (SizeOf(a) > SizeOf(b)) {
    sqlset(gcb, tfrom, d0, b);
    sqlset(gcb, tfrom, d1, a);
  }
}

// Replaces an AND of one child by that child and an empty AND by null. Empty slots count as
// children, so the caller must run sqlcln first, and must store the result, as the old node may be
// freed.
SQLOP* simp_and(SQL_GCB* gcb, SQLOP* land) {
  if (!land || land->code != SQL_LAND) return land;
  int32_t n = sqlnarg(land);
  if (n > 1) return land;
  SQLOP* only = n == 1 ? sqwget(land, 0) : nullptr;
  if (n == 1) sqlset(gcb, land, 0, nullptr);
  sqlfree(gcb, &land);
  return only;
}

// Drops empty slots from the end only, because the meaning of a step's child depends on its slot
// number; the first slot stays even when empty.
void cleanup_step(SQL_GCB* gcb, SQLOP* step) {
  while (sqlnarg(step) > 1 && !sqwget(step, sqlnarg(step) - 1))
    sqlrdlt(gcb, step, sqlnarg(step) - 1);
}

// Has source `cont` compute operand x_i of x, and leaves a reference to a new temporary in its
// place. The temporary joins the source's object list, slot 0, and its assignment goes to slot 6.
// For a.x * 2 = b.y the product is computed in a's step and the predicate compares two plain
// columns.
void make_ass(SQL_GCB* gcb, SQLOP* x, int32_t x_i, SQLOP* cont) {
  SQLOP* e = sqwget(x, x_i);
  const char* name = sqltemp(gcb, 'J');
  SQLOP* tmp = sqltmx(gcb, e, name, 8, nullptr, 0);
  // The temporary takes over the expression's tag, so the predicate still counts as concerning the
  // same source.
  tmp->tag = e->tag;
  if (!tmp->type) tmp->type = e->type;
  SQLOP* ref = sqlcpy(gcb, tmp);
  ref->u.symleaf.flags &= ~SQL_SYMLF_TEMP;
  sqlset(gcb, x, x_i, ref);
  // A leaf source is turned into a filter over a new leaf that takes its table and predicates. The
  // node itself is kept and only its code changes, so the FROM list and pointers held by callers
  // still refer to the right step.
  if (IsLeafSource(cont->code)) {
    SQLOP* inner = sqlaloc(gcb, cont->code);
    sqlset(gcb, inner, 0, sqlcpy(gcb, sqwget(cont, 0)));
    for (int32_t i = 1; i <= 3; ++i) {
      SQLOP* c = sqwget(cont, i);
      if (c) sqlset(gcb, inner, i, c);
      // The child now belongs to the inner step, so it must not stay reachable from cont as well.
      sqlset(gcb, cont, i, nullptr);
    }
    inner->tag = cont->tag;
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
// it concerns, or its operator operands computed there.
void MoveCmp(SQL_GCB* gcb, SQLOP* holder, int32_t idx, SQLOP* from, bool top, bool otrj) {
  SQLOP* p = sqwget(holder, idx);
  // Only a comparison joined to the root by ANDs can filter a source on its own; below an OR or
  // NOT it would reject rows that another branch accepts. In an outer join it decides matching,
  // not which rows survive, so it stays there too.
  if (!otrj && top) {
    int32_t s = sqltgff((uint32_t)p->tag, from);
    if (s >= 0) {
      SQLOP* src = sqwget(from, s);
      // A comparison that concerns a single leaf source stays where it is, with its operands
      // untouched.
      if (!IsLeafSource(src->code)) sqlmand(gcb, holder, idx, src, 2);
      return;
    }
  }
  for (int32_t k = 0; k < 2; ++k) {
    SQLOP* o = sqwget(p, k);
    // Leaves, such as columns and literals, need no temporary; only operators that lie within one
    // source are computed there.
    if (!o || o->code <= SQL_LFHI) continue;
    int32_t s = sqltgff((uint32_t)o->tag, from);
    if (s >= 0) make_ass(gcb, p, k, sqwget(from, s));
  }
}

void move_exp(SQL_GCB* gcb, SQLOP* t, int32_t t_i, SQLOP* from, bool root_and, bool otrj) {
  SQLOP* c = sqwget(t, t_i);
  // MoveCmp can empty a slot, so null children are normal during the walk.
  if (!c) return;
  if (IsCmp(c->code)) {
    MoveCmp(gcb, t, t_i, from, root_and, otrj);
    return;
  }
  if (!IsLogic(c->code)) return;
  // Stays true only while each node from the root down is an AND; one OR or NOT clears it for
  // everything below.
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

// Settles the predicates of a join whose sources are fixed. Slot 2 holds general predicates and
// slot 3 the class 9 equalities. Slot 2 goes first, because equalities it hands to slot 3 are then
// handled by the second round.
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
    // Read again because sqlmand may have taken the predicate out of the slot.
    c = sqwget(join, i);
    if (c && c->code == SQL_LAND) {
      sqlcln(gcb, c);
      sqlset(gcb, join, i, simp_and(gcb, c));
    }
  }
  cleanup_step(gcb, join);
  SQSTEP* u = StepOf(join);
  if (!u) u = sqxstep(gcb, join);
  // The estimate comes last: the restriction is computed from slots 2 and 3 as they stand after
  // the moves.
  guess_size(gcb, join, u);
}

// Replaces sources d0 and d1, which must differ, by a new JOIN of the two, so FROM gets one entry
// shorter. Predicates that the pair covers move down with it. Returns the new join, whose
// estimates are ready for the next round.
SQLOP* push_join(SQL_GCB* gcb, int32_t d0, int32_t d1, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  mk0_smaller(gcb, from, d0, d1);
  SQLOP* t0 = sqwget(from, d0);
  SQLOP* t1 = sqwget(from, d1);
  uint64_t tag = t0->tag | t1->tag;
  SQLOP* tj = sqlaloc(gcb, SQL_JOIN);
  sqxstep(gcb, tj);
  SQLOP* nf = sqlaloc(gcb, SQL_FROM);
  sqlset(gcb, nf, 0, t0);
  sqlset(gcb, nf, 1, t1);
  nf->tag = tj->tag = tag;
  if (join->attr & 0x4) tj->attr |= 0x4;
  sqlset(gcb, tj, 1, nf);
  // Both sources now hang under the new FROM. The join takes d1's place and the gap at d0 is
  // closed, so source positions found earlier are no longer valid.
  sqlset(gcb, from, d0, nullptr);
  sqlset(gcb, from, d1, tj);
  sqlcln(gcb, from);
  for (int32_t i = cand.first; i < cand.end; ++i) {
    SQLOP* p = sqwget(cand.list, i);
    // With sources tagged 1 and 4 the pair covers 5: a predicate tagged 4 or 5 moves down, while
    // one tagged 3 needs a further source and stays.
    if (!p || !Within(p->tag, tag)) continue;
    // Classified against the new pair rather than the whole FROM, since the pair decides whether
    // slot 3 or slot 2 is right.
    int32_t cls = join_class(gcb, p, nf, tj, nullptr);
    sqlmand(gcb, cand.list, i, tj, cls == 9 ? 3 : 2);
  }
  // The new join outputs copies of the columns of both sources, so steps above can still refer to
  // them. The list must be in place before do_join, whose size estimate sums its widths.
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

// Joins the two sources of smallest estimated size, used when no predicate names a usable pair.
// FROM must hold at least two.
void push_smallest(SQL_GCB* gcb, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  int32_t slot[2] = {0, 1};
  double size[2] = {SizeOf(sqwget(from, 0)), SizeOf(sqwget(from, 1))};
  for (int32_t j = 2; j < sqlnarg(from); ++j) {
    double z = SizeOf(sqwget(from, j));
    if (z < size[0] || z < size[1]) {
      // The larger of the two kept so far gives way. Sizes 50, 20, 30 start with slots 0 and 1; 30
      // then replaces 50, and slots 2 and 1 are joined.
      int32_t k = size[0] >= size[1] ? 0 : 1;
      slot[k] = j;
      size[k] = z;
    }
  }
  if (PjdTrace(gcb)) xpmlog(3, 190, (int)slot[0], (int)slot[1]);
  push_join(gcb, slot[0], slot[1], join, cand);
}

// Handles a predicate with an operand that is not within one source, as in a.x + b.y = c.z. The
// sources of that operand's two halves are joined first, and the sum is computed in that join, so
// the predicate later compares a temporary with c.z. If neither operand splits this way, the
// smallest pair is joined.
void push_complex(SQL_GCB* gcb, int32_t n, SQLOP* join, const Candidates& cand) {
  SQLOP* from = sqwget(join, 1);
  SQLOP* r = sqwget(cand.list, n);
  if (PjdTrace(gcb)) xpmlog(3, 191, (int)n);
  for (int32_t i = 0; r && i < 2; ++i) {
    SQLOP* op = sqwget(r, i);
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

// Breaks an n-way join down by joining one pair per round until two sources are left. Each round
// the best predicate picks the pair: both operands in distinct sources go to push_join, an operand
// that spans sources to push_complex, anything else to push_smallest.
void categorize(SQL_GCB* gcb, SQLOP* nway_join) {
  SQLOP* from = sqwget(nway_join, 1);
  if (!from) return;
  while (sqlnarg(from) > 2) {
    // Gathered anew each round, as the previous one may have moved predicates into the new join.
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
      // The higher class wins, then the smaller size. Within a round the size varies only with the
      // class, so among equals the first predicate in the list is kept.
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
    // A comparison with tag 0 names no source and cannot choose a pair.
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
  if (sqlnarg(from) == 2) mk0_smaller(gcb, from, 0, 1);
  // The remaining two sources stay under the original node, which still has to settle its own
  // predicates and estimates.
  do_join(gcb, nway_join);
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

void PjdOtrj(SQL_GCB* gcb, SQLOP* oj, SQSTEP* u) {
  do_join(gcb, oj);
  SQLOP* jt = sqwget(oj, 4);
  // The join tag in slot 4 is required; without it the statement is marked to stop, though the
  // estimates made by do_join remain.
  if (!jt || jt->code != SQL_JTAG) {
    if (hsdebugbuild) xpslog("pjd_otrj: jointag node is NULL?");
    gcb->preprc |= SQL_PRE_STOP;
    return;
  }
  // For these tags the source order is left as it is and a different flag is recorded.
  if (jt->u.jtag.jds > 2) {
    u->joinflag |= 0x2;
    return;
  }
  SQLOP* from = sqwget(oj, 1);
  SQLOP* f0 = sqwget(from, 0);
  SQLOP* f1 = sqwget(from, 1);
  // Swaps the sources when the second does not carry the tagfrom bits, so that the one that does
  // ends up in slot 1. The cast through 32 bits keeps a negative tagfrom from setting the upper
  // half of the mask.
  if (f0 && f1 && !((uint64_t)(uint32_t)jt->u.jtag.tagfrom & f1->tag)) {
    sqlset(gcb, from, 0, f1);
    sqlset(gcb, from, 1, f0);
  }
  u->joinflag |= 0x1;
}

void push_earlylist(SQL_GCB* gcb, SQLOP* list, int32_t i, SQLOP* to) {
  SQLOP* a = sqwget(list, i);
  SQLOP* erly = sqwget(to, 5);
  if (!erly) {
    erly = sqlaloc(gcb, SQL_ERLY);
    sqlset(gcb, to, 5, erly);
  }
  sqlset(gcb, erly, -1, a);
  // The slot is emptied, not removed, so the index of the caller's loop stays valid; the caller
  // compacts the list afterwards.
  sqlset(gcb, list, i, nullptr);
  SQLOP* obj = sqwget(to, 0);
  if (!obj) {
    obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, to, 0, obj);
  }
  // The target must also be an output column of the lower join, or the steps above could not read
  // the computed value.
  sqlset(gcb, obj, -1, sqlcpy(gcb, sqwget(a, 0)));
}

}  // namespace

// Moves early assignments, slot 5, from a join into whichever of its two sources is a JOIN
// covering the assigned target, then repeats there. Each one thus sinks to the lowest join that
// still covers its target. Sources that are not joins have tag 0 here and receive nothing.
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
    SQLOP* to = tag0 && Within(g, tag0) ? f0 : tag1 && Within(g, tag1) ? f1 : nullptr;
    if (!to) continue;
    push_earlylist(gcb, list, i, to);
    ++moved;
  }
  // With nothing moved the list has no gaps and the lower joins have gained no work.
  if (!moved) return;
  sqlcln(gcb, list);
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

// A jds of 10 or more carries an extra mark, which is turned into a flag: 11 becomes 1 with 0x8
// set. This must come before pjd_otrj, whose test for values above 2 would misread the raw number.
void FixJoinTag(SQLOP* node, SQSTEP* u) {
  SQLOP* jt = sqwget(node, 4);
  if (jt && jt->code == SQL_JTAG && jt->u.jtag.jds >= 10) {
    jt->u.jtag.jds -= 10;
    u->joinflag |= 0x8;
  }
}

// Takes its estimate from the information behind the input's handle instead of a step record. With
// grouping columns the rows are the reported count times aggr, otherwise 1; without that
// information the column widths supply the record length.
void EstimateGroupSelect(SQL_GCB* gcb, SQLOP* node, SQSTEP* u) {
  const SQLOP* c1 = sqwget(node, 1);
  void* h = c1 ? c1->nodeinfo : nullptr;
  const auto* main = static_cast<const GS_MainRec_t*>(h ? SQLpgb_getinfo(h, 1) : nullptr);
  double rows = 1;
  double reclen = (double)guess_lrecl(node);
  if (main) {
    reclen = (double)main->reclen;
    if (main->ngroupby >= 1) {
      const auto* count = static_cast<const double*>(SQLpgb_getinfo(h, 3));
      rows = careful_mult(count ? *count : 0, Magic(gcb).aggr);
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
      // The walk is left before its end, so it is closed explicitly, as sqlpjd does when PlanNode
      // fails.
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
  sqltran(gcb, node, 0);
  GraphTrace(gcb, "%nTree after graph construction: POST-sqltran().%n", node);
  if (g) {
    // The analysis is worthwhile only when there is a choice of order, which takes at least three
    // sources.
    if (sqlnarg(sqwget(node, 1)) >= 3 && do_the_analysis) {
      if (analyze_graph(gcb, &grphfcb, g, node, &already_categorized) == -1) {
        xpslog("%nsqlpjd: analyze_graph() failed.");
        gcb->preprc |= SQL_PRE_STOP;
        return false;
      }
      GraphTrace(gcb, "%nTree after graph analysis.%n", node);
    } else {
      // A graph that will not be analysed is released here, together with its predicates.
      grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
    }
  }
  // Unless the analysis reports the join as already categorized, categorize still has to run, also
  // for two sources, since it settles the predicates and estimates.
  if (!already_categorized) categorize(gcb, node);
  return true;
}

// False when the pass must stop.
bool PlanNode(SQL_GCB* gcb, SQLOP* node) {
  // The record is created before the node is looked at, so each step reached has one for the
  // estimates to fill.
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
      // Assignments can only sink once the nested joins exist, so this follows OrderJoin.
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

// Runs the whole pass: load the factors, offer joins to the star-join planner unless the option
// forbids it, then walk the tree and plan each step. Failures are reported through SQL_PRE_STOP in
// preprc, not by a return value.
void sqlpjd(SQL_GCB* gcb) {
  MAGICNO magic;
  fishmagic(gcb, &magic);
  bool trace = hsdebugbuild && PjdTrace(gcb);
  if (trace) {
    xpmlog(3, 184);
    sqltrep(gcb, gcb->sqltree);
  }
  bool go = (gcb->opt.opt & SQL_OPT_NOSTARJOIN) || OfferStarJoins(gcb);
  if (go) {
    SQLTRV trv{gcb, gcb->sqltree, -2, 0};
    for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
      // Nodes that are not steps have no estimates, and star-join steps are left as they are.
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
  // `magic` lives on this stack frame, so the pointer is cleared on success and failure alike.
  gcb->str.fill4 = nullptr;
}
