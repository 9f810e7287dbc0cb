// The share method of an open in dynamic update mode: several processes
// keep a table open while one at a time updates it.  Within the process
// the block's shareLock (read or write) is held from a share until it is
// cleared and dynupdLock serialises the steps and guards the open's smode
// and shrheld (threads sharing one open take read shares at once);
// between processes the member's dynamic share-state range and the
// metadata file's sync order them, and a process that finds the metadata
// changed rereads it.
#include "dafcb.h"
#include "dalk.h"
#include "darcmeta.h"

namespace {

struct ShareText {
  const char* dalkdyn;
  const char* cntl;
  const char* refresh;
  const char* syncfib;
  const char* syncrev;
};

const ShareText kRead = {"dasetshare(SHRREAD): dalkdyn failed for Table=%.*s\n",
                         "dasetshare(SHRREAD): DAFDCNTL failed for Table=%.*s\n",
                         "dasetshare(SHRREAD): darfmdf failed for Table=%.*s Error=%s\n",
                         "dasetshare(SHRREAD): DA_FDSYNCFIB failed for Table=%.*s\n",
                         "dasetshare(SHRREAD): DA_FDSYNCREV failed for Table=%.*s\n"};
const ShareText kUpdate = {"dasetshare(SHRUPDATE): dalkdyn failed for Table=%.*s\n",
                           "dasetshare(SHRUPDATE): DAFDCNTL failed for Table=%.*s\n",
                           "dasetshare(SHRUPDATE): darfmdf failed for Table=%.*s Error=%s\n",
                           "dasetshare(SHRUPDATE): DA_FDSYNCFIB failed for Table=%.*s\n",
                           "dasetshare(SHRUPDATE): DA_FDSYNCREV failed for Table=%.*s\n"};

// Gives back what a share that failed half-way took: the hold of the
// lock record's share state and, when no other hold remains, the
// metadata file's sync.
void Undo(DA_FIDP* fp, bool synced) {
  DA_FCB* fcb = fp->fcb;
  if (dalkdyn(fp->pub.lcb, DA_SHRCLEAR) != 0) return;
  if (synced && (!fp->pub.lcb || fp->pub.lcb->dynmode == DA_SHRCLEAR))
    fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDUNSYNC, nullptr);
}

// Under dynupdLock: the share state, the metadata sync and, when another
// process changed the table, the refresh.  A failure leaves nothing taken.
hs_int32_t Take(DA_FIDP* fp, int32_t smode, const ShareText& t) {
  DA_FCB* fcb = fp->fcb;
  int n = fcb->inameLen;
  hs_int32_t rc = dalkdyn(fp->pub.lcb, smode);
  if (rc != 0) {
    hsprint(t.dalkdyn, n, fcb->iname);
    return rc;
  }
  DA_FDSCB scb = {fp->timeout, 0};
  rc = fcb->mdfd->mt.fdcntl(fcb->mdfd, smode == DA_SHRUPDATE ? DA_FDSYNCWR : DA_FDSYNCRD, &scb);
  if (rc != 0) {
    hsprint(t.cntl, n, fcb->iname);
    Undo(fp, false);
    return rc;
  }
  if (scb.flags & 0x1) {
    if (hsdebugbuild)
      hsprint(smode == DA_SHRUPDATE ? "dasetshare(SHRUPDATE): DA_FDUPDATED set for Table=%.*s\n"
                                    : "dasetshare(SHRREAD): DA_FDUPDATED set for Table=%.*s\n",
              n, fcb->iname);
    rc = darfmdf(fp);
    if (rc != 0) {
      hsprint(t.refresh, n, fcb->iname, hsstrer(rc));
      Undo(fp, true);
      return rc;
    }
    DA_FDSCB fscb = {fp->timeout, 0};
    rc = fcb->dffd->mt.fdcntl(fcb->dffd, DA_FDSYNCFIB, &fscb);
    if (rc != 0) {
      hsprint(t.syncfib, n, fcb->iname);
      Undo(fp, true);
      return rc;
    }
    rc = fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDSYNCREV, nullptr);
    if (rc != 0) {
      hsprint(t.syncrev, n, fcb->iname);
      Undo(fp, true);
      return rc;
    }
  }
  fp->smode = smode;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t dasetshare(DA_FID* fid, int32_t smode) {
  DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  if (!(fcb->locks & DA_FCBL_SHARE) || !(fcb->locks & DA_FCBL_DYNUPD)) return DA_RC_INVALID;
  switch (smode) {
    case DA_SHRREAD:
    case DA_SHRUPDATE: {
      // shareLock stays held until the share is cleared; a share that
      // failed gives it back at once, so that the open holds nothing a
      // clear would have to find.
      if (smode == DA_SHRREAD)
        pthread_rwlock_rdlock(&fcb->shareLock);
      else
        pthread_rwlock_wrlock(&fcb->shareLock);
      // Several threads share an open in read shares (the record-level
      // server's clients): its count of holds changes under dynupdLock.
      pthread_mutex_lock(&fcb->dynupdLock);
      hs_int32_t rc = Take(fp, smode, smode == DA_SHRREAD ? kRead : kUpdate);
      if (rc == 0) fp->shrheld++;
      pthread_mutex_unlock(&fcb->dynupdLock);
      if (rc != 0) pthread_rwlock_unlock(&fcb->shareLock);
      return rc;
    }
    case DA_SHRCLEAR: {
      pthread_mutex_lock(&fcb->dynupdLock);
      hs_int32_t rc = dalkdyn(fp->pub.lcb, DA_SHRCLEAR);
      if (rc != 0)
        hsprint("dasetshare(DA_SHRCLEAR): dalkdyn failed for Table=%.*s\n", fcb->inameLen,
                fcb->iname);
      if (!fp->pub.lcb || fp->pub.lcb->dynmode == DA_SHRCLEAR) {
        if (fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDUNSYNC, nullptr) != 0) DA_ASSERT();
        fp->smode = DA_SHRCLEAR;
      }
      bool held = fp->shrheld > 0;
      if (held) fp->shrheld--;
      pthread_mutex_unlock(&fcb->dynupdLock);
      if (held) pthread_rwlock_unlock(&fcb->shareLock);
      return rc;
    }
    default:
      return DA_RC_INVALID;
  }
}

}  // extern "C"
