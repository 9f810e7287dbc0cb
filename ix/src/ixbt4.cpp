// Reads of the B-tree index types: count, the segment term of a segmented
// index (type 1) and of a global index (type 4), and the key-range cursor
// (gsetpnt, ggetpnt).
//
// Locking: count and both segment terms take the component's read lock
// and work on a private handle of the tree (__bt_prep_get), so WHERE
// threads may call them on one index handle at once.  A type-1 segment
// term asked with the cache flag (more terms of the same segment follow
// on this thread: the members of a value list) keeps its private handle,
// with the pages it read, in the slot of its thread number for the next
// term; that term takes it back when it names the same segment and the
// handle's pages were not reread since, else it is dropped.  Each slot is
// used only by the thread of its number (the WHERE evaluation gives every
// thread its own), so the slots take no lock; the handle in a slot is
// used under the read lock like a new one.  A global segment
// term runs its key-range scan on that private handle, never on the
// handle's own cursor.  gsetpnt and ggetpnt use the handle's own cursor:
// one range per handle, driven by one thread at a time.
#include <cstdlib>
#include <cstring>

#include "daopn.h"
#include "damdf.h"
#include "ixbtp.h"

namespace {

const int32_t kBatchRows = 8192;  // rows per batch of a global segment term

// A private handle on the tree of row's segment, under the read lock.
// The lock is released when none can be made.
hs_int32_t PrepGet(DB* db, hs_obsno_t row, DB** out, int32_t* keylen, int64_t* segsize) {
  *out = nullptr;
  if (db->lock(db, DA_IDXLKRD) != 0) return IXBT_RC_NOTREE;
  if (__bt_prep_get(db, out, row, keylen, segsize) != 0 || !*out) {
    *out = nullptr;
    db->lock(db, DA_IDXUNLK);
    return IXBT_RC_NOTREE;
  }
  // The private handle starts a range of its own.
  (*out)->hival = (*out)->loval = nullptr;
  (*out)->hilen = (*out)->lolen = 0;
  (*out)->getpnt_init = (*out)->getpnt_term = 0;
  return 0;
}

void TermGet(DB* db, DB* priv) {
  if (priv) {
    ixbt_range_free(priv);
    __bt_term_get(priv);
  }
  db->lock(db, DA_IDXUNLK);
}

// A kept private handle made ready for another term: no range, no
// position, no page pinned (its pages stay in its pool).
void Rewind(DB* p) {
  p->hival = p->loval = nullptr;
  p->hilen = p->lolen = 0;
  p->getpnt_init = p->getpnt_term = 0;
  BTREE* t = p->internal;
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  mpool_unpin(t->bt_mp);
  t->bt_fastpath_h = nullptr;
  t->bt_bcursor.pgno = 0;
  t->bt_sp = 0;
  t->bt_flags &= ~(uint32_t)(B_DELCRSR | B_SEQINIT | B_MODIFIED);
}

// Releases the handle a slot keeps (it holds only memory of its own).
void Drop(BTSEGKEEP* keep) {
  if (!keep || !keep->priv) return;
  ixbt_range_free(keep->priv);
  __bt_term_get(keep->priv);
  keep->priv = nullptr;
}

// The segment term of a segmented index on one private handle.
struct SegScan {
  DB* db;
  ix_list_t list;
  int64_t S;
  const unsigned char* key;  // the search key (L bytes)
  const unsigned char* val;  // the term's value
  int32_t L;
  int32_t cmplen;            // bytes of the equality test
};

int Add(SegScan* s, const DBT& d) {
  hs_obsno_t row = ixbt_row(s->db, d.data);
  return ixadnum(s->list, row, s->S) == 0 ? 0 : -1;
}

bool Same(SegScan* s, const DBT& k) { return memcmp(k.data, s->val, (size_t)s->cmplen) == 0; }

int Lower(SegScan* s) {
  DB* db = s->db;
  DBT k{const_cast<unsigned char*>(s->key), (size_t)s->L}, d;
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, R_CURSOR, &ex);
  if (rc == 0)
    rc = db->seq(db, &k, &d, R_PREV, &ex);
  else if (rc == 1)
    rc = db->seq(db, &k, &d, R_LAST, &ex);
  while (rc == 0) {
    if (Add(s, d) != 0) return -1;
    rc = db->seq(db, &k, &d, R_PREV, &ex);
  }
  return rc < 0 ? -1 : 0;
}

