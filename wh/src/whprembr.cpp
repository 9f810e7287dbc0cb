// Verdicts of a WHERE clause for the members of a cluster partitioned by
// value, from the members' value ranges alone: a member whose ranges can
// hold no row the clause accepts is skipped by the read, one whose ranges
// hold only such rows needs no row test.  The last member holds what lies
// outside every other member's ranges, so its verdict is taken over the
// gaps between those ranges.
//
// Every shape the ranges cannot decide (a literal first, an expression, a
// column that is no range variable, a literal of the other type) is
// "rows may match": the verdict only ever spares work that is certain.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "datbl.h"
#include "wh.h"

namespace {

constexpr int32_t kNoBound = 0x1;
constexpr int32_t kLowIn = 0x10, kLowEx = 0x20, kHighIn = 0x4, kHighEx = 0x2, kEqual = 0x8;

bool Set(const DA_RANGE& r) { return !(r.op & kNoBound); }

DA_RANGE Bound(int32_t op, void* val) {
  DA_RANGE r;
  memset(&r, 0, sizeof r);
  r.op = op;
  r.val = val;
  return r;
}

int32_t Narg(const SQLOP* n) { return n && n->code > SQL_LFHI ? n->u.node.narg : 0; }

// Exchanges the two certain verdicts (for the negated operators).
int32_t Negate(int32_t v) { return v == WH_ALL ? WH_NONE : v == WH_NONE ? WH_ALL : v; }

// A literal of the variable's type: its bytes and length (a negated number
// is taken with its sign).  False for anything else.
bool Literal(const SQLOP* n, const DA_RANGEVAR* v, double* num, const void** p, int32_t* len) {
  bool neg = false;
  if (n && (n->code == SQL_ANEG || n->code == SQL_APOS) && Narg(n) == 1) {
    neg = n->code == SQL_ANEG;
    n = n->u.node.arg[0];
  }
  if (!n) return false;
  if (v->rtype == 1 && n->code == SQL_LITN) {
    *num = neg ? -n->u.nleaf.nbr : n->u.nleaf.nbr;
    *p = num;
    *len = 8;
    return true;
  }
  if (v->rtype == 2 && n->code == SQL_LITC && !neg) {
    *p = n->u.cleaf.c;
    *len = n->u.cleaf.leng;
    return n->u.cleaf.c != nullptr && n->u.cleaf.leng >= 0;
  }
  return false;
}

// A value against a member's range of one variable.
struct Probe {
  int32_t cL, cH;  // the bounds against the value: -1 below, 0 equal, 1 above
  const DA_RANGE* lo;
  const DA_RANGE* hi;
};

Probe Compare(hs_nlsenv_t* env, const DA_RANGEVAR* v, const DA_RANGEVALS* r, const void* p,
              int32_t len) {
  Probe pr;
  pr.lo = &r->range[0];
  pr.hi = &r->range[1];
  pr.cL = Set(*pr.lo) ? compareval(env, v->rtype, pr.lo->val, v->rlng, p, len) : -1;
  pr.cH = Set(*pr.hi) ? compareval(env, v->rtype, pr.hi->val, v->rlng, p, len) : 1;
  return pr;
}

// The verdict of `x code value` over the range.
int32_t Decide(int32_t code, const Probe& c) {
  bool lowin = c.lo->op & kLowIn, lowex = c.lo->op & kLowEx;
  bool highin = c.hi->op & kHighIn, highex = c.hi->op & kHighEx;
  switch (code) {
    case SQL_CEQ:
    case SQL_CNE: {
      int32_t v;
      if (c.cL == 0 && (c.lo->op & kEqual))
        v = WH_ALL;
      else if ((c.cL == -1 || (c.cL == 0 && lowin)) && (c.cH == 1 || (c.cH == 0 && highin)))
        v = WH_SOME;
      else
        v = WH_NONE;
      return code == SQL_CEQ ? v : Negate(v);
    }
    case SQL_CLT:
      if (c.cH == -1 || (c.cH == 0 && highex)) return WH_ALL;
      return c.cL == -1 ? WH_SOME : WH_NONE;
    case SQL_CLE:
      if (c.cH == -1 || c.cH == 0) return WH_ALL;
      return c.cL == -1 || (c.cL == 0 && lowin) ? WH_SOME : WH_NONE;
    case SQL_CGT:
      if (c.cL == 1 || (c.cL == 0 && lowex)) return WH_ALL;
      return c.cH == 1 ? WH_SOME : WH_NONE;
    case SQL_CGE:
      if (c.cL == 1 || c.cL == 0) return WH_ALL;
      return c.cH == 1 || (c.cH == 0 && highin) ? WH_SOME : WH_NONE;
    default:
      return WH_SOME;
  }
}

struct Ctx {
  DA_FID* fid;
  int32_t nvars;
  DA_RANGEVAR* vars;
  const DA_RANGEVALS* row;  // the member's row (or a gap) of range values
};

// `x code lit` for a range variable at index i.
int32_t One(const Ctx& c, int32_t i, int32_t code, const SQLOP* lit) {
  double num;
  const void* p;
  int32_t len;
  const DA_RANGEVAR* v = &c.vars[i];
  if (!Literal(lit, v, &num, &p, &len)) return WH_SOME;
  return Decide(code, Compare(c.fid ? c.fid->nlsenv : nullptr, v, &c.row[i], p, len));
}

// x IN (list): certain at the first certain element, possible when any
// element is possible, else no row.
int32_t InList(const Ctx& c, int32_t i, SQLOP* set) {
  bool possible = false;
  for (int32_t k = 0; k < Narg(set); k++) {
    SQLOP* e = get_child(set, k);
    if (!e) {
      possible = true;
      break;
    }
    int32_t v;
    if (e->code == SQL_RANB || e->code == SQL_RANL || e->code == SQL_RANH || e->code == SQL_RANN) {
      SQLOP* a = Narg(e) == 2 ? get_child(e, 0) : nullptr;
      SQLOP* b = Narg(e) == 2 ? get_child(e, 1) : nullptr;
      if (!a || !b || (a->code != SQL_LITN && a->code != SQL_LITC) ||
          (b->code != SQL_LITN && b->code != SQL_LITC)) {
        possible = true;
        continue;
      }
      bool lowin = e->code == SQL_RANB || e->code == SQL_RANL;
      bool highin = e->code == SQL_RANB || e->code == SQL_RANH;
      int32_t first = One(c, i, lowin ? SQL_CGE : SQL_CGT, a);
      if (first == WH_NONE) continue;
      int32_t second = One(c, i, highin ? SQL_CLE : SQL_CLT, b);
      if (first == WH_ALL && second == WH_ALL)
        v = WH_ALL;
      else if (second != WH_NONE)
        v = WH_SOME;
      else
        v = WH_NONE;
    } else if (e->code == SQL_LITN || e->code == SQL_LITC) {
      v = One(c, i, SQL_CEQ, e);
    } else {
      v = WH_SOME;
    }
    if (v == WH_ALL) return WH_ALL;
    if (v == WH_SOME) possible = true;
  }
  return possible ? WH_SOME : WH_NONE;
}

hs_int32_t Node(const Ctx& c, SQLOP* node, int32_t* verdict) {
  *verdict = WH_SOME;
  if (!node) return WH_RC_INVALID;
  int32_t i = -1;
  switch (node->code) {
    case SQL_LOR:
    case SQL_LAND: {
      bool lor = node->code == SQL_LOR;
      bool some = false;
      for (int32_t k = 0; k < Narg(node); k++) {
        SQLOP* ch = get_child(node, k);
        if (!ch) return WH_RC_INVALID;
        int32_t v;
        hs_int32_t rc = Node(c, ch, &v);
        if (rc != 0) return rc;
        if (lor && v == WH_ALL) {
          *verdict = WH_ALL;
          return 0;
        }
        if (!lor && v == WH_NONE) {
          *verdict = WH_NONE;
          return 0;
        }
        if (v == WH_SOME) some = true;
      }
      *verdict = some ? WH_SOME : (lor ? WH_NONE : WH_ALL);
      return 0;
    }
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
      if (Narg(node) == 2 && is_range_var(get_child(node, 0), c.nvars, c.vars, &i))
        *verdict = One(c, i, node->code, get_child(node, 1));
      return 0;
    case SQL_IN:
    case SQL_NIN: {
      SQLOP* set = Narg(node) == 2 ? get_child(node, 1) : nullptr;
      if (set && set->code == SQL_SET && is_range_var(get_child(node, 0), c.nvars, c.vars, &i)) {
        int32_t v = InList(c, i, set);
        *verdict = node->code == SQL_IN ? v : Negate(v);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The other members' entries of the one variable in range order.
bool Before(hs_nlsenv_t* env, const DA_RANGEVAR* v, const DA_RANGEVALS* a, const DA_RANGEVALS* b) {
  // a belongs after b.
  const DA_RANGE& ah = a->range[1];
  const DA_RANGE& bl = b->range[0];
  if (!Set(ah)) return true;
  if (!Set(bl)) return false;
  int c = compareval(env, v->rtype, ah.val, v->rlng, bl.val, v->rlng);
  return c > 0 || (c == 0 && !(ah.op & kHighEx) && !(bl.op & kLowEx));
}

// The last member's verdict over the gaps between the other members'
// ranges of the one variable.
int32_t Gaps(wh_whprembr_t* h) {
  int32_t n = h->nmbrs - 1;
  if (n < 1) return WH_ALL;
  const DA_RANGEVAR* v = &h->rngvar_p[0];
  hs_nlsenv_t* env = h->fid ? h->fid->nlsenv : nullptr;
  const DA_RANGEVALS** list = (const DA_RANGEVALS**)malloc(sizeof(DA_RANGEVALS*) * (size_t)n);
  if (!list) return WH_SOME;
  for (int32_t k = 0; k < n; k++)
    list[k] = &h->rngval_p[(v->flags & 0x8) && !(v->flags & 0x4) ? n - 1 - k : k];
  if (!(v->flags & 0xC)) {
    for (int32_t pass = 0; pass < n - 1; pass++)
      for (int32_t k = 0; k + 1 < n - pass; k++)
        if (Before(env, v, list[k], list[k + 1])) {
          const DA_RANGEVALS* t = list[k];
          list[k] = list[k + 1];
          list[k + 1] = t;
        }
  }
  int32_t nnone = 0, nall = 0;
  bool some = false;
  auto test = [&](const DA_RANGE& lo, const DA_RANGE& hi) {
    DA_RANGEVALS gap;
    memset(&gap, 0, sizeof gap);
    gap.range[0] = lo;
    gap.range[1] = hi;
    int32_t r = WH_SOME;
    if (preevalmbr(h->fid, h->whtree, 1, h->rngvar_p, &gap, &r) != 0 || r == WH_SOME)
      some = true;
    else if (r == WH_NONE)
      nnone++;
    else
      nall++;
    return !some && !(nnone && nall);
  };
  const DA_RANGE open = Bound(kNoBound, nullptr);
  bool go = true;
  const DA_RANGE& firstlo = list[0]->range[0];
  if (Set(firstlo)) {
    DA_RANGE hi = Bound((firstlo.op & kLowIn) ? kHighEx : kHighIn, firstlo.val);
    go = test(open, hi);
  }
  for (int32_t k = 0; go && k + 1 < n && !(v->flags & 0x2); k++) {
    const DA_RANGE& ph = list[k]->range[1];
    const DA_RANGE& nl = list[k + 1]->range[0];
    if (!Set(ph) || !Set(nl)) {
      // Open bounds inside the order: ranges that cannot be walked.
      some = true;
      break;
    }
    int c = compareval(env, v->rtype, ph.val, v->rlng, nl.val, v->rlng);
    if (c > 0) {
      some = true;
      break;
    }
    DA_RANGE lo = Bound((ph.op & kHighIn) ? kLowEx : kLowIn, ph.val);
    DA_RANGE hi = Bound((nl.op & kLowIn) ? kHighEx : kHighIn, nl.val);
    // Equal ends: a gap (of that one value) only when both members leave
    // the value out.
    if (c == 0 && !((ph.op & kHighEx) && (nl.op & kLowEx))) continue;
    go = test(lo, hi);
  }
  const DA_RANGE& lasthi = list[n - 1]->range[1];
  if (go && !some && Set(lasthi)) {
    DA_RANGE lo = Bound((lasthi.op & kHighIn) ? kLowEx : kLowIn, lasthi.val);
    test(lo, open);
  }
  free(list);
  if (some || (nnone && nall)) return WH_SOME;
  return nnone ? WH_NONE : WH_ALL;
}

}  // namespace

extern "C" {

int is_range_var(SQLOP* node, int32_t nvars, DA_RANGEVAR* vars, int32_t* index) {
  if (!node || !vars || nvars < 1) return 0;
  if (node->code == SQL_NAME) {
    for (int32_t i = 0; i < nvars; i++) {
      if (!(vars[i].flags & 0x1) && vars[i].nvar0 == node->u.vleaf.nvar0) {
        if (index) *index = i;
        return 1;
      }
    }
    return 0;
  }
  if (node->code != SQL_FLST || Narg(node) != 2) return 0;
  SQLOP* fn = get_child(node, 0);
  SQLOP* col = get_child(node, 1);
  if (!fn || fn->code != SQL_FUNC || !col || col->code != SQL_NAME) return 0;
  if (fn->u.func.code == 0 && wh_asgn_func(node) != 0) return 0;
  for (int32_t i = 0; i < nvars; i++) {
    if ((vars[i].flags & 0x1) && vars[i].nvar0 == col->u.vleaf.nvar0 &&
        (int64_t)vars[i].fcode == (int64_t)fn->u.func.code) {
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

hs_int32_t preevalmbr(DA_FID* fid, SQLOP* node, int32_t nvars, DA_RANGEVAR* vars,
                      const DA_RANGEVALS* row, int32_t* verdict) {
  if (!verdict) return WH_RC_ARGS;
  *verdict = WH_SOME;
  if (!vars || !row || nvars < 1) return WH_RC_ARGS;
  Ctx c = {fid, nvars, vars, row};
  return Node(c, node, verdict);
}

hs_int32_t whprembrinit(DA_FID* fid, const void* clause, int64_t clauselen, int32_t* nmbrs,
                        wh_whprembr_t** handle) {
  if (handle) *handle = nullptr;
  if (!fid || !clause || !handle || !nmbrs) return WH_RC_ARGS;
  int32_t nvars = 0;
  hs_int32_t rc = fid->head.mt.getinfo(fid, DA_INFONRANGE, &nvars);
  if (rc != 0) return rc;
  if (nvars < 1) return 0;
  SQLOP* tree = nullptr;
  rc = wh_getatree(clause, clauselen, &tree);
  if (rc != 0) return rc;
  wh_whprembr_t* h = (wh_whprembr_t*)calloc(1, sizeof *h);
  if (!h) {
    free_tree(&tree, nullptr);
    return WH_RC_NOMEM;
  }
  h->fid = fid;
  h->whtree = tree;
  h->nvars = nvars;
  rc = fid->head.mt.getinfo(fid, DA_INFONMEM, &h->nmbrs);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGES, &h->rngvar_p);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGEVAL, &h->rngval_p);
  if (rc != 0) {
    whprembrterm(h);
    return rc;
  }
  *nmbrs = h->nmbrs;
  *handle = h;
  return 0;
}

hs_int32_t whprembreval(wh_whprembr_t* h, FILE* trace, int32_t mbrnum, int32_t* answer) {
  if (!h) return 0;
  if (!h->rngvar_p || !h->rngval_p || mbrnum < 0 || mbrnum >= h->nmbrs || !answer)
    return WH_RC_ARGS;
  int32_t verdict = WH_SOME;
  if (mbrnum < h->nmbrs - 1) {
    hs_int32_t rc = preevalmbr(h->fid, h->whtree, h->nvars, h->rngvar_p,
                               &h->rngval_p[(int64_t)mbrnum * h->nvars], &verdict);
    if (rc != 0) return rc;
  } else if (h->nvars == 1) {
    verdict = Gaps(h);
  }
  *answer = verdict == WH_NONE ? 0x200 : verdict == WH_ALL ? 0x100 : 0;
  if (trace) {
    DA_WHTEXTINFO wi = {mbrnum, nullptr};
    if (h->fid->head.mt.getinfo(h->fid, CD_INFO_WHTEXT, &wi) != 0) return 0;
    fprintf(trace, "\nwhprembreval of range: %s\n", wi.whtextp ? wi.whtextp : "Default Range");
    fprintf(trace, "whprembreval returns: %s\n",
            *answer == 0x200   ? "WH_ALWAYS_FALSE"
            : *answer == 0x100 ? "WH_ALWAYS_TRUE"
                               : "WH_POTENTIAL_TRUE");
    fflush(trace);
  }
  return 0;
}

hs_int32_t whprembrterm(wh_whprembr_t* h) {
  if (!h) return 0;
  free_tree(&h->whtree, nullptr);
  free(h);
  return 0;
}

}  // extern "C"
