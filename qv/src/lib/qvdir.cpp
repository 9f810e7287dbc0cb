// The directory requests: delete a library directory (request 67), rename
// a directory (68) and test a path (69), and the deletion of a directory
// with its members and files (qvrmdir), which also removes the directory of
// a temporary library at its release.
//
// The requests name paths of the server's file system, so they are
// confined (qvconfine, which the library assignment uses as well): a path
// must fit the 1024-byte path buffer with its NUL, hold no NUL of its own
// and no ".." component, and, when the setting DIRROOTS names directories
// (colon-separated), resolve (realpath) to one of them or below.  Unset,
// the requests reach any path the server can.  A library directory is
// deleted only with the ALTER right on its "*LIBNAM*" resource.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "dauio.h"
#include "hs.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

constexpr int32_t kPathBuf = 1024;

// The roots, read by qvdirinit.
pthread_mutex_t gRootsLock = PTHREAD_MUTEX_INITIALIZER;
char gRoots[4096];

typedef int (*scan_cb_t)(void* arg, const char* path, int32_t plen, const char* name, int32_t nlen);

int32_t ScanDir(const char* path, int32_t plen, scan_cb_t cb, void* arg) {
  void* h = nullptr;
  int32_t rc = dauopdir(path, &h);
  if (rc != 0) {
    daucldir(h);
    return rc;
  }
  char* e = nullptr;
  int32_t elen = 0;
  while (daurddir(h, &e, &elen) == 0) {
    if ((elen == 1 && e[0] == '.') || (elen == 2 && e[0] == '.' && e[1] == '.')) continue;
    if (cb(arg, path, plen, e, elen) != 0) break;
  }
  daucldir(h);
  return 0;
}

