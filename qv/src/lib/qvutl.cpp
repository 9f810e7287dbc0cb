// The utility-file requests: open (request 51), reopen (52), close (53),
// read (54), write (55), force (56), truncate (57) and lock (66), and the
// release of an open utility file (qvfryce).
//
// The open mode word decides, by its first bit among 0x01, 0x08, 0x20,
// 0x10, 0x02, 0x04, whether the member must exist, which right is checked,
// the storage flag word and the mode of the member lock (ModeOf).  A mode
// word with none of these bits is refused: it would otherwise open the file
// with no right checked.  Writes and truncations need a handle opened for
// writing, and a close that deletes the file needs the ALTER right unless
// this open created the file, so that a user who may only read cannot
// change or remove the file.
//
// The task id of a member lock is the client's for a first connection and
// a number of this process (a counter) for every other connection, so that
// two connections never share one.
//
// A requested block size is rounded up to whole blocks of the file, at
// least one block and at most kMaxBlock bytes: reads always advance.
//
// The wire handlers decode their requests and reply; the work of the open,
// the close, the write and the truncation is in qvyceopen, qvyceclose,
// qvycewrite and qvycetrunc.  The server's own table engine opens and
// closes catalog members through them and rewrites a member with
// qvycerepl, which never leaves it cut: a new file renamed over the old.
//
// Locking: open and close hold the library's ycelock while they change its
// list of utility files; the other requests work on one handle on the
// connection's client thread.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dalib.h"
#include "dalk.h"
#include "dautl.h"
#include "hscheck.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"

namespace {

using qvmem::GetBE32;
using qvmem::GetBE64;
using qvmem::PutBE32;
using qvmem::PutBE64;
constexpr int32_t kMaxBlock = QV_BUFSIZE_MAX;

constexpr int32_t kModeRead = 0x01;
constexpr int32_t kModeOutput = 0x02;
constexpr int32_t kModeCreate = 0x04;
constexpr int32_t kModeUpdate = 0x08;
constexpr int32_t kModeEmpty = 0x10;
constexpr int32_t kModeExisting = 0x20;
constexpr int32_t kModeNoLock = 0x200;
constexpr int32_t kModeTwin = 0x400;
// Storage flags of a file made new for writing (an update open's).
constexpr int32_t kFlagsNew = 0x2105;

// The deciding bit of a mode word: the first set among 0x01, 0x08, 0x20,
// 0x10, 0x02, 0x04; 0 for none.
int32_t ModeOf(int32_t mode) {
  for (int32_t bit : {kModeRead, kModeUpdate, kModeExisting, kModeEmpty, kModeOutput, kModeCreate})
    if (mode & bit) return bit;
  return 0;
}

std::atomic<int32_t> gTaskSeq{0};

int32_t TaskId(QVDGCB* gcb, int32_t taskid) {
  if (gcb->master == gcb) return taskid;
  return gTaskSeq.fetch_add(1) + 1;
}

bool Owned(const DA_LIB* lp) {
  if (!lp->owninfo) return false;
  for (int i = 0; i < DA_TOKENLEN; ++i)
    if (lp->owninfo[i] != 0) return true;
  return false;
}

// The right `want` of the handle's user, audited for request `mid`: 0 or
// `refusal`.
int32_t Check(QV_YCEHDL* yce, int32_t mid, uint32_t want, int32_t refusal) {
  QVDGCB* gcb = yce->yhe->gcb;
  qvaudit(yce->yhe, yce->resid, &gcb->user_token, &yce->owner_token, mid, yce->opnmode, yce->aclrc, want,
          yce->perms);
  return (yce->perms & want) ? 0 : refusal;
}

// The reply of a read or a write: the header, msglen and the text of a
// non-zero status, then a 32-bit word (`len` of a read, `left` of a write)
// and `n` data bytes (already at their place when `data` is null).
void DataReply(QVDGCB* gcb, int32_t id, int32_t rc, const char* msg, int32_t msglen, int32_t word, const char* data,
               int32_t n) {
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 8 + msglen + n;
  qvmem::PutHeader(gcb, id, total, rc);
  char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
  PutBE32(o, msglen);
  if (msglen > 0) memcpy(o + 4, msg, (size_t)msglen);
  PutBE32(o + 4 + msglen, word);
  if (n > 0 && data) memcpy(o + 8 + msglen, data, (size_t)n);
  qvsend(gcb, gcb->outbuf, total);
}

// The handle of a request whose first field is the open id.
QV_YCEHDL* Handle(QV_METPB* pb, int32_t need, const char* stem, int line) {
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, need, &bodylen)) return nullptr;
  return static_cast<QV_YCEHDL*>(qvmem::Find(pb, GetBE32(pb->gcb->inbuf), QV_OSM_YCE, stem, line));
}

