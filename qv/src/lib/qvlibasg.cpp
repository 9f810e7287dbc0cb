// The assign (request 0) and deassign (request 1) of a library: the
// decoding of the assign body, the library handle (qvyhelasg), its path
// texts (MakePath), the access-control entries of the assign, the reply
// with the free space, and the asynchronous assign on a second connection.
//
// Every length of the assign body is checked against the bytes received
// before it is used; a body that runs past its end is refused with
// 0x80000220 before anything is made.  The connection's piece size
// (bufsize) is kept within QV_BUFSIZE_MIN..QV_BUFSIZE_MAX.  The library's
// owner is the one its own path file records; the request's owner is used
// only to create a library.  The connection's operating-system user stays
// the one the parent reported: the client's claim in the request is not
// taken over.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "dauio.h"
#include "hs.h"
#include "op.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "rl.h"
#include "qvtrace.h"
#include "xh.h"
#include "zstr.h"

namespace {
constexpr int32_t kRcTempMade = 0x204;
constexpr int32_t kRcAclWarn = 0x301;
constexpr int32_t kRcBadPaths = 0x302;
constexpr int32_t kRcAclPersist = 0x306;
constexpr int32_t kRcNoWrite = 0x30c;
constexpr int32_t kRcWpRecord = 0x398;
constexpr int32_t kRcWpSet = 0x399;
constexpr int32_t kRcWpInvalid = 0x39a;
constexpr int32_t kWorkBuf = 1024;
constexpr int32_t kReplyFixed = 108;

// ------------------------------------------------------------ decoding
struct Cursor {
  const char* p;
  int32_t left;
};

bool Take(Cursor* c, void* out, int32_t n) {
  if (n < 0 || n > c->left) return false;
  memcpy(out, c->p, (size_t)n);
  c->p += n;
  c->left -= n;
  return true;
}

bool Int(Cursor* c, int32_t* v) {
  unsigned char b[4];
  if (!Take(c, b, 4)) return false;
  *v = (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
  return true;
}

// A counted text: its length, checked on its own against what is left.
bool Text(Cursor* c, int32_t* len, const char** text) {
  if (!Int(c, len)) return false;
  if (*len < 0 || *len > c->left) return false;
  *text = *len > 0 ? c->p : nullptr;
  c->p += *len;
  c->left -= *len;
  return true;
}

// Decodes the body (protocol level 12: every field present).
bool DecodeAssign(const char* body, int32_t len, DS_YHELASG* r) {
  Cursor c = {body, len};
  return Take(&c, r->libname, 8) && Text(&c, &r->physlen, &r->phys) && Text(&c, &r->indxlen, &r->indxpath) &&
         Text(&c, &r->datalen, &r->datapath) && Text(&c, &r->metalen, &r->metapath) && Int(&c, &r->bufsize) &&
         Int(&c, &r->create) && Int(&c, &r->acldef) && Text(&c, &r->acllen, &r->acllist) &&
         Text(&c, &r->aclresl, &r->aclres) && Take(&c, r->owner, 8) && Int(&c, &r->async) &&
         Int(&c, &r->backup) && Take(&c, r->user, 8) && Int(&c, &r->flag) && Take(&c, r->domain, 32) &&
         Int(&c, &r->fmtlib) && Int(&c, &r->encoding_cei) && Take(&c, r->locale, 32) &&
         Text(&c, &r->workpathl, &r->workpath);
}

// ------------------------------------------------------------ encoding
struct Out {
  char* p;
};

void PutBE32(Out* o, int32_t v) {
  uint32_t u = (uint32_t)v;
  o->p[0] = (char)(u >> 24);
  o->p[1] = (char)(u >> 16);
  o->p[2] = (char)(u >> 8);
  o->p[3] = (char)u;
  o->p += 4;
}

void PutBytes(Out* o, const void* b, int32_t n) {
  if (n > 0) memcpy(o->p, b, (size_t)n);
  o->p += n > 0 ? n : 0;
}

void PutText(Out* o, int32_t n, const char* t) {
  PutBE32(o, n);
  PutBytes(o, t, n);
}

void PutBEDouble(Out* o, double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  for (int i = 7; i >= 0; --i) *o->p++ = (char)(u >> (i * 8));
}

void PutHeader(char* out, int32_t id, int32_t len, int32_t rc) {
  DS_HDR_REPLY h;
  h.id = id;
  h.len = len;
  memcpy(h.type, "RPLY", 4);
  h.rcode = qvrcode(rc);
  h.rclass = qvrclass(rc);
  memcpy(out, &h, sizeof h);
}

bool AllBytes(const char* p, int n, char b) {
  for (int i = 0; i < n; ++i)
    if (p[i] != b) return false;
  return true;
}

// Unlinks the library from its connection's list under the list lock, so
// that it can be released without that lock (qvgcb.h: QVDMEMLOCK is never
// taken under a yhelock).  The caller holds the lock.
void Detach(QVDGCB* gcb, QV_YHEHDL* yhe) {
  if (yhe->list.next == &yhe->list) return;
  hslunlink(&yhe->list);
  if (gcb->numyhe > 0) --gcb->numyhe;
}

// Whether the library directory does not exist yet (the assign creates it).
bool NewDirectory(const char* path, int32_t len) {
  char p[kWorkBuf];
  if (len < 1 || len >= kWorkBuf) return false;
  memcpy(p, path, (size_t)len);
  p[len] = '\0';
  struct stat sb;
  return dastatf(p, &sb) == (int32_t)0x80000225;
}

// The temporary path buffer of a handle made for a temporary library.
char* TempBuffer(QV_YHEHDL* yhe) { return reinterpret_cast<char*>(yhe + 1) + kWorkBuf; }

// Checks the rights of the connection on the library: 0, or QV_RC_NOLIBREAD;
// *warn becomes kRcNoWrite without WRITE.
int32_t LibraryRights(QVDGCB* gcb, QV_YHEHDL* yhe, const PSTOKEN* owner, bool owned, int32_t* warn) {
  char resid[AC_MAXRESID + 1];
  U_SNAME lib = QVDLIBRES;
  acmmres(&lib, "DATA    ", resid);
  uint32_t rights = 15;
  int32_t aclrc = AC_RC_NOENTRY;
  bool notowner = owned && !(gcb->special & 0x4) && !qvcmput(&gcb->user_token, owner);
  if (notowner) aclrc = qvrsgtp(yhe, &gcb->user_token, owner, 1, resid, &rights);
  qvaudit(yhe, resid, &gcb->user_token, owner, 0, 0, aclrc, 1, rights);
  if (!(rights & 0x1)) return QV_RC_NOLIBREAD;
  if (!(rights & 0x2)) *warn = kRcNoWrite;
  return 0;
}

// The access-control entries of the request (step 8): 0, or the warning
// with its auxiliary status.
int32_t RecordAcl(QVDGCB* gcb, QV_YHEHDL* yhe, const DS_YHELASG* req, int32_t* auxrc) {
  QV_ACLPB pb;
  pb.acl = yhe->acl;
  pb.dsowner = &gcb->user_token;
  pb.dsuser = &gcb->user_token;
  pb.numres = req->aclresl / 32;
  pb.resources = req->aclres;
  pb.cflags = 0x10000;
  if (!(yhe->flags & QV_YHE_OWNED)) {
    for (int32_t i = 0; i < pb.numres; ++i) {
      const char* name = req->aclres + (size_t)i * 32;
      int n = zstrip(name, 32);
      if (n == QVDLIBRES.len && memcmp(name, QVDLIBRES.name, (size_t)n) == 0) {
        *auxrc = QV_RC_RESERVED;
        return kRcAclWarn;
      }
    }
  }
  char lib[9];
  memcpy(lib, yhe->libname, 8);
  lib[zstrip(lib, 8)] = '\0';
  for (int32_t i = 0; i < pb.numres; ++i) {
    U_SNAME mem;
    memset(&mem, 0, sizeof mem);
    const char* name = req->aclres + (size_t)i * 32;
    mem.len = (int16_t)zstrip(name, 32);
    memcpy(mem.name, name, (size_t)mem.len);
    char resid[AC_MAXRESID + 1];
    acmmres(&mem, "DATA    ", resid);
    int32_t rc = acrsapd(yhe->acl, &gcb->user_token, &gcb->user_token, 1, resid,
                         (uint32_t)req->acldef | 0x10000u, 0);
    if (rc != 0) {
      hsprint("ACL universal update failed: Lib=%s Reason=%s\n", lib, hsstrer(rc));
      *auxrc = rc;
      return rc == (int32_t)0x80000003 ? kRcAclPersist : kRcAclWarn;
    }
  }
  if (req->acllen != 0) {
    int32_t rc = qvpracl(req->acllist, req->acllen, qvupacl, &pb);
    if (rc != 0) {
      hsprint("ACLLIST update failed: Lib=%s Reason=%s\n", lib, hsstrer(rc));
      *auxrc = rc;
      return rc == (int32_t)0x80000003 ? kRcAclPersist : kRcAclWarn;
    }
  }
  return 0;
}

// The free space of the library directory and of its metadata, data and
// index paths, each file system once, in KiB.
double FreeKiB(const DA_LIB* lp) {
  int32_t maxfs = 1 + lp->nummeta + lp->numdata + lp->numidx;
  uint64_t* fsids = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * (size_t)maxfs));
  if (!fsids) return 0.0;
  int32_t nfs = 0;
  double bytes = 0.0;
  qvadufs(1, &lp->lib, &nfs, fsids, maxfs, &bytes);
  qvadufs(lp->nummeta, lp->meta, &nfs, fsids, maxfs, &bytes);
  qvadufs(lp->numdata, lp->data, &nfs, fsids, maxfs, &bytes);
  qvadufs(lp->numidx, lp->idx, &nfs, fsids, maxfs, &bytes);
  free(fsids);
  return (bytes + 1023.0) / 1024.0;
}

