// The table control block: create, open, lookup and reopen.
#include <endian.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dabcb.h"
#include "dacol.h"
#include "dadmp.h"
#include "dafcb.h"
#include "dafcbp.h"
#include "dafdint.h"
#include "dafio.h"
#include "dagcb.h"
#include "dahelp.h"
#include "daidxp.h"
#include "dalk.h"
#include "darcmeta.h"

static void dafcbdynlocks(DA_FCB* fcb);

namespace {

const char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                          ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

constexpr int32_t kAsciiCe = 28;

// Open flags of the metadata and data files.
constexpr uint32_t kCreateMdf = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_FORCEPATH | DA_FD_CREATE;
constexpr uint32_t kCreateDpf = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_CREATE;
constexpr uint32_t kOpenWrite = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_CHECKREV | DA_FD_RDWR;
constexpr uint32_t kOpenRead = DA_FD_STRICTLEN | DA_FD_STRICTEOF | DA_FD_CHECKREV | DA_FD_RDONLY;

bool ValidRequest(const DA_OPNSTR* req) {
  return req->name.len >= 0 && req->name.len <= U_SNAMELEN && req->keylen >= 0 &&
         req->keylen <= DA_KEYMAX && req->mode >= DA_OMINPUT && req->mode <= DA_OMUTIL;
}

// A new block, linked at the head of the library's list.
hs_int32_t FcbAlloc(DA_LIBP* lib, const DA_OPNSTR* req, DA_FCB** out) {
  DA_FCB* fcb = (DA_FCB*)calloc(1, sizeof(DA_FCB));
  if (!fcb) return DA_RC_NOMEM;
  hslinshead(&lib->fcbs, &fcb->list);
  fcb->lib = lib;
  fcb->refCount = 1;
  fcb->mode = req->mode;
  fcb->oflags = req->flags;
  hslinit(&fcb->icbs);
  hslinit(&fcb->cvblist);
  fcb->name = req->name;
  dafcbsetname(fcb, req->name.name, req->name.len);
  pthread_mutex_init(&fcb->indexLock, nullptr);
  // Every block gets the update lock: the cursors take it whatever mode
  // made the block.
  pthread_rwlock_init(&fcb->updateLock, nullptr);
  fcb->locks = DA_FCBL_INDEX | DA_FCBL_UPDATE;
  if (req->flags & DA_OF_DYNAMIC) dafcbdynlocks(fcb);
  fcb->xoe.xoe.semtype = DA_SEMDATA;
  *out = fcb;
  return 0;
}

hs_int32_t MakeAclLock(DA_FCB* fcb) {
  if (fcb->locks & DA_FCBL_ACL) return 0;
  hs_int32_t rc = daacsinit(fcb);
  if (rc == 0) fcb->locks |= DA_FCBL_ACL;
  return rc;
}

// The request-vector header and vector of a file made for the table.
void RequestVector(const DA_OPNSTR* req, DA_RV_WR* rv) {
  memset(rv, 0, sizeof *rv);
  rv->rvhead.dsrvhdr = 0;
  rv->rvhead.dsrvver = (int16_t)htobe16(1);
  rv->rvhead.dsrvlen = (int16_t)htobe16(128);
  rv->reqvec = req->rv_120;
}

void FdRequest(DA_FDSTR* r, int32_t n, DA_PATHINFO* v, uint32_t flags) {
  memset(r, 0, sizeof *r);
  r->numpath = n;
  r->paths = v;
  r->flags = flags;
  r->perms = 0666;
  r->maxpar = -1;
  r->fiboff = -1;
  r->minfree = -1;
}

// The paths of a component: the library directory alone for an
// access-control table, else the library's metadata or data paths.
void Paths(DA_LIBP* lib, bool acl, int32_t kind, int32_t* n, DA_PATHINFO** v) {
  DA_LIB* lp = &lib->pub;
  if (acl) {
    *n = 1;
    *v = &lp->lib;
  } else if (kind == DA_NTDSMDF) {
    *n = lp->nummeta;
    *v = lp->meta;
  } else {
    *n = lp->numdata;
    *v = lp->data;
  }
}

// Appends a record; its offset goes to the link.
hs_int32_t Append(DA_FCB* fcb, const void* rec, int32_t len, int64_t* link) {
  int64_t off = -1;
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, rec, len, &off);
  if (rc == 0) *link = off;
  return rc;
}

hs_int32_t MakeNlsEnv(DA_FCB* fcb) {
  return hsnlsgetenv((hs_nlscei_t)fcb->encoding, fcb->locale, -1, 0, &fcb->nlsenv);
}

