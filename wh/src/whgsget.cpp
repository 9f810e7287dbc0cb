// Grouped aggregation: the merge of every thread's groups (spilled bins and
// the trees still in memory) in key order, the folding of partial data
// areas of one group, the distinct values collected per group, the final
// statistics, HAVING, and the delivery of the summary rows through the
// caller's callback, in key order or through a sort of the delivered rows.
// A summary without GROUP BY over no rows still delivers its one row.
//
// The merge is the sort library's k-way merge over one run per bin: a
// thread's spilled bins in spill order, then its groups still in memory
// (sorted in place at the front of its hash table); threads in index
// order, so equal keys come out thread by thread.  Its interrupt word is a zero word of whgsgetr that lives as long
// as the merge (the merge reads it at every record, also from its own
// thread).
//
// Buffers: the merge buffer holds at least two records and the fill buffer
// of unsorted delivery at least one row, so that records and rows longer
// than their usual 64 KiB still move.
//
// Locking: all of this runs on one thread after the evaluation threads
// have ended; the merge's own thread (when the merge uses one) calls only
// whgsreadbin, which touches the bin records and the threads' trees and
// spill files, nothing the delivering thread reads.
#include <fenv.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dafio.h"
#include "hsnum.h"
#include "op.h"
#include "sr.h"
#include "vzmp.h"
#include "wh.h"
#include "whgs.h"
#include "xm.h"

namespace {

constexpr int32_t kMergeBuf = 65536;
constexpr int32_t kFillBuf = 65536;
constexpr double kDefBinBuf = 32768;
constexpr int64_t kMaxBinBuf = 64LL * 1024 * 1024;  // one bin's read buffer at most
constexpr long kDistinctPuddle = 2 * 1024 * 1024;
// The key of a distinct-value node follows the AVL header and a 4-byte word.
constexpr int kDistinctKeyOff = (int)sizeof(AVLTREE) + 4;

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}
inline bool Missing(double v) { return (Bits(v) >> 48) == 0xFFFF; }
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

bool IsDistinct(PS_FuncTypes_t f) { return f >= PS_FT_CNTD && f <= PS_FT_STDERRD; }

// Each 4-byte group of a stored key back in place: the byte form.
void Unstore(char* key, int32_t len) {
  for (int32_t b = 0; b + 4 <= len; b += 4) {
    char t0 = key[b], t1 = key[b + 1];
    key[b] = key[b + 3];
    key[b + 1] = key[b + 2];
    key[b + 2] = t1;
    key[b + 3] = t0;
  }
}

// BINBUFSIZE, or the default when absent, unreadable or not positive.
int64_t BinBufSize() {
  double r = 0;
  int32_t len = 0;
  char* blk = opgtgbl();
  if (!blk || opgetop(blk, "BINBUFSIZE", &r, &len) != 0 || !(r > 0) || !std::isfinite(r))
    r = kDefBinBuf;
  if (r > (double)kMaxBinBuf) r = (double)kMaxBinBuf;
  return (int64_t)r;
}

// The sums of a partial data area added into the total's (SUM rules of the
// merge).
void FoldSum(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c, char* agg, const char* src) {
  if (agg[c->excflg_off]) return;
  char* tot = agg + c->ztdataoff;
  if (src[c->excflg_off]) {
    Put8(tot, gsh->missing);
    agg[c->excflg_off] = 1;
    return;
  }
  double p = Get8(src + c->ztdataoff);
  if (Missing(p)) return;
  double t = Get8(tot);
  if (Missing(t)) {
    Put8(tot, p);
    return;
  }
  double s = whgs_sum(thr, t, p);
  if (thr->excp_occurred) {
    Put8(tot, gsh->missing);
    agg[c->excflg_off] = 1;
    whgs_mark_excp(gsh, thr, c);
    return;
  }
  Put8(tot, s);
}

