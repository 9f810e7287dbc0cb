// The comparison algebra of the WHERE normaliser: comparisons of one
// operand under an AND or an OR combined, value sets kept ordered and
// merged.  See sqltran.h.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqltran.h"
#include "sqltrnint.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

// x = u and x op v (op 260..265): x op v holds when sqlccmp(u, v, 2, 1) has
// one of these bits.
constexpr int32_t cand_eq[6] = {4, 10, 2, 6, 8, 12};
// x op u (op 262..265) and x <> v: the second follows when sqlccmp(u, v)
// has one of these bits.
constexpr int32_t cand_ne[4] = {6, 6, 12, 12};

// AND of x op_a u and x op_b v (op 262..265): 16 entries for u = v, then 16
// for u < v, by (op_a - 262) * 4 + (op_b - 262).  0 false; -1 drop b; -2 a
// takes b's operator; -3 a becomes CEQ; -4 a is implied by b; a range
// code: x IN (range u to v).
constexpr int32_t cand_op[32] = {
    -1, -1, 0, 0,  //
    -2, -1, 0, -3,  //
    0, 0, -1, -1,  //
    0, -3, -2, -1,  //
    -1, -1, 0, 0,  //
    -1, -1, 0, 0,  //
    SQL_RANN, SQL_RANH, -4, -4,  //
    SQL_RANL, SQL_RANB, -4, -4,
};

// OR of x op_a u and x op_b v (op 260..265): 36 entries for u = v, then 36
// for u < v, by (op_a - 260) * 6 + (op_b - 260).  0 no change; -1 true; a
// comparison code: a takes it with u; a negated one: a takes it with v; a
// range code: x NIN (range u to v).
constexpr int32_t cor_op[72] = {
    0, -1, SQL_CLE, SQL_CLE, SQL_CGE, SQL_CGE,  //
    -1, SQL_CNE, SQL_CNE, -1, SQL_CNE, -1,  //
    SQL_CLE, SQL_CNE, SQL_CLT, SQL_CLE, SQL_CNE, -1,  //
    SQL_CLE, -1, SQL_CLE, SQL_CLE, -1, -1,  //
    SQL_CGE, SQL_CNE, SQL_CNE, -1, SQL_CGT, SQL_CGE,  //
    SQL_CGE, -1, -1, -1, SQL_CGE, SQL_CGE,  //
    0, -SQL_CNE, -SQL_CLT, -SQL_CLE, 0, 0,  //
    SQL_CNE, -1, -1, -1, SQL_CNE, SQL_CNE,  //
    0, -SQL_CNE, -SQL_CLT, -SQL_CLE, SQL_RANB, SQL_RANL,  //
    0, -SQL_CNE, -SQL_CLT, -SQL_CLE, SQL_RANH, SQL_RANN,  //
    SQL_CGT, -1, -1, -1, SQL_CGT, SQL_CGT,  //
    SQL_CGE, -1, -1, -1, SQL_CGE, SQL_CGE,
};

// Values of sqlccmp with r 2 (set members are compared without datetype).
int lcmp(const SQLOP* a, const SQLOP* b) { return sqlccmp(a, b, 2, 0); }

SQLOP* lo_of(const SQLOP* r) { return r->u.node.arg[0]; }
SQLOP* hi_of(const SQLOP* r) { return r->u.node.arg[1]; }

// A range member is usable when it holds two literals.
bool good_range(const SQLOP* r) {
  return sqtisrange(r) && r->u.node.narg >= 2 && sqtislit(lo_of(r)) && sqtislit(hi_of(r));
}

bool is_inner(const SQLOP* t) { return t && t->code > SQL_LFHI; }

// The second operand of a two-operand node (null when it has fewer).
SQLOP* second(const SQLOP* t) { return t->u.node.narg >= 2 ? t->u.node.arg[1] : nullptr; }

// A new set holding one member.
SQLOP* set_of(SQL_GCB* gcb, SQLOP* m) {
  SQLOP* s = sqlaloc(gcb, SQL_SET);
  sqlset(gcb, s, -1, m);
  return s;
}