// Row header flags a new table takes from its request.
uint32_t CreateFlags(const DA_OPNSTR* req) {
  uint32_t f = DA_XOE_F20 | DA_XOE_F40;
  uint32_t of = req->flags;
  if (of & DA_OF_COMPRESS) f |= DA_XOE_COMPRESS;
  if (of & DA_OF_ENCRYPT) f |= DA_XOE_ENCRYPT;
  if ((of & DA_OF_KEEPKEY) && req->keylen >= 1) f |= DA_XOE_KEPTKEY;
  if (of & DA_OF_F10000) f |= DA_XOE_F10;
  if (of & DA_OF_F100000) f |= DA_XOE_F100;
  if (of & DA_OF_F800000) f |= DA_XOE_F200;
  if (of & DA_OF_F20000000) f |= DA_XOE_F800;
  if (req->transfersize >= 1) f |= DA_XOE_TRANSFER;
  if (req->reuse == DA_ADDAVAIL) f |= DA_XOE_ADDAVAIL;
  return f;
}

// The row header of a new table.
hs_int32_t CreateRowHeader(DA_FCB* fcb, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  hs_int32_t rc = dacrxoe(&fcb->xoe, req);
  if (rc != 0) return rc;
  x->id_incr = 1;
  x->flags = CreateFlags(req);
  if (x->flags & DA_XOE_KEPTKEY) {
    rc = daxckeep(req->encrypt_key, req->keylen, x->credate, x->zulpw);
    if (rc != 0) return rc;
  }
  return 0;
}

// Encoding and locale of a new table (step 4 of the create).
hs_int32_t CreateLocale(DA_FCB* fcb, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  bool acl = req->semtype == DA_SEMRYXOACL;
  x->encoding_cei = req->encoding_cei;
  if (x->encoding_cei == 0) {
    if (!acl) return DA_RC_NOENCODING;
    x->encoding_cei = kAsciiCe;
  }
  memcpy(x->locale, req->locale, sizeof x->locale);
  if (x->locale[0] == '\0') {
    if (!acl) return DA_RC_NOLOCALE;
    memcpy(x->locale, kBlanks, sizeof x->locale);
  }
  if (dagcb->nlstranscode) {
    fcb->encoding = x->encoding_cei;
    memcpy(fcb->locale, x->locale, sizeof fcb->locale);
  } else {
    fcb->encoding = kAsciiCe;
    memcpy(fcb->locale, kBlanks, sizeof fcb->locale);
  }
  return 0;
}

// The codec of a new table (step 7 of the create).
hs_int32_t CreateCodec(DA_FCB* fcb, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_XCEXT* xc = (DA_XCEXT*)calloc(1, sizeof(DA_XCEXT));
  if (!xc) return DA_RC_NOMEM;
  fcb->xcext = xc;
  xc->xcmode = DA_XCM_CREATE;
  bool compress = (req->flags & DA_OF_COMPRESS) != 0;
  bool encrypt = (req->flags & DA_OF_ENCRYPT) != 0;
  daxcname(x->flags & 0xFF, req->diskcomp, x->diskcomp);
  hs_int32_t rc = daldxcb(x->diskcomp, &xc->xcb);
  if (rc != 0) return rc;
  x->semtype = (xc->xcb->xcflags & DA_XC_FIXED) ? DA_SEMXCFBS : DA_SEMXCVBS;
  if (compress && !(xc->xcb->xcflags & DA_XC_COMPRESS)) return DA_RC_NOCOMPRESS;
  if (encrypt && !(xc->xcb->xcflags & DA_XC_ENCRYPT)) return DA_RC_NOENCRYPT;
  if (req->keylen >= 1) {
    xc->keylen = req->keylen;
    memcpy(xc->keybuf, req->encrypt_key, (size_t)req->keylen);
  }
  return 0;
}

