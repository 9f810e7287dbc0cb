// Hybrid index evaluation: candidate segments and statistics (preseg,
// prepnt), pre-evaluation of a term for the whole table into a tree by
// segment (preeval, preevalpnt, preevallist, preevalcln), one segment
// evaluated directly on a WHERE thread (initseg, pnt), and close.
//
// A pre-evaluated segment is handed out once: its rows leave the tree when
// preevallist takes them, and a second take of the same segment of the same
// tree is refused (assertion line, 0x80000520) rather than answered with an
// empty list that would pass for "no rows".
//
// A WHERE thread asks initseg for its segments one after another, the same
// few terms each time.  Its cursor (one per value-tree slot) keeps, per
// term, the values the term meets and, per value, a cursor over its chunk
// chain and a window of the stored bytes read ahead, so that the value tree
// is searched and the chain walked once per evaluation rather than once per
// segment.  A refresh of the index voids what the cursors keep.
//
// Locking: see ixhy.h.  The pre-evaluation tree is built on the planning
// thread; during evaluation each tree entry is taken by the one thread that
// evaluates its segment.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "damdf.h"
#include "daopn.h"
#include "ixbtp.h"
#include "ixhy.h"
#include "ixlistp.h"
#include "zavl.h"

namespace {

const int32_t kFixedEntries = 50;
const int32_t kSteChunk = 4;
const int32_t kObsChunk = 16;

struct IXH_GLOB_STE_ID {
  DA_IDX* iid;
  IXH_ST_ENTRY_D ste;
};
struct IXH_GLOB_STE {
  int32_t cnt;
  IXH_GLOB_STE_ID ids[kSteChunk];
  IXH_GLOB_STE* next;
};
struct IXH_GLOB_OBSNO {
  int32_t cnt;
  hs_obsno_t obsno[kObsChunk];
  IXH_GLOB_OBSNO* next;
};
struct IXH_GLOB_ENTRY {
  AVLTREE t;
  uint32_t seg_no;  // the key
  uint32_t* bitmap;
  IXH_GLOB_STE* ste_list;
  IXH_GLOB_OBSNO* obsno_list;
  int32_t n_obs;
  int32_t taken;  // preevallist took this segment's rows
};
const int kKeyOff = (int)offsetof(IXH_GLOB_ENTRY, seg_no);

IXH_HEADER_R* Hr(IX_INDEX_T* ix) { return ix ? (IXH_HEADER_R*)ix->ix_private : nullptr; }

hs_int32_t Damaged(int line) {
  ix_assertion_failure("ixhyeval", line);
  return IX_RC_DAMAGED;
}

bool GoodLow(const IX_SEGOP_T* b) { return b->op == IX_GT || b->op == IX_GE; }
bool GoodHigh(const IX_SEGOP_T* b) { return b->op == IX_LT || b->op == IX_LE; }

// A term as a low and a high bound: 0, or the status of a bad compare code.
hs_int32_t ToBounds(const IX_SEGOP_T* term, IX_SEGOP_T* lo, IX_SEGOP_T* hi) {
  *lo = *term;
  *hi = *term;
  switch (term->op) {
    case IX_LT:
    case IX_LE:
      lo->value = nullptr;
      lo->op = IX_GE;
      return 0;
    case IX_EQ:
    case IX_NE:
      lo->op = IX_GE;
      hi->op = IX_LE;
      return 0;
    case IX_GT:
    case IX_GE:
      hi->value = nullptr;
      hi->op = IX_LE;
      return 0;
    default:
      return IXH_RC_COMPARE;
  }
}

// The rows of segment seg_no lie from base on.
int64_t Base(const IXH_HEADER_R* hr, int64_t seg_no) {
  return seg_no * hr->disk.common.segment_size + 1;
}
int64_t SegOf(const IXH_HEADER_R* hr, hs_obsno_t first) {
  if (first <= 0) return 0;
  uint64_t r = (uint64_t)(first - 1), S = (uint64_t)hr->disk.common.segment_size;
  // A shift for the usual sizes, powers of two; else the 32-bit division
  // where both fit: the 64-bit one costs several times as much, once per
  // segment and term.
  if ((S & (S - 1)) == 0) return (int64_t)(r >> __builtin_ctzll(S));
  if (((r | S) >> 32) == 0) return (int64_t)((uint32_t)r / (uint32_t)S);
  return (int64_t)(r / S);
}
bool InSegment(const IXH_HEADER_R* hr, int64_t seg_no, hs_obsno_t row) {
  return row >= Base(hr, seg_no) && row - Base(hr, seg_no) < hr->disk.common.segment_size;
}

// A value's segment entries: a fixed table of 50, else a heap table grown
// when a value needs more, freed by Done.
struct Entries {
  IXH_ST_ENTRY_D fixed[kFixedEntries];
  IXH_ST_ENTRY_D* heap;
  int32_t cap;
};
void Init(Entries* e) {
  e->heap = nullptr;
  e->cap = 0;
}
void Done(Entries* e) {
  free(e->heap);
  e->heap = nullptr;
}
hs_int32_t Read(IXH_HEADER_R* hr, const IXHYBRID_BTDATA_D* rec, Entries* e,
                IXH_ST_ENTRY_D** out, int32_t* n) {
  int32_t need = ixhy_rec_oneseg(rec) ? 1 : rec->seg_data;
  if (need < 1 || need > (int32_t)IXH_MAXSEGNO + 1) return Damaged(__LINE__);
  IXH_ST_ENTRY_D* tab = e->fixed;
  if (need > kFixedEntries) {
    if (need > e->cap) {
      free(e->heap);
      e->cap = 0;
      e->heap = (IXH_ST_ENTRY_D*)malloc((size_t)need * sizeof(IXH_ST_ENTRY_D));
      if (!e->heap) return IX_RC_NOMEM;
      e->cap = need;
    }
    tab = e->heap;
  }
  hs_int32_t rc = ixhy_get_value_segl_1(hr->iid, &hr->disk, rec, need, tab);
  if (rc != 0) return rc;
  *out = tab;
  *n = need;
  return 0;
}

// The bounds of one key, [v, v], of the whole value length.
bool SingleKey(const IXH_HEADER_R* hr, const IX_SEGOP_T* lo, const IX_SEGOP_T* hi) {
  int32_t L = hr->disk.common.value_len;
  return lo->value && hi->value && lo->op == IX_GE && hi->op == IX_LE && lo->v_length == L &&
         hi->v_length == L && memcmp(lo->value, hi->value, (size_t)L) == 0;
}

// Walks the values of the range [lo, hi] on thread t's tree, calling
// fn(record) for each: 0 at the end of the range, else the first failure.
// `single`: whether the bounds are one whole key (SingleKey), when the
// caller has found it already (-1: not known).
template <typename Fn>
hs_int32_t Walk(IXH_HEADER_R* hr, int32_t t, const IX_SEGOP_T* lo, const IX_SEGOP_T* hi, Fn fn,
                int single = -1) {
  hs_int32_t rc = ixhy_thread_tree(hr, t);
  if (rc != 0) return rc;
  int32_t L = hr->disk.common.value_len;
  if ((lo->value && (lo->v_length < 1 || lo->v_length > L)) ||
      (hi->value && (hi->v_length < 1 || hi->v_length > L)))
    return IX_RC_FAIL;
  // The cursor of a walk over short values lives on the stack: a value
  // list walks once a value.
  alignas(IXH_GLOBAL_R) char local[sizeof(IXH_GLOBAL_R) + 3 * 32];
  const bool onstack = ixhy_global_size(hr) <= sizeof local;
  IXH_GLOBAL_R* g = onstack ? ixhy_place_global(hr, local) : nullptr;
  if (!onstack && (rc = ixhy_alloc_global(hr, &g)) != 0) return rc;
  if (!g) return IX_RC_FAIL;
  if (hi->value) {
    g->hival = (char*)(g + 1);
    memcpy(g->hival, hi->value, (size_t)hi->v_length);
    g->hilen = hi->v_length;
    g->hicomp = hi->op;
  }
  int32_t exact = 0;
  rc = ixhy_seq(hr, t, g, lo->value, lo->v_length, lo->op, &exact);
  // The value tree keeps one record a value (its keys carry no row): the
  // range of one whole value that met its record holds nothing more, and
  // the step to the next value is left out.
  const bool lone = rc == 0 && exact && (single < 0 ? SingleKey(hr, lo, hi) : single != 0) &&
                    !ixbt_keyrow(hr->db_ptr_ptr[t]);
  while (rc == 0) {
    if ((rc = fn(&g->cur_data)) != 0) break;
    if (lone) {
      rc = 1;
      break;
    }
    rc = ixhy_seq_next(hr, t, g);
  }
  if (onstack)
    ixhy_leave_global(g);
  else
    ixhy_cleanup_global(g);
  return rc == 1 ? 0 : rc;
}

// ------------------------------------------------ the planning probes' memo
// The planner probes each key of a value set twice in a row: once for the
// candidate segments and counts (prepnt), once to pre-evaluate it
// (preevalpnt).  The values the first probe of a single key met are kept,
// in probe order, and the second probe of the same key takes them rather
// than searching the value tree again: the pre-evaluation starts at the
// first kept key and goes on key by key; a key other than the next kept
// one, or a refresh since, drops what is kept.  A new round of planning
// probes (the memo already read from) starts it anew.  Bounded: beyond
// kPlanMemoRecs values it takes no more, and the later keys are searched.
const size_t kPlanMemoRecs = (size_t)1 << 18;
// Beyond this many values or keys the memo's arrays take the bound's room.
const size_t kPlanMemoGrown = (size_t)1 << 12;

}  // namespace