// The value of a select column in the record: from its key part (a
// descending part inverted back) or its data slot.
void PlainValue(WHGS_HANDLE* gsh, WHGS_COL* c, const char* row, char* dst) {
  int32_t len = c->coldesc.len;
  if (c->keypart) {
    memcpy(dst, row + c->keypart->keyoff, (size_t)len);
    if (c->keypart->flags & WHGS_KD_DESC)
      for (int32_t b = 0; b < len; b++) dst[b] = (char)~dst[b];
    return;
  }
  if (c->ztdataoff < 0) {
    memset(dst, 0, (size_t)len);
    return;
  }
  memcpy(dst, row + gsh->ztkey_len + c->ztdataoff, (size_t)len);
}

// An 8-byte accumulator of an auxiliary column, and its exception byte.
double AuxValue(WHGS_HANDLE* gsh, WHGS_COL* a, const char* data, int* excp) {
  if (excp) *excp = a->excflg_off >= 0 && data[a->excflg_off] ? 1 : 0;
  if (a->ztdataoff < 0) return gsh->missing;
  return Get8(data + a->ztdataoff);
}

// A missing statistic of a column because of an overflow.
double Overflowed(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c) {
  whgs_mark_excp(gsh, thr, c);
  return gsh->missing;
}

// Makes the HAVING tree's and the record's thread the calling thread's.
hs_int32_t EnterThread(WHGS_PTHREAD* thr) {
  if (!WHGSTHRKEY_MADE || pthread_setspecific(WHGSTHRKEY, thr) != 0) return WH_RC_INVALID;
  return 0;
}

// State of one merge's output.
struct Output {
  bool sorted;
  // Unsorted: the fill buffer.
  char* fill;
  int32_t cap;
  int32_t nfill;
  SR_PARMS parms;
  // Sorted: the sort, its bin, its capacity and the row resolved first.
  SR_CTX* sort;
  char* bin;
  int32_t rpb;
  int32_t nout;
  char* row;
  int* interrupt;
};

// Hands a full output on.
hs_int32_t Flush(WHGS_HANDLE* gsh, Output* o) {
  if (o->sorted) {
    if (o->nout == 0) return 0;
    int n = o->nout;
    o->nout = 0;
    hs_int32_t rc = srsort2addbin(o->sort, n, o->bin, o->interrupt);
    if (rc == 0) gsh->nrecsout += n;
    return rc;
  }
  if (o->nfill == 0) return 0;
  int n = o->nfill;
  o->nfill = 0;
  hs_int32_t rc = gsh->storefp(o->fill, n, &o->parms, gsh->cbdata);
  // The rows were handed over, whatever the receiver answered.
  gsh->nrecsout += n;
  return rc;
}

// Resolves the group in rowbuf into the output.
hs_int32_t Emit(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, Output* o) {
  hs_int32_t rc;
  if (!o->sorted) {
    rc = whgsresolvegrp(gsh, thr, gsh->rowbuf, o->fill + (int64_t)o->nfill * gsh->proj_len,
                        &o->nfill);
    if (rc == 0 && o->nfill >= o->cap) rc = Flush(gsh, o);
    return rc;
  }
  int32_t pass = 0;
  rc = whgsresolvegrp(gsh, thr, gsh->rowbuf, o->row, &pass);
  if (rc != 0 || pass == 0) return rc;
  // Pad bytes of the key record take part in comparisons: it starts zeroed.
  memset(o->bin + (int64_t)o->nout * gsh->skb.info.reclen, 0, (size_t)gsh->skb.info.reclen);
  int nk = o->nout;
  rc = gsh->skb.mt.makekey(&gsh->skb, o->row, 0, o->bin, &nk, nullptr);
  if (rc != 0) return rc;
  o->nout = nk;
  if (o->nout >= o->rpb) rc = Flush(gsh, o);
  return rc;
}

