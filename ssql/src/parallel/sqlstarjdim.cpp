// The dimensions of a star join: the buffer a dimension thread loads
// (spilling whole buffers to one temporary file beyond its size), the row
// sources that hand the kept rows out again on every pass (memory,
// temporary file, or the table itself), the block's opens (read straight,
// by a dimension thread, for lookups) and close, the dimension thread, and
// the lookups of a fact row's dimension rows (sqlstarint.h).
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hsnum.h"
#include "hsutil.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqxstr.h"
#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "xq.h"
#include "xv.h"
#include "wh.h"
#include "xh.h"
#include "yp.h"
#include "zstr.h"
#include "sqlstarutl.h"

namespace {

constexpr char kStem[] = "sqlstarjdim";

#define STJ_TRACE(dqb, rc) sqlstartrace(Gcb(dqb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

SQL_GCB* Gcb(const SQSSDQB* dqb) { return dqb->sdc ? dqb->sdc->gcb : nullptr; }

// Writes the loaded bytes to the temporary file.
int32_t Spill(SQSSDQB* dqb) {
  if (dqb->used <= 0) return 0;
  if (!dqb->spill) {
    void* tfd = nullptr;
    const int32_t rc = xqtmpfil(&tfd);
    if (rc != 0) return STJ_TRACE(dqb, rc);
    dqb->spill = tfd;
  }
  const int32_t n = xqtmpwr(dqb->spill, dqb->rowbuf, (int32_t)dqb->used);
  if (n != (int32_t)dqb->used) return STJ_TRACE(dqb, SQSS_RC_SHORTWRITE);
  dqb->spillbytes += n;
  dqb->used = 0;
  dqb->nrows = 0;
  return 0;
}

// The bytes of a dimension's row buffer in force (test hook
// sqlstardimbuftest; 0: the option's).
std::atomic<int64_t> gDimBufTest{0};

// Keys of 8 bytes (numbers, most of the join keys) are copied as one word
// (and compared so: hs::samebytes); other lengths through the library.
// The two never overlap.
inline void CopyKey(char* to, const char* from, size_t len) {
  if (len == 8) {
    uint64_t x;
    memcpy(&x, from, 8);
    memcpy(to, &x, 8);
    return;
  }
  memcpy(to, from, len);
}

}  // namespace

void sqlstardimbuftest(int64_t bytes) { gDimBufTest.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }

int32_t StarDimBuffer(SQSSDQB* dqb, int64_t rowlen, int64_t dimbuf) {
  if (const int64_t t = gDimBufTest.load(std::memory_order_relaxed); t > 0) dimbuf = t;
  if (rowlen <= 0 || dimbuf <= 0) return STJ_ASSERT();
  int64_t size = dimbuf > rowlen ? dimbuf : rowlen;
  // One write to the temporary file is at most 2 GiB.
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  dqb->rowlen = rowlen;
  dqb->rowsperbuf = size / rowlen;
  dqb->bufsize = dqb->rowsperbuf * rowlen;
  SQL_GCB* gcb = Gcb(dqb);
  dqb->rowbuf = gcb ? static_cast<char*>(sqlmem(gcb, dqb->bufsize, SQL_MEM_MAYFAIL)) : nullptr;
  if (!dqb->rowbuf) return STJ_ASSERT(), SQSS_RC_NOMEM;
  dqb->used = dqb->row = dqb->nrows = dqb->nobs = dqb->ndups = 0;
  return 0;
}

int32_t StarDimRoom(SQSSDQB* dqb, int64_t srclen) {
  if (dqb->used + srclen <= dqb->bufsize) return 0;
  return Spill(dqb);
}

void StarDimKeep(SQSSDQB* dqb, int32_t keylen) {
  char* row = dqb->rowbuf + dqb->used;
  if (keylen > 0 && dqb->keybuf) {
    if (dqb->nobs > 0 && hs::samebytes(row, dqb->keybuf, (size_t)keylen)) {
      ++dqb->ndups;
      return;
    }
    CopyKey(dqb->keybuf, row, (size_t)keylen);
  }
  dqb->used += dqb->rowlen;
  ++dqb->nrows;
  ++dqb->nobs;
}

int32_t StarDimEnd(SQSSDQB* dqb) {
  if (dqb->spill) {
    if (int32_t rc = Spill(dqb); rc != 0) return rc;
    dqb->next = NextSpillRow;
    dqb->rewind = RewindSpill;
  } else {
    dqb->next = NextMemRow;
    dqb->rewind = RewindMem;
  }
  return dqb->rewind(dqb);
}

int32_t NextMemRow(SQSSDQB* dqb, char** row) {
  if (dqb->row >= dqb->nobs) return SQSS_RC_EOD;
  *row = dqb->rowbuf + dqb->used;
  dqb->currow = *row;
  dqb->used += dqb->rowlen;
  ++dqb->row;
  return 0;
}

int32_t RewindMem(SQSSDQB* dqb) {
  dqb->used = 0;
  dqb->row = 0;
  return 0;
}

int32_t NextSpillRow(SQSSDQB* dqb, char** row) {
  if (dqb->row >= dqb->nrows) {
    const int32_t n = xqtmprd(dqb->spill, dqb->rowbuf, (int32_t)dqb->bufsize);
    if (n < 0) return STJ_TRACE(dqb, SQSS_RC_READ);
    if (n == 0) return SQSS_RC_EOD;
    // A file that does not hold whole rows was not written by this block.
    if (n % dqb->rowlen != 0) return STJ_TRACE(dqb, SQSS_RC_READ);
    dqb->nrows = n / dqb->rowlen;
    dqb->row = 0;
    dqb->used = 0;
  }
  *row = dqb->rowbuf + dqb->used;
  dqb->currow = *row;
  dqb->used += dqb->rowlen;
  ++dqb->row;
  return 0;
}

