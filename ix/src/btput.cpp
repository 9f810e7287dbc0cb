// Inserting into a B-tree: the put modes with their three fast paths (the
// sorted-append leaf, the ordered-insert position, the end-of-level
// split), placement on a neighbour that continues a run of equal keys, and
// the page split that carries separators up the descent stack.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"

// Shifts the cursor when an entry is inserted at idx of its page.
void bt_cursor_insert(BTREE* t, pgno_t pgno, uint32_t idx) {
  if (F_ISSET(t, B_SEQINIT) && t->bt_bcursor.pgno == pgno && t->bt_bcursor.index >= idx)
    t->bt_bcursor.index++;
}

// Opens slot idx of leaf h and writes data then key there.
void bt_leaf_insert(BTREE* t, PAGE* h, uint32_t idx, const DBT* key, const DBT* data) {
  uint32_t n = NEXTINDEX(h);
  indx_t* linp = LINP(h);
  if (idx < n) memmove(&linp[idx + 1], &linp[idx], (n - idx) * sizeof(indx_t));
  h->lower = (indx_t)(h->lower + sizeof(indx_t));
  h->upper = (indx_t)(h->upper - t->entsize);
  linp[idx] = h->upper;
  char* dest = (char*)h + h->upper;
  memcpy(dest, data->data, t->bt_data_len);
  memcpy(dest + t->bt_data_len, key->data, key->size);
  if (t->entsize > t->bt_data_len + key->size)
    memset(dest + t->bt_data_len + key->size, 0, t->entsize - t->bt_data_len - key->size);
}

namespace {

const char kPut[] = "btput";
const char kSplit[] = "btsplit";

inline indx_t TopUpper(BTREE* t) {
  return (indx_t)(t->bt_psize < BT_MAXUPPER ? t->bt_psize : BT_MAXUPPER);
}

inline bool HasRoom(BTREE*, PAGE* h, uint32_t s) {
  return (uint32_t)(h->upper - h->lower) >= s + sizeof(indx_t);
}

inline const char* StoredKey(BTREE* t, PAGE* h, uint32_t idx) {
  return ENTRY(h, idx) + t->bt_data_len;
}

// The ordered-insert fast path: the last insert's position at either end of
// the tree.  Null on a miss (bt_order is then 0).
EPG* BtFast(BTREE* t, const DBT* key, int* exactp) {
  if (t->bt_last_root != t->bt_root) {
    t->bt_order = 0;
    return nullptr;
  }
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, t->bt_last.pgno, 0);
  if (!h) {
    t->bt_order = 0;
    return nullptr;
  }
  t->bt_cur.page = h;
  t->bt_cur.index = t->bt_last.index;
  bool ok = ISLEAF(h) && HasRoom(t, h, t->entsize) && NEXTINDEX(h) > 0 &&
            t->bt_last.index < NEXTINDEX(h);
  if (ok && t->bt_order == 2) {
    ok = h->nextpg == 0 && t->bt_last.index == NEXTINDEX(h) - 1;
    if (ok) {
      int c = __bt_cmp(t, key, &t->bt_cur);
      if (c < 0) {
        ok = false;
      } else {
        *exactp = c == 0;
        if (c > 0) t->bt_cur.index++;
        return &t->bt_cur;
      }
    }
  } else if (ok && t->bt_order == 1) {
    ok = h->prevpg == 0 && t->bt_last.index == 0;
    if (ok) {
      int c = __bt_cmp(t, key, &t->bt_cur);
      if (c > 0) {
        ok = false;
      } else {
        *exactp = c == 0;
        return &t->bt_cur;
      }
    }
  } else {
    ok = false;
  }
  mpool_put(t->bt_mp, h, 0);
  t->bt_order = 0;
  return nullptr;
}

EPG* Locate(BTREE* t, const DBT* key, int* exactp) {
  if (t->bt_order != 0) {
    EPG* e = BtFast(t, key, exactp);
    if (e) return e;
  }
  return __bt_search(t, key, exactp);
}