int Equal(SegScan* s) {
  DB* db = s->db;
  DBT k{const_cast<unsigned char*>(s->key), (size_t)s->L}, d;
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, R_CURSOR, &ex);
  while (rc == 0 && Same(s, k)) {
    if (Add(s, d) != 0) return -1;
    rc = db->seq(db, &k, &d, R_NEXT, &ex);
  }
  return rc < 0 ? -1 : 0;
}

// Greater (skip the equal keys first) or not lower.
int Upper(SegScan* s, bool skipequal) {
  DB* db = s->db;
  DBT k{const_cast<unsigned char*>(s->key), (size_t)s->L}, d;
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, R_CURSOR, &ex);
  while (skipequal && rc == 0 && Same(s, k)) rc = db->seq(db, &k, &d, R_NEXT, &ex);
  while (rc == 0) {
    if (Add(s, d) != 0) return -1;
    rc = db->seq(db, &k, &d, R_NEXT, &ex);
  }
  return rc < 0 ? -1 : 0;
}

// Stores one bound: in the handle's buffer when it fits, else allocated.
bool StoreBound(char* inbuf, void** val, const void* key, int32_t len, const void* row) {
  int32_t total = len + (row ? 8 : 0);
  char* p = inbuf;
  if (total > 64) {
    p = (char*)malloc((size_t)total);
    if (!p) return false;
  }
  if (len > 0) memcpy(p, key, (size_t)len);
  if (row) memcpy(p + len, row, 8);
  *val = p;
  return true;
}

}  // namespace