int32_t RewindSpill(SQSSDQB* dqb) {
  if (xqtmpseek(dqb->spill, 0, 0) < 0) return STJ_TRACE(dqb, SQSS_RC_READ);
  dqb->nrows = dqb->row = dqb->used = 0;
  return 0;
}

namespace {

void FreeLookupMap(SQSSDQB* dqb) {
  SQXLMAP* m = dqb->lmap;
  dqb->lmap = nullptr;
  sqxlmapfree(Gcb(dqb), m);
}

}  // namespace

int32_t CloseDQB(SQSSDQB* dqb, int32_t flags) {
  FreeLookupMap(dqb);
  dqb->lmapafter = -1;
  if (dqb->xvid) {
    xvgett(dqb->xvid);
    dqb->xvid = nullptr;
  }
  if (dqb->lookupkey) {
    if (dqb->xofid) xikset(dqb->xofid, nullptr);
    dqb->lookupkey = nullptr;
  }
  if (dqb->xofid) {
    xoclose(dqb->xofid, 0);
    dqb->xofid = nullptr;
  }
  memset(dqb->libref, 0, sizeof dqb->libref);
  if ((flags & 1) && dqb->spill) {
    xqtmpclose(dqb->spill);
    dqb->spill = nullptr;
  }
  return 0;
}

// ------------------------------------------------------------ tables

namespace {

int32_t MemLen(const SQLDS* ds) {
  int32_t n = ds ? ds->memlen : 0;
  return n < 0 ? 0 : n > 32 ? 32 : n;
}

int64_t RowCountOf(XO_FID* fid) {
  int64_t n = -1;
  if (!fid || xoinfo(fid, 2, &n) != 0) return -1;
  return n;
}

// The thread's floating-point traps as every thread of the server has them.
void ThreadStart(SQSSSDC* sdc) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  if (sdc->qvlogger) xpsetpm(StarLogger, sdc);
}

bool Interrupted(const SQSSDQB* dqb) { return dqb->sdc && sqlstarinterrupted(dqb->sdc->gcb); }
bool Stopping(const SQSSDQB* dqb) {
  return dqb->pshutdown && __atomic_load_n(dqb->pshutdown, __ATOMIC_ACQUIRE) != 0;
}

// The length of part `p` of index `k` in its key.
int32_t PartLen(XIKEYSTR* k, int32_t p) {
  const int64_t end = p + 1 < k->keyparts ? xikpart(k, p + 1)->keyoff : k->keylen;
  return (int32_t)(end - xikpart(k, p)->keyoff);
}

}  // namespace

SQSTEP* StarSrcStep(const SQLOP* src) { return src ? static_cast<SQSTEP*>(src->nodeinfo) : nullptr; }

bool StarFits(const char* v, int32_t vlen, int32_t klen, bool character) {
  if (!character || vlen <= klen) return true;
  for (int32_t i = klen; i < vlen; ++i)
    if (v[i] != ' ') return false;
  return true;
}

int32_t StarOpenTable(SQL_GCB* gcb, SQLDS* ds, const char* libref, int32_t mode, const char* text, XO_FID** fid) {
  *fid = nullptr;
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.name.lib.libref, libref, 8);
  const int32_t memlen = MemLen(ds);
  memset(opn.name.mem.name, ' ', sizeof opn.name.mem.name);
  memcpy(opn.name.mem.name, ds->mem, (size_t)memlen);
  opn.name.mem.len = (int16_t)memlen;
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = mode;
  opn.obs = -1;
  opn.maxrc = 1;
  memcpy(opn.owner, ds->owner, 8);
  memcpy(opn.group, ds->group, 8);
  if (ds->pw) memcpy(opn.auth, ds->pw, sizeof opn.auth);
  char* own = nullptr;
  if (!text && ds->opt && ds->optlen > 0) {
    own = static_cast<char*>(calloc(1, (size_t)ds->optlen + 1));
    if (!own) return sqlstartrace(gcb, SQSS_RC_NOMEM, kStem, __LINE__);
    memcpy(own, ds->opt, (size_t)ds->optlen);
    text = own;
  }
  int32_t rc = 0;
  if (text) {
    // The option parser shares the statement's state.
    pthread_mutex_lock(&gcb->gcblock);
    rc = xoopt(1, text, &opn);
    pthread_mutex_unlock(&gcb->gcblock);
  }
  if (own) {
    memset(own, 0, (size_t)ds->optlen);
    free(own);
  }
  if (rc < 0) {
    sqlstartrace(gcb, rc, kStem, __LINE__);
    xpslog("xoopt failed on table %*s", memlen, ds->mem);
    xprlog(rc);
    return rc;
  }
  rc = xoopen(fid, &opn);
  if (rc < 0) {
    *fid = nullptr;
    sqlstartrace(gcb, rc, kStem, __LINE__);
    xpslog("xoopen failed on table %*s", memlen, ds->mem);
    xprlog(rc);
    return rc;
  }
  if (rc > 0) xprlog(rc);
  rc = xvsele(*fid);
  if (rc < 0) {
    xoclose(*fid, 0);
    *fid = nullptr;
    return sqlstartrace(gcb, rc, kStem, __LINE__);
  }
  return 0;
}