// The 0x302 text: the words of the flags that are set, the last comma
// removed.
int PathWarning(int32_t flags, char* buf, size_t size) {
  char words[64] = "";
  if (flags & QV_YHE_BADMETA) strcat(words, "METAPATH,");
  if (flags & QV_YHE_BADDATA) strcat(words, "DATAPATH,");
  if (flags & QV_YHE_BADIDX) strcat(words, "INDEXPATH,");
  if (flags & QV_YHE_BADWORK) strcat(words, "WORKPATH,");
  size_t n = strlen(words);
  if (n > 0) words[n - 1] = '\0';
  int len = hssprrc(buf, size, kRcBadPaths, words);
  if (len < 0) len = 0;
  if ((size_t)len >= size) len = (int)size - 1;
  return len;
}

// Builds and sends the assign reply on `conn` (rc the reply's status);
// 0 or 0x8000034c.
int32_t SendAssignReply(QVDGCB* conn, QVDGCB* wg, QV_YHEHDL* yhe, int32_t rc, int32_t auxrc) {
  char pathmsg[512];
  char* msg = nullptr;
  int32_t msglen = 0;
  if (rc > 0) {
    msglen = qvmkerr(&msg, rc, auxrc);
  } else if (yhe->flags & (QV_YHE_BADMETA | QV_YHE_BADDATA | QV_YHE_BADIDX | QV_YHE_BADWORK)) {
    rc = kRcBadPaths;
    msglen = PathWarning(yhe->flags, pathmsg, sizeof pathmsg) + 1;
    msg = pathmsg;
  }
  const DA_LIB* lp = yhe->lib;
  int64_t total = (int64_t)kReplyFixed + msglen + lp->lib.pathlen + yhe->metalen + yhe->idxlen + yhe->datalen;
  if (total > INT32_MAX) return QV_RC_NOMEM;
  if (conn->outsize < total) {
    int32_t grc = qvrealc((int)total, &conn->outbuf, &conn->outsize);
    if (grc != 0) return grc;
  }
  PutHeader(conn->outbuf, 0, (int32_t)total, rc);
  Out o = {conn->outbuf + sizeof(DS_HDR_REPLY)};
  PutText(&o, msglen, msg);
  PutBE32(&o, yhe->objid);
  PutText(&o, lp->lib.pathlen, lp->lib.path);
  PutText(&o, yhe->metalen, yhe->metapath);
  PutText(&o, yhe->idxlen, yhe->idxpath);
  PutText(&o, yhe->datalen, yhe->datapath);
  PutBEDouble(&o, FreeKiB(lp));
  PutBE32(&o, lp->perm);
  PutBE32(&o, 0);
  PutBE32(&o, (int32_t)getpid());
  PutBE32(&o, (int32_t)sizeof(PSTOKEN));
  PutBytes(&o, wg->user_token.tok, (int32_t)sizeof(PSTOKEN));
  PutBE32(&o, wg != conn ? wg->master->asyncport : 0);
  PutBE32(&o, QVDRECORD ? (int32_t)wg->zultid : 0);
  PutBE32(&o, QVDRECORD ? wg->oportno : 0);
  HS_ASSERT(o.p - conn->outbuf == total);
  qvsend(conn, conn->outbuf, (int)total);
  return 0;
}