// ------------------------------------------------------------ split
// Size of the entry at idx of page h for the distribution.
uint32_t EntrySize(BTREE* t, PAGE* h, uint32_t idx, bool* bigkey) {
  if (ISLEAF(h)) {
    *bigkey = (t->bt_bigflags & P_BIGKEY) != 0;
    return t->entsize;
  }
  BINTERNAL* bi = (BINTERNAL*)ENTRY(h, idx);
  *bigkey = (bi->flags & P_BIGKEY) != 0;
  return BI_SIZE(bi->ksize);
}

void CopyEntry(PAGE* to, uint32_t toidx, PAGE* from, uint32_t fromidx, uint32_t size) {
  to->upper = (indx_t)(to->upper - size);
  memcpy((char*)to + to->upper, ENTRY(from, fromidx), size);
  LINP(to)[toidx] = to->upper;
}

// Distributes h's entries and the new entry (size s at index skip) over l
// and r; returns the page that receives the new entry and its index.
PAGE* Psplit(BTREE* t, PAGE* h, PAGE* l, PAGE* r, uint32_t* pskip, uint32_t s) {
  uint32_t n = NEXTINDEX(h);
  uint32_t skip = *pskip;
  uint32_t full = t->bt_psize - BT_PAGEHDR;
  uint32_t half = full / 2;
  uint32_t used = 0, off = 0, nxt = 0, bigcnt = 0;
  bool leaf = ISLEAF(h);
  // Left page: positions 0 .. off - 1 of the combined sequence.
  for (;;) {
    bool isnew = off == skip;
    bool bigkey = false;
    uint32_t size = isnew ? s : EntrySize(t, h, nxt, &bigkey);
    if (isnew) bigkey = false;
    if (off >= skip && off > 0 && used + size >= full) break;
    if (!isnew) CopyEntry(l, off, h, nxt++, size);
    used += size;
    off++;
    if (used >= half) {
      if (!bigkey || bigcnt >= 3) break;
      bigcnt++;
    }
    if (nxt == n) break;
  }
  l->lower = (indx_t)(BT_PAGEHDR + off * sizeof(indx_t));
  // The cursor follows its entry.
  if (leaf && F_ISSET(t, B_SEQINIT) && t->bt_bcursor.pgno == h->pgno) {
    uint32_t c = t->bt_bcursor.index;
    if (c >= skip) c++;
    if (c < off) {
      t->bt_bcursor.pgno = l->pgno;
      t->bt_bcursor.index = (indx_t)c;
    } else {
      t->bt_bcursor.pgno = r->pgno;
      t->bt_bcursor.index = (indx_t)(c - off);
    }
  }
  // Right page: the rest, leaving the new entry's slot free.
  uint32_t ri = 0;
  for (uint32_t p = off; p <= n; p++) {
    if (p == skip) {
      ri++;
      continue;
    }
    if (nxt >= n) break;
    bool bigkey;
    CopyEntry(r, ri++, h, nxt, EntrySize(t, h, nxt, &bigkey));
    nxt++;
  }
  r->lower = (indx_t)(BT_PAGEHDR + ri * sizeof(indx_t));
  if (skip < off) return l;
  *pskip = skip - off;
  return r;
}

// Splits a page that is not the root.  *lp and *rp get the halves; the
// page returned receives the entry at *pskip.
PAGE* BtPage(BTREE* t, PAGE* h, PAGE** lp, PAGE** rp, uint32_t* pskip, uint32_t ilen) {
  pgno_t npg;
  PAGE* r = __bt_new(t, &npg);
  if (!r) return nullptr;
  r->pgno = npg;
  r->prevpg = h->pgno;
  r->nextpg = h->nextpg;
  r->flags = h->flags & P_TYPE;
  r->lower = BT_PAGEHDR;
  r->upper = TopUpper(t);
  if (h->nextpg == 0 && *pskip == NEXTINDEX(h)) {
    // The end of the level: nothing moves, the new page takes the entry.
    h->nextpg = r->pgno;
    r->lower = BT_PAGEHDR + sizeof(indx_t);
    *pskip = 0;
    *lp = h;
    *rp = r;
    return r;
  }
  PAGE* l = (PAGE*)calloc(1, t->bt_psize);
  if (!l) {
    mpool_put(t->bt_mp, r, 0);
    return nullptr;
  }
  l->pgno = h->pgno;
  l->prevpg = h->prevpg;
  l->nextpg = r->pgno;
  l->flags = h->flags & P_TYPE;
  l->lower = BT_PAGEHDR;
  l->upper = TopUpper(t);
  if (h->nextpg != 0) {
    PAGE* s = (PAGE*)mpool_get(t->bt_mp, h->nextpg, 0);
    if (!s) {
      free(l);
      mpool_put(t->bt_mp, r, 0);
      return nullptr;
    }
    s->prevpg = r->pgno;
    mpool_put(t->bt_mp, s, MPOOL_DIRTY);
  }
  PAGE* tp = Psplit(t, h, l, r, pskip, ilen);
  memcpy(h, l, t->bt_psize);
  free(l);
  *lp = h;
  *rp = r;
  return tp == l ? h : r;
}

