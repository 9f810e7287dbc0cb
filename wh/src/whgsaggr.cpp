// Grouped aggregation: folding the rows of each evaluation thread into its
// group tree, the node pool the trees draw from, the group key of a row,
// and the spill of a thread's tree to its spill file when the pool has no
// more nodes for it.
//
// Each thread keeps its groups in a hash table of their keys; a group's
// node holds the stored key (each 4-byte group of the key reversed, so that
// comparing the key as unsigned 32-bit words orders it like its bytes) and
// the group's data area.  The groups are sorted by key only when they are
// spilled or delivered.  Nodes are bump-allocated from the thread's 64 KiB first area and
// from extra areas of the shared pool (GRPBYROWCACHE sizes them); when a
// thread may take no more, it writes its groups in key order as one bin of
// fixed-length records to its spill file ("ryxopgb", work path, created
// new, owner-only, deleted when closed) and starts again.
//
// A group record longer than the 64 KiB buffers gets a first area and a
// spill output buffer that hold it, so that every spill makes progress.
//
// Rows are folded a batch at a time: the batch's keys are built and hashed
// first, then each row's group is found or made (the table slots and
// nodes of rows further on fetched early), then each column is folded over
// the batch's rows.  A group's accumulator sees its rows in their order,
// as when rows were folded one at a time, so the results are the same.
//
// Memory kept between requests: the extra node areas and large group
// tables come from the kept blocks (hskeepget) and go back to them, so a
// request like the last one finds its pages touched already.
//
// Locking: a thread touches only its own record, tree, areas and spill
// file; the pool's counters and memory pool change under ztpool.lock.
#include <fenv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dafio.h"
#include "dapath.h"
#include "hsmem.h"
#include "hsnum.h"
#include "op.h"
#include "srfile.h"
#include "vzmp.h"
#include "wh.h"
#include "xm.h"
#include "zstr.h"

namespace {

constexpr int32_t kDefaultArea = 2 * 1024 * 1024;
constexpr int64_t kMaxArea = 1024LL * 1024 * 1024;
constexpr int32_t kAreaRec = (int32_t)((sizeof(WHGS_ZTALLOC) + 7) & ~(size_t)7);

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

inline double Dot() {
  double d;
  uint64_t b = 0xFFFFFE0000000000ull;
  memcpy(&d, &b, 8);
  return d;
}

inline bool Missing(double v) { return (Bits(v) >> 48) == 0xFFFF; }

// A number of `len` bytes in a row; an infinity or a NaN that is no
// missing value reads as ".".
double ReadNum(const char* p, int32_t len) {
  double x = 0;
  if (len == 8)
    memcpy(&x, p, 8);
  else
    hsrftrc(p, len, &x);
  uint64_t b = Bits(x);
  if ((b >> 48) != 0xFFFF && ((b >> 52) & 0x7FF) == 0x7FF) return Dot();
  return x;
}

inline double Get8(const char* p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}
inline void Put8(char* p, double d) { memcpy(p, &d, 8); }

bool ChrMissing(WHGS_HANDLE* gsh, const char* p, int32_t len) {
  hs_nlsenv_t* e = gsh->whenv.targenv;
  if (e && e->nls_missing) return e->nls_missing(e, p, len) != 0;
  return len <= 0 || vzAL(' ', p, len);
}

// The row's value of a column is missing.
bool ValueMissing(WHGS_HANDLE* gsh, const DA_NAMESTR* v, const char* row) {
  if (v->type == DA_NSNUM) return Missing(ReadNum(row + v->npos, v->nlng));
  return ChrMissing(gsh, row + v->npos, v->nlng);
}

// A group's accumulator met an overflow: it becomes ".", the exception byte
// is set and the column marked.
void Overflow(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c, char* data) {
  Put8(data + c->ztdataoff, gsh->missing);
  data[c->excflg_off] = 1;
  whgs_mark_excp(gsh, thr, c);
}

// SUM rules: the first value (or the first after a missing accumulator) is
// stored, later ones added under the sum test; a missing value stores "."
// into a new or missing accumulator and is otherwise ignored.
void SumRule(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c, char* data, bool isnew, double v) {
  char* acc = data + c->ztdataoff;
  double cur = Get8(acc);
  if (isnew || Missing(cur)) {
    Put8(acc, Missing(v) ? gsh->missing : v);
    return;
  }
  if (Missing(v)) return;
  double s = whgs_sum(thr, cur, v);
  if (thr->excp_occurred) {
    Overflow(gsh, thr, c, data);
    return;
  }
  Put8(acc, s);
}

// Folds one row into one column of a group.
hs_int32_t FoldColumn(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c, const char* row, char* data,
                      bool isnew) {
  const DA_NAMESTR* a = c->nstr[0];
  const DA_NAMESTR* wv = c->nstr[1];
  switch (c->gsfunc) {
    case PS_FT_BLANK: {
      if (c->fmtkeypart) return whgs_do_minmax(gsh, c, row + a->npos, data + c->ztdataoff, isnew);
      if (!isnew) return 0;
      char* dst = data + c->ztdataoff;
      int32_t len = c->coldesc.len;
      if (!a) return 0;
      if (a->type == DA_NSNUM) {  // a number in the column's own length
        double x = 0;
        hsrftrc(row + a->npos, a->nlng, &x);
        hscftrc(x, dst, len);
        return 0;
      }
      int32_t n = a->nlng < len ? a->nlng : len;
      memcpy(dst, row + a->npos, (size_t)n);
      if (n < len) memset(dst + n, ' ', (size_t)(len - n));
      return 0;
    }
    case PS_FT_CNT:
    case PS_FT_FREQ:
    case PS_FT_NMISS: {
      char* acc = data + c->ztdataoff;
      double n = isnew ? 0 : Get8(acc);
      bool miss = a ? ValueMissing(gsh, a, row) : false;
      bool add = c->gsfunc == PS_FT_NMISS ? (a && miss) : (!a || !miss);
      if (add) n += 1;
      Put8(acc, n);
      return 0;
    }
    case PS_FT_MIN:
    case PS_FT_MAX: {
      if (a->type == DA_NSCHAR)
        return whgs_do_minmax(gsh, c, row + a->npos, data + c->ztdataoff, isnew);
      // The value in the column's own length (a truncated double).
      char tmp[8];
      hscftrc(ReadNum(row + a->npos, a->nlng), tmp, c->coldesc.len);
      return whgs_do_minmax(gsh, c, tmp, data + c->ztdataoff, isnew);
    }
    case PS_FT_SUM:
    case PS_FT_USS:
    case PS_FT_SUMWGT:
    case PS_FT_UWSUM: {
      if (data[c->excflg_off]) return 0;
      double x = ReadNum(row + a->npos, a->nlng);
      double w = 1;
      if (wv) {
        w = ReadNum(row + wv->npos, wv->nlng);
        if (Missing(w)) w = 0;
      }
      double v = x;
      if (!Missing(x)) {
        switch (c->gsfunc) {
          case PS_FT_SUMWGT:
            v = w;
            break;
          case PS_FT_UWSUM:
            v = x;
            break;
          case PS_FT_USS:
            v = whgs_square(thr, x);
            if (thr->excp_occurred) {
              Overflow(gsh, thr, c, data);
              return 0;
            }
            [[fallthrough]];
          default:  // SUM, and the square of USS: times the weight
            if (w != 1) {
              if (whgs_mul_exception(v, w)) {
                Overflow(gsh, thr, c, data);
                return 0;
              }
              v = v * w;
            }
            break;
        }
      }
      SumRule(gsh, thr, c, data, isnew, v);
      return 0;
    }
    default:
      return WH_RC_INVALID;
  }
}

// The group table of a thread: twice as many slots as groups at least,
// 4096 slots at least.
constexpr int32_t kMemoMin = 4096;
constexpr int64_t kMemoPerGroup = 2;

inline uint32_t MemoHash(const char* key, int32_t nwords, int32_t mask) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int32_t i = 0; i < nwords; i++) {
    uint32_t w;
    memcpy(&w, key + 4 * (size_t)i, 4);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  }
  return (uint32_t)(h >> 32) & (uint32_t)mask;
}

