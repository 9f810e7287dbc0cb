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
// Locking: a thread touches only its own record, tree, areas and spill
// file; the pool's counters and memory pool change under ztpool.lock.
#include <fenv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dafio.h"
#include "dapath.h"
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

// The slot of the group with this key, or the empty slot where it goes.
inline AVLTREE** Probe(WHGS_PTHREAD* thr, const char* key, int32_t nwords, uint32_t h) {
  uint32_t mask = (uint32_t)thr->memomask;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    AVLTREE** slot = &thr->memo[i];
    if (!*slot || memcmp(KeyOf(*slot), key, 4 * (size_t)nwords) == 0) return slot;
  }
}

// Doubles the table (or more, for `groups`); false without memory (the
// table unchanged).
bool Grow(WHGS_PTHREAD* thr, int32_t nwords, int64_t groups) {
  int64_t want = thr->memomask + 1LL;
  while (want < kMemoPerGroup * groups + 1) want *= 2;
  if (want > ((int64_t)1 << 31)) return false;
  AVLTREE** m = (AVLTREE**)calloc((size_t)want, sizeof(AVLTREE*));
  if (!m) return false;
  AVLTREE** old = thr->memo;
  int64_t n = thr->memomask + 1LL;
  thr->memo = m;
  thr->memomask = (int32_t)(want - 1);
  for (int64_t i = 0; i < n; i++)
    if (old[i]) *Probe(thr, KeyOf(old[i]), nwords, MemoHash(KeyOf(old[i]), nwords, -1)) = old[i];
  free(old);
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
  KeyLess rest{nwords};
  std::sort(k, k + n, [nwords, rest](const Keyed& a, const Keyed& b) {
    if (a.pre != b.pre) return a.pre < b.pre;
    return nwords > 2 && rest(a.node, b.node);
  });
  for (int64_t i = 0; i < n; i++) m[i] = k[i].node;
  free(k);
}

