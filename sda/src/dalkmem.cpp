// Member locks: the member's lock file shared with other processes, the
// process's record of the holds of its threads, the lock on the member's
// first component, and the dynamic share state.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dafdint.h"
#include "dalk.h"
#include "dalib.h"
#include "damem.h"
#include "darcmeta.h"
#include "dauio.h"

namespace {

std::atomic<int32_t> gSleepMs{1000};
std::atomic<int32_t> gWaitSecs{60};

// A dynamic lock meeting a holder without dynamic sharing fails once more
// attempts than this have been made.
constexpr int32_t kDynTries = 10;
// Attempts of SafeLock in all: those after a wait for another process come
// at once, and a file that keeps changing must not hold lcbLock for ever.
constexpr int32_t kMaxTries = 100;

bool Refused(hs_int32_t rc) { return rc == DA_RC_RDLOCKED || rc == DA_RC_WRLOCKED; }
bool WriteMode(int32_t omode) { return omode != DA_OMINPUT; }
// A request that the record counts as a write (the backup level reads).
bool WriteHold(int32_t level, int32_t omode) { return WriteMode(omode) && level != DA_LKBACKUP; }

hs_int32_t Take(int fd, da_flags_t kind, off_t off) { return dalockr(fd, kind, off, DA_LKRANGELEN); }
hs_int32_t Free(int fd, off_t off) { return daunlockr(fd, off, DA_LKRANGELEN); }

// Takes a range waiting for other processes, at most the configured time;
// a wait that runs out is a refusal.
hs_int32_t Wait(int fd, da_flags_t kind, off_t off) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = kind == DA_UIO_RDLOCK ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off;
  fl.l_len = DA_LKRANGELEN;
  int32_t secs = gWaitSecs.load();
  return dafcntl(fd, &fl, secs > 0 ? secs : -1);
}

// The process holding a range that conflicts with kind, when asked for.
void Holder(int fd, da_flags_t kind, off_t off, int32_t* ownpid) {
  if (ownpid) daqylkor(fd, kind, off, DA_LKRANGELEN, ownpid);
}

