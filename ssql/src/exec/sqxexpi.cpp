// The expression interpreter: a post-order walk of an expression tree
// without recursion, operand values on the statement's value stack, the
// traversal counter of each node in its `extra`, the parent of each node in
// its `nodeinfo` (the plan's finishing pass sets both links).  A subquery
// stops the walk; the step keeps the stack and resumes at the same node.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "hsnum.h"
#include "sqlgcb.h"
#include "sqxlkupm.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "wh.h"
#include "xf.h"
#include "xffmt.h"
#include "yp.h"
#include "znum.h"
#include "zstr.h"

namespace {

using CmpNum = int32_t (*)(double, double);
using CmpVal = int32_t (*)(const VALSTACK*, const VALSTACK*);

constexpr unsigned char kCmpMask[6] = {2, 5, 1, 3, 4, 6};  // CEQ CNE CLT CLE CGT CGE

uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}
bool Missing(double d) { return (Bits(d) >> 48) == 0xFFFF; }
// 0 for a number, else the rank of the missing code ("._" 1, "." 2 ...).
int Rank(double d) { return Missing(d) ? -(int)(int8_t)((Bits(d) >> 40) & 0xFF) : 0; }
double Dot() { return zmissv('.'); }

int32_t Order(double a, double b) { return a < b ? 1 : a > b ? 4 : 2; }

int32_t CharCmp(const VALSTACK* a, const VALSTACK* b) {
  const int r = zstrcom(a->u.c.data, a->u.c.curlen > 0 ? a->u.c.curlen : 0, b->u.c.data,
                        b->u.c.curlen > 0 ? b->u.c.curlen : 0);
  return r < 0 ? 1 : r == 0 ? 2 : 4;
}

bool Blank(const VALSTACK* v) {
  for (int i = 0; i < v->u.c.curlen; ++i)
    if (v->u.c.data[i] != ' ') return false;
  return true;
}
bool IsMissingValue(const VALSTACK* v) { return v->type == 1 ? Missing(v->u.nbr) : Blank(v); }

// The truth of an entry (as sqxtrue), inlined in the walk.
inline bool True(const VALSTACK* v) {
  if (v->type == 1) return !Missing(v->u.nbr) && v->u.nbr != 0.0;
  for (int i = 0; i < v->u.c.curlen; ++i)
    if (v->u.c.data[i] != ' ') return true;
  return false;
}

void SetNum(VALSTACK* v, double d) {
  v->type = 1;
  v->u.nbr = d;
}

bool IsOperator(const SQLOP* t) { return t->code > SQL_LFHI && t->code != SQL_SET; }
bool IsLookup(const SQLOP* t) { return t->code == SQL_INXM || t->code == SQL_NIXM; }
int32_t Kids(const SQLOP* t) { return sqlisleaf(t->code) ? 0 : t->u.node.narg; }
// Child i of an operator; the first block is read in place (once a row for
// every node, so no call for it).
SQLOP* Kid(const SQLOP* t, int32_t i) {
  if (i < 0 || i >= Kids(t)) return nullptr;
  return i < SQL_NARG ? t->u.node.arg[i] : sqwget(t, i);
}
bool CaseOperand(const SQLOP* c) {
  const SQLOP* op = Kid(c, 0);
  return op && op->code != SQL_NULL;
}

int32_t Like(SQL_GCB* gcb, SQLOP* p, const VALSTACK* v);

}  // namespace

// One entry of the stack, for the traces.
void sqxdumpval(const VALSTACK* v) {
  xpmlog(3, 373);
  if (v->type == 1) {
    if (Missing(v->u.nbr))
      xpmlog(3, 374);
    else
      xpmlog(3, 375, v->u.nbr);
  } else {
    const int n = v->u.c.data ? std::max<int>(v->u.c.curlen, 0) : 0;
    xpmlog(3, 376, n, n, v->u.c.data ? v->u.c.data : "");
  }
}

namespace {

// Evaluation of one expression; the stack is the statement's.
struct Walk {
  SQSTEP* step;
  SQL_GCB* gcb;
  CmpNum cmpnum;
  CmpVal cmpval;
  VALSTACK* base;
  int32_t depth;
  bool trace;  // _EXPR (or "expr$" in the debug build): every step is logged

  explicit Walk(SQSTEP* s) : step(s), gcb(s->gcb) {
    const bool ansi = gcb->opt.ansimiss != 0;
    cmpnum = ansi ? cmp_num_ansi : cmp_num_zul;
    cmpval = ansi ? cmp_val_ansi : cmp_val_zul;
    base = static_cast<VALSTACK*>(gcb->valstack);
    trace = (gcb->opt.dbg & SQL_DBG_EXPR) != 0 || (hsdebugbuild && sqldbg(gcb, "expr$"));
  }