// Releases the handle made by a failed assign: detached under the list
// lock (held by the caller), released without it, the lock taken again.
void DropUnderLock(QVDGCB* gcb, QV_YHEHDL* yhe) {
  Detach(gcb, yhe);
  pthread_mutex_unlock(&gcb->yhelock);
  qvfryhe(yhe);
  pthread_mutex_lock(&gcb->yhelock);
}

// Whether another library of the connection with yhe's name made the
// libref of that name (the caller holds the list lock).
bool NameHasLibref(QVDGCB* gcb, const QV_YHEHDL* yhe) {
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    auto* o = reinterpret_cast<QV_YHEHDL*>(l);
    if (o != yhe && (o->flags & QV_YHE_LIBREF) && memcmp(o->libname, yhe->libname, 8) == 0) return true;
  }
  return false;
}

// The libref of an assigned library on the request thread: the thread's
// other layers (an SQL statement's tables, LIB.TABLE) find libraries by
// libref, through the server's table engine, not in the connection's
// list.  A libref of that name that the thread holds for something else
// (an SQL connection's own) is left alone, and so is a library whose
// metadata, index or data live on paths of their own (the engine assigns
// a library by its one path).  A failure leaves the assign as it is and
// is logged: the table requests do not need the libref.
void MakeLibref(QVDGCB* gcb, QV_YHEHDL* yhe, const DS_YHELASG* req) {
  if (req->metalen > 0 || req->indxlen > 0 || req->datalen > 0) return;
  const char* phys = (yhe->flags & QV_YHE_TEMP) ? yhe->temppath : req->phys;
  int32_t physl = (yhe->flags & QV_YHE_TEMP) ? yhe->temppath_l : req->physlen;
  char name[9];
  memcpy(name, yhe->libname, 8);
  name[8] = '\0';
  pthread_mutex_lock(&gcb->yhelock);
  bool ours = NameHasLibref(gcb, yhe);
  pthread_mutex_unlock(&gcb->yhelock);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, name, 8);
  if (!ours && xhlinfo(&info) == 0) {
    hsprint("qvhelas: the libref %.8s is taken on this connection: SQL statements do not reach library %.8s\n",
            name, name);
    return;
  }
  int32_t rc = xhlasgn(name, "ZAVADIZ ", phys, physl, 0, nullptr);
  // A libref replaced or lost is no longer the other library's.
  qvlibreftaken(gcb, name);
  if (rc == 0) {
    pthread_mutex_lock(&gcb->yhelock);
    yhe->flags |= QV_YHE_LIBREF;
    pthread_mutex_unlock(&gcb->yhelock);
  } else {
    hsprint("qvhelas: the libref of library %.8s was not made, SQL statements do not reach it: Reason=%s\n", name,
            hsstrer(rc));
  }
}