void Trace(QVDGCB* gcb, int id, const void* req, const QV_YCEHDL* yce) {
  if (!hsdebugbuild) return;
  ryxo_server_log(gcb->tracelvl_base, id, req);
  if (yce) ryxo_server_log(gcb->tracelvl_base, QV_YCE_ID, yce);
}

// The open after the handle is listed: 0, or the status (a lock's text in
// *errbuf).
int32_t Open(QV_YCEHDL* yce, int32_t reqblock, char** errbuf) {
  QV_YHEHDL* yhe = yce->yhe;
  QVDGCB* gcb = yhe->gcb;
  DA_LIB* lp = yhe->lib;
  char* owner = reinterpret_cast<char*>(yce->owner_token.tok);
  int32_t rc = qvexist(lp, &yce->memname, yce->memtype, owner, nullptr);
  bool exists = rc == 0;
  if (exists) {
    yce->aclrc = qvrsgtp(yhe, &gcb->user_token, &yce->owner_token, yce->resclass, yce->resid, &yce->perms);
  } else if (rc == DA_RC_NOTFOUND) {
    yce->owner_token = gcb->user_token;
    if (!Owned(lp)) {
      yce->perms = 15;
      yce->aclrc = 0;
    } else {
      PSTOKEN libowner;
      memcpy(libowner.tok, lp->owninfo, sizeof libowner.tok);
      char libres[AC_MAXRESID + 1];
      acmmres(&QVDLIBRES, yce->memtype, libres);
      yce->aclrc = qvrsgtp(yhe, &gcb->user_token, &libowner, yce->resclass, libres, &yce->perms);
    }
  } else {
    return rc;
  }

  int32_t mode = ModeOf(yce->opnmode);
  int32_t flagword = 0;
  bool created = false;
  switch (mode) {
    case kModeRead:
      if (!exists) return DA_RC_NOTFOUND;
      rc = Check(yce, 51, 0x1, QV_RC_NOREADRIGHT);
      flagword = 0x2002;
      yce->lmode = DA_OMINPUT;
      break;
    case kModeExisting:
      if (!exists) return DA_RC_NOTFOUND;
      rc = Check(yce, 51, 0x2, QV_RC_NOWRITEMEM);
      flagword = 0x2001;
      yce->lmode = DA_OMUPDATE;
      break;
    case kModeUpdate:
    case kModeEmpty:
      rc = Check(yce, 51, 0x2, QV_RC_NOWRITEMEM);
      created = !exists;
      flagword = created ? 0x2105 : 0x2101;
      yce->lmode = DA_OMUPDATE;
      if (mode == kModeEmpty) yce->flags |= QV_YCE_TRUNCATE;
      break;
    case kModeOutput:
      rc = exists ? Check(yce, 51, 0x4, QV_RC_NOALTERMEM) : Check(yce, 51, 0x2, QV_RC_NOCREATE);
      break;
    case kModeCreate:
      if (exists) return QV_RC_MEMEXISTS;
      rc = Check(yce, 51, 0x4, QV_RC_NOALTERMEM);
      break;
    default:
      return QV_RC_BADMODE;
  }
  if (rc != 0) return rc;
  if (mode == kModeOutput || mode == kModeCreate) {
    flagword = 0x104 | ((yce->opnmode & kModeTwin) ? DA_UTLF_TWIN : 0);
    yce->lmode = DA_OMOUTPUT;
    yce->flags |= QV_YCE_TEMPNAME;
    memset(&yce->opnname, 0, sizeof yce->opnname);
    created = true;
  }
  if (created) yce->opnmode &= ~kModeNoLock;

  if (!(yce->opnmode & kModeNoLock)) {
    int32_t ownpid = 0;
    DA_LOCK* lid = nullptr;
    rc = lp->mt.lockmem(lp, &yce->memname, yce->memtype, yce->level, yce->lmode, yce->tid, 0, &lid, &ownpid);
    if (rc != 0) return qvlkerr(yhe, &yce->memname, yce->lmode, rc, ownpid, errbuf);
    yce->lid = lid;
  }
  DA_UF* uf = nullptr;
  rc = lp->mt.openutl(lp, &yce->opnname, yce->memtype, owner, (da_flags_t)flagword, &uf);
  if (rc < 0) return rc;
  yce->ufd = uf;
  yce->opnflags = flagword;
  if (created) yce->flags |= QV_YCE_CREATED;
  if (yce->flags & QV_YCE_TRUNCATE) {
    yce->flags &= ~QV_YCE_TRUNCATE;
    rc = uf->mt.utltrunc(uf, 0);
    if (rc != 0) return rc;
  }
  int64_t fblock = uf->blocksize > 0 ? uf->blocksize : DA_UTLBLKSIZE;
  int64_t want = reqblock < 1 ? 1 : reqblock;
  int64_t block = (want + fblock - 1) / fblock * fblock;
  if (block > kMaxBlock) block = kMaxBlock / fblock * fblock;
  if (block < fblock) block = fblock;
  yce->blocksize = (int32_t)block;
  if (gcb->ufbufsize < yce->blocksize) {
    rc = qvrealc(yce->blocksize, &gcb->ufbuf, &gcb->ufbufsize);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t qvfryce(QV_YCEHDL* yce, int del) {
  // TEST HOOK: the release reports itself (its status is not used).
  qvrelhook_report(QV_RH_FRYCE, del);
  int32_t result = 0;
  QV_YHEHDL* yhe = yce->yhe;
  DA_UF* uf = yce->ufd;
  if (uf) {
    int32_t rc = 0;
    if (del & 0x1) {
      rc = uf->mt.utldelete(uf);
      if (rc != 0) {
        hsprint("qvfryce: Unable to delete %.*s.%.8s on close: Reason=%s\n", qvmem::NameLen(yce->opnname),
                yce->opnname.name, yce->memtype, hsstrer(rc));
        result = rc;
      }
    } else if (yce->flags & QV_YCE_TEMPNAME) {
      hsteststop("utility-aside");  // written whole, not yet in place
      rc = uf->mt.utlrename(uf, &yce->memname, yce->memtype);
      if (rc != 0) {
        hsprint("qvfryce: Unable to rename  %.*s.%.8s to %.*s.%.8s: Reason=%s\n", qvmem::NameLen(yce->opnname),
                yce->opnname.name, yce->memtype, qvmem::NameLen(yce->memname), yce->memname.name, yce->memtype,
                hsstrer(rc));
        result = rc;
      }
    }
    uf->mt.utlclose(uf, 0);
    yce->ufd = nullptr;
  }
  if (yce->lid && yhe && yhe->lib) {
    int32_t rc = yhe->lib->mt.unlockmem(yhe->lib, yce->lid, yce->level, yce->lmode, yce->tid);
    if (rc != 0 && result == 0) result = rc;
    yce->lid = nullptr;
  }
  QVDGCB* gcb = yhe ? yhe->gcb : nullptr;
  if (gcb && gcb->osm && yce->objid > 0) osmdel(gcb->osm, yce->objid);
  if (yhe && yhe->numyce > 0) --yhe->numyce;
  if (yce->list.next) hslunlink(&yce->list);
  free(yce);
  return result;
}

int32_t qvyceopen(QV_YHEHDL* yhe, const U_SNAME* name, const char* memtype, int32_t opnmode, int32_t blocksize,
                  int32_t taskid, QV_YCEHDL** out, char** errbuf) {
  *out = nullptr;
  QVDGCB* gcb = yhe->gcb;
  int32_t rc = qvmem::CheckName(*name);
  if (rc != 0) return rc;
  QV_YCEHDL* yce = static_cast<QV_YCEHDL*>(calloc(1, sizeof(QV_YCEHDL)));
  if (!yce) return QV_RC_NOMEM;
  rc = osmadd(gcb->osm, yce, QV_OSM_YCE, &yce->objid);
  if (rc != 0) {
    free(yce);
    return rc;
  }
  pthread_mutex_lock(&yhe->ycelock);
  ++yhe->numyce;
  hslinstail(&yhe->ycelist, &yce->list);
  yce->yhe = yhe;
  yce->opnmode = opnmode;
  yce->memname = *name;
  memcpy(yce->memtype, memtype, 8);
  yce->opnname = *name;
  yce->blocksize = blocksize;
  acmmres(&yce->memname, yce->memtype, yce->resid);
  yce->level = DA_LKSHARED;
  yce->tid = TaskId(gcb, taskid);
  yce->resclass = qvrsclass(yce->memtype);
  rc = Open(yce, blocksize, errbuf);
  if (rc != 0) {
    // A file this open made is not left behind.
    qvfryce(yce, (yce->flags & (QV_YCE_CREATED | QV_YCE_TEMPNAME)) ? 1 : 0);
  } else {
    *out = yce;
  }
  pthread_mutex_unlock(&yhe->ycelock);
  return rc;
}

int32_t qvyceclose(QV_YCEHDL* yce, int32_t disp) {
  if ((disp & 0x1) && !(yce->perms & 0x4) && !(yce->flags & QV_YCE_CREATED))
    return QV_RC_NOALTER;  // deleting a member needs the ALTER right; the file stays open
  QV_YHEHDL* yhe = yce->yhe;
  pthread_mutex_lock(&yhe->ycelock);
  int32_t rc = qvfryce(yce, disp);
  pthread_mutex_unlock(&yhe->ycelock);
  return rc;
}

int32_t qvycewrite(QV_YCEHDL* yce, const void* buf, int32_t len, int64_t off) {
  if (yce->lmode == DA_OMINPUT) return QV_RC_NOWRITEMEM;
  return len > 0 ? yce->ufd->mt.utlwrite(yce->ufd, buf, len, off) : 0;
}

int32_t qvycetrunc(QV_YCEHDL* yce, int64_t off) {
  if (yce->lmode == DA_OMINPUT) return QV_RC_NOWRITEMEM;
  return yce->ufd->mt.utltrunc(yce->ufd, off);
}

int32_t qvycerepl(QV_YCEHDL* yce, const void* buf, int64_t len) {
  if (yce->lmode == DA_OMINPUT) return QV_RC_NOWRITEMEM;
  if (len < 0 || (!buf && len > 0)) return DA_RC_INVALID;
  DA_LIB* lp = yce->yhe->lib;
  U_SNAME fresh;
  memset(&fresh, 0, sizeof fresh);  // no name: storage makes one up
  DA_UF* uf = nullptr;
  int32_t rc = lp->mt.openutl(lp, &fresh, yce->memtype, reinterpret_cast<char*>(yce->owner_token.tok),
                              (da_flags_t)kFlagsNew, &uf);
  if (rc != 0) return rc;
  const char* p = static_cast<const char*>(buf);
  for (int64_t off = 0; rc == 0 && off < len; off += kMaxBlock) {
    int32_t n = len - off < kMaxBlock ? (int32_t)(len - off) : kMaxBlock;
    rc = uf->mt.utlwrite(uf, p + off, n, off);
  }
  if (rc == 0) rc = daufrepl(uf, yce->ufd);
  if (rc != 0) {
    int32_t drc = uf->mt.utldelete(uf);
    if (drc != 0)
      hsprint("qvycerepl: Unable to delete %.*s.%.8s: Reason=%s\n", qvmem::NameLen(fresh), fresh.name,
              yce->memtype, hsstrer(drc));
    uf->mt.utlclose(uf, 0);
    return rc;
  }
  yce->ufd->mt.utlclose(yce->ufd, 0);
  yce->ufd = uf;
  return 0;
}

QV_METPB* qvceopn(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, 56, &bodylen)) return pb;
  const char* b = gcb->inbuf;
  DS_YCEOPEN req = {*pb->metHdr, GetBE32(b), {}, {}, GetBE32(b + 44), GetBE32(b + 48), GetBE32(b + 52)};
  memcpy(req.memname, b + 4, 32);
  memcpy(req.memtype, b + 36, 8);
  Trace(gcb, 51, &req, nullptr);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, req.libid, QV_OSM_YHE, "qvceopn", __LINE__));
  if (!yhe) return pb;
  U_SNAME name;
  qvmem::MakeName(req.memname, 32, &name);
  QV_YCEHDL* yce = nullptr;
  int32_t rc = qvyceopen(yhe, &name, req.memtype, req.opnmode, req.blocksize, req.taskid, &yce, &pb->errbuf);
  if (rc == 0) {
    char user[8], grp[8];
    memset(user, ' ', 8);
    memset(grp, ' ', 8);
    acupdcr(&yce->owner_token, user);
    acupdcg(&yce->owner_token, grp);
    int64_t size = yce->ufd->filesize ? *yce->ufd->filesize : 0;
    if (size < 0) {
      QV_ASSERT();
      size = 0;
    }
    rc = qvmem::Grow(gcb, 56);
    if (rc == 0) {
      Trace(gcb, QV_YCE_ID, yce, nullptr);
      qvmem::PutHeader(gcb, 59, 56, 0);
      char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
      PutBE32(o, 0);
      PutBE32(o + 4, yce->blocksize);
      PutBE32(o + 8, yce->objid);
      PutBE64(o + 12, size);
      memcpy(o + 20, user, 8);
      memcpy(o + 28, grp, 8);
      qvsend(gcb, gcb->outbuf, 56);
    } else {
      pthread_mutex_lock(&yhe->ycelock);
      qvfryce(yce, (yce->flags & (QV_YCE_CREATED | QV_YCE_TEMPNAME)) ? 1 : 0);
      pthread_mutex_unlock(&yhe->ycelock);
    }
  }
  if (rc != 0) pb->rc = rc;
  return pb;
}

