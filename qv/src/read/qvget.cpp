// The get engine: the choice of a read method and its read thread
// (qvgetstart), the end of a read (qvgetterm, StopThreads), the in-process
// consumer (qvgetnext), the three reads that need no WHERE evaluation (the
// plain sequential read qvscget, the row-by-row read qvrcget and the keyed
// read qvsixgt with its range requests on the data connection), and the
// get-start (17) and get-term (16) requests.  See qvget.h.
//
// Threads: qvgetstart and qvgetterm run on the client thread (or the
// in-process caller); a read runs on the table's read thread (dpthr, its
// system id in dptid), which enables the floating-point traps of invalid,
// division by zero, overflow and underflow first.  The two meet through the
// table's interrupt switch, dprc, and for the tunnel the get control's lock.
// The keyed read waits for range requests and for the get control's wake-up
// descriptor, which a stop writes, so that the stop reaches it at once even
// while the client sends nothing (and in slices besides, should the
// descriptor be missing).
#include <fenv.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "daidx.h"
#include "hs.h"
#include "hscheck.h"
#include "ixfw.h"
#include "qvcols.h"
#include "qvdsc.h"
#include "qverr.h"
#include "qvget.h"
#include "qvixh.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "wg.h"
#include "wh.h"
#include "whgs.h"
#include "xg.h"