// Whether the library's directory and the directories of its path lists
// may be used (qvconfine): 0 or the refusal.
int32_t ConfinePaths(const DS_YHELASG* req) {
  if (req->physlen > 0 && req->phys) {
    int32_t rc = qvconfine(req->phys, req->physlen);
    if (rc != 0) return rc;
  }
  const struct {
    int32_t len;
    const char* text;
  } lists[] = {{req->indxlen, req->indxpath}, {req->datalen, req->datapath}, {req->metalen, req->metapath}};
  for (const auto& l : lists) {
    if (l.len <= 0 || !l.text) continue;
    int32_t count = 0;
    DA_PATHINFO* vec = nullptr;
    int32_t rc = daparsp(l.len, l.text, 0, &count, &vec);
    for (int32_t i = 0; rc >= 0 && i < count; ++i) rc = qvconfine(vec[i].path, vec[i].pathlen);
    dafrepv(count, vec);
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t MakePath(int32_t count, const DA_PATHINFO* paths, char** text, int32_t* pstat) {
  *text = nullptr;
  int64_t len = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (paths[i].status != 0) *pstat = paths[i].status;
    len += (int64_t)(paths[i].pathlen > 0 ? paths[i].pathlen : 0) + 2 + (i > 0 ? 1 : 0);
  }
  if (len > INT32_MAX - 1) return -1;
  char* t = static_cast<char*>(malloc((size_t)len + 1));
  if (!t) return -1;
  char* p = t;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) *p++ = ' ';
    *p++ = '\'';
    int32_t n = paths[i].pathlen > 0 ? paths[i].pathlen : 0;
    if (n > 0) memcpy(p, paths[i].path, (size_t)n);
    p += n;
    *p++ = '\'';
  }
  *p = '\0';
  *text = t;
  return (int32_t)len;
}

