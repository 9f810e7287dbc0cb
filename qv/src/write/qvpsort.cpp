// Index builds through the parallel multi-key sort: qvpxcre fills indexes
// just defined on a table that already holds rows, qvpxapp adds the keys of
// rows just appended.  The sort reads the table once, builds each
// registered index's key records, sorts them on its own threads and hands
// every sorted batch to AddGlobal, which adds it to the index file with the
// sorted add.  Opening, finishing and dropping the index files stay with
// the callers: the files must be open for adding when an entry is called.
//
// Locking: the entries run on the calling request thread.  AddGlobal runs
// on the sort's run threads, one per key, so each index handle's counters
// are changed by one thread at a time.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "daidx.h"
#include "daopn.h"
#include "hs.h"
#include "ixbld.h"
#include "op.h"
#include "pps.h"
#include "qverr.h"
#include "qvgcb.h"
#include "qvixh.h"
#include "qvtbl.h"

namespace {

constexpr uint64_t kDefaultIndexSortSize = 33554432;
constexpr uint32_t kKeySortable = 0x200;  // key flag: the index takes sorted adds
constexpr uint32_t kKeyUnique = 0x1;
constexpr int32_t kKeyFlags = PPS_KRUN | PPS_KNOROW2;  // 0x50

const char* Member(const QV_YOEHDL* yoe, int* len) {
  *len = yoe->memname.len > 0 ? yoe->memname.len : 0;
  return yoe->memname.name;
}

// INDEX_SORTSIZE of the connection, kept in the connection block.
uint64_t IndexSortSize(QVDGCB* gcb) {
  double d = 0;
  uint64_t v = kDefaultIndexSortSize;
  if (gcb->shmoptr && opgetop(gcb->shmoptr, "INDEX_SORTSIZE", &d, nullptr) == 0) {
    if (std::isnan(d) || d <= 0)
      v = 0;  // the sort's own default
    else if (d > 9223372036854775807.0)
      v = (uint64_t)INT64_MAX;
    else
      v = (uint64_t)d;
  }
  gcb->index_sortsize = v;
  return v;
}

int AddGlobal(PPS_PARMS*, PPS_KEYDEF* key, char* recs, int n, int tno) {
  QV_IXHDL* ix = static_cast<QV_IXHDL*>(key->keyid);
  QV_YOEHDL* yoe = ix->yoe;
  IX_FILE_T* f = ix->fp->fp.getfile ? ix->fp->fp.getfile(ix->fp, key->memno) : ix->fp;
  IX_SORTCRE sc;
  memset(&sc, 0, sizeof sc);
  sc.fp = f;
  sc.unique = (ix->kstr->keyflags & kKeyUnique) ? 1 : 0;
  sc.keylen = ix->kstr->length;
  sc.skb = key->skb;
  hs_obsno_t first = 0;
  if (n > 0 && key->obs_offset >= 0) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(recs) + key->obs_offset;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    first = (hs_obsno_t)v;
  }
  int32_t rc = f ? f->fp.srtadd(&sc, recs, first, n) : QV_RC_ASSERT;
  if (rc == 0) {
    ix->numobs += n;
    ix->flags |= QV_IXH_SORTADD;
    return 0;
  }
  int ml = 0;
  const char* m = Member(yoe, &ml);
  hsprint("IXADDSRT failed: Member=%.*s Index=%.*s Reason=%s\n", ml, m, ix->name.len > 0 ? ix->name.len : 0,
          ix->name.name, hsstrer(rc));
  hsprint("PARAMETERS: START_OBS=%lld NREC=%d TNO=%d\n", (long long)first, n, tno);
  ix->rc = rc;
  ix->flags |= QV_IXH_FAILED;  // some of the batch's keys may be in the index
  return rc;
}

// The request common to both entries.
void Parms(QV_YOEHDL* yoe, PPS_PARMS* p, int* interrupt, hs_obsno_t startobs, int32_t numkeys) {
  memset(p, 0, sizeof *p);
  DA_FID* fid = yoe->fid;
  p->fid = fid;
  p->interrupt = interrupt;
  uint64_t mem = IndexSortSize(yoe->gcb);
  p->memsize = (size_t)mem;
  p->numthreads = yoe->wr.ixthreads;
  int64_t io = yoe->rd.iobufsize > yoe->gcb->seqiobufmin ? yoe->rd.iobufsize : yoe->gcb->seqiobufmin;
  int64_t bs = fid->blocksize > 0 ? fid->blocksize : 1;
  io = (io + bs - 1) / bs * bs;
  p->ioblksize = io > INT32_MAX ? (int32_t)(INT32_MAX / bs * bs) : (int32_t)io;
  p->runfp = AddGlobal;
  p->startobs = startobs;
  p->endobs = 0;
  p->numkeys = numkeys;
  if (fid->cdfhdr) p->flags |= PPS_MEMBER;
  // Rows changed or added out of order since the order was recorded.
  if (yoe->flags & QV_YOEF_SORTLOST) p->flags |= PPS_NOSORTED;
}

}  // namespace