// A new range of the code from the two literals (taken over, not copied).
SQLOP* range_of(SQL_GCB* gcb, int code, SQLOP* lo, SQLOP* hi) {
  SQLOP* r = sqlaloc(gcb, code);
  sqlset(gcb, r, 0, lo);
  sqlset(gcb, r, 1, hi);
  return r;
}

// Drops child j of t: its subtree is freed and the slot nulled.
void drop(SQL_GCB* gcb, SQLOP* t, int32_t j) {
  SQLOP* b = sqtarg(t, j);
  sqlfret(gcb, &b);
  sqlset(gcb, t, j, nullptr);
}

// Appends the members of set `from` to set `to`; `from` keeps none.
void move_members(SQL_GCB* gcb, SQLOP* to, SQLOP* from) {
  const int32_t n = from->u.node.narg;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* m = sqtarg(from, i);
    if (m) sqlset(gcb, to, -1, m);
    sqlset(gcb, from, i, nullptr);
  }
}

// Removes the null slots of t when `changed`; then, if t had one child
// when its rewrite began, t takes that child's place.
int finish(SQL_GCB* gcb, SQLOP* t, int32_t n0, int changed) {
  if (changed) sqlcln(gcb, t);
  if (n0 == 1 && t->u.node.narg == 1 && t->u.node.arg[0]) {
    SQLOP* c = t->u.node.arg[0];
    sqtbecome(gcb, t, c);
    changed = 1;
  }
  return changed;
}

}  // namespace

int range_code(int bits) { return SQL_RANB + 2 * (bits & 1) + ((bits >> 1) & 1); }

int range_bits(int code) {
  if (code < SQL_RANB || code > SQL_RANN) return 0;
  const int k = code - SQL_RANB;
  return ((k >> 1) & 1) | ((k & 1) << 1);
}

int truth_of(const SQLOP* t) {
  if (!t) return -1;
  if (t->code == SQL_LITN) {
    const double d = t->u.nleaf.nbr;
    return (sqtmissing(d) || d == 0.0) ? 0 : 1;
  }
  if (t->code == SQL_LITC) {
    const SQLOP_CLEAF& c = t->u.cleaf;
    for (int32_t i = 0; i < c.leng; i++)
      if (c.c[i] != ' ') return 1;
    return 0;
  }
  return -1;
}

void check_for_Boolean(const SQLOP* t, int* hasbool, int* others) {
  *hasbool = 0;
  *others = 0;
  const int32_t n = sqtnarg(t);
  for (int32_t i = 0; i < n; i++) {
    const SQLOP* c = sqtarg(t, i);
    if (!c) continue;
    if (c->code >= 200 && c->code <= 275) {
      *hasbool = 1;
      return;
    }
    (*others)++;
  }
}

int in_range(const SQLOP* e, const SQLOP* r) {
  if (!good_range(r) || !sqtislit(e)) return 0;
  const int bits = range_bits(r->code);
  const int clo = lcmp(e, lo_of(r)), chi = lcmp(e, hi_of(r));
  const bool above_lo = (bits & 1) ? clo == 8 : (clo == 8 || clo == 4);
  const bool below_hi = (bits & 2) ? chi == 2 : (chi == 2 || chi == 4);
  return above_lo && below_hi ? 1 : 0;
}

int in_set(const SQLOP* e, const SQLOP* s) {
  const int32_t n = sqtnarg(s);
  for (int32_t i = 0; i < n; i++) {
    const SQLOP* m = sqtarg(s, i);
    if (!m) continue;
    if (sqtislit(m) ? lcmp(e, m) == 4 : in_range(e, m)) return 1;
  }
  return 0;
}

int point_in_set(SQLOP* r, SQLOP* e) {
  if (!good_range(r)) return 0;
  const int bits = range_bits(r->code);
  const int clo = lcmp(e, lo_of(r));
  if (clo == 2) return 1;
  if (clo == 4) {
    // A range of one point (both bounds e, as cutting texts to their
    // column can leave) holds e only with both ends in.
    const int keep = lcmp(e, hi_of(r)) == 4 ? 0 : bits & ~1;
    if (keep == bits) return 2;
    r->code = (int16_t)range_code(keep);
    return 4;
  }
  if (clo != 8) return 0;
  const int chi = sqlccmp(e, hi_of(r), 1, 0);
  if (chi == 4) {
    if (!(bits & 2)) return 2;
    r->code = (int16_t)range_code(bits & ~2);
    return 8;
  }
  return chi == 2 ? 2 : 0;
}

