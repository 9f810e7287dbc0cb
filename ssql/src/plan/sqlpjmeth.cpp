// The join method of every join of two inputs: nested loop, index join,
// merge join or a parallel join.  The join columns of an equijoin are
// recorded in the step's SQXJCC (repeated columns go to the residual
// clause), an index join gets its lookup plan, a merge join gets the
// sorts below its inputs and its output order, and the predicates that
// were only inferred for planning are dropped.
//
// Everything here changes the plan in place and comes from statement
// memory; planning runs on the statement's thread.
#include <cmath>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpinf.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr uint16_t kInferred = 0x1;      // attr: made by join decomposition
constexpr uint16_t kContradicted = 0x4;  // attr of a JOIN: a contradiction went through it
constexpr double kDefaultSelectivity = 0.7;
constexpr double kFetchedShare = 0.15;

SQSTEP* StepOf(const SQLOP* t) { return t ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr; }

void SetFun(SQSTEP* u, sqxstepfp_t fun, const char* name) {
  u->fun = fun;
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, name, strlen(name));
}

bool Planned(const SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_PLAN) != 0; }

// The method forcing of MAGIC and of the debug build's DETAILS tokens.
bool ForceLoop(SQL_GCB* gcb) { return gcb->opt.magic == 101 || (hsdebugbuild && sqldbg(gcb, "planjsl$")); }
bool ForceMerge(SQL_GCB* gcb) {
  const int64_t m = gcb->opt.magic;
  if (m == 102 || m == 103) return true;
  return hsdebugbuild &&
         (sqldbg(gcb, "planjm$") || sqldbg(gcb, "planjhsh$") || (m / 1000 == 103 && m % 1000 == 103));
}

bool IsComparison(int code) { return code >= SQL_CEQ && code <= SQL_CGE; }
bool IsLiteral(const SQLOP* t) { return t && (t->code == SQL_LITN || t->code == SQL_LITC); }
bool ColumnLeaf(const SQLOP* t) { return t && t->code == SQL_SYM && t->u.symleaf.sym; }

bool SameName(const SQLSYMLF* a, const SQLSYMLF* b) {
  return a && b && a->sym && b->sym && a->sym->namelen == b->sym->namelen &&
         memcmp(a->sym->name, b->sym->name, (size_t)a->sym->namelen) == 0;
}

// The equalities of an equijoin clause: the clause itself when it is one
// CEQ, else the children of its LAND.
int32_t ClauseCount(const SQLOP* clause) {
  if (!clause) return 0;
  return clause->code == SQL_CEQ ? 1 : sqlnarg(clause);
}
SQLOP* ClauseAt(const SQLOP* clause, int32_t i) { return clause->code == SQL_CEQ ? const_cast<SQLOP*>(clause) : sqwget(clause, i); }

// A copy of a LAND's head that shares its children (its own extension
// blocks, so later removals from the original do not reach it).
SQLOP* HeadCopy(SQL_GCB* gcb, SQLOP* land) {
  SQLOP* c = sqlaloc(gcb, SQL_LAND);
  c->tag = land->tag;
  c->attr = land->attr;
  for (int32_t i = 0; i < sqlnarg(land); ++i) sqlset(gcb, c, i, sqwget(land, i));
  return c;
}

SQLOP* Remembered(SQL_GCB* gcb, SQLOP* t) { return t && t->code == SQL_LAND ? HeadCopy(gcb, t) : t; }

void Forget(SQL_GCB* gcb, SQLOP** t) {
  if (*t && (*t)->code == SQL_LAND) sqlfrehd(gcb, *t);
  *t = nullptr;
}

// The input under at most `fils` FIL nodes.
SQLOP* Through(SQLOP* in, int32_t fils) {
  for (; in && in->code == SQL_FIL && fils > 0; --fils) in = sqwget(in, 1);
  return in;
}

SQLDS* TableOfSrc(const SQLOP* src) {
  const SQLOP* t = src && src->code == SQL_SRC ? sqwget(src, 1) : nullptr;
  return t && t->code == SQL_TABL ? t->u.tleaf.ds : nullptr;
}

SQLOP* Input(const SQLOP* join, int32_t i) { return sqwget(sqwget(join, 1), i); }