namespace {
constexpr int32_t kRcNoRecLen = 0x305;  // warning: the table has no stored record length
constexpr int32_t kRangeDone = 1284;    // the keyed range is exhausted
constexpr int kRowLockModes = 0x78000;  // open modes of the record-level server that lock rows
constexpr int kStopSliceMs = 200;       // how often a waiting keyed read looks at interrupt unwoken

void ExitHook(void* p) { FreeCallBlk(static_cast<QV_CP*>(p)); }

bool Interrupted(QV_YOEHDL* yoe) { return __atomic_load_n(&yoe->dp.interrupt, __ATOMIC_SEQ_CST) != 0; }

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid && fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

// ------------------------------------------------------------ read thread

struct StartBlock {
  QV_YOEHDL* yoe;
  void (*meth)(QV_YOEHDL* yoe);
  sem_t ready;
  pid_t tid;
};

void* ReadThread(void* p) {
  StartBlock* s = static_cast<StartBlock*>(p);
  QV_YOEHDL* yoe = s->yoe;
  void (*meth)(QV_YOEHDL*) = s->meth;
  s->tid = gettid();
  sem_post(&s->ready);  // s is the starter's: not touched after this
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  meth(yoe);
  return nullptr;
}

std::atomic<int64_t> gReadStarts{0};
std::atomic<int64_t> gInlineStarts{0};
std::atomic<int64_t> gInlineRekeys{0};

// Runs dpmeth in the read thread: 0, or 0x8000035e.
int32_t StartThread(QV_YOEHDL* yoe) {
  gReadStarts.fetch_add(1, std::memory_order_relaxed);
  StartBlock s;
  s.yoe = yoe;
  s.meth = yoe->dp.dpmeth;
  s.tid = 0;
  if (sem_init(&s.ready, 0, 0) != 0) return QV_RC_NOTHREAD;
  pthread_t thr;
  if (pthread_create(&thr, nullptr, ReadThread, &s) != 0) {
    sem_destroy(&s.ready);
    return QV_RC_NOTHREAD;
  }
  while (sem_wait(&s.ready) != 0 && errno == EINTR) {
  }
  sem_destroy(&s.ready);
  yoe->dp.dpthr = thr;
  yoe->dp.dptid = s.tid;
  return 0;
}

// ------------------------------------------------------------ method choice

// The thread rule of a WHERE read: parallel evaluation of a sorted table is
// kept to one thread where the order matters.
void ThreadRule(QV_YOEHDL* yoe, int32_t msg_flags) {
  const int32_t wf = yoe->wh.whflags;
  const int32_t method = (wf & (WH_EVAL1 | WH_EVAL3 | WH_EVAL4)) ? yoe->wh.ev1method : yoe->wh.ev2method;
  const bool sorted = yoe->fid->sortinfo && yoe->fid->sortinfo->nvars >= 1;
  if (method == QV_EV1INORDER) {
    yoe->wh.whthreads = 1;
  } else if (method == QV_EV1PAR) {
    if (sorted) {
      yoe->wh.whthreads = 1;
      yoe->flags |= QV_YOE_SORTEDPAR;
    }
  } else if (method == QV_EV1PARFORCE) {
    if (sorted && (msg_flags & QV_GMSG_KEEPSORT)) yoe->wh.whthreads = 1;
  }
}

bool IsCluster(const QV_YOEHDL* yoe) { return (yoe->fid->xoehdr->flags & 0x80) != 0; }

// The member order of a BY read over a cluster partitioned by value, asked
// anew for every read (a read consumes it): 0 or a status.
int32_t MemberRanges(QV_YOEHDL* yoe, QV_BYCTX* bp) {
  if (bp->byrmh) bp->byrmh->mt.range_free(bp->byrmh);
  bp->byrmh = nullptr;
  return by_range_check(yoe->wire.wireenv, yoe->fid, bp->nvar, bp->nvar0, &bp->byrmh);
}

// Whether every member of the cluster is stored in BY order: 1 or 0, or a
// negative status (logged) that ends the start.
int32_t SortedCluster(QV_YOEHDL* yoe) {
  int32_t sorted = 0;
  int32_t rc = CheckClusterBy(yoe, &sorted);
  if (rc < 0) {
    HS_ASSERT_LOG();
    return rc;
  }
  return sorted;
}

// The merge of sorted members delivers the read.
void ChooseMerge(QV_YOEHDL* yoe) {
  yoe->byctx->clusteredby = true;
  yoe->flags |= QV_YOE_CLBYMERGE;
  yoe->dp.dpmeth = qvclbyget;
}

// A BY read with WHERE on a cluster: member by member over the value
// ranges when they pay off, or the merge of sorted members when every
// member's WHERE is decided and one at least holds rows.
int32_t ChooseByWhere(QV_YOEHDL* yoe) {
  QV_BYCTX* bp = yoe->byctx;
  if (!IsCluster(yoe)) return 0;
  const DA_FID* fid = yoe->fid;
  if (fid->cdfhdr && CD_KIND(fid->cdfhdr->flags) == CD_KPART) {
    int32_t rc = MemberRanges(yoe, bp);
    if (rc != 0) return rc;
    if (bp->byrmh) {
      rc = CheckRangeEval(yoe, bp);
      if (rc != 0) return rc;
    }
    if (bp->byrmh) {
      yoe->dp.dpmeth = qvswpbv;
      return 0;
    }
  }
  if (yoe->wh.whnumtrue >= 1 && yoe->wh.whnumtrue + yoe->wh.whnumfalse == yoe->wh.numwhc) {
    int32_t sorted = SortedCluster(yoe);
    if (sorted < 0) return sorted;
    if (sorted) ChooseMerge(yoe);
  }
  return 0;
}

// The BY read without WHERE: from an index, over member ranges, by the
// merge of sorted members or through the parallel scan with per-thread
// sorts.
int32_t ChooseBy(QV_YOEHDL* yoe, int32_t msg_flags, int32_t* flush) {
  QV_BYCTX* bp = yoe->byctx;
  if (yoe->rd.memmap == QV_MMAPALL) bp->byoptions |= BY_OPT_MMAP;
  if (yoe->opnmode & 0x800) bp->byoptions |= BY_OPT_TAGSORT;
  int32_t rc = MemberRanges(yoe, bp);
  if (rc != 0) return rc;
  if (bp->byrmh) {
    rc = CheckRangeBy(yoe, bp);
    if (rc != 0) return rc;
  }
  const bool ranges = bp->byrmh != nullptr;
  if (ranges || bp->nvar < 1 || bp->nvar0[0] < 1 || (yoe->flags & (QV_YOE_NOINDEX | QV_YOE_NOBYINDEX)) ||
      (msg_flags & QV_GMSG_NOBYIX)) {
    bp->ixstate = BY_NONE_INDEXED;
  } else if (!bp->ix_used) {
    int32_t keylen = 0;
    rc = by_find_indexes(yoe->wire.wireenv, yoe->fid, 1, bp->byoptions, bp->nvar0, bp->nvar, &bp->ix_used,
                         &bp->nix_used, &keylen, &bp->keystr_used, &bp->ixstate);
    if (rc < 0) {
      HS_ASSERT_LOG();
      return rc;
    }
  }
  bool sorted = false;
  if (!ranges && IsCluster(yoe)) {
    int32_t s = SortedCluster(yoe);
    if (s < 0) return s;
    sorted = s != 0;
    if (sorted) bp->ixstate = BY_NONE_INDEXED;
  }
  if (bp->ixstate == BY_AUX_FIRSTINDEX) {
    yoe->dp.dpmeth = qvsbygt;
    *flush = 0x220;
  } else if (ranges) {
    yoe->dp.dpmeth = qvswpbv;
  } else if (sorted) {
    ChooseMerge(yoe);
  } else {
    yoe->dp.dpmeth = qvswpev;
  }
  return 0;
}

// Picks dpmeth, its state bits and the index flush flags: 0 or the status
// that ends the start.
int32_t Choose(QV_YOEHDL* yoe, int32_t gcp_flags, int32_t* msg_flags, int32_t* flush) {
  // A WHERE decided FALSE for every member leaves no method bits, yet it
  // selects nothing: it is read (by no thread) like any other WHERE, so
  // that only the end-of-data mark goes out.
  const int32_t wmeth = yoe->wh.whflags == WH_FALSE ? WH_FALSE : yoe->wh.whflags & (int32_t)0x8000000f;
  const DA_XOEHEAD* h = yoe->fid->xoehdr;
  *flush = 0;
  bool reading = true;
  // No list of member readers outlives its read.
  if (yoe->byctx) yoe->byctx->clusteredby = false;
  if (yoe->grpctx) {
    if (yoe->grpctx->flags & QV_GRP_WHEREPENDING) {
      return QV_ASSERT();
    }
    // Every read delivers all groups: what an earlier read of the
    // grouping gathered and delivered goes.
    int32_t rc = yoe->grpctx->gsh ? whgsrenew(yoe->grpctx->gsh) : 0;
    if (rc != 0) return rc;
    yoe->dp.dpmeth = qvswpev;
    yoe->flags |= QV_YOE_NOOBSNO;
    *flush = 0x260;
  } else if (yoe->ixctx) {
    yoe->dp.dpmeth = qvsixgt;
    *msg_flags &= ~QV_GMSG_ACK;
    reading = false;
    *flush = 0x220;
  } else if (yoe->byctx && wmeth) {
    yoe->dp.dpmeth = qvswpev;
    *flush = 0x260;
    int32_t rc = ChooseByWhere(yoe);
    if (rc != 0) return rc;
  } else if (wmeth) {
    yoe->dp.dpmeth = qvswpev;
    ThreadRule(yoe, *msg_flags);
    if (wmeth & WH_EVAL1)
      *flush = 0x240;
    else if (wmeth & (WH_EVAL3 | WH_EVAL4))
      *flush = 0x228;
  } else if (yoe->byctx) {
    int32_t rc = ChooseBy(yoe, *msg_flags, flush);
    if (rc != 0) return rc;
  } else if (gcp_flags & QV_GCP_PSCAN) {
    yoe->dp.dpmeth = qvswpev;
    yoe->flags |= QV_YOE_PSCAN;
  } else if (yoe->rd.firstobs < 2 && !(yoe->opnmode & 0x20) && h->numdelete == 0 && !yoe->kvctx &&
             !(gcp_flags & QV_GCP_TUNNEL) && !QVDRECORD) {
    yoe->dp.dpmeth = qvscget;
    yoe->flags |= QV_YOE_NOOBSNO;
  } else {
    yoe->dp.dpmeth = qvrcget;
  }
  if (reading) yoe->flags |= QV_YOE_READING;
  return 0;
}

// The buffer of the in-process consumer.
int32_t InitTunnel(QV_YOEHDL* yoe, QV_GETCP* g) {
  // A grouped read hands over the grouped records, in blocks of the
  // grouping's own size.
  if (yoe->grpctx) {
    g->rowlen = yoe->grpctx->reclen;
    g->obsperbuf = yoe->grpctx->blkfac > 0 ? (size_t)yoe->grpctx->blkfac : 1;
  } else {
    g->rowlen = yoe->dp.dpobslen + ((yoe->flags & QV_YOE_NOOBSNO) ? 0 : 8);
    g->obsperbuf = yoe->dp.wirblkfac > 0 ? (size_t)yoe->dp.wirblkfac : 1;
  }
  g->bufsize = g->obsperbuf * (size_t)(g->rowlen > 0 ? g->rowlen : 1);
  g->rowbuf = static_cast<unsigned char*>(malloc(g->bufsize));
  if (!g->rowbuf) return QV_RC_NOMEM;
  g->sendeof = SendTunnelEOF;
  g->closedp = CloseTunnel;
  yoe->flags |= QV_YOE_TUNNEL;
  return 0;
}

// Keeps a filled block for the consumer: the inline keyed read hands it
// over in qvgetnext.
int32_t KeepBlock(QV_CP*) { return 0; }

// The keyed read of an in-process consumer without a read thread: the call
// block a read thread would make, held by the get control; qvgetnext fills
// it from the range one buffer at a time.
int32_t StartInline(QV_YOEHDL* yoe, QV_GETCP* g) {
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, QV_CP_CURSOR | QV_CP_RANDOM | QV_CP_RAW | QV_CP_KEEP, &cp);
  if (cp && rc == 0 && !(cp->flags & QV_CP_TUNNEL)) rc = QV_ASSERT();
  if (rc != 0) {
    if (cp) {
      cp->flags &= ~QV_CP_ACTIVE;
      FreeCallBlk(cp);
    }
    return rc;
  }
  cp->sendblock = KeepBlock;
  g->inlinecp = cp;
  qviosset(yoe, QV_IOS_KEYED);
  gInlineStarts.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Ends the inline keyed read: a read stopped early is no failure.  The
// control stays ended, so that a later qvgetnext returns the status rather
// than wait for a thread there is not.  After a good end (`keep`, dprc 0)
// the call block stays with the control for qvgetrekey; otherwise it goes.
void EndInline(QV_YOEHDL* yoe, QV_GETCP* g, bool keep) {
  QV_CP* cp = g->inlinecp;
  g->inlinecp = nullptr;
  pthread_mutex_lock(&g->lock);
  if (g->lastrc == 0) g->lastrc = QV_RC_TUNNELEOD;
  pthread_mutex_unlock(&g->lock);
  cp->flags &= ~QV_CP_ACTIVE;
  qviosclr(yoe, QV_IOS_KEYED);
  cp->numobs = 0;
  cp->comoffset = 0;
  if (keep && yoe->dp.dprc == 0 && !g->idlecp) {
    g->idlecp = cp;
    return;
  }
  FreeCallBlk(cp);
}

// The next buffer of the inline keyed read, as qvgetnext gives it.
int32_t NextInline(QV_YOEHDL* yoe, QV_GETCP* g, unsigned char** rows, int32_t* nobs, int32_t* rowlen,
                   int32_t* offset) {
  QV_CP* cp = g->inlinecp;
  QV_IXCTX* ic = yoe->ixctx;
  if (!ic) {
    yoe->dp.dprc = QV_ASSERT();
    EndInline(yoe, g, false);
    return yoe->dp.dprc;
  }
  int32_t rc = ic->rc < 0 ? ic->rc : 0;
  cp->numobs = 0;
  cp->comoffset = 0;
  while (rc >= 0 && ic->rc == 0 && cp->numobs == 0) rc = SendRange(yoe, ByObsCluster, cp);
  if (rc < 0 || cp->numobs <= 0) {
    yoe->dp.dprc = rc < 0 ? rc : 0;
    EndInline(yoe, g, rc >= 0);
    return yoe->dp.dprc;
  }
  // A buffer the consumer's cannot hold ends the read, as on the tunnel.
  if (g->obsperbuf < (size_t)cp->obsperbuf || g->rowlen != cp->comobslen || cp->comoffset < 0 ||
      (size_t)cp->comoffset > g->bufsize) {
    HS_ASSERT_LOG();
    yoe->dp.dprc = QV_RC_TUNNELSMALL;
    EndInline(yoe, g, false);
    return QV_RC_TUNNELSMALL;
  }
  memcpy(g->rowbuf, cp->combuf, (size_t)cp->comoffset);
  *rows = g->rowbuf;
  *nobs = cp->numobs;
  *rowlen = cp->comobslen;
  *offset = (cp->flags & QV_CP_OBSNO) ? 8 : 0;
  cp->numobs = 0;
  cp->comoffset = 0;
  return 0;
}

int32_t Start(QV_YOEHDL* yoe, QV_GETCP* g, int32_t gcp_flags, int32_t msg_flags) {
  if (!yoe->wire.intpc && (yoe->wire.tpflags & QV_TP_READ)) {
    int32_t rc = qvitpcinit(yoe, &yoe->wire.intpc);
    if (rc < 0) return rc;
  }
  int32_t flush = 0;
  int32_t rc = Choose(yoe, gcp_flags, &msg_flags, &flush);
  if (rc != 0) return rc;
  if (!hslempty(&yoe->wr.ixs) && flush != 0) {
    int32_t nsplits = 0;
    rc = qvflixs(yoe, flush, &nsplits);
    if (rc != 0) return rc;
  }
  if (msg_flags & QV_GMSG_ACK) {
    yoe->flags |= QV_YOE_EODACK;
    if (yoe->rlctx.lmt) yoe->flags |= QV_YOE_LOCKROWS;
  } else {
    yoe->flags &= ~(QV_YOE_EODACK | QV_YOE_LOCKROWS);
  }
  if (gcp_flags & QV_GCP_TUNNEL) {
    rc = InitTunnel(yoe, g);
    if (rc != 0) return rc;
    if ((gcp_flags & QV_GCP_INLINE) && yoe->dp.dpmeth == qvsixgt) return StartInline(yoe, g);
  } else {
    g->sendeof = qvsneof;
    g->closedp = SyncClose;
    yoe->flags &= ~QV_YOE_TUNNEL;
  }
  rc = StartThread(yoe);
  if (rc != 0) {
    yoe->flags &= ~QV_YOE_READING;
    return rc;
  }
  return 0;
}

// ------------------------------------------------------------ keyed read

// Reads exactly n bytes of the data connection, looking at the interrupt
// switch while it waits: n, 0 when the client closed, -1 on a failure,
// -2 when stopped.
int ReadData(QV_YOEHDL* yoe, void* buf, int n) {
  int got = 0;
  while (got < n) {
    if (Interrupted(yoe)) return -2;
    const int wake = yoe->getctx ? yoe->getctx->wakefd : -1;
    struct pollfd p[2] = {{yoe->dp.dpcon, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, wake >= 0 ? 2 : 1, kStopSliceMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0 || !p[0].revents) continue;  // a wake-up: the switch is looked at again
    ssize_t k = read(yoe->dp.dpcon, static_cast<char*>(buf) + got, (size_t)(n - got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno == ECONNRESET ? 0 : -1;
    if (k == 0) return 0;
    got += (int)k;
  }
  return got;
}

int32_t ReadStatus(QV_YOEHDL* yoe, int r) {
  if (r == -2) return QV_RC_ABANDONED;
  if (r == 0) return QV_RC_CLIENTGONE;
  qvperrn(yoe->gcb, "Socket read failed");
  return QV_RC_DATACON;
}

// The 28-byte range reply on the data connection.
int32_t RangeReply(QV_CP* cp, int32_t rc, int32_t norec) {
  char out[28];
  DS_HDR_REPLY h;
  h.id = 29;
  h.len = (int32_t)sizeof out;
  memcpy(h.type, "RPLY", 4);
  h.rcode = rc;
  h.rclass = qvrclass(rc);
  memcpy(out, &h, sizeof h);
  qvmem::PutBE32(out + 20, 0);
  qvmem::PutBE32(out + 24, norec);
  return qvcpwrite(cp, out, (int)sizeof out);
}

// Decodes a range request body: 0, or 0x80000220 for lengths that run past
// the body or do not fit the key.
int32_t DecodeRange(const char* b, int32_t blen, int32_t keylen, DS_YIEPNT* req) {
  if (blen < 48) return DA_RC_INVALID;
  req->openid = qvmem::GetBE32(b);
  memcpy(req->keyname, b + 4, 32);
  req->lovalpl = qvmem::GetBE32(b + 36);
  if (req->lovalpl < 0 || req->lovalpl > blen - 48) return DA_RC_INVALID;
  const int32_t lo = req->lovalpl;
  req->lovalp = reinterpret_cast<const unsigned char*>(b + 40);
  req->lovalc = qvmem::GetBE32(b + 40 + lo);
  req->hivalpl = qvmem::GetBE32(b + 44 + lo);
  if (req->hivalpl < 0 || req->hivalpl > blen - 52 - lo) return DA_RC_INVALID;
  const int32_t hi = req->hivalpl;
  req->hivalp = reinterpret_cast<const unsigned char*>(b + 48 + lo);
  req->hivalc = qvmem::GetBE32(b + 48 + lo + hi);
  req->type = blen >= 56 + lo + hi ? qvmem::GetBE32(b + 52 + lo + hi) : 0;
  if (lo > keylen || hi > keylen) return DA_RC_INVALID;
  return 0;
}

// One range request (29): 0 to go on, or the status that ends the read.
int32_t RangeRequest(QV_YOEHDL* yoe, QV_CP* cp, int32_t hdrlen, int32_t blen) {
  QV_IXCTX* ic = yoe->ixctx;
  DS_YIEPNT req;
  memset(&req, 0, sizeof req);
  req.hdr.id = 29;
  req.hdr.len = hdrlen;
  memcpy(req.hdr.type, "    ", 4);
  int32_t keylen = ic->kstr ? ic->kstr->length : 0;
  int32_t rc = DecodeRange(reinterpret_cast<const char*>(cp->inbuf), blen, keylen, &req);
  if (rc != 0) {
    // Refused before anything changed: the current range stays.
    return RangeReply(cp, rc, 1);
  }
  if (hsdebugbuild) ryxo_server_log(yoe->gcb->tracelvl_base, 29, &req);
  // Flushes the keyed index when rows wait for it, then positions it.
  rc = qvixrefpnt(yoe, req.lovalc, req.lovalp, req.lovalpl, req.hivalc, req.hivalp, req.hivalpl);
  if (rc != 0) return rc;
  rc = RangeReply(cp, 0, ic->rc != 0 ? 1 : 0);
  if (rc != 0) return rc;
  if (ic->rc != 0) return 0;
  return SendRange(yoe, ByObsCluster, cp);
}

}  // namespace

extern "C" {

int32_t qvstartdp(QV_YOEHDL* yoe) { return StartThread(yoe); }

int64_t qvreadstarts(void) { return gReadStarts.load(std::memory_order_relaxed); }

int64_t qvinlinestarts(void) { return gInlineStarts.load(std::memory_order_relaxed); }

int64_t qvinlinerekeys(void) { return gInlineRekeys.load(std::memory_order_relaxed); }

// ------------------------------------------------------------ start and end

int32_t qvgetstart(QV_YOEHDL* yoe, int32_t gcp_flags, int32_t msg_flags) {
  yoe->flags &= ~(QV_YOE_PSCAN | QV_YOE_NOOBSNO);
  yoe->dp.dprc = 0;
  yoe->rd.syncerr = 0;  // no stop of an earlier acknowledged read carries over
  if (yoe->getctx) qvgetterm(yoe);  // a control left by an earlier read
  QV_GETCP* g = static_cast<QV_GETCP*>(calloc(1, sizeof(QV_GETCP)));
  if (!g) return QV_RC_NOMEM;
  if (pthread_mutex_init(&g->lock, nullptr) != 0) {
    free(g);
    return QV_RC_CONDFAIL;
  }
  if (pthread_cond_init(&g->dataReady, nullptr) != 0) {
    pthread_mutex_destroy(&g->lock);
    free(g);
    return QV_RC_CONDFAIL;
  }
  hslinit(&g->readyList);
  g->flags = gcp_flags;
  g->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // without one, the stop is seen within a slice
  yoe->getctx = g;
  int32_t rc = Start(yoe, g, gcp_flags, msg_flags);
  if (rc != 0) qvgetterm(yoe);
  return rc;
}

int32_t qvgetrekey(QV_YOEHDL* yoe) {
  QV_GETCP* g = yoe->getctx;
  if (!g || !(g->flags & QV_GCP_INLINE) || yoe->dp.dpmeth != qvsixgt || !yoe->ixctx || yoe->dp.dptid != 0 ||
      !hslempty(&yoe->wr.ixs))
    return 1;
  QV_CP* cp = g->inlinecp;
  if (cp) {
    // A read stopped before the end of its range: its block is taken over
    // as it stands (it holds no row between two buffers).
    cp->flags &= ~QV_CP_ACTIVE;
    g->inlinecp = nullptr;
  } else {
    cp = g->idlecp;
    g->idlecp = nullptr;
  }
  if (!cp) return 1;
  yoe->flags &= ~(QV_YOE_PSCAN | QV_YOE_NOOBSNO);
  yoe->dp.dprc = 0;
  yoe->rd.syncerr = 0;
  pthread_mutex_lock(&g->lock);
  g->lastrc = 0;
  pthread_mutex_unlock(&g->lock);
  cp->numobs = 0;
  cp->comoffset = 0;
  cp->laststatus = 0;
  cp->flags |= QV_CP_ACTIVE;
  g->inlinecp = cp;
  qviosset(yoe, QV_IOS_KEYED);
  gInlineRekeys.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t qvgetterm(QV_YOEHDL* yoe) {
  QV_GETCP* g = yoe->getctx;
  if (g) {
    if (g->inlinecp) EndInline(yoe, g, false);
    if (QV_CP* idle = g->idlecp) {
      g->idlecp = nullptr;
      FreeCallBlk(idle);
    }
    if (yoe->dp.dptid != 0) StopThreads(yoe, g, false);
    if (g->wakefd >= 0) close(g->wakefd);
    pthread_cond_destroy(&g->dataReady);
    pthread_mutex_destroy(&g->lock);
    free(g->rowbuf);
    free(g);
    yoe->getctx = nullptr;
    yoe->flags &= ~(QV_YOE_TUNNEL | QV_YOE_PSCAN | QV_YOE_NOOBSNO);
  }
  return yoe->dp.dprc;
}

void StopThreads(QV_YOEHDL* yoe, QV_GETCP* g, bool locked) {
  if (yoe->dp.dptid == 0) return;
  __atomic_store_n(&yoe->dp.interrupt, 1, __ATOMIC_SEQ_CST);
  if (g && g->wakefd >= 0) eventfd_write(g->wakefd, 1);
  const bool tunnel = (yoe->flags & QV_YOE_TUNNEL) != 0;
  if (tunnel) {
    if (!locked) pthread_mutex_lock(&g->lock);
    if (g->lastrc == 0) g->lastrc = QV_RC_ABANDONED;
    // Producers waiting for the consumer return the stop.
    while (!hslempty(&g->readyList)) {
      QV_LIST* e = g->readyList.next;
      hslunlink(e);
      hslinit(e);
      pthread_cond_signal(&reinterpret_cast<QV_CP*>(e)->bufferEmpty);
    }
    pthread_mutex_unlock(&g->lock);
  }
  pthread_join(yoe->dp.dpthr, nullptr);
  yoe->dp.dptid = 0;
  eventfd_t woken;
  if (g && g->wakefd >= 0) eventfd_read(g->wakefd, &woken);  // no wake-up is left for a later read
  __atomic_store_n(&yoe->dp.interrupt, 0, __ATOMIC_SEQ_CST);
  // A read stopped by request is no failure.
  if (yoe->dp.dprc == QV_RC_ABANDONED && (!tunnel || g->lastrc == QV_RC_ABANDONED)) yoe->dp.dprc = 0;
  if (tunnel && locked) pthread_mutex_lock(&g->lock);
}

int32_t qvgetnext(QV_YOEHDL* yoe, unsigned char** rows, int32_t* nobs, int32_t* rowlen, int32_t* offset) {
  *rows = nullptr;
  *nobs = 0;
  *rowlen = 0;
  *offset = 0;
  QV_GETCP* g = yoe->getctx;
  if (!g) return yoe->dp.dprc;
  if (g->inlinecp) return NextInline(yoe, g, rows, nobs, rowlen, offset);
  pthread_mutex_lock(&g->lock);
  while (g->lastrc == 0 && hslempty(&g->readyList)) {
    ++g->waiters;
    if (pthread_cond_wait(&g->dataReady, &g->lock) != 0) g->lastrc = QV_RC_CONDFAIL;
    --g->waiters;
  }
  int32_t rc = 0;
  if (g->lastrc != 0) {
    StopThreads(yoe, g, true);
    rc = yoe->dp.dprc;
  } else {
    QV_CP* cp = reinterpret_cast<QV_CP*>(g->readyList.next);
    hslunlink(&cp->list);
    hslinit(&cp->list);
    // A buffer the consumer's cannot hold, rows of another length included,
    // ends the read rather than overrun the consumer's buffer.
    if (g->obsperbuf < (size_t)cp->obsperbuf || g->rowlen != cp->comobslen || cp->comoffset < 0 ||
        (size_t)cp->comoffset > g->bufsize) {
      if (g->rowlen != cp->comobslen) HS_ASSERT_LOG();
      pthread_cond_signal(&cp->bufferEmpty);
      StopThreads(yoe, g, true);
      yoe->dp.dprc = QV_RC_TUNNELSMALL;
      rc = QV_RC_TUNNELSMALL;
    } else {
      memcpy(g->rowbuf, cp->combuf, (size_t)cp->comoffset);
      *rows = g->rowbuf;
      *nobs = cp->numobs;
      *rowlen = cp->comobslen;
      *offset = (cp->flags & QV_CP_OBSNO) ? 8 : 0;
      pthread_cond_signal(&cp->bufferEmpty);
    }
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

// ------------------------------------------------------------ row adders

}  // extern "C"

namespace {

// Steps shared by the row adders: the row number (in the table's own
// numbering), then the row's data (qvcpputrow).
int32_t PutRow(QV_CP* cp, unsigned char* place, hs_obsno_t obsno, unsigned char* row, int32_t mode) {
  QV_YOEHDL* yoe = cp->yoe;
  if (cp->flags & QV_CP_OBSNO) {
    if (cp->curwp && yoe->fid->head.mt.getcdfobs)
      obsno = yoe->fid->head.mt.getcdfobs(yoe->fid, cp->curwp->memno, obsno);
    memcpy(place, &obsno, sizeof obsno);
    place += sizeof obsno;
  }
  return qvcpputrow(cp, place, row, mode);
}

}  // namespace

extern "C" {

int32_t qvcpputrow(QV_CP* cp, unsigned char* place, unsigned char* row, int32_t mode) {
  QV_YOEHDL* yoe = cp->yoe;
  int32_t rc = 0;
  if (cp->intpc) {
    int64_t done = 0;
    rc = qvitpctrans(cp->intpc, row, 1, mode, &done);
    if (rc < 0) return rc;
  }
  // The sender masks whole rows just before they go out; kept columns are
  // moved out of the stored row here, so a column the user may not read is
  // masked in the stored row before the move (a keep list may name it).
  if (yoe->kvctx && yoe->wire.drctx.fillcnt > 0 && !yoe->grpctx) qvdrfill(yoe, row, 0, yoe->fid->xoehdr->obslen, 1);
  if (cp->xgp) {
    cp->xgp->fp.basefrom = reinterpret_cast<char*>(row);
    cp->xgp->fp.baseto = reinterpret_cast<char*>(place);
    int ret = 0;
    if (wgexec(cp->xgp->fp.wgid, 0, &ret) == 0) return rc;
  }
  if (yoe->kvctx)
    qvkvmove(yoe, row, place, 1, true);
  else
    memcpy(place, row, (size_t)yoe->fid->xoehdr->obslen);
  return rc;
}

int32_t AddRow(QV_CP* cp, hs_obsno_t obsno, unsigned char* row) {
  unsigned char* place = cp->combuf + cp->comoffset;
  cp->comoffset += cp->comobslen;
  int32_t rc = PutRow(cp, place, obsno, row, cp->yoe->grpctx ? QV_TPC_LATE : QV_TPC_REST);
  if (rc < 0) return rc;
  if (++cp->numobs >= cp->obsperbuf) return cp->sendblock ? cp->sendblock(cp) : QV_RC_ASSERT;
  return rc;
}

int32_t AddRandom(QV_CP* cp, int32_t slot, hs_obsno_t obsno, unsigned char* row) {
  return PutRow(cp, cp->combuf + (size_t)slot * (size_t)cp->comobslen, obsno, row, QV_TPC_REST);
}

int32_t SendSeqObs(void* parm, int64_t firstobs, DA_IOB* iob) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  const int32_t obslen = cp->yoe->fid->xoehdr->obslen;
  for (int32_t i = 0; i < iob->numobs; ++i) {
    hs_obsno_t obsno = iob->obsvec ? iob->obsvec[i] : firstobs + i;
    int32_t rc = AddRow(cp, obsno, reinterpret_cast<unsigned char*>(iob->bufptr) + (size_t)i * (size_t)obslen);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"

namespace {

// Whether the frames of a plain sequential read carry the rows as they are
// stored: no transcoder, no compressor, no acknowledgement awaited between
// frames (fill spans are written into the scan's own buffer).
bool AsStored(const QV_CP* cp) {
  return !cp->intpc && !cp->yoe->dp.wircompfp && !(cp->yoe->flags & QV_YOE_EODACK);
}

// Wire blocks of rows that one scan buffer holds without being cut by the
// scan's limit (MAXOBSBUF, rounded down to whole table blocks by the scan),
// so that every buffer but the last is sent as whole wire blocks.
int32_t WireBlocksPerScan(const QV_YOEHDL* yoe, int32_t wirblkfac) {
  const int64_t obslen = yoe->fid->xoehdr->obslen;
  const int64_t bf = yoe->fid->blockfactor > 0 ? yoe->fid->blockfactor : 1;
  const int64_t maxobsbuf = yoe->gcb ? yoe->gcb->maxobsbuf : 1048576;
  if (obslen <= 0) return 1;
  const int64_t rows = maxobsbuf / obslen - bf + 1;
  return rows / wirblkfac > 1 ? (int32_t)(rows / wirblkfac) : 1;
}

// Frames, and bytes, that one gathered write of SendFrames carries at most.
constexpr int kFramesPerWrite = 64;
constexpr int64_t kBytesPerWrite = 4 << 20;

// The frames of rows sent as they are stored (no transcoder, compressor or
// acknowledgement between frames): each chunk of perchunk rows is a length
// word and the chunk's bytes, written straight from the scan's buffer,
// many frames to one gathered write.
int32_t SendFrames(QV_CP* cp, unsigned char* rows, int32_t numobs, int32_t obslen, int32_t perchunk) {
  int32_t words[kFramesPerWrite];
  struct iovec iov[2 * kFramesPerWrite];
  for (int32_t at = 0; at < numobs;) {
    int cnt = 0;
    int64_t bytes = 0;
    for (int f = 0; f < kFramesPerWrite && at < numobs; ++f) {
      const int32_t n = numobs - at < perchunk ? numobs - at : perchunk;
      const int64_t len = (int64_t)n * obslen;
      if (f > 0 && bytes + 4 + len > kBytesPerWrite) break;
      words[f] = (int32_t)-len;
      iov[cnt].iov_base = &words[f];
      iov[cnt++].iov_len = 4;
      iov[cnt].iov_base = rows + (size_t)at * (size_t)obslen;
      iov[cnt++].iov_len = (size_t)len;
      bytes += 4 + len;
      at += n;
    }
    int32_t rc = qvcpwritev(cp, iov, cnt, (int)bytes);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t SendSeq(void* parm, int64_t, DA_IOB* iob) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  QV_YOEHDL* yoe = cp->yoe;
  const int32_t obslen = yoe->fid->xoehdr->obslen;
  if (iob->numobs <= 0 || obslen <= 0) return 0;
  unsigned char* rows = reinterpret_cast<unsigned char*>(iob->bufptr);
  if (yoe->wire.drctx.fillcnt > 0) qvdrfill(yoe, rows, 0, obslen, iob->numobs);
  const int32_t perchunk = yoe->dp.wirblksize / obslen > 0 ? yoe->dp.wirblksize / obslen : 1;
  if (AsStored(cp)) return SendFrames(cp, rows, iob->numobs, obslen, perchunk);
  for (int32_t at = 0; at < iob->numobs;) {
    int32_t n = iob->numobs - at < perchunk ? iob->numobs - at : perchunk;
    unsigned char* chunk = rows + (size_t)at * (size_t)obslen;
    if (cp->intpc) {
      int64_t done = 0;
      int32_t rc = qvitpctrans(cp->intpc, chunk, n, QV_TPC_REST, &done);
      if (rc < 0) {
        if (done <= 0) return rc;
        cp->laststatus = rc;
        n = (int32_t)done;
      }
    }
    const int len = n * obslen;
    int clen = 0;
    if (yoe->dp.wircompfp) clen = yoe->dp.wircompfp(0, cp->compressbuf + 4, chunk, cp->comsize - 4, len);
    int32_t rc;
    if (clen > 0) {
      int32_t word = clen;
      memcpy(cp->compressbuf, &word, 4);
      rc = qvcpwrite(cp, cp->compressbuf, 4 + clen);
    } else {
      int32_t word = -len;
      rc = qvcpwrite(cp, &word, 4);
      if (rc == 0) rc = qvcpwrite(cp, chunk, len);
    }
    if (rc != 0) return rc;
    if (cp->laststatus) return cp->laststatus;
    at += n;
    // The acknowledgement of the last chunk of a buffer is read by the
    // next wait or by the end-of-data mark.
    if (at < iob->numobs && (yoe->flags & QV_YOE_EODACK)) {
      rc = SyncGet(yoe);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// ------------------------------------------------------------ readers

void qvscget(QV_YOEHDL* yoe) {
  QV_CP* cp = static_cast<QV_CP*>(calloc(1, sizeof(QV_CP)));
  const int32_t comsize = (yoe->dp.wirblksize > 0 ? yoe->dp.wirblksize : 1) + 4;
  if (cp) cp->workbuf = static_cast<unsigned char*>(malloc((size_t)comsize));
  if (!cp || !cp->workbuf) {
    free(cp);
    yoe->dp.dprc = QV_RC_NOMEM;
    if (yoe->getctx && yoe->getctx->closedp) yoe->getctx->closedp(yoe);
    return;
  }
  hslinit(&cp->list);
  cp->flags = QV_CP_SOCKET | QV_CP_ACTIVE;
  cp->yoe = yoe;
  cp->intpc = yoe->wire.intpc;
  cp->tid = gettid();
  cp->comsize = comsize;
  cp->compressbuf = cp->workbuf;
  int32_t rc = hsaexit(ExitHook, cp);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    cp->flags &= ~QV_CP_ACTIVE;
    FreeCallBlk(cp);
    return;
  }
  const DA_XOEHEAD* h = yoe->fid->xoehdr;
  QVDGCB* gcb = yoe->gcb;
  const int32_t seqmin = gcb && gcb->seqiobufmin > 0 ? gcb->seqiobufmin : 65536;
  const int32_t wirblkfac = yoe->dp.wirblkfac > 0 ? yoe->dp.wirblkfac : 1;
  if (h->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) {
    cp->blkfac = qvblkfac(yoe, seqmin);
    if (cp->blkfac < 1) cp->blkfac = 1;
    if (cp->blkfac < wirblkfac) cp->blkfac *= (wirblkfac + cp->blkfac - 1) / cp->blkfac;
    cp->blksize = cp->blkfac * h->obslen;
  } else if ((h->flags & DA_XOE_TRANSFER) && h->transfersize > 0 && h->transferfactor > 0) {
    cp->blksize = h->transfersize;
    cp->blkfac = h->transferfactor;
  } else {
    int32_t bytes = yoe->rd.iobufsize > seqmin ? yoe->rd.iobufsize : seqmin;
    int32_t n = yoe->dp.wirblksize > 0 ? bytes / yoe->dp.wirblksize : 1;
    if (n < 1) n = 1;
    // The scan reads as many wire blocks at a time as its buffer limit
    // allows (rows sent as stored then go out many frames to a write),
    // and never a buffer the limit would cut inside a wire block, so that
    // every frame but the last holds a whole wire block.
    if (yoe->dp.wirblksize > 0) {
      int32_t most = WireBlocksPerScan(yoe, wirblkfac);
      if (n < most) n = most;
    }
    cp->blksize = n * yoe->dp.wirblksize;
    cp->blkfac = n * wirblkfac;
  }
  qviosset(yoe, QV_IOS_SEQ);
  rc = qvgtdsc(yoe, cp->blkfac, &cp->dsc);
  if (rc == 0) {
    cp->dsc->firstobs = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
    cp->dsc->lastobs = yoe->rd.lastobs > 0 ? yoe->rd.lastobs : 0;
    rc = cp->dsc->scandata(cp->dsc, SendSeq, cp);
    if (rc == 0) rc = yoe->getctx->sendeof(yoe);
  }
  yoe->dp.dprc = rc;
  cp->flags &= ~QV_CP_ACTIVE;
  qviosclr(yoe, QV_IOS_SEQ);
}

void qvrcget(QV_YOEHDL* yoe) {
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, QV_CP_SEQ, &cp);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    return;
  }
  qviosset(yoe, QV_IOS_SEQ);
  rc = qvgtdsc(yoe, cp->blkfac, &cp->dsc);
  if (rc == 0) {
    cp->dsc->firstobs = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
    cp->dsc->lastobs = yoe->rd.lastobs > 0 ? yoe->rd.lastobs : 0;
    rc = cp->dsc->scandata(cp->dsc, SendSeqObs, cp);
    if (rc == 0) rc = SendLast(cp);
  }
  cp->flags &= ~QV_CP_ACTIVE;
  qviosclr(yoe, QV_IOS_SEQ);
  yoe->dp.dprc = rc;
}

void AnalyzeSpan(QV_CP* cp, int32_t flags, const hs_obsno_t* list, int32_t count, int32_t start,
                 hs_obsno_t* lowest, int64_t* span, int32_t* end) {
  const int64_t R = cp->blkfac > 0 ? cp->blkfac : 1;
  hs_obsno_t low = list[start];
  int64_t sp = 1;
  int32_t j = start + 1;
  if (flags & 0x1) {
    int64_t n = count - start < R ? count - start : R;
    if (list[start + n - 1] == low + n - 1) {
      sp = n;
      j = start + (int32_t)n;
    } else {
      // The last entry within R rows of the first, found by halving.
      int32_t lo = start, hi = (int32_t)(start + R - 1 < count - 1 ? start + R - 1 : count - 1);
      while (lo < hi) {
        int32_t mid = lo + (hi - lo + 1) / 2;
        int64_t d = list[mid] - low + 1;
        if (d == R) {
          lo = mid;
          break;
        }
        if (d < R)
          lo = mid;
        else
          hi = mid - 1;
      }
      sp = list[lo] - low + 1;
      j = lo + 1;
    }
  } else {
    for (; j < count; ++j) {
      hs_obsno_t e = list[j];
      hs_obsno_t nlow = low;
      int64_t nsp;
      if (e < low) {
        nsp = low + sp - e;
        nlow = e;
      } else {
        nsp = e - low + 1 > sp ? e - low + 1 : sp;
      }
      if (nsp > R) break;
      low = nlow;
      sp = nsp;
    }
  }
  if (sp > 2147483647) HS_ASSERT_LOG();
  *lowest = low;
  *span = sp;
  *end = j;
}

int32_t ByObsCluster(hs_obsno_t* list, int32_t count, void* parm) {
  QV_CP* cp = static_cast<QV_CP*>(parm);
  QV_YOEHDL* yoe = cp->yoe;
  DA_IOCB* iocb = cp->iocb;
  if (!iocb) return QV_RC_ASSERT;
  const int32_t obslen = yoe->fid->xoehdr->obslen;
  int32_t rows = 0;
  for (int32_t i = 0; i < count;) {
    hs_obsno_t low = 0;
    int64_t span = 0;
    int32_t j = 0;
    AnalyzeSpan(cp, 0, list, count, i, &low, &span, &j);
    cp->iobvec.locator = low;
    if (span != iocb->obsperbuf) {
      int32_t rc = iocb->mt.setbuf(iocb, &cp->iobvec, (int32_t)span * obslen);
      if (rc != 0) return rc;
    }
    int32_t rc = iocb->mt.dareadv(iocb, 1);
    if (rc != 0) return rc;
    for (; i < j; ++i) {
      int64_t at = list[i] - low;
      if (at < 0 || at >= cp->iobvec.numobs) return QV_ASSERT();
      unsigned char* row = reinterpret_cast<unsigned char*>(cp->iobvec.bufptr) + at * obslen;
      rc = AddRandom(cp, i, list[i], row);
      if (rc < 0) return rc;
      ++rows;
    }
  }
  cp->numobs = rows;
  cp->comoffset = rows * cp->comobslen;
  if (rows == 0) return 0;
  return cp->sendblock(cp);
}

int32_t SendRange(QV_YOEHDL* yoe, qv_rangesend_t send, QV_CP* cp) {
  QV_IXCTX* ic = yoe->ixctx;
  if (ic->rc == kRangeDone) return yoe->getctx->sendeof(yoe);
  int32_t rc = SetShare(yoe->fid, DA_SHRREAD);
  if (rc != 0) {
    SetShare(yoe->fid, DA_SHRCLEAR);
    ic->rc = rc;
    return rc;
  }
  cp->share = 1;
  IX_BOUNDS_T bounds;
  IX_BOUNDS_T* bp = nullptr;
  if (!(yoe->rd.firstobs <= 1 && yoe->rd.lastobs <= 0)) {
    bounds.first = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
    bounds.last = yoe->rd.lastobs > 0 ? yoe->rd.lastobs : INT64_MAX;
    bp = &bounds;
  }
  int32_t n = cp->obsperbuf;
  rc = ic->ixh->fp.ggetpnt(ic->ixh, bp, nullptr, cp->obsvec, &n);
  ic->rc = rc;
  if (rc < 0) {
    SetShare(yoe->fid, DA_SHRCLEAR);
    cp->share = 0;
    return rc;
  }
  if (rc > 0 || n <= 0) {
    rc = yoe->getctx->sendeof(yoe);
    ic->rc = kRangeDone;
  } else {
    rc = send(cp->obsvec, n, cp);
    if (n < cp->obsperbuf) ic->rc = kRangeDone;
  }
  if (cp->share) {
    SetShare(yoe->fid, DA_SHRCLEAR);
    cp->share = 0;
  }
  return rc;
}

void qvsixgt(QV_YOEHDL* yoe) {
  QV_CP* cp = nullptr;
  int32_t rc = InitCallBlk(yoe, QV_CP_CURSOR | QV_CP_RANDOM | QV_CP_RAW, &cp);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    return;
  }
  qviosset(yoe, QV_IOS_KEYED);
  QV_IXCTX* ic = yoe->ixctx;
  const int32_t keylen = ic->kstr && ic->kstr->length > 0 ? ic->kstr->length : 0;
  // The longest range request a key of this length needs, at least the cap.
  const int32_t maxbody = 56 + 2 * keylen > QV_RANGEREQ_MAX ? 56 + 2 * keylen : QV_RANGEREQ_MAX;
  if (yoe->flags & QV_YOE_TUNNEL) {
    // In process there is no data connection to ask for batches: the
    // consumer takes each buffer as it comes, to the end of the range and
    // its end-of-data mark (which ends the tunnel however often it is
    // given).  A positioning that found nothing sends the mark alone.
    if (ic->rc < 0) rc = ic->rc;
    while (rc >= 0 && ic->rc == 0) rc = SendRange(yoe, ByObsCluster, cp);
    if (rc >= 0) rc = yoe->getctx->sendeof(yoe);
  } else if (ic->rc == 0) {
    rc = SendRange(yoe, ByObsCluster, cp);
  }
  while (rc >= 0 && !(yoe->flags & QV_YOE_TUNNEL)) {
    DS_HDR_METHOD hdr;
    int r = ReadData(yoe, &hdr, (int)sizeof hdr);
    if (r != (int)sizeof hdr) {
      rc = ReadStatus(yoe, r);
      break;
    }
    int32_t blen = 0;
    if (hdr.len > (int32_t)sizeof hdr) {
      blen = hdr.len - (int32_t)sizeof hdr;
      // The length is the client's: no buffer grows past what a range
      // request of this key can need.
      if (blen > maxbody) {
        hsprint("Keyed read: request %d of %d bytes refused: Member=%.*s\n", hdr.id, hdr.len,
                qvmem::NameLen(yoe->memname), yoe->memname.name);
        rc = DA_RC_INVALID;
        break;
      }
      if (cp->inlen < blen) {
        rc = qvrealc(blen, reinterpret_cast<char**>(&cp->inbuf), &cp->inlen);
        if (rc != 0) break;
      }
      r = ReadData(yoe, cp->inbuf, blen);
      if (r != blen) {
        rc = ReadStatus(yoe, r);
        break;
      }
    }
    if (hdr.id == 29) {
      rc = RangeRequest(yoe, cp, hdr.len, blen);
    } else if (hdr.id == 30) {
      if (hsdebugbuild) ryxo_server_log(yoe->gcb->tracelvl_base, 30, &hdr);
      rc = SendRange(yoe, ByObsCluster, cp);
    }
  }
  cp->flags &= ~QV_CP_ACTIVE;
  qviosclr(yoe, QV_IOS_KEYED);
  yoe->dp.dprc = rc;
}

// ------------------------------------------------------------ requests 17 and 16

QV_METPB* qvoegst(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 28, &bodylen)) return pb;
  const char* in = gcb->inbuf;
  DS_YOEGET_START req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(in);
  int32_t nvarlen = qvmem::GetBE32(in + 4);
  if (nvarlen < 0 || nvarlen > bodylen - 28) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  const char* p = in + 8 + nvarlen;
  req.firstobs = qvmem::GetBE64(p);
  int32_t flags = qvmem::GetBE32(p + 8);
  req.epos = qvmem::GetBE64(p + 12);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 17, &req);
  QV_YOEHDL* yoe = qvmem::FindTraced(pb, req.openid, "qvoegst", __LINE__);
  if (!yoe) return pb;
  if (yoe->flags & QV_YOE_IXDAMAGE) {
    pb->rc = qvdmgerr(&yoe->memname, QV_RC_UNUSABLE, &pb->errbuf);
    pb->auxrc = yoe->auxrc;
    return pb;
  }
  if (!(yoe->perms & 0x1)) {
    pb->rc = QV_RC_NOTBLREAD;
    return pb;
  }
  qvcleardp(yoe, 0);
  if (yoe->dp.dpcon < 0) {
    pb->rc = QV_RC_NODATACON;
    return pb;
  }
  if ((yoe->opnmode & kRowLockModes) && !yoe->ixctx && !(flags & 0x1)) {
    pb->rc = QV_RC_ROWLOCKMODE;
    return pb;
  }
  if (yoe->fid->xoehdr->odsreclen == 0) {
    pb->rc = kRcNoRecLen;
    return pb;
  }
  int32_t gflags = 0;
  if (req.firstobs >= 1) {
    if (req.firstobs > yoe->rd.firstobs) yoe->rd.firstobs = req.firstobs;
  } else if (req.firstobs == -1) {
    gflags |= QV_GCP_PSCAN;
  }
  if (req.epos >= 1) yoe->rd.lastobs = req.epos;
  int32_t rc = qvgetstart(yoe, gflags, flags);
  if (rc < 0) {
    pb->rc = rc;
    pb->auxrc = yoe->auxrc;
    return pb;
  }
  constexpr int32_t kLen = 28;
  int32_t grc = qvmem::Grow(gcb, kLen);
  if (grc != 0) {
    pb->rc = grc;
    return pb;
  }
  qvmem::PutHeader(gcb, 18, kLen, rc);
  char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
  int32_t check = (yoe->flags & QV_YOE_NOOBSNO) ? 1 : (yoe->flags & QV_YOE_PSCAN) ? -1 : 0;
  qvmem::PutBE32(o, 0);
  qvmem::PutBE32(o + 4, check);
  if (o + 8 - gcb->outbuf != kLen) HS_ASSERT_LOG_AT("qvoegst");
  qvsend(gcb, gcb->outbuf, kLen);
  return pb;
}

QV_METPB* qvoegtr(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) return pb;
  DS_YOEGET_TERM req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 16, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, "qvoegtr", __LINE__);
  if (!yoe) return pb;
  qvcleardp(yoe, QV_DP_INTERRUPT);
  return pb;
}

}  // extern "C"
