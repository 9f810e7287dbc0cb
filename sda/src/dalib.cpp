// Libraries: assignment (dagtlib) with the library path file, freeing
// (dafrlib), lookup by name and work files.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "dalib.h"
#include "dalibint.h"
#include "darc.h"
#include "dauio.h"
#include "hsutil.h"
#include "op.h"
#include "znum.h"

namespace {

constexpr const char* kRootsEnv = "RYXO_LIBROOTS";
// Names tried by daworkf before giving up.
constexpr int kWorkTries = 100000;

// -------------------------------------------------- creating the directory

// True when one component of the text is "..".
bool HasDotDot(const char* p, int32_t len) {
  int32_t start = 0;
  for (int32_t i = 0; i <= len; i++) {
    if (i == len || p[i] == '/') {
      if (i - start == 2 && p[start] == '.' && p[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

// The full real name that the missing directory dir (normalised, ending in
// "/") would have: its nearest existing ancestor resolved, the missing rest
// appended.  False when it cannot be resolved.
bool ResolveNew(const char* dir, int32_t len, char* out) {
  int32_t end = (len > 1 && dir[len - 1] == '/') ? len - 1 : len;
  char anc[DA_MAXPATH];
  int32_t rest;  // where the missing components begin
  int32_t p = end;
  for (;;) {
    p--;
    while (p >= 0 && dir[p] != '/') p--;
    if (p < 0) {
      strcpy(anc, ".");
      rest = 0;
      break;
    }
    if (p == 0) {
      strcpy(anc, "/");
      rest = 1;
      break;
    }
    memcpy(anc, dir, (size_t)p);
    anc[p] = '\0';
    struct stat sb;
    hs_int32_t rc = dastatf(anc, &sb);
    if (rc == DA_RC_EXISTS) {
      rest = p + 1;
      break;
    }
    if (rc != DA_RC_NOTFOUND) return false;
  }
  char real[PATH_MAX];
  if (!_UIODT.xxrealpath(anc, real)) return false;
  size_t rl = strlen(real);
  if (rl > 0 && real[rl - 1] == '/') rl--;
  size_t restlen = (size_t)(end - rest);
  if (rl + 1 + restlen >= DA_MAXPATH) return false;
  memcpy(out, real, rl);
  out[rl] = '/';
  memcpy(out + rl + 1, dir + rest, restlen);
  out[rl + 1 + restlen] = '\0';
  return true;
}

// True when the real name lies at or below the root (resolved too).
bool Below(const char* real, const char* root, size_t rootlen) {
  char r[DA_MAXPATH];
  if (rootlen == 0 || rootlen >= sizeof r) return false;
  memcpy(r, root, rootlen);
  r[rootlen] = '\0';
  char rr[PATH_MAX];
  if (!_UIODT.xxrealpath(r, rr)) return false;
  size_t n = strlen(rr);
  if (n == 1 && rr[0] == '/') return true;
  return strncmp(real, rr, n) == 0 && (real[n] == '\0' || real[n] == '/');
}

// Whether an assignment may create the missing directory.
hs_int32_t MayCreate(const char* dir, int32_t len) {
  if (HasDotDot(dir, len)) return DA_RC_INVALID;
  const char* roots = getenv(kRootsEnv);
  if (!roots || !*roots) return 0;
  char real[DA_MAXPATH];
  if (!ResolveNew(dir, len, real)) return DA_RC_ACCESS;
  for (const char* p = roots; *p;) {
    const char* colon = strchr(p, ':');
    size_t n = colon ? (size_t)(colon - p) : strlen(p);
    if (Below(real, p, n)) return 0;
    p += n;
    if (*p == ':') p++;
  }
  return DA_RC_ACCESS;
}

// 0 with the directory's mode bits, 516 after creating it, or a failure.
hs_int32_t CheckDirectory(const char* dir, int32_t len, int32_t create, int32_t* mode) {
  hs_int32_t rc = dackdir(dir, len, 0, mode);
  if (rc != DA_RC_NOTFOUND || !create) return rc;
  rc = MayCreate(dir, len);
  if (rc != 0) return rc;
  return dackdir(dir, len, 1, mode);
}

// -------------------------------------------------- the assignment

struct Assign {
  DA_LIBSTR* ls;
  DA_LIBP* libp;
  DA_LIB* lp;
  char dir[DA_MAXPATH];
  int32_t dirlen;
  int32_t dirmode;
  int32_t seq;
  bool readonly;   // the path file may not be written
  bool needwrite;  // the path file must be written
  bool ownerloaded;  // the path file records an owner, which the request does not replace
  hs_int32_t dirrc;  // 0, or 516 when the directory was created
  hs_int32_t final;
};

bool BadText(int32_t len, const char* text) { return len < 0 || (len > 0 && !text); }

hs_int32_t CheckRequest(const DA_LIBSTR* ls) {
  if (ls->liblen == 0 || ls->liblen < 0 || ls->liblen > DA_MAXPATH - 3 || !ls->libpath)
    return DA_RC_INVALID;
  if (memchr(ls->libpath, '\0', (size_t)ls->liblen)) return DA_RC_INVALID;
  if (BadText(ls->metalen, ls->metapaths) || BadText(ls->datalen, ls->datapaths) ||
      BadText(ls->idxlen, ls->idxpaths) || BadText(ls->worklen, ls->workpaths))
    return DA_RC_INVALID;
  if (ls->pm_data < DA_PMODANY || ls->pm_data > DA_PMODSTRIPED || ls->pm_idx < DA_PMODANY ||
      ls->pm_idx > DA_PMODSTRIPED)
    return DA_RC_INVALID;
  return 0;
}

// Replaces a path vector by the library directory alone.
hs_int32_t DirOnly(DA_LIB* lp, int32_t* num, DA_PATHINFO** vec) {
  dafrepv(*num, *vec);
  *num = 0;
  *vec = (DA_PATHINFO*)calloc(1, sizeof(DA_PATHINFO));
  if (!*vec) return DA_RC_NOMEM;
  hs_int32_t rc = daduppi(&lp->lib, *vec);
  if (rc != 0) {
    free(*vec);
    *vec = nullptr;
    return rc;
  }
  *num = 1;
  return 0;
}

bool SamePath(const DA_PATHINFO& a, const DA_PATHINFO& b) {
  return a.pathlen == b.pathlen && memcmp(a.path, b.path, (size_t)a.pathlen) == 0;
}

// Makes the library record and links it into the process's list; from
// here on a failure frees it with dafrlib.
hs_int32_t MakeLibrary(Assign& a) {
  DA_GCB* g = dagcb;
  a.libp = (DA_LIBP*)calloc(1, sizeof(DA_LIBP));
  if (!a.libp) return DA_RC_NOMEM;
  a.lp = &a.libp->pub;
  hslinit(&a.libp->fids);
  hslinit(&a.libp->fcbs);
  hslinit(&a.libp->cdfcbs);
  pthread_mutex_init(&a.libp->libLock, nullptr);
  pthread_mutex_lock(&g->libLock);
  hslinshead(&g->libs, &a.lp->list);
  int32_t seq = (int32_t)((uint32_t)g->libseq + 1u);
  g->libseq = seq < 0 ? 1 : seq;
  a.seq = g->libseq;
  pthread_mutex_unlock(&g->libLock);
  return 0;
}

hs_int32_t Fill(Assign& a) {
  DA_LIBSTR* ls = a.ls;
  DA_LIBP* libp = a.libp;
  memcpy(libp->name, ls->name, sizeof libp->name);
  libp->logLevel = ls->logging;
  libp->statLevel = ls->stats;
  libp->cacheLevel = ls->caching;
  if (ls->debug) libp->flags |= DA_LIBP_DEBUG;
  libp->perms = a.dirmode;
  // Owner write gives read and write; owner read alone, read.
  a.lp->perm = (a.dirmode & 0200) ? DA_PERMRDWR : (a.dirmode & 0400) ? DA_PERMREAD : DA_PERMNONE;
  a.lp->owninfo = libp->owner.token;
  return dasavpi(&a.lp->lib, a.dir, a.dirlen);
}

hs_int32_t LinkOffset(double d, int64_t* off) {
  if (!(d >= 0.0 && d < 9.0e15)) return DA_RC_BADLIBF;
  *off = (int64_t)d;
  return 0;
}

// Reads the path lists from the path file (held locked).
hs_int32_t ReadPathFile(Assign& a) {
  DA_LIB* lp = a.lp;
  int fd = a.libp->lfh->fd;
  int32_t head[2];
  ssize_t n = DaReadAt(fd, head, sizeof head, 0);
  if (n < 0) return DA_RC_SHORTREAD;
  if (n == 0) {
    lp->flags |= DA_LIBF_METADIR;
    a.needwrite = true;
    return DirOnly(lp, &lp->nummeta, &lp->meta);
  }
  if (n < (ssize_t)sizeof head || head[1] > DA_LIBHDRLEN || head[1] < (int32_t)sizeof head ||
      ((uint32_t)head[0] & DA_LIBFVERMASK) != DA_LIBFVERTOP)
    return DA_RC_BADLIBF;
  DA_LIBHDR hdr;
  memset(&hdr, 0, sizeof hdr);
  for (double& l : hdr.links) l = -1.0;
  if (DaReadAt(fd, &hdr, (size_t)head[1], 0) != (ssize_t)head[1]) return DA_RC_SHORTREAD;
  lp->flags = (uint32_t)hdr.flags & 0xFFFFu;

  hs_int32_t rc;
  int64_t off;
  if (lp->flags & DA_LIBF_METADIR) {
    rc = DirOnly(lp, &lp->nummeta, &lp->meta);
  } else if ((rc = LinkOffset(hdr.links[DA_LIBLNKMETA], &off)) == 0 &&
             (rc = LoadPath(fd, DA_PMODANY, off, &lp->nummeta, &lp->meta, &lp->flags)) == 0) {
    // A moved library: its metadata list starts at the directory it is now.
    if (lp->nummeta < 1) {
      rc = DirOnly(lp, &lp->nummeta, &lp->meta);
      a.needwrite = true;
    } else if (!SamePath(lp->meta[0], lp->lib)) {
      free(lp->meta[0].path);
      lp->meta[0].path = nullptr;
      rc = daduppi(&lp->lib, &lp->meta[0]);
      a.needwrite = true;
    }
  }
  if (rc != 0) return rc;

  if (lp->flags & DA_LIBF_DATADIR) {
    rc = DirOnly(lp, &lp->numdata, &lp->data);
  } else if ((rc = LinkOffset(hdr.links[DA_LIBLNKDATA], &off)) == 0) {
    rc = LoadPath(fd, a.ls->pm_data, off, &lp->numdata, &lp->data, &lp->flags);
  }
  if (rc != 0) return rc;

  if (lp->flags & DA_LIBF_IDXDIR) {
    rc = DirOnly(lp, &lp->numidx, &lp->idx);
  } else if ((rc = LinkOffset(hdr.links[DA_LIBLNKIDX], &off)) == 0) {
    rc = LoadPath(fd, a.ls->pm_idx, off, &lp->numidx, &lp->idx, &lp->flags);
  }
  if (rc != 0) return rc;

  // The owner record: the library's owner stays the one it was made with.
  if (!(hdr.links[DA_LIBLNKOWNER] >= 0.0)) return 0;
  if ((rc = LinkOffset(hdr.links[DA_LIBLNKOWNER], &off)) != 0) return rc;
  DA_OWNODS own;
  if (DaReadAt(fd, &own, sizeof own, (off_t)off) != (ssize_t)sizeof own) return DA_RC_SHORTREAD;
  if (own.length != (int32_t)sizeof own || own.toklen != DA_TOKENLEN) return DA_RC_BADLIBF;
  bool any = false;
  for (char c : own.token) any = any || c != 0;
  if (!any) return 0;
  a.libp->owner = own;
  a.ownerloaded = true;
  return 0;
}

// Adds the request's path lists to what was loaded.
hs_int32_t MergeRequest(Assign& a) {
  DA_LIBSTR* ls = a.ls;
  DA_LIB* lp = a.lp;
  if (a.ownerloaded) {
    // Kept as the path file records it.
  } else if (ls->flags & DA_LSF_OWNER) {
    a.libp->owner.version = DA_OWNODS_VER;
    a.libp->owner.length = (int32_t)sizeof(DA_OWNODS);
    a.libp->owner.toklen = DA_TOKENLEN;
    memcpy(a.libp->owner.token, ls->owner_token, DA_TOKENLEN);
  } else {
    memset(&a.libp->owner, 0, sizeof a.libp->owner);
  }
  struct List {
    int32_t len;
    const char* text;
    int32_t* num;
    DA_PATHINFO** vec;
    uint32_t dirflag;
    hs_int32_t missing;
  };
  const List lists[] = {
      {ls->metalen, ls->metapaths, &lp->nummeta, &lp->meta, DA_LIBF_METADIR, DA_RC_NOMETAPATH},
      {ls->datalen, ls->datapaths, &lp->numdata, &lp->data, DA_LIBF_DATADIR, DA_RC_NODATAPATH},
      {ls->idxlen, ls->idxpaths, &lp->numidx, &lp->idx, DA_LIBF_IDXDIR, DA_RC_NOIDXPATH},
  };
  for (const List& l : lists) {
    if (l.len == 0) continue;
    int32_t before = *l.num;
    hs_int32_t rc = daparsp(l.len, l.text, a.readonly ? 1 : 0, l.num, l.vec);
    if (rc == DA_RC_NOTFOUND) return l.missing;
    if (hsrciserr(rc)) return rc;
    if (rc != 0) a.final = rc;
    lp->flags &= ~l.dirflag;
    if (*l.num != before) a.needwrite = true;
  }
  return 0;
}

hs_int32_t Defaults(Assign& a) {
  DA_LIB* lp = a.lp;
  hs_int32_t rc = 0;
  if (lp->numdata == 0) {
    lp->flags |= DA_LIBF_DATADIR;
    a.needwrite = true;
    rc = DirOnly(lp, &lp->numdata, &lp->data);
  }
  if (rc == 0 && lp->numidx == 0) {
    lp->flags |= DA_LIBF_IDXDIR;
    a.needwrite = true;
    rc = DirOnly(lp, &lp->numidx, &lp->idx);
  }
  return rc;
}

hs_int32_t WriteError(int err) { return err == ENOSPC ? DA_RC_NOSPACE : DA_RC_WRITEFAIL; }

// Writes the header, the three path records and the owner (held exclusive).
hs_int32_t StoreAll(Assign& a, int fd, uint32_t opnflags) {
  DA_LIB* lp = a.lp;
  DA_LIBHDR hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.version = DA_LIBFVERSION;
  hdr.length = DA_LIBHDRLEN;
  hdr.flags = (int32_t)(lp->flags & 0xFFFFu);
  for (double& l : hdr.links) l = -1.0;
  int err = DaWriteAt(fd, &hdr, sizeof hdr, 0);
  if (err != 0) return WriteError(err);
  int64_t off = DA_LIBHDRLEN;
  hdr.links[DA_LIBLNKMETA] = (double)off;
  hs_int32_t rc = StorePath(fd, DA_PMODLINEAR, opnflags, lp->nummeta, lp->meta, &off, &lp->flags);
  if (rc != 0) return rc;
  hdr.links[DA_LIBLNKDATA] = (double)off;
  int32_t pm = a.ls->pm_data ? a.ls->pm_data : DA_PMODLINEAR;
  rc = StorePath(fd, pm, opnflags, lp->numdata, lp->data, &off, &lp->flags);
  if (rc != 0) return rc;
  hdr.links[DA_LIBLNKIDX] = (double)off;
  pm = a.ls->pm_idx ? a.ls->pm_idx : DA_PMODLINEAR;
  rc = StorePath(fd, pm, opnflags, lp->numidx, lp->idx, &off, &lp->flags);
  if (rc != 0) return rc;
  if (a.libp->owner.toklen == DA_TOKENLEN) {
    hdr.links[DA_LIBLNKOWNER] = (double)off;
    err = DaWriteAt(fd, &a.libp->owner, sizeof a.libp->owner, (off_t)off);
    if (err != 0) return WriteError(err);
  }
  err = DaWriteAt(fd, &hdr, sizeof hdr, 0);
  return err == 0 ? 0 : DA_RC_WRITEFAIL;
}

// Drops the lists read from the path file and what was added to them.
void ForgetLists(Assign& a) {
  DA_LIB* lp = a.lp;
  dafrepv(lp->nummeta, lp->meta);
  dafrepv(lp->numdata, lp->data);
  dafrepv(lp->numidx, lp->idx);
  lp->nummeta = lp->numdata = lp->numidx = 0;
  lp->meta = lp->data = lp->idx = nullptr;
  lp->flags = 0;
  a.needwrite = false;
  a.final = a.dirrc;
}

// The open flags of the path file.  Other assignments of the library set
// and clear DA_LFO_RDLOCKED in the same word under the handle's readLock,
// so it is read under that lock.
uint32_t OpenFlags(DA_LFH* h) {
  pthread_mutex_lock(&h->readLock);
  uint32_t f = h->opnflags;
  pthread_mutex_unlock(&h->readLock);
  return f;
}

// Stores the lists when they changed.  What was read under the shared lock
// may be stale by now: another process or thread assigning the directory
// may have stored its own additions since.  So the file is read again
// under the exclusive lock and the request added once more, and only then
// stored, so that no one's paths are lost.
hs_int32_t WritePathFile(Assign& a) {
  DA_LFH* h = a.libp->lfh;
  if (!h || (a.ls->flags & DA_LSF_REQONLY) || a.readonly || !a.needwrite ||
      !(OpenFlags(h) & (DA_LFO_RDWR | DA_LFO_CREATED)))
    return 0;
  hs_int32_t rc = dalocklib(a.lp, DA_LFLK_EXCL);
  if (rc != 0) return rc;
  ForgetLists(a);
  rc = ReadPathFile(a);
  if (rc == 0) rc = MergeRequest(a);
  if (rc == 0) rc = Defaults(a);
  if (rc == 0 && a.needwrite) rc = StoreAll(a, h->fd, h->opnflags);
  hs_int32_t urc = daunlocklib(a.lp);
  return rc != 0 ? rc : urc;
}

// Opens and reads the path file, or takes the directory alone.
hs_int32_t PathFile(Assign& a, bool created) {
  DA_LIBSTR* ls = a.ls;
  DA_LIB* lp = a.lp;
  if (ls->flags & DA_LSF_NOFILE) {
    lp->flags |= DA_LIBF_METADIR;
    a.readonly = true;
    return DirOnly(lp, &lp->nummeta, &lp->meta);
  }
  if (ls->flags & DA_LSF_REQONLY) {
    lp->flags |= DA_LIBF_METADIR;
    hs_int32_t rc = DirOnly(lp, &lp->nummeta, &lp->meta);
    return rc != 0 ? rc : MergeRequest(a);
  }
  uint32_t mode = (ls->flags & DA_LSF_RDONLY) ? DA_LFO_RDONLY
                  : created                   ? DA_LFO_CREATED
                                              : DA_LFO_RDWR;
  hs_int32_t rc = daopenlib(lp, mode, a.dirmode);
  if (rc != 0) return rc;
  a.readonly = (OpenFlags(a.libp->lfh) & DA_LFO_RDONLY) != 0;
  rc = dalocklib(lp, DA_LFLK_SHARED);
  if (rc != 0) return rc;
  rc = ReadPathFile(a);
  hs_int32_t urc = daunlocklib(lp);
  if (rc == 0) rc = urc;
  return rc != 0 ? rc : MergeRequest(a);
}

// The library directory, then each data path on another file system.
hs_int32_t UtilPaths(DA_LIB* lp) {
  lp->util = (DA_PATHINFO*)calloc((size_t)lp->numdata + 1, sizeof(DA_PATHINFO));
  if (!lp->util) return DA_RC_NOMEM;
  hs_int32_t rc = daduppi(&lp->lib, &lp->util[0]);
  if (rc != 0) return rc;
  lp->numutil = 1;
  for (int32_t i = 0; i < lp->numdata; i++) {
    if (lp->data[i].fsid == lp->lib.fsid) continue;
    rc = daduppi(&lp->data[i], &lp->util[lp->numutil]);
    if (rc != 0) return rc;
    lp->numutil++;
  }
  return 0;
}

// Clears WORKPATH in the process's option block.  The block is the
// process's private copy (the worker copies its parent's segment and
// detaches from it), so no other process sees the change.  Once library
// requests carry a per-connection block, that block is passed in here.
void ClearWorkPath() {
  char* blk = opgtgbl();
  if (blk) opsetop(blk, "WORKPATH", "", 0);
}

hs_int32_t WorkPaths(Assign& a) {
  DA_LIBSTR* ls = a.ls;
  DA_LIB* lp = a.lp;
  if (ls->worklen > 0) {
    hs_int32_t rc = daparsp(ls->worklen, ls->workpaths, 0, &lp->numwork, &lp->work);
    if (rc == 0) rc = CheckPath("WORKPATH", DA_CKP_RDWR, lp->numwork, lp->work);
    if (rc != 0) {
      dafrepv(lp->numwork, lp->work);
      lp->numwork = 0;
      lp->work = nullptr;
      ClearWorkPath();
      hsprint("The WORKPATH option value failed validation. \n");
      a.final = DA_RC_WPDEFAULT;
    } else {
      lp->flags &= ~(uint32_t)DA_LIBF_WORKTMP;
      hsprint("Using the WORKPATH option value for temporary storage. \n");
    }
  }
  if (lp->numwork > 0) return 0;
  char tmp[DA_MAXPATH + 1];
  int n = hstmpdir((int)sizeof tmp, tmp);
  if (n < 1 || n > DA_MAXPATH) return DA_RC_NOTMPDIR;
  hs_int32_t rc = daaddpv(tmp, n, &lp->numwork, &lp->work);
  if (rc == 0) rc = CheckPath("WORKPATH", DA_CKP_RDWR, lp->numwork, lp->work);
  if (rc != 0) return rc;
  if (a.final == DA_RC_WPDEFAULT)
    hsprint("Defaulting to new directory for temporary storage: %.*s \n", n, tmp);
  lp->work[0].properties = 0;
  lp->flags |= DA_LIBF_WORKTMP;
  return 0;
}

hs_int32_t Build(Assign& a, bool created) {
  hs_int32_t rc = Fill(a);
  if (rc == 0) rc = PathFile(a, created);
  if (rc == 0) rc = Defaults(a);
  if (rc == 0) rc = WritePathFile(a);
  // Releasing the path file deletes it when this failed assignment made it.
  if (rc != 0) a.libp->flags |= DA_LIBP_FAILED;
  hs_int32_t crc = dacloselib(a.lp);
  if (rc == 0) rc = crc;
  if (rc == 0) rc = UtilPaths(a.lp);
  if (rc != 0) return rc;
  CheckPath("METAPATH", DA_CKP_READ, a.lp->nummeta, a.lp->meta);
  CheckPath("DATAPATH", DA_CKP_READ, a.lp->numdata, a.lp->data);
  CheckPath("INDEXPATH", DA_CKP_READ, a.lp->numidx, a.lp->idx);
  return WorkPaths(a);
}

}  // namespace

extern "C" {

hs_int32_t dagtlib(DA_LIBSTR* ls, DA_LIB** newlib) {
  if (!ls || !newlib) return DA_RC_INVALID;
  *newlib = nullptr;
  DA_GCB* g = dagcb;
  if (!g) return DA_ASSERT();
  hs_int32_t rc = CheckRequest(ls);
  if (rc != 0) return rc;

  Assign a;
  memset(&a, 0, sizeof a);
  a.ls = ls;
  memcpy(a.dir, ls->libpath, (size_t)ls->liblen);
  a.dirlen = ls->liblen;
  dastdir(a.dir, &a.dirlen);
  int32_t create = (ls->flags & DA_LSF_RDONLY) ? 0 : ls->create;
  rc = CheckDirectory(a.dir, a.dirlen, create, &a.dirmode);
  if (hsrciserr(rc)) return rc;
  bool created = rc == DA_RC_CREATED;
  a.dirrc = rc;
  a.final = rc;

  rc = MakeLibrary(a);
  if (rc != 0) return rc;
  rc = Build(a, created);
  if (rc != 0) {
    a.libp->flags |= DA_LIBP_FAILED;
    dafrlib(a.lp);
    return rc;
  }
  DA_LIB* lp = a.lp;
  lp->flags |= DA_LIBF_NOTUFS;
  lp->mt = (a.libp->flags & DA_LIBP_DEBUG) ? g->libmt_d : g->libmt_r;
  a.libp->ranpath = dagfuid(a.seq);
  zranuni(&a.libp->ranpath);
  *newlib = lp;
  return a.final;
}

hs_int32_t dafrlib(DA_LIB* lp) {
  if (!lp) return DA_RC_INVALID;
  DA_GCB* g = dagcb;
  DA_LIBP* libp = dalibp(lp);
  hs_int32_t result = dacloselib(lp);

  pthread_mutex_lock(&libp->libLock);
  libp->locktid = (int32_t)gettid();
  while (!hslempty(&libp->fids)) {
    DA_LIST* e = libp->fids.next;
    DA_FIDHEAD* f = (DA_FIDHEAD*)e;
    hs_int32_t rc = f->mt.closefid((DA_FID*)f);
    if (rc != 0) {
      hsprint("dafrlib: Unable to DACLOSE open table: Reason=%s\n", hsstrer(rc));
      result = rc;
    }
    // A close that kept the open linked would stop the walk.
    if (libp->fids.next == e) hslunlink(e);
  }
  if (!hslempty(&libp->fcbs) || !hslempty(&libp->cdfcbs)) result = DA_ASSERT();
  libp->locktid = 0;
  pthread_mutex_unlock(&libp->libLock);

  dafrepv(lp->nummeta, lp->meta);
  dafrepv(lp->numdata, lp->data);
  dafrepv(lp->numidx, lp->idx);
  dafrepv(lp->numwork, lp->work);
  dafrepv(lp->numutil, lp->util);
  free(lp->lib.path);
  if (g) {
    pthread_mutex_lock(&g->libLock);
    hslunlink(&lp->list);
    pthread_mutex_unlock(&g->libLock);
  }
  pthread_mutex_destroy(&libp->libLock);
  free(libp);
  return result;
}

hs_int32_t daqylib(const char* name, DA_LIB** lp) {
  *lp = nullptr;
  DA_GCB* g = dagcb;
  if (!g || !name) return -1;
  pthread_mutex_lock(&g->libLock);
  for (DA_LIST* e = g->libs.next; e != &g->libs; e = e->next) {
    DA_LIBP* libp = dalibp((DA_LIB*)e);
    if (memcmp(libp->name, name, sizeof libp->name) == 0) {
      *lp = &libp->pub;
      break;
    }
  }
  pthread_mutex_unlock(&g->libLock);
  return *lp ? 0 : -1;
}

hs_int32_t daworkf(DA_LIB* lp, da_flags_t opnflags, DA_FD** rfd) {
  if (!lp || !rfd) return DA_RC_INVALID;
  uint32_t t = (uint32_t)time(nullptr);
  char name[32];
  hs_int32_t rc = DA_RC_EXISTS;
  for (int tries = 0; tries < kWorkTries && rc == DA_RC_EXISTS; tries++, t++) {
    snprintf(name, sizeof name, "ryxo_%8.8X.%8.8X", (unsigned)getpid(), t);
    DA_FDSTR req;
    memset(&req, 0, sizeof req);
    req.name = name;
    req.namelen = (int32_t)strlen(name);
    req.numpath = lp->numwork;
    req.paths = lp->work;
    req.flags = DA_FD_DELCLOSE | DA_FD_MODE80 | DA_FD_CREATE | (opnflags & DA_FD_FORCEPATH);
    req.perms = 0600;
    req.maxpar = -1;
    req.fiboff = -1;
    req.minfree = -1;
    rc = dafdopn(&req, rfd);
  }
  return rc;
}

}  // extern "C"
