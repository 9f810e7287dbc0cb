// The senders of the get engine: frames on the data connection, the
// in-process tunnel, the row locks and deletion checks of a buffer, the
// acknowledgement byte and the close at the end of a read.  See qvget.h.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "darc.h"
#include "hs.h"
#include "qvcols.h"
#include "qverr.h"
#include "qvget.h"
#include "qvixh.h"
#include "qvlmt.h"
#include "qvpntint.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "wh.h"

std::atomic<int> qvsyncclose_ms{QV_SYNCCLOSE_MS};

namespace {

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

const char* StatusText(int32_t rc) {
  char* text = nullptr;
  qvmkerr(&text, rc, 0);
  return text ? text : "";
}

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid && fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

void TakeDp(QV_YOEHDL* yoe, pid_t self) {
  pthread_mutex_lock(&yoe->dp.dplock);
  __atomic_store_n(&yoe->dp.dplocktid, self, __ATOMIC_SEQ_CST);
}

void DropDp(QV_YOEHDL* yoe, pid_t self) {
  if (__atomic_load_n(&yoe->dp.dplocktid, __ATOMIC_SEQ_CST) != self) return;
  __atomic_store_n(&yoe->dp.dplocktid, 0, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&yoe->dp.dplock);
}

// The status of a write that returned n of len bytes: 0 when all went.
// The peer has gone when nothing could be written to it (a closed or reset
// connection); any other failure is logged with the system error.
int32_t WriteStatus(QV_CP* cp, int n, int len) {
  if (n == len) return 0;
  if (n == 0 || errno == ECONNRESET) return QV_RC_CLIENTGONE;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return qvdpfail(cp->yoe, errno);
  qvperrn(cp->yoe->gcb, "Socket write failed");
  return QV_RC_DATACON;
}

// One write of a frame piece: 0, or the status of a short write.
int32_t Write(QV_CP* cp, const void* buf, int len) {
  return WriteStatus(cp, qvsendd(cp->yoe->dp.dpcon, cp->comsize, buf, len), len);
}

// The common body of the two socket senders.  Both stop sending once the
// client has asked to stop (syncerr) in acknowledged mode.
int32_t Send(QV_CP* cp, bool compress) {
  QV_YOEHDL* yoe = cp->yoe;
  if (cp->comoffset <= 0) {
    hsprint(compress ? "0 length SendCompressed\n" : "0 length SendUncompressed\n");
    return QV_RC_EMPTYSEND;
  }
  pid_t self = gettid();
  const bool locks = yoe->rlctx.lmt != nullptr;
  const bool acked = (yoe->flags & QV_YOE_EODACK) != 0;
  int32_t rc = 0;
  if (locks) {
    TakeDp(yoe, self);
    rc = acked && yoe->rd.syncerr ? yoe->rd.syncerr : LockBuffer(cp);
    if (rc != 0 || cp->comoffset == 0) {
      DropDp(yoe, self);
      return rc;
    }
  }
  if (yoe->wire.drctx.fillcnt > 0 && !yoe->grpctx && !yoe->kvctx)
    qvdrfill(yoe, cp->combuf, 8, cp->comobslen, cp->numobs);
  int clen = -cp->comoffset;
  if (compress)
    clen = yoe->dp.wircompfp(0, cp->compressbuf + 4, cp->combuf, cp->comsize - 4, cp->comoffset);
  if ((cp->flags & QV_CP_SHARED) && !locks) {
    TakeDp(yoe, self);
    if (acked && yoe->rd.syncerr) rc = yoe->rd.syncerr;
  }
  if (rc == 0) {
    if (clen > 0) {
      int32_t word = clen;
      memcpy(cp->compressbuf, &word, 4);
      rc = Write(cp, cp->compressbuf, 4 + clen);
    } else {
      int32_t word = -cp->comoffset;
      rc = Write(cp, &word, 4);
      if (rc == 0) rc = Write(cp, cp->combuf, cp->comoffset);
    }
    if (rc == 0) {
      cp->comoffset = 0;
      cp->numobs = 0;
      if (cp->share && (acked || !compress)) {
        SetShare(yoe->fid, 0);
        cp->share = 0;
      }
      if (acked) rc = SyncGet(yoe);
    }
  }
  DropDp(yoe, self);
  return rc;
}

// The WHERE context that row obsno of the block's read (in the table's
// own numbering) comes from: the block's own while it evaluates one, the
// table's only one, or the member of the read's range that holds the row
// (a sorted read's delivery block belongs to no member).  Null when the
// read evaluates no clause; *none when no member holds the row.
const QV_WHCTX* RowContext(const QV_CP* cp, hs_obsno_t obsno, bool* none) {
  const QV_YOEHDL* yoe = cp->yoe;
  *none = false;
  if (cp->curwp) return cp->curwp;
  if (yoe->wh.fakewh || !yoe->wh.whctx || yoe->wh.numwhc < 1) return nullptr;
  if (yoe->wh.numwhc == 1) return &yoe->wh.whctx[0];
  DA_FID* fid = yoe->fid;
  for (int32_t i = yoe->wh.firstwhx < 0 ? 0 : yoe->wh.firstwhx; i <= yoe->wh.lastwhx && i < yoe->wh.numwhc; ++i) {
    const QV_WHCTX* wp = &yoe->wh.whctx[i];
    if (!wp->mfid || !wp->mfid->xoehdr || !fid->head.mt.getcdfobs) continue;
    const hs_obsno_t n = __atomic_load_n(&wp->mfid->xoehdr->numobs, __ATOMIC_ACQUIRE);
    if (n < 1) continue;
    const hs_obsno_t first = fid->head.mt.getcdfobs(fid, wp->memno, 1);
    if (obsno >= first && obsno - first < n) return wp;
  }
  *none = true;
  return nullptr;
}

// Whether the stored row `row` (obsno, read again) satisfies the read's
// WHERE clause: 0 with *keep, or the failure.  The clause is tested whole:
// the block's own row test when it holds the index part too, else a tree
// of the clause joined with what the indexes answered for the read (an
// index-driven read has no row test of its own).  *early tells that the
// early columns were transcoded in place for the test.
int32_t Matches(QV_CP* cp, QV_ITPC* tpc, unsigned char* row, hs_obsno_t obsno, bool* keep, bool* early) {
  *keep = true;
  *early = false;
  bool none = false;
  const QV_WHCTX* wp = RowContext(cp, obsno, &none);
  if (none) return QV_ASSERT();
  // A member decided TRUE keeps every row (one decided FALSE sends none).
  if (!wp || !wp->whh) return 0;
  WH_HANDLE* whh = wp->whh;
  int32_t rc = 0;
  if (tpc) {
    int64_t done = 0;
    rc = qvitpctrans(tpc, row, 1, QV_TPC_EARLY, &done);
    if (rc < 0) return rc;
    *early = true;
  }
  SQLOP* tree = nullptr;
  bool own = false;
  if (cp->curwp == wp && cp->ev2tree && (!whh->xtree || (wp->prepflags & WH_NF_JOIN))) {
    tree = cp->ev2tree;
  } else {
    rc = whevalprep(whh, &tree, WH_NF_STATE | WH_NF_JOIN);
    if (rc != 0) return rc;
    own = true;
  }
  int res = 1;
  if (tree) rc = wheval(&whh->whenv, tree, reinterpret_cast<const char*>(row), nullptr, whh->not_zul ? 0 : 1, &res);
  if (own) whevalterm(tree, nullptr);
  if (rc != 0) return rc;
  *keep = res != 0;
  return 0;
}

// Reads row obsno of the block again, as it stands now, into its place at
// `row` (the read share held): 0, DA_RC_EOF for a row deleted meanwhile
// or one that no longer satisfies the read's WHERE clause, or the
// failure.  A sorted read keeps the row where the values it was first read
// with sorted it.
int32_t ReadAgain(QV_CP* cp, unsigned char* row, hs_obsno_t obsno) {
  QV_YOEHDL* yoe = cp->yoe;
  if (obsno < 1) return QV_RC_ASSERT;
  int32_t rc = 0;
  if (!cp->lockiocb && (rc = qvgtioc(yoe, 0, 1, &cp->lockiocb)) != 0) return rc;
  rc = qvpntint::ReadOne(yoe, cp->lockiocb, obsno);
  if (rc != 0) return rc;
  unsigned char* stored = reinterpret_cast<unsigned char*>(cp->lockiocb->iobvec->bufptr);
  // The block's rows are transcoded for the client; a delivery block of a
  // sorted read got them so from the sort and has no transcoder of its own.
  QV_ITPC* tpc = cp->intpc ? cp->intpc : yoe->wire.intpc;
  bool keep = true, early = false;
  rc = Matches(cp, tpc, stored, obsno, &keep, &early);
  if (rc != 0) return rc;
  if (!keep) return DA_RC_EOF;
  const int32_t mode = early ? QV_TPC_REST : QV_TPC_ALL;
  if (tpc && !cp->intpc) {
    int64_t done = 0;
    rc = qvitpctrans(tpc, stored, 1, mode, &done);
    if (rc < 0) return rc;
  }
  rc = qvcpputrow(cp, row + sizeof obsno, stored, mode);
  return rc < 0 ? rc : 0;
}

}  // namespace

