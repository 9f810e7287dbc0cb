// The reopen request (25, reply 27): changes the open mode of a table the
// client has open without closing it (input and update and utility, a
// created table that takes its member name, exclusive use and
// record-level sharing of the member, row-locking policies) and the
// member lock with it (ChangeLockLevel).
//
// A reopen that keeps the access bits changes only the lock and keeps
// every context.  One that changes them checks the right the new mode
// needs against the rights found at open (with an audit record) before
// anything is released, so that a refusal leaves the table as it was;
// then it drops the contexts of the old mode, forces out a writer's
// changes, puts a created table in place under its member name (through
// a backup name, so that a failure loses neither the old member nor the
// new table), converts the lock and reopens the table in storage.  A
// reopen into a writing mode also makes the transcoder of rows from the
// client when the encodings differ, as the open does for such a mode.
//
// Locking: none of its own.  The request runs on the client thread; the
// member lock is shared with other processes through storage's lock
// files, so between releasing the old lock and taking one at another
// level another process may take the member (the old lock is then taken
// back when possible).
#include <cstdlib>
#include <cstring>

#include "dalk.h"
#include "daopn.h"
#include "hs.h"
#include "qvaudit.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvoper.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {
constexpr int32_t kAccess = QV_OPNM_INPUT | QV_OPNM_UPDATE | QV_OPNM_UTILITY;
constexpr int32_t kShared = 0x200;
// Open request flags a reopen keeps: dynamic update and the two others the
// open set that do not depend on the mode.
constexpr uint32_t kKeepFlags = DA_OF_DYNAMIC | 0x400000 | 0x200000;

int NameLen(const U_SNAME& n) { return qvmem::NameLen(n); }

// Changes the member lock from the open's level and storage mode to those
// of client mode `newmode` and storage mode `newomode`.  0, or the failed
// lock operation's status with the holder's process id in *holder.
int32_t ChangeLockLevel(QV_YOEHDL* yoe, int32_t newmode, int32_t newomode, int32_t* holder) {
  DA_LIB* lp = yoe->lib;
  DA_OPNSTR* o = &yoe->ostr;
  *holder = 0;
  if (!yoe->lid) return 0;
  if ((newmode ^ yoe->opnmode) & kShared) {
    int32_t newlev = (newmode & kShared) ? DA_LKSHARED : DA_LKMEMBER;
    int32_t rc = lp->mt.unlockmem(lp, yoe->lid, yoe->lklev, yoe->lkmode, yoe->tid);
    if (rc != 0) {
      *holder = -1;
      return rc;
    }
    yoe->lid = nullptr;
    da_flags_t dyn = o->flags & DA_OF_DYNAMIC;
    int32_t pid = 0;
    rc = lp->mt.lockmem(lp, &yoe->memname, yoe->memtype, newlev, newomode, yoe->tid, dyn, &yoe->lid, &pid);
    *holder = pid;
    if (rc != 0) {
      yoe->lid = nullptr;
      int32_t pid2 = 0;
      int32_t back =
          lp->mt.lockmem(lp, &yoe->memname, yoe->memtype, yoe->lklev, yoe->lkmode, yoe->tid, dyn, &yoe->lid, &pid2);
      if (back != 0) {
        yoe->lid = nullptr;
        hsprint("qvoerop: Unable to reacquire old lock mode: Member=%.*s Reason=%s\n", NameLen(yoe->memname),
                yoe->memname.name, hsstrer(back));
        yoe->flags |= QV_YOEF_UNUSABLE;
      }
      return rc;
    }
    yoe->lklev = o->lklev = newlev;
    yoe->lkmode = newomode;
    return 0;
  }
  int32_t pid = 0;
  int32_t rc = lp->mt.convertlock(lp, yoe->lid, yoe->lklev, yoe->lkmode, newomode, yoe->tid, &pid);
  *holder = pid;
  if (rc == 0) yoe->lkmode = newomode;
  return rc;
}

