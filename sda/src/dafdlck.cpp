// Locks and synchronisation of partitioned files between processes.
#include <cerrno>
#include <cstring>

#include "dafdint.h"
#include "dauio.h"

namespace {

// Reopens partition k with the open flags given and, for partition 0 of a
// self-hosted file (where the FIB record lies), takes the process's FIB
// lock again: closing the old descriptor dropped it.
hs_int32_t Reopen(DA_FDP* fdp, int32_t k, da_flags_t oflags, int32_t* ownpid) {
  DA_FDB* b = fdp->fdb;
  char full[DA_MAXPATH];
  if (dapdefn(&fdp->pub, b->fib, k, full) < 0) return DA_ASSERT();
  if (b->pcbs[k].pfd >= 0) _UIODT.xxclose(b->pcbs[k].pfd);
  b->pcbs[k].pfd = -1;
  int nfd = -1;
  hs_int32_t rc = daopenf(full, oflags, 0, &nfd);
  if (rc != 0) return rc;
  b->pcbs[k].pfd = nfd;
  if (b->lckmode && k == 0 && daselfhosted(fdp)) {
    rc = dalockr(nfd, b->lckmode, DA_FIBLOCKOFF, DA_FIBLOCKLEN);
    if (rc != 0 && ownpid && (rc == DA_RC_RDLOCKED || rc == DA_RC_WRLOCKED))
      daqylkor(nfd, b->lckmode, DA_FIBLOCKOFF, DA_FIBLOCKLEN, ownpid);
  }
  return rc;
}

}  // namespace

hs_int32_t dareopenp(DA_FDP* fdp, uint32_t flags, int32_t* ownpid) {
  DA_FDB* b = fdp->fdb;
  if (!(flags & DA_FD_RDWR) || b->opmode != 2) return 0;
  // Whole-file locks the partitions were opened with come back with them.
  da_flags_t lockbits = b->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK | DA_FD_WAIT);
  hs_int32_t first = 0;
  int32_t k = 0;
  for (; k < b->numpcb; k++) {
    first = Reopen(fdp, k, DA_UIO_RDWR | lockbits, ownpid);
    if (first != 0) break;
  }
  if (first == 0) {
    b->opmode = 1;
    return 0;
  }
  for (int32_t r = 0; r <= k && r < b->numpcb; r++) {
    if (Reopen(fdp, r, DA_UIO_RDONLY | lockbits, nullptr) != 0) {
      b->state |= DA_FDB_UNUSABLE;
      return DA_RC_UNUSABLE;
    }
  }
  return first;
}