struct IXH_PLANMEMO_R {
  uint64_t refreshes = 0;
  std::vector<unsigned char> keys;         // value_len bytes a probe
  std::vector<size_t> ends;                // a probe's values end at recs[ends[i]]
  std::vector<IXHYBRID_BTDATA_D> recs;
  size_t next = 0;  // the probe the next pre-evaluation should be
  bool full = false;
};

namespace {

uint64_t RefreshCount(IXH_HEADER_R* hr) { return hr->refreshes.load(std::memory_order_acquire); }

void DropPlanMemo(IXH_HEADER_R* hr) {
  delete hr->planmemo;
  hr->planmemo = nullptr;
}


// The memo a round of planning probes adds to (the caller holds lock): a
// new one when none is kept, when a refresh came since it was begun, or
// when pre-evaluation has read from it; null when it is full or cannot be
// had.
IXH_PLANMEMO_R* ProbeMemo(IXH_HEADER_R* hr) {
  uint64_t now = RefreshCount(hr);
  IXH_PLANMEMO_R* m = hr->planmemo;
  if (m && (m->refreshes != now || m->next > 0)) {
    DropPlanMemo(hr);
    m = nullptr;
  }
  if (!m) {
    m = new (std::nothrow) IXH_PLANMEMO_R();
    if (!m) return nullptr;
    m->refreshes = now;
    hr->planmemo = m;
  }
  return m->full ? nullptr : m;
}

// Ends the keeping of one probe's values, which went to the memo's records
// from `mark` on: its key is kept with them when all of them were (ok),
// else the memo takes no more.
void KeptAll(IXH_HEADER_R* hr, IXH_PLANMEMO_R* m, size_t mark, bool ok, const void* key) {
  if (!ok) {
    m->recs.resize(mark);
    m->full = true;
    return;
  }
  size_t L = (size_t)hr->disk.common.value_len;
  try {
    const unsigned char* k = (const unsigned char*)key;
    // A long round takes the room of the bound at once: the arrays are not
    // copied again and again as they grow.
    if (m->ends.size() == kPlanMemoGrown && m->ends.capacity() < kPlanMemoRecs) {
      m->ends.reserve(kPlanMemoRecs);
      m->keys.reserve(kPlanMemoRecs * L);
    }
    m->keys.insert(m->keys.end(), k, k + L);
    m->ends.push_back(m->recs.size());
  } catch (const std::bad_alloc&) {
    DropPlanMemo(hr);
  }
}

// The values kept for the next pre-evaluated key, when it is the next kept
// one: true with [*first, *last) in the memo's records.  Anything else
// drops the memo.
bool KeptProbe(IXH_HEADER_R* hr, const void* key, const IXHYBRID_BTDATA_D** first,
               const IXHYBRID_BTDATA_D** last) {
  IXH_PLANMEMO_R* m = hr->planmemo;
  if (!m) return false;
  size_t L = (size_t)hr->disk.common.value_len;
  size_t i = m->next;
  if (m->refreshes != RefreshCount(hr) || i >= m->ends.size() || m->keys.size() < (i + 1) * L ||
      memcmp(m->keys.data() + i * L, key, L) != 0) {
    DropPlanMemo(hr);
    return false;
  }
  size_t from = i == 0 ? 0 : m->ends[i - 1], to = m->ends[i];
  if (from > to || to > m->recs.size()) {
    DropPlanMemo(hr);
    return false;
  }
  *first = m->recs.data() + from;
  *last = m->recs.data() + to;
  m->next = i + 1;
  return true;
}

// ------------------------------------------------ candidate segment lists
hs_int32_t MakeCandidates(IXH_HEADER_R* hr, ix_list_t* out) {
  int64_t S = hr->disk.common.segment_size;
  ix_list_t l = nullptr;
  if (ixgetl(&l) != 0) return IX_RC_NOMEM;
  l->seg_size = S;
  l->iid = hr->iid;
  int64_t count = (hr->disk.n_segs - 1) / S + 1;
  for (int64_t k = 0; k < count; k++) {
    IX_BITMAP_SEGMENT_R* s = bseg_create(k * S + 1);
    if (s) s->bitmap = (uint32_t*)calloc(1, (size_t)hr->bitmap_size);
    if (!s || !s->bitmap) {
      bseg_destroy(s);
      ixfreel(l);
      return IX_RC_NOMEM;
    }
    s->disk.cpr_t = Bm_Not_Compressed;
    bseg_insert(&l->head, s);
  }
  ixrwndl(l);
  *out = l;
  return 0;
}

// Bit seg_no + 1 of a candidate list: its segment, or null when the list
// has none for it.
IX_BITMAP_SEGMENT_R* CandSeg(ix_list_t l, int64_t S, int64_t seg_no) {
  int64_t row = seg_no + 1;
  IX_BITMAP_SEGMENT_R* s = bseg_find(&l->head, (row - 1) / S * S + 1);
  if (s && ix_get_bitmap(l->iid, S, s, 1) != 0) return nullptr;
  return s;
}

void SetRatio(IXH_HEADER_R* hr, IX_SEGSTATS_T* st) {
  int32_t n = hr->disk.n_segs;
  if (n <= 0) {
    st->segratio = st->nsegs > 0 ? 100 : 0;
    return;
  }
  float r = (float)st->nsegs / (float)n * 100.0f;
  st->segratio = (int32_t)r;
}

// ------------------------------------------------ pre-evaluation tree
void FreeEntry(IXH_GLOB_ENTRY* e) {
  free(e->bitmap);
  for (IXH_GLOB_STE* c = e->ste_list; c;) {
    IXH_GLOB_STE* n = c->next;
    free(c);
    c = n;
  }
  for (IXH_GLOB_OBSNO* c = e->obsno_list; c;) {
    IXH_GLOB_OBSNO* n = c->next;
    free(c);
    c = n;
  }
  free(e);
}

void FreeTree(void* root) {
  if (!root) return;
  AVLTREE* n = zavl2list((AVLTREE*)root);
  while (n) {
    uintptr_t next = (uintptr_t)n->rlink & ~(uintptr_t)1;
    FreeEntry((IXH_GLOB_ENTRY*)n);
    n = (AVLTREE*)next;
  }
}

IXH_GLOB_ENTRY* Find(void* root, uint32_t seg_no) {
  if (!root) return nullptr;
  return (IXH_GLOB_ENTRY*)zavl_find_uinta((AVLTREE*)root, &seg_no, kKeyOff, 1);
}

// Adds one row of segment e->seg_no.
hs_int32_t AddRow(IXH_HEADER_R* hr, IXH_GLOB_ENTRY* e, hs_obsno_t row) {
  int64_t base = Base(hr, e->seg_no);
  if (e->bitmap) {
    bm_set_bit(e->bitmap, base, row);
    return 0;
  }
  if (e->n_obs >= hr->max_glob_obsno) {
    uint32_t* bm = (uint32_t*)calloc(1, (size_t)hr->bitmap_size);
    if (!bm) return IX_RC_NOMEM;
    bm_set_bit(bm, base, row);
    for (IXH_GLOB_OBSNO* c = e->obsno_list; c;) {
      for (int32_t i = 0; i < c->cnt; i++) bm_set_bit(bm, base, c->obsno[i]);
      IXH_GLOB_OBSNO* n = c->next;
      free(c);
      c = n;
    }
    e->obsno_list = nullptr;
    e->n_obs = 0;
    e->bitmap = bm;
    return 0;
  }
  IXH_GLOB_OBSNO* c = e->obsno_list;
  if (!c || c->cnt == kObsChunk) {
    c = (IXH_GLOB_OBSNO*)calloc(1, sizeof *c);
    if (!c) return IX_RC_NOMEM;
    c->next = e->obsno_list;
    e->obsno_list = c;
  }
  c->obsno[c->cnt++] = row;
  e->n_obs++;
  return 0;
}

hs_int32_t AddSte(IXH_GLOB_ENTRY* e, DA_IDX* iid, const IXH_ST_ENTRY_D* ste) {
  IXH_GLOB_STE* c = e->ste_list;
  if (!c || c->cnt == kSteChunk) {
    c = (IXH_GLOB_STE*)calloc(1, sizeof *c);
    if (!c) return IX_RC_NOMEM;
    c->next = e->ste_list;
    e->ste_list = c;
  }
  c->ids[c->cnt].iid = iid;
  c->ids[c->cnt].ste = *ste;
  c->cnt++;
  return 0;
}

// Merges one stored entry of the segment at base into bitmap.
hs_int32_t MergeStored(IXH_HEADER_R* hr, const IXH_GLOB_STE_ID* id, int64_t base, uint32_t* bitmap,
                       uint32_t* work, void* cprbuf) {
  int64_t S = hr->disk.common.segment_size;
  int32_t size = hr->bitmap_size;
  IX_BITMAP_SEGMENT_R rs;
  ixhy_init_read_seg(&hr->disk, &id->ste, &rs);
  if (rs.disk.base != base) return Damaged(__LINE__);
  rs.bitmap = work;
  memset(work, 0, (size_t)size);
  hs_int32_t rc = ix_get_bitmap_1(id->iid, S, &rs, cprbuf);
  if (rc != 0) return rc;
  if (rs.disk.cpr_t == Bm_Bit_List) {
    int64_t n = rs.disk.data / 8;
    for (int64_t i = 0; i < n; i++) {
      hs_obsno_t r;
      memcpy(&r, (char*)work + i * 8, 8);
      if (r < base || r - base >= S) return Damaged(__LINE__);
      bm_set_bit(bitmap, base, r);
    }
    return 0;
  }
  for (int32_t w = 0; w < size / 4; w++) bitmap[w] |= work[w];
  return 0;
}

// The list's segment at base as an uncompressed bitmap: the segment held
// (its bitmap loaded), or a new empty one put in the list (*made).  0, the
// bitmap reader's status, or IX_RC_NOMEM.
hs_int32_t ListSegment(ix_list_t list, int64_t base, int64_t S, int32_t size,
                       IX_BITMAP_SEGMENT_R** out, bool* made) {
  IX_BITMAP_SEGMENT_R* seg = bseg_find(&list->head, base);
  *made = seg == nullptr;
  if (seg) {
    hs_int32_t rc = ix_get_bitmap(list->iid, S, seg, 1);
    if (rc != 0) return rc;
  } else {
    if (!(seg = ixnewseg(base, size))) return IX_RC_NOMEM;
    bseg_insert(&list->head, seg);
  }
  *out = seg;
  return 0;
}

// ------------------------------------------------ segment-evaluation cursor
const int32_t kCurTerms = 8;        // terms kept per thread
const int32_t kCurValues = 32;      // values kept per term; a term meeting more is walked each time
const int32_t kWindow = 16 * 1024;  // stored bytes read at once for one value

enum : int32_t { kTermFree = 0, kTermKept = 1, kTermWide = 2 };

}  // namespace