int32_t qvyhelasg(QVDGCB* gcb, DS_YHELASG* req, QV_YHEHDL** newyhe) {
  *newyhe = nullptr;
  int32_t crc = ConfinePaths(req);
  if (crc != 0) return crc;
  bool temp = (req->flag & QV_ASG_TEMP) != 0;
  size_t size = sizeof(QV_YHEHDL) + (size_t)kWorkBuf + (temp ? (size_t)kWorkBuf : 0);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(calloc(1, size));
  if (!yhe) return QV_RC_NOMEM;
  hslinit(&yhe->list);
  int32_t rc = osmadd(gcb->osm, yhe, QV_OSM_YHE, &yhe->objid);
  if (rc != 0) {
    free(yhe);
    return rc;
  }
  pthread_mutex_lock(&gcb->yhelock);
  ++gcb->numyhe;
  hslinstail(&gcb->yhelist, &yhe->list);
  yhe->gcb = gcb;
  pthread_mutex_init(&yhe->yoelock, nullptr);
  pthread_mutex_init(&yhe->ycelock, nullptr);
  hslinit(&yhe->yoelist);
  hslinit(&yhe->ycelist);
  hslinit(&yhe->ydelist);
  memcpy(yhe->libname, req->libname, 8);

  if (req->backup) yhe->flags |= QV_YHE_BACKUP;
  if ((req->flag & QV_ASG_ACLINHERIT) || gcb->libaclinherit) yhe->flags |= QV_YHE_ACLINHERIT;
  if (req->flag & QV_ASG_TPWARN) yhe->flags |= QV_YHE_TPWARN;

  yhe->workpathopt = reinterpret_cast<char*>(yhe + 1);
  int32_t wl = 0;
  if (gcb->shmoptr && opgetop(gcb->shmoptr, "WORKPATH", yhe->workpathopt, &wl, kWorkBuf - 1) == 0 && wl > 0 &&
      wl < kWorkBuf)
    yhe->workpathopt_l = wl;
  else
    yhe->workpathopt_l = 0;
  yhe->workpathopt[yhe->workpathopt_l] = '\0';

  int32_t warn = 0;
  QVDGCB* master = gcb->master ? gcb->master : gcb;
  if (req->async && master->asyncfd < 0) {
    int fd = -1, port = 0;
    rc = qvinsoc(master, &fd, &port);
    if (rc != 0) {
      hsprint("Unable to open listen port for async LIBNAME connection\n");
      DropUnderLock(gcb, yhe);
      pthread_mutex_unlock(&gcb->yhelock);
      return rc;
    }
    master->asyncfd = fd;
    master->asyncport = port;
  }

  DA_LIBSTR ls;
  memset(&ls, 0, sizeof ls);
  memcpy(ls.name, req->libname, 8);
  ls.liblen = req->physlen;
  ls.libpath = req->phys;
  ls.metalen = req->metalen;
  ls.metapaths = req->metapath;
  ls.pm_idx = DA_PMODLINEAR;
  ls.idxlen = req->indxlen;
  ls.idxpaths = req->indxpath;
  ls.pm_data = DA_PMODLINEAR;
  ls.datalen = req->datalen;
  ls.datapaths = req->datapath;
  ls.worklen = yhe->workpathopt_l;
  ls.workpaths = yhe->workpathopt_l > 0 ? yhe->workpathopt : nullptr;
  ls.create = req->create;

  if (temp) {
    yhe->temppath = TempBuffer(yhe);
    int32_t tl = 0;
    int32_t seq = QVDLIBSEQNO.fetch_add(1) + 1;
    rc = damktmpdir(req->phys, req->physlen, seq, yhe->temppath, &tl);
    if (rc < 0) {
      DropUnderLock(gcb, yhe);
      pthread_mutex_unlock(&gcb->yhelock);
      return rc;
    }
    yhe->temppath_l = tl;
    ls.liblen = tl;
    ls.libpath = yhe->temppath;
    yhe->flags |= QV_YHE_TEMP;
    warn = kRcTempMade;
  }
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 0, req);

  // The client's owner is recorded only with a library it creates; an
  // existing library keeps the owner of its path file (table storage).
  PSTOKEN reqowner;
  memset(&reqowner, 0, sizeof reqowner);
  if (!AllBytes(req->owner, 8, '\0') && req->create && NewDirectory(ls.libpath, ls.liblen)) {
    char user[9];
    memcpy(user, req->owner, 8);
    user[8] = '\0';
    if (acupncr(user, QVDLIBRES.name, &reqowner) == 0) {
      memcpy(ls.owner_token, reqowner.tok, sizeof reqowner.tok);
      ls.flags |= DA_LSF_OWNER;
    }
  }

  // The record-level server shares one library per directory between its
  // clients (rl.h).
  rc = QVDRECORD ? rlgtlib(&ls, &yhe->lib) : dagtlib(&ls, &yhe->lib);
  if (rc < 0) {
    yhe->lib = nullptr;
    DropUnderLock(gcb, yhe);
    pthread_mutex_unlock(&gcb->yhelock);
    return rc;
  }
  if (rc > 0) warn = rc;

  PSTOKEN owner;
  memset(&owner, 0, sizeof owner);
  if (yhe->lib->owninfo) memcpy(owner.tok, yhe->lib->owninfo, sizeof owner.tok);
  bool owned = !AllBytes(reinterpret_cast<const char*>(owner.tok), (int)sizeof owner.tok, '\0');
  if (owned) yhe->flags |= QV_YHE_OWNED;

  if (aclinit2(&yhe->acl, yhe->lib, owned ? &owner : nullptr, 0) != 0) {
    yhe->acl = nullptr;
    DropUnderLock(gcb, yhe);
    pthread_mutex_unlock(&gcb->yhelock);
    return QV_RC_NOACLHANDLE;
  }

  rc = LibraryRights(gcb, yhe, &owner, owned, &warn);
  if (rc != 0) {
    DropUnderLock(gcb, yhe);
    pthread_mutex_unlock(&gcb->yhelock);
    return rc;
  }

  if (req->flag & QV_ASG_ENCODING) {
    yhe->flags |= QV_YHE_CLIENTCE | QV_YHE_NLS;
    if (req->encoding_cei == 0) QV_ASSERT();
    yhe->encoding = req->encoding_cei;
    memcpy(yhe->locale, req->locale, 32);
  } else {
    yhe->flags |= QV_YHE_NLS;
    yhe->encoding = req->encoding_cei == 0 ? 28 : req->encoding_cei;
    if (req->encoding_cei == 0)
      memset(yhe->locale, ' ', 32);
    else
      memcpy(yhe->locale, req->locale, 32);
  }
  yhe->locale_l = zstrip(yhe->locale, 32);
  hsprint("NLSINFO: LIBNAME=%.8s Encoding=%d Locale=%.*s\n", yhe->libname, (int)yhe->encoding,
          (int)yhe->locale_l, yhe->locale);
  if (yhe->encoding != -1) {
    rc = hsnlsvercei((hs_nlscei_t)yhe->encoding);
    if (rc != 0) {
      DropUnderLock(gcb, yhe);
      pthread_mutex_unlock(&gcb->yhelock);
      return rc;
    }
  }

  DA_LIB* lp = yhe->lib;
  int32_t st = 0;
  yhe->metalen = MakePath(lp->nummeta, lp->meta, &yhe->metapath, &st);
  if (st != 0) yhe->flags |= QV_YHE_BADMETA;
  st = 0;
  yhe->idxlen = MakePath(lp->numidx, lp->idx, &yhe->idxpath, &st);
  if (st != 0) yhe->flags |= QV_YHE_BADIDX;
  st = 0;
  yhe->datalen = MakePath(lp->numdata, lp->data, &yhe->datapath, &st);
  if (st != 0) yhe->flags |= QV_YHE_BADDATA;
  st = 0;
  yhe->worklen = MakePath(lp->numwork, lp->work, &yhe->workpath, &st);
  if (st != 0) yhe->flags |= QV_YHE_BADWORK;
  if (yhe->metalen < 0 || yhe->idxlen < 0 || yhe->datalen < 0 || yhe->worklen < 0) {
    DropUnderLock(gcb, yhe);
    pthread_mutex_unlock(&gcb->yhelock);
    return QV_RC_NOMEM;
  }
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 203, yhe);
  *newyhe = yhe;
  pthread_mutex_unlock(&gcb->yhelock);
  return warn;
}

