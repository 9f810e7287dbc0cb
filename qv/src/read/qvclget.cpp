// BY reads of cluster tables that need no sort of the whole selection: the
// checks that let qvgetstart choose them (member ranges that pay off,
// members stored sorted by the BY columns); the member-range read qvswpbv,
// which reads the members one after another in the order of their value
// ranges, each by the evaluation threads (EvalPBV) and sorted on its own
// unless its rows need no sort; and the merge read qvclbyget, which merges
// the members straight from storage through the run merge of the sort
// library, one member reader (QV_CLSFILE) per member, checking as it goes
// that every member really is in BY order.  See qvget.h.
//
// Threads: the checks run on the client thread inside qvgetstart; the
// reads on the table's read thread.  The member-range read runs the
// evaluation threads of one member at a time: the next member starts only
// after all threads of the previous one have joined and its rows were
// merged and sent, so that BY order holds across members.  When the run merge has a merge
// thread, the member readers run on it once the merge started: they touch
// only their own reader and cursor, the key builder (read only) and the
// table's transcoder, which nothing else uses during the merge.
#include <endian.h>

#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "darc.h"
#include "datbl.h"
#include "hs.h"
#include "hscheck.h"
#include "qvcols.h"
#include "qvdsc.h"
#include "qverr.h"
#include "qvget.h"
#include "qvtbl.h"
#include "sr.h"
#include "wg.h"
#include "wh.h"
#include "xg.h"

namespace {

constexpr int32_t kSortUnchecked = 0x2;  // sort information: the member's order is not checked
constexpr int32_t kCursorSeq = 0x15;     // buffered, sequential, by row number
constexpr int32_t kIosParallel = 0x4;    // iostate: evaluation threads read
constexpr int32_t kMemberDiscrete = 0x1; // member flag of the ranges: its rows need no sort

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

void PevalHook(void* p) { FreePeval(static_cast<QV_YOEHDL*>(p)); }

bool Interrupted(QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->dp.interrupt, __ATOMIC_SEQ_CST) != 0; }

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid && fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

void FreeRanges(QV_BYCTX* bp) {
  if (bp->byrmh) bp->byrmh->mt.range_free(bp->byrmh);
  bp->byrmh = nullptr;
}

bool AllDecided(const QV_YOEHDL* yoe) { return yoe->wh.whnumtrue + yoe->wh.whnumfalse == yoe->wh.numwhc; }

// The WHERE contexts of the read: made for a read without WHERE (fakewh),
// then set to the read's row range.
int32_t ReadContexts(QV_YOEHDL* yoe) {
  if (!yoe->wh.whctx) {
    int32_t rc = qvmakewhc(yoe);
    if (rc != 0) return rc;
    yoe->wh.fakewh = 1;
  }
  return qvresetwhc(yoe);
}

// The member's rows of one cursor read: its transfer size, else the larger
// of the table's buffer size and SEQIOBUFMIN in whole storage blocks.
void SizeMemberCursor(QV_YOEHDL* yoe, QV_CLSFILE* cf) {
  const DA_XOEHEAD* h = cf->mfid->xoehdr;
  if ((h->flags & DA_XOE_TRANSFER) && h->transfersize > 0 && h->transferfactor > 0) {
    cf->blksize = h->transfersize;
    cf->blkfac = h->transferfactor;
    return;
  }
  const int32_t seqmin = yoe->gcb && yoe->gcb->seqiobufmin > 0 ? yoe->gcb->seqiobufmin : 65536;
  int32_t size = yoe->rd.iobufsize > seqmin ? yoe->rd.iobufsize : seqmin;
  const int32_t block = cf->mfid->blocksize > 0 ? cf->mfid->blocksize : h->blocksize;
  if (block > 0) size = size / block < 1 ? block : size / block * block;
  const int32_t obslen = h->obslen > 0 ? h->obslen : 1;
  if (size < obslen) size = obslen;
  cf->blksize = size;
  cf->blkfac = size / obslen;
}

