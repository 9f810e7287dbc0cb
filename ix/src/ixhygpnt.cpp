// Hybrid index value cursor across the whole table: a value range set once
// (gsetpnt, gsetrng), then fetched as batches of rows with their values
// (ggetpnt), one value (or group of values) with its row list (ggetlist),
// or one group with its first and last row and its row count (ggetrng).
// Values that agree in the leading hilen bytes of the range form a group.
//
// The cursor is the open index's `global`; it walks the value tree on slot
// 0.  Locking: every operation holds the open index's mutex for the whole
// call (see ixhy.h), so one thread at a time sets and fetches.
//
// A stored segment that cannot be read while ggetpnt retrieves rows ends
// the fetch with its status (the cursor is gone): passing on to the next
// value would answer a short set of rows as if it were complete.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ixbtp.h"
#include "ixhy.h"

namespace {

IXH_HEADER_R* Hr(IX_INDEX_T* ix) { return ix ? (IXH_HEADER_R*)ix->ix_private : nullptr; }

// The emptied cursor of an earlier positioning, kept by the open's memo
// for the next one (false when there is no room for it: the caller frees
// it); and that cursor taken back, made as new, or null.
bool Park(IXH_HEADER_R* hr, IXH_GLOBAL_R* g);
IXH_GLOBAL_R* Unpark(IXH_HEADER_R* hr);

void DropCursor(IXH_HEADER_R* hr) {
  IXH_GLOBAL_R* g = hr->global;
  hr->global = nullptr;
  if (g && !Park(hr, g)) ixhy_cleanup_global(g);
}

// A row list made (or emptied) for the segments of the index of hr.
void ListFor(IXH_HEADER_R* hr, ix_list_t l) {
  l->iid = hr->iid;
  l->seg_size = hr->disk.common.segment_size;
}

hs_int32_t NewList(IXH_HEADER_R* hr, ix_list_t* out) {
  *out = nullptr;
  ix_list_t l = nullptr;
  if (ixgetl(&l) != 0 || !l) return IX_RC_NOMEM;
  ListFor(hr, l);
  *out = l;
  return 0;
}

// The segment numbers that rows in [first, last] can lie in.
int64_t SegOf(int64_t S, hs_obsno_t row) { return row <= 0 ? 0 : (row - 1) / S; }

// Fills the cursor's row list from the segment entries of its current
// value; with bounds only the segments they reach, and no single row
// outside them.
hs_int32_t FillList(IXH_HEADER_R* hr, IXH_GLOBAL_R* g, const IX_BOUNDS_T* b) {
  int64_t S = hr->disk.common.segment_size;
  bool made = false;
  if (!g->glist) {
    hs_int32_t rc = NewList(hr, &g->glist);
    if (rc != 0) return rc;
    made = true;
  }
  if (ixhasl(g->glist)) {
    IX_ASSERT_FAILED();
    return 0;
  }
  IXH_ST_ENTRY_D* ents = nullptr;
  int32_t n = 0;
  hs_int32_t rc = ixhy_get_value_segl(hr->iid, &hr->disk, &g->cur_data, &n, &ents);
  if (rc != 0) {
    if (made) {
      ixfreel(g->glist);
      g->glist = nullptr;
    }
    return rc;
  }
  int64_t lo = b ? SegOf(S, b->first) : 0, hi = b ? SegOf(S, b->last) : 0;
  // Entries come in ascending segment order: each new segment goes to the
  // end of the list.
  IX_BITMAP_SEGMENT_R* tail = &g->glist->head;
  while (tail->next) tail = tail->next;
  for (int32_t i = 0; i < n; i++) {
    int64_t seg_no = ixhy_ste_segno(&ents[i]);
    if (b && (seg_no < lo || seg_no > hi)) continue;
    if (b && ixhy_ste_type(&ents[i]) == Bm_One_Bit_Set &&
        (ents[i].data < b->first || ents[i].data > b->last))
      continue;
    IX_BITMAP_SEGMENT_R* s = bseg_create(seg_no * S + 1);
    if (!s) {
      free(ents);
      ixclearl(g->glist);
      if (made) {
        ixfreel(g->glist);
        g->glist = nullptr;
      }
      return IX_RC_NOMEM;
    }
    ixhy_init_read_seg(&hr->disk, &ents[i], s);
    if (tail->disk.base < s->disk.base || tail == &g->glist->head) {
      tail->next = s;
      tail = s;
    } else {
      // An entry out of order goes to its place; the tail stays the end.
      bseg_insert(&g->glist->head, s);
      while (tail->next) tail = tail->next;
    }
  }
  free(ents);
  ixrwndl(g->glist);
  return 0;
}

// ------------------------------------------------------------------ set
hs_int32_t SetPnt(IX_INDEX_T* ix, IXH_HEADER_R* hr, void* lowval, int32_t lowop, int32_t lowlen,
                  void* highval, int32_t highop, int32_t highlen) {
  if ((lowval && lowop != IX_GT && lowop != IX_GE) ||
      (highval && highop != IX_LT && highop != IX_LE))
    return IXH_RC_COMPARE;
  int32_t L = hr->disk.common.value_len;
  if (lowlen > L || highlen > L) {
    IX_ASSERT_FAILED();
    return IX_RC_FAIL;
  }
  if ((lowval && lowlen < 1) || lowlen < 0 || highlen < 0) return IX_RC_FAIL;
  hs_int32_t rc = ixhy_thread_tree(hr, 0);
  if (rc != 0) return rc;
  DropCursor(hr);
  // A probe reuses the cursor and row list of the one before it.
  IXH_GLOBAL_R* g = Unpark(hr);
  if (!g) {
    if ((rc = ixhy_alloc_global(hr, &g)) != 0) return rc;
    if ((rc = NewList(hr, &g->glist)) != 0) {
      ixhy_cleanup_global(g);
      return rc;
    }
  }
  hr->global = g;
  char* lowbuf = nullptr;
  char* highbuf = nullptr;
  if (ix->needs_xcoding) {
    if (lowval) {
      if (!(lowbuf = (char*)malloc((size_t)L))) return IX_RC_NOMEM;
      int32_t n = L;
      if ((rc = ix_transcode_key(ix, lowval, lowlen, lowbuf, &n)) != 0 || n < 1 || n > L) {
        free(lowbuf);
        return rc != 0 ? rc : IX_RC_FAIL;
      }
      lowval = lowbuf;
      lowlen = n;
    }
    if (highval) {
      if (!(highbuf = (char*)malloc((size_t)L))) {
        free(lowbuf);
        return IX_RC_NOMEM;
      }
      int32_t n = L;
      if ((rc = ix_transcode_key(ix, highval, highlen, highbuf, &n)) != 0 || n < 0 || n > L) {
        free(lowbuf);
        free(highbuf);
        return rc != 0 ? rc : IX_RC_FAIL;
      }
      highval = highbuf;
      highlen = n;
    }
  }
  g->hilen = highlen != 0 ? highlen : lowlen;
  g->hicomp = IX_LE;
  if (highval) {
    g->hicomp = highop;
    g->hival = (char*)(g + 1);
    memcpy(g->hival, highval, (size_t)g->hilen);
  }
  int32_t exact = 0;
  rc = ixhy_seq(hr, 0, g, lowval, lowlen, lowop, &exact);
  free(lowbuf);
  free(highbuf);
  if (rc == 1) {
    g->has_data = false;
    return 0;
  }
  if (rc != 0) DropCursor(hr);
  return rc;
}

// ------------------------------------------------------------------ ggetpnt
hs_int32_t GetPnt(IXH_HEADER_R* hr, IX_BOUNDS_T* b, char* value, hs_obsno_t* rows, int32_t* n) {
  IXH_GLOBAL_R* g = hr->global;
  int32_t room = *n;
  if (!g) {
    *n = 0;
    return 0;
  }
  if (!g->has_data) {
    *n = 0;
    DropCursor(hr);
    return 0;
  }
  if (!g->glist) {
    IX_ASSERT_FAILED();
    *n = 0;
    return IX_RC_FAIL;
  }
  int32_t total = 0;
  while (total < room) {
    bool single = ixhy_rec_type(&g->cur_data) == Bm_One_Bit_Set;
    hs_int32_t rc = 0;
    if (!single && !ixhasl(g->glist) && (rc = FillList(hr, g, b)) != 0) {
      *n = 0;
      return rc;
    }
    int32_t want = room - total;
    int32_t took = 0, removed = 0;
    bool exhausted = false;
    hs_obsno_t* at = rows + total;
    if (single) {
      hs_obsno_t r = g->cur_data.obs_data;
      if (!b || (r >= b->first && r <= b->last)) {
        at[0] = r;
        took = 1;
      }
    } else {
      int32_t got = want;
      int rrc = ixrtrve(g->glist, at, &got);
      if (rrc != 0 && rrc != 1) {
        DropCursor(hr);
        *n = 0;
        return rrc;
      }
      if (rrc == 1) got = 0;
      exhausted = rrc == 1;
      if (b && got > 0 && (at[0] < b->first || at[got - 1] > b->last)) {
        int32_t keep = 0;
        for (int32_t i = 0; i < got; i++)
          if (at[i] >= b->first && at[i] <= b->last) at[keep++] = at[i];
        removed = got - keep;
        got = keep;
      }
      took = got;
    }
    if (value && g->hilen > 0)
      for (int32_t i = 0; i < took; i++)
        memcpy(value + (int64_t)(total + i) * g->hilen, g->cur_val, (size_t)g->hilen);
    total += took;
    if (single || exhausted || (removed == 0 && total < room)) {
      ixclearl(g->glist);
      ixrwndl(g->glist);
      rc = ixhy_seq_next(hr, 0, g);
      if (rc == 1) {
        *n = total;
        DropCursor(hr);
        return 0;
      }
      if (rc != 0) {
        DropCursor(hr);
        *n = 0;
        return rc;
      }
    }
  }
  *n = total;
  return 0;
}

// ------------------------------------------------------------------ ggetlist
// Clears the rows [from, to] of a segment of the list (its bitmap loaded
// in plain form first).
hs_int32_t ClearRows(IXH_HEADER_R* hr, IX_BITMAP_SEGMENT_R* s, hs_obsno_t from, hs_obsno_t to) {
  int64_t S = hr->disk.common.segment_size;
  hs_int32_t rc = ix_get_bitmap(hr->iid, S, s, 1);
  if (rc != 0) return rc;
  int64_t base = s->disk.base;
  if (from < base) from = base;
  if (to > base + S - 1) to = base + S - 1;
  for (hs_obsno_t r = from; r <= to; r++) bm_clear_bit(s->bitmap, base, r);
  return 0;
}

hs_int32_t GetList(IXH_HEADER_R* hr, IX_BOUNDS_T* b, ix_list_t* out, char* value) {
  *out = nullptr;
  IXH_GLOBAL_R* g = hr->global;
  if (!g) return 0;
  if (!g->has_data) {
    DropCursor(hr);
    return 0;
  }
  if (!g->glist) return 0;
  int32_t L = hr->disk.common.value_len;
  int32_t glen = g->hilen != 0 ? g->hilen : L;
  hs_int32_t rc = 0;
  if (!ixhasl(g->glist) && (rc = FillList(hr, g, b)) != 0) {
    ixfreel(g->glist);
    g->glist = nullptr;
    return rc;
  }
  ix_list_t result = g->glist;
  g->glist = nullptr;
  if ((rc = NewList(hr, &g->glist)) != 0) {
    ixfreel(result);
    return rc;
  }
  for (;;) {
    memcpy(g->last_val, g->cur_val, (size_t)L);
    rc = ixhy_seq_next(hr, 0, g);
    if (rc == 1) {
      ixfreel(g->glist);
      g->glist = nullptr;
      break;
    }
    if (rc != 0) {
      ixfreel(result);
      DropCursor(hr);
      return rc;
    }
    if ((rc = FillList(hr, g, b)) != 0) {
      ixfreel(result);
      return rc;
    }
    if (memcmp(g->cur_val, g->last_val, (size_t)glen) != 0) break;
    int orc = ixop(result, g->glist, result, IX_OR);
    if (orc != 0) {
      ixfreel(result);
      return orc == 1 ? IX_RC_FAIL : orc;
    }
    ixclearl(g->glist);
  }
  if (value) memcpy(value, g->last_val, (size_t)glen);
  if (b) {
    int64_t S = hr->disk.common.segment_size;
    IX_BITMAP_SEGMENT_R* first = result->head.next;
    if (first && first->disk.base < b->first && first->disk.cpr_t != Bm_One_Bit_Set) {
      if (first->next && first->next->disk.base < b->first) IX_ASSERT_FAILED();
      if ((rc = ClearRows(hr, first, first->disk.base, b->first - 1)) != 0) {
        ixfreel(result);
        return rc;
      }
    }
    IX_BITMAP_SEGMENT_R* last = result->head.next;
    while (last && last->next) last = last->next;
    if (last && last->disk.base + S >= b->last && last->disk.cpr_t != Bm_One_Bit_Set) {
      if ((rc = ClearRows(hr, last, b->last + 1, last->disk.base + S - 1)) != 0) {
        ixfreel(result);
        return rc;
      }
    }
  }
  ixrwndl(result);
  *out = result;
  return 0;
}

// ------------------------------------------------------------------ ggetrng
hs_int32_t ValueRange(IXH_HEADER_R* hr, IXH_GLOBAL_R* g, char* work, hs_obsno_t* first,
                      hs_obsno_t* last, hs_obsno_t* count) {
  const IXHYBRID_BTDATA_D* rec = &g->cur_data;
  if (ixhy_rec_type(rec) == Bm_One_Bit_Set) {
    *first = *last = rec->obs_data;
    *count = 1;
    return 0;
  }
  *count = rec->obs_data;
  if (work)
    return ixhy_get_value_obsrange(hr->iid, &hr->disk, rec, work + hr->bitmap_size,
                                   (uint32_t*)work, first, last);
  int32_t lo = 0, hi = 0;
  hs_int32_t rc = ixhy_get_value_segrange(hr->iid, &hr->disk, rec, &lo, &hi);
  if (rc != 0) return rc;
  int64_t S = hr->disk.common.segment_size;
  hs_obsno_t numobs = hr->fid && hr->fid->xoehdr ? hr->fid->xoehdr->numobs : INT64_MAX;
  *first = (int64_t)lo * S + 1;
  *last = ((int64_t)hi + 1) * S;
  if (*last > numobs) *last = numobs;
  return 0;
}

hs_int32_t GetRng(IXH_HEADER_R* hr, int32_t rowrange, char* value, int64_t* lowest,
                  int64_t* highest, int64_t* count) {
  IXH_GLOBAL_R* g = hr->global;
  if (!g) {
    *count = 0;
    return 0;
  }
  if (!g->has_data) {
    DropCursor(hr);
    *count = 0;
    return 0;
  }
  char* work = nullptr;
  // A bitmap and the room to expand a stored form (two bytes per byte).
  if (rowrange && !(work = (char*)malloc(3 * (size_t)hr->bitmap_size))) return IX_RC_NOMEM;
  int32_t L = hr->disk.common.value_len;
  int32_t glen = g->hilen != 0 ? g->hilen : L;
  g->startobs = INT64_MAX;
  g->endobs = 0;
  hs_obsno_t f = 0, l = 0, c = 0;
  hs_int32_t rc = ValueRange(hr, g, work, &f, &l, &c);
  if (rc == 0) {
    memcpy(g->last_val, g->cur_val, (size_t)L);
    g->startobs = f;
    g->endobs = l;
    g->nobs = c;
    for (;;) {
      rc = ixhy_seq_next(hr, 0, g);
      if (rc == 1) {
        g->has_data = false;
        rc = 0;
        break;
      }
      if (rc != 0) break;
      if (memcmp(g->cur_val, g->last_val, (size_t)glen) != 0) break;
      if ((rc = ValueRange(hr, g, work, &f, &l, &c)) != 0) break;
      if (f < g->startobs) g->startobs = f;
      if (l > g->endobs) g->endobs = l;
      g->nobs += c;
    }
  }
  free(work);
  if (rc != 0) {
    DropCursor(hr);
    return rc;
  }
  if (value) memcpy(value, g->last_val, (size_t)glen);
  *lowest = g->startobs;
  *highest = g->endobs;
  *count = g->nobs;
  return 0;
}

// ------------------------------------------------------------------ memo
// An index join probes with the outer rows' keys, and outer rows that
// come in key order repeat each key many times.  The open index keeps its
// last positioning and the rows its fetches gave (up to kMemoRows, none
// cut by a fetch that asked for the values); the same positioning again
// is answered from them without a descent of the value tree, as long as
// no refresh of the index came in between.
//
// Why that is exact: this handle's value tree and header change only in a
// refresh (ixhy_refresh, which counts them under lock): a write of this
// open or of another one, of this process or another, reaches the reader
// only through it, and until it comes a descent reads the tree it read
// before.  The refresh count is checked when the positioning is asked and
// again when its first rows are fetched (a shared read takes its share,
// and may refresh, in between); a memo made while a refresh came in
// between its positioning and its last fetch is not kept.
//
// A memo answer makes no cursor: the first call that needs one (a fetch
// of values, of a list or a group, other row bounds, a refresh) positions
// for real then, past the rows already given.
constexpr int32_t kMemoRows = 256;

std::atomic<int64_t> gReuses{0};

struct Args {
  void* lowval;
  int32_t lowop, lowlen;
  void* highval;
  int32_t highop, highlen;
};

}  // namespace

