// Row requests answered in the reply itself: the delete of a row by number
// (34, reply 34), get-by-number (37, reply 36: one row by number, or the
// first, last, next, previous or n-th further row) and the record unlock
// (82, reply 93).
//
// A delete tries every step (the row, its index entries, the backup-column
// stamp, its row lock) and reports the first failure as the auxiliary
// status of 0x80000331; only when the row itself is gone are its index
// entries removed, so that a live row never loses them.  A delete needs an
// update or output open with the WRITE right and, in record-level mode, the
// row locked by this open table.
//
// Get-by-number needs the READ right.  Its row goes out as every reader
// sends rows: transcoded, the columns the user may not read filled with
// 0x66, the kept columns only.  In record-level mode it keeps at most one
// row locked for the open table: the row it returns, or none when another
// user holds that row (answer 1000 with the holder).
//
// Locking: none of its own; the requests run on the client thread.  The
// table's share mode brackets each storage read and write; a row lock is
// never waited for under it.
#include <cstdlib>
#include <cstring>

#include "dacur.h"
#include "dahelp.h"
#include "dadmp.h"
#include "darc.h"
#include "hs.h"
#include "ixbld.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvpntint.h"
#include "qvsock.h"

using namespace qvpntint;

namespace qvpntint {

int32_t ReadOne(QV_YOEHDL* yoe, DA_IOCB* c, hs_obsno_t obsno) {
  hs_obsno_t n = __atomic_load_n(&yoe->fid->xoehdr->numobs, __ATOMIC_ACQUIRE);
  if (obsno > n) return DA_RC_EOF;
  int32_t rc;
  if (__atomic_load_n(&yoe->fid->xoehdr->numdelete, __ATOMIC_ACQUIRE) > 0) {
    int isdel = 0;
    rc = qvisdel(yoe, obsno, &isdel);
    if (rc != 0) return rc;
    if (isdel) return DA_RC_EOF;
  }
  rc = c->mt.setloc(c, obsno);
  if (rc < 0) return rc;
  DA_IOB* iob = c->iobvec;
  iob->locator = -1;
  rc = c->mt.dareadv(c, 1);
  if (rc != 0) return rc;
  // A row deleted meanwhile: the cursor passed over it.
  return iob->numobs < 1 || c->curobs != obsno + 1 ? DA_RC_EOF : 0;
}

}  // namespace qvpntint

namespace {

void Unable(QV_YOEHDL* yoe, const QV_IXHDL* ix, hs_obsno_t obsno, int32_t rc) {
  if (ix)
    hsprint("Unable to delete obs: Member=%.*s Index=%.*s Obs=%ld Reason=%s\n", NameLen(yoe->memname),
            yoe->memname.name, NameLen(ix->name), ix->name.name, (long)obsno, hsstrer(rc));
  else
    hsprint("Unable to delete obs: Member=%.*s Obs=%ld Reason=%s\n", NameLen(yoe->memname), yoe->memname.name,
            (long)obsno, hsstrer(rc));
}

// Decodes the open id and row number of a delete, get-by-number or unlock
// body.
struct RowReq {
  int32_t openid;
  int64_t obsnum;
};
// Reads the body (at least `need` bytes) and decodes its open id and row
// number: false with pb->rc set when the body is not there.
bool ReadRowReq(QV_METPB* pb, int32_t need, RowReq* d) {
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, need, &bodylen)) return false;
  *d = RowReq{qvmem::GetBE32(pb->gcb->inbuf), qvmem::GetBE64(pb->gcb->inbuf + 4)};
  return true;
}

}  // namespace