// The right a new mode needs and its refusal: input READ, else update
// WRITE, else utility ALTER.
void NeededRight(int32_t mode, uint32_t* need, int32_t* refuse) {
  if (mode & QV_OPNM_INPUT) {
    *need = 0x1;
    *refuse = QV_RC_NOREAD;
  } else if (mode & QV_OPNM_UPDATE) {
    *need = 0x2;
    *refuse = QV_RC_NOTBLWRITE;
  } else {
    *need = 0x4;
    *refuse = QV_RC_NOALTERUTIL;
  }
}

// Releases what the old mode built and settles the table's name: 0 or the
// status that ends the request (with pb->auxrc for an index failure).
int32_t ReleaseOldMode(QV_METPB* pb, QV_YOEHDL* yoe, int32_t oldmode) {
  if (!hslempty(&yoe->wr.ixs)) {
    int32_t rc = qvfrixs(yoe, 0);
    if (rc != 0) {
      pb->auxrc = yoe->auxrc;
      return rc;
    }
  }
  if (yoe->wr.upiocb) {
    qvfrioc(yoe->wr.upiocb);
    yoe->wr.upiocb = nullptr;
  }
  qvfrpnt(yoe->pntctx);
  yoe->pntctx = nullptr;
  qvfrpnt(yoe->getrctx);
  yoe->getrctx = nullptr;
  qvfrbyc(yoe);
  qvfrwhc(yoe);
  qvfrixc(yoe);
  DA_FID* fid = yoe->fid;
  if (!(oldmode & QV_OPNM_INPUT)) {
    int32_t rc = fid->head.mt.force(fid, 0);
    if (rc < 0) return rc;
  }
  if (oldmode & QV_OPN_OUTPUT) {
    int32_t rc = qvreplmem(yoe);
    if (rc != 0) return rc;
    yoe->opnname = yoe->memname;
    yoe->flags &= ~QV_YOE_OPNNAME;
  }
  yoe->ostr.name = yoe->memname;
  return 0;
}

// The lock-error mapping of a failed lock change, its text in pb->errbuf.
QV_METPB* LockFailed(QV_METPB* pb, QV_YOEHDL* yoe, int32_t omode, int32_t rc, int32_t holder) {
  pb->rc = qvlkerr(yoe->yhe, &yoe->memname, omode, rc, holder, &pb->errbuf);
  return pb;
}

}  // namespace

