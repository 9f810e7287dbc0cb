// Deleting from a B-tree (by key, at the cursor), removing one entry, the
// sequential cursor with its re-establishment after a reread, and get.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"

namespace {

const char kDel[] = "btdelet";
const char kSeq[] = "btseq";
const char kGet[] = "btget";

inline uint32_t WalkLimit(BTREE* t) { return t->bt_mp->npages + 1; }

inline bool OnCursor(BTREE* t, PAGE* h, uint32_t idx) {
  return F_ISSET(t, B_SEQINIT) && !t->crsr_after && t->bt_bcursor.pgno == h->pgno &&
         t->bt_bcursor.index == idx;
}

// The key part of leaf entry i; null when the tree keeps its keys on
// overflow pages (they are not compared here).
const char* LeafKey(BTREE* t, PAGE* h, uint32_t i) {
  if (t->bt_bigflags & P_BIGKEY) return nullptr;
  return ENTRY(h, i) + t->bt_data_len;
}

// The keys of a leaf do not descend.  Equal keys may stand in any row
// order, so the row suffix is left out.
bool LeafInOrder(BTREE* t, PAGE* h) {
  uint32_t n = NEXTINDEX(h);
  for (uint32_t i = 1; i < n; i++) {
    const char* a = LeafKey(t, h, i - 1);
    if (!a) return true;
    if (BT_KCMP(t, a, LeafKey(t, h, i), t->keylen) > 0) return false;
  }
  return true;
}

// LeafInOrder once for each reading of the page: a positioning on a leaf
// whose order was already found (and that has not changed since) does not
// compare its keys again.
bool LeafChecked(BTREE* t, PAGE* h) {
  if (mpool_ordered(t->bt_mp, h)) return true;
  if (!LeafInOrder(t, h)) return false;
  mpool_setordered(t->bt_mp, h);
  return true;
}

// Leaf p, entered from leaf h in the walk's direction, holds no key on
// h's side of h's edge key.
bool FollowsInOrder(BTREE* t, PAGE* h, PAGE* p, bool right) {
  uint32_t hn = NEXTINDEX(h), pn = NEXTINDEX(p);
  if (hn == 0 || pn == 0) return true;
  const char* edge = LeafKey(t, h, right ? hn - 1 : 0);
  const char* first = LeafKey(t, p, right ? 0 : pn - 1);
  if (!edge || !first) return true;
  int c = BT_KCMP(t, edge, first, t->keylen);
  return right ? c <= 0 : c >= 0;
}

// A link of 0 ends the level: the page holding it must be the tree's
// first (or last) leaf, the one the edge descent reaches.
bool IsEdgeLeaf(BTREE* t, pgno_t pg, bool right) {
  uint32_t idx;
  int found;
  PAGE* e = __bt_descend(t, nullptr, right ? 1 : 0, &idx, &found);
  if (!e) return false;
  bool same = e->pgno == pg;
  mpool_put(t->bt_mp, e, 0);
  return same;
}

// The next non-empty leaf to the right (or left) of h, pinned in *out: 0,
// else 1 at the end of the level, -1 when the chain is damaged.  Each step
// must reach a readable leaf linked back to the page it came from, in key
// order after h, and a level ends only at the leaf the edge descent
// reaches.  h stays pinned.
int NextLeaf(BTREE* t, PAGE* h, bool right, PAGE** out) {
  *out = nullptr;
  pgno_t from = h->pgno;
  pgno_t pg = right ? h->nextpg : h->prevpg;
  uint32_t steps = 0;
  for (;;) {
    if (pg == 0) {
      if (IsEdgeLeaf(t, from, right)) return 1;
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 30, -1);
    }
    if (pg == from || ++steps > WalkLimit(t)) {
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 31, -1);
    }
    PAGE* p = (PAGE*)mpool_get(t->bt_mp, pg, 0);
    if (!p) {
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 32, -1);
    }
    if (!ISLEAF(p) || (right ? p->prevpg : p->nextpg) != from || !LeafChecked(t, p) ||
        !FollowsInOrder(t, h, p, right)) {
      mpool_put(t->bt_mp, p, 0);
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 33, -1);
    }
    if (NEXTINDEX(p) > 0) {
      *out = p;
      return 0;
    }
    from = pg;
    pg = right ? p->nextpg : p->prevpg;
    mpool_put(t->bt_mp, p, 0);
  }
}

