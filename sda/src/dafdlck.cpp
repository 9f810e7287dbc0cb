// Locks and synchronisation of partitioned files between processes: the
// FIB record lock held per process and counted per descriptor, the timed
// wait for it, syncs that reload a FIB another process changed, the change
// stamp written when a write-sync ends, the revision refresh, and the
// reopen of a read-only file for writing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "dafdint.h"
#include "dauio.h"

namespace {

// Back-off of the timed lock wait.
constexpr long kFirstPollNs = 1000000L;   // 1 ms
constexpr long kLastPollNs = 50000000L;   // 50 ms

hs_int32_t Conflict(short type) { return type == F_RDLCK ? DA_RC_RDLOCKED : DA_RC_WRLOCKED; }

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Reads or writes n bytes of a self-hosted file's partitions at a logical
// offset, straight from the partition files: the last partition is not
// bounded by its known end, which another process may have moved.
hs_int32_t HostIO(DA_FDP* host, void* buf, int32_t n, int64_t off, bool write) {
  DA_FDB* b = host->fdb;
  int32_t done = 0;
  while (done < n) {
    int64_t at = off + done;
    // The partitions stay as they are while one is read or written.
    dapcbrd(b);
    int32_t i = dao2pcb(host, at);
    if (i < 0) {
      dapcbun(b);
      return DA_ASSERT();
    }
    const DA_PCB* pcb = &b->pcbs[i];
    int64_t want = n - done;
    if (i < b->numpcb - 1 && pcb->maxoffset - at + 1 < want) want = pcb->maxoffset - at + 1;
    ssize_t r = 0;
    if (want > 0) {
      do {
        r = write ? _UIODT.xxpwrite(pcb->pfd, (const char*)buf + done, (size_t)want, at - pcb->minoffset)
                  : _UIODT.xxpread(pcb->pfd, (char*)buf + done, (size_t)want, at - pcb->minoffset);
      } while (r < 0 && errno == EINTR);
    }
    dapcbun(b);
    if (want <= 0) return DA_ASSERT();
    if (r <= 0) return write ? DA_RC_WRITEFAIL : (r < 0 ? DA_RC_READFAIL : DA_RC_SHORTREAD);
    done += (int32_t)r;
  }
  return 0;
}

hs_int32_t HostRead(DA_FDP* host, void* buf, int32_t n, int64_t off) {
  return HostIO(host, buf, n, off, false);
}

// Where the record lock of the FIB lies: bytes 268-271 of the FIB at its
// first offset, in the host partition that holds them.
hs_int32_t LockPlace(DA_FDP* fdp, int* pfd, off_t* off) {
  *pfd = -1;
  *off = 0;
  DA_FDP* host = fdp->mdfd;
  int64_t at = (daselfhosted(fdp) ? 0 : fdp->fdb->fiboff) + DA_FIBLOCKOFF;
  DA_FDB* b = host->fdb;
  dapcbrd(b);
  // A file deleted under its lock closed its partitions: the process's
  // locks on them went with the descriptors.
  if (b->numpcb == 0) {
    dapcbun(b);
    return DA_RC_NOTFOUND;
  }
  int32_t i = dao2pcb(host, at);
  if (i >= 0) {
    *pfd = b->pcbs[i].pfd;
    *off = at - b->pcbs[i].minoffset;
  }
  dapcbun(b);
  return i < 0 ? DA_ASSERT() : 0;
}

// Where the head of the FIB lies now (a hosted FIB may have been moved).
hs_int32_t HeadPlace(DA_FDP* fdp, DA_FIB* head, int64_t* at) {
  bool self = daselfhosted(fdp);
  hs_int32_t rc = dafibhd(fdp->mdfd, HostRead, self ? DA_FIBLOCKOFF : DA_FIBHEADLEN,
                          self ? 0 : fdp->fdb->fiboff, INT64_MAX, head, at);
  return rc == DA_RC_SHORTREAD ? DA_RC_READFAIL : rc;
}

// Reads the FIB as it is on disk now.
hs_int32_t ReadFibNow(DA_FDP* fdp, DA_FIB** out, int32_t* size) {
  DA_FDB* b = fdp->fdb;
  hs_int32_t rc;
  if (!daselfhosted(fdp)) {
    rc = dafibld(fdp->mdfd, HostRead, 0, b->fiboff, INT64_MAX, out, size, nullptr);
  } else {
    DA_FIB head;
    int64_t at = 0;
    rc = HeadPlace(fdp, &head, &at);
    if (rc != 0) return rc;
    if (head.pdesize != b->fib->pdesize) return DA_ASSERT();  // never grows
    DA_FIB* fib = (DA_FIB*)calloc(1, (size_t)b->fibsize);
    if (!fib) return DA_RC_NOMEM;
    memcpy(fib, &head, sizeof head);
    rc = HostRead(fdp, (char*)fib + DA_FIBHEADLEN, head.pdesize, DA_FIBHEADLEN);
    if (rc == 0) rc = dackfib(fib, b->fibsize);
    if (rc != 0) {
      free(fib);
      return rc == DA_RC_SHORTREAD ? DA_RC_READFAIL : rc;
    }
    *out = fib;
    *size = b->fibsize;
  }
  if (rc == 0 && (*out)->numpde < 1) {
    free(*out);
    rc = DA_ASSERT();
  }
  return rc == DA_RC_SHORTREAD ? DA_RC_READFAIL : rc;
}

// Recomputes every partition's offsets from the sizes of the files.
hs_int32_t Remeasure(DA_FDB* b) {
  int64_t total = 0;
  hs_int32_t rc = 0;
  dapcbwr(b);
  for (int32_t k = 0; k < b->numpcb; k++) {
    off_t size = _UIODT.xxlseek(b->pcbs[k].pfd, 0, SEEK_END);
    if (size < 0) {
      rc = DA_RC_READFAIL;
      break;
    }
    b->pcbs[k].minoffset = total;
    total += size;
    b->pcbs[k].maxoffset = total - 1;
  }
  if (rc == 0) b->filesize = total;
  dapcbun(b);
  return rc;
}

// Installs a FIB read from disk: partitions it removed are closed, those
// it added are opened (all or none), and the offsets are measured again.
// Takes nf in every case.
hs_int32_t TakeFib(DA_FDP* fdp, DA_FIB* nf, int32_t nsize) {
  DA_FDB* b = fdp->fdb;
  int32_t n = nf->numpde;
  int32_t old = b->numpcb;
  if (n > old) {
    if (n > b->pcballoc) {
      dapcbwr(b);
      DA_PCB* np = (DA_PCB*)realloc(b->pcbs, sizeof(DA_PCB) * (size_t)n);
      if (np) {
        b->pcbs = np;
        b->pcballoc = n;
      }
      dapcbun(b);
      if (!np) {
        free(nf);
        return DA_RC_NOMEM;
      }
    }
    da_flags_t oflags = (b->opmode == 1 ? DA_UIO_RDWR : DA_UIO_RDONLY) |
                        (b->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK | DA_FD_WAIT | DA_FD_DIRECT));
    hs_int32_t rc = 0;
    int32_t k = old;
    for (; k < n; k++) {
      char full[DA_MAXPATH];
      int pfd = -1;
      rc = dapdefnx(fdp, nf, k, full, 0) < 0 ? DA_ASSERT() : daopenf(full, oflags, 0, &pfd);
      if (rc != 0) break;
      // Blocks past numpcb: no reader looks at them.
      b->pcbs[k].pdi = k;
      b->pcbs[k].pfd = pfd;
      b->pcbs[k].flags = 0;
    }
    if (rc != 0) {
      for (int32_t j = old; j < k; j++) {
        _UIODT.xxclose(b->pcbs[j].pfd);
        b->pcbs[j].pfd = -1;
      }
      free(nf);
      return rc;
    }
    dafdslot(fdp->pub.mt.fdread, dareadp);
    dapcbwr(b);
    b->numpcb = n;
    dapcbun(b);
  } else {
    dapcbwr(b);
    b->numpcb = n;
    dapcbun(b);
    for (int32_t k = n; k < old; k++) {
      if (b->pcbs[k].pfd >= 0) _UIODT.xxclose(b->pcbs[k].pfd);
      b->pcbs[k].pfd = -1;
    }
  }
  if (dacurpcb(fdp) >= n) dasetpcb(fdp, n - 1);
  dapcbwr(b);
  dasetfib(b, nf, nsize);
  dapcbun(b);
  return Remeasure(b);
}