void insert(SQL_GCB* gcb, SQLOP* s, int32_t i, SQLOP* e) {
  const int32_t n = s->u.node.narg;
  if (i > n) i = n;
  for (int32_t j = n; j > i; j--) sqlset(gcb, s, j, sqtarg(s, j - 1));
  sqlset(gcb, s, i, sqlcpy(gcb, e));
}


namespace {

// Every member a literal or a range of two literals: only such sets take
// part in the set rules (a list holding an expression is left alone).
bool pure_set(const SQLOP* s) {
  if (!s || s->code != SQL_SET) return false;
  const int32_t n = s->u.node.narg;
  for (int32_t i = 0; i < n; i++) {
    const SQLOP* m = sqtarg(s, i);
    if (m && !sqtislit(m) && !good_range(m)) return false;
  }
  return true;
}

bool has_pure_set(const SQLOP* t) { return pure_set(second(t)); }

// Puts the node itself (not a copy) at position i of s.
void put(SQL_GCB* gcb, SQLOP* s, int32_t i, SQLOP* e) {
  const int32_t n = s->u.node.narg;
  if (i < 0 || i > n) i = n;
  for (int32_t j = n; j > i; j--) sqlset(gcb, s, j, sqtarg(s, j - 1));
  sqlset(gcb, s, i, e);
}

// The non-null member next to position i, searching by `step` (-1 or 1).
int32_t neighbour(const SQLOP* s, int32_t i, int32_t step) {
  for (int32_t j = i + step; j >= 0 && j < s->u.node.narg; j += step)
    if (sqtarg(s, j)) return j;
  return -1;
}

void add_range(SQL_GCB* gcb, SQLOP* s, SQLOP* e);

// Adds a copy of the literal e to the set s.
void add_literal(SQL_GCB* gcb, SQLOP* s, SQLOP* e) {
  const int32_t n = s->u.node.narg;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* m = sqtarg(s, i);
    if (!m) continue;
    if (sqtislit(m)) {
      const int c = lcmp(e, m);
      if (c == 2) return insert(gcb, s, i, e);
      if (c == 4) return;
      continue;
    }
    const int where = point_in_set(m, e);
    if (where == 1) return insert(gcb, s, i, e);
    if (where == 2) return;
    if (where == 4 || where == 8) {
      // m now includes e: a range beside it that ends there joins it.
      const int32_t j = neighbour(s, i, where == 4 ? -1 : 1);
      SQLOP* p = j >= 0 ? sqtarg(s, j) : nullptr;
      if (p && sqtisrange(p)) {
        sqlrdlt(gcb, s, j);
        add_range(gcb, s, p);
        sqlfret(gcb, &p);
      }
      return;
    }
  }
  sqlset(gcb, s, -1, sqlcpy(gcb, e));
}

