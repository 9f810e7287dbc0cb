// The parallel multi-key sort of index builds: the handle, its keys and the
// plan of parts, threads and memory (ppsinit, ppsaddkey, ppssetup), member
// mode, and the release.  The threads that carry the plan out are in
// hsppsthr.cpp.
#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "daopn.h"
#include "datbl.h"
#include "hsmem.h"
#include "op.h"
#include "pps.h"
#include "ppsint.h"

namespace {

constexpr size_t kNoLimit = (size_t)INT64_MAX;
constexpr int32_t kDefaultIoblk = 65536;
constexpr int32_t kMaxThreads = 1024;
constexpr int32_t kXoeTransfer = 0x1000;  // the table is stored in transfer blocks
constexpr hs_obsno_t kMinBinRecs = 100;
constexpr size_t kMinMerge = 8192;
constexpr size_t kMultiKeyMerge = 0x40000;
constexpr hs_obsno_t kDefaultSegment = 65536;  // parts of a table without segments

// A number option: true with its value when it is set.
bool NumOption(const char* name, double* v) {
  char* blk = opgtgbl();
  if (!blk) return false;
  int32_t len = 0;
  return opgetop(blk, name, v, &len) == 0;
}

int ppssetup(PPS* h, PPS_PARMS** parms) { return PpsSetup(h, parms); }
int ppsaddkey(PPS* h, int32_t flags, int32_t nvars, const int32_t* nvar0, void* keyid);
int ppskeyinfo(PPS* h, int32_t kno, PPS_KEYDEF** keydef, SR_PARMS** srparms);
int ppsinfo(PPS* h, PPS_INFO* info);
int ppsterm(PPS* h);
int memsetup(PPS*, PPS_PARMS** parms);
int memsort(PPS* h);

const PPSMT simpleMethods = {ppssetup, ppsaddkey, ppskeyinfo, ppssort, ppsinfo, ppsterm};
const PPSMT memberMethods = {memsetup, ppsaddkey, ppskeyinfo, memsort, ppsinfo, ppsterm};

hs_obsno_t CeilDiv(hs_obsno_t a, hs_obsno_t b) { return b < 1 ? a : (a + b - 1) / b; }

// The I/O block size and rows per read of the working request's table.
void IoBlock(PPS* h) {
  DA_XOEHEAD* x = h->xoehdr;
  int32_t obslen = x && x->obslen > 0 ? x->obslen : 1;
  if (x && (x->flags & kXoeTransfer) && x->transfersize > 0 && x->transferfactor > 0) {
    h->parms.ioblksize = x->transfersize;
    h->blkfactor = x->transferfactor;
    return;
  }
  if (h->parms.ioblksize < 1) h->parms.ioblksize = ppsioblksize();
  int32_t f = h->parms.ioblksize / obslen;
  h->blkfactor = f < 1 ? 1 : f;
  h->parms.ioblksize = h->blkfactor * obslen;
}

int ppsaddkey(PPS* h, int32_t flags, int32_t nvars, const int32_t* nvar0, void* keyid) {
  if (!h) return PPS_RC_ASSERT;
  if (h->numkeys >= h->maxkeys) return PPSASSERT();
  DA_FID* fid = h->initParms.fid;
  int32_t nvar = fid->xoehdr ? fid->xoehdr->nvar : 0;
  if (fid->numvar) nvar = *fid->numvar;
  if (nvars < 1 || !nvar0) return PPSASSERT();
  for (int32_t i = 0; i < nvars; i++) {
    int32_t v = nvar0[i] < 0 ? -nvar0[i] : nvar0[i];
    if (v < 1 || v > nvar || !fid->vars) return PPSASSERT();
  }
  PPS_KEY* k = &h->keyvec[h->numkeys];
  memset(k, 0, sizeof *k);
  k->pps = h;
  k->flags = flags;
  k->nvars = nvars;
  int32_t creflags = SKB_MAKEKEY | SKB_OBSNO | SKB_ALIGN;
  k->carry_data = !(flags & (PPS_KNOROW | PPS_KNOROW2));
  if (k->carry_data) creflags |= SKB_ROWCOPY;
  if (flags & PPS_KOBSOUT) creflags |= SKB_OBSOUT;
  int rc = skbinit(&k->skb, h->parms.targenv, fid->nlsenv, h->parms.sortseq, creflags, fid->xoehdr->obslen,
                   nvars);
  if (rc != 0) return rc;
  k->made = 1;
  for (int32_t i = 0; i < nvars && rc == 0; i++) {
    int32_t v = nvar0[i];
    const DA_NAMESTR* np = &fid->vars[(v < 0 ? -v : v) - 1];
    rc = k->skb.mt.addcol(&k->skb, np->npos, np->nlng, np->type, v <= 0 ? SKB_DESCENDING : 0);
  }
  if (rc == 0) rc = k->skb.mt.addend(&k->skb, 0);
  if (rc != 0) {
    k->skb.mt.destroy(&k->skb);
    k->made = 0;
    return rc;
  }
  const SKB_INFO& in = k->skb.info;
  k->pub.keyid = keyid;
  k->pub.rec_len = in.reclen;
  k->pub.key_len = in.colkeylen;
  k->pub.obs_offset = in.obs_offset;
  k->pub.data_offset = in.data_offset;
  k->pub.skb = &k->skb;
  k->sr_parms.skb = &k->skb;
  k->sr_parms.interrupt = h->parms.interrupt;
  if (flags & PPS_KMOVE)
    k->sr_parms.mode = SR_MOVE_SORT;
  else if (flags & PPS_KPOINTER)
    k->sr_parms.mode = SR_POINTER_SORT;
  else
    srgetmode(&k->sr_parms);
  h->totrecl += in.reclen;
  if (k->sr_parms.mode == SR_POINTER_SORT)
    h->totrecl += 8;
  else
    h->nummove++;
  const DA_SORTINFO* si = fid->sortinfo;
  if (si && !(h->initParms.flags & PPS_NOSORTED) && si->nvars >= nvars && si->nvars <= 128 && memcmp(si->nvar0, nvar0, sizeof(int32_t) * (size_t)nvars) == 0) {
    k->keystate |= 1;
    h->numsorted++;
  }
  h->numkeys++;
  return 0;
}

int ppskeyinfo(PPS* h, int32_t kno, PPS_KEYDEF** keydef, SR_PARMS** srparms) {
  if (keydef) *keydef = nullptr;
  if (srparms) *srparms = nullptr;
  if (!h || kno < 0 || kno >= h->numkeys) return PPSASSERT();
  if (keydef) *keydef = &h->keyvec[kno].pub;
  if (srparms) *srparms = &h->keyvec[kno].sr_parms;
  return 0;
}

int ppsinfo(PPS* h, PPS_INFO* info) {
  if (!h || !info) return PPS_RC_ASSERT;
  info->mergerecs = h->binrecs > INT32_MAX ? INT32_MAX : (int32_t)h->binrecs;
  return 0;
}

// The merge memory per key of the one-bin case: what the bins leave of the
// sort memory.  When the bins alone need more than there is, the
// difference would wrap around: that sets no limit (the merge buffer is
// capped where it is taken).
size_t OneBinMergeSize(const PPS* h, int32_t threads) {
  unsigned __int128 bins = (unsigned __int128)(uint64_t)h->nummove * (uint64_t)threads *
                           (uint64_t)h->thrbinrecs * (uint64_t)h->totrecl;
  size_t m;
  if (bins > (unsigned __int128)h->parms.memsize)
    m = SIZE_MAX;
  else
    m = (h->parms.memsize - (size_t)bins) / (size_t)h->numkeys;
  return m < kMinMerge ? kMinMerge : m;
}

}  // namespace

