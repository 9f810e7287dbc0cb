// The WHERE normaliser: one first pass, then cycles of NOT push-down,
// AND/OR flattening and combination until nothing changes.  See sqltran.h.
//
// Every pass rewrites a node in place after its children (post-order) and
// says whether it changed anything.  The walk is iterative, over a stack of
// frames taken from the statement pool, so a deeply nested client
// expression cannot overflow the thread's stack.
#include <bit>
#include <cmath>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqltran.h"
#include "sqltrnint.h"
#include "sqxstr.h"
#include "yp.h"
#include "zstr.h"

int32_t sqltran_maxcycles = 10000;

// ------------------------------------------------------------ node helpers

SQLOP* sqtarg(const SQLOP* t, int32_t i) {
  if (!t || t->code <= SQL_LFHI || i < 0 || i >= t->u.node.narg) return nullptr;
  if (i < SQL_NARG) return t->u.node.arg[i];
  return sqwget(t, i);
}

bool sqtmissing(double d) { return (std::bit_cast<uint64_t>(d) >> 48) == 0xFFFF; }

void sqtsetnbr(SQLOP* t, double v) {
  t->u.nleaf.nbr = v;
  std::memcpy(t->u.nleaf.nbr_collatable, &v, 8);
  hscsdbl(t->u.nleaf.nbr_collatable, 8);
}

void freeinter(SQL_GCB* gcb, SQLOP* t) {
  while (t) {
    SQLOP* next = t->u.node.ext;
    sqlfree(gcb, &t);
    t = next;
  }
}

// Frees the subtrees of every child of t and its extension blocks; t keeps
// no children.
static void sqtdropkids(SQL_GCB* gcb, SQLOP* t) {
  const int32_t n = sqtnarg(t);
  for (int32_t i = 0; i < n; i++) {
    SQLOP* c = sqtarg(t, i);
    sqlfret(gcb, &c);
  }
  if (t->code > SQL_LFHI) freeinter(gcb, t->u.node.ext);
  std::memset(&t->u.node, 0, sizeof t->u.node);
}

void sqtbecome(SQL_GCB* gcb, SQLOP* t, SQLOP* f) {
  if (t->code > SQL_LFHI) freeinter(gcb, t->u.node.ext);
  sqlcopo(f, t);
  sqlfree(gcb, &f);
}

void sqtconst(SQL_GCB* gcb, SQLOP* t, int v) {
  sqtdropkids(gcb, t);
  std::memset(&t->u, 0, sizeof t->u);
  t->code = SQL_LITN;
  t->type = -8;
  sqtsetnbr(t, v ? 1.0 : 0.0);
}

// ------------------------------------------------------ comparing operands

int sqlncmp(const SQLOP* a, const SQLOP* b) {
  if (!a || !b || a->code != b->code) return 0;
  if (a->code == SQL_SYM) return a->u.symleaf.sym == b->u.symleaf.sym ? 1 : 0;
  if (a->code != SQL_NAME) return 0;
  const int n = a->u.vleaf.namelen;
  if (n != b->u.vleaf.namelen || n < 0 || n > (int)sizeof a->u.vleaf.name) return 0;
  return std::memcmp(a->u.vleaf.name, b->u.vleaf.name, (size_t)n) == 0 ? 1 : 0;
}