void Pause() {
  int32_t ms = gSleepMs.load();
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ------------------------------------------------------------ the lock file

// Closes the lock file, which drops every range the process held on it.
void CloseFile(DA_LOCK* lcb) {
  if (lcb->lockfd >= 0) _UIODT.xxclose(lcb->lockfd);
  lcb->lockfd = -1;
  lcb->flags &= ~(uint32_t)(DA_LCB_PRESENCE | DA_LCB_OPENMODE);
  lcb->lockOpen = 0;
  lcb->lockHeld = 0;
}

// Closes the lock file, deleting it first when no other process holds it:
// this process holds the open-mode range exclusively, or can turn its
// presence range exclusive.  A file opened read-only cannot be locked
// exclusively, so readers without dynamic sharing never delete it.
void SafeUnlock(DA_LOCK* lcb) {
  if (lcb->lockfd < 0) return;
  bool last = false;
  if ((lcb->flags & DA_LCB_OPENMODE) && lcb->lockHeld == DA_UIO_WRLOCK)
    last = true;
  else if (lcb->flags & DA_LCB_PRESENCE)
    last = daclockr(lcb->lockfd, DA_UIO_RDLOCK, DA_UIO_WRLOCK, DA_LKPRESOFF, DA_LKRANGELEN) == 0;
  if (last) dadelef(lcb->fullpath);
  CloseFile(lcb);
}

hs_int32_t TakeMode(DA_LOCK* lcb, da_flags_t kind, int32_t* ownpid) {
  hs_int32_t rc = Take(lcb->lockfd, kind, DA_LKOMODEOFF);
  if (rc == 0) {
    lcb->flags |= DA_LCB_OPENMODE;
    lcb->lockHeld = (int32_t)kind;
  } else if (Refused(rc)) {
    Holder(lcb->lockfd, kind, DA_LKOMODEOFF, ownpid);
  }
  return rc;
}

enum Step { kDone, kAgain, kPause, kFail };

// Presence refused: another process holds it exclusively (it is deleting or
// testing the file).  Wait for it, then open the file again, since it may
// have been deleted meanwhile.
Step PresenceBusy(DA_LOCK* lcb, int32_t ntries) {
  hs_int32_t rc = Wait(lcb->lockfd, DA_UIO_RDLOCK, DA_LKPRESOFF);
  if (rc != 0) {
    int e = errno;
    DA_ASSERT();
    hsprint("+--ntries=%d file=%s fd=%d reason=%s errno=%d\n", ntries, lcb->fullpath,
            lcb->lockfd, hsstrer(rc), e);
  }
  CloseFile(lcb);
  return kAgain;
}

// One attempt without dynamic sharing: presence shared, then the open mode.
Step Plain(DA_LOCK* lcb, da_flags_t kind, int32_t ntries, int32_t* ownpid, hs_int32_t* rc) {
  *rc = Take(lcb->lockfd, DA_UIO_RDLOCK, DA_LKPRESOFF);
  if (*rc == DA_RC_RDLOCKED) return PresenceBusy(lcb, ntries);
  if (*rc != 0) return kFail;
  lcb->flags |= DA_LCB_PRESENCE;
  *rc = TakeMode(lcb, kind, ownpid);
  return *rc == 0 ? kDone : kFail;
}

// One attempt with dynamic sharing.
Step Dynamic(DA_LOCK* lcb, da_flags_t kind, int32_t ntries, int32_t* ownpid, hs_int32_t* rc) {
  int fd = lcb->lockfd;
  *rc = Take(fd, DA_UIO_WRLOCK, DA_LKPRESOFF);
  if (*rc == 0) {
    // No other process is present: keep presence, shared.
    *rc = Take(fd, DA_UIO_RDLOCK, DA_LKPRESOFF);
    if (*rc != 0) return kFail;
    lcb->flags |= DA_LCB_PRESENCE;
    *rc = TakeMode(lcb, kind, ownpid);
    if (*rc != 0) return kFail;
  } else if (*rc == DA_RC_WRLOCKED) {
    *rc = Take(fd, DA_UIO_RDLOCK, DA_LKPRESOFF);
    if (*rc == DA_RC_RDLOCKED) return PresenceBusy(lcb, ntries);
    if (*rc != 0) return kFail;
    lcb->flags |= DA_LCB_PRESENCE;
    *rc = TakeMode(lcb, kind, ownpid);
    if (*rc != 0) return kFail;
    *rc = Take(fd, DA_UIO_WRLOCK, DA_LKDMEMOFF);
    if (*rc == 0) {
      // Another process holds the member without dynamic sharing.
      if (ntries > kDynTries) {
        hsprint("SafeLock: +--ntries=%d file=%s fd=%d reason=dynlock conflict\n", ntries,
                lcb->fullpath, fd);
        Free(fd, DA_LKDMEMOFF);
        *rc = DA_RC_DYNCONF;
        return kFail;
      }
      SafeUnlock(lcb);
      return kPause;
    }
    if (*rc != DA_RC_WRLOCKED) return kFail;
  } else {
    return kFail;
  }
  // Membership, shared; an exclusive holder is testing it: wait for it.
  *rc = Take(fd, DA_UIO_RDLOCK, DA_LKDMEMOFF);
  if (*rc == DA_RC_RDLOCKED) {
    *rc = Wait(fd, DA_UIO_RDLOCK, DA_LKDMEMOFF);
    if (*rc != 0) {
      int e = errno;
      hsprint("+--ntries=%d file=%s fd=%d reason=%s errno=%d\n", ntries, lcb->fullpath, fd,
              hsstrer(*rc), e);
      CloseFile(lcb);
      return kAgain;
    }
  } else if (*rc != 0) {
    return kFail;
  }
  lcb->flags |= DA_LCB_DYNAMIC;
  return kDone;
}

// Opens the lock file and takes its ranges for the mode.  A reader without
// dynamic sharing that finds no lock file takes nothing and answers 0.
hs_int32_t SafeLock(DA_LOCK* lcb, int32_t omode, int32_t level, bool dyn, int32_t* ownpid) {
  da_flags_t oflags, kind;
  if (level == DA_LKBACKUP) {
    oflags = DA_UIO_RDWR | DA_UIO_TRUNC;
    kind = DA_UIO_RDLOCK;
  } else if (WriteMode(omode)) {
    oflags = DA_UIO_RDWR | DA_UIO_TRUNC;
    kind = DA_UIO_WRLOCK;
  } else {
    oflags = dyn ? DA_UIO_RDWR : DA_UIO_RDONLY;
    kind = DA_UIO_RDLOCK;
  }
  hs_int32_t rc = 0;
  for (int32_t ntries = 0;; ntries++) {
    if (ntries >= kMaxTries) {
      if (rc == 0) rc = DA_RC_LOCKFAIL;
      break;
    }
    da_flags_t used = oflags;
    int fd = -1;
    rc = daopenf(lcb->fullpath, used, lcb->perms, &fd);
    if (rc == DA_RC_NOTFOUND && used == DA_UIO_RDONLY) return 0;
    if (rc == DA_RC_NOTFOUND && dyn) {
      used = DA_UIO_RDWR | DA_UIO_TRUNC;
      rc = daopenf(lcb->fullpath, used, lcb->perms, &fd);
    }
    if (rc != 0) return rc;
    lcb->lockfd = fd;
    // A dynamic reader's file counts as opened read-write, made or not.
    lcb->lockOpen = (int32_t)oflags;
    Step s = dyn ? Dynamic(lcb, kind, ntries, ownpid, &rc) : Plain(lcb, kind, ntries, ownpid, &rc);
    if (s == kDone) {
      // A holder that was deleting the file may have unlinked it before
      // this process took its ranges: those would guard nothing.
      struct stat sb;
      if (_UIODT.xxfstat(lcb->lockfd, &sb) == 0 && sb.st_nlink > 0) return 0;
      CloseFile(lcb);
      continue;
    }
    if (s == kAgain) continue;
    if (s == kPause) {
      Pause();
      continue;
    }
    break;
  }
  SafeUnlock(lcb);
  return rc;
}

// Locks the open-mode range for nmode: in place when convert allows it,
// else the file is opened and locked afresh.  A refusal keeps or restores
// the lock for old; 0x8000021d when even that fails.
hs_int32_t Relock(DA_LOCK* lcb, bool convert, int32_t nmode, int32_t old, int32_t* ownpid) {
  bool dyn = (lcb->flags & DA_LCB_DYNAMIC) != 0;
  da_flags_t kind = WriteHold(lcb->level, nmode) ? DA_UIO_WRLOCK : DA_UIO_RDLOCK;
  if (convert && lcb->lockfd >= 0 && (lcb->flags & DA_LCB_OPENMODE)) {
    if ((int32_t)kind == lcb->lockHeld) return 0;
    hs_int32_t rc = daclockr(lcb->lockfd, (da_flags_t)lcb->lockHeld, kind, DA_LKOMODEOFF,
                             DA_LKRANGELEN);
    if (rc == 0) {
      lcb->lockHeld = (int32_t)kind;
      return 0;
    }
    if (Refused(rc)) Holder(lcb->lockfd, kind, DA_LKOMODEOFF, ownpid);
    return rc;
  }
  CloseFile(lcb);
  hs_int32_t rc = SafeLock(lcb, nmode, lcb->level, dyn, ownpid);
  if (rc == 0) return 0;
  if (SafeLock(lcb, old, lcb->level, dyn, nullptr) != 0) return DA_RC_UNUSABLE;
  return rc;
}

// ------------------------------------------------------------ the component

// Opens the member's component of a kind over the record's directory,
// shared with the process's other opens of it (closing those must not drop
// the component lock this record takes).
hs_int32_t OpenComponent(DA_LOCK* lcb, int32_t kind, uint32_t mode, DA_FD** fd) {
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, lcb->memname, lcb->memname_l, nullptr, 0, comp);
  if (clen < 0) return DA_RC_ASSERT;
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = comp;
  r.namelen = clen;
  r.numpath = 1;
  r.paths = &lcb->mempath;
  r.flags = mode | DA_FD_SHARE;
  r.perms = 0666;
  r.maxpar = -1;
  r.fiboff = -1;
  r.minfree = -1;
  hs_int32_t rc = dafdopn(&r, fd);
  return rc < 0 ? rc : 0;
}