hs_int32_t CreateFiles(DA_FCB* fcb, DA_OPNSTR* req) {
  DA_LIBP* lib = fcb->lib;
  bool acl = req->semtype == DA_SEMRYXOACL;
  int32_t n = 0;
  DA_PATHINFO* v = nullptr;
  Paths(lib, acl, DA_NTDSMDF, &n, &v);
  DA_FDSTR fr;
  FdRequest(&fr, n, v, kCreateMdf);
  RequestVector(req, &fr.ds_rv_wr);
  hs_int32_t rc;
  bool unnamed = req->name.len == 0 || req->name.name[0] == ' ';
  if (unnamed) {
    U_SNAME tmp;
    rc = dacrtmdf(DA_NTDSMDF, &fr, &fcb->mdfd, &tmp);
    if (rc < 0) return rc;
    fcb->name = tmp;
    dafcbsetname(fcb, tmp.name, tmp.len);
    req->name = tmp;
  } else {
    rc = dafcbopcomp(DA_NTDSMDF, fcb->iname, fcb->inameLen, &fr, &fcb->mdfd);
    if (rc < 0) return rc;
  }

  int64_t* links = fcb->dshdr.links;
  rc = Append(fcb, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &fcb->hdrOff);
  if (rc == 0) rc = Append(fcb, &fcb->xoe, (int32_t)sizeof fcb->xoe, &links[DA_LINK_XOE]);
  if (rc == 0) rc = Append(fcb, &fcb->sort, (int32_t)sizeof fcb->sort, &links[DA_LINK_SORT]);
  if (rc == 0) rc = Append(fcb, &fcb->owner, (int32_t)sizeof fcb->owner, &links[DA_LINK_OWNER]);
  if (rc == 0) rc = Append(fcb, &fcb->backup, (int32_t)sizeof fcb->backup, &links[DA_LINK_BACKUP]);
  if (rc != 0) return rc;

  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (fcb->xcext) {
    rc = x->semtype == DA_SEMXCFBS ? daifbcb(fcb) : daivbcb(fcb);
    if (rc != 0) return rc;
    if (fcb->xcext->xcb->xcflags & DA_XC_RECORD) {
      DA_XCHEAD* xh = &fcb->xcext->xchdr;
      xh->head.version = DA_XCHEAD_VER;
      xh->head.length = (int32_t)sizeof *xh;
      rc = Append(fcb, xh, (int32_t)sizeof *xh, &links[DA_LINK_XC]);
      if (rc != 0) return rc;
    }
  }

  Paths(lib, acl, DA_NTDSDPF, &n, &v);
  uint32_t flags = kCreateDpf;
  if (x->partsize >= 1) flags |= DA_FD_MANYPART;
  int32_t first = 0;
  if ((req->flags & DA_OF_RANDPATH) && n >= 2) {
    flags |= DA_FD_FIRSTPLACE;
    first = dagetranpath(&lib->pub, n);
  }
  DA_FDSTR dr;
  FdRequest(&dr, n, v, flags);
  RequestVector(req, &dr.ds_rv_wr);
  dr.firstplace = first;
  dr.mdfd = fcb->mdfd;
  rc = dafcbopcomp(DA_NTDSDPF, fcb->iname, fcb->inameLen, &dr, &fcb->dffd);
  if (rc < 0) return rc;
  links[DA_LINK_DPF] = dr.fiboff;

  int64_t off = fcb->hdrOff;
  rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off);
  if (rc != 0) return rc;
  memcpy(fcb->reqvec.dsreqv, req->rv_120.dsreqv, sizeof fcb->reqvec.dsreqv);
  return MakeNlsEnv(fcb);
}

hs_int32_t CreateBlock(DA_FCB* fcb, DA_OPNSTR* req) {
  bool acl = req->semtype == DA_SEMRYXOACL;
  if (req->semtype < 0 || req->semtype >= DA_SEMMAXTYPE) return DA_RC_SEMTYPE;
  if (acl) {
    hs_int32_t rc = MakeAclLock(fcb);
    if (rc != 0) return rc;
  }
  DA_DSFHEAD* h = &fcb->dshdr;
  h->version = DA_DSFHEAD_VER;
  h->length = (int32_t)sizeof *h;
  h->origtime = (int32_t)time(nullptr);
  h->zulver = 7;
  h->flags = acl ? 0 : DA_DSF_NEW;
  h->mdtype = 0;
  for (int64_t& l : h->links) l = -1;

  hs_int32_t rc = CreateRowHeader(fcb, req);
  if (rc == 0) rc = CreateLocale(fcb, req);
  if (rc != 0) return rc;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (req->transfersize >= 1) {
    x->transfersize = req->transfersize;
    x->transferquantum = req->transferquantum;
  }
  fcb->sort.head.version = DA_SINODS_VER;
  fcb->sort.head.length = (int32_t)sizeof fcb->sort;
  memcpy(fcb->sort.sort.collate, kBlanks, sizeof fcb->sort.sort.collate);
  fcb->owner.version = DA_OWNODS_VER;
  fcb->owner.length = (int32_t)sizeof fcb->owner;
  fcb->owner.toklen = DA_TOKENLEN;
  memcpy(fcb->owner.token, req->owner_token, sizeof fcb->owner.token);
  fcb->backup.head.version = DA_BACKUPODS_VER;
  fcb->backup.head.length = (int32_t)sizeof fcb->backup;

  if (req->flags & (DA_OF_COMPRESS | DA_OF_ENCRYPT)) {
    rc = CreateCodec(fcb, req);
    if (rc != 0) return rc;
  }
  if (!acl) x->partsize = req->partsize;
  return CreateFiles(fcb, req);
}