QV_METPB* qvcerop(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 8, "qvcerop", __LINE__);
  if (!yce) return pb;
  DS_YCEROPN req = {*pb->metHdr, yce->objid, GetBE32(gcb->inbuf + 4)};
  Trace(gcb, 52, &req, yce);
  int32_t mode = ModeOf(req.opnmode);
  if (mode == 0 || mode == kModeOutput || mode == kModeCreate) {
    pb->rc = QV_RC_BADMODE;
    return pb;
  }
  if ((req.opnmode & 0x3f) == (yce->opnmode & 0x3f)) {
    pb->rc = qvmem::SendHeader(gcb, 61, 0);
    return pb;
  }
  QV_YHEHDL* yhe = yce->yhe;
  yce->aclrc = qvrsgtp(yhe, &gcb->user_token, &yce->owner_token, yce->resclass, yce->resid, &yce->perms);
  int32_t rc = mode == kModeRead ? Check(yce, 52, 0x1, QV_RC_NOREADRIGHT) : Check(yce, 52, 0x2, QV_RC_NOWRITEMEM);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  DA_UF* uf = yce->ufd;
  if (yce->flags & QV_YCE_TEMPNAME) {
    rc = uf->mt.utlrename(uf, &yce->memname, yce->memtype);
    if (rc != 0) {
      hsprint("qvcerop: Error renaming temp member: %.*s.%.8s Reason=%s\n", qvmem::NameLen(yce->memname),
              yce->memname.name, yce->memtype, hsstrer(rc));
      pb->rc = rc;
      return pb;
    }
    yce->opnname = yce->memname;
    yce->flags &= ~QV_YCE_TEMPNAME;
  }
  int32_t lmode = mode == kModeRead ? DA_OMINPUT : DA_OMUPDATE;
  if (yce->lid) {
    int32_t ownpid = 0;
    DA_LIB* lp = yhe->lib;
    rc = lp->mt.convertlock(lp, yce->lid, yce->level, yce->lmode, lmode, yce->tid, &ownpid);
    if (rc != 0) {
      pb->rc = qvlkerr(yhe, &yce->memname, lmode, rc, ownpid, &pb->errbuf);
      return pb;
    }
  }
  yce->lmode = lmode;
  int32_t flagword = mode == kModeRead ? 0x2002 : mode == kModeExisting ? 0x2001 : 0x3101;
  rc = uf->mt.utlreopen(uf, (da_flags_t)flagword);
  if (rc != 0) {
    hsprint("qvcerop: DAUTLREOPEN failed: %.*s.%.8s Reason=%s\n", qvmem::NameLen(yce->memname), yce->memname.name,
            yce->memtype, hsstrer(rc));
    pb->rc = rc;
    return pb;
  }
  yce->opnflags = flagword;
  yce->opnmode = req.opnmode;
  if (mode == kModeEmpty) {
    rc = uf->mt.utltrunc(uf, 0);
    if (rc != 0) {
      pb->rc = rc;
      return pb;
    }
  }
  pb->rc = qvmem::SendHeader(gcb, 61, 0);
  return pb;
}