// Opens the cursor of a member that the read takes rows from, with its
// buffers in one allocation: the sort records (8-byte aligned), the row
// numbers when the member has deleted rows, the cursor buffer.
int32_t OpenMember(QV_YOEHDL* yoe, QV_CLSFILE* cf) {
  DA_FID* m = cf->mfid;
  int32_t rc = m->head.mt.getiocb(m, kCursorSeq, &cf->iocb);
  if (rc != 0) {
    cf->iocb = nullptr;
    return rc;
  }
  SizeMemberCursor(yoe, cf);
  const size_t nbuf = (cf->sortflags & kSortUnchecked) ? 1 : 2;
  const size_t recs = (nbuf * (size_t)cf->lrecl + 7) / 8 * 8;
  const bool vec = m->xoehdr->numdelete > 0;
  const size_t vecbytes = vec ? (size_t)cf->blkfac * sizeof(hs_obsno_t) : 0;
  // Zeroed: the pad bytes of the sort records take part in comparisons and
  // are never written.
  cf->sortbuf = static_cast<unsigned char*>(calloc(1, recs + vecbytes + (size_t)cf->blksize));
  if (!cf->sortbuf) return QV_RC_NOMEM;
  cf->iobvec.obsvec = vec ? reinterpret_cast<hs_obsno_t*>(cf->sortbuf + recs) : nullptr;
  cf->iobvec.bufptr = reinterpret_cast<char*>(cf->sortbuf + recs + vecbytes);
  cf->iobvec.numobs = -1;
  cf->iobvec.locator = -1;
  rc = cf->iocb->mt.setbuf(cf->iocb, &cf->iobvec, cf->blksize);
  if (rc != 0) return rc;
  rc = cf->iocb->mt.setloc(cf->iocb, cf->firstobs);
  if (rc != 0) return rc;
  cf->curobs = cf->firstobs;
  if (yoe->kvctx) return qvmovgen(yoe, &cf->xgp);
  return 0;
}

// The senders of a member-range read's thread for the unit's member: the
// thread's sort when the member is sorted, else the client (`wire`).
void MemberSenders(QV_CP* cp, const QV_WHCTX* wp, qv_sendfp_t wire) {
  const bool sort = wp && (wp->cpflags & QV_CP_SORT);
  cp->sendblock = sort ? SendSort : wire;
  cp->endthread = sort ? EndSort : nullptr;
}

// Places a member row at the record's row part: through the keep list when
// there is one, else the member's row (never more than the record holds).
void PlaceRow(QV_YOEHDL* yoe, QV_CLSFILE* cf, unsigned char* row, unsigned char* to) {
  if (cf->xgp) {
    cf->xgp->fp.basefrom = reinterpret_cast<char*>(row);
    cf->xgp->fp.baseto = reinterpret_cast<char*>(to);
    int ret = 0;
    if (wgexec(cf->xgp->fp.wgid, 0, &ret) == 0) return;
  }
  if (yoe->kvctx) {
    qvkvmove(yoe, row, to, 1, true);
    return;
  }
  const int32_t len = cf->mfid->xoehdr->obslen;
  memcpy(to, row, (size_t)(len < yoe->dp.dpobslen ? len : yoe->dp.dpobslen));
}

// The read of the one member that holds the rows: row by row through the
// table's parallel scan, with cluster row numbers.
int32_t ReadOneMember(QV_YOEHDL* yoe) {
  hs_obsno_t first = 0, last = 0;
  if (GetClusterByRange(yoe, &first, &last) == 0) return yoe->getctx->sendeof(yoe);
  QV_CP* cp = nullptr;
  // Released here; the shared mark keeps the data path open for the
  // thread's exit handler, which closes it once.
  int32_t rc = InitCallBlk(yoe, QV_CP_KEEP | QV_CP_SEQ | QV_CP_SHARED, &cp);
  if (rc == 0) rc = qvgtdsc(yoe, cp->blkfac, &cp->dsc);
  if (rc == 0) {
    cp->dsc->firstobs = first > 0 ? first : 1;
    cp->dsc->lastobs = last > 0 ? last : 0;
    rc = cp->dsc->scandata(cp->dsc, SendSeqObs, cp);
    if (rc == 0) rc = SendLast(cp);
  }
  if (cp) {
    cp->flags &= ~QV_CP_ACTIVE;
    FreeCallBlk(cp);
  }
  return rc;
}

