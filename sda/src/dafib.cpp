// The FIB: checks of a FIB read from disk, reading a FIB through its host
// (following relocation links), storing it, and its partition entries.
#include <cstdlib>
#include <cstring>

#include "dafdint.h"
#include "dauio.h"

namespace {

// Relocations a hosted FIB may have gone through: each doubles its size.
constexpr int kMaxHops = 64;

bool IsDigits(const char* s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// A stored partition name: a base name of the form
// component.uid.partition.revision.ryxo9 (or .ryxo), where the component
// is member.type or, for a self-hosted file, any name; optionally behind an
// absolute directory without "." or ".." components or empty components.
bool GoodStoredName(const char* name, int32_t len) {
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)name[i];
    if (c < 0x20 || c == 0x7f) return false;
  }
  const char* base;
  int32_t blen = dagtnam(name, len, &base);
  int32_t dlen = len - blen;
  if (dlen > 0) {
    if (name[0] != '/') return false;
    // Walk the components of the directory part.
    int32_t s = 1;
    while (s < dlen) {
      int32_t e = s;
      while (e < dlen && name[e] != '/') e++;
      int32_t clen = e - s;
      if (clen == 0) return false;
      if (clen == 1 && name[s] == '.') return false;
      if (clen == 2 && name[s] == '.' && name[s + 1] == '.') return false;
      s = e + 1;
    }
  }
  if (blen < 1 || blen >= DA_MAXPATH) return false;
  char copy[DA_MAXPATH];
  memcpy(copy, base, (size_t)blen);
  copy[blen] = '\0';
  char* f[6];
  if (dafdpfn(copy, f, 0) == 6) {
    if (strcmp(f[5], "ryxo9") != 0 && strcmp(f[5], "ryxo") != 0) return false;
    return IsDigits(f[3]) && IsDigits(f[4]) && f[0][0] != '\0';
  }
  // A self-hosted file whose own name has no dot: component.uid and the
  // three fields behind them.
  memcpy(copy, base, (size_t)blen);
  copy[blen] = '\0';
  char* d[4];
  char* end = copy + blen;
  for (int k = 3; k >= 0; k--) {
    char* q = end - 1;
    while (q > copy && *q != '.') q--;
    if (q <= copy) return false;
    d[k] = q;
    *q = '\0';
    end = q;
  }
  if (strcmp(d[3] + 1, "ryxo9") != 0 && strcmp(d[3] + 1, "ryxo") != 0) return false;
  return d[1][1] != '\0' && IsDigits(d[1] + 1) && IsDigits(d[2] + 1) && d[0][1] != '\0';
}

// Reads n bytes of the host at a logical offset through its read slot.
hs_int32_t ViaSlot(DA_FDP* host, void* buf, int32_t n, int64_t off) {
  int32_t got = 0;
  hs_int32_t rc = host->pub.mt.fdread(&host->pub, buf, n, off, &got);
  if (rc < 0) return rc;
  return (rc != 0 || got < n) ? DA_RC_SHORTREAD : 0;
}

}  // namespace

hs_int32_t dafibhd(DA_FDP* host, da_fibrd_t rd, int32_t readlen, int64_t off, int64_t limit,
                   DA_FIB* head, int64_t* found) {
  int hops = 0;
  for (;;) {
    memset(head, 0, sizeof *head);
    hs_int32_t rc = rd(host, head, readlen, off);
    if (rc != 0) return rc;
    if (head->overflow <= 0) break;
    // A relocated copy always lies beyond the one that points at it.
    if (head->overflow <= off || ++hops > kMaxHops || head->overflow > limit - DA_FIBHEADLEN)
      return DA_ASSERT();
    off = head->overflow;
  }
  *found = off;
  return 0;
}

hs_int32_t dafibld(DA_FDP* host, da_fibrd_t rd, uint32_t flags, int64_t fiboff, int64_t limit,
                   DA_FIB** out, int32_t* outsize, int64_t* found) {
  if (fiboff < 0) return DA_RC_INVALID;
  int32_t readlen = (flags & DA_FD_SELFHOSTED) ? DA_FIBLOCKOFF : DA_FIBHEADLEN;
  DA_FIB head;
  int64_t at;
  hs_int32_t rc = dafibhd(host, rd, readlen, fiboff, limit, &head, &at);
  if (rc != 0) return rc;
  int32_t major = head.version >> 8;
  if (!(major == 2 || (major == 1 && (host->flags & DA_FD_OLDFMT)))) return DA_RC_BADVER;
  if (head.length > DA_FIBHEADLEN || head.length < (int32_t)sizeof(DA_FIBHEAD))
    return DA_RC_FIBLEN;
  // The entry area must end by the limit; compared as room left, so that a
  // place near the largest offset cannot wrap the sum.
  if (head.pdesize < 0 || head.pdesize > DA_FIBMAXPDE || at > limit ||
      head.pdesize > limit - at - head.length)
    return DA_RC_FIBLEN;
  int32_t size = DA_FIBHEADLEN + head.pdesize;
  DA_FIB* fib = (DA_FIB*)calloc(1, (size_t)size);
  if (!fib) return DA_RC_NOMEM;
  memcpy(fib, &head, sizeof head);
  if (head.pdesize > 0) rc = rd(host, (char*)fib + DA_FIBHEADLEN, head.pdesize, at + head.length);
  if (rc == 0) rc = dackfib(fib, size);
  if (rc != 0) {
    free(fib);
    return rc;
  }
  *out = fib;
  *outsize = size;
  if (found) *found = at;
  return 0;
}

