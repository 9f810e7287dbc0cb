// Spill files over the work directories, read and written as one flat byte
// stream, the list of work directories, and the TMPDOMAIN option.
//
// A spill file lives in directories other users may write to (TMPDIR or
// "/var/tmp" by default): its partitions are created exclusively and without
// following links, readable by the owner only, and a clash of names is
// retried a bounded number of times.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "darc.h"
#include "hsutil.h"
#include "op.h"
#include "xq.h"

namespace {

// The work path list: WORKPATH, or the temporary directory when there is
// no option block or the value is empty.  `text` has room for 1025 bytes.
int32_t WorkText(char* text) {
  int32_t len = 0;
  char* blk = opgtgbl();
  if (!blk || opgetop(blk, "WORKPATH", text, &len, 1024) != 0 || len <= 0 || len > 1024)
    len = hstmpdir(1025, text);
  if (len < 0) len = 0;
  text[len] = '\0';
  return len;
}

int32_t ParseWork(int32_t* count, DA_PATHINFO** vec) {
  *count = 0;
  *vec = nullptr;
  int32_t rc = dainit();
  if (rc < 0) return rc;
  char text[1025];
  int32_t len = WorkText(text);
  int32_t n = 0;
  DA_PATHINFO* paths = nullptr;
  rc = daparsp(len, text, 0, &n, &paths);
  if (rc < 0) {
    dafrepv(n, paths);
    return rc;
  }
  if (n < 1) {
    dafrepv(n, paths);
    return DA_RC_NOSPACE;
  }
  *count = n;
  *vec = paths;
  return 0;
}

void MakeName(char* out, uint32_t t) {
  uint32_t id = (uint32_t)getpid() | (uint32_t)gettid();
  snprintf(out, 80, "ryxo_%8.8X.%8.8X", id, t);
}

}  // namespace