struct IXH_KEYMEMO_R;

struct IXH_PROBEMEMO_R {
  enum : int32_t { kNone, kRecording, kComplete };
  int32_t state;
  uint64_t refreshes;  // the index's refresh count at the positioning
  bool haslow, hashigh;
  int32_t lowop, lowlen, highop, highlen;
  unsigned char* key;  // the low bound's bytes, then the high bound's (value_len each)
  bool boundset;       // the row bounds of the first fetch are known
  bool bounded;
  hs_obsno_t bfirst, blast;
  hs_obsno_t rows[kMemoRows];
  int32_t nrows;
  bool pending;  // a positioning answered from the memo: no cursor yet
  int32_t at;    // rows of it given so far
  bool fromkeys;         // the answer pending came from the keys' memo
  IXH_KEYMEMO_R* keys;   // answers of earlier point probes (out-of-order keys)
  int64_t rest;          // point probes to pass before keys are kept again
  IXH_GLOBAL_R* spare;   // an emptied cursor with its row list, for the next positioning
  size_t sparesize;      // the bytes it was made with
  int64_t pause;         // the rest after the keys' memo next proves barren
  unsigned char* prev;   // the key of the last point probe (value_len bytes)
  int32_t prevlen;       // its length, 0 for none yet
  int32_t run;           // point probes in ascending key order in a row
  bool unordered;        // keys came out of order: the keys' memo is kept
};

