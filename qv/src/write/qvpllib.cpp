// The parallel loader's handle: creation (plinit, plinit2), the operation
// table of the plain loader, the finish of the index files the loader opened
// itself, and the option lookups of the loader.
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dacl.h"
#include "hs.h"
#include "ixbld.h"
#include "op.h"
#include "qvplint.h"

using namespace qvpl;

namespace qvpllib {

constexpr const char* kSrc = "pllib";
constexpr uint32_t kClusterFlag = 0x80;  // table header flag: a cluster
constexpr uint32_t kPartitionByValue = 5;  // cluster kind in the definition's low byte

static PL_PLCB* Plcb(PL_HANDLE* h) { return reinterpret_cast<PL_PLCB*>(h); }
static_assert(offsetof(PL_PLCB, mt) == 0, "a handle's first word is its operation table");

// Finishes (or, with abort, abandons) every index file still held, storing
// the statistics of each finished index in the table: the last failure, 0
// with abort.
int32_t FinishIndexes(DA_FID* fid, int abort, int32_t numindex, PERIX* ixvec, const char* tag,
                      const U_SNAME& memname) {
  int32_t result = 0;
  for (int32_t i = 0; i < numindex; i++) {
    PERIX* ix = &ixvec[i];
    if (!ix->fp) continue;
    IX_FILE_T* f = ix->fp;
    ix->fp = nullptr;
    if (abort) {
      f->fp.abort(f);
      continue;
    }
    size_t klen = ix->kstr->length > 0 ? (size_t)ix->kstr->length : 1;
    char* keys = static_cast<char*>(calloc(2, klen));
    if (!keys) {
      f->fp.abort(f);
      ix->rc = result = PL_RC_NOMEM;
      continue;
    }
    DA_KEYSTAT ks = ix->kstr->keystat;
    ks.minval = keys;
    ks.maxval = keys + klen;
    int32_t rc = f->fp.finish(f, fid->xoehdr->numobs, &ks);
    ix->rc = rc;
    if (rc != 0) {
      hsprint("PLLIB: %s: IXFINISH failed: Member=%.*s Index=%.*s Reason=%s\n", tag,
              NameLen(memname), memname.name, NameLen(ix->ixname), ix->ixname.name, hsstrer(rc));
      result = rc;
    } else {
      rc = fid->head.mt.setkeystat(fid, &ix->ixname, &ks);
      if (rc != 0) {
        hsprint("PLLIB: %s: DASETKEYSTAT failed: Member=%.*s Index=%.*s Reason=%s\n", tag,
                NameLen(memname), memname.name, NameLen(ix->ixname), ix->ixname.name,
                hsstrer(rc));
        result = rc;
      }
    }
    free(keys);
  }
  return result;
}

static int32_t PlTerm(PL_HANDLE* h, int abort);
static int32_t PlStop(PL_HANDLE* h);

static int32_t PlStart(PL_HANDLE* h) {
  PL_PLCB* p = Plcb(h);
  if (p->running) return PL_RC_BADPARM;
  int e;
  if (p->numindex > 0) {
    p->ntcb = std::max(p->numthread, p->numindex);
    p->tcbvec = static_cast<PLTCB*>(calloc((size_t)p->ntcb, sizeof(PLTCB)));
    if (!p->tcbvec) return PL_RC_NOMEM;
    e = pthread_create(&p->stid, nullptr, Scheduler, p);
    if (e != 0) {
      hsprint("PLLIB: Scheduler thread startup failed: errno=%d\n", e);
      return PL_RC_THREAD;
    }
  } else {
    e = pthread_create(&p->stid, nullptr, DataSaver, p);
    if (e != 0) {
      hsprint("PLLIB: DataSaver thread startup failed: errno=%d\n", e);
      return PL_RC_THREAD;
    }
  }
  p->stidset = 1;
  // Running from here on, so that stop and term join the thread whatever
  // happens next.
  p->running = 1;
  return WaitFreeBuffer(p, &p->curFill);
}

static int32_t PlAdd(PL_HANDLE* h, const void* rows, int nrows) {
  PL_PLCB* p = Plcb(h);
  int32_t rc = Rc(p);
  if (rc != 0) return rc;
  if (!p->running || nrows < 0 || (nrows > 0 && !rows)) return PL_RC_BADPARM;
  const char* src = static_cast<const char*>(rows);
  int64_t obslen = p->xoehdr->obslen;
  while (nrows > 0) {
    if (!p->curFill && (rc = WaitFreeBuffer(p, &p->curFill)) != 0) return rc;
    ROWBUF* b = p->curFill;
    int32_t k = std::min(nrows, p->rowsperbuf - b->nrows);
    memcpy(b->buf + b->offset, src, (size_t)(k * obslen));
    b->nrows += k;
    b->offset += (int32_t)(k * obslen);
    src += k * obslen;
    nrows -= k;
    if (b->nrows >= p->rowsperbuf) {
      PostFullBuffer(p, b);
      p->curFill = nullptr;
      if ((rc = WaitFreeBuffer(p, &p->curFill)) != 0) return rc;
    }
  }
  return 0;
}

static int32_t PlGbuf(PL_HANDLE* h, void** buf, int* size) {
  PL_PLCB* p = Plcb(h);
  int32_t rc = Rc(p);
  if (rc != 0) return rc;
  if (!p->running || !buf || !size) return PL_RC_BADPARM;
  if (!p->curFill && (rc = WaitFreeBuffer(p, &p->curFill)) != 0) return rc;
  *buf = p->curFill->buf + p->curFill->offset;
  *size = p->bufsize - p->curFill->offset;
  return 0;
}

static int32_t PlEbuf(PL_HANDLE* h, int bytes) {
  PL_PLCB* p = Plcb(h);
  int32_t rc = Rc(p);
  if (rc != 0) return rc;
  ROWBUF* b = p->curFill;
  int32_t obslen = p->xoehdr->obslen;
  if (!b) {
    hsprint("Assertion failed at %s/%d\n", kSrc, __LINE__);
    return PL_RC_BADPARM;
  }
  if (bytes < 0 || bytes % obslen != 0) {
    hsprint("Assertion failed at %s/%d\n", kSrc, __LINE__);
    return PL_RC_BADPARM;
  }
  if (bytes > p->bufsize - b->offset) {
    hsprint("Assertion failed at %s/%d\n", kSrc, __LINE__);
    return PL_RC_BADPARM;
  }
  b->nrows += bytes / obslen;
  b->offset += bytes;
  p->curFill = nullptr;
  // A buffer without rows has nothing to write.
  if (b->nrows > 0)
    PostFullBuffer(p, b);
  else
    PostFreeBuffer(p, b);
  return 0;
}

static int32_t PlStop(PL_HANDLE* h) {
  PL_PLCB* p = Plcb(h);
  if (!p->running) return Rc(p);
  if (p->curFill) {
    if (p->curFill->nrows > 0)
      PostFullBuffer(p, p->curFill);
    else
      PostFreeBuffer(p, p->curFill);
    p->curFill = nullptr;
  }
  if (Rc(p) == 0) {
    ROWBUF* e = nullptr;
    if (WaitFreeBuffer(p, &e) == 0) {
      e->nrows = -1;
      PostFullBuffer(p, e);
    }
  }
  if (p->stidset) {
    pthread_join(p->stid, nullptr);
    p->stidset = 0;
  }
  p->running = 0;
  return Rc(p);
}

static void PlInfo(PL_HANDLE* h, PL_INFO* info) {
  PL_PLCB* p = Plcb(h);
  memset(info, 0, sizeof *info);
  info->numrows = p->xoehdr->numobs;
  info->numcols = p->xoehdr->nvar;
  info->numindex = p->numindex;
  info->numbuf = p->numbuf;
  info->numused = p->numbuf - p->freeUnused.load(std::memory_order_relaxed);
  info->numpassed = p->totalBufs.load(std::memory_order_relaxed);
  info->freewaits = p->freeWaitsTotal.load(std::memory_order_relaxed);
  info->fullwaits = p->fullWaitsTotal.load(std::memory_order_relaxed);
  info->ixconcur = p->ixconcur;
  info->bufsize = p->bufsize;
  info->rowsperbuf = p->rowsperbuf;
}

const PLCBMT kPlcbMt = {PlTerm, PlAdd, PlStart, PlStop, PlInfo, PlGbuf, PlEbuf};

static int32_t PlTerm(PL_HANDLE* h, int abort) {
  PL_PLCB* p = Plcb(h);
  if (p->running) {
    // The rows of the buffer being filled are discarded; the buffer goes
    // back to the free queue, where stop may need it for the end buffer.
    if (p->curFill) {
      PostFreeBuffer(p, p->curFill);
      p->curFill = nullptr;
    }
    PlStop(h);
    p->running = 0;
  }
  free(p->tcbvec);
  p->tcbvec = nullptr;
  int32_t ixrc = 0;
  if (p->ixvec) {
    // A failed load leaves indexes that lack keys of written rows (or hold
    // keys of rows the producer may take back): their files are abandoned,
    // which leaves them marked for repair, never finished as covering the
    // table's rows.
    if (p->itype == 1)
      ixrc = FinishIndexes(p->fid, abort || Rc(p) != 0, p->numindex, p->ixvec, "plterm", p->memname);
    for (int32_t i = 0; i < p->numindex; i++) CleanIndex(p, &p->ixvec[i]);
    free(p->ixvec);
    p->ixvec = nullptr;
  }
  int32_t iocbrc = 0;
  if (p->iocb) {
    iocbrc = p->iocb->mt.freeiocb(p->iocb);
    p->iocb = nullptr;
  }
  FreeBuffers(p);
  delete p;
  return iocbrc < 0 ? iocbrc : ixrc;
}

// The plain loader over `parms` with index files opened by the loader
// (type 1) or by the caller (type 2).
int32_t InitPLCB(int32_t type, PL_PARMS* parms, PL_HANDLE** out) {
  *out = nullptr;
  PL_PLCB* p = new (std::nothrow) PL_PLCB();
  if (!p) return PL_RC_NOMEM;
  DA_FID* fid = parms->dafid;
  p->mt = &kPlcbMt;
  p->itype = type;
  p->numthread = parms->numthreads;
  p->ixthreads = parms->ixthreads > 0 ? parms->ixthreads : 1;
  int32_t nl = std::clamp(parms->namelen, 0, U_SNAMELEN);
  memset(&p->memname, ' ', sizeof p->memname);
  p->memname.len = (int16_t)nl;
  if (nl > 0 && parms->memname) memcpy(p->memname.name, parms->memname, (size_t)nl);
  p->interrupt = parms->interrupt;
  p->fid = fid;
  p->lib = fid->lib;
  p->xoehdr = fid->xoehdr;
  p->numindex = p->xoehdr->nindexes;
  p->start_nobs = p->xoehdr->numobs;
  if (parms->flags & PL_HEAPSORT)
    p->sortType = SR_HEAPSORT;
  else if (parms->flags & PL_QUICKSORT)
    p->sortType = SR_QUICKSORT;
  else
    p->sortType = (sr_stype_t)GetSortType();

  int32_t rc = 0;
  do {
    if (type != 1 && type != 2) {
      rc = PL_RC_BADPARM;
      break;
    }
    // Without a worker a table with indexes would never be written.
    if (p->numindex > 0 && p->numthread < 1) {
      rc = PL_RC_BADPARM;
      break;
    }
    if ((rc = fid->head.mt.getiocb(fid, 0x15, &p->iocb)) < 0) break;
    rc = 0;
    if (p->numindex > 0) {
      p->ixvec = static_cast<PERIX*>(calloc((size_t)p->numindex, sizeof(PERIX)));
      if (!p->ixvec) {
        rc = PL_RC_NOMEM;
        break;
      }
      for (int32_t i = 0; i < p->numindex && rc == 0; i++) {
        PERIX* ix = &p->ixvec[i];
        if (type == 1) {
          ix->ixname = fid->allindexes[i];
          rc = fid->head.mt.queryicb(fid, &ix->ixname, &ix->kstr);
          if (rc == 0 && !ix->kstr) rc = PL_RC_BADPARM;
        } else {
          ix->fp = parms->ixfvec[i].ixfp;
          ix->kstr = parms->ixfvec[i].ixkstr;
          if (!ix->fp || !ix->kstr || !ix->kstr->name)
            rc = PL_RC_BADPARM;
          else
            ix->ixname = *ix->kstr->name;
        }
        // Every index must take part in the key sort: one that does not
        // would get no bin, and its keys would be lost.
        if (rc == 0 && !(ix->kstr->keyflags & PL_KF_SORTED)) rc = PL_RC_BADPARM;
        if (rc == 0) ix->part = 1;
      }
      if (rc != 0) break;
      // The index files are opened before the bins are sized: an index's key
      // builder may be made by the open.
      for (int32_t i = 0; i < p->numindex && type == 1; i++) {
        PERIX* ix = &p->ixvec[i];
        rc = ixappnd(fid, &ix->ixname, 0, reinterpret_cast<ix_intr_t*>(p->interrupt), p->ixthreads,
                     &ix->fp);
        if (rc < 0) break;
        rc = 0;
      }
      if (rc != 0) break;
      for (int32_t i = 0; i < p->numindex; i++) {
        PERIX* ix = &p->ixvec[i];
        ix->skb = ix->kstr->skb ? ix->kstr->skb : (ix->fp->ix_private ? ix->fp->ix_private->skbp : nullptr);
        if (!ix->skb || !ix->skb->mt.makekey) rc = PL_RC_BADPARM;
      }
      if (rc != 0) break;
    }
    if ((rc = InitBuffers(p, parms)) != 0) break;
    p->iobvec[0].bufptr = p->bufmem;
    p->iobvec[0].obsvec = nullptr;
    p->iobvec[0].numobs = 0;
    p->iobvec[0].locator = -1;
    if ((rc = p->iocb->mt.setbuf(p->iocb, p->iobvec, p->bufsize)) < 0) break;
    if ((rc = p->iocb->mt.setloc(p->iocb, p->xoehdr->numobs + 1)) < 0) break;
    rc = 0;
    p->maxsteps = p->numindex + 1;
    p->numthread = std::min(p->numthread, p->maxsteps);
  } while (false);
  if (rc != 0) {
    PlTerm(reinterpret_cast<PL_HANDLE*>(p), 1);
    return rc;
  }
  *out = reinterpret_cast<PL_HANDLE*>(p);
  return 0;
}

}  // namespace qvpllib