extern "C" {

QV_METPB* qvoerop(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 12, &bodylen)) return pb;
  DS_YOEROPN req;
  req.hdr = *pb->metHdr;
  req.openid = qvmem::GetBE32(gcb->inbuf);
  req.opnmode = qvmem::GetBE32(gcb->inbuf + 4);
  req.blocksize = qvmem::GetBE32(gcb->inbuf + 8);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 25, &req);
  QV_YOEHDL* yoe = qvmem::FindTable(pb, req.openid, "qvoerop", __LINE__);
  if (!yoe) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, QV_YOE_ID, yoe);
  qvcleardp(yoe, 0);
  int32_t mode = req.opnmode;
  if (!(mode & kAccess)) {
    pb->rc = QV_RC_BADMODE;
    return pb;
  }
  if (!(QVDRECORD && (mode & QV_OPNM_UPDATE) && (mode & kShared)))
    mode &= ~QV_OPN_ROWLOCK;
  else if (!(mode & QV_OPN_ROWLOCK))
    mode |= QV_OPN_RLREPORT1;
  int32_t oldmode = yoe->opnmode;
  DA_OPNSTR* o = &yoe->ostr;
  bool dynamic = (o->flags & DA_OF_DYNAMIC) != 0;
  DA_FID* fid = yoe->fid;
  int32_t holder = 0;

  if ((mode & kAccess) == (oldmode & kAccess)) {
    if (!(dynamic && !(mode & kShared))) {
      int32_t rc = ChangeLockLevel(yoe, mode, o->mode, &holder);
      if (rc != 0) return LockFailed(pb, yoe, o->mode, rc, holder);
    }
  } else {
    uint32_t need = 0;
    int32_t refuse = 0;
    NeededRight(mode, &need, &refuse);
    qvaudit(yoe->yhe, yoe->resid, yoe->usertokp, &yoe->owner_token, 25, mode, yoe->aclrc, need, yoe->perms);
    if (!(yoe->perms & need)) {
      pb->rc = refuse;
      return pb;
    }
    if (QVDRECORD && (mode & QV_OPNM_UPDATE) && !(mode & kShared) && !gcb->allowmemlock)
      return LockFailed(pb, yoe, o->mode, QV_RC_MEMLOCKED, -1);
    int32_t rc = ReleaseOldMode(pb, yoe, oldmode);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
    int32_t omode = (mode & QV_OPNM_INPUT) ? DA_OMINPUT : (mode & QV_OPNM_UTILITY) ? DA_OMUTIL : DA_OMUPDATE;
    o->flags &= kKeepFlags;
    if (mode & 0x20) o->flags |= 0x4;
    if (mode & 0x40) o->flags |= 0x8;
    if (mode & 0x80) o->flags |= 0x1;
    if (yoe->rd.memmap == QV_MMAPALL) o->flags |= DA_OF_MMAP;
    rc = ChangeLockLevel(yoe, mode, omode, &holder);
    if (rc != 0) return LockFailed(pb, yoe, omode, rc, holder);
    if (dynamic) o->lcb = yoe->lid;
    o->mode = omode;
    rc = fid->head.mt.reopenfid(fid, o);
    if (rc != 0) {
      if (rc == DA_RC_UNUSABLE) {
        const char* to = (mode & QV_OPNM_INPUT) ? "INPUT" : (mode & QV_OPN_OUTPUT) ? "OUTPUT" : "UPDATE";
        hsprint("qvoerop: Fatal reopen error: Member=%.*s To=%s Error=%s\n", NameLen(yoe->memname),
                yoe->memname.name, to, hsstrer(rc));
        yoe->opnmode = 0;
      }
      pb->rc = rc;
      return pb;
    }
  }

  yoe->opnmode = mode;
  if (!(mode & QV_OPNM_INPUT) && !(yoe->flags & QV_YOE_NOTRANS)) {
    qvtpneeded(yoe);
    if ((yoe->wire.tpflags & QV_TP_WRITE) && !yoe->wire.outtpc) {
      int32_t rc = qvotpcinit(yoe, &yoe->wire.outtpc);
      if (rc < 0) {
        yoe->wire.outtpc = nullptr;
        pb->rc = rc;
        return pb;
      }
    }
  }
  if ((oldmode & QV_OPN_ROWLOCK) != (mode & QV_OPN_ROWLOCK)) {
    if (yoe->rlctx.lmt) {
      int32_t rc = qvcllmt(yoe);
      if (rc != 0) {
        hsprint("qvoerop: Failure to close LMT on reopen: Member=%.*s Reason=%s\n", NameLen(yoe->memname),
                yoe->memname.name, hsstrer(rc));
        pb->rc = rc;
        return pb;
      }
    }
    if (mode & QV_OPN_ROWLOCK) {
      int32_t rc = qvoplmt(yoe);
      if (rc != 0) {
        hsprint("qvoerop: Failure to create LMT on reopen: Member=%.*s Reason=%s\n", NameLen(yoe->memname),
                yoe->memname.name, hsstrer(rc));
        pb->rc = rc;
        return pb;
      }
    }
  }
  constexpr int32_t kLen = (int32_t)sizeof(DS_HDR_REPLY) + 8;
  int32_t rc = qvmem::Grow(gcb, kLen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 27, kLen, 0);
  char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
  qvmem::PutBE32(p, 0);
  qvmem::PutBE32(p + 4, yoe->dp.wirblkfac);
  qvsend(gcb, gcb->outbuf, kLen);
  return pb;
}

}  // extern "C"
