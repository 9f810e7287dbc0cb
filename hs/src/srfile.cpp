// Sort spill files: naming, placement and exclusive creation, run saves
// (direct, through a pointer array, through the transfer buffer), the run
// reader and the in-memory run function.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "darc.h"
#include "dahelp.h"
#include "dapath.h"
#include "hscheck.h"
#include "hsmem.h"
#include "hsutil.h"
#include "op.h"
#include "srfile.h"

namespace {

// Spill files made by the process so far (sr_files_made).
std::atomic<int64_t> gFilesMade{0};

// Names drawn before creation is given up: every name drawn exists.
constexpr int kNameTries = 1000;
// Source lines the run reader reports for a direct read and for a read
// through the transfer buffer.
constexpr int kDirectReadLine = 627;
constexpr int kXferReadLine = 668;

// A 32-bit option, or the default when it is not set or there is no block.
int32_t IntOption(const char* name, int32_t dflt) {
  char* blk = opgtgbl();
  if (!blk) return dflt;
  int32_t v = 0;
  int32_t len = (int32_t)sizeof v;
  if (opgetop(blk, name, &v, &len) != 0) return dflt;
  return v;
}

int64_t FileSize(const SR_FILE* f) { return *f->fd->filesize; }

// Writes len bytes at the end of the file, in pieces of at most 64 MiB.
int Append(SR_FILE* f, const char* p, int64_t len) {
  while (len > 0) {
    int32_t piece = len > SR_WRITEPIECE ? SR_WRITEPIECE : (int32_t)len;
    int64_t off = FileSize(f);
    int rc = f->fd->mt.fdwrite(f->fd, p, piece, &off);
    if (rc != 0) return rc;
    p += piece;
    len -= piece;
  }
  return 0;
}

// Puts bytes into the transfer buffer, writing it at the end of the file
// each time it is full.
int XferPut(SR_FILE* f, const char* p, int64_t len) {
  // The buffer stops being the read cache once writing goes on.
  f->xferrdoffset = -1;
  f->xfernread = -1;
  while (len > 0) {
    int32_t take = len < f->xferremain ? (int32_t)len : f->xferremain;
    memcpy(f->xferptr, p, (size_t)take);
    f->xferptr += take;
    f->xferremain -= take;
    f->xferwroffset += take;
    p += take;
    len -= take;
    if (f->xferremain == 0) {
      int rc = Append(f, f->xferbuf, f->xfersize);
      if (rc != 0) return rc;
      f->xferptr = f->xferbuf;
      f->xferremain = f->xfersize;
      if (f->xferwroffset != FileSize(f)) {
        HS_ASSERT_LOG();
        return SR_RC_FILE;
      }
    }
  }
  return 0;
}

// A new SR_BIN with its read buffer for a run of n_items records of size
// bytes; null (logged under `who`) when the request is not valid or memory
// is short.
SR_BIN* NewBin(SR_FILE* f, int n_items, int size, const void* data, const char* who) {
  if (!f) return nullptr;
  hs_int32_t rc = 0;
  SR_BIN* b = nullptr;
  if (n_items < 0 || size != f->binreclen || (n_items > 0 && !data)) {
    rc = SR_RC_BADREQ;
  } else {
    b = (SR_BIN*)malloc(sizeof(SR_BIN) + (size_t)f->binbufsize);
    if (!b) rc = SR_RC_NOMEM;
  }
  if (rc != 0) {
    hsprint("%s: Bin write failed %s: Reason=%s\n", who, f->filename, hsstrer(rc));
    return nullptr;
  }
  b->fp = f;
  b->offset = 0;
  b->size = (int64_t)n_items * size;
  b->remain = 0;
  b->bufoff = 0;
  b->binbuf = (char*)(b + 1);
  return b;
}

SR_BIN* BinFailed(SR_BIN* b, int rc, const char* who) {
  hsprint("%s: Bin write failed %s: Reason=%s\n", who, b->fp->filename, hsstrer(rc));
  free(b);
  return nullptr;
}

// Reads want bytes at off into buf through the transfer buffer, which
// holds one block of xfersize bytes at a multiple of xfersize.
int XferRead(SR_FILE* f, char* buf, int32_t want, int64_t off) {
  if (f->xferremain != f->xfersize) {
    // Bytes still waiting to be written go first.
    int rc = sr_file_flush(f);
    if (rc != 0) return rc;
  }
  int32_t got = 0;
  while (got < want) {
    int64_t pos = off + got;
    if (f->xferrdoffset < 0 || pos < f->xferrdoffset || pos >= f->xferrdoffset + f->xfernread) {
      int64_t blk = pos - pos % f->xfersize;
      int32_t n = 0;
      f->xferrdoffset = -1;
      f->xfernread = -1;
      int rc = f->fd->mt.fdread(f->fd, f->xferbuf, f->xfersize, blk, &n);
      if (rc != 0) return rc;
      if (n <= pos - blk) return DA_RC_SHORTREAD;
      f->xferrdoffset = blk;
      f->xfernread = n;
    }
    int64_t avail = f->xferrdoffset + f->xfernread - pos;
    int32_t take = want - got < avail ? want - got : (int32_t)avail;
    memcpy(buf + got, f->xferbuf + (pos - f->xferrdoffset), (size_t)take);
    got += take;
  }
  return 0;
}

}  // namespace