namespace qvpl {

// A leading part of "QUICKSORT" names quick sort; an empty value names
// nothing, as if the option were not set.
int32_t SortTypeFor(const char* value, int32_t len) {
  if (!value || len < 1 || len > (int32_t)strlen("QUICKSORT")) return SR_HEAPSORT;
  return memcmp(value, "QUICKSORT", (size_t)len) == 0 ? SR_QUICKSORT : SR_HEAPSORT;
}

}  // namespace qvpl

namespace qvpllib {

// The loader for `parms`: the value-partitioned one for a cluster
// partitioned by value, else the plain one.
static int32_t MakeLoader(int32_t type, PL_PARMS* parms, PL_HANDLE** out) {
  DA_FID* fid = parms->dafid;
  if (!fid || !fid->xoehdr || !out) return PL_RC_BADPARM;
  if ((fid->xoehdr->flags & kClusterFlag) && fid->cdfhdr &&
      (fid->cdfhdr->flags & 0xFF) == kPartitionByValue)
    return InitPVCB(type, parms, out);
  return InitPLCB(type, parms, out);
}

// The creation parameters of plinit and plinit2; the memory caps are left
// to the options.
static PL_PARMS Parms(int flags, const char* memname, int namelen, DA_FID* fid, PL_IX* ixvec, int numbuf, int addsize,
                      int numthreads, int ixthreads, int* interrupt) {
  PL_PARMS parms;
  memset(&parms, 0, sizeof parms);
  parms.flags = flags;
  parms.memname = memname;
  parms.namelen = namelen;
  parms.dafid = fid;
  parms.ixfvec = ixvec;
  parms.numbuf = numbuf;
  parms.addsize = addsize;
  parms.numthreads = numthreads;
  parms.ixthreads = ixthreads;
  parms.interrupt = interrupt;
  return parms;
}

}  // namespace qvpllib