// Splits the root into two new pages; the root is rebuilt afterwards.
PAGE* BtRoot(BTREE* t, PAGE* h, PAGE** lp, PAGE** rp, uint32_t* pskip, uint32_t ilen) {
  pgno_t lnum, rnum;
  PAGE* l = __bt_new(t, &lnum);
  if (!l) return nullptr;
  PAGE* r = __bt_new(t, &rnum);
  if (!r) {
    mpool_put(t->bt_mp, l, 0);
    return nullptr;
  }
  l->pgno = lnum;
  r->pgno = rnum;
  l->prevpg = 0;
  l->nextpg = rnum;
  r->prevpg = lnum;
  r->nextpg = 0;
  l->flags = r->flags = h->flags & P_TYPE;
  l->lower = r->lower = BT_PAGEHDR;
  l->upper = r->upper = TopUpper(t);
  PAGE* tp = Psplit(t, h, l, r, pskip, ilen);
  *lp = l;
  *rp = r;
  return tp;
}

// The separator of right half r, into buf; returns its size.
uint32_t Separator(BTREE* t, PAGE* r, char* buf, bool rootentry) {
  BINTERNAL* bi = (BINTERNAL*)buf;
  if (ISLEAF(r)) {
    uint32_t k = (t->bt_bigflags & P_BIGKEY) ? (uint32_t)sizeof(STOREKEY) : t->skeylen;
    bi->ksize = k;
    bi->pgno = r->pgno;
    bi->flags = rootentry ? 0 : (t->bt_bigflags & P_BIGKEY);
    memcpy(BI_BYTES(bi), StoredKey(t, r, 0), k);
    uint32_t sz = BI_SIZE(k);
    if (sz > 12 + k) memset(BI_BYTES(bi) + k, 0, sz - 12 - k);
    return sz;
  }
  BINTERNAL* first = (BINTERNAL*)ENTRY(r, 0);
  uint32_t sz = BI_SIZE(first->ksize);
  memcpy(buf, first, sz);
  bi->pgno = r->pgno;
  return sz;
}

// Rebuilds the root over its two halves.
void BtBroot(BTREE* t, PAGE* h, PAGE* l, PAGE* r, char* sepbuf) {
  // The first entry lies at P - 12 (65524 in a 64 KiB page).
  uint32_t e0off = t->bt_psize - (uint32_t)sizeof(BINTERNAL);
  h->lower = BT_PAGEHDR + 2 * sizeof(indx_t);
  BINTERNAL* e0 = (BINTERNAL*)((char*)h + e0off);
  e0->ksize = 0;
  e0->pgno = l->pgno;
  e0->flags = 0;
  LINP(h)[0] = (indx_t)e0off;
  uint32_t sz = Separator(t, r, sepbuf, true);
  indx_t o = (indx_t)(e0off - sz);
  memcpy((char*)h + o, sepbuf, sz);
  LINP(h)[1] = o;
  h->upper = o;
  h->flags = (h->flags & ~(uint32_t)P_TYPE) | P_BINTERNAL;
}