extern "C" {

int32_t xqtmpfil(void** tfd) {
  if (!tfd) return DA_RC_INVALID;
  *tfd = nullptr;
  int32_t rc = dainit();
  if (rc < 0) return rc;
  XQ_TMPFILE* h = (XQ_TMPFILE*)calloc(1, sizeof(XQ_TMPFILE));
  if (!h) return XQ_RC_NOMEM;
  rc = ParseWork(&h->fstr.numpath, &h->fstr.paths);
  if (rc != 0) {
    free(h);
    return rc;
  }
  // Partitions take the owner's rights only, whatever the directory's.
  for (int32_t i = 0; i < h->fstr.numpath; i++) h->fstr.paths[i].perms = 0;
  h->fstr.flags = DA_FD_CREATE | DA_FD_MODE80 | DA_FD_DELCLOSE | DA_FD_GROW | DA_FD_FIRSTPLACE;
  h->fstr.perms = 0600;
  h->fstr.maxpar = -1;
  h->fstr.minfree = -1;
  h->fstr.firstplace = dagenranseq(h->fstr.numpath);
  h->fstr.name = h->fileName;

  uint32_t t = (uint32_t)time(nullptr);
  rc = DA_RC_EXISTS;
  for (int tries = 0; tries < XQ_TMPTRIES && rc == DA_RC_EXISTS; tries++) {
    if (tries > 0) t++;
    MakeName(h->fileName, t);
    h->fstr.namelen = (int32_t)strlen(h->fileName);
    h->fstr.fiboff = -1;
    DA_FD* fd = nullptr;
    rc = dafdopn(&h->fstr, &fd);
    if (rc >= 0) {
      h->dafd = fd;
      rc = 0;
    }
  }
  if (rc != 0) {
    xqtmpclose(h);
    return rc;
  }
  h->loc = h->dafd->baseoff;
  *tfd = h;
  return 0;
}

int32_t xqtmprd(void* tfd, void* bufp, int32_t bufsiz) {
  if (!tfd || bufsiz < 0 || (bufsiz > 0 && !bufp)) return -1;
  XQ_TMPFILE* h = (XQ_TMPFILE*)tfd;
  if (bufsiz == 0) return 0;
  int64_t avail = *h->dafd->filesize - h->loc;
  if (avail <= 0) return 0;
  int32_t size = avail < bufsiz ? (int32_t)avail : bufsiz;
  int32_t nread = 0;
  int32_t rc = h->dafd->mt.fdread(h->dafd, bufp, size, h->loc, &nread);
  if (rc < 0) return -1;
  if (nread < 0 || nread > size) return -1;
  h->loc += nread;
  return nread;
}

int32_t xqtmpwr(void* tfd, const void* bufp, int32_t bufsiz) {
  if (bufsiz <= 0) return bufsiz;
  if (!tfd || !bufp) return -1;
  XQ_TMPFILE* h = (XQ_TMPFILE*)tfd;
  int64_t off = h->loc;
  int32_t rc = h->dafd->mt.fdwrite(h->dafd, bufp, bufsiz, &off);
  if (rc < 0) return -1;
  h->loc += bufsiz;
  return bufsiz;
}

xq_off64_t xqtmpseek(void* tfd, xq_off64_t offset, int32_t whence) {
  if (!tfd) return -1;
  XQ_TMPFILE* h = (XQ_TMPFILE*)tfd;
  int64_t base = h->dafd->baseoff;
  int64_t from;
  switch (whence) {
    case 0: from = base; break;
    case 1: from = h->loc; break;
    case 2: from = *h->dafd->filesize; break;
    default: return -1;
  }
  // No position before the first data byte, and no overflow.
  if ((offset > 0 && from > INT64_MAX - offset) || from + offset < base) return -1;
  h->loc = from + offset;
  return h->loc - base;
}

int32_t xqtmpclose(void* tfd) {
  if (!tfd) return DA_RC_INVALID;
  XQ_TMPFILE* h = (XQ_TMPFILE*)tfd;
  int32_t rc = 0;
  if (h->dafd) rc = h->dafd->mt.fdclose(h->dafd);
  dafrepv(h->fstr.numpath, h->fstr.paths);
  free(h);
  return rc;
}

int32_t xqworkpath(int32_t flags, int32_t* npath, char*** ppvec) {
  if (!npath || !ppvec) return DA_RC_INVALID;
  *npath = 0;
  *ppvec = nullptr;
  int32_t n = 0;
  DA_PATHINFO* paths = nullptr;
  int32_t rc = ParseWork(&n, &paths);
  if (rc != 0) return rc;
  int32_t count = (flags & 1) ? 1 : n;
  size_t room = sizeof(char*) * (size_t)count;
  for (int32_t i = 0; i < count; i++) room += (size_t)paths[i].pathlen + 1;
  char** vec = (char**)malloc(room);
  if (!vec) {
    dafrepv(n, paths);
    return DA_RC_NOMEM;
  }
  char* at = (char*)(vec + count);
  for (int32_t i = 0; i < count; i++) {
    vec[i] = at;
    memcpy(at, paths[i].path, (size_t)paths[i].pathlen);
    at[paths[i].pathlen] = '\0';
    at += paths[i].pathlen + 1;
  }
  dafrepv(n, paths);
  *npath = count;
  *ppvec = vec;
  return 0;
}

void xqworkfree(int32_t, char** ppvec) { free(ppvec); }

int32_t xqtmpdomain(char* tmpdom, int32_t* tmpdomlen) {
  if (!tmpdomlen) return DA_RC_INVALID;
  *tmpdomlen = 0;
  char* blk = opgtgbl();
  if (!blk) return 0;
  if (!tmpdom) return DA_RC_INVALID;
  int32_t len = 0;
  if (opgetop(blk, "TMPDOMAIN", tmpdom, &len, XQ_TMPDOMLEN) != 0) return XQ_RC_TMPDOMAIN;
  *tmpdomlen = len;
  return 0;
}

}  // extern "C"
