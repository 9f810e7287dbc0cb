// Whole-file and byte-range record locks (fcntl, through the Unix I/O
// table).  The holder's process id is needed by callers, so these are the
// classic per-process locks, not open-file-description locks.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "darc.h"
#include "dauio.h"

namespace {

// Lock type of the flags: read is tested first; -1 when neither is named
// (F_RDLCK is 0).
constexpr short kNoLock = -1;
short LockType(da_flags_t flags) {
  if (flags & DA_UIO_RDLOCK) return F_RDLCK;
  if (flags & DA_UIO_WRLOCK) return F_WRLCK;
  return kNoLock;
}

// The code names the lock that was asked for, not the one in the way: a read request blocked by
// another process's write lock gives DA_RC_RDLOCKED.
hs_int32_t Conflict(short type) { return type == F_RDLCK ? DA_RC_RDLOCKED : DA_RC_WRLOCKED; }

// Offsets count from the start of the file, so offset 100 with range 50 covers bytes 100 to 149. A
// range of 0 reaches to the end of the file however far it grows, which is how 0, 0 means the
// whole file.
struct flock Describe(short type, off_t offset, off_t range) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = range;
  return fl;
}

int SetLock(int fd, short type, int cmd, off_t offset, off_t range) {
  struct flock fl = Describe(type, offset, range);
  return _UIODT.xxfcntl(fd, cmd, &fl);
}

hs_int32_t Lock(int fd, da_flags_t flags, off_t offset, off_t range) {
  short type = LockType(flags);
  if (type == kNoLock) return DA_RC_INVALID;
  int cmd = (flags & DA_UIO_WAIT) ? F_SETLKW : F_SETLK;
  if (SetLock(fd, type, cmd, offset, range) == 0) return 0;
  switch (errno) {
    case EACCES:
    case EAGAIN: return Conflict(type);
    case ENOLCK: return DA_RC_NOLOCKS;
    default: return DA_RC_LOCKFAIL;
  }
}

// There is no unlock first: fcntl replaces the process's own lock on the range, so the old mode is
// not needed, and a refused change leaves the old lock held.
hs_int32_t Convert(int fd, da_flags_t nmode, off_t offset, off_t range) {
  short type = LockType(nmode);
  if (type == kNoLock) return DA_RC_INVALID;
  int cmd = (nmode & DA_UIO_WAIT) ? F_SETLKW : F_SETLK;
  if (SetLock(fd, type, cmd, offset, range) == 0) return 0;
  // Linux reports a conflict with EAGAIN; POSIX also allows EACCES.
  if (errno == EAGAIN || errno == EACCES) return Conflict(type);
  return DA_RC_LOCKFAIL;
}

hs_int32_t Unlock(int fd, off_t offset, off_t range) {
  // Releasing never has to wait, so F_SETLK is enough; a range that holds no lock also succeeds.
  return SetLock(fd, F_UNLCK, F_SETLK, offset, range) == 0 ? 0 : DA_RC_LOCKFAIL;
}

hs_int32_t Query(int fd, da_flags_t flags, off_t offset, off_t range, int32_t* ownpid,
                 hs_int32_t failrc) {
  if (ownpid) *ownpid = 0;
  short type = LockType(flags);
  if (type == kNoLock) return DA_RC_INVALID;
  struct flock fl = Describe(type, offset, range);
  // F_GETLK places nothing: it overwrites fl with one conflicting lock, or sets only l_type to
  // F_UNLCK. Locks of the calling process never show up.
  if (_UIODT.xxfcntl(fd, F_GETLK, &fl) != 0) return failrc;
  if (ownpid && fl.l_type != F_UNLCK) *ownpid = (int32_t)fl.l_pid;
  // Held and free both answer 0; only *ownpid, left at 0 when free, tells them apart.
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t dalockf(int fd, da_flags_t flags) { return Lock(fd, flags, 0, 0); }
hs_int32_t daunlkf(int fd) { return Unlock(fd, 0, 0); }
// The current mode is accepted but ignored.
hs_int32_t daclock(int fd, da_flags_t, da_flags_t nmode) { return Convert(fd, nmode, 0, 0); }
hs_int32_t daqylko(int fd, da_flags_t flags, int32_t* ownpid) {
  return Query(fd, flags, 0, 0, ownpid, DA_RC_ASSERT);
}
hs_int32_t dalockr(int fd, da_flags_t flags, off_t offset, off_t range) {
  return Lock(fd, flags, offset, range);
}
hs_int32_t daunlockr(int fd, off_t offset, off_t range) { return Unlock(fd, offset, range); }
hs_int32_t daclockr(int fd, da_flags_t, da_flags_t nmode, off_t offset, off_t range) {
  return Convert(fd, nmode, offset, range);
}
hs_int32_t daqylkor(int fd, da_flags_t flags, off_t offset, off_t range, int32_t* ownpid) {
  return Query(fd, flags, offset, range, ownpid, DA_RC_FILEFAIL);
}

}  // extern "C"
