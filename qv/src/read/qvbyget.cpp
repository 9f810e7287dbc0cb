// BY and grouped delivery: the BY read through an index walk (qvsbygt);
// the per-thread sorts of a parallel BY read (InitBy, SendSort, EndSort)
// and their merge and delivery (FinishBy); the grouped read's sender
// (GroupByHook) and the delivery of its groups (FinishGroupBy,
// SendGroupBy).  See qvget.h.
//
// Threads: each evaluation thread owns its sort (its thread block's srp)
// and adds to it without locking; the merge and the group delivery run on
// the read thread after every evaluation thread has been joined.
#include <fenv.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "by.h"
#include "hs.h"
#include "hscheck.h"
#include "qverr.h"
#include "qvget.h"
#include "qvtbl.h"
#include "sr.h"
#include "whgs.h"

namespace {
constexpr int32_t kIosByIndex = 0x8;

bool Interrupted(QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->dp.interrupt, __ATOMIC_SEQ_CST) != 0; }

// A delivery block of the read thread: a send buffer of obsperbuf rows of
// comobslen bytes (with row numbers when obsno) and the wire or tunnel
// sender.  It shares the data path, which stays open for the end-of-data
// mark; the maker frees it with FreeCallBlk.
int32_t Delivery(QV_YOEHDL* yoe, int32_t obsperbuf, int32_t comobslen, bool obsno, QV_CP** out) {
  *out = nullptr;
  QV_CP* cp = static_cast<QV_CP*>(calloc(1, sizeof(QV_CP)));
  if (!cp) return QV_RC_NOMEM;
  hslinit(&cp->list);
  cp->yoe = yoe;
  cp->tid = gettid();
  cp->flags = QV_CP_KEEP | QV_CP_SHARED | (obsno ? QV_CP_OBSNO : 0);
  cp->obsperbuf = obsperbuf > 0 ? obsperbuf : 1;
  cp->comobslen = comobslen > 0 ? comobslen : 1;
  cp->comsize = cp->obsperbuf * cp->comobslen;
  yoe->rd.syncerr = 0;
  if (yoe->flags & QV_YOE_TUNNEL) {
    cp->sendblock = SendTunnel;
  } else if (yoe->dp.wircompfp) {
    cp->flags |= QV_CP_SOCKET | QV_CP_COMPRESS;
    cp->sendblock = SendCompressed;
  } else {
    cp->flags |= QV_CP_SOCKET;
    cp->sendblock = SendUncompressed;
  }
  size_t total = (size_t)cp->comsize * ((cp->flags & QV_CP_COMPRESS) ? 2 : 1);
  cp->workbuf = static_cast<unsigned char*>(calloc(1, total));
  if (!cp->workbuf) {
    free(cp);
    return QV_RC_NOMEM;
  }
  cp->combuf = cp->workbuf;
  if (cp->flags & QV_CP_COMPRESS) cp->compressbuf = cp->combuf + cp->comsize;
  if (yoe->flags & QV_YOE_TUNNEL) {
    if (pthread_cond_init(&cp->bufferEmpty, nullptr) != 0) {
      free(cp->workbuf);
      free(cp);
      return QV_RC_CONDFAIL;
    }
    cp->flags |= QV_CP_TUNNEL;
  }
  cp->flags |= QV_CP_ACTIVE;
  *out = cp;
  return 0;
}

void EndDelivery(QV_CP* cp) {
  cp->flags &= ~QV_CP_ACTIVE;
  FreeCallBlk(cp);
}

// Appends one row to a delivery block, sending the buffer when full; a
// row shorter than the block's rows is padded with zero bytes.
int32_t Put(QV_CP* cp, const void* obsno, const void* data, int32_t len) {
  unsigned char* at = cp->combuf + cp->comoffset;
  int32_t room = cp->comobslen;
  if (obsno) {
    memcpy(at, obsno, 8);
    at += 8;
    room -= 8;
  }
  if (len > room) len = room;
  memcpy(at, data, (size_t)len);
  if (len < room) memset(at + len, 0, (size_t)(room - len));
  cp->comoffset += cp->comobslen;
  if (++cp->numobs >= cp->obsperbuf) return cp->sendblock(cp);
  return 0;
}

int32_t SortMemory(QV_YOEHDL* yoe) {
  int64_t mem = yoe->rd.sortsize > 0 ? yoe->rd.sortsize : (int64_t)srmemsize();
  return mem > INT32_MAX ? INT32_MAX : (int32_t)mem;
}

}  // namespace