namespace {

// ------------------------------------------------------------ keys' memo
// When an index join's outer rows do not come in key order (another
// join's order, a hash of their own), the same key returns after others,
// and the last positioning alone is rarely the one asked again.  Then the
// answers of point probes (low and high bound the same key, >= and <=,
// fetched whole without row bounds or values, at most kMemoRows rows) are
// kept in a table of the keys probed, and a key found there is answered as
// the memo answers a repeat.  The table is kept only while the keys come
// out of order: a key below the one probed before turns it on, and
// kOrderedRun keys in ascending order in a row turn it off (and free it),
// since keys in order never return.  Its size is bounded (gKeyMemoBytes);
// once full it keeps what it holds and takes no more.  Like the memo it is
// exact only while no refresh of the index came: it is emptied when the
// refresh count moved since it was filled.
//
// The table costs a lookup and an insertion for each probe it does not
// answer: probes whose keys come out of order now and then but never
// return (the rows of a parallel scan, met in chunks) would pay them all
// without a hit.  So the lookups are judged kTrialLooks at a time: a round
// answering fewer than one in kWorth ends the keeping (the table goes),
// and keys are kept again only after a rest of point probes that starts at
// kFirstRest and doubles with each barren round, up to kLongestRest.
constexpr int32_t kOrderedRun = 4096;
constexpr int64_t kTrialLooks = 4096;
constexpr int64_t kWorth = 64;
constexpr int64_t kFirstRest = 1 << 16;
constexpr int64_t kLongestRest = 1 << 24;
std::atomic<int64_t> gKeyMemoBytes{16 << 20};
std::atomic<int64_t> gKeyHits{0};

}  // namespace