int PpsSetup(PPS* h, PPS_PARMS** out) {
  if (out) *out = nullptr;
  if (!h) return PPS_RC_ASSERT;
  if (h->numkeys < 1) return PPSASSERT();
  PPS_PARMS* p = &h->parms;
  // Planned once: a second call hands out the plan it made.
  if (h->flags & PPS_PLANNED) {
    if (out) *out = p;
    return 0;
  }
  if (p->startobs < 1) p->startobs = 1;
  if (p->endobs == 0) p->endobs = h->xoehdr->numobs;
  hs_obsno_t numobs = p->endobs - p->startobs + 1;
  if (numobs < 0) return PPSASSERT();
  h->numobs = numobs;
  if (numobs == 0) {
    h->numparts = 0;
    h->flags |= PPS_PLANNED;
    if (out) *out = p;
    return 0;
  }
  int32_t threads = p->numthreads < 1 ? GetNumCPU() : p->numthreads;
  hs_obsno_t binrecs = (hs_obsno_t)(p->memsize / (size_t)h->totrecl);
  if (binrecs < 1) binrecs = 1;
  if (binrecs > numobs) binrecs = numobs;
  h->binrecs = binrecs;

  // Parts: the table's partitions, or its index segments.
  hs_obsno_t S = h->xoehdr->idxsegsize > 0 ? h->xoehdr->idxsegsize : kDefaultSegment;
  hs_obsno_t P = h->xoehdr->partfactor;
  hs_obsno_t pparts = P >= 1 ? CeilDiv(numobs, P) : 0;
  hs_obsno_t sparts = CeilDiv(numobs, S);
  h->flags &= ~(PPS_PARTPAR | PPS_PARTSEG | PPS_ONEBIN);
  if (P >= 1 && (pparts >= threads || pparts >= sparts || (P >= 2 * S && pparts >= 2))) {
    h->partobs = P;
    h->flags |= PPS_PARTPAR;
  } else {
    h->partobs = P > 2 * S ? P / 2 : S;
    h->flags |= PPS_PARTSEG;
  }
  h->numparts = (p->endobs - 1) / h->partobs - (p->startobs - 1) / h->partobs + 1;
  if (threads > h->numparts) threads = (int32_t)h->numparts;

  int32_t unsorted = h->numkeys - h->numsorted;
  // A large thread limit: more sort threads when the run wave cannot use
  // them all.
  if (unsorted > 0 && h->initParms.numthreads >= 5) {
    int64_t spare = h->initParms.numthreads - h->numkeys;
    if (spare < 0) spare = 0;
    if (spare >= 1 && spare < (int64_t)unsorted * (threads + 1)) {
      int64_t t = CeilDiv(spare, unsorted) - 1;
      if (t >= 5) threads = (int32_t)(t > h->numparts ? h->numparts : t);
    }
  }
  hs_obsno_t thr = CeilDiv(binrecs, threads);
  if (thr < kMinBinRecs) {
    threads = (int32_t)CeilDiv(binrecs, kMinBinRecs);
    thr = kMinBinRecs < numobs ? kMinBinRecs : numobs;
  }
  if (threads < 1) threads = 1;
  h->thrbinrecs = thr;
  h->thrmergesize = 0;
  if (h->nummove > 0 && unsorted > 0 && (hs_obsno_t)threads * thr >= numobs) {
    h->partobs = thr;
    h->numparts = (p->endobs - 1) / thr - (p->startobs - 1) / thr + 1;
    h->thrmergesize = OneBinMergeSize(h, threads);
    h->flags = (h->flags & ~(PPS_PARTPAR | PPS_PARTSEG)) | PPS_ONEBIN;
  }
  h->numthreads = threads;
  p->numthreads = threads;

  int32_t ntcb = threads > h->numkeys ? threads : h->numkeys;
  h->tcbvec = (PPS_TCB*)calloc((size_t)ntcb, sizeof(PPS_TCB));
  if (!h->tcbvec) return PPS_RC_NOMEM;
  h->numtcb = ntcb;

  size_t cap = srmemcap();
  for (int32_t k = 0; k < h->numkeys; k++) {
    PPS_KEY* key = &h->keyvec[k];
    if (key->keystate & 1) continue;
    size_t rl = (size_t)key->pub.rec_len;
    key->sr_parms.mem_size = rl * (size_t)thr;
    size_t merge;
    if (h->thrmergesize) {
      hs_obsno_t recs = (hs_obsno_t)((h->thrmergesize == SIZE_MAX ? kNoLimit : h->thrmergesize) / rl + 1);
      if (recs > numobs) recs = numobs;
      merge = rl * (size_t)recs;
    } else {
      merge = rl * (size_t)binrecs;
    }
    if (unsorted >= 2 && merge > kMultiKeyMerge) merge = kMultiKeyMerge;
    // Never more than the machine can back: a larger request would be
    // granted and the process ended when the pages are touched.
    if (merge > cap) merge = cap;
    key->sr_parms.merge_size = merge;
    key->sr_parms.flags = SR_FIXEDMEM;
    key->sorts = (SR_CTX**)calloc((size_t)threads, sizeof(SR_CTX*));
    key->sr_head = sr_init_flist();
    if (!key->sorts || !key->sr_head) return PPS_RC_NOMEM;
    for (int32_t t = 0; t < threads; t++) {
      srranplace(&key->sr_parms);
      SR_CTX* ctx = nullptr;
      int rc = sropen(&key->sr_parms, &ctx);
      if (rc != 0) return rc;
      key->sorts[t] = ctx;
      key->nsorts = t + 1;
      h->mergetcnt++;
      if ((rc = srgfil(key->sr_head, ctx)) != 0) return rc;
      char* bin = nullptr;
      int n = 0;
      if ((rc = sraddbin(ctx, &bin, &n, nullptr)) != 0) return rc;
      if ((hs_obsno_t)n != thr) return PPSASSERT();
    }
  }
  h->flags |= PPS_PLANNED;
  if (out) *out = p;
  return 0;
}

