// BY order from an index walk or a sort (see by.h).
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "by.h"
#include "dacur.h"
#include "darc.h"
#include "daidx.h"
#include "daopn.h"
#include "hs.h"
#include "hsnls.h"
#include "ixbld.h"
#include "ixfw.h"
#include "op.h"

namespace {

constexpr uint32_t kWalkable = 0x8 | 0x20 | 0x200;  // key flags of indexes that can walk
constexpr uint32_t kNoMissing = 0x2;                 // missing values not indexed: rows absent
constexpr int32_t kCharType = 2;

void SetShare(DA_FID* fid, int32_t mode) {
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, mode);
}

bool ByIndexOff() {
  char* blk = opgtgbl();
  return blk && opbingt(blk, "NOBYINDEX") == 1;
}

bool TagSortOption() {
  char* blk = opgtgbl();
  return blk && opbingt(blk, "TAGSORT") == 1;
}

const DA_NAMESTR* Column(DA_FID* fid, int32_t byvar) {
  int64_t c = (byvar < 0 ? -(int64_t)byvar : byvar) - 1;
  if (c < 0 || !fid->numvar || c >= *fid->numvar) return nullptr;
  return &fid->vars[c];
}

// The sequential reader of a sort: rows startobs..endobs of the table.
struct SeqIn {
  DA_FID* fid;
  DA_IOCB* iocb;
  DA_IOB* iob;
  int32_t obslen;
  hs_obsno_t endobs;
  hs_obsno_t baseobs;  // row number of the buffer's first row
  int32_t relobs;      // next row within the buffer
  int32_t inbuf;       // rows in the buffer
  bool ended;
  SKB_KEY* skb;
};

int SortInputSeq(char* bin, int* nrec, void* arg) {
  SeqIn* in = static_cast<SeqIn*>(arg);
  int cap = *nrec;
  int n = 0;
  int reclen = in->skb->info.reclen;
  while (n < cap && !in->ended) {
    if (in->relobs >= in->inbuf) {
      DA_IOCB* c = in->iocb;
      in->iob->locator = -1;
      int32_t rc = c->mt.dareadv(c, 1);
      if (rc != 0 || in->iob->numobs < 1) {
        in->ended = true;
        if (rc != 0 && rc != DA_RC_EOF) {  // a read failure, not the end of the table
          *nrec = n;
          return rc;
        }
        break;
      }
      in->baseobs += in->inbuf;
      in->inbuf = in->iob->numobs;
      in->relobs = 0;
    }
    hs_obsno_t obs = in->iob->obsvec ? in->iob->obsvec[in->relobs] : in->baseobs + in->relobs;
    if (obs > in->endobs) {
      in->ended = true;
      break;
    }
    const char* row = in->iob->bufptr + (size_t)in->relobs * (size_t)in->obslen;
    int made = 0, missing = 0;
    int rc = in->skb->mt.makekey(in->skb, row, obs, bin + (size_t)n * (size_t)reclen, &made, &missing);
    if (rc != 0) {
      *nrec = n;
      return rc;
    }
    n += made;
    in->relobs++;
  }
  *nrec = n;
  return in->ended && n == 0 ? 1 : 0;
}

// The reader of a sort over row lists: row numbers are taken from the
// lists in turn, a batch of at most a segment at a time, and their rows
// found in buffers of whole blocks, loaded up to kListBufs at once (the
// row's block and the distinct blocks of the row numbers that follow).
// The lists hold live rows only (the caller removed deleted ones), so
// blocks are read whole, deleted rows included, and a row is addressed by
// its place in its block.
constexpr int kListBufs = 10;
struct ListIn {
  DA_IOCB* iocb;
  DA_IOB* iobvec;
  int32_t rpb;             // rows per block
  int32_t obslen;
  int64_t blk[kListBufs];  // block held by each buffer, -1 none
  int last_index;
  ix_list_t* lists;
  int32_t nlists;
  int32_t cur;             // list being read
  bool curopen;
  hs_obsno_t* onum;
  int32_t n_onum, cur_onum, segment_size;
  SKB_KEY* skb;
  hs_int32_t readrc;
};

// The next batch of row numbers: 1, 0 when every list is exhausted, or the
// lists' failure.
int NextBatch(ListIn* in) {
  while (in->cur < in->nlists) {
    ix_list_t l = in->lists[in->cur];
    if (!l) {
      in->cur++;
      continue;
    }
    if (!in->curopen) {
      ixrwndl(l);
      in->curopen = true;
    }
    int32_t cnt = in->segment_size;
    int rc = ixrtrve(l, in->onum, &cnt);
    if (rc < 0) return rc;
    in->n_onum = rc == 0 && cnt > 0 ? cnt : 0;
    in->cur_onum = 0;
    if (in->n_onum == 0) {
      in->curopen = false;
      in->cur++;
      continue;
    }
    return 1;
  }
  return 0;
}