extern "C" {

int sr_create_spill_file(const char* name_hdr, DA_FDSTR* fstrp, int random_place, DA_FD** fd) {
  if (!name_hdr || !fstrp || !fd) return DA_RC_INVALID;
  *fd = nullptr;
  // The work path (a spill file gets the owner's rights only, 0600).
  int32_t count = 0;
  DA_PATHINFO* paths = nullptr;
  hs_int32_t rc = daworkpv(&count, &paths);
  if (rc < 0) return rc;
  fstrp->numpath = count;
  fstrp->paths = paths;
  if (random_place != 0) {
    fstrp->firstplace = (int32_t)(((int64_t)random_place % count + count) % count);
    fstrp->flags |= DA_FD_FIRSTPLACE;
  }
  // The name goes to the caller's room when it gave one (80 bytes).
  char local[80];
  char* name = fstrp->name ? const_cast<char*>(fstrp->name) : local;
  rc = DA_RC_EXISTS;
  for (int tries = 0; tries < kNameTries && rc == DA_RC_EXISTS; tries++) {
    int n = snprintf(name, sizeof local, "%s_%8.8X.%8.8X", name_hdr, (unsigned)getpid(),
                     (unsigned)dagenseq());
    if (n < 0 || n >= (int)sizeof local) {
      rc = DA_RC_INVALID;
      break;
    }
    fstrp->name = name;
    fstrp->namelen = n;
    // Created new or not at all: a name that exists is never opened.
    rc = dafdopn(fstrp, fd);
  }
  if (name == local) fstrp->name = nullptr;
  if (rc < 0 || !*fd) {
    if (*fd) (*fd)->mt.fdclose(*fd);
    *fd = nullptr;
    dafrepv(fstrp->numpath, fstrp->paths);
    fstrp->numpath = 0;
    fstrp->paths = nullptr;
    return rc < 0 ? rc : DA_RC_INVALID;
  }
  return 0;
}

int64_t sr_files_made(void) { return gFilesMade.load(std::memory_order_relaxed); }

SR_FILE* sr_file_init(SR_PARMS* parms) {
  if (!parms) return nullptr;
  int64_t reclen = (int64_t)parms->key_size + parms->aux_size;
  if (parms->key_size < 0 || parms->aux_size < 0 || reclen < 1 || reclen > INT32_MAX)
    return nullptr;
  SR_FILE* f = (SR_FILE*)calloc(1, sizeof(SR_FILE));
  if (!f) return nullptr;
  f->fstr.name = f->filename;
  f->fstr.flags = DA_FD_CREATE | DA_FD_MODE80 | DA_FD_DELCLOSE;
  f->fstr.perms = 0600;
  f->fstr.maxpar = -1;
  f->fstr.fiboff = -1;
  f->fstr.minfree = -1;
  int seed = (parms->flags & SR_RANPLACE) ? parms->ranplace : 0;
  if (sr_create_spill_file(SR_SPILLPREFIX, &f->fstr, seed, &f->fd) != 0) {
    free(f);
    return nullptr;
  }
  gFilesMade.fetch_add(1, std::memory_order_relaxed);
  f->offset = f->fd->baseoff;
  int32_t bufsize = IntOption("BINBUFSIZE", SR_BINBUFSIZE);
  if (bufsize <= 0) bufsize = SR_BINBUFSIZE;
  f->binreclen = (int32_t)reclen;
  f->binblkfac = bufsize / f->binreclen;
  if (f->binblkfac < 1) f->binblkfac = 1;
  f->binbufsize = f->binblkfac * f->binreclen;
  f->xferrdoffset = -1;
  f->xfernread = -1;
  int32_t xsize = IntOption("TRANSFERSIZE", 0);
  int32_t xquantum = IntOption("TRANSFERQUANTUM", 0);
  int32_t xflags = IntOption("TRANSFERFLAGS", 0);
  if (xsize > 0 && xquantum > 0 && !(xflags & 1)) {
    f->xferbuf = (char*)malloc((size_t)xsize);
    if (!f->xferbuf) {
      hsprint("sr_file_init: Unable to allocate XFEERBUF\n");
      sr_file_term(f);
      return nullptr;
    }
    f->xfersize = xsize;
    f->xferquantum = xquantum;
    f->xferptr = f->xferbuf;
    f->xferremain = xsize;
    f->xferwroffset = FileSize(f);
    if (f->xferwroffset % xquantum != 0) HS_ASSERT_LOG();
  }
  return f;
}

void sr_file_term(SR_FILE* f) {
  if (!f) return;
  free(f->xferbuf);
  if (f->fd) f->fd->mt.fdclose(f->fd);
  dafrepv(f->fstr.numpath, f->fstr.paths);
  free(f);
}

SR_BIN* sor_bin_save(SR_FILE* f, const void* data, int n_items, int size) {
  static const char kWho[] = "sor_bin_save";
  SR_BIN* b = NewBin(f, n_items, size, data, kWho);
  if (!b) return nullptr;
  int rc;
  if (f->xferbuf) {
    b->offset = f->xferwroffset;
    rc = XferPut(f, (const char*)data, b->size);
  } else {
    b->offset = FileSize(f);
    rc = Append(f, (const char*)data, b->size);
  }
  return rc != 0 ? BinFailed(b, rc, kWho) : b;
}

SR_BIN* sor_bin_save_ptr(SR_FILE* f, const void* data, int n_items, int size, char** ptrptr) {
  static const char kWho[] = "sor_bin_save_ptr";
  SR_BIN* b = NewBin(f, n_items, size, n_items > 0 ? (const void*)ptrptr : data, kWho);
  if (!b) return nullptr;
  int rc = 0;
  if (f->xferbuf) {
    b->offset = f->xferwroffset;
    for (int i = 0; i < n_items && rc == 0; i++) rc = XferPut(f, ptrptr[i], size);
  } else if (f->binblkfac > 1) {
    // Gathered in the run's own read buffer, written whenever the next
    // record would not fit.
    b->offset = FileSize(f);
    int32_t fill = 0;
    for (int i = 0; i < n_items && rc == 0; i++) {
      if (fill + size > f->binbufsize) {
        rc = Append(f, b->binbuf, fill);
        fill = 0;
      }
      if (rc == 0) {
        memcpy(b->binbuf + fill, ptrptr[i], (size_t)size);
        fill += size;
      }
    }
    if (rc == 0 && fill > 0) rc = Append(f, b->binbuf, fill);
  } else {
    b->offset = FileSize(f);
    for (int i = 0; i < n_items && rc == 0; i++) rc = Append(f, ptrptr[i], size);
  }
  return rc != 0 ? BinFailed(b, rc, kWho) : b;
}

int sor_bin_read(void* bp, char** ubuf) {
  SR_BIN* b = (SR_BIN*)bp;
  if (!b || !ubuf) return -1;
  SR_FILE* f = b->fp;
  if (!f) {
    if (b->size <= 0) return 0;
    int64_t i = b->offset++;
    b->size--;
    *ubuf = b->ptrs ? b->ptrs[i] : b->binbuf + i * b->reclen;
    return b->reclen;
  }
  if (b->remain < f->binreclen) {
    if (b->size <= 0) return 0;
    int32_t want = b->size < f->binbufsize ? (int32_t)b->size : f->binbufsize;
    int rc;
    int line;
    if (f->xferbuf) {
      line = kXferReadLine;
      rc = XferRead(f, b->binbuf, want, b->offset);
    } else {
      line = kDirectReadLine;
      int32_t n = 0;
      rc = f->fd->mt.fdread(f->fd, b->binbuf, want, b->offset, &n);
      if (rc == 0 && n != want) rc = DA_RC_SHORTREAD;
    }
    if (rc != 0) {
      hsprint("sor_bin_read(%d): Bin read failed %s: Reason=%s\n", line, f->filename,
              hsstrer(rc));
      return -1;
    }
    b->offset += want;
    b->size -= want;
    b->remain = want;
    b->bufoff = 0;
  }
  *ubuf = b->binbuf + b->bufoff;
  b->bufoff += f->binreclen;
  b->remain -= f->binreclen;
  return f->binreclen;
}

SR_BIN* sr_mem_run(char* mem, size_t memsize, char** ptrs, int n, int reclen) {
  SR_BIN* b = (SR_BIN*)calloc(1, sizeof(SR_BIN));
  if (!b) return nullptr;
  b->fp = nullptr;
  b->offset = 0;
  b->size = n;
  b->binbuf = mem;
  b->ptrs = ptrs;
  b->reclen = reclen;
  b->memsize = memsize;
  return b;
}

void sr_file_delete(SR_BIN* bp) {
  if (bp && !bp->fp) hskeepput(bp->binbuf, bp->memsize);
  free(bp);
}

int sr_file_flush(SR_FILE* f) {
  if (!f || !f->xferbuf) return 0;
  int32_t n = f->xfersize - f->xferremain;
  if (n > 0) {
    f->xferrdoffset = -1;
    f->xfernread = -1;
    int rc = Append(f, f->xferbuf, n);
    if (rc != 0) return rc;
  }
  f->xferptr = f->xferbuf;
  f->xferremain = f->xfersize;
  if (f->xferwroffset != FileSize(f)) {
    HS_ASSERT_LOG();
    return SR_RC_FILE;
  }
  return 0;
}

int sr_file_read(SR_FILE* f, char* buf, int bsize, int* nread) {
  if (nread) *nread = 0;
  if (!f || !buf || bsize < 0 || !nread) return SR_RC_BADREQ;
  int32_t n = 0;
  int rc = f->fd->mt.fdread(f->fd, buf, bsize, f->offset, &n);
  if (n > 0) f->offset += n;
  *nread = n;
  return rc;
}

void sr_file_rewind(SR_FILE* f) {
  if (f) f->offset = f->fd->baseoff;
}

int sor_read_run_buf(char** loc, int* n_recs, void* data) {
  if (!loc || !n_recs) return SR_RC_BADREQ;
  SR_RUNDATA* rd = (SR_RUNDATA*)data;
  *loc = rd ? rd->buf : nullptr;
  *n_recs = (rd && rd->buf) ? rd->n_recs : 0;
  // Handed out once: the next call gives no records.
  if (rd) rd->n_recs = 0;
  return 0;
}

}  // extern "C"