// The one row of a summary without GROUP BY over no rows.
hs_int32_t EmptySummary(WHGS_HANDLE* gsh) {
  if (gsh->nrecsout != 0 || gsh->havtree || !(gsh->grpby[0].flags & WHGS_KD_CONST)) return 0;
  char* row = (char*)calloc(1, (size_t)gsh->proj_len);
  if (!row) return WH_RC_NOMEM;
  hs_nlsenv_t* e = gsh->whenv.targenv;
  for (int32_t i = 0; i < gsh->nprojcols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    char* p = row + c->coldesc.off;
    if (c->coldesc.ntype == 2) {
      if (e && e->nls_blankfill)
        e->nls_blankfill(e, p, c->coldesc.len);
      else
        memset(p, ' ', (size_t)c->coldesc.len);
      continue;
    }
    bool count = c->gsfunc == PS_FT_CNT || c->gsfunc == PS_FT_CNTD || c->gsfunc == PS_FT_FREQ ||
                 c->gsfunc == PS_FT_NMISS;
    hscftrc(count ? 0.0 : gsh->missing, p, c->coldesc.len);
  }
  SR_PARMS parms{};
  parms.key_size = 0;
  parms.aux_size = gsh->proj_len;
  hs_int32_t rc = gsh->storefp(row, 1, &parms, gsh->cbdata);
  if (rc == 0) gsh->nrecsout = 1;
  free(row);
  return rc;
}

// A thread's groups still in memory made one run: sorted, then copied in
// that order into one buffer, so that the merge reads them one after the
// other instead of all over the thread's areas.  Without the buffer the
// run reads the nodes through the sorted table.
struct TreeRun {
  WHGS_HANDLE* gsh;
  WHGS_BIN* bin;
  char* out;
  pthread_t tid;
  bool started;
};

void* SortRun(void* arg) {
  TreeRun* r = (TreeRun*)arg;
  WHGS_BIN* b = r->bin;
  WHGS_PTHREAD* thr = b->thr_handle;
  const int64_t reclen = (int64_t)r->gsh->ztkey_len + r->gsh->ztdata_len;
  const int64_t n = whgssortgroups(r->gsh, thr);
  b->lastrow = (int32_t)n;
  r->out = n > 0 ? (char*)malloc((size_t)(n * reclen)) : nullptr;
  if (!r->out) return nullptr;
  AVLTREE** m = thr->memo;
  for (int64_t i = 0; i < n; i++) {
    if (i + WHGS_LISTAHEAD < n) WHGS_PREFETCH_NODE(m[i + WHGS_LISTAHEAD], reclen);
    memcpy(r->out + i * reclen, (char*)m[i] + sizeof(AVLTREE), (size_t)reclen);
  }
  return nullptr;
}

// Groups of a thread below which its run is made on the calling thread.
constexpr int32_t kSortThreadMin = 1 << 14;

// Makes every thread's run of groups in memory, the larger ones side by
// side on threads of their own; each TreeRun's `out` is the buffer (or
// null).
void SortRuns(TreeRun* runs, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    TreeRun* r = &runs[i];
    r->started = n > 1 && r->bin->lastrow >= kSortThreadMin &&
                 pthread_create(&r->tid, nullptr, SortRun, r) == 0;
  }
  for (int32_t i = 0; i < n; i++)
    if (!runs[i].started) SortRun(&runs[i]);
  for (int32_t i = 0; i < n; i++)
    if (runs[i].started) pthread_join(runs[i].tid, nullptr);
}

// Frees the buffers of the runs in memory and the list of them.
void FreeTrees(TreeRun* trees, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    free(trees[i].out);
    trees[i].bin->inbuf = nullptr;
  }
  free(trees);
}

// Frees what step 2 to 5 of whgsgetr took.
void FreeMerge(char* mergebuf, SR_SFILE* runs, char* bininbuf) {
  free(mergebuf);
  free(runs);
  free(bininbuf);
}

}  // namespace