// The bytes of row `row` (the batch's entry cur_onum), or null (readrc set
// when a read failed).
const char* GetObs(ListIn* in, hs_obsno_t row) {
  int64_t block = (row - 1) / in->rpb;
  int slot = -1;
  for (int k = 0; k < kListBufs && slot < 0; k++) {
    int i = (in->last_index + k) % kListBufs;
    if (in->blk[i] == block) slot = i;
  }
  if (slot < 0) {
    int n = 0;
    in->blk[n++] = block;
    for (int32_t j = in->cur_onum + 1; j < in->n_onum && n < kListBufs; j++) {
      int64_t b = (in->onum[j] - 1) / in->rpb;
      bool have = false;
      for (int k = 0; k < n; k++) have = have || in->blk[k] == b;
      if (!have) in->blk[n++] = b;
    }
    for (int k = 0; k < kListBufs; k++) {
      if (k >= n) in->blk[k] = -1;
      in->iobvec[k].numobs = -1;
      in->iobvec[k].locator = k < n ? in->blk[k] * in->rpb + 1 : -1;
    }
    hs_int32_t rc = in->iocb->mt.dareadv(in->iocb, n);
    // Buffers a stopped read did not reach are loaded again when needed.
    for (int k = 1; k < n; k++)
      if (in->iobvec[k].numobs < 1) in->blk[k] = -1;
    if (rc != 0 && in->iobvec[0].numobs < 1) {
      for (int k = 0; k < kListBufs; k++) in->blk[k] = -1;
      in->readrc = rc;
      return nullptr;
    }
    slot = 0;
  }
  in->last_index = slot;
  const DA_IOB* b = &in->iobvec[slot];
  int64_t off = row - 1 - (int64_t)in->rpb * block;
  if (off < 0 || off >= b->numobs) return nullptr;
  return b->bufptr + off * in->obslen;
}

int SortInputList(char* bin, int* nrec, void* arg) {
  ListIn* in = static_cast<ListIn*>(arg);
  int cap = *nrec;
  int n = 0;
  int reclen = in->skb->info.reclen;
  bool ended = false;
  while (n < cap) {
    if (in->cur_onum >= in->n_onum) {
      int more = NextBatch(in);
      if (more < 0) {
        *nrec = n;
        return more;
      }
      if (more == 0) {
        ended = true;
        break;
      }
    }
    hs_obsno_t row = in->onum[in->cur_onum];
    const char* p = GetObs(in, row);
    if (!p) {
      if (in->readrc != 0) {
        *nrec = n;
        return in->readrc;
      }
      in->cur_onum++;  // beyond the table's rows: not a row of it
      continue;
    }
    int made = 0, missing = 0;
    int rc = in->skb->mt.makekey(in->skb, p, row, bin + (size_t)n * (size_t)reclen, &made, &missing);
    if (rc != 0) {
      *nrec = n;
      return rc;
    }
    n += made;
    in->cur_onum++;
  }
  *nrec = n;
  return ended ? 1 : 0;
}

struct SortOut {
  BY_CBPARMS_T* cb;
  int32_t obs_offset;
};

int SortOutput(sr_runfp_t run, void* rundata, void* arg) {
  SortOut* out = static_cast<SortOut*>(arg);
  BY_CBPARMS_T* cb = out->cb;
  int32_t have = 0;
  int32_t last = 0;
  for (;;) {
    char* loc = nullptr;
    int nrecs = 0;
    if (run(&loc, &nrecs, rundata) != 0 || nrecs < 1) break;
    int reclen = ((SR_RUNDATA*)rundata)->rec_len;
    for (int i = 0; i < nrecs; i++) {
      uint64_t be;
      memcpy(&be, loc + (size_t)i * (size_t)reclen + out->obs_offset, 8);
      cb->obsno[have++] = (hs_obsno_t)be64toh(be);
      if (have == cb->n) {
        last = cb->cb(cb->obsno, have, cb->cbdata);
        have = 0;
        if (last != 0) return last;
      }
    }
  }
  // Batches stay full across the sort's fetches: the partial one goes last.
  if (have > 0) last = cb->cb(cb->obsno, have, cb->cbdata);
  return last;
}

}  // namespace