// Descends to the first (or last) leaf and passes empty leaves; 1 when the
// tree has no entry.
int EdgeLeaf(BTREE* t, bool first, EPG* out) {
  uint32_t idx;
  int found;
  PAGE* h = __bt_descend(t, nullptr, first ? 0 : 1, &idx, &found);
  if (!h) return hs_trace_error(kSeq, 1, -1);
  if (!LeafChecked(t, h)) {
    mpool_put(t->bt_mp, h, 0);
    errno = BT_EINVAL;
    return hs_trace_error(kSeq, 2, -1);
  }
  if (NEXTINDEX(h) == 0) {
    PAGE* p;
    int rc = NextLeaf(t, h, first, &p);
    mpool_put(t->bt_mp, h, 0);
    if (rc != 0) return rc;
    h = p;
  }
  out->page = h;
  out->index = (indx_t)(first ? 0 : NEXTINDEX(h) - 1);
  return 0;
}

// Positioning modes: 1 (at the key), 3 (first), 6 (last).  `held`: the
// cursor's leaf, left pinned by the call before (HeldForStep; mode 1
// only), in t->bt_pinned; it stays pinned only as the answer's page.
int SeqSet(BTREE* t, const DBT* key, uint32_t mode, EPG* ep, int32_t* exact, PAGE* held) {
  if (F_ISSET(t, B_DELCRSR) && __bt_crsrdel(t, &t->bt_bcursor) != 0)
    return hs_trace_error(kSeq, 4, -1);
  t->crsr_after = 0;
  if (mode == R_CURSOR) {
    if (!key || !key->data || key->size == 0) {
      if (held) mpool_put(t->bt_mp, held, 0);
      t->bt_pinned = nullptr;
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 5, -1);
    }
    int ex = 0;
    // Keys asked for in ascending order mostly lie in the leaf the cursor
    // was left on: no descent from the root for them.
    EPG* e = nullptr;
    if (F_ISSET(t, B_SEQINIT) && !F_ISSET(t, B_REREAD) && t->bt_seqroot == t->bt_root &&
        t->bt_seqpool == t->bt_poolno)
      e = __bt_first_in(t, key, t->bt_bcursor.pgno, t->bt_bcursor.index, &ex);
    if (held && (!e || e->page != held)) mpool_put(t->bt_mp, held, 0);
    t->bt_pinned = nullptr;
    if (!e) e = __bt_first(t, key, &ex);
    if (!e) return -1;
    if (exact) *exact = ex;
    PAGE* h = e->page;
    uint32_t idx = e->index;
    if (!LeafChecked(t, h)) {
      mpool_put(t->bt_mp, h, 0);
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 3, -1);
    }
    if (idx >= NEXTINDEX(h)) {
      PAGE* p;
      int rc = NextLeaf(t, h, true, &p);
      mpool_put(t->bt_mp, h, 0);
      if (rc != 0) return rc;
      h = p;
      idx = 0;
    }
    ep->page = h;
    ep->index = (indx_t)idx;
    return 0;
  }
  return EdgeLeaf(t, mode == R_FIRST, ep);
}