struct IXH_EVALCUR_R {
  struct Value {
    IXH_SEGCUR_R seg;
    unsigned char* win;  // kWindow bytes, or null
    int64_t woff;        // file offset of win[0]
    int32_t wlen;        // bytes held
  };
  struct Term {
    int32_t state;  // kTerm*
    int32_t loop, hiop, lolen, hilen;
    bool lohas, hihas;
    unsigned char* key;  // the low bound's bytes, then the high bound's (value_len each)
    Value* vals;
    int32_t nvals;
    uint64_t used;
  };
  uint64_t refreshes;  // the index's refresh count when filled
  uint64_t clock;
  int32_t next;  // the term the next search starts at
  Term terms[kCurTerms];
  unsigned char* scratch;   // stored bytes too long for a window
  int64_t scratchcap;
};

namespace {

typedef IXH_EVALCUR_R::Term CurTerm;
typedef IXH_EVALCUR_R::Value CurValue;

void FreeTermValues(CurTerm* k) {
  for (int32_t i = 0; i < k->nvals; i++) {
    ixhy_segcur_done(&k->vals[i].seg);
    free(k->vals[i].win);
  }
  free(k->vals);
  k->vals = nullptr;
  k->nvals = 0;
  k->state = kTermFree;
}

void FreeCur(IXH_EVALCUR_R* c) {
  if (!c) return;
  for (CurTerm& k : c->terms) {
    FreeTermValues(&k);
    free(k.key);
  }
  free(c->scratch);
  free(c);
}

// Thread t's cursor, made on first use and emptied when the index was
// refreshed since it was filled.
hs_int32_t SlotCur(IXH_HEADER_R* hr, int32_t t, IXH_EVALCUR_R** out) {
  IXH_EVALCUR_R*& c = hr->evalcur[t];
  uint64_t now = hr->refreshes.load(std::memory_order_acquire);
  if (!c) {
    c = (IXH_EVALCUR_R*)calloc(1, sizeof *c);
    if (!c) return IX_RC_NOMEM;
  } else if (c->refreshes != now) {
    for (CurTerm& k : c->terms) FreeTermValues(&k);
  }
  c->refreshes = now;
  *out = c;
  return 0;
}

// Key bytes compared in place: the keys are short (a number's 8 bytes).
bool SameBytes(const unsigned char* a, const void* bv, int32_t n) {
  const unsigned char* b = (const unsigned char*)bv;
  if (n == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, (size_t)n) == 0;
}

bool SameTerm(const CurTerm* k, const IX_SEGOP_T* lo, const IX_SEGOP_T* hi, int32_t L) {
  if (k->state == kTermFree || k->loop != lo->op || k->hiop != hi->op ||
      k->lohas != (lo->value != nullptr) || k->hihas != (hi->value != nullptr) ||
      k->lolen != lo->v_length || k->hilen != hi->v_length)
    return false;
  if (lo->value && !SameBytes(k->key, lo->value, lo->v_length)) return false;
  return !hi->value || SameBytes(k->key + L, hi->value, hi->v_length);
}

// The stored bytes [off, off + len) of a value: from its window (read anew
// from off when they are not in it), or, without a window or when longer
// than one, read on their own.  IX_RC_SHORT when the file ends before them.
hs_int32_t Fetch(IXH_HEADER_R* hr, IXH_EVALCUR_R* cur, CurValue* v, int64_t off, int64_t len,
                 const unsigned char** out) {
  if (len > INT32_MAX) return IX_RC_FAIL;
  if (v && len <= kWindow) {
    if (v->win && off >= v->woff && off - v->woff <= (int64_t)v->wlen - len) {
      *out = v->win + (off - v->woff);
      return 0;
    }
    if (!v->win && !(v->win = (unsigned char*)malloc((size_t)kWindow))) return IX_RC_NOMEM;
    v->wlen = 0;
    v->woff = off;
    int32_t got = DAPREAD(hr->iid, v->win, kWindow, off);
    if (got < 0) return IX_RC_SHORT;
    v->wlen = got;
    if (got < len) return IX_RC_SHORT;
    *out = v->win;
    return 0;
  }
  if (len > cur->scratchcap) {
    free(cur->scratch);
    cur->scratchcap = 0;
    if (!(cur->scratch = (unsigned char*)malloc((size_t)len))) return IX_RC_NOMEM;
    cur->scratchcap = len;
  }
  int32_t got = DAPREAD(hr->iid, cur->scratch, (int32_t)len, off);
  if (got < 0 || got < len) return IX_RC_SHORT;
  *out = cur->scratch;
  return 0;
}

// Adds the rows of a value's segment entry for segment seg_no to the list,
// decoded straight into the list's segment, with the checks of a stored
// segment's load: 0, or the status of a form or length that does not fit
// the segment, of a short read, or of memory.  On failure the list may hold
// part of the rows: the caller clears it.
hs_int32_t ApplyEntry(IXH_HEADER_R* hr, IXH_EVALCUR_R* cur, CurValue* v, ix_list_t list,
                      int64_t seg_no, const IXH_ST_ENTRY_D* e) {
  int64_t S = hr->disk.common.segment_size;
  int32_t size = hr->bitmap_size;
  int64_t base = Base(hr, seg_no);
  IX_BITMAP_SEGMENT_R* s = nullptr;
  bool made = false;
  hs_int32_t rc = 0;
  int32_t form = ixhy_ste_type(e);
  if (form == Bm_One_Bit_Set) {
    if (!InSegment(hr, seg_no, e->data)) return Damaged(__LINE__);
    if ((rc = ListSegment(list, base, S, size, &s, &made)) != 0) return rc;
    if (made) ixrwndl(list);
    bm_set_bit(s->bitmap, base, e->data);
    return 0;
  }
  int64_t data = e->data, loc = e->bm_offset;
  const unsigned char* src = nullptr;
  switch (form) {
    case Bm_Not_Defined:
      break;
    case Bm_Not_Compressed:
      if (data < 0 || data > size || loc < 0) return Damaged(__LINE__);
      if (data > 0 && (rc = Fetch(hr, cur, v, loc, data, &src)) != 0) return rc;
      break;
    case Bm_Compression_1:
    case Bm_Bit_List: {
      bool rows = form == Bm_Bit_List;
      // A run-length form never needs more than two bytes per bitmap byte;
      // a row list holds at most one row per 8 bytes of the bitmap.
      int64_t most = rows ? size : 2 * (int64_t)size;
      if (data < 0 || data > most || loc < 0 || (rows && data % 8 != 0)) return Damaged(__LINE__);
      if (data > 0 && (rc = Fetch(hr, cur, v, loc, data, &src)) != 0) return rc;
      for (int64_t i = 0; rows && i < data / 8; i++) {
        int64_t r;
        memcpy(&r, src + 8 * i, 8);
        if (r < base || r - base >= S) return Damaged(__LINE__);
      }
      break;
    }
    default:
      return Damaged(__LINE__);
  }
  if ((rc = ListSegment(list, base, S, size, &s, &made)) != 0) return rc;
  unsigned char* out = (unsigned char*)s->bitmap;
  // A bitmap with bits past the segment's rows: they are cleared after a
  // stored form that may set them.
  bool tail = S % 32 != 0 || (int64_t)size * 8 != S;
  if (form == Bm_Not_Compressed) {
    for (int64_t i = 0; i < data; i++) out[i] |= src[i];
    if (tail) ixcleartail(s->bitmap, S);
  } else if (form == Bm_Bit_List) {
    for (int64_t i = 0; i < data / 8; i++) {
      int64_t r;
      memcpy(&r, src + 8 * i, 8);
      bm_set_bit(s->bitmap, base, r);
    }
  } else if (form == Bm_Compression_1) {
    // Pairs (count 1..255, byte) from byte 0; the pairs must end within
    // the bitmap and leave no byte over.
    // A sparse segment is mostly runs of zero bytes between single bytes
    // with bits: a run of one byte is written without a loop.
    const unsigned char* p = src;
    const unsigned char* pend = src + (data & ~(int64_t)1);
    int64_t w = 0;
    while (w < size && p < pend) {
      uint32_t c = p[0];
      unsigned char b = p[1];
      p += 2;
      // c - 1 wraps for a count of 0: one test for both faults.
      if (c - 1 >= (uint64_t)(size - w)) return Damaged(__LINE__);
      out[w] |= b;
      if (__builtin_expect(b != 0 && c > 1, 0))
        for (uint32_t j = 1; j < c; j++) out[w + j] |= b;
      w += c;
    }
    if (p < src + data) return Damaged(__LINE__);
    if (tail) ixcleartail(s->bitmap, S);
  }
  ixrwndl(list);
  return 0;
}

// The values of the term [lo, hi] on thread t's tree, each with its own
// segment: the entry of seg_no added to the list.
hs_int32_t WalkApply(IXH_HEADER_R* hr, int32_t t, IXH_EVALCUR_R* cur, const IX_SEGOP_T* lo,
                     const IX_SEGOP_T* hi, int64_t seg_no, ix_list_t list) {
  return Walk(hr, t, lo, hi, [&](const IXHYBRID_BTDATA_D* rec) -> hs_int32_t {
    IXH_ST_ENTRY_D e;
    hs_int32_t r = ixhy_get_value_ste(hr->iid, &hr->disk, rec, (int32_t)seg_no, &e);
    if (r == -1) return 0;
    if (r != 0) return r;
    return ApplyEntry(hr, cur, nullptr, list, seg_no, &e);
  });
}

// The kept values of a term, each through its chain cursor.
hs_int32_t ApplyKept(IXH_HEADER_R* hr, IXH_EVALCUR_R* cur, CurTerm* k, int32_t nvals,
                     int64_t seg_no, ix_list_t list) {
  for (int32_t i = 0; i < nvals; i++) {
    CurValue* v = &k->vals[i];
    IXH_ST_ENTRY_D e;
    hs_int32_t r = ixhy_segcur_ste(hr->iid, &hr->disk, &v->seg, (int32_t)seg_no, &e);
    if (r == -1) continue;
    if (r != 0) return r;
    if ((r = ApplyEntry(hr, cur, v, list, seg_no, &e)) != 0) return r;
  }
  return 0;
}

// Evaluates the term [lo, hi] for segment seg_no into the list through
// thread t's cursor.  A term not kept takes the place of the one used
// longest ago: its values are gathered by a walk of the value tree (then
// evaluated in the walk's order; a walk that fails keeps nothing).
hs_int32_t CurEval(IXH_HEADER_R* hr, int32_t t, IXH_EVALCUR_R* cur, const IX_SEGOP_T* lo,
                   const IX_SEGOP_T* hi, int64_t seg_no, ix_list_t list) {
  int32_t L = hr->disk.common.value_len;
  CurTerm* k = nullptr;
  // A thread asks its terms in turn, segment after segment: the search
  // starts at the one after the term last met.
  for (int32_t n = 0, i = cur->next; n < kCurTerms; n++, i = i + 1 == kCurTerms ? 0 : i + 1)
    if (SameTerm(&cur->terms[i], lo, hi, L)) {
      k = &cur->terms[i];
      break;
    }
  if (!k) {
    k = &cur->terms[0];
    for (CurTerm& c : cur->terms) {
      if (c.state == kTermFree) {
        k = &c;
        break;
      }
      if (c.used < k->used) k = &c;
    }
    FreeTermValues(k);
    if (!k->key && !(k->key = (unsigned char*)malloc(2 * (size_t)L))) return IX_RC_NOMEM;
    if (!(k->vals = (CurValue*)calloc((size_t)kCurValues, sizeof(CurValue)))) return IX_RC_NOMEM;
    bool wide = false;
    hs_int32_t rc = Walk(hr, t, lo, hi, [&](const IXHYBRID_BTDATA_D* rec) -> hs_int32_t {
      if (k->nvals == kCurValues) {
        wide = true;
        return 1;  // ends the walk
      }
      CurValue* v = &k->vals[k->nvals++];
      ixhy_segcur_init(&v->seg, rec);
      v->woff = -1;
      return 0;
    });
    if (rc != 0) {
      hs_int32_t arc = ApplyKept(hr, cur, k, k->nvals, seg_no, list);
      FreeTermValues(k);
      return arc != 0 ? arc : rc;
    }
    k->loop = lo->op;
    k->hiop = hi->op;
    k->lohas = lo->value != nullptr;
    k->hihas = hi->value != nullptr;
    k->lolen = lo->v_length;
    k->hilen = hi->v_length;
    if (lo->value) memcpy(k->key, lo->value, (size_t)lo->v_length);
    if (hi->value) memcpy(k->key + L, hi->value, (size_t)hi->v_length);
    k->state = kTermKept;
    if (wide) {
      FreeTermValues(k);
      k->state = kTermWide;
    }
  }
  k->used = ++cur->clock;
  int32_t at = (int32_t)(k - cur->terms);
  cur->next = at + 1 == kCurTerms ? 0 : at + 1;
  if (k->state == kTermWide) return WalkApply(hr, t, cur, lo, hi, seg_no, list);
  return ApplyKept(hr, cur, k, k->nvals, seg_no, list);
}

}  // namespace

