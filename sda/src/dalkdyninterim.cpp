// Interim: the dynamic member lock over a member's lock file.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dalk.h"
#include "darcmeta.h"
#include "dauio.h"

namespace {

hs_int32_t TakeRange(int fd, da_flags_t kind) {
  return dalockr(fd, kind | DA_UIO_WAIT, DA_LKDYNOFF, DA_LKDYNLEN);
}

}  // namespace

extern "C" {

// One range lock in the file stands for all holds taken through lcb: dynmode tells how it is held,
// and dynrefCount how many DA_SHRCLEAR calls it takes to release it.
hs_int32_t dalkdyn(DA_LOCK* lcb, int32_t mode) {
  if (!lcb) return DA_RC_INVALID;
  if (!(lcb->flags & DA_LCB_DYNAMIC) || lcb->lockfd < 0) return DA_RC_DYNCONF;
  hs_int32_t rc = 0;
  switch (mode) {
    case DA_SHRREAD:
      if (lcb->dynmode == DA_SHRUPDATE) return DA_RC_INVALID;
      if (lcb->dynmode == DA_SHRCLEAR) {
        rc = TakeRange(lcb->lockfd, DA_UIO_RDLOCK);
        if (rc != 0) return rc;
        lcb->dynmode = DA_SHRREAD;
      }
      lcb->dynrefCount++;
      return 0;
    case DA_SHRUPDATE:
      if (lcb->dynmode == DA_SHRUPDATE) return DA_RC_DYNCONF;
      if (lcb->dynmode == DA_SHRREAD) {
        rc = daclockr(lcb->lockfd, DA_UIO_RDLOCK, DA_UIO_WRLOCK | DA_UIO_WAIT, DA_LKDYNOFF,
                      DA_LKDYNLEN);
        if (rc != 0) {
          // Two readers converting at once wait for each other: step back
          // to no hold and wait for the range alone.
          int32_t ownpid = 0;
          daqylkor(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDYNOFF, DA_LKDYNLEN, &ownpid);
          hsprint("dalkdyn: wait for writelock failed try again %s: Reason=%s, Ownpid=%d\n",
                  lcb->fullpath, hsstrer(rc), ownpid);
          // Another process may write between this unlock and the new lock, so a caller must not
          // rely on what it read under the old hold.
          daunlockr(lcb->lockfd, DA_LKDYNOFF, DA_LKDYNLEN);
          rc = TakeRange(lcb->lockfd, DA_UIO_WRLOCK);
          if (rc != 0) {
            // The read holds counted before went with the range, so none is left to clear.
            lcb->dynmode = DA_SHRCLEAR;
            lcb->dynrefCount = 0;
            return rc;
          }
        }
      } else {
        rc = TakeRange(lcb->lockfd, DA_UIO_WRLOCK);
        if (rc != 0) return rc;
      }
      lcb->dynmode = DA_SHRUPDATE;
      // A converted read hold stays counted: read then update gives 2, and the write range is kept
      // until the second DA_SHRCLEAR.
      lcb->dynrefCount++;
      return 0;
    case DA_SHRCLEAR:
      if (lcb->dynmode == DA_SHRCLEAR) return 0;
      if (--lcb->dynrefCount > 0) return 0;
      lcb->dynrefCount = 0;
      lcb->dynmode = DA_SHRCLEAR;
      return daunlockr(lcb->lockfd, DA_LKDYNOFF, DA_LKDYNLEN);
    default:
      return DA_RC_INVALID;
  }
}

hs_int32_t dalkdynopen(const char* path, DA_LOCK** out) {
  if (!path || !*path || !out) return DA_RC_INVALID;
  *out = nullptr;
  DA_LOCK* lcb = (DA_LOCK*)calloc(1, sizeof(DA_LOCK));
  if (!lcb) return DA_RC_NOMEM;
  lcb->fullpath = strdup(path);
  // The 0 left by calloc would be a valid descriptor.
  lcb->lockfd = -1;
  if (!lcb->fullpath) {
    free(lcb);
    return DA_RC_NOMEM;
  }
  hs_int32_t rc = daopenf(path, DA_UIO_RDWR, 0600, &lcb->lockfd);
  if (rc == DA_RC_NOTFOUND) rc = daopenf(path, DA_UIO_CREATE, 0600, &lcb->lockfd);
  // Another process may create the file between the first two opens; it is then opened as an
  // existing one.
  if (rc == DA_RC_EXISTS || rc == DA_RC_EXISTS2) rc = daopenf(path, DA_UIO_RDWR, 0600, &lcb->lockfd);
  if (rc != 0) {
    free(lcb->fullpath);
    free(lcb);
    return rc;
  }
  // Without this flag dalkdyn refuses the block.
  lcb->flags = DA_LCB_DYNAMIC;
  *out = lcb;
  return 0;
}

void dalkdynclose(DA_LOCK* lcb) {
  if (!lcb) return;
  // Closing the file also drops the ranges held on it, so a hold still counted does not outlive
  // the block.
  if (lcb->lockfd >= 0) _UIODT.xxclose(lcb->lockfd);
  free(lcb->fullpath);
  free(lcb);
}

}  // extern "C"
