// The semantic pre-pass over a parsed statement, before any name is
// resolved.  See sqltran.h.  The walk is pre-order and iterative (a stack
// of nodes from the statement pool); every rewrite is made in place at the
// node being visited, whose children are read after it.
#include <algorithm>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqp.h"
#include "sqltran.h"
#include "sqltrnint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// The debug switch of the pass (_RSLV).
constexpr uint64_t kDbgRslv = 0x40;

// IN/NIN, BETW/NBTW, LIKE/NLKE, CONT/NCON: a positive code is odd and its
// negation the next one.
bool is_pair_pred(int16_t code) { return code >= SQL_IN && code <= SQL_NCON; }
int16_t toggle(int16_t code) { return (int16_t)(code & 1 ? code + 1 : code - 1); }

// A predicate the fold can take a NOT into.
bool foldable(int16_t code) { return code == SQL_EXST || code == SQL_NEXS || code == SQL_INOT || is_pair_pred(code); }

// p's children from slot `at` on become f's children; f's node and its
// extension blocks go.
void take_children(SQL_GCB* gcb, SQLOP* p, int32_t at, SQLOP* f) {
  const int32_t n = sqtnarg(f);
  for (int32_t k = 0; k < n; k++) sqlset(gcb, p, at + k, sqtarg(f, k));
  if (n == 0) {
    sqlset(gcb, p, at, nullptr);
    sqlcln(gcb, p);
  }
  freeinter(gcb, f);
}

// One fold at p (LNOT or INOT); 1 when it rewrote p.
int fold_once(SQL_GCB* gcb, SQLOP* p) {
  if (p->code == SQL_LNOT && p->u.node.narg > 0 && !p->u.node.arg[0]) sqlcln(gcb, p);
  SQLOP* f = sqtarg(p, p->code == SQL_LNOT ? 0 : 1);
  if (!f) return 0;
  if (p->code == SQL_LNOT && f->code == SQL_LNOT) {
    // NOT NOT ... g over a predicate g: an even count of NOTs is g, an
    // odd count NOT g; the NOTs between go.
    int32_t count = 1;
    SQLOP* g = f;
    while (g && g->code == SQL_LNOT) {
      count++;
      g = sqtarg(g, 0);
    }
    if (!g || !foldable(g->code)) return 0;
    for (SQLOP* c = f; c != g;) {
      SQLOP* next = sqtarg(c, 0);
      freeinter(gcb, c);
      c = next;
    }
    sqlset(gcb, p, 0, g);
    if (count % 2 == 0) sqtbecome(gcb, p, g);
    return 1;
  }
  if ((f->code == SQL_EXST || f->code == SQL_NEXS) && p->code == SQL_LNOT) {
    p->code = f->code == SQL_EXST ? SQL_NEXS : SQL_EXST;
    take_children(gcb, p, 0, f);
    return 1;
  }
  if (f->code == SQL_INOT && p->code == SQL_LNOT) {
    // NOT (x NOT P y): the negations cancel into P(x, y).
    SQLOP* d = sqtarg(f, 1);
    if (!d || !is_pair_pred(d->code)) return 0;
    sqlset(gcb, p, 0, sqtarg(f, 0));
    p->code = d->code;
    take_children(gcb, p, 1, d);
    freeinter(gcb, f);
    return 1;
  }
  if (!is_pair_pred(f->code)) return 0;
  const int16_t code = toggle(f->code);
  if (p->code == SQL_INOT) {
    take_children(gcb, p, 1, f);
  } else {
    sqtbecome(gcb, p, f);
  }
  p->code = code;
  return 1;
}

void fold_not(SQL_GCB* gcb, SQLOP* p) {
  while ((p->code == SQL_LNOT || p->code == SQL_INOT) && fold_once(gcb, p)) {
  }
}

bool traced(SQL_GCB* gcb) { return (gcb->opt.dbg & kDbgRslv) || (hsdebugbuild && sqldbg(gcb, "rsem")); }

// Drops the INTO clauses below t (a view's definition keeps none).
void drop_into(SQL_GCB* gcb, SQLOP* t) {
  const int32_t n = sqtnarg(t);
  bool any = false;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* c = sqtarg(t, i);
    if (!c || c->code != SQL_INTO) continue;
    xpmlog(3, 631);
    gcb->preprc |= 1;
    sqlfret(gcb, &c);
    sqlset(gcb, t, i, nullptr);
    any = true;
  }
  if (any) sqlcln(gcb, t);
}

// The rewrites at one node; 2 when the pass-through layer refused it.
int visit(SQL_GCB* gcb, SQLOP* t, bool view) {
  int rc = 0;
  switch (t->code) {
    case SQL_LNOT:
    case SQL_INOT:
      fold_not(gcb, t);
      break;
    case SQL_EXTR:
      if (sqprsem(gcb, t) == 0) rc = 2;
      break;
    case SQL_ANEG: {
      SQLOP* lit = sqtarg(t, 0);
      if (!lit || lit->code != SQL_LITN) break;
      const double d = lit->u.nleaf.nbr;
      sqtbecome(gcb, t, lit);
      if (!sqtmissing(d)) sqtsetnbr(t, -d);
      break;
    }
    default:
      // a < b < c: the chained comparison becomes an AND of pairs.
      if (sqtiscomp(t) && t->u.node.narg > 2) sqwrnge(gcb, t);
      break;
  }
  if (view && t->code > SQL_LFHI) drop_into(gcb, t);
  return rc;
}

}  // namespace

int sqlrsem(SQL_GCB* gcb, SQLOP* tree) {
  if (traced(gcb)) {
    xpmlog(3, 246);
    sqltrep(gcb, tree);
  }
  if (!tree) return 0;
  if (tree->code == SQL_SINS) {
    // An INSERT without a column list names every column.
    SQLOP* q = sqtarg(tree, 0);
    SQLOP* obj = sqtarg(q, 0);
    if (obj && obj->code == SQL_OBJ && obj->u.node.narg == 0) sqlset(gcb, obj, 0, sqlaloc(gcb, SQL_STAR));
  }
  const bool view = tree->code == SQL_VIEW;
  int rc = 0;
  int32_t cap = 64, sp = 0;
  SQLOP** stack = (SQLOP**)sqlmem(gcb, (int64_t)sizeof(SQLOP*) * cap, 0);
  stack[sp++] = tree;
  while (sp > 0) {
    SQLOP* t = stack[--sp];
    rc |= visit(gcb, t, view);
    const int32_t n = sqtnarg(t);
    if (sp + n > cap) {
      const int32_t ncap = (sp + n) * 2;
      SQLOP** bigger = (SQLOP**)sqlmem(gcb, (int64_t)sizeof(SQLOP*) * ncap, 0);
      std::memcpy(bigger, stack, sizeof(SQLOP*) * (size_t)sp);
      stack = bigger;  // the old stack stays in the pool until the statement ends
      cap = ncap;
    }
    // The children read in one walk, pushed last first (so that the first
    // is visited first), the empty slots left out.
    SQLOP** kids = stack + sp;
    const int32_t got = n > 0 ? sqlkidsget(t, kids, n) : 0;
    std::reverse(kids, kids + got);
    int32_t kept = 0;
    for (int32_t i = 0; i < got; i++)
      if (kids[i]) kids[kept++] = kids[i];
    sp += kept;
  }
  if (traced(gcb)) {
    xpmlog(3, 247);
    sqltrep(gcb, tree);
  }
  return rc;
}
