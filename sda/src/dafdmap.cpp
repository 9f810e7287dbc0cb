// Memory-mapped windows of partitioned files.  A window inside one
// partition is one mapping; a window across partitions reserves address
// space first and maps each partition's piece over it at fixed addresses.
#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "dafdint.h"

namespace {

hs_int32_t MapStatus(int e) {
  switch (e) {
    case EACCES: return DA_RC_ACCESS;
    case ENOMEM: return DA_RC_NOMEM;
    default: return DA_RC_MMAP;
  }
}

// Records a window; the caller holds the block's winLock.
hs_int32_t AddWindow(DA_FDP* fdp, char* base, size_t len, void* addr) {
  if (fdp->nummaps >= fdp->winalloc) {
    int32_t na = fdp->winalloc < 4 ? 4 : 2 * fdp->winalloc;
    DA_FDWIN* nw = (DA_FDWIN*)realloc(fdp->wins, sizeof(DA_FDWIN) * (size_t)na);
    if (!nw) return DA_RC_NOMEM;
    fdp->wins = nw;
    fdp->winalloc = na;
  }
  fdp->wins[fdp->nummaps].base = base;
  fdp->wins[fdp->nummaps].len = len;
  fdp->wins[fdp->nummaps].addr = addr;
  fdp->nummaps++;
  fdp->fdb->nummaps++;
  return 0;
}

// Maps a window with the partition table held for reading.
hs_int32_t MapWindow(DA_FDP* fdp, int64_t offset, int64_t size, void** addr, int64_t* mapped) {
  DA_FDB* b = fdp->fdb;
  if (!addr || size < 0 || offset < 0 || offset >= b->filesize) return DA_RC_INVALID;
  int32_t i = dao2pcb(fdp, offset);
  if (i < 0) return DA_ASSERT();
  int32_t j;
  int64_t len;
  if (size != 0 && size < b->filesize - offset) {  // no sum that could wrap
    j = dao2pcb(fdp, offset + size - 1);
    len = size;
  } else {
    j = dao2pcb(fdp, b->filesize - 1);
    len = b->filesize - offset;
  }
  if (j < 0 || j < i) return DA_ASSERT();
  bool ro = (fdp->flags & DA_FD_RDONLY) != 0;
  int prot = ro ? PROT_READ : PROT_READ | PROT_WRITE;
  int mflags = (ro ? MAP_PRIVATE : MAP_SHARED) | MAP_NORESERVE;
  int64_t page = sysconf(_SC_PAGESIZE);
  const DA_PCB* first = &b->pcbs[i];
  int64_t p = offset - first->minoffset;
  int64_t mapoff = p / page * page;
  int64_t lead = p - mapoff;
  char* base;
  size_t maplen;
  if (i == j) {
    maplen = (size_t)(len + lead);
    void* m = mmap(nullptr, maplen, prot, mflags, first->pfd, mapoff);
    if (m == MAP_FAILED) return MapStatus(errno);
    base = (char*)m;
  } else {
    maplen = (size_t)dapageup(len + lead, page);
    void* m = mmap(nullptr, maplen, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return MapStatus(errno);
    base = (char*)m;
    char* cur = base;
    int64_t left = len + lead;
    for (int32_t k = i; k <= j && left > 0; k++) {
      const DA_PCB* pcb = &b->pcbs[k];
      int64_t poff = k == i ? mapoff : 0;
      int64_t plen = pcb->maxoffset - pcb->minoffset + 1 - poff;
      if (plen > left) plen = left;
      if (plen <= 0) continue;
      // Pieces go back to back: each must start on a page boundary.
      if ((uintptr_t)cur % (uintptr_t)page != 0) {
        munmap(base, maplen);
        return DA_RC_MMAP;
      }
      void* r = mmap(cur, (size_t)plen, prot, mflags | MAP_FIXED, pcb->pfd, poff);
      if (r == MAP_FAILED) {
        int e = errno;
        munmap(base, maplen);
        return MapStatus(e);
      }
      cur += plen;
      left -= plen;
    }
  }
  pthread_mutex_lock(&b->winLock);
  hs_int32_t rc = AddWindow(fdp, base, maplen, base + lead);
  pthread_mutex_unlock(&b->winLock);
  if (rc != 0) {
    munmap(base, maplen);
    return rc;
  }
  *addr = base + lead;
  if (mapped) *mapped = len;
  return 0;
}

// Removes the window that gave addr; the caller holds winLock.
hs_int32_t DropWindow(DA_FDP* fdp, int64_t offset, int64_t filesize, void* addr) {
  DA_FDB* b = fdp->fdb;
  if (fdp->nummaps < 1 || offset < 0 || offset >= filesize) return DA_RC_INVALID;
  // The window is found by the address it gave; the file may have grown
  // since, so its extent is the one recorded when it was mapped.
  int32_t w = 0;
  while (w < fdp->nummaps && fdp->wins[w].addr != addr) w++;
  if (w >= fdp->nummaps) return DA_RC_INVALID;
  if (munmap(fdp->wins[w].base, fdp->wins[w].len) != 0) return DA_ASSERT();
  fdp->wins[w] = fdp->wins[fdp->nummaps - 1];
  fdp->nummaps--;
  b->nummaps--;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t dammapp(DA_FD* fd, int64_t offset, int64_t size, void** addr, int64_t* mapped) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  if (b->state & DA_FDB_UNUSABLE) return DA_RC_UNUSABLE;
  dapcbrd(b);
  hs_int32_t rc = MapWindow(fdp, offset, size, addr, mapped);
  dapcbun(b);
  return rc;
}

hs_int32_t daunmap(DA_FD* fd, int64_t offset, int64_t, void* addr) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDB* b = fdp->fdb;
  // pcbLock is never taken under winLock.
  dapcbrd(b);
  int64_t filesize = b->filesize;
  dapcbun(b);
  pthread_mutex_lock(&b->winLock);
  hs_int32_t rc = DropWindow(fdp, offset, filesize, addr);
  pthread_mutex_unlock(&b->winLock);
  return rc;
}

}  // extern "C"
