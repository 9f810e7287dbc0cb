// Whole-file operations of partitioned files: rename to a new component
// name, delete, revise (every partition name to a new revision) and the
// revision check.  A FIB offset below 0 names the descriptor's own FIB;
// one of 0 or more a hosted FIB kept in the descriptor's host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dafdint.h"
#include "dauio.h"

namespace {

const char kEnding[] = "ryxo9";

// The FIB an operation works on: the block's own, or a copy read at fiboff.
struct WorkFib {
  DA_FIB* fib = nullptr;
  int32_t size = 0;
  bool own = false;
};

hs_int32_t TakeWork(DA_FDP* fdp, int64_t fiboff, WorkFib* w) {
  if (fiboff < 0) {
    w->fib = fdp->fdb->fib;
    w->size = fdp->fdb->fibsize;
    w->own = true;
    return 0;
  }
  w->own = false;
  return dardfib(&fdp->pub, 0, fiboff, &w->fib, &w->size);
}

void DropWork(WorkFib* w) {
  if (!w->own) free(w->fib);
  w->fib = nullptr;
}

// Length of a name as the FIB stores it: the base name alone in the
// host's first path.
int32_t StoredLen(const DA_FDP* fdp, const char* full, int32_t len) {
  const DA_PATHINFO* hp = &fdp->mdfd->paths[0];
  int32_t dlen = dagtdir(full, len, nullptr);
  return (dlen == hp->pathlen && memcmp(full, hp->path, (size_t)dlen) == 0) ? len - dlen : len;
}

// A FIB with the head of src, no entries, and room for `need` bytes of
// entries and names (grown as a hosted FIB grows; a self-hosted one
// cannot).
hs_int32_t FreshFib(const DA_FIB* src, int32_t srcsize, int64_t need, DA_FIB** out,
                    int32_t* outsize) {
  int64_t size = srcsize;
  int64_t pdesize = src->pdesize;
  int64_t page = dagcbio()->pagesize;
  while (DA_FIBHEADLEN + need > pdesize) {
    if (src->creflags & DA_FD_SELFHOSTED) return DA_RC_FIBFULL;
    size = dapageup(2 * pdesize + DA_FIBHEADLEN, page);
    pdesize = size - DA_FIBHEADLEN;
    if (pdesize > DA_FIBMAXPDE) return DA_RC_FIBFULL;
  }
  DA_FIB* nf = (DA_FIB*)calloc(1, (size_t)size);
  if (!nf) return DA_RC_NOMEM;
  memcpy(nf, src, DA_FIBHEADLEN);
  nf->pdesize = (int32_t)pdesize;
  nf->numpde = nf->topused = nf->botused = 0;
  *out = nf;
  *outsize = (int32_t)size;
  return 0;
}

// Stores a rebuilt FIB: the own FIB replaces the block's (in place when the
// size is unchanged), a hosted one is written at its offset.
hs_int32_t StoreFib(DA_FDP* fdp, WorkFib* w, DA_FIB* nf, int32_t nsize, int64_t fiboff) {
  DA_FDB* b = fdp->fdb;
  if (!w->own) {
    hs_int32_t rc = dawrfib(&fdp->pub, nf, fiboff);
    free(nf);
    return rc;
  }
  dapcbwr(b);
  dasetfib(b, nf, nsize);
  dapcbun(b);
  w->fib = b->fib;
  return dawrfib(&fdp->pub, b->fib, b->fiboff);
}

// A new name for a partition, or -1 when none can be formed.
typedef int32_t (*NewNameFn)(const char* full, int32_t len, const void* ctx, char* out);

struct RenameCtx {
  int32_t oldnamelen;
  const char* name;
  int32_t namelen;
};

// Directory of the old name + the new component name + the rest of the
// old base name after the old component name.
int32_t RenamedName(const char* full, int32_t len, const void* vctx, char* out) {
  const RenameCtx* c = (const RenameCtx*)vctx;
  const char* base;
  int32_t blen = dagtnam(full, len, &base);
  int32_t dlen = len - blen;
  if (c->oldnamelen > blen) return -1;
  int32_t rest = blen - c->oldnamelen;
  if ((int64_t)dlen + c->namelen + rest >= DA_MAXPATH) return -1;
  memcpy(out, full, (size_t)dlen);
  memcpy(out + dlen, c->name, (size_t)c->namelen);
  memcpy(out + dlen + c->namelen, base + c->oldnamelen, (size_t)rest);
  out[dlen + c->namelen + rest] = '\0';
  return dlen + c->namelen + rest;
}

// The old name up to the dot before its revision, then the new revision,
// a dot and the current ending.
int32_t RevisedName(const char* full, int32_t len, const void* vctx, char* out) {
  int32_t rev = *(const int32_t*)vctx;
  int32_t dlen = dagtdir(full, len, nullptr);
  int32_t last = len - 1;
  while (last >= dlen && full[last] != '.') last--;
  int32_t prev = last - 1;
  while (prev >= dlen && full[prev] != '.') prev--;
  if (last < dlen || prev < dlen) return -1;
  int n = snprintf(out, DA_MAXPATH, "%.*s.%d.%s", (int)prev, full, rev, kEnding);
  return (n < 0 || n >= DA_MAXPATH) ? -1 : n;
}

// Moves every partition to the name newname() gives (partition 0 of a
// self-hosted FIB keeps its name when keep0), entering in a new FIB the new
// name or, when a file cannot be moved, the old one.  The room for either
// name is made before any file is touched, so every partition stays
// reachable.  line is the failure line (old name, new name, reason); the
// status of the first file that could not be moved goes to *moverc (0
// when every file moved).
hs_int32_t MoveAll(DA_FDP* fdp, WorkFib* w, bool keep0, NewNameFn newname, const void* ctx,
                   const char* line, DA_FIB** out, int32_t* outsize, hs_int32_t* moverc) {
  *moverc = 0;
  DA_FIB* old = w->fib;
  char full[DA_MAXPATH], next[DA_MAXPATH];
  int64_t need = 0;
  for (int32_t i = 0; i < old->numpde; i++) {
    int32_t len = dapdefnx(fdp, old, i, full, !w->own);
    if (len < 0) return DA_ASSERT();
    int32_t stored = StoredLen(fdp, full, len);
    if (!(keep0 && i == 0)) {
      int32_t nlen = newname(full, len, ctx, next);
      if (nlen < 0) return DA_RC_INVALID;
      int32_t nstored = StoredLen(fdp, next, nlen);
      if (nstored > stored) stored = nstored;
    }
    need += 8 + stored + 1;
  }
  DA_FIB* nf = nullptr;
  int32_t nsize = 0;
  hs_int32_t rc = FreshFib(old, w->size, need, &nf, &nsize);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < old->numpde && rc == 0; i++) {
    int32_t len = dapdefnx(fdp, old, i, full, !w->own);
    const char* enter = full;
    int32_t elen = len;
    if (!(keep0 && i == 0)) {
      int32_t nlen = newname(full, len, ctx, next);
      struct stat sb;
      // A rename never replaces a file that is already there.
      hs_int32_t mrc = dastatf(next, &sb) == DA_RC_EXISTS ? DA_RC_EXISTS : darenmf(full, next);
      if (mrc != 0) {
        hsprint(line, full, next, hsstrer(mrc));
        if (*moverc == 0) *moverc = mrc;
      } else {
        enter = next;
        elen = nlen;
      }
    }
    rc = daalpde(&fdp->pub, enter, elen, &nf, &nsize, nullptr, nullptr);
  }
  if (rc != 0) {
    free(nf);
    return DA_ASSERT();  // the room was made beforehand
  }
  *out = nf;
  *outsize = nsize;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t dafdren(DA_FD* fd, int64_t fiboff, const char* name, int32_t namelen) {
  DA_FDP* fdp = dafdp(fd);
  if (!daselfhosted(fdp) || dackfnam(name, namelen, DA_NAMEMAX) != 0) return DA_RC_INVALID;
  WorkFib w;
  hs_int32_t rc = TakeWork(fdp, fiboff, &w);
  if (rc != 0) return rc;
  RenameCtx ctx = {w.fib->namelen, name, namelen};
  DA_FIB* nf = nullptr;
  int32_t nsize = 0;
  hs_int32_t moverc = 0;
  rc = MoveAll(fdp, &w, false, RenamedName, &ctx, "dafdren: Error renaming %s to %s: Reason=%s\n",
               &nf, &nsize, &moverc);
  if (rc == 0) {
    nf->namelen = namelen;
    rc = StoreFib(fdp, &w, nf, nsize, fiboff);
    if (w.own) dafdbrename(fd, name, namelen);
  }
  DropWork(&w);
  // A partition left under its old name is a failed rename, though the
  // stored FIB still reaches it.
  return rc != 0 ? rc : moverc;
}

hs_int32_t dafdrepl(DA_FD* fd, DA_FD* old) {
  DA_FDP* fdp = dafdp(fd);
  DA_FDP* op = dafdp(old);
  if (!daselfhosted(fdp) || !daselfhosted(op) || fdp->fdb == op->fdb || (fdp->flags & DA_FD_RDONLY))
    return DA_RC_INVALID;
  DA_FDB* b = fdp->fdb;
  if (b->fib->numpde != 1 || op->fdb->fib->numpde != 1) return DA_RC_NOTSUPP;
  char from[DA_MAXPATH], to[DA_MAXPATH];
  int32_t flen = dapdefn(fd, b->fib, 0, from);
  int32_t tlen = dapdefn(old, op->fdb->fib, 0, to);
  int pfd = b->pcbs[0].pfd;
  if (flen < 0 || tlen < 0 || pfd < 0) return DA_ASSERT();
  // The FIB naming the new place is made before anything moves.
  WorkFib w;
  hs_int32_t rc = TakeWork(fdp, -1, &w);
  if (rc != 0) return rc;
  DA_FIB* nf = nullptr;
  int32_t nsize = 0;
  rc = FreshFib(w.fib, w.size, 8 + (int64_t)StoredLen(fdp, to, tlen) + 1, &nf, &nsize);
  if (rc == 0 && daalpde(fd, to, tlen, &nf, &nsize, nullptr, nullptr) != 0) rc = DA_ASSERT();
  if (rc == 0) rc = dasyncf(pfd);
  if (rc == 0) rc = darenmf(from, to);
  if (rc != 0) {
    free(nf);
    DropWork(&w);
    return rc;
  }
  dafdbforget(old);
  nf->namelen = op->fdb->fib->namelen;
  rc = StoreFib(fdp, &w, nf, nsize, -1);
  dafdbrename(fd, op->fdb->name, (int32_t)strnlen(op->fdb->name, sizeof op->fdb->name - 1));
  DropWork(&w);
  if (rc == 0) rc = dasyncf(pfd);
  if (rc == 0) rc = dasyncd(to);
  // The file in place is whole whatever fails now: the caller must not
  // treat it as a file of its own to remove.
  if (rc != 0) hsprint("dafdrepl: %s replaced %s, but storing it failed: Reason=%s\n", from, to, hsstrer(rc));
  return 0;
}

hs_int32_t dafddel(DA_FD* fd, int64_t fiboff) {
  DA_FDP* fdp = dafdp(fd);
  if (!daselfhosted(fdp)) return DA_RC_INVALID;
  WorkFib w;
  hs_int32_t rc = TakeWork(fdp, fiboff, &w);
  if (rc != 0) return rc;
  hs_int32_t result = 0;
  int failed = 0;
  for (int32_t i = w.fib->numpde - 1; i >= 0; i--) {
    char full[DA_MAXPATH];
    if (dapdefnx(fdp, w.fib, i, full, !w.own) < 0) {
      result = DA_ASSERT();
      failed++;
      continue;
    }
    rc = dadelef(full);
    if (rc == DA_RC_NOTFOUND) {
      if (!failed) result = DA_RC_PARTGONE;
    } else if (rc != 0) {
      hsprint("dafddel: Unable to delete file %s: Reason=%s\n", full, hsstrer(rc));
      failed++;
      result = rc;
    }
  }
  if (!failed) {
    DA_FDB* b = fdp->fdb;
    if (w.own) {
      dapcbwr(b);
      for (int32_t k = 0; k < b->numpcb; k++) {
        if (b->pcbs[k].pfd >= 0) _UIODT.xxclose(b->pcbs[k].pfd);
        b->pcbs[k].pfd = -1;
      }
      b->numpcb = 0;
      b->filesize = 0;
      memset(b->fib, 0, (size_t)b->fibsize);
      dapcbun(b);
      // A deleted file is not found again as a shared block.
      b->state |= DA_FDB_UNUSABLE;
    } else if (!(fdp->flags & DA_FD_RDONLY)) {
      rc = fd->mt.fdfree(fd, fiboff, w.size);
      if (rc != 0) result = rc;
    }
  }
  DropWork(&w);
  return result;
}

hs_int32_t dafdrev(DA_FD* fd, int64_t fiboff) {
  DA_FDP* fdp = dafdp(fd);
  if (!daselfhosted(fdp)) return DA_RC_INVALID;
  int32_t rev = (fd->revision + 1) % 10000;
  if (rev == 0) rev = 1;
  WorkFib w;
  hs_int32_t rc = TakeWork(fdp, fiboff, &w);
  if (rc != 0) return rc;
  DA_FIB* nf = nullptr;
  int32_t nsize = 0;
  bool keep0 = (w.fib->creflags & DA_FD_SELFHOSTED) != 0;
  hs_int32_t moverc = 0;
  rc = MoveAll(fdp, &w, keep0, RevisedName, &rev, "dafdrev: Error revising %s to %s: Reason=%s\n",
               &nf, &nsize, &moverc);
  if (rc == 0) {
    nf->revision = rev;
    rc = StoreFib(fdp, &w, nf, nsize, fiboff);
    if (w.own) fd->revision = rev;
  }
  DropWork(&w);
  // A partition left at its old revision is a failed revise: the other
  // partitions and the FIB carry the new one, and a revision check of the
  // file now reports the difference.
  return rc != 0 ? rc : moverc;
}

hs_int32_t dafdcrev(DA_FD* fd, uint32_t flags, int64_t fiboff, int64_t* total) {
  DA_FDP* fdp = dafdp(fd);
  WorkFib w;
  hs_int32_t rc = TakeWork(fdp, fiboff, &w);
  if (rc != 0) return rc;
  if ((flags & 0x1) && total) *total = 0;
  char rev[16];
  snprintf(rev, sizeof rev, "%d", fd->revision);
  hs_int32_t result = 0;
  bool self = (w.fib->creflags & DA_FD_SELFHOSTED) != 0;
  for (int32_t i = self ? 1 : 0; i < w.fib->numpde; i++) {
    // The revision is the whole fourth field from the end, not a tail.
    const char* base;
    int32_t blen = dagtnam(dapdenm(w.fib, i), dapde(w.fib, i)->length, &base);
    char copy[DA_MAXPATH];
    memcpy(copy, base, (size_t)blen);
    copy[blen] = '\0';
    char* f[6];
    if (dafdpfn(copy, f, 0) != 6 || strcmp(f[4], rev) != 0 || strcmp(f[5], kEnding) != 0)
      result = DA_RC_REVDIFF;
    if (flags & 0x1) {
      char full[DA_MAXPATH];
      if (dapdefnx(fdp, w.fib, i, full, !w.own) < 0) {
        result = DA_ASSERT();
        break;
      }
      struct stat sb;
      rc = dastatf(full, &sb);
      if (rc == DA_RC_EXISTS) {
        if (total) *total += sb.st_size;
      } else {
        result = rc == DA_RC_NOTFOUND ? DA_RC_PARTGONE : rc;
        break;
      }
    }
  }
  DropWork(&w);
  return result;
}

}  // extern "C"