extern "C" {

static hs_int32_t PrePnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsets,
                         IX_SEGSTATS_T* stats) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !low || !high || !stats) return IX_RC_FAIL;
  for (int32_t i = 0; i < nsets; i++)
    if (!GoodLow(&low[i]) || !GoodHigh(&high[i])) return IXH_RC_COMPARE;
  hs_int32_t rc = ixhy_thread_tree(hr, 0);
  if (rc != 0) return rc;
  int64_t S = hr->disk.common.segment_size;
  bool exceeded = stats->segratio > hr->max_seg_ratio;
  bool met = false;
  ix_list_t* list = &low[0].hy_list;
  Entries tab;
  Init(&tab);
  // A single key's values are kept for its pre-evaluation.
  const bool single = nsets == 1 && SingleKey(hr, &low[0], &high[0]);
  IXH_PLANMEMO_R* pm = single ? ProbeMemo(hr) : nullptr;
  size_t mark = pm ? pm->recs.size() : 0;
  bool kept = pm != nullptr;
  for (int32_t i = 0; i < nsets && rc == 0; i++) {
    rc = Walk(hr, 0, &low[i], &high[i], [&](const IXHYBRID_BTDATA_D* rec) -> hs_int32_t {
      if (kept) {
        if (pm->recs.size() >= kPlanMemoRecs) {
          kept = false;
        } else {
          try {
            if (pm->recs.size() == kPlanMemoGrown && pm->recs.capacity() < kPlanMemoRecs)
              pm->recs.reserve(kPlanMemoRecs);
            pm->recs.push_back(*rec);
          } catch (const std::bad_alloc&) {
            kept = false;
          }
        }
      }
      met = true;
      stats->nrows += ixhy_rec_type(rec) == Bm_One_Bit_Set ? 1 : rec->obs_data;
      stats->nvalues += 1;
      if (exceeded) return 0;
      hs_int32_t r = 0;
      if (!*list && (r = MakeCandidates(hr, list)) != 0) return r;
      IXH_ST_ENTRY_D* ents = nullptr;
      int32_t n = 0;
      if ((r = Read(hr, rec, &tab, &ents, &n)) != 0) return r;
      for (int32_t k = 0; k < n; k++) {
        int64_t seg_no = ixhy_ste_segno(&ents[k]);
        IX_BITMAP_SEGMENT_R* s = CandSeg(*list, S, seg_no);
        if (!s) {
          IX_ASSERT_FAILED();
          continue;
        }
        if (!bm_set_bit(s->bitmap, s->disk.base, seg_no + 1)) {
          stats->nsegs += 1;
          SetRatio(hr, stats);
          exceeded = stats->segratio > hr->max_seg_ratio;
        }
      }
      return 0;
    }, nsets == 1 ? (int)single : -1);
  }
  Done(&tab);
  if (rc != 0) {
    DropPlanMemo(hr);
    ixfreel(*list);
    *list = nullptr;
    return rc;
  }
  if (pm) KeptAll(hr, pm, mark, kept, low[0].value);
  if (exceeded) {
    ixfreel(*list);
    *list = nullptr;
  } else if (!met && !*list) {
    stats->segratio = 0;
    if ((rc = MakeCandidates(hr, list)) != 0) return rc;
  }
  stats->maxsegratio = hr->max_seg_ratio;
  return 0;
}