  // Room for one more entry: the stack doubles when full.
  void Room() {
    if (depth < gcb->val_len) return;
    const int32_t n = gcb->val_len > 0 ? gcb->val_len * 2 : 10;
    auto* grown = static_cast<VALSTACK*>(sqlmem(gcb, n * (int64_t)sizeof(VALSTACK), 0));
    if (base && gcb->val_len > 0) {
      memcpy(static_cast<void*>(grown), base, gcb->val_len * sizeof(VALSTACK));
      xmfree(gcb->sqlpool, base, gcb->val_len * (long)sizeof(VALSTACK));
    }
    gcb->valstack = base = grown;
    gcb->val_len = n;
  }

  static SQLOP* Parent(const SQLOP* x) {
    if (x->code == SQL_SUBC || x->code == SQL_SUBA) {
      auto* s = static_cast<SQSTEP*>(x->nodeinfo);
      return s ? s->svparent : nullptr;
    }
    return static_cast<SQLOP*>(x->nodeinfo);
  }

  // Entries of the value of node t (a row value spans its elements).
  static int32_t Width(const SQLOP* t) {
    if (!t) return 1;
    if (t->code == SQL_CMPS) return t->u.node.narg > 0 ? t->u.node.narg : 1;
    if (t->code == SQL_SUBC && t->nodeinfo) {
      const int32_t n = static_cast<const SQSTEP*>(t->nodeinfo)->xsymn;
      return n > 0 ? n : 1;
    }
    return 1;
  }

  int32_t Stop(SQLOP* t) {
    auto* sub = static_cast<SQSTEP*>(t->nodeinfo);
    if (!sub || !step->step) {
      xpmlog(3, 360, (int)t->code);
      return -1;
    }
    step->svstkl = depth;
    step->svstk = base;
    step->svstkn = gcb->val_len;
    step->svop = t;
    gcb->valstack = nullptr;
    sqxpush(gcb, step->step, SQX_SUBQR);
    sqxpush(gcb, t, SQX_SUB_X);
    step->interp = 1;
    sub->interp = 1;
    if (trace) xpmlog(3, 356, depth);
    return 3;
  }