// Adds a copy of the range e to the set s: literals it covers go, ranges it
// overlaps or touches at an included point merge into it.
void add_range(SQL_GCB* gcb, SQLOP* s, SQLOP* e) {
  SQLOP* c = sqlcpy(gcb, e);
  int32_t place = -1;
  const int32_t n = s->u.node.narg;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* m = sqtarg(s, i);
    if (!m) continue;
    if (sqtislit(m)) {
      const int where = point_in_set(c, m);
      if (where == 2 || where == 4 || where == 8) {
        drop(gcb, s, i);
      } else if (lcmp(hi_of(c), m) == 2) {
        place = i;
        break;
      }
      continue;
    }
    if (!good_range(m)) continue;
    int cb = range_bits(c->code);
    const int rb = range_bits(m->code);
    const int hi_rlo = lcmp(hi_of(c), lo_of(m));
    if (hi_rlo == 2 || (hi_rlo == 4 && (cb & 2) && (rb & 1))) {
      place = i;
      break;
    }
    const int rhi_lo = lcmp(hi_of(m), lo_of(c));
    if (rhi_lo == 2 || (rhi_lo == 4 && (rb & 2) && (cb & 1))) continue;
    if (hi_rlo == 0 || rhi_lo == 0) continue;  // bounds of another kind
    const int clo = lcmp(lo_of(m), lo_of(c));
    if (clo == 2) {
      sqlcopo(lo_of(m), lo_of(c));
      cb = (cb & ~1) | (rb & 1);
    } else if (clo == 4) {
      cb = (cb & ~1) | (cb & rb & 1);
    }
    const int chi = lcmp(hi_of(m), hi_of(c));
    if (chi == 8) {
      sqlcopo(hi_of(m), hi_of(c));
      cb = (cb & ~2) | (rb & 2);
    } else if (chi == 4) {
      cb = (cb & ~2) | (cb & rb & 2);
    }
    c->code = (int16_t)range_code(cb);
    drop(gcb, s, i);
  }
  put(gcb, s, place, c);
  sqlcln(gcb, s);
}

}  // namespace

void add_to_set(SQL_GCB* gcb, SQLOP* s, SQLOP* e) {
  if (!e) return;
  if (s->u.node.narg == 0) {
    sqlset(gcb, s, -1, sqlcpy(gcb, e));
    return;
  }
  if (sqtislit(e)) return add_literal(gcb, s, e);
  if (!good_range(e)) {
    xpslog("FATAL WHERE CLAUSE ERROR: add to set code = %d", (int)e->code);
    hsabort(SQL_RC_SETMEMBER);
  }
  add_range(gcb, s, e);
}

namespace {

bool lit_less(const SQLOP* a, const SQLOP* b);

// The union of two sets whose literals are all of one kind, made at once:
// the literals of s then t in a stable sort, the first of equal ones kept
// (copied), as adding them one by one keeps them; then each range, of s
// then of t, added as add_to_set adds it (it drops the literals it covers
// and merges the ranges it meets).  One at a time each literal walked the
// set from its start and moved every member after it, quadratic in two long
// IN lists joined by OR.  False (u untouched) when a literal is of another
// kind, two literals do not compare, or a member is neither literal nor
// range.
bool union_sorted(SQL_GCB* gcb, SQLOP* u, const SQLOP* s, const SQLOP* t) {
  const int32_t ns = sqtnarg(s), nt = sqtnarg(t);
  const int64_t n = (int64_t)ns + nt;
  if (n < 2) return false;
  auto** m = static_cast<SQLOP**>(sqlmem(gcb, 2 * n * (int64_t)sizeof(SQLOP*), SQL_MEM_MAYFAIL));
  if (!m) return false;
  SQLOP** r = m + n;  // the ranges, in order
  sqlkidsget(s, m, ns);
  sqlkidsget(t, m + ns, nt);
  int32_t k = 0, nr = 0;
  const SQLOP* first = nullptr;
  bool plain = true;
  for (int64_t i = 0; i < n && plain; i++) {
    if (!m[i]) continue;
    if (!sqtislit(m[i])) {
      if (good_range(m[i])) r[nr++] = m[i];
      else plain = false;
      continue;
    }
    if (first && m[i]->code != first->code) plain = false;
    if (!first) first = m[i];
    m[k++] = m[i];
  }
  if (plain) {
    std::stable_sort(m, m + k, lit_less);
    int32_t w = 0;
    for (int32_t i = 0; i < k && plain; i++) {
      const int c = w > 0 ? lcmp(m[w - 1], m[i]) : 2;
      if (c == 4) continue;
      if (c != 2) plain = false;
      m[w++] = m[i];
    }
    if (plain) {
      for (int32_t i = 0; i < w; i++) m[i] = sqlcpy(gcb, m[i]);
      sqlkidsput(gcb, u, m, w);
      for (int32_t i = 0; i < nr; i++) add_to_set(gcb, u, r[i]);
    }
  }
  xmfree(gcb->sqlpool, m, 2 * (long)n * (long)sizeof(SQLOP*));
  return plain;
}

}  // namespace

