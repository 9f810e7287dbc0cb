// The truncate request (request 97): a table is emptied by building a new,
// empty table with everything that describes the old one (columns, sort
// information, index definitions, creation date and creator, label, owner,
// encryption and storage settings) under a temporary name, moving the old
// table to a backup name "$" and seven hexadecimal digits, giving the new
// table the member name and deleting the backup.  Until the new table has
// the member name every failure puts the old table back under its name.
//
// The member is locked at member level for output from the rights check
// to the end.  The key length is refused outside 0..40, and the search for
// a free backup name ends after kMaxBackup names.  A key kept in the old
// table's header is taken over in clear for the new table's create (the
// header keeps it enciphered); keys never reach a log or the trace.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acl.h"
#include "dacodec.h"
#include "dafio.h"
#include "daidx.h"
#include "dalib.h"
#include "dalk.h"
#include "ix.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "zdate.h"

std::atomic<qv_trunc_hook_t> qvtrunc_hook{nullptr};

namespace {

using qvmem::GetBE32;
using qvmem::NameLen;
constexpr int32_t kMfCluster = 0x4;
constexpr int32_t kBodyLen = 80;  // libid, name, ekeylen, ekey
constexpr int32_t kMaxKey = 40;
constexpr int32_t kMaxBackup = 100;
const char kData[] = "DATA    ";

// One index being rebuilt on the new table; its two key buffers follow it
// in the same allocation.
struct Ix {
  QV_LIST list;
  U_SNAME name;
  DA_KEYSTR* kstr;  // the old table's key description, while it is open
  IX_FILE_T* fp;    // the build, null once finished or abandoned
  int32_t rc;
  DA_KEYSTAT keystat;
};

// One of the two tables of the request.
struct Table {
  U_SNAME name;  // the name it has now
  DA_OPNSTR ostr;
  DA_FID* fid;
  QV_LIST ixs;
};

// The test hook's answer for a step, when it gives one.
bool Hooked(const char* step, const U_SNAME* name, int32_t* rc) {
  qv_trunc_hook_t hook = qvtrunc_hook.load();
  return hook && hook(step, name, rc);
}

void LogIx(const char* step, int line, const U_SNAME& mem, const U_SNAME& ix, int32_t rc) {
  hsprint("qvhetrunc(%d): %s failed: Member=%.*s Index=%.*s Reason=%s\n", line, step, NameLen(mem), mem.name,
          NameLen(ix), ix.name, hsstrer(rc));
}

void Log(const char* step, int line, const U_SNAME& mem, int32_t rc) {
  hsprint("qvhetrunc(%d): %s failed: Member=%.*s Reason=%s\n", line, step, NameLen(mem), mem.name, hsstrer(rc));
}

void LogRename(int line, const U_SNAME& from, const U_SNAME& to, int32_t rc) {
  hsprint("qvhetrunc(%d): DARENAME failed: From=%.*s To=%.*s Reason=%s\n", line, NameLen(from), from.name,
          NameLen(to), to.name, hsstrer(rc));
}

// Ends every index build of the table (finished, or with `abort`
// abandoned and its definition dropped), empties the list: 0 or the first
// failure.
int32_t CloseIndexes(Table* t, const U_SNAME& member, bool abort) {
  int32_t first = 0;
  while (!hslempty(&t->ixs)) {
    Ix* ix = reinterpret_cast<Ix*>(t->ixs.next);
    int32_t rc = 0;
    if (!abort) {
      if (ix->fp) {
        if (!Hooked("IXFINISH", &ix->name, &rc))
          rc = ix->fp->fp.finish(ix->fp, t->fid->xoehdr->numobs, &ix->keystat);
        else
          ix->fp->fp.abort(ix->fp);
        ix->fp = nullptr;
        if (rc != 0) LogIx("IXFINISH", 70, member, ix->name, rc);
      }
      if (rc == 0) {
        rc = t->fid->head.mt.setkeystat(t->fid, &ix->name, &ix->keystat);
        if (rc != 0) LogIx("DASETKEYSTAT", 78, member, ix->name, rc);
      }
    } else {
      if (ix->fp) {
        rc = ix->fp->fp.abort(ix->fp);
        ix->fp = nullptr;
        if (rc != 0) LogIx("IXABORT", 58, member, ix->name, rc);
      }
      int32_t drc = t->fid->head.mt.dropidx(t->fid, &ix->name, 0x260);
      if (drc != 0) {
        LogIx("DADROPIDX", 96, member, ix->name, drc);
        if (rc == 0) rc = drc;
      }
    }
    ix->rc = rc;
    if (rc != 0 && first == 0) first = rc;
    hslunlink(&ix->list);
    free(ix);
  }
  return first;
}

// The old table's index `name` on the new table: its key description and
// the handle listed on the new table.
int32_t TransferIndex(Table* old, Table* nw, U_SNAME* name, Ix** out) {
  *out = nullptr;
  DA_KEYSTR* kstr = nullptr;
  int32_t rc = old->fid->head.mt.queryicb(old->fid, name, &kstr);
  if (rc != 0) return rc;
  size_t keylen = kstr->length > 0 ? (size_t)kstr->length : 0;
  Ix* ix = static_cast<Ix*>(calloc(1, sizeof(Ix) + 2 * keylen));
  if (!ix) return QV_RC_NOMEM;
  ix->name = *name;
  ix->kstr = kstr;
  char* keys = reinterpret_cast<char*>(ix + 1);
  ix->keystat.minval = keys;
  ix->keystat.maxval = keys + keylen;
  hslinstail(&nw->ixs, &ix->list);
  *out = ix;
  return 0;
}

// The create request of the new table from the old table's header.
int32_t FillCreate(QVDGCB* gcb, Table* old, Table* nw, const char* ekey, int32_t ekeylen) {
  const DA_XOEHEAD* x = old->fid->xoehdr;
  DA_OPNSTR* r = &nw->ostr;
  memset(r, 0, sizeof *r);
  r->mode = DA_OMOUTPUT;
  r->dsorg = 0;
  r->lklev = DA_LKMEMBER;
  memcpy(r->dstype, x->dstype, 8);
  r->sysid = x->sysid;
  r->blocksize = x->blocksize;
  r->idxsegsize = x->idxsegsize;
  memcpy(r->diskcomp, x->diskcomp, 8);
  memcpy(r->who_created, x->who_created, 8);
  r->credate = x->credate;
  r->label = x->label;
  memset(r->who_modified, ' ', 8);
  memcpy(r->who_modified, gcb->user, strnlen(gcb->user, 8));
  r->moddate = zdttme();
  r->semtype = x->semtype;
  if (old->fid->owninfo) memcpy(r->owner_token, old->fid->owninfo, DA_TOKENLEN);
  memcpy(r->lang, x->lang, 4);
  r->ltype = x->ltype;
  if (x->flags & DA_XOE_ENCRYPT) {
    if (x->flags & DA_XOE_KEPTKEY) {
      char key[12];
      int32_t rc = daxcunkeep(x->zulpw, x->credate, key);
      if (rc != 0) return rc;
      memcpy(r->encrypt_key, key, 12);
      r->keylen = 12;
      memset(key, 0, sizeof key);
    } else if (ekeylen > 0) {
      memcpy(r->encrypt_key, ekey, (size_t)ekeylen);
      r->keylen = ekeylen;
    }
  }
  memcpy(r->ds_version, "4.50\0\0\0\0", 8);
  memcpy(r->ds_version_comp, " 05JUL06", 8);
  memcpy(r->client_sysname, x->client_sysname, 8);
  memcpy(r->server_sysname, x->server_sysname, 8);
  r->blockgrow = x->blockgrow;
  r->partsize = x->partsize;
  memset(r->locale, ' ', sizeof r->locale);
  memcpy(r->locale, x->locale, strnlen(x->locale, sizeof x->locale));
  r->encoding_cei = x->encoding_cei;
  r->transfersize = x->transfersize;
  r->transferquantum = x->transferquantum;
  if (old->fid->rv_120) r->rv_120 = *old->fid->rv_120;
  static const struct {
    uint32_t from, to;
  } kFlags[] = {{0x1, 0x2000}, {0x2, 0x4000}, {0x4, 0x8000}, {0x10, 0x10000}, {0x200, 0x800000}, {0x800, 0x20000000}};
  for (const auto& f : kFlags)
    if (x->flags & f.from) r->flags |= f.to;
  if (gcb->randomplacedpf != 0 && gcb->randomplacedpf != -1) r->flags |= DA_OF_RANDPATH;
  return 0;
}

// A free backup name: 0 and the name, or the failure.
int32_t BackupName(DA_LIB* lp, const U_SNAME& member, U_SNAME* bak) {
  for (int32_t n = 0; n < kMaxBackup; ++n) {
    char hex[16];
    snprintf(hex, sizeof hex, "%8.8x", (unsigned)dagfuid(n));
    memset(bak, 0, sizeof *bak);
    bak->name[0] = '$';
    memcpy(bak->name + 1, hex + 1, 7);
    bak->len = 8;
    int32_t rc = 0;
    if (!Hooked("DAEXISTSEX3", bak, &rc)) rc = qvexist(lp, bak, kData, nullptr, nullptr);
    if (rc == DA_RC_NOTFOUND) return 0;
    if (rc != 0) {
      Log("DAEXISTSEX3", 547, member, rc);
      return rc;
    }
  }
  Log("DAEXISTSEX3", 547, member, DA_RC_EXISTS);
  return DA_RC_EXISTS;
}

struct Request {
  QVDGCB* gcb;
  QV_YHEHDL* yhe;
  DA_LIB* lp;
  U_SNAME member;
  Table old;
  Table nw;
  DA_LOCK* lid;
  bool temp;    // the new table still has its temporary name
  bool revert;  // the old table is under the backup name
  int32_t keep; // the reply's status
};

// The rebuild from the lock on: 0, or the failed step's status (the
// clean-up is the caller's).
int32_t Rebuild(Request* q, const char* ekey, int32_t ekeylen) {
  DA_LIB* lp = q->lp;
  QVDGCB* gcb = q->gcb;
  int32_t rc = lp->mt.openfid(lp, &q->old.ostr, &q->old.fid);
  if (rc < 0) {
    q->old.fid = nullptr;
    Log("DAOPEN", 318, q->member, rc);
    return rc;
  }
  if (rc > 0) q->keep = rc;
  rc = FillCreate(gcb, &q->old, &q->nw, ekey, ekeylen);
  if (rc != 0) return rc;
  rc = lp->mt.openfid(lp, &q->nw.ostr, &q->nw.fid);
  if (rc < 0) {
    q->nw.fid = nullptr;
    Log("DAOPEN create", 423, q->member, rc);
    return rc;
  }
  if (rc > 0) q->keep = rc;
  q->nw.name = q->nw.ostr.name;
  q->temp = true;

  DA_FID* of = q->old.fid;
  DA_FID* nf = q->nw.fid;
  const DA_XOEHEAD* x = of->xoehdr;
  if (x->nvar >= 1) {
    DA_NAMESTR* vars = static_cast<DA_NAMESTR*>(malloc(sizeof(DA_NAMESTR) * (size_t)x->nvar));
    if (!vars) return QV_RC_NOMEM;
    memcpy(vars, of->allvars, sizeof(DA_NAMESTR) * (size_t)x->nvar);
    if (of->sortinfo && (of->sortinfo->flags & 0x2))
      for (int32_t i = 0; i < x->nvar; ++i) vars[i].sort = 0;
    rc = nf->head.mt.defvars(nf, x->nvar, vars);
    free(vars);
    if (rc != 0) {
      Log("DADEFVARS", 446, q->member, rc);
      return rc;
    }
  }
  if (of->sortinfo && (of->sortinfo->flags & 0x1)) {
    rc = nf->head.mt.setsortinfo(nf, of->sortinfo);
    if (rc < 0) {
      Log("DASETSORTINFO", 458, q->member, rc);
      return rc;
    }
  }
  int32_t threads = gcb->maxwhthreads > 0 ? gcb->maxwhthreads : 1;
  for (int32_t i = 0; i < x->nindexes; ++i) {
    U_SNAME name = of->allindexes[i];
    Ix* ix = nullptr;
    rc = TransferIndex(&q->old, &q->nw, &name, &ix);
    if (rc != 0) {
      LogIx("TransferIndex", 478, q->member, name, rc);
      return rc;
    }
    DA_KEYSTR* k = ix->kstr;
    rc = ixcreat(nf, &ix->name, k->keyflags, k->nvar, k->nvar0, nullptr, nullptr,
                 (k->keyflags & 0x200) ? threads : 1, &ix->fp);
    if (rc < 0) {
      ix->fp = nullptr;
      LogIx("ixcreat", 496, q->member, name, rc);
      return rc;
    }
  }
  for (QV_LIST* l = q->nw.ixs.next; l != &q->nw.ixs; l = l->next) reinterpret_cast<Ix*>(l)->kstr = nullptr;
  rc = of->head.mt.closefid(of);
  q->old.fid = nullptr;
  if (rc < 0) {
    Log("DACLOSE", 509, q->member, rc);
    return rc;
  }

  U_SNAME bak;
  rc = BackupName(lp, q->member, &bak);
  if (rc != 0) return rc;
  rc = lp->mt.rename(lp, &q->member, kData, &bak, kData);
  if (rc < 0) {
    LogRename(535, q->member, bak, rc);
    return rc;
  }
  q->old.name = bak;
  q->revert = true;

  rc = CloseIndexes(&q->nw, q->member, false);
  if (rc != 0) return rc;
  rc = nf->head.mt.closefid(nf);
  q->nw.fid = nullptr;
  if (rc < 0) {
    Log("DACLOSE", 566, q->member, rc);
    return rc;
  }
  rc = lp->mt.rename(lp, &q->nw.name, kData, &q->member, kData);
  if (rc < 0) {
    LogRename(575, q->nw.name, q->member, rc);
    return rc;
  }
  q->temp = false;
  q->revert = false;

  if (!Hooked("DADELETE", &q->old.name, &rc)) rc = lp->mt.delete_(lp, &q->old.name, kData);
  if (rc < 0) {
    Log("DADELETE", 589, q->old.name, rc);
    return rc;
  }
  return 0;
}

// Puts everything back after a failure, in order: the new table, then the
// old one and the lock.  Failures here are only logged.
void CleanUp(Request* q) {
  DA_LIB* lp = q->lp;
  if (q->nw.fid) {
    CloseIndexes(&q->nw, q->member, true);
    int32_t rc = q->nw.fid->head.mt.closefid(q->nw.fid);
    q->nw.fid = nullptr;
    if (rc < 0) Log("DACLOSE", 673, q->member, rc);
  }
  if (q->temp) {
    int32_t rc = lp->mt.delete_(lp, &q->nw.name, kData);
    if (rc < 0) Log("DADELETE", 683, q->nw.name, rc);
    q->temp = false;
  }
  if (q->old.fid) {
    int32_t rc = q->old.fid->head.mt.closefid(q->old.fid);
    q->old.fid = nullptr;
    if (rc != 0) Log("DACLOSE", 701, q->member, rc);
  }
  if (q->revert) {
    int32_t rc = lp->mt.rename(lp, &q->old.name, kData, &q->member, kData);
    if (rc < 0) LogRename(711, q->old.name, q->member, rc);
    q->revert = false;
  }
}

void Unlock(Request* q, int line) {
  if (!q->lid) return;
  int32_t rc = q->lp->mt.unlockmem(q->lp, q->lid, DA_LKMEMBER, DA_OMOUTPUT, 0);
  if (rc != 0) Log("DAUNLOCKMEM", line, q->member, rc);
  q->lid = nullptr;
}

}  // namespace