// Reads a linked record when its link is set.
hs_int32_t ReadLinked(DA_FCB* fcb, int32_t link, void* rec, int32_t size) {
  int64_t off = fcb->dshdr.links[link];
  return off == -1 ? 0 : dardods(fcb->mdfd, rec, size, off);
}

}  // namespace

int64_t dafcbfitseg(const DA_XOEHEAD* x, int64_t seg) {
  bool codec = x->semtype == DA_SEMXCVBS || x->semtype == DA_SEMXCFBS;
  // A stored block factor whose multiple of 32 leaves 32 bits rounds nothing.
  if (codec && x->blockfactor > 0 && x->blockfactor <= INT32_MAX / 32) {
    int64_t m = dalcm32(x->blockfactor);
    if (m > 0) {
      seg = seg / m * m;
      if (seg < m) seg = m;
    }
  }
  return seg;
}

namespace {

// Writing-mode updates of the row header (step 8 of the open).
hs_int32_t UpdateRowHeader(DA_FCB* fcb, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (req->who_modified[0] != '\0') memcpy(x->who_modified, req->who_modified, 8);
  if (req->moddate != -1) x->moddate = req->moddate;
  if (req->blockgrow >= 0) x->blockgrow = req->blockgrow;
  if (req->mode == DA_OMUTIL && req->idxsegsize > 0 && x->nindexes == 0 && x->numdelete == 0) {
    int64_t seg = dafcbfitseg(x, req->idxsegsize);
    if (seg != x->idxsegsize && fcb->dshdr.links[DA_LINK_DMP] != -1) {
      // A map left from deletions whose rows were all reused since has
      // only clear bits, in bitmaps of the old segment size: it is
      // dropped, and the next deletion makes a map of the new size.
      fcb->dshdr.links[DA_LINK_DMP] = -1;
      int64_t off = fcb->hdrOff;
      hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, &off);
      if (rc != 0) return rc;
    }
    x->idxsegsize = seg;
  }
  return dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
}

// The codec of an existing table and its open hook (step 10 of the open).
hs_int32_t OpenCodec(DA_FCB* fcb, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_XCEXT* xc = (DA_XCEXT*)calloc(1, sizeof(DA_XCEXT));
  if (!xc) return DA_RC_NOMEM;
  fcb->xcext = xc;
  hs_int32_t rc = daldxcb(x->diskcomp, &xc->xcb);
  if (rc == 0) rc = ReadLinked(fcb, DA_LINK_XC, &xc->xchdr, (int32_t)sizeof xc->xchdr);
  if (rc != 0) return rc;
  if (xc->xchdr.baglen < 0 || xc->xchdr.baglen > DA_XCBAGMAX) return DA_RC_RECLEN;
  bool kept = false;
  if ((req->flags & DA_OF_REQKEY) || !(x->flags & DA_XOE_KEPTKEY)) {
    if (req->keylen >= 1) {
      xc->keylen = req->keylen;
      memcpy(xc->keybuf, req->encrypt_key, (size_t)req->keylen);
    }
  } else {
    rc = daxcunkeep(x->zulpw, x->credate, xc->keybuf);
    if (rc != 0) return rc;
    xc->keylen = DA_XCKEYLEN;
    kept = true;
  }
  bool writing = fcb->mode != DA_OMINPUT;
  int32_t mode = (writing ? DA_XCM_WRITE : DA_XCM_INPUT) | (kept ? DA_XCM_KEPTKEY : 0);
  rc = dafcbhook(fcb, mode);
  if (rc != 0) return rc;
  if (x->semtype == DA_SEMXCVBS) return dalvbcb(fcb);
  if (x->semtype == DA_SEMXCFBS) return dalfbcb(fcb);
  return 0;
}

// The row lengths of row header x agree with each other: a row is as
// long in memory as on the wire (obslen, ioreclen), a block holds whole
// rows, and a plain table stores each row as it is.  One of them changed
// would read every row after the first at the wrong place.
hs_int32_t CheckRowLengths(DA_FCB* fcb, const DA_XOEHEAD* x) {
  if (x->nvar < 1) return 0;
  const char* why = nullptr;
  if (x->obslen < 1 || x->ioreclen != x->obslen)
    why = "its row lengths disagree";
  else if (x->blockfactor > 0 && (int64_t)x->blocksize != (int64_t)x->blockfactor * x->obslen)
    why = "its block size is not a whole number of rows";
  else if (x->semtype == DA_SEMDATA && x->odsreclen != x->obslen)
    why = "its stored row length is not its row length";
  return why ? dadamaged(fcb->iname, fcb->inameLen, why) : 0;
}