// The users of slot 0 hold the open index's mutex for the whole call.
hs_int32_t ixhyprepnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t nsets,
                      IX_SEGSTATS_T* stats) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = PrePnt(ix, low, high, nsets, stats);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhypreseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t nsets, IX_SEGSTATS_T* stats) {
  if (!Hr(ix) || !term || !stats) return IX_RC_FAIL;
  IX_SEGOP_T one[2];
  IX_SEGOP_T* work = one;
  int32_t n = nsets < 1 ? 1 : nsets;
  if (nsets > 1) {
    work = (IX_SEGOP_T*)malloc(2 * (size_t)nsets * sizeof(IX_SEGOP_T));
    if (!work) return IX_RC_NOMEM;
  }
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < nsets && rc == 0; i++) rc = ToBounds(&term[i], &work[i], &work[n + i]);
  if (nsets < 1) {
    work[0] = term[0];
    work[1] = term[0];
  }
  if (rc == 0) {
    work[0].hy_list = term[0].hy_list;
    rc = ixhyprepnt(ix, work, work + n, nsets < 1 ? 0 : nsets, stats);
    term[0].hy_list = work[0].hy_list;
  }
  if (work != one) free(work);
  return rc;
}

static hs_int32_t PreEvalPnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !low || !high) return IX_RC_FAIL;
  if (!GoodLow(low) || !GoodHigh(high)) return IXH_RC_COMPARE;
  int64_t S = hr->disk.common.segment_size;
  ix_list_t cand = low->list;
  if (cand) cand->seg_size = S;
  void* root = low->ixpriv;
  low->ixpriv = nullptr;
  IXH_GLOB_ENTRY* spare = nullptr;
  Entries tab;
  Init(&tab);
  bool readfail = false;
  auto each = [&](const IXHYBRID_BTDATA_D* rec) -> hs_int32_t {
    IXH_ST_ENTRY_D* ents = nullptr;
    int32_t n = 0;
    hs_int32_t r = Read(hr, rec, &tab, &ents, &n);
    if (r != 0) {
      readfail = true;
      return r;
    }
    for (int32_t k = 0; k < n; k++) {
      int64_t seg_no = ixhy_ste_segno(&ents[k]);
      if (cand) {
        IX_BITMAP_SEGMENT_R* s = CandSeg(cand, S, seg_no);
        if (!s || !bm_isset_bit(s->bitmap, s->disk.base, seg_no + 1)) continue;
      }
      // Most values fall in a segment the tree has already: its entry is
      // found without making one.
      IXH_GLOB_ENTRY* e = Find(root, (uint32_t)seg_no);
      if (!e) {
        if (!spare && !(spare = (IXH_GLOB_ENTRY*)calloc(1, sizeof *spare))) return IX_RC_NOMEM;
        spare->seg_no = (uint32_t)seg_no;
        e = (IXH_GLOB_ENTRY*)zavl_add_uinta((AVLTREE**)&root, &spare->t, kKeyOff, 1);
        if (e == spare) spare = nullptr;
      }
      if (ixhy_ste_type(&ents[k]) == Bm_One_Bit_Set) {
        if (!InSegment(hr, seg_no, ents[k].data)) {
          readfail = true;
          return Damaged(__LINE__);
        }
        if ((r = AddRow(hr, e, ents[k].data)) != 0) return r;
      } else if ((r = AddSte(e, hr->iid, &ents[k])) != 0) {
        return r;
      }
    }
    return 0;
  };
  // A key the planning probe just met: its values as the walk gives them.
  const IXHYBRID_BTDATA_D* kfirst = nullptr;
  const IXHYBRID_BTDATA_D* klast = nullptr;
  hs_int32_t rc;
  const bool single = SingleKey(hr, low, high);
  if (single && KeptProbe(hr, low->value, &kfirst, &klast)) {
    rc = 0;
    for (const IXHYBRID_BTDATA_D* p = kfirst; p < klast && rc == 0; p++) rc = each(p);
    if (rc == 1) rc = 0;
    // The last kept key taken: the memo has served.
    if (hr->planmemo && hr->planmemo->next >= hr->planmemo->ends.size()) DropPlanMemo(hr);
  } else {
    rc = Walk(hr, 0, low, high, each, single);
  }
  free(spare);
  Done(&tab);
  if (rc == 0 || (rc == IXH_RC_SEGREAD && !readfail)) {
    low->ixpriv = root;
    return rc;
  }
  FreeTree(root);
  return rc;
}