void qvlibreftaken(QVDGCB* gcb, const char* name) {
  pthread_mutex_lock(&gcb->yhelock);
  for (QV_LIST* l = gcb->yhelist.next; l != &gcb->yhelist; l = l->next) {
    auto* o = reinterpret_cast<QV_YHEHDL*>(l);
    if (memcmp(o->libname, name, 8) == 0) o->flags &= ~QV_YHE_LIBREF;
  }
  pthread_mutex_unlock(&gcb->yhelock);
}

void qvlibunref(QV_YHEHDL* yhe) {
  QVDGCB* gcb = yhe->gcb;
  pthread_mutex_lock(&gcb->yhelock);
  bool made = (yhe->flags & QV_YHE_LIBREF) != 0;
  yhe->flags &= ~QV_YHE_LIBREF;
  pthread_mutex_unlock(&gcb->yhelock);
  if (!made) return;
  char name[9];
  memcpy(name, yhe->libname, 8);
  name[8] = '\0';
  int32_t rc = xhldasn(name);
  if (rc != 0) hsprint("The libref of library %.8s was not deassigned: Reason=%s\n", name, hsstrer(rc));
}

int32_t qvlibchk(QVDGCB* gcb, const char* phys, int32_t physl) {
  if (!phys || physl < 1 || physl >= kWorkBuf) return DA_RC_INVALID;
  DS_YHELASG req;
  memset(&req, 0, sizeof req);
  memcpy(req.libname, "_LIBCHK_", 8);
  req.phys = phys;
  req.physlen = physl;
  QV_YHEHDL* yhe = nullptr;
  int32_t rc = qvyhelasg(gcb, &req, &yhe);
  if (rc < 0) return rc;
  pthread_mutex_lock(&gcb->yhelock);
  Detach(gcb, yhe);
  pthread_mutex_unlock(&gcb->yhelock);
  qvfryhe(yhe);
  return 0;
}