int32_t dapdefnx(DA_FDP* fdp, DA_FIB* fib, int32_t idx, char* fullname, int anydir) {
  if (idx < 0 || idx >= fib->numpde) return -1;
  const DA_PDE* pde = dapde(fib, idx);
  const char* name = dapdenm(fib, idx);
  const DA_FDP* host = fdp->mdfd;
  const DA_PATHINFO* hp = (host->numpath > 0 && host->paths) ? &host->paths[0] : nullptr;
  int32_t dlen = dagtdir(name, pde->length, nullptr);
  if (dlen == 0) {
    if (!hp) return -1;
    return dafulln(hp->path, hp->pathlen, name, pde->length, fullname);
  }
  // A full path is taken only in a directory of the file's paths or the
  // host's first path (any checked directory for a FIB read through the
  // host, whose file's paths are not known here).
  bool known = anydir || (hp && dlen == hp->pathlen && memcmp(name, hp->path, (size_t)dlen) == 0);
  for (int32_t i = 0; !known && fdp->paths && i < fdp->numpath; i++)
    known = fdp->paths[i].path && dlen == fdp->paths[i].pathlen &&
            memcmp(name, fdp->paths[i].path, (size_t)dlen) == 0;
  if (!known) return -1;
  memcpy(fullname, name, (size_t)pde->length + 1);
  return pde->length;
}

void dasetfib(DA_FDB* b, DA_FIB* nf, int32_t nsize) {
  // The same size keeps the buffer, so pointers into it stay good.
  if (nsize == b->fibsize) {
    memcpy(b->fib, nf, (size_t)nsize);
    free(nf);
  } else {
    free(b->fib);
    b->fib = nf;
    b->fibsize = nsize;
  }
}

DA_PDE* dapde(DA_FIB* fib, int32_t idx) {
  return reinterpret_cast<DA_PDE*>(reinterpret_cast<char*>(fib) + DA_FIBHEADLEN + 8 * idx);
}

char* dapdenm(DA_FIB* fib, int32_t idx) {
  return reinterpret_cast<char*>(fib) + dapde(fib, idx)->offset;
}

hs_int32_t dackfib(const DA_FIB* fib, int32_t fibsize) {
  if (fib->pdesize < 0 || fib->pdesize > DA_FIBMAXPDE ||
      (int64_t)DA_FIBHEADLEN + fib->pdesize != fibsize)
    return DA_RC_FIBLEN;
  if (fib->numpde < 0 || fib->numpde > fib->pdesize / 8 || fib->topused != 8 * fib->numpde ||
      fib->botused < 0 ||
      (int64_t)DA_FIBHEADLEN + fib->topused + fib->botused > fib->pdesize)
    return DA_RC_FIBLEN;
  if (fib->namelen < 0 || fib->namelen > DA_NAMEMAX) return DA_RC_ASSERT;
  const char* base = reinterpret_cast<const char*>(fib);
  for (int32_t i = 0; i < fib->numpde; i++) {
    DA_PDE pde;
    memcpy(&pde, base + DA_FIBHEADLEN + 8 * i, sizeof pde);
    if (pde.length < 1 || pde.length >= DA_MAXPATH) return DA_RC_ASSERT;
    if (pde.offset < DA_FIBHEADLEN + fib->topused ||
        (int64_t)pde.offset + pde.length + 1 > fib->pdesize)
      return DA_RC_ASSERT;
    const char* name = base + pde.offset;
    if (name[pde.length] != '\0' || memchr(name, '\0', (size_t)pde.length)) return DA_RC_ASSERT;
    if (!GoodStoredName(name, pde.length)) return DA_RC_ASSERT;
  }
  return 0;
}