extern "C" {

int32_t qvcpwrite(QV_CP* cp, const void* buf, int len) { return Write(cp, buf, len); }

int32_t qvcpwritev(QV_CP* cp, struct iovec* iov, int cnt, int len) {
  return WriteStatus(cp, qvsenddv(cp->yoe->dp.dpcon, iov, cnt), len);
}

int32_t SendCompressed(QV_CP* cp) { return Send(cp, true); }

int32_t SendUncompressed(QV_CP* cp) { return Send(cp, false); }

int32_t LockBuffer(QV_CP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  if (!(cp->flags & QV_CP_OBSNO)) return 0;  // grouped records name no rows
  bool took = false;
  if (!cp->share) {
    int32_t rc = SetShare(yoe->fid, 1);
    if (rc != 0) {
      SetShare(yoe->fid, 0);
      return rc;
    }
    took = true;
  }
  const bool checkdel = took && yoe->fid && yoe->fid->xoehdr &&
                        __atomic_load_n(&yoe->fid->xoehdr->numdelete, __ATOMIC_ACQUIRE) > 0;
  const bool lockrows = (yoe->flags & QV_YOE_LOCKROWS) && yoe->rlctx.addlockfp;
  // A lock that may wait for another user is taken without the share: that
  // user's write of the row needs it.  A row locked after the share was let
  // go since its read (a block without its reader's share, or a wait) may
  // have been changed or deleted by its holder meanwhile: it is read again,
  // and tested again against the read's WHERE clause.  A sorted read
  // keeps its order from the values read first.
  const bool waits = lockrows && qvrlwaits(yoe->opnmode);
  const bool reread = lockrows && (took || waits);
  bool held = true;  // this thread holds the read share
  int32_t rc = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < cp->numobs; ++i) {
    unsigned char* row = cp->combuf + (size_t)i * cp->comobslen;
    hs_obsno_t obsno;
    memcpy(&obsno, row, sizeof obsno);
    if (checkdel) {
      int isdel = 0;
      rc = qvisdel(yoe, obsno, &isdel);
      if (rc != 0) {
        hsprint("LockBuffer: qvisdel failed: Member=%.*s Reason=%s\n", NameLen(yoe->memname),
                yoe->memname.name, StatusText(rc));
        break;
      }
      if (isdel) continue;
    }
    if (lockrows) {
      if (waits) SetShare(yoe->fid, 0);
      int32_t lrc = yoe->rlctx.addlockfp(yoe, obsno);
      if (waits && (rc = SetShare(yoe->fid, 1)) != 0) {
        SetShare(yoe->fid, 0);
        held = false;
        if (lrc == 0) yoe->rlctx.unlockfp(yoe, obsno);
        break;
      }
      if (lrc == 883) {
        hs_obsno_t neg = -obsno;
        memcpy(row, &neg, sizeof neg);
      } else if (lrc != 0) {
        rc = lrc;
        break;
      } else if (reread) {
        rc = ReadAgain(cp, row, obsno);
        if (rc == DA_RC_EOF) {
          // Deleted by its holder, or changed so that the read's WHERE
          // clause no longer keeps it: not sent, and no lock is kept for it.
          rc = yoe->rlctx.unlockfp(yoe, obsno);
          if (rc != 0) break;
          continue;
        }
        if (rc != 0) break;
      }
    }
    if (kept != i) memmove(cp->combuf + (size_t)kept * cp->comobslen, row, cp->comobslen);
    ++kept;
  }
  if (rc == 0) {
    cp->numobs = kept;
    cp->comoffset = kept * cp->comobslen;
  }
  if (took && held) SetShare(yoe->fid, 0);
  if (!held) cp->share = 0;  // the reader's share is gone with the failure
  return rc;
}