QV_METPB* qvceclo(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 8, "qvceclo", __LINE__);
  if (!yce) return pb;
  DS_YCECLOS req = {*pb->metHdr, yce->objid, GetBE32(gcb->inbuf + 4)};
  Trace(gcb, 53, &req, yce);
  if ((req.disp & 0x1) && !(yce->perms & 0x4) && !(yce->flags & QV_YCE_CREATED)) {
    // Deleting a member needs the ALTER right; the file stays open.
    pb->rc = QV_RC_NOALTER;
    return pb;
  }
  int32_t rc = qvmem::Grow(gcb, 32);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  rc = qvyceclose(yce, req.disp);
  qvmem::PutHeader(gcb, 60, 32, rc);
  char* o = gcb->outbuf + sizeof(DS_HDR_REPLY);
  PutBE32(o, 0);
  PutBE64(o + 4, 0);
  qvsend(gcb, gcb->outbuf, 32);
  return pb;
}

QV_METPB* qvcered(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 16, "qvcered", __LINE__);
  if (!yce) return pb;
  DS_YCEREAD req = {*pb->metHdr, yce->objid, GetBE32(gcb->inbuf + 4), GetBE64(gcb->inbuf + 8)};
  Trace(gcb, 54, &req, yce);
  int32_t block = yce->blocksize;
  int32_t rc = qvmem::Grow(gcb, block + 28);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  if (req.bytes <= 0) return pb;
  int64_t left = ((int64_t)req.bytes + block - 1) / block * block;
  int64_t off = req.off;
  DA_UF* uf = yce->ufd;
  while (left > 0) {
    int32_t chunk = left < block ? (int32_t)left : block;
    int32_t got = 0;
    rc = uf->mt.utlread(uf, gcb->ufbuf, chunk, off, &got);
    if (rc < 0) {
      char* msg = nullptr;
      int32_t msglen = qvmkerr(&msg, rc, 0);
      int32_t grc = qvmem::Grow(gcb, 28 + msglen);
      if (grc != 0) {
        pb->rc = grc;
        return pb;
      }
      DataReply(gcb, 62, rc, msg, msglen, 0, nullptr, 0);
      break;
    }
    if (rc > 0) {
      DataReply(gcb, 62, rc, nullptr, 0, 0, nullptr, 0);
      break;
    }
    if (got < 0 || got > chunk) got = 0;
    DataReply(gcb, 62, 0, nullptr, 0, got, gcb->ufbuf, got);
    if (got < chunk) break;
    off += got;
    left -= got;
  }
  return pb;
}