void CloseComponent(DA_LOCK* lcb) {
  DA_FD* fd = lcb->memfd;
  if (!fd) return;
  // The shared block may stay open for others: give the lock back first.
  if (lcb->memflags & (DA_FD_RDLOCK | DA_FD_WRLOCK)) fd->mt.fdcntl(fd, DA_FDUNLOCK, nullptr);
  fd->mt.fdclose(fd);
  lcb->memfd = nullptr;
  lcb->memflags = 0;
}

// Opens and locks the member's metadata file, or its cluster definition
// file: read-only with a read lock for input and output, read-write with a
// write lock otherwise.  A member with neither has nothing to lock.  A
// reader without lock file takes no file lock at all, so that a later
// writer elsewhere is not kept out.  A utility file's own file is locked
// by its users' syncs (utllock) and is not locked here.
hs_int32_t LockComponent(DA_LOCK* lcb, int32_t omode, int32_t* ownpid) {
  if (lcb->mtype != DA_NTDSMDF || lcb->lockfd < 0) return 0;
  bool write = omode != DA_OMINPUT && omode != DA_OMOUTPUT;
  uint32_t mode = write ? DA_FD_RDWR : DA_FD_RDONLY;
  DA_FD* fd = nullptr;
  hs_int32_t rc = OpenComponent(lcb, DA_NTDSMDF, mode, &fd);
  if (rc == DA_RC_NOTFOUND) rc = OpenComponent(lcb, DA_NTDSCDF, mode, &fd);
  if (rc == DA_RC_NOTFOUND) return 0;
  if (rc != 0) return rc;
  int32_t pid = 0;
  rc = fd->mt.fdcntl(fd, write ? DA_FDLOCKWR : DA_FDLOCKRD, &pid);
  if (rc != 0) {
    fd->mt.fdclose(fd);
    if (ownpid && pid) *ownpid = pid;
    return rc;
  }
  lcb->memfd = fd;
  lcb->memflags = write ? (DA_FD_RDWR | DA_FD_WRLOCK) : (DA_FD_RDONLY | DA_FD_RDLOCK);
  if ((lcb->flags & DA_LCB_DYNAMIC) && omode != DA_OMUTIL) CloseComponent(lcb);
  return 0;
}