void LogMethod(SQL_GCB* gcb, const SQSTEP* u) {
  const SQXGFP& g = gcb->gfp;
  if (u->fun == g.sqxjsl)
    xpmlog(3, 216);
  else if (u->fun == g.sqxjm)
    xpmlog(3, 213);
  else if (u->fun == g.sqxjndx)
    xpmlog(3, 231);
  else if (u->fun == g.sqxjpll)
    xpslog("%3zZULQL planner chooses parallel join.");
  else
    xpmlog(3, 627);
}

// The parallel join, when the join strategies take it: 1 taken.
int32_t OfferParallel(SQL_GCB* gcb, SQLOP* join, SQSTEP* u) {
  void* token = nullptr;
  const int32_t rc = SQLpllj_check(gcb, join, &token);
  if (rc < 0) {
    xpslog("%1zUnexpected Parallel Join Check Failure");
    xprlog(rc);
    return 0;
  }
  if (!token) return 0;
  const int32_t prc = SQLpllj_prep(gcb, join);
  if (prc < 0) {
    xpslog("%1zUnexpected Parallel Join Prep Failure");
    xprlog(prc);
    return 0;
  }
  u->stephook = token;
  SetFun(u, gcb->gfp.sqxjpll, "sqxjpll");
  return 1;
}

// The index decision for the inner input and its index: 1 use it, 0 not,
// -1 the statistics could not be read.  *numvals_out: the index's distinct
// key values (0 when unknown).
int32_t UseIndex(SQL_GCB* gcb, SQLOP* join, XIKEYSTR* key, double* numvals_out = nullptr) {
  if (numvals_out) *numvals_out = 0;
  SQLDS* ds = TableOfSrc(Through(Input(join, 1), 2));
  if (!ds || !key) return 0;
  XIKSTAT st{};
  const int32_t rc = sqldsio(nullptr)->stat(static_cast<XO_FID*>(ds->fid), key, &st);
  if (sqlxver(rc)) {
    if (hsdebugbuild) {
      const bool noalias = ds->aliaslen <= 0 || ds->alias[0] == ' ';
      xpslog("%2zdo_join: problem getting stat info for %8b.%.*s", ds->lib,
             noalias ? (int)ds->memlen : (int)ds->aliaslen, noalias ? ds->mem : ds->alias);
    }
    return -1;
  }
  const SQSTEP* uo = StepOf(Input(join, 0));
  const double nobs_outer = uo ? uo->nobs : 0.0;
  const double nobs_inner = (double)indexed_nobs(ds);
  const double numvals = (double)st.numvals;
  if (numvals <= 0) return 0;
  if (numvals_out) *numvals_out = numvals;
  return jndx_wanted(gcb, nobs_outer, nobs_inner, numvals);
}

// Sets a join's estimate to `rows` when that is fewer, its size in
// proportion.  The decomposition weighs an equijoin by a fixed factor of
// the product of its inputs, far above what a key join gives; the method
// choice knows better for an index join, and its parents' choices (the
// index or merge join above it, the hash join's table) read these figures.
void Narrow(SQSTEP* u, double rows) {
  rows = std::ceil(rows);
  if (!(rows >= 0) || !(rows < u->nobs)) return;
  u->size = u->nobs > 0 ? std::ceil(u->size * (rows / u->nobs)) : 0;
  u->nobs = rows;
}

// The join's estimate from its inputs' as they stand now (an input's own
// choice may have narrowed it since the decomposition).
void NarrowFromInputs(SQLOP* join, SQSTEP* u) {
  const SQSTEP* a = StepOf(Input(join, 0));
  const SQSTEP* b = StepOf(Input(join, 1));
  if (!a || !b) return;
  Narrow(u, a->nobs * b->nobs * u->restriction);
}

// An index join fetches for each outer row the inner rows of one key
// value, of which the inner input's own clause keeps its share: the outer
// rows times the inner input's estimate over the index's distinct values,
// the residual clause's restriction applied.
void NarrowIndexJoin(SQL_GCB* gcb, SQLOP* join, SQSTEP* u, double numvals) {
  const SQSTEP* a = StepOf(Input(join, 0));
  const SQSTEP* b = StepOf(Input(join, 1));
  if (!a || !b || !(numvals > 0)) return;
  Narrow(u, a->nobs * (b->nobs / numvals) * rfact(gcb, sqwget(join, 2)));
}

// The index join of step 6: 0 chosen (with its lookup plan), 1 the merge
// join instead, -1 failure.
int32_t index_join_choice(SQL_GCB* gcb, SQLOP* join, SQSTEP* u);

}  // namespace