SQLOP* union_set(SQL_GCB* gcb, SQLOP* s, SQLOP* t) {
  SQLOP* u = sqlaloc(gcb, SQL_SET);
  if (union_sorted(gcb, u, s, t)) return u;
  for (int32_t i = 0; i < sqtnarg(s); i++) add_to_set(gcb, u, sqtarg(s, i));
  for (int32_t i = 0; i < sqtnarg(t); i++) add_to_set(gcb, u, sqtarg(t, i));
  return u;
}

namespace {

// a before b in a set of literals of one kind: 2 when a is less, 4 equal,
// 8 greater (sqlccmp).
bool lit_less(const SQLOP* a, const SQLOP* b) { return lcmp(a, b) == 2; }

// The members in order, with equal literals (after the first) freed and
// their slots emptied.  Neighbours out of order are swapped until a pass
// swaps none; an order that is not total (an overlapping range beside a
// literal) must not keep swapping: at most n + 1 passes, which sort any
// total order.  Returns whether a member moved.
bool order_members(SQL_GCB* gcb, SQLOP** m, int32_t n, bool* removed) {
  bool moved = false;
  for (int32_t pass = 0; pass <= n; pass++) {
    bool swapped = false;
    int32_t i = 0;
    while (i < n) {
      // The next two members present (an emptied slot is passed over).
      while (i < n && !m[i]) i++;
      int32_t j = i + 1;
      while (j < n && !m[j]) j++;
      if (j >= n) break;
      SQLOP* a = m[i];
      SQLOP* x = m[j];
      bool swap = false;
      if (sqtislit(a) && sqtislit(x)) {
        const int c = lcmp(a, x);
        if (c == 4) {
          sqlfret(gcb, &m[j]);
          *removed = true;
          continue;
        }
        swap = c == 8;
      } else if (good_range(a) && sqtislit(x)) {
        swap = lcmp(x, hi_of(a)) == 2;
      } else if (sqtislit(a) && good_range(x)) {
        swap = lcmp(hi_of(x), a) == 2;
      } else if (good_range(a) && good_range(x)) {
        swap = lcmp(lo_of(x), lo_of(a)) == 2;
      }
      if (swap) {
        m[i] = x;
        m[j] = a;
        swapped = true;
      }
      i = j;
    }
    if (!swapped) break;
    moved = true;
  }
  return moved;
}

// A sorted set of at least this many literals is copied in its order.
constexpr int32_t kRelaid = 256;
// The keys of a set of at most this many literals are kept on the stack.
constexpr int32_t kLocalKeys = 32;

// A literal member's value, read from its node, and the node.  A text's
// first 8 characters, blank padded, are packed most significant first in
// `head`: two texts whose heads differ compare as their heads do, as texts
// compare blank padded byte by byte.
struct LitKey {
  double nbr;     // a number's value
  uint64_t head;  // a text's first 8 characters
  const char* c;  // a text's characters
  int32_t leng;
  SQLOP* node;
};

LitKey key_of(SQLOP* lit, bool text) {
  if (!text) return LitKey{lit->u.nleaf.nbr, 0, nullptr, 0, lit};
  const char* c = lit->u.cleaf.c;
  const int32_t leng = lit->u.cleaf.leng;
  // The length zstrcom reads: -1 runs to the terminating zero.
  const size_t n = !c ? 0 : leng == -1 ? std::strlen(c) : leng < 0 ? 0 : (size_t)leng;
  uint64_t head = 0;
  for (size_t j = 0; j < 8; j++) head = head << 8 | (j < n ? (unsigned char)c[j] : (unsigned char)' ');
  return LitKey{0, head, c, leng, lit};
}

// lcmp of the two literals the keys were read from (one kind, numbers or
// texts): 2, 4, 8, or 0 when they do not compare.
int key_cmp(const LitKey& a, const LitKey& b, bool text) {
  if (!text) return sqtnumcmp(a.nbr, b.nbr);
  if (a.head != b.head) return a.head < b.head ? 2 : 8;
  const int d = zstrcom(a.c, a.leng, b.c, b.leng);
  return d < 0 ? 2 : d == 0 ? 4 : 8;
}

}  // namespace

