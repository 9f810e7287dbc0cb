// Page memory and executable memory: page-granular sources below the pools.
#include "hsmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>  // hs.h uses FILE
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "op.h"

hsmemgcb_t HSMEMGCB = {0, -1, 0, PTHREAD_MUTEX_INITIALIZER};

namespace {

// Serialises starting and ending the block.
pthread_mutex_t gStartLock = PTHREAD_MUTEX_INITIALIZER;
[[noreturn]] void MutexFailed(const char* what, int err, int line) {
  hsprint("%s: %d file=%s line=%d: \n", what, err, __FILE__, line);
  abort();
}

int ModeLoad() { return __atomic_load_n(&HSMEMGCB.himemenable, __ATOMIC_ACQUIRE); }
void ModeStore(int mode) { __atomic_store_n(&HSMEMGCB.himemenable, mode, __ATOMIC_RELEASE); }

hsmemgcb_t* Started() {
  if (__atomic_load_n(&HSMEMGCB.inited, __ATOMIC_ACQUIRE)) return &HSMEMGCB;
  return hsmeminit();
}

// Rounds up to whole pages; 0 when the size cannot be rounded.
size_t PageRound(size_t size) {
  size_t mask = (size_t)HSMEMGCB.pagesize;
  if (size == 0) size = 1;
  if (size > SIZE_MAX - mask) return 0;
  return (size + mask) & ~mask;
}

// The page-memory mode, read from the option block on the first request.
int Mode() {
  int mode = ModeLoad();
  if (mode != -1) return mode;
  int rc = pthread_mutex_lock(&HSMEMGCB.mlock);
  if (rc != 0) MutexFailed("mutex_lock failed", rc, __LINE__);
  mode = ModeLoad();
  if (mode == -1) {
    mode = 1;
    char* block = opgtgbl();
    int32_t value = 0;
    int32_t len = (int32_t)sizeof value;
    if (block && opgetop(block, "HIMEMENABLE", &value, &len) == OP_OK) mode = value < 0 ? 0 : value;
    ModeStore(mode);
  }
  rc = pthread_mutex_unlock(&HSMEMGCB.mlock);
  if (rc != 0) MutexFailed("mutex_unlockfailed", rc, __LINE__);
  return mode;
}

// The kept blocks, oldest first.
struct Kept {
  void* addr;
  size_t size;  // page-rounded
};
pthread_mutex_t gKeepLock = PTHREAD_MUTEX_INITIALIZER;
Kept gKept[kHsKeepBlocks];
int gNKept = 0;
size_t gKeptBytes = 0;

size_t KeepCap() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long psize = sysconf(_SC_PAGESIZE);
  size_t quarter = pages > 0 && psize > 0 ? (size_t)pages / 4 * (size_t)psize : kHsKeepBytes;
  return quarter < kHsKeepBytes ? quarter : kHsKeepBytes;
}

void Unmap(void* addr, size_t size) {
  if (munmap(addr, size) != 0) {
    hsprint("hskeepput: munmap error: maddr=0x%lx msize=%ld error=%d\n", (unsigned long)addr, (long)size,
            errno);
    abort();
  }
}

// Code memory given back, read-write again, for the next code of its size
// (in no order).
pthread_mutex_t gCodeLock = PTHREAD_MUTEX_INITIALIZER;
Kept gCode[kHsCodeKeepBlocks];
int gNCode = 0;
size_t gCodeBytes = 0;

// The guard in front of and behind every block of code memory: one page.
size_t CodeGuard() {
  static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return page;
}

// Takes kept block i out of the list (the caller holds the lock).
void Unlist(int i) {
  gKeptBytes -= gKept[i].size;
  for (int j = i + 1; j < gNKept; j++) gKept[j - 1] = gKept[j];
  gNKept--;
}

}  // namespace

