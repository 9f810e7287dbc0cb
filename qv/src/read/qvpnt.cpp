// The point request (36, reply 54 and one buffer of rows on the data
// connection) and the update request (33, reply 33), with the point
// context they read through (QV_PCB, qvtbl.h).
//
// A point moves from a row number (qvridpos) and sends one wire buffer of
// rows from there; in record-level mode it first releases the rows this
// open table holds and locks what it reads, before it reads it (a row held
// by another user goes out with its row number negated, and reply 54 names
// the holder).  Rows
// reach the client as every reader sends them: transcoded to the wire
// encoding, the columns the user may not read filled with 0x66, the kept
// columns only.  A point needs the READ right on the table.
//
// An update replaces one row, or appends one (row number -1), through the
// row update with undo (qvupadd); it needs an update or output open with
// the WRITE right, and a record of exactly the table's row length.
//
// Locking: none of its own.  Both requests run on the client thread; the
// storage reads take the table's read share around each buffer, and row
// locks go through the table's row-lock context.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dahelp.h"
#include "darc.h"
#include "hs.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvpntint.h"
#include "qvsock.h"

using namespace qvpntint;

namespace {

// Whether the table's deleted rows are skipped by its row cursors (and the
// row numbers of a buffer come from the cursor's row-number vector).
bool SkipsDeleted(const QV_YOEHDL* yoe) {
  return __atomic_load_n(&yoe->fid->xoehdr->numdelete, __ATOMIC_ACQUIRE) > 0 &&
         !(yoe->opnmode & QV_OPNM_READDEL);
}

// The first live row from `from` up to `last`: 0, kBeyondLast when there
// is none, or the deleted-row map's failure.
int32_t Next(QV_YOEHDL* yoe, bool del, hs_obsno_t last, hs_obsno_t from, hs_obsno_t* row) {
  if (from > last) return kBeyondLast;
  if (!del) {
    *row = from;
    return 0;
  }
  int32_t rc = qvnxobs(yoe, last, from, row);
  return rc == QV_RC_NOMOREOBS ? kBeyondLast : rc;
}

// The last live row from `from` back to `first`: 0, `none` when there is
// none, or the map's failure.
int32_t Prev(QV_YOEHDL* yoe, bool del, hs_obsno_t first, hs_obsno_t from, hs_obsno_t* row, int32_t none) {
  if (from < first) return none;
  if (!del) {
    *row = from;
    return 0;
  }
  int32_t rc = qvpvobs(yoe, first, from, row);
  return rc == QV_RC_NOMOREOBS ? none : rc;
}

// Notes in the point context the holder of a row that a lock attempt met.
void NoteHolder(QV_PCB* pc) {
  const QV_RLCTX* c = &pc->yoe->rlctx;
  pc->conflict = true;
  memcpy(pc->conspuser, c->conspuser, 8);
  memcpy(pc->conosuser, c->conosuser, 8);
  pc->conthrno = (int32_t)c->contid;
}

}  // namespace