// The data file holds the rows the row header counts.  A row stored as it
// is (no codec) takes odsreclen bytes whatever the blocks and partitions
// around it, so numobs rows need at least numobs x odsreclen bytes in the
// file information block's size and in the partition files on disk.  A
// data file cut short is damage found at open, before any row is sent,
// not a read that breaks after some were.  A missing partition keeps its
// own answer (a warning of the partition layer).  The global member of a
// member-list cluster ("#" and the cluster's name) counts the cluster's
// rows for its global index parts and holds none itself.
hs_int32_t CheckRowsHeld(DA_FCB* fcb) {
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (x->numobs < 0) return dadamaged(fcb->iname, fcb->inameLen, "its row count is negative");
  const bool global = fcb->inameLen > 0 && fcb->iname[0] == '#';
  if (x->numobs == 0 || global || x->semtype != DA_SEMDATA ||
      (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) || x->odsreclen <= 0)
    return 0;
  if (x->numobs > INT64_MAX / x->odsreclen)
    return dadamaged(fcb->iname, fcb->inameLen, "its row count exceeds any data file");
  const int64_t need = x->numobs * (int64_t)x->odsreclen;
  DA_FD* fd = fcb->dffd;
  if (*fd->filesize - fd->baseoff < need)
    return dadamaged(fcb->iname, fcb->inameLen,
                     "its data file is shorter than the rows its metadata counts");
  int64_t held = 0;
  hs_int32_t rc = fd->mt.fdcheckrev(fd, 0x1, -1, &held);
  if (rc < 0 || rc == DA_RC_PARTGONE) return 0;
  if (held - fd->baseoff < need)
    return dadamaged(fcb->iname, fcb->inameLen,
                     "its data partitions hold fewer bytes than the rows its metadata counts");
  return 0;
}

// Whether a partition name stored in a FIB (a base name or a full path)
// is a file of the member of lower-case name `name`.
bool OfMember(const char* stored, const char* name, int32_t len) {
  const char* base = strrchr(stored, '/');
  base = base ? base + 1 : stored;
  return strncmp(base, name, (size_t)len) == 0 && base[len] == '.';
}

// The partitions of an open file, and how many of them are named for the
// member.
void CountNamed(DA_FD* fd, const char* name, int32_t len, int32_t* named, int32_t* all) {
  *named = *all = 0;
  DA_FDB* b = dafdp(fd)->fdb;
  if (!b) return;
  dapcbrd(b);
  if (b->fib) {
    for (int32_t i = 0; i < b->fib->numpde; i++, (*all)++)
      if (OfMember(dapdenm(b->fib, i), name, len)) (*named)++;
  }
  dapcbun(b);
}

// The metadata file is the member's own.  It names its own partitions and
// those of the data file: a metadata file copied or moved under another
// member's name would serve that other table's rows.  A rename renames
// the data file first and the metadata file last, and stores each FIB
// after its files: cut short, it leaves the metadata file's FIB naming the
// old member until that FIB is stored, and the data file's naming the new
// one once it is renamed, so under either name one of the two names the
// member opened.  Only when neither does is the file another table's.
hs_int32_t CheckOwnFiles(DA_FCB* fcb) {
  if (!fcb->mdfd || !fcb->dffd || fcb->inameLen < 1) return 0;
  int32_t mnamed, mall, dnamed, dall;
  CountNamed(fcb->mdfd, fcb->iname, fcb->inameLen, &mnamed, &mall);
  CountNamed(fcb->dffd, fcb->iname, fcb->inameLen, &dnamed, &dall);
  if (mall == 0 || dall == 0 || mnamed > 0 || dnamed > 0) return 0;
  return dadamaged(fcb->iname, fcb->inameLen, "its metadata and data files name another table");
}