extern "C" {

int64_t by_calc_nsegs(hs_obsno_t first, hs_obsno_t last, int64_t size) {
  // Counted from the segments of the first and the last row, so that a
  // range shorter than a segment that crosses a segment border counts both.
  if (size < 1 || first < 1 || last < first) return 0;
  return (last - 1) / size - (first - 1) / size + 1;
}

hs_int32_t by_find_indexes(hs_nlsenv_t* env, DA_FID* fid, int32_t walk, by_options_t options,
                           const int32_t* byvars, int32_t nby, IX_INDEX_T** ix, int32_t* ncols,
                           int32_t* keylen, DA_KEYSTR** key, by_istate_t* state) {
  *state = BY_NONE_INDEXED;
  *ix = nullptr;
  *key = nullptr;
  *ncols = 0;
  *keylen = 0;
  if (nby < 1) return 0;
  for (int32_t i = 0; i < nby; i++)
    if (byvars[i] < 1) return 0;
  if (ByIndexOff()) return 0;
  if (!env) env = fid->nlsenv;
  int32_t count = 0;
  DA_KEYSTR** keys = nullptr;
  hs_int32_t rc = fid->head.mt.queryidx(fid, byvars[0], &count, &keys);
  if (rc != 0) return rc;
  if (count < 1 || !keys) return 0;
  DA_KEYSTR* best = nullptr;
  int32_t bestn = 0, bestlen = 0;
  for (int32_t k = 0; k < count; k++) {
    DA_KEYSTR* ks = keys[k];
    if (!(ks->keyflags & kWalkable) || (ks->keyflags & kNoMissing)) continue;
    int32_t n = 0, len = 0;
    bool chr = false;
    while (n < ks->nvar && n < nby && ks->nstrs[n]->nvar0 == byvars[n]) {
      len += ks->nstrs[n]->nlng;
      if (ks->nstrs[n]->type == kCharType) chr = true;
      n++;
    }
    if (n == 0 || n <= bestn) continue;
    if (chr && env != fid->nlsenv && !hsnlsorder(env, fid->nlsenv)) continue;
    best = ks;
    bestn = n;
    bestlen = len;
  }
  if (!best || !walk || bestn < nby) return 0;
  ix_openopt_t oo = ((options & BY_OPT_MMAP) ? IX_OO_PASS : 0) | ((best->keyflags & 0x20) ? IX_OO_GLOBAL : 0);
  IX_INDEX_T* opened = nullptr;
  if (ixopen(fid, best->name, oo, 1, nullptr, &opened) != 0) {
    if (opened) ix_common_close(opened);
    return 0;
  }
  *ix = opened;
  *key = best;
  *ncols = bestn;
  *keylen = bestlen;
  *state = BY_AUX_FIRSTINDEX;
  return 0;
}

hs_int32_t by_first_aux_index(DA_FID* fid, DA_KEYSTR* key, int32_t nkeys, IX_INDEX_T* ix, BY_CBPARMS_T* cb) {
  if (!cb || !cb->cb || !cb->obsno || cb->n < 1) return BY_RC_NOCB;
  int32_t keylen = 0;
  for (int32_t i = 0; i < nkeys && i < key->nvar; i++) keylen += key->nstrs[i]->nlng;
  IX_BOUNDS_T bounds;
  IX_BOUNDS_T* bp = nullptr;
  hs_obsno_t numobs = fid->xoehdr->numobs;
  bool desc = (cb->options & BY_OPT_DESCEND) != 0;
  if (cb->first_obs > 1 || cb->last_obs < numobs) {
    bounds.first = desc ? cb->last_obs : cb->first_obs;
    bounds.last = desc ? cb->first_obs : cb->last_obs;
    bp = &bounds;
  } else if (desc) {
    bounds.first = numobs;
    bounds.last = 1;
    bp = &bounds;
  }
  if (fid->head.mt.setshare) fid->head.mt.setshare(fid, DA_SHRREAD);
  hs_int32_t rc = ix->fp.gsetpnt(ix, nullptr, IX_GE, keylen, nullptr, IX_LE, keylen, 0);
  // The index hands back the key of every row it delivers.
  size_t kroom = (size_t)(cb->n > 0 ? cb->n : 1) * (size_t)(keylen > 0 ? keylen : 1);
  char* kbuf = static_cast<char*>(malloc(kroom));
  if (!kbuf && rc == 0) rc = BY_RC_NOMEM;
  // Until the range gives no more rows (or says it ended: a positive
  // status), a failure, or a delivery that fails.
  while (rc == 0) {
    if (cb->interrupt && __atomic_load_n(cb->interrupt, __ATOMIC_RELAXED) != 0) break;
    int32_t n = cb->n;
    hs_int32_t g = ix->fp.ggetpnt(ix, bp, kbuf, cb->obsno, &n);
    if (g < 0) {
      rc = g;
      break;
    }
    if (n < 1) break;
    rc = cb->cb(cb->obsno, n, cb->cbdata);
    if (g > 0) break;
  }
  free(kbuf);
  SetShare(fid, DA_SHRCLEAR);
  return rc;
}

hs_int32_t by_skbinit(SKB_KEY* skb, hs_nlsenv_t* env, DA_FID* fid, const unsigned char* trntbl, int32_t nby,
                      const int32_t* byvars) {
  if (trntbl && hsttntv(reinterpret_cast<const hs_trntbl_t*>(trntbl))) trntbl = nullptr;
  int32_t flags = (fid->fidflags & 0x1) ? 3 : 7;
  hs_int32_t rc = skbinit(skb, env ? env : fid->nlsenv, fid->nlsenv, trntbl, flags, fid->xoehdr->obslen, nby);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < nby && rc == 0; i++) {
    const DA_NAMESTR* np = Column(fid, byvars[i]);
    rc = np ? skb->mt.addcol(skb, np->npos, np->nlng, np->type, byvars[i] <= 0 ? SKB_DESCENDING : 0) : BY_RC_NOMETHOD;
  }
  if (rc == 0) rc = skb->mt.addend(skb, 0);
  if (rc != 0) skb->mt.destroy(skb);
  return rc;
}