void ReleaseSync(DA_FDP* fdp) {
  if (!fdp->syncmode) return;
  int lfd;
  off_t loff;
  if (LockPlace(fdp, &lfd, &loff) == 0) daunlockr(lfd, loff, DA_FIBLOCKLEN);
  fdp->syncmode = 0;
}

// Reopens partition k with the open flags given and, for partition 0 of a
// self-hosted file (where the FIB record lies), takes the process's FIB
// lock again: closing the old descriptor dropped it.
hs_int32_t Reopen(DA_FDP* fdp, int32_t k, da_flags_t oflags, int32_t* ownpid) {
  DA_FDB* b = fdp->fdb;
  char full[DA_MAXPATH];
  if (dapdefn(&fdp->pub, b->fib, k, full) < 0) return DA_ASSERT();
  dapcbwr(b);
  int ofd = b->pcbs[k].pfd;
  b->pcbs[k].pfd = -1;
  dapcbun(b);
  if (ofd >= 0) _UIODT.xxclose(ofd);
  int nfd = -1;
  hs_int32_t rc = daopenf(full, oflags, 0, &nfd);
  if (rc != 0) return rc;
  dapcbwr(b);
  b->pcbs[k].pfd = nfd;
  dapcbun(b);
  if (b->lckmode && k == 0 && daselfhosted(fdp)) {
    rc = dalockr(nfd, b->lckmode, DA_FIBLOCKOFF, DA_FIBLOCKLEN);
    if (rc != 0 && ownpid && (rc == DA_RC_RDLOCKED || rc == DA_RC_WRLOCKED))
      daqylkor(nfd, b->lckmode, DA_FIBLOCKOFF, DA_FIBLOCKLEN, ownpid);
  }
  return rc;
}

}  // namespace

