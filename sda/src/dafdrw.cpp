// Partition I/O: reads and writes at logical offsets across partitions,
// growth, new partitions and the choice of their directory, truncation,
// partition status and the control requests.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

#include "dafdint.h"
#include "dauio.h"

namespace {

// Unit by which growth steps back when a file system refuses.
constexpr int64_t kGrowStep = 8192;

// maxoffset is the last byte held, not one past it, so a partition without data has maxoffset one
// below minoffset. A new one starting at 4096 runs from 4096 to 4095.
bool Empty(const DA_PCB* p) { return p->maxoffset < p->minoffset; }

// Repeats a read that a signal interrupted before it moved data. A short count goes back to the
// caller unchanged, and off counts from the start of the partition's own file, not of the logical
// file.
ssize_t Pread(int fd, void* buf, size_t n, off_t off) {
  ssize_t r;
  do {
    r = _UIODT.xxpread(fd, buf, n, off);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Retries like Pread and also returns short counts as they are: dawritp takes a short append as a
// sign that the partition is full, so the rest must not be retried here.
ssize_t Pwrite(int fd, const void* buf, size_t n, off_t off) {
  ssize_t r;
  do {
    r = _UIODT.xxpwrite(fd, buf, n, off);
  } while (r < 0 && errno == EINTR);
  return r;
}

hs_int32_t EofStatus(const DA_FDP* fdp) {
  return (fdp->flags & DA_FD_STRICTEOF) ? DA_RC_EOFERR : DA_RC_EOF;
}

// Skip mode of a new partition after the current one ran out of room.
int NewPartSkip(DA_FDP* fdp, int32_t cur, hs_int32_t* rc) {
  DA_FDB* b = fdp->fdb;
  int skip = 0;
  *rc = 0;
  // The empty partition goes first, which frees its number and name for the next dafnewp. Skip 2
  // then starts at the directory after hipath and does not wrap, since the current one has just
  // refused even a first byte.
  if (Empty(&b->pcbs[cur])) {
    *rc = dadelfp(fdp, cur, 1);
    skip = 2;
  }
  // These two modes replace a skip of 2 as well: the search may then wrap round to earlier
  // directories. A result of 0 stays in the current directory, which suits a partition that holds
  // data and merely reached its size limit.
  if (b->fib->creflags & (DA_FD_MANYPART | DA_FD_FIRSTPLACE)) skip = 1;
  return skip;
}

// Where a write starts: a negative offset or the end appends in the last
// partition; an offset beyond the end grows the file first (flag 0x8000).
hs_int32_t WritePosition(DA_FDP* fdp, int64_t* off, int32_t* i) {
  DA_FDB* b = fdp->fdb;
  // Both cases append: in a file of 100 bytes, offsets -1 and 100 both become 100 in the last
  // partition. With no partitions the index would be -1, so callers check numpcb first.
  if (*off < 0 || *off == b->filesize) {
    *off = b->filesize;
    *i = b->numpcb - 1;
    return 0;
  }
  if (*off > b->filesize) {
    if (!(fdp->flags & DA_FD_GROW)) return DA_RC_BADOFF;
    // GrowFile stops with the file size exactly at *off, so the write that follows is a plain
    // append in the partition returned in *i.
    return GrowFile(fdp, *off, i);
  }
  *i = dao2pcb(fdp, *off);
  return *i < 0 ? DA_RC_BADOFF : 0;
}

// Reads at a logical offset across partitions; the caller holds pcbLock
// for reading.
hs_int32_t ReadParts(DA_FDP* fdp, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  DA_FDB* b = fdp->fdb;
  int32_t i = dao2pcb(fdp, offset);
  if (i < 0) return DA_RC_BADOFF;
  dasetpcb(fdp, i);
  // dao2pcb answers with the last partition for an offset past the end, so the end of file is
  // detected here. An offset equal to the file size counts as past the end, even for a read of 0
  // bytes.
  if (offset > b->pcbs[i].maxoffset) return EofStatus(fdp);
  char* p = (char*)buf;
  int32_t remaining = size;
  while (remaining > 0 && i < b->numpcb) {
    DA_PCB* pcb = &b->pcbs[i];
    // For a partition holding 100 to 199 and offset 150 this gives 50 bytes. An empty partition
    // gives 0 and is passed over without a read.
    int64_t avail = pcb->maxoffset - offset + 1;
    if (avail <= 0) {
      i++;
      continue;
    }
    int32_t n = remaining < avail ? remaining : (int32_t)avail;
    ssize_t r = Pread(pcb->pfd, p, (size_t)n, offset - pcb->minoffset);
    dasetpcb(fdp, i);
    if (r < 0) {
      IOError(fdp, i, "dareadp: Read failed", DA_RC_READFAIL);
      if (nread) *nread = size - remaining;
      return DA_RC_READFAIL;
    }
    if (r == remaining) {
      remaining = 0;
      break;
    }
    // The partition's file holds fewer bytes than its table entry says. The bytes that did arrive
    // are counted in *nread, but the read does not go on to the next partition, as that would
    // close up the gap unnoticed.
    if (r < n) {
      if (nread) *nread = size - remaining + (int32_t)r;
      return DA_RC_SHORTREAD;
    }
    offset += r;
    p += r;
    remaining -= (int32_t)r;
    i++;
  }
  // Running out of partitions is normally a success with a smaller count: 50 bytes asked at offset
  // 80 of a 100-byte file give *nread 20 and status 0. DA_FD_STRICTLEN turns the same read into
  // DA_RC_SHORTREAD.
  if (nread) *nread = size - remaining;
  if ((fdp->flags & DA_FD_STRICTLEN) && remaining > 0) return DA_RC_SHORTREAD;
  return 0;
}

}  // namespace

void IOError(DA_FDP* fdp, int32_t idx, const char* tag, hs_int32_t rc) {
  // Building the name and printing may change errno, so it is saved here and put back at the end
  // for the caller.
  int e = errno;
  DA_FDB* b = fdp->fdb;
  char full[DA_MAXPATH] = "";
  if (b->fib && b->fib->numpde > 0) {
    // An index without a FIB entry falls back to partition 0, so the message still names a file of
    // the set.
    if (idx < 0 || idx >= b->fib->numpde) idx = 0;
    if (dapdefn(&fdp->pub, b->fib, idx, full) < 0) full[0] = '\0';
  }
  hsprint("%s: File=%s Reason=%s errno=%d\n", tag, full, hsstrer(rc), e);
  errno = e;
}

// Searches outward from the descriptor's current partition, so sequential access finds its place
// at once. The result is -1 with no partitions or for an offset before the first one; past the end
// it is the last partition, so callers must compare with maxoffset themselves.
int32_t dao2pcb(DA_FDP* fdp, int64_t offset) {
  DA_FDB* b = fdp->fdb;
  if (b->numpcb < 1) return -1;
  int32_t i = dacurpcb(fdp);
  // The remembered index can be stale once partitions have been removed, so it is brought back
  // into the table before use.
  if (i < 0 || i >= b->numpcb) i = b->numpcb - 1;
  if (offset < b->pcbs[i].minoffset) {
    while (i > 0 && b->pcbs[i].minoffset > offset) i--;
    return b->pcbs[i].minoffset <= offset ? i : -1;
  }
  if (offset <= b->pcbs[i].maxoffset) return i;
  while (i < b->numpcb - 1 && b->pcbs[i].maxoffset < offset) i++;
  // With partitions 0 to 99 and 100 to 199, offset 250 ends here with index 1 although no
  // partition holds it.
  return i;
}

// Creates the file, enters it in the FIB, writes the FIB if wrfib is set, and only then adds it to
// the partition table. Skip 0 starts at directory hipath and 2 at the one after it, both going
// forward to the end of the list; 1 starts after hipath and tries each directory once, wrapping
// round.
hs_int32_t dafnewp(DA_FDP* fdp, int wrfib, int skip) {
  DA_FDB* b = fdp->fdb;
  DA_FDP* host = fdp->mdfd;
  if (fdp->numpath < 1 || !fdp->paths) return DA_RC_INVALID;
  if (b->numpcb >= b->pcballoc) {
    int32_t na = b->pcballoc < 4 ? 4 : 2 * b->pcballoc;
    // Readers copy blocks out of the table: it moves under the lock.
    dapcbwr(b);
    DA_PCB* np = (DA_PCB*)realloc(b->pcbs, sizeof(DA_PCB) * (size_t)na);
    // When realloc fails the old table is still valid and stays in place with its old capacity, so
    // the file remains usable.
    if (np) {
      b->pcbs = np;
      b->pcballoc = na;
    }
    dapcbun(b);
    if (!np) return DA_RC_NOMEM;
  }
  int32_t pno = b->numpcb;
  DA_FIB* fib = b->fib;
  char pname[DA_MAXPATH];
  int32_t plen = damkpfn(pname, fib->creflags, b->name, fib->revision, fdp->fuid, pno);
  if (plen < 0) return DA_RC_INVALID;
  // hipath comes from the FIB and may not fit the number of directories this descriptor has, so it
  // is limited before it serves as an index.
  if (fib->hipath >= fdp->numpath) fib->hipath = fdp->numpath - 1;
  if (fib->hipath < 0) fib->hipath = 0;
  int32_t pi;
  // The first partition may be given a starting directory. Skip becomes 1 so that the directories
  // before it are tried too when it has no room.
  if (pno == 0 && (fib->creflags & DA_FD_FIRSTPLACE)) {
    pi = (fdp->firstplace >= 0 && fdp->firstplace < fdp->numpath) ? fdp->firstplace : 0;
    skip = 1;
  } else {
    pi = fib->hipath + (skip != 0 ? 1 : 0);
  }
  bool forced = pno == 0 && (fib->creflags & DA_FD_FORCEPATH);
  for (int32_t tries = 0;; tries++, pi++) {
    // With 3 directories, hipath 2 and skip 1, the index starts at 3, wraps to 0 and goes on to 1
    // and 2; the fourth turn gives up. Without wrapping, the same start fails at once.
    if (skip == 1) {
      if (tries >= fdp->numpath) return DA_RC_NOSPACE;
      if (pi >= fdp->numpath) pi = 0;
    } else if (pi >= fdp->numpath) {
      return DA_RC_NOSPACE;
    }
    const DA_PATHINFO* path = &fdp->paths[pi];
    struct statvfs vfs;
    hs_int32_t rc = dastvfs(path->path, &vfs);
    if (rc != 0) {
      hsprint("dafnewp: Unable to obtain VFS status %s: Reason=%s\n", path->path, hsstrer(rc));
      return rc;
    }
    // Only space open to ordinary users counts. dawritp raises minfree to the size of the chunk it
    // could not place, so a directory too small for that chunk is passed over here.
    if ((int64_t)vfs.f_bavail * (int64_t)vfs.f_frsize < fdp->minfree) {
      if (forced) {
        hsprint("dafnewp: Low space in initial path %s: Reason=%s\n", path->path,
                hsstrer(DA_RC_NOSPACE));
        return DA_RC_NOSPACE;
      }
      continue;
    }
    char full[DA_MAXPATH];
    int32_t flen = dafulln(path->path, path->pathlen, pname, plen, full);
    if (flen < 0) return DA_RC_INVALID;
    // Data files are never executable; the umask still applies.
    int32_t mode = (path->perms & 0666) | 0600;
    int pfd = -1;
    rc = daopenf(full, DA_UIO_CREATE, mode, &pfd);
    if (rc == 0) {
      int32_t idx = -1;
      int32_t oldhi = fib->hipath;
      // The entry goes in under the lock: readers name partitions from
      // the FIB, which may move.
      dapcbwr(b);
      rc = daalpde(&host->pub, full, flen, &b->fib, &b->fibsize, &idx, nullptr);
      // daalpde may have replaced the FIB to make room, so the local pointer is taken again before
      // any further use.
      fib = b->fib;
      // FIB entry and table entry of a partition are matched by number, so an entry at any other
      // index is taken out again.
      if (rc == 0 && idx != pno) {
        dafrpde(fib, idx);
        rc = DA_ASSERT();
      }
      if (rc == 0) fib->hipath = pi;
      dapcbun(b);
      if (rc == 0 && wrfib) {
        // The FIB on disk names the partition before it receives data. If this write fails, the
        // entry and hipath are restored under the lock, so memory again matches the state before
        // the call.
        rc = dawrfib(&host->pub, fib, b->fiboff);
        if (rc != 0) {
          dapcbwr(b);
          fib->hipath = oldhi;
          dafrpde(fib, idx);
          dapcbun(b);
        }
      }
      if (rc != 0) {
        // Without removing the file, a later attempt at the same partition name in this directory
        // would end in DA_RC_EXISTS.
        _UIODT.xxclose(pfd);
        dadelef(full);
        return rc;
      }
      if ((b->flags & DA_FD_SHARE) && pno == 0 && b->fullname) {
        memcpy(b->fullname, full, (size_t)flen + 1);
        b->fullname_l = flen;
      }
      dapcbwr(b);
      DA_PCB* pcb = &b->pcbs[pno];
      // A new partition begins where the file ends now and is empty, so the logical offsets run on
      // without a gap.
      pcb->minoffset = b->filesize;
      pcb->maxoffset = b->filesize - 1;
      pcb->pdi = pno;
      pcb->pfd = pfd;
      pcb->flags = 0;
      b->numpcb = pno + 1;
      dapcbun(b);
      dasetpcb(fdp, pno);
      return 0;
    }
    if (rc == DA_RC_EXISTS || rc == DA_RC_EXISTS2) {
      // For the first partition of a self-hosted file an existing file is a plain answer to the
      // caller, so no message is printed. In neither case is another directory tried.
      if (pno == 0 && (fib->creflags & DA_FD_SELFHOSTED)) return DA_RC_EXISTS;
      hsprint("dafnewp: Unable to create partition %s: Reason=%s\n", full, hsstrer(rc));
      return DA_RC_EXISTS;
    }
    if (rc == DA_RC_NOSPACE) {
      if (forced) {
        hsprint("dafnewp: Unable to force initial partition %s: Reason=%s\n", full, hsstrer(rc));
        return rc;
      }
      continue;
    }
    hsprint("dafnewp: Unable to create partition %s: Reason=%s\n", full, hsstrer(rc));
    return rc;
  }
}

// Removes the last partition; any other index is refused because it would leave a hole in the
// offsets. The file size is not changed, which fits the empty partition that NewPartSkip passes.
hs_int32_t dadelfp(DA_FDP* fdp, int32_t idx, int wrfib) {
  DA_FDB* b = fdp->fdb;
  if (idx != b->numpcb - 1 || idx < 0 || b->pcbs[idx].pdi != idx) return DA_ASSERT();
  char full[DA_MAXPATH];
  if (dapdefn(&fdp->pub, b->fib, idx, full) < 0) return DA_ASSERT();
  // Unlink first: when that fails nothing has changed.
  hs_int32_t rc = dadelef(full);
  if (rc != 0 && rc != DA_RC_NOTFOUND) return rc;
  dapcbwr(b);
  // The descriptor is taken out of the table under the lock and closed afterwards: by then readers
  // that held the lock are done, and new ones no longer find it.
  int pfd = b->pcbs[idx].pfd;
  b->pcbs[idx].pfd = -1;
  b->numpcb = idx;
  if (b->fib->numpde - 1 == idx) dafrpde(b->fib, idx);
  dapcbun(b);
  if (pfd >= 0) _UIODT.xxclose(pfd);
  if (dacurpcb(fdp) >= b->numpcb) dasetpcb(fdp, b->numpcb > 0 ? b->numpcb - 1 : 0);
  if (wrfib) return dawrfib(&fdp->mdfd->pub, b->fib, b->fiboff);
  return 0;
}

// Extends the last partition by writing a single zero byte at its new end and adds partitions
// until newsize is reached. It does not shrink: a file already that large returns at once.
hs_int32_t GrowFile(DA_FDP* fdp, int64_t newsize, int32_t* last) {
  DA_FDB* b = fdp->fdb;
  int64_t filemax = dagcbio()->filemax;
  int32_t ntry = 0;
  for (;;) {
    int32_t i = b->numpcb - 1;
    if (i < 0) return DA_ASSERT();
    if (b->filesize >= newsize) {
      if (last) *last = i;
      return 0;
    }
    DA_PCB* pcb = &b->pcbs[i];
    int64_t room = newsize - pcb->minoffset;
    // With filemax 4096, a partition starting at 4000 and newsize 10000, the room is 6000 and the
    // target 8096. The next partition then starts at 8096 and takes the remaining 1904 bytes.
    int64_t target = pcb->minoffset + (room < filemax ? room : filemax);
    while (b->filesize < target) {
      static const char zero = 0;
      ssize_t n = Pwrite(pcb->pfd, &zero, 1, target - pcb->minoffset - 1);
      if (n == 1) {
        dapcbwr(b);
        pcb->maxoffset = target - 1;
        b->filesize = target;
        dapcbun(b);
        break;
      }
      int e = n < 0 ? errno : 0;
      if (e == EFBIG || e == ENOSPC || e == EINVAL) {
        // A refused size is rounded down to the step and lowered by one more: 20000 bytes lead to
        // a try at 8192, then to 0. Once the target is no longer above the file size the loop ends
        // and a new partition is tried.
        int64_t k = (target - pcb->minoffset) / kGrowStep;
        if (k >= 1) target = pcb->minoffset + k * kGrowStep;
        target -= kGrowStep;
        continue;
      }
      IOError(fdp, i, "dawritp: Write failed", DA_RC_WRITEFAIL);
      return DA_RC_WRITEFAIL;
    }
    if (b->filesize >= newsize) {
      if (last) *last = i;
      return 0;
    }
    // A partition that could not take a single byte counts as a try, so
    // that a set of full paths ends the growth.
    if (Empty(pcb) && ++ntry >= fdp->numpath) return DA_RC_NOSPACE;
    hs_int32_t rc;
    // This may delete partition i, so pcb must not be used afterwards; the next turn takes the
    // last partition afresh.
    int skip = NewPartSkip(fdp, i, &rc);
    if (rc != 0) return rc;
    rc = dafnewp(fdp, 1, skip);
    if (rc != 0) return rc;
    if (b->pcbs[b->numpcb - 1].minoffset != b->filesize) DA_ASSERT();
  }
}

// Puts the whole buffer into one partition with a single write and, unlike dawritp, does not carry
// on in a new partition when this one is full. *poffset is set only if it came in negative.
hs_int32_t dawrit1(DA_FDP* fdp, const void* buf, int32_t size, int64_t* poffset) {
  DA_FDB* b = fdp->fdb;
  if (b->numpcb < 1 || size < 0) return DA_ASSERT();
  int64_t off = *poffset;
  bool append = off < 0;
  int32_t i = 0;
  hs_int32_t prc = WritePosition(fdp, &off, &i);
  if (prc != 0) return prc;
  DA_PCB* pcb = &b->pcbs[i];
  int64_t paroff = off - pcb->minoffset;
  ssize_t n = Pwrite(pcb->pfd, buf, (size_t)size, paroff);
  if (n < 0) {
    int e = errno;
    if (e == EINVAL && dagcbio()->filemax - size < paroff) e = EFBIG;
    hs_int32_t rc = (e == ENOSPC || e == EFBIG || e == EINVAL) ? DA_RC_NOSPACE : DA_RC_WRITEFAIL;
    IOError(fdp, i, "dawrit1: Write failed", rc);
    return rc;
  }
  if (n < size) {
    hs_int32_t rc = datrncf(pcb->pfd, paroff) == 0 ? DA_RC_NOSPACE : DA_RC_WRITEFAIL;
    IOError(fdp, i, "dawrit1: Write failed", rc);
    return rc;
  }
  // The new limits are published after the bytes are in the file, so a reader under the lock is
  // not sent to data still missing.
  dapcbwr(b);
  if (off + size - 1 > pcb->maxoffset) pcb->maxoffset = off + size - 1;
  if (off + size > b->filesize) b->filesize = off + size;
  dapcbun(b);
  if (append) *poffset = off;
  return 0;
}

extern "C" {

hs_int32_t dareadp(DA_FD* fd, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  if (size < 0 || (size > 0 && !buf)) return DA_RC_INVALID;
  // Another thread may be writing the file: its partitions stay as they
  // are while they are read.
  dapcbrd(b);
  hs_int32_t rc = ReadParts(fdp, buf, size, offset, nread);
  dapcbun(b);
  return rc;
}

hs_int32_t daread1(DA_FD* fd, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  if (size < 0 || (size > 0 && !buf)) return DA_RC_INVALID;
  dapcbrd(b);
  hs_int32_t rc;
  if (b->numpcb != 1) {
    // Another descriptor of a shared block may have added partitions.
    rc = ReadParts(fdp, buf, size, offset, nread);
  } else if (offset < 0) {
    rc = DA_RC_BADOFF;
  } else if (offset > b->pcbs[0].maxoffset) {
    rc = EofStatus(fdp);
  } else {
    // The offset is passed on without subtracting minoffset, which relies on the single partition
    // starting at logical offset 0.
    ssize_t r = Pread(b->pcbs[0].pfd, buf, (size_t)size, offset);
    rc = 0;
    if (r < 0) {
      IOError(fdp, 0, "daread1: Read failed", DA_RC_READFAIL);
      rc = DA_RC_READFAIL;
    } else {
      if (nread) *nread = (int32_t)r;
      if ((fdp->flags & DA_FD_STRICTLEN) && r < size) rc = DA_RC_SHORTREAD;
    }
  }
  dapcbun(b);
  return rc;
}

// Overwrites existing bytes partition by partition and appends the rest, opening a new partition
// when the last one refuses. ntry counts refusals that point to a full directory and ends the
// write once it reaches the number of directories.
hs_int32_t dawritp(DA_FD* fd, const void* buf, int32_t size, int64_t* poffset) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  if (size < 0 || !poffset || (size > 0 && !buf)) return DA_RC_INVALID;
  if (b->numpcb < 1) return DA_ASSERT();
  int64_t off = *poffset;
  bool append = off < 0;
  int32_t i = 0;
  hs_int32_t prc = WritePosition(fdp, &off, &i);
  if (prc != 0) return prc;
  dasetpcb(fdp, i);
  // off moves along with the data, so the starting place is kept for a caller that asked for an
  // append with a negative offset.
  int64_t appendoff = off;
  const char* p = (const char*)buf;
  int64_t remaining = size;
  int32_t ntry = 0;
  int64_t filemax = dagcbio()->filemax;
  while (remaining > 0) {
    DA_PCB* pcb = &b->pcbs[i];
    int64_t paroff = off - pcb->minoffset;
    int64_t w = remaining;
    bool rewrite = off < b->filesize;
    if (rewrite) {
      // A write across the end of the file is split: 50 bytes at offset 80 of a 100-byte file
      // become a rewrite of 20 and an append of 30. The cut after a failed append then cannot
      // touch bytes that were there before.
      int64_t end = (i != b->numpcb - 1) ? pcb->maxoffset : b->filesize - 1;
      if (end < off + w - 1) w = end - off + 1;
      if (w <= 0) {
        // An empty partition inside the file holds no byte of the rewrite.
        if (i >= b->numpcb - 1) return DA_ASSERT();
        dasetpcb(fdp, ++i);
        continue;
      }
    }
    ssize_t n = Pwrite(pcb->pfd, p, (size_t)w, paroff);
    if (n > 0 && (n == w || rewrite)) {
      // All w bytes, or part of a rewrite: the next turn writes the rest.
      // The bytes are in the file before readers are told of them.
      if (off + n - 1 > pcb->maxoffset || off + n > b->filesize) {
        dapcbwr(b);
        if (off + n - 1 > pcb->maxoffset) pcb->maxoffset = off + n - 1;
        if (off + n > b->filesize) b->filesize = off + n;
        dapcbun(b);
      }
      remaining -= n;
      off += n;
      p += n;
      // A finished rewrite moves on to the next partition. In the last partition the index stays,
      // and the remaining bytes are appended there.
      if (remaining > 0 && n == w && i < b->numpcb - 1 && off > pcb->maxoffset) {
        i++;
        dasetpcb(fdp, i);
      }
      continue;
    }
    hs_int32_t rc;
    if (rewrite) {
      // A rewrite never truncates nor moves: the bytes after it stay.
      int e = errno;
      rc = (n < 0 && (e == ENOSPC || e == EFBIG)) ? DA_RC_NOSPACE : DA_RC_WRITEFAIL;
      IOError(fdp, i, "dawritp: Write failed", rc);
      return rc;
    }
    // The part that was written is cut off again and the whole chunk goes to the next partition.
    // If 96 of 100 bytes fit at partition offset 4000, the file returns to 4000 and the new
    // partition receives all 100.
    if (n >= 0) {
      // Short append: the file system or the size limit is reached.
      if (datrncf(pcb->pfd, paroff) != 0) {
        IOError(fdp, i, "dawritp: Write failed", DA_RC_WRITEFAIL);
        return DA_RC_WRITEFAIL;
      }
      if (Empty(pcb)) ntry++;
    } else {
      int e = errno;
      // EINVAL counts as the size limit when the write would pass filemax: with filemax 4096, 100
      // bytes at 4000 give 3996 < 4000. The subtraction keeps the test free of overflow.
      if (e == EINVAL && filemax - w < paroff) e = EFBIG;
      if (e != ENOSPC && e != EFBIG) {
        IOError(fdp, i, "dawritp: Write failed", DA_RC_WRITEFAIL);
        return DA_RC_WRITEFAIL;
      }
      // A full file system counts as a try at once. Reaching the size limit says nothing about the
      // directory's space, so it counts only if the partition is still empty.
      if (e == ENOSPC) {
        hsprint("dawritp: HSENOSPC rewrite=%d filemax=%ld filesize=%ld offset=%ld size=%d "
                "paroff=%ld wsize=%ld errno=%d\n",
                0, (long)filemax, (long)b->filesize, (long)off, (int)remaining, (long)paroff,
                (long)w, e);
        if (datrncf(pcb->pfd, paroff) != 0) {
          IOError(fdp, i, "dawritp: Write failed", DA_RC_WRITEFAIL);
          return DA_RC_WRITEFAIL;
        }
        ntry++;
      } else if (Empty(pcb)) {
        // A new partition refusing its first byte is a try as well.
        ntry++;
      }
    }
    // If the partition was empty it is gone after this call, so pcb is not used again before i is
    // set to the new last partition.
    int skip = NewPartSkip(fdp, i, &rc);
    if (rc != 0) {
      IOError(fdp, i, "dawritp: Write failed", rc);
      return rc;
    }
    if (w > fdp->minfree) fdp->minfree = (int32_t)w;
    if (ntry >= fdp->numpath) {
      hsprint("dawritp: PATH LOOP: ntry=%d numpath=%d filemax=%ld filesize=%ld offset=%ld "
              "size=%d paroff=%ld wsize=%ld\n",
              ntry, fdp->numpath, (long)filemax, (long)b->filesize, (long)off, (int)remaining,
              (long)paroff, (long)w);
      IOError(fdp, b->numpcb - 1, "dawritp: Write failed", DA_RC_NOSPACE);
      return DA_RC_NOSPACE;
    }
    rc = dafnewp(fdp, 1, skip);
    if (rc != 0) {
      IOError(fdp, b->numpcb - 1, "dawritp: Write failed", rc);
      return rc;
    }
    i = b->numpcb - 1;
    dasetpcb(fdp, i);
  }
  if (append) *poffset = appendoff;
  return 0;
}

// Accepts any range and does nothing: the space stays in the file and the caller sees success.
hs_int32_t dafdfre(DA_FD*, int64_t, int64_t) { return 0; }

hs_int32_t datrncp(DA_FD* fd, int64_t newend) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  // The FIB of a self-hosted file is never cut.
  if (newend < fd->baseoff) return newend < 0 ? DA_RC_BADOFF : DA_RC_INVALID;
  // The partition found here stays as the last one, even if the cut leaves it empty: with
  // partitions 0 to 99 and 100 to 199, a cut at 100 keeps the second one with no bytes.
  int32_t k = dao2pcb(fdp, newend);
  if (k < 0) return DA_RC_BADOFF;
  // Going from the last partition down keeps the table consistent after each step: the file size
  // falls to the start of the removed partition, so a failure midway leaves a shorter file without
  // holes.
  for (int32_t j = b->numpcb - 1; j > k; j--) {
    char full[DA_MAXPATH];
    if (dapdefn(fd, b->fib, j, full) < 0) return DA_ASSERT();
    hs_int32_t rc = dadelef(full);
    if (rc != 0 && rc != DA_RC_NOTFOUND) return rc;
    dapcbwr(b);
    int pfd = b->pcbs[j].pfd;
    b->pcbs[j].pfd = -1;
    b->filesize = b->pcbs[j].minoffset;
    b->numpcb = j;
    int32_t frc = dafrpde(b->fib, j);
    dapcbun(b);
    if (pfd >= 0) _UIODT.xxclose(pfd);
    if (frc != 0) return DA_ASSERT();
  }
  if (dacurpcb(fdp) >= b->numpcb) dasetpcb(fdp, b->numpcb - 1);
  DA_PCB* pcb = &b->pcbs[k];
  if (datrncf(pcb->pfd, newend - pcb->minoffset) != 0) {
    IOError(fdp, k, "datrncp: Truncate failed", DA_RC_WRITEFAIL);
    return DA_RC_WRITEFAIL;
  }
  dapcbwr(b);
  pcb->maxoffset = newend - 1;
  b->filesize = newend;
  dapcbun(b);
  // The FIB is written once, after the removals and the cut, so an early error return leaves the
  // stored FIB as it was.
  return dawrfib(&fdp->mdfd->pub, b->fib, b->fiboff);
}

hs_int32_t dapstap(DA_FD* fd, int32_t pno, DA_FDPSTAT* st) {
  DA_FDB* b = dafdp(fd)->fdb;
  if (!st) return DA_RC_INVALID;
  dapcbrd(b);
  bool ok = pno >= 0 && pno < b->numpcb;
  if (ok) {
    const DA_PCB* pcb = &b->pcbs[pno];
    st->minoffset = pcb->minoffset;
    st->maxoffset = pcb->maxoffset;
    // An empty partition reports size 0. The name below is passed on without a copy, so it should
    // be used before the FIB changes again.
    st->parsize = pcb->maxoffset - pcb->minoffset + 1;
    st->fulllen = dapde(b->fib, pno)->length;
    st->fullname = dapdenm(b->fib, pno);
  }
  dapcbun(b);
  return ok ? 0 : DA_RC_INVALID;
}

hs_int32_t dacntlp(DA_FD* fd, int32_t req, void* arg) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  // Releases stay possible on a file that became unusable.
  if ((b->state & DA_FDB_UNUSABLE) && req != DA_FDUNLOCK && req != DA_FDUNSYNC &&
      req >= DA_FDLOCKRD && req <= DA_FDSYNCREV)
    return DA_RC_UNUSABLE;
  switch (req) {
    case DA_FDLOCKRD:
    case DA_FDLOCKWR:
    case DA_FDUNLOCK: {
      uint32_t wanted = req == DA_FDLOCKRD ? DA_FD_RDLOCK : req == DA_FDLOCKWR ? DA_FD_WRLOCK : 0;
      // Asking for the lock already held succeeds without a call. The flags change only after
      // darelockp succeeds, so they keep describing the lock really held.
      if ((fdp->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK)) == wanted) return 0;
      hs_int32_t rc = darelockp(fdp, wanted, (int32_t*)arg);
      if (rc == 0) fdp->flags = (fdp->flags & ~(uint32_t)(DA_FD_RDLOCK | DA_FD_WRLOCK)) | wanted;
      return rc;
    }
    case DA_FDSYNCWR:
    case DA_FDSYNCRD: {
      DA_FDSCB* scb = (DA_FDSCB*)arg;
      if (!scb) return DA_RC_INVALID;
      // A wait below 0 asks the lock once: no waiting.
      int32_t wait = (scb->flags & DA_FDSCB_NOWAIT) ? -1 : scb->timeout > 0 ? scb->timeout : 0;
      hs_int32_t rc = SyncFIB(fdp, req == DA_FDSYNCWR ? DA_FD_WRLOCK : DA_FD_RDLOCK, wait);
      if (rc != 0) return rc;
      scb->flags = 0;
      // The change mark is reported once: it is cleared in the block as it is handed to the caller
      // in bit 0x1.
      if (b->state & DA_FDB_CHANGED) {
        b->state &= ~DA_FDB_CHANGED;
        scb->flags |= 0x1;
      }
      return 0;
    }
    case DA_FDUNSYNC:
      // Here arg is just a yes or no: any non-null pointer counts as true and is not read.
      return UnlockFIB(fdp, arg != nullptr);
    case DA_FDSYNCFIB: {
      DA_FDSCB* scb = (DA_FDSCB*)arg;
      b->fib->modtime = 0;  // forces a reload
      hs_int32_t rc = SyncFIB(fdp, DA_FD_RDLOCK, scb && scb->timeout > 0 ? scb->timeout : 0);
      if (rc != 0) return rc;
      b->state &= ~DA_FDB_CHANGED;
      if (scb) scb->flags |= 0x1;
      return UnlockFIB(fdp, false);
    }
    case DA_FDREOPEN: {
      DA_FDROB* rob = (DA_FDROB*)arg;
      if (!rob) return DA_RC_INVALID;
      uint32_t lockbits = rob->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK);
      if (lockbits == (DA_FD_RDLOCK | DA_FD_WRLOCK)) return DA_RC_INVALID;
      rob->ownpid = 0;
      // The FIB as it is now, through its relocation links.
      hs_int32_t rc = daredofib(fdp);
      if (rc != 0) return rc;
      // daredofib may have put another FIB in the block, so the pointer taken from it is renewed
      // before anything else uses it.
      fd->p_req_vec = reinterpret_cast<DA_REQ_VEC*>(b->fib->dsreqv);
      if ((rob->flags & DA_FD_RDWR) && fdp->opmode != 1) {
        rc = dareopenp(fdp, rob->flags, &rob->ownpid);
        if (rc != 0) return rc;
        fdp->opmode = 1;
      }
      // The lock is changed after the files are reopened, and each finished step is recorded in
      // the descriptor, so a repeated request after a failure skips what is already done.
      if (lockbits != (fdp->flags & (DA_FD_RDLOCK | DA_FD_WRLOCK))) {
        rc = darelockp(fdp, lockbits, &rob->ownpid);
        if (rc != 0) return rc;
        fdp->flags = (fdp->flags & ~(uint32_t)(DA_FD_RDLOCK | DA_FD_WRLOCK)) | lockbits;
      }
      uint32_t mode = rob->flags & (DA_FD_RDWR | DA_FD_RDONLY);
      if (mode != (fdp->flags & (DA_FD_RDWR | DA_FD_RDONLY))) {
        fdp->flags = (fdp->flags & ~(uint32_t)(DA_FD_RDWR | DA_FD_RDONLY)) | mode;
        dafdsmt(fd, fdp->flags & 0xFF);
      }
      return 0;
    }
    case DA_FDNEWPART: {
      if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
      hs_int32_t rc = dafnewp(fdp, 1, 1);
      if (rc != 0) return rc;
      // From the second partition on, offsets must be mapped to partitions, so the
      // single-partition routines are replaced by the general ones.
      dafdslot(fd->mt.fdread, dareadp);
      dafdslot(fd->mt.fdwrite, dawritp);
      return 0;
    }
    case DA_FDGROW: {
      if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
      if (!arg) return DA_RC_INVALID;
      int64_t size;
      // Copied bytewise, so the caller's pointer need not be aligned for a 64-bit value.
      memcpy(&size, arg, sizeof size);
      return GrowFile(fdp, size, nullptr);
    }
    case DA_FDSYNCREV:
      return (b->state & DA_FDB_REVCHG) ? UpdateRev(fdp) : 0;
    default:
      return DA_RC_NOTSUPP;
  }
}

}  // extern "C"