hs_int32_t OpenBlock(DA_FCB* fcb, DA_OPNSTR* req, bool* dynlocked) {
  DA_LIBP* lib = fcb->lib;
  bool writing = req->mode != DA_OMINPUT;
  bool dynamic = (req->flags & DA_OF_DYNAMIC) != 0;
  hs_int32_t warn = 0;
  uint32_t flags = writing ? kOpenWrite : kOpenRead;
  if (req->flags & DA_OF_OLDNAMES) flags |= DA_FD_OLDFMT;
  int32_t n = 0;
  DA_PATHINFO* v = nullptr;
  Paths(lib, req->semtype == DA_SEMRYXOACL, DA_NTDSMDF, &n, &v);
  if (req->semtype != DA_SEMRYXOACL) flags |= DA_FD_SHARE;
  if (dynamic) {
    hs_int32_t rc = dalkdyn(req->lcb, writing ? DA_SHRUPDATE : DA_SHRREAD);
    if (rc != 0) return rc;
    *dynlocked = true;
  }
  DA_FDSTR fr;
  FdRequest(&fr, n, v, flags);
  hs_int32_t rc = dafcbopcomp(DA_NTDSMDF, fcb->iname, fcb->inameLen, &fr, &fcb->mdfd);
  if (rc < 0) return rc;
  if (rc > 0) warn = rc;

  memcpy(fcb->reqvec.dsreqv, fr.ds_rv_wr.reqvec.dsreqv, sizeof fcb->reqvec.dsreqv);
  fcb->hdrOff = fcb->mdfd->baseoff;
  for (int64_t& l : fcb->dshdr.links) l = -1;
  rc = dardods(fcb->mdfd, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, fcb->hdrOff);
  if (rc != 0) return rc;
  if (((uint32_t)fcb->dshdr.version >> 16) > DA_DSF_MAXMAJOR) return DA_RC_BADVER;

  DA_XOEHEAD* x = &fcb->xoe.xoe;
  rc = dardxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
  if (rc != 0) return rc;
  if (x->semtype < 0 || x->semtype >= DA_SEMMAXTYPE) return DA_RC_SEMTYPE;

  if (dagcb->nlstranscode) {
    fcb->encoding = x->encoding_cei;
    if (fcb->encoding == 0) fcb->encoding = x->encoding_cei = kAsciiCe;
    if (x->locale[0] == '\0') memcpy(x->locale, kBlanks, sizeof x->locale);
    memcpy(fcb->locale, x->locale, sizeof fcb->locale);
  } else {
    fcb->encoding = kAsciiCe;
    memcpy(fcb->locale, kBlanks, sizeof fcb->locale);
  }
  rc = MakeNlsEnv(fcb);
  if (rc != 0) return rc;

  bool acl = x->semtype == DA_SEMRYXOACL;
  if (acl) {
    if (req->semtype != DA_SEMRYXOACL) return DA_RC_NOTACL;
    rc = MakeAclLock(fcb);
    if (rc != 0) return rc;
  }
  rc = ReadLinked(fcb, DA_LINK_SORT, &fcb->sort, (int32_t)sizeof fcb->sort);
  if (rc == 0) rc = ReadLinked(fcb, DA_LINK_OWNER, &fcb->owner, (int32_t)sizeof fcb->owner);
  if (rc == 0 && writing) rc = UpdateRowHeader(fcb, req);
  if (rc == 0) rc = dafcbckxoe(fcb, x);
  if (rc == 0 && x->nvar >= 1) rc = daldv7ns(fcb);
  if (rc == 0 && (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT))) rc = OpenCodec(fcb, req);
  if (rc != 0) return rc;

  int64_t dpf = fcb->dshdr.links[DA_LINK_DPF];
  if (dpf <= 0) return DA_RC_ASSERT;
  uint32_t dflags = writing ? kOpenWrite : kOpenRead;
  if (dagcb->dpfdirectio) dflags |= DA_FD_DIRECT;
  Paths(lib, acl, DA_NTDSDPF, &n, &v);
  DA_FDSTR dr;
  FdRequest(&dr, n, v, dflags);
  dr.mdfd = fcb->mdfd;
  dr.fiboff = dpf;
  rc = dafdopn(&dr, &fcb->dffd);
  if (rc == DA_RC_NOTFOUND) return DA_RC_NODATA;
  if (rc < 0) return rc;
  if (rc > 0) warn = rc;
  if (fcb->dffd->revision != fcb->mdfd->revision) warn = DA_RC_REVDIFF;
  rc = CheckOwnFiles(fcb);
  if (rc == 0) rc = CheckRowsHeld(fcb);
  if (rc != 0) return rc;

  if (x->nindexes > 0) {
    rc = daldidx(fcb);
    if (rc != 0) return rc;
  }
  if (fcb->dshdr.links[DA_LINK_DMP] != -1) {
    rc = acl ? daldamp(fcb, req->timeout) : dalddmp(fcb);
    if (rc != 0) return rc;
  }
  rc = ReadLinked(fcb, DA_LINK_BACKUP, &fcb->backup, (int32_t)sizeof fcb->backup);
  if (rc != 0) return rc;
  if (x->nindexes > 0) {
    rc = dackidx(fcb);
    if (rc < 0) return rc;
    if (rc > 0 && warn == 0) warn = rc;
  }
  return warn;
}