// Brings an open component to the lock of the mode (0x21 or 0x12).
hs_int32_t ReopenComponent(DA_LOCK* lcb, int32_t omode, int32_t* ownpid) {
  uint32_t want = WriteMode(omode) ? (DA_FD_RDWR | DA_FD_WRLOCK) : (DA_FD_RDONLY | DA_FD_RDLOCK);
  if (!lcb->memfd || lcb->memflags == want) return 0;
  DA_FDROB rob = {want, 0};
  hs_int32_t rc = lcb->memfd->mt.fdcntl(lcb->memfd, DA_FDREOPEN, &rob);
  if (rc != 0) {
    if (ownpid && rob.ownpid) *ownpid = rob.ownpid;
    return rc;
  }
  lcb->memflags = want;
  return 0;
}

// ------------------------------------------------------------ threads

hs_int32_t AddReadTask(DA_LOCK* lcb, int32_t tid) {
  for (int32_t i = 0; i < lcb->numtlb; i++) {
    if (lcb->tlbs[i].tid == tid) {
      lcb->tlbs[i].refCount++;
      return 0;
    }
  }
  if (lcb->numtlb >= lcb->numalloc) {
    if (lcb->numalloc > INT32_MAX / (int32_t)sizeof(DA_TLB) - 10) return DA_RC_NOMEM;
    int32_t n = lcb->numalloc + 10;
    DA_TLB* v = (DA_TLB*)realloc(lcb->tlbs, sizeof(DA_TLB) * (size_t)n);
    if (!v) return DA_RC_NOMEM;
    lcb->tlbs = v;
    lcb->numalloc = n;
  }
  lcb->tlbs[lcb->numtlb].tid = tid;
  lcb->tlbs[lcb->numtlb].refCount = 1;
  lcb->numtlb++;
  return 0;
}

// 1 when a thread other than tid reads.
int CheckTask(const DA_LOCK* lcb, int32_t tid) {
  for (int32_t i = 0; i < lcb->numtlb; i++)
    if (lcb->tlbs[i].tid != tid) return 1;
  return 0;
}

void FreeReadTask(DA_LOCK* lcb, int32_t tid) {
  for (int32_t i = 0; i < lcb->numtlb; i++) {
    if (lcb->tlbs[i].tid != tid) continue;
    if (--lcb->tlbs[i].refCount <= 0) {
      lcb->tlbs[i] = lcb->tlbs[lcb->numtlb - 1];
      lcb->numtlb--;
    }
    return;
  }
}

// ------------------------------------------------------------ holds