// Appends one merged record to the delivery block: its row number and the
// row.  A full block is sent.
int32_t Deliver(QV_CP* cp, const SKB_INFO* in, const char* rec) {
  QV_YOEHDL* yoe = cp->yoe;
  uint64_t obs = 0;
  memcpy(&obs, rec + in->obs_offset, sizeof obs);
  if (!(in->creflags & SKB_OBSOUT)) obs = be64toh(obs);
  unsigned char* place = cp->combuf + cp->comoffset;
  memcpy(place, &obs, sizeof obs);
  memcpy(place + sizeof obs, rec + in->data_offset, (size_t)yoe->dp.dpobslen);
  cp->comoffset += cp->comobslen;
  if (++cp->numobs >= cp->obsperbuf) return cp->sendblock(cp);
  return 0;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ the checks

int32_t CheckRangeBy(QV_YOEHDL* yoe, QV_BYCTX* bp) {
  const BY_RMH* h = bp->byrmh;
  if (!h) return 0;
  if (h->matchflags & BY_RM_UNPLACED) {
    FreeRanges(bp);
    return 0;
  }
  if (h->nbymatch >= bp->nvar || (h->matchflags & BY_RM_DISCRETE)) return 0;
  // A table stored without data partitions (a cluster without a
  // partition factor, which storage cannot count) is one partition.
  int32_t nparts = 1;
  if (yoe->fid->xoehdr->partfactor > 0) {
    int32_t rc = yoe->fid->head.mt.getinfo(yoe->fid, DA_INFONPAR, &nparts);
    if (rc != 0) return rc;
  }
  if (nparts < yoe->wh.whthreads) FreeRanges(bp);
  return 0;
}

int32_t CheckRangeEval(QV_YOEHDL* yoe, QV_BYCTX* bp) {
  const BY_RMH* h = bp->byrmh;
  if (!h) return 0;
  if (h->matchflags & BY_RM_UNPLACED) {
    FreeRanges(bp);
    return 0;
  }
  if ((h->nbymatch >= bp->nvar && (h->matchflags & BY_RM_DISCRETE)) || AllDecided(yoe)) return 0;
  const int32_t penalty = yoe->gcb ? yoe->gcb->byrangepenalty : 25;
  if (penalty >= 0) {
    int32_t rc = qvresetwhc(yoe);
    if (rc != 0) return rc;
    int64_t sum = 0, largest = 0;
    for (int32_t i = yoe->wh.firstwhx; i >= 0 && i <= yoe->wh.lastwhx && i < yoe->wh.numwhc; ++i) {
      const QV_WHCTX* wp = &yoe->wh.whctx[i];
      int64_t units = 0;
      if (wp->whflags & WH_EVAL1)
        units = wp->numseg;
      else if (!(wp->whflags & WH_FALSE))
        units = wp->numpart;
      sum += units;
      if (units > largest) largest = units;
    }
    const int64_t cap = yoe->wh.whthreads > 0 ? yoe->wh.whthreads : 1;
    if (sum > cap) sum = cap;
    if (largest > cap) largest = cap;
    // Member by member loses at most the penalty's share of parallelism.
    if (largest >= sum * (100 - penalty) / 100) return 0;
  }
  FreeRanges(bp);
  return 0;
}

int32_t CheckClusterBy(QV_YOEHDL* yoe, int32_t* candidate) {
  *candidate = 0;
  DA_FID* fid = yoe->fid;
  const QV_BYCTX* bp = yoe->byctx;
  int32_t n = 0;
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFONMEM, &n);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) {
    DA_MEMINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.gennum = i;
    rc = fid->head.mt.getinfo(fid, DA_INFOMEM, &mi);
    if (rc != 0) return rc;
    if (!mi.mfid) continue;
    const DA_SORTINFO* si = mi.mfid->sortinfo;
    const int32_t most = (int32_t)(sizeof si->nvar0 / sizeof si->nvar0[0]);
    if (!bp || !si || bp->nvar > most || si->nvars < bp->nvar) return 0;
    for (int32_t j = 0; j < bp->nvar; ++j)
      if (si->nvar0[j] != bp->nvar0[j]) return 0;
  }
  *candidate = 1;
  return 0;
}