  int32_t Apply(SQLOP* p, int32_t c);
  bool LeafCompare(SQLOP* t, int32_t* rc);
  int32_t Descend(SQLOP** at, bool* fast, int32_t* frc);
  int32_t Visit(SQLOP* cur);
  int32_t AtRoot();
  bool Decided(SQLOP* p);
  bool Arrive(SQLOP* p, int32_t n, int32_t kids, int32_t* apply, bool* finish);
  bool Operands(SQLOP* p, int32_t kids, int32_t* apply);
  bool Undecided(SQLOP* p, int32_t apply, int32_t kids);
  // Walks from `cur` (down to its operands first unless `up`) to the
  // root: 0 true, 2 false, else what stopped the walk (3 a subquery).
  int32_t Run(SQLOP* cur, bool up);
};

// A comparison of two plain leaves (the common WHERE term) is evaluated
// at once, without walking down to its leaves and up again: the result
// entry, as the walk would leave it.  False when `t` is no such node.
bool Walk::LeafCompare(SQLOP* t, int32_t* rc) {
  const bool like = t->code == SQL_LIKE || t->code == SQL_NLKE;
  if ((!like && (t->code < SQL_CEQ || t->code > SQL_CGE)) || t->u.node.narg != 2) return false;
  SQLOP* a = t->u.node.arg[0];
  SQLOP* b = t->u.node.arg[1];
  if (!a || !b || IsOperator(a) || IsOperator(b) || a->code == SQL_SET || b->code == SQL_SET) return false;
  Room();
  ++depth;
  Room();
  --depth;
  VALSTACK* v = base + depth;
  if (leafexpr(step, a, v) != 0) {
    ++depth;
    *rc = -1;
    return true;
  }
  if (leafexpr(step, b, v + 1) != 0) {
    depth += 2;
    *rc = -1;
    return true;
  }
  if (like) {
    SetNum(v, (Like(gcb, t, v) == 1) == (t->code == SQL_LIKE) ? 1.0 : 0.0);
    ++depth;
    *rc = 0;
    return true;
  }
  int32_t m;
  if (v[0].type == 1 && v[1].type == 1 && !Missing(v[0].u.nbr) && !Missing(v[1].u.nbr))
    m = Order(v[0].u.nbr, v[1].u.nbr);  // both modes order two numbers alike
  else
    m = cmpval(v, v + 1);
  SetNum(v, (m & kCmpMask[t->code - SQL_CEQ]) ? 1.0 : 0.0);
  ++depth;
  *rc = 0;
  return true;
}

// Walks down from `cur` to the first operand to evaluate, `*cur` left at
// it; a comparison of two leaves on the way is evaluated at once (`*fast`,
// its answer in `*frc`): 0, or the walk's answer (a subquery stops it).
int32_t Walk::Descend(SQLOP** at, bool* fast, int32_t* frc) {
  SQLOP* cur = *at;
  while (IsOperator(cur) && !IsLookup(cur)) {
    if (!trace && LeafCompare(cur, frc)) {
      *fast = true;
      break;
    }
    int32_t k = 0;
    switch (cur->code) {
      case SQL_SWIT:
        k = step->swit_src;
        break;
      case SQL_CASE: {
        auto* h = static_cast<SQXCASE*>(sqlgetx(cur));
        h->true_ = 0;
        if (!CaseOperand(cur)) {
          h->op.type = 0;
          k = 1;
        }
        break;
      }
      case SQL_WHEN:
        if (!Kid(cur, 0)) {
          k = 1;
          static_cast<SQXCASE*>(sqlgetx(static_cast<SQLOP*>(cur->nodeinfo)))->true_ = 1;
        }
        break;
      case SQL_FLST:
        k = 1;
        break;
      case SQL_SUBC:
      case SQL_SUBA:
        *at = cur;
        return Stop(cur);
      default:
        break;
    }
    if (cur->code == SQL_FLST && Kids(cur) == 1) break;
    SQLOP* kid = Kid(cur, k);
    if (!kid) {
      xpmlog(3, 360, (int)cur->code);
      *at = cur;
      return -1;
    }
    cur->extra = (uint16_t)k;
    cur = kid;
  }
  *at = cur;
  return 0;
}

// Pushes the value of `cur`, where the walk turns up: an index lookup, a
// function without arguments or a leaf: 0, or the walk's answer.
int32_t Walk::Visit(SQLOP* cur) {
  if (IsLookup(cur)) {
    // An index lookup of the current row's columns: its operands are
    // no values of the stack.
    const int32_t f = sqxlkupm(gcb, step, cur);
    if (f < 0) return SQX_RC_ERROR;
    Room();
    SetNum(base + depth, (f == SQX_LKUP_FOUND) == (cur->code == SQL_INXM) ? 1.0 : 0.0);
    ++depth;
    return 0;
  }
  if (IsOperator(cur)) return Apply(cur, 0);  // a function without arguments
  Room();
  if (cur->code != SQL_SET && leafexpr(step, cur, base + depth) != 0) {
    ++depth;
    return -1;
  }
  ++depth;
  if (trace && cur->code != SQL_SET) {
    xpmlog(3, 370, depth);
    sqxdumpval(base + depth - 1);
  }
  return 0;
}

// The walk is back at the root: its one value's truth, 0 true, 2 false.
int32_t Walk::AtRoot() {
  if (depth != 1) {
    xpmlog(3, 358, depth);
    return -1;
  }
  depth = 0;
  return sqxtrue(base) ? 0 : 2;
}

// An OR with a true operand or an AND with a false one is decided: its
// operands' values replaced by its own.  False when `p` is not decided.
bool Walk::Decided(SQLOP* p) {
  const VALSTACK* top = base + depth - 1;
  if (!((p->code == SQL_LOR && True(top)) || (p->code == SQL_LAND && !True(top)))) return false;
  depth -= p->extra + 1;
  SetNum(base + depth, p->code == SQL_LOR ? 1.0 : 0.0);
  ++depth;
  return true;
}

// Operand `n` of `p` is done: sets `*apply` when `p` is to be applied with
// fewer operands than it has, `*finish` when no further operand is to be
// walked.  False when `p`'s value is already on the stack.
bool Walk::Arrive(SQLOP* p, int32_t n, int32_t kids, int32_t* apply, bool* finish) {
  const VALSTACK* top = base + depth - 1;
  switch (p->code) {
    case SQL_IN:
    case SQL_NIN: {
      const SQLOP* list = Kid(p, 1);
      if (list && list->code == SQL_SET) *apply = 1;
      return true;
    }
    case SQL_INX:
    case SQL_NINX:
      *apply = 1;
      return true;
    case SQL_FLST: {
      const SQLOP* f = Kid(p, 0);
      const SQLSYM* sym = f && f->code == SQL_SYM ? f->u.symleaf.sym : nullptr;
      if (sym && (sym->u.func.xftype & (4 | 8 | 16 | 32))) *apply = 1;
      return true;
    }
    case SQL_FCOA:
      if (!IsMissingValue(top)) return false;
      --depth;
      return true;
    case SQL_CASE: {
      auto* h = static_cast<SQXCASE*>(sqlgetx(p));
      if (n == 1 && CaseOperand(p)) h->op = base[--depth];
      if (h->true_) return false;
      if (n >= kids) {
        Room();
        VALSTACK* v = base + depth++;
        if (p->type < 0) {
          SetNum(v, Dot());
        } else {
          v->type = 2;
          v->u.c = X_STRING{0, 0, nullptr};
        }
        return false;
      }
      return true;
    }
    case SQL_WHEN:
      if (n == 1) {
        auto* h = static_cast<SQXCASE*>(sqlgetx(static_cast<SQLOP*>(p->nodeinfo)));
        const VALSTACK* v = base + --depth;
        const bool match = h->op.type == 1 || h->op.type == 2 ? cmpval(&h->op, v) == 2 : sqxtrue(v);
        if (!match) return false;
        h->true_ = 1;
      }
      return true;
    case SQL_SWIT:
      *finish = true;
      return true;
    default:
      return true;
  }
}

// Every operand of `p` is walked: the number of operands to apply it with
// in `*apply`.  False when `p` is not applied (its value is on the stack).
bool Walk::Operands(SQLOP* p, int32_t kids, int32_t* apply) {
  switch (p->code) {
    case SQL_SWIT:
    case SQL_CASE:
    case SQL_WHEN:
    case SQL_CMPS:
      return false;
    case SQL_FCOA:
      ++depth;  // every argument was missing: the last one
      return false;
    case SQL_FLST:
      *apply = kids - 1;
      return true;
    default:
      *apply = kids;
      return true;
  }
}

// An AND or OR none of whose operands decided it early: AND is true, OR
// false, put at once.  False when `p` is none such.
bool Walk::Undecided(SQLOP* p, int32_t apply, int32_t kids) {
  if (trace || (p->code != SQL_LAND && p->code != SQL_LOR) || apply != kids || depth < kids) return false;
  depth -= kids;
  SetNum(base + depth, p->code == SQL_LAND ? 1.0 : 0.0);
  ++depth;
  return true;
}

int32_t Walk::Run(SQLOP* cur, bool up) {
  for (;;) {
    if (!up) {
      bool fast = false;
      int32_t frc = 0;
      int32_t rc = Descend(&cur, &fast, &frc);
      if (rc == 0) rc = fast ? frc : Visit(cur);
      if (rc != 0) return rc;
      up = true;
    }
    SQLOP* p = Parent(cur);
    if (!p) return AtRoot();
    if (Decided(p)) {
      cur = p;
      continue;
    }
    const int32_t n = ++p->extra;
    const int32_t kids = Kids(p);
    int32_t apply = -1;  // operands to apply the parent with; -1 not yet
    bool finish = false;
    if (!Arrive(p, n, kids, &apply, &finish)) {
      cur = p;
      continue;
    }
    if (apply < 0 && !finish && n < kids) {
      SQLOP* kid = Kid(p, n);
      if (kid) {
        cur = kid;
        up = false;
        continue;
      }
    }
    cur = p;
    if (apply < 0 && !Operands(p, kids, &apply)) continue;
    if (Undecided(p, apply, kids)) continue;
    const int32_t rc = Apply(p, apply);
    if (rc != 0) return rc;
  }
}

// ------------------------------------------------------------ operators

int32_t inop(SQL_GCB*, const SQLOP* t, const VALSTACK* arg, CmpNum cmpnum) {
  if (t->code == SQL_SUBC)
    return arg[1].type == 1 && !Missing(arg[1].u.nbr) && arg[1].u.nbr == 1.0 ? 1 : 0;
  const bool num = arg->type == 1;
  for (int32_t i = 0; i < Kids(t); ++i) {
    const SQLOP* e = Kid(t, i);
    if (!e) continue;
    if (e->code == SQL_LITN || e->code == SQL_LITC) {
      if (num != (e->code == SQL_LITN)) continue;
      if (num ? (cmpnum(arg->u.nbr, e->u.nleaf.nbr) & 2) != 0
              : zstrcom(arg->u.c.data, arg->u.c.curlen, e->u.cleaf.c, e->u.cleaf.leng) == 0)
        return 1;
      continue;
    }
    if (e->code < SQL_RANB || e->code > SQL_RANN) {
      xpmlog(3, 365, (int)e->code);
      return -1;
    }
    const SQLOP* lo = Kid(e, 0);
    const SQLOP* hi = Kid(e, 1);
    if (!lo || !hi || lo->code != hi->code || (lo->code != SQL_LITN && lo->code != SQL_LITC)) {
      xpmlog(3, 365, (int)e->code);
      return -1;
    }
    if (num != (lo->code == SQL_LITN)) continue;
    const bool lowin = e->code == SQL_RANB || e->code == SQL_RANL;
    const bool highin = e->code == SQL_RANB || e->code == SQL_RANH;
    bool in;
    if (num) {
      const int32_t ml = cmpnum(arg->u.nbr, lo->u.nleaf.nbr);
      const int32_t mh = cmpnum(arg->u.nbr, hi->u.nleaf.nbr);
      in = ml != 0 && !(ml & 1) && (lowin || !(ml & 2)) && mh != 0 && !(mh & 4) &&
           (highin || !(mh & 2));
    } else {
      const int rl = zstrcom(arg->u.c.data, arg->u.c.curlen, lo->u.cleaf.c, lo->u.cleaf.leng);
      const int rh = zstrcom(arg->u.c.data, arg->u.c.curlen, hi->u.cleaf.c, hi->u.cleaf.leng);
      in = (lowin ? rl >= 0 : rl > 0) && (highin ? rh <= 0 : rh < 0);
    }
    if (in) return 1;
  }
  return 0;
}

// The sorted lookup of a long IN list, made from its members once; a
// member that is no literal (a range) leaves the list to inop's scan.
void MakeInSet(SQL_GCB* gcb, const SQLOP* list, SQXINSET* h) {
  const int32_t n = Kids(list);
  auto** m = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQLOP*), 0));
  sqlkidsget(list, m, n);
  int32_t nnum = 0, nchr = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!m[i]) continue;
    if (m[i]->code == SQL_LITN) {
      ++nnum;
    } else if (m[i]->code == SQL_LITC) {
      ++nchr;
    } else {
      h->state = -1;
      xmfree(gcb->sqlpool, m, (long)n * (long)sizeof(SQLOP*));
      return;
    }
  }
  h->num = nnum ? static_cast<double*>(sqlmem(gcb, (int64_t)nnum * (int64_t)sizeof(double), 0)) : nullptr;
  h->chr = nchr ? static_cast<const SQLOP**>(sqlmem(gcb, (int64_t)nchr * (int64_t)sizeof(SQLOP*), 0)) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    if (!m[i]) continue;
    if (m[i]->code == SQL_LITN)
      h->num[h->nnum++] = m[i]->u.nleaf.nbr;
    else
      h->chr[h->nchr++] = m[i];
  }
  xmfree(gcb->sqlpool, m, (long)n * (long)sizeof(SQLOP*));
  // Missing values (by their rank) before numbers; either mode's equality
  // is then found at the lower bound.
  std::sort(h->num, h->num + h->nnum, [](double a, double b) { return cmp_num_zul(a, b) == 1; });
  std::sort(h->chr, h->chr + h->nchr, [](const SQLOP* a, const SQLOP* b) {
    return zstrcom(a->u.cleaf.c, a->u.cleaf.leng, b->u.cleaf.c, b->u.cleaf.leng) < 0;
  });
  h->state = 1;
}