// An update asked while the process holds the member for input.
hs_int32_t Upgrade(DA_LOCK* lcb, int32_t tid, int32_t* ownpid) {
  if (CheckTask(lcb, tid)) return DA_RC_MEMWRUSE;
  // A lock file opened read-only cannot hold the range exclusively: it is
  // then locked afresh.
  bool convert = lcb->lockfd >= 0 && (lcb->lockOpen & DA_UIO_RDWR);
  hs_int32_t rc = Relock(lcb, convert, DA_OMUPDATE, DA_OMINPUT, ownpid);
  if (rc != 0) return rc;
  if (lcb->level != DA_LKBACKUP)
    rc = lcb->memfd ? ReopenComponent(lcb, DA_OMUPDATE, ownpid) : LockComponent(lcb, DA_OMUPDATE, ownpid);
  if (rc != 0) {
    if (Relock(lcb, convert, DA_OMINPUT, DA_OMINPUT, nullptr) != 0) return DA_RC_UNUSABLE;
    return rc;
  }
  lcb->omode = DA_OMUPDATE;
  lcb->owntid = tid;
  return 0;
}

// A further hold in the process.
hs_int32_t CheckLock(DA_LOCK* lcb, int32_t level, int32_t omode, int32_t tid, int32_t* ownpid) {
  bool write = WriteHold(level, omode);
  hs_int32_t refuse = write ? DA_RC_MEMWRUSE : DA_RC_MEMRDUSE;
  hs_int32_t rc = 0;
  switch (lcb->omode) {
    case DA_OMUPDATE:
      if (tid != lcb->owntid || level == DA_LKMEMBER || write) return refuse;
      rc = AddReadTask(lcb, tid);
      break;
    case DA_OMOUTPUT:
      if (tid != lcb->owntid || write) return refuse;
      rc = AddReadTask(lcb, tid);
      break;
    case DA_OMINPUT:
      if (!write) {
        rc = AddReadTask(lcb, tid);
      } else if (omode == DA_OMUPDATE) {
        rc = Upgrade(lcb, tid, ownpid);
      } else if (omode == DA_OMOUTPUT) {
        if (CheckTask(lcb, tid)) return DA_RC_MEMRDUSE;
        lcb->omode = DA_OMOUTPUT;
        lcb->owntid = tid;
      } else {
        return DA_RC_MEMWRUSE;
      }
      break;
    default:
      return refuse;
  }
  if (rc == 0) lcb->refCount++;
  return rc;
}

// Gives back one hold of the thread, without freeing the record.
void FreeTaskLock(DA_LOCK* lcb, int32_t level, int32_t omode, int32_t tid) {
  if (!WriteHold(level, omode)) {
    FreeReadTask(lcb, tid);
    lcb->refCount--;
    return;
  }
  lcb->refCount--;
  if (lcb->refCount > 0 && lcb->omode == DA_OMUPDATE && omode == DA_OMUPDATE) {
    // The remaining holds read.
    hs_int32_t rc = 0;
    if (lcb->lockfd >= 0 && (lcb->flags & DA_LCB_OPENMODE) && lcb->lockHeld == DA_UIO_WRLOCK) {
      rc = daclockr(lcb->lockfd, DA_UIO_WRLOCK, DA_UIO_RDLOCK, DA_LKOMODEOFF, DA_LKRANGELEN);
      if (rc == 0) lcb->lockHeld = DA_UIO_RDLOCK;
    }
    if (rc == 0) rc = ReopenComponent(lcb, DA_OMINPUT, nullptr);
    if (rc != 0) hsprint("FreeTaskLock: Unable to read lock %s: Reason=%s\n", lcb->fullpath, hsstrer(rc));
    lcb->omode = DA_OMINPUT;
    lcb->owntid = 0;
  }
}

void FreeRecord(DA_LOCK* lcb) {
  CloseComponent(lcb);
  SafeUnlock(lcb);
  hslunlink(&lcb->list);
  free(lcb->tlbs);
  free(lcb);
}

void FreeMemLock(DA_LOCK* lcb, int32_t level, int32_t omode, int32_t tid) {
  FreeTaskLock(lcb, level, omode, tid);
  if (lcb->refCount > 0) return;
  if (lcb->numtlb != 0) DA_ASSERT();
  FreeRecord(lcb);
}

// The thread's hold once the record's locks are in place.
hs_int32_t Enter(DA_LOCK* lcb, int32_t level, int32_t omode, int32_t tid) {
  if (WriteHold(level, omode)) {
    lcb->owntid = tid;
    return 0;
  }
  return AddReadTask(lcb, tid);
}

