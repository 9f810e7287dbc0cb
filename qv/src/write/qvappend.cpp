// Appending rows to an open table: the append-start request (35, reply
// 35), the append thread that reads framed blocks of rows from the table's
// data connection, the four variants (single thread, parallel index build,
// parallel loader, zero-width rows) with their setup, block entry and
// finish, the batch writer with its unique-key, save and replace handling,
// and the in-process entries qvappendstart, qvappendrows and
// qvappendterm.
//
// Frames of the append direction: an 8-byte header in the server's byte
// order {cmpsize, force}; cmpsize > 0 a compressed payload of that many
// bytes, < 0 an uncompressed payload of -cmpsize bytes, 0 the end of the
// rows.  A payload longer than the table's wire block (or a cmpsize of
// INT32_MIN) is refused before anything of it is read: the buffer holds one
// wire block.  Tables whose rows have no bytes append only in process.
//
// Locking: the request runs on the client thread and only starts the
// append thread, which alone reads the data connection and writes the
// table until its finish has run; the client thread reads dprc, auxrc,
// addrepair and sortoff after joining it (qvcleardp).  Each batch is
// written and indexed with the table's dynamic share mode held at update.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dalk.h"
#include "daopn.h"
#include "datbl.h"
#include "hs.h"
#include "hscheck.h"
#include "qvappint.h"
#include "qvcols.h"
#include "qverr.h"
#include "qvgcb.h"
#include "qvixint.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"

using qvixint::Ix;
using qvixint::Ixs;
using qvixint::NameLen;
using qvixint::Unique;