int UpCase(const char* text, char* field, int width) {
  memset(field, ' ', (size_t)width);
  int n = 0;
  for (; n < width && text[n] != '\0'; ++n) {
    char c = text[n];
    field[n] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  return n;
}

int DeleteMember(void* arg, const char*, int32_t, const char* name, int32_t nlen) {
  DA_LIB* lp = static_cast<DA_LIB*>(arg);
  char copy[DA_MAXPATH];
  if (nlen >= (int32_t)sizeof copy) return 0;
  memcpy(copy, name, (size_t)nlen);
  copy[nlen] = '\0';
  char* f[6] = {};
  if (dafdpfn(copy, f, 1) != 6) return 0;
  if (f[0][0] == '.' || f[2][0] != '0' || f[3][0] != '0' || f[4][0] != '0') return 0;
  U_SNAME mem;
  memset(&mem, 0, sizeof mem);
  char padded[32];
  int n = UpCase(f[0], padded, 32);
  memcpy(mem.name, padded, (size_t)n);
  mem.len = (int16_t)n;
  char type[8];
  if (strcmp(f[1], "mdf") == 0)
    memcpy(type, "DATA    ", 8);
  else
    UpCase(f[1], type, 8);
  if (lp->mt.delete_(lp, &mem, type) < 0) hsprint("qvhermd: Unable to delete member: %.*s.%.8s\n", n, padded, type);
  return 0;
}

int DeleteMisc(void*, const char* path, int32_t plen, const char* name, int32_t nlen) {
  char full[DA_MAXPATH];
  if (dafulln(path, plen, name, nlen, full) < 0) return 0;
  struct stat sb;
  if (dastatf(full, &sb) == DA_RC_EXISTS && !S_ISDIR(sb.st_mode) && dadelef(full) != 0)
    hsprint("qvhermd: Unable to delete file: %s\n", full);
  return 0;
}

// The ALTER right of the connection on the library's "*LIBNAM*" resource.
bool MayAlter(QVDGCB* gcb, DA_LIB* lp) {
  PSTOKEN owner;
  memset(&owner, 0, sizeof owner);
  if (lp->owninfo) memcpy(owner.tok, lp->owninfo, sizeof owner.tok);
  bool owned = false;
  for (unsigned char b : owner.tok) owned = owned || b != 0;
  if (!owned || (gcb->special & 0x4) || qvcmput(&gcb->user_token, &owner)) return true;
  QV_YHEHDL yhe;
  memset(static_cast<void*>(&yhe), 0, sizeof yhe);
  yhe.gcb = gcb;
  yhe.lib = lp;
  if (aclinit2(&yhe.acl, lp, &owner, 0) != 0) return false;
  char resid[AC_MAXRESID + 1];
  U_SNAME lib = QVDLIBRES;
  acmmres(&lib, "DATA    ", resid);
  uint32_t rights = 0;
  qvrsgtp(&yhe, &gcb->user_token, &owner, 1, resid, &rights);
  aclterm(yhe.acl);
  return (rights & 0x4) != 0;
}

int32_t RemoveDir(QVDGCB* gcb, const char* path, int32_t len, bool check) {
  if (len > 0 && path[len - 1] == '\0') --len;
  if (len < 1 || len + 3 > kPathBuf) return DA_RC_INVALID;
  char dir[kPathBuf];
  memcpy(dir, path, (size_t)len);
  dir[len] = '\0';
  int32_t dlen = len;
  int32_t rc = dastdir(dir, &dlen);
  if (rc < 0) return rc;
  DA_LIBSTR ls;
  memset(&ls, 0, sizeof ls);
  memset(ls.name, ' ', sizeof ls.name);
  ls.liblen = dlen;
  ls.libpath = dir;
  ls.flags = DA_LSF_RDONLY;
  DA_LIB* lp = nullptr;
  rc = dagtlib(&ls, &lp);
  if (rc == DA_RC_NOLIBF) {
    if (darmdir(dir) != 0) hsprint("qvhermd: rmdir failed: hserrno=%d\n", errno);
    return DA_RC_NOLIBF;
  }
  if (rc < 0) return rc;
  if (check && !MayAlter(gcb, lp)) {
    lp->mt.freelib(lp);
    return QV_RC_NOALTER;
  }
  rc = ScanDir(dir, dlen, DeleteMember, lp);
  if (rc != 0) hsprint("qvhermd: Member scan returned failure: %.*s Reason=%s\n", (int)dlen, dir, hsstrer(rc));
  rc = ScanDir(dir, dlen, DeleteMisc, nullptr);
  if (rc != 0) hsprint("qvhermd: Misc scan returned failure: %.*s Reason=%s\n", (int)dlen, dir, hsstrer(rc));
  lp->mt.freelib(lp);
  rc = darmdir(dir);
  if (rc != 0) hsprint("qvhermd: rmdir failed: hserrno=%d\n", errno);
  return rc;
}

// ------------------------------------------------------------ confinement
bool HasDotDot(const char* p, int32_t len) {
  int32_t start = 0;
  for (int32_t i = 0; i <= len; ++i) {
    if (i == len || p[i] == '/') {
      if (i - start == 2 && p[start] == '.' && p[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

// True when `real` is `root` (resolved) or lies below it.
bool Below(const char* real, const char* root, size_t n) {
  char want[PATH_MAX], rr[PATH_MAX];
  if (n == 0 || n >= sizeof want) return false;
  memcpy(want, root, n);
  want[n] = '\0';
  if (!realpath(want, rr)) return false;
  size_t rl = strlen(rr);
  if (strncmp(real, rr, rl) != 0) return false;
  return real[rl] == '\0' || real[rl] == '/' || (rl == 1 && rr[0] == '/');
}

// The resolved name of a path: the path itself when it exists, else its
// resolved parent with the last component (a rename's new name).
bool Resolve(const char* path, char* real) {
  if (realpath(path, real)) return true;
  if (errno != ENOENT) return false;
  char parent[PATH_MAX];
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;
  size_t cut = n;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  const char* last = path + cut;
  size_t llen = n - cut;
  if (llen == 0) return false;
  if (cut == 0) {
    strcpy(parent, ".");
  } else {
    memcpy(parent, path, cut);
    parent[cut] = '\0';
  }
  char rp[PATH_MAX];
  if (!realpath(parent, rp)) return false;
  size_t rl = strlen(rp);
  if (rl + 1 + llen >= PATH_MAX) return false;
  memcpy(real, rp, rl);
  if (!(rl == 1 && rp[0] == '/')) real[rl++] = '/';
  memcpy(real + rl, last, llen);
  real[rl + llen] = '\0';
  return true;
}

// 0 when the request may act on the path (len without a NUL), else the
// refusal's status.
int32_t Confine(const char* path, int32_t len) {
  if (len < 1 || len >= kPathBuf || memchr(path, '\0', (size_t)len)) return DA_RC_INVALID;
  if (HasDotDot(path, len)) return DA_RC_INVALID;
  char roots[sizeof gRoots];
  pthread_mutex_lock(&gRootsLock);
  memcpy(roots, gRoots, sizeof roots);
  pthread_mutex_unlock(&gRootsLock);
  if (roots[0] == '\0') return 0;
  char p[kPathBuf];
  memcpy(p, path, (size_t)len);
  p[len] = '\0';
  char real[PATH_MAX];
  if (!Resolve(p, real)) return DA_RC_ACCESS;
  for (const char* r = roots; *r;) {
    const char* colon = strchr(r, ':');
    size_t n = colon ? (size_t)(colon - r) : strlen(r);
    if (Below(real, r, n)) return 0;
    r += n;
    if (*r == ':') ++r;
  }
  return DA_RC_ACCESS;
}

int32_t BE32(const char* p) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

// A counted path of the body at *off: its text and length, checked
// against the body.  withnul: the length counts a closing NUL, which must
// be there and is not part of the path.
bool TakePath(const char* body, int32_t bodylen, int32_t* off, bool withnul, const char** path, int32_t* len) {
  if (bodylen - *off < 4) return false;
  int32_t n = BE32(body + *off);
  *off += 4;
  if (n < 1 || n > bodylen - *off) return false;
  *path = body + *off;
  *off += n;
  if (withnul) {
    if ((*path)[n - 1] != '\0') return false;
    --n;
  } else if ((*path)[n - 1] == '\0') {
    --n;
  }
  *len = n;
  return true;
}

// The 20-byte reply alone, with the class of its status.
int32_t Reply(QVDGCB* gcb, int32_t id, int32_t rc, int32_t rclass) {
  if (gcb->outsize < (int)sizeof(DS_HDR_REPLY)) {
    int32_t grc = qvrealc((int)sizeof(DS_HDR_REPLY), &gcb->outbuf, &gcb->outsize);
    if (grc != 0) return grc;
  }
  DS_HDR_REPLY h;
  h.id = id;
  h.len = (int32_t)sizeof h;
  memcpy(h.type, "RPLY", 4);
  h.rcode = rc;
  h.rclass = rclass;
  memcpy(gcb->outbuf, &h, sizeof h);
  qvsend(gcb, gcb->outbuf, (int)sizeof h);
  return 0;
}

bool ReadBody(QV_METPB* pb, int32_t* bodylen) {
  *bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (*bodylen < 1 || qvrecv(pb->gcb, pb->gcb->inbuf, *bodylen) < 1) {
    pb->rc = QV_RC_NOBODY;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void qvdirinit(void) {
  const char* r = getenv("DIRROOTS");
  pthread_mutex_lock(&gRootsLock);
  if (!r || strlen(r) >= sizeof gRoots)
    gRoots[0] = '\0';
  else
    strcpy(gRoots, r);
  pthread_mutex_unlock(&gRootsLock);
  if (r && strlen(r) >= sizeof gRoots) hsprint("DIRROOTS is too long: the directory requests are refused\n");
}

int32_t qvrmdir(QVDGCB* gcb, const char* path, int32_t len) { return RemoveDir(gcb, path, len, false); }

int32_t qvconfine(const char* path, int32_t len) {
  while (len > 0 && path[len - 1] == '\0') --len;
  return Confine(path, len);
}

QV_METPB* qvhermd(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!ReadBody(pb, &bodylen)) return pb;
  int32_t off = 0, len = 0;
  const char* path = nullptr;
  int32_t rc;
  if (!TakePath(gcb->inbuf, bodylen, &off, false, &path, &len)) {
    rc = DA_RC_INVALID;
  } else {
    DS_DELETE_DIR req = {*pb->metHdr, len, path};
    if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 67, &req);
    rc = Confine(path, len);
    if (rc == 0) rc = RemoveDir(gcb, path, len, true);
  }
  pb->rc = Reply(gcb, 76, rc, qvrclass(rc));
  return pb;
}

QV_METPB* qvhernm(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!ReadBody(pb, &bodylen)) return pb;
  int32_t off = 0, olen = 0, nlen = 0;
  const char *opath = nullptr, *npath = nullptr;
  if (!TakePath(gcb->inbuf, bodylen, &off, true, &opath, &olen) ||
      !TakePath(gcb->inbuf, bodylen, &off, true, &npath, &nlen)) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  DS_RENAME_DIR req = {*pb->metHdr, olen + 1, opath, nlen + 1, npath};
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 68, &req);
  int32_t rc = Confine(opath, olen);
  if (rc == 0) rc = Confine(npath, nlen);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (rename(opath, npath) != 0) {
    pb->rc = QV_RC_DIRRENAME;
    return pb;
  }
  pb->rc = Reply(gcb, 77, 0, 0);
  return pb;
}

QV_METPB* qvhedex(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!ReadBody(pb, &bodylen)) return pb;
  int32_t off = 0, len = 0;
  const char* path = nullptr;
  if (!TakePath(gcb->inbuf, bodylen, &off, true, &path, &len)) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  DS_EXIST_DIR req = {*pb->metHdr, len + 1, path};
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 69, &req);
  int32_t rc = Confine(path, len);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  struct stat sb;
  rc = dastatf(path, &sb);
  pb->rc = Reply(gcb, 77, rc == DA_RC_NOTFOUND ? 0 : 1, 0);
  return pb;
}

}  // extern "C"