// The full name of a member's lock file: its length, or -1.
int LockPath(DA_LIB* lp, const char* name, int32_t nlen, const char* type, int32_t tlen,
             const char* suffix, char* full) {
  char file[U_SNAMELEN + 8 + 32];
  int n = snprintf(file, sizeof file, "%.*s.%.*s%s", (int)nlen, name, (int)tlen, type, suffix);
  if (n < 0 || n >= (int)sizeof file) return -1;
  if (!lp->lib.path) return -1;
  return dafulln(lp->lib.path, lp->lib.pathlen, file, n, full);
}

hs_int32_t GetMemLock(DA_LIB* lp, const char* name, int32_t nlen, const char* type, int32_t tlen,
                      const char* suffix, int32_t level, int32_t omode, int32_t tid, bool dyn,
                      DA_LOCK** newlid, int32_t* ownpid) {
  char full[DA_MAXPATH];
  int flen = LockPath(lp, name, nlen, type, tlen, suffix, full);
  if (flen < 0) return DA_RC_INVALID;

  DA_GCB* g = dagcb;
  for (DA_LIST* e = g->lcbs.next; e != &g->lcbs; e = e->next) {
    DA_LOCK* lcb = (DA_LOCK*)e;
    if (strcmp(lcb->fullpath, full) != 0) continue;
    if (ownpid) *ownpid = (int32_t)getpid();
    hs_int32_t rc = CheckLock(lcb, level, omode, tid, ownpid);
    if (rc == 0) *newlid = lcb;
    return rc;
  }

  size_t dlen = (size_t)lp->lib.pathlen;
  DA_LOCK* lcb = (DA_LOCK*)calloc(1, sizeof(DA_LOCK) + (size_t)flen + 1 + dlen + 1);
  if (!lcb) return DA_RC_NOMEM;
  lcb->fullpath = (char*)(lcb + 1);
  memcpy(lcb->fullpath, full, (size_t)flen + 1);
  lcb->mempath = lp->lib;
  lcb->mempath.path = lcb->fullpath + flen + 1;
  memcpy(lcb->mempath.path, lp->lib.path, dlen);
  lcb->mempath.path[dlen] = '\0';
  lcb->lockfd = -1;
  lcb->perms = dalibp(lp)->perms & 0777;
  lcb->level = level;
  lcb->omode = omode;
  lcb->memname_l = nlen;
  memcpy(lcb->memname, name, (size_t)nlen);
  lcb->memtype_l = tlen;
  memcpy(lcb->memtype, type, (size_t)tlen);
  lcb->mtype = (tlen == 4 && memcmp(type, "data", 4) == 0) ? DA_NTDSMDF : DA_NTUTIL;
  if (dyn) lcb->flags |= DA_LCB_DYNAMIC;
  hslinstail(&g->lcbs, &lcb->list);

  hs_int32_t rc = SafeLock(lcb, omode, level, dyn, ownpid);
  if (rc == 0 && level != DA_LKBACKUP) rc = LockComponent(lcb, omode, ownpid);
  if (rc == 0) {
    if (omode == DA_OMOUTPUT) CloseComponent(lcb);
    rc = Enter(lcb, level, omode, tid);
  }
  if (rc != 0) {
    FreeRecord(lcb);
    return rc;
  }
  lcb->refCount = 1;
  *newlid = lcb;
  return 0;
}

hs_int32_t ByRange(DA_LOCK* lcb, da_flags_t kind) {
  return dalockr(lcb->lockfd, kind | DA_UIO_WAIT, DA_LKDYNOFF, DA_LKDYNLEN);
}

}  // namespace