// Rows fetched ahead: the distance, the ring of their hashes, and the
// longest key built for it.
constexpr int32_t kAhead = 8;
constexpr int32_t kAheadRing = 32;
constexpr int32_t kAheadKey = 64;
static_assert(kAheadRing >= 2 * kAhead + 1);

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
  char* area = nullptr;
  pthread_mutex_lock(&ztpool->lock);
  if (ztpool->n_osa < ztpool->max_osa) {
    area = (char*)xmalloc(ztpool->mpool, ztpool->osa_sz, 0);
    if (area) ztpool->n_osa++;
  }
  pthread_mutex_unlock(&ztpool->lock);
  if (!area) return nullptr;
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
  WHGS_ZTALLOC* a = thrdp->ztalist.next;
  pthread_mutex_lock(&ztpool->lock);
  while (a) {
    WHGS_ZTALLOC* n = a->next;
    xmfree(ztpool->mpool, a->bufptr, ztpool->osa_sz);
    ztpool->n_osa--;
    a = n;
  }
  pthread_mutex_unlock(&ztpool->lock);
  thrdp->n_osa = 0;
  thrdp->entry = nullptr;  // a spare node goes with the areas
  if (thrdp->memo) memset(thrdp->memo, 0, ((size_t)thrdp->memomask + 1) * sizeof(AVLTREE*));
  thrdp->ztalist.next = nullptr;
  thrdp->ztalist.curptr = thrdp->ztalist.bufptr;
  thrdp->ztalist.n_allocated = 0;
  thrdp->curztap = &thrdp->ztalist;
  return 0;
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
  free(thr->memo);
  thr->memo = (AVLTREE**)calloc((size_t)kMemoMin, sizeof(AVLTREE*));
  thr->memomask = thr->memo ? kMemoMin - 1 : 0;
  if (!thr->memo) {
    hsprint("whgsthrinit: cannot allocate the group table\n");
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
  for (int64_t i = 0; i < slots; i++)
    if (m[i]) m[n++] = m[i];
  if (n < slots) memset(m + n, 0, (size_t)(slots - n) * sizeof(AVLTREE*));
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
  int32_t nwords = gsh->ztkey_len / 4;
  const int hdr = (int)sizeof(AVLTREE);
  // Rows ahead of the one folded have their cache slot and then their
  // group fetched early (hints only: nothing depends on them).  Keys that
  // are formatted or long are not built twice.
  const bool ahead = gsh->ztkey_len <= kAheadKey &&
                     !(gsh->flags.load(std::memory_order_relaxed) & WHGS_F_FMTGRP);
  uint32_t hashes[kAheadRing];
  char pk[kAheadKey];
  for (int32_t r = 0; ahead && r < 2 * kAhead && r < num_obs; r++) {
    hashes[r % kAheadRing] = 0;
    if (whgsbldkey(gsh, 1, gsh->grpby, gsh->ngrpby, obs_buf + (int64_t)r * obs_len, gsh->ztkey_len,
                   pk) == 0) {
      hashes[r % kAheadRing] = MemoHash(pk, nwords, -1);
      __builtin_prefetch(&thr->memo[hashes[r % kAheadRing] & (uint32_t)thr->memomask]);
    }
  }
  for (int32_t r = 0; r < num_obs && rc == 0; r++) {
    const char* row = obs_buf + (int64_t)r * obs_len;
    if (ahead) {
      int32_t far = r + 2 * kAhead, near = r + kAhead;
      if (far < num_obs) {
        uint32_t h = 0;
        if (whgsbldkey(gsh, 1, gsh->grpby, gsh->ngrpby, obs_buf + (int64_t)far * obs_len,
                       gsh->ztkey_len, pk) == 0)
          h = MemoHash(pk, nwords, -1);
        hashes[far % kAheadRing] = h;
        __builtin_prefetch(&thr->memo[h & (uint32_t)thr->memomask]);
      }
      if (near < num_obs) {
        AVLTREE* n = thr->memo[hashes[near % kAheadRing] & (uint32_t)thr->memomask];
        if (n) {
          __builtin_prefetch(n);
          __builtin_prefetch((char*)n + 64);
        }
      }
    }
    if (!thr->entry) {
      thr->entry = (AVLTREE*)whgsztpoolget(&gsh->ztpool, thr, gsh->nodesize);
      if (!thr->entry) {
        rc = whgsflush(gsh, thr);
        if (rc != 0) break;
        whgsztpoolr(&gsh->ztpool, thr);
        thr->entry = (AVLTREE*)whgsztpoolget(&gsh->ztpool, thr, gsh->nodesize);
        if (!thr->entry) {
          hsprint("whgsgetr: cannot allocate zavltree entry\n");
          rc = WH_RC_NOMEM;
          break;
        }
      }
    }
    char* key = (char*)thr->entry + hdr;
    rc = whgsbldkey(gsh, 1, gsh->grpby, gsh->ngrpby, row, gsh->ztkey_len, key);
    if (rc != 0) break;
    uint32_t h = MemoHash(key, nwords, -1);
    AVLTREE** slot = Probe(thr, key, nwords, h);
    AVLTREE* node = *slot;
    if (!node) {
      // A new group; the table grows first when it would be over half full.
      if (kMemoPerGroup * (thr->nrows + 1LL) > thr->memomask + 1LL) {
        if (!Grow(thr, nwords, thr->nrows + 1LL)) {
          hsprint("whgsaggr: cannot enlarge the group table\n");
          rc = WH_RC_NOMEM;
          break;
        }
        slot = Probe(thr, key, nwords, h);
      }
      node = *slot = thr->entry;
    }
    bool isnew = node == thr->entry;
    char* data = (char*)node + hdr + gsh->ztkey_len;
    if (isnew) {
      thr->entry = nullptr;
      thr->nrows++;
      memset(data, 0, (size_t)gsh->ztdata_len);
    }
    for (int32_t i = 0; i < gsh->nusedcols && rc == 0; i++) {
      WHGS_COL* c = &gsh->cols[i];
      if (c->is_complex || c->keypart || c->gsfunc >= PS_FT_CNTD) continue;
      if (c->gsfunc == PS_FT_BLANK && !c->fmtkeypart && !isnew) continue;
      rc = FoldColumn(gsh, thr, c, row, data, isnew);
    }
  }
  fesetenv(&env);
  whgsthrset(before);
  return rc;
}

}  // extern "C"