extern "C" {

int whgsreadbin(void* arg, char** rowpp) {
  WHGS_BIN* b = (WHGS_BIN*)arg;
  if (!b || !rowpp || !b->thr_handle || !b->thr_handle->gsh_handle) return -1;
  WHGS_PTHREAD* thr = b->thr_handle;
  WHGS_HANDLE* gsh = thr->gsh_handle;
  int32_t reclen = gsh->ztkey_len + gsh->ztdata_len;
  char* rec;
  if (b->currow == -1) {
    // The thread's groups in memory (lastrow of them), sorted by now: in
    // inbuf, or at the front of its hash table; the cursor is curinbufrow.
    int32_t i = b->curinbufrow;
    if (i >= b->lastrow) return 0;
    if (b->inbuf) {
      rec = b->inbuf + (int64_t)i * reclen;
    } else {
      if (!thr->memo) return 0;
      if (i + WHGS_LISTAHEAD < b->lastrow) WHGS_PREFETCH_NODE(thr->memo[i + WHGS_LISTAHEAD], reclen);
      rec = (char*)thr->memo[i] + sizeof(AVLTREE);
    }
    b->curinbufrow = i + 1;
  } else {
    if (b->currow >= b->lastrow) return 0;
    if (b->curinbufrow >= b->maxinbufrows) {
      if (!thr->binfid || !b->inbuf || b->maxinbufrows < 1) return -1;
      int32_t n = b->lastrow - b->currow;
      if (n > b->maxinbufrows) n = b->maxinbufrows;
      int64_t bytes = (int64_t)n * reclen;
      int64_t off = b->startfpos + (int64_t)b->currow * reclen;
      int32_t nread = 0;
      hs_int32_t rc = thr->binfid->mt.fdread(thr->binfid, b->inbuf, (int32_t)bytes, off, &nread);
      if (rc < 0) return rc;
      if (rc != 0 || nread != bytes) return -1;  // a bin cut short is a read error
      b->curinbufrow = 0;
    }
    rec = b->inbuf + (int64_t)b->curinbufrow * reclen;
    b->curinbufrow++;
    b->currow++;
  }
  Unstore(rec, gsh->ztkey_len);
  *rowpp = rec;
  return reclen;
}

hs_int32_t whgsaggrow(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, char* aggrow, const char* src) {
  if (!gsh || !thr || !aggrow || !src) return WH_RC_INVALID;
  for (int32_t i = 0; i < gsh->nusedcols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    if (c->is_complex) continue;
    PS_FuncTypes_t f = c->gsfunc;
    if (f == PS_FT_BLANK && !c->fmtkeypart) continue;
    if (IsDistinct(f)) continue;
    switch (f) {
      case PS_FT_BLANK:
      case PS_FT_MIN:
      case PS_FT_MAX: {
        hs_int32_t rc = whgs_do_minmax(gsh, c, src + c->ztdataoff, aggrow + c->ztdataoff, 0);
        if (rc != 0) return rc;
        break;
      }
      case PS_FT_CNT:
      case PS_FT_FREQ:
      case PS_FT_NMISS: {
        double p = Get8(src + c->ztdataoff);
        if (Missing(p)) break;
        double t = Get8(aggrow + c->ztdataoff);
        Put8(aggrow + c->ztdataoff, Missing(t) ? p : t + p);
        break;
      }
      case PS_FT_SUM:
      case PS_FT_USS:
      case PS_FT_SUMWGT:
      case PS_FT_UWSUM:
        FoldSum(gsh, thr, c, aggrow, src);
        break;
      default:
        return WH_RC_INVALID;
    }
  }
  return 0;
}

hs_int32_t whgs_do_distinct(WHGS_HANDLE* gsh, const char* rec) {
  if (!gsh || !rec) return WH_RC_INVALID;
  WHGS_PTHREAD* thr = &gsh->thrd_data[0];
  for (int32_t i = 0; i < gsh->ncntdgrpby; i++) {
    WHGS_DISTINCT* d = &gsh->dstnctp[i];
    WHGS_KEYDESC* kd = d->keypart;
    const char* v = rec + kd->keyoff;
    double x = 0;
    if (kd->ntype == DA_NSNUM) {
      char tmp[8] = {};
      memcpy(tmp, v, (size_t)kd->len);
      hsrsdbl(tmp, kd->len);
      hsrftrc(tmp, kd->len, &x);
      if (Missing(x)) continue;
    } else if (ChrMissing(gsh, v, kd->len)) {
      continue;
    }
    if (!d->entry) {
      if (!gsh->dstnctmpool) return WH_RC_INVALID;
      d->entry = (WHGS_DISTINCT_ZTENTRY*)xmalloc(gsh->dstnctmpool,
                                                 (long)(kDistinctKeyOff + d->ztkeylen), 0);
      if (!d->entry) return WHGS_RC_DNODE;
    }
    char* key = (char*)d->entry + kDistinctKeyOff;
    memcpy(key, v, (size_t)kd->len);
    if (kd->len < d->ztkeylen) memset(key + kd->len, 0, (size_t)(d->ztkeylen - kd->len));
    AVLTREE* got = zavl_add_uinta(&d->zavltree, &d->entry->avl, kDistinctKeyOff, d->ztkeylen / 4);
    if (got != &d->entry->avl) continue;  // seen before: the spare node stays
    d->entry = nullptr;
    d->count += 1;
    if (d->func == PS_FT_CNTD) continue;
    if (!d->sumfpe) {
      double s = whgs_sum(thr, d->sum, x);
      if (thr->excp_occurred) {
        thr->excp_occurred = false;
        d->sumfpe = true;
      } else {
        d->sum = s;
      }
    }
    if (d->func == PS_FT_SUMD || d->func == PS_FT_AVGD || d->ussfpe) continue;
    double q = whgs_square(thr, x);
    if (!thr->excp_occurred) q = whgs_sum(thr, d->uss, q);
    if (thr->excp_occurred) {
      thr->excp_occurred = false;
      d->ussfpe = true;
    } else {
      d->uss = q;
    }
  }
  return 0;
}

hs_int32_t whgsresolvegrp(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, char* row, char* bin,
                          int32_t* n_recs) {
  if (!gsh || !thr || !row || !bin || !n_recs) return WH_RC_INVALID;
  const char* data = row + gsh->ztkey_len;
  bool viabuf = gsh->nmaincols > gsh->nprojcols;
  char* target = viabuf ? gsh->rslvbuf : bin;
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < gsh->nmaincols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    char* dst = target + c->coldesc.off;
    if (IsDistinct(c->gsfunc)) continue;
    if (!c->is_complex) {
      PlainValue(gsh, c, row, dst);
      continue;
    }
    double r = gsh->missing;
    int se = 0, ue = 0;
    switch (c->gsfunc) {
      case PS_FT_RANGE: {
        double lo = AuxValue(gsh, c->aux[WHGS_AUX_MIN], data, nullptr);
        double hi = AuxValue(gsh, c->aux[WHGS_AUX_MAX], data, nullptr);
        if (Missing(lo) || Missing(hi)) break;
        // The difference of two finite doubles may leave the doubles.
        r = whgs_sum(thr, hi, -lo);
        if (thr->excp_occurred) r = Overflowed(gsh, thr, c);
        break;
      }
      case PS_FT_AVG: {
        double n = AuxValue(gsh, c->aux[WHGS_AUX_CNT], data, nullptr);
        double s = AuxValue(gsh, c->aux[WHGS_AUX_SUM], data, &se);
        r = whgs_calc_stat(gsh, thr, c, n, s, 0, se, 0);
        break;
      }
      case PS_FT_CSS:
      case PS_FT_STD:
      case PS_FT_STDERR:
      case PS_FT_VAR: {
        double n = AuxValue(gsh, c->aux[WHGS_AUX_CNT], data, nullptr);
        double s = AuxValue(gsh, c->aux[WHGS_AUX_SUM], data, &se);
        double u = AuxValue(gsh, c->aux[WHGS_AUX_USS], data, &ue);
        r = whgs_calc_stat(gsh, thr, c, n, s, u, se, ue);
        break;
      }
      default:
        return WH_RC_INVALID;
    }
    hscftrc(r, dst, c->coldesc.len);
  }
  for (int32_t i = 0; i < gsh->ncntdgrpby; i++) {
    WHGS_DISTINCT* d = &gsh->dstnctp[i];
    WHGS_COL* c = &gsh->cols[d->colidx];
    double r = gsh->missing;
    switch (d->func) {
      case PS_FT_CNTD:
        r = d->count;
        break;
      // A group without a distinct value has a missing sum, as SUM has.
      case PS_FT_SUMD:
        r = d->sumfpe ? Overflowed(gsh, thr, c) : d->count == 0 ? gsh->missing : d->sum;
        break;
      case PS_FT_USSD:
        r = d->ussfpe ? Overflowed(gsh, thr, c) : d->count == 0 ? gsh->missing : d->uss;
        break;
      case PS_FT_AVGD:
      case PS_FT_VARD:
      case PS_FT_CSSD:
      case PS_FT_STDD:
      case PS_FT_STDERRD:
        r = whgs_calc_stat(gsh, thr, c, d->count, d->sum, d->uss, d->sumfpe, d->ussfpe);
        break;
      default:
        rc = WH_RC_INVALID;
        break;
    }
    if (rc != 0) return rc;
    Put8(target + d->off, r);
    d->count = d->sum = d->uss = 0;
    d->sumfpe = d->ussfpe = false;
    d->zavltree = nullptr;
    d->entry = nullptr;
  }
  if (gsh->ncntdgrpby > 0 && gsh->dstnctmpool) xmpoolr(gsh->dstnctmpool);
  int truth = 1;
  if (gsh->havtree) {
    rc = wheval(&gsh->whenv, gsh->havtree, target, nullptr, 0, &truth);
    if (rc != 0) return rc;
  }
  if (!truth) return 0;
  ++*n_recs;
  if (viabuf) memcpy(bin, target, (size_t)gsh->proj_len);
  return 0;
}