namespace {
constexpr int32_t kIosBusy = 0x02;        // iostate: the data path is busy
constexpr int32_t kSortInfoLost = 0x2000;  // flags: the recorded sort order no longer holds
constexpr int32_t kRepair = 0x20;          // flags: repair needed
constexpr int32_t kFlInProcess = 0x80000;  // flags: an in-process append runs (the close ends it)
constexpr int kPollMs = 100;               // how often a waiting read looks at interrupt

// Closes the table's data connection.
void CloseData(QV_YOEHDL* yoe) {
  qvclosedpcon(yoe);
}

const char* Mem(QV_YOEHDL* yoe) { return yoe->memname.name; }
int MemLen(QV_YOEHDL* yoe) { return NameLen(yoe->memname); }

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

bool HasSortOrder(DA_FID* fid) { return fid->sortinfo && fid->sortinfo->nvars >= 1; }

// The table's row count outside the update lock.  Another client of a
// shared table (record-level server) may be appending: its writer stores
// the count with a release store under the lock.  Such a count is only a
// snapshot; the first row of a batch, which its keys carry into the
// indexes, is read under the lock (AppendOnly, AddReplace).
hs_obsno_t RowCount(const DA_XOEHEAD* h) { return __atomic_load_n(&h->numobs, __ATOMIC_ACQUIRE); }

// The first failure of the index threads (under their lock when there
// are threads).
int32_t PoolRc(QV_ADDCP* cp) {
  if (!(cp->flags & QV_ADD_IXTHR)) return cp->ixrc;
  pthread_mutex_lock(&cp->lock);
  int32_t rc = cp->ixrc;
  pthread_mutex_unlock(&cp->lock);
  return rc;
}

// A write failure of a batch: left in the table for the status request.
int32_t Failed(QV_ADDCP* cp, int32_t rc) {
  QV_YOEHDL* yoe = cp->yoe;
  yoe->dp.dprc = rc;
  yoe->auxrc = yoe->fid->errrc;
  yoe->wr.addrepair = 1;
  return rc;
}

// ------------------------------------------------------------ batches

// Reject and save modes: drops the rows whose unique key is present,
// writes the rest and appends their keys to the indexes.
int32_t AppendOnly(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* h = fid->xoehdr;
  int32_t rc = SetShare(fid, DA_SHRUPDATE);
  if (rc == 0) {
    cp->sharestate = 2;
    cp->startobs = h->numobs + 1;
    cp->iob.locator = cp->startobs;
    if (yoe->wr.numunique > 0) {
      int32_t n = cp->iob.numobs;
      rc = qvcuniq(yoe, cp->startobs, reinterpret_cast<unsigned char*>(cp->iob.bufptr), &n);
      if (rc != 0)
        hsprint("qvcuniq failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
      else
        cp->iob.numobs = n;
    }
    if (rc == 0 && cp->iob.numobs > 0) {
      if (h->flags & 0x10)
        qvupdbv(yoe, QV_BVADD, cp->startobs, reinterpret_cast<unsigned char*>(cp->iob.bufptr), cp->iob.numobs);
      rc = cp->iocb->mt.dawritev(cp->iocb, 1);
      if (rc < 0) {
        hsprint("DAWRITEV failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
      } else {
        rc = 0;
        if (h->nindexes > 0 && cp->ixappend) {
          rc = cp->ixappend(cp);
          if (rc < 0) hsprint("Index append failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
          if (rc > 0) rc = 0;
        }
      }
    }
    if (rc == 0) {
      cp->stgused = 0;
      cp->iob.numobs = 0;
    }
  }
  SetShare(fid, DA_SHRCLEAR);
  cp->sharestate = 0;
  return rc;
}

int32_t FlushAll(QV_YOEHDL* yoe) {
  int32_t splits = 0;
  return qvflixs(yoe, 0x60, &splits);
}

// Replace mode: a row whose unique key is present replaces the row that
// holds it; the others are added one at a time with their keys.
int32_t AddReplace(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* h = fid->xoehdr;
  const int32_t obslen = h->obslen;
  unsigned char* rows = reinterpret_cast<unsigned char*>(cp->iob.bufptr);
  const int32_t count = cp->iob.numobs;
  int32_t rc = SetShare(fid, DA_SHRUPDATE);
  QV_LIST* l0 = Ixs(yoe);
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    unsigned char* row = rows + (size_t)i * (size_t)obslen;
    cp->sharestate = 2;
    hs_obsno_t holder = 0;
    bool present = false;
    for (QV_LIST* l = l0->next; l != l0 && Unique(Ix(l)); l = l->next) {
      QV_IXHDL* ix = Ix(l);
      int32_t frc = ix->fp->fp.find(ix->fp, row, 0, &holder);
      if (frc == QV_RC_DUPKEY) {
        present = true;
        break;
      }
      if (frc < 0) {
        rc = frc;
        break;
      }
    }
    if (rc != 0) break;
    if (present) {
      if (cp->flags & QV_ADD_FLUSHDUE) {
        cp->flags &= ~QV_ADD_FLUSHDUE;
        rc = FlushAll(yoe);
        if (rc < 0) break;
      }
      cp->iob.bufptr = reinterpret_cast<char*>(cp->repbuf);
      cp->iob.numobs = 1;
      rc = qvupdate(yoe, cp->iocb, holder, row);
      if (rc != 0) {
        hsprint("AddReplace: Row update failed: Table=%.*s Obs=%lld Reason=%s\n", MemLen(yoe), Mem(yoe),
                (long long)holder, hsstrer(rc));
        break;
      }
      rc = FlushAll(yoe);
      if (rc > 0) rc = 0;
      continue;
    }
    hs_obsno_t obsno = h->numobs + 1;
    if (h->flags & 0x10) qvupdbv(yoe, QV_BVADD, obsno, row, 1);
    cp->iob.locator = obsno;
    cp->iob.numobs = 1;
    cp->iob.bufptr = reinterpret_cast<char*>(row);
    rc = cp->iocb->mt.dawritev(cp->iocb, 1);
    if (rc < 0) {
      hsprint("AddReplace: Row add failed: Table=%.*s Obs=%lld Reason=%s\n", MemLen(yoe), Mem(yoe),
              (long long)obsno, hsstrer(rc));
      break;
    }
    rc = 0;
    for (QV_LIST* l = l0->next; l != l0; l = l->next) {
      QV_IXHDL* ix = Ix(l);
      if ((cp->flags & QV_ADD_PAD) && !Unique(ix)) break;
      int32_t one = 1;
      ix->rc = ix->fp->fp.add(ix->fp, row, obsno, &one);
      if (ix->rc < 0) {
        qvixmsg(yoe, ix, "qvoepad", "IXADD");
        ix->flags |= QV_IXH_FAILED;
        rc = ix->rc;
        break;
      }
      ix->lastadd = ix->numobs = h->numobs;
      ix->flags |= QV_IXH_PENDING;
    }
    if (rc != 0) break;
    if (h->idxsegsize > 0 && obsno % h->idxsegsize != 0) {
      cp->flags |= QV_ADD_FLUSHDUE;
    } else {
      cp->flags &= ~QV_ADD_FLUSHDUE;
      rc = FlushAll(yoe);
      if (rc > 0) rc = 0;
    }
    if (HasSortOrder(fid)) yoe->wr.sortoff = 1;
  }
  if (rc == 0) {
    if ((fid->fidflags & DA_FIDF_DYNAMIC) && (cp->flags & QV_ADD_FLUSHDUE)) {
      cp->flags &= ~QV_ADD_FLUSHDUE;
      rc = FlushAll(yoe);
      if (rc > 0) rc = 0;
    }
    cp->stgused = 0;
    cp->iob.numobs = 0;
  }
  cp->iob.bufptr = reinterpret_cast<char*>(rows);
  SetShare(fid, DA_SHRCLEAR);
  cp->sharestate = 0;
  return rc;
}

int32_t WriteBatch(QV_ADDCP* cp) {
  int32_t rc = cp->yoe->wr.dupmode == QV_DUPREPLACE ? AddReplace(cp) : AppendOnly(cp);
  return rc != 0 ? Failed(cp, rc) : 0;
}

// Converts `n` rows in place for the table when it needs it: the rows
// that go on (all, or those converted before a failure), or -1 when none
// does (the failure is in dprc and addrepair).
int64_t Transcode(QV_ADDCP* cp, unsigned char* rows, int64_t n, int32_t* rcout) {
  QV_YOEHDL* yoe = cp->yoe;
  *rcout = 0;
  if (!yoe->wire.outtpc || n <= 0) return n;
  int64_t done = 0;
  int32_t rc = qvotpctrans(yoe->wire.outtpc, rows, n, &done);
  if (rc >= 0) return n;
  yoe->dp.dprc = rc;
  yoe->wr.addrepair = 1;
  *rcout = rc;
  if (done <= 0) return -1;
  cp->deferrc = rc;
  return done < n ? done : n;
}

// The rows of one wire block; `force` writes out everything staged and
// forces the table header.
int32_t AppendBuffer(QV_ADDCP* cp, unsigned char* rows, int32_t bytes, int32_t force) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  const int32_t obslen = fid->xoehdr->obslen;
  int32_t n = bytes / obslen;
  if (bytes % obslen != 0) HS_ASSERT_LOG_AT("qvoeadd");
  bool forced = force != 0;
  if (n > 0 && cp->deferrc == 0) {
    int32_t trc = 0;
    int64_t keep = Transcode(cp, rows, n, &trc);
    if (keep < 0) return trc;
    n = (int32_t)keep;
  }
  const int32_t perbuf = cp->iocb->obsperbuf > 0 ? cp->iocb->obsperbuf : 1;
  while (n > 0) {
    if (!(cp->flags & QV_ADD_STAGE)) {
      cp->iob.bufptr = reinterpret_cast<char*>(rows);
      cp->iob.numobs = n;
      n = 0;
      int32_t rc = WriteBatch(cp);
      if (rc != 0) return rc;
      continue;
    }
    int32_t staged = cp->stgused / obslen;
    int32_t k = perbuf - staged < n ? perbuf - staged : n;
    memcpy(cp->stgbuf + cp->stgused, rows, (size_t)k * (size_t)obslen);
    cp->stgused += k * obslen;
    rows += (size_t)k * (size_t)obslen;
    n -= k;
    staged += k;
    if (staged == perbuf || (n == 0 && cp->deferrc != 0)) {
      if (staged != perbuf) forced = true;
      cp->iob.bufptr = reinterpret_cast<char*>(cp->stgbuf);
      cp->iob.numobs = staged;
      int32_t rc = WriteBatch(cp);
      if (rc != 0) return rc;
    }
  }
  if (!forced) return cp->deferrc;
  if (cp->stgused > 0) {
    cp->iob.bufptr = reinterpret_cast<char*>(cp->stgbuf);
    cp->iob.numobs = cp->stgused / obslen;
    int32_t rc = WriteBatch(cp);
    if (rc != 0) return rc;
  }
  int32_t rc = fid->head.mt.force(fid, 0);
  if (rc < 0) return Failed(cp, rc);
  return cp->deferrc;
}

// The in-process block entry of the single-thread and parallel-index
// variants.  A block larger than the cursor's buffer is written a buffer at
// a time (the unique-key pools hold one buffer of rows).
int32_t AppendBlock(QV_ADDCP* cp, unsigned char* rows, int32_t count) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  if (cp->deferrc != 0) return cp->deferrc;
  if (count > 0) {
    int32_t trc = 0;
    int64_t keep = Transcode(cp, rows, count, &trc);
    if (keep < 0) {
      yoe->auxrc = fid->errrc;
      cp->deferrc = trc;
      return trc;
    }
    count = (int32_t)keep;
  }
  if (count < 1) {
    int32_t rc = fid->head.mt.force(fid, 0);
    if (rc >= 0) return 0;
    // A failed force is a failed write.
    cp->deferrc = Failed(cp, rc);
    return rc;
  }
  const int32_t obslen = fid->xoehdr->obslen;
  const int32_t perbuf = cp->iocb->obsperbuf > 0 ? cp->iocb->obsperbuf : 1;
  while (count > 0) {
    int32_t k = count < perbuf ? count : perbuf;
    cp->iob.bufptr = reinterpret_cast<char*>(rows);
    cp->iob.numobs = k;
    int32_t rc = WriteBatch(cp);
    if (rc != 0) {
      cp->deferrc = rc;
      return rc;
    }
    rows += (size_t)k * (size_t)obslen;
    count -= k;
  }
  return (cp->flags & QV_ADD_PAD) ? cp->deferrc : 0;
}

// ------------------------------------------------------------ variants

int32_t FinishSadPad(QV_ADDCP* cp, int32_t normal);
int32_t FinishPllib(QV_ADDCP* cp, int32_t normal);
int32_t FinishNull(QV_ADDCP* cp, int32_t normal);

// The cursor buffer's size: one row in replace mode, a preferred I/O
// buffer when wire blocks are smaller (rows then gathered), else a wire
// block; whole rows.
int32_t SetupSadPad(QV_ADDCP* cp, int32_t wirebuf, bool pad) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* h = fid->xoehdr;
  const int32_t obslen = h->obslen;
  cp->finish = FinishSadPad;
  const bool replace = yoe->wr.dupmode == QV_DUPREPLACE;
  int32_t rc = fid->head.mt.getiocb(fid, (pad || replace) ? 0x19 : 0x15, &cp->iocb);
  if (rc != 0) {
    cp->iocb = nullptr;
    return rc;
  }
  int32_t wblk = yoe->dp.wirblksize > obslen ? yoe->dp.wirblksize : obslen;
  int32_t size;
  if (replace) {
    cp->repbuf = static_cast<unsigned char*>(malloc((size_t)obslen));
    if (!cp->repbuf) rc = QV_RC_NOMEM;
    size = obslen;
  } else if (wirebuf && yoe->rd.iobufsize > wblk) {
    size = yoe->rd.iobufsize / obslen * obslen;
    cp->flags |= QV_ADD_STAGE;
    cp->stgbuf = static_cast<unsigned char*>(malloc((size_t)size));
    if (!cp->stgbuf) rc = QV_RC_NOMEM;
  } else {
    size = wblk / obslen * obslen;
  }
  cp->bufsize = size;
  if (rc == 0) {
    cp->iob.locator = -1;
    cp->iob.numobs = 0;
    cp->iob.bufptr = reinterpret_cast<char*>(cp->stgbuf ? cp->stgbuf : cp->repbuf);
    rc = cp->iocb->mt.setbuf(cp->iocb, &cp->iob, size);
  }
  if (rc == 0) {
    cp->firstobs = RowCount(h) + 1;
    rc = cp->iocb->mt.setloc(cp->iocb, cp->firstobs);
  }
  if (rc == 0 && wirebuf) {
    cp->wirsize = yoe->dp.wirblksize > 0 ? yoe->dp.wirblksize : obslen;
    if (yoe->dp.wircompfp) cp->wirsize *= 2;
    cp->wirebuf = static_cast<unsigned char*>(malloc((size_t)cp->wirsize));
    if (!cp->wirebuf) rc = QV_RC_NOMEM;
  }
  if (rc == 0 && h->nindexes > 0) {
    if (replace) {
      rc = qvapp::InitAddReplace(cp);
    } else {
      rc = qvapp::InitAppend(cp, pad ? 1 : 0);
      if (rc == 0 && yoe->wr.numunique > 0) rc = qviuniq(yoe, cp->iocb->obsperbuf);
    }
  }
  if (rc != 0) {
    if (cp->iocb) cp->iocb->mt.freeiocb(cp->iocb);
    cp->iocb = nullptr;
    return rc;
  }
  cp->stgused = 0;
  cp->flags |= pad ? QV_ADD_PAD : QV_ADD_SAD;
  cp->append = AppendBlock;
  return 0;
}