struct IXH_KEYMEMO_R {
  // A key of at most kInline bytes lies in its slot, and a single row
  // too, so that a probe of a short key touches one slot only.
  static constexpr int32_t kInline = 16;
  struct Slot {
    uint64_t hash;  // 0: empty
    int32_t keylen, nrows;
    int64_t key;    // offset in keys (a longer key)
    int64_t rows;   // the row (one), or the offset in rows
    unsigned char inkey[kInline];
  };
  uint64_t refreshes = 0;
  Slot* slots = nullptr;
  int64_t nslots = 0, used = 0;
  unsigned char* keys = nullptr;
  int64_t keycap = 0, keyused = 0;
  hs_obsno_t* rows = nullptr;
  int64_t rowcap = 0, rowused = 0;
  bool full = false;
  int64_t looks = 0, hits = 0;  // of the round of lookups being judged
  ~IXH_KEYMEMO_R() {
    free(slots);
    free(keys);
    free(rows);
  }
  int64_t Bytes() const {
    return nslots * (int64_t)sizeof(Slot) + keycap + rowcap * (int64_t)sizeof(hs_obsno_t);
  }
  const unsigned char* KeyOf(const Slot& s) const { return s.keylen <= kInline ? s.inkey : keys + s.key; }
  const hs_obsno_t* RowsOf(const Slot& s) const { return s.nrows == 1 ? &s.rows : rows + s.rows; }
  void Clear() {
    if (slots) memset(slots, 0, (size_t)nslots * sizeof(Slot));
    used = keyused = rowused = 0;
    full = false;
  }
};