// Advancing modes 7 and 9 from the cursor; `held` is the cursor's page
// when the call before left it pinned (else null: it is asked for).
int SeqAdv(BTREE* t, uint32_t mode, EPG* ep, PAGE* held) {
  if (F_ISSET(t, B_DELCRSR)) {
    if (__bt_crsrdel(t, &t->bt_bcursor) != 0) return hs_trace_error(kSeq, 6, -1);
    t->crsr_after = 1;
  }
  PAGE* h = held ? held : (PAGE*)mpool_get(t->bt_mp, t->bt_bcursor.pgno, 0);
  if (!h) return hs_trace_error(kSeq, 7, -1);
  if (!ISLEAF(h)) {
    mpool_put(t->bt_mp, h, 0);
    errno = BT_EINVAL;
    return hs_trace_error(kSeq, 8, -1);
  }
  int64_t idx = t->bt_bcursor.index;
  if (mode == R_NEXT) {
    if (!t->crsr_after) idx++;
    if (idx >= (int64_t)NEXTINDEX(h)) {
      PAGE* p;
      int rc = NextLeaf(t, h, true, &p);
      mpool_put(t->bt_mp, h, 0);
      if (rc != 0) return rc;
      h = p;
      idx = 0;
    }
  } else {
    idx--;
    if (idx >= (int64_t)NEXTINDEX(h)) idx = (int64_t)NEXTINDEX(h) - 1;
    if (idx < 0) {
      PAGE* p;
      int rc = NextLeaf(t, h, false, &p);
      mpool_put(t->bt_mp, h, 0);
      if (rc != 0) return rc;
      h = p;
      idx = NEXTINDEX(p) - 1;
    }
  }
  t->crsr_after = 0;
  ep->page = h;
  ep->index = (indx_t)idx;
  return 0;
}

// The page the last call left pinned, when a step or a positioning at a
// key of a reading tree goes on from it: it stays pinned for the step or
// the search from the cursor's leaf, which would only release it and ask
// the pool for it again.  (A mapped pool checks each page it hands out
// again: it is asked.)
PAGE* HeldForStep(BTREE* t, uint32_t mode) {
  PAGE* p = t->bt_pinned;
  if (!p || (mode != R_NEXT && mode != R_PREV && mode != R_CURSOR) || !F_ISSET(t, B_SEQINIT) || F_ISSET(t, B_DELCRSR) ||
      t->bt_openmode != BT_OM_READ || t->bt_mp->mmap || p->pgno != t->bt_bcursor.pgno)
    return nullptr;
  return p;
}

int SeqInternal(DB* db, DBT* key, DBT* data, uint32_t mode, int32_t* exact) {
  BTREE* t = db->internal;
  PAGE* held = HeldForStep(t, mode);
  if (t->bt_pinned && !held) mpool_put(t->bt_mp, t->bt_pinned, 0);
  // A positioning at a key searches the held leaf through t->bt_pinned
  // (__bt_first_in) and clears it.
  t->bt_pinned = mode == R_CURSOR ? held : nullptr;
  EPG e;
  int rc;
  switch (mode) {
    case R_CURSOR:
    case R_FIRST:
    case R_LAST:
      rc = SeqSet(t, key, mode, &e, exact, held);
      break;
    case R_NEXT:
    case R_PREV:
      if (F_ISSET(t, B_SEQINIT))
        rc = SeqAdv(t, mode, &e, held);
      else
        rc = SeqSet(t, nullptr, mode == R_NEXT ? R_FIRST : R_LAST, &e, exact, nullptr);
      break;
    default:
      errno = BT_EINVAL;
      return hs_trace_error(kSeq, 9, -1);
  }
  if (rc != 0) return rc;
  DBT k, d;
  if (__bt_ret(t, &e, &k, &d) != 0) {
    mpool_put(t->bt_mp, e.page, 0);
    return -1;
  }
  if (key) *key = k;
  if (data) *data = d;
  t->bt_bcursor.pgno = e.page->pgno;
  t->bt_bcursor.index = e.index;
  t->bt_seqroot = t->bt_root;
  t->bt_seqpool = t->bt_poolno;
  t->bt_pinned = e.page;
  F_SET(t, B_SEQINIT);
  memcpy(t->cursor_key, k.data, t->keylen);
  if (F_ISSET(t, B_GLOBAL) && t->bt_data_len == 8) {
    const unsigned char* p = (const unsigned char*)d.data;
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    // The data is big-endian in a tree with the row-number suffix.
    if (!F_ISSET(t, B_NOEQUALS)) {
      v = 0;
      for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    }
    t->cursor_value = (int64_t)v;
  }
  return 0;
}