int do_set(SQLOP* t, SQL_GCB* gcb) {
  const int32_t n = t->u.node.narg;
  if (n <= 0) return 0;
  auto** m = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQLOP*), 0));
  sqlkidsget(t, m, n);
  bool removed = false, moved = false;
  for (int32_t i = 0; i < n; i++)
    if (!m[i]) removed = true;
  // Literals of one kind only (the IN list as typed) are sorted at once;
  // sqlccmp orders them totally, and a stable sort keeps the first of
  // equal ones, as the passes do.
  bool plain = true;
  const SQLOP* first = nullptr;
  for (int32_t i = 0; i < n && plain; i++) {
    if (!m[i]) continue;
    if (!sqtislit(m[i]) || (first && m[i]->code != first->code)) plain = false;
    if (!first) first = m[i];
  }
  if (plain) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++)
      if (m[i]) m[k++] = m[i];
    for (int32_t i = k; i < n; i++) m[i] = nullptr;
    // Each member's value is read once into a key beside the others: the
    // check, the sort and the search for repeats then compare keys, not
    // the nodes, which lie apart (a long list's sort reached into each of
    // them about 2 log n times).
    const bool text = first && first->code == SQL_LITC;
    // A short list's keys stay on the stack (a correlated subquery's
    // WHERE is normalised again for each outer row).
    LitKey local[kLocalKeys];
    auto* key = k <= kLocalKeys ? local
                                : static_cast<LitKey*>(sqlmem(gcb, (int64_t)k * (int64_t)sizeof(LitKey), 0));
    for (int32_t i = 0; i < k; i++) key[i] = key_of(m[i], text);
    for (int32_t i = 0; i + 1 < k && !moved; i++)
      if (key_cmp(key[i], key[i + 1], text) == 8) moved = true;
    if (moved)
      std::stable_sort(key, key + k, [text](const LitKey& a, const LitKey& b) { return key_cmp(a, b, text) == 2; });
    int32_t w = 0;
    for (int32_t i = 0; i < k; i++) {
      if (w > 0 && key_cmp(key[w - 1], key[i], text) == 4) {
        sqlfret(gcb, &key[i].node);
        removed = true;
        continue;
      }
      key[w++] = key[i];
    }
    for (int32_t i = 0; i < w; i++) m[i] = key[i].node;
    for (int32_t i = w; i < n; i++) m[i] = nullptr;
    if (moved && w >= kRelaid) {
      // Sorted, a long list's members lie scattered over the node blocks in
      // the order of their values, and each later walk over the set (the
      // statement makes dozens before it runs) reads them out of order.
      // Copied in their new order, they lie in it.
      for (int32_t i = 0; i < w; i++) m[i] = sqlcpy(gcb, m[i]);
      for (int32_t i = 0; i < w; i++) sqlfret(gcb, &key[i].node);
    }
    if (key != local) xmfree(gcb->sqlpool, key, (long)k * (long)sizeof(LitKey));
  } else {
    moved = order_members(gcb, m, n, &removed);
  }
  if (moved || removed) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++)
      if (m[i]) m[k++] = m[i];
    sqlkidsput(gcb, t, m, k);
  }
  xmfree(gcb->sqlpool, m, (long)n * (long)sizeof(SQLOP*));
  return moved || removed ? 1 : 0;
}