extern "C" {

QV_METPB* qvhetrunc(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int32_t bodylen = 0;
  if (!qvmem::ReadBody(pb, kBodyLen, &bodylen)) return pb;
  const char* b = gcb->inbuf;
  DS_TRUNCATE req;
  memset(&req, 0, sizeof req);
  req.hdr = *pb->metHdr;
  req.libid = GetBE32(b);
  memcpy(req.name, b + 4, 32);
  req.ekeylen = GetBE32(b + 36);
  memcpy(req.ekey, b + 40, 40);
  memset(gcb->inbuf + 40, 0, 40);
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, 97, &req);
  QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(qvmem::Find(pb, req.libid, QV_OSM_YHE, "qvhetrunc", 232));
  if (!yhe) return pb;
  if (req.ekeylen < 0 || req.ekeylen > kMaxKey) {
    pb->rc = DA_RC_INVALID;
    return pb;
  }
  Request* q = static_cast<Request*>(calloc(1, sizeof(Request)));
  if (!q) {
    pb->rc = QV_RC_NOMEM;
    return pb;
  }
  q->gcb = gcb;
  q->yhe = yhe;
  q->lp = yhe->lib;
  hslinit(&q->old.ixs);
  hslinit(&q->nw.ixs);
  qvmem::MakeName(req.name, 32, &q->member);
  int32_t rc = qvmem::CheckName(q->member);
  PSTOKEN owner;
  da_flags_t mflags = 0;
  if (rc == 0) rc = qvexist3(q->lp, &q->member, kData, reinterpret_cast<char*>(owner.tok), nullptr, &mflags);
  if (rc == 0 && (mflags & kMfCluster)) rc = QV_RC_CLUSTER;
  if (rc == 0) {
    char resid[AC_MAXRESID + 1];
    acmmres(&q->member, kData, resid);
    uint32_t rights = 0;
    int32_t aclrc = qvrsgtp(yhe, &gcb->user_token, &owner, QV_CLS_DATA, resid, &rights);
    qvaudit(yhe, resid, &gcb->user_token, &owner, 97, 2, aclrc, 0x4, rights);
    if (!(rights & 0x4)) rc = QV_RC_NOALTERREPL;
  }
  if (rc == 0) {
    DA_OPNSTR* o = &q->old.ostr;
    o->name = q->member;
    o->mode = DA_OMINPUT;
    o->flags = 0x20000;
    o->dsorg = 0;
    o->lklev = DA_LKMEMBER;
    if (req.ekeylen > 0) {
      memcpy(o->encrypt_key, req.ekey, (size_t)req.ekeylen);
      o->keylen = req.ekeylen;
    }
    q->old.name = q->member;
    int32_t ownpid = 0;
    rc = q->lp->mt.lockmem(q->lp, &q->member, kData, DA_LKMEMBER, DA_OMOUTPUT, 0, 0, &q->lid, &ownpid);
    if (rc != 0) {
      q->lid = nullptr;
      rc = qvlkerr(yhe, &q->member, DA_OMINPUT, rc, ownpid, &pb->errbuf);
    }
  }
  if (rc == 0) {
    rc = Rebuild(q, req.ekey, req.ekeylen);
    if (rc != 0) CleanUp(q);
    Unlock(q, rc == 0 ? 598 : 722);
  }
  memset(req.ekey, 0, sizeof req.ekey);
  memset(q->old.ostr.encrypt_key, 0, sizeof q->old.ostr.encrypt_key);
  memset(q->nw.ostr.encrypt_key, 0, sizeof q->nw.ostr.encrypt_key);
  int32_t keep = q->keep;
  free(q);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4;
  rc = qvmem::Grow(gcb, total);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvmem::PutHeader(gcb, 6, total, keep);
  qvmem::PutBE32(gcb->outbuf + sizeof(DS_HDR_REPLY), 0);
  qvsend(gcb, gcb->outbuf, total);
  return pb;
}

}  // extern "C"