extern "C" {

void qvsbygt(QV_YOEHDL* yoe) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  QV_BYCTX* bp = yoe->byctx;
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, QV_CP_CURSOR | QV_CP_RANDOM | QV_CP_RAW, &cp);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    return;
  }
  qviosset(yoe, kIosByIndex);
  if (!bp || !bp->ix_used) {
    HS_ASSERT_LOG();
    rc = QV_RC_ASSERT;
  } else {
    BY_CBPARMS_T cb{};
    cb.options = bp->byoptions;
    cb.cb = ByObsCluster;
    cb.obsno = cp->obsvec;
    cb.n = cp->obsperbuf;
    cb.trntbl = yoe->wire.xlatetab;
    cb.cbdata = cp;
    cb.first_obs = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
    cb.last_obs = yoe->rd.lastobs != 0 ? yoe->rd.lastobs : yoe->fid->xoehdr->numobs;
    cb.interrupt = &yoe->dp.interrupt;
    rc = by_first_aux_index(yoe->fid, bp->keystr_used, bp->nix_used, bp->ix_used, &cb);
    // The walk stops quietly on a stop: the read is then not complete.
    if (rc == 0 && Interrupted(yoe)) rc = QV_RC_ABANDONED;
    if (rc == 0) rc = SendLast(cp);
  }
  cp->flags &= ~QV_CP_ACTIVE;
  qviosclr(yoe, kIosByIndex);
  yoe->dp.dprc = rc;
}

int32_t MapKeptColumns(QV_YOEHDL* yoe, QV_BYCTX* bp) {
  const QV_KVCTX* kv = yoe->kvctx;
  if (!kv) return 0;
  for (int32_t i = 0; i < bp->nvar; ++i) {
    const int32_t col = bp->nvar0[i] < 0 ? -bp->nvar0[i] : bp->nvar0[i];
    int32_t j = 0;
    while (j < kv->nvar && kv->kvec[j].nvar0 != col) ++j;
    if (j >= kv->nvar) {
      return DA_ASSERT();
    }
    bp->keepx[i] = j;
  }
  yoe->dp.dpobslen = kv->obslen;
  return 0;
}

// The room of all the threads' sorts for sorted bins kept in memory as
// runs: the table's sort size when set, else the parallel sort's room
// (srallmem).  Without it a read whose rows outgrew one bin of a thread
// wrote every bin out and read it back, however little of the memory the
// rows took.
size_t ByKeepMemory(QV_YOEHDL* yoe) {
  if (yoe->rd.sortsize > 0) return (size_t)yoe->rd.sortsize;
  return srallmem();
}

int32_t InitBy(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  int32_t rc = MapKeptColumns(yoe, bp);
  if (rc != 0) return rc;
  qvfrbys(bp);  // what an earlier read left
  if (bp->skb.mt.destroy) bp->skb.mt.destroy(&bp->skb);
  rc = qvbyskbinit(yoe, bp);
  if (rc != 0) return rc;
  const int32_t reclen = bp->skb.info.reclen > 0 ? bp->skb.info.reclen : 1;
  const int32_t nthreads = yoe->wh.tsctx.nthreads > 0 ? yoe->wh.tsctx.nthreads : 1;
  int64_t mem = SortMemory(yoe) / nthreads;
  if (mem < reclen) mem = reclen;
  const size_t keep = ByKeepMemory(yoe) / (size_t)nthreads;
  SR_PARMS* p = &bp->sr_parms;
  p->mem_size = (size_t)mem;
  p->interrupt = &yoe->dp.interrupt;
  p->skb = &bp->skb;
  int64_t recs = mem / reclen;
  if (recs > yoe->dp.wirblkfac) recs = yoe->dp.wirblkfac > 0 ? yoe->dp.wirblkfac : 1;
  p->merge_size = srgetmergesize(p, (int)recs);
  // The list of sorts: a head holding the count, then one node per thread
  // in thread order (each node its own allocation, as the release expects).
  sr_sfile_t* head = static_cast<sr_sfile_t*>(calloc(1, sizeof(sr_sfile_t)));
  if (!head) return QV_RC_NOMEM;
  head->fd = reinterpret_cast<void*>((intptr_t)nthreads);
  bp->sr_head = head;
  sr_sfile_t* tail = head;
  for (int32_t i = 0; i < nthreads; ++i) {
    sr_sfile_t* node = static_cast<sr_sfile_t*>(calloc(1, sizeof(sr_sfile_t)));
    if (!node) return QV_RC_NOMEM;
    tail->next = node;
    tail = node;
    srranplace(p);
    SR_CTX* srp = nullptr;
    rc = sropen(p, &srp);
    if (rc != 0) return rc;
    srp->keepcap = keep;
    node->fd = srp;
    yoe->wh.tsctx.tpbvec[i].srp = srp;
  }
  // A shorter list than the threads would leave thread blocks pointing at
  // nothing: the count word must match the nodes for the merge.
  return 0;
}