int32_t SetupSad(QV_ADDCP* cp, int32_t wirebuf) { return SetupSadPad(cp, wirebuf, false); }
int32_t SetupPad(QV_ADDCP* cp, int32_t wirebuf) { return SetupSadPad(cp, wirebuf, true); }

// The common end of the finish routines: the release, the sort-order mark
// when rows were added to a table that records an order, the routine
// cleared.  `status`.
int32_t EndFinish(QV_ADDCP* cp, int32_t status) {
  DA_FID* fid = cp->yoe->fid;
  qvapp::TermAppend(cp);
  if (cp->firstobs > 0 && HasSortOrder(fid) && RowCount(fid->xoehdr) >= cp->firstobs) cp->yoe->wr.sortoff = 1;
  cp->finish = nullptr;
  return status;
}

int32_t FinishSadPad(QV_ADDCP* cp, int32_t normal) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  int32_t status = 0;
  // No index may be flushed while an index thread may still append to it.
  qvapp::StopIndexThreads(cp);
  if (normal && (cp->flags & QV_ADD_IXINIT)) {
    int32_t rc = SetShare(fid, DA_SHRUPDATE);
    if (rc != 0) {
      yoe->dp.dprc = rc;
      SetShare(fid, DA_SHRCLEAR);
      return rc;
    }
    cp->sharestate = 2;
    for (int32_t i = 0; i < cp->nix; ++i) cp->ixvec[i]->flags |= QV_IXH_PENDING;
    status = FlushAll(yoe);
    SetShare(fid, DA_SHRCLEAR);
    cp->sharestate = 0;
    if (status > 0) status = 0;
    if (status != 0) {
      yoe->dp.dprc = status;
      yoe->auxrc = fid->errrc;
      yoe->wr.addrepair = 1;
    }
    cp->flags &= ~QV_ADD_FLUSHDUE;
  }
  if ((cp->flags & QV_ADD_PAD) && status == 0 && normal && yoe->wr.numunique < yoe->wr.numsorted &&
      fid->xoehdr->numobs >= cp->firstobs) {
    int32_t rc = qvpxapp(yoe, cp->firstobs, 2);
    if (rc != 0) {
      yoe->dp.dprc = rc;
      yoe->wr.addrepair = 1;
      status = rc;
    }
  }
  return EndFinish(cp, status);
}

