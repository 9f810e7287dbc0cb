// Inside the pages of a B-tree file: key comparison, search with its
// neighbour walks, the first of equal keys, returning entries, and the
// overflow chains.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"

namespace {

const char kSearch[] = "btsearc";
const char kUtils[] = "btutils";
const char kOvfl[] = "btoverf";

// Binary search of one page: the index of an equal entry (*found 1) or the
// insertion point.
uint32_t PageSearch(BTREE* t, const DBT* key, PAGE* h, int* found) {
  EPG e;
  e.page = h;
  uint32_t base = 0;
  *found = 0;
  for (uint32_t lim = NEXTINDEX(h); lim; lim >>= 1) {
    e.index = (indx_t)(base + (lim >> 1));
    int cmp = __bt_cmp(t, key, &e);
    if (cmp == 0) {
      *found = 1;
      return e.index;
    }
    if (cmp > 0) {
      base = e.index + 1u;
      --lim;
    }
  }
  return base;
}

inline uint32_t WalkLimit(BTREE* t) { return t->bt_mp->npages + 1; }

// True when pg is already on the descent stack: a child pointing back up.
bool Visited(const BTREE* t, pgno_t pg) {
  for (uint32_t i = 0; i < t->bt_sp; i++)
    if (t->bt_stack[i].pgno == pg) return true;
  return false;
}

// The stored key of entry i of h (a leaf's key with its row suffix, or an
// internal page's separator); false for an overflow key.
bool RawKey(BTREE* t, PAGE* h, uint32_t i, const char** p, uint32_t* len) {
  if (ISLEAF(h)) {
    *p = ENTRY(h, i) + t->bt_data_len;
    *len = t->skeylen;
    return true;
  }
  BINTERNAL* bi = (BINTERNAL*)ENTRY(h, i);
  if (bi->flags & P_BIGKEY) return false;
  *p = BI_BYTES(bi);
  *len = bi->ksize;
  return true;
}

// Compares the key parts of two stored keys.  A row suffix is left out:
// entries of equal keys are not kept in row order by every writer.
int CmpRaw(BTREE* t, const char* a, uint32_t alen, const char* b, uint32_t blen) {
  uint32_t n = alen < blen ? alen : blen;
  if (n > t->keylen) n = t->keylen;
  return BT_KCMP(t, a, b, n);
}

constexpr uint32_t BT_BOUNDMAX = 512;

// The separators around the page a descent enters: the parent's entry the
// descent took (low) and the one after it (high).  Copied out of the
// parent, which is released before the child is read.  Trees of keys kept
// on overflow pages are not checked (their separators are not at hand).
struct Bounds {
  char lo[BT_BOUNDMAX];
  char hi[BT_BOUNDMAX];
  uint32_t lolen = 0, hilen = 0;
  bool haslo = false, hashi = false;
};

// Copies separator i of internal page h into buf; false when it cannot be
// held (an overflow key or a long one).
bool CopySeparator(PAGE* h, uint32_t i, char* buf, uint32_t* len) {
  BINTERNAL* bi = (BINTERNAL*)ENTRY(h, i);
  if ((bi->flags & P_BIGKEY) || bi->ksize > BT_BOUNDMAX) return false;
  memcpy(buf, BI_BYTES(bi), bi->ksize);
  *len = bi->ksize;
  return true;
}

// Narrows the bounds to the child at index idx of h.  The leftmost entry of
// the leftmost page on a level holds no key.  The separators of one page
// must ascend: a page whose do not is damage (-1).
int NarrowBounds(BTREE* t, PAGE* h, uint32_t idx, Bounds* b) {
  if (t->bt_bigflags & P_BIGKEY) return 0;
  // An edge entry keeps the bound the page itself was entered with.
  if (idx > 0 || h->prevpg != 0) b->haslo = CopySeparator(h, idx, b->lo, &b->lolen);
  if (idx + 1 < NEXTINDEX(h)) b->hashi = CopySeparator(h, idx + 1, b->hi, &b->hilen);
  if (b->haslo && b->hashi) {
    if (CmpRaw(t, b->lo, b->lolen, b->hi, b->hilen) > 0) return -1;
  }
  return 0;
}

// The page's first and last keys are not below the low separator and its
// last key not above the high one (equal keys may lie on both sides of a
// separator).
// The first entry of the leftmost internal page of a level holds no key.
bool WithinBounds(BTREE* t, PAGE* h, const Bounds& b) {
  uint32_t n = NEXTINDEX(h);
  if (n == 0 || (t->bt_bigflags & P_BIGKEY)) return true;
  bool keyless0 = !ISLEAF(h) && h->prevpg == 0;
  const char* k;
  uint32_t klen;
  if (b.haslo && !keyless0 && RawKey(t, h, 0, &k, &klen) &&
      CmpRaw(t, b.lo, b.lolen, k, klen) > 0)
    return false;
  if (b.hashi && !(keyless0 && n == 1) && RawKey(t, h, n - 1, &k, &klen) &&
      CmpRaw(t, b.hi, b.hilen, k, klen) < 0)
    return false;
  // The last key is not below the low separator either (it is the one
  // key of the leftmost page that can be compared).
  if (b.haslo && !(keyless0 && n == 1) && RawKey(t, h, n - 1, &k, &klen) &&
      CmpRaw(t, b.lo, b.lolen, k, klen) > 0)
    return false;
  return true;
}

// A neighbour walk met a link to a page that is not a readable leaf:
// releases both pages and answers damage.
EPG* DamagedLink(BTREE* t, PAGE* held, PAGE* bad) {
  if (bad) mpool_put(t->bt_mp, bad, 0);
  mpool_put(t->bt_mp, held, 0);
  errno = BT_EINVAL;
  hs_trace_error(kSearch, 4, -1);
  return nullptr;
}

}  // namespace