extern "C" {

void ixbt_range_free(DB* db) {
  if (!db) return;
  if (db->hival && db->hival != (void*)db->hibuf) free(db->hival);
  if (db->loval && db->loval != (void*)db->lobuf) free(db->loval);
  db->hival = db->loval = nullptr;
}

// The key-range cursor on one DB handle (the read handle's own, or a
// private handle of one global segment read).  ix supplies the key
// transcoding; it may be null when no key needs it.
static hs_int32_t ixbt_range_set(DB* db, IX_INDEX_T* ix, const void* lowval, int32_t lowop,
                                 int32_t lowlen, const void* highval, int32_t highop, int32_t highlen,
                                 hs_obsno_t obsno) {
  if (!db) return IX_RC_FAIL;
  BTREE* t = db->internal;
  int32_t L = (int32_t)t->keylen;
  if (lowval && lowop != IX_GE && lowop != IX_GT) return IXBT_RC_COMPARE;
  if (highval && highop != IX_LE && highop != IX_LT) return IXBT_RC_COMPARE;
  if (lowlen > L || highlen > L || lowlen < 0 || highlen < 0) return IX_RC_FAIL;
  if (obsno != 0 && (!db->extended_key || !ixbt_keyrow(db))) return IX_RC_FAIL;
  char* tlow = nullptr;
  char* thigh = nullptr;
  if (ix && ix->needs_xcoding) {
    if (lowval) {
      int32_t n = L;
      if (!(tlow = (char*)malloc((size_t)L))) return IX_RC_NOMEM;
      hs_int32_t rc = ix_transcode_key(ix, lowval, lowlen, tlow, &n);
      if (rc != 0) {
        free(tlow);
        return rc;
      }
      lowval = tlow;
      lowlen = n;
    }
    if (highval) {
      int32_t n = L;
      if (!(thigh = (char*)malloc((size_t)L))) {
        free(tlow);
        return IX_RC_NOMEM;
      }
      hs_int32_t rc = ix_transcode_key(ix, highval, highlen, thigh, &n);
      if (rc != 0) {
        free(tlow);
        free(thigh);
        return rc;
      }
      highval = thigh;
      highlen = n;
    }
  }
  hs_int32_t rc = 0;
  if (obsno != 0 && (!lowval || lowlen != L)) rc = IX_RC_FAIL;
  ixbt_range_free(db);
  if (rc == 0) {
    db->hicomp = highop;
    db->hilen = highval ? highlen : 0;
    if (highval && !StoreBound(db->hibuf, &db->hival, highval, highlen, nullptr)) rc = IX_RC_NOMEM;
  }
  if (rc == 0) {
    unsigned char be[8];
    ixbt_put_be(obsno, be);
    db->locomp = lowop;
    db->lolen = lowval ? lowlen + (obsno ? 8 : 0) : 0;
    if (lowval && !StoreBound(db->lobuf, &db->loval, lowval, lowlen, obsno ? be : nullptr)) {
      ixbt_range_free(db);
      rc = IX_RC_NOMEM;
    }
  }
  free(tlow);
  free(thigh);
  if (rc != 0) {
    db->hilen = db->lolen = 0;
    return rc;
  }
  db->getpnt_init = 1;
  db->getpnt_term = 0;
  db->numobs_returned = 0;
  return 0;
}

static hs_int32_t ixbt_range_get(DB* db, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                                 int32_t* size) {
  if (!db || !size) return IX_RC_FAIL;
  int32_t cap = *size;
  *size = 0;
  if (db->getpnt_term) return 0;
  if (cap <= 0 || !obsno) return IX_RC_FAIL;
  BTREE* t = db->internal;
  uint32_t L = t->keylen;
  hs_obsno_t first = 0, last = INT64_MAX;
  if (bounds) {
    first = bounds->first;
    last = bounds->last;
  }
  bool desc = last < first;
  if (desc) {
    hs_obsno_t x = first;
    first = last;
    last = x;
    if (db->lolen || db->hilen) return IX_RC_FAIL;
  }
  uint64_t maxrows = (uint64_t)last - (uint64_t)first + 1;
  uint32_t step = desc ? R_PREV : R_NEXT;
  DBT k, d;
  int32_t ex = 0;
  int rc;
  if (db->getpnt_init) {
    db->getpnt_init = 0;
    if (desc) {
      rc = db->seq(db, &k, &d, R_LAST, &ex);
    } else if (!db->lolen) {
      rc = db->seq(db, &k, &d, R_FIRST, &ex);
    } else {
      bool withrow = ixbt_keyrow(db) && (uint32_t)db->lolen == L + 8;
      k = DBT{db->loval, (size_t)db->lolen};
      if (withrow) db->extended_compare = 1;
      rc = db->seq(db, &k, &d, R_CURSOR, &ex);
      db->extended_compare = 0;
      if (db->locomp == IX_GT) {
        size_t n = withrow ? L : (size_t)db->lolen;
        while (rc == 0 && memcmp(k.data, db->loval, n) == 0) rc = db->seq(db, &k, &d, R_NEXT, &ex);
      }
    }
  } else {
    rc = db->seq(db, &k, &d, step, &ex);
  }
  int32_t n = 0;
  bool end = false;
  while (rc == 0) {
    if (db->hilen) {
      int c = memcmp(k.data, db->hival, (size_t)db->hilen);
      if (c > 0 || (c == 0 && db->hicomp == IX_LT)) {
        end = true;
        break;
      }
    }
    hs_obsno_t row = ixbt_row(db, d.data);
    if (row >= first && row <= last) {
      if (value) memcpy((char*)value + (size_t)n * L, k.data, L);
      obsno[n++] = row;
      if ((uint64_t)db->numobs_returned + (uint64_t)n >= maxrows) {
        end = true;
        break;
      }
      if (n == cap) {
        db->numobs_returned += n;
        *size = n;
        return 0;
      }
    }
    rc = db->seq(db, &k, &d, step, &ex);
  }
  db->getpnt_term = 1;
  ixbt_range_free(db);
  if (!end && rc < 0) return IX_RC_FAIL;
  db->numobs_returned += n;
  *size = n;
  return 0;
}

hs_int32_t ixbtstp(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen, void* highval,
                   int32_t highop, int32_t highlen, hs_obsno_t obsno) {
  if (!ix || !ix->ix_private) return IX_RC_FAIL;
  return ixbt_range_set((DB*)ix->ix_private, ix, lowval, lowop, lowlen, highval, highop, highlen,
                        obsno);
}

hs_int32_t ixbtgtp(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                   int32_t* size) {
  if (!ix || !ix->ix_private) return IX_RC_FAIL;
  return ixbt_range_get((DB*)ix->ix_private, bounds, value, obsno, size);
}

hs_int32_t ixbtcnt(IX_INDEX_T* ix, void* value, int64_t segment, int32_t* count) {
  if (!ix || !ix->ix_private || !value || !count) return IX_RC_FAIL;
  DB* db = (DB*)ix->ix_private;
  DB* p = nullptr;
  int32_t L = 0;
  if (PrepGet(db, segment, &p, &L, nullptr) != 0) return IXBT_RC_NOTREE;
  int32_t n = 0;
  DBT k{value, (size_t)L}, d;
  int32_t ex = 0;
  int rc = p->seq(p, &k, &d, R_CURSOR, &ex);
  while (rc == 0 && memcmp(k.data, value, (size_t)L) == 0) {
    n++;
    rc = p->seq(p, &k, &d, R_NEXT, &ex);
  }
  TermGet(db, p);
  if (rc < 0) return IXBT_RC_READ;
  *count = n;
  return 0;
}

namespace {

// The segment term on the slot `keep` (or none).
hs_int32_t SegTerm(IX_INDEX_T* ix, DB* db, BTREE* t, BTSEGKEEP* keep, IX_SEGOP_T* term, int32_t cacheseg) {
  DB* p = nullptr;
  int32_t L = 0;
  int64_t S = 0;
  if (keep && keep->priv && keep->segment == term->segment) {
    if (db->lock(db, DA_IDXLKRD) != 0) return IXBT_RC_NOTREE;
    if (keep->poolno == t->bt_poolno) {
      p = keep->priv;
      L = keep->keylen;
      S = keep->segsize;
      keep->priv = nullptr;
      Rewind(p);
    } else {
      db->lock(db, DA_IDXUNLK);
    }
  }
  if (!p) {
    Drop(keep);
    if (PrepGet(db, term->segment, &p, &L, &S) != 0) return IXBT_RC_NOTREE;
  }
  SegScan s{p, term->list, S, (const unsigned char*)term->value,
            (const unsigned char*)term->value, L, L};
  unsigned char* padded = nullptr;
  if (term->v_length < L) {
    // A leading part of the key: searched padded with zero bytes, compared
    // over its own length.
    padded = (unsigned char*)calloc(1, (size_t)L);
    if (!padded) {
      TermGet(db, p);
      return 1;
    }
    if (term->v_length > 0) memcpy(padded, term->value, (size_t)term->v_length);
    s.key = padded;
    s.cmplen = term->v_length > 0 ? term->v_length : 0;
  }
  p->range(p, nullptr);
  int r;
  switch (term->op) {
    case IX_EQ: r = Equal(&s); break;
    case IX_NE: r = Lower(&s) == 0 ? Upper(&s, true) : -1; break;
    case IX_GT: r = Upper(&s, true); break;
    case IX_GE: r = Upper(&s, false); break;
    case IX_LT: r = Lower(&s); break;
    case IX_LE: r = Lower(&s) == 0 ? Equal(&s) : -1; break;
    default: r = -1; break;
  }
  if (keep && cacheseg && r == 0) {
    // More terms of this segment follow on this thread.
    ixbt_range_free(p);
    keep->priv = p;
    keep->segment = term->segment;
    keep->poolno = t->bt_poolno;
    keep->keylen = L;
    keep->segsize = S;
    db->lock(db, DA_IDXUNLK);
  } else {
    TermGet(db, p);
  }
  free(padded);
  if (r != 0) return IXBT_RC_SEGREAD;
  if (term->list && ixhasl(term->list)) return ixrmdel(ix->fid, term->list);
  return 0;
}

}  // namespace

hs_int32_t ixbtseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg) {
  if (!ix || !ix->ix_private || !term || !term->value) return IX_RC_FAIL;
  DB* db = (DB*)ix->ix_private;
  BTREE* t = db->internal;
  BTSEGKEEP* keep = t && t->bt_segkeep && thrno >= 0 && (uint32_t)thrno < t->bt_nsegkeep
                        ? &t->bt_segkeep[thrno]
                        : nullptr;
  // The slot is its thread's; should two evaluations ever share a thread
  // number on one handle, the later goes without the slot.
  if (keep && __atomic_exchange_n(&keep->busy, 1, __ATOMIC_ACQUIRE) != 0) keep = nullptr;
  const hs_int32_t rc = SegTerm(ix, db, t, keep, term, cacheseg);
  if (keep) __atomic_store_n(&keep->busy, 0, __ATOMIC_RELEASE);
  return rc;
}