namespace {

// Outcomes of combining two children of a connective.
enum { kKeep = 0, kChanged = 1, kFalse = 2, kTrue = 3 };

// a (the comparison of the pair kept) becomes x `code` {u, v} in order, c
// being sqlccmp(u, v); b, child j of t, goes.
int pair_set(SQL_GCB* gcb, SQLOP* t, int32_t j, int16_t code, int c, SQLOP* a, SQLOP* b) {
  SQLOP* u = second(a);
  SQLOP* v = second(b);
  SQLOP* s = sqlaloc(gcb, SQL_SET);
  sqlset(gcb, s, -1, c == 2 ? u : v);
  sqlset(gcb, s, -1, c == 2 ? v : u);
  sqlset(gcb, b, 1, nullptr);
  sqlset(gcb, a, 1, s);
  a->code = code;
  drop(gcb, t, j);
  return kChanged;
}

// The start of the rules on two comparisons' literals: c = sqlccmp(u, v).
// kKeep when they are not two-operand nodes (BETWEEN x AND y or a function
// of three arguments is no duplicate for sharing two) or their second
// operands do not compare; kChanged when b repeated a (b dropped); else
// kGoOn.
constexpr int kGoOn = -1;
int pair_head(SQL_GCB* gcb, SQLOP* t, int32_t j, const SQLOP* a, const SQLOP* b, int* c) {
  if (a->u.node.narg != 2 || b->u.node.narg != 2) return kKeep;
  *c = sqlccmp(second(a), second(b), 2, 1);
  if (*c == 0) return kKeep;
  if (a->code != b->code || *c != 4) return kGoOn;
  drop(gcb, t, j);
  return kChanged;
}

// a (child i) and b (child j) of an AND, with the same first operand.
int and_pair(SQL_GCB* gcb, SQLOP* t, int32_t i, int32_t j) {
  SQLOP* a = sqtarg(t, i);
  SQLOP* b = sqtarg(t, j);
  SQLOP* u = second(a);
  SQLOP* v = second(b);
  if (a->code == SQL_NIN && has_pure_set(a) && b->code == SQL_NIN && has_pure_set(b)) {
    move_members(gcb, u, v);
    drop(gcb, t, j);
    return kChanged;
  }
  if (a->code == SQL_CEQ && sqtislit(u) && b->code == SQL_IN && has_pure_set(b)) {
    if (!in_set(u, v)) return kFalse;
    drop(gcb, t, j);
    return kChanged;
  }
  if (a->code == SQL_NIN && has_pure_set(a) && b->code == SQL_CNE && sqtislit(v)) {
    if (!in_set(v, u)) {
      sqlset(gcb, u, -1, v);
      sqlset(gcb, b, 1, nullptr);
    }
    drop(gcb, t, j);
    return kChanged;
  }
  int c = 0;
  if (const int head = pair_head(gcb, t, j, a, b, &c); head != kGoOn) return head;
  if (a->code == SQL_CNE && b->code == SQL_CNE) return pair_set(gcb, t, j, SQL_NIN, c, a, b);
  if (a->code == SQL_CEQ && sqtiscomp(b)) {
    if (!(c & cand_eq[b->code - SQL_CEQ])) return kFalse;
    drop(gcb, t, j);
    return kChanged;
  }
  const bool a_ord = a->code >= SQL_CLT && a->code <= SQL_CGE;
  if (a_ord && b->code == SQL_CNE) {
    if (!(c & cand_ne[a->code - SQL_CLT])) return kKeep;
    drop(gcb, t, j);
    if (c == 4 && a->code == SQL_CLE) a->code = SQL_CLT;
    if (c == 4 && a->code == SQL_CGE) a->code = SQL_CGT;
    return kChanged;
  }
  if (!a_ord || b->code < SQL_CLT || b->code > SQL_CGE || c == 8) return kKeep;
  const int32_t op = cand_op[(c == 4 ? 0 : 16) + (a->code - SQL_CLT) * 4 + (b->code - SQL_CLT)];
  switch (op) {
    case 0:
      return kFalse;
    case -1:
      break;
    case -2:
      a->code = b->code;
      break;
    case -3:
      a->code = SQL_CEQ;
      break;
    case -4:
      // b implies a: b takes a's place for the rest of the scan.
      sqlset(gcb, t, i, b);
      sqlset(gcb, t, j, nullptr);
      sqlfret(gcb, &a);
      return kChanged;
    default:
      sqlset(gcb, b, 1, nullptr);
      sqlset(gcb, a, 1, set_of(gcb, range_of(gcb, op, u, v)));
      a->code = SQL_IN;
      break;
  }
  drop(gcb, t, j);
  return kChanged;
}

// a (child i) and b (child j) of an OR, with the same first operand.
int or_pair(SQL_GCB* gcb, SQLOP* t, int32_t i, int32_t j) {
  SQLOP* a = sqtarg(t, i);
  SQLOP* b = sqtarg(t, j);
  SQLOP* u = second(a);
  SQLOP* v = second(b);
  if (a->code == SQL_IN && has_pure_set(a) && b->code == SQL_IN && has_pure_set(b)) {
    sqlset(gcb, a, 1, union_set(gcb, u, v));
    sqlfret(gcb, &u);
    drop(gcb, t, j);
    return kChanged;
  }
  if (a->code == SQL_IN && has_pure_set(a) && b->code == SQL_CEQ && sqtislit(v)) {
    add_to_set(gcb, u, v);
    drop(gcb, t, j);
    return kChanged;
  }
  if (a->code == SQL_CNE && sqtislit(u) && (b->code == SQL_IN || b->code == SQL_NIN) && has_pure_set(b)) {
    // x <> u covers x IN s when u is not in s, and x NIN s when it is.
    if (in_set(u, v) != (b->code == SQL_NIN)) return kTrue;
    drop(gcb, t, j);
    return kChanged;
  }
  int c = 0;
  if (const int head = pair_head(gcb, t, j, a, b, &c); head != kGoOn) return head;
  if (a->code == SQL_CEQ && b->code == SQL_CEQ) return pair_set(gcb, t, j, SQL_IN, c, a, b);
  if (a->code == SQL_CNE && b->code == SQL_CNE) return kTrue;
  if (!sqtiscomp(a) || !sqtiscomp(b) || c == 8) return kKeep;
  const int32_t op = cor_op[(c == 4 ? 0 : 36) + (a->code - SQL_CEQ) * 6 + (b->code - SQL_CEQ)];
  if (op == 0) return kKeep;
  if (op == -1) return kTrue;
  if (op >= SQL_CEQ && op <= SQL_CGE) {
    a->code = (int16_t)op;
  } else if (op < 0) {
    // a takes the operator with b's value.
    a->code = (int16_t)-op;
    sqlset(gcb, a, 1, v);
    sqlset(gcb, b, 1, u);
  } else {
    sqlset(gcb, b, 1, nullptr);
    sqlset(gcb, a, 1, set_of(gcb, range_of(gcb, op, u, v)));
    a->code = SQL_NIN;
  }
  drop(gcb, t, j);
  return kChanged;
}

// The common walk of do_and and do_or: `zero` is the truth value that
// decides the connective, `pair` combines two children.
int combine(SQLOP* t, SQL_GCB* gcb, int decides, int (*pair)(SQL_GCB*, SQLOP*, int32_t, int32_t)) {
  const int32_t n = t->u.node.narg;
  int hasbool = 0, others = 0;
  check_for_Boolean(t, &hasbool, &others);
  int changed = 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* a = sqtarg(t, i);
    if (!a) continue;
    const int tv = truth_of(a);
    if (tv == decides) {
      sqtconst(gcb, t, decides);
      return 1;
    }
    if (tv == 1 - decides) {
      if (hasbool || others > 2) {
        drop(gcb, t, i);
        others--;
        changed = 1;
      }
      continue;
    }
    if (!is_inner(a)) continue;
    for (int32_t j = 0; j < n; j++) {
      a = sqtarg(t, i);
      SQLOP* b = sqtarg(t, j);
      if (j == i || !is_inner(b) || a->u.node.narg < 1 || b->u.node.narg < 1) continue;
      if (!sqlncmp(a->u.node.arg[0], b->u.node.arg[0])) continue;
      const int r = pair(gcb, t, i, j);
      if (r == kFalse || r == kTrue) {
        sqtconst(gcb, t, r == kTrue ? 1 : 0);
        return 1;
      }
      changed |= r;
    }
  }
  return finish(gcb, t, n, changed);
}

}  // namespace

int do_and(SQLOP* t, SQL_GCB* gcb) { return t && t->code == SQL_LAND ? combine(t, gcb, 0, and_pair) : 0; }

int do_or(SQLOP* t, SQL_GCB* gcb) { return t && t->code == SQL_LOR ? combine(t, gcb, 1, or_pair) : 0; }