extern "C" {

int __bt_cmp(BTREE* t, const DBT* k1, EPG* e) {
  PAGE* h = e->page;
  const void* k2;
  size_t k2len;
  bool leaf = ISLEAF(h);
  if (!leaf) {
    if (h->prevpg == 0 && e->index == 0) return 1;
    BINTERNAL* bi = (BINTERNAL*)ENTRY(h, e->index);
    if (bi->flags & P_BIGKEY) {
      size_t sz = 0;
      if (__ovfl_get(t, BI_BYTES(bi), &sz, &t->bt_kbuf, &t->bt_kbufsz) != 0) return -1;
      k2 = t->bt_kbuf;
      k2len = sz;
    } else {
      k2 = BI_BYTES(bi);
      k2len = bi->ksize;
    }
  } else {
    char* ent = ENTRY(h, e->index);
    if (t->bt_bigflags & P_BIGKEY) {
      size_t sz = 0;
      if (__ovfl_get(t, ent + t->bt_data_len, &sz, &t->bt_kbuf, &t->bt_kbufsz) != 0) return -1;
      k2 = t->bt_kbuf;
      k2len = sz < t->keylen ? sz : t->keylen;
    } else {
      k2 = ent + t->bt_data_len;
      k2len = t->keylen;
    }
    if (k1->size != k2len && t->bt_dbp->extended_compare) {
      // The whole stored key, row-number suffix included.
      size_t n = k1->size < t->skeylen ? k1->size : t->skeylen;
      int c = BT_KCMP(t, k1->data, k2, n);
      if (c != 0 || k1->size == n) return c;
      return 1;
    }
  }
  if (k1->size == k2len) return BT_KCMP(t, k1->data, k2, k2len);
  size_t n = k1->size < k2len ? k1->size : k2len;
  int c = BT_KCMP(t, k1->data, k2, n);
  if (c != 0) return c;
  return k1->size < k2len ? -1 : 1;
}

PAGE* __bt_descend(BTREE* t, const DBT* key, int last, uint32_t* idxp, int* foundp) {
  t->bt_sp = 0;
  *idxp = 0;
  *foundp = 0;
  pgno_t pg = t->bt_root;
  // The separators that bound the page being entered (none at the edges).
  Bounds b;
  for (;;) {
    PAGE* h = (PAGE*)mpool_get(t->bt_mp, pg, 0);
    if (!h) {
      hs_trace_error(kSearch, 1, -1);
      return nullptr;
    }
    uint32_t type = h->flags & P_TYPE;
    bool leaf = ISLEAF(h);
    uint32_t n = NEXTINDEX(h);
    // The page must be a tree page, not met before on this way down, and
    // hold only keys between its parent's separators.
    if ((!leaf && (type != P_BINTERNAL || n == 0 || t->bt_sp >= 64)) || Visited(t, pg) ||
        !WithinBounds(t, h, b)) {
      mpool_put(t->bt_mp, h, 0);
      errno = BT_EINVAL;
      hs_trace_error(kSearch, 2, -1);
      return nullptr;
    }
    int found = 0;
    uint32_t idx = 0;
    if (key)
      idx = PageSearch(t, key, h, &found);
    else if (last && n > 0)
      idx = n - 1;
    if (leaf) {
      *idxp = idx;
      *foundp = found;
      return h;
    }
    if (key && !found) idx = idx == 0 ? 0 : idx - 1;
    if (__bt_push(t, pg, (indx_t)idx) != 0) {
      mpool_put(t->bt_mp, h, 0);
      return nullptr;
    }
    pgno_t child = ((BINTERNAL*)ENTRY(h, idx))->pgno;
    int brc = NarrowBounds(t, h, idx, &b);
    mpool_put(t->bt_mp, h, 0);
    if (brc != 0 || child == 0 || child == pg) {
      errno = BT_EINVAL;
      hs_trace_error(kSearch, 3, -1);
      return nullptr;
    }
    pg = child;
  }
}

EPG* __bt_search(BTREE* t, const DBT* key, int* exactp) {
  *exactp = 0;
  uint32_t idx;
  int found;
  PAGE* h = __bt_descend(t, key, 0, &idx, &found);
  if (!h) return nullptr;
  t->bt_cur.page = h;
  if (found) {
    *exactp = 1;
    t->bt_cur.page = h;
    t->bt_cur.index = (indx_t)idx;
    return &t->bt_cur;
  }
  // Not on this leaf: look at the neighbours, skipping empty leaves.
  PAGE* rp = h;  // the page of the result, pinned
  uint32_t ri = idx;
  bool moved = false;
  uint32_t n = NEXTINDEX(h);
  if (idx == 0) {
    pgno_t next = h->prevpg;
    uint32_t steps = 0;
    while (next != 0 && next != rp->pgno && ++steps <= WalkLimit(t)) {
      PAGE* l = (PAGE*)mpool_get(t->bt_mp, next, 0);
      if (!l || !ISLEAF(l)) return DamagedLink(t, rp, l);
      uint32_t ln = NEXTINDEX(l);
      if (ln == 0) {
        next = l->prevpg;
        mpool_put(t->bt_mp, l, 0);
        continue;
      }
      EPG e{l, (indx_t)(ln - 1)};
      int c = __bt_cmp(t, key, &e);
      if (c > 0) {
        mpool_put(t->bt_mp, l, 0);
        break;
      }
      // Move there.
      mpool_put(t->bt_mp, rp, 0);
      rp = l;
      moved = true;
      if (c == 0) {
        ri = ln - 1;
        *exactp = 1;
        break;
      }
      uint32_t b = PageSearch(t, key, l, &found);
      if (found) {
        ri = b;
        *exactp = 1;
        break;
      }
      ri = b;
      if (b > 0) break;
      next = l->prevpg;
    }
  }
  if (!moved && idx == n) {
    pgno_t next = h->nextpg;
    uint32_t steps = 0;
    while (next != 0 && next != rp->pgno && ++steps <= WalkLimit(t)) {
      PAGE* r = (PAGE*)mpool_get(t->bt_mp, next, 0);
      if (!r || !ISLEAF(r)) return DamagedLink(t, rp, r);
      uint32_t rn = NEXTINDEX(r);
      if (rn == 0) {
        next = r->nextpg;
        mpool_put(t->bt_mp, r, 0);
        continue;
      }
      EPG e{r, 0};
      int c = __bt_cmp(t, key, &e);
      if (c < 0) {
        mpool_put(t->bt_mp, r, 0);
        break;
      }
      mpool_put(t->bt_mp, rp, 0);
      rp = r;
      if (c == 0) {
        ri = 0;
        *exactp = 1;
        break;
      }
      uint32_t b = PageSearch(t, key, r, &found);
      ri = b;
      if (found) {
        *exactp = 1;
        break;
      }
      if (b < rn) break;
      next = r->nextpg;
    }
  }
  mpool_pin_page(t->bt_mp, rp);
  t->bt_cur.page = rp;
  t->bt_cur.index = (indx_t)ri;
  return &t->bt_cur;
}

// True when the position is the cursor's entry marked deleted.
static bool IsDeletedCursor(BTREE* t, PAGE* h, uint32_t idx) {
  return F_ISSET(t, B_DELCRSR) && t->bt_bcursor.pgno == h->pgno && t->bt_bcursor.index == idx;
}

// __bt_cmp of a key with entry i of leaf h, for a tree whose keys lie in
// the leaves (not on overflow pages) compared without their row suffix.
static inline int LeafCmp(BTREE* t, const DBT* key, PAGE* h, int64_t i) {
  const char* k2 = ENTRY(h, (uint32_t)i) + t->bt_data_len;
  const size_t k2len = t->keylen;
  if (key->size == k2len) return BT_KCMP(t, key->data, k2, k2len);
  const size_t n = key->size < k2len ? key->size : k2len;
  const int c = BT_KCMP(t, key->data, k2, n);
  if (c != 0) return c;
  return key->size < k2len ? -1 : 1;
}

// Halves the bracket lo < *hi of leaf h's entries (lo before the key, *hi
// not, *hicmp its comparison) down to the first entry not before the key.
static void Halve(BTREE* t, const DBT* key, PAGE* h, int64_t lo, int64_t* hi, int* hicmp) {
  while (lo + 1 < *hi) {
    const int64_t mid = lo + (*hi - lo) / 2;
    const int c = LeafCmp(t, key, h, mid);
    if (c > 0) {
      lo = mid;
    } else {
      *hi = mid;
      *hicmp = c;
    }
  }
}

// The cursor on entry idx of pooled leaf pg, pinned (found in the pool,
// not read; the page the caller holds pinned, t->bt_pinned, as it is);
// *exactp whether that entry is the key (hicmp its comparison).
static EPG* PinAt(BTREE* t, pgno_t pg, int64_t idx, int hicmp, int* exactp) {
  PAGE* h = t->bt_pinned && t->bt_pinned->pgno == pg ? t->bt_pinned : (PAGE*)mpool_get(t->bt_mp, pg, 0);
  if (!h) return nullptr;
  *exactp = hicmp == 0;
  t->bt_cur.page = h;
  t->bt_cur.index = (indx_t)idx;
  return &t->bt_cur;
}

// __bt_first_in for a key after the last key of leaf h (in the pool,
// ordered, not pinned): the answer lies in the leaf that follows h when
// that leaf is in the pool, found in order, linked back to h, holds no key
// before h's last one, and its last key is not before the key: the keys
// before the answer then all lie in h or in it.  Null, with nothing
// pinned, otherwise (the caller descends).
static EPG* FirstInNext(BTREE* t, const DBT* key, PAGE* h, int* exactp) {
  const pgno_t pg = h->nextpg;
  const uint32_t hn = NEXTINDEX(h);
  if (pg == 0 || pg == h->pgno || hn == 0) return nullptr;
  PAGE* r = (PAGE*)mpool_look(t->bt_mp, pg);
  if (!r || !mpool_ordered(t->bt_mp, r) || !ISLEAF(r) || r->prevpg != h->pgno) return nullptr;
  const uint32_t rn = NEXTINDEX(r);
  if (rn == 0) return nullptr;
  if (BT_KCMP(t, ENTRY(h, hn - 1) + t->bt_data_len, ENTRY(r, 0) + t->bt_data_len, t->keylen) > 0)
    return nullptr;
  // The first entry not before the key: lo before it, hi not (hicmp its
  // comparison).
  int c = LeafCmp(t, key, r, (int64_t)rn - 1);
  if (c > 0) return nullptr;
  int64_t hi = (int64_t)rn - 1;
  int hicmp = c;
  Halve(t, key, r, -1, &hi, &hicmp);
  return PinAt(t, pg, hi, hicmp, exactp);
}

// __bt_first_in for a key not after the first key of leaf h (in the pool,
// ordered, not pinned; hicmp the key's comparison with that entry): the
// answer is that entry when the leaf before h is in the pool, found in
// order, linked to h, and its last key is before the key: no leaf before
// h then holds a key not before it.  Null, with nothing pinned, otherwise
// (the caller descends).  Ascending keys meet this after a range read
// that stepped onto the next leaf's first entry, and asked for its key.
static EPG* FirstInPrev(BTREE* t, const DBT* key, PAGE* h, int hicmp, int* exactp) {
  const pgno_t pg = h->prevpg;
  if (pg == 0 || pg == h->pgno) return nullptr;
  PAGE* l = (PAGE*)mpool_look(t->bt_mp, pg);
  if (!l || !mpool_ordered(t->bt_mp, l) || !ISLEAF(l) || l->nextpg != h->pgno) return nullptr;
  const uint32_t ln = NEXTINDEX(l);
  if (ln == 0 || LeafCmp(t, key, l, (int64_t)ln - 1) <= 0) return nullptr;
  return PinAt(t, h->pgno, 0, hicmp, exactp);
}

EPG* __bt_first_in(BTREE* t, const DBT* key, pgno_t pg, uint32_t near, int* exactp) {
  *exactp = 0;
  // Keys kept on overflow pages, keys compared with their row suffix (equal
  // keys stand in any row order) and a cursor entry marked deleted take
  // the descent.
  if (t->bt_openmode != BT_OM_READ || (t->bt_bigflags & P_BIGKEY) || t->bt_dbp->extended_compare ||
      F_ISSET(t, B_DELCRSR) || pg == 0)
    return nullptr;
  // The cursor's leaf, when the caller holds it pinned (t->bt_pinned), is
  // neither looked up nor pinned again.
  PAGE* h = t->bt_pinned && t->bt_pinned->pgno == pg ? t->bt_pinned : (PAGE*)mpool_look(t->bt_mp, pg);
  if (!h || !mpool_ordered(t->bt_mp, h) || !ISLEAF(h) || NEXTINDEX(h) < 2) return nullptr;
  const int64_t n = NEXTINDEX(h);
  // The answer is the first entry not before the key, and it must lie
  // after entry 0 (an earlier leaf may hold the key or keys before it),
  // unless the leaf before ends below the key (FirstInPrev), and not after
  // entry n - 1 (else it is looked for in the leaf after, FirstInNext).  The search starts at `near` (the cursor's
  // entry, where ascending keys go on and repeated ones stay) and its
  // neighbour on the key's side; a key further on is tested against the
  // leaf's edge on that side, then bracketed by steps of 2, 4, 8, ... and
  // the bracket halved: a key a few entries on takes a few comparisons, not
  // a search of the leaf, and a key off the leaf three.
  // lo is an entry before the key (-1: none known), hi one not before it
  // (n: none known); hicmp the comparison with hi.
  int64_t lo = -1, hi = n;
  int hicmp = 1;
  auto cmp = [&](int64_t i) { return LeafCmp(t, key, h, i); };
  const int64_t p = near < (uint32_t)n ? (int64_t)near : n - 1;
  int c = cmp(p);
  if (c > 0) {
    lo = p;
    if (p + 1 < n) {
      c = cmp(p + 1);
      if (c <= 0) {
        hi = p + 1;
        hicmp = c;
      } else {
        lo = p + 1;
      }
    }
    if (hi == n) {
      if (lo == n - 1) return FirstInNext(t, key, h, exactp);  // after the leaf's last key
      c = cmp(n - 1);
      if (c > 0) return FirstInNext(t, key, h, exactp);
      hi = n - 1;
      hicmp = c;
      for (int64_t step = 2; lo + step < hi; step *= 2) {
        c = cmp(lo + step);
        if (c <= 0) {
          hi = lo + step;
          hicmp = c;
          break;
        }
        lo += step;
      }
    }
  } else {
    hi = p;
    hicmp = c;
    if (p > 0) {
      c = cmp(p - 1);
      if (c > 0) {
        lo = p - 1;
      } else {
        hi = p - 1;
        hicmp = c;
      }
    }
    if (lo < 0) {
      if (hi > 0) {
        c = cmp(0);
        if (c <= 0) {
          hi = 0;
          hicmp = c;
        }
      }
      if (hi == 0) return FirstInPrev(t, key, h, hicmp, exactp);  // not after the leaf's first key
      lo = 0;
      for (int64_t step = 2; hi - step > lo; step *= 2) {
        c = cmp(hi - step);
        if (c > 0) {
          lo = hi - step;
          break;
        }
        hi -= step;
        hicmp = c;
      }
    }
  }
  Halve(t, key, h, lo, &hi, &hicmp);
  return PinAt(t, pg, hi, hicmp, exactp);
}

EPG* __bt_first(BTREE* t, const DBT* key, int* exactp) {
  EPG* e = __bt_search(t, key, exactp);
  if (!e || !*exactp) return e;
  PAGE* h = e->page;
  uint32_t idx = e->index;
  // Step back over the equal entries before this one.
  uint32_t steps = 0;
  for (;;) {
    if (idx > 0) {
      EPG p{h, (indx_t)(idx - 1)};
      if (__bt_cmp(t, key, &p) != 0) break;
      idx--;
      continue;
    }
    pgno_t prev = h->prevpg;
    PAGE* l = nullptr;
    while (prev != 0 && prev != h->pgno && ++steps <= WalkLimit(t)) {
      l = (PAGE*)mpool_get(t->bt_mp, prev, 0);
      if (!l) break;
      if (!ISLEAF(l)) {
        mpool_put(t->bt_mp, l, 0);
        l = nullptr;
        break;
      }
      if (NEXTINDEX(l) > 0) break;
      prev = l->prevpg;
      mpool_put(t->bt_mp, l, 0);
      l = nullptr;
    }
    if (!l) break;
    EPG p{l, (indx_t)(NEXTINDEX(l) - 1)};
    if (__bt_cmp(t, key, &p) != 0) {
      mpool_put(t->bt_mp, l, 0);
      break;
    }
    mpool_put(t->bt_mp, h, 0);
    h = l;
    idx = NEXTINDEX(l) - 1;
  }
  if (IsDeletedCursor(t, h, idx)) {
    // The only equal entry met is the deleted one: try the one after it.
    uint32_t j = idx + 1;
    PAGE* p = h;
    uint32_t s2 = 0;
    while (j >= NEXTINDEX(p)) {
      pgno_t next = p->nextpg;
      if (next == 0 || next == p->pgno || ++s2 > WalkLimit(t)) {
        p = nullptr;
        break;
      }
      PAGE* r = (PAGE*)mpool_get(t->bt_mp, next, 0);
      if (!r || !ISLEAF(r)) {
        if (r) mpool_put(t->bt_mp, r, 0);
        p = nullptr;
        break;
      }
      if (p != h) mpool_put(t->bt_mp, p, 0);
      p = r;
      j = 0;
    }
    *exactp = 0;
    if (p) {
      EPG q{p, (indx_t)j};
      if (__bt_cmp(t, key, &q) == 0) {
        if (p != h) mpool_put(t->bt_mp, h, 0);
        mpool_pin_page(t->bt_mp, p);
        t->bt_cur.page = p;
        t->bt_cur.index = (indx_t)j;
        *exactp = 1;
        return &t->bt_cur;
      }
      if (p != h) mpool_put(t->bt_mp, p, 0);
    }
  }
  mpool_pin_page(t->bt_mp, h);
  t->bt_cur.page = h;
  t->bt_cur.index = (indx_t)idx;
  return &t->bt_cur;
}

int __bt_ret(BTREE* t, EPG* e, DBT* key, DBT* data) {
  char* ent = ENTRY(e->page, e->index);
  if (data) {
    if (t->bt_bigflags & P_BIGDATA) {
      size_t sz = 0;
      if (__ovfl_get(t, ent, &sz, &t->bt_dbuf, &t->bt_dbufsz) != 0)
        return hs_trace_error(kUtils, 1, -1);
      data->data = t->bt_dbuf;
      data->size = sz;
    } else {
      data->data = ent;
      data->size = t->bt_data_len;
    }
  }
  if (key) {
    if (t->bt_bigflags & P_BIGKEY) {
      size_t sz = 0;
      if (__ovfl_get(t, ent + t->bt_data_len, &sz, &t->bt_kbuf, &t->bt_kbufsz) != 0)
        return hs_trace_error(kUtils, 2, -1);
      key->data = t->bt_kbuf;
      key->size = t->keylen;
    } else {
      key->data = ent + t->bt_data_len;
      key->size = t->keylen;
    }
  }
  return 0;
}

int __ovfl_put(BTREE* t, const DBT* dbt, pgno_t* pg) {
  uint32_t room = t->bt_psize - BT_PAGEHDR;
  const char* p = (const char*)dbt->data;
  size_t left = dbt->size;
  PAGE* last = nullptr;
  pgno_t first = 0;
  while (left > 0 || !last) {
    pgno_t npg;
    PAGE* h = __bt_new(t, &npg);
    if (!h) {
      if (last) mpool_put(t->bt_mp, last, MPOOL_DIRTY);
      return hs_trace_error(kOvfl, 1, -1);
    }
    h->pgno = npg;
    h->prevpg = h->nextpg = 0;
    h->flags = P_OVERFLOW;
    h->lower = h->upper = 0;
    size_t n = left < room ? left : room;
    memcpy((char*)h + BT_PAGEHDR, p, n);
    p += n;
    left -= n;
    if (last) {
      last->nextpg = npg;
      mpool_put(t->bt_mp, last, MPOOL_DIRTY);
    } else {
      first = npg;
    }
    last = h;
    if (left == 0) break;
  }
  mpool_put(t->bt_mp, last, MPOOL_DIRTY);
  *pg = first;
  return 0;
}

int __ovfl_get(BTREE* t, const void* ref, size_t* ssz, char** buf, size_t* bufsz) {
  STOREKEY sk;
  memcpy(&sk, ref, sizeof sk);
  if (sk.size > (uint64_t)t->bt_mp->npages * t->bt_psize) return hs_trace_error(kOvfl, 2, -1);
  if (*bufsz < sk.size) {
    char* nb = (char*)realloc(*buf, sk.size);
    if (!nb) return hs_trace_error(kOvfl, 3, -1);
    *buf = nb;
    *bufsz = sk.size;
  }
  uint32_t room = t->bt_psize - BT_PAGEHDR;
  size_t left = sk.size;
  char* out = *buf;
  pgno_t pg = sk.pgno;
  while (left > 0) {
    if (pg == 0) return hs_trace_error(kOvfl, 4, -1);
    PAGE* h = (PAGE*)mpool_get(t->bt_mp, pg, 0);
    if (!h) return hs_trace_error(kOvfl, 5, -1);
    size_t n = left < room ? left : room;
    memcpy(out, (char*)h + BT_PAGEHDR, n);
    out += n;
    left -= n;
    pg = h->nextpg;
    mpool_put(t->bt_mp, h, 0);
  }
  *ssz = sk.size;
  return 0;
}

int __ovfl_delete(BTREE* t, const void* ref) {
  STOREKEY sk;
  memcpy(&sk, ref, sizeof sk);
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, sk.pgno, 0);
  if (!h) return hs_trace_error(kOvfl, 6, -1);
  if (h->flags & P_PRESERVE) {
    mpool_put(t->bt_mp, h, 0);
    return 0;
  }
  uint32_t room = t->bt_psize - BT_PAGEHDR;
  size_t left = sk.size;
  for (;;) {
    pgno_t next = h->nextpg;
    __bt_free(t, h);
    left = left > room ? left - room : 0;
    if (left == 0 || next == 0) break;
    h = (PAGE*)mpool_get(t->bt_mp, next, 0);
    if (!h) return hs_trace_error(kOvfl, 7, -1);
  }
  return 0;
}

}  // extern "C"