extern "C" {

void* hskeepget(size_t size) {
  Started();
  size_t msize = PageRound(size);
  if (!msize) return nullptr;
  pthread_mutex_lock(&gKeepLock);
  for (int i = gNKept - 1; i >= 0; i--) {
    if (gKept[i].size != msize) continue;
    void* p = gKept[i].addr;
    Unlist(i);
    pthread_mutex_unlock(&gKeepLock);
    return p;
  }
  pthread_mutex_unlock(&gKeepLock);
  void* p = mmap(nullptr, msize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void hskeepput(void* addr, size_t size) {
  if (!addr) return;
  Started();
  size_t msize = PageRound(size);
  size_t cap = KeepCap();
  if (msize > cap) {
    Unmap(addr, msize);
    return;
  }
  // The oldest go until the block fits.
  Kept gone[kHsKeepBlocks];
  int ngone = 0;
  pthread_mutex_lock(&gKeepLock);
  while (gNKept > 0 && (gNKept == kHsKeepBlocks || gKeptBytes + msize > cap)) {
    gone[ngone++] = gKept[0];
    Unlist(0);
  }
  gKept[gNKept++] = Kept{addr, msize};
  gKeptBytes += msize;
  pthread_mutex_unlock(&gKeepLock);
  for (int i = 0; i < ngone; i++) Unmap(gone[i].addr, gone[i].size);
}

void hskeepdrop(void) {
  Kept gone[kHsKeepBlocks];
  pthread_mutex_lock(&gKeepLock);
  int n = gNKept;
  for (int i = 0; i < n; i++) gone[i] = gKept[i];
  gNKept = 0;
  gKeptBytes = 0;
  pthread_mutex_unlock(&gKeepLock);
  for (int i = 0; i < n; i++) Unmap(gone[i].addr, gone[i].size);
}

size_t hskeepheld(void) {
  pthread_mutex_lock(&gKeepLock);
  size_t n = gKeptBytes;
  pthread_mutex_unlock(&gKeepLock);
  return n;
}

hsmemgcb_t* hsmeminit(void) {
  pthread_mutex_lock(&gStartLock);
  if (!HSMEMGCB.inited) {
    HSMEMGCB.pagesize = sysconf(_SC_PAGESIZE) - 1;
    int rc = pthread_mutex_init(&HSMEMGCB.mlock, nullptr);
    if (rc != 0) MutexFailed("mutex_init failed", rc, __LINE__);
    ModeStore(-1);
    __atomic_store_n(&HSMEMGCB.inited, 1, __ATOMIC_RELEASE);
  }
  if (HSGCB) HSGCB->hsmemgcb = &HSMEMGCB;
  pthread_mutex_unlock(&gStartLock);
  return &HSMEMGCB;
}

void hsmemterm(hsmemgcb_t* gcb) {
  if (gcb != &HSMEMGCB) {
    hsprint("Aborting from invalid hsmemterm request\n");
    abort();
  }
  pthread_mutex_lock(&gStartLock);
  if (HSMEMGCB.inited) {
    int rc = pthread_mutex_destroy(&HSMEMGCB.mlock);
    if (rc != 0) MutexFailed("mutex_destroy failed", rc, __LINE__);
    ModeStore(0);
    __atomic_store_n(&HSMEMGCB.inited, 0, __ATOMIC_RELEASE);
  }
  if (HSGCB && HSGCB->hsmemgcb == &HSMEMGCB) HSGCB->hsmemgcb = nullptr;
  pthread_mutex_unlock(&gStartLock);
}

int hshimemenabled(void) { return ModeLoad() > 0 ? 1 : 0; }

void hsmemsetmode(int mode) {
  Started();
  ModeStore(mode < -1 ? 0 : mode);
}

void* hshimalloc(size_t size) {
  Started();
  int mode = Mode();
  if (mode == 0) {
    // Aligned like a mapping's start would be for the pools cut from it.
    void* p = nullptr;
    return posix_memalign(&p, 64, size ? size : 1) == 0 ? p : nullptr;
  }
  size_t msize = PageRound(size);
  void* maddr = msize ? mmap(nullptr, msize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : MAP_FAILED;
  if (maddr == MAP_FAILED) {
    if (mode == 2)
      hsprint("hshimalloc: allocation failed: msize=%ld error=%d\n", (long)msize, msize ? errno : ENOMEM);
    return nullptr;
  }
  if (mode == 2) hsprint("hshimalloc: maddr=0x%lx msize=%ld\n", (unsigned long)maddr, (long)msize);
  return maddr;
}

void hshifree(void* maddr, size_t size) {
  if (!maddr) return;
  Started();
  int mode = Mode();
  if (mode == 0) {
    free(maddr);
    return;
  }
  size_t msize = PageRound(size);
  if (munmap(maddr, msize) != 0) {
    hsprint("hshifree: munmap error: maddr=0x%lx msize=%ld error=%d\n", (unsigned long)maddr, (long)msize,
            errno);
    abort();
  }
  if (mode == 2) hsprint("hshifree: maddr=0x%lx msize=%ld\n", (unsigned long)maddr, (long)msize);
}

void* hscgmalloc(size_t size, int* zeroed) {
  Started();
  size_t msize = PageRound(size);
  if (msize) {
    // A kept block of the same size first: already touched and read-write.
    pthread_mutex_lock(&gCodeLock);
    for (int i = gNCode - 1; i >= 0; i--) {
      if (gCode[i].size != msize) continue;
      void* p = gCode[i].addr;
      gCodeBytes -= msize;
      gCode[i] = gCode[--gNCode];
      pthread_mutex_unlock(&gCodeLock);
      if (zeroed) {
        memset(p, 0, msize);
        *zeroed = 1;
      }
      return p;
    }
    pthread_mutex_unlock(&gCodeLock);
  }
  char* addr = nullptr;
  int err = ENOMEM;
  if (msize) {
    // Never writable and executable at once: the code generator fills the
    // memory, then switches it to read-execute (hscgmkexec).  Between
    // inaccessible guard pages, so that the block is a mapping of its own
    // that never merges with its neighbours: switching a block that shares
    // a mapping splits it and joins it again, which costs as much again as
    // the switch.
    const size_t guard = CodeGuard();
    void* r = mmap(nullptr, msize + 2 * guard, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    err = errno;
    if (r != MAP_FAILED) {
      addr = static_cast<char*>(r) + guard;
      if (mprotect(addr, msize, PROT_READ | PROT_WRITE) != 0) {
        err = errno;
        Unmap(r, msize + 2 * guard);
        addr = nullptr;
      }
    }
  }
  if (!addr) {
    hsprint("hscgmalloc: mmap failed: size=%ld errno=%d\n", (long)msize, err);
    return nullptr;
  }
  if (zeroed) *zeroed = 1;
  return addr;
}

void hscgfree(void* addr, size_t size) {
  if (!addr) return;
  Started();
  size_t msize = PageRound(size);
  // Kept for the next code of its size, read-write again, while there is
  // room: a statement compiles its moves and tests again and again, and an
  // unmapping stops every processor that runs this process's threads.
  if (msize && msize <= kHsCodeKeepBytes && mprotect(addr, msize, PROT_READ | PROT_WRITE) == 0) {
    pthread_mutex_lock(&gCodeLock);
    if (gNCode < kHsCodeKeepBlocks && gCodeBytes + msize <= kHsCodeKeepBytes) {
      gCode[gNCode++] = Kept{addr, msize};
      gCodeBytes += msize;
      pthread_mutex_unlock(&gCodeLock);
      return;
    }
    pthread_mutex_unlock(&gCodeLock);
  }
  const size_t guard = CodeGuard();
  if (munmap(static_cast<char*>(addr) - guard, msize + 2 * guard) != 0) {
    hsprint("hscgfree: munmap error: addr=0x%lx size=%ld error=%d\n", (unsigned long)addr, (long)msize, errno);
    abort();
  }
}

size_t hscgheld(void) {
  pthread_mutex_lock(&gCodeLock);
  size_t n = gCodeBytes;
  pthread_mutex_unlock(&gCodeLock);
  return n;
}

void hscgdrop(void) {
  Kept gone[kHsCodeKeepBlocks];
  pthread_mutex_lock(&gCodeLock);
  const int n = gNCode;
  for (int i = 0; i < n; i++) gone[i] = gCode[i];
  gNCode = 0;
  gCodeBytes = 0;
  pthread_mutex_unlock(&gCodeLock);
  const size_t guard = CodeGuard();
  for (int i = 0; i < n; i++) Unmap(static_cast<char*>(gone[i].addr) - guard, gone[i].size + 2 * guard);
}

int hscgrwx(void) { return 0; }

static int CgProtect(void* addr, size_t size, int prot) {
  Started();
  uintptr_t mask = (uintptr_t)HSMEMGCB.pagesize;
  uintptr_t first = (uintptr_t)addr & ~mask;
  uintptr_t last = ((uintptr_t)addr + (size ? size : 1) + mask) & ~mask;
  return mprotect((void*)first, last - first, prot) == 0 ? 0 : errno;
}

int hscgmkexec(void* addr, size_t size) { return CgProtect(addr, size, PROT_READ | PROT_EXEC); }
int hscgmkwrite(void* addr, size_t size) { return CgProtect(addr, size, PROT_READ | PROT_WRITE); }

}  // extern "C"