int32_t SyncGet(QV_YOEHDL* yoe) {
  unsigned char b = 0xFF;
  int n = qvrecvd(yoe->dp.dpcon, &b, 1);
  int32_t rc = n < 0 ? qvdpfail(yoe, errno) : (n != 1 || b != 0) ? QV_RC_SYNCSTOP : 0;
  if (rc != 0) yoe->rd.syncerr = rc;
  if (yoe->rlctx.lmt && yoe->rlctx.unlallfp) {
    int32_t urc = yoe->rlctx.unlallfp(yoe);
    if (urc != 0) {
      hsprint("Failed to clear locked set: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
              StatusText(urc));
      rc = urc;
    }
  }
  return rc;
}

void SyncClose(QV_YOEHDL* yoe) {
  if (yoe->dp.dpcon < 0) return;
  if (yoe->dp.dprc >= 0 && (yoe->flags & QV_YOE_EODACK)) return;
  if (yoe->dp.dprc == 0) {
    // The client closes its side after the end-of-data mark; what it still
    // sends is dropped.  A client that never closes is given up on.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(qvsyncclose_ms.load());
    char scratch[64];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      struct pollfd p = {yoe->dp.dpcon, POLLIN, 0};
      int r = poll(&p, 1, (int)left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      ssize_t n = read(yoe->dp.dpcon, scratch, sizeof scratch);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  qvclosedpcon(yoe);
}

int32_t SendLast(QV_CP* cp) {
  if (cp->comoffset > 0) {
    if (!cp->sendblock) return QV_RC_ASSERT;  // a block whose delivery installed no sender
    int32_t rc = cp->sendblock(cp);
    if (rc != 0) return rc;
  }
  QV_GETCP* g = cp->yoe->getctx;
  return g && g->sendeof ? g->sendeof(cp->yoe) : qvsneof(cp->yoe);
}

// ------------------------------------------------------------ tunnel

int32_t SendTunnel(QV_CP* cp) {
  QV_GETCP* g = cp->yoe->getctx;
  pthread_mutex_lock(&g->lock);
  if (g->lastrc == 0) {
    hslinstail(&g->readyList, &cp->list);
    if (g->waiters > 0) pthread_cond_signal(&g->dataReady);
    // The consumer unlinks the block when it has taken the rows; a closed
    // tunnel unlinks it too.
    while (cp->list.next != &cp->list && g->lastrc == 0)
      if (pthread_cond_wait(&cp->bufferEmpty, &g->lock) != 0) {
        g->lastrc = QV_RC_CONDFAIL;
        break;
      }
    if (cp->list.next != &cp->list) {
      hslunlink(&cp->list);
      hslinit(&cp->list);
    }
  }
  int32_t rc = g->lastrc;
  pthread_mutex_unlock(&g->lock);
  cp->comoffset = 0;
  cp->numobs = 0;
  return rc;
}

namespace {
static void EndTunnel(QV_YOEHDL* yoe, bool always) {
  QV_GETCP* g = yoe->getctx;
  if (!g) return;
  pthread_mutex_lock(&g->lock);
  if (always || g->lastrc == 0) g->lastrc = QV_RC_TUNNELEOD;
  if (g->waiters > 0) pthread_cond_broadcast(&g->dataReady);
  // Producers still waiting for the consumer see the end.
  for (QV_LIST* e = g->readyList.next; e != &g->readyList; e = e->next)
    pthread_cond_signal(&reinterpret_cast<QV_CP*>(e)->bufferEmpty);
  pthread_mutex_unlock(&g->lock);
}
}  // namespace

int32_t SendTunnelEOF(QV_YOEHDL* yoe) {
  EndTunnel(yoe, true);
  return 0;
}

void CloseTunnel(QV_YOEHDL* yoe) { EndTunnel(yoe, false); }

}  // extern "C"