int whgsstore(sr_runfp_t fetch, void* fetch_data, void* gshandle) {
  WHGS_HANDLE* gsh = (WHGS_HANDLE*)gshandle;
  if (!gsh || !fetch || !gsh->storefp) return WH_RC_INVALID;
  // The records of the sort: the key, the delivered row, and the pad that
  // ends each record.
  SR_PARMS parms{};
  parms.key_size = gsh->skb.info.totkeylen;
  parms.aux_size = gsh->skb.info.reclen - gsh->skb.info.totkeylen;
  for (;;) {
    char* loc = nullptr;
    int n = 0;
    int rc = fetch(&loc, &n, fetch_data);
    if (rc != 0) return rc;
    if (n <= 0) return 0;
    rc = gsh->storefp(loc, n, &parms, gsh->cbdata);
    if (rc != 0) return rc;
  }
}

hs_int32_t whgsmerge(sr_runfp_t fetch, void* fetch_data, WHGS_HANDLE* gsh) {
  if (!gsh || !fetch) return WH_RC_INVALID;
  WHGS_PTHREAD* thr = &gsh->thrd_data[0];
  if (EnterThread(thr) != 0) return WH_RC_INVALID;
  if (gsh->ncntdgrpby > 0 && !gsh->dstnctmpool) {
    gsh->dstnctmpool = xmpoolc(kDistinctPuddle, kDistinctPuddle, 0);
    if (!gsh->dstnctmpool) return WH_RC_NOMEM;
  }
  int zero = 0;
  Output o{};
  o.interrupt = &zero;
  o.sorted = (gsh->flags.load() & WHGS_F_SORT) != 0;
  hs_int32_t rc = 0;
  if (o.sorted) {
    SR_PARMS sp{};
    sp.key_size = gsh->skb.info.totkeylen;
    sp.aux_size = gsh->proj_len;
    sp.interrupt = &zero;
    sp.skb = &gsh->skb;
    o.row = (char*)calloc(1, (size_t)gsh->proj_len);
    if (!o.row) return WH_RC_NOMEM;
    int rpb = 0;
    rc = srsort2init(&sp, whgsstore, gsh, &o.sort, &rpb, &o.bin);
    if (rc != 0) {
      free(o.row);
      return rc;
    }
    o.rpb = rpb;
  } else {
    int64_t bytes = gsh->proj_len > kFillBuf ? gsh->proj_len : kFillBuf;
    o.fill = (char*)malloc((size_t)bytes);
    if (!o.fill) {
      hsprint("whgsmerge: cannot allocate fill buffer\n");
      return WH_RC_NOMEM;
    }
    o.cap = (int32_t)(bytes / gsh->proj_len);
    o.parms.key_size = 0;
    o.parms.aux_size = gsh->proj_len;
  }

  WHGS_PTHREAD* before = whgsthrset(thr);
  fenv_t env;
  feholdexcept(&env);
  int32_t reclen = gsh->ztkey_len + gsh->ztdata_len;
  int32_t glen = gsh->ztkey_grpby_len;
  for (;;) {
    char* loc = nullptr;
    int n = 0;
    rc = fetch(&loc, &n, fetch_data);
    if (rc != 0 || n <= 0) break;
    for (int k = 0; k < n && rc == 0; k++) {
      const char* rec = loc + (int64_t)k * reclen;
      if (gsh->flags.load() & WHGS_F_NOGROUP) {
        memcpy(gsh->rowbuf, rec, (size_t)reclen);
        gsh->flags.fetch_and(~WHGS_F_NOGROUP);
      } else if (memcmp(rec, gsh->rowbuf, (size_t)glen) == 0) {
        rc = whgsaggrow(gsh, thr, gsh->rowbuf + gsh->ztkey_len, rec + gsh->ztkey_len);
      } else {
        rc = Emit(gsh, thr, &o);
        if (rc == 0) memcpy(gsh->rowbuf, rec, (size_t)reclen);
      }
      if (rc == 0 && gsh->ncntdgrpby > 0) rc = whgs_do_distinct(gsh, rec);
    }
    if (rc != 0) break;
  }
  if (rc == 0 && !(gsh->flags.load() & WHGS_F_NOGROUP)) rc = Emit(gsh, thr, &o);
  if (rc == 0) rc = Flush(gsh, &o);
  if (rc == 0 && o.sorted) {
    // The empty bin ends the input: the sort delivers through whgsstore
    // and closes itself when that succeeds.
    rc = srsort2addbin(o.sort, 0, o.bin, &zero);
    if (rc == 0) o.sort = nullptr;
  }
  fesetenv(&env);
  whgsthrset(before);
  if (o.sort) srsort2abort(o.sort, o.bin);
  free(o.fill);
  free(o.row);
  return rc;
}