int32_t jndx_wanted(SQL_GCB* gcb, double nobs_outer, double nobs_inner, double numvals) {
  if (numvals <= 0) return 0;
  const double dup_ratio = nobs_inner > 0 ? numvals / nobs_inner : 1.0;
  const double dup_max = gcb->opt.xselect >= 0 ? gcb->opt.xselect : kDefaultSelectivity;
  const bool noforce = sqlmagk(gcb, "NOFORCEINDEX") != 0;
  if (!noforce && dup_ratio > dup_max) return 1;
  if (noforce) xpmlog(3, 689);
  return nobs_outer * (nobs_inner / numvals) <= kFetchedShare * nobs_inner ? 1 : 0;
}

int64_t indexed_nobs(const SQLDS* ds) {
  if (ds->nobs >= 0) return ds->nobs;
  if (ds->maxobs >= 0) return ds->maxobs;
  return 100000;
}

SQLDS* get_ds(SQLOP* source) { return TableOfSrc(Through(source, 1)); }

void save_wh_ej(SQL_GCB* gcb, SQLOP* join, SQLOP** saved_wh, SQLOP** saved_ej) {
  *saved_wh = Remembered(gcb, sqwget(join, 2));
  *saved_ej = Remembered(gcb, sqwget(join, 3));
}

void restore_wh_ej(SQL_GCB* gcb, SQLOP* join, SQLOP* saved_wh, SQLOP* saved_ej) {
  // The clauses are set back even where they were empty: a residual
  // clause made by the moves goes.
  if (saved_wh || sqlnarg(join) > 2) sqlset(gcb, join, 2, saved_wh);
  if (saved_ej || sqlnarg(join) > 3) sqlset(gcb, join, 3, saved_ej);
}

void free_wh_ej(SQL_GCB* gcb, SQLOP** saved_wh, SQLOP** saved_ej) {
  Forget(gcb, saved_wh);
  Forget(gcb, saved_ej);
}

void swap(SQL_GCB*, SQXJCC*, SQLOP*, XIKEYSTR** keyptr) {
  XIKEYSTR* t = keyptr[0];
  keyptr[0] = keyptr[1];
  keyptr[1] = t;
}

int32_t find_jccs(SQL_GCB* gcb, SQXJCC* jcc, SQLOP* join, uint64_t outertag) {
  SQLOP* clause = sqwget(join, 3);
  if (!clause) return 0;
  if (clause->code != SQL_CEQ && clause->code != SQL_LAND) {
    xpmlog(3, 223);
    return -1;
  }
  const bool single = clause->code == SQL_CEQ;
  const int32_t n = ClauseCount(clause);
  jcc->vel_cnt = n;
  jcc->cnt = 0;
  const int64_t slots = n > 0 ? n : 1;
  jcc->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * slots, 0));
  jcc->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * slots, 0));
  jcc->subclause = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)sizeof(void*) * slots, 0));
  if (n == 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* ceq = ClauseAt(clause, i);
    if (!ceq || ceq->code != SQL_CEQ || !ColumnLeaf(sqwget(ceq, 0)) || !ColumnLeaf(sqwget(ceq, 1))) {
      xpslog("%nfind_jccs: Invalid CEQ kid in equijoin subtree.");
      return -1;
    }
  }
  SQLOP* moved = nullptr;
  bool cut = false;
  uint64_t taken = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* ceq = ClauseAt(clause, i);
    sqlmako(gcb, ceq, (uint32_t)outertag);
    SQLSYMLF* o = &sqwget(ceq, 0)->u.symleaf;
    SQLSYMLF* in = &sqwget(ceq, 1)->u.symleaf;
    bool dup = false;
    for (int32_t k = 0; k < jcc->cnt && !dup; ++k) dup = SameName(o, jcc->outer_cd[k]);
    for (int32_t k = 0; k < jcc->cnt && !dup; ++k) dup = SameName(in, jcc->inner_cd[k]);
    if (!dup) {
      jcc->outer_cd[jcc->cnt] = o;
      jcc->inner_cd[jcc->cnt] = in;
      jcc->subclause[jcc->cnt] = ceq;
      ++jcc->cnt;
      taken |= ceq->tag;
      continue;
    }
    // The first equality is always taken: a single CEQ is never cut.
    cut = true;
    sqlset(gcb, clause, i, nullptr);
    if (ceq->attr & kInferred) {
      sqlfret(gcb, &ceq);
      continue;
    }
    if (!moved) moved = sqlaloc(gcb, SQL_LAND);
    sqlset(gcb, moved, -1, ceq);
    moved->tag |= ceq->tag;
  }
  if (!cut || single) return 0;
  if (!moved) moved = sqlaloc(gcb, SQL_LAND);
  if (SQLOP* wh = sqwget(join, 2)) {
    moved->tag |= wh->tag;
    if (wh->code == SQL_LAND && sqlnarg(wh) >= 2) {
      for (int32_t i = 0; i < sqlnarg(wh); ++i)
        if (SQLOP* c = sqwget(wh, i)) sqlset(gcb, moved, -1, c);
      sqlfrehd(gcb, wh);
    } else if (wh->code == SQL_LAND && sqlnarg(wh) == 0) {
      sqlfrehd(gcb, wh);
    } else {
      sqlset(gcb, moved, -1, wh);
    }
  }
  sqlset(gcb, join, 2, sqlpi::simp_and(gcb, moved));
  sqlcln(gcb, clause);
  SQLOP* rest = sqlpi::simp_and(gcb, clause);
  if (rest) rest->tag = taken;
  sqlset(gcb, join, 3, rest);
  return 0;
}