// Every open of the library that uses the block loses it and gets the
// operations of an invalidated open, which can only be closed.
void InvalidateOpens(DA_FCB* fcb) {
  DA_LIBP* lib = fcb->lib;
  for (DA_LIST* l = lib->fids.next; l != &lib->fids; l = l->next) {
    DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(l);
    if (fp->pub.head.mt.closefid != darclos || fp->fcb != fcb) continue;  // not a plain open of it
    fp->fcb = nullptr;
    if (dagcb) fp->pub.head.mt = dagcb->fidmt_f;
  }
}

}  // namespace

hs_int32_t dafcbckxoe(DA_FCB* fcb, const DA_XOEHEAD* x) {
  // A negative count of columns, indexes or rows is no table (the columns
  // would be taken for none, the open's reply would announce a count it
  // cannot hold).
  const char* why = x->nvar < 0        ? "its count of columns is negative"
                    : x->nindexes < 0  ? "its count of indexes is negative"
                    : x->numobs < 0    ? "its row count is negative"
                    : x->numdelete < 0 ? "its count of deleted rows is negative"
                                       : nullptr;
  if (why) return dadamaged(fcb->iname, fcb->inameLen, why);
  return CheckRowLengths(fcb, x);
}

hs_int32_t dafcbopcomp(int32_t kind, const char* name, int32_t len, DA_FDSTR* r, DA_FD** out) {
  char comp[DA_NAMEMAX + 1];
  int32_t clen = dadsnam(kind, name, len, nullptr, 0, comp);
  if (clen < 0) return DA_RC_ASSERT;
  r->name = comp;
  r->namelen = clen;
  hs_int32_t rc = dafdopn(r, out);
  r->name = nullptr;
  r->namelen = 0;
  return rc;
}

hs_int32_t dacrxoe(DA_XOEODS* r, const DA_OPNSTR* req) {
  DA_XOEHEAD* x = &r->xoe;
  r->head.version = DA_XOEODS_VER;
  r->head.length = (int32_t)sizeof *r;
  int16_t llen = req->label.len;
  if (llen < 0 || llen > (int16_t)sizeof x->label.text) return DA_RC_INVALID;
  x->label.len = llen;
  memcpy(x->label.text, req->label.text, (size_t)llen);
  x->sysid = req->sysid;
  x->dsorg = req->dsorg;
  x->idxsegsize = req->idxsegsize;
  memcpy(x->dstype, req->dstype, sizeof x->dstype);
  memcpy(x->who_created, req->who_created, sizeof x->who_created);
  memcpy(x->who_modified, req->who_created, sizeof x->who_modified);
  x->credate = req->credate;
  x->moddate = req->moddate;
  x->semtype = req->semtype;
  memcpy(x->lang, req->lang, sizeof x->lang);
  x->ltype = req->ltype;
  memcpy(x->ds_version, req->ds_version, sizeof x->ds_version);
  memcpy(x->ds_version_comp, req->ds_version_comp, sizeof x->ds_version_comp);
  memcpy(x->client_sysname, req->client_sysname, sizeof x->client_sysname);
  memcpy(x->server_sysname, req->server_sysname, sizeof x->server_sysname);
  if (req->blockgrow >= 1) x->blockgrow = req->blockgrow;
  return 0;
}

void dafcbsetname(DA_FCB* fcb, const char* name, int32_t len) {
  if (len < 0) len = 0;
  if (len > DA_INAMEMAX) len = DA_INAMEMAX;
  for (int32_t i = 0; i < len; i++) fcb->iname[i] = (char)tolower((unsigned char)name[i]);
  fcb->iname[len] = '\0';
  fcb->inameLen = len;
}

// Makes shareLock and dynupdLock when they are not made yet.
static void dafcbdynlocks(DA_FCB* fcb) {
  if (!(fcb->locks & DA_FCBL_SHARE)) {
    pthread_rwlock_init(&fcb->shareLock, nullptr);
    fcb->locks |= DA_FCBL_SHARE;
  }
  if (!(fcb->locks & DA_FCBL_DYNUPD)) {
    pthread_mutex_init(&fcb->dynupdLock, nullptr);
    fcb->locks |= DA_FCBL_DYNUPD;
  }
}