hs_int32_t ixhypreevalpnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = PreEvalPnt(ix, low, high);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhypreeval(IX_INDEX_T* ix, IX_SEGOP_T* term) {
  if (!Hr(ix) || !term) return IX_RC_FAIL;
  IX_SEGOP_T lo, hi;
  hs_int32_t rc = ToBounds(term, &lo, &hi);
  if (rc != 0) return rc;
  rc = ixhypreevalpnt(ix, &lo, &hi);
  term->ixpriv = lo.ixpriv;
  return rc;
}

hs_int32_t ixhypreevallist(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !term || !term->list) return IX_RC_FAIL;
  int64_t S = hr->disk.common.segment_size;
  int32_t size = hr->bitmap_size;
  ix_list_t list = term->list;
  list->seg_size = S;
  int64_t seg_no = SegOf(hr, term->segment);
  int64_t base = Base(hr, seg_no);
  IX_BITMAP_SEGMENT_R* seg = nullptr;
  bool made = false;
  hs_int32_t mrc = ListSegment(list, base, S, size, &seg, &made);
  if (mrc != 0) return made ? mrc : IX_RC_FAIL;
  ixrwndl(list);
  IXH_GLOB_ENTRY* e = seg_no > IXH_MAXSEGNO ? nullptr : Find(term->ixpriv, (uint32_t)seg_no);
  if (!e) return 0;
  if (e->taken) {
    IX_ASSERT_FAILED();  // a second take of one segment: the caller's fault, not the file's
    return IX_RC_FAIL;
  }
  e->taken = 1;
  uint32_t* bm = seg->bitmap;
  if (e->bitmap) {
    for (int32_t w = 0; w < size / 4; w++) bm[w] |= e->bitmap[w];
    free(e->bitmap);
    e->bitmap = nullptr;
  }
  for (IXH_GLOB_OBSNO* c = e->obsno_list; c;) {
    for (int32_t i = 0; i < c->cnt; i++) bm_set_bit(bm, base, c->obsno[i]);
    IXH_GLOB_OBSNO* n = c->next;
    free(c);
    c = n;
  }
  e->obsno_list = nullptr;
  e->n_obs = 0;
  if (!e->ste_list) return 0;
  // A bitmap and the decompression buffer (two bytes per bitmap byte).
  uint32_t* work = (uint32_t*)malloc(3 * (size_t)size);
  if (!work) {
    return IX_RC_NOMEM;
  }
  hs_int32_t rc = 0;
  IXH_GLOB_STE* c = e->ste_list;
  e->ste_list = nullptr;
  while (c) {
    for (int32_t i = 0; i < c->cnt && rc == 0; i++)
      rc = MergeStored(hr, &c->ids[i], base, bm, work, (char*)work + size);
    IXH_GLOB_STE* n = c->next;
    free(c);
    c = n;
  }
  free(work);
  return rc;
}