QV_METPB* qvhelas(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 1 || qvrecv(gcb, gcb->inbuf, bodylen) < 1) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YHELASG req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  if (!DecodeAssign(gcb->inbuf, bodylen, &req)) {
    hsprint("qvhelas: the request body of %d bytes does not hold its fields\n", (int)bodylen);
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  if (req.physlen < 1) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  int32_t rrc = 0, auxrc = 0;
  if (req.flag & QV_ASG_TEMP) req.create = 0;

  if (req.workpathl >= 1) {
    if (QVDRECORD) {
      rrc = kRcWpRecord;
    } else {
      int32_t count = 0;
      DA_PATHINFO* vec = nullptr;
      int32_t rc = daparsp(req.workpathl, req.workpath, 0, &count, &vec);
      if (rc < 0) {
        hsprint("qvhelas(%d): LIBNAME WORKPATH validation failed: Reason=%s\n", 178, hsstrer(rc));
        rrc = kRcWpInvalid;
      } else {
        rc = gcb->shmoptr ? opsetop(gcb->shmoptr, "WORKPATH", req.workpath, req.workpathl) : -24;
        if (rc != 0) {
          hsprint("qvhelas(%d): LIBNAME WORKPATH option set failed: LIBNAME=%.*s errno=%d\n", 171,
                  zstrip(req.libname, 8), req.libname, (int)rc);
          rrc = kRcWpSet;
        }
      }
      dafrepv(count, vec);
    }
  }

  QVDGCB* wg = gcb;
  if (req.async) {
    int32_t rc = qvnewgcb(gcb, gcb, &wg);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
    pthread_mutex_lock(&QVDGCBLOCK);
    memcpy(wg->osuser, gcb->osuser, sizeof wg->osuser);
    pthread_mutex_unlock(&QVDGCBLOCK);
    if (req.fmtlib) memcpy(wg->fmtlibdom, req.domain, sizeof wg->fmtlibdom);
  }

  QV_YHEHDL* yhe = nullptr;
  int32_t rc = qvyhelasg(wg, &req, &yhe);
  if (rc < 0) {
    if (wg != gcb) qvfrgcb(wg);
    pb->rc = rc;
    return pb;
  }
  if (rc > 0) {
    rrc = rc;
    auxrc = 0;
  }
  if (wg == gcb) MakeLibref(gcb, yhe, &req);

  pthread_mutex_lock(&wg->yhelock);
  if (req.aclresl != 0) {
    int32_t aux = 0;
    int32_t arc = RecordAcl(wg, yhe, &req, &aux);
    if (arc != 0) {
      rrc = arc;
      auxrc = aux;
    }
  }

  // The buffers: the body's texts are not read after this point.
  int32_t bufsize = req.bufsize;
  if (bufsize < QV_BUFSIZE_MIN) bufsize = QV_BUFSIZE_MIN;
  if (bufsize > QV_BUFSIZE_MAX) bufsize = QV_BUFSIZE_MAX;
  wg->bufsize = bufsize;
  char domain[32];
  memcpy(domain, req.domain, sizeof domain);
  int32_t fmtlib = req.fmtlib;
  memset(&req, 0, sizeof req);
  int32_t brc = 0;
  if (wg->insize < bufsize) brc = qvrealc(bufsize, &wg->inbuf, &wg->insize);
  if (brc == 0 && wg->outsize < bufsize) brc = qvrealc(bufsize, &wg->outbuf, &wg->outsize);
  if (brc == 0) brc = SendAssignReply(gcb, wg, yhe, rrc, auxrc);
  if (brc != 0) {
    pthread_mutex_unlock(&wg->yhelock);
    if (wg != gcb) qvfrgcb(wg);
    pb->rc = brc;
    return pb;
  }

  if (wg == gcb) {
    if (fmtlib) vvsetfmt(domain, zstrip(domain, 32));
    pthread_mutex_unlock(&wg->yhelock);
    return pb;
  }

  int newfd = -1;
  rc = qvaccpt(wg, gcb->cs_zul, gcb->asyncfd, -1, &newfd);
  if (rc != 0) {
    hsprint("qvhelas: Unable to open new LIBNAME socket\n");
  } else {
    pthread_mutex_lock(&QVDGCBLOCK);
    wg->cs_zul = newfd;
    pthread_mutex_unlock(&QVDGCBLOCK);
    rc = qvnewst(wg);
    if (rc != 0) {
      hsprint("qvhelas: Unable to start new ZUL thread for LIBNAME: Reason=%s\n", hsstrer(rc));
      pthread_mutex_lock(&QVDGCBLOCK);
      wg->cs_zul = -1;
      pthread_mutex_unlock(&QVDGCBLOCK);
      close(newfd);
    }
  }
  pthread_mutex_unlock(&wg->yhelock);
  if (rc != 0) qvfrgcb(wg);
  return pb;
}