namespace {

uint64_t KeyHash(const void* p, int32_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (uint64_t)n;
  const unsigned char* b = (const unsigned char*)p;
  for (; n >= 8; n -= 8, b += 8) {
    uint64_t w;
    memcpy(&w, b, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  for (; n > 0; n--, b++) h = (h ^ *b) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h ? h : 1;
}

const IXH_KEYMEMO_R::Slot* KeyFind(const IXH_KEYMEMO_R* km, const void* key, int32_t len, uint64_t h) {
  if (!km->slots) return nullptr;
  for (int64_t i = (int64_t)(h & (uint64_t)(km->nslots - 1));; i = (i + 1) & (km->nslots - 1)) {
    const IXH_KEYMEMO_R::Slot& s = km->slots[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == h && s.keylen == len && memcmp(km->KeyOf(s), key, (size_t)len) == 0) return &s;
  }
}

// Grows an array to hold `need` items; false when the bound or memory
// says no.
template <typename T>
bool Room(T** arr, int64_t* cap, int64_t need, int64_t spare) {
  if (need <= *cap) return true;
  int64_t n = *cap > 0 ? *cap : 256;
  while (n < need) n *= 2;
  if ((n - *cap) * (int64_t)sizeof(T) > spare) return false;
  T* p = (T*)realloc(*arr, (size_t)n * sizeof(T));
  if (!p) return false;
  *arr = p;
  *cap = n;
  return true;
}

// Keeps the answer of a point probe; nothing when the bound is reached.
void KeyKeep(IXH_KEYMEMO_R* km, const void* key, int32_t len, const hs_obsno_t* rows, int32_t n) {
  if (km->full) return;
  const uint64_t h = KeyHash(key, len);
  if (KeyFind(km, key, len, h)) return;
  const int64_t limit = gKeyMemoBytes.load(std::memory_order_relaxed);
  if ((km->used + 1) * 2 > km->nslots) {
    const int64_t n2 = km->nslots > 0 ? km->nslots * 2 : 1024;
    if ((n2 - km->nslots) * (int64_t)sizeof(IXH_KEYMEMO_R::Slot) > limit - km->Bytes()) {
      km->full = true;
      return;
    }
    IXH_KEYMEMO_R::Slot* ns = (IXH_KEYMEMO_R::Slot*)calloc((size_t)n2, sizeof(IXH_KEYMEMO_R::Slot));
    if (!ns) {
      km->full = true;
      return;
    }
    for (int64_t i = 0; i < km->nslots; i++) {
      const IXH_KEYMEMO_R::Slot& s = km->slots[i];
      if (s.hash == 0) continue;
      int64_t j = (int64_t)(s.hash & (uint64_t)(n2 - 1));
      while (ns[j].hash != 0) j = (j + 1) & (n2 - 1);
      ns[j] = s;
    }
    free(km->slots);
    km->slots = ns;
    km->nslots = n2;
  }
  const bool inkey = len <= IXH_KEYMEMO_R::kInline, inrow = n == 1;
  if ((!inkey && !Room(&km->keys, &km->keycap, km->keyused + len, limit - km->Bytes())) ||
      (!inrow && !Room(&km->rows, &km->rowcap, km->rowused + n, limit - km->Bytes()))) {
    km->full = true;
    return;
  }
  int64_t i = (int64_t)(h & (uint64_t)(km->nslots - 1));
  while (km->slots[i].hash != 0) i = (i + 1) & (km->nslots - 1);
  IXH_KEYMEMO_R::Slot& s = km->slots[i];
  s = IXH_KEYMEMO_R::Slot{h, len, n, 0, 0, {}};
  if (inkey) {
    memcpy(s.inkey, key, (size_t)len);
  } else {
    s.key = km->keyused;
    memcpy(km->keys + km->keyused, key, (size_t)len);
    km->keyused += len;
  }
  if (inrow) {
    s.rows = rows[0];
  } else {
    s.rows = km->rowused;
    if (n > 0) memcpy(km->rows + km->rowused, rows, (size_t)n * sizeof *rows);
    km->rowused += n;
  }
  km->used++;
}

bool Park(IXH_HEADER_R* hr, IXH_GLOBAL_R* g) {
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m || m->spare || !g->glist) return false;
  ixclearl(g->glist);
  m->spare = g;
  m->sparesize = ixhy_global_size(hr);
  return true;
}

IXH_GLOBAL_R* Unpark(IXH_HEADER_R* hr) {
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m || !m->spare) return nullptr;
  IXH_GLOBAL_R* g = m->spare;
  m->spare = nullptr;
  // A refresh may have brought another value length.
  if (m->sparesize != ixhy_global_size(hr)) {
    ixhy_cleanup_global(g);
    return nullptr;
  }
  // As ixhy_alloc_global and NewList leave them: the list (emptied when
  // parked) rewound, for this index's segments.
  ix_list_t l = g->glist;
  g = ixhy_place_global(hr, g);
  ixrwndl(l);
  ListFor(hr, l);
  g->glist = l;
  return g;
}

// A point probe: one key as both bounds, >= and <=.
bool PointProbe(const Args& a, int32_t L) {
  return a.lowval && a.highval && a.lowop == IX_GE && a.highop == IX_LE && a.lowlen == a.highlen &&
         a.lowlen > 0 && a.lowlen <= L && memcmp(a.lowval, a.highval, (size_t)a.lowlen) == 0;
}

bool SameArgs(const IXH_PROBEMEMO_R* m, const Args& a, int32_t L) {
  if (m->haslow != (a.lowval != nullptr) || m->hashigh != (a.highval != nullptr) || m->lowop != a.lowop ||
      m->highop != a.highop || m->lowlen != a.lowlen || m->highlen != a.highlen)
    return false;
  if (a.lowval && (a.lowlen < 0 || a.lowlen > L || memcmp(m->key, a.lowval, (size_t)a.lowlen) != 0)) return false;
  return !a.highval || (a.highlen >= 0 && a.highlen <= L && memcmp(m->key + L, a.highval, (size_t)a.highlen) == 0);
}

bool SameBounds(const IXH_PROBEMEMO_R* m, const IX_BOUNDS_T* b) {
  if (!m->boundset) return true;
  if (m->bounded != (b != nullptr)) return false;
  return !b || (b->first == m->bfirst && b->last == m->blast);
}

uint64_t Refreshes(IXH_HEADER_R* hr) { return hr->refreshes.load(std::memory_order_acquire); }

// Starts the memo of a positioning just made (none when it cannot be had:
// the positioning is answered as ever).
IXH_PROBEMEMO_R* Memo(IXH_HEADER_R* hr) {
  const int32_t L = hr->disk.common.value_len;
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m) {
    m = (IXH_PROBEMEMO_R*)calloc(1, sizeof *m);
    if (!m) return nullptr;
    m->key = (unsigned char*)calloc(3, (size_t)(L > 0 ? L : 1));
    if (!m->key) {
      free(m);
      return nullptr;
    }
    m->prev = m->key + 2 * (size_t)(L > 0 ? L : 1);
    hr->memo = m;
  }
  return m;
}