// IN against a value list: by binary search when the planner hung a
// holder on the IN node, else by inop's scan.
int32_t InList(SQL_GCB* gcb, SQLOP* p, const SQLOP* list, const VALSTACK* arg, CmpNum cmpnum) {
  auto* h = list->code == SQL_SET ? static_cast<SQXINSET*>(sqlgetx(p)) : nullptr;
  if (h && h->state == 0) MakeInSet(gcb, list, h);
  if (!h || h->state < 0) return inop(gcb, list, arg, cmpnum);
  if (arg->type == 1) {
    const double x = arg->u.nbr;
    const double* at = std::lower_bound(h->num, h->num + h->nnum, x,
                                        [](double e, double v) { return cmp_num_zul(e, v) == 1; });
    return at != h->num + h->nnum && (cmpnum(x, *at) & 2) != 0 ? 1 : 0;
  }
  const SQLOP* const* at =
      std::lower_bound(h->chr, h->chr + h->nchr, arg, [](const SQLOP* e, const VALSTACK* v) {
        return zstrcom(e->u.cleaf.c, e->u.cleaf.leng, v->u.c.data, v->u.c.curlen) < 0;
      });
  return at != h->chr + h->nchr &&
                 zstrcom(arg->u.c.data, arg->u.c.curlen, (*at)->u.cleaf.c, (*at)->u.cleaf.leng) == 0
             ? 1
             : 0;
}