int32_t GetClusterByRange(QV_YOEHDL* yoe, hs_obsno_t* first, hs_obsno_t* last) {
  *first = *last = 0;
  if (yoe->wh.fakewh) {
    *first = yoe->rd.firstobs;
    *last = yoe->rd.lastobs;
    return yoe->wh.firstwhx < 0 ? 0 : yoe->wh.lastwhx - yoe->wh.firstwhx + 1;
  }
  DA_FID* fid = yoe->fid;
  for (int32_t i = yoe->wh.firstwhx; i >= 0 && i <= yoe->wh.lastwhx && i < yoe->wh.numwhc; ++i) {
    const QV_WHCTX* wp = &yoe->wh.whctx[i];
    if (!(wp->whflags & WH_TRUE)) continue;
    *first = fid->head.mt.getcdfobs(fid, wp->memno, wp->segpb.firstobs);
    *last = fid->head.mt.getcdfobs(fid, wp->memno, wp->segpb.lastobs);
    return 1;
  }
  return 0;
}

// ------------------------------------------------------------ the member merge

int32_t InitClusterMerge(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  const int32_t count = yoe->wh.lastwhx - yoe->wh.firstwhx + 1;
  if (count < 2) HS_ASSERT_LOG();
  if (count < 1) return QV_RC_ASSERT;
  int32_t rc = MapKeptColumns(yoe, bp);
  if (rc != 0) return rc;
  // A builder of an earlier read goes first.
  if (bp->skb.mt.destroy) bp->skb.mt.destroy(&bp->skb);
  memset(&bp->skb, 0, sizeof bp->skb);
  rc = qvbyskbinit(yoe, bp);
  if (rc != 0) return rc;
  // The readers place the rows into the records themselves.
  bp->skb.info.creflags &= ~SKB_ROWCOPY;
  const int32_t reclen = bp->skb.info.reclen;
  const size_t mem = yoe->rd.sortsize > 0 ? (size_t)yoe->rd.sortsize : srmemsize();
  SR_PARMS* sp = &bp->sr_parms;
  sp->mem_size = mem;
  sp->interrupt = &yoe->dp.interrupt;
  sp->skb = &bp->skb;
  size_t fit = reclen > 0 ? mem / (size_t)reclen : 1;
  const int32_t nrec =
      yoe->dp.wirblkfac > 0 && (size_t)yoe->dp.wirblkfac < fit ? yoe->dp.wirblkfac : (int32_t)(fit > 0 ? fit : 1);
  sp->merge_size = srgetmergesize(sp, nrec);

  // The list head, its nodes and the readers in one allocation, which the
  // release of the BY state frees as a whole (clusteredby).
  const size_t listbytes = (size_t)(count + 1) * sizeof(SR_SFILE);
  char* block = static_cast<char*>(calloc(1, listbytes + (size_t)count * sizeof(QV_CLSFILE)));
  if (!block) return QV_RC_NOMEM;
  SR_SFILE* head = reinterpret_cast<SR_SFILE*>(block);
  QV_CLSFILE* readers = reinterpret_cast<QV_CLSFILE*>(block + listbytes);
  head->fd = reinterpret_cast<void*>((intptr_t)count);
  head->next = count > 0 ? &head[1] : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    head[i + 1].next = i + 1 < count ? &head[i + 2] : nullptr;
    head[i + 1].fd = &readers[i];
  }
  bp->sr_head = head;
  bp->clusteredby = true;
  for (int32_t i = 0; i < count; ++i) {
    QV_WHCTX* wp = &yoe->wh.whctx[yoe->wh.firstwhx + i];
    QV_CLSFILE* cf = &readers[i];
    cf->yoe = yoe;
    cf->lrecl = reclen;
    cf->mfid = wp->mfid;
    cf->memno = wp->memno;
    cf->firstobs = wp->segpb.firstobs;
    cf->lastobs = wp->segpb.lastobs;
    cf->whflags = yoe->wh.fakewh ? WH_TRUE : wp->whflags;
    if (cf->mfid && cf->mfid->sortinfo) cf->sortflags = cf->mfid->sortinfo->flags;
    // A member outside the read's rows gives no rows.
    if (!cf->mfid || cf->firstobs < 1) cf->whflags &= ~WH_TRUE;
    if (!(cf->whflags & WH_TRUE)) continue;
    rc = OpenMember(yoe, cf);
    if (rc != 0) return rc;
  }
  return 0;
}