QV_METPB* qvcewrt(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = pb->metHdr->len - (int32_t)sizeof(DS_HDR_METHOD);
  QV_YCEHDL* yce = Handle(pb, 16, "qvcewrt", __LINE__);
  if (!yce) return pb;
  const char* b = gcb->inbuf;
  DS_YCEWRIT req = {*pb->metHdr, yce->objid, GetBE64(b + 4), GetBE32(b + 12),
                    reinterpret_cast<const unsigned char*>(b + 16)};
  Trace(gcb, 55, &req, yce);
  if (req.len > bodylen - 16) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  if (yce->lmode == DA_OMINPUT) {
    pb->rc = QV_RC_NOWRITEMEM;
    return pb;
  }
  int32_t rc = qvycewrite(yce, req.buf, req.len, req.off);
  char* msg = nullptr;
  int32_t msglen = rc != 0 ? qvmkerr(&msg, rc, 0) : 0;
  int32_t grc = qvmem::Grow(gcb, 28 + msglen);
  if (grc != 0) {
    pb->rc = grc;
    return pb;
  }
  DataReply(gcb, 63, rc, msg, msglen, rc != 0 ? req.len : 0, nullptr, 0);
  return pb;
}

QV_METPB* qvcefor(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 4, "qvcefor", __LINE__);
  if (!yce) return pb;
  DS_YCEFORC req = {*pb->metHdr, yce->objid};
  Trace(gcb, 56, &req, yce);
  pb->rc = qvmem::SendHeader(gcb, 64, 0);
  return pb;
}