extern "C" {

hs_int32_t dardfib(DA_FD* fd, uint32_t flags, int64_t fiboff, DA_FIB** out, int32_t* outsize) {
  DA_FDP* host = dafdp(fd)->mdfd;
  return dafibld(host, ViaSlot, flags, fiboff, host->fdb->filesize, out, outsize, nullptr);
}

hs_int32_t dawrfib(DA_FD* hostfd, DA_FIB* fib, int64_t fiboff) {
  DA_FDP* host = dafdp(hostfd);
  if (!daselfhosted(host) || fiboff < 0) return DA_RC_INVALID;
  bool self = (fib->creflags & DA_FD_SELFHOSTED) != 0;
  DA_FIB head;
  int64_t at;
  hs_int32_t rc = dafibhd(host, ViaSlot, self ? DA_FIBLOCKOFF : DA_FIBHEADLEN, fiboff,
                          host->fdb->filesize, &head, &at);
  if (rc != 0) return rc;
  if (head.pdesize < 0) return DA_RC_FIBLEN;
  int32_t size = DA_FIBHEADLEN + fib->pdesize;
  if (head.pdesize < fib->pdesize) {
    // The FIB outgrew its place: append the whole FIB at the host's end and
    // link the new copy from the first one.
    if (self) return DA_ASSERT();
    int64_t off = -1;
    rc = host->pub.mt.fdwrite(&host->pub, fib, size, &off);
    if (rc != 0) return rc;
    int64_t link = fiboff + (int64_t)offsetof(DA_FIB, overflow);
    return host->pub.mt.fdwrite(&host->pub, &off, (int32_t)sizeof off, &link);
  }
  int64_t off = at;
  if (!self) return host->pub.mt.fdwrite(&host->pub, fib, size, &off);
  // Self-hosted: leave the four locked bytes alone.
  rc = host->pub.mt.fdwrite(&host->pub, fib, DA_FIBLOCKOFF, &off);
  if (rc != 0 || fib->pdesize == 0) return rc;
  off = at + DA_FIBHEADLEN;
  return host->pub.mt.fdwrite(&host->pub, (char*)fib + DA_FIBHEADLEN, fib->pdesize, &off);
}

hs_int32_t daalpde(DA_FD* hostfd, const char* name, int32_t namelen, DA_FIB** pfib,
                   int32_t* pfibsize, int32_t* pidx, DA_PDE** ppde) {
  DA_FDP* host = dafdp(hostfd);
  if (!name || namelen < 1 || namelen >= DA_MAXPATH) return DA_RC_INVALID;
  if (host->numpath > 0 && host->paths) {
    const DA_PATHINFO* hp = &host->paths[0];
    int32_t dlen = dagtdir(name, namelen, nullptr);
    if (dlen > 0 && dlen == hp->pathlen && memcmp(name, hp->path, (size_t)dlen) == 0) {
      name += dlen;
      namelen -= dlen;
    }
  }
  DA_FIB* fib = *pfib;
  while ((int64_t)DA_FIBHEADLEN + fib->topused + 8 + fib->botused + namelen + 1 > fib->pdesize) {
    if (fib->creflags & DA_FD_SELFHOSTED) return DA_RC_FIBFULL;
    int64_t page = dagcbio()->pagesize;
    int64_t nsize = dapageup(2 * (int64_t)fib->pdesize + DA_FIBHEADLEN, page);
    if (nsize - DA_FIBHEADLEN > DA_FIBMAXPDE) return DA_RC_FIBFULL;
    DA_FIB* nf = (DA_FIB*)calloc(1, (size_t)nsize);
    if (!nf) return DA_RC_NOMEM;
    memcpy(nf, fib, DA_FIBHEADLEN);
    nf->pdesize = (int32_t)(nsize - DA_FIBHEADLEN);
    nf->topused = nf->botused = nf->numpde = 0;
    for (int32_t i = 0; i < fib->numpde; i++) {
      int32_t len = dapde(fib, i)->length;
      nf->botused += len + 1;
      DA_PDE* pde = dapde(nf, i);
      pde->length = len;
      pde->offset = nf->pdesize - nf->botused;
      memcpy((char*)nf + pde->offset, dapdenm(fib, i), (size_t)len + 1);
      nf->topused += 8;
      nf->numpde++;
    }
    free(fib);
    fib = nf;
    *pfib = nf;
    *pfibsize = (int32_t)nsize;
  }
  int32_t idx = fib->numpde;
  fib->numpde++;
  fib->topused += 8;
  fib->botused += namelen + 1;
  DA_PDE* pde = dapde(fib, idx);
  pde->length = namelen;
  pde->offset = fib->pdesize - fib->botused;
  memcpy((char*)fib + pde->offset, name, (size_t)namelen);
  ((char*)fib)[pde->offset + namelen] = '\0';
  if (pidx) *pidx = idx;
  if (ppde) *ppde = pde;
  return 0;
}

int32_t dafrpde(DA_FIB* fib, int32_t idx) {
  if (fib->numpde < 1 || idx != fib->numpde - 1) return -1;
  fib->topused -= 8;
  fib->botused -= dapde(fib, idx)->length + 1;
  fib->numpde--;
  return 0;
}

int32_t dapdefn(DA_FD* fd, DA_FIB* fib, int32_t idx, char* fullname) {
  return dapdefnx(dafdp(fd), fib, idx, fullname, 0);
}

}  // extern "C"