bool eval_betw(const VALSTACK* arg, int32_t w, CmpVal cmpval) {
  for (int32_t i = 0; i < w; ++i) {
    const VALSTACK* lo = arg + i + w;
    const VALSTACK* hi = arg + i + 2 * w;
    const int32_t m = cmpval(lo, hi);
    if (m == 0) return false;
    if (m & 4) std::swap(lo, hi);
    const int32_t ml = cmpval(arg + i, lo);
    if (ml == 0 || (ml & 1)) return false;
    if (cmpval(arg + i, hi) & 4) return false;
  }
  return true;
}

void concat(VALSTACK* arg, int32_t n, X_STRING* res) {
  int32_t len = 0;
  for (int32_t i = 0; i < n && len < res->maxlen; ++i) {
    const int32_t take = std::min<int32_t>(std::max<int32_t>(arg[i].u.c.curlen, 0), res->maxlen - len);
    if (take > 0) memcpy(res->data + len, arg[i].u.c.data, (size_t)take);
    len += take;
  }
  res->curlen = (int16_t)len;
  arg->type = 2;
  arg->u.c = *res;
}

double do_power(const VALSTACK* v, int32_t n) {
  double r = v[n - 1].u.nbr;
  for (int32_t i = n - 2; i >= 0 && !Missing(r); --i) {
    if (Missing(v[i].u.nbr)) return Dot();
    int rc = 0;
    r = zpower(v[i].u.nbr, r, &rc);
  }
  return Missing(r) ? Dot() : r;
}

double Arith(int code, const VALSTACK* v, int32_t n) {
  double r = v[0].u.nbr;
  if (Missing(r)) return Dot();
  for (int32_t i = 1; i < n; ++i) {
    const double b = v[i].u.nbr;
    if (Missing(b)) return Dot();
    switch (code) {
      case SQL_AADD: r += b; break;
      case SQL_ASUB: r -= b; break;
      case SQL_AMUL: r *= b; break;
      default:
        if (b == 0.0) return Dot();
        r /= b;
        break;
    }
  }
  // An overflow gives a missing value, as it does in generated code.
  return std::isfinite(r) ? r : Dot();
}