constexpr int kHdr = (int)sizeof(AVLTREE);

inline const char* KeyOf(const AVLTREE* n) { return (const char*)n + kHdr; }

// Two keys of nwords words are equal (short keys compared inline).
inline bool SameKey(const char* a, const char* b, int32_t nwords) {
  if (nwords > 8) return memcmp(a, b, 4 * (size_t)nwords) == 0;
  int32_t i = 0;
  for (; i + 2 <= nwords; i += 2) {
    uint64_t x, y;
    memcpy(&x, a + 4 * (size_t)i, 8);
    memcpy(&y, b + 4 * (size_t)i, 8);
    if (x != y) return false;
  }
  if (i < nwords) {
    uint32_t x, y;
    memcpy(&x, a + 4 * (size_t)i, 4);
    memcpy(&y, b + 4 * (size_t)i, 4);
    if (x != y) return false;
  }
  return true;
}

// The slot of the group with this key, or the empty slot where it goes.
inline AVLTREE** Probe(WHGS_PTHREAD* thr, const char* key, int32_t nwords, uint32_t h) {
  uint32_t mask = (uint32_t)thr->memomask;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    AVLTREE** slot = &thr->memo[i];
    if (!*slot || SameKey(KeyOf(*slot), key, nwords)) return slot;
  }
}

// Group tables of this many bytes or more come from the kept blocks.
constexpr size_t kKeepMemoBytes = 256 * 1024;

// An empty group table of `slots` slots, or null.
AVLTREE** MemoNew(int64_t slots) {
  size_t bytes = (size_t)slots * sizeof(AVLTREE*);
  if (bytes < kKeepMemoBytes) return (AVLTREE**)calloc((size_t)slots, sizeof(AVLTREE*));
  void* p = hskeepget(bytes);
  if (p) memset(p, 0, bytes);
  return (AVLTREE**)p;
}

void MemoFree(AVLTREE** m, int64_t slots) {
  if (!m) return;
  size_t bytes = (size_t)slots * sizeof(AVLTREE*);
  if (bytes < kKeepMemoBytes)
    free(m);
  else
    hskeepput(m, bytes);
}

// Calls f(node) for every group of the thread in the order their nodes
// were taken: the nodes lie one after the other in the thread's areas, so
// that they are read as they lie in memory and not in the table's order.
// The spare node is no group.  Answers the number of nodes visited.
template <class F>
int64_t EachNode(const WHGS_HANDLE* gsh, const WHGS_PTHREAD* thr, F f) {
  const int64_t sz = ((int64_t)gsh->nodesize + 7) & ~(int64_t)7;
  int64_t n = 0;
  if (sz <= 0) return 0;
  for (const WHGS_ZTALLOC* a = &thr->ztalist; a; a = a->next) {
    const char* p = a == &thr->ztalist ? a->bufptr : a->bufptr + kAreaRec;
    if (!p) continue;
    for (; p + sz <= a->curptr; p += sz) {
      if ((const AVLTREE*)p == thr->entry) continue;
      f((AVLTREE*)p);
      n++;
    }
  }
  return n;
}