// Finds the cursor again after the tree was reread.
int Reestablish(DB* db, DBT* key, DBT* data, uint32_t mode, int32_t* exact) {
  BTREE* t = db->internal;
  char* saved = (char*)malloc(t->keylen);
  if (!saved) return hs_trace_error(kSeq, 10, -1);
  memcpy(saved, t->cursor_key, t->keylen);
  int64_t savedrow = t->cursor_value;
  F_CLR(t, B_SEQINIT | B_DELCRSR);
  t->crsr_after = 0;
  int32_t ex = 0;
  DBT k{saved, t->keylen}, d{nullptr, 0};
  int rc = SeqInternal(db, &k, &d, R_CURSOR, &ex);
  if (rc == -1) {
    free(saved);
    return hs_trace_error(kSeq, 11, -1);
  }
  if (rc == 1) {
    free(saved);
    if (mode == R_NEXT) return 1;
    return SeqInternal(db, key, data, R_LAST, exact);
  }
  bool same = BT_KCMP(t, k.data, saved, t->keylen) == 0;
  if (!same) {
    free(saved);
    if (mode == R_NEXT) {
      if (key) *key = k;
      if (data) *data = d;
      return 0;
    }
    return SeqInternal(db, key, data, R_PREV, exact);
  }
  if (!(F_ISSET(t, B_GLOBAL) && t->bt_data_len == 8)) {
    free(saved);
    return SeqInternal(db, key, data, mode, exact);
  }
  // A global index: walk the run of the key by row number.
  for (;;) {
    int64_t row = t->cursor_value;
    if (row == savedrow) {
      free(saved);
      return SeqInternal(db, key, data, mode, exact);
    }
    if (mode == R_NEXT && row > savedrow) {
      free(saved);
      if (key) *key = k;
      if (data) *data = d;
      return 0;
    }
    rc = SeqInternal(db, &k, &d, R_NEXT, &ex);
    if (rc != 0) {
      free(saved);
      if (rc == 1 && mode == R_PREV) return SeqInternal(db, key, data, R_LAST, exact);
      return rc;
    }
    if (BT_KCMP(t, k.data, saved, t->keylen) != 0 || (mode == R_PREV && t->cursor_value > savedrow)) {
      free(saved);
      if (mode == R_NEXT) {
        if (key) *key = k;
        if (data) *data = d;
        return 0;
      }
      return SeqInternal(db, key, data, R_PREV, exact);
    }
  }
}