int32_t Like(SQL_GCB* gcb, SQLOP* p, const VALSTACK* v) {
  auto* h = static_cast<SQLIKE*>(sqlgetx(p));
  const VALSTACK& pat = v[1];
  const int32_t len = std::max<int32_t>(pat.u.c.curlen, 0);
  int32_t action = 1;
  if (!h->pconst && (len != h->plen || (len > 0 && memcmp(h->pattern, pat.u.c.data, len) != 0))) {
    const SQLOP* pn = Kid(p, 1);
    const int32_t room = pn ? pn->type : 0;  // the buffer the plan gave the holder
    if (len > room) h->pattern = static_cast<char*>(sqlmem(gcb, len, 0));
    if (len > 0) memcpy(h->pattern, pat.u.c.data, (size_t)len);
    h->plen = len;
    action = 2;
  }
  return sqwlike(v[0].u.c.data, v[0].u.c.curlen, h->pattern, h->plen, action,
                 reinterpret_cast<LIKE**>(&h->parse));
}


// The width and decimals of the format node of a PUT or INPUT call.
void FormatOf(const SQLOP* f, int32_t* wid, int32_t* ndec) {
  const SQLOP* fmt = Kid(f, 2);
  *wid = fmt && sqlisleaf(fmt->code) ? fmt->u.fmt.wid : 0;
  *ndec = fmt && sqlisleaf(fmt->code) ? fmt->u.fmt.ndec : 0;
  if (*wid < 0) *wid = 0;
  if (*ndec < 0) *ndec = 0;
}

int32_t execfunc(SQL_GCB* gcb, SQLOP* f, VALSTACK* val, int32_t c) {
  const SQLOP* leaf = Kid(f, 0);
  SQLSYM* sym = leaf && leaf->code == SQL_SYM ? leaf->u.symleaf.sym : nullptr;
  if (!sym) {
    xpmlog(3, 360, (int)f->code);
    return -1;
  }
  auto& fn = sym->u.func;
  X_STRING* res = fn.res;
  const int32_t kind = fn.xftype;
  const bool chrout = kind == 2 || kind == 4 || kind == 8 || kind == 32;
  if ((chrout && !res) || ((kind == 1 || kind == 2) && !fn.par) ||
      (kind != 1 && kind != 2 && kind != 4 && kind != 8 && kind != 16 && kind != 32)) {
    xpmlog(3, 360, (int)f->code);
    return -1;
  }
  xf_env_t* env = &gcb->xfenv;
  int32_t wid = 0, ndec = 0;
  FormatOf(f, &wid, &ndec);
  double num = 0.0;
  int rc = 0;
  const int inlen = val->type == 2 ? std::max<int>(val->u.c.curlen, 0) : 0;
  switch (kind) {
    case 1:
    case 2: {
      auto* par = static_cast<FNCPAR*>(fn.par);
      for (int32_t i = 0; i < c; ++i) {
        FNCARG& a = par->par[i + 1];
        if (val[i].type == 1)
          a.loc.floc = &val[i].u.nbr;
        else
          a.loc.tloc = reinterpret_cast<W_STRING*>(&val[i].u.c);
      }
      rc = xfxfn((long)fn.code, par, kind == 1 ? static_cast<void*>(&num) : res);
      break;
    }
    case 4:
      rc = xfxpn(env, val->u.nbr, std::min<int>(wid, res->maxlen), ndec, (long)fn.code, res->data);
      if (rc != 0 && rc != 2) {
        memset(res->data, '*', (size_t)std::max<int>(res->maxlen, 0));
        rc = 0;
      }
      break;
    case 8:
      rc = xfxpc(env, val->u.c.data, inlen, (long)fn.code, res->data, res->maxlen);
      break;
    case 16:
      rc = xfxin(env, val->u.c.data, std::min(inlen, wid), ndec, (long)fn.code, &num);
      break;
    default: {
      // The output goes into the result buffer: never more than it holds.
      const int out = std::min<int>(wid, res->maxlen);
      rc = xfxic(env, val->u.c.data, std::min(inlen, wid), (long)fn.code, res->data, out);
      break;
    }
  }
  if (rc != 0 && !fn.message) {
    fn.message = 1;
    if (rc == 1)
      xpmlog(3, 668, (int)sym->namelen, sym->name);
    else if (rc == 2)
      xpmlog(3, 355, (int)sym->namelen, sym->name);
    else if (rc >= 256)
      xpmlog(3, 354, rc == 256 ? 1 : rc - 256, (int)sym->namelen, sym->name);
  }
  // A character function that reports a problem gives one blank, as its
  // call in generated code does (func_rc), whatever its handler left;
  // SUBSTR keeps the substring it corrected.
  if (kind == 2 && rc > 0 && !(sym->namelen == 6 && strncasecmp(sym->name, "SUBSTR", 6) == 0)) {
    const bool room = res->data && res->maxlen > 0;
    if (room) res->data[0] = ' ';
    res->curlen = room ? 1 : 0;
  }
  if (chrout) {
    val->type = 2;
    val->u.c = *res;
  } else {
    SetNum(val, num);
  }
  return rc < 0 ? -3 : 0;
}