hs_int32_t by_sort_obs(hs_nlsenv_t* env, by_options_t options, DA_FID* fid, const int32_t* byvars, int32_t nby,
                       ix_list_t* lists, int32_t nlists, const unsigned char* trntbl, BY_CBPARMS_T* cb,
                       sr_storefp_t store) {
  if (!cb || !cb->cb || !cb->obsno || cb->n < 1) return BY_RC_NOCB;
  int32_t obslen = fid->xoehdr->obslen;
  if (obslen < 1) return BY_RC_NOMETHOD;
  bool withlists = lists && nlists > 0;
  // Row numbers are taken from the lists a segment at a time (a table
  // without index segments: 4096 at a time).
  int64_t seg = fid->segsize > 0 ? fid->segsize : fid->xoehdr->idxsegsize;
  if (seg < 1) seg = 4096;
  hs_obsno_t* onum = nullptr;
  if (withlists) {
    onum = static_cast<hs_obsno_t*>(malloc(sizeof(hs_obsno_t) * (size_t)seg));
    if (!onum) return BY_RC_NOMEM;
  }
  int32_t rows, numbuf;
  da_flags_t mode;
  if (withlists) {
    rows = fid->blockfactor > 0 ? fid->blockfactor : (int32_t)(65536 / obslen > 0 ? 65536 / obslen : 1);
    numbuf = kListBufs;
    mode = DA_IOBUF | DA_IORAN | DA_IOBYOBS | DA_IOSHOWDEL;
  } else {
    int64_t bytes = seg * obslen;
    if (bytes < 65536) bytes = 65536;
    if (bytes > 16777216) bytes = 16777216;
    rows = (int32_t)(bytes / obslen);
    if (rows < 1) rows = 1;
    numbuf = 1;
    mode = DA_IOBUF | DA_IOSEQ | DA_IOBYOBS;
  }
  DA_IOCB* iocb = nullptr;
  hs_int32_t rc = fid->head.mt.getiocb(fid, mode, &iocb);
  if (rc != 0) {
    hsprint("by_sort_obs: DAGETIOCB failed. Reason=%s\n", hsstrer(rc));
    free(onum);
    return rc;
  }
  DA_IOB* iob = nullptr;
  int32_t bufsize = 0;
  bool del = !withlists && fid->xoehdr->numdelete > 0;
  rc = del ? damdiob(obslen, rows, 1, numbuf, &iob, &bufsize) : damkiob(obslen, rows, 1, numbuf, &iob, &bufsize);
  if (rc != 0) {
    hsprint("by_sort_obs: IOB creation failed. Reason=%s\n", hsstrer(rc));
    iocb->mt.freeiocb(iocb);
    free(onum);
    return rc;
  }
  SKB_KEY skb;
  memset(&skb, 0, sizeof skb);
  rc = iocb->mt.setbuf(iocb, iob, bufsize);
  if (rc != 0) hsprint("by_sort_obs: DASETBUF failed. bufsize=%d Reason=%s\n", bufsize, hsstrer(rc));
  hs_obsno_t first = cb->first_obs > 0 ? cb->first_obs : 1;
  if (rc == 0 && !withlists) {
    rc = iocb->mt.setloc(iocb, first);
    if (rc != 0) hsprint("by_sort_obs: DASETLOC failed. loc=%lld Reason=%s\n", (long long)first, hsstrer(rc));
  }
  if (rc == 0) {
    if (trntbl && hsttntv(reinterpret_cast<const hs_trntbl_t*>(trntbl))) trntbl = nullptr;
    rc = skbinit(&skb, env ? env : fid->nlsenv, fid->nlsenv, trntbl, 1, obslen, nby);
  }
  bool made = rc == 0;
  for (int32_t i = 0; i < nby && rc == 0; i++) {
    const DA_NAMESTR* np = Column(fid, byvars[i]);
    rc = np ? skb.mt.addcol(&skb, np->npos, np->nlng, np->type, byvars[i] < 1 ? SKB_DESCENDING : 0)
            : BY_RC_NOMETHOD;
  }
  if (rc == 0) {
    // Row numbers always travel: the delivery hands out row numbers.
    int endflags = SKB_OBSNO;
    if (!((options & BY_OPT_TAGSORT) || TagSortOption() || !cb->outrtn)) endflags |= SKB_ROWCOPY;
    rc = skb.mt.addend(&skb, endflags);
  }
  if (rc == 0) {
    SR_PARMS parms;
    memset(&parms, 0, sizeof parms);
    int32_t reclen = skb.info.reclen;
    hs_obsno_t numobs = fid->xoehdr->numobs;
    if (numobs > 0 && (uint64_t)numobs <= UINT64_MAX / (uint64_t)reclen) parms.mem_size = (size_t)numobs * reclen;
    parms.algorithm = (options & BY_OPT_QUICKSORT) ? SR_QUICKSORT : SR_DEFAULTSORT;
    parms.interrupt = cb->interrupt;
    parms.merge_size = (size_t)cb->n * (size_t)reclen;
    parms.skb = &skb;
    SortOut out{cb, skb.info.obs_offset};
    sr_storefp_t st = store;
    void* sd = cb;
    if ((skb.info.creflags & SKB_ROWCOPY) && cb->outrtn) {
      st = cb->outrtn;
    } else if (!st) {
      st = SortOutput;
      sd = &out;
    }
    if (withlists) {
      ListIn in{};
      in.iocb = iocb;
      in.iobvec = iob;
      in.rpb = rows;
      in.obslen = obslen;
      for (int k = 0; k < kListBufs; k++) in.blk[k] = -1;
      in.lists = lists;
      in.nlists = nlists;
      in.onum = onum;
      in.segment_size = (int32_t)(seg > INT32_MAX ? INT32_MAX : seg);
      in.skb = &skb;
      rc = srsort(&parms, SortInputList, &in, st, sd, cb->interrupt);
    } else {
      SeqIn in{fid, iocb, iob, obslen, cb->last_obs, first, 0, 0, false, &skb};
      rc = srsort(&parms, SortInputSeq, &in, st, sd, cb->interrupt);
    }
  }
  if (made) skb.mt.destroy(&skb);
  iocb->mt.freeiocb(iocb);
  dafriob(iob);
  free(onum);
  return rc;
}

