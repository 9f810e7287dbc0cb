// Members of a library: the names that become file names, opening a
// member's first component, its information (owner, version, flags,
// password field), the listing of the library directory, and the
// existence test.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "damem.h"
#include "dalib.h"
#include "damemint.h"
#include "darc.h"
#include "dauio.h"

static hs_int32_t damemopenc(const char* comp, int32_t clen, int32_t npaths, DA_PATHINFO* paths,
                             uint32_t flags, DA_FD** fd);

namespace {

// Lengths of the parts of a component file name a listing takes.
constexpr int32_t kEntryMin = 10;
constexpr int32_t kEntryMax = 79;

// The owner token of an owner record or a header, checked against the
// caller's 28 bytes.
hs_int32_t Token(const char* src, int32_t len, char* owner, int32_t* ownlen) {
  if (len < 0 || len > DA_UTLTOKLEN) return DA_ASSERT();
  if (owner) memcpy(owner, src, (size_t)len);
  if (ownlen) *ownlen = len;
  return 0;
}

hs_int32_t TableInfo(DA_FD* fd, char* owner, int32_t* ownlen, da_flags_t* flags, int32_t* version,
                     char* password, int32_t* password_len) {
  DA_DSFHEAD hdr;
  hs_int32_t rc = damemdsf(fd, &hdr);
  if (rc != 0) return rc;
  if (version) *version = (int32_t)((uint32_t)hdr.version >> 16);
  if (owner && ownlen) *ownlen = 0;
  if (owner && hdr.links[DA_LINK_OWNER] >= 0) {
    DA_OWNODS own;
    memset(&own, 0, sizeof own);
    rc = dardods(fd, &own, (int32_t)sizeof own, hdr.links[DA_LINK_OWNER]);
    if (rc == 0) rc = Token(own.token, own.toklen, owner, ownlen);
    if (rc != 0) return rc;
  }
  if ((flags || password) && hdr.links[DA_LINK_XOE] >= 0) {
    DA_XOEODS xoe;
    memset(&xoe, 0, sizeof xoe);
    rc = dardxoe(fd, &xoe, hdr.links[DA_LINK_XOE]);
    if (rc != 0) return rc;
    if (flags) {
      if (xoe.xoe.nindexes >= 1) *flags |= DA_MIF_INDEXED;
      if (xoe.xoe.flags & DA_XOE_CLMEMBER) *flags |= DA_MIF_MEMBER;
    }
    if (password) {
      memcpy(password, xoe.xoe.zulpw, DA_MEMPWLEN);
      if (password_len) *password_len = DA_MEMPWLEN;
    }
  }
  return 0;
}

hs_int32_t UtilInfo(DA_FD* fd, char* owner, int32_t* ownlen, int32_t* version) {
  DA_UTLHEAD h;
  hs_int32_t rc = damemutl(fd, &h);
  if (rc != 0) return rc;
  if (version) *version = (int32_t)((uint32_t)h.h2.version >> 16);
  if (!owner) return 0;
  if (daulayout1(&h)) return Token(h.h1.token, DA_UTLOWN1LEN, owner, ownlen);
  return Token(h.h2.token, h.h2.toklen, owner, ownlen);
}

// A member's information read through its open first component; closes it.
hs_int32_t GetInfo(int32_t ntype, DA_FD* fd, char* owner, int32_t* ownlen, da_flags_t* flags,
                   int32_t* version, char* password, int32_t* password_len) {
  hs_int32_t rc;
  if (ntype == DA_NTUTIL)
    rc = UtilInfo(fd, owner, ownlen, version);
  else if (ntype == DA_NTDSCDF)
    rc = dacexinfo(fd, owner, ownlen, flags, version);
  else
    rc = TableInfo(fd, owner, ownlen, flags, version, password, password_len);
  fd->mt.fdclose(fd);
  return rc;
}

// The same for a member found in a listing, from the parts of its file name.
hs_int32_t ReturnInfo(DA_LIB* lp, char** parts, int32_t ntype, bool old, char* owner,
                      int32_t* ownlen, da_flags_t* flags, int32_t* version) {
  char comp[DA_NAMEMAX + 1];
  int32_t nlen = (int32_t)strlen(parts[0]);
  int32_t wlen = (int32_t)strlen(parts[1]);
  if (nlen + 1 + wlen > DA_NAMEMAX) return DA_RC_ASSERT;
  memcpy(comp, parts[0], (size_t)nlen);
  comp[nlen] = '.';
  memcpy(comp + nlen + 1, parts[1], (size_t)wlen);
  comp[nlen + 1 + wlen] = '\0';
  bool util = ntype == DA_NTUTIL;
  DA_FD* fd = nullptr;
  hs_int32_t rc = damemopenc(comp, nlen + 1 + wlen, util ? lp->numutil : lp->nummeta,
                             util ? lp->util : lp->meta, DA_MEM_READ | (old ? DA_FD_OLDFMT : 0), &fd);
  if (rc != 0) return rc;
  return GetInfo(ntype, fd, owner, ownlen, flags, version, nullptr, nullptr);
}

// Adds path entries to the listing's directories, each once.
hs_int32_t UniquePaths(DA_DIR* d, int32_t n, DA_PATHINFO* v) {
  for (int32_t i = 0; i < n; i++) {
    bool seen = false;
    for (int32_t k = 0; k < d->nup && !seen; k++)
      seen = d->upvec[k]->pathlen == v[i].pathlen &&
             memcmp(d->upvec[k]->path, v[i].path, (size_t)v[i].pathlen) == 0;
    if (seen) continue;
    DA_PATHINFO** nv = (DA_PATHINFO**)realloc(d->upvec, sizeof(DA_PATHINFO*) * (size_t)(d->nup + 1));
    if (!nv) return DA_RC_NOMEM;
    d->upvec = nv;
    d->upvec[d->nup++] = &v[i];
  }
  return 0;
}

// Opens the next directory that can be opened; 518 when none is left.
hs_int32_t AdvancePath(DA_DIR* d) {
  while (d->curpath + 1 < d->nup) {
    d->curpath++;
    if (dauopdir(d->upvec[d->curpath]->path, &d->uiodp) == 0) return 0;
  }
  d->curpath = d->nup;
  return DA_RC_EOF;
}

// Blank-fills 8 bytes and copies at most lmax characters upper-cased,
// stopping at a NUL; answers the number copied.
int32_t UpCase(const char* lcstr, int32_t lmax, char* ucstr) {
  memset(ucstr, ' ', 8);
  int32_t i = 0;
  for (; i < lmax && lcstr[i]; i++) ucstr[i] = (char)toupper((unsigned char)lcstr[i]);
  return i;
}

bool Is(const char* s, const char* t) { return strcmp(s, t) == 0; }

// The six parts of a directory entry that names a member's first
// component, and whether the listing shows it.
bool Listed(const DA_DIR* d, char* entry, char** f, bool* old) {
  if (dafdpfn(entry, f, 0) != 6) return false;
  int32_t ml = (int32_t)strlen(f[0]);
  int32_t wl = (int32_t)strlen(f[1]);
  if (ml < 1 || ml > U_SNAMELEN || wl < 1 || wl > 8) return false;
  if (!Is(f[2], "0") || !Is(f[3], "0") || !Is(f[4], "0")) return false;
  if (f[0][0] == '.' && (!(d->flags & DA_DIRF_DOT) || Is(f[0], ".") || Is(f[0], "..")))
    return false;
  if (f[0][0] == '$' && !(d->flags & DA_DIRF_GEN)) return false;
  if (Is(f[1], "lmt")) return false;
  if (Is(f[5], "ryxo9"))
    *old = false;
  else if (Is(f[5], "ryxo") && (d->flags & DA_DIRF_OLD))
    *old = true;
  else
    return false;
  // Names this program could not have made are no members.
  return dackmnam(f[0], ml, U_SNAMELEN, 0) == 0 && dackmnam(f[1], wl, 8, 1) == 0;
}

// Looks for the first partition file of a kind of the member in the first
// of the paths: 0x8000021c found, 0x80000225 not, or a failure.
hs_int32_t Exists(int32_t kind, const char* name, int32_t nlen, const char* type, int32_t tlen,
                  DA_PATHINFO* paths, bool old) {
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, name, nlen, type, tlen, comp);
  if (clen < 0) return DA_RC_ASSERT;
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = comp;
  r.namelen = clen;
  r.numpath = 1;
  r.paths = paths;
  r.flags = old ? DA_FD_OLDFMT : 0;
  char full[DA_MAXPATH];
  int32_t flen = 0;
  return dafdexi(&r, full, &flen);
}