int32_t Walk::Apply(SQLOP* p, int32_t c) {
  const int32_t w = Width(Kids(p) > 0 ? Kid(p, 0) : nullptr);
  if (c < 0 || depth < c * w) {
    xpmlog(3, 358, depth);
    return -1;
  }
  const int32_t first = depth - c * w;
  if (c == 0) Room();
  VALSTACK* v = base + first;
  const int code = p->code;
  if (trace) {
    const char* name = sqlcode(gcb, code);
    int n = 4;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
    xpmlog(3, 371, n, name, depth, c, w);
  }
  double r = 0.0;
  switch (code) {
    case SQL_EXST:
      r = v->u.nbr;
      break;
    case SQL_NEXS:
    case SQL_LNOT:
      r = sqxtrue(v) ? 0.0 : 1.0;
      break;
    case SQL_LOR:
      r = 0.0;
      break;
    case SQL_LAND:
      r = 1.0;
      break;
    case SQL_IN:
    case SQL_NIN: {
      const SQLOP* list = Kid(p, 1);
      const int32_t f = list ? InList(gcb, p, list, v, cmpnum) : -1;
      if (f < 0) {
        xpmlog(3, 359);
        return -1;
      }
      r = (f == 1) == (code == SQL_IN) ? 1.0 : 0.0;
      break;
    }
    case SQL_INX:
    case SQL_NINX: {
      // A failed probe is an error, never "not in the index".
      const int32_t f = sqxlkup(gcb, v, c * w, p);
      if (f < 0) return SQX_RC_ERROR;
      r = (f == SQX_LKUP_FOUND) == (code == SQL_INX) ? 1.0 : 0.0;
      break;
    }
    case SQL_BETW:
    case SQL_NBTW:
      r = eval_betw(v, w, cmpval) == (code == SQL_BETW) ? 1.0 : 0.0;
      break;
    case SQL_LIKE:
    case SQL_NLKE:
      r = (Like(gcb, p, v) == 1) == (code == SQL_LIKE) ? 1.0 : 0.0;
      break;
    case SQL_CONT:
    case SQL_NCON: {
      const int at = zstrndx(v[0].u.c.data, std::max<int>(v[0].u.c.curlen, 0), v[1].u.c.data,
                             std::max<int>(v[1].u.c.curlen, 0));
      r = (at >= 0) == (code == SQL_CONT) ? 1.0 : 0.0;
      break;
    }
    case SQL_ISNL:
    case SQL_NTNL: {
      bool all = true, none = true;
      for (int32_t i = 0; i < c * w; ++i) (IsMissingValue(v + i) ? none : all) = false;
      r = (code == SQL_ISNL ? all : none) ? 1.0 : 0.0;
      break;
    }
    case SQL_SDX:
    case SQL_NSDX: {
      const int s = whsndx(v[0].u.c.data, v[0].u.c.curlen, v[1].u.c.data, v[1].u.c.curlen);
      r = (s != 0) == (code == SQL_SDX) ? 1.0 : 0.0;
      break;
    }
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE: {
      int32_t m = 0;
      for (int32_t i = 0; i < w; ++i)
        if ((m = cmpval(v + i, v + w + i)) & 5) break;
      r = (m & kCmpMask[code - SQL_CEQ]) ? 1.0 : 0.0;
      break;
    }
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV:
      r = Arith(code, v, c);
      break;
    case SQL_ANEG:
      r = Missing(v->u.nbr) ? v->u.nbr : -v->u.nbr;
      break;
    case SQL_APOW:
      r = do_power(v, c);
      break;
    case SQL_CONC:
      concat(v, c, static_cast<X_STRING*>(sqlgetx(p)));
      break;
    case SQL_MIN:
    case SQL_MAX: {
      const int32_t m = cmp_val_zul(v, v + 1);
      if (m == (code == SQL_MAX ? 1 : 4)) v[0] = v[1];
      break;
    }
    case SQL_FLST: {
      const int32_t rc = execfunc(gcb, p, v, c);
      if (rc != 0) return rc;
      break;
    }
    default:
      xpmlog(3, 360, code);
      return -1;
  }
  if (code != SQL_CONC && code != SQL_MIN && code != SQL_MAX && code != SQL_FLST) SetNum(v, r);
  depth = first + 1;
  if (trace) {
    xpmlog(3, 372);
    sqxdumpval(v);
  }
  return 0;
}

}  // namespace

int32_t cmp_num_zul(double a, double b) {
  const int ra = Rank(a), rb = Rank(b);
  if (ra == 0 && rb == 0) return Order(a, b);
  if (rb == 0) return 1;
  if (ra == 0) return 4;
  return ra < rb ? 1 : ra > rb ? 4 : 2;
}

int32_t cmp_num_ansi(double a, double b) { return Missing(a) || Missing(b) ? 0 : Order(a, b); }

