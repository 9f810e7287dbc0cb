// The hybrid value insert: lookup and insert of the hybrid index's value
// tree (flag 0x400, each key once, fixed-length data) that keep the leaf
// met last pinned, so that values arriving in ascending order cost one
// binary search on that leaf and no descent from the root.
//
// The held leaf is trusted for a key only where the key provably belongs
// on it: after its last entry only on the rightmost leaf, before its first
// entry only on the leftmost one, and (in a build, where every key is new)
// only after its last entry.  Anything else takes a full search, so a key
// out of order never lands on the wrong leaf.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"

namespace {

const char kHyput[] = "bthyput";

bool Room(PAGE* h, uint32_t s) { return (uint32_t)(h->upper - h->lower) >= s + sizeof(indx_t); }

void Hold(BTREE* t, PAGE* h, uint32_t idx) {
  t->bt_fastpath_h = h;
  t->bt_bcursor_put.pgno = h->pgno;
  t->bt_bcursor_put.index = (indx_t)idx;
}

int Cmp(BTREE* t, const DBT* key, PAGE* h, uint32_t idx) {
  EPG e{h, (indx_t)idx};
  return __bt_cmp(t, key, &e);
}

}  // namespace

extern "C" {

void bt_drop_hyfast(BTREE* t) {
  if (t->bt_fastpath_h && t->bt_bcursor_put.pgno != 0)
    mpool_put(t->bt_mp, t->bt_fastpath_h, MPOOL_DIRTY);
  t->bt_fastpath_h = nullptr;
  t->bt_bcursor_put.pgno = 0;
}

int bt_is_hyfast(BTREE* t, const DBT* key, hyputinfo* pos) {
  pos->exact = 0;
  pos->pool = t->bt_poolno;
  PAGE* h = t->bt_fastpath_h;
  if (!h || t->bt_bcursor_put.pgno == 0 || !ISLEAF(h)) return 0;
  uint32_t n = NEXTINDEX(h);
  if (t->bt_openmode != BT_OM_APPEND) {
    // A build: the key is new and follows every key of the tree.
    if (h->nextpg != 0 || (n > 0 && Cmp(t, key, h, n - 1) <= 0)) return 0;
    pos->e = EPG{h, (indx_t)n};
    return 1;
  }
  uint32_t start = t->bt_bcursor_put.index < n ? t->bt_bcursor_put.index : n;
  int64_t lo = start, hi = (int64_t)n - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int c = Cmp(t, key, h, (uint32_t)mid);
    if (c == 0) {
      pos->exact = 1;
      pos->e = EPG{h, (indx_t)mid};
      return 1;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  uint32_t at = (uint32_t)lo;
  // Past the last entry: only the rightmost leaf takes it.
  if (at >= n && h->nextpg != 0) return 0;
  // Before the entries searched: the key must follow the one before them,
  // and before the first entry only the leftmost leaf takes it.
  if (at == start) {
    if (start == 0 && h->prevpg != 0) return 0;
    if (start > 0 && Cmp(t, key, h, start - 1) <= 0) return 0;
  }
  pos->e = EPG{h, (indx_t)at};
  return 1;
}

int __bt_hyget(DB* db, const DBT* key, DBT* data, hyputinfo* pos) {
  if (!db || !key || !pos) return -1;
  BTREE* t = db->internal;
  bool fast = false;
  if (t->bt_fastpath_h && t->bt_bcursor_put.pgno != 0) {
    fast = bt_is_hyfast(t, key, pos) != 0;
    if (!fast) bt_drop_hyfast(t);
  }
  if (!fast) {
    int exact = 0;
    EPG* e = __bt_search(t, key, &exact);
    if (!e) return -1;
    pos->e = *e;
    pos->exact = exact;
    pos->pool = t->bt_poolno;
    Hold(t, e->page, e->index);
  } else {
    t->bt_bcursor_put.index = pos->e.index;
  }
  if (!pos->exact) return 1;
  DBT d;
  if (__bt_ret(t, &pos->e, nullptr, &d) != 0) return -1;
  if (data) *data = d;
  return 0;
}

int __bt_hyput(DB* db, const DBT* key, const DBT* data, hyputinfo* pos) {
  if (!db || !key || !data) return -1;
  BTREE* t = db->internal;
  if (!F_ISSET(t, B_NOEQUALS) || key->size != t->keylen || data->size != t->bt_data_len ||
      t->bt_bigflags || t->keylen + t->bt_data_len > t->bt_ovflsize) {
    ix_assertion_failure(kHyput, __LINE__);
    errno = BT_EINVAL;
    return hs_trace_error(kHyput, 1, -1);
  }
  // A position found before the tree's pages were released (a reread of
  // the tree by its refresh) names a leaf that is gone: search instead.
  if (pos && pos->pool != t->bt_poolno) pos = nullptr;
  hyputinfo local;
  if (!pos && t->bt_fastpath_h && t->bt_bcursor_put.pgno != 0 && bt_is_hyfast(t, key, &local))
    pos = &local;
  PAGE* h;
  uint32_t idx;
  int exact;
  if (!pos) {
    bt_drop_hyfast(t);
    EPG* e = __bt_search(t, key, &exact);
    if (!e) return hs_trace_error(kHyput, 2, -1);
    h = e->page;
    idx = e->index;
  } else {
    if (!t->bt_fastpath_h || pos->e.page != t->bt_fastpath_h ||
        pos->e.index > NEXTINDEX(pos->e.page) ||
        (pos->exact && pos->e.index >= NEXTINDEX(pos->e.page))) {
      ix_assertion_failure(kHyput, __LINE__);
      errno = BT_EINVAL;
      return hs_trace_error(kHyput, 3, -1);
    }
    h = pos->e.page;
    idx = pos->e.index;
    exact = pos->exact;
  }
  if (exact) {
    // Present: only the data changes.
    memcpy(ENTRY(h, idx), data->data, t->bt_data_len);
  } else if (Room(h, t->entsize)) {
    bt_leaf_insert(t, h, idx, key, data);
    bt_cursor_insert(t, h->pgno, idx);
  } else {
    // A tree that holds each key once has no neighbour continuing a run of
    // this key: the leaf splits.  The split needs the descent to the leaf,
    // which a held leaf may no longer have: search again.
    if (h == t->bt_fastpath_h) {
      bt_drop_hyfast(t);
      EPG* e = __bt_search(t, key, &exact);
      if (!e) return hs_trace_error(kHyput, 4, -1);
      if (exact) {
        mpool_put(t->bt_mp, e->page, 0);
        errno = BT_EINVAL;
        return hs_trace_error(kHyput, 5, -1);
      }
      h = e->page;
      idx = e->index;
    }
    t->bt_fastpath_h = nullptr;
    t->bt_bcursor_put.pgno = 0;
    if (__bt_split(t, h, key, data, 0, t->entsize, idx) != 0) return -1;
    h = nullptr;
  }
  if (h) {
    mpool_dirty_page(t->bt_mp, h);
    Hold(t, h, idx);
  }
  F_SET(t, B_MODIFIED | B_CHANGED);
  t->bt_nroot = 0;
  if (!exact) t->bt_unique_count++;
  return 0;
}

}  // extern "C"