hs_int32_t dafcntl(int pfd, struct flock* fl, int32_t timeout) {
  if (timeout < 0) {
    for (;;) {
      if (_UIODT.xxfcntl(pfd, F_SETLK, fl) == 0) return 0;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EACCES) ? Conflict(fl->l_type) : DA_RC_LOCKFAIL;
    }
  }
  if (timeout == 0) {
    for (;;) {
      if (_UIODT.xxfcntl(pfd, F_SETLKW, fl) == 0) return 0;
      if (errno != EINTR) return DA_RC_LOCKFAIL;
    }
  }
  // The wait is this thread's own: a poll to a deadline.
  int64_t deadline = NowNs() + (int64_t)timeout * 1000000000LL;
  long delay = kFirstPollNs;
  for (;;) {
    if (_UIODT.xxfcntl(pfd, F_SETLK, fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return DA_RC_LOCKFAIL;
    int64_t left = deadline - NowNs();
    if (left <= 0) return Conflict(fl->l_type);
    struct timespec ts = {0, left < delay ? left : delay};
    nanosleep(&ts, nullptr);
    delay = delay * 2 > kLastPollNs ? kLastPollNs : delay * 2;
  }
}

hs_int32_t darelockp(DA_FDP* fdp, uint32_t wanted, int32_t* ownpid) {
  DA_FDB* b = fdp->fdb;
  uint32_t held = fdp->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK);
  int32_t ord = b->nrdlocks, owr = b->nwrlocks;
  uint32_t oldmode = b->lckmode;
  int lfd;
  off_t loff;
  hs_int32_t rc = LockPlace(fdp, &lfd, &loff);
  if (rc != 0) return rc;
  if (ownpid) *ownpid = 0;
  if (wanted == DA_FD_RDLOCK) {
    if (held == DA_FD_WRLOCK) b->nwrlocks--;
    b->nrdlocks++;
    if (b->nwrlocks > 0) return 0;  // the process keeps the write lock
  } else if (wanted == 0) {
    if (held == DA_FD_RDLOCK)
      b->nrdlocks--;
    else if (held == DA_FD_WRLOCK)
      b->nwrlocks--;
    if (b->nrdlocks > 0 || b->nwrlocks > 0) return 0;
    rc = daunlockr(lfd, loff, DA_FIBLOCKLEN);
    if (rc == 0) {
      b->lckmode = 0;
      return 0;
    }
  } else if (wanted == DA_FD_WRLOCK) {
    if (held == DA_FD_RDLOCK) b->nrdlocks--;
    b->nwrlocks++;
  } else {
    return DA_RC_INVALID;
  }
  if (wanted != 0) {
    rc = b->lckmode ? daclockr(lfd, b->lckmode, wanted, loff, DA_FIBLOCKLEN)
                    : dalockr(lfd, wanted, loff, DA_FIBLOCKLEN);
    if (rc == 0) {
      b->lckmode = wanted;
      return 0;
    }
  }
  // Failed: name the holder, undo the counts and keep what was held.
  if (ownpid && (rc == DA_RC_RDLOCKED || rc == DA_RC_WRLOCKED))
    daqylkor(lfd, wanted ? wanted : oldmode, loff, DA_FIBLOCKLEN, ownpid);
  b->nrdlocks = ord;
  b->nwrlocks = owr;
  if (oldmode && dalockr(lfd, oldmode, loff, DA_FIBLOCKLEN) != 0) {
    b->state |= DA_FDB_UNUSABLE;
    return DA_RC_UNUSABLE;
  }
  b->lckmode = oldmode;
  return rc;
}

