// Threaded AVL tree: insert, find, remove, in-order walks and conversion
// into a linked list.
#include <cstdint>
#include <cstdio>  // FILE, for hs.h
#include <cstring>
#include <sys/types.h>  // ssize_t, for hs.h

#include "hs.h"
#include "zavl.h"

namespace {

// The descent stack: more than the height of any AVL tree that fits in
// memory, so running out of it means a damaged tree.
constexpr int kMaxDepth = 90;

inline bool IsThread(zavlP link) { return ((uintptr_t)link & 1) != 0; }
inline zavlP Thread(zavlP node) { return (zavlP)((uintptr_t)node | 1); }
inline zavlP Target(zavlP link) { return (zavlP)((uintptr_t)link & ~(uintptr_t)1); }
// Side 0 is the left link, 1 the right link.
inline zavlP& Link(zavlP p, int side) { return side ? p->rlink : p->llink; }
inline int16_t Lean(int side) { return side ? 1 : -1; }

void Assertion(const char* stem, int line) {
  hsprint("Assertion failed in module %s line=%d\n", stem, line);
}

// Lifts q's child on `side` above q and returns it.  When the child has no
// subtree on the other side, q's link becomes a thread to the child.
zavlP Rotate(zavlP q, int side) {
  const zavlP a = Link(q, side);
  const zavlP inner = Link(a, !side);
  Link(q, side) = IsThread(inner) ? Thread(a) : inner;
  Link(a, !side) = q;
  return a;
}

// Restores the balance of q, whose `side` is two levels higher than the
// other, and returns the new root of the subtree.  *shorter tells whether
// the subtree lost a level in the rotation.
zavlP Rebalance(zavlP q, int side, bool* shorter) {
  const zavlP a = Link(q, side);
  const int16_t s = Lean(side);
  if (a->bal == -s) {
    const zavlP b = Link(a, !side);
    Link(q, side) = Rotate(a, !side);
    Rotate(q, side);
    q->bal = b->bal == s ? (int16_t)-s : 0;
    a->bal = b->bal == -s ? s : 0;
    b->bal = 0;
    *shorter = true;
    return b;
  }
  Rotate(q, side);
  if (a->bal == 0) {  // only after a removal
    q->bal = s;
    a->bal = (int16_t)-s;
    *shorter = false;
  } else {
    q->bal = a->bal = 0;
    *shorter = true;
  }
  return a;
}

inline const char* KeyOf(const void* node, int off) { return (const char*)node + off; }

// Compare of sort-key builder keys.
struct SkbCompare {
  skb_key_t* skb;
  int n;
  int operator()(const char* key, const char* nodekey) const {
    return skb->mt.cmp(key, nodekey, (size_t)(n < 0 ? 0 : n));
  }
};

// Compare of arrays of unsigned 32-bit integers.
struct UintaCompare {
  int n;
  int operator()(const char* key, const char* nodekey) const {
    for (int i = 0; i < n; i++) {
      uint32_t a, b;
      memcpy(&a, key + 4 * (size_t)i, sizeof a);
      memcpy(&b, nodekey + 4 * (size_t)i, sizeof b);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  }
};

template <class Cmp>
zavlP Add(zavlP* headptr, zavlP now, int off, Cmp cmp) {
  if (!*headptr) {
    now->llink = now->rlink = Thread(nullptr);
    now->bal = 0;
    *headptr = now;
    return now;
  }
  zavlP path[kMaxDepth];
  unsigned char dir[kMaxDepth];
  int depth = 0;
  const char* key = KeyOf(now, off);
  zavlP p = *headptr;
  for (;;) {
    const int c = cmp(key, KeyOf(p, off));
    if (c == 0) return p;
    if (depth == kMaxDepth) {
      Assertion("zavladd", __LINE__);
      return nullptr;
    }
    const int side = c > 0;
    path[depth] = p;
    dir[depth++] = (unsigned char)side;
    const zavlP next = Link(p, side);
    if (IsThread(next)) break;
    p = next;
  }
  // A new leaf on that side of p: it inherits p's thread on that side and
  // threads back to p on the other.
  const int side = dir[depth - 1];
  Link(now, side) = Link(p, side);
  Link(now, !side) = Thread(p);
  now->bal = 0;
  Link(p, side) = now;

  for (int i = depth - 1; i >= 0; i--) {
    const zavlP q = path[i];
    const int16_t s = Lean(dir[i]);
    if (q->bal == 0) {
      q->bal = s;  // grew; go on upward
      continue;
    }
    if (q->bal == -s) {
      q->bal = 0;  // the lighter side caught up
      break;
    }
    bool shorter;
    const zavlP sub = Rebalance(q, dir[i], &shorter);
    if (i == 0)
      *headptr = sub;
    else
      Link(path[i - 1], dir[i - 1]) = sub;
    break;
  }
  return now;
}

template <class Cmp>
zavlP Find(zavlP root, const void* nowKey, int off, Cmp cmp) {
  zavlP p = root;
  while (p) {
    const int c = cmp((const char*)nowKey, KeyOf(p, off));
    if (c == 0) return p;
    const zavlP next = Link(p, c > 0);
    if (IsThread(next)) return nullptr;
    p = next;
  }
  return nullptr;
}

// The node at the end of p's subtree on `side` (p itself when it has no
// child there).
zavlP Extreme(zavlP p, int side) {
  while (!IsThread(Link(p, side))) p = Link(p, side);
  return p;
}

template <class Cmp>
zavlP Rem(zavlP* headptr, const void* nowKey, int off, Cmp cmp) {
  zavlP path[kMaxDepth];
  unsigned char dir[kMaxDepth];
  int depth = 0;
  zavlP p = *headptr;
  if (!p) return nullptr;
  for (;;) {
    const int c = cmp((const char*)nowKey, KeyOf(p, off));
    if (c == 0) break;
    const int side = c > 0;
    const zavlP next = Link(p, side);
    if (IsThread(next)) return nullptr;
    if (depth == kMaxDepth) {
      Assertion("zavlrem", __LINE__);
      return nullptr;
    }
    path[depth] = p;
    dir[depth++] = (unsigned char)side;
    p = next;
  }
  // Hangs `sub` where the node of stack level `level` hangs.
  auto attach = [&](int level, zavlP sub) {
    if (level == 0)
      *headptr = sub;
    else
      Link(path[level - 1], dir[level - 1]) = sub;
  };

  const bool hasleft = !IsThread(p->llink), hasright = !IsThread(p->rlink);
  if (!hasleft && !hasright) {
    // A leaf: its parent inherits the leaf's thread on that side.
    if (depth == 0)
      *headptr = nullptr;
    else
      Link(path[depth - 1], dir[depth - 1]) = Link(p, dir[depth - 1]);
  } else if (!hasleft || !hasright) {
    // One child takes p's place; the node that threaded to p from inside
    // the child's subtree now threads to p's neighbour.
    const int side = hasright;
    const zavlP child = Link(p, side);
    const zavlP t = Extreme(child, !side);
    if (Target(Link(t, !side)) != p) Assertion("zavlrem", __LINE__);
    Link(t, !side) = Link(p, !side);
    attach(depth, child);
  } else {
    // Two children: p's in-order neighbour from its heavier side takes
    // p's place, links and balance.
    const int side = p->bal > 0;  // successor from the right, else predecessor
    if (depth + 1 >= kMaxDepth) {
      Assertion("zavlrem", __LINE__);
      return nullptr;
    }
    const int k = depth;
    path[depth] = p;
    dir[depth++] = (unsigned char)side;
    const zavlP child = Link(p, side);
    zavlP nb = child;
    if (!IsThread(Link(child, !side))) {
      do {
        if (depth == kMaxDepth) {
          Assertion("zavlrem", __LINE__);
          return nullptr;
        }
        path[depth] = nb;
        dir[depth++] = (unsigned char)!side;
        nb = Link(nb, !side);
      } while (!IsThread(Link(nb, !side)));
      // Unlink nb from its parent, which then threads to nb (nb will
      // stand right before it in order).
      const zavlP np = path[depth - 1];
      Link(np, !side) = IsThread(Link(nb, side)) ? Thread(nb) : Link(nb, side);
      Link(nb, side) = Link(p, side);
    }
    if (Target(Link(nb, !side)) != p) Assertion("zavlrem", __LINE__);
    Link(nb, !side) = Link(p, !side);
    const zavlP t = Extreme(Link(p, !side), side);
    if (Target(Link(t, side)) != p) Assertion("zavlrem", __LINE__);
    Link(t, side) = Thread(nb);
    nb->bal = p->bal;
    attach(k, nb);
    path[k] = nb;
  }

  // Back up the stack: each level lost height on the side recorded.
  for (int i = depth - 1; i >= 0; i--) {
    const zavlP q = path[i];
    const int16_t s = Lean(dir[i]);
    if (q->bal == s) {
      q->bal = 0;  // lower by one; go on upward
      continue;
    }
    if (q->bal == 0) {
      q->bal = (int16_t)-s;  // same height
      break;
    }
    bool shorter;
    const zavlP sub = Rebalance(q, !dir[i], &shorter);
    attach(i, sub);
    if (!shorter) break;
  }
  return p;
}

}  // namespace

extern "C" {

zavlP zavl_add_skb(zavlP* headptr, zavlP now, int off, skb_key_t* skbkey, int n) {
  return Add(headptr, now, off, SkbCompare{skbkey, n});
}

zavlP zavl_add_uinta(zavlP* headptr, zavlP now, int off, int n) {
  return Add(headptr, now, off, UintaCompare{n});
}

zavlP zavl_find_skb(zavlP root, const void* nowKey, int off, skb_key_t* skbkey, int n) {
  return Find(root, nowKey, off, SkbCompare{skbkey, n});
}

zavlP zavl_find_uinta(zavlP root, const void* nowKey, int off, int n) {
  return Find(root, nowKey, off, UintaCompare{n});
}

zavlP zavl_rem_skb(zavlP* headptr, const void* nowKey, int off, skb_key_t* skbkey, int n) {
  return Rem(headptr, nowKey, off, SkbCompare{skbkey, n});
}

zavlP zavl_rem_uinta(zavlP* headptr, const void* nowKey, int off, int n) {
  return Rem(headptr, nowKey, off, UintaCompare{n});
}

zavlP zavl_first_node(zavlP root) { return root ? Extreme(root, 0) : nullptr; }

zavlP zavl_last_node(zavlP root) { return root ? Extreme(root, 1) : nullptr; }

zavlP zavl_next_node(zavlP node) {
  if (!node) return nullptr;
  return IsThread(node->rlink) ? Target(node->rlink) : Extreme(node->rlink, 0);
}

zavlP zavl_prev_node(zavlP node) {
  if (!node) return nullptr;
  return IsThread(node->llink) ? Target(node->llink) : Extreme(node->llink, 1);
}

zavlP zavl2list(zavlP root) {
  const zavlP first = zavl_first_node(root);
  zavlP prev = nullptr;
  for (zavlP p = first; p;) {
    const zavlP next = zavl_next_node(p);  // before p's links change
    p->llink = Thread(prev);
    p->rlink = Thread(next);
    prev = p;
    p = next;
  }
  return first;
}

}  // extern "C"