// The kind of the table-like member in the first metadata path: a cluster
// definition file first, then (or only, with tableonly) a metadata file.
hs_int32_t FindKind(DA_LIB* lp, const char* name, int32_t nlen, bool old, bool tableonly,
                    int32_t* kind) {
  hs_int32_t rc;
  if (!tableonly) {
    rc = Exists(DA_NTDSCDF, name, nlen, nullptr, 0, lp->meta, old);
    if (rc == DA_RC_EXISTS) {
      *kind = DA_NTDSCDF;
      return 0;
    }
    if (rc != DA_RC_NOTFOUND) return rc;
  }
  rc = Exists(DA_NTDSMDF, name, nlen, nullptr, 0, lp->meta, old);
  if (rc == DA_RC_EXISTS) {
    *kind = DA_NTDSMDF;
    return 0;
  }
  return rc;
}

}  // namespace

// ------------------------------------------------------------ shared helpers

// Opens a component file by its name as it stands (damemopen builds the name).
static hs_int32_t damemopenc(const char* comp, int32_t clen, int32_t npaths, DA_PATHINFO* paths,
                             uint32_t flags, DA_FD** fd) {
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = comp;
  r.namelen = clen;
  r.numpath = npaths;
  r.paths = paths;
  r.flags = flags;
  r.perms = 0666;
  r.maxpar = -1;
  r.fiboff = -1;
  r.minfree = -1;
  hs_int32_t rc = dafdopn(&r, fd);
  return rc < 0 ? rc : 0;
}