int ReadClusterBin(void* run, char** out) {
  QV_CLSFILE* cf = static_cast<QV_CLSFILE*>(run);
  *out = nullptr;
  if (!(cf->whflags & WH_TRUE) || !cf->iocb) return 0;
  QV_YOEHDL* yoe = cf->yoe;
  const int32_t obslen = cf->mfid->xoehdr->obslen;
  if (cf->rec >= cf->iobvec.numobs) {
    cf->curobs = cf->iocb->curobs;
    int32_t rc = SetShare(yoe->fid, DA_SHRREAD);
    if (rc != 0) {
      SetShare(yoe->fid, DA_SHRCLEAR);
      return rc;
    }
    rc = cf->iocb->mt.dareadv(cf->iocb, 1);
    SetShare(yoe->fid, DA_SHRCLEAR);
    if (rc == DA_RC_EOF) return 0;
    if (rc != 0) return rc;
    cf->rec = 0;
    cf->recofs = 0;
    if (cf->iobvec.numobs <= 0) return 0;
  }
  const hs_obsno_t obsno = cf->iobvec.obsvec ? cf->iobvec.obsvec[cf->rec] : cf->curobs++;
  if (obsno > cf->lastobs) return 0;
  unsigned char* row = reinterpret_cast<unsigned char*>(cf->iobvec.bufptr) + cf->recofs;
  const hs_obsno_t cdfobs = yoe->fid->head.mt.getcdfobs(yoe->fid, cf->memno, obsno);
  if (yoe->wire.intpc) {
    int64_t done = 0;
    int32_t rc = qvitpctrans(yoe->wire.intpc, row, 1, QV_TPC_REST, &done);
    if (rc < 0) return rc;
  }
  SKB_KEY* skb = &yoe->byctx->skb;
  unsigned char* rec = cf->sortbuf + (size_t)cf->bix * (size_t)cf->lrecl;
  PlaceRow(yoe, cf, row, rec + skb->info.data_offset);
  int nrec = 0;
  int rc = skb->mt.makekey(skb, rec + skb->info.data_offset, cdfobs, rec, &nrec, nullptr);
  if (rc < 0) return rc;
  if (!(cf->sortflags & kSortUnchecked)) {
    if (cf->sortprev && skb->mt.cmp(rec, cf->sortprev, (size_t)skb->info.colkeylen) < 0) return QV_RC_NOTORDERED;
    cf->sortprev = rec;
    cf->bix ^= 1;
  }
  ++cf->rec;
  cf->recofs += obslen;
  *out = reinterpret_cast<char*>(rec);
  return cf->lrecl;
}

int32_t MergeCluster(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, QV_CP_KEEP | QV_CP_SHARED, &cp);
  const SKB_INFO* in = &bp->skb.info;
  SR_RUNDATA* rd = &bp->sr_rdata;
  if (rc == 0) {
    bp->sr_parms.merge_size = srgetmergesize(&bp->sr_parms, yoe->dp.wirblkfac > 0 ? yoe->dp.wirblkfac : 1);
    rd->buf = static_cast<char*>(malloc(bp->sr_parms.merge_size > 0 ? bp->sr_parms.merge_size : 1));
    if (!rd->buf) rc = QV_RC_NOMEM;
  }
  if (rc == 0) {
    rd->tree = sor_init_merge(&bp->sr_parms, bp->sr_head, ReadClusterBin);
    if (!rd->tree) rc = SR_RC_MERGE;
    rd->rec_len = in->reclen;
    rd->n_recs = in->reclen > 0 ? (int32_t)(bp->sr_parms.merge_size / (size_t)in->reclen) : 0;
  }
  while (rc == 0) {
    char* loc = nullptr;
    int n = 0;
    int r = sor_read_run_file(&loc, &n, rd);
    if (r < 0) rc = r;
    if (r != 0 || n <= 0) break;
    for (int i = 0; i < n && rc == 0; ++i) {
      if (Interrupted(yoe)) rc = QV_RC_ABANDONED;
      else rc = Deliver(cp, in, loc + (size_t)i * (size_t)in->reclen);
    }
  }
  // A merge stopped through the interrupt word ends as a stop, not an end.
  if (rc == 0 && Interrupted(yoe)) rc = QV_RC_ABANDONED;
  if (rc == 0 && cp->numobs > 0) rc = cp->sendblock(cp);
  qvfrbys(bp);
  if (cp) {
    cp->flags &= ~QV_CP_ACTIVE;
    FreeCallBlk(cp);
  }
  return rc;
}