int32_t cmp_val_zul(const VALSTACK* a1, const VALSTACK* a2) {
  if (a1->type != a2->type) {
    xpslog("cmp_val_zul: incompatible compares.");
    return 0;
  }
  return a1->type == 1 ? cmp_num_zul(a1->u.nbr, a2->u.nbr) : CharCmp(a1, a2);
}

int32_t cmp_val_ansi(const VALSTACK* a1, const VALSTACK* a2) {
  if (a1->type != a2->type) {
    xpslog("cmp_val_ansi: incompatible compares.");
    return 0;
  }
  return a1->type == 1 ? cmp_num_ansi(a1->u.nbr, a2->u.nbr) : CharCmp(a1, a2);
}

bool sqxtrue(const VALSTACK* v) {
  return v->type == 1 ? !Missing(v->u.nbr) && v->u.nbr != 0.0 : !Blank(v);
}

int32_t leafexpr(SQSTEP* step, SQLOP* t, VALSTACK* v) {
  const char* at = nullptr;
  int32_t type = 0, leng = 0;
  switch (t->code) {
    case SQL_LITN:
      SetNum(v, t->u.nleaf.nbr);
      return 0;
    case SQL_LITC:
      v->type = 2;
      v->u.c = X_STRING{(int16_t)t->u.cleaf.leng, (int16_t)t->u.cleaf.leng, t->u.cleaf.c};
      return 0;
    case SQL_SYM: {
      const SQLOC& d = t->u.symleaf.d;
      const SQLSYM* sym = t->u.symleaf.sym;
      if (sym && d.source >= 0 && d.source < SQX_NSOURCE && step->source[d.source]) {
        at = step->source[d.source] + d.offset;
        type = sym->type;
        leng = sym->leng;
      }
      break;
    }
    case SQL_SUBP: {
      const SQSTEP* sub = step->subq;
      const int32_t i = t->u.subparm;
      if (sub && i >= 1 && i <= sub->xsubn && sub->source[7]) {
        const SQXSYM& e = sub->xsub[i - 1];
        at = sub->source[7] + e.buf_off;
        type = e.l.type;
        leng = e.l.leng;
      }
      break;
    }
    default:
      break;
  }
  if (!at || leng <= 0) {
    xpmlog(3, 363, (int)t->code);
    SetNum(v, Dot());
    return -1;
  }
  if (type == 1) {
    double d = 0.0;
    if (leng >= 8)
      memcpy(&d, at, sizeof d);
    else
      hsrftrc(at, leng, &d);
    SetNum(v, d);
  } else {
    v->type = 2;
    v->u.c = X_STRING{(int16_t)leng, (int16_t)leng, const_cast<char*>(at)};
  }
  return 0;
}

int32_t sqxexpi(SQSTEP* step, SQLOP* t, VALSTACK* valstack, int32_t istack, int32_t subqret) {
  Walk w(step);
  if (!subqret || !w.base) {
    // A fresh evaluation starts `istack` entries into the statement's stack.
    w.base = valstack - istack;
    w.depth = istack;
  } else {
    w.depth = static_cast<int32_t>(valstack - w.base);
  }
  if (!t) {
    if (subqret) return -1;
    w.Room();
    SetNum(w.base + w.depth, Dot());
    return 0;
  }
  return w.Run(t, subqret != 0);
}

int32_t sqxexic(SQSTEP* step) {
  SQL_GCB* gcb = step->gcb;
  gcb->valstack = step->svstk;
  gcb->val_len = step->svstkn;
  Walk w(step);
  w.depth = step->svstkl;
  SQLOP* op = step->svop;
  auto* sub = op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr;
  if (!sub) return -1;
  SQLOP* p = sub->svparent;
  if (sub->nobs == 0 && p && p->code >= SQL_CLO && p->code <= SQL_CTHI) {
    const int32_t from = w.depth - p->extra * Walk::Width(Kid(p, 0));
    if (from < 0) return -1;
    w.depth = from;
    w.Room();
    SetNum(w.base + w.depth++, Dot());
    p->extra = (uint16_t)Kids(p);
    return w.Run(p, true);
  }
  for (int32_t i = 0; i < sub->xsymn; ++i) {
    w.Room();  // a row of many columns may need a larger stack
    const SQXSYM& e = sub->xsym[i];
    const char* at = sub->source[0] ? sub->source[0] + e.buf_off : nullptr;
    VALSTACK* v = w.base + w.depth++;
    if (!at || e.l.leng <= 0) {
      SetNum(v, Dot());
    } else if (e.l.type == 1) {
      double d = 0.0;
      if (e.l.leng >= 8) memcpy(&d, at, sizeof d); else hsrftrc(at, e.l.leng, &d);
      SetNum(v, d);
    } else {
      v->type = 2;
      v->u.c = X_STRING{e.l.leng, e.l.leng, const_cast<char*>(at)};
    }
    if (w.trace) {
      xpmlog(3, 369);
      sqxdumpval(v);
    }
  }
  return w.Run(op, true);
}