hs_int32_t SyncFIB(DA_FDP* fdp, uint32_t mode, int32_t timeout) {
  DA_FDB* b = fdp->fdb;
  if ((int32_t)mode == fdp->syncmode) return 0;
  if ((b->lckmode == DA_FD_RDLOCK && mode != DA_FD_RDLOCK) ||
      (b->lckmode == DA_FD_WRLOCK && mode != DA_FD_WRLOCK))
    return DA_ASSERT();
  if (!b->lckmode) {
    int lfd;
    off_t loff;
    hs_int32_t rc = LockPlace(fdp, &lfd, &loff);
    if (rc != 0) return rc;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = mode == DA_FD_RDLOCK ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = loff;
    fl.l_len = DA_FIBLOCKLEN;
    rc = dafcntl(lfd, &fl, timeout);
    if (rc != 0) return rc;
    fdp->syncmode = (int32_t)mode;
  }
  DA_FIB head;
  int64_t at;
  hs_int32_t rc = HeadPlace(fdp, &head, &at);
  DA_FIB* mem = b->fib;
  if (rc == 0 && (head.modtime != mem->modtime || head.numstripes != mem->numstripes)) {
    int32_t oldrev = mem->revision;
    if (head.numpde != mem->numpde || head.pdesize != mem->pdesize) {
      // Partitions were added or removed: take the whole FIB.
      DA_FIB* nf = nullptr;
      int32_t nsize = 0;
      rc = ReadFibNow(fdp, &nf, &nsize);
      if (rc == 0) rc = TakeFib(fdp, nf, nsize);
      mem = b->fib;
      mem->revision = oldrev;
    } else {
      rc = Remeasure(b);
    }
    if (rc == 0) {
      if (head.revision != oldrev) b->state |= DA_FDB_REVCHG;
      mem->modtime = head.modtime;
      mem->numstripes = head.numstripes;
      b->state |= DA_FDB_CHANGED;
    }
  }
  if (rc != 0) ReleaseSync(fdp);
  return rc;
}

hs_int32_t UnlockFIB(DA_FDP* fdp, bool abandon) {
  DA_FDB* b = fdp->fdb;
  hs_int32_t rc = 0;
  if (!abandon && fdp->syncmode == DA_FD_WRLOCK) {
    DA_FIB* mem = b->fib;
    int32_t now = (int32_t)time(nullptr);
    if (now == mem->modtime) {
      mem->numstripes++;
    } else {
      mem->modtime = now;
      mem->numstripes = 0;
    }
    mem->filesize = b->filesize;
    DA_FIB head;
    int64_t at;
    rc = HeadPlace(fdp, &head, &at);
    if (rc == 0) {
      // The four locked bytes of a self-hosted FIB are never rewritten.
      int32_t len = daselfhosted(fdp) ? DA_FIBLOCKOFF : DA_FIBHEADLEN;
      rc = HostIO(fdp->mdfd, mem, len, at, true) == 0 ? 0 : DA_RC_WRITEFAIL;
    }
  }
  ReleaseSync(fdp);
  b->state &= ~DA_FDB_CHANGED;
  return rc;
}

hs_int32_t UpdateRev(DA_FDP* fdp) {
  if (!daselfhosted(fdp)) return DA_RC_INVALID;
  DA_FDB* b = fdp->fdb;
  DA_FIB head;
  int64_t at;
  hs_int32_t rc = HeadPlace(fdp, &head, &at);
  if (rc == 0 && head.revision != b->fib->revision) {
    b->fib->revision = head.revision;
    fdp->pub.revision = head.revision;
  }
  b->state &= ~DA_FDB_REVCHG;
  return rc;
}

hs_int32_t daredofib(DA_FDP* fdp) {
  DA_FIB* nf = nullptr;
  int32_t nsize = 0;
  hs_int32_t rc = ReadFibNow(fdp, &nf, &nsize);
  if (rc != 0) return rc;
  return TakeFib(fdp, nf, nsize);
}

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