QV_METPB* qvcetrc(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 12, "qvcetrc", __LINE__);
  if (!yce) return pb;
  DS_YCETRNC req = {*pb->metHdr, yce->objid, GetBE64(gcb->inbuf + 4)};
  Trace(gcb, 57, &req, yce);
  int32_t rc = qvycetrunc(yce, req.off);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  pb->rc = qvmem::SendHeader(gcb, 65, 0);
  return pb;
}

QV_METPB* qvcelok(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_YCEHDL* yce = Handle(pb, 8, "qvcelok", __LINE__);
  if (!yce) return pb;
  DS_LOCK req = {*pb->metHdr, yce->objid, GetBE32(gcb->inbuf + 4)};
  Trace(gcb, 66, &req, yce);
  if (req.lock == yce->locked) {
    pb->rc = qvmem::SendHeader(gcb, 75, 0);
    return pb;
  }
  da_flags_t cmd = req.lock == QV_YCEUNLOCK  ? DA_UTLK_UNLOCK
                   : req.lock == QV_YCEWRITE ? DA_UTLK_WRITE
                   : req.lock == QV_YCEREAD  ? DA_UTLK_READ
                                             : (da_flags_t)req.lock;
  int32_t rc = yce->ufd->mt.utllock(yce->ufd, cmd);
  if (rc < 0) {
    pb->rc = rc;
    return pb;
  }
  yce->locked = req.lock;
  pb->rc = qvmem::SendHeader(gcb, 75, rc);
  return pb;
}

}  // extern "C"