// Doubles the table (or more, for `groups`); false without memory (the
// table unchanged).  The groups are put into the new table from their
// nodes in the areas; only when those do not hold the table's groups one
// for one are they taken from the old table's slots.
bool Grow(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, int32_t nwords, int64_t groups) {
  int64_t want = thr->memomask + 1LL;
  while (want < kMemoPerGroup * groups + 1) want *= 2;
  if (want > ((int64_t)1 << 31)) return false;
  AVLTREE** m = MemoNew(want);
  if (!m) return false;
  AVLTREE** old = thr->memo;
  int64_t n = thr->memomask + 1LL;
  thr->memo = m;
  thr->memomask = (int32_t)(want - 1);
  auto put = [&](AVLTREE* node) {
    *Probe(thr, KeyOf(node), nwords, MemoHash(KeyOf(node), nwords, -1)) = node;
  };
  if (EachNode(gsh, thr, put) != thr->nrows) {
    memset(m, 0, (size_t)want * sizeof(AVLTREE*));
    for (int64_t i = 0; i < n; i++)
      if (old[i]) put(old[i]);
  }
  MemoFree(old, n);
  return true;
}

// Key order of two groups: their key words as unsigned numbers.
struct KeyLess {
  int32_t nwords;
  bool operator()(const AVLTREE* a, const AVLTREE* b) const {
    const char* x = KeyOf(a);
    const char* y = KeyOf(b);
    for (int32_t i = 0; i < nwords; i++) {
      uint32_t u, v;
      memcpy(&u, x + 4 * (size_t)i, 4);
      memcpy(&v, y + 4 * (size_t)i, 4);
      if (u != v) return u < v;
    }
    return false;
  }
};

// Sorting groups by key: the first two key words as one number beside the
// node, so that most comparisons read no node (a thread's groups lie all
// over its areas); keys longer than two words compare their other words
// in the nodes when the first two are equal.
struct Keyed {
  uint64_t pre;
  AVLTREE* node;
};

inline uint64_t Prefix(const AVLTREE* n, int32_t nwords) {
  const char* k = KeyOf(n);
  uint32_t a = 0, b = 0;
  if (nwords > 0) memcpy(&a, k, 4);
  if (nwords > 1) memcpy(&b, k + 4, 4);
  return (uint64_t)a << 32 | b;
}

void SortKeyed(Keyed* k, int64_t n, int32_t nwords) {
  KeyLess rest{nwords};
  std::sort(k, k + n, [nwords, rest](const Keyed& a, const Keyed& b) {
    if (a.pre != b.pre) return a.pre < b.pre;
    return nwords > 2 && rest(a.node, b.node);
  });
}

void SortGroups(AVLTREE** m, int64_t n, int32_t nwords) {
  Keyed* k = n > 1 ? (Keyed*)malloc((size_t)n * sizeof(Keyed)) : nullptr;
  if (!k) {
    std::sort(m, m + n, KeyLess{nwords});
    return;
  }
  constexpr int64_t kAheadNodes = 16;
  for (int64_t i = 0; i < n; i++) {
    if (i + kAheadNodes < n) __builtin_prefetch(m[i + kAheadNodes]);
    k[i] = {Prefix(m[i], nwords), m[i]};
  }
  SortKeyed(k, n, nwords);
  for (int64_t i = 0; i < n; i++) m[i] = k[i].node;
  free(k);
}

// Batches: at most kBatchRows rows, and keys of at most kBatchKeyBytes
// bytes together (one row at least).  While rows' groups are found, the
// table slot of the row kSlotAhead rows on and the node of the row
// kNodeAhead rows on are fetched early.
constexpr int32_t kBatchRows = 256;
constexpr int64_t kBatchKeyBytes = 64 * 1024;
constexpr int32_t kSlotAhead = 16;
constexpr int32_t kNodeAhead = 8;

// The parts of a thread's batch block.
struct Batch {
  char** data;     // each row's group data area
  uint32_t* hash;  // each row's key hash
  uint8_t* made;   // 1: the row made its group
  char* keys;      // each row's key
};

int64_t BatchBytes(int32_t rows, int32_t keylen) {
  return (int64_t)rows * (8 + 4 + 1) + 8 + (int64_t)rows * keylen;
}

Batch BatchOf(WHGS_PTHREAD* thr) {
  int32_t n = thr->batchrows;
  Batch b;
  b.data = (char**)thr->batch;
  b.hash = (uint32_t*)(thr->batch + (size_t)n * 8);
  b.made = (uint8_t*)(thr->batch + (size_t)n * 12);
  b.keys = thr->batch + (((size_t)n * 13 + 7) & ~(size_t)7);
  return b;
}

// A key part whose key bytes follow from the value's 8 bytes alone: an
// 8-byte number in place, on a 4-byte boundary of the key.
bool WordPart(const WHGS_KEYDESC* kd) {
  return kd->ntype == DA_NSNUM && kd->len == 8 && !(kd->flags & (WHGS_KD_CONST | WHGS_KD_FMT)) &&
         kd->keyoff % 4 == 0;
}