namespace {

// Member mode: the plan is made for each member in memsort.
int memsetup(PPS*, PPS_PARMS** parms) {
  if (parms) *parms = nullptr;
  return 0;
}

int memsort(PPS* h) {
  if (!h) return PPS_RC_ASSERT;
  DA_FID* cl = h->initParms.fid;
  int32_t nmem = 0;
  if (cl->head.mt.getinfo(cl, DA_INFONMEM, &nmem) != 0 || nmem < 1) {
    PPSASSERT();
    return 0;
  }
  h->nmembers = nmem;
  if (h->initParms.endobs == 0) h->initParms.endobs = cl->xoehdr->numobs;
  hs_obsno_t lo = h->initParms.startobs < 1 ? 1 : h->initParms.startobs;
  hs_obsno_t hi = h->initParms.endobs;
  for (int32_t m = 0; m < nmem; m++) {
    DA_MEMINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.gennum = m;
    if (cl->head.mt.getinfo(cl, DA_INFOMEM, &mi) != 0) continue;
    if (!mi.mfid || mi.maxobs < mi.minobs || mi.maxobs < 1) continue;
    if (mi.maxobs < lo || mi.minobs > hi) continue;
    hs_obsno_t s = lo > mi.minobs ? lo : mi.minobs;
    hs_obsno_t e = hi < mi.maxobs ? hi : mi.maxobs;
    h->parms = h->initParms;
    h->parms.fid = mi.mfid;
    h->xoehdr = mi.mfid->xoehdr;
    h->parms.startobs = s - mi.minobs + 1;
    h->parms.endobs = e - mi.minobs + 1;
    if (!h->parms.interrupt) h->parms.interrupt = &h->interrupt;
    h->flags = 0;
    h->numparts = 0;
    h->partobs = 0;
    h->thrbinrecs = 0;
    IoBlock(h);
    for (int32_t k = 0; k < h->numkeys; k++) h->keyvec[k].pub.memno = m;
    int rc = PpsSetup(h, nullptr);
    if (rc == 0) rc = PpsRun(h);
    FreeWorkRes(h);
    pthread_mutex_lock(&h->lock);
    h->shutdown = 0;
    __atomic_store_n(&h->interrupt, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&h->lock);
    if (rc < 0) return rc;
  }
  return 0;
}

int ppsterm(PPS* h) {
  if (!h) return 0;
  FreeWorkRes(h);
  for (int32_t k = 0; k < h->numkeys; k++)
    if (h->keyvec[k].made) h->keyvec[k].skb.mt.destroy(&h->keyvec[k].skb);
  pthread_mutex_destroy(&h->lock);
  free(h);
  return 0;
}

}  // namespace