hs_int32_t byprcss(hs_nlsenv_t* env, DA_FID* fid, const int32_t* byvars, int32_t nby, ix_list_t* lists,
                   int32_t nlists, BY_CBPARMS_T* cb) {
  if (!env) env = fid->nlsenv;
  if (lists && nlists == 0) return 0;
  int32_t walk = lists ? 0 : 1;
  if (nby > 0 && byvars[0] < 0) {
    cb->options |= BY_OPT_DESCEND;
    walk = 0;
  }
  by_istate_t state = BY_NONE_INDEXED;
  IX_INDEX_T* ix = nullptr;
  DA_KEYSTR* key = nullptr;
  int32_t ncols = 0, keylen = 0;
  if (!(cb->options & BY_OPT_NOINDEX)) {
    hs_int32_t rc = by_find_indexes(env, fid, walk, cb->options, byvars, nby, &ix, &ncols, &keylen, &key, &state);
    if (rc != 0) return rc;
  }
  hs_int32_t rc;
  if (state == BY_NONE_INDEXED)
    rc = by_sort_obs(env, cb->options, fid, byvars, nby, lists, nlists, cb->trntbl, cb, nullptr);
  else if (state == BY_AUX_FIRSTINDEX && !lists)
    rc = by_first_aux_index(fid, key, ncols, ix, cb);
  else
    rc = BY_RC_NOMETHOD;
  if (ix) ix_common_close(ix);
  return rc;
}

}  // extern "C"