// Deletes every entry equal to the key from (h, idx) on, in one direction.
// Returns -1, else adds to *count the entries removed or marked.
int DeleteRun(BTREE* t, const DBT* key, PAGE* h, int64_t idx, bool forward, int* count) {
  uint32_t steps = 0;
  for (;;) {
    bool changed = false;
    bool stop = false;
    if (forward) {
      while (idx < (int64_t)NEXTINDEX(h)) {
        EPG e{h, (indx_t)idx};
        if (__bt_cmp(t, key, &e) != 0) {
          stop = true;
          break;
        }
        if (OnCursor(t, h, (uint32_t)idx)) {
          if (!F_ISSET(t, B_DELCRSR)) {
            F_SET(t, B_DELCRSR);
            (*count)++;
          }
          idx++;
          continue;
        }
        if (__bt_dleaf(t, h, (uint32_t)idx) != 0) {
          mpool_put(t->bt_mp, h, changed ? MPOOL_DIRTY : 0);
          return hs_trace_error(kDel, 1, -1);
        }
        changed = true;
        (*count)++;
      }
    } else {
      while (idx >= 0) {
        EPG e{h, (indx_t)idx};
        if (__bt_cmp(t, key, &e) != 0) {
          stop = true;
          break;
        }
        if (OnCursor(t, h, (uint32_t)idx)) {
          if (!F_ISSET(t, B_DELCRSR)) {
            F_SET(t, B_DELCRSR);
            (*count)++;
          }
          idx--;
          continue;
        }
        if (__bt_dleaf(t, h, (uint32_t)idx) != 0) {
          mpool_put(t->bt_mp, h, changed ? MPOOL_DIRTY : 0);
          return hs_trace_error(kDel, 2, -1);
        }
        changed = true;
        (*count)++;
        idx--;
      }
    }
    pgno_t next = forward ? h->nextpg : h->prevpg;
    pgno_t self = h->pgno;
    mpool_put(t->bt_mp, h, changed ? MPOOL_DIRTY : 0);
    if (stop || next == 0 || next == self || ++steps > WalkLimit(t)) return 0;
    h = (PAGE*)mpool_get(t->bt_mp, next, 0);
    if (!h) return hs_trace_error(kDel, 3, -1);
    if (!ISLEAF(h)) {
      mpool_put(t->bt_mp, h, 0);
      return 0;
    }
    idx = forward ? 0 : (int64_t)NEXTINDEX(h) - 1;
  }
}

}  // namespace

extern "C" {

int __bt_dleaf(BTREE* t, PAGE* h, uint32_t index) {
  uint32_t n = NEXTINDEX(h);
  if (index >= n) return hs_trace_error(kDel, 10, -1);
  char* ent = ENTRY(h, index);
  if ((t->bt_bigflags & P_BIGKEY) && __ovfl_delete(t, ent + t->bt_data_len) != 0) return -1;
  if ((t->bt_bigflags & P_BIGDATA) && __ovfl_delete(t, ent) != 0) return -1;
  uint32_t E = t->entsize;
  indx_t off = LINP(h)[index];
  char* from = (char*)h + h->upper;
  memmove(from + E, from, (size_t)(off - h->upper));
  h->upper = (indx_t)(h->upper + E);
  indx_t* linp = LINP(h);
  for (uint32_t i = 0; i < n; i++)
    if (linp[i] < off) linp[i] = (indx_t)(linp[i] + E);
  memmove(&linp[index], &linp[index + 1], (n - index - 1) * sizeof(indx_t));
  h->lower = (indx_t)(h->lower - sizeof(indx_t));
  // The cursor keeps naming its entry.
  if (F_ISSET(t, B_SEQINIT) && t->bt_bcursor.pgno == h->pgno && t->bt_bcursor.index > index)
    t->bt_bcursor.index--;
  return 0;
}

int __bt_crsrdel(BTREE* t, EPGNO* e) {
  F_CLR(t, B_DELCRSR);
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, e->pgno, 0);
  if (!h) return hs_trace_error(kDel, 11, -1);
  if (e->index >= NEXTINDEX(h) || __bt_dleaf(t, h, e->index) != 0) {
    mpool_put(t->bt_mp, h, 0);
    return hs_trace_error(kDel, 12, -1);
  }
  mpool_put(t->bt_mp, h, MPOOL_DIRTY);
  return 0;
}