extern "C" {

int32_t AddKey(QV_YOEHDL* yoe, PPS* pps, QV_IXHDL* ix) {
  // The index must be open for adding, and take sorted adds.
  if (!ix || !ix->fp || !ix->kstr || !(ix->kstr->keyflags & kKeySortable)) return QV_ASSERT();
  int32_t rc = pps->mtptr->ppsaddkey(pps, kKeyFlags, ix->kstr->nvar, ix->kstr->nvar0, ix);
  if (rc < 0) {
    int ml = 0;
    const char* m = Member(yoe, &ml);
    hsprint("PPSADDKEY failed: Member=%.*s Index=%.*s Reason=%s\n", ml, m, ix->name.len > 0 ? ix->name.len : 0,
            ix->name.name, hsstrer(rc));
    return rc;
  }
  return 0;
}

int32_t qvpxcre(QV_YOEHDL* yoe, QV_IXHDL* ix) {
  if (!yoe || !yoe->fid || !yoe->fid->xoehdr) return QV_ASSERT();
  if (yoe->fid->xoehdr->numobs == 0) return 0;
  // Without a handle: the registered indexes that wait for the sort.  The
  // others registered beside them (segmented B-trees, or indexes the client
  // asked to have scanned) are left to the caller's scan of the table.
  auto waits = [](const QV_IXHDL* h) {
    return (h->flags & (QV_IXH_ASYNC | QV_IXH_SORTBUILD)) == (QV_IXH_ASYNC | QV_IXH_SORTBUILD);
  };
  int32_t numkeys = 1;
  if (!ix) {
    numkeys = 0;
    for (QV_LIST* l = yoe->wr.ixs.next; l && l != &yoe->wr.ixs; l = l->next)
      if (waits(reinterpret_cast<QV_IXHDL*>(l))) ++numkeys;
    if (numkeys == 0) return 0;
  }
  PPS_PARMS p;
  Parms(yoe, &p, &yoe->gcb->interrupt, 1, numkeys);
  PPS* pps = nullptr;
  int32_t rc = ppsinit(&p, &pps);
  if (rc < 0) return rc;
  if (ix) {
    rc = AddKey(yoe, pps, ix);
  } else {
    for (QV_LIST* l = yoe->wr.ixs.next; l && l != &yoe->wr.ixs && rc >= 0; l = l->next) {
      QV_IXHDL* h = reinterpret_cast<QV_IXHDL*>(l);
      if (waits(h)) rc = AddKey(yoe, pps, h);
    }
  }
  if (rc >= 0) {
    rc = pps->mtptr->ppssort(pps);
    if (rc < 0) {
      int ml = 0;
      const char* m = Member(yoe, &ml);
      hsprint("qvpxcre: PPSSORT failed for Member=%.*s Reason=%s\n", ml, m, hsstrer(rc));
    } else {
      rc = 0;
    }
  }
  pps->mtptr->ppsterm(pps);
  return rc;
}

int32_t qvpxapp(QV_YOEHDL* yoe, hs_obsno_t firstobs, int32_t flags) {
  if (!yoe || !yoe->fid || !yoe->fid->xoehdr) return QV_ASSERT();
  int32_t numkeys = yoe->fid->xoehdr->nindexes;
  if (flags & 0x2) numkeys -= yoe->wr.numunique;
  if (numkeys < 0) numkeys = 0;
  PPS_PARMS p;
  Parms(yoe, &p, &yoe->dp.interrupt, firstobs, numkeys);
  PPS* pps = nullptr;
  int32_t rc = ppsinit(&p, &pps);
  if (rc < 0) return rc;
  int32_t added = 0;
  for (QV_LIST* l = yoe->wr.ixs.next; l && l != &yoe->wr.ixs && rc >= 0; l = l->next) {
    QV_IXHDL* h = reinterpret_cast<QV_IXHDL*>(l);
    if ((flags & 0x2) && h->kstr && (h->kstr->keyflags & kKeyUnique)) continue;
    // An index waiting for the deferred build gets every row of the table,
    // the appended ones included, from that build: added here as well, its
    // rows would reach it twice.
    if (h->flags & QV_IXH_ASYNC) continue;
    rc = AddKey(yoe, pps, h);
    if (rc >= 0) ++added;
  }
  // Nothing left to add to (every index unique and left out): no sort,
  // which would refuse a request without keys.
  if (rc >= 0 && added > 0) {
    rc = pps->mtptr->ppssort(pps);
    if (rc < 0) {
      int ml = 0;
      const char* m = Member(yoe, &ml);
      hsprint("PPSSORT failed: Member=%.*s Reason=%s\n", ml, m, hsstrer(rc));
    }
  }
  pps->mtptr->ppsterm(pps);
  yoe->dp.interrupt = 0;
  return rc < 0 ? rc : 0;
}

}  // extern "C"