hs_int32_t ixbtgseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg) {
  if (!ix || !ix->ix_private || !term) return IX_RC_FAIL;
  if (term->op == IX_NE) {
    IX_SEGOP_T part = *term;
    part.op = IX_LT;
    hs_int32_t rc = ixbtgseg(ix, &part, thrno, cacheseg);
    if (rc != 0) return rc;
    part.op = IX_GT;
    return ixbtgseg(ix, &part, thrno, cacheseg);
  }
  const void *low = nullptr, *high = nullptr;
  int32_t lowop = IX_GE, highop = IX_LE;
  switch (term->op) {
    case IX_EQ: low = high = term->value; break;
    case IX_GT:
    case IX_GE: low = term->value; lowop = term->op; break;
    case IX_LT:
    case IX_LE: high = term->value; highop = term->op; break;
    default: return IXBT_RC_COMPARE;
  }
  DA_FID* fid = ix->fid;
  if (!fid || !fid->xoehdr) return IX_RC_FAIL;
  int64_t segsize = fid->segsize, idxseg = fid->xoehdr->idxsegsize;
  IX_BOUNDS_T b{term->segment, 0};
  IX_BOUNDS_T* bounds = &b;
  int64_t S;
  if (segsize == idxseg) {
    S = idxseg;
  } else if (segsize == fid->xoehdr->numobs) {
    S = segsize;
    bounds = nullptr;
  } else {
    S = segsize;
  }
  if (S <= 0 || (bounds && (term->segment < 1 || term->segment > INT64_MAX - S))) return IX_RC_FAIL;
  b.last = term->segment + S - 1;
  DB* db = (DB*)ix->ix_private;
  // The scan runs on a cursor of its own: several WHERE threads answer
  // terms on one handle at once.
  DB* p = nullptr;
  if (db->lock(db, DA_IDXLKRD) != 0) return IX_RC_FAIL;
  int prc = __bt_prep_get(db, &p, 1, nullptr, nullptr);
  if (prc == BT_NOTREE) {
    db->lock(db, DA_IDXUNLK);
    return 0;  // an empty tree
  }
  if (prc != 0 || !p) {
    db->lock(db, DA_IDXUNLK);
    return prc == BT_OPEN_NOMEM ? IX_RC_NOMEM : IX_RC_FAIL;
  }
  p->hival = p->loval = nullptr;
  p->hilen = p->lolen = 0;
  p->extended_key = nullptr;
  hs_int32_t rc = ixbt_range_set(p, ix, low, lowop, term->v_length, high, highop, term->v_length, 0);
  hs_obsno_t* rows = nullptr;
  if (rc == 0 && !(rows = (hs_obsno_t*)malloc((size_t)kBatchRows * sizeof(hs_obsno_t))))
    rc = IX_RC_NOMEM;
  while (rc == 0) {
    int32_t n = kBatchRows;
    rc = ixbt_range_get(p, bounds, nullptr, rows, &n);
    if (rc != 0 || n == 0) break;
    for (int32_t i = 0; i < n && rc == 0; i++)
      if (ixadnum(term->list, rows[i], S) != 0) rc = IX_RC_NOMEM;
  }
  free(rows);
  TermGet(db, p);
  return rc;
}

hs_int32_t ixbt_segkeep_init(DB* db, uint32_t n) {
  if (!db || !db->internal || db->internal->bt_segkeep || n == 0) return IX_RC_FAIL;
  auto* v = (BTSEGKEEP*)calloc(n, sizeof(BTSEGKEEP));
  if (!v) return IX_RC_NOMEM;
  db->internal->bt_segkeep = v;
  db->internal->bt_nsegkeep = n;
  return 0;
}

void ixbt_segkeep_free(DB* db) {
  BTREE* t = db ? db->internal : nullptr;
  if (!t || !t->bt_segkeep) return;
  for (uint32_t i = 0; i < t->bt_nsegkeep; i++) Drop(&t->bt_segkeep[i]);
  free(t->bt_segkeep);
  t->bt_segkeep = nullptr;
  t->bt_nsegkeep = 0;
}

}  // extern "C"