hs_int32_t ixhypreevalcln(IX_INDEX_T*, void* tree) {
  FreeTree(tree);
  return 0;
}

static hs_int32_t Pnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !low || !high || !low->list) return IX_RC_FAIL;
  if (!GoodLow(low) || !GoodHigh(high)) return IXH_RC_COMPARE;
  int64_t S = hr->disk.common.segment_size;
  ix_list_t list = low->list;
  list->iid = hr->iid;
  list->seg_size = S;
  int64_t seg_no = SegOf(hr, low->segment);
  if (seg_no >= __atomic_load_n(&hr->disk.n_segs, __ATOMIC_ACQUIRE)) return IXH_RC_NOSEG;
  if (thrno < 0 || thrno >= hr->max_threads) {
    hsprint("ixhypnt: Hybrid Bitmap Error: maximum number of %d segment threads exceeded\n",
            hr->max_threads);
    IX_ASSERT_FAILED();
    return IX_RC_FAIL;
  }
  IXH_EVALCUR_R* cur = nullptr;
  hs_int32_t rc = ixhy_thread_tree(hr, thrno);
  if (rc == 0) rc = SlotCur(hr, thrno, &cur);
  if (rc == 0) rc = CurEval(hr, thrno, cur, low, high, seg_no, list);
  if (rc != 0 && rc != IXH_RC_SEGREAD) ixclearl(list);
  return rc;
}