int PpsAssert(int line) {
  hsprint("PPSASSERT: Assertion failed %s/%d\n", "ppsort", line);
  return PPS_RC_ASSERT;
}

void FreeWorkRes(PPS* h) {
  for (int32_t i = 0; h->tcbvec && i < h->numtcb; i++) {
    PPS_TCB* t = &h->tcbvec[i];
    if (t->started) pthread_join(t->tid, nullptr);
    t->started = 0;
  }
  free(h->tcbvec);
  h->tcbvec = nullptr;
  h->numtcb = 0;
  for (int32_t k = 0; k < h->numkeys; k++) {
    PPS_KEY* key = &h->keyvec[k];
    for (int32_t t = 0; key->sorts && t < key->nsorts; t++) srclose(key->sorts[t]);
    free(key->sorts);
    key->sorts = nullptr;
    key->nsorts = 0;
    // The list's nodes name the sorts closed above: only the nodes go.
    for (SR_SFILE* n = key->sr_head ? key->sr_head->next : nullptr; n;) {
      SR_SFILE* next = n->next;
      free(n);
      n = next;
    }
    free(key->sr_head);
    key->sr_head = nullptr;
    memset(&key->sr_rdata, 0, sizeof key->sr_rdata);
  }
  h->mergetcnt = 0;
}

