// The library path file of a library: one open DA_LFH per file and process,
// shared by the libraries being assigned to that directory, with the
// in-process and between-process locks around reading and writing it.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "dalib.h"
#include "darc.h"
#include "dauio.h"

namespace {

// Open attempts before giving up on a file that keeps appearing and
// disappearing under us.
constexpr int kOpenTries = 100;

// The open path file that is the file of that name, by device and inode.
DA_LFH* FindOpen(DA_GCB* g, const char* fname) {
  struct stat sb;
  if (dastatf(fname, &sb) != DA_RC_EXISTS) return nullptr;
  for (DA_LIST* e = g->libFileList.next; e != &g->libFileList; e = e->next) {
    DA_LFH* h = (DA_LFH*)e;
    if (h->dev == sb.st_dev && h->ino == sb.st_ino) return h;
  }
  return nullptr;
}

// Opens the file starting in mode (DA_LFO_*): read-write falls back to
// creating it when missing and to read-only when access is denied; a create
// that finds the file made meanwhile opens it read-write.
hs_int32_t OpenFile(const char* fname, uint32_t mode, int32_t perms, int* fd, uint32_t* used) {
  for (int tries = 0; tries < kOpenTries; tries++) {
    da_flags_t uio = mode == DA_LFO_RDWR ? DA_UIO_RDWR
                     : mode == DA_LFO_RDONLY ? DA_UIO_RDONLY
                                             : DA_UIO_CREATE;
    hs_int32_t rc = daopenf(fname, uio, perms, fd);
    if (rc == 0) {
      *used = mode;
      return 0;
    }
    if (mode == DA_LFO_RDWR && rc == DA_RC_NOTFOUND) {
      mode = DA_LFO_CREATED;
    } else if (mode == DA_LFO_RDWR && rc == DA_RC_ACCESS) {
      mode = DA_LFO_RDONLY;
    } else if (mode == DA_LFO_CREATED && rc == DA_RC_EXISTS) {
      mode = DA_LFO_RDWR;
    } else if (mode == DA_LFO_RDONLY && rc == DA_RC_NOTFOUND) {
      return DA_RC_NOLIBF;
    } else {
      return rc;
    }
  }
  return DA_RC_FILEFAIL;
}

void FreeLfh(DA_LFH* h) {
  pthread_rwlock_destroy(&h->shareLock);
  pthread_mutex_destroy(&h->readLock);
  free(h);
}

}  // namespace