extern "C" {

int32_t qvnewpnt(QV_YOEHDL* yoe, int32_t rows, int32_t flags, QV_PCB** newpc) {
  *newpc = nullptr;
  int32_t rc;
  if ((yoe->wire.tpflags & QV_TP_READ) && !yoe->wire.intpc && (rc = qvitpcinit(yoe, &yoe->wire.intpc)) != 0) return rc;
  if (rows < 1) rows = 1;
  const DA_XOEHEAD* x = yoe->fid->xoehdr;
  if (yoe->dp.dpobslen < 1 || x->ioreclen < 1) return QV_ASSERT();
  int64_t comobslen = (int64_t)yoe->dp.dpobslen + ((flags & QV_PCB_NOOBSNO) ? 0 : 8);
  int64_t comsize = (int64_t)rows * comobslen;
  bool compress = yoe->dp.wircompfp && !(flags & QV_PCB_NOOBSNO);
  int64_t cmpoff = ((int64_t)sizeof(QV_PCB) + comsize + 7) & ~(int64_t)7;
  int64_t total = compress ? cmpoff + 4 + comsize : (int64_t)sizeof(QV_PCB) + comsize;
  if (comsize > INT32_MAX || total > INT32_MAX) return DA_RC_INVALID;
  unsigned char* mem = static_cast<unsigned char*>(calloc(1, (size_t)total));
  if (!mem) return QV_RC_NOMEM;
  QV_PCB* pc = reinterpret_cast<QV_PCB*>(mem);
  pc->yoe = yoe;
  pc->flags = flags;
  pc->combuf = mem + sizeof(QV_PCB);
  pc->cmpbuf = compress ? mem + cmpoff : nullptr;
  pc->comobslen = (int32_t)comobslen;
  pc->comsize = (int32_t)comsize;
  pc->obsperbuf = rows;
  // Storage reads of the buffer's rows, within the connection's limit of
  // row-buffer bytes.
  int64_t iobfac = rows;
  int64_t iobsize = iobfac * x->ioreclen;
  int32_t maxbuf = yoe->gcb ? yoe->gcb->maxobsbuf : 0;
  if (maxbuf > 0 && iobsize > maxbuf) {
    iobfac = ((int64_t)maxbuf + x->ioreclen - 1) / x->ioreclen;
    iobsize = iobfac * x->ioreclen;
  }
  if (iobsize > INT32_MAX) {
    free(mem);
    return DA_RC_INVALID;
  }
  pc->iobfac = (int32_t)iobfac;
  pc->iobsize = (int32_t)iobsize;
  rc = qvgtioc(yoe, 1, pc->iobfac, &pc->iocb);
  if (rc != 0) {
    free(mem);
    return rc;
  }
  *newpc = pc;
  return 0;
}

int32_t qvfrpnt(QV_PCB* pc) {
  if (!pc) return 0;
  qvfrioc(pc->iocb);
  free(pc);
  return 0;
}

int32_t qvridpos(QV_YOEHDL* yoe, hs_obsno_t last, int32_t ridtype, hs_obsno_t* obsnum) {
  if (ridtype >= 5) return 0;
  const hs_obsno_t first = yoe->rd.firstobs > 0 ? yoe->rd.firstobs : 1;
  const bool del = SkipsDeleted(yoe);
  const hs_obsno_t at = *obsnum;
  hs_obsno_t row = at;
  int32_t rc;
  switch (ridtype) {
    case 0: {
      if (at < first) return kBeforeFirst;
      if (at > last) return kBeyondLast;
      if (!del) return 0;
      int isdel = 0;
      rc = qvisdel(yoe, at, &isdel);
      if (rc != 0) return rc;
      return isdel ? kDeleted : 0;
    }
    case 1:
      rc = Prev(yoe, del, first, last, &row, kBeyondLast);
      break;
    case 2:
      rc = Next(yoe, del, last, first, &row);
      break;
    case 3:
      // From beyond the range: the range's last live row.
      if (at <= first) return kNoEarlier;
      rc = Prev(yoe, del, first, (at > last ? last + 1 : at) - 1, &row, kNoEarlier);
      break;
    case 4:
      if (at >= last) return kBeyondLast;
      rc = Next(yoe, del, last, at < first ? first : at + 1, &row);
      break;
    default: {
      // The n-th live row after the given one.
      hs_obsno_t n = -(hs_obsno_t)ridtype;
      if (at >= last) return kBeyondLast;
      hs_obsno_t from = at < first ? first - 1 : at;
      if (!del) {
        if (n > last - from) return kBeyondLast;
        row = from + n;
        rc = 0;
        break;
      }
      hs_obsno_t after = 0;
      rc = qvskobs(yoe, last, from + 1, n, &after);
      if (rc == QV_RC_NOMOREOBS || (rc == 0 && after - 1 > last)) return kBeyondLast;
      if (rc == 0) rc = Next(yoe, del, last, after - 1, &row);
      break;
    }
  }
  if (rc == 0) *obsnum = row;
  return rc;
}

// The point's read; *firstheld tells whether the lock taken on the first
// row (*first: firstobs, or the row after it when it was deleted) before
// the read is still held.
static int32_t ReadPoint(QV_PCB* pc, int32_t ridtype, hs_obsno_t firstobs, hs_obsno_t lastobs,
                         hs_obsno_t* first, bool* firstheld) {
  QV_YOEHDL* yoe = pc->yoe;
  DA_FID* fid = yoe->fid;
  pc->conflict = false;
  pc->numobs = 0;
  pc->comoffset = 0;
  memset(pc->conspuser, 0, sizeof pc->conspuser);
  memset(pc->conosuser, 0, sizeof pc->conosuser);
  pc->conthrno = 0;
  const bool locking = yoe->rlctx.lmt && yoe->rlctx.addlockfp;
  int32_t want = pc->obsperbuf;
  if (locking) {
    if (ridtype >= 0)
      want = 1;
    else
      yoe->flags |= QV_YOE_UNLALL;
  }
  if (firstobs < 1 || firstobs > lastobs) return 0;
  // The row to lock is locked before it is read: read first, it could be
  // changed and let go by its holder between the read and the lock, and
  // the client would update what it was sent, losing that change.
  int32_t firstlock = 0;
  *first = firstobs;
  if (locking) {
    firstlock = yoe->rlctx.addlockfp(yoe, firstobs);
    if (firstlock == kLockedByOther) NoteHolder(pc);
    else if (firstlock != 0) return firstlock;
    *firstheld = firstlock == 0;
  }
  DA_IOCB* c = pc->iocb;
  int32_t rc = c->mt.setloc(c, firstobs);
  if (rc < 0) return rc;
  const int32_t stride = c->obsperbuf > 0 ? c->bufsize / c->obsperbuf : fid->xoehdr->ioreclen;
  hs_obsno_t running = firstobs;
  while (pc->numobs < want) {
    bool again = false;
    DA_IOB* iob = c->iobvec;
    iob->locator = -1;  // on from where the cursor stands
    const bool del = SkipsDeleted(yoe);
    rc = SetShare(fid, DA_SHRREAD);
    if (rc == 0) rc = c->mt.dareadv(c, 1);
    SetShare(fid, DA_SHRCLEAR);
    if (rc == DA_RC_EOF) return 0;
    if (rc != 0) return rc;
    if (iob->numobs <= 0) return 0;
    unsigned char* base = reinterpret_cast<unsigned char*>(iob->bufptr);
    for (int32_t i = 0; i < iob->numobs && pc->numobs < want; ++i) {
      unsigned char* row = base + (size_t)i * (size_t)stride;
      hs_obsno_t obsno = del && iob->obsvec ? iob->obsvec[i] : running + i;
      if (obsno > lastobs) return 0;
      if (yoe->wire.intpc) {
        int64_t done = 0;
        rc = qvitpctrans(yoe->wire.intpc, row, 1, QV_TPC_ALL, &done);
        if (rc < 0) return rc;
      }
      qvdrfill(yoe, row, 0, stride, 1);
      if (locking && (ridtype >= 0 || pc->numobs == 0)) {
        // The first row was locked before the read; another one (the first
        // was deleted meanwhile) is locked now, and the first let go.  That
        // row was read before its lock, which may have waited for a holder
        // that changed or deleted it: it is read again, from the cursor
        // placed on it.
        rc = firstlock;
        if (obsno != *first) {
          if (firstlock == 0 && (rc = yoe->rlctx.unlockfp(yoe, *first)) != 0) return rc;
          *firstheld = false;
          pc->conflict = false;
          firstlock = yoe->rlctx.addlockfp(yoe, obsno);
          if (firstlock == kLockedByOther) NoteHolder(pc);
          else if (firstlock != 0) return firstlock;
          *firstheld = firstlock == 0;
          *first = obsno;
          rc = c->mt.setloc(c, obsno);
          if (rc < 0) return rc;
          running = obsno;
          again = true;
          break;
        }
        if (rc == kLockedByOther) {
          obsno = -obsno;
        } else if (rc != 0) {
          return rc;
        }
      }
      unsigned char* dst = pc->combuf + pc->comoffset;
      if (!(pc->flags & QV_PCB_NOOBSNO)) {
        memcpy(dst, &obsno, sizeof obsno);
        dst += sizeof obsno;
      }
      qvkvmove(yoe, row, dst, 1, false);
      ++pc->numobs;
      pc->comoffset += pc->comobslen;
    }
    if (!again) running += iob->numobs;
  }
  return 0;
}

int32_t qvrdpnt(QV_PCB* pc, int32_t ridtype, hs_obsno_t firstobs, hs_obsno_t lastobs) {
  bool firstheld = false;
  hs_obsno_t first = firstobs;
  int32_t rc = ReadPoint(pc, ridtype, firstobs, lastobs, &first, &firstheld);
  // A first row that turned out deleted or past the end is not sent: its
  // lock goes at once.
  if (firstheld && pc->numobs == 0) {
    int32_t urc = pc->yoe->rlctx.unlockfp(pc->yoe, first);
    if (rc == 0) rc = urc;
  }
  return rc;
}

int32_t qvsendpnt(QV_PCB* pc) {
  QV_YOEHDL* yoe = pc->yoe;
  if (pc->numobs == 0) {
    qvsneof(yoe);
    return 0;
  }
  int n = 0, want = 0;
  int32_t clen = 0;
  // Compressed only when that makes it smaller (room for no more than the
  // raw bytes).
  if (pc->cmpbuf) clen = yoe->dp.wircompfp(0, pc->cmpbuf + 4, pc->combuf, pc->comoffset, pc->comoffset);
  if (clen > 0) {
    memcpy(pc->cmpbuf, &clen, 4);
    want = 4 + clen;
    n = qvsendd(yoe->dp.dpcon, 0, pc->cmpbuf, want);
  } else {
    int32_t word = -pc->comoffset;
    want = 4;
    n = qvsendd(yoe->dp.dpcon, 0, &word, 4);
    if (n == want) {
      want = pc->comoffset;
      n = qvsendd(yoe->dp.dpcon, 0, pc->combuf, want);
    }
  }
  if (n != want) {
    // A client that took nothing within the client wait limit is given up
    // on with that limit's status.
    int32_t rc = n < 0 ? qvdpfail(yoe, errno) : QV_RC_DATACON;
    if (rc == QV_RC_DATACON && n < 0) qvperrn(yoe->gcb, "Socket IO failed");
    hsprint("YOEPNT comm error: Member=%.*s Reason=%s\n", NameLen(yoe->memname), yoe->memname.name, hsstrer(rc));
    yoe->dp.dprc = rc;
    qvclosedpcon(yoe);
  }
  pc->numobs = 0;
  pc->comoffset = 0;
  return 0;
}

QV_METPB* qvoepnt(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 16, &bodylen)) return pb;
  DS_YOEPNT req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  req.obsnum = qvmem::GetBE64(gcb->inbuf + 4);
  req.ridtype = qvmem::GetBE32(gcb->inbuf + 12);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 36, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoepnt", __LINE__);
  if (!yoe) return pb;
  int32_t rc = MayRead(yoe);
  if (rc == 0 && yoe->dp.dpcon < 0) rc = QV_RC_NODATACON;
  if (rc == 0 && !yoe->pntctx) rc = qvnewpnt(yoe, yoe->dp.wirblkfac, 0, &yoe->pntctx);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  QV_PCB* pc = yoe->pntctx;
  pc->conflict = false;
  hs_obsno_t last = LastRow(yoe);
  hs_obsno_t obsnum = req.obsnum;
  int32_t move = qvridpos(yoe, last, req.ridtype, &obsnum);
  if (move < 0) {
    pb->rc = move;
    return pb;
  }
  if (yoe->rlctx.lmt && yoe->rlctx.unlallfp && (rc = yoe->rlctx.unlallfp(yoe)) != 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t code;
  if (move != 0) {
    code = move == kDeleted ? 1511 : move == kBeyondLast ? 1502 : move == kNoEarlier ? 1512 : move;
  } else {
    code = qvrdpnt(pc, req.ridtype, obsnum, last);
    if (code < 0) {
      pb->rc = code;
      return pb;
    }
  }
  constexpr int32_t kLen = 40;
  rc = qvmem::Grow(gcb, kLen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 54, kLen, code);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  memset(p, 0, 20);
  if (pc->conflict) {
    memcpy(p, pc->conspuser, 8);
    memcpy(p + 8, pc->conosuser, 8);
    qvmem::PutBE32(p + 16, pc->conthrno);
  }
  if (p + 20 - gcb->outbuf != kLen) QV_ASSERT();
  qvsend(gcb, gcb->outbuf, kLen);
  if (code == 0) qvsendpnt(pc);
  return pb;
}