int32_t qvclbyclose(QV_CLSFILE* cf) {
  if (cf->xgp) xgtrant(cf->xgp);
  cf->xgp = nullptr;
  free(cf->sortbuf);
  cf->sortbuf = nullptr;
  cf->sortprev = nullptr;
  int32_t rc = 0;
  if (cf->iocb) {
    rc = cf->iocb->mt.freeiocb(cf->iocb);
    if (rc != 0) HS_ASSERT_LOG();
    cf->iocb = nullptr;
  }
  return rc;
}

// ------------------------------------------------------------ the member-range read

void EvalPBV(QV_TPB* tpb) { EvalUnits(tpb, 0, MemberSenders); }

void qvswpbv(QV_YOEHDL* yoe) {
  hsprint("Starting qvswpbv: Member=%.*s\n", NameLen(yoe->memname), yoe->memname.name);
  int32_t rc = hsaexit(PevalHook, yoe);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    FreePeval(yoe);
    return;
  }
  QV_BYCTX* bp = yoe->byctx;
  if (!bp || !bp->byrmh) {
    HS_ASSERT_LOG();
    yoe->dp.dprc = QV_RC_ASSERT;
    return;
  }
  rc = ReadContexts(yoe);
  qviosset(yoe, kIosParallel);
  const int32_t first = yoe->wh.firstwhx, last = yoe->wh.lastwhx;
  const int32_t cap = yoe->wh.whthreads > 0 ? yoe->wh.whthreads : 1;
  while (rc == 0 && first >= 0) {
    int32_t m = -1, mflags = 0;
    rc = bp->byrmh->mt.range_next(bp->byrmh, &m, &mflags);
    if (rc != 0 || m < 0) break;
    if (m < first || m > last || m >= yoe->wh.numwhc || !yoe->wh.whctx[m].mfid) continue;
    QV_WHCTX* wp = &yoe->wh.whctx[m];
    int32_t n = 0, nfalse = 0;
    rc = InitPmem(yoe, wp, &n, &nfalse);
    if (rc != 0 || n < 1) continue;
    const bool direct = (mflags & kMemberDiscrete) != 0;
    yoe->wh.tsctx.nthreads = direct ? 1 : (n < cap ? n : cap);
    rc = InitThreads(yoe);
    if (rc != 0) break;
    if (direct)
      wp->cpflags &= ~QV_CP_SORT;
    else
      rc = InitBy(yoe);
    if (rc != 0) break;
    yoe->wh.firstwhx = yoe->wh.curwhx = yoe->wh.lastwhx = m;
    rc = DriveEval(yoe, EvalPBV);
    if (rc == 0 && !direct) rc = FinishBy(yoe);
  }
  yoe->dp.dprc = rc;
  if (rc == 0 && !Interrupted(yoe)) yoe->dp.dprc = yoe->getctx->sendeof(yoe);
  qviosclr(yoe, kIosParallel);
}

// ------------------------------------------------------------ the merge read

void qvclbyget(QV_YOEHDL* yoe) {
  // The exit handler goes first: it closes the data path however the read
  // ends.
  int32_t rc = hsaexit(PevalHook, yoe);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    FreePeval(yoe);
    return;
  }
  if (!yoe->byctx) {
    HS_ASSERT_LOG();
    yoe->dp.dprc = QV_RC_ASSERT;
    return;
  }
  rc = ReadContexts(yoe);
  qviosset(yoe, QV_IOS_BYREAD);
  if (rc == 0) {
    const bool where = !yoe->wh.fakewh;
    if (yoe->wh.firstwhx < 0 || (where && yoe->wh.whnumtrue < 1)) {
      rc = yoe->getctx->sendeof(yoe);
    } else if (yoe->wh.firstwhx == yoe->wh.lastwhx || (where && yoe->wh.whnumtrue == 1)) {
      rc = ReadOneMember(yoe);
    } else {
      rc = InitClusterMerge(yoe);
      if (rc == 0) rc = MergeCluster(yoe);
      if (rc == 0) rc = yoe->getctx->sendeof(yoe);
    }
  }
  yoe->dp.dprc = rc;
  qviosclr(yoe, QV_IOS_BYREAD);
}

}  // extern "C"
