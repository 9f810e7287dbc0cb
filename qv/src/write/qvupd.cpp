// Row update with undo: one row of an open table changed in place with
// every index kept in step; when an index update or the row write fails,
// the index entries already moved are moved back, so that the indexes and
// the stored row never disagree.  Also the add of one row at the end for
// the update request, through the same locking, unique and flush rules.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dadmp.h"
#include "dahelp.h"
#include "damdf.h"
#include "darc.h"
#include "hs.h"
#include "ixbld.h"
#include "qvixint.h"

using namespace qvixint;

namespace {

// Internal mark of a handle whose index this update moved (its update
// answered 0); only these are moved back on a failure.
constexpr int32_t kMoved = 0x10000;

int32_t SetShare(DA_FID* fid, int32_t mode) {
  return fid->head.mt.setshare ? fid->head.mt.setshare(fid, mode) : 0;
}

const DA_NAMESTR* Column(DA_FID* fid, int32_t nvar0) {
  int32_t n = fid->numvar ? *fid->numvar : fid->xoehdr->nvar;
  for (int32_t i = 0; i < n; ++i)
    if (fid->vars[i].nvar0 == nvar0) return &fid->vars[i];
  return nvar0 >= 1 && nvar0 <= n ? &fid->vars[nvar0 - 1] : nullptr;
}

bool Differs(const DA_NAMESTR* d, const unsigned char* a, const unsigned char* b) {
  return d && memcmp(a + d->npos, b + d->npos, (size_t)d->nlng) != 0;
}

bool KeyDiffers(const QV_IXHDL* ix, const unsigned char* a, const unsigned char* b) {
  const DA_KEYSTR* k = ix->kstr;
  for (int32_t j = 0; j < k->nvar; ++j)
    if (Differs(k->nstrs[j], a, b)) return true;
  return false;
}

// Moves the entries of the row back from the new row's keys to the old
// row's keys in every index ahead of `stop` (the list head: every index)
// that this update moved.  Failures are logged only.
void UndoUpdate(QV_YOEHDL* yoe, QV_LIST* stop, hs_obsno_t obsno, const unsigned char* oldobs,
                const unsigned char* newobs) {
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != stop && l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if (!(ix->flags & kMoved) || !ix->fp) continue;
    ix->flags &= ~kMoved;
    int32_t rc = ix->fp->fp.update(ix->fp, newobs, oldobs, obsno);
    if (rc < 0)
      hsprint("qvoeupd: IXUPDATE undo failed: Member=%.*s Index=%.*s Obs=%lld Reason=%s\n", NameLen(yoe->memname),
              yoe->memname.name, NameLen(ix->name), ix->name.name, (long long)obsno, hsstrer(rc));
  }
}

void ClearMoved(QV_YOEHDL* yoe) {
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h; l = l->next) Ix(l)->flags &= ~kMoved;
}

// Reads row obsno into the one-row buffer of the cursor.
int32_t ReadRow(DA_IOCB* iocb, hs_obsno_t obsno) {
  DA_IOB* iob = iocb->iobvec;
  iob->locator = obsno;
  iob->numobs = 1;
  int32_t rc = iocb->mt.setloc(iocb, obsno);
  if (rc < 0) return rc;
  rc = iocb->mt.dareadv(iocb, 1);
  if (rc != 0) return rc == DA_RC_EOF ? (int32_t)0x8000025b : rc;
  return 0;
}

}  // namespace

extern "C" {

int32_t SaveUniqueInfo(void* cbarg, QV_IXHDL* ix, const void*, hs_obsno_t) {
  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(cbarg);
  yoe->wr.uniqind = ix->name;
  return ix->rc;
}

int32_t UpdateIndexes(QV_YOEHDL* yoe, hs_obsno_t obsno, const unsigned char* oldobs,
                      const unsigned char* newobs, int32_t option, int32_t* flushmask) {
  *flushmask = 0;
  QV_LIST* h = Ixs(yoe);
  ClearMoved(yoe);
  if (option & QV_UPD_CHECKUNIQ) {
    for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next) {
      QV_IXHDL* ix = Ix(l);
      int32_t rc = ix->fp->fp.find(ix->fp, newobs, obsno, nullptr);
      if (rc != 0) {
        if (rc == QV_RC_DUPKEY) yoe->wr.uniqind = ix->name;
        return rc;
      }
    }
  }
  for (QV_LIST* l = h->next; l != h; l = l->next) {
    QV_IXHDL* ix = Ix(l);
    if ((option & QV_UPD_HELDONLY) && ix->lastadd < obsno) continue;
    ix->rc = ix->fp->fp.update(ix->fp, oldobs, newobs, obsno);
    if (ix->rc < 0) {
      qvixmsg(yoe, ix, "UpdateIndexes", "IXUPDATE");
      UndoUpdate(yoe, l, obsno, oldobs, newobs);
      return ix->rc;
    }
    ix->numobs = obsno;
    if (ix->rc == 0) {
      ix->flags |= QV_IXH_PENDING | kMoved;
      *flushmask |= (int32_t)(ix->kstr->keyflags & 0x60);
    }
  }
  return 0;
}