hs_int32_t damemopen(int32_t kind, const char* name, int32_t nlen, const char* type, int32_t tlen,
                     int32_t npaths, DA_PATHINFO* paths, uint32_t flags, DA_FD** fd) {
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, name, nlen, type, tlen, comp);
  if (clen < 0) return DA_RC_ASSERT;
  return damemopenc(comp, clen, npaths, paths, flags, fd);
}

hs_int32_t damemdsf(DA_FD* fd, DA_DSFHEAD* hdr) {
  memset(hdr, 0, sizeof *hdr);
  for (int64_t& l : hdr->links) l = -1;
  hs_int32_t rc = dardods(fd, hdr, (int32_t)sizeof *hdr, fd->baseoff);
  if (rc != 0) return rc;
  return ((uint32_t)hdr->version >> 16) > DA_DSF_MAXMAJOR ? DA_RC_BADVER : 0;
}

hs_int32_t damemutl(DA_FD* fd, DA_UTLHEAD* h) {
  memset(h, 0, sizeof *h);
  hs_int32_t rc = dardods(fd, h, DA_UTLHDRLEN, fd->baseoff);
  if (rc != 0) return rc;
  return ((uint32_t)h->h2.version >> 16) > DA_UTLVERMAJOR ? DA_RC_BADVER : 0;
}