// Depth-first search of the internal pages for the path to page target;
// fills the descent stack.  1 found, 0 not found, -1 failure.
int FindPath(BTREE* t, pgno_t pg, pgno_t target, uint32_t depth) {
  if (depth > 64) return 0;
  PAGE* h = (PAGE*)mpool_get(t->bt_mp, pg, 0);
  if (!h) return -1;
  if ((h->flags & P_TYPE) != P_BINTERNAL) {
    mpool_put(t->bt_mp, h, 0);
    return 0;
  }
  uint32_t n = NEXTINDEX(h);
  for (uint32_t i = 0; i < n; i++) {
    pgno_t c = ((BINTERNAL*)ENTRY(h, i))->pgno;
    if (c == target) {
      mpool_put(t->bt_mp, h, 0);
      t->bt_sp = depth;
      return __bt_push(t, pg, (indx_t)i) == 0 ? 1 : -1;
    }
  }
  // Children first collected, the page released before descending.
  pgno_t* kids = (pgno_t*)malloc(n * sizeof(pgno_t) + 1);
  if (!kids) {
    mpool_put(t->bt_mp, h, 0);
    return -1;
  }
  for (uint32_t i = 0; i < n; i++) kids[i] = ((BINTERNAL*)ENTRY(h, i))->pgno;
  mpool_put(t->bt_mp, h, 0);
  int rc = 0;
  for (uint32_t i = 0; i < n && rc == 0; i++) {
    t->bt_sp = depth;
    if (__bt_push(t, pg, (indx_t)i) != 0) {
      rc = -1;
      break;
    }
    rc = FindPath(t, kids[i], target, depth + 1);
  }
  free(kids);
  return rc;
}

// Makes sure the top of the descent stack names page pg as its child.
int CheckStack(BTREE* t, pgno_t pg) {
  if (pg == t->bt_root) {
    t->bt_sp = 0;
    return 0;
  }
  if (t->bt_sp > 0) {
    EPGNO* top = &t->bt_stack[t->bt_sp - 1];
    PAGE* p = (PAGE*)mpool_get(t->bt_mp, top->pgno, 0);
    if (!p) return -1;
    bool ok = (p->flags & P_TYPE) == P_BINTERNAL && top->index < NEXTINDEX(p) &&
              ((BINTERNAL*)ENTRY(p, top->index))->pgno == pg;
    if (!ok && (p->flags & P_TYPE) == P_BINTERNAL) {
      // A walk moved to a neighbour under the same parent.
      uint32_t n = NEXTINDEX(p);
      for (uint32_t d = 1; d <= 2 && !ok; d++) {
        if (top->index >= d && ((BINTERNAL*)ENTRY(p, top->index - d))->pgno == pg) {
          top->index = (indx_t)(top->index - d);
          ok = true;
        } else if (top->index + d < n && ((BINTERNAL*)ENTRY(p, top->index + d))->pgno == pg) {
          top->index = (indx_t)(top->index + d);
          ok = true;
        }
      }
    }
    mpool_put(t->bt_mp, p, 0);
    if (ok) return 0;
  }
  t->bt_sp = 0;
  int rc = FindPath(t, t->bt_root, pg, 0);
  return rc == 1 ? 0 : -1;
}

}  // namespace

