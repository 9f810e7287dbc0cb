// Row-buffer vectors, placing rows into them, random numbers, the process
// counter and the memory-mapping check.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dahelp.h"
#include "dalib.h"
#include "darc.h"
#include "znum.h"

namespace {

// Builds row-buffer vectors, places rows in them, draws numbers from shared generators and judges
// whether a mapping fits the process limits. MakeIob takes one allocation holding the descriptors,
// then the optional row-number vectors, then the buffers, so dafriob releases it all with one free
// of the returned pointer, and no buffer may be freed alone. Rows go in through daadobs, which
// finds the place with daobs2p and advances the caller's row number. The generators and the
// counter are shared state, advanced under mutexes.
hs_int32_t MakeIob(int32_t obslen, int32_t blockfactor, int32_t multiblock, int32_t numbuf,
                   bool rowvec, DA_IOB** iobvec, int32_t* bufsizret) {
  if (!iobvec) return DA_RC_INVALID;
  *iobvec = nullptr;
  if (obslen < 1 || blockfactor < 1 || multiblock < 1 || numbuf < 1) return DA_RC_INVALID;
  int64_t rows = (int64_t)blockfactor * multiblock;
  // The row count is bounded before it is multiplied by obslen, so the 64-bit product cannot
  // overflow.
  if (rows > INT32_MAX || rows * obslen > INT32_MAX) return DA_RC_INVALID;
  size_t bufsize = (size_t)(rows * obslen);
  size_t nb = (size_t)numbuf;
  size_t recs = nb * sizeof(DA_IOB);  // a multiple of 8
  // The whole allocation, checked before the products are formed: one
  // buffer's share is below 2^35, the number of buffers bounds the rest.
  uint64_t share =
      sizeof(DA_IOB) + (uint64_t)bufsize + (rowvec ? (uint64_t)rows * sizeof(hs_obsno_t) : 0);
  if (share > (uint64_t)PTRDIFF_MAX / nb) return DA_RC_INVALID;
  size_t vecs = rowvec ? nb * (size_t)rows * sizeof(hs_obsno_t) : 0;
  char* mem = (char*)malloc(recs + vecs + nb * bufsize);
  if (!mem) return DA_RC_NOMEM;
  DA_IOB* v = (DA_IOB*)mem;
  // The row-number vectors come before the buffers because a buffer may have any byte length,
  // which could leave them misaligned.
  hs_obsno_t* ov = (hs_obsno_t*)(mem + recs);
  char* bufs = mem + recs + vecs;
  for (size_t i = 0; i < nb; i++) {
    v[i].bufptr = bufs + i * bufsize;
    v[i].obsvec = rowvec ? ov + i * (size_t)rows : nullptr;
    v[i].numobs = -1;
    v[i].locator = -1;
  }
  *iobvec = v;
  if (bufsizret) *bufsizret = (int32_t)bufsize;
  return 0;
}

// trunc(u * n) for a uniform u from the generator, below n.
int32_t Draw(int64_t* seed, int32_t n) {
  // A range below 1 yields 0 and leaves the seed as it was.
  if (n < 1) return 0;
  for (;;) {
    double u = zranuni(seed);
    double k = u * (double)n;
    // Keeps the result within 0 to n - 1: u = 0.75 with n = 10 gives 7. A product that reaches n
    // is drawn again, which advances the seed once more.
    if (k < (double)n) return (int32_t)k;
  }
}

// Bytes of the process image, from the process directory; -1 when unknown.
int64_t ImageSize(int procfd, int32_t pagesize) {
  int fd;
  do {
    fd = openat(procfd, "statm", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  char buf[128];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  char* end = nullptr;
  // The first field of statm is the total program size in pages; parsing stops at the blank after
  // it.
  long long pages = strtoll(buf, &end, 10);
  if (end == buf || pages < 0) return -1;
  return (int64_t)pages * pagesize;
}

}  // namespace

extern "C" {

hs_int32_t damkiob(int32_t obslen, int32_t blockfactor, int32_t multiblock, int32_t numbuf,
                   DA_IOB** iobvec, int32_t* bufsizret) {
  return MakeIob(obslen, blockfactor, multiblock, numbuf, false, iobvec, bufsizret);
}

hs_int32_t damdiob(int32_t obslen, int32_t blockfactor, int32_t multiblock, int32_t numbuf,
                   DA_IOB** iobvec, int32_t* bufsizret) {
  return MakeIob(obslen, blockfactor, multiblock, numbuf, true, iobvec, bufsizret);
}

void dafriob(DA_IOB* iobvec) { free(iobvec); }

// Maps a row number, counted from 0 across all buffers, to its address. With bufsize 4000 and
// obsperbuf 40 a row is 100 bytes, so row 85 is at byte 500 of buffer 2. Rows beyond the last
// buffer give null.
char* daobs2p(DA_IOCB* iocb, hs_obsno_t relobs) {
  if (!iocb || !iocb->iobvec || relobs < 0 || iocb->obsperbuf < 1) return nullptr;
  hs_obsno_t r = iocb->obsperbuf;
  hs_obsno_t b = relobs / r;
  if (b >= iocb->numbuf) return nullptr;
  int32_t rowlen = iocb->bufsize / iocb->obsperbuf;
  return iocb->iobvec[b].bufptr + (relobs % r) * rowlen;
}

// Copies one row of bufsize / obsperbuf bytes from obsbuf and returns the number of its buffer
// counted from 1, or -1 with *relobs unchanged when there is no place for it.
int32_t daadobs(DA_IOCB* iocb, const void* obsbuf, hs_obsno_t* relobs) {
  char* p = relobs ? daobs2p(iocb, *relobs) : nullptr;
  if (!p) return -1;
  int32_t b = (int32_t)(*relobs / iocb->obsperbuf);
  memcpy(p, obsbuf, (size_t)(iocb->bufsize / iocb->obsperbuf));
  DA_IOB* iob = &iocb->iobvec[b];
  // The first row of a buffer restarts its count, replacing the initial -1 or the count of an
  // earlier fill. The count is therefore right only if rows are added in order from the buffer's
  // start.
  iob->numobs = (*relobs % iocb->obsperbuf == 0) ? 1 : iob->numobs + 1;
  (*relobs)++;
  return b + 1;
}

// A library's generator is shared by the threads of the clients that use
// it (record-level clients adding indexes at once): its draws take turns.
static pthread_mutex_t gRanPath = PTHREAD_MUTEX_INITIALIZER;

int32_t dagetranpath(DA_LIB* lp, int32_t pmax) {
  if (!lp) return 0;
  pthread_mutex_lock(&gRanPath);
  int32_t k = Draw(&dalibp(lp)->ranpath, pmax);
  pthread_mutex_unlock(&gRanPath);
  return k;
}

int32_t dagenranseq(int32_t seqmax) {
  DA_GCB* g = dagcb;
  if (!g) return 0;
  pthread_mutex_lock(&g->ranseqLock);
  int32_t v = Draw(&g->ranseqSeed, seqmax);
  pthread_mutex_unlock(&g->ranseqLock);
  return v;
}

// Hands out the value before the increment; the lock keeps two threads from getting the same one.
uint32_t dagenseq(void) {
  DA_GCB* g = dagcb;
  if (!g) return 0;
  pthread_mutex_lock(&g->seqLock);
  uint32_t v = g->seqSeed++;
  pthread_mutex_unlock(&g->seqLock);
  return v;
}

int damapok(int64_t mapsize) {
  DA_GCB* g = dagcb;
  if (!g || mapsize < 0 || mapsize > g->mmaplimit) return 0;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0) return 0;
  // No limit becomes the largest value, so the comparisons below need no special case.
  uint64_t limit = rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : (uint64_t)rl.rlim_cur;
  if ((uint64_t)mapsize > limit) return 0;
  int64_t image = ImageSize(g->procfd, g->sysPageSize);
  // An unknown image size refuses the mapping, and an image above the limit is refused here so
  // that the unsigned subtraction below cannot wrap.
  if (image < 0 || (uint64_t)image > limit) return 0;
  return limit - (uint64_t)image >= (uint64_t)(uint32_t)g->mmaplowmem ? 1 : 0;
}

}  // extern "C"