hs_int32_t whgsgetr(WHGS_HANDLE* gshandle, whgs_storefp_t storefp, void* cbdata) {
  WHGS_HANDLE* gsh = gshandle;
  if (!gsh) return WH_RC_INVALID;
  gsh->storefp = storefp;
  gsh->cbdata = cbdata;
  if (!storefp) return WH_RC_INVALID;
  // The trees, bins and buffers are spent by one delivery.
  if (gsh->flags.fetch_or(WHGS_F_DELIVERED) & WHGS_F_DELIVERED) return WH_RC_INVALID;
  hs_int32_t rc = 0;
  if (gsh->flags.load() & WHGS_F_METASCAN) {
    if (EnterThread(&gsh->thrd_data[0]) != 0) return WH_RC_INVALID;
    rc = whgsdometascan(gsh, &gsh->thrd_data[0]);
    if (rc != 0) return rc;
    return EmptySummary(gsh);
  }

  // 2. The runs: every thread's spilled bins, then its tree.
  int32_t reclen = gsh->ztkey_len + gsh->ztdata_len;
  int64_t nruns = 0, nspilled = 0;
  for (int32_t j = 0; j < gsh->nthreads; j++) {
    WHGS_PTHREAD* t = &gsh->thrd_data[j];
    free(t->outbuf);
    t->outbuf = nullptr;
    if (t->nrows <= 0 && t->nflushes <= 0) continue;
    nruns += t->nflushes;
    nspilled += t->nflushes;
    if (t->nrows > 0) {
      WHGS_BIN* b = (WHGS_BIN*)calloc(1, sizeof(WHGS_BIN));
      if (!b) {
        hsprint("whgsgetr: cannot allocate zavltree bin entry\n");
        return WH_RC_NOMEM;
      }
      b->thr_handle = t;
      b->currow = -1;
      b->lastrow = t->nrows;
      b->curinbufrow = 0;
      if (t->lastbin)
        t->lastbin->next = b;
      else
        t->binhead = b;
      t->lastbin = b;
      nruns++;
    }
  }
  if (nruns > (1 << 28)) return WH_RC_INVALID;

  if (nruns > 0) {
    // 3. The merge buffer (two records at least) and the run list.
    int64_t mbytes = 2LL * reclen > kMergeBuf ? 2LL * reclen : kMergeBuf;
    char* mergebuf = (char*)malloc((size_t)mbytes);
    if (!mergebuf) {
      hsprint("whgsgetr: cannot allocate sortbin\n");
      return WH_RC_NOMEM;
    }
    SR_SFILE* runs = (SR_SFILE*)calloc((size_t)nruns + 1, sizeof(SR_SFILE));
    if (!runs) {
      hsprint("whgsgetr: cannot allocate sortfile list\n");
      FreeMerge(mergebuf, nullptr, nullptr);
      return WH_RC_NOMEM;
    }
    runs[0].fd = (void*)(intptr_t)nruns;
    int64_t r = 0;
    for (int32_t j = 0; j < gsh->nthreads; j++)
      for (WHGS_BIN* b = gsh->thrd_data[j].binhead; b; b = b->next) {
        if (r >= nruns) break;
        runs[r].next = &runs[r + 1];
        runs[r + 1].fd = b;
        r++;
      }
    HS_ASSERT(r == nruns);

    // 4. One input buffer for all spilled bins, halved while it cannot be
    // had, down to one record a bin.
    char* inbuf = nullptr;
    if (nspilled > 0) {
      int64_t per = BinBufSize();
      if (per < reclen) per = reclen;
      int64_t total = nspilled * per;
      int64_t least = nspilled * reclen;
      for (;;) {
        inbuf = (char*)malloc((size_t)total);
        if (inbuf || total <= least) break;
        total /= 2;
        if (total < least) total = least;
      }
      if (!inbuf) {
        hsprint("whgsgetr: cannot allocate bin input buffers\n");
        FreeMerge(mergebuf, runs, nullptr);
        return WH_RC_NOMEM;
      }
      int64_t slice = total / nspilled;
      int64_t i = 0;
      for (int32_t j = 0; j < gsh->nthreads; j++)
        for (WHGS_BIN* b = gsh->thrd_data[j].binhead; b; b = b->next) {
          if (b->currow == -1) continue;
          b->inbuf = inbuf + i * slice;
          b->maxinbufrows = (int32_t)(slice / reclen);
          b->curinbufrow = b->maxinbufrows;
          i++;
        }
    }

    // The runs of the groups still in memory.
    TreeRun* trees = (TreeRun*)calloc(gsh->nthreads > 0 ? (size_t)gsh->nthreads : 1, sizeof(TreeRun));
    if (!trees) {
      hsprint("whgsgetr: cannot allocate the runs in memory\n");
      FreeMerge(mergebuf, runs, inbuf);
      return WH_RC_NOMEM;
    }
    int32_t ntrees = 0;
    for (int32_t j = 0; j < gsh->nthreads; j++)
      for (WHGS_BIN* b = gsh->thrd_data[j].binhead; b; b = b->next)
        if (b->currow == -1) trees[ntrees++] = {gsh, b, nullptr, {}, false};
    SortRuns(trees, ntrees);
    for (int32_t i = 0; i < ntrees; i++) trees[i].bin->inbuf = trees[i].out;

    // 5. The merge, with an interrupt word of its own that nobody sets.
    int zero = 0;
    SR_PARMS p{};
    p.key_size = gsh->ztkey_len;
    p.aux_size = gsh->ztdata_len;
    p.interrupt = &zero;
    TREEHEAD* th = sor_init_merge(&p, runs, whgsreadbin);
    if (!th) {
      FreeTrees(trees, ntrees);
      FreeMerge(mergebuf, runs, inbuf);
      return SR_RC_MERGE;
    }
    SR_RUNDATA rd{};
    rd.rec_len = reclen;
    rd.n_recs = (int32_t)(mbytes / reclen);
    rd.buf = mergebuf;
    rd.tree = th;
    rc = whgsmerge(sor_read_run_file, &rd, gsh);
    sor_term_merge(th);
    FreeTrees(trees, ntrees);
    FreeMerge(mergebuf, runs, inbuf);
    for (int32_t j = 0; j < gsh->nthreads; j++)
      for (WHGS_BIN* b = gsh->thrd_data[j].binhead; b; b = b->next) b->inbuf = nullptr;
    if (rc != 0) return rc;
  }

  // 6. A summary without GROUP BY over no rows.
  return EmptySummary(gsh);
}

}  // extern "C"