hs_int32_t dafcbhook(DA_FCB* fcb, int32_t mode) {
  DA_XCEXT* xc = fcb->xcext;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  xc->xcmode = mode;
  int baglen = xc->xchdr.baglen;
  void* thdl = nullptr;
  int iomax = 0;
  int r = xc->xcb->mt.open_hook(xc->xcb->xchdl, fcb->lib->pub.lib.path, fcb->iname, mode, x->credate,
                                xc->keylen, xc->keybuf, &baglen, xc->xchdr.bagbuf, x->blocksize,
                                &iomax, &thdl);
  if (r != 0) {
    if (mode & DA_XCM_CREATE) return DA_RC_XCOPEN;
    return r == -2 ? DA_RC_BADKEY : DA_RC_XCOPEN;
  }
  if (baglen < 0 || baglen > DA_XCBAGMAX) baglen = 0;
  xc->xchdr.baglen = baglen;
  xc->xcthdl = thdl;
  xc->iomaxbuf = iomax;
  xc->hooked = 1;
  return 0;
}

extern "C" {

hs_int32_t dacrfcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out) {
  if (!lib || !req || !out) return DA_RC_INVALID;
  *out = nullptr;
  if (!dagcb) return DA_ASSERT();
  if (!ValidRequest(req)) return DA_RC_INVALID;
  DA_FCB* fcb = nullptr;
  hs_int32_t rc = FcbAlloc(lib, req, &fcb);
  if (rc != 0) return rc;
  rc = CreateBlock(fcb, req);
  if (rc != 0) {
    dafrfcb(fcb, DA_FR_ABANDON);
    return rc;
  }
  *out = fcb;
  return 0;
}

hs_int32_t daopfcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out) {
  if (!lib || !req || !out) return DA_RC_INVALID;
  *out = nullptr;
  if (!dagcb) return DA_ASSERT();
  if (!ValidRequest(req) || req->name.len < 1) return DA_RC_INVALID;
  DA_FCB* fcb = nullptr;
  hs_int32_t rc = FcbAlloc(lib, req, &fcb);
  if (rc != 0) return rc;
  bool dynlocked = false;
  rc = OpenBlock(fcb, req, &dynlocked);
  if (dynlocked) dalkdyn(req->lcb, DA_SHRCLEAR);
  if (rc < 0) {
    dafrfcb(fcb, DA_FR_ABANDON);
    return rc;
  }
  *out = fcb;
  return rc;
}

hs_int32_t dalufcb(DA_LIBP* lib, DA_OPNSTR* req, DA_FCB** out) {
  if (!lib || !req || !out) return DA_RC_INVALID;
  *out = nullptr;
  for (DA_LIST* l = lib->fcbs.next; l != &lib->fcbs; l = l->next) {
    DA_FCB* fcb = reinterpret_cast<DA_FCB*>(l);
    if (fcb->name.len == req->name.len &&
        memcmp(fcb->name.name, req->name.name, (size_t)req->name.len) == 0) {
      *out = fcb;
      return 0;
    }
  }
  return DA_RC_NOTFOUND;
}

hs_int32_t darofcb(DA_FCB* fcb, DA_OPNSTR* req) {
  if (!fcb || !req || req->mode < DA_OMINPUT || req->mode > DA_OMUTIL) return DA_RC_INVALID;
  if (fcb->mode == req->mode) return 0;
  if (fcb->mode != DA_OMINPUT && fcb->refCount > 1) return 0;
  DA_FDROB rob = {req->mode != DA_OMINPUT ? (uint32_t)DA_FD_RDWR : (uint32_t)DA_FD_RDONLY, 0};
  hs_int32_t rc = fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDREOPEN, &rob);
  if (rc == 0 && fcb->mdfd->p_req_vec)
    memcpy(req->rv_120.dsreqv, fcb->mdfd->p_req_vec->dsreqv, sizeof req->rv_120.dsreqv);
  if (rc == 0 && fcb->dffd) {
    rob.ownpid = 0;
    rc = fcb->dffd->mt.fdcntl(fcb->dffd, DA_FDREOPEN, &rob);
  }
  if (rc == 0) rc = daidxreopen(fcb, &rob);
  if (rc == DA_RC_UNUSABLE) {
    InvalidateOpens(fcb);
    fcb->refCount = 1;
    dafrfcb(fcb, DA_FR_ABANDON);
    return rc;
  }
  if (rc != 0) return rc;
  if (req->flags & DA_OF_DYNAMIC) dafcbdynlocks(fcb);
  fcb->mode = req->mode;
  fcb->oflags = req->flags;
  return 0;
}

}  // extern "C"