void StartMemo(IXH_HEADER_R* hr, const Args& a) {
  const int32_t L = hr->disk.common.value_len;
  IXH_PROBEMEMO_R* m = Memo(hr);
  if (!m) return;
  if (a.lowlen > L || a.highlen > L || a.lowlen < 0 || a.highlen < 0) {
    m->state = IXH_PROBEMEMO_R::kNone;
    return;
  }
  m->haslow = a.lowval != nullptr;
  m->hashigh = a.highval != nullptr;
  m->lowop = a.lowop;
  m->highop = a.highop;
  m->lowlen = a.lowlen;
  m->highlen = a.highlen;
  if (a.lowval) memcpy(m->key, a.lowval, (size_t)a.lowlen);
  if (a.highval) memcpy(m->key + L, a.highval, (size_t)a.highlen);
  m->refreshes = Refreshes(hr);
  m->boundset = false;
  m->nrows = 0;
  m->pending = false;
  m->fromkeys = false;
  m->at = 0;
  m->state = IXH_PROBEMEMO_R::kRecording;
}

void Forget(IXH_HEADER_R* hr) {
  if (IXH_PROBEMEMO_R* m = hr->memo) {
    m->state = IXH_PROBEMEMO_R::kNone;
    m->pending = false;
  }
}

// The positioning for real, remembered as it is fetched.
hs_int32_t Position(IX_INDEX_T* ix, IXH_HEADER_R* hr, const Args& a) {
  Forget(hr);
  hs_int32_t rc = SetPnt(ix, hr, a.lowval, a.lowop, a.lowlen, a.highval, a.highop, a.highlen);
  if (rc == 0) StartMemo(hr, a);
  return rc;
}