namespace {

// The kind of a missing value: 1 for ._, 2 for ., 3 to 28 for .A to .Z.
int miss_kind(double d) { return -(int)(int8_t)((std::bit_cast<uint64_t>(d) >> 40) & 0xFF); }

// -1, 0, 1 for two numbers, missing values below every number; 2 when a
// NaN that is not a missing value makes them incomparable.
int num_order(double x, double y) {
  const bool mx = sqtmissing(x), my = sqtmissing(y);
  if (mx || my) {
    if (!my) return -1;
    if (!mx) return 1;
    const int kx = miss_kind(x), ky = miss_kind(y);
    return kx < ky ? -1 : kx > ky ? 1 : 0;
  }
  if (std::isnan(x) || std::isnan(y)) return 2;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int sqtnumcmp(double x, double y) {
  const int d = num_order(x, y);
  return d == 2 ? 0 : d < 0 ? 2 : d == 0 ? 4 : 8;
}

int sqlccmp(const SQLOP* a, const SQLOP* b, int32_t r, int32_t checkdate) {
  if (!a || !b) return 0;
  int d;
  if (a->code == SQL_LITN && b->code == SQL_LITN) {
    if (r == 0) return 1;
    if (checkdate && a->u.nleaf.datetype != b->u.nleaf.datetype) return 0;
    d = num_order(a->u.nleaf.nbr, b->u.nleaf.nbr);
    if (d == 2) return 0;
  } else if (a->code == SQL_LITC && b->code == SQL_LITC) {
    if (r == 0) return 1;
    d = zstrcom(a->u.cleaf.c, a->u.cleaf.leng, b->u.cleaf.c, b->u.cleaf.leng);
  } else {
    return 0;
  }
  if (d < 0) return 2;
  if (d == 0) return 4;
  return r == 2 ? 8 : 0;
}

// ---------------------------------------------------------------- the walk

namespace {

using pass_fn = int (*)(SQLOP*, SQL_GCB*);

struct Frame {
  SQLOP* t;
  SQLOP* blk;   // the block that holds child k
  int32_t k;    // next child
  int32_t n;    // children, read once when the node is entered
  int res;      // OR of the results below
};

// The frames of a walk: those of the first 64 levels on the stack, so
// that a tree normalised once per row of a correlated subquery takes
// nothing from the statement's pool (which keeps what it gave until the
// statement ends); deeper trees take from the pool.
struct Walk {
  Frame* f;
  int32_t cap;
  Frame local[64];
};

void walk_init(SQL_GCB*, Walk* w) {
  w->cap = 64;
  w->f = w->local;
}

void walk_push(SQL_GCB* gcb, Walk* w, int32_t sp, SQLOP* t) {
  if (sp == w->cap) {
    Frame* g = (Frame*)sqlmem(gcb, (int64_t)sizeof(Frame) * w->cap * 2, 0);
    std::memcpy(g, w->f, sizeof(Frame) * (size_t)w->cap);
    w->f = g;  // the old frames stay in the pool until the statement ends
    w->cap *= 2;
  }
  w->f[sp] = Frame{t, t, 0, sqtnarg(t), 0};
}

// Calls pass on every node of t after its children; the OR of the results.
int posttrav(SQL_GCB* gcb, Walk* w, SQLOP* t, pass_fn pass) {
  if (!t) return 0;
  int32_t sp = 0;
  walk_push(gcb, w, sp++, t);
  int res = 0;
  while (sp > 0) {
    Frame* f = &w->f[sp - 1];
    if (f->k < f->n && f->blk) {
      const int32_t k = f->k++;
      if (k > 0 && k % SQL_NARG == 0) f->blk = f->blk->u.node.ext;
      SQLOP* c = f->blk ? f->blk->u.node.arg[k % SQL_NARG] : nullptr;
      if (c) walk_push(gcb, w, sp++, c);
      continue;
    }
    const int r = f->res | pass(f->t, gcb);
    sp--;
    if (sp > 0)
      w->f[sp - 1].res |= r;
    else
      res = r;
  }
  return res;
}

// Tables by comparison code 260..265: operands swapped, and negated.
constexpr int16_t cinvert[6] = {SQL_CEQ, SQL_CNE, SQL_CGT, SQL_CGE, SQL_CLT, SQL_CLE};
constexpr int16_t cnotrop[6] = {SQL_CNE, SQL_CEQ, SQL_CGE, SQL_CGT, SQL_CLE, SQL_CLT};
// The negation of a predicate, by code 241..256 (0: none).
constexpr int16_t is_not[16] = {SQL_NIN,  SQL_IN,   SQL_NBTW, SQL_BETW, SQL_NLKE, SQL_LIKE, SQL_NCON, SQL_CONT,
                                SQL_NTNL, SQL_ISNL, SQL_TNIN, SQL_TIN,  0,        0,        SQL_NSDX, SQL_SDX};

int16_t negated(int16_t code) { return code >= SQL_IN && code <= SQL_NSDX ? is_not[code - SQL_IN] : 0; }

bool is_operand_leaf(const SQLOP* t) {
  return t && (t->code == SQL_NAME || t->code == SQL_ANAM || t->code == SQL_SYM);
}

// The index of the first character of a literal from `from` on that is not
// a blank, or its length when there is none.
int32_t first_nonblank(const SQLOP* lit, int32_t from) {
  int32_t k = from;
  while (k < lit->u.cleaf.leng && lit->u.cleaf.c[k] == ' ') k++;
  return k;
}

// A character literal (not a substituted symbol) longer than n.
bool longer_text(const SQLOP* t, int32_t n) {
  return t && t->code == SQL_LITC && !(t->nodeflags & SQL_NF_SYMBOL) && t->u.cleaf.leng > n;
}

void cut(SQLOP* lit, int32_t n) {
  lit->u.cleaf.leng = n;
  if (lit->type > n) lit->type = (int16_t)n;
}

// ------------------------------------------------------------------ pass 1

// x NOT P(y...) becomes the negation of P over [x, y...].
int fold_inot(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* p = sqtarg(t, 1);
  const int16_t code = p ? negated(p->code) : 0;
  if (!code) return 0;
  const int32_t n = p->u.node.narg;
  sqlset(gcb, t, 1, nullptr);
  for (int32_t k = 0; k < n; k++) sqlset(gcb, t, 1 + k, sqtarg(p, k));
  sqlcln(gcb, t);
  freeinter(gcb, p);
  t->code = code;
  return 1;
}

int fold_dref(SQLOP* t) {
  const int16_t kind = t->u.dref.type, leng = t->u.dref.leng;
  const void* data = t->u.dref.data;
  if (!data) return 0;
  if (kind == 1 && leng >= 1 && leng <= 8) {
    double d = 0;
    hsrftrc(data, leng, &d);
    std::memset(&t->u, 0, sizeof t->u);
    t->code = SQL_LITN;
    t->type = (int16_t)-leng;
    sqtsetnbr(t, d);
    return 1;
  }
  if (kind == 2 && leng >= 0) {
    std::memset(&t->u, 0, sizeof t->u);
    t->code = SQL_LITC;
    t->type = leng;
    t->u.cleaf.leng = leng;
    if (leng <= (int16_t)sizeof t->u.cleaf.string) {
      std::memcpy(t->u.cleaf.string, data, (size_t)leng);
      t->u.cleaf.c = t->u.cleaf.string;
    } else {
      t->u.cleaf.c = (char*)data;
    }
    return 1;
  }
  return 0;
}

int pass1(SQLOP* t, SQL_GCB* gcb) {
  if (sqtiscomp(t)) {
    // The column goes to the left: 5 < x becomes x > 5.
    SQLOP* l = sqtarg(t, 0);
    SQLOP* r = sqtarg(t, 1);
    if (!l || !is_operand_leaf(r) || !(sqtislit(l) || l->code > SQL_LFHI)) return 0;
    t->u.node.arg[0] = r;
    t->u.node.arg[1] = l;
    t->code = cinvert[t->code - SQL_CEQ];
    return 1;
  }
  switch (t->code) {
    case SQL_INOT:
      return fold_inot(gcb, t);
    case SQL_ANEG: {
      SQLOP* c = sqtarg(t, 0);
      if (!c) return 0;
      if (c->code == SQL_LITN) {
        // A missing value has no sign: minus keeps it.
        const double d = c->u.nleaf.nbr;
        sqtbecome(gcb, t, c);
        if (!sqtmissing(d)) sqtsetnbr(t, -d);
        return 1;
      }
      SQLOP* e = c->code == SQL_ANEG ? sqtarg(c, 0) : nullptr;
      if (!e) return 0;
      sqtbecome(gcb, t, e);
      freeinter(gcb, c);
      return 1;
    }
    case SQL_APOS: {
      SQLOP* c = sqtarg(t, 0);
      if (!c) return 0;
      sqtbecome(gcb, t, c);
      return 1;
    }
    case SQL_DREF:
      return fold_dref(t);
    default:
      return 0;
  }
}

// ----------------------------------------------------------------- pass 2a

int pass2a(SQLOP* t, SQL_GCB* gcb) {
  if (t->code != SQL_LNOT) return 0;
  SQLOP* f = sqtarg(t, 0);
  if (!f) return 0;
  if (f->code == SQL_LOR || f->code == SQL_LAND) {
    // De Morgan: NOT over each child, the other connective above them.
    const int32_t n = f->u.node.narg;
    sqlset(gcb, t, 0, nullptr);
    for (int32_t k = 0; k < n; k++) {
      SQLOP* c = sqtarg(f, k);
      SQLOP* neg = nullptr;
      if (c) {
        neg = sqlaloc(gcb, SQL_LNOT);
        sqlset(gcb, neg, 0, c);
      }
      sqlset(gcb, t, k, neg);
    }
    t->code = f->code == SQL_LOR ? SQL_LAND : SQL_LOR;
    if (n == 0) sqlcln(gcb, t);
    freeinter(gcb, f);
    return 1;
  }
  if (f->code == SQL_LNOT) {
    SQLOP* g = sqtarg(f, 0);
    if (!g || g->code != SQL_LNOT) return 0;
    sqlset(gcb, t, 0, sqtarg(g, 0));
    freeinter(gcb, f);
    freeinter(gcb, g);
    return 1;
  }
  int16_t code = 0;
  if (sqtiscomp(f)) code = cnotrop[f->code - SQL_CEQ];
  if (!code) code = negated(f->code);
  if (!code) return 0;
  sqtbecome(gcb, t, f);
  t->code = code;
  return 1;
}

// ----------------------------------------------------------------- pass 2b

int pass2b(SQLOP* t, SQL_GCB* gcb) {
  if (t->code != SQL_LOR && t->code != SQL_LAND) return 0;
  int changed = 0;
  for (int32_t i = 0; i < t->u.node.narg; i++) {
    SQLOP* c = sqtarg(t, i);
    while (c && c->code == t->code) {
      const int32_t n = c->u.node.narg;
      SQLOP* first = sqtarg(c, 0);
      for (int32_t k = 1; k < n; k++) sqlset(gcb, t, -1, sqtarg(c, k));
      sqlset(gcb, t, i, first);
      freeinter(gcb, c);
      changed = 1;
      c = first;
    }
  }
  return changed;
}

// ----------------------------------------------------------------- pass 2c

// A character literal longer than its column is cut, or the comparison is
// decided: no value of the column equals it.
int do_comp(SQLOP* t, SQL_GCB* gcb) {
  SQLOP* x = sqtarg(t, 0);
  SQLOP* lit = sqtarg(t, 1);
  if (!x || x->code != SQL_NAME || x->u.vleaf.leng == 0) return 0;
  const int32_t len = x->u.vleaf.leng;
  if (!longer_text(lit, len)) return 0;
  const int32_t k = first_nonblank(lit, len);
  if (k < lit->u.cleaf.leng) {
    if (t->code == SQL_CEQ || t->code == SQL_CNE) {
      sqtconst(gcb, t, t->code == SQL_CNE);
      return 1;
    }
    // A column value equal to the cut text sorts below the literal when
    // the first character past it sorts above the blank, else above it.
    if ((unsigned char)lit->u.cleaf.c[k] > ' ') {
      if (t->code == SQL_CLT) t->code = SQL_CLE;
      if (t->code == SQL_CGE) t->code = SQL_CGT;
    } else {
      if (t->code == SQL_CLE) t->code = SQL_CLT;
      if (t->code == SQL_CGT) t->code = SQL_CGE;
    }
  }
  cut(lit, len);
  return 1;
}

// The same for the members of a set tested against a character column.
int do_in(SQLOP* t, SQL_GCB* gcb) {
  SQLOP* x = sqtarg(t, 0);
  SQLOP* s = sqtarg(t, 1);
  if (!x || x->code != SQL_NAME || x->u.vleaf.leng == 0 || x->type <= 0) return 0;
  if (!s || s->code != SQL_SET) return 0;
  const int32_t len = x->u.vleaf.leng;
  int changed = 0;
  // First to last: a long set's members are read from where the last read
  // stopped (from the last to the first, every read walked the set's
  // blocks from its start).  A member cut away leaves its slot empty until
  // the set is cleaned below.
  for (int32_t i = 0; i < s->u.node.narg; i++) {
    SQLOP* m = sqtarg(s, i);
    if (!m) continue;
    if (longer_text(m, len)) {
      if (first_nonblank(m, len) < m->u.cleaf.leng) {
        sqlfret(gcb, &m);
        sqlset(gcb, s, i, nullptr);
      } else {
        cut(m, len);
      }
      changed = 1;
      continue;
    }
    if (!sqtisrange(m) || m->u.node.narg < 2) continue;
    int bits = range_bits(m->code);
    for (int end = 0; end < 2; end++) {
      SQLOP* b = m->u.node.arg[end];
      if (!longer_text(b, len)) continue;
      const int32_t k = first_nonblank(b, len);
      if (k < b->u.cleaf.leng) {
        // Past the cut text: the low end above it is excluded, below it
        // included; the high end above it is included, below it excluded.
        const bool above = (unsigned char)b->u.cleaf.c[k] > ' ';
        const int bit = end == 0 ? 1 : 2;
        if (above == (end == 0))
          bits |= bit;
        else
          bits &= ~bit;
      }
      cut(b, len);
      changed = 1;
    }
    m->code = (int16_t)range_code(bits);
  }
  if (!changed) return 0;
  sqlcln(gcb, s);
  if (s->u.node.narg == 0) sqtconst(gcb, t, t->code == SQL_NIN);
  return 1;
}

// BETWEEN p AND q: one value becomes a comparison, two literals a range.
int do_betw(SQLOP* t, SQL_GCB* gcb) {
  if (t->u.node.narg != 3) return 0;
  SQLOP* p = sqtarg(t, 1);
  SQLOP* q = sqtarg(t, 2);
  const int c = sqlccmp(q, p, 2, 1);
  if (c == 0) return 0;
  sqlrdlt(gcb, t, 2);
  if (c == 4) {
    sqlfret(gcb, &q);
    t->code = t->code == SQL_BETW ? SQL_CEQ : SQL_CNE;
    return 1;
  }
  SQLOP* r = sqlaloc(gcb, SQL_RANB);
  sqlset(gcb, r, 0, c == 2 ? q : p);
  sqlset(gcb, r, 1, c == 2 ? p : q);
  SQLOP* s = sqlaloc(gcb, SQL_SET);
  sqlset(gcb, s, 0, r);
  sqlset(gcb, t, 1, s);
  t->code = t->code == SQL_BETW ? SQL_IN : SQL_NIN;
  return 1;
}

int pass2c(SQLOP* t, SQL_GCB* gcb) {
  if (sqtiscomp(t)) return do_comp(t, gcb);
  switch (t->code) {
    case SQL_LOR:
      return do_or(t, gcb);
    case SQL_LAND:
      return do_and(t, gcb);
    case SQL_SET:
      return do_set(t, gcb);
    case SQL_IN:
    case SQL_NIN:
      return do_in(t, gcb);
    case SQL_BETW:
    case SQL_NBTW:
      return do_betw(t, gcb);
    default:
      return 0;
  }
}

// The heading of a pass that changed the tree and the tree, in the debug
// program.
void trace(SQL_GCB* gcb, SQLOP* t, int32_t debug, const char* heading) {
  if (!debug || !hsdebugbuild) return;
  xpslog(heading);
  sqltrep(gcb, t);
}

}  // namespace

void sqltran(SQL_GCB* gcb, SQLOP* t, int32_t debug) {
  if (!t) return;
  Walk w;
  walk_init(gcb, &w);
  posttrav(gcb, &w, t, pass1);
  trace(gcb, t, debug, "%nPass 1 transformations.");
  for (int32_t cycle = 0;; cycle++) {
    if (cycle >= sqltran_maxcycles) {
      xpslog("WHERE clause normalisation stopped after %d cycles without settling.", (int)cycle);
      return;
    }
    const int a = posttrav(gcb, &w, t, pass2a);
    if (a) trace(gcb, t, debug, "%nPass 2a transformations.");
    const int b = posttrav(gcb, &w, t, pass2b);
    if (b) trace(gcb, t, debug, "%nPass 2b transformations.");
    const int c = posttrav(gcb, &w, t, pass2c);
    if (c) trace(gcb, t, debug, "%nPass 2c transformations.");
    if (!(a | b | c)) return;
  }
}

void sqwrnge(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* t1 = sqlaloc(gcb, 0);
  sqlcopo(t, t1);
  std::memset(&t->u.node, 0, sizeof t->u.node);
  t->code = SQL_LAND;
  sqlset(gcb, t, 0, t1);
  const int32_t n = t1->u.node.narg;
  SQLOP* prev = t1;
  for (int32_t k = 2; k < n; k++) {
    SQLOP* ck = sqtarg(t1, k);
    if (!ck || ck->code <= SQL_LFHI) continue;
    sqlset(gcb, ck, 1, sqtarg(ck, 0));
    sqlset(gcb, ck, 0, sqlcpy(gcb, sqtarg(prev, 1)));
    sqlset(gcb, t, -1, ck);
    prev = ck;
  }
  for (int32_t k = 2; k < SQL_NARG && k < n; k++) t1->u.node.arg[k] = nullptr;
  freeinter(gcb, t1->u.node.ext);
  t1->u.node.ext = nullptr;
  if (n > 2) t1->u.node.narg = 2;
}