int __bt_delete(DB* db, const DBT* key, uint32_t mode) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return hs_trace_error(kDel, 20, -1);
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  int rc;
  if (mode == 0) {
    if (!key || key->size == 0) {
      errno = BT_EINVAL;
      return hs_trace_error(kDel, 21, -1);
    }
    int exact = 0;
    EPG* e = __bt_search(t, key, &exact);
    if (!e) return hs_trace_error(kDel, 22, -1);
    if (!exact) {
      mpool_put(t->bt_mp, e->page, 0);
      return 1;
    }
    PAGE* h = e->page;
    pgno_t pg = h->pgno;
    uint32_t idx = e->index;
    int count = 0;
    // Pin the page once more for the backward walk.
    if (DeleteRun(t, key, h, idx, true, &count) != 0) return -1;
    h = (PAGE*)mpool_get(t->bt_mp, pg, 0);
    if (!h) return hs_trace_error(kDel, 23, -1);
    // The entries before the found one; the found one and those after it
    // are gone or the cursor's (marked), so the run ends before idx.
    int64_t back = (int64_t)idx - 1;
    if (back >= (int64_t)NEXTINDEX(h)) back = (int64_t)NEXTINDEX(h) - 1;
    if (back < 0) {
      pgno_t prev = h->prevpg;
      mpool_put(t->bt_mp, h, 0);
      h = nullptr;
      uint32_t steps = 0;
      while (prev != 0 && prev != pg && ++steps <= WalkLimit(t)) {
        PAGE* l = (PAGE*)mpool_get(t->bt_mp, prev, 0);
        if (!l) return hs_trace_error(kDel, 24, -1);
        if (!ISLEAF(l)) {
          mpool_put(t->bt_mp, l, 0);
          break;
        }
        if (NEXTINDEX(l) > 0) {
          h = l;
          back = (int64_t)NEXTINDEX(l) - 1;
          break;
        }
        prev = l->prevpg;
        mpool_put(t->bt_mp, l, 0);
      }
    }
    if (h && DeleteRun(t, key, h, back, false, &count) != 0) return -1;
    rc = count > 0 ? 0 : 1;
    // Every entry of the key is gone (or marked): one distinct key less.
    if (rc == 0) __bt_decrement_unique_count(db);
  } else if (mode == R_CURSOR) {
    if (!F_ISSET(t, B_SEQINIT) || t->crsr_after) {
      if (!F_ISSET(t, B_SEQINIT)) {
        errno = BT_EINVAL;
        return hs_trace_error(kDel, 25, -1);
      }
      return 1;
    }
    if (F_ISSET(t, B_DELCRSR)) return 1;
    if (__bt_crsrdel(t, &t->bt_bcursor) != 0) return -1;
    t->crsr_after = 1;
    rc = 0;
  } else {
    errno = BT_EINVAL;
    return hs_trace_error(kDel, 26, -1);
  }
  if (rc == 0) F_SET(t, B_MODIFIED | B_CHANGED);
  return rc;
}

int __bt_seq(DB* db, DBT* key, DBT* data, uint32_t mode, int32_t* exact) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return hs_trace_error(kSeq, 20, -1);
  int rc;
  if (F_ISSET(t, B_REREAD) && F_ISSET(t, B_SEQINIT) && (mode == R_NEXT || mode == R_PREV))
    rc = Reestablish(db, key, data, mode, exact);
  else
    rc = SeqInternal(db, key, data, mode, exact);
  F_CLR(t, B_REREAD);
  return rc;
}

int __bt_get(DB* db, const DBT* key, DBT* data, uint32_t flags) {
  BTREE* t = db->internal;
  if (flags != 0 || !key || key->size == 0 || !t->bt_mp) {
    errno = BT_EINVAL;
    return hs_trace_error(kGet, 1, -1);
  }
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  int exact = 0;
  EPG* e = __bt_search(t, key, &exact);
  if (!e) return hs_trace_error(kGet, 2, -1);
  if (!exact) {
    mpool_put(t->bt_mp, e->page, 0);
    return 1;
  }
  if (F_ISSET(t, B_DELCRSR) && t->bt_bcursor.pgno == e->page->pgno &&
      t->bt_bcursor.index == e->index) {
    mpool_put(t->bt_mp, e->page, 0);
    e = __bt_first(t, key, &exact);
    if (!e) return hs_trace_error(kGet, 3, -1);
    if (!exact) {
      mpool_put(t->bt_mp, e->page, 0);
      return 1;
    }
  }
  if (__bt_ret(t, e, nullptr, data) != 0) {
    mpool_put(t->bt_mp, e->page, 0);
    return -1;
  }
  t->bt_pinned = e->page;
  return 0;
}

}  // extern "C"