// A positioning answered from the memo gets its cursor: positioned for
// real on the same bounds, past the rows already given (fetched again
// under the bounds of the memo's fetches).
hs_int32_t Materialize(IX_INDEX_T* ix, IXH_HEADER_R* hr) {
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m || !m->pending) return 0;
  const int32_t L = hr->disk.common.value_len;
  const int32_t given = m->at;
  IX_BOUNDS_T b{m->bfirst, m->blast};
  const bool bounded = m->boundset && m->bounded;
  // The memo's bytes are rewritten by the positioning: the bounds are
  // taken out first.
  unsigned char keys[2 * 256];
  unsigned char* room = 2 * (size_t)L <= sizeof keys ? keys : (unsigned char*)malloc(2 * (size_t)L);
  if (!room) return IX_RC_NOMEM;
  memcpy(room, m->key, 2 * (size_t)L);
  Args a{m->haslow ? room : nullptr, m->lowop, m->lowlen, m->hashigh ? room + L : nullptr, m->highop, m->highlen};
  hs_int32_t rc = Position(ix, hr, a);
  if (room != keys) free(room);
  if (rc != 0 || given == 0) return rc;
  Forget(hr);
  hs_obsno_t skip[kMemoRows];
  for (int32_t left = given; left > 0;) {
    int32_t n = left;
    if ((rc = GetPnt(hr, bounded ? &b : nullptr, nullptr, skip, &n)) != 0) return rc;
    if (n <= 0) break;
    left -= n;
  }
  return 0;
}

// What a fetch of the positioning being remembered gave.
void Remember(IXH_HEADER_R* hr, const IX_BOUNDS_T* b, const void* value, const hs_obsno_t* rows, int32_t n,
              hs_int32_t rc) {
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m || m->state != IXH_PROBEMEMO_R::kRecording) return;
  if (rc != 0 || value || n < 0 || m->refreshes != Refreshes(hr) || !SameBounds(m, b) ||
      n > kMemoRows - m->nrows) {
    m->state = IXH_PROBEMEMO_R::kNone;
    return;
  }
  if (!m->boundset) {
    m->boundset = true;
    m->bounded = b != nullptr;
    m->bfirst = b ? b->first : 0;
    m->blast = b ? b->last : 0;
  }
  if (n > 0) memcpy(m->rows + m->nrows, rows, (size_t)n * sizeof *rows);
  m->nrows += n;
  // The cursor is gone at the end of its range: the answer is whole.
  if (hr->global) return;
  m->state = IXH_PROBEMEMO_R::kComplete;
  const int32_t L = hr->disk.common.value_len;
  if (!m->unordered || m->bounded ||
      !PointProbe(Args{m->key, m->lowop, m->lowlen, m->key + L, m->highop, m->highlen}, L))
    return;
  if (!m->keys && (m->rest > 0 || !(m->keys = new (std::nothrow) IXH_KEYMEMO_R))) return;
  if (m->keys->refreshes != m->refreshes) {
    m->keys->Clear();
    m->keys->refreshes = m->refreshes;
  }
  KeyKeep(m->keys, m->key, m->lowlen, m->rows, m->nrows);
}

// Follows the order of the point probes: a key below the last one turns
// the keys' memo on, a long ascending run turns it off and frees it.
void FollowOrder(IXH_HEADER_R* hr, IXH_PROBEMEMO_R* m, const Args& a) {
  const int32_t L = hr->disk.common.value_len;
  if (!PointProbe(a, L)) return;
  if (m->rest > 0) m->rest--;
  if (m->prevlen > 0) {
    const int32_t n = a.lowlen < m->prevlen ? a.lowlen : m->prevlen;
    int c = memcmp(a.lowval, m->prev, (size_t)n);
    if (c == 0) c = a.lowlen < m->prevlen ? -1 : a.lowlen > m->prevlen ? 1 : 0;
    if (c < 0) {
      m->unordered = true;
      m->run = 0;
    } else if (c > 0 && ++m->run >= kOrderedRun && m->unordered) {
      m->unordered = false;
      delete m->keys;
      m->keys = nullptr;
    }
  }
  memcpy(m->prev, a.lowval, (size_t)a.lowlen);
  m->prevlen = a.lowlen;
}