int32_t SendSort(QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  SKB_KEY* skb = &yoe->byctx->skb;
  SR_CTX* srp = static_cast<SR_CTX*>(cp->tpb ? cp->tpb->srp : nullptr);
  if (!srp) return QV_ASSERT();
  const int32_t reclen = skb->info.reclen;
  int32_t rc = 0;
  for (int32_t at = 0; at < cp->numobs && rc == 0;) {
    char* bin = nullptr;
    int room = 0;
    SR_PARMS* pb = nullptr;
    rc = sraddbin(srp, &bin, &room, &pb);
    if (rc != 0) break;
    int32_t n = cp->numobs - at < room ? cp->numobs - at : room;
    if (n < 1) {
      rc = QV_ASSERT();
      break;
    }
    memset(bin, 0, (size_t)n * (size_t)reclen);
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char* row = cp->combuf + (size_t)(at + i) * (size_t)cp->comobslen;
      hs_obsno_t obsno = 0;
      memcpy(&obsno, row, 8);
      int nkey = 0, missing = 0;
      rc = skb->mt.makekey(skb, row + 8, obsno, bin + (size_t)i * (size_t)reclen, &nkey, &missing);
      if (rc != 0) break;
      if (nkey != 1) HS_ASSERT_LOG();
    }
    if (rc != 0) break;
    rc = srendbin(srp, n);
    at += n;
  }
  cp->numobs = 0;
  cp->comoffset = 0;
  return rc;
}

int32_t EndSort(QV_CP* cp) {
  SR_CTX* srp = static_cast<SR_CTX*>(cp->tpb ? cp->tpb->srp : nullptr);
  return srp ? srflush(srp, 0) : QV_ASSERT();
}

// The merge across the threads' sorts, over those that hold records, in
// thread order (equal keys come in the order of their threads, as over
// every sort): a thread without rows would only add a leaf, and with it
// a level of the tree that every record climbs.  Null when it cannot be
// set up.
static TREEHEAD* MergeFilled(QV_BYCTX* bp) {
  size_t count = 0;
  for (sr_sfile_t* n = bp->sr_head->next; n; n = n->next)
    if (n->fd && srgetnrecs(static_cast<SR_CTX*>(n->fd)) > 0) ++count;
  sr_sfile_t* head = sr_init_flist();
  SR_CTX** filled = static_cast<SR_CTX**>(malloc((count > 0 ? count : 1) * sizeof(SR_CTX*)));
  TREEHEAD* th = nullptr;
  if (head && filled) {
    size_t k = 0;
    for (sr_sfile_t* n = bp->sr_head->next; n && k < count; n = n->next)
      if (n->fd && srgetnrecs(static_cast<SR_CTX*>(n->fd)) > 0) filled[k++] = static_cast<SR_CTX*>(n->fd);
    // The list takes new nodes at its front: the sorts go in last to first.
    bool ok = k == count;
    for (size_t i = k; i-- > 0 && ok;) ok = srgfil(head, filled[i]) == 0;
    if (ok) th = sor_init_merge(&bp->sr_parms, head, srnextrec);
  }
  free(filled);
  // The merge keeps the sorts in its leaves, not the list's nodes.
  if (head) {
    for (sr_sfile_t* n = head->next; n;) {
      sr_sfile_t* next = n->next;
      free(n);
      n = next;
    }
    free(head);
  }
  return th;
}

