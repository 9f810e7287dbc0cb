// The external sort: opening (options, memory), bins, saving sorted bins as
// runs, finishing into the bin in memory or one merge, reading back, and the
// drivers that pull records from a fill callback.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dahelp.h"
#include "hsmem.h"
#include "op.h"
#include "srfile.h"
#include "srint.h"

namespace {

constexpr size_t kNoLimit = (size_t)INT64_MAX;  // 2^63 - 1
constexpr size_t kDefaultSortSize = 0x1000000;  // srmemsize without SORTSIZE
constexpr size_t kKeptMergeBuf = 8 << 20;      // merge buffer beside runs kept in memory

// A byte-count option (read as a double): true with the size when it is set
// to a positive number.  Values beyond 2^63 - 1 are taken as that.
bool SizeOption(const char* name, size_t* size) {
  char* blk = opgtgbl();
  if (!blk) return false;
  double d = 0;
  int32_t len = 0;
  if (opgetop(blk, name, &d, &len) != 0) return false;
  if (!(d >= 1)) return false;  // 0, negative or NaN: no size
  *size = d >= 9.2e18 ? kNoLimit : (size_t)d;
  return true;
}

// A text option of at most `cap` characters: its length, or -1 when it is
// not set (or longer than cap).
int TextOption(const char* name, char* buf, int cap) {
  char* blk = opgtgbl();
  if (!blk) return -1;
  int32_t len = 0;
  if (opgetop(blk, name, buf, &len, cap) != 0) return -1;
  return len < 0 || len > cap ? -1 : len;
}

// An option word names a keyword when it is a leading part of it (an
// empty word names any keyword), compared case-sensitively.
bool Names(const char* word, int len, const char* keyword) {
  return (size_t)len <= strlen(keyword) && memcmp(word, keyword, (size_t)len) == 0;
}

// The process's SORT_ALGORITHM setting (srsetalg).
std::atomic<int> gAlgSetting{SR_DEFAULTSORT};

// SORT_ALGORITHM: 57, 1, 0 when not set, -1 for an unknown word; the
// process's setting when the option block holds none.
int AlgorithmOption() {
  char w[64];
  int n = TextOption("SORT_ALGORITHM", w, (int)sizeof w);
  if (n < 0) return gAlgSetting.load();
  sr_stype_t a = SR_DEFAULTSORT;
  return srgetalg(w, n, &a) == 0 ? (int)a : -1;
}

// SORTMODE: pointer or move mode, 0 when not set or not a keyword.
sr_mode_t ModeOption() {
  char w[64];
  int n = TextOption("SORTMODE", w, (int)sizeof w);
  if (n < 0) return SR_DEFAULTMODE;
  if (Names(w, n, "POINTER")) return SR_POINTER_SORT;
  if (Names(w, n, "MOVE")) return SR_MOVE_SORT;
  return SR_DEFAULTMODE;
}

sr_mode_t ModeFor(int64_t reclen) {
  sr_mode_t m = ModeOption();
  if (m != SR_DEFAULTMODE) return m;
  return (reclen >= 25 || reclen % 4 != 0) ? SR_POINTER_SORT : SR_MOVE_SORT;
}

// The record length of a request: the builder's, or key_size + aux_size;
// -1 when it describes no record.
int64_t RecLen(const SR_PARMS* p) {
  if (p->skb) return p->skb->info.reclen >= 1 ? p->skb->info.reclen : -1;
  if (p->key_size < 0 || p->aux_size < 0) return -1;
  int64_t len = (int64_t)p->key_size + p->aux_size;
  return len < 1 || len > INT32_MAX ? -1 : len;
}

bool Stopped(const int* interrupt) {
  return interrupt && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

int32_t ListCount(const SR_SFILE* head) { return head ? (int32_t)(intptr_t)head->fd : 0; }

void FreeBin(SR_CTX* srp) {
  if (srp->bin) hskeepput(srp->bin, srp->binsize);
  srp->bin = nullptr;
  srp->binsize = 0;
  srp->setup = nullptr;
}

// The pages a run is gathered into are made present in one request
// rather than one fault each (a block taken fresh from the system); where
// the system cannot, the faults happen as the records are copied.
void PrefaultRun(char* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  if (bytes == 0 || page == 0 || ((uintptr_t)block & (page - 1)) != 0) return;
  (void)madvise(block, (bytes + page - 1) & ~(page - 1), MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

// The sorted records held in the bin become a run kept in memory, and the
// sort takes a fresh bin: when the sort may keep bins and its room holds
// this one and a fresh one.  False when the bin stays (nothing changed).
bool KeepRun(SR_CTX* srp) {
  if (srp->keepcap == 0 || srp->numsave == 0 || !srp->bin || (srp->parms.flags & SR_SPILLALL)) return false;
  if (srp->kept > srp->keepcap || 2 * srp->binsize > srp->keepcap - srp->kept) return false;
  char* fresh = (char*)hskeepget(srp->binsize);
  if (!fresh) return false;
  if (srp->parms.mode == SR_POINTER_SORT) {
    // The records are gathered into the fresh block in their sorted order,
    // which becomes the run, and the bin stays to be filled again: the
    // merge then reads each run front to back instead of jumping about the
    // bin record by record (this thread pays the jumps, not the merge).
    const size_t len = (size_t)srp->reclen;
    PrefaultRun(fresh, (size_t)srp->numsave * len);
    for (int i = 0; i < srp->numsave; i++) memcpy(fresh + (size_t)i * len, srp->setup[i], len);
    SR_BIN* b = sr_mem_run(fresh, srp->binsize, nullptr, srp->numsave, srp->reclen);
    if (!b || srgfil(srp->flist, b) != 0) {
      free(b);
      hskeepput(fresh, srp->binsize);
      return false;
    }
    srp->kept += srp->binsize;
    srp->numsave = 0;
    return true;
  }
  SR_BIN* b = sr_mem_run(srp->bin, srp->binsize, nullptr, srp->numsave, srp->reclen);
  if (!b || srgfil(srp->flist, b) != 0) {
    free(b);
    hskeepput(fresh, srp->binsize);
    return false;
  }
  srp->bin = fresh;
  srp->kept += srp->binsize;
  srp->numsave = 0;
  return true;
}

// Sorts n records at bin and saves them: held in memory (first bin, move
// mode), kept as a run in memory, or written as a run.
int SortSave(SR_CTX* srp, char* bin, int n, int* interrupt) {
  bool ptr = srp->parms.mode == SR_POINTER_SORT;
  if (n != 1) {
    int rc = ptr ? srp->sortfp.pfp(srp->parms.skb, bin, n, srp->setup, interrupt)
                 : srp->sortfp.mfp(srp->parms.skb, bin, n, interrupt);
    if (rc != 0) return SR_RC_SORTFAIL;
  } else if (ptr) {
    srp->setup[0] = bin;
  }
  srp->totrecs += n;
  srp->numsave += n;
  srp->numbin++;
  int rc = 0;
  // The first bin stays held in memory, in either mode: one that turns out
  // to be the only one is read back from there (srfinish), without a file.
  if ((srp->numbin > 1 || (srp->parms.flags & SR_SPILLALL)) && !KeepRun(srp)) rc = sr_flush_bin(srp);
  srp->numrec = 0;
  srp->binoffset = 0;
  return rc;
}

// A pointer-mode bin held in memory puts its records in the order of its
// pointers, in place (each cycle of the permutation through one record set
// aside), and its pointers then point to their own places: the bin reads as
// a move-mode bin does.  False when no memory is left for the record set
// aside (nothing has moved).
bool OrderHeld(SR_CTX* srp) {
  const size_t len = (size_t)srp->reclen;
  const int n = srp->numsave;
  if (n < 2) return true;
  char* spare = (char*)malloc(len);
  if (!spare) return false;
  char* base = srp->bin;
  char** ptrs = srp->setup;
  for (int i = 0; i < n; i++) {
    if (ptrs[i] == base + (size_t)i * len) continue;
    memcpy(spare, base + (size_t)i * len, len);
    size_t j = (size_t)i;
    for (;;) {
      const size_t k = (size_t)(ptrs[j] - base) / len;
      ptrs[j] = base + j * len;
      if (k == (size_t)i) {
        memcpy(base + j * len, spare, len);
        break;
      }
      memcpy(base + j * len, base + k * len, len);
      j = k;
    }
  }
  free(spare);
  return true;
}

}  // namespace

// A quarter of the machine: the system grants far larger mappings than it
// can back (overcommit) and ends the process when the pages are touched, so
// halving on a failed allocation never happens; this cap is what does.
size_t SrPhysCap() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long psize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || psize <= 0) return kDefaultSortSize;
  return (size_t)pages / 4 * (size_t)psize;
}

bool SrSortSize(size_t* size) { return SizeOption("SORTSIZE", size); }

extern "C" {

size_t srmemcap(void) {
  size_t v = 0;
  return SizeOption("SORTSIZE", &v) ? v : SrPhysCap();
}

int srsetalg(const char* word, int len) {
  if (!word && len == 0) {
    gAlgSetting.store(SR_DEFAULTSORT);
    return 0;
  }
  sr_stype_t a = SR_DEFAULTSORT;
  if (len < 1 || srgetalg(word, len, &a) != 0) return SR_RC_BADALG;
  gAlgSetting.store(a);
  return 0;
}

sr_stype_t sralgsetting(void) { return (sr_stype_t)gAlgSetting.load(); }

int srgetalg(const char* word, int len, sr_stype_t* algorithm) {
  if (!algorithm || len < 0 || (len > 0 && !word)) return SR_RC_BADALG;
  if (Names(word, len, "QUICKSORT"))
    *algorithm = SR_QUICKSORT;
  else if (Names(word, len, "HEAPSORT"))
    *algorithm = SR_HEAPSORT;
  else
    return SR_RC_BADALG;
  return 0;
}

size_t srmemsize(void) {
  size_t v = 0;
  return SizeOption("SORTSIZE", &v) ? v : kDefaultSortSize;
}

void srgetmode(SR_PARMS* parms) {
  if (!parms) return;
  int64_t len = RecLen(parms);
  parms->mode = ModeFor(len < 0 ? 0 : len);
}

void srfitmem(SR_PARMS* parms) {
  if (!parms) return;
  if (parms->mode == SR_DEFAULTMODE) srgetmode(parms);
  if (parms->mode != SR_POINTER_SORT) return;
  int64_t len = RecLen(parms);
  if (len < 1) return;
  size_t m = parms->mem_size - 8 * (parms->mem_size / ((size_t)len + 8));
  parms->mem_size = (m + 511) & ~(size_t)511;
}

sr_sortfp_t srgetsfp(sr_stype_t algorithm, sr_mode_t mode, int keylen, int reclen) {
  (void)algorithm;  // quick sort runs the same routines
  sr_sortfp_t f;
  if (mode == SR_POINTER_SORT) {
    f.pfp = srhsorp;
    return f;
  }
  f.mfp = srhsort;
  if (keylen > 3) {
    switch (reclen) {
      case 8: f.mfp = srhsrt8; break;
      case 12: f.mfp = srhsr12; break;
      case 16: f.mfp = srhsr16; break;
      case 20: f.mfp = srhsr20; break;
      case 24: f.mfp = srhsr24; break;
      default: break;
    }
  }
  return f;
}

int sr_rev_cmp(const void* s1, const void* s2, size_t len) {
  int c = memcmp(s1, s2, len);
  return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

void srranplace(SR_PARMS* parms) {
  if (!parms) return;
  if (parms->flags & SR_RANPLACE) {
    parms->ranplace++;
  } else {
    parms->ranplace = dagenranseq(0xFFFF);
    parms->flags |= SR_RANPLACE;
  }
}

// ------------------------------------------------------------ run lists

SR_SFILE* sr_init_flist(void) { return (SR_SFILE*)calloc(1, sizeof(SR_SFILE)); }

int srgfil(SR_SFILE* head, void* fd) {
  if (!head) return SR_RC_BADREQ;
  SR_SFILE* n = (SR_SFILE*)malloc(sizeof(SR_SFILE));
  if (!n) return SR_RC_NOMEM;
  n->fd = fd;
  n->next = head->next;
  head->next = n;
  head->fd = (void*)(intptr_t)(ListCount(head) + 1);
  return 0;
}

void sr_flist_term(SR_SFILE* head) {
  if (!head) return;
  SR_SFILE* n = head->next;
  while (n) {
    SR_SFILE* next = n->next;
    sr_file_delete((SR_BIN*)n->fd);
    free(n);
    n = next;
  }
  free(head);
}

// ------------------------------------------------------------ the sort

int sropen(SR_PARMS* parms, SR_CTX** srpp) {
  if (!srpp) return SR_RC_BADREQ;
  *srpp = nullptr;
  if (!parms) return SR_RC_BADREQ;
  SR_CTX* srp = (SR_CTX*)calloc(1, sizeof(SR_CTX));
  if (!srp) return SR_RC_NOMEM;
  srp->parms = *parms;
  SR_PARMS* p = &srp->parms;
  int rc = 0;
  if (p->skb) {
    const SKB_INFO& in = p->skb->info;
    if (in.reclen < 1 || in.totkeylen < 0 || in.totkeylen > in.reclen || !p->skb->mt.cmp) {
      free(srp);
      return SR_RC_BADREQ;
    }
    srp->keylen = in.totkeylen;
    srp->reclen = in.reclen;
    p->key_size = in.totkeylen;
    p->aux_size = in.reclen - in.totkeylen;
  } else {
    int64_t len = RecLen(p);
    if (len < 0) {
      free(srp);
      return SR_RC_BADREQ;
    }
    srp->keylen = p->key_size;
    srp->reclen = (int)len;
    skbmeminit(&srp->plain, srp->keylen, srp->reclen);
    p->skb = &srp->plain;
  }
  if (p->algorithm == SR_DEFAULTSORT) {
    int a = AlgorithmOption();
    if (a < 0) rc = SR_RC_BADALG;
    p->algorithm = a > 0 ? (sr_stype_t)a : SR_HEAPSORT;
  }
  if (rc == 0 && p->algorithm != SR_HEAPSORT && p->algorithm != SR_QUICKSORT) rc = SR_RC_BADALG;
  if (rc != 0) {
    free(srp);
    return rc;
  }
  size_t cap = srmemcap();
  if (p->mode != SR_MOVE_SORT && p->mode != SR_POINTER_SORT) p->mode = ModeFor(srp->reclen);
  bool ptr = p->mode == SR_POINTER_SORT;
  size_t reclen = (size_t)srp->reclen;
  size_t mem = p->mem_size;
  if (mem == 0) {
    mem = cap;
  } else if (ptr) {
    size_t n = mem / reclen;
    if (n > INT32_MAX) n = INT32_MAX;
    // n * (reclen + 8) + 8 stays far below 2^63 for n < 2^31.
    mem = n * (reclen + 8) + 8;
  }
  // No more records than a count holds.
  size_t most = ptr ? (size_t)INT32_MAX * (reclen + 8) + 8 : (size_t)INT32_MAX * reclen;
  char* bin = nullptr;
  if (p->flags & SR_FIXEDMEM) {
    // Used as stated, but never beyond what the machine can back.
    if (mem > 0 && mem <= most && mem <= SrPhysCap()) bin = (char*)hskeepget(mem);
  } else {
    if (mem > cap) mem = cap;
    if (mem > most) mem = most;
    while (mem > 0 && !(bin = (char*)hskeepget(mem))) mem /= 2;
  }
  if (!bin) {
    free(srp);
    return SR_RC_NOMEM;
  }
  srp->bin = bin;
  srp->binsize = mem;
  p->mem_size = mem;
  int64_t rpb = ptr ? (mem >= 8 ? (int64_t)((mem - 8) / (reclen + 8)) : 0) : (int64_t)(mem / reclen);
  if (rpb > INT32_MAX) rpb = INT32_MAX;
  srp->records_per_bin = (int)rpb;
  if (ptr && rpb > 0) srp->setup = (char**)(bin + (((size_t)rpb * reclen + 7) & ~(size_t)7));
  srp->sortfp = srgetsfp(p->algorithm, p->mode, srp->keylen, srp->reclen);
  srp->flist = rpb > 0 ? sr_init_flist() : nullptr;
  if (!srp->flist) {
    FreeBin(srp);
    free(srp);
    return SR_RC_NOMEM;
  }
  *srpp = srp;
  return 0;
}

int sr_flush_bin(SR_CTX* srp) {
  if (!srp || srp->numsave == 0) return 0;
  if (!srp->file_handle) {
    srp->file_handle = sr_file_init(&srp->parms);
    if (!srp->file_handle) return SR_RC_FILE;
  }
  SR_BIN* b = srp->parms.mode == SR_POINTER_SORT
                  ? sor_bin_save_ptr(srp->file_handle, srp->bin, srp->numsave, srp->reclen, srp->setup)
                  : sor_bin_save(srp->file_handle, srp->bin, srp->numsave, srp->reclen);
  if (!b) return SR_RC_FILE;
  // A run that cannot be listed would be lost: that is a failure.
  int rc = srgfil(srp->flist, b);
  if (rc != 0) {
    sr_file_delete(b);
    return rc;
  }
  if (sr_file_flush(srp->file_handle) != 0) return SR_RC_FILE;
  srp->numsave = 0;
  return 0;
}

int sr_save_held(SR_CTX* srp) {
  if (!srp) return 0;
  return KeepRun(srp) ? 0 : sr_flush_bin(srp);
}

int sraddbin(SR_CTX* srp, char** binbuf, int* numadd, SR_PARMS** pblk) {
  if (!srp || !binbuf || !numadd) return SR_RC_BADREQ;
  if (!srp->bin) return SR_RC_BADREQ;  // the input has ended
  if (srp->numbin == 1 && srp->numsave == srp->records_per_bin) {
    int rc = sr_save_held(srp);
    if (rc != 0) return rc;
  }
  *binbuf = srp->bin + srp->binoffset;
  *numadd = srp->records_per_bin - srp->numrec;
  if (pblk) *pblk = &srp->parms;
  return 0;
}

int srendbin(SR_CTX* srp, int n) {
  if (!srp || n < 0 || !srp->bin) return SR_RC_BADREQ;
  if ((int64_t)srp->numrec + n > srp->records_per_bin) return SR_RC_BADREQ;
  srp->numrec += n;
  srp->binoffset = (size_t)srp->numrec * (size_t)srp->reclen;
  if (srp->numrec == srp->records_per_bin)
    return SortSave(srp, srp->bin, srp->numrec, srp->parms.interrupt);
  return 0;
}

int srflush(SR_CTX* srp, int flags) {
  if (!srp) return SR_RC_BADREQ;
  if (srp->numrec > 0) {
    int rc = SortSave(srp, srp->bin, srp->numrec, srp->parms.interrupt);
    if (rc != 0) return rc;
  }
  if (flags & 1) {
    if (ListCount(srp->flist) == 0 && srp->numbin == 1) {
      int rc = sr_flush_bin(srp);
      if (rc != 0) return rc;
    }
    // Nothing may stay in the memory that goes.
    if (srp->numsave == 0) FreeBin(srp);
  }
  return 0;
}

int srfinish(SR_CTX* srp) {
  if (!srp) return SR_RC_BADREQ;
  if (srp->numrec > 0) {
    int rc = SortSave(srp, srp->bin, srp->numrec, srp->parms.interrupt);
    if (rc != 0) return rc;
  }
  // The only bin, held in pointer mode: read in place once in order, or,
  // without the memory for that, written as a run and merged.
  if (ListCount(srp->flist) == 0 && srp->numsave > 0 && srp->parms.mode == SR_POINTER_SORT && !OrderHeld(srp)) {
    int rc = sr_flush_bin(srp);
    if (rc != 0) return rc;
  }
  memset(&srp->run_data, 0, sizeof srp->run_data);
  srp->nrdrecs = 0;
  srp->rdbufp = nullptr;
  srp->rdend = 0;
  size_t reclen = (size_t)srp->reclen;
  if (ListCount(srp->flist) == 0) {
    srp->run_data.n_recs = (int32_t)srp->totrecs;
    srp->run_fp = sor_read_run_buf;
    if (srp->totrecs == 0) FreeBin(srp);
  } else {
    size_t data = srp->totrecs > 0 && (size_t)srp->totrecs > kNoLimit / reclen
                      ? kNoLimit
                      : (size_t)srp->totrecs * reclen;
    size_t msize = srp->parms.merge_size;
    if (msize == 0) {
      size_t v = 0;
      if (SizeOption("MERGEBUFSIZE", &v) && v > reclen) msize = v;
    }
    // Runs kept in memory leave the bin unfilled: a merge buffer of its own,
    // smaller, is touched instead.
    if (msize == 0 && srp->kept > 0) msize = kKeptMergeBuf;
    if (msize == 0 || msize > data) msize = data;
    // A buffer must hold one record, and no request may exceed the cap.
    size_t cap = srmemcap();
    if (msize > cap) msize = cap;
    if (msize > (size_t)INT32_MAX * reclen) msize = (size_t)INT32_MAX * reclen;
    if (msize < reclen) msize = reclen;
    if (!srp->bin || msize < srp->binsize) {
      FreeBin(srp);
      srp->bin = (char*)hskeepget(msize);
      if (!srp->bin) return SR_RC_NOMEM;
      srp->binsize = msize;
      srp->records_per_bin = (int)(msize / reclen);
    } else {
      int64_t n = (int64_t)(srp->binsize / reclen);
      srp->records_per_bin = n > INT32_MAX ? INT32_MAX : (int)n;
    }
    TREEHEAD* th = sor_init_merge(&srp->parms, srp->flist, sor_bin_read);
    if (!th) return SR_RC_MERGE;
    srp->run_data.tree = th;
    srp->run_data.n_recs = srp->records_per_bin;
    srp->run_fp = sor_read_run_file;
  }
  srp->run_data.buf = srp->bin;
  srp->run_data.rec_len = srp->reclen;
  return 0;
}

int srnextrec(void* sp, char** rec) {
  SR_CTX* srp = (SR_CTX*)sp;
  if (!srp || !rec || srp->totrecs == 0 || srp->rdend || !srp->run_fp) return 0;
  if (srp->nrdrecs <= 0) {
    int n = 0;
    char* loc = nullptr;
    int rc = srp->run_fp(&loc, &n, &srp->run_data);
    if (rc != 0) {
      hsprint("srnextrec: Run function returned error: %s\n", hsstrer(rc));
      srp->rdend = 1;
      return -1;
    }
    if (n <= 0 || !loc) {
      srp->rdend = 1;
      return 0;
    }
    srp->nrdrecs = n;
    srp->rdbufp = loc;
  }
  *rec = srp->rdbufp;
  srp->rdbufp += srp->reclen;
  srp->nrdrecs--;
  return srp->reclen;
}

int srgetrundata(SR_CTX* srp, SR_RUNDATA** rundata, sr_runfp_t* runfp) {
  if (!srp || !rundata || !runfp) return SR_RC_BADREQ;
  *rundata = &srp->run_data;
  *runfp = srp->run_fp;
  return 0;
}

int srrdrun(SR_CTX* srp, sr_storefp_t sfp, void* sfpdata) {
  if (!srp || !sfp) return SR_RC_BADREQ;
  int rc = srfinish(srp);
  if (rc != 0) return rc;
  rc = sfp(srp->run_fp, &srp->run_data, sfpdata);
  sor_term_merge(srp->run_data.tree);
  srp->run_data.tree = nullptr;
  return rc;
}

int srclose(SR_CTX* srp) {
  if (!srp) return 0;
  sor_term_merge(srp->run_data.tree);
  srp->run_data.tree = nullptr;
  sr_flist_term(srp->flist);
  sr_file_term(srp->file_handle);
  FreeBin(srp);
  free(srp);
  return 0;
}

SR_PARMS* srgetparms(SR_CTX* srp) { return srp ? &srp->parms : nullptr; }

sr_nrecs_t srgetnrecs(SR_CTX* srp) { return srp ? srp->totrecs : 0; }

// ------------------------------------------------------------ the drivers

int srsort2init(SR_PARMS* parms, sr_storefp_t store, void* store_data, SR_CTX** sort2hdl,
                int* recs_per_bin, char** recbin) {
  if (!sort2hdl || !recs_per_bin || !recbin) return SR_RC_BADREQ;
  SR_CTX* srp = nullptr;
  int rc = sropen(parms, &srp);
  if (rc != 0) return rc;
  srp->storefp = store;
  srp->store_data = store_data;
  *sort2hdl = srp;
  *recs_per_bin = srp->records_per_bin;
  *recbin = srp->bin;
  return 0;
}

int srsort2addbin(SR_CTX* srp, int nrecs, char* bin, int* interrupt) {
  if (!srp || nrecs < 0) return SR_RC_BADREQ;
  if (nrecs > srp->records_per_bin) return SR_RC_BADREQ;
  if (nrecs > 0) {
    // A part bin still held in memory: the caller has refilled its memory.
    if (!srp->bin || !bin || srp->numsave > 0) return SR_RC_BADREQ;
    // Records given in a buffer of the caller's own come into the bin.
    if (bin != srp->bin) memmove(srp->bin, bin, (size_t)nrecs * (size_t)srp->reclen);
    int rc = SortSave(srp, srp->bin, nrecs, interrupt);
    if (rc != 0) return rc;
    // The caller refills the bin: a full one held in memory is kept as a
    // run or goes out now.
    if (nrecs == srp->records_per_bin && srp->numsave > 0) return sr_save_held(srp);
    return 0;
  }
  // A stop seen while the last bin was sorted leaves it unsorted: it is
  // not handed on as a result.
  if (Stopped(interrupt)) return 1;
  if (!srp->storefp) return SR_RC_BADREQ;
  if (srp->parms.flags & SR_HOLDRESULT) {
    // The store takes the finished sort over when it answers 0; otherwise
    // the sort stays the caller's, to be closed as after any failure.
    int rc = srfinish(srp);
    if (rc == 0) rc = srp->storefp(nullptr, srp, srp->store_data);
    return rc;
  }
  int rc = srrdrun(srp, srp->storefp, srp->store_data);
  if (rc == 0) srclose(srp);
  return rc;
}

int srsort2abort(SR_CTX* srp, char* bin) {
  (void)bin;
  return srclose(srp);
}

int srsort(SR_PARMS* parms, sr_fillfp_t fillbin, void* fill_data, sr_storefp_t store,
           void* store_data, int* interrupt) {
  if (!parms || !fillbin || !store) return SR_RC_BADREQ;
  SR_CTX* h = nullptr;
  int rpb = 0;
  char* bin = nullptr;
  int rc = srsort2init(parms, store, store_data, &h, &rpb, &bin);
  if (rc != 0) return rc;
  // A bin is filled up before it is sorted: a fill that gives fewer records
  // than asked does not end a bin (a part bin held in memory would be
  // overwritten by the next fill).
  size_t reclen = (size_t)h->reclen;
  int k = 0;
  for (;;) {
    if (Stopped(interrupt)) {
      rc = 1;
      break;
    }
    int room = rpb - k;
    int n = room;
    int r = fillbin(bin + (size_t)k * reclen, &n, fill_data);
    if (n < 0 || n > room) {
      rc = SR_RC_BADREQ;
      break;
    }
    bool end = false;
    if (n == 0) {
      // 0 with no records ends the input as 1 does.
      if (r < 0) {
        rc = r;
        break;
      }
      if (r > 1) {
        rc = SR_RC_FILLBAD;
        break;
      }
      end = true;
    } else if (r != 0 && r != 1) {
      rc = r;
      break;
    }
    k += n;
    if (k == rpb || (end && k > 0)) {
      rc = srsort2addbin(h, k, bin, interrupt);
      k = 0;
      if (rc != 0) break;
    }
    if (end) {
      rc = srsort2addbin(h, 0, bin, interrupt);
      break;
    }
  }
  if (rc != 0) srsort2abort(h, bin);
  return rc == 1 ? SR_RC_STOPPED : rc;
}

}  // extern "C"