extern "C" {

void dalktune(int32_t sleepms, int32_t waitsecs) {
  if (sleepms >= 0) gSleepMs.store(sleepms);
  if (waitsecs >= 0) gWaitSecs.store(waitsecs);
}

hs_int32_t dalkmode(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t* omode) {
  if (!lp || !omode || !dagcb) return DA_RC_INVALID;
  char name[U_SNAMELEN + 1], type[9];
  int32_t nlen = damemnam(memname, name);
  int32_t tlen = damemtyp(memtype, type);
  char full[DA_MAXPATH];
  if (nlen < 0 || tlen < 0 || LockPath(lp, name, nlen, type, tlen, DA_LKSUFFIX, full) < 0)
    return DA_RC_INVALID;
  DA_GCB* g = dagcb;
  hs_int32_t rc = DA_RC_NOTFOUND;
  pthread_mutex_lock(&g->lcbLock);
  for (DA_LIST* e = g->lcbs.next; e != &g->lcbs; e = e->next) {
    DA_LOCK* lcb = (DA_LOCK*)e;
    if (strcmp(lcb->fullpath, full) != 0) continue;
    *omode = lcb->level == DA_LKBACKUP ? (int32_t)DA_OMINPUT : lcb->omode;
    rc = 0;
    break;
  }
  pthread_mutex_unlock(&g->lcbLock);
  return rc;
}

hs_int32_t dalkmem(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t level,
                   int32_t omode, int32_t tid, da_flags_t dynflag, DA_LOCK** lid,
                   int32_t* ownpid) {
  if (ownpid) *ownpid = 0;
  if (!lp || !lid) return DA_RC_INVALID;
  *lid = nullptr;
  if (omode < DA_OMINPUT || omode > DA_OMUTIL || level < DA_LKSHARED || level > DA_LKBACKUP)
    return DA_RC_INVALID;
  char name[U_SNAMELEN + 1], type[9];
  int32_t nlen = damemnam(memname, name);
  int32_t tlen = damemtyp(memtype, type);
  if (nlen < 0 || tlen < 0) return DA_RC_INVALID;
  hs_int32_t rc = 0;
  DA_GCB* g = dagcb;
  if (!g) return DA_ASSERT();

  bool dyn = (dynflag & DA_LKDYNAMIC) != 0;
  bool dynupdate = dyn && omode == DA_OMUPDATE;
  int32_t mode = dynupdate ? DA_OMINPUT : omode;
  pthread_mutex_lock(&g->lcbLock);
  DA_LOCK* lcb = nullptr;
  rc = GetMemLock(lp, name, nlen, type, tlen, DA_LKSUFFIX, level, mode, tid, dyn, &lcb, ownpid);
  if (rc == 0 && dynupdate && !(dynflag & DA_LKDEFERUPD)) {
    rc = lcb->lockfd >= 0 ? Wait(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF) : DA_ASSERT();
    if (rc != 0) {
      if (Refused(rc)) Holder(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF, ownpid);
      FreeMemLock(lcb, level, DA_OMINPUT, tid);
      lcb = nullptr;
    }
  }
  pthread_mutex_unlock(&g->lcbLock);
  *lid = lcb;
  return rc;
}

hs_int32_t daulmem(DA_LIB*, DA_LOCK* lid, int32_t level, int32_t omode, int32_t tid) {
  DA_GCB* g = dagcb;
  if (!lid || !g) return 0;
  pthread_mutex_lock(&g->lcbLock);
  if ((lid->flags & DA_LCB_DYNAMIC) && omode == DA_OMUPDATE) omode = DA_OMINPUT;
  FreeMemLock(lid, level, omode, tid);
  pthread_mutex_unlock(&g->lcbLock);
  return 0;
}

hs_int32_t daconlk(DA_LIB*, DA_LOCK* lid, int32_t level, int32_t omode, int32_t nmode,
                   int32_t tid, int32_t* ownpid) {
  if (nmode == DA_OMOUTPUT || !lid || nmode < DA_OMINPUT || nmode > DA_OMUTIL) return DA_RC_INVALID;
  if (nmode == omode) return 0;
  DA_GCB* g = dagcb;
  if (!g) return DA_ASSERT();
  bool dyn = (lid->flags & DA_LCB_DYNAMIC) != 0;
  bool dynupdate = dyn && nmode == DA_OMUPDATE;
  if (dyn && nmode == DA_OMUPDATE) nmode = DA_OMINPUT;
  if (dyn && omode == DA_OMUPDATE) omode = DA_OMINPUT;
  pthread_mutex_lock(&g->lcbLock);
  if (ownpid) *ownpid = (int32_t)getpid();
  DA_LOCK* lcb = lid;
  hs_int32_t rc = 0;
  if (nmode == omode) {
    // Dynamic update and input hold the same ranges, but for the
    // dynamic-update range.
    if (dynupdate) {
      rc = lcb->lockfd >= 0 ? Wait(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF) : DA_ASSERT();
      if (Refused(rc)) Holder(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF, ownpid);
    }
    pthread_mutex_unlock(&g->lcbLock);
    return rc;
  }
  int32_t oldheld = lcb->omode;
  FreeTaskLock(lcb, level, omode, tid);
  if (lcb->refCount > 0) {
    rc = CheckLock(lcb, level, nmode, tid, ownpid);
    if (rc != 0) {
      hs_int32_t back = CheckLock(lcb, level, omode, tid, nullptr);
      if (back != 0) {
        hsprint("Unable to recover old lock state for %s: Reason=%s\n", lcb->fullpath, hsstrer(back));
        rc = DA_RC_UNUSABLE;
      }
    }
  } else {
    // The only hold: the process's locks follow the new mode.
    lcb->refCount = 1;
    if (oldheld == DA_OMOUTPUT) CloseComponent(lcb);
    bool write = WriteHold(lcb->level, nmode);
    bool convert = (lcb->lockOpen == DA_UIO_RDWR && (write || dyn)) ||
                   (lcb->lockOpen == DA_UIO_RDONLY && !dyn && !write);
    rc = Relock(lcb, convert, nmode, oldheld, ownpid);
    bool moved = rc == 0;
    if (rc == 0 && dynupdate) {
      rc = lcb->lockfd >= 0 ? Wait(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF) : DA_ASSERT();
      if (Refused(rc)) Holder(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDUPDOFF, ownpid);
    }
    if (rc == 0 && lcb->level != DA_LKBACKUP)
      rc = lcb->memfd ? ReopenComponent(lcb, nmode, ownpid) : LockComponent(lcb, nmode, ownpid);
    if (rc == 0) {
      lcb->omode = nmode;
      rc = Enter(lcb, level, nmode, tid);
    }
    if (rc != 0 && rc != DA_RC_UNUSABLE) {
      // Refused: the hold stays as it was.
      bool back = !moved || Relock(lcb, convert, oldheld, oldheld, nullptr) == 0;
      if (back && lcb->level != DA_LKBACKUP && oldheld != DA_OMOUTPUT)
        back = (lcb->memfd ? ReopenComponent(lcb, oldheld, nullptr)
                           : LockComponent(lcb, oldheld, nullptr)) == 0;
      lcb->omode = oldheld;
      if (back) back = Enter(lcb, level, omode, tid) == 0;
      if (!back) {
        hsprint("Unable to recover old lock state for %s: Reason=%s\n", lcb->fullpath, hsstrer(rc));
        rc = DA_RC_UNUSABLE;
      }
    }
  }
  pthread_mutex_unlock(&g->lcbLock);
  return rc;
}

hs_int32_t dalkdyn(DA_LOCK* lcb, int32_t mode) {
  if (!lcb) return DA_RC_INVALID;
  if (!(lcb->flags & DA_LCB_DYNAMIC) || lcb->lockfd < 0) return DA_RC_DYNCONF;
  hs_int32_t rc = 0;
  switch (mode) {
    case DA_SHRREAD:
      if (lcb->dynmode == DA_SHRUPDATE) return DA_RC_INVALID;
      if (lcb->dynmode == DA_SHRCLEAR) {
        rc = ByRange(lcb, DA_UIO_RDLOCK);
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
          int32_t holder = 0;
          daqylkor(lcb->lockfd, DA_UIO_WRLOCK, DA_LKDYNOFF, DA_LKDYNLEN, &holder);
          hsprint("dalkdyn: wait for writelock failed try again %s: Reason=%s, Ownpid=%d\n",
                  lcb->fullpath, hsstrer(rc), holder);
          daunlockr(lcb->lockfd, DA_LKDYNOFF, DA_LKDYNLEN);
          rc = ByRange(lcb, DA_UIO_WRLOCK);
          if (rc != 0) {
            lcb->dynmode = DA_SHRCLEAR;
            lcb->dynrefCount = 0;
            return rc;
          }
        }
      } else {
        rc = ByRange(lcb, DA_UIO_WRLOCK);
        if (rc != 0) return rc;
      }
      lcb->dynmode = DA_SHRUPDATE;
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

hs_int32_t GetDynLock(DA_LOCK* lcb, int32_t mode) {
  if (!lcb || mode != DA_OMUPDATE || lcb->lockfd < 0) return DA_ASSERT();
  return dalockr(lcb->lockfd, DA_UIO_WRLOCK | DA_UIO_WAIT, DA_LKDUPDOFF, DA_LKRANGELEN);
}

}  // extern "C"