int32_t UpdateRow(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t obsno, const unsigned char* newobs,
                  int32_t option, int32_t* flushmask) {
  *flushmask = 0;
  DA_FID* fid = yoe->fid;
  int32_t obslen = fid->xoehdr->obslen;
  unsigned char* stored = reinterpret_cast<unsigned char*>(iocb->iobvec->bufptr);
  ClearMoved(yoe);
  const DA_SORTINFO* si = fid->sortinfo;
  if (si && si->nvars > 0 && !(yoe->flags & QV_YOEF_SORTLOST)) {
    for (int32_t i = 0; i < si->nvars && i < 128; ++i) {
      int32_t c = si->nvar0[i] < 0 ? -si->nvar0[i] : si->nvar0[i];
      if (Differs(Column(fid, c), newobs, stored)) {
        yoe->flags |= QV_YOEF_SORTLOST;
        break;
      }
    }
  }
  // The stored row before the change, for the undo (plain memory: a
  // thread may end through an abort jump while it runs).
  unsigned char* old = static_cast<unsigned char*>(malloc(obslen > 0 ? (size_t)obslen : 1));
  if (!old) return QV_RC_IXNOMEM;
  memcpy(old, stored, (size_t)obslen);
  QV_LIST* h = Ixs(yoe);
  bool moved = false;
  if (!hslempty(h)) {
    bool change = false;
    for (QV_LIST* l = h->next; l != h && !change; l = l->next) change = KeyDiffers(Ix(l), newobs, stored);
    if (change) {
      int32_t rc = UpdateIndexes(yoe, obsno, old, newobs, option, flushmask);
      if (rc != 0) {
        free(old);
        return rc;
      }
      moved = true;
    }
  }
  memcpy(stored, newobs, (size_t)obslen);
  if (fid->xoehdr->flags & 0x10) qvupdbv(yoe, QV_BVUPDATE, obsno, stored, 1);
  iocb->iobvec->locator = obsno;
  iocb->iobvec->numobs = 1;
  int32_t rc = iocb->mt.dawritev(iocb, 1);
  if (rc != 0) {
    hsprint("qvoeupd: Observation update failed: Member=%.*s Obs=%lld\n", NameLen(yoe->memname),
            yoe->memname.name, (long long)obsno);
    // The index entries go back to the old row's keys; the new row as the
    // indexes saw it is the caller's, before the backup stamp.
    if (moved) UndoUpdate(yoe, h, obsno, old, newobs);
    memcpy(stored, old, (size_t)obslen);
  }
  free(old);
  return rc;
}

int32_t qvupdate(QV_YOEHDL* yoe, DA_IOCB* iocb, hs_obsno_t obsno, const unsigned char* newobs) {
  if (iocb->obsperbuf != 1) QV_ASSERT();
  int32_t rc = ReadRow(iocb, obsno);
  if (rc != 0) return rc;
  const unsigned char* stored = reinterpret_cast<const unsigned char*>(iocb->iobvec->bufptr);
  QV_LIST* h = Ixs(yoe);
  for (QV_LIST* l = h->next; l != h && Unique(Ix(l)); l = l->next)
    if (KeyDiffers(Ix(l), newobs, stored)) return QV_RC_DUPKEY;
  int32_t mask = 0;
  return UpdateRow(yoe, iocb, obsno, newobs, yoe->wr.dupmode == QV_DUPREPLACE ? QV_UPD_HELDONLY : 0, &mask);
}

int32_t qvupadd(QV_YOEHDL* yoe, hs_obsno_t obsno, const unsigned char* newobs, int32_t* nsplits) {
  *nsplits = 0;
  if (yoe->flags & QV_YOEF_UNUSABLE) return QV_RC_UNUSABLE;
  DA_FID* fid = yoe->fid;
  int32_t rc;
  if (!yoe->wr.upiocb && (rc = qvgtioc(yoe, 0, 1, &yoe->wr.upiocb)) != 0) return rc;
  if (hslempty(Ixs(yoe)) && fid->xoehdr->nindexes > 0 && (rc = qvopixs(yoe)) != 0) return rc;
  rc = SetShare(fid, DA_SHRUPDATE);
  if (rc == 0) {
    int32_t mask = 0;
    bool flush = true;
    if (obsno != -1) {
      int isdel = 0;
      if (yoe->rlctx.lmt && !yoe->rlctx.islockfp(yoe, obsno)) {
        rc = QV_RC_NOTLOCKED;
      } else if (obsno >= 1 && obsno <= fid->xoehdr->numobs && fid->xoehdr->numdelete > 0 &&
                 ((rc = qvisdel(yoe, obsno, &isdel)) != 0 || isdel)) {
        // A deleted row is not read (the cursor would pass on to the next
        // live row, whose keys the indexes would then lose).
        if (rc == 0) rc = DA_RC_DELETED;
      } else {
        rc = ReadRow(yoe->wr.upiocb, obsno);
        if (rc == 0) rc = UpdateRow(yoe, yoe->wr.upiocb, obsno, newobs, QV_UPD_CHECKUNIQ, &mask);
      }
    } else {
      hs_obsno_t newno = fid->xoehdr->numobs + 1;
      rc = qvasync(yoe, yoe->wr.upiocb, newno, 1, newobs, SaveUniqueInfo, yoe);
      if (rc == 0) {
        mask = 0x60;
        if (fid->sortinfo && fid->sortinfo->nvars > 0) yoe->flags |= QV_YOEF_SORTLOST;
        if (yoe->rlctx.lmt) {
          rc = yoe->rlctx.unlallfp(yoe);
          if (rc == 0) rc = yoe->rlctx.addlockfp(yoe, newno);
          if (rc != 0) flush = false;
          else yoe->lastrand = newno;
        }
      }
    }
    if (mask != 0 && rc == 0 && flush) rc = qvflixs(yoe, mask, nsplits);
  }
  SetShare(fid, DA_SHRCLEAR);
  return rc;
}

}  // extern "C"