extern "C" {

size_t ppsmemsize(void) {
  size_t v = 0;
  return SrSortSize(&v) ? v : kNoLimit;
}

// MAXWHTHREADS, but no more than the processors online: the option's
// default (eight threads a processor) is made for reads that wait on the
// disk, and a sort's threads only compute, so more of them than processors
// only cost their starts.
int32_t ppsnumthreads(void) {
  double d = 0;
  const int32_t cpus = GetNumCPU();
  if (NumOption("MAXWHTHREADS", &d) && d >= 1) {
    const int32_t n = d > kMaxThreads ? kMaxThreads : (int32_t)d;
    return n < cpus ? n : cpus;
  }
  return cpus;
}

int32_t ppsioblksize(void) {
  double d = 0;
  if (NumOption("SEQIOBUFMIN", &d) && d >= 1) return d > 0x40000000 ? 0x40000000 : (int32_t)d;
  return kDefaultIoblk;
}

int ppsinit(PPS_PARMS* parms, PPS** handle) {
  if (!handle) return PPS_RC_ASSERT;
  *handle = nullptr;
  if (!parms || !parms->fid || !parms->fid->xoehdr || parms->numkeys < 0) return PPSASSERT();
  size_t n = (size_t)parms->numkeys;
  PPS* h = (PPS*)calloc(1, sizeof(PPS) + n * sizeof(PPS_KEY));
  if (!h) return PPS_RC_NOMEM;
  h->keyvec = reinterpret_cast<PPS_KEY*>(h + 1);
  h->maxkeys = parms->numkeys;
  pthread_mutex_init(&h->lock, nullptr);
  h->mtptr = (parms->flags & PPS_MEMBER) ? &memberMethods : &simpleMethods;
  PPS_PARMS p = *parms;
  if (!p.targenv) p.targenv = p.fid->nlsenv;
  if (!p.interrupt) p.interrupt = &h->interrupt;
  h->xoehdr = p.fid->xoehdr;
  if (p.memsize == 0) p.memsize = ppsmemsize();
  // The sort memory is taken as stated: never beyond what the machine can
  // back.
  size_t cap = srmemcap();
  if (p.memsize > cap) p.memsize = cap;
  if (p.numthreads < 1) p.numthreads = ppsnumthreads();
  // A thread count from outside (a client's open request) makes no more
  // threads than this.
  if (p.numthreads > kMaxThreads) p.numthreads = kMaxThreads;
  h->parms = p;
  IoBlock(h);
  h->initParms = h->parms;
  *handle = h;
  return 0;
}

}  // extern "C"