extern "C" {

int __bt_split(BTREE* t, PAGE* h, const DBT* key, const DBT* data, uint32_t flags, size_t ilen,
               uint32_t skip) {
  (void)flags;
  t->bt_dbp->page_split = 1;
  if (CheckStack(t, h->pgno) != 0) {
    mpool_put(t->bt_mp, h, 0);
    return hs_trace_error(kSplit, 1, -1);
  }
  char* sep = (char*)malloc(t->bt_psize);
  if (!sep) {
    mpool_put(t->bt_mp, h, 0);
    return hs_trace_error(kSplit, 2, -1);
  }
  bool isroot = h->pgno == t->bt_root;
  PAGE *l, *r;
  uint32_t at = skip;
  PAGE* tp = isroot ? BtRoot(t, h, &l, &r, &at, (uint32_t)ilen)
                    : BtPage(t, h, &l, &r, &at, (uint32_t)ilen);
  if (!tp) {
    free(sep);
    mpool_put(t->bt_mp, h, 0);
    return hs_trace_error(kSplit, 3, -1);
  }
  // The new leaf entry.
  tp->upper = (indx_t)(tp->upper - ilen);
  LINP(tp)[at] = tp->upper;
  char* dest = (char*)tp + tp->upper;
  memset(dest, 0, ilen);
  memcpy(dest, data->data, t->bt_data_len);
  memcpy(dest + t->bt_data_len, key->data, key->size);
  if (isroot) {
    BtBroot(t, h, l, r, sep);
    mpool_put(t->bt_mp, h, MPOOL_DIRTY);
    mpool_put(t->bt_mp, l, MPOOL_DIRTY);
    mpool_put(t->bt_mp, r, MPOOL_DIRTY);
    free(sep);
    return 0;
  }
  // Up the descent stack.
  while (t->bt_sp > 0) {
    EPGNO parent = t->bt_stack[--t->bt_sp];
    PAGE* p = (PAGE*)mpool_get(t->bt_mp, parent.pgno, 0);
    if (!p) {
      mpool_put(t->bt_mp, l, MPOOL_DIRTY);
      mpool_put(t->bt_mp, r, MPOOL_DIRTY);
      free(sep);
      return hs_trace_error(kSplit, 4, -1);
    }
    uint32_t pskip = parent.index + 1u;
    uint32_t nbytes = Separator(t, r, sep, false);
    if (HasRoom(t, p, nbytes)) {
      uint32_t n = NEXTINDEX(p);
      indx_t* linp = LINP(p);
      if (pskip < n) memmove(&linp[pskip + 1], &linp[pskip], (n - pskip) * sizeof(indx_t));
      p->lower = (indx_t)(p->lower + sizeof(indx_t));
      p->upper = (indx_t)(p->upper - nbytes);
      linp[pskip] = p->upper;
      memcpy((char*)p + p->upper, sep, nbytes);
      mpool_put(t->bt_mp, p, MPOOL_DIRTY);
      mpool_put(t->bt_mp, l, MPOOL_DIRTY);
      mpool_put(t->bt_mp, r, MPOOL_DIRTY);
      free(sep);
      return 0;
    }
    bool proot = p->pgno == t->bt_root;
    PAGE *pl, *pr;
    uint32_t pat = pskip;
    PAGE* ptp = proot ? BtRoot(t, p, &pl, &pr, &pat, nbytes) : BtPage(t, p, &pl, &pr, &pat, nbytes);
    if (!ptp) {
      mpool_put(t->bt_mp, p, 0);
      mpool_put(t->bt_mp, l, MPOOL_DIRTY);
      mpool_put(t->bt_mp, r, MPOOL_DIRTY);
      free(sep);
      return hs_trace_error(kSplit, 5, -1);
    }
    ptp->upper = (indx_t)(ptp->upper - nbytes);
    LINP(ptp)[pat] = ptp->upper;
    memcpy((char*)ptp + ptp->upper, sep, nbytes);
    mpool_put(t->bt_mp, l, MPOOL_DIRTY);
    mpool_put(t->bt_mp, r, MPOOL_DIRTY);
    if (proot) {
      BtBroot(t, p, pl, pr, sep);
      mpool_put(t->bt_mp, p, MPOOL_DIRTY);
      mpool_put(t->bt_mp, pl, MPOOL_DIRTY);
      mpool_put(t->bt_mp, pr, MPOOL_DIRTY);
      free(sep);
      return 0;
    }
    l = pl;
    r = pr;
  }
  mpool_put(t->bt_mp, l, MPOOL_DIRTY);
  mpool_put(t->bt_mp, r, MPOOL_DIRTY);
  free(sep);
  return 0;
}

// The sorted append of a tree being created, for the common case of a
// load in key order, without the general put: the key of `row` (L bytes)
// goes in right after the last entry of the held leaf when that entry ends
// the tree, the key is not below it, the leaf has room and the row does
// not close the segment's tree.  The entry, the counts and the held
// position are those the put in mode 10 leaves (the same page bytes);
// every other case is the put's (0 returned, nothing changed).  1 when the
// key went in.
int __bt_append_held(DB* db, const void* key, hs_obsno_t row) {
  BTREE* t = db->internal;
  t->bt_put_known = 0;
  PAGE* h = t->bt_fastpath_h;
  if (!h || t->bt_bcursor_put.pgno == 0 || t->bt_pinned || !t->bt_mp || !(t->bt_openmode & BT_OM_CREATE) ||
      F_ISSET(t, B_NOEQUALS) || t->bt_data_len != 8 || t->bt_bigflags || h->nextpg != 0 ||
      t->bt_lastcount + 1 >= t->bt_segsize || !HasRoom(t, h, t->entsize))
    return 0;
  const uint32_t last = t->bt_bcursor_put.index;
  const uint32_t idx = last + 1u;
  if (idx != NEXTINDEX(h)) return 0;
  const int c = BT_KCMP(t, key, StoredKey(t, h, last), t->keylen);
  if (c < 0) return 0;
  // The entry as bt_leaf_insert writes it at the end of the leaf: the
  // data (the row, big-endian), the stored key (the key followed by the
  // same 8 bytes), zeros up to the entry size.
  const uint64_t be = __builtin_bswap64((uint64_t)row);
  const uint32_t kl = t->keylen;
  h->lower = (indx_t)(h->lower + sizeof(indx_t));
  h->upper = (indx_t)(h->upper - t->entsize);
  LINP(h)[idx] = h->upper;
  char* dest = (char*)h + h->upper;
  memcpy(dest, &be, 8);
  if (kl == 8)
    memcpy(dest + 8, key, 8);
  else
    memcpy(dest + 8, key, kl);
  memcpy(dest + 8 + kl, &be, 8);
  if (t->entsize > 16 + kl) memset(dest + 16 + kl, 0, t->entsize - 16 - kl);
  bt_cursor_insert(t, h->pgno, idx);
  if (t->bt_order == 2) {
    t->bt_last.pgno = h->pgno;
    t->bt_last.index = (indx_t)idx;
    t->bt_last_root = t->bt_root;
  } else if (t->bt_order == 1 && h->prevpg == 0) {
    t->bt_last.pgno = h->pgno;
    t->bt_last.index = 0;
    t->bt_last_root = t->bt_root;
  }
  mpool_dirty_page(t->bt_mp, h);
  t->bt_bcursor_put.index = (indx_t)idx;
  F_SET(t, B_MODIFIED | B_CHANGED);
  t->bt_nroot = 0;
  if (c != 0) t->bt_unique_count++;
  t->bt_lastcount++;
  return 1;
}

int __bt_put(DB* db, DBT* key, const DBT* data, uint32_t mode) {
  BTREE* t = db->internal;
  if (!t->bt_mp) {
    errno = BT_EINVAL;
    return hs_trace_error(kPut, 1, -1);
  }
  bool sorted = false;   // mode 10 in force
  bool keyrow = false;   // the key is followed in memory by its row number
  // What the caller found comparing this key with the held entry, if it did.
  const int32_t known = t->bt_put_known;
  const EPGNO known_at = t->bt_put_known_at;
  t->bt_put_known = 0;
  if (mode == R_SETCURSOR) {
    keyrow = !F_ISSET(t, B_NOEQUALS);
    if ((t->bt_openmode & BT_OM_CREATE) && !F_ISSET(t, B_NOEQUALS)) sorted = true;
    else mode = R_PUT;
  } else if (t->bt_grow_ncache != 0) {
    mpool_growcache(t->bt_mp, t->bt_grow_ncache);
    t->bt_grow_ncache = 0;
  }
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  switch (mode) {
    case R_PUT:
    case R_CURSOR:
    case R_NOOVERWRITE:
    case R_SETCURSOR:
    case R_NOKEY:
    case R_NOCOUNT:
      break;
    default:
      errno = BT_EINVAL;
      return hs_trace_error(kPut, 2, -1);
  }
  if (mode == R_CURSOR && (!F_ISSET(t, B_SEQINIT) || F_ISSET(t, B_DELCRSR) || t->crsr_after)) {
    errno = BT_EINVAL;
    return hs_trace_error(kPut, 3, -1);
  }
  bool foundequal = false;
  PAGE* h = nullptr;
  uint32_t idx = 0;
  bool aside = false;  // placed on a neighbour or split
  if (mode != R_NOKEY) {
    if (!key || !data || key->size != t->keylen || data->size != t->bt_data_len ||
        (!F_ISSET(t, B_NOEQUALS) && t->bt_data_len != 8) || t->bt_bigflags) {
      errno = BT_EINVAL;
      return hs_trace_error(kPut, 4, -1);
    }
    // The stored key.
    DBT skey, sdata;
    if (F_ISSET(t, B_NOEQUALS)) {
      skey = *key;
      sdata = *data;
    } else if (keyrow) {
      skey.data = key->data;
      skey.size = t->keylen + 8;
      sdata = *data;
    } else {
      char* x = t->bt_extended_key;
      memcpy(x, key->data, t->keylen);
      const unsigned char* d = (const unsigned char*)data->data;
      for (int i = 0; i < 8; i++) x[t->keylen + i] = (char)d[7 - i];
      skey.data = x;
      skey.size = t->keylen + 8;
      sdata.data = x + t->keylen;
      sdata.size = 8;
    }
    // Locate.
    int exact = 0;
    if (mode == R_CURSOR) {
      h = (PAGE*)mpool_get(t->bt_mp, t->bt_bcursor.pgno, 0);
      if (!h) return hs_trace_error(kPut, 5, -1);
      idx = t->bt_bcursor.index;
      if (idx >= NEXTINDEX(h) || __bt_dleaf(t, h, idx) != 0) {
        mpool_put(t->bt_mp, h, 0);
        return hs_trace_error(kPut, 6, -1);
      }
    } else {
      bool located = false;
      if (sorted && t->bt_bcursor_put.pgno != 0) {
        PAGE* f = t->bt_fastpath_h;
        if (HasRoom(t, f, t->entsize)) {
          h = f;
          idx = t->bt_bcursor_put.index + 1u;
          DBT plain{skey.data, t->keylen};
          EPG e{f, t->bt_bcursor_put.index};
          if (known != 0 && known_at.pgno == f->pgno && known_at.index == t->bt_bcursor_put.index &&
              idx == NEXTINDEX(f))
            foundequal = known == 1;
          else
            foundequal = idx <= NEXTINDEX(f) && NEXTINDEX(f) > 0 && __bt_cmp(t, &plain, &e) == 0;
          located = true;
        } else {
          mpool_put(t->bt_mp, f, MPOOL_DIRTY);
          t->bt_fastpath_h = nullptr;
          t->bt_bcursor_put.pgno = 0;
        }
      }
      if (!located) {
        EPG* e;
        if (!F_ISSET(t, B_NOEQUALS)) {
          DBT plain{skey.data, t->keylen};
          e = Locate(t, &plain, &exact);
          if (e && exact) {
            foundequal = true;
            mpool_put(t->bt_mp, e->page, 0);
            db->extended_compare = 1;
            e = Locate(t, &skey, &exact);
            db->extended_compare = 0;
          }
        } else {
          e = Locate(t, &skey, &exact);
          foundequal = e && exact;
        }
        if (!e) return hs_trace_error(kPut, 7, -1);
        h = e->page;
        idx = e->index;
      }
      if (mode == R_NOOVERWRITE && foundequal) {
        if (F_ISSET(t, B_DELCRSR) && t->bt_bcursor.pgno == h->pgno && t->bt_bcursor.index == idx) {
          F_CLR(t, B_DELCRSR);
          if (__bt_dleaf(t, h, idx) != 0) {
            mpool_put(t->bt_mp, h, 0);
            return hs_trace_error(kPut, 8, -1);
          }
        } else {
          if (h != t->bt_fastpath_h) mpool_put(t->bt_mp, h, 0);
          return 1;
        }
      }
    }
    if (HasRoom(t, h, t->entsize)) {
      bt_leaf_insert(t, h, idx, &skey, &sdata);
      if (mode != R_CURSOR) bt_cursor_insert(t, h->pgno, idx);
      if (t->bt_order == 0 && !sorted && mode != R_CURSOR) {
        if (h->nextpg == 0 && idx == NEXTINDEX(h) - 1) {
          t->bt_order = 2;
        } else if (h->prevpg == 0 && idx == 0) {
          t->bt_order = 1;
        }
      }
      if (t->bt_order == 2 && h->nextpg == 0) {
        t->bt_last.pgno = h->pgno;
        t->bt_last.index = (indx_t)(NEXTINDEX(h) - 1);
        t->bt_last_root = t->bt_root;
      } else if (t->bt_order == 1 && h->prevpg == 0) {
        t->bt_last.pgno = h->pgno;
        t->bt_last.index = 0;
        t->bt_last_root = t->bt_root;
      }
      if (sorted) {
        mpool_dirty_page(t->bt_mp, h);
        t->bt_fastpath_h = h;
        t->bt_bcursor_put.pgno = h->pgno;
        t->bt_bcursor_put.index = (indx_t)idx;
      } else {
        mpool_put(t->bt_mp, h, MPOOL_DIRTY);
      }
    } else {
      aside = true;
      if (sorted && h == t->bt_fastpath_h) {
        t->bt_fastpath_h = nullptr;
        t->bt_bcursor_put.pgno = 0;
      }
      bool placed = false;
      uint32_t n = NEXTINDEX(h);
      if (h->prevpg != 0 && n > 0 && memcmp(StoredKey(t, h, 0), skey.data, skey.size) == 0) {
        PAGE* l = (PAGE*)mpool_get(t->bt_mp, h->prevpg, 0);
        if (l) {
          uint32_t ln = NEXTINDEX(l);
          if (ISLEAF(l) && HasRoom(t, l, t->entsize) && ln > 0 &&
              memcmp(StoredKey(t, l, ln - 1), skey.data, skey.size) == 0) {
            bt_leaf_insert(t, l, ln, &skey, &sdata);
            bt_cursor_insert(t, l->pgno, ln);
            mpool_put(t->bt_mp, l, MPOOL_DIRTY);
            placed = true;
          } else {
            mpool_put(t->bt_mp, l, 0);
          }
        }
      }
      if (!placed && h->nextpg != 0 && n > 0 &&
          memcmp(StoredKey(t, h, n - 1), skey.data, skey.size) == 0) {
        PAGE* r = (PAGE*)mpool_get(t->bt_mp, h->nextpg, 0);
        if (r) {
          if (ISLEAF(r) && HasRoom(t, r, t->entsize) && NEXTINDEX(r) > 0 &&
              memcmp(StoredKey(t, r, 0), skey.data, skey.size) == 0) {
            bt_leaf_insert(t, r, 0, &skey, &sdata);
            bt_cursor_insert(t, r->pgno, 0);
            mpool_put(t->bt_mp, r, MPOOL_DIRTY);
            placed = true;
          } else {
            mpool_put(t->bt_mp, r, 0);
          }
        }
      }
      if (placed) {
        mpool_put(t->bt_mp, h, 0);
      } else {
        t->bt_order = 0;
        if (__bt_split(t, h, &skey, &sdata, 0, t->entsize, idx) != 0)
          return hs_trace_error(kPut, 9, -1);
      }
    }
  }
  // Bookkeeping.
  if (sorted && aside) {
    t->bt_fastpath_h = nullptr;
    t->bt_bcursor_put.pgno = 0;
  }
  F_SET(t, B_MODIFIED | B_CHANGED);
  t->bt_nroot = 0;
  if (mode != R_NOKEY) {
    if (!foundequal) t->bt_unique_count++;
    if (F_ISSET(t, B_GLOBAL) && !sorted) {
      DA_KEYSTR* ks = t->bt_fd->keystr;
      if (ks && ks->keystat.minval && ks->keystat.maxval) {
        if (BT_KCMP(t, key->data, ks->keystat.minval, t->keylen) < 0) {
          memcpy(ks->keystat.minval, key->data, t->keylen);
          ks->keystat.flags |= DA_KS_WRITE;
        }
        if (BT_KCMP(t, key->data, ks->keystat.maxval, t->keylen) > 0) {
          memcpy(ks->keystat.maxval, key->data, t->keylen);
          ks->keystat.flags |= DA_KS_WRITE;
        }
      }
    }
  }
  if (mode != R_NOCOUNT) {
    t->bt_lastcount++;
    if (t->bt_lastcount >= t->bt_segsize) {
      int rc = __bt_stop_append(db, -1);
      if (rc != 0) return rc;
      t->bt_lastcount = 0;
      t->bt_bcursor.pgno = 0;
      t->bt_fastpath_h = nullptr;
      t->bt_bcursor_put.pgno = 0;
      F_CLR(t, B_SEQINIT);
      t->bt_order = 0;
      if (nroot(t) != 0) return hs_trace_error(kPut, 10, -1);
      F_SET(t, B_MODIFIED | B_CHANGED);
    }
  }
  return 0;
}

}  // extern "C"