void eliminate_inf_expr(SQL_GCB* gcb, SQLOP* join) {
  if (join->code != SQL_JOIN) return;
  SQLOP* wh = sqwget(join, 2);
  if (!wh) return;
  if (IsComparison(wh->code)) {
    if ((wh->attr & kInferred) && !IsLiteral(wh)) {
      sqlset(gcb, join, 2, nullptr);
      sqlfret(gcb, &wh);
    }
  } else if (wh->code == SQL_LAND) {
    bool cut = false;
    for (int32_t i = 0; i < sqlnarg(wh); ++i) {
      SQLOP* p = sqwget(wh, i);
      if (p && (p->attr & kInferred) && !IsLiteral(p)) {
        sqlset(gcb, wh, i, nullptr);
        sqlfret(gcb, &p);
        cut = true;
      }
    }
    if (cut) {
      sqlcln(gcb, wh);
      sqlset(gcb, join, 2, sqlpi::simp_and(gcb, wh));
    }
  }
  int32_t n = sqlnarg(join);
  while (n > 1 && !sqwget(join, n - 1)) --n;
  join->u.node.narg = n;
}

int32_t do_join(SQL_GCB* gcb, SQLOP* join, sqllstf* listfcb, int32_t* p_noopt_join_cnt, int32_t*, int32_t) {
  SQSTEP* u = StepOf(join);
  if (!u) return -1;
  const SQXGFP& g = gcb->gfp;
  const bool otrj = join->code == SQL_OTRJ;
  bool sorts = false;
  NarrowFromInputs(join, u);
  if (!sqwget(join, 3)) {
    SetFun(u, g.sqxjsl, "sqxjsl");
    if (!(join->attr & kContradicted) && (*p_noopt_join_cnt)++ == 0) xpmlog(3, 622);
  } else if (ForceLoop(gcb)) {
    SetFun(u, g.sqxjsl, "sqxjsl");
  } else {
    auto* jcc = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
    jcc->o_buf_id = 1;
    jcc->i_buf_id = 2;
    u->jcc = jcc;
    const SQLOP* outer = Input(join, 0);
    const uint64_t outertag = outer ? outer->tag : 0;
    const int32_t rc = find_jccs(gcb, jcc, join, outertag);
    if (rc != 0) {
      xpmlog(3, 214);
      return rc;
    }
    if (OfferParallel(gcb, join, u)) {
      // A parallel join needs no sorts.
    } else if (otrj && !(u->joinflag & 0x1)) {
      sorts = true;
    } else {
      int32_t merge = 1;
      if (!(!otrj && ForceMerge(gcb))) {
        merge = index_join_choice(gcb, join, u);
        if (merge < 0) return -1;
      }
      if (merge) {
        SetFun(u, g.sqxjm, "sqxjm");
        adorn_jm(gcb, u, listfcb);
        sorts = true;
      }
    }
  }
  if (sorts) {
    for (int32_t side = 0; side < 2; ++side)
      if (ins_sort_or_uniq(gcb, join, side, 0, listfcb) != 0) {
        if (hsdebugbuild) xpmlog(3, 215, side == 0 ? "SQX_OUTER" : "SQX_INNER");
        return -1;
      }
  }
  if (sqwget(join, 2)) eliminate_inf_expr(gcb, join);
  const int64_t m = gcb->opt.magic;
  if (!otrj && (Planned(gcb) || m == 101 || m == 102 || m == 103 || (hsdebugbuild && sqldbg(gcb, "plan$"))))
    LogMethod(gcb, u);
  return 0;
}