using namespace qvpllib;

extern "C" {

int32_t plinit(int flags, const char* memname, int namelen, DA_FID* fid, int numbuf, int addsize,
               int numthreads, int* interrupt, PL_HANDLE** handle) {
  PL_PARMS parms = Parms(flags, memname, namelen, fid, nullptr, numbuf, addsize, numthreads, 1, interrupt);
  PL_HANDLE* h = nullptr;
  int32_t rc = MakeLoader(1, &parms, &h);
  if (handle) *handle = rc == 0 ? h : nullptr;
  return rc;
}

int32_t plinit2(int flags, const char* memname, int namelen, DA_FID* fid, PL_IX* ixvec, int numbuf,
                int addsize, int numthreads, int ixthreads, int* interrupt, PL_HANDLE** handle) {
  if (fid && fid->xoehdr && fid->xoehdr->nindexes > 0 && !ixvec) return PL_RC_BADPARM;
  PL_PARMS parms = Parms(flags, memname, namelen, fid, ixvec, numbuf, addsize, numthreads, ixthreads, interrupt);
  PL_HANDLE* h = nullptr;
  int32_t rc = MakeLoader(2, &parms, &h);
  if (rc == 0 && handle) *handle = h;
  return rc;
}

int32_t GetSortType(void) {
  // Without the option, the process's setting (quick sort only when it
  // names quick sort).
  const int32_t setting = sralgsetting() == SR_QUICKSORT ? SR_QUICKSORT : SR_HEAPSORT;
  char* blk = opgtgbl();
  if (!blk) return setting;
  char w[10];
  int32_t len = 0;
  if (opgetop(blk, "SORT_ALGORITHM", w, &len, (int32_t)sizeof w) != 0) return setting;
  return SortTypeFor(w, len);
}

int32_t GetIntParm(const char* name) {
  int32_t dflt = -1;
  if (strcmp(name, "MAXIOBUF") == 0)
    dflt = 33554432;
  else if (strcmp(name, "APPMAXSEGBIN") == 0)
    dflt = 32;
  char* blk = opgtgbl();
  if (!blk) return dflt;
  int32_t v = 0, len = 0;
  return opgetop(blk, name, &v, &len) == 0 ? v : dflt;
}

double GetDblParm(const char* name) {
  double dflt = strcmp(name, "INDEX_SORTSIZE") == 0 ? 33554432.0 : -1.0;
  char* blk = opgtgbl();
  if (!blk) return dflt;
  double v = 0;
  int32_t len = 0;
  return opgetop(blk, name, &v, &len) == 0 ? v : dflt;
}

}  // extern "C"