extern "C" {

int32_t damemnam(const U_SNAME* memname, char* out) {
  if (!memname || memname->len < 1 || memname->len > U_SNAMELEN) return -1;
  int32_t n = memname->len;
  for (int32_t i = 0; i < n; i++) out[i] = (char)tolower((unsigned char)memname->name[i]);
  out[n] = '\0';
  return dackmnam(out, n, U_SNAMELEN, 0) == 0 ? n : -1;
}

int32_t damemtyp(const char* memtype, char* out) {
  if (!memtype) return -1;
  int32_t t = 0;
  for (; t < 8 && memtype[t] != ' ' && memtype[t] != '\0'; t++)
    out[t] = (char)tolower((unsigned char)memtype[t]);
  out[t] = '\0';
  return dackmnam(out, t, 8, 1) == 0 ? t : -1;
}

bool damemdata(const char* memtype) {
  char t[9];
  return damemtyp(memtype, t) == 4 && memcmp(t, "data", 4) == 0;
}

hs_int32_t daopdir(DA_LIB* lp, da_flags_t flags, DA_DIR** dirp) {
  if (!lp || !dirp) return DA_RC_INVALID;
  *dirp = nullptr;
  DA_DIR* d = (DA_DIR*)calloc(1, sizeof(DA_DIR));
  if (!d) return DA_RC_NOMEM;
  d->flags = flags;
  d->curpath = -1;
  hs_int32_t rc = UniquePaths(d, 1, &lp->lib);
  if (rc == 0) rc = AdvancePath(d);
  if (rc != 0) {
    dacldir(lp, d);
    return rc;
  }
  *dirp = d;
  return 0;
}

hs_int32_t darddir(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner,
                   int32_t* ownlen, da_flags_t* flags, int32_t* version) {
  if (!lp || !dirp || !memname || !memtype) return DA_RC_INVALID;
  da_flags_t want = flags ? *flags : 0;
  for (;;) {
    if (dirp->curpath < 0 || dirp->curpath >= dirp->nup) return DA_RC_EOF;
    char* e = nullptr;
    int32_t elen = 0;
    hs_int32_t rc = daurddir(dirp->uiodp, &e, &elen);
    if (rc == DA_RC_EOF) {
      if (AdvancePath(dirp) != 0) return DA_RC_EOF;
      continue;
    }
    if (rc != 0) return rc;
    if (elen < kEntryMin || elen > kEntryMax) continue;
    char entry[kEntryMax + 1];
    memcpy(entry, e, (size_t)elen);
    entry[elen] = '\0';
    char* f[6];
    bool old = false;
    if (!Listed(dirp, entry, f, &old)) continue;
    int32_t ntype = Is(f[1], "mdf") ? DA_NTDSMDF : Is(f[1], "cdf") ? DA_NTDSCDF : DA_NTUTIL;
    // The name and type come first: a member whose own file cannot be
    // read is still named to the caller with the failure.
    int32_t ml = (int32_t)strlen(f[0]);
    memset(memname->name, ' ', sizeof memname->name);
    for (int32_t i = 0; i < ml; i++) memname->name[i] = (char)toupper((unsigned char)f[0][i]);
    memname->len = (int16_t)ml;
    if (ntype == DA_NTUTIL)
      UpCase(f[1], 8, memtype);
    else
      memcpy(memtype, DA_MEMDATA, 8);
    da_flags_t info = 0;
    int32_t ver = 0, olen = 0;
    if (ntype == DA_NTDSMDF || owner || flags) {
      rc = ReturnInfo(lp, f, ntype, old, owner, &olen, &info, &ver);
      if (rc != 0) return rc;
      if (ntype == DA_NTDSMDF && (info & DA_MIF_MEMBER) && !(want & DA_MIF_ALL)) continue;
    }
    if (old) info |= DA_MIF_OLD;
    if (ownlen) *ownlen = owner ? olen : 0;
    if (flags) *flags = info;
    if (version) *version = ver;
    return 0;
  }
}

hs_int32_t dacldir(DA_LIB*, DA_DIR* dirp) {
  if (!dirp) return 0;
  daucldir(dirp->uiodp);
  free(dirp->upvec);
  free(dirp);
  return 0;
}

hs_int32_t daexist(DA_LIB* lp, U_SNAME* memname, const char* memtype, da_flags_t flags,
                   char* owner, int32_t* ownlen, int32_t* version, da_flags_t* mflags,
                   char* password, int32_t* password_len) {
  if (!lp || !memname || !memtype) return DA_RC_INVALID;
  char name[U_SNAMELEN + 1], type[9];
  int32_t nlen = damemnam(memname, name);
  int32_t tlen = damemtyp(memtype, type);
  if (nlen < 0 || tlen < 0) return DA_RC_INVALID;
  bool old = (flags & DA_EXF_OLD) != 0;
  bool util = !damemdata(memtype);
  int32_t kind = DA_NTUTIL;
  hs_int32_t rc;
  if (util) {
    rc = Exists(DA_NTUTIL, name, nlen, type, tlen, lp->util, old);
    rc = rc == DA_RC_EXISTS ? 0 : rc;
  } else {
    rc = FindKind(lp, name, nlen, old, (flags & DA_EXF_TABLE) != 0, &kind);
  }
  if (rc != 0) return rc;
  if (!owner && !version && !password && kind != DA_NTDSMDF) return 0;
  DA_FD* fd = nullptr;
  rc = damemopen(kind, name, nlen, type, util ? tlen : 0, 1, util ? lp->util : lp->meta,
                 DA_MEM_READ | (old ? DA_FD_OLDFMT : 0), &fd);
  if (rc != 0) return rc;
  da_flags_t info = 0;
  rc = GetInfo(kind, fd, owner, ownlen, &info, version, password, password_len);
  if (rc != 0) return rc;
  if (kind == DA_NTDSMDF && (info & DA_MIF_MEMBER)) return DA_RC_NOTFOUND;
  if (old) info |= DA_MIF_OLD;
  if (mflags) *mflags = info;
  return 0;
}

hs_int32_t dafindds(DA_LIB* lp, U_SNAME* name, int32_t* otype) {
  if (!lp || !name || !otype) return DA_RC_INVALID;
  char n[U_SNAMELEN + 1];
  int32_t nlen = damemnam(name, n);
  if (nlen < 0) return DA_RC_INVALID;
  return FindKind(lp, n, nlen, false, false, otype);
}

}  // extern "C"