extern "C" {

hs_int32_t daopenlib(DA_LIB* lp, uint32_t flags, int32_t dirmode) {
  DA_GCB* g = dagcb;
  DA_LIBP* libp = dalibp(lp);
  if (!g || libp->lfh) return DA_ASSERT();
  char fname[DA_MAXPATH];
  int n = dafulln(lp->lib.path, lp->lib.pathlen, DA_LIBFNAME, DA_LIBFNAMELEN, fname);
  if (n < 0) return DA_RC_INVALID;
  uint32_t mode = (flags & DA_LFO_RDONLY)    ? DA_LFO_RDONLY
                  : (flags & DA_LFO_CREATED) ? DA_LFO_CREATED
                                             : DA_LFO_RDWR;

  pthread_mutex_lock(&g->libFileLock);
  DA_LFH* h = FindOpen(g, fname);
  if (h) {
    h->refcount++;
    libp->lfh = h;
    pthread_mutex_unlock(&g->libFileLock);
    return 0;
  }
  h = (DA_LFH*)calloc(1, sizeof(DA_LFH) + (size_t)n + 1);
  if (!h) {
    pthread_mutex_unlock(&g->libFileLock);
    return DA_RC_NOMEM;
  }
  h->fname = (char*)(h + 1);
  memcpy(h->fname, fname, (size_t)n + 1);
  h->fname_l = n;
  uint32_t used = 0;
  hs_int32_t rc = OpenFile(fname, mode, dirmode & 0666, &h->fd, &used);
  struct stat sb;
  if (rc == 0 && _UIODT.xxfstat(h->fd, &sb) != 0) {
    _UIODT.xxclose(h->fd);
    if (used == DA_LFO_CREATED) dadelef(fname);
    rc = DA_RC_FILEFAIL;
  }
  if (rc != 0) {
    free(h);
    pthread_mutex_unlock(&g->libFileLock);
    return rc;
  }
  h->dev = sb.st_dev;
  h->ino = sb.st_ino;
  h->opnflags = used;
  h->refcount = 1;
  pthread_rwlock_init(&h->shareLock, nullptr);
  pthread_mutex_init(&h->readLock, nullptr);
  hslinstail(&g->libFileList, &h->list);
  libp->lfh = h;
  if (used == DA_LFO_CREATED) libp->flags |= DA_LIBP_MADELF;
  pthread_mutex_unlock(&g->libFileLock);
  return 0;
}

hs_int32_t dalocklib(DA_LIB* lp, uint32_t mode) {
  DA_LIBP* libp = dalibp(lp);
  DA_LFH* h = libp->lfh;
  if (!h || libp->lckflags != 0) return DA_ASSERT();
  if (mode == DA_LFLK_SHARED) {
    if (pthread_rwlock_rdlock(&h->shareLock) != 0) return DA_RC_THRLOCK;
    pthread_mutex_lock(&h->readLock);
    if (h->readers == 0) {
      hs_int32_t rc = dalockf(h->fd, DA_UIO_RDLOCK | DA_UIO_WAIT);
      if (rc != 0) {
        pthread_mutex_unlock(&h->readLock);
        pthread_rwlock_unlock(&h->shareLock);
        return rc;
      }
      h->opnflags |= DA_LFO_RDLOCKED;
    }
    h->readers++;
    pthread_mutex_unlock(&h->readLock);
    libp->lckflags = DA_LFLK_SHARED;
    return 0;
  }
  if (mode == DA_LFLK_EXCL) {
    if (pthread_rwlock_wrlock(&h->shareLock) != 0) return DA_RC_THRLOCK;
    hs_int32_t rc = dalockf(h->fd, DA_UIO_WRLOCK | DA_UIO_WAIT);
    if (rc != 0) {
      pthread_rwlock_unlock(&h->shareLock);
      return rc;
    }
    h->readers = 0;
    libp->lckflags = DA_LFLK_EXCL;
    return 0;
  }
  return DA_ASSERT();
}

hs_int32_t daunlocklib(DA_LIB* lp) {
  DA_LIBP* libp = dalibp(lp);
  DA_LFH* h = libp->lfh;
  if (!h || (libp->lckflags != DA_LFLK_SHARED && libp->lckflags != DA_LFLK_EXCL))
    return DA_ASSERT();
  hs_int32_t rc = 0;
  if (libp->lckflags == DA_LFLK_SHARED) {
    pthread_mutex_lock(&h->readLock);
    if (--h->readers == 0) {
      rc = daunlkf(h->fd);
      h->opnflags &= ~(uint32_t)DA_LFO_RDLOCKED;
    }
    pthread_mutex_unlock(&h->readLock);
  } else {
    rc = daunlkf(h->fd);
  }
  pthread_rwlock_unlock(&h->shareLock);
  libp->lckflags = 0;
  return rc;
}

hs_int32_t dacloselib(DA_LIB* lp) {
  DA_GCB* g = dagcb;
  DA_LIBP* libp = dalibp(lp);
  DA_LFH* h = libp->lfh;
  if (!h) return 0;
  hs_int32_t rc = libp->lckflags ? daunlocklib(lp) : 0;
  pthread_mutex_lock(&g->libFileLock);
  libp->lfh = nullptr;
  if (--h->refcount == 0) {
    hslunlink(&h->list);
    _UIODT.xxclose(h->fd);
    // A file this failed assignment made holds nothing worth keeping.
    if ((libp->flags & DA_LIBP_FAILED) && (libp->flags & DA_LIBP_MADELF)) dadelef(h->fname);
    FreeLfh(h);
  }
  pthread_mutex_unlock(&g->libFileLock);
  return rc;
}

}  // extern "C"