int32_t qvyoeupdrow(QV_YOEHDL* yoe, hs_obsno_t obsnum, unsigned char* record, int32_t reclen, int32_t* nsplits) {
  *nsplits = 0;
  int32_t rc = MayWrite(yoe);
  if (rc == 0 && reclen != yoe->fid->xoehdr->obslen) rc = QV_RC_RECLEN;
  if (rc != 0) return rc;
  if (yoe->wire.outtpc) {
    int64_t done = 0;
    rc = qvotpctrans(yoe->wire.outtpc, record, 1, &done);
    if (rc < 0) {
      yoe->dp.dprc = rc;
      return rc;
    }
  }
  return qvupadd(yoe, obsnum, record, nsplits);
}

QV_METPB* qvoeupd(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  // openid, obsnum, reclen, then the record and split.
  constexpr int32_t kFixed = 20;
  if (!qvmem::ReadBody(pb, kFixed, &bodylen)) return pb;
  char* in = gcb->inbuf;
  DS_YOEUPD req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(in);
  req.obsnum = qvmem::GetBE64(in + 4);
  req.reclen = qvmem::GetBE32(in + 12);
  const bool fits = req.reclen >= 0 && req.reclen <= bodylen - kFixed;
  req.record = fits ? reinterpret_cast<const unsigned char*>(in + 16) : nullptr;
  req.split = fits ? qvmem::GetBE32(in + 16 + req.reclen) : 0;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 33, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoeupd", __LINE__);
  if (!yoe) return pb;
  int32_t rc = MayWrite(yoe);
  if (rc == 0 && !fits) rc = req.reclen != yoe->fid->xoehdr->obslen ? QV_RC_RECLEN : DA_RC_INVALID;
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t nsplits = 0;
  int32_t status = qvyoeupdrow(yoe, req.obsnum, reinterpret_cast<unsigned char*>(in + 16), req.reclen, &nsplits);
  if (status < 0) {
    pb->rc = status;
    pb->auxrc = yoe->auxrc;
    if (status == QV_RC_DUPKEY) {
      int len = NameLen(yoe->wr.uniqind);
      char* text = static_cast<char*>(malloc((size_t)len + 1));
      if (text) {
        memcpy(text, yoe->wr.uniqind.name, (size_t)len);
        text[len] = '\0';
        pb->errbuf = text;
      }
    }
    return pb;
  }
  // The names of the split indexes, when asked for.
  int32_t nnames = 0;
  if (req.split != 0 && nsplits > 0 && yoe->wr.ixs.next)
    for (QV_LIST* l = yoe->wr.ixs.next; l != &yoe->wr.ixs; l = l->next)
      if (reinterpret_cast<QV_IXHDL*>(l)->rc == QV_RC_SPLIT) ++nnames;
  const int32_t splitsl = 32 * nnames;
  const int32_t total = 24 + splitsl;
  rc = qvmem::Grow(gcb, total);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 33, total, status);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, splitsl);
  p += 4;
  if (nnames > 0) {
    for (QV_LIST* l = yoe->wr.ixs.next; l != &yoe->wr.ixs; l = l->next) {
      const QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
      if (ix->rc != QV_RC_SPLIT) continue;
      memset(p, ' ', 32);
      memcpy(p, ix->name.name, (size_t)NameLen(ix->name));
      p += 32;
    }
  }
  if (p - gcb->outbuf != total) QV_ASSERT();
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

}  // extern "C"