int32_t FinishBy(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  if (!bp->sr_head) return 0;
  SR_CTX* only = nullptr;
  int32_t filled = 0;
  for (sr_sfile_t* n = bp->sr_head->next; n; n = n->next) {
    SR_CTX* srp = static_cast<SR_CTX*>(n->fd);
    if (!srp) continue;
    int32_t rc = srfinish(srp);
    if (rc != 0) return rc;
    if (srgetnrecs(srp) > 0) {
      ++filled;
      only = srp;
    }
  }
  // Each thread's runs are merged by a merge thread of its own: all of them
  // start now and fill their first buffers side by side, rather than one
  // after another as the merge across the threads first asks each.
  if (filled > 1) {
    for (sr_sfile_t* n = bp->sr_head->next; n; n = n->next) {
      SR_CTX* srp = static_cast<SR_CTX*>(n->fd);
      SR_RUNDATA* rd = nullptr;
      sr_runfp_t fp = nullptr;
      if (!srp || srgetnrecs(srp) == 0 || srgetrundata(srp, &rd, &fp) != 0 || fp != sor_read_run_file) continue;
      int32_t rc = sor_start_merge(rd);
      if (rc != 0) return rc;
    }
  }
  if (filled == 0) return 0;
  const SKB_INFO& in = bp->skb.info;
  sr_runfp_t runfp = nullptr;
  void* rundata = nullptr;
  int32_t rc = 0;
  if (filled == 1) {
    SR_RUNDATA* rd = nullptr;
    rc = srgetrundata(only, &rd, &runfp);
    rundata = rd;
  } else {
    const int32_t wbf = yoe->dp.wirblkfac > 0 ? yoe->dp.wirblkfac : 1;
    bp->sr_parms.merge_size = srgetmergesize(&bp->sr_parms, wbf);
    bp->sr_rdata.buf = static_cast<char*>(malloc(bp->sr_parms.merge_size > 0 ? bp->sr_parms.merge_size : 1));
    if (!bp->sr_rdata.buf) return QV_RC_NOMEM;
    bp->sr_rdata.tree = MergeFilled(bp);
    if (!bp->sr_rdata.tree) return SR_RC_MERGE;
    bp->sr_rdata.rec_len = in.reclen;
    bp->sr_rdata.n_recs = (int32_t)(bp->sr_parms.merge_size / (size_t)in.reclen);
    runfp = sor_read_run_file;
    rundata = &bp->sr_rdata;
  }
  if (rc != 0) return rc;
  QV_CP* cp = nullptr;
  rc = Delivery(yoe, yoe->dp.wirblkfac, yoe->dp.dpobslen + 8, true, &cp);
  if (rc != 0) return rc;
  const bool reverse = !(in.creflags & SKB_OBSOUT);
  for (;;) {
    char* loc = nullptr;
    int nrecs = 0;
    int st = runfp(&loc, &nrecs, rundata);
    if (st < 0) {
      rc = st;
      break;
    }
    if (st != 0 || nrecs <= 0) break;
    for (int i = 0; i < nrecs && rc == 0; ++i) {
      if (Interrupted(yoe)) {
        rc = QV_RC_ABANDONED;
        break;
      }
      const char* rec = loc + (size_t)i * (size_t)in.reclen;
      unsigned char obs[8];
      memcpy(obs, rec + in.obs_offset, 8);
      if (reverse)
        for (int b = 0; b < 4; ++b) std::swap(obs[b], obs[7 - b]);
      rc = Put(cp, obs, rec + in.data_offset, yoe->dp.dpobslen);
    }
    if (rc != 0) break;
  }
  if (rc == 0 && cp->numobs > 0) rc = cp->sendblock(cp);
  EndDelivery(cp);
  int32_t frc = qvfrbys(bp);
  return rc != 0 ? rc : frc;
}

int32_t GroupByHook(QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  int32_t rc = whgsaggr(yoe->grpctx->gsh, cp->thrno, reinterpret_cast<const char*>(cp->combuf), cp->comobslen,
                        cp->numobs);
  if (rc != 0) return rc;
  cp->numobs = 0;
  cp->comoffset = 0;
  return 0;
}

int32_t FinishGroupBy(QV_YOEHDL* yoe) {
  QV_GRPCTX* gp = yoe->grpctx;
  const int32_t reclen = gp->reclen > 0 ? gp->reclen : 1;
  const int32_t blkfac = gp->blkfac > 0 ? gp->blkfac : (gp->blksize > 0 ? gp->blksize / reclen : 1);
  QV_CP* cp = nullptr;
  int32_t rc = Delivery(yoe, blkfac, reclen, false, &cp);
  if (rc != 0) return rc;
  rc = whgsgetr(gp->gsh, SendGroupBy, cp);
  if (rc == 0 && cp->numobs > 0) rc = cp->sendblock(cp);
  EndDelivery(cp);
  return rc;
}

int SendGroupBy(void* rows, int nrows, SR_PARMS* parms, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  const int32_t aux = parms->aux_size > 0 ? parms->aux_size : 0;
  const size_t stride = (size_t)parms->key_size + (size_t)aux;
  const char* rec = static_cast<const char*>(rows);
  // Never more than the record holds past its key.
  const int32_t len = cp->comobslen < aux ? cp->comobslen : aux;
  for (int i = 0; i < nrows; ++i) {
    int32_t rc = Put(cp, nullptr, rec + (size_t)i * stride + parms->key_size, len);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