// Answers a point probe from the keys' memo: true with the memo holding
// the answer, pending as a repeat's is.
bool KeyAnswer(IXH_HEADER_R* hr, IXH_PROBEMEMO_R* m, const Args& a) {
  IXH_KEYMEMO_R* km = m->keys;
  const int32_t L = hr->disk.common.value_len;
  if (!m->unordered || !km || !PointProbe(a, L)) return false;
  const uint64_t now = Refreshes(hr);
  if (km->refreshes != now) {
    km->Clear();
    km->refreshes = now;
    return false;
  }
  const IXH_KEYMEMO_R::Slot* s = KeyFind(km, a.lowval, a.lowlen, KeyHash(a.lowval, a.lowlen));
  if (s && s->nrows > kMemoRows) s = nullptr;
  km->looks++;
  if (s) km->hits++;
  if (km->looks >= kTrialLooks) {
    if (km->hits * kWorth < km->looks) {
      // Barren: the table goes, and keys are kept again after a rest.
      delete km;
      m->keys = nullptr;
      m->pause = m->pause > 0 ? std::min(2 * m->pause, kLongestRest) : kFirstRest;
      m->rest = m->pause;
      return false;
    }
    km->looks = km->hits = 0;
  }
  if (!s) return false;
  DropCursor(hr);
  m->haslow = m->hashigh = true;
  m->lowop = a.lowop;
  m->highop = a.highop;
  m->lowlen = a.lowlen;
  m->highlen = a.highlen;
  memcpy(m->key, a.lowval, (size_t)a.lowlen);
  memcpy(m->key + L, a.highval, (size_t)a.highlen);
  m->refreshes = now;
  m->boundset = true;
  m->bounded = false;
  m->bfirst = m->blast = 0;
  if (s->nrows > 0) memcpy(m->rows, km->RowsOf(*s), (size_t)s->nrows * sizeof *m->rows);
  m->nrows = s->nrows;
  m->state = IXH_PROBEMEMO_R::kComplete;
  m->pending = true;
  m->fromkeys = true;
  m->at = 0;
  return true;
}

// Serves a fetch from the memo when it can: true with *n set.
bool Replay(IXH_HEADER_R* hr, const IX_BOUNDS_T* b, const void* value, hs_obsno_t* rows, int32_t* n) {
  IXH_PROBEMEMO_R* m = hr->memo;
  if (!m || !m->pending || value || !SameBounds(m, b)) return false;
  if (m->at == 0) {
    if (m->refreshes != Refreshes(hr)) return false;
    (m->fromkeys ? gKeyHits : gReuses).fetch_add(1, std::memory_order_relaxed);
  }
  int32_t k = m->nrows - m->at;
  if (k > *n) k = *n;
  if (k > 0) memcpy(rows, m->rows + m->at, (size_t)k * sizeof *rows);
  m->at += k;
  *n = k;
  // Past its last row the answer ends as a cursor at its end does.
  if (m->at >= m->nrows) m->pending = false;
  return true;
}

}  // namespace

extern "C" {

hs_int32_t ixhygsetpnt(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen,
                       void* highval, int32_t highop, int32_t highlen, hs_obsno_t) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  const Args a{lowval, lowop, lowlen, highval, highop, highlen};
  IXH_PROBEMEMO_R* m = Memo(hr);
  hs_int32_t rc = 0;
  if (m) FollowOrder(hr, m, a);
  if (m && m->state == IXH_PROBEMEMO_R::kComplete && m->refreshes == Refreshes(hr) &&
      SameArgs(m, a, hr->disk.common.value_len)) {
    DropCursor(hr);
    m->pending = true;
    m->fromkeys = false;
    m->at = 0;
  } else if (!m || !KeyAnswer(hr, m, a)) {
    rc = Position(ix, hr, a);
  }
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhygsetrng(IX_INDEX_T* ix, void* lowval, int32_t lowop, void* highval,
                       int32_t highop, int32_t len) {
  return ixhygsetpnt(ix, lowval, lowop, len, highval, highop, len, 0);
}

hs_int32_t ixhyggetpnt(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                       int32_t* size) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !size) return IX_RC_FAIL;
  if (*size < 0 || (*size > 0 && !obsno)) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  if (Replay(hr, bounds, value, obsno, size)) {
    pthread_mutex_unlock(&hr->lock);
    return 0;
  }
  hs_int32_t rc = Materialize(ix, hr);
  if (rc != 0) {
    *size = 0;
  } else {
    rc = GetPnt(hr, bounds, (char*)value, obsno, size);
    Remember(hr, bounds, value, obsno, *size, rc);
  }
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhyggetlist(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, ix_list_t* list, void* value) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !list) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = Materialize(ix, hr);
  Forget(hr);
  if (rc == 0)
    rc = GetList(hr, bounds, list, (char*)value);
  else
    *list = nullptr;
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhyggetrng(IX_INDEX_T* ix, int32_t rowrange, void* value, int64_t* lowest,
                       int64_t* highest, int64_t* count) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !lowest || !highest || !count) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = Materialize(ix, hr);
  Forget(hr);
  if (rc == 0) rc = GetRng(hr, rowrange, (char*)value, lowest, highest, count);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

void ixhy_free_probememo(IXH_HEADER_R* hr) {
  if (!hr || !hr->memo) return;
  ixhy_cleanup_global(hr->memo->spare);
  delete hr->memo->keys;
  free(hr->memo->key);
  free(hr->memo);
  hr->memo = nullptr;
}

int64_t ixhy_probe_reuses(void) { return gReuses.load(std::memory_order_relaxed); }

int64_t ixhy_probe_keyhits(void) { return gKeyHits.load(std::memory_order_relaxed); }

int64_t ixhy_set_keymemo_bytes(int64_t bytes) {
  return gKeyMemoBytes.exchange(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

}  // extern "C"