int32_t AppendPllib(QV_ADDCP* cp, unsigned char* rows, int32_t count) {
  QV_YOEHDL* yoe = cp->yoe;
  if (cp->deferrc != 0) return cp->deferrc;
  if (count < 1) return 0;
  if (yoe->wire.outtpc) {
    int64_t done = 0;
    int32_t rc = qvotpctrans(yoe->wire.outtpc, rows, count, &done);
    if (rc < 0) {
      yoe->dp.dprc = rc;
      yoe->wr.addrepair = 1;
      cp->deferrc = rc;
      if (done <= 0) return rc;
      count = (int32_t)(done < count ? done : count);
    }
  }
  if (yoe->fid->xoehdr->flags & 0x10) qvupdbv(yoe, QV_BVADD, cp->nextobs, rows, count);
  int32_t rc = cp->plb->mt->pladd(cp->plb, rows, count);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    cp->deferrc = rc;
    return rc;
  }
  cp->nextobs += count;
  return cp->deferrc;
}

// The end of the setup of the variants that count rows as they hand them
// on (loader, zero width): numbering from the table's row count, the
// variant's flag and block entry.  0.
int32_t CountFrom(QV_ADDCP* cp, int32_t flag, int32_t (*append)(QV_ADDCP*, unsigned char*, int32_t)) {
  hs_obsno_t numobs = cp->yoe->fid->xoehdr->numobs;
  cp->startobs = numobs;
  cp->firstobs = cp->nextobs = numobs + 1;
  cp->stgused = 0;
  cp->flags |= flag;
  cp->append = append;
  return 0;
}