extern "C" {

int32_t qvdeleterow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc) {
  *auxrc = 0;
  DA_FID* fid = yoe->fid;
  int32_t rc = 0;
  if (!yoe->wr.ixs.next) hslinit(&yoe->wr.ixs);
  if (hslempty(&yoe->wr.ixs) && fid->xoehdr->nindexes > 0) rc = qvopixs(yoe);
  if (rc == 0 && !yoe->wr.upiocb) rc = qvgtioc(yoe, 0, 1, &yoe->wr.upiocb);
  if (rc != 0) {
    *auxrc = rc;
    return QV_RC_DELFAIL;
  }
  rc = SetShare(fid, DA_SHRUPDATE);
  if (rc != 0) {
    *auxrc = rc;
    SetShare(fid, DA_SHRCLEAR);
    return rc;
  }
  if (yoe->rlctx.lmt && !yoe->rlctx.islockfp(yoe, obsno)) {
    SetShare(fid, DA_SHRCLEAR);
    return QV_RC_NOTLOCKED;
  }
  int32_t first = 0;
  auto Failed = [&](int32_t r) {
    if (first == 0) first = r;
  };
  DA_IOCB* c = yoe->wr.upiocb;
  rc = obsno < 1 ? (int32_t)DA_RC_OUTSIDE : ReadOne(yoe, c, obsno);
  if (rc != 0) {
    Failed(rc);
  } else {
    unsigned char* row = reinterpret_cast<unsigned char*>(c->iobvec->bufptr);
    rc = fid->head.mt.delobs(fid, obsno);
    if (rc != 0) {
      Unable(yoe, nullptr, obsno, rc);
      Failed(rc);
    } else {
      // The entries go only with the row: a row still in the table keeps
      // them.
      for (QV_LIST* l = yoe->wr.ixs.next; l != &yoe->wr.ixs; l = l->next) {
        QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
        ix->rc = ix->fp ? ix->fp->fp.del(ix->fp, row, obsno) : QV_RC_ASSERT;
        if (ix->rc != 0) {
          // The row is gone but the index may still name it: the index is
          // left damaged at its close.
          Unable(yoe, ix, obsno, ix->rc);
          Failed(ix->rc);
          ix->flags |= QV_IXH_FAILED;
        } else {
          ix->flags |= QV_IXH_PENDING;
        }
      }
      if (fid->xoehdr->flags & 0x10) {
        qvupdbv(yoe, QV_BVDELETE, obsno, row, 1);
        c->iobvec->locator = obsno;
        c->iobvec->numobs = 1;
        c->iom |= DA_IONODELMAP;
        rc = c->mt.dawritev(c, 1);
        c->iom &= ~(uint32_t)DA_IONODELMAP;
        if (rc != 0) Failed(rc);
      }
    }
  }
  if (yoe->rlctx.lmt && (rc = yoe->rlctx.unlockfp(yoe, obsno)) != 0) Failed(rc);
  SetShare(fid, DA_SHRCLEAR);
  if (first != 0) {
    *auxrc = first;
    return QV_RC_DELFAIL;
  }
  return 0;
}

int32_t qvyoedelrow(QV_YOEHDL* yoe, hs_obsno_t obsno, int32_t* auxrc) {
  *auxrc = 0;
  int32_t rc = MayWrite(yoe);
  if (rc == 0 && (yoe->flags & QV_YOEF_UNUSABLE)) {
    *auxrc = yoe->auxrc;
    return QV_RC_UNUSABLE;
  }
  return rc != 0 ? rc : qvdeleterow(yoe, obsno, auxrc);
}

QV_METPB* qvoedel(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  RowReq d;
  if (!ReadRowReq(pb, 12, &d)) return pb;
  DS_YOEDEL req;
  req.hdr = *pb->metHdr;
  req.openid = d.openid;
  req.obsnum = d.obsnum;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 34, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoedel", __LINE__);
  if (!yoe) return pb;
  int32_t aux = 0;
  int32_t rc = qvyoedelrow(yoe, req.obsnum, &aux);
  if (rc < 0) {
    pb->rc = rc;
    pb->auxrc = aux;
    return pb;
  }
  rc = qvmem::SendHeader(gcb, 34, rc);
  if (rc != 0) pb->rc = rc;
  return pb;
}