QV_METPB* qvhelda(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  if (bodylen < 4 || qvrecv(gcb, gcb->inbuf, bodylen) < 1) {
    pb->rc = QV_RC_NOBODY;
    return pb;
  }
  DS_YHELDAS req;
  req.hdr = *pb->metHdr;
  Cursor c = {gcb->inbuf, bodylen};
  Int(&c, &req.libid);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 1, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(osmobj(gcb->osm, req.libid, QV_OSM_YHE));
  if (!yhe) {
    hsprint("BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n", "qvhelda", 76, (unsigned long)(uintptr_t)gcb,
            (int)req.libid);
    pb->rc = QV_RC_ASSERT;
    return pb;
  }
  if (yhe->gcb != gcb) QV_ASSERT();
  qvlibunref(yhe);
  pthread_mutex_lock(&gcb->yhelock);
  Detach(gcb, yhe);
  pthread_mutex_unlock(&gcb->yhelock);
  int32_t rc = qvfryhe(yhe);

  char* msg = nullptr;
  int32_t msglen = rc != 0 ? qvmkerr(&msg, rc, 0) : 0;
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4 + msglen;
  if (gcb->outsize < total) {
    int32_t grc = qvrealc(total, &gcb->outbuf, &gcb->outsize);
    if (grc != 0) {
      pb->rc = grc;
      return pb;
    }
  }
  PutHeader(gcb->outbuf, 0, total, rc);
  Out o = {gcb->outbuf + sizeof(DS_HDR_REPLY)};
  PutText(&o, msglen, msg);
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

}  // extern "C"