// The stored key words of such a part: the number made byte-sortable
// (sign bit set, or every bit inverted for a negative number; minus zero
// as zero), descending parts inverted, as two words, most significant
// first.
inline void PutWordPart(const WHGS_KEYDESC* kd, const char* row, char* key) {
  uint64_t b;
  memcpy(&b, row + kd->off, 8);
  if ((b >> 63) && b != 0x8000000000000000ull)
    b = ~b;
  else
    b |= 0x8000000000000000ull;
  if (kd->flags & WHGS_KD_DESC) b = ~b;
  uint32_t w[2] = {(uint32_t)(b >> 32), (uint32_t)b};
  memcpy(key + kd->keyoff, w, 8);
}

// Folds rows [from, to) of the batch (rows `obs_len` bytes apart from
// `rows`) into their groups, a column at a time.
hs_int32_t FoldBatch(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, const char* rows, int32_t obs_len,
                     const Batch& b, int32_t from, int32_t to) {
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < gsh->nusedcols && rc == 0; i++) {
    WHGS_COL* c = &gsh->cols[i];
    if (c->is_complex || c->keypart || c->gsfunc >= PS_FT_CNTD) continue;
    const DA_NAMESTR* a = c->nstr[0];
    const int32_t at = c->ztdataoff;
    switch (c->gsfunc) {
      case PS_FT_CNT:
      case PS_FT_FREQ:
        if (!a) {  // every row counts
          for (int32_t r = from; r < to; r++) {
            char* acc = b.data[r] + at;
            Put8(acc, (b.made[r] ? 0 : Get8(acc)) + 1);
          }
          continue;
        }
        if (a->type == DA_NSNUM) {  // the rows whose value is there
          for (int32_t r = from; r < to; r++) {
            char* acc = b.data[r] + at;
            double n = b.made[r] ? 0 : Get8(acc);
            if (!Missing(ReadNum(rows + (int64_t)r * obs_len + a->npos, a->nlng))) n += 1;
            Put8(acc, n);
          }
          continue;
        }
        break;
      case PS_FT_SUM:
      case PS_FT_UWSUM:
        if (!c->nstr[1] || c->gsfunc == PS_FT_UWSUM) {  // the values themselves
          const int32_t exc = c->excflg_off;
          for (int32_t r = from; r < to; r++) {
            char* data = b.data[r];
            if (data[exc]) continue;
            double v = ReadNum(rows + (int64_t)r * obs_len + a->npos, a->nlng);
            char* acc = data + at;
            double cur = Get8(acc);
            if (b.made[r] || Missing(cur)) {
              Put8(acc, Missing(v) ? gsh->missing : v);
              continue;
            }
            if (Missing(v)) continue;
            double sum;
            if (whgs_sum_fits(cur, v, &sum))
              Put8(acc, sum);
            else
              Overflow(gsh, thr, c, data);
          }
          continue;
        }
        break;
      default:
        break;
    }
    // The other kinds a row at a time.
    for (int32_t r = from; r < to && rc == 0; r++) {
      if (c->gsfunc == PS_FT_BLANK && !c->fmtkeypart && !b.made[r]) continue;
      rc = FoldColumn(gsh, thr, c, rows + (int64_t)r * obs_len, b.data[r], b.made[r] != 0);
    }
  }
  return rc;
}

// Gives a thread's extra node areas back to the kept blocks.
void GiveAreas(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp) {
  int32_t given = 0;
  for (WHGS_ZTALLOC* a = thrdp->ztalist.next; a;) {
    WHGS_ZTALLOC* n = a->next;
    hskeepput(a->bufptr, (size_t)ztpool->osa_sz);
    given++;
    a = n;
  }
  thrdp->ztalist.next = nullptr;
  thrdp->curztap = &thrdp->ztalist;
  pthread_mutex_lock(&ztpool->lock);
  ztpool->n_osa -= given;
  pthread_mutex_unlock(&ztpool->lock);
}