namespace {

int32_t index_join_choice(SQL_GCB* gcb, SQLOP* join, SQSTEP* u) {
  SQXJCC* jcc = u->jcc;
  const bool otrj = join->code == SQL_OTRJ;
  SQLOP *saved_wh = nullptr, *saved_ej = nullptr;
  save_wh_ej(gcb, join, &saved_wh, &saved_ej);
  XIKEYSTR* keyptr[2] = {nullptr, nullptr};
  const SQLOP* outer = Input(join, 0);
  const int32_t n = can_use_jndx(gcb, join, keyptr, outer ? outer->tag : 0);
  if (n < 0) {
    if (hsdebugbuild) xpmlog(3, 230);
    free_wh_ej(gcb, &saved_wh, &saved_ej);
    return -1;
  }
  if (n == 0) {
    free_wh_ej(gcb, &saved_wh, &saved_ej);
    return 1;
  }
  bool swapped = false;
  auto exchange = [&] {
    sqlswap(gcb, jcc, join);
    swap(gcb, jcc, join, keyptr);
    swapped = !swapped;
  };
  auto nobs_of = [&](int32_t i) {
    const SQLDS* ds = TableOfSrc(Through(Input(join, i), 1));
    return ds ? indexed_nobs(ds) : (int64_t)100000;
  };
  bool tie = false;
  if (n == 1) {
    if (keyptr[0]) {
      exchange();
    } else if (otrj) {
      free_wh_ej(gcb, &saved_wh, &saved_ej);
      return 1;
    }
  } else if (otrj) {
    const SQSTEP* u1 = StepOf(Input(join, 1));
    if ((u1 ? u1->nobs : 0.0) > (double)nobs_of(0)) {
      free_wh_ej(gcb, &saved_wh, &saved_ej);
      return 1;
    }
    exchange();
  } else {
    const int64_t a = nobs_of(0), b = nobs_of(1);
    if (b < a) exchange();
    tie = a == b;
  }
  double numvals = 0;
  int32_t use = UseIndex(gcb, join, keyptr[1], &numvals);
  if (use == 0 && tie) {
    if (swapped) {
      restore_wh_ej(gcb, join, saved_wh, saved_ej);
      exchange();
    } else {
      exchange();
    }
    use = UseIndex(gcb, join, keyptr[1], &numvals);
  }
  if (use != 1) {
    if (swapped) {
      restore_wh_ej(gcb, join, saved_wh, saved_ej);
      exchange();
    }
    return 1;
  }
  if (!swapped) free_wh_ej(gcb, &saved_wh, &saved_ej);
  SetFun(u, gcb->gfp.sqxjndx, "sqxjndx");
  if (construct_pmap(gcb, join, jcc, keyptr[1]) != 0) {
    xpmlog(3, 232);
    return -1;
  }
  NarrowIndexJoin(gcb, join, u, numvals);
  return 0;
}

}  // namespace

int32_t plan_otrj(SQL_GCB* gcb, SQLOP* oj, sqllstf* listfcb, int32_t* p_noopt_join_cnt, int32_t* p_num_hash_joins,
                  int32_t msglevel_equals_I) {
  const int32_t rc = do_join(gcb, oj, listfcb, p_noopt_join_cnt, p_num_hash_joins, msglevel_equals_I);
  if (rc != 0) return rc;
  SQSTEP* u = StepOf(oj);
  const SQXGFP& g = gcb->gfp;
  const int64_t m = gcb->opt.magic;
  if (m == 101 || !sqwget(oj, 3))
    SetFun(u, g.sqxjsl, "sqxjsl");
  else if (!u->fun)
    SetFun(u, g.sqxjm, "sqxjm");
  if (Planned(gcb) || m == 101 || m == 102 || (hsdebugbuild && sqldbg(gcb, "plan$"))) LogMethod(gcb, u);
  return 0;
}
