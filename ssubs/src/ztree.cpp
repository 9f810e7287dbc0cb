// Plain balanced tree: single-pass AVL insertion, lookup and flattening
// into an ascending list.
#include <cstring>

#include "zavl.h"
#include "zstr.h"

namespace {

inline tree_t*& Link(tree_t* p, int side) { return side ? p->rlink : p->llink; }
inline int16_t Lean(int side) { return side ? 1 : -1; }

// The compare used without a caller function: `len` bytes (> 0) or doubles
// (< 0) at `off`; a pair of doubles that does not order compares equal.
int TypedCompare(const void* a, const void* b, int len, int off) {
  const char* pa = (const char*)a + off;
  const char* pb = (const char*)b + off;
  if (len > 0) return memcmp(pa, pb, (size_t)len);
  if (len < 0) {
    double da, db;
    memcpy(&da, pa, sizeof da);
    memcpy(&db, pb, sizeof db);
    return da < db ? -1 : da > db ? 1 : 0;
  }
  return 0;
}

int ZcomoffCompare(const void* a, const void* b, int len, int off) { return zcomoff(a, b, len, off); }

ztrecmp_t CompareOf(ztrecmp_t func) { return func ? func : TypedCompare; }
ztrecmp_t CompareOfType(int type) { return type == 0 || type == -2 ? ZcomoffCompare : TypedCompare; }

}  // namespace

extern "C" {

tree_t* ztrebdf(tree_t** headptr, tree_t* now, int len, int off, ztrecmp_t func) {
  const ztrecmp_t cmp = CompareOf(func);
  now->llink = now->rlink = nullptr;
  now->bal = 0;
  if (!*headptr) {
    *headptr = now;
    return now;
  }
  // s: the last node on the path whose balance is not 0 (or the root), and
  // sparent its parent; only s can go out of balance.
  tree_t* sparent = nullptr;
  tree_t* s = *headptr;
  for (tree_t* p = s;;) {
    const int c = cmp(now, p, len, off);
    if (c == 0) return p;
    const int side = c > 0;
    tree_t* q = Link(p, side);
    if (!q) {
      Link(p, side) = now;
      break;
    }
    if (q->bal != 0) {
      sparent = p;
      s = q;
    }
    p = q;
  }
  // Everything between s and the new leaf leans toward the leaf.
  const int a = cmp(now, s, len, off) > 0;
  tree_t* const r = Link(s, a);
  for (tree_t* p = r; p != now;) {
    const int side = cmp(now, p, len, off) > 0;
    p->bal = Lean(side);
    p = Link(p, side);
  }
  const int16_t sa = Lean(a);
  if (s->bal == 0) {
    s->bal = sa;
    return now;
  }
  if (s->bal == -sa) {
    s->bal = 0;
    return now;
  }
  tree_t* sub;
  if (r->bal == sa) {
    Link(s, a) = Link(r, !a);
    Link(r, !a) = s;
    s->bal = r->bal = 0;
    sub = r;
  } else {
    tree_t* const p = Link(r, !a);
    Link(r, !a) = Link(p, a);
    Link(p, a) = r;
    Link(s, a) = Link(p, !a);
    Link(p, !a) = s;
    s->bal = p->bal == sa ? (int16_t)-sa : 0;
    r->bal = p->bal == -sa ? sa : 0;
    p->bal = 0;
    sub = p;
  }
  if (!sparent)
    *headptr = sub;
  else
    Link(sparent, sparent->rlink == s) = sub;
  return now;
}

tree_t* ztrebld(tree_t** headptr, tree_t* now, int type, int off) {
  return ztrebdf(headptr, now, type, off, CompareOfType(type));
}

tree_t* ztrefdf(tree_t** headptr, const tree_t* now, int len, int off, ztrecmp_t func) {
  const ztrecmp_t cmp = CompareOf(func);
  for (tree_t* p = headptr ? *headptr : nullptr; p;) {
    const int c = cmp(now, p, len, off);
    if (c == 0) return p;
    p = Link(p, c > 0);
  }
  return nullptr;
}

tree_t* ztrefnd(tree_t** headptr, const tree_t* now, int type, int off) {
  return ztrefdf(headptr, now, type, off, CompareOfType(type));
}

void ztrelst(tree_t** headptr) {
  if (!headptr || !*headptr) return;
  // Right rotations turn the tree into an ascending chain through rlink
  // (each node's left subtree is rotated up until it has none).
  tree_t head{nullptr, *headptr, 0};
  tree_t* tail = &head;
  for (tree_t* rest = *headptr; rest;) {
    if (!rest->llink) {
      tail = rest;
      rest = rest->rlink;
    } else {
      tree_t* const t = rest->llink;
      rest->llink = t->rlink;
      t->rlink = rest;
      rest = t;
      tail->rlink = t;
    }
  }
  for (tree_t* p = head.rlink; p; p = p->rlink) {
    p->llink = p->rlink;
    p->bal = 5;  // consumed
  }
  *headptr = head.rlink;
}

}  // extern "C"