// Writes n records of the output buffer at the thread's file position.
hs_int32_t WriteOut(WHGS_PTHREAD* thr, int32_t bytes) {
  if (bytes <= 0) return 0;
  int64_t off = thr->filepos;
  hs_int32_t rc = thr->binfid->mt.fdwrite(thr->binfid, thr->outbuf, bytes, &off);
  if (rc != 0) return rc;
  thr->filepos += bytes;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t whgsztpoolinit(WHGS_HANDLE* gsh, int32_t flags) {
  if (!gsh || gsh->nthreads < 1) return WH_RC_INVALID;
  WHGS_ZTPOOL* zp = &gsh->ztpool;
  int32_t nthreads = gsh->nthreads;
  zp->dynamic = (flags & GS_MF_DYNPOOL) != 0;
  // A thread's first area, and every extra area, holds at least one node.
  int64_t fasz = WHGS_AREA0;
  if (gsh->nodesize > fasz) fasz = gsh->nodesize;
  int64_t osa = kDefaultArea, n = nthreads;
  double r = 0;
  char* blk = opgtgbl();
  int32_t len = 0;
  if (blk && opgetop(blk, "GRPBYROWCACHE", &r, &len) == 0 && r > 0 && std::isfinite(r)) {
    if (r > 9.0e15) r = 9.0e15;
    int64_t m = (int64_t)((r - 1) / 536870912.0) + 1;
    if (m < 1) m = 1;
    osa = m * 8 * 1024 * 1024;
    if (osa > kMaxArea) osa = kMaxArea;
    n = (int64_t)(r / (double)osa);
    if (n < 1) n = 1;
    if (n > (1 << 30)) n = 1 << 30;
    while (n < nthreads) {
      osa /= 2;
      n *= 2;
    }
    if (osa < kDefaultArea) osa = kDefaultArea;
  }
  if (osa < kAreaRec + (int64_t)gsh->nodesize) osa = kAreaRec + (int64_t)gsh->nodesize;
  zp->osa_sz = (int32_t)osa;
  zp->max_osa = (int32_t)n;
  zp->n_osa = 0;
  zp->fasz = (int32_t)fasz;
  zp->mpool = xmpoolc((long)(nthreads * fasz), (long)osa, XM_PAGEMEM);
  if (!zp->mpool) {
    hsprint("whgsztpoolinit: cannot allocate zavl tree memory pool\n");
    return WH_RC_NOMEM;
  }
  if (pthread_mutex_init(&zp->lock, nullptr) != 0) return WH_RC_NOMEM;
  zp->lockmade = true;
  int32_t per = zp->dynamic ? (int32_t)n : (int32_t)((n + nthreads - 1) / nthreads);
  for (int32_t j = 0; j < nthreads; j++) {
    WHGS_PTHREAD* t = &gsh->thrd_data[j];
    char* p = (char*)xmalloc(zp->mpool, (long)fasz, 0);
    if (!p) return WH_RC_NOMEM;
    t->ztalist.bufptr = p;
    t->ztalist.curptr = p;
    t->ztalist.size = (int32_t)fasz;
    t->ztalist.n_allocated = 0;
    t->ztalist.next = nullptr;
    t->n_osa = 0;
    t->max_osa = per;
    t->curztap = &t->ztalist;
  }
  return 0;
}

void* whgsztpoolget(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp, int32_t size) {
  if (!ztpool || !thrdp || size < 0) return nullptr;
  int64_t sz = ((int64_t)size + 7) & ~(int64_t)7;
  WHGS_ZTALLOC* cur = thrdp->curztap;
  if (cur && (int64_t)cur->n_allocated + sz <= cur->size) {
    char* p = cur->curptr;
    cur->curptr += sz;
    cur->n_allocated += (int32_t)sz;
    return p;
  }
  if (!cur || thrdp->n_osa >= thrdp->max_osa || sz + kAreaRec > ztpool->osa_sz) return nullptr;
  pthread_mutex_lock(&ztpool->lock);
  bool may = ztpool->n_osa < ztpool->max_osa;
  if (may) ztpool->n_osa++;
  pthread_mutex_unlock(&ztpool->lock);
  if (!may) return nullptr;
  char* area = (char*)hskeepget((size_t)ztpool->osa_sz);
  if (!area) {
    pthread_mutex_lock(&ztpool->lock);
    ztpool->n_osa--;
    pthread_mutex_unlock(&ztpool->lock);
    return nullptr;
  }
  WHGS_ZTALLOC* rec = (WHGS_ZTALLOC*)area;
  rec->bufptr = area;
  rec->curptr = area + kAreaRec;
  rec->size = ztpool->osa_sz;
  rec->n_allocated = kAreaRec;
  rec->next = nullptr;
  cur->next = rec;
  thrdp->curztap = rec;
  thrdp->n_osa++;
  char* p = rec->curptr;
  rec->curptr += sz;
  rec->n_allocated += (int32_t)sz;
  return p;
}

hs_int32_t whgsztpoolr(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp) {
  if (!ztpool || !thrdp) return WH_RC_INVALID;
  GiveAreas(ztpool, thrdp);
  thrdp->n_osa = 0;
  thrdp->entry = nullptr;  // a spare node goes with the areas
  // After a spill the table is empty already (the spill cleared the slots
  // of its groups); groups left in it are cleared here.
  if (thrdp->memo && thrdp->nrows > 0)
    memset(thrdp->memo, 0, ((size_t)thrdp->memomask + 1) * sizeof(AVLTREE*));
  thrdp->ztalist.next = nullptr;
  thrdp->ztalist.curptr = thrdp->ztalist.bufptr;
  thrdp->ztalist.n_allocated = 0;
  thrdp->curztap = &thrdp->ztalist;
  return 0;
}

void whgsthrfree(WHGS_ZTPOOL* ztpool, WHGS_PTHREAD* thrdp) {
  if (!thrdp) return;
  if (ztpool && ztpool->lockmade) GiveAreas(ztpool, thrdp);
  free(thrdp->outbuf);
  thrdp->outbuf = nullptr;
  MemoFree(thrdp->memo, thrdp->memomask + 1LL);
  thrdp->memo = nullptr;
  thrdp->memomask = 0;
  free(thrdp->batch);
  thrdp->batch = nullptr;
  thrdp->batchrows = 0;
}

hs_int32_t whgsthrinit(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, int32_t thridx) {
  if (!gsh || !thr) return WH_RC_INVALID;
  thr->zavltree = nullptr;
  thr->entry = nullptr;
  thr->nrows = 0;
  thr->gsh_handle = gsh;
  thr->thrindx = thridx;
  int64_t reclen = (int64_t)gsh->ztkey_len + gsh->ztdata_len;
  if (reclen < 1) reclen = 1;
  // Enlarged to hold one record when a record is longer.
  int64_t sz = reclen > WHGS_OUTBUF ? reclen : WHGS_OUTBUF;
  thr->outbuf = (char*)malloc((size_t)sz);
  if (!thr->outbuf) {
    hsprint("whgsthrinit: cannot allocate thread output buffer\n");
    return WH_RC_NOMEM;
  }
  thr->outbufsz = (int32_t)sz;
  thr->iobufrows = (int32_t)(sz / reclen);
  MemoFree(thr->memo, thr->memomask + 1LL);
  thr->memo = MemoNew(kMemoMin);
  thr->memomask = thr->memo ? kMemoMin - 1 : 0;
  if (!thr->memo) {
    hsprint("whgsthrinit: cannot allocate the group table\n");
    return WH_RC_NOMEM;
  }
  int64_t keylen = gsh->ztkey_len > 0 ? gsh->ztkey_len : 1;
  int64_t rows = kBatchKeyBytes / keylen;
  if (rows > kBatchRows) rows = kBatchRows;
  if (rows < 1) rows = 1;
  free(thr->batch);
  thr->batch = (char*)malloc((size_t)BatchBytes((int32_t)rows, gsh->ztkey_len));
  thr->batchrows = thr->batch ? (int32_t)rows : 0;
  if (!thr->batch) {
    hsprint("whgsthrinit: cannot allocate the batch buffers\n");
    return WH_RC_NOMEM;
  }
  thr->initialized = true;
  return 0;
}

hs_int32_t whgsbldkey(WHGS_HANDLE* gsh, int grpby, WHGS_KEYDESC* keydescp, int32_t ndesc,
                      const char* data, int32_t buf_len, char* key_buf) {
  (void)grpby;
  if (!gsh || !key_buf || buf_len < 0 || (ndesc > 0 && !keydescp)) return WH_RC_INVALID;
  int32_t end = 0;
  for (int32_t i = 0; i < ndesc; i++) {
    WHGS_KEYDESC* kd = &keydescp[i];
    char* k = key_buf + kd->keyoff;
    int32_t plen;
    if (kd->flags & WHGS_KD_CONST) {
      plen = 8;
      memcpy(k, "GGGGGGGG", 8);
    } else if (kd->flags & WHGS_KD_FMT) {
      plen = kd->nfl;
      memset(k, ' ', (size_t)plen);
      int rc;
      if (kd->ntype == DA_NSNUM)
        rc = xfxpn(&gsh->xfenv, ReadNum(data + kd->off, kd->len), kd->nfl, 0, kd->fmtcode, k);
      else
        rc = xfxpc(&gsh->xfenv, data + kd->off, kd->len, kd->fmtcode, k, kd->nfl);
      if (rc != 0 && rc != 2) return rc;
    } else {
      plen = kd->len;
      memcpy(k, data + kd->off, (size_t)plen);
      if (kd->ntype == DA_NSNUM) hscsdbl(k, plen);
    }
    if (kd->flags & WHGS_KD_DESC)
      for (int32_t b = 0; b < plen; b++) k[b] = (char)~k[b];
    if (kd->keyoff + plen > end) end = kd->keyoff + plen;
  }
  if (end < buf_len) memset(key_buf + end, ' ', (size_t)(buf_len - end));
  for (int32_t b = 0; b + 4 <= buf_len; b += 4) {
    char t0 = key_buf[b], t1 = key_buf[b + 1];
    key_buf[b] = key_buf[b + 3];
    key_buf[b + 1] = key_buf[b + 2];
    key_buf[b + 2] = t1;
    key_buf[b + 3] = t0;
  }
  return 0;
}

hs_int32_t whgsbldkeys(WHGS_HANDLE* gsh, const char* rows, int32_t obs_len, int32_t n, char* keys,
                       int32_t* nbuilt) {
  if (nbuilt) *nbuilt = 0;
  if (!gsh || n < 0 || obs_len < 0 || (n > 0 && (!rows || !keys))) return WH_RC_INVALID;
  const int32_t klen = gsh->ztkey_len;
  bool words = gsh->ngrpby > 0;
  int32_t end = 0;
  for (int32_t k = 0; k < gsh->ngrpby && words; k++) {
    words = WordPart(&gsh->grpby[k]);
    end = std::max(end, gsh->grpby[k].keyoff + 8);
  }
  if (words && end == klen) {
    // Every part two whole key words of its own: no padding to add and no
    // bytes to turn.
    for (int32_t r = 0; r < n; r++) {
      const char* row = rows + (int64_t)r * obs_len;
      char* key = keys + (int64_t)r * klen;
      for (int32_t k = 0; k < gsh->ngrpby; k++) PutWordPart(&gsh->grpby[k], row, key);
    }
    if (nbuilt) *nbuilt = n;
    return 0;
  }
  for (int32_t r = 0; r < n; r++) {
    hs_int32_t rc = whgsbldkey(gsh, 1, gsh->grpby, gsh->ngrpby, rows + (int64_t)r * obs_len, klen,
                               keys + (int64_t)r * klen);
    if (rc != 0) return rc;
    if (nbuilt) *nbuilt = r + 1;
  }
  return 0;
}

hs_int32_t whgs_do_minmax(WHGS_HANDLE* gsh, WHGS_COL* col, const char* srcp, char* dstp,
                          int is_new_dst) {
  int32_t len = col->coldesc.len;
  if (is_new_dst) {
    memmove(dstp, srcp, (size_t)len);
    return 0;
  }
  bool max = col->gsfunc == PS_FT_MAX;
  bool replace = false;
  if (col->coldesc.ntype == 1) {
    double s = ReadNum(srcp, len), d = ReadNum(dstp, len);
    if (Missing(s)) return 0;
    replace = Missing(d) || (max ? s > d : s < d);
  } else {
    if (ChrMissing(gsh, srcp, len)) return 0;
    if (ChrMissing(gsh, dstp, len)) {
      replace = true;
    } else {
      hs_nlsenv_t* e = gsh->whenv.targenv;
      int cmp = e && e->nls_strcoll ? e->nls_strcoll(e, srcp, dstp, len)
                                    : memcmp(srcp, dstp, (size_t)len);
      replace = max ? cmp > 0 : cmp < 0;
    }
  }
  if (replace) memmove(dstp, srcp, (size_t)len);
  return 0;
}

hs_int32_t whgsflush(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr) {
  if (!gsh || !thr || !thr->outbuf || thr->iobufrows < 1) return WH_RC_INVALID;
  hs_int32_t rc = 0;
  if (!thr->binfid) {
    DA_FDSTR* fs = (DA_FDSTR*)calloc(1, sizeof(DA_FDSTR));
    if (!fs) return WH_RC_NOMEM;
    fs->name = thr->binname;
    fs->flags = DA_FD_CREATE | DA_FD_MODE80 | DA_FD_DELCLOSE;
    fs->perms = 0600;
    fs->maxpar = -1;
    fs->fiboff = -1;
    fs->minfree = -1;
    DA_FD* fd = nullptr;
    rc = sr_create_spill_file(WHGS_SPILLPREFIX, fs, thr->spill_seqno, &fd);
    if (rc != 0) {
      free(fs);
      return rc;
    }
    thr->binfstr = fs;
    thr->binfid = fd;
    thr->filepos = fd->baseoff;
  }
  WHGS_BIN* bin = (WHGS_BIN*)calloc(1, sizeof(WHGS_BIN));
  if (!bin) {
    hsprint("whgsflush: cannot allocate flush bin\n");
    return WH_RC_NOMEM;
  }
  bin->thr_handle = thr;
  bin->startfpos = thr->filepos;
  bin->currow = 0;
  bin->lastrow = thr->nrows;
  if (thr->lastbin)
    thr->lastbin->next = bin;
  else
    thr->binhead = bin;
  thr->lastbin = bin;

  int32_t reclen = gsh->ztkey_len + gsh->ztdata_len;
  int32_t inbuf = 0, written = 0;
  const int64_t ngroups = whgssortgroups(gsh, thr);
  AVLTREE** m = thr->memo;
  for (int64_t i = 0; i < ngroups && rc == 0; i++) {
    if (i + WHGS_LISTAHEAD < ngroups) WHGS_PREFETCH_NODE(m[i + WHGS_LISTAHEAD], reclen);
    memcpy(thr->outbuf + (int64_t)inbuf * reclen, (char*)m[i] + sizeof(AVLTREE), (size_t)reclen);
    written++;
    if (++inbuf == thr->iobufrows) {
      rc = WriteOut(thr, inbuf * reclen);
      inbuf = 0;
    }
  }
  if (rc == 0) rc = WriteOut(thr, inbuf * reclen);
  // The table is empty again, also after a failed write.
  if (m) memset(m, 0, (size_t)ngroups * sizeof(AVLTREE*));
  if (rc != 0) return rc;
  HS_ASSERT(written == thr->nrows);
  thr->nrows = 0;
  thr->nflushes++;
  thr->zavltree = nullptr;
  return 0;
}

int64_t whgssortgroups(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr) {
  thr->zavltree = nullptr;
  if (!gsh || !thr->memo) return 0;
  // The groups gathered at the front of the table, sorted.
  int64_t slots = thr->memomask + 1LL, n = 0;
  AVLTREE** m = thr->memo;
  const int32_t nwords = gsh->ztkey_len / 4;
  const int64_t groups = thr->nrows;
  // Sorted from their nodes as they lie in the areas, then written over
  // the table; the table's slots when the nodes do not hold the groups one
  // for one.
  Keyed* k = groups > 1 && groups <= slots ? (Keyed*)malloc((size_t)groups * sizeof(Keyed)) : nullptr;
  if (k) {
    int64_t at = 0;
    int64_t seen = EachNode(gsh, thr, [&](AVLTREE* node) {
      if (at < groups) k[at++] = {Prefix(node, nwords), node};
    });
    if (seen == groups) {
      SortKeyed(k, groups, nwords);
      for (int64_t i = 0; i < groups; i++) m[i] = k[i].node;
      memset(m + groups, 0, (size_t)(slots - groups) * sizeof(AVLTREE*));
      free(k);
      return groups;
    }
    free(k);
  }
  // Only the slots that held groups are written: a group moved to the
  // front leaves its slot empty.
  for (int64_t i = 0; i < slots; i++)
    if (m[i]) {
      if (i != n) {
        m[n] = m[i];
        m[i] = nullptr;
      }
      n++;
    }
  SortGroups(m, n, gsh->ztkey_len / 4);
  return n;
}

void whgsorder(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr) {
  if (!gsh || !thr->memo) {
    thr->zavltree = nullptr;
    return;
  }
  int64_t n = whgssortgroups(gsh, thr);
  AVLTREE** m = thr->memo;
  for (int64_t i = 0; i < n; i++) {
    m[i]->llink = nullptr;
    m[i]->rlink = i + 1 < n ? m[i + 1] : nullptr;
  }
  thr->zavltree = n > 0 ? m[0] : nullptr;
  memset(m, 0, (size_t)n * sizeof(AVLTREE*));
}

hs_int32_t whgsaggr(WHGS_HANDLE* gshandle, int32_t thrd_index, const char* obs_buf, int32_t obs_len,
                    int32_t num_obs) {
  WHGS_HANDLE* gsh = gshandle;
  if (!gsh || thrd_index < 0 || thrd_index >= gsh->nthreads || num_obs < 0 || obs_len < 0 ||
      (num_obs > 0 && !obs_buf))
    return WH_RC_INVALID;
  WHGS_PTHREAD* thr = &gsh->thrd_data[thrd_index];
  if (gsh->flags.load(std::memory_order_relaxed) & WHGS_F_METASCAN) {
    thr->initialized = true;
    thr->count += num_obs;
    return 0;
  }
  // Every column the plan reads lies within a row.
  if (num_obs > 0 && obs_len < gsh->rowneed) return WH_RC_INVALID;
  hs_int32_t rc = 0;
  if (!thr->initialized) {
    if (!WHGSTHRKEY_MADE || pthread_setspecific(WHGSTHRKEY, thr) != 0) return WH_RC_INVALID;
    rc = whgsthrinit(gsh, thr, thrd_index);
    if (rc != 0) return rc;
  }
  WHGS_PTHREAD* before = whgsthrset(thr);
  fenv_t env;
  feholdexcept(&env);
  const int32_t nwords = gsh->ztkey_len / 4;
  const int32_t klen = gsh->ztkey_len;
  const int hdr = (int)sizeof(AVLTREE);
  const Batch b = BatchOf(thr);
  for (int32_t first = 0; first < num_obs && rc == 0;) {
    const char* rows = obs_buf + (int64_t)first * obs_len;
    int32_t n = std::min(thr->batchrows, num_obs - first);
    // The batch's keys and hashes; a key that cannot be built ends the
    // batch before its row, whose status is returned once the rows before
    // it are folded.
    int32_t built = 0;
    hs_int32_t keyrc = whgsbldkeys(gsh, rows, obs_len, n, b.keys, &built);
    n = built;
    const uint32_t mask0 = (uint32_t)thr->memomask;
    for (int32_t r = 0; r < n; r++) {
      b.hash[r] = MemoHash(b.keys + (int64_t)r * klen, nwords, -1);
      if (r < kSlotAhead) __builtin_prefetch(&thr->memo[b.hash[r] & mask0]);
    }
    // Each row's group, found or made.
    int32_t folded = 0;
    for (int32_t r = 0; r < n && rc == 0; r++) {
      const uint32_t mask = (uint32_t)thr->memomask;
      if (r + kSlotAhead < n) __builtin_prefetch(&thr->memo[b.hash[r + kSlotAhead] & mask]);
      if (r + kNodeAhead < n) {
        AVLTREE* ahead = thr->memo[b.hash[r + kNodeAhead] & mask];
        if (ahead) {
          for (int32_t at = 0; at < gsh->nodesize && at < 256; at += 64)
            __builtin_prefetch((char*)ahead + at);
          __builtin_prefetch((char*)ahead + gsh->nodesize - 1);
        }
      }
      const char* key = b.keys + (int64_t)r * klen;
      AVLTREE** slot = Probe(thr, key, nwords, b.hash[r]);
      AVLTREE* node = *slot;
      b.made[r] = node == nullptr;
      if (!node) {
        if (!thr->entry) {
          thr->entry = (AVLTREE*)whgsztpoolget(&gsh->ztpool, thr, gsh->nodesize);
          if (!thr->entry) {
            // No node left: the rows whose groups are found are folded,
            // the groups spilled, and the table starts again empty.
            rc = FoldBatch(gsh, thr, rows, obs_len, b, folded, r);
            folded = r;
            if (rc == 0) rc = whgsflush(gsh, thr);
            if (rc != 0) break;
            whgsztpoolr(&gsh->ztpool, thr);
            thr->entry = (AVLTREE*)whgsztpoolget(&gsh->ztpool, thr, gsh->nodesize);
            if (!thr->entry) {
              hsprint("whgsgetr: cannot allocate zavltree entry\n");
              rc = WH_RC_NOMEM;
              break;
            }
            slot = Probe(thr, key, nwords, b.hash[r]);
          }
        }
        // A new group; the table grows first when it would be over half full.
        if (kMemoPerGroup * (thr->nrows + 1LL) > thr->memomask + 1LL) {
          if (!Grow(gsh, thr, nwords, thr->nrows + 1LL)) {
            hsprint("whgsaggr: cannot enlarge the group table\n");
            rc = WH_RC_NOMEM;
            break;
          }
          slot = Probe(thr, key, nwords, b.hash[r]);
        }
        node = *slot = thr->entry;
        thr->entry = nullptr;
        thr->nrows++;
        memcpy((char*)node + hdr, key, (size_t)klen);
        memset((char*)node + hdr + klen, 0, (size_t)gsh->ztdata_len);
      }
      b.data[r] = (char*)node + hdr + klen;
    }
    if (rc == 0) rc = FoldBatch(gsh, thr, rows, obs_len, b, folded, n);
    if (rc == 0) rc = keyrc;
    first += n;
  }
  fesetenv(&env);
  whgsthrset(before);
  return rc;
}

}  // extern "C"