QV_METPB* qvoeger(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  RowReq d;
  if (!ReadRowReq(pb, 16, &d)) return pb;
  DS_YOEGETR req;
  req.hdr = *pb->metHdr;
  req.openid = d.openid;
  req.obsnum = d.obsnum;
  req.flag = qvmem::GetBE32(gcb->inbuf + 12);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 37, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoeger", __LINE__);
  if (!yoe) return pb;
  int32_t rc = MayRead(yoe);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  DA_FID* fid = yoe->fid;
  hs_obsno_t obsnum = req.obsnum;
  int32_t result = qvridpos(yoe, LastRow(yoe), req.flag, &obsnum);
  if (result < 0) {
    pb->rc = result;
    return pb;
  }
  if ((yoe->wire.tpflags & QV_TP_READ) && !yoe->wire.intpc && (rc = qvitpcinit(yoe, &yoe->wire.intpc)) != 0) {
    pb->rc = rc;
    return pb;
  }
  const unsigned char* row = nullptr;
  char user[8] = {}, ryxouser[8] = {};
  int32_t threadid = 0;
  if (result == 0) {
    if (!yoe->getrctx && (rc = qvnewpnt(yoe, 1, QV_PCB_NOOBSNO, &yoe->getrctx)) != 0) {
      pb->rc = rc;
      return pb;
    }
    DA_IOCB* c = yoe->getrctx->iocb;
    rc = SetShare(fid, DA_SHRREAD);
    if (rc == 0) rc = obsnum < 1 ? (int32_t)DA_RC_OUTSIDE : ReadOne(yoe, c, obsnum);
    if (rc < 0) {
      SetShare(fid, DA_SHRCLEAR);
      pb->rc = rc;
      return pb;
    }
    if (rc == 0 && yoe->rlctx.lmt && !yoe->rlctx.islockfp(yoe, obsnum)) {
      // The row lock is taken without the share: in wait mode it waits for
      // the row's holder, whose write of the row needs the share.  The row
      // is then read again, as its holder left it.
      SetShare(fid, DA_SHRCLEAR);
      rc = yoe->rlctx.unlallfp(yoe);
      if (rc == 0) rc = yoe->rlctx.addlockfp(yoe, obsnum);
      if (rc == 0) {
        yoe->lastrand = obsnum;
      } else if (rc == kLockedByOther) {
        result = 1000;
        memcpy(user, yoe->rlctx.conosuser, 8);
        memcpy(ryxouser, yoe->rlctx.conspuser, 8);
        threadid = (int32_t)yoe->rlctx.contid;
      } else {
        pb->rc = rc;
        return pb;
      }
      rc = SetShare(fid, DA_SHRREAD);
      if (rc == 0) rc = ReadOne(yoe, c, obsnum);
      if (rc < 0) {
        SetShare(fid, DA_SHRCLEAR);
        pb->rc = rc;
        return pb;
      }
      if (rc != 0 && result == 0) {
        // Deleted while this open waited: no lock is kept for it.
        rc = yoe->rlctx.unlockfp(yoe, obsnum);
        yoe->lastrand = 0;
        if (rc != 0) {
          SetShare(fid, DA_SHRCLEAR);
          pb->rc = rc;
          return pb;
        }
        rc = DA_RC_EOF;
      }
    }
    if (rc != 0) {
      result = kDeleted;
    } else {
      unsigned char* stored = reinterpret_cast<unsigned char*>(c->iobvec->bufptr);
      if (yoe->wire.intpc) {
        int64_t done = 0;
        rc = qvitpctrans(yoe->wire.intpc, stored, 1, QV_TPC_ALL, &done);
        if (rc < 0) {
          SetShare(fid, DA_SHRCLEAR);
          pb->rc = rc;
          return pb;
        }
      }
      qvdrfill(yoe, stored, 0, fid->xoehdr->obslen, 1);
      row = stored;
    }
    SetShare(fid, DA_SHRCLEAR);
  }
  int32_t code = result == kBeforeFirst ? 1510 : result == kBeyondLast ? 1502 : result == kDeleted ? 1511 : result;
  const int32_t reclen = row ? yoe->dp.dpobslen : 0;
  const int32_t total = 52 + reclen;
  rc = qvmem::Grow(gcb, total);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 36, total, code);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, reclen);
  p += 4;
  if (row) qvkvmove(yoe, row, reinterpret_cast<unsigned char*>(p), 1, false);
  p += reclen;
  memcpy(p, user, 8);
  memcpy(p + 8, ryxouser, 8);
  qvmem::PutBE32(p + 16, threadid);
  qvmem::PutBE64(p + 20, row ? obsnum : 0);
  p += 28;
  if (p - gcb->outbuf != total) QV_ASSERT();
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

QV_METPB* qvoeulk(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  RowReq d;
  if (!ReadRowReq(pb, 12, &d)) return pb;
  DS_YOEUNLK req;
  req.hdr = *pb->metHdr;
  req.openid = d.openid;
  req.obsnum = d.obsnum;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 82, &req);
  QV_YOEHDL* yoe = FindTraced(pb, req.openid, "qvoeulk", __LINE__);
  if (!yoe) return pb;
  int32_t code = 0;
  if (yoe->rlctx.lmt) {
    if (yoe->flags & QV_YOE_UNLALL) {
      yoe->flags &= ~QV_YOE_UNLALL;
      code = yoe->rlctx.unlallfp(yoe);
    } else {
      code = yoe->rlctx.unlockfp(yoe, req.obsnum);
    }
    if (code < 0) {
      pb->rc = code;
      return pb;
    }
    if (req.obsnum == yoe->lastrand) yoe->lastrand = 0;
  }
  int32_t rc = qvmem::SendHeader(gcb, 93, code);
  if (rc != 0) pb->rc = rc;
  return pb;
}

}  // extern "C"