// WHERE thread 0 shares slot 0 with the slot-0 users.
hs_int32_t ixhypnt(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t thrno, int32_t) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr) return IX_RC_FAIL;
  if (thrno != 0) return Pnt(ix, low, high, thrno);
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = Pnt(ix, low, high, thrno);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhyseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !term) return IX_RC_FAIL;
  IX_SEGOP_T lo, hi;
  hs_int32_t rc = ToBounds(term, &lo, &hi);
  if (rc != 0) return rc;
  rc = ixhypnt(ix, &lo, &hi, thrno, cacheseg);
  if (rc != 0 || term->op != IX_NE) return rc;
  int64_t S = hr->disk.common.segment_size;
  int64_t seg_no = SegOf(hr, term->segment);
  hs_obsno_t numobs = hr->fid && hr->fid->xoehdr ? hr->fid->xoehdr->numobs : 0;
  if (Base(hr, seg_no) > numobs) {
    ixclearl(term->list);
    return 0;
  }
  return ixunary(term->list, term->list, IX_NOT, seg_no, S, numobs) == 0 ? 0 : IX_RC_FAIL;
}

hs_int32_t ixhyclose(IX_INDEX_T* ix) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr) return IX_RC_FAIL;
  hs_int32_t first = 0;
  for (int32_t i = 0; i < hr->max_threads; i++) {
    DB* db = hr->db_ptr_ptr[i];
    if (db && db->close(db, -1, nullptr, 1) != 0) first = IXBT_RC_CLOSE;
    hr->db_ptr_ptr[i] = nullptr;
  }
  if (hr->hybiid) {
    hr->hybiid->anchor = nullptr;
    hr->hybiid->refreshcb = nullptr;
    if (hr->hybiid->mt.closeidx) first |= hr->hybiid->mt.closeidx(hr->hybiid, DA_IDXIGNORE);
  }
  hs_int32_t mainrc = 0;
  DA_IDX* iid = hr->iid;
  if (iid) {
    iid->anchor = nullptr;
    iid->refreshcb = nullptr;
    if (iid->mt.closeidx) mainrc = iid->mt.closeidx(iid, DA_IDXIGNORE);
  }
  ixhy_cleanup_global(hr->global);
  hr->global = nullptr;
  ixhy_free_probememo(hr);
  DropPlanMemo(hr);
  for (int32_t i = 0; i < hr->max_threads; i++) FreeCur(hr->evalcur[i]);
  free(hr->evalcur);
  pthread_mutex_destroy(&hr->lock);
  free(hr->db_ptr_ptr);
  delete[] hr->stale;
  delete hr;
  ix->ix_private = nullptr;
  ixfreeindex(ix);
  return first != 0 ? first : mainrc;
}

}  // extern "C"