int32_t StarColumnGet(SQL_GCB* gcb, XO_FID* fid, SQSTEP* u, XV_GET** xv) {
  *xv = nullptr;
  if (!u) return STJ_ASSERT();
  XV_GET* g = nullptr;
  int32_t rc = xvgeti(fid, u->xsymn > 0 ? u->xsymn : 1, &g);
  if (rc < 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
  for (int32_t c = 0; c < u->xsymn; ++c) {
    const SQXSYM& x = u->xsym[c];
    if (!x.sym || x.sym->symtype != SQL_SYM_VAR) {
      xvgett(g);
      return sqlstartrace(gcb, SQSS_RC_PLAN, kStem, __LINE__);
    }
    rc = xvgetd(g, x.sym->var, x.buf_off, nullptr, x.l.leng, 122, nullptr, nullptr);
    if (rc < 0) {
      xvgett(g);
      return sqlstartrace(gcb, rc, kStem, __LINE__);
    }
  }
  rc = xvgete(g);
  if (rc < 0) {
    xvgett(g);
    return sqlstartrace(gcb, rc, kStem, __LINE__);
  }
  *xv = g;
  return 0;
}

int32_t StarReadNext(XO_FID* f) {
  if (!f) return SQSS_RC_EOD;
  XOFPENT* cur = f->fp.cur;
  int32_t rc = cur->getn(cur->fpfid, &f->fp.buf);
  f->fp._rc = rc;
  if (rc != 0) rc = xofprc(f, rc, 1, nullptr);
  if ((rc & 0xFFFFFF) == SQSS_RC_EOD) return SQSS_RC_EOD;
  return rc;
}

int32_t StarTest(SQL_GCB* gcb, XO_FID* fid, SQLOP* test) {
  if (!test) return 1;
  char* rec = nullptr;
  int32_t rc = xoinfo(fid, 18, &rec);
  if (rc < 0 || !rec) return rc < 0 ? rc : SQSS_RC_INTERNAL;
  SQLOP result;
  memset(&result, 0, sizeof result);
  int match = 0;
  rc = wheval(&gcb->whenv, test, rec, &result, 1, &match);
  if (rc != 0) return rc == WH_RC_NOMEM ? SQSS_RC_NOMEM : (rc < 0 ? rc : SQSS_RC_INTERNAL);
  return match ? 1 : 0;
}

void StarDimOptions(const SQSSSDC* sdc, const SQSSDQB* dqb, char* out, size_t size) {
  int64_t rows = -1;
  if (dqb->ds && dqb->ds->fid) rows = RowCountOf(static_cast<XO_FID*>(dqb->ds->fid));
  double fraction = 1.0;
  if (sdc->fractbase > 0 && rows >= 0) fraction = (double)rows / sdc->fractbase;
  if (fraction > 1.0) fraction = 1.0;
  int32_t threads = (int32_t)(fraction * (double)sdc->opt.sqssnthreads + 0.5);
  if (threads < 2) threads = 2;
  const int64_t minsort = (int64_t)threads * 131072;
  // Sizes in 64 bits: several GiB of sort memory stay positive; the
  // largest the engine takes is far above any memory.
  constexpr double kMaxSort = 4611686018427387904.0;  // 2^62
  double want = fraction * (double)sdc->opt.sqsssortsize;
  if (!(want < kMaxSort)) want = kMaxSort;
  int64_t sort = (int64_t)want;
  sort = (sort + 1023) / 1024 * 1024;
  if (sort < minsort) sort = minsort;
  int n = snprintf(out, size, "SORTSIZE=%lld THREADNUM=%d", (long long)sort, (int)threads);
  if (n < 0) n = 0;
  if (dqb->ds && dqb->ds->opt && dqb->ds->optlen > 0 && (size_t)n + 1 < size) {
    const size_t room = size - (size_t)n - 1;
    size_t len = (size_t)dqb->ds->optlen;
    if (len > room - 1) len = room > 0 ? room - 1 : 0;
    out[n] = ' ';
    memcpy(out + n + 1, dqb->ds->opt, len);
    out[(size_t)n + 1 + len] = '\0';
  }
}

// ------------------------------------------------------------ blocks

int32_t OpenDQB(SQSSDQB* dqb, int32_t flags) {
  if (flags == 1) {
    if (dqb->flags & SQSS_DQB_STRAIGHT) return OpenFID(dqb);
    if (dqb->flags & SQSS_DQB_THREAD) return OpenDim(dqb);
  } else if (flags == 2) {
    return OpenLookup(dqb);
  }
  return STJ_TRACE(dqb, SQSS_RC_THREAD);
}

namespace {

// The dimension's library assigned in this thread under its libref.
int32_t AssignDimLibrary(SQSSDQB* dqb) {
  StarLibref(dqb->sdc, dqb->ds, dqb->libref);
  const int32_t rc = dqb->phs_len < 0 ? SQSS_RC_PLAN
                                      : sqxlibasgn(dqb->sdc->gcb, dqb->libref, dqb->conn_string, dqb->phs_name,
                                                   dqb->phs_len);
  if (rc == 0) return 0;
  memset(dqb->libref, 0, 8);
  return STJ_TRACE(dqb, rc);
}

}  // namespace

int32_t OpenFID(SQSSDQB* dqb) {
  SQSSSDC* sdc = dqb->sdc;
  SQL_GCB* gcb = sdc->gcb;
  int32_t rc = AssignDimLibrary(dqb);
  if (rc != 0) return rc;
  SQSTEP* u = StarSrcStep(dqb->src);
  rc = StarOpenTable(gcb, dqb->ds, dqb->libref, 0x101, nullptr, &dqb->xofid);
  if (rc == 0) {
    dqb->nobs = RowCountOf(dqb->xofid);
    rc = StarColumnGet(gcb, dqb->xofid, u, &dqb->xvid);
  }
  if (rc == 0) {
    const int64_t len = u && u->bufleng > 0 ? u->bufleng : 1;
    dqb->rowbuf = static_cast<char*>(sqlmem(gcb, len, SQL_MEM_MAYFAIL));
    if (!dqb->rowbuf) rc = STJ_TRACE(dqb, SQSS_RC_NOMEM);
    dqb->rowlen = dqb->bufsize = len;
    dqb->rowsperbuf = 1;
    dqb->used = dqb->row = dqb->nrows = 0;
    dqb->currow = dqb->rowbuf;
    dqb->next = NextFIDRow;
    dqb->rewind = RewindFID;
  }
  if (rc == 0 && dqb->nobs < 0) {
    // An engine that does not tell its row count: the rows are counted.
    int64_t n = 0;
    while ((rc = StarReadNext(dqb->xofid)) == 0) ++n;
    rc = rc == SQSS_RC_EOD ? RewindFID(dqb) : STJ_TRACE(dqb, rc);
    dqb->nobs = n;
  }
  if (rc != 0) CloseDQB(dqb, 0);
  return rc;
}

int32_t NextFIDRow(SQSSDQB* dqb, char** row) {
  if (!dqb->xofid) return SQSS_RC_EOD;
  int32_t rc = StarReadNext(dqb->xofid);
  if (rc != 0) return rc;
  rc = xvget(dqb->xvid, dqb->rowbuf);
  if (rc < 0) return STJ_TRACE(dqb, rc);
  *row = dqb->rowbuf;
  dqb->currow = dqb->rowbuf;
  return 0;
}

int32_t RewindFID(SQSSDQB* dqb) {
  if (!dqb->xofid) return 0;
  const int32_t rc = yopnt2(dqb->xofid);
  return rc < 0 ? STJ_TRACE(dqb, rc) : 0;
}

int32_t OpenDim(SQSSDQB* dqb) {
  if (!(dqb->flags & SQSS_DQB_THREAD)) return STJ_ASSERT();
  int32_t flags = VV_OWNFMT | VV_OWNLIBREF | VV_CREATORPOOL;
  if (!vvxmpid()) flags &= ~VV_CREATORPOOL;
  dqb->rc = 0;
  const int32_t rc = vvcthrl(nullptr, 0, DimDriver, dqb, 0, &dqb->tid, flags);
  if (rc != 0) {
    xpslog("%1zSTARJOIN(%d): Unable to start dim thread on %*s", 51, MemLen(dqb->ds), dqb->ds->mem);
    return STJ_TRACE(dqb, SQSS_RC_THREAD);
  }
  dqb->hastid = 1;
  ++dqb->sdc->nthreads;
  return 0;
}

namespace {

int CompareKeys(const void* a, const void* b, void* len) {
  return memcmp(a, b, *static_cast<size_t*>(len));
}

// A numeric key (the len most significant bytes of a number) as one
// 64-bit number in the order of the numbers, missing values first.
uint64_t NumberOrder(const char* key, int32_t len) { return StarNumberOrder(key, len); }

struct NumKey {
  uint64_t order;
  uint64_t bytes;
};

// Keys sorted by their order a byte at a time, the lowest first (a stable
// counting pass per byte, all eight counted in one pass over the keys): a
// byte that every key shares takes no pass, and whole numbers' orders
// share their low bytes, so that a dimension's integer keys take three or
// four passes over them rather than a sort's log n comparisons each.  *out
// is v or tmp, whichever holds the sorted keys.
void RadixSort(NumKey* v, NumKey* tmp, int64_t n, NumKey** out) {
  int64_t counts[8][256];
  memset(counts, 0, sizeof counts);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t o = v[i].order;
    for (int b = 0; b < 8; ++b) ++counts[b][(o >> (8 * b)) & 0xff];
  }
  NumKey* from = v;
  NumKey* to = tmp;
  for (int b = 0; b < 8; ++b) {
    int64_t* c = counts[b];
    bool shared = false;
    for (int d = 0; d < 256 && !shared; ++d) shared = c[d] == n;
    if (shared) continue;
    int64_t at = 0;
    for (int d = 0; d < 256; ++d) {
      const int64_t k = c[d];
      c[d] = at;
      at += k;
    }
    for (int64_t i = 0; i < n; ++i) to[c[(from[i].order >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  *out = from;
}

// Numeric keys sorted in the order of their numbers (the order the list of
// the values is made in, MakeDimSet), equal keys side by side.  False when
// memory cannot be had (the sort by bytes then serves).
bool SortNumbers(char* rows, int64_t n, int32_t len) {
  if (len < 1 || len > 8) return false;
  auto* v = static_cast<NumKey*>(malloc(2 * (size_t)n * sizeof(NumKey)));
  if (!v) return false;
  for (int64_t i = 0; i < n; ++i) {
    v[i].order = NumberOrder(rows + i * len, len);
    v[i].bytes = 0;
    if (len == 8)
      memcpy(&v[i].bytes, rows + i * len, 8);
    else
      memcpy(&v[i].bytes, rows + i * len, (size_t)len);
  }
  NumKey* sorted = v;
  if (n >= 64)
    RadixSort(v, v + n, n, &sorted);
  else
    std::sort(v, v + n, [](const NumKey& a, const NumKey& b) { return a.order < b.order; });
  for (int64_t i = 0; i < n; ++i)
    CopyKey(rows + i * len, reinterpret_cast<const char*>(&sorted[i].bytes), (size_t)len);
  free(v);
  return true;
}

// Rows loaded out of key order and all in memory: sorted (numbers in their
// order), and each key kept once.
void DropRepeats(SQSSDQB* dqb, bool numbers) {
  if (dqb->nobs < 2) return;
  size_t len = (size_t)dqb->rowlen;
  if (!numbers || !SortNumbers(dqb->rowbuf, dqb->nobs, (int32_t)len))
    qsort_r(dqb->rowbuf, (size_t)dqb->nobs, len, CompareKeys, &len);
  int64_t kept = 1;
  for (int64_t i = 1; i < dqb->nobs; ++i) {
    const char* row = dqb->rowbuf + i * (int64_t)len;
    if (hs::samebytes(row, dqb->rowbuf + (kept - 1) * (int64_t)len, len)) {
      ++dqb->ndups;
      continue;
    }
    if (kept != i) CopyKey(dqb->rowbuf + kept * (int64_t)len, row, len);
    ++kept;
  }
  dqb->nobs = dqb->nrows = kept;
  dqb->used = kept * (int64_t)len;
}

int32_t LoadDim(SQSSDQB* dqb) {
  SQSSSDC* sdc = dqb->sdc;
  SQL_GCB* gcb = sdc->gcb;
  int32_t rc = AssignDimLibrary(dqb);
  if (rc != 0) return rc;
  xhdeflib(dqb->libref);
  const size_t tsize = (size_t)(dqb->ds->optlen > 0 ? dqb->ds->optlen : 0) + 128;
  char* text = static_cast<char*>(calloc(1, tsize));
  if (!text) return STJ_TRACE(dqb, SQSS_RC_NOMEM);
  StarDimOptions(sdc, dqb, text, tsize);
  rc = StarOpenTable(gcb, dqb->ds, dqb->libref, 0x401, text, &dqb->xofid);
  memset(text, 0, tsize);
  free(text);
  if (rc != 0) return rc;

  SQSTEP* u = StarSrcStep(dqb->src);
  if (!u || !dqb->dsym) return STJ_ASSERT();
  const bool inset = sdc->strategy == SQSS_PHASE1_INSET;
  const SQXSYM* key = nullptr;
  for (int32_t c = 0; c < u->xsymn && !key; ++c)
    if (u->xsym[c].sym == dqb->dsym) key = &u->xsym[c];
  if (!key) return STJ_ASSERT();
  dqb->keyxsym = const_cast<SQXSYM*>(key);
  if (inset) {
    rc = xvgeti(dqb->xofid, 1, &dqb->xvid);
    if (rc >= 0) rc = xvgetd(dqb->xvid, dqb->dsym->var, 0, nullptr, key->l.leng, 122, nullptr, nullptr);
    if (rc >= 0) rc = xvgete(dqb->xvid);
    if (rc < 0) return STJ_TRACE(dqb, rc);
  } else if ((rc = StarColumnGet(gcb, dqb->xofid, u, &dqb->xvid)) != 0) {
    return rc;
  }
  const int64_t rowlen = inset ? key->l.leng : (u->bufleng > 0 ? u->bufleng : 1);

  // The numeric keys of an IN-SET dimension become a list that is sorted
  // when it is made (MakeDimSet): their order matters only to the dropping
  // of repeated keys.  They are read as the engine reads them fastest, and
  // the order is checked while they come: keys in order drop their repeats
  // at once, as from an ordered read; keys out of order are sorted once
  // loaded (in memory).  The engine's ordered read would sort whole rows
  // of which one column is kept.
  const bool anyorder =
      inset && dqb->fsym && dqb->fsym->type == 1 && key->l.type != 2 && rowlen >= 1 && rowlen <= 8;
  if (anyorder) {
    dqb->keyordered = 0;
  } else {
    int32_t var = dqb->dsym->var;
    int32_t answer = 0;
    rc = xoordr(dqb->xofid, 6, 1, &var, &answer);
    // An engine that cannot order leaves the rows as they come; only the
    // dropping of repeated keys relies on the order.
    if (rc == XH_RC_NOTSUP) rc = 0, answer = 0;
    if (rc < 0) return STJ_TRACE(dqb, rc);
    dqb->keyordered = answer != 0 && rc == 0;
    if (answer == 0) xosthcnt(dqb->xofid, 1);
  }

  if (dqb->test) {
    rc = xowset(dqb->xofid, reinterpret_cast<XOWOP*>(dqb->test));
    dqb->xofid->wh_active = nullptr;
    // A clause the engine does not take is tested here, row by row.
    dqb->selftest = rc < 0 ? 1 : 0;
    if (rc < 0) xowset(dqb->xofid, nullptr), dqb->xofid->wh_active = nullptr;
  }
  if ((rc = StarDimBuffer(dqb, rowlen, sdc->opt.sqssdimbuf)) != 0) return rc;
  const bool drop = inset && !(dqb->flags & SQSS_DQB_UNIQUE);
  // Keys checked for their order as they come: a repeat of the last kept
  // key is dropped whatever the order (the set stays the same).
  const bool checkorder = drop && anyorder;
  const bool dropnow = drop && (dqb->keyordered || checkorder);
  bool inorder = true;
  uint64_t last = 0;  // the order of the last key kept or dropped
  if (dropnow) {
    dqb->keybuf = static_cast<char*>(sqlmem(gcb, rowlen, SQL_MEM_MAYFAIL));
    if (!dqb->keybuf) return STJ_TRACE(dqb, SQSS_RC_NOMEM);
  }
  dqb->ndups = 0;
  for (;;) {
    if (Interrupted(dqb) || Stopping(dqb)) return SQSS_RC_STOPPED;
    if ((rc = StarDimRoom(dqb, rowlen)) != 0) return rc;
    rc = StarReadNext(dqb->xofid);
    if (rc == SQSS_RC_EOD) break;
    if (rc != 0) return STJ_TRACE(dqb, rc);
    if (dqb->selftest) {
      rc = StarTest(gcb, dqb->xofid, dqb->test);
      if (rc < 0) return STJ_TRACE(dqb, rc);
      if (rc == 0) continue;
    }
    rc = xvget(dqb->xvid, dqb->rowbuf + dqb->used);
    if (rc < 0) return STJ_TRACE(dqb, rc);
    if (checkorder && inorder) {
      const uint64_t order = NumberOrder(dqb->rowbuf + dqb->used, (int32_t)rowlen);
      if (dqb->nobs > 0 && order < last) inorder = false;
      last = order;
    }
    StarDimKeep(dqb, dropnow ? (int32_t)rowlen : 0);
  }
  // Repeats were dropped completely when the keys came in order.
  bool checked = dropnow && inorder;
  if (drop && !checked && !dqb->spill) {
    DropRepeats(dqb, anyorder);
    dqb->unsorted = 1;
    checked = true;
  }
  if (checkorder && sqlstarverbose(gcb))
    xpslog("%3zDIMENSION=%*s: %ll KEYS %s", MemLen(dqb->ds), dqb->ds->mem, (long long)dqb->nobs,
           inorder ? "LOADED IN ORDER" : dqb->unsorted ? "SORTED AFTER LOADING" : "LOADED OUT OF ORDER");
  if (checked && dqb->ndups == 0) dqb->flags |= SQSS_DQB_UNIQUE;
  if ((rc = StarDimEnd(dqb)) != 0) return rc;
  return 0;
}

}  // namespace

void* DimDriver(void* arg) {
  auto* dqb = static_cast<SQSSDQB*>(arg);
  SQSSSDC* sdc = dqb->sdc;
  ThreadStart(sdc);
  const int32_t rc = LoadDim(dqb);
  if (rc == 0) {
    CloseDQB(dqb, 0);
  } else {
    CloseDQB(dqb, 1);
    dqb->next = nullptr;
    dqb->rewind = nullptr;
  }
  sqxfreelibs(sdc->gcb);
  // The driver reports the failure on its own thread: the message's strings
  // go with the status.
  if (rc < 0) dqb->subs = xrtake();
  dqb->rc = rc;
  return nullptr;
}

// ------------------------------------------------------------ lookup maps
//
// A lookup dimension that is small is read once, through its key index
// from the lowest key to the highest, and the rows that pass its WHERE
// clause are kept in memory grouped by key: each key's rows in the order
// the index returns them for that key, so that the joined rows come out
// as the lookups through the index would give them.  The map is made
// after the first lookups (a quarter of the table's rows): a statement
// that looks up only a few fact rows does not read the whole dimension.

std::atomic<int64_t> gMapBound{0};

void sqlstarmapbound(int64_t bytes) { gMapBound.store(bytes, std::memory_order_relaxed); }

int64_t StarLookupMapBytes(int64_t rows, int64_t rowlen, int32_t keylen) {
  return sqxlmapbytes(rows, rowlen, keylen);
}

namespace {

// Whether the dimension's lookups may come from memory, and after how
// many lookups through the index; with the note of the choice.
void PlanLookupMap(SQSSDQB* dqb, XIKEYSTR* k) {
  SQSSSDC* sdc = dqb->sdc;
  dqb->lmapafter = -1;
  SQSTEP* u = StarSrcStep(dqb->src);
  const SQXSYM* key = nullptr;
  for (int32_t c = 0; u && dqb->dsym && c < u->xsymn && !key; ++c)
    if (u->xsym[c].sym == dqb->dsym) key = &u->xsym[c];
  const int64_t magic = sdc->gcb->opt.starmagic;
  const int64_t bound = gMapBound.load(std::memory_order_relaxed) > 0 ? gMapBound.load(std::memory_order_relaxed)
                                                                      : sdc->opt.sqssdimbuf;
  const int64_t bytes = StarLookupMapBytes(dqb->nobs, dqb->rowlen, k->keyparts == 1 ? (int32_t)k->keylen : 0);
  const char* why = nullptr;
  if (magic & SQSS_MAGIC_INDEXLOOKUP)
    why = "STARMAGIC";
  else if (!key || k->keyparts != 1 || key->l.leng != k->keylen || key->buf_off < 0 ||
           key->buf_off + key->l.leng > dqb->rowlen)
    // The map's keys are made from the rows' values: only a column that is
    // the key as it stands gives the index's keys.
    why = "KEY IS NOT THE COLUMN";
  else if (bytes < 0 || bytes > bound)
    why = "TOO LARGE";
  if (!why) {
    dqb->lmapkeyoff = (int32_t)key->buf_off;
    dqb->lmapafter = (magic & SQSS_MAGIC_MAPNOW) ? 0 : dqb->nobs / 4;
  }
  if (sqlstarverbose(sdc->gcb)) {
    if (why)
      xpslog("%3zDIMENSION=%*s: LOOKUPS THROUGH INDEX %*s (%s; MAP %ll BYTES, BOUND %ll)", MemLen(dqb->ds),
             dqb->ds->mem, (int)k->knamel, k->kname, why, (long long)bytes, (long long)bound);
    else
      xpslog("%3zDIMENSION=%*s: LOOKUPS FROM MEMORY AFTER %ll (MAP %ll BYTES, BOUND %ll)", MemLen(dqb->ds),
             dqb->ds->mem, (long long)dqb->lmapafter, (long long)bytes, (long long)bound);
  }
}

// Reads the dimension through its key index into a new map: 0 with the
// map set (or not, when the memory could not be had or the rows did not
// come grouped by key: the lookups stay with the index); 1025 on a stop;
// a read failure.
int32_t MakeLookupMap(SQSSDQB* dqb) {
  SQSSSDC* sdc = dqb->sdc;
  SQL_GCB* gcb = sdc->gcb;
  XIKEYSTR* k = dqb->lookupkey;
  dqb->lmapafter = -1;
  if (!k || !dqb->xofid || !gcb->sqlpool) return 0;
  const int32_t keylen = (int32_t)k->keylen;
  const int64_t cap = dqb->nobs;
  const int64_t bytes = StarLookupMapBytes(cap, dqb->rowlen, keylen);
  if (bytes < 0) return 0;
  SQXLMAP* m = sqxlmapnew(gcb, cap, dqb->rowlen, keylen);
  if (!m) {
    if (sqlstarverbose(gcb))
      xpslog("%3zDIMENSION=%*s: NO MEMORY FOR THE LOOKUP MAP (%ll BYTES)", MemLen(dqb->ds), dqb->ds->mem,
             (long long)bytes);
    return 0;
  }
  // The map is the block's only once it is whole.
  int32_t rc = xikpnt(dqb->xofid, k, nullptr, 'E', nullptr, 'E');
  if (rc < 0) {
    sqxlmapfree(gcb, m);
    return sqlstartrace(gcb, rc, kStem, __LINE__);
  }
  char* key = static_cast<char*>(calloc(1, (size_t)keylen));
  if (!key) {
    sqxlmapfree(gcb, m);
    return 0;
  }
  bool whole = true;
  while (whole) {
    if (sqlstarinterrupted(gcb)) {
      xpslog("%1zSTARJOIN(%d): Execution interrupted", 61);
      rc = SQSS_RC_STOPPED;
      break;
    }
    if (sqlstarstopping(sdc)) {
      rc = SQSS_RC_STOPPED;
      break;
    }
    rc = StarReadNext(dqb->xofid);
    if (rc == SQSS_RC_EOD) {
      rc = 0;
      break;
    }
    if (rc != 0) {
      rc = sqlstartrace(gcb, rc, kStem, __LINE__);
      break;
    }
    if (dqb->test) {
      const int32_t pass = StarTest(gcb, dqb->xofid, dqb->test);
      if (pass < 0) {
        rc = sqlstartrace(gcb, pass, kStem, __LINE__);
        break;
      }
      if (pass == 0) continue;
    }
    // More rows than the table said it had: the lookups stay with the index.
    char* row = sqxlmaprow(m);
    if (!row) {
      whole = false;
      break;
    }
    rc = xvget(dqb->xvid, row);
    if (rc < 0) {
      rc = sqlstartrace(gcb, rc, kStem, __LINE__);
      break;
    }
    rc = xvkput1(k, 1, row + dqb->lmapkeyoff, keylen, key);
    if (rc < 0) {
      rc = sqlstartrace(gcb, rc, kStem, __LINE__);
      break;
    }
    rc = 0;
    // A key met again after another one: the index does not group its
    // rows, and the map could not keep their order.
    if (sqxlmapkeep(m, key) != 0) {
      whole = false;
      break;
    }
  }
  free(key);
  if (rc != 0 || !whole) {
    sqxlmapfree(gcb, m);
    if (rc == 0 && sqlstarverbose(gcb))
      xpslog("%3zDIMENSION=%*s: ROWS NOT GROUPED BY KEY, LOOKUPS THROUGH INDEX", MemLen(dqb->ds), dqb->ds->mem);
    return rc;
  }
  dqb->lmap = m;
  if (sqlstarverbose(gcb))
    xpslog("%3zDIMENSION=%*s: LOOKUP MAP OF %ll ROWS, %ll KEYS AFTER %ll LOOKUPS", MemLen(dqb->ds), dqb->ds->mem,
           (long long)m->nrows, (long long)m->nkeys, (long long)dqb->nlookups);
  return 0;
}

}  // namespace

int32_t OpenLookup(SQSSDQB* dqb) {
  int32_t rc = OpenFID(dqb);
  if (rc != 0) return STJ_TRACE(dqb, rc);
  XIKEYSTR* list = nullptr;
  rc = xikobtn(dqb->xofid, &list);
  if (rc < 0) {
    STJ_TRACE(dqb, rc);
    CloseDQB(dqb, 0);
    return rc;
  }
  XIKEYSTR* k = list;
  const XIKEYSTR* want = dqb->dimkey;
  for (; k && want; k = k->next)
    if (k->knamel == want->knamel && wzstcmn(k->kname, k->knamel, want->kname, want->knamel) == 0) break;
  if (!k || !want) {
    CloseDQB(dqb, 0);
    return STJ_TRACE(dqb, SQSS_RC_PLAN);
  }
  dqb->keybuf = static_cast<char*>(sqlmem(dqb->sdc->gcb, k->keylen > 0 ? k->keylen : 1, SQL_MEM_MAYFAIL));
  if (!dqb->keybuf) {
    CloseDQB(dqb, 0);
    return STJ_TRACE(dqb, SQSS_RC_NOMEM);
  }
  dqb->currow = dqb->rowbuf;
  rc = xikset(dqb->xofid, k);
  if (rc < 0) {
    STJ_TRACE(dqb, rc);
    CloseDQB(dqb, 0);
    return rc;
  }
  dqb->lookupkey = k;
  PlanLookupMap(dqb, k);
  return 0;
}

// ------------------------------------------------------------ lookups

int32_t SetupLmap(SQSSSDC* sdc, int32_t istart) {
  SQSTEP* fu = StarSrcStep(sdc->jdc.sqss->factSrc);
  if (!fu) return STJ_ASSERT();
  for (int32_t i = istart; i < sdc->nconds; ++i) {
    auto* q = static_cast<SQSSDQB*>(sdc->dimvec[i]->nodeinfo);
    if (!q || (q->flags & SQSS_DQB_NOLOOKUP)) return STJ_ASSERT();
    SQLSYM* fs = sdc->factvec[i] && sdc->factvec[i]->code == SQL_SYM ? sdc->factvec[i]->u.symleaf.sym : nullptr;
    SQXSYM* hit = nullptr;
    for (int32_t c = 0; c < fu->xsymn && !hit && fs; ++c)
      if (fu->xsym[c].sym == fs || (fu->xsym[c].sym && fu->xsym[c].sym->symtype == SQL_SYM_VAR &&
                                    fs->symtype == SQL_SYM_VAR && fu->xsym[c].sym->u.var.nm == fs->u.var.nm))
        hit = &fu->xsym[c];
    if (!hit) return sqlstartrace(sdc->gcb, SQSS_RC_PLAN, kStem, __LINE__);
    sdc->jmap[i].dqb = q;
    sdc->jmap[i].xsym = hit;
  }
  return 0;
}

int32_t LookupDim(SQSSSDC* sdc, int32_t dpos) {
  SQL_GCB* gcb = sdc->gcb;
  SQSSDQB* q = sdc->jmap[dpos].dqb;
  const SQXSYM* x = sdc->jmap[dpos].xsym;
  XIKEYSTR* k = q->lookupkey;
  if (!k || !q->xofid) return STJ_ASSERT();
  const char* value = sdc->rowbuf + x->buf_off;
  const int32_t vlen = (int32_t)x->l.leng;
  // A fact value longer than the dimension's key matches only when what
  // the key cannot hold is blank.
  if (!StarFits(value, vlen, PartLen(k, 0), x->l.type == 2)) return 0;
  int32_t rc = xvkput1(k, 1, value, vlen, q->keybuf);
  if (rc < 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
  if (!q->lmap && q->lmapafter >= 0 && q->nlookups >= q->lmapafter) {
    rc = MakeLookupMap(q);
    if (rc != 0) return rc;
  }
  ++q->nlookups;
  if (const SQXLMAP* m = q->lmap) {
    int64_t first = 0, end = 0;
    // No row of the key passes the dimension's WHERE: the fact row ends.
    if (!sqxlmaprange(m, q->keybuf, &first, &end)) return 0;
    ++q->nhits;
    for (int64_t r = first; r < end; ++r) {
      if (sqlstarinterrupted(gcb)) {
        xpslog("%1zSTARJOIN(%d): Execution interrupted", 61);
        return SQSS_RC_STOPPED;
      }
      if (sqlstarstopping(sdc)) return SQSS_RC_STOPPED;
      q->currow = m->rows + r * m->rowstep;
      rc = dpos + 1 == sdc->nconds ? ProjectCols(sdc) : LookupDim(sdc, dpos + 1);
      if (rc != 0) return rc == SQSS_RC_STOPPED ? rc : sqlstartrace(gcb, rc, kStem, __LINE__);
    }
    return 0;
  }
  rc = xikpnt(q->xofid, k, q->keybuf, 'E', q->keybuf, 'E');
  if (rc < 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
  bool first = true;
  for (;;) {
    if (sqlstarinterrupted(gcb)) {
      xpslog("%1zSTARJOIN(%d): Execution interrupted", 61);
      return SQSS_RC_STOPPED;
    }
    if (sqlstarstopping(sdc)) return SQSS_RC_STOPPED;
    rc = StarReadNext(q->xofid);
    if (rc == SQSS_RC_EOD) return 0;
    if (rc != 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
    if (first) ++q->nhits, first = false;
    if (q->test) {
      rc = StarTest(gcb, q->xofid, q->test);
      if (rc < 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
      if (rc == 0) continue;
    }
    rc = xvget(q->xvid, q->rowbuf);
    if (rc < 0) return sqlstartrace(gcb, rc, kStem, __LINE__);
    q->currow = q->rowbuf;
    rc = dpos + 1 == sdc->nconds ? ProjectCols(sdc) : LookupDim(sdc, dpos + 1);
    if (rc != 0) return rc == SQSS_RC_STOPPED ? rc : sqlstartrace(gcb, rc, kStem, __LINE__);
  }
}

void PrintRecursion(SQSSSDC* sdc) {
  if (!sqlstarverbose(sdc->gcb)) return;
  char line[1024];
  size_t n = (size_t)snprintf(line, sizeof line, "DIMENSION RECURSION ORDER=(");
  for (int32_t i = 0; i < sdc->nconds && n < sizeof line; ++i) {
    const SQSSDQB* q = sdc->jmap[i].dqb;
    if (!q || !q->ds) continue;
    int w = snprintf(line + n, sizeof line - n, "%s%.*s", i ? "; " : "", MemLen(q->ds), q->ds->mem);
    if (w > 0) n += (size_t)w;
  }
  if (n < sizeof line) snprintf(line + n, sizeof line - n, ")");
  xpslog("%3z%s", line);
}

void PrintLookups(SQSSSDC* sdc) {
  if (!sqlstarverbose(sdc->gcb)) return;
  for (int32_t i = 0; i < sdc->nconds; ++i) {
    const SQSSDQB* q = &sdc->dqbvec[i];
    if (!q->ds || q->nlookups == 0) continue;
    xpslog("%3zDIMENSION=%*s: LOOKUPS=%ll HITS=%ll FROM MEMORY=%s", MemLen(q->ds), q->ds->mem,
           (long long)q->nlookups, (long long)q->nhits, q->lmap ? "YES" : "NO");
  }
}