int32_t SetupPllib(QV_ADDCP* cp, int32_t wirebuf) {
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  DA_XOEHEAD* h = fid->xoehdr;
  cp->finish = FinishPllib;
  cp->wirsize = 0;
  if (wirebuf) {
    cp->wirsize = yoe->dp.wirblksize > 0 ? yoe->dp.wirblksize : h->obslen;
    if (yoe->dp.wircompfp) cp->wirsize *= 2;
  }
  const int32_t nix = h->nindexes;
  size_t wsize = ((size_t)cp->wirsize + 7) / 8 * 8;
  cp->wirebuf = static_cast<unsigned char*>(calloc(1, wsize + (size_t)(nix > 0 ? nix : 1) * sizeof(PL_IX)));
  if (!cp->wirebuf) return QV_RC_NOMEM;
  PL_IX* ixv = reinterpret_cast<PL_IX*>(cp->wirebuf + wsize);
  int32_t n = 0;
  QV_LIST* l0 = Ixs(yoe);
  for (QV_LIST* l = l0->next; l != l0 && n < nix; l = l->next, ++n) {
    ixv[n].ixfp = Ix(l)->fp;
    ixv[n].ixkstr = Ix(l)->kstr;
  }
  int numbuf = 2, threads = 1;
  if (nix > 0) {
    numbuf = yoe->wr.plnumbuf > 3 ? yoe->wr.plnumbuf : 3;
    threads = yoe->wr.plthreads > 0 ? yoe->wr.plthreads : 2 * nix;
  }
  int32_t rc = plinit2(yoe->sorttype == 1 ? 1 : 0, Mem(yoe), MemLen(yoe), fid, n > 0 ? ixv : nullptr, numbuf,
                       yoe->dp.wirblkfac, threads, yoe->wr.ixthreads, &yoe->dp.interrupt, &cp->plb);
  if (rc != 0) {
    hsprint("SetupPllib: plinit2 failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
  } else {
    rc = cp->plb->mt->plstart(cp->plb);
    if (rc != 0) hsprint("SetupPllib: plstart failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
  }
  if (rc != 0) {
    if (cp->plb) cp->plb->mt->plterm(cp->plb, 0);
    cp->plb = nullptr;
    return rc;
  }
  return CountFrom(cp, QV_ADD_PLLIB, AppendPllib);
}

// Ends the loader.  The indexes are marked as covering the table only when
// the loader stopped cleanly (every row handed over written and indexed);
// after any other failure the table is cut back to its rows at the start,
// so that no row stays that an index lacks, and a failed cut marks it for
// repair.
int32_t FinishPllib(QV_ADDCP* cp, int32_t normal) {
  (void)normal;
  QV_YOEHDL* yoe = cp->yoe;
  DA_FID* fid = yoe->fid;
  int32_t result = 0;
  if (cp->plb) {
    int32_t rc = cp->plb->mt->plstop(cp->plb);
    if (rc == 0) {
      QV_LIST* l0 = Ixs(yoe);
      for (QV_LIST* l = l0->next; l != l0; l = l->next) {
        Ix(l)->flags |= QV_IXH_PENDING;
        Ix(l)->numobs = fid->xoehdr->numobs;
      }
    } else {
      if (rc == QV_RC_DUPKEY)
        hsprint("FinishPllib: append aborted: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
      else
        hsprint("qvoepla: plstop failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
      int32_t trc = fid->xoehdr->numobs > cp->startobs ? fid->head.mt.truncobs(fid, cp->startobs) : 0;
      if (trc != 0) {
        yoe->auxrc = trc;
        yoe->wr.addrepair = 1;
        if (rc == QV_RC_DUPKEY) rc = trc;
      }
      // A loader that fails stops the read of the data connection: its
      // failure, not the stopped read, is the append's status.
      if (yoe->dp.dprc == 0 || yoe->dp.dprc == QV_RC_DATACON) yoe->dp.dprc = rc;
      result = rc;
    }
    rc = cp->plb->mt->plterm(cp->plb, 0);
    if (rc != 0) {
      hsprint("qvoepla: plterm failed: Member=%.*s Reason=%s\n", MemLen(yoe), Mem(yoe), hsstrer(rc));
      if (yoe->dp.dprc == 0) yoe->dp.dprc = rc;
      if (result == 0) result = rc;
    }
  }
  cp->plb = nullptr;
  return EndFinish(cp, result);
}

int32_t AppendNull(QV_ADDCP* cp, unsigned char*, int32_t count) {
  if (count > 0) cp->nextobs += count;
  return 0;
}

int32_t SetupNull(QV_ADDCP* cp, int32_t) {
  cp->finish = FinishNull;
  return CountFrom(cp, QV_ADD_NULL, AppendNull);
}

int32_t FinishNull(QV_ADDCP* cp, int32_t) {
  DA_FID* fid = cp->yoe->fid;
  fid->xoehdr->numobs = cp->nextobs - 1;
  int32_t rc = fid->head.mt.force(fid, 1);
  cp->finish = nullptr;
  return rc;
}

typedef int32_t (*setup_t)(QV_ADDCP* cp, int32_t wirebuf);

setup_t SetupOf(qv_addvar_t v) {
  switch (v) {
    case QV_ADDV_PAD:
      return SetupPad;
    case QV_ADDV_PLLIB:
      return SetupPllib;
    default:
      return SetupSad;
  }
}

// ------------------------------------------------------------ the thread

// The end of an append's record: the share mode let go, and an append
// that did not finish ended as a thread fault.
void EndRecord(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  if (cp->sharestate == 2) {
    SetShare(yoe->fid, DA_SHRCLEAR);
    cp->sharestate = 0;
  }
  if (cp->finish) {
    hsprint("AddExit(%d): Thread fault: Member=%.*s\n", 2037, MemLen(yoe), Mem(yoe));
    int32_t rc = cp->finish(cp, 0);
    if (rc < 0) hsprint("AddExit(%d): FINISH ERROR: Member=%.*s Reason=%s\n", 2043, MemLen(yoe), Mem(yoe), hsstrer(rc));
    yoe->dp.dprc = QV_RC_THREADFAULT;
    // A finish that returned early leaves the rest to the release.
    if (cp->finish) qvapp::TermAppend(cp);
  }
}

// The exit hook of the append thread.
void AddExit(void* p) {
  QV_ADDCP* cp = static_cast<QV_ADDCP*>(p);
  EndRecord(cp);
  free(cp);
}

// Reads exactly `count` bytes of the data connection, looking at the
// table's interrupt word while it waits: 0, QV_RC_DATACON when the connection
// ended or failed or the append was asked to stop, 0x80000339 when the
// client sent nothing for the client wait limit.
int32_t ReadData(QV_ADDCP* cp, void* buf, int32_t count) {
  char* p = static_cast<char*>(buf);
  long long quiet = qv::NowMs();  // since the last byte came
  while (count > 0) {
    if (qvapp::Interrupted(cp->yoe)) return QV_RC_DATACON;
    struct pollfd pf = {cp->fd, POLLIN, 0};
    int prc = poll(&pf, 1, kPollMs);
    if (prc < 0 && errno == EINTR) continue;
    if (prc < 0) return QV_RC_DATACON;
    if (prc == 0) {
      if (qv::NowMs() - quiet >= qvclientwait_ms.load()) return qvdpfail(cp->yoe, EAGAIN);
      continue;
    }
    ssize_t n = read(cp->fd, p, (size_t)count);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return QV_RC_DATACON;
    p += n;
    count -= (int32_t)n;
    quiet = qv::NowMs();
  }
  return 0;
}

// One frame: its rows in *rows and *bytes (none at the end frame, *end
// set), or a status.
int32_t ReadFrame(QV_ADDCP* cp, QV_CMPHDR* hdr, unsigned char** rows, int32_t* bytes, bool* end) {
  QV_YOEHDL* yoe = cp->yoe;
  *end = false;
  *rows = nullptr;
  *bytes = 0;
  hsteststop("append-frame");
  int32_t rrc = ReadData(cp, hdr, (int32_t)sizeof *hdr);
  if (rrc != 0) return rrc;
  if (hdr->cmpsize == 0) {
    *end = true;
    return 0;
  }
  const int32_t wblk = cp->wirsize / (yoe->dp.wircompfp ? 2 : 1);
  // A payload that does not fit one wire block is refused unread.
  if (hdr->cmpsize == INT32_MIN || (hdr->cmpsize > 0 ? hdr->cmpsize : -hdr->cmpsize) > wblk) {
    hsprint("Append frame too long: Member=%.*s Size=%d Limit=%d\n", MemLen(yoe), Mem(yoe), (int)hdr->cmpsize,
            (int)wblk);
    return DA_RC_INVALID;
  }
  int32_t len = hdr->cmpsize > 0 ? hdr->cmpsize : -hdr->cmpsize;
  rrc = ReadData(cp, cp->wirebuf, len);
  if (rrc != 0) return rrc;
  if (hdr->cmpsize < 0) {
    *rows = cp->wirebuf;
    *bytes = len;
    return 0;
  }
  if (!yoe->dp.wircompfp) return QV_RC_NOEXPAND;
  int n = yoe->dp.wircompfp(1, cp->wirebuf + wblk, cp->wirebuf, wblk, len);
  if (n < 0 || n > wblk) return QV_RC_NOEXPAND;
  *rows = cp->wirebuf + wblk;
  *bytes = n;
  return 0;
}


// The start of a thread body: the record with its exit hook and the
// variant set up; null when the thread has nothing more to do.
QV_ADDCP* StartBody(QV_YOEHDL* yoe, setup_t setup) {
  yoe->dp.dprc = 0;
  QV_ADDCP* cp = static_cast<QV_ADDCP*>(calloc(1, sizeof(QV_ADDCP)));
  if (!cp) {
    yoe->dp.dprc = QV_RC_NOMEM;
    CloseData(yoe);
    return nullptr;
  }
  cp->yoe = yoe;
  cp->iob.locator = -1;
  cp->fd = yoe->dp.dpcon;
  int32_t rc = hsaexit(AddExit, cp);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    AddExit(cp);
    CloseData(yoe);
    return nullptr;
  }
  rc = setup(cp, 1);
  if (rc != 0) {
    yoe->dp.dprc = rc;
    return nullptr;  // the exit hook ends it as a thread fault
  }
  qviosset(yoe, kIosBusy);
  return cp;
}

void SadPadBody(QV_YOEHDL* yoe, setup_t setup) {
  QV_ADDCP* cp = StartBody(yoe, setup);
  if (!cp) return;
  for (;;) {
    int32_t rc = PoolRc(cp);
    if (rc != 0) {
      yoe->dp.dprc = rc;
      break;
    }
    QV_CMPHDR hdr;
    unsigned char* rows = nullptr;
    int32_t bytes = 0;
    bool end = false;
    rc = ReadFrame(cp, &hdr, &rows, &bytes, &end);
    if (rc == QV_RC_DATACON && PoolRc(cp) != 0) rc = PoolRc(cp);  // the pool stopped the read
    if (rc != 0) {
      yoe->dp.dprc = rc;
      break;
    }
    if (end) {
      yoe->dp.dprc = 0;
      if (cp->stgused > 0) {
        rc = AppendBuffer(cp, nullptr, 0, 1);
        if (rc != 0) yoe->dp.dprc = rc;
      }
      break;
    }
    rc = AppendBuffer(cp, rows, bytes, hdr.force);
    if (rc != 0) {
      yoe->dp.dprc = rc;
      break;
    }
  }
  // Written batches are indexed also after a failure.
  hsteststop("append-finish");
  cp->finish(cp, 1);
  qviosclr(yoe, kIosBusy);
}

}  // namespace

extern "C" {

void qvoesad(QV_YOEHDL* yoe) { SadPadBody(yoe, SetupSad); }
void qvoepad(QV_YOEHDL* yoe) { SadPadBody(yoe, SetupPad); }

void qvoepla(QV_YOEHDL* yoe) {
  QV_ADDCP* cp = StartBody(yoe, SetupPllib);
  if (!cp) return;
  const int32_t obslen = yoe->fid->xoehdr->obslen;
  for (;;) {
    QV_CMPHDR hdr;
    unsigned char* rows = nullptr;
    int32_t bytes = 0;
    bool end = false;
    int32_t rc = ReadFrame(cp, &hdr, &rows, &bytes, &end);
    if (rc != 0) {
      yoe->dp.dprc = rc;
      break;
    }
    if (end) {
      yoe->dp.dprc = 0;
      break;
    }
    int32_t n = bytes / obslen;
    if (bytes % obslen != 0) HS_ASSERT_LOG_AT("qvoeadd");
    if (AppendPllib(cp, rows, n) != 0 || cp->deferrc != 0) break;
  }
  hsteststop("append-finish");
  cp->finish(cp, yoe->dp.dprc == 0 ? 1 : 0);
  qviosclr(yoe, kIosBusy);
}

}  // extern "C"

namespace qvapp {

namespace {

// Whether every index of the table (only the non-unique ones with
// `nonUniqueOnly`) has one of the key flags in `mask`.  The loader sorts the
// keys of every index (flag 0x20 or 0x200) and the parallel-index variant
// defers the non-unique indexes to the sorted build (flag 0x200): an index
// that takes no sorted adds, such as a plain segmented B-tree, would be
// refused by them at the set-up or at the end, so its table appends through
// the single-thread variant.
bool IndexesSort(QV_YOEHDL* yoe, uint32_t mask, bool nonUniqueOnly) {
  if (!yoe->wr.ixs.next) return true;
  QV_LIST* l0 = Ixs(yoe);
  for (QV_LIST* l = l0->next; l != l0; l = l->next) {
    const QV_IXHDL* ix = Ix(l);
    if (nonUniqueOnly && Unique(ix)) continue;
    if (!ix->kstr || !(ix->kstr->keyflags & mask)) return false;
  }
  return true;
}

constexpr uint32_t kLoaderSorts = 0x220;  // key flags of an index the loader sorts
constexpr uint32_t kBuildSorts = 0x200;   // key flag of an index the sorted build takes

}  // namespace

qv_addvar_t Choose(QV_YOEHDL* yoe, bool wire) {
  const bool dynamic = (yoe->fid->fidflags & DA_FIDF_DYNAMIC) != 0;
  if (wire && QVDRECORD != 0 &&
      !(yoe->ostr.mode == DA_OMOUTPUT || (yoe->ostr.mode == DA_OMUPDATE && yoe->ostr.lklev == DA_LKMEMBER)))
    return QV_ADDV_SAD;
  if (wire && dynamic && yoe->ostr.mode != DA_OMOUTPUT) return QV_ADDV_SAD;
  const bool deferable = IndexesSort(yoe, kBuildSorts, true);
  if (yoe->wr.dupmode == QV_DUPREPLACE && yoe->wr.numunique > 0) return deferable ? QV_ADDV_PAD : QV_ADDV_SAD;
  if (!(yoe->opnmode & QV_OPNM_NOSORTED) && yoe->wr.dupmode != QV_DUPSAVE &&
      (yoe->wr.numunique == 0 || (yoe->opnmode & 0x80000)) && IndexesSort(yoe, kLoaderSorts, false))
    return QV_ADDV_PLLIB;
  if (!yoe->wr.ixs.next || hslempty(&yoe->wr.ixs) || yoe->wr.numsorted <= yoe->wr.numunique || !deferable)
    return QV_ADDV_SAD;
  return QV_ADDV_PAD;
}

void TermAppend(QV_ADDCP* cp) {
  QV_YOEHDL* yoe = cp->yoe;
  StopIndexThreads(cp);
  free(cp->ixvec);
  cp->ixvec = nullptr;
  cp->nix = 0;
  if (cp->flags & QV_ADD_IXTHR) {
    pthread_mutex_destroy(&cp->lock);
    pthread_cond_destroy(&cp->workcv);
    pthread_cond_destroy(&cp->donecv);
    cp->flags &= ~QV_ADD_IXTHR;
  }
  if (cp->iocb) cp->iocb->mt.freeiocb(cp->iocb);
  cp->iocb = nullptr;
  free(cp->wirebuf);
  free(cp->stgbuf);
  free(cp->repbuf);
  cp->wirebuf = cp->stgbuf = cp->repbuf = nullptr;
  if (yoe->wr.numunique > 0) qvfruniq(yoe);
  // Only a thread's append owns the data connection.
  if (cp->fd >= 0) {
    CloseData(yoe);
    cp->fd = -1;
  }
}

}  // namespace qvapp

namespace {

// The checks and the start of request 35: 0 or a status (pb->auxrc set for
// a table that needs repair).
int32_t StartAppend(QV_METPB* pb, QV_YOEHDL* yoe) {
  int32_t rc = qvappendmay(yoe, &pb->auxrc);
  // A table marked for repair: the text names it.
  if (rc == QV_RC_UNUSABLE) return qvdmgerr(&yoe->memname, rc, &pb->errbuf);
  if (rc != 0) return rc;
  qvcleardp(yoe, 0);
  if (yoe->dp.dpcon < 0) return QV_RC_NODATACON;
  // Rows without bytes cannot be framed: such tables append in process.
  if (yoe->fid->xoehdr->obslen <= 0) return DA_RC_INVALID;
  if ((!yoe->wr.ixs.next || hslempty(&yoe->wr.ixs)) && yoe->fid->xoehdr->nindexes > 0) {
    rc = qvopixs(yoe);
    if (rc != 0) return rc;
  }
  switch (qvapp::Choose(yoe, true)) {
    case QV_ADDV_PAD:
      yoe->dp.dpmeth = qvoepad;
      break;
    case QV_ADDV_PLLIB:
      yoe->dp.dpmeth = qvoepla;
      break;
    default:
      yoe->dp.dpmeth = qvoesad;
      break;
  }
  yoe->dp.dprc = 0;
  if (qvstartdp(yoe) != 0) {
    CloseData(yoe);
    yoe->dp.dpmeth = nullptr;
    return QV_RC_NOTHREAD;
  }
  return 0;
}

}  // namespace

extern "C" {

QV_METPB* qvoeast(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 4, &bodylen)) {
    if (pb->rc == 0) pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YOEADD_START req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  QV_YOEHDL* yoe = qvmem::FindTraced(pb, req.openid, "qvoeast", __LINE__);
  if (!yoe) return pb;
  int32_t rc = StartAppend(pb, yoe);
  if (rc == 0) rc = qvmem::SendHeader(gcb, YOEADD_START_DS_ID, 0);
  pb->rc = rc;
  return pb;
}

int32_t qvappendmay(QV_YOEHDL* yoe, int32_t* auxrc) {
  if (yoe->flags & kRepair) {
    *auxrc = yoe->auxrc;
    return QV_RC_UNUSABLE;
  }
  return (yoe->perms & 0x06) ? 0 : QV_RC_NOAPPEND;
}

int32_t qvappendstart(QV_YOEHDL* yoe) {
  QV_ADDCP* cp = static_cast<QV_ADDCP*>(calloc(1, sizeof(QV_ADDCP)));
  if (!cp) {
    yoe->dp.dprc = QV_RC_NOMEM;
    return QV_RC_NOMEM;
  }
  cp->yoe = yoe;
  cp->iob.locator = -1;
  cp->fd = -1;
  int32_t rc = 0;
  if (yoe->fid->xoehdr->obslen == 0) {
    rc = SetupNull(cp, 0);
  } else {
    if ((!yoe->wr.ixs.next || hslempty(&yoe->wr.ixs)) && yoe->fid->xoehdr->nindexes > 0) rc = qvopixs(yoe);
    if (rc == 0) rc = SetupOf(qvapp::Choose(yoe, false))(cp, 0);
  }
  if (rc != 0) {
    qvapp::TermAppend(cp);
    free(cp);
    return rc;
  }
  yoe->appctx = cp;
  yoe->flags |= kFlInProcess;
  return 0;
}

int32_t qvappendrows(QV_YOEHDL* yoe, unsigned char* rows, int32_t count) {
  QV_ADDCP* cp = yoe->appctx;
  if (!cp || !cp->append) return QV_RC_ASSERT;
  return cp->append(cp, rows, count);
}

int32_t qvappendterm(QV_YOEHDL* yoe, int32_t normal) {
  QV_ADDCP* cp = yoe->appctx;
  if (!cp) return 0;
  int32_t status = cp->finish ? cp->finish(cp, normal) : 0;
  EndRecord(cp);
  free(cp);
  yoe->appctx = nullptr;
  yoe->flags &= ~kFlInProcess;
  if (yoe->wr.addrepair) {
    yoe->flags |= kRepair;
    yoe->wr.addrepair = 0;
  }
  if (yoe->wr.sortoff) {
    yoe->flags |= kSortInfoLost;
    yoe->wr.sortoff = 0;
  }
  return status;
}

}  // extern "C"
